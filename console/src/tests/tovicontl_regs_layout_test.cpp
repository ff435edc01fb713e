// Register screen records and their layout: rows added in order with their
// decimal offset text and Enter handler, one or two columns by row count and
// kind, the width check against 75 columns, row positions, and the
// bit-field helpers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/src/tests/headless_screen.h"
#include "console/src/tovicontl.h"
#include "console/src/tovicontl_regs.h"

namespace tovicontl_regs_layout_test {

// Builds register screens without an adapter and checks the records and positions that layout
// stores in them, mostly without looking at the display. A test creates a screen, adds rows, calls
// the layout function and then reads the linked rows through a vector, so it can address them by
// number. Screens are collected in the fixture and freed in TearDown, before the console library
// goes down. Pictures are needed only where layout refuses a screen and shows a message. The
// bit-field tests at the end call plain functions and use neither screen nor console.
constexpr std::uint8_t kLayoutF11 = 133;
host::HeadlessConsole* g_layoutConsole = nullptr;
std::vector<std::string> g_layoutPictures;
void LayoutTakePicture(std::uint64_t) { g_layoutPictures.push_back(g_layoutConsole->ScreenText()); }

class RegisterLayoutTest : public HeadlessScreenTest {
 protected:
  void SetUp() override {
    HeadlessScreenTest::SetUp();
    // The base fixture provides the console in its own SetUp, so this must come after that call.
    g_layoutConsole = console_;
    g_layoutPictures.clear();
    ASSERT_EQ(ToviAddKeyHook(kLayoutF11, LayoutTakePicture, 0), OXA_SUCCESS);
  }
  void TearDown() override {
    // Frees the screens while the library is still up. A null entry does no harm, as freeing null
    // reports success.
    for (TOVI_REGISTER_SCREEN* s : screens_) EXPECT_EQ(ToviFreeRegisterScreen(s), OXA_SUCCESS);
    (void)ToviRemoveKeyHook(kLayoutF11);
    HeadlessScreenTest::TearDown();
  }
  // A screen of the kind with count rows labelled by the label.
  TOVI_REGISTER_SCREEN* Screen(std::int32_t kind, std::uint32_t count, const std::string& label = "Reg",
                               std::uint8_t showOffset = 1, std::uint8_t showLabel = 1) {
    // The null handle means there is no device: these tests add and place rows but do not read
    // registers. The 0 after the kind leaves the number of columns to the layout function, where
    // other tests pass 2 to ask for two.
    TOVI_REGISTER_SCREEN* s = ToviCreateRegisterScreen(nullptr, kind, 0, "Layout", nullptr, 0);
    EXPECT_NE(s, nullptr);
    // Collected before the rows are added, so the screen is freed even when adding one fails.
    screens_.push_back(s);
    for (std::uint32_t i = 0; i < count; ++i) {
      EXPECT_EQ(ToviAddRegisterRow(s, 4 * i, 0, 0, 0, kind, label.c_str(), showOffset, showLabel), OXA_SUCCESS);
    }
    return s;
  }
  // A snapshot in list order. The pointers belong to the screen, and a row added later needs a new
  // call to be seen.
  static std::vector<TOVI_REGISTER_ROW*> Rows(TOVI_REGISTER_SCREEN* s) {
    std::vector<TOVI_REGISTER_ROW*> rows;
    for (TOVI_REGISTER_ROW* r = s->Rows; r != nullptr; r = r->Next) rows.push_back(r);
    return rows;
  }
  std::vector<TOVI_REGISTER_SCREEN*> screens_;
};

struct LayoutColumnsCase {
  std::int32_t kind;
  std::uint32_t rows;
  std::int32_t columns;
  std::uint32_t leftRows;  // rows in the left column
  // Screen row of the first register: 2 for most kinds, but 4 for the PHY and EEPROM screens.
  std::uint8_t top;
};

class RegisterColumnsTest : public RegisterLayoutTest, public testing::WithParamInterface<LayoutColumnsCase> {};

TEST_P(RegisterColumnsTest, RowCountAndKindChooseTheColumns) {
  const LayoutColumnsCase& c = GetParam();
  TOVI_REGISTER_SCREEN* s = Screen(c.kind, c.rows);
  ASSERT_EQ(ToviLayoutRegisterScreen(s), OXA_SUCCESS);
  EXPECT_EQ(s->Columns, c.columns);
  const std::vector<TOVI_REGISTER_ROW*> rows = Rows(s);
  for (std::uint32_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    const bool left = i < c.leftRows;
    // The right column starts again at the top: with 21 MAC rows, 10 go left, so row 10 lands on
    // screen row 2 and row 20 on screen row 2 + 10 = 12.
    EXPECT_EQ(rows[i]->LabelRow, c.top + (left ? i : i - c.leftRows));
    EXPECT_EQ(rows[i]->Value.Row, rows[i]->LabelRow);
    if (left) {
      EXPECT_EQ(rows[i]->LabelColumn, 2);
    } else {
      // Only the order is checked here; exact columns have tests of their own.
      EXPECT_GT(rows[i]->LabelColumn, rows[0]->Value.Column);
    }
  }
}

// The cases sit on both sides of the limits: 20 MAC rows still fit in one column and 21 do not,
// while PHY changes between 18 and 19. An odd count leaves the extra row on the right: 21 splits
// into 10 and 11, 19 into 9 and 10.
INSTANTIATE_TEST_SUITE_P(Kinds, RegisterColumnsTest,
                         testing::Values(LayoutColumnsCase{TOVI_REG_KIND_MAC, 20, 1, 20, 2},
                                         LayoutColumnsCase{TOVI_REG_KIND_MAC, 21, 2, 10, 2},
                                         LayoutColumnsCase{TOVI_REG_KIND_PHY, 18, 1, 18, 4},
                                         LayoutColumnsCase{TOVI_REG_KIND_PHY, 19, 2, 9, 4},
                                         LayoutColumnsCase{TOVI_REG_KIND_EEPROM, 19, 2, 9, 4},
                                         LayoutColumnsCase{TOVI_REG_KIND_ANALOG, 20, 1, 20, 2},
                                         LayoutColumnsCase{TOVI_REG_KIND_MIXED, 5, 1, 5, 2}));

TEST_F(RegisterLayoutTest, OneColumnPositionsFollowTheWidestLabel) {
  TOVI_REGISTER_SCREEN* s = Screen(TOVI_REG_KIND_MAC, 3, std::string(40, 'L'));
  ASSERT_EQ(ToviLayoutRegisterScreen(s), OXA_SUCCESS);  // 8 + 40 + 8 + 4 = 60 fits
  // The third row is on screen row 2 + 2 = 4. Its label starts at 2, the number at 2 + 40 + 1 = 43
  // and the value at 43 + 8 + 1 = 52, with one blank between the parts.
  const TOVI_REGISTER_ROW* r = Rows(s)[2];
  EXPECT_EQ(r->LabelRow, 4);
  EXPECT_EQ(r->LabelColumn, 2);
  EXPECT_EQ(r->OffsetColumn, 43);
  EXPECT_EQ(r->Value.Column, 52);
  EXPECT_EQ(r->Value.Width, 8);
}

TEST_F(RegisterLayoutTest, TwoColumnPositionsUseEachColumnsWidestLabel) {
  TOVI_REGISTER_SCREEN* s = ToviCreateRegisterScreen(nullptr, TOVI_REG_KIND_MAC, 2, "Two", nullptr, 0);
  screens_.push_back(s);
  // Five rows split into two and three, so "abcdef" sets the left label width and "wxyz0" the
  // right one, although neither is on the first line of its column.
  for (const char* label : {"ab", "abcdef", "x", "xyz", "wxyz0"}) {
    ASSERT_EQ(ToviAddPlainRegisterRow(s, 1, label, 1, 1), OXA_SUCCESS);
  }
  ASSERT_EQ(ToviLayoutRegisterScreen(s), OXA_SUCCESS);
  const std::vector<TOVI_REGISTER_ROW*> rows = Rows(s);
  // W1 = 6 (rows 0-1), W2 = 5 (rows 2-4), N = V = 8.
  EXPECT_EQ(rows[1]->OffsetColumn, 9);
  // The number starts at 2 + 6 + 1 = 9 and takes eight columns, then a blank: 9 + 8 + 1 = 18.
  EXPECT_EQ(rows[1]->Value.Column, 18);
  EXPECT_EQ(rows[2]->LabelRow, 2);
  // This is 28. The left value covers columns 18 to 25, so two blanks separate the halves.
  EXPECT_EQ(rows[2]->LabelColumn, 8 + 8 + 6 + 6);
  // This is 28 + 5 + 1 = 34: the right label width counts here, not the left one.
  EXPECT_EQ(rows[2]->OffsetColumn, 8 + 8 + 6 + 5 + 7);
  // This is 43, eight number columns and a blank after 34.
  EXPECT_EQ(rows[4]->Value.Column, 8 + 6 + 5 + 16 + 8);
  EXPECT_EQ(rows[4]->LabelRow, 4);
}

struct LayoutWidthCase {
  std::int32_t kind;
  std::uint32_t rows;
  std::uint32_t labelLength;
  std::uint8_t showOffset;
  std::uint8_t showLabel;
  int excess;  // 0: fits
};

class RegisterWidthTest : public RegisterLayoutTest, public testing::WithParamInterface<LayoutWidthCase> {};

TEST_P(RegisterWidthTest, ScreensWiderThanSeventyFiveColumnsAreRefusedWithTheExcess) {
  const LayoutWidthCase& c = GetParam();
  TOVI_REGISTER_SCREEN* s = Screen(c.kind, c.rows, std::string(c.labelLength, 'W'), c.showOffset, c.showLabel);
  // Queued before the layout call because a refusal shows its box inside that call: F11 pictures
  // the box and Enter closes it. When the screen fits, the picture list must stay empty.
  ASSERT_TRUE(console().QueueKeys({"F11", "Enter"}));
  const OXA_STATUS status = ToviLayoutRegisterScreen(s);
  if (c.excess == 0) {
    EXPECT_EQ(status, OXA_SUCCESS);
    EXPECT_TRUE(g_layoutPictures.empty());
    return;
  }
  EXPECT_EQ(status, 0xC86C1007u);
  ASSERT_EQ(g_layoutPictures.size(), 1u);
  // Used only as the failure message; the search below goes word by word.
  const std::string text = "Internal Error: Screen exceeds horizontal columns by " + std::to_string(c.excess) +
                           " characters";
  // Line ends become blanks, so a number at the edge of a line still has a blank beside it for the
  // last search.
  const std::string flat = [&] {
    std::string f;
    for (char ch : g_layoutPictures[0]) f += ch == '\n' ? ' ' : ch;
    return f;
  }();
  // The box wraps its text; its words are all there in order.
  std::size_t at = 0;
  // Each search starts where the last word was found, so the words must also appear in this order.
  for (const char* word : {"Internal", "Error:", "Screen", "exceeds", "horizontal", "columns", "by"}) {
    at = flat.find(word, at);
    ASSERT_NE(at, std::string::npos) << word << "\n" << g_layoutPictures[0];
  }
  // The blanks around the number matter: without them an excess of 1 would also be found in 15.
  EXPECT_NE(flat.find(" " + std::to_string(c.excess) + " ", at), std::string::npos) << text;
  EXPECT_EQ(Rows(s)[0]->Value.Column, 0);  // nothing placed
}

// One MAC column needs 8 for the number, the label, 8 for the value and 4 more, so a label of 55
// gives exactly 75 and 56 is one too many. Hiding the numbers saves 8 (70 + 8 + 4 = 82), and
// hidden labels count as nothing. With two columns each part counts twice, label widths included.
INSTANTIATE_TEST_SUITE_P(
    Widths, RegisterWidthTest,
    testing::Values(LayoutWidthCase{TOVI_REG_KIND_MAC, 3, 40, 1, 1, 0},       // 60
                    LayoutWidthCase{TOVI_REG_KIND_MAC, 3, 55, 1, 1, 0},       // 75
                    LayoutWidthCase{TOVI_REG_KIND_MAC, 3, 56, 1, 1, 1},       // 76
                    LayoutWidthCase{TOVI_REG_KIND_MAC, 3, 70, 1, 1, 15},      // 90
                    LayoutWidthCase{TOVI_REG_KIND_MAC, 3, 70, 0, 1, 7},       // 82
                    LayoutWidthCase{TOVI_REG_KIND_MAC, 3, 70, 1, 0, 0},       // 20: labels not shown
                    LayoutWidthCase{TOVI_REG_KIND_MAC, 22, 20, 1, 1, 1},      // 2 x 8 + 40 + 16 + 4 = 76
                    LayoutWidthCase{TOVI_REG_KIND_PHY, 20, 25, 1, 1, 0},      // 8 + 50 + 12 + 4 = 74
                    LayoutWidthCase{TOVI_REG_KIND_SIDEBAND, 3, 53, 1, 1, 1}));  // 8 + 53 + 11 + 4

TEST_F(RegisterLayoutTest, RowsKeepTheirDefinitionAndADecimalOffsetText) {
  TOVI_REGISTER_SCREEN* s = ToviCreateRegisterScreen(nullptr, TOVI_REG_KIND_MIXED, 0, std::string(90, 'T').c_str(),
                                                     nullptr, 1);
  screens_.push_back(s);
  // Of the 90 characters 75 are kept, and the brackets with their blanks are added around them, 79
  // in all.
  EXPECT_EQ(std::string(s->Title), "[ " + std::string(75, 'T') + " ]");
  EXPECT_EQ(s->DisplayOnly, 1);
  ASSERT_EQ(ToviAddRegisterRow(s, 0x1C, 7, 3, 2, TOVI_REG_KIND_ANALOG, std::string(100, 'x').c_str(), 0, 1),
            OXA_SUCCESS);
  ASSERT_EQ(ToviAddRegisterRow(s, 255, -1, 0, 0, TOVI_REG_KIND_PHY, "second", 1, 0), OXA_SUCCESS);
  EXPECT_EQ(s->RowCount, 2u);
  const std::vector<TOVI_REGISTER_ROW*> rows = Rows(s);
  // The offset text is decimal whatever base the caller used: 0x1C becomes 28.
  EXPECT_STREQ(rows[0]->OffsetText, "28");
  EXPECT_STREQ(rows[1]->OffsetText, "255");
  // A label of 100 characters is cut to 79, not refused.
  EXPECT_EQ(std::string(rows[0]->Label), std::string(79, 'x'));
  EXPECT_EQ(rows[0]->PageOrPort, 7);
  EXPECT_EQ(rows[0]->FirstBit, 3);
  EXPECT_EQ(rows[0]->BitCount, 2);
  EXPECT_EQ(rows[0]->ShowOffset, 0);
  EXPECT_EQ(rows[1]->ShowLabel, 0);
  EXPECT_EQ(rows[1]->Previous, rows[0]);
  EXPECT_EQ(rows[0]->Value.CallerValue, 0x1C);
  // The control points back to its row, which lets a handler that is given only the control find
  // the row's definition.
  EXPECT_EQ(rows[0]->Value.CallerPointer, rows[0]);
  EXPECT_EQ(rows[0]->Value.Type, TOVI_CONTROL_BUTTON);
  // Enter handlers by row kind: each kind its own, others the MAC one.
  EXPECT_EQ(rows[0]->Value.OnEnter, ToviGetEditRegisterRowHandler(TOVI_REG_KIND_ANALOG));
  EXPECT_EQ(rows[1]->Value.OnEnter, ToviGetEditRegisterRowHandler(TOVI_REG_KIND_PHY));
  EXPECT_NE(rows[0]->Value.OnEnter, rows[1]->Value.OnEnter);
  ASSERT_EQ(ToviAddPlainRegisterRow(s, 4, "plain", 1, 1), OXA_SUCCESS);
  // A plain row is given no kind of its own and becomes a MAC row, even on this mixed screen.
  EXPECT_EQ(Rows(s)[2]->Kind, TOVI_REG_KIND_MAC);
  EXPECT_EQ(Rows(s)[2]->Value.OnEnter, ToviGetEditRegisterRowHandler(TOVI_REG_KIND_MAC));
  // Kinds without an editor of their own share the MAC handler, so the lookup gives a usable
  // handler for them too.
  EXPECT_EQ(ToviGetEditRegisterRowHandler(TOVI_REG_KIND_MAC31), ToviGetEditRegisterRowHandler(TOVI_REG_KIND_MAC));
  EXPECT_EQ(ToviGetEditRegisterRowHandler(5), ToviGetEditRegisterRowHandler(TOVI_REG_KIND_MAC));
}

TEST_F(RegisterLayoutTest, WidestLabelOfARangeOrOfAllRows) {
  TOVI_REGISTER_SCREEN* s = ToviCreateRegisterScreen(nullptr, TOVI_REG_KIND_MAC, 0, "W", nullptr, 0);
  screens_.push_back(s);
  for (const char* label : {"a", "abc", "ab", "abcdefg", "abcd"}) ASSERT_EQ(ToviAddPlainRegisterRow(s, 0, label, 1, 1), 0u);
  // The second number is the end and is not included: rows 0 to 2 give 3, while row 3 has a label
  // of seven characters.
  EXPECT_EQ(ToviGetWidestRowLabel(s, 0, 3), 3u);
  EXPECT_EQ(ToviGetWidestRowLabel(s, 4, 5), 4u);
  EXPECT_EQ(ToviGetWidestRowLabel(s, 3, 3), 7u);
  // Null screens are answered in three ways: freeing one succeeds, the widest label is 0, and the
  // functions that place or add rows return an invalid parameter status.
  EXPECT_EQ(ToviFreeRegisterScreen(nullptr), OXA_SUCCESS);
  EXPECT_EQ(ToviGetWidestRowLabel(nullptr, 0, 1), 0u);
  EXPECT_EQ(ToviPositionRegisterRows(nullptr, 2, 1, 1, 8, 8, 1, 1), OXA_INVALID_PARAMETER);
  EXPECT_EQ(ToviPositionBitFieldRows(nullptr, 2, 1, 1, 7, 2, 4, 8, 1, 1), OXA_INVALID_PARAMETER);
  EXPECT_EQ(ToviLayoutRegisterScreen(nullptr), OXA_INVALID_PARAMETER);
  EXPECT_EQ(ToviAddRegisterRow(nullptr, 0, 0, 0, 0, 0, "x", 1, 1), OXA_INVALID_PARAMETER);
}

TEST_F(RegisterLayoutTest, MixedRowsGetTheirKindsWidthRightAligned) {
  TOVI_REGISTER_SCREEN* s = ToviCreateRegisterScreen(nullptr, TOVI_REG_KIND_MIXED, 0, "Mixed", nullptr, 0);
  screens_.push_back(s);
  struct Row {
    std::int32_t kind;
    std::uint8_t bits;
    std::uint8_t width;
  };
  // With 0 bits a row gets its kind's full width: 8 digits for MAC, 4 for PHY, 2 for analog.
  // Otherwise the bit count is rounded up to whole hex digits, so 5 bits need 2 and 9 need 3. The
  // PHY row with 32 bits stays at its kind's 4.
  const Row table[] = {{TOVI_REG_KIND_MAC, 0, 8}, {TOVI_REG_KIND_MAC, 5, 2}, {TOVI_REG_KIND_PHY, 0, 4},
                       {TOVI_REG_KIND_PHY, 32, 4}, {TOVI_REG_KIND_EEPROM, 9, 3}, {TOVI_REG_KIND_ANALOG, 0, 2},
                       {TOVI_REG_KIND_ANALOG, 1, 1}, {TOVI_REG_KIND_SIDEBAND, 32, 8}};
  for (const Row& r : table) ASSERT_EQ(ToviAddRegisterRow(s, 0, 0, 0, r.bits, r.kind, "abcd", 1, 1), OXA_SUCCESS);
  ASSERT_EQ(ToviLayoutRegisterScreen(s), OXA_SUCCESS);
  const std::vector<TOVI_REGISTER_ROW*> rows = Rows(s);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rows[i]->Value.Width, table[i].width);
    // Number width 7, label width 4: values end at column 7 + 4 + 8 + 3.
    EXPECT_EQ(rows[i]->Value.Column + rows[i]->Value.Width, 7 + 4 + 8 + 4);
    // The numbers do line up on the left: 2 + 4 + 1 = 7, whatever the width of the value.
    EXPECT_EQ(rows[i]->OffsetColumn, 7);
  }
}

