// Software semaphore, software/firmware sync (generic and Yarvel forms) and
// the firmware host interface, on a fake device whose semaphore bits are
// taken by a read that returns them clear, as the controller's are.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "sdk/oxa/adapters/module3/tests/varn_fake_device.h"
#include "sdk/oxa/adapters/module3/tests/varn_test_values.h"
#include "sdk/oxa/adapters/module3/varn_api.h"
#include "sdk/oxa/adapters/module3/varn_common.h"
#include "sdk/oxa/adapters/module3/varn_device_ids.h"
#include "sdk/oxa/adapters/module3/varn_yarvel.h"

namespace varn_test {
namespace {


// A bit that a read returning it clear sets.
FakeDevice::ReadHook TakenByRead(std::uint32_t bit) {
  // The first read of a clear register returns 0 and leaves the bit set, so the reader owns it;
  // the next read sees it set and has to wait. Writing the bit clear gives it back.
  return [bit](std::uint32_t& stored) {
    const std::uint32_t seen = stored;
    stored |= bit;
    return seen;
  };
}

// Holds a fake device and a hand-filled hardware structure. The generic sync routines are the
// default; a test calls UseYarvel first if it needs the other form.
class SyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    device_.on_read[kSwsm] = TakenByRead(0x1);
    // Zeroing leaves the flags off and the unused operation slots null, so a test meets nothing
    // but what is set below.
    std::memset(static_cast<void*>(&hw_), 0, sizeof(hw_));
    hw_.mac.type = VARN_MAC_FRANDLE;
    hw_.reg_table = &varn_reg_table_sulvek_frandle;
    hw_.mac.ops.acquire_swfw_sync = varn_acquire_swfw_sync;
    hw_.mac.ops.release_swfw_sync = varn_release_swfw_sync;
  }
  // Switches type, register table and sync routines together, since they belong to one generation.
  // The SWSM hook stays, because this form takes SMBI first and then bit 31 of the sync register,
  // which from here on is taken by a read too.
  void UseYarvel(std::uint32_t mac_type = VARN_MAC_YARVEL) {
    hw_.mac.type = mac_type;
    hw_.reg_table = &varn_reg_table_yarvel;
    hw_.mac.ops.acquire_swfw_sync = varn_acquire_swfw_sync_Yarvel;
    hw_.mac.ops.release_swfw_sync = varn_release_swfw_sync_Yarvel;
    device_.on_read[kSync] = TakenByRead(0x80000000);
  }

  FakeDevice device_;
  // Declared after device_, which it points to: it is built later and destroyed earlier.
  DeviceRoutes routes_{&device_};
  VARN_HW hw_;
};

TEST_F(SyncTest, TakesAndGivesBackTheSoftwareBitUnderTheSemaphore) {
  ASSERT_EQ(varn_mac_acquire_swfw_sync(&hw_, VARN_SYNC_EEPROM), VARN_SUCCESS);
  EXPECT_EQ(device_.regs[kSync], 0x1u);
  EXPECT_EQ(device_.regs[kSwsm] & 0x3u, 0u);  // semaphore released again
  varn_mac_release_swfw_sync(&hw_, VARN_SYNC_EEPROM);
  EXPECT_EQ(device_.regs[kSync], 0u);
  // The semaphore bits read 0 both before and after, so the read count is what proves that the
  // semaphore was really used.
  EXPECT_GT(device_.ReadsOf(kSwsm), 0u);
}

TEST_F(SyncTest, SkipFlagLeavesTheSoftwareSemaphoreUntouched) {
  hw_.mac.skip_nvm_semaphore = true;
  ASSERT_EQ(varn_mac_acquire_swfw_sync(&hw_, VARN_SYNC_EEPROM), VARN_SUCCESS);
  EXPECT_EQ(device_.regs[kSync], 0x1u);
  varn_mac_release_swfw_sync(&hw_, VARN_SYNC_EEPROM);
  EXPECT_EQ(device_.regs[kSync], 0u);
  EXPECT_EQ(device_.ReadsOf(kSwsm), 0u);
  EXPECT_EQ(device_.WritesTo(kSwsm), 0u);
}

