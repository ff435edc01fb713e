// The 40G packet checks and tests on the default machine's 40G adapter (and a
// retimer-port bench for the FIFO test): the receive checksum and SCTP CRC
// checks under the library's offload tests, the wake-up filter test, the
// transmit back-pressure test and the family's burst lock-step, each passing
// on a healthy model and failing with its status and log line when one knob
// breaks what it tests.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "diagnostics/src/tests/diag_suite_node.h"
#include "diagnostics/src/tests/diag_test_hook.h"
#include "diagnostics/src/voskapi_runner.h"
#include "diagnostics/src/voskapi_slots.h"
#include "diagnostics/src/voskapi_traffic.h"
#include "diagnostics/src/voskdiag_packet_io.h"
#include "diagnostics/src/voskdiag_rx_offload.h"
#include "diagnostics/src/voskdiag_sctp.h"
#include "diagnostics/src/voskdiag_support.h"
#include "diagnostics/src/voskpacket_generate.h"
#include "sdk/oxa/adapters/module5/fjelk_d.h"
#include "sdk/oxa/adapters/module5/fjelk_d_tests.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sim/devices/fjelk_model.h"
#include "sim/machine.h"
#include "sim/machine_loader.h"
#include "sim/pci.h"

namespace diag_fjelk_packet_test {

constexpr OXA_STATUS kNotReceived = 0xC86B7014;
constexpr OXA_STATUS kFailedValidation = 0x486B701A;
constexpr OXA_STATUS kWakeUpNotDetected = 0xC86B8020;
constexpr OXA_STATUS kFifoFailed = 0xC86B8009;
constexpr VOSK_TEST_ID kWakeUpTest = 46;
constexpr VOSK_TEST_ID kFifoTest = 2;
constexpr std::uint32_t kLogMask = FJELK_DIAG_DEBUG_FAILURE | FJELK_DIAG_DEBUG_PROGRESS | FJELK_DIAG_DEBUG_ENTRY;
constexpr const char* kRetimerPort = "0x4A0B";

// The default machine's 40G adapter alone with these model fields; a device
// id other than null makes it that device.
nlohmann::json FortyG(const nlohmann::json& model, const char* device_id = nullptr) {
  nlohmann::json d = DiagDefaultMachineBus(0x18, model);
  if (device_id != nullptr) {
    for (nlohmann::json& f : d["pci"]["functions"]) {
      f["model"]["device_id"] = device_id;
      f["device_id"] = device_id;
    }
  }
  return d;
}

std::uint32_t LoopbackNow(VOSK_ADAPTER_NODE* node) {
  VOSK_LINK_SETTINGS settings;
  std::memset(&settings, 0, sizeof settings);
  settings.Size = 36;
  EXPECT_EQ(OxaGetLinkSettings(node->AdapterHandle, &settings), OXA_SUCCESS);
  return settings.LoopbackMode;
}

sim::FjelkModel& Model(sim::TempMachine* machine, VOSK_ADAPTER_NODE* node) {
  const std::uint32_t where = node->Location.LocationWord;
  sim::PciFunction* f = machine->machine().FindFunction(0, where & 0xFF, (where >> 8) & 0x1F, (where >> 13) & 7);
  return *dynamic_cast<sim::FjelkModel*>(f->model.get());
}

// A record for frames to this node with an IPv4 header.
VOSK_TXRX_PARAMETERS ChecksumRecord() {
  VOSK_TXRX_PARAMETERS p;
  std::memset(&p, 0, sizeof p);
  p.PacketsToSend = 4;
  p.PacketSize = 1008;
  p.MinRandomPacketSize = 64;
  p.MaxRandomPacketSize = 1514;
  p.PacketVerifyPercentage = 100;
  p.ConfirmEveryTransmit = 1;
  p.GenerateRandomPacketData = 1;
  p.GenerateRandomPayloadData = 1;
  p.VerifyReceiveData = 1;
  p.PacketFormat = 0xFF1F0001;
  p.EnableOffloads = 0x10;
  p.DontResetAdapter = 1;
  return p;
}

// The library's SCTP receive test record (one pass, no tags).
VOSK_TXRX_PARAMETERS SctpRecord() {
  VOSK_TXRX_PARAMETERS p;
  std::memset(&p, 0, sizeof p);
  p.PacketSize = 1008;
  p.AcceptBroadcastPackets = 1;
  p.EnableOffloads = 0x400000;
  return p;
}

// The healthy default 40G, opened once.
class FjelkPacketChecks : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    node_ = DiagOpenFirstNode(FortyG(nlohmann::json::object()), diag_test_hook::kFortyGTrafficInitFlags, machine_,
                              list_);
  }
  static void TearDownTestSuite() { DiagCloseNode(machine_, list_, node_); }
  void SetUp() override { ASSERT_NE(node_, nullptr); }
  void TearDown() override {
    if (node_ != nullptr) Model(machine_, node_).datapath().SetRxWriteBackHook(nullptr);
  }
  std::filesystem::path Log() const { return machine_->directory() / "packet.log"; }
  // Starts the adapter for a test with the family's default link settings in
  // MAC loopback; StopNoLoopback takes the loopback away and stops it.
  static void StartInMacLoopback(VOSK_TXRX_PARAMETERS* p) {
    VOSK_LINK_SETTINGS settings;
    ASSERT_EQ(_VoskFjelkGetDefaultLinkSettings(node_, &settings), OXA_SUCCESS);
    settings.LoopbackMode = 1;
    ASSERT_EQ(_VoskStartAdapterForTest(node_, p, &settings, true), OXA_SUCCESS);
    (void)OxaReadAdapterMacAddress(node_->AdapterHandle, node_->MacAddress);
    std::int32_t stop = 0;
    ASSERT_TRUE(_VoskWaitForLink(node_, &stop, 0, 1));
  }
  static void StopNoLoopback() {
    VOSK_LINK_SETTINGS settings;
    ASSERT_EQ(_VoskFjelkGetDefaultLinkSettings(node_, &settings), OXA_SUCCESS);
    (void)_VoskResetLinkForTest(node_, &settings);
    (void)OxaStopAdapter(node_->AdapterHandle);
  }

  static sim::TempMachine* machine_;
  static VOSK_ADAPTER_LIST_ELEMENT* list_;
  static VOSK_ADAPTER_NODE* node_;
};
sim::TempMachine* FjelkPacketChecks::machine_ = nullptr;
VOSK_ADAPTER_LIST_ELEMENT* FjelkPacketChecks::list_ = nullptr;
VOSK_ADAPTER_NODE* FjelkPacketChecks::node_ = nullptr;

