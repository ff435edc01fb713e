// Pipeline package of the 100G controller: validation and walks of the image,
// download, update and upload through the firmware, the package list and the
// update-buffer builder.
#include "sdk/oxa/adapters/module7/norl_flex_pipe.h"

#include <cstring>

#include "sdk/oxa/adapters/module7/norl_common.h"
#include "sdk/oxa/adapters/module7/norl_controlq.h"
#include "sdk/oxa/adapters/module7/norl_flex_tables.h"
#include "sdk/oxa/adapters/module7/norl_tunnel.h"
#include "sdk/oxa/adapters/module7/norl_osdep.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"

namespace {

// Checks a pipeline package, finds the segment meant for this controller and passes its buffers to
// the firmware one at a time. Validation comes first, because the segment search takes no length
// and trusts the offsets it reads. The walks keep their position in a NORL_PKG_WALK: a call with a
// segment starts one, and calls with null continue it, section by section and entry by entry. A
// successful load leaves pointers into the package in the hardware record, so that memory must
// outlive them. The update buffers are built separately: reserve the descriptors, add sections,
// then send under the change lock.
constexpr char kSourceFile[] = "norl_flex_pipe.cpp";

// Offsets of the norl segment's tables.
constexpr std::uint64_t kFirstTableCount = 44;
// Entry sizes of the two variable-length tables that precede the buffer table. Neither table's
// extent is stored, so norl_find_buf_table has to compute it from the counts and these sizes.
constexpr std::uint64_t kFirstTableEntry = 8;
constexpr std::uint64_t kSecondTableEntry = 4;

// Where one section entry of a buffer lies.
const std::uint8_t* section_desc(const std::uint8_t* buf, std::uint32_t index) {
  // The index is not checked here; callers compare it with the buffer's section count first where
  // that count matters.
  return buf + NORL_PKG_BUF_HDR_SIZE + static_cast<std::size_t>(NORL_SECTION_DESC_SIZE) * index;
}

// Whether a section entry's offset and size keep its data inside the buffer.
bool section_desc_good(const std::uint8_t* desc) {
  // Both fields are 16 bits wide and are added in 32 bits, so the sum cannot wrap. An offset
  // inside the buffer is not enough: the end of the data must lie inside as well.
  const std::uint32_t offset = norl_pkg_rd16(desc + 4);
  const std::uint32_t size = norl_pkg_rd16(desc + 6);
  return offset >= NORL_MIN_SECTION_OFFSET && offset < NORL_PKG_BUF_SIZE && size >= 1 &&
         size <= NORL_MAX_SECTION_SIZE && offset + size <= NORL_PKG_BUF_SIZE;
}

// The first section type of a buffer, as the download and read-back look at it.
std::uint32_t first_section_type(const std::uint8_t* buf) {
  return norl_pkg_rd32(section_desc(buf, 0));
}

bool starts_with_metadata(const std::uint8_t* buf) {
  // Looks at the first descriptor without asking whether the buffer has a section, so for a buffer
  // that may be empty the count has to be tested first.
  return (first_section_type(buf) & NORL_SID_METADATA_BIT) != 0;
}

// Ends a walk: no further section or entry is found.
const std::uint8_t* end_walk(NORL_PKG_WALK* state) {
  state->buf = nullptr;
  state->sect = nullptr;
  state->sect_size = 0;
  return nullptr;
}

// Takes buffer index of the walked table; false (walk ended) when it is past
// the usable buffers or its header is unusable.
bool enter_buffer(NORL_PKG_WALK* state, std::uint32_t index) {
  // This bound also covers a segment without a buffer table: its buf_count is 0, so no index
  // passes and the null table below is never used.
  if (index >= state->buf_count) return false;
  const std::uint8_t* table = norl_find_buf_table(state->seg);
  // The 4 bytes skipped are the table's buffer count. The state is written only after the buffer
  // has passed its check.
  const std::uint8_t* buf = table + 4 + static_cast<std::size_t>(NORL_PKG_BUF_SIZE) * index;
  if (!norl_pkg_buf_usable(buf)) return false;
  state->buf = buf;
  state->buf_idx = index;
  state->sect_idx = 0;
  return true;
}

// Copies a 32-byte name field; the record's copy is what the firmware and the
// package hold (not necessarily terminated).
void copy_name(char* to, const std::uint8_t* from) { std::memcpy(to, from, NORL_PKG_NAME_SIZE); }

}  // namespace

// ---- validation and walks ----

NORL_STATUS norl_verify_pkg(const std::uint8_t* pkg, std::uint32_t length) {
  if (pkg == nullptr) return NORL_ERR_PARAM;
  if (length < NORL_PKG_HDR_SIZE) return NORL_ERR_BUF_TOO_SHORT;
  if (pkg[0] != 1 || pkg[1] != 0 || pkg[2] != 0 || pkg[3] != 0) return NORL_ERR_CFG;
  const std::uint32_t count = norl_pkg_rd32(pkg + 4);
  if (count == 0) return NORL_ERR_CFG;
  // The offset table's extent, counted in 64 bits: a huge count cannot wrap
  // into a small one.
  if (length < 8 + 4 * static_cast<std::uint64_t>(count)) return NORL_ERR_BUF_TOO_SHORT;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint64_t offset = norl_pkg_rd32(pkg + 8 + 4u * static_cast<std::uint64_t>(i));
    // The segment header must lie inside the package before its size field is read, and then the
    // whole segment must. The offset is held in 64 bits, so neither sum can wrap to a small value.
    if (length < offset + NORL_SEG_HDR_SIZE) return NORL_ERR_BUF_TOO_SHORT;
    const std::uint64_t size = norl_pkg_rd32(pkg + offset + 8);
    if (length < offset + size) return NORL_ERR_BUF_TOO_SHORT;
  }
  return NORL_SUCCESS;
}

