// The 1G module's transmit and receive rings: the queue records and their
// DMA memory (tolva_txrx.cpp), the ring registers and unit set-up
// (tolva_txrx_setup.cpp), the transmit path (tolva_txrx_send.cpp), the
// receive path (tolva_txrx_receive.cpp) and the transmit offload
// descriptors (tolva_txrx_offload.cpp). The operation-table set-up installs
// the slot routines; the adapter start, reset and release call the others.
//
// Descriptors are 16 bytes. Their form follows the OXA MAC id and the
// queue's descriptor type: type 0 is legacy everywhere; type 1 is the
// extended form on ids 20-59 and the advanced form on ids 60 and above.
#pragma once
#include <cstddef>
#include <cstdint>

#include "sdk/oxa/adapters/module0/tolva_i.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/oxa_queue_records.h"

// ---- status codes of the ring code ----
inline constexpr OXA_STATUS TOLVA_OXA_RESOURCE_UNAVAILABLE = 0xC86A2014;
inline constexpr OXA_STATUS TOLVA_OXA_BAD_RING_INDEX = 0xC86A2019;
inline constexpr OXA_STATUS TOLVA_OXA_TRANSMIT_TIMEOUT = 0xC86A2024;
inline constexpr OXA_STATUS TOLVA_OXA_HEAD_WRITE_BACK_FAILED = 0xC86A2027;
inline constexpr OXA_STATUS TOLVA_OXA_POOL_PARTIAL = 0xC86A202E;
inline constexpr OXA_STATUS TOLVA_OXA_FEATURE_NOT_ENABLED = 0xC86A0005;

// ---- debug masks of the ring messages ----
inline constexpr std::uint32_t TOLVA_DEBUG_DESCRIPTORS = 0x20;
inline constexpr std::uint32_t TOLVA_DEBUG_QUEUE_SETUP = 0x18;

// ---- registers ----
inline constexpr std::uint32_t TOLVA_RCTL = 0x100;
inline constexpr std::uint32_t TOLVA_TCTL = 0x400;
inline constexpr std::uint32_t TOLVA_TIPG = 0x410;
inline constexpr std::uint32_t TOLVA_RFCTL = 0x5008;
inline constexpr std::uint32_t TOLVA_MRQC = 0x5818;

// Fields of a queue's register block.
inline constexpr std::uint32_t TOLVA_QUEUE_BASE_LOW = 0x00;
inline constexpr std::uint32_t TOLVA_QUEUE_BASE_HIGH = 0x04;
inline constexpr std::uint32_t TOLVA_QUEUE_LENGTH = 0x08;
inline constexpr std::uint32_t TOLVA_QUEUE_SPLIT_CONTROL = 0x0C;  // receive
inline constexpr std::uint32_t TOLVA_QUEUE_HEAD = 0x10;
inline constexpr std::uint32_t TOLVA_QUEUE_TAIL = 0x18;
inline constexpr std::uint32_t TOLVA_QUEUE_CONTROL = 0x28;
inline constexpr std::uint32_t TOLVA_QUEUE_HEAD_WB_LOW = 0x38;  // transmit
inline constexpr std::uint32_t TOLVA_QUEUE_HEAD_WB_HIGH = 0x3C;
inline constexpr std::uint32_t TOLVA_QUEUE_ENABLE = 1u << 25;  // queue control, ids 60 and above

constexpr std::uint32_t TolvaTxQueueRegister(std::uint32_t queue, std::uint32_t field) {
  return (queue < 4 ? 0x3800 + 0x100 * queue : 0xE000 + 0x40 * queue) + field;
}
constexpr std::uint32_t TolvaRxQueueRegister(std::uint32_t queue, std::uint32_t field) {
  return (queue < 4 ? 0x2800 + 0x100 * queue : 0xC000 + 0x40 * queue) + field;
}

