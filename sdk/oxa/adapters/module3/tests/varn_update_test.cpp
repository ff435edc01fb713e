// Module updates of the Yarvel and Mendo parts: on an adapter record whose
// Shadow RAM, flash and module table live in the test, with a stand-in
// firmware behind the host interface (flash requests, apply, activate,
// update behaviour), and on the simulated controller.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "sdk/oxa/adapters/module3/tests/varn_module_rig.h"
#include "sdk/oxa/adapters/module3/tests/varn_update_fake.h"
#include "sdk/oxa/adapters/module3/tests/varn_test_values.h"
#include "sdk/oxa/adapters/module3/varn_device_ids.h"
#include "sdk/oxa/adapters/module3/varn_flash_hi.h"
#include "sdk/oxa/adapters/module3/varn_update.h"
#include "sdk/oxa/src/oxaflashwrite.h"
#include "sim/devices/varn_firmware.h"
#include "sim/devices/varn_model.h"

namespace varn_test {
namespace {

// 0x800 words are 0x1000 bytes, so the Shadow RAM fills the first 4 KB of an image and ends well
// below the first module at 0x4000.
constexpr std::uint32_t kUpdateWords = 0x800;
// Large enough for the highest area the tests use: the free area at 0x20000 plus 0x4000 bytes ends
// at 0x24000.
constexpr std::uint32_t kFlash = 0x40000;


// Test bytes that show where they came from. The odd step of 31 makes all 256 bytes of a block
// differ, and i >> 8 shifts each next block by one, so data landing a whole block off does not
// compare equal. With seed 0x40, index 0x4000 gives 0x40 + 0 + 0x40 = 0x80, while index 0x8000
// gives 0xC0.
std::vector<std::uint8_t> Pattern(std::size_t count, std::uint8_t seed) {
  std::vector<std::uint8_t> data(count);
  for (std::size_t i = 0; i < count; ++i) data[i] = static_cast<std::uint8_t>(seed + i * 31 + (i >> 8));
  return data;
}

// Gives the tests a fresh adapter whose module table, pointer words and flash bytes agree with
// each other. A test that changes one of the three on purpose creates the fault it is about.
class UpdateTest : public ::testing::Test {
 protected:
  // Builds the adapter for one family. Both families keep the same flash layout; they differ in
  // the words that hold the pointers of module 20 (15 or 58) and of the free area, module 29 (62
  // or 64).
  void Make(std::uint64_t mac_type) {
    // The progress list is a global that outlives a test, and the tests compare it as a whole, so
    // old entries must go first.
    g_progress.clear();
    // The old adapter has to be destroyed before the new one is constructed, since just one may
    // exist at a time. Assigning the make_unique result alone would construct the new one while
    // the old still lives.
    fake_.reset();
    fake_ = std::make_unique<FakeVarnAdapter>(mac_type, kUpdateWords, kFlash);
    const bool yarvel = mac_type == kYarvel;
    // Each entry is the pointer word's address, not the pointer, followed by the size in bytes.
    // Module 20 and the free area are both 0x4000, so the firmware just fits; tests shrink entry
    // 29 to make it fail.
    fake_->modules[7] = {5, 0x2000};
    fake_->modules[9] = {4, 0x2000};
    fake_->modules[20] = {yarvel ? 15u : 58u, 0x4000};
    fake_->modules[29] = {yarvel ? 62u : 64u, 0x4000};
    auto& w = fake_->eeprom;
    // Gives each word its own value, 0x2000 to 0x27FF, which is neither 0 nor 0xFFFF and so is
    // never taken for an empty pointer. An untouched word can be recognised later: word 25 holds
    // 0x2019.
    for (std::uint32_t i = 0; i < kUpdateWords; ++i) w[i] = static_cast<std::uint16_t>(0x2000 + i);
    // The bits below 0x8000 count 4 KB units: 0x8004 is 4 * 0x1000 = 0x4000.
    w[5] = 0x8004;   // option ROM at 0x4000
    w[4] = 0x8008;   // PHY firmware at 0x8000
    w[yarvel ? 15 : 58] = 0x8010;  // firmware at 0x10000
    w[yarvel ? 62 : 64] = 0x8020;  // free area at 0x20000
    // Size of the free area in 4 KB units, 4 * 0x1000 = 0x4000, in step with modules[29]. The
    // Mendo validation compares this word with the image's.
    w[65] = 0x0004;
    // The i >> 12 term shifts each 4 KB sector by one, so the old contents of two areas differ:
    // 0x10000 starts with 0x10, 0x20000 with 0x20.
    for (std::uint32_t i = 0; i < kFlash; ++i) fake_->flash[i] = static_cast<std::uint8_t>(i * 5 + (i >> 12));
  }
  // A combo image: the Shadow RAM at 0 (the device's words with the
  // module pointers the image uses), modules at their pointers.
  std::vector<std::uint8_t> Image(std::uint16_t option_rom_pointer = 0x8004) {
    // Copies the words as they are at the time of the call, so a test that changes a pointer word
    // before calling gets it in the image too, and one that changes it afterwards does not.
    std::vector<std::uint16_t> words = fake_->eeprom;
    words[5] = option_rom_pointer;
    std::vector<std::uint8_t> image(kFlash, 0xFF);
    for (std::uint32_t i = 0; i < kUpdateWords; ++i) {
      // Words are stored low byte first: word 5 = 0x8004 becomes 0x04 at byte 10 and 0x80 at byte
      // 11.
      image[2 * i] = static_cast<std::uint8_t>(words[i]);
      image[2 * i + 1] = static_cast<std::uint8_t>(words[i] >> 8);
    }
    const auto modules = Pattern(kFlash, 0x40);
    // The pattern is indexed by flash address, not by module, so a module's bytes tell which area
    // of the image they were taken from. The gap from 0x1000 to 0x3FFF stays 0xFF.
    for (std::uint32_t at = 0x4000; at < kFlash; ++at) image[at] = modules[at];
    return image;
  }
  // Null until Make() runs, so a test must call it before touching the adapter; ValidationTest
  // does so in SetUp().
  std::unique_ptr<FakeVarnAdapter> fake_;
};

// ---- Yarvel ----

TEST_F(UpdateTest, YarvelPartialUpdateRewritesTheWholeModuleAndSwapsPointers) {
  // Word 15 starts as 0x8010 and word 62 as 0x8020. The update must put the merged module at
  // 0x20000 and then exchange the two words, so that the firmware pointer names a complete copy.
  Make(kYarvel);
  // Taken before the update because it serves twice: as the base for the merged module and as
  // proof that the former area was not erased.
  const std::vector<std::uint8_t> old(fake_->flash.begin() + 0x10000, fake_->flash.begin() + 0x14000);
  const auto data = Pattern(16, 0x99);
  ASSERT_EQ(_OxaYarvelUpdateFlashModule(fake_->handle(), 20, 0x100, const_cast<std::uint8_t*>(data.data()), 16),
            OXA_SUCCESS);
  std::vector<std::uint8_t> expected = old;
  std::memcpy(&expected[0x100], data.data(), 16);
  EXPECT_EQ(std::vector<std::uint8_t>(fake_->flash.begin() + 0x20000, fake_->flash.begin() + 0x24000), expected);
  EXPECT_EQ(fake_->eeprom[15], 0x8020);
  EXPECT_EQ(fake_->eeprom[62], 0x8010);
  // The two pointer words change together and need a single checksum update.
  EXPECT_EQ(fake_->checksum_updates, 1u);
  EXPECT_EQ(fake_->reloads, 0u);
  // The old copy stays where it was: it is the free area now.
  EXPECT_EQ(std::vector<std::uint8_t>(fake_->flash.begin() + 0x10000, fake_->flash.begin() + 0x14000), old);
}

// Each refusal must come before the flash or the pointers are touched, which the empty request
// list and the unchanged word 15 confirm at the end.
TEST_F(UpdateTest, YarvelUpdateRefusals) {
  Make(kYarvel);
  const auto data = Pattern(0x4001, 1);
  auto* bytes = const_cast<std::uint8_t*>(data.data());
  // Module 12 has no entry in the table that Make() filled.
  EXPECT_EQ(_OxaYarvelUpdateFlashModule(fake_->handle(), 12, 0, bytes, 16), 0xC86A201Fu);
  // 0x3FF8 + 16 = 0x4008, eight bytes past the end of the 0x4000-byte module.
  EXPECT_EQ(_OxaYarvelUpdateFlashModule(fake_->handle(), 20, 0x3FF8, bytes, 16), 0xC86A2010u);
  // An offset equal to the module's size is already out of range, even with no bytes to write.
  EXPECT_EQ(_OxaYarvelUpdateFlashModule(fake_->handle(), 20, 0x4000, bytes, 0), 0xC86A2010u);
  EXPECT_EQ(_OxaYarvelUpdateFlashModule(fake_->handle(), 20, 0, bytes, 0x4001), 0xC86A2010u);
  fake_->modules[29].size = 0x1000;  // the free area is smaller than the module
  // A partial update rewrites the whole module, so what must fit is its 0x4000 bytes, not the
  // 0x2000 passed in. The same shortage has another status when the module is written directly
  // below.
  EXPECT_EQ(_OxaYarvelUpdateFlashModule(fake_->handle(), 20, 0, bytes, 0x2000), 0xC86A2051u);
  std::uint32_t length = 0x2000;
  EXPECT_EQ(_OxaYarvelWriteFlashModule(fake_->handle(), 20, bytes, &length), 0xC86A203Fu);
  EXPECT_TRUE(fake_->requests.empty());
  EXPECT_EQ(fake_->eeprom[15], 0x8010);
}

// Unlike module 20, module 9 is written in place: its data appears at 0x8000, pointer word 4 keeps
// its value, and one reload follows.
TEST_F(UpdateTest, YarvelPhyModuleStaysInItsAreaAndReloads) {
  Make(kYarvel);
  const auto data = Pattern(0x2000, 7);
  std::uint32_t length = 0x2000;
  ASSERT_EQ(_OxaYarvelWriteFlashModule(fake_->handle(), 9, const_cast<std::uint8_t*>(data.data()), &length),
            OXA_SUCCESS);
  EXPECT_EQ(std::vector<std::uint8_t>(fake_->flash.begin() + 0x8000, fake_->flash.begin() + 0xA000), data);
  EXPECT_EQ(fake_->eeprom[4], 0x8008);
  EXPECT_EQ(fake_->reloads, 1u);
}

// The image carries the device's pointers from before the update, with 0x8010 in word 15. Copying
// its words over blindly would undo the exchange made by the firmware write and point back at the
// old firmware, so words 15 and 62 must survive the Shadow RAM step.
TEST_F(UpdateTest, YarvelSharedImageWritesModulesThenTheShadowRam) {
  Make(kYarvel);
  auto image = Image();
  const auto device = fake_->eeprom;
  ASSERT_EQ(_OxaYarvelWriteSharedFlashImageEx(fake_->handle(), image.data(), kFlash, 0, Progress), OXA_SUCCESS);
  // Option ROM and PHY firmware in place, the firmware in the former free area.
  EXPECT_TRUE(std::equal(image.begin() + 0x4000, image.begin() + 0x6000, fake_->flash.begin() + 0x4000));
  EXPECT_TRUE(std::equal(image.begin() + 0x8000, image.begin() + 0xA000, fake_->flash.begin() + 0x8000));
  // Read from where the image's own pointer says, 0x10000, but stored at 0x20000, the device's
  // free area.
  EXPECT_TRUE(std::equal(image.begin() + 0x10000, image.begin() + 0x14000, fake_->flash.begin() + 0x20000));
  // The Shadow RAM write kept the pointers the module writes set.
  EXPECT_EQ(fake_->eeprom[15], 0x8020);
  EXPECT_EQ(fake_->eeprom[62], 0x8010);
  EXPECT_EQ(fake_->eeprom[0x100], device[0x100]);
  // Three modules are written, so the steps are 100 / 3 = 33 and 200 / 3 = 66, rounded down, with
  // 0 and 100 around them.
  EXPECT_EQ(g_progress, (std::vector<std::uint32_t>{0, 33, 66, 100}));
}

// Variant 0 skips through the flag, variant 1 through an image whose word 5 is 0xFFFF. Either way
// just module 7 is left out: the PHY firmware and the firmware are still written and the pointers
// exchanged.
TEST_F(UpdateTest, YarvelSharedImageSkipsTheOptionRomOnRequestOrWhenItsPointerIsEmpty) {
  for (int variant = 0; variant < 2; ++variant) {
    SCOPED_TRACE(variant);
    Make(kYarvel);
    const std::vector<std::uint8_t> rom(fake_->flash.begin() + 0x4000, fake_->flash.begin() + 0x6000);
    auto image = variant == 0 ? Image() : Image(0xFFFF);
    const std::uint32_t flags = variant == 0 ? VARN_IMAGE_SKIP_OPTION_ROM : 0;
    ASSERT_EQ(_OxaYarvelWriteSharedFlashImageEx(fake_->handle(), image.data(), kFlash, flags, nullptr), OXA_SUCCESS);
    EXPECT_EQ(std::vector<std::uint8_t>(fake_->flash.begin() + 0x4000, fake_->flash.begin() + 0x6000), rom);
    EXPECT_TRUE(std::equal(image.begin() + 0x8000, image.begin() + 0xA000, fake_->flash.begin() + 0x8000));
    EXPECT_EQ(fake_->eeprom[15], 0x8020);
  }
}

// With word 15 at 0 or 0xFFFF there is no current firmware to exchange with the free area. The
// generic write runs first as the yardstick, and the Yarvel routine must then return the same
// status.
TEST_F(UpdateTest, YarvelWithoutFirmwarePointerTakesThePlainImageWrite) {
  for (std::uint16_t pointer : {std::uint16_t{0}, std::uint16_t{0xFFFF}}) {
    Make(kYarvel);
    fake_->eeprom[15] = pointer;
    auto image = Image();
    const OXA_STATUS plain = OxaGenericWriteSharedFlashImage(fake_->handle(), image.data(), kFlash, nullptr);
    const auto requests = fake_->requests.size();
    const auto flash = fake_->flash;
    EXPECT_EQ(_OxaYarvelWriteSharedFlashImageEx(fake_->handle(), image.data(), kFlash, 0, nullptr), plain);
    // The log keeps growing over both calls, so an equal number of requests from the second call
    // doubles the count.
    EXPECT_EQ(fake_->requests.size(), 2 * requests);
    EXPECT_EQ(fake_->eeprom[62], 0x8020);  // no module went through the free area
  }
}

// A failed module puts its id in the low byte of the status: 0xC86A2F00 + 20 = 0xC86A2F14. Module
// 20 fails here because the free area is smaller than it.
TEST_F(UpdateTest, YarvelFailedModuleNamesItsId) {
  Make(kYarvel);
  auto image = Image();
  fake_->modules[29].size = 0x1000;
  EXPECT_EQ(_OxaYarvelWriteProtectedFlashImageEx(fake_->handle(), image.data(), kFlash, 0, nullptr), 0xC86A2F14u);
  EXPECT_EQ(_OxaYarvelWriteSharedFlashImageEx(fake_->handle(), image.data(), kFlash, 0, nullptr), 0xC86A2F14u);
  EXPECT_EQ(fake_->buffer_writes, 0u);  // the Shadow RAM is written only after every module
  // Word 15 becomes 0x9000, which is 0x1000 units of 4 KB or 0x1000000 bytes, far past the
  // 0x40000-byte image. That is a fault of the image, so the status carries no module id.
  image[2 * 15] = 0x00;
  image[2 * 15 + 1] = 0x90;  // the image's firmware lies beyond it
  // Restores the free area so that the bad pointer is the one fault left.
  fake_->modules[29].size = 0x4000;
  EXPECT_EQ(_OxaYarvelWriteProtectedFlashImageEx(fake_->handle(), image.data(), kFlash, 0, nullptr), 0xC86A2010u);
}

// ---- Mendo ----

TEST_F(UpdateTest, MendoModuleGoesThroughTheFreeAreaAndTheFirmwareApplies) {
  // On Mendo the host writes the new module to the free area and then asks the firmware to apply
  // it, instead of exchanging the pointers itself. The flash ownership is held during the apply,
  // and the update lock is given back at the end.
  Make(kMendo);
  const auto data = Pattern(0x2000, 3);
  std::uint32_t length = 0x2000;
  ASSERT_EQ(_OxaMendoWriteFlashModule(fake_->handle(), 7, const_cast<std::uint8_t*>(data.data()), &length),
            OXA_SUCCESS);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), fake_->flash.begin() + 0x20000));
  const auto applies = fake_->RequestsOf(0x34);
  ASSERT_EQ(applies.size(), 1u);
  // 0xFE is the apply code of module 7, which differs from its id.
  EXPECT_EQ(applies[0].count, 0xFEu);
  EXPECT_TRUE(applies[0].ownership_held);
  EXPECT_EQ(fake_->device.regs[kSync] & VARN_IMAGE_UPDATE_LOCK, 0u);
  EXPECT_TRUE(fake_->RequestsOf(0x38).empty());
}

