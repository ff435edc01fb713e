// CTSL2, CTSL3 and SIA tag headers: reading and programming the adapter's tag
// settings, filling pushed tag records, and the tag header length.
#include "diagnostics/src/voskpacket_tags.h"

#include <cstdlib>
#include <cstring>

#include "diagnostics/src/voskapi.h"
#include "sdk/oxa/src/devicefilter_i.h"
#include "sdk/oxa/src/oxa.h"

namespace {

constexpr std::uint8_t kBroadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
// Filler that the CTSL3 builder puts into the three halves at offsets 4 and 8 of its image; no
// code here reads it back.
constexpr std::uint32_t kTagMarker = 0x02DA5487;
constexpr std::uint32_t kFailureMask = 0x900000;

// The two setting words and three bit positions of a tag kind; all 0 when
// the family has no such operation.
struct TagSettings {
  std::uint32_t word1 = 0;
  std::uint32_t word2 = 0;
  std::uint32_t position[3] = {0, 0, 0};
};

// The read status is dropped on purpose: the words and positions start at 0, so a family without
// the operation yields zero for each setting and the getters can still return success.
TagSettings ReadSettings(OXA_ADAPTER_HANDLE adapter, std::uint32_t kind) {
  TagSettings s;
  (void)OxaGetVlanEtherTypeSettings(adapter, kind, &s.word1, &s.word2, &s.position[0], &s.position[1],
                                    &s.position[2]);
  return s;
}

// A field of a setting word moved down by a bit position.
std::uint32_t Field(std::uint32_t word, std::uint32_t mask, std::uint32_t position) {
  // Shifting a 32-bit value by 32 or more is undefined in C++, so such a position yields 0. With
  // word 0x140000, mask 0x7C0000 and position 18 the result is 5; with position 0 the masked bits
  // stay where they are and the result is 0x140000, which is why the builders check the range
  // again.
  return position < 32 ? (word & mask) >> position : 0;
}

// Fills the first 12 bytes of a CTSL2 or SIA image, which PutTagFront later copies to the frame
// unchanged. CTSL3 images have no such part, because that header sits inside an IP header.
void SetAddresses(VOSK_ADAPTER_NODE* node, std::uint8_t* image) {
  std::memcpy(image, node->MacAddress, 6);
  std::memcpy(image + 6, kBroadcast, 6);
}

}  // namespace

OXA_STATUS _VoskGetCtsl2TagSettings(OXA_ADAPTER_HANDLE adapter, std::uint32_t* cmdTagLength,
                                    std::uint16_t* tagEtherType) {
  const TagSettings s = ReadSettings(adapter, VOSK_OFFLOAD_CTSL2_TAG);
  if (cmdTagLength != nullptr) *cmdTagLength = Field(s.word1, 0x7C0000, s.position[0]);
  if (tagEtherType != nullptr) *tagEtherType = static_cast<std::uint16_t>(s.word2);
  return OXA_SUCCESS;
}

OXA_STATUS _VoskGetCtsl3TagSettings(OXA_ADAPTER_HANDLE adapter, std::uint32_t* tagLength,
                                    std::uint8_t* nextHeader, std::uint32_t* firstWord) {
  const TagSettings s = ReadSettings(adapter, VOSK_OFFLOAD_CTSL3_TAG);
  if (tagLength != nullptr) *tagLength = Field(s.word2, 0x780000, s.position[0]);
  if (nextHeader != nullptr) *nextHeader = static_cast<std::uint8_t>(s.word2);
  if (firstWord != nullptr) *firstWord = s.word1;
  return OXA_SUCCESS;
}

OXA_STATUS _VoskGetSiaTagSettings(OXA_ADAPTER_HANDLE adapter, std::uint32_t* greFlag,
                                  std::uint32_t* noInnerTypeFlag, std::uint32_t* skipLength) {
  const TagSettings s = ReadSettings(adapter, VOSK_OFFLOAD_SIA_TAG);
  if (greFlag != nullptr) *greFlag = Field(s.word1, 0x10000, s.position[1]);
  if (noInnerTypeFlag != nullptr) *noInnerTypeFlag = Field(s.word1, 0x20000, s.position[2]);
  if (skipLength != nullptr) *skipLength = Field(s.word1, 0x7C0000, s.position[0]);
  return OXA_SUCCESS;
}

