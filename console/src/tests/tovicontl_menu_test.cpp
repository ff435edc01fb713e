// Menus on the headless console: layout, paging and scroll marks, keys and
// hotkeys, item removal, the menu bar and the table menus. A hook on F11
// takes a picture of the screen while a menu waits for its keys.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "console/src/tests/headless_screen.h"
#include "console/src/tovicontl.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"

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

std::string ItemText(TOVI_MENU* menu, std::uint32_t index) {
  char buffer[TOVI_MENU_TEXT_SIZE] = "untouched";
  EXPECT_EQ(ToviGetMenuItemText(menu, index, buffer), OXA_SUCCESS);
  return buffer;
}

// Removing an item renumbers the items behind it and keeps CurrentItem on
// its item (on the next one when the current item goes, on the new last
// when that was the last).
TEST_F(MenuTest, RemoveRenumbersAndKeepsTheCurrentItem) {
  struct Case {
    std::uint8_t current;
    std::uint32_t removed;
    std::uint8_t currentAfter;
    const char* currentText;
  };
  const Case cases[] = {
      {3, 1, 2, "Item 03"}, {3, 3, 3, "Item 04"}, {4, 4, 3, "Item 03"},
      {1, 3, 1, "Item 01"}, {0, 0, 0, "Item 01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int{c.current} << " remove " << c.removed);
    ASSERT_EQ(ToviFreeMenuItems(&menu_), OXA_SUCCESS);
    ASSERT_EQ(ToviInitializeMenu(&menu_), OXA_SUCCESS);
    AddItems(5);
    ASSERT_EQ(ToviSetMenuCurrentItem(&menu_, c.current), OXA_SUCCESS);
    ASSERT_EQ(ToviRemoveMenuItem(&menu_, c.removed), OXA_SUCCESS);
    EXPECT_EQ(ToviGetMenuItemCount(&menu_), 4u);
    EXPECT_EQ(menu_.CurrentItem, c.currentAfter);
    EXPECT_EQ(ItemText(&menu_, menu_.CurrentItem), c.currentText);
    for (std::uint32_t i = 0; i < 4; ++i) EXPECT_EQ(ToviGetMenuItem(&menu_, i)->Control->Value, static_cast<int>(i)) << i;
    EXPECT_EQ(ToviGetMenuItem(&menu_, 4), nullptr);
    // The menu's answer is the item's new index.
    EXPECT_EQ(Run({"Enter"}), c.currentAfter);
  }
  EXPECT_EQ(ToviRemoveMenuItem(&menu_, 4), OXA_INVALID_PARAMETER);
  EXPECT_EQ(ToviRemoveMenuItem(nullptr, 0), OXA_INVALID_PARAMETER);
  EXPECT_EQ(ToviGetMenuItemCount(&menu_), 4u);
  EXPECT_EQ(ToviGetMenuItemCount(nullptr), 0u);
}

// A run links the items to their neighbours; after a removal the next run
// walks the list without the removed item.
TEST_F(MenuTest, RemoveAfterARunRelinksTheNeighbours) {
  AddItems(4);
  EXPECT_EQ(Run({"Down", "Down", "Down", "Enter"}), 3);
  ASSERT_EQ(ToviRemoveMenuItem(&menu_, 1), OXA_SUCCESS);
  ASSERT_EQ(ToviSetMenuCurrentItem(&menu_, 0), OXA_SUCCESS);
  EXPECT_EQ(Run({"Down", "Enter"}), 1);
  EXPECT_EQ(ItemText(&menu_, 1), "Item 02");
  ASSERT_EQ(ToviSetMenuCurrentItem(&menu_, 1), OXA_SUCCESS);
  EXPECT_EQ(Run({"Up", "Up", "Enter"}), 0);
  ASSERT_EQ(ToviRemoveMenuItem(&menu_, 2), OXA_SUCCESS);  // the last one
  ASSERT_EQ(ToviSetMenuCurrentItem(&menu_, 1), OXA_SUCCESS);
  EXPECT_EQ(Run({"Down", "Down", "Enter"}), 1);
}

TEST_F(MenuTest, ItemTextsTitlesAndDescriptionsAreCut) {
  const std::string t78(78, 'a');
  const std::string t79(79, 'b');
  const std::string t100(100, 'c');
  ASSERT_EQ(ToviAddMenuItem(&menu_, t78.c_str(), FALSE, '\0', nullptr), OXA_SUCCESS);
  ASSERT_EQ(ToviAddMenuItem(&menu_, t79.c_str(), FALSE, '\0', nullptr), OXA_SUCCESS);
  std::uint8_t index = 0;
  ASSERT_EQ(ToviAddMenuItem(&menu_, t100.c_str(), TRUE, 'c', &index), OXA_SUCCESS);
  EXPECT_EQ(index, 2);
  EXPECT_EQ(menu_.CurrentItem, 2);
  EXPECT_EQ(ItemText(&menu_, 0), t78);
  EXPECT_EQ(ItemText(&menu_, 1), "untouched");  // 79 characters are not copied
  EXPECT_EQ(std::strlen(ToviGetMenuItem(&menu_, 2)->Control->Text), 79u);
  EXPECT_EQ(ToviGetMenuItem(&menu_, 2)->Control->Width, 79u);
  EXPECT_EQ(ToviGetMenuItem(&menu_, 2)->Hotkey, 'c');
  char buffer[TOVI_MENU_TEXT_SIZE];
  EXPECT_EQ(ToviGetMenuItemText(&menu_, 3, buffer), OXA_INVALID_PARAMETER);
  EXPECT_EQ(ToviGetMenuItemText(&menu_, 0, nullptr), OXA_INVALID_PARAMETER);
  EXPECT_EQ(ToviAddMenuItem(&menu_, nullptr, FALSE, '\0', nullptr), OXA_INVALID_PARAMETER);

  ASSERT_EQ(ToviSetMenuTitle(&menu_, t100.c_str()), OXA_SUCCESS);
  EXPECT_EQ(std::strlen(menu_.Title), 79u);
  ASSERT_EQ(ToviSetMenuItemDescription(&menu_, 0, t100.c_str()), OXA_SUCCESS);
  EXPECT_EQ(std::string(ToviGetMenuItem(&menu_, 0)->Description), std::string(79, 'c'));
  ASSERT_EQ(ToviSetMenuItemDescription(&menu_, 0, "second"), OXA_SUCCESS);  // the first is freed
  EXPECT_STREQ(ToviGetMenuItem(&menu_, 0)->Description, "second");
  EXPECT_EQ(ToviSetMenuItemDescription(&menu_, 3, "x"), OXA_INVALID_PARAMETER);
  EXPECT_EQ(ToviSetMenuItemDescription(&menu_, 0, nullptr), OXA_INVALID_PARAMETER);
  EXPECT_EQ(ToviSetMenuCurrentItem(&menu_, 3), OXA_INVALID_PARAMETER);
  EXPECT_EQ(menu_.CurrentItem, 2);
}

// Every setter refuses a null menu with 1 and changes nothing.
TEST_F(MenuTest, SettersRefuseANullMenu) {
  const OXA_STATUS results[] = {
      ToviEnableMenuHotkeys(nullptr, TRUE),
      ToviSetMenuTitle(nullptr, "t"),
      ToviSetMenuCurrentItem(nullptr, 0),
      ToviSetMenuPageSize(nullptr, 4, 4),
      ToviSetMenuDescriptionPosition(nullptr, 1, 1),
      ToviSetMenuDescriptionColors(nullptr, 1, 1),
      ToviSetMenuFrame(nullptr, TRUE, 1, 1),
      ToviSetMenuPanel(nullptr, TRUE, 1, 1),
      ToviSetMenuColors(nullptr, TRUE, TRUE, 1, 1),
      ToviSetMenuTitle(&menu_, nullptr),
      ToviGetMenuItemText(nullptr, 0, nullptr),
      ToviSetMenuItemDescription(nullptr, 0, "d"),
  };
  for (std::size_t i = 0; i < std::size(results); ++i) EXPECT_EQ(results[i], OXA_INVALID_PARAMETER) << i;
  EXPECT_EQ(ToviGetMenuItem(nullptr, 0), nullptr);
  // A menu whose colour pairs are gone (freed) refuses frame and panel colours.
  ASSERT_EQ(ToviFreeMenuItems(&menu_), OXA_SUCCESS);
  menu_.Frame = FALSE;
  menu_.Panel = FALSE;
  EXPECT_EQ(ToviSetMenuFrame(&menu_, TRUE, 1, 1), OXA_INVALID_PARAMETER);
  EXPECT_EQ(ToviSetMenuPanel(&menu_, TRUE, 1, 1), OXA_INVALID_PARAMETER);
  EXPECT_EQ(menu_.Frame, FALSE);
  EXPECT_EQ(menu_.Panel, FALSE);
}

TEST_F(MenuTest, InitialValuesFollowTheScheme) {
  ASSERT_EQ(ToviFreeMenuItems(&menu_), OXA_SUCCESS);
  EXPECT_EQ(menu_.FrameColors, nullptr);
  EXPECT_EQ(menu_.PanelColors, nullptr);
  ASSERT_EQ(ToviSetColorTheme(0), OXA_SUCCESS);  // shadow on
  ASSERT_EQ(ToviSetWindowPanel(ToviGetColorScheme(), TRUE, 12, 3), OXA_SUCCESS);
  ASSERT_EQ(ToviInitializeMenu(&menu_), OXA_SUCCESS);
  EXPECT_EQ(menu_.Frame, TRUE);
  EXPECT_EQ(menu_.Panel, TRUE);
  EXPECT_EQ(menu_.Shadow, TRUE);
  EXPECT_EQ(menu_.Centred, TRUE);
  EXPECT_EQ(menu_.DescriptionRow, 23);
  EXPECT_EQ(menu_.DescriptionColumn, 2);
  EXPECT_EQ(menu_.FrameColors[0], 1);
  EXPECT_EQ(menu_.FrameColors[1], 15);
  EXPECT_EQ(menu_.PanelColors[0], 3);
  EXPECT_EQ(menu_.PanelColors[1], 12);
  EXPECT_EQ(menu_.ItemForeground, 15);
  EXPECT_EQ(menu_.ItemBackground, 1);
  EXPECT_EQ(menu_.DescriptionForeground, 15);
  EXPECT_EQ(menu_.DescriptionBackground, 1);
  EXPECT_EQ(ToviInitializeMenu(nullptr), OXA_INVALID_PARAMETER);
  EXPECT_EQ(ToviFreeMenuItems(nullptr), OXA_INVALID_PARAMETER);

  ASSERT_EQ(ToviSetMenuFrame(&menu_, TRUE, 255, 4), OXA_SUCCESS);
  EXPECT_EQ(menu_.FrameColors[0], 4);
  EXPECT_EQ(menu_.FrameColors[1], 15);
  ASSERT_EQ(ToviSetMenuPanel(&menu_, TRUE, 2, 255), OXA_SUCCESS);
  EXPECT_EQ(menu_.PanelColors[0], 3);
  EXPECT_EQ(menu_.PanelColors[1], 2);
  ASSERT_EQ(ToviSetMenuFrame(&menu_, FALSE, 9, 9), OXA_SUCCESS);
  EXPECT_EQ(menu_.Frame, FALSE);
  EXPECT_EQ(menu_.FrameColors[0], 4);  // switched off: colours kept
  AddItems(2);
  ASSERT_EQ(ToviSetMenuColors(&menu_, TRUE, FALSE, 2, 14), OXA_SUCCESS);
  EXPECT_EQ(menu_.FullScreen, TRUE);
  EXPECT_EQ(menu_.Shadow, FALSE);
  EXPECT_EQ(ToviGetMenuItem(&menu_, 1)->Control->TextColor, 14);
  EXPECT_EQ(ToviGetMenuItem(&menu_, 1)->Control->Background, 2);
  ASSERT_EQ(ToviSetMenuColors(&menu_, FALSE, TRUE, 2, 14), OXA_SUCCESS);
  EXPECT_EQ(menu_.ItemForeground, 15);
  EXPECT_EQ(menu_.ItemBackground, 1);
}

TEST_F(MenuTest, InitializeReportsAColourPairThatCannotBeAllocated) {
  ASSERT_EQ(ToviFreeMenuItems(&menu_), OXA_SUCCESS);
  for (std::uint32_t skip : {0u, 1u}) {
    _OxaFailAllocationsOfSize(2 * sizeof(std::int32_t), skip, 1);
    EXPECT_EQ(ToviInitializeMenu(&menu_), 0xC86C0009u) << skip;
    _OxaFailAllocationsOfSize(2 * sizeof(std::int32_t), 0, 0);
    EXPECT_EQ(menu_.FrameColors, nullptr);
    EXPECT_EQ(menu_.PanelColors, nullptr);
  }
  ASSERT_EQ(ToviInitializeMenu(&menu_), OXA_SUCCESS);
  _OxaFailAllocationsOfSize(sizeof(TOVI_MENU_ITEM), 0, 1);
  EXPECT_EQ(ToviAddMenuItem(&menu_, "a", FALSE, '\0', nullptr), 0xC86C0009u);
  _OxaFailAllocationsOfSize(sizeof(TOVI_MENU_ITEM), 0, 0);
  _OxaFailAllocationsOfSize(sizeof(TOVI_CONTROL), 0, 1);
  EXPECT_EQ(ToviAddMenuItem(&menu_, "b", FALSE, '\0', nullptr), OXA_INVALID_PARAMETER);
  _OxaFailAllocationsOfSize(sizeof(TOVI_CONTROL), 0, 0);
  EXPECT_EQ(ToviGetMenuItemCount(&menu_), 0u);
  EXPECT_EQ(menu_.Items, nullptr);
  AddItems(1);
  _OxaFailAllocationsOfSize(TOVI_MENU_TEXT_SIZE, 0, 1);
  EXPECT_EQ(ToviSetMenuItemDescription(&menu_, 0, "d"), 0xC86C0009u);
  _OxaFailAllocationsOfSize(TOVI_MENU_TEXT_SIZE, 0, 0);
  EXPECT_EQ(ToviGetMenuItem(&menu_, 0)->Description, nullptr);
}

// The current item's description is printed at its place in the description
// colours and cleared (blanks in the item colours) when the item is left.
TEST_F(MenuTest, DescriptionOfTheCurrentItem) {
  AddItems(2);
  ASSERT_EQ(ToviSetMenuItemDescription(&menu_, 0, "first item"), OXA_SUCCESS);
  ASSERT_EQ(ToviSetMenuDescriptionPosition(&menu_, 22, 5), OXA_SUCCESS);
  ASSERT_EQ(ToviSetMenuDescriptionColors(&menu_, 14, 4), OXA_SUCCESS);
  EXPECT_EQ(Run({"F11", "Down", "Enter"}), 1);
  ASSERT_FALSE(g_picture.empty());
  EXPECT_EQ(PictureText(22, 5, 10), "first item");
  EXPECT_EQ(PictureAttributes(22, 5), 0x4Eu);
  EXPECT_EQ(Text(22, 5, 10), std::string(10, ' '));
  EXPECT_EQ(console().CellAt(22, 5).Attributes, 0x1Fu);

  struct Position {
    std::uint8_t row;
    std::uint8_t column;
    OXA_STATUS status;
  };
  for (const Position& p : {Position{24, 79, OXA_SUCCESS}, Position{25, 0, 0xC86C0006u}, Position{0, 80, 0xC86C0006u}}) {
    EXPECT_EQ(ToviSetMenuDescriptionPosition(&menu_, p.row, p.column), p.status) << int{p.row} << "," << int{p.column};
  }
  EXPECT_EQ(menu_.DescriptionRow, 24);
  EXPECT_EQ(ToviSetMenuDescriptionColors(&menu_, 17, 0), OXA_INVALID_PARAMETER);
  EXPECT_EQ(menu_.DescriptionForeground, 14);
}

TEST_F(MenuTest, RunPutsTheColoursBackAndRefusesNull) {
  AddItems(3);
  ToviSetForegroundColor(10);
  ToviSetBackgroundColor(5);
  EXPECT_EQ(Run({"Down", "Enter"}), 1);
  EXPECT_EQ(ToviGetForegroundColor(), 10);
  EXPECT_EQ(ToviGetBackgroundColor(), 5);
  std::uint8_t choice = 7;
  EXPECT_EQ(ToviRunMenu(nullptr, &choice), OXA_INVALID_PARAMETER);
  EXPECT_EQ(ToviRunMenu(&menu_, nullptr), OXA_INVALID_PARAMETER);
  EXPECT_EQ(ToviRunMenuBar(&menu_, nullptr), OXA_INVALID_PARAMETER);
  EXPECT_EQ(choice, 7);
  // A menu without items ends cancelled.
  ASSERT_EQ(ToviFreeMenuItems(&menu_), OXA_SUCCESS);
  ASSERT_EQ(ToviInitializeMenu(&menu_), OXA_SUCCESS);
  EXPECT_EQ(Run({"Enter"}), 255);
}

// The bar: on row 0, items at columns 1, 7, 13; Left and Right move along
// it, Up and Down do nothing.
TEST_F(MenuTest, MenuBarRunsAlongTheTopRow) {
  ASSERT_EQ(ToviAddMenuItem(&menu_, "File", FALSE, 'F', nullptr), OXA_SUCCESS);
  ASSERT_EQ(ToviAddMenuItem(&menu_, "Edit", FALSE, 'E', nullptr), OXA_SUCCESS);
  ASSERT_EQ(ToviAddMenuItem(&menu_, "View", FALSE, 'V', nullptr), OXA_SUCCESS);
  struct Case {
    std::vector<std::string> keys;
    std::uint8_t choice;
  };
  const Case cases[] = {
      {{"Right", "Right", "Enter"}, 2}, {{"Left", "Enter"}, 0}, {{"Down", "Right", "Up", "Enter"}, 1},
      {{"Right", "Right", "Right", "Left", "Enter"}, 1}, {{"Escape"}, 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys.size());
    ASSERT_EQ(ToviSetMenuCurrentItem(&menu_, 0), OXA_SUCCESS);
    EXPECT_TRUE(console().QueueKeys(c.keys));
    std::uint8_t choice = 77;
    ASSERT_EQ(ToviRunMenuBar(&menu_, &choice), OXA_SUCCESS);
    EXPECT_EQ(choice, c.choice);
  }
  EXPECT_EQ(Text(0, 0, 17), " File  Edit  View");
  EXPECT_EQ(Background(0, 7), 1u);

  // With a panel the row is blanked in the panel background first and the
  // items take the panel colours.
  ASSERT_EQ(ToviSetMenuPanel(&menu_, TRUE, 0, 3), OXA_SUCCESS);
  EXPECT_TRUE(console().QueueKeys({"F11", "Enter"}));
  std::uint8_t choice = 77;
  ASSERT_EQ(ToviRunMenuBar(&menu_, &choice), OXA_SUCCESS);
  EXPECT_EQ(choice, 0);
  ASSERT_FALSE(g_picture.empty());
  EXPECT_EQ(PictureAttributes(0, 0), 0x30u);
  EXPECT_EQ(PictureAttributes(0, 79), 0x30u);
  EXPECT_EQ(PictureAttributes(0, 8), 0x30u);
  EXPECT_EQ(PictureAttributes(0, 1), 0x70u);  // the focused item
}

const TOVI_MENU_TABLE_ENTRY kDuplicated[] = {
    {'W', "Write", "writes"}, {'R', "Read", "reads"}, {'R', "Reset", "resets"}, {'Q', "Quit", nullptr}, {'\0', "End", nullptr},
};

// A table whose hotkeys repeat warns while the menu is built; the key then
// chooses the first item that has it.
TEST_F(MenuTest, TableMenuWarnsOfADuplicatedHotkeyAndTheKeyPicksTheFirst) {
  ASSERT_EQ(ToviFreeMenuItems(&menu_), OXA_SUCCESS);  // the table menus set the record up themselves
  std::uint8_t choice = 0;
  ASSERT_TRUE(console().QueueKeys({"F11", "Enter", "r"}));
  ASSERT_EQ(ToviShowTableMenu(&menu_, "Main", kDuplicated, &choice, FALSE), OXA_SUCCESS);
  EXPECT_EQ(choice, 1);
  ASSERT_FALSE(g_picture.empty());
  EXPECT_NE(PictureText(0, 0, 80 * 25).find("Duplicated 'R' HotKey detected !!!"), std::string::npos);
  EXPECT_EQ(ToviGetMenuItemCount(&menu_), 0u);  // the items are freed again
  EXPECT_EQ(menu_.FrameColors, nullptr);

  const TOVI_MENU_TABLE_ENTRY distinct[] = {{'W', "Write", nullptr}, {'R', "Read", nullptr}, {'\0', "End", nullptr}};
  g_picture.clear();
  ASSERT_TRUE(console().QueueKeys({"F11", "r"}));
  ASSERT_EQ(ToviShowTableMenu(&menu_, "Main", distinct, &choice, FALSE), OXA_SUCCESS);
  EXPECT_EQ(choice, 1);
  ASSERT_FALSE(g_picture.empty());
  EXPECT_EQ(PictureText(0, 0, 80 * 25).find("Duplicated"), std::string::npos);
  EXPECT_NE(PictureText(0, 0, 80 * 25).find("Main"), std::string::npos);
}

// Entry choice and keys of a table menu; with descriptions the action
// window is drawn and the current item's description is shown in it.
TEST_F(MenuTest, TableMenuChoiceAndDescriptions) {
  ASSERT_EQ(ToviFreeMenuItems(&menu_), OXA_SUCCESS);  // the table menus set the record up themselves
  struct Case {
    std::uint8_t entry;
    std::vector<std::string> keys;
    std::uint8_t choice;
  };
  const Case cases[] = {
      {2, {"Enter"}, 2}, {9, {"Enter"}, 0}, {3, {"Up", "Enter"}, 2}, {0, {"q"}, 3},
      {0, {"R"}, 254},   {1, {"Escape"}, 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int{c.entry} << " " << c.keys.front());
    std::uint8_t choice = c.entry;
    std::vector<std::string> keys = {"Enter"};  // closes the warning box
    keys.insert(keys.end(), c.keys.begin(), c.keys.end());
    ASSERT_TRUE(console().QueueKeys(keys));
    ASSERT_EQ(ToviShowTableMenu(&menu_, "Main", kDuplicated, &choice, FALSE), OXA_SUCCESS);
    EXPECT_EQ(choice, c.choice);
    EXPECT_TRUE(console().Keys.empty());
  }

  std::uint8_t choice = 1;
  g_picture.clear();
  ASSERT_TRUE(console().QueueKeys({"Enter", "F11", "Enter"}));
  ASSERT_EQ(ToviShowTableMenu(&menu_, "Main", kDuplicated, &choice, TRUE), OXA_SUCCESS);
  EXPECT_EQ(choice, 1);
  ASSERT_FALSE(g_picture.empty());
  EXPECT_NE(PictureText(21, 0, 80).find("[Action Description]"), std::string::npos);
  EXPECT_EQ(PictureChar(21, 2), 0xC9u);
  EXPECT_EQ(PictureChar(23, 78), 0xBCu);
  EXPECT_EQ(PictureText(22, 3, 5), "reads");
  EXPECT_EQ(PictureAttributes(22, 3), 0x1Fu);
}

// The masked menu shows the entries marked 1; its choice indexes the whole
// table both ways, and anything else than a shown position gives 255.
TEST_F(MenuTest, MaskedTableMenuTranslatesTheChoice) {
  ASSERT_EQ(ToviFreeMenuItems(&menu_), OXA_SUCCESS);  // the table menus set the record up themselves
  const TOVI_MENU_TABLE_ENTRY table[] = {
      {'A', "Alpha", nullptr}, {'B', "Bravo", nullptr}, {'C', "Charlie", nullptr}, {'D', "Delta", nullptr}, {'\0', "End", nullptr},
  };
  const std::uint8_t shown[] = {1, 0, 1, 1};
  struct Case {
    std::uint8_t entry;
    std::vector<std::string> keys;
    std::uint8_t choice;
  };
  const Case cases[] = {
      {2, {"Enter"}, 2}, {2, {"Down", "Enter"}, 3}, {0, {"Down", "Enter"}, 2}, {1, {"Enter"}, 0},
      {3, {"a"}, 0},     {0, {"b", "d"}, 3},        {0, {"Escape"}, 255},       {0, {"R"}, 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int{c.entry} << " " << c.keys.front());
    std::uint8_t choice = c.entry;
    ASSERT_TRUE(console().QueueKeys(c.keys));
    ASSERT_EQ(ToviShowMaskedTableMenu(&menu_, "Pick", table, shown, &choice, FALSE), OXA_SUCCESS);
    EXPECT_EQ(choice, c.choice);
    EXPECT_TRUE(console().Keys.empty());
  }
  // The menu lists the shown entries only.
  std::uint8_t choice = 0;
  ASSERT_TRUE(console().QueueKeys({"F11", "Enter"}));
  ASSERT_EQ(ToviShowMaskedTableMenu(&menu_, "Pick", table, shown, &choice, FALSE), OXA_SUCCESS);
  const std::string screen = PictureText(0, 0, 80 * 25);
  EXPECT_EQ(screen.find("Bravo"), std::string::npos);
  EXPECT_NE(screen.find("Charlie"), std::string::npos);

  _OxaFailAllocationsOfSize(sizeof(TOVI_MENU_TABLE_ENTRY) * 5, 0, 1);
  choice = 0;
  EXPECT_EQ(ToviShowMaskedTableMenu(&menu_, "Pick", table, shown, &choice, FALSE), 0xC86C0009u);
  _OxaFailAllocationsOfSize(sizeof(TOVI_MENU_TABLE_ENTRY) * 5, 0, 0);
  EXPECT_EQ(choice, 255);
}

int g_clears = 0;
void CountClear(void* argument) { g_clears += *static_cast<int*>(argument); }

TEST_F(MenuTest, ClearWorkAreaUsesTheHookOrDrawsTheDesktop) {
  int step = 5;
  g_clears = 0;
  ToviPrintAt(3, 3, "%s", "marker");
  ToviSetClearScreenHook(CountClear, &step);
  ToviClearWorkArea();
  EXPECT_EQ(g_clears, 5);
  EXPECT_EQ(Text(3, 3, 6), "marker");  // the hook draws instead
  ToviResetClearScreenHook();
  ToviClearWorkArea();
  EXPECT_EQ(g_clears, 5);
  EXPECT_EQ(Text(3, 3, 6), "      ");
  EXPECT_EQ(Background(3, 3), 1u);  // the desktop in the window background
}

// Window layout by frame, panel, shadow, title, minimum width, placement
// and the rows kept below, for three items of 7 characters.
TEST_F(MenuTest, LayoutOfTheMenuWindow) {
  struct Case {
    const char* name;
    BOOLEAN frame, panel, shadow, fullScreen, centred;
    const char* title;
    std::uint8_t minimumWidth, reserved;
    int top, left, bottom, right;  // the window record
    int itemRow, itemColumn;       // the first item
    std::uint16_t itemColors;      // of the second item
  };
  const Case cases[] = {
      {"default", TRUE, FALSE, FALSE, FALSE, TRUE, "", 0, 0, 10, 36, 14, 44, 11, 37, 0x1F},
      {"shadow", TRUE, FALSE, TRUE, FALSE, TRUE, "", 0, 0, 10, 35, 15, 44, 11, 36, 0x1F},
      {"panel", TRUE, TRUE, FALSE, FALSE, TRUE, "", 0, 0, 9, 35, 15, 45, 11, 37, 0x3C},
      {"title", TRUE, FALSE, FALSE, FALSE, TRUE, "A long title here", 0, 0, 10, 30, 14, 50, 11, 31, 0x1F},
      {"minimum width", TRUE, FALSE, FALSE, FALSE, TRUE, "", 20, 0, 10, 29, 14, 50, 11, 30, 0x1F},
      {"placed", TRUE, FALSE, FALSE, FALSE, FALSE, "", 0, 0, 2, 5, 6, 13, 3, 6, 0x1F},
      {"rows below", TRUE, FALSE, FALSE, FALSE, TRUE, "", 0, 3, 9, 36, 13, 44, 10, 37, 0x1F},
      {"no frame", FALSE, FALSE, FALSE, FALSE, TRUE, "", 0, 0, 11, 37, 13, 43, 12, 38, 0x1F},
      {"full screen", TRUE, TRUE, FALSE, TRUE, TRUE, "", 0, 0, 0, 0, 24, 79, 11, 36, 0x1F},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(ToviFreeMenuItems(&menu_), OXA_SUCCESS);
    ASSERT_EQ(ToviInitializeMenu(&menu_), OXA_SUCCESS);
    console().Cells.assign(console().Cells.size(), host::HeadlessCell{' ', 0x07});
    AddItems(3);
    ASSERT_EQ(ToviSetMenuFrame(&menu_, c.frame, 255, 255), OXA_SUCCESS);
    ASSERT_EQ(ToviSetMenuPanel(&menu_, c.panel, 12, 3), OXA_SUCCESS);
    ASSERT_EQ(ToviSetMenuColors(&menu_, c.fullScreen, TRUE, 0, 0), OXA_SUCCESS);
    menu_.Shadow = c.shadow;
    menu_.Centred = c.centred;
    menu_.Top = 2;
    menu_.Left = 5;
    menu_.ReservedRowsBelow = c.reserved;
    ASSERT_EQ(ToviSetMenuTitle(&menu_, c.title), OXA_SUCCESS);
    ASSERT_EQ(ToviSetMenuPageSize(&menu_, 0, c.minimumWidth), OXA_SUCCESS);
    EXPECT_EQ(Run({"Enter"}), 0);
    EXPECT_EQ(menu_.Window.Top, c.top);
    EXPECT_EQ(menu_.Window.Left, c.left);
    EXPECT_EQ(menu_.Window.Bottom, c.bottom);
    EXPECT_EQ(menu_.Window.Right, c.right);
    const std::string screen = console().ScreenText();
    EXPECT_EQ(screen.find('\xC9') != std::string::npos, c.frame != FALSE);
    if (c.frame) EXPECT_EQ(Char(c.top, c.left), 0xC9u);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(Text(c.itemRow + i, c.itemColumn, 7), "Item 0" + std::to_string(i)) << i;
    }
    EXPECT_EQ(console().CellAt(c.itemRow + 1, c.itemColumn).Attributes, c.itemColors);
  }
}