// The apply request carries these codes rather than module ids. Ids 1 and 29 give 0; 29 is the
// free area, the place modules are applied from.
TEST_F(UpdateTest, MendoApplyCodes) {
  const std::pair<std::uint32_t, std::uint8_t> codes[] = {{0, 0xFF}, {7, 0xFE}, {9, 5}, {12, 6},
                                                          {20, 1},   {21, 4},   {1, 0}, {29, 0}};
  for (const auto& [id, code] : codes) EXPECT_EQ(_OxaMendoGetFirmwareModuleCode(id), code) << id;
}

// Module 20 needs more than the apply: an activate request, a wait until the progress counter
// rises, a settle time, and the write-back of the Shadow RAM saved beforehand. The words must
// therefore equal those from before the update.
TEST_F(UpdateTest, MendoFirmwareUpdateActivatesAndRestoresTheShadowRam) {
  Make(kMendo);
  const auto data = Pattern(0x4000, 11);
  std::uint32_t length = 0x4000;
  const auto device = fake_->eeprom;
  ASSERT_EQ(_OxaMendoWriteFlashModule(fake_->handle(), 20, const_cast<std::uint8_t*>(data.data()), &length),
            OXA_SUCCESS);
  ASSERT_EQ(fake_->RequestsOf(0x38).size(), 1u);
  EXPECT_GE(fake_->device.NowUs(), 1000000u);  // settle time after the counter rose
  EXPECT_EQ(fake_->buffer_writes, 1u);         // the saved Shadow RAM written back
  EXPECT_EQ(fake_->eeprom, device);
}

