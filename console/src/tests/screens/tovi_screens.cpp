// tovi-screens: a test program that opens the console library full-screen on
// the simulated machine and runs the screen its first argument names, so that
// the screens can be seen and driven on a real terminal.
//   tovi-screens message [text]   an OK box; the exit code is the button's code
//   tovi-screens input [text]     an input box; prints the text entered after
//                                 the screen is closed; exit code as above
//   tovi-screens menu             a menu of five items; prints the index of the
//                                 chosen item (254 repaint, 255 cancelled)
//                                 after the screen is closed; exit code 0
//   tovi-screens select           the device screen over the adapters some
//                                 family supports; prints the chosen
//                                 bus:device.function; exit code 0, or 1
//                                 when the user leaves
//   tovi-screens select-vf        the virtual-function screen of the first
//                                 adapter that has virtual functions; prints
//                                 the choice as above; exit code 0, 1 when
//                                 the user leaves or no adapter has any
//   tovi-screens file-open        the file-open dialog on the current
//                                 directory; prints the chosen path; exit
//                                 code 0, or 1 when nothing was chosen
//   tovi-screens debug-options    the debug-output settings; prints the
//                                 primary debug mask and the file-mode flag
//                                 ("0x%08X %u") after the screen is closed;
//                                 exit code 0
//   tovi-screens registers        a MAC register screen of the first adapter
//                                 some family supports; prints the screen's
//                                 status; exit code 0, 1 when none opens
//   tovi-screens bits [hex]       the bit editor at row 5, column 10 on the
//                                 text (1A2B); prints the text after the
//                                 screen is closed; exit code 0 accepted,
//                                 1 after Escape
//   tovi-screens memory           the memory view over 40 bytes 00-27 with the
//                                 character column; prints the changed flag
//                                 and the first four bytes ("%u %02X %02X
//                                 %02X %02X") after the screen is closed;
//                                 exit code 0
//   tovi-screens pci              the PCI header display of the first adapter
//   tovi-screens pcie             some family supports (pcie: the extended
//                                 space); exit code 0, 1 when there is none
//   tovi-screens dialogs          the PHY register dialog of the first adapter
//                                 some family supports; prints its status;
//                                 exit code 0, 1 when none opens
// Unknown screens print the usage and exit with 2.
#include <cstdio>
#include <cstring>
#include <string>

#include "console/src/tovicontl.h"
#include "console/src/tovicontl_debug.h"
#include "console/src/tovicontl_dialogs.h"
#include "console/src/tovicontl_memory.h"
#include "console/src/tovicontl_regs.h"
#include "console/src/tovicontl_select.h"
#include "console/src/tovios_i.h"
#include "console/src/windows/toviwindows_i.h"
#include "diagnostics/src/voskapi.h"
#include "sdk/oxa/src/deviceinit_i.h"
#include "sdk/oxa/src/devicestats_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxalibrary.h"

