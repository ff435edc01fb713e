// Register screens on the headless console over an adapter record whose
// slots are a register file with an access log: layout by kind and row
// count, mixed rows read and written by their own kind and page, the
// write-back on Enter and on leaving a row, invalid texts, failed writes,
// the PHY panel and its keys, display-only screens and a refresh that cannot
// run. A hook on F11 takes a picture of the screen while it waits for keys.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "console/src/tests/headless_screen.h"
#include "console/src/tests/register_file_adapter.h"
#include "console/src/tovicontl.h"
#include "console/src/tovicontl_regs.h"
#include "sdk/oxa/src/devicemodule_i.h"
#include "sdk/oxa/src/tests/fake_family_adapter.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"

namespace tovicontl_regscreen_test {

using register_file_adapter::g_file;
using register_file_adapter::LogOf;

// The hook table is keyed by this code, so it has to be the code the headless console delivers for
// a queued "F11". With any other value no picture would be taken, and Picture() would report a
// missing one.
constexpr std::uint8_t kRegsF11 = 133;
constexpr std::uint32_t kRegsLocationWord = 0x00000A00;  // the fake record's location

// The console, the pictures and the claiming module are globals because the key hook and the
// module callbacks are plain functions that know nothing of the fixture. SetUp resets them, so
// nothing carries over from one test to the next.
host::HeadlessConsole* g_regsConsole = nullptr;
std::vector<std::string> g_regsPictures;
// 0xFFFFFFFF equals none of the module numbers 0 to 9, so with this value no replaced module
// claims the record.
OXA_MODULE_NUMBER g_regsClaimingModule = 0xFFFFFFFF;

// Runs while a screen, a prompt or a message box waits for a key. The picture therefore shows
// whatever is open at that point in the key queue, which is why the place of "F11" in a key list
// matters.
void RegsTakePicture(std::uint64_t) { g_regsPictures.push_back(g_regsConsole->ScreenText()); }

// Steps over r line ends and returns the text up to the next one, without the newline. Rows count
// from 0, and r has to be a row the picture really has, since the search result is not checked on
// the way.
std::string RegsRow(const std::string& picture, int r) {
  std::size_t at = 0;
  for (int i = 0; i < r; ++i) at = picture.find('\n', at) + 1;
  return picture.substr(at, picture.find('\n', at) - at);
}

bool RegsHas(const std::string& picture, const std::string& text) { return picture.find(text) != std::string::npos; }

// Module entries that claim the fake record's location for one chosen
// module number, so that the screens see the family module they ask for.
template <OXA_MODULE_NUMBER Module>
BOOLEAN RegsClaims(OXA_DEVICE_LOCATION* location) {
  // The callback receives a location but no module number, so the number is baked in as the
  // template argument. As the instantiations compare against the same global, at most one module
  // claims the record at a time.
  return location != nullptr && location->LocationWord == kRegsLocationWord && g_regsClaimingModule == Module;
}
// Static storage, because the library is handed pointers to these elements and they must outlive
// the call. The size has to cover the sequence length passed in SetUp and the loop in TearDown,
// both 10.
OXA_MODULE_ENTRIES g_regsEntries[10];
// The fold runs once per module number, in ascending order: copy the module's current entries,
// swap in the claim callback made for that number, then install the copy. Copying first keeps the
// other entries of the module as they were.
template <OXA_MODULE_NUMBER... Modules>
void RegsReplaceModules(std::integer_sequence<OXA_MODULE_NUMBER, Modules...>) {
  ((g_regsEntries[Modules] = *_OxaGetModuleEntries(Modules), g_regsEntries[Modules].IsLocationSupported =
                                                                  RegsClaims<Modules>,
    (void)_OxaReplaceModuleEntries(Modules, &g_regsEntries[Modules])),
   ...);
}

// The defaults describe a whole register on page 0: a bit count of 0 stands for "no field". Rows
// that show a field give both the first bit and the count, such as 4 and 1 for bit 4 alone.
TOVI_REGISTER_DEFINITION RegsDefinition(std::uint32_t offset, std::uint32_t kind, std::uint32_t page = 0,
                                        std::uint8_t firstBit = 0, std::uint8_t bitCount = 0,
                                        const char* label = "") {
  TOVI_REGISTER_DEFINITION d = {};
  d.Offset = offset;
  d.Kind = kind;
  d.Page = page;
  d.FirstBit = firstBit;
  d.BitCount = bitCount;
  // The label goes through "%s" so that a label holding a percent sign, such as "R%02d", is stored
  // letter for letter. A label that is too long is cut and still terminated.
  std::snprintf(d.Label, sizeof d.Label, "%s", label);
  return d;
}

// Fixture that ties the three fakes together: the base class supplies the adapter record and its
// handle, the register file fills the record's slots, and the headless console feeds keys and
// keeps the screen text. A test sets register values, queues keys, calls an entry point that runs
// until the keys end it, and then compares the access log and the pictures.
class RegisterScreenTest : public FakeFamilyAdapterTest {
 protected:
  void SetUp() override {
    FakeFamilyAdapterTest::SetUp();
    // The register file is a global, so a fresh one is assigned to drop the values, failing slots
    // and log of the previous test.
    g_file = register_file_adapter::RegisterFile{};
    register_file_adapter::Install(record_->Operations);
    // The PHY page, address setting and offset base outlive a screen, as the F9 test relies on.
    // They are put back to zero so that page and offset in the log depend on the test alone.
    ToviSetPhyPage(0);
    ToviSetPhyAddressSetting(0);
    ToviSetPhyOffsetBase(0);
    ToviSetSidebandAddress(0);
    ToviSetLastAction(0);
    g_regsClaimingModule = 0xFFFFFFFF;
    // The replaced entries go in before the library is initialized below, and no module claims the
    // record until a test sets g_regsClaimingModule.
    RegsReplaceModules(std::make_integer_sequence<OXA_MODULE_NUMBER, 10>{});
    // Set before the hook is added, since RegsTakePicture dereferences this pointer as soon as F11
    // is read.
    g_regsConsole = &host::UseHeadlessConsole();
    ASSERT_EQ(ToviInitializeLibraryEx(FALSE, TRUE), OXA_SUCCESS);
    g_regsPictures.clear();
    ASSERT_EQ(ToviAddKeyHook(kRegsF11, RegsTakePicture, 0), OXA_SUCCESS);
  }
  // Undoes SetUp roughly in reverse: the hook goes first, then the library is shut down, and only
  // then is the terminal console put back and the base fixture torn down.
  void TearDown() override {
    (void)ToviRemoveKeyHook(kRegsF11);
    ToviUninitializeLibrary(FALSE);
    _ToviSetCurrentColorScheme(nullptr);
    host::UseTerminalConsole();
    for (OXA_MODULE_NUMBER m = 0; m < 10; ++m) (void)_OxaReplaceModuleEntries(m, nullptr);
    // The F7, F9 and page select tests leave these two settings changed. Clearing them here as
    // well keeps them from reaching tests of other fixtures in the same program.
    ToviSetPhyOffsetBase(0);
    ToviSetPhyPage(0);
    FakeFamilyAdapterTest::TearDown();
  }
  // Keys are queued before the call that reads them, because the entry points do not return until
  // they are done. The assertion catches a key list the console refuses; being inside a helper, it
  // ends the helper and not the calling test.
  void Keys(const std::vector<std::string>& keys) { ASSERT_TRUE(g_regsConsole->QueueKeys(keys)); }
  // A missing picture is reported as a failure, but the caller still gets a valid reference to an
  // empty string, so the checks that follow fail plainly instead of indexing past the vector. The
  // string is static because a reference to it is returned.
  const std::string& Picture(std::size_t i = 0) {
    static const std::string none;
    EXPECT_GT(g_regsPictures.size(), i);
    return i < g_regsPictures.size() ? g_regsPictures[i] : none;
  }
  // A screen of one row whose value control stands as the refresh leaves it.
  TOVI_REGISTER_SCREEN* OneRow(std::int32_t kind, std::uint32_t reg, std::uint8_t width, const char* text) {
    // Builds the row without running a screen, so a test can call the leave handler directly with
    // a text of its choice. The caller owns the result and frees it with ToviFreeRegisterScreen.
    TOVI_REGISTER_SCREEN* screen = ToviCreateRegisterScreen(handle_, kind, 0, "One", nullptr, 0);
    EXPECT_NE(screen, nullptr);
    EXPECT_EQ(ToviAddRegisterRow(screen, reg, 0, 0, 0, kind, "Row", 1, 1), OXA_SUCCESS);
    TOVI_CONTROL& c = screen->Rows->Value;
    // The leave handler gets nothing but the control, so the adapter handle has to travel in its
    // context. Width is the number of hexadecimal digits of the value: 8 for a MAC register, 4 for
    // a PHY register or an EEPROM word, 2 for an analog byte.
    c.CallerContext = handle_;
    c.Width = width;
    std::snprintf(c.Text, sizeof c.Text, "%s", text);
    // Marks the text as edited. Without this flag the leave handler would write nothing.
    c.Changed = TRUE;
    return screen;
  }
};

// ---------------------------------------------------------------------------
// Mixed rows.

TEST_F(RegisterScreenTest, MixedRowsAreReadByTheirOwnKindAndPageAndShownWithFiveDigitNumbers) {
  // The low byte 0xEF is 1110 1111, so bit 4 is the one clear bit in it and the row must show 0. A
  // row that ignored its field would show FFFF00EF.
  g_file.mac[0x100] = 0xFFFF00EF;
  g_file.phy[{3, 2}] = 0x796D;
  g_file.analog[{2, 7}] = 0x5A;
  g_file.sideband[{5, 0x40}] = 0x12345678;
  TOVI_REGISTER_DEFINITION rows[] = {
      RegsDefinition(0x100, TOVI_REG_KIND_MAC, 0, 4, 1, "Mac bit 4"),
      RegsDefinition(2, TOVI_REG_KIND_PHY, 3, 0, 0, "Phy word"),
      RegsDefinition(7, TOVI_REG_KIND_ANALOG, 2, 0, 0, "Analog byte"),
      RegsDefinition(0x40, TOVI_REG_KIND_SIDEBAND, 5, 0, 0, "Sideband"),
  };
  Keys({"F11", "Escape"});
  EXPECT_EQ(ToviShowBitFieldRegisters(handle_, rows, 4, nullptr, "Mixed"), OXA_SUCCESS);
  // Comparing the whole list shows one read per row. The pages 3, 2 and 5 in the next three checks
  // come from the rows, as the current PHY page was set to 0 in SetUp.
  EXPECT_EQ(LogOf("ReadMac"), std::vector<std::string>{"0x100"});
  EXPECT_EQ(LogOf("ReadPhy"), std::vector<std::string>{"0x3:0x2"});
  EXPECT_EQ(LogOf("ReadAnalog"), std::vector<std::string>{"0x2:0x7"});
  EXPECT_EQ(LogOf("ReadSideband"), std::vector<std::string>{"0x5:0x40"});
  const std::string& p = Picture();
  // Labels 11 wide: numbers at column 14, values right-aligned on 8 digits
  // ending at column 29.
  EXPECT_EQ(RegsRow(p, 2).substr(2, 30), "Mac bit 4   0x00100        0  ");
  EXPECT_EQ(RegsRow(p, 3).substr(2, 30), "Phy word    0x00002     796D  ");
  EXPECT_EQ(RegsRow(p, 4).substr(2, 30), "Analog byte 0x00007       5A  ");
  EXPECT_EQ(RegsRow(p, 5).substr(2, 30), "Sideband    0x00040 12345678  ");
  EXPECT_TRUE(RegsHas(RegsRow(p, 0), "[ Mixed ]"));
  EXPECT_EQ(RegsRow(p, 22).substr(2, 50), "[F3] Dump to File  [F5] Refresh Screen  [ESC] Exit");
}

TEST_F(RegisterScreenTest, FTypedIntoAOneBitFieldChangesThatBitOnly) {
  // Typing F into a one-bit field keeps just its lowest bit: 1 shifted to bit 4 turns 0xFFFF00EF
  // into 0xFFFF00FF. In the PHY word 0x0F0F, bits 8 to 11 go from F to 5, which gives 0x050F,
  // logged as 0x50F.
  g_file.mac[0x100] = 0xFFFF00EF;
  g_file.phy[{3, 2}] = 0x0F0F;
  TOVI_REGISTER_DEFINITION rows[] = {
      RegsDefinition(0x100, TOVI_REG_KIND_MAC, 0, 4, 1, "Mac bit 4"),
      RegsDefinition(2, TOVI_REG_KIND_PHY, 3, 8, 4, "Phy bits 8-11"),
  };
  // Row 0: Enter, F, Enter. Row 1: Enter, 5, Enter. Then F5 and a picture.
  Keys({"Enter", "F", "Enter", "Down", "Enter", "5", "Enter", "F5", "F11", "Escape"});
  EXPECT_EQ(ToviShowBitFieldRegisters(handle_, rows, 2, nullptr, "Mixed"), OXA_SUCCESS);
  EXPECT_EQ(LogOf("WriteMac"), std::vector<std::string>{"0x100=0xFFFF00FF"});
  EXPECT_EQ(LogOf("WritePhy"), std::vector<std::string>{"0x3:0x2=0x50F"});
  // Each write follows a read of the same register.
  const std::vector<std::string>& log = g_file.log;
  // Looks for the exact write and then at the entry in front of it. The other bits can be kept
  // only if the register is read right before the write, not taken from the value read for
  // display.
  const auto write = std::find(log.begin(), log.end(), "WriteMac 0x100=0xFFFF00FF");
  ASSERT_NE(write, log.end());
  EXPECT_EQ(*(write - 1), "ReadMac 0x100");
  // After F5 the field shows 1 and not the F that was typed. The numbers start two columns further
  // right than in the previous test because the longest label now has 13 characters.
  EXPECT_EQ(RegsRow(Picture(), 2).substr(2, 30), "Mac bit 4     0x00100        1");
  EXPECT_EQ(RegsRow(Picture(), 3).substr(2, 30), "Phy bits 8-11 0x00002        5");
}

// ---------------------------------------------------------------------------
// Write-back on Enter and on leaving a row.

TEST_F(RegisterScreenTest, EnterWritesTheRegisterOnceAndTheRefreshShowsIt) {
  g_file.mac[0x1C] = 0x0000FFFF;
  // Kind 7 and page 9 are deliberately wrong for a MAC row, so the checks at the end can tell that
  // the entry point overwrites both in the caller's array.
  TOVI_REGISTER_DEFINITION rows[] = {RegsDefinition(0x1C, 7, 9, 0, 0, "Control"),
                                     RegsDefinition(0x20, 7, 9, 0, 0, "Status")};
  // Eight digits fill the value and Enter writes it. Down and Up then leave the row and come back,
  // which must not write a second time, and F5 reads the register again before the picture.
  Keys({"Enter", "1", "2", "3", "4", "a", "b", "c", "d", "Enter", "Down", "Up", "F5", "F11", "Escape"});
  EXPECT_EQ(ToviShowMacRegisters(handle_, rows, 2, "MAC"), OXA_SUCCESS);
  EXPECT_EQ(LogOf("WriteMac"), std::vector<std::string>{"0x1C=0x1234ABCD"});
  EXPECT_EQ(RegsRow(Picture(), 2).substr(2, 25), "Control 0x0001C  1234ABCD");
  EXPECT_EQ(RegsRow(Picture(), 3).substr(2, 25), "Status  0x00020  00000000");
  // The entry point made every row a MAC row of page 0.
  EXPECT_EQ(rows[0].Kind, 0u);
  EXPECT_EQ(rows[1].Page, 0u);
}

// One register kind: the digits its value control holds, the slot the write must reach and the
// arguments expected in the log for that slot.
struct RegsLeaveCase {
  std::int32_t kind;
  std::uint8_t width;
  const char* slot;
  std::vector<std::string> expected;
};

class RegisterLeaveTest : public RegisterScreenTest, public testing::WithParamInterface<RegsLeaveCase> {};

TEST_P(RegisterLeaveTest, AChangedRowIsWrittenWhenTheFocusLeavesIt) {
  const RegsLeaveCase& c = GetParam();
  // Keeps the last width digits: 8 gives "0000ABCD", 4 gives "ABCD" and 2 gives "CD", so the text
  // always fills the control exactly.
  const std::string text = std::string("0000ABCD").substr(8 - c.width);
  TOVI_REGISTER_SCREEN* screen = OneRow(c.kind, 0x5, c.width, text.c_str());
  ToviGetLeaveRegisterRowHandler(c.kind)(&screen->Rows->Value);
  EXPECT_EQ(LogOf(c.slot), c.expected);
  // The handler clears the flag after writing, and this is what makes the second call below a
  // no-op.
  EXPECT_FALSE(screen->Rows->Value.Changed);
  // Unchanged, it is not written again.
  ToviGetLeaveRegisterRowHandler(c.kind)(&screen->Rows->Value);
  EXPECT_EQ(LogOf(c.slot), c.expected);
  EXPECT_EQ(ToviFreeRegisterScreen(screen), OXA_SUCCESS);
}

// Logged numbers carry no leading zeros. Analog and sideband entries have the page in front of the
// register, here 0x0, while MAC, indirect and EEPROM entries have the register alone.
INSTANTIATE_TEST_SUITE_P(
    Kinds, RegisterLeaveTest,
    testing::Values(RegsLeaveCase{TOVI_REG_KIND_MAC, 8, "WriteMac", {"0x5=0xABCD"}},
                    RegsLeaveCase{TOVI_REG_KIND_INDIRECT, 8, "WriteIndirect", {"0x5=0xABCD"}},
                    RegsLeaveCase{TOVI_REG_KIND_EEPROM, 4, "WriteEeprom", {"0x5=0xABCD"}},
                    RegsLeaveCase{TOVI_REG_KIND_ANALOG, 2, "WriteAnalog", {"0x0:0x5=0xCD"}},
                    RegsLeaveCase{TOVI_REG_KIND_SIDEBAND, 8, "WriteSideband", {"0x0:0x5=0xABCD"}}));

// Field rows on single-kind screens are written into their field as they
// are shown; mPHY and sideband screens show and write whole registers.
TEST_F(RegisterScreenTest, FieldRowsOfSingleKindScreensAreWrittenAsTheyAreShown) {
  struct Case {
    std::int32_t kind;
    const char* slot;
    const char* expected;
  };
  // All four rows put AB into bits 8 to 15 of 0x111111. Where the field is honoured, the result is
  // 0x11AB11; the sideband and mPHY rows ignore the field and write 0xAB as the whole register.
  for (const Case& c : {Case{TOVI_REG_KIND_MAC, "WriteMac", "0x5=0x11AB11"},
                        Case{TOVI_REG_KIND_INDIRECT, "WriteIndirect", "0x5=0x11AB11"},
                        Case{TOVI_REG_KIND_SIDEBAND, "WriteSideband", "0x0:0x5=0xAB"},
                        Case{TOVI_REG_KIND_MPHY, "WriteMphy", "0x5=0xAB/0x0"}}) {
    SCOPED_TRACE(c.slot);
    g_file.log.clear();
    // Set anew in each round, so that every kind starts from the same value and the log holds the
    // writes of this round alone.
    g_file.mac[5] = 0x111111;
    g_file.indirect[5] = 0x111111;
    g_file.sideband[{0, 5}] = 0x111111;
    g_file.mphy[5] = 0x111111;
    TOVI_REGISTER_SCREEN* screen = ToviCreateRegisterScreen(handle_, c.kind, 0, "Field", nullptr, 0);
    // The two eights are the first bit and the bit count. Eight bits take two hexadecimal digits,
    // hence the width of 2 below.
    ASSERT_EQ(ToviAddRegisterRow(screen, 5, 0, 8, 8, c.kind, "Field", 1, 1), OXA_SUCCESS);
    TOVI_CONTROL& value = screen->Rows->Value;
    value.CallerContext = handle_;
    value.Width = 2;
    std::snprintf(value.Text, sizeof value.Text, "AB");
    value.Changed = TRUE;
    ToviGetLeaveRegisterRowHandler(c.kind)(&value);
    EXPECT_EQ(LogOf(c.slot), std::vector<std::string>{c.expected});
    EXPECT_EQ(ToviFreeRegisterScreen(screen), OXA_SUCCESS);
  }
}

TEST_F(RegisterScreenTest, IndirectValueChangedWithEnterIsWrittenByTheIndirectSlot) {
  // The rows are built with kind 0, the MAC kind, yet the write must land in the indirect slot.
  // The empty WriteMac log at the end rules out that the rows' own kind was followed.
  TOVI_REGISTER_DEFINITION rows[] = {RegsDefinition(0x10, 0, 0, 0, 0, "First"),
                                     RegsDefinition(0x11, 0, 0, 0, 0, "Second")};
  Keys({"Enter", "0", "0", "0", "0", "0", "0", "1", "2", "Enter", "Escape"});
  EXPECT_EQ(ToviShowIndirectRegisters(handle_, rows, 2, "Indirect"), OXA_SUCCESS);
  EXPECT_EQ(LogOf("WriteIndirect"), std::vector<std::string>{"0x10=0x12"});
  EXPECT_TRUE(LogOf("WriteMac").empty());
}

TEST_F(RegisterScreenTest, InvalidTextShowsTheBoxAndWritesNothing) {
  // Two ways to be invalid: "12G4" has the right length but a letter that is no hexadecimal digit,
  // while "ABC" has good digits but one too few for the four-digit control.
  for (const char* text : {"12G4", "ABC"}) {
    SCOPED_TRACE(text);
    g_regsPictures.clear();
    g_file.log.clear();
    TOVI_REGISTER_SCREEN* screen = OneRow(TOVI_REG_KIND_EEPROM, 0x5, 4, text);
    // F11 is read while the message box is open, so the picture holds its text. Enter then closes
    // the box, and without it the handler would go on waiting for a key.
    Keys({"F11", "Enter"});
    ToviGetLeaveRegisterRowHandler(TOVI_REG_KIND_EEPROM)(&screen->Rows->Value);
    // The whole log is empty, not just its writes: the text is checked before the adapter is
    // touched at all.
    EXPECT_TRUE(g_file.log.empty());
    EXPECT_TRUE(RegsHas(Picture(), std::string("The value '") + text + "' is invalid."));
    EXPECT_TRUE(RegsHas(Picture(), "You must enter characters with values 0-9, A-F"));
    EXPECT_STREQ(screen->Rows->Value.Text, text);  // kept until the next refresh
    // The flag is cleared even though the text was refused, so leaving the row again does not try
    // to write it.
    EXPECT_FALSE(screen->Rows->Value.Changed);
    EXPECT_EQ(ToviFreeRegisterScreen(screen), OXA_SUCCESS);
  }
}

// ---------------------------------------------------------------------------
// Failed write-backs.

struct RegsFailureCase {
  std::int32_t kind;
  std::uint8_t width;
  const char* failing;       // slot that fails, "" none
  bool manageability;        // the manageability slot filled
  const char* boxText;       // "" no box
  // The expected log without its reads, in order. An entry is the slot name, a space and the
  // arguments, which is why slots without arguments end in a space.
  std::vector<std::string> log;
};

class RegisterWriteFailureTest : public RegisterScreenTest, public testing::WithParamInterface<RegsFailureCase> {};

TEST_P(RegisterWriteFailureTest, AFailedWriteNamesTheRegisterAndTheStatus) {
  const RegsFailureCase& c = GetParam();
  // SetUp installed the slots with the manageability one left empty; installing again with true
  // fills it in.
  if (c.manageability) register_file_adapter::Install(record_->Operations, true);
  // A failing slot still logs its call, so the call that fails appears in the expected list as
  // well.
  if (c.failing[0] != '\0') g_file.failing.insert(c.failing);
  TOVI_REGISTER_SCREEN* screen = OneRow(c.kind, 0x5, c.width, std::string("00001234").substr(8 - c.width).c_str());
  Keys({"F11", "Enter"});
  // Remembers how many keys are waiting. When no box is expected, the count must be the same after
  // the handler returns.
  const std::size_t queued = g_regsConsole->Keys.size();
  ToviGetLeaveRegisterRowHandler(c.kind)(&screen->Rows->Value);
  std::vector<std::string> writes;
  for (const std::string& line : g_file.log) {
    // A search that can match only at position 0 is a prefix test. Reads are dropped because this
    // table is about the order of the writes.
    if (line.rfind("Read", 0) != 0) writes.push_back(line);
  }
  EXPECT_EQ(writes, c.log);
  if (c.boxText[0] == '\0') {
    EXPECT_TRUE(g_regsPictures.empty());
    EXPECT_EQ(g_regsConsole->Keys.size(), queued);  // no box read them
  } else {
    EXPECT_TRUE(RegsHas(Picture(), c.boxText)) << Picture();
    EXPECT_TRUE(RegsHas(Picture(), "0xC86A2005"));
  }
  EXPECT_EQ(ToviFreeRegisterScreen(screen), OXA_SUCCESS);
}

// For an EEPROM word the order is word, manageability, checksum. A failed word write stops the
// sequence, since checksums over a word that was not stored are of no use, but a failed
// manageability update is reported and the checksum is still written after it.
INSTANTIATE_TEST_SUITE_P(
    Slots, RegisterWriteFailureTest,
    testing::Values(
        RegsFailureCase{TOVI_REG_KIND_MAC, 8, "WriteMac", false, "Writing register 0x5 failed", {"WriteMac 0x5=0x1234"}},
        RegsFailureCase{TOVI_REG_KIND_EEPROM, 4, "WriteEeprom", false, "Writing EEPROM word 0x5 failed",
                        {"WriteEeprom 0x5=0x1234"}},
        RegsFailureCase{TOVI_REG_KIND_EEPROM, 4, "UpdateChecksum", false,
                        "Writing EEPROM checksum after EEPROM word 0x5 failed",
                        {"WriteEeprom 0x5=0x1234", "UpdateChecksum "}},
        RegsFailureCase{TOVI_REG_KIND_EEPROM, 4, "UpdateManageability", true,
                        "Writing manageability checksums after EEPROM word 0x5 failed",
                        {"WriteEeprom 0x5=0x1234", "UpdateManageability ", "UpdateChecksum "}},
        // An empty manageability slot is no failure: the checksum follows.
        RegsFailureCase{TOVI_REG_KIND_EEPROM, 4, "", false, "", {"WriteEeprom 0x5=0x1234", "UpdateChecksum "}},
        RegsFailureCase{TOVI_REG_KIND_EEPROM, 4, "", true, "",
                        {"WriteEeprom 0x5=0x1234", "UpdateManageability ", "UpdateChecksum "}},
        RegsFailureCase{TOVI_REG_KIND_PHY, 4, "WritePhy", false, "Writing PHY register 0x5 failed",
                        {"WritePhy 0x0:0x5=0x1234"}}));

TEST_F(RegisterScreenTest, EepromWordWriteLeavesAValidChecksum) {
  // Fills the words in front of the checksum word, so the stored checksum has to come from the
  // update that follows the write of word 5.
  for (std::uint32_t w = 0; w < register_file_adapter::kChecksumWord; ++w) g_file.eeprom[w] = 0x1111;
  TOVI_REGISTER_SCREEN* screen = OneRow(TOVI_REG_KIND_EEPROM, 0x5, 4, "BEEF");
  ToviGetLeaveRegisterRowHandler(TOVI_REG_KIND_EEPROM)(&screen->Rows->Value);
  std::uint16_t sum = 0;
  for (std::uint32_t w = 0; w <= register_file_adapter::kChecksumWord; ++w) {
    // The addition is done in int, and the cast brings it back to 16 bits. The sum over all words
    // including the checksum word must come to the target modulo 0x10000.
    sum = static_cast<std::uint16_t>(sum + g_file.eeprom[w]);
  }
  EXPECT_EQ(g_file.eeprom[5], 0xBEEF);
  EXPECT_EQ(sum, register_file_adapter::kChecksumTarget);
  EXPECT_EQ(ToviFreeRegisterScreen(screen), OXA_SUCCESS);
}

// ---------------------------------------------------------------------------
// Refresh failures end the driver.

TEST_F(RegisterScreenTest, ARefreshThatCannotRunEndsTheDriverWithItsStatus) {
  // The MAC row is valid and comes first, while kind 5 is not a kind a row can be read by. The
  // refresh therefore gets through one row before it gives up.
  TOVI_REGISTER_DEFINITION refused[] = {RegsDefinition(0x10, TOVI_REG_KIND_MAC), RegsDefinition(0x11, 5)};
  // These two keys are there to stay unread. If one of the four calls showed a box or waited for
  // input, the count checked below would drop.
  Keys({"Enter", "Enter"});
  EXPECT_EQ(ToviShowBitFieldRegisters(handle_, refused, 2, nullptr, "Refused"), OXA_INVALID_PARAMETER);
  TOVI_REGISTER_DEFINITION i2c[] = {RegsDefinition(0x10, TOVI_REG_KIND_I2C_COMBINED)};
  EXPECT_EQ(ToviShowBitFieldRegisters(handle_, i2c, 1, nullptr, "I2C"), OXA_INVALID_PARAMETER);
  EXPECT_EQ(ToviShowRegisterScreen(handle_, refused, 2, "Kind 5", 5, nullptr, 0), OXA_INVALID_PARAMETER);
  // A screen without rows has a status of its own, different from the invalid parameter status of
  // a refused kind.
  EXPECT_EQ(ToviShowRegisterScreen(handle_, refused, 0, "Empty", 0, nullptr, 0), 0xC86C0009u);
  // Nothing was drawn or waited for; no register was read.
  EXPECT_EQ(g_regsConsole->Keys.size(), 2u);
  EXPECT_EQ(g_regsConsole->ReadsPastEnd, 0);
  // Only the MAC row in front of the refused one was read.
  EXPECT_EQ(g_file.log, std::vector<std::string>{"ReadMac 0x10"});
  // Checked on the console itself, because no key is read here and so the hook has no chance to
  // take a picture.
  EXPECT_TRUE(g_regsConsole->RowText(22).find("[F3]") == std::string::npos);
}

TEST_F(RegisterScreenTest, GbeMphyFieldsShowSixRowsWhateverTheCount) {
  // The low 16 bits of this value are the 0x1234 that the addr row shows, while other rows show
  // other fields of the same register.
  g_file.mac[0x24] = 0x100D1234;
  g_file.mac[0xE0C] = 0x1;
  g_file.mac[0xE10] = 0xCAFEF00D;
  // The caller's rows are a null pointer and the count is ignored: 0, 2 and 6 give the same six
  // rows. A count of 0 is no error here, unlike in ToviShowRegisterScreen.
  for (std::uint32_t count : {0u, 2u, 6u}) {
    SCOPED_TRACE(count);
    g_regsPictures.clear();
    g_file.log.clear();
    Keys({"F11", "Escape"});
    EXPECT_EQ(ToviShowGbeMphyFields(handle_, nullptr, count, "GbE mPHY"), OXA_SUCCESS);
    // Register 0x24 is read four times, once for each of its field rows; a value read for one row
    // is not reused for the next.
    EXPECT_EQ(LogOf("ReadMac"), (std::vector<std::string>{"0x24", "0xE0C", "0x24", "0x24", "0x24", "0xE10"}));
    const std::string& p = Picture();
    EXPECT_TRUE(RegsHas(RegsRow(p, 2), "GBE_MPHY_ADDR_CTRL.set_pll_enable 0x00024  00000001"));
    EXPECT_TRUE(RegsHas(RegsRow(p, 4), "GBE_MPHY_ADDR_CTLR.resp_stat      0x00024  00000003"));
    EXPECT_TRUE(RegsHas(RegsRow(p, 6), "GBE_MPHY_ADDR_CTLR.addr           0x00024  00001234"));
    EXPECT_TRUE(RegsHas(RegsRow(p, 7), "GBE_MPHY_DATA                     0x00E10  CAFEF00D"));
  }
}

// ---------------------------------------------------------------------------
// Two columns.

TEST_F(RegisterScreenTest, TwoColumnsLinkEachRowToItsNeighbourAcross) {
  std::vector<TOVI_REGISTER_DEFINITION> rows;
  // Row i sits at 0x100 + 4 * i, so row 10 is register 0x128, the one the write below must reach.
  // The screen itself puts the row index into "R%02d".
  for (std::uint32_t i = 0; i < 21; ++i) rows.push_back(RegsDefinition(0x100 + 4 * i, 0, 0, 0, 0, "R%02d"));
  // Up from row 0 wraps to row 20; Right goes to row 10 across.
  Keys({"F11", "Up", "Right", "Enter", "0", "0", "0", "0", "0", "0", "4", "2", "Enter", "Escape"});
  EXPECT_EQ(ToviShowMacRegisters(handle_, rows.data(), 21, "Two"), OXA_SUCCESS);
  EXPECT_EQ(LogOf("WriteMac"), std::vector<std::string>{"0x128=0x42"});
  const std::string& p = Picture();
  // Ten rows left, eleven right; labels carry their index (the columns are
  // measured on the label's text "R%02d").
  EXPECT_EQ(RegsRow(p, 2).substr(2, 23), "R00   0x00100  00000000");
  EXPECT_EQ(RegsRow(p, 11).substr(2, 3), "R09");
  EXPECT_EQ(RegsRow(p, 2).substr(27, 23), "R10   0x00128  00000000");
  EXPECT_EQ(RegsRow(p, 12).substr(27, 3), "R20");
  // The left column ends at screen row 11 with R09, so next to R20 its label area must be blank.
  EXPECT_EQ(RegsRow(p, 12).substr(2, 3), "   ");
}

// ---------------------------------------------------------------------------
// PHY screens.

struct RegsPanelCase {
  // An address of -1 stands for an adapter on which no PHY was found. Texts in shown must appear
  // somewhere in the picture, and those in absent must not.
  std::int32_t address;
  std::uint32_t id;
  std::vector<std::string> shown;
  std::vector<std::string> absent;
};

class RegisterPhyPanelTest : public RegisterScreenTest, public testing::WithParamInterface<RegsPanelCase> {};

TEST_P(RegisterPhyPanelTest, PanelShowsThePhysIdentity) {
  const RegsPanelCase& c = GetParam();
  g_file.phyAddress = c.address;
  g_file.phyId = c.id;
  const std::uint32_t offsets[] = {0, 1};
  Keys({"F11", "Escape"});
  EXPECT_EQ(ToviShowPhyRegisters(handle_, offsets, 2, "PHY"), OXA_SUCCESS);
  const std::string& p = Picture();
  EXPECT_EQ(RegsRow(p, 2).substr(3, 15), "[PHY Registers]");
  EXPECT_EQ(RegsRow(p, 2).substr(33, 13), "[PHY Details]");
  for (const std::string& text : c.shown) EXPECT_TRUE(RegsHas(p, text)) << text << "\n" << p;
  for (const std::string& text : c.absent) EXPECT_FALSE(RegsHas(p, text)) << text;
  // The register window ends at column 58.
  EXPECT_EQ(static_cast<unsigned char>(RegsRow(p, 0)[58]), 0xBBu);
}

// The identity splits into OUI, model and revision. 0x02A80312 shifted right by 10 is 0xAA00, bits
// 4 to 9 are 0x31 and the low four bits are 2; 0x0156DC05 shifted right by 10 is 0x55B7. "PHY
// Rev:" with its colon does not match "PHY Revision:", so the first case can demand one and forbid
// the other.
INSTANTIATE_TEST_SUITE_P(
    Phys, RegisterPhyPanelTest,
    testing::Values(
        RegsPanelCase{1,
                      0x02A80312,
                      {"PHY Address:  0x00000001", "PHY OUI:      0x00AA00", "PHY Model:    0x31",
                       "PHY Revision: 0x2", "PHY Vendor:   Vemra ", "PHY Page:     0x0",
                       "[F7] Set PHY Page  [F8] Set Phy Address [F9] Set Offset"},
                      {"PHY Rev:", "Vemra-"}},
        RegsPanelCase{2, 0x0156DC05, {"PHY Vendor:   Vemra-T", "PHY Rev:      0123", "PHY OUI:      0x0055B7"}, {}},
        RegsPanelCase{3, 0x0158DC05, {"PHY Vendor:   Vemra-S"}, {"PHY Rev:"}},
        RegsPanelCase{3, 0x12345678, {"PHY Vendor:   Other 1234"}, {"Vemra"}},
        RegsPanelCase{-1, 0x02A80312, {"No PHY Found"}, {"PHY Page:", "[F7]", "PHY Address:", "PHY Vendor"}}));

TEST_F(RegisterScreenTest, MakersPhyGetsPageZeroWrittenToRegister31BeforeThePanel) {
  // The two identities differ only in the revision, the low four bits. Revision 0 gets the page
  // write through the plain slot and revision 2 gets none, although OUI and model are the same.
  for (std::uint32_t id : {0x02A80310u, 0x02A80312u}) {
    g_file.log.clear();
    g_file.phyId = id;
    const std::uint32_t offsets[] = {0};
    Keys({"Escape"});
    EXPECT_EQ(ToviShowPhyRegisters(handle_, offsets, 1, "PHY"), OXA_SUCCESS);
    EXPECT_EQ(LogOf("WritePhyPlain"),
              id == 0x02A80310u ? std::vector<std::string>{"0x0:0x1F=0x0"} : std::vector<std::string>{});
  }
}

// The module the register file reports, whether the display-only entry point is used, and the page
// and register the first read must go to.
struct RegsPageCase {
  std::uint32_t module;
  bool view;
  const char* firstRead;
};

class RegisterPhyPageTest : public RegisterScreenTest, public testing::WithParamInterface<RegsPageCase> {};

TEST_P(RegisterPhyPageTest, PhyEntryPointsChooseTheFirstPageByModule) {
  const RegsPageCase& c = GetParam();
  g_file.module = c.module;
  // A page left over from earlier use. No expected read has page 7, so the entry point must choose
  // the page itself and not keep the old one.
  ToviSetPhyPage(7);
  const std::uint32_t offsets[] = {4};
  Keys({"Escape"});
  EXPECT_EQ(c.view ? ToviViewPhyRegisters(handle_, offsets, 1, "PHY") : ToviShowPhyRegisters(handle_, offsets, 1, "PHY"),
            OXA_SUCCESS);
  EXPECT_EQ(LogOf("ReadPhy"), std::vector<std::string>{c.firstRead});
}

// The editable screen starts on page 1 for modules 3 and 4, the display-only one for module 3 but
// not for module 4. Module 4 is thus the case that tells the two entry points apart.
INSTANTIATE_TEST_SUITE_P(Modules, RegisterPhyPageTest,
                         testing::Values(RegsPageCase{0, false, "0x0:0x4"}, RegsPageCase{3, false, "0x1:0x4"},
                                         RegsPageCase{4, false, "0x1:0x4"}, RegsPageCase{3, true, "0x1:0x4"},
                                         RegsPageCase{4, true, "0x0:0x4"}, RegsPageCase{5, true, "0x0:0x4"}));

TEST_F(RegisterScreenTest, PageSelectWriteChangesThePageReadNext) {
  // The first row is the page select register, logged as 0x16. Writing 5 to it must also move the
  // console's own page setting, or the following reads would still ask for page 0.
  const std::uint32_t offsets[] = {register_file_adapter::kPageSelectRegister, 1};
  Keys({"Enter", "0", "0", "0", "5", "Enter", "F5", "F11", "Escape"});
  EXPECT_EQ(ToviShowPhyRegisters(handle_, offsets, 2, "PHY"), OXA_SUCCESS);
  EXPECT_EQ(LogOf("WritePhy"), std::vector<std::string>{"0x0:0x16=0x5"});
  EXPECT_EQ(ToviGetPhyPage(), 5u);
  const std::vector<std::string> reads = LogOf("ReadPhy");
  // Guards the index arithmetic below, which would wrap around with fewer than two reads. The last
  // two entries are the final pass over the two rows.
  ASSERT_GE(reads.size(), 2u);
  EXPECT_EQ(reads[reads.size() - 2], "0x5:0x16");
  EXPECT_EQ(reads.back(), "0x5:0x1");
  EXPECT_TRUE(RegsHas(Picture(), "PHY Page:     0x5"));
}

TEST_F(RegisterScreenTest, F7AsksForThePhyPage) {
  const std::uint32_t offsets[] = {1};
  // The prompt reads hexadecimal, so "A" becomes page 0xA. The last read in the log shows that the
  // screen fetched its row again from the new page without F5.
  Keys({"F7", "Backspace", "A", "Enter", "Enter", "F11", "Escape"});
  EXPECT_EQ(ToviShowPhyRegisters(handle_, offsets, 1, "PHY"), OXA_SUCCESS);
  EXPECT_EQ(ToviGetPhyPage(), 0xAu);
  EXPECT_EQ(LogOf("ReadPhy").back(), "0xA:0x1");
}

// Module that claims the record, key pressed and whether that key opens a prompt there or only a
// message box.
struct RegsModuleKeyCase {
  OXA_MODULE_NUMBER module;
  const char* key;
  bool supported;
};

class RegisterPhyKeyTest : public RegisterScreenTest, public testing::WithParamInterface<RegsModuleKeyCase> {};

TEST_P(RegisterPhyKeyTest, F8AndF9PromptOnlyOnTheirModules) {
  const RegsModuleKeyCase& c = GetParam();
  g_regsClaimingModule = c.module;
  const std::uint32_t offsets[] = {2};
  // A prompt takes "Backspace 1 0 Enter Enter"; a message box takes the first Enter.
  Keys({c.key, "F11", "Backspace", "1", "0", "Enter", "Enter", "Escape"});
  EXPECT_EQ(ToviShowPhyRegisters(handle_, offsets, 1, "PHY"), OXA_SUCCESS);
  const std::string& p = Picture();
  const bool f8 = std::string(c.key) == "F8";
  if (!c.supported) {
    EXPECT_TRUE(RegsHas(p, "Not Supported by this adapter"));
    EXPECT_TRUE(LogOf("SetPhyAddress").empty());
    EXPECT_EQ(ToviGetPhyOffsetBase(), 0u);
    return;
  }
  EXPECT_TRUE(RegsHas(p, f8 ? "Enter PHY Address in Hexadecimal" : "Enter PHY Register Offset in Hexadecimal"));
  if (f8) {
    EXPECT_EQ(LogOf("SetPhyAddress"), std::vector<std::string>{"0x10"});
    EXPECT_EQ(ToviGetPhyAddressSetting(), 0x10u);
  } else {
    EXPECT_EQ(ToviGetPhyOffsetBase(), 0x10u);
    // The offset base is added to the row's own number: 0x10 + 2 = 0x12.
    EXPECT_EQ(LogOf("ReadPhy").back(), "0x0:0x12");
  }
}

INSTANTIATE_TEST_SUITE_P(Modules, RegisterPhyKeyTest,
                         testing::Values(RegsModuleKeyCase{0, "F8", true}, RegsModuleKeyCase{3, "F8", true},
                                         RegsModuleKeyCase{5, "F8", true}, RegsModuleKeyCase{1, "F8", false},
                                         RegsModuleKeyCase{2, "F8", false}, RegsModuleKeyCase{5, "F9", true},
                                         RegsModuleKeyCase{0, "F9", false}, RegsModuleKeyCase{3, "F9", false}));

TEST_F(RegisterScreenTest, OffsetBaseSetByF9StaysForTheNextScreen) {
  g_regsClaimingModule = 5;
  // The panel lists these addresses only when the flag is set. Port n stands on screen row 13 + n,
  // so port 0 is on row 13 and port 3 on row 16.
  record_->ExternalPhyInfoValid = 1;
  record_->ExternalPhyAddresses[0] = 0x10;
  record_->ExternalPhyAddresses[3] = 0x13;
  // The value is placed at 0x12 and not at 2, so it can show up only if the base 0x10 was added to
  // the row's offset 2.
  g_file.phy[{0, 0x12}] = 0x0BAD;
  const std::uint32_t offsets[] = {2};
  Keys({"F9", "Backspace", "1", "0", "Enter", "Enter", "F11", "Escape"});
  EXPECT_EQ(ToviShowPhyRegisters(handle_, offsets, 1, "PHY"), OXA_SUCCESS);
  const std::string& p = Picture();
  EXPECT_EQ(RegsRow(p, 4).substr(3, 11), "0x0012 0BAD");
  EXPECT_TRUE(RegsHas(RegsRow(p, 12), "Available PHY Addresses:"));
  EXPECT_TRUE(RegsHas(RegsRow(p, 13), "Port0:        0x00000010"));
  EXPECT_TRUE(RegsHas(RegsRow(p, 16), "Port3:        0x00000013"));
  // The next screen reads 0x12 for row 2, and writes go there too.
  g_file.log.clear();
  Keys({"Enter", "0", "0", "0", "7", "Enter", "Escape"});
  EXPECT_EQ(ToviShowPhyRegisters(handle_, offsets, 1, "PHY"), OXA_SUCCESS);
  EXPECT_EQ(LogOf("ReadPhy").front(), "0x0:0x12");
  EXPECT_EQ(LogOf("WritePhy"), std::vector<std::string>{"0x0:0x12=0x7"});
}

TEST_F(RegisterScreenTest, AvailableAddressesNeedTheFortyGigModuleAndTheValidFlag) {
  record_->ExternalPhyAddresses[0] = 0x10;
  // Each case lacks one of the two conditions: module 5 without the flag, then module 3 with it.
  // The list must stay away in both.
  for (const auto& [module, valid] : {std::pair<OXA_MODULE_NUMBER, std::uint8_t>{5, 0}, {3, 1}}) {
    g_regsPictures.clear();
    g_regsClaimingModule = module;
    record_->ExternalPhyInfoValid = valid;
    const std::uint32_t offsets[] = {2};
    Keys({"F11", "Escape"});
    EXPECT_EQ(ToviShowPhyRegisters(handle_, offsets, 1, "PHY"), OXA_SUCCESS);
    EXPECT_FALSE(RegsHas(Picture(), "Available PHY Addresses:"));
  }
}

TEST_F(RegisterScreenTest, FirstTenGigModuleWritesPhyRowsThroughTheMdioDevice) {
  g_file.module = 2;
  ToviSetPhyPage(0);
  g_file.phy[{0, 1}] = 0x1111;
  TOVI_REGISTER_SCREEN* screen = OneRow(TOVI_REG_KIND_PHY, 0x1, 4, "2222");
  // Changed after the row was made with page 0, so the 3 in the log can come only from the page
  // setting in force when the row is written.
  ToviSetPhyPage(3);
  ToviGetLeaveRegisterRowHandler(TOVI_REG_KIND_PHY)(&screen->Rows->Value);
  // The whole log is compared: the page goes out as the MDIO device first, then the plain slots
  // read and write the register. A call to the ordinary PHY write slot would show up here.
  EXPECT_EQ(g_file.log, (std::vector<std::string>{"SetMdioDevice 0x3", "ReadPhyPlain 0x3:0x1",
                                                  "WritePhyPlain 0x3:0x1=0x2222"}));
  EXPECT_EQ(ToviFreeRegisterScreen(screen), OXA_SUCCESS);
}

// ---------------------------------------------------------------------------
// Display-only screens and extra actions.

TEST_F(RegisterScreenTest, DisplayOnlyScreensTakeTheirKeysAndEditNothing) {
  g_file.mac[0x10] = 0x55;
  TOVI_REGISTER_DEFINITION rows[] = {RegsDefinition(0x10, 0, 0, 0, 0, "Only")};
  // On a display-only screen Enter opens no edit, so the "1" has nowhere to go. Down, Enter, 1 and
  // Up cause no refresh either, which the count of two reads confirms.
  Keys({"Down", "Enter", "1", "Up", "F5", "F11", "Escape"});
  EXPECT_EQ(ToviViewMacRegisters(handle_, rows, 1, "View"), OXA_SUCCESS);
  EXPECT_EQ(LogOf("ReadMac").size(), 2u);  // the first pass and F5
  EXPECT_TRUE(LogOf("WriteMac").empty());
  EXPECT_EQ(RegsRow(Picture(), 2).substr(2, 22), "Only 0x00010  00000055");
  EXPECT_EQ(g_regsConsole->ReadsPastEnd, 0);
}

// Display-only concerns the register values; the page prompt still works there and leads to a new
// read.
TEST_F(RegisterScreenTest, DisplayOnlyPhyScreenPromptsOnF7) {
  const std::uint32_t offsets[] = {1};
  Keys({"F7", "Backspace", "3", "Enter", "Enter", "Escape"});
  EXPECT_EQ(ToviViewPhyRegisters(handle_, offsets, 1, "PHY"), OXA_SUCCESS);
  EXPECT_EQ(ToviGetPhyPage(), 3u);
  EXPECT_EQ(LogOf("ReadPhy").back(), "0x3:0x1");
}

int g_regsActions = 0;
// The first call leaves the screen running and the second asks it to end, so one test covers both
// answers. The counter is global because the action is a plain function, and the test resets it
// before use.
void RegsExtraAction(TOVI_EXTRA_ACTION* action) {
  ++g_regsActions;
  action->Exit = g_regsActions >= 2 ? 1 : 0;
}

TEST_F(RegisterScreenTest, ExtraActionRunsOnItsKeyAndEndsTheScreenWhenItSaysSo) {
  g_regsActions = 0;
  TOVI_EXTRA_ACTION action = {};
  action.Action = RegsExtraAction;
  action.ActionCode = 0xF100;  // F1
  std::snprintf(action.KeyLabel, sizeof action.KeyLabel, "[F1]");
  std::snprintf(action.Description, sizeof action.Description, "Reset Counters");
  TOVI_REGISTER_DEFINITION rows[] = {RegsDefinition(0x10, TOVI_REG_KIND_MAC, 0, 0, 0, "Counter")};
  Keys({"F11", "F1", "F1", "Escape"});
  EXPECT_EQ(ToviShowBitFieldRegisters(handle_, rows, 1, &action, "Counters"), OXA_SUCCESS);
  EXPECT_EQ(g_regsActions, 2);
  EXPECT_EQ(g_regsConsole->Keys.size(), 1u);  // Escape was not needed
  const std::string line = "[F3] Dump to File  [F5] Refresh Screen  [F1] Reset Counters [ESC] Exit";
  // One character more than the footer is compared, so that text running on directly after "Exit"
  // would be noticed.
  EXPECT_EQ(RegsRow(Picture(), 22).substr(2, line.size() + 1), line + " ");
}

TEST_F(RegisterScreenTest, ExtraActionWithoutARoutineIsIgnored) {
  // Zero initialization leaves the routine pointer null, while the key code is set. Pressing the
  // key must not call through that pointer.
  TOVI_EXTRA_ACTION action = {};
  action.ActionCode = 0xF100;
  TOVI_REGISTER_DEFINITION rows[] = {RegsDefinition(0x10, TOVI_REG_KIND_MAC, 0, 0, 0, "Counter")};
  Keys({"F1", "Escape"});
  EXPECT_EQ(ToviShowBitFieldRegisters(handle_, rows, 1, &action, "Counters"), OXA_SUCCESS);
  EXPECT_EQ(LogOf("ReadMac").size(), 2u);  // F1 led to another pass
  EXPECT_EQ(g_regsConsole->ReadsPastEnd, 0);
}

TEST_F(RegisterScreenTest, KindTenShowsTheNumberWithoutBitThirtyOne) {
  // Without bit 31 the numbers are 0x00000004 and 0x71000004. The first fits the four-digit column
  // and the second does not. The reads in the log still carry the full numbers with bit 31 set.
  TOVI_REGISTER_DEFINITION rows[] = {RegsDefinition(0x80000004u, 0, 0, 0, 0, "High"),
                                     RegsDefinition(0xF1000004u, 0, 0, 0, 0, "Wide")};
  Keys({"F11", "Escape"});
  EXPECT_EQ(ToviShowMacRegistersAlt(handle_, rows, 2, "Alt"), OXA_SUCCESS);
  EXPECT_EQ(RegsRow(Picture(), 2).substr(2, 12), "High 0x0004 ");
  // A number wider than its column runs into the value that follows.
  EXPECT_EQ(RegsRow(Picture(), 3).substr(2, 14), "Wide 0x7100000");
  EXPECT_EQ(LogOf("ReadMac"), (std::vector<std::string>{"0x80000004", "0xF1000004"}));
}

TEST_F(RegisterScreenTest, EntryPointsRefuseMissingRowsOrTitle) {
  TOVI_REGISTER_DEFINITION rows[] = {RegsDefinition(0x10, 0)};
  // One row is claimed in each call, so a refusal comes from the missing pointer and not from an
  // empty count. The null title is paired with valid rows for the same reason.
  EXPECT_EQ(ToviShowMacRegisters(handle_, nullptr, 1, "T"), OXA_INVALID_PARAMETER);
  EXPECT_EQ(ToviShowMacRegisters(handle_, rows, 1, nullptr), OXA_INVALID_PARAMETER);
  EXPECT_EQ(ToviShowMacRegistersAlt(handle_, rows, 1, nullptr), OXA_INVALID_PARAMETER);
  EXPECT_EQ(ToviViewMacRegisters(handle_, nullptr, 1, "T"), OXA_INVALID_PARAMETER);
  EXPECT_EQ(ToviShowBitFieldRegisters(handle_, nullptr, 1, nullptr, "T"), OXA_INVALID_PARAMETER);
  EXPECT_EQ(ToviShowPhyRegisters(handle_, nullptr, 1, "T"), OXA_INVALID_PARAMETER);
  EXPECT_TRUE(g_file.log.empty());
  EXPECT_EQ(g_regsConsole->ReadsPastEnd, 0);
}

TEST_F(RegisterScreenTest, ConfigurationRowsOfAnAdapterThatIsNotOpenReadNothing) {
  TOVI_REGISTER_DEFINITION rows[] = {RegsDefinition(4, TOVI_REG_KIND_PCI, 0, 0, 0, "Command")};
  for (std::int32_t kind : {TOVI_REG_KIND_PCI, TOVI_REG_KIND_PCIE}) {
    g_regsPictures.clear();
    Keys({"F11", "Escape"});
    // The null handle stands for an adapter that is not open. The screen still runs and reports
    // success, with the value shown as zeros. The kind under test is the one passed for the
    // screen; the row itself says PCI in both rounds.
    EXPECT_EQ(ToviShowRegisterScreen(nullptr, rows, 1, "PCI", kind, nullptr, 0), OXA_SUCCESS);
    EXPECT_EQ(RegsRow(Picture(), 2).substr(2, 25), "Command 0x00004  00000000");
  }
}

}  // namespace tovicontl_regscreen_test
