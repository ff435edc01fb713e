// TLV messages of the switch family: the exact words the writers lay down,
// the readers and the validation of each attribute kind, the parse of a
// message into its result table, the dispatch through a handler table and the
// self-test message answered through the mailbox's enqueue.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sdk/oxa/adapters/module6/swiv_tlv.h"
#include "sdk/oxa/adapters/module6/tests/swiv_regs_rig.h"

namespace {

// An attribute header has the payload length in bytes from bit 20 up and the id in the low bits.
// The length leaves out the header and the padding: id 7 with 2 bytes is 0x00200007.
constexpr std::uint32_t SwivTlvAttr(std::uint32_t id, std::uint32_t length) { return length << 20 | id; }
// A message header has the same layout plus bit 16, which tells it from an attribute. Its length
// covers all that follows the header, padding included: id 0x123 with 8 bytes is 0x00810123.
constexpr std::uint32_t SwivTlvMsg(std::uint32_t id, std::uint32_t length) { return length << 20 | 0x10000u | id; }

// A buffer of n words filled with a marker, so words a writer must not touch
// show.
std::vector<std::uint32_t> SwivTlvBuffer(std::size_t n = 64) { return std::vector<std::uint32_t>(n, 0xA5A5A5A5u); }

// Each size is written into a fresh message and checked word by word: the message header, the
// attribute header, the payload and the first word past it. The values for sizes 1, 2 and 4 are
// wider than their size, so a writer that forgot to mask would show, as 0x187 has to become 0x87.
TEST(SwivTlvWriters, ValuesAreMaskedToTheirSizeAndGrowTheMessage) {
  struct Case {
    std::uint32_t size;
    std::uint64_t value;
    std::vector<std::uint32_t> payload;
    // Bytes added to the message length: 4 for the attribute header plus the payload rounded up to
    // whole words. One byte costs 4 + 4 = 8, eight bytes cost 4 + 8 = 12.
    std::uint32_t grown;
  };
  const Case cases[] = {
      {1, 0x187, {0x87}, 8},
      {2, 0x123456789ull, {0x6789}, 8},
      {4, 0x123456789ull, {0x23456789}, 8},
      {8, 0xFEDCBA9876543210ull, {0x76543210, 0xFEDCBA98}, 12},
  };
  for (const Case& c : cases) {
    std::vector<std::uint32_t> m = SwivTlvBuffer();
    ASSERT_EQ(swiv_tlv_msg_init(m.data(), 0x123), 0);
    EXPECT_EQ(m[0], 0x00010123u);
    ASSERT_EQ(swiv_tlv_attr_put_value(m.data(), 7, c.value, c.size), 0) << c.size;
    EXPECT_EQ(m[0], SwivTlvMsg(0x123, c.grown)) << c.size;
    EXPECT_EQ(m[1], SwivTlvAttr(7, c.size)) << c.size;
    for (std::size_t i = 0; i < c.payload.size(); ++i) EXPECT_EQ(m[2 + i], c.payload[i]) << c.size << " " << i;
    EXPECT_EQ(m[2 + c.payload.size()], 0xA5A5A5A5u) << c.size;
    // A second attribute lands after the first one's padded size.
    ASSERT_EQ(swiv_tlv_attr_put_bool(m.data(), 9), 0);
    // The message header is word 0, so the next attribute starts at word 1 + grown / 4: word 3
    // after a growth of 8, word 4 after 12. A flag is a bare header of length 0, hence the plain
    // 9.
    EXPECT_EQ(m[1 + c.grown / 4], 9u) << c.size;
    EXPECT_EQ(m[0], SwivTlvMsg(0x123, c.grown + 4)) << c.size;
  }
}

TEST(SwivTlvWriters, RefusedArgumentsLeaveTheMessageAlone) {
  std::vector<std::uint32_t> m = SwivTlvBuffer();
  ASSERT_EQ(swiv_tlv_msg_init(m.data(), 1), 0);
  // The snapshot covers the whole buffer, header and marker words alike, so a refused call that
  // wrote a payload before failing would show as well as one that changed the length.
  const std::vector<std::uint32_t> before = m;
  for (std::uint32_t size : {0u, 3u, 5u, 16u}) EXPECT_EQ(swiv_tlv_attr_put_value(m.data(), 1, 5, size), -2) << size;
  const std::uint32_t record[2] = {1, 2};
  // Records are made of 32-bit words, so a size of 0 or one that is no multiple of 4 is refused,
  // while the other tests write 8 and 12.
  for (std::uint32_t size : {0u, 6u}) EXPECT_EQ(swiv_tlv_attr_put_le_struct(m.data(), 1, record, size), -2) << size;
  EXPECT_EQ(swiv_tlv_attr_put_le_struct(m.data(), 1, nullptr, 8), -2);
  EXPECT_EQ(swiv_tlv_attr_put_mac_vlan(m.data(), 1, nullptr, 0), -2);
  EXPECT_EQ(swiv_tlv_attr_put_null_string(m.data(), 1, nullptr), -2);
  EXPECT_EQ(m, before);
  const std::uint8_t mac[6] = {};
  EXPECT_EQ(swiv_tlv_msg_init(nullptr, 1), -2);
  EXPECT_EQ(swiv_tlv_attr_put_value(nullptr, 1, 5, 4), -2);
  EXPECT_EQ(swiv_tlv_attr_put_bool(nullptr, 1), -2);
  EXPECT_EQ(swiv_tlv_attr_put_mac_vlan(nullptr, 1, mac, 0), -2);
  EXPECT_EQ(swiv_tlv_attr_put_le_struct(nullptr, 1, record, 8), -2);
  EXPECT_EQ(swiv_tlv_attr_put_null_string(nullptr, 1, "x"), -2);
  EXPECT_EQ(swiv_tlv_attr_nest_start(nullptr, 1), nullptr);
  EXPECT_EQ(swiv_tlv_attr_nest_stop(nullptr), -2);
}

TEST(SwivTlvWriters, MacStringAndRecordLayouts) {
  std::vector<std::uint32_t> m = SwivTlvBuffer();
  ASSERT_EQ(swiv_tlv_msg_init(m.data(), 2), 0);
  const std::uint8_t mac[6] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC};
  ASSERT_EQ(swiv_tlv_attr_put_mac_vlan(m.data(), 3, mac, 0x8FED), 0);
  ASSERT_EQ(swiv_tlv_attr_put_null_string(m.data(), 1, "swiv"), 0);
  ASSERT_EQ(swiv_tlv_attr_put_null_string(m.data(), 4, "abc"), 0);
  const std::uint32_t record[2] = {0x11223344u, 0x55667788u};
  ASSERT_EQ(swiv_tlv_attr_put_le_struct(m.data(), 5, record, 8), 0);
  // Bytes fill each word from its low end: MAC bytes 12 34 56 78 give 0x78563412, and the next
  // word has 9A BC in its low half and the VLAN 0x8FED in its high half. The MAC's 6 bytes and the
  // 5 of "swiv" with its zero are both padded to 8, while "abc" with its zero fills one word
  // exactly, which gives 12 + 12 + 8 + 12 = 44.
  const std::vector<std::uint32_t> expected = {
      SwivTlvMsg(2, 12 + 12 + 8 + 12),
      SwivTlvAttr(3, 6), 0x78563412u, 0x8FEDBC9Au,
      SwivTlvAttr(1, 5), 0x76697773u, 0x00000000u,  // "swiv" and its zero, pad bytes zero
      SwivTlvAttr(4, 4), 0x00636261u,
      SwivTlvAttr(5, 8), 0x11223344u, 0x55667788u,
      0xA5A5A5A5u,
  };
  EXPECT_EQ(std::vector<std::uint32_t>(m.begin(), m.begin() + expected.size()), expected);
}

