// The 10G module's Aquantia PHY flash image read and NVR page writer against
// the simulated copper PHY with its NVR interface and flash: what reaches the
// flash, the progress calls, the PHY semaphore, and the waits that run out.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sdk/oxa/adapters/module3/tests/varn_module_rig.h"
#include "sdk/oxa/adapters/module3/tests/varn_test_values.h"
#include "sdk/oxa/adapters/module3/varn_aquantia.h"
#include "sdk/oxa/adapters/module3/varn_device_ids.h"
#include "sdk/oxa/adapters/module3/varn_i_phy.h"
#include "sdk/oxa/src/device_priv_i.h"
#include "sdk/oxa/src/devicephy_i.h"
#include "sim/devices/varn_nvr.h"

namespace varn_test {
namespace {

using O = OXA_ADAPTER_OPERATIONS;
constexpr OXA_STATUS kSemaphoreBusy = 0xC86A0009;


// A MendoEM_x copper board whose PHY (address 0) has the NVR interface.
struct AquantiaBoard {
  explicit AquantiaBoard(nlohmann::json nvr = nlohmann::json::object(), bool semaphore_stuck = false)
      : rig(VARN_DEV_ID_MENDOEM_X_COPPER,
            {{"phys", nlohmann::json::array({{{"model", "external_copper"}, {"address", 0}, {"nvr", nvr}}})},
             {"smbi_stuck", semaphore_stuck},
             {"regsmp_stuck", semaphore_stuck}}) {
    EXPECT_EQ(rig.Open(0), OXA_SUCCESS);
    // The PHY register operations belong to the link Part's set-up; the
    // module's own routines stand in for them here.
    OXA_ADAPTER_OPERATIONS& ops = rig.record()->Operations;
    _OxaSetOperation<&O::ReadPhyRegister16Ex>(ops, _OxaVarnReadPhyRegister16Ex);
    _OxaSetOperation<&O::WritePhyRegister16Ex>(ops, _OxaVarnWritePhyRegister16Ex);
    // The PHY's processor gives the NVR interface up only to the takeover.
    EXPECT_EQ(_OxaAquantiaAcquirePhyFlash(rig.handle()), OXA_SUCCESS);
    g_progress.clear();
  }
  sim::VarnNvr& nvr() { return *rig.model().mdio().nvr(0); }
  std::uint32_t PhySemaphore() { return VARN_SYNC_PHY0 | VARN_SYNC_TOKEN; }
  // The ReadPhyFlashImage slot (the adapter layer's wrapper first sizes the
  // buffer by the detected flash, which is not what is tested here).
  OXA_STATUS ReadImage(std::uint8_t* buffer, std::uint32_t length) {
    const auto read = _OxaGetOperation<&O::ReadPhyFlashImage>(rig.record()->Operations);
    EXPECT_EQ(read, &_OxaVarnReadAquantiaPhyFlashImage);
    return read != nullptr ? read(rig.handle(), buffer, length, Progress) : 0xC86A0003;
  }
  // What an image write does before each page: write enable, byte counts, offset.
  void PreparePage(std::uint32_t offset) {
    ASSERT_EQ(OxaWritePhyRegister16Ex(rig.handle(), 30, 0xC450, 0x0000), OXA_SUCCESS);
    ASSERT_EQ(OxaWritePhyRegister16Ex(rig.handle(), 30, 0x0100, 0xC006), OXA_SUCCESS);
    ASSERT_EQ(_OxaAquantiaChangePhyNvrConfig(rig.handle(), 4, 0, 3), OXA_SUCCESS);
    ASSERT_EQ(_OxaAquantiaSetPhyFlashOffset(rig.handle(), offset), OXA_SUCCESS);
  }
  ModuleRig rig;
};

TEST(VarnAquantiaFlash, ImageReadHandsOutTheFlashWithProgressAndGivesEverythingBack) {
  AquantiaBoard board;
  std::vector<std::uint8_t>& flash = board.nvr().flash();
  for (std::size_t i = 0; i < flash.size(); ++i) flash[i] = static_cast<std::uint8_t>(i * 7 + (i >> 8));
  // 4095 bytes: the last group stores three of its four bytes.
  std::vector<std::uint8_t> buffer(4096, 0xEE);
  ASSERT_EQ(board.ReadImage(buffer.data(), 4095), OXA_SUCCESS);
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 4095, flash.begin()));
  EXPECT_EQ(buffer[4095], 0xEE);
  std::vector<std::uint32_t> expected;
  for (std::uint32_t i = 0; i < 4095; i += 256) expected.push_back(i * 100 / 4095);
  expected.push_back(100);
  EXPECT_EQ(g_progress, expected);
  // The semaphore and the PHY flash ownership are given back.
  EXPECT_EQ(board.rig.model().adapter().sync_bits() & board.PhySemaphore(), 0u);
  EXPECT_EQ(board.rig.record()->PhyFlashInfo.Owned, 0);
  // One read command per four bytes, each for the next four.
  std::uint32_t reads = 0;
  for (std::uint16_t c : board.nvr().commands()) reads += c == 0x800B ? 1u : 0u;
  EXPECT_EQ(reads, 1024u);
}

