// Flow segments: the field table, the segment check, the packet types a
// segment can match and the field vector that extracts its fields.
#include "sdk/oxa/adapters/module7/norl_flow.h"

#include <cstring>

#include "sdk/oxa/adapters/module7/norl_flex_tables.h"

namespace {

// One row of the field table. A field's number is its row in kFields and also its bit in a
// segment's match mask, and ExtractField tests the numbers 5 to 7, 24 and 25 directly, so rows
// cannot be moved or inserted without changing that code and the partner numbers.
struct FieldInfo {
  // Header bits that using the field adds to its segment. Fields 6 and 7 have 0 here, so the IP
  // version must come from the caller or from another field.
  std::uint32_t hdr;
  // Counted from the start of the field's own protocol header, not from the start of the packet.
  std::uint16_t offset;  // bits
  std::uint16_t size;    // bits
  std::uint8_t prot_outer;
  std::uint8_t prot_inner;
  std::int8_t partner;   // field sharing a word, -1: none
};

// Protocol 0 marks the fields whose protocol depends on the segment's headers.
constexpr FieldInfo kFields[NORL_FLOW_FIELD_COUNT] = {
    {0x1, 0, 48, 1, 4, -1},       {0x1, 48, 48, 1, 4, -1},      {0x2, 96, 16, 1, 4, -1},
    {0x2, 112, 16, 1, 4, -1},     {0x1, 96, 16, 9, 10, -1},     {0x4, 8, 8, 0, 0, -1},
    {0x0, 64, 8, 0, 0, 7},        {0x0, 72, 8, 0, 0, 6},        {0x4, 96, 32, 32, 33, -1},
    {0x4, 128, 32, 32, 33, -1},   {0x8, 64, 128, 40, 41, -1},   {0x8, 192, 128, 40, 41, -1},
    {0x40, 0, 16, 49, 49, -1},    {0x40, 16, 16, 49, 49, -1},   {0x80, 0, 16, 53, 53, -1},
    {0x80, 16, 16, 53, 53, -1},   {0x100, 0, 16, 96, 96, -1},   {0x100, 16, 16, 96, 96, -1},
    {0x40, 104, 8, 49, 49, -1},   {0x10, 112, 32, 118, 118, -1}, {0x10, 192, 32, 118, 118, -1},
    {0x10, 64, 48, 118, 118, -1}, {0x10, 144, 48, 118, 118, -1}, {0x10, 48, 16, 118, 118, -1},
    {0x20, 0, 8, 0, 0, 25},       {0x20, 8, 8, 0, 0, 24},       {0x200, 96, 32, 64, 64, -1},
};

// A run of packet types with both ends included: {22, 24} stands for 22, 23 and 24.
struct Range {
  std::uint16_t first;
  std::uint16_t last;
};

// Packet-type sets as ranges, closed by {0, 0}.
constexpr Range kEthOuter[] = {{1, 2},     {6, 7},     {10, 11},   {22, 24},   {26, 31},   {33, 38},
                               {40, 46},   {48, 53},   {55, 61},   {63, 68},   {70, 76},   {78, 83},
                               {85, 90},   {92, 97},   {99, 104},  {106, 112}, {114, 119}, {121, 127},
                               {129, 134}, {136, 142}, {144, 149}, {151, 153}, {256, 259}, {264, 267},
                               {272, 273}, {275, 275}, {0, 0}};
// Outer and inner segments use separate sets because the same header bit selects different packet
// types at each position.
constexpr Range kEthInner[] = {{73, 76}, {78, 83}, {85, 87}, {139, 142}, {144, 149}, {151, 153}, {0, 0}};
constexpr Range kVlanInner[] = {{58, 61}, {63, 68}, {70, 72}, {124, 127}, {129, 134}, {136, 138}, {0, 0}};
constexpr Range kArp[] = {{11, 11}, {0, 0}};
// Shares no packet type with kIpv6Outer, so ANDing both would leave nothing.
constexpr Range kIpv4Outer[] = {{22, 24}, {26, 31}, {33, 38}, {40, 46},   {48, 53},   {55, 61},  {63, 68},
                                {70, 76}, {78, 83}, {85, 87}, {256, 259}, {272, 273}, {0, 0}};
constexpr Range kIpv4Inner[] = {{29, 31},   {33, 35},   {44, 46},   {48, 50},   {59, 61},   {63, 65},
                                {74, 76},   {78, 80},   {95, 97},   {99, 101},  {110, 112}, {114, 116},
                                {125, 127}, {129, 131}, {140, 142}, {144, 146}, {0, 0}};
constexpr Range kIpv6Outer[] = {{88, 90},   {92, 97},   {99, 104},  {106, 112}, {114, 119},
                                {121, 127}, {129, 134}, {136, 142}, {144, 149}, {151, 153},
                                {264, 267}, {275, 275}, {0, 0}};
constexpr Range kIpv6Inner[] = {{36, 38},   {40, 42},   {51, 53},   {55, 57},   {66, 68},   {70, 72},
                                {81, 83},   {85, 87},   {117, 119}, {121, 123}, {132, 134}, {136, 138},
                                {147, 149}, {151, 153}, {0, 0}};
constexpr Range kIcmpOuter[] = {{28, 28}, {0, 0}};
constexpr Range kIcmpInner[] = {{35, 35}, {42, 42}, {50, 50},   {57, 57},   {65, 65},   {72, 72},
                                {80, 80}, {87, 87}, {94, 94},   {101, 101}, {108, 108}, {116, 116},
                                {123, 123}, {131, 131}, {138, 138}, {146, 146}, {153, 153}, {0, 0}};
// Serves both segment positions; the IP sets tell them apart. Type 24 is in kIpv4Outer but not in
// kIpv4Inner, while 31 is in both.
constexpr Range kUdp[] = {{24, 24}, {31, 31}, {38, 38}, {46, 46},   {53, 53},   {61, 61},   {68, 68},
                          {76, 76}, {83, 83}, {90, 90}, {97, 97},   {104, 104}, {112, 112}, {119, 119},
                          {127, 127}, {134, 134}, {142, 142}, {149, 149}, {0, 0}};
constexpr Range kTcp[] = {{26, 26},   {33, 33},   {40, 40},   {48, 48},   {55, 55},   {63, 63},   {70, 70},
                          {78, 78},   {85, 85},   {92, 92},   {99, 99},   {106, 106}, {114, 114}, {121, 121},
                          {126, 126}, {129, 129}, {136, 136}, {144, 144}, {151, 151}, {0, 0}};
constexpr Range kSctp[] = {{27, 27},   {34, 34},   {41, 41},   {49, 49},   {56, 56},   {64, 64},
                           {71, 71},   {79, 79},   {86, 86},   {93, 93},   {100, 100}, {107, 107},
                           {115, 115}, {122, 122}, {130, 130}, {137, 137}, {145, 145}, {152, 152}, {0, 0}};
// Applied only for an outer segment that names no ICMP, UDP, TCP or SCTP header.
constexpr Range kTunnel[] = {{43, 46},   {48, 53},   {55, 61},   {63, 68},   {70, 76},   {78, 83},
                             {85, 87},   {109, 112}, {114, 119}, {121, 127}, {129, 134}, {136, 142},
                             {144, 149}, {151, 153}, {0, 0}};

// 1024 / 32 = 32 words, the same size as the ptypes array of NORL_FLOW_BUILD.
constexpr std::uint32_t kPtypeWords = NORL_PTYPE_COUNT / 32;

// ANDs the set given by ranges into bitmap.
void AndSet(std::uint32_t* bitmap, const Range* ranges) {
  // The ranges of one table are alternatives, so they are joined here first; ANDing them into
  // bitmap one by one would leave nothing, as they do not overlap.
  std::uint32_t set[kPtypeWords] = {};
  // Only a zero last ends the walk, so a table without the closing {0, 0} would be read past its
  // end.
  for (const Range* r = ranges; r->last != 0; ++r) {
    // Packet type p is bit p % 32 of word p / 32: {63, 68} sets bit 31 of word 1 and bits 0 to 4
    // of word 2. The last number must stay below NORL_PTYPE_COUNT, or the write leaves the array.
    for (std::uint32_t p = r->first; p <= r->last; ++p) set[p / 32] |= 1u << (p % 32);
  }
  for (std::uint32_t w = 0; w < kPtypeWords; ++w) bitmap[w] &= set[w];
}

// Counts the set bits by clearing the lowest one each round: 0x44 becomes 0x40, then 0, giving 2.
std::uint32_t Count(std::uint32_t value) {
  std::uint32_t n = 0;
  for (; value != 0; value &= value - 1) ++n;
  return n;
}

// Appends one 16-bit word to the field vector. It indexes norl_blk_sizes by build->blk without a
// check, relying on norl_flow_process_segments having checked the block. When the vector is full
// nothing is written and the count stays.
NORL_STATUS AddWord(NORL_FLOW_BUILD* build, std::uint8_t prot, std::uint16_t off) {
  const NORL_BLK_SIZES& s = norl_blk_sizes[build->blk];
  if (build->es_cnt >= s.fv_width || build->es_cnt >= NORL_MAX_FV_WORDS) return NORL_ERR_MAX_LIMIT;
  // A reversed block fills from the top: with a width of 24, the first word goes to slot 23 and
  // the second to slot 22. es_cnt counts upward either way.
  const std::uint32_t pos = s.reverse ? s.fv_width - 1u - build->es_cnt : build->es_cnt;
  build->es[pos].prot_id = prot;
  build->es[pos].off = off;
  ++build->es_cnt;
  return NORL_SUCCESS;
}

// Works out where a field lies in its protocol header, records that in the field's xtrct and adds
// the words that cover it. Fields must come in ascending order with their xtrct records zeroed
// beforehand, because a nonzero prot_id is taken to mean that a partner is already extracted.
NORL_STATUS ExtractField(NORL_FLOW_BUILD* build, std::uint32_t seg_idx, std::uint32_t field) {
  if (field >= NORL_FLOW_FIELD_COUNT) return NORL_ERR_NOT_IMPL;
  NORL_FLOW_SEG* seg = &build->prof->segs[seg_idx];
  const FieldInfo& info = kFields[field];
  // Segment 0 holds the outer headers. A 0 from the table is replaced below, where the protocol
  // depends on the segment's IP version.
  std::uint8_t prot = seg_idx == 0 ? info.prot_outer : info.prot_inner;
  int adjust = 0;
  if (field >= 5 && field <= 7) {
    if (seg->hdrs & NORL_FLOW_HDR_IPV4) {
      prot = seg_idx == 0 ? 32 : 33;
    } else if (seg->hdrs & NORL_FLOW_HDR_IPV6) {
      prot = seg_idx == 0 ? 40 : 41;
      adjust = field == 5 ? -4 : (field == 6 ? -8 : -16);
    } else {
      prot = 0;
    }
  } else if (field == 24 || field == 25) {
    prot = (seg->hdrs & NORL_FLOW_HDR_IPV4) ? 98 : 100;
  }
  // Fields 6 and 7 share a word only in IPv4.
  int partner = info.partner;
  if ((field == 6 || field == 7) && !(seg->hdrs & NORL_FLOW_HDR_IPV4)) partner = -1;

  NORL_FLOW_XTRCT& x = seg->fields[field].xtrct;
  x.prot_id = prot;
  // Bits become the byte offset of the containing 16-bit word: bit 72 lies in word 4, so off is 8.
  x.off = static_cast<std::uint16_t>((info.offset / 16) * 2);
  // The rest of the position within that word. Field 5 starts at bit 8 in IPv4 and, with the
  // adjustment, at 8 - 4 = 4 in IPv6.
  x.disp = static_cast<std::uint8_t>((info.offset + adjust) % 16);
  x.idx = build->es_cnt;
  // Rounds up to whole words, counting the bits skipped at the front. A 48-bit field at
  // displacement 0 gives 63 / 16 = 3 words; 8 bits at displacement 8 give 31 / 16 = 1.
  const std::uint32_t words = (x.disp + info.size + 15u) / 16u;
  std::uint16_t off = x.off;
  for (std::uint32_t i = 0; i < words; ++i, off = static_cast<std::uint16_t>(off + 2)) {
    if (partner >= 0) {
      const NORL_FLOW_XTRCT& p = seg->fields[partner].xtrct;
      // The partner's match bit alone is not enough, since it is set before the partner's turn
      // comes. With 6 and 7 both matched in IPv4, field 6 finds prot_id 0 in field 7 and adds the
      // word at offset 8; field 7 then finds it present and skips it.
      if (((seg->match >> partner) & 1u) && p.prot_id != 0 && p.off == off) continue;
    }
    const NORL_STATUS status = AddWord(build, prot, off);
    if (status != NORL_SUCCESS) return status;
  }
  return NORL_SUCCESS;
}

// Raw fields are placed by byte offset from the start of the segment's headers, so the header size
// must be known; a segment for which norl_flow_hdr_size returns 0 is refused.
NORL_STATUS ExtractRaws(NORL_FLOW_BUILD* build, std::uint32_t seg_idx) {
  NORL_FLOW_SEG* seg = &build->prof->segs[seg_idx];
  if (seg->raws_cnt == 0) return NORL_SUCCESS;
  if (seg->raws_cnt > NORL_FLOW_MAX_RAWS) return NORL_ERR_MAX_LIMIT;
  const std::uint16_t hdr_size = norl_flow_hdr_size(seg);
  if (hdr_size == 0) return NORL_ERR_PARAM;
  const NORL_BLK_SIZES& s = norl_blk_sizes[build->blk];
  for (std::uint32_t r = 0; r < seg->raws_cnt; ++r) {
    NORL_FLOW_RAW& raw = seg->raws[r];
    // Raw bytes must lie behind the known headers. The check also keeps the unsigned subtraction
    // below from wrapping.
    if (raw.offset < hdr_size) return NORL_ERR_PARAM;
    const std::uint32_t d = raw.offset - hdr_size;
    raw.xtrct.prot_id = 15;
    // Extraction works on even byte offsets, so an odd distance starts one byte earlier and is
    // made up by 8 bits of displacement. With 42 bytes of headers and raw offset 45, d is 3, off
    // is 2 and disp is 8.
    raw.xtrct.off = static_cast<std::uint16_t>(d & ~1u);
    raw.xtrct.disp = (d & 1u) ? 8 : 0;
    raw.xtrct.idx = build->es_cnt;
    // Continuing that example, a length of 4 bytes gives (32 + 8 + 15) / 16 = 3 words, at offsets
    // 2, 4 and 6.
    const std::uint32_t words = (raw.length * 8u + raw.xtrct.disp + 15u) / 16u;
    std::uint32_t off = raw.xtrct.off;
    for (std::uint32_t i = 0; i < words; ++i, off += 2) {
      if (build->es_cnt >= s.profiles || build->es_cnt >= NORL_MAX_FV_WORDS) return NORL_ERR_MAX_LIMIT;
      build->es[build->es_cnt].prot_id = 15;
      build->es[build->es_cnt].off = static_cast<std::uint16_t>(off & 0xFF);
      ++build->es_cnt;
    }
  }
  return NORL_SUCCESS;
}

}  // namespace

