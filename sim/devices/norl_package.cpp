/*
 * Parses pipeline configuration buffers into per-block lookup tables and writes those tables back
 * out in the same layout. Sections bounds the header and section entries, Classify maps each
 * section type to a table, and Check tests contents and indexes. Apply then writes without testing
 * indexes itself, so a buffer has to pass Check first. Download gathers checked buffers in a stage
 * and replaces the whole package on the last one, while Update changes the live tables at once.
 * Upload and the lookup functions read those same tables.
 */
#include "sim/devices/norl_package.h"

#include <algorithm>
#include <cstring>

#include "sim/description.h"
#include "sim/le_bytes.h"

namespace sim {

namespace {

using ::sim::le::Get16;
using ::sim::le::Get32;
using ::sim::le::Put16;
using ::sim::le::Put32;

// Row b is block b, with columns in the order of NorlBlockShape. Table sizes, section types and
// element widths are all taken from here; block 0, for example, holds 256 x 48 = 12288
// field-vector words.
constexpr NorlBlockShape kBlocks[kNorlPipelineBlocks] = {
    {10, 1024, 768, 512, 256, 256, 48},
    {20, 1024, 768, 512, 128, 128, 32},
    {30, 1024, 768, 512, 128, 128, 24},
    {40, 1024, 768, 512, 128, 128, 24},
    {80, 1024, 768, 64, 32, 32, 24},
};

constexpr std::size_t kHeaderBytes = 4;       // section count, data end
constexpr std::size_t kEntryBytes = 8;        // type, offset, size
// The header plus one section entry: 4 + 8 = 12.
constexpr std::size_t kMinDataEnd = 12;
constexpr std::size_t kMaxSections = 511;
// What a full 4096-byte buffer leaves for data after the header and a single entry: 4096 - 12 =
// 4084.
constexpr std::size_t kMaxSectionBytes = 4084;
constexpr std::size_t kTcamEntryBytes = 13;   // index, key, profile
constexpr std::size_t kFvWordBytes = 4;
// A 4-byte count and room for four 40-byte entries: 4 + 4 * 40 = 164. InfoList fills at most two
// of them.
constexpr std::size_t kInfoListBytes = 164;
constexpr std::size_t kInfoEntryBytes = 40;
constexpr std::size_t kIdentityBytes = 36;    // version, 32-byte name
constexpr std::size_t kNameBytes = 32;
// Package file layout (header, segment headers) for a preloaded image.
constexpr std::size_t kSegmentHeaderBytes = 44;
constexpr std::uint32_t kDeviceSegment = 0x10;
// Port bytes of a tunnel key half.
constexpr std::size_t kTunnelKey = 4;
constexpr std::size_t kTunnelHalf = 20;
constexpr std::size_t kTunnelPortByte = 15;

enum class Kind { kRaw, kPtype, kVsi, kTcam, kRedirection, kFv, kTunnel };

// Where a section goes. Raw and tunnel sections keep block 0, so callers can index blocks_ with it
// before they look at the kind.
struct Target {
  Kind kind = Kind::kRaw;
  int block = 0;
  int tunnel = 0;  // 0: section 56, 1: section 66
};

// The offset from the block's section base picks the kind: type 24 is block 1 (base 20), 24 - 20 -
// 2 = 2, so its TCAM. The ranges base + 2 to base + 6 do not overlap and leave out 56 and 66. A
// type found nowhere is raw.
Target Classify(std::uint32_t type) {
  for (int b = 0; b < kNorlPipelineBlocks; ++b) {
    const std::uint32_t base = kBlocks[b].section_base;
    if (type < base + 2 || type > base + 6) continue;
    static constexpr Kind kKinds[] = {Kind::kPtype, Kind::kVsi, Kind::kTcam, Kind::kRedirection, Kind::kFv};
    return {kKinds[type - base - 2], b, 0};
  }
  if (type == kNorlTunnelSection) return {Kind::kTunnel, 0, 0};
  if (type == kNorlTunnelSection2) return {Kind::kTunnel, 0, 1};
  return {};
}

// Bytes per element of a table section (count, first index, elements).
std::size_t ElementBytes(Kind kind, int block) {
  switch (kind) {
    case Kind::kPtype:
    case Kind::kRedirection:
      return 1;
    case Kind::kVsi:
      return 2;
    case Kind::kFv:
      // One element is a profile's whole vector, so count and first index are in profiles, not
      // words: 48 * 4 = 192 bytes each in block 0.
      return std::size_t{kBlocks[block].fv_width} * kFvWordBytes;
    default:
      return 0;
  }
}

// Sizes are in the units of a section's first index, so the field-vector size is the number of
// profiles.
std::size_t TableSize(Kind kind, int block) {
  switch (kind) {
    case Kind::kPtype:
      return kBlocks[block].ptypes;
    case Kind::kVsi:
      return kBlocks[block].vsis;
    case Kind::kTcam:
      return kBlocks[block].tcam_entries;
    case Kind::kRedirection:
      return kBlocks[block].redirection_entries;
    case Kind::kFv:
      return kBlocks[block].profiles;
    default:
      return 0;
  }
}

// Offsets count from the start of the buffer, so they hold equally for the copy that Upload fills.
struct SectionRef {
  std::uint32_t type;
  std::size_t entry;   // offset of the section entry
  std::size_t offset;  // offset of the data
  std::size_t size;
};

// The sections of a buffer whose header and section entries are sound, or
// the refusal that says why not.
NorlPackageAnswer Sections(std::span<const std::uint8_t> buffer, std::vector<SectionRef>& out) {
  // After a refusal out may hold the entries that came before the bad one; look at rc before using
  // it.
  out.clear();
  if (buffer.size() < kMinDataEnd) return {kNorlRcPackageInvalid, 2, kNorlPkgErrDataEnd};
  const std::size_t count = Get16(&buffer[0]);
  const std::size_t end = Get16(&buffer[2]);
  if (count == 0 || count > kMaxSections) return {kNorlRcPackageInvalid, 0, kNorlPkgErrSectionCount};
  if (end < kMinDataEnd || end > kNorlConfigBufferBytes || end > buffer.size())
    return {kNorlRcPackageInvalid, 2, kNorlPkgErrDataEnd};
  const std::size_t table_end = kHeaderBytes + kEntryBytes * count;
  // With 3 sections and a data end of 20 the entries would need 28 bytes. (20 - 4) / 8 = 2 entries
  // fit, so the error offset is 4 + 8 * 2 = 20, the third entry.
  if (table_end > end)  // the first entry that does not fit before the data end
    return {kNorlRcPackageInvalid, static_cast<std::uint32_t>(kHeaderBytes + kEntryBytes * ((end - kHeaderBytes) / kEntryBytes)),
            kNorlPkgErrEntry};
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = kHeaderBytes + kEntryBytes * i;
    const std::uint32_t type = Get32(&buffer[at]);
    const std::size_t offset = Get16(&buffer[at + 4]);
    const std::size_t size = Get16(&buffer[at + 6]);
    // Data may not start inside the entry table. The sum is taken in size_t, so a large 16-bit
    // offset and size cannot wrap to a small end.
    if (offset < table_end || offset < kMinDataEnd || size == 0 || size > kMaxSectionBytes || offset + size > end)
      return {kNorlRcPackageInvalid, static_cast<std::uint32_t>(at), kNorlPkgErrEntry};
    out.push_back({type, at, offset, size});
  }
  return {};
}

}  // namespace

