// Replays the seed corpora of the firmware-table and PCI capability fuzz
// targets through their checks.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "sdk/oxa/fuzz/firmware_tables_check.h"
#include "sdk/oxa/fuzz/pci_capability_check.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::pair<std::string, std::string>> Seeds(const char* folder) {
  const fs::path corpus = fs::path(TORQ_SOURCE_DIR) / "sdk/oxa/fuzz/corpus" / folder;
  std::vector<std::pair<std::string, std::string>> seeds;
  EXPECT_TRUE(fs::is_directory(corpus)) << corpus;
  if (!fs::is_directory(corpus)) return seeds;
  for (const fs::directory_entry& entry : fs::directory_iterator(corpus)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    seeds.emplace_back(entry.path().filename().string(),
                       std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()});
  }
  EXPECT_GE(seeds.size(), 10u);
  return seeds;
}

const std::uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const std::uint8_t*>(s.data()); }
bool Has(const std::string& name, const char* part) { return name.find(part) != std::string::npos; }

// Seeds are named "<group>-ok-*" when the group's table is found and taken,
// "<group>-bad-*" when it is not.
TEST(FirmwareTablesSeeds, EveryCheckHoldsAndTablesAreFoundAsNamed) {
  firmware_tables_check::Rig rig;
  for (const auto& [name, bytes] : Seeds("firmware_tables")) {
    const firmware_tables_check::Result r = CheckFirmwareTables(rig, Bytes(bytes), bytes.size());
    EXPECT_EQ(r.failure, nullptr) << name << ": " << r.failure;
    const bool ok = Has(name, "-ok-");
    std::uint64_t found = 0;
    if (name.rfind("acpi-", 0) == 0) found = r.asf;
    if (name.rfind("presence-", 0) == 0) found = r.mcfg_base;
    if (name.rfind("smbios-", 0) == 0) found = r.smbios;
    if (name.rfind("pir-", 0) == 0) found = Has(name, "mcfg") ? r.mcfg_base : r.pir_size;
    if (name.rfind("ibft-", 0) == 0 || name.rfind("adapter-", 0) == 0) found = r.ibft;
    if (ok) EXPECT_NE(found, 0u) << name;
    if (Has(name, "-bad-")) EXPECT_EQ(found, 0u) << name;
  }
}

// "ok-*" lists hold the id sought and follow the rules; "bad-*" lists break
// them and do not give the id; "edge-*" lists break them and still give it.
TEST(PciCapabilitySeeds, EveryCheckHoldsAndListsAreWalkedAsNamed) {
  pci_capability_check::Rig rig;
  for (const auto& [name, bytes] : Seeds("pci_capability")) {
    const pci_capability_check::Result r = CheckPciCapability(rig, Bytes(bytes), bytes.size());
    EXPECT_EQ(r.failure, nullptr) << name << ": " << r.failure;
    if (name.rfind("ok-", 0) == 0) {
      EXPECT_TRUE(r.found) << name;
      EXPECT_TRUE(r.well_formed) << name;
    }
    if (name.rfind("bad-", 0) == 0 || name.rfind("edge-", 0) == 0) {
      EXPECT_EQ(r.found, name.rfind("edge-", 0) == 0) << name;
      EXPECT_FALSE(r.well_formed) << name;
    }
  }
}

}  // namespace
