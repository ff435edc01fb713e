// Switch filter requests of the 100G module: compact request records for MAC,
// MAC and VLAN, VLAN, and ethertype and MAC filters of the function's own
// VSI, turned into the hardware code's filter lists and added or removed.
// They are reached directly, not through the adapter operation table.
#pragma once
#include <cstdint>

#include "sdk/oxa/adapters/module7/norl_switch_rule.h"
#include "sdk/oxa/src/oxatypes.h"

// Request kinds.
inline constexpr std::uint32_t NORL_FILTER_KIND_MAC = 0;
inline constexpr std::uint32_t NORL_FILTER_KIND_MAC_VLAN = 1;
inline constexpr std::uint32_t NORL_FILTER_KIND_VLAN = 2;
inline constexpr std::uint32_t NORL_FILTER_KIND_ETHERTYPE_MAC = 3;

struct NORL_FILTER_REQUEST {
  std::uint32_t kind;          // NORL_FILTER_KIND_*
  std::uint8_t match[8];       // MAC; MAC then VLAN id; VLAN id; ethertype then MAC
  std::uint16_t direction;     // NORL_FLTR_RX or NORL_FLTR_TX
  std::uint32_t action;        // NORL_FWD_TO_VSI ... NORL_DROP_PACKET
  std::uint32_t source;        // 16 bits at most
  std::uint32_t target;        // VSI or list (10 bits), queue (11 bits); unused for a drop
  std::uint32_t rule_id;       // out: the firmware rule index
  std::int32_t status;         // in: initial entry status; out: the request's NORL_STATUS
};

OXA_STATUS _OxaNorlAddFilter(OXA_ADAPTER_HANDLE handle, NORL_FILTER_REQUEST* request);
OXA_STATUS _OxaNorlAddFilters(OXA_ADAPTER_HANDLE handle, NORL_FILTER_REQUEST* requests, std::uint32_t count);
OXA_STATUS _OxaNorlRemoveFilter(OXA_ADAPTER_HANDLE handle, NORL_FILTER_REQUEST* request);
OXA_STATUS _OxaNorlRemoveFilters(OXA_ADAPTER_HANDLE handle, NORL_FILTER_REQUEST* requests, std::uint32_t count);
// All four: translates every request (any bad one: 1, nothing sent), then
// calls the four add (remove) operations of the filter code, empty lists
// included; any failure there gives 0xC86A0A02. Each request receives its
// rule index and status.
OXA_STATUS _OxaNorlManageFilters(OXA_ADAPTER_HANDLE handle, NORL_FILTER_REQUEST* requests, std::uint32_t count,
                                 bool add);
// 0, or 1 for a request that cannot be translated (out is then untouched).
OXA_STATUS _OxaNorlConvertFilter(const NORL_FILTER_REQUEST* request, NORL_FLTR_INFO* out);
