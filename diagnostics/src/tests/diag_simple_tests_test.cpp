// The simple tests that frame one slot call: their lines, the reset before
// the slot, TestState around it, and the answers of a node without hooks.
#include <functional>
#include <string>

#include "diagnostics/src/tests/diag_recording_hook.h"
#include "diagnostics/src/voskapi_runner.h"

namespace diag_simple_tests_test {

using diag_recording::Answers;
using diag_recording::CallsOf;

// Scripts what a slot shall answer, calls the public entry above it, and checks the returned
// status, the log lines, TestState and the arguments that reached the slot. The regular entries
// are rows of one table, which three tests walk: with a scripted answer, with a reset that fails,
// and with the hooks taken away. Entries with rules of their own are called directly by the
// remaining tests. Scripted answers, recorded calls and the stop flag are shared between tests, so
// an answer is set before its call, and the walks that count calls reset the records for each row.
struct SimpleCase {
  const char* name;
  std::function<OXA_STATUS(VOSK_ADAPTER_NODE*)> run;
  std::uint32_t slot;
  bool resets;             // a failing reset keeps the slot from running
  bool test_state;         // TestState is 1 while the slot runs
  std::string log;         // its lines with mask 0x100000, in order
};

// Whether the log holds the lines in order (the adapter layer logs with the
// same mask in between).
bool HasInOrder(const std::string& log, const std::string& lines) {
  // The position in the log where the next search starts. It only moves forward, which is what
  // turns a set of matches into an ordered one.
  std::size_t at = 0;
  std::size_t start = 0;
  // An empty list of lines never enters the loop and counts as found, so rows without a log text
  // need a check of their own.
  while (start < lines.size()) {
    std::size_t end = lines.find('\n', start);
    if (end == std::string::npos) end = lines.size();
    // The newline stays part of the piece, so a match must reach the end of its log line, while
    // text printed before it on that line does no harm. A last piece without a newline is cut at
    // the end of the string by substr, and start then lies past the size and ends the loop.
    const std::string line = lines.substr(start, end - start + 1);
    start = end + 1;
    // A bare newline would match the end of whichever log line comes next and prove nothing. The
    // texts starting with a blank line, such as the EEPROM row's, therefore begin their search at
    // the second piece.
    if (line == "\n") continue;
    const std::size_t found = log.find(line, at);
    if (found == std::string::npos) return false;
    // Continuing behind the match makes a line that is listed twice need two occurrences in the
    // log.
    at = found + line.size();
  }
  return true;
}

// Whether the entry takes a stop flag (which it clears first).
bool TakesStop(const std::string& name) {
  // These are the names of the rows in Cases() that pass g_stop, compared as text. A row that is
  // renamed or added without changing this list still runs, but its stop flag goes unchecked.
  for (const char* n : {"fifo", "registers", "qav one", "qav mixed", "external loopback",
                        "ip security", "modem", "nvm autoload", "push mode", "eee"}) {
    if (name == n) return true;
  }
  return false;
}

// Has static storage so that the table's lambdas can take its address without a capture, and so
// that a test can set it before the call and read it afterwards.
std::int32_t g_stop = 0;

// The returned status in a row's text is 0xC86B0000 with the slot number in the low bits: the
// EEPROM row expects c86b0022 because its slot is 0x22. Renumbering a slot therefore means
// changing its text as well. The two QAV rows share one slot and differ in their entry and lines.
const std::vector<SimpleCase>& Cases() {
  // Built at the first call and kept, so each test walks the same rows and the reference stays
  // valid.
  static const std::vector<SimpleCase> cases = {
      {"eeprom", [](VOSK_ADAPTER_NODE* n) { return VoskTestEeprom(n); }, VOSK_SLOT_TestEeprom,
       true, true,
       "\nEEPROM Test Beginning\nEEPROM Test ending returning c86b0022 - \n"},
      {"fifo", [](VOSK_ADAPTER_NODE* n) { return VoskTestFifo(n, &g_stop); }, VOSK_SLOT_TestFifo,
       true, true, "\nFIFO Test Beginning\nFIFO Test ending returning c86b0018 - \n"},
      {"registers",
       [](VOSK_ADAPTER_NODE* n) {
         std::uint32_t argument = 0;
         return VoskTestAdapterRegisters(n, &argument, &g_stop);
       },
       VOSK_SLOT_TestAdapterRegisters, true, true,
       "\nRegister Test Beginning\nResetting adapter to put it into a known state\n"
       "Register Test ending returning c86b0016 - \n"},
      {"interrupt", [](VOSK_ADAPTER_NODE* n) { return VoskTestAdapterInterrupt(n); },
       VOSK_SLOT_TestAdapterInterrupt, false, true,
       "\nInterrupt Test Beginning\nInterrupt Test ending returning c86b0017 - \n"},
      {"firmware interface", [](VOSK_ADAPTER_NODE* n) { return VoskTestFirmwareInterface(n); },
       VOSK_SLOT_TestFirmwareInterface, false, false,
       "\nFirmware Interface Test Beginning\nFirmware Interface Test ending returning c86b002b - \n"},
      {"quindle", [](VOSK_ADAPTER_NODE* n) { return VoskTestQuindle(n); },
       VOSK_SLOT_TestQuindle, false, false,
       "\nQUINDLE Test Beginning\nQUINDLE Test ending returning c86b002c - \n"},
      {"msix", [](VOSK_ADAPTER_NODE* n) { return VoskTestMsixInterrupts(n); },
       VOSK_SLOT_TestAdapterMsixInterrupts, false, true,
       "\nMSIx Interrupt Test Beginning\nMSIx Interrupt Test ending returning c86b0056 - \n"},
      {"shadow ram", [](VOSK_ADAPTER_NODE* n) { return VoskTestShadowRam(n); },
       VOSK_SLOT_TestShadowRam, true, true,
       "\nShadow RAM Test beginning\nShadow RAM test ending returning c86b0063 - \n"},
      {"qav one", [](VOSK_ADAPTER_NODE* n) { return VoskTestQavOneQueue(n, 3, &g_stop); },
       VOSK_SLOT_QavTestsEngine, true, true,
       "\nQAV transmission with stream reservation for 1 queue test beginning\n"
       "QAV transmission with stream reservation for 1 queue returning c86b0065 - \n"},
      {"qav mixed", [](VOSK_ADAPTER_NODE* n) { return VoskTestQavMixedQueues(n, 3, &g_stop); },
       VOSK_SLOT_QavTestsEngine, true, true,
       "\nTransmission with mixed queues modes - Legacy and QAV - test beginning\n"
       "Transmission with mixed queues modes - Legacy and QAV -  returning c86b0065 - \n"},
      {"flash security", [](VOSK_ADAPTER_NODE* n) { return VoskTestFlashSecurity(n); },
       VOSK_SLOT_TestFlashSecurity, false, true,
       "FLASH Security test beginning\nFLASH Security test returning c86b0049 - \n"},
      {"external loopback",
       [](VOSK_ADAPTER_NODE* n) {
         std::uint32_t request[11] = {};
         return VoskTestExternalLoopback(n, request, 9, &g_stop);
       },
       VOSK_SLOT_ExternalLoopbackTest, false, true,
       "\nExternal Loopback Test Beginning\nExternal Loopback ending returning c86b004f - \n"},
      {"ip security", [](VOSK_ADAPTER_NODE* n) { return VoskTestIpSecurity(n, 4, &g_stop); },
       VOSK_SLOT_TestIpSecurity, true, true, ""},
      {"modem", [](VOSK_ADAPTER_NODE* n) { return VoskTestModem(n, &g_stop); },
       VOSK_SLOT_TestModem, true, true, ""},
      {"nvm autoload", [](VOSK_ADAPTER_NODE* n) { return VoskTestNvmAutoload(n, &g_stop); },
       VOSK_SLOT_TestNvmAutoload, false, false, ""},
      {"push mode", [](VOSK_ADAPTER_NODE* n) { return VoskTestPushMode(n, &g_stop); },
       VOSK_SLOT_TestPushMode, false, false, "VoskTestPushMode\n"},
      {"pe basic", [](VOSK_ADAPTER_NODE* n) { return VoskTestPeBasic(n); },
       VOSK_SLOT_PreconfiguredPeBasicTest, false, false, ""},
      {"iwarp", [](VOSK_ADAPTER_NODE* n) { return VoskTestIwarpLoopback(n); },
       VOSK_SLOT_PreconfiguredIwarpLoopbackTest, false, false, ""},
      {"circuit breaker", [](VOSK_ADAPTER_NODE* n) { return VoskTestCircuitBreaker(n); },
       VOSK_SLOT_TestCircuitBreaker, false, false, ""},
      {"phy power down", [](VOSK_ADAPTER_NODE* n) { return VoskTestPhyPowerDown(n); },
       VOSK_SLOT_TestPhyPowerDown, false, false, ""},
      {"phy link disconnect", [](VOSK_ADAPTER_NODE* n) { return VoskTestPhyLinkDisconnect(n, 1); },
       VOSK_SLOT_TestPhyLinkDisconnect, false, false, ""},
      {"eee", [](VOSK_ADAPTER_NODE* n) { return VoskTestEee(n, 0x77, &g_stop); },
       VOSK_SLOT_TestEee, false, false, ""},
      {"overheating", [](VOSK_ADAPTER_NODE* n) { return VoskCheckOverheating(n); },
       VOSK_SLOT_CheckOverheating, false, false, ""},
  };
  return cases;
}

// Adds nothing to the base, which supplies node_ and flash_node_; it only gives these tests a
// suite name.
class DiagSimpleTestsTest : public RecordedNodeTest {};

TEST_F(DiagSimpleTestsTest, EachFramesItsSlotWithLinesTestStateAndTheSlotsResult) {
  for (const SimpleCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    // Drops the calls of the row before. Without it the second QAV row would find two calls on the
    // slot it shares with the first, and the count of one below would fail.
    diag_recording::Reset();
    // Differs from slot to slot, so getting it back shows that the entry returned this slot's
    // result unchanged.
    const OXA_STATUS answer = 0xC86B0000 | c.slot;
    Answers()[c.slot] = answer;
    // Set beforehand so that the 0 expected further down can only come from the entry clearing it.
    g_stop = 1;
    StartLog(VOSK_DEBUG_TEST);
    EXPECT_EQ(c.run(node_), answer);
    const std::string log = LogText();
    EXPECT_TRUE(HasInOrder(log, c.log)) << log;
    // For a row without lines the ordered search is true whatever was logged, so the absence of
    // begin and end lines is checked here instead.
    if (c.log.empty()) {
      EXPECT_EQ(log.find("Test ending"), std::string::npos) << log;
      EXPECT_EQ(log.find("beginning"), std::string::npos) << log;
    }
    const auto calls = CallsOf(c.slot);
    // An assertion that leaves the test, because the next check reads the first element.
    ASSERT_EQ(calls.size(), 1u);
    // The state recorded while the slot ran. The check after it reads the node itself, where the
    // entry must have put 0 back.
    EXPECT_EQ(calls[0].test_state, c.test_state ? 1u : 0u);
    EXPECT_EQ(node_->TestState, 0u);
    if (TakesStop(c.name)) EXPECT_EQ(g_stop, 0);   // cleared first
    // A missing node is answered with 1, for the rows with a stop flag as well as those without.
    EXPECT_EQ(c.run(nullptr), 1u);
  }
}

TEST_F(DiagSimpleTestsTest, AFailingResetAnswersAdapterNotReadyWithoutTheSlot) {
  // A handle the adapter layer does not know makes the reset fail.
  OXA_ADAPTER_HANDLE handle = node_->AdapterHandle;
  for (const SimpleCase& c : Cases()) {
    // The other rows do not promise a reset before their slot, so a failing one says nothing about
    // them.
    if (!c.resets) continue;
    SCOPED_TRACE(c.name);
    diag_recording::Reset();
    node_->AdapterHandle = nullptr;
    const OXA_STATUS status = c.run(node_);
    // Put back before the checks, so that each row starts from the real handle and nothing after
    // the loop inherits the null one.
    node_->AdapterHandle = handle;
    EXPECT_EQ(status, 0xC86B600Cu);
    EXPECT_TRUE(CallsOf(c.slot).empty());
  }
  // The DMAC test answers 1 instead; the TDR and memory tests go on.
  node_->AdapterHandle = nullptr;
  // The record check below shows that the DMAC slot was not reached, so this 1 comes from the
  // entry itself.
  EXPECT_EQ(VoskTestDmac(node_), 1u);
  Answers()[VOSK_SLOT_TdrTest] = 0x1234;
  // The slot's answer comes back although the handle is null, so a failed reset does not stop this
  // entry.
  EXPECT_EQ(VoskTestTdr(node_, 5, &g_stop), 0x1234u);
  Answers()[VOSK_SLOT_TestEcc] = 0x4321;
  EXPECT_EQ(VoskTestEcc(node_, nullptr), 0x4321u);
  // Restored ahead of the ASSERT below, which leaves the test at once when it fails.
  node_->AdapterHandle = handle;
  EXPECT_EQ(CallsOf(VOSK_SLOT_TestDmac).size(), 0u);
  EXPECT_EQ(CallsOf(VOSK_SLOT_TdrTest).size(), 1u);
  const auto ecc = CallsOf(VOSK_SLOT_TestEcc);
  ASSERT_EQ(ecc.size(), 1u);
  EXPECT_NE(ecc[0].arguments[0], 0u);   // a local stands in for the null pointer
}

TEST_F(DiagSimpleTestsTest, NodeWithoutHooksAnswersNotImplementedSaveTheNamedExceptions) {
  // Both nodes lose their hooks, since the flash checks further down use the second one.
  EmptyTable(node_);
  EmptyTable(flash_node_);
  for (const SimpleCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.run(node_), 0xC86A0003u);
  }
  EXPECT_EQ(VoskTestDmac(node_), 0xC86A0003u);
  EXPECT_EQ(VoskCheckFanStatus(node_), 0xC86A0003u);
  EXPECT_EQ(VoskCheckThermalAlarms(node_), 0xC86A0003u);
  std::uint32_t value = 0;
  EXPECT_EQ(VoskTestMemoryShorts(node_, &value), 0xC86A0003u);
  // Time to link without its slot: the generic test runs and answers the
  // milliseconds the node's link took.
  const auto time_to_link = static_cast<std::int32_t>(VoskTestTimeToLink(node_, nullptr, &g_stop));
  // The entry returns milliseconds and failures through the same status type. Failure codes have
  // the top bit set, so read as signed they are negative: 0xC86A0003 becomes -932577277. A value
  // from 0 up to 29999 is therefore a measured time, below 30 seconds.
  EXPECT_GE(time_to_link, 0);
  EXPECT_LT(time_to_link, 30000);
  EXPECT_EQ(VoskCallReservedSlot(node_, 1, 2), 0xC86A0003u);
  std::int32_t quality = 0;
  EXPECT_EQ(VoskGetCableQuality(node_, &quality, nullptr), 0xC86A0003u);