OXA_STATUS _VoskSetSiaTagSettings(OXA_ADAPTER_HANDLE adapter, std::uint16_t vlanId,
                                  std::uint16_t etherType, std::uint16_t greWord) {
  const TagSettings s = ReadSettings(adapter, VOSK_OFFLOAD_SIA_TAG);
  // Only the low 16 bits are replaced. The upper half holds the two flags and the skip length that
  // _VoskGetSiaTagSettings reads, so overwriting the whole word would lose them.
  const std::uint32_t word1 = (s.word1 & 0xFFFF0000u) | greWord;
  // The top four bits are kept and the VLAN id goes above the EtherType: id 100 with type 0x0800
  // gives 0x00640800 in the lower 28 bits. The id must fit 12 bits, or it would mix with the kept
  // ones.
  const std::uint32_t word2 =
      (s.word2 & 0xF0000000u) | static_cast<std::uint32_t>(vlanId) << 16 | etherType;
  return OxaSetVlanEtherTypes(adapter, word1, word2);
}

void _VoskBuildCtsl2TagHeader(VOSK_ADAPTER_NODE* node, VOSK_PACKET_HEADER* record, std::uint32_t index) {
  if (node == nullptr || record == nullptr) return;
  std::uint32_t length = 0;
  std::uint16_t ether_type = 0;
  (void)_VoskGetCtsl2TagSettings(node->AdapterHandle, &length, &ether_type);
  // The length is a count of 16-bit words. WriteCtsl2 refuses more than 31, so an out-of-range
  // setting is logged and replaced by 0 here to keep the record writable.
  if (length > 31) {
    OxaDebugPrint(kFailureMask,
                  "Error: CTSL2 CMD Tag Length exceed the maximum allowed. Set it to zero to prevent a crash\n");
    OxaDebugPrint(kFailureMask, "CmdTagLength = %d\n", length);
    length = 0;
  }
  // Each build draws 0, 1 or 2 VLAN tags at random. The adapter's double VLAN mode is switched to
  // match before the frame is written, so adapter state and frame belong together.
  const std::uint32_t tags = static_cast<std::uint32_t>(std::rand()) % 3;
  (void)OxaSetDoubleVlanMode(node->AdapterHandle, tags == 2 ? TRUE : FALSE);
  std::uint8_t* h = record->Header;
  record->HeaderType = VOSK_HEADER_CTSL2_TAG;
  // The fixed 16 bytes are two addresses (12), the tag EtherType (2) and the inner type (2). Two
  // VLAN tags and 3 command words give 8 + 6 + 16 = 30. WriteCtsl2 recomputes this sum from the
  // image and rejects a record where it differs, so both must change together.
  record->HeaderLength = 4 * tags + 2 * length + 16;
  SetAddresses(node, h);
  _VoskImageSet16(h, VOSK_CTSL2_TAG_ETHER_TYPE_OFFSET, ether_type);
  _VoskImageSet16(h, VOSK_CTSL2_INNER_TYPE_OFFSET, _VoskGetTagInnerType(node, index));
  _VoskImageSet32(h, VOSK_CTSL2_VLAN_TAG_COUNT_OFFSET, tags);
  _VoskImageSet32(h, VOSK_CTSL2_CMD_TAG_LENGTH_OFFSET, length);
}

void _VoskBuildCtsl3TagHeader(VOSK_ADAPTER_NODE* node, VOSK_PACKET_HEADER* record, std::uint32_t index) {
  if (node == nullptr || record == nullptr) return;
  const std::uint32_t inner = _VoskGetTagInnerType(node, index);
  std::uint32_t length = 0;
  std::uint8_t next_header = 0;
  std::uint32_t first_word = 0;
  (void)_VoskGetCtsl3TagSettings(node->AdapterHandle, &length, &next_header, &first_word);
  // Here the length counts 32-bit words, and 15 of them make the longest header, 4 * 15 + 16 = 76
  // bytes. The image must have room for it, since the loop below writes straight into it.
  if (length > 15) {
    OxaDebugPrint(kFailureMask,
                  "Error: CTSL3 CMD Tag Length exceed the maximum allowed. Set it to zero to prevent a crash\n");
    OxaDebugPrint(kFailureMask, "CmdTagLength = %d,\n", length);
    length = 0;
  }
  std::uint8_t* h = record->Header;
  record->HeaderType = VOSK_HEADER_CTSL3_TAG;
  record->HeaderLength = 4 * length + 16;
  _VoskImageSet32(h, VOSK_CTSL3_FIRST_WORD_OFFSET, first_word);
  _VoskImageSet32(h, 4, kTagMarker);
  _VoskImageSet32(h, 8, kTagMarker);   // low half of the 64-bit value
  _VoskImageSet32(h, 12, static_cast<std::uint32_t>(next_header) << 24);
  for (std::uint32_t k = 0; k < length; ++k) {
    // The multiplication moves the low byte of the inner type to the top byte and drops the rest:
    // 6 gives 0x06000001. The later words just hold their index, so length 3 gives that word, then
    // 1 and 2.
    _VoskImageSet32(h, VOSK_CTSL3_TAG_WORDS_OFFSET + 4 * k, k == 0 ? inner * 0x1000000u + 1 : k);
  }
}

