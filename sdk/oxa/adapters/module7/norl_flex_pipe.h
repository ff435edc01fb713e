// The pipeline package of the 100G controller: the image format (header,
// segments, configuration buffers, sections and their entries), its
// validation and read-only walks, the download into the firmware under the
// global configuration lock, updates under the change lock with their buffer
// builder, the upload of sections and the firmware's list of packages.
//
// A package is outside input. It is handled as bytes (little-endian, read
// through the helpers below, never through record casts), and every count,
// offset and size read from it is bounded by the package, the segment and the
// section it lies in, in 64-bit arithmetic: an entry that does not lie wholly
// inside them is never used.
#pragma once
#include <cstdint>

#include "sdk/oxa/adapters/module7/norl_type.h"

// ---- format ----

inline constexpr std::uint32_t NORL_PKG_HDR_SIZE = 12;    // version, count, first offset
inline constexpr std::uint32_t NORL_SEG_HDR_SIZE = 44;    // type, version, size, name
inline constexpr std::uint32_t NORL_PKG_NAME_SIZE = 32;
inline constexpr std::uint32_t NORL_PKG_LABEL_NAME_SIZE = 64;
inline constexpr std::uint32_t NORL_META_SEG_MIN_SIZE = 84;  // header, version, word, name
inline constexpr std::uint32_t NORL_META_SEG_VERSION = 44;
inline constexpr std::uint32_t NORL_META_SEG_NAME = 52;

inline constexpr std::uint32_t NORL_SEG_TYPE_METADATA = 0x1;
inline constexpr std::uint32_t NORL_SEG_TYPE_NORL = 0x10;

// Configuration buffers and their section entries.
inline constexpr std::uint32_t NORL_PKG_BUF_SIZE = 4096;
inline constexpr std::uint32_t NORL_PKG_BUF_HDR_SIZE = 4;  // section count, data end
inline constexpr std::uint32_t NORL_SECTION_DESC_SIZE = 8;
inline constexpr std::uint32_t NORL_MAX_SECTIONS = 511;
inline constexpr std::uint32_t NORL_MIN_DATA_END = 12;
inline constexpr std::uint32_t NORL_MIN_SECTION_OFFSET = 12;
inline constexpr std::uint32_t NORL_MAX_SECTION_SIZE = 4084;

// Section types.
inline constexpr std::uint32_t NORL_SID_METADATA_BIT = 0x80000000;
inline constexpr std::uint32_t NORL_SID_TNL_TCAM = 56;
inline constexpr std::uint32_t NORL_SID_TNL_TCAM2 = 66;
inline constexpr std::uint32_t NORL_SID_LBL_FIRST = 0x80000010;
inline constexpr std::uint32_t NORL_SID_LBL_TNL = 0x80000018;
inline constexpr std::uint32_t NORL_SID_LBL_LAST = 0x80000038;
inline constexpr std::uint32_t NORL_SID_FV_BLK0 = 16;

// Entry layouts of the walked sections.
inline constexpr std::uint32_t NORL_LABEL_SIZE = 66;           // value, name
inline constexpr std::uint32_t NORL_LABEL_MAX_VISITED = 62;
inline constexpr std::uint32_t NORL_TNL_TCAM_ENTRY_SIZE = 88;  // address, key, rest
inline constexpr std::uint32_t NORL_TNL_TCAM_MAX_VISITED = 47;
inline constexpr std::uint32_t NORL_FV_BLK0_WORDS = 48;

// Little-endian fields of a package.
inline std::uint16_t norl_pkg_rd16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t norl_pkg_rd32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline void norl_pkg_wr16(std::uint8_t* p, std::uint16_t value) {
  p[0] = static_cast<std::uint8_t>(value);
  p[1] = static_cast<std::uint8_t>(value >> 8);
}
inline void norl_pkg_wr32(std::uint8_t* p, std::uint32_t value) {
  norl_pkg_wr16(p, static_cast<std::uint16_t>(value));
  norl_pkg_wr16(p + 2, static_cast<std::uint16_t>(value >> 16));
}

// An entry handler: the entry of the given index of a section (of size bytes
// of data), or null when the index is past the section's entries, the entry
// does not lie wholly inside the section, or the type is not the handler's.
// offset (optional) receives a derived index.
typedef const std::uint8_t* (*NORL_PKG_ENTRY_HANDLER)(std::uint32_t type, const std::uint8_t* section,
                                                      std::uint32_t size, std::uint32_t index,
                                                      std::uint32_t* offset);

