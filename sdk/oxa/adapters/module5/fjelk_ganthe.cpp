/*
 * Parses configuration packages held in memory and sends their profile sections to the adapter
 * over the admin queue. fjelk_write_profile and fjelk_rollback_profile first run
 * fjelk_validate_profile, which checks the bounds of the whole section table, so their own loops
 * use section pointers without further tests. Writing goes through the table forwards, rolling
 * back goes through it in reverse. There is no state in this code, but the profile buffer itself
 * changes: executed AQ sections are retagged and get command parameters written back. The buffer
 * must therefore be writable, and its contents after a write differ from those before it.
 */
#include "sdk/oxa/adapters/module5/fjelk_ganthe.h"

#include <cstring>

#include "sdk/oxa/adapters/module5/fjelk_adminq.h"
#include "sdk/oxa/adapters/module5/fjelk_osdep.h"
#include "sdk/oxa/src/oxa_vendor_id.h"

namespace {

// Builds the value from single bytes, lowest first, so it works at any alignment and on any host
// byte order: 78 56 34 12 gives 0x12345678. The casts come before the shifts because a byte of
// 0x80 or more shifted by 24 would overflow a signed int. Callers must have checked the bounds.
std::uint32_t Get32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint16_t Get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
// Exact inverse of Get32, also independent of alignment and host byte order.
void Put32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
  p[3] = static_cast<std::uint8_t>(v >> 24);
}
void Put16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

// True when [at, at + length) lies inside size bytes (no wrap-around).
bool Fits(std::uint64_t at, std::uint64_t length, std::uint64_t size) {
  // The first test keeps size - at from going below zero, and at + length is never formed, so it
  // cannot overflow. With at 10, length 4 and size 12, only 2 bytes remain and the answer is
  // false.
  return at <= size && length <= size - at;
}

// The section table of a profile: where its offsets start and how many there
// are, every position checked against the profile's size.
struct SectionTable {
  std::uint32_t first;  // byte position of the first section offset
  // Number of 32-bit offsets starting at first; ReadSectionTable has checked that all of them lie
  // in the profile, though not where they point.
  std::uint32_t count;
};

// Steps over two variable-length lists to reach the section offsets: 8-byte device entries, then a
// counted list of 4-byte entries that is skipped. With a fixed part of F bytes, 2 devices and 3
// skipped entries, the skipped count is at F + 16, the section count at F + 32 and first becomes F
// + 36. On false the table is left untouched.
bool ReadSectionTable(const std::uint8_t* profile, std::uint32_t size, SectionTable* table) {
  if (profile == nullptr || !Fits(0, FJELK_GANTHE_PROFILE_FIXED_SIZE, size)) return false;
  if (Get32(profile) != FJELK_GANTHE_SEGMENT_PROFILE) return false;
  // Counts are held in 64 bits because they come from the profile: 0x20000000 devices times 8
  // would wrap to 0 in 32 bits and pass the size check.
  const std::uint64_t devices = Get32(profile + FJELK_GANTHE_DEVICE_COUNT);
  std::uint64_t at = FJELK_GANTHE_PROFILE_FIXED_SIZE;
  // The extra 4 covers the count that follows the list, which is read right after.
  if (!Fits(at, devices * 8 + 4, size)) return false;
  at += devices * 8;
  const std::uint64_t skipped = Get32(profile + at);
  at += 4;
  if (!Fits(at, skipped * 4 + 4, size)) return false;
  at += skipped * 4;
  const std::uint64_t count = Get32(profile + at);
  at += 4;
  if (!Fits(at, count * 4, size)) return false;
  // Narrowing loses nothing, since the checks above keep both values within the 32-bit size.
  table->first = static_cast<std::uint32_t>(at);
  table->count = static_cast<std::uint32_t>(count);
  return true;
}

