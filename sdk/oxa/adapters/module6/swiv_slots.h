// The switch family's smaller operation-table slots: the PCI Express link as
// the PEP's link, the switch loopback, offloads and RSS, the VLAN table,
// statistics, the flash-information slots and the slots that stay empty.
#pragma once
#include <cstddef>
#include <cstdint>

#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/oxaflashinfo.h"

inline constexpr std::uint32_t SWIV_LOOPBACK_NONE = 0;
inline constexpr std::uint32_t SWIV_LOOPBACK_SWITCH = 6;
inline constexpr std::uint32_t SWIV_REG_LOOPBACK = 0x1;
inline constexpr std::uint32_t SWIV_LOOPBACK_BIT = 0x4;
inline constexpr std::uint32_t SWIV_SUPPORTED_OFFLOADS = 0x010020DD;
inline constexpr std::uint32_t SWIV_OFFLOAD_RSS = 0x1000000;
inline constexpr std::uint32_t SWIV_STATS_SIZE = 10368;
inline constexpr OXA_STATUS SWIV_OXA_NO_LINK_SPEED = 0xC86A4008;
inline constexpr OXA_STATUS SWIV_OXA_FEATURE_UNSUPPORTED = 0xC86A2026;

// The family's view of the adapter layer's 36-byte transmit offload record,
// at the layout the diagnostics fill it in (segment size at byte 20).
struct SWIV_TX_OFFLOAD_RECORD {
  std::uint16_t PacketType;        // 0x10 TCP segmentation/checksum, 0x20 UDP checksum, 0x1/0x2 IP checksum
  std::uint16_t MacHeaderLength;
  std::uint16_t IpHeaderLength;
  std::uint16_t IpVersion;         // 1 IPv4
  std::uint16_t L4HeaderLength;
  std::uint16_t L4Type;
  std::uint8_t Unused12[3];
  std::uint8_t FtagFlag;           // byte 15: 1 puts the FTAG bit in transmit descriptors
  std::uint8_t Unused16[4];
  std::uint32_t SegmentSize;
  std::uint16_t PayloadLength;     // per packet: no new context
  std::uint16_t ContextTag;
  std::uint8_t TrailerLength;
  std::uint8_t ContextChanged;
  std::uint8_t Reserved[6];
};
static_assert(offsetof(SWIV_TX_OFFLOAD_RECORD, L4HeaderLength) == 8);
static_assert(offsetof(SWIV_TX_OFFLOAD_RECORD, FtagFlag) == 15);
static_assert(offsetof(SWIV_TX_OFFLOAD_RECORD, SegmentSize) == 20);
static_assert(offsetof(SWIV_TX_OFFLOAD_RECORD, PayloadLength) == 24);
static_assert(offsetof(SWIV_TX_OFFLOAD_RECORD, ContextChanged) == 29);
static_assert(sizeof(SWIV_TX_OFFLOAD_RECORD) == 36);

