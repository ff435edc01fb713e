// Clause-45 MDIO access, PHY identification and the generic PHY reset of the
// 10G hardware code against the simulated controller's MDIO interface and
// its catalogue PHYs: where the search looks, what the ids map to, how time
// outs and a refused semaphore end, and what a reset does to the PHY.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sdk/oxa/adapters/module3/tests/varn_port_rig.h"
#include "sdk/oxa/adapters/module3/varn_device_ids.h"
#include "sdk/oxa/adapters/module3/varn_phy.h"
#include "sim/devices/varn_mdio.h"

namespace varn_test {
namespace {

// The operation sits in bits 26 and 27 of the command register: 0 is an address cycle, 1 a write
// and 3 a read. An address command is therefore recognised by the masked field being 0.
constexpr std::uint32_t kCommand = 0x0425C;
constexpr std::uint32_t kOpMask = 3u << 26;
constexpr std::uint32_t kOpRead = 3u << 26;
constexpr std::uint32_t kOpAddress = 0;

// Builds the controller model from a list of PHYs plus optional other knobs. extra is taken by
// value, so adding the list changes only this copy.
nlohmann::json Phys(const nlohmann::json& phys, nlohmann::json extra = nlohmann::json::object()) {
  extra["phys"] = phys;
  return extra;
}

// A port record with the default PHY operations over the model.
struct PhyPort : PortRig {
  // Installs the generic operations, then sets type and id back to 0, because identification keeps
  // a type that is already known and would not search. Forget comes last, so the recorded accesses
  // start with those of the test. EXPECT is used since ASSERT returns from the function, which a
  // constructor does not allow.
  explicit PhyPort(std::uint16_t device_id, nlohmann::json model = nlohmann::json::object())
      : PortRig(device_id, std::move(model)) {
    EXPECT_EQ(varn_init_phy_ops_generic(&hw), VARN_SUCCESS);
    hw.phy.type = 0;
    hw.phy.id = 0;
    Forget();
  }
  sim::VarnMdio& mdio() { return device().model().mdio(); }
  // PHY addresses the completed MDIO cycles went to.
  std::vector<unsigned> Addresses() {
    std::vector<unsigned> out;
    // Runs of cycles to one address become a single entry: 3, 3, 3 gives {3}, while 3, 4, 3 stays
    // as it is, so the result shows the order of the search.
    for (const auto& c : mdio().cycles())
      if (out.empty() || out.back() != c.address) out.push_back(c.address);
    return out;
  }
};

TEST(VarnPhyIdentify, GenericSetInstallsTheSlotsAndForgetsTheModule) {
  PortRig rig(VARN_DEV_ID_FRANDLE_COPPER);
  // A value other than unknown, so that the check at the end can see it being reset.
  rig.hw.phy.sfp_type = 3;
  ASSERT_EQ(varn_init_phy_ops_generic(&rig.hw), VARN_SUCCESS);
  const VARN_PHY_OPERATIONS& ops = rig.hw.phy.ops;
  EXPECT_EQ(ops.identify, &varn_identify_phy_generic);
  EXPECT_EQ(ops.reset, &varn_reset_phy_generic);
  EXPECT_EQ(ops.read_reg, &varn_read_phy_reg_generic);
  EXPECT_EQ(ops.write_reg_mdi, &varn_write_phy_reg_mdi);
  EXPECT_EQ(ops.read_i2c_byte, &varn_read_i2c_byte_locked);
  EXPECT_EQ(ops.read_i2c_byte_unlocked, &varn_read_i2c_byte_nolock);
  EXPECT_EQ(ops.read_i2c_sff8472, &varn_read_i2c_diag_generic);
  EXPECT_EQ(ops.i2c_bus_clear, &varn_i2c_bus_clear);
  EXPECT_EQ(ops.check_link, nullptr);
  EXPECT_EQ(rig.hw.phy.sfp_type, VARN_SFP_UNKNOWN);
}

// Where the search finds the PHY and what its id makes of it.
TEST(VarnPhyIdentify, SearchAndIdsGiveTheKind) {
  // One search: the PHYs on the bus, the platform's address selection, and the status, type,
  // address, id and revision expected. With nw_mng_if_sel at 0 the addresses are searched; 0x18
  // restricts the search to address 3.
  struct Case {
    const char* name;
    std::uint16_t device_id;
    nlohmann::json phys;
    std::uint32_t nw_mng_if_sel;
    VARN_STATUS status;
    std::uint32_t type, address, id, revision;
  };
  // The search goes by address, not by list order: with PHYs at 9 and 4 the one at 4 wins. An id
  // whose upper half is 0 counts as no answer, so the search passes address 1 and finds the PHY at
  // 6. With nobody answering, Frandle fails but Mendo falls back to the id 0x01540223 at address
  // 0.
  const Case cases[] = {
      {"tn at 5, revision masked", VARN_DEV_ID_FRANDLE_COPPER, {{{"model", "tn"}, {"address", 5}}}, 0, 0,
       VARN_PHY_TN, 5, 0x00A19410, 3},
      {"first of two in address order", VARN_DEV_ID_FRANDLE_COPPER,
       {{{"model", "nl"}, {"address", 9}}, {{"model", "copper"}, {"address", 4}}}, 0, 0, VARN_PHY_COPPER, 4,
       0x03A1B420, 1},
      {"platform address 3 only", VARN_DEV_ID_FRANDLE_COPPER,
       {{{"model", "tn"}, {"address", 1}}, {{"model", "copper_b"}, {"address", 3}}}, 0x18, 0, VARN_PHY_COPPER_B, 3,
       0x0043A400, 2},
      {"platform address without a PHY", VARN_DEV_ID_FRANDLE_COPPER, {{{"model", "tn"}, {"address", 1}}}, 0x18,
       VARN_ERR_PHY_ADDR_INVALID, 0, 0, 0, 0},
      {"unknown id with 10GBASE-T", VARN_DEV_ID_FRANDLE_COPPER, {{{"model", "unknown_10gbase_t"}, {"address", 0}}}, 0,
       0, VARN_PHY_UNKNOWN_COPPER, 0, 0x7C0A5E10, 2},
      {"unknown id with 1000BASE-T", VARN_DEV_ID_YARVEL_COPPER, {{{"model", "unknown_1000base_t"}, {"address", 2}}},
       0, 0, VARN_PHY_UNKNOWN_COPPER, 2, 0x7C0A5E10, 2},
      {"unknown id without either", VARN_DEV_ID_YARVEL_COPPER, {{{"model", "unknown"}, {"address", 31}}}, 0, 0,
       VARN_PHY_GENERIC, 31, 0x7C0A5E10, 2},
      {"id high 0 is no PHY", VARN_DEV_ID_FRANDLE_COPPER,
       {{{"id", "0x00001230"}, {"address", 1}}, {{"model", "copper_1g"}, {"address", 6}}}, 0, 0,
       VARN_PHY_COPPER_1G, 6, 0x01410DD0, 1},
      {"external copper range", VARN_DEV_ID_MENDOEM_X_COPPER, {{{"model", "external_copper"}, {"address", 0}}}, 0, 0,
       VARN_PHY_EXTERNAL_COPPER, 0, 0x01540240, 1},
      {"nobody answers", VARN_DEV_ID_FRANDLE_COPPER, nlohmann::json::array(), 0, VARN_ERR_PHY_ADDR_INVALID, 0, 0, 0,
       0},
      {"Mendo assumes its default", VARN_DEV_ID_MENDO_COPPER, nlohmann::json::array(), 0, 0, VARN_PHY_COPPER, 0,
       0x01540223, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PhyPort port(c.device_id, Phys(c.phys));
    port.hw.phy.nw_mng_if_sel = c.nw_mng_if_sel;
    // No case expects 17, so a matching address proves that the search stored it, including the 0
    // left behind by a failed one.
    port.hw.phy.mdio_addr = 17;
    EXPECT_EQ(varn_identify_phy(&port.hw), c.status);
    EXPECT_EQ(port.hw.phy.type, c.type);
    EXPECT_EQ(port.hw.phy.mdio_addr, c.address);
    if (c.status == VARN_SUCCESS) {
      EXPECT_EQ(port.hw.phy.id, c.id);
      EXPECT_EQ(port.hw.phy.revision, c.revision);
    }
    // A platform address is probed alone. Where no PHY answers there, the search does not move on
    // to the one at address 1.
    if (c.nw_mng_if_sel != 0) {
      EXPECT_EQ(port.Addresses(), std::vector<unsigned>{3});
    }
  }
}

TEST(VarnPhyIdentify, SemaphoreMaskFollowsThePortAndAKnownTypeIsKept) {
  PhyPort port(VARN_DEV_ID_FRANDLE_COPPER, Phys({{{"model", "tn"}, {"address", 1}}}));
  port.hw.phy.semaphore_mask = 0;
  port.hw.bus.lan_id = 1;
  // The type is set to one that differs from the PHY on the bus. Identification must keep it and
  // run no MDIO cycle, yet still derive the semaphore mask from the port: lan_id 1 gives
  // VARN_SYNC_PHY1.
  port.hw.phy.type = VARN_PHY_NL;
  EXPECT_EQ(varn_identify_phy_generic(&port.hw), VARN_SUCCESS);
  EXPECT_EQ(port.hw.phy.semaphore_mask, VARN_SYNC_PHY1);
  EXPECT_EQ(port.hw.phy.type, VARN_PHY_NL);
  EXPECT_TRUE(port.mdio().cycles().empty());
}

TEST(VarnPhyIdentify, IdTableIsExact) {
  struct Row {
    std::uint32_t id, type;
  };
  // Type 0 means no match. The gaps are deliberate checks: 0x01540221 and 0x01540223 map to 3 but
  // 0x01540222 to 0. The lookup does not mask the revision for its caller either, since 0x00A19410
  // gives 2 and 0x00A19411 gives 0.
  const Row rows[] = {{0x0043A400, 10}, {0x00A19410, 2},  {0x01410DD0, 8},  {0x01410EA0, 8},  {0x01540200, 3},
                      {0x01540220, 3},  {0x01540221, 3},  {0x01540222, 0},  {0x01540223, 3},  {0x03A1B420, 3},
                      {0x01540240, 7},  {0x01540242, 7},  {0x01540243, 0},  {0x0154024F, 0},  {0x01540250, 7},
                      {0x01540252, 7},  {0x03429050, 12}, {0x03429051, 0},  {0x00A19411, 0},  {0, 0}};
  for (const Row& r : rows) EXPECT_EQ(varn_get_phy_type_from_id(r.id), r.type) << std::hex << r.id;
}

TEST(VarnMdioAccess, WriteThenReadGoesThroughTheAddressCycle) {
  PhyPort port(VARN_DEV_ID_FRANDLE_COPPER, Phys({{{"model", "tn"}, {"address", 7}}}));
  port.hw.phy.mdio_addr = 7;
  EXPECT_EQ(varn_write_phy_reg_generic(&port.hw, 0xC400, 30, 0xBEEF), VARN_SUCCESS);
  // Peek looks into the model without using the bus, which is why the count below is 4 cycles and
  // not more.
  EXPECT_EQ(port.mdio().Peek(7, 30, 0xC400), 0xBEEF);
  std::uint16_t value = 0;
  EXPECT_EQ(varn_read_phy_reg_generic(&port.hw, 0xC400, 30, &value), VARN_SUCCESS);
  EXPECT_EQ(value, 0xBEEF);
  // Each access: an address cycle for the register, then the data cycle.
  const auto& cycles = port.mdio().cycles();
  ASSERT_EQ(cycles.size(), 4u);
  // Steps over cycles 0 and 2, the address halves of the write and the read. Each access sends its
  // own address cycle, even though both go to the same register.
  for (std::size_t i = 0; i < 4; i += 2) {
    EXPECT_EQ(cycles[i].op, 0u);
    EXPECT_EQ(cycles[i].reg, 0xC400);
    EXPECT_EQ(cycles[i].device, 30u);
  }
  EXPECT_EQ(cycles[1].op, 1u);
  EXPECT_EQ(cycles[3].op, 3u);
}

TEST(VarnMdioAccess, AddressCycleTimeOutReadsNothing) {
  PhyPort port(VARN_DEV_ID_FRANDLE_COPPER, Phys({{{"model", "tn"}, {"address", 0}}}, {{"phy_silent", true}}));
  std::uint16_t value = 0x1234;
  EXPECT_EQ(varn_read_phy_reg_mdi(&port.hw, 2, 1, &value), VARN_ERR_PHY);
  // A failed read leaves the caller's variable as it was, so the status has to be checked before
  // the value is used.
  EXPECT_EQ(value, 0x1234);
  const std::vector<std::uint32_t> commands = port.WritesTo(kCommand);
  // One command means that the access gives up after the address cycle. Going on to the data cycle
  // would read or write whatever register was addressed last.
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0] & kOpMask, kOpAddress);
  for (std::uint32_t c : commands) EXPECT_NE(c & kOpMask, kOpRead);
  // The write gives up the same way: one address command, no write cycle.
  port.Forget();
  EXPECT_EQ(varn_write_phy_reg_mdi(&port.hw, 2, 1, 7), VARN_ERR_PHY);
  const std::vector<std::uint32_t> writes = port.WritesTo(kCommand);
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0] & kOpMask, kOpAddress);
  EXPECT_TRUE(port.mdio().cycles().empty());
}