TEST_F(SyncTest, StaleBitIsForcedOutOnceThenTheSyncIsGranted) {
  device_.regs[kSync] = 0x1;  // left by a crashed holder
  EXPECT_EQ(varn_mac_acquire_swfw_sync(&hw_, VARN_SYNC_EEPROM), VARN_ERR_SWFW_SYNC);
  // The whole window of 200 tries at 5 ms, one second, passes before the bit is cleared. The call
  // that clears it still fails; the next one gets the sync.
  EXPECT_GE(device_.NowUs(), 200u * 5000u);
  EXPECT_EQ(device_.regs[kSync], 0u);
  EXPECT_EQ(varn_mac_acquire_swfw_sync(&hw_, VARN_SYNC_EEPROM), VARN_SUCCESS);
  EXPECT_EQ(device_.regs[kSync], 0x1u);
}

// The software bit for the host interface is bit 10 and the firmware's is bit 15. Bit 14 belongs
// to something else and must neither block the request nor be altered by it.
TEST_F(SyncTest, HostInterfaceMaskChecksFirmwareBit15) {
  device_.regs[kSync] = 1u << 14;  // another resource's firmware bit
  ASSERT_EQ(varn_mac_acquire_swfw_sync(&hw_, VARN_SYNC_MNG), VARN_SUCCESS);
  EXPECT_EQ(device_.regs[kSync], (1u << 14) | (1u << 10));
  device_.regs[kSync] = 1u << 15;  // the firmware holds the host interface
  EXPECT_EQ(varn_mac_acquire_swfw_sync(&hw_, VARN_SYNC_MNG), VARN_ERR_SWFW_SYNC);
  EXPECT_EQ(device_.regs[kSync], 0u);  // forced out after the window
}

TEST_F(SyncTest, SemaphoreNeverFreeFailsAtOnce) {
  device_.on_read.erase(kSwsm);
  // Another driver holds SMBI and keeps it even when it is written clear.
  device_.on_write[kSwsm] = [](std::uint32_t& stored, std::uint32_t written) { stored = written | 0x1; };
  device_.regs[kSwsm] = 0x1;
  EXPECT_EQ(varn_get_eeprom_semaphore(&hw_), VARN_ERR_EEPROM);
  device_.regs[kSwsm] = 0x1;
  const std::uint64_t before = device_.NowUs();
  EXPECT_EQ(varn_mac_acquire_swfw_sync(&hw_, VARN_SYNC_EEPROM), VARN_ERR_SWFW_SYNC);
  EXPECT_LT(device_.NowUs() - before, 1000000u);  // one semaphore attempt, not the sync window
  EXPECT_EQ(device_.regs[kSync], 0u);
}

TEST_F(SyncTest, SwesmbiThatNeverSticksIsRefused) {
  // SMBI can be taken, but the second bit is dropped by each write and cannot be claimed. The
  // routine must then hand SMBI back instead of leaving it held.
  device_.on_write[kSwsm] = [](std::uint32_t& stored, std::uint32_t written) { stored = written & ~0x2u; };
  EXPECT_EQ(varn_get_eeprom_semaphore(&hw_), VARN_ERR_EEPROM);
  EXPECT_EQ(device_.regs[kSwsm] & 0x3u, 0u);
}

TEST_F(SyncTest, YarvelFirmwareHolderIsOverriddenAfterTheWindow) {
  UseYarvel();
  // Unlike a leftover software bit, a firmware bit does not make the request fail: after one
  // second the sync is granted on top of it, 0x20 | 0x1 = 0x21.
  device_.regs[kSync] = 0x20;  // firmware NVM bit held throughout
  ASSERT_EQ(varn_mac_acquire_swfw_sync(&hw_, VARN_SYNC_EEPROM), VARN_SUCCESS);
  EXPECT_GE(device_.NowUs(), 200u * 5000u);
  EXPECT_EQ(device_.regs[kSync], 0x21u);  // REGSMP given back, software bit over the firmware's
}