// Out-of-range numbers give the nearest block: -1 gives block 0, 9 gives block 4.
const NorlBlockShape& NorlPipelineBlock(int block) {
  return kBlocks[std::clamp(block, 0, kNorlPipelineBlocks - 1)];
}

// Type 89 is 73 + 8 * 2, the TCAM entries of block 2, so the answer is 512.
std::uint16_t NorlPipelinePoolSize(std::uint16_t type, std::uint16_t fallback) {
  for (int b = 0; b < kNorlPipelineBlocks; ++b) {
    if (type == 72 + 8 * b) return kBlocks[b].profiles;
    if (type == 73 + 8 * b) return kBlocks[b].tcam_entries;
  }
  return fallback;
}

bool NorlTcamMatches(const std::array<std::uint8_t, kNorlTcamKeyBytes>& key, const std::array<std::uint8_t, 5>& input) {
  for (std::size_t j = 0; j < input.size(); ++j) {
    // A set input bit needs the inverted-key bit, a clear one the key bit.
    const std::uint8_t need = static_cast<std::uint8_t>((input[j] & key[5 + j]) | (~input[j] & key[j]));
    // All eight bits have to agree. Key 0xFA with inverted key 0x05 takes input 0x05, as 0x05 |
    // 0xFA = 0xFF; input 0x04 gives 0x04 | 0xFA = 0xFE and fails.
    if (need != 0xFF) return false;
  }
  return true;
}