// Marks a field for matching, stores its locations and adds the header it implies. Returns the
// segment's resulting header bits; an unknown field leaves the segment unchanged, and a null
// segment gives 0.
std::uint32_t norl_flow_set_field(NORL_FLOW_SEG* seg, std::uint32_t field, std::uint16_t val_loc,
                                  std::uint16_t mask_loc, std::uint16_t last_loc, bool range) {
  if (seg == nullptr) return 0;
  if (field >= NORL_FLOW_FIELD_COUNT) return seg->hdrs;
  seg->match |= 1ull << field;
  if (range) seg->range |= 1ull << field;
  NORL_FLOW_FLD& f = seg->fields[field];
  f.kind = range ? NORL_FLOW_FLD_RANGE : NORL_FLOW_FLD_VALUE;
  f.val_loc = val_loc;
  f.mask_loc = mask_loc;
  f.last_loc = last_loc;
  seg->hdrs |= kFields[field].hdr;
  return seg->hdrs;
}

std::uint32_t norl_flow_set_field_kind2(NORL_FLOW_SEG* seg, std::uint32_t field, std::uint16_t val_loc,
                                        std::uint16_t mask_loc, std::uint16_t last_loc) {
  if (seg == nullptr) return 0;
  if (field >= NORL_FLOW_FIELD_COUNT) return seg->hdrs;
  // Reuses the value path for the masks, locations and header bits; the kind it stores is then
  // overwritten.
  norl_flow_set_field(seg, field, val_loc, mask_loc, last_loc, false);
  seg->fields[field].kind = NORL_FLOW_FLD_KIND2;
  return seg->hdrs;
}

