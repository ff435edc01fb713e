// The PF/VF mailbox of the switch family on a simulated PEP: the PF's
// mailbox towards VF 0 works on window registers 0x18000-0x1800F and control
// register 0x18800, and the test plays the VF at the register level with its
// own CRC, so every header, index and CRC the SDK writes is checked word by
// word.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "sdk/oxa/adapters/module6/swiv_mbx.h"
#include "sdk/oxa/adapters/module6/swiv_tlv.h"
#include "sdk/oxa/adapters/module6/tests/swiv_regs_rig.h"

namespace {

using swiv_regs_test::SwivRegsRig;

constexpr std::uint32_t kSwivMbxtOwn = 0x18000;   // the PF's half for VF 0
constexpr std::uint32_t kSwivMbxtPeer = 0x18008;  // the VF's half
constexpr std::uint32_t kSwivMbxtControl = 0x18800;

// The stream CRC as the wire defines it: reflected, polynomial 0x5935,
// two bytes per 16-bit unit, low half of each word first.
std::uint16_t SwivMbxtCrc(const std::vector<std::uint32_t>& words, std::uint32_t units, std::uint16_t seed) {
  std::uint32_t crc = seed;
  for (std::uint32_t u = 0; u < units; ++u) {
    const std::uint32_t half = words[u / 2] >> (16 * (u % 2)) & 0xFFFFu;
    for (int byte = 0; byte < 2; ++byte) {
      crc ^= half >> (8 * byte) & 0xFFu;
      for (int bit = 0; bit < 8; ++bit) crc = (crc & 1u) != 0 ? (crc >> 1) ^ 0xAC9Au : crc >> 1;
    }
  }
  return static_cast<std::uint16_t>(crc);
}

std::uint32_t SwivMbxtHeader(std::uint32_t type, std::uint32_t tail, std::uint32_t head, std::uint16_t seed) {
  const std::uint32_t low = type | tail << 4 | head << 8;
  return low | static_cast<std::uint32_t>(SwivMbxtCrc({low}, 1, seed)) << 16;
}

std::int32_t SwivMbxtMsgTest(swiv_hw* hw, std::uint32_t** results, swiv_mailbox* mbx) {
  return swiv_tlv_msg_test(hw, results, mbx);
}
const swiv_msg_handler kSwivMbxtHandlers[] = {
    {SWIV_VF_MSG_TEST, swiv_tlv_rules_test, SwivMbxtMsgTest},
    {SWIV_MSG_HANDLERS_END, nullptr, swiv_tlv_msg_error},
};

class SwivMbxPfvf : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(rig_.Open(), OXA_SUCCESS);
    hw_ = rig_.hw();
    ASSERT_EQ(swiv_pfvf_mbx_init(hw_, mbx_.get(), kSwivMbxtHandlers, 0), 0);
  }
  std::uint32_t Own(std::uint32_t word) const { return rig_.Read(kSwivMbxtOwn + word); }
  void Peer(std::uint32_t word, std::uint32_t value) const { rig_.Write(kSwivMbxtPeer + word, value); }
  // One pass with the VF's header in place; the control register is cleared
  // first (nothing posted).
  std::int32_t Pass(std::uint32_t peer_header) {
    Peer(0, peer_header);
    rig_.Write(kSwivMbxtControl, 0);
    return swiv_mbx_process(hw_, mbx_.get());
  }
  // Connect, the VF's connect header, the VF's first data header: open with
  // both indices at 1.
  void Open() {
    ASSERT_EQ(swiv_mbx_connect(hw_, mbx_.get()), 0);
    EXPECT_EQ(Own(0), 0x007F010Cu);  // connect, head 1, receive size 127
    EXPECT_EQ(rig_.Read(kSwivMbxtControl), 0x3Au);
    EXPECT_EQ(rig_.Read(kSwivMbxtPeer), SwivMbxtHeader(13, 1, 1, 0xFFFF));  // the false disconnect
    ASSERT_EQ(Pass(0x007F010Cu), 0);
    ASSERT_EQ(mbx_->state, SWIV_MBX_STATE_OPEN);
    EXPECT_EQ(Own(0), SwivMbxtHeader(8, 1, 1, 0xFFFF));
    ASSERT_EQ(Pass(SwivMbxtHeader(8, 1, 1, 0xFFFF)), 0);
    EXPECT_EQ(Own(0), SwivMbxtHeader(8, 1, 1, 0xFFFF));
  }

  SwivRegsRig rig_;
  swiv_hw* hw_ = nullptr;
  std::unique_ptr<swiv_mailbox> mbx_ = std::make_unique<swiv_mailbox>();
};

