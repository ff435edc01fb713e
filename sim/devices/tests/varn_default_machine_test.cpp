// The default machine's 10G adapters: where they sit (after every earlier
// adapter), what they are, and the factory images they get.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/devices/varn_flash.h"
#include "sim/devices/varn_model.h"
#include "sim/machine.h"
#include "sim/machine_loader.h"
#include "sim/nvm_image.h"
#include "sim/pci.h"
#include "sim/temp_machine.h"

namespace sim {
namespace {

struct Expected {
  int bus;
  int functions;
  VarnGeneration generation;
  std::uint32_t nvm_bytes;
};

constexpr Expected kAdapters[] = {
    {0x70, 1, VarnGeneration::kSulvek, 8192},   {0x71, 2, VarnGeneration::kFrandle, 8192},
    {0x72, 1, VarnGeneration::kYarvel, 1 << 20}, {0x73, 1, VarnGeneration::kMendo, 65536},
    {0x74, 1, VarnGeneration::kMendoEmX, 65536}, {0x75, 1, VarnGeneration::kMendoEmA, 65536},
};

TEST(VarnDefaultMachine, TheTenGigabitAdaptersFollowEveryEarlierAdapter) {
  const nlohmann::json d = DefaultMachineDescription();
  const nlohmann::json& functions = d["pci"]["functions"];
  int last_other_bus = -1;
  std::vector<int> varn_buses;
  for (const nlohmann::json& f : functions) {
    if (f["model"]["kind"] == "varn") varn_buses.push_back(f["bus"].get<int>());
    else if (varn_buses.empty()) last_other_bus = std::max(last_other_bus, f["bus"].get<int>());  // listed before them
  }
  EXPECT_EQ(varn_buses, (std::vector<int>{0x70, 0x71, 0x71, 0x72, 0x73, 0x74, 0x75}));
  EXPECT_LT(last_other_bus, 0x70);
  // The earlier adapters keep their places.
  EXPECT_EQ(functions[1]["bus"], 24);
  EXPECT_EQ(functions[2]["bus"], 94);
}

// Loads only the 10G part of the default machine (the others' images are big).
TEST(VarnDefaultMachine, AdaptersLoadWithFactoryImagesThatHoldTheirChecksum) {
  nlohmann::json d = DefaultMachineDescription();
  nlohmann::json varn = nlohmann::json::array();
  for (const nlohmann::json& f : d["pci"]["functions"])
    if (f["model"]["kind"] == "varn") varn.push_back(f);
  d["pci"]["functions"] = varn;
  TempMachine m(d);
  for (const Expected& e : kAdapters) {
    for (int fn = 0; fn < e.functions; ++fn) {
      PciFunction* f = m.machine().FindFunction(0, static_cast<std::uint8_t>(e.bus), 0, static_cast<std::uint8_t>(fn));
      ASSERT_NE(f, nullptr) << e.bus;
      auto* model = dynamic_cast<VarnModel*>(f->model.get());
      ASSERT_NE(model, nullptr);
      EXPECT_EQ(model->row().generation, e.generation);
      VarnAdapter& a = model->adapter();
      EXPECT_EQ(a.image()->size(), e.nvm_bytes);
      std::vector<std::uint16_t> words;
      for (std::uint32_t i = 0; i < a.nvm_words(); ++i) words.push_back(a.ReadNvmWord(i));
      EXPECT_EQ(words[0x3F], VarnChecksum(e.generation, words)) << e.bus;
      // The I/O word of the block at word 6 has the I/O bit clear.
      if (!VarnIsMendoFamily(e.generation)) {
        EXPECT_EQ(words[words[6] + 7] & 0x1000, 0) << e.bus;
      }
      EXPECT_EQ(a.flash()->secured(), VarnIsMendoFamily(e.generation)) << e.bus;
      EXPECT_TRUE(a.misuse().empty()) << e.bus << a.misuse().front();
    }
  }
  // The dual-port Frandle's functions share one EEPROM.
  auto* f0 = dynamic_cast<VarnModel*>(m.machine().FindFunction(0, 0x71, 0, 0)->model.get());
  auto* f1 = dynamic_cast<VarnModel*>(m.machine().FindFunction(0, 0x71, 0, 1)->model.get());
  EXPECT_EQ(&f0->adapter(), &f1->adapter());
}

}  // namespace
}  // namespace sim
