// Number texts, file-name parts and the hexadecimal word reader.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "console/src/toviout_i.h"

namespace toviout_i_text_test {

// One value with both of its texts, so that each formatting function is checked against the same
// row.
struct DecimalCase {
  std::uint64_t value;
  const char* plain;
  const char* grouped;
};

class DecimalCases : public testing::TestWithParam<DecimalCase> {};

TEST_P(DecimalCases, Texts) {
  const DecimalCase& c = GetParam();
  char buffer[TOVI_NUMBER_TEXT_SIZE];
  // The filler leaves no zero byte behind, so a missing terminator shows up as '#' after the
  // digits.
  std::memset(buffer, '#', sizeof buffer);
  // The functions return the caller's buffer, which is why the later checks can use the result
  // directly.
  EXPECT_EQ(ToviFormatDecimal64(buffer, c.value, 0), buffer);
  EXPECT_STREQ(buffer, c.plain);
  std::memset(buffer, '#', sizeof buffer);
  EXPECT_STREQ(ToviFormatDecimal64(buffer, c.value, 1), c.grouped);
  EXPECT_STREQ(ToviFormatDecimal64Grouped(buffer, c.value), c.grouped);
  EXPECT_STREQ(ToviFormatValue64(buffer, c.value, 1, 0), c.plain);
  // The third argument selects decimal for any nonzero value, not just 1; 0 selects hexadecimal,
  // as the Hex64 test shows. The fourth turns grouping on.
  EXPECT_STREQ(ToviFormatValue64(buffer, c.value, 7, 1), c.grouped);
}

// The rows sit on the edges: 999 and 1000 around the first comma, 123456 where a leading comma
// could slip in, 0 which must still give one digit, and a value just past 32 bits. The largest
// value has 20 digits and 6 commas, so TOVI_NUMBER_TEXT_SIZE must be at least 27 with the
// terminator.
INSTANTIATE_TEST_SUITE_P(Table, DecimalCases,
                         testing::Values(DecimalCase{1234567, "1234567", "1,234,567"},
                                         DecimalCase{123456, "123456", "123,456"}, DecimalCase{999, "999", "999"},
                                         DecimalCase{1000, "1000", "1,000"}, DecimalCase{0, "0", "0"},
                                         DecimalCase{65536, "65536", "65,536"},
                                         DecimalCase{0x100000000ull, "4294967296", "4,294,967,296"},
                                         DecimalCase{1000000000000000000ull, "1000000000000000000",
                                                     "1,000,000,000,000,000,000"},
                                         DecimalCase{18446744073709551615ull, "18446744073709551615",
                                                     "18,446,744,073,709,551,615"}));

// Hexadecimal is always 16 upper-case digits with leading zeros and no prefix. The row with only
// bit 32 set would expose swapped or lost 32-bit halves.
TEST(NumberTexts, Hex64) {
  const struct {
    std::uint64_t value;
    const char* text;
  } cases[] = {{0x12AB, "00000000000012AB"},
               {0, "0000000000000000"},
               {0xFEDCBA9876543210ull, "FEDCBA9876543210"},
               {0x0000000100000000ull, "0000000100000000"}};
  for (const auto& c : cases) {
    char buffer[TOVI_NUMBER_TEXT_SIZE];
    EXPECT_STREQ(ToviFormatHex64(buffer, c.value), c.text);
    EXPECT_STREQ(ToviFormatValue64(buffer, c.value, 0, 1), c.text);  // grouping does not touch hex
  }
}

// The first group takes what is left after dividing the length by three: "12345" has 5 digits, so
// 2 come first and give "12,345". When nothing is left over, as with "123456", no comma may lead.
TEST(NumberTexts, GroupThousands) {
  const struct {
    const char* digits;
    const char* grouped;
  } cases[] = {{"", ""},        {"12", "12"},          {"123", "123"},           {"1234", "1,234"},
               {"12345", "12,345"}, {"123456", "123,456"}, {"1234567", "1,234,567"}, {"123456789", "123,456,789"}};
  for (const auto& c : cases) {
    char out[32];
    std::memset(out, '#', sizeof out);
    EXPECT_STREQ(ToviGroupThousands(out, c.digits), c.grouped) << c.digits;
  }
}

TEST(NumberTexts, ReverseAndDecimalValue) {
  char text[] = "abcdef";
  // The size passed is 7, terminator included, yet the text does not start with a zero byte: the
  // reversal stops at the terminator if that comes before size.
  EXPECT_STREQ(ToviReverseText(text, sizeof text), "fedcba");
  // Works on the result of the call before: in "fedcba" only "fed" is turned round, and "cba"
  // stays.
  EXPECT_STREQ(ToviReverseText(text, 3), "defcba");  // at most size characters
  char one[] = "x";
  EXPECT_STREQ(ToviReverseText(one, 8), "x");
  EXPECT_EQ(ToviReverseText(nullptr, 4), nullptr);

  // Each character adds its distance from '0' after the sum is multiplied by ten. For "12a" that
  // is 12 * 10 + 49 = 169, so callers must check the digits themselves if they need to.
  const struct {
    const char* text;
    std::uint64_t value;
  } cases[] = {{"1234567", 1234567},
               {"", 0},
               {"007", 7},
               {"18446744073709551615", 18446744073709551615ull},
               {"12a", 100 + 20 + ('a' - '0')}};  // characters are not checked
  for (const auto& c : cases) EXPECT_EQ(ToviDecimalTextToValue(c.text), c.value) << c.text;
  EXPECT_EQ(ToviDecimalTextToValue(nullptr), 0u);
}

TEST(FileNames, BaseNameStripAndExtension) {
  // The name starts after the last separator and is cut at its last '.', so "image.bin.txt" keeps
  // "image.bin". A '.' in a folder name does not count, and a name without one is refused. Once a
  // '/' is present, a '\' is an ordinary character of the name.
  const struct {
    const char* path;
    OXA_STATUS status;
    const char* base;
  } bases[] = {{"C:\\dir\\image.bin.txt", OXA_SUCCESS, "image.bin"},
               {"image.bin", OXA_SUCCESS, "image"},
               {"/a.b/c", OXA_INVALID_PARAMETER, nullptr},         // no '.' in the name part
               {"dir/x.y\\z.w", OXA_SUCCESS, "x.y\\z"},             // a '/' wins over '\'
               {"C:\\dir.d\\noext", OXA_INVALID_PARAMETER, nullptr},
               {"\\tmp\\.bin", OXA_SUCCESS, ""}};
  for (const auto& c : bases) {
    char out[64] = "unchanged";
    EXPECT_EQ(ToviGetFileBaseName(c.path, out), c.status) << c.path;
    if (c.base != nullptr) EXPECT_STREQ(out, c.base) << c.path;
  }
  char out[64];
  EXPECT_EQ(ToviGetFileBaseName(nullptr, out), OXA_INVALID_PARAMETER);
  EXPECT_EQ(ToviGetFileBaseName("a.b", nullptr), OXA_INVALID_PARAMETER);

  // Unlike the base name, stripping cuts at the first '.', while the extension starts after the
  // last one: "image.bin.txt" gives "image" and "txt", and the middle part is in neither. A name
  // without a '.' succeeds here with an empty extension.
  const struct {
    const char* name;
    const char* stripped;
    const char* extension;
  } parts[] = {{"image.bin.txt", "image", "txt"}, {"noext", "noext", ""}, {".hidden", "", "hidden"},
               {"a.", "a", ""}};
  for (const auto& c : parts) {
    char stripped[64];
    std::memset(stripped, '#', sizeof stripped);
    char extension[64];
    // An empty extension must still be written as a terminator; with this filler an untouched
    // buffer would not read as empty.
    std::memset(extension, '#', sizeof extension);
    EXPECT_EQ(ToviStripExtension(c.name, stripped), OXA_SUCCESS);
    EXPECT_STREQ(stripped, c.stripped) << c.name;
    EXPECT_EQ(ToviGetFileExtension(c.name, extension), OXA_SUCCESS);
    EXPECT_STREQ(extension, c.extension) << c.name;
  }
  EXPECT_EQ(ToviStripExtension(nullptr, out), OXA_INVALID_PARAMETER);
  EXPECT_EQ(ToviGetFileExtension("a.b", nullptr), OXA_INVALID_PARAMETER);

  // Changed in place, hence an array. Only letters change; '%', '1' and '.' stay.
  char text[] = "ab%z1.bin";
  EXPECT_EQ(_ToviUpperCaseText(text), OXA_SUCCESS);
  EXPECT_STREQ(text, "AB%Z1.BIN");
  EXPECT_EQ(_ToviUpperCaseText(nullptr), OXA_INVALID_PARAMETER);
}

struct HexWordsCase {
  const char* name;
  // A std::string with its own length, because one row contains a zero byte that would end a C
  // string early.
  std::string text;
  bool refused;
  std::vector<std::uint16_t> words;
};

class HexWordsCases : public testing::TestWithParam<HexWordsCase> {};

// The text in a buffer of exactly its size, so a read past it is caught.
TEST_P(HexWordsCases, Reads) {
  const HexWordsCase& c = GetParam();
  std::vector<char> buffer(c.text.begin(), c.text.end());
  // Goes in as the number of text characters and comes out as the number of bytes of words.
  auto length = static_cast<std::uint32_t>(buffer.size());
  EXPECT_EQ(_ToviHexTextHasJunk(buffer.data(), length) != 0, c.refused);
  ToviReadHexWords(buffer.data(), &length);
  if (c.refused) {
    EXPECT_EQ(length, c.text.size());
    // A refused text must come back untouched even when it starts with a good word, as in "1234
    // 12", so the whole text has to be checked before the first word is written over it.
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()), c.text);
    return;
  }
  // Four digits become one word of two bytes in the same buffer: "1234 5678" with its comment ends
  // as 4 bytes.
  ASSERT_EQ(length, 2 * c.words.size());
  for (std::size_t i = 0; i < c.words.size(); ++i) {
    std::uint16_t word = 0;
    // Words are stored in the machine's own byte order. The copy avoids reading a 16-bit value
    // through a pointer into a character buffer.
    std::memcpy(&word, buffer.data() + 2 * i, sizeof word);
    EXPECT_EQ(word, c.words[i]) << i;
  }
}

