// Register, indirect-window and PHY access of the 1G module: the register
// window's limits and the oldest MAC's translation on the simulated
// controller, the indirect window of the chipset controllers on a small
// stand-in device, PHY registers on a copper row, the page-select rule and
// the choice of the server family's PHY access operations.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "sdk/oxa/adapters/module0/ombel_device_ids.h"
#include "sdk/oxa/adapters/module0/ombel_hosmi.h"
#include "sdk/oxa/adapters/module0/ombel_phy.h"
#include "sdk/oxa/adapters/module0/tests/ombel_test_rig.h"
#include "sdk/oxa/adapters/module0/tests/tolva_module_rig.h"
#include "sdk/oxa/adapters/module0/tolva_i.h"
#include "sdk/oxa/adapters/module0/tolva_i_ops.h"
#include "sdk/oxa/src/device_i.h"

namespace {

using tolva_test::kBadOffset;
using tolva_test::kInvalidHandle;
constexpr OXA_STATUS kIndirectTimeout = 0xC86A0004;

// ---- a stand-in device with a family record of its own ----

// A 1G adapter record on the hardware-code test device, with a zeroed
// family record behind it.
struct FakeAdapter {
  // Links the adapter structure behind the handle to a family record that the test can edit
  // through hw(). The MAC id given here decides which path the module functions take. The
  // structure gets a bare pointer; ownership stays with the unique_ptr.
  explicit FakeAdapter(ombel_test::Device& device, std::uint64_t mac_id) : device(device) {
    family = std::make_unique<TOLVA_FAMILY_RECORD>();
    family->Hw.back = device.handle();
    record()->FamilyRecord = family.get();
    record()->MacType = mac_id;
  }
  // The device outlives this object, so its adapter structure must not keep pointing at the freed
  // family record.
  ~FakeAdapter() { record()->FamilyRecord = nullptr; }
  OXA_ADAPTER_STRUCTURE* record() const { return OxaGetAdapterStructure(device.handle()); }
  OMBEL_HW* hw() const { return &family->Hw; }
  ombel_test::Device& device;
  std::unique_ptr<TOLVA_FAMILY_RECORD> family;
};

// The indirect window of the chipset controllers: address, write data,
// command; the done bit comes up after a number of status reads.
class WindowDevice : public ombel_test::FakeDevice {
 public:
  // Registers reached through the window, kept apart from regs so that a test can tell which way
  // an access went.
  std::map<std::uint32_t, std::uint32_t> inside;
  int done_after = 1;  // status reads until bit 2; 0: never
  int status_reads = 0;

 protected:
  // Status reads are counted from the last command: with done_after 50 the fiftieth read is the
  // first to carry bit 2. The command bits stay readable beside it.
  std::uint32_t Read(std::uint32_t offset) override {
    if (offset == 0x5B60) {
      ++status_reads;
      const bool done = done_after != 0 && status_reads >= done_after;
      return command_ | (done ? 0x4u : 0u);
    }
    if (offset == 0x5B68) return read_data_;
    return FakeDevice::Read(offset);
  }
  // The work happens at the moment the command is written: 1 latches the word at the current
  // address for later reading, 3 stores the data word sent before. An address or data word that
  // arrives after its command misses it, and the value checks of the test then fail.
  void Write(std::uint32_t offset, std::uint32_t value) override {
    if (offset == 0x5B64) {
      address_ = value;
    } else if (offset == 0x5B6C) {
      write_data_ = value;
    } else if (offset == 0x5B60) {
      command_ = value;
      // Each command needs its own run of polls, so a write that follows a read starts from zero.
      status_reads = 0;
      if (value == 1) read_data_ = inside[address_];
      // With done_after 51 the word is stored although the driver gives up waiting; 0 drops it.
      if (value == 3 && done_after != 0) inside[address_] = write_data_;
    } else {
      FakeDevice::Write(offset, value);
    }
  }

