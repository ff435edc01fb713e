// Texts of the 100G hardware code's statuses and of the firmware's return
// codes, for the module's debug messages.
#pragma once
#include <cstdint>

#include "sdk/oxa/adapters/module7/norl_type.h"

// Never null; values without a text of their own give "Unknown Status returned".
const char* _OxaNorlGetStatusString(std::int32_t status);
// Never null; codes without a text of their own give "Unknown NORL AQ error".
const char* _OxaNorlGetAqErrorString(std::uint32_t code);
// The text of the admin queue's last firmware return code of an open 100G
// adapter (the handle is not checked).
const char* _OxaNorlGetLastAqErrorString(OXA_ADAPTER_HANDLE handle);
