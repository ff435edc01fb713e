// SerDes link checks and the fiber poll, the Kallup PHY mode, the alternate
// MAC address, LED blinking, manageability pass-through, the flex RAM checks
// and the mPHY window, against the fake's registers.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "sdk/oxa/adapters/module0/ombel_kallup.h"
#include "sdk/oxa/adapters/module0/ombel_mac.h"
#include "sdk/oxa/adapters/module0/ombel_manage.h"
#include "sdk/oxa/adapters/module0/ombel_nvm.h"
#include "sdk/oxa/adapters/module0/ombel_phy.h"
#include "sdk/oxa/adapters/module0/tests/ombel_test_rig.h"

namespace ombel_test {
namespace {

// Bit 31 of this word means autonegotiation is on. Forcing the link writes the configured word
// without that bit, so 0x800001A0 goes out as 0x000001A0, and returning to autonegotiation writes
// the whole word again.
constexpr std::uint32_t kTxcw = 0x178;
constexpr std::uint32_t kRxcw = 0x180;
constexpr std::uint32_t kRxcwCodes = 0x20000000;
constexpr std::uint32_t kRxcwSync = 0x40000000;
constexpr std::uint32_t kRxcwInvalid = 0x08000000;
constexpr std::uint32_t kLedCtl = 0xE00;
// One register serves two groups of tests: pass-through looks at bit 17 and, for some types, bits
// 0 and 1, while the flex RAM needs bit 0 set and bit 30, busy, clear.
constexpr std::uint32_t kMngc = 0x5820;
constexpr std::uint32_t kPassBlock = 0x5B30;
constexpr std::uint32_t kMphyCtrl = 0x0024;
constexpr std::uint32_t kMphyData = 0x0E10;

// Starting point for the SerDes and fiber tests: a fake register file and a hardware record bound
// to it. The device is declared before the record because members are constructed in declaration
// order and the record takes the device in its initializer.
class SerdesTest : public LoggedTest {
 protected:
  SerdesTest() {
    record.hw.mac.type = OMBEL_MAC_HOSMI;
    record.hw.phy.media_type = OMBEL_MEDIA_TYPE_INTERNAL_SERDES;
    record.hw.mac.tx_config_word = 0x800001A0;
    record.hw.fc.current_mode = OMBEL_FC_NONE;
  }
  FakeDevice device;
  Record record{device};
};

// Runs the link check once per row. The check first decides whether to force the link or lift the
// forcing, then gives a verdict from TXCW, STATUS and RXCW, so a row needs all its inputs chosen
// together to reach one branch.
TEST_F(SerdesTest, CheckForSerdesLinkVerdicts) {
  struct Case {
    const char* name;
    std::uint32_t ctrl, status, rxcw, txcw;
    bool failed_before;
    int up;               // mac.serdes_link_up afterwards; -1: left as it was
    bool failed_after;    // mac.fiber_autoneg_failed afterwards
    // The complete, ordered list of TXCW writes. An empty list demands that the register is left
    // alone, not merely that it ends with the right value.
    std::vector<std::uint32_t> txcw_writes;
    const char* message;  // nullptr: none expected
  };
  // In "first miss" TXCW still has autonegotiation on, so running on to the verdict would report
  // the link down; the untouched link flag shows that the check returned early. In "codes back"
  // TXCW starts forced at 0x000001A0, yet the autonegotiation message is expected, so the verdict
  // has to use the word just written back.
  const Case cases[] = {
      // No link, no /C/: one more chance, then the link is forced.
      {"first miss", 0, 0, 0, 0x80000000, false, -1, true, {}, nullptr},
      {"second miss", 0, 0, 0, 0x80000000, true, -1, true, {0x000001A0},
       "NOT Rx'ing /C/, disable AutoNeg and force link."},
      // Forced, /C/ back: autonegotiation again, and it completed.
      {"codes back", 0x40, 0x2, kRxcwCodes | kRxcwSync, 0x000001A0, false, 1, false, {0x800001A0},
       "SERDES: Link up - autoneg completed successfully."},
      // Forced link: synchronised and clean, or not synchronised.
      {"forced up", 0, 0x2, kRxcwSync, 0x000001A0, false, 1, false, {}, "SERDES: Link up - forced."},
      {"forced down", 0, 0x2, 0, 0x000001A0, false, 0, false, {}, "SERDES: Link down - force failed."},
      // Autonegotiation on: the verdicts by STATUS and the receive word.
      {"an invalid", 0, 0x2, kRxcwSync | kRxcwInvalid, 0x80000000, false, 0, false, {},
       "SERDES: Link down - invalid codewords detected in autoneg."},
      {"an no sync", 0, 0x2, kRxcwCodes, 0x80000000, false, 0, false, {}, "SERDES: Link down - no sync."},
      {"an no link", 0, 0, kRxcwCodes, 0x80000000, false, 0, false, {}, "SERDES: Link down - autoneg failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    device.regs[kCtrl] = c.ctrl;
    device.regs[kStatus] = c.status;
    device.regs[kRxcw] = c.rxcw;
    device.regs[kTxcw] = c.txcw;
    record.hw.mac.fiber_autoneg_failed = c.failed_before;
    // The opposite of the expected verdict, so a check that decides nothing
    // fails; a case that must not decide starts from true.
    record.hw.mac.serdes_link_up = c.up != 1;
    // The access log must start empty for each row, otherwise TXCW writes from an earlier row
    // would count in the comparison below.
    device.ClearAccesses();
    ASSERT_EQ(ombel_check_for_serdes_link_generic(&record.hw), OMBEL_SUCCESS);
    EXPECT_EQ(record.hw.mac.serdes_link_up, c.up == -1 ? true : c.up == 1);
    EXPECT_EQ(record.hw.mac.fiber_autoneg_failed, c.failed_after);
    EXPECT_EQ(device.WritesTo(kTxcw), c.txcw_writes);
    if (c.message != nullptr) {
      EXPECT_TRUE(Logged(c.message));
    }
  }
  // The forced link sets CTRL 0x41; lifting it clears 0x40 and keeps the rest.
  device.regs[kCtrl] = 0x80000;
  device.regs[kStatus] = 0;
  device.regs[kRxcw] = 0;
  // With the flag already set, the grace round is used up, so this single call forces the link
  // straight away.
  record.hw.mac.fiber_autoneg_failed = true;
  ASSERT_EQ(ombel_check_for_serdes_link_generic(&record.hw), OMBEL_SUCCESS);
  EXPECT_EQ(device.regs[kCtrl], 0x80041u);
  // CTRL is deliberately not reset here: bit 0x40 left by the forcing call, together with the
  // returning /C/ codes, is what selects the lifting branch. 0x80041 without 0x40 gives 0x80001.
  device.regs[kRxcw] = kRxcwCodes;
  ASSERT_EQ(ombel_check_for_serdes_link_generic(&record.hw), OMBEL_SUCCESS);
  EXPECT_EQ(device.regs[kCtrl], 0x80001u);
}

TEST_F(SerdesTest, FiberPollWaitsHalfASecondThenChecksOnce) {
  // The hook below is a lambda without captures, so that it can serve as a plain function pointer.
  // It can therefore share data with the test only through statics, which are reset by hand
  // because they outlive a single run of the test.
  static bool flag_seen;
  static int checks;
  static OMBEL_STATUS check_result;
  flag_seen = false;
  checks = 0;
  check_result = OMBEL_SUCCESS;
  record.hw.mac.ops.check_for_link = [](OMBEL_HW* hw) {
    // Samples the flag at the moment of the call, which proves that the poll raises it before
    // asking for the check. Looking afterwards would not show this, since a successful check ends
    // with the flag cleared.
    flag_seen = hw->mac.fiber_autoneg_failed;
    ++checks;
    return check_result;
  };
  device.regs[kStatus] = 0;
  std::uint64_t start = NowUs();
  ASSERT_EQ(ombel_poll_fiber_serdes_link_generic(&record.hw), OMBEL_SUCCESS);
  // 50 rounds of 10 ms make 500,000 µs. The match is exact, so an additional wait anywhere in the
  // poll fails the test.
  EXPECT_EQ(NowUs() - start, 50u * 10'000);
  EXPECT_EQ(device.ReadsOf(kStatus), 50);
  EXPECT_EQ(checks, 1);
  EXPECT_TRUE(flag_seen);
  EXPECT_FALSE(record.hw.mac.fiber_autoneg_failed);
  EXPECT_TRUE(Logged("Never got a valid link from auto-neg!!!"));

  // A failing check is passed up and the flag stays set.
  check_result = OMBEL_ERR_PHY;
  // STATUS still shows no link, so the poll runs through all its rounds again before it reaches
  // the check that now fails.
  EXPECT_EQ(ombel_poll_fiber_serdes_link_generic(&record.hw), OMBEL_ERR_PHY);
  EXPECT_TRUE(record.hw.mac.fiber_autoneg_failed);
  EXPECT_TRUE(Logged("Error while checking for link"));

  // Link at once: one wait, no check, flag cleared.
  device.regs[kStatus] = 0x2;
  // The hook still returns the PHY error from the previous step, and the flag is still set.
  // Success and a cleared flag below can thus only come from the path that skips the check.
  checks = 0;
  start = NowUs();
  ASSERT_EQ(ombel_poll_fiber_serdes_link_generic(&record.hw), OMBEL_SUCCESS);
  // One full wait even though the link is already up: the poll waits first and reads STATUS
  // afterwards.
  EXPECT_EQ(NowUs() - start, 10'000u);
  EXPECT_EQ(checks, 0);
  EXPECT_FALSE(record.hw.mac.fiber_autoneg_failed);
  EXPECT_TRUE(Logged("Valid Link Found"));
}

TEST_F(SerdesTest, FiberSetUpWithoutSignalStopsBeforeThePoll) {
  record.hw.phy.media_type = OMBEL_MEDIA_TYPE_FIBER;
  record.hw.fc.current_mode = OMBEL_FC_FULL;
  device.regs[kCtrl] = 0x8;  // no signal
  // Link is already reported up, so a poll entered by mistake would end after one 10 ms round and
  // log a valid link. The time bound below is set just under that single round.
  device.regs[kStatus] = 0x2;
  const std::uint64_t start = NowUs();
  ASSERT_EQ(ombel_setup_fiber_serdes_link_generic(&record.hw), OMBEL_SUCCESS);
  // Bit 3 was set in the planted value, so zero here shows that the set-up clears it even when it
  // stops for lack of a signal.
  EXPECT_EQ(device.regs[kCtrl] & 0x8, 0u);
  EXPECT_TRUE(Logged("No signal detected"));
  EXPECT_LT(NowUs() - start, 10'000u);  // no poll round
  // Internal SerDes does not look for the signal and polls.
  record.hw.phy.media_type = OMBEL_MEDIA_TYPE_INTERNAL_SERDES;
  ASSERT_EQ(ombel_setup_fiber_serdes_link_generic(&record.hw), OMBEL_SUCCESS);
  EXPECT_TRUE(Logged("Valid Link Found"));
}

// ---- the Kallup PHY mode ----

class KallupModeTest : public LoggedTest {
 protected:
  KallupModeTest() {
    OMBEL_HW& hw = record.hw;
    hw.mac.type = OMBEL_MAC_PLINDE_REV3;
    // Matches the size of the word array assigned below. The tests later lower this count alone to
    // put a word out of reach and provoke a read error.
    hw.nvm.word_count = 64;
    hw.nvm.ops.read = &ombel_read_nvm_eerd;
    device.words.assign(64, 0);
    // The fake PHY answers at this address; the test below moves to address 4 to get no answer.
    hw.phy.addr = 1;
    hw.phy.ops.read_reg = &ombel_read_phy_reg_mdic;
    hw.phy.ops.write_reg = &ombel_write_phy_reg_mdic;
    // Starts blocked, so that lifting the block is a visible effect of the mode having been
    // written.
    hw.phy.reset_blocked = true;
  }
  FakeDevice device;
  Record record{device};
};

// The mode is written only for PLINDE_REV3 and only when word 7 has bit 15 set without being all
// ones: 0x8000 qualifies, 0x7FFF lacks the bit, and 0xFFFF has it but is refused.
TEST_F(KallupModeTest, PhyModeWordSelectsTheSpecialMode) {
  struct Case {
    std::int32_t type;
    std::uint16_t word;
    bool written;
  };
  for (const Case c : {Case{OMBEL_MAC_PLINDE_REV3, 0x8000, true}, Case{OMBEL_MAC_PLINDE_REV3, 0xFFFF, false},
                       Case{OMBEL_MAC_PLINDE_REV3, 0x7FFF, false}, Case{OMBEL_MAC_PLINDE, 0x8000, false},
                       Case{OMBEL_MAC_GROTHA_REV3, 0x8000, false}}) {
    record.hw.mac.type = static_cast<OMBEL_MAC_TYPE>(c.type);
    record.hw.phy.reset_blocked = true;
    device.words[7] = c.word;
    // Both records are emptied for each case, because the checks below read the presence of an
    // entry as proof that this call wrote the PHY or read the NVM.
    device.phy.clear();
    device.eerd_addresses.clear();
    ASSERT_EQ(ombel_set_phy_mode_kallup(&record.hw), OMBEL_SUCCESS);
    EXPECT_EQ(device.phy.count(29) != 0, c.written) << c.type << " " << c.word;
    if (c.written) {
      EXPECT_EQ(device.phy[29], 0x000B);
      EXPECT_EQ(device.phy[30], 0x8104);
    }
    EXPECT_EQ(record.hw.phy.reset_blocked, !c.written);
    // The type is tested before the NVM is touched: other types must not cause a single word read,
    // even with a qualifying word in place.
    EXPECT_EQ(device.eerd_addresses.empty(), c.type != OMBEL_MAC_PLINDE_REV3);
  }
  // A PHY that does not answer: -2 and the block stays.
  record.hw.mac.type = OMBEL_MAC_PLINDE_REV3;
  device.words[7] = 0x8000;
  record.hw.phy.addr = 4;
  EXPECT_EQ(ombel_set_phy_mode_kallup(&record.hw), OMBEL_ERR_PHY);
  EXPECT_TRUE(record.hw.phy.reset_blocked);
  // A failed NVM read is passed up.
  record.hw.nvm.word_count = 4;
  // The PHY address is still the one that does not answer, so getting the NVM error instead of the
  // PHY error also shows that the word is read before any PHY access.
  EXPECT_EQ(ombel_set_phy_mode_kallup(&record.hw), OMBEL_ERR_NVM);
}

// ---- the alternate MAC address ----

class AltAddressTest : public LoggedTest {
 protected:
  AltAddressTest() {
    OMBEL_HW& hw = record.hw;
    hw.nvm.word_count = 0x80;
    hw.nvm.ops.read = &ombel_read_nvm_eerd;
    hw.mac.ops.rar_set = &ombel_rar_set_generic;
    device.words.assign(0x80, 0);
    // Word 0x37 holds the pointer to the address table, here word 0x40.
    device.words[0x37] = 0x0040;
    // Four functions' addresses, three words each, from 0x40.
    for (std::uint16_t f = 0; f < 4; ++f) {
      // Words carry the address low byte first. Function 1 has 0x1110, 0x3322, 0x5545 at words
      // 0x43 to 0x45, which is the address 10:11:22:33:45:55.
      device.words[0x40 + 3 * f] = static_cast<std::uint16_t>(0x1100 | (f << 4) | 0x0);
      device.words[0x41 + 3 * f] = 0x3322;
      device.words[0x42 + 3 * f] = static_cast<std::uint16_t>(0x5544 + f);
    }
  }
  FakeDevice device;
  Record record{device};
};

// Walks from accepted types to each reason for leaving the address registers alone. The later
// steps build on the words and counts set by the earlier ones, so their order matters.
TEST_F(AltAddressTest, TypesFunctionsAndRefusedAddresses) {
  for (std::int32_t type : {13, 14, 16, 28, 29}) {
    for (std::uint16_t function : {0, 1, 3}) {
      record.hw.mac.type = static_cast<OMBEL_MAC_TYPE>(type);
      record.hw.bus.function = function;
      device.ClearAccesses();
      ASSERT_EQ(ombel_check_alt_mac_addr_generic(&record.hw), OMBEL_SUCCESS);
      // The function number lands in bits 4 and up of the low register, and the third word is
      // 0x5544 plus the function. Function 3 expects 0x33221130 and, with the valid bit 31,
      // 0x80005547.
      const std::uint32_t low = 0x33221100u | (static_cast<std::uint32_t>(function) << 4);
      EXPECT_EQ(device.WritesTo(0x5400), std::vector<std::uint32_t>{low}) << type << " f" << function;
      EXPECT_EQ(device.WritesTo(0x5404), std::vector<std::uint32_t>{0x80000000u | (0x5544u + function)});
    }
  }
  // Types outside the list read word 3 only.
  for (std::int32_t type : {1, 4, 15, 30, 33}) {
    record.hw.mac.type = static_cast<OMBEL_MAC_TYPE>(type);
    device.eerd_addresses.clear();
    device.ClearAccesses();
    ASSERT_EQ(ombel_check_alt_mac_addr_generic(&record.hw), OMBEL_SUCCESS);
    // Word 3 is read before the type is looked at, and the pointer word 0x37 must not be read at
    // all for these types.
    EXPECT_EQ(device.eerd_addresses, std::vector<std::uint32_t>{3}) << type;
    EXPECT_TRUE(device.WritesTo(0x5400).empty());
  }
  record.hw.mac.type = OMBEL_MAC_HOSMI;
  record.hw.bus.function = 0;
  // No pointer.
  for (std::uint16_t pointer : {std::uint16_t{0}, std::uint16_t{0xFFFF}}) {
    device.words[0x37] = pointer;
    device.ClearAccesses();
    ASSERT_EQ(ombel_check_alt_mac_addr_generic(&record.hw), OMBEL_SUCCESS);
    EXPECT_TRUE(device.WritesTo(0x5400).empty());
  }
  // A group address is not programmed.
  device.words[0x37] = 0x40;
  // The low byte, 0x01, is the first byte of the address, and its lowest bit marks a group
  // address.
  device.words[0x40] = 0x1101;
  device.ClearAccesses();
  ASSERT_EQ(ombel_check_alt_mac_addr_generic(&record.hw), OMBEL_SUCCESS);
  EXPECT_TRUE(device.WritesTo(0x5400).empty());
  EXPECT_TRUE(Logged("Ignoring Alternate Mac Address with MC bit set"));
  // An address beyond the NVM: the read error, nothing programmed.
  device.words[0x37] = 0x7E;
  // The three words would be 0x7E, 0x7F and 0x80, and only the last lies past the 0x80-word NVM.
  // The registers must stay unwritten although two of the words exist.
  device.ClearAccesses();
  EXPECT_EQ(ombel_check_alt_mac_addr_generic(&record.hw), OMBEL_ERR_NVM);
  EXPECT_TRUE(device.WritesTo(0x5400).empty());
  EXPECT_TRUE(Logged("NVM Read Error"));
  // Word 3 unreadable: its failure, nothing more read.
  record.hw.nvm.word_count = 3;
  // With a count of 3, word 3 is the first one out of range. The empty list below shows that the
  // reader refuses it without starting a register read.
  device.eerd_addresses.clear();
  EXPECT_EQ(ombel_check_alt_mac_addr_generic(&record.hw), OMBEL_ERR_NVM);
  EXPECT_TRUE(device.eerd_addresses.empty());
}

// ---- LED blinking ----

TEST(LedBlinkTest, BlinksTheLedsThatAreLitWhenOn) {
  FakeDevice device;
  Record record(device);
  OMBEL_HW& hw = record.hw;
  hw.mac.type = OMBEL_MAC_HOSMI;
  hw.phy.media_type = OMBEL_MEDIA_TYPE_FIBER;
  ASSERT_EQ(ombel_blink_led_generic(&hw), OMBEL_SUCCESS);
  // For fiber the value is fixed and does not come from the LED settings, which have not been
  // filled in yet.
  EXPECT_EQ(device.WritesTo(kLedCtl), std::vector<std::uint32_t>{0x8E});
  // LED 0 on, LED 1 on but inverted, LED 2 off and inverted, LED 3 another mode.
  hw.phy.media_type = OMBEL_MEDIA_TYPE_COPPER;
  hw.mac.led_ctrl_default = 0x00404000;
  // One byte per LED, lowest first. LED 0 goes from 0x0E to 0x8E, gaining the blink bit 0x80. LED
  // 1 stays 0x0E, because the default word has its invert bit 0x40 set. LED 2, inverted and off at
  // 0x4F, is lit in effect and becomes 0xCE, keeping the invert bit. LED 3 stays 0x02. Together
  // that gives 0x02CE0E8E.
  hw.mac.led_ctrl_on = 0x024F0E0E;
  device.ClearAccesses();
  ASSERT_EQ(ombel_blink_led_generic(&hw), OMBEL_SUCCESS);
  EXPECT_EQ(device.WritesTo(kLedCtl), std::vector<std::uint32_t>{0x02CE0E8E});
}

// ---- pass-through ----

TEST(PassThroughTest, FirmwareModeNvmWordOrControlBits) {
  FakeDevice device;
  Record record(device);
  OMBEL_HW& hw = record.hw;
  hw.nvm.word_count = 64;
  hw.nvm.ops.read = &ombel_read_nvm_eerd;
  device.words.assign(64, 0);
  struct Case {
    const char* name;
    std::int32_t type;
    bool firmware, fwsm;
    std::uint32_t mngc, block, fwsm_value;
    std::uint16_t word;
    bool want;
  };
  // The FWSM mode sits in bits 1 to 3, so 0x4 is mode 2, 0x6 mode 3 and 0xC mode 6. Most refused
  // rows differ from an accepted one in a single input. "control none" keeps a word of 0x4000 that
  // would satisfy the NVM rule, to show that type 4 does not consult it.
  const Case cases[] = {
      {"no firmware", 28, false, true, 0x20000, 0, 4, 0, false},
      {"no bit 17", 28, true, true, 0x00003, 0, 4, 0, false},
      {"fwsm mode 2", 28, true, true, 0x20000, 0, 0x4, 0, true},
      {"fwsm mode 3", 28, true, true, 0x20000, 0, 0x6, 0, false},
      {"fwsm mode 6", 28, true, true, 0x20000, 0, 0xC, 0, false},
      {"fwsm blocked", 28, true, true, 0x20000, 0x20000000, 0x4, 0, false},
      {"nvm word", 16, true, false, 0x20000, 0, 0, 0x4000, true},
      {"nvm word both", 17, true, false, 0x20000, 0, 0, 0x6000, false},
      {"nvm blocked", 17, true, false, 0x20000, 0x20000000, 0, 0x4000, false},
      {"control bits", 4, true, false, 0x20001, 0, 0, 0x4000, true},
      {"control both", 4, true, false, 0x20003, 0, 0, 0, false},
      {"control none", 4, true, false, 0x20000, 0, 0, 0x4000, false},
  };
  for (const Case& c : cases) {
    hw.mac.type = static_cast<OMBEL_MAC_TYPE>(c.type);
    hw.mac.mng_firmware_present = c.firmware;
    hw.mac.fwsm_present = c.fwsm;
    device.regs[kMngc] = c.mngc;
    device.regs[kPassBlock] = c.block;
    device.regs[kFwsm] = c.fwsm_value;
    device.words[0x0F] = c.word;
    EXPECT_EQ(ombel_enable_mng_pass_thru(&hw), c.want) << c.name;
  }
  // An unreadable word means no pass-through.
  hw.mac.type = OMBEL_MAC_CUVAT;
  hw.mac.fwsm_present = false;
  device.regs[kMngc] = 0x20000;
  device.regs[kPassBlock] = 0;
  device.words[0x0F] = 0x4000;
  // Word 0x0F now lies beyond the count. Its content would still allow pass-through, and the last
  // row left the firmware flag set, so the refusal comes from the failed read.
  hw.nvm.word_count = 8;
  EXPECT_FALSE(ombel_enable_mng_pass_thru(&hw));
}

// ---- the flex RAM's checks before any byte moves ----

TEST(FlexRamTest, RefusalsAndBusyTimeOut) {
  FakeDevice device;
  Record record(device);
  OMBEL_HW& hw = record.hw;
  hw.mac.type = OMBEL_MAC_HOSMI;
  std::uint8_t bytes[4] = {1, 2, 3, 4};
  hw.mac.mng_firmware_present = false;
  // Without firmware the two directions report different errors: the read gives the host interface
  // error, the write the MAC initialisation error.
  EXPECT_EQ(ombel_flex_read(&hw, 0, bytes, 4), OMBEL_ERR_HOST_INTERFACE_COMMAND);
  EXPECT_EQ(ombel_flex_write(&hw, 0, bytes, 4), OMBEL_ERR_MAC_INIT);
  hw.mac.mng_firmware_present = true;
  hw.mac.arc_subsystem_ok = false;
  EXPECT_EQ(ombel_flex_read(&hw, 0, bytes, 4), OMBEL_ERR_HOST_INTERFACE_COMMAND);
  hw.mac.arc_subsystem_ok = true;
  device.regs[kMngc] = 0x1;
  struct Range {
    std::uint32_t offset, length;
  };
  // The RAM has 2048 bytes. 2045 + 4 ends at 2049, one byte too far. 0xFFFFFFFF + 2 wraps round to
  // 1 in 32 bits, so a bound check on the plain sum would let it pass.
  for (const Range r : {Range{0, 0}, Range{2045, 4}, Range{2048, 1}, Range{0xFFFFFFFF, 2}}) {
    device.ClearAccesses();
    EXPECT_EQ(ombel_flex_read(&hw, r.offset, bytes, r.length), OMBEL_ERR_PARAM) << r.offset;
    EXPECT_EQ(ombel_flex_write(&hw, r.offset, bytes, r.length), OMBEL_ERR_PARAM) << r.offset;
    // The range is checked before the device is touched, so not even the enable bit may have been
    // read.
    EXPECT_TRUE(device.accesses().empty());
  }
  // Flex access not enabled.
  device.regs[kMngc] = 0;
  EXPECT_EQ(ombel_flex_read(&hw, 0, bytes, 4), OMBEL_ERR_HOST_INTERFACE_COMMAND);
  EXPECT_EQ(ombel_flex_write(&hw, 0, bytes, 4), OMBEL_ERR_HOST_INTERFACE_COMMAND);
  // Busy throughout: ten reads 5 ms apart, then -11 before any byte.
  device.regs[kMngc] = 0x40000001;
  device.ClearAccesses();
  std::uint64_t start = NowUs();
  // 2044 + 4 is exactly 2048, the last range allowed, so the call gets past the range check and
  // fails on the busy bit alone.
  EXPECT_EQ(ombel_flex_read(&hw, 2044, bytes, 4), OMBEL_ERR_HOST_INTERFACE_COMMAND);
  EXPECT_EQ(NowUs() - start, 50'000u);
  // One read for the enable bit and ten for the busy bit.
  EXPECT_EQ(device.ReadsOf(kMngc), 11);
  start = NowUs();
  EXPECT_EQ(ombel_flex_write(&hw, 2044, bytes, 4), OMBEL_ERR_HOST_INTERFACE_COMMAND);
  EXPECT_EQ(NowUs() - start, 50'000u);
  // The refused reads must have left the caller's buffer as it was.
  EXPECT_EQ(bytes[0], 1);
}

// ---- the mPHY window ----

// An mPHY behind its address/control and data registers: closed after every
// access until bit 30 opens it; busy for a number of reads after each write
// of the control register.
class MphyDevice : public FakeDevice {
 public:
  // Keyed by the low 16 bits of the control word. The override select, bit 29, is not part of the
  // key, so tests have to look for it in the recorded control writes.
  std::map<std::uint32_t, std::uint32_t> registers;
  int busy_reads_per_write = 1;
  bool always_busy = false;
  std::vector<std::uint32_t> control_writes;

 protected:
  // A control read returns the stored word plus live status: bit 31 while closed, bit 16 while
  // busy. Each such read uses up one busy count, so the driver gets past busy only by reading
  // again.
  std::uint32_t Read(std::uint32_t offset) override {
    if (offset == kMphyCtrl) {
      std::uint32_t value = ctrl_;
      if (!open_) value |= 0x80000000;
      if (always_busy || busy_left_ > 0) value |= 0x10000;
      if (busy_left_ > 0) --busy_left_;
      return value;
    }
    // A closed window answers with a recognisable wrong value, so a driver that reads without
    // opening it fails the value check instead of seeing a plausible zero.
    if (offset == kMphyData) return open_ ? registers[ctrl_ & 0xFFFF] : 0xDEADBEEF;
    return FakeDevice::Read(offset);
  }
  void Write(std::uint32_t offset, std::uint32_t value) override {
    if (offset == kMphyCtrl) {
      control_writes.push_back(value);
      // Only this exact value closes the window. It also drops the stored address and override
      // select, and it starts no new busy period.
      if (value == 0x80000000) {
        open_ = false;
        ctrl_ = 0;
        return;
      }
      if ((value & 0x40000000) != 0) open_ = true;
      // Keeps the address and the override select. The open request in bit 30 is remembered in its
      // own flag, so later control writes need not repeat it.
      ctrl_ = value & 0x2000FFFF;
      busy_left_ = busy_reads_per_write;
      return;
    }
    if (offset == kMphyData) {
      // Data written while the window is closed is lost, so a missing open shows up as an
      // unchanged register.
      if (open_) registers[ctrl_ & 0xFFFF] = value;
      return;
    }
    FakeDevice::Write(offset, value);
  }

 private:
  std::uint32_t ctrl_ = 0;
  bool open_ = false;
  int busy_left_ = 0;
};

TEST(MphyTest, AccessOpensTheWindowAndClosesItAgain) {
  MphyDevice device;
  Record record(device);
  OMBEL_HW& hw = record.hw;
  hw.mac.type = OMBEL_MAC_PEMBRIX;
  device.registers[0x1234] = 0xCAFEF00D;
  std::uint32_t value = 0;
  // Only the low 16 bits of the address reach the control register: 0xAB1234 selects 0x1234.
  ASSERT_EQ(ombel_read_phy_reg_mphy(&hw, 0xAB1234, &value), OMBEL_SUCCESS);
  EXPECT_EQ(value, 0xCAFEF00Du);
  ASSERT_EQ(device.control_writes.size(), 3u);
  EXPECT_NE(device.control_writes[0] & 0x40000000, 0u);       // opened
  // The mask leaves just the override select and the address, so the test does not depend on other
  // bits the driver may carry along in the same word.
  EXPECT_EQ(device.control_writes[1] & 0x2000FFFF, 0x1234u);  // address, no override
  EXPECT_EQ(device.control_writes[2], 0x80000000u);           // closed
  // A write with the override select.
  device.control_writes.clear();
  ASSERT_EQ(ombel_write_phy_reg_mphy(&hw, 0x0042, 0x11223344, true), OMBEL_SUCCESS);
  EXPECT_EQ(device.registers[0x42], 0x11223344u);
  ASSERT_EQ(device.control_writes.size(), 3u);
  EXPECT_EQ(device.control_writes[1] & 0x2000FFFF, 0x20000042u);
  EXPECT_EQ(device.control_writes.back(), 0x80000000u);
  device.control_writes.clear();
  ASSERT_EQ(ombel_write_phy_reg_mphy(&hw, 0x0043, 5, false), OMBEL_SUCCESS);
  // The override select asked for by the previous write must not carry over into this one.
  EXPECT_EQ(device.control_writes[1] & 0x2000FFFF, 0x43u);
  // Busy for good: two reads 20 µs apart, -2, nothing written.
  device.always_busy = true;
  device.control_writes.clear();
  device.ClearAccesses();
  const std::uint64_t start = NowUs();
  EXPECT_EQ(ombel_read_phy_reg_mphy(&hw, 0x1234, &value), OMBEL_ERR_PHY);
  // A single 20 µs wait for two reads: the driver gives up right after the second read without
  // waiting again.
  EXPECT_EQ(NowUs() - start, 20u);
  EXPECT_EQ(device.ReadsOf(kMphyCtrl), 2);
  // Readiness is checked before the window is opened, so giving up leaves nothing to close.
  EXPECT_TRUE(device.control_writes.empty());
}

}  // namespace
}  // namespace ombel_test
