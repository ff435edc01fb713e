// Menus on the headless console: layout, paging and scroll marks, keys and
// hotkeys, item removal, the menu bar and the table menus. A hook on F11
// takes a picture of the screen while a menu waits for its keys.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "console/src/tests/headless_screen.h"
#include "console/src/tovicontl.h"

namespace tovicontl_menu_test {

constexpr std::uint8_t kF11 = 133;

host::HeadlessConsole* g_console = nullptr;
std::vector<host::HeadlessCell> g_picture;

void TakePicture(std::uint64_t) { g_picture = g_console->Cells; }

class MenuTest : public HeadlessScreenTest {
 protected:
  void SetUp() override {
    HeadlessScreenTest::SetUp();
    g_console = console_;
    g_picture.clear();
    ASSERT_EQ(ToviAddKeyHook(kF11, TakePicture, 0), OXA_SUCCESS);
    ASSERT_EQ(ToviInitializeMenu(&menu_), OXA_SUCCESS);
  }
  void TearDown() override {
    (void)ToviFreeMenuItems(&menu_);
    (void)ToviRemoveKeyHook(kF11);
    HeadlessScreenTest::TearDown();
  }
  // Items "Item 00", "Item 01", ...
  void AddItems(int count) {
    for (int i = 0; i < count; ++i) {
      char text[16];
      std::snprintf(text, sizeof(text), "Item %02d", i);
      ASSERT_EQ(ToviAddMenuItem(&menu_, text, FALSE, '\0', nullptr), OXA_SUCCESS);
    }
  }
  std::uint8_t Run(const std::vector<std::string>& keys) {
    EXPECT_TRUE(console().QueueKeys(keys));
    std::uint8_t choice = 77;
    EXPECT_EQ(ToviRunMenu(&menu_, &choice), OXA_SUCCESS);
    return choice;
  }
  unsigned PictureChar(int row, int column) const {
    return static_cast<unsigned char>(g_picture.at(static_cast<std::size_t>(row * 80 + column)).Character);
  }
  unsigned PictureAttributes(int row, int column) const {
    return g_picture.at(static_cast<std::size_t>(row * 80 + column)).Attributes;
  }
  std::string PictureText(int row, int column, int length) const {
    std::string text;
    for (int c = column; c < column + length; ++c) text += static_cast<char>(PictureChar(row, c));
    return text;
  }
  // Rows of the picture that hold an item text at the column, as item numbers
  // (-1 for rows without one).
  std::vector<int> ItemRows(int column) const {
    std::vector<int> rows(25, -1);
    for (int r = 0; r < 25; ++r) {
      const std::string text = PictureText(r, column, 7);
      if (text.rfind("Item ", 0) == 0) rows[static_cast<std::size_t>(r)] = std::stoi(text.substr(5));
    }
    return rows;
  }
  int CountItemTexts() const {
    int count = 0;
    for (int r = 0; r < 25; ++r) {
      const std::string row = PictureText(r, 0, 80);
      for (std::size_t at = row.find("Item "); at != std::string::npos; at = row.find("Item ", at + 1)) ++count;
    }
    return count;
  }

