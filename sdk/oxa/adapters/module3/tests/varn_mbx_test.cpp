// The PF/VF mailbox on a fake device: which MAC types get a PF mailbox, size
// checks, the lock, the interrupt-cause and reset-event bits of a VF, message
// order, clearing and the posted (polling) operations; on the VF side the
// indications a read of the control register consumes, the lock and the
// message order.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "sdk/oxa/adapters/module3/tests/varn_fake_device.h"
#include "sdk/oxa/adapters/module3/varn_api.h"
#include "sdk/oxa/adapters/module3/varn_device_ids.h"
#include "sdk/oxa/adapters/module3/varn_mbx.h"
#include "sdk/oxa/adapters/module3/varn_vf.h"

namespace varn_test {
namespace {

// Each VF has its own control register 4 bytes apart from 0x4B00 and its own 64-byte message area
// from 0x13000. For VF 3 that gives control 0x4B0C and words 0x130C0 to 0x130FC; the next word,
// 0x13100, is already VF 4's.
constexpr std::uint32_t kControl = 0x4B00;
constexpr std::uint32_t kMemory = 0x13000;

// Interrupt-cause registers clear the bits written as 1.
void WriteOneToClear(FakeDevice& device, std::uint32_t reg) {
  // The hook decides what is stored, in place of the value written. With 0x30 pending, writing
  // 0x10 leaves 0x20, so a routine that wrote back more than its own bit would lose a neighbour's
  // event here.
  device.on_write[reg] = [](std::uint32_t& stored, std::uint32_t written) { stored &= ~written; };
}

// Fixture for the PF tests. Members are built in this order and destroyed in reverse, so device
// exists before routes takes its address and outlives it.
class MbxTest : public ::testing::Test {
 protected:
  // Prepares the record for a device id and runs the mailbox parameters if the MAC type has a slot
  // for them. The access logs are emptied last, so a test sees only its own register traffic. A
  // failed ASSERT here leaves only this helper, not the test that called it.
  void Open(std::uint16_t device_id) {
    PrepareRecord(&hw, device_id);
    (void)varn_init_shared_code(&hw);
    if (hw.mbx.ops.init_params != nullptr) {
      ASSERT_EQ(hw.mbx.ops.init_params(&hw), VARN_SUCCESS);
    }
    device.writes.clear();
    device.reads.clear();
  }

