// The packet pipeline of the simulated 100G controller: what its firmware
// keeps of the pipeline package it was given (per block: packet-type groups,
// VSI groups, profile TCAM, redirection table, field vectors; the two tunnel
// TCAMs by address; every other section as it came), how it checks and
// applies download and update buffers, how it answers read-back requests, and
// the lookup a packet would go through. The firmware's command handlers
// (norl_firmware_package.cpp) call it; tests inspect it.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace sim {

inline constexpr int kNorlPipelineBlocks = 5;
inline constexpr std::size_t kNorlConfigBufferBytes = 4096;
inline constexpr std::size_t kNorlTunnelEntryBytes = 88;
inline constexpr std::size_t kNorlTcamKeyBytes = 10;  // 5 key bytes, then 5 inverted-key bytes
inline constexpr std::uint32_t kNorlIdentitySection = 11;  // package version and name (block 0, kind 1)
inline constexpr std::uint32_t kNorlTunnelSection = 56;
inline constexpr std::uint32_t kNorlTunnelSection2 = 66;
inline constexpr std::uint32_t kNorlTunnelLabelSection = 0x80000018u;
inline constexpr std::size_t kNorlPackageRecordLimit = 1024;

// The fixed shape of one pipeline block.
struct NorlBlockShape {
  std::uint32_t section_base;  // section type of kind k is section_base + k
  std::uint16_t ptypes;        // packet types (one group byte each)
  std::uint16_t vsis;          // VSIs (one 16-bit group value each)
  std::uint16_t tcam_entries;
  std::uint16_t redirection_entries;
  std::uint16_t profiles;
  std::uint16_t fv_width;      // field-vector words per profile
};
const NorlBlockShape& NorlPipelineBlock(int block);
// Resource types of the allocate/free commands: profile ids 72 + 8b, TCAM
// entries 73 + 8b. The pool size of a pipeline type, or fallback for others.
std::uint16_t NorlPipelinePoolSize(std::uint16_t type, std::uint16_t fallback);

// One field-vector word: protocol id and byte offset (byte 3 kept as given).
struct NorlFvWord {
  std::uint8_t protocol = 0;
  std::uint16_t offset = 0;
  std::uint8_t spare = 0;
  bool operator==(const NorlFvWord&) const = default;
};

struct NorlTcamEntry {
  std::array<std::uint8_t, kNorlTcamKeyBytes> key{};
  std::uint8_t profile = 0;
  bool operator==(const NorlTcamEntry&) const = default;
};

// True when a 5-byte lookup input matches a 10-byte key: per bit, key and
// inverted key 1/1 match anything, 0/0 nothing, 0/1 only a 1, 1/0 only a 0.
bool NorlTcamMatches(const std::array<std::uint8_t, kNorlTcamKeyBytes>& key, const std::array<std::uint8_t, 5>& input);

// What a packet of a type arriving for a VSI meets in a block.
struct NorlPipelineMatch {
  std::uint8_t ptype_group = 0;
  std::uint16_t vsi_group = 0;          // the VSI table's 16-bit value
  bool matched = false;                 // some TCAM entry matched
  std::uint16_t tcam_index = 0;         // the lowest matching index
  std::uint8_t profile = 0;
  std::vector<NorlFvWord> field_vector;  // the profile's words, positions 0 .. width - 1
};

struct NorlPackageIdentity {
  std::array<std::uint8_t, 4> version{};
  std::string name;
  bool operator==(const NorlPackageIdentity&) const = default;
};

// A tunnel TCAM entry whose key selects one UDP port exactly (key bytes 15
// and 16 of each half; the inverted half holds the port, low byte first).
struct NorlTunnelPort {
  std::uint16_t address = 0;
  std::uint16_t port = 0;
  bool operator==(const NorlTunnelPort&) const = default;
};

// Knobs.
struct NorlPackageConfig {
  // The package the firmware runs from its NVM until a download.
  NorlPackageIdentity nvm_default{{1, 2, 0, 0}, "Norl Default Pipeline"};
  // The firmware already runs a downloaded package at start (another
  // driver loaded it): requests to write resource 4 answer "no work".
  // preload_image, when given, is that package (its buffers are applied).
  bool preloaded = false;
  std::vector<std::uint8_t> preload_image;
  // Download buffer n (counted from 0 within a download) is refused with
  // refuse_code, every time it comes.
  std::optional<std::uint32_t> refuse_buffer;
  std::uint16_t refuse_code = 14;
  // The n-th update command (counted from 1) is refused with update_refuse_code.
  std::vector<std::uint32_t> refuse_updates;
  std::uint16_t update_refuse_code = 14;
  // Requests to read resource 4 answer "no work" too.
  bool reads_no_work = false;
  // The package list's count word says this instead of the entries it fills.
  std::optional<std::uint32_t> info_list_count;
};

// A command's outcome: firmware return code, and for a refused buffer the
// error offset and information the firmware writes into its first 8 bytes.
struct NorlPackageAnswer {
  std::uint16_t rc = 0;
  std::uint32_t error_offset = 0;
  std::uint32_t error_info = 0;
};

// Firmware return codes of the package commands.
inline constexpr std::uint16_t kNorlRcPackageNoLock = 1;      // the resource is not held as needed
inline constexpr std::uint16_t kNorlRcPackageInvalid = 14;    // a malformed buffer
inline constexpr std::uint16_t kNorlRcPackageNotLoaded = 21;  // an update with no package downloaded