// Takes no length and relies on norl_verify_pkg having accepted the package. The first segment of
// the type wins, and the result points into the package rather than to a copy.
const std::uint8_t* norl_find_seg_in_pkg(NORL_HW* hw, std::uint32_t type, const std::uint8_t* pkg) {
  norl_debug(hw, NORL_DBG_TRACE, "%s\n", "norl_find_seg_in_pkg");
  if (pkg == nullptr) return nullptr;
  norl_debug(hw, NORL_DBG_TRACE, "Package format version: %d.%d.%d.%d\n", pkg[0], pkg[1], pkg[2],
             pkg[3]);
  const std::uint32_t count = norl_pkg_rd32(pkg + 4);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint8_t* seg = pkg + norl_pkg_rd32(pkg + 8 + 4u * static_cast<std::uint64_t>(i));
    if (norl_pkg_rd32(seg) == type) return seg;
  }
  return nullptr;
}

std::uint8_t* norl_find_seg_in_pkg(NORL_HW* hw, std::uint32_t type, std::uint8_t* pkg) {
  return const_cast<std::uint8_t*>(
      norl_find_seg_in_pkg(hw, type, static_cast<const std::uint8_t*>(pkg)));
}

const std::uint8_t* norl_find_buf_table(const std::uint8_t* seg) {
  if (seg == nullptr) return nullptr;
  const std::uint64_t seg_size = norl_seg_size(seg);
  // The first table's count, the second table's count and the buffer count
  // must each lie inside the segment before they are read.
  if (kFirstTableCount + 4 > seg_size) return nullptr;
  // Each table's position follows from the count before it. With 3 entries in the first table,
  // second is 44 + 4 + 24 = 72; with 2 in the second, the buffer table starts at 72 + 4 + 8 = 84.
  // The 64-bit arithmetic keeps huge counts from wrapping back into the segment.
  const std::uint64_t second = kFirstTableCount + 4 + kFirstTableEntry * norl_pkg_rd32(seg + kFirstTableCount);
  if (second + 4 > seg_size) return nullptr;
  const std::uint64_t table = second + 4 + kSecondTableEntry * norl_pkg_rd32(seg + second);
  if (table + 4 > seg_size) return nullptr;
  return seg + table;
}

std::uint8_t* norl_find_buf_table(std::uint8_t* seg) {
  return const_cast<std::uint8_t*>(norl_find_buf_table(static_cast<const std::uint8_t*>(seg)));
}

std::uint32_t norl_buf_table_count(const std::uint8_t* seg) {
  const std::uint8_t* table = norl_find_buf_table(seg);
  if (table == nullptr) return 0;
  // Cannot go below zero, because norl_find_buf_table has checked that the 4-byte count lies
  // inside the segment. The stated count is cut to the whole buffers that fit: a table claiming 9
  // with room for 5 counts as 5.
  const std::uint64_t room = norl_seg_size(seg) - static_cast<std::uint64_t>(table - seg) - 4;
  const std::uint64_t fit = room / NORL_PKG_BUF_SIZE;
  const std::uint32_t count = norl_pkg_rd32(table);
  return count < fit ? count : static_cast<std::uint32_t>(fit);
}

// Tests only the header, that is the section count and the end of the data. The descriptors are
// checked one by one when a walk reaches a section of the wanted type.
bool norl_pkg_buf_usable(const std::uint8_t* buf) {
  const std::uint32_t sections = norl_pkg_rd16(buf);
  const std::uint32_t data_end = norl_pkg_rd16(buf + 2);
  return sections >= 1 && sections <= NORL_MAX_SECTIONS && data_end >= NORL_MIN_DATA_END &&
         data_end <= NORL_PKG_BUF_SIZE;
}

const std::uint8_t* norl_next_pkg_section(const std::uint8_t* seg, NORL_PKG_WALK* state,
                                          std::uint32_t type) {
  if (state == nullptr) return nullptr;
  // A segment starts a new walk and overwrites the state; null goes on after the last section
  // found, with the type given at the start, so the type argument is then ignored.
  if (seg != nullptr) {
    state->seg = seg;
    state->type = type;
    state->buf_count = norl_buf_table_count(seg);
    state->buf = nullptr;
    state->sect = nullptr;
    state->sect_size = 0;
    if (!enter_buffer(state, 0)) return end_walk(state);
  } else {
    if (state->buf == nullptr) return nullptr;
    ++state->sect_idx;
  }
  for (;;) {
    // Past the last section the walk moves to the next buffer. Each turn raises the section or the
    // buffer index, so the loop ends. An unusable buffer ends the walk rather than being skipped.
    if (state->sect_idx >= norl_pkg_rd16(state->buf)) {
      if (!enter_buffer(state, state->buf_idx + 1)) return end_walk(state);
      continue;
    }
    const std::uint8_t* desc = section_desc(state->buf, state->sect_idx);
    if (norl_pkg_rd32(desc) == state->type) {
      // Sections of other types are stepped over without a check of their extent. A matching one
      // whose data would leave the buffer ends the walk, so a caller never receives it.
      if (!section_desc_good(desc)) return end_walk(state);
      state->sect_type = state->type;
      state->sect = state->buf + norl_pkg_rd16(desc + 4);
      state->sect_size = norl_pkg_rd16(desc + 6);
      return state->sect;
    }
    ++state->sect_idx;
  }
}

