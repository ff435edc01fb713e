// The EEPROM PHY on the two 10G boards that carry it: detection on the
// two-wire bus and on MDIO, byte and image access to its EEPROM, reload and
// version, through the public API and the simulated part.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "sdk/oxa/adapters/module3/tests/varn_module_rig.h"
#include "sdk/oxa/adapters/module3/varn_device_ids.h"
#include "sdk/oxa/adapters/module3/varn_eeprom_phy.h"
#include "sdk/oxa/src/devicenvm_i.h"
#include "sdk/oxa/src/devicephy_i.h"
#include "sim/clock.h"
#include "sim/devices/eeprom_phy.h"

namespace varn_test {
namespace eeprom_phy_bus {

constexpr std::uint8_t kPartAddress = 6;
constexpr OXA_STATUS kNotFound = 0xC86A2019;
constexpr OXA_STATUS kReadTimeout = 0xC86A2029;
constexpr OXA_STATUS kWriteTimeout = 0xC86A200C;

nlohmann::json Part(const nlohmann::json& knobs) {
  nlohmann::json part = {{"kind", "eeprom_phy"}, {"address", kPartAddress}, {"byte_us", 5}};
  for (auto it = knobs.begin(); it != knobs.end(); ++it) part[it.key()] = it.value();
  return part;
}

// The I2C board: the part answers at a device address of the two-wire bus.
nlohmann::json I2cBoard(const nlohmann::json& knobs = nlohmann::json::object(), const char* device = "0xBE") {
  return {{"outside_parts", nlohmann::json::array({Part(knobs)})},
          {"i2c_parts", nlohmann::json::array({{{"device", device}, {"part", kPartAddress}}})}};
}

// The MDIO board: a catalogue PHY at 0 and the part at its own address.
nlohmann::json MdioBoard(const nlohmann::json& knobs = nlohmann::json::object(), bool with_part = true) {
  nlohmann::json board = {{"phys", nlohmann::json::array({{{"model", "tn"}, {"address", 0}}})},
                          {"mdio_command_us", 1}};
  if (with_part) board["outside_parts"] = nlohmann::json::array({Part(knobs)});
  return board;
}

sim::EepromPhy& PhyOf(ModuleRig& rig) {
  auto* phy = dynamic_cast<sim::EepromPhy*>(rig.model().mdio().part(kPartAddress));
  if (phy == nullptr) throw std::runtime_error("no EEPROM PHY on the board");
  return *phy;
}

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

std::vector<std::uint32_t> g_progress;
void RecordProgress(std::uint32_t percent) { g_progress.push_back(percent); }

// ---- detection ----

// On the two-wire bus: 0xBE answers at the first read; elsewhere the scan
// runs 0xBE, then 0, 2, 4, ... and takes the first address that answers;
// with no part (or a silent one) all 129 addresses fail: 0xC86A2019.
TEST(VarnEepromPhyDetect, TwoWireScan) {
  struct Case {
    const char* name;
    nlohmann::json board;
    OXA_STATUS status;
    std::uint32_t address;
    std::size_t failed_reads;
  } cases[] = {
      {"at 0xBE", I2cBoard(), OXA_SUCCESS, 0xBE, 0},
      {"at 0x14", I2cBoard(nlohmann::json::object(), "0x14"), OXA_SUCCESS, 0x14, 1 + 10},
      {"absent", nlohmann::json::object(), kNotFound, 0, 129},
      {"silent", I2cBoard({{"silent", true}}), kNotFound, 0, 129},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModuleRig rig(VARN_DEV_ID_EEPROM_PHY_I2C, c.board);
    ASSERT_EQ(rig.Open(0), OXA_SUCCESS) << rig.Log();
    rig.SetLogMask(0x40 | 0x200);  // the hardware code's retry lines and the detection's
    rig.ClearLog();
    rig.model().i2c().Forget();
    OXA_PHY_EEPROM_INFO info = {};
    EXPECT_EQ(OxaDetectPhyEeprom(rig.handle(), &info), c.status);
    const std::string log = rig.Log();
    // Each failed combined read gives up after its own retries once.
    EXPECT_EQ(Count(log, "I2C byte read combined error.\n"), c.failed_reads);
    EXPECT_EQ(info.Detected, c.status == OXA_SUCCESS ? 1 : 0);
    if (c.status == OXA_SUCCESS) {
      EXPECT_EQ(info.Size, 0xFFFFu);
      EXPECT_EQ(rig.record()->ExternalPhyBusAddress, c.address);
      char line[64];
      std::snprintf(line, sizeof line, "Detected Cortina PHY at address 0x%04X\n", c.address);
      EXPECT_NE(log.find(line), std::string::npos) << log;
      EXPECT_EQ(OxaGetPhyAddress(rig.handle()), static_cast<std::int32_t>(c.address));
    } else {
      EXPECT_NE(log.find("Unable to detect Cortina PHY!\n"), std::string::npos);
    }
    if (std::strcmp(c.name, "at 0xBE") == 0) {
      // One combined read: the address byte 0xBE, register 0x0000 with its
      // read mark, the checksum, then 0xBF.
      const auto& sent = rig.model().i2c().sent();
      ASSERT_GE(sent.size(), 5u);
      EXPECT_EQ(sent[0].byte, 0xBE);
      EXPECT_EQ(sent[1].byte, 0x01);
      EXPECT_EQ(sent[2].byte, 0x00);
      EXPECT_EQ(sent[4].byte, 0xBF);
      EXPECT_EQ(std::count_if(sent.begin(), sent.end(), [](const auto& s) { return s.byte == 0xBF; }), 1);
    }
  }
}

// On MDIO: the current address first (the catalogue PHY at 0), then 0 .. 31;
// found, the PHY address stays the part's; absent, the last one tried.
TEST(VarnEepromPhyDetect, MdioScan) {
  {
    ModuleRig rig(VARN_DEV_ID_EEPROM_PHY_MDIO, MdioBoard());
    ASSERT_EQ(rig.Open(0), OXA_SUCCESS) << rig.Log();
    ASSERT_EQ(OxaGetPhyAddress(rig.handle()), 0);
    OXA_PHY_EEPROM_INFO info = {};
    EXPECT_EQ(OxaDetectPhyEeprom(rig.handle(), &info), OXA_SUCCESS) << rig.Log();
    EXPECT_EQ(info.Size, 0xFFFFu);
    EXPECT_EQ(rig.record()->ExternalPhyBusAddress, kPartAddress);
    EXPECT_EQ(OxaGetPhyAddress(rig.handle()), kPartAddress);
  }
  ModuleRig rig(VARN_DEV_ID_EEPROM_PHY_MDIO, MdioBoard(nlohmann::json::object(), false));
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS) << rig.Log();
  OXA_PHY_EEPROM_INFO info = {};
  EXPECT_EQ(OxaDetectPhyEeprom(rig.handle(), &info), kNotFound);
  EXPECT_EQ(info.Detected, 0);
  EXPECT_EQ(OxaGetPhyAddress(rig.handle()), 31);
}

// ---- bytes ----

// The controller's done bit: late is still in time, never is the timeout
// (0xC86A2029 reading, 0xC86A200C writing) after 500 polls 1 ms apart; the
// failing byte only fails at its own address.
TEST(VarnEepromPhyBytes, DoneBitWaits) {
  struct Case {
    const char* name;
    nlohmann::json knobs;
    OXA_STATUS read, write;
  } cases[] = {
      {"quick", {{"byte_us", 5}}, OXA_SUCCESS, OXA_SUCCESS},
      {"late", {{"byte_us", 480'000}}, OXA_SUCCESS, OXA_SUCCESS},
      {"busy", {{"busy", true}}, kReadTimeout, kWriteTimeout},
      {"failing byte 9", {{"failing_byte", 9}}, kReadTimeout, kWriteTimeout},
      {"failing byte 10", {{"failing_byte", 10}}, OXA_SUCCESS, OXA_SUCCESS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModuleRig rig(VARN_DEV_ID_EEPROM_PHY_MDIO, MdioBoard(c.knobs));
    ASSERT_EQ(rig.Open(0), OXA_SUCCESS) << rig.Log();
    sim::EepromPhy& phy = PhyOf(rig);
    phy.set_eeprom(9, 0xA7);
    std::uint8_t byte = 0;
    const std::uint64_t start = sim::now_ns();
    EXPECT_EQ(OxaReadPhyEeprom8(rig.handle(), 9, &byte), c.read) << rig.Log();
    const std::uint64_t elapsed = sim::now_ns() - start;
    if (c.read == OXA_SUCCESS) EXPECT_EQ(byte, 0xA7);
    else EXPECT_GE(elapsed, 500'000'000u);
    EXPECT_EQ(OxaWritePhyEeprom8(rig.handle(), 9, 0x3C), c.write);
    EXPECT_EQ(phy.eeprom(9), c.write == OXA_SUCCESS ? 0x3C : 0xA7);
    // Either way the ownership and the semaphores are given back.
    EXPECT_EQ(rig.record()->PhyFlashInfo.Owned, 0);
    EXPECT_EQ(rig.model().adapter().sync_bits(), 0u);
  }
}

// Erase clears byte 0 only; offsets past the 16-bit EEPROM are refused.
TEST(VarnEepromPhyBytes, EraseAndRange) {
  ModuleRig rig(VARN_DEV_ID_EEPROM_PHY_MDIO, MdioBoard({{"eeprom", "7F 12 34 56"}}));
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS) << rig.Log();
  OXA_PHY_EEPROM_INFO info = {};
  ASSERT_EQ(OxaDetectPhyEeprom(rig.handle(), &info), OXA_SUCCESS);
  sim::EepromPhy& phy = PhyOf(rig);
  EXPECT_EQ(OxaErasePhyEeprom(rig.handle()), OXA_SUCCESS);
  EXPECT_EQ(phy.eeprom(0), 0x00);
  EXPECT_EQ(phy.eeprom(1), 0x12);
  ASSERT_EQ(phy.byte_writes().size(), 1u);
  std::uint8_t byte = 0;
  EXPECT_EQ(_OxaCortinaReadPhyEeprom8(rig.handle(), 0x10000, &byte), OXA_INVALID_PARAMETER);
  EXPECT_EQ(_OxaCortinaWritePhyEeprom8(rig.handle(), 0x10000, 1), OXA_INVALID_PARAMETER);
  EXPECT_EQ(phy.byte_writes().size(), 1u);
}

// ---- images ----

std::vector<std::uint8_t> Image(std::size_t length) {
  std::vector<std::uint8_t> image(length);
  for (std::size_t i = 0; i < length; ++i) image[i] = static_cast<std::uint8_t>(i * 7 + 3);
  image[0] = 0x5A;
  image[1] = 0x21;
  image[2] = 0x07;
  return image;
}

// A 65,535-byte image: byte 0 is cleared first and written last, write mode
// is on for the write and off after it, the end mark is written, the PHY
// reloads and reports the image's version; the image reads back equal.
TEST(VarnEepromPhyImage, WholeImageIsWrittenByteZeroLast) {
  ModuleRig rig(VARN_DEV_ID_EEPROM_PHY_MDIO, MdioBoard({{"eeprom", "7F 10 03"}}));
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS) << rig.Log();
  sim::EepromPhy& phy = PhyOf(rig);
  std::uint32_t version = 0;
  ASSERT_EQ(OxaGetPhyFirmwareVersion(rig.handle(), &version), OXA_SUCCESS);
  EXPECT_EQ(version, 0x1003u);
  std::vector<std::uint8_t> image = Image(0xFFFF);
  rig.SetLogMask(0x200);  // 65,535 bytes: no line per register access
  g_progress.clear();
  ASSERT_EQ(OxaWritePhyEepromImage(rig.handle(), image.data(), 0xFFFF, FALSE, RecordProgress), OXA_SUCCESS)
      << rig.Log();
  const auto& writes = phy.byte_writes();
  ASSERT_EQ(writes.size(), 0xFFFFu + 1);
  EXPECT_EQ(writes.front(), (std::pair<std::uint16_t, std::uint8_t>{0, 0}));
  EXPECT_EQ(writes.back(), (std::pair<std::uint16_t, std::uint8_t>{0, 0x5A}));
  EXPECT_EQ(writes[1].first, 1u);
  EXPECT_EQ(writes[writes.size() - 2].first, 0xFFFEu);
  EXPECT_EQ(phy.Register(EEPROM_PHY_WRITE_MODE), 0u);
  EXPECT_EQ(phy.Register(EEPROM_PHY_WRITE_DONE), 0xD232u);
  EXPECT_EQ(phy.reloads(), 1u);
  ASSERT_EQ(OxaGetPhyFirmwareVersion(rig.handle(), &version), OXA_SUCCESS);
  EXPECT_EQ(version, 0x2107u);
  ASSERT_FALSE(g_progress.empty());
  EXPECT_TRUE(std::is_sorted(g_progress.begin(), g_progress.end()));
  EXPECT_EQ(g_progress.back(), 100u);
  EXPECT_EQ(rig.record()->PhyFlashInfo.Owned, 0);
  EXPECT_EQ(rig.model().adapter().sync_bits(), 0u);

  for (std::uint32_t i = 0; i < 0xFFFF; ++i) ASSERT_EQ(phy.eeprom(static_cast<std::uint16_t>(i)), image[i]) << i;
}

// Byte 700 fails: the write stops there with its status, byte 0 stays 0,
// write mode ends off, no reload; the old microcode's version stays until
// the next load, which finds nothing to load.
TEST(VarnEepromPhyImage, FailingByteLeavesByteZeroClear) {
  ModuleRig rig(VARN_DEV_ID_EEPROM_PHY_MDIO, MdioBoard({{"eeprom", "7F 10 03"}, {"failing_byte", 700}}));
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS) << rig.Log();
  sim::EepromPhy& phy = PhyOf(rig);
  std::vector<std::uint8_t> image = Image(1000);
  EXPECT_EQ(OxaWritePhyEepromImage(rig.handle(), image.data(), 1000, FALSE, nullptr), kWriteTimeout);
  EXPECT_EQ(phy.eeprom(0), 0x00);
  EXPECT_EQ(phy.eeprom(699), image[699]);
  EXPECT_EQ(phy.eeprom(701), 0xFF);
  EXPECT_EQ(phy.Register(EEPROM_PHY_WRITE_MODE), 0u);
  EXPECT_EQ(phy.Register(EEPROM_PHY_WRITE_DONE), 0xD232u);
  EXPECT_EQ(phy.reloads(), 0u);
  EXPECT_EQ(rig.record()->PhyFlashInfo.Owned, 0);
  EXPECT_EQ(rig.model().adapter().sync_bits(), 0u);
  phy.PowerCycle();
  std::uint32_t version = 1;
  ASSERT_EQ(OxaGetPhyFirmwareVersion(rig.handle(), &version), OXA_SUCCESS);
  EXPECT_EQ(version, 0u);
}

// Lengths the 16-bit EEPROM cannot take, and an empty image, are refused
// before anything is written.
TEST(VarnEepromPhyImage, LengthsOutsideTheEepromGiveOne) {
  ModuleRig rig(VARN_DEV_ID_EEPROM_PHY_MDIO, MdioBoard());
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS) << rig.Log();
  sim::EepromPhy& phy = PhyOf(rig);
  std::vector<std::uint8_t> image = Image(0x10000);
  for (const std::uint32_t length : {0x10000u, 0xFFFFFFFFu, 0u}) {
    SCOPED_TRACE(length);
    EXPECT_EQ(_OxaCortinaWritePhyEepromImage(rig.handle(), image.data(), length, FALSE, nullptr),
              OXA_INVALID_PARAMETER);
    EXPECT_EQ(_OxaCortinaReadPhyEepromImage(rig.handle(), image.data(), length == 0 ? 0x10000 : length, nullptr),
              OXA_INVALID_PARAMETER);
  }
  EXPECT_TRUE(phy.byte_writes().empty());
  EXPECT_EQ(phy.Register(EEPROM_PHY_WRITE_MODE), 0u);
  EXPECT_EQ(rig.record()->PhyFlashInfo.Owned, 0);
}

// The image paths give the ownership back for 5 ms every 512 bytes (at 0,
// 512 and 1024 of 1100 bytes, then at the end) and record progress.
TEST(VarnEepromPhyImage, ReadPausesEvery512Bytes) {
  ModuleRig rig(VARN_DEV_ID_EEPROM_PHY_MDIO, MdioBoard());
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS) << rig.Log();
  sim::EepromPhy& phy = PhyOf(rig);
  for (std::uint16_t i = 0; i < 1100; ++i) phy.set_eeprom(i, static_cast<std::uint8_t>(i ^ 0x55));
  OXA_PHY_EEPROM_INFO info = {};
  ASSERT_EQ(OxaDetectPhyEeprom(rig.handle(), &info), OXA_SUCCESS);
  std::vector<std::uint8_t> buffer(1100, 0);
  rig.ClearLog();
  g_progress.clear();
  ASSERT_EQ(_OxaCortinaReadPhyEepromImage(rig.handle(), buffer.data(), 1100, RecordProgress), OXA_SUCCESS);
  for (std::uint16_t i = 0; i < 1100; ++i) ASSERT_EQ(buffer[i], static_cast<std::uint8_t>(i ^ 0x55)) << i;
  EXPECT_EQ(Count(rig.Log(), "Entering: _OxaVarnReleasePhyFlashOwnership"), 4u) << rig.Log();
  EXPECT_EQ(g_progress, (std::vector<std::uint32_t>{0, 23, 46, 69, 93}));
  EXPECT_EQ(rig.record()->PhyFlashInfo.Owned, 0);
  EXPECT_EQ(rig.model().adapter().sync_bits(), 0u);
}

