// The switch family's receive-checksum check on the default machine's switch
// PEP alone, in switch loopback: the library's receive checksum test passes
// through it on a healthy model (good frames good, corrupted ones bad); the
// status bits of each frame kind the switch writes back give its verdict; a
// switch that checks nothing fails with 0x486B701A and a lost frame with
// 0xC86B7014.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "diagnostics/src/tests/diag_suite_node.h"
#include "diagnostics/src/tests/diag_swiv_node.h"
#include "diagnostics/src/voskapi_runner.h"
#include "diagnostics/src/voskapi_slots.h"
#include "diagnostics/src/voskdiag_packet_io.h"
#include "diagnostics/src/voskdiag_support.h"
#include "sdk/oxa/adapters/module6/swiv_d_rxcsum.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/devicestats_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"
#include "sim/machine_loader.h"

namespace {

constexpr OXA_STATUS kSwivCsumNotReceived = 0xC86B7014;
constexpr OXA_STATUS kSwivCsumFailedValidation = 0x486B701A;
constexpr VOSK_TEST_ID kSwivCsumRxChecksumTest = 21;
// Transmit flag: no checksum insertion by the switch.
constexpr std::uint32_t kSwivCsumKeepSums = 0x10;

class SwivCsumNode : public SwivDiagPepNode {
 public:
  explicit SwivCsumNode(const nlohmann::json& model = nlohmann::json::object())
      : SwivDiagPepNode(model, 0x00910000u) {}
};

// The record the library's feature runner gives the receive checksum test,
// with a small packet count.
VOSK_TXRX_PARAMETERS SwivCsumParameters(VOSK_ADAPTER_NODE* node, std::uint64_t packets) {
  VOSK_TXRX_PARAMETERS p{};
  p.PacketSize = 1008;
  p.MinRandomPacketSize = 64;
  std::uint32_t maximum = 0;
  (void)OxaGetMaximumFrameSize(node->AdapterHandle, &maximum);
  p.MaxRandomPacketSize = maximum;
  p.PacketVerifyPercentage = 100;
  p.ClearStatsCounts = 1;
  p.ConfirmEveryTransmit = 1;
  p.GenerateRandomPacketData = 1;
  p.GenerateRandomPayloadData = 1;
  p.GenerateRandomPacketSize = 1;
  p.VerifyReceiveData = 1;
  p.PacketsToSend = packets;
  p.PacketFormat = 0xFF1F0001;
  p.EnableOffloads = 0x10;
  return p;
}

// The first line logged under `mask` that holds `text`.
bool SwivCsumLogged(const std::string& log, const char* mask, const std::string& text) {
  for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) {
    const std::size_t start = log.rfind('\n', at);
    if (log.compare(start == std::string::npos ? 0 : start + 1, 8, mask) == 0) return true;
  }
  return false;
}

TEST(SwivDiagRxChecksum, TheLibrarysTestPassesOnAHealthyPep) {
  ASSERT_GE(SwivDiagPepBus(), 0);
  SwivCsumNode bench;
  ASSERT_NE(bench.node(), nullptr);
  VOSK_ADAPTER_NODE* node = bench.node();
  VOSK_TXRX_PARAMETERS p = SwivCsumParameters(node, 16);
  std::int32_t stop = 0;
  EXPECT_EQ(VoskSlot<VOSK_SLOT_TestRxChecksumOffload>(node)(node, &p, nullptr, &stop), OXA_SUCCESS);
  // Both phases ran whole: 16 good frames, then 16 with a corrupted IPv4
  // header checksum, each one received.
  EXPECT_EQ(node->Statistics.PacketsSent, 32u);
  const std::string log = bench.Log();
  EXPECT_NE(log.find("Starting RX checksum offload test"), std::string::npos);
  EXPECT_EQ(log.find("RX descriptor"), std::string::npos);
  EXPECT_EQ(log.find("No packet received"), std::string::npos);
}

