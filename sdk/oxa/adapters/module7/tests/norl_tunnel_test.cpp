// Tunnel ports: the label scan of a package, and ports bound, unbound and
// replayed as the simulated firmware applies them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sdk/oxa/adapters/module7/tests/norl_flex_test_util.h"

namespace norl_test {
namespace {

struct Label {
  std::uint16_t value;
  std::string name;
};

TestSection Labels(const std::vector<Label>& labels) {
  TestSection s{0x80000018u, std::vector<std::uint8_t>(2 + 66 * labels.size(), 0)};
  Put16(s.data, 0, static_cast<std::uint16_t>(labels.size()));
  for (std::size_t i = 0; i < labels.size(); ++i) {
    Put16(s.data, 2 + 66 * i, labels[i].value);
    std::memcpy(&s.data[4 + 66 * i], labels[i].name.data(), labels[i].name.size());
  }
  return s;
}

// Tunnel TCAM entries at these addresses; the rest of each entry carries a marker.
TestSection TcamEntries(const std::vector<std::uint16_t>& addrs) {
  TestSection s{56, std::vector<std::uint8_t>(4 + 88 * addrs.size(), 0)};
  Put16(s.data, 0, static_cast<std::uint16_t>(addrs.size()));
  for (std::size_t i = 0; i < addrs.size(); ++i) {
    Put16(s.data, 4 + 88 * i, addrs[i]);
    for (int k = 0; k < 40; ++k) s.data[4 + 88 * i + 4 + k] = 0xFF;  // key: matches anything
    s.data[4 + 88 * i + 87] = static_cast<std::uint8_t>(addrs[i]);
  }
  return s;
}

class TunnelTest : public FlexTest {
 protected:
  void SetUp() override {
    FlexTest::SetUp();
    hw_.pf_id = 1;
  }
  void Scan(const std::vector<Label>& labels, const std::vector<std::uint16_t>& addrs) {
    seg_ = MakeSegment({{Labels(labels)}, {TcamEntries(addrs)}});
    norl_scan_tunnel_labels(&hw_, seg_.data());
  }
  // The usual table of PF 1: VXLAN at 10 and 11, GENEVE at 13, VXLAN at 99
  // without a TCAM entry.
  void ScanUsual() {
    Scan({{10, "TNL_VXLAN_PF1"},
          {11, "TNL_VXLAN_PF1x"},
          {12, "TNL_VXLAN_PF0"},
          {13, "TNL_GENEVE_PF1"},
          {14, "TNL_GENEVE_PF2"},
          {15, "TNL_VXLAN_P"},
          {99, "TNL_VXLAN_PF12"}},
         {10, 11, 12, 13, 14});
  }
  std::vector<sim::NorlTunnelPort> Ports(std::uint32_t type = 56) { return Pipeline().tunnel_ports(type); }

  std::vector<std::uint8_t> seg_;
};

TEST_F(TunnelTest, ScanTakesThisFunctionsLabelsAndTheirEntries) {
  ScanUsual();
  ASSERT_EQ(hw_.tnl.count, 4);
  const std::uint16_t addrs[] = {10, 11, 13, 99};
  const std::uint32_t types[] = {NORL_TNL_VXLAN, NORL_TNL_VXLAN, NORL_TNL_GENEVE, NORL_TNL_VXLAN};
  for (int i = 0; i < 4; ++i) {
    const NORL_TUNNEL_ENTRY& e = hw_.tnl.tbl[i];
    EXPECT_EQ(e.tcam_addr, addrs[i]) << i;
    EXPECT_EQ(e.type, types[i]) << i;
    EXPECT_EQ(e.port, 0);
    EXPECT_EQ(e.in_use, 0);
  }
  // Entries point at the package's TCAM entries; 99 has none.
  ASSERT_TRUE(hw_.tnl.tbl[2].valid);
  EXPECT_EQ(hw_.tnl.tbl[2].tcam_entry, seg_.data() + 56 + 4096 + 12 + 4 + 88 * 3);
  EXPECT_FALSE(hw_.tnl.tbl[3].valid);
  EXPECT_EQ(hw_.tnl.tbl[3].tcam_entry, nullptr);
  std::uint16_t index = 0;
  EXPECT_TRUE(norl_first_free_tunnel(&hw_, NORL_TNL_GENEVE, &index));
  EXPECT_EQ(index, 2);
  // Without a segment the table is cleared.
  norl_scan_tunnel_labels(&hw_, nullptr);
  EXPECT_EQ(hw_.tnl.count, 0);
  EXPECT_FALSE(hw_.tnl.tbl[0].valid);
}

TEST_F(TunnelTest, AtMostSixteenEntries) {
  std::vector<Label> labels;
  std::vector<std::uint16_t> addrs;
  for (std::uint16_t i = 0; i < 20; ++i) {
    labels.push_back({static_cast<std::uint16_t>(100 + i), "TNL_GENEVE_PF1_" + std::to_string(i)});
    addrs.push_back(static_cast<std::uint16_t>(100 + i));
  }
  Scan(labels, addrs);
  EXPECT_EQ(hw_.tnl.count, 16);
  EXPECT_EQ(hw_.tnl.tbl[15].tcam_addr, 115);
  EXPECT_TRUE(hw_.tnl.tbl[15].valid);
}

NORL_MODEL_TEST(TunnelTest, BindingWritesThePortIntoBothTunnelTcams) {
  UsePipeline();
  ScanUsual();
  EXPECT_EQ(norl_unbind_tunnel_port(&hw_, 4789, false), NORL_ERR_PARAM);
  ASSERT_EQ(norl_bind_tunnel_port(&hw_, NORL_TNL_VXLAN, 4789), NORL_SUCCESS);
  EXPECT_EQ(norl_bind_tunnel_port(&hw_, NORL_TNL_GENEVE, 4789), NORL_ERR_ALREADY_EXISTS);
  EXPECT_EQ(Ports(56), (std::vector<sim::NorlTunnelPort>{{10, 4789}}));
  EXPECT_EQ(Ports(66), (std::vector<sim::NorlTunnelPort>{{10, 4789}}));
  ASSERT_EQ(Pipeline().updates().size(), 1u);
  const std::vector<TestSection> sent = ReadSections(Pipeline().updates()[0].bytes);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].type, 56u);
  EXPECT_EQ(sent[1].type, 66u);
  ASSERT_EQ(sent[0].data.size(), 92u);
  EXPECT_EQ(sent[0].data, sent[1].data);
  // Key bytes 15 and 16 of each half: key = ~port, inverted key = port.
  const std::uint8_t* key = sent[0].data.data() + 4 + 4;
  EXPECT_EQ(key[15], static_cast<std::uint8_t>(~(4789 & 0xFF)));
  EXPECT_EQ(key[16], static_cast<std::uint8_t>(~(4789 >> 8)));
  EXPECT_EQ(key[35], 4789 & 0xFF);
  EXPECT_EQ(key[36], 4789 >> 8);
  EXPECT_EQ(key[14], 0xFF);
  EXPECT_EQ(sent[0].data[4 + 87], 10);  // the rest of the entry comes from the package

