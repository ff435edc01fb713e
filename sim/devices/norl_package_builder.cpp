/*
 * Serializes a package image in two stages: the chained calls record sections, labels and
 * settings, and Build turns them into bytes. Table methods encode their rows and hand them to
 * Section, which checks the size and queues an item; Label queues names separately. Build runs the
 * items through one Packer for the configuration buffers and the labels through another for the
 * metadata buffers, then wraps both in the device segment behind a segment table. Section order
 * follows call order, and EndBuffer acts on the next section queued. Build keeps the recorded
 * input but overwrites what layout() returns.
 */
#include "sim/devices/norl_package_builder.h"

#include <algorithm>
#include <stdexcept>

namespace sim {

namespace {

// Writes the low byte first into bytes that must already exist; the vector is not grown. 0x1234 at
// 8 puts 0x34 in byte 8 and 0x12 in byte 9.
void Put16(std::vector<std::uint8_t>& v, std::size_t at, std::uint16_t x) {
  v[at] = static_cast<std::uint8_t>(x);
  v[at + 1] = static_cast<std::uint8_t>(x >> 8);
}
void Put32(std::vector<std::uint8_t>& v, std::size_t at, std::uint32_t x) {
  Put16(v, at, static_cast<std::uint16_t>(x));
  Put16(v, at + 2, static_cast<std::uint16_t>(x >> 16));
}
void Append16(std::vector<std::uint8_t>& v, std::uint16_t x) {
  v.push_back(static_cast<std::uint8_t>(x));
  v.push_back(static_cast<std::uint8_t>(x >> 8));
}
// Cuts the name at room bytes and writes no terminator: a shorter name ends in the zeros the
// caller filled the vector with, and one that fills the room has no zero after it in the field.
void PutName(std::vector<std::uint8_t>& v, std::size_t at, const std::string& name, std::size_t room) {
  std::copy_n(name.begin(), std::min(name.size(), room), v.begin() + static_cast<std::ptrdiff_t>(at));
}

constexpr std::size_t kBuffer = kNorlConfigBufferBytes;
constexpr std::size_t kSegmentHeader = 44;
constexpr std::size_t kMetadataSegment = 84;
constexpr std::uint32_t kMetadataType = 1;
constexpr std::uint32_t kDeviceType = 0x10;
constexpr std::size_t kLabelBytes = 66;
// A full label section takes 2 + 60 * 66 = 3962 bytes, within the 4084 a section may hold.
constexpr std::size_t kLabelsPerSection = 60;
// A full tunnel section takes 4 + 40 * 88 = 3524 bytes, also within that limit.
constexpr std::size_t kTunnelsPerSection = 40;
// The 12 bytes are the 4-byte buffer header and one 8-byte section entry.
constexpr std::size_t kMaxBuiltSectionBytes = kBuffer - 12;  // one section alone in a buffer
constexpr std::uint32_t kPaddingSection = 0x80000010u;  // a metadata section opening an empty metadata buffer

// Packs sections into 4096-byte buffers: entries first, data after them, each
// section's data on a 4-byte boundary.
struct Packer {
  // Points at the caller's bytes without copying them, so a vector passed to Add must stay alive
  // and unmoved until the Flush that writes it.
  struct Pending {
    std::uint32_t type;
    const std::vector<std::uint8_t>* data;
  };
  std::vector<std::vector<std::uint8_t>> buffers;
  std::vector<Pending> current;