 private:
  std::uint32_t address_ = 0;
  std::uint32_t write_data_ = 0;
  std::uint32_t read_data_ = 0;
  std::uint32_t command_ = 0;
};

struct IndirectCase {
  std::uint64_t mac_id;
  int done_after;
  OXA_STATUS status;
  bool through_window;
};

class TolvaIndirectTest : public ::testing::TestWithParam<IndirectCase> {};

TEST_P(TolvaIndirectTest, ReadAndWriteThroughTheWindowOfTheChipsetIds) {
  const IndirectCase& c = GetParam();
  WindowDevice device;
  FakeAdapter adapter(device, c.mac_id);
  // The same offset holds different values inside and outside the window, which makes the path
  // visible in the result.
  device.inside[0x00F00] = 0xCAFE0001;
  device.regs[0x00F00] = 0x0BAD0002;  // what a plain access finds
  device.done_after = c.done_after;

  std::uint32_t value = 0;
  EXPECT_EQ(_OxaTolvaReadIndirectRegister32(device.handle(), 0x00F00, &value), c.status);
  if (c.status == OXA_SUCCESS) {
    EXPECT_EQ(value, c.through_window ? 0xCAFE0001u : 0x0BAD0002u);
  }
  if (c.through_window) {
    // The address goes out before the command, and the window is polled at
    // most 50 times.
    const std::vector<std::uint32_t> addresses = device.WritesTo(0x5B64);
    ASSERT_EQ(addresses.size(), 1u);
    EXPECT_EQ(addresses[0], 0x00F00u);
    EXPECT_EQ(device.WritesTo(0x5B60), std::vector<std::uint32_t>{1});
    EXPECT_LE(device.ReadsOf(0x5B60), 50);
    if (c.status == kIndirectTimeout) {
      EXPECT_EQ(device.ReadsOf(0x5B60), 50);
    }
  } else {
    EXPECT_EQ(device.ReadsOf(0x5B60), 0);
    EXPECT_TRUE(device.WritesTo(0x5B64).empty());
  }

  // Drops the read half; otherwise the command list below would be 1 and 3 instead of 3 alone.
  device.ClearAccesses();
  EXPECT_EQ(_OxaTolvaWriteIndirectRegister32(device.handle(), 0x00F04, 0x12345678), c.status);
  if (c.through_window) {
    EXPECT_EQ(device.WritesTo(0x5B6C), std::vector<std::uint32_t>{0x12345678});
    EXPECT_EQ(device.WritesTo(0x5B60), std::vector<std::uint32_t>{3});
    // What a timed-out write leaves behind depends on done_after, so the content is compared on
    // success alone.
    if (c.status == OXA_SUCCESS) {
      EXPECT_EQ(device.inside[0x00F04], 0x12345678u);
    }
  } else {
    EXPECT_EQ(device.regs[0x00F04], 0x12345678u);
  }
}

// 50 and 51 lie on either side of the poll limit. The plain rows use 0, a window that would never
// finish, so their success shows that nothing waited for it.
INSTANTIATE_TEST_SUITE_P(
    Cases, TolvaIndirectTest,
    ::testing::Values(IndirectCase{TOLVA_OXA_MAC_WOBRA10, 1, OXA_SUCCESS, true},
                      IndirectCase{TOLVA_OXA_MAC_HINDRAK3, 50, OXA_SUCCESS, true},    // the last poll counts
                      IndirectCase{TOLVA_OXA_MAC_WOBRA8, 51, kIndirectTimeout, true},  // one poll too late
                      IndirectCase{TOLVA_OXA_MAC_STELP, 0, kIndirectTimeout, true},
                      IndirectCase{TOLVA_OXA_MAC_HOSMI, 0, OXA_SUCCESS, false},        // plain register
                      IndirectCase{TOLVA_OXA_MAC_QUENZAL, 0, OXA_SUCCESS, false}));

// The parameterised cases run under the prefix Cases/, so this plain test with the same suite name
// forms a suite of its own and takes no parameter.
TEST(TolvaIndirectTest, InvalidHandleAndMissingOutput) {
  std::uint32_t value = 0;
  EXPECT_EQ(_OxaTolvaReadIndirectRegister32(nullptr, 0, &value), kInvalidHandle);
  WindowDevice device;
  FakeAdapter adapter(device, TOLVA_OXA_MAC_WOBRA10);
  EXPECT_EQ(_OxaTolvaReadIndirectRegister32(device.handle(), 0, nullptr), OXA_INVALID_PARAMETER);
}

// ---- the page-select rule ----

struct PageCase {
  std::uint32_t phy_type;
  std::uint16_t reg;
  std::uint16_t value;
  bool page_select;
  // What value must hold after the call: the page number, or the written word untouched when reg
  // does not select a page.
  std::uint16_t page;
};

class TolvaPageSelectTest : public ::testing::TestWithParam<PageCase> {};

TEST_P(TolvaPageSelectTest, RegisterAndPageByPhyType) {
  const PageCase& c = GetParam();
  ombel_test::FakeDevice device;
  FakeAdapter adapter(device, TOLVA_OXA_MAC_HOSMI);
  adapter.hw()->phy.type = c.phy_type;
  std::uint16_t value = c.value;
  EXPECT_EQ(_OxaTolvaIsPhyPageSelectRegister(device.handle(), c.reg, &value), c.page_select ? TRUE : FALSE);
  EXPECT_EQ(value, c.page);
}

// For M88, register 22 keeps 8 bits of the word (0x1FF gives 0xFF) and register 29 keeps 6 (0x7F
// gives 0x3F), while Pembrix passes 0x1FF whole. Pandrel and Lottu take the page from bit 5 up of
// register 31: 0x0C00 gives 0x60 and 0x00E0 gives 0x7.
INSTANTIATE_TEST_SUITE_P(
    Cases, TolvaPageSelectTest,
    ::testing::Values(PageCase{ombel_phy_m88, 22, 0x1FF, true, 0xFF}, PageCase{ombel_phy_m88, 29, 0x7F, true, 0x3F},
                      PageCase{ombel_phy_m88, 31, 0x0C00, false, 0x0C00},
                      PageCase{ombel_phy_pembrix, 22, 0x1FF, true, 0x1FF},
                      PageCase{ombel_phy_pembrix, 29, 0x7F, false, 0x7F},
                      PageCase{ombel_phy_pandrel, 31, 0x0C00, true, 0x60},
                      PageCase{ombel_phy_pandrel, 22, 0x0C00, false, 0x0C00},
                      PageCase{ombel_phy_lottu, 31, 0x00E0, true, 0x7}));

// ---- the PHY access operations of a server-family port ----

struct SgmiiCase {
  std::int32_t mac_type;
  bool sgmii;
  bool reset_is_sgmii;
  OMBEL_STATUS (*read_reg)(OMBEL_HW*, std::uint32_t, std::uint16_t*);
  bool i2c_enabled;
};

class TolvaSgmiiSetupTest : public ::testing::TestWithParam<SgmiiCase> {};

TEST_P(TolvaSgmiiSetupTest, ResetAndRegisterAccessByWiring) {
  const SgmiiCase& c = GetParam();
  ombel_test::FakeDevice device;
  // This id is the same for all rows; the choice under test hangs on hw->mac.type, set next.
  FakeAdapter adapter(device, TOLVA_OXA_MAC_HOSMI);
  OMBEL_HW* hw = adapter.hw();
  hw->mac.type = static_cast<OMBEL_MAC_TYPE>(c.mac_type);
  // The first byte of the device data: the SGMII mark of the server family,
  // the local-address mark of Faddo.
  hw->dev_spec.hosmi.sgmii_in_use = c.sgmii;
  // Seeds the opposite of the expected state: 0 where bit 25 must come on, bit 25 with 0x40 where
  // it must go off.
  device.regs[0x18] = c.i2c_enabled ? 0 : (1u << 25) | 0x40;  // the bit must move

  _OxaTolvaSetupSgmiiPhyOperations(adapter.record());

  EXPECT_EQ(hw->phy.ops.reset, c.reset_is_sgmii ? &ombel_phy_hw_reset_sgmii_hosmi : &ombel_phy_hw_reset_generic);
  EXPECT_EQ(hw->phy.ops.read_reg, c.read_reg);
  EXPECT_EQ(hw->phy.ops.acquire, &ombel_acquire_phy_hosmi);
  EXPECT_EQ(hw->phy.ops.release, &ombel_release_phy_hosmi);
  EXPECT_EQ(hw->phy.ops.read_i2c_byte, &ombel_read_i2c_byte_generic);
  const std::vector<std::uint32_t> writes = device.WritesTo(0x18);
  // Calling back() on an empty vector is undefined, so the test stops here if the register was not
  // written. The last write decides; earlier ones may differ.
  ASSERT_FALSE(writes.empty());
  EXPECT_EQ((writes.back() & (1u << 25)) != 0, c.i2c_enabled);
  if (!c.i2c_enabled) {
    EXPECT_EQ(writes.back() & 0x40u, 0x40u);  // other bits kept
  }
}

// With the mark clear, the MAC type picks the register read: Lottu and Gaspo share one, Pembrix
// has its own, Hosmi and Zorpa use plain MDIC. Only the first row expects the SGMII reset and bit
// 25.
INSTANTIATE_TEST_SUITE_P(
    Cases, TolvaSgmiiSetupTest,
    ::testing::Values(SgmiiCase{OMBEL_MAC_HOSMI, true, true, &ombel_read_phy_reg_sgmii_hosmi, true},
                      SgmiiCase{OMBEL_MAC_HOSMI, false, false, &ombel_read_phy_reg_mdic, false},
                      SgmiiCase{OMBEL_MAC_LOTTU, false, false, &ombel_read_phy_reg_lottu, false},
                      SgmiiCase{OMBEL_MAC_GASPO, false, false, &ombel_read_phy_reg_lottu, false},
                      SgmiiCase{OMBEL_MAC_PEMBRIX, false, false, &ombel_read_phy_reg_mettol, false},
                      SgmiiCase{OMBEL_MAC_ZORPA, false, false, &ombel_read_phy_reg_mdic, false},
                      // Faddo's first device-data byte is not an SGMII mark.
                      SgmiiCase{OMBEL_MAC_FADDO, true, false, &ombel_read_phy_reg_mdic, false}));

// ---- on the simulated controller ----

struct WindowCase {
  std::uint16_t device_id;
  std::uint32_t offset;
  OXA_STATUS status;
};

class TolvaRegisterWindowTest : public ::testing::TestWithParam<WindowCase> {};

TEST_P(TolvaRegisterWindowTest, OffsetLimitsByMacId) {
  const WindowCase& c = GetParam();
  tolva_test::ModuleRig rig(c.device_id);
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
  // The offset is rounded down because 0x1FFFE is not aligned. The value carries the low 16 bits
  // of the offset, 0x5A5A6000 for 0x6000, which ties the result to the register addressed.
  rig.SetRegister(c.offset & ~3u, 0x5A5A0000u | (c.offset & 0xFFFF));
  // A refused read must leave the output alone, which this filler shows.
  std::uint32_t value = 0xDEADBEEF;
  EXPECT_EQ(_OxaTolvaReadMacRegister32(rig.handle(), c.offset, &value), c.status);
  EXPECT_EQ(_OxaTolvaWriteMacRegister32(rig.handle(), c.offset, 0x11223344), c.status);
  if (c.status == OXA_SUCCESS) {
    EXPECT_EQ(value, 0x5A5A0000u | (c.offset & 0xFFFF));
    EXPECT_EQ(rig.Register(c.offset), 0x11223344u);
  } else {
    EXPECT_EQ(value, 0xDEADBEEFu);
  }
}

// An access covers 4 bytes: 0x1FFFC ends at 0x20000 and fits, 0x1FFFE ends at 0x20002 and does
// not. The Kelfi rows frame a hole: 0x57FC is the last word below it, 0x5800 and 0xFFFC lie in it,
// and 0x10000 is the first word above.
INSTANTIATE_TEST_SUITE_P(
    Cases, TolvaRegisterWindowTest,
    ::testing::Values(WindowCase{OMBEL_DEV_ID_HOSMI_COPPER, 0x6000, OXA_SUCCESS},
                      WindowCase{OMBEL_DEV_ID_HOSMI_COPPER, 0x1FFFC, OXA_SUCCESS},
                      WindowCase{OMBEL_DEV_ID_HOSMI_COPPER, 0x1FFFE, kBadOffset},  // would end past the window
                      WindowCase{OMBEL_DEV_ID_HOSMI_COPPER, 0x20000, kBadOffset},
                      WindowCase{OMBEL_DEV_ID_KELFI_COPPER, 0x6000, kBadOffset},
                      WindowCase{OMBEL_DEV_ID_KELFI_COPPER, 0x5800, kBadOffset},
                      WindowCase{OMBEL_DEV_ID_KELFI_COPPER, 0xFFFC, kBadOffset},
                      WindowCase{OMBEL_DEV_ID_KELFI_COPPER, 0x57FC, OXA_SUCCESS},
                      WindowCase{OMBEL_DEV_ID_KELFI_COPPER, 0x05400, OXA_SUCCESS},
                      WindowCase{OMBEL_DEV_ID_KELFI_COPPER, 0x10000, OXA_SUCCESS}));

// Callers pass the newer offsets while this MAC has the registers elsewhere: 0x5400 is found at
// 0x40 and 0x3818 at 0x438. The rig seeds and reads the old places, so reads and writes are both
// checked for translation. 0x1234 passes through unchanged.
TEST(TolvaRegisterTest, OldestMacTranslatesTheNewerLayout) {
  tolva_test::ModuleRig rig(OMBEL_DEV_ID_MOBRY);
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
  rig.SetRegister(0x40, 0x12345678);
  rig.SetRegister(0x1234, 0x0000ABCD);
  std::uint32_t value = 0;
  ASSERT_EQ(_OxaTolvaReadMacRegister32(rig.handle(), 0x05400, &value), OXA_SUCCESS);
  EXPECT_EQ(value, 0x12345678u);
  ASSERT_EQ(_OxaTolvaReadMacRegister32(rig.handle(), 0x1234, &value), OXA_SUCCESS);
  EXPECT_EQ(value, 0x0000ABCDu);
  ASSERT_EQ(_OxaTolvaWriteMacRegister32(rig.handle(), 0x3818, 0x77), OXA_SUCCESS);
  EXPECT_EQ(rig.Register(0x438), 0x77u);
  // The hole of the oldest MACs is checked after the translation: 0x5600
  // becomes 0x600, 0x5800 stays in the hole.
  EXPECT_EQ(_OxaTolvaReadMacRegister32(rig.handle(), 0x5600, &value), OXA_SUCCESS);
  EXPECT_EQ(_OxaTolvaReadMacRegister32(rig.handle(), 0x5800, &value), kBadOffset);
}

TEST(TolvaRegisterTest, HandleAndOutputChecks) {
  tolva_test::ModuleRig rig(OMBEL_DEV_ID_HOSMI_COPPER);
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
  std::uint32_t value = 0;
  EXPECT_EQ(_OxaTolvaReadMacRegister32(nullptr, 8, &value), kInvalidHandle);
  EXPECT_EQ(_OxaTolvaWriteMacRegister32(nullptr, 8, 0), kInvalidHandle);
  EXPECT_EQ(_OxaTolvaReadMacRegister32(rig.handle(), 8, nullptr), OXA_INVALID_PARAMETER);
  // Starts non-zero to show that a null handle also clears the output.
  std::uint64_t physical = 1;
  EXPECT_EQ(_OxaTolvaGetRegisterSetAddress(nullptr, &physical), nullptr);
  EXPECT_EQ(physical, 0u);
  EXPECT_NE(_OxaTolvaGetRegisterSetAddress(rig.handle(), &physical), nullptr);
  EXPECT_EQ(physical, rig.record()->RegisterWindowPhysicalAddress);
  EXPECT_NE(physical, 0u);
  EXPECT_EQ(_OxaTolvaGetMsixBarSize(rig.handle()), 0x4000u);
  EXPECT_EQ(_OxaTolvaGetIoBarAddress(nullptr), 0u);
  EXPECT_EQ(_OxaTolvaGetIoBarAddress(rig.handle()), rig.record()->IoBarAddress);
}

TEST(TolvaPhyTest, RegistersOfACopperRow) {
  tolva_test::ModuleRig rig(OMBEL_DEV_ID_HOSMI_COPPER);
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
  const OXA_ADAPTER_HANDLE handle = rig.handle();

  std::uint32_t id = 0;
  ASSERT_EQ(_OxaTolvaGetPhyId(handle, &id), OXA_SUCCESS);
  // The low four bits hold the revision in the IEEE identifier layout and are left out of the
  // comparison.
  EXPECT_EQ(id & ~0xFu, rig.model().phy()->config().id & ~0xFu);
  EXPECT_EQ(_OxaTolvaGetPhyAddress(handle), 1);

  std::uint16_t high = 0;
  std::uint16_t low = 0;
  // Registers 2 and 3 are the upper and lower half of the PHY identifier, so joining them must
  // give the id again.
  ASSERT_EQ(_OxaTolvaReadPhyRegister16(handle, 2, &high), OXA_SUCCESS);
  ASSERT_EQ(_OxaTolvaReadPhyRegister16(handle, 3, &low), OXA_SUCCESS);
  EXPECT_EQ((static_cast<std::uint32_t>(high) << 16 | low) & ~0xFu, id & ~0xFu);

  // The advertisement register takes what is written.
  ASSERT_EQ(_OxaTolvaWritePhyRegister16(handle, 4, 0x0141), OXA_SUCCESS);
  // Looks into the simulated PHY itself, so a write and a read that go wrong in the same way do
  // not pass.
  EXPECT_EQ(rig.model().phy()->Peek(0, 4), 0x0141);
  std::uint16_t value = 0;
  ASSERT_EQ(_OxaTolvaReadPhyRegister16(handle, 4, &value), OXA_SUCCESS);
  EXPECT_EQ(value, 0x0141);

  EXPECT_EQ(_OxaTolvaReadPhyRegister16(handle, 4, nullptr), OXA_INVALID_PARAMETER);
  EXPECT_EQ(_OxaTolvaReadPhyRegister16(nullptr, 4, &value), kInvalidHandle);
  EXPECT_EQ(_OxaTolvaWritePhyRegister16(nullptr, 4, 0), kInvalidHandle);
  // Here a null handle gives the parameter error, unlike the register calls above. The address
  // getter answers -1, which lies outside the MDIO address range of 0 to 31.
  EXPECT_EQ(_OxaTolvaGetPhyId(nullptr, &id), OXA_INVALID_PARAMETER);
  EXPECT_EQ(_OxaTolvaGetPhyAddress(nullptr), -1);
}

TEST(TolvaPhyTest, AccessThatTheMdioBusRefusesIsReported) {
  tolva_test::ModuleRig rig(OMBEL_DEV_ID_HOSMI_COPPER);
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
  std::uint32_t id = 0;
  // Reaches the PHY once while the bus still answers, so the failures below come from the stuck
  // bus and not from the set-up.
  ASSERT_EQ(_OxaTolvaGetPhyId(rig.handle(), &id), OXA_SUCCESS);
  rig.model().SetMdicStuck(true);
  std::uint16_t value = 0;
  EXPECT_EQ(_OxaTolvaReadPhyRegister16(rig.handle(), 1, &value), 0xC86A2019u);
  EXPECT_EQ(_OxaTolvaWritePhyRegister16(rig.handle(), 4, 0x01E1), 0xC86A2019u);
}

TEST(TolvaPhyTest, PhyAddressIsTakenOnlyUpTo31) {
  tolva_test::ModuleRig rig(OMBEL_DEV_ID_HOSMI_COPPER);
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
  ASSERT_EQ(_OxaTolvaGetPhyAddress(rig.handle()), 1);
  // 40 does not fit the five address bits of MDIO; the refusal must leave the address at 1.
  EXPECT_EQ(_OxaTolvaSetPhyAddress(rig.handle(), 40), OXA_INVALID_PARAMETER);
  EXPECT_EQ(rig.hw()->phy.addr, 1u);
  EXPECT_EQ(_OxaTolvaSetPhyAddress(rig.handle(), 31), OXA_INVALID_PARAMETER);
  EXPECT_EQ(rig.hw()->phy.addr, 31u);
}

}  // namespace
