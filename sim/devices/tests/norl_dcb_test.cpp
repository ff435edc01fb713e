// The simulated 100G controller's LLDP agent and DCBX engine as software
// reaches them: the DCBX status register, the CEE query, the local MIB the
// agent sends and its DCB TLVs, the peer's MIB, the agent's run state, the
// DCB capability, the TC elements of the scheduler tree, and the description
// knobs.
#include <gtest/gtest.h>

#include <vector>

#include "sim/devices/norl_datapath.h"
#include "sim/devices/tests/norl_bench.h"

namespace sim::norltest {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kDcbxStatus = 0x83020;

Desc MibQuery(std::uint8_t type, std::uint8_t bridge = 0) {
  return Desc(0x0A00).set8(16, static_cast<std::uint8_t>(type | bridge << 2));
}

// The DCB TLVs the tests set: one PFC TLV and one application TLV.
const Bytes kTlvs = {0xFE, 0x06, 0x00, 0x80, 0xC2, 0x0B, 0x08, 0x11,
                     0xFE, 0x08, 0x00, 0x80, 0xC2, 0x0C, 0x00, 0x61, 0x89, 0x06};

TEST(NorlDcbModel, DescriptionKnobsReachTheEngine) {
  const Bytes peer = {0x01, 0x80, 0xC2, 0x00, 0x00, 0x0E, 0x02, 0x00, 0x00, 0x00, 0x00, 0x07, 0x88, 0xCC,
                      0xFE, 0x06, 0x00, 0x80, 0xC2, 0x0B, 0x04, 0x03, 0x00, 0x00};
  NorlBench bench({{"dcb",
                    {{"dcbx_status", 2},
                     {"cee",
                      {{"num_tcs", 3},
                       {"groups", {1, 0, 2, 15, 0, 0, 1, 2}},
                       {"bandwidth", {40, 40, 20, 0, 0, 0, 0, 0}},
                       {"pfc_enable", 0x18},
                       {"priorities", {3, 4, 5}},
                       {"status", {3, 7, 1}}}},
                     {"peer_lldpdu", "01 80 C2 00 00 0E 02 00 00 00 00 07 88 CC FE 06 00 80 C2 0B 04 03 00 00"}}}});
  bench.Bring(kNorlPfSet);
  EXPECT_EQ(bench.Reg(kDcbxStatus) & 7, 2u);
  std::uint8_t cee[32] = {};
  const Desc answer = bench.Send(kNorlPfSet, Desc(0x0A07), nullptr, sizeof(cee), cee, false);
  ASSERT_EQ(answer.retval(), 0);
  EXPECT_EQ(answer.length(), 32);
  // Groups: low nibble the even priority; applications: FCoE bits 0-2,
  // iSCSI 3-5, FIP 8-10 of bytes 14-15; status fields at bits 8, 11 and 16.
  const Bytes expected = {3, 0x01, 0xF2, 0x00, 0x21, 40, 40, 20, 0, 0, 0, 0, 0, 0x18, 0x23, 0x05, 0x00, 0x3B, 0x01, 0x00};
  EXPECT_EQ(Bytes(cee, cee + 20), expected);
  Bytes mib(1500, 0xEE);
  const Desc remote = bench.Send(kNorlPfSet, MibQuery(1), nullptr, 1500, mib.data(), false);
  ASSERT_EQ(remote.retval(), 0);
  EXPECT_EQ(remote.length(), peer.size());
  EXPECT_EQ(Bytes(mib.begin(), mib.begin() + static_cast<long>(peer.size())), peer);
  EXPECT_EQ(remote.u16(20), peer.size());
}

TEST(NorlDcbModel, IeeeEngineAndTheLocalMibItSends) {
  NorlBench bench;
  bench.Bring(kNorlPfSet);
  EXPECT_EQ(bench.Reg(kDcbxStatus) & 7, 0u);
  std::uint8_t cee[32];
  EXPECT_EQ(bench.Send(kNorlPfSet, Desc(0x0A07), nullptr, sizeof(cee), cee, false).retval(), 2);
  Bytes mib(1500, 0);
  EXPECT_EQ(bench.Send(kNorlPfSet, MibQuery(1), nullptr, 1500, mib.data(), false).retval(), 2);  // no peer
  EXPECT_EQ(bench.Send(kNorlPfSet, MibQuery(0, 1), nullptr, 1500, mib.data(), false).retval(), 2);
  const Desc local = bench.Send(kNorlPfSet, MibQuery(0), nullptr, 1500, mib.data(), false);
  ASSERT_EQ(local.retval(), 0);
  // Header, chassis id (7), port id (7), TTL (2), the default DCB TLVs
  // (27 + 27 + 8) and the end TLV.
  const std::size_t size = 14 + 9 + 9 + 4 + 62 + 2;
  EXPECT_EQ(local.u16(18), size);
  EXPECT_EQ(local.length(), size);
  EXPECT_EQ(Bytes(mib.begin(), mib.begin() + 6), (Bytes{0x01, 0x80, 0xC2, 0x00, 0x00, 0x0E}));
  EXPECT_EQ(mib[12], 0x88);
  EXPECT_EQ(mib[13], 0xCC);
  EXPECT_EQ(Bytes(mib.begin() + 14, mib.begin() + 17), (Bytes{0x02, 0x07, 0x04}));
  EXPECT_EQ(Bytes(mib.begin() + 6, mib.begin() + 12), Bytes(mib.begin() + 17, mib.begin() + 23));
  EXPECT_EQ(Bytes(mib.begin() + 36, mib.begin() + 43), (Bytes{0xFE, 0x19, 0x00, 0x80, 0xC2, 0x09, 0x00}));
  EXPECT_EQ(mib[36 + 11], 100);  // TC 0 bandwidth
  EXPECT_EQ(Bytes(mib.begin() + 90, mib.begin() + 98), (Bytes{0xFE, 0x06, 0x00, 0x80, 0xC2, 0x0B, 0x08, 0x00}));
  EXPECT_EQ(Bytes(mib.begin() + 98, mib.begin() + 100), (Bytes{0, 0}));
  // A buffer too small: code 9 with the size needed.
  const Desc small = bench.Send(kNorlPfSet, MibQuery(0), nullptr, 64, mib.data(), false);
  EXPECT_EQ(small.retval(), 9);
  EXPECT_EQ(small.u16(18), size);
}

// 0x0A08 replaces the DCB TLVs when they are whole organisation TLVs;
// anything else is refused and the previous ones stay.
TEST(NorlDcbModel, LocalTlvsAreCheckedAndKept) {
  NorlBench bench;
  bench.Bring(kNorlPfSet);
  auto set = [&bench](const Bytes& tlvs, std::uint8_t type) {
    return bench.Send(kNorlPfSet, Desc(0x0A08).set8(16, type).set16(18, static_cast<std::uint16_t>(tlvs.size())),
                      tlvs.data(), static_cast<std::uint16_t>(tlvs.size()))
        .retval();
  };
  ASSERT_EQ(set(kTlvs, 2), 0);
  EXPECT_EQ(bench.model().firmware().dcb().local_tlvs(), kTlvs);
  EXPECT_EQ(bench.model().firmware().dcb().local_type(), 2);
  Bytes truncated = kTlvs;
  truncated.pop_back();
  Bytes other_type = kTlvs;
  other_type[0] = 0x02;  // type 1
  Bytes short_org = {0xFE, 0x03, 0x00, 0x80, 0xC2};
  for (const Bytes& bad : {truncated, other_type, short_org, Bytes(1470, 0)}) {
    SCOPED_TRACE(bad.size());
    EXPECT_EQ(set(bad, 0), 14);
    EXPECT_EQ(bench.model().firmware().dcb().local_tlvs(), kTlvs);
  }
  // Length beyond the buffer handed over.
  EXPECT_EQ(bench.Send(kNorlPfSet, Desc(0x0A08).set16(18, 40), kTlvs.data(), static_cast<std::uint16_t>(kTlvs.size()))
                .retval(),
            14);
  Bytes mib(1500, 0);
  const Desc local = bench.Send(kNorlPfSet, MibQuery(0), nullptr, 1500, mib.data(), false);
  ASSERT_EQ(local.retval(), 0);
  EXPECT_EQ(Bytes(mib.begin() + 36, mib.begin() + 36 + static_cast<long>(kTlvs.size())), kTlvs);
  EXPECT_EQ(local.length(), 36 + kTlvs.size() + 2);
  // A firmware restart brings the default TLVs back.
  bench.model().firmware().Restart();
  EXPECT_EQ(bench.model().firmware().dcb().local_tlvs(), NorlDcb::DefaultTlvs());
}

// The agent's run state: a stopped agent hears no peer; 0x0A09 reports it;
// 0x0A06 starts it again. 0x0A01 with bit 0 turns the DCBX engine off.
TEST(NorlDcbModel, AgentAndEngineState) {
  NorlBench bench({{"dcb", {{"cee", nlohmann::json::object()}, {"peer_lldpdu", "01 80 C2 00 00 0E 00 00"}}}});
  bench.Bring(kNorlPfSet);
  Bytes mib(1500, 0);
  std::uint8_t cee[32];
  EXPECT_EQ(bench.Send(kNorlPfSet, MibQuery(1), nullptr, 1500, mib.data(), false).retval(), 0);
  EXPECT_EQ(bench.Send(kNorlPfSet, Desc(0x0A09)).u8(16), 1);
  ASSERT_EQ(bench.Send(kNorlPfSet, Desc(0x0A05).set8(16, 1)).retval(), 0);
  EXPECT_EQ(bench.Send(kNorlPfSet, MibQuery(1), nullptr, 1500, mib.data(), false).retval(), 2);
  EXPECT_EQ(bench.Send(kNorlPfSet, Desc(0x0A09)).u8(16), 0);
  EXPECT_EQ(bench.Send(kNorlPfSet, MibQuery(0), nullptr, 1500, mib.data(), false).retval(), 0);
  EXPECT_EQ(bench.Send(kNorlPfSet, Desc(0x0A06).set8(16, 2)).retval(), 14);
  EXPECT_FALSE(bench.model().firmware().dcb().agent_running());
  ASSERT_EQ(bench.Send(kNorlPfSet, Desc(0x0A06).set8(16, 1)).retval(), 0);
  EXPECT_EQ(bench.Send(kNorlPfSet, MibQuery(1), nullptr, 1500, mib.data(), false).retval(), 0);

  EXPECT_EQ(bench.Send(kNorlPfSet, Desc(0x0A07), nullptr, sizeof(cee), cee, false).retval(), 0);
  ASSERT_EQ(bench.Send(kNorlPfSet, Desc(0x0A01).set8(16, 1)).retval(), 0);
  EXPECT_EQ(bench.Send(kNorlPfSet, Desc(0x0A07), nullptr, sizeof(cee), cee, false).retval(), 2);
  ASSERT_EQ(bench.Send(kNorlPfSet, Desc(0x0A01)).retval(), 0);
  EXPECT_EQ(bench.Send(kNorlPfSet, Desc(0x0A07), nullptr, sizeof(cee), cee, false).retval(), 0);
  EXPECT_EQ(bench.Send(kNorlPfSet, Desc(0x0A07), nullptr, 16, cee, false).retval(), 9);
}

TEST(NorlDcbModel, FunctionCapabilitiesCarryDcb) {
  NorlBench bench;
  bench.Bring(kNorlPfSet);
  Bytes caps(4096, 0);
  const Desc answer = bench.Send(kNorlPfSet, Desc(0x000A), nullptr, 4096, caps.data(), false);
  ASSERT_EQ(answer.retval(), 0);
  bool found = false;
  for (std::uint32_t i = 0; i < answer.u32(20); ++i) {
    const std::uint8_t* r = &caps[32 * i];
    if (Le16(r) == 24) found = Le32(r + 4) == 1;
  }
  EXPECT_TRUE(found);
}

// 0x040E: the TEIDs of the root's TC elements in order from byte 32, none
// as 0xFFFFFFFF; an element that is not a root is refused.
TEST(NorlDcbModel, TcElementsOfTheRoot) {
  NorlBench bench;
  bench.Bring(kNorlPfSet);
  std::uint32_t root = 0;
  std::vector<std::uint32_t> tcs;
  const std::uint8_t port = 0;  // PF 0 drives port 0
  for (const NorlSchedElement& e : bench.model().datapath().elements(port)) {
    if (e.type() == kNorlSchedRoot) root = e.teid;
  }
  for (const NorlSchedElement& e : bench.model().datapath().elements(port)) {
    if (e.type() == kNorlSchedTc && e.parent == root) tcs.push_back(e.teid);
  }
  ASSERT_NE(root, 0u);
  ASSERT_FALSE(tcs.empty());
  Bytes answer(64, 0);
  const Desc d = bench.Send(kNorlPfSet, Desc(0x040E).set32(16, root), nullptr, 64, answer.data(), false);
  ASSERT_EQ(d.retval(), 0);
  for (std::size_t j = 0; j < 8; ++j)
    EXPECT_EQ(Le32(&answer[32 + 4 * j]), j < tcs.size() ? tcs[j] : 0xFFFFFFFFu) << j;
  EXPECT_EQ(bench.Send(kNorlPfSet, Desc(0x040E).set32(16, tcs[0]), nullptr, 64, answer.data(), false).retval(), 2);
  EXPECT_EQ(bench.Send(kNorlPfSet, Desc(0x040E).set32(16, root), nullptr, 48, answer.data(), false).retval(), 9);
}

}  // namespace
}  // namespace sim::norltest
