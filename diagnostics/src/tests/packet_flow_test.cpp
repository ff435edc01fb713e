// Flow packets for the five-tuple and Skimmet filter tables of a 10G adapter:
// the flow chosen by the packet mode and the flow-kind mask, the headers
// pushed and the frame they give, and the cases that change nothing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "diagnostics/src/tests/packet_node_fixture.h"
#include "diagnostics/src/tests/packet_wire_reference.h"
#include "diagnostics/src/voskdiag.h"
#include "diagnostics/src/voskpacket_build.h"
#include "diagnostics/src/voskpacket_payload.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicefilter_i.h"

namespace flow_packet {

using packet_wire::Big16;
using packet_wire::Big32;

// Runs the flow generators against filter tables installed on the adapter and checks three
// results: the headers pushed on the node's stack, the packet format written back, and the current
// filter index kept in the adapter record. A test installs a table, which also enables its
// offload, then asks for a flow index and compares the stack with the entry expected for it. The
// generators push only onto an empty stack, so SetUp is called again inside a test wherever
// another flow has to start afresh. One loop also builds the frame from the stack to show that the
// flow reaches the wire.
constexpr std::uint64_t kFormat = 0xFF020005;   // preset 2, pattern 5

class PacketFlow : public OpenedNodeTest<kFrandleDeviceId> {
 protected:
  // Also serves as a reset in the middle of a test. A successful call rewrites PacketFormat, so
  // the next call needs the starting value put back as well as an empty stack.
  void SetUp() override {
    OpenedNodeTest<kFrandleDeviceId>::SetUp();
    std::memset(&parameters_, 0, sizeof parameters_);
    parameters_.PacketFormat = kFormat;
    parameters_.PacketSize = 100;
  }
  OXA_ADAPTER_HANDLE handle() { return node_->AdapterHandle; }
  // The adapter's live record rather than a copy, so a test can read what a generator stored and
  // also plant a value in it.
  OXA_ADAPTER_STRUCTURE* record() { return OxaGetAdapterStructure(handle()); }

  // Installs tuple filters whose entry i has kind kinds(i), addresses
  // 0x0A000000 + i / 0x0B000000 + i and ports 1000 + i / 2000 + i.
  void InstallTupleFilters(std::uint32_t mode, std::uint16_t mask, std::uint8_t (*kind)(std::uint32_t)) {
    // The table is sized by the adapter's own filter count. The tests use fixed entries up to 9
    // and also indexes past the count, so more than 10 entries are required.
    const std::uint32_t count = OxaGetFilterCount(handle(), VOSK_FILTER_KIND_TUPLE);
    ASSERT_GT(count, 10u);
    std::vector<OXA_TUPLE_FILTER> filters(count);
    for (std::uint32_t i = 0; i < count; ++i) {
      filters[i] = {};
      filters[i].FirstAddress = 0x0A000000 + i;
      filters[i].SecondAddress = 0x0B000000 + i;
      filters[i].FirstPort = static_cast<std::uint16_t>(1000 + i);
      filters[i].SecondPort = static_cast<std::uint16_t>(2000 + i);
      filters[i].Protocol = kind(i);
    }
    OXA_TUPLE_FILTER_SETTINGS settings{};
    settings.Filters = filters.data();
    // Settings is addressed by byte offset, so the wider mode and mask values are copied in
    // bytewise instead of being assigned.
    std::memcpy(settings.Settings + VOSK_TUPLE_SETTINGS_PACKET_MODE, &mode, sizeof mode);
    std::memcpy(settings.Settings + VOSK_TUPLE_SETTINGS_FLOW_TYPE_MASK, &mask, sizeof mask);
    ASSERT_EQ(OxaSetTupleFilters(handle(), &settings, TRUE), OXA_SUCCESS);
    // The generator does nothing unless this offload is enabled, so it is switched on here and
    // read back to prove that it is the only one.
    ASSERT_EQ(OxaSetOffloadMode(handle(), VOSK_OFFLOAD_TUPLE_FILTERS), OXA_SUCCESS);
    ASSERT_EQ(OxaGetEnabledOffloads(handle()), VOSK_OFFLOAD_TUPLE_FILTERS);
  }
  // The stored index is a single byte, so a larger expected index has to be narrowed before it is
  // compared.
  std::uint8_t CurrentTupleFilter() {
    return record()->TupleFilters.Settings[VOSK_TUPLE_SETTINGS_CURRENT_FILTER];
  }

