// The 40G module's link, loopback, filter, statistics, LED, offload and
// time-sync operations, and the installer of their operation-table slots.
#pragma once
#include <cstdint>

#include "sdk/oxa/adapters/module5/fjelk_i.h"
#include "sdk/oxa/src/devicequeue_i.h"

// Loopback modes.
inline constexpr std::uint32_t FJELK_LPBK_NONE = 0;
// These numbers are this module's own and differ from the firmware's loopback codes. With older
// firmware, for example, a loopback byte of 1 is reported as FJELK_LPBK_PHY (2) and a byte of 4 as
// FJELK_LPBK_MAC (1), so a firmware code must be translated before it is compared with them.
inline constexpr std::uint32_t FJELK_LPBK_MAC = 1;
inline constexpr std::uint32_t FJELK_LPBK_PHY = 2;
inline constexpr std::uint32_t FJELK_LPBK_EXTERNAL = 4;
// Reported only while the main VSI carries the VEB bit and the link state record has
// switch_loopback set. A MAC loopback bit found in the registers afterwards takes precedence over
// it.
inline constexpr std::uint32_t FJELK_LPBK_SWITCH = 6;
// Accepted for Jebro devices only; for others _OxaFjelkSetLoopbackMode answers FALSE.
inline constexpr std::uint32_t FJELK_LPBK_PCS = 7;

// Media types answered by the media-type query.
inline constexpr std::uint32_t FJELK_MEDIA_COPPER = 0;
inline constexpr std::uint32_t FJELK_MEDIA_FIBER = 1;
inline constexpr std::uint32_t FJELK_MEDIA_DIRECT_ATTACH = 6;
inline constexpr std::uint32_t FJELK_MEDIA_BACKPLANE = 7;
inline constexpr std::uint32_t FJELK_MEDIA_UNKNOWN = 0xFFFF;

// Room of the supported-link-mode list.
inline constexpr std::uint32_t FJELK_SUPPORTED_LINK_MODES = 25;

// Statistics: 102 counters of 64 bits.
inline constexpr std::uint32_t FJELK_STATISTICS_COUNTERS = 102;
// 102 counters of 8 bytes make 816 bytes, the size of each of the two counter arrays in
// FJELK_LINK_STATE_RECORD.
inline constexpr std::uint32_t FJELK_STATISTICS_BYTES = FJELK_STATISTICS_COUNTERS * 8;

// The supported-offload mask of the family.
inline constexpr std::uint32_t FJELK_SUPPORTED_OFFLOADS = 0x09E120DD;

inline constexpr OXA_STATUS FJELK_OXA_FEATURE_NOT_SUPPORTED = 0xC86A2026;
inline constexpr OXA_STATUS FJELK_OXA_NO_TIMESTAMP = 0xC86A2030;
inline constexpr OXA_STATUS FJELK_OXA_HMC_NOT_INITIALIZED = 0xC86A2032;
inline constexpr OXA_STATUS FJELK_OXA_HMC_PAGE_NOT_ALLOCATED = 0xC86A2033;
inline constexpr OXA_STATUS FJELK_OXA_TIMEOUT_ERROR = 0xC86A0004;
inline constexpr OXA_STATUS FJELK_OXA_NOT_AVAILABLE_IN_MODE = 0xC86A0007;

// Filters, counters and the switch-loopback state of one adapter, kept
// beside the family record (allocated on first use, freed at release by
// _OxaFjelkFreeLinkState).
struct FJELK_LINK_STATE_RECORD {
  std::uint8_t vlan_filtering_active;
  // Set to 1 after _OxaFjelkSetLoopbackMode has turned switch loopback on, and back to 0 after it
  // has turned it off. The flag is needed because a register-method MAC loopback on a Roskim MAC
  // also creates a VEB, so the VEB bit in the VSI cannot tell the two modes apart.
  std::uint8_t switch_loopback;
  // SEID of the VEB created for a loopback, with 0 meaning there is none to delete. It has to
  // outlive the enabling call, since the later disabling call finds the VEB only through it.
  std::uint16_t veb_seid;
  // Only bits 29 and 10:8 of this value are put back when the loopback ends; the register's other
  // bits are taken from its contents at that moment.
  std::uint32_t saved_mac_interface;  // 0x8C260 + P before a register-method MAC loopback
  std::uint64_t statistics[FJELK_STATISTICS_COUNTERS];
  std::uint64_t snapshots[FJELK_STATISTICS_COUNTERS];
};
// Callers must be ready for null. The switch loopback gives up with
// OXA_STATUS_RESOURCE_ALLOCATION_FAILED in that case, while the other loopback routines carry on
// without the saved state.
FJELK_LINK_STATE_RECORD* _OxaFjelkLinkState(OXA_ADAPTER_HANDLE handle);
void _OxaFjelkFreeLinkState(OXA_ADAPTER_HANDLE handle);