const std::uint8_t* norl_next_pkg_entry(const std::uint8_t* seg, NORL_PKG_WALK* state,
                                        std::uint32_t type, std::uint32_t* offset,
                                        NORL_PKG_ENTRY_HANDLER handler) {
  if (state == nullptr) return nullptr;
  // The handler is needed only at the start and is kept in the state together with the entry
  // index. A continuation ignores the type and handler arguments.
  if (seg != nullptr) {
    if (handler == nullptr) return nullptr;
    if (norl_next_pkg_section(seg, state, type) == nullptr) return nullptr;
    state->entry_idx = 0;
    state->handler = handler;
  } else {
    if (state->handler == nullptr || state->sect == nullptr) return nullptr;
    ++state->entry_idx;
  }
  const std::uint8_t* entry =
      state->handler(state->sect_type, state->sect, state->sect_size, state->entry_idx, offset);
  if (entry != nullptr) return entry;
  // A null entry means that the handler has used up the section. The walk moves to the next
  // section of the same type, where the entry index starts at 0 again.
  if (norl_next_pkg_section(nullptr, state, 0) == nullptr) return nullptr;
  state->entry_idx = 0;
  return state->handler(state->sect_type, state->sect, state->sect_size, state->entry_idx, offset);
}

const std::uint8_t* norl_label_handler(std::uint32_t /*type*/, const std::uint8_t* section,
                                       std::uint32_t size, std::uint32_t index,
                                       std::uint32_t* offset) {
  if (section == nullptr) return nullptr;
  if (offset != nullptr) *offset = 0;
  if (size < 2) return nullptr;
  const std::uint32_t count = norl_pkg_rd16(section);
  // Two limits apply, the section's own count and a fixed cap on visited labels. The stated count
  // is not enough by itself: the entry must also lie wholly inside the section, which is tested
  // next.
  if (index >= NORL_LABEL_MAX_VISITED || index >= count) return nullptr;
  const std::uint64_t at = 2 + static_cast<std::uint64_t>(NORL_LABEL_SIZE) * index;
  if (at + NORL_LABEL_SIZE > size) return nullptr;
  return section + at;
}

const std::uint8_t* norl_tunnel_tcam_handler(std::uint32_t type, const std::uint8_t* section,
                                             std::uint32_t size, std::uint32_t index,
                                             std::uint32_t* offset) {
  // Accepts a single section type, unlike the label handler, which ignores the type. The entries
  // start after 4 bytes, of which only the first two, the count, are used here.
  if (section == nullptr || type != NORL_SID_TNL_TCAM) return nullptr;
  if (offset != nullptr) *offset = 0;
  if (size < 4) return nullptr;
  const std::uint32_t count = norl_pkg_rd16(section);
  if (index >= NORL_TNL_TCAM_MAX_VISITED || index >= count) return nullptr;
  const std::uint64_t at = 4 + static_cast<std::uint64_t>(NORL_TNL_TCAM_ENTRY_SIZE) * index;
  if (at + NORL_TNL_TCAM_ENTRY_SIZE > size) return nullptr;
  return section + at;
}

const std::uint8_t* norl_field_vector_handler(std::uint32_t type, const std::uint8_t* section,
                                              std::uint32_t size, std::uint32_t index,
                                              std::uint32_t* offset) {
  if (section == nullptr || type != NORL_SID_FV_BLK0) return nullptr;
  if (size < 4) return nullptr;
  const std::uint32_t count = norl_pkg_rd16(section);
  if (index >= count) return nullptr;
  constexpr std::uint64_t kVector = static_cast<std::uint64_t>(NORL_FV_BLK0_WORDS) * 4;
  const std::uint64_t at = 4 + kVector * index;
  if (at + kVector > size) return nullptr;
  // The section's second word is the index of its first vector, so the result counts across
  // sections: with a base of 16, entry 2 reports 18. It is set only when an entry is returned.
  if (offset != nullptr) *offset = norl_pkg_rd16(section + 2) + index;
  return section + at;
}

const char* norl_next_pkg_label(const std::uint8_t* seg, std::uint32_t type, NORL_PKG_WALK* state,
                                std::uint16_t* value) {
  if (state == nullptr) return nullptr;
  // Type 0 is let through because continuation calls pass it. Other types must lie in the label
  // range, or label_handler would read foreign data as labels.
  if (type != 0 && (type < NORL_SID_LBL_FIRST || type > NORL_SID_LBL_LAST)) return nullptr;
  const std::uint8_t* label = norl_next_pkg_entry(seg, state, type, nullptr, norl_label_handler);
  if (label == nullptr) return nullptr;
  if (value != nullptr) *value = norl_pkg_rd16(label);
  // A label starts with its 2-byte value and the name follows. The returned name is a pointer into
  // the package and stays valid only as long as that memory does.
  return reinterpret_cast<const char*>(label + 2);
}

