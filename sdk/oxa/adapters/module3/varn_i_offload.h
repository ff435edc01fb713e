// The 10G module's receive filters (5-tuple, Skimmet, BCN), MAC security
// (Tavroth) and IPsec set-up, the IEEE 1588 clock, receive steering (RSS,
// FCoE, VLAN ether types, double VLAN, receive-address search, wake-up) and
// the packet-buffer split and receive filtering, with the family's views of
// the adapter layer's settings records.
#pragma once
#include <cstddef>
#include <cstdint>

#include "sdk/oxa/adapters/module3/varn_i.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicegen_i.h"

// ---- status codes of these operations ----
inline constexpr OXA_STATUS VARN_OXA_NO_FILTER_ARRAY = 0xC86A8001;
inline constexpr OXA_STATUS VARN_OXA_OFFLOAD_UNSUPPORTED = 0xC86A2026;
inline constexpr OXA_STATUS VARN_OXA_TIMESTAMP_NOT_VALID = 0xC86A2030;
inline constexpr OXA_STATUS VARN_OXA_TIMESTAMP_CHECK_FAILED = 0xC86A202F;

// ---- offload bits of the adapter's offload masks ----
inline constexpr std::uint32_t VARN_OFFLOAD_DEFAULT_VALUE = 0x2000;
inline constexpr std::uint32_t VARN_OFFLOAD_TAVROTH = 0x4000;
inline constexpr std::uint32_t VARN_OFFLOAD_IPSEC = 0x8000;
inline constexpr std::uint32_t VARN_OFFLOAD_TIME_SYNC = 0x10000;
inline constexpr std::uint32_t VARN_OFFLOAD_TUPLE_FILTERS = 0x4000000;
inline constexpr std::uint32_t VARN_OFFLOAD_VLAN_ETHER_TYPE_A = 0x10000000;
inline constexpr std::uint32_t VARN_OFFLOAD_VLAN_ETHER_TYPE_B = 0x20000000;
inline constexpr std::uint32_t VARN_OFFLOAD_VLAN_ETHER_TYPE_C = 0x40000000;

// Register access of these routines: through the adapter layer, so that the
// register path the adapter was opened with is used.
inline std::uint32_t VarnRd(OXA_ADAPTER_HANDLE handle, std::uint32_t offset) {
  return OxaReadMacRegister32Value(handle, offset);
}
inline void VarnWr(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t value) {
  (void)OxaWriteMacRegister32(handle, offset, value);
}
inline void VarnModify(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t clear, std::uint32_t set) {
  VarnWr(handle, offset, (VarnRd(handle, offset) & ~clear) | set);
}
inline std::uint32_t VarnSwap32(std::uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0xFF00) | ((v << 8) & 0xFF0000) | (v << 24);
}
inline std::uint16_t VarnSwap16(std::uint16_t v) { return static_cast<std::uint16_t>((v >> 8) | (v << 8)); }

// ---- the family's views of the adapter layer's records ----

// A 5-tuple filter entry (20 bytes) as the 10G set-up reads it.
struct VARN_TUPLE_ENTRY {
  std::uint32_t FirstAddress;   // 0: nothing is loaded from this entry
  std::uint32_t SecondAddress;
  std::uint16_t FirstPort;
  std::uint16_t SecondPort;
  std::uint8_t Protocol;
  std::uint8_t Queue;
  std::uint8_t Mask;
  std::uint8_t Priority;
  std::uint8_t Enable;
  std::uint8_t Clear;           // 1: clear hardware filter n instead of loading it
  std::uint16_t Unused;
};
static_assert(sizeof(VARN_TUPLE_ENTRY) == sizeof(OXA_TUPLE_FILTER));
// The clear-all flag of the 5-tuple settings: the first settings byte.
inline constexpr std::uint32_t VARN_TUPLE_CLEAR_ALL_BYTE = 0;