// ---- descriptor bits (dword 2 of a transmit descriptor) ----
inline constexpr std::uint32_t TOLVA_TXD_END_OF_PACKET = 1u << 24;
inline constexpr std::uint32_t TOLVA_TXD_INSERT_FCS = 1u << 25;
inline constexpr std::uint32_t TOLVA_TXD_REPORT_STATUS = 1u << 27;
inline constexpr std::uint32_t TOLVA_TXD_EXTENDED = 1u << 29;
inline constexpr std::uint32_t TOLVA_TXD_VLAN_INSERT = 1u << 30;
inline constexpr std::uint32_t TOLVA_TXD_FORM_MASK = 0x20F00000;
inline constexpr std::uint32_t TOLVA_TXD_DONE = 1u << 0;  // dword 3

inline constexpr std::uint32_t TOLVA_DESCRIPTOR_BYTES = 16;
inline constexpr std::uint32_t TOLVA_NO_BUFFER = 0xFFFFFFFF;

// One 16-byte descriptor as four little-endian dwords.
struct TOLVA_DESCRIPTOR {
  std::uint32_t Dword[4];
};
static_assert(sizeof(TOLVA_DESCRIPTOR) == TOLVA_DESCRIPTOR_BYTES);

// The adapter's transmit offload settings, kept in the adapter record's
// offload parameter block. The first 36 bytes are the record a caller hands
// to SetupTxOffloadContext, in the layout every caller writes (request bits,
// header lengths and kinds, segment size, payload length at their shared
// offsets); the family's own fields sit in bytes that record leaves unused,
// and the changed flag, the IPsec command bits and the last receive hash
// follow it.
struct TOLVA_TX_OFFLOAD_SETTINGS {
  std::uint16_t PacketFlags;        // byte 0: per-packet offload flags
  std::uint16_t MacHeaderLength;    // byte 2
  std::uint16_t IpHeaderLength;     // byte 4
  std::uint16_t Ipv4;               // byte 6: 1 IPv4
  std::uint16_t L4HeaderLength;     // byte 8
  std::uint16_t L4Kind;             // byte 10: 1 TCP, 2 the second kind, 0 UDP
  std::uint8_t Snap;                // byte 12 (not used here)
  std::uint8_t IpChecksumOffset;    // byte 13: extended context fields (ids 20-59)
  std::uint16_t L4ChecksumOffset;   // byte 14
  std::uint16_t L4HeaderOffset;     // byte 16 (not used here)
  std::uint8_t L4ChecksumStart;     // byte 18
  std::uint8_t ExtraContextFlag;    // byte 19: bit 9 (advanced) or bit 30 (extended) of the context
  std::uint32_t MaximumSegmentSize; // byte 20
  std::uint16_t PayloadLength;      // byte 24: in the data descriptor from id 60 on
  std::uint16_t ContextTag;         // byte 26 (not used here)
  std::uint8_t TrailerLength;       // byte 28 (not used here)
  std::uint8_t MacSecurity;         // byte 29: the transmit MAC-security flag
  std::uint8_t Reserved30[6];
  // Beside the caller's record.
  std::uint8_t Changed;             // a new context is due
  std::uint32_t IpSecCommand;       // ORed into the IPsec context
  // The adapter record has no field of its own for the last receive hash;
  // it is kept beside the offload settings.
  std::uint32_t LastReceiveHash;
};
inline constexpr std::uint32_t TOLVA_TX_OFFLOAD_RECORD_SIZE = 36;
static_assert(offsetof(TOLVA_TX_OFFLOAD_SETTINGS, MacHeaderLength) == 2);
static_assert(offsetof(TOLVA_TX_OFFLOAD_SETTINGS, L4Kind) == 10);
static_assert(offsetof(TOLVA_TX_OFFLOAD_SETTINGS, MaximumSegmentSize) == 20);
static_assert(offsetof(TOLVA_TX_OFFLOAD_SETTINGS, PayloadLength) == 24);
static_assert(offsetof(TOLVA_TX_OFFLOAD_SETTINGS, MacSecurity) == 29);
static_assert(offsetof(TOLVA_TX_OFFLOAD_SETTINGS, Changed) == TOLVA_TX_OFFLOAD_RECORD_SIZE);
static_assert(sizeof(TOLVA_TX_OFFLOAD_SETTINGS) <= OXA_TX_OFFLOAD_PARAMETERS_SIZE);
TOLVA_TX_OFFLOAD_SETTINGS* _OxaTolvaTxOffloadSettings(OXA_ADAPTER_STRUCTURE* adapter);