// The header of section i, or null when it does not lie whole in the profile.
const std::uint8_t* SectionAt(const std::uint8_t* profile, std::uint32_t size,
                              const SectionTable& table, std::uint32_t i) {
  // Needs i below table.count. The offset counts from the start of the profile and may hold any
  // value, hence the check before it becomes a pointer.
  const std::uint32_t offset = Get32(profile + table.first + 4u * i);
  if (!Fits(offset, FJELK_GANTHE_SECTION_HEADER_SIZE, size)) return nullptr;
  return profile + offset;
}

std::uint32_t SectionType(const std::uint8_t* section) { return Get32(section + 4); }
// Counts the data without the header, which is why the callers add
// FJELK_GANTHE_SECTION_HEADER_SIZE to get the whole section.
std::uint32_t SectionDataSize(const std::uint8_t* section) { return Get32(section + 12); }

// Bytes from a section's start to the profile's end.
std::uint32_t BytesFrom(const std::uint8_t* profile, std::uint32_t size,
                        const std::uint8_t* section) {
  return size - static_cast<std::uint32_t>(section - profile);
}

// An MMIO section goes out whole (header and data) in one command buffer.
bool MmioSectionFits(const std::uint8_t* profile, std::uint32_t size, const std::uint8_t* section) {
  // Summed in 64 bits so that a data size close to the 32-bit maximum cannot wrap to a small
  // length.
  const std::uint64_t length =
      static_cast<std::uint64_t>(SectionDataSize(section)) + FJELK_GANTHE_SECTION_HEADER_SIZE;
  // The 0xFFFF limit matches the 16-bit buffer size of fjelk_aq_write_ganthe. Without it
  // SendSection would cut a length of 0x10010 down to 0x0010 and send a fragment.
  return length <= 0xFFFF && length <= BytesFrom(profile, size, section);
}

// An AQ section's command and data lie behind its header.
bool AqSectionFits(const std::uint8_t* profile, std::uint32_t size, const std::uint8_t* section) {
  // Cannot go below zero, because SectionAt returns a section only when its whole header fits.
  const std::uint32_t available = BytesFrom(profile, size, section) - FJELK_GANTHE_SECTION_HEADER_SIZE;
  if (available < FJELK_GANTHE_AQ_HEADER_SIZE) return false;
  const std::uint8_t* data = section + FJELK_GANTHE_SECTION_HEADER_SIZE;
  // The payload length is taken from the command's own field at byte 20, the same one
  // fjelk_ganthe_exec_aq_section uses, and not from the data size in the section header.
  return Get16(data + 20) <= available - FJELK_GANTHE_AQ_HEADER_SIZE;
}

// Relies on MmioSectionFits having passed, so that the cast to 16 bits keeps the full length. The
// index serves the debug message only.
FJELK_STATUS SendSection(FJELK_HW* hw, std::uint8_t* section, std::uint32_t track_id,
                         std::uint32_t index) {
  std::uint32_t error_offset = 0;
  std::uint32_t error_info = 0;
  const std::uint16_t length =
      static_cast<std::uint16_t>(SectionDataSize(section) + FJELK_GANTHE_SECTION_HEADER_SIZE);
  const FJELK_STATUS status =
      fjelk_aq_write_ganthe(hw, section, length, track_id, &error_offset, &error_info, nullptr);
  if (status != FJELK_SUCCESS) {
    fjelk_debug(hw, FJELK_DEBUG_MESSAGES, "Failed to write profile: section %d, offset %d, info %d\n",
                static_cast<int>(index), static_cast<int>(error_offset),
                static_cast<int>(error_info));
  }
  return status;
}

// Adds to the flags already present, so it must run after the descriptor has been filled with
// defaults. host_data is set when the firmware reads the buffer and clear when it fills it.
void SetBufferFlags(FJELK_AQ_DESC* desc, std::uint32_t length, bool host_data) {
  desc->flags |= FJELK_AQ_FLAG_BUF;
  if (host_data) desc->flags |= FJELK_AQ_FLAG_RD;
  if (length > FJELK_AQ_LARGE_BUF) desc->flags |= FJELK_AQ_FLAG_LB;
}

}  // namespace