// Link and loopback.
OXA_STATUS _OxaSwivGetLinkCapabilities(OXA_ADAPTER_HANDLE handle, std::uint32_t* speed);
void _OxaSwivGetDefaultLinkSettings(OXA_ADAPTER_HANDLE handle, OXA_LINK_SETTINGS* settings);
OXA_STATUS _OxaSwivResetLink(OXA_ADAPTER_HANDLE handle, VOSK_LINK_SETTINGS* settings, OXA_LINK_STATE* state);
OXA_STATUS _OxaSwivGetLinkState(OXA_ADAPTER_HANDLE handle, OXA_LINK_STATE* state);
OXA_STATUS _OxaSwivGetLinkSettings(OXA_ADAPTER_HANDLE handle, VOSK_LINK_SETTINGS* settings);
BOOLEAN _OxaSwivIsLinkStatusChanged(OXA_ADAPTER_HANDLE handle);
std::uint32_t _OxaSwivGetMediaType(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaSwivGetLoopbackMode(OXA_ADAPTER_HANDLE handle, std::uint32_t* mode);
void _OxaSwivSetLoopbackMode(OXA_ADAPTER_HANDLE handle, const OXA_LINK_SETTINGS* settings);
std::uint32_t _OxaSwivGetLinkMode(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaSwivSetLinkMode(OXA_ADAPTER_HANDLE handle, std::uint32_t mode);
OXA_STATUS _OxaSwivGetSupportedLinkMode(OXA_ADAPTER_HANDLE handle, std::uint32_t* modes, std::uint32_t* count);

// Offloads and RSS.
OXA_STATUS _OxaSwivSetupSupportedOffloads(OXA_ADAPTER_HANDLE handle);
void _OxaSwivSetDefaultOffloadValue(OXA_ADAPTER_HANDLE handle);
BOOLEAN _OxaSwivIsOffloadBit17Supported(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaSwivSetOffloadMode(OXA_ADAPTER_HANDLE handle, std::uint32_t mask);
OXA_STATUS _OxaSwivEnableRss(OXA_ADAPTER_HANDLE handle, BOOLEAN on);
OXA_STATUS _OxaSwivGetRssHwSpecs(OXA_ADAPTER_HANDLE handle, std::uint32_t* first, std::uint32_t* second);
std::uint32_t _OxaSwivGetRssLookupTableEntry(OXA_ADAPTER_HANDLE handle, std::uint32_t index);
OXA_STATUS _OxaSwivSetupTxOffloadContext(OXA_ADAPTER_HANDLE handle, void* record);
// 0 when the descriptor (16 bytes) got the offload it needs, 1 otherwise.
std::uint32_t _OxaSwivSetupTxOffloadInDescriptor(OXA_ADAPTER_HANDLE handle, std::uint32_t queue,
                                                 std::uint8_t* descriptor);

// VLAN table.
BOOLEAN _OxaSwivIsVlanEnabled(OXA_ADAPTER_HANDLE handle, std::uint32_t vlan);
OXA_STATUS _OxaSwivEnableVlanFiltering(OXA_ADAPTER_HANDLE handle, BOOLEAN on);

// Statistics.
OXA_STATUS _OxaSwivGetAdapterStatistics(OXA_ADAPTER_HANDLE handle, void* buffer, std::uint32_t length);
OXA_STATUS _OxaSwivUpdatePacketCounters(OXA_ADAPTER_HANDLE handle, std::uint8_t first, std::uint8_t second);
OXA_STATUS _OxaSwivClearAdapterStatistics(OXA_ADAPTER_HANDLE handle);
std::uint32_t _OxaSwivGetHwStatFailures(OXA_ADAPTER_HANDLE handle);

// Flash information.
OXA_STATUS _OxaSwivGetFlashId(OXA_ADAPTER_HANDLE handle, std::uint16_t* id);
OXA_STATUS _OxaSwivGetFlashSize(OXA_ADAPTER_HANDLE handle, std::uint32_t* size);
OXA_STATUS _OxaSwivGetFlashInfoStructure(OXA_ADAPTER_HANDLE handle, OXA_FLASH_INFO* info);

// Slots without work on a PEP.
OXA_STATUS _OxaSwivSetInterrupts(OXA_ADAPTER_HANDLE handle, BOOLEAN on);
OXA_STATUS _OxaSwivGetPhyId(OXA_ADAPTER_HANDLE handle, std::uint32_t* id);
OXA_STATUS _OxaSwivResetPhy(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaSwivSetStoreBadPacket(OXA_ADAPTER_HANDLE handle, BOOLEAN on);
OXA_STATUS _OxaSwivSetPromiscuousMode(OXA_ADAPTER_HANDLE handle, std::uint32_t mode);
std::uint32_t _OxaSwivGetInterruptCauseMask(OXA_ADAPTER_HANDLE handle);
