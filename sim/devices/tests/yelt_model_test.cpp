// The simulated yelt controller: its PCI identity and BARs, the register
// semaphore with other agents holding it, the stored ownership registers and
// the description's knobs.
#include <gtest/gtest.h>

#include <memory>

#include <nlohmann/json.hpp>

#include "sdk/oxa/adapters/module9/yelt_device_ids.h"
#include "sdk/oxa/src/oxa_vendor_id.h"
#include "sim/clock.h"
#include "sim/description.h"
#include "sim/devices/yelt_model.h"
#include "sim/machine.h"
#include "sim/machine_loader.h"
#include "sim/pci.h"
#include "sim/temp_machine.h"

namespace sim {
namespace {

constexpr int kBar = kYeltRegisterBar;

// Builds the model straight from a description, without a machine around it. An empty `{}` arrives
// as JSON null, which the assignment of "kind" turns into an object. The cast gives null if the
// factory returns another type, and the tests use the result unchecked.
std::shared_ptr<YeltModel> Make(const nlohmann::json& fields, PciFunction& function) {
  nlohmann::json m = fields;
  m["kind"] = "yelt";
  return std::dynamic_pointer_cast<YeltModel>(MakeYeltModel(Fields(m, "model"), function));
}

TEST(YeltModel, TheSemaphoreIsTakenByTheReadThatFindsItFreeAndFreedByWritingZero) {
  PciFunction function;
  auto model = Make({}, function);
  EXPECT_EQ(model->Read(kBar, 0x0, 4), 0u);
  EXPECT_TRUE(model->SemaphoreTaken());
  EXPECT_EQ(model->Read(kBar, 0x0, 4), 1u);
  EXPECT_EQ(model->Read(kBar, 0x0, 4), 1u);
  // The reader that took the semaphore gives it back here, which is an ordinary release and leaves
  // forced_frees at 0.
  model->Write(kBar, 0x0, 4, 0);
  EXPECT_FALSE(model->SemaphoreTaken());
  EXPECT_EQ(model->Read(kBar, 0x0, 4), 0u);
  EXPECT_EQ(model->semaphore_reads(), 4u);
  EXPECT_EQ(model->forced_frees(), 0u);
}

TEST(YeltModel, AnotherAgentHoldsTheSemaphoreForItsSpanOrUntilForcedFree) {
  PciFunction function;
  auto model = Make({{"semaphore_held_ns", 20'000}}, function);
  EXPECT_EQ(model->Read(kBar, 0x0, 4), 1u);
  // The edge of the span is tested to the nanosecond: still held after 19,999 ns, free after one
  // more.
  advance_ns(19'999);
  EXPECT_EQ(model->Read(kBar, 0x0, 4), 1u);
  advance_ns(1);
  EXPECT_EQ(model->Read(kBar, 0x0, 4), 0u);  // given back: this read takes it
  EXPECT_EQ(model->Read(kBar, 0x0, 4), 1u);
  model->Write(kBar, 0x0, 4, 0);
  EXPECT_EQ(model->forced_frees(), 0u);

  model->HoldSemaphoreForever();
  advance_ns(1'000'000'000'000ull);
  EXPECT_EQ(model->Read(kBar, 0x0, 4), 1u);
  // Here the zero is written while the other agent is still the holder, so the same write that was
  // an ordinary release above now counts as a forced free.
  model->Write(kBar, 0x0, 4, 0);
  EXPECT_EQ(model->forced_frees(), 1u);
  EXPECT_EQ(model->Read(kBar, 0x0, 4), 0u);

  // The read just above took the semaphore. Once stuck, the write of zero neither frees it nor
  // adds to forced_frees.
  model->SetSemaphoreStuck(true);
  model->Write(kBar, 0x0, 4, 0);
  EXPECT_EQ(model->Read(kBar, 0x0, 4), 1u);
  EXPECT_EQ(model->forced_frees(), 1u);
}

TEST(YeltModel, OwnershipRegistersKeepWhatIsWrittenAndOtherBarsHaveNoRegisters) {
  PciFunction function;
  // 0x80000025 sets bits 0, 2, 5 and 31, so the owner 0x42 is expected in the bytes of resources
  // 0, 2 and 5.
  auto model = Make({{"foreign_resources", 0x80000025u}, {"foreign_owner", 0x42}}, function);
  EXPECT_EQ(model->Read(kBar, 0x880, 4), 0x80000025u);
  EXPECT_EQ(model->Read(kBar, 0x884, 4), 0x00420042u);  // resources 0 and 2
  EXPECT_EQ(model->Read(kBar, 0x888, 4), 0x00004200u);  // resource 5
  EXPECT_EQ(model->Read(kBar, 0x8A0, 4), 0u);           // bit 31 has no owner byte
  // A one-byte write at 0x889 replaces byte 1 of the register at 0x888, turning 0x4200 into 0x0300
  // and leaving its other bytes alone.
  model->Write(kBar, 0x889, 1, 0x03);
  EXPECT_EQ(model->Read(kBar, 0x888, 4), 0x00000300u);
  model->Write(kBar, 0xFFC, 4, 0xCAFEF00Du);
  EXPECT_EQ(model->Read(kBar, 0xFFC, 4), 0xCAFEF00Du);
  EXPECT_EQ(model->Read(kBar, 0xFFE, 2), 0xCAFEu);
  EXPECT_TRUE(model->stray_accesses().empty());

  // An access to another BAR reads 0 or is dropped, and is logged as stray. The write uses the
  // semaphore's offset to show that the BAR number is checked as well as the offset.
  EXPECT_EQ(model->Read(0, 0x880, 4), 0u);
  model->Write(1, 0x0, 4, 0);
  EXPECT_TRUE(model->SemaphoreTaken() == false);
  EXPECT_EQ(model->stray_accesses().size(), 2u);
  EXPECT_EQ(model->semaphore_reads(), 0u);
}

// Each resource has its owner byte in register 0x884 + 4 * (resource / 4), byte
// resource % 4: resources 4 and 8 start the second and third registers.
TEST(YeltModel, ForeignOwnersLandInTheirResourcesRegisterAndByte) {
  PciFunction function;
  // 0x110 sets bits 4 and 8, so the register of resources 0 to 3 stays 0.
  auto model = Make({{"foreign_resources", 0x110u}, {"foreign_owner", 0x5A}}, function);
  EXPECT_EQ(model->Read(kBar, 0x880, 4), 0x110u);
  EXPECT_EQ(model->Read(kBar, 0x884, 4), 0u);
  EXPECT_EQ(model->Read(kBar, 0x888, 4), 0x5Au);  // resource 4
  EXPECT_EQ(model->Read(kBar, 0x88C, 4), 0x5Au);  // resource 8
}

TEST(YeltModel, DescriptionGivesTheFunctionItsIdentityAndThreeMemoryBars) {
  // This test goes through the machine loader, so it also covers how the description's fields
  // reach configuration space and the BARs.
  nlohmann::json description = DefaultDescription();
  description["pci"]["functions"] = nlohmann::json::array({{
      {"name", "yelt0"},
      {"bus", 7},
      {"device", 0},
      {"function", 0},
      {"vendor_id", OXA_MAKER_VENDOR_ID},
      {"device_id", 0},
      {"class_code", 0x020000},
      {"model", {{"kind", "yelt"}, {"foreign_resources", 0x2}, {"foreign_owner", 9}}},
  }});
  TempMachine temp(description);
  PciFunction& f = *temp.machine().functions[0];
  EXPECT_EQ(f.config.Read(0x00, 2), OXA_MAKER_VENDOR_ID);
  EXPECT_EQ(f.config.Read(0x02, 2), YELT_DEV_ID_UMBRITH);
  // Offset 0x0B holds the top byte of the class code, 0x02 out of 0x020000.
  EXPECT_EQ(f.config.Read(0x0B, 1), 0x02u);
  const auto windows = f.Windows();
  const std::uint64_t sizes[] = {kYeltBar0Size, kYeltBar1Size, kYeltRegisterBarSize};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(windows[static_cast<std::size_t>(i)].kind, BarDescription::Kind::kMemory32) << i;
    EXPECT_EQ(windows[static_cast<std::size_t>(i)].size, sizes[i]) << i;
    EXPECT_NE(windows[static_cast<std::size_t>(i)].base, 0u) << i;
  }
  // Reading by physical address shows that the BAR's base leads to the model's registers, which
  // the direct Read calls of the other tests do not cover.
  std::uint64_t value = 0;
  ASSERT_TRUE(temp.machine().ReadPhysical(windows[2].base + 0x880, 4, &value));
  EXPECT_EQ(value, 0x2u);
  ASSERT_TRUE(temp.machine().ReadPhysical(windows[2].base + 0x884, 4, &value));
  // Resource 1 owns byte 1 of the register, so owner 9 reads as 9 << 8 = 0x0900.
  EXPECT_EQ(value, 0x0900u);
}

TEST(YeltModel, ConflictingSemaphoreKnobsAreRefused) {
  PciFunction function;
  // A hold with an end and a hold without one contradict each other, so the description is refused
  // instead of one knob winning.
  EXPECT_THROW(Make({{"semaphore_held_ns", 5}, {"semaphore_held_forever", true}}, function), DescriptionError);
  EXPECT_THROW(Make({{"unknown_knob", 1}}, function), DescriptionError);
}

}  // namespace
}  // namespace sim