NORL_STATUS norl_lookup_label(const std::uint8_t* seg, std::uint32_t type, const char* name,
                              std::uint16_t* value) {
  if (seg == nullptr || name == nullptr) return NORL_ERR_PARAM;
  const std::size_t length = std::strlen(name);
  // The state must live across all rounds: the first call passes the segment, the later ones null
  // and type 0. The first matching label wins.
  NORL_PKG_WALK state{};
  std::uint16_t found_value = 0;
  for (const char* label = norl_next_pkg_label(seg, type, &state, &found_value); label != nullptr;
       label = norl_next_pkg_label(nullptr, 0, &state, &found_value)) {
    // Exact match within the 64-byte field: a prefix of the label does not match.
    if (length > NORL_PKG_LABEL_NAME_SIZE) continue;
    if (std::memcmp(label, name, length) != 0) continue;
    // Comparing length bytes alone would accept a longer label. Looking up "AB" against "ABC"
    // matches two bytes, but label[2] is 'C' and not the terminator, so the label is passed over.
    // A name that fills the field has no terminator to test.
    if (length < NORL_PKG_LABEL_NAME_SIZE && label[length] != '\0') continue;
    if (value != nullptr) *value = found_value;
    return NORL_SUCCESS;
  }
  return NORL_ERR_CFG;
}

// ---- firmware commands ----

namespace {

// Sends one download or update buffer. fw_code (optional) receives the
// firmware's return code from the answered descriptor, whichever path (a
// control queue or the command window) carried it; 0 when unanswered.
NORL_STATUS send_pkg_buffer(NORL_HW* hw, std::uint16_t opcode, std::uint8_t* buffer,
                            std::uint16_t length, bool last, std::uint32_t* error_offset,
                            std::uint32_t* error_info, NORL_CMD_DETAILS* cd,
                            std::uint32_t* fw_code = nullptr) {
  NORL_AQ_DESC desc;
  norl_fill_dflt_direct_cmd_desc(&desc, opcode);
  desc.flags |= NORL_AQ_FLAG_BUF | NORL_AQ_FLAG_RD;
  // Tells the firmware that no further buffer of this sequence follows. Both download and update
  // set it through this function.
  if (last) norl_desc_put8(&desc, 16, 0x1);
  const NORL_STATUS status = norl_aq_send_cmd(hw, &desc, buffer, length, cd);
  if (fw_code != nullptr) *fw_code = desc.opcode == opcode ? desc.retval : 0;
  // On a refusal the answer comes back in the same memory, so the first 8 bytes no longer hold the
  // package data that was sent. The length test keeps both reads inside the buffer.
  if (status == NORL_ERR_AQ_ERROR && buffer != nullptr && length >= 8) {
    // The firmware states where and why it refused in the buffer's first words.
    if (error_offset != nullptr) *error_offset = norl_pkg_rd32(buffer);
    if (error_info != nullptr) *error_info = norl_pkg_rd32(buffer + 4);
  }
  return status;
}

}  // namespace

namespace {

// One buffer of a download, with the firmware's return code.
NORL_STATUS download_one(NORL_HW* hw, std::uint8_t* buffer, bool last, std::uint32_t* error_offset,
                         std::uint32_t* error_info, std::uint32_t* fw_code) {
  norl_debug(hw, NORL_DBG_TRACE, "%s\n", "norl_aq_download_pkg");
  // A download sends the full buffer size, whereas norl_send_update_bufs sends only up to the end
  // of the data.
  return send_pkg_buffer(hw, NORL_AQC_OPC_DOWNLOAD_PKG, buffer,
                         static_cast<std::uint16_t>(NORL_PKG_BUF_SIZE), last, error_offset,
                         error_info, nullptr, fw_code);
}

}  // namespace

NORL_STATUS norl_aq_download_pkg(NORL_HW* hw, std::uint8_t* buffer, std::uint16_t length, bool last,
                                 std::uint32_t* error_offset, std::uint32_t* error_info,
                                 NORL_CMD_DETAILS* cd) {
  norl_debug(hw, NORL_DBG_TRACE, "%s\n", "norl_aq_download_pkg");
  return send_pkg_buffer(hw, NORL_AQC_OPC_DOWNLOAD_PKG, buffer, length, last, error_offset,
                         error_info, cd);
}

NORL_STATUS norl_aq_update_pkg(NORL_HW* hw, std::uint8_t* buffer, std::uint16_t length, bool last,
                               std::uint32_t* error_offset, std::uint32_t* error_info,
                               NORL_CMD_DETAILS* cd) {
  norl_debug(hw, NORL_DBG_TRACE, "%s\n", "norl_aq_update_pkg");
  return send_pkg_buffer(hw, NORL_AQC_OPC_UPDATE_PKG, buffer, length, last, error_offset,
                         error_info, cd);
}

NORL_STATUS norl_aq_upload_section(NORL_HW* hw, std::uint8_t* buffer, std::uint16_t length,
                                   NORL_CMD_DETAILS* cd) {
  norl_debug(hw, NORL_DBG_TRACE, "%s\n", "norl_aq_upload_section");
  NORL_AQ_DESC desc;
  norl_fill_dflt_direct_cmd_desc(&desc, NORL_AQC_OPC_UPLOAD_SECTION);
  // The same flag pair as for download and update: the buffer goes to the firmware with the
  // request.
  desc.flags |= NORL_AQ_FLAG_BUF | NORL_AQ_FLAG_RD;
  return norl_aq_send_cmd(hw, &desc, buffer, length, cd);
}