void NorlPackageFromDescription(const Fields& f, NorlPackageConfig& c) {
  f.Allow({"preloaded", "refuse_buffer", "refuse_code", "refuse_updates", "update_refuse_code", "reads_no_work",
           "info_list_count"});
  c.preloaded = f.Boolean("preloaded", false);
  // Left unset when absent, because 0 is a real value here: it refuses the first buffer of a
  // download.
  if (f.Has("refuse_buffer")) c.refuse_buffer = static_cast<std::uint32_t>(f.Unsigned("refuse_buffer", 0, 0xFFFFFFFFu));
  c.refuse_code = static_cast<std::uint16_t>(f.Unsigned("refuse_code", c.refuse_code, 0xFFFF));
  if (f.Has("refuse_updates")) {
    const nlohmann::json& list = f.List("refuse_updates");
    for (std::size_t i = 0; i < list.size(); ++i) {
      const std::string path = f.PathOf("refuse_updates") + "[" + std::to_string(i) + "]";
      const auto n = static_cast<std::uint32_t>(ParseUnsigned(list[i], path, 0xFFFFFFFFu));
      // Update raises its counter before comparing, so the first command is number 1 and a 0 would
      // match none.
      if (n == 0) throw DescriptionError(path, "counted from 1");
      c.refuse_updates.push_back(n);
    }
  }
  c.update_refuse_code = static_cast<std::uint16_t>(f.Unsigned("update_refuse_code", c.update_refuse_code, 0xFFFF));
  c.reads_no_work = f.Boolean("reads_no_work", false);
  if (f.Has("info_list_count"))
    c.info_list_count = static_cast<std::uint32_t>(f.Unsigned("info_list_count", 0, 0xFFFFFFFFu));
}

NorlPipeline::NorlPipeline(NorlPackageConfig config) : config_(std::move(config)) {
  // Clear gives the tables their full size, which Preload needs because Apply writes into them by
  // index.
  Clear();
  Preload();
}

// Leaves the stage, the records and the update counter alone. Download depends on this: it clears
// the tables and then applies the buffers still in the stage.
void NorlPipeline::Clear() {
  for (int b = 0; b < kNorlPipelineBlocks; ++b) {
    Block& k = blocks_[static_cast<std::size_t>(b)];
    k.ptype_groups.assign(kBlocks[b].ptypes, 0);
    k.vsi_groups.assign(kBlocks[b].vsis, 0);
    k.tcam.assign(kBlocks[b].tcam_entries, NorlTcamEntry{});
    k.redirection.assign(kBlocks[b].redirection_entries, 0);
    k.fv.assign(std::size_t{kBlocks[b].profiles} * kBlocks[b].fv_width, NorlFvWord{});
  }
  tunnel_[0].clear();
  tunnel_[1].clear();
  raw_.clear();
  // Runs parallel to raw_, entry for entry, so both are cleared and extended together.
  raw_offsets_.clear();
  loaded_ = false;
}

// The update counter and the records survive, so the numbers in refuse_updates go on counting
// across restarts.
void NorlPipeline::Restart() {
  Clear();
  stage_.clear();
  Preload();
}

// The package counts as loaded before the image is read, so a missing or broken image still leaves
// loaded_ true, with whatever was applied up to that point.
void NorlPipeline::Preload() {
  if (!config_.preloaded) return;
  loaded_ = true;
  const std::vector<std::uint8_t>& p = config_.preload_image;
  // The device segment's configuration buffers, each bounded by the image.
  if (p.size() < 12) return;
  // The segment count is at byte 4 and the table of 32-bit segment offsets starts at byte 8.
  // 64-bit arithmetic keeps a huge count from wrapping past the size test.
  const std::uint64_t segments = Get32(&p[4]);
  if (8 + 4 * segments > p.size()) return;
  for (std::uint64_t s = 0; s < segments; ++s) {
    const std::uint64_t at = Get32(&p[8 + 4 * s]);
    if (at + kSegmentHeaderBytes > p.size() || Get32(&p[at]) != kDeviceSegment) continue;
    const std::uint64_t end = std::min<std::uint64_t>(p.size(), at + Get32(&p[at + 8]));
    std::uint64_t pos = at + kSegmentHeaderBytes;
    if (pos + 4 > end) return;
    // Steps over a counted list of 8-byte items, then one of 4-byte items; a first count of 3
    // moves 4 + 24 = 28 bytes. An oversized count lands beyond end and is caught by the next test.
    pos += 4 + 8 * std::uint64_t{Get32(&p[pos])};
    if (pos + 4 > end) return;
    pos += 4 + 4 * std::uint64_t{Get32(&p[pos])};
    if (pos + 4 > end) return;
    const std::uint64_t buffers = Get32(&p[pos]);
    pos += 4;
    for (std::uint64_t i = 0; i < buffers && pos + kNorlConfigBufferBytes <= end; ++i, pos += kNorlConfigBufferBytes) {
      const std::span<const std::uint8_t> buffer(&p[pos], kNorlConfigBufferBytes);
      if (Get16(&buffer[0]) != 0 && (Get32(&buffer[4]) & 0x80000000u) != 0) break;  // metadata from here on
      // Stops at the first buffer that fails; those before it stay applied.
      if (Check(buffer).rc != 0) break;
      Apply(buffer);
    }
    // Only the first device segment is used.
    return;
  }
}