TEST_F(SyncTest, YarvelHardwareBitBlocksOnlyTheNvm) {
  UseYarvel();
  // Bit 4 matters to requests for the NVM. PHY0 uses bit 1, so it is granted with no time spent,
  // and 0x10 stays set beside it.
  device_.regs[kSync] = 0x10;  // a commit runs
  ASSERT_EQ(varn_mac_acquire_swfw_sync(&hw_, VARN_SYNC_PHY0), VARN_SUCCESS);
  EXPECT_EQ(device_.NowUs(), 0u);
  EXPECT_EQ(device_.regs[kSync], 0x12u);
}

TEST_F(SyncTest, YarvelStaleSoftwareBitFailsOnceThenSucceeds) {
  UseYarvel(VARN_MAC_MENDO);
  // The EEPROM bit is the one asked for, yet the host-interface bit 0x400 is cleared with it when
  // the wait runs out.
  device_.regs[kSync] = 0x400 | 0x1;
  EXPECT_EQ(varn_mac_acquire_swfw_sync(&hw_, VARN_SYNC_EEPROM), VARN_ERR_SWFW_SYNC);
  EXPECT_GE(device_.NowUs(), 1000u * 5000u);  // Mendo's longer window
  EXPECT_EQ(device_.regs[kSync], 0u);
  EXPECT_EQ(varn_mac_acquire_swfw_sync(&hw_, VARN_SYNC_EEPROM), VARN_SUCCESS);
  EXPECT_EQ(device_.regs[kSync], 0x1u);
}

TEST_F(SyncTest, YarvelSkipFlagNeverTouchesTheSoftwareSemaphore) {
  UseYarvel();
  hw_.mac.skip_nvm_semaphore = true;
  ASSERT_EQ(varn_mac_acquire_swfw_sync(&hw_, 0x1806), VARN_SUCCESS);
  varn_mac_release_swfw_sync(&hw_, 0x1806);
  varn_clean_swfw_sync_Yarvel(&hw_);
  EXPECT_EQ(device_.ReadsOf(kSwsm), 0u);
  EXPECT_EQ(device_.WritesTo(kSwsm), 0u);
  // Also shows that bit 31, taken by the reads, was given back by the acquire, the release and the
  // clean-up.
  EXPECT_EQ(device_.regs[kSync], 0u);
}

TEST_F(SyncTest, YarvelRegsmpNeverFreeRefusesTheSync) {
  UseYarvel();
  // Without the hook, reads keep returning bit 31 set, as if another holder did not let go. SMBI
  // was already taken by then and must be released on the way out.
  device_.on_read.erase(kSync);
  device_.regs[kSync] = 0x80000000;
  EXPECT_EQ(varn_mac_acquire_swfw_sync(&hw_, VARN_SYNC_EEPROM), VARN_ERR_SWFW_SYNC);
  EXPECT_EQ(device_.regs[kSwsm] & 1u, 0u);  // SMBI given back
}

// ---- host interface ----

class HostInterfaceTest : public SyncTest {
 protected:
  void SetUp() override {
    SyncTest::SetUp();
    device_.regs[kHiControl] = 0x1;
    // Plays the firmware. A write with bit 1 set is a command: the reply replaces the buffer, then
    // bit 1 is dropped for completion and bit 2 reports a valid status. When silent, bit 1 stays
    // set and the driver times out.
    device_.on_write[kHiControl] = [this](std::uint32_t& stored, std::uint32_t written) {
      stored = written;
      if ((written & 0x2) == 0) return;
      ++commands_;
      if (silent_) return;
      for (std::size_t i = 0; i < reply_.size(); ++i) device_.regs[kHiBuffer + 4 * i] = reply_[i];
      stored = (written & ~0x6u) | (status_valid_ ? 0x4u : 0u);
    };
  }
  // With no words here, the request stays in the buffer and is read back as its own reply.
  std::vector<std::uint32_t> reply_;
  bool status_valid_ = true;
  bool silent_ = false;
  int commands_ = 0;
};

