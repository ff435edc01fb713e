// The flash software interface against the simulated command-register model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "sdk/oxa/src/oxaflash.h"
#include "sdk/oxa/src/oxaflashid.h"
#include "sdk/oxa/src/oxaflashswi.h"
#include "sdk/oxa/src/tests/flash_test_rig.h"

namespace {

using flash_test::FlashRig;
using flash_test::RandomBytes;
using flash_test::RigOptions;

constexpr std::uint32_t kSize = 128 * 1024;

// A controller without a flash window: every flash slot goes through the interface.
class SwiRig : public FlashRig {
 public:
  SwiRig() : FlashRig(Options()) {
    // The base constructor has already installed the register, size and ownership entries; the
    // flash entries are added on top, so interface commands still reach the simulated registers
    // and are counted.
    OXA_ADAPTER_OPERATIONS& ops = operations();
    _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::ReadFlash8>(ops, &_OxaFlswReadFlash8);
    _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::ReadFlash16>(ops, &_OxaFlswReadFlash16);
    _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::ReadFlash32>(ops, &_OxaFlswReadFlash32);
    _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::WriteFlash8>(ops, &_OxaFlswWriteFlash8);
    _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::WriteFlash16>(ops, &_OxaFlswWriteFlash16);
    _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::WriteFlash32>(ops, &_OxaFlswWriteFlash32);
    _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::ReadFlashImage>(ops, &_OxaFlswReadFlashImage);
    _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::EraseFlashRegion>(ops, &OxaFlswEraseFlashRegion);
    _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::WriteFlashRegion>(ops, &_OxaFlswWriteFlashRegion);
    _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::FlashWriteEnable>(ops, &_OxaNullFlashWriteEnable);
    _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::FlashWriteDisable>(ops, &_OxaNullFlashWriteDisable);
    // Zeros rather than erased bytes, so that an erase shows up as 0xFF and untouched areas stay
    // 0x00.
    flash().Load(std::vector<std::uint8_t>(kSize, 0x00));
    // Such families apply the protected pseudo-part themselves.
    std::uint16_t id = 0xFAFA;
    const OXA_FLASH_PART_ENTRY* row = nullptr;
    if (_OxaFindFlashPart(&id, &row)) (void)_OxaApplyFlashPartInfo(record(), row, kSize);
  }

