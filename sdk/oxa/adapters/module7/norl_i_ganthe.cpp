// Pipeline package operations of the 100G module. Every operation that talks
// to the firmware holds the tools queue for its whole length.
#include "sdk/oxa/adapters/module7/norl_i_ganthe.h"

#include <cstring>

#include "sdk/oxa/adapters/module7/norl_common.h"
#include "sdk/oxa/adapters/module7/norl_flex_pipe.h"
#include "sdk/oxa/adapters/module7/norl_i.h"
#include "sdk/oxa/adapters/module7/norl_i_status.h"
#include "sdk/oxa/adapters/module7/norl_osdep.h"
#include "sdk/oxa/src/devicenvm_i.h"
#include "sdk/oxa/src/strings.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"

namespace {

// Writes a pipeline package to the device, reads its sections back, and reports package versions
// and names from either the device or an image. Device operations take the tools queue, run the
// norl_ calls, release the queue and turn the NORL_STATUS into an OXA_STATUS. The self test chains
// the write and the read and compares the bytes, while the image parser works on memory alone. The
// setup function at the end places the operations in the adapter's operation table.
constexpr char kSourceFile[] = "norl_i_ganthe.cpp";

// Firmware refusal codes of a package that fails its security checks.
constexpr std::uint32_t kFirstSecurityCode = 24;
constexpr std::uint32_t kLastSecurityCode = 28;

// A security refusal can arrive in two ways: as a status from -24 to -28, or as NORL_ERR_AQ_ERROR
// with a code from 24 to 28 in pkg_dwnld_status. With that error, a code of 26 gives
// NORL_OXA_PKG_SECURITY and 40 gives NORL_OXA_PKG_LOAD_FAILED.
OXA_STATUS MapWriteStatus(const NORL_HW* hw, NORL_STATUS status) {
  switch (status) {
    case NORL_SUCCESS:
      return OXA_SUCCESS;
    case NORL_ERR_AQ_NO_WORK:
      return NORL_OXA_PKG_ALREADY_LOADED;
    case NORL_ERR_PARAM:
    case NORL_ERR_BUF_TOO_SHORT:
      return 1;
    default:
      break;
  }
  // The limits are cast to the signed status type before they are negated, because negating the
  // unsigned constants would wrap to large positive values.
  if (status <= -static_cast<NORL_STATUS>(kFirstSecurityCode) &&
      status >= -static_cast<NORL_STATUS>(kLastSecurityCode)) {
    return NORL_OXA_PKG_SECURITY;
  }
  // A refused buffer carries the firmware's reason in the download status.
  if (status == NORL_ERR_AQ_ERROR && hw->pkg_dwnld_status >= kFirstSecurityCode &&
      hw->pkg_dwnld_status <= kLastSecurityCode) {
    return NORL_OXA_PKG_SECURITY;
  }
  return NORL_OXA_PKG_LOAD_FAILED;
}

// Reads the 16-bit data end at byte 2 of a package buffer, which the read operation uses as the
// upload length.
std::uint32_t DataEnd(const std::uint8_t* buf) { return norl_pkg_rd16(buf + 2); }

}  // namespace

OXA_STATUS _OxaNorlWriteGanthePackage(OXA_ADAPTER_HANDLE handle, std::uint8_t* package,
                                      std::uint32_t length) {
  NORL_HW* hw = _OxaNorlHw(handle);
  if (hw == nullptr) return NORL_OXA_INVALID_HANDLE;
  const OXA_STATUS acquired = _OxaNorlAcquireToolsAq(handle);
  if (acquired != OXA_SUCCESS) return acquired;
  // Cleared first so that MapWriteStatus cannot mistake a refusal code from an earlier download
  // for this one's.
  hw->pkg_dwnld_status = 0;
  const NORL_STATUS status = norl_copy_and_init_pkg(hw, package, length);
  (void)_OxaNorlReleaseToolsAq(handle);
  const OXA_STATUS result = MapWriteStatus(hw, status);
  OxaDebugPrint(NORL_DEBUG_MESSAGES, "%s: %s\n", "_OxaNorlWriteGanthePackage",
                _OxaNorlGetStatusString(status));
  return result;
}

