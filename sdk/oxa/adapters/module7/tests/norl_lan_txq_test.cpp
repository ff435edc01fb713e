// Queue contexts of the 100G hardware code: the packer against a bit-by-bit
// reference, the four field tables, the context registers, and the add and
// disable LAN transmit queue commands as the firmware receives them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sdk/oxa/adapters/module7/norl_lan_txq.h"
#include "sdk/oxa/adapters/module7/norl_switch.h"
#include "sdk/oxa/adapters/module7/tests/norl_test_rig.h"

namespace norl_test {
namespace {

// The bits a field really occupies: a 1- or 2-byte field is shifted within
// its own width, so bits beyond it are lost.
unsigned EffectiveWidth(const NORL_CTX_ELE& e) {
  const unsigned bits = 8u * e.size;
  unsigned width = e.width < bits ? e.width : bits;
  if (e.size <= 2 && width > bits - e.lsb % 8u) width = bits - e.lsb % 8u;
  return width;
}

// Reference packer: copies the field's bits one at a time into the image.
void ReferencePack(const std::uint8_t* record, std::vector<std::uint8_t>& image, const NORL_CTX_ELE* table) {
  for (const NORL_CTX_ELE* e = table; e->width != 0; ++e) {
    if (e->size != 1 && e->size != 2 && e->size != 4 && e->size != 8) return;
    for (unsigned b = 0; b < EffectiveWidth(*e); ++b) {
      const bool bit = (record[e->offset + b / 8] >> (b % 8)) & 1;
      const unsigned at = e->lsb + b;
      image.at(at / 8) = static_cast<std::uint8_t>((image.at(at / 8) & ~(1u << (at % 8))) | (bit ? 1u << (at % 8) : 0));
    }
  }
}

struct TableCase {
  const char* name;
  const NORL_CTX_ELE* table;
  std::uint32_t image_size;
  std::uint32_t record_size;
  NORL_STATUS result;
};

const TableCase kTables[] = {
    {"transmit", norl_tlan_ctx_info, NORL_TXQ_CTX_SIZE, sizeof(NORL_TXQ_CTX), NORL_SUCCESS},
    {"receive", norl_rlan_ctx_info, NORL_RXQ_CTX_SIZE, sizeof(NORL_RXQ_CTX), NORL_SUCCESS},
    {"completion", norl_tx_cmpltnq_ctx_info, NORL_TX_CMPLTNQ_CTX_SIZE, sizeof(NORL_TX_CMPLTNQ_CTX),
     NORL_ERR_INVAL_SIZE},
    {"doorbell", norl_tx_drbell_q_ctx_info, NORL_TX_DRBELL_Q_CTX_SIZE, sizeof(NORL_TX_DRBELL_Q_CTX),
     NORL_SUCCESS},
};

class NorlContextTableTest : public ::testing::TestWithParam<TableCase> {};

// Fields lie inside the record and the image, in rising order and without
// overlapping one another (a wrong constant in a table shows here).
TEST_P(NorlContextTableTest, FieldsAreDisjointAndInsideRecordAndImage) {
  const TableCase& c = GetParam();
  unsigned next_free_bit = 0;
  unsigned next_free_byte = 0;
  for (const NORL_CTX_ELE* e = c.table; e->width != 0; ++e) {
    if (e->size == 64) continue;  // the completion table's last field is never packed
    SCOPED_TRACE(e->lsb);
    EXPECT_GE(e->lsb, next_free_bit);
    EXPECT_GE(e->offset, next_free_byte);
    EXPECT_LE(e->offset + e->size, c.record_size);
    EXPECT_LE(e->lsb / 8u + e->size, c.image_size);
    next_free_bit = e->lsb + EffectiveWidth(*e);
    next_free_byte = e->offset + e->size;
  }
}

// Every field set to all ones, then to a pattern: the packer's image is the
// reference's, and bytes the table does not cover keep what was there.
TEST_P(NorlContextTableTest, PackedImageMatchesBitReference) {
  const TableCase& c = GetParam();
  for (const std::uint8_t fill : {std::uint8_t{0xFF}, std::uint8_t{0x5A}, std::uint8_t{0x00}}) {
    std::vector<std::uint8_t> record(c.record_size);
    for (std::size_t i = 0; i < record.size(); ++i) record[i] = static_cast<std::uint8_t>(fill ^ (i * 37));
    for (const std::uint8_t background : {std::uint8_t{0x00}, std::uint8_t{0xFF}}) {
      std::vector<std::uint8_t> image(c.image_size, background);
      std::vector<std::uint8_t> expected(c.image_size, background);
      EXPECT_EQ(norl_set_ctx(record.data(), image.data(), c.table), c.result);
      ReferencePack(record.data(), expected, c.table);
      EXPECT_EQ(image, expected) << c.name << " fill " << int{fill} << " background " << int{background};
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Tables, NorlContextTableTest, ::testing::ValuesIn(kTables),
                         [](const ::testing::TestParamInfo<TableCase>& info) { return std::string(info.param.name); });

// Reads bits [low, low + width) of an image.
std::uint64_t Bits(const std::uint8_t* image, unsigned low, unsigned width) {
  std::uint64_t value = 0;
  for (unsigned b = 0; b < width; ++b) {
    value |= static_cast<std::uint64_t>((image[(low + b) / 8] >> ((low + b) % 8)) & 1) << b;
  }
  return value;
}

// The transmit context as the queue set-up fills it lands at the bit
// positions the hardware reads.
TEST(NorlSetCtxTest, TransmitContextFieldsLandAtTheirBits) {
  NORL_TXQ_CTX ctx{};
  ctx.ring_base = 0x123456789ABCDull;
  ctx.logical_port = 5;
  ctx.pf_num = 6;
  ctx.vm_vf_type = 2;
  ctx.src_vsi = 0x2AB;
  ctx.completion_mode = 1;
  ctx.completion_queue = 0x1F3;
  ctx.queue_index = 0x2ABC;
  ctx.ring_length = 0x1234;
  ctx.f152 = 1;
  ctx.f164 = 1;
  std::uint8_t image[NORL_TXQ_CTX_SIZE] = {};
  ASSERT_EQ(norl_set_ctx(&ctx, image, norl_tlan_ctx_info), NORL_SUCCESS);
  EXPECT_EQ(Bits(image, 0, 57), 0x123456789ABCDull);
  EXPECT_EQ(Bits(image, 57, 3), 5u);
  EXPECT_EQ(Bits(image, 65, 3), 6u);
  EXPECT_EQ(Bits(image, 78, 2), 2u);
  EXPECT_EQ(Bits(image, 80, 10), 0x2ABu);
  EXPECT_EQ(Bits(image, 101, 1), 1u);
  EXPECT_EQ(Bits(image, 105, 9), 0x1F3u);
  EXPECT_EQ(Bits(image, 114, 14), 0x2ABCu);
  EXPECT_EQ(Bits(image, 135, 13), 0x1234u);
  EXPECT_EQ(Bits(image, 152, 1), 1u);
  EXPECT_EQ(Bits(image, 164, 1), 1u);
  // Nothing else is set.
  unsigned image_ones = 0;
  for (unsigned b = 0; b < 8 * NORL_TXQ_CTX_SIZE; ++b) image_ones += (image[b / 8] >> (b % 8)) & 1;
  unsigned ones = 0;
  for (std::uint64_t v : {0x123456789ABCDull, 5ull, 6ull, 2ull, 0x2ABull, 1ull, 0x1F3ull, 0x2ABCull, 0x1234ull, 1ull, 1ull}) {
    ones += static_cast<unsigned>(__builtin_popcountll(v));
  }
  EXPECT_EQ(image_ones, ones);
}

// The receive context's fields as the queue set-up fills them.
TEST(NorlSetCtxTest, ReceiveContextFieldsLandAtTheirBits) {
  NORL_RXQ_CTX ctx{};
  ctx.ring_base = 0x1FFFFFFFFFFFFFFull;  // all 57 bits
  ctx.ring_length = 0x1ABC;
  ctx.data_buffer = 76;
  ctx.descriptor_size = 1;
  ctx.f117 = 1;
  ctx.max_frame = 9728;
  ctx.f198 = 1;
  ctx.f201 = 1;
  std::uint8_t image[NORL_RXQ_CTX_SIZE] = {};
  ASSERT_EQ(norl_set_ctx(&ctx, image, norl_rlan_ctx_info), NORL_SUCCESS);
  EXPECT_EQ(Bits(image, 0, 32), 0u);
  EXPECT_EQ(Bits(image, 32, 57), 0x1FFFFFFFFFFFFFFull);
  EXPECT_EQ(Bits(image, 89, 13), 0x1ABCu);
  EXPECT_EQ(Bits(image, 102, 7), 76u);
  EXPECT_EQ(Bits(image, 116, 2), 3u);
  EXPECT_EQ(Bits(image, 118, 56), 0u);
  EXPECT_EQ(Bits(image, 174, 14), 9728u);
  EXPECT_EQ(Bits(image, 188, 10), 0u);
  EXPECT_EQ(Bits(image, 198, 4), 0x9u);  // 1 in bits 198-200, bit 201
  EXPECT_EQ(Bits(image, 202, 54), 0u);
}

TEST(NorlSetCtxTest, FieldOfFiftySevenBitsKeepsTheRestOfItsLastByte) {
  const NORL_CTX_ELE table[] = {{0, 8, 57, 32}, {0, 0, 0, 0}};
  const std::uint64_t zero = 0;
  std::uint8_t image[16];
  std::memset(image, 0xFF, sizeof image);
  ASSERT_EQ(norl_set_ctx(&zero, image, table), NORL_SUCCESS);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(image[i], 0xFF) << i;
  for (int i = 4; i < 11; ++i) EXPECT_EQ(image[i], 0x00) << i;
  EXPECT_EQ(image[11], 0xFE);  // bit 88 is the field's last, bits 89 and up stay
  for (int i = 12; i < 16; ++i) EXPECT_EQ(image[i], 0xFF) << i;
}

TEST(NorlSetCtxTest, BadSizeStopsAfterTheFieldsBeforeIt) {
  const NORL_CTX_ELE table[] = {{0, 1, 8, 0}, {1, 3, 8, 8}, {4, 1, 8, 16}, {0, 0, 0, 0}};
  const std::uint8_t record[8] = {0x11, 0x22, 0x33, 0x44, 0x55};
  std::uint8_t image[4] = {};
  EXPECT_EQ(norl_set_ctx(record, image, table), NORL_ERR_INVAL_SIZE);
  EXPECT_EQ(image[0], 0x11);
  EXPECT_EQ(image[1], 0x00);
  EXPECT_EQ(image[2], 0x00);
}

// ---- context registers ----

class NorlLanTxqTest : public NorlTest {
 protected:
  std::vector<std::pair<std::uint32_t, std::uint32_t>> WritesFrom(std::uint32_t low, std::uint32_t high) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> found;
    for (const auto& w : dev().Writes()) {
      if (w.first >= low && w.first < high) found.push_back(w);
    }
    return found;
  }
  std::vector<SeenCommand> CommandsOf(std::uint16_t opcode) {
    std::vector<SeenCommand> found;
    for (const SeenCommand& c : dev().Commands()) {
      if (c.desc.opcode == opcode) found.push_back(c);
    }
    return found;
  }
};

TEST_F(NorlLanTxqTest, ReceiveContextLandsInItsEightRegisters) {
  NORL_RXQ_CTX ctx{};
  ctx.ring_base = 0x123456789ull;
  ctx.ring_length = 64;
  ctx.data_buffer = 76;
  ctx.f117 = 1;
  ctx.max_frame = 9728;
  ctx.f198 = 1;
  dev().ClearWrites();
  ASSERT_EQ(norl_write_rxq_ctx(&hw_, &ctx, 5), NORL_SUCCESS);
  EXPECT_EQ(ctx.f201, 1);
  const auto writes = WritesFrom(0x280000, 0x290000);
  ASSERT_EQ(writes.size(), 8u);
  for (std::uint32_t i = 0; i < 8; ++i) EXPECT_EQ(writes[i].first, 0x280000 + 0x2000 * i + 20) << i;
  // Bits 32-88: the base; 89-101: the length (its bit 6 is bit 95); 102-108:
  // the buffer size; bit 117; the maximum frame at bits 174-187.
  EXPECT_EQ(writes[1].second, 0x23456789u);
  EXPECT_EQ(writes[2].second, 0x80000001u);
  EXPECT_EQ(writes[3].second, (76u << 6) | (1u << 21));
  EXPECT_EQ(writes[5].second, 9728u << 14);
  // Bit 201 lands in bit 1 of byte 25 (dword 6 bit 9); bits 198-200 hold 1.
  EXPECT_EQ(writes[6].second, (1u << 9) | (1u << 6));
  EXPECT_NE(Log().find("qrxdata[7]: 00000000\n"), std::string::npos);
  EXPECT_NE(Log().find("qrxdata[1]: 23456789\n"), std::string::npos);
}

TEST_F(NorlLanTxqTest, QueueIndexesBeyondTheRegistersAreRefusedUnwritten) {
  NORL_RXQ_CTX rx{};
  NORL_TX_CMPLTNQ_CTX cq{};
  NORL_TX_DRBELL_Q_CTX db{};
  std::uint8_t image[NORL_TX_CMPLTNQ_CTX_SIZE] = {};
  dev().ClearWrites();
  EXPECT_EQ(norl_write_rxq_ctx(&hw_, &rx, 2048), NORL_ERR_PARAM);
  EXPECT_EQ(norl_clear_rxq_ctx(&hw_, 2048), NORL_ERR_PARAM);
  EXPECT_EQ(norl_write_tx_cmpltnq_ctx(&hw_, &cq, 512), NORL_ERR_PARAM);
  EXPECT_EQ(norl_clear_tx_cmpltnq_ctx(&hw_, 512), NORL_ERR_PARAM);
  EXPECT_EQ(norl_write_tx_drbell_q_ctx(&hw_, &db, 256), NORL_ERR_PARAM);
  EXPECT_EQ(norl_clear_tx_drbell_q_ctx(&hw_, 256), NORL_ERR_PARAM);
  EXPECT_EQ(norl_write_rxq_ctx(&hw_, nullptr, 0), NORL_ERR_BAD_PTR);
  EXPECT_EQ(norl_copy_rxq_ctx_to_hw(&hw_, nullptr, 0), NORL_ERR_BAD_PTR);
  EXPECT_EQ(norl_copy_tx_cmpltnq_ctx_to_hw(&hw_, nullptr, 0), NORL_ERR_BAD_PTR);
  EXPECT_EQ(norl_copy_tx_drbell_q_ctx_to_hw(&hw_, nullptr, 0), NORL_ERR_BAD_PTR);
  EXPECT_TRUE(dev().Writes().empty());
  // The last queue of each kind is accepted.
  EXPECT_EQ(norl_copy_rxq_ctx_to_hw(&hw_, image, 2047), NORL_SUCCESS);
  EXPECT_EQ(norl_copy_tx_cmpltnq_ctx_to_hw(&hw_, image, 511), NORL_SUCCESS);
  EXPECT_EQ(norl_copy_tx_drbell_q_ctx_to_hw(&hw_, image, 255), NORL_SUCCESS);
  EXPECT_EQ(dev().Writes().size(), 8u + 22u + 5u);
}

TEST_F(NorlLanTxqTest, CompletionAndDoorbellContextsUseTheirOwnRegisters) {
  NORL_TX_CMPLTNQ_CTX cq{};
  cq.base = 0xABCDEF01ull;
  cq.length = 32;
  std::memset(cq.f192, 0xFF, sizeof cq.f192);  // never packed: written as 0
  dev().ClearWrites();
  ASSERT_EQ(norl_write_tx_cmpltnq_ctx(&hw_, &cq, 3), NORL_SUCCESS);
  auto writes = WritesFrom(0xF0800, 0xF0800 + 22 * 0x800);
  ASSERT_EQ(writes.size(), 22u);
  for (std::uint32_t i = 0; i < 22; ++i) EXPECT_EQ(writes[i].first, 0xF0800 + 0x800 * i + 12) << i;
  EXPECT_EQ(writes[0].second, 0xABCDEF01u);
  EXPECT_EQ(writes[2].second, 32u);
  for (std::uint32_t i = 6; i < 22; ++i) EXPECT_EQ(writes[i].second, 0u) << i;
  EXPECT_NE(Log().find("cmpltnqdata[21]: 00000000\n"), std::string::npos);

  NORL_TX_DRBELL_Q_CTX db{};
  db.base = 0x1000;
  db.f144 = 0x1FFF;
  dev().ClearWrites();
  ASSERT_EQ(norl_write_tx_drbell_q_ctx(&hw_, &db, 255), NORL_SUCCESS);
  writes = WritesFrom(0x2D0000, 0x2D0000 + 5 * 0x400);
  ASSERT_EQ(writes.size(), 5u);
  for (std::uint32_t i = 0; i < 5; ++i) EXPECT_EQ(writes[i].first, 0x2D0000 + 0x400 * i + 4 * 255) << i;
  EXPECT_EQ(writes[0].second, 0x1000u);
  EXPECT_EQ(writes[4].second, 0x1FFFu << 16);
  EXPECT_NE(Log().find("tx_drbell_qdata[4]: 1FFF0000\n"), std::string::npos);

  dev().ClearWrites();
  ASSERT_EQ(norl_clear_rxq_ctx(&hw_, 9), NORL_SUCCESS);
  writes = WritesFrom(0x280000, 0x290000);
  ASSERT_EQ(writes.size(), 8u);
  for (std::uint32_t i = 0; i < 8; ++i) {
    EXPECT_EQ(writes[i].first, 0x280000 + 0x2000 * i + 36) << i;
    EXPECT_EQ(writes[i].second, 0u);
  }
}

// ---- add and disable commands ----

TEST_F(NorlLanTxqTest, AddBufferMustBeExactlyItsGroupsSize) {
  OpenAdminQueue();
  std::vector<std::uint8_t> buffer(200, 0);
  buffer[4] = 1;  // one queue in the first group
  struct Case {
    std::uint8_t groups;
    std::uint16_t size;
    NORL_STATUS result;
  };
  // One group of one queue: 56 bytes exactly; two groups of one queue: 112.
  const Case cases[] = {{1, 55, NORL_ERR_PARAM}, {1, 57, NORL_ERR_PARAM}, {0, 56, NORL_ERR_PARAM},
                        {2, 56, NORL_ERR_PARAM}, {128, 56, NORL_ERR_PARAM}};
  for (const Case& c : cases) {
    EXPECT_EQ(norl_aq_add_lan_txq(&hw_, c.groups, buffer.data(), c.size, nullptr), c.result)
        << int{c.groups} << " " << c.size;
  }
  EXPECT_EQ(norl_aq_add_lan_txq(&hw_, 1, nullptr, 56, nullptr), NORL_ERR_PARAM);
  // A count that claims more than the buffer holds is never read past it.
  std::vector<std::uint8_t> short_buffer(8, 0);
  short_buffer[4] = 0;
  EXPECT_EQ(norl_aq_add_lan_txq(&hw_, 2, short_buffer.data(), 8, nullptr), NORL_ERR_PARAM);
  EXPECT_TRUE(CommandsOf(0x0C30).empty());

  Knob ok;
  ok.opcode = 0x0C30;
  ok.return_code = 0;
  dev().AddKnob(ok);
  NORL_ADD_TXQ_GROUP group{};
  group.parent_teid = 0x1234;
  group.num_txqs = 1;
  group.txqs[0].txq_id = 7;
  group.txqs[0].info[1] = 1;
  ASSERT_EQ(norl_aq_add_lan_txq(&hw_, 1, &group, sizeof group, nullptr), NORL_SUCCESS);
  buffer[4 + 56] = 1;
  ASSERT_EQ(norl_aq_add_lan_txq(&hw_, 2, buffer.data(), 112, nullptr), NORL_SUCCESS);
  const std::vector<SeenCommand> sent = CommandsOf(0x0C30);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].desc.flags & 0x1400, 0x1400);
  EXPECT_EQ(norl_desc_get8(&sent[0].desc, 16), 1);
  ASSERT_EQ(sent[0].buffer.size(), 56u);
  EXPECT_EQ(sent[0].buffer[0], 0x34);
  EXPECT_EQ(sent[0].buffer[1], 0x12);
  EXPECT_EQ(sent[0].buffer[8], 7);
  EXPECT_EQ(sent[0].buffer[8 + 33], 1);  // the entry's valid-sections byte
  EXPECT_EQ(norl_desc_get8(&sent[1].desc, 16), 2);
  EXPECT_NE(Log().find("norl_aq_add_lan_txq\n"), std::string::npos);
}

TEST_F(NorlLanTxqTest, DisableBufferSizesFollowTheQueueCount) {
  OpenAdminQueue();
  Knob ok;
  ok.opcode = 0x0C31;
  ok.return_code = 0;
  dev().AddKnob(ok);
  std::uint8_t one[8] = {0x10, 0, 0, 0, 1, 0, 5, 0};
  std::uint8_t two[12] = {0x10, 0, 0, 0, 2, 0, 5, 0, 6, 0, 0, 0};
  EXPECT_EQ(norl_aq_dis_lan_txq(&hw_, 1, one, 7, NORL_NO_RESET, 0, nullptr), NORL_ERR_PARAM);
  EXPECT_EQ(norl_aq_dis_lan_txq(&hw_, 1, two, 10, NORL_NO_RESET, 0, nullptr), NORL_ERR_PARAM);
  EXPECT_EQ(norl_aq_dis_lan_txq(&hw_, 2, one, 8, NORL_NO_RESET, 0, nullptr), NORL_ERR_PARAM);
  EXPECT_EQ(norl_aq_dis_lan_txq(&hw_, 0, nullptr, 0, NORL_NO_RESET, 0, nullptr), NORL_ERR_PARAM);
  EXPECT_EQ(norl_aq_dis_lan_txq(&hw_, 128, one, 8, NORL_NO_RESET, 0, nullptr), NORL_ERR_PARAM);
  EXPECT_TRUE(CommandsOf(0x0C31).empty());

  ASSERT_EQ(norl_aq_dis_lan_txq(&hw_, 1, one, 8, NORL_NO_RESET, 0, nullptr), NORL_SUCCESS);
  ASSERT_EQ(norl_aq_dis_lan_txq(&hw_, 1, two, 12, NORL_NO_RESET, 0, nullptr), NORL_SUCCESS);
  ASSERT_EQ(norl_aq_dis_lan_txq(&hw_, 0, nullptr, 0, NORL_VM_VF_RESET, 0x7FF, nullptr), NORL_SUCCESS);
  const std::vector<SeenCommand> sent = CommandsOf(0x0C31);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].desc.flags & 0x1400, 0x1400);
  EXPECT_EQ(norl_desc_get8(&sent[0].desc, 16), 8);
  EXPECT_EQ(norl_desc_get8(&sent[0].desc, 17), 1);
  EXPECT_EQ(norl_desc_get16(&sent[0].desc, 18), 0x1400);
  EXPECT_EQ(sent[0].buffer.size(), 8u);
  EXPECT_EQ(sent[1].buffer.size(), 12u);
  // A VF's queues: no buffer, source 1 with the flush bit, VF number in 10 bits.
  EXPECT_EQ(sent[2].desc.flags & 0x1000, 0);
  EXPECT_EQ(norl_desc_get8(&sent[2].desc, 16), 9);
  EXPECT_EQ(norl_desc_get8(&sent[2].desc, 17), 0);
  EXPECT_EQ(norl_desc_get16(&sent[2].desc, 18), 0x1400 | 0x3FF);
}