TEST(SwivMbxCrc, CheckValueAndHeaderRule) {
  const std::uint32_t words[2] = {0x34333231u, 0x38373635u};
  EXPECT_EQ(swiv_mbx_crc(words, 4, 0xFFFF), 0x7EEA);
  EXPECT_EQ(swiv_mbx_crc(words, 4, 0xFFFF), SwivMbxtCrc({words[0], words[1]}, 4, 0xFFFF));
  // An odd unit count stops after the low half of the last word; its high
  // half is folded in unshifted (which is what lets a header check to 0).
  EXPECT_EQ(swiv_mbx_crc(words, 3, 0x1234), SwivMbxtCrc({words[0], words[1]}, 3, 0x1234) ^ (words[1] >> 16));
  // A header carrying the CRC of its low half checks to 0 with one unit.
  const std::uint32_t header = SwivMbxtHeader(8, 3, 5, 0xBEEF);
  EXPECT_EQ(swiv_mbx_crc(&header, 1, 0xBEEF), 0);
  const std::uint32_t flipped = header ^ 0x00010000u;
  EXPECT_NE(swiv_mbx_crc(&flipped, 1, 0xBEEF), 0);
}

TEST(SwivMbxIndex, IndicesSkipZeroAndTheTop) {
  struct Case {
    std::uint16_t w, a, b, distance;
  };
  const Case distances[] = {{8, 14, 1, 1}, {8, 1, 14, 13}, {8, 3, 3, 0}, {8, 1, 8, 7}, {8, 13, 6, 7},
                            {512, 1022, 1, 1}, {512, 1021, 1, 2}, {512, 1, 1021, 1020}};
  for (const Case& c : distances) EXPECT_EQ(swiv_mbx_index_distance(c.w, c.a, c.b), c.distance) << c.a << "->" << c.b;
  struct Move {
    std::uint16_t w, index, n, advanced, backed;
  };
  const Move moves[] = {{8, 1, 1, 2, 14}, {8, 14, 1, 1, 13}, {8, 8, 7, 1, 1}, {8, 7, 7, 14, 14}, {8, 5, 0, 5, 5},
                        {512, 1022, 1, 1, 1021}};
  for (const Move& m : moves) {
    EXPECT_EQ(swiv_mbx_index_advance(m.w, m.index, m.n), m.advanced) << m.index << "+" << m.n;
    EXPECT_EQ(swiv_mbx_index_back(m.w, m.index, m.n), m.backed) << m.index << "-" << m.n;
  }
  const std::uint16_t words[][2] = {{1, 1}, {7, 7}, {8, 1}, {14, 7}};
  for (const auto& iw : words) EXPECT_EQ(swiv_mbx_index_word(8, iw[0]), iw[1]) << iw[0];
}

