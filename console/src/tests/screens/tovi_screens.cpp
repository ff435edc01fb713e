// tovi-screens: a test program that opens the console library full-screen on
// the simulated machine and runs the screen its first argument names, so that
// the screens can be seen and driven on a real terminal.
//   tovi-screens message [text]   an OK box; the exit code is the button's code
//   tovi-screens input [text]     an input box; prints the text entered after
//                                 the screen is closed; exit code as above
//   tovi-screens menu             a menu of five items; prints the index of the
//                                 chosen item (254 repaint, 255 cancelled)
//                                 after the screen is closed; exit code 0
// Unknown screens print the usage and exit with 2.
#include <cstdio>
#include <cstring>
#include <string>

#include "console/src/tovicontl.h"
#include "console/src/windows/toviwindows_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxalibrary.h"

namespace {

constexpr int kUsage = 2;
constexpr int kNoMachine = 3;

void PrintUsage() {
  std::printf("usage: tovi-screens message [text]\n");
  std::printf("       tovi-screens input [text]\n");
  std::printf("       tovi-screens menu\n");
}

}  // namespace

int main(int argc, char** argv) {
  const std::string screen = argc > 1 ? argv[1] : "";
  if (screen != "message" && screen != "input" && screen != "menu") {
    PrintUsage();
    return kUsage;
  }
  const char* text = argc > 2 ? argv[2] : (screen == "message" ? "Done" : "Enter a text");
  OXA_OS_LAYER_OPTIONS options = {};
  if (OxaInitializeOsLayer(&options) != OXA_SUCCESS) {
    std::printf("The simulated machine could not be opened.\n");
    return kNoMachine;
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
  } else if (screen == "message") {
    result = ToviMessageBox(text, TOVI_BOX_OK, TOVI_BOX_COLOR_WINDOW);
  } else {
    entered = ToviInputBox(text, nullptr, 1, TOVI_BOX_COLOR_WINDOW);
    result = _ToviGetLastBoxResult();
  }
  (void)ToviUninitializeLibrary(TRUE);
  (void)OxaExitOsLayer();
  if (screen == "input" || screen == "menu") std::printf("%s\n", entered.c_str());
  return result;
}
