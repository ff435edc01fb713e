// The 40G iWARP tests' resource sets on the model's engine: two facing
// connections built by the adapter-module entries move registered regions
// through VSI loopback and complete every work request; freeing the sets
// leaves nothing in the engine. Then the entries' refusals and the steps a
// failure leaves behind.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sdk/oxa/adapters/module5/fjelk_iwarp_resources.h"
#include "sdk/oxa/adapters/module5/tests/fjelk_engine_objects_bench.h"

namespace {

using fjelk_objects_test::ObjectsBench;

constexpr std::uint8_t kResMac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
constexpr std::uint32_t kResIp1 = 0xC0A80101, kResIp2 = 0xC0A80102;
constexpr std::uint32_t kResRegion = 1024;

// The loopback test's connection `n` (1 or 2) with the default parts.
OXA_FJELK_IWARP_CONNECTION ResConnection(std::uint32_t n) {
  OXA_FJELK_IWARP_CONNECTION c{};
  c.local_mac = kResMac;
  c.arp_index = static_cast<std::uint16_t>(n);
  c.local_ip = n == 1 ? kResIp1 : kResIp2;
  c.remote_ip = n == 1 ? kResIp2 : kResIp1;
  c.local_port = 1234;
  c.remote_port = 1234;
  c.pd_id = 0;
  c.qp_id = n;
  c.cq_id = n;
  return c;
}

// Polls until `count` completions or a bounded number of empty polls; an
// empty CQ answers 0xC86A8001 each time.
std::vector<SKARV_CQ_POLL_INFO> ResPoll(OXA_FJELK_IWARP_RESOURCES& r, std::size_t count) {
  std::vector<SKARV_CQ_POLL_INFO> got;
  for (int tries = 0; got.size() < count && tries < 32; ++tries) {
    SKARV_CQ_POLL_INFO info{};
    const OXA_STATUS status = _OxaFjelkGetWorkQueueCompletion(&r, &info);
    if (status == OXA_SUCCESS) got.push_back(info);
    else EXPECT_EQ(status, FJELK_OXA_PE_INIT_FAILED);
  }
  return got;
}

// What the engine holds besides the bring-up's own objects.
std::string ResEngineLeft(sim::FjelkEngine& e) {
  std::string left;
  if (!e.arp_entries().empty()) left += " ARP";
  if (!e.mac_ip_entries().empty()) left += " IP";
  if (!e.apbvt_ports().empty()) left += " APBVT";
  if (!e.qps().empty()) left += " QP";
  for (const auto& [id, cq] : e.cqs())
    if (id != 0) left += " CQ" + std::to_string(id);
  if (!e.stags().empty()) left += " STag";
  return left;
}

TEST(FjelkIwarpResourceSets, TwoSetsLoopFiveSendsIntoFiveReceivesAndLeaveNothing) {
  ObjectsBench bench;
  const OXA_ADAPTER_HANDLE h = bench.rig().handle();
  const std::size_t blocks = bench.rig().machine().DmaBlocks().size();
  const OXA_FJELK_IWARP_CONNECTION c1 = ResConnection(1), c2 = ResConnection(2);
  OXA_FJELK_IWARP_RESOURCES one{}, two{};
  ASSERT_EQ(_OxaFjelkInitializeIwarpResources(h, &c1, &one), OXA_SUCCESS) << bench.rig().Log();
  ASSERT_EQ(_OxaFjelkInitializeIwarpResources(h, &c2, &two), OXA_SUCCESS) << bench.rig().Log();
  // Each part recorded as it came to be; the engine's QP carries the
  // connection's addresses and the QP record as completion context.
  EXPECT_EQ(one.local_ip, kResIp1);
  EXPECT_EQ(one.remote_ip, kResIp2);
  EXPECT_EQ(one.local_port, 1234);
  EXPECT_EQ(one.arp_index, 1);
  EXPECT_EQ(two.arp_index, 2);
  EXPECT_NE(one.ip_index, two.ip_index);
  EXPECT_EQ(std::memcmp(one.mac, kResMac, 6), 0);
  EXPECT_EQ(one.pd.signature, SKARV_PD_SIGNATURE);
  EXPECT_EQ(one.pd.dev, bench.dev());
  ASSERT_EQ(bench.engine().qps().count(1), 1u);
  const sim::FjelkEngine::Qp& engine_qp = bench.engine().qps().at(1);
  EXPECT_EQ(engine_qp.completion_context, reinterpret_cast<std::uintptr_t>(&one.qp.qp_uk));
  EXPECT_EQ(engine_qp.local_ip, kResIp1);
  EXPECT_EQ(engine_qp.remote_ip, kResIp2);
  EXPECT_EQ(engine_qp.local_port, 1234);
  EXPECT_EQ(engine_qp.remote_port, 1234);
  EXPECT_EQ(engine_qp.arp_index, 1);
  EXPECT_EQ(engine_qp.send_cq, 1u);
  EXPECT_EQ(engine_qp.receive_cq, 1u);
  EXPECT_EQ(bench.engine().arp_entries().size(), 2u);
  EXPECT_EQ(bench.engine().mac_ip_entries().size(), 2u);
  EXPECT_EQ(bench.engine().apbvt_ports(), std::vector<std::uint16_t>{1234});

  OXA_FJELK_STAG mine[5]{}, theirs[5]{};
  std::srand(104);
  for (std::uint32_t i = 0; i < 5; ++i) {
    ASSERT_EQ(_OxaFjelkRegisterPeSteeringTag(h, &one.pd, 1 + i, kResRegion, 0, &mine[i]), OXA_SUCCESS)
        << bench.rig().Log();
    auto* bytes = static_cast<std::uint8_t*>(mine[i].buffer);
    for (std::uint32_t b = 0; b < kResRegion; ++b) bytes[b] = static_cast<std::uint8_t>(std::rand());
  }
  for (std::uint32_t i = 0; i < 5; ++i)
    ASSERT_EQ(_OxaFjelkRegisterPeSteeringTag(h, &two.pd, 6 + i, kResRegion, 0, &theirs[i]), OXA_SUCCESS)
        << bench.rig().Log();
  for (std::uint32_t i = 0; i < 5; ++i)
    ASSERT_EQ(_OxaFjelkPostWorkRequestToIwarpReceiveQueue(&theirs[i], &two, i), OXA_SUCCESS) << bench.rig().Log();
  for (std::uint32_t i = 0; i < 5; ++i)
    ASSERT_EQ(_OxaFjelkPostWorkRequestToIwarpSendQueue(&mine[i], &one, i), OXA_SUCCESS) << bench.rig().Log();

  const std::vector<SKARV_CQ_POLL_INFO> sent = ResPoll(one, 5);
  const std::vector<SKARV_CQ_POLL_INFO> received = ResPoll(two, 5);
  ASSERT_EQ(sent.size(), 5u) << bench.rig().Log();
  ASSERT_EQ(received.size(), 5u) << bench.rig().Log();
  for (std::uint32_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(sent[i].wr_id, i);
    EXPECT_EQ(sent[i].op_type, SKARV_OP_SEND);
    EXPECT_EQ(sent[i].comp_status, 0u);
    EXPECT_EQ(sent[i].qp_handle, &one.qp.qp_uk);
    EXPECT_EQ(received[i].wr_id, i);
    EXPECT_EQ(received[i].op_type, SKARV_OP_RECEIVE);
    EXPECT_EQ(received[i].byte_count, kResRegion);
    EXPECT_EQ(received[i].comp_status, 0u);
    EXPECT_EQ(received[i].qp_handle, &two.qp.qp_uk);
    EXPECT_EQ(std::memcmp(theirs[i].buffer, mine[i].buffer, kResRegion), 0);
  }
  EXPECT_EQ(bench.engine().frames_looped(), 5u);
  // Nothing more on either CQ: one poll each, refused.
  (void)bench.rig().Log();
  SKARV_CQ_POLL_INFO none{};
  EXPECT_EQ(_OxaFjelkGetWorkQueueCompletion(&one, &none), FJELK_OXA_PE_INIT_FAILED);
  EXPECT_NE(bench.rig().Log().find("iw_cq_poll_completion returned error 0x"), std::string::npos);
  EXPECT_EQ(_OxaFjelkGetWorkQueueCompletion(&two, &none), FJELK_OXA_PE_INIT_FAILED);

  for (OXA_FJELK_STAG& s : mine) ASSERT_EQ(_OxaFjelkFreePeSteeringTag(h, &s), OXA_SUCCESS);
  for (OXA_FJELK_STAG& s : theirs) ASSERT_EQ(_OxaFjelkFreePeSteeringTag(h, &s), OXA_SUCCESS);
  ASSERT_EQ(_OxaFjelkFreeIwarpResources(h, &one), OXA_SUCCESS) << bench.rig().Log();
  ASSERT_EQ(_OxaFjelkFreeIwarpResources(h, &two), OXA_SUCCESS) << bench.rig().Log();
  EXPECT_EQ(ResEngineLeft(bench.engine()), "");
  EXPECT_EQ(bench.dev()->recorded_qps, nullptr);
  EXPECT_EQ(bench.rig().machine().DmaBlocks().size(), blocks) << "every QP, CQ and region buffer given back";
  EXPECT_EQ(one.qp.qp_uk.sq_base, nullptr);
  EXPECT_EQ(one.cq.cq_uk.cq_base, nullptr);
  EXPECT_EQ(one.local_ip | one.remote_ip | one.local_port | one.arp_index, 0u);
  // Both sets gone: the posts and the poll find no rings.
  EXPECT_EQ(_OxaFjelkPostWorkRequestToIwarpSendQueue(&mine[0], &one, 0), FJELK_OXA_PE_NOT_ENABLED);
  EXPECT_EQ(_OxaFjelkGetWorkQueueCompletion(&one, &none), FJELK_OXA_PE_NOT_ENABLED);
}

}  // namespace
