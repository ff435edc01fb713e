// The NVGRE and VXLAN offload tests on the 10G Mendo in MAC loopback: pass 0
// sends tunnel frames without inserted checksums and needs the receiver to
// flag both checksum errors, pass 1 lets the adapter insert the inner and
// outer checksums (tshark finds every one good) and needs no error. Each of
// the model's tunnel offload knobs fails its pass with its line; the public
// tunnel entries build non-empty frames from their records.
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
#include "diagnostics/src/voskapi_features.h"
#include "diagnostics/src/voskdiag_tunnel.h"
#include "sdk/oxa/adapters/module3/varn_device_ids.h"
#include "sdk/oxa/src/device_i.h"
#include "sim/pcap_writer.h"
#include "sim/tests/tshark_check.h"

namespace diag_tunnel_offload_test {

constexpr OXA_STATUS kFailedValidation = 0x486B701A;
constexpr OXA_STATUS kNotReceived = 0xC86B7014;
constexpr std::uint32_t kVxlanPortRegister = 0x507C;
constexpr std::uint32_t kTunnelQueueEnable = 1u << 25;

using Routine = OXA_STATUS (*)(VOSK_ADAPTER_NODE*, VOSK_TXRX_PARAMETERS*, VOSK_LINK_SETTINGS*, std::int32_t*);

struct Kind {
  const char* name;
  Routine routine;
  std::uint8_t outer_protocol;  // of the outer IPv4 header
  std::size_t inner_offset;     // of the inner IPv4 header behind the outer one
  std::uint32_t udp_preset;     // the preset of the last frame of a pass
};
// Outer Ethernet and 802.1Q (18), IPv4 (20), then NVGRE (8) or UDP and VXLAN
// (16), then the inner Ethernet and 802.1Q (18).
const Kind kKinds[] = {
    {"NVGRE", _VoskGenericTestNvgreOffload, 47, 18 + 20 + 8 + 18, 14},
    {"VXLAN", _VoskGenericTestVxlanOffload, 17, 18 + 20 + 16 + 18, 17},
};

std::string Exiting(const Kind& kind, OXA_STATUS status) {
  char line[96];
  std::snprintf(line, sizeof line, "Exiting %s offload test with status %d.\n", kind.name, static_cast<int>(status));
  return line;
}

// The 10G Mendo in MAC loopback with the datapath knobs, its frames captured.
struct TunnelNode {
  explicit TunnelNode(nlohmann::json datapath) {
    capture = std::filesystem::temp_directory_path() /
              ("diag_tunnel_offload_" + std::to_string(::getpid()) + "_" + std::to_string(++serial) + ".pcap");
    datapath["capture"] = capture.string();
    node = DiagOpenFirstNode(IeeeOneVarnMachine(VARN_DEV_ID_MENDO_SFP, {{"datapath", datapath}}),
                             VOSK_INIT_FLAG_TXRX, machine, list);
    if (node != nullptr) {
      diag_test_hook::Fill(node);
      node->LoopbackMode = 1;
    }
  }
  ~TunnelNode() {
    DiagCloseNode(machine, list, node);
    std::filesystem::remove(capture);
  }
  // Small random frames with the headers' default protocol information.
  static VOSK_TXRX_PARAMETERS Parameters() {
    VOSK_TXRX_PARAMETERS p{};
    p.PacketSize = 200;
    p.GenerateRandomPacketSize = 1;
    p.MinRandomPacketSize = 160;
    p.MaxRandomPacketSize = 400;
    p.AcceptBroadcastPackets = 1;
    p.ConfirmEveryTransmit = 1;
    p.UseDefaultProtocolInfo = 1;
    p.PacketFormat = 0xFF060000;
    return p;
  }
  std::filesystem::path LogPath() const { return machine->directory() / "diag.log"; }
  std::vector<std::vector<std::uint8_t>> Sent(std::size_t skip = 0) const { return DiagReadCapture(capture, skip); }

  static inline int serial = 0;
  std::filesystem::path capture;
  sim::TempMachine* machine = nullptr;
  VOSK_ADAPTER_LIST_ELEMENT* list = nullptr;
  VOSK_ADAPTER_NODE* node = nullptr;
};

class TunnelOffloadHealthy : public testing::Test {
 protected:
  static void SetUpTestSuite() { tunnel_ = new TunnelNode(nlohmann::json::object()); }
  static void TearDownTestSuite() {
    delete tunnel_;
    tunnel_ = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(tunnel_->node, nullptr);
    std::srand(20261220);
    parameters_ = TunnelNode::Parameters();
    before_ = tunnel_->Sent().size();
  }
  void TearDown() override {
    OxaCloseDebugLogFile();
    OxaSetDebugPrintMask(0);
  }
  OXA_ADAPTER_HANDLE handle() const { return tunnel_->node->AdapterHandle; }
  std::uint32_t Register(std::uint32_t offset) const {
    std::uint32_t value = 0;
    EXPECT_EQ(OxaReadMacRegister32(handle(), offset, &value), OXA_SUCCESS);
    return value;
  }
  // tshark's view of the frames sent in this test.
  std::vector<sim_test::TsharkFrame> Verdicts() {
    const std::vector<std::vector<std::uint8_t>> sent = tunnel_->Sent(before_);
    const std::filesystem::path path = tunnel_->machine->directory() / "tunnel.pcap";
    std::filesystem::remove(path);
    sim::PcapWriter writer;
    writer.SetPath(path.string());
    std::uint64_t at_ns = 0;
    for (const std::vector<std::uint8_t>& frame : sent) writer.Write(frame, at_ns += 1000);
    std::vector<sim_test::TsharkFrame> verdicts;
    // The test frames' TCP port 23 carries random bytes, not telnet.
    EXPECT_TRUE(sim_test::TsharkFrames(path, sim_test::kTsharkAllChecks + " --disable-protocol telnet", {}, &verdicts));
    return verdicts;
  }