  TOVI_MENU menu_ = {};
};

// 40 items with PageSize 16 in the default scheme (frame, no shadow): the
// window is (2,36)-(21,44), items start at (4,37), the marks at column 39.
TEST_F(MenuTest, FortyItemsPageSixteenShowTopAndLastPageWithTheirMarks) {
  AddItems(40);
  ASSERT_EQ(ToviSetMenuPageSize(&menu_, 16, 0), OXA_SUCCESS);
  EXPECT_EQ(Run({"F11", "Enter"}), 0);
  ASSERT_FALSE(g_picture.empty());
  EXPECT_EQ(PictureChar(2, 36), 0xC9u);
  EXPECT_EQ(PictureChar(21, 44), 0xBCu);
  EXPECT_EQ(CountItemTexts(), 16);
  const std::vector<int> top = ItemRows(37);
  for (int r = 4; r < 20; ++r) EXPECT_EQ(top[static_cast<std::size_t>(r)], r - 4) << r;
  EXPECT_EQ(PictureText(3, 39, 3), "---");
  EXPECT_EQ(PictureText(20, 39, 3), " \\/");
  EXPECT_EQ(PictureAttributes(4, 37), 0x70u);  // the current item in the field colours
  EXPECT_EQ(PictureAttributes(5, 37), 0x1Fu);

  // Page Down walks 15 items: 15 (still on the page), 30 (scrolled to the
  // last row), 39 (the end of the list).
  g_picture.clear();
  EXPECT_EQ(Run({"PageDown", "PageDown", "PageDown", "F11", "Enter"}), 39);
  ASSERT_FALSE(g_picture.empty());
  EXPECT_EQ(CountItemTexts(), 16);
  const std::vector<int> last = ItemRows(37);
  for (int r = 4; r < 20; ++r) EXPECT_EQ(last[static_cast<std::size_t>(r)], 24 + r - 4) << r;
  EXPECT_EQ(PictureText(3, 39, 3), " /\\");
  EXPECT_EQ(PictureText(20, 39, 3), "---");
  EXPECT_EQ(PictureAttributes(19, 37), 0x70u);
}

TEST_F(MenuTest, DownAndUpBeyondThePageScrollOneItemAndShowTheMiddleMarks) {
  AddItems(40);
  ASSERT_EQ(ToviSetMenuPageSize(&menu_, 16, 0), OXA_SUCCESS);
  // Down x16 brings item 16 onto the last row: items 1-16.
  std::vector<std::string> keys(16, "Down");
  keys.push_back("F11");
  keys.push_back("Enter");
  EXPECT_EQ(Run(keys), 16);
  ASSERT_FALSE(g_picture.empty());
  std::vector<int> rows = ItemRows(37);
  for (int r = 4; r < 20; ++r) EXPECT_EQ(rows[static_cast<std::size_t>(r)], r - 3) << r;
  EXPECT_EQ(PictureText(3, 39, 3), " /\\");
  EXPECT_EQ(PictureText(20, 39, 3), " \\/");

  // Opened on item 39 (the last page), Up x16 reaches item 23, which takes
  // the first row: items 23-38.
  ASSERT_EQ(ToviSetMenuCurrentItem(&menu_, 39), OXA_SUCCESS);
  keys.assign(16, "Up");
  keys.push_back("F11");
  keys.push_back("Enter");
  g_picture.clear();
  EXPECT_EQ(Run(keys), 23);
  ASSERT_FALSE(g_picture.empty());
  rows = ItemRows(37);
  for (int r = 4; r < 20; ++r) EXPECT_EQ(rows[static_cast<std::size_t>(r)], 23 + r - 4) << r;
  EXPECT_EQ(PictureText(3, 39, 3), " /\\");
  EXPECT_EQ(PictureText(20, 39, 3), " \\/");
}

// A menu opened on an item beyond the first page shows it on the page's last
// row; item 16 (the first one off the first page) included.
TEST_F(MenuTest, CurrentItemBeyondTheFirstPageOpensOnTheLastRow) {
  struct Case {
    std::uint8_t current;
    int firstShown;
  };
  for (const Case& c : {Case{16, 1}, Case{20, 5}, Case{39, 24}, Case{15, 0}}) {
    SCOPED_TRACE(c.current);
    ASSERT_EQ(ToviFreeMenuItems(&menu_), OXA_SUCCESS);
    ASSERT_EQ(ToviInitializeMenu(&menu_), OXA_SUCCESS);
    AddItems(40);
    ASSERT_EQ(ToviSetMenuPageSize(&menu_, 16, 0), OXA_SUCCESS);
    ASSERT_EQ(ToviSetMenuCurrentItem(&menu_, c.current), OXA_SUCCESS);
    console().Cells.assign(console().Cells.size(), host::HeadlessCell{' ', 0x07});
    g_picture.clear();
    EXPECT_EQ(Run({"F11", "Enter"}), c.current);
    ASSERT_FALSE(g_picture.empty());
    EXPECT_EQ(CountItemTexts(), 16);
    const std::vector<int> rows = ItemRows(37);
    for (int r = 4; r < 20; ++r) EXPECT_EQ(rows[static_cast<std::size_t>(r)], c.firstShown + r - 4) << r;
    const int currentRow = 4 + c.current - c.firstShown;
    EXPECT_EQ(PictureAttributes(currentRow, 37), 0x70u);
  }
}

// Paging is on only when PageSize is below ItemCount - 1; Page Down with
// PageSize 0 walks ItemCount - 1 items.
TEST_F(MenuTest, PageSizesAndPageKeys) {
  struct Case {
    int items;
    std::uint8_t pageSize;
    std::vector<std::string> keys;
    std::uint8_t choice;
    int shown;
    bool marks;
  };
  const Case cases[] = {
      {10, 0, {"PageDown", "Enter"}, 9, 10, false},
      {10, 0, {"PageDown", "PageUp", "Enter"}, 0, 10, false},
      {10, 9, {"Enter"}, 0, 10, false},          // ItemCount - 1: everything at once
      {10, 9, {"PageDown", "Enter"}, 8, 10, false},  // PageSize - 1 steps
      {10, 8, {"Enter"}, 0, 8, true},
      {10, 4, {"PageDown", "PageDown", "PageDown", "PageDown", "Enter"}, 9, 4, true},
      {10, 4, {"End", "Home", "Up", "Enter"}, 0, 4, true},  // keys that are no move
      {3, 0, {"Down", "Down", "Down", "Up", "Enter"}, 1, 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.items << " items, page " << int{c.pageSize} << ", keys " << c.keys.size());
    ASSERT_EQ(ToviFreeMenuItems(&menu_), OXA_SUCCESS);
    ASSERT_EQ(ToviInitializeMenu(&menu_), OXA_SUCCESS);
    console().Cells.assign(console().Cells.size(), host::HeadlessCell{' ', 0x07});
    AddItems(c.items);
    ASSERT_EQ(ToviSetMenuPageSize(&menu_, c.pageSize, 0), OXA_SUCCESS);
    std::vector<std::string> keys = {"F11"};
    keys.insert(keys.end(), c.keys.begin(), c.keys.end());
    g_picture.clear();
    EXPECT_EQ(Run(keys), c.choice);
    ASSERT_FALSE(g_picture.empty());
    EXPECT_EQ(CountItemTexts(), c.shown);
    const std::string screen = PictureText(0, 0, 80 * 25);
    EXPECT_EQ(screen.find("---") != std::string::npos, c.marks);
  }
}

// Hotkeys: the letter chooses its item (upper-case compare); 'R' itself and
// Insert ask for a repaint; Escape cancels.
TEST_F(MenuTest, KeysOfAMenuWithHotkeys) {
  struct Case {
    std::vector<std::string> keys;
    BOOLEAN hotkeys;
    std::uint8_t choice;
  };
  const Case cases[] = {
      {{"r"}, TRUE, 1},          {{"R"}, TRUE, 254},        {{"Insert"}, TRUE, 254},
      {{"w"}, TRUE, 0},          {{"W"}, TRUE, 0},          {{"q"}, TRUE, 2},
      {{"Escape"}, TRUE, 255},   {{"x", "Enter"}, TRUE, 0}, {{"w", "Enter"}, FALSE, 0},
      {{"q", "Down", "Enter"}, FALSE, 1}, {{"R"}, FALSE, 254}, {{"Down", "Down", "Down", "Enter"}, TRUE, 2},
  };
  ASSERT_EQ(ToviAddMenuItem(&menu_, "Write", FALSE, 'W', nullptr), OXA_SUCCESS);
  ASSERT_EQ(ToviAddMenuItem(&menu_, "Read", FALSE, 'r', nullptr), OXA_SUCCESS);
  ASSERT_EQ(ToviAddMenuItem(&menu_, "Quit", FALSE, 'Q', nullptr), OXA_SUCCESS);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.keys.front() << " hotkeys " << int{c.hotkeys});
    ASSERT_EQ(ToviEnableMenuHotkeys(&menu_, c.hotkeys), OXA_SUCCESS);
    ASSERT_EQ(ToviSetMenuCurrentItem(&menu_, 0), OXA_SUCCESS);
    EXPECT_EQ(Run(c.keys), c.choice);
    EXPECT_TRUE(console().Keys.empty());
  }
}