// The counter never moves after the activate request, so the wait must end by itself after 200 to
// 300 ms of the fake device's virtual time. The Shadow RAM is not written back in that case.
TEST_F(UpdateTest, MendoSilentCounterTimesOut) {
  Make(kMendo);
  fake_->counter_rises = false;
  const auto data = Pattern(0x4000, 11);
  std::uint32_t length = 0x4000;
  const std::uint64_t before = fake_->device.NowUs();
  EXPECT_EQ(_OxaMendoWriteFlashModule(fake_->handle(), 20, const_cast<std::uint8_t*>(data.data()), &length),
            0xC86A203Bu);
  const std::uint64_t waited = fake_->device.NowUs() - before;
  EXPECT_GE(waited, 200000u);
  EXPECT_LT(waited, 300000u);
  EXPECT_EQ(fake_->buffer_writes, 0u);
}

// An apply answer other than 1 means the new module was not taken. Activating after that must not
// happen, and the saved Shadow RAM is not written back either. Module 20 would normally be
// activated; module 7 shows the same status without that step.
TEST_F(UpdateTest, MendoRefusedApplyIsNeverActivated) {
  for (std::uint32_t id : {20u, 7u}) {
    Make(kMendo);
    fake_->apply_status = 3;
    const auto data = Pattern(0x2000, 11);
    std::uint32_t length = 0x2000;
    EXPECT_EQ(_OxaMendoWriteFlashModule(fake_->handle(), id, const_cast<std::uint8_t*>(data.data()), &length),
              0xC86A2039u);
    EXPECT_TRUE(fake_->RequestsOf(0x38).empty());
    EXPECT_EQ(fake_->buffer_writes, 0u);
  }
  Make(kMendo);
  fake_->failing_request = 0;  // the request itself fails
  // Called directly, without the write before it, so the apply is request 0, the one set to fail.
  EXPECT_EQ(_OxaMendoApplyFlashModule(fake_->handle(), 20), 0xC86A2039u);
  EXPECT_TRUE(fake_->RequestsOf(0x38).empty());
  // The failure path must release the flash ownership as often as it took it.
  EXPECT_EQ(fake_->acquires, fake_->releases);
}