  FakeDevice device;
  DeviceRoutes routes{&device};
  VARN_HW hw{};
};

// One MAC type and whether its PF gets mailbox parameters.
struct TypeCase {
  std::uint16_t device_id;
  bool has_mailbox;
};

class MbxTypeTest : public MbxTest, public ::testing::WithParamInterface<TypeCase> {};

TEST_P(MbxTypeTest, PfParametersOnlyForThePfGenerations) {
  Open(GetParam().device_id);
  // A MAC type without a mailbox keeps size 0 and an empty read slot, and the test ends here,
  // because the checks below hold only for a record that was filled in.
  if (!GetParam().has_mailbox) {
    EXPECT_EQ(hw.mbx.size, 0u);
    EXPECT_EQ(hw.mbx.ops.read, nullptr);
    // The routine itself leaves such a record alone too.
    EXPECT_EQ(varn_init_mbx_params_pf(&hw), VARN_SUCCESS);
    EXPECT_EQ(hw.mbx.size, 0u);
    return;
  }
  EXPECT_EQ(hw.mbx.ops.init_params, &varn_init_mbx_params_pf);
  EXPECT_EQ(hw.mbx.size, 16u);
  // Both polling values start at 0, so the posted operations fail until the user of the mailbox
  // sets a count.
  EXPECT_EQ(hw.mbx.poll_count, 0u);
  EXPECT_EQ(hw.mbx.poll_delay_us, 0u);
  for (auto slot : {hw.mbx.ops.read == nullptr, hw.mbx.ops.check_for_msg == nullptr,
                    hw.mbx.ops.check_for_ack == nullptr, hw.mbx.ops.check_for_rst == nullptr})
    EXPECT_FALSE(slot);
  EXPECT_NE(hw.mbx.ops.write, nullptr);
  EXPECT_NE(hw.mbx.ops.clear, nullptr);
  EXPECT_EQ(hw.mbx.ops.read_posted, &varn_read_posted_mbx);
  EXPECT_EQ(hw.mbx.ops.write_posted, &varn_write_posted_mbx);
  // A second run zeroes the counters.
  hw.mbx.stats.sent = 5;
  hw.mbx.stats.resets = 2;
  ASSERT_EQ(varn_init_mbx_params_pf(&hw), VARN_SUCCESS);
  EXPECT_EQ(hw.mbx.stats.sent, 0u);
  EXPECT_EQ(hw.mbx.stats.resets, 0u);
}

INSTANTIATE_TEST_SUITE_P(Types, MbxTypeTest,
                         ::testing::Values(TypeCase{VARN_DEV_ID_SULVEK_FIBER_A, false},
                                           TypeCase{VARN_DEV_ID_FRANDLE_FIXED_LINK, true},
                                           TypeCase{VARN_DEV_ID_YARVEL_COPPER, true},
                                           TypeCase{VARN_DEVICES_MENDO[0], true},
                                           TypeCase{VARN_DEVICES_MENDOEM_X[0], true},
                                           TypeCase{VARN_DEV_ID_MENDOEM_A_FIXED_LINK, true}));

// Without a mailbox the calls for messages, checks and posted transfers report VARN_ERR_MBX, while
// clear reports success because there is nothing to clear. None of them may reach a register.
TEST_F(MbxTest, SulvekHasNoMailbox) {
  Open(VARN_DEV_ID_SULVEK_FIBER_A);
  std::uint32_t msg[2] = {1, 2};
  EXPECT_EQ(varn_write_mbx(&hw, msg, 1, 0), VARN_ERR_MBX);
  EXPECT_EQ(varn_read_mbx(&hw, msg, 1, 0), VARN_ERR_MBX);
  EXPECT_EQ(varn_check_for_msg(&hw, 0), VARN_ERR_MBX);
  EXPECT_EQ(varn_check_for_ack(&hw, 0), VARN_ERR_MBX);
  EXPECT_EQ(varn_check_for_rst(&hw, 0), VARN_ERR_MBX);
  EXPECT_EQ(varn_read_posted_mbx(&hw, msg, 1, 0), VARN_ERR_MBX);
  EXPECT_EQ(varn_write_posted_mbx(&hw, msg, 1, 0), VARN_ERR_MBX);
  EXPECT_EQ(varn_clear_mbx(&hw, 0), VARN_SUCCESS);
  EXPECT_TRUE(device.writes.empty());
  EXPECT_TRUE(device.reads.empty());
}

TEST_F(MbxTest, MessageSizeIsCheckedOnWriteAndCutOnRead) {
  Open(VARN_DEV_ID_FRANDLE_FIXED_LINK);
  std::vector<std::uint32_t> msg(17, 0xA5A5A5A5u);
  // Seventeen words are refused before the lock is even requested: no register is written and
  // nothing is counted as sent. Cutting the message instead would deliver half a request as if it
  // were whole.
  EXPECT_EQ(varn_write_mbx(&hw, msg.data(), 17, 3), VARN_ERR_MBX);
  EXPECT_TRUE(device.writes.empty());
  EXPECT_EQ(hw.mbx.stats.sent, 0u);
  ASSERT_EQ(varn_write_mbx(&hw, msg.data(), 16, 3), VARN_SUCCESS);
  EXPECT_EQ(device.regs[kMemory + 64 * 3 + 4 * 15], 0xA5A5A5A5u);
  EXPECT_EQ(device.WritesTo(kMemory + 64 * 3 + 4 * 16), 0u);
  EXPECT_EQ(hw.mbx.stats.sent, 1u);
  device.writes.clear();

  // Fills one word more than the mailbox holds. The 17th, 0x110 at 0x13100, lies in VF 4's area,
  // so a read that is not cut to 16 would show it in in[16] and in the read log.
  for (std::uint32_t i = 0; i < 17; ++i) device.regs[kMemory + 64 * 3 + 4 * i] = 0x100 + i;
  std::vector<std::uint32_t> in(17, 0);
  ASSERT_EQ(varn_read_mbx(&hw, in.data(), 17, 3), VARN_SUCCESS);
  for (std::uint32_t i = 0; i < 16; ++i) EXPECT_EQ(in[i], 0x100 + i);
  EXPECT_EQ(in[16], 0u);
  EXPECT_EQ(device.ReadsOf(kMemory + 64 * 3 + 4 * 16), 0u);
  // A read finishes by writing 0x2 to the VF's control register, after the words have been copied.
  // Doing it earlier would let the other side replace the message while it is still being read.
  EXPECT_EQ(device.writes.back(), (std::pair<std::uint32_t, std::uint32_t>{kControl + 12, 0x2}));
  EXPECT_EQ(hw.mbx.stats.received, 1u);
}

TEST_F(MbxTest, WriteTakesTheLockClearsStaleIndicationsThenSignals) {
  Open(VARN_DEV_ID_YARVEL_COPPER);
  const std::uint16_t vf = 20;  // second interrupt-cause register, bit 4
  WriteOneToClear(device, 0x0714);
  // VF 20 is in the second group of sixteen: 20 / 16 = 1 selects 0x0714 and 20 % 16 = 4 its
  // message bit, with the acknowledge bit 16 places higher at 20. Bit 5 belongs to VF 21 and has
  // to survive.
  device.regs[0x0714] = (1u << 4) | (1u << 20) | (1u << 5);
  const std::uint32_t msg[3] = {0x11, 0x22, 0x33};
  ASSERT_EQ(varn_write_mbx(&hw, msg, 3, vf), VARN_SUCCESS);
  // Only this VF's stale bits are cleared.
  EXPECT_EQ(device.regs[0x0714], 1u << 5);
  // The full order of a write: lock request, stale message bit, stale acknowledge bit, the words,
  // then the signal. The stale bits go before the signal because clearing them afterwards could
  // wipe out the answer to this very message.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> expected = {{kControl + 80, 0x8},
                                                                   {0x0714, 1u << 4},
                                                                   {0x0714, 1u << 20},
                                                                   {kMemory + 64 * 20, 0x11},
                                                                   {kMemory + 64 * 20 + 4, 0x22},
                                                                   {kMemory + 64 * 20 + 8, 0x33},
                                                                   {kControl + 80, 0x1}};
  EXPECT_EQ(device.writes, expected);
  EXPECT_EQ(hw.mbx.stats.sent, 1u);
  // Clearing the stale bits goes through the same counting as an ordinary check, so one write
  // raises requests and acks by 1 each when both bits were pending.
  EXPECT_EQ(hw.mbx.stats.requests, 1u);
  EXPECT_EQ(hw.mbx.stats.acks, 1u);
}

TEST_F(MbxTest, LockNotGrantedStopsReadAndWrite) {
  Open(VARN_DEV_ID_FRANDLE_FIXED_LINK);
  // Stores 0 whatever is written to VF 1's control register, so the lock bit is missing when the
  // code reads it back.
  device.on_write[kControl + 4] = [](std::uint32_t& stored, std::uint32_t) { stored = 0; };
  std::uint32_t msg[2] = {7, 8};
  EXPECT_EQ(varn_write_mbx(&hw, msg, 2, 1), VARN_ERR_MBX);
  EXPECT_EQ(varn_read_mbx(&hw, msg, 2, 1), VARN_ERR_MBX);
  EXPECT_EQ(device.WritesTo(kMemory + 64), 0u);
  EXPECT_EQ(device.ReadsOf(kMemory + 64), 0u);
  EXPECT_EQ(device.writes.size(), 2u);  // the two lock requests only
  EXPECT_EQ(hw.mbx.stats.sent + hw.mbx.stats.received, 0u);
}

// One VF with the cause register and message bit that belong to it. The register is 0x0710 + 4 *
// (vf / 16) and the bit vf % 16: VF 63 gives 0x0710 + 12 = 0x071C and bit 15. The acknowledge bit
// is the message bit shifted left by 16.
struct BitCase {
  std::uint16_t vf;
  std::uint32_t reg;
  std::uint32_t message_bit;
};

class MbxBitTest : public MbxTest, public ::testing::WithParamInterface<BitCase> {};

TEST_P(MbxBitTest, MessageAndAcknowledgeBitsOfTheVfsGroup) {
  Open(VARN_DEV_ID_FRANDLE_FIXED_LINK);
  const BitCase& c = GetParam();
  WriteOneToClear(device, c.reg);
  // Neighbours' bits do not count.
  device.regs[c.reg] = ~((c.message_bit) | (c.message_bit << 16));
  EXPECT_EQ(varn_check_for_msg(&hw, c.vf), VARN_ERR_MBX);
  EXPECT_EQ(varn_check_for_ack(&hw, c.vf), VARN_ERR_MBX);
  // Both indications are pending at once. The message check has to clear its own bit alone, or the
  // acknowledge check after it would find nothing.
  device.regs[c.reg] = c.message_bit | (c.message_bit << 16);
  EXPECT_EQ(varn_check_for_msg(&hw, c.vf), VARN_SUCCESS);
  EXPECT_EQ(device.regs[c.reg], c.message_bit << 16);
  EXPECT_EQ(varn_check_for_msg(&hw, c.vf), VARN_ERR_MBX);
  EXPECT_EQ(varn_check_for_ack(&hw, c.vf), VARN_SUCCESS);
  EXPECT_EQ(device.regs[c.reg], 0u);
  // Only a check that finds its bit is counted: three message checks and two acknowledge checks
  // ran, but each kind succeeded once.
  EXPECT_EQ(hw.mbx.stats.requests, 1u);
  EXPECT_EQ(hw.mbx.stats.acks, 1u);
}

INSTANTIATE_TEST_SUITE_P(Vfs, MbxBitTest,
                         ::testing::Values(BitCase{0, 0x0710, 1u << 0}, BitCase{15, 0x0710, 1u << 15},
                                           BitCase{17, 0x0714, 1u << 1},
                                           BitCase{63, 0x071C, 1u << 15}));

// The register that shows a VF's reset event and the one that clears it. On the Frandle part they
// differ, 0x0600 and 0x0700 for VFs 0 to 31 and 0x01C0 and 0x0704 for 32 to 63; in the Yarvel and
// MendoEM_a rows one register does both.
struct ResetCase {
  std::uint16_t device_id;
  std::uint16_t vf;
  std::uint32_t read_reg;
  std::uint32_t clear_reg;
};

class MbxResetTest : public MbxTest, public ::testing::WithParamInterface<ResetCase> {};

TEST_P(MbxResetTest, ResetEventOfTheVfsHalf) {
  const ResetCase& c = GetParam();
  Open(c.device_id);
  // The bit counts within the VF's half of 32: VF 33 is bit 1 and VF 40 bit 8 of the upper
  // register.
  const std::uint32_t bit = 1u << (c.vf % 32);
  // Every other VF of the half has a reset pending. The check must neither report one of those nor
  // write the clear register.
  device.regs[c.read_reg] = ~bit;
  EXPECT_EQ(varn_check_for_rst(&hw, c.vf), VARN_ERR_MBX);
  EXPECT_EQ(device.WritesTo(c.clear_reg), 0u);
  device.regs[c.read_reg] = bit;
  device.writes.clear();
  EXPECT_EQ(varn_check_for_rst(&hw, c.vf), VARN_SUCCESS);
  // The clear is a single write holding this VF's bit alone, so resets of other VFs stay pending
  // for their own checks.
  EXPECT_EQ(device.writes, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{c.clear_reg, bit}}));
  EXPECT_EQ(hw.mbx.stats.resets, 1u);
}

