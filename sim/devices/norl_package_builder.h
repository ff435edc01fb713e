// Builds pipeline packages for the simulated 100G controller: a package
// header, a metadata segment (package version and name) and a device segment
// whose configuration buffers carry the sections added here, in order, then
// optional buffers that begin with a metadata section (the tunnel labels go
// into the first of those). Every package also carries an identity section
// (type 11) with the package version and name, which the firmware reports.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "sim/devices/norl_package.h"

namespace sim {

class NorlPackageBuilder {
 public:
  NorlPackageBuilder();

  // Metadata segment: package version and name (also in the identity section).
  NorlPackageBuilder& Package(std::array<std::uint8_t, 4> version, std::string name);
  // Device segment header: its version and name.
  NorlPackageBuilder& Segment(std::array<std::uint8_t, 4> version, std::string name);
  // Leave out the metadata segment (and the identity section keeps the values).
  NorlPackageBuilder& WithoutMetadata();
  // The device segment comes first in the segment table.
  NorlPackageBuilder& DeviceSegmentFirst();
  // Entry counts of the two tables ahead of the buffer table (filled with a pattern).
  NorlPackageBuilder& SkippedTables(std::uint32_t first_entries, std::uint32_t second_entries);

  // A section of any type with the given data (1 to 4084 bytes, else
  // std::length_error). Sections are packed into the configuration buffers in
  // order, each starting on a 4-byte boundary; one that does not fit starts
  // the next buffer.
  NorlPackageBuilder& Section(std::uint32_t type, std::vector<std::uint8_t> data);
  // The next section starts a new buffer.
  NorlPackageBuilder& EndBuffer();
  // Table sections of a block (0-4, else std::out_of_range). TCAM entries and field vectors that do
  // not fit one section continue in further sections of the same type.
  NorlPackageBuilder& PtypeGroups(int block, std::uint16_t first, const std::vector<std::uint8_t>& groups);
  NorlPackageBuilder& VsiGroups(int block, std::uint16_t first, const std::vector<std::uint16_t>& values);
  NorlPackageBuilder& Tcam(int block, const std::vector<std::pair<std::uint16_t, NorlTcamEntry>>& entries);
  NorlPackageBuilder& Redirection(int block, std::uint16_t first, const std::vector<std::uint8_t>& entries);
  // Field vectors of profiles first, first + 1, ...; each is padded to the
  // block's width with (0xFF, 0x1FF) words.
  NorlPackageBuilder& FieldVectors(int block, std::uint16_t first, const std::vector<std::vector<NorlFvWord>>& profiles);

  // Tunnel TCAM entries (sections of type 56, up to 40 entries a section):
  // key exact on bytes 0-1 (the address) and don't care elsewhere, the port
  // bytes included; bytes 44-87 a pattern of the address.
  NorlPackageBuilder& TunnelEntries(const std::vector<std::uint16_t>& addresses);
  // A label (metadata section type, value, name) for the metadata buffers.
  NorlPackageBuilder& Label(std::uint32_t type, std::uint16_t value, std::string name);
  // For function pf: vxlan labels "TNL_VXLAN_PF<pf>" (then "_<i>" when more
  // than one) and geneve labels "TNL_GENEVE_PF<pf>..." with tunnel entries at
  // fresh addresses (from 0x10, in label order).
  NorlPackageBuilder& Tunnels(std::uint8_t pf, int vxlan, int geneve);
  // At least this many trailing buffers beginning with a metadata section.
  NorlPackageBuilder& MetadataBuffers(int count);

  std::vector<std::uint8_t> Build() const;

  // A typical package: identity, block 0 packet-type groups and field
  // vectors for a few profiles, tunnels for PFs 0-3 (two VXLAN, one
  // GENEVE each) and one metadata buffer with the labels.
  static NorlPackageBuilder Typical();

  // Where the parts of the last Build() landed.
  struct Layout {
    std::uint32_t metadata_offset = 0;  // 0 when left out
    std::uint32_t device_offset = 0;
    std::uint32_t buffer_table = 0;     // offset of the buffer count
    std::uint32_t buffers = 0;          // configuration + metadata buffers
    std::uint32_t config_buffers = 0;
  };
  const Layout& layout() const { return layout_; }

 private:
  struct Item {
    std::uint32_t type = 0;
    std::vector<std::uint8_t> data;
    bool break_before = false;
  };
  std::array<std::uint8_t, 4> version_{1, 0, 0, 0};
  std::string name_ = "Norl Test Pipeline";
  std::array<std::uint8_t, 4> segment_version_{1, 0, 0, 0};
  std::string segment_name_ = "Norl Device Segment";
  bool metadata_ = true;
  bool device_first_ = false;
  std::uint32_t first_entries_ = 0, second_entries_ = 0;
  std::vector<Item> items_;
  bool pending_break_ = false;
  std::vector<std::pair<std::uint32_t, std::pair<std::uint16_t, std::string>>> labels_;
  int metadata_buffers_ = 0;
  std::uint16_t next_tunnel_address_ = 0x10;
  mutable Layout layout_;
};

// The 88-byte tunnel TCAM entry the builder writes for an address.
std::array<std::uint8_t, kNorlTunnelEntryBytes> NorlBuilderTunnelEntry(std::uint16_t address);

}  // namespace sim
