// The module-4 diagnostics on a machine with only the default machine's
// module-4 board (bus 0x7C, both ports): the test-function table its nodes
// get from hook 5, the supported tests by PHY type and flash, the default
// loopback mode, the family context and counters, the EEPROM test with the
// board's checksum and signature knobs, and the lane-status check.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "diagnostics/src/tests/diag_suite_node.h"
#include "diagnostics/src/voskapi_hooks.h"
#include "diagnostics/src/voskapi_runner.h"
#include "diagnostics/src/voskapi_slots.h"
#include "diagnostics/src/voskdiag_blast.h"
#include "diagnostics/src/voskdiag_engine.h"
#include "diagnostics/src/voskdiag_packet_io.h"
#include "diagnostics/src/voskdiag_responder.h"
#include "sdk/oxa/adapters/module4/dunmo_d.h"
#include "sdk/oxa/adapters/module4/dunmo_d_traffic.h"
#include "sdk/oxa/adapters/module4/dunmo_i.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/devicestats_i.h"
#include "sim/devices/dunmo_model.h"
#include "sim/machine.h"
#include "sim/machine_loader.h"
#include "sim/pci.h"

namespace diag_dunmo_test {

// Opens one port of a simulated two-port board through the diagnostics library and compares what
// its test functions do with expected return codes, log lines, counters and recorded register
// reads. DunmoBoard describes the machine, and DunmoNode runs it, scans for adapters and
// initializes the chosen one. A test builds a node, asserts that node() is not null, and then
// calls the node's slots, the diagnostic runner or the simulated model. Debug state and log file
// belong to the process, so a node resets them first and the tests keep one node open at a time.
constexpr int kDunmoBus = 0x7C;
constexpr std::uint32_t kTxRx = VOSK_INIT_FLAG_TXRX;
constexpr std::uint32_t kFlash = 0x40000000u;
constexpr std::uint32_t kEeprom = VOSK_INIT_FLAG_EEPROM;
// The tests drop single flags from this set to see which test id or loopback mode goes away with
// them.
constexpr std::uint32_t kAll = kTxRx | kFlash | kEeprom;
// The EEPROM test gives this same code for a bad checksum and a bad signature, so the tests tell
// the two apart by the log.
constexpr OXA_STATUS kEepromTestFailed = 0xC86B8006;

// The board alone; board: the fields of function 0's model (the board's
// EEPROM, flash and PHYs), port: the fields of both functions' models.
nlohmann::json DunmoBoard(const nlohmann::json& board, const nlohmann::json& port) {
  // The helper spreads port over both functions, and board is merged afterwards into function 0
  // alone. Since update() replaces a key that is already there, a board value wins over a port
  // value of the same name on function 0.
  nlohmann::json d = DiagDefaultMachineBus(kDunmoBus, port);
  for (nlohmann::json& f : d["pci"]["functions"])
    if (f["function"].get<int>() == 0) f["model"].update(board);
  return d;
}

// One node of the board, opened through the diagnostics library.
class DunmoNode {
 public:
  // Opening takes several steps and any of them can fail. Each failure returns early with node_
  // still null, so a test must assert node() before it uses anything else here.
  DunmoNode(std::uint32_t init_flags, int port, const nlohmann::json& board = nlohmann::json::object(),
            const nlohmann::json& ports = nlohmann::json::object()) {
    _OxaResetDebugState();
    // Removes the variable for the whole process, so a value from the calling shell cannot reach
    // the library.
    unsetenv("TORQ_DEBUG_LOG");
    machine_ = new sim::TempMachine(DunmoBoard(board, ports));
    if (OxaInitializeOsLayer(nullptr) != OXA_SUCCESS) return;
    if (VoskGenerateAdapterList(VOSK_SCAN_SUPPORTED_BY_FAMILY, 0, &list_) != OXA_SUCCESS) return;
    // The same number later picks the PCI function in model(). That works because the machine
    // holds this board alone, so list entries 0 and 1 are its two functions.
    VOSK_ADAPTER_NODE* candidate = VoskGetAdapterFromList(list_, static_cast<std::uint32_t>(port));
    if (candidate == nullptr) return;
    // The hooks' entry lines go to the log from the start.
    if (!DiagStartLog(LogPath(), 0xFFFFFFFFu)) return;
    // node_ is set after a successful initialization and not before, while status_ keeps the
    // failing code for the assertion message.
    status_ = VoskInitializeAdapter(init_flags, candidate);
    if (status_ == OXA_SUCCESS) node_ = candidate;
  }
  // Runs after a partial open too, so the list and the node handed over here can still be null.
  ~DunmoNode() { DiagCloseNode(machine_, list_, node_); }
  // A copy would hand the same machine, list and node to DiagCloseNode a second time.
  DunmoNode(const DunmoNode&) = delete;
  DunmoNode& operator=(const DunmoNode&) = delete;

