// Adapter selection: the device screen and the virtual-function screen over
// a paged menu, the typed device list of plain mode, and the screen's keys
// (blink, description switch, impersonation).
#include "console/src/tovicontl_select.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "console/src/tovicontl.h"
#include "console/src/tovigraphlib.h"
#include "console/src/tovihelper_i.h"
#include "console/src/toviout_i.h"
#include "console/src/windows/toviwindows_i.h"
#include "host/console.h"
#include "sdk/oxa/adapters/module0/ombel_device_ids.h"
#include "sdk/oxa/adapters/module3/varn_device_ids.h"
#include "sdk/oxa/adapters/module5/fjelk_device_ids.h"
#include "sdk/oxa/adapters/module7/norl_device_ids.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/deviceinit_i.h"
#include "sdk/oxa/src/devicenames_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/devicestats_i.h"
#include "sdk/oxa/src/oxa_vendor_id.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"

namespace {

// Settings of the screens, for the process.
BOOLEAN g_confirmSingleDevice = TRUE;
BOOLEAN g_impersonationEnabled = FALSE;
// Kept for the process, so a switch made on one screen still holds on the next. NodeDescription
// reads it while a line is made, and lines already in a menu keep their old text until the screen
// is built again.
BOOLEAN g_showConnectionName = FALSE;
// Carries news from a hotkey callback, which returns nothing, to the loop in ToviSelectDeviceEx
// that owns the adapter list. The loop clears it before a round and tests it after the screen
// returns.
BOOLEAN g_listChanged = FALSE;

constexpr std::uint8_t kMenuTop = 3;
constexpr std::uint8_t kMenuLeft = 1;
// DrawSelectionFrame stops growing at 18 list rows, so a larger page also needs a taller frame
// there.
constexpr std::uint8_t kPageSize = 17;
// The width is the printed column and the size adds one byte for the terminator; the two must
// change together.
constexpr std::uint32_t kDescriptionWidth = 49;
constexpr std::uint32_t kDescriptionSize = 50;
constexpr std::uint32_t kLineSize = 128;
constexpr std::uint32_t kTitleSize = 50;
// Five characters leave room for the words exit and quit as well as for the number of an offered
// device.
constexpr std::uint32_t kPlainNumberWidth = 5;
constexpr std::uint32_t kBlinkRounds = 10;
constexpr std::uint32_t kBlinkMilliseconds = 250;
// This text is 49 characters long and so fills the description column exactly; a longer one would
// lose its end in the 50-byte buffer.
constexpr const char* kInUseText = "*** Currently in-use adapter - do not select! ***";
// Used for its length alone. FormatDeviceLine spells the same word out in its format string, so a
// change here has to be made there too, or the columns shift.
constexpr const char* kUnsupported = "Unsupported ";
constexpr const char* kUnknownDevice = "Unknown Device";

// The position is the PCI base class code, so entry 2 names class 2. An entry put in the middle
// would rename the classes after it, and a name must stay below TOVI_CLASS_NAME_SIZE characters.
constexpr const char* kClassNames[] = {
    "Legacy Device",     "Mass storage controller", "Network Controller", "Display Adapter",
    "Multimedia Device", "Memory Controller",       "Bridge Device",      "Simple Communication Controller",
    "System Device",     "USB Device",
};

// Line output of plain mode, on standard output.
__attribute__((format(printf, 1, 2))) void PrintLine(const char* format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  const int written = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  // The count from vsnprintf is the length the text would have had, which can exceed the buffer.
  // strlen gives what is really there, at most 255 characters.
  if (written > 0) host::WriteStandardOutput(text, std::strlen(text));
}

// The low 16 bits of LocationWord hold the bus in bits 0-7, the device in bits 8-12 and the
// function in bits 13-15. The value 0x2103 is bus 3, device 1, function 1, and is shown as
// "3:01.1".
std::uint32_t Bus(const OXA_DEVICE_LOCATION* l) { return l->LocationWord & 0xFF; }
std::uint32_t Device(const OXA_DEVICE_LOCATION* l) { return (l->LocationWord >> 8) & 0x1F; }
std::uint32_t Function(const OXA_DEVICE_LOCATION* l) { return (l->LocationWord >> 13) & 0x7; }
bool SameFunction(const OXA_DEVICE_LOCATION* a, const OXA_DEVICE_LOCATION* b) {
  // Compares bus, device and function together and ignores the bits above them.
  return (a->LocationWord & 0xFFFF) == (b->LocationWord & 0xFFFF);
}

// One device line; an "Unknown Device" description gives the class name.
void FormatDeviceLine(char* line, std::uint32_t number, const char* description, std::uint16_t vendor,
                      std::uint16_t device, const OXA_DEVICE_LOCATION* location, bool classNames,
                      std::uint32_t baseClass) {
  // The search finds the phrase anywhere in the description. Virtual functions pass classNames as
  // false and keep their description as it is.
  if (classNames && std::strstr(description, kUnknownDevice) != nullptr) {
    char name[TOVI_CLASS_NAME_SIZE] = {};
    // The length goes in as the buffer size and comes back as the name's length;
    // ToviGetPciClassName does nothing when it is below 80.
    std::uint32_t length = sizeof name;
    ToviGetPciClassName(baseClass, name, &length);
    // The prefix takes 12 of the 49 columns, which leaves 37 for the class name. Using the value
    // as both width and precision pads short names and cuts long ones, so the ids stay in line
    // with the other rows.
    const int width = static_cast<int>(kDescriptionWidth - std::strlen(kUnsupported));
    std::snprintf(line, kLineSize, " %-2.2u) Unsupported %-*.*s %04X-%04X  %3u:%02u.%01u ", number, width, width,
                  name, vendor, device, Bus(location), Device(location), Function(location));
    return;
  }
  // With a number below 100 the result is 75 characters long, the same width RunScreen gives the
  // Exit line. The number is padded with a zero, so 7 is shown as 07.
  std::snprintf(line, kLineSize, " %-2.2u) %-*.*s %04X-%04X  %3u:%02u.%01u ", number,
                static_cast<int>(kDescriptionWidth), static_cast<int>(kDescriptionWidth), description, vendor,
                device, Bus(location), Device(location), Function(location));
}

// The node's description as the screens show it.
void NodeDescription(VOSK_ADAPTER_NODE* node, const OXA_DEVICE_LOCATION* inUse, char* description) {
  OXA_DEVICE_LOCATION* location = VoskGetAdapterLocation(node);
  description[0] = '\0';
  // The in-use test comes before the name lookup, so the caller's own adapter shows the warning in
  // both description modes.
  if (inUse != nullptr && SameFunction(location, inUse)) {
    std::snprintf(description, kDescriptionSize, "%s", kInUseText);
    return;
  }
  std::uint32_t length = kDescriptionSize;
  const OXA_STATUS status = g_showConnectionName
                                ? OxaGetAdapterConnectionName(location, description, &length)
                                : OxaGetBrandingStringFromLocation(location, description, &length);
  // A failed lookup may leave partial text behind, so the column is blanked instead. The next line
  // guarantees a terminator even if the lookup filled the buffer.
  if (status != OXA_SUCCESS) description[0] = '\0';
  description[kDescriptionSize - 1] = '\0';
}

// Needs a node that is not null and a line buffer of kLineSize bytes. Both the menu and plain mode
// build their rows here, so they show the same columns.
void NodeLine(VOSK_ADAPTER_NODE* node, std::uint32_t number, const OXA_DEVICE_LOCATION* inUse, char* line) {
  char description[kDescriptionSize];
  NodeDescription(node, inUse, description);
  const VOSK_DEVICE_DATA* data = VoskGetAdapterDeviceInfo(node);
  std::uint16_t ids[2];
  // The first four bytes of a PCI configuration header are the vendor id and then the device id.
  // Copying them makes no assumption about how the header is typed or aligned.
  std::memcpy(ids, data->ConfigurationHeader, sizeof ids);
  FormatDeviceLine(line, number, description, ids[0], ids[1], VoskGetAdapterLocation(node), true,
                   data->DeviceInfo.Class & 0xFF);
}

// The frame around the list, its column heads and the help rows.
void DrawSelectionFrame(const char* title, std::uint32_t count) {
  const TOVI_COLOR_SCHEME* scheme = ToviGetColorScheme();
  // ToviDrawWindow takes the shadow's row and column out of the window's own size. Adding one to
  // the bottom and right edges here keeps the frame equally large with and without a shadow.
  const std::uint32_t shadow = scheme->Shadow ? 1 : 0;
  // The extra row is for the Exit item. Three devices give 4 rows and a bottom edge at row 8
  // without a shadow; from 17 devices on the height stays at 18 rows and the menu pages.
  const std::uint32_t entries = count <= 16 ? count + 1 : 18;
  TOVI_WINDOW window = {};
  window.Top = kMenuTop - 1;
  window.Left = kMenuLeft;
  window.Bottom = static_cast<std::uint8_t>(entries + 4 + shadow);
  window.Right = static_cast<std::uint8_t>(79 - 2 * kMenuLeft + shadow);
  window.UseScheme = TRUE;
  window.Title = title;
  (void)ToviDrawWindow(&window);
  (void)ToviSetForegroundColor(static_cast<std::uint32_t>(scheme->HighlightTextColor));
  (void)ToviSetBackgroundColor(static_cast<std::uint32_t>(scheme->WindowBackground));
  (void)ToviPrintAt(kMenuTop, kMenuLeft + 2,
                    "Num Description                                       Device-Id  Location");
  const std::uint8_t last = ToviGetLastUsableRow();
  if (g_impersonationEnabled) {
    (void)ToviPrintAt(static_cast<std::uint8_t>(last - 1), 1,
                      " Select = Up/Down/[Enter]   Exit = X    Blink Adapter = B   Impersonate = I");
  } else {
    (void)ToviPrintAt(static_cast<std::uint8_t>(last - 1), 1,
                      "    Select = Up/Down   Action = [Enter]    Exit = X    Blink Adapter = B");
  }
  (void)ToviPrintAt(last, 1, "    Switch Description = N");
  (void)ToviSetForegroundColor(static_cast<std::uint32_t>(scheme->WindowTextColor));
  (void)ToviSetBackgroundColor(static_cast<std::uint32_t>(scheme->WindowBackground));
}

// Opens the location's adapter in the node, blinks it until Escape and
// releases it again.
void BlinkNode(VOSK_ADAPTER_NODE* node, OXA_DEVICE_LOCATION* location) {
  // Checked before anything is opened, so an unsupported device gets a message and the node stays
  // untouched.
  if (!OxaIsDeviceSupported(location)) {
    (void)ToviMessageBox("This device is not a supported network adapter", TOVI_BOX_OK, TOVI_BOX_COLOR_WINDOW);
    return;
  }
  // A node that already has a handle was opened elsewhere. Going on would end in
  // VoskReleaseAdapter and close it under its user.
  if (VoskGetAdapterHandle(node) != nullptr) return;
  const std::uint32_t module = OxaGetDeviceModuleNumber(location);
  const std::uint32_t flags = module == 5 || module == 7 ? 0x60000000u : 0u;
  if (_VoskInitializeAdapterNode(*location, nullptr, 1, flags, node) != OXA_SUCCESS) {
    (void)ToviErrorPrintf("Adapter could not be initialized for blinking");
    return;
  }
  (void)ToviShowTextWindow("Blinking Adapter, press [ESC] to stop..", 0, 0, 255, 255);
  OXA_ADAPTER_HANDLE handle = VoskGetAdapterHandle(node);
  const OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(handle);
  // A missing record counts as type 0 and therefore takes the test loop below.
  const std::uint64_t macType = record != nullptr ? record->MacType : 0;
  // These adapters get a single blink call with no key check around it. The others are blinked in
  // short rounds so that the keyboard can be polled between them.
  if (macType == 67 || (macType == 68 && OxaGetMediaType(handle) == 3)) {
    (void)OxaBlinkAdapterLeds(handle, 1, kBlinkMilliseconds);
  } else {
    // Ends after 10 rounds even when no key is pressed, and Escape is noticed only between two
    // rounds.
    for (std::uint32_t i = 0; i < kBlinkRounds; ++i) {
      (void)OxaTestAdapterLeds(handle, 1, kBlinkMilliseconds);
      TOVI_KEY key = {};
      if (ToviGetKeyNoWait(&key) == OXA_SUCCESS && !key.IsCharacter && key.Code == TOVI_KEY_ESCAPE) break;
    }
  }
  // Puts back what ToviShowTextWindow saved. No other text window may be shown in between, since
  // there is a single save slot.
  ToviRepaintSavedScreen();
  (void)VoskReleaseAdapter(node);
}

void BlinkListedAdapter(void* argument, std::uint8_t current) {
  VOSK_ADAPTER_NODE* node = VoskGetAdapterFromList(static_cast<VOSK_ADAPTER_LIST_ELEMENT*>(argument), current);
  // The Exit row has no node behind it, so the key does nothing there.
  if (node != nullptr) BlinkNode(node, VoskGetAdapterLocation(node));
}

void SwitchDescription(void*, std::uint8_t) {
  // Changes the flag alone. The rows are described anew once Escape ends the menu and the
  // selection loop builds the screen again.
  g_showConnectionName = g_showConnectionName ? FALSE : TRUE;
  (void)ToviMessageBox(g_showConnectionName
                           ? "Showing friendly interface name as description.\nRefresh selection window using ESC."
                           : "Showing branding name as description.\nRefresh selection window using ESC.",
                       TOVI_BOX_OK, TOVI_BOX_COLOR_WINDOW);
}

// Asks for the device id the function is to present and records it.
void Impersonate(OXA_DEVICE_LOCATION* location, OXA_DEVICE_INFO* info) {
  char current[8];
  // Offers the present id as the initial answer, so confirming it unchanged leads to no write when
  // the vendor id already matches.
  std::snprintf(current, sizeof current, "%04X", info->DeviceId);
  char prompt[320];
  std::snprintf(prompt, sizeof prompt,
                "Enter the device id this adapter is to present (hexadecimal).\n"
                "The vendor id is set to the maker's vendor id (%04X) automatically.\n"
                "Common device ids: %04X Dervosk, %04X Skerrow, %04X Sulvek, %04X Frandle, %04X Hosmi",
                OXA_MAKER_VENDOR_ID, FJELK_DEV_ID_DERVOSK_QSFP_A, NORL_DEV_ID_SKERROW_QSFP,
                VARN_DEV_ID_SULVEK_FIBER_A, VARN_DEV_ID_FRANDLE_SFP, OMBEL_DEV_ID_HOSMI_COPPER);
  const char* answer = ToviInputBox(prompt, current, 1, TOVI_BOX_COLOR_WINDOW);
  // A null or empty answer leaves the device as it is.
  if (answer != nullptr && answer[0] != '\0') {
    // The cast keeps the low 16 bits, so a typed 12345 would become 0x2345.
    const auto id = static_cast<std::uint16_t>(ToviHexStringToValue(answer));
    // The id is also written when it is unchanged but the vendor id differs, because the call
    // presents the adapter under the maker's vendor id.
    if (id != info->DeviceId || info->VendorId != OXA_MAKER_VENDOR_ID) {
      (void)OxaSetForcedDeviceId(location, id, info);
      (void)ToviMessagePrintf(
          "The device has been set to device id 0x%04x. Press [ESC] at the device selection screen if you "
          "wish to refresh the device listing",
          id);
    }
  }
  // Set even when nothing was written; the cost is one more scan of the adapters.
  g_listChanged = TRUE;
}

void ImpersonateListedAdapter(void* argument, std::uint8_t current) {
  VOSK_ADAPTER_NODE* node = VoskGetAdapterFromList(static_cast<VOSK_ADAPTER_LIST_ELEMENT*>(argument), current);
  VOSK_DEVICE_DATA* data = VoskGetAdapterDeviceInfo(node);
  if (data == nullptr) return;
  Impersonate(VoskGetAdapterLocation(node), &data->DeviceInfo);
}

// The virtual functions a screen offers.
struct VirtualFunctionList {
  // Borrowed from ToviSelectVirtualFunction, which frees the array after its last screen has
  // returned.
  OXA_DEVICE_LOCATION* Locations;
  std::uint32_t Count;
};

void BlinkVirtualFunction(void* argument, std::uint8_t current) {
  auto* list = static_cast<VirtualFunctionList*>(argument);
  // The Exit row has the index Count, so this test keeps the key from reading past the array.
  if (current >= list->Count) return;
  OXA_DEVICE_LOCATION* location = &list->Locations[current];
  if (!OxaIsDeviceSupported(location)) {
    (void)ToviMessageBox("This device is not a supported network adapter", TOVI_BOX_OK, TOVI_BOX_COLOR_WINDOW);
    return;
  }
  OXA_ADAPTER_HANDLE handle = nullptr;
  if (OxaInitializeAdapter(location, nullptr, &handle, 0) != OXA_SUCCESS) {
    // Initialization can fail and still hand back a handle, which has to be released here because
    // nobody else knows it.
    if (handle != nullptr) (void)OxaReleaseAdapter(handle);
    (void)ToviErrorPrintf("Adapter could not be initialized for blinking");
    return;
  }
  (void)ToviShowTextWindow("Blinking Adapter, press [ESC] to stop..", 0, 0, 255, 255);
  for (std::uint32_t i = 0; i < kBlinkRounds; ++i) {
    (void)OxaTestAdapterLeds(handle, 1, kBlinkMilliseconds);
    TOVI_KEY key = {};
    if (ToviGetKeyNoWait(&key) == OXA_SUCCESS && !key.IsCharacter && key.Code == TOVI_KEY_ESCAPE) break;
  }
  ToviRepaintSavedScreen();
  (void)OxaReleaseAdapter(handle);
}

void ImpersonateVirtualFunction(void* argument, std::uint8_t current) {
  auto* list = static_cast<VirtualFunctionList*>(argument);
  if (current >= list->Count) return;
  OXA_DEVICE_INFO info = {};
  // The information is read into a local copy, so the ids on the screen change when
  // VirtualFunctionLine asks the device again.
  if (OxaGetDeviceInformation(&list->Locations[current], &info) != OXA_SUCCESS) return;
  Impersonate(&list->Locations[current], &info);
}

// Runs a selection menu over prepared lines; the choice, or 255 when the
// menu cannot be built (with status set to the allocation code).
struct ScreenSetup {
  const char* titleOne;    // fewer than 18 entries
  // Used as a printf format with the count as its single argument, so it must hold exactly one %u.
  const char* titleCount;  // with the count
  TOVI_MENU_HOTKEY_CALLBACK blink;
  TOVI_MENU_HOTKEY_CALLBACK impersonate;
  TOVI_MENU_HOTKEY_CALLBACK describe;  // may be null
  void* argument;
};

// The line of entry i; false when there is none.
typedef bool (*LINE_SOURCE)(void* context, std::uint32_t index, char* line);

// The menu's answer is a single byte: an entry index, the Exit value, or TOVI_MENU_CANCELLED.
// Cancelled with an unchanged status means the user left the menu and the callers show it again;
// cancelled with an error status ends their loop.
std::uint8_t RunScreen(const ScreenSetup& setup, std::uint32_t count, LINE_SOURCE source, void* context,
                       OXA_STATUS* status) {
  ToviClearWorkArea();
  TOVI_MENU menu = {};
  if (ToviInitializeMenu(&menu) != OXA_SUCCESS) {
    *status = _ToviRaiseStatus(TOVI_STATUS_ALLOCATION_FAILED);
    return TOVI_MENU_CANCELLED;
  }
  menu.Centred = FALSE;
  menu.Top = kMenuTop;
  menu.Left = kMenuLeft;
  (void)ToviSetMenuFrame(&menu, FALSE, 255, 255);
  (void)ToviEnableMenuHotkeys(&menu, TRUE);
  char title[kTitleSize];
  if (count < 18) {
    std::snprintf(title, sizeof title, "%s", setup.titleOne);
  } else {
    std::snprintf(title, sizeof title, setup.titleCount, count);
  }
  // The frame is drawn here and the menu's own frame is switched off, so the column heads can sit
  // inside the frame above the items.
  DrawSelectionFrame(title, count);
  (void)ToviSetMenuTitle(&menu, title);
  (void)ToviSetMenuPageSize(&menu, kPageSize, 0);
  (void)ToviAddMenuHotkey(&menu, setup.blink, 'B', setup.argument);
  // The virtual-function screen passes null, as its rows do not depend on the description setting.
  if (setup.describe != nullptr) (void)ToviAddMenuHotkey(&menu, setup.describe, 'N', setup.argument);
  if (g_impersonationEnabled) (void)ToviAddMenuHotkey(&menu, setup.impersonate, 'I', setup.argument);
  std::uint32_t added = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    char line[kLineSize];
    if (!source(context, i, line)) continue;
    if (ToviAddMenuItem(&menu, line, FALSE, '\0', nullptr) != OXA_SUCCESS) {
      (void)ToviFreeMenuItems(&menu);
      *status = _ToviRaiseStatus(TOVI_STATUS_ALLOCATION_FAILED);
      return TOVI_MENU_CANCELLED;
    }
    // Counts the rows really added, because that is the index the Exit item gets. The callers
    // accept a result below count as a choice, so Exit is reported as count, capped at
    // TOVI_MENU_REPAINT.
    ++added;
  }
  char exitLine[kLineSize];
  std::snprintf(exitLine, sizeof exitLine, "%-75s", "     Exit");
  if (ToviAddMenuItem(&menu, exitLine, FALSE, 'X', nullptr) != OXA_SUCCESS) {
    (void)ToviFreeMenuItems(&menu);
    *status = _ToviRaiseStatus(TOVI_STATUS_ALLOCATION_FAILED);
    return TOVI_MENU_CANCELLED;
  }
  (void)ToviSetMenuCurrentItem(&menu, 0);
  std::uint8_t choice = TOVI_MENU_CANCELLED;
  if (ToviRunMenu(&menu, &choice) != OXA_SUCCESS) choice = TOVI_MENU_CANCELLED;
  (void)ToviFreeMenuItems(&menu);
  // The Exit item follows the lines that were added.
  if (choice == added) choice = static_cast<std::uint8_t>(count < TOVI_MENU_REPAINT ? count : TOVI_MENU_REPAINT);
  return choice;
}

