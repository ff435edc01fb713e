/*
 * Checks the memory, string, format, scan, environment, file and bit helpers on plain input and at
 * their edges: null pointers, zero sizes and text one character too long. The helpers are called
 * directly, without a simulated machine. Two things outlive a call: the tokenizer's place in its
 * text and the text that the environment lookup returns. Several tests reuse one buffer from call
 * to call, so a later expectation can depend on what an earlier call left there.
 */
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"

namespace {

TEST(MemoryServices, AllocationIsZeroFilledAndFreeingNullIsAllowed) {
  auto* block = static_cast<unsigned char*>(OxaAllocateMemory(4096, __FILE__, __LINE__));
  ASSERT_NE(block, nullptr);
  // ASSERT rather than EXPECT, so a block that is not zeroed stops at its first bad byte instead
  // of reporting up to 4096 failures.
  for (int i = 0; i < 4096; ++i) ASSERT_EQ(block[i], 0) << "byte " << i;
  OxaFreeMemory(block, __FILE__, __LINE__);
  OxaFreeMemory(nullptr, __FILE__, __LINE__);
}

TEST(MemoryServices, MemoryCopy) {
  char destination[4] = {'x', 'x', 'x', 'x'};
  EXPECT_EQ(OxaMemoryCopy(destination, "abcd", 4), destination);
  EXPECT_EQ(std::memcmp(destination, "abcd", 4), 0);
  EXPECT_EQ(OxaMemoryCopy(destination, nullptr, 0), destination);  // size 0 copies nothing
  EXPECT_EQ(std::memcmp(destination, "abcd", 4), 0);
  // A null source with a size above 0 fails but still writes: the four bytes become zero, so a
  // caller that ignores the null result reads zeros and not the old "abcd".
  EXPECT_EQ(OxaMemoryCopy(destination, nullptr, 4), nullptr);
  EXPECT_EQ(std::memcmp(destination, "\0\0\0\0", 4), 0);
  EXPECT_EQ(OxaMemoryCopy(nullptr, "abcd", 4), nullptr);
}

TEST(MemoryServices, MemoryCopySafeRefusesOversizeAndClears) {
  unsigned char destination[8];
  std::memset(destination, 0xAA, sizeof destination);
  unsigned char source[16];
  std::memset(source, 0x55, sizeof source);
  // 16 bytes do not fit in 8. The copy is refused as a whole, not cut, and the destination is
  // cleared so that no 0xAA remains.
  EXPECT_EQ(OxaMemoryCopySafe(destination, sizeof destination, source, 16), nullptr);
  for (unsigned char b : destination) EXPECT_EQ(b, 0);

  EXPECT_EQ(OxaMemoryCopySafe(destination, sizeof destination, source, 8), destination);
  for (unsigned char b : destination) EXPECT_EQ(b, 0x55);
  // One byte was asked for, yet the full 8 bytes are cleared: the clearing goes by the
  // destination's size, not by the count.
  EXPECT_EQ(OxaMemoryCopySafe(destination, sizeof destination, nullptr, 1), nullptr);
  for (unsigned char b : destination) EXPECT_EQ(b, 0);
}

TEST(MemoryServices, StringCopyCutsAndTerminates) {
  char destination[8];
  // The copy stops at the smaller of the count and the size less one: 20 characters asked, 7
  // stored, then the terminator. Cutting is not reported, as the result is still the destination.
  EXPECT_EQ(OxaStringCopy(destination, sizeof destination, "abcdefghijklmnopqrst", 20),
            destination);
  EXPECT_STREQ(destination, "abcdefg");
  EXPECT_EQ(OxaStringCopy(destination, sizeof destination, "abcdef", 3), destination);
  EXPECT_STREQ(destination, "abc");
  // A count beyond the source's end is harmless: the copy stops at the terminator after "ab".
  EXPECT_EQ(OxaStringCopy(destination, sizeof destination, "ab", 100), destination);
  EXPECT_STREQ(destination, "ab");
}

TEST(MemoryServices, StringCopyWithCountZeroLeavesDestination) {
  char destination[8] = "keep";
  // Unlike a refused memory copy, a refused string copy leaves the old text in place.
  EXPECT_EQ(OxaStringCopy(destination, sizeof destination, "other", 0), nullptr);
  EXPECT_STREQ(destination, "keep");
  EXPECT_EQ(OxaStringCopy(destination, 0, "other", 5), nullptr);
  EXPECT_EQ(OxaStringCopy(destination, sizeof destination, nullptr, 5), nullptr);
  EXPECT_STREQ(destination, "keep");
}

TEST(MemoryServices, StringConcatenate) {
  char destination[8] = "abc";
  // The count limits what is appended, not the total: 3 characters held plus 2 of "defgh" make 5.
  EXPECT_EQ(OxaStringConcatenate(destination, sizeof destination, "defgh", 2), destination);
  EXPECT_STREQ(destination, "abcde");
  // 5 held plus 2 make 7, which with the terminator fills the 8 bytes exactly.
  EXPECT_EQ(OxaStringConcatenate(destination, sizeof destination, "fg", 10), destination);
  EXPECT_STREQ(destination, "abcdefg");
  // No room for one more character and the terminator.
  EXPECT_EQ(OxaStringConcatenate(destination, sizeof destination, "h", 1), nullptr);
  EXPECT_EQ(OxaStringConcatenate(destination, sizeof destination, "h", 0), nullptr);
  EXPECT_EQ(OxaStringConcatenate(destination, 0, "h", 1), nullptr);
}

TEST(MemoryServices, StringTokenizeKeepsOneContext) {
  char first[] = "a,b;;c";
  EXPECT_STREQ(OxaStringTokenize(first, ",;"), "a");
  // Null continues the text of the last call. ";;c" is still unread when the second text replaces
  // it, so "c" is not returned later.
  EXPECT_STREQ(OxaStringTokenize(nullptr, ",;"), "b");
  char second[] = "x y";
  EXPECT_STREQ(OxaStringTokenize(second, " "), "x");  // a new text starts a new walk
  EXPECT_STREQ(OxaStringTokenize(nullptr, " "), "y");
  // Once the text is used up, further calls keep giving null instead of starting again.
  EXPECT_EQ(OxaStringTokenize(nullptr, " "), nullptr);
  EXPECT_EQ(OxaStringTokenize(nullptr, " "), nullptr);
}

TEST(MemoryServices, PrintStringFormattedSafe) {
  char buffer[8];
  EXPECT_EQ(OxaPrintStringFormattedSafe(buffer, sizeof buffer, "%d-%s", 12, "ab"), 5);
  EXPECT_STREQ(buffer, "12-ab");
  // The result counts the characters stored, 7 of 10, where snprintf would return 10.
  EXPECT_EQ(OxaPrintStringFormattedSafe(buffer, sizeof buffer, "%s", "0123456789"), 7);
  EXPECT_STREQ(buffer, "0123456");
  EXPECT_EQ(OxaPrintStringFormattedSafe(nullptr, 8, "x"), -1);
  EXPECT_EQ(OxaPrintStringFormattedSafe(buffer, 0, "x"), -1);
}

// %p prints as on the SDK's own platform (pointer-width upper-case hex, no
// prefix); every other conversion of the same format still gets its own
// argument, whatever its type, as the C library would print it.
TEST(MemoryServices, PointersFormatAsPointerWidthUpperCaseHex) {
  // The value shows both rules at once: its D reveals the letter case, and on 64 bits its leading
  // zeros reveal the padding to 16 digits.
  const std::string digits = sizeof(void*) == 8 ? "00000000D0000000" : "D0000000";
  void* pointer = reinterpret_cast<void*>(std::uintptr_t{0xD0000000});
  char buffer[200];
  EXPECT_EQ(OxaPrintStringFormattedSafe(buffer, sizeof buffer, "0x%p", pointer), static_cast<int>(2 + digits.size()));
  EXPECT_EQ(std::string(buffer), "0x" + digits);
  ASSERT_EQ(_OxaFormatString(buffer, sizeof buffer, "[%p]", nullptr), 0u);
  EXPECT_EQ(std::string(buffer), "[" + std::string(2 * sizeof(void*), '0') + "]");

  // The conversions before %p take arguments of many types and sizes, and %*d, %-*d and %.*s take
  // an extra int for width or precision. If one were fetched with the wrong type, the pointer and
  // "end" after it could come out wrong.
  const char* format = "%hhd %hu %-4d| %+ld %llx %jX %zu %td %o %#x %c %5.2f %Le %.3s %*d|%-*d|%.*s %% %p %s";
  char expected[200];
  std::snprintf(expected, sizeof expected, "%hhd %hu %-4d| %+ld %llx %jX %zu %td %o %#x %c %5.2f %Le %.3s %*d|%-*d|%.*s %% ",
                static_cast<signed char>(-12), static_cast<unsigned short>(60000), 7, 12L, 0x123456789ABull, std::uintmax_t{0xFEED}, std::size_t{42}, std::ptrdiff_t{-3}, 8u,
                255u, 'Q', 3.14159, 2.5L, "abcdef", 4, 9, -3, 1, 2, "xyz");
  // The expected length is the C library's text, the pointer digits and 4 for " end".
  EXPECT_EQ(OxaPrintStringFormattedSafe(buffer, sizeof buffer, format, static_cast<signed char>(-12),
                                        static_cast<unsigned short>(60000), 7, 12L, 0x123456789ABull,
                                        std::uintmax_t{0xFEED}, std::size_t{42}, std::ptrdiff_t{-3}, 8u, 255u, 'Q',
                                        3.14159, 2.5L, "abcdef", 4, 9, -3, 1, 2, "xyz", pointer, "end"),
            static_cast<int>(std::strlen(expected) + digits.size() + 4));
  EXPECT_EQ(std::string(buffer), std::string(expected) + digits + " end");

  // A text that does not fit is cut and terminated; the length is the whole text's.
  char small[6];
  EXPECT_EQ(_OxaFormatString(small, sizeof small, "%p", pointer), 0x8007007Au);
  EXPECT_EQ(std::string(small), digits.substr(0, 5));
  // The six-byte buffer holds "ab" and three digits, and 5 is the count stored.
  EXPECT_EQ(OxaPrintStringFormattedSafe(small, sizeof small, "ab%pcd", pointer), 5);
  EXPECT_EQ(std::string(small), "ab" + digits.substr(0, 3));
}

TEST(MemoryServices, ScanFormattedString) {
  unsigned int a = 0;
  int b = 0;
  EXPECT_EQ(OxaScanFormattedString("0x1F5A, 42", "%x, %d", &a, &b), 2);
  EXPECT_EQ(a, 0x1F5Au);
  EXPECT_EQ(b, 42);
  EXPECT_EQ(OxaScanFormattedString(nullptr, "%d", &b), -1);
}

TEST(MemoryServices, FormatStringReportsCutText) {
  char buffer[5];
  EXPECT_EQ(_OxaFormatString(buffer, 5, "%s", "abcd"), 0u);
  EXPECT_STREQ(buffer, "abcd");
  // One character more than fits gives an error code, but the cut text stays usable in the buffer.
  EXPECT_EQ(_OxaFormatString(buffer, 5, "%s", "abcde"), 0x8007007Au);
  EXPECT_STREQ(buffer, "abcd");
  EXPECT_EQ(_OxaFormatString(buffer, 0, "%s", "a"), 0x80070057u);
  std::strcpy(buffer, "keep");
  // 2147483648 is one more than the largest 32-bit int. The size is refused with the same code as
  // 0, but here the text is emptied, which the "keep" written before makes visible.
  EXPECT_EQ(_OxaFormatString(buffer, 2147483648ull, "%s", "a"), 0x80070057u);
  EXPECT_STREQ(buffer, "");
}

class EnvironmentVariable : public ::testing::Test {
 protected:
  // Runs after a failed ASSERT too, so a leftover value cannot reach a later test in the same
  // process.
  void TearDown() override { unsetenv("OXA_TEST_VARIABLE"); }
};

TEST_F(EnvironmentVariable, CallerBufferMustExceedTheValue) {
  setenv("OXA_TEST_VARIABLE", "0123456789", 1);
  char exact[10];
  std::memset(exact, 'z', sizeof exact);
  // Ten characters need eleven bytes with the terminator. The caller's buffer is left untouched,
  // yet the lookup still succeeds through the returned pointer.
  char* shared = OxaGetEnvironmentVariable("OXA_TEST_VARIABLE", exact, sizeof exact);
  ASSERT_NE(shared, nullptr);
  EXPECT_STREQ(shared, "0123456789");
  for (char c : exact) EXPECT_EQ(c, 'z');

  char roomy[11];
  // The same pointer comes back, so a result kept from an earlier call shares its storage with
  // later ones.
  EXPECT_EQ(OxaGetEnvironmentVariable("OXA_TEST_VARIABLE", roomy, sizeof roomy), shared);
  EXPECT_STREQ(roomy, "0123456789");
}

TEST_F(EnvironmentVariable, UnsetEmptyAndTooLongGiveNull) {
  unsetenv("OXA_TEST_VARIABLE");
  EXPECT_EQ(OxaGetEnvironmentVariable("OXA_TEST_VARIABLE", nullptr, 0), nullptr);
  // A variable that is set but empty cannot be told from an unset one.
  setenv("OXA_TEST_VARIABLE", "", 1);
  EXPECT_EQ(OxaGetEnvironmentVariable("OXA_TEST_VARIABLE", nullptr, 0), nullptr);
  // A value as long as the buffer leaves no room for the terminator and gives null; one character
  // less is the longest value returned.
  setenv("OXA_TEST_VARIABLE", std::string(OXA_ENVIRONMENT_BUFFER_SIZE, 'v').c_str(), 1);
  EXPECT_EQ(OxaGetEnvironmentVariable("OXA_TEST_VARIABLE", nullptr, 0), nullptr);
  setenv("OXA_TEST_VARIABLE", std::string(OXA_ENVIRONMENT_BUFFER_SIZE - 1, 'v').c_str(), 1);
  const char* value = OxaGetEnvironmentVariable("OXA_TEST_VARIABLE", nullptr, 0);
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(std::strlen(value), OXA_ENVIRONMENT_BUFFER_SIZE - 1);
}

TEST(MemoryServices, FilesOpenScanAndClose) {
  // The process id keeps test processes that run at the same time from sharing the file.
  const auto path = std::filesystem::temp_directory_path() /
                    ("oxa_memory_test_" + std::to_string(getpid()) + ".txt");
  std::FILE* file = OxaOpenFile(path.c_str(), "w");
  ASSERT_NE(file, nullptr);
  std::fputs("7,abc\n", file);
  EXPECT_EQ(OxaCloseFile(file), 0);

  file = OxaOpenFile(path.c_str(), "r");
  ASSERT_NE(file, nullptr);
  int number = 0;
  char word[8] = {};
  // The width 7 leaves the last byte of word for the terminator.
  EXPECT_EQ(OxaScanFileFormatted(file, "%d,%7s", &number, word), 2);
  EXPECT_EQ(number, 7);
  EXPECT_STREQ(word, "abc");
  // A null file gives 0, whereas a null text given to OxaScanFormattedString gives -1.
  EXPECT_EQ(OxaScanFileFormatted(nullptr, "%d", &number), 0);
  EXPECT_EQ(OxaCloseFile(file), 0);
  EXPECT_NE(OxaCloseFile(nullptr), 0);
  EXPECT_EQ(OxaOpenFile((path.string() + ".missing").c_str(), "r"), nullptr);
  std::filesystem::remove(path);
}

TEST(MemoryServices, ReverseAndCountBits) {
  EXPECT_EQ(OxaReverseBits(0x1, 8), 0x80u);
  // Bits above the width are dropped: the low four bits of 0xF0 are zero, so nothing is left to
  // reverse.
  EXPECT_EQ(OxaReverseBits(0xF0, 4), 0u);
  EXPECT_EQ(OxaReverseBits(0x1, 32), 0x80000000u);
  // Three bits wide, 110 becomes 011.
  EXPECT_EQ(OxaReverseBits(0x6, 3), 0x3u);
  EXPECT_EQ(OxaReverseBits(0xFFFFFFFF, 0), 0u);
  EXPECT_EQ(_OxaCountBits(0), 0u);
  EXPECT_EQ(_OxaCountBits(0xF0F0000F), 12u);
  EXPECT_EQ(_OxaCountBits(0xFFFFFFFF), 32u);
}

}  // namespace
