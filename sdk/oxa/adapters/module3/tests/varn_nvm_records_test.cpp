// NVM identity records, protected blocks and the Mendo image checksum over
// NVM words held in memory (the record's EEPROM slots read and write an
// array), so each rule is seen without a device.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sdk/oxa/adapters/module3/varn_api.h"
#include "sdk/oxa/adapters/module3/varn_common.h"
#include "sdk/oxa/adapters/module3/varn_mendo.h"
#include "sdk/oxa/adapters/module3/varn_yarvel.h"

namespace varn_test {
namespace {

// Drives the record and protected-block functions through a VARN_HW whose EEPROM slots point at
// the stubs below, so a test plants words in g_nvm, calls a function and checks the result, the
// status or the words written back. Calls that also take an image buffer work on that buffer when
// it is given and fall back to the slots, and so to g_nvm, when it is null. The stubs share g_nvm
// and g_failing_word as globals because the slots are plain function pointers; SetUp resets both
// before each test. The Mendo checksum tests instead sum a separate image held in their fixture.
std::vector<std::uint16_t> g_nvm;
// The word offset whose read fails. At -1 it matches nothing, since a 16-bit offset is widened to
// an int between 0 and 0xFFFF before the comparison.
int g_failing_word = -1;

VARN_STATUS EepromRead(VARN_HW*, std::uint16_t offset, std::uint16_t* data) {
  if (offset >= g_nvm.size() || offset == g_failing_word) return VARN_ERR_EEPROM;
  *data = g_nvm[offset];
  return VARN_SUCCESS;
}
// Goes word by word through EepromRead so that g_failing_word also breaks buffer reads. It stops
// at the first failure, leaving the words before it already stored in data.
VARN_STATUS ReadBuffer(VARN_HW* hw, std::uint16_t offset, std::uint16_t words, std::uint16_t* data) {
  for (std::uint32_t i = 0; i < words; ++i) {
    const VARN_STATUS status = EepromRead(hw, static_cast<std::uint16_t>(offset + i), data + i);
    if (status != VARN_SUCCESS) return status;
  }
  return VARN_SUCCESS;
}
VARN_STATUS EepromWrite(VARN_HW*, std::uint16_t offset, std::uint16_t data) {
  if (offset >= g_nvm.size()) return VARN_ERR_EEPROM;
  g_nvm[offset] = data;
  return VARN_SUCCESS;
}
// Stops at the first refused word, with the earlier ones already written. g_failing_word has no
// effect here: writes fail only past the end of g_nvm.
VARN_STATUS WriteBuffer(VARN_HW* hw, std::uint16_t offset, std::uint16_t words, std::uint16_t* data) {
  for (std::uint32_t i = 0; i < words; ++i) {
    const VARN_STATUS status = EepromWrite(hw, static_cast<std::uint16_t>(offset + i), data[i]);
    if (status != VARN_SUCCESS) return status;
  }
  return VARN_SUCCESS;
}
// Stands in for the set_lan_id slot and makes the adapter port 1, so the SAN code must pick the
// second address of the block.
void LanId1(VARN_HW* hw) { hw->bus.func = 1; }

class NvmRecordsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Words of 0xFFFF read as erased, so a pointer the test does not set counts as absent and its
    // record is skipped.
    g_nvm.assign(0x400, 0xFFFF);
    g_failing_word = -1;
    // Zeroing leaves the unassigned slots null. Tests that need set_lan_id or get_protected_blocks
    // must set them before the call.
    std::memset(static_cast<void*>(&hw_), 0, sizeof(hw_));
    hw_.mac.type = VARN_MAC_YARVEL;
    hw_.eeprom.type = VARN_EEPROM_FLASH;
    hw_.eeprom.size_words = 0x400;
    hw_.eeprom.ops.read = &EepromRead;
    hw_.eeprom.ops.read_buffer = &ReadBuffer;
    hw_.eeprom.ops.write = &EepromWrite;
    hw_.eeprom.ops.write_buffer = &WriteBuffer;
    hw_.eeprom.ops.get_protected_block_size = varn_get_protected_block_size_generic;
    hw_.eeprom.ops.read_protected_blocks = varn_read_protected_blocks_generic;
    hw_.eeprom.ops.write_protected_blocks = varn_write_protected_blocks_generic;
  }
  VARN_HW hw_;
};