TEST(SwivTlvWriters, NestsGrowTheMessageOnlyWhenTheyHoldSomething) {
  std::vector<std::uint32_t> m = SwivTlvBuffer();
  ASSERT_EQ(swiv_tlv_msg_init(m.data(), 0), 0);
  // The start returns the nest's own header, placed right after the parent's present contents, but
  // leaves the parent's length alone. An empty nest is therefore dropped at the stop, and the next
  // attribute takes its place at word 1.
  std::uint32_t* empty = swiv_tlv_attr_nest_start(m.data(), 12);
  ASSERT_EQ(empty, m.data() + 1);
  ASSERT_EQ(swiv_tlv_attr_nest_stop(m.data()), 0);
  EXPECT_EQ(m[0], SwivTlvMsg(0, 0));

  std::uint32_t* nest = swiv_tlv_attr_nest_start(m.data(), 12);
  // The nest's header serves as a message header for the writers, so its own length grows with
  // each attribute. Nothing may be put on the parent until the stop, as the parent's unchanged
  // length still points at the nest's first word.
  ASSERT_EQ(swiv_tlv_attr_put_value(nest, 5, 0x87654321u, 4), 0);
  ASSERT_EQ(swiv_tlv_attr_put_bool(nest, 2), 0);
  EXPECT_EQ(m[0], SwivTlvMsg(0, 0));  // the message grows at the stop
  // The stop adds the nest's 12 bytes and its 4-byte header to the message. The flag put after it
  // adds 4 more, which makes the 20 expected below.
  ASSERT_EQ(swiv_tlv_attr_nest_stop(m.data()), 0);
  ASSERT_EQ(swiv_tlv_attr_put_bool(m.data(), 3), 0);
  const std::vector<std::uint32_t> expected = {
      SwivTlvMsg(0, 20), SwivTlvAttr(12, 12), SwivTlvAttr(5, 4), 0x87654321u, SwivTlvAttr(2, 0), SwivTlvAttr(3, 0),
  };
  EXPECT_EQ(std::vector<std::uint32_t>(m.begin(), m.begin() + expected.size()), expected);
}

