// The test seam for module hooks, the typed slot access, the supported-test
// list, test names and status texts.
#include <cstring>
#include <string>
#include <vector>

#include "diagnostics/src/tests/diag_recording_hook.h"
#include "diagnostics/src/voskapi_hooks.h"
#include "diagnostics/src/voskapi_runner.h"
#include "diagnostics/src/voskapi_slots.h"
#include "sdk/oxa/src/strings.h"

namespace diag_api_table_test {

using diag_recording::CallsOf;

// Drives the adapter API through a node whose function table is filled by a recording hook, so a
// test can see which slot a call reached, with what arguments, and what came back. CallsOf reads
// the recorded calls, and Answers sets the status a slot returns. The supported-test cases put
// ReportIds in one slot and steer it by file-wide variables; these outlive a test, so a changed
// count override or status must be put back. The name and status tests at the end use no node.
class DiagApiTableTest : public RecordedNodeTest {};

TEST_F(DiagApiTableTest, HookPutFirstFillsTheTableAndItsRemovalLeavesItEmpty) {
  // Opened through the seam: every slot holds a recorder, and the node
  // initialisation called the context and loopback-mode slots with the flags.
  ASSERT_EQ(VoskInitializeAdapter(VOSK_INIT_FLAG_EEPROM, node_), OXA_SUCCESS);
  for (std::uint32_t i = 0; i < VOSK_TEST_FUNCTION_COUNT; ++i) {
    EXPECT_NE(node_->TestFunctions.Slots[i], nullptr) << "slot " << i;
  }
  ASSERT_EQ(CallsOf(VOSK_SLOT_CreateFamilyContext).size(), 1u);
  const auto select = CallsOf(VOSK_SLOT_SelectDefaultLoopbackMode);
  ASSERT_EQ(select.size(), 1u);
  EXPECT_EQ(select[0].arguments, std::vector<std::uint64_t>{VOSK_INIT_FLAG_EEPROM});

  // Without the hook, and with the 1G family's attach routine withdrawn, no
  // module takes the node: an empty table and the "Function table init
  // failure" code.
  const VOSK_MODULE_HOOK hook = _VoskSetTestModuleHook(nullptr);
  // The setter hands back the hook it replaces, kept here for the restore below. Neither setter
  // takes a node, so these changes are not tied to this fixture's node and must be undone before
  // the test ends.
  EXPECT_EQ(hook, &diag_recording::Hook);
  const VOSK_FAMILY_ATTACH attach = _VoskSetFamilyAttach(0, nullptr);
  EXPECT_NE(attach, nullptr);
  EXPECT_EQ(_VoskSetupFunctionTable(node_), 0xC86B6006u);
  // The slots were full before this setup, so nulls here show that a failed setup also clears what
  // an earlier one left.
  for (std::uint32_t i = 0; i < VOSK_TEST_FUNCTION_COUNT; ++i) {
    EXPECT_EQ(node_->TestFunctions.Slots[i], nullptr) << "slot " << i;
  }
  // Null from each setter confirms that nothing was installed during the failed setup. Both are
  // back before the next setup, which needs a module to succeed.
  EXPECT_EQ(_VoskSetFamilyAttach(0, attach), nullptr);
  EXPECT_EQ(_VoskSetTestModuleHook(hook), nullptr);
  EXPECT_EQ(_VoskSetupFunctionTable(node_), OXA_SUCCESS);
  EXPECT_NE(node_->TestFunctions.Slots[VOSK_SLOT_TestTimeToLink], nullptr);
}

// A family's supported-test routine: reports the ids of the current case.
std::vector<std::uint32_t> g_reported;
std::uint32_t g_reported_count_override = 0;   // 0: the list's size
OXA_STATUS g_reported_status = OXA_SUCCESS;
// Writes ids up to the capacity passed in count, then replaces count with the full list size or
// the override. So it can claim more than it wrote: two ids, capacity 2 and override 40 write two
// and report 40. The count is set even when the status is a failure.
OXA_STATUS ReportIds(VOSK_ADAPTER_NODE*, std::uint32_t* count, std::uint32_t* ids) {
  const std::uint32_t n = static_cast<std::uint32_t>(g_reported.size());
  for (std::uint32_t i = 0; i < n && i < *count; ++i) ids[i] = g_reported[i];
  *count = g_reported_count_override != 0 ? g_reported_count_override : n;
  return g_reported_status;
}

struct SupportedCase {
  const char* name;
  std::vector<std::uint32_t> reported;
  std::uint32_t capacity;
  std::vector<std::uint32_t> expected;   // ids the caller's array holds
};

TEST_F(DiagApiTableTest, SupportedTestsAppendLoopbackOnlyBelowCapacity) {
  std::vector<std::uint32_t> all67;
  // Id 17 is the one that gets appended, so 70 takes its place: the list has 67 ids, 5 and 6 among
  // them, but not 17. The missing append in the last two cases then comes from the limit, which
  // the 80-entry case shows to be 67 ids even with room left.
  for (std::uint32_t i = 1; i <= 67; ++i) all67.push_back(i == 17 ? 70 : i);
  const SupportedCase cases[] = {
      {"mac loopback", {5, 22}, 67, {5, 22, 17}},
      {"phy loopback", {6}, 67, {6, 17}},
      {"switch loopback", {1, 56}, 67, {1, 56, 17}},
      {"both loopbacks, one append", {5, 6}, 67, {5, 6, 17}},
      {"no loopback", {1, 2, 3}, 67, {1, 2, 3}},
      {"array full", {5, 22}, 2, {5, 22}},
      {"one free entry", {5, 22}, 3, {5, 22, 17}},
      {"67 ids", all67, 67, all67},
      {"67 ids in a larger array", all67, 80, all67},
  };
  VoskSetSlot<VOSK_SLOT_GetSupportedTests>(node_, &ReportIds);
  for (const SupportedCase& c : cases) {
    SCOPED_TRACE(c.name);
    g_reported = c.reported;
    // A guard word after the caller's array shows any write past it.
    std::vector<std::uint32_t> array(c.capacity + 1, 0xA5A5A5A5);
    // Goes in as the capacity and comes out as the number of ids, an appended 17 included: {5, 22}
    // with capacity 3 gives 3, with capacity 2 it stays 2.
    std::uint32_t count = c.capacity;
    EXPECT_EQ(VoskGetSupportedTests(node_, &count, array.data()), OXA_SUCCESS);
    ASSERT_EQ(count, c.expected.size());
    EXPECT_EQ(std::vector<std::uint32_t>(array.begin(), array.begin() + count), c.expected);
    EXPECT_EQ(array[c.capacity], 0xA5A5A5A5u);
  }

  // A family claiming more ids than the array holds: the count is cut to the
  // capacity and nothing is appended past it.
  g_reported = {5, 6};
  g_reported_count_override = 40;
  std::uint32_t array[3] = {0, 0, 0xA5A5A5A5};
  std::uint32_t count = 2;
  EXPECT_EQ(VoskGetSupportedTests(node_, &count, array), OXA_SUCCESS);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(array[2], 0xA5A5A5A5u);
  g_reported_count_override = 0;

  // A failing family routine: its status, no append.
  g_reported = {5};
  g_reported_status = 0xC86B7024;
  std::uint32_t failed[4] = {};
  count = 4;
  EXPECT_EQ(VoskGetSupportedTests(node_, &count, failed), 0xC86B7024u);
  EXPECT_EQ(count, 1u);
  // Id 5 would normally bring 17 into entry 1; the zero shows that it was not added.
  EXPECT_EQ(failed[1], 0u);
  g_reported_status = OXA_SUCCESS;
}

TEST_F(DiagApiTableTest, SupportedTestsArgumentsAndIsTestSupported) {
  std::uint32_t ids[8] = {};
  std::uint32_t count = 8;
  EXPECT_EQ(VoskGetSupportedTests(nullptr, &count, ids), 1u);
  EXPECT_EQ(VoskGetSupportedTests(node_, nullptr, ids), 1u);
  count = 3;
  // A null array asks for the size: the 3 passed in is ignored, and count comes back as 67, the
  // length at which the cases above stop appending.
  EXPECT_EQ(VoskGetSupportedTests(node_, &count, nullptr), 0xC86A0002u);
  EXPECT_EQ(count, 67u);
  VoskSetSlot<VOSK_SLOT_GetSupportedTests>(node_, nullptr);
  count = 8;
  EXPECT_EQ(VoskGetSupportedTests(node_, &count, ids), 0xC86A0003u);
  // With no family routine in the slot there is no list to search, and the lookup answers false
  // instead of passing on an error.
  EXPECT_FALSE(VoskIsTestSupported(node_, 5));

  VoskSetSlot<VOSK_SLOT_GetSupportedTests>(node_, &ReportIds);
  g_reported = {1, 6, 30};
  EXPECT_TRUE(VoskIsTestSupported(node_, 30));
  EXPECT_TRUE(VoskIsTestSupported(node_, 17));    // appended for id 6
  EXPECT_FALSE(VoskIsTestSupported(node_, 5));
  EXPECT_FALSE(VoskIsTestSupported(node_, 0));    // the zeroed rest of the array
  EXPECT_FALSE(VoskIsTestSupported(nullptr, 1));
  g_reported_status = 0xC86B7024;
  // The list still holds 30, so only the failing status can make this false.
  EXPECT_FALSE(VoskIsTestSupported(node_, 30));
  g_reported_status = OXA_SUCCESS;
}

// Statistics entries hand the caller's record to their slot.
TEST_F(DiagApiTableTest, StatisticsEntriesReachTheirSlotsAndRefuseMissingArguments) {
  VOSK_STATISTICS_SUMMARY summary{};
  std::uint64_t bytes = 0;
  auto* hardware = reinterpret_cast<VOSK_IEEE_STATISTICS*>(&bytes);
  // The answers differ, so an entry that called a neighbour's slot would return the wrong status.
  // GetHardwareStatistics gets none and is expected to succeed.
  diag_recording::Answers()[VOSK_SLOT_GetStatisticsSummary] = 0x486B6004;
  diag_recording::Answers()[VOSK_SLOT_GetReceiveByteCount] = 0xC86B0077;
  diag_recording::Answers()[VOSK_SLOT_GetTransmitByteCount] = 0xC86B0076;
  diag_recording::Answers()[VOSK_SLOT_UpdateThroughput] = 0xC86B0075;
  EXPECT_EQ(VoskGetStatisticsSummary(node_, &summary), 0x486B6004u);
  EXPECT_EQ(VoskGetHardwareStatistics(node_, hardware), OXA_SUCCESS);
  EXPECT_EQ(VoskGetReceiveByteCount(node_, &bytes), 0xC86B0077u);
  EXPECT_EQ(VoskGetTransmitByteCount(node_, &bytes), 0xC86B0076u);
  EXPECT_EQ(VoskUpdateThroughput(node_), 0xC86B0075u);
  const std::uint32_t slots[] = {VOSK_SLOT_GetStatisticsSummary, VOSK_SLOT_GetHardwareStatistics,
                                 VOSK_SLOT_GetReceiveByteCount, VOSK_SLOT_GetTransmitByteCount};
  const std::uint64_t records[] = {reinterpret_cast<std::uint64_t>(&summary),
                                   reinterpret_cast<std::uint64_t>(hardware),
                                   reinterpret_cast<std::uint64_t>(&bytes),
                                   reinterpret_cast<std::uint64_t>(&bytes)};
  for (int i = 0; i < 4; ++i) {
    const auto calls = CallsOf(slots[i]);
    ASSERT_EQ(calls.size(), 1u) << i;
    EXPECT_EQ(calls[0].arguments, std::vector<std::uint64_t>{records[i]}) << i;
  }
  // The summary entry has its own code for a missing argument, while the other entries here return
  // 1.
  EXPECT_EQ(VoskGetStatisticsSummary(nullptr, &summary), 0xC86A0008u);
  EXPECT_EQ(VoskGetStatisticsSummary(node_, nullptr), 0xC86A0008u);
  EXPECT_EQ(VoskGetHardwareStatistics(nullptr, hardware), 1u);
  EXPECT_EQ(VoskGetHardwareStatistics(node_, nullptr), 1u);
  EXPECT_EQ(VoskGetReceiveByteCount(nullptr, &bytes), 1u);
  EXPECT_EQ(VoskGetTransmitByteCount(nullptr, &bytes), 1u);
  EXPECT_EQ(VoskUpdateThroughput(nullptr), 1u);
  EXPECT_EQ(VoskCallReservedSlot(nullptr, 1, 1), 1u);
  // Still one call, the valid one from above: the refused calls ended before the slot.
  EXPECT_EQ(CallsOf(VOSK_SLOT_GetStatisticsSummary).size(), 1u);

  // The reserved slot gets both values.
  EXPECT_EQ(VoskCallReservedSlot(node_, 9, 3), OXA_SUCCESS);
  EXPECT_EQ(CallsOf(VOSK_SLOT_Reserved9).back().arguments, (std::vector<std::uint64_t>{9, 3}));

  // Comes last because it takes the recorders out of the table; the same valid arguments then give
  // 0xC86A0003.
  EmptyTable(node_);
  EXPECT_EQ(VoskGetStatisticsSummary(node_, &summary), 0xC86A0003u);
  EXPECT_EQ(VoskGetHardwareStatistics(node_, hardware), 0xC86A0003u);
  EXPECT_EQ(VoskGetReceiveByteCount(node_, &bytes), 0xC86A0003u);
  EXPECT_EQ(VoskGetTransmitByteCount(node_, &bytes), 0xC86A0003u);
  EXPECT_EQ(VoskUpdateThroughput(node_), 0xC86A0003u);
}

TEST(DiagApiNames, TestNamesFirstRowWinsAndUnknownOtherwise) {
  const struct {
    std::uint32_t id;
    const char* name;
  } cases[] = {
      {1, "EEPROM"}, {7, "Tranceiver Loopback"}, {16, "Vemra(R) QUINDLE"},
      {31, "RX Filters"}, {30, "Time Sync"}, {65, "PCS PHY Loopback"},
      {9, "Unknown"}, {49, "Unknown"}, {66, "Unknown"}, {0, "Unknown"},
      {0xFFFFFFFF, "Unknown"},
  };
  for (const auto& c : cases) EXPECT_STREQ(VoskGetTestName(c.id), c.name) << c.id;
}

TEST(DiagApiStatus, StatusStringTruncatesAndReportsTheNeededSize) {
  // "Register test failed": a 20-character text.
  const OXA_STATUS twenty_chars = _VoskMakeStatus(0xC86B8001);
  const std::string text = OxaGetStatusCodeDescription(twenty_chars);
  ASSERT_EQ(text, "Register test failed");
  const std::uint32_t length = static_cast<std::uint32_t>(text.size());

  // The size counts the terminator. With 20 characters, 21 is the first size that fits; 20 keeps
  // 19 characters plus the terminator, and 1 keeps the terminator alone.
  const struct {
    std::uint32_t size;
    OXA_STATUS result;
    std::string held;
  } cases[] = {
      {10, 0xC86A0002, text.substr(0, 9)},
      {20, 0xC86A0002, text.substr(0, 19)},
      {21, OXA_SUCCESS, text},
      {30, OXA_SUCCESS, text},
      {1, 0xC86A0002, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    char buffer[64];
    // The fill makes a write past the given size visible. The largest case is 30, so
    // buffer[c.size] stays inside the 64 bytes.
    std::memset(buffer, 'x', sizeof buffer);
    std::uint32_t size = c.size;
    EXPECT_EQ(VoskGetStatusString(twenty_chars, buffer, &size), c.result);
    EXPECT_EQ(size, length + 1);
    EXPECT_EQ(std::string(buffer), c.held);
    EXPECT_EQ(buffer[c.size], 'x');   // nothing written past the given size
  }

  // Size 0 writes nothing, whether the status has a text or not.
  char untouched[4] = {'x', 'x', 'x', 'x'};
  std::uint32_t size = 0;
  EXPECT_EQ(VoskGetStatusString(twenty_chars, untouched, &size), 0xC86A0002u);
  EXPECT_EQ(size, length + 1);
  size = 0;
  // A code without a text needs room for the terminator only, so the size is 1, and its own status
  // wins over the too-small one.
  EXPECT_EQ(VoskGetStatusString(0xC86B7777, untouched, &size), 0x486B6002u);
  EXPECT_EQ(size, 1u);
  EXPECT_EQ(std::string(untouched, 4), "xxxx");

  // No text: an empty string, size 1, and the code's own text registered.
  char buffer[8] = {'x'};
  size = sizeof buffer;
  EXPECT_EQ(VoskGetStatusString(0xC86B7777, buffer, &size), 0x486B6002u);
  EXPECT_EQ(buffer[0], '\0');
  EXPECT_EQ(size, 1u);
  EXPECT_STREQ(OxaGetStatusCodeDescription(0x486B6002), "String was not found in string table");

  // A null buffer only measures.
  size = 5;
  EXPECT_EQ(VoskGetStatusString(twenty_chars, nullptr, &size), 0xC86A0002u);
  EXPECT_EQ(size, length + 1);
  EXPECT_EQ(VoskGetStatusString(twenty_chars, buffer, nullptr), 1u);

  std::uint32_t measured = 0;
  EXPECT_STREQ(_VoskGetStatusText(twenty_chars, &measured), text.c_str());
  // This helper counts characters without the terminator, 20 here, where VoskGetStatusString
  // reports 21.
  EXPECT_EQ(measured, length);
  measured = 7;
  EXPECT_EQ(_VoskGetStatusText(0xC86B7777, &measured), nullptr);
  // Without a text the output is left as it was, so a caller must test the returned pointer before
  // using the length.
  EXPECT_EQ(measured, 7u);
}

TEST(DiagApiStatus, EveryLibraryCodeIsMadeWithItsText) {
  const struct {
    OXA_STATUS code;
    const char* text;
  } rows[] = {
      {0x486B7001, "Responder was not found"},
      {0x486B7020, "Packet failed validation with VLAN tag"},
      {0x886B700B, "Too many missing packets"},
      {0xC86B600C, "Adapter not ready"},
      {0xC86B701F, "No compatible link partner or link speed was found."},
      {0xC86B8014, "This test or feature is not supported"},
      {0xC86B8016, "The script had a syntax error."},
  };
  for (const auto& row : rows) {
    // The code comes back as it went in, so a caller can return the result of this call directly.
    // The text is looked up only after it.
    EXPECT_EQ(_VoskMakeStatus(row.code), row.code);
    EXPECT_STREQ(OxaGetStatusCodeDescription(row.code), row.text);
  }
  // A code the library has no text for comes back unchanged, without a text.
  EXPECT_EQ(_VoskMakeStatus(0xC86B7777), 0xC86B7777u);
  EXPECT_EQ(OxaGetStatusCodeDescription(0xC86B7777), nullptr);
}

}  // namespace diag_api_table_test