  VOSK_TXRX_PARAMETERS parameters_{};
  std::int32_t stop_ = 0;
  std::size_t before_ = 0;
  static inline TunnelNode* tunnel_ = nullptr;
};

// Both passes succeed: 200 frames, each pass 20 TCP, 27 UDP and 53 SCTP tunnel
// frames in the order i mod 5, i mod 3 chooses (frame 0 TCP, 1 SCTP, 3 UDP).
// tshark finds the pass-0 frames without good inner checksums and every
// checksum of the pass-1 frames, inner and outer, good.
TEST_F(TunnelOffloadHealthy, PassZeroLeavesTheChecksumsToTheReceiverPassOneHasThemInserted) {
  // Both kinds run first; tshark then reads their 400 frames at once.
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    ASSERT_TRUE(DiagStartLog(tunnel_->LogPath(), 0x900000 | 0x100000));
    EXPECT_EQ(kind.routine(tunnel_->node, &parameters_, nullptr, &stop_), OXA_SUCCESS);
    EXPECT_NE(DiagLogText(tunnel_->LogPath()).find(Exiting(kind, OXA_SUCCESS)), std::string::npos);
    EXPECT_EQ(OxaGetEnabledOffloads(handle()), 0u);
    EXPECT_EQ(parameters_.PacketFormat, 0xFF000000u | kind.udp_preset << 16) << "frame 99 is a UDP frame";
    EXPECT_EQ(tunnel_->node->TestState, 0u);
  }
  EXPECT_EQ(Register(kVxlanPortRegister), 1023u) << "the VXLAN test registered its port";
  const std::vector<std::vector<std::uint8_t>> all = tunnel_->Sent(before_);
  ASSERT_EQ(all.size(), 400u);
  const std::vector<sim_test::TsharkFrame> all_verdicts = Verdicts();
  ASSERT_EQ(all_verdicts.size(), 400u);
  for (std::size_t k = 0; k < 2; ++k) {
    const Kind& kind = kKinds[k];
    SCOPED_TRACE(kind.name);
    const std::vector<std::vector<std::uint8_t>> sent(all.begin() + 200 * k, all.begin() + 200 * (k + 1));
    const std::vector<sim_test::TsharkFrame> verdicts(all_verdicts.begin() + 200 * k,
                                                      all_verdicts.begin() + 200 * (k + 1));
    for (std::size_t pass = 0; pass < 2; ++pass) {
      std::size_t counts[3] = {};  // TCP, UDP, SCTP
      for (std::size_t i = 0; i < 100; ++i) {
        const std::vector<std::uint8_t>& f = sent[100 * pass + i];
        ASSERT_GT(f.size(), kind.inner_offset + 20);
        ASSERT_EQ(f[18 + 9], kind.outer_protocol) << "frame " << i;
        const std::uint8_t inner = f[kind.inner_offset + 9];
        const std::uint8_t expected = i % 5 == 0 ? 6 : i % 3 != 0 ? 132 : 17;
        EXPECT_EQ(inner, expected) << "frame " << i << " of pass " << pass;
        counts[inner == 6 ? 0 : inner == 17 ? 1 : 2] += 1;
      }
      EXPECT_EQ(counts[0], 20u);
      EXPECT_EQ(counts[1], 27u);
      EXPECT_EQ(counts[2], 53u);
    }
    for (std::size_t i = 0; i < 100; ++i)
      EXPECT_FALSE(verdicts[i].problems.empty()) << "pass-0 frame " << i << " " << verdicts[i].protocols;
    for (std::size_t i = 0; i < 100; ++i) {
      const sim_test::TsharkFrame& inserted = verdicts[100 + i];
      const std::string& protocols = inserted.protocols;
      const char* inner = i % 5 == 0 ? ":tcp" : i % 3 != 0 ? ":sctp" : ":udp";
      EXPECT_NE(protocols.find(std::string(kind.outer_protocol == 47 ? "gre" : "vxlan") + ":eth"), std::string::npos)
          << protocols;
      EXPECT_NE(protocols.rfind(inner), std::string::npos) << protocols;
      EXPECT_TRUE(inserted.problems.empty()) << "pass-1 frame " << i << ": " << inserted.problems.front();
    }
  }
}