// Enumeration state of the section and entry walks; zeroed by the caller
// before the first call.
struct NORL_PKG_WALK {
  const std::uint8_t* seg;       // the segment walked
  std::uint32_t buf_count;       // usable buffers: those wholly inside the segment
  std::uint32_t buf_idx;
  std::uint32_t type;            // wanted section type
  const std::uint8_t* buf;       // current buffer; null once the walk has ended
  std::uint32_t sect_idx;
  const std::uint8_t* sect;      // data of the section found last
  std::uint32_t sect_type;
  std::uint32_t sect_size;       // bytes of that data
  std::uint32_t entry_idx;
  NORL_PKG_ENTRY_HANDLER handler;
};

// Validates the header and the segment table against the length.
[[nodiscard]] NORL_STATUS norl_verify_pkg(const std::uint8_t* pkg, std::uint32_t length);
// The first segment of the type (null when none); the package must have
// passed norl_verify_pkg.
std::uint8_t* norl_find_seg_in_pkg(NORL_HW* hw, std::uint32_t type, std::uint8_t* pkg);
const std::uint8_t* norl_find_seg_in_pkg(NORL_HW* hw, std::uint32_t type, const std::uint8_t* pkg);
// The segment's size field: the bytes from its start that belong to it.
inline std::uint32_t norl_seg_size(const std::uint8_t* seg) { return norl_pkg_rd32(seg + 8); }
// The buffer table of a norl segment (its 32-bit count, then the buffers), or
// null when the two skipped tables and the count do not fit in the segment.
std::uint8_t* norl_find_buf_table(std::uint8_t* seg);
const std::uint8_t* norl_find_buf_table(const std::uint8_t* seg);
// The buffers of the table that lie wholly inside the segment (at most the
// table's count); 0 without a table.
std::uint32_t norl_buf_table_count(const std::uint8_t* seg);
// Whether a configuration buffer's header is usable (1..511 sections, data
// end 12..4096).
bool norl_pkg_buf_usable(const std::uint8_t* buf);

const std::uint8_t* norl_next_pkg_section(const std::uint8_t* seg, NORL_PKG_WALK* state,
                                          std::uint32_t type);
const std::uint8_t* norl_next_pkg_entry(const std::uint8_t* seg, NORL_PKG_WALK* state,
                                        std::uint32_t type, std::uint32_t* offset,
                                        NORL_PKG_ENTRY_HANDLER handler);
// The next label's 64-byte name field (not necessarily terminated), its value
// stored; null at the end.
const char* norl_next_pkg_label(const std::uint8_t* seg, std::uint32_t type, NORL_PKG_WALK* state,
                                std::uint16_t* value);
[[nodiscard]] NORL_STATUS norl_lookup_label(const std::uint8_t* seg, std::uint32_t type,
                                            const char* name, std::uint16_t* value);

const std::uint8_t* norl_label_handler(std::uint32_t type, const std::uint8_t* section,
                                       std::uint32_t size, std::uint32_t index, std::uint32_t* offset);
const std::uint8_t* norl_tunnel_tcam_handler(std::uint32_t type, const std::uint8_t* section,
                                             std::uint32_t size, std::uint32_t index,
                                             std::uint32_t* offset);
const std::uint8_t* norl_field_vector_handler(std::uint32_t type, const std::uint8_t* section,
                                              std::uint32_t size, std::uint32_t index,
                                              std::uint32_t* offset);

// ---- download, update, upload ----

inline constexpr std::uint16_t NORL_AQC_OPC_DOWNLOAD_PKG = 0x0C40;
inline constexpr std::uint16_t NORL_AQC_OPC_UPLOAD_SECTION = 0x0C41;
inline constexpr std::uint16_t NORL_AQC_OPC_UPDATE_PKG = 0x0C42;
inline constexpr std::uint16_t NORL_AQC_OPC_GET_PKG_INFO_LIST = 0x0C43;

inline constexpr std::uint32_t NORL_GLOBAL_CFG_LOCK_TIMEOUT = 60000;
inline constexpr std::uint32_t NORL_CHANGE_LOCK_TIMEOUT = 30000;

// The firmware's package list: a count, then up to four 40-byte entries.
inline constexpr std::uint32_t NORL_PKG_INFO_LIST_SIZE = 164;
inline constexpr std::uint32_t NORL_PKG_INFO_ENTRY_SIZE = 40;
inline constexpr std::uint32_t NORL_PKG_INFO_MAX_ENTRIES = 4;