struct DeviceLines {
  VOSK_ADAPTER_LIST_ELEMENT* list;
  const OXA_DEVICE_LOCATION* inUse;
  std::uint32_t number;  // of the last line made
};

bool DeviceLine(void* context, std::uint32_t index, char* line) {
  auto* lines = static_cast<DeviceLines*>(context);
  VOSK_ADAPTER_NODE* node = VoskGetAdapterFromList(lines->list, static_cast<std::int32_t>(index));
  if (node == nullptr) return false;
  NodeLine(node, ++lines->number, lines->inUse, line);
  return true;
}

// The typed choice of plain mode: an index, or 0x486C2000 as the end.
std::uint32_t RunDeviceList(VOSK_ADAPTER_LIST_ELEMENT* list, std::uint32_t count,
                            const OXA_DEVICE_LOCATION* inUse) {
  // Rows are numbered from the list index, so a typed 3 means index 2 even when a node in between
  // could not be fetched. Anything that is neither a listed number nor an exit word asks again.
  ToviClearWorkArea();
  for (std::uint32_t i = 0; i < count; ++i) {
    VOSK_ADAPTER_NODE* node = VoskGetAdapterFromList(list, static_cast<std::int32_t>(i));
    if (node == nullptr) continue;
    char line[kLineSize];
    NodeLine(node, i + 1, inUse, line);
    PrintLine("%s\n", line);
  }
  for (;;) {
    PrintLine("\n");
    PrintLine("%s", OxaIsDriverlessMode() ? "Enter Device Number or 'exit' to quit (Driverless Mode): "
                                          : "Enter Device Number or 'exit' to quit: ");
    char text[kPlainNumberWidth + 1] = {};
    (void)ToviEditLine(text, kPlainNumberWidth, TOVI_FIELD_ANY, 0, FALSE);
    // The exit status is far above the count of devices, so the caller's range test turns it into
    // a user exit.
    if (std::strcmp(text, "exit") == 0 || std::strcmp(text, "quit") == 0) return TOVI_STATUS_USER_EXIT;
    if (text[0] != '\0' && ToviIsDecimalString(text)) {
      const std::uint64_t number = ToviDecimalTextToValue(text);
      // The range is checked on the 64-bit value, before the cast could shorten a large number
      // into a valid one.
      if (number >= 1 && number <= count) return static_cast<std::uint32_t>(number - 1);
    }
  }
}

}  // namespace