TEST(SwivTlvReaders, ReadBackWhatTheWritersWroteAndRefuseOtherSizes) {
  std::vector<std::uint32_t> m = SwivTlvBuffer();
  ASSERT_EQ(swiv_tlv_msg_init(m.data(), 0), 0);
  ASSERT_EQ(swiv_tlv_attr_put_value(m.data(), 1, 0xFEDCBA9876543210ull, 8), 0);
  ASSERT_EQ(swiv_tlv_attr_put_value(m.data(), 2, 0xBEEF, 2), 0);
  const std::uint8_t mac[6] = {2, 4, 6, 8, 10, 12};
  ASSERT_EQ(swiv_tlv_attr_put_mac_vlan(m.data(), 3, mac, 0x0064), 0);
  ASSERT_EQ(swiv_tlv_attr_put_null_string(m.data(), 4, "tlv"), 0);
  const std::uint32_t record[3] = {7, 8, 9};
  ASSERT_EQ(swiv_tlv_attr_put_le_struct(m.data(), 5, record, 12), 0);

  std::uint64_t wide = 0;
  // The readers take a pointer to an attribute's header, and the indexes follow from the padded
  // sizes written above: the 8-byte value is at words 1-3, the 2-byte one at 4-5, the MAC at 6-8,
  // the string at 9-10 and the record at 11-14. A change to one of the writes moves all the later
  // indexes.
  EXPECT_EQ(swiv_tlv_attr_get_value(&m[1], &wide, 8), 0);
  EXPECT_EQ(wide, 0xFEDCBA9876543210ull);
  std::uint32_t narrow = 0;
  EXPECT_EQ(swiv_tlv_attr_get_value(&m[1], &narrow, 4), -2);  // length 8 read as 4
  std::uint16_t half = 0;
  EXPECT_EQ(swiv_tlv_attr_get_value(&m[4], &half, 2), 0);
  EXPECT_EQ(half, 0xBEEF);
  EXPECT_EQ(swiv_tlv_attr_get_value(&m[4], nullptr, 2), -2);
  EXPECT_EQ(swiv_tlv_attr_get_value(nullptr, &half, 2), -2);
  std::uint8_t read_mac[6] = {};
  std::uint16_t vlan = 0;
  EXPECT_EQ(swiv_tlv_attr_get_mac_vlan(&m[6], read_mac, &vlan), 0);
  EXPECT_EQ(std::memcmp(read_mac, mac, 6), 0);
  EXPECT_EQ(vlan, 0x0064);
  EXPECT_EQ(swiv_tlv_attr_get_mac_vlan(&m[6], nullptr, &vlan), -2);
  char text[80];
  std::memset(text, 'x', sizeof text);
  EXPECT_EQ(swiv_tlv_attr_get_null_string(&m[9], text), 0);
  EXPECT_EQ(std::string(text, 5), std::string("tlv\0x", 5));  // terminator copied, nothing after it
  EXPECT_EQ(swiv_tlv_attr_get_null_string(&m[9], nullptr), -2);
  // The fourth word is a guard: a reader that copied more than the attribute's 12 bytes would
  // overwrite it.
  std::uint32_t read_record[4] = {0, 0, 0, 0xEEEEEEEEu};
  EXPECT_EQ(swiv_tlv_attr_get_le_struct(&m[11], read_record, 12), 0);
  EXPECT_EQ(read_record[0], 7u);
  EXPECT_EQ(read_record[2], 9u);
  EXPECT_EQ(read_record[3], 0xEEEEEEEEu);
  EXPECT_EQ(swiv_tlv_attr_get_le_struct(&m[11], read_record, 8), -2);
}