// With hotkeys on, each item's letter is drawn in the highlight colours
// (yellow on blue); without, the item is drawn whole in its colours.
TEST_F(MenuTest, HotkeyLetterIsHighlighted) {
  ASSERT_EQ(ToviAddMenuItem(&menu_, "Write", FALSE, 'W', nullptr), OXA_SUCCESS);
  ASSERT_EQ(ToviAddMenuItem(&menu_, "Read", FALSE, 'e', nullptr), OXA_SUCCESS);
  ASSERT_EQ(ToviSetColorTheme(1), OXA_SUCCESS);
  ASSERT_EQ(ToviSetHighlightColors(ToviGetColorScheme(), 4, 14), OXA_SUCCESS);
  ASSERT_EQ(ToviEnableMenuHotkeys(&menu_, TRUE), OXA_SUCCESS);
  EXPECT_EQ(Run({"F11", "Enter"}), 0);
  ASSERT_FALSE(g_picture.empty());
  // Window (11,37)-(14,43); items at (12,38) and (13,38).
  EXPECT_EQ(PictureText(13, 38, 4), "Read");
  EXPECT_EQ(PictureAttributes(13, 38), 0x1Fu);
  EXPECT_EQ(PictureAttributes(13, 39), 0x4Eu);  // the first 'e'
  EXPECT_EQ(PictureAttributes(13, 40), 0x1Fu);
  EXPECT_EQ(PictureText(12, 38, 5), "Write");
  for (int c = 38; c < 43; ++c) EXPECT_EQ(PictureAttributes(12, c), 0x70u) << c;  // focused: drawn whole

  ASSERT_EQ(ToviEnableMenuHotkeys(&menu_, FALSE), OXA_SUCCESS);
  g_picture.clear();
  EXPECT_EQ(Run({"F11", "Enter"}), 0);
  ASSERT_FALSE(g_picture.empty());
  EXPECT_EQ(PictureAttributes(13, 39), 0x1Fu);
}