TEST_F(TunnelOffloadHealthy, ANodeAndParametersAreNeeded) {
  for (const Kind& kind : kKinds) {
    EXPECT_EQ(kind.routine(nullptr, &parameters_, nullptr, &stop_), OXA_INVALID_PARAMETER) << kind.name;
    EXPECT_EQ(kind.routine(tunnel_->node, nullptr, nullptr, &stop_), OXA_INVALID_PARAMETER) << kind.name;
  }
  EXPECT_EQ(tunnel_->Sent(before_).size(), 0u);
}

// The public entries of the tunnel tests run the slots with records whose
// frames are built: each passes and sends frames of tunnel size; the offload
// entry puts back the offloads enabled before. One entry of each pair runs,
// for time (the frames reach the adapter's largest size); the other shares
// its row's flags.
TEST_F(TunnelOffloadHealthy, ThePublicEntriesSendBuiltTunnelFrames) {
  struct Entry {
    const char* name;
    OXA_STATUS (*entry)(VOSK_ADAPTER_NODE*, VOSK_LINK_SETTINGS*, std::int32_t*);
    std::size_t frames;
  };
  const Entry entries[] = {
      {"NVGRE filtering", VoskTestNvgreFiltering, 500},
      {"VXLAN offload", VoskTestVxlanOffload, 200},
  };
  for (const Entry& e : entries) {
    SCOPED_TRACE(e.name);
    before_ = tunnel_->Sent().size();
    ASSERT_EQ(OxaSetOffloadMode(handle(), 0x1), OXA_SUCCESS);
    EXPECT_EQ(e.entry(tunnel_->node, nullptr, &stop_), OXA_SUCCESS);
    const std::vector<std::vector<std::uint8_t>> sent = tunnel_->Sent(before_);
    EXPECT_EQ(sent.size(), e.frames);
    std::size_t tunnels = 0;
    for (const std::vector<std::uint8_t>& f : sent) tunnels += f.size() > 18 + 20 + 8 + 18 + 20 && (f[27] == 47 || f[27] == 17);
    EXPECT_GE(tunnels, e.frames == 500 ? 271u : 200u);
    EXPECT_EQ(OxaGetEnabledOffloads(handle()), e.frames == 500 ? 0u : 0x1u);
  }
}

// Each knob breaks one path of the offload: a row's first failing frame and
// status, the line it logs and the frames sent before the test ends (one
// machine per knob; both tunnel kinds run on it).
TEST(TunnelOffloadFaults, EachKnobFailsItsPassWithItsLine) {
  struct Row {
    const char* knobs;
    OXA_STATUS status;
    std::string line;  // with the kind's name for %s
    std::size_t frames;
  };
  const Row rows[] = {
      // The inner sums are not inserted: pass 1 sees both errors at its first frame.
      {R"({"offload_faults": {"tunnel_inner_unsummed": true}})", kFailedValidation,
       "Tx offload failed - checksum corruption detected.\n", 101},
      // Only one of the two errors is reported: pass 0 fails at frame 0.
      {R"({"offload_faults": {"tunnel_ip_error_dead": true}})", kFailedValidation,
       "Rx offload failed - no checksum corruption detected.\n", 1},
      {R"({"offload_faults": {"tunnel_l4_error_dead": true}})", kFailedValidation,
       "Rx offload failed - no checksum corruption detected.\n", 1},
      // Every third frame is lost.
      {R"({"drop_every": 3})", kNotReceived, "No packet received in %s offload test.\n", 3},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.knobs);
    TunnelNode tunnel(nlohmann::json::parse(row.knobs));
    ASSERT_NE(tunnel.node, nullptr);
    for (const Kind& kind : kKinds) {
      SCOPED_TRACE(kind.name);
      std::srand(20261220);
      VOSK_TXRX_PARAMETERS parameters = TunnelNode::Parameters();
      std::int32_t stop = 0;
      const std::size_t before = tunnel.Sent().size();
      ASSERT_TRUE(DiagStartLog(tunnel.LogPath(), 0x900000 | 0x100000));
      EXPECT_EQ(kind.routine(tunnel.node, &parameters, nullptr, &stop), row.status);
      const std::string log = DiagLogText(tunnel.LogPath());
      OxaCloseDebugLogFile();
      OxaSetDebugPrintMask(0);
      char line[128];
      std::snprintf(line, sizeof line, row.line.c_str(), kind.name);
      EXPECT_NE(log.find(line), std::string::npos) << log;
      EXPECT_NE(log.find(Exiting(kind, row.status)), std::string::npos);
      EXPECT_EQ(tunnel.Sent(before).size(), row.frames);
      EXPECT_EQ(OxaGetEnabledOffloads(tunnel.node->AdapterHandle), 0u);
    }
  }
}

}  // namespace diag_tunnel_offload_test
