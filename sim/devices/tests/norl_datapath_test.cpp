// The simulated 100G function's datapath as software reaches it: the
// scheduler and queue commands (0x0400-0x040F, rate-limit profiles 0x0410
// and 0x0415, 0x0C30, 0x0C31) and the switch rules (0x02A0-0x02A2) through a
// control-queue ring, transmit and receive rings in DMA memory, the
// completion queue registers, the port's MAC loopback and the statistics
// registers.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "sim/devices/tests/norl_bench.h"

namespace sim::norltest {
namespace {

constexpr std::uint16_t kFunctionVsi = 0x10;  // PF 0
constexpr std::uint32_t kTxHead = 0xE0000, kTxTail = 0x2C0000, kRxControl = 0x120000, kRxTail = 0x290000,
                        kRxContext = 0x280000;

std::uint64_t Get64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return v;
}
void Put64(std::uint8_t* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
// Writes value into bits [first, first + width) of a little-endian image.
void PutBits(std::uint8_t* image, unsigned first, unsigned width, std::uint64_t value) {
  for (unsigned i = 0; i < width; ++i) {
    const unsigned bit = first + i;
    const std::uint8_t m = static_cast<std::uint8_t>(1u << (bit % 8));
    if ((value >> i) & 1u)
      image[bit / 8] |= m;
    else
      image[bit / 8] &= static_cast<std::uint8_t>(~m);
  }
}

// A frame: destination, source 02:00:00:00:00:01, ethertype 0x0800 (or a
// VLAN tag first), payload counting up.
std::vector<std::uint8_t> Frame(std::size_t size, std::array<std::uint8_t, 6> dest, std::uint16_t vlan = 0) {
  std::vector<std::uint8_t> f(size);
  std::copy(dest.begin(), dest.end(), f.begin());
  const std::uint8_t source[6] = {0x02, 0, 0, 0, 0, 0x01};
  std::copy(std::begin(source), std::end(source), f.begin() + 6);
  std::size_t at = 12;
  if (vlan != 0) {
    f[12] = 0x81;
    f[13] = 0x00;
    f[14] = static_cast<std::uint8_t>(vlan >> 8);
    f[15] = static_cast<std::uint8_t>(vlan);
    at = 16;
  }
  f[at] = 0x08;
  f[at + 1] = 0x00;
  for (std::size_t i = at + 2; i < size; ++i) f[i] = static_cast<std::uint8_t>(i * 7 + size);
  return f;
}
constexpr std::array<std::uint8_t, 6> kUnicast{0x02, 0x1F, 0x5A, 0x64, 0x00, 0x00};
constexpr std::array<std::uint8_t, 6> kMulticast{0x01, 0x00, 0x5E, 0x00, 0x00, 0x01};
constexpr std::array<std::uint8_t, 6> kBroadcast{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// Software's side of the function: one command ring, a transmit ring and a
// receive ring in DMA memory.
class Host {
 public:
  explicit Host(NorlBench& bench) : bench_(bench) { bench_.Bring(kNorlToolsSet, 8, 4096); }

  Desc Command(Desc d, std::vector<std::uint8_t>* buffer = nullptr, bool firmware_reads = true) {
    if (buffer == nullptr) return bench_.Send(kNorlToolsSet, d);
    std::vector<std::uint8_t> in = *buffer;
    return bench_.Send(kNorlToolsSet, d, in.data(), static_cast<std::uint16_t>(buffer->size()), buffer->data(),
                       firmware_reads);
  }

  // The default topology's branch: TEIDs by layer.
  std::vector<std::uint32_t> Topology(std::vector<std::uint8_t>* types = nullptr) {
    std::vector<std::uint8_t> buffer(4096, 0);
    const Desc answer = Command(Desc(0x0400).set8(16, 0), &buffer, false);
    EXPECT_EQ(answer.retval(), 0);
    EXPECT_EQ(answer.u8(17), 1);
    std::vector<std::uint32_t> teids;
    for (std::size_t k = 0; k < Le16(&buffer[4]); ++k) {
      teids.push_back(Le32(&buffer[8 + 24 * k + 4]));
      if (types != nullptr) types->push_back(buffer[8 + 24 * k + 8]);
    }
    return teids;
  }

  // Adds transmit queue id under parent (one group, one queue); the return
  // code and the TEID.
  std::uint16_t AddQueue(std::uint32_t parent, std::uint16_t id, std::uint32_t* teid, bool completion = false,
                         std::uint16_t completion_id = 0) {
    if (tx_ring_ == nullptr) tx_ring_ = static_cast<std::uint8_t*>(bench_.Dma(16 * kTxCount, &tx_ring_physical_));
    std::vector<std::uint8_t> buffer(56, 0);
    SetLe32(&buffer[0], parent);
    buffer[4] = 1;
    SetLe16(&buffer[8], id);
    std::uint8_t* context = &buffer[16];
    PutBits(context, 0, 57, tx_ring_physical_ >> 7);
    PutBits(context, 78, 2, 2);
    PutBits(context, 80, 10, kFunctionVsi);
    PutBits(context, 101, 1, completion ? 1 : 0);
    PutBits(context, 105, 9, completion_id);
    PutBits(context, 114, 14, id);
    PutBits(context, 135, 13, kTxCount);
    buffer[8 + 33] = 1;
    const Desc answer = Command(Desc(0x0C30).set8(16, 1), &buffer);
    *teid = Le32(&buffer[12]);
    return answer.retval();
  }
  std::uint16_t DisableQueue(std::uint32_t parent, std::uint16_t id) {
    std::vector<std::uint8_t> buffer(8, 0);
    SetLe32(&buffer[0], parent);
    buffer[4] = 1;
    SetLe16(&buffer[6], id);
    return Command(Desc(0x0C31).set8(16, 8).set8(17, 1), &buffer).retval();
  }

  // Receive rules name the function's port as the switch configuration reports it.
  std::uint16_t PortSource() {
    for (const NorlSwitchElement& e : bench_.model().firmware().switch_configuration())
      if (e.type == NorlSwitchElement::kPhysicalPort || e.type == NorlSwitchElement::kVirtualPort) return e.number;
    return 0;
  }
  // A receive rule of the given recipe forwarding to a VSI; its index.
  std::uint16_t AddRule(std::uint16_t recipe, std::array<std::uint8_t, 6> mac, std::uint16_t vsi = kFunctionVsi,
                        std::uint16_t* rc = nullptr) {
    std::vector<std::uint8_t> element(32, 0);
    SetLe16(&element[4], recipe);
    SetLe16(&element[6], PortSource());
    SetLe32(&element[8], 1u << 17 | std::uint32_t{vsi} << 4);
    SetLe16(&element[14], 16);
    std::copy(mac.begin(), mac.end(), element.begin() + 16);
    element[16 + 12] = 0x81;
    const Desc answer = Command(Desc(0x02A0).set16(16, 1), &element);
    if (rc != nullptr) *rc = answer.retval();
    else EXPECT_EQ(answer.retval(), 0);
    return Le16(&element[12]);
  }

  // Receive queue q: ring of `count` 16-byte descriptors (or 32-byte when
  // wide), buffers of 9728 bytes, context written, tail at count - 1, enable
  // requested and waited for.
  void SetUpReceive(std::uint32_t q = 0, std::uint32_t count = 8, bool wide = false, bool wait = true) {
    rx_count_ = count;
    rx_wide_ = wide;
    const std::uint32_t bytes = wide ? 32 : 16;
    rx_ring_ = static_cast<std::uint8_t*>(bench_.Dma(bytes * count, &rx_ring_physical_));
    rx_buffers_.assign(count, nullptr);
    rx_buffer_physical_.assign(count, 0);
    for (std::uint32_t i = 0; i < count; ++i) {
      rx_buffers_[i] = static_cast<std::uint8_t*>(bench_.Dma(9728, &rx_buffer_physical_[i]));
      Put64(rx_ring_ + bytes * i, rx_buffer_physical_[i]);
    }
    std::uint8_t context[32] = {};
    PutBits(context, 32, 57, rx_ring_physical_ >> 7);
    PutBits(context, 89, 13, count);
    PutBits(context, 102, 7, 9728 >> 7);
    PutBits(context, 116, 1, wide ? 1 : 0);
    PutBits(context, 117, 1, 1);
    PutBits(context, 174, 14, 9728);
    PutBits(context, 198, 3, 1);
    PutBits(context, 201, 1, 1);
    for (std::uint32_t i = 0; i < 8; ++i) bench_.SetReg(kRxContext + 0x2000 * i + 4 * q, Le32(context + 4 * i));
    bench_.SetReg(kRxTail + 4 * q, 0);
    bench_.SetReg(kRxTail + 4 * q, count - 1);
    bench_.SetReg(kRxControl + 4 * q, 1);
    if (wait) advance_ns(1'000'000);
  }

  // Puts one frame on transmit queue q at next to use (report status on the
  // last descriptor) in chunks of at most `chunk` bytes and rings the doorbell.
  void Transmit(std::uint32_t q, const std::vector<std::uint8_t>& frame, std::size_t chunk = 4096,
                bool doorbell = true) {
    std::size_t at = 0;
    while (at < frame.size()) {
      const std::size_t n = std::min(chunk, frame.size() - at);
      std::uint64_t physical = 0;
      auto* buffer = static_cast<std::uint8_t*>(bench_.Dma(static_cast<std::uint32_t>(n), &physical));
      std::memcpy(buffer, frame.data() + at, n);
      at += n;
      std::uint8_t* d = tx_ring_ + 16 * tx_next_;
      Put64(d, physical);
      Put64(d + 8, std::uint64_t{n} << 34 | (at == frame.size() ? 0x30u : 0u));
      tx_next_ = (tx_next_ + 1) % kTxCount;
    }
    if (doorbell) bench_.SetReg(kTxTail + 4 * q, tx_next_);
  }
  std::uint64_t TxWriteback(std::uint32_t index) const { return Get64(tx_ring_ + 16 * index + 8); }
  // A context descriptor (type 1, report status) at next to use, with a
  // buffer address the hardware must not read; no doorbell.
  void Context() {
    std::uint8_t* d = tx_ring_ + 16 * tx_next_;
    Put64(d, 0xDEAD0000);
    Put64(d + 8, std::uint64_t{64} << 34 | 0x31u);
    tx_next_ = (tx_next_ + 1) % kTxCount;
  }

  // The descriptor written back at receive index i and its frame.
  std::uint64_t RxWord(std::uint32_t i, int word) const { return Get64(rx_ring_ + (rx_wide_ ? 32 : 16) * i + 8 * word); }
  std::vector<std::uint8_t> RxFrame(std::uint32_t i) const {
    const std::size_t length = static_cast<std::size_t>(RxWord(i, 1) >> 38);
    return std::vector<std::uint8_t>(rx_buffers_[i], rx_buffers_[i] + std::min<std::size_t>(length, 9728));
  }

  static constexpr std::uint32_t kTxCount = 64;
  std::uint32_t tx_next_ = 0;

 private:
  NorlBench& bench_;
  std::uint8_t* tx_ring_ = nullptr;
  std::uint64_t tx_ring_physical_ = 0;
  std::uint8_t* rx_ring_ = nullptr;
  std::uint64_t rx_ring_physical_ = 0;
  std::uint32_t rx_count_ = 0;
  bool rx_wide_ = false;
  std::vector<std::uint8_t*> rx_buffers_;
  std::vector<std::uint64_t> rx_buffer_physical_;
};

std::uint64_t Counter64(NorlBench& bench, std::uint32_t low) {
  return std::uint64_t{bench.Reg(low + 4)} << 32 | bench.Reg(low);
}

// --- Scheduler and queues

TEST(NorlScheduler, TheDefaultBranchReachesALeafAndElementsAddQueryAndDeleteUnderTheirRules) {
  NorlBench bench;
  Host host(bench);
  std::vector<std::uint8_t> types;
  const std::vector<std::uint32_t> branch = host.Topology(&types);
  ASSERT_EQ(branch.size(), 9u);
  EXPECT_EQ(types, (std::vector<std::uint8_t>{1, 2, 4, 3, 3, 3, 3, 3, 5}));
  std::vector<std::uint8_t> answer(4096, 0);
  EXPECT_EQ(host.Command(Desc(0x0400).set8(16, 7), &answer, false).retval(), 0);
  EXPECT_EQ(host.Command(Desc(0x0400).set8(16, 8), &answer, false).retval(), 14);  // no such port
  // Root and TC stay; a node with children stays; the leaf, then its parent, go.
  auto remove = [&](std::uint32_t parent, std::uint32_t teid) {
    std::vector<std::uint8_t> group(12, 0);
    SetLe32(&group[0], parent);
    SetLe16(&group[4], 1);
    SetLe32(&group[8], teid);
    return host.Command(Desc(0x040F).set16(16, 1), &group).retval();
  };
  EXPECT_EQ(remove(branch[0], branch[1]), 1);
  EXPECT_EQ(remove(branch[6], branch[7]), 14);
  EXPECT_EQ(remove(branch[6], branch[8]), 2);  // not under that parent
  EXPECT_EQ(remove(branch[7], branch[8]), 0);
  EXPECT_EQ(remove(branch[6], branch[7]), 0);
  EXPECT_EQ(host.Topology().size(), 7u);

  // Two elements under the layer-6 node: TEIDs in the answer, each queryable.
  std::vector<std::uint8_t> group(8 + 2 * 24, 0);
  SetLe32(&group[0], branch[6]);
  SetLe16(&group[4], 2);
  for (int i = 0; i < 2; ++i) {
    group[8 + 24 * i + 8] = 3;
    group[8 + 24 * i + 9] = 7;
    group[8 + 24 * i + 14] = static_cast<std::uint8_t>(i + 1);  // CIR weight
  }
  const Desc added = host.Command(Desc(0x0401).set16(16, 1), &group);
  ASSERT_EQ(added.retval(), 0);
  EXPECT_EQ(added.u16(18), 1);
  const std::uint32_t first = Le32(&group[8 + 4]), second = Le32(&group[32 + 4]);
  EXPECT_NE(first, second);
  std::vector<std::uint8_t> query(2 * 24, 0);
  SetLe32(&query[4], second);
  SetLe32(&query[24 + 4], first);
  const Desc queried = host.Command(Desc(0x0404).set16(16, 2), &query);
  ASSERT_EQ(queried.retval(), 0);
  EXPECT_EQ(queried.u16(18), 2);
  EXPECT_EQ(Le32(&query[0]), branch[6]);
  EXPECT_EQ(query[14], 2);  // the second element's weight
  EXPECT_EQ(query[24 + 14], 1);
  SetLe32(&query[4], 0xDEAD);
  EXPECT_EQ(host.Command(Desc(0x0404).set16(16, 1), &query).retval(), 2);
  // Eight children at most.
  std::vector<std::uint8_t> seven(8 + 7 * 24, 0);
  SetLe32(&seven[0], branch[6]);
  SetLe16(&seven[4], 7);
  EXPECT_EQ(host.Command(Desc(0x0401).set16(16, 1), &seven).retval(), 16);
  SetLe16(&seven[4], 6);
  seven.resize(8 + 6 * 24);
  EXPECT_EQ(host.Command(Desc(0x0401).set16(16, 1), &seven).retval(), 0);
  EXPECT_EQ(bench.model().datapath().Children(branch[6]).size(), 8u);
}

TEST(NorlScheduler, QueuesNeedAQueueGroupParentWithRoomAndLeaveWithTheirLeaf) {
  NorlBench bench;
  Host host(bench);
  const std::vector<std::uint32_t> branch = host.Topology();
  ASSERT_EQ(branch.size(), 9u);
  std::uint32_t teid = 0;
  EXPECT_EQ(host.AddQueue(branch[6], 0, &teid), 14);  // layer 6 is not a queue group
  EXPECT_EQ(host.AddQueue(0xDEAD, 0, &teid), 2);
  ASSERT_EQ(host.AddQueue(branch[7], 0, &teid), 0);
  EXPECT_EQ(bench.Reg(0xBC82C) & 1u, 1u);
  const NorlSchedElement* leaf = bench.model().datapath().Element(teid);
  ASSERT_NE(leaf, nullptr);
  EXPECT_EQ(leaf->type(), kNorlSchedLeaf);
  EXPECT_EQ(leaf->parent, branch[7]);
  std::uint32_t again = 0;
  EXPECT_EQ(host.AddQueue(branch[7], 0, &again), 13);  // the id is taken
  // The default leaf and seven queues fill the group.
  for (std::uint16_t id = 1; id < 7; ++id) ASSERT_EQ(host.AddQueue(branch[7], id, &again), 0) << id;
  EXPECT_EQ(host.AddQueue(branch[7], 7, &again), 16);
  const std::vector<NorlTxQueueInfo> queues = bench.model().datapath().tx_queues();
  ASSERT_EQ(queues.size(), 7u);
  EXPECT_EQ(queues[0].vsi, kFunctionVsi);
  EXPECT_EQ(queues[0].count, Host::kTxCount);
  // Disabling names the parent and the queue; the leaf goes with it.
  EXPECT_EQ(host.DisableQueue(branch[6], 0), 2);
  EXPECT_EQ(host.DisableQueue(branch[7], 0), 0);
  EXPECT_EQ(bench.model().datapath().Element(teid), nullptr);
  EXPECT_EQ(host.DisableQueue(branch[7], 0), 2);
  EXPECT_EQ(host.AddQueue(branch[7], 7, &again), 0);  // room again
}

// Malformed queue and rule buffers are refused whole: no queue, leaf or rule
// changes, and a refusal part-way through a buffer undoes what went before.
struct BadBuffer {
  const char* what;
  std::uint16_t opcode;
  std::uint8_t count;  // descriptor byte 16 (groups or elements)
  std::uint16_t rc;
  std::vector<std::uint8_t> (*build)(std::uint32_t parent, std::uint64_t ring);
};

std::vector<std::uint8_t> QueueGroup(std::uint32_t parent, std::uint64_t ring, std::vector<std::uint16_t> ids,
                                     std::uint8_t announced) {
  std::vector<std::uint8_t> b(8 + 48 * ids.size(), 0);
  SetLe32(&b[0], parent);
  b[4] = announced;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    std::uint8_t* entry = &b[8 + 48 * i];
    SetLe16(entry, ids[i]);
    PutBits(entry + 8, 0, 57, ring >> 7);
    PutBits(entry + 8, 80, 10, kFunctionVsi);
    PutBits(entry + 8, 135, 13, 64);
    entry[33] = 1;
  }
  return b;
}
std::vector<std::uint8_t> RuleElement(std::uint16_t type, std::uint16_t header) {
  std::vector<std::uint8_t> e(32, 0);
  SetLe16(&e[0], type);
  SetLe16(&e[4], 1);
  SetLe32(&e[8], 1u << 17 | std::uint32_t{kFunctionVsi} << 4);
  SetLe16(&e[14], header);
  e[16] = 0x02;
  e[17] = 0x77;
  return e;
}

class NorlBadBuffers : public ::testing::TestWithParam<BadBuffer> {};

TEST_P(NorlBadBuffers, AreRefusedWhole) {
  const BadBuffer c = GetParam();
  NorlBench bench;
  Host host(bench);
  const std::vector<std::uint32_t> branch = host.Topology();
  std::uint32_t teid = 0;
  ASSERT_EQ(host.AddQueue(branch[7], 0, &teid), 0);
  host.AddRule(1, kUnicast);
  NorlDatapath& dp = bench.model().datapath();
  const std::size_t elements = dp.elements(0).size();
  std::uint64_t ring = 0;
  bench.Dma(16 * 64, &ring);
  std::vector<std::uint8_t> buffer = c.build(branch[7], ring);
  Desc d(c.opcode);
  if (c.opcode == 0x0C31) {
    d.set8(16, 8).set8(17, c.count);
  } else if (c.opcode == 0x0C30) {
    d.set8(16, c.count);
  } else {
    d.set16(16, c.count);
  }
  EXPECT_EQ(host.Command(d, &buffer).retval(), c.rc);
  ASSERT_EQ(dp.tx_queues().size(), 1u);
  EXPECT_EQ(dp.tx_queues()[0].id, 0u);
  EXPECT_EQ(dp.elements(0).size(), elements);
  ASSERT_EQ(dp.rules().size(), 1u);
  EXPECT_EQ(dp.rules()[0].header[1], kUnicast[1]);
  EXPECT_TRUE(dp.list_members(3).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NorlBadBuffers,
    ::testing::Values(
        BadBuffer{"no group", 0x0C30, 0, 14,
                  [](std::uint32_t p, std::uint64_t r) { return QueueGroup(p, r, {1}, 1); }},
        BadBuffer{"a group announcing more queues than it holds", 0x0C30, 1, 14,
                  [](std::uint32_t p, std::uint64_t r) { return QueueGroup(p, r, {1}, 2); }},
        BadBuffer{"two groups announced, one there", 0x0C30, 2, 14,
                  [](std::uint32_t p, std::uint64_t r) { return QueueGroup(p, r, {1}, 1); }},
        BadBuffer{"the second queue's id is taken", 0x0C30, 1, 13,
                  [](std::uint32_t p, std::uint64_t r) { return QueueGroup(p, r, {1, 0}, 2); }},
        BadBuffer{"a queue without a ring", 0x0C30, 1, 14,
                  [](std::uint32_t p, std::uint64_t) { return QueueGroup(p, 0, {1}, 1); }},
        BadBuffer{"a queue id beyond the function's", 0x0C30, 1, 14,
                  [](std::uint32_t p, std::uint64_t r) { return QueueGroup(p, r, {256}, 1); }},
        BadBuffer{"disable: two groups announced, one there", 0x0C31, 2, 14,
                  [](std::uint32_t p, std::uint64_t) {
                    std::vector<std::uint8_t> b(8, 0);
                    SetLe32(&b[0], p);
                    b[4] = 1;
                    return b;
                  }},
        BadBuffer{"disable: a group of no queues", 0x0C31, 1, 14,
                  [](std::uint32_t p, std::uint64_t) {
                    std::vector<std::uint8_t> b(8, 0);
                    SetLe32(&b[0], p);
                    return b;
                  }},
        BadBuffer{"rules: two elements announced, one there", 0x02A0, 2, 14,
                  [](std::uint32_t, std::uint64_t) { return RuleElement(0, 16); }},
        BadBuffer{"rules: a header past the buffer", 0x02A0, 1, 14,
                  [](std::uint32_t, std::uint64_t) { return RuleElement(0, 17); }},
        BadBuffer{"rules: an unknown element type", 0x02A0, 1, 14,
                  [](std::uint32_t, std::uint64_t) { return RuleElement(7, 16); }},
        BadBuffer{"rules: a list before a bad element", 0x02A0, 2, 14,
                  [](std::uint32_t, std::uint64_t) {
                    std::vector<std::uint8_t> b(10, 0);
                    SetLe16(&b[0], 3);
                    SetLe16(&b[4], 3);
                    SetLe16(&b[6], 1);
                    SetLe16(&b[8], kFunctionVsi);
                    std::vector<std::uint8_t> bad = RuleElement(0, 40);
                    b.insert(b.end(), bad.begin(), bad.end());
                    return b;
                  }},
        BadBuffer{"rules: a list member beyond the VSIs", 0x02A0, 1, 14,
                  [](std::uint32_t, std::uint64_t) {
                    std::vector<std::uint8_t> b(10, 0);
                    SetLe16(&b[0], 3);
                    SetLe16(&b[4], 3);
                    SetLe16(&b[6], 1);
                    SetLe16(&b[8], 800);
                    return b;
                  }}),
    [](const ::testing::TestParamInfo<BadBuffer>& info) { return "Case" + std::to_string(info.index); });

// Configure rewrites the data section (not the type); move takes an element
// to another parent of the layer above with room; a suspended element holds
// back its queues' frames until it is resumed.
TEST(NorlScheduler, ElementsAreConfiguredMovedSuspendedAndResumed) {
  NorlBench bench;
  Host host(bench);
  const std::vector<std::uint32_t> branch = host.Topology();
  ASSERT_EQ(branch.size(), 9u);
  NorlDatapath& dp = bench.model().datapath();
  std::vector<std::uint8_t> element(24, 0);
  SetLe32(&element[4], branch[7]);
  element[8] = 0;      // type as software sends it
  element[9] = 0x7;
  element[14] = 9;     // CIR weight
  ASSERT_EQ(host.Command(Desc(0x0403).set16(16, 1), &element).retval(), 0);
  EXPECT_EQ(dp.Element(branch[7])->type(), kNorlSchedGeneric);
  EXPECT_EQ(dp.Element(branch[7])->data[6], 9);
  SetLe32(&element[4], 0xDEAD);
  EXPECT_EQ(host.Command(Desc(0x0403).set16(16, 1), &element).retval(), 2);

  // A second layer-6 node under layer 5, then the queue group moves to it.
  std::vector<std::uint8_t> group(8 + 24, 0);
  SetLe32(&group[0], branch[5]);
  SetLe16(&group[4], 1);
  group[8 + 8] = 3;
  ASSERT_EQ(host.Command(Desc(0x0401).set16(16, 1), &group).retval(), 0);
  const std::uint32_t other = Le32(&group[8 + 4]);
  std::uint32_t teid = 0;
  ASSERT_EQ(host.AddQueue(branch[7], 0, &teid), 0);
  auto move = [&](std::uint32_t from, std::uint32_t to, std::uint32_t what) {
    std::vector<std::uint8_t> b(16, 0);
    SetLe32(&b[0], from);
    SetLe32(&b[4], to);
    SetLe16(&b[8], 1);
    SetLe32(&b[12], what);
    return host.Command(Desc(0x0408).set16(16, 1), &b).retval();
  };
  EXPECT_EQ(move(branch[5], other, branch[7]), 2);    // not its parent
  EXPECT_EQ(move(branch[6], branch[5], branch[7]), 14);  // not the layer above
  EXPECT_EQ(move(branch[0], branch[0], branch[1]), 14);  // a TC stays
  ASSERT_EQ(move(branch[6], other, branch[7]), 0);
  EXPECT_EQ(dp.Element(branch[7])->parent, other);
  EXPECT_EQ(dp.Children(branch[6]).size(), 0u);

  // Suspending the queue group's new parent holds the queue's frames back.
  host.AddRule(5, {});
  host.SetUpReceive();
  bench.model().firmware().function_port().SetMacLoopback(true);
  std::vector<std::uint8_t> teids(4, 0);
  SetLe32(&teids[0], other);
  const Desc suspended = host.Command(Desc(0x0409).set16(16, 1), &teids);
  ASSERT_EQ(suspended.retval(), 0);
  EXPECT_EQ(suspended.u16(18), 1);
  const std::vector<std::uint8_t> frame = Frame(100, kUnicast);
  host.Transmit(0, frame);
  EXPECT_EQ(bench.Reg(kTxHead), 0u);
  EXPECT_EQ(host.RxWord(0, 1) & 1u, 0u);
  ASSERT_EQ(host.Command(Desc(0x040A).set16(16, 1), &teids).retval(), 0);
  EXPECT_EQ(bench.Reg(kTxHead), host.tx_next_);
  EXPECT_EQ(host.RxFrame(0), frame);
  SetLe32(&teids[0], 0xDEAD);
  EXPECT_EQ(host.Command(Desc(0x0409).set16(16, 1), &teids).retval(), 2);
}

// Rate-limit profiles get ids from 1 per level and type, within the
// level's room; removal names level, type and id.
TEST(NorlScheduler, RateProfilesTakeIdsWithinTheirLevelsRoom) {
  NorlBench bench;
  Host host(bench);
  NorlDatapath& dp = bench.model().datapath();
  auto records = [](std::uint8_t level, std::uint8_t type, std::size_t n, std::uint16_t id = 0) {
    std::vector<std::uint8_t> b(12 * n, 0);
    for (std::size_t i = 0; i < n; ++i) {
      b[12 * i] = level;
      b[12 * i + 1] = type;
      SetLe16(&b[12 * i + 2], id);
      SetLe16(&b[12 * i + 4], 0xF0);  // burst
    }
    return b;
  };
  std::vector<std::uint8_t> two = records(8, 0, 2);
  const Desc added = host.Command(Desc(0x0410).set16(16, 2), &two);
  ASSERT_EQ(added.retval(), 0);
  EXPECT_EQ(added.u16(18), 2);
  EXPECT_EQ(Le16(&two[2]), 1);
  EXPECT_EQ(Le16(&two[14]), 2);
  EXPECT_EQ(Le16(&two[16]), 0xF0);
  std::vector<std::uint8_t> eir = records(8, 1, 1);
  ASSERT_EQ(host.Command(Desc(0x0410).set16(16, 1), &eir).retval(), 0);
  EXPECT_EQ(Le16(&eir[2]), 1);  // ids count per type
  std::vector<std::uint8_t> first = records(8, 0, 1, 1);
  const Desc removed = host.Command(Desc(0x0415).set16(16, 1), &first);
  EXPECT_EQ(removed.retval(), 0);
  EXPECT_EQ(removed.u16(18), 1);
  EXPECT_EQ(host.Command(Desc(0x0415).set16(16, 1), &first).retval(), 2);
  std::vector<std::uint8_t> again = records(8, 0, 1);
  ASSERT_EQ(host.Command(Desc(0x0410).set16(16, 1), &again).retval(), 0);
  EXPECT_EQ(Le16(&again[2]), 1);  // the freed id comes back
  for (const auto& [level, type] : {std::pair{0, 0}, std::pair{10, 0}, std::pair{1, 3}}) {
    std::vector<std::uint8_t> bad = records(static_cast<std::uint8_t>(level), static_cast<std::uint8_t>(type), 1);
    EXPECT_EQ(host.Command(Desc(0x0410).set16(16, 1), &bad).retval(), 14) << level << " " << type;
  }
  // Level 1 holds 21 SRL profiles: the 22nd is refused, the ones before stay.
  std::vector<std::uint8_t> full = records(1, 2, 22);
  const Desc over = host.Command(Desc(0x0410).set16(16, 22), &full);
  EXPECT_EQ(over.retval(), 16);
  EXPECT_EQ(over.u16(18), 21);
  EXPECT_EQ(dp.rate_profiles(), 3u + 21u);
  bench.model().StartReset(NorlReset::kCore, 1'000'000);
  EXPECT_EQ(dp.rate_profiles(), 0u);
}

// --- Transmit, loopback, receive

struct LoopCase {
  std::size_t size;
  std::array<std::uint8_t, 6> dest;
  int cls;  // 0 unicast, 1 multicast, 2 broadcast
};

class NorlLoopback : public ::testing::TestWithParam<LoopCase> {};

TEST_P(NorlLoopback, AFrameSentComesBackIdenticalAndIsCounted) {
  const LoopCase c = GetParam();
  NorlBench bench;
  Host host(bench);
  const std::vector<std::uint32_t> branch = host.Topology();
  std::uint32_t teid = 0;
  ASSERT_EQ(host.AddQueue(branch[7], 0, &teid), 0);
  host.AddRule(5, {});  // default VSI for receive
  host.SetUpReceive();
  bench.model().firmware().function_port().SetMacLoopback(true);
  const std::vector<std::uint8_t> frame = Frame(c.size, c.dest);
  host.Transmit(0, frame, 4096);
  const std::uint32_t last = host.tx_next_ == 0 ? Host::kTxCount - 1 : host.tx_next_ - 1;
  EXPECT_EQ(host.TxWriteback(last) & 0xF, 0xFu);
  EXPECT_EQ(bench.Reg(kTxHead), host.tx_next_);
  const std::uint64_t qw1 = host.RxWord(0, 1);
  EXPECT_EQ(qw1 & 0x3, 0x3u);          // done, end of packet
  EXPECT_EQ((qw1 >> 19) & 0xFF, 0u);   // no errors
  EXPECT_EQ(host.RxFrame(0), frame);
  EXPECT_EQ(host.RxWord(1, 1) & 1u, 0u);
  // VSI counters by the frame's bytes and class; port counters with the FCS.
  const std::uint32_t v = 8 * kFunctionVsi;
  using namespace norl_stats;
  EXPECT_EQ(Counter64(bench, kVsiTxBytes + v), c.size);
  EXPECT_EQ(Counter64(bench, kVsiRxBytes + v), c.size);
  EXPECT_EQ(Counter64(bench, kPortTxBytes), c.size + 4);
  EXPECT_EQ(Counter64(bench, kPortRxBytes), c.size + 4);
  for (int k = 0; k < 3; ++k) {
    const std::uint64_t want = k == c.cls ? 1 : 0;
    EXPECT_EQ(Counter64(bench, kVsiTxUnicast + 0x2000u * k + v), want) << k;
    EXPECT_EQ(Counter64(bench, kVsiRxUnicast + 0x2000u * k + v), want) << k;
    EXPECT_EQ(Counter64(bench, kPortTxUnicast + 0x40u * k), want) << k;
    EXPECT_EQ(Counter64(bench, kPortRxUnicast + 0x40u * k), want) << k;
  }
  EXPECT_TRUE(bench.model().datapath().wire_frames().empty());
}

INSTANTIATE_TEST_SUITE_P(Sizes, NorlLoopback,
                         ::testing::Values(LoopCase{60, kUnicast, 0}, LoopCase{1514, kMulticast, 1},
                                           LoopCase{9728, kBroadcast, 2}));

TEST(NorlDatapath, WithoutLoopbackFramesGoToTheWireAndPortFramesFollowTheRules) {
  NorlBench bench({{"port", {{"partner", "none"}}}});
  Host host(bench);
  const std::vector<std::uint32_t> branch = host.Topology();
  std::uint32_t teid = 0;
  ASSERT_EQ(host.AddQueue(branch[7], 0, &teid), 0);
  host.SetUpReceive();
  NorlDatapath& dp = bench.model().datapath();
  // The MAC pads a short frame on the wire.
  host.Transmit(0, Frame(42, kUnicast));
  ASSERT_EQ(dp.wire_frames().size(), 1u);
  std::vector<std::uint8_t> padded = Frame(42, kUnicast);
  padded.resize(60, 0);
  EXPECT_EQ(dp.wire_frames().front(), padded);

  // No rule: a frame from the wire reaches no VSI.
  dp.InjectFromWire(Frame(100, kUnicast));
  EXPECT_EQ(host.RxWord(0, 1) & 1u, 0u);
  // A MAC rule takes its address only; promiscuous multicast takes every multicast.
  host.AddRule(1, kUnicast);
  std::uint16_t rc = 0;
  host.AddRule(1, kUnicast, kFunctionVsi, &rc);
  EXPECT_EQ(rc, 13);  // the same match twice
  dp.InjectFromWire(Frame(100, {0x02, 0x1F, 0x5A, 0x64, 0x00, 0x01}));
  EXPECT_EQ(host.RxWord(0, 1) & 1u, 0u);
  dp.InjectFromWire(Frame(101, kUnicast));
  EXPECT_EQ(host.RxWord(0, 1) >> 38, 101u);
  // A default-VSI rule takes only what no other rule takes (its VSI has no
  // queues here, so what it takes shows as that VSI's discards).
  std::vector<std::uint8_t> info(128, 0);
  ASSERT_EQ(host.Command(Desc(0x0210).set16(16, 0x8000 | 0x30), &info).retval(), 0);  // the rule's VSI
  host.AddRule(5, {}, 0x30);
  const std::uint32_t other_discards = norl_stats::kVsiRxDiscards + 4 * 0x30;
  dp.InjectFromWire(Frame(100, kUnicast));
  EXPECT_EQ(bench.Reg(other_discards), 0u);
  EXPECT_EQ(host.RxWord(1, 1) >> 38, 100u);
  dp.InjectFromWire(Frame(100, {0x02, 0x1F, 0x5A, 0x64, 0x00, 0x01}));
  EXPECT_EQ(bench.Reg(other_discards), 1u);
  EXPECT_EQ(host.RxWord(2, 1) & 1u, 0u);
  const std::uint16_t promiscuous = host.AddRule(3, {0x01, 0, 0, 0, 0, 0});
  dp.InjectFromWire(Frame(102, kMulticast));
  EXPECT_EQ(host.RxWord(2, 1) >> 38, 102u);
  dp.InjectFromWire(Frame(103, kBroadcast));
  EXPECT_EQ(host.RxWord(3, 1) & 1u, 0u);
  EXPECT_EQ(bench.Reg(other_discards), 2u);  // the broadcast went to the default VSI
  // Removed, the rule takes nothing more.
  std::vector<std::uint8_t> remove(16, 0);
  SetLe16(&remove[12], promiscuous);
  EXPECT_EQ(host.Command(Desc(0x02A2).set16(16, 1), &remove).retval(), 0);
  EXPECT_EQ(host.Command(Desc(0x02A2).set16(16, 1), &remove).retval(), 2);
  dp.InjectFromWire(Frame(104, kMulticast));
  EXPECT_EQ(host.RxWord(3, 1) & 1u, 0u);
  EXPECT_EQ(dp.rules().size(), 2u);
}

// A transmit rule with the loopback bit and no LAN bit takes a frame to
// another VSI inside the switch and keeps it off the wire.
TEST(NorlDatapath, TransmitRulesLoopFramesInsideTheSwitchAndKeepThemOffTheWire) {
  NorlBench bench({{"port", {{"partner", "none"}}}});
  Host host(bench);
  const std::vector<std::uint32_t> branch = host.Topology();
  std::uint32_t teid = 0;
  ASSERT_EQ(host.AddQueue(branch[7], 0, &teid), 0);
  std::vector<std::uint8_t> info(128, 0);
  ASSERT_EQ(host.Command(Desc(0x0210).set16(16, 0x8000 | 0x30), &info).retval(), 0);
  std::vector<std::uint8_t> element(32, 0);
  SetLe16(&element[0], 1);  // transmit
  SetLe16(&element[4], 1);
  SetLe16(&element[6], kFunctionVsi);
  SetLe32(&element[8], 1u << 17 | 0x30u << 4 | 1u << 2);
  SetLe16(&element[14], 16);
  std::copy(kUnicast.begin(), kUnicast.end(), element.begin() + 16);
  ASSERT_EQ(host.Command(Desc(0x02A0).set16(16, 1), &element).retval(), 0);
  NorlDatapath& dp = bench.model().datapath();
  host.Transmit(0, Frame(100, kUnicast));
  EXPECT_TRUE(dp.wire_frames().empty());
  EXPECT_EQ(bench.Reg(norl_stats::kVsiRxDiscards + 4 * 0x30), 1u);  // that VSI has no queues here
  host.Transmit(0, Frame(100, kMulticast));
  EXPECT_EQ(dp.wire_frames().size(), 1u);
  EXPECT_EQ(bench.Reg(norl_stats::kVsiRxDiscards + 4 * 0x30), 1u);
}

TEST(NorlDatapath, ReceiveWaitsForItsEnableAndDropsWhatHasNoDescriptor) {
  NorlBench bench;
  Host host(bench);
  host.AddRule(5, {});
  NorlDatapath& dp = bench.model().datapath();
  host.SetUpReceive(0, 8, false, false);
  EXPECT_EQ(bench.Reg(kRxControl) & 4u, 0u);
  dp.InjectFromWire(Frame(64, kUnicast));  // not enabled yet: dropped
  EXPECT_EQ(host.RxWord(0, 1) & 1u, 0u);
  EXPECT_EQ(bench.Reg(norl_stats::kVsiRxDiscards + 4 * kFunctionVsi), 1u);
  advance_ns(999'000);
  EXPECT_EQ(bench.Reg(kRxControl) & 4u, 0u);
  advance_ns(1'000);
  EXPECT_EQ(bench.Reg(kRxControl) & 5u, 5u);
  // Seven descriptors up to the tail; the eighth frame has none.
  for (int i = 0; i < 8; ++i) dp.InjectFromWire(Frame(64 + static_cast<std::size_t>(i), kUnicast));
  for (std::uint32_t i = 0; i < 7; ++i) EXPECT_EQ(host.RxWord(i, 1) >> 38, 64u + i) << i;
  EXPECT_EQ(host.RxWord(7, 1) & 1u, 0u);
  EXPECT_EQ(bench.Reg(norl_stats::kVsiRxDiscards + 4 * kFunctionVsi), 2u);
  EXPECT_EQ(Counter64(bench, norl_stats::kVsiRxUnicast + 8 * kFunctionVsi), 7u);
  // Handing back descriptor 0 (tail 0) lets the hardware use slot 7.
  bench.SetReg(kRxTail, 0);
  dp.InjectFromWire(Frame(99, kUnicast));
  EXPECT_EQ(host.RxWord(7, 1) >> 38, 99u);
  // Disabling: the status follows 1 ms later.
  bench.SetReg(kRxControl, 0);
  EXPECT_EQ(bench.Reg(kRxControl) & 4u, 4u);
  advance_ns(1'000'000);
  EXPECT_EQ(bench.Reg(kRxControl) & 4u, 0u);
}

TEST(NorlDatapath, KnobsStuckEnableVlanStripAndCorruption) {
  NorlBench bench;
  Host host(bench);
  host.AddRule(5, {});
  NorlDatapath& dp = bench.model().datapath();
  dp.SetRxEnableStuck(true);
  host.SetUpReceive(0, 8, true);
  advance_ns(100'000'000);
  EXPECT_EQ(bench.Reg(kRxControl) & 4u, 0u);
  dp.SetRxEnableStuck(false);
  bench.SetReg(kRxControl, 0);
  advance_ns(1'000'000);
  bench.SetReg(kRxControl, 1);
  advance_ns(1'000'000);
  ASSERT_EQ(bench.Reg(kRxControl) & 4u, 4u);
  // 32-byte descriptors: the tag moves into the write-back.
  dp.SetVlanStrip(true);
  const std::vector<std::uint8_t> tagged = Frame(100, kUnicast, 0x2064);
  dp.InjectFromWire(tagged);
  const std::uint64_t qw1 = host.RxWord(0, 1);
  EXPECT_EQ(qw1 & 0x7, 0x7u);
  EXPECT_EQ((host.RxWord(0, 0) >> 16) & 0xFFFF, 0x2064u);
  std::vector<std::uint8_t> untagged = tagged;
  untagged.erase(untagged.begin() + 12, untagged.begin() + 16);
  EXPECT_EQ(host.RxFrame(0), untagged);
  // A corrupted frame is counted as a CRC error and not received.
  dp.SetCorruption(true);
  dp.InjectFromWire(Frame(100, kUnicast));
  EXPECT_EQ(bench.Reg(norl_stats::kPortCrcErrors), 1u);
  EXPECT_EQ(host.RxWord(1, 1) & 1u, 0u);
}

// VLAN rules forward to a VSI list with bit 1 set beside the list bits; a
// rule whose action points at a large action (2 in bits 0-1) forwards by the
// large action's first action, and nowhere while the large action holds none.
TEST(NorlDatapath, VlanRulesReachTheirListAndLargeActionsForwardByTheirFirstAction) {
  NorlBench bench;
  Host host(bench);
  host.SetUpReceive();
  NorlDatapath& dp = bench.model().datapath();
  auto rule = [&](std::uint16_t recipe, std::uint32_t action, std::array<std::uint8_t, 6> mac, std::uint16_t vlan) {
    std::vector<std::uint8_t> element(32, 0);
    SetLe16(&element[4], recipe);
    SetLe32(&element[8], action);
    SetLe16(&element[14], 16);
    std::copy(mac.begin(), mac.end(), element.begin() + 16);
    element[16 + 12] = 0x81;
    element[16 + 14] = static_cast<std::uint8_t>(vlan >> 8);
    element[16 + 15] = static_cast<std::uint8_t>(vlan);
    EXPECT_EQ(host.Command(Desc(0x02A0).set16(16, 1), &element).retval(), 0);
  };
  auto allocate = [&](std::uint16_t type) {
    std::vector<std::uint8_t> request(6, 0);
    SetLe16(&request[0], type);
    SetLe16(&request[2], 1);
    EXPECT_EQ(host.Command(Desc(0x0208).set16(16, 1), &request).retval(), 0);
    return Le16(&request[4]);
  };
  // A list holding the function's VSI.
  const std::uint16_t id = allocate(3);
  std::vector<std::uint8_t> list(10, 0);
  SetLe16(&list[0], 3);
  SetLe16(&list[4], id);
  SetLe16(&list[6], 1);
  SetLe16(&list[8], kFunctionVsi);
  ASSERT_EQ(host.Command(Desc(0x02A0).set16(16, 1), &list).retval(), 0);
  EXPECT_EQ(dp.list_members(id), (std::vector<std::uint16_t>{kFunctionVsi}));
  rule(4, 1u << 1 | 1u << 14 | 1u << 15 | 1u << 16 | 1u << 17 | std::uint32_t{id} << 4, {}, 0x123);
  const std::uint16_t action = allocate(11);
  rule(1, 0x2u | std::uint32_t{action} << 4, kUnicast, 0);
  dp.InjectFromWire(Frame(80, kUnicast));  // the MAC rule's frame, untagged: no action stored yet
  EXPECT_EQ(host.RxWord(0, 1) & 1u, 0u);
  dp.InjectFromWire(Frame(81, kMulticast, 0x124));
  EXPECT_EQ(host.RxWord(0, 1) & 1u, 0u);
  dp.InjectFromWire(Frame(82, kMulticast, 0x123));
  EXPECT_EQ(host.RxWord(0, 1) >> 38, 82u);
  // Cleared from the list, the VLAN's frames have nowhere to go.
  SetLe16(&list[0], 4);
  ASSERT_EQ(host.Command(Desc(0x02A0).set16(16, 1), &list).retval(), 0);
  dp.InjectFromWire(Frame(83, kMulticast, 0x123));
  EXPECT_EQ(host.RxWord(1, 1) & 1u, 0u);
  // The large action forwards to the function's VSI (bit 16, VSI in bits 3-12), then marks.
  std::vector<std::uint8_t> large(16, 0);
  SetLe16(&large[0], 2);
  SetLe16(&large[4], action);
  SetLe16(&large[6], 2);
  SetLe32(&large[8], 1u << 16 | std::uint32_t{kFunctionVsi} << 3);
  SetLe32(&large[12], 0xD);
  ASSERT_EQ(host.Command(Desc(0x02A1).set16(16, 1), &large).retval(), 0);
  dp.InjectFromWire(Frame(84, kUnicast));
  EXPECT_EQ(host.RxWord(1, 1) >> 38, 84u);
}

// The counters live in the function's registers: counting goes on from what
// they hold, 64-bit ones wrap at 2^40 and 32-bit ones at 2^32; writes do not
// reach them and a core reset clears what was counted.
TEST(NorlDatapath, CountersAddToTheirRegistersWrapAtTheirWidthAndClearOnACoreReset) {
  NorlBench bench;
  Host host(bench);
  host.AddRule(5, {});
  host.SetUpReceive();
  NorlDatapath& dp = bench.model().datapath();
  using namespace norl_stats;
  const std::uint32_t bytes = kVsiRxBytes + 8 * kFunctionVsi, packets = kVsiRxUnicast + 8 * kFunctionVsi;
  bench.model().Poke(0, bytes, 0xFFFFFFF0u);
  bench.model().Poke(0, bytes + 4, 0xFF);  // 2^40 - 16
  bench.model().Poke(0, packets, 0xFFFFFFFFu);
  bench.model().Poke(0, kPortCrcErrors, 0xFFFFFFFFu);
  dp.InjectFromWire(Frame(100, kUnicast));
  EXPECT_EQ(Counter64(bench, bytes), 100u - 16u);
  EXPECT_EQ(Counter64(bench, packets), 1ull << 32);
  EXPECT_EQ(dp.Counter(packets), 1ull << 32);
  dp.SetCorruption(true);
  dp.InjectFromWire(Frame(100, kUnicast));
  EXPECT_EQ(bench.Reg(kPortCrcErrors), 0u);
  EXPECT_EQ(bench.Reg(kPortCrcErrors + 4), 0u);
  bench.SetReg(packets, 7);
  EXPECT_EQ(bench.Reg(packets), 0u);
  bench.model().StartReset(NorlReset::kCore, 1'000'000);
  EXPECT_EQ(Counter64(bench, bytes), 0u);
  EXPECT_EQ(Counter64(bench, packets), 0u);
  EXPECT_EQ(dp.Counter(kPortRxBytes), 0u);
}

// The machine description's "datapath" knobs: looped frames by transmit
// queue, tags stripped, completion ids taken, an enable that never follows,
// corrupted frames. Without them frames go to receive queue 0.
TEST(NorlDatapath, DescriptionKnobsReachTheDatapath) {
  const std::vector<std::uint8_t> tagged = Frame(90, kUnicast, 0x0ABC);
  std::vector<std::uint8_t> untagged = tagged;
  untagged.erase(untagged.begin() + 12, untagged.begin() + 16);
  for (const bool knobs : {false, true}) {
    SCOPED_TRACE(knobs);
    nlohmann::json model = nlohmann::json::object();
    if (knobs) {
      model["datapath"] = {{"receive_by_transmit_queue", true}, {"vlan_strip", true}, {"completion_ids_taken", true}};
    }
    NorlBench bench(model);
    Host host(bench);
    const std::vector<std::uint32_t> branch = host.Topology();
    std::uint32_t teid = 0;
    ASSERT_EQ(host.AddQueue(branch[7], 2, &teid), 0);
    host.AddRule(5, {});
    host.SetUpReceive(2);
    bench.model().firmware().function_port().SetMacLoopback(true);
    host.Transmit(2, tagged);
    const std::uint32_t discards = bench.Reg(norl_stats::kVsiRxDiscards + 4 * kFunctionVsi);
    if (knobs) {
      EXPECT_EQ(host.RxWord(0, 1) & 0x7, 0x7u);
      EXPECT_EQ(host.RxFrame(0), untagged);
      EXPECT_EQ(discards, 0u);
      EXPECT_NE(bench.Reg(0xF0800 + 4 * 9), 0u);
    } else {
      EXPECT_EQ(host.RxWord(0, 1) & 1u, 0u);  // receive queue 0 has no ring
      EXPECT_EQ(discards, 1u);
      EXPECT_EQ(bench.Reg(0xF0800 + 4 * 9), 0u);
    }
  }
  NorlBench stuck({{"datapath", {{"rx_enable_stuck", true}, {"corrupt_frames", true}}}});
  Host host(stuck);
  host.AddRule(5, {});
  host.SetUpReceive();
  advance_ns(50'000'000);
  EXPECT_EQ(stuck.Reg(kRxControl) & 4u, 0u);
  stuck.model().datapath().InjectFromWire(Frame(64, kUnicast));
  EXPECT_EQ(stuck.Reg(norl_stats::kPortCrcErrors), 1u);
}

// The loader refuses datapath knobs it does not know and knobs that are not
// booleans, naming the field.
TEST(NorlDatapath, DescriptionKnobsOutsideTheListAreRefused) {
  const std::pair<nlohmann::json, const char*> cases[] = {
      {{{"rx_enable_slow", true}}, "datapath"},
      {{{"vlan_strip", 3}}, "datapath.vlan_strip"},
  };
  for (const auto& [knobs, field] : cases) {
    SCOPED_TRACE(field);
    const std::string error = NorlModelRefusal({{"kind", "norl"}, {"device_id", "0x7A00"}, {"datapath", knobs}});
    EXPECT_NE(error.find(field), std::string::npos) << error;
  }
}

// Port counters sit at the function's port (bits 0-2 of 0x1D2400 + 4 x PF),
// VSI counters at its VSI; 0x1D2400 and 0xBC82C take no writes.
TEST(NorlDatapath, CountersOfAnotherPfGoToItsPortAndVsi) {
  NorlBench bench({{"pf_id", 2}});
  Host host(bench);
  const std::uint16_t vsi = bench.model().firmware().function_vsi();
  ASSERT_NE(vsi, kFunctionVsi);
  EXPECT_EQ(bench.Reg(0x1D2400 + 4 * 2), 2u);
  bench.SetReg(0x1D2400 + 4 * 2, 5);
  EXPECT_EQ(bench.Reg(0x1D2400 + 4 * 2), 2u);
  const std::vector<std::uint32_t> branch = host.Topology();
  std::uint32_t teid = 0;
  ASSERT_EQ(host.AddQueue(branch[7], 0, &teid), 0);
  bench.SetReg(0xBC82C, 0);
  EXPECT_EQ(bench.Reg(0xBC82C), 1u);
  host.AddRule(5, {}, vsi);
  host.SetUpReceive();
  bench.model().firmware().function_port().SetMacLoopback(true);
  const std::vector<std::uint8_t> frame = Frame(200, kMulticast);
  host.Transmit(0, frame);
  EXPECT_EQ(host.RxFrame(0), frame);
  using namespace norl_stats;
  EXPECT_EQ(Counter64(bench, kPortTxBytes + 8 * 2), 204u);
  EXPECT_EQ(Counter64(bench, kPortRxMulticast + 8 * 2), 1u);
  EXPECT_EQ(Counter64(bench, kPortRxMulticast), 0u);
  EXPECT_EQ(Counter64(bench, kVsiRxBytes + 8u * vsi), 200u);
  EXPECT_EQ(Counter64(bench, kVsiRxMulticast + 8u * vsi), 1u);
}

// --- Completion queue

// Each completion flips the generation; the cache holds one entry per
// transmit queue (its latest completion), a new queue takes the next entry,
// and the ring in memory receives every completion in turn.
TEST(NorlCompletionQueue, EachFrameFlipsTheGenerationAndReplacesItsQueuesCacheEntry) {
  NorlBench bench;
  Host host(bench);
  NorlDatapath& dp = bench.model().datapath();
  constexpr std::uint32_t kId = 5;
  EXPECT_EQ(bench.Reg(0xF0800 + 4 * kId), 0u);
  dp.SetCompletionIdsTaken(true);
  EXPECT_NE(bench.Reg(0xF0800 + 4 * kId), 0u);
  dp.SetCompletionIdsTaken(false);
  std::uint64_t ring = 0;
  auto* memory = static_cast<std::uint8_t*>(bench.Dma(2048, &ring));
  bench.SetReg(0xF0800 + 4 * kId, static_cast<std::uint32_t>(ring));
  bench.SetReg(0xF1000 + 4 * kId, static_cast<std::uint32_t>(ring >> 32));
  bench.SetReg(0xF1800 + 4 * kId, 32);
  const std::vector<std::uint32_t> branch = host.Topology();
  std::uint32_t teid = 0;
  ASSERT_EQ(host.AddQueue(branch[7], 3, &teid, true, kId), 0);
  ASSERT_EQ(host.AddQueue(branch[7], 4, &teid, true, kId), 0);  // the same ring in memory
  auto cache = [&](std::uint32_t k) { return bench.Reg(0xF3800 + 0x800 * k + 4 * kId); };
  for (std::uint32_t n = 0; n < 34; ++n) {
    const std::uint32_t generation = bench.Reg(0xF2000 + 4 * kId) & 1u;
    host.Transmit(3, Frame(60, kUnicast), 30);  // two descriptors a frame
    EXPECT_EQ(bench.Reg(0xF2000 + 4 * kId) & 1u, generation ^ 1u) << n;
    const std::uint32_t entry = cache(0);
    EXPECT_EQ(entry & 0x3FFF, 3u) << n;
    EXPECT_EQ((entry >> 15) & 1u, generation ^ 1u) << n;
    EXPECT_EQ((entry >> 16) & 0x1FFF, (2 * n + 1) % Host::kTxCount) << n;
    EXPECT_EQ(entry >> 29, 1u) << n;
    EXPECT_EQ(Le32(memory + 64 * (n % 32)), entry) << n;
    EXPECT_EQ(cache(1), 0u) << n;
  }
  // Another queue on the same completion queue takes the next cache entry.
  const std::uint32_t first = cache(0);
  host.tx_next_ = 0;
  host.Transmit(4, Frame(60, kUnicast));
  EXPECT_EQ(cache(0), first);
  EXPECT_EQ(cache(1) & 0x3FFF, 4u);
  EXPECT_EQ((cache(1) >> 16) & 0x1FFF, 0u);
  EXPECT_EQ(Le32(memory + 64 * 2), cache(1));
  // Programmed again, the queue starts with an empty cache.
  bench.SetReg(0xF1800 + 4 * kId, 32);
  EXPECT_EQ(cache(0), 0u);
  EXPECT_EQ(cache(1), 0u);
}

// --- The default machine

// The default machine's 100G adapter has a loopback plug: while its link is
// down frames go to the wire; once a restart has brought it up they come back.
TEST(NorlDefaultMachine, ThePortsLoopbackPlugReturnsFramesOnceTheLinkIsUp) {
  const nlohmann::json machine = DefaultMachineDescription();
  nlohmann::json model;
  for (const nlohmann::json& f : machine["pci"]["functions"])
    if (f.value("name", "") == "norl0") model = f["model"];
  ASSERT_TRUE(model.is_object());
  NorlBench bench(model);
  Host host(bench);
  const std::vector<std::uint32_t> branch = host.Topology();
  std::uint32_t teid = 0;
  ASSERT_EQ(host.AddQueue(branch[7], 0, &teid), 0);
  host.AddRule(5, {});
  host.SetUpReceive();
  NorlDatapath& dp = bench.model().datapath();
  NorlPort& port = bench.model().firmware().function_port();
  port.Restart(false, now_ns());
  host.Transmit(0, Frame(70, kUnicast));
  EXPECT_EQ(dp.wire_frames().size(), 1u);
  EXPECT_EQ(host.RxWord(0, 1) & 1u, 0u);
  port.Restart(true, now_ns());
  advance_ns(500'000'000);
  ASSERT_TRUE(port.LinkUp(now_ns()));
  const std::vector<std::uint8_t> frame = Frame(1514, kBroadcast);
  host.Transmit(0, frame);
  EXPECT_EQ(dp.wire_frames().size(), 1u);
  EXPECT_EQ(host.RxFrame(0), frame);
}

// --- Bad input and resets

TEST(NorlDatapath, DoorbellsAndDescriptorsOutsideTheRingOrFrameMoveNothing) {
  NorlBench bench;
  Host host(bench);
  host.AddRule(5, {});
  host.SetUpReceive();
  bench.model().firmware().function_port().SetMacLoopback(true);
  const std::vector<std::uint32_t> branch = host.Topology();
  std::uint32_t teid = 0;
  ASSERT_EQ(host.AddQueue(branch[7], 0, &teid), 0);
  // A frame waits in the ring; a tail beyond the ring, or on a queue never
  // created, sends nothing.
  host.Transmit(0, Frame(64, kUnicast), 4096, false);
  bench.SetReg(kTxTail, Host::kTxCount);
  bench.SetReg(kTxTail + 4, 1);
  EXPECT_EQ(bench.Reg(kTxHead), 0u);
  EXPECT_EQ(host.RxWord(0, 1) & 1u, 0u);
  bench.SetReg(kTxTail, host.tx_next_);
  EXPECT_EQ(host.RxWord(0, 1) >> 38, 64u);
  EXPECT_EQ(host.RxWord(1, 1) & 1u, 0u);
  // Chunks adding up past the largest frame are dropped whole.
  const std::uint64_t sent = Counter64(bench, norl_stats::kVsiTxBytes + 8 * kFunctionVsi);
  host.Transmit(0, Frame(9729, kUnicast), 4096);
  EXPECT_EQ(Counter64(bench, norl_stats::kVsiTxBytes + 8 * kFunctionVsi), sent);
  EXPECT_EQ(host.RxWord(1, 1) & 1u, 0u);
  EXPECT_EQ(bench.Reg(kTxHead), host.tx_next_);
  host.Transmit(0, Frame(9728, kUnicast));
  EXPECT_EQ(host.RxWord(1, 1) >> 38, 9728u);
  // A context descriptor ahead of a frame is consumed without data.
  const std::uint32_t context = host.tx_next_;
  host.Context();
  const std::vector<std::uint8_t> after = Frame(66, kUnicast);
  host.Transmit(0, after);
  EXPECT_EQ(host.TxWriteback(context) & 0xF, 0xFu);
  EXPECT_EQ(bench.Reg(kTxHead), host.tx_next_);
  EXPECT_EQ(host.RxFrame(2), after);
  // A receive tail past the ring gives the hardware no descriptor.
  bench.SetReg(kRxTail, 8);
  host.Transmit(0, Frame(65, kUnicast));
  EXPECT_EQ(host.RxWord(3, 1) & 1u, 0u);
  bench.SetReg(kRxTail, 7);
  host.Transmit(0, Frame(67, kUnicast));
  EXPECT_EQ(host.RxWord(3, 1) >> 38, 67u);
}

TEST(NorlDatapath, APfResetDropsQueuesAndRulesAndBringsBackTheDefaultTree) {
  NorlBench bench;
  Host host(bench);
  const std::vector<std::uint32_t> branch = host.Topology();
  std::uint32_t teid = 0;
  ASSERT_EQ(host.AddQueue(branch[7], 0, &teid), 0);
  host.AddRule(5, {});
  host.SetUpReceive();
  NorlDatapath& dp = bench.model().datapath();
  bench.SetReg(kNorlRegPfControl, 1);
  advance_ns(2'000'000);
  EXPECT_TRUE(dp.tx_queues().empty());
  EXPECT_TRUE(dp.rules().empty());
  EXPECT_EQ(dp.rx_enabled_count(), 0u);
  EXPECT_EQ(bench.Reg(kRxControl), 0u);
  EXPECT_EQ(bench.Reg(0xBC82C), 0u);
  EXPECT_EQ(dp.Element(teid), nullptr);
  Host again(bench);
  EXPECT_EQ(again.Topology(), branch);
}

}  // namespace
}  // namespace sim::norltest