// ---- ownership ----

// Every EEPROM routine, under each knob, with and without the caller's PHY
// flash ownership: the ownership and the NVM ownership under it end as they
// began, and no semaphore stays held.
TEST(VarnEepromPhyOwnership, EndsAsBefore) {
  const nlohmann::json knobs[] = {nlohmann::json::object(), {{"busy", true}}, {{"failing_byte", 1}},
                                  {{"silent", true}}};
  for (const nlohmann::json& k : knobs) {
    for (const bool held : {false, true}) {
      SCOPED_TRACE(k.dump() + (held ? " held" : " not held"));
      ModuleRig rig(VARN_DEV_ID_EEPROM_PHY_MDIO, MdioBoard(k));
      ASSERT_EQ(rig.Open(0), OXA_SUCCESS) << rig.Log();
      rig.record()->PhyEepromInfo.Size = 0xFFFF;  // as detected, also for the silent part
      rig.record()->PhyEepromInfo.Detected = 1;
      rig.record()->ExternalPhyBusAddress = kPartAddress;
      if (held) ASSERT_EQ(OxaAcquirePhyFlashOwnership(rig.handle()), OXA_SUCCESS);
      std::uint8_t byte = 0;
      std::vector<std::uint8_t> image(600, 0x11);
      (void)_OxaCortinaReadPhyEeprom8(rig.handle(), 1, &byte);
      (void)_OxaCortinaWritePhyEeprom8(rig.handle(), 1, 2);
      (void)_OxaCortinaErasePhyEeprom(rig.handle());
      (void)_OxaCortinaReadPhyEepromImage(rig.handle(), image.data(), 600, nullptr);
      (void)_OxaCortinaWritePhyEepromImage(rig.handle(), image.data(), 600, FALSE, nullptr);
      EXPECT_EQ(rig.record()->PhyFlashInfo.Owned, held ? 1 : 0);
      // The NVM ownership that arbitrates the PHY's storage stays the caller's.
      const OXA_FLASH_INFO& flash = rig.record()->FlashInfo;
      EXPECT_EQ(flash.ReadOwnershipHeld != 0 || flash.WriteOwnershipHeld != 0, held);
      if (held) ASSERT_EQ(OxaReleasePhyFlashOwnership(rig.handle()), OXA_SUCCESS);
      EXPECT_EQ(rig.model().adapter().sync_bits(), 0u);
    }
  }
}