// Digits must come in runs whose length is a multiple of four: eight make two words, while three,
// two or six refuse the text. Space, CR and LF separate runs, but a tab does not. A comment has to
// end with a newline, and control or high bytes are refused even inside it.
INSTANTIATE_TEST_SUITE_P(
    Table, HexWordsCases,
    testing::Values(HexWordsCase{"TwoWords", "1234 5678 ; two words\n", false, {0x1234, 0x5678}},
                    HexWordsCase{"LongRun", "12345678\r\nabcd\n", false, {0x1234, 0x5678, 0xABCD}},
                    HexWordsCase{"CommentsBetween", "FFFF ; max\n;\n  beef\n", false, {0xFFFF, 0xBEEF}},
                    HexWordsCase{"CommentOnly", "; only a comment\n", false, {}},
                    HexWordsCase{"Blanks", " \r\n ", false, {}},
                    HexWordsCase{"Tab", "1234\t5678", true, {}},
                    HexWordsCase{"CommentAtTheEnd", "1234 ; end", true, {}},
                    HexWordsCase{"ShortRun", "123 4567", true, {}},
                    HexWordsCase{"TwoDigitsAtTheEnd", "1234 12", true, {}},
                    HexWordsCase{"SixDigits", "123456", true, {}},
                    HexWordsCase{"NotADigit", "12g4", true, {}},
                    HexWordsCase{"ControlInComment", "1234 ;\x01\n", true, {}},
                    HexWordsCase{"HighByteInComment", "1234 ;\xC9\n", true, {}},
                    HexWordsCase{"ZeroByte", std::string("1234\0", 5), true, {}}),
    [](const testing::TestParamInfo<HexWordsCase>& info) { return std::string(info.param.name); });

// With no text, no length or a length of 0, the reader changes nothing. The junk check answers
// false for such input, so false does not mean that there are words to read.
TEST(HexWords, NothingToRead) {
  char text[] = "1234";
  std::uint32_t length = 0;
  ToviReadHexWords(text, &length);
  EXPECT_EQ(length, 0u);
  EXPECT_STREQ(text, "1234");
  length = 4;
  ToviReadHexWords(nullptr, &length);
  EXPECT_EQ(length, 4u);
  ToviReadHexWords(text, nullptr);
  EXPECT_STREQ(text, "1234");
  EXPECT_FALSE(_ToviHexTextHasJunk(nullptr, 4));
  EXPECT_FALSE(_ToviHexTextHasJunk("x", 0));
}

}  // namespace toviout_i_text_test