TEST(VarnAquantiaFlash, FourKilobyteReadReportsEverySixPercent) {
  AquantiaBoard board;
  std::vector<std::uint8_t> buffer(4096);
  ASSERT_EQ(board.ReadImage(buffer.data(), 4096), OXA_SUCCESS);
  ASSERT_GE(g_progress.size(), 5u);
  EXPECT_EQ(std::vector<std::uint32_t>(g_progress.begin(), g_progress.begin() + 4),
            (std::vector<std::uint32_t>{0, 6, 12, 18}));
  EXPECT_EQ(g_progress.back(), 100u);
}

TEST(VarnAquantiaFlash, PagePastTheImageEndIsPaddedWithOnes) {
  AquantiaBoard board;
  std::vector<std::uint8_t> image(258, 0x00);
  image[256] = 0x12;
  image[257] = 0x34;
  board.PreparePage(256);
  const std::size_t before = board.nvr().commands().size();
  ASSERT_EQ(OxaWritePhyNvrCommand(board.rig.handle(), image.data(), 258, 256), OXA_SUCCESS);
  const std::vector<std::uint16_t> commands(board.nvr().commands().begin() + static_cast<long>(before),
                                            board.nvr().commands().end());
  // 64 program commands, the burst bit on all but the last; then status reads.
  ASSERT_GE(commands.size(), 64u);
  for (std::size_t i = 0; i < 63; ++i) EXPECT_EQ(commands[i], 0xC402) << i;
  EXPECT_EQ(commands[63], 0xC002);
  const std::vector<std::uint8_t>& flash = board.nvr().flash();
  EXPECT_EQ(flash[256], 0x12);
  EXPECT_EQ(flash[257], 0x34);
  for (std::size_t i = 258; i < 512; ++i) ASSERT_EQ(flash[i], 0xFF) << i;
  EXPECT_EQ(flash[255], 0xFF);
  EXPECT_EQ(board.rig.model().adapter().sync_bits() & board.PhySemaphore(), 0u);
}

TEST(VarnAquantiaFlash, DataFlashPartTakesItsOwnProgramOpcode) {
  AquantiaBoard board({{"jedec", 0x1F2400}});
  board.rig.record()->PhyFlashInfo.DeviceId = 0x2400;
  std::vector<std::uint8_t> image(256);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(0xA0 ^ i);
  ASSERT_EQ(_OxaAquantiaChangePhyNvrConfig(board.rig.handle(), 4, 0, 3), OXA_SUCCESS);
  ASSERT_EQ(_OxaAquantiaSetPhyFlashOffset(board.rig.handle(), 0x300), OXA_SUCCESS);
  ASSERT_EQ(OxaWritePhyNvrCommand(board.rig.handle(), image.data(), 256, 0), OXA_SUCCESS);
  std::uint32_t programs = 0;
  for (std::uint16_t c : board.nvr().commands()) programs += (c & ~0x0400) == 0xC082 ? 1u : 0u;
  EXPECT_EQ(programs, 64u);
  EXPECT_TRUE(std::equal(image.begin(), image.end(), board.nvr().flash().begin() + 0x300));
}

TEST(VarnAquantiaFlash, WaitsThatRunOutGiveTimeouts) {
  {
    // The NVR never finishes a command: the page ends at its first group.
    AquantiaBoard board({{"stuck", true}});
    std::vector<std::uint8_t> image(256, 0);
    EXPECT_EQ(OxaWritePhyNvrCommand(board.rig.handle(), image.data(), 256, 0), kTimeout);
    std::uint32_t programs = 0;
    for (std::uint16_t c : board.nvr().commands()) programs += (c & 0xFF) == 0x02 ? 1u : 0u;
    EXPECT_EQ(programs, 1u);
    EXPECT_EQ(board.rig.model().adapter().sync_bits() & board.PhySemaphore(), 0u);
  }
  {
    // The flash stays busy after the page: 60 tests, then the timeout.
    AquantiaBoard board({{"busy_stuck", true}});
    board.PreparePage(0);
    std::vector<std::uint8_t> image(256, 0);
    EXPECT_EQ(OxaWritePhyNvrCommand(board.rig.handle(), image.data(), 256, 0), kTimeout);
  }
}

// The PHY semaphore refused once: the page is not written, the flash wait
// still runs.
VARN_STATUS (*g_acquire)(VARN_HW*, std::uint32_t) = nullptr;
int g_refusals = 0;
VARN_STATUS RefuseOnce(VARN_HW* hw, std::uint32_t mask) {
  if (g_refusals > 0) {
    --g_refusals;
    return -16;
  }
  return g_acquire(hw, mask);
}

TEST(VarnAquantiaFlash, PageWithoutThePhySemaphoreIsNotWritten) {
  AquantiaBoard board;
  board.PreparePage(0);
  VARN_HW* hw = board.rig.hw();
  g_acquire = hw->mac.ops.acquire_swfw_sync;
  hw->mac.ops.acquire_swfw_sync = RefuseOnce;
  g_refusals = 1;
  std::vector<std::uint8_t> image(256, 0);
  const std::size_t before = board.nvr().commands().size();
  EXPECT_EQ(OxaWritePhyNvrCommand(board.rig.handle(), image.data(), 256, 0), kSemaphoreBusy);
  hw->mac.ops.acquire_swfw_sync = g_acquire;
  for (std::size_t i = before; i < board.nvr().commands().size(); ++i)
    EXPECT_NE(board.nvr().commands()[i] & 0x00FF, 0x02) << "a program went out without the semaphore";
  EXPECT_EQ(board.nvr().flash()[0], 0xFF);
}

}  // namespace
}  // namespace varn_test