// Word 0x15 is the upper half of the number, word 0x16 the lower. The text takes the top six hex
// digits, a dash, a 0 and the last two digits: 0x20413B07 becomes "20413B-007". That is 10
// characters plus the terminator, so a buffer of 10 bytes is refused.
TEST_F(NvmRecordsTest, PbaNumberAndItsText) {
  g_nvm[0x15] = 0x2041;
  g_nvm[0x16] = 0x3B07;
  std::uint32_t pba = 0;
  ASSERT_EQ(varn_read_pba_num(&hw_, &pba), VARN_SUCCESS);
  EXPECT_EQ(pba, 0x20413B07u);
  std::uint8_t text[16] = {};
  ASSERT_EQ(varn_read_pba_string(&hw_, text, sizeof(text)), VARN_SUCCESS);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(text)), "20413B-007");
  EXPECT_EQ(varn_read_pba_string(&hw_, text, 10), VARN_ERR_NO_SPACE);
  EXPECT_EQ(varn_read_pba_string(&hw_, nullptr, 16), VARN_ERR_INVALID_ARGUMENT);
  g_failing_word = 0x16;
  EXPECT_EQ(varn_read_pba_num(&hw_, &pba), VARN_ERR_EEPROM);
}

// 0xFAFA in word 0x15 says the PBA is text and word 0x16 points to it, so there is no number to
// return. The block's first word is its length, counting itself: 6 means five words of two
// characters, high byte first, which make 10 characters and need 11 bytes.
TEST_F(NvmRecordsTest, PbaStoredAsText) {
  g_nvm[0x15] = 0xFAFA;
  g_nvm[0x16] = 0x100;
  const std::uint16_t block[6] = {6, ('G' << 8) | '1', ('2' << 8) | '3', ('4' << 8) | '5', ('6' << 8) | '-', ('0' << 8) | '9'};
  for (int i = 0; i < 6; ++i) g_nvm[0x100 + i] = block[i];
  std::uint32_t pba = 0;
  EXPECT_EQ(varn_read_pba_num(&hw_, &pba), VARN_NOT_IMPLEMENTED);
  std::uint8_t text[16] = {};
  EXPECT_EQ(varn_read_pba_string(&hw_, text, 10), VARN_ERR_NO_SPACE);
  ASSERT_EQ(varn_read_pba_string(&hw_, text, 11), VARN_SUCCESS);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(text)), "G123456-09");
  // A length word of 0xFFFF is an erased block and gets its own error, even though the marker and
  // the pointer are still valid.
  g_nvm[0x100] = 0xFFFF;
  EXPECT_EQ(varn_read_pba_string(&hw_, text, 16), VARN_ERR_PBA_SECTION);
}