// Runs single attributes against one rule table. The rule's length is a maximum for strings and
// the exact size for numbers and records; for a nest the length has to be a multiple of 4. Id 8
// falls in a gap of the table and id 20 lies past its last rule, and both give SWIV_NOT_SUPPORTED
// instead of -2, which lets the parser skip an unknown attribute without refusing the message.
TEST(SwivTlvValidate, EachKindChecksItsLength) {
  // Rules of ids 1-8 cover every kind; id 9 has a kind beyond the list.
  const swiv_tlv_attr_rule rules[] = {
      {1, SWIV_TLV_NULL_STRING, 8}, {2, SWIV_TLV_MAC_ADDR, 0}, {3, SWIV_TLV_BOOL, 0},  {4, SWIV_TLV_UNSIGNED, 2},
      {5, SWIV_TLV_SIGNED, 8},      {6, SWIV_TLV_LE_STRUCT, 8}, {7, SWIV_TLV_NESTED, 0}, {9, 7, 4},
      {SWIV_TLV_RULES_END, 0, 0},
  };
  struct Case {
    const char* what;
    std::vector<std::uint32_t> attr;
    std::int32_t status;
  };
  const Case cases[] = {
      {"string", {SwivTlvAttr(1, 4), 0x00636261u}, 0},
      {"string at the maximum", {SwivTlvAttr(1, 8), 0x61616161u, 0x00616161u}, 0},
      {"string above the maximum", {SwivTlvAttr(1, 9), 0x61616161u, 0x61616161u, 0}, -2},
      {"empty string", {SwivTlvAttr(1, 0)}, -2},
      {"string without its zero", {SwivTlvAttr(1, 3), 0x00636261u}, -2},
      {"MAC", {SwivTlvAttr(2, 6), 0, 0}, 0},
      {"MAC of 8", {SwivTlvAttr(2, 8), 0, 0}, -2},
      {"flag", {SwivTlvAttr(3, 0)}, 0},
      {"flag with a payload", {SwivTlvAttr(3, 4), 1}, -2},
      {"unsigned of its size", {SwivTlvAttr(4, 2), 1}, 0},
      {"unsigned of another size", {SwivTlvAttr(4, 4), 1}, -2},
      {"signed of its size", {SwivTlvAttr(5, 8), 1, 2}, 0},
      {"signed of another size", {SwivTlvAttr(5, 4), 1}, -2},
      {"record", {SwivTlvAttr(6, 8), 1, 2}, 0},
      {"record of another size", {SwivTlvAttr(6, 4), 1}, -2},
      {"nested", {SwivTlvAttr(7, 4), SwivTlvAttr(3, 0)}, 0},
      {"nested of odd length", {SwivTlvAttr(7, 6), 0, 0}, -2},
      {"unknown kind", {SwivTlvAttr(9, 4), 1}, -2},
      {"id without a rule", {SwivTlvAttr(8, 4), 1}, SWIV_NOT_SUPPORTED},
      {"id above every rule", {SwivTlvAttr(20, 0)}, SWIV_NOT_SUPPORTED},
      {"message flag", {0x10000u | SwivTlvAttr(3, 0)}, -2},
  };
  for (const Case& c : cases) EXPECT_EQ(swiv_tlv_attr_validate(c.attr.data(), rules), c.status) << c.what;
}

TEST(SwivTlvParse, ResultTableHoldsTheLastAttributeOfEachId) {
  std::uint32_t* results[SWIV_TLV_MAX_ATTR_ID];
  std::uint32_t empty[1] = {SwivTlvMsg(3, 0)};
  // Every entry starts non-null, so the check for nulls below proves that the parser clears the
  // table itself.
  for (auto& r : results) r = empty;
  EXPECT_EQ(swiv_tlv_attr_parse(empty, results, swiv_tlv_rules_lport_state), 0);
  for (std::uint32_t i = 0; i < SWIV_TLV_MAX_ATTR_ID; ++i) EXPECT_EQ(results[i], nullptr) << i;

  // No rules: entry 0 is the message itself.
  std::uint32_t msix[2] = {SwivTlvMsg(1, 4), 0xDEADBEEFu};
  // Without rules the payload is not read as attributes, so 0xDEADBEEF passes although it is no
  // valid header, and the handler gets at the raw message through entry 0.
  EXPECT_EQ(swiv_tlv_attr_parse(msix, results, nullptr), 0);
  EXPECT_EQ(results[0], msix);
  EXPECT_EQ(results[1], nullptr);

  // Duplicate id 1 (the later one counts), an id without a rule (5, skipped).
  std::vector<std::uint32_t> m = {SwivTlvMsg(3, 28), SwivTlvAttr(1, 1), 1, SwivTlvAttr(5, 4), 0, SwivTlvAttr(1, 1),
                                  2, SwivTlvAttr(2, 0)};
  // The 28 bytes are seven words after the header, with attributes at words 1, 3, 5 and 7. Entry 1
  // ends at word 5, the second attribute of id 1, and the skipped id 5 does not stop the parse
  // from reaching id 2 at word 7.
  EXPECT_EQ(swiv_tlv_attr_parse(m.data(), results, swiv_tlv_rules_lport_state), 0);
  EXPECT_EQ(results[1], &m[5]);
  EXPECT_EQ(results[2], &m[7]);
  EXPECT_EQ(results[5], nullptr);
  EXPECT_EQ(results[0], nullptr);
  EXPECT_EQ(swiv_tlv_attr_parse(nullptr, results, nullptr), -2);
  EXPECT_EQ(swiv_tlv_attr_parse(m.data(), nullptr, nullptr), -2);
}

