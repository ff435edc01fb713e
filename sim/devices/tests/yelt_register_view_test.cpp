// The model's register view (Register) shows the semaphore only at the
// semaphore's dword and the stored registers everywhere else, without taking
// the semaphore the way a BAR read does.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include <nlohmann/json.hpp>

#include "sim/description.h"
#include "sim/devices/yelt_model.h"
#include "sim/pci.h"

namespace sim {
namespace {

struct ViewCase {
  std::uint32_t offset;
  bool semaphore;  // the view at this offset is the semaphore's state
};

class YeltRegisterView : public ::testing::TestWithParam<ViewCase> {};

TEST_P(YeltRegisterView, SemaphoreDwordShowsItsStateOthersTheirStoredValue) {
  const ViewCase c = GetParam();
  PciFunction function;
  nlohmann::json m = {{"kind", "yelt"}};
  auto model = std::dynamic_pointer_cast<YeltModel>(MakeYeltModel(Fields(m, "model"), function));
  ASSERT_NE(model, nullptr);
  const std::uint32_t dword = c.offset & ~3u;
  // Every dword but the semaphore's holds a pattern of its own.
  if (!c.semaphore) model->Write(kYeltRegisterBar, dword, 4, 0xA5000000u | dword);
  const std::uint32_t stored = c.semaphore ? 0u : 0xA5000000u | dword;

  EXPECT_EQ(model->Register(c.offset), stored);  // semaphore free
  EXPECT_FALSE(model->SemaphoreTaken());         // looking does not take it
  ASSERT_EQ(model->Read(kYeltRegisterBar, 0x0, 4), 0u);  // this read takes it
  EXPECT_EQ(model->Register(c.offset), c.semaphore ? 1u : stored);
  model->Write(kYeltRegisterBar, 0x0, 4, 0);
  EXPECT_EQ(model->Register(c.offset), stored);
  EXPECT_EQ(model->semaphore_reads(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Offsets, YeltRegisterView,
                         ::testing::Values(ViewCase{0x0, true}, ViewCase{0x3, true}, ViewCase{0x4, false},
                                           ViewCase{0x7, false}, ViewCase{0x8, false}, ViewCase{0x880, false},
                                           ViewCase{0xFFC, false}));

TEST(YeltRegisterView, OffsetsPastTheWindowReadZero) {
  PciFunction function;
  nlohmann::json m = {{"kind", "yelt"}, {"semaphore_held_forever", true}};
  auto model = std::dynamic_pointer_cast<YeltModel>(MakeYeltModel(Fields(m, "model"), function));
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(model->Register(0x0), 1u);
  EXPECT_EQ(model->Register(0x1000), 0u);
  EXPECT_EQ(model->Register(0xFFFFFFFCu), 0u);
}

}  // namespace
}  // namespace sim