// The default port's table holds the family's checks and wake-up test; the
// FIFO test is for the retimer ports only (the FIFO suite runs it on one).
TEST_F(FjelkPacketChecks, TheDefaultPortsSlots) {
  EXPECT_EQ(VoskSlot<VOSK_SLOT_ReceivePacket>(node_), &_VoskFjelkCheckRxChecksumOffload);
  EXPECT_EQ(VoskSlot<VOSK_SLOT_CheckReceivedOffloadStatus>(node_), &_VoskFjelkVerifySctpCrcOffload);
  EXPECT_EQ(VoskSlot<VOSK_SLOT_TestWakeUpFilters>(node_), &_VoskFjelkTestWakeUpFilters);
  EXPECT_EQ(VoskSlot<VOSK_SLOT_TestFifo>(node_), nullptr);
}

// The receive checksum check, as the offload tests call it through its
// slot: each frame sent in MAC loopback is received with its descriptor.
// Good frames read good, frames whose IPv4 header checksum was spoilt read
// bad; any of the three checksum error bits makes a frame bad (the model's
// IP and L4 bits come from the frames, the third is added to every
// write-back here).
TEST_F(FjelkPacketChecks, ReceiveChecksumCheckReadsTheErrorBits) {
  std::int32_t stop = 0;
  VOSK_TXRX_PARAMETERS p = ChecksumRecord();
  StartInMacLoopback(&p);
  const auto check = VoskSlot<VOSK_SLOT_ReceivePacket>(node_);
  ASSERT_NE(check, nullptr);
  auto one = [&](bool spoil, std::uint8_t* good) {
    std::uint8_t frame[2048] = {};
    const std::uint16_t length = _VoskGeneratePacket(node_, &p, node_->MacAddress, 0, nullptr, frame);
    if (spoil) frame[14 + 10] ^= 0x01;  // the IPv4 header checksum
    std::uint32_t flags = 1;
    EXPECT_EQ(_VoskSendOnePacket(node_, &p, OxaGetCurrentTxQueue(node_->AdapterHandle), frame, length, &flags),
              OXA_SUCCESS);
    *good = 0xAA;
    return check(node_, &p, &stop, good);
  };
  std::uint8_t good = 0;
  EXPECT_EQ(one(false, &good), OXA_SUCCESS);
  EXPECT_EQ(good, 1);
  EXPECT_EQ(one(true, &good), OXA_SUCCESS);
  EXPECT_EQ(good, 0);
  Model(machine_, node_).datapath().SetRxWriteBackHook([](std::uint32_t, std::uint8_t* d, std::size_t) {
    d[11] |= 0x01;  // quadword 1 bit 24: error-field bit 5
  });
  EXPECT_EQ(one(false, &good), OXA_SUCCESS);
  EXPECT_EQ(good, 0);
  Model(machine_, node_).datapath().SetRxWriteBackHook(nullptr);
  // Nothing sent: nothing to judge.
  good = 0xAA;
  EXPECT_EQ(check(node_, &p, &stop, &good), kNotReceived);
  EXPECT_EQ(good, 0xAA);
  StopNoLoopback();
}

