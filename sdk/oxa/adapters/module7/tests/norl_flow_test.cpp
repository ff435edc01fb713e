// Flow segments and their extraction words, flow profiles and entries, and
// the per-VSI field sets of block 3 as the simulated firmware applies them.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "sdk/oxa/adapters/module7/tests/norl_flex_test_util.h"

namespace norl_test {
namespace {

// Tests the flow code at two levels. The segment tests describe headers and fields by hand, and
// many run them through norl_flow_process_segments with no hardware record, then read the packet
// types and extraction words left in the build context. The FlowTest cases go through the hardware
// record and compare the driver's own lists with what the model pipeline matches for a block,
// packet type and VSI number. They need the pipeline running and the VSI handles stored first,
// which the fixture does. Steps inside a case build on each other, so their order matters.
constexpr std::uint32_t kEth = NORL_FLOW_HDR_ETH;
constexpr std::uint32_t kIpv4 = NORL_FLOW_HDR_IPV4;
constexpr std::uint32_t kIpv6 = NORL_FLOW_HDR_IPV6;
constexpr std::uint32_t kTcp = NORL_FLOW_HDR_TCP;
constexpr std::uint32_t kUdp = NORL_FLOW_HDR_UDP;

// Gives every listed field the same locations 1, 2 and 3 and no range, since the callers look at
// headers and words, not at locations. A field index is also its bit number in the field masks:
// index 8 is bit 0x100.
NORL_FLOW_SEG Seg(std::uint32_t hdrs, std::initializer_list<int> fields = {}) {
  NORL_FLOW_SEG s{};
  s.hdrs = hdrs;
  for (int f : fields) norl_flow_set_field(&s, static_cast<std::uint32_t>(f), 1, 2, 3, false);
  return s;
}

// A build of the given segments on a block; the profile lives with it.
struct Build {
  NORL_FLOW_PROFILE prof{};
  NORL_FLOW_BUILD ctx{};
  // Copies the segments into the object's own profile and points the context at it. A copied Build
  // would still point at the source's profile, so each one is used where it was made. The list
  // must fit prof.segs; the tests pass one or two segments.
  Build(std::uint32_t blk, std::initializer_list<NORL_FLOW_SEG> segs) {
    for (const NORL_FLOW_SEG& s : segs) prof.segs[prof.segs_cnt++] = s;
    ctx.blk = blk;
    ctx.prof = &prof;
  }
  std::vector<int> Ptypes() const {
    std::vector<int> out;
    for (int p = 0; p < 1024; ++p) {
      // The bitmap is held in 32-bit words: packet type 87 is bit 23 of word 2.
      if ((ctx.ptypes[p / 32] >> (p % 32)) & 1u) out.push_back(p);
    }
    return out;
  }
  // Takes the raw position in the extraction array. Where a block is filled from the top, the
  // first word is at the highest position, not at 0.
  std::pair<int, int> Word(int pos) const { return {ctx.es[pos].prot_id, ctx.es[pos].off}; }
};

// ---- segments ----

TEST(NorlFlowSegTest, CheckRefusesBadHeaderSets) {
  struct Case {
    std::uint32_t hdrs;
    NORL_STATUS status;
  } cases[] = {{0x200, NORL_ERR_PARAM},         {0x0, NORL_ERR_PARAM},
               {kIpv4 | kIpv6, NORL_ERR_PARAM},  {kIpv4 | kTcp | kUdp, NORL_ERR_PARAM},
               {0x400 | kEth, NORL_ERR_PARAM},   {kEth | kIpv4 | kUdp | 0x200, NORL_ERR_PARAM},
               {kEth | kIpv4 | kUdp, NORL_SUCCESS}, {NORL_FLOW_HDR_ARP, NORL_SUCCESS}};
  for (const Case& c : cases) {
    // The case under test is the second segment behind a good first one, so a check that stopped
    // after the first segment would fail here.
    NORL_FLOW_SEG segs[2] = {Seg(kEth), Seg(c.hdrs)};
    EXPECT_EQ(norl_flow_validate_segments(segs, 2), c.status) << std::hex << c.hdrs;
  }
}

TEST(NorlFlowSegTest, HeaderSizes) {
  auto size = [](std::uint32_t hdrs) {
    const NORL_FLOW_SEG s = Seg(hdrs);
    return norl_flow_hdr_size(&s);
  };
  // 14 bytes of Ethernet, 2 for the VLAN tag, 40 of IPv6 and 20 of TCP give 76. The next case has
  // a transport header but no network header, which gives 0. ARP (14 + 28) and SCTP (14 + 20 + 12)
  // show that Ethernet is counted even when its flag is not set.
  EXPECT_EQ(size(kEth | NORL_FLOW_HDR_VLAN | kIpv6 | kTcp), 76);
  EXPECT_EQ(size(kEth | kUdp), 0);
  EXPECT_EQ(size(kEth | kIpv4 | kUdp), 42);
  EXPECT_EQ(size(NORL_FLOW_HDR_ARP), 42);
  EXPECT_EQ(size(kIpv4 | NORL_FLOW_HDR_SCTP), 46);
}

TEST(NorlFlowSegTest, SetFieldRecordsKindsAndHeaders) {
  NORL_FLOW_SEG s{};
  // The return value is the header set gathered so far, so the second call reports TCP from this
  // field as well as its own IPv4. Only a range field sets its bit in range; both kinds set it in
  // match.
  EXPECT_EQ(norl_flow_set_field(&s, 12, 4, 5, 6, true), kTcp);
  EXPECT_EQ(norl_flow_set_field_kind2(&s, 8, 7, 8, 9), kTcp | kIpv4);
  EXPECT_EQ(s.match, (1ull << 12) | (1ull << 8));
  EXPECT_EQ(s.range, 1ull << 12);
  EXPECT_EQ(s.fields[12].kind, NORL_FLOW_FLD_RANGE);
  EXPECT_EQ(s.fields[8].kind, NORL_FLOW_FLD_KIND2);
  EXPECT_EQ(s.fields[8].mask_loc, 8);
  EXPECT_EQ(norl_flow_set_field(&s, 27, 0, 0, 0, false), kTcp | kIpv4);  // no such field
  EXPECT_EQ(s.match, (1ull << 12) | (1ull << 8));
}

TEST(NorlFlowSegTest, SharedWordsOfIpv4OnlyAndWideFieldsInReverseOrder) {
  // Both fields lie in the IPv4 word at offset 8, so one extraction word at position 23 serves
  // them. Under IPv6 the same two indexes take two words, at positions 23 and 22.
  Build v4(2, {Seg(kIpv4, {6, 7})});
  ASSERT_EQ(norl_flow_process_segments(nullptr, &v4.ctx), NORL_SUCCESS);
  EXPECT_EQ(v4.ctx.es_cnt, 1);
  EXPECT_EQ(v4.Word(23), (std::pair<int, int>{32, 8}));
  Build v6(2, {Seg(kIpv6, {6, 7})});
  ASSERT_EQ(norl_flow_process_segments(nullptr, &v6.ctx), NORL_SUCCESS);
  EXPECT_EQ(v6.ctx.es_cnt, 2);
  EXPECT_EQ(v6.prof.segs[0].fields[6].xtrct.disp, 8);
  EXPECT_EQ(v6.Word(22), (std::pair<int, int>{40, 8}));
  // IPv6 source: 8 words from offset 8, the first at position 23 of block 2.
  Build src(2, {Seg(kIpv6, {10})});
  ASSERT_EQ(norl_flow_process_segments(nullptr, &src.ctx), NORL_SUCCESS);
  EXPECT_EQ(src.ctx.es_cnt, 8);
  EXPECT_EQ(src.Word(23), (std::pair<int, int>{40, 8}));
  EXPECT_EQ(src.Word(16), (std::pair<int, int>{40, 22}));
  EXPECT_EQ(src.Word(15), (std::pair<int, int>{0xFF, 0x1FF}));
  // Inner segments use the inner protocol ids; block 1 starts with its fixed word.
  Build inner(1, {Seg(kEth), Seg(kEth | kIpv4, {8})});
  // The call fails for block 1, but the words are already in the context by then and can still be
  // checked. This is why the status is only expected and the test goes on.
  EXPECT_EQ(norl_flow_process_segments(nullptr, &inner.ctx), NORL_ERR_NOT_IMPL);
  EXPECT_EQ(inner.Word(0), (std::pair<int, int>{0xFF, 20}));
  EXPECT_EQ(inner.Word(1), (std::pair<int, int>{33, 12}));
  // Too many words for the block's width.
  Build wide(3, {Seg(kIpv6, {10, 11}), Seg(kIpv6, {10, 11})});
  EXPECT_EQ(norl_flow_process_segments(nullptr, &wide.ctx), NORL_ERR_MAX_LIMIT);
}

TEST(NorlFlowSegTest, RawFieldsTakeWordsAfterTheHeaders) {
  NORL_FLOW_SEG s = Seg(kEth | kIpv4 | kUdp);
  // The headers end at byte 42, so byte 47 is byte 5 of the payload. Extraction starts on an even
  // offset: word 4 with a displacement of 8 bits. Bytes 5 to 7 then need the words at 4 and 6.
  EXPECT_EQ(norl_flow_add_raw_field(&s, 42 + 5, 3, 0, 0), 1);
  Build one(3, {s});
  ASSERT_EQ(norl_flow_process_segments(nullptr, &one.ctx), NORL_SUCCESS);
  const NORL_FLOW_XTRCT& x = one.prof.segs[0].raws[0].xtrct;
  EXPECT_EQ(x.off, 4);
  EXPECT_EQ(x.disp, 8);
  EXPECT_EQ(one.ctx.es_cnt, 2);
  EXPECT_EQ(one.Word(0), (std::pair<int, int>{15, 4}));  // raw words are not reversed
  EXPECT_EQ(one.Word(1), (std::pair<int, int>{15, 6}));
  // Before the end of the headers, or without known headers: refused.
  NORL_FLOW_SEG early = Seg(kEth | kIpv4 | kUdp);
  norl_flow_add_raw_field(&early, 41, 2, 0, 0);
  Build bad(3, {early});
  EXPECT_EQ(norl_flow_process_segments(nullptr, &bad.ctx), NORL_ERR_PARAM);
  // Adding returns the running count and does not refuse the third field; processing does. The
  // three fields would need only four words, at payload offsets 4, 6, 8 and 18, so it is their
  // number that is refused, not the width.
  EXPECT_EQ(norl_flow_add_raw_field(&s, 50, 2, 0, 0), 2);
  EXPECT_EQ(norl_flow_add_raw_field(&s, 60, 2, 0, 0), 3);
  Build three(3, {s});
  EXPECT_EQ(norl_flow_process_segments(nullptr, &three.ctx), NORL_ERR_MAX_LIMIT);
}

TEST(NorlFlowSegTest, PacketTypesAreTheIntersectionOfTheHeaderSets) {
  Build udp(3, {Seg(kEth | kIpv4 | kUdp)});
  ASSERT_EQ(norl_flow_process_segments(nullptr, &udp.ctx), NORL_SUCCESS);
  EXPECT_EQ(udp.Ptypes(), (std::vector<int>{24, 31, 38, 46, 53, 61, 68, 76, 83}));
  Build tcp6(3, {Seg(kIpv6 | kTcp)});
  ASSERT_EQ(norl_flow_process_segments(nullptr, &tcp6.ctx), NORL_SUCCESS);
  EXPECT_EQ(tcp6.Ptypes(), (std::vector<int>{92, 99, 106, 114, 121, 126, 129, 136, 144, 151}));
  // Each segment narrows the set left by the one before it. The outer and inner headers together
  // leave a single packet type, while one segment alone leaves nine or ten in the cases above.
  Build tunnelled(3, {Seg(kEth | kIpv4 | 0x200), Seg(kEth | kIpv6 | NORL_FLOW_HDR_ICMP)});
  ASSERT_EQ(norl_flow_process_segments(nullptr, &tunnelled.ctx), NORL_SUCCESS);
  EXPECT_EQ(tunnelled.Ptypes(), (std::vector<int>{87}));
  Build arp(3, {Seg(NORL_FLOW_HDR_ARP)});
  ASSERT_EQ(norl_flow_process_segments(nullptr, &arp.ctx), NORL_SUCCESS);
  EXPECT_EQ(arp.Ptypes(), (std::vector<int>{11}));
}

TEST(NorlFlowSegTest, FieldSetSegmentHeaders) {
  struct Case {
    // NORL_ERR_PARAM answers fields or headers that a field set may not use, such as Ethernet.
    // NORL_ERR_CFG answers allowed ones that do not combine: IPv4 with IPv6, TCP with UDP, or a
    // TCP port (0x1000) with no network header.
    std::uint64_t fields;
    std::uint32_t hdrs;
    NORL_STATUS status;
  } cases[] = {{0x3300, 0, NORL_SUCCESS},      {0x300, kTcp, NORL_SUCCESS},
               {0x3, 0, NORL_ERR_PARAM},        {0x300, kEth, NORL_ERR_PARAM},
               {0x300, kIpv6, NORL_ERR_CFG},    {0x300 | 0x4000, kTcp, NORL_ERR_CFG},
               {0x1000, 0, NORL_ERR_CFG}};
  for (const Case& c : cases) {
    NORL_FLOW_SEG s{};
    EXPECT_EQ(norl_flow_build_field_set_segment(&s, c.fields, c.hdrs), c.status) << std::hex << c.fields;
  }
  NORL_FLOW_SEG s{};
  ASSERT_EQ(norl_flow_build_field_set_segment(&s, 0x3300, 0), NORL_SUCCESS);
  EXPECT_EQ(s.hdrs, kIpv4 | kTcp);
  // A field set only selects words to extract and compares no values, so its fields carry no value
  // location.
  EXPECT_EQ(s.fields[8].val_loc, NORL_FLOW_LOC_NONE);
}

// ---- profiles, entries and field sets on the firmware ----

class FlowTest : public FlexTest {
 protected:
  // Driver calls take the handles 5 and 6, while pipeline lookups take the hardware numbers 40 and
  // 41. Handle 7 is left without a context, and later cases use it as the missing VSI.
  void SetUp() override {
    FlexTest::SetUp();
    UsePipeline();
    AddVsi(5, 40);
    AddVsi(6, 41);
  }
  sim::NorlPipelineMatch Lookup(std::uint16_t ptype, std::uint16_t vsi_num) {
    return Pipeline().Lookup(3, ptype, vsi_num);
  }
  // Walks down from the higher position to the lower one, both included, because block 3 is filled
  // from position 23 downwards. The result is then in packet order.
  std::vector<std::pair<int, int>> Words(const sim::NorlPipelineMatch& m, int from, int to) {
    std::vector<std::pair<int, int>> out;
    for (int i = from; i >= to; --i) out.push_back({m.field_vector[i].protocol, m.field_vector[i].offset});
    return out;
  }
  bool HasFlowProfile(std::uint64_t id) {
    const NORL_LIST_ENTRY* head = &hw_.blk[3].flow_profiles;
    for (const NORL_LIST_ENTRY* e = head->next; e != head; e = e->next) {
      // The list is circular with its head inside the block, so the walk ends on returning to the
      // head. The cast holds only while the list entry is the first member of the profile.
      if (reinterpret_cast<const NORL_FLOW_PROFILE*>(e)->id == id) return true;
    }
    return false;
  }
};

NORL_MODEL_TEST(FlowTest, FieldSetOfAVsiSelectsItsWordsAndAWiderSetReplacesIt) {
  ASSERT_EQ(norl_add_vsi_field_set(&hw_, 5, 0x3300, 0), NORL_SUCCESS);
  const sim::NorlPipelineMatch m = Lookup(26, 40);
  ASSERT_TRUE(m.matched);
  // Bits 8, 9, 12 and 13 of 0x3300 give two words for each IPv4 address and one for each TCP port:
  // six words, at positions 23 to 18. Position 17 then holds the unused marker 0xFF.
  EXPECT_EQ(Words(m, 23, 18),
            (std::vector<std::pair<int, int>>{{32, 12}, {32, 14}, {32, 16}, {32, 18}, {49, 0}, {49, 2}}));
  EXPECT_EQ(m.field_vector[17].protocol, 0xFF);
  // With type 26 above, these make the eight IPv4 TCP packet types that the profile keeps.
  for (int ptype : {33, 40, 48, 55, 63, 70, 78}) EXPECT_TRUE(Lookup(static_cast<std::uint16_t>(ptype), 40).matched);
  EXPECT_FALSE(Lookup(85, 40).matched);  // the ninth type is not kept
  EXPECT_FALSE(Lookup(26, 41).matched);
  EXPECT_EQ(norl_get_vsi_field_set(&hw_, 5, kIpv4 | kTcp), 0x3300u);
  // The profile id has the field bits in its low half and the header set in its high half: 0x44
  // for IPv4 with TCP, 0x84 for IPv4 with UDP. Different fields on the same headers therefore give
  // a different id.
  const std::uint64_t first = (0x44ull << 32) | 0x3300;
  EXPECT_TRUE(HasFlowProfile(first));

  // Bit 18 is added for the same headers, so the new set takes the place of the old one for this
  // VSI. No other VSI used the old profile, and it goes away.
  ASSERT_EQ(norl_add_vsi_field_set(&hw_, 5, 0x43300, 0), NORL_SUCCESS);
  EXPECT_FALSE(HasFlowProfile(first));
  EXPECT_TRUE(HasFlowProfile((0x44ull << 32) | 0x43300));
  const sim::NorlPipelineMatch wider = Lookup(26, 40);
  ASSERT_TRUE(wider.matched);
  EXPECT_EQ(Words(wider, 17, 17), (std::vector<std::pair<int, int>>{{49, 12}}));  // TCP flags
  EXPECT_EQ(norl_get_vsi_field_set(&hw_, 5, kIpv4 | kTcp), 0x43300u);
  // The first profile's id went back to the firmware with it.
  EXPECT_EQ(dev().ElementsInUse(96).size(), 1u);
  // Adding it again changes nothing.
  const std::size_t updates = Pipeline().updates().size();
  ASSERT_EQ(norl_add_vsi_field_set(&hw_, 5, 0x43300, 0), NORL_SUCCESS);
  EXPECT_EQ(Pipeline().updates().size(), updates);
}

NORL_MODEL_TEST(FlowTest, FieldSetsShareProfilesAndRecordsAndCoexistByHeaders) {
  // A set replaces another only when the headers are the same. IPv4 alone and IPv4 with TCP are
  // different header sets, so VSI 5 keeps both, and a query must name the exact headers.
  ASSERT_EQ(norl_add_vsi_field_set(&hw_, 5, 0x300, 0), NORL_SUCCESS);      // IPv4 addresses
  ASSERT_EQ(norl_add_vsi_field_set(&hw_, 5, 0x3300, 0), NORL_SUCCESS);     // and TCP ports
  ASSERT_EQ(norl_add_vsi_field_set(&hw_, 6, 0x3300, 0), NORL_SUCCESS);
  EXPECT_EQ(norl_get_vsi_field_set(&hw_, 5, kIpv4), 0x300u);
  EXPECT_EQ(norl_get_vsi_field_set(&hw_, 5, kIpv4 | kTcp), 0x3300u);
  EXPECT_EQ(norl_get_vsi_field_set(&hw_, 6, kIpv4), 0u);
  int records = 0;
  for (NORL_LIST_ENTRY* e = hw_.fs_list.next; e != &hw_.fs_list; e = e->next) ++records;
  EXPECT_EQ(records, 2);
  // One record holds both VSIs of the TCP field set.
  const auto* shared = reinterpret_cast<const NORL_FIELD_SET*>(hw_.fs_list.prev);
  EXPECT_EQ(shared->fields, 0x3300u);
  EXPECT_EQ(shared->vsis[0], (1u << 5) | (1u << 6));
  EXPECT_TRUE(Lookup(26, 41).matched);
  // Removing: VSI 6 leaves; the shared profile stays for VSI 5.
  EXPECT_EQ(norl_remove_vsi_field_set(&hw_, 6, 0x3C00, 0), NORL_ERR_DOES_NOT_EXIST);
  ASSERT_EQ(norl_remove_vsi_field_set(&hw_, 6, 0x3300, 0), NORL_SUCCESS);
  EXPECT_FALSE(Lookup(26, 41).matched);
  EXPECT_TRUE(Lookup(26, 40).matched);
  EXPECT_EQ(norl_get_vsi_field_set(&hw_, 5, kIpv4 | kTcp), 0x3300u);
  // VSI 5 was the last user of the profile, so this removal takes the profile along with the
  // record.
  ASSERT_EQ(norl_remove_vsi_field_set(&hw_, 5, 0x3300, 0), NORL_SUCCESS);
  EXPECT_FALSE(HasFlowProfile((0x44ull << 32) | 0x3300));
  EXPECT_EQ(norl_get_vsi_field_set(&hw_, 5, kIpv4 | kTcp), 0u);
  // Bad requests.
  EXPECT_EQ(norl_add_vsi_field_set(&hw_, 5, 0, 0), NORL_ERR_PARAM);
  EXPECT_EQ(norl_add_vsi_field_set(&hw_, 7, 0x300, 0), NORL_ERR_PARAM);  // no such VSI
  EXPECT_EQ(norl_add_vsi_field_set(&hw_, 5, 0x300, kIpv6), NORL_ERR_CFG);
}

NORL_MODEL_TEST(FlowTest, TypeBitsAddTheirFieldSets) {
  EXPECT_EQ(norl_add_field_set_types(&hw_, 5, 0), NORL_ERR_PARAM);
  EXPECT_EQ(norl_add_field_set_types(&hw_, 5, 1ull << 37), NORL_ERR_CFG);
  // Bit 29 alone is accepted below, but one unknown bit refuses the whole request before anything
  // is written, as the empty update list shows.
  EXPECT_EQ(norl_add_field_set_types(&hw_, 5, (1ull << 29) | (1ull << 47)), NORL_ERR_CFG);
  EXPECT_TRUE(Pipeline().updates().empty());
  // One type bit can stand for several field sets. Bit 29 adds the IPv4 addresses alone and also
  // with the UDP ports; bit 44 does the same for IPv6 and SCTP.
  ASSERT_EQ(norl_add_field_set_types(&hw_, 5, 1ull << 29), NORL_SUCCESS);
  EXPECT_EQ(norl_get_vsi_field_set(&hw_, 5, kIpv4), 0x300u);
  EXPECT_EQ(norl_get_vsi_field_set(&hw_, 5, kIpv4 | kUdp), 0xC300u);
  ASSERT_EQ(norl_add_field_set_types(&hw_, 6, 1ull << 44), NORL_SUCCESS);
  EXPECT_EQ(norl_get_vsi_field_set(&hw_, 6, kIpv6), 0xC00u);
  EXPECT_EQ(norl_get_vsi_field_set(&hw_, 6, kIpv6 | NORL_FLOW_HDR_SCTP), 0x30C00u);
  EXPECT_EQ(norl_get_vsi_field_set(&hw_, 6, kIpv4), 0u);
}

NORL_MODEL_TEST(FlowTest, FieldSetsReplayAfterTheTablesWereEmptied) {
  ASSERT_EQ(norl_add_vsi_field_set(&hw_, 5, 0x3300, 0), NORL_SUCCESS);
  ASSERT_EQ(norl_add_vsi_field_set(&hw_, 6, 0xC300, 0), NORL_SUCCESS);
  // The reset drops the flow profiles but keeps the field set records, and the replay rebuilds
  // from those. It is done for one VSI at a time, so the UDP profile of VSI 6 stays absent.
  norl_reset_hw_tables(&hw_);
  EXPECT_FALSE(HasFlowProfile((0x44ull << 32) | 0x3300));
  ASSERT_EQ(norl_replay_vsi_field_sets(&hw_, 5), NORL_SUCCESS);
  EXPECT_TRUE(HasFlowProfile((0x44ull << 32) | 0x3300));
  EXPECT_FALSE(HasFlowProfile((0x84ull << 32) | 0xC300));
  // Removing every profile of a VSI, then its records.
  ASSERT_EQ(norl_remove_vsi_field_set_profiles(&hw_, 5), NORL_SUCCESS);
  EXPECT_FALSE(HasFlowProfile((0x44ull << 32) | 0x3300));
  // The query reads the records and not the profiles, so it still answers after the profiles are
  // gone.
  EXPECT_EQ(norl_get_vsi_field_set(&hw_, 5, kIpv4 | kTcp), 0x3300u);
  norl_drop_vsi_field_set_records(&hw_, 5);
  EXPECT_EQ(norl_get_vsi_field_set(&hw_, 5, kIpv4 | kTcp), 0u);
  EXPECT_EQ(norl_get_vsi_field_set(&hw_, 6, kIpv4 | kUdp), 0xC300u);
}

NORL_MODEL_TEST(FlowTest, ProfilesAndEntries) {
  NORL_FLOW_SEG segs[3] = {Seg(kEth | kIpv4 | kUdp, {8, 9, 14, 15}), Seg(kEth), Seg(kEth)};
  NORL_FLOW_PROFILE* prof = nullptr;
  EXPECT_EQ(norl_add_flow_profile(&hw_, 2, 0, 9, segs, 3, nullptr, 0, &prof), NORL_ERR_MAX_LIMIT);
  EXPECT_EQ(norl_add_flow_profile(&hw_, 2, 0, 9, segs, 0, nullptr, 0, &prof), NORL_ERR_PARAM);
  EXPECT_EQ(norl_add_flow_profile(&hw_, 2, 0, 9, nullptr, 1, nullptr, 0, &prof), NORL_ERR_BAD_PTR);
  EXPECT_EQ(norl_add_flow_profile(&hw_, 2, 0, 9, segs, 1, nullptr, 2, &prof), NORL_ERR_BAD_PTR);
  // The four bad requests above were refused before any command reached the firmware.
  EXPECT_TRUE(dev().Commands().empty());
  // Block 0 builds no profile.
  EXPECT_EQ(norl_add_flow_profile(&hw_, 0, 0, 9, segs, 1, nullptr, 0, &prof), NORL_ERR_NOT_IMPL);
  EXPECT_EQ(Count(Log(), "Error processing a flow's packet segments\n"), 1);
  const std::uint8_t acts[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  ASSERT_EQ(norl_add_flow_profile(&hw_, 2, 1, 9, segs, 1, acts, 2, &prof), NORL_SUCCESS);
  ASSERT_NE(prof, nullptr);
  EXPECT_EQ(prof->acts[15], 16);
  EXPECT_EQ(norl_lookup_flow_profile(&hw_, 2, 1, segs, 1), 9u);
  // A lookup must match the headers, the fields and the third argument. One field fewer, or 0 in
  // place of 1, finds nothing and returns all ones.
  NORL_FLOW_SEG other = Seg(kEth | kIpv4 | kUdp, {8, 9, 14});
  EXPECT_EQ(norl_lookup_flow_profile(&hw_, 2, 1, &other, 1), ~0ull);
  EXPECT_EQ(norl_lookup_flow_profile(&hw_, 2, 0, segs, 1), ~0ull);
  std::uint8_t block_profile = 0xFF;
  ASSERT_EQ(norl_hw_profile_of_flow(&hw_, 2, 9, &block_profile), NORL_SUCCESS);
  EXPECT_EQ(norl_hw_profile_of_flow(&hw_, 2, 10, &block_profile), NORL_ERR_DOES_NOT_EXIST);

  // Entries: the VSI is attached once.
  char data[4] = {};
  NORL_FLOW_ENTRY* e1 = nullptr;
  NORL_FLOW_ENTRY* e2 = nullptr;
  EXPECT_EQ(norl_add_flow_entry(&hw_, 2, 9, 100, 5, 1, nullptr, nullptr, 0, &e1), NORL_ERR_BAD_PTR);
  EXPECT_EQ(norl_add_flow_entry(&hw_, 2, 9, 100, 7, 1, data, nullptr, 0, &e1), NORL_ERR_PARAM);
  EXPECT_EQ(norl_add_flow_entry(&hw_, 2, 8, 100, 5, 1, data, nullptr, 0, &e1), NORL_ERR_DOES_NOT_EXIST);
  // Clears the earlier updates so that the counts below start from zero. The first entry sends one
  // update to attach VSI 5; the second uses the same VSI and sends none.
  Pipeline().ClearRecords();
  ASSERT_EQ(norl_add_flow_entry(&hw_, 2, 9, 100, 5, 1, data, nullptr, 0, &e1), NORL_SUCCESS);
  EXPECT_EQ(Pipeline().updates().size(), 1u);
  ASSERT_EQ(norl_add_flow_entry(&hw_, 2, 9, 101, 5, 2, data, nullptr, 0, &e2), NORL_SUCCESS);
  EXPECT_EQ(Pipeline().updates().size(), 1u);
  EXPECT_TRUE(Pipeline().Lookup(2, 24, 40).matched);
  EXPECT_EQ(norl_lookup_flow_entry(&hw_, 2, 101), e2);
  EXPECT_EQ(e2->prof, prof);
  EXPECT_EQ(e2->priority, 2u);
  ASSERT_EQ(norl_remove_flow_entry(&hw_, e2), NORL_SUCCESS);
  EXPECT_EQ(norl_lookup_flow_entry(&hw_, 2, 101), nullptr);
  EXPECT_EQ(norl_remove_flow_entry(&hw_, nullptr), NORL_ERR_PARAM);
  // Joining a VSI group directly.
  EXPECT_EQ(norl_flow_profile_join_vsi_group(&hw_, 2, 7, 1), NORL_ERR_PARAM);
  EXPECT_EQ(norl_flow_profile_join_vsi_group(&hw_, 5, 5, 1), NORL_ERR_PARAM);
  // VSI 6 is put in the group that already holds hardware number 40. It then matches the profile
  // through the group, without a flow entry of its own.
  ASSERT_EQ(norl_flow_profile_join_vsi_group(&hw_, 2, 6, Pipeline().vsi_group(2, 40)), NORL_SUCCESS);
  EXPECT_TRUE(Pipeline().Lookup(2, 24, 41).matched);
  // Removing the profile takes its remaining entry and its HW profile.
  ASSERT_EQ(norl_remove_flow_profile(&hw_, 2, 9), NORL_SUCCESS);
  EXPECT_EQ(norl_lookup_flow_entry(&hw_, 2, 100), nullptr);
  EXPECT_EQ(norl_find_hw_profile(&hw_, 2, 9), nullptr);
  EXPECT_EQ(norl_remove_flow_profile(&hw_, 2, 9), NORL_ERR_DOES_NOT_EXIST);
}

}  // namespace
}  // namespace norl_test