  VOSK_ADAPTER_NODE* node() const { return node_; }
  OXA_STATUS status() const { return status_; }
  // Dereferences node_, so it needs a node that opened successfully.
  OXA_ADAPTER_HANDLE handle() const { return node_->AdapterHandle; }
  // Takes a PCI function number, 0 or 1, and reaches past the library into the simulated device.
  // The cast result is dereferenced at once, so the bus must really hold this model.
  sim::DunmoModel& model(int function) {
    return *dynamic_cast<sim::DunmoModel*>(machine_->machine().FindFunction(0, kDunmoBus, 0, function)->model.get());
  }
  std::filesystem::path LogPath() { return machine_->directory() / "diag.log"; }
  std::string Log() { return DiagLogText(LogPath()); }
  void ClearLog() {
    // The open log file is closed before logging starts again on the same path. A failed assertion
    // here leaves ClearLog but not the calling test.
    OxaCloseDebugLogFile();
    ASSERT_TRUE(DiagStartLog(LogPath(), 0xFFFFFFFFu));
  }

 private:
  sim::TempMachine* machine_ = nullptr;
  VOSK_ADAPTER_LIST_ELEMENT* list_ = nullptr;
  VOSK_ADAPTER_NODE* node_ = nullptr;
  // Stays 0xFFFFFFFF when the open stops before VoskInitializeAdapter, which separates an early
  // failure from a code the library returned.
  OXA_STATUS status_ = 0xFFFFFFFF;
};

// Returns the indices in ascending order, so the result can be compared directly with a sorted
// list.
std::vector<std::uint32_t> DunmoFilledSlots(const VOSK_ADAPTER_NODE* node) {
  std::vector<std::uint32_t> filled;
  for (std::uint32_t i = 0; i < VOSK_TEST_FUNCTION_COUNT; ++i)
    if (node->TestFunctions.Slots[i] != nullptr) filled.push_back(i);
  return filled;
}

// Calls the slot with room for capacity ids and returns the ids that were stored. The count that
// comes back is the full number of supported tests, which can exceed the capacity. The buffer has
// 16 entries, so capacity must not be larger than that.
std::vector<std::uint32_t> DunmoSupported(VOSK_ADAPTER_NODE* node, std::uint32_t capacity, OXA_STATUS* status,
                                          std::uint32_t* count) {
  // The fill value marks untouched entries, which is how a write past the capacity shows up.
  std::vector<std::uint32_t> ids(16, 0xEEEEEEEE);
  *count = capacity;
  *status = VoskSlot<VOSK_SLOT_GetSupportedTests>(node)(node, count, ids.data());
  // Nothing is written past the capacity.
  for (std::uint32_t i = capacity; i < ids.size(); ++i) EXPECT_EQ(ids[i], 0xEEEEEEEEu) << i;
  // Cuts the buffer to the smaller of room and total: capacity 2 with a count of 5 leaves 2 ids,
  // capacity 10 with a count of 5 leaves 5.
  ids.resize(capacity < *count ? capacity : *count);
  return ids;
}

// Checks the table from two sides: the function behind each expected slot, and the list of slots
// that are filled.
TEST(DunmoDiagTable, HookFiveFillsTheFamilyTable) {
  DunmoNode bench(kAll, 1);
  ASSERT_NE(bench.node(), nullptr) << std::hex << bench.status();
  VOSK_ADAPTER_NODE* node = bench.node();
  const std::string log = bench.Log();
  // Hooks 1 to 4 decline, the fifth takes the node.
  const std::size_t hook = log.find("Entering _VoskDunmoSetupFunctionTable\n");
  ASSERT_NE(hook, std::string::npos);
  // The search starts at the hook's own line, so this also proves that the tests are installed
  // after the hook was entered.
  EXPECT_NE(log.find("Entering _VoskDunmoInstallTests\n", hook), std::string::npos);
  EXPECT_EQ(log.find("Entering _VoskFjelkSetupFunctionTable"), std::string::npos);
  EXPECT_EQ(VoskSlot<VOSK_SLOT_TestSender>(node), &_VoskGenericTestSender);
  EXPECT_EQ(VoskSlot<VOSK_SLOT_TestTransmit>(node), &_VoskGenericTestTransmit);
  EXPECT_EQ(VoskSlot<VOSK_SLOT_TestCustomBlastTransmit>(node), &_VoskGenericTestCustomBlastTransmit);
  EXPECT_EQ(VoskSlot<VOSK_SLOT_TestReceive>(node), &_VoskGenericTestReceive);
  EXPECT_EQ(VoskSlot<VOSK_SLOT_TestFixedSpeedTransmit>(node), &_VoskGenericTestFixedSpeedTransmit);
  EXPECT_EQ(VoskSlot<VOSK_SLOT_TestFixedSpeedReceive>(node), &_VoskGenericTestFixedSpeedReceive);
  EXPECT_EQ(VoskSlot<VOSK_SLOT_TestTransmitAndReceive>(node), &_VoskGenericTestTransmitAndReceive);
  EXPECT_EQ(VoskSlot<VOSK_SLOT_TestEeprom>(node), &_VoskDunmoTestEeprom);
  EXPECT_EQ(VoskSlot<VOSK_SLOT_UpdateThroughput>(node), &_VoskGenericUpdateThroughput);
  EXPECT_EQ(VoskSlot<VOSK_SLOT_TestTransmitAndReceiveUntilStopped>(node),
            &_VoskGenericTestTransmitAndReceiveUntilStopped);
  EXPECT_EQ(VoskSlot<VOSK_SLOT_TestTransmitAndReceiveLockStep>(node), &_VoskGenericTestTransmitAndReceiveLockStep);
  EXPECT_EQ(VoskSlot<VOSK_SLOT_TestResponder>(node), &_VoskGenericTestResponder);
  EXPECT_EQ(VoskSlot<VOSK_SLOT_GetSupportedTests>(node), &_VoskDunmoGetSupportedTests);
  EXPECT_EQ(VoskSlot<VOSK_SLOT_TransmitSamePacket>(node), &_VoskGenericTransmitSamePacket);
  EXPECT_EQ(VoskSlot<VOSK_SLOT_SelectDefaultLoopbackMode>(node), &_VoskDunmoSelectDefaultLoopbackMode);
  EXPECT_EQ(VoskSlot<VOSK_SLOT_CreateFamilyContext>(node), &_VoskDunmoAllocateFamilyContext);
  EXPECT_EQ(VoskSlot<VOSK_SLOT_UpdateSentPacketCount>(node), &_VoskDunmoUpdatePacketCounters);
  EXPECT_EQ(VoskSlot<VOSK_SLOT_GetReceiveByteCount>(node), &_VoskDunmoGetReceiveCounter);
  EXPECT_EQ(VoskSlot<VOSK_SLOT_GetTransmitByteCount>(node), &_VoskDunmoGetTransmitCounter);
  EXPECT_EQ(VoskSlot<VOSK_SLOT_Loopback>(node), &_VoskDunmoLoopback);
  EXPECT_EQ(VoskSlot<VOSK_SLOT_TransmitAndReceiveSamePacket>(node), &_VoskDunmoTransmitAndReceiveSamePacket);
  EXPECT_EQ(VoskSlot<VOSK_SLOT_TestPhyLoopback>(node), &_VoskDunmoTestPhyLoopback);
  EXPECT_EQ(VoskSlot<VOSK_SLOT_PreconfiguredLoopbackTest>(node), &_VoskDunmoPreconfiguredLoopback);
  EXPECT_EQ(VoskSlot<VOSK_SLOT_ExternalLoopbackTest>(node), &_VoskDunmoExternalLoopbackTest);
  // Nothing else: no register, interrupt or MAC loopback test.
  const std::vector<std::uint32_t> filled = {0,  1,  2,  5,  6,  11, 17, 26, 27, 28, 29, 30, 31,
                                             32, 33, 34, 37, 38, 46, 75, 76, 77, 78, 79};
  // The 24 indices match the 24 pointers compared above, so one more filled slot would fail here
  // even though those comparisons still pass.
  EXPECT_EQ(DunmoFilledSlots(node), filled);
  // The runner must refuse test 3 with its own code on this board instead of reporting success.
  EXPECT_EQ(VoskPerformDiagnosticTest(node, nullptr, 0, 3, nullptr, nullptr, 0), 0xC86A0003u);
  // The family context, and none without a node.
  EXPECT_NE(node->FamilyContext, nullptr);
  EXPECT_EQ(_VoskDunmoAllocateFamilyContext(nullptr), 1u);
}

// Opens a fresh board for each combination, because the PHY type and the init flags take effect
// when the node is opened.
TEST(DunmoDiagTable, SupportedTestsFollowThePhyTypeAndTheFlash) {
  struct Case {
    int phy_type;
    std::uint32_t flags;
    std::vector<std::uint32_t> ids;
    std::uint32_t loopback;  // the default mode a transmit/receive node gets
  };
  // Types 4 and 9 bring ids 6 and 17 with loopback mode 2. Type 1 has id 8 in their place and type
  // 2 has neither, both with mode 4. The last row drops the flash flag and loses just id 63.
  const Case cases[] = {
      {4, kAll, {6, 17, 63, 1, 12}, 2},
      {9, kAll, {6, 17, 63, 1, 12}, 2},
      {1, kAll, {8, 63, 1, 12}, 4},
      {2, kAll, {63, 1, 12}, 4},
      {4, kTxRx | kEeprom, {6, 17, 1, 12}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.phy_type << " flags " << std::hex << c.flags);
    // Both entries get the same type, so the result does not depend on which PHY the opened port
    // uses.
    DunmoNode bench(c.flags, 0, {{"phy_types", {c.phy_type, c.phy_type}}});
    ASSERT_NE(bench.node(), nullptr) << std::hex << bench.status();
    OXA_STATUS status = 0;
    std::uint32_t count = 0;
    // Room for 10 is more than the longest list needs, and the vectors are compared in order, so
    // the sequence of ids counts as well.
    EXPECT_EQ(DunmoSupported(bench.node(), 10, &status, &count), c.ids);
    EXPECT_EQ(status, OXA_SUCCESS);
    EXPECT_EQ(count, c.ids.size());
    EXPECT_EQ(bench.node()->LoopbackMode, c.loopback);
  }
}

// A short buffer is an error but still a useful answer: the ids that fit are stored and the count
// reports the full 5, so a caller can come back with enough room.
TEST(DunmoDiagTable, AFullListCountsEveryIdAndStoresWhatFits) {
  DunmoNode bench(kAll, 0);
  ASSERT_NE(bench.node(), nullptr) << std::hex << bench.status();
  struct Case {
    std::uint32_t capacity;
    OXA_STATUS status;
    std::vector<std::uint32_t> ids;
  };
  // With room for 4, the ids 6, 17, 63 and 1 are stored and 12 is left out, giving 0xC86A0002.
  // Room for exactly 5 is enough.
  const Case cases[] = {{2, 0xC86A0002, {6, 17}}, {4, 0xC86A0002, {6, 17, 63, 1}}, {5, 0, {6, 17, 63, 1, 12}},
                        {0, 0xC86A0002, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.capacity);
    OXA_STATUS status = 0;
    std::uint32_t count = 0;
    EXPECT_EQ(DunmoSupported(bench.node(), c.capacity, &status, &count), c.ids);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(count, 5u);
  }
  std::uint32_t count = 5;
  // A null id buffer gives the too-small answer even though the count claims room for 5.
  EXPECT_EQ(_VoskDunmoGetSupportedTests(bench.node(), &count, nullptr), 0xC86A0002u);
  EXPECT_EQ(count, 5u);
  // A missing count or node is a bad argument, reported as 1 and not as a short buffer.
  EXPECT_EQ(_VoskDunmoGetSupportedTests(bench.node(), nullptr, nullptr), 1u);
  EXPECT_EQ(_VoskDunmoGetSupportedTests(nullptr, &count, nullptr), 1u);
}

TEST(DunmoDiagTable, WithoutTransmitAndReceiveTheLoopbackModeIsLeftAlone) {
  DunmoNode bench(kFlash | kEeprom, 0);
  ASSERT_NE(bench.node(), nullptr) << std::hex << bench.status();
  VOSK_ADAPTER_NODE* node = bench.node();
  EXPECT_EQ(node->LoopbackMode, 0u);
  // 7 is a marker that the selection does not produce in these tests, so a write to the field
  // would be seen.
  node->LoopbackMode = 7;
  EXPECT_EQ(VoskSlot<VOSK_SLOT_SelectDefaultLoopbackMode>(node)(node, kFlash | kEeprom), OXA_SUCCESS);
  EXPECT_EQ(node->LoopbackMode, 7u);
  // The flags passed in decide, not those the node was opened with: this node was opened without
  // transmit/receive and still gets mode 2 here.
  EXPECT_EQ(VoskSlot<VOSK_SLOT_SelectDefaultLoopbackMode>(node)(node, kTxRx), OXA_SUCCESS);
  EXPECT_EQ(node->LoopbackMode, 2u);
}

// Frames in the PHY's loopback: the counters are the adapter module's, as
// its statistics last gathered them from the port's registers.
TEST(DunmoDiagCounters, OctetsAndSentPacketsComeFromThePortsCounters) {
  for (int port = 0; port < 2; ++port) {
    SCOPED_TRACE(port);
    DunmoNode bench(kAll, port);
    ASSERT_NE(bench.node(), nullptr) << std::hex << bench.status();
    OXA_ADAPTER_HANDLE h = bench.handle();
    ASSERT_EQ(OxaStartAdapter(h), OXA_SUCCESS);
    // Sets the PHY's loopback, which brings the transmitted frames back to the same port for the
    // receive calls below.
    ASSERT_EQ(OxaWritePhyRegister16Ex(h, 4, 0xC000, 0x4000), OXA_SUCCESS);
    std::uint8_t mac[6] = {};
    ASSERT_EQ(OxaReadAdapterMacAddress(h, mac), OXA_SUCCESS);
    std::uint64_t octets = 0;
    for (std::uint32_t length : {64u, 100u, 300u}) {
      std::vector<std::uint8_t> frame(length, 0x5A);
      // The first six bytes are the destination address. Using the port's own address makes the
      // returning frame one addressed to this port.
      std::memcpy(frame.data(), mac, 6);
      ASSERT_EQ(OxaTransmitDataAndConfirm(h, frame.data(), length, 0, nullptr), OXA_SUCCESS);
      std::vector<std::uint8_t> got(length);
      // Goes in as the buffer size, so it is set again for each frame length.
      std::uint32_t received = length;
      ASSERT_EQ(OxaReceiveData(h, got.data(), &received, nullptr), OXA_SUCCESS);
      octets += length;
    }
    DUNMO_STATISTICS stats{};
    // Has to come before the byte counts are read, because they return what was last gathered. The
    // expected value is 64 + 100 + 300 = 464 octets in both directions.
    ASSERT_EQ(OxaGetAdapterStatistics(h, &stats, sizeof stats), OXA_SUCCESS);
    std::uint64_t value = 0;
    EXPECT_EQ(VoskGetTransmitByteCount(bench.node(), &value), OXA_SUCCESS);
    EXPECT_EQ(value, octets);
    EXPECT_EQ(VoskGetReceiveByteCount(bench.node(), &value), OXA_SUCCESS);
    EXPECT_EQ(value, octets);
    // The sent-packet count takes the module's transmit total after its refresh.
    bench.node()->Statistics.PacketsSent = 99;
    EXPECT_EQ(VoskSlot<VOSK_SLOT_UpdateSentPacketCount>(bench.node())(bench.node(), nullptr), OXA_SUCCESS);
    EXPECT_EQ(bench.node()->Statistics.PacketsSent, 3u);
    // Two more frames: the refresh inside the slot finds them.
    for (int i = 0; i < 2; ++i) {
      std::vector<std::uint8_t> frame(80, 0x11);
      std::memcpy(frame.data(), mac, 6);
      ASSERT_EQ(OxaTransmitDataAndConfirm(h, frame.data(), 80, 0, nullptr), OXA_SUCCESS);
    }
    EXPECT_EQ(VoskSlot<VOSK_SLOT_UpdateSentPacketCount>(bench.node())(bench.node(), nullptr), OXA_SUCCESS);
    // No statistics call was made since the last two frames, so reaching 5 depends on the slot's
    // own refresh.
    EXPECT_EQ(bench.node()->Statistics.PacketsSent, 5u);
  }
}

// Test 1 on a board without faults logs both checks, the checksum before the signatures.
TEST(DunmoDiagEeprom, AHealthyBoardPassesChecksumAndSignatures) {
  DunmoNode bench(kEeprom, 0);
  ASSERT_NE(bench.node(), nullptr) << std::hex << bench.status();
  bench.ClearLog();
  EXPECT_EQ(VoskPerformDiagnosticTest(bench.node(), nullptr, 0, 1, nullptr, nullptr, 0), OXA_SUCCESS);
  const std::string log = bench.Log();
  std::size_t at = 0;
  for (const char* line : {"Verifying EEPROM Checksum\n", "EEPROM Checksum check passed\n",
                           "Validating EEPROM signature\n", "EEPROM Signature check passed\n"}) {
    // Each search begins where the previous line was found, which checks the order too. After a
    // miss the position is npos, so the remaining lines fail as well.
    at = log.find(line, at);
    EXPECT_NE(at, std::string::npos) << line;
  }
}

// The fault is set on function 0's model but the test runs on port 1, since both ports share the
// board's EEPROM.
TEST(DunmoDiagEeprom, AChecksumFailureEndsTheTestBeforeAnySignature) {
  DunmoNode bench(kEeprom, 1, {{"eeprom_checksum_off", true}});
  ASSERT_NE(bench.node(), nullptr) << std::hex << bench.status();
  bench.ClearLog();
  EXPECT_EQ(VoskPerformDiagnosticTest(bench.node(), nullptr, 0, 1, nullptr, nullptr, 0), kEepromTestFailed);
  const std::string log = bench.Log();
  EXPECT_NE(log.find("Verifying EEPROM Checksum\n"), std::string::npos);
  EXPECT_EQ(log.find("EEPROM Checksum check passed"), std::string::npos);
  EXPECT_EQ(log.find("Validating EEPROM signature"), std::string::npos);
  EXPECT_EQ(log.find("EEPROM Signature check"), std::string::npos);
}

// Damages one section at a time, so a section left out of the signature check would let its round
// pass.
TEST(DunmoDiagEeprom, EachSectionsSignatureIsChecked) {
  for (std::uint32_t section = 1; section <= 5; ++section) {
    SCOPED_TRACE(section);
    // Without transmit/receive nothing else reads section 2 at the open.
    DunmoNode bench(kFlash, 0, {{"eeprom_bad_signature", section}});
    ASSERT_NE(bench.node(), nullptr) << std::hex << bench.status();
    bench.ClearLog();
    EXPECT_EQ(VoskPerformDiagnosticTest(bench.node(), nullptr, 0, 1, nullptr, nullptr, 0), kEepromTestFailed);
    const std::string log = bench.Log();
    // The checksum still passes, which shows that the failure comes from the signature alone.
    EXPECT_NE(log.find("EEPROM Checksum check passed\n"), std::string::npos);
    EXPECT_NE(log.find("EEPROM Signature check failed\n"), std::string::npos);
    EXPECT_EQ(log.find("EEPROM Signature check passed"), std::string::npos);
  }
}

// Compares the verdict and also the registers read on the way to it, on both ports.
TEST(DunmoDiagLanes, TheLaneStatusWantsEveryLaneUpSyncedAndAligned) {
  struct Case {
    bool link;
    std::uint32_t lanes_down;
    std::uint32_t status_down;
    bool up;
    bool status_read;  // the status register is read only with every lane up
  };
  // A missing link or a down lane ends the check after the first register. With the lanes up,
  // either status bit, 0x00010000 or 0x08000000, is enough to turn the answer to FALSE after the
  // second read.
  const Case cases[] = {
      {true, 0, 0, true, true},           {false, 0, 0, false, false},
      {true, 0x1, 0, false, false},       {true, 0x8, 0, false, false},
      {true, 0, 0x00010000, false, true}, {true, 0, 0x08000000, false, true},
  };
  for (const Case& c : cases) {
    for (int port = 0; port < 2; ++port) {
      SCOPED_TRACE(testing::Message() << "link " << c.link << std::hex << " lanes " << c.lanes_down << " status "
                                      << c.status_down << " port " << port);
      DunmoNode bench(kEeprom, port, nlohmann::json::object(),
                      {{"serdes_link", c.link}, {"serdes_lanes_down", c.lanes_down},
                       {"serdes_status_down", c.status_down}});
      ASSERT_NE(bench.node(), nullptr) << std::hex << bench.status();
      // Opening the node reads registers too, so the record is emptied just before the call under
      // test.
      bench.model(port).ClearIndirectAccesses();
      EXPECT_EQ(_VoskDunmoCheckLaneStatus(bench.node()), c.up ? TRUE : FALSE);
      // The port's own registers, in order.
      std::vector<std::uint32_t> read;
      for (const sim::DunmoIndirectAccess& a : bench.model(port).indirect_accesses())
        if (!a.write) read.push_back(a.index);
      // Port 1 has its registers 0x200 higher, so 0x280C becomes 0x2A0C and 0x2800 becomes 0x2A00.
      // Reading the other port's set would fail the comparison.
      const std::uint32_t p = port == 0 ? 0 : 0x200;
      const std::vector<std::uint32_t> expected =
          c.status_read ? std::vector<std::uint32_t>{0x280C + p, 0x2800 + p} : std::vector<std::uint32_t>{0x280C + p};
      EXPECT_EQ(read, expected);
    }
  }
  EXPECT_EQ(_VoskDunmoCheckLaneStatus(nullptr), FALSE);
}

}  // namespace diag_dunmo_test
