// The generic flash security test: the adapter's flash is in its protected
// (secured) mode.
#pragma once

#include "diagnostics/src/voskapi.h"

// 0 when protected, 0xC86B8014 when the family has no protection mode,
// 0xC86B8029 "Flash security test failed" otherwise.
OXA_STATUS VoskGenericTestFlashSecurity(VOSK_ADAPTER_NODE* node);
