// Model facts at their edges: an EEPROM PHY's microcode may fill the whole
// 64 KB EEPROM (one byte more is refused), the norlex function's
// configuration header carries the device id its model is given, and a
// write to the yelt semaphore register that leaves its low byte out
// neither frees nor takes the semaphore.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "sim/description.h"
#include "sim/devices/eeprom_phy.h"
#include "sim/devices/norlex_model.h"
#include "sim/devices/outside_part.h"
#include "sim/devices/yelt_model.h"
#include "sim/machine.h"
#include "sim/machine_loader.h"
#include "sim/pci.h"
#include "sim/temp_machine.h"

namespace sim {
namespace part_size_and_identity_test {
namespace {

nlohmann::json PhyWithBytes(std::size_t count) {
  std::string bytes;
  bytes.reserve(count * 3);
  for (std::size_t i = 0; i < count; ++i) bytes += i + 1 < count ? "5a " : "5a";
  return nlohmann::json::array({{{"kind", "eeprom_phy"}, {"address", 3}, {"eeprom", bytes}}});
}

TEST(EepromPhySize, TheWholeEepromMayBeGivenAndNoMore) {
  EXPECT_NO_THROW((void)ReadOutsideParts(PhyWithBytes(EepromPhy::kEepromSize), "parts"));
  EXPECT_THROW((void)ReadOutsideParts(PhyWithBytes(EepromPhy::kEepromSize + 1), "parts"), DescriptionError);
}

TEST(NorlexIdentity, TheHeaderCarriesTheModelsDeviceId) {
  nlohmann::json description = DefaultDescription();
  description["pci"]["functions"] =
    nlohmann::json::array({NorlexFunctionDescription("norlex0", 5, 0xE0000000ull, {{"device_id", 0x8A07}})});
  TempMachine machine(description);
  ASSERT_EQ(machine.machine().functions.size(), 1u);
  EXPECT_EQ(machine.machine().functions[0]->config.Read(2, 2), 0x8A07u);
}

TEST(YeltSemaphoreBytes, AWriteWithoutTheLowByteLeavesTheSemaphoreAlone) {
  PciFunction function;
  nlohmann::json fields = {{"kind", "yelt"}};
  auto model = std::dynamic_pointer_cast<YeltModel>(MakeYeltModel(Fields(fields, "model"), function));
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(model->Read(kYeltRegisterBar, kYeltRegSemaphore, 4), 0u);  // taken by this read
  model->Write(kYeltRegisterBar, kYeltRegSemaphore + 2, 2, 0);
  EXPECT_TRUE(model->SemaphoreTaken());
  model->Write(kYeltRegisterBar, kYeltRegSemaphore, 4, 0);
  EXPECT_FALSE(model->SemaphoreTaken());
  model->Write(kYeltRegisterBar, kYeltRegSemaphore + 1, 1, 0x01);
  EXPECT_FALSE(model->SemaphoreTaken());
}

}  // namespace
}  // namespace part_size_and_identity_test
}  // namespace sim