OXA_STATUS ToviSelectDevice(VOSK_SCAN_FILTER filter, OXA_DEVICE_LOCATION* location) {
  return ToviSelectDeviceEx(filter, nullptr, location);
}

OXA_STATUS ToviSelectDeviceEx(VOSK_SCAN_FILTER filter, const OXA_DEVICE_LOCATION* inUseLocation,
                              OXA_DEVICE_LOCATION* location) {
  if (location == nullptr) return OXA_INVALID_PARAMETER;
  // Cleared before the scan, so the caller never sees an old location next to an error.
  std::memset(location, 0, sizeof *location);
  VOSK_ADAPTER_LIST_ELEMENT* list = nullptr;
  if (VoskGenerateAdapterList(filter, 0, &list) != OXA_SUCCESS) {
    if (_ToviIsFullScreenMode()) {
      (void)ToviMessageBox("No devices located", TOVI_BOX_OK, TOVI_BOX_COLOR_WINDOW);
    } else {
      PrintLine("\nNo device located\n");
    }
    return _ToviRaiseStatus(TOVI_STATUS_USER_EXIT);
  }
  // Captures the list pointer by reference, so the call after a new scan counts the new list. The
  // limit of 254 gives the indices 0 to 253 and leaves 254 for Exit and 255 for a cancelled menu
  // within one byte.
  auto countNodes = [&list]() {
    std::uint32_t count = VoskGetAdapterCount(list);
    if (count > TOVI_MOST_SELECTABLE_DEVICES) {
      (void)ToviErrorPrintf("Your system has %u PCI devices.\nThis tool is limited to work with maximum %u devices.",
                            count, TOVI_MOST_SELECTABLE_DEVICES);
      count = TOVI_MOST_SELECTABLE_DEVICES;
    }
    return count;
  };
  std::uint32_t count = countNodes();
  // Applies in both modes, and skips the in-use marking as well, since no row is shown.
  if (count == 1 && !g_confirmSingleDevice) {
    *location = *VoskGetAdapterLocation(VoskGetAdapterFromList(list, 0));
    VoskFreeAdapterList(&list);
    return OXA_SUCCESS;
  }
  OXA_STATUS status = OXA_SUCCESS;
  std::uint32_t result = TOVI_MENU_CANCELLED;
  do {
    g_listChanged = FALSE;
    if (_ToviIsFullScreenMode()) {
      // Built anew in each round, because a changed list has another pointer and the row numbers
      // have to start at 1 again.
      DeviceLines lines = {list, inUseLocation, 0};
      const ScreenSetup setup = {"[Select a Device]", "[Select a Device (%u found)]", BlinkListedAdapter,
                                 ImpersonateListedAdapter, SwitchDescription, list};
      result = RunScreen(setup, count, DeviceLine, &lines, &status);
      if (status != OXA_SUCCESS) break;
    } else {
      result = RunDeviceList(list, count, inUseLocation);
    }
    if (g_listChanged) {
      // The list a hotkey changed is described anew; nothing found ends it.
      if (VoskGenerateAdapterList(filter, 0, &list) != OXA_SUCCESS) {
        // Leaves the loop with a value no count reaches, so the test below reports a user exit.
        result = TOVI_STATUS_USER_EXIT;
        break;
      }
      count = countNodes();
    }
  } while (result == TOVI_MENU_CANCELLED);
  if (status == OXA_SUCCESS) {
    if (result < count) {
      VOSK_ADAPTER_NODE* node = VoskGetAdapterFromList(list, static_cast<std::int32_t>(result));
      if (node != nullptr) {
        *location = *VoskGetAdapterLocation(node);
      } else {
        status = _ToviRaiseStatus(TOVI_STATUS_ALLOCATION_FAILED);
      }
    } else {
      status = _ToviRaiseStatus(TOVI_STATUS_USER_EXIT);
    }
  }
  VoskFreeAdapterList(&list);
  return status;
}

