// Mailbox and host-interface paths against the fake's plain registers.
#include <gtest/gtest.h>

#include <vector>

#include "sdk/oxa/adapters/module0/ombel_manage.h"
#include "sdk/oxa/adapters/module0/ombel_mbx.h"
#include "sdk/oxa/adapters/module0/ombel_vf.h"
#include "sdk/oxa/adapters/module0/tests/ombel_test_rig.h"

namespace ombel_test {
namespace {

// Checks the mailbox between a virtual function and its PF, and the host interface to the
// manageability firmware, on a FakeDevice that merely stores what is written. Nobody answers on
// the other side, so a test plays the peer by planting register values, and a command left alone
// runs into its timeout. MailboxTest sets up the VF's mailbox and HostInterfaceTest a type with
// firmware present. Results are read from the register log, from NowUs() and from the fields the
// calls change in the record.
constexpr std::uint32_t kVfControl = 0xC40;
// Start of the mailbox buffer, 16 words of 4 bytes; word 0 is the message header.
constexpr std::uint32_t kVfBuffer = 0x800;
// Control register of the host interface. Bit 1 is set by the driver to start a command and is
// cleared by the firmware.
constexpr std::uint32_t kHicr = 0x8F00;

// A VF record with its mailbox operations and parameters in place. The parameters leave poll_count
// at 0, which makes posted calls fail at once, so a test that wants a message sent sets a budget
// first.
class MailboxTest : public LoggedTest {
 protected:
  MailboxTest() {
    record.hw.mac.type = OMBEL_MAC_JARNEL_VF;
    ombel_init_mbx_ops_generic(&record.hw);
    (void)ombel_init_mbx_params_vf(&record.hw);
  }
  FakeDevice device;
  Record record{device};
};

// At 17 words a message is one longer than the buffer. A write is refused before it touches the
// device, since a shortened message would mislead the receiver, while a read is cut to 16 words
// and succeeds.
TEST_F(MailboxTest, MessagesLongerThanTheMailbox) {
  std::uint32_t message[17] = {};
  device.ClearAccesses();
  EXPECT_EQ(ombel_write_mbx(&record.hw, message, 17, 0), OMBEL_ERR_MBX);
  EXPECT_TRUE(device.accesses().empty());
  ASSERT_EQ(ombel_read_mbx(&record.hw, message, 17, 0), OMBEL_SUCCESS);
  int buffer_reads = 0;
  // The window reaches well past the 16 words, so a seventeenth read at 0x840 would be counted
  // too.
  for (const Access& a : device.accesses()) {
    if (!a.write && a.offset >= kVfBuffer && a.offset < kVfBuffer + 0x100) ++buffer_reads;
  }
  EXPECT_EQ(buffer_reads, 16);
}

TEST_F(MailboxTest, PostedWriteUsesUpItsBudget) {
  std::uint32_t message[2] = {5, 7};
  // Straight after the parameters the budget is 0.
  EXPECT_EQ(ombel_write_posted_mbx(&record.hw, message, 2, 0), OMBEL_ERR_MBX);
  EXPECT_TRUE(device.WritesTo(kVfBuffer).empty());
  record.hw.mbx.poll_count = 3;
  device.ClearAccesses();
  const std::uint64_t start = NowUs();
  EXPECT_EQ(ombel_write_posted_mbx(&record.hw, message, 2, 0), OMBEL_ERR_MBX);
  EXPECT_EQ(NowUs() - start, 2u * 500);  // two waits between three checks
  // A timeout zeroes the budget, so later posted calls fail immediately until something sets it
  // again.
  EXPECT_EQ(record.hw.mbx.poll_count, 0u);
  EXPECT_EQ(device.WritesTo(kVfBuffer), std::vector<std::uint32_t>{5});
  // Three acknowledge checks after the write (each one control read), the
  // write itself took the lock and cleared stale bits with three more.
  EXPECT_EQ(device.ReadsOf(kVfControl), 3 + 3);
}

TEST_F(MailboxTest, StickyMessageBitSurvivesUntilConsumed) {
  device.regs[kVfControl] = 0x10;
  EXPECT_EQ(ombel_read_v2p_mailbox(&record.hw) & 0x10, 0x10u);
  // Zeroing the register imitates bits that vanish once read. From here on the message is known
  // only from what the earlier read kept in the record; the acknowledge check must leave that
  // alone, and the first message check uses it up.
  device.regs[kVfControl] = 0;
  EXPECT_EQ(ombel_check_for_ack_vf(&record.hw, 0), OMBEL_ERR_MBX);
  EXPECT_EQ(ombel_check_for_msg_vf(&record.hw, 0), OMBEL_SUCCESS);
  EXPECT_EQ(ombel_check_for_msg_vf(&record.hw, 0), OMBEL_ERR_MBX);
  EXPECT_EQ(record.hw.mbx.requests_seen, 1u);
}

// Each address is reduced to a 12-bit hash and two hashes share a word, the even one in the low
// half, so 30 hashes fill words 1 to 15. Address 17 has bytes 0x10 and 0x11, giving 0x111 in the
// upper half of word 9. The header for 31 addresses is 3 | 30 << 16 | 1 << 23 = 0x9E0003, where
// bit 23 tells the PF that the list was cut.
TEST_F(MailboxTest, MulticastListIsCutToThirtyHashes) {
  record.hw.mac.mc_table_size = 128;
  record.hw.mbx.poll_count = 1;
  std::vector<std::uint8_t> list(31 * 6, 0);
  for (int i = 0; i < 31; ++i) {
    list[6 * i + 4] = static_cast<std::uint8_t>(0x10 * (i % 16));
    list[6 * i + 5] = static_cast<std::uint8_t>(i);
  }
  for (std::uint32_t count : {31u, 30u, 0u}) {
    device.ClearAccesses();
    ombel_update_mc_addr_list_vf(&record.hw, list.data(), count);
    // The filler exposes words that were never written: unused slots have to be sent as 0, not
    // left with old buffer contents.
    std::vector<std::uint32_t> words(16, 0xDEAD);
    for (const Access& a : device.accesses()) {
      if (a.write && a.offset >= kVfBuffer && a.offset < kVfBuffer + 64) words[(a.offset - kVfBuffer) / 4] = a.value;
    }
    const std::uint32_t sent = count > 30 ? 30 : count;
    EXPECT_EQ(words[0], 3u | sent << 16 | (count > 30 ? 1u << 23 : 0u)) << count;
    for (std::uint32_t i = 0; i < 30; ++i) {
      const std::uint32_t slot = (words[1 + i / 2] >> (16 * (i % 2))) & 0xFFFF;
      const std::uint32_t want = i < sent ? ((list[6 * i + 4] >> 4) | (list[6 * i + 5] << 4)) & 0xFFF : 0;
      EXPECT_EQ(slot, want) << count << " slot " << i;
    }
    // The fake never acknowledges, so each send ends with the budget at 0 and the next round would
    // be refused before writing.
    record.hw.mbx.poll_count = 1;
  }
}

// The mode goes into the upper half of the header and the message number 6 into the lower, so mode
// 3 gives 0x30006. Mode 4 is out of range and is refused without a register access. The status of
// the valid request is ignored because no PF acknowledges it.
TEST_F(MailboxTest, ModeRequestHeader) {
  record.hw.mbx.poll_count = 1;
  device.ClearAccesses();
  EXPECT_EQ(ombel_vf_msg_set_mode(&record.hw, 4), OMBEL_ERR_MAC_INIT);
  EXPECT_TRUE(device.accesses().empty());
  (void)ombel_vf_msg_set_mode(&record.hw, 3);
  EXPECT_EQ(device.WritesTo(kVfBuffer), std::vector<std::uint32_t>{0x30006});
}

// A type whose firmware is reported present and whose ARC subsystem is running; the control
// register starts with bit 1 clear, meaning no command is in progress.
class HostInterfaceTest : public LoggedTest {
 protected:
  HostInterfaceTest() {
    record.hw.mac.type = OMBEL_MAC_PEMBRIX;
    record.hw.mac.arc_subsystem_ok = true;
    record.hw.mac.mng_firmware_present = true;
    device.regs[kHicr] = 0x201;
  }
  FakeDevice device;
  Record record{device};
};

TEST_F(HostInterfaceTest, CommandLengths) {
  // 449 words are 1796 bytes, so even the longest length tried here stays within the buffer.
  std::vector<std::uint32_t> buffer(449, 0);
  // Empty, not a multiple of 4, and too long.
  for (std::uint32_t length : {0u, 6u, 1796u}) {
    device.ClearAccesses();
    EXPECT_EQ(ombel_host_interface_command(&record.hw, buffer.data(), length), OMBEL_ERR_HOST_INTERFACE_COMMAND);
    EXPECT_TRUE(device.accesses().empty()) << length;
  }
  EXPECT_TRUE(Logged("ombel_host_interface_command: Buffer length failure.\n"));
  // Nothing is sent without the ARC subsystem, and that is not a failure.
  record.hw.mac.arc_subsystem_ok = false;
  EXPECT_EQ(ombel_host_interface_command(&record.hw, buffer.data(), 4), OMBEL_SUCCESS);
  EXPECT_TRUE(device.accesses().empty());
}

// The plain fake leaves the start bit set, so the driver waits out its full 500 ms. The command
// words are nevertheless in the shared memory from 0x8800 on, in order.
TEST_F(HostInterfaceTest, UnansweredCommandTimesOut) {
  std::uint32_t command[2] = {0x11223344, 0x55667788};
  const std::uint64_t start = NowUs();
  EXPECT_EQ(ombel_host_interface_command(&record.hw, command, 8), OMBEL_ERR_HOST_INTERFACE_COMMAND);
  EXPECT_EQ(NowUs() - start, 500'000u);
  EXPECT_EQ(device.regs[0x8800], 0x11223344u);
  EXPECT_EQ(device.regs[0x8804], 0x55667788u);
  EXPECT_TRUE(Logged("Command has failed with no status valid.\n"));
}

// The image is written through a window of 256 words, with 0x8F40 selecting the page in steps of
// 0x400 bytes. Its 600 words take three pages of 256, 256 and 88, and the first word of each page
// carries its own index: 0, 0x100 and 0x200.
TEST_F(HostInterfaceTest, FirmwareImageGoesThroughPages) {
  // Plays firmware that accepts a command at once: the start bit is dropped as it is written, so
  // the loader's wait ends.
  class Firmware : public FakeDevice {
   protected:
    void Write(std::uint32_t offset, std::uint32_t value) override {
      if (offset == kHicr) value &= ~0x2u;  // started at once
      FakeDevice::Write(offset, value);
    }
  } firmware;
  Record r(firmware);
  // The fixture's record is bound to the plain fake, so the MAC settings are copied to a record on
  // this device.
  r.hw.mac = record.hw.mac;
  firmware.regs[kHicr] = 0x201;
  firmware.regs[0x1500] = 0x40000;
  firmware.regs[0x5B54] = 0x8008;
  std::vector<std::uint32_t> image(600);
  for (std::uint32_t k = 0; k < 600; ++k) image[k] = 0xF0000000 | k;
  ASSERT_EQ(ombel_load_firmware(&r.hw, image.data(), 2400), OMBEL_SUCCESS);
  EXPECT_EQ(firmware.WritesTo(0x8F40), (std::vector<std::uint32_t>{0x10000, 0x10400, 0x10800}));
  EXPECT_EQ(firmware.WritesTo(0x8800), (std::vector<std::uint32_t>{0xF0000000, 0xF0000100, 0xF0000200}));
  r.hw.mac.type = OMBEL_MAC_GASPO;
  EXPECT_EQ(ombel_load_firmware(&r.hw, image.data(), 2400), OMBEL_ERR_CONFIG);
  r.hw.mac.type = OMBEL_MAC_PEMBRIX;
  // The length is far beyond the 2400 bytes of the image, so it has to be refused before a word is
  // copied.
  EXPECT_EQ(ombel_load_firmware(&r.hw, image.data(), 0x10004), OMBEL_ERR_INVALID_ARGUMENT);
}

// An 8-byte header and 12 data bytes make the five words summed here. Command 0x40, length 12 and
// the data (266, or 10 modulo 256) add up to 86, so the rest of word 0 has to contribute 170 to
// bring the byte sum to 0.
TEST_F(HostInterfaceTest, DhcpInformationIsChecksummed) {
  const std::uint8_t data[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 200};
  ASSERT_EQ(ombel_mng_write_dhcp_info_generic(&record.hw, data, 12), OMBEL_SUCCESS);
  std::uint8_t sum = 0;
  for (std::uint32_t i = 0; i < 5; ++i) {
    const std::uint32_t word = device.regs[0x8800 + 4 * i];
    for (int b = 0; b < 4; ++b) sum = static_cast<std::uint8_t>(sum + (word >> (8 * b)));
  }
  EXPECT_EQ(sum, 0);
  EXPECT_EQ(device.regs[0x8800] & 0xFF, 0x40u);
  EXPECT_EQ(device.regs[0x8804], 12u << 16);
  EXPECT_EQ(device.regs[0x8808], 0x04030201u);
  std::uint8_t running = 0;
  // 1777 bytes at offset 8 would end at 1785, past the allowed area. The array has only 12 bytes,
  // so the check must come before the copy.
  EXPECT_EQ(ombel_mng_host_if_write_generic(&record.hw, data, 1777, 8, &running), OMBEL_ERR_PARAM);
  // Three bytes at offset 2: bytes 2-3 of word 0, byte 0 of word 1.
  device.regs[0x8800] = 0xAABBCCDD;
  device.regs[0x8804] = 0x11223344;
  ASSERT_EQ(ombel_mng_host_if_write_generic(&record.hw, data, 3, 2, &running), OMBEL_SUCCESS);
  // Bytes in front of the offset keep their old value, but the bytes after the end in the last
  // word become 0: 0x11223344 turns into 0x00000003.
  EXPECT_EQ(device.regs[0x8800], 0x0201CCDDu);
  EXPECT_EQ(device.regs[0x8804], 0x00000003u);
}

// Filtering is switched off only by a cookie that is intact and has status bit 0 clear. With a
// wrong checksum or signature the status cannot be relied on, so filtering stays on although that
// bit is 0. Outside manageability mode the answer is false and the cookie is not even read.
TEST_F(HostInterfaceTest, CookieDecidesTransmitFiltering) {
  record.hw.mac.ops.check_mng_mode = [](OMBEL_HW*) { return true; };
  auto cookie = [this](std::uint8_t status, bool good_sum, bool good_signature) {
    std::uint8_t bytes[16] = {'Q', 'N', 'D', 'L', status, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0};
    // Changed before the sum is taken, so that the signature is the only thing wrong with this
    // cookie.
    if (!good_signature) bytes[3] = 'X';
    std::uint8_t sum = 0;
    for (std::uint8_t b : bytes) sum = static_cast<std::uint8_t>(sum + b);
    // Byte 15 was 0 while summing and now brings the total to 0 modulo 256; a bad sum is off by
    // one.
    bytes[15] = static_cast<std::uint8_t>(0u - sum + (good_sum ? 0 : 1));
    for (int i = 0; i < 4; ++i) {
      device.regs[0x8EF0 + 4 * i] = static_cast<std::uint32_t>(bytes[4 * i]) | bytes[4 * i + 1] << 8 |
                                    bytes[4 * i + 2] << 16 | static_cast<std::uint32_t>(bytes[4 * i + 3]) << 24;
    }
  };
  cookie(0, true, true);
  EXPECT_FALSE(ombel_enable_tx_pkt_filtering_generic(&record.hw));
  cookie(1, true, true);
  EXPECT_TRUE(ombel_enable_tx_pkt_filtering_generic(&record.hw));
  cookie(0, false, true);
  EXPECT_TRUE(ombel_enable_tx_pkt_filtering_generic(&record.hw));
  cookie(0, true, false);
  EXPECT_TRUE(ombel_enable_tx_pkt_filtering_generic(&record.hw));
  record.hw.mac.ops.check_mng_mode = [](OMBEL_HW*) { return false; };
  device.ClearAccesses();
  EXPECT_FALSE(ombel_enable_tx_pkt_filtering_generic(&record.hw));
  EXPECT_EQ(device.ReadsOf(0x8EF0), 0);
}

// A pending check ends only when the link is up and the PF has said it is ready. Silence from the
// PF (header 0) is no error and just leaves the check pending, bit 30 is a refusal and returns an
// error, and bit 29 finishes the check.
TEST_F(MailboxTest, VfLinkCheckWaitsForLinkAndThePf) {
  OMBEL_HW& hw = record.hw;
  (void)ombel_init_mac_params_vf(&hw);
  hw.mbx.poll_count = 10;
  hw.mac.link_check_pending = true;
  // Link down: nothing read, still pending.
  device.regs[kStatus] = 0;
  EXPECT_EQ(ombel_check_for_link_vf(&hw), OMBEL_SUCCESS);
  EXPECT_TRUE(hw.mac.link_check_pending);
  // Link up, the PF not ready yet, then refusing, then ready.
  device.regs[kStatus] = 0x2;
  device.regs[kVfBuffer] = 0;
  EXPECT_EQ(ombel_check_for_link_vf(&hw), OMBEL_SUCCESS);
  EXPECT_TRUE(hw.mac.link_check_pending);
  device.regs[kVfBuffer] = 1u << 30;
  EXPECT_EQ(ombel_check_for_link_vf(&hw), OMBEL_ERR_MAC_INIT);
  device.regs[kVfBuffer] = 1u << 29;
  EXPECT_EQ(ombel_check_for_link_vf(&hw), OMBEL_SUCCESS);
  EXPECT_FALSE(hw.mac.link_check_pending);
  // A spent budget keeps the check pending and reports the PF's readiness as failure.
  hw.mbx.poll_count = 0;
  EXPECT_EQ(ombel_check_for_link_vf(&hw), OMBEL_ERR_MAC_INIT);
  EXPECT_TRUE(hw.mac.link_check_pending);
}

}  // namespace
}  // namespace ombel_test
