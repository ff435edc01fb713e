// The 1G module's offload switch and the features behind it: MAC security
// (Tavroth), IPsec security associations, the offload defaults, 5-tuple
// filters, RSS, BCN and EtherType filters, receive addresses and pools,
// promiscuous and VLAN filtering, and the packet and error counters.
// Time synchronisation is in tolva_i_timesync.h.
#pragma once
#include <cstdint>

#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicegen_i.h"

// Register access of these routines through the adapter layer (traced
// under the register masks).
inline std::uint32_t TolvaRead(OXA_ADAPTER_HANDLE handle, std::uint32_t offset) {
  return OxaReadMacRegister32Value(handle, offset);
}
inline void TolvaWrite(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t value) {
  (void)OxaWriteMacRegister32(handle, offset, value);
}
inline void TolvaModify(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t clear, std::uint32_t set) {
  TolvaWrite(handle, offset, (TolvaRead(handle, offset) & ~clear) | set);
}

// ---- status codes ----
inline constexpr OXA_STATUS TOLVA_IPSEC_BUSY_TIMEOUT = 0xC86A0004;
inline constexpr OXA_STATUS TOLVA_OXA_NO_FILTER_ARRAY = 0xC86A8001;

// ---- offload bits of the adapter layer's mask ----
inline constexpr std::uint32_t TOLVA_OFFLOAD_SEGMENTATION = 0x2000;
inline constexpr std::uint32_t TOLVA_OFFLOAD_MAC_SECURITY = 0x4000;
inline constexpr std::uint32_t TOLVA_OFFLOAD_IPSEC = 0x8000;
inline constexpr std::uint32_t TOLVA_OFFLOAD_TIME_SYNC = 0x10000;
inline constexpr std::uint32_t TOLVA_OFFLOAD_TUPLE_FILTERS = 0x40000;
inline constexpr std::uint32_t TOLVA_OFFLOAD_BCN = 0x80000;
inline constexpr std::uint32_t TOLVA_OFFLOAD_RX_CHECKSUM_4 = 0x400000;
inline constexpr std::uint32_t TOLVA_OFFLOAD_RSS = 0x1000000;
inline constexpr std::uint32_t TOLVA_OFFLOAD_TUPLE_FILTERS_2 = 0x4000000;

// ---- MAC-security settings, kept in the adapter record's settings record ----
struct TOLVA_TAVROTH_SETTINGS {
  std::uint32_t ChannelAddressLow;   // MAC bytes 0-3, byte 0 lowest
  std::uint16_t ChannelAddressHigh;  // MAC bytes 4-5
  std::uint32_t TxKey[4];
  std::uint32_t RxKey[4];
  std::uint32_t TxPacketNumber0;     // written byte-swapped
  std::uint32_t TxPacketNumber1;
  std::uint32_t TxSaMode;            // 2: transmit SA bit 4
  std::uint32_t RxSaValid;           // 1: receive SA bit 2
  std::uint32_t RxAssociation;       // low 2 bits
  std::uint32_t TxThreshold;         // low 24 bits to transmit control bits 8-31
  std::uint32_t RxPortIdentifier;
  std::uint32_t RxValidationMode;    // low 2 bits to receive control bits 2-3
  std::uint32_t TxMode;              // low 2 bits of transmit control
  std::uint8_t TxFlag;
  std::uint8_t RxFlagA;
  std::uint8_t RxFlagB;
  std::uint8_t Skip;
};
static_assert(sizeof(TOLVA_TAVROTH_SETTINGS) <= OXA_ADAPTER_SETTINGS_RECORD_SIZE);

// The settings as the adapter record holds them, and back.
void _OxaTolvaGetTavrothSettings(OXA_ADAPTER_STRUCTURE* adapter, TOLVA_TAVROTH_SETTINGS* settings);
void _OxaTolvaPutTavrothSettings(OXA_ADAPTER_STRUCTURE* adapter, const TOLVA_TAVROTH_SETTINGS* settings);

// ---- MAC security, IPsec, offload defaults (tolva_i_security.cpp) ----
OXA_STATUS _OxaTolvaSetupTavroth(OXA_ADAPTER_HANDLE handle, BOOLEAN set_defaults, BOOLEAN enable);
OXA_STATUS _OxaTolvaSetDefaultTavrothSettings(OXA_ADAPTER_HANDLE handle);
void _OxaTolvaInitializeOffloadDefaults(OXA_ADAPTER_HANDLE handle);
// Installs the adapter's SA table into the controller (id 62 only). A busy
// bit that does not clear within 1000 polls of 100 us gives 0xC86A0004.
OXA_STATUS _OxaTolvaSetupIpSec(OXA_ADAPTER_HANDLE handle, BOOLEAN reinitialise, BOOLEAN enable);
void _OxaTolvaEnableIpSecEngines(OXA_ADAPTER_HANDLE handle, BOOLEAN receive, BOOLEAN transmit);
std::uint32_t _OxaTolvaGetIpSecSaTableSize(OXA_ADAPTER_HANDLE handle);  // slot 323
std::uint32_t _OxaTolvaGetIpSecRxSaIndex(OXA_ADAPTER_HANDLE handle);    // slot 325