// Each message breaks one length or id rule. The table is looked at only for the id above 31,
// where the parse stops with SWIV_NOT_SUPPORTED but keeps what it collected before; a message
// refused with -2 promises nothing about its entries.
TEST(SwivTlvParse, MalformedMessagesAreRefused) {
  struct Case {
    const char* what;
    std::vector<std::uint32_t> message;  // exactly the words its header says
    std::int32_t status;
    std::uint32_t collected;  // attribute id found in the table, or 32 for none
  };
  const Case cases[] = {
      {"lengths short of the header", {SwivTlvMsg(3, 6), SwivTlvAttr(2, 0), 0}, -2, 32},
      {"invalid attribute", {SwivTlvMsg(3, 12), SwivTlvAttr(2, 0), SwivTlvAttr(0, 4), 1}, -2, 32},
      {"attribute with the message flag", {SwivTlvMsg(3, 4), 0x10000u | SwivTlvAttr(0, 0)}, -2, 32},
      {"id above 31 after a valid one", {SwivTlvMsg(3, 8), SwivTlvAttr(2, 0), SwivTlvAttr(32, 0)}, SWIV_NOT_SUPPORTED,
       2},
      // A string whose length runs past the message: its last byte is not
      // the sender's and is never read.
      {"string past the message", {SwivTlvMsg(0, 8), SwivTlvAttr(1, 40), 0x76697773u}, -2, 32},
      {"value past the message", {SwivTlvMsg(0, 4), SwivTlvAttr(6, 8)}, -2, 32},
  };
  for (const Case& c : cases) {
    std::uint32_t* results[SWIV_TLV_MAX_ATTR_ID];
    std::vector<std::uint32_t> m = c.message;  // heap copy of exact size: a read past it is reported
    // The low 16 bits of the header are the message id: 3 takes the lport state rules, and 0, used
    // for the string and the value that outgrow their message, takes the self-test rules.
    const swiv_tlv_attr_rule* rules = m[0] & 0xFFFF ? swiv_tlv_rules_lport_state : swiv_tlv_rules_test;
    EXPECT_EQ(swiv_tlv_attr_parse(m.data(), results, rules), c.status) << c.what;
    if (c.collected < 32) EXPECT_EQ(results[c.collected], &m[1]) << c.what;
  }
}

// Handlers that record what they were given.
struct SwivTlvCall {
  int handler = -1;
  std::uint32_t* results[SWIV_TLV_MAX_ATTR_ID] = {};
  swiv_mailbox* mbx = nullptr;
};
// The table holds plain function pointers, so the handlers leave their record in this global. A
// test has to reset it before each dispatch, or it would see the previous call.
SwivTlvCall swiv_tlv_call;
template <int N>
std::int32_t SwivTlvRecord(swiv_hw*, std::uint32_t** results, swiv_mailbox* mbx) {
  swiv_tlv_call.handler = N;
  std::memcpy(swiv_tlv_call.results, results, sizeof swiv_tlv_call.results);
  swiv_tlv_call.mbx = mbx;
  // The status names the handler, 103 for handler 3, and its return from the dispatch shows that
  // the handler's own result is passed on unchanged.
  return 100 + N;
}

// Ids ascend up to the SWIV_MSG_HANDLERS_END entry, whose handler takes each id the table does not
// list. Its rules are null, so it finds the whole message in entry 0.
const swiv_msg_handler kSwivTlvRecordTable[] = {
    {0x001, nullptr, SwivTlvRecord<1>},
    {0x003, swiv_tlv_rules_lport_state, SwivTlvRecord<3>},
    {0x100, swiv_tlv_rules_sm_lport_map, SwivTlvRecord<4>},
    {SWIV_MSG_HANDLERS_END, nullptr, SwivTlvRecord<9>},
};

TEST(SwivTlvDispatch, MessagesReachTheHandlerOfTheirId) {
  ASSERT_EQ(swiv_mbx_validate_handlers(kSwivTlvRecordTable), 0);
  swiv_mailbox mbx{};
  struct Case {
    const char* what;
    std::vector<std::uint32_t> message;
    std::int32_t status;
    std::uint32_t attr;  // result entry expected set (32: none)
  };
  // A parse that ends in SWIV_NOT_SUPPORTED does not keep the handler from running: with id 40 in
  // the message, handler 3 still gets the attribute of id 0 that came before it. Ids 2 and 0x400
  // both land on the terminator and give 109.
  const Case cases[] = {
      {"no rules", {SwivTlvMsg(1, 4), 5}, 101, 0},
      {"empty message", {SwivTlvMsg(3, 0)}, 103, 32},
      {"flag", {SwivTlvMsg(3, 4), SwivTlvAttr(2, 0)}, 103, 2},
      {"id above 31 still runs", {SwivTlvMsg(3, 8), SwivTlvAttr(0, 0), SwivTlvAttr(40, 0)}, 103, 0},
      {"lport map", {SwivTlvMsg(0x100, 8), SwivTlvAttr(1, 4), 0xFF007000u}, 104, 1},
      {"between two ids", {SwivTlvMsg(2, 0)}, 109, 0},
      {"past the last id", {SwivTlvMsg(0x400, 4), SwivTlvAttr(13, 0)}, 109, 0},
  };
  for (const Case& c : cases) {
    swiv_tlv_call = {};
    std::vector<std::uint32_t> m = c.message;
    EXPECT_EQ(swiv_tlv_msg_parse(nullptr, m.data(), &mbx, kSwivTlvRecordTable), c.status) << c.what;
    EXPECT_EQ(swiv_tlv_call.mbx, &mbx) << c.what;
    for (std::uint32_t i = 0; i < SWIV_TLV_MAX_ATTR_ID; ++i) {
      if (i == c.attr) {
        EXPECT_NE(swiv_tlv_call.results[i], nullptr) << c.what << " " << i;
      } else {
        EXPECT_EQ(swiv_tlv_call.results[i], nullptr) << c.what << " " << i;
      }
    }
  }
}