// A lock bit that is already set belongs to another holder. The write must back off before it
// sends a request, and must leave the bit alone: clearing it on the way out would release a lock
// this call never took.
TEST_F(UpdateTest, MendoPresetLockRefusesTheWriteAndStaysSet) {
  Make(kMendo);
  fake_->device.regs[kSync] = VARN_IMAGE_UPDATE_LOCK;
  const auto data = Pattern(0x2000, 11);
  std::uint32_t length = 0x2000;
  EXPECT_EQ(_OxaMendoWriteFlashModule(fake_->handle(), 7, const_cast<std::uint8_t*>(data.data()), &length),
            0xC86A2044u);
  EXPECT_EQ(fake_->device.regs[kSync] & VARN_IMAGE_UPDATE_LOCK, VARN_IMAGE_UPDATE_LOCK);
  EXPECT_TRUE(fake_->requests.empty());
}

// The PHY module's version sits in its bytes 1534 and 1535, high byte first, so 0x12, 0x34 becomes
// 0x1234. This is the reverse of the byte order of Shadow RAM words in an image.
TEST_F(UpdateTest, MendoPhyModuleStoresItsVersionWord) {
  Make(kMendo);
  auto data = Pattern(0x2000, 11);
  data[1534] = 0x12;
  data[1535] = 0x34;
  std::uint32_t length = 0x2000;
  ASSERT_EQ(_OxaMendoWriteFlashModule(fake_->handle(), 9, data.data(), &length), OXA_SUCCESS);
  EXPECT_EQ(fake_->eeprom[25], 0x1234);
  EXPECT_EQ(fake_->reloads, 1u);
  ASSERT_EQ(fake_->RequestsOf(0x34).size(), 1u);
  EXPECT_EQ(fake_->RequestsOf(0x34)[0].count, 5u);
  // A module too short to hold the word leaves word 25 alone.
  Make(kMendo);
  // One byte short of the 1536 needed to reach the end of the version; the module itself is still
  // written.
  length = 1535;
  ASSERT_EQ(_OxaMendoWriteFlashModule(fake_->handle(), 9, data.data(), &length), OXA_SUCCESS);
  EXPECT_EQ(fake_->eeprom[25], 0x2000 + 25);
  // The special platform never writes the PHY module.
  Make(kMendo);
  fake_->family.SpecialPlatform = 1;
  length = 0x2000;
  // Reported as success although nothing is sent, so a caller writing a whole image can go on with
  // the next module.
  EXPECT_EQ(_OxaMendoWriteFlashModule(fake_->handle(), 9, data.data(), &length), OXA_SUCCESS);
  EXPECT_TRUE(fake_->requests.empty());
}

