// The serial-link signal quality on the 10G model (Frandle SFP+ port): the
// figure comes from the SerDes amplitude and the noise count the model holds,
// after the measurement's 4 s of virtual time; no qualifying link or a link
// that is down ends before any measurement.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "diagnostics/src/ieee_signal.h"
#include "diagnostics/src/tests/ieee_varn_node.h"
#include "sim/clock.h"

namespace ieee_signal_quality_test {

// Measures the serial-link signal quality on a simulated port whose amplitude A and noise count N
// are fixed by a JSON string, and compares it with 10 log10(4 * A * A / N). Each string gives a
// fixture type of its own; a test sets the link mode first, then calls Measure, which hands back
// the driver's status, the quality and the virtual time spent. The time shows whether the 4 s
// measurement ran, and a quality preset to -7 shows that a failing call leaves its output alone.
constexpr std::uint64_t kFourSeconds = 4'000'000'000ull;

inline constexpr char kTenAndHundred[] = R"({"module_present": true, "link_partner": {"up": true}, "link": {"serdes_signal": {"amplitude": 10, "noise_count": 100}}})";
inline constexpr char kLargeCount[] = R"({"module_present": true, "link_partner": {"up": true}, "link": {"serdes_signal": {"amplitude": 127, "noise_count": 16383}}})";
inline constexpr char kNoAmplitude[] = R"({"module_present": true, "link_partner": {"up": true}, "link": {"serdes_signal": {"amplitude": 0, "noise_count": 100}}})";
inline constexpr char kNoNoise[] = R"({"module_present": true, "link_partner": {"up": true}, "link": {"serdes_signal": {"amplitude": 10, "noise_count": 0}}})";
inline constexpr char kLinkDown[] =
    R"({"module_present": true, "link_partner": {"up": false}, "link": {"serdes_signal": {"amplitude": 10, "noise_count": 100}}})";

// The strings are named arrays because a string literal cannot be a template argument. The base
// class depends on the template parameter, so its members need this-> or Base:: in here.
template <const char* Knobs>
class SignalOn : public IeeeVarnNodeTest<VARN_DEV_ID_FRANDLE_SFP, Knobs> {
 protected:
  using Base = IeeeVarnNodeTest<VARN_DEV_ID_FRANDLE_SFP, Knobs>;
  // A failed assertion returns from this helper only; the test that called it goes on.
  void Mode(std::uint32_t code) { ASSERT_EQ(OxaSetLinkMode(this->handle(), code), 0u); }
  // The quality and the virtual time it took.
  OXA_STATUS Measure(double* quality, std::uint64_t* took) {
    const std::uint64_t start = sim::now_ns();
    const OXA_STATUS status = IeeeGetSerialLinkSignalQuality(Base::node_, quality);
    *took = sim::now_ns() - start;
    return status;
  }
};

using SignalTenAndHundred = SignalOn<kTenAndHundred>;
using SignalLargeCount = SignalOn<kLargeCount>;
using SignalNoAmplitude = SignalOn<kNoAmplitude>;
using SignalNoNoise = SignalOn<kNoNoise>;
using SignalLinkDown = SignalOn<kLinkDown>;

TEST_F(SignalTenAndHundred, SfiAndXfiLinksGiveTenLogOfFourASquaredOverN) {
  for (const std::uint32_t mode : {16u, 18u}) {
    SCOPED_TRACE(mode);
    Mode(mode);
    double quality = 0;
    std::uint64_t took = 0;
    ASSERT_EQ(Measure(&quality, &took), 0u);
    // 4 * 10 * 10 / 100 is 4, and 10 log10(4) is 6.0206. The second check holds the result to the
    // formula itself, far closer than the rounded figure.
    EXPECT_NEAR(quality, 6.0206, 5e-5);
    EXPECT_NEAR(quality, 10 * std::log10(4.0), 1e-9);
    EXPECT_GE(took, kFourSeconds);
    // The measurement is ended: the sequence's last writes.
    std::uint8_t control = 0xFF;
    // Like control at 0xFF, this starts at a value other than the expected one, so an unfilled
    // output would show.
    std::uint8_t select = 0;
    ASSERT_EQ(OxaReadAnalogRegister8(handle(), 1, 0x42, &control), 0u);
    ASSERT_EQ(OxaReadAnalogRegister8(handle(), 1, 0x53, &select), 0u);
    EXPECT_EQ(control, 0x00);
    EXPECT_EQ(select, 0x10);
  }
}

TEST_F(SignalTenAndHundred, OtherLinkModesAreNoSerialLink) {
  // KR serial and KX4 parallel: neither SFI nor XFI, and LINKS bit 12 clear.
  for (const std::uint32_t mode : {17u, 12u}) {
    SCOPED_TRACE(mode);
    Mode(mode);
    std::uint32_t links = 0;
    ASSERT_EQ(OxaReadMacRegister32(handle(), 0x42A4, &links), 0u);
    ASSERT_EQ(links & 0x1000u, 0u);
    double quality = -7;
    std::uint64_t took = 0;
    EXPECT_EQ(Measure(&quality, &took), 0xC86A2008u);
    EXPECT_EQ(quality, -7);
    EXPECT_LT(took, kFourSeconds);
  }
  EXPECT_STREQ(OxaGetStatusCodeDescription(0xC86A2008), "Adapter has no link");
}

TEST_F(SignalTenAndHundred, NoiseMeasurementWritesItsSequenceAndWaits) {
  Mode(16);
  std::uint32_t count = 0;
  const std::uint64_t start = sim::now_ns();
  EXPECT_EQ(_IeeeMeasureSerialLinkNoise(node_, &count), 0u);
  EXPECT_GE(sim::now_ns() - start, kFourSeconds);
  EXPECT_EQ(count, 100u);
  // What the set-up left on the pages (the model keeps what is written).
  struct Reg {
    std::uint32_t page, reg;
    std::uint8_t value;
  };
  for (const Reg r : {Reg{4, 0x80, 0xF0}, Reg{4, 0x82, 0x18}, Reg{1, 0x75, 0x10}, Reg{1, 0x74, 0x05},
                      Reg{1, 0x53, 0x10}, Reg{1, 0x42, 0x00}}) {
    std::uint8_t v = 0;
    ASSERT_EQ(OxaReadAnalogRegister8(handle(), r.page, r.reg, &v), 0u);
    EXPECT_EQ(v, r.value) << r.page << "/" << std::hex << r.reg;
  }
}

// 127 and 16383 are the largest values of 7 and 14 bits, so a narrower mask would show. 4 * 127 *
// 127 / 16383 is about 3.938, a quality of about 5.95.
TEST_F(SignalLargeCount, FourteenBitCountAndSevenBitAmplitude) {
  Mode(18);
  std::uint32_t count = 0;
  EXPECT_EQ(_IeeeMeasureSerialLinkNoise(node_, &count), 0u);
  EXPECT_EQ(count, 16383u);
  double quality = 0;
  std::uint64_t took = 0;
  ASSERT_EQ(Measure(&quality, &took), 0u);
  EXPECT_NEAR(quality, 10 * std::log10(4.0 * 127 * 127 / 16383), 1e-9);
}

TEST_F(SignalNoAmplitude, ZeroAmplitudeIsAnInvalidRegister) {
  Mode(16);
  double quality = -7;
  std::uint64_t took = 0;
  EXPECT_EQ(Measure(&quality, &took), 0xC86A2006u);
  EXPECT_EQ(quality, -7);
  // The zero amplitude is refused after the full measurement, not before it; its logarithm would
  // have no finite value.
  EXPECT_GE(took, kFourSeconds);
  EXPECT_STREQ(OxaGetStatusCodeDescription(0xC86A2006), "Invalid MAC register");
}

// The count is the divisor in the formula, so zero is refused with the same status as a zero
// amplitude.
TEST_F(SignalNoNoise, ZeroCountIsAnInvalidRegister) {
  Mode(18);
  double quality = -7;
  std::uint64_t took = 0;
  EXPECT_EQ(Measure(&quality, &took), 0xC86A2006u);
  EXPECT_EQ(quality, -7);
}

TEST_F(SignalLinkDown, XfiLinkDownEndsWithoutMeasuring) {
  Mode(18);
  double quality = -7;
  std::uint64_t took = 0;
  EXPECT_EQ(Measure(&quality, &took), 0xC86A2008u);
  EXPECT_EQ(quality, -7);
  EXPECT_LT(took, kFourSeconds);
  // The null pointer gives status 1 although the link is down, so it is reported ahead of the
  // no-link status.
  EXPECT_EQ(IeeeGetSerialLinkSignalQuality(node_, nullptr), 1u);
}

}  // namespace ieee_signal_quality_test