// Returns the first segment of the wanted type as a pointer into the package, so it lives only as
// long as the package does. The reported size runs to the end of the package, not to the end of
// the segment: offset 200 in a package of 1000 bytes gives 800. Entries pointing outside the
// package are passed over.
std::uint8_t* fjelk_find_segment_in_package(std::uint32_t segment_type, std::uint8_t* package,
                                            std::uint32_t package_size,
                                            std::uint32_t* segment_size) {
  if (package == nullptr || !Fits(0, FJELK_GANTHE_PACKAGE_HEADER_SIZE, package_size)) return nullptr;
  const std::uint64_t count = Get32(package + 4);
  if (!Fits(FJELK_GANTHE_PACKAGE_HEADER_SIZE, count * 4, package_size)) return nullptr;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t offset = Get32(package + FJELK_GANTHE_PACKAGE_HEADER_SIZE + 4u * i);
    // A segment starts with its 32-bit type.
    if (!Fits(offset, 4, package_size)) continue;
    if (Get32(package + offset) == segment_type) {
      if (segment_size != nullptr) *segment_size = package_size - offset;
      return package + offset;
    }
  }
  return nullptr;
}

// Returns the first match and passes over entries whose header does not fit, whereas
// fjelk_validate_profile refuses the whole profile for one such entry. The size runs to the end of
// the profile.
std::uint8_t* fjelk_find_section_in_profile(std::uint32_t section_type, std::uint8_t* profile,
                                            std::uint32_t profile_size,
                                            std::uint32_t* section_size) {
  SectionTable table{};
  if (!ReadSectionTable(profile, profile_size, &table)) return nullptr;
  for (std::uint32_t i = 0; i < table.count; ++i) {
    const std::uint8_t* section = SectionAt(profile, profile_size, table, i);
    if (section == nullptr || SectionType(section) != section_type) continue;
    if (section_size != nullptr) *section_size = BytesFrom(profile, profile_size, section);
    // The cast only gives back the write access the caller's own pointer already had.
    return const_cast<std::uint8_t*>(section);
  }
  return nullptr;
}