// A message that fails the parse with -2 ends there, and the terminator is not called for it
// either, which the untouched handler of -1 shows. Null messages and null tables get the same
// status.
TEST(SwivTlvDispatch, RefusedMessagesNeverReachAHandler) {
  swiv_mailbox mbx{};
  const std::vector<std::vector<std::uint32_t>> refused = {
      {SwivTlvAttr(3, 0)},                              // no message flag
      {SwivTlvMsg(3, 4), SwivTlvAttr(2, 4)},           // a flag with a payload, outgrowing the message
      {SwivTlvMsg(0x100, 8), SwivTlvAttr(0, 4), 0},    // a status record of 4
  };
  for (std::size_t i = 0; i < refused.size(); ++i) {
    swiv_tlv_call = {};
    std::vector<std::uint32_t> m = refused[i];
    EXPECT_EQ(swiv_tlv_msg_parse(nullptr, m.data(), &mbx, kSwivTlvRecordTable), -2) << i;
    EXPECT_EQ(swiv_tlv_call.handler, -1) << i;
  }
  std::vector<std::uint32_t> m = {SwivTlvMsg(3, 0)};
  EXPECT_EQ(swiv_tlv_msg_parse(nullptr, nullptr, &mbx, kSwivTlvRecordTable), -2);
  EXPECT_EQ(swiv_tlv_msg_parse(nullptr, m.data(), &mbx, nullptr), -2);
}

const swiv_msg_handler kSwivTlvErrorTable[] = {
    {0x003, swiv_tlv_rules_lport_state, SwivTlvRecord<3>},
    {SWIV_MSG_HANDLERS_END, nullptr, swiv_tlv_msg_error},
};

TEST(SwivTlvDispatch, UnknownIdsAreLoggedByTheTerminator) {
  swiv_regs_test::SwivRegsRig rig;  // the debug log
  swiv_mailbox mbx{};
  for (std::uint32_t id : {0x002u, 0x7FFu}) {
    for (std::uint32_t length : {0u, 8u}) {
      std::vector<std::uint32_t> m = {SwivTlvMsg(id, length), SwivTlvAttr(1, 1), 1};
      // Cuts the buffer to the words the header declares, one for length 0 and three for length 8,
      // so the logging handler is given nothing beyond the message.
      m.resize(1 + length / 4);
      rig.ClearLog();
      swiv_tlv_call = {};
      EXPECT_EQ(swiv_tlv_msg_parse(nullptr, m.data(), &mbx, kSwivTlvErrorTable), SWIV_NOT_SUPPORTED) << id;
      EXPECT_EQ(swiv_tlv_call.handler, -1);
      const std::string log = rig.Log();
      // The id is logged in decimal, so 0x7FF has to appear as 2047.
      EXPECT_NE(log.find("swiv_tlv_msg_error: Unknown message ID " + std::to_string(id) + "\n"), std::string::npos)
          << id << " " << length << "\n" << log;
      EXPECT_NE(log.find("Entering swiv_tlv_msg_parse\n"), std::string::npos);
    }
  }
}

// A mailbox whose enqueue keeps what it was given.
struct SwivTlvSent {
  std::vector<std::vector<std::uint32_t>> messages;
  std::int32_t status = 0;
};
SwivTlvSent swiv_tlv_sent;
std::int32_t SwivTlvEnqueue(swiv_hw*, swiv_mailbox*, const std::uint32_t* message) {
  // The enqueue gets no length, so the word count comes from the header: a length of 8 means 3
  // words with the header included.
  swiv_tlv_sent.messages.emplace_back(message, message + swiv_tlv_words(message[0]));
  return swiv_tlv_sent.status;
}

const swiv_msg_handler kSwivTlvTestTable[] = {
    {SWIV_VF_MSG_TEST, swiv_tlv_rules_test, swiv_tlv_msg_test},
    {SWIV_MSG_HANDLERS_END, nullptr, swiv_tlv_msg_error},
};