namespace {

constexpr int kUsage = 2;
constexpr int kNoMachine = 3;

void PrintUsage() {
  std::printf("usage: tovi-screens message [text]\n");
  std::printf("       tovi-screens input [text]\n");
  std::printf("       tovi-screens menu\n");
  std::printf("       tovi-screens select\n");
  std::printf("       tovi-screens select-vf\n");
  std::printf("       tovi-screens file-open\n");
  std::printf("       tovi-screens debug-options\n");
  std::printf("       tovi-screens registers\n");
  std::printf("       tovi-screens bits [hex]\n");
  std::printf("       tovi-screens memory\n");
  std::printf("       tovi-screens pci\n");
  std::printf("       tovi-screens pcie\n");
  std::printf("       tovi-screens dialogs\n");
}

constexpr int kNothingChosen = 1;

std::string LocationText(const OXA_DEVICE_LOCATION& location) {
  char text[16];
  std::snprintf(text, sizeof text, "%u:%02u.%u", location.LocationWord & 0xFF, (location.LocationWord >> 8) & 0x1F,
                (location.LocationWord >> 13) & 0x7);
  return text;
}

// The virtual-function screen of the first supported adapter that has
// virtual functions; 1 (nothing shown) when none has any.
OXA_STATUS SelectVirtualFunction(OXA_DEVICE_LOCATION* chosen) {
  VOSK_ADAPTER_LIST_ELEMENT* list = nullptr;
  if (VoskGenerateAdapterList(VOSK_SCAN_SUPPORTED_BY_FAMILY, 0, &list) != OXA_SUCCESS) return OXA_INVALID_PARAMETER;
  OXA_STATUS status = OXA_INVALID_PARAMETER;
  for (std::uint32_t i = 0; i < VoskGetAdapterCount(list) && status == OXA_INVALID_PARAMETER; ++i) {
    OXA_DEVICE_LOCATION location = *VoskGetAdapterLocation(VoskGetAdapterFromList(list, static_cast<std::int32_t>(i)));
    OXA_ADAPTER_HANDLE handle = nullptr;
    if (OxaInitializeAdapter(&location, nullptr, &handle, 0) == OXA_SUCCESS) {
      std::uint32_t count = 0;
      (void)OxaGetVirtualDeviceList(handle, nullptr, &count);
      if (count != 0) status = ToviSelectVirtualFunction(handle, chosen);
    }
    if (handle != nullptr) (void)OxaReleaseAdapter(handle);
  }
  VoskFreeAdapterList(&list);
  return status;
}

// The bit editor on the text at (5, 10).
int RunBitsScreen(const char* text) {
  char value[TOVI_CONTROL_TEXT_SIZE] = {};
  std::snprintf(value, sizeof value, "%.8s", text);
  (void)ToviInitializeLibrary(FALSE);
  (void)ToviSetCursorPosition(5, 10);
  const std::uint8_t accepted = ToviEditBits(value, static_cast<std::uint8_t>(std::strlen(value)), 1);
  (void)ToviUninitializeLibrary(TRUE);
  std::printf("%s\n", value);
  return accepted != 0 ? 0 : kNothingChosen;
}

// A MAC register screen (or the PHY dialog) of the first adapter that opens.
int RunRegistersScreen(bool dialog) {
  VOSK_ADAPTER_LIST_ELEMENT* list = nullptr;
  if (VoskGenerateAdapterList(VOSK_SCAN_SUPPORTED_BY_FAMILY, 0, &list) != OXA_SUCCESS) return kNothingChosen;
  OXA_ADAPTER_HANDLE handle = nullptr;
  for (std::uint32_t i = 0; i < VoskGetAdapterCount(list) && handle == nullptr; ++i) {
    OXA_DEVICE_LOCATION location = *VoskGetAdapterLocation(VoskGetAdapterFromList(list, static_cast<std::int32_t>(i)));
    if (OxaInitializeAdapter(&location, nullptr, &handle, 0) != OXA_SUCCESS && handle != nullptr) {
      (void)OxaReleaseAdapter(handle);
      handle = nullptr;
    }
  }
  VoskFreeAdapterList(&list);
  if (handle == nullptr) return kNothingChosen;
  TOVI_REGISTER_DEFINITION rows[4] = {};
  const std::uint32_t offsets[] = {0x00000000, 0x00000004, 0x000B8190, 0x000B8194};
  for (std::uint32_t i = 0; i < 4; ++i) {
    rows[i].Offset = offsets[i];
    std::snprintf(rows[i].Label, sizeof rows[i].Label, "Register %%d");
  }
  (void)ToviInitializeLibrary(FALSE);
  const OXA_STATUS status =
      dialog ? ToviShowPhyRegisterDialog(handle) : ToviShowMacRegisters(handle, rows, 4, "MAC Registers");
  (void)ToviUninitializeLibrary(TRUE);
  (void)OxaReleaseAdapter(handle);
  std::printf("0x%08X\n", status);
  return 0;
}

// The PCI display of the first adapter some family supports.
int RunPciScreen(bool express) {
  VOSK_ADAPTER_LIST_ELEMENT* list = nullptr;
  if (VoskGenerateAdapterList(VOSK_SCAN_SUPPORTED_BY_FAMILY, 0, &list) != OXA_SUCCESS) return kNothingChosen;
  if (VoskGetAdapterCount(list) == 0) {
    VoskFreeAdapterList(&list);
    return kNothingChosen;
  }
  OXA_DEVICE_LOCATION location = *VoskGetAdapterLocation(VoskGetAdapterFromList(list, 0));
  VoskFreeAdapterList(&list);
  (void)ToviInitializeLibrary(FALSE);
  if (express) {
    ToviShowPciExpressRegisters(&location, 0);
  } else {
    ToviShowPciRawRegisters(&location, 0);
  }
  (void)ToviUninitializeLibrary(TRUE);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string screen = argc > 1 ? argv[1] : "";
  if (screen == "bits") return RunBitsScreen(argc > 2 ? argv[2] : "1A2B");
  if (screen != "message" && screen != "input" && screen != "menu" && screen != "select" && screen != "select-vf" &&
      screen != "file-open" && screen != "debug-options" && screen != "registers" &&
      screen != "memory" && screen != "pci" && screen != "pcie" && screen != "dialogs") {
    PrintUsage();
    return kUsage;
  }
  const char* text = argc > 2 ? argv[2] : (screen == "message" ? "Done" : "Enter a text");
  OXA_OS_LAYER_OPTIONS options = {};
  if (OxaInitializeOsLayer(&options) != OXA_SUCCESS) {
    std::printf("The simulated machine could not be opened.\n");
    return kNoMachine;
  }
  if (screen == "registers" || screen == "dialogs") {
    const int code = RunRegistersScreen(screen == "dialogs");
    (void)OxaExitOsLayer();
    return code;
  }
  if (screen == "pci" || screen == "pcie") {
    const int code = RunPciScreen(screen == "pcie");
    (void)OxaExitOsLayer();
    return code;
  }
  (void)ToviInitializeLibrary(FALSE);
  std::int32_t result = 0;
  std::string entered;
  if (screen == "menu") {
    static constexpr TOVI_MENU_TABLE_ENTRY kItems[] = {
        {'A', "Adapters", "Lists the adapters of the machine"},
        {'G', "Registers", "Shows the register screen"},
        {'E', "EEPROM", "Reads the EEPROM image"},
        {'F', "Flash", "Reads the flash image"},
        {'Q', "Quit", "Leaves the program"},
        {'\0', "End", nullptr},
    };
    TOVI_MENU menu = {};
    std::uint8_t choice = 0;
    (void)ToviShowTableMenu(&menu, "[Main Menu]", kItems, &choice, TRUE);
    entered = std::to_string(choice);
  } else if (screen == "select" || screen == "select-vf") {
    OXA_DEVICE_LOCATION chosen = {};
    const OXA_STATUS status =
        screen == "select" ? ToviSelectDevice(VOSK_SCAN_SUPPORTED_BY_FAMILY, &chosen) : SelectVirtualFunction(&chosen);
    if (status == OXA_SUCCESS) {
      entered = LocationText(chosen);
    } else {
      char text[32];
      std::snprintf(text, sizeof text, "0x%08X", status);
      entered = text;
      result = kNothingChosen;
    }
  } else if (screen == "file-open") {
    const char* path = ToviOpenFileDialog(nullptr, TOVI_FILTER_ALL, TOVI_SORT_DIRECTORIES_FIRST, nullptr, TRUE,
                                          TRUE, FALSE);
    if (path != nullptr) {
      entered = path;
    } else {
      result = kNothingChosen;
    }
  } else if (screen == "debug-options") {
    BOOLEAN fileMode = 0;
    ToviShowDebugPrintOptions(nullptr, &fileMode);
    char text[32];
    std::snprintf(text, sizeof text, "0x%08X %u", OxaGetDebugPrintMask(), static_cast<unsigned>(fileMode));
    entered = text;
  } else if (screen == "memory") {
    std::uint8_t bytes[40];
    for (std::uint32_t i = 0; i < sizeof bytes; ++i) bytes[i] = static_cast<std::uint8_t>(i);
    const std::uint32_t flags = 0x4000;
    std::uint8_t changed = 0;
    (void)ToviShowMemoryBuffer8(bytes, sizeof bytes, 0, 0, 0, "Memory", &flags, &changed);
    char text[40];
    std::snprintf(text, sizeof text, "%u %02X %02X %02X %02X", static_cast<unsigned>(changed), bytes[0], bytes[1],
                  bytes[2], bytes[3]);
    entered = text;
  } else if (screen == "message") {
    result = ToviMessageBox(text, TOVI_BOX_OK, TOVI_BOX_COLOR_WINDOW);
  } else {
    entered = ToviInputBox(text, nullptr, 1, TOVI_BOX_COLOR_WINDOW);
    result = _ToviGetLastBoxResult();
  }
  (void)ToviUninitializeLibrary(TRUE);
  (void)OxaExitOsLayer();
  if (screen != "message") std::printf("%s\n", entered.c_str());
  return result;
}
