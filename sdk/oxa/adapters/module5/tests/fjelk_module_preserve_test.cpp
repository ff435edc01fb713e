// MAC addresses in the NVM and configuration preservation on a simulated 40G
// adapter: the word-offset rules, device reads and writes, the carrying of
// the device's addresses into an image, protected blocks and the
// keep-configuration merge, the preserved-fields area, the PF allocation and
// the feature configuration.
#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sdk/oxa/adapters/module5/fjelk_device_ids.h"
#include "sdk/oxa/adapters/module5/fjelk_eeprom.h"
#include "sdk/oxa/adapters/module5/fjelk_i.h"
#include "sdk/oxa/adapters/module5/fjelk_i_preserve.h"
#include "sdk/oxa/adapters/module5/fuzz/fjelk_preserve_check.h"
#include "sdk/oxa/adapters/module5/tests/fjelk_mac_layout.h"
#include "sdk/oxa/adapters/module5/tests/fjelk_module_rig.h"
#include "sdk/oxa/src/device_priv_i.h"

namespace {

using fjelk_test::MacLayout;
using fjelk_test::ModuleRig;

// Used for the open as well as for setting up the preservation operations, so both see the same
// flags.
constexpr std::uint32_t kPreserveFlags = 0x60000000;
constexpr OXA_STATUS kImageBad = 0xC86A200B;
constexpr OXA_STATUS kPointersCorrupted = 0xC86A2038;
constexpr OXA_STATUS kCannotMerge = 0xC86A2037;
constexpr OXA_STATUS kModeUnsupported = 0xC86A0007;
// MacLayout::Address builds each address from kind, index and tag. With different tags on the two
// sides, a word found in an image shows whether it came from the device or was there before.
constexpr std::uint8_t kDeviceTag = 0xAA;
constexpr std::uint8_t kImageTag = 0xBB;

// One adapter at a time (a machine per process): opened once and kept while
// the tests ask for the same class.
struct SharedRig {
  // The device_id below is meaningful only while this pointer is set, so Open tests the pointer
  // first.
  std::unique_ptr<ModuleRig> rig;
  std::uint16_t device_id = 0;
};

// A function-local static would live until the process exits, which is why the suites drop the rig
// explicitly when they end.
SharedRig& Shared() {
  static SharedRig shared;
  return shared;
}

// Every suite drops the adapter at its end: another suite's machine may follow.
class RigSuite : public ::testing::Test {
 protected:
  // This runs once per suite and not after each test, so changes to the simulated device carry
  // over from one test to the next unless a fixture restores them.
  static void TearDownTestSuite() { Shared().rig.reset(); }
};

ModuleRig& Open(std::uint16_t device_id) {
  SharedRig& shared = Shared();
  if (!shared.rig || shared.device_id != device_id) {
    // The old rig must go before the new one is built. Assigning the result of make_unique
    // directly would construct the second machine while the first was still alive.
    shared.rig.reset();
    shared.rig = std::make_unique<ModuleRig>(nlohmann::json{{"device_id", device_id}});
    shared.device_id = device_id;
    // EXPECT is used because the ASSERT macros return without a value and so do not compile in a
    // function that returns a reference.
    EXPECT_EQ(shared.rig->Open(kPreserveFlags), OXA_SUCCESS) << shared.rig->Log();
    _OxaFjelkSetupPreservationOperations(shared.rig->record(), kPreserveFlags);
  }
  return *shared.rig;
}

ModuleRig& OpenDervosk() { return Open(FJELK_DEV_ID_DERVOSK_QSFP_A); }
ModuleRig& OpenRoskim() { return Open(FJELK_DEV_ID_ROSKIM_QSFP); }

// Returns a copy, so a snapshot taken here stays as it was when the device is written later.
std::vector<std::uint16_t> DeviceWords(ModuleRig& rig) {
  const auto sr = rig.model().nvm().shadow_ram();
  return {sr.begin(), sr.end()};
}

// Writes every word that differs into the device's Shadow RAM.
void SetDeviceWords(ModuleRig& rig, const std::vector<std::uint16_t>& words) {
  sim::FjelkNvm& nvm = rig.model().nvm();
  // The length of the vector sets the range: device words beyond a shorter vector keep their
  // values.
  for (std::uint32_t i = 0; i < words.size(); ++i)
    if (nvm.ReadWord(i) != words[i]) nvm.WriteWord(i, words[i]);
}

// The device with the layout (addresses tagged kDeviceTag) and a PF-to-port map.
void LayDevice(ModuleRig& rig, MacLayout layout) {
  // The layout is applied over the device's present words, so whatever it does not set stays as
  // the device had it.
  std::vector<std::uint16_t> w = DeviceWords(rig);
  layout.Apply(w, kDeviceTag);
  SetDeviceWords(rig, w);
}

// The image is zero except for the words the layout sets, and its addresses carry kImageTag. The
// layout's tables must fit in the given number of words.
std::vector<std::uint16_t> LaidImage(const MacLayout& layout, std::uint32_t words = 0x2000) {
  std::vector<std::uint16_t> image(words, 0);
  layout.Apply(image, kImageTag);
  return image;
}

// Addresses are stored with the first byte in the low half of each word, so the bytes 02 11 22 33
// 44 55 become 0x1102, 0x3322, 0x5544.
std::array<std::uint16_t, 3> AsWords(const std::uint8_t* bytes) {
  return {static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8), static_cast<std::uint16_t>(bytes[2] | bytes[3] << 8),
          static_cast<std::uint16_t>(bytes[4] | bytes[5] << 8)};
}

// ---------------------------------------------------------------------------
// Word-offset rules

struct OffsetCase {
  // One row per rule. For rows that expect an error, first and second are ignored because the test
  // returns right after checking the status.
  const char* name;
  bool roskim;
  std::uint32_t kind, index;
  std::uint16_t map_version, structure;
  OXA_STATUS status;
  std::uint32_t first, second;  // second: port kind only
};

class FjelkMacOffsets : public RigSuite, public ::testing::WithParamInterface<OffsetCase> {};