INSTANTIATE_TEST_SUITE_P(Types, MbxResetTest,
                         ::testing::Values(ResetCase{VARN_DEV_ID_FRANDLE_FIXED_LINK, 3, 0x0600, 0x0700},
                                           ResetCase{VARN_DEV_ID_FRANDLE_FIXED_LINK, 31, 0x0600, 0x0700},
                                           ResetCase{VARN_DEV_ID_FRANDLE_FIXED_LINK, 32, 0x01C0, 0x0704},
                                           ResetCase{VARN_DEV_ID_FRANDLE_FIXED_LINK, 33, 0x01C0, 0x0704},
                                           ResetCase{VARN_DEV_ID_YARVEL_COPPER, 31, 0x0700, 0x0700},
                                           ResetCase{VARN_DEV_ID_MENDOEM_A_FIXED_LINK, 40, 0x0704,
                                                     0x0704}));

TEST_F(MbxTest, ClearZeroesTheVfsWordsAndRefusesVfsAbove63) {
  Open(VARN_DEV_ID_FRANDLE_FIXED_LINK);
  EXPECT_EQ(varn_clear_mbx(&hw, 64), VARN_ERR_PARAM);
  EXPECT_TRUE(device.writes.empty());
  for (std::uint32_t i = 0; i < 16; ++i) device.regs[kMemory + 64 * 63 + 4 * i] = 0xFFFFFFFFu;
  ASSERT_EQ(varn_clear_mbx(&hw, 63), VARN_SUCCESS);
  // Sixteen writes are just enough for the sixteen words at 0x13FC0 to 0x13FFC, so clear writes no
  // control register and takes no lock.
  EXPECT_EQ(device.writes.size(), 16u);
  for (std::uint32_t i = 0; i < 16; ++i) EXPECT_EQ(device.regs[kMemory + 64 * 63 + 4 * i], 0u) << i;
}