// The image is both request and destination: its buffers name the sections to fetch and are handed
// to the upload call to be filled. A caller that still needs the original bytes must pass a copy,
// as _OxaNorlTestGanthePackage does.
OXA_STATUS _OxaNorlReadGanthePackageSelected(OXA_ADAPTER_HANDLE handle, std::uint8_t* image,
                                             std::uint32_t length) {
  constexpr char kName[] = "_OxaNorlReadGanthePackageSelected";
  NORL_HW* hw = _OxaNorlHw(handle);
  if (hw == nullptr) return NORL_OXA_INVALID_HANDLE;
  const OXA_STATUS acquired = _OxaNorlAcquireToolsAq(handle);
  if (acquired != OXA_SUCCESS) {
    OxaDebugPrint(NORL_DEBUG_MESSAGES, "%s: %s\n", kName, _OxaNorlGetStatusString(NORL_SUCCESS));
    return acquired;
  }

  OXA_STATUS result = OXA_SUCCESS;
  // Verification comes before the segment and table lookups because those follow offsets stored in
  // the image and are given no length.
  NORL_STATUS status = norl_verify_pkg(image, length);
  std::uint8_t* table = nullptr;
  std::uint32_t count = 0;
  if (status != NORL_SUCCESS) {
    OxaDebugPrint(NORL_DEBUG_MESSAGES, "%s: failed to verify pkg (err: %d)\n", kName, status);
    result = NORL_OXA_PKG_BAD;
  } else {
    std::uint8_t* seg = norl_find_seg_in_pkg(hw, NORL_SEG_TYPE_NORL, image);
    table = norl_find_buf_table(seg);
    count = norl_buf_table_count(seg);
    // No buffer to read, or only metadata: nothing of the device's to show.
    if (count == 0 || (norl_pkg_rd32(table + 4 + NORL_PKG_BUF_HDR_SIZE) & NORL_SID_METADATA_BIT) != 0) {
      result = NORL_OXA_PKG_BAD;
    }
  }

  if (result == OXA_SUCCESS) {
    status = norl_acquire_global_cfg_lock(hw, NORL_RES_READ);
    // NORL_ERR_AQ_NO_WORK from the lock request is accepted like success, and status is then reset
    // so that it does not show up in the closing log line.
    if (status != NORL_SUCCESS && status != NORL_ERR_AQ_NO_WORK) {
      result = NORL_OXA_PKG_NO_CFG_LOCK;
    } else {
      status = NORL_SUCCESS;
      for (std::uint32_t i = 0; i < count; ++i) {
        // The buffers follow a 4-byte count, so buffer 2 starts at table + 4 + 2 *
        // NORL_PKG_BUF_SIZE. The cast makes the product size_t wide.
        std::uint8_t* buf = table + 4 + static_cast<std::size_t>(NORL_PKG_BUF_SIZE) * i;
        // The length sent is the image's own data end: it must stay inside
        // the buffer.
        if (!norl_pkg_buf_usable(buf)) {
          // Leaving by break instead of return keeps the releases of the configuration lock and
          // the tools queue on the path.
          result = NORL_OXA_PKG_BAD;
          break;
        }
        status = norl_aq_upload_section(hw, buf, static_cast<std::uint16_t>(DataEnd(buf)), nullptr);
        OxaDebugPrint(NORL_DEBUG_MESSAGES, "%s: Buffer %d, Section Type: %x %s\n", kName, i,
                      norl_pkg_rd32(buf + NORL_PKG_BUF_HDR_SIZE), _OxaNorlGetStatusString(status));
        if (status != NORL_SUCCESS) {
          result = NORL_OXA_PKG_READ_FAILED;
          break;
        }
        // Looks ahead and stops, still successful, once the next buffer starts with a metadata
        // section. The index test keeps the look inside the table, and the section type is read
        // only if the buffer's leading count is nonzero.
        if (i + 1 < count) {
          const std::uint8_t* next = buf + NORL_PKG_BUF_SIZE;
          if (norl_pkg_rd16(next) != 0 &&
              (norl_pkg_rd32(next + NORL_PKG_BUF_HDR_SIZE) & NORL_SID_METADATA_BIT) != 0) {
            break;
          }
        }
      }
      // The lock is released before the tools queue, the reverse of the order in which they were
      // taken.
      norl_release_global_cfg_lock(hw);
    }
  }

  (void)_OxaNorlReleaseToolsAq(handle);
  OxaDebugPrint(NORL_DEBUG_MESSAGES, "%s: %s\n", kName, _OxaNorlGetStatusString(status));
  return result;
}