TEST_P(FjelkMacOffsets, FollowTheClassAndMapVersionRules) {
  const OffsetCase c = GetParam();
  MacLayout layout;
  layout.map_version = c.map_version;
  layout.structure = c.structure;
  std::vector<std::uint16_t> image = LaidImage(layout);
  // Set after the layout has been applied, so the layout cannot overwrite it. The first and second
  // port rules count from this value.
  image[0x3B] = 0x1500;  // W of the early port rules
  ModuleRig& rig = c.roskim ? OpenRoskim() : OpenDervosk();
  // No row expects 0xDEAD, so an output left unwritten by a successful call is noticed.
  std::uint32_t first = 0xDEAD, second = 0xDEAD;
  EXPECT_EQ(_OxaFjelkGetMacAddressWordOffset(rig.handle(), c.kind, c.index, &first,
                                             c.kind == 3 ? &second : nullptr, image.data(),
                                             static_cast<std::uint32_t>(image.size())),
            c.status);
  if (c.status != OXA_SUCCESS) return;
  EXPECT_EQ(first, c.first);
  if (c.kind == 3) {
    EXPECT_EQ(second, c.second);
  }
}

// The strides show up in the sums: LAN index 2 is 0x121B + 4 * 2 = 0x1223, and manageability index
// 1 is 0x1278 + 3. A port address has two positions: under the second rule port 1 gives 0x1500 +
// 88 + 2 = 0x155A and 0x1500 + 99 + 2 = 0x1565, while under the third it gives 0x1392 and 0x13A2.
// Map version 0x2003 is refused for LAN on Dervosk but accepted on Roskim, so the adapter class
// matters as much as the version.
INSTANTIATE_TEST_SUITE_P(
    Rules, FjelkMacOffsets,
    ::testing::Values(
        OffsetCase{"LanStrideFour", false, 4, 2, 0x2030, 0x2001, 0, 0x121B + 8, 0},
        OffsetCase{"FunctionAsLan", false, 0, 15, 0x2030, 0x2001, 0, 0x121B + 60, 0},
        OffsetCase{"ManageabilityStrideThree", false, 2, 1, 0x2030, 0x2001, 0, 0x1278 + 3, 0},
        // Dervosk with a structure word below 0x2001: the section base moves 8 down.
        OffsetCase{"OldStructureMovesBase", false, 4, 0, 0x2030, 0x2000, 0, 0x1200 + 16 + 1, 0},
        OffsetCase{"San", false, 1, 2, 0x2030, 0x2001, 0, 0x12B1 + 6, 0},
        OffsetCase{"PcieSerial", false, 5, 0, 0x2030, 0x2001, 0, 0x1380, 0},
        OffsetCase{"PortThirdRule", false, 3, 1, 0x2030, 0x2001, 0, 0x1392, 0x13A2},
        OffsetCase{"PortSecondRule", false, 3, 1, 0x2003, 0x2001, 0, 0x1500 + 88 + 2, 0x1500 + 99 + 2},
        OffsetCase{"PortFirstRule", false, 3, 0, 0x1088, 0x2001, 0, 0x1500 + 67, 0x1500 + 78},
        OffsetCase{"Port1016TakesThirdRule", false, 3, 0, 0x1016, 0x2001, 0, 0x1390, 0x13A0},
        OffsetCase{"OldMapRefusedOnDervosk", false, 4, 0, 0x2003, 0x2001, kImageBad, 0, 0},
        OffsetCase{"Map2011Accepted", false, 4, 0, 0x2011, 0x2001, 0, 0x121B, 0},
        OffsetCase{"Map1016Accepted", false, 2, 0, 0x1016, 0x2001, 0, 0x1278, 0},
        OffsetCase{"KindSixRefused", false, 6, 0, 0x2030, 0x2001, 1, 0, 0},
        OffsetCase{"PortIndexFourRefused", false, 3, 4, 0x2030, 0x2001, 1, 0, 0},
        OffsetCase{"SerialIndexOneRefused", false, 5, 1, 0x2030, 0x2001, 1, 0, 0},
        OffsetCase{"PfIndexSixteenRefused", false, 4, 16, 0x2030, 0x2001, 1, 0, 0},
        OffsetCase{"SanIndexSixteenRefused", false, 1, 16, 0x2030, 0x2001, 1, 0, 0},
        OffsetCase{"OldStructureIgnoredOnRoskim", true, 4, 0, 0x2030, 0x2000, 0, 0x121B, 0},
        OffsetCase{"PortRoskimAlwaysThirdRule", true, 3, 3, 0x2003, 0x2001, 0, 0x1396, 0x13A6},
        OffsetCase{"OldMapAcceptedOnRoskim", true, 4, 0, 0x2003, 0x2001, 0, 0x121B, 0}),
    [](const auto& info) { return std::string(info.param.name); });

class FjelkMacOffsetsImage : public RigSuite {};

TEST_F(FjelkMacOffsetsImage, PositionsBeyondTheImageAreRefused) {
  MacLayout layout;
  std::vector<std::uint16_t> image = LaidImage(layout);
  // Everything else in the image is valid, so the refusal must come from following this pointer:
  // 0xFFF0 lies far beyond the 0x2000 words given.
  image[0x48] = 0xFFF0;  // section pointer past the image
  std::uint32_t first = 0;
  EXPECT_NE(_OxaFjelkGetMacAddressWordOffset(OpenDervosk().handle(), 4, 0, &first, nullptr, image.data(),
                                             static_cast<std::uint32_t>(image.size())),
            OXA_SUCCESS);
}

// ---------------------------------------------------------------------------
// Device reads and writes

class FjelkMacDevice : public RigSuite {};

