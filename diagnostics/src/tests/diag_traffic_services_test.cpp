// The services of the traffic tests on a 1G node: the parameter dump line by
// line, the worker-thread count, the calendar time, the receive-queue records
// of multi-queue receive, and the reset loop.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ctime>
#include <sstream>
#include <string>
#include <vector>

#include "diagnostics/src/tests/diag_traffic_node.h"
#include "diagnostics/src/voskapi_runner.h"
#include "diagnostics/src/voskapi_traffic.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxalibrary.h"

namespace diag_traffic_services_test {

// The messages of a debug log without their "mask:counter: " prefixes.
std::vector<std::string> Messages(const std::string& log) {
  std::vector<std::string> lines;
  std::istringstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    // A prefix has eight mask digits, so the first colon must sit at index 8. In "00000018:12:
    // text" the colons are at 8 and 11, and the message starts at 13.
    const std::size_t first = line.find(':');
    // Without a first colon npos is passed on, because npos + 1 would wrap to 0 and restart the
    // search at the front of the line.
    const std::size_t second = first == std::string::npos ? first : line.find(": ", first + 1);
    // Lines of any other shape are dropped, including further lines of a message that itself
    // contains line breaks.
    if (first != 8 || second == std::string::npos) continue;
    lines.push_back(line.substr(second + 2));
  }
  return lines;
}

class DiagTrafficServices : public TrafficNodeTest {};

