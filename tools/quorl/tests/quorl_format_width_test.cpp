// quorl's column formatter on column formats whose width is missing: a '#'
// with no digits before the conversion prints the value as it is, in one
// line.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/quorl/lib/src/quorl_format.h"

namespace {

template <typename... Args>
std::string FormatWithoutWidth(const char* format, Args... args) {
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* stream = open_memstream(&text, &size);
    (void)QuorlFilePrintf(stream, format, args...);
    std::fclose(stream);
    std::string out(text, size);
    std::free(text);
    return out;
}

TEST(QuorlFormatNoWidth, AColumnWithoutDigitsIsNotWrapped) {
    EXPECT_EQ(FormatWithoutWidth("<%#@-@s>\n", "abcdefghij-klmnop"), "<abcdefghij-klmnop>\n");
    EXPECT_EQ(FormatWithoutWidth("<%#s|%d>\n", "one two", 7), "<one two|7>\n");
}

TEST(QuorlFormatNoWidth, ParseWidthStopsAtTheConversion) {
    QUORL_FORMAT_SPEC conversion = {};
    const char* format = "#@ @s tail";
    const char* cursor = format;
    QuorlFormatParseWidth(&cursor, &conversion);
    EXPECT_EQ(conversion.Width, 0);
    EXPECT_STREQ(conversion.Separators, " ");
    EXPECT_EQ(*cursor, 's');
}

}  // namespace
