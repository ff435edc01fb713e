// The checks the 100G package fuzz targets run on one input.
//
// CheckNorlPackage: the input as a pipeline package: validation, the segment
// and buffer-table lookups, the section, entry and label walks of every type
// the system reads, the label lookup, the package information, the tunnel
// label scan and the block-table fill. Nothing may read outside the package
// (an exact-size copy makes such a read a sanitizer report), and everything
// a walk hands out must lie inside its segment and section.
//
// CheckNorlPackageInfo: the input as an image given to the module's
// package-information-from-buffer operation.
#pragma once
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "sdk/oxa/adapters/module7/norl_flex_pipe.h"
#include "sdk/oxa/adapters/module7/norl_flex_tables.h"
#include "sdk/oxa/adapters/module7/norl_i_ganthe.h"
#include "sdk/oxa/adapters/module7/norl_tunnel.h"

struct NorlPkgCheckResult {
  const char* failure = nullptr;  // null: the check held
  bool verified = false;
  std::uint32_t sections = 0;     // sections the walks found
};

namespace norl_pkg_check {

inline bool Inside(const std::uint8_t* p, std::uint64_t n, const std::uint8_t* base, std::uint64_t size) {
  return p >= base && static_cast<std::uint64_t>(p - base) + n <= size;
}

// Section types the system reads: block tables of kinds 2-6, the tunnel
// TCAMs, the identity section and label sections.
inline constexpr std::uint32_t kTypes[] = {12, 13, 14, 15, 16, 22, 23, 24, 25, 26, 32, 33, 34, 35, 36,
                                           42, 43, 44, 45, 46, 82, 83, 84, 85, 86, 56, 66, 11,
                                           0x80000010, 0x80000018, 0x80000038};

// One hardware record for the whole run, its block tables set up once.
inline NORL_HW& Hw() {
  static NORL_HW* hw = [] {
    auto* record = new NORL_HW{};
    (void)norl_init_hw_tables(record);
    return record;
  }();
  return *hw;
}

}  // namespace norl_pkg_check

inline NorlPkgCheckResult CheckNorlPackage(const std::uint8_t* data, std::size_t size) {
  using namespace norl_pkg_check;
  NorlPkgCheckResult result;
  if (size == 0 || size > (1u << 22)) return result;
  std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[size]);
  std::memcpy(copy.get(), data, size);
  const std::uint8_t* pkg = copy.get();
  const auto length = static_cast<std::uint32_t>(size);
  NORL_HW& hw = Hw();

  const NORL_STATUS status = norl_verify_pkg(pkg, length);
  if (status != NORL_SUCCESS) {
    if (status != NORL_ERR_BUF_TOO_SHORT && status != NORL_ERR_CFG) result.failure = "validation gave another status";
    return result;
  }
  result.verified = true;
  (void)norl_init_pkg_info(&hw, pkg);
  const std::uint8_t* seg = norl_find_seg_in_pkg(&hw, NORL_SEG_TYPE_NORL, pkg);
  if (seg == nullptr) return result;
  const std::uint64_t seg_size = norl_seg_size(seg);
  if (!Inside(seg, seg_size, pkg, size)) {
    result.failure = "the segment leaves the package";
    return result;
  }
  const std::uint8_t* table = norl_find_buf_table(seg);
  const std::uint32_t buffers = norl_buf_table_count(seg);
  if (table != nullptr && !Inside(table, 4 + 4096ull * buffers, seg, seg_size)) {
    result.failure = "the usable buffers leave the segment";
    return result;
  }

  for (std::uint32_t type : kTypes) {
    NORL_PKG_WALK state{};
    for (const std::uint8_t* s = norl_next_pkg_section(seg, &state, type); s != nullptr;
         s = norl_next_pkg_section(nullptr, &state, type)) {
      ++result.sections;
      if (!Inside(s, state.sect_size, seg, seg_size) || state.sect_size == 0) {
        result.failure = "a section leaves its segment";
        return result;
      }
    }
  }
  struct Walk {
    std::uint32_t type;
    NORL_PKG_ENTRY_HANDLER handler;
    std::uint32_t entry_size;
  };
  for (const Walk& w : {Walk{56, norl_tunnel_tcam_handler, 88}, Walk{16, norl_field_vector_handler, 192},
                        Walk{0x80000018, norl_label_handler, 66}, Walk{12, norl_label_handler, 66}}) {
    NORL_PKG_WALK state{};
    std::uint32_t offset = 0;
    for (const std::uint8_t* e = norl_next_pkg_entry(seg, &state, w.type, &offset, w.handler); e != nullptr;
         e = norl_next_pkg_entry(nullptr, &state, 0, &offset, nullptr)) {
      if (!Inside(e, w.entry_size, state.sect, state.sect_size)) {
        result.failure = "an entry leaves its section";
        return result;
      }
    }
  }
  {
    NORL_PKG_WALK state{};
    std::uint16_t value = 0;
    for (const char* name = norl_next_pkg_label(seg, 0x80000018, &state, &value); name != nullptr;
         name = norl_next_pkg_label(nullptr, 0, &state, &value)) {
      if (!Inside(reinterpret_cast<const std::uint8_t*>(name), 64, seg, seg_size)) {
        result.failure = "a label leaves its segment";
        return result;
      }
    }
    (void)norl_lookup_label(seg, 0x80000018, "TNL_VXLAN_PF0", &value);
  }

  // The tunnel scan keeps pointers into the package: each must lie inside it.
  hw.pf_id = static_cast<std::uint8_t>(data[size - 1] & 7);
  norl_scan_tunnel_labels(&hw, seg);
  for (std::uint32_t i = 0; i < NORL_TUNNEL_MAX_ENTRIES; ++i) {
    const NORL_TUNNEL_ENTRY& e = hw.tnl.tbl[i];
    if (e.valid && !Inside(e.tcam_entry, 88, seg, seg_size)) {
      result.failure = "a tunnel entry points outside the segment";
      return result;
    }
  }
  norl_scan_tunnel_labels(&hw, nullptr);

  // The block tables filled from the package, then emptied for the next input.
  hw.seg = seg;
  norl_fill_hw_tables(&hw);
  hw.seg = nullptr;
  norl_reset_hw_tables(&hw);
  return result;
}

inline NorlPkgCheckResult CheckNorlPackageInfo(const std::uint8_t* data, std::size_t size) {
  NorlPkgCheckResult result;
  if (size > (1u << 22)) return result;
  std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[size == 0 ? 1 : size]);
  if (size != 0) std::memcpy(copy.get(), data, size);
  NORL_GANTHE_PKG_INFO info;
  std::memset(&info, 0xCC, sizeof(info));
  const OXA_STATUS status =
      _OxaNorlParseGanthePackageInfo(size == 0 ? nullptr : copy.get(), static_cast<std::uint32_t>(size), &info);
  if (status != OXA_SUCCESS && status != 1 && status != NORL_OXA_PKG_BAD) {
    result.failure = "package information gave another status";
    return result;
  }
  result.verified = status == OXA_SUCCESS;
  if (status != OXA_SUCCESS) {
    // A refused image leaves a zeroed record.
    for (std::size_t i = 0; i < sizeof(info); ++i) {
      if (reinterpret_cast<const std::uint8_t*>(&info)[i] != 0) {
        result.failure = "a refused image left data in the record";
        return result;
      }
    }
  }
  return result;
}
