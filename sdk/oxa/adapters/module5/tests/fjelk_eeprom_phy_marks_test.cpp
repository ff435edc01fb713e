// The 40G board's EEPROM PHY on a port's bit-banged lines while the firmware
// uses the port whenever its PHY debug mode is off: every routine holds the
// firmware off for its transfers and ends with the debug-mode flags, the NVM
// holder and the ownership marks it found, whoever held them before, under
// each of the part's and the lines' faults; the image routines hold the PHY
// flash ownership (NVM ownership, debug mode with the PHY's lines) while they
// work.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sdk/oxa/adapters/module3/varn_eeprom_phy.h"
#include "sdk/oxa/adapters/module5/fjelk_device_ids.h"
#include "sdk/oxa/adapters/module5/fjelk_i.h"
#include "sdk/oxa/adapters/module5/tests/fjelk_module_rig.h"
#include "sdk/oxa/src/devicenvm_i.h"
#include "sdk/oxa/src/devicephy_i.h"
#include "sim/devices/eeprom_phy.h"
#include "sim/devices/fjelk_firmware.h"

namespace fjelk_eeprom_phy_marks_test {
namespace {

using fjelk_test::kPortToolFlags;
using fjelk_test::ModuleRig;

constexpr std::uint8_t kPartAddress = 3;
constexpr std::uint8_t kLinesAddress = 0xBE;
constexpr OXA_STATUS kNotFound = 0xC86A2019;
constexpr OXA_STATUS kRetriesOut = 0xC86A0004;
constexpr OXA_STATUS kI2cFailed = 0xC86A8002;

// The EEPROM PHY on port 2's lines at 0xBE (port 2's select register has the
// I2C-lines bit) and at port 0's MDIO address; the firmware uses the lines
// every 200 µs unless held off. Firmware interface 1.9 reaches the PHY's
// registers with its own PHY commands, so only the detection goes over the
// lines; with 1.8 every register access does.
nlohmann::json Board(const nlohmann::json& part_knobs, const nlohmann::json& slot_knobs, std::uint32_t api_minor) {
  nlohmann::json part = {{"kind", "eeprom_phy"}, {"address", kPartAddress}, {"byte_us", 5}, {"eeprom", "7F 01 02"}};
  part.update(part_knobs);
  nlohmann::json slot = {{"port", 2}, {"device", "0xBE"}, {"part", kPartAddress}};
  slot.update(slot_knobs);
  return {{"device_id", FJELK_DEV_ID_ROSKIM_CORTINA},
          {"api_minor", api_minor},
          {"registers", {{"0x881C0", "0x60"}, {"0x881C8", "0x1"}}},
          {"outside_parts", nlohmann::json::array({part})},
          {"i2c_lines", nlohmann::json::array({slot})},
          {"interference_us", 200}};
}

// What a routine must leave as it found it.
struct Marks {
  std::uint8_t owned, interface, nvm_write, nvm_read, debug;
  int nvm_holder;
  bool operator==(const Marks&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Marks& m) {
  return os << "owned " << int{m.owned} << " interface " << int{m.interface} << " nvm " << int{m.nvm_write} << "/"
            << int{m.nvm_read} << " debug 0x" << std::hex << int{m.debug} << std::dec << " holder " << m.nvm_holder;
}
Marks MarksOf(const ModuleRig& rig) {
  const OXA_ADAPTER_STRUCTURE* r = rig.record();
  return {r->PhyFlashInfo.Owned,          r->PhyInterfaceOwned, r->FlashInfo.WriteOwnershipHeld,
          r->FlashInfo.ReadOwnershipHeld, rig.model().firmware().phy_debug_flags(),
          rig.model().firmware().nvm_holder()};
}

// The marks an image routine holds while it works, seen from its progress
// callback.
const ModuleRig* g_watched = nullptr;
std::vector<Marks> g_during;
void Watch(std::uint32_t) { g_during.push_back(MarksOf(*g_watched)); }
void ExpectHeldDuring(const char* routine) {
  for (const Marks& m : g_during) {
    EXPECT_EQ(m.owned, 1) << routine;
    EXPECT_EQ(m.interface, 1) << routine;
    EXPECT_EQ(m.debug, 0x30) << routine;
    EXPECT_NE(m.nvm_holder, -1) << routine;
  }
  g_during.clear();
}

enum class Holder { kNone, kInterface, kFlash };
const char* Name(Holder h) {
  switch (h) {
    case Holder::kNone: return "nothing held";
    case Holder::kInterface: return "PHY interface held";
    case Holder::kFlash: return "PHY flash held";
  }
  return "";
}

TEST(FjelkEepromPhyMarks, EveryRoutineUnderEachKnobEndsWithTheMarksItFound) {
  struct Case {
    const char* name;
    std::uint32_t api_minor;
    nlohmann::json part, slot;
    // Expected statuses: detection, byte write at 3, byte read at 3, image
    // write of 8 bytes, image read of 8 bytes, firmware version, erase.
    OXA_STATUS detect, write8, read8, write_image, read_image, version, erase;
    std::vector<Holder> holders;
  };
  const std::vector<Holder> all = {Holder::kNone, Holder::kInterface, Holder::kFlash};
  const nlohmann::json none = nlohmann::json::object();
  // (Failures over the lines are slow, each retried: every holder meets one
  // kind of them, by one firmware interface.)
  const Case cases[] = {
      {"fine", 9, none, none, OXA_SUCCESS, OXA_SUCCESS, OXA_SUCCESS, OXA_SUCCESS, OXA_SUCCESS, OXA_SUCCESS,
       OXA_SUCCESS, all},
      {"fine", 8, none, none, OXA_SUCCESS, OXA_SUCCESS, OXA_SUCCESS, OXA_SUCCESS, OXA_SUCCESS, OXA_SUCCESS,
       OXA_SUCCESS, all},
      {"failing byte 5", 9, {{"failing_byte", 5}}, none, OXA_SUCCESS, OXA_SUCCESS, OXA_SUCCESS,
       OXA_STATUS_EEPROM_WRITE_FAILURE, OXA_STATUS_EEPROM_READ_FAILED, OXA_SUCCESS, OXA_SUCCESS, all},
      // The lines do not answer: the detection fails, and with 1.8 every
      // register access; 1.9's PHY commands still reach the part.
      {"no acknowledge", 9, none, {{"nack", true}}, kNotFound, OXA_SUCCESS, OXA_SUCCESS, OXA_SUCCESS, OXA_SUCCESS,
       OXA_SUCCESS, OXA_SUCCESS, {Holder::kNone, Holder::kInterface}},
      {"no acknowledge", 8, none, {{"nack", true}}, kNotFound, kI2cFailed, kI2cFailed, kRetriesOut, kRetriesOut,
       kI2cFailed, kI2cFailed, {Holder::kNone, Holder::kFlash}},
  };
  for (const Case& c : cases) {
    for (const Holder holder : c.holders) {
      SCOPED_TRACE(std::string(c.name) + ", interface 1." + std::to_string(c.api_minor) + ", " + Name(holder));
      ModuleRig rig(Board(c.part, c.slot, c.api_minor));
      ASSERT_EQ(rig.Open(kPortToolFlags), OXA_SUCCESS) << rig.Log();
      sim::EepromPhy& phy = *dynamic_cast<sim::EepromPhy*>(rig.model().OutsidePart(kPartAddress));
      if (holder == Holder::kInterface) ASSERT_EQ(OxaAcquirePhyInterfaceOwnership(rig.handle()), OXA_SUCCESS);
      if (holder == Holder::kFlash) ASSERT_EQ(OxaAcquirePhyFlashOwnership(rig.handle()), OXA_SUCCESS);
      const Marks before = MarksOf(rig);
      // Debug mode is off unless the caller's ownership turned it on (this
      // board's ownership takes the PHY's lines too).
      EXPECT_EQ(before.debug, holder == Holder::kNone ? 0x00 : 0x30);

      OXA_PHY_EEPROM_INFO info = {};
      EXPECT_EQ(OxaDetectPhyEeprom(rig.handle(), &info), c.detect) << rig.Log();
      EXPECT_EQ(MarksOf(rig), before) << "detection";
      if (c.detect != OXA_SUCCESS) {
        // What a detection on a quieter day found: the routines below run.
        EXPECT_EQ(info.Detected, 0);
        rig.record()->I2cBitBangPort = 2;
        rig.record()->ExternalPhyBusAddress = kLinesAddress;
        rig.record()->PhyEepromInfo.Size = 0xFFFF;
        rig.record()->PhyEepromInfo.Detected = 1;
      }

      EXPECT_EQ(OxaWritePhyEeprom8(rig.handle(), 3, 0x5A), c.write8);
      EXPECT_EQ(MarksOf(rig), before) << "byte write";
      std::uint8_t byte = 0;
      EXPECT_EQ(OxaReadPhyEeprom8(rig.handle(), 3, &byte), c.read8);
      EXPECT_EQ(MarksOf(rig), before) << "byte read";
      if (c.write8 == OXA_SUCCESS) {
        EXPECT_EQ(byte, 0x5A);
        EXPECT_EQ(phy.eeprom(3), 0x5A);
      }

      std::vector<std::uint8_t> image(8);
      for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(0x40 + i);
      g_watched = &rig;
      EXPECT_EQ(OxaWritePhyEepromImage(rig.handle(), image.data(), 8, FALSE, Watch), c.write_image) << rig.Log();
      EXPECT_EQ(MarksOf(rig), before) << "image write";
      EXPECT_EQ(g_during.size(), 1u);  // the 100 at the end, before the release
      ExpectHeldDuring("image write");
      EXPECT_EQ(phy.Register(EEPROM_PHY_WRITE_MODE), 0u);
      std::vector<std::uint8_t> back(8, 0xEE);
      // (The public image read takes a buffer of the whole EEPROM.)
      EXPECT_EQ(_OxaFjelkCortinaReadPhyEepromImage(rig.handle(), back.data(), 8, Watch), c.read_image);
      EXPECT_EQ(MarksOf(rig), before) << "image read";
      EXPECT_EQ(g_during.size(), c.read_image == kRetriesOut ? 0u : 1u);  // byte 0's
      ExpectHeldDuring("image read");
      if (c.write_image == OXA_SUCCESS) {
        EXPECT_EQ(back, image);
        EXPECT_EQ(phy.reloads(), 1u);
      } else {
        // Byte 0 cleared first stays cleared when the write broke off later.
        EXPECT_EQ(phy.eeprom(0), c.write8 == OXA_SUCCESS ? 0x00 : 0x7F);
        EXPECT_EQ(phy.reloads(), 0u);
      }

      std::uint32_t version = 0;
      EXPECT_EQ(OxaGetPhyFirmwareVersion(rig.handle(), &version), c.version);
      EXPECT_EQ(MarksOf(rig), before) << "version";
      if (c.write_image == OXA_SUCCESS) EXPECT_EQ(version, 0x4142u);
      EXPECT_EQ(OxaErasePhyEeprom(rig.handle()), c.erase);
      EXPECT_EQ(MarksOf(rig), before) << "erase";
      if (c.erase == OXA_SUCCESS) EXPECT_EQ(phy.eeprom(0), 0x00);

      if (holder == Holder::kInterface) ASSERT_EQ(OxaReleasePhyInterfaceOwnership(rig.handle()), OXA_SUCCESS);
      if (holder == Holder::kFlash) ASSERT_EQ(OxaReleasePhyFlashOwnership(rig.handle()), OXA_SUCCESS);
      EXPECT_EQ(MarksOf(rig), (Marks{0, 0, 0, 0, 0, -1}));
    }
  }
}

}  // namespace
}  // namespace fjelk_eeprom_phy_marks_test
