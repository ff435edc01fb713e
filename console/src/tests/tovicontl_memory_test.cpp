// The memory buffer view on the headless console: layout by flags (width,
// addresses, character column, per-item addresses), refused views, editing
// a cell with commit, Escape and F5, F6 over edits on other pages, paging
// with wrap, read-only views, blank cells past the item count, the extra
// action, and saving the whole buffer to a file. A hook on F11 takes a
// picture of the screen while the view waits for keys.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "console/src/tests/headless_screen.h"
#include "console/src/tovicontl.h"
#include "console/src/tovicontl_memory.h"
#include "host/files.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"

namespace tovicontl_memory_test {

namespace fs = std::filesystem;

// The code under which F11 arrives at the hook table.
constexpr std::uint8_t kMemF11 = 133;

// Set by the fixture before the hook is installed, since a hook gets one integer and has no other
// way to the console.
host::HeadlessConsole* g_memConsole = nullptr;
std::vector<std::string> g_memPictures;
int g_memActionCalls = 0;

void MemTakePicture(std::uint64_t) { g_memPictures.push_back(g_memConsole->ScreenText()); }

// Returns row r, counted from 0, of a picture whose rows end in line breaks. The loop steps over r
// breaks, so the picture must have more than r rows.
std::string MemRow(const std::string& picture, int r) {
  std::size_t at = 0;
  for (int i = 0; i < r; ++i) at = picture.find('\n', at) + 1;
  return picture.substr(at, picture.find('\n', at) - at);
}

bool MemHas(const std::string& picture, const std::string& text) { return picture.find(text) != std::string::npos; }

// Splits a text into one key per character: "A5" becomes "A" and "5", the form in which the
// console queues keys.
std::vector<std::string> MemTyped(const std::string& text) {
  std::vector<std::string> keys;
  for (char c : text) keys.emplace_back(1, c);
  return keys;
}

// The first call leaves the view open and the second asks it to end, so one test sees both
// outcomes.
void MemExitAction(TOVI_EXTRA_ACTION* action) {
  ++g_memActionCalls;
  if (g_memActionCalls == 2) action->Exit = 1;
}

// Resets the globals and hooks F11 for every test, so queueing "F11" takes a picture at that point
// of the key sequence without the view noticing the key.
class MemoryViewTest : public HeadlessScreenTest {
 protected:
  void SetUp() override {
    HeadlessScreenTest::SetUp();
    g_memConsole = console_;
    g_memPictures.clear();
    g_memActionCalls = 0;
    ASSERT_EQ(ToviAddKeyHook(kMemF11, MemTakePicture, 0), OXA_SUCCESS);
  }
  void TearDown() override {
    (void)ToviRemoveKeyHook(kMemF11);
    HeadlessScreenTest::TearDown();
  }
  void Keys(const std::vector<std::string>& keys) { ASSERT_TRUE(console().QueueKeys(keys)); }
  // A picture that was never taken is a failed check and an empty text, not an access past the end
  // of the list.
  const std::string& Picture(std::size_t i = 0) {
    static const std::string none;
    EXPECT_GT(g_memPictures.size(), i);
    return i < g_memPictures.size() ? g_memPictures[i] : none;
  }
  // Column of the window's top-right corner on row 0 (the window starts at
  // column 0 when not centred): the window's width.
  int RightCorner() {
    // Searches from the right edge inwards. The cast is there because a frame character above 127
    // could be negative as a plain char and never match.
    for (int c = 79; c > 0; --c) {
      if (Char(0, c) == static_cast<unsigned char>(TOVI_FRAME_TOP_RIGHT)) return c;
    }
    return -1;
  }
};

// ---------------------------------------------------------------------------
// Layout.

TEST_F(MemoryViewTest, WidthAndRowAddressesFollowTheItemSizeAndTheFlags) {
  // One layout: item size, count and flags, with the expected frame column and the start of the
  // first two rows of items.
  struct Case {
    const char* name;
    std::uint32_t bits;
    std::uint32_t count;
    // The rows show how the flags are built. The hexadecimal digit at 0x0F00 is the number of
    // items per row, with 0 for 16 bytes. The lowest digit is the number of address digits, with 0
    // for 8. 0x0020 counts items instead of bytes, and 0x0040 counts half rows, so that four items
    // per row step by 2.
    std::uint32_t flags;
    int width;
    std::string row2;  // from column 1
    std::string row3;
  };
  const Case cases[] = {
      {"20 bytes, default 16 per row", 8, 20, 0, 61, "0x00000000 00 01 02 03", "0x00000010 10 11 12 13"},
      {"4 bytes at 4 per row: the narrowest window", 8, 8, 0x0400, 46, "0x00000000 00 01 02 03",
       "0x00000004 04 05 06 07"},
      {"item numbers, 2 per row, 4 digits", 8, 4, 0x0224, 46, "0x0000 00 01", "0x0002 02 03"},
      {"item numbers, half-row step", 16, 16, 0x0442, 46, "0x00 0100 0302 0504 0706", "0x02 0908 0B0A"},
      {"16-bit byte addresses", 16, 16, 0, 53, "0x00000000 0100 0302", "0x00000010 1110 1312"},
      {"64-bit items, 3 digits", 64, 2, 0x0203, 46, "0x000 0706050403020100 0F0E0D0C0B0A0908", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_memPictures.clear();
    std::vector<std::uint8_t> data(c.count * (c.bits / 8));
    // Each byte holds its own offset, so the expected text shows which bytes make up an item:
    // offsets 0 and 1 appear as 0100, because the low byte comes first in memory.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i);
    Keys({"F11", "Escape"});
    // Neither 0 nor 1, so a 0 afterwards must have been written by the view.
    std::uint8_t changed = 9;
    ASSERT_EQ(ToviShowMemoryBuffer(data.data(), c.count, 0, nullptr, 0, 0, nullptr, c.bits, c.flags, &changed),
              OXA_SUCCESS);
    EXPECT_EQ(changed, 0);
    const std::string& p = Picture();
    EXPECT_EQ(RightCorner(), c.width);
    // Column 0 is the frame, and row 2 is the first row with items.
    EXPECT_EQ(MemRow(p, 2).substr(1, c.row2.size()), c.row2) << p;
    // Two 64-bit items at two per row fill a single row, so that case has nothing to expect here.
    if (!c.row3.empty()) EXPECT_EQ(MemRow(p, 3).substr(1, c.row3.size()), c.row3) << p;
    EXPECT_TRUE(MemHas(MemRow(p, 0), "[ Memory Buffer ]")) << p;
  }
}

TEST_F(MemoryViewTest, CharacterColumnAndPerItemAddressesAndTitle) {
  // Bytes with the character column: the bar, then a character per byte,
  // a dot for control bytes.
  std::uint8_t bytes[4] = {'A', 0x1F, 'z', '0'};
  Keys({"F11", "Escape"});
  ASSERT_EQ(ToviShowMemoryBuffer(bytes, 4, 0, nullptr, 0, 0, "Bytes", 8, 0x4400, nullptr), OXA_SUCCESS);
  const std::string row = MemRow(Picture(0), 2);
  // Eight address digits and four cells of three columns come before the bar at column 25; the
  // characters start at column 27. 179 and 250 are the code page 437 line and middle dot, the
  // latter standing for 0x1F.
  EXPECT_EQ(Char(2, 8 + 12 + 5), 179u);
  EXPECT_EQ(Char(2, 8 + 12 + 7), static_cast<unsigned>('A'));
  EXPECT_EQ(Char(2, 8 + 12 + 8), 250u);
  EXPECT_EQ(Char(2, 8 + 12 + 9), static_cast<unsigned>('z'));
  EXPECT_TRUE(MemHas(MemRow(Picture(0), 0), "[ Bytes ]"));

  // 32-bit items with an address before every item but the first.
  std::uint32_t dwords[8] = {0x11111111, 0x22222222, 0x33333333, 0x44444444, 5, 6, 7, 8};
  g_memPictures.clear();
  Keys({"F11", "Escape"});
  // Like 0x0400 and four address digits, plus 0x0080, which puts an address before the items.
  // Items are 4 bytes, so a row counts 0, 4, 8, C and the next begins at 0x10.
  ASSERT_EQ(ToviShowMemoryBuffer(dwords, 8, 0, nullptr, 0, 0, nullptr, 32, 0x0484, nullptr), OXA_SUCCESS);
  EXPECT_EQ(MemRow(Picture(0), 2).substr(1, 57), "0x0000 11111111 0004 22222222 0008 33333333 000C 44444444");
  EXPECT_EQ(MemRow(Picture(0), 3).substr(1, 20), "0x0010 00000005 0014");
  EXPECT_EQ(RightCorner(), 60);
}

TEST_F(MemoryViewTest, RefusedItemSizesAndTooWideRowsShowNothing) {
  std::uint32_t data[8] = {};
  const std::string before = console().ScreenText();
  // None of these is one of the four supported sizes 8, 16, 32 and 64; 12 and 24 lie between them
  // and must not be rounded.
  for (std::uint32_t bits : {0u, 12u, 24u, 128u}) {
    EXPECT_EQ(ToviShowMemoryBuffer(data, 8, 0, nullptr, 0, 0, nullptr, bits, 0, nullptr), OXA_INVALID_PARAMETER)
        << bits;
  }
  // Five 32-bit items a row with addresses of 8 digits: 45 + 13 + 36 = 94.
  EXPECT_EQ(ToviShowMemoryBuffer(data, 8, 0, nullptr, 0, 0, nullptr, 32, 0x0588, nullptr), OXA_INVALID_PARAMETER);
  // The refusal comes before anything is drawn: 94 columns would not fit the 80 of the screen.
  EXPECT_EQ(console().ScreenText(), before);
}

// ---------------------------------------------------------------------------
// Editing, commit, restore.

TEST_F(MemoryViewTest, AnEditIsKeptByF6AndPutBackByEscapeOrF5) {
  struct Case {
    const char* name;
    std::vector<std::string> after;  // keys after the edit of item 1
    std::uint8_t item1;
    // Tells whether the contents differ from the start, not whether something was edited: 01 to A5
    // and back to 01 gives 0.
    std::uint8_t changed;
  };
  const Case cases[] = {
      {"F6 commits", {"F6"}, 0xA5, 1},
      {"Escape restores", {"Escape"}, 0x01, 0},
      {"F5 restores, F6 then finds nothing changed", {"F5", "F11", "F6"}, 0x01, 0},
      {"an edit back to the old value is no change", {"Enter", "0", "1", "Enter", "F6"}, 0x01, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_memPictures.clear();
    std::uint8_t data[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    // Item 1 holds 0x01, is reached with one Right and becomes 0xA5.
    std::vector<std::string> keys = {"Right", "Enter", "A", "5", "Enter"};
    keys.insert(keys.end(), c.after.begin(), c.after.end());
    Keys(keys);
    std::uint8_t changed = 9;
    ASSERT_EQ(ToviShowMemoryBuffer8(data, 8, 0, 0, 0, nullptr, nullptr, &changed), OXA_SUCCESS);
    EXPECT_EQ(data[1], c.item1);
    EXPECT_EQ(data[0], 0);
    EXPECT_EQ(data[2], 2);
    EXPECT_EQ(changed, c.changed);
    // The F5 case is the one that takes a picture. It checks that the cell shows the old value
    // again, besides the buffer holding it.
    if (!g_memPictures.empty()) EXPECT_EQ(MemRow(Picture(0), 2).substr(1, 16), "0x00000000 00 01");
    // Every key was read: the view ended on the last one.
    TOVI_KEY left = {};
    ASSERT_NE(ToviGetKeyNoWait(&left), OXA_SUCCESS) << "keys left over";
  }
}

// The first Escape closes the editor of the cell and goes no further: the F11 after it still finds
// the view open, with the four typed digits dropped.
TEST_F(MemoryViewTest, EscapeInTheCellEditorCancelsTheEditOnly) {
  std::uint16_t data[4] = {0x1234, 0, 0, 0};
  Keys({"Enter", "B", "E", "E", "F", "Escape", "F11", "F6", "Escape"});
  std::uint8_t changed = 9;
  ASSERT_EQ(ToviShowMemoryBuffer16(data, 4, 0, 0, 0, nullptr, nullptr, &changed), OXA_SUCCESS);
  ASSERT_EQ(g_memPictures.size(), 1u);
  EXPECT_EQ(MemRow(Picture(0), 2).substr(1, 15), "0x00000000 1234");
  EXPECT_EQ(data[0], 0x1234);
  EXPECT_EQ(changed, 0);
}

TEST_F(MemoryViewTest, SixtyFourBitCellsAreEditedInTheHexadecimalPopup) {
  std::uint64_t data[2] = {0x0123456789ABCDEFull, 7};
  std::vector<std::string> keys = {"Right", "Enter"};
  // All 16 digits are typed, highest first, and replace the item completely. The other item is
  // checked too, to catch a write at the wrong index.
  for (const std::string& k : MemTyped("FEDCBA9876543210")) keys.push_back(k);
  keys.insert(keys.end(), {"Enter", "F11", "F6"});
  Keys(keys);
  std::uint8_t changed = 0;
  ASSERT_EQ(ToviShowMemoryBuffer64(data, 2, 0, 0, 0, nullptr, nullptr, &changed), OXA_SUCCESS);
  EXPECT_EQ(data[0], 0x0123456789ABCDEFull);
  EXPECT_EQ(data[1], 0xFEDCBA9876543210ull);
  EXPECT_EQ(changed, 1);
  EXPECT_TRUE(MemHas(MemRow(Picture(0), 2), "0123456789ABCDEF FEDCBA9876543210")) << Picture(0);
}

TEST_F(MemoryViewTest, ReadOnlyViewsHaveNoCommitAndCellsDoNotEdit) {
  std::uint8_t data[4] = {1, 2, 3, 4};
  Keys({"F11", "Enter", "9", "9", "Enter", "F6"});
  std::uint8_t changed = 9;
  // The fifth argument, 1, makes the view read-only. The keys are those of a normal edit, yet the
  // item stays 1; saving to a file is still offered.
  ASSERT_EQ(ToviShowMemoryBuffer8(data, 4, 0, 0, 1, nullptr, nullptr, &changed), OXA_SUCCESS);
  EXPECT_FALSE(MemHas(Picture(0), "[F6]")) << Picture(0);
  EXPECT_TRUE(MemHas(Picture(0), "[F7] - Save to File"));
  EXPECT_EQ(data[0], 1);
  EXPECT_EQ(changed, 0);
}

// ---------------------------------------------------------------------------
// Paging.

TEST_F(MemoryViewTest, PagesWrapAtBothEndsAndF6SeesEditsOnOtherPages) {
  // Each item holds its own index, so the first cell of a page tells which page is shown.
  std::vector<std::uint32_t> data(1024);
  for (std::uint32_t i = 0; i < data.size(); ++i) data[i] = i;
  // Page Down from 960 wraps to 0, Page Up from 0 to 960; item 960 edited
  // before the pages move, then committed from page 0.
  Keys({"F11", "Enter", "C", "A", "F", "E", "0", "0", "0", "0", "Enter", "PageDown", "F11", "PageUp", "F11",
        "PageDown", "F6"});
  std::uint8_t changed = 0;
  // Starts at item 960, the last page: 960 is 0x3C0 and its byte address 960 * 4 = 0xF00. A page
  // has 16 rows of 16 bytes, which is 64 items, so the next page would begin at 1024 and wraps to
  // 0.
  ASSERT_EQ(ToviShowMemoryBuffer32(data.data(), 1024, 960, 0, 0, nullptr, nullptr, &changed), OXA_SUCCESS);
  ASSERT_EQ(g_memPictures.size(), 3u);
  EXPECT_EQ(MemRow(Picture(0), 2).substr(1, 19), "0x00000F00 000003C0");
  EXPECT_TRUE(MemHas(Picture(0), "[PGDN] - Page Down     [PGUP] - Page Up"));
  EXPECT_EQ(MemRow(Picture(1), 2).substr(1, 19), "0x00000000 00000000");
  // The last of the 16 rows on page 0 starts at byte 15 * 16 = 0xF0.
  EXPECT_EQ(MemRow(Picture(1), 17).substr(1, 10), "0x000000F0");
  EXPECT_EQ(MemRow(Picture(2), 2).substr(1, 19), "0x00000F00 CAFE0000");
  // F6 was pressed on page 0 while the edited item was on another page, so the comparison and the
  // commit cover the whole buffer.
  EXPECT_EQ(data[960], 0xCAFE0000u);
  EXPECT_EQ(changed, 1);
}

TEST_F(MemoryViewTest, CellsPastTheItemCountAreBlankAndInert) {
  // Exactly ten bytes on the heap: a cell that read or wrote item 10 or 11
  // would be caught by the address checker.
  std::vector<std::uint8_t> data = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  // Four items per row. This call takes the flags through a pointer, and null, as in other tests,
  // gives the usual 16 bytes per row.
  const std::uint32_t flags = 0x0400;
  // Two Downs and two Rights lead to the third cell of the third row, which would be item 10.
  // Enter, 7, 7 must do nothing there, nor must Enter on the cell after it.
  Keys({"Down", "Down", "Right", "Right", "Enter", "7", "7", "Enter", "Right", "Enter", "F11", "F6"});
  std::uint8_t changed = 9;
  ASSERT_EQ(ToviShowMemoryBuffer8(data.data(), 10, 0, 0, 0, nullptr, &flags, &changed), OXA_SUCCESS);
  EXPECT_EQ(changed, 0);
  EXPECT_EQ(data, (std::vector<std::uint8_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  // The row keeps its address and its two real items, 8 and 9; the two cells behind them are
  // blanks, not zeros.
  EXPECT_EQ(MemRow(Picture(0), 4).substr(1, 22), "0x00000008 08 09      ");
}

TEST_F(MemoryViewTest, AllocationFailuresGiveTheStatusAndShowNothing) {
  std::uint8_t data[24] = {};
  data[0] = 0x11;
  // The three allocations a view makes, picked out by size: the view itself, 24 bytes for a buffer
  // of 24 bytes, and the controls. 24 bytes at 16 per row need two rows, hence 2 * 16 controls.
  const std::uint32_t sizes[] = {static_cast<std::uint32_t>(sizeof(TOVI_MEMORY_VIEW)), 24,
                                 static_cast<std::uint32_t>(2 * 16 * sizeof(TOVI_CONTROL))};
  const std::string before = console().ScreenText();
  for (std::uint32_t size : sizes) {
    SCOPED_TRACE(size);
    _OxaFailAllocationsOfSize(size, 0, 1);
    std::uint8_t changed = 9;
    EXPECT_EQ(ToviShowMemoryBuffer8(data, 24, 0, 0, 0, nullptr, nullptr, &changed), 0xC86C0009u);
    // Switched off before the checks, so that they cannot run into the failure themselves.
    _OxaFailAllocationsOfSize(0, 0, 0);
    // On failure the caller's flag is not written, so callers must look at the status before they
    // read it.
    EXPECT_EQ(changed, 9);
    EXPECT_EQ(console().ScreenText(), before);
  }
}

TEST_F(MemoryViewTest, AViewWithoutItemsEndsByEscapeAndACellWithoutAnItemEditsNothing) {
  std::uint8_t none[1] = {0x42};
  Keys({"F11", "Escape"});
  std::uint8_t changed = 9;
  // With a count of 0 the view still opens and ends by Escape. The byte behind the pointer belongs
  // to no item and must stay as it is.
  ASSERT_EQ(ToviShowMemoryBuffer8(none, 0, 0, 0, 0, nullptr, nullptr, &changed), OXA_SUCCESS);
  EXPECT_EQ(changed, 0);
  EXPECT_TRUE(MemHas(Picture(0), "[ESC] - Exit No Save"));
  EXPECT_EQ(none[0], 0x42);

  // The Enter handler on a control that names no item opens no editor.
  TOVI_CONTROL cell = {};
  ASSERT_EQ(ToviInitializeControl(&cell, TOVI_CONTROL_BUTTON, TRUE), OXA_SUCCESS);
  cell.Width = 2;
  std::snprintf(cell.Text, sizeof cell.Text, "12");
  Keys({"3", "4", "Enter"});
  // Called directly, outside a view. It returns before reading a key but does record the control
  // as the current one, as the check further down shows.
  ToviEditMemoryCell(&cell);
  EXPECT_STREQ(cell.Text, "12");
  EXPECT_FALSE(cell.Changed);
  EXPECT_EQ(ToviGetMemoryCurrentControl(), &cell);
  TOVI_KEY key = {};
  EXPECT_EQ(ToviGetKeyNoWait(&key), OXA_SUCCESS);  // the keys were left unread
}

// ---------------------------------------------------------------------------
// Extra action.

TEST_F(MemoryViewTest, TheExtraActionRunsOnItsKeyAndEndsTheViewWhenItAsks) {
  TOVI_EXTRA_ACTION action = {};
  action.Action = MemExitAction;
  // Function keys have consecutive navigation codes, so F1 + 1 is F2. The action's key is given in
  // these codes, not in those of the key hooks.
  action.Key = TOVI_NAV_F1 + 1;  // F2
  std::snprintf(action.KeyLabel, sizeof action.KeyLabel, "[F2]");
  std::snprintf(action.Description, sizeof action.Description, "Reload");
  std::uint8_t data[4] = {};
  Keys({"F11", "F2", "F2", "Escape"});
  ASSERT_EQ(ToviShowMemoryBufferAction8(data, 4, 0, &action, 0, 0, nullptr, nullptr, nullptr), OXA_SUCCESS);
  EXPECT_EQ(g_memActionCalls, 2);
  // The view's own Escape was not needed: it is still queued.
  TOVI_KEY key = {};
  // The second F2 ended the view through Exit, so the Escape queued behind it is still there to be
  // read.
  ASSERT_EQ(ToviGetKeyNoWait(&key), OXA_SUCCESS);
  EXPECT_EQ(key.Code, TOVI_KEY_ESCAPE);
  // The label and the description appear as one entry, joined by a space, beside the rows of
  // items.
  EXPECT_EQ(MemRow(Picture(0), 4).substr(50, 11), "[F2] Reload");
}

// ---------------------------------------------------------------------------
// Save.

class MemorySaveTest : public MemoryViewTest {
 protected:
  // Makes a temporary folder the current directory, so that the short names typed into the save
  // prompt end up there.
  void SetUp() override {
    MemoryViewTest::SetUp();
    const char* base = std::getenv("TEST_TMPDIR");
    const fs::path parent = base != nullptr ? fs::path(base) : fs::temp_directory_path();
    root_ = parent / ("tovi-memory-" + std::to_string(::getpid()) + "-" +
                      testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
    saved_ = fs::current_path();
    fs::current_path(root_);
  }
  void TearDown() override {
    // Lifts the simulated full disk first, so that it does not reach later tests, and leaves the
    // folder before removing it.
    host::SetFullDestination(nullptr, 0);
    fs::current_path(saved_);
    fs::remove_all(root_);
    MemoryViewTest::TearDown();
  }
  std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // The keys for one save: F7, the name letter by letter and the two Enters that a save takes. Add
  // the keys for whatever follows, such as a message box, at the call.
  std::vector<std::string> SaveKeys(const std::string& name) {
    std::vector<std::string> keys = {"F7"};
    for (const std::string& k : MemTyped(name)) keys.push_back(k);
    keys.insert(keys.end(), {"Enter", "Enter"});
    return keys;
  }
  fs::path root_;
  fs::path saved_;
};

TEST_F(MemorySaveTest, TheWholeEditedBufferIsSavedWithTheLastLinePaddedWithZeros) {
  std::vector<std::uint8_t> data = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  const std::uint32_t flags = 0x0400;
  // Item 9 edited to 0x99 before the save; the view then ends by Escape,
  // which puts the buffer back.
  std::vector<std::string> keys = {"Down", "Down", "Right", "Enter", "9", "9", "Enter"};
  const std::vector<std::string> save = SaveKeys("mem.txt");
  keys.insert(keys.end(), save.begin(), save.end());
  keys.insert(keys.end(), {"F11", "Escape"});
  Keys(keys);
  ASSERT_EQ(ToviShowMemoryBuffer8(data.data(), 10, 0, 0, 0, nullptr, &flags, nullptr), OXA_SUCCESS);
  // Ten items at four per row make three lines, and the last is filled up with two zeros. The file
  // has the 0x99 of the edit, although the view was not committed yet.
  EXPECT_EQ(ReadFile(root_ / "mem.txt"), "00 01 02 03\n04 05 06 07\n08 99 00 00\n");
  // Escape brings back the 9 in memory; the saved file is not affected by it.
  EXPECT_EQ(data[9], 9);
  // A save that went well shows no box: the view is back at once.
  ASSERT_EQ(g_memPictures.size(), 1u);
  EXPECT_FALSE(MemHas(Picture(0), "Cannot write file.")) << Picture(0);
  EXPECT_TRUE(MemHas(Picture(0), "[F6] - Commit and Exit")) << Picture(0);

  // 16-bit items of a paged view: every page, not only the shown one.
  std::vector<std::uint16_t> words(130);
  // The low byte is the item's index, so the file shows which items were written.
  for (std::uint32_t i = 0; i < words.size(); ++i) words[i] = static_cast<std::uint16_t>(0xA000 + i);
  Keys(SaveKeys("words.txt"));
  Keys({"Escape"});
  ASSERT_EQ(ToviShowMemoryBuffer16(words.data(), 130, 0, 0, 0, nullptr, nullptr, nullptr), OXA_SUCCESS);
  const std::string text = ReadFile(root_ / "words.txt");
  // A line is 8 * 4 digits, 7 spaces and the line break: 40 characters, used here and for the last
  // line.
  EXPECT_EQ(text.substr(0, 40), "A000 A001 A002 A003 A004 A005 A006 A007\n");
  // The first page ends at 16 * 8 = 128 items, so items 128 and 129 (0x80 and 0x81) are on the
  // second page. They show that saving goes on past the page on display.
  EXPECT_EQ(text.substr(text.size() - 40), "A080 A081 0000 0000 0000 0000 0000 0000\n");
}

TEST_F(MemorySaveTest, FilesThatCannotBeOpenedOrWrittenAreReported) {
  fs::create_directories(root_ / "full");
  fs::create_directories(root_ / "folder");
  // Files below "full" can be opened but have no room for a single byte, so the write fails.
  // "folder" is a directory, so there the opening itself fails.
  host::SetFullDestination((root_ / "full").c_str(), 0);
  struct Case {
    const char* name;
    const char* file;
    const char* message;
  };
  for (const Case& c : {Case{"a folder", "folder", "Could not open file for writing"},
                        Case{"a full disk", "full/mem.txt", "Cannot write file."}}) {
    SCOPED_TRACE(c.name);
    g_memPictures.clear();
    std::uint8_t data[4] = {1, 2, 3, 4};
    std::vector<std::string> keys = SaveKeys(c.file);
    // The first F11 pictures the message box, Enter closes it, the second F11 pictures the view
    // and Escape leaves it.
    keys.insert(keys.end(), {"F11", "Enter", "F11", "Escape"});
    Keys(keys);
    ASSERT_EQ(ToviShowMemoryBuffer8(data, 4, 0, 0, 0, nullptr, nullptr, nullptr), OXA_SUCCESS);
    ASSERT_EQ(g_memPictures.size(), 2u);
    EXPECT_TRUE(MemHas(Picture(0), c.message)) << Picture(0);
    // After the box the view is shown again, as before the save.
    EXPECT_FALSE(MemHas(Picture(1), c.message));
    EXPECT_TRUE(MemHas(Picture(1), "[F6] - Commit and Exit"));
  }
  // An empty name saves nothing and asks nothing more.
  std::uint8_t data[4] = {};
  Keys({"F7", "Enter", "Enter", "F11", "Escape"});
  g_memPictures.clear();
  ASSERT_EQ(ToviShowMemoryBuffer8(data, 4, 0, 0, 0, nullptr, nullptr, nullptr), OXA_SUCCESS);
  // The two folders made at the start are all there is: an empty name created no file.
  EXPECT_EQ(std::distance(fs::directory_iterator(root_), fs::directory_iterator{}), 2);
  EXPECT_TRUE(MemHas(Picture(0), "[F6] - Commit and Exit"));
}

}  // namespace tovicontl_memory_test
