// IPsec frames from the current security association of the default
// machine's 1G adapter that keeps IPsec tables: AH and ESP headers with the
// association's SPI and advancing sequence counter, and the ESP trailer with
// the IPv4 length and checksum of the longer frame.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "diagnostics/src/tests/packet_node_fixture.h"
#include "diagnostics/src/tests/packet_offload_context.h"
#include "diagnostics/src/tests/packet_wire_reference.h"
#include "diagnostics/src/voskapi.h"
#include "diagnostics/src/voskpacket.h"
#include "diagnostics/src/voskpacket_build.h"
#include "diagnostics/src/voskpacket_generate.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicegen_i.h"

namespace packet_ipsec_build_test {

using packet_wire::Big16;
using packet_wire::Big32;
using packet_wire::OnesSum;

constexpr std::size_t kBufferSize = 16384 + 12;
constexpr std::uint16_t kPembrixDeviceId = 0x1AB0;
const std::uint8_t kPeer[6] = {0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F};

// Copies a word in host byte order through memcpy, so the byte offset needs no alignment. Table
// entries are written and read this way, while frame fields are read big-endian with Big16 and
// Big32.
void Put32(std::uint8_t* at, std::uint32_t value) { std::memcpy(at, &value, 4); }
std::uint32_t Get32(const std::uint8_t* at) {
  std::uint32_t value;
  std::memcpy(&value, at, 4);
  return value;
}

// Byte offsets of an association entry.
constexpr std::uint32_t kAddress = 32;
constexpr std::uint32_t kSpi = 36;
constexpr std::uint32_t kMode = 40;
constexpr std::uint32_t kTcpSequence = 44;
// Holds the last number used: a build raises it and sends the raised value, so 41 here puts 42
// into the frame.
constexpr std::uint32_t kCounter = 48;

// A test calls Associate, then Build, and compares the frame with the entry and the offload
// context left in the adapter. The node is shared by the whole suite, so SetUp has to reset what
// the cases depend on.
class PacketIpSecBuildTest : public OpenedNodeTest<kPembrixDeviceId> {
 protected:
  void SetUp() override {
    OpenedNodeTest::SetUp();
    std::srand(34);
    std::memset(&parameters_, 0, sizeof parameters_);
    parameters_.UseDefaultProtocolInfo = 1;
    // The 0xEE fill marks bytes no build has written, which shows where a frame ends.
    frame_.assign(kBufferSize, 0xEE);
    // An earlier test on the shared node may have left offload bit 0x2000 enabled.
    ASSERT_EQ(OxaSetOffloadMode(node_->AdapterHandle, 0), OXA_SUCCESS);
  }
  // One association, current, in the adapter's table.
  void Associate(std::uint32_t mode, std::uint32_t counter, std::uint32_t offloads = 0) {
    // The array covers the adapter's full table size although only entry 0 is filled. It is a
    // member, so the storage the table points to outlives this call.
    const std::uint32_t size = OxaGetIpSecSaTableSize(node_->AdapterHandle);
    ASSERT_GT(size, 0u);
    entries_.assign(size, OXA_IPSEC_SA_ENTRY{});
    auto* e = reinterpret_cast<std::uint8_t*>(&entries_[0]);
    for (std::uint32_t i = 0; i < 4; ++i) Put32(e + 4 * i, 0x11110000u + i);
    Put32(e + 16, 0x5A170000);
    Put32(e + kAddress, 0x0A000009);
    Put32(e + kSpi, 0x1234ABCD);
    Put32(e + kMode, mode);
    Put32(e + kTcpSequence, 0x00C0FFEE);
    Put32(e + kCounter, counter);
    OXA_IPSEC_SA_TABLE table = {entries_.data(), 1, 0, {1, 1, 0, 0}, 0};
    ASSERT_EQ(OxaSetIpSecSaTable(node_->AdapterHandle, &table), OXA_SUCCESS);
    std::uint8_t copy[56];
    ASSERT_EQ(OxaSelectIpSecSa(node_->AdapterHandle, 0, copy), OXA_SUCCESS);
    // Offloads are enabled last, once the association is selected; 0 keeps the disabled mode from
    // SetUp.
    if (offloads != 0) {
      ASSERT_TRUE(OxaIsOffloadSupported(node_->AdapterHandle, offloads));
      ASSERT_EQ(OxaSetOffloadMode(node_->AdapterHandle, offloads), OXA_SUCCESS);
    }
  }
  // Points into the adapter's own structure rather than at entries_, because the advanced counter
  // shows up there.
  static std::uint8_t* Entry() {
    OXA_ADAPTER_STRUCTURE* adapter = OxaGetAdapterStructure(node_->AdapterHandle);
    return reinterpret_cast<std::uint8_t*>(&adapter->IpSecSaTable.Entries[0]);
  }
  // The preset lands in bits 16 to 23 under a top byte of 0xFF, so preset 6 would give 0xFF060000.
  std::uint16_t Build(std::uint32_t preset, std::uint32_t size) {
    parameters_.PacketFormat = 0xFF000000u | preset << 16;
    parameters_.PacketSize = size;
    return _VoskGeneratePacket(node_, &parameters_, kPeer, 0, nullptr, frame_.data());
  }
  static OXA_TX_OFFLOAD_PARAMETERS StoredContext() {
    return packet_test::StoredTxOffloadContext(node_->AdapterHandle);
  }