NorlPackageAnswer NorlPipeline::Check(std::span<const std::uint8_t> buffer) const {
  std::vector<SectionRef> sections;
  NorlPackageAnswer answer = Sections(buffer, sections);
  if (answer.rc != 0) return answer;
  for (const SectionRef& s : sections) {
    const Target t = Classify(s.type);
    const std::uint8_t* d = &buffer[s.offset];
    const auto at = static_cast<std::uint32_t>(s.offset);
    switch (t.kind) {
      case Kind::kRaw:
        // Raw sections are kept as plain bytes, so the bounds tested in Sections are enough.
        break;
      case Kind::kTcam: {
        if (s.size < 2) return {kNorlRcPackageInvalid, at, kNorlPkgErrContent};
        const std::size_t count = Get16(d);
        if (2 + kTcamEntryBytes * count > s.size) return {kNorlRcPackageInvalid, at, kNorlPkgErrContent};
        // Here the error offset names the offending entry, not the start of the section's data as
        // in the other table errors.
        for (std::size_t i = 0; i < count; ++i)
          if (Get16(d + 2 + kTcamEntryBytes * i) >= kBlocks[t.block].tcam_entries)
            return {kNorlRcPackageInvalid, static_cast<std::uint32_t>(at + 2 + kTcamEntryBytes * i), kNorlPkgErrTable};
        break;
      }
      case Kind::kTunnel: {
        // No address range is tested, since tunnel entries live in a map that takes any 16-bit
        // address.
        if (s.size < 4 || 4 + kNorlTunnelEntryBytes * std::size_t{Get16(d)} > s.size)
          return {kNorlRcPackageInvalid, at, kNorlPkgErrContent};
        break;
      }
      default: {
        if (s.size < 4) return {kNorlRcPackageInvalid, at, kNorlPkgErrContent};
        const std::size_t count = Get16(d);
        const std::size_t first = Get16(d + 2);
        if (4 + ElementBytes(t.kind, t.block) * count > s.size) return {kNorlRcPackageInvalid, at, kNorlPkgErrContent};
        // Summed in size_t, so no 16-bit wrap. For the 128 profiles of block 1, first 120 with
        // count 8 just fits and count 9 is refused.
        if (first + count > TableSize(t.kind, t.block)) return {kNorlRcPackageInvalid, at, kNorlPkgErrTable};
        break;
      }
    }
  }
  return {};
}