// Runs the self-test handler without hardware: Create builds a message, Answer dispatches it, and
// the replacement enqueue catches the reply for Answer to decode. The status in the reply tells
// how the values compared, while the dispatch's own status, handed out through parse, tells how
// the sending went.
class SwivTlvSelfTest : public ::testing::Test {
 protected:
  void SetUp() override {
    swiv_tlv_sent = {};
    mbx_.ops.enqueue_message = SwivTlvEnqueue;
    // A value no reply here carries, so a result that was never stored differs from a stored 0.
    mbx_.test_result = 12345;
  }
  // Dispatches m and returns the status the reply carries (or 12345 when
  // nothing was sent).
  std::int32_t Answer(std::vector<std::uint32_t> m, std::int32_t* parse = nullptr) {
    const std::int32_t status = swiv_tlv_msg_parse(nullptr, m.data(), &mbx_, kSwivTlvTestTable);
    if (parse != nullptr) *parse = status;
    if (swiv_tlv_sent.messages.empty()) return 12345;
    const std::vector<std::uint32_t> reply = swiv_tlv_sent.messages.back();
    // Dropping the reply keeps a later Answer in the same test from reading it as its own.
    swiv_tlv_sent.messages.clear();
    EXPECT_EQ(reply.size(), 3u);
    if (reply.size() != 3) return 12345;
    EXPECT_EQ(reply[0], SwivTlvMsg(0, 8));
    EXPECT_EQ(reply[1], SwivTlvAttr(13, 4));
    return static_cast<std::int32_t>(reply[2]);
  }
  std::vector<std::uint32_t> Create(std::uint32_t flags) {
    // Two marker words follow the largest message, so both checks below stay inside the buffer
    // even when every attribute is present.
    std::vector<std::uint32_t> m(SWIV_TEST_MSG_WORDS + 2, 0xA5A5A5A5u);
    EXPECT_EQ(swiv_tlv_msg_test_create(m.data(), flags), 0);
    // Nothing written past the length but the header of a dropped empty nest.
    const std::uint32_t after = m[swiv_tlv_words(m[0])];
    EXPECT_TRUE(after == 0xA5A5A5A5u || after == SwivTlvAttr(12, 0)) << std::hex << flags << " " << after;
    EXPECT_EQ(m[swiv_tlv_words(m[0]) + 1], 0xA5A5A5A5u) << std::hex << flags;
    // Trimming to the declared size takes the guard words away, so the messages can be compared
    // whole and the parser sees only what was sent.
    m.resize(swiv_tlv_words(m[0]));
    return m;
  }
  swiv_mailbox mbx_{};
};

// Bit n of the flags adds flat attribute n for 1 to 11, and bit 12 + n adds the same one inside a
// nest; bits 0 and 12 and those above 23 add nothing. So 0x2 is 1 + 3 = 4 words, 0x2000 is 5 with
// the nest's header, and 0xFFFFFF is 1 + 27 + 1 + 27 = 56.
TEST_F(SwivTlvSelfTest, GeneratedMessagesCheckOutAtTheOtherEnd) {
  struct Case {
    std::uint32_t flags;
    std::uint32_t words;
  };
  // Flat attributes 1-11 take 108 bytes; a nest adds its header.
  const Case cases[] = {{0x0, 1}, {0x1, 1}, {0x2, 4}, {0xFFE, 28}, {0xFFF, 28}, {0x1000, 1}, {0x2000, 5},
                        {0xFFFFFF, 56}, {0xFFFFFFFF, 56}};
  for (const Case& c : cases) {
    const std::vector<std::uint32_t> m = Create(c.flags);
    EXPECT_EQ(m.size(), c.words) << std::hex << c.flags;
    EXPECT_EQ(Answer(m), 0) << std::hex << c.flags;
  }
  std::vector<std::uint32_t> m = Create(0x4);
  EXPECT_EQ(m, (std::vector<std::uint32_t>{SwivTlvMsg(0, 12), SwivTlvAttr(2, 6), 0x78563412u, 0x0FEDBC9Au}));
  m = Create(0x800);
  EXPECT_EQ(m, (std::vector<std::uint32_t>{SwivTlvMsg(0, 12), SwivTlvAttr(11, 8), 0x12345678u, 0x9ABCDEF0u}));
  m = Create(0x680);  // signed 1, 4 and 8 bytes
  // Signed values are masked like unsigned ones, not sign-extended into the padding, so the
  // one-byte value leaves 0xEE with zeros above it. The 8-byte value has its low word first.
  EXPECT_EQ(m, (std::vector<std::uint32_t>{SwivTlvMsg(0, 28), SwivTlvAttr(7, 1), 0xEEu, SwivTlvAttr(9, 4), 0xFEDCA988u,
                                           SwivTlvAttr(10, 8), 0x65432110u, 0xEDCBA987u}));
}

TEST_F(SwivTlvSelfTest, EveryWrongValueIsAMismatch) {
  // Word offsets in the all-attributes message (flat 1-11 in words 1-27, the
  // nest's header at 28, its copy from word 29).
  struct Case {
    const char* what;
    std::size_t word;
    std::uint32_t xor_mask;
  };
  // The masks flip value bits only and leave the headers whole, so the message still passes the
  // rules and just the comparison can fail. The nest's header stands where a message header would,
  // so a nested value is at 28 plus its flat offset: the unsigned 4 at 12 is repeated at 40.
  const Case cases[] = {
      {"string", 2, 0x1},          {"MAC byte 0", 5, 0x1},       {"MAC byte 5", 6, 0x100},   {"VLAN", 6, 0x10000},
      {"unsigned 1", 8, 0x1},      {"unsigned 2", 10, 0x8000},   {"unsigned 4", 12, 0x1},    {"unsigned 8 high", 15, 1},
      {"signed 1", 17, 0x1},       {"signed 2", 19, 0x1},        {"signed 4", 21, 0x80000000}, {"signed 8 low", 23, 1},
      {"record", 27, 0x80000000},  {"nested unsigned 4", 28 + 12, 0x1}, {"nested record", 28 + 27, 0x1},
  };
  const std::vector<std::uint32_t> good = Create(0xFFFFFF);
  // Pins two of the offsets first, so a changed layout fails here and not as a puzzling mismatch
  // below.
  ASSERT_EQ(good[12], 0x87654321u);
  ASSERT_EQ(good[28], SwivTlvAttr(12, 108));
  for (const Case& c : cases) {
    std::vector<std::uint32_t> m = good;
    m[c.word] ^= c.xor_mask;
    EXPECT_EQ(Answer(m), SWIV_BAD_VALUE) << c.what;
  }
  // The string is compared with its terminator: "swivx" is not "swiv".
  std::vector<std::uint32_t> longer = {SwivTlvMsg(0, 12), SwivTlvAttr(1, 6), 0x76697773u, 0x0078u};
  // Length 6 is within the string rule, so the answer comes from comparing the values and not from
  // a refused message.
  EXPECT_EQ(Answer(longer), SWIV_BAD_VALUE);
}