// Receive buffer and transmit pool buffer size: min(16384, the OS layer's
// largest contiguous block).
std::uint32_t _OxaTolvaRingBufferSize();

// The record of a queue (null for a queue out of range or no records).
OXA_TX_QUEUE_RECORD* _OxaTolvaTxQueueRecord(OXA_ADAPTER_HANDLE handle, std::uint32_t queue);
OXA_RX_QUEUE_RECORD* _OxaTolvaRxQueueRecord(OXA_ADAPTER_HANDLE handle, std::uint32_t queue);
// The descriptor at an index of a ring.
TOLVA_DESCRIPTOR* _OxaTolvaDescriptor(void* ring, std::uint32_t index);

// ---- queue records and ring memory (tolva_txrx.cpp) ----

OXA_STATUS _OxaTolvaAllocateTransmitResources(OXA_ADAPTER_HANDLE handle, std::uint32_t count, void* unused);
OXA_STATUS OxaTolvaAllocateTransmitResources(OXA_ADAPTER_HANDLE handle, std::int32_t count, void* unused,
                                             OXA_TX_QUEUE_RECORD* record);
void _OxaTolvaFreeTransmitQueue(OXA_ADAPTER_HANDLE handle, OXA_TX_QUEUE_RECORD* record);
OXA_STATUS _OxaTolvaFreeTransmitResources(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaTolvaAllocateReceiveResources(OXA_ADAPTER_HANDLE handle, std::int32_t count, void* unused,
                                             std::uint32_t queue);
OXA_STATUS _OxaTolvaAllocateReceiveResourcesDefault(OXA_ADAPTER_HANDLE handle, std::uint32_t count, void* unused);
OXA_STATUS _OxaTolvaFreeReceiveResourcesPerQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue);
OXA_STATUS _OxaTolvaFreeReceiveResources(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaTolvaGetTransmitQueueRecord(OXA_ADAPTER_HANDLE handle, OXA_TX_QUEUE_RECORD* record);
OXA_STATUS _OxaTolvaGetTransmitQueueRecordOnQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue,
                                                  OXA_TX_QUEUE_RECORD* record);
OXA_STATUS _OxaTolvaGetReceiveQueueRecord(OXA_ADAPTER_HANDLE handle, OXA_RX_QUEUE_RECORD* record);
OXA_STATUS _OxaTolvaGetReceiveQueueRecordOnQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue,
                                                 OXA_RX_QUEUE_RECORD* record);
