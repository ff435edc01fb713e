#include <gtest/gtest.h>

#include <fstream>

#include "sim/device_model.h"
#include "sim/machine.h"
#include "sim/machine_loader.h"
#include "sim/nvm_image.h"
#include "sim/temp_machine.h"

namespace {

TEST(ConfigSpace, ReadOnlyAndWriteOneToClearBits) {
  sim::TempMachine temp(sim::DefaultDescription());
  sim::ConfigSpace& c = temp.machine().functions[0]->config;
  c.Write(0x00, 4, 0x12345678);  // ids are read-only
  EXPECT_EQ(c.Read(0x00, 4), 0x00FF1F5Au);
  c.Set16(0x06, 0x8010);         // a detected parity error and the capability bit
  c.Write(0x06, 2, 0x8000);      // write 1 clears it; the capability bit stays
  EXPECT_EQ(c.Read(0x06, 2), 0x0010u);
  EXPECT_EQ(c.Read(0xFFE, 4), 0xFFFF0000u);  // bytes past the end read as all-ones
}

TEST(ConfigSpace, BarSizingAndReprogramming) {
  sim::TempMachine temp(sim::DefaultDescription());
  sim::PciFunction& f = *temp.machine().functions[0];
  f.config.Write(0x10, 4, 0xFFFFFFFF);
  EXPECT_EQ(f.config.Read(0x10, 4), 0xFFFE0000u);  // 128 KB memory BAR
  f.config.Write(0x18, 4, 0xFFFFFFFF);
  EXPECT_EQ(f.config.Read(0x18, 4), 0xFFFFFFE1u);  // 32-byte I/O BAR
  f.config.Write(0x10, 4, 0xE0000000);
  EXPECT_EQ(f.Windows()[0].base, 0xE0000000u);
  std::uint64_t value = 0;
  EXPECT_TRUE(temp.machine().ReadPhysical(0xE0000008, 4, &value));
  EXPECT_EQ(value, 0x80080783u);
  EXPECT_FALSE(temp.machine().ReadPhysical(0xF0000008, 4, &value));
}

// Accesses route through the decoded BAR windows, which are kept between
// accesses: every way the window can move must be seen by the next access.
TEST(ConfigSpace, RoutingFollowsEveryChangeOfABar) {
  sim::TempMachine temp(sim::DefaultDescription());
  sim::Machine& m = temp.machine();
  sim::PciFunction& f = *m.functions[0];
  const sim::ConfigSpace power_up = f.config;
  std::uint64_t value = 0;
  const auto routed = [&](std::uint64_t address) { return m.ReadPhysical(address + 8, 4, &value); };
  const std::uint64_t power_up_base = f.Windows()[0].base;
  ASSERT_TRUE(routed(power_up_base));
  ASSERT_NE(power_up_base, 0xD0000000u);
  ASSERT_NE(power_up_base, 0xC0000000u);
  f.config.Write(0x10, 4, 0xD0000000);  // a software write
  EXPECT_FALSE(routed(power_up_base));
  EXPECT_TRUE(routed(0xD0000000));
  f.config.Set32(0x10, 0xC0000000);     // raw set-up
  EXPECT_FALSE(routed(0xD0000000));
  EXPECT_TRUE(routed(0xC0000000));
  f.config = power_up;                   // a slot powered on again
  EXPECT_FALSE(routed(0xC0000000));
  EXPECT_TRUE(routed(power_up_base));
  f.bars[0].kind = sim::BarDescription::Kind::kNone;  // the description drops the BAR
  EXPECT_FALSE(routed(power_up_base));
  EXPECT_EQ(f.Windows()[0].index, -1);
}

TEST(PortIo, ConfigurationMechanismAndIoBar) {
  sim::TempMachine temp(sim::DefaultDescription());
  sim::Machine& m = temp.machine();
  m.WritePort(0xCF8, 4, 0x80010000);  // bus 1, device 0, function 0, register 0
  EXPECT_EQ(m.ReadPort(0xCFC, 4), 0x00FF1F5Au);
  EXPECT_EQ(m.ReadPort(0xCFE, 2), 0x00FFu);
  m.WritePort(0xCF8, 4, 0x80020000);  // nothing on bus 2
  EXPECT_EQ(m.ReadPort(0xCFC, 4), 0xFFFFFFFFu);
  m.WritePort(0xE010, 4, 0x5);        // EVENTS through the I/O BAR: write-1-to-clear
  EXPECT_EQ(m.ReadPort(0x80, 1), 0xFFu);  // an unclaimed port
}

TEST(RegisterFile, AccessRulesAndHooks) {
  sim::RegisterFileModel model;
  int doorbells = 0;
  std::uint32_t last_written = 0;
  sim::RegisterFileModel::Register ctrl;
  ctrl.name = "CTRL";
  ctrl.self_clearing_mask = 0x04000000;
  ctrl.on_write = [&](std::uint32_t, std::uint32_t written) {
    ++doorbells;
    last_written = written;
  };
  model.Define(0, 0x0, ctrl);
  sim::RegisterFileModel::Register status;
  status.name = "STATUS";
  status.value = 0x80;
  status.read_only_mask = 0xFF;
  model.Define(0, 0x8, status);
  sim::RegisterFileModel::Register icr;
  icr.value = 0x11;
  icr.read_to_clear = true;
  model.Define(0, 0xC0, icr);
  sim::RegisterFileModel::Register events;
  events.value = 0xF0;
  events.w1c_mask = 0xFFFFFFFF;
  model.Define(0, 0x10, events);

  model.Write(0, 0x0, 4, 0x04000001);
  EXPECT_EQ(doorbells, 1);
  EXPECT_EQ(last_written, 0x04000001u);
  EXPECT_EQ(model.Read(0, 0x0, 4), 0x1u);  // the reset bit cleared itself

  model.Write(0, 0x8, 4, 0x0);
  EXPECT_EQ(model.Read(0, 0x8, 4), 0x80u);
  ASSERT_EQ(model.misuse().size(), 1u);

  EXPECT_EQ(model.Read(0, 0xC0, 4), 0x11u);
  EXPECT_EQ(model.Read(0, 0xC0, 4), 0x0u);

  model.Write(0, 0x10, 4, 0x30);
  EXPECT_EQ(model.Read(0, 0x10, 4), 0xC0u);

  model.Write(0, 0x101, 1, 0xAB);  // undeclared: reads back what was written
  EXPECT_EQ(model.Read(0, 0x100, 4), 0xAB00u);
  EXPECT_EQ(model.Read(0, 0x101, 1), 0xABu);
  EXPECT_EQ(model.Read(0, 0x100, 2), 0xAB00u);
}

TEST(NvmImage, FirstWriteCreatesTheFileWhole) {
  const auto dir = sim::MakeTempDirectory("torq-nvm-");
  std::string error;
  auto image = sim::NvmImage::Open(dir / "a.nvm", 16, 0xFF, &error);
  ASSERT_NE(image, nullptr) << error;
  EXPECT_FALSE(image->dirty());
  EXPECT_FALSE(std::filesystem::exists(dir / "a.nvm")) << "created by the first write only";
  const std::uint8_t data[2] = {0x12, 0x34};
  image->Write(4, data, 2);
  EXPECT_FALSE(image->dirty()) << "the write is in the file already";
  ASSERT_TRUE(image->Flush(&error)) << error;
  EXPECT_FALSE(image->dirty());
  std::ifstream in(dir / "a.nvm", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(bytes.size(), 16u);
  EXPECT_EQ(static_cast<std::uint8_t>(bytes[4]), 0x12);
  EXPECT_EQ(static_cast<std::uint8_t>(bytes[0]), 0xFF);
  int files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    (void)e;
    ++files;
  }
  EXPECT_EQ(files, 1);  // no temporary file left behind
  EXPECT_EQ(sim::NvmImage::Open(dir / "a.nvm", 32, 0xFF, &error), nullptr);
  EXPECT_NE(error.find("expected 32"), std::string::npos);
  std::filesystem::remove_all(dir);
}

// Reads of nothing, with no buffer at all, inside or past the image: a device
// model may pass its empty buffer; past the end reads as erased flash.
TEST(NvmImage, ReadsOfNothingAndPastTheEnd) {
  std::string error;
  auto image = sim::NvmImage::Open({}, 16, 0x00, &error);
  ASSERT_NE(image, nullptr) << error;
  image->Read(0, nullptr, 0);
  image->Read(16, nullptr, 0);
  image->Read(100, nullptr, 0);
  std::uint8_t out[4] = {1, 2, 3, 4};
  image->Read(14, out, 4);
  EXPECT_EQ(out[0], 0x00);
  EXPECT_EQ(out[1], 0x00);
  EXPECT_EQ(out[2], 0xFF);
  EXPECT_EQ(out[3], 0xFF);
}

TEST(NvmImage, MachineWritesChangedImagesBackAndReloadsThem) {
  sim::TempMachine temp(sim::DefaultDescription());
  const std::uint8_t word[2] = {0xA5, 0x5A};
  temp.machine().functions[0]->nvm->Write(0x10, word, 2);
  sim::Machine& again = temp.Reload();
  EXPECT_EQ(again.functions[0]->nvm->Read8(0x10), 0xA5);
  EXPECT_EQ(again.functions[0]->nvm->Read8(0x11), 0x5A);
}

TEST(Dma, DeviceSeesMemoryAtItsPhysicalAddress) {
  sim::TempMachine temp(sim::DefaultDescription());
  sim::Machine& m = temp.machine();
  std::uint64_t phys = 0;
  auto* p = static_cast<std::uint32_t*>(m.AllocateDma(8192, 4096, false, &phys));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(phys % 4096, 0u);
  p[1] = 0xCAFEF00D;
  std::uint64_t value = 0;
  ASSERT_TRUE(m.ReadPhysical(phys + 4, 4, &value));
  EXPECT_EQ(value, 0xCAFEF00Du);
  const std::uint32_t back = 0x600D;
  ASSERT_TRUE(m.WritePhysicalBlock(phys + 8, &back, 4));
  EXPECT_EQ(p[2], 0x600Du);
  EXPECT_FALSE(m.ReadPhysical(phys + 8192, 4, &value));  // past the block
  EXPECT_EQ(m.AllocateDma(64, 3, false, &phys), nullptr);  // alignment not a power of two
  EXPECT_TRUE(m.FreeDma(reinterpret_cast<std::uintptr_t>(p)));
  EXPECT_FALSE(m.FreeDma(reinterpret_cast<std::uintptr_t>(p)));
}

TEST(Dma, SizeRoundingPastTheAddressSpaceIsRefused) {
  if (sizeof(void*) == 8) GTEST_SKIP() << "a 64-bit host can back a 4 GB block";
  sim::TempMachine temp(sim::DefaultDescription());
  std::uint64_t phys = 0;
  EXPECT_EQ(temp.machine().AllocateDma(0xFFFFF001u, 4096, false, &phys), nullptr);
  EXPECT_TRUE(temp.machine().DmaBlocks().empty());
}

}  // namespace