// ---- version ----

// The version word's fields; a selector other than 0 gives 1; a PHY that
// does not answer leaves the string untouched and still answers 0; the
// I2C board reads the version over the two-wire bus.
TEST(VarnEepromPhyVersion, FieldsAndString) {
  {
    ModuleRig rig(VARN_DEV_ID_EEPROM_PHY_I2C, I2cBoard({{"eeprom", "01 A3 4C"}}));
    ASSERT_EQ(rig.Open(0), OXA_SUCCESS) << rig.Log();
    std::uint32_t fields[5] = {1, 1, 1, 1, 1};
    ASSERT_EQ(OxaGetPhyFirmwareVersionEx(rig.handle(), 0, fields), OXA_SUCCESS) << rig.Log();
    EXPECT_EQ(fields[0], 0x8000000Au);
    EXPECT_EQ(fields[1], 0x80000003u);
    EXPECT_EQ(fields[2], 0x8000004Cu);
    EXPECT_EQ(fields[3], 0u);
    EXPECT_EQ(fields[4], 0u);
    EXPECT_EQ(OxaGetPhyFirmwareVersionEx(rig.handle(), 1, fields), OXA_INVALID_PARAMETER);
    char text[16] = "untouched";
    ASSERT_EQ(OxaGetPhyFirmwareVersionString(rig.handle(), 0, text, sizeof text), OXA_SUCCESS);
    EXPECT_STREQ(text, "A.3.4C");
    char small[4] = "xyz";
    ASSERT_EQ(OxaGetPhyFirmwareVersionString(rig.handle(), 0, small, sizeof small), OXA_SUCCESS);
    EXPECT_STREQ(small, "A.3");
  }
  ModuleRig rig(VARN_DEV_ID_EEPROM_PHY_I2C, I2cBoard({{"silent", true}}));
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS) << rig.Log();
  rig.ClearLog();
  char text[16] = "untouched";
  EXPECT_EQ(OxaGetPhyFirmwareVersionString(rig.handle(), 0, text, sizeof text), OXA_SUCCESS);
  EXPECT_STREQ(text, "untouched");
  EXPECT_NE(rig.Log().find("ERROR: Can't read PHY global control 2 register.\n"), std::string::npos);
  std::uint32_t version = 0;
  EXPECT_EQ(OxaGetPhyFirmwareVersion(rig.handle(), &version), kNotFound);
}