OXA_STATUS _OxaTolvaSetCurrentTxQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue);
OXA_STATUS _OxaTolvaSetCurrentRxQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue);
std::uint32_t _OxaTolvaGetCurrentTxQueue(OXA_ADAPTER_HANDLE handle);
std::uint32_t _OxaTolvaGetCurrentRxQueue(OXA_ADAPTER_HANDLE handle);
std::uint32_t _OxaTolvaGetTxQueueCount(OXA_ADAPTER_HANDLE handle);
std::uint32_t _OxaTolvaGetRxQueueCount(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaTolvaGetTransmitDescriptorCount(OXA_ADAPTER_HANDLE handle, std::uint32_t* count);
OXA_STATUS _OxaTolvaGetReceiveDescriptorCount(OXA_ADAPTER_HANDLE handle, std::uint32_t* count);

// The ring part of the adapter start: the default rings and pool (what is
// missing of them), then every ring's registers. The failure is logged and
// returned; the adapter stays stopped then.
OXA_STATUS _OxaTolvaStartRings(OXA_ADAPTER_STRUCTURE* adapter);

// ---- ring registers and units (tolva_txrx_setup.cpp) ----

OXA_STATUS _OxaTolvaSetupQueues(OXA_ADAPTER_HANDLE handle);
void _OxaTolvaSetupTransmitStructuresPerQueue(OXA_ADAPTER_STRUCTURE* adapter, OXA_TX_QUEUE_RECORD* record,
                                              std::uint32_t queue);
void _OxaTolvaSetupReceiveStructuresPerQueue(OXA_ADAPTER_STRUCTURE* adapter, OXA_RX_QUEUE_RECORD* record,
                                             std::uint32_t queue);
OXA_STATUS _OxaTolvaSetupReceiveControl(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaTolvaSetupReceiveControlPerQueue(OXA_ADAPTER_STRUCTURE* adapter, std::uint32_t queue);
OXA_STATUS _OxaTolvaSetupTransmitControl(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaTolvaSetTransmitUnit(OXA_ADAPTER_HANDLE handle, BOOLEAN enable);
OXA_STATUS _OxaTolvaSetReceiveUnit(OXA_ADAPTER_HANDLE handle, BOOLEAN enable);
BOOLEAN _OxaTolvaIsQueueEnabled(OXA_ADAPTER_HANDLE handle, std::uint32_t queue, BOOLEAN transmit);
OXA_STATUS _OxaTolvaDisableRxQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue);
OXA_STATUS _OxaTolvaSetRxDescriptorType(OXA_ADAPTER_HANDLE handle, std::uint32_t type);
OXA_STATUS _OxaTolvaSetTxDescriptorType(OXA_ADAPTER_HANDLE handle, std::uint32_t type);
std::uint32_t _OxaTolvaGetRxDescriptorType(OXA_ADAPTER_HANDLE handle);
std::uint32_t _OxaTolvaGetTxDescriptorType(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaTolvaSetResourceCalculationMethod(OXA_ADAPTER_HANDLE handle, std::uint32_t method,
                                                 BOOLEAN transmit);
std::uint32_t _OxaTolvaGetResourceCalculationMethods(OXA_ADAPTER_HANDLE handle, BOOLEAN transmit);

// ---- transmit path (tolva_txrx_send.cpp) ----

// flags: null or a u32 (bit 0 end of packet, bit 2 VLAN insert with the tag
// in bits 16-31).
OXA_STATUS _OxaTolvaTransmitData(OXA_ADAPTER_HANDLE handle, std::uint32_t queue, void* packet, std::uint32_t size,
                                 void* flags);
OXA_STATUS _OxaTolvaTransmitDataAndDescriptorOnQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue, void* packet,
                                                     std::uint32_t size, std::uint32_t flags, void* descriptor);
OXA_STATUS _OxaTolvaTransmitDescriptorOnQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue, void* descriptor);
OXA_STATUS _OxaTolvaTransmitDataAndConfirm(OXA_ADAPTER_HANDLE handle, std::uint32_t queue, void* packet,
                                           std::uint32_t size, std::uint32_t polls, void* flags);
OXA_STATUS _OxaTolvaTransmitDataAndDescriptorOnQueueAndConfirm(OXA_ADAPTER_HANDLE handle, std::uint32_t queue,
                                                               void* packet, std::uint32_t size,
                                                               std::uint32_t polls, std::uint32_t flags,
                                                               void* descriptor);
OXA_STATUS _OxaTolvaWaitForTransmitDone(OXA_ADAPTER_STRUCTURE* adapter, OXA_TX_QUEUE_RECORD* record,
                                        std::uint32_t polls, std::uint32_t queue);
OXA_STATUS _OxaTolvaGetTransmitDescriptorCountOnQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue,
                                                      std::uint32_t* count);
// count: a u32, in and out.
OXA_STATUS _OxaTolvaLoadPackets(OXA_ADAPTER_HANDLE handle, std::uint32_t queue, void* data,
                                std::uint32_t total_size, std::uint32_t packet_size, void* count);
OXA_STATUS _OxaTolvaTransmitPackets(OXA_ADAPTER_HANDLE handle, std::uint32_t queue, void* data,
                                    std::uint32_t total_size, std::uint32_t packet_size, void* count);