// A Skimmet filter entry (64 bytes) as the 10G set-up reads it: the shared
// entry (OXA_SKIMMET_FLOW) that callers hand over, its addresses, ports,
// flow kind and queue at the shared offsets, the family's own fields in the
// bytes the shared entry leaves to the families.
struct VARN_SKIMMET_ENTRY {
  std::uint32_t Unused0;
  std::uint32_t FirstAddress[4];   // only the last word is used
  std::uint32_t SecondAddress[4];
  std::uint16_t FirstPort;
  std::uint16_t SecondPort;
  std::uint16_t FlexibleBytes;
  std::uint8_t Unused1;
  std::uint8_t FlowKind;           // 0, 1, 2, 10, 11, 12, 13
  std::uint8_t Queue;
  std::uint8_t Unused2[5];
  std::uint16_t TunnelWord;
  std::uint32_t TunnelDword;
  std::uint8_t TunnelByte;
  std::uint8_t Unused3;
  std::uint8_t Action;             // 0 add, 1 remove
  std::uint8_t Unused4;
  std::uint32_t TunnelMode;        // entry 0: 0x400000 switches tunnel mode on
};
static_assert(sizeof(VARN_SKIMMET_ENTRY) == sizeof(OXA_SKIMMET_FLOW));
static_assert(offsetof(VARN_SKIMMET_ENTRY, FirstAddress) == offsetof(OXA_SKIMMET_FLOW, AddressA));
static_assert(offsetof(VARN_SKIMMET_ENTRY, SecondAddress) == offsetof(OXA_SKIMMET_FLOW, AddressB));
static_assert(offsetof(VARN_SKIMMET_ENTRY, FirstPort) == offsetof(OXA_SKIMMET_FLOW, PortA));
static_assert(offsetof(VARN_SKIMMET_ENTRY, SecondPort) == offsetof(OXA_SKIMMET_FLOW, PortB));
static_assert(offsetof(VARN_SKIMMET_ENTRY, FlexibleBytes) == offsetof(OXA_SKIMMET_FLOW, EtherType));
static_assert(offsetof(VARN_SKIMMET_ENTRY, FlowKind) == offsetof(OXA_SKIMMET_FLOW, Kind));
static_assert(offsetof(VARN_SKIMMET_ENTRY, Queue) == offsetof(OXA_SKIMMET_FLOW, RxQueue));
static_assert(offsetof(VARN_SKIMMET_ENTRY, Action) >= offsetof(OXA_SKIMMET_FLOW, Further));

// One IPsec security association (56 bytes) as the 10G set-up reads it.
struct VARN_IPSEC_SA {
  std::uint32_t Key[4];
  std::uint32_t Salt;
  std::uint32_t IpAddress[4];
  std::uint32_t Spi;
  std::int32_t ProtocolMode;   // 2 ESP with encryption, 1 ESP without
  std::uint8_t Unused[8];
  std::uint8_t Remove;
  std::uint8_t Decrypt;
  std::uint8_t Unused2[2];
};
static_assert(sizeof(VARN_IPSEC_SA) == sizeof(OXA_IPSEC_SA_ENTRY));
// IPsec flags of the adapter layer's SA table description.
inline constexpr std::uint32_t VARN_IPSEC_TX_ENABLE = 0;
inline constexpr std::uint32_t VARN_IPSEC_RX_ENABLE = 1;
inline constexpr std::uint32_t VARN_IPSEC_CLEAR_TABLES = 2;
inline constexpr std::uint32_t VARN_IPSEC_BYPASS = 3;
inline constexpr std::uint32_t VARN_IPSEC_SA_ENTRIES = 1024;
inline constexpr std::uint32_t VARN_IPSEC_IP_ENTRIES = 128;

// The Tavroth (MAC security) settings, kept at the start of the adapter
// record's settings record.
struct VARN_TAVROTH_SETTINGS {
  std::uint32_t RxSciLow;          // MAC bytes 0-3, byte 0 lowest
  std::uint32_t RxSciHigh;         // MAC bytes 4-5
  std::uint32_t TxKey[4];
  std::uint32_t RxKey[4];
  std::uint32_t TxPacketNumber;    // written byte-swapped
  std::uint32_t Unused;
  std::uint32_t TxSaMode;          // 2: LSECTXSA bit 4
  std::uint32_t RxSaValid;         // 1: LSECRXSA(0) bit 2
  std::uint32_t RxAssociation;     // bits 1:0 of LSECRXSA(0)
  std::uint32_t TxThreshold;       // shifted right by 8 at every set-up
  std::uint32_t RxPortIdentifier;
  std::uint32_t RxValidationMode;  // bits 3:2 of LSECRXCTRL
  std::uint32_t TxProtectionMode;  // bits 1:0 of LSECTXCTRL
  std::uint8_t TxFlagA;
  std::uint8_t RxFlagA;
  std::uint8_t RxFlagB;
  std::uint8_t Bypass;
};
static_assert(sizeof(VARN_TAVROTH_SETTINGS) <= OXA_ADAPTER_SETTINGS_RECORD_SIZE);
void _OxaVarnGetTavrothSettings(OXA_ADAPTER_HANDLE handle, VARN_TAVROTH_SETTINGS* settings);
void _OxaVarnPutTavrothSettings(OXA_ADAPTER_HANDLE handle, const VARN_TAVROTH_SETTINGS* settings);

