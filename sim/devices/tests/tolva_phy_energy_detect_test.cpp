// The energy-detect status of the 1G controller's copper PHY (register 17
// bit 4 of the resolved-status layout): set while the partner is on the
// line, fading a span after it goes; with energy-detect power-down on
// (register 16 bits 9:8) set again once the PHY has slept a span after the
// last start of the link.
#include <gtest/gtest.h>

#include <cstdint>

#include "sim/devices/tests/tolva_bench.h"

namespace sim::tolvatest {
namespace {

constexpr std::uint64_t kMs = 1'000'000;

bool EnergyBit(Bench& b) { return (b.model->phy()->Read(1, 17) & 0x0010) != 0; }

void PowerDownAndSoftReset(Bench& b, bool on) {
  TolvaPhy* phy = b.model->phy();
  const std::uint16_t control = phy->Read(1, 16);
  phy->Write(1, 16, static_cast<std::uint16_t>(on ? control | 0x0300 : control & ~0x0300));
  phy->Write(1, 0, static_cast<std::uint16_t>(phy->Read(1, 0) | 0x8000));
}

TEST(TolvaPhyEnergyDetect, FadesWithThePartnerAndSetsOnceAsleep) {
  for (const bool ignored : {false, true}) {
    SCOPED_TRACE(ignored ? "power-down ignored" : "healthy");
    Bench b({{"device_id", OMBEL_DEV_ID_KALLUP_COPPER}, {"phy", {{"edpd_ignored", ignored}}}});
    ASSERT_NE(b.model->phy(), nullptr);
    EXPECT_TRUE(EnergyBit(b)) << "partner on the line, before the link is up";
    b.Wait(5000 * kMs);
    EXPECT_TRUE(EnergyBit(b)) << "link up";
    PowerDownAndSoftReset(b, false);
    b.model->SetLinkDown(true);
    b.Wait(900 * kMs);
    EXPECT_TRUE(EnergyBit(b)) << "still fading";
    b.Wait(200 * kMs);
    EXPECT_FALSE(EnergyBit(b)) << "partner gone, power-down off";
    b.Wait(10'000 * kMs);
    EXPECT_FALSE(EnergyBit(b)) << "without the power-down the PHY never sleeps";
    PowerDownAndSoftReset(b, true);
    b.Wait(2900 * kMs);
    EXPECT_FALSE(EnergyBit(b)) << "not asleep yet";
    b.Wait(200 * kMs);
    EXPECT_EQ(EnergyBit(b), !ignored) << "asleep";
    b.model->SetLinkDown(false);
    EXPECT_TRUE(EnergyBit(b)) << "the partner is back";
  }
}

TEST(TolvaPhyEnergyDetect, KnobValueIsChecked) {
  EXPECT_THROW(Bench({{"device_id", OMBEL_DEV_ID_KALLUP_COPPER}, {"phy", {{"edpd_ignored", "yes"}}}}),
               DescriptionError);
}

}  // namespace
}  // namespace sim::tolvatest