TEST_F(DiagTrafficServices, DumpPrintsEveryFieldInItsOrderAndForm) {
  // Zeroed first, so that flags left unset below must print FALSE. The numeric fields get
  // different values, which makes two swapped fields show up as a mismatch.
  VOSK_TXRX_PARAMETERS p{};
  p.PacketCountLimit = 1;
  p.PacketsToReceive = 2;
  p.PacketsToSend = 0xFFFFFFFF;  // %d prints it as -1
  p.TxDescriptorArgument = 0x77;  // descriptor fields are not printed
  p.TxDataDescriptorTemplate = 0x88;
  p.TxContextDescriptor[0] = 0x99;
  p.UseCustomTxDescriptors = 1;
  p.PacketSize = 1008;
  p.MinRandomPacketSize = 64;
  p.MaxRandomPacketSize = 1514;
  p.HwStatErrorThreshold = 7;
  p.PacketPacingMicrosecondValue = 300;
  p.TxQueueNumber = 3;
  p.RxQueueNumber = 4;
  p.TxFifoCfg = 5;
  p.RxFifoCfg = 6;
  // Bytes below 0x10 and bytes with letters pin the address form: two lower-case hex digits each,
  // joined by dashes, so 0x0A prints as 0a.
  const std::uint8_t source[6] = {0x02, 0x1F, 0x5A, 0x0A, 0xBC, 0xFF};
  std::memcpy(p.ExpectedSourceAddress, source, 6);
  p.NumberOfDestinationAddresses = 8;
  p.DiagTestMaxMissingPackets = 9;
  // Offloads print in decimal, 0x2000 as 8192, whereas the packet format below prints in hex.
  p.EnableOffloads = 0x2000;
  p.PacketFormat = 0xFF020001;
  p.CustomSourceAddress[0] = 0xAA;  // the protocol-information area is not printed
  // Has no line in the expected list, so printing it would break the line count.
  p.SourcePort = 0x1234;
  p.PacketVerifyPercentage = 100;
  p.BytesPerTransmit = 11;
  p.Threads = 12;
  p.TestComplexity = 13;
  p.ClearStatsCounts = 1;
  p.IgnoreLinkStatus = 1;
  p.DontResetAdapter = 1;
  p.GenerateRandomPacketSize = 1;
  p.SmartEchoDisabled = 1;
  p.AddFabricTag = 2;  // only 1 is TRUE
  p.EnableCustomProtocolInfo = 1;
  p.VerifyPacketDataCrc = 1;
  p.LineLoopback = 1;
  p.DisableK1 = 1;
  StartLog(VOSK_DEBUG_PARAMETERS);
  _VoskDumpTxrxParameters(&p);
  const std::vector<std::string> expected = {
      "------------------------------------------------------",
      "           VOSK_TXRX_PARAMETERS",
      "------------------------------------------------------",
      "--- Packet tx/rx options ---",
      "TxrxParameters->PacketCountLimit............... 1",
      "TxrxParameters->PacketsToReceive............... 2",
      "TxrxParameters->PacketsToSend.................. -1",
      "TxrxParameters->PacketSize..................... 1008",
      "TxrxParameters->MinRandomPacketSize............ 64",
      "TxrxParameters->MaxRandomPacketSize............ 1514",
      "TxrxParameters->HwStatErrorThreshold........... 7",
      "TxrxParameters->PacketPacingMicrosecondValue... 300",
      "TxrxParameters->TxQueueNumber.................. 3",
      "TxrxParameters->RxQueueNumber.................. 4",
      "TxrxParameters->TxFifoCfg...................... 5",
      "TxrxParameters->RxFifoCfg...................... 6",
      "TxrxParameters->ExpectedSourceAddress.......... 02-1f-5a-0a-bc-ff",
      "TxrxParameters->NumberOfDestinationAddresses... 8",
      "TxrxParameters->DiagTestMaxMissingPackets...... 9",
      "TxrxParameters->EnableOffloads................. 8192",
      "--- Miscellaneous tx/rx options ---",
      "TxrxParameters->PacketFormat................... 0xff020001",
      "TxrxParameters->PacketVerifyPercentage......... 100",
      "TxrxParameters->BytesPerTransmit............... 11",
      "TxrxParameters->Threads........................ 12",
      "TxrxParameters->TestComplexity................. 13",
      "TxrxParameters->ClearStatsCounts............... TRUE",
      "TxrxParameters->StopOnDescWbError.............. FALSE",
      "TxrxParameters->IgnoreLinkStatus............... TRUE",
      "TxrxParameters->UseVoskHardwareStats........... FALSE",
      "TxrxParameters->ContinueAfterVerifyError....... FALSE",
      "TxrxParameters->ConfirmEveryTransmit........... FALSE",
      "TxrxParameters->DontResetAdapter............... TRUE",
      "TxrxParameters->DontStartAdapter............... FALSE",
      "TxrxParameters->ContinueOnMissingPacket........ FALSE",
      "TxrxParameters->AcceptBroadcastPackets......... FALSE",
      "TxrxParameters->CalculatePacketDataCrc......... FALSE",
      "TxrxParameters->GenerateRandomPacketData....... FALSE",
      "TxrxParameters->GenerateRandomPacketSize....... TRUE",
      "TxrxParameters->GenerateRandomPayloadData...... FALSE",
      "TxrxParameters->GenerateRandomPayloadSize...... FALSE",
      "TxrxParameters->SmartEchoDisabled.............. TRUE",
      "TxrxParameters->TxPacketPacingDisabled......... FALSE",
      "TxrxParameters->StopOnHwStatError.............. FALSE",
      "TxrxParameters->VlanStrippingEnabled........... FALSE",
      "TxrxParameters->VlanFilteringEnabled........... FALSE",
      "TxrxParameters->AddFabricTag................... FALSE",
      "TxrxParameters->EnableCustomProtocolInfo....... TRUE",
      "--- Packet/data verification options ---",
      "TxrxParameters->VerifyHwGeneratedCrc........... FALSE",
      "TxrxParameters->VerifyPacketDataCrc............ TRUE",
      "TxrxParameters->VerifyReceiveData.............. FALSE",
      "TxrxParameters->RestrictToExpectedSource....... FALSE",
      "TxrxParameters->EnableThreadedTxrx............. FALSE",
      "TxrxParameters->DropBadPackets................. FALSE",
      "TxrxParameters->LineLoopback................... TRUE",
      "TxrxParameters->DisableK1...................... TRUE",
      "------------------------------------------------------",
  };
  const std::vector<std::string> lines = Messages(LogText());
  // Has to stop the test on a mismatch, since the loop below indexes both vectors with the same i.
  // The 58 lines are 51 fields, three section titles and four lines of banner and rulers.
  ASSERT_EQ(lines.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(lines[i], expected[i]) << i;
  // Mask 0x18: either bit alone selects the dump, another mask does not.
  auto field_lines = [](const std::vector<std::string>& messages) {
    // rfind with position 0 only matches at the start of the string, so it is a prefix test;
    // rulers and titles are not counted.
    int n = 0;
    for (const std::string& m : messages) n += m.rfind("TxrxParameters->", 0) == 0 ? 1 : 0;
    return n;
  };
  StartLog(0x08);
  _VoskDumpTxrxParameters(&p);
  // 16 transmit and receive options, 27 miscellaneous ones and 8 for verification.
  EXPECT_EQ(field_lines(Messages(LogText())), 51);
  StartLog(0x100000);
  _VoskDumpTxrxParameters(&p);
  // Zero also relies on StartLog beginning an empty log; otherwise the 51 lines of the previous
  // dump would be counted again.
  EXPECT_EQ(field_lines(Messages(LogText())), 0);
}

TEST_F(DiagTrafficServices, ThreadCountIsOneUnlessThreadedThenBoundedByCpusAndQueues) {
  OXA_ADAPTER_HANDLE handle = node_->AdapterHandle;
  const std::uint32_t cpus = OxaGetLogicalCpuCount();
  const std::uint32_t tx = OxaGetTxQueueCount(handle);
  const std::uint32_t rx = OxaGetRxQueueCount(handle);
  // The smallest of the three counts caps the threads: 8 processors with 4 transmit and 2 receive
  // queues would give 2.
  std::uint32_t bound = cpus;
  if (tx < bound) bound = tx;
  if (rx < bound) bound = rx;
  // The row that asks for 2 threads and expects 2 holds only when the cap is at least 2.
  ASSERT_GE(bound, 2u) << "the 1G model has several queues and the host several processors";
  struct Case {
    std::uint8_t threaded;
    std::uint32_t threads;
    std::uint32_t expected;
  };
  // With the flag off the 8 is ignored; with it on, 0 is raised to 1, 1 and 2 are taken as they
  // are, and 1000 is cut to the bound.
  const Case cases[] = {
      {0, 8, 1}, {1, 0, 1}, {1, 1, 1}, {1, 2, 2}, {1, 1000, bound},
  };
  for (const Case& c : cases) {
    // The braces turn the byte into an int, which would otherwise be streamed as a character.
    SCOPED_TRACE(testing::Message() << int{c.threaded} << " " << c.threads);
    VOSK_TXRX_PARAMETERS p{};
    p.EnableThreadedTxrx = c.threaded;
    p.Threads = c.threads;
    EXPECT_EQ(VoskGetTxrxThreadCount(&handle, &p), c.expected);
  }
}

TEST_F(DiagTrafficServices, TimeIsTheCalendarTimeAlsoStoredThroughThePointer) {
  // The clock is read on both sides of the call because a second may tick over in between, so only
  // a range can be checked, not equality.
  const std::uint64_t before = static_cast<std::uint64_t>(std::time(nullptr));
  std::uint64_t stored = 0;
  const std::uint64_t now = VoskGetTime(&stored);
  const std::uint64_t after = static_cast<std::uint64_t>(std::time(nullptr));
  EXPECT_EQ(stored, now);
  EXPECT_GE(now, before);
  EXPECT_LE(now, after);
  // A null pointer is accepted, and the time is then only returned.
  EXPECT_GE(VoskGetTime(nullptr), now);
}

TEST_F(DiagTrafficServices, MultiQueueEnableTouchesOnlyTheNodesRecords) {
  const std::uint32_t count = OxaGetRxQueueCount(node_->AdapterHandle);
  // Queue 1 must exist, and the expected strings below use count - 2, which would wrap around for
  // a smaller count.
  ASSERT_GE(count, 2u);
  ASSERT_EQ(node_->RxQueueCount, count);
  // Captures by reference and reads the flags anew at each call; character i stands for queue i,
  // so queue 1 alone out of four gives "0100".
  auto enabled = [&] {
    std::string s;
    for (std::uint32_t i = 0; i < count; ++i) s += node_->RxQueues[i].Enabled ? '1' : '0';
    return s;
  };
  StartLog(VOSK_DEBUG_TEST);
  // The argument is a queue index except for two values: 0xFFFFFFFF enables all queues and
  // 0xFFFFFFFE disables all.
  EXPECT_EQ(VoskEnableMultiQueueReceive(node_, 0xFFFFFFFF), 0u);
  EXPECT_EQ(enabled(), std::string(count, '1'));
  EXPECT_EQ(VoskEnableMultiQueueReceive(node_, 0xFFFFFFFE), 0u);
  EXPECT_EQ(enabled(), std::string(count, '0'));
  EXPECT_EQ(VoskEnableMultiQueueReceive(node_, 1), 0u);
  EXPECT_EQ(enabled(), "01" + std::string(count - 2, '0'));
  // An index equal to the count is one past the last record. It is refused, and the check below
  // shows the flags unchanged.
  EXPECT_EQ(VoskEnableMultiQueueReceive(node_, count), OXA_INVALID_PARAMETER);
  EXPECT_EQ(enabled(), "01" + std::string(count - 2, '0'));
  // Read once after the calls, so the log holds the lines of all of them.
  const std::string log = LogText();
  EXPECT_NE(log.find("Enabling RX queue 0 for multi queue rx function\n"), std::string::npos);
  EXPECT_NE(log.find("Cleared RX all queues for multi queue rx function\n"), std::string::npos);
  char line[80];
  // The refused index is logged as eight hex digits: with four queues the line says 0x00000004.
  std::snprintf(line, sizeof line, "Cannot enable queue 0x%08x. Invalid range\n", count);
  EXPECT_NE(log.find(line), std::string::npos) << log;
  EXPECT_EQ(VoskEnableMultiQueueReceive(nullptr, 0), OXA_INVALID_PARAMETER);
  (void)VoskEnableMultiQueueReceive(node_, 0xFFFFFFFE);

  // Records only below the node's count.
  EXPECT_EQ(VoskGetRxQueueRecord(node_, 0), &node_->RxQueues[0]);
  EXPECT_EQ(VoskGetRxQueueRecord(node_, count - 1), &node_->RxQueues[count - 1]);
  EXPECT_EQ(VoskGetRxQueueRecord(node_, count), nullptr);
  // Here 0xFFFFFFFF has no special meaning; it is just an index out of range.
  EXPECT_EQ(VoskGetRxQueueRecord(node_, 0xFFFFFFFF), nullptr);
  EXPECT_EQ(VoskGetRxQueueRecord(nullptr, 0), nullptr);
}

// Sets the stop flag the context points at once the fifth reset ran.
int g_resets = 0;
void StopAfterFiveResets(std::uint64_t context) {
  // The context is the flag's address carried as an integer. Because of the equality test g_resets
  // must be 0 when a loop starts: left at 5, the next reset would make it 6 and the flag would not
  // be set.
  if (++g_resets == 5) *reinterpret_cast<std::int32_t*>(context) = 1;
}

TEST_F(DiagTrafficServices, ResetLoopCountsResetsUntilStopped) {
  OXA_ADAPTER_HANDLE handle = node_->AdapterHandle;
  std::int32_t stop = 1;  // cleared by the loop before it starts
  // Must succeed before the loop runs, as only this callback sets the flag that ends it. The
  // registration holds the address of a local variable, so it is removed again before the test
  // returns.
  ASSERT_EQ(OxaRegisterEventCallback(handle, StopAfterFiveResets, OXA_EVENT_CALLBACK_RESET,
                                     reinterpret_cast<std::uintptr_t>(&stop)),
            OXA_SUCCESS);
  g_resets = 0;
  // Starts at a value the loop cannot reach, so the 5 shows that the count was written.
  std::uint32_t count = 99;
  EXPECT_EQ(VoskResetAdapterUntilStopped(&handle, &stop, &count), 0u);
  EXPECT_EQ(count, 5u);
  EXPECT_EQ(g_resets, 5);
  // Puts the callback's counter back for the second loop, which would otherwise not be stopped.
  g_resets = 0;
  stop = 0;
  // The count is optional; the callback's own counter shows that five resets ran all the same.
  EXPECT_EQ(VoskResetAdapterUntilStopped(&handle, &stop, nullptr), 0u);
  EXPECT_EQ(g_resets, 5);
  (void)OxaUnregisterEventCallback(handle, OXA_EVENT_CALLBACK_RESET);
  EXPECT_EQ(VoskResetAdapterUntilStopped(nullptr, &stop, &count), OXA_INVALID_PARAMETER);
  EXPECT_EQ(VoskResetAdapterUntilStopped(&handle, nullptr, &count), OXA_INVALID_PARAMETER);
}

}  // namespace diag_traffic_services_test