TEST_F(UpdateTest, MendoUpdateModuleMergesAtAnOffset) {
  Make(kMendo);
  // The base of the merge is the current module at 0x4000, not whatever the free area held.
  const std::vector<std::uint8_t> old(fake_->flash.begin() + 0x4000, fake_->flash.begin() + 0x6000);
  const auto data = Pattern(16, 0x77);
  ASSERT_EQ(_OxaMendoUpdateFlashModule(fake_->handle(), 7, 0x100, const_cast<std::uint8_t*>(data.data()), 16),
            OXA_SUCCESS);
  std::vector<std::uint8_t> expected = old;
  std::memcpy(&expected[0x100], data.data(), 16);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), fake_->flash.begin() + 0x20000));
  // 0x1FF8 + 16 = 0x2008 passes the end of the 0x2000-byte module.
  EXPECT_EQ(_OxaMendoUpdateFlashModule(fake_->handle(), 7, 0x1FF8, const_cast<std::uint8_t*>(data.data()), 16),
            0xC86A2010u);
}

// Signed-module headers: size at 24, security revision at 40, identity at
// 60, key at 128, device id at 644 (the option ROM's header ends the module).
void PutHeader(std::uint8_t* header, std::uint32_t revision, std::uint32_t identity) {
  // Header numbers are stored low byte first, like the device id 0x1234 written as 0x34, 0x12
  // further down.
  auto put32 = [header](std::uint32_t at, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) header[at + k] = static_cast<std::uint8_t>(v >> (8 * k));
  };
  put32(24, 0x1000);
  put32(40, revision);
  put32(60, identity);
  // The key takes 260 bytes, 128 to 387; the cast makes the last four start again from 0.
  for (std::uint32_t k = 0; k < 260; ++k) header[128 + k] = static_cast<std::uint8_t>(k);
  header[644] = 0x34;
  header[645] = 0x12;
}

// Starts from an image whose signed headers match the device's, so each test can spoil one field
// and know that the refusal comes from it.
class ValidationTest : public UpdateTest {
 protected:
  void SetUp() override {
    Make(kMendo);
    image_ = Image();
    for (std::uint32_t at : {0x8000u, 0x10000u}) {
      // Adding the address gives each module its own identity, 0x80A0 and 0x100A0, so a check that
      // compared the wrong pair of modules would fail.
      PutHeader(&fake_->flash[at], 5, 0xA0 + at);
      PutHeader(&image_[at], 5, 0xA0 + at);
    }
    // The option ROM's header is its last 660 bytes: 0x4000 + 0x2000 - 660 = 0x5D6C.
    PutHeader(&fake_->flash[0x4000 + 0x2000 - 660], 5, 0x77);
    PutHeader(&image_[0x4000 + 0x2000 - 660], 5, 0x77);
  }
  OXA_STATUS Validate(std::uint32_t flags) {
    return _OxaMendoValidateImageForUpdate(fake_->handle(), flags, image_.data(), kFlash);
  }
  std::vector<std::uint8_t> image_;
};

// The module bodies in the image differ from those in flash, so passing with all flags set shows
// that the validation does not ask for equal contents.
TEST_F(ValidationTest, MatchingImagePassesEveryCheck) { EXPECT_EQ(Validate(0xFFFFFFFF), OXA_SUCCESS); }

// Bit 0 of the flags turns on the revision check. The image has revision 4 against the device's 5,
// which is refused unless the firmware reports update behaviour 3.
TEST_F(ValidationTest, LowerSecurityRevisionNeedsUpdateBehaviourThree) {
  PutHeader(&image_[0x10000], 4, 0xA0 + 0x10000);
  EXPECT_EQ(Validate(0xFFFFFFFF), 0xC86A205Au);
  EXPECT_EQ(Validate(0xFFFFFFFE), OXA_SUCCESS);  // revision not checked
  fake_->update_behavior = 3;
  EXPECT_EQ(Validate(0xFFFFFFFF), OXA_SUCCESS);
  ASSERT_FALSE(fake_->RequestsOf(0x39).empty());
  EXPECT_EQ(fake_->RequestsOf(0x39)[0].length, 8u);
  // A failed behaviour request reads as behaviour 1.
  fake_->failing_request = static_cast<int>(fake_->requests.size());
  // requests.size() is the index the next request will get, so this one fails. The fallback value
  // 1 is not 3, so a failed request does not open the way for a lower revision.
  EXPECT_EQ(_OxaMendoReadUpdateBehavior(fake_->handle()), 1);
}

// Flag 0x04 covers the identity, 0x08 the size, 0x10 the device id and 0x20 the key; offset 300
// lies inside the key's range of 128 to 387. The last case is the identity in the option ROM's
// header at the module's end.
TEST_F(ValidationTest, EachFieldMismatchIsABadImage) {
  struct Case {
    std::uint32_t at;
    std::uint32_t flag;
  };
  for (const Case& c : {Case{0x10000 + 60, 0x04}, Case{0x10000 + 24, 0x08}, Case{0x8000 + 644, 0x10},
                        Case{0x8000 + 300, 0x20}, Case{0x4000 + 0x2000 - 660 + 60, 0x04}}) {
    SCOPED_TRACE(c.at);
    image_[c.at] ^= 0x01;
    EXPECT_EQ(Validate(0xFFFFFFFF), 0xC86A2010u);
    // Clearing just the one flag must let the image pass, which ties the field to that flag.
    EXPECT_EQ(Validate(0xFFFFFFFF & ~c.flag), OXA_SUCCESS);
    // A second exclusive-or with the same bit restores the byte for the next case.
    image_[c.at] ^= 0x01;
  }
}

// Word 65 becomes 5 units in the image against 4 in the device; flag 0x02 turns this comparison
// on.
TEST_F(ValidationTest, FreeAreaSizeWordMustMatch) {
  image_[2 * 65] = 0x05;
  EXPECT_EQ(Validate(0x02), 0xC86A2010u);
  EXPECT_EQ(Validate(0xFFFFFFFD), OXA_SUCCESS);
}

