// Register screens on the default machine's 40G adapter (NIC 1), reached
// through the SDK over the bus: a MAC register edited in the bit editor is
// written once and shown by the refresh; an EEPROM word edited on a word
// screen is written with its checksum, holds after the model reloads its
// NVM, and the integrity tool still passes the image.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "console/src/tests/headless_screen.h"
#include "console/src/tovicontl.h"
#include "console/src/tovicontl_regs.h"
#include "host/console.h"
#include "sdk/oxa/src/deviceinit_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxalibrary.h"
#include "sim/devices/fjelk_model.h"
#include "sim/devices/fjelk_nvm.h"
#include "sim/machine.h"
#include "sim/machine_loader.h"
#include "sim/pci.h"
#include "sim/temp_machine.h"

namespace tovicontl_regs_40g_test {

namespace fs = std::filesystem;

// Edits registers on a simulated 40G adapter by feeding queued keys to a headless console, then
// compares what the screen showed with what the debug log and the device hold. The fixture brings
// up the machine, the OS layer, the adapter and the console library in that order, and each needs
// the ones before it. Keys are queued before a screen is shown, because the call that shows it
// runs until those keys have ended it. F11 runs a hook that stores the screen's text, so one key
// sequence can take pictures at several moments. A log is started just before the screen and read
// just after it.
constexpr std::uint8_t kFortyF11 = 133;
constexpr std::uint32_t kFortyToolFlags = 0x68001820;  // firmware and NVM access
// A MAC register of the 40G model that keeps bits 31:2 as written.
constexpr std::uint32_t kFortyPlainRegister = 0x000B8190;
// A Shadow RAM word outside every signed module and checksum-excluded area.
constexpr std::uint32_t kFortyFreeWord = 0x0700;

// The key hook is a plain function that is registered with the argument 0, so it reaches the
// console and the picture list through these globals. SetUp fills the pointer before it adds the
// hook.
host::HeadlessConsole* g_fortyConsole = nullptr;
std::vector<std::string> g_fortyPictures;
void FortyTakePicture(std::uint64_t) { g_fortyPictures.push_back(g_fortyConsole->ScreenText()); }

// Rows count from 0: r line ends are skipped, then the text up to the next one is cut out. The
// picture must hold at least r line ends, since a failed find gives npos and npos + 1 wraps to 0,
// the picture's start. A last row without a line end is still returned whole, because substr stops
// at the end of the text.
std::string FortyRow(const std::string& picture, int r) {
  std::size_t at = 0;
  for (int i = 0; i < r; ++i) at = picture.find('\n', at) + 1;
  return picture.substr(at, picture.find('\n', at) - at);
}

// The search moves on by one character after a hit, so overlapping hits count too: "aa" is found
// twice in "aaa".
int FortyCount(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class FortyGigRegisterScreenTest : public testing::Test {
 protected:
  void SetUp() override {
    _OxaResetDebugState();
    machine_ = std::make_unique<sim::TempMachine>(sim::DefaultMachineDescription());
    ASSERT_EQ(OxaInitializeOsLayer(nullptr), OXA_SUCCESS);
    // Set only once the layer has started. TearDown also runs after a failed SetUp, and this flag
    // keeps it from closing a layer that was not opened.
    started_ = true;
    for (auto& function : machine_->machine().functions) {
      // A location word of 0 means nothing has been chosen yet, so the first function with this
      // model wins and later ones are passed over. The assertion after the loop relies on the same
      // meaning.
      if (dynamic_cast<sim::FjelkModel*>(function->model.get()) != nullptr && location_.LocationWord == 0) {
        location_.LocationWord = function->LocationWord();
      }
    }
    ASSERT_NE(location_.LocationWord, 0u);
    ASSERT_EQ(OxaInitializeAdapter(&location_, nullptr, &handle_, kFortyToolFlags), OXA_SUCCESS);
    g_fortyConsole = &host::UseHeadlessConsole();
    ASSERT_EQ(ToviInitializeLibraryEx(FALSE, TRUE), OXA_SUCCESS);
    g_fortyPictures.clear();
    ASSERT_EQ(ToviAddKeyHook(kFortyF11, FortyTakePicture, 0), OXA_SUCCESS);
  }
  void TearDown() override {
    (void)ToviRemoveKeyHook(kFortyF11);
    ToviUninitializeLibrary(FALSE);
    _ToviSetCurrentColorScheme(nullptr);
    host::UseTerminalConsole();
    // The adapter has to be released while the OS layer is still up, and the simulated machine
    // behind both goes last.
    Release();
    if (started_) EXPECT_EQ(OxaExitOsLayer(), OXA_SUCCESS);
    OxaCloseDebugLogFile();
    _OxaResetDebugState();
    machine_.reset();
  }
  // Clearing the handle makes a second call harmless: the EEPROM test releases the adapter early,
  // and TearDown calls this again.
  void Release() {
    if (handle_ != nullptr) EXPECT_EQ(OxaReleaseAdapter(handle_), OXA_SUCCESS);
    handle_ = nullptr;
  }
  // Searches by location word on each call instead of keeping a reference, so a caller that asks
  // again after Reload() gets the model the machine holds then. The cast can be dereferenced
  // because SetUp took the word from a function with this model.
  sim::FjelkModel& Model() {
    for (auto& function : machine_->machine().functions) {
      if (function->LocationWord() == location_.LocationWord) return *dynamic_cast<sim::FjelkModel*>(function->model.get());
    }
    ADD_FAILURE() << "no 40G model";
    std::abort();
  }
  // Call this after any preparing writes, since the tests count log lines. The assertion inside
  // leaves only this helper, not the calling test.
  void StartLog(std::uint32_t mask) {
    log_ = machine_->directory() / "screens.log";
    _OxaSetDebugLogLineFlush(TRUE);
    ASSERT_EQ(OxaOpenDebugLogFile(log_.c_str()), OXA_SUCCESS);
    OxaSetDebugPrintMask(mask);
  }
  // Closes the log before reading it, so the text is complete and later register reads by the test
  // are not added. A file that cannot be opened gives an empty string.
  std::string Log() {
    OxaCloseDebugLogFile();
    std::FILE* f = std::fopen(log_.c_str(), "r");
    std::string text;
    if (f == nullptr) return text;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    std::fclose(f);
    return text;
  }
  // Runs the integrity tool on a copy of the machine's folder (this
  // process holds the folder's lock): exit code and output.
  std::pair<int, std::string> Verify() {
    // The copy goes into a subfolder of a fresh temporary directory, which is why the parent path
    // is what gets removed at the end.
    const fs::path copy = sim::MakeTempDirectory("torq-screens-verify-") / "machine";
    std::error_code ec;
    fs::copy(machine_->directory(), copy, fs::copy_options::recursive, ec);
    EXPECT_FALSE(ec) << ec.message();
    const fs::path program = fs::path(TORQ_BINARY_DIR) / "wickmor";
    EXPECT_TRUE(fs::exists(program)) << program << " is not built";
    // A launcher is quoted as a single word, so it has to be one path without arguments. When it
    // is empty the tool is started directly.
    const std::string launcher = TORQ_TOOL_LAUNCHER;
    // The time limit turns a hanging tool into a failed test, env drops log settings inherited
    // from the test's own environment, and 2>&1 is needed because popen reads standard output
    // alone.
    const std::string command = "timeout 120 env -u TORQ_DEBUG_LOG -u BRACKWEN_DEBUGLOG -u TORQ_DEBUGGER_OUTPUT "
                                "TORQ_SIM_MACHINE='" +
                                copy.string() + "' " +
                                (launcher.empty() ? "" : "'" + launcher + "' ") + "'" + program.string() +
                                "' /NIC=1 /VERIFY 2>&1";
    std::string output;
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return {-1, output};
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    // pclose returns a wait status, not an exit code. Anything but a normal exit becomes -1, the
    // same value as a failed popen, which no exit code (0 to 255) can equal.
    const int status = pclose(pipe);
    fs::remove_all(copy.parent_path(), ec);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
  }

  std::unique_ptr<sim::TempMachine> machine_;
  bool started_ = false;
  OXA_DEVICE_LOCATION location_ = {};
  OXA_ADAPTER_HANDLE handle_ = nullptr;
  fs::path log_;
};

TEST_F(FortyGigRegisterScreenTest, EnterInTheBitEditorWritesTheMacRegisterOnceAndTheRefreshShowsIt) {
  // Written before the log starts, so it is not counted below. Both this value and the typed one
  // have bits 1:0 clear, which lets the register return them unchanged.
  ASSERT_EQ(OxaWriteMacRegister32(handle_, kFortyPlainRegister, 0x0000FFF0), OXA_SUCCESS);
  TOVI_REGISTER_DEFINITION rows[1] = {};
  rows[0].Offset = kFortyPlainRegister;
  std::snprintf(rows[0].Label, sizeof rows[0].Label, "Scratch");
  StartLog(0x4);  // MAC register writes
  // Enter opens the bit editor and F11 pictures it, eight digits and Enter replace the value, F5
  // reads the register again for the second picture, and Escape leaves the screen.
  ASSERT_TRUE(g_fortyConsole->QueueKeys({"Enter", "F11", "1", "2", "3", "4", "a", "b", "c", "8", "Enter", "F5",
                                         "F11", "Escape"}));
  EXPECT_EQ(ToviShowMacRegisters(handle_, rows, 1, "40G MAC"), OXA_SUCCESS);
  const std::string log = Log();
  char line[96];
  std::snprintf(line, sizeof line, "Write MAC Register offset 0x%08x = 0x1234abc8", kFortyPlainRegister);
  EXPECT_EQ(FortyCount(log, line), 1) << log;
  // The first count ties the write to its offset and value; this one shows that no other MAC
  // register was written either.
  EXPECT_EQ(FortyCount(log, "Write MAC Register"), 1) << log;
  std::uint32_t value = 0;
  ASSERT_EQ(OxaReadMacRegister32(handle_, kFortyPlainRegister, &value), OXA_SUCCESS);
  EXPECT_EQ(value, 0x1234ABC8u);
  ASSERT_EQ(g_fortyPictures.size(), 2u);
  // The bit editor over the row, then the refreshed row.
  EXPECT_NE(g_fortyPictures[0].find("Hex: 0000FFF0"), std::string::npos) << g_fortyPictures[0];
  EXPECT_NE(g_fortyPictures[0].find("Bin: 0000 0000 0000 0000 1111 1111 1111 0000"), std::string::npos);
  // The 25 characters are the label (7), a blank, the number (7, padded to 8), a blank and the
  // value (8).
  EXPECT_EQ(FortyRow(g_fortyPictures[1], 2).substr(2, 25), "Scratch 0xB8190  1234ABC8");
}

TEST_F(FortyGigRegisterScreenTest, EepromWordAndChecksumAreWrittenHoldAfterReloadAndTheImageStillVerifies) {
  const std::uint16_t before = Model().nvm().ReadWord(kFortyFreeWord);
  // The XOR with a nonzero constant gives a word that differs from the present one whatever that
  // is, so a lost write cannot pass: 0xFFFF would become 0xA55A.
  const std::uint16_t wanted = static_cast<std::uint16_t>(before ^ 0x5AA5);
  char typed[8];
  std::snprintf(typed, sizeof typed, "%04X", wanted);
  TOVI_REGISTER_DEFINITION rows[1] = {};
  rows[0].Offset = kFortyFreeWord;
  rows[0].Kind = TOVI_REG_KIND_EEPROM;
  std::snprintf(rows[0].Label, sizeof rows[0].Label, "Word");
  std::vector<std::string> keys = {"Enter"};
  // The queue takes one string per key, so each digit becomes a string of one character.
  for (const char* c = typed; *c != '\0'; ++c) keys.emplace_back(1, *c);
  keys.insert(keys.end(), {"Enter", "F5", "F11", "Escape"});
  ASSERT_TRUE(g_fortyConsole->QueueKeys(keys));
  EXPECT_EQ(ToviShowRegisterScreen(handle_, rows, 1, "EEPROM", TOVI_REG_KIND_EEPROM, nullptr, 0), OXA_SUCCESS);
  ASSERT_EQ(g_fortyPictures.size(), 1u);
  // Word screens give the number six columns: the value follows it at once.
  EXPECT_EQ(FortyRow(g_fortyPictures[0], 4).substr(2, 16), std::string("Word 0x00700") + typed);
  EXPECT_EQ(g_fortyPictures[0].find("failed"), std::string::npos) << g_fortyPictures[0];
  // The adapter is closed before the machine reloads beneath it.
  Release();

  machine_->Reload();
  EXPECT_EQ(Model().nvm().ReadWord(kFortyFreeWord), wanted);
  EXPECT_TRUE(sim::FjelkShadowRamChecksumValid(Model().nvm().shadow_ram()));
  const auto [code, output] = Verify();
  EXPECT_EQ(code, 0) << output;
  EXPECT_NE(output.find("NVM Integrity verification PASSED."), std::string::npos) << output;
  EXPECT_EQ(output.find("FAILED"), std::string::npos) << output;
}

// A row whose value changed (by a handler) is written back when the focus
// leaves it by an arrow or Tab, once; a text that is not
// hexadecimal is refused with the box and nothing reaches the register.
TEST_F(FortyGigRegisterScreenTest, AChangedRowLeftByAnArrowOrTabIsWrittenAndAnInvalidTextWritesNothing) {
  struct Case {
    const char* leave;
    const char* text;
    // Because 0 marks the refused text, a case cannot use it as a value to be written.
    std::uint32_t written;  // 0: nothing
  };
  for (const Case& c : {Case{"Down", "0000ABC4", 0x0000ABC4}, Case{"Up", "00012340", 0x00012340},
                        Case{"Tab", "00C0FFE0", 0x00C0FFE0},
                        Case{"Down", "000012G4", 0}}) {
    SCOPED_TRACE(std::string(c.leave) + " " + c.text);
    // Gives each case the same start, so the refused one can be recognised by the register still
    // holding 0x0000FFF0.
    ASSERT_EQ(OxaWriteMacRegister32(handle_, kFortyPlainRegister, 0x0000FFF0), OXA_SUCCESS);
    TOVI_REGISTER_SCREEN* screen = ToviCreateRegisterScreen(handle_, TOVI_REG_KIND_MAC, 0, "40G MAC", nullptr, 0);
    ASSERT_NE(screen, nullptr);
    ASSERT_EQ(ToviAddRegisterRow(screen, kFortyPlainRegister, 0, 0, 0, TOVI_REG_KIND_MAC, "Scratch", 1, 1), OXA_SUCCESS);
    // A second row gives the focus somewhere to go. A stray write to its register would show in
    // the total count.
    ASSERT_EQ(ToviAddRegisterRow(screen, kFortyPlainRegister + 4, 0, 0, 0, TOVI_REG_KIND_MAC, "Next", 1, 1),
              OXA_SUCCESS);
    ASSERT_EQ(ToviLayoutRegisterScreen(screen), OXA_SUCCESS);
    ASSERT_EQ(ToviRefreshRegisterScreen(screen), OXA_SUCCESS);
    // Refers to the control inside the screen's own row, so it must not be used once the screen is
    // freed.
    TOVI_CONTROL& row = screen->Rows->Value;
    ASSERT_STREQ(row.Text, "0000FFF0");
    std::snprintf(row.Text, sizeof row.Text, "%s", c.text);
    // Setting the text and this flag by hand takes the place of a handler that changed the value.
    row.Changed = TRUE;
    g_fortyPictures.clear();
    // In the refused case F11 pictures the box while it is up, and Enter then closes it.
    ASSERT_TRUE(g_fortyConsole->QueueKeys({c.leave, "F11", "Enter", "Escape"}));
    fs::remove(machine_->directory() / "screens.log");  // each case's log of its own
    StartLog(0x4);  // MAC register writes
    ToviRunControls(&row);
    const std::string log = Log();
    EXPECT_EQ(ToviFreeRegisterScreen(screen), OXA_SUCCESS);
    std::uint32_t value = 0;
    ASSERT_EQ(OxaReadMacRegister32(handle_, kFortyPlainRegister, &value), OXA_SUCCESS);
    if (c.written != 0) {
      char line[96];
      std::snprintf(line, sizeof line, "Write MAC Register offset 0x%08x = 0x%08x", kFortyPlainRegister, c.written);
      EXPECT_EQ(FortyCount(log, line), 1) << log;
      // A total of one also covers the keys after the move: they must not write the row again.
      EXPECT_EQ(FortyCount(log, "Write MAC Register"), 1) << log;
      EXPECT_EQ(value, c.written);
    } else {
      EXPECT_EQ(FortyCount(log, "Write MAC Register"), 0) << log;
      EXPECT_EQ(value, 0x0000FFF0u);
      ASSERT_EQ(g_fortyPictures.size(), 1u);
      EXPECT_NE(g_fortyPictures[0].find("The value '000012G4' is invalid."), std::string::npos) << g_fortyPictures[0];
    }
  }
}

}  // namespace tovicontl_regs_40g_test