void NorlPipeline::Apply(std::span<const std::uint8_t> buffer) {
  std::vector<SectionRef> sections;
  if (Sections(buffer, sections).rc != 0) return;
  for (const SectionRef& s : sections) {
    const Target t = Classify(s.type);
    const std::uint8_t* d = &buffer[s.offset];
    Block& k = blocks_[static_cast<std::size_t>(t.block)];
    // A raw section may be shorter than these words, hence the size tests. For a TCAM section the
    // second word is the first entry's index, and first goes unused.
    const std::size_t count = s.size >= 2 ? Get16(d) : 0;
    const std::size_t first = s.size >= 4 ? Get16(d + 2) : 0;
    const std::uint8_t* e = d + 4;
    switch (t.kind) {
      case Kind::kRaw: {
        const std::size_t at = RawAt(s.type, s.offset, s.size);
        if (at < raw_.size()) {
          // Replaced in place, so the section keeps its position in the order of raw_ and its
          // recorded offset stays right.
          raw_[at].second.assign(d, d + s.size);
        } else {
          raw_.emplace_back(s.type, std::vector<std::uint8_t>(d, d + s.size));
          raw_offsets_.push_back(s.offset);
        }
        break;
      }
      case Kind::kPtype:
        std::copy(e, e + count, k.ptype_groups.begin() + static_cast<std::ptrdiff_t>(first));
        break;
      case Kind::kRedirection:
        std::copy(e, e + count, k.redirection.begin() + static_cast<std::ptrdiff_t>(first));
        break;
      case Kind::kVsi:
        for (std::size_t i = 0; i < count; ++i) k.vsi_groups[first + i] = Get16(e + 2 * i);
        break;
      case Kind::kFv: {
        const std::size_t width = kBlocks[t.block].fv_width;
        for (std::size_t i = 0; i < count * width; ++i) {
          const std::uint8_t* w = e + kFvWordBytes * i;
          // The table is flat, profile by profile: first 3 in block 1 starts at word 3 * 32 = 96.
          // The 16-bit offset sits at the odd byte 1 of each 4-byte word.
          k.fv[first * width + i] = {w[0], Get16(w + 1), w[3]};
        }
        break;
      }
      case Kind::kTcam:
        for (std::size_t i = 0; i < count; ++i) {
          // TCAM sections have a 2-byte header with no first index, as each entry carries its own.
          // If an index repeats, the later entry wins.
          const std::uint8_t* r = d + 2 + kTcamEntryBytes * i;
          NorlTcamEntry& entry = k.tcam[Get16(r)];
          std::copy(r + 2, r + 2 + kNorlTcamKeyBytes, entry.key.begin());
          entry.profile = r[2 + kNorlTcamKeyBytes];
        }
        break;
      case Kind::kTunnel:
        for (std::size_t i = 0; i < count; ++i) {
          const std::uint8_t* r = e + kNorlTunnelEntryBytes * i;
          std::array<std::uint8_t, kNorlTunnelEntryBytes> entry{};
          std::copy(r, r + kNorlTunnelEntryBytes, entry.begin());
          // The whole entry is stored, address bytes included, so Upload can copy it back as it is
          // and tunnel_ports can count offsets from the entry's start.
          tunnel_[t.tunnel][Get16(r)] = entry;
        }
        break;
    }
  }
}

NorlPackageAnswer NorlPipeline::Download(std::span<const std::uint8_t> buffer, bool last, bool lock_held) {
  DownloadRecord record;
  // Buffers accepted so far give the index, so it starts at 0 again whenever the stage is emptied.
  record.index = static_cast<std::uint32_t>(stage_.size());
  record.last = last;
  record.first_type = buffer.size() >= kMinDataEnd ? Get32(&buffer[4]) : 0;
  record.bytes.assign(buffer.begin(), buffer.end());
  // The lock is tested first, then the knob, then the contents; the first that fails sets the
  // answer.
  if (!lock_held) {
    record.answer = {kNorlRcPackageNoLock, 0, 0};
  } else if (config_.refuse_buffer && *config_.refuse_buffer == record.index) {
    record.answer = {config_.refuse_code, 0, kNorlPkgErrRefused};
  } else {
    record.answer = Check(buffer);
  }
  if (record.answer.rc != 0) {
    // Any refusal, even for a missing lock, discards the earlier buffers too, so the sender has to
    // begin the download again.
    stage_.clear();
  } else {
    stage_.emplace_back(buffer.begin(), buffer.end());
    if (last) {
      // Reached only when every staged buffer has passed Check, so a failed download leaves the
      // running package untouched. Clearing first keeps entries of the old package out of the new
      // one.
      Clear();
      for (const std::vector<std::uint8_t>& b : stage_) Apply(b);
      loaded_ = true;
      stage_.clear();
    }
  }
  const NorlPackageAnswer answer = record.answer;
  // At the limit the oldest record makes room for the new one.
  if (downloads_.size() == kNorlPackageRecordLimit) downloads_.erase(downloads_.begin());
  downloads_.push_back(std::move(record));
  return answer;
}