// Returns the raw count after the call. A result above NORL_FLOW_MAX_RAWS tells the caller that
// this field was not stored: the third call returns 3.
std::uint8_t norl_flow_add_raw_field(NORL_FLOW_SEG* seg, std::uint32_t offset, std::uint16_t length,
                                     std::uint16_t val_loc, std::uint16_t mask_loc) {
  if (seg == nullptr) return 0;
  if (seg->raws_cnt < NORL_FLOW_MAX_RAWS) {
    NORL_FLOW_RAW& r = seg->raws[seg->raws_cnt];
    r.offset = offset;
    r.kind = NORL_FLOW_FLD_RAW;
    r.val_loc = val_loc;
    r.mask_loc = mask_loc;
    r.length = length;
  }
  // The count keeps growing (so an extraction sees too many), but never wraps.
  if (seg->raws_cnt != 0xFF) ++seg->raws_cnt;
  return seg->raws_cnt;
}

// Checks header combinations only, not fields. A count of 0 passes.
NORL_STATUS norl_flow_validate_segments(const NORL_FLOW_SEG* segs, std::uint8_t count) {
  if (segs == nullptr) return NORL_ERR_PARAM;
  for (std::uint8_t i = 0; i < count; ++i) {
    const std::uint32_t h = segs[i].hdrs;
    // At least one of the bits from ETH to SCTP must be set and no higher bit may be, so TUNNEL is
    // refused here too.
    if ((h & 0x1FF) == 0 || (h & ~0x1FFu) != 0) return NORL_ERR_PARAM;
    // A segment describes one header stack, so it may name at most one network header and, below,
    // one transport header. IPV4 with IPV6 counts 2 and fails.
    if (Count(h & (NORL_FLOW_HDR_IPV4 | NORL_FLOW_HDR_IPV6 | NORL_FLOW_HDR_ARP)) > 1) return NORL_ERR_PARAM;
    if (Count(h & (NORL_FLOW_HDR_ICMP | NORL_FLOW_HDR_TCP | NORL_FLOW_HDR_UDP | NORL_FLOW_HDR_SCTP)) > 1) {
      return NORL_ERR_PARAM;
    }
  }
  return NORL_SUCCESS;
}