// Checks in two passes: bounds for the whole table first, then section types against the direction
// asked for. Nothing is sent here, so a refusal leaves both the adapter and the profile as they
// were.
FJELK_STATUS fjelk_validate_profile(FJELK_HW* hw, const std::uint8_t* profile,
                                    std::uint32_t profile_size, std::uint32_t track_id,
                                    bool rollback) {
  if (track_id == FJELK_GANTHE_INVALID_TRACK_ID) {
    fjelk_debug(hw, FJELK_DEBUG_MESSAGES, "Invalid track_id\n");
    return FJELK_NOT_SUPPORTED;
  }
  SectionTable table{};
  if (hw == nullptr || !ReadSectionTable(profile, profile_size, &table)) return FJELK_ERR_PARAM;

  const std::uint32_t devices = Get32(profile + FJELK_GANTHE_DEVICE_COUNT);
  // An empty device list means no restriction, and the profile is accepted for any device.
  if (devices != 0) {
    const std::uint32_t wanted =
        static_cast<std::uint32_t>(OXA_MAKER_VENDOR_ID) << 16 | hw->device_id;
    bool found = false;
    for (std::uint32_t i = 0; i < devices && !found; ++i) {
      // Entries are 8 bytes apart, but just the first 4 are compared: vendor id in the high half,
      // device id in the low half.
      found = Get32(profile + FJELK_GANTHE_PROFILE_FIXED_SIZE + 8u * i) == wanted;
    }
    if (!found) {
      fjelk_debug(hw, FJELK_DEBUG_MESSAGES, "Device doesn't support GANTHE\n");
      return FJELK_ERR_DEVICE_NOT_SUPPORTED;
    }
  }

  // Every section header, and the data of every section that would be sent
  // or run, must lie in the profile: nothing is sent from a profile that
  // does not.
  for (std::uint32_t i = 0; i < table.count; ++i) {
    const std::uint8_t* section = SectionAt(profile, profile_size, table, i);
    if (section == nullptr) return FJELK_ERR_PARAM;
    const std::uint32_t type = SectionType(section);
    // Both MMIO types are checked whatever the direction, since writing sends one and rolling back
    // sends the other.
    if ((type == FJELK_GANTHE_SECTION_MMIO || type == FJELK_GANTHE_SECTION_RB_MMIO) &&
        !MmioSectionFits(profile, profile_size, section)) {
      return FJELK_ERR_PARAM;
    }
    if (type == FJELK_GANTHE_SECTION_AQ && !AqSectionFits(profile, profile_size, section)) {
      return FJELK_ERR_PARAM;
    }
  }
  // SectionAt cannot return null in this pass, because the loop above has already left on the
  // first bad entry.
  for (std::uint32_t i = 0; i < table.count; ++i) {
    const std::uint32_t type = SectionType(SectionAt(profile, profile_size, table, i));
    // Section types not named in these tests pass in either direction; the write and rollback
    // loops simply skip them.
    if (rollback) {
      if (type == FJELK_GANTHE_SECTION_MMIO || type == FJELK_GANTHE_SECTION_AQ ||
          type == FJELK_GANTHE_SECTION_RB_AQ) {
        fjelk_debug(hw, FJELK_DEBUG_MESSAGES, "Not a roll-back package\n");
        return FJELK_NOT_SUPPORTED;
      }
    } else if (type == FJELK_GANTHE_SECTION_RB_AQ || type == FJELK_GANTHE_SECTION_RB_MMIO) {
      // Also reached when an image with AQ sections is written a second time: fjelk_write_profile
      // has retagged the executed ones to FJELK_GANTHE_SECTION_RB_AQ, so the repeat stops here
      // before anything is sent.
      fjelk_debug(hw, FJELK_DEBUG_MESSAGES, "Not an original package\n");
      return FJELK_NOT_SUPPORTED;
    }
  }
  return FJELK_SUCCESS;
}

// Stops at the first section that fails and returns its status. Sections sent before that stay
// applied, as nothing is undone here. A profile without sections succeeds.
FJELK_STATUS fjelk_write_profile(FJELK_HW* hw, std::uint8_t* profile, std::uint32_t profile_size,
                                 std::uint32_t track_id) {
  FJELK_STATUS status = fjelk_validate_profile(hw, profile, profile_size, track_id, false);
  if (status != FJELK_SUCCESS) return status;
  SectionTable table{};
  (void)ReadSectionTable(profile, profile_size, &table);
  for (std::uint32_t i = 0; i < table.count; ++i) {
    std::uint8_t* section = const_cast<std::uint8_t*>(SectionAt(profile, profile_size, table, i));
    const std::uint32_t type = SectionType(section);
    if (type == FJELK_GANTHE_SECTION_AQ) {
      std::uint8_t* data = section + FJELK_GANTHE_SECTION_HEADER_SIZE;
      // The size passed is what remains after the section header, so the callee can check the
      // payload length again on its own.
      status = fjelk_ganthe_exec_aq_section(
          hw, data, BytesFrom(profile, profile_size, section) - FJELK_GANTHE_SECTION_HEADER_SIZE);
      if (status != FJELK_SUCCESS) {
        fjelk_debug(hw, FJELK_DEBUG_MESSAGES, "Failed to execute aq: section %d, opcode %u\n",
                    static_cast<int>(i), static_cast<unsigned>(Get16(data)));
        break;
      }
      // Marks the section as run: the image now rolls it back, never reruns it.
      Put32(section + 4, FJELK_GANTHE_SECTION_RB_AQ);
    } else if (type == FJELK_GANTHE_SECTION_MMIO) {
      status = SendSection(hw, section, track_id, i);
      if (status != FJELK_SUCCESS) break;
    }
  }
  return status;
}