// The library's SCTP receive test through the family check: a frame with a
// good CRC shows no error, one sent with a bad CRC shows one.
TEST_F(FjelkPacketChecks, SctpReceiveCheckPassesOnTheModel) {
  std::int32_t stop = 0;
  ASSERT_TRUE(DiagStartLog(Log(), kLogMask));
  VOSK_TXRX_PARAMETERS p = SctpRecord();
  EXPECT_EQ(_VoskGenericTestSctpRxCrcOffload(node_, &p, nullptr, &stop), OXA_SUCCESS);
  const std::string log = DiagLogText(Log());
  EXPECT_NE(log.find("TestPass 0: SCTP CRC error bit not set passed.\n"), std::string::npos) << log;
  EXPECT_NE(log.find("TestPass1: SCTP CRC error bit set passed.\n"), std::string::npos) << log;
}

// The SCTP check judges the descriptor (and, with the transmit offload on,
// the frame's CRC) it is given.
TEST_F(FjelkPacketChecks, SctpCheckJudgesTheDescriptor) {
  constexpr std::uint32_t kCrc = 0x12345678;
  constexpr std::uint64_t kDone = 0x1, kEnd = 0x2;
  constexpr std::uint64_t kL4Error = 1ull << 23, kOtherError = 1ull << 24, kCrcError = 1ull << 19;
  auto type = [](std::uint64_t t) { return t << 30; };
  struct Case {
    const char* name;
    std::uint64_t status;
    std::uint8_t pass;
    bool offload;
    std::uint32_t frame_crc;
    OXA_STATUS result;
  };
  const Case cases[] = {
      {"receive, good CRC, pass 0", kDone | kEnd | type(27), 0, false, 0, OXA_SUCCESS},
      {"receive, good CRC, pass 1", kDone | kEnd | type(27), 1, false, 0, kFailedValidation},
      {"receive, L4 error, pass 1", kDone | kEnd | type(27) | kL4Error, 1, false, 0, OXA_SUCCESS},
      {"receive, third error bit, pass 1", kDone | kEnd | type(27) | kOtherError, 1, false, 0, OXA_SUCCESS},
      {"receive, L4 error, pass 0", kDone | kEnd | type(27) | kL4Error, 0, false, 0, kFailedValidation},
      {"receive, a CRC error is no checksum error", kDone | kEnd | type(27) | kCrcError, 1, false, 0,
       kFailedValidation},
      {"UDP counts as recognised", kDone | kEnd | type(24), 0, false, 0, OXA_SUCCESS},
      {"no layer-4 protocol", kDone | kEnd | type(1), 0, false, 0, kFailedValidation},
      {"a type the table does not decode (SCTP's plus 128)", kDone | kEnd | type(27 + 128), 0, false, 0,
       kFailedValidation},
      {"the received length above the type", kDone | kEnd | type(27) | (std::uint64_t{60} << 38), 0, false, 0,
       OXA_SUCCESS},
      {"not done", kEnd | type(27), 0, false, 0, kFailedValidation},
      {"not the end of the packet", kDone | type(27), 0, false, 0, kFailedValidation},
      {"transmit, CRC as expected", kDone | kEnd | type(27), 0, true, kCrc, OXA_SUCCESS},
      {"transmit, CRC as expected but flagged", kDone | kEnd | type(27) | kL4Error, 0, true, kCrc,
       kFailedValidation},
      {"transmit, another CRC", kDone | kEnd | type(27), 0, true, kCrc ^ 0x100, kFailedValidation},
  };
  OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(node_->AdapterHandle);
  const std::uint32_t enabled = record->EnabledOffloads;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::uint8_t descriptor[16] = {};
    for (int i = 0; i < 8; ++i) descriptor[8 + i] = static_cast<std::uint8_t>(c.status >> (8 * i));
    std::uint8_t frame[64] = {};
    for (int i = 0; i < 4; ++i) frame[42 + i] = static_cast<std::uint8_t>(c.frame_crc >> (24 - 8 * i));
    record->EnabledOffloads = c.offload ? (enabled | 0x200000) : (enabled & ~0x200000u);
    EXPECT_EQ(_VoskFjelkVerifySctpCrcOffload(node_, descriptor, kCrc, frame, c.pass), c.result);
  }
  record->EnabledOffloads = enabled;
}

