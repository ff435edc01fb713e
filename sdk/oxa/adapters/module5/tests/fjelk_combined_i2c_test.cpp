// Combined I2C transfers over a 40G port's bit-banged lines, against the
// board's line-level slave: the bytes on the wire, checksums, retries with
// bus recovery, clock stretching, a stuck data line, ownership brackets and
// the firmware's interference.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sdk/oxa/adapters/module5/fjelk_device_ids.h"
#include "sdk/oxa/adapters/module5/fjelk_i_extphy.h"
#include "sdk/oxa/adapters/module5/tests/fjelk_module_rig.h"
#include "sdk/oxa/src/devicenvm_i.h"
#include "sim/description.h"
#include "sim/devices/combined_i2c_slave.h"

namespace {

using fjelk_test::kPortToolFlags;
using fjelk_test::ModuleRig;
using Slave = sim::CombinedI2cSlave;

// The one port the tests drive. Board puts the slave on it and Open points the adapter record at
// it, so both sides must use this constant.
constexpr std::uint8_t kPort = 2;
constexpr std::uint8_t kDevice = 0xBE;
// The port's line register. The registers lie four bytes apart from 0x881AC, so port 2 gives
// 0x881B4.
constexpr std::uint32_t kLines = 0x881AC + 4 * kPort;
constexpr std::uint16_t kSetPhyDebug = 0x0622;

// A board whose port 2 lines carry a register target at 0xBE; extra fields
// go into the lines slot.
nlohmann::json Board(const nlohmann::json& slot_extra = nlohmann::json::object(),
                     std::uint16_t device_id = FJELK_DEV_ID_DERVOSK_QSFP_A) {
  nlohmann::json slot = {{"port", kPort}, {"device", "0xBE"}, {"registers", {{"0x0024", "0x1234"}, {"0x0011", "0x0000"}}}};
  // A key in slot_extra replaces the default of the same name whole, so passing "registers" would
  // drop both default registers rather than add to them.
  slot.update(slot_extra);
  return {{"device_id", device_id}, {"i2c_lines", nlohmann::json::array({slot})}};
}

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  // The search resumes one character after each hit, so overlapping matches count too.
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

std::size_t DebugCommands(const ModuleRig& rig) {
  std::size_t n = 0;
  // Sums over every queue set, so the result doesn't depend on which one carried the command. The
  // total covers the rig's whole life, so tests compare it with a value taken just before the
  // transfer.
  for (int set = 0; set < sim::kFjelkQueueSets; ++set)
    for (std::uint16_t op : rig.model().opcodes_processed(set)) n += op == kSetPhyDebug;
  return n;
}

// There is no SetUp: each test calls Open with the board it needs, and a second call starts over
// with a fresh rig and an empty log.
class FjelkCombinedI2c : public ::testing::Test {
 protected:
  void Open(const nlohmann::json& board) {
    // The slave belongs to the rig's board, so the pointer is dropped first. The explicit reset
    // then destroys the old rig before the new one is built; assignment alone would have both
    // alive for a moment.
    slave_ = nullptr;
    rig_.reset();
    rig_ = std::make_unique<ModuleRig>(board);
    ASSERT_EQ(rig_->Open(kPortToolFlags), OXA_SUCCESS) << rig_->Log();
    // The EEPROM PHY's detection chooses the port; here the test does.
    rig_->record()->I2cBitBangPort = kPort;
    slave_ = rig_->model().board().LinesSlaves(kPort).at(0);
    // Forgets what opening the adapter put on the wire, so seen() holds just the test's own
    // transfers.
    slave_->clear_seen();
  }
  // Ownership and the firmware's debug mode are as before the transfer.
  void ExpectNothingHeld() {
    EXPECT_EQ(rig_->record()->PhyInterfaceOwned, 0);
    EXPECT_EQ(rig_->record()->PhyFlashInfo.Owned, 0);
    EXPECT_EQ(rig_->model().firmware().phy_debug_flags(), 0);
    // STOP leaves bit-bang off and both lines released.
    EXPECT_EQ(rig_->Register(kLines) & 0x7900u, 0x2800u | 0x1000u | 0x4000u);
  }
  std::unique_ptr<ModuleRig> rig_;
  Slave* slave_ = nullptr;
};

TEST_F(FjelkCombinedI2c, ReadClocksTheFrameAndTakesTheInterfaceAround) {
  Open(Board());
  std::uint16_t value = 0;
  const std::size_t before = DebugCommands(*rig_);
  ASSERT_EQ(OxaReadI2CCombined(rig_->handle(), 0x0024, &value, kDevice), OXA_SUCCESS) << rig_->Log();
  EXPECT_EQ(value, 0x1234u);
  // The slave records what the host sends, so the data bytes 0x12 0x34 it answers with are absent.
  // The checksum leaves out the device address: 0x01 + 0x24 = 0x25, whose complement is 0xDA. The
  // second START turns the transfer round with 0xBF, the device address with its read bit set.
  EXPECT_EQ(slave_->seen(), (std::vector<int>{Slave::kStart, 0xBE, 0x01, 0x24, 0xDA, Slave::kStart, 0xBF, Slave::kStop}));
  // Debug mode on, then off again.
  EXPECT_EQ(DebugCommands(*rig_), before + 2);
  ExpectNothingHeld();
  // The misspelt "atempt" is the driver's own log text and must match it exactly. Attempts are
  // numbered from 0, so this also proves that no retry was needed.
  EXPECT_NE(rig_->Log().find("I2C read: success - 0x1234 (atempt 0)"), std::string::npos);

  // Bit 15 of the register does not reach the wire.
  slave_->clear_seen();
  ASSERT_EQ(OxaReadI2CCombined(rig_->handle(), 0x8024, &value, kDevice), OXA_SUCCESS);
  EXPECT_EQ(value, 0x1234u);
  EXPECT_EQ(slave_->seen(), (std::vector<int>{Slave::kStart, 0xBE, 0x01, 0x24, 0xDA, Slave::kStart, 0xBF, Slave::kStop}));
}

TEST_F(FjelkCombinedI2c, WriteClocksTheFrameAndStoresTheValue) {
  Open(Board());
  ASSERT_EQ(OxaWriteI2CCombined(rig_->handle(), 0x0011, 0x1234, kDevice), OXA_SUCCESS) << rig_->Log();
  // The checksum covers register and value: 0x00 + 0x11 + 0x12 + 0x34 = 0x57, complement 0xA8. A
  // write also ends with a restart and 0xBF, because the host reads back the slave's verdict on
  // the checksum.
  EXPECT_EQ(slave_->seen(), (std::vector<int>{Slave::kStart, 0xBE, 0x00, 0x11, 0x12, 0x34, 0xA8, Slave::kStart, 0xBF,
                                              Slave::kStop}));
  ExpectNothingHeld();
  std::uint16_t value = 0;
  ASSERT_EQ(OxaReadI2CCombined(rig_->handle(), 0x0011, &value, kDevice), OXA_SUCCESS);
  EXPECT_EQ(value, 0x1234u);
  // A register high enough to use the address high byte.
  ASSERT_EQ(OxaWriteI2CCombined(rig_->handle(), 0x7F80, 0xBEEF, kDevice), OXA_SUCCESS);
  ASSERT_EQ(OxaReadI2CCombined(rig_->handle(), 0x7F80, &value, kDevice), OXA_SUCCESS);
  EXPECT_EQ(value, 0xBEEFu);
}

TEST_F(FjelkCombinedI2c, RejectedChecksumsAreRetriedAfterRecovery) {
  struct Case {
    const char* name;
    std::uint32_t rejections;
    OXA_STATUS read_status;
    const char* read_log;
  };
  // A transfer has three attempts, 0 to 2. Two rejections use up the first two and the last
  // succeeds; three leave none.
  const Case cases[] = {
      {"two rejections", 2, OXA_SUCCESS, "I2C read: success - 0x1234 (atempt 2)"},
      {"three rejections", 3, FJELK_OXA_I2C_FAILED, "ERROR I2C read: invalid XSUM"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Open(Board({{"bad_checksum_answers", c.rejections}}));
    std::uint16_t value = 0;
    EXPECT_EQ(OxaReadI2CCombined(rig_->handle(), 0x0024, &value, kDevice), c.read_status);
    const std::string log = rig_->Log();
    EXPECT_NE(log.find(c.read_log), std::string::npos) << log;
    // One error line per rejected attempt, so the count shows that the driver neither gives up
    // early nor tries a fourth time.
    EXPECT_EQ(Count(log, "ERROR I2C read: invalid XSUM"), std::min<std::uint32_t>(c.rejections, 3));
    if (c.read_status == OXA_SUCCESS) EXPECT_EQ(value, 0x1234u);
    ExpectNothingHeld();
  }
}

TEST_F(FjelkCombinedI2c, RefusedWritesAreRetriedAndNeverStored) {
  Open(Board({{"bad_checksum_answers", 3}}));
  EXPECT_EQ(OxaWriteI2CCombined(rig_->handle(), 0x0011, 0x5555, kDevice), FJELK_OXA_I2C_FAILED);
  EXPECT_EQ(Count(rig_->Log(), "ERROR I2C write: invalid XSUM"), 3u);
  // Starts as 0xFFFF so that the expected zero must really have been read. The three rejections
  // went to the failed write, so this read meets none.
  std::uint16_t value = 0xFFFF;
  ASSERT_EQ(OxaReadI2CCombined(rig_->handle(), 0x0011, &value, kDevice), OXA_SUCCESS);
  EXPECT_EQ(value, 0x0000u);
  // Two refusals: the third attempt stores.
  slave_->config().bad_checksum_answers = 2;
  // The new count is set before the slave is powered up again, so that it starts over with two
  // rejections to give.
  slave_->PowerUp();
  ASSERT_EQ(OxaWriteI2CCombined(rig_->handle(), 0x0011, 0x5555, kDevice), OXA_SUCCESS);
  // The log still holds the first write, but that one logged no success, so this line can only
  // come from the second.
  EXPECT_NE(rig_->Log().find("I2C write: success (atempt 2)"), std::string::npos);
  ASSERT_EQ(OxaReadI2CCombined(rig_->handle(), 0x0011, &value, kDevice), OXA_SUCCESS);
  EXPECT_EQ(value, 0x5555u);
  ExpectNothingHeld();
}

TEST_F(FjelkCombinedI2c, AbsentSlaveGivesThreeAttempts) {
  for (const bool write : {false, true}) {
    SCOPED_TRACE(write ? "write" : "read");
    Open(Board({{"nack", true}}));
    std::uint16_t value = 0x7777;
    const OXA_STATUS status = write ? OxaWriteI2CCombined(rig_->handle(), 0x0011, 1, kDevice)
                                    : OxaReadI2CCombined(rig_->handle(), 0x0024, &value, kDevice);
    EXPECT_EQ(status, FJELK_OXA_I2C_FAILED);
    const std::string log = rig_->Log();
    EXPECT_EQ(Count(log, "ERROR: I2C ACK was not received."), 3u) << log;
    EXPECT_EQ(Count(log, write ? "ERROR I2C write: clock out device address failed" : "ERROR I2C read: clock out device address failed"), 3u);
    // Each attempt addressed the slave once; recoveries do not.
    std::size_t addressed = 0;
    // seen() mixes bytes with START and STOP markers, so only 0xBE entries are counted. A transfer
    // refused at its first address byte never gets to 0xBF.
    for (int b : slave_->seen()) addressed += b == 0xBE;
    EXPECT_EQ(addressed, 3u);
    // A failed read leaves the caller's value alone. The write pass doesn't hand value over, so
    // there the check holds trivially.
    EXPECT_EQ(value, 0x7777u);
    ExpectNothingHeld();
  }
}

TEST_F(FjelkCombinedI2c, NoPortChosenTouchesNothing) {
  Open(Board());
  rig_->record()->I2cBitBangPort = OXA_I2C_BITBANG_PORT_NONE;
  const std::size_t before = DebugCommands(*rig_);
  std::uint16_t value = 0;
  EXPECT_EQ(OxaReadI2CCombined(rig_->handle(), 0x0024, &value, kDevice), OXA_INVALID_PARAMETER);
  EXPECT_EQ(OxaWriteI2CCombined(rig_->handle(), 0x0011, 1, kDevice), OXA_INVALID_PARAMETER);
  // The unlocked entries must refuse a missing port themselves, since they can be called without
  // going through the locking ones.
  EXPECT_EQ(_OxaFjelkReadI2CCombinedUnlocked(rig_->handle(), 0x0024, &value, kDevice), OXA_INVALID_PARAMETER);
  EXPECT_EQ(_OxaFjelkWriteI2CCombinedUnlocked(rig_->handle(), 0x0011, 1, kDevice), OXA_INVALID_PARAMETER);
  // An unchanged count means the port is checked before the interface is taken: firmware debug
  // mode was not even switched on and off.
  EXPECT_EQ(DebugCommands(*rig_), before);
  EXPECT_TRUE(slave_->seen().empty());
  // The register a port of 0xFFFF would name stays unwritten.
  EXPECT_EQ(rig_->Register(0x881AC + 4u * 0xFFFF), 0u);
  for (std::uint32_t p = 0; p < 4; ++p) EXPECT_EQ(rig_->Register(0x881AC + 4 * p) & 0x100u, 0u);
}

TEST_F(FjelkCombinedI2c, CallerHoldingTheInterfaceKeepsIt) {
  Open(Board());
  ASSERT_EQ(OxaAcquirePhyInterfaceOwnership(rig_->handle()), OXA_SUCCESS);
  EXPECT_EQ(rig_->model().firmware().phy_debug_flags(), 0x10);
  const std::size_t before = DebugCommands(*rig_);
  std::uint16_t value = 0;
  ASSERT_EQ(OxaReadI2CCombined(rig_->handle(), 0x0024, &value, kDevice), OXA_SUCCESS);
  ASSERT_EQ(OxaWriteI2CCombined(rig_->handle(), 0x0011, 0x4321, kDevice), OXA_SUCCESS);
  // A nested transfer must send neither the on nor the off command. Switching debug mode off at
  // its end would let the firmware back onto the lines while the caller still counts on holding
  // them.
  EXPECT_EQ(DebugCommands(*rig_), before);
  EXPECT_EQ(rig_->record()->PhyInterfaceOwned, 1);
  EXPECT_EQ(rig_->model().firmware().phy_debug_flags(), 0x10);
  ASSERT_EQ(OxaReleasePhyInterfaceOwnership(rig_->handle()), OXA_SUCCESS);
  ExpectNothingHeld();
}

TEST_F(FjelkCombinedI2c, StretchedClockIsWaitedForAndOneNeverRisingFails) {
  // 100,000 ns is 100 us, which the host's wait for the clock covers, so the first attempt
  // succeeds. The 10 s hold further down outlasts it.
  Open(Board({{"stretch_ns", 100'000}}));
  std::uint16_t value = 0;
  ASSERT_EQ(OxaReadI2CCombined(rig_->handle(), 0x0024, &value, kDevice), OXA_SUCCESS) << rig_->Log();
  EXPECT_EQ(value, 0x1234u);
  EXPECT_NE(rig_->Log().find("(atempt 0)"), std::string::npos);
  ASSERT_EQ(OxaWriteI2CCombined(rig_->handle(), 0x0011, 0x0102, kDevice), OXA_SUCCESS);

  Open(Board({{"stretch_ns", 10'000'000'000ull}}));
  EXPECT_EQ(OxaReadI2CCombined(rig_->handle(), 0x0024, &value, kDevice), FJELK_OXA_I2C_FAILED);
  EXPECT_EQ(OxaWriteI2CCombined(rig_->handle(), 0x0011, 0x0102, kDevice), FJELK_OXA_I2C_FAILED);
  // A failed transfer must still give back the interface and end debug mode. The line register is
  // not compared here, unlike in ExpectNothingHeld.
  EXPECT_EQ(rig_->record()->PhyInterfaceOwned, 0);
  EXPECT_EQ(rig_->model().firmware().phy_debug_flags(), 0);
}

TEST_F(FjelkCombinedI2c, StuckDataLineIsFreedByTheRecovery) {
  Open(Board({{"stuck", true}}));
  std::uint16_t value = 0;
  ASSERT_EQ(OxaReadI2CCombined(rig_->handle(), 0x0024, &value, kDevice), OXA_SUCCESS) << rig_->Log();
  EXPECT_EQ(value, 0x1234u);
  const std::string log = rig_->Log();
  // Attempt 0 fails on the data line held low, the recovery after it frees the line, and attempt 1
  // reads the value.
  EXPECT_NE(log.find("I2C read: success - 0x1234 (atempt 1)"), std::string::npos) << log;
  EXPECT_NE(log.find("ERROR: I2C data was not set to 1"), std::string::npos);
  ExpectNothingHeld();
}

TEST_F(FjelkCombinedI2c, FirmwareSpoilsUnownedTransfersOnly) {
  nlohmann::json board = Board(nlohmann::json::object(), FJELK_DEV_ID_ROSKIM_CORTINA);
  // This field belongs to the board, not to the lines slot, so it can't be passed through
  // slot_extra.
  board["interference_us"] = 200;
  Open(board);
  std::uint16_t value = 0;
  // Without the PHY interface the firmware's own use of the lines breaks in.
  EXPECT_EQ(_OxaFjelkReadI2CCombinedUnlocked(rig_->handle(), 0x0024, &value, kDevice), FJELK_OXA_I2C_FAILED);
  EXPECT_EQ(_OxaFjelkWriteI2CCombinedUnlocked(rig_->handle(), 0x0011, 0x0F0F, kDevice), FJELK_OXA_I2C_FAILED);
  // Owned transfers stay intact, the write included.
  for (int i = 0; i < 3; ++i) {
    value = 0;
    // Each round writes a different value, 0x0A00 to 0x0A02, so a write that was lost would show
    // up as the previous round's value.
    ASSERT_EQ(OxaWriteI2CCombined(rig_->handle(), 0x0011, static_cast<std::uint16_t>(0x0A00 + i), kDevice), OXA_SUCCESS);
    ASSERT_EQ(OxaReadI2CCombined(rig_->handle(), 0x0011, &value, kDevice), OXA_SUCCESS);
    EXPECT_EQ(value, 0x0A00u + i);
    EXPECT_EQ(OxaReadI2CCombined(rig_->handle(), 0x0024, &value, kDevice), OXA_SUCCESS);
    EXPECT_EQ(value, 0x1234u);
  }
  EXPECT_NE(rig_->Log().find("(atempt 0)"), std::string::npos);
  ExpectNothingHeld();
}

TEST(FjelkCombinedI2cChecksum, EndAroundCarry) {
  EXPECT_EQ(_OxaFjelkI2CChecksumAdd(0x01, 0x24), 0x25);
  // A carry out of bit 7 is added back at bit 0: 0xFF + 0x01 = 0x100 gives 0x01. The largest sum,
  // 0xFF + 0xFF = 0x1FE, folds to 0xFF, so one fold is enough.
  EXPECT_EQ(_OxaFjelkI2CChecksumAdd(0xFF, 0x01), 0x01);
  EXPECT_EQ(_OxaFjelkI2CChecksumAdd(0x80, 0x80), 0x01);
  EXPECT_EQ(_OxaFjelkI2CChecksumAdd(0xFF, 0xFF), 0xFF);
  const std::uint8_t request[] = {0x00, 0x11, 0x12, 0x34};
  // The slave model's function returns the complement of the folded sum, while the driver's helper
  // above just adds. These are the bytes of the write frame test, with the same 0xA8.
  EXPECT_EQ(sim::CombinedI2cChecksum(request, 4), 0xA8);
}

}  // namespace
