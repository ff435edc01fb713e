// IEEE 1588 time synchronisation of a 1G adapter: timestamping on and off,
// the system-time clock with its frequency and time adjustments, timestamp
// reads, the periodic target time and the diagnostics' timestamp check.
// Installed for OXA MAC ids 31, 52, 62 and 64 and above.
#pragma once
#include <cstdint>

#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicefilter_i.h"

inline constexpr OXA_STATUS TOLVA_OXA_NO_TIMESTAMP = 0xC86A2030;
inline constexpr OXA_STATUS TOLVA_OXA_TIMESTAMP_CHECK_FAILED = 0xC86A202F;

// The ids that have the time-sync unit.
inline constexpr bool TolvaHasTimeSync(std::uint64_t id) { return id == 31 || id == 52 || id == 62 || id >= 64; }

OXA_STATUS _OxaTolvaSetupTimeSync(OXA_ADAPTER_HANDLE handle, BOOLEAN set_defaults, BOOLEAN enable);
OXA_STATUS _OxaTolvaSetDefaultTimeSyncSettings(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaTolvaSetupTimeSyncTarget(OXA_ADAPTER_HANDLE handle, std::uint8_t auxiliary_output);
OXA_STATUS _OxaTolvaSetTimeSyncSystemTime(OXA_ADAPTER_HANDLE handle, std::uint64_t time);

OXA_STATUS _OxaTolvaGetTimeSyncSystemTime(OXA_ADAPTER_HANDLE handle, std::uint64_t* time);        // 366
OXA_STATUS _OxaTolvaGetTimeSyncTxTimestamp(OXA_ADAPTER_HANDLE handle, std::uint64_t* timestamp);  // 367
OXA_STATUS _OxaTolvaGetTimeSyncRxTimestamp(OXA_ADAPTER_HANDLE handle, std::uint64_t* timestamp);  // 368
OXA_STATUS _OxaTolvaClearTimeSyncTxTimestamp(OXA_ADAPTER_HANDLE handle);                          // 369
OXA_STATUS _OxaTolvaClearTimeSyncRxTimestamp(OXA_ADAPTER_HANDLE handle);                          // 370
OXA_STATUS _OxaTolvaGetTimeSyncRxSequenceId(OXA_ADAPTER_HANDLE handle, std::uint16_t* id);        // 371
// Slot 372: the increment scaled by amount / base (ids below 64), or the
// signed fractional adjustment amount * 2^35 / base (64 and above).
OXA_STATUS _OxaTolvaAdjustTimeSyncFrequency(OXA_ADAPTER_HANDLE handle, std::uint64_t base,
                                            std::uint64_t amount);
OXA_STATUS _OxaTolvaAdjustTimeSyncFrequencyLottu(OXA_ADAPTER_HANDLE handle, std::uint64_t base,
                                                 std::uint64_t amount);
OXA_STATUS _OxaTolvaSetTimeSyncTargetTime(OXA_ADAPTER_HANDLE handle);                             // 373
OXA_STATUS _OxaTolvaSetTimeSyncClock(OXA_ADAPTER_HANDLE handle, OXA_SCALED_VALUE* period);        // 374
OXA_STATUS _OxaTolvaSetTimeSyncClockLottu(OXA_ADAPTER_HANDLE handle, OXA_SCALED_VALUE* period);
OXA_STATUS _OxaTolvaAdjustTimeSyncSystemTime(OXA_ADAPTER_HANDLE handle, std::int64_t delta);      // 375
OXA_STATUS _OxaTolvaAdjustTimeSyncSystemTimePembrix(OXA_ADAPTER_HANDLE handle, std::int64_t delta);
OXA_STATUS _OxaTolvaVerifyTimeSyncTimestamps(OXA_ADAPTER_HANDLE handle);                          // 341