// Fills the slots of this file group (all "always" rows, Aquantia LED rows).
void _OxaFjelkSetupLinkOperations(OXA_ADAPTER_STRUCTURE* record, std::uint32_t init_flags);

// ---- link ----
OXA_STATUS _OxaFjelkResetLink(OXA_ADAPTER_HANDLE handle, VOSK_LINK_SETTINGS* settings,
                              OXA_LINK_STATE* state);
OXA_STATUS _OxaFjelkGetLinkState(OXA_ADAPTER_HANDLE handle, OXA_LINK_STATE* state);
OXA_STATUS _OxaFjelkGetLinkSettings(OXA_ADAPTER_HANDLE handle, VOSK_LINK_SETTINGS* settings);
OXA_STATUS _OxaFjelkGetLinkCapabilities(OXA_ADAPTER_HANDLE handle, std::uint32_t* capabilities);
BOOLEAN _OxaFjelkIsLinkStatusChanged(OXA_ADAPTER_HANDLE handle);
std::uint32_t _OxaFjelkGetLinkMode(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaFjelkSetLinkMode(OXA_ADAPTER_HANDLE handle, std::uint32_t mode);
OXA_STATUS _OxaFjelkGetSupportedLinkMode(OXA_ADAPTER_HANDLE handle, std::uint32_t* modes,
                                         std::uint32_t* count);
OXA_STATUS _OxaFjelkGetSupportedPhysicalLayers(OXA_ADAPTER_HANDLE handle, std::uint64_t* layers);
std::uint32_t _OxaFjelkGetMediaType(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaFjelkSetLineLoopback(OXA_ADAPTER_HANDLE handle, BOOLEAN on);
// Adapter-layer speed/duplex bits of a firmware link-speed byte (0 for none).
std::uint32_t _OxaFjelkSpeedFromFirmware(std::uint32_t firmware_speed);

// ---- loopback ----
OXA_STATUS _OxaFjelkGetLoopbackMode(OXA_ADAPTER_HANDLE handle, std::uint32_t* mode);
// Returns TRUE without touching the hardware settings when the mode asked for is already current.
// Going from one loopback to another first passes through FJELK_LPBK_NONE. A mode the device does
// not support gives FALSE.
BOOLEAN _OxaFjelkSetLoopbackMode(OXA_ADAPTER_HANDLE handle, std::uint32_t mode);
// The mode decides whether a VEB is created or deleted along with the VSI change; enable chooses
// the direction. It leaves switch_loopback alone, which is the caller's to update after success.
OXA_STATUS _OxaFjelkSetLoopbackOnSwitch(OXA_ADAPTER_HANDLE handle, std::uint32_t mode,
                                        std::uint8_t enable);
BOOLEAN _OxaFjelkSetLoopbackModeMac(OXA_ADAPTER_HANDLE handle, std::uint8_t enable);
// Accepts only FJELK_LPBK_MAC and FJELK_LPBK_NONE; any other mode gives FALSE before a register is
// touched.
BOOLEAN _OxaFjelkSetFpgaMacLoopback(OXA_ADAPTER_HANDLE handle, std::uint32_t mode);
// Blocks while it polls, up to about five seconds. After FALSE, PHY debug mode and the loopback
// register may already be changed, so the caller must follow with
// _OxaFjelkDisablePhyLoopbackSkellun, as _OxaFjelkSetLoopbackMode does.
BOOLEAN _OxaFjelkEnablePhyLoopbackSkellun(OXA_ADAPTER_HANDLE handle);
BOOLEAN _OxaFjelkDisablePhyLoopbackSkellun(OXA_ADAPTER_HANDLE handle);
// Polls for up to about ten seconds, and needs the matching disable call after FALSE just as the
// PHY variant does.
BOOLEAN _OxaFjelkEnableExternalLoopbackSkellun(OXA_ADAPTER_HANDLE handle);
BOOLEAN _OxaFjelkDisableExternalLoopbackSkellun(OXA_ADAPTER_HANDLE handle);
// FALSE can also mean that a PHY register could not be read, so it is not proof that the loopback
// is off.
BOOLEAN _OxaFjelkIsPhyLoopbackSkellunEnabled(OXA_ADAPTER_HANDLE handle);
BOOLEAN _OxaFjelkIsExternalLoopbackSkellunEnabled(OXA_ADAPTER_HANDLE handle);
BOOLEAN _OxaFjelkJebroSetPmaLoopback(OXA_ADAPTER_HANDLE handle, std::uint8_t enable);
BOOLEAN _OxaFjelkJebroSetPcsLoopback(OXA_ADAPTER_HANDLE handle, std::uint8_t enable);
// The loopback code passes (1, 0) ahead of the MAC register sequence, (1, 1) ahead of the Skellun
// loopbacks, and (0, 0) to leave the mode in both cases.
OXA_STATUS _OxaFjelkSetPhyDebugMode(OXA_ADAPTER_HANDLE handle, std::uint8_t enable,
                                    std::uint8_t second);

// ---- filters, counters, default link settings ----
OXA_STATUS _OxaFjelkSetPromiscueousMode(OXA_ADAPTER_HANDLE handle, std::uint32_t mode);
OXA_STATUS _OxaFjelkSetAdapterMacAddress(OXA_ADAPTER_HANDLE handle, std::uint32_t ignored,
                                         std::uint8_t* mac_address);
BOOLEAN _OxaFjelkIsVlanIdEnabled(OXA_ADAPTER_HANDLE handle, std::uint32_t vlan);
OXA_STATUS _OxaFjelkEnableVlanFiltering(OXA_ADAPTER_HANDLE handle, BOOLEAN enable);
OXA_STATUS _OxaFjelkSetupVlanFilteringEx(OXA_ADAPTER_HANDLE handle, BOOLEAN enable,
                                         std::uint32_t mode, std::uint32_t first_vlan);
OXA_STATUS _OxaFjelkChangeVlanTag(OXA_ADAPTER_HANDLE handle, std::uint32_t vlan);
OXA_STATUS _OxaFjelkGetAdapterStatistics(OXA_ADAPTER_HANDLE handle, void* buffer,
                                         std::uint32_t length);
OXA_STATUS _OxaFjelkClearAdapterStatistics(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaFjelkUpdatePacketCounters(OXA_ADAPTER_HANDLE handle, std::uint8_t first,
                                         std::uint8_t second);
std::uint32_t _OxaFjelkGetHwStatFailures(OXA_ADAPTER_HANDLE handle);
void _OxaFjelkReadStatisticsCounter(OXA_ADAPTER_HANDLE handle, std::uint32_t low,
                                    std::uint32_t high, std::uint64_t* counter,
                                    std::uint64_t snapshot);
OXA_STATUS _OxaFjelkSetDefaultLinkSettings(OXA_ADAPTER_HANDLE handle, VOSK_LINK_SETTINGS* settings);

// ---- LEDs, offloads, time sync, small operations ----
OXA_STATUS _OxaFjelkSetAdapterLed(OXA_ADAPTER_HANDLE handle, BOOLEAN on);
OXA_STATUS _OxaFjelkBlinkAdapterLeds(OXA_ADAPTER_HANDLE handle, std::uint32_t seconds,
                                     std::uint32_t interval_ms);
OXA_STATUS _OxaFjelkBlinkPhyLeds(OXA_ADAPTER_HANDLE handle, std::uint32_t seconds,
                                 std::uint32_t interval_ms);
std::uint32_t _OxaFjelkGetAbsoluteQueueIndex(OXA_ADAPTER_HANDLE handle, std::uint32_t queue,
                                             std::uint32_t ignored);
OXA_STATUS _OxaFjelkSetSupportedOffloads(OXA_ADAPTER_HANDLE handle);
void _OxaFjelkSetDefaultOffloads(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaFjelkSetDefaultTimeSyncSettings(OXA_ADAPTER_HANDLE handle);
BOOLEAN _OxaFjelkQueryOffloadFeature(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaFjelkSetOffloadMode(OXA_ADAPTER_HANDLE handle, std::uint32_t requested);
OXA_STATUS _OxaFjelkEnableTimeSync(OXA_ADAPTER_HANDLE handle, BOOLEAN defaults, BOOLEAN enable);
OXA_STATUS _OxaFjelkGetTimeSyncSystemTime(OXA_ADAPTER_HANDLE handle, std::uint64_t* time);
OXA_STATUS _OxaFjelkGetTimeSyncTxTimestamp(OXA_ADAPTER_HANDLE handle, std::uint64_t* stamp);
OXA_STATUS _OxaFjelkGetTimeSyncRxTimestamp(OXA_ADAPTER_HANDLE handle, std::uint64_t* stamp);
OXA_STATUS _OxaFjelkClearTimeSyncTxTimestamp(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaFjelkClearTimeSyncRxTimestamp(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaFjelkAdjustTimeSyncSystemTime(OXA_ADAPTER_HANDLE handle, std::int64_t delta_ns);
OXA_STATUS _OxaFjelkAdjustTimeSyncFrequency(OXA_ADAPTER_HANDLE handle, std::uint64_t divisor,
                                            std::uint64_t amount);
OXA_STATUS _OxaFjelkSetTimeSyncClock(OXA_ADAPTER_HANDLE handle, OXA_SCALED_VALUE* clock);
std::uint32_t _OxaFjelkGetFilterCount(OXA_ADAPTER_HANDLE handle, std::uint32_t kind);
OXA_STATUS _OxaFjelkSetupBcnFilter(OXA_ADAPTER_HANDLE handle, std::uint8_t, std::uint8_t,
                                   std::uint16_t, std::uint32_t);
