// Register access by memory and by I/O ports and the window's end, the
// failed and refused opens, the receive filters, the statistics blocks and
// the FIFO windows.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sdk/oxa/adapters/module2/kavra_device_ids.h"
#include "sdk/oxa/adapters/module2/kavra_i.h"
#include "sdk/oxa/adapters/module2/tests/kavra_rig.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/devicestats_i.h"

namespace kavra_test {
namespace {

struct KavraOffsetCase {
  std::uint32_t offset;
  OXA_STATUS status;
};

class KavraRegisterWindow : public ::testing::TestWithParam<KavraOffsetCase> {};

TEST_P(KavraRegisterWindow, BothPathsStopAtTheWindowsEnd) {
  KavraRig rig;
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
  // Method 0 goes through the memory mapping and method 1 through the I/O ports; both must return
  // the same status for the same offset.
  for (std::uint32_t method : {0u, 1u}) {
    ASSERT_EQ(OxaSetRegisterAccessMethod(rig.handle(), method, 0), OXA_SUCCESS);
    std::uint32_t value = 0;
    EXPECT_EQ(OxaReadMacRegister32(rig.handle(), GetParam().offset, &value), GetParam().status) << method;
    EXPECT_EQ(OxaWriteMacRegister32(rig.handle(), GetParam().offset, 0), GetParam().status) << method;
  }
}

// The window is 0x20000 bytes and an access takes four. 0x1FFFC + 4 just reaches the end, while
// 0x1FFFD starts inside the window but would end at 0x20001 and is refused.
INSTANTIATE_TEST_SUITE_P(Offsets, KavraRegisterWindow,
                         ::testing::Values(KavraOffsetCase{0x1FFFC, OXA_SUCCESS}, KavraOffsetCase{0x1FFFD, 0xC86A2006},
                                           KavraOffsetCase{0x1FFFF, 0xC86A2006}, KavraOffsetCase{0x20000, 0xC86A2006}));

TEST(KavraRegisterAccess, ThePortPathReachesTheSameRegisters) {
  KavraRig rig;
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
  // 0x404 and 0x408 are words of the VLAN filter table, which hold what is written, so a value
  // written through memory can be compared after a read through the ports.
  ASSERT_EQ(OxaWriteMacRegister32(rig.handle(), 0x404, 0x13572468), OXA_SUCCESS);
  ASSERT_EQ(OxaSetRegisterAccessMethod(rig.handle(), 1, 0), OXA_SUCCESS);
  std::uint32_t value = 0;
  ASSERT_EQ(OxaReadMacRegister32(rig.handle(), 0x404, &value), OXA_SUCCESS);
  EXPECT_EQ(value, 0x13572468u);
  ASSERT_EQ(OxaWriteMacRegister32(rig.handle(), 0x408, 0x2468ACE0), OXA_SUCCESS);
  // Looks in the model directly, so an error shared by the port write and the port read can't
  // cancel itself out.
  EXPECT_EQ(rig.model().Register(0x408), 0x2468ACE0u);
  // The EEPROM over the port path too.
  std::uint16_t word = 0;
  ASSERT_EQ(OxaReadEeprom16(rig.handle(), 13, &word), OXA_SUCCESS);
  EXPECT_EQ(word, KAVRA_DEV_ID_CX4);
  // Without an I/O base the port path refuses.
  rig.record()->IoBarAddress = 0;
  EXPECT_EQ(OxaReadMacRegister32(rig.handle(), 0x404, &value), 0xC86A8002u);
  EXPECT_EQ(OxaWriteMacRegister32(rig.handle(), 0x404, 1), 0xC86A8002u);
}

TEST(KavraFailedOpen, NoRegisterWindowFailsAndGivesEverythingBack) {
  KavraRig rig;
  rig.info().ResourceCount = 0;
  // Taken before the open that fails and compared after Close, so a mapping left behind by the
  // error path would show as a higher count.
  const std::size_t mappings = rig.MappingCount();
  EXPECT_EQ(rig.Open(0x40000000), 0xC86A2002u);
  EXPECT_EQ(rig.record()->FamilyRecord, nullptr);
  EXPECT_NE(rig.Log().find("Register set address is NULL. Cannot continue init"), std::string::npos);
  rig.Close();
  EXPECT_EQ(rig.MappingCount(), mappings);
}

TEST(KavraFailedOpen, ADeviceOutsideTheFourIsRefusedWithMacTypeZero) {
  KavraRig rig;
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
  OXA_ADAPTER_STRUCTURE* record = rig.record();
  // The rig opens with a supported device first, which supplies a complete record; changing the ID
  // then lets the family initialiser be called directly. A refusal must also leave the record
  // without a family pointer.
  record->DeviceId = 0x2A04;
  OXA_ADAPTER_HANDLE handle = rig.handle();
  EXPECT_EQ(_OxaKavraInitializeAdapter(&rig.location(), &rig.info(), &handle, 0), 0xC86A2002u);
  EXPECT_EQ(record->MacType, 0u);
  EXPECT_EQ(record->FamilyRecord, nullptr);
}

TEST(KavraFilters, TheStartWritesTheEepromAddressToReceiveAddressZero) {
  KavraRig rig({{"mac_address", "00 1f 5a 01 02 03"}});
  ASSERT_EQ(rig.Open(kKavraFullOpen), OXA_SUCCESS);
  ASSERT_EQ(OxaStartAdapter(rig.handle()), OXA_SUCCESS);
  // The start reads the EEPROM address into the record, which then overrides
  // receive address 0.
  EXPECT_EQ(rig.model().Register(0x180), 0x015A1F00u);
  EXPECT_EQ(rig.model().Register(0x184), 0x80000302u);
  EXPECT_NE(rig.Log().find("Overriding MAC Address in RAR[0]"), std::string::npos);
}

struct KavraHashCase {
  std::uint32_t type;
  std::uint8_t a4;
  std::uint8_t a5;
  std::uint32_t hash;
};

class KavraHash : public ::testing::TestWithParam<KavraHashCase> {};

TEST_P(KavraHash, TakesItsBitsFromTheLastTwoBytes) {
  KavraRig rig;
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
  PRASK_HW* hw = _OxaKavraHw(rig.handle());
  // Set on the record directly, because the hash function reads the type from there at each call.
  hw->mc_filter_type = GetParam().type;
  const std::uint8_t address[6] = {0x01, 0x00, 0x5E, 0x00, GetParam().a4, GetParam().a5};
  EXPECT_EQ(prask_hash_mc_addr(hw, address), GetParam().hash);
}

// Bytes 0x12 and 0x34 form 0x3412. Shifted right by 4, 3 and 2 it gives 0x341, 0x682 and 0xD04;
// unshifted and cut to 12 bits it gives 0x412. 0xFFFF shows the largest hash, 0xFFF, and type 4
// the result for an unknown type.
INSTANTIATE_TEST_SUITE_P(Types, KavraHash,
                         ::testing::Values(KavraHashCase{0, 0x12, 0x34, 0x341}, KavraHashCase{1, 0x12, 0x34, 0x682},
                                           KavraHashCase{2, 0x12, 0x34, 0xD04}, KavraHashCase{3, 0x12, 0x34, 0x412},
                                           KavraHashCase{0, 0xFF, 0xFF, 0xFFF}, KavraHashCase{4, 0x12, 0x34, 0}));

TEST(KavraFilters, FiveMulticastAddressesFillTwoReceiveAddressesAndThreeHashBits) {
  KavraRig rig;
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
  PRASK_HW* hw = _OxaKavraHw(rig.handle());
  // Entries two bytes apart, type 0 hashes (a4 >> 4) | (a5 << 4).
  std::uint8_t list[5][8] = {};
  for (int i = 0; i < 5; ++i) {
    const std::uint8_t entry[6] = {0x01, 0x00, 0x5E, 0x00, static_cast<std::uint8_t>(0x10 * (i + 1)), 0x01};
    std::memcpy(list[i], entry, 6);
  }
  // Fills the last table word with ones first, so the zero expected at the end proves that the
  // update clears the table and doesn't just add bits.
  ASSERT_EQ(OxaWriteMacRegister32(rig.handle(), 0x200 + 4 * 0x7F, 0xFFFFFFFF), OXA_SUCCESS);
  // The padding of 2 matches the 8-byte rows of the list, six address bytes and two unused.
  prask_mc_addr_list_update(hw, &list[0][0], 5, 2);
  EXPECT_EQ(hw->num_mc_addrs, 5u);
  // Entries 1 and 2 take the first two addresses and entry 0 is left for the adapter's own. The
  // addresses differ only in byte 4, so the low registers are equal and the high ones end in
  // 0x0110 and 0x0120.
  EXPECT_EQ(rig.model().Register(0x188), 0x005E0001u);
  EXPECT_EQ(rig.model().Register(0x18C), 0x80000110u);
  EXPECT_EQ(rig.model().Register(0x190), 0x005E0001u);
  EXPECT_EQ(rig.model().Register(0x194), 0x80000120u);
  // Hashes 0x013, 0x014, 0x015: word 0, bits 19-21; the rest of the table cleared.
  EXPECT_EQ(rig.model().Register(0x200), 0x00380000u);
  EXPECT_EQ(rig.model().Register(0x200 + 4 * 0x7F), 0u);
}

TEST(KavraShadowWords, TheAccessorsReadTheShadowCopy) {
  KavraRig rig({{"eeprom_words", {{8, "0x1234"}, {9, "0x5678"}, {34, "0xA1B2"}, {15, "0x0400"}}}});
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
  PRASK_HW* hw = _OxaKavraHw(rig.handle());
  EXPECT_EQ(prask_get_ee_words_8_9(hw), 0x56781234u);
  EXPECT_EQ(prask_get_ee_word_34_low(hw), 0xB2u);
  EXPECT_EQ(prask_get_ee_word_34_high(hw), 0xA1u);
  EXPECT_EQ(prask_get_ee_word_15(hw), 0x0400u);
  EXPECT_EQ(prask_get_ee_device_id(hw), KAVRA_DEV_ID_CX4);
  // 64 is the first index past the shadow copy.
  EXPECT_EQ(prask_get_ee_word(hw, 64), 0u);
}

TEST(KavraFilters, VlanFilterWordsAndTheirClearing) {
  KavraRig rig;
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
  PRASK_HW* hw = _OxaKavraHw(rig.handle());
  prask_set_vlan_filter_word(hw, 5, 0x12345678);
  // Word 5 lies at 0x400 + 4 * 5 = 0x414.
  EXPECT_EQ(rig.model().Register(0x414), 0x12345678u);
  prask_clear_vlan_filter_table(hw);
  EXPECT_EQ(rig.model().Register(0x414), 0u);
}

// Runs each test on a started adapter with both units enabled and the link in MAC loopback, so
// transmitted frames come back to the same adapter and move the receive and transmit counters
// together.
class KavraStatistics : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(rig_.Open(kKavraFullOpen), OXA_SUCCESS);
    ASSERT_EQ(OxaStartAdapter(rig_.handle()), OXA_SUCCESS);
    ASSERT_EQ(OxaSetTransmitUnit(rig_.handle(), TRUE), OXA_SUCCESS);
    ASSERT_EQ(OxaSetReceiveUnit(rig_.handle(), TRUE), OXA_SUCCESS);
    VOSK_LINK_SETTINGS settings{};
    settings.Size = sizeof settings;
    settings.LoopbackMode = 1;
    ASSERT_EQ(OxaResetLink(rig_.handle(), &settings, nullptr), OXA_SUCCESS);
  }
  // Receives each frame before sending the next, so the receive ring doesn't fill up however many
  // are sent. A failed ASSERT leaves only this helper, and the calling test goes on.
  void Send(std::uint32_t frames, std::uint32_t length) {
    std::vector<std::uint8_t> frame(length, 0x5A);
    for (std::uint32_t n = 0; n < frames; ++n) {
      ASSERT_EQ(OxaTransmitData(rig_.handle(), frame.data(), length, nullptr), OXA_SUCCESS);
      // Set again for each frame, since the receive call takes it by pointer and may change it.
      std::uint32_t size = length;
      ASSERT_EQ(OxaReceiveData(rig_.handle(), frame.data(), &size, nullptr), OXA_SUCCESS);
    }
  }
  KavraRig rig_;
};