TEST_F(HostInterfaceTest, LengthBounds) {
  // One word more than the largest block, so that the 1793-byte calls stay inside the array even
  // if they were carried out.
  std::vector<std::uint32_t> buffer(VARN_HI_MAX_BLOCK_BYTES / 4 + 1, 0);
  EXPECT_EQ(varn_hic_unlocked(&hw_, buffer.data(), 1792, 10), VARN_SUCCESS);
  EXPECT_EQ(varn_hic_unlocked(&hw_, buffer.data(), 1793, 10), VARN_ERR_HOST_INTERFACE_COMMAND);
  EXPECT_EQ(varn_host_interface_command(&hw_, buffer.data(), 1793, 10, false), VARN_ERR_HOST_INTERFACE_COMMAND);
  EXPECT_EQ(varn_hic_unlocked(&hw_, buffer.data(), 0, 10), VARN_ERR_HOST_INTERFACE_COMMAND);
  EXPECT_EQ(varn_hic_unlocked(&hw_, buffer.data(), 10, 10), VARN_ERR_INVALID_ARGUMENT);
  // Of all the calls above, the 1792-byte one alone reached the device; the others were refused
  // before a command was issued.
  EXPECT_EQ(commands_, 1);
  device_.regs[kHiControl] = 0;  // host interface off: refused before the alignment test
  EXPECT_EQ(varn_hic_unlocked(&hw_, buffer.data(), 10, 10), VARN_ERR_HOST_INTERFACE_COMMAND);
  EXPECT_EQ(device_.regs[0x15F0C] & 0x200u, 0x200u);
}

TEST_F(HostInterfaceTest, NoCompletionOrNoStatusFails) {
  std::uint32_t buffer[4] = {0x000000DD, 0, 0, 0};
  status_valid_ = false;
  EXPECT_EQ(varn_hic_unlocked(&hw_, buffer, 16, 10), VARN_ERR_HOST_INTERFACE_COMMAND);
  status_valid_ = true;
  silent_ = true;
  const std::uint64_t before = device_.NowUs();
  EXPECT_EQ(varn_hic_unlocked(&hw_, buffer, 16, 10), VARN_ERR_HOST_INTERFACE_COMMAND);
  // The timeout counts milliseconds, so 10 means 10,000 us on the fake clock.
  EXPECT_EQ(device_.NowUs() - before, 10u * 1000u);
  // The device is still silent here, so this command succeeds without any completion at all.
  buffer[0] = 0x38;  // this command's status is not looked at
  EXPECT_EQ(varn_hic_unlocked(&hw_, buffer, 16, 10), VARN_SUCCESS);
}

TEST_F(HostInterfaceTest, LongReplyLengthTakesThreeBitsFromByteTwo) {
  reply_.assign(80, 0xA5A5A5A5);
  // Byte 1 gives the low part, 0x10, and the top three bits of byte 2 the high part: 0x20 >> 5 =
  // 1, hence 0x100. Together they make 0x110, or 272 bytes.
  reply_[0] = 0x31 | (0x10 << 8) | (0x20 << 16);
  std::vector<std::uint32_t> buffer(71, 0);
  buffer[0] = 0x31;
  ASSERT_EQ(varn_host_interface_command(&hw_, buffer.data(), 284, 10, true), VARN_SUCCESS);
  // Data length 0x110: words 1 to (0x110 + 3) / 4 = 68 are read back, no more.
  EXPECT_EQ(buffer[68], 0xA5A5A5A5u);
  EXPECT_EQ(buffer[69], 0u);
  EXPECT_EQ(device_.ReadsOf(kHiBuffer + 68 * 4), 1u);
  EXPECT_EQ(device_.ReadsOf(kHiBuffer + 69 * 4), 0u);
  EXPECT_EQ(device_.regs[kSync], 0u);  // the host-interface bit is given back
  // The reply needs 12 bytes beyond its 272 of data, 284 in all. A buffer of 280 is refused, and
  // the sync bit must be free again after that failure too.
  EXPECT_EQ(varn_host_interface_command(&hw_, buffer.data(), 280, 10, true), VARN_ERR_HOST_INTERFACE_COMMAND);
  EXPECT_EQ(device_.regs[kSync], 0u);
}