NorlPackageAnswer NorlPipeline::Update(std::span<const std::uint8_t> buffer, bool lock_held) {
  // Counted before any test, so commands refused for the lock or a missing package use up a number
  // as well.
  ++update_count_;
  UpdateRecord record;
  record.bytes.assign(buffer.begin(), buffer.end());
  std::vector<SectionRef> sections;
  // Types are recorded even if the command is refused later; a buffer with a bad header or entry
  // leaves the list empty.
  if (Sections(buffer, sections).rc == 0)
    for (const SectionRef& s : sections) record.types.push_back(s.type);
  if (!lock_held) {
    record.answer = {kNorlRcPackageNoLock, 0, 0};
  } else if (!loaded_) {
    record.answer = {kNorlRcPackageNotLoaded, 0, 0};
  } else if (std::find(config_.refuse_updates.begin(), config_.refuse_updates.end(), update_count_) !=
             config_.refuse_updates.end()) {
    record.answer = {config_.update_refuse_code, 0, kNorlPkgErrRefused};
  } else {
    record.answer = Check(buffer);
    // The whole buffer is checked before the first write, so a refused update changes no table.
    if (record.answer.rc == 0) Apply(buffer);
  }
  const NorlPackageAnswer answer = record.answer;
  if (updates_.size() == kNorlPackageRecordLimit) updates_.erase(updates_.begin());
  updates_.push_back(std::move(record));
  return answer;
}

NorlPackageAnswer NorlPipeline::Upload(std::span<const std::uint8_t> buffer, std::vector<std::uint8_t>& out) const {
  // Starting from a copy keeps the header, entries, counts and indexes of the request; only the
  // element data is overwritten below. On a refusal out is the request unchanged.
  out.assign(buffer.begin(), buffer.end());
  std::vector<SectionRef> sections;
  const NorlPackageAnswer answer = Sections(buffer, sections);
  if (answer.rc != 0) return answer;
  for (const SectionRef& s : sections) {
    const Target t = Classify(s.type);
    std::uint8_t* d = &out[s.offset];
    const Block& k = blocks_[static_cast<std::size_t>(t.block)];
    const std::size_t count = s.size >= 2 ? Get16(d) : 0;
    const std::size_t first = s.size >= 4 ? Get16(d + 2) : 0;
    switch (t.kind) {
      case Kind::kRaw: {
        std::size_t at = RawAt(s.type, s.offset, s.size);
        if (at == raw_.size())
          at = static_cast<std::size_t>(
              std::find_if(raw_.begin(), raw_.end(), [&](const auto& r) { return r.first == s.type; }) - raw_.begin());
        // Zeroed first because the stored copy may be shorter: 40 bytes asked for with 36 stored
        // end in 4 zero bytes.
        std::fill(d, d + s.size, std::uint8_t{0});
        if (at < raw_.size()) std::copy_n(raw_[at].second.begin(), std::min(s.size, raw_[at].second.size()), d);
        break;
      }
      case Kind::kTcam:
        // A count too large for the section is cut to the whole entries that fit, not refused:
        // count 3 in 30 bytes fills two, as 2 + 13 * 2 = 28.
        for (std::size_t i = 0; i < count && 2 + kTcamEntryBytes * (i + 1) <= s.size; ++i) {
          std::uint8_t* r = d + 2 + kTcamEntryBytes * i;
          const std::size_t index = Get16(r);
          const NorlTcamEntry entry = index < k.tcam.size() ? k.tcam[index] : NorlTcamEntry{};
          std::copy(entry.key.begin(), entry.key.end(), r + 2);
          r[2 + kNorlTcamKeyBytes] = entry.profile;
        }
        break;
      case Kind::kTunnel:
        for (std::size_t i = 0; i < count && 4 + kNorlTunnelEntryBytes * (i + 1) <= s.size; ++i) {
          std::uint8_t* r = d + 4 + kNorlTunnelEntryBytes * i;
          // An unknown address keeps its two address bytes and gets zeros for the rest.
          auto it = tunnel_[t.tunnel].find(Get16(r));
          if (it != tunnel_[t.tunnel].end())
            std::copy(it->second.begin(), it->second.end(), r);
          else
            std::fill(r + 2, r + kNorlTunnelEntryBytes, std::uint8_t{0});
        }
        break;
      default: {
        const std::size_t size = ElementBytes(t.kind, t.block);
        const std::size_t table = TableSize(t.kind, t.block);
        for (std::size_t i = 0; i < count && 4 + size * (i + 1) <= s.size; ++i) {
          std::uint8_t* e = d + 4 + size * i;
          const std::size_t n = first + i;
          std::fill(e, e + size, std::uint8_t{0});
          // Elements past the end of the table read as zero, already filled in above.
          if (n >= table) continue;
          if (t.kind == Kind::kPtype) e[0] = k.ptype_groups[n];
          if (t.kind == Kind::kRedirection) e[0] = k.redirection[n];
          if (t.kind == Kind::kVsi) Put16(e, k.vsi_groups[n]);
          if (t.kind == Kind::kFv) {
            const std::size_t width = kBlocks[t.block].fv_width;
            for (std::size_t w = 0; w < width; ++w) {
              const NorlFvWord& word = k.fv[n * width + w];
              e[kFvWordBytes * w] = word.protocol;
              Put16(e + kFvWordBytes * w + 1, word.offset);
              e[kFvWordBytes * w + 3] = word.spare;
            }
          }
        }
        break;
      }
    }
  }
  return {};
}