void* _OxaTolvaGetNextTransmitDescriptor(OXA_ADAPTER_HANDLE handle, std::uint32_t queue);
// The pool marked free and every buffer index of every transmit queue cleared.
OXA_STATUS _OxaTolvaResetTransmitBuffers(OXA_ADAPTER_HANDLE handle);

// ---- receive path (tolva_txrx_receive.cpp) ----

OXA_STATUS _OxaTolvaGetReceiveResourceCount(OXA_ADAPTER_HANDLE handle, std::uint32_t queue, std::uint32_t* ready);
OXA_STATUS OxaTolvaReceiveDataAndDescriptor(OXA_ADAPTER_HANDLE handle, std::uint32_t queue, void* packet,
                                            std::uint32_t* length, std::uint32_t* flags, void* descriptor);
OXA_STATUS _OxaTolvaReceiveData(OXA_ADAPTER_HANDLE handle, std::uint32_t queue, void* packet,
                                std::uint32_t* length, std::uint32_t* flags);
void _OxaTolvaReturnReceiveDescriptor(OXA_ADAPTER_STRUCTURE* adapter, std::uint32_t queue, std::uint32_t index);
void* _OxaTolvaGetNextReceiveBuffer(OXA_ADAPTER_HANDLE handle, std::uint32_t queue);
OXA_STATUS _OxaTolvaReturnNextReceiveDescriptor(OXA_ADAPTER_HANDLE handle, std::uint32_t queue);
OXA_STATUS _OxaTolvaGetRxIpSecStatus(OXA_ADAPTER_STRUCTURE* adapter, const TOLVA_DESCRIPTOR* descriptor,
                                     std::uint32_t* flags);
OXA_STATUS _OxaTolvaGetRxTavrothStatus(OXA_ADAPTER_STRUCTURE* adapter, const TOLVA_DESCRIPTOR* descriptor,
                                       std::uint32_t* flags);
OXA_STATUS _OxaTolvaGetRxPacketTypeFlags(OXA_ADAPTER_STRUCTURE* adapter, const TOLVA_DESCRIPTOR* descriptor,
                                         std::uint32_t* flags);
// The last receive hash (dword 1 of a descriptor with packet-type bits, ids
// 64 and above).
std::uint32_t _OxaTolvaGetLastReceiveHash(OXA_ADAPTER_HANDLE handle);

// ---- transmit offload descriptors (tolva_txrx_offload.cpp) ----

// Fills the offload bits of the data descriptor and, when one is needed, the
// context descriptor (need_context set). The last step's status.
OXA_STATUS _OxaTolvaSetupTxOffloadDescriptors(OXA_ADAPTER_STRUCTURE* adapter, TOLVA_DESCRIPTOR* data,
                                              TOLVA_DESCRIPTOR* context, bool* need_context);
OXA_STATUS _OxaTolvaSetupChecksumOffloadDescriptors(OXA_ADAPTER_STRUCTURE* adapter, TOLVA_DESCRIPTOR* data,
                                                    TOLVA_DESCRIPTOR* context);
OXA_STATUS _OxaTolvaSetupChecksumOffloadContext(OXA_ADAPTER_STRUCTURE* adapter, TOLVA_DESCRIPTOR* data,
                                                TOLVA_DESCRIPTOR* context);

// ---- packet-buffer split and transmit offload record (tolva_txrx_context.cpp) ----

// Slot ConfigurePacketBuffers (Jarnel): enable splits both packet buffers in
// two and selects queues 0 and 8; otherwise the receive rings are freed and
// queue 0 selected. buffers: a u32, always 2.
OXA_STATUS _OxaTolvaConfigurePacketBuffers(OXA_ADAPTER_HANDLE handle, BOOLEAN enable, void* buffers);
// Slot SetupTxOffloadContext: stores the caller's 36-byte offload record and
// marks a new context due when more than its per-packet fields changed.
OXA_STATUS _OxaTolvaSetupTxOffloadContext(OXA_ADAPTER_HANDLE handle, void* record);
