// Exact boundaries of the 40G flash paths: a module read that ends at the
// module's end, the bytes a 16- and 32-bit mapped write touches, module sizes
// and pointers of ids the table does not carry, and the flash-busy test's
// bits and time-out.
#include <gtest/gtest.h>

#include <vector>

#include "sdk/oxa/adapters/module5/fjelk_device_ids.h"
#include "sdk/oxa/adapters/module5/fjelk_flash.h"
#include "sdk/oxa/adapters/module5/fjelk_i.h"
#include "sdk/oxa/adapters/module5/tests/fjelk_module_rig.h"
#include "sdk/oxa/src/deviceops_i.h"
#include "sdk/oxa/src/oxaflash.h"
#include "sim/clock.h"
#include "sim/devices/fjelk_nvm.h"

namespace {

using fjelk_test::ModuleRig;

using fjelk_test::kWickmorFlags;
constexpr std::uint32_t kFlashControl = 0xB6108;
constexpr std::uint32_t kBusyRequestGrant = 0x40000030;

TEST(FjelkFlashBounds, ModuleReadMayEndExactlyAtTheModuleEnd) {
  ModuleRig rig(nlohmann::json{{"device_id", FJELK_DEV_ID_DERVOSK_QSFP_A}});
  ASSERT_EQ(rig.Open(kWickmorFlags), OXA_SUCCESS) << rig.Log();
  std::uint32_t size = 0;
  std::uint32_t offset = 0;
  ASSERT_EQ(OxaGetFlashModuleSize(rig.handle(), 1, &size), OXA_SUCCESS);
  ASSERT_EQ(size, 0x2000u);
  ASSERT_EQ(OxaGetFlashModuleOffset(rig.handle(), 1, &offset), OXA_SUCCESS);
  std::vector<std::uint8_t> tail(16, 0);
  ASSERT_EQ(OxaReadFlashModule(rig.handle(), 1, size - 16, tail.data(), 16), OXA_SUCCESS);
  for (std::uint32_t i = 0; i < tail.size(); ++i)
    EXPECT_EQ(tail[i], rig.model().nvm().FlashByte(offset + size - 16 + i)) << i;
  // One byte further is refused, from the same offset and from the next.
  std::vector<std::uint8_t> longer(17, 0);
  EXPECT_EQ(OxaReadFlashModule(rig.handle(), 1, size - 16, longer.data(), 17), 1u);
  EXPECT_EQ(OxaReadFlashModule(rig.handle(), 1, size - 15, longer.data(), 16), 1u);
  EXPECT_EQ(_OxaFjelkFamily(rig.handle())->tools_aq_references, 0);
}

// Without a flash window the bank test and the module read go through the
// firmware's flat space, whose first part is the Shadow RAM the controller
// loaded from the valid bank: module 0 reads as bank 1's words from offset 0
// on. (With a window the bank test sees the raw banks and the read starts at
// 0x10000; FjelkModuleFlash.ShadowRamModuleComesFromTheValidBank.)
TEST(FjelkFlashBounds, ShadowRamModuleOverTheFirmwareIsTheValidBank) {
  ModuleRig rig(nlohmann::json{{"device_id", FJELK_DEV_ID_DERVOSK_QSFP_A}, {"flash_exposed", false},
                               {"image", {{"valid_bank", 1}}}});
  ASSERT_EQ(rig.Open(kWickmorFlags), OXA_SUCCESS) << rig.Log();
  ASSERT_EQ(rig.record()->FlashInfo.MappedWindow, nullptr);
  std::uint32_t offset = 7;
  ASSERT_EQ(OxaGetFlashModuleOffset(rig.handle(), 0, &offset), OXA_SUCCESS);
  EXPECT_EQ(offset, 0u);
  std::vector<std::uint8_t> bytes(4096 + 64);
  ASSERT_EQ(OxaReadFlashModule(rig.handle(), 0, 0x1000 - 64, bytes.data(), static_cast<std::uint32_t>(bytes.size())),
            OXA_SUCCESS);
  for (std::uint32_t i = 0; i < bytes.size(); ++i)
    ASSERT_EQ(bytes[i], rig.model().nvm().FlashByte(sim::kFjelkBank1Offset + 0x1000 - 64 + i)) << i;
  EXPECT_EQ(rig.model().nvm().FlashByte(0), 0xFF);  // bank 0 is not valid in the flash
}

class FjelkMappedWrites : public ::testing::Test {
 protected:
  // Blank-flash mode with a window: the table's raw writes are the mapped ones.
  ModuleRig rig_{nlohmann::json{{"device_id", FJELK_DEV_ID_DERVOSK_QSFP_A}, {"blank_mode", true}}};
  static constexpr std::uint32_t kAt = 0x300 * 4096 + 0x40;

