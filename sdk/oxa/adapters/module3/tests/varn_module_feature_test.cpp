// NVM feature configuration of MendoEM_a: reading it from an image and from
// the device, writing it into an image, carrying the device's values into a
// new image, the configuration command to the firmware and the
// immediate-field write.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sdk/oxa/adapters/module3/tests/varn_module_rig.h"
#include "sdk/oxa/adapters/module3/varn_device_ids.h"
#include "sdk/oxa/adapters/module3/varn_i.h"
#include "sdk/oxa/src/devicenvm_i.h"
#include "sim/devices/varn_firmware.h"

namespace varn_test {
namespace {

constexpr std::uint32_t kPointerWord = 0x49;

// An image of `words` words (all 0) with the area pointer and the area.
std::vector<std::uint16_t> Image(std::uint32_t words, std::uint16_t pointer, std::uint32_t start,
                                 std::vector<std::uint16_t> area) {
  std::vector<std::uint16_t> image(words, 0);
  image[kPointerWord] = pointer;
  for (std::size_t i = 0; i < area.size() && start + i < words; ++i) image[start + i] = area[i];
  return image;
}

std::vector<std::uint32_t> Items(const std::uint8_t* items, std::uint32_t count) {
  std::vector<std::uint32_t> out;
  for (std::uint32_t k = 0; k < count; ++k) {
    out.push_back(std::uint32_t{items[4 * k]} << 24 | std::uint32_t{items[4 * k + 1]} << 16 |
                  std::uint32_t{items[4 * k + 2]} << 8 | items[4 * k + 3]);
  }
  return out;
}

TEST(VarnFeatureConfig, ReadFromImage) {
  std::uint8_t items[16 * 4] = {};
  std::uint32_t count = 16;
  // Pointer 0x8003 counts in 4 KB units: the area is at word 0x1800.
  auto image = Image(0x1810, 0x8003, 0x1800, {4, 0x0102, 0x0304, 0x0506, 0x0708});
  ASSERT_EQ(_OxaVarnReadNvmConfigFromBuffer(nullptr, image.data(), image.size(), items, &count), OXA_SUCCESS);
  EXPECT_EQ(Items(items, count), (std::vector<std::uint32_t>{0x01020304, 0x05060708}));

  // Length 5 holds two items; the fifth word is not read as one.
  image = Image(0x100, 0x40, 0x40, {5, 1, 0x11, 2, 0x22, 3, 0x33});
  count = 16;
  ASSERT_EQ(_OxaVarnReadNvmConfigFromBuffer(nullptr, image.data(), image.size(), items, &count), OXA_SUCCESS);
  EXPECT_EQ(Items(items, count), (std::vector<std::uint32_t>{0x00010011, 0x00020022}));

  // An end-of-list id at item 2 gives two items.
  image = Image(0x100, 0x40, 0x40, {8, 1, 0x11, 2, 0x22, 0xFFFF, 0x33, 4, 0x44});
  count = 16;
  ASSERT_EQ(_OxaVarnReadNvmConfigFromBuffer(nullptr, image.data(), image.size(), items, &count), OXA_SUCCESS);
  EXPECT_EQ(count, 2u);

  // Too small a buffer: the count needed.
  count = 3;
  EXPECT_EQ(_OxaVarnReadNvmConfigFromBuffer(nullptr, image.data(), image.size(), items, &count),
            VARN_OXA_BUFFER_TOO_SMALL);
  EXPECT_EQ(count, 4u);
  count = 0;
  EXPECT_EQ(_OxaVarnReadNvmConfigFromBuffer(nullptr, image.data(), image.size(), nullptr, &count),
            VARN_OXA_BUFFER_TOO_SMALL);
  EXPECT_EQ(count, 4u);
}

TEST(VarnFeatureConfig, ImagesThatDoNotHoldTheArea) {
  struct Case {
    std::vector<std::uint16_t> image;
    OXA_STATUS status;
  };
  const Case cases[] = {
      {Image(0x100, 0x7FFF, 0, {}), VARN_OXA_FEATURE_NOT_ENABLED},          // no area
      {Image(0x100, 0xFFFF, 0, {}), VARN_OXA_FEATURE_NOT_ENABLED},          // no area, bit 15 set
      {Image(0x100, 0x40, 0x40, {1, 1}), VARN_OXA_FEATURE_NOT_ENABLED},     // fewer than one item
      {Image(0x100, 0x100, 0, {}), VARN_OXA_IMAGE_MISMATCH},                // area starts at the end
      {Image(0x100, 0x8001, 0, {}), VARN_OXA_IMAGE_MISMATCH},               // area far past the end
      {Image(0x100, 0xFC, 0xFC, {4, 1, 2, 3}), VARN_OXA_IMAGE_MISMATCH},    // area ends past the end
      {std::vector<std::uint16_t>(0x49, 0), VARN_OXA_IMAGE_MISMATCH},       // no pointer word
  };
  for (const Case& c : cases) {
    std::uint8_t items[16 * 4] = {};
    std::uint32_t count = 16;
    std::vector<std::uint16_t> image = c.image;
    EXPECT_EQ(_OxaVarnReadNvmConfigFromBuffer(nullptr, image.data(), image.size(), items, &count), c.status);
    if (c.status != VARN_OXA_FEATURE_NOT_ENABLED || image[kPointerWord] != 0x40) {
      EXPECT_EQ(_OxaVarnWriteNvmConfigToBuffer(nullptr, image.data(), image.size(), items, 1), c.status);
    }
    EXPECT_EQ(image, c.image);
  }
  EXPECT_EQ(_OxaVarnReadNvmConfigFromBuffer(nullptr, nullptr, 0x100, nullptr, nullptr), OXA_INVALID_PARAMETER);
}

TEST(VarnFeatureConfig, WriteIntoImageKeepsToTheArea) {
  auto image = Image(0x100, 0x40, 0x40, {5, 1, 0x11, 2, 0x22, 0x5555, 0x6666});
  const std::uint8_t items[] = {0, 7, 0x70, 0x07, 0, 8, 0x80, 0x08, 0, 9, 0x90, 0x09};
  ASSERT_EQ(_OxaVarnWriteNvmConfigToBuffer(nullptr, image.data(), image.size(), items, 3), OXA_SUCCESS);
  EXPECT_EQ((std::vector<std::uint16_t>(image.begin() + 0x40, image.begin() + 0x47)),
            (std::vector<std::uint16_t>{5, 7, 0x7007, 8, 0x8008, 0x5555, 0x6666}));
}

// A MendoEM_a adapter whose NVM holds a feature area of three items.
class VarnFeatureDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(rig_.Open(VARN_INIT_EEPROM), OXA_SUCCESS);
    sim::VarnAdapter& nvm = rig_.model().adapter();
    nvm.WriteNvmWord(kPointerWord, 0x300);
    const std::uint16_t area[] = {6, 1, 0x11, 2, 0x22, 3, 0x33};
    for (std::uint32_t i = 0; i < 7; ++i) nvm.WriteNvmWord(0x300 + i, area[i]);
  }
  ModuleRig rig_{VARN_DEV_ID_MENDOEM_A_SFP};
};