TEST_F(KavraStatistics, BothBlocksCountTheFramesAfterAClear) {
  Send(2, 100);
  // The two frames sent before the clear must not show up in the totals below, which count only
  // the five after it.
  ASSERT_EQ(OxaClearAdapterStatistics(rig_.handle()), OXA_SUCCESS);
  Send(5, 100);
  std::uint64_t b[PRASK_STAT_COUNTERS] = {};
  // The 336-byte buffer selects the combined counters; the 480-byte one further down selects the
  // per-register block.
  ASSERT_EQ(OxaGetAdapterStatistics(rig_.handle(), b, sizeof b), OXA_SUCCESS);
  EXPECT_EQ(b[0], 5u);        // received packets
  EXPECT_EQ(b[1], 500u);      // received octets (0x2008/0x200C)
  EXPECT_EQ(b[17], 5u);       // transmitted packets
  EXPECT_EQ(b[18], 500u);     // transmitted octets
  // Block A holds the same counts per register; the first read took them off the device.
  std::uint64_t a[PRASK_STAT_REGISTERS] = {};
  ASSERT_EQ(OxaGetAdapterStatistics(rig_.handle(), a, sizeof a), OXA_SUCCESS);
  EXPECT_EQ(a[0], 5u);
  // Register 2 is the low half of the octet pair that makes counter 1, so both show 5 * 100 = 500
  // while the high half is still zero.
  EXPECT_EQ(a[2], 500u);
  EXPECT_EQ(a[26], 5u);  // 0x2100
  Send(1, 60);
  ASSERT_EQ(OxaGetAdapterStatistics(rig_.handle(), b, sizeof b), OXA_SUCCESS);
  // Totals carry on across reads although the device registers were cleared: 5 + 1 = 6 packets and
  // 500 + 60 = 560 octets.
  EXPECT_EQ(b[0], 6u);
  EXPECT_EQ(b[1], 560u);
}

