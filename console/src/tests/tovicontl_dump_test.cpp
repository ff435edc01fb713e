// The register dump of F3 on the headless console: the listing of each
// screen kind from the rows as last read (numbers from the rows' caller
// values, values as shown, labels printed as they are), the names that
// write nothing, a file that does not open, and a destination that refuses
// the writes; and F3 on register screens of an adapter whose MAC and PHY
// registers are a small register file. A hook on F11 takes a picture of the
// screen while a box waits.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "console/src/tests/headless_screen.h"
#include "console/src/tovicontl.h"
#include "console/src/tovicontl_regs.h"
#include "host/files.h"
#include "sdk/oxa/src/tests/fake_family_adapter.h"

namespace tovicontl_dump_test {

namespace fs = std::filesystem;

// The hook is added and removed under this one code; a queued "F11" has to arrive as this value or
// no picture is taken.
constexpr std::uint8_t kDumpF11 = 133;

// The hook is a plain function that gets just an integer, so the console and the pictures are
// reached through these globals. SetUp sets the pointer before it adds the hook, because
// DumpTakePicture follows it without a check.
host::HeadlessConsole* g_dumpConsole = nullptr;
std::vector<std::string> g_dumpPicture;

void DumpTakePicture(std::uint64_t) { g_dumpPicture.push_back(g_dumpConsole->ScreenText()); }

// Reads in binary so that line ends compare byte for byte. A file that does not exist gives an
// empty string, so an expected "" does not tell an empty file from an absent one.
std::string DumpReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// One row as the refresh leaves it: the register number, the value text and
// the label.
struct DumpRow {
  std::uint32_t number;
  const char* value;
  const char* label;
};

// A screen of the kind over the rows, linked as the screen records link them.
class DumpScreen {
 public:
  // The vector gets its full size here and never grows: each row is pointed to by its neighbours,
  // by its own CallerPointer and, for the first, by the screen. Adding a row later could move them
  // all and leave those pointers dangling. For the same reason the object is passed by reference,
  // since a copy would still point into the rows of its source.
  DumpScreen(std::int32_t kind, const std::vector<DumpRow>& rows) : rows_(rows.size()) {
    screen_.Kind = kind;
    screen_.RowCount = static_cast<std::uint32_t>(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      TOVI_REGISTER_ROW& row = rows_[i];
      (void)ToviInitializeControl(&row.Value, TOVI_CONTROL_BUTTON, TRUE);
      row.Kind = kind;
      row.Value.CallerValue = static_cast<std::int32_t>(rows[i].number);
      row.Value.CallerPointer = &row;
      std::snprintf(row.Value.Text, sizeof row.Value.Text, "%s", rows[i].value);
      // The label goes through "%s" so that percent signs in it are copied and not interpreted;
      // the case with the label "100%s %n %d%%" depends on this.
      std::snprintf(row.Label, sizeof row.Label, "%s", rows[i].label);
      // Both ends of the chain are null. With two rows, row 0 has no Previous and points on to row
      // 1, and row 1 points back to row 0 and has no Next.
      row.Previous = i > 0 ? &rows_[i - 1] : nullptr;
      row.Next = i + 1 < rows.size() ? &rows_[i + 1] : nullptr;
    }
    // An empty vector has no element 0 to take the address of, so a screen without rows gets a
    // null pointer beside its RowCount of 0.
    screen_.Rows = rows.empty() ? nullptr : &rows_[0];
  }
  TOVI_REGISTER_SCREEN* get() { return &screen_; }