// Device registers written after a successful load.
inline constexpr std::uint32_t NORL_PKG_LOADED_REG_A = 0x20F0FC;
inline constexpr std::uint32_t NORL_PKG_LOADED_REG_B = 0x20F108;

[[nodiscard]] NORL_STATUS norl_aq_download_pkg(NORL_HW* hw, std::uint8_t* buffer, std::uint16_t length,
                                               bool last, std::uint32_t* error_offset,
                                               std::uint32_t* error_info, NORL_CMD_DETAILS* cd);
[[nodiscard]] NORL_STATUS norl_aq_update_pkg(NORL_HW* hw, std::uint8_t* buffer, std::uint16_t length,
                                             bool last, std::uint32_t* error_offset,
                                             std::uint32_t* error_info, NORL_CMD_DETAILS* cd);
[[nodiscard]] NORL_STATUS norl_aq_upload_section(NORL_HW* hw, std::uint8_t* buffer,
                                                 std::uint16_t length, NORL_CMD_DETAILS* cd);
[[nodiscard]] NORL_STATUS norl_aq_get_pkg_info_list(NORL_HW* hw, std::uint8_t* buffer,
                                                    std::uint16_t length, NORL_CMD_DETAILS* cd);

[[nodiscard]] NORL_STATUS norl_acquire_global_cfg_lock(NORL_HW* hw, std::uint32_t access);
void norl_release_global_cfg_lock(NORL_HW* hw);
[[nodiscard]] NORL_STATUS norl_acquire_change_lock(NORL_HW* hw, std::uint32_t access);
void norl_release_change_lock(NORL_HW* hw);

// Copies the package and loads the copy; the copy is kept on success (the
// copy of an earlier load is then freed) and freed on failure.
[[nodiscard]] NORL_STATUS norl_copy_and_init_pkg(NORL_HW* hw, const std::uint8_t* pkg,
                                                 std::uint32_t length);
// Loads a package that stays in place while it is loaded. A failed load
// keeps the tunnel table, the loaded segment and the block tables of the
// package loaded before.
[[nodiscard]] NORL_STATUS norl_load_pkg(NORL_HW* hw, std::uint8_t* pkg, std::uint32_t length);
// Frees the private copy and forgets everything that points into it.
void norl_free_pkg_copy(NORL_HW* hw);
[[nodiscard]] NORL_STATUS norl_init_pkg_info(NORL_HW* hw, const std::uint8_t* pkg);
[[nodiscard]] NORL_STATUS norl_download_pkg(NORL_HW* hw, std::uint8_t* seg);
// Downloads count consecutive 4096-byte buffers starting at bufs.
[[nodiscard]] NORL_STATUS norl_download_pkg_bufs(NORL_HW* hw, std::uint8_t* bufs, std::uint32_t count);
[[nodiscard]] NORL_STATUS norl_get_pkg_info(NORL_HW* hw);

// ---- update buffers ----

// One 4096-byte configuration buffer being built and the number of section
// entries reserved in it.
struct NORL_UPDATE_BUF {
  std::uint8_t buf[NORL_PKG_BUF_SIZE];
  std::uint16_t reserved;
};

NORL_UPDATE_BUF* norl_new_update_buf(NORL_HW* hw);
[[nodiscard]] NORL_STATUS norl_update_buf_reserve(NORL_UPDATE_BUF* ub, std::uint16_t count);
[[nodiscard]] NORL_STATUS norl_update_buf_unreserve(NORL_UPDATE_BUF* ub, std::uint16_t count);
std::uint8_t* norl_update_buf_add_section(NORL_UPDATE_BUF* ub, std::uint32_t type, std::uint16_t size);
NORL_UPDATE_BUF* norl_new_single_section_buf(NORL_HW* hw, std::uint32_t type, std::uint16_t size,
                                             std::uint8_t** section);
std::uint16_t norl_update_buf_section_count(const NORL_UPDATE_BUF* ub);
std::uint16_t norl_update_buf_free_space(const NORL_UPDATE_BUF* ub);
std::uint8_t* norl_update_buf_data(NORL_UPDATE_BUF* ub);
void norl_free_update_buf(NORL_HW* hw, NORL_UPDATE_BUF* ub);
// Sends count consecutive update buffers under the change lock.
[[nodiscard]] NORL_STATUS norl_send_update_bufs(NORL_HW* hw, NORL_UPDATE_BUF* bufs, std::uint16_t count);