  void SetUp() override {
    ASSERT_EQ(rig_.Open(kWickmorFlags), OXA_SUCCESS) << rig_.Log();
    ASSERT_EQ(_OxaFjelkEraseFlashSector(rig_.handle(), kAt / 4096), OXA_SUCCESS);
  }
  std::vector<std::uint8_t> Around(std::uint32_t at, std::uint32_t count) {
    std::vector<std::uint8_t> bytes(count);
    rig_.model().nvm().ReadFlash(at, bytes);
    return bytes;
  }
};

TEST_F(FjelkMappedWrites, ThirtyTwoBitWriteTouchesExactlyFourBytes) {
  ASSERT_EQ(OxaWriteFlash32(rig_.handle(), kAt, 0x11223344u), OXA_SUCCESS);
  EXPECT_EQ(Around(kAt - 1, 6), (std::vector<std::uint8_t>{0xFF, 0x44, 0x33, 0x22, 0x11, 0xFF}));
  // Through the module's routine itself too (the adapter layer may split the write).
  ASSERT_EQ(_OxaFjelkMemWriteFlash32(rig_.handle(), kAt + 16, 0x00000000u), OXA_SUCCESS);
  EXPECT_EQ(Around(kAt + 15, 6), (std::vector<std::uint8_t>{0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF}));
}

TEST_F(FjelkMappedWrites, SixteenBitWriteTouchesExactlyTwoBytes) {
  ASSERT_EQ(OxaWriteFlash16(rig_.handle(), kAt, 0xABCD), OXA_SUCCESS);
  EXPECT_EQ(Around(kAt - 1, 4), (std::vector<std::uint8_t>{0xFF, 0xCD, 0xAB, 0xFF}));
  ASSERT_EQ(_OxaFjelkMemWriteFlash16(rig_.handle(), kAt + 16, 0x0000), OXA_SUCCESS);
  EXPECT_EQ(Around(kAt + 15, 4), (std::vector<std::uint8_t>{0xFF, 0x00, 0x00, 0xFF}));
}

// Ids without a row in the module table have no size and no pointer word.
TEST(FjelkFlashBounds, IdsOutsideTheTableHaveNoSize) {
  ModuleRig rig(nlohmann::json{{"device_id", FJELK_DEV_ID_DERVOSK_QSFP_A}});
  ASSERT_EQ(rig.Open(kWickmorFlags), OXA_SUCCESS) << rig.Log();
  for (OXA_FLASH_MODULE_ID id : {4u, 13u, 15u, 21u, 28u, 34u, 36u, 38u, 0xFFFFFFFFu}) {
    std::uint32_t size = 0x5A5A;
    EXPECT_EQ(_OxaFjelkGetFlashModuleSize(rig.handle(), id, &size), 1u) << id;
    EXPECT_EQ(size, 0x5A5Au) << id;
  }
  // Table rows with a fixed size answer it.
  std::uint32_t size = 0;
  ASSERT_EQ(_OxaFjelkGetFlashModuleSize(rig.handle(), 19, &size), OXA_SUCCESS);
  EXPECT_EQ(size, 0x2000u);
}

// With every id passing the adapter layer's supported test, those without a
// pointer word are still refused and the output is left alone.
BOOLEAN EverythingSupported(OXA_ADAPTER_HANDLE, OXA_FLASH_MODULE_ID) { return TRUE; }

TEST(FjelkFlashBounds, IdsWithoutAPointerWordAreRefused) {
  ModuleRig rig(nlohmann::json{{"device_id", FJELK_DEV_ID_ROSKIM_QSFP}, {"revision", 0},
                               {"image", {{"map_version", 0x1034}}}});
  ASSERT_EQ(rig.Open(kWickmorFlags), OXA_SUCCESS) << rig.Log();
  std::uint32_t pointer = 0x5A5A;
  // Module 11 has a pointer word only where the map rule holds.
  EXPECT_EQ(_OxaFjelkGetFlashModulePointer(rig.handle(), 11, &pointer), 1u);
  _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::IsFlashModuleSupported>(rig.record()->Operations, EverythingSupported);
  ASSERT_TRUE(OxaIsFlashModuleSupported(rig.handle(), 11));
  for (OXA_FLASH_MODULE_ID id : {4u, 11u, 13u, 15u, 21u, 34u}) {
    EXPECT_EQ(_OxaFjelkGetFlashModulePointer(rig.handle(), id, &pointer), 1u) << id;
    EXPECT_EQ(pointer, 0x5A5Au) << id;
  }
  ASSERT_EQ(_OxaFjelkGetFlashModulePointer(rig.handle(), 10, &pointer), OXA_SUCCESS);
  EXPECT_EQ(pointer, 61u);
}

// Dervosk class: busy only while FL_BUSY, FL_REQ and FL_GNT are all set; a
// busy flash is given up on once the summed waits reach the time-out.
TEST(FjelkFlashBusy, DervoskNeedsAllThreeBitsAndGivesUpAtTheTimeOut) {
  ModuleRig rig(nlohmann::json{{"device_id", FJELK_DEV_ID_DERVOSK_QSFP_A}, {"flash_debug", true}});
  ASSERT_EQ(rig.Open(kWickmorFlags), OXA_SUCCESS) << rig.Log();
  const std::uint32_t idle = rig.Register(kFlashControl) & ~kBusyRequestGrant;
  // FL_GNT follows FL_REQ on an unlocked (debug mode) flash.
  rig.SetRegister(kFlashControl, idle | 0x10);
  ASSERT_EQ(rig.Register(kFlashControl) & 0x30, 0x30u);
  // The busy bit alone, or a granted request without it, is not busy.
  for (std::uint32_t bits : {0x40000000u, 0x00000010u}) {
    rig.SetRegister(kFlashControl, idle | bits);
    const std::uint64_t start = sim::now_ns();
    EXPECT_FALSE(_OxaFjelkIsFlashBusy(rig.handle(), 0, 0)) << std::hex << bits;
    EXPECT_EQ(sim::now_ns(), start) << "an idle flash is not waited on";
  }
  rig.SetRegister(kFlashControl, idle | 0x40000010u);
  ASSERT_EQ(rig.Register(kFlashControl) & kBusyRequestGrant, kBusyRequestGrant);
  std::uint64_t start = sim::now_ns();
  EXPECT_TRUE(_OxaFjelkIsFlashBusy(rig.handle(), 0, 0));
  EXPECT_EQ(sim::now_ns() - start, 500'000'000u);  // 500 ms in 10 ms steps
  start = sim::now_ns();
  EXPECT_TRUE(_OxaFjelkIsFlashBusy(rig.handle(), 30, 10));
  EXPECT_EQ(sim::now_ns() - start, 30'000'000u);
  start = sim::now_ns();
  EXPECT_TRUE(_OxaFjelkIsFlashBusy(rig.handle(), 25, 10));
  EXPECT_EQ(sim::now_ns() - start, 30'000'000u);  // the waits are whole poll intervals
  rig.SetRegister(kFlashControl, idle);
  rig.Close();
  // On a locked flash a request is never granted: busy and request alone are not busy.
  ModuleRig locked(nlohmann::json{{"device_id", FJELK_DEV_ID_DERVOSK_QSFP_A}});
  ASSERT_EQ(locked.Open(kWickmorFlags), OXA_SUCCESS) << locked.Log();
  locked.SetRegister(kFlashControl, locked.Register(kFlashControl) | 0x40000010u);
  ASSERT_EQ(locked.Register(kFlashControl) & kBusyRequestGrant, 0x40000010u);
  EXPECT_FALSE(_OxaFjelkIsFlashBusy(locked.handle(), 0, 0));
  locked.SetRegister(kFlashControl, locked.Register(kFlashControl) & ~kBusyRequestGrant);
}

// Every combination of FL_BUSY, FL_GNT and FL_REQ, as a register read
// shows it (the simulated controller only grants a pending request, so the
// combinations it cannot show come from a stand-in register read).
std::uint32_t g_flash_control = 0;
OxaOperationType<&OXA_ADAPTER_OPERATIONS::ReadMacRegister32> g_read_register = nullptr;

OXA_STATUS ReadWithFlashControl(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t* value) {
  if (offset == kFlashControl) {
    *value = g_flash_control;
    return OXA_SUCCESS;
  }
  return g_read_register(handle, offset, value);
}

TEST(FjelkFlashBusy, DervoskBusyTakesExactlyTheThreeBits) {
  ModuleRig rig(nlohmann::json{{"device_id", FJELK_DEV_ID_DERVOSK_QSFP_A}});
  ASSERT_EQ(rig.Open(kWickmorFlags), OXA_SUCCESS) << rig.Log();
  OXA_ADAPTER_OPERATIONS& ops = rig.record()->Operations;
  g_read_register = _OxaGetOperation<&OXA_ADAPTER_OPERATIONS::ReadMacRegister32>(ops);
  ASSERT_NE(g_read_register, nullptr);
  _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::ReadMacRegister32>(ops, ReadWithFlashControl);
  const std::uint32_t bits[] = {0x40000000u, 0x20u, 0x10u};
  for (std::uint32_t combination = 0; combination < 8; ++combination) {
    std::uint32_t value = 0x0040;  // locked, and otherwise idle
    for (std::uint32_t b = 0; b < 3; ++b)
      if (combination & (1u << b)) value |= bits[b];
    // Bits outside the three never make it busy.
    g_flash_control = value | 0x8000000Fu;
    EXPECT_EQ(_OxaFjelkIsFlashBusy(rig.handle(), 10, 10), combination == 7 ? TRUE : FALSE) << std::hex << value;
  }
  _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::ReadMacRegister32>(ops, g_read_register);
}

TEST(FjelkFlashBusy, RoskimLooksAtItsOwnBusyBitOnly) {
  ModuleRig busy(nlohmann::json{{"device_id", FJELK_DEV_ID_ROSKIM_QSFP}, {"registers", {{"0xB7020", "0x80000000"}}}});
  ASSERT_EQ(busy.Open(kWickmorFlags), OXA_SUCCESS) << busy.Log();
  const std::uint64_t start = sim::now_ns();
  EXPECT_TRUE(_OxaFjelkIsFlashBusy(busy.handle(), 20, 5));
  EXPECT_EQ(sim::now_ns() - start, 20'000'000u);
  // The Dervosk-class bits mean nothing to it.
  busy.Close();
  ModuleRig idle(nlohmann::json{{"device_id", FJELK_DEV_ID_ROSKIM_QSFP}, {"flash_debug", true}});
  ASSERT_EQ(idle.Open(kWickmorFlags), OXA_SUCCESS) << idle.Log();
  idle.SetRegister(kFlashControl, idle.Register(kFlashControl) | 0x40000010u);
  EXPECT_FALSE(_OxaFjelkIsFlashBusy(idle.handle(), 0, 0));
}

}  // namespace