TEST_F(SwivMbxPfvf, MessagesCrossTheWindowWithIndicesAndCrc) {
  Open();
  // PF to VF: a 4-word self-test message lands in words 1-4, tail 5.
  std::vector<std::uint32_t> msg(SWIV_TEST_MSG_WORDS);
  ASSERT_EQ(swiv_tlv_msg_test_create(msg.data(), 0x2), 0);
  msg.resize(swiv_tlv_words(msg[0]));
  ASSERT_EQ(msg.size(), 4u);
  rig_.Write(kSwivMbxtControl, 0);
  ASSERT_EQ(swiv_mbx_enqueue_message(hw_, mbx_.get(), msg.data()), 0);
  for (std::uint32_t i = 0; i < 4; ++i) EXPECT_EQ(Own(1 + i), msg[i]) << i;
  const std::uint16_t sent = SwivMbxtCrc(msg, 8, 0xFFFF);
  EXPECT_EQ(Own(0), SwivMbxtHeader(8, 5, 1, sent));
  EXPECT_EQ(rig_.Read(kSwivMbxtControl), SWIV_MBX_CTRL_REQ);
  EXPECT_EQ(mbx_->in_flight, 4u);

  // The VF acknowledges up to 5: the message is done and the CRC carries it.
  ASSERT_EQ(Pass(SwivMbxtHeader(8, 1, 5, 0xFFFF)), 0);
  EXPECT_EQ(mbx_->tx_messages_done, 1u);
  EXPECT_EQ(mbx_->tx_words_done, 4u);
  EXPECT_EQ(mbx_->in_flight, 0u);
  EXPECT_EQ(Own(0), SwivMbxtHeader(8, 5, 1, sent));

  // VF to PF: the VF's own self-test message in its words 1-4 is checked by
  // the PF's handler, and the answer goes out in words 5-7.
  for (std::uint32_t i = 0; i < 4; ++i) Peer(1 + i, msg[i]);
  ASSERT_EQ(Pass(SwivMbxtHeader(8, 5, 5, sent)), 0);
  EXPECT_EQ(mbx_->rx_messages_done, 1u);
  EXPECT_EQ(mbx_->rx_parse_failures, 0u);
  const std::vector<std::uint32_t> reply = {0x00810000u, 13u | 4u << 20, 0};
  for (std::uint32_t i = 0; i < 3; ++i) EXPECT_EQ(Own(5 + i), reply[i]) << i;
  EXPECT_EQ(Own(0), SwivMbxtHeader(8, 8, 5, SwivMbxtCrc(reply, 6, sent)));

  // A message the handler finds wrong is answered with -9.
  std::vector<std::uint32_t> wrong = msg;
  wrong[2] ^= 1;
  ASSERT_EQ(Pass(SwivMbxtHeader(8, 5, 8, sent)), 0);  // the answer acknowledged
  EXPECT_EQ(mbx_->tx_messages_done, 2u);
  for (std::uint32_t i = 0; i < 4; ++i) Peer(i < 3 ? 5 + i : 1, wrong[i]);  // indices 5-8: words 5-7, then 1
  ASSERT_EQ(Pass(SwivMbxtHeader(8, 9, 8, SwivMbxtCrc(wrong, 8, sent))), 0);
  EXPECT_EQ(mbx_->rx_messages_done, 2u);
  const std::vector<std::uint32_t> mismatch = {0x00810000u, 13u | 4u << 20, 0xFFFFFFF7u};
  for (std::uint32_t i = 0; i < 3; ++i) EXPECT_EQ(Own(1 + i), mismatch[i]) << i;  // indices 8-10
  EXPECT_EQ(Own(0), SwivMbxtHeader(8, 11, 9, SwivMbxtCrc(mismatch, 6, SwivMbxtCrc(reply, 6, sent))));
}

TEST_F(SwivMbxPfvf, BadHeadersAreAnsweredWithTheirErrorCode) {
  struct Case {
    const char* what;
    std::uint32_t header;
    std::int32_t status;
    std::uint32_t head = 1;  // the PF's receive index in its error header
  };
  const Case cases[] = {
      {"reserved bit 12", SwivMbxtHeader(8, 1, 1, 0xFFFF) | 0x1000u, SWIV_MBX_RESERVED_BITS},
      {"reserved bit 15", 0x007F810Cu, SWIV_MBX_RESERVED_BITS},
      {"tail 8 ahead", SwivMbxtHeader(8, 9, 1, 0xFFFF), SWIV_MBX_BAD_TAIL},
      {"tail 0", SwivMbxtHeader(8, 0, 1, 0xFFFF), SWIV_MBX_BAD_TAIL},
      {"tail 15", SwivMbxtHeader(8, 15, 1, 0xFFFF), SWIV_MBX_BAD_TAIL},
      {"head 0", SwivMbxtHeader(8, 1, 0, 0xFFFF), SWIV_MBX_BAD_HEAD},
      {"head acknowledging unsent words", SwivMbxtHeader(8, 1, 2, 0xFFFF), SWIV_MBX_BAD_HEAD},
      {"unknown type", SwivMbxtHeader(5, 1, 1, 0xFFFF), SWIV_MBX_BAD_TYPE},
      {"connect of 6", 0x0006010Cu, SWIV_MBX_BAD_SIZE},
      {"connect of 8", 0x0008010Cu, SWIV_MBX_BAD_SIZE},
      {"connect of 130", 0x0082010Cu, SWIV_MBX_BAD_SIZE},
      {"connect with a tail", 0x007F011Cu, SWIV_MBX_BAD_TAIL},
      {"error with head 0", 0xFE0F000Eu, SWIV_MBX_BAD_HEAD},
      {"disconnect not at the own head", SwivMbxtHeader(13, 2, 1, 0xFFFF), SWIV_MBX_BAD_TAIL},
      {"data with a wrong CRC", SwivMbxtHeader(8, 1, 1, 0xFFFF) ^ 0x00800000u, SWIV_MBX_BAD_CRC},
      // The two words were taken: the error header says so in its head.
      {"data words the CRC leaves out", SwivMbxtHeader(8, 3, 1, 0xFFFF), SWIV_MBX_BAD_CRC, 3},
  };
  for (const Case& c : cases) {
    SetUp();
    Open();
    EXPECT_EQ(Pass(c.header), c.status) << c.what;
    const std::uint32_t code = static_cast<std::uint32_t>(c.status) & 0xFFFFu;
    EXPECT_EQ(Own(0), 0x0000000Eu | c.head << 8 | code << 16) << c.what;
    EXPECT_EQ(rig_.Read(kSwivMbxtControl), SWIV_MBX_CTRL_REQ) << c.what;
    EXPECT_EQ(mbx_->state, SWIV_MBX_STATE_OPEN) << c.what;
  }
}

