// Versions, ETrack id, netlist version, pre-boot switch, MAC address
// locations and writes, the preserved-field list and the immediate fields of
// an open 100G adapter on the fake controller.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sdk/oxa/adapters/module7/norl_eeprom_mac.h"
#include "sdk/oxa/adapters/module7/norl_eeprom_version.h"
#include "sdk/oxa/adapters/module7/norl_mac.h"
#include "sdk/oxa/adapters/module7/tests/norl_module_fake.h"
#include "sdk/oxa/adapters/module7/tests/norl_module_image.h"
#include "sdk/oxa/adapters/module7/tests/norl_module_pfa.h"
#include "sdk/oxa/adapters/module7/tests/norl_module_rig.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicelink_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/devicestats_i.h"
#include "sdk/oxa/src/oxaflash.h"

namespace norl_test {
namespace {

// Runs the version, MAC address and field calls of the library against a fake controller and
// checks returned values, status codes and the Shadow RAM afterwards. The fixture builds a flash
// image with a preserved-field area and a netlist block, hands it to the fake and then opens the
// adapter, so the open already runs against that image. Tests set Shadow RAM words behind the
// library's back through dev(), call in through handle(), and look at the result from both sides.
// Several calls take either the device or a caller's buffer, and those tests try both paths.
constexpr std::uint32_t kNetlistBase = 0x40000;

class NorlVersions : public NorlModuleTest {
 protected:
  // An ASSERT in the base SetUp leaves only that function, so the failure has to be tested here
  // before going on with a half-built rig.
  void SetUp() override {
    NorlModuleTest::SetUp();
    if (HasFatalFailure()) return;
    image_ = BuildImage(SmallLayout());
    PutPfa(image_, pfa_);
    // Netlist: word 3 = 1, so the four values lie from word 10 on.
    PutWord(image_, kNetlistBase + 6, 1);
    const std::uint32_t values[4] = {1, 2, 3, 40};
    for (std::uint32_t i = 0; i < 4; ++i) {
      PutWord(image_, kNetlistBase + 2 * (10 + 2 * i), static_cast<std::uint16_t>(values[i]));
      PutWord(image_, kNetlistBase + 2 * (11 + 2 * i), static_cast<std::uint16_t>(values[i] >> 16));
    }
    fw().SetFlash(image_);
    ASSERT_EQ(Open(kIntegrityToolFlags), OXA_SUCCESS) << Log();
    // The open sends commands and writes registers itself. Without clearing them, the tests that
    // expect no traffic at all would fail.
    dev().ClearWrites();
    dev().ClearCommands();
  }
  std::vector<std::uint8_t> image_;
  Pfa pfa_ = MakePfa();
};

TEST_F(NorlVersions, TheNvmVersionTextFromTheDeviceAndFromAnImage) {
  // The top hex digit is the major number and the low byte gives two hex digits, so 0x2019 reads
  // 2.19. In the image below 0x3A07 reads 3.07: the second digit is not printed.
  dev().SetShadowRamWord(0x18, 0x2019);
  dev().SetShadowRamWord(0x29, 0x1003);
  char text[64] = {};
  ASSERT_EQ(OxaGetNvmVersionString(handle(), text), OXA_SUCCESS) << Log();
  EXPECT_STREQ(text, "2.19 MAP1.03");
  // The count is back at zero, so the call gave up the tools queue reference it may have taken.
  EXPECT_EQ(family()->tools_queue_references, 0);

  std::vector<std::uint16_t> words(0x30, 0);
  words[0x18] = 0x3A07;
  words[0x29] = 0x0110;
  // The length counts 16-bit words, not bytes, although the pointer is a byte pointer.
  ASSERT_EQ(OxaGetNvmVersionStringFromBuffer(handle(), reinterpret_cast<std::uint8_t*>(words.data()),
                                             static_cast<std::uint32_t>(words.size()), text),
            OXA_SUCCESS);
  EXPECT_STREQ(text, "3.07 MAP0.10");
  // An image too short for the map word gives no text.
  std::strcpy(text, "unchanged");
  // 0x29 words end at index 0x28, one short of the map word at 0x29.
  EXPECT_NE(OxaGetNvmVersionStringFromBuffer(handle(), reinterpret_cast<std::uint8_t*>(words.data()), 0x29, text),
            OXA_SUCCESS);
  EXPECT_STREQ(text, "unchanged");
}

TEST_F(NorlVersions, TheETrackIdIsItsTwoWordsAndIsWrittenWithTheChecksum) {
  // The lower word number holds the low half: 0x8001 << 16 | 0x8000 is 0x80018000.
  dev().SetShadowRamWord(0x2D, 0x8000);
  dev().SetShadowRamWord(0x2E, 0x8001);
  std::uint32_t id = 0;
  ASSERT_EQ(OxaReadETrackId(handle(), &id), OXA_SUCCESS) << Log();
  EXPECT_EQ(id, 0x80018000u);
  ASSERT_EQ(OxaWriteETrackId(handle(), 0x12345678), OXA_SUCCESS) << Log();
  EXPECT_EQ(dev().ShadowRamWord(0x2D), 0x5678);
  EXPECT_EQ(dev().ShadowRamWord(0x2E), 0x1234);
  // The two words set by hand above bypassed the checksum, so it can match here only because the
  // write brought it up to date.
  EXPECT_EQ(OxaVerifyEepromChecksum(handle()), OXA_SUCCESS) << Log();
}

TEST_F(NorlVersions, TheNetlistVersionFromTheDeviceAndFromAnImage) {
  char text[64] = {};
  // A null buffer with length 0 selects the netlist in the device; a buffer is read as a flash
  // image with its length in bytes.
  ASSERT_EQ(OxaGetFlashModuleVersionStringFromBuffer(handle(), nullptr, 0, text), OXA_SUCCESS) << Log();
  EXPECT_STREQ(text, "1.2.40.3");
  // Cleared so that the second text can't be left over from the first call.
  std::memset(text, 0, sizeof text);
  ASSERT_EQ(OxaGetFlashModuleVersionStringFromBuffer(handle(), image_.data(), static_cast<std::uint32_t>(image_.size()),
                                                     text),
            OXA_SUCCESS);
  EXPECT_STREQ(text, "1.2.40.3");
}

TEST_F(NorlVersions, ANetlistCountRunningPastTheModuleIsBad) {
  char text[64] = {};
  struct Case {
    std::uint16_t count;
    OXA_STATUS status;
  };
  // One sector: base = 2n + 6 and the last value ends at word base + 10.
  for (const Case c : {Case{1016, OXA_SUCCESS}, Case{1017, 0xC86A200F}, Case{0xFFFF, 0xC86A200F}}) {
    SCOPED_TRACE(c.count);
    // Each case changes its own copy, so the fixture's image keeps its count of 1.
    std::vector<std::uint8_t> image = image_;
    PutWord(image, kNetlistBase + 6, c.count);
    EXPECT_EQ(OxaGetFlashModuleVersionStringFromBuffer(handle(), image.data(), static_cast<std::uint32_t>(image.size()),
                                                       text),
              c.status);
  }
}

TEST_F(NorlVersions, EarlyFirmwareHasNoNetlistVersion) {
  // The call goes by this field and gives up before it sends a command.
  family()->i2c_topology_mode = 1;
  char text[64] = {};
  EXPECT_EQ(OxaGetFlashModuleVersionStringFromBuffer(handle(), nullptr, 0, text), 0xC86A0007u);
  EXPECT_TRUE(dev().Commands().empty());
  family()->i2c_topology_mode = 0;
}

TEST_F(NorlVersions, PreBootModeIsOnlyEverSwitchedOff) {
  // Switching on is refused before any register is touched. Switching off sets the disable
  // register to 1, so the register has the opposite sense of the argument.
  EXPECT_EQ(_OxaNorlSetPxeMode(handle(), TRUE), 0xC86A0007u);
  EXPECT_TRUE(dev().Writes().empty());
  EXPECT_EQ(_OxaNorlSetPxeMode(nullptr, FALSE), OXA_INVALID_PARAMETER);
  ASSERT_EQ(_OxaNorlSetPxeMode(handle(), FALSE), OXA_SUCCESS);
  EXPECT_EQ(dev().Register(NORL_PXE_DISABLE_REGISTER), 1u);
}

// ---- MAC addresses and preserved fields ----

// Only the port and PCIe serial kinds name their own word; null output refused.
TEST_F(NorlVersions, TheMacAddressWordOfEachKind) {
  for (std::uint32_t kind = 0; kind <= 10; ++kind) {
    // The starting value is none of the expected words, so a call that returned success without
    // storing a word would be noticed.
    std::uint32_t word = 0xABCD;
    ASSERT_EQ(_OxaNorlGetMacAddressWord(handle(), kind, &word), OXA_SUCCESS) << kind;
    EXPECT_EQ(word, kind == 3 ? 60u : kind == 5 ? 61u : 1u) << kind;
  }
  EXPECT_EQ(_OxaNorlGetMacAddressWord(handle(), 3, nullptr), OXA_INVALID_PARAMETER);
  // The words come back without a single command to the device.
  EXPECT_TRUE(dev().Commands().empty());
}

struct Locate {
  std::uint32_t kind;
  std::uint32_t index;
  OXA_STATUS status;
};

class NorlMacLocate : public NorlVersions, public ::testing::WithParamInterface<Locate> {};

TEST_P(NorlMacLocate, ByKindAndIndex) {
  const Locate c = GetParam();
  std::uint32_t offset = 0;
  // The three trailing arguments are left out with null and 0; the offset is the one output asked
  // for.
  EXPECT_EQ(_OxaNorlGetMacAddressOffset(handle(), c.kind, c.index, &offset, nullptr, nullptr, 0), c.status) << Log();
}

// Index limits act in two stages. Kind 0 has entries 0 to 7: index 8 is a legal index with no
// entry behind it, while 21 is refused as a parameter. Kind 9 does the same at 20 and 60.
INSTANTIATE_TEST_SUITE_P(Table, NorlMacLocate,
                         // The test PFA holds 8 entries of kind 0 and 20 of kind 9.
                         ::testing::Values(Locate{0, 7, OXA_SUCCESS}, Locate{0, 8, 0xC86A200B},
                                           Locate{0, 21, OXA_INVALID_PARAMETER}, Locate{9, 19, OXA_SUCCESS},
                                           Locate{9, 20, 0xC86A200B}, Locate{9, 60, OXA_INVALID_PARAMETER},
                                           Locate{1, 0, 0xC86A2026}, Locate{8, 0, 0xC86A2026},
                                           Locate{6, 0, OXA_INVALID_PARAMETER}, Locate{10, 0, OXA_INVALID_PARAMETER}));

TEST_F(NorlVersions, APfaPointerOf7FFFIsNotSet) {
  // The three calls below start from the pointer in word 0x40, so they fail with the same status.
  dev().SetShadowRamWord(0x40, 0x7FFF);
  std::uint32_t offset = 0;
  std::uint32_t number = 0;
  EXPECT_EQ(_OxaNorlGetMacAddressOffset(handle(), 0, 0, &offset, nullptr, nullptr, 0), 0xC86A200Bu);
  EXPECT_EQ(OxaGetPfaSubmoduleList(handle(), nullptr, 0, &number, nullptr), 0xC86A200Bu);
  std::uint16_t value = 0;
  EXPECT_EQ(OxaReadPfaSubmodule(handle(), 0x10F, nullptr, 0, &value), 0xC86A200Bu);
}

TEST_F(NorlVersions, ThePfaListNamesEveryRecordInOrder) {
  std::uint32_t number = 0;
  std::uint32_t types[16] = {};
  ASSERT_EQ(OxaGetPfaSubmoduleList(handle(), nullptr, 0, &number, types), OXA_SUCCESS) << Log();
  ASSERT_EQ(number, 6u);
  const std::uint32_t expected[] = {0x10F, 0x133, 0x110, 0x11E, 0x130, 0x3F};
  for (std::uint32_t i = 0; i < 6; ++i) EXPECT_EQ(types[i], expected[i]) << i;
}

TEST_F(NorlVersions, AnAddressWrittenByIndexReadsBack) {
  std::uint8_t address[6] = {0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0x07};
  ASSERT_EQ(OxaWriteMacAddressByIndex(handle(), 4, address, 3), OXA_SUCCESS) << Log();
  // An entry takes four words, so index 3 starts 12 words into the table. Bytes are packed low
  // byte first: 02 AA becomes 0xAA02 and DD 07 becomes 0x07DD.
  const std::uint32_t word = kPfa + pfa_.mac_data + 3 * 4;
  EXPECT_EQ(dev().ShadowRamWord(word), 0xAA02);
  EXPECT_EQ(dev().ShadowRamWord(word + 2), 0x07DD);
  // Eight bytes, because the output is passed as 32-bit words and six address bytes need two of
  // them.
  std::uint8_t back[8] = {};
  ASSERT_EQ(OxaGetMacAddressOffset(handle(), 4, reinterpret_cast<std::uint32_t*>(back), 3), OXA_SUCCESS);
  EXPECT_EQ(std::memcmp(back, address, 6), 0);
  EXPECT_EQ(family()->tools_queue_references, 0);
  EXPECT_FALSE(family()->flash_ownership_held);

  // A kind-5 address goes byte-reversed, the caller's buffer with it; the read reverses it back.
  std::uint8_t serial[6] = {1, 2, 3, 4, 5, 6};
  ASSERT_EQ(OxaWriteMacAddressByIndex(handle(), 5, serial, 0), OXA_SUCCESS) << Log();
  const std::uint8_t reversed[6] = {6, 5, 4, 3, 2, 1};
  EXPECT_EQ(std::memcmp(serial, reversed, 6), 0);
  ASSERT_EQ(OxaGetMacAddressOffset(handle(), 5, reinterpret_cast<std::uint32_t*>(back), 0), OXA_SUCCESS);
  // The write reversed serial in place, so the comparison needs its own copy of the original
  // order.
  const std::uint8_t original[6] = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(std::memcmp(back, original, 6), 0);
}

TEST_F(NorlVersions, TheAdapterAddressIsKindZeroOfThisFunction) {
  std::uint8_t address[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
  ASSERT_EQ(OxaSetAdapterMacAddress(handle(), 0, address), OXA_SUCCESS) << Log();
  // Kind 0 is indexed by the PCI function number and lies in the same table that the kind 4 write
  // above used.
  const std::uint32_t word = kPfa + pfa_.mac_data + 4u * hw()->pf_id;
  EXPECT_EQ(dev().ShadowRamWord(word), 0x1102);
  std::uint8_t back[6] = {};
  ASSERT_EQ(OxaReadAdapterMacAddress(handle(), back), OXA_SUCCESS);
  EXPECT_EQ(std::memcmp(back, address, 6), 0);
}

TEST_F(NorlVersions, AnImmediateFieldIsSetInTheDeviceOrInAnImage) {
  // Module at word 0x400: length 7, pairs {1, 0} {2, 0x1234} {5, 0xFF}.
  const std::uint16_t module[] = {7, 1, 0, 2, 0x1234, 5, 0xFF};
  dev().SetShadowRamWord(0x4E, 0x400);
  for (std::uint32_t i = 0; i < 7; ++i) dev().SetShadowRamWord(0x400 + i, module[i]);
  ASSERT_EQ(_OxaNorlWriteImmediateField(handle(), 5, 0xABCD, nullptr, 0), OXA_SUCCESS) << Log();
  EXPECT_EQ(dev().ShadowRamWord(0x406), 0xABCD);
  EXPECT_EQ(dev().ShadowRamWord(0x404), 0x1234);
  // A value word that would equal an id is not taken for one.
  EXPECT_EQ(_OxaNorlWriteImmediateField(handle(), 0x1234, 1, nullptr, 0), 0xC86A0007u);

  std::vector<std::uint16_t> image(0x408, 0);
  image[0x4E] = 0x400;
  for (std::uint32_t i = 0; i < 7; ++i) image[0x400 + i] = module[i];
  ASSERT_EQ(_OxaNorlWriteImmediateField(handle(), 2, 0x55, image.data(), static_cast<std::uint32_t>(image.size())),
            OXA_SUCCESS);
  EXPECT_EQ(image[0x404], 0x55);
  // 0x7FFF in the pointer word means no module, and gives the same status as an id that isn't
  // found.
  image[0x4E] = 0x7FFF;
  EXPECT_EQ(_OxaNorlWriteImmediateField(handle(), 2, 0x55, image.data(), static_cast<std::uint32_t>(image.size())),
            0xC86A0007u);
  // A module running past the image is not read past it.
  image[0x4E] = 0x400;
  // Id 9 isn't in the module, so a search would follow the length to its end, far beyond the
  // image's 0x408 words.
  image[0x400] = 0x7FFF;
  EXPECT_EQ(_OxaNorlWriteImmediateField(handle(), 9, 1, image.data(), static_cast<std::uint32_t>(image.size())),
            0xC86A200Au);
}

}  // namespace
}  // namespace norl_test