TEST_F(KavraStatistics, AWrongSizeIsRefusedButTheCountersAreStillTaken) {
  Send(3, 64);
  // 400 bytes match neither block size (480 or 336), so the call is refused.
  std::uint8_t buffer[400] = {};
  EXPECT_EQ(OxaGetAdapterStatistics(rig_.handle(), buffer, sizeof buffer), 0xC86A0002u);
  EXPECT_EQ(rig_.model().Register(0x2000), 0u);  // read, and so cleared
  std::uint64_t b[PRASK_STAT_COUNTERS] = {};
  ASSERT_EQ(OxaGetAdapterStatistics(rig_.handle(), b, sizeof b), OXA_SUCCESS);
  // The refused call had already moved the three frames into the running totals, so a later call
  // of the right size still reports them.
  EXPECT_EQ(b[0], 3u);
}

TEST_F(KavraStatistics, MissedFramesAreTheFailureCount) {
  // A full receive ring: the 64th frame finds no descriptor and is missed.
  std::vector<std::uint8_t> frame(64, 1);
  // Nothing is received in between, so no descriptor is given back: 63 frames stay in the ring and
  // the last one is dropped.
  for (int n = 0; n < 64; ++n) ASSERT_EQ(OxaTransmitData(rig_.handle(), frame.data(), 64, nullptr), OXA_SUCCESS);
  EXPECT_EQ(rig_.model().frames_dropped(), 1u);
  EXPECT_EQ(OxaGetHwStatFailures(rig_.handle()), 1u);
  EXPECT_EQ(OxaGetHwStatFailures(rig_.handle()), 1u);  // accumulated, the device's register read clear
}