// The raw calls take the buffer's size in words and demand that pointer plus length stay strictly
// below it. The block at 30 with length 4 passes in 40 words but fails in 34, although its last
// word, 33, would still fit.
TEST_F(NvmRecordsTest, PbaRawOnImagesStaysInside) {
  std::vector<std::uint16_t> image(40, 0);
  image[0x15] = 0xFAFA;
  image[0x16] = 30;
  image[30] = 4;
  std::uint16_t size = 0;
  ASSERT_EQ(varn_get_pba_block_size(&hw_, image.data(), 40, &size), VARN_SUCCESS);
  EXPECT_EQ(size, 4);
  // 22 words end just before word 0x16, so the pointer itself lies outside the buffer.
  EXPECT_EQ(varn_get_pba_block_size(&hw_, image.data(), 22, &size), VARN_ERR_PARAM);
  image[0x16] = 40;  // pointer at the image's end
  EXPECT_EQ(varn_get_pba_block_size(&hw_, image.data(), 40, &size), VARN_ERR_PARAM);
  image[0x16] = 30;
  std::uint16_t block[8] = {};
  VARN_PBA_RAW raw = {{0, 0}, block};
  ASSERT_EQ(varn_read_pba_raw(&hw_, image.data(), 40, 8, &raw), VARN_SUCCESS);
  EXPECT_EQ(block[0], 4);
  EXPECT_EQ(varn_read_pba_raw(&hw_, image.data(), 40, 3, &raw), VARN_ERR_PARAM);  // above the maximum
  EXPECT_EQ(varn_read_pba_raw(&hw_, image.data(), 34, 8, &raw), VARN_ERR_PARAM);  // block reaches the end
  raw.block = nullptr;
  EXPECT_EQ(varn_read_pba_raw(&hw_, image.data(), 40, 8, &raw), VARN_ERR_PARAM);
  EXPECT_EQ(varn_read_pba_raw(&hw_, image.data(), 40, 8, nullptr), VARN_ERR_PARAM);
  std::uint16_t out_block[4] = {4, 0x4142, 0x4344, 0x4546};
  VARN_PBA_RAW out = {{0xFAFA, 36}, out_block};
  EXPECT_EQ(varn_write_pba_raw(&hw_, image.data(), 40, &out), VARN_ERR_PARAM);  // 36 + 4 reaches the end
  // 35 + 4 = 39 stays below 40, so the block lands in words 35 to 38 and word[1] becomes the
  // image's pointer.
  out.word[1] = 35;
  ASSERT_EQ(varn_write_pba_raw(&hw_, image.data(), 40, &out), VARN_SUCCESS);
  EXPECT_EQ(image[0x16], 35);
  EXPECT_EQ(image[38], 0x4546);
  // With a null image the same record goes through the write slots into g_nvm, and the size of 0
  // is not held against it.
  ASSERT_EQ(varn_write_pba_raw(&hw_, nullptr, 0, &out), VARN_SUCCESS);
  EXPECT_EQ(g_nvm[0x15], 0xFAFA);
  EXPECT_EQ(g_nvm[38], 0x4546);
}

