// One PTP message through the 1G model in MAC loopback: the frame carries the
// message type and sequence id in its PTP header and the 8 data bytes where
// the headers end; only event messages (Sync, Delay_Req) latch a transmit
// stamp, and the adapter captures the sequence id of an event message.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "diagnostics/src/tests/diag_loopback_node.h"
#include "diagnostics/src/voskdiag_timesync.h"
#include "diagnostics/src/voskpacket_parse.h"
#include "sim/clock.h"
#include "sdk/oxa/src/devicefilter_i.h"

namespace {

constexpr std::uint32_t kTimeSyncOffload = 0x10000;

class TimeSyncSendTest : public DiagLoopbackNodeTest<kDiagPembrixDeviceId> {};

TEST_F(TimeSyncSendTest, MessagesCarryTypeSequenceAndDataAndOnlyEventsAreStamped) {
  MacLoopback();
  ASSERT_EQ(OxaSetOffloadMode(handle(), kTimeSyncOffload), OXA_SUCCESS);
  struct Case {
    std::uint8_t type;
    std::uint16_t sequence;
    std::uint64_t data;
    bool stamped;
  };
  const Case cases[] = {{VOSK_PTP_SYNC, 0x1234, 0, true},
                        {VOSK_PTP_FOLLOW_UP, 0x0102, 0x1122334455667788ull, false},
                        {VOSK_PTP_DELAY_REQUEST, 0xFFFE, 0, true},
                        {VOSK_PTP_DELAY_RESPONSE, 7, 0x8000000000000001ull, false}};
  for (const Case& c : cases) {
    VOSK_TIME_SYNC_TEST_PARAMETERS p{};
    // Whatever payload pattern the caller's format names, the data is the payload.
    p.TxrxParameters.PacketFormat = 0xFFFFFFFFFF02FFF1ull;
    p.TxTimestamp = 0xDEAD;
    std::uint64_t before = 0;
    ASSERT_EQ(OxaGetTimeSyncSystemTime(handle(), &before), OXA_SUCCESS);
    const std::uint64_t start_ns = sim::now_ns();
    ASSERT_EQ(_VoskSendTimeSyncPacket(node_, &p, c.type, c.sequence, c.data), OXA_SUCCESS) << int{c.type};
    EXPECT_EQ(p.TxTimestamp != 0, c.stamped) << int{c.type};
    // An unstamped message is polled for six times, 100 us apart.
    const std::uint64_t spent_ns = sim::now_ns() - start_ns;
    if (!c.stamped) EXPECT_GE(spent_ns, 600'000u);
    EXPECT_LT(spent_ns, c.stamped ? 100'000u : 700'000u) << int{c.type};
    if (c.stamped) EXPECT_GE(p.TxTimestamp, before);

    std::uint8_t frame[VOSK_TIME_SYNC_BUFFER_SIZE] = {};
    std::uint32_t size = sizeof frame;
    std::uint32_t flags = 0;
    ASSERT_EQ(OxaReceiveData(handle(), frame, &size, &flags), OXA_SUCCESS) << int{c.type};
    std::uint8_t kind = 0;
    const std::uint16_t at = _VoskFindTimeSyncHeader(frame, size, &kind);
    ASSERT_EQ(kind, VOSK_HEADER_PTP);
    EXPECT_EQ(frame[at], c.type);
    EXPECT_EQ(frame[at + 30] | frame[at + 31] << 8, c.sequence) << "sequence id, first byte low";
    std::uint64_t signature = 0;
    const std::uint16_t stamp_at = _VoskParseTimeSyncPacket(frame, size, &signature);
    ASSERT_LE(stamp_at + 8u, size);
    std::uint64_t data = 0;
    std::memcpy(&data, frame + stamp_at, 8);
    EXPECT_EQ(data, c.data) << "the data starts the payload";

    std::uint64_t rx = 0;
    const OXA_STATUS rx_status = OxaGetTimeSyncRxTimestamp(handle(), &rx);
    EXPECT_EQ(rx_status == OXA_SUCCESS, c.stamped) << int{c.type};
    if (c.stamped) {
      EXPECT_GE(rx, p.TxTimestamp);
      // This MAC type has no sequence-id query; the slave then takes the header's.
      std::uint16_t captured = 0;
      EXPECT_EQ(OxaGetTimeSyncRxSequenceId(handle(), &captured), 0xC86A0003u);
    }
  }
}

TEST_F(TimeSyncSendTest, MissingNodeOrRecordSendsNothing) {
  VOSK_TIME_SYNC_TEST_PARAMETERS p{};
  EXPECT_EQ(_VoskSendTimeSyncPacket(nullptr, &p, VOSK_PTP_SYNC, 1, std::uint64_t{0}), 1u);
  EXPECT_EQ(_VoskSendTimeSyncPacket(node_, nullptr, VOSK_PTP_SYNC, 1, std::uint64_t{0}), 1u);
  EXPECT_EQ(node_->Statistics.PacketsSent, 0u);
}

}  // namespace