  // Returns the end offset the sections would reach, not a yes or no. For sections of 5 and 3
  // bytes the entries end at 4 + 16 = 20, the first data ends at 25, and the second starts at 28
  // and ends at 31.
  static std::size_t Fits(const std::vector<Pending>& sections) {
    std::size_t end = 4 + 8 * sections.size();
    for (const Pending& p : sections) end = (end + 3) / 4 * 4 + p.data->size();
    return end;
  }
  void Flush() {
    // A break asked for when nothing is waiting therefore adds no empty buffer.
    if (current.empty()) return;
    std::vector<std::uint8_t> b(kBuffer, 0);
    // Offsets must advance exactly as in Fits, or a section accepted by Add could run past the
    // buffer.
    std::size_t end = 4 + 8 * current.size();
    for (std::size_t i = 0; i < current.size(); ++i) {
      end = (end + 3) / 4 * 4;
      Put32(b, 4 + 8 * i, current[i].type);
      Put16(b, 8 + 8 * i, static_cast<std::uint16_t>(end));
      Put16(b, 10 + 8 * i, static_cast<std::uint16_t>(current[i].data->size()));
      std::copy(current[i].data->begin(), current[i].data->end(), b.begin() + static_cast<std::ptrdiff_t>(end));
      end += current[i].data->size();
    }
    Put16(b, 0, static_cast<std::uint16_t>(current.size()));
    // The used length counts the header and entries but no padding after the last section.
    Put16(b, 2, static_cast<std::uint16_t>(end));
    buffers.push_back(std::move(b));
    current.clear();
  }
  void Add(std::uint32_t type, const std::vector<std::uint8_t>& data, bool break_before) {
    if (break_before) Flush();
    // Measured with the new section included, because its 8-byte entry also pushes back the data
    // of the sections before it. Data above 4084 bytes would not fit even after the flush, so
    // callers must keep to that limit.
    std::vector<Pending> next = current;
    next.push_back({type, &data});
    if (Fits(next) > kBuffer || next.size() > 511) Flush();
    current.push_back({type, &data});
  }
};

// The section type of a table kind of a pipeline block.
std::uint32_t TableSection(int block, std::uint32_t kind) {
  // Checked before the block lookup, so a bad number throws instead of reaching NorlPipelineBlock.
  if (block < 0 || block >= kNorlPipelineBlocks)
    throw std::out_of_range("the pipeline has blocks 0 to 4, not " + std::to_string(block));
  return NorlPipelineBlock(block).section_base + kind;
}

}  // namespace

std::array<std::uint8_t, kNorlTunnelEntryBytes> NorlBuilderTunnelEntry(std::uint16_t address) {
  std::array<std::uint8_t, kNorlTunnelEntryBytes> e{};
  e[0] = static_cast<std::uint8_t>(address);
  e[1] = static_cast<std::uint8_t>(address >> 8);
  // Key half at 4, inverted half at 24: exact on bytes 0-1 (the address), don't care elsewhere.
  for (std::size_t i = 0; i < 20; ++i) {
    e[4 + i] = 0xFF;
    e[24 + i] = 0xFF;
  }
  // A bit set in both halves is don't care, so exact bytes need complementary halves. For address
  // 0x10, bytes 24-25 become 10 00 and bytes 4-5 become EF FF.
  e[24] = static_cast<std::uint8_t>(address);
  e[25] = static_cast<std::uint8_t>(address >> 8);
  e[4] = static_cast<std::uint8_t>(~e[24]);
  e[5] = static_cast<std::uint8_t>(~e[25]);
  // The sum is cut to 8 bits; address 0x10 gives 0x3C at byte 44.
  for (std::size_t i = 44; i < kNorlTunnelEntryBytes; ++i) e[i] = static_cast<std::uint8_t>(address + i);
  return e;
}

NorlPackageBuilder::NorlPackageBuilder() = default;

NorlPackageBuilder& NorlPackageBuilder::Package(std::array<std::uint8_t, 4> version, std::string name) {
  version_ = version;
  name_ = std::move(name);
  return *this;
}

NorlPackageBuilder& NorlPackageBuilder::Segment(std::array<std::uint8_t, 4> version, std::string name) {
  segment_version_ = version;
  segment_name_ = std::move(name);
  return *this;
}

NorlPackageBuilder& NorlPackageBuilder::WithoutMetadata() {
  metadata_ = false;
  return *this;
}

NorlPackageBuilder& NorlPackageBuilder::DeviceSegmentFirst() {
  device_first_ = true;
  return *this;
}

NorlPackageBuilder& NorlPackageBuilder::SkippedTables(std::uint32_t first_entries, std::uint32_t second_entries) {
  first_entries_ = first_entries;
  second_entries_ = second_entries;
  return *this;
}

NorlPackageBuilder& NorlPackageBuilder::Section(std::uint32_t type, std::vector<std::uint8_t> data) {
  // Checking here lets Build rely on a queued section fitting into an empty buffer.
  if (data.empty() || data.size() > kMaxBuiltSectionBytes)
    throw std::length_error("a package section holds 1 to 4084 bytes, not " + std::to_string(data.size()));
  // The pending break moves into this item and is then cleared, so a table split over several
  // sections breaks only before its first one.
  items_.push_back({type, std::move(data), pending_break_});
  pending_break_ = false;
  return *this;
}

// Sets a flag only: repeated calls count once, and without a later section the package does not
// change.
NorlPackageBuilder& NorlPackageBuilder::EndBuffer() {
  pending_break_ = true;
  return *this;
}

// Puts all groups in one section behind a 4-byte head, so more than 4080 of them make Section
// throw. An empty list still queues a section with count 0.
NorlPackageBuilder& NorlPackageBuilder::PtypeGroups(int block, std::uint16_t first, const std::vector<std::uint8_t>& groups) {
  std::vector<std::uint8_t> d;
  Append16(d, static_cast<std::uint16_t>(groups.size()));
  Append16(d, first);
  d.insert(d.end(), groups.begin(), groups.end());
  return Section(TableSection(block, 2), std::move(d));
}

// Values take two bytes each, so one section holds up to 2040 and a longer list makes Section
// throw.
NorlPackageBuilder& NorlPackageBuilder::VsiGroups(int block, std::uint16_t first, const std::vector<std::uint16_t>& values) {
  std::vector<std::uint8_t> d;
  Append16(d, static_cast<std::uint16_t>(values.size()));
  Append16(d, first);
  for (std::uint16_t v : values) Append16(d, v);
  return Section(TableSection(block, 3), std::move(d));
}

NorlPackageBuilder& NorlPackageBuilder::Tcam(int block, const std::vector<std::pair<std::uint16_t, NorlTcamEntry>>& entries) {
  // The 2 taken off is the section's count; an entry is its 16-bit number, the key and one profile
  // byte.
  constexpr std::size_t kPerSection = (kMaxBuiltSectionBytes - 2) / (2 + kNorlTcamKeyBytes + 1);
  const std::uint32_t type = TableSection(block, 4);
  // An empty list queues no section at all, unlike the single-section tables.
  for (std::size_t from = 0; from < entries.size(); from += kPerSection) {
    const std::size_t n = std::min(kPerSection, entries.size() - from);
    std::vector<std::uint8_t> d;
    Append16(d, static_cast<std::uint16_t>(n));
    for (std::size_t i = from; i < from + n; ++i) {
      Append16(d, entries[i].first);
      d.insert(d.end(), entries[i].second.key.begin(), entries[i].second.key.end());
      d.push_back(entries[i].second.profile);
    }
    Section(type, std::move(d));
  }
  return *this;
}

NorlPackageBuilder& NorlPackageBuilder::Redirection(int block, std::uint16_t first, const std::vector<std::uint8_t>& entries) {
  std::vector<std::uint8_t> d;
  Append16(d, static_cast<std::uint16_t>(entries.size()));
  Append16(d, first);
  d.insert(d.end(), entries.begin(), entries.end());
  return Section(TableSection(block, 5), std::move(d));
}

NorlPackageBuilder& NorlPackageBuilder::FieldVectors(int block, std::uint16_t first,
                                                     const std::vector<std::vector<NorlFvWord>>& profiles) {
  // TableSection has to come first, as it rejects a bad block before the width is looked up.
  const std::uint32_t type = TableSection(block, 6);
  const std::size_t width = NorlPipelineBlock(block).fv_width;
  // Whole profiles only, so none straddles two sections. At a width of 48 words, for example, 4080
  // / 192 gives 21 profiles a section.
  const std::size_t per_section = (kMaxBuiltSectionBytes - 4) / (width * 4);
  for (std::size_t from = 0; from < profiles.size(); from += per_section) {
    const std::size_t n = std::min(per_section, profiles.size() - from);
    std::vector<std::uint8_t> d;
    Append16(d, static_cast<std::uint16_t>(n));
    // A continuation section names its own first profile: with first 10 and 21 profiles a section,
    // the second one starts at 31.
    Append16(d, static_cast<std::uint16_t>(first + from));
    for (std::size_t p = from; p < from + n; ++p) {
      for (std::size_t i = 0; i < width; ++i) {
        // Words beyond the block's width are not written, so a profile takes exactly width * 4
        // bytes.
        const NorlFvWord w = i < profiles[p].size() ? profiles[p][i] : NorlFvWord{0xFF, 0x1FF, 0};
        d.push_back(w.protocol);
        Append16(d, w.offset);
        d.push_back(w.spare);
      }
    }
    Section(type, std::move(d));
  }
  return *this;
}

NorlPackageBuilder& NorlPackageBuilder::TunnelEntries(const std::vector<std::uint16_t>& addresses) {
  for (std::size_t from = 0; from < addresses.size(); from += kTunnelsPerSection) {
    const std::size_t n = std::min(kTunnelsPerSection, addresses.size() - from);
    std::vector<std::uint8_t> d;
    Append16(d, static_cast<std::uint16_t>(n));
    // Zero in continuation sections too; the entries carry their own addresses in bytes 0-1.
    Append16(d, 0);
    for (std::size_t i = 0; i < n; ++i) {
      const auto e = NorlBuilderTunnelEntry(addresses[from + i]);
      d.insert(d.end(), e.begin(), e.end());
    }
    Section(kNorlTunnelSection, std::move(d));
  }
  return *this;
}

// Labels wait here in call order until Build groups them by type and cuts their names to 64 bytes.
NorlPackageBuilder& NorlPackageBuilder::Label(std::uint32_t type, std::uint16_t value, std::string name) {
  labels_.push_back({type, {value, std::move(name)}});
  return *this;
}

NorlPackageBuilder& NorlPackageBuilder::Tunnels(std::uint8_t pf, int vxlan, int geneve) {
  std::vector<std::uint16_t> addresses;
  auto add = [&](const char* prefix, int count) {
    for (int i = 0; i < count; ++i) {
      std::string name = prefix + std::to_string(pf);
      if (count > 1) name += "_" + std::to_string(i);
      // The label and the tunnel entry must get the same address, so it is stored before the
      // increment below. The counter runs on across calls, which keeps the addresses of different
      // functions apart.
      addresses.push_back(next_tunnel_address_);
      Label(kNorlTunnelLabelSection, next_tunnel_address_++, name);
    }
  };
  add("TNL_VXLAN_PF", vxlan);
  add("TNL_GENEVE_PF", geneve);
  return TunnelEntries(addresses);
}

// Can only raise the target, so a smaller or negative count has no effect.
NorlPackageBuilder& NorlPackageBuilder::MetadataBuffers(int count) {
  metadata_buffers_ = std::max(metadata_buffers_, count);
  return *this;
}

// Can be called repeatedly on the same builder. Though const, it writes the mutable layout_, so
// simultaneous calls on one builder would share that state.
std::vector<std::uint8_t> NorlPackageBuilder::Build() const {
  // Configuration buffers: the identity section, then the sections in order.
  std::vector<std::uint8_t> identity(36, 0);
  std::copy(version_.begin(), version_.end(), identity.begin());
  PutName(identity, 4, name_, 32);
  Packer config;
  config.Add(kNorlIdentitySection, identity, false);
  for (const Item& item : items_) config.Add(item.type, item.data, item.break_before);
  config.Flush();

  // Metadata buffers: label sections by type (up to 60 labels each), then
  // buffers opened by an empty metadata section as asked.
  struct LabelSection {
    std::uint32_t type;
    std::vector<std::uint8_t> data;  // label count, labels
  };
  std::vector<LabelSection> label_sections;
  for (const auto& [type, label] : labels_) {
    // Picks the first section of this type with room left, reading the running count from its
    // first two bytes. The 61st label of a type finds none and opens a second section.
    auto it = std::find_if(label_sections.begin(), label_sections.end(), [t = type](const LabelSection& l) {
      return l.type == t && (l.data[0] | l.data[1] << 8) < static_cast<int>(kLabelsPerSection);
    });
    if (it == label_sections.end()) {
      label_sections.push_back({type, std::vector<std::uint8_t>(2, 0)});
      // The iterator is taken anew because push_back may have moved the elements.
      it = label_sections.end() - 1;
    }
    std::vector<std::uint8_t> bytes(kLabelBytes, 0);
    Put16(bytes, 0, label.first);
    PutName(bytes, 2, label.second, 64);
    it->data.insert(it->data.end(), bytes.begin(), bytes.end());
    Put16(it->data, 0, static_cast<std::uint16_t>((it->data[0] | it->data[1] << 8) + 1));
  }
  Packer meta;
  // Starts only once label_sections is complete, since the packer keeps pointers into it.
  for (const LabelSection& l : label_sections) meta.Add(l.type, l.data, false);
  meta.Flush();
  const std::vector<std::uint8_t> padding(4, 0);
  // Buffers already filled with labels count towards the target, so padding makes up just the
  // difference. Flushing in each round gives every padding section its own buffer.
  while (meta.buffers.size() < static_cast<std::size_t>(metadata_buffers_)) {
    meta.Add(kPaddingSection, padding, false);
    meta.Flush();
  }

  // Device segment.
  std::vector<std::uint8_t> device(kSegmentHeader, 0);
  Put32(device, 0, kDeviceType);
  std::copy(segment_version_.begin(), segment_version_.end(), device.begin() + 4);
  PutName(device, 12, segment_name_, 32);
  auto append32 = [&device](std::uint32_t x) {
    const std::size_t at = device.size();
    device.resize(at + 4);
    Put32(device, at, x);
  };
  // Both skipped tables carry their count in front, 8 bytes an entry here and 4 in the second, so
  // a reader can step over them to the buffer table.
  append32(first_entries_);
  for (std::uint32_t i = 0; i < first_entries_; ++i) {
    append32(0xA5000000u | i);
    append32(i);
  }
  append32(second_entries_);
  for (std::uint32_t i = 0; i < second_entries_; ++i) append32(0x5A000000u | i);
  // Taken before the count is appended, so it marks the count itself. With both tables empty it is
  // 44 + 4 + 4 = 52.
  const std::size_t buffer_table = device.size();
  append32(static_cast<std::uint32_t>(config.buffers.size() + meta.buffers.size()));
  for (const auto& b : config.buffers) device.insert(device.end(), b.begin(), b.end());
  for (const auto& b : meta.buffers) device.insert(device.end(), b.begin(), b.end());
  // The segment size is known only now that the buffers are in.
  Put32(device, 8, static_cast<std::uint32_t>(device.size()));

  std::vector<std::uint8_t> metadata;
  if (metadata_) {
    metadata.assign(kMetadataSegment, 0);
    Put32(metadata, 0, kMetadataType);
    std::copy(version_.begin(), version_.end(), metadata.begin() + 4);
    Put32(metadata, 8, static_cast<std::uint32_t>(kMetadataSegment));
    PutName(metadata, 12, "Metadata", 32);
    std::copy(version_.begin(), version_.end(), metadata.begin() + 44);
    PutName(metadata, 52, name_, 32);
  }

  const std::uint32_t segments = metadata_ ? 2 : 1;
  // The table is sized before any segment is placed, so offsets count from the package start: the
  // first segment lands at 16 with two segments and at 12 with one.
  std::vector<std::uint8_t> out(8 + 4 * segments, 0);
  out[0] = 1;
  Put32(out, 4, segments);
  // Clears the previous result, so metadata_offset stays 0 when that segment is left out.
  layout_ = {};
  auto place = [&out](const std::vector<std::uint8_t>& seg) {
    const auto at = static_cast<std::uint32_t>(out.size());
    out.insert(out.end(), seg.begin(), seg.end());
    return at;
  };
  // Collected in placement order, so the table lists the segments as they lie in the package.
  std::vector<std::uint32_t> offsets;
  if (metadata_ && !device_first_) offsets.push_back(layout_.metadata_offset = place(metadata));
  offsets.push_back(layout_.device_offset = place(device));
  if (metadata_ && device_first_) offsets.push_back(layout_.metadata_offset = place(metadata));
  for (std::size_t i = 0; i < offsets.size(); ++i) Put32(out, 8 + 4 * i, offsets[i]);
  layout_.buffer_table = static_cast<std::uint32_t>(layout_.device_offset + buffer_table);
  layout_.config_buffers = static_cast<std::uint32_t>(config.buffers.size());
  layout_.buffers = static_cast<std::uint32_t>(config.buffers.size() + meta.buffers.size());
  return out;
}

// Packet type 0 gets group 0 and the others cycle through 1 to 7. The four Tunnels calls queue one
// section of three entries each, at addresses 0x10 to 0x1B. Their 12 labels fill one metadata
// buffer, so MetadataBuffers(1) adds no padding.
NorlPackageBuilder NorlPackageBuilder::Typical() {
  NorlPackageBuilder b;
  b.Package({1, 3, 7, 0}, "Norl Typical Pipeline").Segment({1, 3, 7, 0}, "Norl Typical Segment");
  std::vector<std::uint8_t> groups(160, 0);
  for (std::size_t p = 1; p < groups.size(); ++p) groups[p] = static_cast<std::uint8_t>(1 + p % 7);
  b.PtypeGroups(0, 0, groups);
  b.FieldVectors(0, 0,
                 {{{1, 0, 0}, {1, 2, 0}, {1, 4, 0}},
                  {{32, 12, 0}, {32, 14, 0}, {32, 16, 0}, {32, 18, 0}},
                  {{40, 8, 0}, {40, 10, 0}},
                  {{53, 0, 0}, {53, 2, 0}}});
  b.Redirection(0, 0, {0, 1, 2, 3});
  for (std::uint8_t pf = 0; pf < 4; ++pf) b.Tunnels(pf, 2, 1);
  b.MetadataBuffers(1);
  return b;
}

}  // namespace sim