// Error information values of a refused buffer.
enum NorlPackageError : std::uint32_t {
  kNorlPkgErrSectionCount = 1,  // section count outside 1..511 (offset 0)
  kNorlPkgErrDataEnd = 2,       // data end outside 12..4096 or past the buffer (offset 2)
  kNorlPkgErrEntry = 3,         // a section entry out of bounds (offset of the entry)
  kNorlPkgErrContent = 4,       // a section's elements do not fit its data (offset of the data)
  kNorlPkgErrTable = 5,         // a table write outside the table (offset of the data)
  kNorlPkgErrRefused = 6,       // refused by a knob (offset 0)
};

class Fields;
// Reads the "package" object of a 100G model description into the knobs:
// {"preloaded": bool, "refuse_buffer": n, "refuse_code": c, "refuse_updates": [n, ...],
//  "update_refuse_code": c, "reads_no_work": bool, "info_list_count": n}.
void NorlPackageFromDescription(const Fields& package, NorlPackageConfig& config);

class NorlPipeline {
 public:
  explicit NorlPipeline(NorlPackageConfig config = {});

  NorlPackageConfig& config() { return config_; }
  // A core, global or EMP reset: the downloaded package and every table are
  // gone (a preloaded package is there again).
  void Restart();

  // 0x0C40: one download buffer; staged, and applied with the stage once the
  // last-buffer flag comes. A refusal drops the stage. lock_held: the
  // sender holds resource 4 for writing.
  NorlPackageAnswer Download(std::span<const std::uint8_t> buffer, bool last, bool lock_held);
  // The stage is dropped (resource 4 granted anew or released).
  void DropStage() { stage_.clear(); }
  // 0x0C42: an update buffer, applied at once. lock_held: the sender holds
  // resource 3.
  NorlPackageAnswer Update(std::span<const std::uint8_t> buffer, bool lock_held);
  // 0x0C41: fills a copy of the buffer's sections from the tables.
  NorlPackageAnswer Upload(std::span<const std::uint8_t> buffer, std::vector<std::uint8_t>& out) const;
  // 0x0C43: the 164-byte package list.
  std::vector<std::uint8_t> InfoList() const;
  // A pipeline element freed with 0x0209: a TCAM entry (type 73 + 8b) is
  // cleared so that it never matches; a profile id (72 + 8b) loses its field vector.
  void FreeElement(std::uint16_t type, std::uint16_t id);
  // "No work" for a request of resource 4 with this access.
  bool NoWork(std::uint16_t access) const;

  // Inspection (a block outside 0-4 has empty tables).
  bool loaded() const { return loaded_; }
  // The downloaded package's identity (from its identity section), if any.
  std::optional<NorlPackageIdentity> downloaded() const;
  std::uint8_t ptype_group(int block, std::uint16_t ptype) const;
  std::uint16_t vsi_group(int block, std::uint16_t vsi) const;
  NorlTcamEntry tcam(int block, std::uint16_t index) const;
  std::uint8_t redirection(int block, std::uint16_t index) const;
  std::vector<NorlFvWord> field_vector(int block, std::uint8_t profile) const;
  NorlPipelineMatch Lookup(int block, std::uint16_t ptype, std::uint16_t vsi) const;
  // Tunnel TCAM entries (section 56 or 66) by address, and the ports they select.
  std::map<std::uint16_t, std::array<std::uint8_t, kNorlTunnelEntryBytes>> tunnel_entries(std::uint32_t type) const;
  std::vector<NorlTunnelPort> tunnel_ports(std::uint32_t type = kNorlTunnelSection) const;
  // Sections of other types as they were applied, in order. One that comes
  // again at the same place of a buffer (type, offset, size) replaces the
  // earlier copy; a read-back is answered from the copy of the same place, or
  // else from the first of its type.
  const std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>>& raw_sections() const { return raw_; }

  // The records below keep the latest kNorlPackageRecordLimit of each kind.
  // Every download buffer as taken: its index in the download, the
  // last-buffer flag, its first section type and the answer.
  struct DownloadRecord {
    std::uint32_t index = 0;
    bool last = false;
    std::uint32_t first_type = 0;
    NorlPackageAnswer answer;
    std::vector<std::uint8_t> bytes;
  };
  const std::vector<DownloadRecord>& downloads() const { return downloads_; }
  // Every update buffer as taken, with its section types and answer.
  struct UpdateRecord {
    std::vector<std::uint32_t> types;
    NorlPackageAnswer answer;
    std::vector<std::uint8_t> bytes;
  };
  const std::vector<UpdateRecord>& updates() const { return updates_; }
  void ClearRecords() {
    downloads_.clear();
    updates_.clear();
  }

 private:
  struct Block {
    std::vector<std::uint8_t> ptype_groups;
    std::vector<std::uint16_t> vsi_groups;
    std::vector<NorlTcamEntry> tcam;
    std::vector<std::uint8_t> redirection;
    std::vector<NorlFvWord> fv;  // profiles x width
  };
  void Clear();
  const Block& BlockAt(int block) const;
  // Checks a buffer of `size` meaningful bytes; 0 when it can be applied.
  NorlPackageAnswer Check(std::span<const std::uint8_t> buffer) const;
  void Apply(std::span<const std::uint8_t> buffer);
  void Preload();
  // The raw section kept for this place of a buffer, or raw_.size().
  std::size_t RawAt(std::uint32_t type, std::size_t offset, std::size_t size) const;

  NorlPackageConfig config_;
  std::array<Block, kNorlPipelineBlocks> blocks_;
  std::map<std::uint16_t, std::array<std::uint8_t, kNorlTunnelEntryBytes>> tunnel_[2];
  std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> raw_;
  std::vector<std::size_t> raw_offsets_;  // where each raw section's data sat in its buffer
  bool loaded_ = false;
  std::vector<std::vector<std::uint8_t>> stage_;
  std::uint32_t update_count_ = 0;
  std::vector<DownloadRecord> downloads_;
  std::vector<UpdateRecord> updates_;
};

}  // namespace sim