// The wake-up test on a healthy port: the frame comes back and latches the
// status; the link is left without loopback.
TEST_F(FjelkPacketChecks, WakeUpTestPassesOnAHealthyPort) {
  ASSERT_TRUE(DiagStartLog(Log(), kLogMask));
  std::int32_t stop = 0;
  EXPECT_EQ(VoskPerformDiagnosticTest(node_, nullptr, 0, kWakeUpTest, &stop, nullptr, 0), OXA_SUCCESS);
  const std::string log = DiagLogText(Log());
  EXPECT_NE(log.find("VoskTestWakeUpFilters: Filter check for MAG / MC / BC passed!\n"), std::string::npos) << log;
  EXPECT_EQ(LoopbackNow(node_), 0u);
}

// The family's burst lock-step in MAC loopback: two bursts of eight frames
// sent, received and compared.
TEST_F(FjelkPacketChecks, BurstLockStepMovesWholeBursts) {
  VOSK_TXRX_PARAMETERS p;
  std::memset(&p, 0, sizeof p);
  p.PacketsToSend = 16;
  p.PacketsToReceive = 16;
  p.PacketSize = 128;
  p.PacketFormat = 0xFF020000;
  p.VerifyReceiveData = 1;
  p.AcceptBroadcastPackets = 1;
  p.ClearStatsCounts = 1;
  p.DontResetAdapter = 1;
  std::int32_t stop = 0;
  StartInMacLoopback(&p);
  ASSERT_TRUE(DiagStartLog(Log(), kLogMask));
  std::memset(&node_->Statistics, 0, sizeof node_->Statistics);
  EXPECT_EQ(_VoskFjelkTestTransmitAndReceiveLockStep(node_, &p, nullptr, 0, 0, &stop), OXA_SUCCESS);
  const std::string log = DiagLogText(Log());
  EXPECT_EQ(node_->Statistics.PacketsSent, 16u);
  EXPECT_EQ(node_->Statistics.PacketsReceived, 16u);
  EXPECT_EQ(node_->Statistics.VerificationErrors, 0u);
  EXPECT_NE(log.find("   Returning code 0x00000000"), std::string::npos) << log;
  StopNoLoopback();
}

// One knob per machine: the test and what it must answer and log.
struct KnobCase {
  const char* name;
  nlohmann::json model;
  const char* device_id;
  OXA_STATUS status;
  const char* line;  // null: none asked
};

struct KnobOutcome {
  OXA_STATUS status = 1;
  std::string log;
  std::uint32_t loopback_after = 0xFFFFFFFF;
  std::uint32_t resources_before = 0;
  std::uint32_t resources_after = 0;
};

// Opens the bench, runs `run` on its node and reads what it left.
template <typename Run>
KnobOutcome OnBench(const KnobCase& c, Run run) {
  KnobOutcome out;
  sim::TempMachine* machine = nullptr;
  VOSK_ADAPTER_LIST_ELEMENT* list = nullptr;
  VOSK_ADAPTER_NODE* node =
      DiagOpenFirstNode(FortyG(c.model, c.device_id), diag_test_hook::kFortyGTrafficInitFlags, machine, list);
  EXPECT_NE(node, nullptr);
  if (node != nullptr) {
    const std::filesystem::path log = machine->directory() / "knob.log";
    EXPECT_TRUE(DiagStartLog(log, kLogMask));
    out.status = run(node, &out);
    out.log = DiagLogText(log);
    out.loopback_after = LoopbackNow(node);
  }
  DiagCloseNode(machine, list, node);
  return out;
}

OXA_STATUS RunTest(VOSK_ADAPTER_NODE* node, VOSK_TEST_ID id) {
  std::int32_t stop = 0;
  return VoskPerformDiagnosticTest(node, nullptr, 0, id, &stop, nullptr, 0);
}

TEST(FjelkWakeUpKnob, ASilentStatusFailsTheTest) {
  const KnobCase c{"wake-up status silent", {{"wake_up", {{"status_silent", true}}}}, nullptr, kWakeUpNotDetected,
                   "VoskTestWakeUpFilters: Error, filter check fail for MAG / MC / BC.\n"};
  const KnobOutcome out =
      OnBench(c, [](VOSK_ADAPTER_NODE* node, KnobOutcome*) { return RunTest(node, kWakeUpTest); });
  EXPECT_EQ(out.status, c.status);
  EXPECT_NE(out.log.find(c.line), std::string::npos) << out.log;
  EXPECT_NE(out.log.find("VoskTestWakeUpFilters: Test successfully received packet.\n"), std::string::npos);
  EXPECT_EQ(out.loopback_after, 0u);
}

