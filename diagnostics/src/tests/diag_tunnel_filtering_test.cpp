// The NVGRE and VXLAN filtering tests on the 10G Mendo in MAC loopback: the
// tunnel filter takes tunnel frames to queue 1, plain frames stay on queue
// 0, every frame leaves as long as it was built; the model's knob that turns
// the tunnel filter off sends the first tunnel frame to queue 0.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "diagnostics/src/tests/diag_engine_node.h"
#include "diagnostics/src/tests/diag_suite_node.h"
#include "diagnostics/src/tests/diag_test_hook.h"
#include "diagnostics/src/tests/ieee_varn_node.h"
#include "diagnostics/src/voskdiag_tunnel.h"
#include "sdk/oxa/adapters/module3/varn_device_ids.h"
#include "sdk/oxa/src/device_i.h"

namespace diag_tunnel_filtering_test {

// Runs the two filtering routines from one table against a node that is opened once per suite, and
// judges them by their status, their log, the frames in a capture file and the registers they
// leave behind. The knob string given to the fixture template decides how the model behaves, so
// each knob set gets its own suite and machine. The capture grows over the whole suite; before_
// marks where the current check starts, and it has to be moved on whenever a second routine runs
// within one test.
constexpr OXA_STATUS kNotReceived = 0xC86B7014;
constexpr std::uint32_t kTunnelFilter = 0x5E00;
constexpr std::uint32_t kVxlanPortRegister = 0x507C;

using Routine = OXA_STATUS (*)(VOSK_ADAPTER_NODE*, VOSK_TXRX_PARAMETERS*, VOSK_LINK_SETTINGS*, std::int32_t*);

std::size_t Count(const std::string& log, const std::string& text) {
  std::size_t n = 0;
  // Resumes one character after each hit, so overlapping matches would count separately; the texts
  // searched for end in a line break and cannot overlap.
  for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
  return n;
}

// The IPv4 header's start in a frame (after any VLAN tags), 0 without one.
std::size_t Ipv4At(const std::vector<std::uint8_t>& f) {
  // The type field follows two addresses of 6 bytes. Each VLAN tag moves it by 4, so the header
  // starts at 14 without a tag and at 18 with one.
  std::size_t at = 12;
  while (at + 2 <= f.size() && f[at] == 0x81 && f[at + 1] == 0x00) at += 4;
  // The 22 bytes are the type field and the shortest IPv4 header, so callers can read header bytes
  // up to 19 without a check of their own. 0 can mean "none" because no header starts there.
  return at + 22 <= f.size() && f[at] == 0x08 && f[at + 1] == 0x00 ? at + 2 : 0;
}

// A pointer template argument needs an array with static storage, not a literal, hence the named
// knob strings below. Each instantiation has its own copy of the static members.
template <const char* Knobs>
class TunnelFiltering : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process id keeps test processes that run side by side out of each other's capture.
    capture_ = new std::filesystem::path(std::filesystem::temp_directory_path() /
                                         ("diag_tunnel_" + std::to_string(::getpid()) + ".pcap"));
    nlohmann::json datapath = nlohmann::json::parse(Knobs);
    datapath["capture"] = capture_->string();
    node_ = DiagOpenFirstNode(IeeeOneVarnMachine(VARN_DEV_ID_MENDO_SFP, {{"datapath", datapath}}),
                              VOSK_INIT_FLAG_TXRX, machine_, list_);
    // A node that failed to open is left null here and reported by the assertion in SetUp.
    if (node_ != nullptr) diag_test_hook::Fill(node_);
  }
  static void TearDownTestSuite() {
    // The node is closed before the capture file its machine writes to is removed.
    DiagCloseNode(machine_, list_, node_);
    std::filesystem::remove(*capture_);
    delete capture_;
    capture_ = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(node_, nullptr);
    node_->LoopbackMode = 1;
    // A fixed seed makes anything drawn from rand() the same in every run.
    std::srand(20261220);
    // The routines write to the parameters, the packet format among them, so every test starts
    // from a fresh set.
    parameters_ = {};
    parameters_.PacketSize = 200;
    parameters_.GenerateRandomPacketSize = 1;
    parameters_.MinRandomPacketSize = 160;
    parameters_.MaxRandomPacketSize = 400;
    parameters_.AcceptBroadcastPackets = 1;
    parameters_.ConfirmEveryTransmit = 1;
    parameters_.PacketFormat = 0xFF060000;
    parameters_.UseDefaultProtocolInfo = 1;
    // Frames of earlier tests stay in the shared file; their number is what Sent() skips.
    before_ = DiagReadCapture(*capture_).size();
  }
  void TearDown() override {
    OxaCloseDebugLogFile();
    OxaSetDebugPrintMask(0);
  }
  std::filesystem::path LogPath() { return machine_->directory() / "diag.log"; }
  // A failed assertion returns from this helper only; the calling test carries on.
  void StartLog(std::uint32_t mask) { ASSERT_TRUE(DiagStartLog(LogPath(), mask)); }
  std::string LogText() { return DiagLogText(LogPath()); }
  std::vector<std::vector<std::uint8_t>> Sent() { return DiagReadCapture(*capture_, before_); }
  std::uint32_t Register(std::uint32_t offset) {
    std::uint32_t value = 0;
    // EXPECT is used because ASSERT cannot appear in a function that returns a value.
    EXPECT_EQ(OxaReadMacRegister32(node_->AdapterHandle, offset, &value), OXA_SUCCESS);
    return value;
  }

  VOSK_TXRX_PARAMETERS parameters_{};
  std::int32_t stop_ = 0;
  std::size_t before_ = 0;
  static inline std::filesystem::path* capture_ = nullptr;
  static inline sim::TempMachine* machine_ = nullptr;
  static inline VOSK_ADAPTER_LIST_ELEMENT* list_ = nullptr;
  static inline VOSK_ADAPTER_NODE* node_ = nullptr;
};

