// Skimmet flow steering against the simulated controller: table set-up and
// re-initialisation, the input masks, perfect and signature filters, and the
// hashes — the model hashes received flows with its own code and the keys in
// its registers, so a filter it finds is one the software placed where the
// hardware looks.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include <nlohmann/json.hpp>

#include "sdk/oxa/adapters/module3/tests/varn_model_device.h"
#include "sdk/oxa/adapters/module3/varn_device_ids.h"
#include "sdk/oxa/adapters/module3/varn_frandle.h"
#include "sim/devices/varn_model.h"

namespace varn_test {
namespace {

// These offsets are compared for exact equality with the device's access logs by WritesTo and
// ReadsOf. A wrong offset would make a log come back empty, and a check that expects no access
// would then pass without testing anything.
constexpr std::uint32_t kSkimtControl = 0x0EE00;
constexpr std::uint32_t kHash = 0x0EE28;
constexpr std::uint32_t kSkimtCommand = 0x0EE2C;
constexpr std::uint32_t kDstMask = 0x0EE3C;
constexpr std::uint32_t kSrcMask = 0x0EE40;
constexpr std::uint32_t kTcpMask = 0x0EE44;
constexpr std::uint32_t kUdpMask = 0x0EE48;
constexpr std::uint32_t kMatch = 0x0EE58;
constexpr std::uint32_t kBucketKey = 0x0EE68;
constexpr std::uint32_t kSignatureKey = 0x0EE6C;
constexpr std::uint32_t kMask = 0x0EE70;
constexpr std::uint32_t kCloudMask = 0x0EE74;
constexpr std::uint32_t kSctpMask = 0x0EE78;
// The stuck-table test counts reads of this counter: a read is its sign that the statistics were
// being cleared.
constexpr std::uint32_t kStatisticsFirst = 0x0EE4C;
// The table raises this bit in the control register once it is up, so values read back contain it:
// 0x4A060003 written for allocation 3 reads back as 0x4A06000B.
constexpr std::uint32_t kInitDone = 1u << 3;
constexpr std::uint32_t kDropBit = 1u << 9;
constexpr std::uint32_t kTunnelBit = 1u << 23;

// Stores the high byte first whatever the host's byte order, as the record holds network order:
// 0x1234 becomes 12 34.
void Put16(std::uint8_t* at, std::uint16_t host) {
  at[0] = static_cast<std::uint8_t>(host >> 8);
  at[1] = static_cast<std::uint8_t>(host);
}

void Put32(std::uint8_t* at, std::uint32_t host) {
  // The shift runs 24, 16, 8, 0, so 0x0A000001 becomes 0A 00 00 01.
  for (int k = 0; k < 4; ++k) at[k] = static_cast<std::uint8_t>(host >> (24 - 8 * k));
}

// One flow in host order, from which Record builds the filter and Packet builds the received
// frame, so both sides start from the same values. The tests fill it by position (type, pool,
// VLAN, source, destination, ports), so reordering the members would silently change them.
struct Flow {
  std::uint8_t flow_type = VARN_SKIMT_L4_TCP;
  std::uint8_t pool = 0;
  std::uint16_t vlan = 0;
  std::uint32_t src = 0, dst = 0;  // IPv4 (or the first four bytes of IPv6)
  std::uint16_t src_port = 0, dst_port = 0;
  // Two separate bytes in frame order, copied without swapping, unlike the 16-bit fields around
  // them.
  std::uint8_t flex[2] = {0, 0};
  std::uint8_t inner_mac[6] = {};
  std::uint16_t tunnel_type = 0;
  std::uint32_t tunnel_id = 0;
};

VARN_SKIMT_FLOW_INPUT Record(const Flow& f) {
  VARN_SKIMT_FLOW_INPUT r;
  // The hash covers whole dwords of the record, so bytes that are not set below, such as the
  // bucket hash and the rest of an IPv6 address, have to be zero and not stack contents.
  std::memset(&r, 0, sizeof(r));
  r.pool = f.pool;
  r.flow_type = f.flow_type;
  Put16(r.vlan, f.vlan);
  Put32(r.src_addr, f.src);
  Put32(r.dst_addr, f.dst);
  Put16(r.src_port, f.src_port);
  Put16(r.dst_port, f.dst_port);
  r.flex_bytes[0] = f.flex[0];
  r.flex_bytes[1] = f.flex[1];
  std::memcpy(r.inner_mac, f.inner_mac, 6);
  Put16(r.tunnel_type, f.tunnel_type);
  Put32(r.tunnel_id, f.tunnel_id);
  return r;
}

// The same flow as the model's parser hands it to the table.
sim::VarnSkimmetPacket Packet(const Flow& f) {
  sim::VarnSkimmetPacket p;
  p.pool = f.pool;
  // The low two bits of the flow type are the layer-4 part; IP version and tunnelling are separate
  // flags. Type 0x16 thus splits into layer-4 code 2, IPv6 and tunnelled.
  p.l4 = f.flow_type & 3u;
  p.ipv6 = (f.flow_type & VARN_SKIMT_IPV6) != 0;
  p.tunnelled = (f.flow_type & VARN_SKIMT_TUNNELLED) != 0;
  p.vlan = f.vlan;
  // Same byte order as Put32. If the two differed, the model would hash other address bytes than
  // the driver and no address filter would be found.
  for (int k = 0; k < 4; ++k) {
    p.src[k] = static_cast<std::uint8_t>(f.src >> (24 - 8 * k));
    p.dst[k] = static_cast<std::uint8_t>(f.dst >> (24 - 8 * k));
  }
  p.src_port = f.src_port;
  p.dst_port = f.dst_port;
  p.flex = {f.flex[0], f.flex[1]};
  std::copy(f.inner_mac, f.inner_mac + 6, p.inner_mac.begin());
  p.tunnel_type = f.tunnel_type;
  p.tunnel_id = f.tunnel_id;
  return p;
}

// A mask record: which fields take part in the match.
struct MaskFields {
  // The defaults compare everything a filter outside cloud mode can compare and leave the tunnel
  // fields out. Set bits here mean "compare"; the mask registers use the opposite sense.
  std::uint8_t pool = 0x7F;
  std::uint8_t flow_type = 3;
  // All of the VLAN tag but bit 12, which no accepted mask in these tests includes: the id is
  // 0x0FFF and the priority 0xE000.
  std::uint16_t vlan = 0xEFFF;
  std::uint32_t src = 0xFFFFFFFF, dst = 0xFFFFFFFF;
  std::uint16_t src_port = 0xFFFF, dst_port = 0xFFFF;
  std::uint16_t flex = 0xFFFF;
  // One byte that MaskRecord repeats over all six address bytes, so 0xFF compares the whole inner
  // address and 0x0F gives a partial mask in each byte.
  std::uint8_t inner_mac = 0;
  std::uint32_t tunnel_id = 0;
  std::uint16_t tunnel_type = 0;
};

VARN_SKIMT_FLOW_INPUT MaskRecord(const MaskFields& s) {
  VARN_SKIMT_FLOW_INPUT m;
  std::memset(&m, 0, sizeof(m));
  m.pool = s.pool;
  m.flow_type = s.flow_type;
  Put16(m.vlan, s.vlan);
  Put32(m.src_addr, s.src);
  Put32(m.dst_addr, s.dst);
  Put16(m.src_port, s.src_port);
  Put16(m.dst_port, s.dst_port);
  // The flex mask is one 16-bit value here but two bytes in the record: 0x00FF leaves the first
  // byte out and compares the second, which the driver refuses.
  Put16(m.flex_bytes, s.flex);
  std::memset(m.inner_mac, s.inner_mac, 6);
  Put32(m.tunnel_id, s.tunnel_id);
  Put16(m.tunnel_type, s.tunnel_type);
  return m;
}

struct BufferCall {
  std::int32_t count;
  std::uint32_t headroom;
  std::int32_t strategy;
};
// Global because the driver's operation is a plain function pointer with no room for a test
// object. The fixture's constructor empties it, so calls from an earlier test are not counted.
std::vector<BufferCall> g_buffer_calls;
void RecordBuffers(VARN_HW*, std::int32_t count, std::uint32_t headroom, std::int32_t strategy) {
  g_buffer_calls.push_back({count, headroom, strategy});
}

// Joins a driver record to a simulated controller. Tests call the driver through hw_, then judge
// it by the registers, by the access logs and by what the model's own table makes of a packet.
class SkimtTest : public ::testing::Test {
 protected:
  // With both arguments defaulted this is also the default constructor that plain TEST_F tests
  // use; derived fixtures pass another device id or extra model settings.
  explicit SkimtTest(std::uint16_t device_id = VARN_DEV_ID_FRANDLE_SFP, nlohmann::json extra = {})
      : device_(Model(device_id, std::move(extra))), routes_(&device_) {
    // The assignments below come after this call so that their values are the ones left in hw_
    // when the test starts.
    PrepareRecord(&hw_, device_id);
    // The MAC type is derived from the device id, so the driver's branches for the two families
    // follow the same choice as the model. A mismatch would test one family's code against the
    // other's registers.
    hw_.mac.type = VarnDeviceInGroup(VARN_DEVICES_MENDO, device_id) ? VARN_MAC_MENDO : VARN_MAC_FRANDLE;
    hw_.reg_table = &varn_reg_table_sulvek_frandle;
    // Replaces the packet-buffer operation with the recorder, so a test sees what table set-up
    // asked for without depending on the buffer code.
    hw_.mac.ops.setup_rx_packet_buffers = &RecordBuffers;
    g_buffer_calls.clear();
  }
  static nlohmann::json Model(std::uint16_t device_id, nlohmann::json extra) {
    nlohmann::json m = {{"device_id", device_id}};
    // The default argument is a null JSON value, not an object, and is skipped. Keys in an object
    // are merged last and would replace device_id if they named it.
    if (extra.is_object())
      for (auto it = extra.begin(); it != extra.end(); ++it) m[it.key()] = *it;
    return m;
  }
  sim::VarnSkimmet& table() { return *device_.model().skimmet(); }
  // Empties the logs but leaves registers and filters alone. Call it between set-up and the step
  // under test; otherwise the set-up's writes are counted in checks for exact sequences or for no
  // writes at all.
  void Forget() {
    device_.writes.clear();
    device_.reads.clear();
  }
  // Keeps the order of the writes, so a test can compare a whole sequence, such as a query
  // followed by a remove.
  std::vector<std::uint32_t> WritesTo(std::uint32_t offset) const {
    std::vector<std::uint32_t> out;
    for (const auto& [o, v] : device_.writes)
      if (o == offset) out.push_back(v);
    return out;
  }
  std::size_t ReadsOf(std::uint32_t offset) const {
    return static_cast<std::size_t>(std::count(device_.reads.begin(), device_.reads.end(), offset));
  }
  // Works on fresh records because the driver changes what it is given: it masks the flow in
  // place, stores the bucket hash in it and rewrites the mask's flow type. Through placed the
  // caller gets the flow as changed, which a later erase needs to address the same bucket.
  VARN_STATUS AddPerfect(const Flow& f, const MaskFields& s, std::uint16_t id, std::uint8_t queue, bool cloud = false,
                         VARN_SKIMT_FLOW_INPUT* placed = nullptr) {
    VARN_SKIMT_FLOW_INPUT r = Record(f);
    VARN_SKIMT_FLOW_INPUT m = MaskRecord(s);
    const VARN_STATUS status = varn_skimt_add_perfect_filter_frandle(&hw_, &r, &m, id, queue, cloud);
    if (placed != nullptr) *placed = r;
    return status;
  }
  // The signature call takes just two dwords of the record and gives no status, so a refused flow
  // type shows only as an empty write log.
  void AddSignature(const Flow& f, std::uint8_t queue) {
    const VARN_SKIMT_FLOW_INPUT r = Record(f);
    varn_skimt_add_signature_filter_frandle(&hw_, varn_skimt_word(&r, 0), varn_skimt_common_word(&r), queue);
  }

