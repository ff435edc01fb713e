// Register scripts: the parser's verdicts and lines as a table of script
// texts, and the executor on a simulated 1G adapter over each memory type
// the adapter layer gives it (registers, PHY, packet buffer, EEPROM, PCI
// configuration).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "diagnostics/src/tests/diag_register_node.h"
#include "diagnostics/src/voskdiag_registers.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicestats_i.h"
#include "sdk/oxa/src/oxa.h"

namespace {

// The script text as an open file (a temporary file the caller closes).
std::FILE* ScriptFile(const std::string& text) {
  // tmpfile opens in binary update mode, so a "\r\n" in a script reaches the parser unchanged. The
  // file is removed when it is closed, so fclose is the only clean-up a caller owes.
  std::FILE* f = std::tmpfile();
  if (f == nullptr) return nullptr;
  std::fwrite(text.data(), 1, text.size(), f);
  // After the write the position is at the end, where the parser would find no text. C also
  // demands a reposition between writing and reading the same stream.
  std::rewind(f);
  return f;
}

// A list element's fields without its link, so that whole scripts compare as vectors. The brace
// literals below rely on this field order. Operations are 1 read, 2 compare, 3 write and 4 delay;
// memory runs from 1 for csr to 7 for msix, in the order of the "every memory word" case.
struct Line {
  std::uint32_t operation, memory, offset, value, mask, line;
  bool operator==(const Line&) const = default;
};

// Copies the node's list from head to tail. The node keeps its elements, so this has to run before
// the script is freed.
std::vector<Line> Lines(VOSK_ADAPTER_NODE* node) {
  std::vector<Line> out;
  for (const VOSK_REGISTER_SCRIPT_LINE* l = node->RegisterScript; l != nullptr; l = l->Next)
    out.push_back({l->Operation, l->MemoryType, l->Offset, l->Value, l->Mask, l->LineNumber});
  return out;
}

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of Line.
// std::hex is sticky: without the std::dec the line number would come out in hexadecimal too.
void PrintTo(const Line& l, std::ostream* os) {
  *os << "{" << l.operation << ", " << l.memory << ", 0x" << std::hex << l.offset << ", 0x" << l.value
      << ", 0x" << l.mask << std::dec << ", line " << l.line << "}";
}

// The mask a parsed line gets when the script names none.
constexpr std::uint32_t kAll = 0xFFFFFFFF;
constexpr OXA_STATUS kSyntax = VOSK_STATUS_SCRIPT_SYNTAX_ERROR;

// The parser needs only a node to hold the lines.
class ScriptParseTest : public testing::Test {
 protected:
  // Runs even when an ASSERT has left the test early, so lines still on the node are released with
  // it.
  void TearDown() override { (void)_VoskFreeRegisterScript(&node_); }
  // Appends the text's lines to whatever the node already holds; callers that want a fresh list
  // free the old one first. The parser leaves the file open, so it is closed here.
  OXA_STATUS Parse(const std::string& text, std::uint32_t* line) {
    std::FILE* f = ScriptFile(text);
    EXPECT_NE(f, nullptr);
    const OXA_STATUS status = _VoskParseRegisterScript(&node_, f, line);
    std::fclose(f);
    return status;
  }
  // Value-initialised, so the script list starts out empty.
  VOSK_ADAPTER_NODE node_{};
};

struct ParseCase {
  const char* name;
  std::string text;
  OXA_STATUS status;
  std::uint32_t line;        // the failing line; unchanged (99) on success
  std::vector<Line> lines;   // what the node holds afterwards
};

TEST_F(ScriptParseTest, ScriptsParseIntoLinesOrStopAtTheirFirstError) {
  const std::string long_tail(300, 'x');
  // The part up to the blank after the mask is 21 characters, so 234 more make exactly 255, the
  // longest line accepted. The run of y's is a seventh field, which the parser ignores.
  const std::string exact = "write csr 0 1 mask 1 " + std::string(255 - 21, 'y');
  const ParseCase cases[] = {
      {"example", "# reset then check\nwrite csr 0 4000000\ndelay 1000\ncompare csr 8 80000 mask 80000\n", 0, 99,
       {{3, 1, 0, 0x4000000, kAll, 2}, {4, 1, 0, 1000, kAll, 3}, {2, 1, 8, 0x80000, 0x80000, 4}}},
      {"prefixes, blank and indented lines", "\n\r\n read csr 0 0\nread phy 0x10002 0X1f\ncompare eeprom 3f 0 any ffff",
       0, 99, {{1, 2, 0x10002, 0x1F, kAll, 4}, {2, 4, 0x3F, 0, 0xFFFF, 5}}},
      {"every memory word", "read csr 1 0\nread phy 1 0\nread fifo 1 0\nread eeprom 1 0\nread flash 1 0\nread pci 1 0\nread msix 1 0\n",
       0, 99,
       {{1, 1, 1, 0, kAll, 1}, {1, 2, 1, 0, kAll, 2}, {1, 3, 1, 0, kAll, 3}, {1, 4, 1, 0, kAll, 4},
        {1, 5, 1, 0, kAll, 5}, {1, 6, 1, 0, kAll, 6}, {1, 7, 1, 0, kAll, 7}}},
      {"one-character words", "delay 5\nwrite csr 4 1 m 3\n", 0, 99,
       {{4, 1, 0, 5, kAll, 1}, {3, 1, 4, 1, 3, 2}}},
      {"32-bit numbers and leading zeros", "write csr ffffffff 0xFFFFFFFF\nwrite csr 0000000000010 1\n", 0, 99,
       {{3, 1, 0xFFFFFFFF, 0xFFFFFFFF, kAll, 1}, {3, 1, 0x10, 1, kAll, 2}}},
      {"a line of exactly 255 characters", exact + "\nread csr 0 0\n", 0, 99,
       {{3, 1, 0, 1, 1, 1}, {1, 1, 0, 0, kAll, 2}}},
      {"capital command word", "write csr 0 1\nRead csr 0 0\n", kSyntax, 2, {{3, 1, 0, 1, kAll, 1}}},
      {"capital memory word", "read CSR 0 0\n", kSyntax, 1, {}},
      {"unknown command after a good line", "write csr 0 1\nbogus csr 0 1\nwrite csr 4 1\n", kSyntax, 2,
       {{3, 1, 0, 1, kAll, 1}}},
      {"three fields", "# c\nread csr 10\n", kSyntax, 2, {}},
      {"five fields", "read csr 10 0 mask\n", kSyntax, 1, {}},
      {"delay alone", "\n\ndelay\n", kSyntax, 3, {}},
      {"delay with a word", "delay soon\n", kSyntax, 1, {}},
      {"two fields not delay", "wait 100\n", kSyntax, 1, {}},
      {"delay with four fields", "delay csr 0 0\n", kSyntax, 1, {}},
      {"only tabs", "read csr 0 0\n\t\t\n", kSyntax, 2, {{1, 1, 0, 0, kAll, 1}}},
      {"number beyond 32 bits", "write csr 0 100000000\n", kSyntax, 1, {}},
      {"mask beyond 32 bits", "write csr 0 1 mask 1FFFFFFFF\n", kSyntax, 1, {}},
      {"line over 255 characters", "read csr 0 0\nwrite csr 0 1 " + long_tail + "\nread csr 0 0\n", kSyntax, 2,
       {{1, 1, 0, 0, kAll, 1}}},
      {"comment over 255 characters", "#" + long_tail + "\n", kSyntax, 1, {}},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::uint32_t line = 99;
    EXPECT_EQ(Parse(c.text, &line), c.status);
    EXPECT_EQ(line, c.line);
    // Compared before the list is freed. The freeing closes each round because the parser appends,
    // and the next case would otherwise see these lines as well.
    EXPECT_EQ(Lines(&node_), c.lines);
    (void)_VoskFreeRegisterScript(&node_);
  }
  EXPECT_NE(OxaGetStatusCodeDescription(kSyntax), nullptr);
}

TEST_F(ScriptParseTest, LinesAppendInFileOrderAndANullLineOutputIsAllowed) {
  ASSERT_EQ(_VoskAddRegisterScriptLine(&node_, 9, 1, 2, 3, 4, 5), OXA_SUCCESS);
  EXPECT_EQ(Parse("read csr 0 0\nRead\n", nullptr), kSyntax);
  EXPECT_EQ(Lines(&node_), (std::vector<Line>{{9, 1, 2, 3, 4, 5}, {1, 1, 0, 0, kAll, 1}}));
  // Freeing also clears the list head, so the second free in TearDown finds an empty list.
  EXPECT_EQ(_VoskFreeRegisterScript(&node_), 0u);
  EXPECT_EQ(node_.RegisterScript, nullptr);
}

TEST(ScriptArguments, MissingNodeOrFileIsRefused) {
  VOSK_ADAPTER_NODE node{};
  std::FILE* f = ScriptFile("read csr 0 0\n");
  ASSERT_NE(f, nullptr);
  std::uint32_t line = 7;
  EXPECT_EQ(_VoskParseRegisterScript(nullptr, f, &line), OXA_INVALID_PARAMETER);
  EXPECT_EQ(_VoskParseRegisterScript(&node, nullptr, &line), OXA_INVALID_PARAMETER);
  // Both refused calls were given this output, and neither may write to it.
  EXPECT_EQ(line, 7u);
  std::fclose(f);
  EXPECT_EQ(_VoskAddRegisterScriptLine(nullptr, 1, 1, 0, 0, kAll, 1), OXA_INVALID_PARAMETER);
  EXPECT_EQ(_VoskExecuteRegisterScriptLines(nullptr, nullptr, nullptr, nullptr), OXA_INVALID_PARAMETER);
  EXPECT_EQ(node.RegisterScript, nullptr);
}

// The rows pin two rules. Compare looks only at bits that are set in the mask and lie below the
// width; merge takes those bits from b and the rest from a. With a 0x1234, b 0xABCD and mask
// 0x00FF, the low bytes 34 and CD differ, so compare is false, and merge gives 12 from a and CD
// from b: 0x12CD.
TEST(ScriptMaskedBits, CompareAndMergeWorkBitByBitBelowTheWidth) {
  struct Case {
    std::uint32_t a, b, mask, width;
    bool same;
    std::uint32_t merged;
  };
  // The rows of width 32 exercise the top bit, because shifting a 32-bit value by 32 is undefined
  // and a limit made that way could not be relied on. With mask 0 any two values compare equal and
  // a comes back unchanged.
  const Case cases[] = {
      {0x1234, 0xABCD, 0x00FF, 16, false, 0x12CD},
      {0x12CD, 0xABCD, 0x00FF, 16, true, 0x12CD},
      // Bits from the width on are neither compared nor kept.
      {0xFFFF1234, 0x00001234, 0xFFFFFFFF, 16, true, 0x1234},
      {0xA5, 0x5A, 0x0F, 8, false, 0xAA},
      {0xA5, 0x55, 0x0F, 8, true, 0xA5},
      {0x80000000, 0, 0x80000000, 32, false, 0},
      {0x80000000, 0, 0x7FFFFFFF, 32, true, 0x80000000},
      {0xFFFFFFFF, 0, 0, 32, true, 0xFFFFFFFF},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(_VoskCompareMaskedBits(c.a, c.b, c.mask, c.width), c.same) << std::hex << c.a << " " << c.b;
    EXPECT_EQ(_VoskMergeMaskedBits(c.a, c.b, c.mask, c.width), c.merged) << std::hex << c.a << " " << c.b;
  }
}

// The executor on a simulated 1G adapter.
class ScriptExecuteTest : public RegisterNodeSuite {
 protected:
  // The node is opened once, so register, packet-buffer and EEPROM contents carry over from test
  // to test. Scripts therefore write a cell before they compare it.
  static void SetUpTestSuite() { Open(nlohmann::json::object()); }
  static void TearDownTestSuite() { Close(); }
  // The node outlives the test, and lines left on it would run again in front of the next test's
  // own.
  void TearDown() override { (void)_VoskFreeRegisterScript(node_); }