constexpr char kHealthy[] = R"({})";
constexpr char kNoTunnelFilter[] = R"({"tunnel_filters": false})";
using TunnelFilteringHealthy = TunnelFiltering<kHealthy>;
using TunnelFilteringOff = TunnelFiltering<kNoTunnelFilter>;

struct Kind {
  const char* name;
  Routine routine;
  const char* exiting;
  std::uint8_t tunnel_protocol;  // of the outer IPv4 header
};
// Protocol 47 is GRE, which carries NVGRE, and 17 is UDP, which carries VXLAN.
const Kind kKinds[] = {
    {"NVGRE", _VoskGenericTestNvgreFiltering, "Exiting NVGRE filtering test with status %d.\n", 47},
    {"VXLAN", _VoskGenericTestVxlanFiltering, "Exiting VXLAN filtering test with status %d.\n", 17},
};

std::string Exiting(const Kind& kind, OXA_STATUS status) {
  char line[96];
  // The status is logged as a signed number, so a failure comes out negative: 0xC86B7014 reads
  // -932483052.
  std::snprintf(line, sizeof line, kind.exiting, static_cast<int>(status));
  return line;
}

// 271 of the 500 frames reach queue 1 and 229 queue 0; each frame on the wire
// is as long as its IPv4 header says, tunnel frames and plain ones alike.
TEST_F(TunnelFilteringHealthy, TunnelFramesReachQueueOneAndEachLeavesWithItsOwnLength) {
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    // SetUp's mark covers the first kind only; without a new one the second kind would find 1000
    // frames instead of 500.
    before_ = DiagReadCapture(*capture_).size();
    StartLog(0x100000 | 0x20);
    EXPECT_EQ(kind.routine(node_, &parameters_, nullptr, &stop_), OXA_SUCCESS);
    const std::string log = LogText();
    EXPECT_EQ(Count(log, "Packet received in queue 1\n"), 271u);
    EXPECT_EQ(Count(log, "Packet received in queue 0\n"), 229u);
    EXPECT_NE(log.find(std::string("Starting ") + kind.name + " filtering test\n"), std::string::npos);
    EXPECT_NE(log.find(Exiting(kind, OXA_SUCCESS)), std::string::npos);
    const std::vector<std::vector<std::uint8_t>> sent = Sent();
    ASSERT_EQ(sent.size(), 500u);
    std::size_t tunnels = 0;
    std::vector<std::size_t> lengths;
    for (const std::vector<std::uint8_t>& f : sent) {
      const std::size_t ip = Ipv4At(f);
      ASSERT_NE(ip, 0u);
      // The total length is stored high byte first: 01 2C is 300, and behind one VLAN tag the
      // whole frame must then be 318 bytes.
      const std::size_t total = std::size_t{f[ip + 2]} << 8 | f[ip + 3];
      EXPECT_EQ(f.size(), ip + total) << "frame of " << f.size() << " bytes";
      if (f[ip + 9] == kind.tunnel_protocol) ++tunnels;
    }
    // The count taken from the wire must match the count logged for queue 1.
    EXPECT_EQ(tunnels, 271u);
    // The filters are cleared again; the VXLAN test registered its port.
    EXPECT_EQ(Register(kTunnelFilter), 0u);
    if (kind.tunnel_protocol == 17) EXPECT_EQ(Register(kVxlanPortRegister), 1023u);
    EXPECT_EQ(parameters_.PacketFormat, 0xFF060000u) << "the plain preset was built last";
  }
}