TEST(VarnMdioAccess, RefusedSemaphoreLeavesTheBusAlone) {
  // The firmware holds the PHY of port 0 (a refused wait seizes it afterwards,
  // so each access gets a fresh port).
  for (bool write : {false, true}) {
    SCOPED_TRACE(write ? "write" : "read");
    PhyPort port(VARN_DEV_ID_FRANDLE_COPPER,
                 Phys({{{"model", "tn"}, {"address", 0}}}, {{"firmware_sync_bits", VARN_SYNC_PHY0 << 5}}));
    // Set by hand because identification, which derives the mask from the port, is not run here.
    port.hw.phy.semaphore_mask = VARN_SYNC_PHY0;
    std::uint16_t value = 0;
    // The write would set 0x8000 in register 0 of device 4, the PHY's reset bit. Had it reached
    // the bus despite the refusal, the reset count below would show it.
    EXPECT_EQ(write ? varn_write_phy_reg_generic(&port.hw, 0, 4, 0x8000)
                    : varn_read_phy_reg_generic(&port.hw, 2, 1, &value),
              VARN_ERR_SWFW_SYNC);
    EXPECT_TRUE(port.WritesTo(kCommand).empty());
    EXPECT_EQ(port.mdio().resets(0), 0u);
  }
}

TEST(VarnPhyReset, SoftResetRestoresThePhyAndWaitsForIt) {
  PhyPort port(VARN_DEV_ID_FRANDLE_COPPER, Phys({{{"model", "tn"}, {"address", 2}}}));
  // Identification has to come first, since it stores the address 2 that the write and the reset
  // go to.
  ASSERT_EQ(varn_identify_phy(&port.hw), VARN_SUCCESS);
  ASSERT_EQ(varn_write_phy_reg(&port.hw, 0xC400, 30, 0x1111), VARN_SUCCESS);
  EXPECT_EQ(varn_reset_phy(&port.hw), VARN_SUCCESS);
  EXPECT_EQ(port.mdio().resets(2), 1u);
  // The 0x1111 written before is gone, which shows that the PHY really was reset and not merely
  // sent a command.
  EXPECT_EQ(port.mdio().Peek(2, 30, 0xC400), 0u);
  // The reset bit clears itself when the PHY is done, so finding it 0 here means the routine
  // waited for the end.
  EXPECT_EQ(port.mdio().Peek(2, 4, 0) & 0x8000, 0u);
}