  VOSK_TXRX_PARAMETERS parameters_;
  std::vector<std::uint8_t> frame_;
  std::vector<OXA_IPSEC_SA_ENTRY> entries_;
};

class EspTrailerTest : public PacketIpSecBuildTest, public testing::WithParamInterface<std::uint32_t> {};

// For size 120, 99 bytes are built, one pad byte aligns them to 100, and 18 fixed trailer bytes
// make 118. The room of 21 is the largest trailer, 3 + 18, so the frame never exceeds the size
// asked for: 122 gives 101 + 3 + 18 = 122.
TEST_P(EspTrailerTest, TrailerPadsToFourBytesAndTheIpv4HeaderCountsIt) {
  Associate(1, 41);
  const std::uint32_t size = GetParam();
  const std::uint16_t length = Build(VOSK_HEADER_ESP, size);
  // The builder leaves 21 bytes of room for the trailer.
  const std::uint32_t built = size - 21;
  // The outer modulo turns a pad of 4 into 0 when the built part is already aligned.
  const std::uint32_t pad = (4 - built % 4) % 4;
  ASSERT_EQ(length, built + pad + 18);
  EXPECT_EQ(std::memcmp(frame_.data(), kPeer, 6), 0);
  EXPECT_EQ(Big32(&frame_[30]), 0x0A000009u);   // the association's address
  EXPECT_EQ(frame_[23], 50);                    // ESP
  // The ESP header starts at 14 + 20 = 34, with the SPI first and the sequence number four bytes
  // later.
  EXPECT_EQ(Big32(&frame_[34]), 0x1234ABCDu);
  EXPECT_EQ(Big32(&frame_[38]), 42u);
  EXPECT_EQ(Get32(Entry() + kCounter), 42u);
  for (std::uint32_t i = 0; i < pad; ++i) EXPECT_EQ(frame_[built + i], i) << i;
  EXPECT_EQ(frame_[built + pad], pad);
  EXPECT_EQ(frame_[built + pad + 1], 6);
  // The last 16 bytes, where ESP carries its integrity check value, stay zero.
  for (std::uint32_t i = built + pad + 2; i < length; ++i) EXPECT_EQ(frame_[i], 0) << i;
  EXPECT_EQ(frame_[length], 0xEE);
  EXPECT_EQ(Big16(&frame_[16]), length - 14);
  EXPECT_EQ(OnesSum(&frame_[14], 20), 0xFFFFu);
  const OXA_TX_OFFLOAD_PARAMETERS context = StoredContext();
  EXPECT_EQ(context.TrailerLength, pad + 18);
  EXPECT_EQ(context.IpHeaderLength,
            20 + node_->PacketHeaderStack->Headers[1].HeaderLength + pad + 18);
}

// Four consecutive sizes reach every pad length: 1, 0, 3 and 2.
INSTANTIATE_TEST_SUITE_P(Sizes, EspTrailerTest, testing::Values(120u, 121u, 122u, 123u));

// The 21 bytes of trailer room are still taken off although AH adds no trailer, so 150 gives 129.
TEST_F(PacketIpSecBuildTest, AhFrameCarriesTheAssociationAndNoTrailer) {
  Associate(0, 7);
  const std::uint16_t length = Build(VOSK_HEADER_AH, 150);
  ASSERT_EQ(length, 150 - 21);
  EXPECT_EQ(frame_[23], 51);   // AH
  EXPECT_EQ(frame_[34], 6);    // next header TCP
  EXPECT_EQ(Big32(&frame_[38]), 0x1234ABCDu);
  EXPECT_EQ(Big32(&frame_[42]), 8u);
  EXPECT_EQ(OnesSum(&frame_[14], 20), 0xFFFFu);
  EXPECT_EQ(Big16(&frame_[16]), length - 14);
  // The TCP header behind the 36-byte AH: the association's sequence word.
  const std::uint8_t* tcp = &frame_[14 + 20 + 36];
  EXPECT_EQ(Big16(tcp), 1025);
  EXPECT_EQ(Big16(tcp + 2), 23);
  EXPECT_EQ(Big32(tcp + 4), 0x00C0FFEEu);
  EXPECT_EQ(Big32(tcp + 8), 45u);
  EXPECT_EQ(Get32(Entry() + kTcpSequence), 0x00C0FFEEu);
  // The next frame takes the next sequence number.
  ASSERT_EQ(Build(VOSK_HEADER_AH, 150), 150 - 21);
  EXPECT_EQ(Big32(&frame_[42]), 9u);
  EXPECT_EQ(Get32(Entry() + kCounter), 9u);
}

// With bit 0x2000 enabled the frame stops at 119 bytes, the IPv4 checksum at offset 24 stays zero
// and the stored trailer length is 0. The source address becomes 192.68.0.1.
TEST_F(PacketIpSecBuildTest, SegmentationOffloadLeavesTheTrailerAndChecksumToTheHardware) {
  Associate(2, 0, 0x2000);
  const std::uint16_t length = Build(VOSK_HEADER_ESP, 140);
  ASSERT_EQ(length, 140 - 21);
  EXPECT_EQ(Big32(&frame_[26]), 0xC0440001u);
  EXPECT_EQ(Big16(&frame_[24]), 0);
  EXPECT_EQ(node_->PacketHeaderStack->Headers[0].OffloadKind, 2u);
  EXPECT_EQ(StoredContext().TrailerLength, 0);
}

}  // namespace packet_ipsec_build_test
