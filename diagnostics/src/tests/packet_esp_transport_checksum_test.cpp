// The transport header behind an ESP header: frames built from pushed
// stacks (TCP or UDP in ESP over IPv4 or IPv6) and the generator's IPsec
// frames keep their ports, and carry a TCP or UDP checksum that is right by
// a sum written here over the segment behind the ESP header and the
// pseudo-header. (A CTSL3 tag in place of ESP is stepped over by its own
// length; the transport search test covers that.)
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "diagnostics/src/tests/packet_node_fixture.h"
#include "diagnostics/src/tests/packet_txrx_node.h"
#include "diagnostics/src/tests/packet_wire_reference.h"
#include "diagnostics/src/voskpacket.h"
#include "diagnostics/src/voskpacket_build.h"
#include "diagnostics/src/voskpacket_generate.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicegen_i.h"

namespace esp_transport_checksum {

using packet_wire::Big16;
using packet_wire::Big32;
using packet_wire::OnesSum;
using packet_wire::PseudoIpv4Sum;
using packet_wire::PseudoIpv6Sum;

constexpr std::size_t kBufferSize = 16384 + 12;
constexpr std::uint32_t kEspBytes = 16;

struct EspStack {
  const char* name;
  std::uint32_t transport;   // VOSK_HEADER_TCP or VOSK_HEADER_UDP
  std::uint32_t ip;          // VOSK_HEADER_IPV4 or VOSK_HEADER_IPV6
};

const EspStack kStacks[] = {
    {"TcpOverIpv4", VOSK_HEADER_TCP, VOSK_HEADER_IPV4},
    {"UdpOverIpv4", VOSK_HEADER_UDP, VOSK_HEADER_IPV4},
    {"TcpOverIpv6", VOSK_HEADER_TCP, VOSK_HEADER_IPV6},
    {"UdpOverIpv6", VOSK_HEADER_UDP, VOSK_HEADER_IPV6},
};

void PrintTo(const EspStack& c, std::ostream* os) { *os << c.name; }

class EspPushedStack : public PacketTxrxNodeTest, public testing::WithParamInterface<EspStack> {};

TEST_P(EspPushedStack, TransportChecksumIsTakenBehindTheEspHeader) {
  const EspStack& c = GetParam();
  std::srand(50);
  ASSERT_NE(_VoskAddPacketHeader(node_, c.transport), nullptr);
  ASSERT_NE(_VoskAddPacketHeader(node_, VOSK_HEADER_ESP), nullptr);
  ASSERT_NE(_VoskAddPacketHeader(node_, c.ip), nullptr);
  ASSERT_NE(_VoskAddPacketHeader(node_, VOSK_HEADER_ETHERNET), nullptr);
  VOSK_TXRX_PARAMETERS parameters;
  std::memset(&parameters, 0, sizeof parameters);
  parameters.UseDefaultProtocolInfo = 1;
  parameters.PacketFormat = 0xFF000000u | VOSK_PRESET_CALLER_HEADERS << 16;
  parameters.PacketSize = 131;   // an odd TCP or UDP length
  std::vector<std::uint8_t> frame(kBufferSize, 0xEE);
  const std::uint32_t length = _VoskBuildPacket(node_, &parameters, nullptr, 0, frame.data());

  const bool v4 = c.ip == VOSK_HEADER_IPV4;
  const std::uint32_t ipBytes = v4 ? 20 : 40;
  const std::uint8_t* ip = frame.data() + 14;
  const std::uint8_t* esp = ip + ipBytes;
  const std::uint8_t* l4 = esp + kEspBytes;
  ASSERT_GT(length, 14 + ipBytes + kEspBytes + 8);
  const std::uint32_t l4Length = length - (14 + ipBytes + kEspBytes);
  ASSERT_EQ(v4 ? Big16(ip + 2) : Big16(ip + 4) + 40u, length - 14) << "IP length reaches the frame end";
  EXPECT_EQ(v4 ? ip[9] : ip[6], 50) << "ESP";
  EXPECT_EQ(Big32(esp), 1u) << "the ESP SPI";
  // The ports stay where the header put them.
  EXPECT_EQ(Big16(l4), 1021);
  EXPECT_EQ(Big16(l4 + 2), 1022);
  const std::uint8_t protocol = c.transport == VOSK_HEADER_TCP ? 6 : 17;
  if (protocol == 17) EXPECT_EQ(Big16(l4 + 4), l4Length);
  const std::uint32_t pseudo = v4 ? PseudoIpv4Sum(ip, protocol, l4Length) : PseudoIpv6Sum(ip, protocol, l4Length);
  EXPECT_EQ(OnesSum(l4, l4Length, pseudo), 0xFFFFu) << "transport checksum";
  EXPECT_NE(Big16(l4 + (protocol == 6 ? 16 : 6)), 0) << "a checksum was written";
}

INSTANTIATE_TEST_SUITE_P(Stacks, EspPushedStack, testing::ValuesIn(kStacks),
                         [](const testing::TestParamInfo<EspStack>& info) { return std::string(info.param.name); });

// IPsec frames of the generator on the default machine's 1G adapter that
// keeps security-association tables.
constexpr std::uint16_t kPembrixDeviceId = 0x1AB0;
// Byte offsets of an association entry.
constexpr std::uint32_t kAddress = 32;
constexpr std::uint32_t kSpi = 36;
constexpr std::uint32_t kMode = 40;
constexpr std::uint32_t kTcpSequence = 44;
constexpr std::uint32_t kCounter = 48;

void Put32(std::uint8_t* at, std::uint32_t value) { std::memcpy(at, &value, 4); }
std::uint32_t Get32(const std::uint8_t* at) {
  std::uint32_t value;
  std::memcpy(&value, at, 4);
  return value;
}

class EspIpSecFrame : public OpenedNodeTest<kPembrixDeviceId>, public testing::WithParamInterface<std::uint32_t> {
 protected:
  void SetUp() override {
    OpenedNodeTest::SetUp();
    std::srand(34);
    ASSERT_EQ(OxaSetOffloadMode(node_->AdapterHandle, 0), OXA_SUCCESS);
  }
  void Associate(std::uint32_t mode) {
    const std::uint32_t size = OxaGetIpSecSaTableSize(node_->AdapterHandle);
    ASSERT_GT(size, 0u);
    entries_.assign(size, OXA_IPSEC_SA_ENTRY{});
    auto* e = reinterpret_cast<std::uint8_t*>(&entries_[0]);
    Put32(e + kAddress, 0x0A000009);
    Put32(e + kSpi, 0x1234ABCD);
    Put32(e + kMode, mode);
    Put32(e + kTcpSequence, 0x00C0FFEE);
    Put32(e + kCounter, 41);
    OXA_IPSEC_SA_TABLE table = {entries_.data(), 1, 0, {1, 1, 0, 0}, 0};
    ASSERT_EQ(OxaSetIpSecSaTable(node_->AdapterHandle, &table), OXA_SUCCESS);
    std::uint8_t copy[56];
    ASSERT_EQ(OxaSelectIpSecSa(node_->AdapterHandle, 0, copy), OXA_SUCCESS);
  }
  static std::uint8_t* Entry() {
    OXA_ADAPTER_STRUCTURE* adapter = OxaGetAdapterStructure(node_->AdapterHandle);
    return reinterpret_cast<std::uint8_t*>(&adapter->IpSecSaTable.Entries[0]);
  }
  std::vector<OXA_IPSEC_SA_ENTRY> entries_;
};

TEST_P(EspIpSecFrame, TcpBehindTheEspHeaderKeepsItsPortsAndChecksum) {
  Associate(GetParam());
  VOSK_TXRX_PARAMETERS parameters;
  std::memset(&parameters, 0, sizeof parameters);
  parameters.UseDefaultProtocolInfo = 1;
  parameters.PacketFormat = 0xFF000000u | VOSK_HEADER_ESP << 16;
  parameters.PacketSize = 141;
  std::vector<std::uint8_t> frame(kBufferSize, 0xEE);
  const std::uint32_t length = _VoskGeneratePacket(node_, &parameters, nullptr, 0, nullptr, frame.data());
  ASSERT_GT(length, 14u + 20 + kEspBytes + 20 + 18);
  // The ESP trailer ends the frame: pad bytes, the pad length, next header
  // and 16 zero bytes; the TCP segment ends where the padding starts.
  const std::uint32_t pad = frame[length - 18];
  ASSERT_LT(pad, 4u);
  ASSERT_EQ(frame[length - 17], 6);
  const std::uint32_t end = length - 18 - pad;
  const std::uint8_t* ip = frame.data() + 14;
  const std::uint8_t* esp = ip + 20;
  const std::uint8_t* tcp = esp + kEspBytes;
  EXPECT_EQ(ip[9], 50);
  EXPECT_EQ(Big32(esp), 0x1234ABCDu);
  EXPECT_EQ(Big32(esp + 4), 42u);
  EXPECT_EQ(Big16(tcp), 1025);
  EXPECT_EQ(Big16(tcp + 2), 23);
  EXPECT_EQ(Big32(tcp + 4), 0x00C0FFEEu);
  EXPECT_EQ(Big32(tcp + 8), 45u);
  const std::uint32_t tcpLength = end - (14 + 20 + kEspBytes);
  EXPECT_EQ(OnesSum(tcp, tcpLength, PseudoIpv4Sum(ip, 6, tcpLength)), 0xFFFFu) << "TCP checksum";
  // The association keeps the TCP sequence number the frame carries, not
  // the ESP sequence number.
  EXPECT_EQ(Get32(Entry() + kTcpSequence), 0x00C0FFEEu);
  EXPECT_EQ(Get32(Entry() + kCounter), 42u);
}

INSTANTIATE_TEST_SUITE_P(EspModes, EspIpSecFrame, testing::Values(1u, 2u));

}  // namespace esp_transport_checksum