OXA_STATUS _OxaNorlGetGanthePackageInfo(OXA_ADAPTER_HANDLE handle, void* info) {
  NORL_HW* hw = _OxaNorlHw(handle);
  if (hw == nullptr) return NORL_OXA_INVALID_HANDLE;
  if (info == nullptr) return 1;
  const OXA_STATUS acquired = _OxaNorlAcquireToolsAq(handle);
  if (acquired != OXA_SUCCESS) return acquired;
  const NORL_STATUS status = norl_get_pkg_info(hw);
  OXA_STATUS result = NORL_OXA_PKG_NO_DEVICE_INFO;
  // The caller's record is written only on success; after a failure info keeps its earlier
  // contents.
  if (status == NORL_SUCCESS) {
    NORL_GANTHE_PKG_INFO record;
    std::memcpy(record.version, hw->active_pkg_ver, sizeof(record.version));
    std::memcpy(record.name, hw->active_pkg_name, sizeof(record.name));
    std::memcpy(info, &record, sizeof(record));
    result = OXA_SUCCESS;
  }
  (void)_OxaNorlReleaseToolsAq(handle);
  OxaDebugPrint(NORL_DEBUG_MESSAGES, "%s: %s\n", "_OxaNorlGetGanthePackageInfo",
                _OxaNorlGetStatusString(status));
  return result;
}

OXA_STATUS _OxaNorlParseGanthePackageInfo(const std::uint8_t* image, std::uint32_t length,
                                          NORL_GANTHE_PKG_INFO* info) {
  if (info == nullptr) return 1;
  // Clearing first means that every later error return leaves zeros, which
  // _OxaNorlGetGanthePackageInfoFromBuffer relies on when it copies the record out regardless of
  // the result.
  std::memset(info, 0, sizeof(*info));
  if (image == nullptr || length < NORL_PKG_HDR_SIZE) return 1;
  // Held in 64 bits so that the table size cannot wrap: a count of 0x40000001 makes (count - 1) *
  // 4 equal 0x100000000, which would be 0 in 32 bits and pass the length test.
  const std::uint64_t count = norl_pkg_rd32(image + 4);
  if (count == 0) return NORL_OXA_PKG_BAD;
  // The offset table must fit, counted in 64 bits.
  if (length < (count - 1) * 4 + NORL_PKG_HDR_SIZE) return 1;
  const std::uint8_t* meta = nullptr;
  const std::uint8_t* device = nullptr;
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t offset = norl_pkg_rd32(image + 8 + 4 * i);
    // The segment header must fit before norl_seg_size may read it, and then the whole segment
    // must fit. The 64-bit offset keeps both sums from wrapping. Each segment is checked, so one
    // that runs past the end fails the image even if a usable one came earlier.
    if (length < offset + NORL_SEG_HDR_SIZE) return 1;
    const std::uint8_t* seg = image + offset;
    if (length < offset + norl_seg_size(seg)) return 1;
    const std::uint32_t type = norl_pkg_rd32(seg);
    // The first segment of each type is kept. The choice waits until the loop ends so that
    // metadata takes precedence over the device segment wherever it stands in the table.
    if (type == NORL_SEG_TYPE_METADATA && meta == nullptr) meta = seg;
    if (type == NORL_SEG_TYPE_NORL && device == nullptr) device = seg;
  }
  if (meta != nullptr) {
    // A metadata segment too short for its version and name is a bad package.
    if (norl_seg_size(meta) < NORL_META_SEG_MIN_SIZE) return NORL_OXA_PKG_BAD;
    std::memcpy(info->version, meta + NORL_META_SEG_VERSION, sizeof(info->version));
    std::memcpy(info->name, meta + NORL_META_SEG_NAME, sizeof(info->name));
    return OXA_SUCCESS;
  }
  // Without a metadata segment, the version and name come from the device segment itself, at bytes
  // 4 and 12.
  if (device != nullptr) {
    std::memcpy(info->version, device + 4, sizeof(info->version));
    std::memcpy(info->name, device + 12, sizeof(info->name));
    // The precision of 32 bounds the print because the stored name need not end in a zero byte.
    OxaDebugPrint(NORL_DEBUG_MESSAGES, "Norl Pkg: %d.%d.%d.%d, %.32s\n", info->version[0],
                  info->version[1], info->version[2], info->version[3], info->name);
    return OXA_SUCCESS;
  }
  return NORL_OXA_PKG_BAD;
}