// VF numbers above 63 give VARN_ERR_PARAM, distinct from the VARN_ERR_MBX of a mailbox that is
// busy or empty. Without the check VF 64 would be worked out as control 0x4C00 and memory 0x14000,
// beyond the areas of the 64 VFs.
TEST_F(MbxTest, VfNumbersWithoutAMailboxTouchNothing) {
  Open(VARN_DEV_ID_MENDOEM_A_FIXED_LINK);
  std::uint32_t msg[2] = {1, 2};
  for (std::uint16_t vf : {64, 200, 0xFFFF}) {
    EXPECT_EQ(varn_write_mbx(&hw, msg, 2, vf), VARN_ERR_PARAM) << vf;
    EXPECT_EQ(varn_read_mbx(&hw, msg, 2, vf), VARN_ERR_PARAM) << vf;
    EXPECT_EQ(varn_check_for_msg(&hw, vf), VARN_ERR_PARAM) << vf;
    EXPECT_EQ(varn_check_for_ack(&hw, vf), VARN_ERR_PARAM) << vf;
    EXPECT_EQ(varn_check_for_rst(&hw, vf), VARN_ERR_PARAM) << vf;
  }
  EXPECT_TRUE(device.writes.empty());
  EXPECT_TRUE(device.reads.empty());
  EXPECT_EQ(msg[0], 1u);
}