TEST_F(RegisterLayoutTest, MixedRowsInTwoColumns) {
  TOVI_REGISTER_SCREEN* s = ToviCreateRegisterScreen(nullptr, TOVI_REG_KIND_MIXED, 2, "Mixed", nullptr, 0);
  screens_.push_back(s);
  ASSERT_EQ(ToviAddRegisterRow(s, 0, 0, 0, 0, TOVI_REG_KIND_MAC, "ab", 1, 1), OXA_SUCCESS);
  // Four bits make a value of one digit, which shows the alignment in the right column.
  ASSERT_EQ(ToviAddRegisterRow(s, 0, 0, 0, 4, TOVI_REG_KIND_MAC, "abc", 1, 1), OXA_SUCCESS);
  ASSERT_EQ(ToviLayoutRegisterScreen(s), OXA_SUCCESS);
  const TOVI_REGISTER_ROW* right = Rows(s)[1];
  // C2 = N + W1 + E + 6 = 7 + 2 + 8 + 6.
  EXPECT_EQ(right->LabelRow, 2);
  EXPECT_EQ(right->LabelColumn, 23);
  EXPECT_EQ(right->OffsetColumn, 23 + 3 + 1);
  // The value area starts at 27 + 7 + 1 = 35 and is eight wide, so a single digit stands in its
  // last column, 35 + 7 = 42.
  EXPECT_EQ(right->Value.Column, 23 + 3 + 1 + 7 + 7 + 1);
  EXPECT_EQ(right->Value.Width, 1);
}