// Sends the RB_MMIO sections last to first, so that later changes are undone before the earlier
// ones. It stops at the first failure, leaving the sections with lower indexes unsent.
FJELK_STATUS fjelk_rollback_profile(FJELK_HW* hw, std::uint8_t* profile,
                                    std::uint32_t profile_size, std::uint32_t track_id) {
  FJELK_STATUS status = fjelk_validate_profile(hw, profile, profile_size, track_id, true);
  if (status != FJELK_SUCCESS) return status;
  SectionTable table{};
  (void)ReadSectionTable(profile, profile_size, &table);
  // The decrement sits in the test so the unsigned index can count down to 0 without wrapping: a
  // count of 3 visits 2, 1, 0, and a count of 0 visits nothing.
  for (std::uint32_t i = table.count; i-- > 0;) {
    std::uint8_t* section = const_cast<std::uint8_t*>(SectionAt(profile, profile_size, table, i));
    if (SectionType(section) != FJELK_GANTHE_SECTION_RB_MMIO) continue;
    status = SendSection(hw, section, track_id, i);
    if (status != FJELK_SUCCESS) break;
  }
  return status;
}

// Builds a single info section in the caller's buffer and sends it with the write command. The
// buffer must hold FJELK_GANTHE_PINFO_SIZE bytes, which cannot be checked here as no size is
// passed.
FJELK_STATUS fjelk_add_pinfo_to_list(FJELK_HW* hw, const std::uint8_t* profile,
                                     std::uint32_t profile_size, std::uint8_t* pinfo_buffer,
                                     std::uint32_t track_id) {
  if (hw == nullptr || profile == nullptr || pinfo_buffer == nullptr ||
      !Fits(FJELK_GANTHE_PROFILE_NAME, FJELK_GANTHE_NAME_SIZE, profile_size)) {
    return FJELK_ERR_PARAM;
  }
  // Clearing first means that bytes nobody sets below, such as 25 to 31 between operation and
  // name, go out as zero and not as old memory.
  std::memset(pinfo_buffer, 0, FJELK_GANTHE_PINFO_SIZE);
  Put16(pinfo_buffer + 0, 1);                          // table size
  Put16(pinfo_buffer + 2, FJELK_GANTHE_PINFO_SIZE);    // data end
  // From here on the buffer has the same header layout that SectionType and SectionDataSize read:
  // type at byte 4, data size at byte 12, the latter without the header.
  Put32(pinfo_buffer + 4, FJELK_GANTHE_SECTION_INFO);
  Put32(pinfo_buffer + 8, FJELK_GANTHE_SECTION_HEADER_SIZE);
  Put32(pinfo_buffer + 12, FJELK_GANTHE_PINFO_SIZE - FJELK_GANTHE_SECTION_HEADER_SIZE);
  Put32(pinfo_buffer + 16, track_id);
  std::memcpy(pinfo_buffer + 20, profile + FJELK_GANTHE_PROFILE_VERSION, 4);
  pinfo_buffer[24] = 1;                                // operation: add
  std::memcpy(pinfo_buffer + 32, profile + FJELK_GANTHE_PROFILE_NAME, FJELK_GANTHE_NAME_SIZE);
  return fjelk_aq_write_ganthe(hw, pinfo_buffer, FJELK_GANTHE_PINFO_SIZE, track_id, nullptr,
                               nullptr, nullptr);
}