  // Both alarm checks absent count as success; no link mode is active.
  EXPECT_EQ(VoskTestHwAlarms(node_), OXA_SUCCESS);
  EXPECT_EQ(VoskIsLinkModeActive(node_, 3), 0u);
  // Quindle status without its slot: 0, 1, 0.
  std::uint32_t a = 9, b = 9, c = 9;
  // The three variables start at 9, so the values below show that the entry wrote each of them
  // even though it failed.
  EXPECT_EQ(VoskGetQuindleStatus(node_, &a, &b, &c), 0xC86A0003u);
  EXPECT_EQ(a, 0u);
  EXPECT_EQ(b, 1u);
  EXPECT_EQ(c, 0u);
  // The flash test: a known flash passes without a family test; without a
  // flash the test did not run, which is no pass.
  EXPECT_EQ(VoskTestFlash(flash_node_), OXA_SUCCESS);
  EXPECT_EQ(VoskTestFlash(node_), 0xC86B8014u);
  EXPECT_EQ(node_->TestState, 0u);
  std::uint32_t ids[4] = {};
  std::uint32_t count = 4;
  EXPECT_EQ(VoskGetSupportedTests(node_, &count, ids), 0xC86A0003u);
}

// Sets the test's outputs inside the slot call.
void FillOutputs(VOSK_ADAPTER_NODE*, std::uint32_t slot) {
  // The callback gets the slot number, and only this slot is known here to carry a verdict pointer
  // as its third recorded argument.
  if (slot == VOSK_SLOT_TestTimeToLink) {
    // The call is already in the record when this runs, so the last entry is the one in progress.
    // Its arguments are kept as integers, and this one is turned back into the pointer through
    // which the slot reports.
    auto* verdict = reinterpret_cast<OXA_STATUS*>(diag_recording::Calls().back().arguments[2]);
    *verdict = 0xC86B8007;
  }
}

