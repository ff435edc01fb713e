// The 1G circuit breaker on the default machine's Hosmi (NIC 10) and on a
// Garvo bench (id 55, behind the indirect window): presence, the filter
// programming of the Hosmi map, the traffic test in PHY loopback (frames to
// the rule's destination never leave, frames from the rule's source are
// counted but reach no ring, then all pass), the breaker knobs, and Hosmi's
// write/read-back test of the block.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "diagnostics/src/tests/diag_suite_node.h"
#include "diagnostics/src/voskapi_runner.h"
#include "sdk/oxa/adapters/module0/tolva_d.h"
#include "sdk/oxa/adapters/module0/tolva_i_ops.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sim/machine_loader.h"

namespace diag_tolva_breaker_test {

nlohmann::json BreakerBench(const char* device_id, const nlohmann::json& model = nlohmann::json::object()) {
  nlohmann::json d = sim::DefaultDescription();
  nlohmann::json f = {{"name", "tolva0"},
                      {"bus", 0x76},
                      {"device", 0},
                      {"function", 0},
                      {"vendor_id", "0x1F5A"},
                      {"device_id", device_id},
                      {"class_code", "0x020000"},
                      {"model", {{"kind", "tolva"}, {"device_id", device_id}}}};
  f["model"].update(model);
  d["pci"]["functions"].push_back(f);
  return d;
}

nlohmann::json BreakerHosmi(const nlohmann::json& breaker = nlohmann::json::object(),
                            const nlohmann::json& more = nlohmann::json::object()) {
  nlohmann::json model = more;
  if (!breaker.empty()) model["breaker"] = breaker;
  return DiagDefaultMachineBus(0x76, model);
}
nlohmann::json BreakerGarvo(const nlohmann::json& breaker = nlohmann::json::object()) {
  nlohmann::json model = nlohmann::json::object();
  if (!breaker.empty()) model["breaker"] = breaker;
  return BreakerBench("0x1A60", model);
}

// A node opened on a description for one test and closed after it, with the
// progress and failure log of what runs in between.
class BreakerNode {
 public:
  explicit BreakerNode(const nlohmann::json& description) {
    node_ = DiagOpenFirstNode(description, VOSK_INIT_FLAG_TXRX, machine_, list_);
    EXPECT_NE(node_, nullptr);
    if (machine_ != nullptr) {
      path_ = machine_->directory() / "breaker.log";
      EXPECT_TRUE(DiagStartLog(path_, TOLVA_DIAG_DEBUG_FAILURE | TOLVA_DIAG_DEBUG_PROGRESS));
    }
  }
  ~BreakerNode() {
    OxaSetDebugPrintMask(0);
    if (node_ != nullptr) (void)VoskReleaseAdapter(node_);
    DiagCloseNode(machine_, list_, node_);
  }
  BreakerNode(const BreakerNode&) = delete;
  BreakerNode& operator=(const BreakerNode&) = delete;
  VOSK_ADAPTER_NODE* node() const { return node_; }
  OXA_ADAPTER_HANDLE handle() const { return node_->AdapterHandle; }
  std::string log() const { return DiagLogText(path_); }
  std::uint32_t Mac(std::uint32_t offset) const {
    std::uint32_t v = 0xDEADBEEF;
    EXPECT_EQ(OxaReadMacRegister32(handle(), offset, &v), OXA_SUCCESS);
    return v;
  }
  std::uint32_t Indirect(std::uint32_t offset) const {
    std::uint32_t v = 0xDEADBEEF;
    EXPECT_EQ(_OxaTolvaReadIndirectRegister32(handle(), offset, &v), OXA_SUCCESS);
    return v;
  }