namespace {

struct VirtualLines {
  VirtualFunctionList* list;
  std::uint32_t number;
};

// Rows come straight from the array, and an entry is not skipped, so a menu index is also an array
// index.
bool VirtualFunctionLine(void* context, std::uint32_t index, char* line) {
  auto* lines = static_cast<VirtualLines*>(context);
  OXA_DEVICE_LOCATION* location = &lines->list->Locations[index];
  char description[kDescriptionSize] = {};
  std::uint32_t length = kDescriptionSize;
  if (OxaGetBrandingStringFromLocation(location, description, &length) != OXA_SUCCESS) description[0] = '\0';
  description[kDescriptionSize - 1] = '\0';
  OXA_DEVICE_INFO info = {};
  (void)OxaGetDeviceInformation(location, &info);
  FormatDeviceLine(line, ++lines->number, description, info.VendorId, info.DeviceId, location, false, 0);
  return true;
}

}  // namespace

OXA_STATUS ToviSelectVirtualFunction(OXA_ADAPTER_HANDLE adapter, OXA_DEVICE_LOCATION* location) {
  if (location == nullptr) return OXA_INVALID_PARAMETER;
  // The first call, without a buffer, asks for the count; its status can be ignored because a
  // count of 0 ends the selection.
  std::uint32_t count = 0;
  (void)OxaGetVirtualDeviceList(adapter, nullptr, &count);
  if (count == 0) return OXA_INVALID_PARAMETER;
  auto* locations = static_cast<OXA_DEVICE_LOCATION*>(
      OxaAllocateMemory(static_cast<std::uint32_t>(count * sizeof(OXA_DEVICE_LOCATION)), __FILE__, __LINE__));
  if (locations == nullptr) return OXA_INVALID_PARAMETER;
  std::uint32_t filled = count;
  if (OxaGetVirtualDeviceList(adapter, locations, &filled) != OXA_SUCCESS || filled == 0) {
    OxaFreeMemory(locations, __FILE__, __LINE__);
    return OXA_INVALID_PARAMETER;
  }
  // The count may shrink between the two calls, so the smaller one is used. It is not raised,
  // since the array was allocated for the first count.
  if (filled < count) count = filled;
  if (count > TOVI_MOST_SELECTABLE_DEVICES) count = TOVI_MOST_SELECTABLE_DEVICES;
  VirtualFunctionList list = {locations, count};
  OXA_STATUS status = OXA_SUCCESS;
  std::uint8_t result = TOVI_MENU_CANCELLED;
  do {
    // The row counter restarts with each screen, while the list itself is kept through all rounds.
    VirtualLines lines = {&list, 0};
    const ScreenSetup setup = {"[Select a Virtual Function]", "[Select a Virtual Function (%u found)]",
                               BlinkVirtualFunction, ImpersonateVirtualFunction, nullptr, &list};
    result = RunScreen(setup, count, VirtualFunctionLine, &lines, &status);
  } while (status == OXA_SUCCESS && result == TOVI_MENU_CANCELLED);
  if (status == OXA_SUCCESS) {
    if (result < count) {
      *location = locations[result];
    } else {
      status = _ToviRaiseStatus(TOVI_STATUS_USER_EXIT);
    }
  }
  OxaFreeMemory(locations, __FILE__, __LINE__);
  return status;
}