 private:
  TOVI_REGISTER_SCREEN screen_ = {};
  std::vector<TOVI_REGISTER_ROW> rows_;
};

// Gives one key per character and then two Enters, so "old.txt" becomes nine keys. A test that
// expects a message box has to append the keys for that box itself.
std::vector<std::string> DumpTyped(const std::string& name) {
  std::vector<std::string> keys;
  for (char c : name) keys.emplace_back(1, c);
  keys.push_back("Enter");  // from the field to OK
  keys.push_back("Enter");  // OK
  return keys;
}

// Each test runs with an empty directory of its own as the current directory. The relative names
// typed into the dialog land there, and a test can prove that nothing was written by finding it
// empty.
class DumpTest : public HeadlessScreenTest {
 protected:
  void SetUp() override {
    HeadlessScreenTest::SetUp();
    g_dumpConsole = console_;
    g_dumpPicture.clear();
    ASSERT_EQ(ToviAddKeyHook(kDumpF11, DumpTakePicture, 0), OXA_SUCCESS);
    const char* base = std::getenv("TEST_TMPDIR");
    const fs::path parent = base != nullptr ? fs::path(base) : fs::temp_directory_path();
    // The process id and the test name keep tests that run at the same time out of each other's
    // directories.
    root_ = parent / ("tovi-dump-" + std::to_string(::getpid()) + "-" +
                      testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    // The name of a parameterised test contains a slash, as in
    // "ListsTheRowsUnderTheHeaderOfTheKind/Mac", so the path can be two levels deep and needs
    // create_directories.
    fs::create_directories(root_);
    saved_ = fs::current_path();
    fs::current_path(root_);
    // Something on the screen for the dump to leave as it was.
    (void)ToviPrintAt(5, 10, "register screen");
  }
  void TearDown() override {
    host::SetFullDestination(nullptr, 0);
    (void)ToviRemoveKeyHook(kDumpF11);
    // The process has to leave the directory before it is removed; otherwise the current directory
    // would no longer exist and the next SetUp could not read it.
    fs::current_path(saved_);
    fs::remove_all(root_);
    HeadlessScreenTest::TearDown();
  }
  // Dumps the screen on the keys; the status, with every key used.
  OXA_STATUS Dump(DumpScreen& screen, const std::vector<std::string>& keys) {
    // The keys are queued first because the dump does not return until its dialogs are answered.
    // An empty queue afterwards shows that no key was left over, and ReadsPastEnd at 0 that no
    // further key was asked for, so the dump took exactly these.
    EXPECT_TRUE(console().QueueKeys(keys));
    const OXA_STATUS status = ToviDumpRegisterScreen(screen.get());
    EXPECT_TRUE(console().Keys.empty());
    EXPECT_EQ(console().ReadsPastEnd, 0);
    return status;
  }
  // Looks at the last picture only and is false when there is none. An EXPECT_FALSE on it
  // therefore means something only after another check has shown that a picture was taken.
  bool PictureShows(const std::string& text) const {
    return !g_dumpPicture.empty() && g_dumpPicture.back().find(text) != std::string::npos;
  }

  fs::path root_;
  fs::path saved_;
};

struct DumpCase {
  // Becomes the suffix of the test name, so it must be unique and made of letters, digits and
  // underscores.
  const char* name;
  std::int32_t kind;
  std::vector<DumpRow> rows;
  const char* expected;
};

class DumpKindTest : public DumpTest, public testing::WithParamInterface<DumpCase> {};

// The screen is compared before and after as well as the file, so a window that the dump opens and
// does not take away again fails the test.
TEST_P(DumpKindTest, ListsTheRowsUnderTheHeaderOfTheKind) {
  DumpScreen screen(GetParam().kind, GetParam().rows);
  const std::string before = console().ScreenText();
  EXPECT_EQ(Dump(screen, DumpTyped("regs.txt")), OXA_SUCCESS);
  EXPECT_EQ(DumpReadFile(root_ / "regs.txt"), GetParam().expected);
  EXPECT_EQ(console().ScreenText(), before);
}

// Offsets have five hex digits, so 0x1C is listed as 0x0001C, but eight for mPHY and sideband,
// where 0xAB becomes 0x000000AB. Those two and PHY have no description column; the label "unused"
// must not turn up in the file. Elsewhere two blanks follow the value whatever its width, so "5A
// Gain" does not line up with the header. The Mixed case has 0x24 before 0x0 to show that rows
// keep their order and are not sorted.
INSTANTIATE_TEST_SUITE_P(
    Kinds, DumpKindTest,
    testing::Values(
        DumpCase{"Phy", TOVI_REG_KIND_PHY, {{0, "1140", ""}, {1, "796D", ""}},
                 "PHY Registers\nOffset   Value\n0x00000  1140\n0x00001  796D\n"},
        DumpCase{"PhyFromAnOffsetBase", TOVI_REG_KIND_PHY, {{0x10, "0012", ""}, {0x11, "0000", ""}},
                 "PHY Registers\nOffset   Value\n0x00010  0012\n0x00011  0000\n"},
        DumpCase{"Mac", TOVI_REG_KIND_MAC, {{0x1C, "0000FFFF", "Control"}, {0xABCDE, "DEADBEEF", "Wide"}},
                 "MAC Registers\nOffset   Value     Description\n0x0001C  0000FFFF  Control\n"
                 "0xABCDE  DEADBEEF  Wide\n"},
        DumpCase{"MacWith31BitNumbersAsMac", TOVI_REG_KIND_MAC31, {{0x8, "00000001", "Status"}},
                 "MAC Registers\nOffset   Value     Description\n0x00008  00000001  Status\n"},
        DumpCase{"Indirect", TOVI_REG_KIND_INDIRECT, {{0x3, "00000003", "Three"}},
                 "MAC Registers\nOffset   Value     Description\n0x00003  00000003  Three\n"},
        DumpCase{"Mphy", TOVI_REG_KIND_MPHY, {{0x1234ABCD, "0000BEEF", "unused"}},
                 "mPHY Registers\nOffset      Value\n0x1234ABCD  0000BEEF\n"},
        DumpCase{"Sideband", TOVI_REG_KIND_SIDEBAND, {{0xAB, "12345678", "unused"}},
                 "GEMDRAK SB Registers\nOffset      Value\n0x000000AB  12345678\n"},
        DumpCase{"Analog", TOVI_REG_KIND_ANALOG, {{0x2, "5A", "Gain"}},
                 "Analog Registers\nOffset   Value     Description\n0x00002  5A  Gain\n"},
        DumpCase{"Pci", TOVI_REG_KIND_PCI, {{0x4, "00100006", "Command"}},
                 "Pci Registers\nOffset   Value     Description\n0x00004  00100006  Command\n"},
        DumpCase{"PciExpress", TOVI_REG_KIND_PCIE, {{0x100, "00010001", "Extended"}},
                 "Pci(e) Registers\nOffset   Value     Description\n0x00100  00010001  Extended\n"},
        DumpCase{"Eeprom", TOVI_REG_KIND_EEPROM, {{0x3F, "BABA", "Checksum"}},
                 "EEPROM Values\nOffset   Value     Description\n0x0003F  BABA  Checksum\n"},
        DumpCase{"Mixed", TOVI_REG_KIND_MIXED, {{0x24, "1", "busy"}, {0x0, "1140", "phy"}},
                 "Register Contents\nOffset   Value     Description\n0x00024  1  busy\n0x00000  1140  phy\n"},
        DumpCase{"LabelsAreNotFormats", TOVI_REG_KIND_MAC, {{0x4, "00000000", "100%s %n %d%%"}},
                 "MAC Registers\nOffset   Value     Description\n0x00004  00000000  100%s %n %d%%\n"},
        DumpCase{"NoRowsNoHeader", TOVI_REG_KIND_MAC, {}, ""},
        DumpCase{"OtherKindsListNothing", TOVI_REG_KIND_I2C_COMBINED, {{0x1, "00", "x"}}, ""},
        DumpCase{"UnknownKindListsNothing", 5, {{0x1, "00", "x"}}, ""}),
    [](const testing::TestParamInfo<DumpCase>& info) { return std::string(info.param.name); });

TEST_F(DumpTest, AnExistingFileIsReplaced) {
  // The old content is 500 bytes and the new listing 43, so opening the file without truncating it
  // would leave a tail of z's. The temporary stream closes at the end of the statement, which puts
  // the bytes in the file before the dump starts.
  std::ofstream(root_ / "old.txt") << std::string(500, 'z');
  DumpScreen screen(TOVI_REG_KIND_PHY, {{0, "1140", ""}});
  EXPECT_EQ(Dump(screen, DumpTyped("old.txt")), OXA_SUCCESS);
  EXPECT_EQ(DumpReadFile(root_ / "old.txt"), "PHY Registers\nOffset   Value\n0x00000  1140\n");
}

TEST_F(DumpTest, AnEmptyOrCancelledNameWritesNothing) {
  DumpScreen screen(TOVI_REG_KIND_PHY, {{0, "1140", ""}});
  const std::string before = console().ScreenText();
  struct Case {
    const char* name;
    std::vector<std::string> keys;
  };
  // "empty" goes from the field to OK and presses it with no name; "cancel" goes on from OK with
  // Right and presses the button there. The last two have typed "a", so a dump that went ahead
  // would leave a file of that name. All three return success: giving up is not an error.
  for (const Case& c : {Case{"empty", {"Enter", "Enter"}}, Case{"escape", {"a", "Escape"}},
                        Case{"cancel", {"a", "Enter", "Right", "Enter"}}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Dump(screen, c.keys), OXA_SUCCESS);
    EXPECT_TRUE(fs::is_empty(root_));
    EXPECT_EQ(console().ScreenText(), before);
  }
}

TEST_F(DumpTest, AFileThatDoesNotOpenGivesTheBoxAndLeavesTheScreen) {
  // A directory cannot be opened for writing, which makes the open fail whatever rights the test
  // runs with.
  fs::create_directories(root_ / "folder");
  DumpScreen screen(TOVI_REG_KIND_MAC, {{0x1C, "0000FFFF", "Control"}});
  const std::string before = console().ScreenText();
  std::vector<std::string> keys = DumpTyped("folder");
  // F11 has to come before Enter, since Enter closes the box that the picture is meant to show.
  keys.insert(keys.end(), {"F11", "Enter"});
  // The status is the same as for a refused write in the next test; only the text of the box tells
  // the two failures apart.
  EXPECT_EQ(Dump(screen, keys), 0xC86A2014u);
  EXPECT_TRUE(PictureShows("Cannot open file for writing.")) << g_dumpPicture.back();
  EXPECT_FALSE(PictureShows("Dumping Contents..."));
  EXPECT_EQ(console().ScreenText(), before);
  EXPECT_TRUE(fs::is_directory(root_ / "folder"));
}

// A disk that takes no byte fails at the close; one that takes a few fails
// at the write that fills the buffer.
TEST_F(DumpTest, ADestinationThatRefusesTheWritesGivesCannotWriteFile) {
  fs::create_directories(root_ / "full");
  host::SetFullDestination((root_ / "full").c_str(), 0);
  std::vector<DumpRow> many;
  // Each row makes a line of 46 bytes, so the listing is over 18,000 bytes and cannot wait in a
  // usual buffer of a few kilobytes until the close. The tiny dump is 72 bytes and can.
  for (std::uint32_t i = 0; i < 400; ++i) many.push_back({i, "0000FFFF", "A register of a long table"});
  struct Case {
    const char* name;
    std::uint64_t capacity;
    std::vector<DumpRow> rows;
  };
  for (const Case& c : {Case{"tiny dump, no room", 0, {{0x1C, "0000FFFF", "Control"}}},
                        Case{"large dump, a little room", 64, many}}) {
    SCOPED_TRACE(c.name);
    host::SetFullDestination((root_ / "full").c_str(), c.capacity);
    g_dumpPicture.clear();
    DumpScreen screen(TOVI_REG_KIND_MAC, c.rows);
    const std::string before = console().ScreenText();
    std::vector<std::string> keys = DumpTyped("full/regs.txt");
    keys.insert(keys.end(), {"F11", "Enter"});
    EXPECT_EQ(Dump(screen, keys), 0xC86A2014u);
    EXPECT_TRUE(PictureShows("Cannot write file.")) << (g_dumpPicture.empty() ? "" : g_dumpPicture.back());
    // The box stands over the screen as it was, without the dumping window.
    EXPECT_FALSE(PictureShows("Dumping Contents..."));
    EXPECT_EQ(console().ScreenText(), before);
    // file_size throws when the file is absent, so this also requires the partly written file to
    // be still there after the failure.
    EXPECT_LE(fs::file_size(root_ / "full" / "regs.txt"), c.capacity);
  }
  // The same dump elsewhere succeeds.
  DumpScreen screen(TOVI_REG_KIND_MAC, {{0x1C, "0000FFFF", "Control"}});
  // The limit on "full" is still set here, so this shows both that it does not reach other
  // directories and that a failed dump does not spoil the next one.
  EXPECT_EQ(Dump(screen, DumpTyped("regs.txt")), OXA_SUCCESS);
  EXPECT_EQ(DumpReadFile(root_ / "regs.txt"), "MAC Registers\nOffset   Value     Description\n0x0001C  0000FFFF  Control\n");
}

// No fixture has set up a console or the library here, so the null check has to come before any
// window is drawn or key read.
TEST(DumpNullScreen, IsRefusedWithoutAsking) { EXPECT_EQ(ToviDumpRegisterScreen(nullptr), OXA_INVALID_PARAMETER); }

// F3 on the screens themselves: an adapter record whose MAC and PHY register
// slots read a small register file.
std::uint32_t g_dumpMacRegisters[0x40] = {};
// Indexed by the register number itself, unlike the MAC array, which is indexed by byte offset
// divided by four.
std::uint16_t g_dumpPhyRegisters[0x20] = {};

OXA_STATUS DumpReadMac(OXA_ADAPTER_HANDLE, std::uint32_t offset, std::uint32_t* value) {
  // Offsets count bytes and entries are 32 bits wide: 0x1C / 4 is entry 7, and the 0x40 entries
  // reach up to offset 0xFC. Beyond that the read fails and leaves the value as it was.
  if (offset / 4 >= std::size(g_dumpMacRegisters)) return OXA_INVALID_PARAMETER;
  *value = g_dumpMacRegisters[offset / 4];
  return OXA_SUCCESS;
}

// The argument before the offset is ignored, so the same 0x20 registers answer whatever it holds.
OXA_STATUS DumpReadPhy(OXA_ADAPTER_HANDLE, std::uint32_t, std::uint32_t offset, std::uint16_t* value) {
  if (offset >= std::size(g_dumpPhyRegisters)) return OXA_INVALID_PARAMETER;
  *value = g_dumpPhyRegisters[offset];
  return OXA_SUCCESS;
}

// Unlike DumpTest, which hands the dump a screen built by hand, this goes through the register
// screens, so the rows come from real reads through the adapter's slots.
class DumpScreenKeysTest : public FakeFamilyAdapterTest {
 protected:
  void SetUp() override {
    FakeFamilyAdapterTest::SetUp();
    console_ = &host::UseHeadlessConsole();
    ASSERT_EQ(ToviInitializeLibraryEx(FALSE, TRUE), OXA_SUCCESS);
    // The cast turns off the compiler's check of the signature. If the parameters of a slot
    // change, the function here has to be changed by hand to match.
    record_->Operations.ReadMacRegister32 = reinterpret_cast<OXA_OPERATION_ENTRY>(&DumpReadMac);
    record_->Operations.ReadPhyRegister16Ex = reinterpret_cast<OXA_OPERATION_ENTRY>(&DumpReadPhy);
    // The arrays are global and outlive a test, so they are cleared before the known values go in.
    std::fill(std::begin(g_dumpMacRegisters), std::end(g_dumpMacRegisters), 0u);
    std::fill(std::begin(g_dumpPhyRegisters), std::end(g_dumpPhyRegisters), std::uint16_t{0});
    g_dumpMacRegisters[0x1C / 4] = 0x0000FFFF;
    g_dumpMacRegisters[0x08 / 4] = 0x80080783;
    g_dumpPhyRegisters[0] = 0x1140;
    g_dumpPhyRegisters[1] = 0x796D;
    // Registers 0x10 and 0x11 hold other values than 0 and 1, so a dump that ignored the offset
    // base would show the wrong numbers and the wrong values.
    g_dumpPhyRegisters[0x10] = 0x0012;
    g_dumpPhyRegisters[0x11] = 0xABCD;
    const char* base = std::getenv("TEST_TMPDIR");
    const fs::path parent = base != nullptr ? fs::path(base) : fs::temp_directory_path();
    root_ = parent / ("tovi-dump-keys-" + std::to_string(::getpid()) + "-" +
                      testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
    saved_ = fs::current_path();
    fs::current_path(root_);
  }
  void TearDown() override {
    // The base is state of the library and not of the fixture; left at 0x10 it would shift the
    // registers of the next PHY screen.
    ToviSetPhyOffsetBase(0);
    fs::current_path(saved_);
    fs::remove_all(root_);
    // The library is shut down while the headless console it was started on is still in place;
    // only then does the terminal console come back.
    ToviUninitializeLibrary(FALSE);
    _ToviSetCurrentColorScheme(nullptr);
    host::UseTerminalConsole();
    FakeFamilyAdapterTest::TearDown();
  }
  // F3, the name, then Escape to leave the screen.
  void QueueDump(const std::string& name) {
    // For "phy.txt" this makes 11 keys: F3, seven characters, two Enters and Escape. The dump
    // returns to the register screen, which goes on waiting for keys until the Escape.
    std::vector<std::string> keys = {"F3"};
    for (const std::string& key : DumpTyped(name)) keys.push_back(key);
    keys.push_back("Escape");
    ASSERT_TRUE(console_->QueueKeys(keys));
  }

  host::HeadlessConsole* console_ = nullptr;
  fs::path root_;
  fs::path saved_;
};

TEST_F(DumpScreenKeysTest, F3OnAPhyScreenListsTheRegistersAsRead) {
  const std::uint32_t offsets[] = {0, 1};
  QueueDump("phy.txt");
  EXPECT_EQ(ToviShowPhyRegisters(handle_, offsets, 2, "PHY"), OXA_SUCCESS);
  EXPECT_TRUE(console_->Keys.empty());
  EXPECT_EQ(DumpReadFile(root_ / "phy.txt"), "PHY Registers\nOffset   Value\n0x00000  1140\n0x00001  796D\n");
}

TEST_F(DumpScreenKeysTest, F3AfterAnOffsetBaseListsTheRegistersTheScreenShows) {
  const std::uint32_t offsets[] = {0, 1};
  // Set before the screen opens. The base is added to the offsets passed in, so 0 and 1 are read,
  // shown and listed as 0x10 and 0x11.
  ToviSetPhyOffsetBase(0x10);
  QueueDump("phy.txt");
  EXPECT_EQ(ToviShowPhyRegisters(handle_, offsets, 2, "PHY"), OXA_SUCCESS);
  EXPECT_EQ(DumpReadFile(root_ / "phy.txt"), "PHY Registers\nOffset   Value\n0x00010  0012\n0x00011  ABCD\n");
}

TEST_F(DumpScreenKeysTest, F3OnMacScreensEditableOrNotListsNumberValueAndLabel) {
  TOVI_REGISTER_DEFINITION rows[2] = {};
  // The higher offset comes first on purpose: the file has to follow the order of the definitions,
  // not of the numbers.
  rows[0].Offset = 0x1C;
  std::snprintf(rows[0].Label, sizeof rows[0].Label, "Control");
  rows[1].Offset = 0x08;
  std::snprintf(rows[1].Label, sizeof rows[1].Label, "Status");
  const std::string expected =
      "MAC Registers\nOffset   Value     Description\n0x0001C  0000FFFF  Control\n0x00008  80080783  Status\n";
  QueueDump("mac.txt");
  EXPECT_EQ(ToviShowMacRegisters(handle_, rows, 2, "MAC"), OXA_SUCCESS);
  EXPECT_TRUE(console_->Keys.empty());
  EXPECT_EQ(DumpReadFile(root_ / "mac.txt"), expected);
  // The same definitions go through the view-only screen under a second file name, so the listing
  // of the first run cannot stand in for a missing one.
  QueueDump("view.txt");
  EXPECT_EQ(ToviViewMacRegisters(handle_, rows, 2, "MAC"), OXA_SUCCESS);
  EXPECT_TRUE(console_->Keys.empty());
  EXPECT_EQ(DumpReadFile(root_ / "view.txt"), expected);
}

}  // namespace tovicontl_dump_test
