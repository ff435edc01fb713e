// Bandwidth limits of the transmit queues of an adapter opened for
// transmit/receive over the simulated controller: each queue's LAN queue
// context holds the TEID the firmware gave the queue, so a limit reaches the
// queue's element in the firmware, and when the queues are added again after
// a reset the firmware gets the saved limits back on the new elements.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>

#include "sdk/oxa/adapters/module7/norl_i.h"
#include "sdk/oxa/adapters/module7/norl_lan_txq.h"
#include "sdk/oxa/adapters/module7/norl_sched_place.h"
#include "sdk/oxa/adapters/module7/norl_switch.h"
#include "sdk/oxa/adapters/module7/norl_txrx.h"
#include "sdk/oxa/adapters/module7/tests/norl_module_model_rig.h"
#include "sdk/oxa/src/device_i.h"
#include "sim/devices/norl_datapath.h"
#include "sim/devices/norl_scheduler.h"

namespace norl_test {
namespace queue_bw {

class NorlQueueBandwidth : public NorlModelAdapterTest {
 protected:
  sim::NorlScheduler& Sched() { return model().datapath().scheduler(); }

  NORL_LAN_Q_CTX* QueueCtx(std::uint16_t q) { return norl_get_lan_q_ctx(hw(), hw()->fw_vsi_num, 0, q); }
  std::uint32_t RingTeid(std::uint32_t q) { return _OxaNorlTxRing(handle(), q)->queue_teid; }

  // The rate part (multiplier, wake-up, encode) of the profile of the type
  // that the firmware's element points at; none when it points at none or
  // at the default.
  std::optional<std::array<std::uint8_t, 6>> RateOf(std::uint32_t teid, std::uint8_t type) {
    const sim::NorlSchedElement* e = Sched().Element(teid);
    if (e == nullptr) return std::nullopt;
    const std::uint16_t id = type == sim::kNorlProfileCir ? e->cir_profile() : e->eir_profile();
    const std::uint8_t bit = type == sim::kNorlProfileCir ? sim::kNorlSchedValidCir : sim::kNorlSchedValidEir;
    if ((e->valid() & bit) == 0 || id == 0) return std::nullopt;
    for (const auto& p : Sched().profiles()) {
      if (p[0] == e->layer + 1 && p[1] == type && (p[2] | p[3] << 8) == id) {
        return std::array<std::uint8_t, 6>{p[6], p[7], p[8], p[9], p[10], p[11]};
      }
    }
    return std::nullopt;
  }
};

TEST_F(NorlQueueBandwidth, EachQueueContextHoldsItsQueuesTeid) {
  ASSERT_EQ(Open(kTxRxFlags), OXA_SUCCESS) << Log();
  ASSERT_GE(family()->tx_queue_count, 2u);
  for (std::uint16_t q = 0; q < family()->tx_queue_count; ++q) {
    SCOPED_TRACE(q);
    NORL_LAN_Q_CTX* ctx = QueueCtx(q);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(ctx->q_teid, RingTeid(q));
    const sim::NorlSchedElement* e = Sched().Element(ctx->q_teid);
    ASSERT_NE(e, nullptr);
    EXPECT_TRUE(e->queue);
  }
}

TEST_F(NorlQueueBandwidth, AQueueLimitReachesTheFirmwareAndComesBackAfterAReset) {
  ASSERT_EQ(Open(kTxRxFlags), OXA_SUCCESS) << Log();
  const std::uint16_t vsi = hw()->fw_vsi_num;
  ASSERT_EQ(norl_cfg_q_bw_lmt(hw()->port_info, vsi, 0, 1, NORL_MAX_BW, 9000), NORL_SUCCESS) << Log();
  ASSERT_EQ(norl_cfg_q_bw_lmt(hw()->port_info, vsi, 0, 1, NORL_MIN_BW, 4000), NORL_SUCCESS) << Log();
  const auto eir = RateOf(RingTeid(1), sim::kNorlProfileEir);
  const auto cir = RateOf(RingTeid(1), sim::kNorlProfileCir);
  ASSERT_TRUE(eir.has_value());
  ASSERT_TRUE(cir.has_value());
  EXPECT_NE(*eir, *cir);
  // Queue 0 has no limit of its own.
  EXPECT_FALSE(RateOf(RingTeid(0), sim::kNorlProfileEir).has_value());

  const std::uint32_t old_teid = RingTeid(1);
  ASSERT_EQ(OxaResetAdapterEx(handle(), 7), OXA_SUCCESS) << Log();
  EXPECT_EQ(Sched().Element(old_teid), nullptr) << "the reset took the queue's element";
  const std::uint32_t teid = RingTeid(1);
  ASSERT_NE(Sched().Element(teid), nullptr);
  EXPECT_EQ(QueueCtx(1)->q_teid, teid);
  EXPECT_EQ(RateOf(teid, sim::kNorlProfileEir), eir);
  EXPECT_EQ(RateOf(teid, sim::kNorlProfileCir), cir);
  EXPECT_FALSE(RateOf(RingTeid(0), sim::kNorlProfileEir).has_value());

  // The limit is still the queue's own: going back to the default reaches
  // the new element.
  ASSERT_EQ(norl_cfg_q_bw_dflt_lmt(hw()->port_info, vsi, 0, 1, NORL_MAX_BW), NORL_SUCCESS) << Log();
  EXPECT_FALSE(RateOf(teid, sim::kNorlProfileEir).has_value());
  EXPECT_EQ(RateOf(teid, sim::kNorlProfileCir), cir);
}

}  // namespace queue_bw
}  // namespace norl_test
