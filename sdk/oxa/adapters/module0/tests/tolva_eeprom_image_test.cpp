// 1G EEPROM images, manageability checksums, NVM MAC addresses, port number,
// version texts and ETrack id, on the simulated controller or on image
// buffers in memory.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sdk/oxa/adapters/module0/ombel_device_ids.h"
#include "sdk/oxa/adapters/module0/tests/tolva_module_rig.h"
#include "sdk/oxa/adapters/module0/tolva_eeprom.h"
#include "sdk/oxa/src/devicegen_i.h"
#include "sdk/oxa/src/devicelink_i.h"
#include "sim/devices/tolva_eeprom.h"
#include "sim/devices/tolva_model.h"

namespace {

using nlohmann::json;
using tolva_test::ModuleRig;

using tolva_test::kEepromFlag;
using tolva_test::kUnsupported;

using tolva_test::EepromWord;

// Describes the simulated part the tests below start from: 4096 words behind 16-bit SPI addresses,
// with `contents` presetting single words by address. Keys are decimal or hex text ("5", "0x12"),
// values hex text or plain numbers; the default empty object presets nothing.
json SpiNvm(json contents = json::object()) {
  return {{"nvm", {{"words", 4096}, {"spi_address_bits", 16}, {"contents", contents}}}};
}

// Counts opcodes 0x02 and 0x0A alike: masking bit 3 folds them together, because small SPI EEPROMs
// carry a ninth address bit there. The count runs from the last ClearCommands().
std::size_t SpiWriteCount(ModuleRig& rig) {
  std::size_t n = 0;
  for (const sim::TolvaSpiCommand& c : rig.model().spi()->commands()) n += (c.opcode & ~0x08) == 0x02 ? 1 : 0;
  return n;
}

// CRC-8 (polynomial 0x07) of a manageability region: the low byte of its
// first word (the length), then the rest of the words, low byte first.
std::uint8_t RegionCrc(const std::vector<std::uint16_t>& image, std::uint32_t start) {
  const std::uint32_t length = image[start] & 0xFF;
  std::uint8_t crc = 0;
  auto feed = [&crc](std::uint8_t byte) {
    crc ^= byte;
    // The high bit goes out first. A lone byte 0x01 is shifted seven times to 0x80, and the eighth
    // shift drops that bit and leaves 0x07.
    for (int i = 0; i < 8; ++i) crc = static_cast<std::uint8_t>((crc & 0x80) != 0 ? (crc << 1) ^ 0x07 : crc << 1);
  };
  for (std::uint32_t i = 0; i < length; ++i) {
    // The high byte of the first word is where the region's CRC is stored, so it is fed as zero.
    // The result is therefore the same before and after signing, which lets the tests compare it
    // with `image[start] >> 8`.
    const std::uint16_t word = i == 0 ? static_cast<std::uint16_t>(image[start] & 0xFF) : image[start + i];
    feed(static_cast<std::uint8_t>(word & 0xFF));
    feed(static_cast<std::uint8_t>(word >> 8));
  }
  return crc;
}

// ---------------------------------------------------------------------------
// Version texts and ETrack id

struct VersionCase {
  const char* name;
  std::uint16_t device_id;
  json contents;
  OXA_STATUS status;
  // Expected buffer after the call; a failing case expects the test's initial "untouched", so an
  // error must not write to the text.
  const char* text;
};

class TolvaNvmVersion : public testing::TestWithParam<VersionCase> {};

TEST_P(TolvaNvmVersion, TextFollowsTheGeneration) {
  const VersionCase& c = GetParam();
  ModuleRig rig(c.device_id, SpiNvm(c.contents));
  ASSERT_EQ(rig.Open(kEepromFlag), OXA_SUCCESS);
  char text[64] = "untouched";
  EXPECT_EQ(_OxaTolvaGetNvmVersionString(rig.handle(), text), c.status);
  EXPECT_STREQ(text, c.text);
}

// Fennet prints 0x1234 as top nibble and low byte in hex, "1.34"; Hosmi prints the middle byte
// 0x23 in decimal, "1.35". With bit 0x0800 set in word 3, Faddo adds the last nibble of word 8,
// "1.35.4", but falls back to word 5 when words 8 and 9 are 0xFFFF: 0x2340 gives 2 and 0x34,
// "2.52". With that bit clear, words 8 and 9 are joined as eight lowercase hex digits.
INSTANTIATE_TEST_SUITE_P(
    Ids, TolvaNvmVersion,
    testing::Values(
        VersionCase{"Fennet", OMBEL_DEV_ID_FENNET_COPPER, {{"5", "0x1234"}}, OXA_SUCCESS, "1.34"},
        VersionCase{"Hosmi", OMBEL_DEV_ID_HOSMI_COPPER, {{"5", "0x1234"}}, OXA_SUCCESS, "1.35"},
        VersionCase{"HosmiBlank", OMBEL_DEV_ID_HOSMI_COPPER, {{"5", "0xFFFF"}}, 0xC86A0003, "untouched"},
        VersionCase{"FaddoThreeNumbers", OMBEL_DEV_ID_FADDO_COPPER, {{"3", "0x0800"}, {"8", "0x1234"}},
                    OXA_SUCCESS, "1.35.4"},
        VersionCase{"FaddoBlankWords", OMBEL_DEV_ID_FADDO_COPPER,
                    {{"3", "0x0800"}, {"5", "0x2340"}, {"8", "0xFFFF"}, {"9", "0xFFFF"}}, OXA_SUCCESS, "2.52"},
        VersionCase{"FaddoPartNumber", OMBEL_DEV_ID_FADDO_COPPER, {{"3", "0x0000"}, {"8", "0x00AB"}, {"9", "0x1234"}},
                    OXA_SUCCESS, "00ab1234"}),
    [](const testing::TestParamInfo<VersionCase>& i) { return std::string(i.param.name); });

TEST(TolvaETrack, WrittenHalvesReadBackAsOneId) {
  ModuleRig rig(OMBEL_DEV_ID_HOSMI_COPPER, SpiNvm());
  ASSERT_EQ(rig.Open(kEepromFlag), OXA_SUCCESS);
  ASSERT_EQ(OxaWriteETrackId(rig.handle(), 0x800005A1), OXA_SUCCESS);
  // The low half goes to word 0x42 and the high half to 0x43; swapped halves would still read back
  // correctly if both directions swapped them, so the words are checked on their own.
  EXPECT_EQ(EepromWord(rig, 0x42), 0x05A1);
  EXPECT_EQ(EepromWord(rig, 0x43), 0x8000);
  std::uint32_t id = 0;
  ASSERT_EQ(OxaReadETrackId(rig.handle(), &id), OXA_SUCCESS);
  EXPECT_EQ(id, 0x800005A1u);
}

// ---------------------------------------------------------------------------
// MAC addresses and port number

TEST(TolvaNvmMac, SwappedPortsInvertTheLastBitBothWays) {
  // Word 0x21 bit 12: this function 0 is port 1.
  ModuleRig rig(OMBEL_DEV_ID_FADDO_COPPER,
                SpiNvm({{"0", "0x0002"}, {"1", "0x0A00"}, {"2", "0x0C0B"}, {"0x21", "0x1000"}}));
  ASSERT_EQ(rig.Open(kEepromFlag), OXA_SUCCESS);
  EXPECT_EQ(_OxaTolvaGetPortNumber(rig.handle()), 1u);
  std::uint8_t mac[6] = {};
  // Words hold the address low byte first: 0x0002, 0x0A00, 0x0C0B give 02 00 00 0A 0B 0C. Port 1
  // then flips the last bit, so 0C becomes 0D.
  ASSERT_EQ(_OxaTolvaReadMacAddressFromEeprom(rig.handle(), 0, mac), OXA_SUCCESS);
  const std::uint8_t expected[6] = {0x02, 0x00, 0x00, 0x0A, 0x0B, 0x0D};
  EXPECT_EQ(std::memcmp(mac, expected, 6), 0);
  // Writing flips the bit again, 0D to 0C, so word 2 keeps the value it had before the read.
  ASSERT_EQ(_OxaTolvaWriteMacAddressToEeprom(rig.handle(), 0, mac), OXA_SUCCESS);
  EXPECT_EQ(EepromWord(rig, 2), 0x0C0B);
  EXPECT_EQ(mac[5], 0x0C);  // the caller's buffer was inverted in place
  // Kind 2 of Faddo: words 0x52-0x54 on port 1.
  const std::uint8_t second[6] = {1, 2, 3, 4, 5, 6};
  // The buffer is refilled because the write above changed its last byte.
  std::memcpy(mac, second, 6);
  ASSERT_EQ(_OxaTolvaWriteMacAddressToEeprom(rig.handle(), 2, mac), OXA_SUCCESS);
  EXPECT_EQ(EepromWord(rig, 0x52), 0x0201);
  // Bytes 5 and 6 are stored as they are: on kind 2 the last bit is not flipped, although this
  // function is port 1.
  EXPECT_EQ(EepromWord(rig, 0x54), 0x0605);
  EXPECT_EQ(_OxaTolvaWriteMacAddressToEeprom(rig.handle(), 3, mac), kUnsupported);
}

TEST(TolvaNvmMac, FennetHasNoKindTwoAndWritesTheAlternateBlockToo) {
  ModuleRig rig(OMBEL_DEV_ID_FENNET_COPPER, SpiNvm({{"0x37", "0x0300"}}));
  ASSERT_EQ(rig.Open(kEepromFlag), OXA_SUCCESS);
  std::uint8_t mac[6] = {0x02, 0x1F, 0x5A, 0x01, 0x02, 0x03};
  // Both refused calls must leave `mac` as it was, since the kind 0 write below stores the same
  // buffer and its words are checked.
  EXPECT_EQ(OxaReadMacAddressFromEeprom(rig.handle(), 2, mac), kUnsupported);
  EXPECT_EQ(OxaWriteMacAddressToEeprom(rig.handle(), 2, mac), kUnsupported);
  ASSERT_EQ(OxaWriteMacAddressToEeprom(rig.handle(), 0, mac), OXA_SUCCESS);
  EXPECT_EQ(EepromWord(rig, 0), 0x1F02);
  // Word 0x37 points to the alternate block at 0x300, so a single kind 0 write lands in words 0-2
  // and again in 0x300-0x302. The bytes 02 1F make 0x1F02, and 02 03 make 0x0302.
  EXPECT_EQ(EepromWord(rig, 0x300), 0x1F02);
  EXPECT_EQ(EepromWord(rig, 0x302), 0x0302);
  std::uint8_t back[6] = {};
  ASSERT_EQ(OxaReadMacAddressFromEeprom(rig.handle(), 6, back), OXA_SUCCESS);
  EXPECT_EQ(std::memcmp(back, mac, 6), 0);
}

// ---------------------------------------------------------------------------
// Manageability checksums on image buffers

class TolvaManageability : public testing::Test {
 protected:
  // Each test picks its own device, so the rig is built here and not in the fixture's constructor.
  // It must return void for ASSERT_EQ to compile.
  void Open(std::uint16_t device_id) {
    rig_ = std::make_unique<ModuleRig>(device_id, SpiNvm());
    ASSERT_EQ(rig_->Open(kEepromFlag), OXA_SUCCESS);
  }
  // A region of `length` words at `start`, behind the pointer word.
  void Region(std::uint32_t pointer, std::uint32_t start, std::uint16_t length) {
    // The length word is written with a zero high byte, so the region starts unsigned; `length`
    // must stay below 0x100 to leave that byte free. The filler depends on index and start (word
    // 0x401 becomes 0x1511), so regions differ. The caller keeps pointer and region inside the
    // 0x800 words, as nothing here checks bounds.
    image_[pointer] = static_cast<std::uint16_t>(start);
    image_[start] = length;
    for (std::uint32_t i = 1; i < length; ++i) image_[start + i] = static_cast<std::uint16_t>(0x1111 * i + start);
  }
  // With `update` the call stores the CRCs in the image, without it the call only compares them.
  // The size passed must match that of `image_`.
  OXA_STATUS Run(bool update) {
    return _OxaTolvaUpdateManageabilityChecksums(rig_->handle(), image_.data(), 0x800, update ? 1 : 0);
  }
  std::unique_ptr<ModuleRig> rig_;
  // Only this buffer is signed or verified, separate from the rig's simulated NVM. Pointer words a
  // test does not set stay zero.
  std::vector<std::uint16_t> image_ = std::vector<std::uint16_t>(0x800, 0);
};

TEST_F(TolvaManageability, HosmiEnhancedModeSkipsAsf1AndSignsSixRegions) {
  Open(OMBEL_DEV_ID_HOSMI_COPPER);
  // Mode word: 0x0200 selects the enhanced mode. The plain-mode test below leaves it zero.
  image_[0x54] = 0x0200;
  const std::uint32_t pointers[] = {0x50, 0x57, 0x56, 0x58, 0x59, 0x5B};
  for (std::uint32_t i = 0; i < 6; ++i) Region(pointers[i], 0x400 + 0x20 * i, 6);
  // The sized ASF1 form would keep its CRC in word 0xB7 + L.
  const std::uint32_t asf1_word = 0xB7 + image_[0x56];
  // Word 0x56 holds 0x440, which makes this word 0x4F7, past the last region at 0x4A0-0x4A5. The
  // marker can thus change only if the sized form is signed.
  image_[asf1_word] = 0x00AB;
  const std::vector<std::uint16_t> before = image_;
  // The regions still have zero CRC bytes, so verification must fail before the update and pass
  // after it.
  ASSERT_EQ(Run(false), 0xC86A202Du);
  EXPECT_EQ(image_, before);  // verification changes nothing
  ASSERT_EQ(Run(true), OXA_SUCCESS);
  for (std::uint32_t i = 0; i < 6; ++i) {
    const std::uint32_t start = 0x400 + 0x20 * i;
    EXPECT_EQ(image_[start] >> 8, RegionCrc(image_, start)) << pointers[i];
  }
  EXPECT_EQ(image_[asf1_word], 0x00AB);
  EXPECT_EQ(Run(false), OXA_SUCCESS);
}

TEST_F(TolvaManageability, HosmiPlainModeSignsOnlyTheFirstTwo) {
  Open(OMBEL_DEV_ID_HOSMI_COPPER);
  const std::uint32_t pointers[] = {0x50, 0x57, 0x58};
  for (std::uint32_t i = 0; i < 3; ++i) Region(pointers[i], 0x400 + 0x20 * i, 6);
  ASSERT_EQ(Run(true), OXA_SUCCESS);
  EXPECT_EQ(image_[0x400] >> 8, RegionCrc(image_, 0x400));
  EXPECT_EQ(image_[0x420] >> 8, RegionCrc(image_, 0x420));
  // The third region has a valid pointer, yet its length word keeps a zero high byte: in plain
  // mode it is not signed.
  EXPECT_EQ(image_[0x440] >> 8, 0);
}

TEST_F(TolvaManageability, FennetWithoutFirmwareRegionsAndCuvatAreLeftAlone) {
  Open(OMBEL_DEV_ID_FENNET_COPPER);
  // A blank pointer means there is no firmware block. The words after it get non-blank values such
  // as 0x352, so they look like pointers that could be followed.
  image_[0x51] = 0xFFFF;
  for (std::uint32_t w = 0x52; w < 0x60; ++w) image_[w] = static_cast<std::uint16_t>(0x300 + w);
  const std::vector<std::uint16_t> before = image_;
  EXPECT_EQ(Run(true), OXA_SUCCESS);
  EXPECT_EQ(image_, before);
}

TEST_F(TolvaManageability, FennetFirmwareRegionsCollectTheLastFailure) {
  Open(OMBEL_DEV_ID_FENNET_COPPER);
  const std::uint32_t p = 0x100;
  // The firmware block's own pointers sit at offsets from 0x100: P+3 is word 0x103, P+6 is 0x106
  // and P+11 is 0x10B.
  image_[0x51] = p;
  Region(p + 3, 0x400, 4);
  Region(p + 11, 0x420, 4);
  image_[p + 12] = 0xFFFF;   // no table
  // This must follow the Region call for P+3, whose filler would otherwise overwrite the mode word
  // with 0x1511.
  image_[0x401] = 0x0200;    // mode word behind P+3: enhanced
  Region(p + 6, 0x440, 4);
  image_[p + 7] = 0xFFFF;    // an absent region there is no failure
  ASSERT_EQ(Run(true), OXA_SUCCESS);
  EXPECT_EQ(image_[0x420] >> 8, RegionCrc(image_, 0x420));
  EXPECT_EQ(image_[0x440] >> 8, RegionCrc(image_, 0x440));
  // Flipping one bit behind the length word makes the stored CRC stale. The region at 0x440 still
  // matches, so one bad region is enough to fail the run.
  image_[0x421] ^= 1;        // spoil one region: verify reports it
  EXPECT_EQ(Run(false), 0xC86A202Du);
}

// ---------------------------------------------------------------------------
// Image writing

TEST(TolvaImageWrite, IdenticalImageWritesNoWordButChecksumsAndReload) {
  // Word 0x12 carries the size: no size detection writes anything.
  ModuleRig rig(OMBEL_DEV_ID_HOSMI_COPPER, SpiNvm({{"0x12", "0x5811"}}));
  ASSERT_EQ(rig.Open(kEepromFlag), OXA_SUCCESS);
  std::uint32_t size = 0;
  ASSERT_EQ(OxaGetEepromSize(rig.handle(), &size), OXA_SUCCESS);
  // The image is cut or padded to the detected size, so that image, `present` and the size
  // argument agree.
  std::vector<std::uint16_t> image = rig.model().eeprom()->Contents();
  image.resize(size);
  std::vector<std::uint16_t> present = image;
  // Word 0x3F is wrong in the image: the checksum update mends it anyway.
  image[0x3F] = present[0x3F] = static_cast<std::uint16_t>(image[0x3F] + 1);
  rig.model().spi()->ClearCommands();
  ASSERT_EQ(OxaWriteEepromImage(rig.handle(), image.data(), size, 1, present.data()), OXA_SUCCESS);
  // Equal words in `image` and `present` are skipped, which leaves at most the checksum word; no
  // write at all is accepted too. The lambda lists the commands and runs only if the check fails.
  EXPECT_LE(SpiWriteCount(rig), 1u) << [&rig] {
    std::string text;
    for (const sim::TolvaSpiCommand& c : rig.model().spi()->commands())
      text += std::to_string(c.opcode) + "@" + std::to_string(c.byte_address) + " ";
    return text;
  }();  // the checksum word only
  // Words 0 to 0x3F, checksum word included, must add up to 0xBABA modulo 0x10000.
  std::uint16_t sum = 0;
  for (std::uint32_t w = 0; w < 0x40; ++w) sum = static_cast<std::uint16_t>(sum + EepromWord(rig, w));
  EXPECT_EQ(sum, 0xBABA);
}

TEST(TolvaImageWrite, FennetKeepsEveryFunctionsAddressAndBlanksTheAlternateBlock) {
  json contents = json::object();
  // These are the address words of the four functions. Each gets a value naming its own place,
  // such as 0x1081 for word 0x81, so an address restored to the wrong function shows up.
  for (std::uint32_t base : {0x00u, 0x80u, 0xC0u, 0x100u})
    for (std::uint32_t i = 0; i < 3; ++i) contents[std::to_string(base + i)] = 0x1000 + base + i;
  // Twelve words are four functions times three address words. They start non-blank so that the
  // 0xFFFF expected later proves a write.
  for (std::uint32_t i = 0; i < 12; ++i) contents[std::to_string(0x180 + i)] = 0x1234;
  ModuleRig rig(OMBEL_DEV_ID_FENNET_COPPER, SpiNvm(contents));
  ASSERT_EQ(rig.Open(kEepromFlag), OXA_SUCCESS);
  // The new image differs from the part in the address words, the
  // alternate-block pointer and one more word; the present contents are
  // passed, so only differing words are written.
  std::vector<std::uint16_t> present = rig.model().eeprom()->Contents();
  present.resize(0x200);
  std::vector<std::uint16_t> image = present;
  for (std::uint32_t base : {0x00u, 0x80u, 0xC0u, 0x100u})
    for (std::uint32_t i = 0; i < 3; ++i) image[base + i] = 0x5555;
  // The pointer comes from the new image, so the block to blank is the one this image names,
  // 0x180-0x18B.
  image[0x37] = 0x180;
  image[0x30] = 0x5555;
  ASSERT_EQ(OxaWriteEepromImage(rig.handle(), image.data(), 0x200, 0, present.data()), OXA_SUCCESS);
  for (std::uint32_t base : {0x00u, 0x80u, 0xC0u, 0x100u}) {
    for (std::uint32_t i = 0; i < 3; ++i) {
      EXPECT_EQ(EepromWord(rig, base + i), 0x1000 + base + i) << base + i;
      // The caller's image is changed too: the part's own addresses replace the 0x5555 words in
      // it.
      EXPECT_EQ(image[base + i], 0x1000 + base + i) << base + i;
    }
  }
  for (std::uint32_t i = 0; i < 12; ++i) EXPECT_EQ(EepromWord(rig, 0x180 + i), 0xFFFF) << i;
  EXPECT_EQ(EepromWord(rig, 0x37), 0x180);
  EXPECT_EQ(EepromWord(rig, 0x30), 0x5555);
}

TEST(TolvaImageWrite, ImageBoundsAndNullImages) {
  ModuleRig rig(OMBEL_DEV_ID_FENNET_COPPER, SpiNvm());
  ASSERT_EQ(rig.Open(kEepromFlag), OXA_SUCCESS);
  EXPECT_EQ(_OxaTolvaWriteEepromImageEx(rig.handle(), nullptr, 16, 1, nullptr), 0xC86A200Bu);
  EXPECT_EQ(_OxaTolvaWriteEepromImage(rig.handle(), nullptr, 16, 1, nullptr), 0xC86A200Bu);
  // An image whose alternate-block pointer points past its end: nothing
  // outside the image is touched (ASan watches the buffer).
  std::vector<std::uint16_t> image(0x40, 0x1234);
  // A full block of twelve words would run from 0x3E to 0x49, but the image ends at 0x3F, so only
  // two words can be blanked.
  image[0x37] = 0x3E;
  _OxaTolvaPreserveMacAddressWords(rig.handle(), image.data(), 0x40);
  EXPECT_EQ(image[0x3E], 0xFFFF);
  EXPECT_EQ(image[0x3F], 0xFFFF);
  image.assign(0x900, 0x1234);
  image[0x37] = 0x7FF;
  // Word 0x837 is word 0x37 counted from 0x800, and its pointer counts from there as well: 0xFE
  // means 0x8FE. That block is cut off at the image's end, after 0x8FF.
  image[0x837] = 0x0FE;
  EXPECT_EQ(_OxaTolvaInvalidateAltMacAddressesInImage(rig.handle(), image.data(), 0x900), 12u);
  EXPECT_EQ(image[0x7FF], 0xFFFF);
  EXPECT_EQ(image[0x8FF], 0xFFFF);
}

TEST(TolvaImageWrite, ToBufferLeavesEveryFunctionsAddressWordsWithoutTheMacFlag) {
  ModuleRig rig(OMBEL_DEV_ID_FENNET_COPPER, SpiNvm());
  ASSERT_EQ(rig.Open(kEepromFlag), OXA_SUCCESS);
  std::vector<std::uint16_t> source(0x140, 0x1111);
  // The destination is shorter than the source, so the copy has to stop at 0x120 words. The
  // different fill values show which words were copied.
  std::vector<std::uint16_t> destination(0x120, 0x2222);
  ASSERT_EQ(_OxaTolvaWriteEepromImageToBuffer(rig.handle(), source.data(), 0x140, 0, destination.data(), 0x120),
            OXA_SUCCESS);
  for (std::uint32_t w = 0; w < 0x120; ++w) {
    const bool kept = w < 3 || (w >= 0x80 && w < 0x83) || (w >= 0xC0 && w < 0xC3) || (w >= 0x100 && w < 0x103);
    // Word 0x12 carries the size field of the part (4096 words: 6).
    const std::uint16_t copied = w == 0x12 ? 0x1911 : 0x1111;
    // In word 0x12 only bits 13:10 differ from the source: 0x1111 has 4 there, and putting in 6
    // gives 0x1911.
    EXPECT_EQ(destination[w], kept ? 0x2222 : copied) << w;
  }
  EXPECT_EQ(_OxaTolvaWriteEepromImageToBuffer(rig.handle(), nullptr, 1, 0, destination.data(), 1), 0xC86A200Bu);
}

// Protected configuration blocks as the hardware code would report them:
// the present NVM (no image) holds blocks 1, 2 and 3; a new image holds
// blocks 1 and 3, block 3 with the size `new_size_3`.
struct BlockWorld {
  // Five matches the size FakeGetBlocks reports for block 3 of the present NVM, so by default the
  // sizes agree.
  std::uint32_t new_size_3 = 5;
  std::vector<std::uint32_t> written;  // block identities written into the image
};
// The fakes are installed as plain function pointers and carry no context, so they share this
// global. Each scenario resets it first.
BlockWorld g_blocks;

// Works in two calls: with null `blocks` it only reports the count, then it fills the caller's
// array. A null `image` selects the present NVM. Only address and size are set; the data buffers
// are left to the caller.
OMBEL_STATUS FakeGetBlocks(OMBEL_HW*, OMBEL_PROTECTED_BLOCK* blocks, std::uint16_t* count, std::uint32_t,
                           std::uint16_t* image, std::uint32_t) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> list;
  if (image == nullptr) list = {{1, 4}, {2, 3}, {3, 5}};
  else list = {{1, 4}, {3, g_blocks.new_size_3}};
  if (blocks == nullptr) {
    *count = static_cast<std::uint16_t>(list.size());
    return OMBEL_SUCCESS;
  }
  // On entry `count` is the array's capacity; too small a one fails before any entry is written.
  if (*count < list.size()) return -17;
  for (std::size_t i = 0; i < list.size(); ++i) {
    blocks[i].address = list[i].first;
    blocks[i].size_words = list[i].second;
  }
  *count = static_cast<std::uint16_t>(list.size());
  return OMBEL_SUCCESS;
}
OMBEL_STATUS FakeReadBlocks(OMBEL_HW*, OMBEL_PROTECTED_BLOCK* blocks, std::uint16_t count, std::uint16_t*,
                            std::uint32_t) {
  for (std::uint16_t i = 0; i < count; ++i) {
    if (blocks[i].data == nullptr) return -16;
    // Each word is filled with the block's own address, so that data can be traced to its block
    // once it reaches the image.
    for (std::uint32_t w = 0; w < blocks[i].size_words; ++w) blocks[i].data[w] = static_cast<std::uint16_t>(blocks[i].address);
  }
  return OMBEL_SUCCESS;
}
OMBEL_STATUS FakeWriteBlocks(OMBEL_HW*, OMBEL_PROTECTED_BLOCK* blocks, std::uint16_t count, std::uint16_t* image,
                             std::uint32_t words) {
  for (std::uint16_t i = 0; i < count; ++i) {
    g_blocks.written.push_back(blocks[i].address);
    // Only the block's last word is copied, to the image word numbered like the block.
    // `size_words` must be at least 1.
    if (blocks[i].address < words) image[blocks[i].address] = blocks[i].data[blocks[i].size_words - 1];
  }
  return OMBEL_SUCCESS;
}

