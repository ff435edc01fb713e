// OS glue of the 100G hardware code: debug output, lists, bit counts, DMA
// memory, and the status and firmware-error texts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sdk/oxa/adapters/module7/norl_i_status.h"
#include "sdk/oxa/adapters/module7/norl_osdep.h"
#include "sdk/oxa/adapters/module7/tests/norl_test_rig.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"

namespace norl_test {
namespace {

using NorlOsdepTest = NorlTest;

// The 600 x's lose their tail at 499, so the bar after them, the 601st character, must not reach
// the log either.
TEST_F(NorlOsdepTest, MessageCutAt499CharactersAndNeverReformatted) {
  const std::string long_text(600, 'x');
  norl_debug(&hw_, NORL_DBG_INIT, "%s|", long_text.c_str());
  // Percent signs arrive as an argument and must come out unchanged; a second formatting pass over
  // the finished message would look for arguments that were never passed.
  norl_info(&hw_, "%s", "50%d %s done\n");
  const std::string log = Log();
  EXPECT_NE(log.find(std::string(499, 'x')), std::string::npos);
  EXPECT_EQ(log.find(std::string(500, 'x')), std::string::npos);
  EXPECT_EQ(Count(log, "|"), 0);
  EXPECT_EQ(Count(log, "50%d %s done\n"), 1);
}

// Twenty bytes at 16 per row give one full row and a short one of four, whose offset is printed in
// hex: byte 16 appears as 0x0010.
TEST_F(NorlOsdepTest, ArrayPrintedInRowsWithOffsets) {
  std::uint8_t bytes[20];
  for (int i = 0; i < 20; ++i) bytes[i] = static_cast<std::uint8_t>(i);
  norl_debug_array(&hw_, NORL_DBG_AQ_DESC_BUF, 16, 1, bytes, 20);
  const std::string log = Log();
  EXPECT_EQ(Count(log,
                  "0x0000 : 0x00 0x01 0x02 0x03 0x04 0x05 0x06 0x07 0x08 0x09 0x0A 0x0B 0x0C 0x0D "
                  "0x0E 0x0F \n"),
            1);
  EXPECT_EQ(Count(log, "0x0010 : 0x10 0x11 0x12 0x13 \n"), 1);
  EXPECT_EQ(Count(log, " : "), 2);
  // A row size of 0, a length of 0, a null buffer and a null hardware pointer each print nothing,
  // so the count of rows stays at the two printed above.
  norl_debug_array(&hw_, 0, 0, 1, bytes, 20);
  norl_debug_array(&hw_, 0, 16, 1, bytes, 0);
  norl_debug_array(&hw_, 0, 16, 1, nullptr, 20);
  norl_debug_array(nullptr, 0, 16, 1, bytes, 20);
  EXPECT_EQ(Count(Log(), " : "), 2);
}

// One requested row of 64 bytes is too long for a line and has to be split. Each byte takes five
// characters after a nine-character offset, so 22 bytes make 119, or 121 with newline and
// terminator.
TEST_F(NorlOsdepTest, LongRowsNeverOutgrowTheLine) {
  std::vector<std::uint8_t> bytes(64);
  for (int i = 0; i < 64; ++i) bytes[i] = static_cast<std::uint8_t>(0x80 + i);
  norl_debug_array(&hw_, 0, 64, 1, bytes.data(), 64);
  const std::string log = Log();
  // Every byte is printed once, and every line fits in 128 characters.
  for (int i = 0; i < 64; ++i) {
    char item[8];
    // The values run from 0x80 to 0xBF without repeats, so a count of one shows that no byte is
    // dropped or doubled where a row is split.
    std::snprintf(item, sizeof(item), "0x%02X ", 0x80 + i);
    EXPECT_EQ(Count(log, item), 1) << item;
  }
  std::size_t start = 0;
  int lines = 0;
  while (start < log.size()) {
    std::size_t end = log.find('\n', start);
    // A last line without a newline ends at the end of the log; start then moves past the size and
    // the loop stops.
    if (end == std::string::npos) end = log.size();
    const std::string line = log.substr(start, end - start);
    if (line.find(" : 0x") != std::string::npos) {
      // Measuring starts at the first 0x, which leaves out anything the log puts in front of the
      // message.
      ++lines;
      // The message with its newline and terminator.
      EXPECT_LE(line.size() - line.find("0x") + 2, 128u) << line;
    }
    start = end + 1;
  }
  // 64 bytes split as 22, 22 and 20, so the continuation offsets are 22 (0x0016) and 44 (0x002C).
  EXPECT_EQ(lines, 3);
  EXPECT_EQ(Count(log, "0x0000 : "), 1);
  EXPECT_EQ(Count(log, "0x0016 : "), 1);
  EXPECT_EQ(Count(log, "0x002C : "), 1);
}

// The bad pointer is 16 rather than null, so a null check would not stop it from being read; the
// mask has to be tested before the arguments are touched.
TEST_F(NorlOsdepTest, NothingFormattedWhenTheMaskIsNotSelected) {
  OxaSetDebugPrintMask(0x800000);
  // Formatting these would read through the bad pointers.
  const char* bad = reinterpret_cast<const char*>(16);
  norl_debug(&hw_, NORL_DBG_INIT, "%s", bad);
  norl_info(&hw_, "%s", bad);
  norl_warn(&hw_, "%s", bad);
  norl_debug_array(&hw_, 0, 16, 1, bad, 64);
  // With the captured masks back, a warning must show up again, which proves that the mask alone
  // decides whether it is printed.
  OxaSetDebugPrintMask(kCapturedMasks);
  norl_warn(&hw_, "visible\n");
  EXPECT_EQ(Count(Log(), "visible\n"), 1);
}

// The list is circular with the head as its sentinel: an empty head counts as empty, the last
// entry points back to the head, and head.prev is the tail.
TEST(NorlLists, AddDeleteAndReplace) {
  NORL_LIST_ENTRY head;
  norl_init_list_head(&head);
  EXPECT_TRUE(norl_list_empty(&head));
  NORL_LIST_ENTRY a, b, c;
  norl_list_add_tail(&a, &head);
  norl_list_add_tail_entry(&b, &head);
  norl_list_add_tail(&c, &head);
  EXPECT_EQ(head.next, &a);
  EXPECT_EQ(a.next, &b);
  EXPECT_EQ(b.next, &c);
  EXPECT_EQ(c.next, &head);
  EXPECT_EQ(head.prev, &c);
  EXPECT_EQ(c.prev, &b);
  // Deletion joins the neighbours and also nulls the removed entry's own links.
  norl_list_del(&b);
  EXPECT_EQ(a.next, &c);
  EXPECT_EQ(c.prev, &a);
  EXPECT_EQ(b.next, nullptr);
  EXPECT_EQ(b.prev, nullptr);
  NORL_LIST_ENTRY other;
  // The whole chain moves to a new head that was never initialised. Both end entries must be
  // relinked to it, and the old head must end up empty and reusable.
  norl_list_replace_init(&head, &other);
  EXPECT_TRUE(norl_list_empty(&head));
  EXPECT_EQ(other.next, &a);
  EXPECT_EQ(other.prev, &c);
  EXPECT_EQ(a.prev, &other);
  EXPECT_EQ(c.next, &other);
  NORL_LIST_ENTRY empty;
  // Moving an empty list must leave the target linked to itself; copying the old head's links
  // would leave it pointing at the old head.
  norl_list_replace_init(&head, &empty);
  EXPECT_TRUE(norl_list_empty(&empty));
}

// The 8-bit count ignores higher bits: 0x1FF has nine bits set but gives 8, and 0x100 gives 0.
TEST(NorlBits, CountsOfSetBits) {
  EXPECT_EQ(norl_hweight8(0x1FF), 8);
  EXPECT_EQ(norl_hweight8(0x100), 0);
  EXPECT_EQ(norl_hweight32(0xFFFFFFFF), 32);
  EXPECT_EQ(norl_hweight32(0x80000001), 2);
}

TEST_F(NorlOsdepTest, DmaMemoryNeedsSizeHandleAndRecord) {
  NORL_DMA_MEM mem{};
  EXPECT_EQ(norl_alloc_dma_mem(&hw_, &mem, 0), nullptr);
  EXPECT_EQ(norl_alloc_dma_mem(&hw_, nullptr, 64), nullptr);
  // A zeroed hardware structure has no device handle in back, so the allocation is refused.
  NORL_HW unbound{};
  EXPECT_EQ(norl_alloc_dma_mem(&unbound, &mem, 64), nullptr);
  ASSERT_NE(norl_alloc_dma_mem(&hw_, &mem, 64), nullptr);
  EXPECT_EQ(mem.size, 64u);
  EXPECT_EQ(mem.pa, reinterpret_cast<std::uintptr_t>(mem.va));
  // Freeing also clears address, bus address and size, so the record keeps no stale pointer.
  norl_free_dma_mem(&hw_, &mem);
  EXPECT_EQ(mem.va, nullptr);
  EXPECT_EQ(mem.pa, 0u);
  EXPECT_EQ(mem.size, 0u);

  const std::uint8_t source[6] = {1, 2, 3, 4, 5, 6};
  // Kinds 0 and 3 return ordinary memory, while 1 and 2 return DMA memory that is released through
  // the device handle; the free call must match the kind.
  for (std::uint32_t kind : {0u, 3u}) {
    void* copy = norl_memdup(&hw_, source, 6, kind);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(std::memcmp(copy, source, 6), 0);
    OxaFreeMemory(copy, __FILE__, __LINE__);
  }
  for (std::uint32_t kind : {1u, 2u}) {
    void* copy = norl_memdup(&hw_, source, 6, kind);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(std::memcmp(copy, source, 6), 0);
    OxaFreeDeviceDmaMemory(hw_.back, copy, __FILE__, __LINE__);
  }
  EXPECT_EQ(norl_memdup(&hw_, source, 6, 4), nullptr);
  std::uint8_t target[6] = {};
  // An unknown kind copies nothing: the target keeps its 0 where the source has 1.
  norl_memcpy(target, source, 6, 9);
  EXPECT_EQ(target[0], 0);
  norl_memset(target, 0x7F, 6, 0);
  EXPECT_EQ(target[5], 0x7F);
}

// Shared by both text tables; value is signed because status codes are negative.
struct TextCase {
  std::int32_t value;
  const char* text;
};

class NorlStatusTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(NorlStatusTextTest, StatusText) {
  EXPECT_STREQ(_OxaNorlGetStatusString(GetParam().value), GetParam().text);
}

// Known codes lie in separate blocks, so the cases sit on both sides of the gaps: -19 and -20, -49
// and -50, -53 and -54, -99 and -100, -104 and -105.
INSTANTIATE_TEST_SUITE_P(
    Statuses, NorlStatusTextTest,
    ::testing::Values(TextCase{0, "Success"}, TextCase{-1, "Invalid Parameter"},
                      TextCase{-7, "Timeout"}, TextCase{-19, "HW Table error"},
                      TextCase{-50, "NVM Error"}, TextCase{-53, "NVM Blank mode"},
                      TextCase{-100, "Admin Queue error"}, TextCase{-104, "Admin Queue is empty"},
                      TextCase{-20, "Unknown Status returned"}, TextCase{-49, "Unknown Status returned"},
                      TextCase{-54, "Unknown Status returned"}, TextCase{-99, "Unknown Status returned"},
                      TextCase{-105, "Unknown Status returned"}, TextCase{-120, "Unknown Status returned"},
                      TextCase{1, "Unknown Status returned"}));

class NorlAqErrorTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(NorlAqErrorTextTest, FirmwareErrorText) {
  EXPECT_STREQ(_OxaNorlGetAqErrorString(static_cast<std::uint32_t>(GetParam().value)), GetParam().text);
}

// 29 is the last known code and 30 the first unknown one. The cast turns -1 into 0xFFFFFFFF, the
// largest index the lookup must turn away.
INSTANTIATE_TEST_SUITE_P(
    Codes, NorlAqErrorTextTest,
    ::testing::Values(TextCase{0, "Success"}, TextCase{8, "Try again"},
                      TextCase{12, "Device or resource busy"}, TextCase{15, "Not a typewriter"},
                      TextCase{23, "SB-GEMDRAK completion unsuccessful"},
                      TextCase{29, "BMC Update in progress"}, TextCase{30, "Unknown NORL AQ error"},
                      TextCase{0xFFFF, "Unknown NORL AQ error"}, TextCase{-1, "Unknown NORL AQ error"}));

}  // namespace
}  // namespace norl_test