  // The stack is transport (when any) / IPv4 / Ethernet II to its own source.
  void ExpectFlowStack(std::uint32_t transport, std::uint32_t source, std::uint32_t destination,
                       std::uint16_t sourcePort, std::uint16_t destinationPort) {
    // Headers run from the innermost outwards: transport at 0, IPv4 at 1, Ethernet at 2. Without a
    // transport header, IPv4 moves down to 0, which is what the variable at tracks.
    const VOSK_PACKET_HEADER* h = stack()->Headers;
    std::uint32_t at = 0;
    if (transport != VOSK_HEADER_NONE) {
      EXPECT_EQ(h[0].HeaderType, transport);
      // TCP, UDP and SCTP all begin with the source port at byte 0 and the destination port at
      // byte 2, so one check serves the three.
      EXPECT_EQ(_VoskImageGet16(h[0].Header, 0), sourcePort);
      EXPECT_EQ(_VoskImageGet16(h[0].Header, 2), destinationPort);
      at = 1;
    }
    EXPECT_EQ(h[at].HeaderType, static_cast<std::uint32_t>(VOSK_HEADER_IPV4));
    EXPECT_EQ(_VoskImageGet32(h[at].Header, 12), source);
    EXPECT_EQ(_VoskImageGet32(h[at].Header, 16), destination);
    EXPECT_EQ(h[at + 1].HeaderType, static_cast<std::uint32_t>(VOSK_HEADER_ETHERNET));
    EXPECT_EQ(std::memcmp(h[at + 1].Header, node_->MacAddress, 6), 0);
    EXPECT_EQ(std::memcmp(h[at + 1].Header + 6, node_->MacAddress, 6), 0);
    // An empty slot after Ethernet proves that nothing else was pushed.
    EXPECT_EQ(h[at + 2].HeaderType, static_cast<std::uint32_t>(VOSK_HEADER_NONE));
    // Only the preset byte changes, from 0x02 to 0x37. The top byte and pattern 5 must survive.
    EXPECT_EQ(parameters_.PacketFormat, 0xFF370005u);
  }

  VOSK_TXRX_PARAMETERS parameters_;
};

// Kinds repeat as 0 TCP, 1 UDP, 2 SCTP: entry 4 is UDP (4 % 3 = 1) and entry 5 is SCTP. Kinds of 3
// and above do not occur.
std::uint8_t KindByIndex(std::uint32_t i) { return static_cast<std::uint8_t>(i % 3); }

TEST_F(PacketFlow, FilterModeTakesTheEntryOfTheFlowIndex) {
  InstallTupleFilters(VOSK_FLOW_MODE_FILTERS, 7, KindByIndex);
  const std::uint32_t count = OxaGetFilterCount(handle(), VOSK_FILTER_KIND_TUPLE);
  struct Case {
    std::uint32_t flowIndex;
    std::uint32_t entry;
    std::uint32_t transport;
  };
  const std::vector<Case> cases = {
      {0, 0, VOSK_HEADER_TCP},
      {count + 4, 4, VOSK_HEADER_UDP},   // wraps at the filter count
      {5, 5, VOSK_HEADER_SCTP},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flowIndex);
    // Empties the stack left by the previous case. The filters installed before the loop stay in
    // force.
    SetUp();
    EXPECT_EQ(_VoskGenerateFlowPacket(node_, &parameters_, c.flowIndex), 0u);
    EXPECT_EQ(CurrentTupleFilter(), c.entry);
    ExpectFlowStack(c.transport, 0x0A000000 + c.entry, 0x0B000000 + c.entry,
                    static_cast<std::uint16_t>(1000 + c.entry), static_cast<std::uint16_t>(2000 + c.entry));
    if (c.transport == VOSK_HEADER_SCTP) {
      EXPECT_EQ(stack()->Headers[0].ChunkCount, 1);   // one DATA chunk of 100 - 62 bytes
      // 16 bytes of chunk header, 38 of data and 2 of padding up to a multiple of four. The 62
      // bytes taken from 100 are Ethernet 14, IPv4 20, SCTP 12 and the chunk header 16.
      EXPECT_EQ(stack()->Headers[0].ChunkBytes, 16 + 38 + 2);
    }
    // The frame carries the flow.
    std::vector<std::uint8_t> frame(16384 + 12);
    ASSERT_GT(_VoskBuildPacket(node_, &parameters_, nullptr, 0, frame.data()), 0);
    EXPECT_EQ(std::memcmp(frame.data(), node_->MacAddress, 6), 0);
    // IPv4 starts at byte 14, so its addresses lie at 26 and 30, and after its 20 bytes the ports
    // lie at 34 and 36.
    EXPECT_EQ(Big32(frame.data() + 26), 0x0A000000 + c.entry);
    EXPECT_EQ(Big32(frame.data() + 30), 0x0B000000 + c.entry);
    EXPECT_EQ(Big16(frame.data() + 34), 1000 + c.entry);
    EXPECT_EQ(Big16(frame.data() + 36), 2000 + c.entry);
    // The record's clear-all byte is left to the family.
    EXPECT_EQ(record()->TupleFilters.Settings[0], 0);
  }
}