// The back-pressure test on a retimer port: 256 frames in PHY loopback while
// the port's bit is armed latch it, and the signal is released once they
// drained. Pin 2's control naming another port, or its bit 3, moves the
// signal to bit 0x1000; each knob fails the test with its line; the transmit
// resources are put back as they were.
TEST(FjelkFifo, BackPressureLatchesAndReleases) {
  const KnobCase cases[] = {
      {"healthy", nlohmann::json::object(), kRetimerPort, OXA_SUCCESS, "FIFO test succeeded.\n"},
      {"pin 2 names another port", {{"registers", {{"0x88108", "0x1"}}}}, kRetimerPort, OXA_SUCCESS,
       "FIFO test succeeded.\n"},
      {"pin 2 with bit 3", {{"registers", {{"0x88108", "0x8"}}}}, kRetimerPort, OXA_SUCCESS,
       "FIFO test succeeded.\n"},
      {"never set", {{"back_pressure", {{"never_set", true}}}}, kRetimerPort, kFifoFailed,
       "MAC did't get backpressure signal.\n"},
      {"never released", {{"back_pressure", {{"never_released", true}}}}, kRetimerPort, kFifoFailed,
       "Backpressure signal didn't switch to inactive.\n"},
  };
  for (const KnobCase& c : cases) {
    SCOPED_TRACE(c.name);
    const KnobOutcome out = OnBench(c, [](VOSK_ADAPTER_NODE* node, KnobOutcome* o) {
      // The transmit ring a started adapter has, before and after the test.
      auto ring = [node]() {
        std::uint32_t count = 0;
        (void)OxaStartAdapter(node->AdapterHandle);
        (void)OxaGetTransmitResourceCount(node->AdapterHandle, &count);
        (void)OxaStopAdapter(node->AdapterHandle);
        return count;
      };
      o->resources_before = ring();
      const OXA_STATUS status = RunTest(node, kFifoTest);
      o->resources_after = ring();
      return status;
    });
    EXPECT_EQ(out.status, c.status);
    EXPECT_NE(out.log.find(c.line), std::string::npos) << out.log;
    if (c.status != OXA_SUCCESS) EXPECT_NE(out.log.find("FIFO test failed.\n"), std::string::npos);
    EXPECT_NE(out.resources_before, 0u);
    EXPECT_EQ(out.resources_after, out.resources_before);
    EXPECT_EQ(out.loopback_after, 0u);
  }
}

// The burst lock-step over a loop that loses every frame, or spoils one.
TEST(FjelkLockStepKnobs, LostAndSpoiltFramesFailTheRun) {
  const KnobCase cases[] = {
      {"every frame lost", {{"datapath", {{"loopback_line", {{"drop_next", 1000}}}}}}, nullptr, kNotReceived,
       "Expected packet is not received. No data corruption occurred, but packet is missing\n"},
      {"a payload byte spoilt",
       {{"datapath", {{"loopback_line", {{"corrupt", {{"offset", 60}, {"xor", 1}, {"frames", 1}}}}}}}},
       nullptr, kFailedValidation, "Breaking due to corrupted packet\n"},
  };
  for (const KnobCase& c : cases) {
    SCOPED_TRACE(c.name);
    const KnobOutcome out = OnBench(c, [](VOSK_ADAPTER_NODE* node, KnobOutcome*) {
      VOSK_TXRX_PARAMETERS p;
      std::memset(&p, 0, sizeof p);
      p.PacketsToSend = 16;
      p.PacketsToReceive = 16;
      p.PacketSize = 128;
      p.PacketFormat = 0xFF020000;
      p.VerifyReceiveData = 1;
      p.AcceptBroadcastPackets = 1;
      std::int32_t stop = 0;
      VOSK_LINK_SETTINGS settings;
      (void)_VoskFjelkGetDefaultLinkSettings(node, &settings);
      settings.LoopbackMode = 1;
      (void)_VoskStartAdapterForTest(node, &p, &settings, true);
      (void)OxaReadAdapterMacAddress(node->AdapterHandle, node->MacAddress);
      const OXA_STATUS status = _VoskFjelkTestTransmitAndReceiveLockStep(node, &p, nullptr, 0, 0, &stop);
      (void)OxaStopAdapter(node->AdapterHandle);
      return status;
    });
    EXPECT_EQ(out.status, c.status);
    EXPECT_NE(out.log.find(c.line), std::string::npos) << out.log;
  }
}

}  // namespace diag_fjelk_packet_test