TEST_F(NorlLanTxqTest, FailedDisableNamesTheFirstQueueOrTheVf) {
  OpenAdminQueue();
  Knob refuse;
  refuse.opcode = 0x0C31;
  refuse.return_code = 2;
  dev().AddKnob(refuse);
  std::uint8_t one[8] = {0x10, 0, 0, 0, 1, 0, 0x2A, 0};
  EXPECT_EQ(norl_aq_dis_lan_txq(&hw_, 1, one, 8, NORL_NO_RESET, 0, nullptr), NORL_ERR_AQ_ERROR);
  EXPECT_EQ(norl_aq_dis_lan_txq(&hw_, 0, nullptr, 0, NORL_VM_VF_RESET, 3, nullptr), NORL_ERR_AQ_ERROR);
  EXPECT_NE(Log().find("disable queue 42 failed 2\n"), std::string::npos);
  EXPECT_NE(Log().find("VM3 disable failed 2\n"), std::string::npos);
}

// The VSI-level operations check the port, the request and the VSI before
// they touch the scheduler tree; the VF form of the disable needs no tree.
TEST_F(NorlLanTxqTest, VsiQueueOperationsCheckPortRequestAndVsiFirst) {
  OpenAdminQueue();
  Knob ok;
  ok.opcode = 0x0C31;
  ok.return_code = 0;
  dev().AddKnob(ok);
  NORL_PORT_INFO pi{};
  pi.hw = &hw_;
  NORL_VSI_CTX vsi{};
  norl_store_vsi_ctx(&hw_, 3, &vsi);
  NORL_ADD_TXQ_GROUP group{};
  group.num_txqs = 1;
  const std::uint16_t counts[8] = {1};
  const std::uint16_t id = 0;
  const std::uint32_t teid = 0;

  // A port whose scheduler is not ready refuses everything.
  EXPECT_EQ(norl_ena_vsi_txq(&pi, 3, 0, 0, 1, &group, sizeof group, nullptr), NORL_ERR_CFG);
  EXPECT_EQ(norl_dis_vsi_txq(&pi, 1, &id, &teid, NORL_NO_RESET, 0, nullptr), NORL_ERR_CFG);
  EXPECT_EQ(norl_dis_vsi_txq(&pi, 0, nullptr, nullptr, NORL_VM_VF_RESET, 4, nullptr), NORL_ERR_CFG);
  EXPECT_EQ(norl_cfg_vsi_lan(&pi, 3, 1, counts), NORL_ERR_CFG);
  EXPECT_EQ(norl_ena_vsi_txq(nullptr, 3, 0, 0, 1, &group, sizeof group, nullptr), NORL_ERR_CFG);

  pi.port_state = NORL_SCHED_PORT_READY;
  // One group of one queue only.
  EXPECT_EQ(norl_ena_vsi_txq(&pi, 3, 0, 0, 2, &group, sizeof group, nullptr), NORL_ERR_MAX_LIMIT);
  group.num_txqs = 2;
  EXPECT_EQ(norl_ena_vsi_txq(&pi, 3, 0, 0, 1, &group, sizeof group, nullptr), NORL_ERR_MAX_LIMIT);
  group.num_txqs = 1;
  // A handle without a VSI context.
  EXPECT_EQ(norl_ena_vsi_txq(&pi, 4, 0, 0, 1, &group, sizeof group, nullptr), NORL_ERR_PARAM);
  EXPECT_EQ(norl_cfg_vsi_lan(&pi, 4, 1, counts), NORL_ERR_PARAM);
  EXPECT_EQ(norl_cfg_vsi_lan(&pi, 3, 1, counts), NORL_SUCCESS);
  EXPECT_TRUE(CommandsOf(0x0C30).empty());

  // No queues: only a VM/VF reset source sends, without a buffer.
  EXPECT_EQ(norl_dis_vsi_txq(&pi, 0, nullptr, nullptr, NORL_NO_RESET, 0, nullptr), NORL_ERR_CFG);
  EXPECT_TRUE(CommandsOf(0x0C31).empty());
  EXPECT_EQ(norl_dis_vsi_txq(&pi, 0, nullptr, nullptr, NORL_VM_VF_RESET, 4, nullptr), NORL_SUCCESS);
  const std::vector<SeenCommand> sent = CommandsOf(0x0C31);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].buffer.empty());
  EXPECT_EQ(norl_desc_get8(&sent[0].desc, 16), 9);
  EXPECT_EQ(norl_desc_get16(&sent[0].desc, 18), 0x1404);
  // A queue the tree does not hold is not sent.
  EXPECT_EQ(norl_dis_vsi_txq(&pi, 1, &id, &teid, NORL_NO_RESET, 0, nullptr), NORL_ERR_DOES_NOT_EXIST);
  EXPECT_EQ(CommandsOf(0x0C31).size(), 1u);
  norl_forget_vsi_ctx(&hw_, 3);
}

TEST(NorlIsBitSetTest, BitIsTakenModuloThirtyTwo) {
  EXPECT_EQ(norl_is_bit_set(0x1, 0), 1);
  EXPECT_EQ(norl_is_bit_set(0x1, 32), 1);
  EXPECT_EQ(norl_is_bit_set(0x80000000u, 63), 1);
  EXPECT_EQ(norl_is_bit_set(0x80000000u, 30), 0);
}

}  // namespace
}  // namespace norl_test