struct LayoutFieldCase {
  std::uint32_t value;
  std::uint8_t first;
  std::uint8_t count;
  std::uint32_t field;
  // May be wider than the field; bits beyond the count must be dropped and not spill into
  // neighbouring bits.
  std::uint32_t field_in;   // written into value
  std::uint32_t written;
};

class BitFieldTest : public testing::TestWithParam<LayoutFieldCase> {};

TEST_P(BitFieldTest, FieldsAreTakenAndPutBackWithinTheirMask) {
  const LayoutFieldCase& c = GetParam();
  EXPECT_EQ(ToviGetBitField(c.value, c.first, c.count), c.field);
  EXPECT_EQ(ToviSetBitField(c.value, c.field_in, c.first, c.count), c.written);
}

// A count of 0 stands for the whole value. In 0x100D1234 the two bits from 18 up are the top half
// of the digit D (1101), so 3 is read, and putting 1 there turns D into 5 (0101). 0x1FF put into
// eight bits is cut to 0xFF. The count of 32 matters because shifting a 32-bit value by 32 is
// undefined in C++.
INSTANTIATE_TEST_SUITE_P(Fields, BitFieldTest,
                         testing::Values(LayoutFieldCase{0xFFFF00EF, 4, 1, 0, 0xF, 0xFFFF00FF},
                                         LayoutFieldCase{0x12345678, 0, 0, 0x12345678, 0xCAFE, 0xCAFE},
                                         LayoutFieldCase{0x100D1234, 18, 2, 3, 1, 0x10051234},
                                         LayoutFieldCase{0x100D1234, 0, 16, 0x1234, 0xABCDE, 0x100DBCDE},
                                         LayoutFieldCase{0x80000001, 31, 1, 1, 0, 0x00000001},
                                         LayoutFieldCase{0xFFFFFFFF, 0, 32, 0xFFFFFFFF, 0x5, 0x5},
                                         LayoutFieldCase{0x0000F000, 12, 8, 0xF, 0x1FF, 0x000FF000}));

TEST(BitFieldDigits, DigitsOfAFieldRoundUp) {
  // Four bits make one hex digit and a started digit counts as whole: 4 bits give 1, 5 give 2 and
  // 9 give 3. Zero bits give 0 digits, not a full width.
  const std::uint32_t expected[] = {0, 1, 1, 1, 1, 2, 2, 2, 2, 3};
  for (std::uint8_t bits = 0; bits < 10; ++bits) EXPECT_EQ(ToviGetFieldDigits(bits), expected[bits]) << int(bits);
  EXPECT_EQ(ToviGetFieldDigits(32), 8u);
}

}  // namespace tovicontl_regs_layout_test