std::uint16_t norl_flow_hdr_size(const NORL_FLOW_SEG* seg) {
  if (seg == nullptr) return 0;
  const std::uint32_t h = seg->hdrs;
  // The link-layer part is counted even when the segment does not name ETH: IPV4 with UDP gives 14
  // + 20 + 8 = 42.
  std::uint16_t size = (h & NORL_FLOW_HDR_VLAN) ? 16 : 14;
  if (h & NORL_FLOW_HDR_IPV4) {
    size += 20;
  } else if (h & NORL_FLOW_HDR_IPV6) {
    size += 40;
  } else if (h & NORL_FLOW_HDR_ARP) {
    size += 28;
  } else if (h & (NORL_FLOW_HDR_ICMP | NORL_FLOW_HDR_TCP | NORL_FLOW_HDR_UDP | NORL_FLOW_HDR_SCTP)) {
    // A transport header without a network header has no known start, so the size is reported as
    // invalid.
    return 0;
  }
  if (h & NORL_FLOW_HDR_ICMP) {
    size += 8;
  } else if (h & NORL_FLOW_HDR_TCP) {
    size += 20;
  } else if (h & NORL_FLOW_HDR_UDP) {
    size += 8;
  } else if (h & NORL_FLOW_HDR_SCTP) {
    size += 12;
  }
  return size;
}