TEST_F(PacketFlow, FilterModeSkipsDisallowedKindsOnlyForAFreshStack) {
  InstallTupleFilters(VOSK_FLOW_MODE_FILTERS, 1u << 2, KindByIndex);   // SCTP only
  const std::uint32_t count = OxaGetFilterCount(handle(), VOSK_FILTER_KIND_TUPLE);
  ASSERT_EQ(count % 3, 2u);   // the last entry is UDP: the search wraps to entry 2

  // A fresh stack: the next allowed entry, wrapping at the count.
  EXPECT_EQ(_VoskGenerateFlowPacket(node_, &parameters_, count - 1), 0u);
  // The index kept is the one asked for, not entry 2 where the search ended.
  EXPECT_EQ(CurrentTupleFilter(), static_cast<std::uint8_t>(count - 1));
  ExpectFlowStack(VOSK_HEADER_SCTP, 0x0A000002, 0x0B000002, 1002, 2002);

  // A stack in use: nothing changes.
  SetUp();
  ASSERT_NE(Push(VOSK_HEADER_UDP), nullptr);
  // Entry 3 is TCP and the mask allows SCTP alone, yet no search takes place because the stack
  // already holds a header. The index is still recorded.
  EXPECT_EQ(_VoskGenerateFlowPacket(node_, &parameters_, 3), 0u);
  EXPECT_EQ(CurrentTupleFilter(), 3);
  EXPECT_EQ(parameters_.PacketFormat, kFormat);
  EXPECT_EQ(stack()->Headers[0].HeaderType, static_cast<std::uint32_t>(VOSK_HEADER_UDP));
  EXPECT_EQ(stack()->Headers[1].HeaderType, static_cast<std::uint32_t>(VOSK_HEADER_NONE));
}

TEST_F(PacketFlow, FilterModeWithNoAllowedEntryChangesNothing) {
  InstallTupleFilters(VOSK_FLOW_MODE_FILTERS, 1u << 3, KindByIndex);   // no kind 3 entry
  // No entry matches, so the search has to give up after going round the table. The unchanged
  // format tells a later build that no flow was pushed.
  EXPECT_EQ(_VoskGenerateFlowPacket(node_, &parameters_, 7), 0u);
  EXPECT_EQ(parameters_.PacketFormat, kFormat);
  EXPECT_EQ(stack()->Headers[0].HeaderType, static_cast<std::uint32_t>(VOSK_HEADER_NONE));
}

TEST_F(PacketFlow, KindsAboveSctpPushNoTransportHeader) {
  // Bit 5 of the mask allows kind 5, so the entry is accepted although no transport header exists
  // for it. The ports passed below are not compared.
  InstallTupleFilters(VOSK_FLOW_MODE_FILTERS, 1u << 5, [](std::uint32_t) -> std::uint8_t { return 5; });
  EXPECT_EQ(_VoskGenerateFlowPacket(node_, &parameters_, 9), 0u);
  ExpectFlowStack(VOSK_HEADER_NONE, 0x0A000009, 0x0B000009, 0, 0);
}

