// The 40G controller's I2C command engine through the module: module EEPROM
// bytes (engine and firmware paths), the module type, the PHY ID NVM, the
// sideband window, the PHY information and address, and the ownership
// brackets around them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sdk/oxa/adapters/module5/fjelk_device_ids.h"
#include "sdk/oxa/adapters/module5/fjelk_i_extphy.h"
#include "sdk/oxa/adapters/module5/tests/fjelk_module_rig.h"
#include "sdk/oxa/src/devicenames_i.h"
#include "sdk/oxa/src/devicenvm_i.h"
#include "sdk/oxa/src/devicephy_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sim/clock.h"

namespace fjelk_i2c_engine_test {
namespace {

using fjelk_test::kPortToolFlags;
using fjelk_test::ModuleRig;

// Exercises I2C, PHY and sideband calls on boards described in JSON and looks at both ends: the
// status and data handed to the caller, and what the modelled devices, I2C engine and firmware
// saw. Every test opens its own rig, so no state passes from one to the next through the adapter.
// The count of engine commands tells whether an access went through the engine or the firmware,
// and the count of debug commands tells whether ownership was taken anew. Accesses take ownership
// for themselves unless the caller already holds it, and must return what they took on success and
// failure alike; ExpectNothingHeld checks this on the driver's record and in the firmware model.
constexpr std::uint16_t kSetPhyDebug = 0x0622;

std::size_t Commands(const ModuleRig& rig, std::uint16_t opcode) {
  // Adds up all queue sets, so a test need not know which one carried the command. The total runs
  // from the start of the rig, so callers compare a count taken before with one taken after.
  std::size_t n = 0;
  for (int set = 0; set < sim::kFjelkQueueSets; ++set)
    for (std::uint16_t op : rig.model().opcodes_processed(set)) n += op == opcode;
  return n;
}

std::uint32_t EngineCommands(const ModuleRig& rig) {
  // Covers ports 0 to 3, so a sum of 0 means that the engine was not used at all.
  std::uint32_t n = 0;
  for (std::uint8_t p = 0; p < 4; ++p) n += rig.model().board().engine_commands(p);
  return n;
}

nlohmann::json Device(int port, const char* address, const std::string& bytes = "") {
  nlohmann::json d = {{"port", port}, {"device", address}};
  // Without bytes the key is left out and the model decides the device's contents.
  if (!bytes.empty()) d["bytes"] = bytes;
  return d;
}

// A board with its I2C devices; the engine path unless the firmware is new
// enough on the Dervosk class.
nlohmann::json Board(std::uint16_t device_id, const nlohmann::json& devices, const nlohmann::json& extra = {}) {
  nlohmann::json b = {{"device_id", device_id}, {"i2c_devices", devices}};
  // The default {} is a null JSON value, not an empty object, and update() throws on it. Keys in
  // extra replace those of the same name set above.
  if (extra.is_object()) b.update(extra);
  return b;
}

// Ownership, NVM resource and debug mode are as at open.
void ExpectNothingHeld(ModuleRig& rig) {
  // The record's flags and the firmware's state are checked separately, since one side could be
  // released while the other is still held; a holder of -1 means that nobody has the NVM.
  EXPECT_EQ(rig.record()->PhyInterfaceOwned, 0);
  EXPECT_EQ(rig.record()->PhyFlashInfo.Owned, 0);
  EXPECT_EQ(rig.model().firmware().phy_debug_flags(), 0);
  EXPECT_EQ(rig.model().firmware().nvm_holder(), -1);
}

TEST(FjelkI2cEngine, ByteWritesKeepTheNextByte) {
  for (const std::uint16_t id : {FJELK_DEV_ID_ROSKIM_QSFP, FJELK_DEV_ID_ROSKIM_SFP_B}) {
    SCOPED_TRACE(id);
    ModuleRig rig(Board(id, nlohmann::json::array({Device(0, "0xA0", "11 22 33 44")})));
    ASSERT_EQ(rig.Open(kPortToolFlags), OXA_SUCCESS) << rig.Log();
    // The device sits on port 0, so the adapter must use that port or the checks below would look
    // at the wrong one.
    ASSERT_EQ(_OxaFjelkHw(rig.handle())->func_caps.mdio_port_num, 0u);
    // Refers to the model's own storage, so later writes show up here without fetching it again.
    std::vector<std::uint8_t>& bytes = *rig.model().board().I2cDevice(0, 0xA0);
    // The engine writes 16-bit words, so writing byte 1 also sends byte 2, which must go out with
    // its old value 0x33.
    ASSERT_EQ(OxaWriteI2CEeprom8(rig.handle(), 1, 0xAB), OXA_SUCCESS) << rig.Log();
    EXPECT_EQ(bytes[0], 0x11);
    EXPECT_EQ(bytes[1], 0xAB);
    EXPECT_EQ(bytes[2], 0x33);
    ASSERT_EQ(OxaWriteI2CEeprom8(rig.handle(), 2, 0xCD), OXA_SUCCESS);
    EXPECT_EQ(bytes[2], 0xCD);
    EXPECT_EQ(bytes[3], 0x44);
    // The last byte: the next one wraps to byte 0.
    ASSERT_EQ(OxaWriteI2CEeprom8(rig.handle(), 0xFF, 0x5A), OXA_SUCCESS);
    EXPECT_EQ(bytes[0xFF], 0x5A);
    EXPECT_EQ(bytes[0], 0x11);
    std::uint8_t value = 0;
    ASSERT_EQ(OxaReadI2CEeprom8(rig.handle(), 1, &value), OXA_SUCCESS);
    EXPECT_EQ(value, 0xAB);
    ASSERT_EQ(OxaReadI2CByte(rig.handle(), 0xA0, 3, &value), OXA_SUCCESS);
    EXPECT_EQ(value, 0x44);
    // Confirms that these boards went through the engine, not the firmware commands.
    EXPECT_GT(rig.model().board().engine_commands(0), 0u);
    ExpectNothingHeld(rig);
  }
}

TEST(FjelkI2cEngine, FailuresAreReportedAndReleaseWhatTheyTook) {
  // Expected statuses for one faulty setup. Reading and writing are listed apart, though they
  // agree in these rows.
  struct Case {
    const char* name;
    nlohmann::json devices;
    nlohmann::json extra;
    OXA_STATUS read;
    OXA_STATUS write;
  };
  // A device that is missing and one that refuses give the same failure; only an engine that never
  // becomes ready is reported as a timeout.
  const Case cases[] = {
      {"absent device", nlohmann::json::array(), {}, FJELK_OXA_I2C_FAILED, FJELK_OXA_I2C_FAILED},
      {"refusing device", nlohmann::json::array({{{"port", 0}, {"device", "0xA0"}, {"nack", true}}}), {},
       FJELK_OXA_I2C_FAILED, FJELK_OXA_I2C_FAILED},
      {"engine never ready", nlohmann::json::array({Device(0, "0xA0")}), {{"i2c_engine", {{"silent", true}}}},
       FJELK_OXA_I2C_TIMEOUT, FJELK_OXA_I2C_TIMEOUT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModuleRig rig(Board(FJELK_DEV_ID_ROSKIM_SFP_B, c.devices, c.extra));
    ASSERT_EQ(rig.Open(kPortToolFlags), OXA_SUCCESS) << rig.Log();
    // The marker 0x77 must survive, which shows that a failed read leaves the caller's byte alone.
    std::uint8_t value = 0x77;
    EXPECT_EQ(OxaReadI2CEeprom8(rig.handle(), 4, &value), c.read);
    EXPECT_EQ(value, 0x77);
    EXPECT_EQ(OxaWriteI2CEeprom8(rig.handle(), 4, 1), c.write);
    ExpectNothingHeld(rig);
  }
}

TEST(FjelkI2cEngine, ByteWritesReachTheDeviceAddressedAndReportRefusals) {
  // Both writable devices start as zeros, so a write that reached the wrong address would show in
  // the other one.
  ModuleRig rig(Board(FJELK_DEV_ID_ROSKIM_QSFP,
                      nlohmann::json::array({Device(0, "0xA0", "00 00 00 00 00 00"), Device(0, "0xA8", "00 00 00 00 00 00"),
                                             {{"port", 0}, {"device", "0xA2"}, {"bytes", "77 66"}, {"read_only", true}}})));
  ASSERT_EQ(rig.Open(kPortToolFlags), OXA_SUCCESS);
  ASSERT_EQ(OxaWriteI2CByte(rig.handle(), 0xA8, 5, 0x3C), OXA_SUCCESS) << rig.Log();
  EXPECT_EQ((*rig.model().board().I2cDevice(0, 0xA8))[5], 0x3C);
  EXPECT_EQ((*rig.model().board().I2cDevice(0, 0xA0))[5], 0x00);
  // A write-protected device reads but refuses the write: not a success.
  std::uint8_t value = 0;
  ASSERT_EQ(OxaReadI2CByte(rig.handle(), 0xA2, 1, &value), OXA_SUCCESS);
  EXPECT_EQ(value, 0x66);
  // The refusal must come back as an error, and the device must still hold 0x77.
  EXPECT_EQ(OxaWriteI2CByte(rig.handle(), 0xA2, 0, 0x11), FJELK_OXA_I2C_FAILED);
  EXPECT_NE(rig.Log().find("Can't write data to I2C eeprom at address 0."), std::string::npos);
  EXPECT_EQ((*rig.model().board().I2cDevice(0, 0xA2))[0], 0x77);
  ExpectNothingHeld(rig);
}

TEST(FjelkI2cEngine, FirmwareSpoilsUnownedCommandsOnly) {
  ModuleRig rig(Board(FJELK_DEV_ID_ROSKIM_SFP_B, nlohmann::json::array({Device(0, "0xA0", "10 20 30 40")}),
                      {{"interference_us", 100}}));
  ASSERT_EQ(rig.Open(kPortToolFlags), OXA_SUCCESS);
  // The engine run with nothing holding the firmware off (as a caller that
  // only claims the interface would) meets the firmware's own use.
  rig.record()->PhyInterfaceOwned = 1;
  std::uint16_t word = 0;
  EXPECT_EQ(_OxaFjelkReadI2CWordByMdioPort(rig.handle(), 0, 0xA0, 0, &word), FJELK_OXA_I2C_FAILED);
  // Must be cleared before the loop, or the accesses there would also run without holding the
  // firmware off.
  rig.record()->PhyInterfaceOwned = 0;
  // Owned accesses stay intact, writes included.
  for (int i = 0; i < 4; ++i) {
    std::uint8_t value = 0;
    ASSERT_EQ(OxaWriteI2CEeprom8(rig.handle(), 2, static_cast<std::uint8_t>(0x50 + i)), OXA_SUCCESS) << rig.Log();
    ASSERT_EQ(OxaReadI2CEeprom8(rig.handle(), 2, &value), OXA_SUCCESS);
    EXPECT_EQ(value, 0x50 + i);
    ASSERT_EQ(OxaReadI2CEeprom8(rig.handle(), 3, &value), OXA_SUCCESS);
    EXPECT_EQ(value, 0x40);
  }
  ExpectNothingHeld(rig);
}

TEST(FjelkI2cEngine, BitBangIsClearedBeforeTheEngineRuns) {
  ModuleRig rig(Board(FJELK_DEV_ID_ROSKIM_QSFP, nlohmann::json::array({Device(0, "0xA0", "42")})));
  ASSERT_EQ(rig.Open(kPortToolFlags), OXA_SUCCESS);
  // Sets only bit 8 and keeps the rest of the register. With it left on, the engine could not be
  // expected to drive the lines, so the read must clear it first.
  rig.SetRegister(0x881AC, rig.Register(0x881AC) | 0x100);
  std::uint8_t value = 0;
  ASSERT_EQ(OxaReadI2CEeprom8(rig.handle(), 0, &value), OXA_SUCCESS) << rig.Log();
  EXPECT_EQ(value, 0x42);
  EXPECT_EQ(rig.Register(0x881AC) & 0x100u, 0u);
}

TEST(FjelkI2cEngine, PortPastThreeTouchesNothing) {
  ModuleRig rig(Board(FJELK_DEV_ID_ROSKIM_QSFP, nlohmann::json::array({Device(0, "0xA0")})));
  ASSERT_EQ(rig.Open(kPortToolFlags), OXA_SUCCESS);
  // Taken after the open, so only commands sent by the refused calls can change it.
  const std::size_t debug = Commands(rig, kSetPhyDebug);
  std::uint8_t byte = 0;
  std::uint16_t word = 0;
  // Ports run from 0 to 3, so 4 is the first one refused.
  EXPECT_EQ(OxaReadI2CByteByMdioPort(rig.handle(), 4, 0xA0, 0, &byte), OXA_INVALID_PARAMETER);
  EXPECT_EQ(_OxaFjelkReadI2CWordByMdioPort(rig.handle(), 4, 0xA0, 0, &word), OXA_INVALID_PARAMETER);
  EXPECT_EQ(_OxaFjelkWriteI2CWordByMdioPort(rig.handle(), 4, 0xA0, 0, 1), OXA_INVALID_PARAMETER);
  EXPECT_EQ(_OxaFjelkWriteI2CByteByMdioPort(rig.handle(), 4, 0xA0, 0, 1), OXA_INVALID_PARAMETER);
  EXPECT_NE(rig.Log().find("Invalid port number"), std::string::npos);
  EXPECT_EQ(EngineCommands(rig), 0u);
  // No new debug command means that the port was checked before any ownership was taken.
  EXPECT_EQ(Commands(rig, kSetPhyDebug), debug);
  ExpectNothingHeld(rig);
}

TEST(FjelkI2cEngine, CallersOwnershipIsNeitherTakenNorGivenBack) {
  // Port 1 carries the PHY ID NVM at 0xA8 and port 0 the module EEPROM at 0xA0, so both kinds of
  // access can be tried under one ownership.
  ModuleRig rig(Board(FJELK_DEV_ID_ROSKIM_SFP_B, nlohmann::json::array({Device(1, "0xA8"), Device(0, "0xA0")})));
  ASSERT_EQ(rig.Open(kPortToolFlags), OXA_SUCCESS);
  for (const bool flash : {false, true}) {
    SCOPED_TRACE(flash ? "PHY flash" : "PHY interface");
    ASSERT_EQ(flash ? OxaAcquirePhyFlashOwnership(rig.handle()) : OxaAcquirePhyInterfaceOwnership(rig.handle()),
              OXA_SUCCESS);
    // The state just after the caller's acquire, which every access below must leave exactly as it
    // is.
    const std::uint8_t flags = rig.model().firmware().phy_debug_flags();
    const int nvm = rig.model().firmware().nvm_holder();
    EXPECT_EQ(flags, 0x30);  // this board's ownership takes the PHY's lines too
    const std::size_t debug = Commands(rig, kSetPhyDebug);
    std::uint8_t byte = 0;
    std::uint8_t image[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(OxaWriteI2CEeprom8(rig.handle(), 3, 9), OXA_SUCCESS);
    ASSERT_EQ(OxaReadI2CEeprom8(rig.handle(), 3, &byte), OXA_SUCCESS);
    EXPECT_EQ(byte, 9);
    ASSERT_TRUE(OxaIsPhyIdNvmSupported(rig.handle()));
    ASSERT_EQ(OxaWritePhyIdNvmImage(rig.handle(), image, sizeof image, nullptr), OXA_SUCCESS);
    // Offset 9 lies past the 8-byte image written before, so the two writes do not overlap.
    ASSERT_EQ(OxaWritePhyIdNvm8(rig.handle(), 9, 0x99), OXA_SUCCESS);
    // None of the accesses since the acquire sent a debug command, so none of them took or gave
    // back ownership on its own.
    EXPECT_EQ(Commands(rig, kSetPhyDebug), debug);
    EXPECT_EQ(rig.record()->PhyInterfaceOwned, 1);
    // Flash ownership includes the interface, whose flag is set in both rounds; interface
    // ownership alone does not include the flash.
    EXPECT_EQ(rig.record()->PhyFlashInfo.Owned, flash ? 1 : 0);
    EXPECT_EQ(rig.model().firmware().phy_debug_flags(), flags);
    EXPECT_EQ(rig.model().firmware().nvm_holder(), nvm);
    ASSERT_EQ(flash ? OxaReleasePhyFlashOwnership(rig.handle()) : OxaReleasePhyInterfaceOwnership(rig.handle()),
              OXA_SUCCESS);
    ExpectNothingHeld(rig);
  }
}

TEST(FjelkI2cEngine, FirmwarePathOnNewFirmware) {
  ModuleRig rig(Board(FJELK_DEV_ID_DERVOSK_QSFP_A, nlohmann::json::array({Device(0, "0xA0", "00 01 02 03")})));
  ASSERT_EQ(rig.Open(kPortToolFlags), OXA_SUCCESS);
  std::uint8_t value = 0;
  ASSERT_EQ(OxaReadI2CEeprom8(rig.handle(), 2, &value), OXA_SUCCESS) << rig.Log();
  EXPECT_EQ(value, 0x02);
  ASSERT_EQ(OxaWriteI2CEeprom8(rig.handle(), 2, 0xEE), OXA_SUCCESS);
  EXPECT_EQ((*rig.model().board().I2cDevice(0, 0xA0))[2], 0xEE);
  // The firmware path must spare the next byte just as the engine path does.
  EXPECT_EQ((*rig.model().board().I2cDevice(0, 0xA0))[3], 0x03);
  // The accesses succeeded with no engine command on any port, so they went through the firmware.
  EXPECT_EQ(EngineCommands(rig), 0u);
  // On this path a missing device is reported as a failed PHY register command, not as the I2C
  // failure that the engine path gives.
  EXPECT_EQ(OxaReadI2CByte(rig.handle(), 0xA2, 0, &value), FJELK_OXA_PHY_REGISTER_COMMAND_FAILED);
  EXPECT_EQ(OxaWriteI2CByte(rig.handle(), 0xA2, 0, 1), FJELK_OXA_PHY_REGISTER_COMMAND_FAILED);
  EXPECT_NE(rig.Log().find("ERROR: can't read PHY register via AQ command."), std::string::npos);
  ExpectNothingHeld(rig);
}

TEST(FjelkI2cEngine, ModuleTypeByPhyTypeThenIdentifier) {
  // phy_type is the code the adapter reports; identifier is the first byte of the module EEPROM.
  struct Case {
    const char* name;
    int phy_type;
    const char* identifier;  // null: no module EEPROM
    std::uint32_t type;
  };
  // The phy type is decisive where it is known: the first and third rows carry identifier 0D and
  // still come out as pluggable and fixed. Codes 35 and 49 have no EEPROM, so those answers cannot
  // depend on one. Only for other codes does the identifier count, and 03, 0C and 0D all give the
  // QSFP type.
  const Case cases[] = {
      {"pluggable code", 0x01, "0D", FJELK_MODULE_TYPE_PLUGGABLE},
      {"last pluggable code", 35, nullptr, FJELK_MODULE_TYPE_PLUGGABLE},
      {"fixed code", 0x0A, "0D", FJELK_MODULE_TYPE_FIXED},
      {"last fixed code", 49, nullptr, FJELK_MODULE_TYPE_FIXED},
      {"other code, QSFP identifier", 0x40, "0D", FJELK_MODULE_TYPE_QSFP},
      {"other code, identifier 0x03", 0x40, "03", FJELK_MODULE_TYPE_QSFP},
      {"other code, identifier 0x0C", 0x05, "0C", FJELK_MODULE_TYPE_QSFP},
      {"other code, other identifier", 0x40, "11", FJELK_MODULE_TYPE_UNKNOWN},
      {"other code, unreadable EEPROM", 0x40, nullptr, FJELK_MODULE_TYPE_UNKNOWN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nlohmann::json devices = nlohmann::json::array();
    // Leaving the device out makes the EEPROM unreadable, which must end in the unknown type.
    if (c.identifier != nullptr) devices.push_back(Device(0, "0xA0", c.identifier));
    ModuleRig rig(Board(FJELK_DEV_ID_ROSKIM_QSFP, devices, {{"phy_type", c.phy_type}}));
    ASSERT_EQ(rig.Open(kPortToolFlags), OXA_SUCCESS);
    EXPECT_EQ(OxaGetSfpType(rig.handle()), c.type);
    ExpectNothingHeld(rig);
  }
}

TEST(FjelkI2cEngine, PhyIdNvmIsLookedForOnPortOneThenThree) {
  struct Case {
    const char* name;
    std::uint16_t device_id;
    std::vector<int> ports;
    BOOLEAN supported;
    std::uint8_t port;
    const char* log;
  };
  // With devices on ports 1 and 3, port 1 wins because it is tried first. When neither answers,
  // the recorded port stays at 3, the last one tried. On the other MAC type no search takes place,
  // so the port remains 0 even though port 1 has a device.
  const Case cases[] = {
      {"port 3 only", FJELK_DEV_ID_ROSKIM_QSFP, {3}, TRUE, 3, "INFO: PHY ID NVM detected on port 3."},
      {"ports 1 and 3", FJELK_DEV_ID_ROSKIM_QSFP, {1, 3}, TRUE, 1, "INFO: PHY ID NVM detected on port 1."},
      {"none", FJELK_DEV_ID_ROSKIM_QSFP, {}, FALSE, 3, "INFO: PHY ID NVM not detected."},
      {"other MAC type", FJELK_DEV_ID_DERVOSK_QSFP_A, {1}, FALSE, 0, "INFO: Skip getting PHY ID NVMR configuration"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nlohmann::json devices = nlohmann::json::array();
    for (int p : c.ports) devices.push_back(Device(p, "0xA8", "5A"));
    ModuleRig rig(Board(c.device_id, devices));
    ASSERT_EQ(rig.Open(kPortToolFlags), OXA_SUCCESS);
    EXPECT_EQ(OxaIsPhyIdNvmSupported(rig.handle()), c.supported);
    EXPECT_EQ(rig.record()->PhyIdNvmSupported, c.supported ? 1u : 0u);
    EXPECT_EQ(rig.record()->PhyIdNvmPort, c.port);
    const std::string log = rig.Log();
    EXPECT_NE(log.find(c.log), std::string::npos) << log;
    ExpectNothingHeld(rig);
  }
}

// The callback receives only a percentage and no context pointer, so its reports are collected in
// a global, which must be cleared before each use.
std::vector<std::uint32_t> g_progress;
void Progress(std::uint32_t percent) { g_progress.push_back(percent); }

TEST(FjelkI2cEngine, PhyIdNvmImageRoundTrip) {
  for (const std::uint16_t id : {FJELK_DEV_ID_ROSKIM_QSFP, FJELK_DEV_ID_ROSKIM_SFP_B}) {
    SCOPED_TRACE(id);
    ModuleRig rig(Board(id, nlohmann::json::array({Device(3, "0xA8")})));
    ASSERT_EQ(rig.Open(kPortToolFlags), OXA_SUCCESS);
    ASSERT_TRUE(OxaIsPhyIdNvmSupported(rig.handle()));
    std::vector<std::uint8_t> image(256);
    // As 7 is odd, all 256 bytes differ, so swapped bytes or misplaced words cannot go unnoticed.
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 7 + 3);
    g_progress.clear();
    const std::uint64_t start = sim::now_ns();
    ASSERT_EQ(OxaWritePhyIdNvmImage(rig.handle(), image.data(), 256, Progress), OXA_SUCCESS) << rig.Log();
    // 256 bytes are 128 words, so at least 1.28 s must pass on the simulated clock. The product,
    // 1,280,000,000, still fits in 32 bits.
    EXPECT_GE(sim::now_ns() - start, 128u * 10'000'000u);  // 10 ms after every word
    EXPECT_EQ(*rig.model().board().I2cDevice(3, 0xA8), image);
    // Progress is not reported for every word: 128 words give ten reports, the first of them 0.
    EXPECT_EQ(g_progress.size(), 10u);
    EXPECT_EQ(g_progress.front(), 0u);
    std::vector<std::uint8_t> back(256, 0);
    ASSERT_EQ(OxaReadPhyIdNvmImage(rig.handle(), back.data(), 256, nullptr), OXA_SUCCESS);
    EXPECT_EQ(back, image);
    std::uint8_t byte = 0;
    ASSERT_EQ(OxaWritePhyIdNvm8(rig.handle(), 5, 0xFE), OXA_SUCCESS);
    ASSERT_EQ(OxaReadPhyIdNvm8(rig.handle(), 5, &byte), OXA_SUCCESS);
    EXPECT_EQ(byte, 0xFE);
    // Offset 5 is odd, so this checks that the byte before it in the same aligned word was not
    // disturbed.
    EXPECT_EQ((*rig.model().board().I2cDevice(3, 0xA8))[4], image[4]);
    // Lengths that cannot be a whole number of words or of the NVM.
    EXPECT_EQ(OxaWritePhyIdNvmImage(rig.handle(), image.data(), 7, nullptr), OXA_INVALID_PARAMETER);
    EXPECT_EQ(OxaReadPhyIdNvmImage(rig.handle(), back.data(), 258, nullptr), OXA_INVALID_PARAMETER);
    EXPECT_EQ(OxaReadPhyIdNvm8(rig.handle(), 256, &byte), OXA_INVALID_PARAMETER);
    EXPECT_EQ(OxaWritePhyIdNvm8(rig.handle(), 256, 1), OXA_INVALID_PARAMETER);
    // Byte 0 is where a refused write would land if its offset wrapped or the image had been
    // started.
    EXPECT_EQ((*rig.model().board().I2cDevice(3, 0xA8))[0], image[0]);
    // A short image still reports progress.
    g_progress.clear();
    ASSERT_EQ(OxaReadPhyIdNvmImage(rig.handle(), back.data(), 4, Progress), OXA_SUCCESS);
    // Four bytes are two words, with a report before each: 0 of 2 is 0 percent and 1 of 2 is 50.
    // 100 is not reported here.
    EXPECT_EQ(g_progress, (std::vector<std::uint32_t>{0, 50}));
    ExpectNothingHeld(rig);
  }
}

TEST(FjelkI2cEngine, PhyIdNvmImageStopsAtAFailedWord) {
  ModuleRig rig(Board(FJELK_DEV_ID_ROSKIM_SFP_B, nlohmann::json::array({Device(1, "0xA8")})));
  ASSERT_EQ(rig.Open(kPortToolFlags), OXA_SUCCESS);
  // This query also finds and records port 1, which the calls below then use.
  ASSERT_TRUE(OxaIsPhyIdNvmSupported(rig.handle()));
  // Refusing starts only now, after detection; a device that refused earlier would not have been
  // found.
  rig.model().board().config().i2c_devices[0].nack = true;
  std::uint8_t image[16] = {};
  const std::uint32_t before = rig.model().board().engine_commands(1);
  // (The adapter layer would look for the NVM again first and find none.)
  EXPECT_EQ(_OxaFjelkWritePhyIdNvmImage(rig.handle(), image, sizeof image, nullptr), FJELK_OXA_I2C_FAILED);
  // The image has eight words, yet only one command was sent: writing stops at the first word that
  // fails.
  EXPECT_EQ(rig.model().board().engine_commands(1), before + 1);
  EXPECT_EQ(_OxaFjelkReadPhyIdNvmImage(rig.handle(), image, sizeof image, nullptr), FJELK_OXA_I2C_FAILED);
  EXPECT_NE(rig.Log().find("ERROR: Phy Id NVM byte read failed."), std::string::npos);
  ExpectNothingHeld(rig);
}

TEST(FjelkSideband, RoundTripAndFailures) {
  // Port 1 rather than 0, so that the port used in the sideband address can be told from a
  // default.
  ModuleRig rig({{"device_id", FJELK_DEV_ID_ROSKIM_QSFP}, {"port", 1}});
  ASSERT_EQ(rig.Open(kPortToolFlags), OXA_SUCCESS);
  ASSERT_EQ(OxaWriteSbGemdrakRegister(rig.handle(), 0x1234, 5, 0xCAFEF00D), OXA_SUCCESS) << rig.Log();
  EXPECT_EQ(rig.model().board().sideband_register(5, 1, 0x1234), 0xCAFEF00Du);
  // 0xFFFF is the highest register address accepted; 0x10000 is refused below.
  rig.model().board().set_sideband_register(2, 1, 0xFFFF, 0x01020304);
  std::uint32_t value = 0;
  ASSERT_EQ(OxaReadSbGemdrakRegister(rig.handle(), 0xFFFF, 2, &value), OXA_SUCCESS);
  EXPECT_EQ(value, 0x01020304u);
  EXPECT_EQ(OxaReadSbGemdrakRegister(rig.handle(), 0x10000, 2, &value), OXA_INVALID_PARAMETER);
  EXPECT_EQ(OxaWriteSbGemdrakRegister(rig.handle(), 0, 8, 1), OXA_INVALID_PARAMETER);
  // Device 8 cut to three bits would be device 0, so this register shows that the refused write
  // did not land there.
  EXPECT_EQ(rig.model().board().sideband_register(0, 1, 0), 0u);

  for (const char* knob : {"silent", "error"}) {
    SCOPED_TRACE(knob);
    // The loop variable is the JSON key, so each round turns on just one of the two faults.
    ModuleRig failing({{"device_id", FJELK_DEV_ID_ROSKIM_QSFP}, {"sideband", {{knob, true}}}});
    ASSERT_EQ(failing.Open(kPortToolFlags), OXA_SUCCESS);
    // The value must stay 0x55 when the read fails. Both faults return the same status, and only
    // the log tells a timeout from an error answer.
    value = 0x55;
    EXPECT_EQ(OxaReadSbGemdrakRegister(failing.handle(), 0x10, 1, &value), FJELK_OXA_SIDEBAND_FAILED);
    EXPECT_EQ(value, 0x55u);
    EXPECT_EQ(OxaWriteSbGemdrakRegister(failing.handle(), 0x10, 1, 9), FJELK_OXA_SIDEBAND_FAILED);
    const std::string log = failing.Log();
    EXPECT_NE(log.find(std::string(knob) == "silent" ? "ERROR: timeout on SB GEMDRAK"
                                                     : "ERROR: register write through SB GEMDRAK failed"),
              std::string::npos) << log;
  }
  // Only the Roskim class has the window.
  ModuleRig dervosk(fjelk_test::Model(FJELK_DEV_ID_DERVOSK_QSFP_A));
  ASSERT_EQ(dervosk.Open(kPortToolFlags), OXA_SUCCESS);
  EXPECT_EQ(OxaReadSbGemdrakRegister(dervosk.handle(), 0x10, 1, &value), 0xC86A0003u);
}

TEST(FjelkExternalPhy, InformationAtOpenByBoard) {
  // When valid is 0, the type, the PHY ID and the port must all read 0 as well.
  struct Case {
    std::uint16_t device_id;
    std::uint8_t valid;
    std::uint32_t type;
  };
  const Case cases[] = {
      {FJELK_DEV_ID_DERVOSK_10G_BASE_T_AQ, 1, 19}, {FJELK_DEV_ID_DERVOSK_BC_PHY, 1, 19},
      {FJELK_DEV_ID_ROSKIM_CORTINA, 1, 3},         {FJELK_DEV_ID_ROSKIM_SFP_B, 1, 18},
      {FJELK_DEV_ID_DERVOSK_25G_SFP28, 1, 31},     {FJELK_DEV_ID_DERVOSK_QSFP_A, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.device_id);
    // Port 2 is used because 0 could not be told from a port that was never recorded.
    ModuleRig rig({{"device_id", c.device_id}, {"port", 2}});
    ASSERT_EQ(rig.Open(kPortToolFlags), OXA_SUCCESS);
    EXPECT_EQ(rig.record()->ExternalPhyInfoValid, c.valid);
    EXPECT_EQ(rig.record()->ExternalPhyType, c.type);
    EXPECT_EQ(rig.record()->CachedPhyId, c.valid ? 0xDEADBEAFu : 0u);
    EXPECT_EQ(rig.record()->ExternalPhyPort, c.valid ? 2 : 0);
    EXPECT_EQ(rig.record()->I2cBitBangPort, OXA_I2C_BITBANG_PORT_NONE);
  }
}

TEST(FjelkExternalPhy, AddressIsTheFieldOfTheInterfacePassed) {
  ModuleRig rig(fjelk_test::Model(FJELK_DEV_ID_ROSKIM_CORTINA));
  ASSERT_EQ(rig.Open(kPortToolFlags), OXA_SUCCESS);
  // Interface 2: addresses 7, 9, 11, 30 in fields 0-3.
  rig.SetRegister(0x881C0 + 8, 7u << 5 | 9u << 10 | 11u << 15 | 30u << 20 | 0x1F);
  const std::uint32_t expected[] = {7, 9, 11, 30};
  for (std::uint8_t i = 0; i < 4; ++i) {
    std::uint32_t address = 0;
    ASSERT_EQ(_OxaFjelkGetExternalPhyAddress(rig.handle(), i, 2, &address), OXA_SUCCESS);
    EXPECT_EQ(address, expected[i]);
  }
  // The last interface and entry are as good as the others.
  rig.SetRegister(0x881C0 + 12, 21u << 20);
  std::uint32_t address = 0;
  ASSERT_EQ(_OxaFjelkGetExternalPhyAddress(rig.handle(), 3, 3, &address), OXA_SUCCESS);
  EXPECT_EQ(address, 21u);
  // Fields and interfaces both run from 0 to 3, so 4 is refused in either place.
  EXPECT_EQ(_OxaFjelkGetExternalPhyAddress(rig.handle(), 4, 2, &address), OXA_INVALID_PARAMETER);
  EXPECT_EQ(_OxaFjelkGetExternalPhyAddress(rig.handle(), 0, 4, &address), OXA_INVALID_PARAMETER);
}

TEST(FjelkExternalPhy, DebugModeAndOwnerships) {
  ModuleRig rig(fjelk_test::Model(FJELK_DEV_ID_ROSKIM_QSFP));
  ASSERT_EQ(rig.Open(kPortToolFlags), OXA_SUCCESS);
  // The second argument adds the PHY's lines to debug mode: without it the firmware holds 0x10,
  // with it 0x30. Switching off clears both bits, even with that argument at 0.
  ASSERT_EQ(_OxaFjelkSetPhyDebugMode(rig.handle(), 1, 0), OXA_SUCCESS);
  EXPECT_EQ(rig.model().firmware().phy_debug_flags(), 0x10);
  ASSERT_EQ(_OxaFjelkSetPhyDebugMode(rig.handle(), 1, 1), OXA_SUCCESS);
  EXPECT_EQ(rig.model().firmware().phy_debug_flags(), 0x30);
  ASSERT_EQ(_OxaFjelkSetPhyDebugMode(rig.handle(), 0, 0), OXA_SUCCESS);
  EXPECT_EQ(rig.model().firmware().phy_debug_flags(), 0);
  EXPECT_NE(rig.Log().find("Enabling PHY Debug mode."), std::string::npos);
  // The plain board's interface ownership is plain debug mode.
  ASSERT_EQ(OxaAcquirePhyInterfaceOwnership(rig.handle()), OXA_SUCCESS);
  // The QSFP board used here stops at 0x10, while the SFP board in the ownership tests gets 0x30
  // from the same call.
  EXPECT_EQ(rig.model().firmware().phy_debug_flags(), 0x10);
  ASSERT_EQ(OxaReleasePhyInterfaceOwnership(rig.handle()), OXA_SUCCESS);
  ExpectNothingHeld(rig);
}

TEST(FjelkExternalPhy, FailedDebugCommandGivesBackTheNvm) {
  ModuleRig rig({{"device_id", FJELK_DEV_ID_ROSKIM_SFP_B},
                 {"faults", nlohmann::json::array({{{"opcode", kSetPhyDebug}, {"code", 5}, {"count", 1}}})}});
  ASSERT_EQ(rig.Open(kPortToolFlags), OXA_SUCCESS);
  EXPECT_EQ(OxaAcquirePhyFlashOwnership(rig.handle()), FJELK_OXA_AQ_COMMAND_FAILED);
  EXPECT_NE(rig.Log().find("ERROR: Failed to turn off FW link management."), std::string::npos);
  // The acquire failed partway, so whatever it had already taken, the NVM included, must have been
  // returned.
  ExpectNothingHeld(rig);
  // Without the fault it works, and gives everything back.
  ASSERT_EQ(OxaAcquirePhyFlashOwnership(rig.handle()), OXA_SUCCESS);
  EXPECT_EQ(rig.record()->PhyFlashInfo.Owned, 1);
  EXPECT_EQ(rig.record()->PhyInterfaceOwned, 1);
  EXPECT_NE(rig.model().firmware().nvm_holder(), -1);
  EXPECT_EQ(rig.model().firmware().phy_debug_flags(), 0x30);
  ASSERT_EQ(OxaReleasePhyFlashOwnership(rig.handle()), OXA_SUCCESS);
  ExpectNothingHeld(rig);
}

}  // namespace
}  // namespace fjelk_i2c_engine_test