// Through the runner's test 21: a switch whose checksum engine is off checks
// nothing, and a lost frame leaves nothing to check; both end at the first
// frame.
TEST(SwivDiagRxChecksum, TestTwentyOneFailsWhenNothingIsCheckedOrNothingCame) {
  const struct {
    const char* name;
    nlohmann::json knob;
    OXA_STATUS status;
    const char* library_line;
  } cases[] = {
      {"unchecked", {{"rx_checksum_off", true}}, kSwivCsumFailedValidation,
       "IPv4 checksum test failed to set IPCS in RX descriptor.\n"},
      {"lost", {{"drop_frame", 1}}, kSwivCsumNotReceived, "No packet received in IPV4 checksum test.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SwivCsumNode bench(c.knob);
    ASSERT_NE(bench.node(), nullptr);
    std::int32_t stop = 0;
    EXPECT_EQ(VoskPerformDiagnosticTest(bench.node(), nullptr, 0, kSwivCsumRxChecksumTest, &stop, nullptr, 0),
              c.status);
    EXPECT_EQ(bench.node()->Statistics.PacketsSent, 1u);
    const std::string log = bench.Log();
    EXPECT_TRUE(SwivCsumLogged(log, "00800000", c.library_line));
    // The family's own line, under its mask, only when the switch checked
    // nothing.
    EXPECT_EQ(SwivCsumLogged(log, "00900000", "IPv4 checksum test failed to set IPCS in RX descriptor.\n"),
              c.status == kSwivCsumFailedValidation);
  }
}

// ---- Frames built here, with their checksums computed here ----

std::uint32_t SwivCsumSum(const std::vector<std::uint8_t>& f, std::size_t from, std::size_t count,
                          std::uint32_t sum = 0) {
  for (std::size_t i = 0; i < count; i += 2)
    sum += static_cast<std::uint32_t>(f[from + i]) << 8 | (i + 1 < count ? f[from + i + 1] : 0);
  return sum;
}
std::uint16_t SwivCsumFold(std::uint32_t sum) {
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum);
}
void SwivCsumPut16(std::vector<std::uint8_t>& f, std::size_t at, std::uint32_t v) {
  f[at] = static_cast<std::uint8_t>(v >> 8);
  f[at + 1] = static_cast<std::uint8_t>(v);
}

enum class SwivCsumKind { kIpv4Udp, kIpv4Icmp, kIpv6Udp, kArp };
enum SwivCsumDamage : unsigned { kSwivCsumIntact = 0, kSwivCsumBadIp = 1, kSwivCsumBadL4 = 2, kSwivCsumNoL4Sum = 4 };

// A frame from and to `mac` with 32 payload bytes.
std::vector<std::uint8_t> SwivCsumFrame(const std::uint8_t* mac, SwivCsumKind kind, unsigned damage) {
  std::vector<std::uint8_t> f(mac, mac + 6);
  f.insert(f.end(), mac, mac + 6);
  const std::size_t l3 = 14;
  const std::size_t payload = 32;
  if (kind == SwivCsumKind::kArp) {
    f.insert(f.end(), {0x08, 0x06});
    f.resize(60, 0x11);
    return f;
  }
  const bool v6 = kind == SwivCsumKind::kIpv6Udp;
  const std::uint8_t protocol = kind == SwivCsumKind::kIpv4Icmp ? 1 : 17;
  f.insert(f.end(), {static_cast<std::uint8_t>(v6 ? 0x86 : 0x08), static_cast<std::uint8_t>(v6 ? 0xDD : 0x00)});
  const std::size_t header = v6 ? 40 : 20;
  const std::size_t l4 = l3 + header;
  const std::size_t l4_length = (protocol == 17 ? 8 : 0) + payload;
  f.resize(l4 + l4_length, 0);
  for (std::size_t i = 0; i < payload; ++i) f[f.size() - payload + i] = static_cast<std::uint8_t>(0x30 + i);
  if (v6) {
    f[l3] = 0x60;
    SwivCsumPut16(f, l3 + 4, static_cast<std::uint32_t>(l4_length));
    f[l3 + 6] = protocol;
    f[l3 + 7] = 64;
    for (std::size_t i = 0; i < 32; ++i) f[l3 + 8 + i] = static_cast<std::uint8_t>(i < 16 ? 0xFE : 0x10 + i);
  } else {
    f[l3] = 0x45;
    SwivCsumPut16(f, l3 + 2, static_cast<std::uint32_t>(header + l4_length));
    SwivCsumPut16(f, l3 + 4, 0x1234);
    f[l3 + 8] = 64;
    f[l3 + 9] = protocol;
    const std::uint8_t addresses[8] = {10, 0, 0, 1, 10, 0, 0, 2};
    std::memcpy(&f[l3 + 12], addresses, sizeof addresses);
    SwivCsumPut16(f, l3 + 10, SwivCsumFold(SwivCsumSum(f, l3, header)));
    if ((damage & kSwivCsumBadIp) != 0) f[l3 + 11] ^= 0x01;
  }
  if (protocol == 17) {
    SwivCsumPut16(f, l4, 0x1F90);
    SwivCsumPut16(f, l4 + 2, 0x1F91);
    SwivCsumPut16(f, l4 + 4, static_cast<std::uint32_t>(l4_length));
    // Pseudo header: addresses, protocol, length.
    std::uint32_t pseudo = SwivCsumSum(f, v6 ? l3 + 8 : l3 + 12, v6 ? 32 : 8) + protocol +
                           static_cast<std::uint32_t>(l4_length);
    std::uint16_t sum = SwivCsumFold(SwivCsumSum(f, l4, l4_length, pseudo));
    if (sum == 0) sum = 0xFFFF;
    if ((damage & kSwivCsumNoL4Sum) != 0) sum = 0;
    if ((damage & kSwivCsumBadL4) != 0) sum ^= 0x0100;
    SwivCsumPut16(f, l4 + 6, sum);
  }
  return f;
}

