// The public register-script entries (files on disk), the register-table
// entry and multi-queue receive on the 1G node with its line down.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>

#include "diagnostics/src/tests/diag_traffic_node.h"
#include "diagnostics/src/voskapi_runner.h"
#include "diagnostics/src/voskapi_traffic.h"
#include "diagnostics/src/voskdiag_registers.h"

namespace diag_traffic_scripts_test {

// Feeds register scripts from files, a small register table and a receive request to one shared
// node and checks status, output values and log text. A script is written to the machine's
// directory, parsed into a linked list on the node and then executed from that list, so a load
// decides what later executions do. The list outlives the call that built it, which is why it is
// freed after each test. The receive test likewise depends on the queue flags that its earlier
// calls left on the node.
class DiagTrafficScripts : public TrafficNodeTest {
 protected:
  // The script hangs off node_, so it goes before the base class takes its own state down. The
  // result is dropped because tests that loaded no script come through here too.
  void TearDown() override {
    (void)_VoskFreeRegisterScript(node_);
    TrafficNodeTest::TearDown();
  }
  std::string Script(const char* name, const std::string& text) {
    const std::filesystem::path path = machine_->directory() / name;
    // The unnamed stream is destroyed at the end of this statement, so the text is flushed and the
    // file closed before a caller opens the path. Reusing a name truncates the old file.
    std::ofstream(path) << text;
    return path.string();
  }
  // Walks the parsed list, one element per script line; a node without a script counts 0.
  static int LineCount() {
    int n = 0;
    for (const VOSK_REGISTER_SCRIPT_LINE* l = node_->RegisterScript; l != nullptr; l = l->Next) ++n;
    return n;
  }
};

// The 1G function's vendor and device id dword at configuration offset 0.
constexpr const char* kIdsMatch = "delay 10\ncompare pci 0 1a801f5a\n";
constexpr const char* kIdsDiffer = "delay 10\ndelay 20\ncompare pci 0 1a801f5b\n";

TEST_F(DiagTrafficScripts, LoadReplacesTheNodesScriptOrKeepsItWhenTheFileIsMissing) {
  std::uint32_t line = 99;
  EXPECT_EQ(VoskLoadRegisterScript(node_, Script("a.txt", kIdsMatch).c_str(), &line), 0u);
  EXPECT_EQ(LineCount(), 2);
  EXPECT_EQ(VoskLoadRegisterScript(node_, Script("b.txt", kIdsDiffer).c_str(), &line), 0u);
  EXPECT_EQ(LineCount(), 3) << "the new script replaces the old one";

  StartLog(0x800000);
  const std::string missing = (machine_->directory() / "missing.txt").string();
  // An unopenable file and a syntax error share this status; the log line is what tells them
  // apart.
  EXPECT_EQ(VoskLoadRegisterScript(node_, missing.c_str(), &line), 0xC86B8016u);
  EXPECT_NE(LogText().find("Cannot open script file '" + missing + "'\n"), std::string::npos);
  EXPECT_EQ(LineCount(), 3) << "a file that cannot be opened changes nothing";
  EXPECT_STREQ(OxaGetStatusCodeDescription(0xC86B8016), "The script had a syntax error.");

  EXPECT_EQ(VoskLoadRegisterScript(node_, Script("c.txt", "delay 1\nbogus csr 0 0\n").c_str(), &line),
            0xC86B8016u);
  // Lines are counted from 1: "delay 1" parses, and the unknown word on the second line stops the
  // parser.
  EXPECT_EQ(line, 2u);
  EXPECT_EQ(VoskLoadRegisterScript(nullptr, missing.c_str(), &line), OXA_INVALID_PARAMETER);
  EXPECT_EQ(VoskLoadRegisterScript(node_, nullptr, &line), OXA_INVALID_PARAMETER);
}

TEST_F(DiagTrafficScripts, RunLoadsThenExecutesAndLogsAParseFailure) {
  std::uint32_t offset = 0, value = 0, line = 0;
  EXPECT_EQ(VoskRunRegisterScript(node_, Script("ok.txt", kIdsMatch).c_str(), &offset, &value, &line),
            0u);
  EXPECT_EQ(VoskRunRegisterScript(node_, Script("bad.txt", kIdsDiffer).c_str(), &offset, &value,
                                  &line),
            0xC86B8001u);
  EXPECT_EQ(line, 3u);
  // The value handed back is the one read from the device, ending in 5A, not the 5B that the
  // script expected.
  EXPECT_EQ(value, 0x1A801F5Au);
  // Executing again runs the same parsed script.
  line = 0;
  // The line was zeroed first, so the 3 can only come from this execution.
  EXPECT_EQ(VoskExecuteRegisterScript(node_, &offset, &value, &line), 0xC86B8001u);
  EXPECT_EQ(line, 3u);
  EXPECT_EQ(VoskExecuteRegisterScript(nullptr, &offset, &value, &line), OXA_INVALID_PARAMETER);

  StartLog(0x800000);
  EXPECT_EQ(VoskRunRegisterScript(node_, Script("syntax.txt", "delay 1\ndelay 2\nwrite\n").c_str(),
                                  &offset, &value, &line),
            0xC86B8016u);
  EXPECT_NE(LogText().find("Parsing register script file failed line 3\n"), std::string::npos);
  // The line pointer is optional even when parsing fails.
  EXPECT_EQ(VoskRunRegisterScript(node_, Script("syntax.txt", "write\n").c_str(), &offset, &value,
                                  nullptr),
            0xC86B8016u);
}

TEST_F(DiagTrafficScripts, RegisterTableEntryRunsTheRows) {
  OXA_ADAPTER_HANDLE handle = node_->AdapterHandle;
  // Device status (offset 8): compare none of its bits, then all of them
  // against an impossible value.
  VOSK_REGISTER_TEST_ENTRY rows[2] = {};
  rows[0].Offset = 8;
  // With no bits selected, whatever the register holds compares equal to 0, so these rows pass in
  // any device state.
  rows[0].ReadMask = 0;
  rows[0].Expected = 0;
  rows[1] = rows[0];
  std::int32_t stop = 0;
  EXPECT_EQ(VoskTestRegisterTable(&handle, rows, 2, &stop), 0u);
  EXPECT_EQ(rows[0].Passed, 1);
  VOSK_REGISTER_TEST_ENTRY wrong[1] = {};
  wrong[0].Offset = 8;
  wrong[0].ReadMask = 0xFFFFFFFF;
  // The complement differs from the last value in every bit: a read of 0x3 would give 0xFFFFFFFC.
  // This needs the first run, which stored LastRead in the row.
  wrong[0].Expected = ~rows[0].LastRead;
  EXPECT_EQ(VoskTestRegisterTable(&handle, wrong, 1, &stop), 0xC86B8001u);
  EXPECT_EQ(VoskTestRegisterTable(nullptr, rows, 2, &stop), OXA_INVALID_PARAMETER);
  EXPECT_EQ(VoskTestRegisterTable(&handle, nullptr, 2, &stop), OXA_INVALID_PARAMETER);
}

TEST_F(DiagTrafficScripts, MultiQueueReceiveNeedsAnEnabledQueue) {
  std::int32_t stop = 0;
  // This value disables every queue, whatever state the node's flags were in before.
  ASSERT_EQ(VoskEnableMultiQueueReceive(node_, 0xFFFFFFFE), 0u);
  StartLog(VOSK_DEBUG_TEST);
  EXPECT_EQ(VoskMultiQueueReceive(node_, nullptr, &stop), OXA_INVALID_PARAMETER);
  EXPECT_NE(LogText().find("VoskMultiQueueReceive exiting. No queues enabled\n"), std::string::npos);
  // Queue 1 is enabled so that the next two refusals come from the null arguments and not from the
  // lack of a queue.
  ASSERT_EQ(VoskEnableMultiQueueReceive(node_, 1), 0u);
  EXPECT_EQ(VoskMultiQueueReceive(node_, nullptr, nullptr), OXA_INVALID_PARAMETER);
  EXPECT_EQ(VoskMultiQueueReceive(nullptr, nullptr, &stop), OXA_INVALID_PARAMETER);
  // With a queue enabled the receive runs: the line is down, so it answers
  // "no link", after the statistics were cleared.
  node_->Statistics.PacketsReceived = 9;
  // A stop flag already set does not end the call early: it still clears the statistics and
  // reaches the link check.
  stop = 1;
  EXPECT_EQ(VoskMultiQueueReceive(node_, nullptr, &stop), 0xC86A2008u);
  EXPECT_EQ(node_->Statistics.PacketsReceived, 0u);
  (void)VoskEnableMultiQueueReceive(node_, 0xFFFFFFFE);
}

}  // namespace diag_traffic_scripts_test