  struct Outcome {
    OXA_STATUS status;
    std::uint32_t offset, value, line;
  };
  // Parses the text onto the shared node and executes it. The previous script is freed first,
  // since the parser appends and a second Run in one test would otherwise replay the first. The
  // script must parse: a syntax error here is a test failure, not an outcome.
  static Outcome Run(const std::string& text) {
    (void)_VoskFreeRegisterScript(node_);
    std::FILE* f = ScriptFile(text);
    EXPECT_NE(f, nullptr);
    std::uint32_t parse_line = 0;
    EXPECT_EQ(_VoskParseRegisterScript(node_, f, &parse_line), OXA_SUCCESS) << "line " << parse_line;
    std::fclose(f);
    // Markers that show whether the executor wrote its outputs; on success all three must survive.
    Outcome o{0, 0xAAAA, 0xBBBB, 0xCCCC};
    o.status = _VoskExecuteRegisterScriptLines(node_, &o.offset, &o.value, &o.line);
    return o;
  }
  // Reads through the adapter layer and not through a script, so what a script wrote is checked
  // independently of the executor.
  static std::uint32_t Csr(std::uint32_t offset) {
    std::uint32_t v = 0;
    EXPECT_EQ(OxaReadMacRegister32(handle(), offset, &v), OXA_SUCCESS);
    return v;
  }
};

struct ExecuteCase {
  const char* name;
  std::string text;
  OXA_STATUS status;
  // Handed back on a failure (offset, value read, line); untouched otherwise.
  std::uint32_t offset, value, line;
};

TEST_F(ScriptExecuteTest, CompareWriteAndMergeOnEachMemoryType) {
  std::uint16_t phy_id = 0;
  // The compare lines are built from the value read here, so the test does not depend on which PHY
  // the model presents.
  ASSERT_EQ(OxaReadPhyRegister16Ex(handle(), 0, 2, &phy_id), OXA_SUCCESS);
  char phy_compare[64];
  std::snprintf(phy_compare, sizeof phy_compare, "compare phy 2 %x mask ffff\n", phy_id);
  char phy_wrong[64];
  // Flipping the top bit gives a value that is sure to differ and still fits in 16 bits.
  std::snprintf(phy_wrong, sizeof phy_wrong, "compare phy 2 %x\n", phy_id ^ 0x8000u);
  constexpr OXA_STATUS kFailed = VOSK_STATUS_REGISTER_TEST_FAILED;
  const ExecuteCase cases[] = {
      {"csr write and compare", "write csr 5200 12345678\ncompare csr 5200 12345678\n", 0, 0xAAAA, 0xBBBB, 0xCCCC},
      {"csr compare of all 32 bits", "write csr 5200 12345678\n# c\ncompare csr 5200 12345679\n", kFailed, 0x5200,
       0x12345678, 3},
      {"csr compare under a mask", "write csr 5200 F0\ncompare csr 5200 FF mask F0\n", 0, 0xAAAA, 0xBBBB, 0xCCCC},
      {"csr compare under a mask fails", "write csr 5200 F0\ncompare csr 5200 0F mask 18\n", kFailed, 0x5200, 0xF0,
       2},
      {"execution ends at the failed compare", "write csr 5204 1\ncompare csr 5204 2\nwrite csr 5204 3\n", kFailed,
       0x5204, 1, 2},
      {"phy 16-bit compare under mask ffff", phy_compare, 0, 0xAAAA, 0xBBBB, 0xCCCC},
      {"phy compare", phy_wrong, kFailed, 2, phy_id, 1},
      {"fifo", "write fifo 10 CAFEF00D\ncompare fifo 10 CAFEF00D\nread fifo 11 0\n", 0, 0xAAAA, 0xBBBB, 0xCCCC},
      {"eeprom 16-bit word", "write eeprom 200 1234\ncompare eeprom 200 1234\n", 0, 0xAAAA, 0xBBBB, 0xCCCC},
      {"eeprom write under a mask", "write eeprom 200 ABCD\nwrite eeprom 200 0F0F mask 00FF\ncompare eeprom 200 AB0F\n",
       0, 0xAAAA, 0xBBBB, 0xCCCC},
      {"pci vendor and device", "compare pci 0 1A801F5A\n", 0, 0xAAAA, 0xBBBB, 0xCCCC},
      {"msix keeps the previous value", "write csr 5208 77\nread csr 5208 0\nwrite msix 0 1\ncompare msix 0 77\n", 0,
       0xAAAA, 0xBBBB, 0xCCCC},
      {"msix compare fails on the previous value", "write csr 5208 77\nread csr 5208 0\ncompare msix 4 78\n", kFailed,
       4, 0x77, 3},
      // Failed reads and writes end the execution with their status.
      {"pci dword beyond the header", "write csr 5200 F0\nread csr 5200 0\nread pci 40 0\nwrite csr 5200 0\n",
       OXA_INVALID_PARAMETER, 0x40, 0xF0, 3},
      {"eeprom word beyond the part", "write csr 520C 5\nwrite eeprom 2000 1\nwrite csr 520C 6\n",
       OXA_STATUS_EEPROM_INDEX_OUT_OF_RANGE, 0x2000, 0, 2},
  };
  for (const ExecuteCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome o = Run(c.text);
    EXPECT_EQ(o.status, c.status) << std::hex << o.status;
    EXPECT_EQ(o.offset, c.offset);
    EXPECT_EQ(o.value, c.value);
    EXPECT_EQ(o.line, c.line);
  }
}

TEST_F(ScriptExecuteTest, WritesMergeUnderTheMaskAndStopAtAFailedWrite) {
  ASSERT_EQ(Run("write csr 5210 AAAA5555\nwrite csr 5210 0000FFFF mask 00FF\n").status, OXA_SUCCESS);
  // Only the low byte is under the mask: 55 becomes FF and the upper three bytes stay.
  EXPECT_EQ(Csr(0x5210), 0xAAAA55FFu);
  // Nothing after a failed write runs.
  const Outcome o = Run("write csr 5214 5\nwrite eeprom 3000 1 mask 0F\nwrite csr 5214 6\n");
  EXPECT_EQ(o.status, OXA_STATUS_EEPROM_INDEX_OUT_OF_RANGE);
  EXPECT_EQ(o.line, 2u);
  EXPECT_EQ(o.offset, 0x3000u);
  EXPECT_EQ(Csr(0x5214), 5u);
  std::uint32_t fifo = 0;
  ASSERT_EQ(Run("write fifo 20 12345678\nwrite fifo 20 FFFFFFFF mask F0F0F0F0\n").status, OXA_SUCCESS);
  ASSERT_EQ(OxaReadFifo(handle(), 0x20, &fifo), OXA_SUCCESS);
  // The mask takes each byte's high digit from the new value, F, and keeps the low digit of the
  // old one: 12 becomes F2, 34 becomes F4, and so on.
  EXPECT_EQ(fifo, 0xF2F4F6F8u);
}

TEST_F(ScriptExecuteTest, DelayWaitsInVirtualTime) {
  // Used as a divisor below, so zero must end the test here.
  const std::uint64_t per_ms = OxaGetTimeStampsPerMillisecond();
  ASSERT_GT(per_ms, 0u);
  const auto wall = std::chrono::steady_clock::now();
  const std::uint64_t before = OxaGetTimeStamp();
  // The delay is in microseconds and decimal: 3000000 is 3000 ms.
  EXPECT_EQ(Run("delay 3000000\n").status, OXA_SUCCESS);
  const std::uint64_t elapsed_ms = (OxaGetTimeStamp() - before) / per_ms;
  EXPECT_GE(elapsed_ms, 3000u);
  // The upper bound leaves 100 ms for virtual time spent outside the delay itself.
  EXPECT_LT(elapsed_ms, 3100u);
  // Three virtual seconds in under one real second shows that the delay moves the simulated clock
  // and does not sleep.
  EXPECT_LT(std::chrono::steady_clock::now() - wall, std::chrono::seconds(1));
}

TEST_F(ScriptExecuteTest, UnknownOperationsAreSkipped) {
  // The lines are added directly because no script word yields operation 8. The middle line would
  // put 2 in 0x5218 if it were taken for a write; the third shows that execution goes on after the
  // skipped one.
  ASSERT_EQ(_VoskAddRegisterScriptLine(node_, 3, VOSK_SCRIPT_CSR, 0x5218, 1, kAll, 1), OXA_SUCCESS);
  ASSERT_EQ(_VoskAddRegisterScriptLine(node_, 8, VOSK_SCRIPT_CSR, 0x5218, 2, kAll, 2), OXA_SUCCESS);
  ASSERT_EQ(_VoskAddRegisterScriptLine(node_, 3, VOSK_SCRIPT_CSR, 0x521C, 3, kAll, 3), OXA_SUCCESS);
  // All three outputs may be null when the caller wants only the status.
  EXPECT_EQ(_VoskExecuteRegisterScriptLines(node_, nullptr, nullptr, nullptr), OXA_SUCCESS);
  EXPECT_EQ(Csr(0x5218), 1u);
  EXPECT_EQ(Csr(0x521C), 3u);
}

}  // namespace