struct HotkeyLog {
  TOVI_MENU* menu = nullptr;
  int calls = 0;
  std::uint8_t current = 0;
  bool endMenu = false;
};

void LogHotkey(void* argument, std::uint8_t current) {
  auto* log = static_cast<HotkeyLog*>(argument);
  ++log->calls;
  log->current = current;
  if (log->endMenu) log->menu->ManualEntryRequested = TRUE;
}

// Menu hotkeys: matched by key kind and key (upper-case compare), called
// with the current item; the menu ends with 255 only when the callback asks
// for manual entry.
TEST_F(MenuTest, MenuHotkeyCallbacks) {
  struct Case {
    std::vector<std::string> keys;
    bool endMenu;
    std::uint8_t choice;
    int calls;
    std::uint8_t current;
  };
  const Case cases[] = {
      {{"Down", "x", "Enter"}, false, 1, 1, 1},
      {{"X", "Down", "Enter"}, false, 1, 1, 0},
      {{"Down", "Down", "x"}, true, 255, 1, 2},
      {{"F5", "Enter"}, false, 0, 1, 0},
      {{"?", "Enter"}, false, 0, 0, 0},   // '?' is code 63 as F5, but a character
      {{"R"}, false, 254, 0, 0},           // no menu hotkey: a repaint
      {{"Escape"}, false, 255, 0, 0},
  };
  AddItems(3);
  HotkeyLog log;
  log.menu = &menu_;
  ASSERT_EQ(ToviAddMenuHotkey(&menu_, LogHotkey, 'x', &log), OXA_SUCCESS);
  ASSERT_EQ(ToviAddMenuFunctionKey(&menu_, LogHotkey, TOVI_KEY_F1 + 4, &log), OXA_SUCCESS);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.keys.front() << " " << c.keys.size());
    log.calls = 0;
    log.current = 99;
    log.endMenu = c.endMenu;
    menu_.ManualEntryRequested = FALSE;
    ASSERT_EQ(ToviSetMenuCurrentItem(&menu_, 0), OXA_SUCCESS);
    EXPECT_EQ(Run(c.keys), c.choice);
    EXPECT_EQ(log.calls, c.calls);
    if (c.calls > 0) EXPECT_EQ(log.current, c.current);
  }
}

TEST_F(MenuTest, HotkeyTableHoldsTwentySix) {
  HotkeyLog log;
  EXPECT_EQ(ToviAddMenuHotkey(nullptr, LogHotkey, 'a', &log), OXA_INVALID_PARAMETER);
  EXPECT_EQ(ToviAddMenuHotkey(&menu_, nullptr, 'a', &log), OXA_INVALID_PARAMETER);
  EXPECT_EQ(ToviAddMenuFunctionKey(&menu_, nullptr, 60, &log), OXA_INVALID_PARAMETER);
  for (int i = 0; i < 26; ++i) {
    const OXA_STATUS status = i % 2 == 0 ? ToviAddMenuHotkey(&menu_, LogHotkey, static_cast<char>('a' + i), &log)
                                         : ToviAddMenuFunctionKey(&menu_, LogHotkey, static_cast<std::uint8_t>(i), &log);
    ASSERT_EQ(status, OXA_SUCCESS) << i;
  }
  EXPECT_EQ(menu_.HotkeyCount, 26u);
  EXPECT_EQ(ToviAddMenuHotkey(&menu_, LogHotkey, 'z', &log), 0xC86C0006u);
  EXPECT_EQ(ToviAddMenuFunctionKey(&menu_, LogHotkey, 60, &log), 0xC86C0006u);
  EXPECT_EQ(menu_.HotkeyCount, 26u);
  EXPECT_EQ(menu_.Hotkeys[1].IsCharacterKey, 0u);
  EXPECT_EQ(menu_.Hotkeys[2].IsCharacterKey, 1u);
  EXPECT_EQ(menu_.Hotkeys[2].Key, 'c');
}

}  // namespace tovicontl_menu_test
