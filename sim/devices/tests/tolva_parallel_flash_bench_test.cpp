// The parallel-flash bench of the older simulated 1G types: the part's bytes
// behind BAR 1, byte commands through the window, wide accesses split into
// bytes, and the description refusing the bench where it does not belong.
#include <gtest/gtest.h>

#include <cstdint>

#include "sim/devices/tests/tolva_bench.h"

namespace sim::tolvatest {
namespace {

constexpr int kWindowBar = 1;

nlohmann::json ParallelPlinde() {
  return {{"device_id", OMBEL_DEV_ID_PLINDE_COPPER}, {"parallel_flash", {{"id", "0xBFD5"}, {"size", "0x20000"}}}};
}

TEST(TolvaParallelFlashBench, WindowServesThePartAndItsIdCommand) {
  Bench b(ParallelPlinde());
  ASSERT_NE(b.model->parallel_flash(), nullptr);
  EXPECT_EQ(b.function.bars[kWindowBar].size, 0x20000u);
  TolvaModel& m = *b.model;
  m.parallel_flash()->Load(std::vector<std::uint8_t>{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88});
  EXPECT_EQ(m.Read(kWindowBar, 0, 4), 0x44332211u) << "four bytes, lowest address first";
  EXPECT_EQ(m.Read(kWindowBar, 0, 8), 0x8877665544332211u);
  // Unlock, id mode: the id bytes at offsets 0 and 1; back to reading.
  m.Write(kWindowBar, 0x5555, 1, 0xAA);
  m.Write(kWindowBar, 0x2AAA, 1, 0x55);
  m.Write(kWindowBar, 0x5555, 1, 0x90);
  EXPECT_EQ(m.Read(kWindowBar, 0, 1), 0xBFu);
  EXPECT_EQ(m.Read(kWindowBar, 1, 1), 0xD5u);
  m.Write(kWindowBar, 0x5555, 1, 0xAA);
  m.Write(kWindowBar, 0x2AAA, 1, 0x55);
  m.Write(kWindowBar, 0x5555, 1, 0xF0);
  EXPECT_EQ(m.Read(kWindowBar, 0, 2), 0x2211u);
}

TEST(TolvaParallelFlashBench, OnlyTheOlderTypesTakeIt) {
  Bench plain({{"device_id", OMBEL_DEV_ID_PLINDE_COPPER}});
  EXPECT_EQ(plain.model->parallel_flash(), nullptr);
  EXPECT_EQ(plain.function.bars[kWindowBar].size, 0u);
  nlohmann::json hosmi = {{"device_id", OMBEL_DEV_ID_HOSMI_COPPER}, {"parallel_flash", nlohmann::json::object()}};
  EXPECT_THROW([&] { Bench b(hosmi); }(), DescriptionError);
  // Sizes: powers of two from 32 KB to 16 MB.
  for (const char* size : {"0x30000", "0x4000", "0x2000000"}) {
    nlohmann::json odd = ParallelPlinde();
    odd["parallel_flash"]["size"] = size;
    EXPECT_THROW([&] { Bench b(odd); }(), DescriptionError) << size;
  }
  for (const char* size : {"0x8000", "0x1000000"}) {
    nlohmann::json fine = ParallelPlinde();
    fine["parallel_flash"]["size"] = size;
    EXPECT_NO_THROW([&] { Bench b(fine); }()) << size;
  }
}

}  // namespace
}  // namespace sim::tolvatest