NORL_STATUS norl_aq_get_pkg_info_list(NORL_HW* hw, std::uint8_t* buffer, std::uint16_t length,
                                      NORL_CMD_DETAILS* cd) {
  norl_debug(hw, NORL_DBG_TRACE, "%s\n", "norl_aq_get_pkg_info_list");
  NORL_AQ_DESC desc;
  norl_fill_dflt_direct_cmd_desc(&desc, NORL_AQC_OPC_GET_PKG_INFO_LIST);
  // NORL_AQ_FLAG_RD, which the commands that hand data to the firmware set, is left out, as the
  // buffer is here only for the answer.
  desc.flags |= NORL_AQ_FLAG_BUF;
  return norl_aq_send_cmd(hw, &desc, buffer, length, cd);
}

// ---- locks ----

NORL_STATUS norl_acquire_global_cfg_lock(NORL_HW* hw, std::uint32_t access) {
  norl_debug(hw, NORL_DBG_TRACE, "%s\n", "norl_acquire_global_cfg_lock");
  const NORL_STATUS status =
      norl_acquire_res(hw, NORL_GLOBAL_CFG_LOCK_RES_ID, access, NORL_GLOBAL_CFG_LOCK_TIMEOUT);
  // The status is passed on unchanged, so norl_download_pkg_bufs returns it without sending a
  // buffer.
  if (status == NORL_ERR_AQ_NO_WORK) norl_debug(hw, NORL_DBG_RES, "Global config lock: No work to do\n");
  return status;
}

void norl_release_global_cfg_lock(NORL_HW* hw) { norl_release_res(hw, NORL_GLOBAL_CFG_LOCK_RES_ID); }

// Guards updates, while the global configuration lock guards the download. norl_send_update_bufs
// holds this one across its whole series of buffers.
NORL_STATUS norl_acquire_change_lock(NORL_HW* hw, std::uint32_t access) {
  norl_debug(hw, NORL_DBG_TRACE, "%s\n", "norl_acquire_change_lock");
  return norl_acquire_res(hw, NORL_CHANGE_LOCK_RES_ID, access, NORL_CHANGE_LOCK_TIMEOUT);
}

void norl_release_change_lock(NORL_HW* hw) {
  norl_debug(hw, NORL_DBG_TRACE, "%s\n", "norl_release_change_lock");
  norl_release_res(hw, NORL_CHANGE_LOCK_RES_ID);
}

// ---- load ----

NORL_STATUS norl_init_pkg_info(NORL_HW* hw, const std::uint8_t* pkg) {
  norl_debug(hw, NORL_DBG_TRACE, "%s\n", "norl_init_pkg_info");
  if (pkg == nullptr) return NORL_ERR_PARAM;
  const std::uint8_t* meta = norl_find_seg_in_pkg(hw, NORL_SEG_TYPE_METADATA, pkg);
  // A metadata segment too short to hold its version and name is treated as
  // missing: its fields would lie past its end.
  if (meta == nullptr || norl_seg_size(meta) < NORL_META_SEG_MIN_SIZE) {
    norl_debug(hw, NORL_DBG_INIT, "Did not find metadata segment in driver package\n");
    return NORL_ERR_CFG;
  }
  // These fields describe the package that is offered. What the device really runs is stored
  // apart, in the active_pkg fields that norl_get_pkg_info fills.
  std::memcpy(hw->pkg_ver, meta + NORL_META_SEG_VERSION, 4);
  copy_name(hw->pkg_name, meta + NORL_META_SEG_NAME);
  // The precision in %.32s is required: the name field need not be terminated, and a plain %s
  // could read past it.
  norl_debug(hw, NORL_DBG_INIT, "Pkg: %d.%d.%d.%d, %.32s\n", hw->pkg_ver[0], hw->pkg_ver[1],
             hw->pkg_ver[2], hw->pkg_ver[3], hw->pkg_name);
  const std::uint8_t* seg = norl_find_seg_in_pkg(hw, NORL_SEG_TYPE_NORL, pkg);
  if (seg == nullptr) {
    norl_debug(hw, NORL_DBG_INIT, "Did not find norl segment in driver package\n");
    return NORL_ERR_CFG;
  }
  std::memcpy(hw->norl_seg_ver, seg + 4, 4);
  copy_name(hw->norl_seg_name, seg + 12);
  norl_debug(hw, NORL_DBG_INIT, "Norl Pkg: %d.%d.%d.%d, %.32s\n", hw->norl_seg_ver[0],
             hw->norl_seg_ver[1], hw->norl_seg_ver[2], hw->norl_seg_ver[3], hw->norl_seg_name);
  return NORL_SUCCESS;
}

