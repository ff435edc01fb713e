// Machine-description keys of the simulated 1G controller's timing and
// run-time knobs: each key reaches the model, seen through the registers as
// software sees them, against the model built without the key.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "sim/devices/tests/tolva_bench.h"

namespace sim::tolvatest {
namespace knobs {
namespace {

constexpr std::uint32_t kRxcw = 0x0180;
constexpr std::uint32_t kEeeControl = 0x0E30;
constexpr std::uint32_t kWakeStatus = 0x5810;
constexpr std::uint32_t kThermalStatus = 0x8110;
constexpr std::uint32_t kMdicReady = 0x10000000;
constexpr std::uint32_t kMdicError = 0x40000000;
constexpr std::uint32_t kI2cReady = 0x20000000;

// One MDIC read of a PHY register at address 1; the whole MDIC value.
std::uint32_t MdicRead(Bench& b, std::uint32_t reg) {
  b.W(kMdic, 0x08000000u | 1u << 21 | reg << 16);
  return b.PollFor(kMdic, kMdicReady, kMdicReady, 10'000, 100);
}

struct KnobCase {
  const char* name;
  std::uint16_t device_id;
  const char* key;
  nlohmann::json value;
  // What software reads: the value with the key and without it must differ.
  std::function<std::uint32_t(Bench&)> observe;
  std::uint32_t with_key;
};

class TolvaDescriptionKnob : public ::testing::TestWithParam<KnobCase> {};

TEST_P(TolvaDescriptionKnob, KeyReachesTheModel) {
  const KnobCase& c = GetParam();
  Bench with({{"device_id", c.device_id}, {c.key, c.value}});
  EXPECT_EQ(c.observe(with), c.with_key);
  Bench without({{"device_id", c.device_id}});
  EXPECT_NE(c.observe(without), c.with_key) << "the case shows nothing the key changes";
}

const KnobCase kKnobCases[] = {
    // An I2CCMD transfer with nothing on the bus still ends (with its error
    // bit) after the transfer time: 120 us by default.
    {"I2cTime", OMBEL_DEV_ID_HOSMI_COPPER, "i2c_ns", 1'000'000,
     [](Bench& b) {
       b.W(kI2ccmd, 0x08000000u | 1u << 16);
       b.Wait(500'000);
       return b.R(kI2ccmd) & kI2cReady;
     },
     0u},
    {"SerdesPartner", OMBEL_DEV_ID_FADDO_SERDES, "serdes_partner",
     {{"sync", false}, {"config_words", true}, {"invalid", true}},
     [](Bench& b) { return b.R(kRxcw) & 0x68000000u; }, 0x28000000u},
    // Page select 22 of the Sobrant PHY reads back one more than written.
    {"SobrantPageWrong", OMBEL_DEV_ID_QUENZAL_COPPER, "sobrant_page_wrong", true,
     [](Bench& b) {
       b.W(kMdic, 0x04000000u | 1u << 21 | 22u << 16 | 0xC1);
       (void)b.PollFor(kMdic, kMdicReady, kMdicReady, 10'000, 100);
       return MdicRead(b, 22) & 0xFFFF;
     },
     0xC2u},
    // The PHY behind the Wobra answers nobody until LANPHYPC is toggled.
    {"PhyNeedsLanphypc", OMBEL_DEV_ID_WOBRA8_LM, "phy_needs_lanphypc", true,
     [](Bench& b) { return MdicRead(b, 2) & kMdicError; }, kMdicError},
    {"DeviceResetDone", OMBEL_DEV_ID_HOSMI_COPPER, "device_reset_done", true,
     [](Bench& b) { return b.R(kStatus) & (1u << 20); }, 1u << 20},
    {"EeeIndications", OMBEL_DEV_ID_FENNET_COPPER, "eee_indications", "0xA0000000",
     [](Bench& b) { return b.R(kEeeControl) & 0xE0000000u; }, 0xA0000000u},
    {"WakeStatus", OMBEL_DEV_ID_FENNET_COPPER, "wake_status", "0x6",
     [](Bench& b) {
       b.W(kWakeStatus, 0x2);  // write 1 to clear
       return b.R(kWakeStatus);
     },
     0x4u},
    {"ThermalAlarms", OMBEL_DEV_ID_FENNET_COPPER, "thermal_alarms", 3,
     [](Bench& b) { return b.R(kThermalStatus) & 3u; }, 3u},
};

INSTANTIATE_TEST_SUITE_P(Keys, TolvaDescriptionKnob, ::testing::ValuesIn(kKnobCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The flash-emulated NVM's copy into the flash (EECD bit 19 reads 1 while it
// runs) takes "nvm": {"flash_update_ns"}: 10 ms by default.
TEST(TolvaDescriptionKnobs, FlashUpdateTime) {
  for (const bool keyed : {true, false}) {
    nlohmann::json d = {{"device_id", OMBEL_DEV_ID_BRENLO_COPPER}};
    if (keyed) d["nvm"] = {{"flash_update_ns", 1'000'000}};
    Bench b(d);
    b.W(kEecd, b.R(kEecd) | 0x80000u);
    ASSERT_NE(b.R(kEecd) & 0x80000u, 0u) << "the copy runs";
    b.Wait(2'000'000);
    EXPECT_EQ((b.R(kEecd) & 0x80000u) == 0, keyed);
  }
}

// A knob's key sets only where the knob starts: the run-time setter and a
// write to clear still move it, and a global reset leaves the knob as set.
TEST(TolvaDescriptionKnobs, StartValueMovesAtRunTime) {
  Bench b({{"device_id", OMBEL_DEV_ID_FADDO_SERDES}, {"serdes_partner", {{"config_words", true}}}});
  EXPECT_EQ(b.R(kRxcw) & 0x68000000u, 0x60000000u) << "sync stays at its default";
  b.W(kCtrl, b.R(kCtrl) | 0x04000000u);
  b.Wait(20'000'000);
  EXPECT_EQ(b.R(kRxcw) & 0x68000000u, 0x60000000u) << "the partner is not the controller's to reset";
  b.model->SetSerdesPartner(true, false, false);
  EXPECT_EQ(b.R(kRxcw) & 0x68000000u, 0x40000000u);
}

TEST(TolvaDescriptionKnobs, BadValuesAreRefused) {
  EXPECT_THROW(Bench({{"device_id", OMBEL_DEV_ID_FENNET_COPPER}, {"eee_indications", "0x1"}}), DescriptionError);
  EXPECT_THROW(Bench({{"device_id", OMBEL_DEV_ID_FENNET_COPPER}, {"thermal_alarms", 4}}), DescriptionError);
  EXPECT_THROW(Bench({{"device_id", OMBEL_DEV_ID_FADDO_SERDES}, {"serdes_partner", {{"signal", true}}}}),
               DescriptionError);
}

// Bounds of the other description fields: address bytes up to ff, the
// chipset flash only on the Wobra/Stelp rows (19-27) and a part that holds
// at least the NVM region (three 4 KB sectors below type 25).
TEST(TolvaDescriptionKnobs, FieldBounds) {
  Bench ff({{"device_id", OMBEL_DEV_ID_HOSMI_COPPER}, {"nvm", {{"mac", "ff:00:c9:10:20:ff"}}}});
  EXPECT_EQ(ff.model->eeprom()->Read(0), 0x00FF);
  EXPECT_EQ(ff.model->eeprom()->Read(2), 0xFF20);
  EXPECT_THROW(Bench({{"device_id", OMBEL_DEV_ID_HOSMI_COPPER}, {"nvm", {{"mac", "100:00:c9:10:20:30"}}}}),
               DescriptionError);

  const nlohmann::json flash = {{"flash", {{"size", "0x3000"}}}};
  EXPECT_THROW(Bench({{"device_id", OMBEL_DEV_ID_QUENZAL_COPPER}, {"chipset_flash", flash}}), DescriptionError);
  Bench wobra({{"device_id", OMBEL_DEV_ID_WOBRA8_LM}, {"chipset_flash", flash}});
  ASSERT_NE(wobra.model->chipset_flash(), nullptr);
  EXPECT_EQ(wobra.model->chipset_flash()->size(), 0x3000u);
  EXPECT_THROW(Bench({{"device_id", OMBEL_DEV_ID_WOBRA8_LM}, {"chipset_flash", {{"flash", {{"size", "0x2000"}}}}}}),
               DescriptionError);
}

}  // namespace
}  // namespace knobs
}  // namespace sim::tolvatest