// Replays a stored command: opcode at byte 0, flags at 2, parameters from 4, payload length at 20,
// payload behind the AQ header. On success the parameter bytes in data are overwritten, so data
// must be writable.
FJELK_STATUS fjelk_ganthe_exec_aq_section(FJELK_HW* hw, std::uint8_t* data, std::uint32_t size) {
  if (hw == nullptr || data == nullptr || size < FJELK_GANTHE_AQ_HEADER_SIZE) return FJELK_ERR_PARAM;
  const std::uint16_t opcode = Get16(data);
  const std::uint16_t length = Get16(data + 20);
  // Repeated here although validation has checked it, because this function can be called
  // directly. The size test above keeps the subtraction from going below zero.
  if (length > size - FJELK_GANTHE_AQ_HEADER_SIZE) return FJELK_ERR_PARAM;
  FJELK_AQ_DESC desc;
  fjelk_fill_default_direct_cmd_desc(&desc, opcode);
  // The stored flags are added to the defaults; they cannot clear a default flag.
  desc.flags |= Get16(data + 2);
  std::memcpy(desc.params, data + 4, sizeof(desc.params));
  void* buffer = nullptr;
  // A command without payload goes out with a null buffer and without the buffer flags.
  if (length != 0) {
    SetBufferFlags(&desc, length, true);
    buffer = data + FJELK_GANTHE_AQ_HEADER_SIZE;
  }
  const FJELK_STATUS status = fjelk_asq_send_command(hw, &desc, buffer, length, nullptr);
  if (status != FJELK_SUCCESS) {
    fjelk_debug(hw, FJELK_DEBUG_MESSAGES, "unable to exec GANTHE AQ opcode %u, error %d\n",
                static_cast<unsigned>(opcode), static_cast<int>(status));
    return status;
  }
  // Keeps the parameters as they stand in the descriptor after the command, so the caller can read
  // them from the section.
  std::memcpy(data + 4, desc.params, sizeof(desc.params));
  return status;
}

FJELK_STATUS fjelk_aq_write_ganthe(FJELK_HW* hw, void* buffer, std::uint16_t buffer_size,
                                   std::uint32_t track_id, std::uint32_t* error_offset,
                                   std::uint32_t* error_info, FJELK_ASQ_CMD_DETAILS* details) {
  if (hw == nullptr || buffer == nullptr || buffer_size == 0) return FJELK_ERR_PARAM;
  FJELK_AQ_DESC desc;
  fjelk_fill_default_direct_cmd_desc(&desc, FJELK_AQC_WRITE_GANTHE);
  SetBufferFlags(&desc, buffer_size, true);
  // Has to follow the default fill, which prepares the descriptor. The same bytes are read again
  // after the command, so the track id is not preserved there.
  fjelk_desc_put32(&desc, 20, track_id);
  const FJELK_STATUS status = fjelk_asq_send_command(hw, &desc, buffer, buffer_size, details);
  if (status == FJELK_SUCCESS) {
    if (error_offset != nullptr) *error_offset = fjelk_desc_get32(&desc, 16);
    if (error_info != nullptr) *error_info = fjelk_desc_get32(&desc, 20);
  }
  return status;
}

// Fills the caller's buffer, which must be at least buffer_size bytes long; a null or empty buffer
// is refused before any command is built.
FJELK_STATUS fjelk_aq_get_ganthe_list(FJELK_HW* hw, void* buffer, std::uint16_t buffer_size,
                                      std::uint8_t flags, FJELK_ASQ_CMD_DETAILS* details) {
  if (hw == nullptr || buffer == nullptr || buffer_size == 0) return FJELK_ERR_PARAM;
  FJELK_AQ_DESC desc;
  fjelk_fill_default_direct_cmd_desc(&desc, FJELK_AQC_GET_GANTHE_LIST);
  // Passes false, unlike the write command, because here the data flows from the firmware into the
  // buffer.
  SetBufferFlags(&desc, buffer_size, false);
  fjelk_desc_put8(&desc, 16, flags);
  return fjelk_asq_send_command(hw, &desc, buffer, buffer_size, details);
}