NORL_STATUS norl_download_pkg_bufs(NORL_HW* hw, std::uint8_t* bufs, std::uint32_t count) {
  if (bufs == nullptr || count == 0) return NORL_ERR_PARAM;
  // A table that begins with metadata holds nothing for the firmware.
  if (starts_with_metadata(bufs)) return NORL_SUCCESS;

  // Taken once for the whole series, not per buffer. On failure nothing has been sent and there is
  // nothing to release.
  NORL_STATUS status = norl_acquire_global_cfg_lock(hw, NORL_RES_WRITE);
  if (status != NORL_SUCCESS) return status;

  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint8_t* buf = bufs + static_cast<std::size_t>(NORL_PKG_BUF_SIZE) * i;
    // The last buffer of the table, or the one before a buffer that begins
    // with metadata: nothing after it is for the firmware.
    bool last = i + 1 == count;
    if (!last) {
      const std::uint8_t* next = buf + NORL_PKG_BUF_SIZE;
      // The section count is tested first, because an empty buffer has no first descriptor to
      // judge by. If buffer 3 of 5 begins with metadata, buffers 0 to 2 are sent, 2 is marked last
      // and the loop stops there.
      last = norl_pkg_rd16(next) != 0 && starts_with_metadata(next);
    }
    std::uint32_t error_offset = 0;
    std::uint32_t error_info = 0;
    std::uint32_t fw_code = 0;
    status = download_one(hw, buf, last, &error_offset, &error_info, &fw_code);
    // The firmware's own code: a refusal says why (security codes among them).
    hw->pkg_dwnld_status = fw_code;
    if (status != NORL_SUCCESS) {
      norl_debug(hw, NORL_DBG_INIT, "Pkg download failed: err %d off %d inf %d\n", status,
                 error_offset, error_info);
      // Leaves the loop instead of returning, so that the lock is released on this path too.
      // Buffers after the refused one are not sent.
      break;
    }
    if (last) break;
  }

  norl_release_global_cfg_lock(hw);
  return status;
}

NORL_STATUS norl_download_pkg(NORL_HW* hw, std::uint8_t* seg) {
  norl_debug(hw, NORL_DBG_TRACE, "%s\n", "norl_download_pkg");
  if (seg == nullptr) return NORL_ERR_PARAM;
  norl_debug(hw, NORL_DBG_INIT, "Segment version: %d.%d.%d.%d\n", seg[4], seg[5], seg[6], seg[7]);
  norl_debug(hw, NORL_DBG_INIT, "Seg: type 0x%X, size %d, name %.32s\n", norl_pkg_rd32(seg),
             norl_seg_size(seg), reinterpret_cast<const char*>(seg + 12));
  std::uint8_t* table = norl_find_buf_table(seg);
  const std::uint32_t count = norl_buf_table_count(seg);
  norl_debug(hw, NORL_DBG_INIT, "Seg buf count: %d\n", count);
  // The added 4 skips the buffer count. A segment without a buffer table is passed on as null,
  // since adding to a null pointer would hide it, and comes back as NORL_ERR_PARAM.
  return norl_download_pkg_bufs(hw, table == nullptr ? nullptr : table + 4, count);
}

NORL_STATUS norl_get_pkg_info(NORL_HW* hw) {
  norl_debug(hw, NORL_DBG_TRACE, "%s\n", "norl_get_pkg_info");
  auto* list = static_cast<std::uint8_t*>(
      OxaAllocateMemory(NORL_PKG_INFO_LIST_SIZE, kSourceFile, __LINE__));
  if (list == nullptr) return NORL_ERR_NO_MEMORY;
  std::memset(list, 0, NORL_PKG_INFO_LIST_SIZE);
  const NORL_STATUS status =
      norl_aq_get_pkg_info_list(hw, list, NORL_PKG_INFO_LIST_SIZE, nullptr);
  if (status == NORL_SUCCESS) {
    std::uint32_t count = norl_pkg_rd32(list);
    // The count comes from the firmware and is capped, so that the loop cannot run beyond the
    // entries the list is meant to hold.
    if (count > NORL_PKG_INFO_MAX_ENTRIES) count = NORL_PKG_INFO_MAX_ENTRIES;
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint8_t* entry = list + 4 + NORL_PKG_INFO_ENTRY_SIZE * i;
      // An entry holds the version in bytes 0-3, the name in bytes 4-35 and four one-byte marks in
      // 36-39. The marks are tested for nonzero only.
      const std::uint8_t n = entry[36];
      const std::uint8_t a = entry[37];
      const std::uint8_t b = entry[38];
      const std::uint8_t m = entry[39];
      // Room for four letters and the terminator, which the zero fill supplies. An entry with the
      // marks of bytes 37 and 36 set prints as "AN".
      char flags[5] = {};
      std::uint32_t used = 0;
      if (a) flags[used++] = 'A';
      if (b) flags[used++] = 'B';
      if (m) flags[used++] = 'M';
      if (n) flags[used++] = 'N';
      // Only an entry marked in byte 37 is copied to the hardware record. Should several carry the
      // mark, the last one stays.
      if (a) {
        std::memcpy(hw->active_pkg_ver, entry, 4);
        copy_name(hw->active_pkg_name, entry + 4);
        hw->active_pkg_in_nvm = n;
      }
      norl_debug(hw, NORL_DBG_INIT, "Pkg[%d]: %d.%d.%d.%d,%.32s,%s\n", i, entry[0], entry[1],
                 entry[2], entry[3], reinterpret_cast<const char*>(entry + 4), flags);
    }
  }
  OxaFreeMemory(list, kSourceFile, __LINE__);
  return status;
}