// The adapter started in switch loopback with both units on, as the
// library's test leaves it for its checks.
void SwivCsumStartLoopback(VOSK_ADAPTER_NODE* node) {
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  ASSERT_EQ(OxaResetAdapter(handle), OXA_SUCCESS);
  ASSERT_EQ(OxaStartAdapter(handle), OXA_SUCCESS);
  ASSERT_EQ(_VoskResetLinkForTest(node, nullptr), OXA_SUCCESS);
  ASSERT_EQ(OxaReadAdapterMacAddress(handle, node->MacAddress), OXA_SUCCESS);
  ASSERT_EQ(OxaSetTransmitUnit(handle, TRUE), OXA_SUCCESS);
  ASSERT_EQ(OxaSetReceiveUnit(handle, TRUE), OXA_SUCCESS);
}

// Sends the frame with its sums as built.
OXA_STATUS SwivCsumSend(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* p, std::vector<std::uint8_t>& frame) {
  std::uint32_t flags = VOSK_TX_FLAGS_DEFAULT | kSwivCsumKeepSums;
  return _VoskSendOnePacket(node, p, OxaGetCurrentTxQueue(node->AdapterHandle), frame.data(),
                            static_cast<std::uint32_t>(frame.size()), &flags);
}

// Each frame kind once through the switch and the family's check: its
// verdict comes from the status bits the switch wrote back for it.
TEST(SwivDiagRxChecksum, EachFrameGetsTheVerdictOfItsStatusBits) {
  SwivCsumNode bench;
  ASSERT_NE(bench.node(), nullptr);
  VOSK_ADAPTER_NODE* node = bench.node();
  SwivCsumStartLoopback(node);
  std::uint8_t other[6];
  std::memcpy(other, node->MacAddress, 6);
  other[5] ^= 0x40;
  const struct {
    const char* name;
    SwivCsumKind kind;
    unsigned damage;
    bool to_other;
    std::size_t cut;  // sent only this many bytes (0: all)
    OXA_STATUS status;
    std::uint8_t good;  // 0xEE: left alone
  } rows[] = {
      {"ipv4 udp", SwivCsumKind::kIpv4Udp, kSwivCsumIntact, false, 0, OXA_SUCCESS, 1},
      {"ipv4 header sum", SwivCsumKind::kIpv4Udp, kSwivCsumBadIp, false, 0, OXA_SUCCESS, 0},
      {"udp sum", SwivCsumKind::kIpv4Udp, kSwivCsumBadL4, false, 0, OXA_SUCCESS, 0},
      {"both sums", SwivCsumKind::kIpv4Udp, kSwivCsumBadIp | kSwivCsumBadL4, false, 0, OXA_SUCCESS, 0},
      {"udp without sum", SwivCsumKind::kIpv4Udp, kSwivCsumNoL4Sum, false, 0, OXA_SUCCESS, 1},
      // Only the IP checksum checked (bit 3), only the L4 one (bit 4).
      {"ipv4 icmp", SwivCsumKind::kIpv4Icmp, kSwivCsumIntact, false, 0, OXA_SUCCESS, 1},
      {"ipv4 icmp header sum", SwivCsumKind::kIpv4Icmp, kSwivCsumBadIp, false, 0, OXA_SUCCESS, 0},
      {"ipv6 udp", SwivCsumKind::kIpv6Udp, kSwivCsumIntact, false, 0, OXA_SUCCESS, 1},
      {"ipv6 udp sum", SwivCsumKind::kIpv6Udp, kSwivCsumBadL4, false, 0, OXA_SUCCESS, 0},
      // Nothing to check; then a frame for another station.
      {"arp", SwivCsumKind::kArp, kSwivCsumIntact, false, 0, kSwivCsumFailedValidation, 0xEE},
      {"not ours", SwivCsumKind::kIpv4Udp, kSwivCsumIntact, true, 0, kSwivCsumNotReceived, 0xEE},
      // Just the two addresses: ours, with nothing checked.
      {"addresses only", SwivCsumKind::kIpv4Udp, kSwivCsumIntact, false, 12, kSwivCsumFailedValidation, 0xEE},
  };
  const auto check = VoskSlot<VOSK_SLOT_ReceivePacket>(node);
  ASSERT_EQ(check, &_VoskSwivCheckRxChecksumOffload);
  VOSK_TXRX_PARAMETERS p{};
  p.ConfirmEveryTransmit = 1;
  std::int32_t stop = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::uint8_t> frame = SwivCsumFrame(node->MacAddress, row.kind, row.damage);
    if (row.to_other) std::memcpy(frame.data(), other, 6);
    if (row.cut != 0) frame.resize(row.cut);
    ASSERT_EQ(SwivCsumSend(node, &p, frame), OXA_SUCCESS);
    std::uint8_t good = 0xEE;
    EXPECT_EQ(check(node, &p, &stop, &good), row.status);
    EXPECT_EQ(good, row.good);
  }
  // Nothing sent: nothing to receive.
  std::uint8_t good = 0xEE;
  EXPECT_EQ(check(node, &p, &stop, &good), kSwivCsumNotReceived);
  EXPECT_EQ(good, 0xEE);
  // Missing records.
  EXPECT_EQ(check(node, &p, &stop, nullptr), OXA_INVALID_PARAMETER);
  EXPECT_EQ(check(node, nullptr, &stop, &good), OXA_INVALID_PARAMETER);
  EXPECT_EQ(check(nullptr, &p, &stop, &good), OXA_INVALID_PARAMETER);
  const std::string log = bench.Log();
  // The family's line for each frame without checked bits.
  const std::string line = "IPv4 checksum test failed to set IPCS in RX descriptor.\n";
  EXPECT_TRUE(SwivCsumLogged(log, "00900000", line));
  const std::size_t second = log.find(line, log.find(line) + 1);
  EXPECT_NE(second, std::string::npos);
  EXPECT_EQ(log.find(line, second + 1), std::string::npos);
}