// Turns a field mask and header bits into one segment for a field set. Mask bits from
// NORL_FLOW_FIELD_COUNT up are ignored, and the segment keeps what was added even when an error is
// returned.
NORL_STATUS norl_flow_build_field_set_segment(NORL_FLOW_SEG* seg, std::uint64_t fields, std::uint32_t hdrs) {
  if (seg == nullptr) return NORL_ERR_PARAM;
  for (std::uint32_t f = 0; f < NORL_FLOW_FIELD_COUNT; ++f) {
    if ((fields >> f) & 1u) {
      // A field set only selects what to extract, so the fields carry no value, mask or last
      // location.
      norl_flow_set_field(seg, f, NORL_FLOW_LOC_NONE, NORL_FLOW_LOC_NONE, NORL_FLOW_LOC_NONE, false);
    }
  }
  seg->hdrs |= hdrs;
  constexpr std::uint32_t kAllowed =
      NORL_FLOW_HDR_IPV4 | NORL_FLOW_HDR_IPV6 | NORL_FLOW_HDR_TCP | NORL_FLOW_HDR_UDP | NORL_FLOW_HDR_SCTP;
  // Checked after the fields have added their headers, so a field can cause the refusal: field 24
  // brings in ICMP and ends here.
  if (seg->hdrs & ~kAllowed) return NORL_ERR_PARAM;
  // Exactly one IP version is required. Field 12 alone implies just TCP and fails; with IPV4
  // passed in hdrs it succeeds.
  if (Count(seg->hdrs & (NORL_FLOW_HDR_IPV4 | NORL_FLOW_HDR_IPV6)) != 1 ||
      Count(seg->hdrs & (NORL_FLOW_HDR_TCP | NORL_FLOW_HDR_UDP | NORL_FLOW_HDR_SCTP)) > 1) {
    return NORL_ERR_CFG;
  }
  return NORL_SUCCESS;
}