// The I2C board's register operations are combined transfers at the
// detected address (the MDIO device is ignored); its EEPROM works over them.
TEST(VarnEepromPhyRegisters, TwoWireMapping) {
  ModuleRig rig(VARN_DEV_ID_EEPROM_PHY_I2C, I2cBoard({{"eeprom", "01 02 03"}}));
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS) << rig.Log();
  OXA_PHY_EEPROM_INFO info = {};
  ASSERT_EQ(OxaDetectPhyEeprom(rig.handle(), &info), OXA_SUCCESS);
  sim::EepromPhy& phy = PhyOf(rig);
  ASSERT_EQ(OxaWritePhyRegister16Ex(rig.handle(), 7, 0x0100, 0x1234), OXA_SUCCESS);
  EXPECT_EQ(phy.Register(0x0100), 0x1234u);
  std::uint16_t value = 0;
  ASSERT_EQ(OxaReadPhyRegister16(rig.handle(), EEPROM_PHY_CHIP_ID, &value), OXA_SUCCESS);
  EXPECT_EQ(value, 0x03E5u);
  std::uint8_t byte = 0;
  ASSERT_EQ(OxaReadPhyEeprom8(rig.handle(), 2, &byte), OXA_SUCCESS);
  EXPECT_EQ(byte, 0x03);
  ASSERT_EQ(OxaWritePhyEeprom8(rig.handle(), 3, 0x99), OXA_SUCCESS);
  EXPECT_EQ(phy.eeprom(3), 0x99);
}