// Without a buffer nothing is received: the packet waits for the next check.
TEST(SwivDiagRxChecksum, NoBufferLeavesThePacketForTheNextCheck) {
  SwivCsumNode bench;
  ASSERT_NE(bench.node(), nullptr);
  VOSK_ADAPTER_NODE* node = bench.node();
  SwivCsumStartLoopback(node);
  VOSK_TXRX_PARAMETERS p{};
  p.ConfirmEveryTransmit = 1;
  std::vector<std::uint8_t> frame = SwivCsumFrame(node->MacAddress, SwivCsumKind::kIpv4Udp, kSwivCsumIntact);
  ASSERT_EQ(SwivCsumSend(node, &p, frame), OXA_SUCCESS);
  std::int32_t stop = 0;
  std::uint8_t good = 0xEE;
  _OxaFailAllocationsOfSize(16384, 0, 1);
  EXPECT_EQ(_VoskSwivCheckRxChecksumOffload(node, &p, &stop, &good), kSwivCsumNotReceived);
  _OxaFailAllocationsOfSize(0, 0, 0);
  EXPECT_EQ(good, 0xEE);
  EXPECT_EQ(_VoskSwivCheckRxChecksumOffload(node, &p, &stop, &good), OXA_SUCCESS);
  EXPECT_EQ(good, 1);
}

}  // namespace