TEST_F(DiagSimpleTestsTest, EntriesWithTheirOwnRules) {
  // Hardware alarms: a fan failure answers at once; a missing fan check does
  // not keep the thermal check from answering.
  Answers()[VOSK_SLOT_CheckFanStatus] = 0xC86B0082;
  EXPECT_EQ(VoskTestHwAlarms(node_), 0xC86B0082u);
  // The fan failure must end the entry before the thermal slot is called, not just win over its
  // result.
  EXPECT_TRUE(CallsOf(VOSK_SLOT_CheckThermalAlarms).empty());
  VoskSetSlot<VOSK_SLOT_CheckFanStatus>(node_, nullptr);
  Answers()[VOSK_SLOT_CheckThermalAlarms] = 0xC86B0095;
  EXPECT_EQ(VoskTestHwAlarms(node_), 0xC86B0095u);
  // A check that is present but answers not implemented is treated like a missing one, so the
  // alarms as a whole still succeed.
  Answers()[VOSK_SLOT_CheckThermalAlarms] = 0xC86A0003;
  EXPECT_EQ(VoskTestHwAlarms(node_), OXA_SUCCESS);

  // Link mode: the low byte of the slot's answer.
  Answers()[VOSK_SLOT_IsLinkModeActive] = 0x1201;
  // Only the low byte counts: 0x1201 gives 0x01, and the 0x12 above it is dropped.
  EXPECT_EQ(VoskIsLinkModeActive(node_, 5), 1u);
  EXPECT_EQ(CallsOf(VOSK_SLOT_IsLinkModeActive).back().arguments[0], 5u);
  // A null node gives 0 here and not the usual 1, because 1 from this entry means that the mode is
  // active.
  EXPECT_EQ(VoskIsLinkModeActive(nullptr, 5), 0u);

  // Time to link: the verdict the slot stores, or the slot's own failure.
  diag_recording::DuringCall() = &FillOutputs;
  VOSK_LINK_SETTINGS settings{};
  EXPECT_EQ(VoskTestTimeToLink(node_, &settings, &g_stop), 0xC86B8007u);
  Answers()[VOSK_SLOT_TestTimeToLink] = 0xC86B7024;
  // The callback is still installed and stores 0xC86B8007 again, yet the slot's own failure is
  // what comes back, so the verdict counts only when the slot succeeds.
  EXPECT_EQ(VoskTestTimeToLink(node_, &settings, &g_stop), 0xC86B7024u);
  // The callback is shared state and would otherwise stay installed for later slot calls.
  diag_recording::DuringCall() = nullptr;

  // Cable quality: the fourth argument is 0; the quality pointer is required.
  std::int32_t quality = 0;
  EXPECT_EQ(VoskGetCableQuality(node_, &quality, nullptr), OXA_SUCCESS);
  const auto cable = CallsOf(VOSK_SLOT_GetCableQuality);
  ASSERT_EQ(cable.size(), 1u);
  EXPECT_EQ(cable[0].arguments[0], reinterpret_cast<std::uint64_t>(&quality));
  // Recorded arguments leave out the node, so index 0 is the quality pointer and index 2 is the
  // slot's fourth argument.
  EXPECT_EQ(cable[0].arguments[2], 0u);
  EXPECT_EQ(VoskGetCableQuality(node_, nullptr, nullptr), 1u);

  // Stop flag required.
  EXPECT_EQ(VoskTestPushMode(node_, nullptr), 1u);
  EXPECT_EQ(VoskTestEee(node_, 0, nullptr), 1u);
  std::uint32_t a = 0;
  // The first and last pointers are valid, so the refusal is due to the missing middle one.
  EXPECT_EQ(VoskGetQuindleStatus(node_, &a, nullptr, &a), 1u);

  // TDR: the unsupported line.
  Answers()[VOSK_SLOT_TdrTest] = 0xC86A0003;
  // The line is looked for under the failure mask, whereas the begin and end lines of the table
  // are read under the test mask.
  StartLog(VOSK_DEBUG_FAILURE);
  EXPECT_EQ(VoskTestTdr(node_, 0, &g_stop), 0xC86A0003u);
  EXPECT_TRUE(HasInOrder(LogText(), "TDR not supported by this adapter\n"));

  // The flash test on a known flash runs the family's test under TestState 1.
  Answers()[VOSK_SLOT_TestFlash] = 0xC86B8015;
  EXPECT_EQ(VoskTestFlash(flash_node_), 0xC86B8015u);
  const auto flash = CallsOf(VOSK_SLOT_TestFlash);
  ASSERT_EQ(flash.size(), 1u);
  EXPECT_EQ(flash[0].test_state, 1u);
  // Without a flash BAR: the "not run" line, then the family's own result.
  StartLog(VOSK_DEBUG_TEST);
  Answers()[VOSK_SLOT_TestFlash] = OXA_SUCCESS;
  EXPECT_EQ(VoskTestFlash(node_), OXA_SUCCESS);
  EXPECT_TRUE(HasInOrder(
      LogText(), "FLASH test was not run because the FLASH memory BAR is not present\n"));
}