  // Declared before routes_, which is constructed with its address; swapping the two would also
  // destroy the device while the routes still exist.
  ModelDevice device_;
  DeviceRoutes routes_;
  VARN_HW hw_{};
};

// ---- set-up ----

struct ModeCase {
  const char* name;
  bool perfect;
  bool cloud;
  std::uint32_t allocation;
  // For allocation 3 the low bits are 3 plus the done bit 8. Perfect mode adds bits 4 and 5 and
  // the drop queue 127 in bits 8-14, so 0x4A06000B becomes 0x4A067F3B; cloud mode adds bit 22,
  // giving 0x4A467F3B.
  std::uint32_t control;  // as read back, initialisation done
  // Doubles with the two-bit allocation code, 32 << code: code 1 gives 64, code 2 gives 128 and
  // code 3 gives 256.
  std::uint32_t headroom_kb;
};

class SkimtModeTest : public SkimtTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(SkimtModeTest, ProgramsControlKeysMaskAndBuffers) {
  const ModeCase& c = GetParam();
  const VARN_STATUS status = c.perfect ? varn_init_skimt_perfect_frandle(&hw_, c.allocation, c.cloud)
                                       : varn_init_skimt_signature_frandle(&hw_, c.allocation);
  EXPECT_EQ(status, VARN_SUCCESS);
  EXPECT_EQ(device_.Read32(kSkimtControl), c.control);
  EXPECT_EQ(table().perfect_mode(), c.perfect);
  ASSERT_TRUE(table().ready());
  // Our pair of keys, in the registers the table hashes with.
  EXPECT_EQ(device_.Read32(kBucketKey), VARN_SKIMT_BUCKET_KEY);
  EXPECT_EQ(device_.Read32(kSignatureKey), VARN_SKIMT_SIGNATURE_KEY);
  // Ones leave a field out of the match. Bits 0 and 1 are the VLAN id and priority and bit 2 the
  // pool, so 7 matches the later tests in which a signature ignores all three. Perfect mode has
  // its mask tests further down.
  if (!c.perfect) EXPECT_EQ(device_.Read32(kMask), 7u);
  ASSERT_EQ(g_buffer_calls.size(), 1u);
  EXPECT_EQ(g_buffer_calls[0].count, 0);
  EXPECT_EQ(g_buffer_calls[0].headroom, c.headroom_kb);
  EXPECT_EQ(g_buffer_calls[0].strategy, 0);
  // A single control write shows that set-up composes the whole value first and does not switch
  // the table on in stages.
  EXPECT_EQ(WritesTo(kSkimtControl).size(), 1u);
}

// In the last row the code 6 has the low two bits 2, so the control value ends in A (2 plus the
// done bit 8) and the headroom is 32 << 2 = 128.
INSTANTIATE_TEST_SUITE_P(Modes, SkimtModeTest,
                         ::testing::Values(ModeCase{"Signature", false, false, 3, 0x4A06000Bu, 256},
                                           ModeCase{"SignatureSmall", false, false, 1, 0x4A060009u, 64},
                                           ModeCase{"Perfect", true, false, 3, 0x4A067F3Bu, 256},
                                           ModeCase{"PerfectCloud", true, true, 3, 0x4A467F3Bu, 256},
                                           // Only the two code bits count.
                                           ModeCase{"PerfectCodeOutOfRange", true, false, 6, 0x4A067F3Au, 128}),
                         [](const auto& info) { return std::string(info.param.name); });

class SkimtStuckTest : public SkimtTest {
 protected:
  // The model setting keeps the table from ever reporting that it is initialised and from
  // completing a command, so both polling loops in the driver run to their limits.
  SkimtStuckTest() : SkimtTest(VARN_DEV_ID_FRANDLE_SFP, {{"skimmet_stuck", true}}) {}
};

// Enabling gives no status of its own to check, so the test counts polls and measures the device's
// clock. Re-initialisation is the call that turns the same timeout into an error.
TEST_F(SkimtStuckTest, EnableGivesUpAfterTenPollsAndReinitFails) {
  const std::uint64_t start = device_.NowUs();
  varn_skimt_enable_frandle(&hw_, 0x4A060003);
  EXPECT_EQ(ReadsOf(kSkimtControl), 10u);
  // Ten polls one millisecond apart take 9 ms between the first and the last, or 10 ms if a wait
  // follows the last; the bounds admit both and refuse a loop that does not wait.
  EXPECT_GE(device_.NowUs() - start, 9000u);
  EXPECT_LT(device_.NowUs() - start, 11000u);
  Forget();
  EXPECT_EQ(varn_reinit_skimt_tables_frandle(&hw_), VARN_ERR_SKIMT_REINIT_FAILED);
  EXPECT_EQ(ReadsOf(kStatisticsFirst), 0u) << "statistics cleared although the table never came up";
}

// Differs from the test above in that a command is left pending first. Re-initialisation then has
// to stop at its command check, before it touches the table, and so returns the command error and
// not the re-initialisation error.
TEST_F(SkimtStuckTest, PendingCommandsAbortReinitAndFailAFilterWrite) {
  varn_skimt_enable_frandle(&hw_, 0x4A067F33);
  Forget();
  // The table never takes the command: it stays pending.
  VARN_SKIMT_FLOW_INPUT r = Record(Flow{VARN_SKIMT_L4_TCP, 0, 0, 1, 2, 3, 4});
  // Calls the write step directly, without the add's checks, masks and hash, so the one failure
  // that can show up is the command poll running out.
  EXPECT_EQ(varn_skimt_write_perfect_filter_frandle(&hw_, &r, 7, 3, false), VARN_ERR_SKIMT_CMD_INCOMPLETE);
  EXPECT_EQ(ReadsOf(kSkimtCommand), 10u);
  Forget();
  EXPECT_EQ(varn_reinit_skimt_tables_frandle(&hw_), VARN_ERR_SKIMT_CMD_INCOMPLETE);
  EXPECT_TRUE(device_.writes.empty()) << "re-initialisation wrote with a command pending";
  std::uint32_t command = 0;
  EXPECT_EQ(varn_skimt_poll_command_frandle(&hw_, &command), VARN_ERR_SKIMT_CMD_INCOMPLETE);
  // The low two bits of the command register hold the command code, and the table returns them to
  // 0 when it is done. The poll hands back the last value it read even when it fails, so the
  // caller can see what is pending.
  EXPECT_NE(command & 3u, 0u);
}

// The flows differ in the last byte of the destination alone, which is enough for two entries. The
// hit before re-initialisation matters: without it a match count of 0 afterwards would prove
// nothing.
TEST_F(SkimtTest, ReinitEmptiesTheTableAndClearsItsStatistics) {
  ASSERT_EQ(varn_init_skimt_perfect_frandle(&hw_, 3, false), VARN_SUCCESS);
  const Flow f{VARN_SKIMT_L4_UDP, 0, 5, 0x0A000001, 0x0A000002, 1000, 53};
  ASSERT_EQ(AddPerfect(f, MaskFields{}, 1, 4), VARN_SUCCESS);
  ASSERT_EQ(AddPerfect(Flow{VARN_SKIMT_L4_UDP, 0, 5, 0x0A000001, 0x0A000003, 1000, 53}, MaskFields{}, 2, 4),
            VARN_SUCCESS);
  EXPECT_TRUE(table().Classify(Packet(f)).matched);
  EXPECT_EQ(table().filters(), 2u);
  ASSERT_EQ(varn_reinit_skimt_tables_frandle(&hw_), VARN_SUCCESS);
  EXPECT_EQ(table().filters(), 0u);
  EXPECT_NE(device_.Read32(kSkimtControl) & kInitDone, 0u);
  EXPECT_EQ(device_.Read32(kMatch), 0u) << "the match count survived re-initialisation";
  EXPECT_FALSE(table().Classify(Packet(f)).matched);
  // The control value came back as it was (mode and drop queue kept).
  EXPECT_EQ(device_.Read32(kSkimtControl), 0x4A067F3Bu);
}

TEST_F(SkimtTest, DropQueueMovesDropsAndFlagsTheMendoTypes) {
  ASSERT_EQ(varn_init_skimt_perfect_frandle(&hw_, 3, false), VARN_SUCCESS);
  varn_set_skimt_drop_queue_frandle(&hw_, 9);
  // Clearing bits 8-14 takes out queue 127 and 9 << 8 puts in 0x900, so the expected value is
  // 0x4A06093B.
  EXPECT_EQ(device_.Read32(kSkimtControl), (0x4A067F3Bu & ~0x7F00u) | 9u << 8);
  const Flow f{VARN_SKIMT_L4_TCP, 0, 0, 0xC0A80001, 0xC0A80002, 80, 8080};
  // Queue 127 tells the driver to drop, whatever the drop queue is set to. The hit therefore
  // reports queue 9, taken from the control register, and not the 127 passed here.
  ASSERT_EQ(AddPerfect(f, MaskFields{}, 11, 127), VARN_SUCCESS);
  const sim::VarnSkimmetHit hit = table().Classify(Packet(f));
  EXPECT_TRUE(hit.matched);
  EXPECT_TRUE(hit.dropped);
  EXPECT_EQ(hit.queue, 9u);
}

class SkimtMendoTest : public SkimtTest {
 protected:
  SkimtMendoTest() : SkimtTest(VARN_DEV_ID_MENDO_SFP) {}
};

TEST_F(SkimtMendoTest, DropQueueSetsBit15AndMasksReachTheSctpRegister) {
  ASSERT_EQ(varn_init_skimt_perfect_frandle(&hw_, 3, false), VARN_SUCCESS);
  varn_set_skimt_drop_queue_frandle(&hw_, 9);
  // The same value as for the other family plus bit 15: 0x4A06093B becomes 0x4A06893B.
  EXPECT_EQ(device_.Read32(kSkimtControl), ((0x4A067F3Bu & ~0x7F00u) | 9u << 8) | 1u << 15);
  MaskFields s;
  s.src_port = 0x00FF;
  s.dst_port = 0;
  const VARN_SKIMT_FLOW_INPUT m = MaskRecord(s);
  ASSERT_EQ(varn_skimt_set_input_mask_frandle(&hw_, &m, false), VARN_SUCCESS);
  // Source mask 0x00FF is bit-reversed within its 16 bits to 0xFF00 and then inverted, as ones
  // mean "ignore": 0xFFFF00FF.
  EXPECT_EQ(device_.Read32(kSctpMask), ~0x0000FF00u);
  ASSERT_EQ(varn_skimt_set_input_mask_frandle(&hw_, &m, true), VARN_SUCCESS);
  // Cloud mode does not compare ports, so the register is all ones although the mask record still
  // asks for half of the source port.
  EXPECT_EQ(device_.Read32(kSctpMask), 0xFFFFFFFFu);
}

// ---- input masks ----

struct GoodMask {
  // The expected values are in the registers' sense, where a one bit leaves something out; a fully
  // compared field is therefore 0 in its register.
  const char* name;
  MaskFields fields;
  bool cloud;
  // Bit 5 is set in all rows. Bits 0 and 1 go up when the VLAN id and priority are left out, bits
  // 2-4 join them when nothing is compared (0x3F), and cloud mode adds bit 6 (0x60).
  std::uint32_t mask_register;
  std::uint32_t port_masks;   // TCP and UDP
  std::uint32_t src_mask, dst_mask;
  std::uint32_t cloud_mask;   // 0x0EE74
};

// Addresses stay fully compared and tunnel fields stay out, as in the MaskFields defaults; a
// caller that wants other address masks sets them afterwards.
MaskFields Fields(std::uint8_t pool, std::uint8_t flow_type, std::uint16_t vlan, std::uint16_t src_port,
              std::uint16_t dst_port, std::uint16_t flex) {
  MaskFields s;
  s.pool = pool;
  s.flow_type = flow_type;
  s.vlan = vlan;
  s.src_port = src_port;
  s.dst_port = dst_port;
  s.flex = flex;
  return s;
}

// Ports and addresses are left out because a cloud filter identifies its flow by the inner address
// and the tunnel fields. Pool, VLAN and flex bytes are still compared.
MaskFields CloudFields(std::uint8_t inner_mac, std::uint32_t tunnel_id, std::uint16_t tunnel_type) {
  MaskFields s = Fields(0x7F, 3, 0xEFFF, 0, 0, 0xFFFF);
  s.src = s.dst = 0;
  s.inner_mac = inner_mac;
  s.tunnel_id = tunnel_id;
  s.tunnel_type = tunnel_type;
  return s;
}

class SkimtGoodMaskTest : public SkimtTest, public ::testing::WithParamInterface<GoodMask> {};

TEST_P(SkimtGoodMaskTest, LandsInTheMaskRegisters) {
  const GoodMask& c = GetParam();
  const VARN_SKIMT_FLOW_INPUT m = MaskRecord(c.fields);
  ASSERT_EQ(varn_skimt_set_input_mask_frandle(&hw_, &m, c.cloud), VARN_SUCCESS);
  EXPECT_EQ(device_.Read32(kMask), c.mask_register);
  EXPECT_EQ(device_.Read32(kTcpMask), c.port_masks);
  EXPECT_EQ(device_.Read32(kUdpMask), c.port_masks);
  EXPECT_EQ(device_.Read32(kSrcMask), c.src_mask);
  EXPECT_EQ(device_.Read32(kDstMask), c.dst_mask);
  EXPECT_EQ(device_.Read32(kCloudMask), c.cloud_mask);
  EXPECT_TRUE(WritesTo(kSctpMask).empty()) << "the SCTP mask is the Mendo types' only";
}

MaskFields Addresses(std::uint32_t src, std::uint32_t dst) {
  MaskFields s = Fields(0x7F, 3, 0xEFFF, 0xFFFF, 0xFFFF, 0xFFFF);
  s.src = src;
  s.dst = dst;
  return s;
}

// In cloud mode the last column has one bit per left-out part over a base of 0xFFFF040F: bits 4-9
// for the six inner address bytes, bit 11 for the tunnel type and bits 12-15 for the tunnel id's
// bytes. A 24-bit id mask leaves out just the top byte, bit 12, so CloudVniOnly comes to
// 0xFFFF1FFF.
INSTANTIATE_TEST_SUITE_P(
    Masks, SkimtGoodMaskTest,
    ::testing::Values(
        GoodMask{"EverythingCompared", Addresses(0xFFFFFFFF, 0xFFFFFFFF), false, 0x20, 0, 0, 0, 0},
        GoodMask{"NothingCompared", [] { MaskFields s = Fields(0, 0, 0, 0, 0, 0); s.src = s.dst = 0; return s; }(), false,
                 0x3F, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF},
        // 0x0FFF: only the priority is left out; 0xE000: only the id.
        GoodMask{"VlanIdOnly", Fields(0x7F, 3, 0x0FFF, 0xFFFF, 0xFFFF, 0xFFFF), false, 0x22, 0, 0, 0, 0},
        GoodMask{"VlanPriorityOnly", Fields(0x7F, 3, 0xE000, 0xFFFF, 0xFFFF, 0xFFFF), false, 0x21, 0, 0, 0, 0},
        // Source-port mask 0x00FF with no destination mask: 0x0000FF00, inverted.
        GoodMask{"HalfSourcePort", Fields(0x7F, 3, 0xEFFF, 0x00FF, 0, 0xFFFF), false, 0x20, 0xFFFF00FF, 0, 0, 0},
        // Address masks as the dwords lie in the record (first byte low).
        GoodMask{"Prefixes", Addresses(0xFFFFFF00, 0xFFFF0000), false, 0x20, 0, 0xFF000000, 0xFFFF0000,
                 ~(0xFFFFu << 16 | 0xFFFFu)},
        GoodMask{"CloudAllTunnelFields", CloudFields(0xFF, 0xFFFFFFFF, 0xFFFF), true, 0x60, 0xFFFFFFFF, 0xFFFFFFFF,
                 0xFFFFFFFF, 0xFFFF040F},
        GoodMask{"CloudVniOnly", CloudFields(0, 0x00FFFFFF, 0), true, 0x60, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
                 0xFFFF040Fu | 0x3F0 | 0x1000 | 0x800},
        GoodMask{"CloudNone", CloudFields(0, 0, 0), true, 0x60, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
                 0xFFFF040Fu | 0x3F0 | 0xF000 | 0x800}),
    [](const auto& info) { return std::string(info.param.name); });

struct BadMask {
  const char* name;
  MaskFields fields;
  bool cloud;
};

class SkimtBadMaskTest : public SkimtTest, public ::testing::WithParamInterface<BadMask> {};

// An empty write log shows that the whole mask is checked before the first register is written, so
// a refused mask cannot leave the table with half of a new one.
TEST_P(SkimtBadMaskTest, RefusedBeforeAnyRegister) {
  const VARN_SKIMT_FLOW_INPUT m = MaskRecord(GetParam().fields);
  EXPECT_EQ(varn_skimt_set_input_mask_frandle(&hw_, &m, GetParam().cloud), VARN_ERR_CONFIG);
  EXPECT_TRUE(device_.writes.empty());
}

// Masks work on whole units, and each row breaks one rule: the pool, flex bytes, tunnel type and
// each inner address byte are taken whole or not at all, the layer-4 part is 0 or 3, port masks
// need the layer-4 part, the VLAN mask is made of the whole id and the whole priority, and a
// tunnel id mask covers 0, 24 or 32 bits.
INSTANTIATE_TEST_SUITE_P(
    Masks, SkimtBadMaskTest,
    ::testing::Values(BadMask{"PartialPool", Fields(0x3F, 3, 0xEFFF, 0xFFFF, 0xFFFF, 0xFFFF), false},
                      BadMask{"FlowTypeOne", Fields(0x7F, 1, 0xEFFF, 0xFFFF, 0xFFFF, 0xFFFF), false},
                      BadMask{"PortsWithoutLayer4", Fields(0x7F, 0, 0xEFFF, 0, 0x00FF, 0xFFFF), false},
                      BadMask{"VlanF000", Fields(0x7F, 3, 0xF000, 0xFFFF, 0xFFFF, 0xFFFF), false},
                      BadMask{"VlanPartialId", Fields(0x7F, 3, 0x00FF, 0xFFFF, 0xFFFF, 0xFFFF), false},
                      BadMask{"HalfFlex", Fields(0x7F, 3, 0xEFFF, 0xFFFF, 0xFFFF, 0x00FF), false},
                      BadMask{"InnerMacHalf", CloudFields(0x0F, 0, 0), true},
                      BadMask{"TunnelId16Bits", CloudFields(0, 0x0000FFFF, 0), true},
                      BadMask{"TunnelTypeHalf", CloudFields(0, 0, 0x00FF), true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- perfect filters ----

struct FlowTypeCase {
  std::uint8_t flow_type;
  bool ports;
  VARN_STATUS status;
  // 7 compares IP version and layer 4, 4 the IP version alone. The driver picks it from the flow,
  // using 4 where the flow has no ports; refused rows carry an unused 0.
  std::uint8_t mask_flow_type;  // what the add makes of the mask's flow type
};

class SkimtFlowTypeTest : public SkimtTest, public ::testing::WithParamInterface<FlowTypeCase> {};

TEST_P(SkimtFlowTypeTest, ChecksTheFlowBeforeAnyRegister) {
  ASSERT_EQ(varn_init_skimt_perfect_frandle(&hw_, 3, false), VARN_SUCCESS);
  // Set-up has just written registers; without this the check for no writes on a refused flow
  // would fail.
  Forget();
  const FlowTypeCase& c = GetParam();
  Flow f{c.flow_type, 0, 0, 0x0A000001, 0x0A000002};
  if (c.ports) f.dst_port = 80;
  VARN_SKIMT_FLOW_INPUT r = Record(f);
  // The layer-4 mask must be 0 with port masks 0 for flows without ports.
  MaskFields s = c.mask_flow_type == 4 ? Fields(0x7F, 3, 0xEFFF, 0, 0, 0xFFFF) : MaskFields{};
  VARN_SKIMT_FLOW_INPUT m = MaskRecord(s);
  EXPECT_EQ(varn_skimt_add_perfect_filter_frandle(&hw_, &r, &m, 1, 2, false), c.status);
  if (c.status != VARN_SUCCESS) {
    EXPECT_TRUE(device_.writes.empty());
    EXPECT_EQ(table().filters(), 0u);
    return;
  }
  // The add writes its choice back into the caller's mask record, so a record reused for another
  // flow starts from the changed flow type.
  EXPECT_EQ(m.flow_type, c.mask_flow_type);
  EXPECT_EQ(table().filters(), 1u);
  EXPECT_TRUE(table().Classify(Packet(f)).matched);
}

// Accepted types are built from bits 0, 1, 2 and 4; the rows 8, 15 and 24 have bit 3 set and 0x82
// has bit 7. Types 0, 3 and 23 are refused here because the flow names a port that such a type
// cannot match on.
INSTANTIATE_TEST_SUITE_P(FlowTypes, SkimtFlowTypeTest,
                         ::testing::Values(FlowTypeCase{0, true, VARN_ERR_CONFIG, 0},
                                           FlowTypeCase{0, false, VARN_SUCCESS, 4},
                                           FlowTypeCase{20, false, VARN_SUCCESS, 4},
                                           FlowTypeCase{3, true, VARN_ERR_CONFIG, 0},
                                           FlowTypeCase{23, true, VARN_ERR_CONFIG, 0},
                                           FlowTypeCase{1, true, VARN_SUCCESS, 7},
                                           FlowTypeCase{22, true, VARN_SUCCESS, 7},
                                           FlowTypeCase{8, false, VARN_ERR_CONFIG, 0},
                                           FlowTypeCase{15, false, VARN_ERR_CONFIG, 0},
                                           FlowTypeCase{24, false, VARN_ERR_CONFIG, 0},
                                           FlowTypeCase{0x82, true, VARN_ERR_CONFIG, 0}));

// Checks the command dword itself as well as the model's verdict: bit 9 is the drop, bits 5-7 the
// low three bits of the flow type, bits 16-22 the queue and bit 23 the tunnel mark. Type 0x12 thus
// shows up as 2 in bits 5-7 plus bit 23.
TEST_F(SkimtTest, OnlyTheDropQueueDropsAndTunnelsAreMarkedByTheirOwnBit) {
  ASSERT_EQ(varn_init_skimt_perfect_frandle(&hw_, 3, true), VARN_SUCCESS);
  Forget();
  const MaskFields s = CloudFields(0xFF, 0x00FFFFFF, 0xFFFF);
  Flow tunnelled{VARN_SKIMT_TUNNELLED | VARN_SKIMT_L4_TCP, 0, 0x0064};
  const std::uint8_t mac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
  std::memcpy(tunnelled.inner_mac, mac, 6);
  tunnelled.tunnel_type = 1;
  tunnelled.tunnel_id = 0x00ABCDEF;
  ASSERT_EQ(AddPerfect(tunnelled, s, 21, 5, true), VARN_SUCCESS);
  ASSERT_EQ(WritesTo(kSkimtCommand).size(), 1u);
  const std::uint32_t command = WritesTo(kSkimtCommand)[0];
  EXPECT_EQ(command & kDropBit, 0u) << "a tunnelled filter got the drop bit";
  EXPECT_NE(command & kTunnelBit, 0u);
  EXPECT_EQ((command >> 5) & 7u, 2u);
  EXPECT_EQ((command >> 16) & 0x7Fu, 5u);
  sim::VarnSkimmetHit hit = table().Classify(Packet(tunnelled));
  EXPECT_TRUE(hit.matched);
  EXPECT_FALSE(hit.dropped);
  EXPECT_EQ(hit.queue, 5u);
  EXPECT_EQ(hit.soft_id, 21u);
  // Another inner address misses; another tunnel-id top byte (masked) does not.
  Flow other = tunnelled;
  other.inner_mac[5] = 0x56;
  EXPECT_FALSE(table().Classify(Packet(other)).matched);
  other = tunnelled;
  other.tunnel_id = 0x7FABCDEF;
  EXPECT_TRUE(table().Classify(Packet(other)).matched);

  // Queue 127 drops.
  Forget();
  Flow dropped = tunnelled;
  // A different tunnel id makes this a second filter, so the first one cannot answer for it.
  dropped.tunnel_id = 0x00000001;
  ASSERT_EQ(AddPerfect(dropped, s, 22, 127, true), VARN_SUCCESS);
  ASSERT_EQ(WritesTo(kSkimtCommand).size(), 1u);
  EXPECT_NE(WritesTo(kSkimtCommand)[0] & kDropBit, 0u);
  hit = table().Classify(Packet(dropped));
  EXPECT_TRUE(hit.matched);
  EXPECT_TRUE(hit.dropped);
  // Set-up made 127 the drop queue and nothing has moved it, so here the reported queue equals the
  // one passed in.
  EXPECT_EQ(hit.queue, 127u);
}

// The seed is fixed, so a failing filter number can be reproduced. All adds use the same mask, as
// the mask registers apply to the table as a whole.
TEST_F(SkimtTest, PerfectFiltersTheModelFindsByItsOwnHash) {
  ASSERT_EQ(varn_init_skimt_perfect_frandle(&hw_, 3, false), VARN_SUCCESS);
  // VLAN id compared, priority not; addresses /24 and /32; the source
  // port's low four bits left out.
  MaskFields s = Fields(0x7F, 3, 0x0FFF, 0xFFF0, 0xFFFF, 0xFFFF);
  s.src = 0xFFFFFF00;
  std::mt19937 rng(35);
  std::vector<Flow> flows;
  for (int i = 0; i < 300; ++i) {
    Flow f;
    const std::uint8_t types[] = {VARN_SKIMT_L4_TCP, VARN_SKIMT_L4_UDP, VARN_SKIMT_IPV6 | VARN_SKIMT_L4_TCP,
                                  VARN_SKIMT_IPV6 | VARN_SKIMT_L4_UDP};
    f.flow_type = types[rng() % 4];
    f.pool = static_cast<std::uint8_t>(rng() % 64);
    f.vlan = static_cast<std::uint16_t>(rng() % 4096);
    // Drawn with the left-out bits already zero, here and for the VLAN priority and the port's low
    // bits. The second loop then sets those bits, so the packet really differs from the filter
    // where the mask says it may.
    f.src = static_cast<std::uint32_t>(rng()) & 0xFFFFFF00u;
    f.dst = static_cast<std::uint32_t>(rng());
    f.src_port = static_cast<std::uint16_t>(rng() & 0xFFF0u);
    f.dst_port = static_cast<std::uint16_t>(rng());
    f.flex[0] = static_cast<std::uint8_t>(rng());
    f.flex[1] = static_cast<std::uint8_t>(rng());
    flows.push_back(f);
    // Queues run from 0 to 126; 127 would turn the filter into a drop.
    ASSERT_EQ(AddPerfect(f, s, static_cast<std::uint16_t>(1000 + i), static_cast<std::uint8_t>(i % 127)),
              VARN_SUCCESS);
  }
  // Equal counts show that no two of the random flows ended up as the same entry, which the id
  // checks below depend on.
  EXPECT_EQ(table().filters(), flows.size());
  for (std::size_t i = 0; i < flows.size(); ++i) {
    Flow packet = flows[i];
    packet.vlan = static_cast<std::uint16_t>(packet.vlan | 0xA000);  // a priority: left out
    packet.src |= 0x5Au;                                             // host bits: left out
    packet.src_port |= static_cast<std::uint16_t>(i & 0xF);          // left out
    const sim::VarnSkimmetHit hit = table().Classify(Packet(packet));
    ASSERT_TRUE(hit.matched) << "filter " << i;
    EXPECT_EQ(hit.soft_id, 1000 + i);
    EXPECT_EQ(hit.queue, i % 127);
    packet.dst_port = static_cast<std::uint16_t>(packet.dst_port + 1);
    const sim::VarnSkimmetHit miss = table().Classify(Packet(packet));
    // Another filter may legitimately match the changed packet, so the test objects only if this
    // very filter is the one found.
    EXPECT_FALSE(miss.matched && miss.soft_id == 1000 + i) << "filter " << i << " took another port";
  }
}

TEST_F(SkimtTest, CloudFiltersTheModelFindsByItsOwnHash) {
  ASSERT_EQ(varn_init_skimt_perfect_frandle(&hw_, 3, true), VARN_SUCCESS);
  // Inner address and tunnel type compared, the VNI's low 24 bits.
  const MaskFields s = CloudFields(0xFF, 0x00FFFFFF, 0xFFFF);
  std::mt19937 rng(125);
  std::vector<Flow> flows;
  for (int i = 0; i < 150; ++i) {
    Flow f;
    // Tunnelled types with each of the four layer-4 codes, one of them also IPv6. Code 3 is
    // accepted here because these flows name no ports.
    const std::uint8_t types[] = {0x11, 0x12, 0x16, 0x13, 0x10};
    f.flow_type = types[rng() % 5];
    // Bit 12 is kept clear because the VLAN mask 0xEFFF does not compare it.
    f.vlan = static_cast<std::uint16_t>(rng() & 0xEFFFu);
    for (auto& b : f.inner_mac) b = static_cast<std::uint8_t>(rng());
    f.tunnel_type = static_cast<std::uint16_t>(rng() % 3);
    // Limited to 24 bits, so the top byte set in the second loop is a real difference from the
    // filter, and one that the mask leaves out.
    f.tunnel_id = static_cast<std::uint32_t>(rng()) & 0x00FFFFFFu;
    f.flex[1] = static_cast<std::uint8_t>(rng());
    flows.push_back(f);
    ASSERT_EQ(AddPerfect(f, s, static_cast<std::uint16_t>(i), static_cast<std::uint8_t>(i % 100), true),
              VARN_SUCCESS);
  }
  for (std::size_t i = 0; i < flows.size(); ++i) {
    Flow packet = flows[i];
    packet.tunnel_id |= 0x5A000000u;  // the top byte is left out
    packet.src = static_cast<std::uint32_t>(i);  // addresses are not compared in cloud mode
    const sim::VarnSkimmetHit hit = table().Classify(Packet(packet));
    ASSERT_TRUE(hit.matched) << "filter " << i;
    EXPECT_EQ(hit.soft_id, i);
    EXPECT_EQ(hit.queue, i % 100);
    EXPECT_FALSE(hit.dropped);
  }
}

// Command 3 asks whether the table holds the filter and command 2 removes it. An id that is not
// held still returns success, so a caller cannot tell from the status whether anything was
// removed.
TEST_F(SkimtTest, EraseQueriesFirstAndRemovesOnlyWhatTheTableHolds) {
  ASSERT_EQ(varn_init_skimt_perfect_frandle(&hw_, 3, false), VARN_SUCCESS);
  const Flow f{VARN_SKIMT_L4_TCP, 2, 7, 0x0A010101, 0x0A020202, 22, 2222};
  VARN_SKIMT_FLOW_INPUT placed;
  ASSERT_EQ(AddPerfect(f, MaskFields{}, 40, 6, false, &placed), VARN_SUCCESS);
  ASSERT_TRUE(table().Classify(Packet(f)).matched);

  // Not held (another id): the query alone.
  Forget();
  EXPECT_EQ(varn_skimt_erase_perfect_filter_frandle(&hw_, &placed, 41), VARN_SUCCESS);
  EXPECT_EQ(WritesTo(kSkimtCommand), std::vector<std::uint32_t>({3u}));
  EXPECT_EQ(table().filters(), 1u);

  Forget();
  EXPECT_EQ(varn_skimt_erase_perfect_filter_frandle(&hw_, &placed, 40), VARN_SUCCESS);
  EXPECT_EQ(WritesTo(kSkimtCommand), std::vector<std::uint32_t>({3u, 2u}));
  // The id sits in the upper 16 bits above the bucket number, so id 41 in the same bucket names a
  // different filter. The value is written once before the query and again before the removal.
  const std::uint32_t hash = 40u << 16 | placed.bucket_hash[0] | placed.bucket_hash[1] << 8;
  EXPECT_EQ(WritesTo(kHash), std::vector<std::uint32_t>({hash, hash}));
  EXPECT_EQ(table().filters(), 0u);
  EXPECT_FALSE(table().Classify(Packet(f)).matched);
}

// ---- signature filters ----

TEST_F(SkimtTest, SignatureFiltersTheModelFindsByItsOwnHash) {
  ASSERT_EQ(varn_init_skimt_signature_frandle(&hw_, 3), VARN_SUCCESS);
  std::mt19937 rng(126);
  // Signature filters need a layer-4 code, so 0, 4 and other types without one are missing from
  // the list. Code 3 is accepted here even with ports, unlike in a perfect filter.
  const std::uint8_t types[] = {1, 2, 3, 5, 6, 7, 0x11, 0x12, 0x16};
  std::vector<Flow> flows;
  for (int i = 0; i < 300; ++i) {
    Flow f;
    f.flow_type = types[rng() % 9];
    f.src = static_cast<std::uint32_t>(rng());
    f.dst = static_cast<std::uint32_t>(rng());
    f.src_port = static_cast<std::uint16_t>(rng());
    f.dst_port = static_cast<std::uint16_t>(rng());
    f.flex[0] = static_cast<std::uint8_t>(rng());
    if ((f.flow_type & VARN_SKIMT_TUNNELLED) != 0) {
      f.tunnel_type = 1;
      f.tunnel_id = static_cast<std::uint32_t>(rng()) & 0xFFFFFF;
      f.inner_mac[5] = static_cast<std::uint8_t>(rng());
    }
    flows.push_back(f);
    AddSignature(f, static_cast<std::uint8_t>(i % 128));
  }
  // A signature filter keeps a hash and not the fields, so two flows with equal hashes would share
  // an entry; the count rules that out for this seed before the queues are compared.
  EXPECT_EQ(table().filters(), flows.size());
  for (std::size_t i = 0; i < flows.size(); ++i) {
    // Pool and VLAN are not part of a signature: any of them finds the filter.
    Flow packet = flows[i];
    packet.pool = static_cast<std::uint8_t>(i % 64);
    packet.vlan = static_cast<std::uint16_t>(i * 37);
    const sim::VarnSkimmetHit hit = table().Classify(Packet(packet));
    ASSERT_TRUE(hit.matched) << "filter " << i << " flow type " << int{flows[i].flow_type};
    EXPECT_EQ(hit.queue, i % 128);
  }
}

// Compares the hashes written to the register, not just the hits, so pool and VLAN are shown to be
// dropped by the driver before it hashes.
TEST_F(SkimtTest, SignatureIgnoresPoolAndVlan) {
  ASSERT_EQ(varn_init_skimt_signature_frandle(&hw_, 3), VARN_SUCCESS);
  Forget();
  Flow f{VARN_SKIMT_L4_UDP, 0, 0, 0x01020304, 0x05060708, 1111, 2222};
  AddSignature(f, 3);
  f.pool = 0x3F;
  f.vlan = 0xEFFF;
  AddSignature(f, 3);
  const std::vector<std::uint32_t> hashes = WritesTo(kHash);
  ASSERT_EQ(hashes.size(), 2u);
  EXPECT_EQ(hashes[0], hashes[1]);
  EXPECT_EQ(hashes[0] & 0x80008000u, 0u);
  // A different flow type is a different signature.
  f.flow_type = VARN_SKIMT_L4_TCP;
  AddSignature(f, 3);
  ASSERT_EQ(WritesTo(kHash).size(), 3u);
  EXPECT_NE(WritesTo(kHash)[2], hashes[0]);
}

struct SignatureTypeCase {
  std::uint8_t flow_type;
  bool accepted;
  // The type's low three bits go to bit 5 and up, the queue to bit 16 and up. Type 0x12 on queue 9
  // gives 0x8809 | 0x40 | 0x90000 | 0x800000 = 0x00898849.
  std::uint32_t command;  // when accepted, for queue 9
};

class SkimtSignatureTypeTest : public SkimtTest, public ::testing::WithParamInterface<SignatureTypeCase> {};

TEST_P(SkimtSignatureTypeTest, AcceptsOnlyLayer4Types) {
  ASSERT_EQ(varn_init_skimt_signature_frandle(&hw_, 3), VARN_SUCCESS);
  Forget();
  Flow f{GetParam().flow_type, 0, 0, 0x01020304, 0x05060708};
  AddSignature(f, 9);
  if (!GetParam().accepted) {
    EXPECT_TRUE(device_.writes.empty());
    EXPECT_EQ(table().filters(), 0u);
    return;
  }
  EXPECT_EQ(WritesTo(kSkimtCommand), std::vector<std::uint32_t>({GetParam().command}));
  // Two writes and no more. The command makes the table take the filter, so the hash has to be in
  // its register by then.
  ASSERT_EQ(device_.writes.size(), 2u);
  EXPECT_EQ(device_.writes[0].first, kHash) << "the hash goes first";
  EXPECT_EQ(table().filters(), 1u);
}

INSTANTIATE_TEST_SUITE_P(FlowTypes, SkimtSignatureTypeTest,
                         ::testing::Values(SignatureTypeCase{0, false, 0}, SignatureTypeCase{4, false, 0},
                                           SignatureTypeCase{8, false, 0}, SignatureTypeCase{0x14, false, 0},
                                           SignatureTypeCase{2, true, 0x8809u | 2u << 5 | 9u << 16},
                                           SignatureTypeCase{7, true, 0x8809u | 7u << 5 | 9u << 16},
                                           SignatureTypeCase{0x12, true,
                                                             0x8809u | 2u << 5 | 9u << 16 | kTunnelBit}));

// ---- hashes ----

TEST(SkimtHash, PortMaskBitOrder) {
  // Each port mask is bit-reversed within 16 bits, with the source in the low half and the
  // destination in the high half: 0x1234 becomes 0x2C48 and 0x00F0 becomes 0x0F00, giving
  // 0x0F002C48. The inversion is left to the code that writes the register.
  struct Case {
    std::uint16_t src, dst;
    std::uint32_t expected;
  } cases[] = {{0xFFFF, 0xFFFF, 0xFFFFFFFF}, {0x00FF, 0, 0x0000FF00}, {0x0001, 0, 0x00008000},
               {0, 0x8000, 0x00010000}, {0x1234, 0x00F0, 0x0F002C48}};
  for (const Case& c : cases) {
    VARN_SKIMT_FLOW_INPUT m;
    std::memset(&m, 0, sizeof(m));
    Put16(m.src_port, c.src);
    Put16(m.dst_port, c.dst);
    EXPECT_EQ(varn_skimt_reverse_port_mask_frandle(&m), c.expected) << std::hex << c.src << " " << c.dst;
  }
}

TEST(SkimtHash, BucketMasksInPlaceAndZeroMaskGivesZero) {
  VARN_SKIMT_FLOW_INPUT f = Record(Flow{VARN_SKIMT_L4_TCP, 9, 100, 0x01020304, 0x05060708, 1, 2});
  // A stale bucket hash of 0x1234 is planted so that the zero result shows the field is
  // overwritten and not merged with what was there.
  f.bucket_hash[0] = 0x34;
  f.bucket_hash[1] = 0x12;
  VARN_SKIMT_FLOW_INPUT zero;
  std::memset(&zero, 0, sizeof(zero));
  varn_skimt_compute_bucket_hash_frandle(&f, &zero);
  for (unsigned i = 0; i < 14; ++i) EXPECT_EQ(varn_skimt_word(&f, i), 0u) << "word " << i;

  // A full mask keeps the flow; the hash fits 13 bits and depends on the fields.
  const VARN_SKIMT_FLOW_INPUT full = MaskRecord(MaskFields{});
  VARN_SKIMT_FLOW_INPUT a = Record(Flow{VARN_SKIMT_L4_TCP, 0, 0, 0x01020304, 0x05060708, 1, 2});
  VARN_SKIMT_FLOW_INPUT b = Record(Flow{VARN_SKIMT_L4_TCP, 0, 0, 0x01020304, 0x05060708, 1, 3});
  varn_skimt_compute_bucket_hash_frandle(&a, &full);
  varn_skimt_compute_bucket_hash_frandle(&b, &full);
  // Word 1 is the destination address, read with its first byte lowest: 05 06 07 08 gives
  // 0x08070605. It also shows that a full mask leaves the flow unchanged.
  EXPECT_EQ(varn_skimt_word(&a, 1), 0x08070605u);
  EXPECT_NE(std::memcmp(a.bucket_hash, b.bucket_hash, 2), 0);

  // Thirteen bits, every one of them reached.
  std::mt19937 rng(13);
  // Collects the union of all buckets. A bit stuck at 0 would waste half of the buckets, yet each
  // single hash would still pass the range check.
  unsigned seen = 0;
  for (int i = 0; i < 2000; ++i) {
    VARN_SKIMT_FLOW_INPUT r = Record(Flow{VARN_SKIMT_L4_UDP, 0, 0, static_cast<std::uint32_t>(rng()),
                                          static_cast<std::uint32_t>(rng()), static_cast<std::uint16_t>(rng())});
    varn_skimt_compute_bucket_hash_frandle(&r, &full);
    const unsigned bucket = r.bucket_hash[0] | r.bucket_hash[1] << 8;
    ASSERT_EQ(bucket & ~0x1FFFu, 0u);
    seen |= bucket;
  }
  EXPECT_EQ(seen, 0x1FFFu);
}

// The controller's hashes are its own code over its key registers; the
// software's must agree with them on any input.
TEST(SkimtHash, AgreesWithTheControllersHashesOnAnyInput) {
  std::mt19937 rng(2026);
  for (int i = 0; i < 3000; ++i) {
    const auto w = static_cast<std::uint32_t>(rng());
    const auto c = static_cast<std::uint32_t>(rng());
    ASSERT_EQ(varn_skimt_compute_signature_hash_frandle(w, c),
              sim::VarnSkimmet::SignatureHash(w, c, VARN_SKIMT_BUCKET_KEY, VARN_SKIMT_SIGNATURE_KEY))
        << std::hex << w << " " << c;
    VARN_SKIMT_FLOW_INPUT f;
    auto* bytes = reinterpret_cast<std::uint8_t*>(&f);
    for (std::size_t k = 0; k < sizeof(f); ++k) bytes[k] = static_cast<std::uint8_t>(rng());
    // Random bytes also landed in the result field. It is cleared in the flow, and in the mask
    // below, so that no leftover value enters either hash.
    f.bucket_hash[0] = f.bucket_hash[1] = 0;
    std::array<std::uint32_t, 14> words{};
    // The words are copied out before the driver's call, because that call masks the record and
    // stores its result in it; the model has to hash the original input.
    for (unsigned k = 0; k < 14; ++k) words[k] = varn_skimt_word(&f, k);
    VARN_SKIMT_FLOW_INPUT all;
    // All ones compare every bit, so the masking step changes nothing and the two hash
    // calculations are compared on their own.
    std::memset(&all, 0xFF, sizeof(all));
    all.bucket_hash[0] = all.bucket_hash[1] = 0;
    varn_skimt_compute_bucket_hash_frandle(&f, &all);
    ASSERT_EQ(static_cast<std::uint32_t>(f.bucket_hash[0] | f.bucket_hash[1] << 8),
              sim::VarnSkimmet::BucketHash(words, VARN_SKIMT_BUCKET_KEY));
  }
}

// The hash is two 15-bit halves in one dword, so bits 15 and 31 stay clear. The union over 2000
// random inputs also catches a bit that is always 0, which the check on single values would miss.
TEST(SkimtHash, SignatureLeavesBits31And15Clear) {
  std::mt19937 rng(7);
  std::uint32_t seen = 0;
  for (int i = 0; i < 2000; ++i) {
    const std::uint32_t h = varn_skimt_compute_signature_hash_frandle(static_cast<std::uint32_t>(rng()),
                                                                      static_cast<std::uint32_t>(rng()));
    ASSERT_EQ(h & 0x80008000u, 0u);
    seen |= h;
  }
  // Every other bit is reached.
  EXPECT_EQ(seen, 0x7FFF7FFFu);
}

}  // namespace
}  // namespace varn_test