// With protection_mode 0 the shared write validates before it erases or writes, so the lower
// revision leaves the device untouched. The skip flag lets the very same image through.
TEST_F(ValidationTest, SecuredSharedWriteValidatesFirstUnlessTold) {
  fake_->protection_mode = 0;
  PutHeader(&image_[0x10000], 4, 0xA0 + 0x10000);
  EXPECT_EQ(_OxaMendoWriteSharedFlashImageEx(fake_->handle(), image_.data(), kFlash, 0, nullptr), 0xC86A205Au);
  EXPECT_EQ(fake_->RequestsOf(0x32).size(), 0u);
  EXPECT_EQ(fake_->buffer_writes, 0u);
  ASSERT_EQ(_OxaMendoWriteSharedFlashImageEx(fake_->handle(), image_.data(), kFlash, VARN_IMAGE_SKIP_VALIDATION,
                                             Progress),
            OXA_SUCCESS);
  EXPECT_EQ(fake_->RequestsOf(0x34).size(), 3u);  // modules 7, 9, 20
  EXPECT_EQ(fake_->buffer_writes, 3u);            // Shadow RAM before and after the modules, and the restore
  EXPECT_EQ(g_progress, (std::vector<std::uint32_t>{0, 33, 66, 100}));
}

// Words 64 and 65 describe the device's own free area, so the image's values must not replace
// them. The differing size word is no obstacle in the fake's default protection_mode 1.
TEST_F(ValidationTest, SharedWriteKeepsTheDevicesFreeAreaWordsAndNamesAFailedModule) {
  image_[2 * 64] = 0x40;
  image_[2 * 65] = 0x09;
  const auto device = fake_->eeprom;
  ASSERT_EQ(_OxaMendoWriteSharedFlashImageEx(fake_->handle(), image_.data(), kFlash, 0, nullptr), OXA_SUCCESS);
  EXPECT_EQ(fake_->eeprom[64], device[64]);
  EXPECT_EQ(fake_->eeprom[65], device[65]);
  fake_->apply_status = 0;
  // Module 7 is the first to be applied, so its id ends the status: 0xC86A2F00 + 7.
  EXPECT_EQ(_OxaMendoWriteSharedFlashImageEx(fake_->handle(), image_.data(), kFlash, 0, nullptr), 0xC86A2F07u);
  EXPECT_EQ(_OxaMendoWriteProtectedFlashImage(fake_->handle(), image_.data(), kFlash, nullptr), 0xC86A2F07u);
}

// Before an unprotected image is written, the address words of the device replace those in the
// image, each found through its own side's word 9. The image's section is at 0x70 and the device's
// at 0x60, so word 0x71 must take the device's 0x61, or 0x2061. The checksum then has to be
// computed again.
TEST_F(ValidationTest, UnprotectedImageGetsTheDevicesAddressesAndAFreshChecksum) {
  auto& w = fake_->eeprom;
  for (std::uint32_t p = 2; p <= 14; ++p) w[p] = 0xFFFF;
  w[9] = 0x60;
  w[10] = 0xFFFF;
  w[6] = 0xFFFF;
  w[40] = 0xFFFF;
  w[55] = 0xFFFF;
  std::vector<std::uint8_t> image(kUpdateWords * 2, 0);
  std::vector<std::uint16_t> words(kUpdateWords, 0x0101);
  // With these pointers empty, the expected checksum needs no further sections and covers just
  // words 0 to 0x41.
  for (std::uint32_t p = 2; p <= 14; ++p) words[p] = 0xFFFF;
  words[9] = 0x70;
  words[40] = 0xFFFF;
  words[55] = 0xFFFF;
  for (std::uint32_t i = 0; i < kUpdateWords; ++i) {
    image[2 * i] = static_cast<std::uint8_t>(words[i]);
    image[2 * i + 1] = static_cast<std::uint8_t>(words[i] >> 8);
  }
  ASSERT_EQ(_OxaMendoPrepareImageShadowRam(fake_->handle(), image.data(), kUpdateWords * 2), OXA_SUCCESS);
  auto word = [&image](std::uint32_t i) { return static_cast<std::uint16_t>(image[2 * i] | image[2 * i + 1] << 8); };
  EXPECT_EQ(word(0x71), w[0x61]);
  EXPECT_EQ(word(0x73), w[0x63]);
  std::uint16_t sum = 0;
  for (std::uint32_t i = 0; i <= 0x41; ++i) {
    if (i != 63) sum = static_cast<std::uint16_t>(sum + word(i));
  }
  // Word 63 is left out of the sum because it holds the checksum: together with it the words add
  // up to 0xBABA, modulo 0x10000.
  EXPECT_EQ(word(63), static_cast<std::uint16_t>(0xBABA - sum));
  // 64 bytes are 32 words, too few to hold the checksum in word 63.
  EXPECT_EQ(_OxaMendoPrepareImageShadowRam(fake_->handle(), image.data(), 64), 0xC86A2010u);
}

}  // namespace
}  // namespace varn_test

// ---- on the simulated controller ----