TEST_F(VarnFeatureDevice, ReadFromDevice) {
  std::uint32_t count = 0;
  ASSERT_EQ(_OxaVarnReadNvmConfig(rig_.handle(), nullptr, &count), VARN_OXA_BUFFER_TOO_SMALL);
  ASSERT_EQ(count, 3u);
  std::uint8_t items[3 * 4] = {};
  ASSERT_EQ(_OxaVarnReadNvmConfig(rig_.handle(), items, &count), OXA_SUCCESS);
  EXPECT_EQ(Items(items, count), (std::vector<std::uint32_t>{0x00010011, 0x00020022, 0x00030033}));
  rig_.model().adapter().WriteNvmWord(kPointerWord, 0x7FFF);
  EXPECT_EQ(_OxaVarnReadNvmConfig(rig_.handle(), items, &count), VARN_OXA_FEATURE_NOT_ENABLED);
}

TEST_F(VarnFeatureDevice, PreservationCarriesMatchingIdsOnly) {
  // The image knows ids 2 and 9: 2 takes the device's value, 9 keeps its own,
  // and the device's ids 1 and 3 are dropped.
  auto image = Image(0x200, 0x100, 0x100, {4, 9, 0x9999, 2, 0xAAAA});
  auto expected = image;
  expected[0x104] = 0x22;
  ASSERT_EQ(_OxaVarnPreserveFeatureConfig(rig_.handle(), image.data(), image.size()), OXA_SUCCESS);
  EXPECT_EQ(image, expected);
  // Through the private operation the table holds.
  image[0x104] = 0xAAAA;
  auto preserve = rig_.record()->PrivateOperations->PreserveFeatureConfiguration;
  ASSERT_NE(preserve, nullptr);
  using Preserve = OXA_STATUS (*)(OXA_ADAPTER_HANDLE, std::uint16_t*, std::uint32_t);
  ASSERT_EQ(reinterpret_cast<Preserve>(preserve)(rig_.handle(), image.data(), 0x200), OXA_SUCCESS);
  EXPECT_EQ(image, expected);
  // A device without an area leaves the image alone and says so.
  rig_.model().adapter().WriteNvmWord(kPointerWord, 0x7FFF);
  image[0x104] = 0xAAAA;
  auto untouched = image;
  EXPECT_EQ(_OxaVarnPreserveFeatureConfig(rig_.handle(), image.data(), image.size()), VARN_OXA_FEATURE_NOT_ENABLED);
  EXPECT_EQ(image, untouched);
}

