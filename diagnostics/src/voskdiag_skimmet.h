// The Skimmet (flow-steering) filter test of the diagnostics library: one
// filter per hardware filter slot, a frame of each filter's flow sent in
// loopback and expected on the filter's queue, first with signature filters,
// then with perfect-match filters, with a second frame per filter of a flow
// no filter matches, expected on the settings' alternate queue.
#pragma once
#include <cstdint>

#include "diagnostics/src/voskapi.h"
#include "sdk/oxa/src/devicerecord_api_i.h"
#include "sdk/oxa/src/oxatypes.h"

// The alternate queue (u32) in the settings' own bytes, and the filter mode
// (u32) in a filter entry's own bytes: the test writes both as 0.
inline constexpr std::uint32_t VOSK_SKIMMET_SETTINGS_ALTERNATE_QUEUE = 2;
inline constexpr std::uint32_t VOSK_SKIMMET_FILTER_MODE = 2;

// Fills the settings' filter array (OxaGetFilterCount kind 2 entries) with
// the test's filters, entry i steering the TCP (even i) or UDP (odd i) flow
// of ports i + 257 -> i + 1 and addresses i + 1 -> i + 257 to queue
// (i + 1) mod the receive queue count (1 when 0), and installs them.
// OxaSetSkimmetFilters' status.
OXA_STATUS _VoskSetupSkimmetTestFilters(VOSK_ADAPTER_NODE* node, OXA_SKIMMET_SETTINGS* settings);

// The test of slot TestSkimmetFilters. 0, or 0xC86A0002 (no memory, or a
// frame that could not be sent), the set-up's status, 0xC86B7014 for a frame
// that did not arrive on its queue, or another receive status.
OXA_STATUS _VoskGenericTestSkimmetFilters(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                          VOSK_LINK_SETTINGS* linkSettings, std::int32_t* stop);