// The done bit is read 500 times before the timeout: the address and
// command writes, then exactly 500 status reads (and no data read).
TEST(VarnEepromPhyBytes, TimeoutAfterExactly500Polls) {
  ModuleRig rig(VARN_DEV_ID_EEPROM_PHY_MDIO, MdioBoard({{"busy", true}}));
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS) << rig.Log();
  OXA_PHY_EEPROM_INFO info = {};
  ASSERT_EQ(OxaDetectPhyEeprom(rig.handle(), &info), OXA_SUCCESS);
  sim::EepromPhy& phy = PhyOf(rig);
  std::uint8_t byte = 0;
  const std::uint64_t before = phy.accesses();
  EXPECT_EQ(_OxaCortinaReadPhyEeprom8Unlocked(rig.handle(), 4, &byte), kReadTimeout);
  EXPECT_EQ(phy.accesses() - before, 2u + 500u);
  const std::uint64_t write_before = phy.accesses();
  EXPECT_EQ(_OxaCortinaWritePhyEeprom8Unlocked(rig.handle(), 4, 1), kWriteTimeout);
  // Address, data and command, then the polls.
  EXPECT_EQ(phy.accesses() - write_before, 3u + 500u);
}

// The scan takes only the PHY's id: another combined-access device that
// answers below the PHY's address is passed over.
TEST(VarnEepromPhyDetect, OtherDevicesArePassedOver) {
  nlohmann::json board = I2cBoard(nlohmann::json::object(), "0x14");
  board["i2c_register_device"] = 0x02;
  ModuleRig rig(VARN_DEV_ID_EEPROM_PHY_I2C, board);
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS) << rig.Log();
  std::uint16_t other = 0xFFFF;
  ASSERT_EQ(OxaReadI2CCombined(rig.handle(), 0x0000, &other, 0x02), OXA_SUCCESS);
  ASSERT_NE(other, 0x03E5u);
  OXA_PHY_EEPROM_INFO info = {};
  ASSERT_EQ(OxaDetectPhyEeprom(rig.handle(), &info), OXA_SUCCESS);
  EXPECT_EQ(rig.record()->ExternalPhyBusAddress, 0x14u);
}

