// The 40G board's EEPROM PHY: its registers through the firmware's PHY
// commands (MDIO device 1 at the port's address), the 40G image read and
// write, and the port search of the detection.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "sdk/oxa/adapters/module3/varn_eeprom_phy.h"
#include "sdk/oxa/adapters/module5/fjelk_device_ids.h"
#include "sdk/oxa/adapters/module5/fjelk_i.h"
#include "sdk/oxa/adapters/module5/tests/fjelk_module_rig.h"
#include "sdk/oxa/src/devicenvm_i.h"
#include "sdk/oxa/src/devicephy_i.h"
#include "sim/clock.h"
#include "sim/devices/combined_i2c_slave.h"
#include "sim/devices/eeprom_phy.h"
#include "sim/devices/fjelk_board.h"
#include "sim/devices/fjelk_firmware.h"

namespace fjelk_eeprom_phy_test {

using fjelk_test::kPortToolFlags;
using fjelk_test::ModuleRig;

constexpr std::uint8_t kPartAddress = 3;

// Port 0's external PHY at MDIO address 3 is the EEPROM PHY; select
// registers without the I2C-lines bit.
nlohmann::json Board(const nlohmann::json& knobs = nlohmann::json::object()) {
  nlohmann::json part = {{"kind", "eeprom_phy"}, {"address", kPartAddress}, {"byte_us", 5}};
  for (auto it = knobs.begin(); it != knobs.end(); ++it) part[it.key()] = it.value();
  return {{"device_id", FJELK_DEV_ID_ROSKIM_CORTINA},
          {"registers", {{"0x881C0", "0x60"}}},
          {"outside_parts", nlohmann::json::array({part})}};
}

sim::EepromPhy& PhyOf(ModuleRig& rig) {
  auto* phy = dynamic_cast<sim::EepromPhy*>(rig.model().OutsidePart(kPartAddress));
  if (phy == nullptr) throw std::runtime_error("no EEPROM PHY on the board");
  return *phy;
}

// The same part on port 2's bit-banged lines at 0xBE, port 2's select
// register with the I2C-lines bit; more ports with the bit (nothing on
// their lines) when asked.
nlohmann::json LinesBoard(const nlohmann::json& knobs = nlohmann::json::object(),
                          std::initializer_list<int> more_ports = {},
                          const nlohmann::json& slot_extra = nlohmann::json::object()) {
  nlohmann::json b = Board(knobs);
  b["registers"]["0x881C8"] = "0x1";
  for (int p : more_ports) {
    char key[16];
    std::snprintf(key, sizeof key, "0x%X", 0x881C0 + 4 * p);
    b["registers"][key] = "0x1";
  }
  nlohmann::json slot = {{"port", 2}, {"device", "0xBE"}, {"part", kPartAddress}};
  slot.update(slot_extra);
  b["i2c_lines"] = nlohmann::json::array({slot});
  return b;
}

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

std::vector<std::uint8_t> Image(std::size_t length) {
  std::vector<std::uint8_t> image(length);
  for (std::size_t i = 0; i < length; ++i) image[i] = static_cast<std::uint8_t>(i * 5 + 1);
  image[0] = 0x33;
  image[1] = 0x40;
  image[2] = 0x12;
  return image;
}

// No port's select register has the I2C-lines bit: no detection runs, the
// answer is 0 and the EEPROM stays undetected (so the public byte access,
// bounded by the size, refuses); the PHY interface ownership ends as before.
TEST(FjelkEepromPhy, NoLinesPortLeavesItUndetected) {
  for (const bool held : {false, true}) {
    SCOPED_TRACE(held ? "interface held" : "interface not held");
    ModuleRig rig(Board());
    ASSERT_EQ(rig.Open(kPortToolFlags), OXA_SUCCESS) << rig.Log();
    if (held) ASSERT_EQ(OxaAcquirePhyInterfaceOwnership(rig.handle()), OXA_SUCCESS);
    const std::uint8_t before = rig.record()->PhyInterfaceOwned;
    OXA_PHY_EEPROM_INFO info = {};
    EXPECT_EQ(OxaDetectPhyEeprom(rig.handle(), &info), OXA_SUCCESS) << rig.Log();
    EXPECT_EQ(info.Detected, 0);
    EXPECT_EQ(rig.record()->PhyInterfaceOwned, before);
    std::uint8_t byte = 0;
    EXPECT_EQ(OxaReadPhyEeprom8(rig.handle(), 1, &byte), OXA_INVALID_PARAMETER);
    EXPECT_EQ(PhyOf(rig).accesses(), 0u);
    // Once detected, it is not searched again.
    rig.record()->PhyEepromInfo.Detected = 1;
    rig.record()->I2cBitBangPort = 2;
    EXPECT_EQ(_OxaFjelkCortinaDetectI2CPhyEeprom(rig.handle()), OXA_SUCCESS);
    EXPECT_NE(rig.Log().find("Cortina PHY already detected at port 0x2. Skipping detection"), std::string::npos);
  }
}

// The image write of the 40G board: byte 0 cleared first and written last,
// write mode on and off, the end mark, the reload under the ownership; the
// image read returns it, checking byte 0 first.
TEST(FjelkEepromPhy, ImageWriteAndRead) {
  ModuleRig rig(Board({{"eeprom", "7F 01 02"}}));
  ASSERT_EQ(rig.Open(kPortToolFlags), OXA_SUCCESS) << rig.Log();
  sim::EepromPhy& phy = PhyOf(rig);
  std::uint32_t version = 0;
  ASSERT_EQ(OxaGetPhyFirmwareVersion(rig.handle(), &version), OXA_SUCCESS) << rig.Log();
  EXPECT_EQ(version, 0x0102u);
  std::vector<std::uint8_t> image = Image(700);
  ASSERT_EQ(_OxaFjelkCortinaWritePhyEepromImage(rig.handle(), image.data(), 700, FALSE, nullptr), OXA_SUCCESS)
      << rig.Log();
  const auto& writes = phy.byte_writes();
  ASSERT_EQ(writes.size(), 701u);
  EXPECT_EQ(writes.front(), (std::pair<std::uint16_t, std::uint8_t>{0, 0}));
  EXPECT_EQ(writes.back(), (std::pair<std::uint16_t, std::uint8_t>{0, 0x33}));
  EXPECT_EQ(phy.Register(EEPROM_PHY_WRITE_MODE), 0u);
  EXPECT_EQ(phy.Register(EEPROM_PHY_WRITE_DONE), 0xD232u);
  EXPECT_EQ(phy.reloads(), 1u);
  ASSERT_EQ(OxaGetPhyFirmwareVersion(rig.handle(), &version), OXA_SUCCESS);
  EXPECT_EQ(version, 0x4012u);
  std::vector<std::uint8_t> back(700, 0);
  ASSERT_EQ(_OxaFjelkCortinaReadPhyEepromImage(rig.handle(), back.data(), 700, nullptr), OXA_SUCCESS);
  EXPECT_EQ(back, image);
  EXPECT_EQ(rig.record()->PhyFlashInfo.Owned, 0);
  // Lengths the EEPROM cannot take give 1 before any access.
  const std::uint64_t accesses = phy.accesses();
  EXPECT_EQ(_OxaFjelkCortinaWritePhyEepromImage(rig.handle(), image.data(), 0x10000, FALSE, nullptr),
            OXA_INVALID_PARAMETER);
  EXPECT_EQ(_OxaFjelkCortinaWritePhyEepromImage(rig.handle(), image.data(), 0, FALSE, nullptr),
            OXA_INVALID_PARAMETER);
  EXPECT_EQ(_OxaFjelkCortinaReadPhyEepromImage(rig.handle(), back.data(), 0x10000, nullptr), OXA_INVALID_PARAMETER);
  EXPECT_EQ(phy.accesses(), accesses);
}

// A byte that fails: the write stops with its status, byte 0 stays 0, write
// mode ends off, no reload. A busy EEPROM: the read's first byte is tried
// 100 times, 100 ms apart, then 0xC86A0004. Ownership ends as before.
TEST(FjelkEepromPhy, FailuresEndClean) {
  {
    ModuleRig rig(Board({{"eeprom", "7F 01 02"}, {"failing_byte", 300}}));
    ASSERT_EQ(rig.Open(kPortToolFlags), OXA_SUCCESS) << rig.Log();
    sim::EepromPhy& phy = PhyOf(rig);
    std::vector<std::uint8_t> image = Image(400);
    EXPECT_EQ(_OxaFjelkCortinaWritePhyEepromImage(rig.handle(), image.data(), 400, FALSE, nullptr), 0xC86A200Cu);
    EXPECT_EQ(phy.eeprom(0), 0u);
    EXPECT_EQ(phy.eeprom(299), image[299]);
    EXPECT_EQ(phy.Register(EEPROM_PHY_WRITE_MODE), 0u);
    EXPECT_EQ(phy.reloads(), 0u);
    EXPECT_EQ(rig.record()->PhyFlashInfo.Owned, 0);
  }
  // (One case: each of the 100 tries waits out its 500 polls.)
  ModuleRig rig(Board({{"busy", true}}));
  ASSERT_EQ(rig.Open(kPortToolFlags), OXA_SUCCESS) << rig.Log();
  ASSERT_EQ(OxaAcquirePhyFlashOwnership(rig.handle()), OXA_SUCCESS);
  std::vector<std::uint8_t> back(16, 0);
  const std::uint64_t start = sim::now_ns();
  EXPECT_EQ(_OxaFjelkCortinaReadPhyEepromImage(rig.handle(), back.data(), 16, nullptr), 0xC86A0004u);
  EXPECT_GE(sim::now_ns() - start, 100u * 100'000'000u);
  EXPECT_EQ(rig.record()->PhyFlashInfo.Owned, 1);
  std::vector<std::uint8_t> image = Image(16);
  EXPECT_EQ(_OxaFjelkCortinaWritePhyEepromImage(rig.handle(), image.data(), 16, FALSE, nullptr), 0xC86A200Cu);
  EXPECT_EQ(rig.record()->PhyFlashInfo.Owned, 1);
  EXPECT_EQ(PhyOf(rig).Register(EEPROM_PHY_WRITE_MODE), 0u);
}

// The search over the ports' lines: the port whose select register has the
// I2C-lines bit is chosen and the PHY found there with one combined read at
// 0xBE; the EEPROM is then reachable through the public API, and the PHY
// interface ownership and debug mode end as before.
TEST(FjelkEepromPhyLines, DetectionChoosesThePort) {
  for (const bool held : {false, true}) {
    SCOPED_TRACE(held ? "interface held" : "interface not held");
    ModuleRig rig(LinesBoard({{"eeprom", "01 02 03"}}));
    ASSERT_EQ(rig.Open(kPortToolFlags), OXA_SUCCESS) << rig.Log();
    EXPECT_EQ(rig.record()->I2cBitBangPort, OXA_I2C_BITBANG_PORT_NONE);
    if (held) ASSERT_EQ(OxaAcquirePhyInterfaceOwnership(rig.handle()), OXA_SUCCESS);
    const std::uint8_t owned = rig.record()->PhyInterfaceOwned;
    const std::uint8_t debug = rig.model().firmware().phy_debug_flags();
    sim::CombinedI2cSlave* slave = rig.model().board().LinesSlaves(2).at(0);
    slave->clear_seen();
    OXA_PHY_EEPROM_INFO info = {};
    ASSERT_EQ(OxaDetectPhyEeprom(rig.handle(), &info), OXA_SUCCESS) << rig.Log();
    EXPECT_EQ(info.Detected, 1);
    EXPECT_EQ(info.Size, 0xFFFFu);
    EXPECT_EQ(rig.record()->I2cBitBangPort, 2u);
    EXPECT_EQ(rig.record()->ExternalPhyBusAddress, 0xBEu);
    EXPECT_NE(rig.Log().find("Detected Cortina PHY at port 0x2\n"), std::string::npos);
    const std::vector<int> one_read = {sim::CombinedI2cSlave::kStart, 0xBE, 0x01, 0x00};
    ASSERT_GE(slave->seen().size(), one_read.size());
    EXPECT_TRUE(std::equal(one_read.begin(), one_read.end(), slave->seen().begin()));
    EXPECT_EQ(std::count(slave->seen().begin(), slave->seen().end(), 0xBF), 1);
    EXPECT_EQ(rig.record()->PhyInterfaceOwned, owned);
    EXPECT_EQ(rig.model().firmware().phy_debug_flags(), debug);
    std::uint8_t byte = 0;
    ASSERT_EQ(OxaReadPhyEeprom8(rig.handle(), 2, &byte), OXA_SUCCESS) << rig.Log();
    EXPECT_EQ(byte, 0x03);
    EXPECT_EQ(OxaGetPhyAddress(rig.handle()), 0xBE);
  }
}

// A port with the bit but nothing on its lines: all 129 addresses fail
// there and the search goes on to the next port (own port 0: 0, 1, 2, 3).
TEST(FjelkEepromPhyLines, EmptyPortIsPassed) {
  ModuleRig rig(LinesBoard(nlohmann::json::object(), {1}));
  ASSERT_EQ(rig.Open(kPortToolFlags), OXA_SUCCESS) << rig.Log();
  OXA_PHY_EEPROM_INFO info = {};
  ASSERT_EQ(OxaDetectPhyEeprom(rig.handle(), &info), OXA_SUCCESS) << rig.Log();
  EXPECT_EQ(rig.record()->I2cBitBangPort, 2u);
  const std::string log = rig.Log();
  EXPECT_EQ(Count(log, "Unable to detect Cortina PHY!\n"), 1u);
  EXPECT_NE(log.find("Detected Cortina PHY at port 0x2\n"), std::string::npos);
}

// No answer on any port with the bit: 0xC86A2019, the last port tried
// named, nothing recorded as detected.
TEST(FjelkEepromPhyLines, NoAnswerNamesTheLastPort) {
  ModuleRig rig(LinesBoard(nlohmann::json::object(), {}, {{"nack", true}}));
  ASSERT_EQ(rig.Open(kPortToolFlags), OXA_SUCCESS) << rig.Log();
  OXA_PHY_EEPROM_INFO info = {};
  EXPECT_EQ(OxaDetectPhyEeprom(rig.handle(), &info), 0xC86A2019u);
  EXPECT_EQ(info.Detected, 0);
  EXPECT_NE(rig.Log().find("Can't detected Cortina PHY at port 0x2\n"), std::string::npos);
  EXPECT_EQ(rig.record()->PhyInterfaceOwned, 0);
}

std::vector<std::uint32_t> g_progress;
void RecordProgress(std::uint32_t percent) { g_progress.push_back(percent); }

// Progress every 256 bytes of the 40G image paths, and 100 at the end of the
// write.
TEST(FjelkEepromPhy, ImageProgress) {
  ModuleRig rig(Board());
  ASSERT_EQ(rig.Open(kPortToolFlags), OXA_SUCCESS) << rig.Log();
  std::vector<std::uint8_t> image = Image(700);
  g_progress.clear();
  ASSERT_EQ(_OxaFjelkCortinaWritePhyEepromImage(rig.handle(), image.data(), 700, FALSE, RecordProgress), OXA_SUCCESS);
  EXPECT_EQ(g_progress, (std::vector<std::uint32_t>{36, 73, 100}));
  g_progress.clear();
  ASSERT_EQ(_OxaFjelkCortinaReadPhyEepromImage(rig.handle(), image.data(), 700, RecordProgress), OXA_SUCCESS);
  EXPECT_EQ(g_progress, (std::vector<std::uint32_t>{0, 36, 73}));
}

// After the detection the shared register routines reach the PHY over the
// chosen port's lines at the detected address (the 40G board's own
// register path for firmware without the EEPROM PHY's PHY commands).
TEST(FjelkEepromPhyLines, RegistersOverTheLines) {
  ModuleRig rig(LinesBoard({{"eeprom", "01 02 03"}}));
  ASSERT_EQ(rig.Open(kPortToolFlags), OXA_SUCCESS) << rig.Log();
  OXA_PHY_EEPROM_INFO info = {};
  ASSERT_EQ(OxaDetectPhyEeprom(rig.handle(), &info), OXA_SUCCESS) << rig.Log();
  sim::CombinedI2cSlave* slave = rig.model().board().LinesSlaves(2).at(0);
  slave->clear_seen();
  ASSERT_EQ(_OxaCortinaWritePhyRegister16(rig.handle(), 0x0100, 0x4321), OXA_SUCCESS) << rig.Log();
  EXPECT_EQ(PhyOf(rig).Register(0x0100), 0x4321u);
  std::uint16_t value = 0;
  ASSERT_EQ(_OxaCortinaReadPhyRegister16(rig.handle(), EEPROM_PHY_VERSION, &value), OXA_SUCCESS);
  EXPECT_EQ(value, 0x0203u);
  ASSERT_FALSE(slave->seen().empty());
  EXPECT_EQ(slave->seen()[1], 0xBE);
  std::uint8_t byte = 0;
  ASSERT_EQ(_OxaCortinaReadPhyEeprom8Unlocked(rig.handle(), 2, &byte), OXA_SUCCESS);
  EXPECT_EQ(byte, 0x03);
}

}  // namespace fjelk_eeprom_phy_test
