// The generic time-to-link test: resets the adapter and its link, measures
// the time until the link is valid and insists that it then stays up for
// three seconds. The diagnostics API runs it when the family has no routine
// of its own.
#pragma once
#include <cstdint>

#include "diagnostics/src/voskapi.h"

// Milliseconds from the link reset to the end of the last successful link
// check, or -1 (no node, no memory, no link, stopped, or a flop in the last
// main loop). settings null: the adapter's current settings; stop null: a
// local word that stays 0.
std::int32_t _VoskGenericTestTimeToLink(VOSK_ADAPTER_NODE* node, VOSK_LINK_SETTINGS* settings,
                                        std::int32_t* stop);