// Type alone is not enough, since several sections of one type can be kept. The result raw_.size()
// means no match, and callers compare against it before indexing.
std::size_t NorlPipeline::RawAt(std::uint32_t type, std::size_t offset, std::size_t size) const {
  for (std::size_t i = 0; i < raw_.size(); ++i)
    if (raw_[i].first == type && raw_offsets_[i] == offset && raw_[i].second.size() == size) return i;
  return raw_.size();
}

std::optional<NorlPackageIdentity> NorlPipeline::downloaded() const {
  if (!loaded_) return std::nullopt;
  NorlPackageIdentity id;
  // The loop does not stop at a hit, so the last identity section applied wins. A loaded package
  // without one gives a blank identity, not nullopt.
  for (const auto& [type, data] : raw_) {
    if (type != kNorlIdentitySection || data.size() < kIdentityBytes) continue;
    std::copy_n(data.begin(), 4, id.version.begin());
    const char* name = reinterpret_cast<const char*>(&data[4]);
    // A name that fills all 32 bytes has no terminator, so the length is bounded.
    id.name.assign(name, strnlen(name, kNameBytes));
  }
  return id;
}

std::vector<std::uint8_t> NorlPipeline::InfoList() const {
  std::vector<std::uint8_t> out(kInfoListBytes, 0);
  const std::optional<NorlPackageIdentity> now = downloaded();
  auto put = [&](std::size_t i, const NorlPackageIdentity& id, bool nvm, bool active) {
    // Entry 1 starts at 4 + 40 = 44, with its name at 48 and its flags at 80 and 81. A name over
    // 32 bytes is cut, a shorter one is followed by zeros.
    std::uint8_t* e = &out[4 + kInfoEntryBytes * i];
    std::copy(id.version.begin(), id.version.end(), e);
    std::copy_n(id.name.begin(), std::min(id.name.size(), kNameBytes), e + 4);
    e[36] = nvm ? 1 : 0;     // N
    e[37] = active ? 1 : 0;  // A
  };
  // The NVM package is listed first in either case and is active only while nothing is downloaded.
  put(0, config_.nvm_default, true, !now);
  if (now) put(1, *now, false, true);
  Put32(&out[0], config_.info_list_count.value_or(now ? 2u : 1u));
  return out;
}

// The type selects block and table, as in NorlPipelinePoolSize. Other types and ids past the table
// do nothing.
void NorlPipeline::FreeElement(std::uint16_t type, std::uint16_t id) {
  for (int b = 0; b < kNorlPipelineBlocks; ++b) {
    Block& k = blocks_[static_cast<std::size_t>(b)];
    if (type == 73 + 8 * b && id < k.tcam.size()) k.tcam[id] = NorlTcamEntry{};
    if (type == 72 + 8 * b && id < kBlocks[b].profiles) {
      const auto from = k.fv.begin() + static_cast<std::ptrdiff_t>(std::size_t{id} * kBlocks[b].fv_width);
      // TCAM entries that name this profile stay, so Lookup can still match them and then returns
      // zeroed words.
      std::fill(from, from + kBlocks[b].fv_width, NorlFvWord{});
    }
  }
}

bool NorlPipeline::NoWork(std::uint16_t access) const {
  // Access 2, the write request, has no work once any package is loaded, whether by download or
  // preload; other values follow the knob alone.
  return access == 2 ? loaded_ : config_.reads_no_work;
}

