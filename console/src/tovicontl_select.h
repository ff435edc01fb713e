// Adapter selection of the console library: the numbered list of the
// adapters the diagnostics library finds (a menu in full-screen mode, a typed
// number otherwise), the list of an adapter's virtual functions, and the
// screen's keys: blinking an adapter, switching descriptions, making an
// adapter present another device id.
#pragma once
#include "diagnostics/src/voskapi.h"
#include "sdk/oxa/src/hwbus_i.h"
#include "sdk/oxa/src/oxatypes.h"

// Buffer size ToviGetPciClassName needs.
inline constexpr std::uint32_t TOVI_CLASS_NAME_SIZE = 80;
// Adapters offered at most.
inline constexpr std::uint32_t TOVI_MOST_SELECTABLE_DEVICES = 254;

// Lets the user choose an adapter of the list the filter gives; location
// gets a copy of its location (cleared first). inUseLocation (may be null)
// marks the adapter the caller holds. 0 with a choice; 0x486C2000 when the
// user leaves or no adapter exists; 0xC86C0009 when the chosen node cannot
// be fetched or the screen cannot be built; 1 for a null location.
OXA_STATUS ToviSelectDevice(VOSK_SCAN_FILTER filter, OXA_DEVICE_LOCATION* location);
OXA_STATUS ToviSelectDeviceEx(VOSK_SCAN_FILTER filter, const OXA_DEVICE_LOCATION* inUseLocation,
                              OXA_DEVICE_LOCATION* location);
// The same over the adapter's virtual functions. 0 with a choice; 0x486C2000
// when the user leaves; 0xC86C0009 when the screen cannot be built; 1 for a
// null location, an adapter without virtual functions or a list that cannot
// be allocated.
OXA_STATUS ToviSelectVirtualFunction(OXA_ADAPTER_HANDLE adapter, OXA_DEVICE_LOCATION* location);
// Adapters the filter finds.
std::uint32_t ToviGetDeviceCount(VOSK_SCAN_FILTER filter);
// 0: a list of one adapter is taken without a screen (initially 1).
BOOLEAN ToviSetConfirmSingleDevice(BOOLEAN on);
// 1: the screens offer the impersonation key (initially 0).
BOOLEAN ToviEnableImpersonation(BOOLEAN on);
// Name of a PCI base class ("Unknown Device" beyond 9) and its length; does
// nothing for null arguments or a length below 80.
void ToviGetPciClassName(std::uint32_t baseClass, char* buffer, std::uint32_t* length);
void ToviPrintToolVersion(const char* version);
// An empty window in the scheme's colours over the rows above the last
// usable row, columns 2-78, with the title.
void ToviDrawBottomWindow(const char* title);