 private:
  sim::TempMachine* machine_ = nullptr;
  VOSK_ADAPTER_LIST_ELEMENT* list_ = nullptr;
  VOSK_ADAPTER_NODE* node_ = nullptr;
  std::filesystem::path path_;
};

bool BreakerHas(const std::string& log, const std::string& line) { return log.find(line) != std::string::npos; }

TEST(TolvaBreaker, TheTrafficTestPassesAndClearsTheFilters) {
  struct {
    const char* name;
    nlohmann::json description;
    std::uint32_t enable;
    std::uint32_t tx_control;
    bool indirect;
  } const cases[] = {
      {"Hosmi", BreakerHosmi(), 0xA000, 0xA800, false},
      {"Garvo (indirect window)", BreakerGarvo(), 0x1000, 0x2000, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BreakerNode open(c.description);
    ASSERT_NE(open.node(), nullptr);
    VOSK_LINK_SETTINGS before{};
    before.Size = sizeof before;
    ASSERT_EQ(OxaGetLinkSettings(open.handle(), &before), OXA_SUCCESS);
    ASSERT_NE(before.LoopbackMode, 2u);
    EXPECT_EQ(VoskTestCircuitBreaker(open.node()), OXA_SUCCESS) << open.log();
    // The link settings are back, without the PHY loopback.
    VOSK_LINK_SETTINGS after{};
    after.Size = sizeof after;
    ASSERT_EQ(OxaGetLinkSettings(open.handle(), &after), OXA_SUCCESS);
    EXPECT_EQ(after.LoopbackMode, before.LoopbackMode);
    EXPECT_EQ(after.AutoNegotiation, before.AutoNegotiation);
    const std::string log = open.log();
    // Phase 0 sends nothing; phase 1 counts 100 each way with no frame in
    // the ring; phase 2 passes all 400.
    EXPECT_TRUE(BreakerHas(log, "Circuit breaker phase: head 0, transmitted 0, received 0\n"));
    EXPECT_TRUE(BreakerHas(log, "Circuit breaker phase: head 0, transmitted 100, received 100\n"));
    EXPECT_TRUE(BreakerHas(log, "transmitted 400, received 400\n"));
    const std::uint32_t enable = c.indirect ? open.Indirect(c.enable) : open.Mac(c.enable);
    const std::uint32_t control = c.indirect ? open.Indirect(c.tx_control) : open.Mac(c.tx_control);
    EXPECT_EQ(enable, 0u);
    EXPECT_EQ(control, 0u);
  }
}

// The block keeps its registers across a device reset: the test clears
// every entry it may have left, up to the last of each array.
TEST(TolvaBreaker, LeftoverEntriesAreClearedBeforeTheTraffic) {
  {
    BreakerNode open(BreakerHosmi());
    ASSERT_NE(open.node(), nullptr);
    const std::uint32_t leftovers[] = {0xA0BC /* C[31] */, 0xA138 /* D[30] */, 0xAFB8 /* T[30] */,
                                       0xAB40 + 4 * 30 /* L[30] */, 0xA884 /* F + 4 */};
    for (const std::uint32_t at : leftovers) (void)OxaWriteMacRegister32(open.handle(), at, 0x7);
    (void)OxaWriteMacRegister32(open.handle(), 0xAC7C, 0xE);
    ASSERT_EQ(open.Mac(0xAC7C), 0xFu);
    EXPECT_EQ(VoskTestCircuitBreaker(open.node()), OXA_SUCCESS);
    for (const std::uint32_t at : leftovers) {
      SCOPED_TRACE(at);
      EXPECT_EQ(open.Mac(at), 0u);
    }
    EXPECT_EQ(open.Mac(0xAC7C), 0x1u) << "its bit 0 always reads 1";
  }
  {
    BreakerNode open(BreakerGarvo());
    ASSERT_NE(open.node(), nullptr);
    const std::uint32_t leftovers[] = {0x12F8 /* C[31] */, 0x36F0 /* S[30] */, 0x3100 /* N */};
    for (const std::uint32_t at : leftovers)
      ASSERT_EQ(_OxaTolvaWriteIndirectRegister32(open.handle(), at, 7), OXA_SUCCESS);
    EXPECT_EQ(VoskTestCircuitBreaker(open.node()), OXA_SUCCESS);
    for (const std::uint32_t at : leftovers) {
      SCOPED_TRACE(at);
      EXPECT_EQ(open.Indirect(at), 0u);
    }
  }
}

TEST(TolvaBreaker, BrokenOrMissingBlocksFail) {
  struct {
    const char* name;
    nlohmann::json description;
    OXA_STATUS status;
    const char* line;  // logged, or null
  } const cases[] = {
      {"Hosmi, filters ignored: phase 0 sees traffic", BreakerHosmi({{"filters_ignored", true}}), 0xC86B701Du,
       "transmitted 100, received 100\n"},
      {"Garvo, filters ignored", BreakerGarvo({{"filters_ignored", true}}), 0xC86B701Du, nullptr},
      {"Hosmi without the block", BreakerHosmi({{"present", false}}), 0xC86B8014u, nullptr},
      {"Garvo whose enable keeps only bit 0", BreakerGarvo({{"enable_bits", 1}}), 0xC86B8014u, nullptr},
      {"Jarnel (id 62): installed, no block", BreakerBench("0x1A90"), 0xC86B8014u, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BreakerNode open(c.description);
    ASSERT_NE(open.node(), nullptr);
    EXPECT_EQ(VoskTestCircuitBreaker(open.node()), c.status);
    const std::string log = open.log();
    if (c.line != nullptr) EXPECT_TRUE(BreakerHas(log, c.line)) << log;
    if (c.status == 0xC86B8014u) EXPECT_FALSE(BreakerHas(log, "Circuit breaker phase"));
    // The first failing phase ends the test.
    EXPECT_FALSE(BreakerHas(log, "transmitted 400"));
  }
}

TEST(TolvaBreaker, PresenceLeavesTheChipsetEnableAtZero) {
  for (const std::uint32_t bits : {3u, 1u}) {
    SCOPED_TRACE(bits);
    BreakerNode open(BreakerGarvo({{"enable_bits", bits}}));
    ASSERT_NE(open.node(), nullptr);
    EXPECT_EQ(_VoskTolvaIsCircuitBreakerPresent(open.handle()), bits == 3 ? TRUE : FALSE);
    EXPECT_EQ(open.Indirect(0x1000), 0u);
  }
  // Hosmi: bit 3 of 0x5B84.
  for (const bool present : {true, false}) {
    SCOPED_TRACE(present);
    BreakerNode hosmi(BreakerHosmi({{"present", present}}));
    ASSERT_NE(hosmi.node(), nullptr);
    EXPECT_EQ(_VoskTolvaIsCircuitBreakerPresent(hosmi.handle()), present ? TRUE : FALSE);
  }
}

TEST(TolvaBreaker, TheHosmiMapIsProgrammedWithStrideFour) {
  BreakerNode open(BreakerHosmi());
  ASSERT_NE(open.node(), nullptr);
  struct {
    std::uint32_t offset;
    std::uint32_t pass;   // with the rules on
    std::uint32_t block;  // with them off
  } const cells[] = {
      {0xA000, 3, 3},
      {0xA040, 1, 1},
      {0xA044, 3, 3},
      {0xA0C0, 0x80000000, 0x80000000},
      {0xA0C4, 0x80000000, 0x80000000},
      {0xA800, 0x00020205, 0x00020201},
      {0xAC00, 0x00010205, 0x00010201},
      {0xA940, 32, 32},
      {0xA8C0, 0xC0A80065, 0xC0A80065},
      {0xAD40, 32, 32},
      {0xACC0, 0xC0A80064, 0xC0A80064},
  };
  for (const BOOLEAN pass : {TRUE, FALSE}) {
    _VoskTolvaSetCircuitBreakerFilters(open.handle(), TOLVA_BREAKER_MAP_HOSMI, 4, pass);
    for (const auto& c : cells) {
      SCOPED_TRACE(c.offset);
      EXPECT_EQ(open.Mac(c.offset), pass == TRUE ? c.pass : c.block);
    }
  }
  EXPECT_EQ(open.Mac(0xA048), 0u);  // the stride stops at two entries
  _VoskTolvaClearCircuitBreakerFilters(open.handle(), TOLVA_BREAKER_MAP_HOSMI, 4);
  for (const auto& c : cells) {
    SCOPED_TRACE(c.offset);
    EXPECT_EQ(open.Mac(c.offset), 0u);
  }
}

TEST(TolvaBreaker, TheHosmiBlockTest) {
  // Healthy: every run of registers holds its bits.
  {
    BreakerNode open(BreakerHosmi());
    ASSERT_NE(open.node(), nullptr);
    (void)OxaWriteMacRegister32(open.handle(), 0xA000, 3);
    EXPECT_EQ(_VoskHosmiTestCircuitBreakerRegisters(open.node()), OXA_SUCCESS) << open.log();
    EXPECT_EQ(open.Mac(0xAF40 + 4 * 30), 0x00000AAAu);
  }
  // A stuck bit in the fourth register of a run ends the test there.
  {
    nlohmann::json stuck = {{"faults", {{"stuck_registers", {{{"offset", 0xA9CC}, {"mask", 0x100}, {"value", 0}}}}}}};
    BreakerNode open(BreakerHosmi({}, stuck));
    ASSERT_NE(open.node(), nullptr);
    (void)OxaWriteMacRegister32(open.handle(), 0xA000, 3);
    EXPECT_EQ(_VoskHosmiTestCircuitBreakerRegisters(open.node()), 0xC86B8001u);
    EXPECT_TRUE(
        BreakerHas(open.log(), "Offset 0x0000a9c0 not expected value. Expected = 0x55555555, Register = 0x55555455\n"));
    EXPECT_EQ(open.Mac(0xA9D0), 0u);  // nothing written past the mismatch
  }
  // Without the block, or with it disabled, no pattern is written.
  for (const bool present : {false, true}) {
    SCOPED_TRACE(present);
    BreakerNode open(BreakerHosmi({{"present", present}}));
    ASSERT_NE(open.node(), nullptr);
    EXPECT_EQ(_VoskHosmiTestCircuitBreakerRegisters(open.node()), 0xC86B8001u);
    EXPECT_EQ(open.Mac(0xA0C0), 0u);
  }
}

}  // namespace diag_tolva_breaker_test