void _VoskBuildSiaTagHeader(VOSK_ADAPTER_NODE* node, VOSK_PACKET_HEADER* record, std::uint32_t index) {
  if (node == nullptr || record == nullptr) return;
  std::uint32_t gre = 0;
  std::uint32_t no_inner_type = 0;
  std::uint32_t skip = 0;
  (void)_VoskGetSiaTagSettings(node->AdapterHandle, &gre, &no_inner_type, &skip);
  if (skip > 29) {
    OxaDebugPrint(kFailureMask,
                  "Error: SIA Skip Length exceed the maximum allowed. Set it to zero to prevent a crash\n");
    OxaDebugPrint(kFailureMask, "SiaSkipLength = %d\n", skip);
    skip = 0;
  }
  std::uint8_t* h = record->Header;
  const std::uint32_t tags = static_cast<std::uint32_t>(std::rand()) % 3;
  _VoskImageSet32(h, VOSK_SIA_VLAN_TAG_COUNT_OFFSET, tags);
  (void)OxaSetDoubleVlanMode(node->AdapterHandle, tags == 2 ? TRUE : FALSE);
  record->HeaderType = VOSK_HEADER_SIA_TAG;
  _VoskImageSet32(h, VOSK_SIA_SKIP_LENGTH_OFFSET, skip);
  // Base length without the optional parts: 14 is two addresses and the EtherType. For 2 tags,
  // skip length 3, GRE over IPv4 and an inner type, the sum runs 8 + 6 + 14 = 28, then 32, 52 and
  // finally 54.
  std::uint32_t length = 4 * tags + 2 * skip + 14;
  std::uint32_t gre_word = 0;
  std::uint16_t ether_type = 0x8847;
  if (gre != 0) {
    gre_word = 0x8848;
    length += 4;
    // In the GRE form the EtherType names the IP header that WriteSia copies in front of the GRE
    // word, so its 20 or 40 bytes are counted here. Without GRE the type stays 0x8847 and no IP
    // copy is made.
    ether_type = _VoskGetTagInnerType(node, index);
    length += ether_type == 0x0800 ? 20 : 40;
  }
  _VoskImageSet32(h, VOSK_SIA_GRE_WORD_OFFSET, gre_word);
  _VoskImageSet16(h, VOSK_SIA_TAG_ETHER_TYPE_OFFSET, ether_type);
  (void)_VoskSetSiaTagSettings(node->AdapterHandle, tags != 0 ? 100 : 0, ether_type,
                               static_cast<std::uint16_t>(gre_word));
  // WriteSia recognises the inner type by its being non-zero in the image, so the 2 bytes are
  // added to the length together with the field.
  if (no_inner_type == 0) {
    _VoskImageSet16(h, VOSK_SIA_INNER_TYPE_OFFSET, _VoskGetTagInnerType(node, index));
    length += 2;
  }
  record->HeaderLength = length;
  SetAddresses(node, h);
}

std::uint32_t _VoskGetTagHeaderLength(VOSK_ADAPTER_NODE* node, std::uint32_t mask) {
  if (node == nullptr || node->PacketHeaderStack == nullptr) return 0;
  VOSK_PACKET_HEADER_STACK* stack = node->PacketHeaderStack;
  const std::uint16_t count = _VoskGetHeaderCount(stack);
  for (std::uint32_t i = 0; i < count; ++i) {
    const VOSK_PACKET_HEADER& r = stack->Headers[i];
    if ((r.HeaderType == VOSK_HEADER_CTSL2_TAG && (mask & VOSK_OFFLOAD_CTSL2_TAG) != 0) ||
        (r.HeaderType == VOSK_HEADER_CTSL3_TAG && (mask & VOSK_OFFLOAD_CTSL3_TAG) != 0) ||
        (r.HeaderType == VOSK_HEADER_SIA_TAG && (mask & VOSK_OFFLOAD_SIA_TAG) != 0))
      return r.HeaderLength;
  }
  return 0;
}