TEST_F(HostInterfaceTest, ByteChecksum) {
  const std::uint8_t abc[3] = {'a', 'b', 'c'};
  // 97 + 98 + 99 = 294 = 0x126; the low byte 0x26 negated is 0xDA, so that data and checksum add
  // up to 0 in a byte.
  EXPECT_EQ(varn_calculate_checksum(abc, 3), 0xDA);
  EXPECT_EQ(varn_calculate_checksum(nullptr, 3), 0);
}

TEST_F(HostInterfaceTest, DriverVersionBlockAndReplyStatus) {
  hw_.bus.func = 1;
  reply_ = {0xDD | (1u << 16), 0, 0};
  EXPECT_EQ(varn_set_fw_drv_ver_generic(&hw_, 1, 2, 3, 4, 0, nullptr), VARN_SUCCESS);
  EXPECT_EQ(commands_, 1);
  // The block as written: header with checksum, function, versions fourth to first.
  std::vector<std::uint32_t> sent;
  // Taken from the write log, because the reply has overwritten the buffer registers by now.
  for (const auto& [offset, value] : device_.writes) {
    if (offset >= kHiBuffer && offset < kHiBuffer + 12) sent.push_back(value);
  }
  ASSERT_EQ(sent.size(), 3u);
  std::uint8_t bytes[12];
  for (int i = 0; i < 12; ++i) bytes[i] = static_cast<std::uint8_t>(sent[i / 4] >> (8 * (i % 4)));
  EXPECT_EQ(bytes[0], 0xDD);
  EXPECT_EQ(bytes[1], 5);
  EXPECT_EQ(bytes[4], 1);
  EXPECT_EQ(bytes[5], 4);
  EXPECT_EQ(bytes[8], 1);
  std::uint8_t sum = 0;
  // Four header bytes and the five of data announced in byte 1 are summed; the three bytes after
  // them do not enter the checksum.
  for (int i = 0; i < 9; ++i) sum = static_cast<std::uint8_t>(sum + bytes[i]);
  EXPECT_EQ(sum, 0);

  reply_ = {0xDD | (2u << 16), 0, 0};
  EXPECT_EQ(varn_set_fw_drv_ver_generic(&hw_, 1, 2, 3, 4, 0, nullptr), VARN_ERR_HOST_INTERFACE_COMMAND);
  EXPECT_EQ(commands_, 2);  // a refusal is an answer: no retry
  // Without a valid status there is no answer to act on, so the command is repeated: four attempts
  // bring the count from 2 to 6.
  status_valid_ = false;
  EXPECT_EQ(varn_set_fw_drv_ver_generic(&hw_, 1, 2, 3, 4, 0, nullptr), VARN_ERR_HOST_INTERFACE_COMMAND);
  EXPECT_EQ(commands_, 6);  // four attempts
}

TEST_F(HostInterfaceTest, ManageabilityTests) {
  hw_.mac.type = VARN_MAC_SULVEK;
  // The same value 0x4 counts as manageability on Frandle but not on Sulvek, where the answer is
  // false whatever the register holds.
  device_.regs[0x10148] = 0x4;
  EXPECT_FALSE(varn_fw_manageability_present(&hw_));
  hw_.mac.type = VARN_MAC_FRANDLE;
  EXPECT_TRUE(varn_fw_manageability_present(&hw_));
  EXPECT_FALSE(varn_fw_manageability_active(&hw_));  // 0x5820 bit 17 clear
  device_.regs[0x5820] = 1u << 17;
  EXPECT_TRUE(varn_fw_manageability_active(&hw_));
  // On Frandle bit 29 here overrules the enable bit 17, which is still set.
  device_.regs[0x10150] = 1u << 29;
  EXPECT_FALSE(varn_fw_manageability_active(&hw_));
  // The register values are left as they were, and the answer turns true with the type and table
  // alone. Changing 0x10148 from 0x4 to 0x6 then turns it off.
  hw_.mac.type = VARN_MAC_MENDO;
  hw_.reg_table = &varn_reg_table_mendo;
  EXPECT_TRUE(varn_fw_manageability_active(&hw_));
  device_.regs[0x10148] = 0x6;
  EXPECT_FALSE(varn_fw_manageability_active(&hw_));
}

}  // namespace
}  // namespace varn_test
