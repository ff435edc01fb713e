// Status codes that the public adapter API answers beyond those of the
// adapter record (device_i.h).
#pragma once
#include "sdk/oxa/src/oxatypes.h"

inline constexpr OXA_STATUS OXA_STATUS_TIMEOUT_ERROR = 0xC86A0004;
inline constexpr OXA_STATUS OXA_STATUS_NOT_SUPPORTED_IN_CURRENT_MODE = 0xC86A0007;
inline constexpr OXA_STATUS OXA_STATUS_INVALID_PHY_REGISTER = 0xC86A2007;
inline constexpr OXA_STATUS OXA_STATUS_ADAPTER_FEATURE_UNSUPPORTED = 0xC86A2026;