NORL_STATUS norl_load_pkg(NORL_HW* hw, std::uint8_t* pkg, std::uint32_t length) {
  if (pkg == nullptr || length == 0) return NORL_ERR_PARAM;
  // Must come before anything else touches the package: the functions below follow its offsets
  // without knowing its length.
  NORL_STATUS status = norl_verify_pkg(pkg, length);
  if (status != NORL_SUCCESS) {
    norl_debug(hw, NORL_DBG_INIT, "failed to verify pkg (err: %d)\n", status);
    return status;
  }
  status = norl_init_pkg_info(hw, pkg);
  if (status != NORL_SUCCESS) return status;
  std::uint8_t* seg = norl_find_seg_in_pkg(hw, NORL_SEG_TYPE_NORL, pkg);
  if (seg == nullptr) {
    norl_debug(hw, NORL_DBG_INIT, "no norl segment in package.\n");
    return NORL_ERR_CFG;
  }

  // The scan fills the table with entries that point into this package; a
  // load that fails gives back the table of the package loaded before.
  const NORL_TUNNEL_TABLE previous_tunnels = hw->tnl;
  norl_scan_tunnel_labels(hw, seg);

  status = norl_download_pkg(hw, seg);
  if (status == NORL_ERR_AQ_NO_WORK) {
    norl_debug(hw, NORL_DBG_INIT, "package previously loaded - no work.\n");
  }
  if (status == NORL_SUCCESS) status = norl_get_pkg_info(hw);
  if (status != NORL_SUCCESS) {
    norl_debug(hw, NORL_DBG_INIT, "package load failed, %d\n", status);
    // norl_copy_and_init_pkg frees its copy after a failed load, so entries from this scan would
    // point into released memory. The saved table still belongs to the earlier package.
    hw->tnl = previous_tunnels;
    return status;
  }

  // Set only once the download and the information query have succeeded, so a failed load leaves
  // the previous segment in place. The pointer refers to the caller's memory, which must be kept
  // for as long as it is used.
  hw->seg = seg;
  (void)OxaWriteMacRegister32(hw->back, NORL_PKG_LOADED_REG_A, 0xFFFFFFFF);
  (void)OxaWriteMacRegister32(hw->back, NORL_PKG_LOADED_REG_B, 0x0000FFFF);
  norl_fill_hw_tables(hw);
  return NORL_SUCCESS;
}

NORL_STATUS norl_copy_and_init_pkg(NORL_HW* hw, const std::uint8_t* pkg, std::uint32_t length) {
  if (pkg == nullptr || length == 0) return NORL_ERR_PARAM;
  // The load works on a private copy because its pointers outlast this call, and because the
  // buffers sent to the firmware are writable while pkg is const.
  auto* copy = static_cast<std::uint8_t*>(OxaAllocateMemory(length, kSourceFile, __LINE__));
  if (copy != nullptr) std::memcpy(copy, pkg, length);
  const NORL_STATUS status =
      copy == nullptr ? NORL_ERR_PARAM : norl_load_pkg(hw, copy, length);
  if (status != NORL_SUCCESS) {
    if (copy != nullptr) OxaFreeMemory(copy, kSourceFile, __LINE__);
    return status;
  }
  // Everything now points into the new copy: the one of an earlier load goes.
  if (hw->pkg_copy != nullptr) OxaFreeMemory(hw->pkg_copy, kSourceFile, __LINE__);
  // From here the hardware record owns the copy, and norl_free_pkg_copy or the next successful
  // load releases it. The previous copy is freed only after the new load has succeeded, as a
  // failed one goes on using it.
  hw->pkg_copy = copy;
  hw->pkg_size = length;
  return NORL_SUCCESS;
}

void norl_free_pkg_copy(NORL_HW* hw) {
  if (hw == nullptr) return;
  // The tunnel entries point into the copy: they go with it.
  norl_scan_tunnel_labels(hw, nullptr);
  if (hw->pkg_copy != nullptr) OxaFreeMemory(hw->pkg_copy, kSourceFile, __LINE__);
  // Clearing the pointers makes a second call harmless: there is nothing left to free, and hw->seg
  // no longer refers to released memory.
  hw->pkg_copy = nullptr;
  hw->pkg_size = 0;
  hw->seg = nullptr;
}

// ---- update buffers ----

namespace {

// The end of the data lives only in bytes 2-3 of the buffer's own header, so the builder and the
// firmware work from the same number.
std::uint16_t data_end(const NORL_UPDATE_BUF* ub) { return norl_pkg_rd16(ub->buf + 2); }
void set_data_end(NORL_UPDATE_BUF* ub, std::uint32_t end) {
  norl_pkg_wr16(ub->buf + 2, static_cast<std::uint16_t>(end));
}

}  // namespace

NORL_UPDATE_BUF* norl_new_update_buf(NORL_HW* /*hw*/) {
  auto* ub = static_cast<NORL_UPDATE_BUF*>(
      OxaAllocateMemory(sizeof(NORL_UPDATE_BUF), kSourceFile, __LINE__));
  if (ub == nullptr) return nullptr;
  std::memset(ub, 0, sizeof(*ub));
  // Zeroed memory already means no sections and nothing reserved; only the data end needs a value,
  // since the header occupies the first bytes. The caller releases the result with
  // norl_free_update_buf.
  set_data_end(ub, NORL_PKG_BUF_HDR_SIZE);
  return ub;
}

NORL_STATUS norl_update_buf_reserve(NORL_UPDATE_BUF* ub, std::uint16_t count) {
  if (ub == nullptr) return NORL_ERR_PARAM;
  // Reserving moves the start of the data, so it is refused once a section exists: its data would
  // lie where the new descriptors go. Several calls before the first section add up.
  if (norl_update_buf_section_count(ub) != 0) return NORL_ERR_CFG;
  if (static_cast<std::uint32_t>(ub->reserved) + count > NORL_MAX_SECTIONS) return NORL_ERR_CFG;
  ub->reserved = static_cast<std::uint16_t>(ub->reserved + count);
  set_data_end(ub, data_end(ub) + NORL_SECTION_DESC_SIZE * count);
  return NORL_SUCCESS;
}