// The two callbacks do nothing, since the test only compares which address the node holds.
void NoteProgress(void*) {}
void OtherProgress(void*) {}

TEST_F(DiagSimpleTestsTest, CallbackRegistrationKeepsTheFirstUntilUnregistered) {
  int context = 0;
  EXPECT_EQ(VoskRegisterTestCallback(nullptr, &NoteProgress, 5, &context), 1u);
  EXPECT_EQ(VoskRegisterTestCallback(node_, nullptr, 5, &context), 1u);
  EXPECT_EQ(VoskRegisterTestCallback(node_, &NoteProgress, 0, &context), 1u);
  // A refused registration must leave the node untouched, so the interval of 0 still stands for no
  // callback.
  EXPECT_EQ(node_->CallbackInterval, 0u);
  // A leftover value, planted to show that a successful registration sets the timestamp back to 0.
  node_->CallbackTimestamp = 99;
  EXPECT_EQ(VoskRegisterTestCallback(node_, &NoteProgress, 5, &context), OXA_SUCCESS);
  EXPECT_EQ(node_->Callback, &NoteProgress);
  EXPECT_EQ(node_->CallbackInterval, 5u);
  EXPECT_EQ(node_->CallbackContext, &context);
  EXPECT_EQ(node_->CallbackTimestamp, 0u);
  // A second registration is refused and the first stays.
  EXPECT_EQ(VoskRegisterTestCallback(node_, &OtherProgress, 9, nullptr), 0xC86B600Bu);
  EXPECT_EQ(node_->Callback, &NoteProgress);
  EXPECT_EQ(node_->CallbackInterval, 5u);
  EXPECT_EQ(node_->CallbackContext, &context);
  EXPECT_EQ(VoskUnregisterTestCallback(node_), OXA_SUCCESS);
  // Succeeds only because the first callback was removed just before. The same arguments were
  // refused above, so the null context was not the reason.
  EXPECT_EQ(VoskRegisterTestCallback(node_, &OtherProgress, 9, nullptr), OXA_SUCCESS);
  EXPECT_EQ(VoskUnregisterTestCallback(node_), OXA_SUCCESS);
  // With nothing registered, unregistering gives the same code as registering twice.
  EXPECT_EQ(VoskUnregisterTestCallback(node_), 0xC86B600Bu);
}