TEST_F(SwivMbxPfvf, MessagesSplitOverPassesAreDeliveredWhole) {
  Open();
  std::vector<std::uint32_t> msg(SWIV_TEST_MSG_WORDS);
  ASSERT_EQ(swiv_tlv_msg_test_create(msg.data(), 0x46), 0);  // string, MAC, unsigned 8
  msg.resize(swiv_tlv_words(msg[0]));
  ASSERT_EQ(msg.size(), 10u);
  // Seven words (indices 1-7) in the first burst: acknowledged, not delivered.
  for (std::uint32_t i = 0; i < 7; ++i) Peer(1 + i, msg[i]);
  const std::uint16_t seven = SwivMbxtCrc(msg, 14, 0xFFFF);
  ASSERT_EQ(Pass(SwivMbxtHeader(8, 8, 1, seven)), 0);
  EXPECT_EQ(mbx_->rx_messages_done, 0u);
  EXPECT_EQ(mbx_->partial, 7u);
  EXPECT_EQ(Own(0), SwivMbxtHeader(8, 1, 8, 0xFFFF));
  // The last three (indices 8-10, words 1-3) complete it; the self-test
  // checks out and its answer goes back.
  for (std::uint32_t i = 7; i < 10; ++i) Peer(i - 6, msg[i]);
  ASSERT_EQ(Pass(SwivMbxtHeader(8, 11, 1, SwivMbxtCrc(msg, 20, 0xFFFF))), 0);
  EXPECT_EQ(mbx_->rx_messages_done, 1u);
  EXPECT_EQ(mbx_->rx_words_done, 10u);
  EXPECT_EQ(mbx_->partial, 0u);
  EXPECT_EQ(Own(1), 0x00810000u);
  EXPECT_EQ(Own(3), 0u);
  const std::vector<std::uint32_t> reply = {0x00810000u, 13u | 4u << 20, 0};
  EXPECT_EQ(Own(0), SwivMbxtHeader(8, 4, 11, SwivMbxtCrc(reply, 6, 0xFFFF)));
}

TEST_F(SwivMbxPfvf, AMessageLongerThanThePeersMaximumIsRefused) {
  Open();
  // The first word announces 200 words; the receive FIFO takes 127.
  std::vector<std::uint32_t> burst = {0x00010000u | 199u * 4 << 20, 1, 2, 3, 4, 5, 6};
  for (std::uint32_t i = 0; i < 7; ++i) Peer(1 + i, burst[i]);
  EXPECT_EQ(Pass(SwivMbxtHeader(8, 8, 1, SwivMbxtCrc(burst, 14, 0xFFFF))), SWIV_MBX_BAD_SIZE);
  EXPECT_EQ(Own(0), 0xFE0B080Eu);  // the seven words were taken
  EXPECT_EQ(mbx_->rx_messages_done, 0u);
}

TEST_F(SwivMbxPfvf, AnErrorHeaderFromThePeerStartsOver) {
  Open();
  std::vector<std::uint32_t> msg = {0x00010000u | 8u << 20, 13u | 4u << 20, 0};
  rig_.Write(kSwivMbxtControl, 0);
  ASSERT_EQ(swiv_mbx_enqueue_message(hw_, mbx_.get(), msg.data()), 0);
  ASSERT_EQ(mbx_->in_flight, 3u);
  // The peer refuses the burst: the PF connects again, the unacknowledged
  // message stays queued for the new connection.
  EXPECT_EQ(Pass(0xFE0F010Eu), 0);
  EXPECT_EQ(mbx_->state, SWIV_MBX_STATE_CONNECT);
  EXPECT_EQ(mbx_->tx_discarded, 0u);
  EXPECT_FALSE(swiv_mbx_tx_is_empty(mbx_.get()));
  EXPECT_EQ(mbx_->in_flight, 0u);
  EXPECT_EQ(mbx_->tail, 1u);
  EXPECT_EQ(Own(0), 0x007F010Cu);
  // Still connecting: an error header is answered with the connect header.
  EXPECT_EQ(Pass(0xFE0F010Eu), 0);
  EXPECT_EQ(mbx_->state, SWIV_MBX_STATE_CONNECT);
  EXPECT_EQ(Own(0), 0x007F010Cu);
}