TEST(VarnPhyReset, APhyThatNeverFinishesFails) {
  for (const char* model : {"tn", "external_copper"}) {
    SCOPED_TRACE(model);
    // 5000 ms is longer than the routine waits for either model. It reports the failure after one
    // reset and does not try a second; 700 ms, further down, is still within the wait for the
    // external PHY.
    PhyPort port(VARN_DEV_ID_MENDOEM_X_COPPER, Phys({{{"model", model}, {"address", 0}, {"reset_ms", 5000}}}));
    ASSERT_EQ(varn_identify_phy(&port.hw), VARN_SUCCESS);
    EXPECT_EQ(varn_reset_phy_generic(&port.hw), VARN_ERR_RESET_FAILED);
    EXPECT_EQ(port.mdio().resets(0), 1u);
  }
  // The external PHY that reports done in time passes.
  PhyPort port(VARN_DEV_ID_MENDOEM_X_COPPER, Phys({{{"model", "external_copper"}, {"address", 0}, {"reset_ms", 700}}}));
  ASSERT_EQ(varn_identify_phy(&port.hw), VARN_SUCCESS);
  EXPECT_EQ(varn_reset_phy_generic(&port.hw), VARN_SUCCESS);
}

// Stands in for the over-temperature check of a PHY that is too hot.
VARN_STATUS Hot(VARN_HW*) { return VARN_ERR_OVERTEMP; }

