// Low-power idle of the 1G model: EEE control bit 31 is set once the port
// has been idle for the idle time with transmit LPI enabled, and a frame
// either way clears it; the knobs keep it off or stuck on.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/devices/tests/tolva_bench.h"

namespace tolva_lpi_test {

using sim::advance_ns;
using sim::tolvatest::Bench;

constexpr std::uint32_t kEeeControl = 0x0E30;
constexpr std::uint32_t kRctl = 0x0100;
constexpr std::uint32_t kMacLoopback = 1u << 6;
constexpr std::uint32_t kLpi = 1u << 31;
constexpr std::uint64_t kIdle = 40'000;

nlohmann::json Board(const nlohmann::json& lpi) {
  nlohmann::json d = {{"device_id", OMBEL_DEV_ID_FENNET_COPPER}};
  if (!lpi.is_null()) d["lpi"] = lpi;
  return d;
}

// Sends one frame through the MAC loopback (the port carries frames whatever the link).
void SendFrame(Bench& b) {
  b.model->datapath()->Transmit(std::vector<std::uint8_t>(60, 0x5A), false);
}

TEST(TolvaLpi, EnteredAfterTheIdleTimeAndLeftOnTraffic) {
  Bench b(Board({{"idle_ns", kIdle}}));
  EXPECT_EQ(b.R(kEeeControl) & 0x70000u, 0x70000u) << "the EEE enables come up set";
  b.W(kRctl, kMacLoopback);
  SendFrame(b);
  EXPECT_EQ(b.R(kEeeControl) & kLpi, 0u) << "traffic";
  advance_ns(kIdle - 1);
  EXPECT_EQ(b.R(kEeeControl) & kLpi, 0u) << "1 ns short of the idle time";
  advance_ns(1);
  EXPECT_EQ(b.R(kEeeControl) & kLpi, kLpi);
  SendFrame(b);
  EXPECT_EQ(b.R(kEeeControl) & kLpi, 0u) << "a frame leaves LPI";
  advance_ns(kIdle);
  EXPECT_EQ(b.R(kEeeControl) & kLpi, kLpi) << "and idle enters it again";
  b.W(kEeeControl, b.R(kEeeControl) & ~(1u << 16));
  EXPECT_EQ(b.R(kEeeControl) & kLpi, 0u) << "transmit LPI disabled";
  b.W(kEeeControl, 0x70000);
  b.W(kRctl, 0);
  EXPECT_EQ(b.R(kEeeControl) & kLpi, b.model->datapath()->carries() ? kLpi : 0u) << "only a carrying port idles";
  // A global reset brings the enables back as the NVM holds them.
  b.W(kEeeControl, 0);
  b.W(0x0000, 1u << 26);
  advance_ns(50'000'000);
  EXPECT_EQ(b.R(kEeeControl) & 0x70000u, 0x70000u);
}

TEST(TolvaLpi, KnobsKeepItOffOrStuckOnAndAreChecked) {
  struct Case {
    const char* name;
    nlohmann::json lpi;
    std::uint32_t after_frame;  // bit 31 right after a frame
    std::uint32_t after_idle;   // ... once the idle time has passed
  };
  for (const Case& c : {Case{"healthy", nlohmann::json::object(), 0, kLpi},
                        Case{"never entered", {{"never_entered", true}}, 0, 0},
                        Case{"never left", {{"never_left", true}}, kLpi, kLpi},
                        Case{"no low-power idle", nullptr, 0, 0}}) {
    SCOPED_TRACE(c.name);
    Bench b(Board(c.lpi));
    b.W(kEeeControl, b.R(kEeeControl) | 0x70000u);
    b.W(kRctl, kMacLoopback);
    SendFrame(b);
    EXPECT_EQ(b.R(kEeeControl) & kLpi, c.after_frame);
    advance_ns(100'000);
    EXPECT_EQ(b.R(kEeeControl) & kLpi, c.after_idle);
  }
  for (const nlohmann::json& bad : {nlohmann::json{{"idle_ns", 0}}, nlohmann::json{{"never_entered", true}, {"never_left", true}},
                                    nlohmann::json{{"idle", 5}}, nlohmann::json{{"never_left", "yes"}}}) {
    SCOPED_TRACE(bad.dump());
    EXPECT_THROW((Bench(Board(bad))), sim::DescriptionError);
  }
}

}  // namespace tolva_lpi_test