// The Plaxen settings as the 10G module reads them: the flag (1 = pools with
// several RSS queues each) and the queues per pool (2 or 4).
std::uint32_t _OxaVarnPlaxenMode(OXA_ADAPTER_HANDLE handle);
std::uint32_t _OxaVarnPlaxenQueuesPerPool(OXA_ADAPTER_HANDLE handle);

// ---- receive filters (varn_i_filter.cpp) ----
std::uint32_t _OxaVarnGetFilterCount(OXA_ADAPTER_HANDLE handle, std::uint32_t kind);
OXA_STATUS _OxaVarnSetTupleFilterDefaults(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaVarnSetupTupleFilters(OXA_ADAPTER_HANDLE handle, std::uint8_t enable);
void _OxaVarnClearTupleFilter(OXA_ADAPTER_HANDLE handle, std::uint32_t n);
OXA_STATUS _OxaVarnSetupSkimmetFilters(OXA_ADAPTER_HANDLE handle, std::uint8_t enable);
OXA_STATUS _OxaVarnSetupBcnFilter(OXA_ADAPTER_HANDLE handle, std::uint8_t queue, std::uint8_t filter,
                                  std::uint16_t ether_type, std::uint32_t enable);
OXA_STATUS _OxaVarnEnableBcn(OXA_ADAPTER_HANDLE handle, std::uint8_t enable);

// ---- Tavroth and IPsec (varn_i_security.cpp) ----
void _OxaVarnInitializeOffloadDefaults(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaVarnSetTavrothDefaults(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaVarnSetupTavroth(OXA_ADAPTER_HANDLE handle, std::uint8_t load_defaults, std::uint8_t enable);
OXA_STATUS _OxaVarnSetupIpSec(OXA_ADAPTER_HANDLE handle, std::uint8_t load_defaults, std::uint8_t enable);
std::uint32_t _OxaVarnGetIpSecSaTableSize(OXA_ADAPTER_HANDLE handle);
std::uint32_t _OxaVarnGetIpSecRxSaIndex(OXA_ADAPTER_HANDLE handle);

// ---- time synchronisation (varn_i_timesync.cpp) ----
OXA_STATUS _OxaVarnSetTimeSyncDefaults(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaVarnSetTimeIncrement(OXA_ADAPTER_HANDLE handle, OXA_SCALED_VALUE period);
OXA_STATUS _OxaVarnSetupTimeSync(OXA_ADAPTER_HANDLE handle, std::uint8_t load_defaults, std::uint8_t enable);
OXA_STATUS _OxaVarnSetTimeSyncSystemTime(OXA_ADAPTER_HANDLE handle, std::uint64_t time);
OXA_STATUS _OxaVarnGetTimeSyncSystemTime(OXA_ADAPTER_HANDLE handle, std::uint64_t* time);
OXA_STATUS _OxaVarnGetTimeSyncTxTimestamp(OXA_ADAPTER_HANDLE handle, std::uint64_t* timestamp);
OXA_STATUS _OxaVarnGetTimeSyncRxTimestamp(OXA_ADAPTER_HANDLE handle, std::uint64_t* timestamp);
OXA_STATUS _OxaVarnClearTimeSyncTxTimestamp(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaVarnClearTimeSyncRxTimestamp(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaVarnGetTimeSyncRxSequenceId(OXA_ADAPTER_HANDLE handle, std::uint16_t* sequence_id);
OXA_STATUS _OxaVarnAdjustTimeSyncFrequency(OXA_ADAPTER_HANDLE handle, std::uint64_t scale, std::uint64_t adjustment);
OXA_STATUS _OxaVarnAdjustTimeSyncSystemTime(OXA_ADAPTER_HANDLE handle, std::int64_t delta);
OXA_STATUS _OxaVarnVerifyTimeSyncTimestamps(OXA_ADAPTER_HANDLE handle);

// ---- receive steering (varn_i_steering.cpp) ----
OXA_STATUS _OxaVarnGetRssHwSpecs(OXA_ADAPTER_HANDLE handle, std::uint32_t* queues, std::uint32_t* entries);
OXA_STATUS _OxaVarnSetupRss(OXA_ADAPTER_HANDLE handle, std::uint8_t enable);
void _OxaVarnFillRssRedirectionTable(OXA_ADAPTER_HANDLE handle);
std::uint32_t _OxaVarnGetRssLookupTableEntry(OXA_ADAPTER_HANDLE handle, std::uint32_t n);
OXA_STATUS _OxaVarnSetFcoeMode(OXA_ADAPTER_HANDLE handle, BOOLEAN legacy);
OXA_STATUS OxaVarnEnableRxFcoeFiltering(OXA_ADAPTER_HANDLE handle, BOOLEAN enable);
OXA_STATUS _OxaVarnSetupVlanEtherTypes(OXA_ADAPTER_HANDLE handle, std::uint32_t request, std::uint8_t enable);
OXA_STATUS _OxaVarnGetVlanEtherTypeSettings(OXA_ADAPTER_HANDLE handle, std::uint32_t mode, std::uint32_t* first,
                                            std::uint32_t* second, std::uint32_t* field_bit, std::uint32_t* bit_a,
                                            std::uint32_t* bit_b);
OXA_STATUS _OxaVarnSetDoubleVlanMode(OXA_ADAPTER_HANDLE handle, BOOLEAN enable);
OXA_STATUS _OxaVarnSetVlanEtherTypes(OXA_ADAPTER_HANDLE handle, std::uint32_t first, std::uint32_t second);
BOOLEAN _OxaVarnFindReceiveAddress(OXA_ADAPTER_HANDLE handle, std::uint8_t* address, std::uint32_t queue);
OXA_STATUS _OxaVarnSetWakeUpFilters(OXA_ADAPTER_HANDLE handle, std::uint32_t value);
OXA_STATUS _OxaVarnClearWakeUpStatus(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaVarnGetWakeUpStatus(OXA_ADAPTER_HANDLE handle, std::uint32_t* status);

// ---- packet buffers and receive filtering (varn_i_rxfilter.cpp) ----
OXA_STATUS _OxaVarnSetTxFifoSize(OXA_ADAPTER_HANDLE handle, std::uint32_t layout);
OXA_STATUS _OxaVarnSetRxFifoSize(OXA_ADAPTER_HANDLE handle, std::uint32_t layout);
OXA_STATUS _OxaVarnGetTxFifoLayout(OXA_ADAPTER_HANDLE handle, std::uint32_t* layout);
OXA_STATUS _OxaVarnGetRxFifoLayout(OXA_ADAPTER_HANDLE handle, std::uint32_t* layout);
OXA_STATUS OxaVarnSetupTxDefaults(OXA_ADAPTER_HANDLE handle);
OXA_STATUS OxaVarnSetupRxDefaults(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaVarnConfigureReceiveBuffers(OXA_ADAPTER_HANDLE handle, std::uint32_t queue);
OXA_STATUS _OxaVarnSetupTxQueueOffload(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaVarnSetupTxQueueOffloadSulvek(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaVarnEnableVlanFiltering(OXA_ADAPTER_HANDLE handle, BOOLEAN enable);
BOOLEAN _OxaVarnGetVlanFilterTableEntry(OXA_ADAPTER_HANDLE handle, std::uint32_t vlan);
OXA_STATUS _OxaVarnEnablePlaxen(OXA_ADAPTER_HANDLE handle, BOOLEAN enable);
OXA_STATUS _OxaVarnGetPlaxenCapabilities(OXA_ADAPTER_HANDLE handle, std::uint32_t* pools, std::uint32_t* queues,
                                         std::uint8_t* flag);
OXA_STATUS _OxaVarnSetPromiscuousMode(OXA_ADAPTER_HANDLE handle, std::uint32_t mode);
OXA_STATUS _OxaVarnSetStoreBadPacket(OXA_ADAPTER_HANDLE handle, BOOLEAN enable);
OXA_STATUS _OxaVarnSetReceiveAddress(OXA_ADAPTER_HANDLE handle, std::uint8_t* address, std::uint32_t entry);
// The receive-address entry with its 64 pool bits; 1 for an entry at or
// beyond the count.
OXA_STATUS _OxaVarnReadReceiveAddress(OXA_ADAPTER_HANDLE handle, std::uint32_t entry, std::uint8_t* address,
                                      std::uint64_t* pools, bool* valid);
// The operation: the low 32 pool bits and the valid flag as 32-bit words.
OXA_STATUS _OxaVarnGetReceiveAddress(OXA_ADAPTER_HANDLE handle, std::uint32_t entry, std::uint8_t* address,
                                     std::uint32_t* pools, std::uint32_t* valid);

// Installs the operations of these files into the adapter's table by MAC type.
void _OxaVarnSetupOffloadOperations(OXA_ADAPTER_STRUCTURE* adapter);
