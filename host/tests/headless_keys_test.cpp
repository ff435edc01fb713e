// The headless console's keys queued by name and its screen as text.
#include <gtest/gtest.h>

#include <deque>

#include "host/console.h"

namespace headless_keys_test {

TEST(HeadlessKeys, NamesQueueTheCodesAKeyReadGives) {
  host::HeadlessConsole& console = host::UseHeadlessConsole();
  // Names and codes do not match one to one: Up, F1, F10 and PageDown queue two codes each, so
  // eight names give twelve codes. A single character stands for itself.
  ASSERT_TRUE(console.QueueKeys({"Enter", "a", "Up", "F1", "F10", "Escape", "PageDown", "Backspace"}));
  EXPECT_EQ(console.Keys, (std::deque<int>{13, 'a', 224, 72, 0, 59, 0, 68, 27, 224, 81, 8}));
  EXPECT_FALSE(console.QueueKey("Enterr"));
  EXPECT_FALSE(console.QueueKey(""));
  // The names are queued in order until one is unknown, so a false result can leave the earlier
  // keys in the queue.
  EXPECT_FALSE(console.QueueKeys({"b", "nonsense", "c"}));
  EXPECT_EQ(console.Keys.back(), 'b');  // queued up to the unknown name
  host::UseTerminalConsole();
}

TEST(HeadlessKeys, ScreenTextIsEveryRowWithItsLineFeed) {
  host::HeadlessConsoleSetup setup;
  setup.Columns = 3;
  setup.Rows = 2;
  host::HeadlessConsole& console = host::UseHeadlessConsole(setup);
  // The fourth character wraps to row 1, and the two cells after it appear as blanks, not cut off.
  host::WriteStandardOutput("abcd", 4);
  EXPECT_EQ(console.ScreenText(), "abc\nd  \n");
  host::UseTerminalConsole();
}

}  // namespace headless_keys_test

namespace headless_keys_test {

TEST(Cp437ToUtf8, FrameAndSymbolBytesBecomeTheirCharacters) {
  struct Case {
    std::string bytes;
    std::string utf8;
  };
  // Bytes below 0x80 in these cases come out unchanged. The last case splits its literals because
  // b is a hexadecimal digit and would otherwise be read as part of the escape before it.
  const Case cases[] = {
      {"\xC9\xCD\xBB", "\u2554\u2550\u2557"},  // double frame top
      {"\xBA\xC8\xBC", "\u2551\u255A\u255D"},
      {"\xB3", "\u2502"},                      // 179
      {"\xFA", "\u00B7"},                      // 250
      {"\x80\xFF", "\u00C7\u00A0"},            // both ends of the table
      {"plain 100%", "plain 100%"},
      {"\xE1" "b", "\u00DF" "b"},
  };
  // The length is passed explicitly, so the conversion is given the exact number of bytes.
  for (const Case& c : cases) EXPECT_EQ(host::Cp437ToUtf8(c.bytes.data(), c.bytes.size()), c.utf8) << c.bytes;
}

}  // namespace headless_keys_test