TEST(TolvaImageKeepConfig, BlocksTheNewImageLacksAreDroppedAndSizesMustAgree) {
  ModuleRig rig(OMBEL_DEV_ID_LOTTU_COPPER, SpiNvm());
  ASSERT_EQ(rig.Open(kEepromFlag), OXA_SUCCESS);
  OMBEL_HW* hw = rig.hw();
  // The table is copied whole so the fakes can be undone on the last line. The checks in between
  // are EXPECTs, so a failure still reaches the restore.
  const OMBEL_NVM_OPERATIONS saved = hw->nvm.ops;
  hw->nvm.ops.get_protected_blocks = &FakeGetBlocks;
  hw->nvm.ops.read_protected_blocks = &FakeReadBlocks;
  hw->nvm.ops.write_protected_blocks = &FakeWriteBlocks;
  std::vector<std::uint16_t> image(0x10, 0);

  g_blocks = BlockWorld{};
  EXPECT_EQ(OxaWriteEepromImageKeepConfig(rig.handle(), image.data(), 0x10, 0, nullptr, 0xFFFF, nullptr, 0),
            OXA_SUCCESS);
  // Block 2 exists only in the present NVM, so it is not carried over and image word 2 stays zero.
  EXPECT_EQ(g_blocks.written, (std::vector<std::uint32_t>{1, 3}));
  EXPECT_EQ(image[1], 1);
  EXPECT_EQ(image[2], 0);
  EXPECT_EQ(image[3], 3);

  g_blocks = BlockWorld{};
  // Block 3 now has 6 words in the new image against 5 in the present NVM. The call must fail
  // before writing anything, even block 1, whose sizes agree.
  g_blocks.new_size_3 = 6;
  EXPECT_EQ(OxaWriteEepromImageKeepConfig(rig.handle(), image.data(), 0x10, 0, nullptr, 0xFFFF, nullptr, 0),
            0xC86A2037u);
  EXPECT_TRUE(g_blocks.written.empty());
  hw->nvm.ops = saved;
}

TEST(TolvaPrivateOperations, Operation26StoresZero) {
  // A non-zero start value shows that the zero was really stored.
  std::uint32_t value = 7;
  EXPECT_EQ(_OxaTolvaPrivateOperation26(&value), OXA_SUCCESS);
  EXPECT_EQ(value, 0u);
}

}  // namespace