// The repaint puts the shadow screen back on a console that something else
// wrote over, and keeps the current colours.
TEST_F(MenuTest, RepaintScreenRestoresTheConsoleFromTheShadowScreen) {
  ToviPrintAt(4, 10, "%s", "kept text");
  const std::vector<host::HeadlessCell> drawn = console().Cells;
  console().Cells.assign(console().Cells.size(), host::HeadlessCell{'#', 0x4E});
  ToviSetForegroundColor(11);
  ToviSetBackgroundColor(2);
  ToviRepaintScreen();
  EXPECT_EQ(Text(4, 10, 9), "kept text");
  for (std::size_t i = 0; i < 25 * 80; ++i) {  // the rows in use
    ASSERT_EQ(console().Cells[i].Character, drawn[i].Character) << i;
    ASSERT_EQ(console().Cells[i].Attributes, drawn[i].Attributes) << i;
  }
  EXPECT_EQ(ToviGetForegroundColor(), 11);
  EXPECT_EQ(ToviGetBackgroundColor(), 2);
}

// A full-screen menu pages with and without a frame: after a scroll the
// page's items are drawn again on the cleared screen, with their marks.
TEST_F(MenuTest, FullScreenMenuRedrawsItsPage) {
  for (BOOLEAN frame : {TRUE, FALSE}) {
    SCOPED_TRACE(int{frame});
    ASSERT_EQ(ToviFreeMenuItems(&menu_), OXA_SUCCESS);
    ASSERT_EQ(ToviInitializeMenu(&menu_), OXA_SUCCESS);
    AddItems(10);
    ASSERT_EQ(ToviSetMenuFrame(&menu_, frame, 255, 255), OXA_SUCCESS);
    ASSERT_EQ(ToviSetMenuColors(&menu_, TRUE, TRUE, 0, 0), OXA_SUCCESS);
    ASSERT_EQ(ToviSetMenuPageSize(&menu_, 4, 0), OXA_SUCCESS);
    g_picture.clear();
    EXPECT_EQ(Run({"PageDown", "PageDown", "F11", "Enter"}), 6);
    ASSERT_FALSE(g_picture.empty());
    EXPECT_EQ(CountItemTexts(), 4);
    // Items from ((25 - 4) / 2 + 1, (80 - 7) / 2): item 6 on the last page row.
    const std::vector<int> rows = ItemRows(36);
    for (int r = 11; r < 15; ++r) EXPECT_EQ(rows[static_cast<std::size_t>(r)], r - 8) << r;
    EXPECT_EQ(PictureText(1, 38, 3), " /\\");
    EXPECT_EQ(PictureText(23, 38, 3), " \\/");
  }
}

// An item near the right edge is cut so that it ends before column 79, and
// the control keeps the cut width.
TEST_F(MenuTest, ItemNearTheRightEdgeIsCut) {
  ASSERT_EQ(ToviAddMenuItem(&menu_, "ABCDEFGHIJKL", FALSE, '\0', nullptr), OXA_SUCCESS);
  ASSERT_EQ(ToviAddMenuItem(&menu_, "abc", FALSE, '\0', nullptr), OXA_SUCCESS);
  menu_.Centred = FALSE;
  menu_.Top = 2;
  menu_.Left = 70;
  EXPECT_EQ(Run({"Down", "Enter"}), 1);
  EXPECT_EQ(Text(3, 71, 8), "ABCDEFGH");
  EXPECT_EQ(Char(3, 79), static_cast<unsigned>(' '));
  EXPECT_EQ(ToviGetMenuItem(&menu_, 0)->Control->Width, 8u);
  // The shorter item is padded to its own width only.
  EXPECT_EQ(Text(4, 71, 3), "abc");
  EXPECT_EQ(console().CellAt(4, 71).Attributes, 0x70u);
  EXPECT_EQ(console().CellAt(4, 74).Attributes, 0x1Fu);
}

}  // namespace tovicontl_menu_test
