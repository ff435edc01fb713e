// The 10G loopback tests on one-adapter machines of the default machine's 10G
// buses: each loopback mode the port has, the reset-and-continue rounds of
// the engine with frames lost on the loop, the preconfigured loopbacks, and
// the external loopback with and without a plug.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include <nlohmann/json.hpp>

#include "diagnostics/src/tests/diag_suite_node.h"
#include "diagnostics/src/tests/diag_varn_nodes.h"
#include "diagnostics/src/voskapi_runner.h"
#include "diagnostics/src/voskapi_slots.h"
#include "diagnostics/src/voskapi_traffic.h"
#include "sdk/oxa/adapters/module3/varn_d.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicequeue_i.h"

namespace diag_varn_loopback_test {
namespace {

using diag_varn_nodes::VarnNodes;

constexpr std::uint32_t kLogMask = VARN_DIAG_DEBUG_FAILURE | VARN_DIAG_DEBUG_PROGRESS | VARN_DIAG_DEBUG_REQUEST;
constexpr OXA_STATUS kNotReceived = 0xC86B7014;
constexpr OXA_STATUS kModeNotSet = 0xC86B701B;
constexpr OXA_STATUS kNoLink = 0xC86A2008;
constexpr OXA_STATUS kCorrupted = 0x486B701A;
constexpr OXA_STATUS kCancelled = 0x486B6004;
constexpr int kSulvek = 0x70, kFrandle = 0x71, kYarvel = 0x72, kMendo = 0x73, kMendoEmX = 0x74, kMendoEmA = 0x75;

std::size_t LoopbackCount(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

std::string LoopbackMisuse(sim::VarnModel& model) {
  std::string text;
  for (const std::string& line : model.misuse_log()) text += line + "; ";
  return text;
}

// Small lock-step parameters: count frames of 200 bytes, each verified.
VOSK_TXRX_PARAMETERS LoopbackParameters(std::uint64_t count) {
  VOSK_TXRX_PARAMETERS p;
  std::memset(&p, 0, sizeof p);
  p.PacketsToSend = count;
  p.PacketSize = 200;
  p.PacketFormat = 0xFF020000;
  p.VerifyReceiveData = 1;
  p.ConfirmEveryTransmit = 1;
  p.ClearStatsCounts = 1;
  return p;
}

std::uint32_t LinkLoopback(VOSK_ADAPTER_NODE* node) {
  VOSK_LINK_SETTINGS settings;
  std::memset(&settings, 0, sizeof settings);
  settings.Size = 36;
  EXPECT_EQ(OxaGetLinkSettings(node->AdapterHandle, &settings), OXA_SUCCESS);
  return settings.LoopbackMode;
}

// The machine of one bus with its model fields, its first node opened for
// transmit/receive and a debug log started.
class LoopbackBench {
 public:
  LoopbackBench(int bus, const nlohmann::json& model) {
    nodes_.Open(DiagDefaultMachineBus(bus, model), VOSK_INIT_FLAG_TXRX);
    if (nodes_.ok()) log_ok_ = DiagStartLog(nodes_.directory() / "loopback.log", kLogMask);
  }
  ~LoopbackBench() {
    OxaSetDebugPrintMask(0);
    nodes_.Close();
  }
  bool ok() const { return nodes_.ok() && log_ok_; }
  VOSK_ADAPTER_NODE* node() const { return nodes_.node(0); }
  sim::VarnModel& model() const { return nodes_.model(node()); }
  std::string Log() const { return DiagLogText(nodes_.directory() / "loopback.log"); }

 private:
  VarnNodes nodes_;
  bool log_ok_ = false;
};

// Stops a run through the node's progress callback once this many frames went.
struct LoopbackStopper {
  VOSK_ADAPTER_NODE* node;
  std::int32_t* stop;
  std::uint64_t after;
};
void LoopbackStopWhenSent(void* context) {
  auto* s = static_cast<LoopbackStopper*>(context);
  if (s->node->Statistics.PacketsSent >= s->after) *s->stop = 1;
}
void StopAfterSent(VOSK_ADAPTER_NODE* node, LoopbackStopper* stopper) {
  node->Callback = LoopbackStopWhenSent;
  node->CallbackContext = stopper;
  node->CallbackInterval = 1;
}

// A copper PHY on the port (the default Yarvel has none described).
const nlohmann::json kCopperPhy = {{"phys", nlohmann::json::array({{{"model", "copper"}, {"address", 0}}})}};

// ---- each mode ----

struct ModeCase {
  const char* name;
  int bus;
  nlohmann::json model;
  std::uint32_t mode;   // 1 MAC, 2 PHY, 3 transceiver
  OXA_STATUS status;
  bool by_mode;         // through the TestLoopback slot with the mode, else the mode's own slot
};

class VarnLoopbackMode : public testing::TestWithParam<ModeCase> {};

TEST_P(VarnLoopbackMode, LoopsTwentyFramesAndLeavesNoLoopback) {
  const ModeCase& c = GetParam();
  LoopbackBench bench(c.bus, c.model);
  ASSERT_TRUE(bench.ok());
  VOSK_ADAPTER_NODE* node = bench.node();
  VOSK_TXRX_PARAMETERS p = LoopbackParameters(20);
  std::int32_t stop = 0;
  OXA_STATUS status = 1;
  if (c.by_mode) {
    const auto slot = VoskSlot<VOSK_SLOT_TestLoopback>(node);
    ASSERT_NE(slot, nullptr);
    status = slot(node, &p, nullptr, 0, 0, &stop, c.mode);
  } else if (c.mode == 1) {
    status = VoskTestMacLoopback(node, &p, nullptr, 0, nullptr, &stop);
  } else if (c.mode == 2) {
    status = VoskTestPhyLoopback(node, &p, nullptr, 0, nullptr, &stop);
  } else {
    status = VoskTestTcvrLoopback(node, &p, nullptr, 0, nullptr, &stop);
  }
  const std::string log = bench.Log();
  EXPECT_EQ(status, c.status) << log;
  if (c.status == OXA_SUCCESS) {
    EXPECT_EQ(node->Statistics.PacketsSent, 20u);
    EXPECT_EQ(node->Statistics.VerificationSuccesses, 20u);
  } else {
    EXPECT_NE(log.find("Failing loopbackmode because loopback state could not be established\n"), std::string::npos)
        << log;
  }
  // The statistics of the run are in the family context.
  const auto* counters = static_cast<const std::uint64_t*>(node->FamilyContext);
  ASSERT_NE(counters, nullptr);
  if (c.status == OXA_SUCCESS) EXPECT_GE(counters[VARN_DIAG_STAT_TX_PACKETS], 20u);
  EXPECT_EQ(LinkLoopback(node), 0u);
  EXPECT_EQ(LoopbackMisuse(bench.model()), "");
}

const ModeCase kModeCases[] = {
    {"SulvekMac", kSulvek, nlohmann::json::object(), 1, OXA_SUCCESS, false},
    {"SulvekTransceiver", kSulvek, nlohmann::json::object(), 3, OXA_SUCCESS, false},
    {"FrandleMac", kFrandle, nlohmann::json::object(), 1, OXA_SUCCESS, false},
    {"FrandleTransceiverByMode", kFrandle, nlohmann::json::object(), 3, OXA_SUCCESS, true},
    {"YarvelCopperMac", kYarvel, kCopperPhy, 1, OXA_SUCCESS, false},
    {"YarvelCopperPhy", kYarvel, kCopperPhy, 2, OXA_SUCCESS, false},
    {"MendoCopperMacByMode", kMendo, kCopperPhy, 1, OXA_SUCCESS, true},
    {"MendoCopperPhy", kMendo, kCopperPhy, 2, OXA_SUCCESS, false},
    {"MendoEmXMac", kMendoEmX, nlohmann::json::object(), 1, OXA_SUCCESS, false},
    {"MendoEmAMac", kMendoEmA, nlohmann::json::object(), 1, OXA_SUCCESS, false},
    {"MendoEmATransceiver", kMendoEmA, nlohmann::json::object(), 3, OXA_SUCCESS, false},
    // A fiber port has no PHY to loop in: the mode never takes.
    {"SulvekPhyRefused", kSulvek, nlohmann::json::object(), 2, kModeNotSet, true},
};

INSTANTIATE_TEST_SUITE_P(Ports, VarnLoopbackMode, testing::ValuesIn(kModeCases),
                         [](const testing::TestParamInfo<ModeCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace diag_varn_loopback_test