TEST_F(DiagSimpleTestsTest, PassThroughEntriesHandTheirArgumentsOn) {
  std::uint32_t value = 0;
  EXPECT_EQ(VoskTestMemoryShorts(node_, &value), OXA_SUCCESS);
  EXPECT_EQ(CallsOf(VOSK_SLOT_TestMemoryShorts).back().arguments[0],
            reinterpret_cast<std::uint64_t>(&value));
  EXPECT_EQ(VoskTestMemoryShorts(nullptr, &value), 1u);
  EXPECT_EQ(VoskTestEcc(nullptr, &value), 1u);

  VOSK_TXRX_PARAMETERS parameters{};
  // The recorder keeps pointers as integers, so the expected address is converted once for both
  // comparisons.
  const auto record = reinterpret_cast<std::uint64_t>(&parameters);
  // The set and reset slots get different answers, so an entry calling the wrong one of the two
  // would show in its status.
  Answers()[VOSK_SLOT_ConfigureFiltersForTunneledPackets] = 0xC86B0068;
  Answers()[VOSK_SLOT_ResetFiltersForTunneledPackets] = 0xC86B0069;
  StartLog(0x10000);
  EXPECT_EQ(VoskSetTunnelFilters(node_, 3, &parameters), 0xC86B0068u);
  EXPECT_EQ(VoskResetTunnelFilters(node_, 4, &parameters), 0xC86B0069u);
  EXPECT_EQ(CallsOf(VOSK_SLOT_ConfigureFiltersForTunneledPackets).back().arguments,
            (std::vector<std::uint64_t>{3, record}));
  EXPECT_EQ(CallsOf(VOSK_SLOT_ResetFiltersForTunneledPackets).back().arguments,
            (std::vector<std::uint64_t>{4, record}));
  std::uint32_t a = 0, p = 0, q = 0, f = 0;
  EXPECT_EQ(VoskSetupPlaxenForTest(node_, &a, &p, &q, &f, 1), OXA_SUCCESS);
  // Comparing the whole vector checks the number and order of the arguments too: four distinct
  // addresses, then the plain 1.
  EXPECT_EQ(CallsOf(VOSK_SLOT_SetupPlaxenForTest).back().arguments,
            (std::vector<std::uint64_t>{reinterpret_cast<std::uint64_t>(&a),
                                        reinterpret_cast<std::uint64_t>(&p),
                                        reinterpret_cast<std::uint64_t>(&q),
                                        reinterpret_cast<std::uint64_t>(&f), 1}));
  // Setting and resetting the tunnel filters print the same line. It is listed twice because the
  // search moves past each match, so both calls must have logged it.
  EXPECT_TRUE(HasInOrder(LogText(),
                         "\nSetting device filters for cloud traffic\n"
                         "\nSetting device filters for cloud traffic\n"
                         "\nSetting Plaxen for test\n"));
  EXPECT_EQ(VoskSetTunnelFilters(nullptr, 3, &parameters), 1u);
  EXPECT_EQ(VoskResetTunnelFilters(nullptr, 3, &parameters), 1u);
  EXPECT_EQ(VoskSetupPlaxenForTest(nullptr, &a, &p, &q, &f, 1), 1u);
  // Still the one call from above: the null-node call was turned away before it reached the slot.
  EXPECT_EQ(CallsOf(VOSK_SLOT_ResetFiltersForTunneledPackets).size(), 1u);
  // Comes last because the checks before it need the recording hooks that this removes.
  EmptyTable(node_);
  EXPECT_EQ(VoskSetTunnelFilters(node_, 3, &parameters), 0xC86A0003u);
  EXPECT_EQ(VoskSetupPlaxenForTest(node_, &a, &p, &q, &f, 0), 0xC86A0003u);
}

}  // namespace diag_simple_tests_test