std::uint32_t ToviGetDeviceCount(VOSK_SCAN_FILTER filter) {
  VOSK_ADAPTER_LIST_ELEMENT* list = nullptr;
  if (VoskGenerateAdapterList(filter, 0, &list) != OXA_SUCCESS) return 0;
  const std::uint32_t count = VoskGetAdapterCount(list);
  VoskFreeAdapterList(&list);
  return count;
}

// Returns the new setting, not the previous one. It takes effect at the next selection.
BOOLEAN ToviSetConfirmSingleDevice(BOOLEAN on) {
  g_confirmSingleDevice = on;
  return on;
}

BOOLEAN ToviEnableImpersonation(BOOLEAN on) {
  g_impersonationEnabled = on;
  return on;
}

// The length is the buffer size on entry and the name's length on return. Class 2 gives "Network
// Controller" and 18, so a caller that repeats the call must set the size again first.
void ToviGetPciClassName(std::uint32_t baseClass, char* buffer, std::uint32_t* length) {
  if (buffer == nullptr || length == nullptr || *length < TOVI_CLASS_NAME_SIZE) return;
  const std::uint32_t names = sizeof kClassNames / sizeof kClassNames[0];
  const char* name = baseClass < names ? kClassNames[baseClass] : kUnknownDevice;
  std::snprintf(buffer, *length, "%s", name);
  *length = static_cast<std::uint32_t>(std::strlen(name));
}

void ToviPrintToolVersion(const char* version) { PrintLine("\nTool version: %s\n", version != nullptr ? version : ""); }

void ToviDrawBottomWindow(const char* title) {
  const std::uint8_t last = ToviGetLastUsableRow();
  TOVI_WINDOW window = {};
  // The window has one inner row between two frame rows. With the last usable row at 24 it spans
  // rows 21 to 23; with a shadow it starts at 20, the frame ends at 22 and the shadow takes row
  // 23.
  window.Top = static_cast<std::uint8_t>(last - (ToviGetColorScheme()->Shadow ? 4 : 3));
  window.Left = 2;
  window.Bottom = static_cast<std::uint8_t>(last - 1);
  window.Right = 78;
  window.UseScheme = TRUE;
  window.Title = title;
  (void)ToviDrawWindow(&window);
}