const NorlPipeline::Block& NorlPipeline::BlockAt(int block) const {
  // Its vectors have size 0, so the accessors' index tests fail and they return zeros without
  // testing the block themselves.
  static const Block kNone;  // a block number the pipeline does not have: empty tables
  return block >= 0 && block < kNorlPipelineBlocks ? blocks_[static_cast<std::size_t>(block)] : kNone;
}

std::uint8_t NorlPipeline::ptype_group(int block, std::uint16_t ptype) const {
  const Block& k = BlockAt(block);
  return ptype < k.ptype_groups.size() ? k.ptype_groups[ptype] : 0;
}

std::uint16_t NorlPipeline::vsi_group(int block, std::uint16_t vsi) const {
  const Block& k = BlockAt(block);
  return vsi < k.vsi_groups.size() ? k.vsi_groups[vsi] : 0;
}

NorlTcamEntry NorlPipeline::tcam(int block, std::uint16_t index) const {
  const Block& k = BlockAt(block);
  return index < k.tcam.size() ? k.tcam[index] : NorlTcamEntry{};
}

std::uint8_t NorlPipeline::redirection(int block, std::uint16_t index) const {
  const Block& k = BlockAt(block);
  return index < k.redirection.size() ? k.redirection[index] : 0;
}

std::vector<NorlFvWord> NorlPipeline::field_vector(int block, std::uint8_t profile) const {
  // Tested here because kBlocks is indexed directly below, which BlockAt does not guard.
  if (block < 0 || block >= kNorlPipelineBlocks) return {};
  const Block& k = BlockAt(block);
  const std::size_t width = kBlocks[block].fv_width;
  if (profile >= kBlocks[block].profiles) return {};
  const auto from = k.fv.begin() + static_cast<std::ptrdiff_t>(profile * width);
  return {from, from + static_cast<std::ptrdiff_t>(width)};
}

NorlPipelineMatch NorlPipeline::Lookup(int block, std::uint16_t ptype, std::uint16_t vsi) const {
  NorlPipelineMatch m;
  m.ptype_group = ptype_group(block, ptype);
  m.vsi_group = vsi_group(block, vsi);
  // The first two input bytes stay 0, then come the packet-type group and the VSI group, low byte
  // first: group 0x0123 gives 0x23, 0x01.
  const std::array<std::uint8_t, 5> input{0, 0, m.ptype_group, static_cast<std::uint8_t>(m.vsi_group),
                                          static_cast<std::uint8_t>(m.vsi_group >> 8)};
  const Block& k = BlockAt(block);
  // Scanning upwards and stopping at the first hit gives the lowest index priority. An unknown
  // block has no entries, so matched stays false.
  for (std::size_t i = 0; i < k.tcam.size(); ++i) {
    if (!NorlTcamMatches(k.tcam[i].key, input)) continue;
    m.matched = true;
    m.tcam_index = static_cast<std::uint16_t>(i);
    m.profile = k.tcam[i].profile;
    m.field_vector = field_vector(block, m.profile);
    break;
  }
  return m;
}

std::map<std::uint16_t, std::array<std::uint8_t, kNorlTunnelEntryBytes>> NorlPipeline::tunnel_entries(
    std::uint32_t type) const {
  // Returns a copy; any type other than the two tunnel sections gives an empty map.
  return type == kNorlTunnelSection2 ? tunnel_[1] : type == kNorlTunnelSection ? tunnel_[0] : decltype(tunnel_[0]){};
}

std::vector<NorlTunnelPort> NorlPipeline::tunnel_ports(std::uint32_t type) const {
  std::vector<NorlTunnelPort> out;
  for (const auto& [address, e] : tunnel_entries(type)) {
    // The port bytes are at 4 + 15 = 19 and 20 of the entry, their inverted halves 20 bytes on, at
    // 39 and 40.
    const std::size_t key = kTunnelKey + kTunnelPortByte;
    const std::size_t inverted = key + kTunnelHalf;
    bool exact = true;
    for (std::size_t i = 0; i < 2; ++i)
      exact = exact && static_cast<std::uint8_t>(e[key + i] ^ e[inverted + i]) == 0xFF;
    // Exact means each of the 16 bits differs between the halves. Port 4789 (0x12B5) has inverted
    // bytes 0xB5, 0x12 and key bytes 0x4A, 0xED; one wildcard bit would make an XOR other than
    // 0xFF and leave the entry out.
    if (exact) out.push_back({address, static_cast<std::uint16_t>(e[inverted] | e[inverted + 1] << 8)});
  }
  return out;
}

}  // namespace sim
