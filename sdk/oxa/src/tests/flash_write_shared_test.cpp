// The shared-image writer: the EEPROM module through the shared EEPROM-image
// write, every other supported module through the module update.
#include <gtest/gtest.h>

#include <vector>

#include "sdk/oxa/src/oxaflash.h"
#include "sdk/oxa/src/oxaflashid.h"
#include "sdk/oxa/src/oxaflashwrite.h"
#include "sdk/oxa/src/tests/flash_test_rig.h"

namespace {

using flash_test::FlashRig;
using flash_test::RigOptions;

// The writer runs against a rig whose operations are small lambdas that note how they were called.
// It asks which modules are supported, finds each one inside the caller's image and hands it to
// the matching write operation. The lambdas reach the current rig's record through one global
// pointer, so only one SharedRig may be in use at a time. The tests then compare the recorded
// modules, flags and progress with the options they passed.
constexpr std::uint32_t kImage = 0x100000;

struct Calls {
  std::vector<std::uint32_t> updated;
  std::uint32_t shared_words = 0;
  // Starts at a value that is neither TRUE nor FALSE, so either result proves that the EEPROM
  // write was called.
  BOOLEAN shared_keep = 2;
  std::vector<std::uint32_t> progress;
};
// The operations are plain function pointers and cannot capture the rig. The constructor points
// this at its own record, which is valid only as long as that rig lives.
Calls* g_shared_calls = nullptr;

class SharedRig : public FlashRig {
 public:
  SharedRig() : FlashRig(RigOptions{}) {
    g_shared_calls = &calls;
    info().FlashSize = 2 * kImage;
    std::uint16_t id = 0xFEFE;  // the module updates refuse to run without a part
    const OXA_FLASH_PART_ENTRY* row = nullptr;
    // The lookup takes the id by address, hence the local variable. The part is applied with 2 MB,
    // the same size as set in the flash information above.
    if (_OxaFindFlashPart(&id, &row)) (void)_OxaApplyFlashPartInfo(record(), row, 2 * kImage);
    OXA_ADAPTER_OPERATIONS& ops = operations();
    _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::IsFlashModuleSupported>(
        ops, [](OXA_ADAPTER_HANDLE, OXA_FLASH_MODULE_ID id) -> BOOLEAN { return id == 0 || id == 5 || id == 7 || id == 30; });
    // Places module n at n * 0x1000 with 0x200 bytes, so module 5 starts at 0x5000. Module 0
    // starts at the image's first byte, which is why the checksum mark set below shows up at the
    // start of the caller's image.
    _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::GetModuleFromComboImage>(
        ops, [](OXA_ADAPTER_HANDLE, std::uint32_t id, std::uint8_t* image, std::uint32_t, std::uint8_t** module,
                std::uint32_t* size) {
          *module = image + id * 0x1000;
          *size = 0x200;
          return OXA_STATUS{0};
        });
    _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::UpdateFlashModule>(
        ops, [](OXA_ADAPTER_HANDLE, OXA_FLASH_MODULE_ID id, std::uint32_t, std::uint8_t*, std::uint32_t) {
          g_shared_calls->updated.push_back(id);
          return OXA_STATUS{0};
        });
    _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::WriteSharedEepromImage>(
        ops, [](OXA_ADAPTER_HANDLE, std::uint16_t*, std::uint32_t words, BOOLEAN keep, std::uint32_t, std::uint16_t*) {
          g_shared_calls->shared_words = words;
          g_shared_calls->shared_keep = keep;
          return OXA_STATUS{0};
        });
    _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::UpdateManageabilityChecksums>(
        ops, [](OXA_ADAPTER_HANDLE, std::uint16_t* image, std::uint32_t, BOOLEAN) {
          // Marks the second 16-bit word. On a little-endian machine 0xABCD is stored as 0xCD at
          // byte 2 and 0xAB at byte 3.
          if (image != nullptr) image[1] = 0xABCD;
          return OXA_STATUS{0};
        });
  }
  Calls calls;
};

TEST(SharedImageWriter, WritesEveryModuleTheAdapterSupports) {
  SharedRig rig;
  std::vector<std::uint8_t> image(kImage, 0);
  ASSERT_EQ(OxaGenericWriteSharedFlashImageEx(rig.handle(), image.data(), kImage, 0x2,
                                              [](std::uint32_t p) { g_shared_calls->progress.push_back(p); }),
            0u);
  EXPECT_EQ(rig.calls.updated, (std::vector<std::uint32_t>{5, 7}));  // module 30 lies beyond 26
  // The 0x200 bytes of module 0, counted in 16-bit words.
  EXPECT_EQ(rig.calls.shared_words, 0x100u);
  EXPECT_EQ(rig.calls.shared_keep, TRUE);
  EXPECT_EQ(image[2], 0xCD);  // the updated checksums are written back into the caller's image
  EXPECT_EQ(image[3], 0xAB);
  // Three modules count: 0, 5 and 7. The reports are 0, 100 / 3 = 33 and 200 / 3 = 66, followed by
  // a closing 100; module 30 has no share.
  EXPECT_EQ(rig.calls.progress, (std::vector<std::uint32_t>{0, 33, 66, 100}));
}

TEST(SharedImageWriter, Option4LeavesModule7Alone) {
  SharedRig rig;
  std::vector<std::uint8_t> image(kImage, 0);
  ASSERT_EQ(OxaGenericWriteSharedFlashImageEx(rig.handle(), image.data(), kImage, 0x4, nullptr), 0u);
  EXPECT_EQ(rig.calls.updated, std::vector<std::uint32_t>{5});
  // FALSE instead of the initial 2 shows that module 0 was still written, this time without the
  // keep flag that option 2 produced.
  EXPECT_EQ(rig.calls.shared_keep, FALSE);
}

TEST(SharedImageWriter, RefusesShortImagesAndOtherEepromKinds) {
  SharedRig rig;
  std::vector<std::uint8_t> image(kImage, 0);
  EXPECT_EQ(OxaGenericWriteSharedFlashImage(rig.handle(), image.data(), kImage - 1, nullptr), 0xC86A2010u);
  // A null image gives the plain status 1, unlike the short image above and the null handle below.
  EXPECT_EQ(OxaGenericWriteSharedFlashImage(rig.handle(), nullptr, kImage, nullptr), 1u);
  EXPECT_EQ(OxaGenericWriteSharedFlashImage(nullptr, image.data(), kImage, nullptr), 0xC86A2001u);
  // With a size of 0x800 words the kind decides: 1 is refused, while 2 goes through.
  rig.record()->EepromInfo.SizeInWords = 0x800;
  rig.record()->EepromInfo.Kind = 1;
  EXPECT_EQ(OxaGenericWriteSharedFlashImage(rig.handle(), image.data(), kImage, nullptr), 0xC86A0003u);
  rig.record()->EepromInfo.Kind = 2;
  EXPECT_EQ(OxaGenericWriteSharedFlashImage(rig.handle(), image.data(), kImage, nullptr), 0u);
  // Counted over the whole test: modules 5 and 7 from the one accepted call, so the refused calls
  // updated nothing.
  EXPECT_EQ(rig.calls.updated.size(), 2u);
}

}  // namespace