// The image write pauses at bytes 512 and 1024 of 1100, then releases at
// the end: three releases; the caller's ownership is never paused.
TEST(VarnEepromPhyImage, WritePausesEvery512Bytes) {
  ModuleRig rig(VARN_DEV_ID_EEPROM_PHY_MDIO, MdioBoard());
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS) << rig.Log();
  OXA_PHY_EEPROM_INFO info = {};
  ASSERT_EQ(OxaDetectPhyEeprom(rig.handle(), &info), OXA_SUCCESS);
  std::vector<std::uint8_t> image = Image(1100);
  rig.ClearLog();
  ASSERT_EQ(_OxaCortinaWritePhyEepromImage(rig.handle(), image.data(), 1100, FALSE, nullptr), OXA_SUCCESS);
  EXPECT_EQ(Count(rig.Log(), "Entering: _OxaVarnReleasePhyFlashOwnership"), 3u);
  ASSERT_EQ(OxaAcquirePhyFlashOwnership(rig.handle()), OXA_SUCCESS);
  rig.ClearLog();
  ASSERT_EQ(_OxaCortinaWritePhyEepromImage(rig.handle(), image.data(), 1100, FALSE, nullptr), OXA_SUCCESS);
  EXPECT_EQ(Count(rig.Log(), "Entering: _OxaVarnReleasePhyFlashOwnership"), 0u);
  EXPECT_EQ(rig.record()->PhyFlashInfo.Owned, 1);
  ASSERT_EQ(OxaReleasePhyFlashOwnership(rig.handle()), OXA_SUCCESS);
}

}  // namespace eeprom_phy_bus
}  // namespace varn_test
