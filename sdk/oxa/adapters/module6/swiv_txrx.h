// The switch family's packet paths: descriptor formats, loading and
// transmitting packet sets (pull through the tail register, push through the
// descriptor window), single packets with or without a caller's descriptor,
// transmit completion, resource counts by calculation method, and receive
// with its length checks and status flags.
#pragma once
#include <cstdint>

#include "sdk/oxa/src/device_i.h"

// Transmit descriptor byte 15.
inline constexpr std::uint8_t SWIV_TXD_CSUM = 0x04;
inline constexpr std::uint8_t SWIV_TXD_TSO = 0x08;
inline constexpr std::uint8_t SWIV_TXD_FTAG = 0x10;
inline constexpr std::uint8_t SWIV_TXD_REPORT = 0x20;
inline constexpr std::uint8_t SWIV_TXD_END = 0x40;
inline constexpr std::uint8_t SWIV_TXD_DONE = 0x80;
inline constexpr std::uint8_t SWIV_TXD_FRESH = SWIV_TXD_END | SWIV_TXD_REPORT | SWIV_TXD_CSUM;

// Receive write-back status word (bytes 8-9).
inline constexpr std::uint16_t SWIV_RXD_DONE = 0x0001;
inline constexpr std::uint16_t SWIV_RXD_PACKET = 0x0002;

// Resource calculation methods.
inline constexpr std::uint32_t SWIV_METHOD_DEFAULT = 0;
inline constexpr std::uint32_t SWIV_METHOD_WRITE_BACK = 1;
inline constexpr std::uint32_t SWIV_METHOD_HEAD_TAIL = 2;
inline constexpr std::uint32_t SWIV_METHOD_HEAD_WRITE_BACK = 4;

// Push-mode descriptor window: dword k of descriptor i of queue q.
inline constexpr std::uint32_t SWIV_PUSH_SLOTS = 256;
constexpr std::uint32_t SWIV_REG_PUSH(std::uint32_t q, std::uint32_t i, std::uint32_t k) {
  return 0x40000 + 1024 * q + 4 * i + k;
}

// Received lengths outside these are logged as errors.
inline constexpr std::uint32_t SWIV_RX_MIN_LENGTH = 15;

OXA_STATUS _OxaSwivSetResourceCalculationMethod(OXA_ADAPTER_HANDLE handle, std::uint32_t method, BOOLEAN transmit);
std::uint32_t _OxaSwivGetResourceCalculationMethod(OXA_ADAPTER_HANDLE handle, BOOLEAN transmit);
std::uint32_t _OxaSwivGetSupportedResourceCalculationMethods(OXA_ADAPTER_HANDLE handle, BOOLEAN transmit);
OXA_STATUS _OxaSwivGetMaximumFrameSize(OXA_ADAPTER_HANDLE handle, std::uint32_t* size);
OXA_STATUS _OxaSwivGetTransmitDescriptorCountOnQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue,
                                                     std::uint32_t* count);
OXA_STATUS _OxaSwivGetTransmitResourceCountOnQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue,
                                                   std::uint32_t* count);
OXA_STATUS _OxaSwivGetReceiveResourceCountOnQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue,
                                                  std::uint32_t* count);
OXA_STATUS _OxaSwivLoadPackets(OXA_ADAPTER_HANDLE handle, std::uint32_t queue, void* packets, std::uint32_t total,
                               std::uint32_t packet_size, void* count);
OXA_STATUS _OxaSwivTransmitPackets(OXA_ADAPTER_HANDLE handle, std::uint32_t queue, void* packets,
                                   std::uint32_t total, std::uint32_t packet_size, void* count);
OXA_STATUS _OxaSwivWritePushDescriptor(OXA_ADAPTER_HANDLE handle, std::uint32_t queue, std::uint32_t index,
                                       const std::uint8_t* descriptor);
OXA_STATUS _OxaSwivTransmitDataOnQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue, void* buffer,
                                       std::uint32_t length, void* flags);
OXA_STATUS _OxaSwivTransmitDataOnQueueAndConfirm(OXA_ADAPTER_HANDLE handle, std::uint32_t queue, void* buffer,
                                                 std::uint32_t length, std::uint32_t timeout, void* flags);
OXA_STATUS _OxaSwivTransmitDataAndDescriptorOnQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue, void* buffer,
                                                    std::uint32_t length, std::uint32_t flags, void* descriptor);
OXA_STATUS _OxaSwivTransmitDataAndDescriptorOnQueueAndConfirm(OXA_ADAPTER_HANDLE handle, std::uint32_t queue,
                                                              void* buffer, std::uint32_t length,
                                                              std::uint32_t timeout, std::uint32_t flags,
                                                              void* descriptor);
OXA_STATUS _OxaSwivTransmitDescriptorOnQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue, void* descriptor);
OXA_STATUS _OxaSwivReceiveDataOnQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue, void* buffer,
                                      std::uint32_t* length, std::uint32_t* flags);
OXA_STATUS _OxaSwivReceiveDataAndDescriptorOnQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue, void* buffer,
                                                   std::uint32_t* length, std::uint32_t* flags, void* descriptor);
OXA_STATUS _OxaSwivReturnRxDescriptor(OXA_ADAPTER_HANDLE handle, std::uint32_t queue, std::uint32_t index);
// The receive flags of a written-back descriptor (hash type and VLAN tag
// included); the hash goes to the adapter's received-hash word.
std::uint32_t _OxaSwivRxFlags(OXA_ADAPTER_HANDLE handle, const std::uint8_t* descriptor);
// The RSS part of those flags: the hash type ORed in at bits 23-26 and the
// hash stored in the adapter's received-hash word; hash type 0 (no hash)
// gives 0xC86A0005 and changes nothing.
OXA_STATUS _OxaSwivGetRxRssInfo(OXA_ADAPTER_HANDLE handle, const std::uint8_t* descriptor, std::uint32_t* flags);

// Fills the packet-path slots of the operation table.
void _OxaSwivSetupTxRxOperations(OXA_ADAPTER_OPERATIONS& ops);
