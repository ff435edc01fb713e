// quorl's column formatter past the end of a value: a line that starts after
// the text starts on the buffer's last byte (its terminator), so the cell
// holds only blanks and asks for no further line, whatever lies past the
// buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tools/quorl/lib/src/quorl_format.h"

namespace {

QUORL_FORMAT_SPEC Column(int width) {
    QUORL_FORMAT_SPEC spec = {};
    spec.PrintFlag = 1;
    spec.Conversion = 's';
    spec.Width = width;
    return spec;
}

TEST(QuorlFormatWrapEnd, LinesPastTheTextStartOnTheBuffersLastByte) {
    // A full buffer of 8 bytes (7 characters and the terminator), no separators.
    char text[8] = "abcdefg";
    const QUORL_FORMAT_SPEC spec = Column(5);
    for (const std::uint32_t line : {2u, 3u, 10u}) {
        std::size_t position = 99;
        const char* at = QuorlFormatFindWrapPosition(text, sizeof(text), &spec, line, &position);
        EXPECT_EQ(position, sizeof(text) - 1) << line;
        EXPECT_EQ(at, text + sizeof(text) - 1) << line;
    }
}

TEST(QuorlFormatWrapEnd, CellPastTheTextIsBlankAndEndsTheValue) {
    // The value's buffer is the first 8 bytes; what follows is not its text.
    char storage[24] = {};
    std::memcpy(storage, "abcdefg", 8);
    std::memcpy(storage + 8, "not-the-value!!", 16);
    const QUORL_FORMAT_SPEC spec = Column(5);
    char cell[8] = {};
    EXPECT_FALSE(QuorlFormatCell(cell, storage, 8, &spec, 5));
    EXPECT_STREQ(cell, "     ");
}

}  // namespace