OXA_STATUS _OxaNorlGetGanthePackageInfoFromBuffer(OXA_ADAPTER_HANDLE handle, std::uint8_t* image,
                                                  std::uint32_t length, void* info) {
  constexpr char kName[] = "_OxaNorlGetGanthePackageInfoFromBuffer";
  const OXA_STATUS acquired = _OxaNorlAcquireToolsAq(handle);
  if (acquired != OXA_SUCCESS) {
    OxaDebugPrint(NORL_DEBUG_MESSAGES, "%s: %s\n", kName, OxaGetStatusCodeDescription(acquired));
    return acquired;
  }
  // This value stands when info is null, so that case still passes through the release and the log
  // line below.
  OXA_STATUS result = 1;
  if (info != nullptr) {
    NORL_GANTHE_PKG_INFO record;
    result = _OxaNorlParseGanthePackageInfo(image, length, &record);
    std::memcpy(info, &record, sizeof(record));
  }
  (void)_OxaNorlReleaseToolsAq(handle);
  OxaDebugPrint(NORL_DEBUG_MESSAGES, "%s: %s\n", kName, OxaGetStatusCodeDescription(result));
  return result;
}

OXA_STATUS _OxaNorlTestGanthePackage(OXA_ADAPTER_HANDLE handle, std::uint8_t* package,
                                     std::uint32_t length) {
  constexpr char kName[] = "_OxaNorlTestGanthePackage";
  // The public wrapper hands a flags word here; a zero length is no package.
  if (package == nullptr || length == 0) return 1;
  auto* copy = static_cast<std::uint8_t*>(OxaAllocateMemory(length, kSourceFile, __LINE__));
  if (copy == nullptr) return NORL_OXA_ALLOCATION_FAILED;
  // The copy is taken before the write, so the read-back starts from the bytes the caller
  // supplied, and package remains the reference for the comparison.
  std::memcpy(copy, package, length);

  // The write and the read each acquire and release the tools queue themselves, so this function
  // does not take it. NORL_OXA_PKG_ALREADY_LOADED also differs from OXA_SUCCESS and ends the test
  // here without a read-back.
  OXA_STATUS result = _OxaNorlWriteGanthePackage(handle, package, length);
  if (result != OXA_SUCCESS) {
    OxaDebugPrint(NORL_DEBUG_MESSAGES, "%s: failed to write pkg - err: %x\n", kName, result);
  } else {
    result = _OxaNorlReadGanthePackageSelected(handle, copy, length);
    if (result != OXA_SUCCESS) {
      OxaDebugPrint(NORL_DEBUG_MESSAGES, "%s: failed to read pkg - err: %x\n", kName, result);
    } else {
      // The comparison covers the whole image, headers included, and stops at the first
      // difference, whose index is logged.
      for (std::uint32_t i = 0; i < length; ++i) {
        if (copy[i] != package[i]) {
          OxaDebugPrint(NORL_DEBUG_MESSAGES, "%s: failed on %d byte\n", kName, i);
          result = NORL_OXA_PKG_READ_FAILED;
          break;
        }
      }
    }
  }
  OxaDebugPrint(NORL_DEBUG_MESSAGES, "%s: %s\n", kName, OxaGetStatusCodeDescription(result));
  OxaFreeMemory(copy, kSourceFile, __LINE__);
  return result;
}

// The self test calls the write and read functions directly, not through these slots, so putting
// another function in a slot does not change what it exercises.
void _OxaNorlSetupGantheOperations(OXA_ADAPTER_STRUCTURE* record, std::uint32_t /*init_flags*/) {
  using O = OXA_ADAPTER_OPERATIONS;
  OXA_ADAPTER_OPERATIONS& ops = record->Operations;
  _OxaSetOperation<&O::WriteGanthePackage>(ops, _OxaNorlWriteGanthePackage);
  _OxaSetOperation<&O::ReadGanthePackageSelected>(ops, _OxaNorlReadGanthePackageSelected);
  _OxaSetOperation<&O::GetGanthePackageInfo>(ops, _OxaNorlGetGanthePackageInfo);
  _OxaSetOperation<&O::GetGanthePackageInfoFromBuffer>(ops, _OxaNorlGetGanthePackageInfoFromBuffer);
  _OxaSetOperation<&O::TestGanthePackage>(ops, _OxaNorlTestGanthePackage);
}