 private:
  // Static because it runs as an argument to the base constructor, before this object exists.
  // window_size keeps its default of 0, so the adapter gets no BAR 1 and the flash size comes from
  // the part.
  static RigOptions Options() {
    RigOptions options;
    options.flash.size = kSize;
    return options;
  }
};

// Checks the half-open range from..to, so neighbouring ranges can share a bound without
// overlapping. The caller keeps both bounds within the vector.
bool AllEqual(const std::vector<std::uint8_t>& bytes, std::size_t from, std::size_t to, std::uint8_t value) {
  return std::all_of(bytes.begin() + from, bytes.begin() + to, [value](std::uint8_t b) { return b == value; });
}

TEST(FlashSoftwareInterface, OneByteEraseErasesExactlyItsSector) {
  SwiRig rig;
  // The offset lies inside a 4 KB sector: 0x1800 rounds down to 0x1000, and the one byte asked for
  // costs the whole range up to 0x2000.
  ASSERT_EQ(OxaEraseFlashRegion(rig.handle(), 0x1800, 1), 0u);
  EXPECT_EQ(rig.model().swi().erased_sectors(), std::vector<std::uint32_t>{0x1000});
  const auto flash = rig.contents();
  EXPECT_TRUE(AllEqual(flash, 0, 0x1000, 0x00));
  EXPECT_TRUE(AllEqual(flash, 0x1000, 0x2000, 0xFF));
  EXPECT_TRUE(AllEqual(flash, 0x2000, kSize, 0x00));
  EXPECT_EQ(FlashRig::acquires, 1);
  EXPECT_EQ(FlashRig::releases, 1);
}

TEST(FlashSoftwareInterface, RegionCrossingASectorBoundaryErasesBothSectors) {
  SwiRig rig;
  // The region ends at 0x1F00 + 0x200 = 0x2100, so it touches the sectors at 0x1000 and 0x2000
  // though it is far shorter than one sector.
  ASSERT_EQ(OxaFlswEraseFlashRegion(rig.handle(), 0x1F00, 0x200), 0u);
  EXPECT_EQ(rig.model().swi().erased_sectors(), (std::vector<std::uint32_t>{0x1000, 0x2000}));
}

TEST(FlashSoftwareInterface, LargeRegionGoesInBlocksOf16KbUnderOwnership) {
  SwiRig rig;
  // 0x9000 bytes are 36 KB, which makes nine 4 KB sectors. Ownership is given back between blocks,
  // hence three acquire and release pairs rather than one.
  ASSERT_EQ(OxaFlswEraseFlashRegion(rig.handle(), 0, 0x9000), 0u);
  EXPECT_EQ(rig.model().swi().erased_sectors().size(), 9u);
  EXPECT_EQ(FlashRig::acquires, 3);  // 16 KB, 16 KB, 4 KB
  EXPECT_EQ(FlashRig::releases, 3);
}

TEST(FlashSoftwareInterface, RegionPastTheEndIsRefusedWithNothingErased) {
  SwiRig rig;
  // 0x800 bytes remain from this offset, so 0x801 is one too many. The whole request is refused up
  // front instead of being cut at the end.
  EXPECT_EQ(OxaFlswEraseFlashRegion(rig.handle(), kSize - 0x800, 0x801), 1u);
  EXPECT_TRUE(rig.model().swi().erased_sectors().empty());
}

TEST(FlashSoftwareInterface, SixByteWriteIsOneDwordCommandAndTwoByteWrites) {
  SwiRig rig;
  // The rig starts with zeros and this call does not erase, so the part is loaded as erased first.
  // The 0xFF still at 0x106 then shows that the write stopped after six bytes.
  rig.flash().Load(std::vector<std::uint8_t>(kSize, 0xFF));
  const std::uint8_t data[6] = {1, 2, 3, 4, 5, 6};
  std::vector<std::uint32_t> progress;
  // The callback is a lambda without captures, which can convert to a plain function pointer. It
  // reaches the local vector through this static, which has to be set again on each run.
  static std::vector<std::uint32_t>* sink = nullptr;
  sink = &progress;
  ASSERT_EQ(_OxaFlswWriteFlashData(rig.handle(), 0x100, 6, data,
                                   [](std::uint32_t percent) { sink->push_back(percent); }),
            0u);
  const auto flash = rig.contents();
  EXPECT_TRUE(std::equal(std::begin(data), std::end(data), flash.begin() + 0x100));
  EXPECT_EQ(flash[0x106], 0xFF);
  // One chunk and the byte writes, each under its own ownership.
  EXPECT_EQ(FlashRig::acquires, 3);
  EXPECT_EQ(progress, (std::vector<std::uint32_t>{0, 100}));
}

TEST(FlashSoftwareInterface, RegionWriteErasesThenWrites) {
  SwiRig rig;
  std::vector<std::uint8_t> data = RandomBytes(5000, 21);
  // 5000 bytes from 0x3000 end at 0x4388, so the sectors at 0x3000 and 0x4000 are erased. The tail
  // up to 0x5000 reads 0xFF, where the rig had loaded zeros.
  ASSERT_EQ(OxaWriteFlashRegion(rig.handle(), data.data(), 5000, 0x3000, nullptr), 0u);
  const auto flash = rig.contents();
  EXPECT_TRUE(std::equal(data.begin(), data.end(), flash.begin() + 0x3000));
  EXPECT_TRUE(AllEqual(flash, 0x3000 + 5000, 0x5000, 0xFF));
  // An empty write is refused, and so is one that ends at kSize + 1; both give the same status.
  EXPECT_EQ(_OxaFlswWriteFlashRegion(rig.handle(), data.data(), 0, 0, nullptr), 0xC86A2010u);
  EXPECT_EQ(_OxaFlswWriteFlashRegion(rig.handle(), data.data(), 2, kSize - 1, nullptr), 0xC86A2010u);
}

TEST(FlashSoftwareInterface, BulkAndImageReads) {
  SwiRig rig;
  const std::vector<std::uint8_t> bytes = RandomBytes(kSize, 22);
  rig.flash().Load(bytes);
  std::vector<std::uint32_t> words(2048);
  // The length is in bytes: 8192 fills the 2048 words exactly.
  ASSERT_EQ(_OxaFlswReadFlashData(rig.handle(), 0x100, 8192, words.data(), nullptr), 0u);
  EXPECT_EQ(std::memcmp(words.data(), bytes.data() + 0x100, 8192), 0);
  // Six bytes are not a whole number of 32-bit words. The next read is aligned but would end four
  // bytes past the part.
  EXPECT_EQ(_OxaFlswReadFlashData(rig.handle(), 0, 6, words.data(), nullptr), 1u);
  EXPECT_EQ(_OxaFlswReadFlashData(rig.handle(), kSize - 4, 8, words.data(), nullptr), 1u);

  std::vector<std::uint8_t> image(kSize);
  // One byte too small: the call fails but stores the needed size, so the same variable can be
  // passed straight to the second call.
  std::uint32_t size = kSize - 1;
  EXPECT_EQ(OxaReadFlashImage(rig.handle(), image.data(), &size, nullptr), 0xC86A0002u);
  EXPECT_EQ(size, kSize);
  ASSERT_EQ(OxaReadFlashImage(rig.handle(), image.data(), &size, nullptr), 0u);
  EXPECT_EQ(image, bytes);
}

TEST(FlashSoftwareInterface, SingleAccessesAndTheirChecks) {
  SwiRig rig;
  rig.flash().Load(std::vector<std::uint8_t>{0x11, 0x22, 0x33, 0x44, 0x55});
  std::uint32_t value = 0;
  // An unaligned read gathers bytes 1 to 4, which are 0x22, 0x33, 0x44 and 0x55, with the lowest
  // address in the lowest byte.
  EXPECT_EQ(_OxaFlswReadFlash(rig.handle(), 1, 4, &value), 0u);
  EXPECT_EQ(value, 0x55443322u);
  std::uint16_t word = 0;
  EXPECT_EQ(OxaReadFlash16(rig.handle(), 3, &word), 0u);
  EXPECT_EQ(word, 0x5544);
  // A single access carries at most four bytes. The two checks after it start inside the part but
  // end at kSize + 1.
  EXPECT_EQ(_OxaFlswReadFlash(rig.handle(), 0, 5, &value), 1u);
  EXPECT_EQ(_OxaFlswReadFlash(rig.handle(), kSize - 1, 2, &value), 1u);
  EXPECT_EQ(_OxaFlswWriteFlash(rig.handle(), kSize - 3, 4, 0), 1u);
  EXPECT_EQ(_OxaFlswReadFlash(nullptr, 0, 1, &value), 0xC86A2001u);
  ASSERT_EQ(OxaWriteFlash32(rig.handle(), 0x40, 0x01020304), 0u);
  // The value is stored low byte first, so 0x04 lands at 0x40 and 0x01 at 0x43.
  EXPECT_EQ(rig.contents()[0x40], 0x04);
  EXPECT_EQ(rig.contents()[0x43], 0x01);
}

TEST(FlashSoftwareInterface, CommandChecksBeforeAnyRegister) {
  SwiRig rig;
  // Sampled after the rig is built, so register writes made during set-up do not count. Equality
  // below proves that the three refused calls touched no register.
  const int writes = FlashRig::register_writes;
  // 0x1000000 is the first address that does not fit in 24 bits.
  EXPECT_EQ(_OxaFlswIssueCommand(rig.handle(), OXA_FLSW_OPCODE_READ, 0x1000000), 1u);
  EXPECT_EQ(_OxaFlswIssueCommand(rig.handle(), 0x10000000, 0), 1u);
  EXPECT_EQ(_OxaFlswSetByteCount(rig.handle(), 4096), 1u);
  EXPECT_EQ(FlashRig::register_writes, writes);
  // A command the hardware refuses (one with a cycle still running).
  ASSERT_EQ(_OxaFlswIssueCommand(rig.handle(), OXA_FLSW_OPCODE_ERASE_SECTOR, 0), 0u);
  EXPECT_EQ(_OxaFlswIssueCommand(rig.handle(), OXA_FLSW_OPCODE_READ, 0), 1u);
  EXPECT_EQ(_OxaFlswWaitForReady(rig.handle(), nullptr), 0u);
}

TEST(FlashSoftwareInterface, ReadyWaitReportsTheFlag) {
  SwiRig rig;
  // 9 is neither of the expected results, so reading 0 afterwards proves that the wait stored the
  // flag.
  std::uint8_t flag = 9;
  ASSERT_EQ(_OxaFlswWaitForReady(rig.handle(), &flag), 0u);
  EXPECT_EQ(flag, 0);
  std::uint32_t unused = 0;
  (void)OxaReadMacRegister32(rig.handle(), rig.info().SwDataRegister, &unused);  // data read without a command
  // The wait itself still succeeds; the misplaced data read is reported through the flag alone.
  ASSERT_EQ(_OxaFlswWaitForReady(rig.handle(), &flag), 0u);
  EXPECT_EQ(flag, 1);
}

}  // namespace
