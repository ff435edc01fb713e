// CTSL2, CTSL3 and SIA tag headers: settings read from and programmed into
// the default machine's Frandle 10G adapter, the pushed records the builders
// fill, and the same builders on a 1G Hosmi adapter that has no tag settings.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "diagnostics/src/tests/packet_node_fixture.h"
#include "diagnostics/src/voskpacket.h"
#include "diagnostics/src/voskpacket_tags.h"
#include "diagnostics/src/voskpacket_write.h"
#include "sdk/oxa/src/device_i.h"

namespace {

// Tag setting words of the Frandle adapter: CTSL2, CTSL3 and SIA pairs.
constexpr std::uint32_t kCtsl2Word1 = 0x5B80;
constexpr std::uint32_t kCtsl2Word2 = 0x5B84;
constexpr std::uint32_t kCtsl3Word1 = 0x5B88;
constexpr std::uint32_t kCtsl3Word2 = 0x5B8C;
constexpr std::uint32_t kSiaWord1 = 0x5B00;
constexpr std::uint32_t kSiaWord2 = 0x5B04;
// Double VLAN mode: a bit in each of two control registers.
constexpr std::uint32_t kDmaTxControl = 0x4A80;
constexpr std::uint32_t kExtendedControl = 0x0018;

// Each test programs raw setting words, pushes records innermost first, then checks the record,
// the registers or the written bytes. The tag builders read the words during the push, so a
// WriteRegister must come before the Push it is meant to shape.
class TagTest : public OpenedNodeTest<kFrandleDeviceId> {
 protected:
  void WriteRegister(std::uint32_t offset, std::uint32_t value) {
    ASSERT_EQ(OxaWriteMacRegister32(node_->AdapterHandle, offset, value), OXA_SUCCESS);
  }
  std::uint32_t ReadRegister(std::uint32_t offset) {
    std::uint32_t value = 0;
    // A fatal ASSERT needs a void function, so a failed read is only recorded here and the test
    // goes on with whatever value holds, which starts at 0.
    EXPECT_EQ(OxaReadMacRegister32(node_->AdapterHandle, offset, &value), OXA_SUCCESS);
    return value;
  }
  bool DoubleVlan() {
    // Both bits must be set: one register switched without the other reads as off.
    return (ReadRegister(kDmaTxControl) & (1u << 3)) != 0 && (ReadRegister(kExtendedControl) & (1u << 26)) != 0;
  }
  // A seed after which the next rand() % 3 is the wanted tag count.
  static unsigned SeedForTags(std::uint32_t tags) {
    // The search has no upper bound, so tags must be 0, 1 or 2; a larger value can never equal a
    // remainder of 3 and would loop forever.
    for (unsigned seed = 1;; ++seed) {
      std::srand(seed);
      if (static_cast<std::uint32_t>(std::rand()) % 3 == tags) {
        // The trial draw has used up the number that was looked for. Seeding again rewinds the
        // generator, so the builder's draw gets that same number, provided nothing else calls
        // rand() in between.
        std::srand(seed);
        return seed;
      }
    }
  }
};

// Offsets here count into the record's own image, not into the written frame: the VLAN tag count,
// for one, is a field of the record that the frame bytes do not carry.
std::uint32_t TagField32(const VOSK_PACKET_HEADER* r, std::uint32_t offset) {
  return _VoskImageGet32(r->Header, offset);
}
std::uint16_t TagField16(const VOSK_PACKET_HEADER* r, std::uint32_t offset) {
  return _VoskImageGet16(r->Header, offset);
}

TEST_F(TagTest, SettingsAreReadFromTheAdaptersWords) {
  // The length field starts at bit 18. All the bits below it and bit 31 are set as well, so
  // reading back exactly 5 shows that the neighbours are masked off.
  WriteRegister(kCtsl2Word1, 5u << 18 | 0x8003FFFF);
  WriteRegister(kCtsl2Word2, 0x80008909);
  WriteRegister(kCtsl3Word1, 0xA1B2C3D4);
  // The CTSL3 length starts at bit 19, one higher than in the CTSL2 word, and the next header is
  // the low byte: 9 << 19 with 0x32 and bit 31 makes 0x80480032.
  WriteRegister(kCtsl3Word2, 0x80000000 | 9u << 19 | 0x32);
  // Three fields share this word above its low half: bit 16 turns the GRE form on, bit 17 leaves
  // the inner type out, and the skip length starts at bit 18.
  WriteRegister(kSiaWord1, 29u << 18 | 1u << 16 | 0x1234);
  std::uint32_t length = 0;
  std::uint16_t ether_type = 0;
  ASSERT_EQ(_VoskGetCtsl2TagSettings(node_->AdapterHandle, &length, &ether_type), OXA_SUCCESS);
  EXPECT_EQ(length, 5u);
  EXPECT_EQ(ether_type, 0x8909);
  std::uint8_t next_header = 0;
  std::uint32_t first_word = 0;
  ASSERT_EQ(_VoskGetCtsl3TagSettings(node_->AdapterHandle, &length, &next_header, &first_word), OXA_SUCCESS);
  EXPECT_EQ(length, 9u);
  EXPECT_EQ(next_header, 0x32);
  EXPECT_EQ(first_word, 0xA1B2C3D4u);
  // Starting from 9, a value neither flag can take, shows that both outputs are really written,
  // the zero included.
  std::uint32_t gre = 9;
  std::uint32_t no_inner = 9;
  ASSERT_EQ(_VoskGetSiaTagSettings(node_->AdapterHandle, &gre, &no_inner, &length), OXA_SUCCESS);
  EXPECT_EQ(gre, 1u);
  EXPECT_EQ(no_inner, 0u);
  EXPECT_EQ(length, 29u);
  WriteRegister(kSiaWord1, 1u << 17);
  ASSERT_EQ(_VoskGetSiaTagSettings(node_->AdapterHandle, &gre, &no_inner, &length), OXA_SUCCESS);
  EXPECT_EQ(gre, 0u);
  EXPECT_EQ(no_inner, 1u);
  EXPECT_EQ(length, 0u);
  // Every output may be left out.
  EXPECT_EQ(_VoskGetCtsl2TagSettings(node_->AdapterHandle, nullptr, nullptr), OXA_SUCCESS);
  EXPECT_EQ(_VoskGetCtsl3TagSettings(node_->AdapterHandle, nullptr, nullptr, nullptr), OXA_SUCCESS);
  EXPECT_EQ(_VoskGetSiaTagSettings(node_->AdapterHandle, nullptr, nullptr, nullptr), OXA_SUCCESS);
}

TEST_F(TagTest, SiaSettingsTakeTheGreWordVlanAndEtherType) {
  WriteRegister(kSiaWord1, 0x0FDF5555);
  WriteRegister(kSiaWord2, 0xA7654B21);
  // Only the named fields may change. In word 1 the low half 0x5555 becomes the GRE word 0x8848
  // and 0x0FDF stays; in word 2 the top digit A stays, VLAN 100 (0x064) replaces 0x765 and 0x86DD
  // replaces 0x4B21, giving 0xA06486DD.
  ASSERT_EQ(_VoskSetSiaTagSettings(node_->AdapterHandle, 100, 0x86DD, 0x8848), OXA_SUCCESS);
  EXPECT_EQ(ReadRegister(kSiaWord1), 0x0FDF8848u);
  EXPECT_EQ(ReadRegister(kSiaWord2), 0xA0000000u | 100u << 16 | 0x86DD);
}

TEST_F(TagTest, Ctsl2PushTakesTheSettingsAndARandomTagCount) {
  WriteRegister(kCtsl2Word1, 3u << 18);
  WriteRegister(kCtsl2Word2, 0x80008909);
  // Two tags come first so that the next push, with none, has to switch double VLAN mode off
  // again; starting with 0 would not show that.
  for (std::uint32_t tags : {2u, 0u, 1u}) {
    SCOPED_TRACE(tags);
    ASSERT_EQ(_VoskClearPacketHeaders(node_), OXA_SUCCESS);
    Push(VOSK_HEADER_TCP);
    Push(VOSK_HEADER_IPV6);
    SeedForTags(tags);
    VOSK_PACKET_HEADER* tag = Push(VOSK_HEADER_CTSL2_TAG);
    ASSERT_NE(tag, nullptr);
    EXPECT_EQ(tag->HeaderType, VOSK_HEADER_CTSL2_TAG);
    // The 16 fixed bytes are two addresses, the EtherType and the inner type. The command length
    // of 3 counts 2-byte words, hence 6, and each VLAN tag adds 4: two tags give 30.
    EXPECT_EQ(tag->HeaderLength, 4 * tags + 6 + 16);
    EXPECT_EQ(std::memcmp(tag->Header, node_->MacAddress, 6), 0);
    EXPECT_EQ(std::vector<std::uint8_t>(tag->Header + 6, tag->Header + 12), std::vector<std::uint8_t>(6, 0xFF));
    EXPECT_EQ(TagField16(tag, VOSK_CTSL2_TAG_ETHER_TYPE_OFFSET), 0x8909);
    EXPECT_EQ(TagField16(tag, VOSK_CTSL2_INNER_TYPE_OFFSET), 0x86DD);
    EXPECT_EQ(TagField32(tag, VOSK_CTSL2_VLAN_TAG_COUNT_OFFSET), tags);
    EXPECT_EQ(TagField32(tag, VOSK_CTSL2_CMD_TAG_LENGTH_OFFSET), 3u);
    EXPECT_EQ(DoubleVlan(), tags == 2);
  }
  // The written tag: addresses, the tags, the EtherType, the command words, the inner type.
  ASSERT_EQ(_VoskClearPacketHeaders(node_), OXA_SUCCESS);
  Push(VOSK_HEADER_TCP);
  Push(VOSK_HEADER_IPV4);
  SeedForTags(2);
  Push(VOSK_HEADER_CTSL2_TAG);
  std::uint32_t total = 0;
  ASSERT_EQ(_VoskComputeHeaderLengths(node_, &total), OXA_SUCCESS);
  ASSERT_EQ(total, 30u + 20 + 20);
  std::uint32_t length = 0;
  ASSERT_EQ(_VoskFixupLengthFields(node_, 3, &length), OXA_SUCCESS);
  std::vector<std::uint8_t> frame(256, 0xEE);
  std::uint32_t planned = total;
  ASSERT_EQ(_VoskWriteHeaders(node_, frame.data(), &planned), total);
  // The 18 bytes behind the addresses are VLAN 30, VLAN 100, the EtherType 0x8909, the command
  // words 0, 1 and 2 with their low byte first, and the inner type 0x0800 for IPv4.
  EXPECT_EQ(std::vector<std::uint8_t>(frame.begin() + 12, frame.begin() + 30),
            (std::vector<std::uint8_t>{0x81, 0, 0, 0x1E, 0x81, 0, 0, 0x64, 0x89, 0x09, 0, 0, 1, 0, 2, 0, 0x08, 0}));
}

TEST_F(TagTest, Ctsl3PushFillsTheTagWords) {
  WriteRegister(kCtsl3Word1, 0x11223344);
  WriteRegister(kCtsl3Word2, 0x80000000 | 2u << 19 | 0x3B);
  Push(VOSK_HEADER_TCP);
  VOSK_PACKET_HEADER* tag = Push(VOSK_HEADER_CTSL3_TAG);
  ASSERT_NE(tag, nullptr);
  EXPECT_EQ(tag->HeaderType, VOSK_HEADER_CTSL3_TAG);
  // 16 fixed bytes plus 4 for each of the 2 words set in the length field.
  EXPECT_EQ(tag->HeaderLength, 24u);
  EXPECT_EQ(TagField32(tag, 0), 0x11223344u);
  EXPECT_EQ(TagField32(tag, 4), 0x02DA5487u);
  EXPECT_EQ(TagField32(tag, 8), 0x02DA5487u);
  // The next header from the setting word, 0x3B, lands in the top byte. The word at 16 does the
  // same with the protocol of the record below: 6 for TCP here, 0x11 for UDP further down.
  EXPECT_EQ(TagField32(tag, 12), 0x3B000000u);
  EXPECT_EQ(TagField32(tag, 16), 0x06000001u);
  EXPECT_EQ(TagField32(tag, 20), 0x00000001u);
  // Offset 24 is the first word past the tag's length, so it must stay untouched.
  EXPECT_EQ(TagField32(tag, 24), 0u);
  // An IP header over it carries protocol 50.
  EXPECT_EQ(Push(VOSK_HEADER_IPV4)->Header[8], 50);
  WriteRegister(kCtsl3Word2, 15u << 19);
  ASSERT_EQ(_VoskClearPacketHeaders(node_), OXA_SUCCESS);
  Push(VOSK_HEADER_UDP);
  tag = Push(VOSK_HEADER_CTSL3_TAG);
  EXPECT_EQ(tag->HeaderLength, 16u + 60);
  EXPECT_EQ(TagField32(tag, 16), 0x11000001u);
  // With 15 extra words the tag is 76 bytes long, and this is its last word, at offset 72. It
  // holds its own index, 14, as the word at 20 held 1 above.
  EXPECT_EQ(TagField32(tag, 16 + 4 * 14), 14u);
}

TEST_F(TagTest, SiaPushWithoutGreLabelsTheFrame) {
  WriteRegister(kSiaWord1, 7u << 18);
  WriteRegister(kSiaWord2, 0x50000000);
  Push(VOSK_HEADER_UDP);
  Push(VOSK_HEADER_IPV4);
  SeedForTags(0);
  VOSK_PACKET_HEADER* tag = Push(VOSK_HEADER_SIA_TAG);
  ASSERT_NE(tag, nullptr);
  EXPECT_EQ(tag->HeaderType, VOSK_HEADER_SIA_TAG);
  // Without GRE the tag is 16 fixed bytes plus 2 for each of the 7 skip words, with no IP header
  // counted in.
  EXPECT_EQ(tag->HeaderLength, 16u + 2 * 7);
  EXPECT_EQ(TagField16(tag, VOSK_SIA_TAG_ETHER_TYPE_OFFSET), 0x8847);
  EXPECT_EQ(TagField32(tag, VOSK_SIA_GRE_WORD_OFFSET), 0u);
  EXPECT_EQ(TagField16(tag, VOSK_SIA_INNER_TYPE_OFFSET), 0x0800);
  EXPECT_EQ(TagField32(tag, VOSK_SIA_SKIP_LENGTH_OFFSET), 7u);
  EXPECT_EQ(TagField32(tag, VOSK_SIA_VLAN_TAG_COUNT_OFFSET), 0u);
  EXPECT_EQ(std::memcmp(tag->Header, node_->MacAddress, 6), 0);
  // The adapter's SIA words: no GRE word, VLAN 0, the label EtherType.
  EXPECT_EQ(ReadRegister(kSiaWord1), 7u << 18);
  // The push fills in the low half with the EtherType 0x8847 and keeps the top digit 5 that was
  // programmed.
  EXPECT_EQ(ReadRegister(kSiaWord2), 0x50008847u);
  EXPECT_FALSE(DoubleVlan());
}

TEST_F(TagTest, SiaPushOverGreCountsTheOuterIpHeader) {
  struct Case {
    std::uint32_t inner_ip;
    std::uint32_t no_inner_type;
    std::uint32_t tags;
    std::uint16_t ether_type;
    std::uint32_t length;
  };
  // The length terms are 14 for addresses and EtherType, 4 per VLAN tag, 6 for three skip words, 4
  // for GRE, 20 or 40 for the outer IP header, and 2 for the inner type unless bit 17 drops it.
  // The cases come to 50, 72 and 66.
  const Case cases[] = {{VOSK_HEADER_IPV4, 0, 1, 0x0800, 14 + 4 + 6 + 4 + 20 + 2},
                        {VOSK_HEADER_IPV6, 1, 2, 0x86DD, 14 + 8 + 6 + 4 + 40},
                        {VOSK_HEADER_IPV6, 0, 0, 0x86DD, 14 + 6 + 4 + 40 + 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    // Both words are written anew for each case, because the push itself stores the GRE word, the
    // VLAN and the EtherType in them.
    WriteRegister(kSiaWord1, 3u << 18 | 1u << 16 | c.no_inner_type << 17);
    WriteRegister(kSiaWord2, 0);
    ASSERT_EQ(_VoskClearPacketHeaders(node_), OXA_SUCCESS);
    Push(VOSK_HEADER_UDP);
    Push(c.inner_ip);
    SeedForTags(c.tags);
    VOSK_PACKET_HEADER* tag = Push(VOSK_HEADER_SIA_TAG);
    EXPECT_EQ(tag->HeaderLength, c.length);
    EXPECT_EQ(TagField16(tag, VOSK_SIA_TAG_ETHER_TYPE_OFFSET), c.ether_type);
    EXPECT_EQ(TagField32(tag, VOSK_SIA_GRE_WORD_OFFSET), 0x8848u);
    EXPECT_EQ(TagField16(tag, VOSK_SIA_INNER_TYPE_OFFSET), c.no_inner_type != 0 ? 0 : c.ether_type);
    EXPECT_EQ(ReadRegister(kSiaWord1) & 0xFFFF, 0x8848u);
    // The VLAN field is 100 as soon as there is one tag and 0 without any: the first case reads
    // 0x00640800, the last 0x000086DD.
    EXPECT_EQ(ReadRegister(kSiaWord2), (c.tags != 0 ? 100u << 16 : 0u) | c.ether_type);
    EXPECT_EQ(DoubleVlan(), c.tags == 2);
    // The writer lays down exactly the length the builder counted.
    std::uint32_t total = 0;
    ASSERT_EQ(_VoskComputeHeaderLengths(node_, &total), OXA_SUCCESS);
    std::uint32_t length = 0;
    ASSERT_EQ(_VoskFixupLengthFields(node_, 3, &length), OXA_SUCCESS);
    std::vector<std::uint8_t> frame(512, 0xEE);
    std::uint32_t planned = total;
    ASSERT_EQ(_VoskWriteHeaders(node_, frame.data(), &planned), total);
    // The outer IP header follows the addresses, the VLAN tags and the EtherType: at 18, 22 and 14
    // in the three cases.
    const std::uint8_t* ip = frame.data() + 12 + 4 * c.tags + 2;
    EXPECT_EQ(ip[0] >> 4, c.inner_ip == VOSK_HEADER_IPV4 ? 4 : 6);
    // The IP header inside the tag must name GRE, protocol 47, and not the UDP that was pushed;
    // IPv4 keeps this at byte 9, IPv6 at byte 6.
    EXPECT_EQ(c.inner_ip == VOSK_HEADER_IPV4 ? ip[9] : ip[6], 47);
    const std::uint8_t* gre_word = ip + (c.inner_ip == VOSK_HEADER_IPV4 ? 20 : 40);
    // Four GRE bytes, zero flags and then the type 0x8848, followed by the first skip word, which
    // is 0.
    EXPECT_EQ(std::vector<std::uint8_t>(gre_word, gre_word + 6), (std::vector<std::uint8_t>{0, 0, 0x88, 0x48, 0, 0}));
  }
}

TEST_F(TagTest, OverlongSiaSkipLengthIsLoggedAndDropped) {
  // 29 is the largest skip length kept. Running it last, with the log started anew in each round,
  // also shows that it brings no message of its own.
  for (std::uint32_t skip : {30u, 31u, 29u}) {
    SCOPED_TRACE(skip);
    StartLog(0x100000);
    WriteRegister(kSiaWord1, skip << 18 | 1u << 17);
    ASSERT_EQ(_VoskClearPacketHeaders(node_), OXA_SUCCESS);
    Push(VOSK_HEADER_UDP);
    SeedForTags(0);
    VOSK_PACKET_HEADER* tag = Push(VOSK_HEADER_SIA_TAG);
    const std::string log = LogText();
    const bool dropped = skip > 29;
    EXPECT_EQ(TagField32(tag, VOSK_SIA_SKIP_LENGTH_OFFSET), dropped ? 0u : skip);
    // Bit 17 drops the inner type, so the fixed part is 14 and not 16: 29 gives 72 bytes, while 30
    // and 31 fall back to 14.
    EXPECT_EQ(tag->HeaderLength, 14u + (dropped ? 0 : 2 * skip));
    EXPECT_EQ(log.find("Error: SIA Skip Length exceed the maximum allowed. Set it to zero to prevent a crash\n") !=
                  std::string::npos,
              dropped);
    EXPECT_EQ(log.find("SiaSkipLength = " + std::to_string(skip) + "\n") != std::string::npos, dropped);
  }
}

TEST_F(TagTest, TagHeaderLengthOfTheFirstTagTheMaskNames) {
  WriteRegister(kCtsl2Word1, 0);
  WriteRegister(kCtsl3Word2, 1u << 19);
  WriteRegister(kSiaWord1, 1u << 17);
  Push(VOSK_HEADER_TCP);
  Push(VOSK_HEADER_CTSL3_TAG)->HeaderLength = 20;
  Push(VOSK_HEADER_IPV4);
  SeedForTags(1);
  Push(VOSK_HEADER_CTSL2_TAG);   // 20
  Push(VOSK_HEADER_SIA_TAG)->HeaderLength = 33;
  // This second CTSL2 record gets a length of its own, so the lookups below show which one is
  // found: 20 means the inner record, 99 would mean this one.
  Push(VOSK_HEADER_CTSL2_TAG)->HeaderLength = 99;
  EXPECT_EQ(_VoskGetTagHeaderLength(node_, VOSK_OFFLOAD_CTSL3_TAG), 20u);
  EXPECT_EQ(_VoskGetTagHeaderLength(node_, VOSK_OFFLOAD_CTSL2_TAG), 20u);
  EXPECT_EQ(_VoskGetTagHeaderLength(node_, VOSK_OFFLOAD_SIA_TAG), 33u);
  // A mask may name more than one kind. The answer is then still 20, not the 33 of the SIA record
  // further out.
  EXPECT_EQ(_VoskGetTagHeaderLength(node_, 0x50000000), 20u);
  EXPECT_EQ(_VoskGetTagHeaderLength(node_, 0x60000000), 20u);
  EXPECT_EQ(_VoskGetTagHeaderLength(node_, 0x0FFFFFFF), 0u);
  EXPECT_EQ(_VoskGetTagHeaderLength(nullptr, 0x70000000), 0u);
  // The length pass gives every tag record the length of the first of its kind.
  std::uint32_t total = 0;
  EXPECT_EQ(_VoskComputeHeaderLengths(node_, &total), OXA_SUCCESS);
  // Record 5 is the outer CTSL2 tag that was set to 99 above.
  EXPECT_EQ(stack()->Headers[5].HeaderLength, 20u);
  ASSERT_EQ(_VoskClearPacketHeaders(node_), OXA_SUCCESS);
  Push(VOSK_HEADER_TCP);
  EXPECT_EQ(_VoskGetTagHeaderLength(node_, VOSK_OFFLOAD_CTSL3_TAG), 0u);
  // A full stack without tags: nothing past its eight records is looked at.
  for (int i = 0; i < 7; ++i) Push(VOSK_HEADER_UDP);
  // The two words behind the records are made to look like a ninth record, a CTSL2 tag of length
  // 77. A search running past the eighth would return 77 instead of 0.
  stack()->FtagWord0 = 77;
  stack()->FtagWord1 = VOSK_HEADER_CTSL2_TAG;
  EXPECT_EQ(_VoskGetTagHeaderLength(node_, 0x70000000), 0u);
  stack()->FtagWord0 = 0;
  stack()->FtagWord1 = 0;
}

// Over GRE with no IP record of the tag's EtherType on a full stack, the GRE
// word follows the EtherType directly.
TEST_F(TagTest, SiaOverGreWithoutAnIpRecordCopiesNoHeader) {
  WriteRegister(kSiaWord1, 1u << 16 | 1u << 17);
  for (int i = 0; i < 7; ++i) Push(VOSK_HEADER_UDP);
  SeedForTags(0);
  VOSK_PACKET_HEADER* tag = Push(VOSK_HEADER_SIA_TAG);
  ASSERT_EQ(_VoskGetHeaderCount(stack()), 8u);
  // The stack holds no IP record, so the EtherType is set by hand to make the writer look for an
  // IPv4 header. The word set next poses as such a record just past the full stack, where it must
  // not be found.
  _VoskImageSet16(tag->Header, VOSK_SIA_TAG_ETHER_TYPE_OFFSET, 0x0800);
  stack()->FtagWord1 = VOSK_HEADER_IPV4;
  std::vector<std::uint8_t> frame(256, 0xEE);
  std::uint32_t planned = 256;
  EXPECT_EQ(_VoskWriteHeaders(node_, frame.data(), &planned), tag->HeaderLength);
  // The tag ends after 18 bytes: EtherType, zero flags and the GRE word. The 0xEE behind them is
  // the buffer's fill, so no header was copied.
  EXPECT_EQ(std::vector<std::uint8_t>(frame.begin() + 12, frame.begin() + 19),
            (std::vector<std::uint8_t>{0x08, 0x00, 0, 0, 0x88, 0x48, 0xEE}));
  stack()->FtagWord1 = 0;
}

TEST_F(TagTest, BuildersWithoutARecordDoNothing) {
  _VoskBuildCtsl2TagHeader(node_, nullptr, 0);
  _VoskBuildCtsl3TagHeader(node_, nullptr, 0);
  _VoskBuildSiaTagHeader(node_, nullptr, 0);
  // The record starts zeroed, so a builder that touched it without a node would show in its type
  // or length.
  VOSK_PACKET_HEADER record{};
  _VoskBuildCtsl2TagHeader(nullptr, &record, 0);
  _VoskBuildCtsl3TagHeader(nullptr, &record, 0);
  _VoskBuildSiaTagHeader(nullptr, &record, 0);
  EXPECT_EQ(record.HeaderType, 0u);
  EXPECT_EQ(record.HeaderLength, 0u);
}

// With a CTSL3 or SIA tag offload on, IP options and IPv6 extension headers
// are left out of the header lengths; the 600-byte segmentation offload sets
// the TCP segment size.
// The default machine's Mendo 10G adapter offers the SIA tag offload.
class TagOffloadTest : public OpenedNodeTest<0x5C62> {};

TEST_F(TagOffloadTest, EnabledOffloadsShapeTheHeaderLengths) {
  struct Case {
    std::uint32_t mask;
    std::uint32_t ipv4;
    std::uint32_t ipv6;
    std::uint32_t segment;
  };
  std::uint32_t default_segment = 0;
  ASSERT_EQ(OxaGetOffloadValue(node_->AdapterHandle, &default_segment), OXA_SUCCESS);
  // With no offload, the options add 4 bytes to 20 and the extension header adds 8 to 40. The SIA
  // offload removes both additions; the segmentation offload leaves them and changes only the
  // segment size.
  const Case cases[] = {{0, 24, 48, default_segment},
                        {VOSK_OFFLOAD_SIA_TAG, 20, 40, default_segment},
                        {0x20000, 24, 48, 600}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mask);
    // The mode has to be set before the pushes, since the TCP record already carries its segment
    // size when Push returns.
    ASSERT_EQ(OxaSetOffloadMode(node_->AdapterHandle, c.mask), OXA_SUCCESS);
    ASSERT_EQ(OxaGetEnabledOffloads(node_->AdapterHandle), c.mask);
    ASSERT_EQ(_VoskClearPacketHeaders(node_), OXA_SUCCESS);
    VOSK_PACKET_HEADER* tcp = Push(VOSK_HEADER_TCP);
    EXPECT_EQ(tcp->SegmentSize, c.segment);
    VOSK_PACKET_HEADER* ipv4 = Push(VOSK_HEADER_IPV4);
    // Three no-operation options; the zero byte behind them ends the list, which makes 4 option
    // bytes.
    std::memset(ipv4->Header + 20, 1, 3);
    VOSK_PACKET_HEADER* ipv6 = Push(VOSK_HEADER_IPV6);
    ipv6->HasExtensionHeaders = 1;
    ipv6->ExtensionLength = 8;
    std::uint32_t total = 0;
    ASSERT_EQ(_VoskComputeHeaderLengths(node_, &total), OXA_SUCCESS);
    EXPECT_EQ(ipv4->HeaderLength, c.ipv4);
    EXPECT_EQ(ipv6->HeaderLength, c.ipv6);
  }
  // The mode is held by the adapter, not by the packet stack, so clearing the headers would not
  // turn it off.
  ASSERT_EQ(OxaSetOffloadMode(node_->AdapterHandle, 0), OXA_SUCCESS);
}

// A family without tag settings: every length reads 0.
class TagWithoutSettingsTest : public OpenedNodeTest<kHosmiDeviceId> {};

TEST_F(TagWithoutSettingsTest, TagsTakeTheirFixedPartsOnly) {
  // The outputs start at 7 so that the zeros checked below must have been written by the call,
  // which reports success even without settings.
  std::uint32_t length = 7;
  std::uint16_t ether_type = 7;
  ASSERT_EQ(_VoskGetCtsl2TagSettings(node_->AdapterHandle, &length, &ether_type), OXA_SUCCESS);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(ether_type, 0u);
  for (std::uint32_t tags : {0u, 1u, 2u}) {
    ASSERT_EQ(_VoskClearPacketHeaders(node_), OXA_SUCCESS);
    Push(VOSK_HEADER_IPV4);
    std::srand(1);
    for (unsigned seed = 1;; ++seed) {
      std::srand(seed);
      // The same search as SeedForTags, which belongs to the other fixture.
      if (static_cast<std::uint32_t>(std::rand()) % 3 == tags) {
        std::srand(seed);
        break;
      }
    }
    EXPECT_EQ(Push(VOSK_HEADER_CTSL2_TAG)->HeaderLength, 16 + 4 * tags) << tags;
  }
  ASSERT_EQ(_VoskClearPacketHeaders(node_), OXA_SUCCESS);
  Push(VOSK_HEADER_TCP);
  VOSK_PACKET_HEADER* ctsl3 = Push(VOSK_HEADER_CTSL3_TAG);
  // No setting words means no extra words: only the 16 fixed bytes remain, with the first word and
  // the next header both 0.
  EXPECT_EQ(ctsl3->HeaderLength, 16u);
  EXPECT_EQ(TagField32(ctsl3, 0), 0u);
  EXPECT_EQ(TagField32(ctsl3, 12), 0u);
}

}  // namespace