// Reading a missing address succeeds and fills it with 0xFF, so callers must check the bytes and
// not just the status. Writing without a pointer is an error, because there is no place to store
// the address.
TEST_F(NvmRecordsTest, SanAddressByPortAndItsAbsence) {
  std::uint8_t addr[6] = {};
  ASSERT_EQ(varn_get_san_mac_addr_generic(&hw_, addr), VARN_SUCCESS);  // pointer 0xFFFF
  for (std::uint8_t b : addr) EXPECT_EQ(b, 0xFF);
  const std::uint8_t san[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
  EXPECT_EQ(varn_set_san_mac_addr_generic(&hw_, san), VARN_ERR_NO_SAN_ADDR_PTR);
  g_nvm[0x28] = 0x200;
  // Port 1 uses words 3 to 5 of the block at 0x200. Bytes are stored low byte first, so 0x02, 0x11
  // becomes 0x1102 in word 0x203, while port 0's word 0x200 must stay untouched.
  hw_.mac.ops.set_lan_id = &LanId1;
  ASSERT_EQ(varn_set_san_mac_addr_generic(&hw_, san), VARN_SUCCESS);
  EXPECT_EQ(g_nvm[0x203], 0x1102);
  EXPECT_EQ(g_nvm[0x205], 0x5544);
  EXPECT_EQ(g_nvm[0x200], 0xFFFF);
  ASSERT_EQ(varn_get_san_mac_addr_generic(&hw_, addr), VARN_SUCCESS);
  EXPECT_EQ(std::memcmp(addr, san, 6), 0);
  // A read error in the middle word also ends in success with six 0xFF bytes, so no half-read
  // address is left in addr, which held the valid one before the call.
  g_failing_word = 0x204;
  ASSERT_EQ(varn_get_san_mac_addr_generic(&hw_, addr), VARN_SUCCESS);
  for (std::uint8_t b : addr) EXPECT_EQ(b, 0xFF);
}

// Word 0x27 points to the WWN block, whose first word must have its bit 0 set for the prefixes at
// +7 and +8 to count. Without the pointer or the bit the call succeeds with 0xFFFF, replacing what
// the caller's variable held.
TEST_F(NvmRecordsTest, WwnPrefixesAndFcoeBoot) {
  std::uint16_t wwnn = 0;
  std::uint16_t wwpn = 0;
  ASSERT_EQ(varn_get_wwn_prefix_generic(&hw_, &wwnn, &wwpn), VARN_SUCCESS);
  EXPECT_EQ(wwnn, 0xFFFF);
  g_nvm[0x27] = 0x300;
  g_nvm[0x300] = 1;
  g_nvm[0x307] = 0x1234;
  g_nvm[0x308] = 0x5678;
  ASSERT_EQ(varn_get_wwn_prefix_generic(&hw_, &wwnn, &wwpn), VARN_SUCCESS);
  EXPECT_EQ(wwnn, 0x1234);
  EXPECT_EQ(wwpn, 0x5678);
  g_nvm[0x300] = 0;
  ASSERT_EQ(varn_get_wwn_prefix_generic(&hw_, &wwnn, &wwpn), VARN_SUCCESS);
  EXPECT_EQ(wwnn, 0xFFFF);

  std::uint16_t state = 0;
  // With 0x20 clear in word 0x33 the status is not looked up and stays 0xFFFF. Once it is set,
  // word 0x17 leads to the block whose first word gives the state.
  g_nvm[0x33] = 0;
  ASSERT_EQ(varn_get_fcoe_boot_status_generic(&hw_, &state), VARN_SUCCESS);
  EXPECT_EQ(state, 0xFFFF);
  g_nvm[0x33] = 0x20;
  g_nvm[0x17] = 0x310;
  g_nvm[0x310] = 1;
  ASSERT_EQ(varn_get_fcoe_boot_status_generic(&hw_, &state), VARN_SUCCESS);
  EXPECT_EQ(state, 1);
  // Unlike the SAN address read, this one reports the failing word, and it still resets the state
  // from the earlier 1 to 0xFFFF.
  g_failing_word = 0x310;
  EXPECT_EQ(varn_get_fcoe_boot_status_generic(&hw_, &state), VARN_ERR_EEPROM);
  EXPECT_EQ(state, 0xFFFF);
}

struct EtrackCase {
  std::uint16_t low;
  std::uint16_t high;
  std::uint32_t etrack;
};

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the fixture's own.
class EtrackTest : public NvmRecordsTest, public ::testing::WithParamInterface<EtrackCase> {};

// With bit 15 set, word 0x2E is the upper half: 0x8001 and 0x1234 give 0x80011234. With it clear
// the halves trade places, and 0x0001 and 0x1234 give 0x12340001.
TEST_P(EtrackTest, WordOrderFollowsBit15OfTheHighWord) {
  g_nvm[0x2D] = GetParam().low;
  g_nvm[0x2E] = GetParam().high;
  VARN_NVM_VERSION version{};
  varn_get_etrack_id_generic(&hw_, &version);
  EXPECT_EQ(version.etrack_id, GetParam().etrack);
}

INSTANTIATE_TEST_SUITE_P(Words, EtrackTest,
                         ::testing::Values(EtrackCase{0x1234, 0x8001, 0x80011234}, EtrackCase{0x1234, 0x0001, 0x12340001}));

// Word 0x18 splits as 4, 8 and 4 bits: 0x2345 is major 2, minor 0x34, id 5. The or_ fields come
// from two words at +131 and +132 of the block word 0x17 points to, and the build straddles them:
// 0x0102 and 0x0304 give major 1, build 0x0203, patch 4.
TEST_F(NvmRecordsTest, VersionRecord) {
  g_nvm[0x18] = 0x2345;
  g_nvm[0x19] = 0x1011;
  g_nvm[0x29] = 0xA00B;
  g_nvm[0x2A] = 0x7777;
  g_nvm[0x1B] = 0x320;
  g_nvm[0x320] = 3;
  g_nvm[0x321] = 0x11;
  g_nvm[0x322] = 0x0102;
  g_nvm[0x323] = 0x0003;
  g_nvm[0x17] = 0x100;
  g_nvm[0x100 + 131] = 0x0102;
  g_nvm[0x100 + 132] = 0x0304;
  VARN_NVM_VERSION version{};
  varn_get_nvm_version(&hw_, &version);
  EXPECT_EQ(version.nvm_major, 2);
  EXPECT_EQ(version.nvm_minor, 0x34);
  EXPECT_EQ(version.nvm_id, 5);
  EXPECT_EQ(version.nvm2_minor, 0x01);
  EXPECT_EQ(version.word29_high, 0xA);
  EXPECT_EQ(version.word29_low, 0xB);
  EXPECT_EQ(version.word2a, 0x7777);
  EXPECT_EQ(version.phy_fw_high, 0xFF);  // no PHY firmware slot
  EXPECT_TRUE(version.or_valid);
  EXPECT_EQ(version.or_major, 1);
  EXPECT_EQ(version.or_build, 0x0203);
  EXPECT_EQ(version.or_patch, 4);
  varn_get_oem_product_version_generic(&hw_, &version);
  EXPECT_FALSE(version.oem_valid);  // capability low bits not 0
  g_nvm[0x321] = 0x20;
  varn_get_oem_product_version_generic(&hw_, &version);
  EXPECT_TRUE(version.oem_valid);
  EXPECT_EQ(version.oem_major, 1);
  EXPECT_EQ(version.oem_minor, 2);
  EXPECT_EQ(version.oem_release, 3);
}

// ---- protected blocks ----

TEST_F(NvmRecordsTest, BlockSizesByType) {
  g_nvm[0x09] = 0x100;
  g_nvm[0x100] = 5;
  VARN_PROTECTED_BLOCK section = {0x09, 0x200, true, 0, 0, 0xFFFF, nullptr};
  ASSERT_EQ(varn_get_protected_block_size(&hw_, &section, nullptr, 0), VARN_SUCCESS);
  EXPECT_EQ(section.size, 6u);
  g_nvm[0x17] = 0x110;
  g_nvm[0x111] = 0x0010;
  VARN_PROTECTED_BLOCK pba = {0x17, 0x80, true, 0, 0, 0xFFFF, nullptr};
  ASSERT_EQ(varn_get_protected_block_size(&hw_, &pba, nullptr, 0), VARN_SUCCESS);
  EXPECT_EQ(pba.size, 8u);
  g_nvm[0x20] = 0x120;
  g_nvm[0x121] = 0x2000;
  VARN_PROTECTED_BLOCK signed_block = {0x20, 0x1000, true, 0, 0, 0xFFFF, nullptr};
  ASSERT_EQ(varn_get_protected_block_size(&hw_, &signed_block, nullptr, 0), VARN_SUCCESS);
  EXPECT_EQ(signed_block.size, 16u);
  VARN_PROTECTED_BLOCK odd = {0x20, 0x40, true, 0, 0, 0xFFFF, nullptr};
  EXPECT_EQ(varn_get_protected_block_size(&hw_, &odd, nullptr, 0), VARN_ERR_INVALID_ARGUMENT);
  g_nvm[0x0A] = 0xFFFF;
  VARN_PROTECTED_BLOCK absent = {0x0A, 0x200, true, 0, 0, 0xFFFF, nullptr};
  ASSERT_EQ(varn_get_protected_block_size(&hw_, &absent, nullptr, 0), VARN_SUCCESS);
  EXPECT_EQ(absent.size, 0u);
  // From an image: words outside it are refused.
  std::vector<std::uint16_t> image(0x30, 0);
  // The pointer names the image's last word, 0x2F. Finding the size reads only the length word
  // there, so it succeeds although the section's body would not fit. Type 0x80 needs word 0x30 as
  // well and is refused.
  image[0x09] = 0x2F;
  image[0x2F] = 4;
  VARN_PROTECTED_BLOCK from_image = {0x09, 0x200, true, 0, 0, 0xFFFF, nullptr};
  ASSERT_EQ(varn_get_protected_block_size(&hw_, &from_image, image.data(), 0x30), VARN_SUCCESS);
  EXPECT_EQ(from_image.size, 5u);
  VARN_PROTECTED_BLOCK past = {0x09, 0x80, true, 0, 0, 0xFFFF, nullptr};
  EXPECT_EQ(varn_get_protected_block_size(&hw_, &past, image.data(), 0x30), VARN_ERR_INVALID_ARGUMENT);
  VARN_PROTECTED_BLOCK pointer_past = {0x30, 0x200, true, 0, 0, 0xFFFF, nullptr};
  EXPECT_EQ(varn_get_protected_block_size(&hw_, &pointer_past, image.data(), 0x30), VARN_ERR_INVALID_ARGUMENT);
}

// Mask bits that are set take the saved data, the others keep the current word: 0x5678 over 0x1234
// with mask 0xFF00 gives 0x5634.
TEST_F(NvmRecordsTest, MergeKeepsTheAdaptersBitsOutsideTheMask) {
  g_nvm[0x40] = 0x1234;
  g_nvm[0x41] = 0xABCD;
  std::uint16_t saved[2] = {0x5678, 0x9F9F};
  VARN_PROTECTED_BLOCK block = {0x40, 0x20, false, 0, 2, 0xFF00, saved};
  ASSERT_EQ(varn_write_protected_blocks(&hw_, &block, 1, nullptr, 0), VARN_SUCCESS);
  EXPECT_EQ(g_nvm[0x40], 0x5634);
  EXPECT_EQ(g_nvm[0x41], 0x9FCD);
  // Into an image: the current words still come from the adapter.
  std::vector<std::uint16_t> image(0x50, 0);
  // Puts back the word the first merge changed. The image holds zeros, so the 0x34 in its result
  // can only come from the adapter, which must itself stay unchanged.
  g_nvm[0x40] = 0x1234;
  ASSERT_EQ(varn_write_protected_blocks(&hw_, &block, 1, image.data(), 0x50), VARN_SUCCESS);
  EXPECT_EQ(image[0x40], 0x5634);
  EXPECT_EQ(g_nvm[0x40], 0x1234);
  // The block covers words 0x40 and 0x41, so an image of 0x41 words is one short.
  EXPECT_EQ(varn_write_protected_blocks(&hw_, &block, 1, image.data(), 0x41), VARN_ERR_INVALID_ARGUMENT);
  VARN_PROTECTED_BLOCK no_data = block;
  no_data.data = nullptr;
  VARN_PROTECTED_BLOCK pair[2] = {block, no_data};
  g_nvm[0x40] = 0x1234;
  EXPECT_EQ(varn_write_protected_blocks(&hw_, pair, 2, nullptr, 0), VARN_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(g_nvm[0x40], 0x1234);  // refused before anything was written
  // An absent section is not merged and not an error.
  VARN_PROTECTED_BLOCK absent = {0x0B, 0x200, true, 0, 2, 0xFFFF, saved};
  EXPECT_EQ(varn_write_protected_blocks(&hw_, &absent, 1, nullptr, 0), VARN_SUCCESS);
}

// The block starts one word past the pointed one, so its three words are 0x101 to 0x103. An image
// of 0x104 words just holds them; one of 0x103 does not.
TEST_F(NvmRecordsTest, ReadBlocksFromAdapterAndImage) {
  g_nvm[0x09] = 0x100;
  for (int i = 0; i < 4; ++i) g_nvm[0x101 + i] = static_cast<std::uint16_t>(0x11 * (i + 1));
  std::uint16_t data[3] = {};
  VARN_PROTECTED_BLOCK block = {0x09, 0x1, true, 1, 3, 0xFFFF, data};
  ASSERT_EQ(varn_read_protected_blocks(&hw_, &block, 1, nullptr, 0), VARN_SUCCESS);
  EXPECT_EQ(data[2], 0x33);
  std::vector<std::uint16_t> image(0x104, 0);
  image[0x09] = 0x100;
  image[0x103] = 0x77;
  ASSERT_EQ(varn_read_protected_blocks(&hw_, &block, 1, image.data(), 0x104), VARN_SUCCESS);
  EXPECT_EQ(data[2], 0x77);
  EXPECT_EQ(varn_read_protected_blocks(&hw_, &block, 1, image.data(), 0x103), VARN_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(varn_read_protected_blocks(&hw_, nullptr, 1, nullptr, 0), VARN_ERR_INVALID_ARGUMENT);
}

// The type argument is a set of bits: 0x1008 picks rows of type 0x0008 and of type 0x1000. A null
// output array asks only for the count, which lets a caller size its array before the second call.
TEST_F(NvmRecordsTest, SelectionFromTheTable) {
  hw_.eeprom.ops.get_protected_blocks = varn_get_protected_blocks_Yarvel;
  g_nvm[0x07] = 0x100;  // rows 0 and 1 point to sections, type 0x0008
  g_nvm[0x08] = 0x110;
  g_nvm[0x20] = 0x120;  // row 19: signed block, absent unless it starts with 0x4C56
  g_nvm[0x120] = 0x1111;
  g_nvm[0x121] = 0x0400;
  std::uint16_t count = 0;
  ASSERT_EQ(varn_get_protected_blocks(&hw_, nullptr, &count, 0x1008, nullptr, 0), VARN_SUCCESS);
  EXPECT_EQ(count, 2);
  g_nvm[0x120] = 0x4C56;
  ASSERT_EQ(varn_get_protected_blocks(&hw_, nullptr, &count, 0x1008, nullptr, 0), VARN_SUCCESS);
  EXPECT_EQ(count, 3);
  VARN_PROTECTED_BLOCK out[3] = {};
  std::uint16_t room = 2;
  // Too little room still fills the records that fit and leaves the caller's count alone, so after
  // this error the array is partly written.
  EXPECT_EQ(varn_get_protected_blocks(&hw_, out, &room, 0x1008, nullptr, 0), VARN_ERR_NO_SPACE);
  EXPECT_EQ(out[1].word_offset, 0x08u);  // two records copied before the refusal
  EXPECT_EQ(out[2].word_offset, 0u);
  EXPECT_EQ(room, 2);
  room = 3;
  ASSERT_EQ(varn_get_protected_blocks(&hw_, out, &room, 0x1008, nullptr, 0), VARN_SUCCESS);
  EXPECT_EQ(out[2].size, 2u);
  EXPECT_EQ(varn_get_protected_blocks(&hw_, out, nullptr, 0x1008, nullptr, 0), VARN_ERR_INVALID_ARGUMENT);
}

// The tables are shared by every adapter of a generation: a size found on
// one adapter must not be handed to the next.
TEST_F(NvmRecordsTest, SizesFoundStayWithTheAdapter) {
  hw_.eeprom.ops.get_protected_blocks = varn_get_protected_blocks_Yarvel;
  g_nvm[0x09] = 0x100;
  g_nvm[0x100] = 5;
  VARN_PROTECTED_BLOCK out[4] = {};
  std::uint16_t room = 4;
  ASSERT_EQ(varn_get_protected_blocks(&hw_, out, &room, 0x200, nullptr, 0), VARN_SUCCESS);
  EXPECT_EQ(out[0].size, 6u);
  // If the first call had stored 6 in the shared table row, this second call would return it again
  // instead of 9 + 1 = 10.
  g_nvm[0x100] = 9;  // the next adapter's section is longer
  ASSERT_EQ(varn_get_protected_blocks(&hw_, out, &room, 0x200, nullptr, 0), VARN_SUCCESS);
  EXPECT_EQ(out[0].size, 10u);
  hw_.eeprom.ops.get_protected_blocks = varn_get_protected_blocks_Mendo;
  g_nvm[0x2F] = 0x200;
  room = 4;
  ASSERT_EQ(varn_get_protected_blocks(&hw_, out, &room, 0x100000, nullptr, 0), VARN_SUCCESS);
  // The words at 0x200 are still erased, so this size is not taken from a length word stored
  // there.
  EXPECT_EQ(out[0].size, 512u);
}

// ---- the Mendo checksum over an image ----

class MendoImageTest : public NvmRecordsTest {
 protected:
  // Words 0 to 0x41 hold their own index so that leaving one out changes the sum, and words 2 to
  // 14 are erased so that no section is added until a test sets a pointer. The NVM size of 0x800
  // is larger than the image, which keeps "past the buffer" apart from "past the NVM".
  void SetUp() override {
    NvmRecordsTest::SetUp();
    hw_.mac.type = VARN_MAC_MENDO;
    hw_.eeprom.size_words = 0x800;
    image_.assign(0x100, 0);
    for (int i = 0; i < 0x42; ++i) image_[i] = static_cast<std::uint16_t>(i);
    for (int i = 2; i <= 14; ++i) image_[i] = 0xFFFF;
  }
  // Sums modulo 0x10000, as the 16-bit checksum needs.
  std::uint16_t Sum(std::uint32_t first, std::uint32_t count) const {
    std::uint16_t sum = 0;
    for (std::uint32_t i = first; i < first + count; ++i) sum = static_cast<std::uint16_t>(sum + image_[i]);
    return sum;
  }
  // Leaves out word 0x3F, the checksum's own place, since a checksum cannot cover itself.
  std::uint16_t AreaSum() const {
    return static_cast<std::uint16_t>(Sum(0, 0x42) - image_[0x3F]);
  }
  std::vector<std::uint16_t> image_;
};

// The result is 32 bits wide so that errors can be negative and a checksum is a value from 0 to
// 0xFFFF. With the fixture's words the area sums to 0x7AD, so the checksum is 0xBABA - 0x7AD =
// 0xB30D.
TEST_F(MendoImageTest, AreaIs66Words) {
  const std::int32_t checksum = varn_calc_checksum_Mendo(&hw_, image_.data(), 66);
  EXPECT_EQ(checksum, static_cast<std::uint16_t>(0xBABA - AreaSum()));
  EXPECT_EQ(varn_calc_checksum_Mendo(&hw_, image_.data(), 65), VARN_ERR_PARAM);
}

TEST_F(MendoImageTest, SectionsByLengthWordAndFixedSize) {
  image_[2] = 0x50;  // by its length word
  image_[0x50] = 3;
  for (int i = 0x51; i < 0x54; ++i) image_[i] = 0x100;
  image_[4] = 0x60;  // never a pointer
  image_[6] = 0x80;  // 36 words from the pointed word itself
  image_[0x80] = 0xFFFF;
  for (int i = 0x81; i < 0x80 + 36; ++i) image_[i] = 2;
  image_[7] = 0xC0;  // 8 words, whatever the pointed word holds
  image_[0xC0] = 0;
  for (int i = 0xC1; i < 0xC8; ++i) image_[i] = 1;
  // AreaSum must run after the pointers are set, because the pointer words are part of the area,
  // including word 4. The sections add 0x300 without the length word, 0xFFFF + 70 which wraps to
  // 0x45, and 7.
  const std::uint16_t expected = static_cast<std::uint16_t>(
      0xBABA - (AreaSum() + 0x300 + static_cast<std::uint16_t>(0xFFFF + 35 * 2) + 7));
  EXPECT_EQ(varn_calc_checksum_Mendo(&hw_, image_.data(), 0x100), expected);
}

// The length counts the words after the length word: from 0xF0, a length of 0x10 would reach word
// 0x100, while 0x0F ends on 0xFF.
TEST_F(MendoImageTest, SectionsThatLeaveTheBufferAreRefused) {
  image_[3] = 0x100;  // equal to the buffer size
  EXPECT_EQ(varn_calc_checksum_Mendo(&hw_, image_.data(), 0x100), VARN_ERR_PARAM);
  image_[3] = 0xF0;
  image_[0xF0] = 0x10;  // length runs past the end
  EXPECT_EQ(varn_calc_checksum_Mendo(&hw_, image_.data(), 0x100), VARN_ERR_PARAM);
  image_[0xF0] = 0x0F;  // ends on the last word
  EXPECT_GE(varn_calc_checksum_Mendo(&hw_, image_.data(), 0x100), 0);
  // Clears the previous pointer so that only word 6 can cause the refusal: 0xE0 + 36 = 0x104.
  image_[3] = 0xFFFF;
  image_[6] = 0xE0;  // 36 fixed words from 0xE0 pass the end
  EXPECT_EQ(varn_calc_checksum_Mendo(&hw_, image_.data(), 0x100), VARN_ERR_PARAM);
  image_[6] = 0x900;  // beyond the NVM: skipped silently
  EXPECT_GE(varn_calc_checksum_Mendo(&hw_, image_.data(), 0x100), 0);
}

}  // namespace
}  // namespace varn_test