TEST_F(MbxTest, PostedOperationsPollAsConfigured) {
  Open(VARN_DEV_ID_YARVEL_COPPER);
  std::uint32_t msg[2] = {1, 2};
  // Straight after the parameters there is no polling: a posted write fails
  // without touching the hardware, a posted read fails before reading.
  EXPECT_EQ(varn_write_posted_mbx(&hw, msg, 2, 0), VARN_ERR_MBX);
  EXPECT_EQ(varn_read_posted_mbx(&hw, msg, 2, 0), VARN_ERR_MBX);
  EXPECT_TRUE(device.writes.empty());
  EXPECT_TRUE(device.reads.empty());

  hw.mbx.poll_count = 5;
  hw.mbx.poll_delay_us = 100;
  // No acknowledge ever: the message goes out, then 5 checks 100 us apart.
  ASSERT_EQ(varn_write_posted_mbx(&hw, msg, 2, 2), VARN_ERR_MBX);
  EXPECT_EQ(hw.mbx.stats.sent, 1u);
  EXPECT_EQ(device.ReadsOf(0x0710), 2u + 5u);  // two stale checks by the write
  // The first check comes at once and a delay only between checks, so 5 checks have 4 gaps: 4 *
  // 100 us = 400 us.
  EXPECT_EQ(device.NowUs(), 400u);

  // A message that arrives on the third check is read.
  WriteOneToClear(device, 0x0710);
  int checks = 0;
  // Raises VF 2's message bit on the third read of the cause register and leaves it set until the
  // check writes it back. The lambda refers to the local counter, so the register must not be read
  // once the test body has ended.
  device.on_read[0x0710] = [&checks](std::uint32_t& stored) {
    if (++checks == 3) stored |= 1u << 2;
    return stored;
  };
  device.regs[kMemory + 128] = 0xBEEF;
  std::uint32_t in[1] = {0};
  ASSERT_EQ(varn_read_posted_mbx(&hw, in, 1, 2), VARN_SUCCESS);
  EXPECT_EQ(checks, 3);
  EXPECT_EQ(in[0], 0xBEEFu);
  EXPECT_EQ(hw.mbx.stats.received, 1u);

  // The posted forms keep to the sixteen words as well: word 16 would be the next VF's.
  std::vector<std::uint32_t> big(17, 0x5A5A5A5Au);
  device.writes.clear();
  EXPECT_EQ(varn_write_posted_mbx(&hw, big.data(), 17, 2), VARN_ERR_MBX);
  EXPECT_TRUE(device.writes.empty());
  // Counting starts again so that the message once more arrives on the third check, inside the 5
  // that poll_count allows.
  checks = 0;
  ASSERT_EQ(varn_read_posted_mbx(&hw, big.data(), 17, 2), VARN_SUCCESS);
  EXPECT_EQ(device.ReadsOf(kMemory + 64 * 3), 0u);
  EXPECT_EQ(big[16], 0x5A5A5A5Au);

  // Without a check slot a count is enough.
  hw.mbx.ops.check_for_ack = nullptr;
  EXPECT_EQ(varn_write_posted_mbx(&hw, msg, 2, 2), VARN_SUCCESS);
}

