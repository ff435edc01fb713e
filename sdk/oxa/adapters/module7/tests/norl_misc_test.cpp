// Further firmware commands and utilities of the 100G hardware code: what
// the commands send, the speed table of the PHY types, port record lookups,
// wrapping counters, the per-port NVM fields and the single-headed list.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sdk/oxa/adapters/module7/norl_common_misc.h"
#include "sdk/oxa/adapters/module7/norl_common_more.h"
#include "sdk/oxa/adapters/module7/norl_switch.h"
#include "sdk/oxa/adapters/module7/tests/norl_test_rig.h"

namespace norl_test {
namespace {

// The admin queue is opened before each test, so a test can issue a command and read back from
// dev().Commands() what left the driver. Many tests expect their first command at index 0, so the
// set-up must leave none recorded. The simulated answer is mostly ignored: a status other than
// NORL_ERR_PARAM, together with a recorded command, shows that the arguments were accepted, while
// a refusal must leave the record as it was.
class NorlMiscTest : public NorlTest {
 protected:
  void SetUp() override {
    NorlTest::SetUp();
    // A fatal assertion in the base SetUp leaves just that function, so without this check the
    // queue would be opened on a rig that is not ready.
    if (HasFatalFailure()) return;
    OpenAdminQueue();
  }
  // Tests read the descriptor as raw bytes to pin the position of each field; the command's own
  // parameters are looked up from byte 16 on.
  const std::uint8_t* Bytes(const SeenCommand& c) { return reinterpret_cast<const std::uint8_t*>(&c.desc); }
  // Joins two bytes with the low one first, so the result does not depend on the host's byte order
  // or on the alignment of the offset.
  std::uint16_t Word(const SeenCommand& c, unsigned at) {
    return static_cast<std::uint16_t>(Bytes(c)[at] | (Bytes(c)[at + 1] << 8));
  }
};

NORL_TEST(NorlMiscTest, TheDriverVersionTextStopsAt32BytesOrTheFirstNonText) {
  NORL_DRIVER_VERSION version{};
  version.major = 1;
  version.minor = 2;
  version.build = 3;
  version.subbuild = 4;
  // The array is filled to its end without a terminator, so the 32 bytes sent below come from the
  // length limit and not from a zero byte.
  std::memset(version.text, 'a', sizeof version.text);
  // The firmware's answer to these commands is its own; what matters is what goes out.
  EXPECT_NE(norl_aq_send_driver_ver(&hw_, &version, nullptr), NORL_ERR_PARAM);
  ASSERT_EQ(dev().Commands().size(), 1u);
  const SeenCommand& c = dev().Commands()[0];
  EXPECT_EQ(c.desc.opcode, 0x0002);
  EXPECT_EQ(Bytes(c)[16], 1);
  EXPECT_EQ(Bytes(c)[19], 4);
  EXPECT_EQ(c.buffer.size(), 32u);
  // 0x80 is the first value outside 7-bit ASCII. At index 5 it ends the text after five
  // characters, although more letters follow it.
  version.text[5] = 0x80;
  EXPECT_NE(norl_aq_send_driver_ver(&hw_, &version, nullptr), NORL_ERR_PARAM);
  ASSERT_EQ(dev().Commands().size(), 2u);
  EXPECT_EQ(dev().Commands()[1].buffer.size(), 5u);
  EXPECT_EQ(norl_aq_send_driver_ver(&hw_, nullptr, nullptr), NORL_ERR_PARAM);
  EXPECT_EQ(dev().Commands().size(), 2u);
}

// Refused calls come first, while the record is still empty; the accepted write and the module
// EEPROM command are then checked byte by byte as commands 0 and 1.
NORL_TEST(NorlMiscTest, TheI2CCommandsCarryTheTopologyAndRefuseBadArgumentsUnsent) {
  const std::uint8_t topology[6] = {3, 1, 0x26, 0, 0, 0};
  std::uint8_t data[5] = {0x11, 0x22, 0x33, 0x44, 0x55};
  // Five bytes do not fit one write; null pointers are refused; nothing goes out.
  EXPECT_EQ(norl_aq_write_i2c(&hw_, topology, 0xA0, 0x80, 0x05, data, nullptr), NORL_ERR_PARAM);
  EXPECT_EQ(norl_aq_read_i2c(&hw_, topology, 0xA0, 0x80, 0xA1, nullptr, nullptr), NORL_ERR_PARAM);
  EXPECT_EQ(norl_aq_sff_eeprom(&hw_, 0, 0xA0, 0, 0, 0, nullptr, 1, false, nullptr), NORL_ERR_PARAM);
  EXPECT_TRUE(dev().Commands().empty());

  // Size 4 is the largest this test sends, against the refused 5. The four data bytes fill
  // descriptor bytes 28 to 31, so the fifth byte of the array must not show up.
  EXPECT_NE(norl_aq_write_i2c(&hw_, topology, 0xA2, 0x1234, 0x04, data, nullptr), NORL_ERR_PARAM);
  ASSERT_EQ(dev().Commands().size(), 1u);
  const SeenCommand& w = dev().Commands()[0];
  EXPECT_EQ(w.desc.opcode, 0x06E3);
  EXPECT_EQ(std::vector<std::uint8_t>(Bytes(w) + 16, Bytes(w) + 22), std::vector<std::uint8_t>(topology, topology + 6));
  EXPECT_EQ(Word(w, 22), 0x1234);
  EXPECT_EQ(Bytes(w)[24], 0x04);
  // The device address goes out without its lowest bit: 0xA2 >> 1 = 0x51. The EEPROM command below
  // packs the same address the same way.
  EXPECT_EQ(Word(w, 26), 0x51);
  EXPECT_EQ(std::vector<std::uint8_t>(Bytes(w) + 28, Bytes(w) + 32), std::vector<std::uint8_t>(data, data + 4));

  // The module EEPROM command: port with its valid bit, bank, write flag, page, and only a buffer flag set.
  std::uint8_t bytes[3] = {1, 2, 3};
  EXPECT_NE(norl_aq_sff_eeprom(&hw_, 0x105, 0xA2, 0x90, 3, 2, bytes, 3, true, nullptr), NORL_ERR_PARAM);
  ASSERT_EQ(dev().Commands().size(), 2u);
  const SeenCommand& m = dev().Commands()[1];
  EXPECT_EQ(m.desc.opcode, 0x06EE);
  EXPECT_EQ(m.desc.flags, 0x1400);
  EXPECT_EQ(Bytes(m)[16], 0x05);
  EXPECT_EQ(Bytes(m)[17], 0x01);
  // The shift binds tighter than the or, so this is 0x8000 | 0x1000 | 0x51 = 0x9051: write flag,
  // the argument 2 from bit 11 up, and the shifted address.
  EXPECT_EQ(Word(m, 18), 0x8000 | 2u << 11 | 0x51);
  EXPECT_EQ(Word(m, 20), 0x90);
  EXPECT_EQ(Word(m, 22), 3u << 8);
  EXPECT_EQ(m.buffer, (std::vector<std::uint8_t>{1, 2, 3}));
}

// Port 6 is used because it differs from the zero sent outside switch mode; a port number that
// leaked into the command there would be seen.
NORL_TEST(NorlMiscTest, TheLedCommandNamesThePortOnlyInSwitchMode) {
  NORL_PORT_INFO port{};
  port.hw = &hw_;
  port.virt_port = 6;
  for (const std::uint8_t switch_mode : {0, 1}) {
    hw_.switch_mode = switch_mode;
    // Each round expects exactly one command at index 0, so the command of the round before has to
    // go.
    dev().ClearCommands();
    EXPECT_NE(norl_aq_set_port_id_led(&port, false, nullptr), NORL_ERR_PARAM);
    ASSERT_EQ(dev().Commands().size(), 1u);
    const SeenCommand& c = dev().Commands()[0];
    EXPECT_EQ(c.desc.opcode, 0x06E9);
    EXPECT_EQ(Bytes(c)[16], switch_mode ? 6 : 0);
    EXPECT_EQ(Bytes(c)[17], switch_mode ? 1 : 0);
    EXPECT_EQ(Bytes(c)[18], 0);
  }
  hw_.switch_mode = 0;
  EXPECT_NE(norl_aq_set_port_id_led(&port, true, nullptr), NORL_ERR_PARAM);
  // The last round's command is still recorded, so the new one is taken from the back.
  EXPECT_EQ(Bytes(dev().Commands().back())[18], 1);
  EXPECT_EQ(norl_aq_set_port_id_led(nullptr, true, nullptr), NORL_ERR_PARAM);
}

// One case of the lookup table command. A status of NORL_SUCCESS means here that the command must
// be sent, not that the call must return success; for other values the exact status is compared
// and nothing may be sent. The flags are the word at descriptor byte 18 and count for sent cases
// alone.
struct Lut {
  std::uint8_t type;
  std::uint8_t index;
  std::uint16_t size;
  bool set;
  NORL_STATUS status;
  std::uint16_t flags;
};

class NorlRssLut : public NorlMiscTest, public ::testing::WithParamInterface<Lut> {};

TEST_P(NorlRssLut, TableFlags) {
  const Lut l = GetParam();
  std::vector<std::uint8_t> table(l.size, 0x11);
  const NORL_STATUS status = norl_aq_rss_lut_cmd(&hw_, 0x2A5, l.type, table.data(), l.size, l.index, l.set);
  if (l.status != NORL_SUCCESS) {
    EXPECT_EQ(status, l.status);
    EXPECT_TRUE(dev().Commands().empty());
    return;
  }
  ASSERT_EQ(dev().Commands().size(), 1u);
  const SeenCommand& c = dev().Commands()[0];
  EXPECT_EQ(c.desc.opcode, l.set ? 0x0B03 : 0x0B05);
  // This command keeps the low eight bits of the VSI number beside the valid bit: 0x2A5 gives
  // 0x8000 | 0xA5. The key command further down keeps ten bits, so the two expectations differ on
  // purpose.
  EXPECT_EQ(Word(c, 16), 0x80A5);
  EXPECT_EQ(Word(c, 18), l.flags);
}

// The flag word holds the type from bit 0, a size code from bit 2 and the index from bit 4. Type 1
// with 2048 entries gives 1 | 2 << 2 = 0x9; type 2 with 512 entries and index 5 gives 2 | 1 << 2 |
// 5 << 4 = 0x56. Size 300 in a read of type 1 is sent with size code 0, whereas 2048 for type 2
// and type 3 as such are refused.
NORL_INSTANTIATE(Flags, NorlRssLut,
                 ::testing::Values(Lut{1, 0, 2048, true, NORL_SUCCESS, 0x9}, Lut{2, 5, 512, true, NORL_SUCCESS, 0x56},
                                   Lut{2, 0, 2048, true, NORL_ERR_PARAM, 0}, Lut{1, 0, 300, false, NORL_SUCCESS, 0x1},
                                   Lut{3, 0, 128, false, NORL_ERR_PARAM, 0}));

NORL_TEST(NorlMiscTest, TheKeyCommandsCarryTenBitsOfTheVsi) {
  // The command takes no length and sends 52 bytes, so a caller's key buffer must be at least that
  // long.
  std::uint8_t key[52] = {};
  EXPECT_NE(norl_aq_rss_key_cmd(&hw_, 0x2A5, key, true), NORL_ERR_PARAM);
  ASSERT_EQ(dev().Commands().size(), 1u);
  EXPECT_EQ(dev().Commands()[0].desc.opcode, 0x0B02);
  // 0x2A5 needs ten bits, so a mask of eight would show here as 0x80A5 instead of 0x82A5.
  EXPECT_EQ(Word(dev().Commands()[0], 16), 0x82A5);
  EXPECT_EQ(dev().Commands()[0].buffer.size(), 52u);
}

NORL_TEST(NorlMiscTest, TheTransmitQueueCommandRefusesBadArgumentsUnsent) {
  std::uint8_t buffer[8] = {};
  std::uint32_t mask = 0;
  // 51 is refused where 50 is sent further down, which pins the upper limit of this argument.
  EXPECT_EQ(norl_aq_lan_txq_cmd_0c32(&hw_, 1, true, false, false, false, 51, &mask, buffer, 8, nullptr, nullptr),
            NORL_ERR_PARAM);
  EXPECT_EQ(norl_aq_lan_txq_cmd_0c32(&hw_, 1, false, false, true, true, 1, &mask, buffer, 8, nullptr, nullptr),
            NORL_ERR_PARAM);
  EXPECT_EQ(norl_aq_lan_txq_cmd_0c32(&hw_, 1, false, true, false, false, 1, nullptr, buffer, 8, nullptr, nullptr),
            NORL_ERR_PARAM);
  EXPECT_TRUE(dev().Commands().empty());
  std::uint8_t count = 0;
  EXPECT_NE(norl_aq_lan_txq_cmd_0c32(&hw_, 3, true, false, true, false, 50, &mask, buffer, 8, &count, nullptr),
            NORL_ERR_PARAM);
  ASSERT_EQ(dev().Commands().size(), 1u);
  const SeenCommand& c = dev().Commands()[0];
  // The first and third of the four switches are set in this call and land in bits 0 and 2, giving
  // 0x5.
  EXPECT_EQ(Bytes(c)[16], 0x5);
  EXPECT_EQ(Bytes(c)[17], 3);
  // The limit value is stored from bit 2 up: 50 << 2 = 200, which still fits the byte.
  EXPECT_EQ(Bytes(c)[19], 50 << 2);
}

// The 32-bit value holds four bits for each of eight logical ports, port 0 lowest. The two words
// form 0x12345A3C, so port 2 reads bits 8 to 11 = 0xA and port 0 reads 0xC.
NORL_TEST(NorlMiscTest, ThePortsFieldOfTheShadowRamWord) {
  NORL_PORT_INFO port{};
  port.virt_port = 2;
  hw_.port_info = &port;
  // Word 0x48 = 0x0010: the area at byte 32, its word at byte 32 + 0x46 (word 0x33) = Q = 0x200;
  // the 32-bit value at byte 2Q + 2 (words 0x201, 0x202).
  dev().SetShadowRamWord(0x48, 0x0010);
  dev().SetShadowRamWord(0x33, 0x200);
  dev().SetShadowRamWord(0x201, 0x5A3C);
  dev().SetShadowRamWord(0x202, 0x1234);
  std::uint8_t value = 0xFF;
  ASSERT_EQ(norl_read_port_sr_field(&hw_, &value), NORL_SUCCESS) << Log();
  EXPECT_EQ(value, 0xA);
  port.virt_port = 0;
  ASSERT_EQ(norl_read_port_sr_field(&hw_, &value), NORL_SUCCESS);
  EXPECT_EQ(value, 0xC);
  // Logical port 8 has no field: refused before the NVM is asked for.
  port.virt_port = 8;
  dev().ClearCommands();
  EXPECT_EQ(norl_read_port_sr_field(&hw_, &value), NORL_ERR_PARAM);
  EXPECT_EQ(norl_read_port_nvm_field(&hw_, &value), NORL_ERR_PARAM);
  EXPECT_TRUE(dev().Commands().empty());
  // The port is still 8 here, so the different status also shows that the output pointer is
  // checked before the port number.
  EXPECT_EQ(norl_read_port_sr_field(&hw_, nullptr), NORL_ERR_BAD_PTR);
  // The record lives on this test's stack while hw_ belongs to the fixture, so the pointer must
  // not stay behind for the teardown.
  hw_.port_info = nullptr;
}

// 0x8000 is the answer whenever there is no single known bit: both words set, two bits in one
// word, no bit, or a bit without a speed such as bit 5 of the high word. The bit pairs 50 and 51,
// and 4 and 5, sit on either side of a change of speed.
TEST(NorlSpeeds, OneBitOfOneWordGivesASpeed) {
  EXPECT_EQ(norl_speed_of_phy_type(1, 0), 0x2);
  EXPECT_EQ(norl_speed_of_phy_type(1, 1), 0x8000);
  EXPECT_EQ(norl_speed_of_phy_type(3, 0), 0x8000);
  EXPECT_EQ(norl_speed_of_phy_type(0, 0), 0x8000);
  EXPECT_EQ(norl_speed_of_phy_type(1ull << 50, 0), 0x200);
  EXPECT_EQ(norl_speed_of_phy_type(1ull << 51, 0), 0x400);
  EXPECT_EQ(norl_speed_of_phy_type(0, 1ull << 4), 0x400);
  EXPECT_EQ(norl_speed_of_phy_type(0, 1ull << 5), 0x8000);
}

// The reverse of the table above, with the same borders: speed 0x400 covers bits 51 to 63 of the
// low word and 0 to 4 of the high word, and 0x8000 covers bits 5 to 19 of the high word.
TEST(NorlSpeeds, PhyTypesOfASpeedSet) {
  std::uint64_t low = 0;
  std::uint64_t high = 0;
  norl_phy_types_for_speeds(&low, &high, 0x400);
  EXPECT_EQ(low, ~((1ull << 51) - 1));
  EXPECT_EQ(high, 0x1Fu);
  // The function adds bits to what the words hold, so both are zeroed before the next speed.
  low = 0;
  high = 0;
  norl_phy_types_for_speeds(&low, &high, 0x8000);
  EXPECT_EQ(low, 0u);
  EXPECT_EQ(high, 0xFFFE0u);
  // The caller's words are kept.
  low = 1ull << 63;
  norl_phy_types_for_speeds(&low, &high, 0x2);
  EXPECT_EQ(low, (1ull << 63) | 0x3);
}

NORL_TEST(NorlMiscTest, PortRecordsByLogicalNumberAndByEnabledBit) {
  NORL_PORT_INFO ports[2] = {};
  ports[0].virt_port = 7;
  ports[1].virt_port = 9;
  hw_.port_info = ports;
  hw_.num_ports = 2;
  hw_.switch_mode = 0;
  // With bit 20 alone enabled, the lookup of logical port 7 fails; with bits 0 and 1 it succeeds.
  // So the enabled bits are not matched against the logical number itself.
  hw_.ena_lports = 1u << 20;
  EXPECT_EQ(norl_find_port_info(&hw_, 7), nullptr);
  EXPECT_NE(Log().find("Port Info not found for port_num=7\n"), std::string::npos);
  // The second argument counts enabled bits from zero: number 0 is found at bit 20, and number 1
  // does not exist, hence -1.
  EXPECT_EQ(norl_port_index_of(&hw_, 0), 20);
  EXPECT_EQ(norl_port_index_of(&hw_, 1), -1);
  hw_.ena_lports = 0x3;
  EXPECT_EQ(norl_find_port_info(&hw_, 7), &ports[0]);
  EXPECT_EQ(norl_find_port_info(&hw_, 9), nullptr);  // one record outside switch mode
  hw_.switch_mode = 1;
  EXPECT_EQ(norl_find_port_info(&hw_, 9), &ports[1]);
  EXPECT_EQ(norl_port_index_of(&hw_, 2), -1);
  hw_.port_info = nullptr;
  hw_.switch_mode = 0;
}

NORL_TEST(NorlMiscTest, CountersGrowAcrossTheirWrap) {
  // A plainly stored register: the arithmetic is under test, not a counter of the device.
  const std::uint32_t reg = 0x3F0000;
  std::uint64_t previous = 0;
  std::uint64_t counter = 100;
  dev().SetRegister(reg, 0xFFFFFFF6u);
  dev().SetRegister(reg + 4, 0xFFu);  // 2^40 - 10, high bits above 40 dropped
  // Without accumulation the call just takes the reading as its base, so the counter stays at 100.
  norl_accumulate_stat40(&hw_, reg, false, &previous, &counter);
  EXPECT_EQ(previous, (1ull << 40) - 10);
  EXPECT_EQ(counter, 100u);
  // The reading passes its 40-bit end: bit 40 in the high register is dropped, which leaves 5.
  // From 2^40 - 10 to 5 is 10 + 5 = 15 steps, so the counter goes from 100 to 115.
  dev().SetRegister(reg, 5);
  dev().SetRegister(reg + 4, 0x100);
  norl_accumulate_stat40(&hw_, reg, true, &previous, &counter);
  EXPECT_EQ(counter, 115u);
  EXPECT_EQ(previous, 5u);
  // The base is set by hand just below the 32-bit end; the register's low word is still 5, so the
  // step is 0x10 + 5 = 0x15.
  previous = 0xFFFFFFF0u;
  norl_accumulate_stat32(&hw_, reg, true, &previous, &counter);
  EXPECT_EQ(counter, 115u + 0x15);
}

struct VsiCounter {
  std::uint16_t handle;  // handle 3 holds firmware VSI 0x2A5; other handles are empty
  bool accumulate;
  bool stats;            // a statistics record is given
  std::uint64_t low;     // counters 12 and 13 after the call (both start at 100)
  std::uint64_t high;
  bool cleared;          // the register was written 0
};

// These counters are cleared on the device after a reading, so each value is already a difference
// and no previous reading is kept, unlike the wrapping counters above.
class NorlVsiCounter : public NorlMiscTest, public ::testing::WithParamInterface<VsiCounter> {};

TEST_P(NorlVsiCounter, ThePairGoesIntoCounters12And13AndIsCleared) {
  const VsiCounter c = GetParam();
  NORL_VSI_CTX ctx{};
  ctx.vsi_num = 0x2A5;
  hw_.vsi_ctx[3] = &ctx;
  const std::uint32_t reg = 0x295804 + 4 * 0x2A5;
  // One register carries both counts: the low half, 2, goes to counter 12 (100 + 2) and the high
  // half, 3, to counter 13 (100 + 3).
  dev().SetRegister(reg, 0x00030002);
  dev().ClearWrites();
  NORL_VSI_STATS stats{};
  for (std::uint64_t& counter : stats.counter) counter = 100;
  norl_update_vsi_counter_pair(&hw_, c.handle, c.accumulate, c.stats ? &stats : nullptr);
  hw_.vsi_ctx[3] = nullptr;
  EXPECT_EQ(stats.counter[12], c.low);
  EXPECT_EQ(stats.counter[13], c.high);
  for (std::uint32_t i = 0; i < 12; ++i) EXPECT_EQ(stats.counter[i], 100u) << i;
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> cleared = {{reg, 0}};
  // The whole write list is compared, so a second write or one to another VSI's register fails the
  // test too.
  EXPECT_EQ(dev().Writes(), c.cleared ? cleared : decltype(cleared){});
  EXPECT_EQ(dev().Register(reg), c.cleared ? 0u : 0x00030002u);
}

// Without accumulation the register is still cleared, so old counts do not enter the next reading.
// Without a statistics record, with an empty handle or with handle NORL_MAX_VSI, nothing is
// written and the counts stay on the device.
INSTANTIATE_TEST_SUITE_P(Cases, NorlVsiCounter,
                         ::testing::Values(VsiCounter{3, true, true, 102, 103, true},
                                           VsiCounter{3, false, true, 100, 100, true},
                                           VsiCounter{3, true, false, 100, 100, false},
                                           VsiCounter{4, true, true, 100, 100, false},
                                           VsiCounter{NORL_MAX_VSI, true, true, 100, 100, false}));

// The version word splits into its top byte, the middle 16 bits and the low byte; the NVM word
// into its top four bits and its low byte. Bits 8 to 11 of the NVM word are dropped, as 0x0F19
// shows with 0 and 0x19.
struct VersionWords {
  std::uint32_t version;
  std::uint16_t nvm;
  std::uint8_t a;
  std::uint16_t b;
  std::uint8_t c;
  std::uint8_t d;
  std::uint8_t e;
};

class NorlVersionWords : public NorlMiscTest, public ::testing::WithParamInterface<VersionWords> {};

TEST_P(NorlVersionWords, Split) {
  const VersionWords w = GetParam();
  hw_.version_word = w.version;
  hw_.nvm_version_word = w.nvm;
  // No case expects 0xAA, so an output that was not written is noticed.
  std::uint8_t a = 0xAA, c = 0xAA, d = 0xAA, e = 0xAA;
  std::uint16_t b = 0xAAAA;
  norl_split_version_words(&hw_, &a, &b, &c, &d, &e);
  EXPECT_EQ(a, w.a);
  EXPECT_EQ(b, w.b);
  EXPECT_EQ(c, w.c);
  EXPECT_EQ(d, w.d);
  EXPECT_EQ(e, w.e);
}

INSTANTIATE_TEST_SUITE_P(Words, NorlVersionWords,
                         ::testing::Values(VersionWords{0x01020304, 0x2019, 1, 0x0203, 4, 2, 0x19},
                                           VersionWords{0xFFEEDDCC, 0x0F19, 0xFF, 0xEEDD, 0xCC, 0, 0x19},
                                           VersionWords{0, 0xF000, 0, 0, 0, 0xF, 0}));

// A node's back pointer holds the address of the pointer that leads to it: the head's first field,
// or the next field of the node before. That is why deletion needs no head argument and treats the
// first node like the others.
TEST(NorlShlist, AddAndDelete) {
  NORL_SHLIST_HEAD head;
  norl_init_shlist_head(&head);
  EXPECT_EQ(norl_shlist_empty(&head), 1);
  NORL_SHLIST_NODE a{};
  NORL_SHLIST_NODE b{};
  norl_shlist_add_head(&a, &head);
  EXPECT_EQ(a.back, &head.first);
  norl_shlist_add_head(&b, &head);
  EXPECT_EQ(head.first, &b);
  EXPECT_EQ(a.back, &b.next);
  norl_shlist_del(&b);
  EXPECT_EQ(head.first, &a);
  EXPECT_EQ(a.back, &head.first);
  norl_shlist_del(&a);
  EXPECT_EQ(norl_shlist_empty(&head), 1);
  std::uint16_t one = 0;
  // The null hardware pointer shows that this function answers without touching a device.
  EXPECT_EQ(norl_stub_report_one(nullptr, &one), NORL_SUCCESS);
  EXPECT_EQ(one, 1);
}

}  // namespace
}  // namespace norl_test
