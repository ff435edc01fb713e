// The serial flash part's byte-wide exchange (what a controller that shifts
// whole bytes uses) against the same bytes clocked bit by bit on its lines.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sim/clock.h"
#include "sim/devices/spi_flash.h"

namespace {

// One step of a scenario: a transaction (the bytes sent with the chip
// selected; its answer is the bytes read meanwhile), or a wait.
struct SpiBytesStep {
  std::vector<std::uint8_t> out;
  std::uint64_t wait_ns = 0;
};

// How each byte of the part under test is sent.
enum class SpiBytesWay { kWhole, kAlternating };

// Eight mode-0 clock pulses through the lines, as the controllers did
// before the byte-wide exchange.
std::uint8_t SpiBytesByLines(sim::SpiFlash& flash, std::uint8_t out) {
  std::uint8_t in = 0;
  for (int bit = 7; bit >= 0; --bit) {
    in = static_cast<std::uint8_t>(in << 1 | (flash.data_out() ? 1 : 0));
    const bool d = ((out >> bit) & 1) != 0;
    flash.Drive(false, false, d);
    flash.Drive(false, true, d);
    flash.Drive(false, false, d);
  }
  return in;
}

// A 16 KB part read from a pattern on demand (a page at a time), so that
// reads cross the pages it loads.
constexpr std::uint32_t kSpiBytesSize = 16 * 1024;

sim::SpiFlash SpiBytesPart() {
  sim::SpiFlashConfig config;
  config.size = kSpiBytesSize;
  config.jedec[0] = 0xEF;
  config.jedec[1] = 0x40;
  config.jedec[2] = 0x0E;
  return sim::SpiFlash(config, [](std::uint32_t address, std::uint8_t* out, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<std::uint8_t>((address + i) * 7 + 3);
  });
}

std::vector<std::uint8_t> SpiBytesSend(sim::SpiFlash& flash, const std::vector<std::uint8_t>& out, bool by_lines,
                                       SpiBytesWay way) {
  std::vector<std::uint8_t> in;
  flash.Drive(false, false, false);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const bool lines = by_lines || (way == SpiBytesWay::kAlternating && i % 2 == 1);
    in.push_back(lines ? SpiBytesByLines(flash, out[i]) : flash.ExchangeByte(out[i]));
  }
  flash.Drive(true, false, false);
  return in;
}

struct SpiBytesCase {
  const char* name;
  std::vector<SpiBytesStep> steps;
};

std::vector<std::uint8_t> SpiBytesRead(std::uint8_t opcode, std::uint32_t address, std::size_t count) {
  std::vector<std::uint8_t> out = {opcode, static_cast<std::uint8_t>(address >> 16),
                                   static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address)};
  if (opcode == 0x0B) out.push_back(0);  // the fast read's dummy byte
  out.resize(out.size() + count, 0xA5);
  return out;
}

class SpiFlashBytesTest : public ::testing::TestWithParam<SpiBytesWay> {};

// Each scenario runs on two parts side by side, one clocked bit by bit, one
// through the byte-wide exchange (alone or alternating with clocked bytes):
// every answer, the array, the status and the command log must agree, and
// the answers must be the part's (the pattern, the id), not merely equal.
TEST_P(SpiFlashBytesTest, AnswersAndStateMatchTheLines) {
  const std::vector<SpiBytesCase> cases = {
      {"id", {{{0x9F, 0, 0, 0, 0}}}},
      {"read across the pages the part loads", {{SpiBytesRead(0x03, 4096 - 5, 12)}}},
      {"fast read", {{SpiBytesRead(0x0B, 100, 9)}}},
      {"read past the end wraps to the start", {{SpiBytesRead(0x03, kSpiBytesSize - 2, 5)}}},
      {"status streamed while a program runs",
       {{{0x06}}, {{0x02, 0x00, 0x10, 0x00, 0x0F, 0xF0, 0x00}}, {{0x05, 0, 0, 0}}, {SpiBytesRead(0x03, 0x1000, 2)},
        {{}, 1'000'000}, {{0x05, 0}}, {SpiBytesRead(0x03, 0x0FFE, 6)}}},
      {"erase then read", {{{0x06}}, {{0x20, 0x00, 0x20, 0x10}}, {{}, 60'000'000}, {SpiBytesRead(0x03, 0x1FFE, 4)}}},
      {"a read cut short, then a new one", {{SpiBytesRead(0x03, 7, 1)}, {SpiBytesRead(0x03, 8, 3)}}},
  };
  for (const SpiBytesCase& c : cases) {
    SCOPED_TRACE(c.name);
    sim::SpiFlash lines = SpiBytesPart();
    sim::SpiFlash bytes = SpiBytesPart();
    lines.Drive(true, false, false);
    bytes.Drive(true, false, false);
    for (const SpiBytesStep& step : c.steps) {
      if (step.out.empty()) {
        sim::advance_ns(step.wait_ns);
        continue;
      }
      const std::vector<std::uint8_t> want = SpiBytesSend(lines, step.out, true, GetParam());
      EXPECT_EQ(SpiBytesSend(bytes, step.out, false, GetParam()), want);
    }
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.contents().begin(), bytes.contents().end()),
              std::vector<std::uint8_t>(lines.contents().begin(), lines.contents().end()));
    EXPECT_EQ(bytes.status(), lines.status());
    EXPECT_EQ(bytes.command_log(), lines.command_log());
    EXPECT_EQ(bytes.ignored_while_busy(), lines.ignored_while_busy());
  }
}

INSTANTIATE_TEST_SUITE_P(Ways, SpiFlashBytesTest, ::testing::Values(SpiBytesWay::kWhole, SpiBytesWay::kAlternating),
                         [](const ::testing::TestParamInfo<SpiBytesWay>& info) {
                           return std::string(info.param == SpiBytesWay::kWhole ? "Whole" : "Alternating");
                         });

// The byte-wide answers are the part's own bytes: the id, then the array
// (a read that only agreed with the line-level one could both be wrong).
TEST(SpiFlashBytes, AnswersTheIdAndTheArray) {
  sim::SpiFlash flash = SpiBytesPart();
  flash.Drive(true, false, false);
  const std::vector<std::uint8_t> id = SpiBytesSend(flash, {0x9F, 0, 0, 0}, false, SpiBytesWay::kWhole);
  EXPECT_EQ(id, (std::vector<std::uint8_t>{0xFF, 0xEF, 0x40, 0x0E}));
  const std::vector<std::uint8_t> read = SpiBytesSend(flash, SpiBytesRead(0x03, 4094, 4), false, SpiBytesWay::kWhole);
  ASSERT_EQ(read.size(), 8u);
  for (std::uint32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(read[4 + i], static_cast<std::uint8_t>((4094 + i) * 7 + 3)) << i;
  }
}

}  // namespace
