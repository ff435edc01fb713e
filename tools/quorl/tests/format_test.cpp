// quorl's column formatter: wrapping at separators with aligned blank
// continuation lines, cutting without separators, '!' conversions, and the
// default view's row formats.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/quorl/lib/src/quorl_format.h"

namespace {

// Runs the formatter into a memory stream.
template <typename... Args>
std::string Format(const char* format, Args... args) {
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* stream = open_memstream(&text, &size);
    (void)QuorlFilePrintf(stream, format, args...);
    std::fclose(stream);
    std::string out(text, size);
    std::free(text);
    return out;
}

struct WrapCase {
    const char* name;
    const char* value;
    std::string expected;
};

TEST(QuorlFormat, ColumnsWrapAtSeparatorsAndCutWithout) {
    const WrapCase cases[] = {
        // '-' is tried before ','; on further lines the literals print as blanks.
        {"separators", "4x10-2x25,1x100", "<4x10-      >\n 2x25,1x100  \n"},
        {"exact_width", "12345678901", "<12345678901>\n"},
        // Without a separator a line holds width - 1 characters, until the rest fits.
        {"no_separator", "abcdefghijklmnopqrstuvwxyz", "<abcdefghij >\n klmnopqrst  \n uvwxyz      \n"},
        {"short", "ab", "<ab         >\n"},
        // A run of the separator stays on its line, which is cut at the width.
        {"run_of_separators", "abcdefghij---xyz", "<abcdefghij->\n xyz         \n"},
    };
    for (const WrapCase& c : cases)
        EXPECT_EQ(Format("<%#11@-,@s>\n", c.value), c.expected) << c.name;
}

TEST(QuorlFormat, OtherColumnsPrintTheirOwnContinuationOrBlanks) {
    // Two wrapped columns: the name wraps at blanks and has a third line.
    const std::string out = Format("%2d) %#5@-@s|%#8@ @s\n", 7, "ab-cdef", "one two three four");
    EXPECT_EQ(out,
              " 7) ab-  |one two \n"
              "    cdef  three   \n"
              "          four    \n");
}

TEST(QuorlFormat, SkippedConversionsConsumeTheirArgument) {
    EXPECT_EQ(Format("%d%!d%d\n", 1, 2, 3), "13\n");
    EXPECT_EQ(Format("%!s|%s|%c\n", "hidden", "shown", 'X'), "|shown|X\n");
    // A format that ends inside a conversion prints what was collected.
    EXPECT_EQ(Format("abc%-5"), "abc%-5");
}

TEST(QuorlFormat, DefaultViewRows) {
    const char* one = "%2d) %03d:%03d:%02d%!02d    %04x-%04X %-9s %-5d %-3s %-4s %-6s %s\n";
    const char* range = "%!2d    %03d:%03d:%02d-%02d %04x-%04X %-9s %-5d %-3s %-4s %-6s %s\n";
    EXPECT_EQ(Format(one, 1u, 0u, 24u, 0u, 0u, 0x1F5Au, 0x4A01u, "QSFP", 1u, "40", "Gbps", "-", "-"),
              " 1) 000:024:00    1f5a-4A01 QSFP      1     40  Gbps -      -\n");
    EXPECT_EQ(Format(range, 2u, 0u, 94u, 2u, 3u, 0x1F5Au, 0x7A00u, "QSFP", 2u, "25", "Gbps", "Dual", "1"),
              "    000:094:02-03 1f5a-7A00 QSFP      2     25  Gbps Dual   1\n");
}

TEST(QuorlFormat, ParseSpecSplitsFlagsWidthAndSeparators) {
    QUORL_FORMAT_SPEC spec = {};
    const char* format = "%-!#12@ ,@s tail";
    const char* cursor = format;
    EXPECT_STREQ(QuorlFormatParseSpec(&cursor, &spec), "%-s");
    EXPECT_EQ(spec.PrintFlag, 0);
    EXPECT_EQ(spec.Width, 12);
    EXPECT_STREQ(spec.Separators, " ,");
    EXPECT_EQ(spec.Conversion, 's');
    EXPECT_EQ(*cursor, 's');
}

TEST(QuorlFormat, TrimRightRemovesTrailingWhiteSpaceOnly) {
    char text[] = " 1x40G \t\r\n\v\f";
    QuorlTrimRight(text);
    EXPECT_STREQ(text, " 1x40G");
    QuorlTrimRight(nullptr);
}

}  // namespace