TEST_F(SwivMbxPfvf, ConnectSizesAndStates) {
  ASSERT_EQ(swiv_mbx_connect(hw_, mbx_.get()), 0);
  EXPECT_EQ(swiv_mbx_connect(hw_, mbx_.get()), SWIV_MBX_BUSY);
  // A peer larger than the receive FIFO keeps the mailbox connecting.
  EXPECT_EQ(Pass(0x00FF010Cu), 0);
  EXPECT_EQ(mbx_->state, SWIV_MBX_STATE_CONNECT);
  EXPECT_EQ(mbx_->max_size, 127u);
  EXPECT_EQ(Own(0), 0x007F010Cu);
  EXPECT_EQ(Pass(0x003F010Cu), 0);
  EXPECT_EQ(mbx_->state, SWIV_MBX_STATE_OPEN);
  EXPECT_EQ(mbx_->max_size, 63u);
  // A connect header while open starts over.
  EXPECT_EQ(Pass(0x007F010Cu), 0);
  EXPECT_EQ(mbx_->state, SWIV_MBX_STATE_CONNECT);
  EXPECT_EQ(Own(0), 0x007F010Cu);
  // A pending header is reported, nothing written.
  rig_.Write(kSwivMbxtOwn, 0x12345678u);
  mbx_->header = 0x118;
  EXPECT_EQ(swiv_mbx_process(hw_, mbx_.get()), SWIV_MBX_BUSY);
  EXPECT_EQ(Own(0), 0x12345678u);
}

TEST_F(SwivMbxPfvf, EnqueueFailuresAreReturnedAndCounted) {
  std::vector<std::uint32_t> small = {0x00010000u};
  EXPECT_EQ(swiv_mbx_enqueue_message(hw_, mbx_.get(), small.data()), SWIV_MBX_CLOSED);
  Open();
  EXPECT_EQ(mbx_->timeout, 2000u);
  std::vector<std::uint32_t> huge(600, 0);
  huge[0] = 0x00010000u | (599u * 4) << 20;
  EXPECT_EQ(swiv_mbx_enqueue_message(hw_, mbx_.get(), huge.data()), SWIV_MBX_BAD_SIZE);
  EXPECT_EQ(mbx_->enqueue_failures, 1u);
  EXPECT_EQ(mbx_->timeout, 0u);
  EXPECT_TRUE(swiv_mbx_tx_is_empty(mbx_.get()));
  // The VF never acknowledges: 7 words go out, the FIFO fills and the
  // failure comes back at once (timeout is 0).
  std::vector<std::uint32_t> big(128, 0);
  big[0] = 0x00010000u | (127u * 4) << 20;
  std::int32_t last = 0;
  int queued = 0;
  for (; queued < 8 && last == 0; ++queued) last = swiv_mbx_enqueue_message(hw_, mbx_.get(), big.data());
  EXPECT_EQ(last, SWIV_MBX_FULL);
  EXPECT_EQ(queued, 5);  // four of 128 words fill the 512-word FIFO
  EXPECT_EQ(mbx_->enqueue_failures, 2u);
  EXPECT_FALSE(swiv_mbx_tx_has_room(mbx_.get(), 1));
  EXPECT_EQ(mbx_->in_flight, 7u);
}

int swiv_mbxt_passes = 0;
std::int32_t SwivMbxtCountingProcess(swiv_hw* hw, swiv_mailbox* mbx) {
  ++swiv_mbxt_passes;
  return swiv_mbx_process(hw, mbx);
}

TEST_F(SwivMbxPfvf, DisconnectPassesWithinItsBudget) {
  Open();
  mbx_->ops.process = SwivMbxtCountingProcess;
  // The VF answers nothing new: the budget of 500 us runs out.
  swiv_mbxt_passes = 0;
  swiv_mbx_disconnect(hw_, mbx_.get());
  EXPECT_EQ(swiv_mbxt_passes, 27);  // 500 / 19, rounded up
  EXPECT_EQ(mbx_->state, SWIV_MBX_STATE_CLOSED);
  EXPECT_EQ(Own(0), 0u);
  // With timeout 0: one pass.
  ASSERT_EQ(swiv_pfvf_mbx_init(hw_, mbx_.get(), kSwivMbxtHandlers, 0), 0);
  mbx_->ops.process = SwivMbxtCountingProcess;
  mbx_->state = SWIV_MBX_STATE_OPEN;
  swiv_mbxt_passes = 0;
  swiv_mbx_disconnect(hw_, mbx_.get());
  EXPECT_EQ(swiv_mbxt_passes, 1);
  EXPECT_EQ(mbx_->state, SWIV_MBX_STATE_CLOSED);
}

}  // namespace
