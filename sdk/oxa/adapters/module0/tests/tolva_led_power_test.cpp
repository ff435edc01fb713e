// LEDs, the host-interface command, the information registers, and the
// power, wake-up and thermal operations of the 1G module on the simulated
// controller.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sdk/oxa/adapters/module0/ombel_device_ids.h"
#include "sdk/oxa/adapters/module0/tests/tolva_module_rig.h"
#include "sdk/oxa/adapters/module0/tolva_i.h"
#include "sdk/oxa/adapters/module0/tolva_i_led.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicefilter_i.h"
#include "sdk/oxa/src/devicegen_i.h"
#include "sdk/oxa/src/devicenames_i.h"
#include "sdk/oxa/src/devicestats_i.h"
#include "sim/clock.h"
#include "sim/devices/tolva_model.h"

namespace {

using tolva_test::ModuleRig;

using tolva_test::kNotImplemented;
constexpr OXA_STATUS kHostCommandFailed = 0xC86A201C;
constexpr OXA_STATUS kNoSemaphore = 0xC86A2014;
// Register holding one byte per LED, with LED 0 in the lowest byte. The tests below take its value
// apart in those bytes.
constexpr std::uint32_t kLed = 0x0E00;

using tolva_test::WritesTo;

// ---- LEDs ----

TEST(TolvaBlink, ZeroSecondsOnlyPreparesTheLedWords) {
  // The saved word 0x00060402 reads, from LED 0 up, 02, 04, 06, 00. After preparation only the two
  // middle bytes differ in the stored off and on words.
  ModuleRig rig(OMBEL_DEV_ID_WOBRA8_LM);
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
  const std::uint32_t saved = rig.Register(kLed);
  ASSERT_EQ(saved, 0x00060402u);
  // Zero seconds and a zero period are both refused, yet the LED words in the hardware state are
  // filled in by the time the calls return. That is why they can be checked after two failures.
  EXPECT_EQ(OxaBlinkAdapterLeds(rig.handle(), 0, 100), OXA_INVALID_PARAMETER);
  EXPECT_EQ(OxaBlinkAdapterLeds(rig.handle(), 5, 0), OXA_INVALID_PARAMETER);
  // Without the EEPROM the words come from the fixed configuration 0x1981:
  // LED 1 (8) off 0xF, on 0xE; LED 2 (9) 0xF both; LEDs 0 and 3 (1) kept.
  EXPECT_EQ(rig.hw()->mac.led_ctrl_default, saved);
  EXPECT_EQ(rig.hw()->mac.led_ctrl_off, 0x000F0F02u);
  EXPECT_EQ(rig.hw()->mac.led_ctrl_on, 0x000F0E02u);
  // Preparation works on the stored words alone, so the LED register must still hold what it held
  // after the open.
  EXPECT_EQ(rig.Register(kLed), saved);
}

TEST(TolvaBlink, TogglesTheLedForTheTimeAskedAndRestoresIt) {
  ModuleRig rig(OMBEL_DEV_ID_CUVAT_COPPER);
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
  const std::uint32_t saved = rig.Register(kLed);
  rig.model().RecordWrites(true);
  const std::uint64_t before = sim::now_ns();
  EXPECT_EQ(OxaBlinkAdapterLeds(rig.handle(), 1, 250), OXA_SUCCESS);
  EXPECT_GE(sim::now_ns() - before, 1'000'000'000u);
  // Id 31 switches the blink bits: off, on, off, on (one second in 250 ms
  // steps), then the saved value.
  const std::vector<std::uint32_t> led = WritesTo(rig.model().writes(), kLed);
  // Indexing counts back from the end, so writes made before the blinking starts don't matter. The
  // size is asserted first because n is unsigned and n - 5 would wrap on a shorter list.
  ASSERT_GE(led.size(), 5u);
  const std::size_t n = led.size();
  // The mask 0x404040 picks bit 6 in the bytes of LEDs 0, 1 and 2. The mode bits beside it are
  // left out of the comparison.
  EXPECT_EQ(led[n - 5] & 0x404040u, 0u);
  EXPECT_EQ(led[n - 4] & 0x404040u, 0x404040u);
  EXPECT_EQ(led[n - 3] & 0x404040u, 0u);
  EXPECT_EQ(led[n - 2] & 0x404040u, 0x404040u);
  EXPECT_EQ(led[n - 1], saved);
}

// One second at 800 ms would end long before a full pattern, so the floor of 64 steps decides: 64
// steps of 100 ms take 6.4 s on the simulated clock. Each step writes the register once and the
// restore adds one more, giving 65 writes.
TEST(TolvaLedTest, ShortPeriodsStepEvery100MsForAtLeast64Steps) {
  ModuleRig rig(OMBEL_DEV_ID_FENNET_COPPER);
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
  const std::uint32_t saved = rig.Register(kLed);
  rig.model().RecordWrites(true);
  const std::uint64_t before = sim::now_ns();
  EXPECT_EQ(OxaTestAdapterLeds(rig.handle(), 1, 800), OXA_SUCCESS);
  EXPECT_GE(sim::now_ns() - before, 6'400'000'000u);
  const std::vector<std::uint32_t> led = WritesTo(rig.model().writes(), kLed);
  ASSERT_EQ(led.size(), 65u);
  // Each LED off (mode 0xF) where its bit of the count is set.
  EXPECT_EQ(led[0], 0x0E0E0E0Eu);
  EXPECT_EQ(led[1], 0x0E0E0E0Fu);
  // Step 6 is binary 0110, so LEDs 1 and 2 are off and the word is 0x0E0F0F0E; the OR supplies the
  // lowest bit of LED 2's byte.
  EXPECT_EQ(led[6], 0x0E0E0F0Eu | 0x00010000u);
  EXPECT_EQ(led[15], 0x0F0F0F0Fu);
  // Four LEDs show the low four bits of the count, so step 16 looks like step 0 again.
  EXPECT_EQ(led[16], 0x0E0E0E0Eu);
  EXPECT_EQ(led.back(), saved);
}

// ---- host interface ----

TEST(TolvaHostInterface, CommandNeedsTheHostInterface) {
  ModuleRig rig(OMBEL_DEV_ID_HOSMI_COPPER);
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
  rig.hw()->mac.arc_subsystem_ok = false;
  // Recording starts after the open, so an empty list shows that the refused command touched no
  // register at all.
  rig.model().RecordWrites(true);
  EXPECT_EQ(_OxaTolvaHostInterfaceCommand(rig.record(), 0x2F), kHostCommandFailed);
  EXPECT_TRUE(rig.model().writes().empty());
  EXPECT_TRUE(rig.model().host_commands().empty());
  EXPECT_EQ(_OxaTolvaHostInterfaceCommand(nullptr, 0x2F), kHostCommandFailed);

  // Both flags are set by hand, so the outcome doesn't depend on what the open found on the
  // simulated controller.
  rig.hw()->mac.arc_subsystem_ok = true;
  rig.hw()->mac.mng_firmware_present = true;
  EXPECT_EQ(_OxaTolvaHostInterfaceCommand(rig.record(), 0x2F), OXA_SUCCESS);
  const auto commands = rig.model().host_commands();
  ASSERT_EQ(commands.size(), 1u);
  ASSERT_FALSE(commands[0].empty());
  // Command 0x2F, length 0, checksum 0xD1 over the 4-byte header.
  EXPECT_EQ(commands[0][0], 0xD100002Fu);

  // With the interface usable but no status coming back from the firmware, the caller gets the
  // same error code as when there is no interface.
  rig.model().SetHostAnswer(sim::TolvaHostAnswer::kNoStatus);
  EXPECT_EQ(_OxaTolvaHostInterfaceCommand(rig.record(), 0x30), kHostCommandFailed);
}

// The checksum is the value that brings the byte sum to a multiple of 256: 0x100 - 0x2F = 0xD1.
// For a sum of zero the result wraps to 0 instead of 0x100.
TEST(TolvaHostInterface, ChecksumCompletesTheByteSum) {
  const std::uint8_t header[4] = {0x2F, 0, 0, 0};
  EXPECT_EQ(_OxaTolvaHostInterfaceChecksum(header, 4), 0xD1);
  const std::uint8_t zero[4] = {};
  EXPECT_EQ(_OxaTolvaHostInterfaceChecksum(zero, 4), 0);
  const std::uint8_t bytes[3] = {0x80, 0x70, 0x20};
  // The length is 2, so the third byte must be ignored: 0x80 + 0x70 = 0xF0, leaving 0x10. Counting
  // 0x20 as well would give 0xF0.
  EXPECT_EQ(_OxaTolvaHostInterfaceChecksum(bytes, 2), 0x10);
}

// ---- information registers ----

TEST(TolvaInfoRegisters, FieldsAreBitReversedAndBDecidesValidity) {
  ModuleRig rig(OMBEL_DEV_ID_HOSMI_COPPER);
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
  TOLVA_INFO_RECORD info{};
  // Zero registers: nothing to decode.
  EXPECT_EQ(OxaGetDeviceParameterRecord(rig.handle(), &info), kNotImplemented);
  EXPECT_EQ(info.Valid, 0);
  // A = 01 (2 reversed), B = 0110 (6), D bit 12 (512 reversed), F bit 36
  // (bit 6 of F reversed: the flag), H bit 50.
  const std::uint64_t raw = 0x1 | 0x6ull << 2 | 1ull << 12 | 1ull << 36 | 1ull << 50;
  // The 64-bit value is split over two registers, low half first: 0x00001019 goes to 0x5B7C and
  // 0x00040010 to 0x5B80. Bits 36 and 50 therefore land in bits 4 and 18 of the second one.
  rig.SetRegister(0x5B7C, static_cast<std::uint32_t>(raw));
  rig.SetRegister(0x5B80, static_cast<std::uint32_t>(raw >> 32));
  ASSERT_EQ(OxaGetDeviceParameterRecord(rig.handle(), &info), OXA_SUCCESS);
  EXPECT_EQ(info.Valid, 1);
  EXPECT_EQ(info.Raw, raw);
  EXPECT_EQ(info.FieldA, 2);
  EXPECT_EQ(info.FieldB, 6);
  EXPECT_EQ(info.FieldD, 512);
  EXPECT_EQ(info.FieldF, 0);
  EXPECT_EQ(info.FieldF6, 1);
  EXPECT_EQ(info.FieldH, 1);
  // B = 0001 reads 8 reversed (valid); B = 1111 reads 15 (not valid).
  rig.SetRegister(0x5B7C, 0x1u << 2);
  // Only the low register was rewritten, and field A is now zero. The call still succeeds, so
  // validity doesn't hang on A.
  EXPECT_EQ(OxaGetDeviceParameterRecord(rig.handle(), &info), OXA_SUCCESS);
  rig.SetRegister(0x5B7C, 0xFu << 2);
  EXPECT_EQ(OxaGetDeviceParameterRecord(rig.handle(), &info), kNotImplemented);
  // The record was valid after the first successful decode, so a refused call has to clear the
  // flag itself and not just return an error.
  EXPECT_EQ(info.Valid, 0);
}

TEST(TolvaInfoRegisters, ChipsetIdsHaveNone) {
  ModuleRig rig(OMBEL_DEV_ID_WOBRA8_LM);
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
  // B = 6 was accepted on the other controller above, so the refusal here comes from the device
  // and not from the register contents.
  rig.SetRegister(0x5B7C, 0x6u << 2);
  TOLVA_INFO_RECORD info{};
  EXPECT_EQ(OxaGetDeviceParameterRecord(rig.handle(), &info), kNotImplemented);
  EXPECT_EQ(info.Valid, 0);
}

// ---- EEE ----

std::uint32_t GetEee(ModuleRig& rig, std::uint32_t id) {
  // The start value is outside what the tests expect, so a call that leaves it untouched also
  // fails the caller's comparison.
  std::uint32_t value = 0xDEAD;
  EXPECT_EQ(OxaGetEeeParameter(rig.handle(), id, &value), OXA_SUCCESS) << id;
  return value;
}

TEST(TolvaEee, ParametersMapToTheirFields) {
  ModuleRig rig(OMBEL_DEV_ID_FENNET_COPPER);
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
  // The field for id 9 is eight bits wide at bits 8-15. Of 0x1AB only 0xAB is kept, and the extra
  // bit must not spill into the neighbouring field.
  ASSERT_EQ(OxaSetEeeParameter(rig.handle(), 9, 0x1AB), OXA_SUCCESS);
  EXPECT_EQ(rig.Register(0x0E34) & 0xFF00, 0xAB00u);
  EXPECT_EQ(GetEee(rig, 9), 0xABu);
  // Id 15 is the top six bits of the same register, so 0x3F fills it completely.
  ASSERT_EQ(OxaSetEeeParameter(rig.handle(), 15, 0x3F), OXA_SUCCESS);
  EXPECT_EQ(rig.Register(0x0E34) >> 26, 0x3Fu);
  ASSERT_EQ(OxaSetEeeParameter(rig.handle(), 5, 1), OXA_SUCCESS);
  EXPECT_EQ(rig.Register(0x0E30) & (1u << 28), 1u << 28);

  // The indication bits are read, never set.
  rig.model().SetEeeIndications(1u << 29 | 1u << 31);
  rig.model().RecordWrites(true);
  for (const std::uint32_t id : {6u, 7u, 8u, 16u, 18u, 0u}) EXPECT_EQ(OxaSetEeeParameter(rig.handle(), id, 1), 1u) << id;
  EXPECT_TRUE(rig.model().writes().empty());
  EXPECT_EQ(GetEee(rig, 6), 1u);
  EXPECT_EQ(GetEee(rig, 7), 1u);
  EXPECT_EQ(GetEee(rig, 8), 0u);
  // Id 16 can be neither set nor read. It is called directly because GetEee expects success.
  std::uint32_t value = 0;
  EXPECT_EQ(OxaGetEeeParameter(rig.handle(), 16, &value), OXA_INVALID_PARAMETER);
}

TEST(TolvaEee, DefaultsLeaveId10At60) {
  ModuleRig rig(OMBEL_DEV_ID_FENNET_COPPER);
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
  // Starting from all ones shows both what the defaults clear and what they leave. The final word
  // is 0x0BC0FF3C: bits 16-21 and 28-31 are cleared, while the byte of id 9 stays 0xFF.
  rig.SetRegister(0x0E34, 0xFFFFFFFF);
  ASSERT_EQ(OxaSetEeeDefaults(rig.handle()), OXA_SUCCESS);
  EXPECT_EQ(GetEee(rig, 10), 60u);
  EXPECT_EQ(GetEee(rig, 9), 0xFFu);  // not a default: left alone
  EXPECT_EQ(rig.Register(0x0E34), 60u | 0xFFu << 8 | 1u << 22 | 1u << 23 | 3u << 24 | 2u << 26);
}

TEST(TolvaEee, ZorpaDefaultsSetTheThirdRegister) {
  ModuleRig rig(OMBEL_DEV_ID_ZORPA_COPPER);
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
  ASSERT_EQ(OxaSetEeeDefaults(rig.handle()), OXA_SUCCESS);
  // Id 17 lives in the low byte of a separate register, 0x0E3C. Its default of 59 comes on top of
  // id 10, which keeps its usual 60.
  EXPECT_EQ(rig.Register(0x0E3C) & 0xFF, 59u);
  EXPECT_EQ(GetEee(rig, 17), 59u);
  EXPECT_EQ(GetEee(rig, 10), 60u);
}

TEST(TolvaEee, EnableSwitchesTheHardwareCodesFlag) {
  ModuleRig rig(OMBEL_DEV_ID_FENNET_COPPER);
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
  ASSERT_EQ(OxaEnableEee(rig.handle(), FALSE), OXA_SUCCESS);
  // The flag has the opposite sense to the argument: disabling sets eee_off, and enabling clears
  // it.
  EXPECT_TRUE(rig.hw()->dev_spec.hosmi.eee_off);
  const std::uint32_t off = rig.Register(0x0E30);
  ASSERT_EQ(OxaEnableEee(rig.handle(), TRUE), OXA_SUCCESS);
  EXPECT_FALSE(rig.hw()->dev_spec.hosmi.eee_off);
  EXPECT_NE(rig.Register(0x0E30), off);
}

// ---- wake-up and manageability ----

TEST(TolvaWakeUp, FiltersAndStatus) {
  ModuleRig rig(OMBEL_DEV_ID_LOTTU_COPPER);
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
  ASSERT_EQ(OxaSetWakeUpFilters(rig.handle(), 0x0000010F), OXA_SUCCESS);
  EXPECT_EQ(rig.Register(0x5808), 0x0000010Fu);
  // Status bits are planted through the model, then read before and after the clear, so the final
  // zero is the work of the clear call.
  rig.model().SetWakeStatus(0x5);
  std::uint32_t status = 0;
  ASSERT_EQ(OxaGetWakeUpStatus(rig.handle(), &status), OXA_SUCCESS);
  EXPECT_EQ(status, 0x5u);
  ASSERT_EQ(OxaClearWakeUpStatus(rig.handle()), OXA_SUCCESS);
  ASSERT_EQ(OxaGetWakeUpStatus(rig.handle(), &status), OXA_SUCCESS);
  EXPECT_EQ(status, 0u);
}

// Bit 18 of register 0x5820 and bit 0x10 of InitFlags are both required. The three checks try the
// register bit alone, both together, and the flag alone.
TEST(TolvaManageabilityEnabled, NeedsTheInitFlagWhateverTheRegisterHolds) {
  ModuleRig rig(OMBEL_DEV_ID_HOSMI_COPPER);
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
  rig.SetRegister(0x5820, 1u << 18);
  EXPECT_FALSE(OxaIsManageabilityEnabled(rig.handle()));
  rig.record()->InitFlags |= 0x10;
  EXPECT_TRUE(OxaIsManageabilityEnabled(rig.handle()));
  rig.SetRegister(0x5820, 0);
  EXPECT_FALSE(OxaIsManageabilityEnabled(rig.handle()));
}

// ---- thermal ----

struct ThermalCase {
  const char* name;
  std::uint32_t temperature;
  // Bit 24 enables the threshold and the low bits hold the temperature limit, so 1u << 24 | 90
  // means an active limit of 90.
  std::uint32_t high_threshold;  // register 0x810C
  std::uint32_t alarms;          // thermal status bits 0-1
  // Follows the temperature against the enabled threshold only; an alarm bit by itself leaves it
  // 0.
  std::uint32_t overheated;
  // Alarm bit 0 gives 2, alarm bit 1 gives 1, an exceeded threshold without alarms gives 3, and
  // otherwise it is 0. Alarms outrank the threshold: with both alarms at 95 degrees the state is 2
  // although overheated is 1.
  std::uint32_t state;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name in place of
// the raw bytes of the struct.
void PrintTo(const ThermalCase& c, std::ostream* os) { *os << c.name; }

class TolvaThermal : public testing::TestWithParam<ThermalCase> {};

TEST_P(TolvaThermal, OverheatingAndSensorState) {
  const ThermalCase& c = GetParam();
  ModuleRig rig(OMBEL_DEV_ID_FENNET_COPPER);
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
  rig.SetRegister(0x8100, c.temperature);
  rig.SetRegister(0x810C, c.high_threshold);
  rig.model().SetThermalAlarms(c.alarms);
  // 7 is not an expected result in any case, so an output left unwritten is noticed.
  std::uint32_t overheated = 7, state = 7;
  ASSERT_EQ(OxaCheckOverheating(rig.handle(), &overheated), OXA_SUCCESS);
  EXPECT_EQ(overheated, c.overheated);
  ASSERT_EQ(OxaGetMediaStateCode(rig.handle(), &state), OXA_SUCCESS);
  EXPECT_EQ(state, c.state);
}

INSTANTIATE_TEST_SUITE_P(
    States, TolvaThermal,
    testing::Values(ThermalCase{"Cool", 40, 1u << 24 | 90, 0, 0, 0},
                    ThermalCase{"AboveEnabledThreshold", 95, 1u << 24 | 90, 0, 1, 3},
                    ThermalCase{"ThresholdDisabled", 95, 90, 0, 0, 0},
                    ThermalCase{"AlarmBit0", 40, 0, 1, 0, 2},
                    ThermalCase{"AlarmBit1", 40, 0, 2, 0, 1},
                    ThermalCase{"BothAlarmsBit0Wins", 95, 1u << 24 | 90, 3, 1, 2}),
    [](const testing::TestParamInfo<ThermalCase>& info) { return std::string(info.param.name); });

TEST(TolvaThermalFailures, SemaphoreMediaAndData) {
  ModuleRig rig(OMBEL_DEV_ID_FENNET_COPPER);
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
  rig.SetRegister(0x8100, 57);
  std::uint8_t data[12] = {};
  ASSERT_EQ(OxaReadThermalData(rig.handle(), data), OXA_SUCCESS);
  EXPECT_EQ(data[1], 57);  // the internal sensor's temperature
  EXPECT_EQ(_OxaFennetReadThermalData(rig.handle(), nullptr), kNotImplemented);

  // This comes last because the semaphore stays taken from here on, and the thermal read above has
  // to succeed first.
  rig.model().SetSmbiStuck(true);
  std::uint32_t value = 7;
  EXPECT_EQ(OxaCheckOverheating(rig.handle(), &value), kNoSemaphore);
  EXPECT_EQ(OxaGetMediaStateCode(rig.handle(), &value), kNoSemaphore);
}

// A port without copper is not an error: the call succeeds and answers 4, a value outside the 0 to
// 3 of the copper cases.
TEST(TolvaThermalFailures, NonCopperPortsReportState4) {
  ModuleRig rig(OMBEL_DEV_ID_FENNET_FIBER);
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
  std::uint32_t value = 7;
  ASSERT_EQ(OxaGetMediaStateCode(rig.handle(), &value), OXA_SUCCESS);
  EXPECT_EQ(value, 4u);
}

// ---- K1 and the jumbo-frame workaround ----

TEST(TolvaK1, LogsAndSwitchesTheInterconnect) {
  ModuleRig rig(OMBEL_DEV_ID_STELP2_LM);
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
  // Dropping the lines logged by the open ensures that the messages found below come from the two
  // calls.
  rig.ClearLog();
  EXPECT_EQ(OxaSetK1Mode(rig.handle(), TRUE), OXA_SUCCESS);
  EXPECT_EQ(OxaSetK1Mode(rig.handle(), FALSE), OXA_SUCCESS);
  const std::string log = rig.Log();
  EXPECT_NE(log.find("K1 enabled\n"), std::string::npos);
  EXPECT_NE(log.find("K1 disabled\n"), std::string::npos);
  EXPECT_EQ(_OxaTolvaSetK1Mode(nullptr, TRUE), 0xC86A2001);
}

TEST(TolvaJumboWorkaround, MarksTheEntryPastTheTableAndAllBeforeIt) {
  ModuleRig rig(OMBEL_DEV_ID_STELP2_LM);
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
  // With a count of 16, the entry past the table is number 16. Its registers are at 0x54E0 and
  // 0x54E4, not directly after entry 15, which ends at 0x547C.
  rig.hw()->mac.rx_addr_count = 16;
  ASSERT_EQ(OxaSetJumboFrameWorkaround(rig.handle(), TRUE), OXA_SUCCESS);
  // The entry holds the address with all 48 bits set: 32 in the low word and 16 in the high word,
  // where bit 31 marks the entry valid.
  EXPECT_EQ(rig.Register(0x054E0), 0xFFFFFFFFu);
  EXPECT_EQ(rig.Register(0x054E4), 0x8000FFFFu);
  for (std::uint32_t entry = 0; entry < 16; ++entry)
    EXPECT_NE(rig.Register(0x5404 + 8 * entry) & 0x80000000u, 0u) << entry;
  // The high word of the following entry must stay unmarked, so the marking stops at entry 16.
  EXPECT_EQ(rig.Register(0x054EC) & 0x80000000u, 0u);
  EXPECT_NE(rig.Register(0x18) & 0x1000u, 0u);
  ASSERT_EQ(OxaSetJumboFrameWorkaround(rig.handle(), FALSE), OXA_SUCCESS);
  EXPECT_EQ(rig.Register(0x18) & 0x1000u, 0u);
}

TEST(TolvaFifoAccess, SwitchesBit16) {
  ModuleRig rig(OMBEL_DEV_ID_HINDRAK_LM);
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
  // The starting value 0x5 has other bits set, which must survive both switches: 0x5 becomes
  // 0x10005 and then 0x5 again.
  rig.SetRegister(0x100C, 0x5);
  ASSERT_EQ(OxaEnableFifoAccess(rig.handle(), 1), OXA_SUCCESS);
  EXPECT_EQ(rig.Register(0x100C), 0x10005u);
  ASSERT_EQ(OxaEnableFifoAccess(rig.handle(), 0), OXA_SUCCESS);
  EXPECT_EQ(rig.Register(0x100C), 0x5u);
}

}  // namespace
