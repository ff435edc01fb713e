// NVM image writes of the 10G module on an adapter record whose EEPROM is a
// word array of the test: MAC address and pointer preservation, the
// word-by-word fallback, protected configuration blocks, MAC addresses by
// kind, the port number, and the manageability and firmware CRC-8 sections.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "sdk/oxa/adapters/module3/fuzz/varn_module_image_check.h"
#include "sdk/oxa/adapters/module3/tests/varn_update_fake.h"
#include "sdk/oxa/adapters/module3/tests/varn_test_values.h"
#include "sdk/oxa/adapters/module3/varn_image.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"

namespace varn_test {
namespace {

constexpr std::uint64_t kSulvek = 0x30001;
constexpr std::uint64_t kFrandle = 0x30002;
constexpr std::uint64_t kMendoEmX = 0x30005;
// Default size in words of both the device EEPROM and the image. The blocks placed below have to
// fit: the image's highest one starts at 0x150 and the protected blocks of KeepConfigTest start at
// 0x180, 0x190 and 0x1A0.
constexpr std::uint32_t kWords = 0x200;

// Device layout: configuration block at 0x40, LAN cores at 0x60 / 0x70,
// SAN block at 0x80, per-port copies at 0x90, second SAN block at 0xA0.
void FillDevice(std::vector<std::uint16_t>& w) {
  // The filler makes a word's origin visible. Device word i holds 0xD000 + i and image word i
  // holds 0x1000 + i, so a comparison after a write tells which side a word came from and from
  // which offset. The loop must run first, since the pointer words set below overwrite part of it.
  // The highest fixed index is 0x45 and is not checked, so the EEPROM needs at least 0x46 words.
  for (std::size_t i = 0; i < w.size(); ++i) w[i] = static_cast<std::uint16_t>(0xD000 + i);
  w[0] = 0x0500;
  w[1] = 0;
  w[4] = 0x0021;
  w[5] = 0x0022;
  w[6] = 0x40;
  w[0x40 + 5] = 0;  // no LAN swap
  w[9] = 0x60;
  w[10] = 0x70;
  w[15] = 0x0023;
  w[39] = 0xA0;
  w[40] = 0x80;
  w[55] = 0x90;
  w[58] = 0x0024;
  w[62] = 0x0025;
  w[64] = 0x0026;
  w[65] = 0x0027;
}

// Image layout: the same blocks at other places, and its own addresses.
std::vector<std::uint16_t> MakeImage(std::uint32_t words = kWords) {
  std::vector<std::uint16_t> w(words);
  // A short image simply lacks the pointers beyond its end, because the setter below drops an
  // index that does not fit. MakeImage(9), for example, ends at word 8 and has no LAN pointer at
  // word 9 or 10.
  for (std::size_t i = 0; i < w.size(); ++i) w[i] = static_cast<std::uint16_t>(0x1000 + i);
  auto set = [&w](std::uint32_t at, std::uint16_t v) {
    if (at < w.size()) w[at] = v;
  };
  set(0, 0x0200);
  set(1, 0);
  set(4, 0x0031);
  set(5, 0x0032);
  set(6, 0x100);
  set(0x100 + 5, 0);
  set(9, 0x120);
  set(10, 0x130);
  set(15, 0x0033);
  set(40, 0x140);
  set(55, 0x150);
  set(58, 0x0034);
  set(62, 0x0035);
  set(64, 0x0036);
  set(65, 0x0037);
  return w;
}

// Fixture that gives a test an adapter record with a filled EEPROM. A test calls Make, changes
// fake_ (EEPROM words, a forced status, unreadable or unwritable words), runs one of the image
// functions on fake_->handle(), and then compares fake_->eeprom and the write counters. There is
// no SetUp here, so fake_ is null until Make has run.
class ImageTest : public ::testing::Test {
 protected:
  void Make(std::uint64_t mac_type, std::uint32_t words = kWords) {
    // The old record is destroyed before the new one is built, so two of them do not exist at
    // once; a plain assignment would build the second first. Calling Make again in a loop gives
    // each case a new EEPROM and write counters that start over.
    fake_.reset();
    fake_ = std::make_unique<FakeVarnAdapter>(mac_type, words, 0x10000);
    FillDevice(fake_->eeprom);
    // Module pointer words as the flash-module table gives them.
    fake_->modules[20] = {mac_type == kYarvel ? 15u : 58u, 0x1000};
    // The module pointer words differ by MAC type: 15 and 62 for kYarvel, 58 and 64 for the
    // others. The tests on pointer preservation use these same word numbers.
    fake_->modules[29] = {mac_type == kYarvel ? 62u : 64u, 0x1000};
  }
  // Returns a copy, so a test can hold the words as they were before a write and compare them with
  // fake_->eeprom afterwards.
  std::vector<std::uint16_t> Device() const { return fake_->eeprom; }
  std::unique_ptr<FakeVarnAdapter> fake_;
};

TEST_F(ImageTest, DeviceAddressesReplaceTheImagesOnEveryMacType) {
  struct Case {
    std::uint64_t mac_type;
    // When false, the SAN block and the per-port copies are expected to stay as the image has
    // them. When true, the six SAN words come from the device and the six copy words are blanked
    // to 0xFFFF, not carried over.
    bool san_and_copies;
    std::vector<std::uint32_t> alternate_device;  // device words of the alternate address
    // Words of the image that must receive the device's alternate address, index by index with the
    // list above. Both are the block's start plus the same distance: 0x40 + 0x11 = 0x51 on the
    // device is 0x100 + 0x11 = 0x111 in the image. An empty pair checks nothing about the
    // alternate address.
    std::vector<std::uint32_t> alternate_image;
  };
  const Case cases[] = {
      {kSulvek, false, {}, {}},
      {kFrandle, true, {0x51, 0x52, 0x53}, {0x111, 0x112, 0x113}},
      {kYarvel, true, {0x51, 0x52, 0x53}, {0x111, 0x112, 0x113}},
      {kMendo, true, {0x47, 0x44, 0x45}, {0x107, 0x104, 0x105}},
      {kMendoEmX, true, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mac_type);
    Make(c.mac_type);
    const auto device = Device();
    auto image = MakeImage();
    // The call may change the caller's image in place, so the comparison needs a copy taken before
    // it.
    const auto original = image;
    ASSERT_EQ(_OxaVarnWriteEepromImage(fake_->handle(), image.data(), kWords, FALSE, nullptr), OXA_SUCCESS);
    const auto& after = fake_->eeprom;
    for (std::uint32_t k = 1; k <= 3; ++k) {
      // LAN address words start one past the word the pointer names, hence k from 1 to 3, whereas
      // the SAN and copy blocks below are compared from their first word.
      EXPECT_EQ(after[0x120 + k], device[0x60 + k]);
      EXPECT_EQ(after[0x130 + k], device[0x70 + k]);
    }
    for (std::uint32_t k = 0; k < 6; ++k) {
      EXPECT_EQ(after[0x140 + k], c.san_and_copies ? device[0x80 + k] : original[0x140 + k]);
      EXPECT_EQ(after[0x150 + k], c.san_and_copies ? 0xFFFF : original[0x150 + k]);
    }
    for (std::size_t k = 0; k < c.alternate_image.size(); ++k) {
      EXPECT_EQ(after[c.alternate_image[k]], device[c.alternate_device[k]]);
    }
    EXPECT_EQ(fake_->checksum_updates, 1u);
  }
}

TEST_F(ImageTest, EmptyLanPointerLeavesThatAreaOfTheImage) {
  for (std::uint16_t empty : {std::uint16_t{0xFFFF}, std::uint16_t{0}}) {
    SCOPED_TRACE(empty);
    Make(kFrandle);
    const auto device = Device();
    auto image = MakeImage();
    image[9] = empty;
    const auto original = image;
    ASSERT_EQ(_OxaVarnWriteEepromImage(fake_->handle(), image.data(), kWords, FALSE, nullptr), OXA_SUCCESS);
    for (std::uint32_t k = 1; k <= 3; ++k) {
      // Words 1 to 3 would be hit if the empty value were used as a pointer. With 0 the address
      // would land on 0 + 1 to 0 + 3, and with 0xFFFF a 16-bit sum would wrap to words 0 to 2. The
      // second LAN core is still carried over, so each pointer is judged by itself.
      EXPECT_EQ(fake_->eeprom[k], original[k]);
      EXPECT_EQ(fake_->eeprom[0x120 + k], original[0x120 + k]);
      EXPECT_EQ(fake_->eeprom[0x130 + k], device[0x70 + k]);
    }
  }
}

// A device LAN block is taken only while its three address words lie inside
// the device's NVM: ending on the last word is inside, one further is not.
TEST_F(ImageTest, DeviceLanBlockMustEndInsideTheNvm) {
  for (const std::uint16_t pointer : {std::uint16_t{kWords - 4}, std::uint16_t{kWords - 3}}) {
    SCOPED_TRACE(pointer);
    Make(kFrandle);
    fake_->eeprom[10] = pointer;
    const auto device = Device();
    auto image = MakeImage();
    const auto original = image;
    ASSERT_EQ(_OxaVarnWriteEepromImage(fake_->handle(), image.data(), kWords, FALSE, nullptr), OXA_SUCCESS);
    // With 0x200 words, pointer 0x1FC puts the address at 0x1FD to 0x1FF, which fits, while 0x1FD
    // would need word 0x200. The conditional below also keeps the test from indexing its own copy
    // of the device beyond its end.
    const bool inside = pointer + 3u < kWords;
    for (std::uint32_t k = 1; k <= 3; ++k) {
      EXPECT_EQ(fake_->eeprom[0x130 + k], inside ? device[pointer + k] : original[0x130 + k]) << k;
      EXPECT_EQ(fake_->eeprom[0x120 + k], device[0x60 + k]) << k;
    }
  }
}

// An image that ends just before a LAN pointer word has no such pointer:
// nothing is read past its end and nothing of it changes.
TEST_F(ImageTest, ImageEndingBeforeALanPointerHasNoLanBlock) {
  Make(kFrandle);
  // Nine words end before pointer word 9. Ten words include it, but its value 0x120 lies far
  // outside the image, and word 10 is absent. Both lengths therefore have to succeed and leave the
  // image as it was.
  for (std::uint32_t words : {9u, 10u}) {
    SCOPED_TRACE(words);
    std::vector<std::uint16_t> image(MakeImage(words));
    const auto original = image;
    ASSERT_EQ(_OxaVarnPreserveMacAddresses(fake_->handle(), image.data(), words), OXA_SUCCESS);
    EXPECT_EQ(image, original);
  }
}

TEST_F(ImageTest, ShortImageTakesOnlyTheSanWordsItHolds) {
  Make(kFrandle);
  const auto device = Device();
  auto image = MakeImage(0x40);
  // The SAN block starts three words before the end of the image, so of its six words just 0x3D to
  // 0x3F can be filled.
  image[40] = 0x3D;
  // The fill value 0x7777 occurs in neither the device nor the image pattern, so a target word
  // that still holds it was not written.
  std::vector<std::uint16_t> target(0x80, 0x7777);
  ASSERT_EQ(_OxaVarnWriteEepromImageToBuffer(fake_->handle(), image.data(), 0x40, 0, target.data(), 0x80),
            OXA_SUCCESS);
  EXPECT_EQ(target[0x3D], device[0x80]);
  EXPECT_EQ(target[0x3F], device[0x82]);
  EXPECT_EQ(target[0x40], 0x7777);  // only the image's 0x40 words are copied
  // The addresses are merged into the caller's image itself before the copy, so the image is
  // changed too.
  EXPECT_EQ(image[0x3D], device[0x80]);
  // Keeping the image's own addresses copies it unchanged.
  auto plain = MakeImage(0x40);
  plain[40] = 0x3D;
  const auto original = plain;
  // Here the buffer length given is half the image's. That is no error: the call succeeds and the
  // first 0x20 words are those of the image.
  ASSERT_EQ(_OxaVarnWriteEepromImageToBuffer(fake_->handle(), plain.data(), 0x40, 1, target.data(), 0x20),
            OXA_SUCCESS);
  EXPECT_EQ(std::vector<std::uint16_t>(target.begin(), target.begin() + 0x20),
            std::vector<std::uint16_t>(original.begin(), original.begin() + 0x20));
  // A null image and a null buffer give the same status, while a null handle gives 1.
  EXPECT_EQ(_OxaVarnWriteEepromImageToBuffer(fake_->handle(), nullptr, 0x40, 0, target.data(), 0x20), 0xC86A200Bu);
  EXPECT_EQ(_OxaVarnWriteEepromImageToBuffer(fake_->handle(), plain.data(), 0x40, 0, nullptr, 0x20), 0xC86A200Bu);
  EXPECT_EQ(_OxaVarnWriteEepromImageToBuffer(nullptr, plain.data(), 0x40, 0, target.data(), 0x20), 1u);
}

TEST_F(ImageTest, ShadowRamKeepsTheDevicesModulePointersAndFlashSizeCode) {
  struct Case {
    std::uint64_t mac_type;
    // Words expected from the device after the write: the two module pointers of that MAC type
    // and, besides them, words 4 and 5, or word 5 alone on kMendoEmX.
    std::vector<std::uint32_t> device_words;
    std::vector<std::uint32_t> image_words;
  };
  const Case cases[] = {
      {kYarvel, {15, 62, 4, 5}, {58, 64, 65}},
      {kMendo, {58, 64, 4, 5}, {15, 62, 65}},
      {kMendoEmX, {58, 64, 5}, {4, 15, 62, 65}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mac_type);
    Make(c.mac_type);
    fake_->protection_mode = 1;
    const auto device = Device();
    auto image = MakeImage();
    const auto original = image;
    // The TRUE keeps the image's own MAC addresses and the 0 asks for the device's pointers, so
    // any device word found afterwards comes from pointer preservation and not from the address
    // merge.
    ASSERT_EQ(_OxaVarnWriteSharedEepromImage(fake_->handle(), image.data(), kWords, TRUE, 0, nullptr), OXA_SUCCESS);
    for (std::uint32_t w : c.device_words) EXPECT_EQ(fake_->eeprom[w], device[w]) << w;
    for (std::uint32_t w : c.image_words) EXPECT_EQ(fake_->eeprom[w], original[w]) << w;
    EXPECT_EQ(fake_->eeprom[0], 0x0500);  // flash size code from the device, rest from the image
    // With the image's pointers kept nothing is carried over.
    Make(c.mac_type);
    image = MakeImage();
    ASSERT_EQ(_OxaVarnWriteSharedEepromImage(fake_->handle(), image.data(), kWords, TRUE, 1, nullptr), OXA_SUCCESS);
    // With both the addresses and the pointers of the image kept, the whole EEPROM must equal the
    // image, including word 0 with its own size code.
    EXPECT_EQ(fake_->eeprom, original);
  }
  // A serial EEPROM keeps no pointers.
  Make(kFrandle);
  auto image = MakeImage();
  const auto original = image;
  ASSERT_EQ(_OxaVarnWriteSharedEepromImage(fake_->handle(), image.data(), kWords, TRUE, 0, nullptr), OXA_SUCCESS);
  EXPECT_EQ(fake_->eeprom, original);
}

TEST_F(ImageTest, WordByWordFallbackSkipsWordsAlreadyInPlace) {
  Make(kFrandle);
  // A failing buffer write is what sends the call into the word loop. The status stays set, so all
  // four calls of this test take that way.
  fake_->buffer_write_status = 0xC86A200C;
  auto image = MakeImage();
  std::vector<std::uint16_t> current = image;
  ASSERT_EQ(_OxaVarnWriteEepromImage(fake_->handle(), image.data(), kWords, TRUE, current.data()), OXA_SUCCESS);
  // The skip rests on the caller's current array and not on the device. The EEPROM still holds the
  // FillDevice words here, which differ from the image, and yet nothing is written. A caller
  // therefore has to pass an array that really matches the device.
  EXPECT_TRUE(fake_->word_writes.empty());
  EXPECT_EQ(fake_->checksum_updates, 1u);
  // One word near the start and the last word of the image are made to differ, so the next call
  // must write exactly those two and reach the end of the range.
  current[7] ^= 1;
  current[0x1FF] ^= 1;
  ASSERT_EQ(_OxaVarnWriteEepromImage(fake_->handle(), image.data(), kWords, TRUE, current.data()), OXA_SUCCESS);
  EXPECT_EQ(fake_->word_writes, (std::vector<std::uint32_t>{7, 0x1FF}));
  fake_->word_writes.clear();
  ASSERT_EQ(_OxaVarnWriteEepromImage(fake_->handle(), image.data(), kWords, TRUE, nullptr), OXA_SUCCESS);
  // Without a current array there is nothing to compare with, so all 0x200 words are written.
  EXPECT_EQ(fake_->word_writes.size(), kWords);
  // Words beyond the EEPROM are not written; the checksums are updated anyway.
  fake_->word_writes.clear();
  auto big = MakeImage(kWords + 8);
  ASSERT_EQ(_OxaVarnWriteEepromImage(fake_->handle(), big.data(), kWords + 8, TRUE, nullptr), OXA_SUCCESS);
  EXPECT_EQ(fake_->word_writes.size(), kWords);
  // Each of the four calls updated the checksums once, including the first one, which wrote no
  // word.
  EXPECT_EQ(fake_->checksum_updates, 4u);
}

// A word the fallback cannot write ends it: the write fails with that
// status, and no checksum is computed over the mix of old and new words.
TEST_F(ImageTest, FailedWordOfTheFallbackIsTheAnswerAndGetsNoChecksum) {
  Make(kFrandle);
  fake_->buffer_write_status = 0xC86A200C;
  // No current array is passed, so nothing is skipped before this word: 0x00 to 0x1F make 0x20
  // writes, and the failing attempt at 0x20 is recorded as well, which gives the 0x21 expected
  // below.
  fake_->unwritable_words = {0x20};
  auto image = MakeImage();
  EXPECT_EQ(_OxaVarnWriteEepromImage(fake_->handle(), image.data(), kWords, TRUE, nullptr), 0xC86A200Cu);
  EXPECT_EQ(fake_->word_writes.size(), 0x21u);  // up to the failing word, none after it
  EXPECT_EQ(fake_->checksum_updates, 0u);
  // Once the word takes writes again, the same call writes the image whole.
  fake_->unwritable_words.clear();
  fake_->word_writes.clear();
  EXPECT_EQ(_OxaVarnWriteEepromImage(fake_->handle(), image.data(), kWords, TRUE, nullptr), OXA_SUCCESS);
  EXPECT_EQ(fake_->word_writes.size(), kWords);
  EXPECT_EQ(fake_->checksum_updates, 1u);
}

TEST_F(ImageTest, SecuredMendoEmWritesWordByWordWithoutTryingTheBuffer) {
  Make(kMendoEmX);
  // Mode 0 on this MAC type is the case under test. No buffer failure is set up, so the word
  // writes seen below come from the choice of path and not from the fallback.
  fake_->protection_mode = 0;
  auto image = MakeImage();
  ASSERT_EQ(_OxaVarnWriteEepromImage(fake_->handle(), image.data(), kWords, TRUE, nullptr), OXA_SUCCESS);
  EXPECT_EQ(fake_->buffer_writes, 0u);
  EXPECT_EQ(fake_->word_writes.size(), kWords);
  EXPECT_EQ(fake_->eeprom[15], image[15]);  // word 15 is no module pointer of the Mendo parts
}

TEST_F(ImageTest, UnreadableDeviceWordStopsTheWriteBeforeAnythingIsWritten) {
  // The list covers each kind of device word that the address merge reads: a LAN pointer (9), a
  // LAN address word (0x62), the SAN pointer (40), a SAN word (0x83), the configuration pointer
  // (6) and an alternate address word (0x52). The merge happens in memory before the first write,
  // so a failure in any of them must leave the device untouched.
  for (std::uint32_t word : {9u, 0x62u, 40u, 0x83u, 6u, 0x52u}) {
    SCOPED_TRACE(word);
    Make(kYarvel);
    fake_->unreadable_words = {word};
    const auto device = Device();
    auto image = MakeImage();
    EXPECT_EQ(_OxaVarnWriteEepromImage(fake_->handle(), image.data(), kWords, FALSE, nullptr), 0xC86A2029u);
    EXPECT_EQ(fake_->buffer_writes, 0u);
    EXPECT_TRUE(fake_->word_writes.empty());
    EXPECT_EQ(fake_->checksum_updates, 0u);
    EXPECT_EQ(fake_->eeprom, device);
  }
  // A device block outside the device's NVM is no block: nothing to carry.
  Make(kYarvel);
  fake_->eeprom[10] = kWords - 2;
  // The limit depends on the block's length. At 0x1FC the six SAN words would run to 0x201, past
  // the last word 0x1FF, although a three-word LAN address behind the same pointer would just fit.
  // The LAN pointer 0x1FE set above would need word 0x201.
  fake_->eeprom[40] = kWords - 4;
  auto outside = MakeImage();
  const auto original = outside;
  ASSERT_EQ(_OxaVarnWriteEepromImage(fake_->handle(), outside.data(), kWords, FALSE, nullptr), OXA_SUCCESS);
  EXPECT_EQ(fake_->eeprom[0x131], original[0x131]);
  EXPECT_EQ(fake_->eeprom[0x140], original[0x140]);
  Make(kYarvel);
  // Word 62 is a module pointer on kYarvel. The image's addresses are kept in this call, but the
  // device's pointers are still read, and failing to read one stops the write just the same.
  fake_->unreadable_words = {62};
  auto image = MakeImage();
  EXPECT_EQ(_OxaVarnWriteEepromImage(fake_->handle(), image.data(), kWords, TRUE, nullptr), 0xC86A2029u);
  EXPECT_EQ(fake_->buffer_writes, 0u);
}

TEST_F(ImageTest, MissingAlternateAddressIsSkippedByPreservationAndRefusedByKindFive) {
  // Word 6 is the configuration block pointer. The first two values mean that there is none; the
  // others place the alternate address outside the NVM, for example 0x1FE + 0x11 = 0x20F with the
  // last word at 0x1FF. Asking for the address by kind is refused in all four cases, while the
  // image write goes on without it.
  for (std::uint16_t word6 : {std::uint16_t{0}, std::uint16_t{0xFFFF}, std::uint16_t{kWords - 2},
                              std::uint16_t{kWords + 5}}) {
    SCOPED_TRACE(word6);
    Make(kYarvel);
    fake_->eeprom[6] = word6;
    std::uint8_t address[8] = {};
    EXPECT_EQ(_OxaVarnReadMacAddressFromEeprom(fake_->handle(), 5, address), kUnsupported);
    EXPECT_EQ(_OxaVarnWriteMacAddressToEeprom(fake_->handle(), 5, address), kUnsupported);
    std::uint32_t out[2] = {};
    EXPECT_EQ(_OxaVarnGetMacAddressOffset(fake_->handle(), 5, out, 0), kUnsupported);
    auto image = MakeImage();
    const auto original = image;
    ASSERT_EQ(_OxaVarnWriteEepromImage(fake_->handle(), image.data(), kWords, FALSE, nullptr), OXA_SUCCESS);
    EXPECT_EQ(fake_->eeprom[0x111], original[0x111]);
  }
  // An image without room for its alternate address keeps its words.
  Make(kYarvel);
  auto image = MakeImage();
  image[6] = kWords - 10;  // address words at kWords + 7 ..
  ASSERT_EQ(_OxaVarnWriteEepromImage(fake_->handle(), image.data(), kWords, FALSE, nullptr), OXA_SUCCESS);
  std::uint32_t offset = 0;
  std::uint16_t tiny[6] = {};
  // Six words end just before pointer word 6, so the offset cannot be looked up in this image at
  // all.
  EXPECT_EQ(_OxaVarnGetAlternateMacOffset(fake_->handle(), tiny, 6, &offset), 0xC86A0006u);
  Make(kSulvek);
  std::uint8_t address[6] = {};
  EXPECT_EQ(_OxaVarnReadMacAddressFromEeprom(fake_->handle(), 5, address), kUnsupported);
}

TEST_F(ImageTest, AlternateAddressWordOrderPerMacType) {
  const std::uint8_t address[6] = {0x00, 0x1B, 0x21, 0x3C, 0x4D, 0x5E};
  Make(kMendo);
  ASSERT_EQ(_OxaVarnWriteMacAddressToEeprom(fake_->handle(), 5, const_cast<std::uint8_t*>(address)), OXA_SUCCESS);
  // Bytes are packed low byte first: 0x00, 0x1B becomes 0x1B00. On kMendo the three words go to 7,
  // 4 and 5 past the block at 0x40, in that order, whereas kFrandle below uses 0x11 to 0x13 in
  // sequence. Mixing up the two orders would scramble the address.
  EXPECT_EQ(fake_->eeprom[0x47], 0x1B00);
  EXPECT_EQ(fake_->eeprom[0x44], 0x3C21);
  EXPECT_EQ(fake_->eeprom[0x45], 0x5E4D);
  // Two 32-bit words give eight bytes, of which the address fills the first six; the comparison
  // below looks at just those.
  std::uint32_t out[2] = {};
  ASSERT_EQ(_OxaVarnGetMacAddressOffset(fake_->handle(), 5, out, 0), OXA_SUCCESS);
  EXPECT_EQ(std::vector<std::uint8_t>(reinterpret_cast<std::uint8_t*>(out), reinterpret_cast<std::uint8_t*>(out) + 6),
            std::vector<std::uint8_t>(address, address + 6));
  EXPECT_EQ(_OxaVarnGetMacAddressOffset(fake_->handle(), 0, out, 0), kUnsupported);
  Make(kFrandle);
  ASSERT_EQ(_OxaVarnWriteMacAddressToEeprom(fake_->handle(), 5, const_cast<std::uint8_t*>(address)), OXA_SUCCESS);
  EXPECT_EQ(fake_->eeprom[0x51], 0x1B00);
  EXPECT_EQ(fake_->eeprom[0x52], 0x3C21);
  EXPECT_EQ(fake_->eeprom[0x53], 0x5E4D);
}

TEST_F(ImageTest, PortNumberFollowsTheLanSwapFlag) {
  struct Case {
    std::uint64_t mac_type;
    // The flag's place depends on the MAC type. Word 0x45 is word 5 of the configuration block at
    // 0x40, and kMendo has its flag in word 1 instead. FillDevice clears both words, so the first
    // loop runs unswapped.
    std::uint32_t swap_word;
    std::uint16_t swap_bit;
  };
  for (const Case& c : {Case{kFrandle, 0x45, 0x8}, Case{kYarvel, 0x45, 0x8}, Case{kSulvek, 0x45, 0x400},
                        Case{kMendo, 1, 0x8000}}) {
    SCOPED_TRACE(c.mac_type);
    Make(c.mac_type);
    for (std::uint32_t function : {0u, 1u, 2u}) {
      fake_->SetFunction(function);
      EXPECT_EQ(_OxaVarnGetPortNumber(fake_->handle()), function);
    }
    fake_->eeprom[c.swap_word] = c.swap_bit;
    // Expected port by function number once the flag is set: function 0 becomes port 1, and
    // functions 1 and 2 both become port 0. It is not a plain exchange of two numbers, as function
    // 2 shows.
    const std::uint32_t swapped[] = {1, 0, 0};
    for (std::uint32_t function : {0u, 1u, 2u}) {
      fake_->SetFunction(function);
      EXPECT_EQ(_OxaVarnGetPortNumber(fake_->handle()), swapped[function]);
    }
    // Function 0 of a swapped adapter reads the second LAN core.
    fake_->SetFunction(0);
    std::uint8_t address[6] = {};
    ASSERT_EQ(_OxaVarnReadMacAddressFromEeprom(fake_->handle(), 0, address), OXA_SUCCESS);
    // Function 0 is now port 1, so the address is taken through word 10, which names the core at
    // 0x70, and starts at 0x71. The bytes are put together low byte first, as they were stored.
    EXPECT_EQ(address[0] | address[1] << 8, fake_->eeprom[0x71]);
    EXPECT_EQ(address[4] | address[5] << 8, fake_->eeprom[0x73]);
  }
}

TEST_F(ImageTest, LanAddressWriteReachesCopiesAndAlternate) {
  const std::uint8_t address[6] = {1, 2, 3, 4, 5, 6};
  Make(kFrandle);
  ASSERT_EQ(_OxaVarnWriteMacAddressToEeprom(fake_->handle(), 0, const_cast<std::uint8_t*>(address)), OXA_SUCCESS);
  EXPECT_EQ(fake_->eeprom[0x61], 0x0201);
  EXPECT_EQ(fake_->eeprom[0x63], 0x0605);
  EXPECT_EQ(fake_->eeprom[0x51], 0x0201);  // Frandle port 0: also the alternate address
  EXPECT_EQ(fake_->eeprom[0x90], 0x0201);  // per-port copy, slot 0
  std::uint8_t copy[6] = {};
  // Kind 6 reads the per-port copy back, so this confirms that writing kind 0 filled all three
  // words of slot 0, not just the one checked above.
  ASSERT_EQ(_OxaVarnReadMacAddressFromEeprom(fake_->handle(), 6, copy), OXA_SUCCESS);
  EXPECT_EQ(std::vector<std::uint8_t>(copy, copy + 6), std::vector<std::uint8_t>(address, address + 6));
  // Port 1 of a Yarvel: no alternate, copy slot 1; swapped: slot 0.
  Make(kYarvel);
  fake_->SetFunction(1);
  const auto device = Device();
  ASSERT_EQ(_OxaVarnWriteMacAddressToEeprom(fake_->handle(), 0, const_cast<std::uint8_t*>(address)), OXA_SUCCESS);
  EXPECT_EQ(fake_->eeprom[0x71], 0x0201);
  EXPECT_EQ(fake_->eeprom[0x51], device[0x51]);
  // A slot is three words, so slot 1 starts at 0x90 + 3 = 0x93. Slot 0 must stay as the device had
  // it.
  EXPECT_EQ(fake_->eeprom[0x93], 0x0201);
  EXPECT_EQ(fake_->eeprom[0x90], device[0x90]);
  Make(kYarvel);
  fake_->eeprom[0x45] = 0x8;
  fake_->SetFunction(1);  // port 0
  ASSERT_EQ(_OxaVarnWriteMacAddressToEeprom(fake_->handle(), 0, const_cast<std::uint8_t*>(address)), OXA_SUCCESS);
  EXPECT_EQ(fake_->eeprom[0x61], 0x0201);
  // The LAN core follows the port number, but the copy slot does not. With the swap flag set,
  // function 1 is port 0 and writes core 0x60, while its copy still goes to slot 1, the same slot
  // as without the flag.
  EXPECT_EQ(fake_->eeprom[0x93], 0x0201);  // k = (port != 1) = 1
  // Sulvek stops after the LAN core.
  Make(kSulvek);
  const auto sulvek = Device();
  ASSERT_EQ(_OxaVarnWriteMacAddressToEeprom(fake_->handle(), 0, const_cast<std::uint8_t*>(address)), OXA_SUCCESS);
  EXPECT_EQ(fake_->eeprom[0x90], sulvek[0x90]);
}

TEST_F(ImageTest, SanKindAndUnknownKinds) {
  const std::uint8_t address[6] = {9, 8, 7, 6, 5, 4};
  Make(kFrandle);
  fake_->SetFunction(1);
  // The hardware record has no SAN operation: the failure is kept, the second block still written.
  EXPECT_EQ(_OxaVarnWriteMacAddressToEeprom(fake_->handle(), 1, const_cast<std::uint8_t*>(address)), kUnsupported);
  // The words for function 1 are 0xA4 to 0xA6, inside the block that pointer word 39 names. Bytes
  // 9, 8 give 0x0809, low byte first.
  EXPECT_EQ(fake_->eeprom[0xA4], 0x0809);
  EXPECT_EQ(fake_->eeprom[0xA6], 0x0405);
  std::uint8_t out[6] = {};
  EXPECT_EQ(_OxaVarnReadMacAddressFromEeprom(fake_->handle(), 1, out), kUnsupported);
  for (std::uint32_t kind : {2u, 3u, 4u, 7u}) {
    EXPECT_EQ(_OxaVarnReadMacAddressFromEeprom(fake_->handle(), kind, out), kUnsupported);
    EXPECT_EQ(_OxaVarnWriteMacAddressToEeprom(fake_->handle(), kind, out), kUnsupported);
  }
  // Kind 6 can be read, as the LAN address test does, but it cannot be written on its own.
  EXPECT_EQ(_OxaVarnWriteMacAddressToEeprom(fake_->handle(), 6, out), kUnsupported);
}

// ---- protected configuration blocks ----

// Blocks live at fixed word offsets; the word there holds the block's size
// (0xFFFF: absent) and the block's words follow it.
constexpr std::uint32_t kBlockOffsets[] = {0x180, 0x190, 0x1A0};
// The block operations below are plain functions that do not use their VARN_HW argument, so they
// find the adapter through this pointer. KeepConfigTest sets it in SetUp and clears it in
// TearDown. A test that called Make again would have to set it anew, since the old record is
// destroyed there.
FakeVarnAdapter* g_blocks_fake = nullptr;

// Lists the blocks that the mask selects and that are present, from the image if one is given and
// otherwise from the device. With a null list it just counts. With a list, *count is the capacity
// on entry and the number found on return, so a caller can count, allocate and call again.
VARN_STATUS GetBlocks(VARN_HW*, VARN_PROTECTED_BLOCK* blocks, std::uint16_t* count, std::uint32_t mask,
                      std::uint16_t* image, std::uint32_t words) {
  const std::uint16_t* source = image != nullptr ? image : g_blocks_fake->eeprom.data();
  const std::uint32_t limit = image != nullptr ? words : static_cast<std::uint32_t>(g_blocks_fake->eeprom.size());
  std::uint16_t n = 0;
  for (std::uint32_t i = 0; i < 3; ++i) {
    if ((mask & (1u << i)) == 0 || kBlockOffsets[i] >= limit || source[kBlockOffsets[i]] == 0xFFFF) continue;
    if (blocks != nullptr) {
      if (n >= *count) return -5;
      // The data pointer is taken over from the old entry, so a buffer that the caller attached
      // before the call survives the rewrite.
      blocks[n] = VARN_PROTECTED_BLOCK{kBlockOffsets[i], 1u << i, false, 0, source[kBlockOffsets[i]], 0xFFFF,
                                       blocks[n].data};
    }
    ++n;
  }
  *count = n;
  return VARN_SUCCESS;
}
VARN_STATUS ReadBlocks(VARN_HW*, VARN_PROTECTED_BLOCK* blocks, std::uint16_t count, std::uint16_t* image,
                       std::uint32_t) {
  const std::uint16_t* source = image != nullptr ? image : g_blocks_fake->eeprom.data();
  for (std::uint16_t b = 0; b < count; ++b) {
    // The extra 1 skips the size word. Block 0 with size 2 is read from 0x181 and 0x182. The data
    // buffer must already have room for size words, because nothing is allocated here.
    for (std::uint32_t k = 0; k < blocks[b].size; ++k) blocks[b].data[k] = source[blocks[b].word_offset + 1 + k];
  }
  return VARN_SUCCESS;
}
VARN_STATUS WriteBlocks(VARN_HW*, VARN_PROTECTED_BLOCK* blocks, std::uint16_t count, std::uint16_t* image,
                        std::uint32_t) {
  for (std::uint16_t b = 0; b < count; ++b) {
    // Only the words after the size word are stored; the size in the image stays what it was.
    // There is no device path here, so the image must not be null.
    for (std::uint32_t k = 0; k < blocks[b].size; ++k) image[blocks[b].word_offset + 1 + k] = blocks[b].data[k];
  }
  return VARN_SUCCESS;
}

// Gives the adapter three block operations and sets up one case per block. Block 0 has size 2 on
// both sides, block 1 exists on the device alone and block 2 in the image alone, so with mask 0x7
// just block 0 can be carried over.
class KeepConfigTest : public ImageTest {
 protected:
  void SetUp() override {
    Make(kFrandle);
    g_blocks_fake = fake_.get();
    fake_->family.Hw.eeprom.ops.get_protected_blocks = GetBlocks;
    fake_->family.Hw.eeprom.ops.read_protected_blocks = ReadBlocks;
    fake_->family.Hw.eeprom.ops.write_protected_blocks = WriteBlocks;
    fake_->eeprom[0x180] = 2;
    fake_->eeprom[0x190] = 3;
    fake_->eeprom[0x1A0] = 0xFFFF;
    image_ = MakeImage();
    image_[0x180] = 2;
    image_[0x190] = 0xFFFF;  // the new image lacks the second block
    image_[0x1A0] = 4;
  }
  void TearDown() override { g_blocks_fake = nullptr; }
  std::vector<std::uint16_t> image_;
};

TEST_F(KeepConfigTest, CurrentBlocksTheNewImageAlsoHasAreCarriedOver) {
  const auto device = Device();
  // With the write flag FALSE the merge stops at the caller's image, which is therefore an output
  // of the call too. The second call below repeats the merge on that image and then writes it
  // once.
  ASSERT_EQ(OxaVarnWriteEepromImageKeepConfig(fake_->handle(), image_.data(), kWords, FALSE, nullptr, 0x7, nullptr, 0),
            OXA_SUCCESS);
  EXPECT_EQ(image_[0x181], device[0x181]);
  EXPECT_EQ(image_[0x182], device[0x182]);
  EXPECT_EQ(image_[0x191], MakeImage()[0x191]);  // dropped: the new image has no such block
  EXPECT_EQ(fake_->buffer_writes, 0u);           // write flag clear
  ASSERT_EQ(OxaVarnWriteEepromImageKeepConfig(fake_->handle(), image_.data(), kWords, TRUE, nullptr, 0x7, nullptr, 0),
            OXA_SUCCESS);
  EXPECT_EQ(fake_->buffer_writes, 1u);
  EXPECT_EQ(fake_->eeprom[0x181], device[0x181]);
  EXPECT_EQ(fake_->eeprom[0x120 + 1], image_[0x121]);  // written with the image's own addresses
}

TEST_F(KeepConfigTest, BlockThatChangedSizeRefusesTheMerge) {
  // The device's block 0 has size 2, so the image's 3 no longer matches. The refusal has to come
  // before any block is copied, which is why the whole image is compared and not just this block.
  image_[0x180] = 3;
  const auto before = image_;
  EXPECT_EQ(OxaVarnWriteEepromImageKeepConfig(fake_->handle(), image_.data(), kWords, TRUE, nullptr, 0x7, nullptr, 0),
            0xC86A2037u);
  EXPECT_EQ(image_, before);
  EXPECT_EQ(fake_->buffer_writes, 0u);
}

TEST_F(KeepConfigTest, CallerListIsUsedAsGivenAndFreed) {
  // The list comes from OxaAllocateMemory because the call takes ownership of it. The test does
  // not free it afterwards, and an array on the stack would not do here.
  auto* list = static_cast<VARN_PROTECTED_BLOCK*>(OxaAllocateMemory(sizeof(VARN_PROTECTED_BLOCK), "test", 1));
  ASSERT_NE(list, nullptr);
  // Names block 1 with size 3, which the image marks as absent. Its words 0x191 to 0x193 are
  // copied all the same, so a caller's list is not matched against the image. The data pointer is
  // null, so the call has to provide the buffer itself before the blocks are read.
  list[0] = VARN_PROTECTED_BLOCK{0x190, 2, false, 0, 3, 0xFFFF, nullptr};
  const auto device = Device();
  ASSERT_EQ(OxaVarnWriteEepromImageKeepConfig(fake_->handle(), image_.data(), kWords, FALSE, nullptr, 0, list, 1),
            OXA_SUCCESS);
  EXPECT_EQ(image_[0x191], device[0x191]);
  EXPECT_EQ(image_[0x193], device[0x193]);
}

TEST_F(KeepConfigTest, WithoutBlockOperationsItIsNotImplemented) {
  fake_->family.Hw.eeprom.ops.get_protected_blocks = nullptr;
  EXPECT_EQ(OxaVarnWriteEepromImageKeepConfig(fake_->handle(), image_.data(), kWords, TRUE, nullptr, 0x7, nullptr, 0),
            0xC86A0003u);
  EXPECT_EQ(fake_->buffer_writes, 0u);
}

// ---- CRC-8 sections ----

std::uint8_t Crc8(const std::vector<std::uint8_t>& bytes) {
  // Bitwise CRC-8 with polynomial 0x07, highest bit first, starting at 0 and without a final XOR.
  // It is computed here independently of the code under test. For the single byte 0x01, seven
  // shifts give 0x80, and the eighth drops the top bit and XORs in 0x07, so the result is 0x07.
  std::uint8_t crc = 0;
  for (std::uint8_t b : bytes) {
    crc ^= b;
    for (int i = 0; i < 8; ++i) crc = static_cast<std::uint8_t>((crc & 0x80) ? (crc << 1) ^ 0x07 : crc << 1);
  }
  return crc;
}
std::vector<std::uint8_t> Bytes(const std::vector<std::uint16_t>& w, std::uint32_t first, std::uint32_t count) {
  std::vector<std::uint8_t> out;
  for (std::uint32_t i = first; i < first + count; ++i) {
    // Low byte first, so word 0x7705 becomes 0x05, 0x77. The high byte of a section's first word
    // is therefore at index 1, the byte that the tests set to 0 before they compute a CRC.
    out.push_back(static_cast<std::uint8_t>(w[i]));
    out.push_back(static_cast<std::uint8_t>(w[i] >> 8));
  }
  return out;
}

class SectionTest : public ImageTest {};

TEST_F(SectionTest, EmptyFirmwarePointerTouchesNothing) {
  for (std::uint16_t pointer : {std::uint16_t{0}, std::uint16_t{0xFFFF}}) {
    for (std::uint64_t mac_type : {kFrandle, kMendo}) {
      Make(mac_type, 0x800);
      fake_->eeprom[15] = pointer;
      const auto device = Device();
      EXPECT_EQ(_OxaVarnUpdateManageabilityChecksums(fake_->handle(), nullptr, 0, TRUE), OXA_SUCCESS);
      EXPECT_EQ(fake_->eeprom, device);
      auto image = MakeImage();
      image[15] = pointer;
      // The image form is checked as well as the device form above: an empty word 15 means success
      // with no word changed, even with the update flag TRUE.
      const auto original = image;
      EXPECT_EQ(_OxaVarnUpdateManageabilityChecksums(fake_->handle(), image.data(), kWords, TRUE), OXA_SUCCESS);
      EXPECT_EQ(image, original);
    }
  }
  Make(kFrandle);
  // Fifteen words end before pointer word 15. That is an error, unlike a pointer that is present
  // but empty.
  std::uint16_t tiny[15] = {};
  EXPECT_EQ(_OxaVarnUpdateManageabilityChecksums(fake_->handle(), tiny, 15, TRUE), 0xC86A200Au);
}

TEST_F(SectionTest, OlderPartsWriteAndVerifyManageabilitySections) {
  // Word 15 = 0x0100 gives the area at word 0x100, 0x8001 at word 0x800.
  for (const auto& [mac_type, pointer] : {std::pair{kSulvek, std::uint16_t{0x0100}},
                                          std::pair{kFrandle, std::uint16_t{0x0100}},
                                          std::pair{kFrandle, std::uint16_t{0x8001}}}) {
    SCOPED_TRACE(::testing::Message() << std::hex << mac_type << " " << pointer);
    Make(mac_type, 0x1000);
    // A set top bit means that the other 15 bits count units of 2048 words: 0x8001 gives 1 * 2048
    // = 0x800. Without it the value is the word address itself.
    const std::uint32_t base = (pointer & 0x8000) ? (pointer & 0x7FFFu) * 2048 : pointer;
    auto& w = fake_->eeprom;
    w[15] = pointer;
    // The filler would leave values such as 0xD105 in the entries, which would be taken for
    // section pointers. Zero stands for no section.
    for (std::uint32_t e : {0u, 5u, 6u, 7u, 8u, 10u}) w[base + e] = 0;
    w[base + 6] = 0x300;  // one section of 5 words at 0x300
    // The low byte is the section's length in words, this first word included, and the high byte
    // is the place of the CRC. The stale 0x77 must be replaced while the 0x05 stays.
    w[0x300] = 0x7705;
    w[base + 10] = 0x320;
    w[0x320] = 0x0002;
    ASSERT_EQ(_OxaVarnUpdateManageabilityChecksums(fake_->handle(), nullptr, 0, TRUE), OXA_SUCCESS);
    auto first = Bytes(w, 0x300, 5);
    // The CRC is computed with its own byte taken as 0. The section was read after the update and
    // already contains the result, so that byte has to be cleared first.
    first[1] = 0;
    EXPECT_EQ(w[0x300], (Crc8(first) << 8) | 0x05);
    auto second = Bytes(w, 0x320, 2);
    second[1] = 0;
    EXPECT_EQ(w[0x320] >> 8, Crc8(second));
    EXPECT_EQ(_OxaVarnUpdateManageabilityChecksums(fake_->handle(), nullptr, 0, FALSE), OXA_SUCCESS);
    // Word 0x304 is the last of the five, so this also shows that the CRC covers the section to
    // its end.
    w[0x304] ^= 0x0100;
    EXPECT_EQ(_OxaVarnUpdateManageabilityChecksums(fake_->handle(), nullptr, 0, FALSE), 0xC86A202Du);
    // On these parts an entry of 0xFFFF is an error, unlike 0, which is passed over. The Mendo
    // walk further down skips both values.
    w[base + 6] = 0xFFFF;
    EXPECT_EQ(_OxaVarnUpdateManageabilityChecksums(fake_->handle(), nullptr, 0, TRUE), 0xC86A2029u);
  }
}

TEST_F(SectionTest, FirmwareAreaBeyondTheEepromIsReadFromTheFlash) {
  // Word 15 = 0x8002: the area starts at word 0x1000, byte 0x2000 of the flash.
  Make(kFrandle, 0x1000);
  auto& w = fake_->eeprom;
  w[15] = 0x8002;
  // 2 * 2048 = 0x1000 is the first word past this EEPROM, so the entries have to be placed in the
  // flash bytes, two per word. They are cleared first so that just the one set below names a
  // section.
  for (std::uint32_t e = 0; e <= 10; ++e) {
    fake_->flash[0x2000 + 2 * e] = 0;
    fake_->flash[0x2000 + 2 * e + 1] = 0;
  }
  // Low byte first, so the bytes 0x00 and 0x03 make the pointer 0x0300. Only the entry table is in
  // the flash; the section itself lies in the EEPROM and is updated there.
  fake_->flash[0x2000 + 2 * 7] = 0x00;  // entry 7 names the section at word 0x300
  fake_->flash[0x2000 + 2 * 7 + 1] = 0x03;
  w[0x300] = 0x0004;
  ASSERT_EQ(_OxaVarnUpdateManageabilityChecksums(fake_->handle(), nullptr, 0, TRUE), OXA_SUCCESS);
  auto section = Bytes(w, 0x300, 4);
  section[1] = 0;
  EXPECT_EQ(w[0x300], (Crc8(section) << 8) | 0x04);
  w[0x302] ^= 0x8000;
  EXPECT_EQ(_OxaVarnUpdateManageabilityChecksums(fake_->handle(), nullptr, 0, FALSE), 0xC86A202Du);
}

TEST_F(SectionTest, MendoFirmwareSectionsSkipEmptyEntries) {
  Make(kMendo, 0x1000);
  auto& w = fake_->eeprom;
  const std::uint32_t base = 0x800;
  w[15] = 0x8001;
  w[base] = 10;  // entry 0: the section at the base itself, over the entry words
  for (std::uint32_t e = 1; e <= 8; ++e) w[base + e] = 0;
  w[base + 2] = 0x40;  // entry 2: section at base + 2 + 0x40
  // The first word of a Mendo section is its length, here 4 words with itself included. The CRC
  // goes into the high byte of the word after them, 0x42 + 4 = 0x46, and that word's low byte
  // becomes 0. The older parts keep the CRC inside the first word instead.
  w[base + 0x42] = 4;
  w[base + 5] = 0xFFFF;  // skipped
  w[base + 8] = 0x50;    // beyond Mendo's seven entries
  w[base + 0x58] = 0x30;
  ASSERT_EQ(_OxaVarnUpdateManageabilityChecksums(fake_->handle(), nullptr, 0, TRUE), OXA_SUCCESS);
  // Entry 0 covers the ten words from the base on, which include the other entries. They all have
  // to be set before the update, since a later change to one of them would make this CRC wrong.
  EXPECT_EQ(w[base + 10], Crc8(Bytes(w, base, 10)) << 8);
  EXPECT_EQ(w[base + 0x46], Crc8(Bytes(w, base + 0x42, 4)) << 8);
  // Entry 8 would name a section at 8 + 0x50 = 0x58 with length 0x30 and so a CRC at 0x88. That
  // word still holds its filler value, which shows that the walk ended earlier.
  EXPECT_EQ(w[base + 0x58 + 0x30], 0xD000 + base + 0x58 + 0x30);  // entry 8 left alone on Mendo
  EXPECT_EQ(_OxaVarnUpdateManageabilityChecksums(fake_->handle(), nullptr, 0, FALSE), OXA_SUCCESS);
  w[base + 0x44] ^= 1;
  EXPECT_EQ(_OxaVarnUpdateManageabilityChecksums(fake_->handle(), nullptr, 0, FALSE), 0xC86A2042u);
  // The same walk on an image: entries come from the device, sections from the image.
  std::vector<std::uint16_t> image = w;
  ASSERT_EQ(_OxaVarnUpdateManageabilityChecksums(fake_->handle(), image.data(), 0x1000, TRUE), OXA_SUCCESS);
  EXPECT_EQ(image[base + 0x46], Crc8(Bytes(image, base + 0x42, 4)) << 8);
  fake_->unreadable_words = {base + 3};  // an entry word
  EXPECT_EQ(_OxaVarnUpdateManageabilityChecksums(fake_->handle(), image.data(), 0x1000, FALSE), 0xC86A200Au);
}

// A Yarvel flash image: Shadow RAM banks of 2048 words, the firmware area
// named by the valid bank's word 15.
std::vector<std::uint16_t> YarvelFlashImage(std::uint16_t pointer, bool second_bank, std::uint32_t words) {
  // All other words stay 0, so every entry of the firmware area is empty until a test sets one.
  // The size must reach at least word 15 of the chosen bank, as the indexing is unchecked.
  std::vector<std::uint16_t> image(words, 0);
  const std::uint32_t bank = second_bank ? 2048 : 0;
  image[bank] = 0x0440;  // valid bank, size code 4: a 0x10000-word firmware area
  image[bank + 15] = pointer;
  return image;
}

TEST_F(SectionTest, YarvelFlashImageModuleEntryLivesInTheBank) {
  Make(kYarvel, 0x800);
  for (bool second_bank : {false, true}) {
    SCOPED_TRACE(second_bank);
    auto image = YarvelFlashImage(0x8002, second_bank, 0x1000 + 0x10000);
    const std::uint32_t bank = second_bank ? 2048 : 0;
    const std::uint32_t area = 0x1000;
    // The same value leads to different places by bank: 0x200 in the first and 2048 + 0x200 =
    // 0xA00 in the second. The area itself starts at 0x1000 either way, right after the two banks.
    image[area + 6] = 0x200;        // module entry: pointer into the bank
    image[bank + 0x200] = 0xAB04;   // 4 words, CRC byte to be written, low byte kept
    image[bank + 0x201] = 0x1234;
    // This entry counts from the start of the area, so its section is at 0x1000 + 0x300 = 0x1300
    // whichever bank is valid.
    image[area + 5] = 0x300;        // a plain entry: section inside the area
    image[area + 0x300] = 0x0003;
    ASSERT_EQ(_OxaVarnUpdateManageabilityChecksums(fake_->handle(), image.data(),
                                                   static_cast<std::uint32_t>(image.size()), TRUE),
              OXA_SUCCESS);
    auto module = Bytes(image, bank + 0x200, 4);
    module[1] = 0;
    EXPECT_EQ(image[bank + 0x200], (Crc8(module) << 8) | 0x04);
    auto plain = Bytes(image, area + 0x300, 3);
    plain[1] = 0;
    EXPECT_EQ(image[area + 0x300] >> 8, Crc8(plain));
    EXPECT_EQ(_OxaVarnUpdateManageabilityChecksums(fake_->handle(), image.data(),
                                                   static_cast<std::uint32_t>(image.size()), FALSE),
              OXA_SUCCESS);
    // Changes the last word of the module section alone, so the failure below comes from the
    // section in the bank and not from the plain one.
    image[bank + 0x203] ^= 0x10;
    EXPECT_EQ(_OxaVarnUpdateManageabilityChecksums(fake_->handle(), image.data(),
                                                   static_cast<std::uint32_t>(image.size()), FALSE),
              0xC86A202Du);
  }
}

TEST_F(SectionTest, YarvelFlashImageRefusals) {
  Make(kYarvel, 0x800);
  struct Case {
    std::vector<std::uint16_t> image;
    OXA_STATUS status;
  };
  auto no_bank = YarvelFlashImage(0x8002, false, 0x11000);
  // Word 0 changes from 0x0440 to 0x0480, after which the bank no longer counts as valid; the
  // second bank is all zero and is not valid either.
  no_bank[0] = 0x0480;
  auto no_bit = YarvelFlashImage(0x0002, false, 0x11000);
  auto empty = YarvelFlashImage(0xFFFF, false, 0x11000);
  // Pointer 0x8040: the area starts at word 0x20000, beyond 16-bit word addresses.
  auto high_short = YarvelFlashImage(0x8040, false, 0x20000 + 0xFFFF);
  auto high = YarvelFlashImage(0x8040, false, 0x20000 + 0x10000);
  Case cases[] = {
      {YarvelFlashImage(0x8002, false, 4095), 0xC86A200B},
      {no_bank, 0xC86A200B},
      {no_bit, 0xC86A200B},
      {empty, 0xC86A200B},
      {YarvelFlashImage(0x8002, false, 0x1000 + 0xFFFF), 0xC86A2010},
      {high_short, 0xC86A2010},
      {high, OXA_SUCCESS},
  };
  // The first case is one word short of two 2048-word banks, and the one with 0x1000 + 0xFFFF
  // words is one short of its firmware area. In the last case all entries are 0, so there is
  // nothing to update and the call succeeds.
  for (Case& c : cases) {
    EXPECT_EQ(_OxaVarnUpdateManageabilityChecksums(fake_->handle(), c.image.data(),
                                                   static_cast<std::uint32_t>(c.image.size()), TRUE),
              c.status)
        << c.image.size();
  }
}

}  // namespace
}  // namespace varn_test

// ---- the module image fuzz target's seeds ----

namespace varn_test {
namespace {

// Runs the fuzz target's check over the stored seed files as an ordinary test. CheckModuleImage
// returns null when all is well and otherwise a text that says what went wrong.
TEST(VarnModuleImageSeeds, EverySeedKeepsToItsBuffers) {
  namespace fs = std::filesystem;
  const fs::path corpus = fs::path(TORQ_SOURCE_DIR) / "sdk/oxa/adapters/module3/fuzz/corpus/module_image";
  // Iterating a missing directory would throw, so the test ends here first and prints the path it
  // looked for.
  ASSERT_TRUE(fs::is_directory(corpus)) << corpus;
  int seeds = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(corpus)) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const char* failure =
        varn_module_fuzz::CheckModuleImage(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    // The message is evaluated only when the expectation fails, so a null failure is not streamed.
    EXPECT_EQ(failure, nullptr) << entry.path().filename() << ": " << failure;
    ++seeds;
  }
  // An empty or thinned-out directory would let the loop pass without checking much, so a minimum
  // number of seeds is required.
  EXPECT_GE(seeds, 5);
}

}  // namespace
}  // namespace varn_test