TEST_F(PacketFlow, NonMatchingModeTakesTheGeneratedFlowsWithTheKindMoved) {
  // The adapter's generated flows are TCP on this family.
  struct Case {
    std::uint16_t mask;
    std::uint32_t transport;
  };
  const std::vector<Case> cases = {
      {1u << 0, VOSK_HEADER_TCP},
      {1u << 1, VOSK_HEADER_UDP},
      {1u << 2, VOSK_HEADER_SCTP},   // moved twice
      {0, VOSK_HEADER_SCTP},         // the second move is not checked
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mask);
    SetUp();
    InstallTupleFilters(VOSK_FLOW_MODE_NON_MATCHING, c.mask, KindByIndex);
    OXA_TUPLE_FILTER_SETTINGS settings{};
    ASSERT_EQ(OxaGetTupleFilters(handle(), &settings), OXA_SUCCESS);
    // Generated flows are taken modulo 10, so index 13 uses slot 3.
    const OXA_TUPLE_FILTER& flow = settings.Generated[13 % 10];
    // The case table assumes a flow that starts as TCP. From kind 0, mask bit 1 needs one move to
    // UDP and bit 2 needs two, 0 to 1 to 2. An empty mask makes the same two moves and stays at
    // SCTP.
    ASSERT_EQ(flow.Protocol, 0);
    ASSERT_NE(flow.FirstPort, 0);
    EXPECT_EQ(_VoskGenerateFlowPacket(node_, &parameters_, 13), 0u);
    // The index is kept as 13 and not reduced to slot 3.
    EXPECT_EQ(CurrentTupleFilter(), 13);
    ExpectFlowStack(c.transport, flow.FirstAddress, flow.SecondAddress, flow.FirstPort, flow.SecondPort);
  }
}

TEST_F(PacketFlow, RandomAndUnknownModes) {
  InstallTupleFilters(VOSK_FLOW_MODE_RANDOM, 7, KindByIndex);
  // Replays the generator's random draws with the same seed. This fixes their order as well:
  // source port, destination port, source address, destination address.
  std::srand(4242);
  const auto sport = static_cast<std::uint16_t>(std::rand());
  const auto dport = static_cast<std::uint16_t>(std::rand());
  const auto saddr = static_cast<std::uint32_t>(std::rand());
  const auto daddr = static_cast<std::uint32_t>(std::rand());
  std::srand(4242);
  EXPECT_EQ(_VoskGenerateFlowPacket(node_, &parameters_, 4), 0u);   // kind 4 mod 3 = UDP
  ExpectFlowStack(VOSK_HEADER_UDP, saddr, daddr, sport, dport);

  SetUp();
  // Mode 9 is none of the known modes. Entry 5 of the table is SCTP, so TCP with zero addresses
  // and ports shows that the table was not consulted.
  InstallTupleFilters(9, 7, KindByIndex);
  EXPECT_EQ(_VoskGenerateFlowPacket(node_, &parameters_, 5), 0u);
  ExpectFlowStack(VOSK_HEADER_TCP, 0, 0, 0, 0);
}

TEST_F(PacketFlow, NothingHappensWithoutTheOffloadOrTheNode) {
  InstallTupleFilters(VOSK_FLOW_MODE_FILTERS, 7, KindByIndex);
  // Must follow the install, which switches the offload on.
  ASSERT_EQ(OxaSetOffloadMode(handle(), 0), OXA_SUCCESS);
  // A marker value: if it survives, the generators returned before recording an index.
  record()->TupleFilters.Settings[VOSK_TUPLE_SETTINGS_CURRENT_FILTER] = 0x77;
  EXPECT_EQ(_VoskGenerateFlowPacket(node_, &parameters_, 4), 0u);
  EXPECT_EQ(_VoskGenerateSkimmetFlowPacket(node_, &parameters_, 4), 0u);
  EXPECT_EQ(CurrentTupleFilter(), 0x77);
  EXPECT_EQ(parameters_.PacketFormat, kFormat);
  EXPECT_EQ(stack()->Headers[0].HeaderType, static_cast<std::uint32_t>(VOSK_HEADER_NONE));
  EXPECT_EQ(_VoskGenerateFlowPacket(nullptr, &parameters_, 4), 0u);
  EXPECT_EQ(_VoskGenerateFlowPacket(node_, nullptr, 4), 0u);
  EXPECT_EQ(_VoskGenerateSkimmetFlowPacket(nullptr, &parameters_, 4), 0u);
}