// Fills build from its profile in two passes: first the packet types that fit all segments, then
// the field vector. The caller sets blk and prof. On an error the build may be partly filled and
// must not be used.
NORL_STATUS norl_flow_process_segments(NORL_HW* hw, NORL_FLOW_BUILD* build) {
  (void)hw;
  if (build == nullptr || build->prof == nullptr || build->blk >= NORL_BLK_COUNT ||
      build->prof->segs_cnt > NORL_FLOW_MAX_SEGS) {
    return NORL_ERR_PARAM;
  }
  // Packet types.
  for (std::uint32_t w = 0; w < kPtypeWords; ++w) build->ptypes[w] = 0xFFFFFFFFu;
  for (std::uint32_t i = 0; i < build->prof->segs_cnt; ++i) {
    const std::uint32_t h = build->prof->segs[i].hdrs;
    const bool outer = i == 0;
    if (h & NORL_FLOW_HDR_ETH) AndSet(build->ptypes, outer ? kEthOuter : kEthInner);
    // VLAN in the outer segment and ARP in the inner one do not narrow the set.
    if ((h & NORL_FLOW_HDR_VLAN) && !outer) AndSet(build->ptypes, kVlanInner);
    if ((h & NORL_FLOW_HDR_ARP) && outer) AndSet(build->ptypes, kArp);
    if (h & NORL_FLOW_HDR_IPV4) {
      AndSet(build->ptypes, outer ? kIpv4Outer : kIpv4Inner);
    } else if (h & NORL_FLOW_HDR_IPV6) {
      AndSet(build->ptypes, outer ? kIpv6Outer : kIpv6Inner);
    }
    if (h & NORL_FLOW_HDR_ICMP) {
      AndSet(build->ptypes, outer ? kIcmpOuter : kIcmpInner);
    } else if (h & NORL_FLOW_HDR_UDP) {
      AndSet(build->ptypes, kUdp);
    } else if (h & NORL_FLOW_HDR_TCP) {
      AndSet(build->ptypes, kTcp);
    } else if (h & NORL_FLOW_HDR_SCTP) {
      AndSet(build->ptypes, kSctp);
    } else if ((h & NORL_FLOW_HDR_TUNNEL) && outer) {
      AndSet(build->ptypes, kTunnel);
    }
  }
  // Field vector.
  for (std::uint32_t i = 0; i < NORL_MAX_FV_WORDS; ++i) {
    // Gives every slot the unused marker, so slots that no field fills hold no leftovers from an
    // earlier build.
    build->es[i].prot_id = 0xFF;
    build->es[i].off = 0x1FF;
  }
  build->es_cnt = 0;
  NORL_STATUS status = NORL_SUCCESS;
  // Block 1 begins with a fixed word, so its fields start at index 1. It must be added before any
  // field.
  if (build->blk == 1) status = AddWord(build, 0xFF, 20);
  for (std::uint32_t i = 0; i < build->prof->segs_cnt && status == NORL_SUCCESS; ++i) {
    const NORL_FLOW_SEG& seg = build->prof->segs[i];
    // Match bits beyond the field table would be passed over by the loop below, so they are
    // refused instead.
    if ((seg.match >> NORL_FLOW_FIELD_COUNT) != 0) status = NORL_ERR_NOT_IMPL;
    for (std::uint32_t f = 0; f < NORL_FLOW_FIELD_COUNT && status == NORL_SUCCESS; ++f) {
      if ((seg.match >> f) & 1u) status = ExtractField(build, i, f);
    }
    // Raw words follow the table fields of the same segment, and the outer segment's words all
    // come before the inner one's.
    if (status == NORL_SUCCESS) status = ExtractRaws(build, i);
  }
  if (status != NORL_SUCCESS) return status;
  // Only blocks 2 and 3 are accepted; for the others the status is an error although the build has
  // been filled.
  if (build->blk != 2 && build->blk != 3) return NORL_ERR_NOT_IMPL;
  return NORL_SUCCESS;
}