// Without the tunnel filter the first frame, a tunnel frame, lands on queue 0.
TEST_F(TunnelFilteringOff, ATunnelFrameOnTheDefaultQueueIsNotReceived) {
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    StartLog(0x900000);
    EXPECT_EQ(kind.routine(node_, &parameters_, nullptr, &stop_), kNotReceived);
    const std::string log = LogText();
    EXPECT_NE(log.find(std::string("No packet received in ") + kind.name + " filtering test.\n"),
              std::string::npos);
    EXPECT_NE(log.find("Received in default queue instead.\n"), std::string::npos);
    EXPECT_NE(log.find(Exiting(kind, kNotReceived)), std::string::npos);
    EXPECT_EQ(Sent().size(), 1u) << "the loop ends at the first missing frame";
    // Moves the mark past the frame just sent, or the second kind would see two.
    before_ = DiagReadCapture(*capture_).size();
  }
}

TEST_F(TunnelFilteringHealthy, ANodeAndParametersAreNeeded) {
  for (const Kind& kind : kKinds) {
    EXPECT_EQ(kind.routine(nullptr, &parameters_, nullptr, &stop_), OXA_INVALID_PARAMETER) << kind.name;
    EXPECT_EQ(kind.routine(node_, nullptr, nullptr, &stop_), OXA_INVALID_PARAMETER) << kind.name;
  }
  // One check covers all four refused calls: none of them may have added a frame.
  EXPECT_EQ(Sent().size(), 0u);
}

// Without the family's tunnel filters nothing is sent.
TEST_F(TunnelFilteringHealthy, WithoutTunnelFiltersTheFamilysAnswerIsReturned) {
  // Empties the slot on the node that the whole suite shares. It must be filled again at the end,
  // or later tests of this suite would get the same refusal; the loop uses only EXPECT checks, so
  // a failure does not skip that step.
  VoskSetSlot<VOSK_SLOT_ConfigureFiltersForTunneledPackets>(node_, nullptr);
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    StartLog(0x900000);
    EXPECT_EQ(kind.routine(node_, &parameters_, nullptr, &stop_), 0xC86A0003u);
    EXPECT_NE(LogText().find("Failed to configure filters.\n"), std::string::npos);
    EXPECT_EQ(Sent().size(), 0u);
  }
  diag_test_hook::Fill(node_);
}

}  // namespace diag_tunnel_filtering_test