// Fields of one SA entry as the 1G set-up reads them from the adapter
// layer's 56-byte record.
struct TOLVA_IPSEC_SA_VIEW {
  std::uint32_t Key[4];
  std::uint32_t Salt;
  std::uint32_t IpAddress[4];
  std::uint32_t Spi;
  std::uint32_t Mode;
  std::uint8_t Delete;
  std::uint8_t Ipv6;
};
TOLVA_IPSEC_SA_VIEW _OxaTolvaReadSaEntry(const OXA_IPSEC_SA_ENTRY& entry);
void _OxaTolvaWriteSaEntry(const TOLVA_IPSEC_SA_VIEW& view, OXA_IPSEC_SA_ENTRY* entry);

// ---- receive filters (tolva_i_filter.cpp) ----
OXA_STATUS _OxaTolvaSetupTupleFilters(OXA_ADAPTER_HANDLE handle, BOOLEAN enable);
void _OxaTolvaClearTupleFilter(OXA_ADAPTER_HANDLE handle, std::uint32_t filter);
OXA_STATUS _OxaTolvaSetDefaultTupleFilters(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaTolvaSetupRss(OXA_ADAPTER_HANDLE handle, BOOLEAN enable);
OXA_STATUS _OxaTolvaFillRssRedirectionTable(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaTolvaGetRssHwSpecs(OXA_ADAPTER_HANDLE handle, std::uint32_t* queues,
                                  std::uint32_t* table_size);                          // slot 346
std::uint32_t _OxaTolvaGetRssLookupTableEntry(OXA_ADAPTER_HANDLE handle, std::uint32_t entry);  // 348
OXA_STATUS _OxaTolvaSetupBcn(OXA_ADAPTER_HANDLE handle, BOOLEAN enable);
OXA_STATUS _OxaTolvaSetupBcnFilter(OXA_ADAPTER_HANDLE handle, std::uint8_t queue, std::uint8_t filter,
                                   std::uint16_t ether_type, std::uint32_t enable);    // slot 334
std::uint32_t _OxaTolvaGetFilterCount(OXA_ADAPTER_HANDLE handle, std::uint32_t kind);  // slot 281
OXA_STATUS _OxaTolvaSetAdapterMacAddress(OXA_ADAPTER_HANDLE handle, std::uint32_t entry,
                                         std::uint8_t* address);                       // slot 343
BOOLEAN _OxaTolvaFindReceiveAddress(OXA_ADAPTER_HANDLE handle, std::uint8_t* address,
                                    std::uint32_t pool);                               // slot 349

// ---- switches, addresses, pools and counters (tolva_i_filter.cpp) ----
OXA_STATUS _OxaTolvaSetOffloadMode(OXA_ADAPTER_HANDLE handle, std::uint32_t mask);     // slot 315
BOOLEAN _OxaTolvaSetVlanFilterTableEntry(OXA_ADAPTER_HANDLE handle, std::uint32_t vlan);  // 316
OXA_STATUS _OxaTolvaEnableVlanFiltering(OXA_ADAPTER_HANDLE handle, BOOLEAN enable);    // slot 317
OXA_STATUS _OxaTolvaEnablePlaxen(OXA_ADAPTER_HANDLE handle, BOOLEAN enable);           // slot 318
OXA_STATUS _OxaTolvaGetPlaxenCapabilities(OXA_ADAPTER_HANDLE handle, std::uint32_t* pools,
                                          std::uint32_t* queues, std::uint8_t* flag);  // slot 340
OXA_STATUS _OxaTolvaSetPromiscuousMode(OXA_ADAPTER_HANDLE handle, std::uint32_t flags);  // 342
OXA_STATUS _OxaTolvaSetStoreBadPacket(OXA_ADAPTER_HANDLE handle, BOOLEAN enable);      // slot 331
OXA_STATUS _OxaTolvaSetReceiveAddress(OXA_ADAPTER_HANDLE handle, std::uint8_t* address,
                                      std::uint32_t entry);                            // slot 291
OXA_STATUS _OxaTolvaGetReceiveAddress(OXA_ADAPTER_HANDLE handle, std::uint32_t entry,
                                      std::uint8_t* address, std::uint32_t* pool,
                                      std::uint32_t* valid);                           // slot 292
OXA_STATUS _OxaTolvaUpdatePacketCounters(OXA_ADAPTER_HANDLE handle, std::uint8_t transmit,
                                         std::uint8_t receive);                        // slot 258
std::uint32_t _OxaTolvaGetHwStatFailures(OXA_ADAPTER_HANDLE handle);                   // slot 259