  std::uint32_t type = 9;
  EXPECT_TRUE(norl_tunnel_port_type(&hw_, 4789, &type));
  EXPECT_EQ(type, NORL_TNL_VXLAN);
  ASSERT_EQ(norl_bind_tunnel_port(&hw_, NORL_TNL_GENEVE, 6081), NORL_SUCCESS);
  EXPECT_EQ(norl_bind_tunnel_port(&hw_, NORL_TNL_GENEVE, 6082), NORL_ERR_OUT_OF_RANGE);
  ASSERT_EQ(norl_bind_tunnel_port(&hw_, NORL_TNL_VXLAN, 8472), NORL_SUCCESS);
  // The remaining VXLAN entry has no TCAM entry: no bind can use it.
  EXPECT_EQ(norl_bind_tunnel_port(&hw_, NORL_TNL_VXLAN, 8473), NORL_ERR_OUT_OF_RANGE);
  EXPECT_EQ(Ports().size(), 3u);

  // Unbinding all three: one buffer, both sections with three entries.
  Pipeline().ClearRecords();
  ASSERT_EQ(norl_unbind_tunnel_port(&hw_, 0, true), NORL_SUCCESS);
  ASSERT_EQ(Pipeline().updates().size(), 1u);
  const std::vector<TestSection> unbind = ReadSections(Pipeline().updates()[0].bytes);
  ASSERT_EQ(unbind.size(), 2u);
  for (const TestSection& s : unbind) {
    EXPECT_EQ(s.data.size(), 4u + 3 * 88);
    EXPECT_EQ(Get16(s.data.data()), 3);
  }
  EXPECT_TRUE(Ports(56).empty());
  EXPECT_TRUE(Ports(66).empty());
  EXPECT_FALSE(norl_tunnel_port_bound(&hw_, 4789, nullptr));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(hw_.tnl.tbl[i].in_use + hw_.tnl.tbl[i].marked + hw_.tnl.tbl[i].port, 0);
}

NORL_MODEL_TEST(TunnelTest, RefusedUpdateLeavesTheTableAndReplayStopsAtAFreeEntry) {
  UsePipeline();
  ScanUsual();
  Pipeline().config().refuse_updates = {1};
  EXPECT_EQ(norl_bind_tunnel_port(&hw_, NORL_TNL_VXLAN, 4789), NORL_ERR_AQ_ERROR);
  EXPECT_FALSE(hw_.tnl.tbl[0].in_use);
  Pipeline().config().refuse_updates.clear();
  ASSERT_EQ(norl_bind_tunnel_port(&hw_, NORL_TNL_VXLAN, 4789), NORL_SUCCESS);   // entry 0
  ASSERT_EQ(norl_bind_tunnel_port(&hw_, NORL_TNL_VXLAN, 4790), NORL_SUCCESS);   // entry 1
  ASSERT_EQ(norl_bind_tunnel_port(&hw_, NORL_TNL_GENEVE, 6081), NORL_SUCCESS);  // entry 2
  ASSERT_EQ(norl_unbind_tunnel_port(&hw_, 4790, false), NORL_SUCCESS);
  Pipeline().Restart();  // the firmware lost its tables
  Pipeline().ClearRecords();
  ASSERT_EQ(norl_replay_tunnels(&hw_), NORL_SUCCESS);
  EXPECT_EQ(Count(Log(), "norl_replay_tunnels\n"), 1);
  // Entry 0 is unbound and bound again; entry 2 lies past the free entry 1.
  ASSERT_EQ(Pipeline().updates().size(), 2u);
  EXPECT_EQ(Ports(), (std::vector<sim::NorlTunnelPort>{{10, 4789}}));
  EXPECT_TRUE(hw_.tnl.tbl[2].in_use);
  EXPECT_EQ(hw_.tnl.tbl[2].port, 6081);
}

}  // namespace
}  // namespace norl_test