TEST_F(KavraStatistics, TheFifoWindowsShowWhatWentThrough) {
  std::vector<std::uint8_t> frame(64);
  for (std::uint32_t i = 0; i < 64; ++i) frame[i] = static_cast<std::uint8_t>(i + 1);
  ASSERT_EQ(OxaTransmitData(rig_.handle(), frame.data(), 64, nullptr), OXA_SUCCESS);
  std::uint32_t value = 0;
  // FIFO offsets count 32-bit words. 0x10000 is where the transmit FIFO begins, so the transmit
  // page register gets 0 and the first four frame bytes, 01 02 03 04, read as 0x04030201.
  ASSERT_EQ(OxaReadFifo(rig_.handle(), 0x10000, &value), OXA_SUCCESS);  // byte 0x40000: transmit FIFO
  EXPECT_EQ(rig_.model().Register(0x4060), 0u);
  EXPECT_EQ(value, 0x04030201u);
  // Word 1 covers frame bytes 4 to 7, which hold 5 to 8; loopback is what brought the frame into
  // the receive FIFO.
  ASSERT_EQ(OxaReadFifo(rig_.handle(), 1, &value), OXA_SUCCESS);  // receive FIFO
  EXPECT_EQ(value, 0x08070605u);
  // The first word past the transmit range is refused with a plain 1.
  EXPECT_EQ(OxaReadFifo(rig_.handle(), 0x12000, &value), 1u);
  // The page register selects 4 KB pages: dword 0x400 is page 0x1000, window offset 0.
  ASSERT_EQ(OxaReadFifo(rig_.handle(), 0x400, &value), OXA_SUCCESS);
  EXPECT_EQ(rig_.model().Register(0x4058), 0x1000u);
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  // The end is exclusive, so the ranges meet without overlapping: the receive FIFO has 0x10000
  // words (256 KB) and the transmit FIFO 0x2000 (32 KB).
  ASSERT_EQ(OxaGetFifoRange(rig_.handle(), 0, &start, &end), OXA_SUCCESS);
  EXPECT_EQ(start, 0u);
  EXPECT_EQ(end, 0x10000u);
  ASSERT_EQ(OxaGetFifoRange(rig_.handle(), 1, &start, &end), OXA_SUCCESS);
  EXPECT_EQ(start, 0x10000u);
  EXPECT_EQ(end, 0x12000u);
}

}  // namespace
}  // namespace kavra_test
