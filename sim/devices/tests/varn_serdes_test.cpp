// Frandle's SerDes signal figures on analog page 1, through the core control
// window as software reaches them: the amplitude and the noise count come
// from the machine description, the count only once a measurement started by
// page 1 register 0x42 bit 5 has run 4 s of virtual time.
#include <gtest/gtest.h>

#include <cstdint>

#include "sim/clock.h"
#include "sim/devices/tests/varn_bench.h"

namespace sim::varntest {
namespace {

constexpr std::uint32_t kWindow = 0x14F00;

struct Analog {
  VarnBench& b;
  void Page(std::uint8_t page) { b.Wr(kWindow, 0x0100u | page); }
  void Write(std::uint8_t reg, std::uint8_t value) { b.Wr(kWindow, std::uint32_t{reg} << 8 | value); }
  std::uint8_t Read(std::uint8_t reg) {
    b.Wr(kWindow, 0x10000u | std::uint32_t{reg} << 8);
    return static_cast<std::uint8_t>(b.Rd(kWindow) & 0xFFu);
  }
};

nlohmann::json Signal(unsigned amplitude, unsigned count) {
  return {{"link", {{"serdes_signal", {{"amplitude", amplitude}, {"noise_count", count}}}}}};
}

TEST(VarnSerdesSignal, AmplitudeOnPageOneOnly) {
  VarnBench b(VARN_DEV_ID_FRANDLE_SFP, Signal(0x4B, 100));
  Analog a{b};
  a.Page(1);
  EXPECT_EQ(a.Read(0x86), 0x4B);
  // Bit 7 keeps what is written; bits 6:0 stay the amplitude.
  a.Write(0x86, 0xFF);
  EXPECT_EQ(a.Read(0x86), 0xCB);
  a.Write(0x86, 0x00);
  EXPECT_EQ(a.Read(0x86), 0x4B);
  // The same register of another page is plain storage.
  for (const std::uint8_t page : {0, 2, 3, 4}) {
    SCOPED_TRACE(int{page});
    a.Page(page);
    EXPECT_EQ(a.Read(0x86), 0x00);
    a.Write(0x86, 0x11);
    EXPECT_EQ(a.Read(0x86), 0x11);
    a.Write(0x86, 0x00);
  }
}

TEST(VarnSerdesSignal, NoiseCountAfterFourSecondsOfMeasurement) {
  VarnBench b(VARN_DEV_ID_FRANDLE_SFP, Signal(10, 0x2B5C));
  Analog a{b};
  a.Page(1);
  // No measurement yet.
  EXPECT_EQ(a.Read(0x5E), 0);
  EXPECT_EQ(a.Read(0x5F), 0);
  a.Write(0x42, 0x89);  // bit 5 clear: no start
  set_ns(now_ns() + 5'000'000'000ull);
  EXPECT_EQ(a.Read(0x5E), 0);
  a.Write(0x42, 0xA9);  // start
  set_ns(now_ns() + 3'999'999'999ull);
  EXPECT_EQ(a.Read(0x5E), 0);
  EXPECT_EQ(a.Read(0x5F), 0);
  set_ns(now_ns() + 1);
  EXPECT_EQ(a.Read(0x5E), 0x5C);
  EXPECT_EQ(a.Read(0x5F), 0x2B);
  // Ending the measurement keeps the count; the registers stay read-only.
  a.Write(0x42, 0x00);
  a.Write(0x5E, 0xFF);
  EXPECT_EQ(a.Read(0x5E), 0x5C);
  EXPECT_EQ(a.Read(0x42), 0x00);
  // Setting bit 5 again starts a new measurement.
  a.Write(0x42, 0x20);
  EXPECT_EQ(a.Read(0x5E), 0);
  set_ns(now_ns() + 4'000'000'000ull);
  EXPECT_EQ(a.Read(0x5F), 0x2B);
  // Bit 5 already set: writing it again does not restart.
  a.Write(0x42, 0x21);
  EXPECT_EQ(a.Read(0x5F), 0x2B);
  // A start on another page is no start.
  a.Page(2);
  a.Write(0x42, 0x00);
  a.Write(0x42, 0x20);
  a.Page(1);
  EXPECT_EQ(a.Read(0x5F), 0x2B);
}

}  // namespace
}  // namespace sim::varntest