TEST_F(SwivTlvSelfTest, NestsAreCheckedToAnyDepth) {
  auto nested = [](std::uint32_t value) {
    std::vector<std::uint32_t> m(16, 0);
    EXPECT_EQ(swiv_tlv_msg_init(m.data(), 0), 0);
    std::uint32_t* outer = swiv_tlv_attr_nest_start(m.data(), 12);
    std::uint32_t* middle = swiv_tlv_attr_nest_start(outer, 12);
    std::uint32_t* inner = swiv_tlv_attr_nest_start(middle, 12);
    EXPECT_EQ(swiv_tlv_attr_put_value(inner, 5, value, 4), 0);
    // Nests are closed from the inside out, as each stop adds the child's length at that moment: 8
    // + 4 makes the middle 12, 12 + 4 the outer 16 and 16 + 4 the message 20. Closed first, the
    // outer one would still have length 0 and be dropped as empty.
    EXPECT_EQ(swiv_tlv_attr_nest_stop(middle), 0);
    EXPECT_EQ(swiv_tlv_attr_nest_stop(outer), 0);
    EXPECT_EQ(swiv_tlv_attr_nest_stop(m.data()), 0);
    m.resize(swiv_tlv_words(m[0]));
    return m;
  };
  const std::vector<std::uint32_t> good = nested(0x87654321u);
  EXPECT_EQ(good, (std::vector<std::uint32_t>{SwivTlvMsg(0, 20), SwivTlvAttr(12, 16), SwivTlvAttr(12, 12),
                                              SwivTlvAttr(12, 8), SwivTlvAttr(5, 4), 0x87654321u}));
  EXPECT_EQ(Answer(good), 0);
  EXPECT_EQ(Answer(nested(0x87654320u)), SWIV_BAD_VALUE);
  // A malformed nest is the checker's status, answered like a mismatch.
  std::vector<std::uint32_t> bad = good;
  bad[4] = SwivTlvAttr(5, 2);  // unsigned 4 of length 2
  std::int32_t parse = 0;
  // The dispatch checks only the length of the outer nest, so the bad attribute is first found by
  // the self-test handler. Its -2 travels in the reply, and the parse gives 0 because sending that
  // reply worked.
  EXPECT_EQ(Answer(bad, &parse), -2);
  EXPECT_EQ(parse, 0);
}

TEST_F(SwivTlvSelfTest, AnswersAreStoredNotAnswered) {
  std::int32_t parse = 1;
  // A message with attribute 13 is itself a result: it is stored in the mailbox and gets no reply,
  // so two ends cannot answer each other forever. 0xFFFFFFF7 is read as signed, which gives -9.
  EXPECT_EQ(Answer({SwivTlvMsg(0, 8), SwivTlvAttr(13, 4), 0xFFFFFFF7u}, &parse), 12345);
  EXPECT_EQ(parse, 0);
  EXPECT_EQ(mbx_.test_result, -9);
  // A result of 0 has to replace the earlier -9, so success is stored like a failure.
  EXPECT_EQ(Answer({SwivTlvMsg(0, 8), SwivTlvAttr(13, 4), 0}), 12345);
  EXPECT_EQ(mbx_.test_result, 0);
}

TEST_F(SwivTlvSelfTest, TheEnqueueResultIsTheHandlers) {
  swiv_tlv_sent.status = SWIV_MBX_FULL;
  std::int32_t parse = 0;
  // The reply still carries 0, as the values matched; only the dispatch's status shows that the
  // mailbox was full.
  EXPECT_EQ(Answer(Create(0xFFE), &parse), 0);
  EXPECT_EQ(parse, SWIV_MBX_FULL);
  mbx_.ops.enqueue_message = nullptr;
  std::vector<std::uint32_t> m = Create(0x2);
  // With no enqueue to call, the handler returns SWIV_MBX_CLOSED instead of calling through a null
  // pointer.
  EXPECT_EQ(swiv_tlv_msg_parse(nullptr, m.data(), &mbx_, kSwivTlvTestTable), SWIV_MBX_CLOSED);
}

}  // namespace