namespace {

// A block read of a flash window gives the same bytes as single reads,
// where the window repeats a part smaller than the BAR too.
TEST(FlashWindow, BlockReadsMatchSingleReads) {
  nlohmann::json d = sim::DefaultDescription();
  d["pci"]["functions"].push_back(nlohmann::json::parse(R"({
    "name": "flash", "bus": 4, "device": 0, "vendor_id": "0x1F5A", "device_id": "0x00FE",
    "bars": [{"index": 0, "kind": "memory32", "size": "0x1000"},
             {"index": 1, "kind": "memory32", "size": "0x4000"}],
    "model": {"kind": "flash_controller", "window_bar": 1, "flash": {"size": "0x3000"}}
  })"));
  sim::TempMachine temp(d);
  sim::Machine& m = temp.machine();
  const std::uint64_t regs = m.functions[1]->Windows()[0].base;
  const std::uint64_t window = m.functions[1]->Windows()[1].base;
  ASSERT_TRUE(m.WritePhysical(regs + 0x14, 4, 1));  // window writes on
  for (std::uint32_t at : {0u, 0x2FF8u, 0x1234u})
    for (std::uint32_t i = 0; i < 8; ++i) ASSERT_TRUE(m.WritePhysical(window + at + i, 1, (at + i * 37) & 0xFF));
  for (auto [at, count] : {std::pair{0x2FF0u, 0x30u}, {0x1231u, 9u}, {0u, 0x4000u}, {0x3FFDu, 3u}}) {
    std::vector<std::uint8_t> block(count), single(count);
    ASSERT_TRUE(m.ReadPhysicalBlock(window + at, block.data(), count));
    for (std::uint32_t i = 0; i < count; ++i) {
      std::uint64_t v = 0;
      ASSERT_TRUE(m.ReadPhysical(window + at + i, 1, &v));
      single[i] = static_cast<std::uint8_t>(v);
    }
    EXPECT_EQ(block, single) << std::hex << at;
  }
  std::uint8_t wrapped[4];
  ASSERT_TRUE(m.ReadPhysicalBlock(window + 0x3000, wrapped, 4));  // the part again
  EXPECT_EQ(wrapped[0], 0x00);
  EXPECT_EQ(wrapped[1], 37);
}

}  // namespace