// ---- VF side ----

constexpr std::uint32_t kVfControl = 0x02FC;
// A VF sees a single mailbox of its own, so no VF number enters the address: word 1 is simply at
// 0x0204, and the tests pass 0 as the VF number.
constexpr std::uint32_t kVfMemory = 0x0200;

// Adds a model of the VF's control register to the fixture. Tests put indications into pending and
// switch grant to decide whether a lock request succeeds.
class MbxVfTest : public MbxTest {
 protected:
  // Sets the record up through the VF's own operations instead of the shared initialization. The
  // MAC type is set before the operations are installed, and the parameters come last because
  // their slot is filled by varn_init_ops_vf. The access logs are not emptied as in Open.
  void OpenVf() {
    PrepareRecord(&hw, VARN_DEV_ID_MENDO_VF);
    ASSERT_EQ(varn_set_mac_type(&hw), VARN_SUCCESS);
    ASSERT_EQ(varn_init_ops_vf(&hw), VARN_SUCCESS);
    ASSERT_EQ(hw.mbx.ops.init_params, &varn_init_mbx_params_vf);
    ASSERT_EQ(hw.mbx.ops.init_params(&hw), VARN_SUCCESS);
    // The control register: bits 4-7 are gone once read; a lock request is
    // granted; the lock goes with any write without its bit.
    device.on_read[kVfControl] = [this](std::uint32_t& stored) {
      const std::uint32_t value = stored | pending;
      pending = 0;
      return value;
    };
    device.on_write[kVfControl] = [this](std::uint32_t& stored, std::uint32_t written) {
      stored = (written & 0x4) != 0 && grant ? 0x4u : 0u;
    };
  }

  std::uint32_t pending = 0;  // indications the next read shows
  // When false, a lock request stores 0, so the read-back finds no lock.
  bool grant = true;
};

TEST_F(MbxVfTest, ParametersForTheVfSide) {
  OpenVf();
  EXPECT_EQ(hw.mbx.size, 16u);
  EXPECT_EQ(hw.mbx.poll_count, 0u);
  // The delay is preset but the count is not, so a posted write still fails before it touches the
  // hardware.
  EXPECT_EQ(hw.mbx.poll_delay_us, 500u);
  EXPECT_EQ(hw.mbx.ops.clear, nullptr);
  EXPECT_EQ(varn_clear_mbx(&hw, 0), VARN_SUCCESS);
  EXPECT_EQ(hw.mbx.ops.read_posted, &varn_read_posted_mbx);
  EXPECT_EQ(hw.mbx.ops.write_posted, &varn_write_posted_mbx);
  std::uint32_t msg[1] = {1};
  EXPECT_EQ(varn_write_posted_mbx(&hw, msg, 1, 0), VARN_ERR_MBX);
  EXPECT_TRUE(device.writes.empty());
}

