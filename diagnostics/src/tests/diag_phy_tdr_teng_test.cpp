// The generic TDR measurement on the simulated 10G copper adapter: the
// clause-45 copper PHY's TDR unit measures the described cable in virtual
// time; a good cable reads 0x8888 and every pair's length, and a fault on
// any one pair makes the cable bad with that pair's distance.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "diagnostics/src/tests/diag_suite_node.h"
#include "diagnostics/src/tests/ieee_varn_node.h"
#include "diagnostics/src/voskapi.h"
#include "diagnostics/src/voskdiag_phy.h"
#include "sdk/oxa/adapters/module3/varn_device_ids.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/oxa.h"

namespace diag_phy_tdr_teng_test {

// Pairs A-D: 11, 22, 33 and 44 m; the fault (if any) on one pair at 7 m.
struct CableCase {
  int faulty_pair;  // 0-3 for A-D, -1 none
  const char* fault;
};

nlohmann::json Machine(const CableCase& c) {
  nlohmann::json pairs = nlohmann::json::array();
  const int lengths[4] = {11, 22, 33, 44};
  for (int p = 0; p < 4; ++p) {
    nlohmann::json pair = {{"length", lengths[p]}};
    if (p == c.faulty_pair) pair = {{"length", 7}, {"fault", c.fault}};
    pairs.push_back(pair);
  }
  const nlohmann::json phy = {{"model", "copper"}, {"address", 0}, {"cable", {{"pairs", pairs}, {"measure_ms", 1200}}}};
  return IeeeOneVarnMachine(VARN_DEV_ID_YARVEL_COPPER,
                            {{"phys", nlohmann::json::array({phy})}, {"link_partner", {{"up", true}}}});
}

class TenGTdr : public testing::TestWithParam<CableCase> {
 protected:
  void SetUp() override {
    node_ = DiagOpenFirstNode(Machine(GetParam()), VOSK_INIT_FLAG_TXRX, machine_, list_);
    ASSERT_NE(node_, nullptr);
  }
  void TearDown() override { DiagCloseNode(machine_, list_, node_); }

  std::filesystem::path LogPath() { return machine_->directory() / "tdr.log"; }

  sim::TempMachine* machine_ = nullptr;
  VOSK_ADAPTER_LIST_ELEMENT* list_ = nullptr;
  VOSK_ADAPTER_NODE* node_ = nullptr;
};

TEST_P(TenGTdr, TheCableIsMeasuredPairByPair) {
  const CableCase c = GetParam();
  ASSERT_TRUE(DiagStartLog(LogPath(), 0x900000));
  std::uint32_t distances[4] = {9, 9, 9, 9};
  std::uint8_t good = 7;
  const std::uint64_t before = OxaGetTimeStamp();
  EXPECT_EQ(_VoskGenericTestTdr(node_, distances, &good), TRUE);
  const std::uint64_t spent = (OxaGetTimeStamp() - before) / OxaGetTimeStampsPerMillisecond();
  const std::string log = DiagLogText(LogPath());
  // The measurement takes its time on the 10G PHY too.
  EXPECT_GE(spent, 1200u);
  EXPECT_LT(spent, 1500u);
  // Entries in reverse pair order: entry 3 is pair A.
  const std::uint32_t lengths[4] = {11, 22, 33, 44};
  for (int p = 0; p < 4; ++p) {
    SCOPED_TRACE("pair " + std::string(1, static_cast<char>('A' + p)));
    EXPECT_EQ(distances[3 - p], p == c.faulty_pair ? 7u : lengths[p]);
  }
  std::uint16_t status = 0;
  ASSERT_EQ(OxaReadPhyRegister16Ex(node_->AdapterHandle, 30, 0xC800, &status), OXA_SUCCESS);
  if (c.faulty_pair < 0) {
    EXPECT_EQ(good, TRUE);
    EXPECT_EQ(status, 0x8888);
    EXPECT_EQ(log.find("bad cable"), std::string::npos) << log;
  } else {
    EXPECT_EQ(good, FALSE);
    // Only the faulty pair's nibble has a fault bit (pair A in bits 12-15).
    const unsigned shift = 12 - 4 * static_cast<unsigned>(c.faulty_pair);
    EXPECT_EQ(status & 0x7777 & ~(0x7u << shift), 0u) << std::hex << status;
    EXPECT_NE((status >> shift) & 0x7, 0u) << std::hex << status;
    EXPECT_NE(log.find("TDR results indicate bad cable\n"), std::string::npos) << log;
  }
}

INSTANTIATE_TEST_SUITE_P(Cables, TenGTdr,
                         testing::Values(CableCase{-1, "none"}, CableCase{0, "open"}, CableCase{1, "short"},
                                         CableCase{2, "mismatch"}, CableCase{3, "open"}),
                         [](const testing::TestParamInfo<CableCase>& info) {
                           if (info.param.faulty_pair < 0) return std::string("Good");
                           return std::string(info.param.fault) + "Pair" +
                                  std::string(1, static_cast<char>('A' + info.param.faulty_pair));
                         });

}  // namespace diag_phy_tdr_teng_test