namespace varn_test {
namespace {

const nlohmann::json kFullLayout = {{"image", {{"layout", "full"}, {"free_area_units", 2}}}};

// Adds settings for the simulated controller to the full layout. Keys are replaced at the top
// level, so passing "image" would drop the whole layout object instead of merging into it.
nlohmann::json Layout(const nlohmann::json& more = nlohmann::json::object()) {
  nlohmann::json model = kFullLayout;
  for (auto it = more.begin(); it != more.end(); ++it) model[it.key()] = it.value();
  return model;
}

// Returns copies in order of arrival, so a result stays valid after the log is cleared.
std::vector<sim::VarnFirmwareState::Request> Served(ModuleRig& rig, std::uint8_t code) {
  std::vector<sim::VarnFirmwareState::Request> out;
  for (const auto& r : rig.model().adapter().firmware().requests) {
    if (r.code == code) out.push_back(r);
  }
  return out;
}

// Finds the module through the device's current pointers, so after an update it reads the new
// copy. It uses EXPECT because ASSERT needs a function returning void; a failed size query thus
// yields an empty vector.
std::vector<std::uint8_t> ReadModule(OXA_ADAPTER_HANDLE handle, std::uint32_t id) {
  std::uint32_t size = 0;
  EXPECT_EQ(OxaGetFlashModuleSize(handle, id, &size), OXA_SUCCESS);
  std::vector<std::uint8_t> module(size);
  EXPECT_EQ(OxaReadFlashModule(handle, id, 0, module.data(), size), OXA_SUCCESS);
  return module;
}

TEST(VarnModelFlashRequests, ReadsChunkAndErasesGoInThreesThenOnes) {
  ModuleRig rig(VARN_DEV_ID_MENDO_COPPER, Layout({{"unprotected", true}}));
  ASSERT_EQ(rig.Open(VARN_INIT_EEPROM | VARN_INIT_FLASH), OXA_SUCCESS);
  auto& log = rig.model().adapter().firmware().requests;
  // Drops what opening the adapter may have logged. The reference stays bound to the model's log,
  // so later requests still show up in it.
  log.clear();
  std::vector<std::uint8_t> buffer(1028);
  // 1025 is not a multiple of 4 and is refused before a request is sent.
  EXPECT_EQ(_OxaVarnHostIfReadFlashData(rig.handle(), 0x100, 1025, buffer.data(), nullptr), 1u);
  EXPECT_TRUE(log.empty());
  // 1028 bytes split into 1024 and 4, the second read starting at 0x100 + 0x400 = 0x500.
  ASSERT_EQ(_OxaVarnHostIfReadFlashData(rig.handle(), 0x100, 1028, buffer.data(), nullptr), OXA_SUCCESS);
  auto reads = Served(rig, 0x30);
  ASSERT_EQ(reads.size(), 2u);
  EXPECT_EQ(reads[0].count, 1024u);
  EXPECT_EQ(reads[1].count, 4u);
  EXPECT_EQ(reads[1].address, 0x500u);
  std::uint32_t dword = 0;
  ASSERT_EQ(_OxaVarnHostIfReadFlash32(rig.handle(), 0x500, &dword), OXA_SUCCESS);
  // The last byte is widened before the shift so that it cannot run into the sign bit of an int.
  EXPECT_EQ(dword, static_cast<std::uint32_t>(buffer[1024] | buffer[1025] << 8 | buffer[1026] << 16 |
                                              static_cast<std::uint32_t>(buffer[1027]) << 24));
  log.clear();
  // 0x3001 bytes reach into a fourth 4 KB sector: one request erases three sectors, and a second
  // one the single sector at 0x3000.
  ASSERT_EQ(_OxaVarnHostIfEraseFlashRegion(rig.handle(), 0, 0x3001), OXA_SUCCESS);
  const auto erases = Served(rig, 0x35);
  ASSERT_EQ(erases.size(), 2u);
  EXPECT_EQ(erases[0].count, 3u);
  EXPECT_EQ(erases[1].address, 0x3000u);
  EXPECT_EQ(erases[1].count, 1u);
  log.clear();
  const auto data = Pattern(10240, 0x21);
  // 10240 bytes go out as ten requests of 1024, and all lie inside the 0x4000 bytes just erased.
  ASSERT_EQ(_OxaVarnHostIfWriteFlashData(rig.handle(), 0, 10240, data.data(), nullptr), OXA_SUCCESS);
  EXPECT_EQ(Served(rig, 0x32).size(), 10u);
  std::vector<std::uint8_t> back(10240);
  ASSERT_EQ(_OxaVarnHostIfReadFlashData(rig.handle(), 0, 10240, back.data(), nullptr), OXA_SUCCESS);
  EXPECT_EQ(back, data);
  EXPECT_TRUE(rig.model().adapter().misuse().empty());
}

// The same exchange as on the fake adapter, seen through the public reads: the module is read back
// through its pointer, which must now lead to the former free area.
TEST(VarnModelUpdates, YarvelPartialUpdateMovesModule20IntoTheFreeArea) {
  ModuleRig rig(VARN_DEV_ID_YARVEL_SFP, Layout({{"flash_size", 0x100000}}));
  ASSERT_EQ(rig.Open(VARN_INIT_EEPROM | VARN_INIT_FLASH), OXA_SUCCESS);
  std::uint16_t firmware = 0;
  std::uint16_t free_area = 0;
  ASSERT_EQ(OxaReadEeprom16(rig.handle(), 15, &firmware), OXA_SUCCESS);
  ASSERT_EQ(OxaReadEeprom16(rig.handle(), 62, &free_area), OXA_SUCCESS);
  const auto old = ReadModule(rig.handle(), 20);
  const auto data = Pattern(16, 0x5C);
  ASSERT_EQ(_OxaYarvelUpdateFlashModule(rig.handle(), 20, 0x100, const_cast<std::uint8_t*>(data.data()), 16),
            OXA_SUCCESS);
  std::uint16_t word = 0;
  ASSERT_EQ(OxaReadEeprom16(rig.handle(), 15, &word), OXA_SUCCESS);
  EXPECT_EQ(word, free_area);
  ASSERT_EQ(OxaReadEeprom16(rig.handle(), 62, &word), OXA_SUCCESS);
  EXPECT_EQ(word, firmware);
  auto expected = old;
  std::memcpy(&expected[0x100], data.data(), 16);
  EXPECT_EQ(ReadModule(rig.handle(), 20), expected);
  // The pointer words count towards the checksum, so the exchange must leave a matching one
  // behind.
  EXPECT_EQ(OxaVerifyEepromChecksum(rig.handle()), OXA_SUCCESS);
}

// The device's own image with module 20's security revision lowered.
std::vector<std::uint8_t> OlderImage(OXA_ADAPTER_HANDLE handle) {
  std::uint32_t size = 0;
  EXPECT_EQ(OxaGetFlashSize(handle, &size), OXA_SUCCESS);
  std::vector<std::uint8_t> image(size);
  EXPECT_EQ(OxaReadFlashImage(handle, image.data(), &size, nullptr), OXA_SUCCESS);
  std::uint32_t offset = 0;
  EXPECT_EQ(OxaGetFlashModuleOffset(handle, 20, &offset), OXA_SUCCESS);
  // The image starts at flash address 0, so the module's offset is also its index here. Byte 40 is
  // the low byte of the revision; it must be 1 for the 0 below to be lower.
  EXPECT_EQ(image[offset + 40], 1);
  image[offset + 40] = 0;
  return image;
}

// Behaviour 0 must refuse the older image and 3 must accept it, with the answer coming from the
// simulated firmware.
TEST(VarnModelUpdates, MendoLowerSecurityRevisionNeedsBehaviourThree) {
  for (int behavior : {0, 3}) {
    SCOPED_TRACE(behavior);
    ModuleRig rig(VARN_DEV_ID_MENDO_COPPER, Layout({{"update_behavior", behavior}}));
    ASSERT_EQ(rig.Open(VARN_INIT_EEPROM | VARN_INIT_FLASH), OXA_SUCCESS);
    auto image = OlderImage(rig.handle());
    EXPECT_EQ(_OxaMendoValidateImageForUpdate(rig.handle(), 0xFFFFFFFF, image.data(),
                                              static_cast<std::uint32_t>(image.size())),
              behavior == 3 ? OXA_SUCCESS : 0xC86A205Au);
  }
}

TEST(VarnModelUpdates, MendoPresetLockIsKept) {
  ModuleRig rig(VARN_DEV_ID_MENDO_COPPER, Layout({{"lock_preset", true}}));
  ASSERT_EQ(rig.Open(VARN_INIT_EEPROM | VARN_INIT_FLASH), OXA_SUCCESS);
  auto module = ReadModule(rig.handle(), 7);
  // Reading the module may have sent requests, so the log is cleared to let the check at the end
  // judge the refused calls alone.
  rig.model().adapter().firmware().requests.clear();
  ASSERT_TRUE(OxaIsFlashModuleSupported(rig.handle(), 7));
  ASSERT_FALSE(module.empty());
  // The partial update reports the failed module write with its own status, while the direct write
  // below names the lock as the cause.
  EXPECT_EQ(_OxaMendoUpdateFlashModule(rig.handle(), 7, 0, module.data(), static_cast<std::uint32_t>(module.size())),
            0xC86A2051u);
  std::uint32_t length = static_cast<std::uint32_t>(module.size());
  EXPECT_EQ(_OxaMendoWriteFlashModule(rig.handle(), 7, module.data(), &length), 0xC86A2044u);
  // The lock is looked at under the register's semaphore, which is given back.
  std::uint16_t word = 0;
  EXPECT_EQ(OxaReadEeprom16(rig.handle(), 5, &word), OXA_SUCCESS);
  EXPECT_NE(rig.Register(0x10160) & 0x200u, 0u);
  EXPECT_TRUE(Served(rig, 0x32).empty());
}

TEST(VarnModelUpdates, MendoFirmwareWithSilentCounterTimesOut) {
  ModuleRig rig(VARN_DEV_ID_MENDO_COPPER, Layout({{"silent_counter", true}}));
  ASSERT_EQ(rig.Open(VARN_INIT_EEPROM | VARN_INIT_FLASH), OXA_SUCCESS);
  auto module = ReadModule(rig.handle(), 20);
  std::uint32_t length = static_cast<std::uint32_t>(module.size());
  EXPECT_EQ(_OxaMendoWriteFlashModule(rig.handle(), 20, module.data(), &length), 0xC86A203Bu);
  // The apply went through, so the timeout comes from the wait that follows it.
  EXPECT_EQ(Served(rig, 0x34).size(), 1u);
}

TEST(VarnModelUpdates, MendoRefusedApplyIsNotActivated) {
  ModuleRig rig(VARN_DEV_ID_MENDO_COPPER, Layout({{"refuse_apply", true}}));
  ASSERT_EQ(rig.Open(VARN_INIT_EEPROM | VARN_INIT_FLASH), OXA_SUCCESS);
  auto module = ReadModule(rig.handle(), 20);
  std::uint32_t length = static_cast<std::uint32_t>(module.size());
  EXPECT_EQ(_OxaMendoWriteFlashModule(rig.handle(), 20, module.data(), &length), 0xC86A2039u);
  EXPECT_TRUE(Served(rig, 0x38).empty());
}

TEST(VarnModelUpdates, MendoPhyModuleStoresItsVersionInWord25) {
  ModuleRig rig(VARN_DEV_ID_MENDO_COPPER, kFullLayout);
  ASSERT_EQ(rig.Open(VARN_INIT_EEPROM | VARN_INIT_FLASH), OXA_SUCCESS);
  auto module = ReadModule(rig.handle(), 9);
  // The comparison below reads bytes 1534 and 1535.
  ASSERT_GE(module.size(), 1536u);
  std::uint32_t length = static_cast<std::uint32_t>(module.size());
  ASSERT_EQ(_OxaMendoWriteFlashModule(rig.handle(), 9, module.data(), &length), OXA_SUCCESS);
  std::uint16_t word = 0;
  ASSERT_EQ(OxaReadEeprom16(rig.handle(), 25, &word), OXA_SUCCESS);
  // High byte first, as stored in the module.
  EXPECT_EQ(word, module[1534] << 8 | module[1535]);
  const auto applies = Served(rig, 0x34);
  ASSERT_EQ(applies.size(), 1u);
  EXPECT_EQ(applies[0].count, 5u);
  EXPECT_EQ(applies[0].status, 1u);
  EXPECT_EQ(ReadModule(rig.handle(), 9), module);  // the applied copy is the current one
}

}  // namespace
}  // namespace varn_test
