// The debug-output settings dialog on the headless console: the option
// table, its two-column layout and links, the marks that follow the primary
// debug mask, F6 over all bits, the F7 switch between debugger output and
// the log file, and the allocation failure. A hook on F11 takes a picture of
// the screen while the dialog waits for its keys.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "console/src/tests/headless_screen.h"
#include "console/src/tovicontl.h"
#include "console/src/tovicontl_debug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"

namespace tovicontl_debug_test {

namespace fs = std::filesystem;

constexpr std::uint8_t kDebugF11 = 133;
constexpr const char kDebugOpening[] = "-------------Opening debuglog file-------------";
constexpr const char kDebugClosing[] = "-------------Closing debuglog file-------------";
constexpr const char kDebuggerLine[] = "[ESC]   - Exit with current options. (Mode: Output to Debugger)         ";

host::HeadlessConsole* g_debugConsole = nullptr;
std::vector<std::vector<std::string>> g_debugPictures;

void DebugTakePicture(std::uint64_t) {
  std::vector<std::string> rows;
  for (int row = 0; row < 25; ++row) rows.push_back(g_debugConsole->RowText(row));
  g_debugPictures.push_back(rows);
}

std::string DebugReadFile(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

int DebugCount(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class DebugOptionsTest : public HeadlessScreenTest {
 protected:
  void SetUp() override {
    HeadlessScreenTest::SetUp();
    _OxaResetDebugState();
    g_debugConsole = console_;
    g_debugPictures.clear();
    ASSERT_EQ(ToviAddKeyHook(kDebugF11, DebugTakePicture, 0), OXA_SUCCESS);
    const char* base = std::getenv("TEST_TMPDIR");
    const fs::path parent = base != nullptr ? fs::path(base) : fs::temp_directory_path();
    root_ = parent / ("tovi-debug-" + std::to_string(::getpid()) + "-" +
                      testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
    saved_ = fs::current_path();
    fs::current_path(root_);
  }
  void TearDown() override {
    _OxaFailAllocationsOfSize(0, 0, 0);
    _OxaResetDebugState();
    (void)ToviRemoveKeyHook(kDebugF11);
    fs::current_path(saved_);
    fs::remove_all(root_);
    HeadlessScreenTest::TearDown();
  }
  // Runs the library's dialog on the keys; the flag as it comes back.
  BOOLEAN Show(const std::vector<std::string>& keys, BOOLEAN flag = 0, const char* path = nullptr) {
    EXPECT_TRUE(console().QueueKeys(keys));
    ToviShowDebugPrintOptions(path, &flag);
    EXPECT_TRUE(console().Keys.empty());
    EXPECT_EQ(console().ReadsPastEnd, 0);
    return flag;
  }
  const std::string& Picture(std::size_t index, int row) const { return g_debugPictures.at(index).at(row); }
  std::string PictureText(std::size_t index, int row, int column, int length) const {
    return Picture(index, row).substr(static_cast<std::size_t>(column), static_cast<std::size_t>(length));
  }
  // A picture's row inside the frame, trailing blanks dropped.
  std::string TrimmedRow(std::size_t index, int row) const {
    std::string text = PictureText(index, row, 4, 74);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
  }
  // The option marks on the screen now: "*" three columns left of each
  // option of the library's table, in its two columns of 13.
  std::string Marks() const {
    std::string marks;
    for (int i = 0; i < 26; ++i) {
      const int row = 2 + i % 13;
      const int column = i < 13 ? 5 : 45;
      marks += static_cast<char>(Char(row, column));
    }
    return marks;
  }

  fs::path root_;
  fs::path saved_;
};

TEST(DebugOptionTable, HoldsTwentySixNamedOptionsOfOneDistinctBitEach) {
  std::uint32_t count = 0;
  const TOVI_DEBUG_OPTION* table = _ToviGetDebugOptionTable(&count);
  ASSERT_EQ(count, 26u);
  std::set<std::string> names;
  std::uint64_t all = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    SCOPED_TRACE("row " + std::to_string(i));
    ASSERT_NE(table[i].Name, nullptr);
    const std::string name = table[i].Name;
    EXPECT_FALSE(name.empty());
    EXPECT_LT(name.size(), 40u);  // fits its column
    EXPECT_TRUE(names.insert(name).second) << name;
    EXPECT_EQ(table[i].Mask & (table[i].Mask - 1), 0u) << name;  // one bit
    EXPECT_LE(table[i].Mask, 0xFFFFFFFFu) << name;
    EXPECT_EQ(all & table[i].Mask, 0u) << name;
    all |= table[i].Mask;
  }
  // 0x1 up to 0x1000000 in order, then the caller's bit.
  EXPECT_EQ(all, 0x81FFFFFFu);
  EXPECT_STREQ(table[7].Name, "PHY Register Reads");
  EXPECT_EQ(table[7].Mask, 0x80u);
}

TEST_F(DebugOptionsTest, ShowsTheOptionsInTwoColumnsWithTheirMarksAndTheHelpLines) {
  OxaSetDebugPrintMask(0x80000201);
  Show({"F11", "Escape"});
  ASSERT_EQ(g_debugPictures.size(), 1u);
  EXPECT_NE(Picture(0, 0).find("[Debug Print Options]"), std::string::npos);
  // First column from row 2 at column 8, second at column 48; "( ) " before each.
  EXPECT_EQ(PictureText(0, 2, 4, 22), "(*) Application Prints");
  EXPECT_EQ(PictureText(0, 14, 4, 19), "( ) Link Reset Flow");
  EXPECT_EQ(PictureText(0, 2, 44, 17), "( ) Get Link Flow");
  EXPECT_EQ(PictureText(0, 8, 44, 21), "( ) Flash Access Flow");
  EXPECT_EQ(PictureText(0, 14, 44, 21), "(*) Reserved For User");
  EXPECT_EQ(PictureText(0, 11, 4, 23), "(*) Initialization Flow");
  EXPECT_EQ(PictureText(0, 19, 4, 72), kDebuggerLine);
  EXPECT_EQ(PictureText(0, 20, 4, 51), "[ENTER] - Toggle debug print option On/Off (On = *)");
  EXPECT_EQ(PictureText(0, 21, 4, 35), "[F6]    - Toggle all options On/Off");
  EXPECT_EQ(PictureText(0, 22, 4, 4), "[F7]");
  // The marks in the highlight text colour on the window background.
  EXPECT_EQ(TextColor(2, 5), static_cast<unsigned>(ToviGetHighlightTextColor()));
  EXPECT_EQ(Background(2, 5), static_cast<unsigned>(ToviGetWindowBackground()));
  EXPECT_EQ(OxaGetDebugPrintMask(), 0x80000201u);
  EXPECT_FALSE(fs::exists(root_ / "debuglog.log"));
}

TEST_F(DebugOptionsTest, EnterOnAnOptionTogglesItsBitAndItsMarkAtOnce) {
  OxaSetDebugPrintMask(0x4);
  // "PHY Register Reads" is the eighth option of the first column.
  Show({"Down", "Down", "Down", "Down", "Down", "Down", "Down", "Enter", "F11", "Enter", "F11", "Escape"});
  ASSERT_EQ(g_debugPictures.size(), 2u);
  EXPECT_EQ(PictureText(0, 9, 4, 22), "(*) PHY Register Reads");
  EXPECT_EQ(PictureText(0, 4, 4, 4), "(*) ");  // 0x4 untouched
  EXPECT_EQ(PictureText(1, 9, 4, 22), "( ) PHY Register Reads");
  EXPECT_EQ(OxaGetDebugPrintMask(), 0x4u);
}

TEST_F(DebugOptionsTest, EnterOnAnOptionThatIsOnClearsOnlyItsBits) {
  OxaSetDebugPrintMask(0x84);
  Show({"Down", "Down", "Down", "Down", "Down", "Down", "Down", "Enter", "Escape"});
  EXPECT_EQ(OxaGetDebugPrintMask(), 0x4u);
  EXPECT_EQ(Text(9, 4, 4), "( ) ");
}

TEST_F(DebugOptionsTest, F6SetsEveryBitFromZeroAndClearsEveryBitOtherwise) {
  // 0x40000000 is named by no option: no mark, but F6 still takes it away.
  OxaSetDebugPrintMask(0x40000000);
  Show({"F11", "F6", "F11", "F6", "F11", "Escape"});
  ASSERT_EQ(g_debugPictures.size(), 3u);
  EXPECT_EQ(PictureText(0, 2, 4, 4), "( ) ");
  EXPECT_EQ(OxaGetDebugPrintMask(), 0xFFFFFFFFu);
  EXPECT_EQ(Marks(), std::string(26, '*'));
  EXPECT_EQ(PictureText(1, 2, 4, 4), "( ) ");
}

TEST_F(DebugOptionsTest, TheF6ButtonTogglesAllAsTheKeyDoes) {
  // Up from the first option reaches [F7], then [F6].
  Show({"Up", "Up", "Enter", "Escape"});
  EXPECT_EQ(OxaGetDebugPrintMask(), 0xFFFFFFFFu);
  EXPECT_EQ(Marks(), std::string(26, '*'));
}

// Where the keys lead: the option whose bit Enter toggles, or a button.
struct DebugWalk {
  const char* name;
  std::vector<std::string> keys;
  std::uint32_t mask;  // the primary mask after the keys and Enter
};

class DebugOptionsWalkTest : public DebugOptionsTest, public testing::WithParamInterface<DebugWalk> {};

TEST_P(DebugOptionsWalkTest, EnterActsOnTheControlTheKeysReach) {
  std::vector<std::string> keys = GetParam().keys;
  keys.push_back("Enter");
  keys.push_back("Escape");
  BOOLEAN flag = Show(keys);
  EXPECT_EQ(OxaGetDebugPrintMask(), GetParam().mask);
  EXPECT_EQ(flag, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Links, DebugOptionsWalkTest,
    testing::Values(DebugWalk{"FirstOption", {}, 0x1},
                    DebugWalk{"RightCrossesToTheSameRow", {"Right"}, 0x2000},
                    DebugWalk{"LeftCrossesToo", {"Left"}, 0x2000},
                    DebugWalk{"RightThenLeftComesBack", {"Right", "Left"}, 0x1},
                    DebugWalk{"DownWalksTheColumn", {"Down", "Down", "Right"}, 0x8000},
                    DebugWalk{"LastOfTheFirstColumnLeadsDownToF6",
                              {"Down", "Down", "Down", "Down", "Down", "Down", "Down", "Down", "Down", "Down",
                               "Down", "Down", "Down"},
                              0xFFFFFFFF},
                    DebugWalk{"LastOfTheSecondColumnLeadsDownToF6",
                              {"Right", "Down", "Down", "Down", "Down", "Down", "Down", "Down", "Down", "Down",
                               "Down", "Down", "Down", "Down"},
                              0xFFFFFFFF},
                    DebugWalk{"F6UpReachesTheLastOfTheFirstColumn", {"Up", "Up", "Up"}, 0x1000},
                    DebugWalk{"F7DownReachesTheFirstOption", {"Up", "Down"}, 0x1},
                    DebugWalk{"F6DownReachesF7ThenTheFirstOption", {"Up", "Up", "Down", "Down"}, 0x1},
                    DebugWalk{"FunctionKeysOtherThanF6AndF7DoNothing", {"F1", "F5", "Home", "PageDown"}, 0x1}),
    [](const testing::TestParamInfo<DebugWalk>& info) { return std::string(info.param.name); });

TEST_F(DebugOptionsTest, FirstOptionOfTheSecondColumnLeadsUpToF7) {
  // Enter on [F7] switches to the log file.
  BOOLEAN flag = Show({"Right", "Up", "Enter", "Escape"});
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(OxaGetDebugPrintMask(), 0u);
}

TEST_F(DebugOptionsTest, F7OpensTheLogFileShowsTheFileModeAndLeavingStoresOne) {
  for (const char* path : {static_cast<const char*>(nullptr), "named.log"}) {
    const std::string name = path != nullptr ? path : "debuglog.log";
    SCOPED_TRACE(name);
    g_debugPictures.clear();
    console().ReadsPastEnd = 0;
    EXPECT_EQ(Show({"F11", "F7", "F11", "Escape"}, 0, path), 1);
    ASSERT_EQ(g_debugPictures.size(), 2u);
    EXPECT_EQ(PictureText(0, 19, 4, 72), kDebuggerLine);
    EXPECT_EQ(PictureText(0, 22, 12, 62), "- Send debug output to file                                   ");
    EXPECT_EQ(TrimmedRow(1, 19), "[ESC]   - Exit with current options. (Mode: Output to File " + name + ")");
    EXPECT_EQ(PictureText(1, 22, 12, 62), "- Send debug output to debugger                               ");
    EXPECT_TRUE(OxaIsDebugLogFileOpen());
    // The file mode stays after the dialog: a line now goes to the file.
    OxaSetDebugPrintMask(0x1);
    (void)OxaDebugPrint(0x1, "after the dialog\n");
    ASSERT_EQ(OxaCloseDebugLogFile(), OXA_SUCCESS);
    const std::string log = DebugReadFile(root_ / name);
    EXPECT_EQ(log.rfind(kDebugOpening, 0), 0u) << log;
    EXPECT_NE(log.find("after the dialog"), std::string::npos) << log;
    OxaSetDebugPrintMask(0);
  }
}

TEST_F(DebugOptionsTest, F7BackToTheDebuggerClosesTheLogFileAndStoresZero) {
  // Entering in file mode opens the file; F7 closes it.
  EXPECT_EQ(Show({"F11", "F7", "F11", "Escape"}, 1), 0);
  ASSERT_EQ(g_debugPictures.size(), 2u);
  EXPECT_EQ(TrimmedRow(0, 19), "[ESC]   - Exit with current options. (Mode: Output to File debuglog.log)");
  EXPECT_EQ(PictureText(0, 22, 12, 31), "- Send debug output to debugger");
  EXPECT_EQ(PictureText(1, 19, 4, 72), kDebuggerLine);
  EXPECT_EQ(PictureText(1, 22, 12, 27), "- Send debug output to file");
  EXPECT_FALSE(OxaIsDebugLogFileOpen());
  const std::string log = DebugReadFile(root_ / "debuglog.log");
  EXPECT_EQ(DebugCount(log, kDebugOpening), 1) << log;
  EXPECT_EQ(DebugCount(log, kDebugClosing), 1) << log;
}

TEST_F(DebugOptionsTest, ALongPathLeavesNothingBehindWhenTheModeLineShortens) {
  const std::string path = "a-rather-long-folder-name-for-the-log/" + std::string(20, 'x') + ".log";
  fs::create_directories(root_ / "a-rather-long-folder-name-for-the-log");
  EXPECT_EQ(Show({"F7", "F7", "Escape"}, 0, path.c_str()), 0);
  EXPECT_EQ(Text(19, 4, 74), std::string(kDebuggerLine) + "  ");
  EXPECT_EQ(Char(19, 78), Char(18, 78));  // the frame stays whole
  EXPECT_EQ(Char(19, 78), 0xBAu);
}

TEST_F(DebugOptionsTest, ALogFileOpenAtEntryIsClosedAndReopenedInFileMode) {
  ASSERT_EQ(OxaOpenDebugLogFile("debuglog.log"), OXA_SUCCESS);
  EXPECT_EQ(Show({"Escape"}, 1), 1);
  EXPECT_TRUE(OxaIsDebugLogFileOpen());
  ASSERT_EQ(OxaCloseDebugLogFile(), OXA_SUCCESS);
  const std::string log = DebugReadFile(root_ / "debuglog.log");
  EXPECT_EQ(DebugCount(log, kDebugOpening), 2) << log;
  EXPECT_EQ(DebugCount(log, kDebugClosing), 2) << log;
}

TEST_F(DebugOptionsTest, ALogFileOpenAtEntryIsClosedInDebuggerMode) {
  ASSERT_EQ(OxaOpenDebugLogFile("other.log"), OXA_SUCCESS);
  EXPECT_EQ(Show({"Escape"}, 0), 0);
  EXPECT_FALSE(OxaIsDebugLogFileOpen());
  EXPECT_EQ(DebugCount(DebugReadFile(root_ / "other.log"), kDebugClosing), 1);
}

TEST_F(DebugOptionsTest, ButtonsThatCannotBeAllocatedGiveTheBoxAndKeepTheMode) {
  _OxaFailAllocationsOfSize(static_cast<std::uint32_t>(26 * sizeof(TOVI_CONTROL)), 0, 1);
  EXPECT_EQ(Show({"F11", "Enter"}, 1), 1);
  ASSERT_EQ(g_debugPictures.size(), 1u);
  bool found = false;
  for (int row = 0; row < 25; ++row) {
    found = found || Picture(0, row).find("Could not allocate memory for Screen Controls") != std::string::npos;
  }
  EXPECT_TRUE(found);
  EXPECT_TRUE(OxaIsDebugLogFileOpen());
  EXPECT_EQ(Text(0, 0, 80).find("[Debug Print Options]"), std::string::npos);
}

TEST_F(DebugOptionsTest, AShortTableTakesOneColumnWhereLeftAndRightStay) {
  static constexpr TOVI_DEBUG_OPTION kShort[] = {{"First", 0x10}, {"Second", 0x20}, {"Third", 0x40}};
  ASSERT_TRUE(console().QueueKeys({"Right", "Left", "Down", "Enter", "F11", "Down", "Down", "Enter", "F11", "Escape"}));
  BOOLEAN flag = 0;
  ToviShowDebugOptionsDialog(nullptr, &flag, kShort, 3);
  ASSERT_EQ(g_debugPictures.size(), 2u);
  // Right and Left stayed on the first option: Down, Enter toggled the second.
  EXPECT_EQ(PictureText(0, 2, 4, 9), "( ) First");
  EXPECT_EQ(PictureText(0, 3, 4, 10), "(*) Second");
  EXPECT_EQ(PictureText(0, 2, 44, 10), std::string(10, ' '));
  // Down from the last option reached [F6], which cleared the mask.
  EXPECT_EQ(PictureText(1, 3, 4, 10), "( ) Second");
  EXPECT_EQ(OxaGetDebugPrintMask(), 0u);
  EXPECT_TRUE(console().Keys.empty());
}

// Fifteen options still take one column; sixteen take two of eight.
TEST_F(DebugOptionsTest, SixteenOptionsAreTheFirstToTakeTwoColumns) {
  std::uint32_t count = 0;
  const TOVI_DEBUG_OPTION* table = _ToviGetDebugOptionTable(&count);
  struct Case {
    std::uint32_t count;
    std::vector<std::string> keys;
    std::uint32_t mask;  // after the keys, Enter and Escape
  };
  for (const Case& c : {Case{15, {"Right"}, 0x1}, Case{15, {"Up", "Up", "Up"}, 0x4000},
                        Case{16, {"Right"}, 0x100}, Case{16, {"Up", "Up", "Up"}, 0x80}}) {
    SCOPED_TRACE(std::to_string(c.count) + " options, keys " + std::to_string(c.keys.size()));
    OxaSetDebugPrintMask(0);
    console().ReadsPastEnd = 0;
    std::vector<std::string> keys = c.keys;
    keys.insert(keys.end(), {"F11", "Enter", "Escape"});
    g_debugPictures.clear();
    ASSERT_TRUE(console().QueueKeys(keys));
    BOOLEAN flag = 0;
    ToviShowDebugOptionsDialog(nullptr, &flag, table, c.count);
    EXPECT_EQ(OxaGetDebugPrintMask(), c.mask);
    EXPECT_TRUE(console().Keys.empty());
    ASSERT_EQ(g_debugPictures.size(), 1u);
    if (c.count == 16) {
      EXPECT_EQ(PictureText(0, 2, 44, 23), "( ) PHY Register Writes");
      EXPECT_EQ(PictureText(0, 9, 4, 22), "( ) PHY Register Reads");
      EXPECT_NE(PictureText(0, 10, 4, 4), "( ) ");  // the first column ends at eight
    } else {
      EXPECT_EQ(PictureText(0, 16, 4, 21), "( ) OS Specific Trace");
      EXPECT_EQ(PictureText(0, 2, 44, 10), std::string(10, ' '));
    }
  }
}

// Seventeen options: eight left, nine right; the right column's last row has
// no partner on the left, so Left and Right stay on it.
TEST_F(DebugOptionsTest, TheUnpairedLastRowOfAnOddTableStaysOnLeftAndRight) {
  std::uint32_t count = 0;
  const TOVI_DEBUG_OPTION* table = _ToviGetDebugOptionTable(&count);
  ASSERT_TRUE(console().QueueKeys(
      {"Right", "Down", "Down", "Down", "Down", "Down", "Down", "Down", "Down", "Right", "Left", "Enter", "Escape"}));
  BOOLEAN flag = 0;
  ToviShowDebugOptionsDialog(nullptr, &flag, table, 17);
  EXPECT_EQ(OxaGetDebugPrintMask(), 0x10000u);  // "SDK Function Trace", the seventeenth
  EXPECT_EQ(Text(10, 44, 22), "(*) SDK Function Trace");
  EXPECT_TRUE(console().Keys.empty());
}

// A table without options shows nothing and reads no key; the mode chosen
// on entry stays and is given back.
TEST_F(DebugOptionsTest, ATableWithoutOptionsShowsNothing) {
  std::uint32_t count = 0;
  const TOVI_DEBUG_OPTION* table = _ToviGetDebugOptionTable(&count);
  const std::string before = console().ScreenText();
  for (const TOVI_DEBUG_OPTION* options : {table, static_cast<const TOVI_DEBUG_OPTION*>(nullptr)}) {
    BOOLEAN flag = 1;
    ToviShowDebugOptionsDialog(nullptr, &flag, options, 0);
    EXPECT_EQ(flag, 1);
    EXPECT_TRUE(OxaIsDebugLogFileOpen());
    ASSERT_EQ(OxaCloseDebugLogFile(), OXA_SUCCESS);
  }
  _ToviDrawDebugOptions(nullptr, 3);
  EXPECT_EQ(console().ScreenText(), before);
  EXPECT_EQ(console().ReadsPastEnd, 0);
}

TEST_F(DebugOptionsTest, EscapeOnTheF7ButtonLeavesTheDialog) {
  EXPECT_EQ(Show({"Up", "Escape"}), 0);
  EXPECT_EQ(OxaGetDebugPrintMask(), 0u);
}

}  // namespace tovicontl_debug_test
