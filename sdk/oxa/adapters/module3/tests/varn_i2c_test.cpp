// The bit-banged two-wire bus of the 10G hardware code against the simulated
// controller's bus and its slaves (module EEPROM at 0xA0/0xA2, a 16-bit
// register device, a stuck module, clock stretching, the Frandle shared-bus
// arbiter): what reaches the slaves, how many tries a failure gets, and how
// the bus is recovered.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sdk/oxa/adapters/module3/tests/varn_port_rig.h"
#include "sdk/oxa/adapters/module3/tests/varn_test_values.h"
#include "sdk/oxa/adapters/module3/varn_device_ids.h"
#include "sdk/oxa/adapters/module3/varn_phy.h"
#include "sim/devices/varn_i2c.h"

namespace varn_test {
namespace {

// The address in its write form, with the low bit clear. The same device is read at 0xBF.
constexpr std::uint8_t kRegisterDevice = 0xBE;

// A serial id whose bytes all differ from their neighbours.
std::string SerialId() {
  std::string hex;
  // Byte i is (i * 37 + 11) modulo 256, so the id starts 0b 30 55. Because 37 is odd, the 96
  // values are all distinct, and a read from the wrong offset within the id cannot match by
  // chance.
  for (int i = 0; i < 96; ++i) {
    char b[4];
    std::snprintf(b, sizeof b, "%02x ", (i * 37 + 11) & 0xFF);
    hex += b;
  }
  return hex;
}
// Must keep the same formula as SerialId, since the tests compare what the bus returned with this
// value.
std::uint8_t SerialByte(int i) { return static_cast<std::uint8_t>((i * 37 + 11) & 0xFF); }

// The fixed keys are set after the caller's, so they win over the same keys in the argument. Tests
// can add faults such as a stuck line, but cannot remove the module this way; for that they pass
// an empty object to BusPort.
nlohmann::json Module(nlohmann::json extra = nlohmann::json::object()) {
  extra["module_present"] = true;
  extra["module_serial_id"] = SerialId();
  extra["module_diagnostics"] = "5a 6b 7c";
  extra["i2c_register_device"] = kRegisterDevice;
  return extra;
}

// A port whose PHY operations are set up and whose bus and register histories are then cleared, so
// the counts in a test cover only its own calls.
struct BusPort : PortRig {
  explicit BusPort(std::uint16_t device_id, nlohmann::json model = Module()) : PortRig(device_id, std::move(model)) {
    EXPECT_EQ(varn_init_phy_ops_generic(&hw), VARN_SUCCESS);
    // A zero mask would make the later checks that the semaphore was released pass without testing
    // anything, so a real bit is filled in.
    if (hw.phy.semaphore_mask == 0) hw.phy.semaphore_mask = VARN_SYNC_PHY0;
    bus().Forget();
    Forget();
  }
  sim::VarnI2c& bus() { return device().model().i2c(); }
  // Address bytes the slaves were offered.
  int AddressBytes(std::uint8_t address) {
    int n = 0;
    // Masking the low bit counts the write and read forms together, 0xA0 and 0xA1. Every sent byte
    // is compared, data and offsets included, so a test that counts addresses should avoid offsets
    // and values that look like the address.
    for (const auto& s : bus().sent())
      if ((s.byte & 0xFE) == address) ++n;
    return n;
  }
  std::vector<unsigned> SentBytes() {
    std::vector<unsigned> out;
    for (const auto& s : bus().sent()) out.push_back(s.byte);
    return out;
  }
};

const std::uint16_t kGenerations[] = {VARN_DEV_ID_SULVEK_FIBER_A, VARN_DEV_ID_FRANDLE_SFP, VARN_DEV_ID_YARVEL_SFP,
                                      VARN_DEV_ID_MENDO_SFP, VARN_DEV_ID_MENDOEM_X_SFP};

TEST(VarnI2cBytes, ReadsAndWritesTheModuleEepromOnEveryGeneration) {
  for (std::uint16_t id : kGenerations) {
    SCOPED_TRACE(id);
    BusPort port(id);
    // Offsets 0 and 95 are the first and last bytes of the serial id.
    for (int offset : {0, 1, 20, 95}) {
      std::uint8_t byte = 0;
      EXPECT_EQ(varn_read_i2c_eeprom(&port.hw, static_cast<std::uint8_t>(offset), &byte), VARN_SUCCESS);
      EXPECT_EQ(byte, SerialByte(offset)) << offset;
    }
    std::uint8_t diag = 0;
    EXPECT_EQ(port.hw.phy.ops.read_i2c_sff8472(&port.hw, 1, &diag), VARN_SUCCESS);
    EXPECT_EQ(diag, 0x6B);
    // Offset 200 lies beyond the 96 id bytes, so the write does not disturb what SerialByte
    // describes.
    EXPECT_EQ(varn_write_i2c_eeprom(&port.hw, 200, 0xC3), VARN_SUCCESS);
    EXPECT_EQ(port.bus().serial_id(200), 0xC3);
    std::uint8_t back = 0;
    EXPECT_EQ(varn_read_i2c_byte_unlocked(&port.hw, 200, 0xA0, &back), VARN_SUCCESS);
    EXPECT_EQ(back, 0xC3);
    // Every transfer ended with a stop: the data line is free.
    EXPECT_TRUE(port.bus().data_line());
    EXPECT_EQ(port.bus().events().back(), 'P');
  }
}

// Tries before a missing module is given up: 10, 3 on the Mendo family,
// 10 there again for the presence probe.
TEST(VarnI2cBytes, MissingModuleGetsItsTries) {
  struct Case {
    const char* name;
    std::uint16_t device_id;
    std::uint32_t sfp_type;
    std::uint8_t offset;
    int tries;
  };
  const Case cases[] = {
      {"Frandle read", VARN_DEV_ID_FRANDLE_SFP, VARN_SFP_UNKNOWN, 3, 10},
      {"Frandle probe", VARN_DEV_ID_FRANDLE_SFP, VARN_SFP_NOT_PRESENT, 0, 10},
      {"Mendo read", VARN_DEV_ID_MENDO_SFP, VARN_SFP_UNKNOWN, 0, 3},
      {"Mendo other byte while absent", VARN_DEV_ID_MENDO_SFP, VARN_SFP_NOT_PRESENT, 1, 3},
      {"Mendo probe", VARN_DEV_ID_MENDO_SFP, VARN_SFP_NOT_PRESENT, 0, 10},
      {"MendoEM_x probe", VARN_DEV_ID_MENDOEM_X_SFP, VARN_SFP_NOT_PRESENT, 0, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BusPort port(c.device_id, nlohmann::json::object());
    port.hw.phy.sfp_type = c.sfp_type;
    // A marker value: a failed read must leave the caller's byte alone.
    std::uint8_t byte = 0x77;
    EXPECT_EQ(varn_read_i2c_byte(&port.hw, c.offset, 0xA0, &byte), VARN_ERR_I2C);
    EXPECT_EQ(byte, 0x77);
    // Nothing acknowledges the address, so a try ends after one address byte and the count equals
    // the number of tries.
    EXPECT_EQ(port.AddressBytes(0xA0), c.tries);
    for (const auto& s : port.bus().sent()) EXPECT_FALSE(s.acked);
    // The semaphore bits must be free again after the last failed try, or later bus users would be
    // refused.
    EXPECT_EQ(port.device().model().adapter().sync_bits() & port.hw.phy.semaphore_mask, 0u);
  }
}

TEST(VarnI2cBytes, UnacknowledgedWriteIsNotRetried) {
  BusPort port(VARN_DEV_ID_FRANDLE_SFP, nlohmann::json::object());
  EXPECT_EQ(varn_write_i2c_byte(&port.hw, 5, 0xA0, 1), VARN_ERR_I2C);
  EXPECT_EQ(port.AddressBytes(0xA0), 1);
  // The failure ended with a bus clear.
  EXPECT_NE(port.bus().events().find("ScccccccccSP"), std::string::npos) << port.bus().events();
}

TEST(VarnI2cBytes, RefusedSemaphoreNeverTouchesTheBus) {
  // The firmware's claim on the semaphore is the software bit shifted left by 5, so this model
  // starts with PHY0 held by the firmware.
  BusPort port(VARN_DEV_ID_FRANDLE_SFP, Module({{"firmware_sync_bits", VARN_SYNC_PHY0 << 5}}));
  // Set explicitly so that the port asks for the very bit the firmware holds.
  port.hw.phy.semaphore_mask = VARN_SYNC_PHY0;
  std::uint8_t byte = 0;
  EXPECT_EQ(varn_read_i2c_byte(&port.hw, 0, 0xA0, &byte), VARN_ERR_SWFW_SYNC);
  EXPECT_TRUE(port.WritesTo(0x28).empty());
  EXPECT_TRUE(port.bus().events().empty());
}

TEST(VarnI2cBus, ClearGivesNinePulsesBetweenTwoStarts) {
  for (std::uint16_t id : {VARN_DEV_ID_FRANDLE_SFP, VARN_DEV_ID_MENDO_SFP}) {
    BusPort port(id);
    varn_i2c_bus_clear(&port.hw);
    // In the event string S is a start, c a clock pulse and P a stop. Nine pulses cover eight data
    // bits and the acknowledge, enough for a slave halfway through sending a byte to finish and
    // let go of the data line.
    EXPECT_EQ(port.bus().events(), "ScccccccccSP") << id;
  }
}

TEST(VarnI2cBus, StuckModuleIsFreedAndTheReadRetried) {
  for (std::uint16_t id : {VARN_DEV_ID_FRANDLE_SFP, VARN_DEV_ID_MENDO_SFP}) {
    SCOPED_TRACE(id);
    BusPort port(id, Module({{"i2c_stuck", true}}));
    // Confirms that the fault is in place before the read; otherwise the test would pass on a free
    // bus.
    EXPECT_FALSE(port.bus().data_line());
    std::uint8_t byte = 0;
    EXPECT_EQ(varn_read_i2c_byte(&port.hw, 7, 0xA0, &byte), VARN_SUCCESS);
    EXPECT_EQ(byte, SerialByte(7));
    // A full read offers two address bytes, 0xA0 and 0xA1, so a total of two means the try on the
    // held line got no address through to the slaves.
    EXPECT_EQ(port.AddressBytes(0xA0), 2);  // the first try found the line held; the second one got through
    EXPECT_TRUE(port.bus().data_line());
  }
}

TEST(VarnI2cBus, StretchedClockIsWaitedFor) {
  BusPort port(VARN_DEV_ID_FRANDLE_SFP, Module({{"i2c_stretch_us", 300}}));
  std::uint8_t byte = 0;
  EXPECT_EQ(varn_read_i2c_byte(&port.hw, 33, 0xA0, &byte), VARN_SUCCESS);
  EXPECT_EQ(byte, SerialByte(33));
  EXPECT_EQ(port.AddressBytes(0xA0), 2);  // the write and the read address, one try
}

TEST(VarnI2cCombined, ReadSendsRegisterBytesWithChecksum) {
  BusPort port(VARN_DEV_ID_MENDOEM_X_SFP);
  port.bus().set_register_value(0x1234, 0xA55A);
  std::uint16_t value = 0;
  EXPECT_EQ(varn_read_i2c_combined_generic_int(&port.hw, kRegisterDevice, 0x1234, &value, true), VARN_SUCCESS);
  EXPECT_EQ(value, 0xA55A);
  // The register's high bits are (0x1234 >> 7) & 0xFE = 0x24, with bit 0 set for a read with
  // checksum, giving 0x25. Then come the low byte 0x34 and the checksum: 0x25 + 0x34 = 0x59,
  // inverted to 0xA6. The closing 0xBF readdresses the device for reading.
  EXPECT_EQ(port.SentBytes(), (std::vector<unsigned>{0xBE, 0x25, 0x34, 0xA6, 0xBF}));
  EXPECT_EQ(port.bus().events().back(), 'P');
}

TEST(VarnI2cCombined, WriteStoresTheValueAndReadsBack) {
  BusPort port(VARN_DEV_ID_MENDOEM_X_SFP);
  EXPECT_EQ(varn_write_i2c_combined_generic_int(&port.hw, kRegisterDevice, 0x7FF1, 0xFEDC, false), VARN_SUCCESS);
  EXPECT_EQ(port.bus().register_value(0x7FF1), 0xFEDC);
  // high = (0x7FF1 >> 7) & 0xFE = 0xFE; checksum over 0xFE, 0xF1, 0xFE, 0xDC with end-around carries.
  const std::vector<unsigned> sent = port.SentBytes();
  // Address, two register bytes, two data bytes and the checksum. The assertion stops the test
  // before the indexing below could run past the end.
  ASSERT_EQ(sent.size(), 6u);
  EXPECT_EQ(sent[1], 0xFEu);
  EXPECT_EQ(sent[2], 0xF1u);
  // The running sum goes 0xFE + 0xF1 = 0x1EF, folded to 0xF0; adding 0xFE gives 0xEF; adding 0xDC
  // gives 0xCC. Its inverse is 0x33.
  EXPECT_EQ(sent[5], 0x33u);
  std::uint16_t value = 0;
  EXPECT_EQ(varn_read_i2c_combined_generic_int(&port.hw, kRegisterDevice, 0x7FF1, &value, false), VARN_SUCCESS);
  EXPECT_EQ(value, 0xFEDC);
}

TEST(VarnI2cCombined, ChecksumAddCarriesAround) {
  EXPECT_EQ(varn_i2c_checksum_add(0x25, 0x34), 0x59);
  // 0xFF + 0x01 is 0x100; the carry is added back at the bottom, giving 0x01 rather than 0.
  // Likewise 0xFF + 0xFF is 0x1FE and folds to 0xFF.
  EXPECT_EQ(varn_i2c_checksum_add(0xFF, 0x01), 0x01);
  EXPECT_EQ(varn_i2c_checksum_add(0x80, 0x80), 0x01);
  EXPECT_EQ(varn_i2c_checksum_add(0xFF, 0xFF), 0xFF);
}

TEST(VarnI2cCombined, AbsentDeviceTriesThreeTimesWritesOnce) {
  BusPort port(VARN_DEV_ID_MENDOEM_X_SFP, nlohmann::json::object());
  std::uint16_t value = 0x1111;
  EXPECT_EQ(varn_read_i2c_combined_generic_int(&port.hw, kRegisterDevice, 0x10, &value, true), VARN_ERR_I2C);
  EXPECT_EQ(value, 0x1111);
  EXPECT_EQ(port.AddressBytes(kRegisterDevice), 3);
  // Clears the three read tries so that the write's single try is counted on its own.
  port.bus().Forget();
  EXPECT_EQ(varn_write_i2c_combined_generic_int(&port.hw, kRegisterDevice, 0x10, 1, true), VARN_ERR_I2C);
  EXPECT_EQ(port.AddressBytes(kRegisterDevice), 1);
  EXPECT_EQ(port.device().model().adapter().sync_bits() & port.hw.phy.semaphore_mask, 0u);
}

TEST(VarnI2cShared, GrantedBusIsUsedAndReleased) {
  BusPort port(VARN_DEV_ID_FRANDLE_QSFP);
  // The arbiter path runs only with this flag set, so without it the checks on the request bit
  // would have nothing to observe.
  ASSERT_TRUE(port.hw.phy.shared_i2c_bus);
  std::uint8_t byte = 0;
  EXPECT_EQ(varn_read_i2c_byte_frandle(&port.hw, 4, 0xA0, &byte), VARN_SUCCESS);
  EXPECT_EQ(byte, SerialByte(4));
  const std::vector<std::uint32_t> esdp = port.WritesTo(kEsdp);
  // One write requests the bus by setting bit 0 and one releases it by clearing that bit. More
  // writes would mean that the request was repeated or other bits were touched separately.
  ASSERT_EQ(esdp.size(), 2u);
  EXPECT_EQ(esdp[0] & 1u, 1u);
  EXPECT_EQ(esdp[1] & 1u, 0u);
  EXPECT_EQ(varn_write_i2c_byte_frandle(&port.hw, 9, 0xA0, 0x42), VARN_SUCCESS);
  EXPECT_EQ(port.bus().serial_id(9), 0x42);
  EXPECT_EQ(port.Rd(kEsdp) & 1u, 0u);
}

// A refused request must end as cleanly as a granted one: an error, the caller's byte unchanged,
// no bus traffic, and the request bit cleared so that the other user of the bus is not kept
// waiting.
TEST(VarnI2cShared, WithoutGrantTheRequestIsStillDropped) {
  BusPort port(VARN_DEV_ID_FRANDLE_QSFP, Module({{"i2c_grant", false}}));
  std::uint8_t byte = 0x5A;
  EXPECT_EQ(varn_read_i2c_byte_frandle(&port.hw, 4, 0xA0, &byte), VARN_ERR_I2C);
  EXPECT_EQ(byte, 0x5A);
  EXPECT_TRUE(port.bus().events().empty());
  EXPECT_EQ(port.Rd(kEsdp) & 1u, 0u);
  // A port that does not share its bus goes straight to it.
  port.hw.phy.shared_i2c_bus = false;
  port.Forget();
  EXPECT_EQ(varn_read_i2c_byte_frandle(&port.hw, 4, 0xA0, &byte), VARN_SUCCESS);
  EXPECT_EQ(byte, SerialByte(4));
  EXPECT_TRUE(port.WritesTo(kEsdp).empty());
}

}  // namespace
}  // namespace varn_test
