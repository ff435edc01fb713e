// The 40G station filter across a traffic start: the start removes the main
// VSI's filter of the adapter's own address and puts it back, so the receive
// checksum test, which turns promiscuous reception off, still receives its
// unicast frames. The test runs through its slot with a few frames a phase:
// the runner's record asks 15000 a phase and the test does not stop for the
// progress callback.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "diagnostics/src/tests/diag_suite_node.h"
#include "diagnostics/src/tests/diag_test_hook.h"
#include "diagnostics/src/voskapi_slots.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sim/devices/fjelk_model.h"
#include "sim/devices/fjelk_switch.h"
#include "sim/machine.h"

namespace diag_fjelk_station_filter_test {

constexpr OXA_STATUS kNotReceived = 0xC86B7014;
constexpr std::uint64_t kIpv4ChecksumFormat = 0xFF1F0001;
constexpr std::uint32_t kIpv4ChecksumOffload = 0x10;
constexpr std::uint32_t kLogMask = 0x900000;

class StationFortyG {
 public:
  explicit StationFortyG(const nlohmann::json& model) {
    node_ = DiagOpenFirstNode(DiagDefaultMachineBus(0x18, model), diag_test_hook::kFortyGTrafficInitFlags, machine_,
                              list_);
  }
  ~StationFortyG() { DiagCloseNode(machine_, list_, node_); }
  StationFortyG(const StationFortyG&) = delete;
  StationFortyG& operator=(const StationFortyG&) = delete;

  VOSK_ADAPTER_NODE* node() const { return node_; }
  std::filesystem::path LogPath() const { return machine_->directory() / "station.log"; }
  // The main VSI's filters of the adapter's own address at VLAN 0.
  std::size_t StationFilters() const {
    auto* model = dynamic_cast<sim::FjelkModel*>(machine_->machine().FindFunction(0, 0x18, 0, 0)->model.get());
    const sim::FjelkVsi* vsi = model->fabric().FindVsi(model->fabric().main_seid());
    std::uint8_t mac[6] = {};
    EXPECT_EQ(OxaReadAdapterMacAddress(node_->AdapterHandle, mac), OXA_SUCCESS);
    return static_cast<std::size_t>(std::count_if(vsi->filters.begin(), vsi->filters.end(), [&](const sim::FjelkMacFilter& f) {
      return std::equal(f.mac.begin(), f.mac.end(), mac) && f.vlan == 0 && f.flags == sim::kFjelkFilterPerfect;
    }));
  }
  // The receive checksum test through its slot with `packets` frames a phase.
  OXA_STATUS ChecksumTest(std::uint64_t packets) {
    VOSK_TXRX_PARAMETERS p;
    std::memset(&p, 0, sizeof p);
    p.PacketsToSend = packets;
    p.PacketSize = 1008;
    p.MinRandomPacketSize = 64;
    p.MaxRandomPacketSize = 1500;
    p.PacketVerifyPercentage = 100;
    p.ClearStatsCounts = 1;
    p.ConfirmEveryTransmit = 1;
    p.GenerateRandomPacketData = 1;
    p.GenerateRandomPayloadData = 1;
    p.GenerateRandomPacketSize = 1;
    p.VerifyReceiveData = 1;
    p.PacketFormat = kIpv4ChecksumFormat;
    p.EnableOffloads = kIpv4ChecksumOffload;
    const auto slot = VoskSlot<VOSK_SLOT_TestRxChecksumOffload>(node_);
    EXPECT_NE(slot, nullptr);
    if (slot == nullptr) return 1;
    std::int32_t stop = 0;
    return slot(node_, &p, nullptr, &stop);
  }

 private:
  sim::TempMachine* machine_ = nullptr;
  VOSK_ADAPTER_LIST_ELEMENT* list_ = nullptr;
  VOSK_ADAPTER_NODE* node_ = nullptr;
};

// Each traffic start leaves exactly one station filter: removed and put back,
// never doubled.
TEST(FjelkStationFilter, EachTrafficStartLeavesOneStationFilter) {
  StationFortyG bench(nlohmann::json::object());
  ASSERT_NE(bench.node(), nullptr);
  ASSERT_TRUE(DiagStartLog(bench.LogPath(), 0x1000));
  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE(start);
    ASSERT_EQ(OxaStartAdapter(bench.node()->AdapterHandle), OXA_SUCCESS);
    EXPECT_EQ(bench.StationFilters(), 1u);
    ASSERT_EQ(OxaStopAdapter(bench.node()->AdapterHandle), OXA_SUCCESS);
  }
  const std::string log = DiagLogText(bench.LogPath());
  EXPECT_EQ(log.find("ERROR: can't"), std::string::npos) << log;
}

// A firmware that refuses the filter costs the station its filter, not the
// start: the refusal is logged and the start goes on.
TEST(FjelkStationFilter, ARefusedFilterIsLoggedAndTheStartGoesOn) {
  StationFortyG bench({{"faults", {{{"kind", "return_code"}, {"opcode", "0x0250"}, {"code", 14}, {"count", 0}}}}});
  ASSERT_NE(bench.node(), nullptr);
  ASSERT_TRUE(DiagStartLog(bench.LogPath(), 0x1000));
  EXPECT_EQ(OxaStartAdapter(bench.node()->AdapterHandle), OXA_SUCCESS);
  EXPECT_EQ(bench.StationFilters(), 0u);
  EXPECT_EQ(OxaStopAdapter(bench.node()->AdapterHandle), OXA_SUCCESS);
  const std::string log = DiagLogText(bench.LogPath());
  EXPECT_NE(log.find("ERROR: can't add MAC/VLAN filter\n"), std::string::npos) << log;
}

// The checksum test receives its unicast frames with promiscuous reception
// off; frames lost on the way back still fail it.
TEST(FjelkStationFilter, TheReceiveChecksumTestGetsItsFrames) {
  struct Case {
    const char* name;
    nlohmann::json model;
    OXA_STATUS status;
  };
  const Case cases[] = {
      {"healthy", nlohmann::json::object(), OXA_SUCCESS},
      {"every frame lost", {{"datapath", {{"loopback_line", {{"drop_every", 1}}}}}}, kNotReceived},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StationFortyG bench(c.model);
    ASSERT_NE(bench.node(), nullptr);
    ASSERT_TRUE(DiagStartLog(bench.LogPath(), kLogMask));
    EXPECT_EQ(bench.ChecksumTest(4), c.status);
    const std::string log = DiagLogText(bench.LogPath());
    const bool lost = log.find("No packet received in IPV4 checksum test.\n") != std::string::npos;
    EXPECT_EQ(lost, c.status == kNotReceived) << log;
  }
}

}  // namespace diag_fjelk_station_filter_test