TEST_F(MbxVfTest, AnIndicationReadOnceIsReportedOnceByItsOwnCheck) {
  OpenVf();
  pending = 0x30;  // message and acknowledge arrive together
  EXPECT_EQ(varn_check_for_msg(&hw, 0), VARN_SUCCESS);
  // The read that found the message, 0x10, also used up the acknowledge, 0x20. It is kept in
  // vf_sticky_bits for the acknowledge check, which would otherwise miss it because the register
  // now reads 0.
  EXPECT_EQ(hw.mbx.vf_sticky_bits, 0x20u);
  EXPECT_EQ(varn_check_for_ack(&hw, 0), VARN_SUCCESS);
  EXPECT_EQ(varn_check_for_ack(&hw, 0), VARN_ERR_MBX);
  EXPECT_EQ(varn_check_for_msg(&hw, 0), VARN_ERR_MBX);
  EXPECT_EQ(hw.mbx.stats.requests, 1u);
  EXPECT_EQ(hw.mbx.stats.acks, 1u);

  // Either reset bit reports a reset; bit 6 is not kept across reads.
  pending = 0x40;
  (void)varn_check_for_msg(&hw, 0);
  // The message check used up bit 6 without keeping it, so this reset goes unseen. Bit 7 below is
  // kept: the acknowledge check reads it and the reset check still reports it, once.
  EXPECT_EQ(varn_check_for_rst(&hw, 0), VARN_ERR_MBX);
  pending = 0x40;
  EXPECT_EQ(varn_check_for_rst(&hw, 0), VARN_SUCCESS);
  pending = 0x80;
  (void)varn_check_for_ack(&hw, 0);
  EXPECT_EQ(varn_check_for_rst(&hw, 0), VARN_SUCCESS);
  EXPECT_EQ(varn_check_for_rst(&hw, 0), VARN_ERR_MBX);
  EXPECT_EQ(hw.mbx.stats.resets, 2u);
}

TEST_F(MbxVfTest, WriteAndReadOrderAndTheLock) {
  OpenVf();
  const std::uint32_t msg[2] = {0x11, 0x22};
  ASSERT_EQ(varn_write_mbx(&hw, msg, 2, 0), VARN_SUCCESS);
  // The closing 0x1 signals the message and, having no lock bit 0x4, gives the lock up in the same
  // write. It must therefore come after the last word.
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> sent = {
      {kVfControl, 0x4}, {kVfMemory, 0x11}, {kVfMemory + 4, 0x22}, {kVfControl, 0x1}};
  EXPECT_EQ(device.writes, sent);
  // Lock read-back, then the two stale checks.
  EXPECT_EQ(device.ReadsOf(kVfControl), 3u);
  EXPECT_EQ(hw.mbx.stats.sent, 1u);

  device.writes.clear();
  device.regs[kVfMemory] = 0xAB;
  std::uint32_t in[1] = {0};
  ASSERT_EQ(varn_read_mbx(&hw, in, 1, 0), VARN_SUCCESS);
  EXPECT_EQ(in[0], 0xABu);
  EXPECT_EQ(device.writes.back(), (std::pair<std::uint32_t, std::uint32_t>{kVfControl, 0x2}));
  EXPECT_EQ(hw.mbx.stats.received, 1u);

  // With the lock refused, both directions fail before they touch message memory, and the counters
  // keep their values.
  grant = false;
  device.writes.clear();
  EXPECT_EQ(varn_write_mbx(&hw, msg, 2, 0), VARN_ERR_MBX);
  EXPECT_EQ(varn_read_mbx(&hw, in, 1, 0), VARN_ERR_MBX);
  EXPECT_EQ(device.WritesTo(kVfMemory), 0u);
  EXPECT_EQ(device.ReadsOf(kVfMemory), 1u);  // the earlier read only
  EXPECT_EQ(hw.mbx.stats.sent, 1u);
}

}  // namespace
}  // namespace varn_test