// A skipped reset returns VARN_SUCCESS just like one that was done, so a caller cannot tell them
// apart by the status. The tests therefore look at the PHY's reset count.
TEST(VarnPhyReset, VetoAndHeatSkipTheReset) {
  {
    PhyPort port(VARN_DEV_ID_FRANDLE_COPPER, Phys({{{"model", "tn"}, {"address", 0}}}));
    port.Wr(0x042D0, 1);  // manageability veto
    EXPECT_TRUE(varn_check_reset_blocked(&port.hw));
    EXPECT_EQ(varn_reset_phy_generic(&port.hw), VARN_SUCCESS);
    EXPECT_EQ(port.mdio().resets(0), 0u);
  }
  {
    PhyPort port(VARN_DEV_ID_SULVEK_COPPER_A, Phys({{{"model", "tn"}, {"address", 0}}}));
    // The same register value that blocks the reset on Frandle has no effect on this MAC type, and
    // the reset goes through.
    port.Wr(0x042D0, 1);  // Sulvek never blocks
    EXPECT_FALSE(varn_check_reset_blocked(&port.hw));
    EXPECT_EQ(varn_reset_phy_generic(&port.hw), VARN_SUCCESS);
    EXPECT_EQ(port.mdio().resets(0), 1u);
  }
  for (bool when_hot : {false, true}) {
    PhyPort port(VARN_DEV_ID_FRANDLE_COPPER_TN, Phys({{{"model", "tn"}, {"address", 0}}}));
    port.hw.phy.ops.check_overtemp = Hot;
    // Decides what the heat means: with false the hot PHY is left alone, with true it is reset all
    // the same.
    port.hw.phy.reset_when_hot = when_hot;
    EXPECT_EQ(varn_reset_phy_generic(&port.hw), VARN_SUCCESS);
    EXPECT_EQ(port.mdio().resets(0), when_hot ? 1u : 0u);
  }
}

}  // namespace
}  // namespace varn_test