TEST_F(FjelkMacDevice, WritesLandAtTheirWordsAndReadBack) {
  ModuleRig& rig = OpenDervosk();
  MacLayout layout;
  LayDevice(rig, layout);
  std::uint8_t lan[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
  // LAN entries are four words apart, so index 3 starts at lan_table + 12. The address fills three
  // of those words, and the next entry at + 16 must keep its old content.
  ASSERT_EQ(OxaWriteMacAddressByIndex(rig.handle(), 4, lan, 3), OXA_SUCCESS) << rig.Log();
  sim::FjelkNvm& nvm = rig.model().nvm();
  EXPECT_EQ(nvm.ReadWord(layout.lan_table + 12), 0x1102);
  EXPECT_EQ(nvm.ReadWord(layout.lan_table + 14), 0x5544);
  EXPECT_EQ(nvm.ReadWord(layout.lan_table + 16), MacLayout::Address(4, 4, kDeviceTag)[0]);  // next entry kept

  std::uint8_t port[6] = {0x02, 0x66, 0x77, 0x88, 0x99, 0xAA};
  // A port address is split: for port 2 the first two words go to port_first + 4 and + 5, and the
  // third goes to port_second + 4.
  ASSERT_EQ(OxaWriteMacAddressByIndex(rig.handle(), 3, port, 2), OXA_SUCCESS) << rig.Log();
  EXPECT_EQ(nvm.ReadWord(layout.port_first + 4), 0x6602);
  EXPECT_EQ(nvm.ReadWord(layout.port_first + 5), 0x8877);
  EXPECT_EQ(nvm.ReadWord(layout.port_second + 4), 0xAA99);

  std::uint8_t back[6] = {};
  ASSERT_EQ(_OxaFjelkReadMacByIndex(rig.handle(), 3, back, 2), OXA_SUCCESS);
  EXPECT_EQ(std::memcmp(back, port, 6), 0);
  ASSERT_EQ(_OxaFjelkReadMacByIndex(rig.handle(), 4, back, 3), OXA_SUCCESS);
  EXPECT_EQ(std::memcmp(back, lan, 6), 0);
  // Kind 1 was not written in this test, so reading it must still give the address laid down with
  // the device tag.
  ASSERT_EQ(_OxaFjelkReadMacByIndex(rig.handle(), 1, back, 5), OXA_SUCCESS);
  EXPECT_EQ(AsWords(back), MacLayout::Address(1, 5, kDeviceTag));
  // Ports are numbered 0 to 3, so index 4 is refused with status 1.
  EXPECT_EQ(_OxaFjelkReadMacByIndex(rig.handle(), 3, back, 4), 1u);
}

TEST_F(FjelkMacDevice, ByKindUsesThePfForReadsAndIndexZeroForLanWrites) {
  ModuleRig& rig = OpenDervosk();
  MacLayout layout;
  LayDevice(rig, layout);
  // The PF number is asked of the adapter, so the expected entry does not depend on which function
  // the rig opened.
  const std::uint32_t pf = _OxaFjelkGetPfNumber(rig.handle());
  std::uint8_t read[6] = {};
  ASSERT_EQ(OxaReadMacAddressFromEeprom(rig.handle(), 4, read), OXA_SUCCESS);
  EXPECT_EQ(AsWords(read), MacLayout::Address(4, static_cast<std::uint8_t>(pf), kDeviceTag));
  std::uint8_t written[6] = {0x02, 1, 2, 3, 4, 5};
  // Unlike the read above, this write takes no account of the PF: the address lands in entry 0, at
  // the very start of the LAN table.
  ASSERT_EQ(OxaWriteMacAddressToEeprom(rig.handle(), 4, written), OXA_SUCCESS);
  EXPECT_EQ(rig.model().nvm().ReadWord(layout.lan_table), 0x0102);
}

// ---------------------------------------------------------------------------
// Carrying the device's addresses into an image

class FjelkMacCarry : public RigSuite {};

TEST_F(FjelkMacCarry, PortsFollowTheirLowestPfAndTheRestFillFreePorts) {
  ModuleRig& rig = OpenDervosk();
  MacLayout device;
  // 0xFF leaves a PF without a port. On the device PF 0 has port 0 and PFs 1 and 3 share port 1,
  // so port 1 is matched through PF 1, the lower of the two. Device ports 2 and 3 have no PF at
  // all.
  device.pf_port.fill(0xFF);
  device.pf_port[0] = 0;
  device.pf_port[1] = 1;
  device.pf_port[3] = 1;
  LayDevice(rig, device);
  MacLayout target;
  target.pf_port.fill(0xFF);
  target.pf_port[0] = 0;
  // The image gives PF 1 to port 2, so the address of device port 1 has to move to image port 2.
  // That leaves image ports 1 and 3 free for the device ports without a PF, taken in ascending
  // order.
  target.pf_port[1] = 2;
  std::vector<std::uint16_t> image = LaidImage(target);
  ASSERT_EQ(_OxaFjelkWriteMacAddressToImage(rig.handle(), image.data(), static_cast<std::uint32_t>(image.size())),
            OXA_SUCCESS)
      << rig.Log();
  // Tables indexed by PF need no such mapping: entry j of the device goes to entry j of the image.
  // The strides are four words for LAN and three for the other two, and the SAN entries begin one
  // word after their base.
  for (std::uint8_t j = 0; j < 16; ++j) {
    EXPECT_EQ(MacLayout::Get(image, target.lan_table + 4 * j), MacLayout::Address(4, j, kDeviceTag)) << int(j);
    EXPECT_EQ(MacLayout::Get(image, target.mng_table + 3 * j), MacLayout::Address(2, j, kDeviceTag)) << int(j);
    EXPECT_EQ(MacLayout::Get(image, target.san_base + 1 + 3 * j), MacLayout::Address(1, j, kDeviceTag)) << int(j);
  }
  EXPECT_EQ(MacLayout::Get(image, target.serial), MacLayout::Address(5, 0, kDeviceTag));
  // Gathers a port's address from its two places: two words from the first table and one from the
  // second.
  auto port = [&](std::uint32_t k) {
    return std::array<std::uint16_t, 3>{image[target.port_first + 2 * k], image[target.port_first + 2 * k + 1],
                                        image[target.port_second + 2 * k]};
  };
  // device port -> image port: 0 -> 0 (PF 0), 1 -> 2 (PF 1), then 2 -> 1 and 3 -> 3.
  EXPECT_EQ(port(0), MacLayout::Address(3, 0, kDeviceTag));
  EXPECT_EQ(port(2), MacLayout::Address(3, 1, kDeviceTag));
  EXPECT_EQ(port(1), MacLayout::Address(3, 2, kDeviceTag));
  EXPECT_EQ(port(3), MacLayout::Address(3, 3, kDeviceTag));
}

TEST_F(FjelkMacCarry, ALanEntryRunningOffTheImageIsRefusedBeforeItIsCopied) {
  ModuleRig& rig = OpenDervosk();
  MacLayout layout;
  LayDevice(rig, layout);
  // PF 15's entry starts at lan_table + 60: three words are left, four needed.
  std::vector<std::uint16_t> image(layout.lan_table + 63u, 0);
  std::vector<std::uint16_t> full = LaidImage(layout);
  std::copy(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(image.size()), image.begin());
  // Move everything the walk reads before the LAN table into range.
  EXPECT_EQ(_OxaFjelkWriteMacAddressToImageByIndex(rig.handle(), 4, 15, image.data(),
                                                   static_cast<std::uint32_t>(image.size())),
            kPointersCorrupted);
  EXPECT_EQ(image[layout.lan_table + 60], MacLayout::Address(4, 15, kImageTag)[0]);
  // PF 14's entry covers lan_table + 56 to + 59 and lies wholly inside the same image, so it is
  // the last one that can be written.
  EXPECT_EQ(_OxaFjelkWriteMacAddressToImageByIndex(rig.handle(), 4, 14, image.data(),
                                                   static_cast<std::uint32_t>(image.size())),
            OXA_SUCCESS);
  EXPECT_EQ(image[layout.lan_table + 56], MacLayout::Address(4, 14, kDeviceTag)[0]);
}

// ---------------------------------------------------------------------------
// Immediate fields of the Shadow RAM module (Roskim class)

class FjelkImmediateField : public RigSuite {};

TEST_F(FjelkImmediateField, WrittenOnlyFromStructureVersion4000AndOnlyWhenFound) {
  ModuleRig& rig = OpenRoskim();
  std::vector<std::uint16_t> image(0x200, 0);
  // Word 0x4E points to the list. Its first word is the length, 6, and the pairs follow, so id
  // 0x4C sits at 0x103 and its value at 0x104.
  image[0x4E] = 0x100;
  image[0x100] = 6;  // three (id, value) pairs
  image[0x101] = 0x3C;
  image[0x103] = 0x4C;
  image[0x105] = 0x5C;
  // One below the limit of 0x4000: the call reports success but must leave the value alone, as the
  // next check shows.
  image[0x2B] = 0x3FFF;
  const auto words = static_cast<std::uint32_t>(image.size());
  EXPECT_EQ(_OxaFjelkWriteImmediateField(rig.handle(), 0x4C, 0x1234, image.data(), words), OXA_SUCCESS);
  EXPECT_EQ(image[0x104], 0u);
  image[0x2B] = 0x4001;
  EXPECT_EQ(_OxaFjelkWriteImmediateField(rig.handle(), 0x4C, 0x1234, image.data(), words), OXA_SUCCESS);
  EXPECT_EQ(image[0x104], 0x1234u);
  // Id 0x6C is not in the list. From the required structure version on, a missing field is an
  // error and not a silent success.
  EXPECT_EQ(_OxaFjelkWriteImmediateField(rig.handle(), 0x6C, 1, image.data(), words), kModeUnsupported);
  // A length of 0x200 starting at 0x101 runs past the image's 0x200 words. Searching for the
  // absent id makes the walk go beyond the three real pairs instead of stopping at a match.
  image[0x100] = 0x200;  // pairs past the image end
  EXPECT_NE(_OxaFjelkWriteImmediateField(rig.handle(), 0x6C, 1, image.data(), words), OXA_SUCCESS);
  // Now the list pointer itself lies outside the image, which is reported in the same way as a
  // field that was not found.
  image[0x4E] = 0x7FFF;
  EXPECT_EQ(_OxaFjelkWriteImmediateField(rig.handle(), 0x4C, 1, image.data(), words), kModeUnsupported);
}

// ---------------------------------------------------------------------------
// Protected blocks and the keep-configuration merge

class FjelkProtectedBlocks : public RigSuite {
 protected:
  // The rig is shared by the suite, so the device's words are saved before a test changes them.
  // Flash ownership is then taken for tests that call the fjelk_ functions directly; tests of the
  // functions above that level release it first.
  void SetUp() override {
    rig_ = &OpenDervosk();
    saved_ = DeviceWords(*rig_);
    ASSERT_EQ(OxaAcquireFlashOwnership(rig_->handle(), FALSE), OXA_SUCCESS);
  }
  // The release result is ignored because a test may already have given ownership back. The saved
  // words are then restored for the next test.
  void TearDown() override {
    (void)OxaReleaseFlashOwnership(rig_->handle());
    SetDeviceWords(*rig_, saved_);
  }
  // Looked up on each call through the handle of the rig chosen in SetUp; the fixture owns neither
  // the rig nor the hardware structure.
  FJELK_HW* hw() { return _OxaFjelkHw(rig_->handle()); }
  ModuleRig* rig_ = nullptr;
  std::vector<std::uint16_t> saved_;
};

TEST_F(FjelkProtectedBlocks, SizesComeFromTheBlockAndAbsentDevicePointersAreSkipped) {
  std::vector<std::uint16_t> w = DeviceWords(*rig_);
  w[0x17] = 0x1600;
  // Halving 0x21 drops the remainder and gives the 0x10 words expected below.
  w[0x1601] = 0x21;  // boot group: the word after the pointer, halved
  w[0x30] = 0x1610;
  w[0x1610] = 3;  // PXE group: the word at the pointer, plus one
  // A pointer of 0xFFFF means the device has no such block, so words 0x31 and 0x37 add nothing to
  // the list.
  w[0x31] = 0xFFFF;
  w[0x37] = 0xFFFF;
  SetDeviceWords(*rig_, w);
  FJELK_PROTECTED_BLOCK blocks[5] = {};
  // The count works both ways: it goes in as the capacity of the array and comes back as the
  // number of blocks found.
  std::uint16_t count = 5;
  ASSERT_EQ(fjelk_get_protected_blocks(hw(), blocks, &count, 0xFFFFFFFF, nullptr, 0), FJELK_SUCCESS);
  ASSERT_EQ(count, 3u);
  EXPECT_EQ(blocks[0].word, 0x17u);
  EXPECT_EQ(blocks[0].size, 0x10u);
  EXPECT_EQ(blocks[1].word, 0x30u);
  EXPECT_EQ(blocks[1].size, 4u);
  // This entry is a single word and not a pointer to a block, so its size is 1 whatever value it
  // holds.
  EXPECT_EQ(blocks[2].word, 0x33u);
  EXPECT_EQ(blocks[2].size, 1u);

  // The image's own pointer does not bring back a block the device lacks.
  std::vector<std::uint16_t> image(0x2000, 0);
  image[0x31] = 0x1700;
  image[0x30] = 0x1610;
  image[0x1610] = 7;
  // With no array and a count of 0 the call only reports how many records are needed: two, for
  // words 0x30 and 0x33. The caller can then come back with enough room.
  count = 0;
  ASSERT_EQ(fjelk_get_protected_blocks(hw(), nullptr, &count, FJELK_BLOCK_GROUP_PXE, image.data(), 0x2000),
            FJELK_SUCCESS);
  EXPECT_EQ(count, 2u);
  count = 2;
  ASSERT_EQ(fjelk_get_protected_blocks(hw(), blocks, &count, FJELK_BLOCK_GROUP_PXE, image.data(), 0x2000),
            FJELK_SUCCESS);
  // The image's length word is 7, plus one gives 8, while the device's own block at the same
  // address has 4 words.
  EXPECT_EQ(blocks[0].size, 8u);  // sized from the image
  // Two blocks need two records, so a capacity of one must fail instead of returning a shortened
  // list.
  count = 1;
  EXPECT_EQ(fjelk_get_protected_blocks(hw(), blocks, &count, FJELK_BLOCK_GROUP_PXE, image.data(), 0x2000),
            FJELK_ERR_RECORD_LIST_SHORT);
  EXPECT_EQ(fjelk_get_protected_blocks(hw(), blocks, nullptr, FJELK_BLOCK_GROUP_PXE, nullptr, 0), FJELK_ERR_PARAM);

  // An image pointer whose block would run past the image is refused.
  image[0x1610] = 3;
  image[0x30] = 0x1FFE;
  image[0x1FFE] = 3;
  count = 2;
  // Listing succeeds because the length word at 0x1FFE is still inside the image. The block's four
  // words would end at 0x2002, beyond 0x2000, and that is caught only when the block is read.
  ASSERT_EQ(fjelk_get_protected_blocks(hw(), blocks, &count, FJELK_BLOCK_GROUP_PXE, image.data(), 0x2000),
            FJELK_SUCCESS);
  std::uint16_t data[4] = {};
  blocks[0].data = data;
  EXPECT_EQ(fjelk_read_protected_block(hw(), &blocks[0], image.data(), 0x2000), FJELK_ERR_PARAM);
}

struct MergeCase {
  const char* name;
  std::uint16_t image_length_word;  // the image block's length word
  OXA_STATUS status;
};

class FjelkKeepConfig : public FjelkProtectedBlocks, public ::testing::WithParamInterface<MergeCase> {};

TEST_P(FjelkKeepConfig, MergesTheDeviceBlocksIntoTheImageOrStopsOnASizeMismatch) {
  (void)OxaReleaseFlashOwnership(rig_->handle());
  const MergeCase c = GetParam();
  std::vector<std::uint16_t> w = DeviceWords(*rig_);
  w[0x30] = 0x1600;
  w[0x1600] = 3;
  // The device's block is four words long: the length word 3 followed by 0xD001, 0xD002 and
  // 0xD003.
  for (std::uint16_t i = 1; i < 4; ++i) w[0x1600 + i] = static_cast<std::uint16_t>(0xD000 + i);
  w[0x31] = 0xFFFF;
  w[0x33] = 0x5A5A;
  SetDeviceWords(*rig_, w);
  std::vector<std::uint16_t> image(0x2000, 0x1111);
  // The image keeps its block at 0x1700 and the device at 0x1600. The content must land where the
  // image's pointer says, and the 0x1111 filling makes stray writes visible.
  image[0x30] = 0x1700;
  image[0x1700] = c.image_length_word;
  const std::vector<std::uint16_t> before = image;
  EXPECT_EQ(_OxaFjelkWriteShadowRamImageKeepConfig(rig_->handle(), image.data(), 0x2000, FALSE, nullptr,
                                                   FJELK_BLOCK_GROUP_PXE, nullptr, 0),
            c.status)
      << rig_->Log();
  if (c.status == OXA_SUCCESS) {
    for (std::uint16_t i = 0; i < 4; ++i) EXPECT_EQ(image[0x1700 + i], w[0x1600 + i]) << i;
    EXPECT_EQ(image[0x33], 0x5A5A);
    // The first word after the four-word block still has the filling, so the copy did not run
    // over.
    EXPECT_EQ(image[0x1704], 0x1111);
  } else {
    // The image's block has 5 + 1 = 6 words against the device's 4. Nothing at all may have been
    // merged by then, not even the single word 0x33.
    EXPECT_EQ(image, before);
    EXPECT_NE(rig_->Log().find("Block size mismatch at block 0!\n"), std::string::npos);
  }
  // Ownership was given back on both paths.
  EXPECT_EQ(rig_->record()->FlashInfo.WriteOwnershipHeld, 0u);
  // Taking ownership again shows that it is really available, and leaves it held for TearDown to
  // release.
  EXPECT_EQ(OxaAcquireFlashOwnership(rig_->handle(), FALSE), OXA_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Cases, FjelkKeepConfig,
                         ::testing::Values(MergeCase{"SameSize", 3, OXA_SUCCESS},
                                           MergeCase{"SizeMismatch", 5, kCannotMerge}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Preserved-fields area

// A flat image's PFA at word 0x100: TLV 1 with the port and serial address
// fields and the two boot-agent fields, TLVs 15 and 16 sized as the device's
// tables, TLV 0 with two feature entries, and TLV 17 unless left out.
std::vector<std::uint16_t> PfaImage(bool with_san, std::uint32_t words = 0x800) {
  // The finished area with TLV 17 is 215 words long: one for the length, 37 for TLV 1, 66, 50 and
  // 50 for TLVs 15, 16 and 17, 10 for TLV 0, and the closing 0xFFFF.
  std::vector<std::uint16_t> image(words, 0);
  std::vector<std::uint16_t> pfa = {0};
  std::vector<std::uint16_t> ids;
  for (std::uint32_t i = 0; i < 3; ++i) ids.push_back(FjelkImmediateMacFieldId(0x46, 0, i));
  for (std::uint32_t n = 0; n < 4; ++n)
    for (std::uint32_t i = 0; i < 3; ++i) ids.push_back(FjelkImmediateMacFieldId(0x3C, n, i));
  ids.push_back(0x4846);
  ids.push_back(0x5246);
  pfa.push_back(1);
  // There are 3 + 12 + 2 = 17 ids, each followed by a value word, so the length is 1 + 34 = 35.
  // The extra word is the second copy of the length pushed next, which puts the first id at word 4
  // of the area.
  pfa.push_back(static_cast<std::uint16_t>(1 + 2 * ids.size()));
  pfa.push_back(static_cast<std::uint16_t>(1 + 2 * ids.size()));
  for (std::uint16_t id : ids) {
    pfa.push_back(id);
    pfa.push_back(0);
  }
  // The lengths follow the device's tables: 16 LAN entries of four words make 64, and 16 entries
  // of three words make 48. TLV 0 comes last, so finding it means walking over all the others.
  for (auto [type, length] : {std::pair<std::uint16_t, std::uint16_t>{15, 64}, {16, 48}, {17, 48}, {0, 8}}) {
    if (type == 17 && !with_san) continue;
    pfa.push_back(type);
    pfa.push_back(length);
    for (std::uint16_t i = 0; i < length; ++i) pfa.push_back(0);
  }
  pfa.push_back(0xFFFF);
  // The placeholder at the front is filled in last, when the full size including the terminator is
  // known.
  pfa[0] = static_cast<std::uint16_t>(pfa.size());
  image[0x40] = 0x100;
  std::copy(pfa.begin(), pfa.end(), image.begin() + 0x100);
  return image;
}

// Works only on images made by PfaImage, whose first id is at word 0x104 with ids and values
// alternating from there. An absent id gives 0xDEAD.
std::uint16_t PfaField(const std::vector<std::uint16_t>& image, std::uint16_t id) {
  for (std::uint32_t k = 0x104; k < 0x100u + image[0x100]; k += 2)
    if (image[k] == id) return image[k + 1];
  return 0xDEAD;
}

TEST(FjelkPfa, TlvSearchRefusesALengthThatLeavesTheArea) {
  std::vector<std::uint16_t> pfa = {8, 1, 2, 0, 0, 15, 8, 0, 0xFFFF};
  std::uint32_t position = 0, length = 0;
  EXPECT_EQ(_OxaFjelkFindPfaTlv(1, pfa.data(), 9, &position, &length), OXA_SUCCESS);
  EXPECT_EQ(position, 1u);
  // TLV 15 starts at word 5 and its data at word 7, so a length of 8 would reach word 14 in an
  // area of nine words. TLV 1 in front of it was still found, because the walk had not yet come to
  // the bad length.
  EXPECT_EQ(_OxaFjelkFindPfaTlv(15, pfa.data(), 9, &position, &length), kImageBad);
  pfa[6] = 1;  // fits now
  EXPECT_EQ(_OxaFjelkFindPfaTlv(15, pfa.data(), 9, &position, &length), OXA_SUCCESS);
  // The walk reaches the terminator without a match, which is status 1 and so distinct from a
  // damaged area.
  EXPECT_EQ(_OxaFjelkFindPfaTlv(17, pfa.data(), 9, &position, &length), 1u);
  // A zero length in TLV 1 is treated as damage even though the search is for the TLV behind it.
  pfa[2] = 0;  // zero length
  EXPECT_EQ(_OxaFjelkFindPfaTlv(15, pfa.data(), 9, &position, &length), kImageBad);
  // The terminator value cannot be searched for. The answer is 1 and not kImageBad although TLV 1
  // still has its zero length, so the type is turned down before the walk.
  EXPECT_EQ(_OxaFjelkFindPfaTlv(0xFFFF, pfa.data(), 9, &position, &length), 1u);
}

class FjelkPfaTransition : public FjelkProtectedBlocks {
 protected:
  // The base class saves the device's words before the layout is written over them, so its
  // TearDown also removes the layout.
  void SetUp() override {
    FjelkProtectedBlocks::SetUp();
    (void)OxaReleaseFlashOwnership(rig_->handle());
    MacLayout layout;
    LayDevice(*rig_, layout);
  }
  // A helper overload that the tests call themselves, not a gtest hook. It points word 0x40 of the
  // device at the place where the area is to be written.
  void SetUp(std::uint16_t device_pfa) {
    std::vector<std::uint16_t> w = DeviceWords(*rig_);
    w[0x40] = device_pfa;
    SetDeviceWords(*rig_, w);
  }
};

TEST_F(FjelkPfaTransition, CarriesAddressesAndFeaturesIntoTheDevicesArea) {
  SetUp(0x6800);
  std::vector<std::uint16_t> image = PfaImage(true);
  // The feature entry the device's list names takes the device's value.
  std::uint32_t count = 64;
  std::uint8_t item[4 * 64] = {};
  ASSERT_EQ(_OxaFjelkReadFeatureConfigList(rig_->handle(), item, &count), OXA_SUCCESS);
  ASSERT_GE(count, 1u);
  std::uint32_t tlv0 = 0, length = 0;
  ASSERT_EQ(_OxaFjelkFindPfaTlv(0, image.data() + 0x100, image[0x100], &tlv0, &length), OXA_SUCCESS);
  // The position found is relative to the area, and adding 2 skips the type and length words. Only
  // the two id bytes of the device's first item are put into the second entry here, so the value
  // bytes compared after the call must have come from the device.
  auto* entries = reinterpret_cast<std::uint8_t*>(&image[0x100 + tlv0 + 2]);
  entries[4] = item[0];
  entries[5] = item[1];
  ASSERT_EQ(_OxaFjelkPreserveFieldsInTransitionToFlat(rig_->handle(), 0, image.data(),
                                                      static_cast<std::uint32_t>(image.size())),
            OXA_SUCCESS)
      << rig_->Log();
  EXPECT_EQ(std::memcmp(entries + 4, item, 4), 0);
  for (std::uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(PfaField(image, FjelkImmediateMacFieldId(0x46, 0, i)), MacLayout::Address(5, 0, kDeviceTag)[i]);
    EXPECT_EQ(PfaField(image, FjelkImmediateMacFieldId(0x3C, 3, i)), MacLayout::Address(3, 3, kDeviceTag)[i]);
  }
  const std::vector<std::uint16_t> device = DeviceWords(*rig_);
  // The area must appear at 0x6800, where the device points, and not at the image's own 0x100. It
  // must match the image after the device's values were merged into it.
  for (std::uint32_t i = 0; i < image[0x100]; ++i) ASSERT_EQ(device[0x6800 + i], image[0x100 + i]) << i;
  // TLV 1 ends at word 37 of the area, so TLV 15 has its type at 38, its length at 39 and its data
  // from 40 on. PF 7's entry is 28 words further.
  EXPECT_EQ(MacLayout::Get(device, 0x6800 + 40 + 4 * 7), MacLayout::Address(4, 7, kDeviceTag));
  // The words just written are part of the Shadow RAM, so its checksum has to be valid again after
  // the transition.
  EXPECT_TRUE(sim::FjelkShadowRamChecksumValid(rig_->model().nvm().shadow_ram()));
}

TEST_F(FjelkPfaTransition, AMissingSanSectionStopsBeforeTheAreaIsWritten) {
  SetUp(0x6800);
  std::vector<std::uint16_t> image = PfaImage(false);
  // Compared with the device after the failure: a section that cannot be carried has to stop the
  // transition before the first word of the area is stored.
  const std::vector<std::uint16_t> before = DeviceWords(*rig_);
  EXPECT_EQ(_OxaFjelkPreserveFieldsInTransitionToFlat(rig_->handle(), 0, image.data(),
                                                      static_cast<std::uint32_t>(image.size())),
            1u);
  const std::string log = rig_->Log();
  EXPECT_NE(log.find("There is no such section in PFA.\n"), std::string::npos);
  EXPECT_NE(log.find("Can't preserve SAN MAC addresses.\n"), std::string::npos);
  EXPECT_EQ(DeviceWords(*rig_), before);
}

TEST_F(FjelkPfaTransition, TheAreaMustFitInTheShadowRamWhereTheDevicePointsIt) {
  std::vector<std::uint16_t> image = PfaImage(true);
  std::uint32_t words = 0;
  ASSERT_EQ(OxaGetEepromSize(rig_->handle(), &words), OXA_SUCCESS);
  // The area would end exactly one word too far: 215 words starting at words - 214 need the index
  // words, while the last valid one is words - 1.
  SetUp(static_cast<std::uint16_t>(words - image[0x100] + 1));
  const std::vector<std::uint16_t> before = DeviceWords(*rig_);
  EXPECT_EQ(_OxaFjelkPreserveFieldsInTransitionToFlat(rig_->handle(), 0, image.data(),
                                                      static_cast<std::uint32_t>(image.size())),
            kImageBad);
  EXPECT_EQ(DeviceWords(*rig_), before);
  // An image whose own pointer leaves the image is refused before any work.
  image[0x40] = 0x7F0;
  EXPECT_EQ(_OxaFjelkPreserveFieldsInTransitionToFlat(rig_->handle(), 0, image.data(),
                                                      static_cast<std::uint32_t>(image.size())),
            kImageBad);
}

TEST_F(FjelkPfaTransition, BootAgentFieldsComeFromTheCurrentImageOrTheDevice) {
  std::vector<std::uint16_t> w = DeviceWords(*rig_);
  w[0x32] = 0x0345;
  w[0x33] = 0x0789;
  SetDeviceWords(*rig_, w);
  std::vector<std::uint16_t> image = PfaImage(true);
  const auto words = static_cast<std::uint32_t>(image.size());
  // With flag 0x80 the two boot-agent fields are left at zero and the log says so, but the call
  // still succeeds.
  ASSERT_EQ(_OxaFjelkKeepConfigInTransitionToFlat(rig_->handle(), image.data(), words, nullptr, 0x80), OXA_SUCCESS);
  EXPECT_EQ(PfaField(image, 0x4846), 0u);
  EXPECT_NE(rig_->Log().find("Don't preserve PXE version and SAFFREK capabilities.\n"), std::string::npos);
  // With flag 0x40 and no current image, the values come from the device's words 0x32 and 0x33.
  ASSERT_EQ(_OxaFjelkKeepConfigInTransitionToFlat(rig_->handle(), image.data(), words, nullptr, 0x40), OXA_SUCCESS);
  EXPECT_EQ(PfaField(image, 0x4846), 0x0345);
  EXPECT_EQ(PfaField(image, 0x5246), 0x0789);
  // Large enough to contain words 0x32 and 0x33. The device still holds 0x0345 and 0x0789, so
  // finding 0x1111 and 0x2222 afterwards shows that a current image takes precedence.
  std::vector<std::uint16_t> current(0x40, 0);
  current[0x32] = 0x1111;
  current[0x33] = 0x2222;
  ASSERT_EQ(_OxaFjelkKeepConfigInTransitionToFlat(rig_->handle(), image.data(), words, current.data(), 0x40),
            OXA_SUCCESS);
  EXPECT_EQ(PfaField(image, 0x4846), 0x1111);
  EXPECT_EQ(PfaField(image, 0x5246), 0x2222);
}

// ---------------------------------------------------------------------------
// PF allocation, OEM technology word and feature configuration

struct MfpCase {
  // The copied flag is separate from the status because a list of another length is left alone
  // while the call still succeeds.
  const char* name;
  std::uint16_t image_list_length;
  std::uint16_t image_relative;  // word S + 5 of the image
  OXA_STATUS status;
  bool copied;
};

class FjelkMfp : public FjelkProtectedBlocks, public ::testing::WithParamInterface<MfpCase> {};

TEST_P(FjelkMfp, PfAllocationIsCopiedOnlyWhenTheListsMatch) {
  (void)OxaReleaseFlashOwnership(rig_->handle());
  const MfpCase c = GetParam();
  MacLayout layout;
  LayDevice(*rig_, layout);
  MacLayout target = layout;
  // Only the length of the list differs between the device's layout and the image's, so a mismatch
  // comes from the row alone.
  target.pf_alloc_length = c.image_list_length;
  std::vector<std::uint16_t> image = LaidImage(target);
  image[layout.section + 5] = c.image_relative;
  const std::vector<std::uint16_t> before = image;
  EXPECT_EQ(_OxaFjelkPreserveMfpConfiguration(rig_->handle(), image.data(),
                                              static_cast<std::uint32_t>(image.size())),
            c.status);
  if (c.status != OXA_SUCCESS) return;
  // This word is taken from the device whenever the call succeeds, even if the lists differ in
  // length and the allocation itself is not copied.
  EXPECT_EQ(image[layout.section + 4], 0x0E00 | kDeviceTag);
  for (std::uint16_t i = 0; i < c.image_list_length; ++i) {
    // A copied entry carries the device tag in its high byte and its index in the low byte, for
    // instance 0xAA02 for entry 2. Otherwise the entry must equal what the image held before.
    const std::uint16_t expected = c.copied ? static_cast<std::uint16_t>(kDeviceTag << 8 | i)
                                            : before[layout.pf_alloc + 1 + i];
    EXPECT_EQ(image[layout.pf_alloc + 1 + i], expected) << i;
  }
  if (!c.copied) {
    EXPECT_NE(rig_->Log().find("Error: Can not preserve PF allocations, size mismatch.\n"), std::string::npos);
  }
}

// The device's list has four entries, so an image length of 3 is the mismatch. In the last row the
// relative pointer 0xF000 leads out of the image, which is an error and not a mismatch.
INSTANTIATE_TEST_SUITE_P(Cases, FjelkMfp,
                         ::testing::Values(MfpCase{"SameLength", 4, 0x100, OXA_SUCCESS, true},
                                           MfpCase{"LengthMismatch", 3, 0x100, OXA_SUCCESS, false},
                                           MfpCase{"ListPastImage", 4, 0xF000, kImageBad, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FjelkProtectedBlocks, FeatureValuesOfTheDeviceReplaceTheImagesOnes) {
  (void)OxaReleaseFlashOwnership(rig_->handle());
  std::vector<std::uint16_t> device = DeviceWords(*rig_);
  const std::uint16_t list = device[0x49];
  // The list's position comes from the device, so it is checked before it is used as an index, and
  // the length word is checked before the first item is overwritten.
  ASSERT_LT(list, device.size());
  ASSERT_GE(device[list], 2u);
  // The first item of the device's list gets a value of its own.
  device[list + 2] = 0x0501;
  SetDeviceWords(*rig_, device);
  // Starting from a full copy of the device, the image differs only in the first item's value. The
  // items are two words each, so the values are at list + 2 and list + 4.
  std::vector<std::uint16_t> image = device;
  image[list + 2] = 0x0204;
  const std::uint16_t untouched = image[list + 4];
  ASSERT_EQ(_OxaFjelkPreserveFeatureConfig(rig_->handle(), image.data(), static_cast<std::uint32_t>(image.size())),
            OXA_SUCCESS)
      << rig_->Log();
  EXPECT_EQ(image[list + 2], 0x0501);
  EXPECT_EQ(image[list + 4], untouched);
  // Reached through private operation 27 as well.
  image[list + 2] = 0x0204;
  ASSERT_NE(rig_->record()->PrivateOperations, nullptr);
  EXPECT_EQ(OxaPreserveFeatureConfiguration(rig_->handle(), image.data(), static_cast<std::uint32_t>(image.size())),
            OXA_SUCCESS);
  EXPECT_EQ(image[list + 2], 0x0501);
}

// ---------------------------------------------------------------------------
// The fuzz target's seeds replayed through its check.

TEST(FjelkPreserveFuzzSeeds, EverySeedPassesTheCheck) {
  // The check brings its own rig and only one adapter may exist at a time, so a shared one that is
  // still open has to be closed first.
  Shared().rig.reset();
  namespace fs = std::filesystem;
  const fs::path corpus = fs::path(TORQ_SOURCE_DIR) / "sdk/oxa/adapters/module5/fuzz/corpus/preserve";
  // Iterating over a missing directory would throw, so the test stops here with a plain failure
  // instead.
  ASSERT_TRUE(fs::is_directory(corpus));
  fjelk_fuzz::Rig rig;
  std::uint32_t seeds = 0, with_pfa = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(corpus)) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // One rig serves all the seeds in turn. A null failure means that the seed passed; the message
    // text is built only when it did not.
    const FjelkPreserveCheckResult result =
        CheckFjelkPreserve(rig, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    EXPECT_EQ(result.failure, nullptr) << entry.path().filename() << ": " << result.failure;
    ++seeds;
    if (result.pfa) ++with_pfa;
  }
  // The exact count keeps an empty corpus from passing unnoticed, and it has to be raised whenever
  // a seed is added.
  EXPECT_EQ(seeds, 3u);
  EXPECT_EQ(with_pfa, 1u);  // the flat seed's area is found
}

}  // namespace

namespace {

// A flat NVM keeps the port address as immediate fields in its preserved-
// fields area: what the firmware's configuration write (0x0705) stores is
// what its configuration read (0x0704) gives back, field by field; an id the
// area does not hold is refused and nothing changes.
TEST(FjelkImmediateFieldsOverTheAdminQueue, PortAddressWrittenIsReadBack) {
  // Uses a rig of its own because the shared ones are not built with a flat image, and only a flat
  // image has the area tested here.
  fjelk_test::ModuleRig rig{nlohmann::json{
      {"device_id", FJELK_DEV_ID_ROSKIM_QSFP}, {"flash_size", 8 << 20}, {"image", {{"flat", true}}}}};
  ASSERT_EQ(rig.Open(0x60000000), OXA_SUCCESS) << rig.Log();
  ASSERT_TRUE(rig.model().nvm().HasPfa());
  std::uint8_t mac[6] = {0x02, 0x1F, 0x5A, 0x44, 0x55, 0x66};
  ASSERT_EQ(_OxaFjelkWriteMacAddressViaNvmConfig(rig.handle(), FJELK_MAC_PORT, mac, 0), OXA_SUCCESS) << rig.Log();
  // The model's area is looked at directly before anything is read back. A word order that was
  // wrong in both the write and the read would otherwise cancel out. Field 0 holds the bytes 02 1F
  // as 0x1F02.
  for (std::uint32_t i = 0; i < 3; ++i) {
    const std::optional<std::uint16_t> field = rig.model().nvm().PfaField(FjelkImmediateMacFieldId(0x3C, 0, i));
    ASSERT_TRUE(field.has_value()) << i;
    EXPECT_EQ(*field, mac[2 * i] | mac[2 * i + 1] << 8) << "field " << i << " in the model's area";
  }
  std::uint8_t back[6] = {};
  ASSERT_EQ(_OxaFjelkReadMacAddressViaNvmConfig(rig.handle(), FJELK_MAC_PORT, back, 0), OXA_SUCCESS);
  EXPECT_EQ(std::vector<std::uint8_t>(back, back + 6), std::vector<std::uint8_t>(mac, mac + 6));

  // Port 7 has no fields in this area: the firmware refuses, nothing is written.
  const std::span<const std::uint16_t> now = rig.model().nvm().shadow_ram();
  // Copied into a vector because the span only views the model's words; comparing two views of the
  // same memory would succeed whatever the refused write had done.
  const std::vector<std::uint16_t> before(now.begin(), now.end());
  EXPECT_NE(_OxaFjelkWriteMacAddressViaNvmConfig(rig.handle(), FJELK_MAC_PORT, mac, 7), OXA_SUCCESS);
  const std::span<const std::uint16_t> after = rig.model().nvm().shadow_ram();
  EXPECT_TRUE(std::equal(after.begin(), after.end(), before.begin(), before.end()));
}

}  // namespace