TEST_F(PacketFlow, SkimmetFlowsUseTheLastAddressWordAndTheLowKindBits) {
  const std::uint32_t count = OxaGetFilterCount(handle(), VOSK_FILTER_KIND_SKIMMET);
  ASSERT_GT(count, 10u);
  std::vector<OXA_SKIMMET_FLOW> filters(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    filters[i] = {};
    filters[i].AddressA[0] = 0xDEAD0000 + i;   // not the IPv4 word
    filters[i].AddressA[3] = 0x0C000000 + i;
    filters[i].AddressB[3] = 0x0D000000 + i;
    filters[i].PortA = static_cast<std::uint16_t>(3000 + i);
    filters[i].PortB = static_cast<std::uint16_t>(4000 + i);
    // Only the low two bits select the kind, so entry 7 is 0x81 and counts as UDP.
    filters[i].Kind = static_cast<std::uint8_t>(0x80 | (i % 3));   // high bits ignored
  }
  OXA_SKIMMET_SETTINGS settings{};
  settings.Filters = filters.data();
  settings.SelectionMode = VOSK_FLOW_MODE_FILTERS;
  settings.EnabledKinds = 7;
  ASSERT_EQ(OxaSetSkimmetFilters(handle(), &settings, 1), OXA_SUCCESS);
  ASSERT_EQ(OxaSetOffloadMode(handle(), VOSK_OFFLOAD_SKIMMET_FILTERS), OXA_SUCCESS);

  EXPECT_EQ(_VoskGenerateSkimmetFlowPacket(node_, &parameters_, count + 7), 0u);
  // Index count + 7 wraps to 7, and the wrapped value is what gets stored.
  EXPECT_EQ(record()->SkimmetSettings.CurrentFilterIndex, 7);
  ExpectFlowStack(VOSK_HEADER_UDP, 0x0C000007, 0x0D000007, 3007, 4007);
  // The five-tuple table is not enabled: nothing.
  SetUp();
  EXPECT_EQ(_VoskGenerateFlowPacket(node_, &parameters_, 1), 0u);
  EXPECT_EQ(stack()->Headers[0].HeaderType, static_cast<std::uint32_t>(VOSK_HEADER_NONE));

  // The default flows of the adapter in the non-matching mode.
  SetUp();
  settings.SelectionMode = VOSK_FLOW_MODE_NON_MATCHING;
  settings.EnabledKinds = 1u << 1;
  ASSERT_EQ(OxaSetSkimmetFilters(handle(), &settings, 0), OXA_SUCCESS);
  OXA_SKIMMET_SETTINGS stored{};
  ASSERT_EQ(OxaGetSkimmetFilters(handle(), &stored), OXA_SUCCESS);
  const OXA_SKIMMET_FLOW& flow = stored.DefaultFlows[3];
  // Repeats the generator's rule, since the kind of the default flow is read and not assumed. With
  // UDP allowed, every start ends at 1: 0 moves once, 2 goes through 0, and 3 gives (3 + 1) % 3 =
  // 1.
  std::uint32_t kind = flow.Kind & 3u;
  if (kind != 1) kind = (kind + 1) % 3;
  if (kind != 1) kind = (kind + 1) % 3;
  static constexpr std::uint32_t kTransport[3] = {VOSK_HEADER_TCP, VOSK_HEADER_UDP, VOSK_HEADER_SCTP};
  EXPECT_EQ(_VoskGenerateSkimmetFlowPacket(node_, &parameters_, 3), 0u);
  ExpectFlowStack(kTransport[kind], flow.AddressA[3], flow.AddressB[3], flow.PortA, flow.PortB);
  ASSERT_EQ(OxaSetOffloadMode(handle(), 0), OXA_SUCCESS);
}

}  // namespace flow_packet
