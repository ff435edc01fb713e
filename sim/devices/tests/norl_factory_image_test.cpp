// The factory images of 100G models loaded one after another in one process:
// each new image file holds the image of its own options, whichever images
// machines loaded before were given.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/machine_loader.h"
#include "sim/temp_machine.h"

namespace sim::testing {
namespace {

// The default machine's 100G adapter alone, with these image options.
nlohmann::json NorlOnly(const nlohmann::json& image) {
  nlohmann::json d = DefaultMachineDescription();
  nlohmann::json kept = nlohmann::json::array();
  for (const nlohmann::json& f : d["pci"]["functions"])
    if (f.value("name", "") == "norl0") kept.push_back(f);
  d["pci"]["functions"] = kept;
  if (!image.empty()) d["pci"]["functions"][0]["model"]["image"] = image;
  return d;
}

// The image file the model made, read in one piece (a byte-wise stream read
// of 8 MB costs seconds under the sanitizers).
std::vector<std::uint8_t> FactoryFile(const nlohmann::json& image) {
  TempMachine machine(NorlOnly(image));
  const std::filesystem::path file = machine.directory() / "norl0.nvm";
  std::error_code ec;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::filesystem::file_size(file, ec)));
  if (ec) return {};
  std::ifstream in(file, std::ios::binary);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

TEST(NorlFactoryImage, EachModelGetsTheImageOfItsOwnOptions) {
  const std::vector<std::uint8_t> first = FactoryFile(nlohmann::json::object());
  ASSERT_EQ(first.size(), 8u << 20) << "the factory image makes the file";
  // Each differs from the first in one option: a number, a text, a list.
  const nlohmann::json others[] = {
      {{"etrack_id", 0x80001A2C}},
      {{"pba", "H99999-001"}},
      {{"netlist_version", {1, 2, 3, 5}}},
  };
  std::vector<std::vector<std::uint8_t>> images;
  for (const nlohmann::json& other : others) {
    images.push_back(FactoryFile(other));
    EXPECT_EQ(images.back().size(), first.size()) << other.dump();
    EXPECT_NE(images.back(), first) << other.dump();
  }
  EXPECT_NE(images[0], images[1]);
  EXPECT_NE(images[1], images[2]);
  // The first options again, after the others: the same image.
  EXPECT_EQ(FactoryFile(nlohmann::json::object()), first);
}

}  // namespace
}  // namespace sim::testing
