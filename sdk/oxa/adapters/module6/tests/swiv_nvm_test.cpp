// The switch family's NVM modules on the simulated switch's factory NVM:
// layout, image lookup, checksums, ETrackId and version, the shared-image
// and whole-image writes, verification, and the flash knobs at every step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "sdk/oxa/adapters/module6/swiv_flash.h"
#include "sdk/oxa/adapters/module6/swiv_i.h"
#include "sdk/oxa/adapters/module6/swiv_nvm.h"
#include "sdk/oxa/adapters/module6/tests/swiv_rig.h"
#include "sdk/oxa/src/devicenvm_i.h"
#include "sdk/oxa/src/oxaflash.h"
#include "sim/devices/swiv_nvm.h"
#include "sim/devices/swiv_spi.h"

namespace {

using swiv_test::SwivOnePep;
using swiv_test::SwivRig;

// Gives the simulated part behind the adapter, so tests can read bytes and count erases without
// going through the code under test. The reference points into the rig's model and must not
// outlive the rig.
sim::SwivSpiController& SwivNvmSpi(SwivRig& rig) { return *rig.model().switch_state().spi->controller; }

// The progress callback takes a percentage and no context argument, so the values it hears go into
// a function-local static. That list outlives a single test: clear it before a call whose progress
// is compared.
std::vector<std::uint32_t>& SwivNvmProgress() {
  static std::vector<std::uint32_t> heard;
  return heard;
}
void SwivNvmHear(std::uint32_t percent) { SwivNvmProgress().push_back(percent); }

// Copies bytes straight from the simulated part, one at a time. Expectations built on it therefore
// do not depend on the adapter's own read path, including its cutting of reads at a module's end.
std::vector<std::uint8_t> SwivNvmDevice(SwivRig& rig, std::uint32_t offset, std::uint32_t count) {
  std::vector<std::uint8_t> bytes(count);
  for (std::uint32_t i = 0; i < count; ++i) bytes[i] = SwivNvmSpi(rig).ReadByte(offset + i);
  return bytes;
}

// Decodes a three-byte pointer, high byte first: 00 40 00 gives 0x4000. The caller must make sure
// that at + 2 is still inside the vector.
std::uint32_t SwivNvm24(const std::vector<std::uint8_t>& b, std::size_t at) {
  return std::uint32_t{b[at]} << 16 | std::uint32_t{b[at + 1]} << 8 | b[at + 2];
}

// An update image: other contents, other MACs, banks elsewhere.
std::vector<std::uint8_t> SwivNvmImage(bool moved = true) {
  sim::SwivNvmLayout l;
  l.seed = 7;
  // Moved banks make the image 0xC000 bytes long, with its banks at other offsets than the
  // device's 0x4000 and 0x6000. A write that mixed up image offsets and device offsets would then
  // store the wrong bytes. Unmoved, the image is 0x8000 bytes long.
  if (moved) {
    l.bank_a_offset = 0x8000;
    l.bank_b_offset = 0xA000;
  }
  // Differs from the factory's 0x80000A5C, so reading the id back shows whether the image's Base
  // Configuration arrived.
  l.etrack_id = 0x80001111;
  // Nine addresses, ending in 0 to 8. They fill nine 8-byte entries from 0x1008, which is why the
  // tests compare 72 bytes there.
  for (std::uint8_t n = 0; n < 9; ++n) l.macs.push_back({0x02, 0xAA, 0xBB, 0xCC, 0xDD, n});
  return sim::BuildSwivNvm(l);
}


// Checks the factory layout through the public calls, then the parts that the write tests build
// on: supported ids, checksums, ETrackId and version.
TEST(SwivNvmLayout, FactoryNvmModulesChecksumsAndVersion) {
  SwivRig rig;
  ASSERT_EQ(rig.Open(), OXA_SUCCESS) << rig.Log();
  const OXA_ADAPTER_HANDLE h = rig.handle();
  struct Row {
    OXA_FLASH_MODULE_ID id;
    std::uint32_t pointer_at, offset, size;
  };
  // Module 22 is the Base Configuration itself, at offset 0. The bank ids run against the address
  // order: 26 is bank A at 0x4000 with its pointer at byte 21, and 25 is bank B at 0x6000 with its
  // pointer at byte 25.
  for (const Row& r : {Row{22, 0, 0, 4096}, Row{23, 13, 0x1000, 4096}, Row{24, 17, 0x2000, 4096},
                       Row{25, 25, 0x6000, 8192}, Row{26, 21, 0x4000, 8192}}) {
    SCOPED_TRACE(r.id);
    std::uint32_t v = 0;
    ASSERT_EQ(OxaGetFlashModulePointerOffset(h, r.id, &v), OXA_SUCCESS);
    EXPECT_EQ(v, r.pointer_at);
    ASSERT_EQ(OxaGetFlashModuleOffset(h, r.id, &v), OXA_SUCCESS);
    EXPECT_EQ(v, r.offset);
    ASSERT_EQ(OxaGetFlashModuleSize(h, r.id, &v), OXA_SUCCESS);
    EXPECT_EQ(v, r.size);
  }
  // Module 28 has no row above but counts as supported, while its neighbour 27 does not. The
  // supported ids are not one unbroken range.
  EXPECT_TRUE(_OxaSwivIsFlashModuleSupported(h, 28));
  EXPECT_FALSE(_OxaSwivIsFlashModuleSupported(h, 27));
  EXPECT_FALSE(_OxaSwivIsFlashModuleSupported(h, 21));
  std::uint32_t v = 0;
  // The family's own call answers an unsupported id with a plain 1, not with one of the 0xC86A....
  // statuses used for bad pointers and sizes.
  EXPECT_EQ(_OxaSwivGetFlashModuleOffset(h, 27, &v), 1u);
  // The model's checksums agree with the family's.
  EXPECT_EQ(OxaVerifyEepromChecksum(h), OXA_SUCCESS) << rig.Log();
  ASSERT_EQ(_OxaSwivReadETrackId(h, &v), OXA_SUCCESS);
  EXPECT_EQ(v, 0x80000A5Cu);
  char text[64] = {};
  ASSERT_EQ(_OxaSwivGetNvmVersionString(h, text), OXA_SUCCESS);
  EXPECT_STREQ(text, "03.40.2");
  ASSERT_EQ(_OxaSwivGetETrackIdOffset(&v), OXA_SUCCESS);
  EXPECT_EQ(v, 84u);
  // A module read past its end is cut and the rest left 0xFF.
  std::vector<std::uint8_t> tail(32, 0);
  // The read starts 16 bytes before the module's end and asks for 32. The status is still success,
  // so a caller learns of the cut only by comparing its offset and count with the module's size.
  ASSERT_EQ(OxaReadFlashModule(h, 24, 4096 - 16, tail.data(), 32), OXA_SUCCESS);
  EXPECT_EQ(std::vector<std::uint8_t>(tail.begin(), tail.begin() + 16), SwivNvmDevice(rig, 0x2000 + 4080, 16));
  EXPECT_EQ(tail[16], 0xFF);
}

TEST(SwivNvmLayout, TheFactoryMacEntryOfAPepIsItsAddress) {
  SwivRig rig(SwivOnePep({{"pep", 3}, {"mac", "02:1F:5A:00:00:77"}}));
  ASSERT_EQ(rig.Open(), OXA_SUCCESS) << rig.Log();
  std::uint8_t mac[6] = {};
  ASSERT_EQ(_OxaSwivReadPepMacAddressFromNvm(rig.handle(), mac), OXA_SUCCESS) << rig.Log();
  EXPECT_EQ(std::vector<std::uint8_t>(mac, mac + 6), (std::vector<std::uint8_t>{0x02, 0x1F, 0x5A, 0x00, 0x00, 0x77}));
  // Another PEP number's entry: the default address of that PEP.
  const std::vector<std::uint8_t> entry = SwivNvmDevice(rig, 0x1000 + 8 + 8 * 1, 8);
  EXPECT_EQ(entry, (std::vector<std::uint8_t>{0, 0x6A, 0x00, 0x01, 0x02, 0x1F, 0x5A, 0}));
}

// Rewrites module 24's size and pointer bytes on the part and looks the module up again. Erased
// bytes (0xFF) and zeros both count as empty, with one status for the pointer and another for the
// size.
TEST(SwivNvmLayout, APointerOrSizeByteOnTheDevice) {
  SwivRig rig;
  ASSERT_EQ(rig.Open(), OXA_SUCCESS) << rig.Log();
  const OXA_ADAPTER_HANDLE h = rig.handle();
  std::vector<std::uint8_t> base = SwivNvmDevice(rig, 0, 4096);
  struct Row {
    std::uint8_t p[3];
    std::uint8_t size;
    OXA_STATUS offset_status;
    OXA_STATUS size_status;
  };
  for (const Row& r : {Row{{0x00, 0x10, 0x00}, 0x01, OXA_SUCCESS, OXA_SUCCESS},
                       Row{{0xFF, 0xFF, 0xFF}, 0xFF, 0xC86A2036, 0xC86A2038},
                       Row{{0x00, 0x00, 0x00}, 0x00, 0xC86A2036, 0xC86A2038}}) {
    // Each row starts from the factory sector, so no row inherits the bytes of the one before it.
    std::vector<std::uint8_t> b = base;
    // Bytes 17 to 19 are the pointer, and the size byte sits just before it at 16. The size counts
    // 4 KB units, so 0x01 reads back as 4096. The sector's checksum is left stale here, which
    // these lookups do not mind.
    std::memcpy(&b[17], r.p, 3);
    b[16] = r.size;
    ASSERT_EQ(_OxaSwivWriteFlashRegionEx(h, b.data(), 4096, 0, 0, nullptr), OXA_SUCCESS) << rig.Log();
    std::uint32_t v = 0;
    EXPECT_EQ(OxaGetFlashModuleOffset(h, 24, &v), r.offset_status);
    if (r.offset_status == OXA_SUCCESS) EXPECT_EQ(v, 0x1000u);
    EXPECT_EQ(OxaGetFlashModuleSize(h, 24, &v), r.size_status);
    if (r.size_status == OXA_SUCCESS) EXPECT_EQ(v, 4096u);
  }
}

// Looks modules up in a buffer whose stated length shrinks step by step. The length passed in sets
// the bounds, not the vector's real size, so one image serves for every cut.
TEST(SwivNvmImageLookup, BoundsOfTheImage) {
  SwivRig rig;
  ASSERT_EQ(rig.Open(), OXA_SUCCESS) << rig.Log();
  const OXA_ADAPTER_HANDLE h = rig.handle();
  std::vector<std::uint8_t> image = SwivNvmImage(false);  // 0x8000 bytes, bank B last at 0x6000
  std::uint8_t* module = nullptr;
  std::uint32_t length = 0;
  // 4096 bytes hold module 22 only; 4095 hold nothing.
  EXPECT_EQ(_OxaSwivGetModuleFromComboImage(h, 22, image.data(), 4096, &module, &length), OXA_SUCCESS);
  EXPECT_EQ(module, image.data());
  EXPECT_EQ(length, 4096u);
  // Module 23 starts at 0x1000, exactly where a 4096-byte image ends.
  EXPECT_EQ(_OxaSwivGetModuleFromComboImage(h, 23, image.data(), 4096, &module, &length), 0xC86A2010u);
  for (std::uint32_t id = 22; id <= 26; ++id) {
    EXPECT_EQ(_OxaSwivGetModuleFromComboImage(h, id, image.data(), 4095, &module, &length), 0xC86A2010u) << id;
  }
  EXPECT_NE(rig.Log().find("Given image is too small!\n"), std::string::npos);
  // Bank B running past the end is cut; module 24 past the end is corrupted.
  EXPECT_EQ(_OxaSwivGetModuleFromComboImage(h, 25, image.data(), 0x7000, &module, &length), OXA_SUCCESS);
  EXPECT_EQ(module, image.data() + 0x6000);
  // 0x7000 - 0x6000 leaves 0x1000 bytes, half of the 8192-byte bank, and the status is success. A
  // caller that needs a whole bank has to check the returned length.
  EXPECT_EQ(length, 0x1000u);
  // Module 24 would end at 0x2000 + 0x1000 = 0x3000, past 0x2800. Unlike a bank it is refused
  // rather than cut.
  EXPECT_EQ(_OxaSwivGetModuleFromComboImage(h, 24, image.data(), 0x2800, &module, &length), 0xC86A2010u);
  // The failed lookup clears the length, so the 0x1000 left by the lookup before it cannot be
  // taken for this module's size.
  EXPECT_EQ(length, 0u);
  // Bank B starting at or past the end is no bank at all.
  EXPECT_EQ(_OxaSwivGetModuleFromComboImage(h, 25, image.data(), 0x6000, &module, &length), 0xC86A2010u);
  EXPECT_NE(rig.Log().find("Corrupted image detected! ModuleOffset + ModuleSize exceeds buffer size\n"),
            std::string::npos);
  // An empty pointer.
  image[21] = image[22] = image[23] = 0xFF;
  EXPECT_EQ(_OxaSwivGetModuleFromComboImage(h, 26, image.data(), 0x8000, &module, &length), 0xC86A2036u);
  // Byte 24 is bank B's size, just before its pointer at 25. A zero size is refused with its own
  // status even though the pointer is still good.
  image[24] = 0;
  std::uint32_t size = 0;
  EXPECT_EQ(_OxaSwivGetFlashModuleSizeFromBuffer(h, 25, reinterpret_cast<std::uint16_t*>(image.data()), 0x8000, &size),
            0xC86A2038u);
}

TEST(SwivNvmChecksum, BytesThatSumToTheJoinGiveZero) {
  SwivRig rig;
  ASSERT_EQ(rig.Open(), OXA_SUCCESS) << rig.Log();
  // Bytes 0-125 and a bank of 8192 bytes summing to 0x4546 in all.
  std::vector<std::uint8_t> base(4096, 0);
  std::vector<std::uint8_t> bank(8192, 0);
  std::uint32_t left = 0x4546;
  // These 126 bytes can hold up to 126 * 255 = 32130. 0x4546 is 17734, so the loop ends after 69
  // bytes of 0xFF and one of 139, and the bank keeps its zeros. The second loop takes over only
  // for a larger total.
  for (std::size_t i = 0; i < 126 && left > 0; ++i) {
    base[i] = static_cast<std::uint8_t>(std::min<std::uint32_t>(left, 0xFF));
    left -= base[i];
  }
  for (std::size_t i = 0; left > 0; ++i) {
    bank[i] = static_cast<std::uint8_t>(std::min<std::uint32_t>(left, 0xFF));
    left -= bank[i];
  }
  base[126] = 0x77;  // the word itself is not summed
  std::uint16_t a = 0;
  std::uint16_t b = 0;
  ASSERT_EQ(_OxaSwivCalculateModuleChecksum(rig.handle(), 22, base.data(), 4096, &a), OXA_SUCCESS);
  ASSERT_EQ(_OxaSwivCalculateModuleChecksum(rig.handle(), 26, bank.data(), 8192, &b), OXA_SUCCESS);
  // The addition is done in int, so the cast is what gives 16-bit wrap-around: a and b together
  // have to come to 0xBABA, and 0xBABA + 0x4546 = 0x10000 wraps to 0.
  EXPECT_EQ(static_cast<std::uint16_t>(a + b + 0x4546), 0x0000);
  // The bank's own word position counts for a bank.
  bank[126] = 1;
  // Offset 126 holds the stored checksum word in module 22 and is left out there. In a bank it is
  // ordinary data, so a 1 at that place has to show in the total.
  ASSERT_EQ(_OxaSwivCalculateModuleChecksum(rig.handle(), 26, bank.data(), 8192, &b), OXA_SUCCESS);
  EXPECT_EQ(static_cast<std::uint16_t>(a + b + 0x4546), 0x0001);
  // One byte short of the bank's 8192: a partial bank is refused instead of giving a checksum over
  // what is there.
  EXPECT_EQ(_OxaSwivCalculateModuleChecksum(rig.handle(), 26, bank.data(), 8191, &b), 0xC86A2010u);
}

// Changes stored bytes behind the checksums and follows both verify and update, first in module
// 24, then in the bank that is not in use.
TEST(SwivNvmChecksum, UpdateAndVerifyFollowAStoredChange) {
  SwivRig rig;
  ASSERT_EQ(rig.Open(), OXA_SUCCESS) << rig.Log();
  const OXA_ADAPTER_HANDLE h = rig.handle();
  std::vector<std::uint8_t> m24 = SwivNvmDevice(rig, 0x2000, 4096);
  // An XOR with a nonzero value is sure to change the byte, and a change in one byte is too small
  // to vanish in a 16-bit sum.
  m24[100] ^= 0x5A;
  ASSERT_EQ(_OxaSwivWriteFlashRegionEx(h, m24.data(), 4096, 0x2000, 0, nullptr), OXA_SUCCESS);
  EXPECT_EQ(OxaVerifyEepromChecksum(h), 0xC86A2010u);
  EXPECT_NE(rig.Log().find("Checksum verification for module 24 failed.\n"), std::string::npos);
  // The update computes the checksums from what is stored now. It makes the changed module valid
  // and does not bring the old contents back.
  ASSERT_EQ(OxaUpdateEepromChecksum(h), OXA_SUCCESS) << rig.Log();
  EXPECT_EQ(OxaVerifyEepromChecksum(h), OXA_SUCCESS);
  // A change in the inactive bank does not touch the combined word.
  const std::vector<std::uint8_t> before = SwivNvmDevice(rig, 126, 2);
  std::vector<std::uint8_t> bank_b = SwivNvmDevice(rig, 0x6000, 8192);
  bank_b[5] ^= 1;
  ASSERT_EQ(_OxaSwivWriteFlashRegionEx(h, bank_b.data(), 8192, 0x6000, 0, nullptr), OXA_SUCCESS);
  // Verification passes before any update: the factory device runs from bank A, and the combined
  // word covers the Base Configuration and the active bank, so bank B's byte does not count.
  EXPECT_EQ(OxaVerifyEepromChecksum(h), OXA_SUCCESS);
  ASSERT_EQ(OxaUpdateEepromChecksum(h), OXA_SUCCESS);
  EXPECT_EQ(SwivNvmDevice(rig, 126, 2), before);
}

TEST(SwivNvmETrack, ClearingBitsProgramsInPlaceRaisingThemRewritesTheSector) {
  SwivRig rig;
  ASSERT_EQ(rig.Open(), OXA_SUCCESS) << rig.Log();
  const OXA_ADAPTER_HANDLE h = rig.handle();
  // The ETrackId starts at byte 84, so these are the sector's bytes ahead of it. They have to
  // survive a rewrite that erases the whole sector.
  const std::vector<std::uint8_t> other = SwivNvmDevice(rig, 0, 84);
  // The order matters, since each value is written over the last. From 0x80000A5C to 0x80000A58
  // only bit 2 goes from 1 to 0, which flash can program without an erase. 0x12345678 and
  // 0xFFFFFFFF both need bits raised from 0 to 1, and only an erase does that.
  for (std::uint32_t value : {0x80000A58u, 0x12345678u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(value);
    rig.ClearLog();
    ASSERT_EQ(_OxaSwivWriteETrackId(h, value), OXA_SUCCESS) << rig.Log();
    std::uint32_t read = 0;
    ASSERT_EQ(_OxaSwivReadETrackId(h, &read), OXA_SUCCESS);
    EXPECT_EQ(read, value);
    EXPECT_EQ(SwivNvmDevice(rig, 0, 84), other);
  }
}

// A bank in use cannot be rewritten, so the write does bank B (module 25) first, switches to it,
// does bank A (module 26) and switches back. The device ends on the bank it started from, with
// both banks new.
TEST(SwivNvmUpdate, ASharedWriteWithBankAActiveWritesEveryModuleAndEndsOnBankA) {
  SwivRig rig;
  ASSERT_EQ(rig.Open(), OXA_SUCCESS) << rig.Log();
  const OXA_ADAPTER_HANDLE h = rig.handle();
  std::vector<std::uint8_t> image = SwivNvmImage();
  // The write carries the device's MAC addresses into the caller's buffer, so the expected
  // contents come from a copy taken before it.
  const std::vector<std::uint8_t> original = image;
  const std::vector<std::uint8_t> macs_before = SwivNvmDevice(rig, 0x1000, 128);
  rig.ClearLog();
  SwivNvmProgress().clear();
  ASSERT_EQ(OxaWriteSharedFlashImageEx(h, image.data(), static_cast<std::uint32_t>(image.size()), 0, SwivNvmHear),
            OXA_SUCCESS)
      << rig.Log();
  // One step a module, 100 at the end, and the adapter layer's own 100.
  EXPECT_EQ(SwivNvmProgress(), (std::vector<std::uint32_t>{0, 20, 40, 60, 80, 100, 100, 100}));
  const std::string log = rig.Log();
  std::size_t at = 0;
  for (int id : {22, 23, 24, 25, 26}) {
    // Each search starts where the last one matched, so the messages must come in this order, not
    // merely be present.
    const std::size_t next = log.find("Upgrading NVM module " + std::to_string(id) + "\n", at);
    ASSERT_NE(next, std::string::npos) << id;
    at = next;
  }
  const std::vector<std::uint8_t> base = SwivNvmDevice(rig, 0, 4096);
  // Bit 0 of byte 11 names the active bank, clear for A and set for B, and the pointer at byte 1
  // holds that bank's offset. The two must agree.
  EXPECT_EQ(base[11] & 1, 0);
  EXPECT_EQ(SwivNvm24(base, 1), 0x4000u);
  EXPECT_EQ(SwivNvm24(base, 21), 0x4000u) << "the device's pointers stay";
  EXPECT_EQ(SwivNvm24(base, 25), 0x6000u);
  // The image's bank A comes from 0x8000 in the image but lands at 0x4000, the place the device's
  // own pointer gives it.
  EXPECT_EQ(SwivNvmDevice(rig, 0x4000, 8192), std::vector<std::uint8_t>(original.begin() + 0x8000, original.begin() + 0xA000));
  EXPECT_EQ(SwivNvmDevice(rig, 0x6000, 8192), std::vector<std::uint8_t>(original.begin() + 0xA000, original.begin() + 0xC000));
  EXPECT_EQ(SwivNvmDevice(rig, 0x2000, 4096), std::vector<std::uint8_t>(original.begin() + 0x2000, original.begin() + 0x3000));
  const std::vector<std::uint8_t> macs_after = SwivNvmDevice(rig, 0x1000, 128);
  // Bytes 8 to 79 are the nine MAC entries. Bytes 92 to 123 are also carried over from the device;
  // the bytes between and after these ranges may change.
  EXPECT_TRUE(std::equal(macs_before.begin() + 8, macs_before.begin() + 80, macs_after.begin() + 8));
  EXPECT_TRUE(std::equal(macs_before.begin() + 92, macs_before.begin() + 124, macs_after.begin() + 92));
  EXPECT_EQ(OxaVerifyEepromChecksum(h), OXA_SUCCESS) << rig.Log();
  std::uint32_t v = 0;
  ASSERT_EQ(_OxaSwivReadETrackId(h, &v), OXA_SUCCESS);
  EXPECT_EQ(v, 0x80001111u);
  std::uint32_t offset = 0;
  for (std::uint32_t id : {24u, 26u, 28u}) {
    EXPECT_EQ(OxaVerifyNvmModule(h, image.data(), static_cast<std::uint32_t>(image.size()), id, &offset, nullptr),
              OXA_SUCCESS)
        << id << rig.Log();
  }
  EXPECT_NE(rig.Log().find("Warning - verification will be done on currently active module Bank A\n"), std::string::npos);
}

// Starts on bank B. Bank A is free at once, so the write stores it, switches to it and stops
// there. Bank B keeps its old contents.
TEST(SwivNvmUpdate, WithBankBActiveBankBIsNeverWritten) {
  SwivRig rig(SwivOnePep({{"nvm", {{"bank_b_active", true}}}}));
  ASSERT_EQ(rig.Open(), OXA_SUCCESS) << rig.Log();
  const OXA_ADAPTER_HANDLE h = rig.handle();
  const std::vector<std::uint8_t> bank_b = SwivNvmDevice(rig, 0x6000, 8192);
  std::vector<std::uint8_t> image = SwivNvmImage();
  std::uint32_t failed = 99;
  std::uint32_t offset = 0;
  // Before the write the device must not match the image, or the checks after it would prove
  // nothing.
  EXPECT_EQ(OxaVerifyNvm(h, image.data(), static_cast<std::uint32_t>(image.size()), &failed, &offset, nullptr),
            0xC86A2010u);
  rig.ClearLog();
  ASSERT_EQ(OxaWriteSharedFlashImageEx(h, image.data(), static_cast<std::uint32_t>(image.size()), 0, nullptr),
            OXA_SUCCESS)
      << rig.Log();
  EXPECT_EQ(rig.Log().find("Upgrading NVM module 25\n"), std::string::npos);
  EXPECT_NE(rig.Log().find("Upgrading NVM module 26\n"), std::string::npos);
  EXPECT_EQ(SwivNvmDevice(rig, 0x6000, 8192), bank_b);
  const std::vector<std::uint8_t> base = SwivNvmDevice(rig, 0, 32);
  EXPECT_EQ(base[11] & 1, 0);
  EXPECT_EQ(SwivNvm24(base, 1), 0x4000u);
  EXPECT_EQ(OxaVerifyEepromChecksum(h), OXA_SUCCESS);
  // Writing the bank in use is refused.
  EXPECT_EQ(OxaUpdateFlashModule(h, 26, image.data() + 0x8000, 8192), 0xC86A2051u);
}

// Runs the shared write once with each flag on a fresh device. 0x10 keeps the device's module 24,
// and 0x02 lets the image's MAC addresses replace the device's.
TEST(SwivNvmUpdate, FlagsKeepModule24OrTakeTheImagesMacs) {
  for (std::uint32_t flags : {0x10u, 0x02u}) {
    SCOPED_TRACE(flags);
    SwivRig rig;
    ASSERT_EQ(rig.Open(), OXA_SUCCESS) << rig.Log();
    const std::vector<std::uint8_t> m24 = SwivNvmDevice(rig, 0x2000, 4096);
    const std::vector<std::uint8_t> macs = SwivNvmDevice(rig, 0x1008, 72);
    std::vector<std::uint8_t> image = SwivNvmImage();
    const std::vector<std::uint8_t> original = image;
    ASSERT_EQ(OxaWriteSharedFlashImageEx(rig.handle(), image.data(), static_cast<std::uint32_t>(image.size()), flags,
                                         nullptr),
              OXA_SUCCESS)
        << rig.Log();
    // Compares two truth values: module 24 must be unchanged under 0x10 and must have changed
    // under 0x02.
    EXPECT_EQ(SwivNvmDevice(rig, 0x2000, 4096) == m24, flags == 0x10);
    const std::vector<std::uint8_t> image_macs(original.begin() + 0x1008, original.begin() + 0x1050);
    EXPECT_EQ(SwivNvmDevice(rig, 0x1008, 72), flags == 0x02 ? image_macs : macs);
    EXPECT_EQ(OxaVerifyEepromChecksum(rig.handle()), OXA_SUCCESS);
  }
}

// Spoils the image in three ways and expects a refusal before the first erase. One rig serves for
// all three, because a refused write leaves the device as it was.
TEST(SwivNvmUpdate, ValidationRefusesBankBImagesAndBadChecksums) {
  SwivRig rig;
  ASSERT_EQ(rig.Open(), OXA_SUCCESS) << rig.Log();
  const std::vector<std::uint8_t> before = SwivNvmDevice(rig, 0, 0x8000);
  for (int bad : {0, 1, 2}) {
    SCOPED_TRACE(bad);
    std::vector<std::uint8_t> image = SwivNvmImage();
    // Marks the image as running from bank B.
    if (bad == 0) image[11] |= 1;
    if (bad == 1) image[0x2000 + 50] ^= 1;  // module 24
    if (bad == 2) image[0x8000 + 50] ^= 1;  // bank A, through the combined word
    EXPECT_EQ(OxaWriteSharedFlashImageEx(rig.handle(), image.data(), static_cast<std::uint32_t>(image.size()), 0,
                                         nullptr),
              0xC86A2010u);
  }
  // Covers the device from the Base Configuration through the end of bank B at 0x8000.
  EXPECT_EQ(SwivNvmDevice(rig, 0, 0x8000), before);
}

TEST(SwivNvmUpdate, MacPreservationRefusesAnImageWhoseMacModulePassesItsEnd) {
  SwivRig rig;
  ASSERT_EQ(rig.Open(), OXA_SUCCESS) << rig.Log();
  std::vector<std::uint8_t> image = SwivNvmImage();
  image[13] = 0x00;
  image[14] = 0xC0;
  image[15] = 0x00;  // module 23 at 0xC000: the image ends there
  EXPECT_EQ(_OxaSwivPreserveMacAddresses(rig.handle(), image.data(), static_cast<std::uint32_t>(image.size())),
            0xC86A2010u);
  // A MAC module that ends where the image ends is whole.
  image[14] = 0x10;
  // The pointer now reads 00 10 00, so the module runs from 0x1000 to 0x2000. A length of 0x2000
  // just holds it, and 0x1FFF is one byte short.
  EXPECT_EQ(_OxaSwivPreserveMacAddresses(rig.handle(), image.data(), 0x2000), OXA_SUCCESS);
  EXPECT_EQ(_OxaSwivPreserveMacAddresses(rig.handle(), image.data(), 0x1FFF), 0xC86A2010u);
  // All three pointer bytes are now zero. That is an empty pointer, with a different status from a
  // module that runs past the end.
  image[14] = 0;
  EXPECT_EQ(_OxaSwivPreserveMacAddresses(rig.handle(), image.data(), static_cast<std::uint32_t>(image.size())),
            0xC86A2036u);
}

TEST(SwivNvmUpdate, AModuleAtAnUnalignedOffsetIsNotErased) {
  SwivRig rig;
  ASSERT_EQ(rig.Open(), OXA_SUCCESS) << rig.Log();
  std::vector<std::uint8_t> base = SwivNvmDevice(rig, 0, 4096);
  base[19] = 0x10;  // module 24 at 0x2010
  ASSERT_EQ(_OxaSwivWriteFlashRegionEx(rig.handle(), base.data(), 4096, 0, 0, nullptr), OXA_SUCCESS);
  // A 4096-byte module at 0x2010 would reach 0x3010, so the snapshot takes in both sectors it
  // touches. Erasing them would also destroy bytes outside the module.
  const std::vector<std::uint8_t> before = SwivNvmDevice(rig, 0x2000, 0x2000);
  std::vector<std::uint8_t> m24(4096, 0x11);
  EXPECT_EQ(_OxaSwivWriteFlashModule(rig.handle(), 24, m24.data(), 4096), 0xC86A2038u);
  EXPECT_EQ(SwivNvmDevice(rig, 0x2000, 0x2000), before);
}

// Unlike the shared write, this one replaces the device's pointers with the image's. The MAC
// addresses still come from the device.
TEST(SwivNvmUpdate, AWholeImageWriteTakesTheImagesLayoutAndTheDevicesMacs) {
  SwivRig rig;
  ASSERT_EQ(rig.Open(), OXA_SUCCESS) << rig.Log();
  const std::vector<std::uint8_t> macs = SwivNvmDevice(rig, 0x1008, 72);
  std::vector<std::uint8_t> image = SwivNvmImage();
  ASSERT_EQ(OxaWriteFlashImage(rig.handle(), image.data(), static_cast<std::uint32_t>(image.size()), nullptr),
            OXA_SUCCESS)
      << rig.Log();
  const std::vector<std::uint8_t> base = SwivNvmDevice(rig, 0, 32);
  // Bank A's pointer is now the image's 0x8000, where a shared write would have left 0x4000.
  EXPECT_EQ(SwivNvm24(base, 21), 0x8000u);
  EXPECT_EQ(SwivNvmDevice(rig, 0x1008, 72), macs);
  EXPECT_EQ(OxaVerifyEepromChecksum(rig.handle()), OXA_SUCCESS) << rig.Log();
  std::uint32_t failed = 0;
  std::uint32_t offset = 0;
  SwivNvmProgress().clear();
  EXPECT_EQ(OxaVerifyNvm(rig.handle(), image.data(), static_cast<std::uint32_t>(image.size()), &failed, &offset,
                         SwivNvmHear),
            OXA_SUCCESS)
      << rig.Log();
  // Modules 22, 23, 24 and 26.
  EXPECT_EQ(SwivNvmProgress(), (std::vector<std::uint32_t>{20, 40, 60, 100}));
  // Alters the buffer, not the device, to make a mismatch. The offset reported is relative to the
  // module: image offset 0x2000 + 300 comes back as module 24 and 300.
  image[0x2000 + 300] ^= 0x40;
  EXPECT_EQ(OxaVerifyNvm(rig.handle(), image.data(), static_cast<std::uint32_t>(image.size()), &failed, &offset,
                         nullptr),
            0xC86A2010u);
  EXPECT_EQ(failed, 24u);
  EXPECT_EQ(offset, 300u);
}

// A shared-image write under each knob, at every erase for the power loss
// and at the first, a middle and the last erase or page for the others: the
// write fails (or, where the fault kept nothing from what was meant,
// verifies), and a power loss outside the Base Configuration rewrite leaves
// the active-bank pointer naming a bank that is whole.
enum class SwivNvmKnob { kPowerLossErase, kPowerLossPage, kLyingProgram, kPartialErase };

// One fault for one run: which knob to set, and at which erase or page it strikes, counting from
// 1.
struct SwivNvmStepRow {
  SwivNvmKnob knob;
  std::uint32_t step;
};

// The returned text is both the key in the rig's flash settings and the start of the test's name,
// so it has to stay within letters, digits and underscores.
const char* SwivNvmKnobKey(SwivNvmKnob k) {
  switch (k) {
    case SwivNvmKnob::kPowerLossErase: return "power_loss_at_erase";
    case SwivNvmKnob::kPowerLossPage: return "power_loss_at_page";
    case SwivNvmKnob::kLyingProgram: return "lying_program_at";
    case SwivNvmKnob::kPartialErase: return "partial_erase_at";
  }
  return "";
}

// Erases and pages of a healthy shared write.
struct SwivNvmCounts {
  std::uint32_t erases = 0;
  std::uint32_t pages = 0;
};

// Runs one shared write without faults and keeps its totals for later callers. A failed open or
// write returns early with zeros, which the calibration test then reports; ASSERT macros cannot be
// used in a lambda that returns a value.
const SwivNvmCounts& SwivNvmHealthyCounts() {
  static const SwivNvmCounts counts = [] {
    SwivRig rig;
    SwivNvmCounts c;
    if (rig.Open() != OXA_SUCCESS) return c;
    std::vector<std::uint8_t> image = SwivNvmImage();
    if (OxaWriteSharedFlashImageEx(rig.handle(), image.data(), static_cast<std::uint32_t>(image.size()), 0, nullptr) !=
        OXA_SUCCESS) {
      return c;
    }
    c.erases = static_cast<std::uint32_t>(SwivNvmSpi(rig).erases());
    c.pages = static_cast<std::uint32_t>(SwivNvmSpi(rig).pages_programmed());
    return c;
  }();
  return counts;
}

// Builds the fault table: 14 rows for power loss at an erase, 3 for partial erases and 6 for
// pages. The 14 erases are 3 for modules 22 to 24, 4 for the two banks, 2 for the switches and 5
// for the checksums. At 16 pages a sector that makes 224 pages, with 112 as the middle.
std::vector<SwivNvmStepRow> SwivNvmStepRows() {
  // The healthy run: 5 module writes (the banks two sectors each), 2 bank
  // switches and 5 checksum rewrites of one sector (the calibration below).
  constexpr std::uint32_t kErases = 14;
  std::vector<SwivNvmStepRow> rows;
  for (std::uint32_t n = 1; n <= kErases; ++n) rows.push_back({SwivNvmKnob::kPowerLossErase, n});
  // The other knobs at the first, a middle and the last erase or page.
  for (std::uint32_t n : {1u, 7u, kErases}) rows.push_back({SwivNvmKnob::kPartialErase, n});
  for (std::uint32_t n : {1u, 112u, 224u}) {
    rows.push_back({SwivNvmKnob::kPowerLossPage, n});
    rows.push_back({SwivNvmKnob::kLyingProgram, n});
  }
  return rows;
}

class SwivNvmSteps : public ::testing::TestWithParam<SwivNvmStepRow> {};

// The table uses fixed numbers, so a change in how many erases or pages a healthy write needs must
// show up here. Otherwise the rows would miss the new last steps, or name steps that are not
// reached.
TEST(SwivNvmStepsCalibration, TheHealthyRunHasTheCountsTheTableCovers) {
  EXPECT_EQ(SwivNvmHealthyCounts().erases, 14u);
  EXPECT_EQ(SwivNvmHealthyCounts().pages, 224u);
}

// Runs the shared write with one fault and then judges the device by the part's raw bytes. After a
// power loss the active bank must be entirely old or entirely new.
TEST_P(SwivNvmSteps, FailsAndLeavesAnIntactActiveBank) {
  const SwivNvmStepRow& row = GetParam();
  SwivRig rig(SwivOnePep({{"flash", {{SwivNvmKnobKey(row.knob), row.step}}}}));
  ASSERT_EQ(rig.Open(), OXA_SUCCESS) << rig.Log();
  const OXA_ADAPTER_HANDLE h = rig.handle();
  const std::vector<std::uint8_t> old_a = SwivNvmDevice(rig, 0x4000, 8192);
  const std::vector<std::uint8_t> old_b = SwivNvmDevice(rig, 0x6000, 8192);
  std::vector<std::uint8_t> image = SwivNvmImage();
  // Taken before the write, which may alter the buffer, so that a bank can be compared with both
  // its old and its new contents.
  const std::vector<std::uint8_t> new_a(image.begin() + 0x8000, image.begin() + 0xA000);
  const std::vector<std::uint8_t> new_b(image.begin() + 0xA000, image.begin() + 0xC000);
  const OXA_STATUS status =
      OxaWriteSharedFlashImageEx(h, image.data(), static_cast<std::uint32_t>(image.size()), 0, nullptr);
  // With these two knobs the part keeps its power, so the adapter can still read back and report
  // what went wrong.
  const bool lossless = row.knob == SwivNvmKnob::kPartialErase || row.knob == SwivNvmKnob::kLyingProgram;
  if (lossless && status == OXA_SUCCESS) {
    // What the fault kept from the part was what was to be written anyway
    // (erased bytes, or bytes the erase left that the image repeats).
    EXPECT_EQ(OxaVerifyEepromChecksum(h), OXA_SUCCESS);
    EXPECT_EQ(OxaVerifyNvmModule(h, image.data(), static_cast<std::uint32_t>(image.size()), 26, nullptr, nullptr),
              OXA_SUCCESS);
    return;
  }
  EXPECT_NE(status, OXA_SUCCESS) << rig.Log();
  const bool lost = SwivNvmSpi(rig).power_lost();
  EXPECT_EQ(lost, row.knob == SwivNvmKnob::kPowerLossErase || row.knob == SwivNvmKnob::kPowerLossPage);
  // The rest holds for a power loss outside the Base Configuration rewrite;
  // a lying or partial write is caught by its read-back (the status above).
  if (!lost || SwivNvmSpi(rig).power_loss_address() < 0x1000) return;
  const std::vector<std::uint8_t> base = SwivNvmDevice(rig, 0, 32);
  const bool b_active = (base[11] & 1) != 0;
  const std::uint32_t pointer = SwivNvm24(base, 1);
  // The flag bit and the pointer must name the same bank, even after a loss part way through the
  // write.
  ASSERT_EQ(pointer, b_active ? 0x6000u : 0x4000u);
  const std::vector<std::uint8_t> active = SwivNvmDevice(rig, pointer, 8192);
  // A loss while bank A is being rewritten has to find the device already on bank B, and a loss in
  // bank B has to find it still on bank A. Either way the torn bank is not the one in use.
  if (b_active) {
    EXPECT_TRUE(active == old_b || active == new_b) << "bank B torn";
  } else {
    EXPECT_TRUE(active == old_a || active == new_a) << "bank A torn";
  }
}

INSTANTIATE_TEST_SUITE_P(Table, SwivNvmSteps, ::testing::ValuesIn(SwivNvmStepRows()),
                         [](const ::testing::TestParamInfo<SwivNvmStepRow>& info) {
                           // Joins knob and step, as in power_loss_at_erase_7. No two rows share
                           // both, so the names are unique, as GoogleTest requires.
                           return std::string(SwivNvmKnobKey(info.param.knob)) + "_" + std::to_string(info.param.step);
                         });

}  // namespace