NORL_STATUS norl_update_buf_unreserve(NORL_UPDATE_BUF* ub, std::uint16_t count) {
  if (ub == nullptr) return NORL_ERR_PARAM;
  // The exact reverse of a reservation, under the same condition. Giving back more than was
  // reserved is refused, which keeps the data end from sliding into the header.
  if (norl_update_buf_section_count(ub) != 0 || ub->reserved < count) return NORL_ERR_CFG;
  ub->reserved = static_cast<std::uint16_t>(ub->reserved - count);
  set_data_end(ub, data_end(ub) - NORL_SECTION_DESC_SIZE * count);
  return NORL_SUCCESS;
}

std::uint8_t* norl_update_buf_add_section(NORL_UPDATE_BUF* ub, std::uint32_t type, std::uint16_t size) {
  if (ub == nullptr || type == 0 || size == 0) return nullptr;
  const std::uint16_t sections = norl_update_buf_section_count(ub);
  // Each section needs a descriptor reserved beforehand, so a buffer without a reservation accepts
  // none.
  if (sections >= ub->reserved) return nullptr;
  // Section data starts on a multiple of 4: a data end of 22 gives 24, and 24 stays 24. The end is
  // stored unrounded below, and the next section does its own rounding.
  const std::uint32_t start = (data_end(ub) + 3u) & ~3u;
  if (start + size > NORL_PKG_BUF_SIZE) return nullptr;
  std::uint8_t* desc = ub->buf + NORL_PKG_BUF_HDR_SIZE + NORL_SECTION_DESC_SIZE * sections;
  norl_pkg_wr32(desc, type);
  norl_pkg_wr16(desc + 4, static_cast<std::uint16_t>(start));
  norl_pkg_wr16(desc + 6, size);
  set_data_end(ub, start + size);
  // The header is changed only after all the checks, so a refused call leaves the buffer as it
  // was. The returned pointer is where the caller writes the section's content.
  norl_pkg_wr16(ub->buf, static_cast<std::uint16_t>(sections + 1));
  return ub->buf + start;
}

NORL_UPDATE_BUF* norl_new_single_section_buf(NORL_HW* hw, std::uint32_t type, std::uint16_t size,
                                             std::uint8_t** section) {
  NORL_UPDATE_BUF* ub = norl_new_update_buf(hw);
  if (ub == nullptr) return nullptr;
  std::uint8_t* data = nullptr;
  if (norl_update_buf_reserve(ub, 1) == NORL_SUCCESS) {
    data = norl_update_buf_add_section(ub, type, size);
  }
  // A failed reservation and a refused section both end here. The buffer is freed and *section
  // stays untouched, so the caller has nothing to clean up.
  if (data == nullptr) {
    norl_free_update_buf(hw, ub);
    return nullptr;
  }
  if (section != nullptr) *section = data;
  return ub;
}

std::uint16_t norl_update_buf_section_count(const NORL_UPDATE_BUF* ub) {
  return ub == nullptr ? 0 : norl_pkg_rd16(ub->buf);
}

std::uint16_t norl_update_buf_free_space(const NORL_UPDATE_BUF* ub) {
  // Counts the raw bytes left. The rounding to 4 comes out of this space, so a section of exactly
  // this size is refused when the data end is not a multiple of 4.
  return ub == nullptr ? 0 : static_cast<std::uint16_t>(NORL_PKG_BUF_SIZE - data_end(ub));
}

std::uint8_t* norl_update_buf_data(NORL_UPDATE_BUF* ub) { return ub == nullptr ? nullptr : ub->buf; }

void norl_free_update_buf(NORL_HW* /*hw*/, NORL_UPDATE_BUF* ub) {
  if (ub != nullptr) OxaFreeMemory(ub, kSourceFile, __LINE__);
}

NORL_STATUS norl_send_update_bufs(NORL_HW* hw, NORL_UPDATE_BUF* bufs, std::uint16_t count) {
  if (bufs == nullptr || count == 0) return NORL_ERR_PARAM;
  NORL_STATUS status = norl_acquire_change_lock(hw, NORL_RES_WRITE);
  if (status != NORL_SUCCESS) return status;
  for (std::uint16_t i = 0; i < count; ++i) {
    std::uint32_t error_offset = 0;
    std::uint32_t error_info = 0;
    // The buffers must lie side by side as an array. Each is sent only up to its data end, and the
    // final one carries the last mark; a count of 1 marks the first.
    status = norl_aq_update_pkg(hw, bufs[i].buf, data_end(&bufs[i]), i + 1 == count, &error_offset,
                                &error_info, nullptr);
    if (status != NORL_SUCCESS) {
      norl_debug(hw, NORL_DBG_INIT, "Update pkg failed: err %d off %d inf %d\n", status,
                 error_offset, error_info);
      // The first refusal ends the series and releases the lock. Buffers accepted before it are
      // not taken back here.
      norl_release_change_lock(hw);
      return status;
    }
  }
  norl_release_change_lock(hw);
  return NORL_SUCCESS;
}