TEST_F(VarnFeatureDevice, ConfigurationCommandSendsItsWholeHeader) {
  // Stale words in the host-interface RAM where bytes 4-11 of the header go.
  rig_.SetRegister(0x15804, 0xDEADBEEF);
  rig_.SetRegister(0x15808, 0xDEADBEEF);
  std::uint8_t data[2048] = {};
  for (int i = 0; i < 10; ++i) data[i] = static_cast<std::uint8_t>(0xA0 + i);
  ASSERT_EQ(OxaWriteNvmConfiguration(rig_.handle(), data, 10, 0), OXA_SUCCESS);
  ASSERT_EQ(OxaWriteNvmFeatureConfig(rig_.handle(), data, 4, 0), OXA_SUCCESS);
  auto& configurations = rig_.model().adapter().firmware().configurations;
  ASSERT_EQ(configurations.size(), 2u);
  EXPECT_EQ(configurations[0].kind, 1);
  EXPECT_EQ(configurations[0].data, std::vector<std::uint8_t>(data, data + 10));
  EXPECT_EQ(configurations[1].kind, 0);
  EXPECT_EQ(configurations[1].data, std::vector<std::uint8_t>(data, data + 4));
}

TEST_F(VarnFeatureDevice, ConfigurationDataNeverGoesPastTheInterfaceRam) {
  // 2048 bytes would run over the interface's control register and the NVM
  // registers after the RAM: refused, nothing sent.
  std::uint8_t data[2048];
  for (auto& b : data) b = 0x5A;
  const std::uint32_t control = rig_.Register(0x15F00);
  EXPECT_EQ(_OxaVarnWriteNvmConfiguration(rig_.handle(), data, 2048, 0, 1), OXA_INVALID_PARAMETER);
  EXPECT_EQ(rig_.Register(0x15F00), control);
  EXPECT_EQ(rig_.Register(0x1580C), 0u);
  EXPECT_TRUE(rig_.model().adapter().firmware().configurations.empty());
  // The largest block that fits is taken.
  EXPECT_EQ(_OxaVarnWriteNvmConfiguration(rig_.handle(), data, 445 * 4, 0, 1), OXA_SUCCESS);
}

TEST_F(VarnFeatureDevice, ConfigurationFailureOfTheFirmware) {
  ModuleRig refusing(VARN_DEV_ID_MENDOEM_A_SFP, {{"host_interface_status", 2}});
  ASSERT_EQ(refusing.Open(0), OXA_SUCCESS);
  std::uint8_t data[2048] = {};
  EXPECT_EQ(_OxaVarnWriteNvmConfiguration(refusing.handle(), data, 8, 0, 0), VARN_OXA_NVM_WRITE_FAILED);
  EXPECT_NE(refusing.Log().find("Failed to write byte 0x0, breaking!"), std::string::npos);
}

TEST_F(VarnFeatureDevice, ImmediateField) {
  sim::VarnAdapter& nvm = rig_.model().adapter();
  nvm.WriteNvmWord(0x4E, 0x400);
  const std::uint16_t module[] = {4, 0x10, 1, 0x20, 2, 0x30, 3};
  for (std::uint32_t i = 0; i < 7; ++i) nvm.WriteNvmWord(0x400 + i, module[i]);
  std::vector<std::uint16_t> image(0x500, 0);
  ASSERT_EQ(_OxaVarnWriteImmediateField(rig_.handle(), 0x20, 7, image.data(), 0x500), OXA_SUCCESS);
  EXPECT_EQ(image[0x404], 7);
  EXPECT_EQ(nvm.ReadNvmWord(0x404), 2);
  // Ids past N are not searched; unknown ids and a short image are refused.
  EXPECT_EQ(_OxaVarnWriteImmediateField(rig_.handle(), 0x30, 7, image.data(), 0x500), VARN_OXA_NOT_FOUND);
  EXPECT_EQ(_OxaVarnWriteImmediateField(rig_.handle(), 0x20, 7, image.data(), 0x404), VARN_OXA_IMAGE_MISMATCH);
  // Without an image the NVM word is written.
  ASSERT_EQ(_OxaVarnWriteImmediateField(rig_.handle(), 0x10, 9, nullptr, 0), OXA_SUCCESS);
  std::uint16_t word = 0;
  ASSERT_EQ(OxaReadEeprom16(rig_.handle(), 0x402, &word), OXA_SUCCESS);
  EXPECT_EQ(word, 9);
  nvm.WriteNvmWord(0x4E, 0x7FFF);
  EXPECT_EQ(_OxaVarnWriteImmediateField(rig_.handle(), 0x10, 9, image.data(), 0x500), VARN_OXA_NOT_FOUND);
  EXPECT_NE(rig_.Log().find("ERROR: Invalid Immediate Field module pointer"), std::string::npos);
}

}  // namespace
}  // namespace varn_test
