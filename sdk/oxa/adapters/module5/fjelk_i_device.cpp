// The 40G module's smaller firmware operations: FEC, NVM configuration
// records, the post-update command, UDP tunnels, the part-number string, the
// Alt RAM configuration close, the NVM structure check and the NVM's
// feature-configuration list.
#include <cstring>

#include "sdk/oxa/adapters/module5/fjelk_device_ids.h"
#include "sdk/oxa/adapters/module5/fjelk_flash.h"
#include "sdk/oxa/adapters/module5/fjelk_i.h"
#include "sdk/oxa/src/device_priv_i.h"
#include "sdk/oxa/src/devicegen_i.h"
#include "sdk/oxa/src/devicenvm_i.h"
#include "sdk/oxa/src/oxaflash.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"

namespace {

// Passed with __LINE__ to the allocate and free helpers, so the scratch buffer in the feature-list
// reader is tagged with its source position.
constexpr const char kSource[] = "fjelk_i_device.cpp";

constexpr std::uint32_t kDebugEntry = 0x10000;
constexpr std::uint32_t kDebugPhy = 0x1000;

// Byte 14 of the PHY abilities record: the two FEC kinds' abilities (bits 0
// and 1), their requests (bits 2 and 3) and automatic FEC (bit 4).
constexpr std::uint32_t kAbilitiesFecByte = 14;
// Each request bit is the matching ability bit shifted left by two. The readers look at one group
// or the other, and the setter rewrites only bits 2 to 4.
constexpr std::uint8_t kFecAbilityA = 0x01;
constexpr std::uint8_t kFecAbilityB = 0x02;
constexpr std::uint8_t kFecRequestA = 0x04;
constexpr std::uint8_t kFecRequestB = 0x08;
constexpr std::uint8_t kFecAuto = 0x10;

// Word 0x49 points at the feature-configuration list.
constexpr std::uint32_t kFeatureListPointerWord = 0x49;
// Words that _OxaFjelkCheckNvmStructurePointers requires to be filled in. The first is the same
// word that locates the feature-configuration list.
constexpr std::uint32_t kSrPointerWords[] = {0x49, 0x4D, 0x4E};

// Builds the value from single bytes, lowest first, so neither alignment nor host byte order
// matters: 78 56 34 12 gives 0x12345678. The top byte is made unsigned before the shift because it
// would otherwise be promoted to int and could reach the sign bit.
std::uint32_t Get32(const std::uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint16_t Get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

// The list's word offset from the pointer word; false when there is no list.
bool FeatureListOffset(std::uint16_t pointer, std::uint32_t* offset) {
  // Bit 15 is masked off so that one test rejects both 0x7FFF and 0xFFFF, leaving *offset
  // untouched. Otherwise bit 15 picks the unit: 0x8003 means 3 blocks of 2048 words, word 6144,
  // while 0x1234 is used directly as word 0x1234.
  if ((pointer & 0x7FFF) == 0x7FFF) return false;
  *offset = (pointer & 0x8000) != 0 ? (pointer & 0x7FFFu) * 2048u : pointer;
  return true;
}

// Stores each word high byte first whatever the host order, so 0x1234 and 0xABCD become 12 34 AB
// CD. The list writer below packs items back the same way, and the two must stay in step.
void PairToItem(std::uint16_t first, std::uint16_t second, std::uint8_t* item) {
  item[0] = static_cast<std::uint8_t>(first >> 8);
  item[1] = static_cast<std::uint8_t>(first);
  item[2] = static_cast<std::uint8_t>(second >> 8);
  item[3] = static_cast<std::uint8_t>(second);
}

// Shared first step of the three FEC calls. Any firmware error becomes one status, so callers need
// to test only for OXA_SUCCESS before using the record. The message must contain exactly one %s,
// which receives the caller's name.
OXA_STATUS ReadAbilities(OXA_ADAPTER_HANDLE handle, FJELK_PHY_ABILITIES* abilities,
                         const char* name, const char* message) {
  if (fjelk_aq_get_phy_capabilities(_OxaFjelkHw(handle), false, false, abilities, nullptr) !=
      FJELK_SUCCESS) {
    OxaDebugPrint(kDebugPhy, message, name);
    return FJELK_OXA_AQ_COMMAND_FAILED;
  }
  return OXA_SUCCESS;
}

}  // namespace

// ---------------------------------------------------------------------------
// FEC (sent without the tools queue)

OXA_STATUS _OxaFjelkGetFecCapabilities(OXA_ADAPTER_HANDLE handle, std::uint32_t* capabilities) {
  static const char kName[] = "_OxaFjelkGetFecCapabilities";
  OxaDebugPrint(kDebugEntry, "Entering %s.\n", kName);
  FJELK_PHY_ABILITIES abilities = {};
  OXA_STATUS status =
      ReadAbilities(handle, &abilities, kName, "%s: ERROR: Failed to get PHY capabilities\n");
  if (status == OXA_SUCCESS) {
    // The output is written only after a successful read. FJELK_FEC_NONE is always part of the
    // answer, and each ability bit adds its kind, so a byte of 0x03 reports none, A and B
    // together.
    const std::uint8_t fec = abilities.raw[kAbilitiesFecByte];
    *capabilities = FJELK_FEC_NONE | ((fec & kFecAbilityA) ? FJELK_FEC_KIND_A : 0) |
                    ((fec & kFecAbilityB) ? FJELK_FEC_KIND_B : 0);
  }
  OxaDebugPrint(kDebugEntry, "Leaving %s with status 0x%X.\n", kName, status);
  return status;
}

OXA_STATUS _OxaFjelkGetFecMode(OXA_ADAPTER_HANDLE handle, std::uint32_t* mode) {
  static const char kName[] = "_OxaFjelkGetFecMode";
  OxaDebugPrint(kDebugEntry, "Entering %s.\n", kName);
  FJELK_PHY_ABILITIES abilities = {};
  OXA_STATUS status =
      ReadAbilities(handle, &abilities, kName, "%s: ERROR: Failed to get PHY capabilities\n");
  if (status == OXA_SUCCESS) {
    // Looks at the request bits, not the abilities, and yields a single mode. The order of the
    // tests sets the priority: a byte of 0x14 has both automatic and A set and is reported as
    // automatic.
    const std::uint8_t fec = abilities.raw[kAbilitiesFecByte];
    *mode = (fec & kFecAuto)       ? FJELK_FEC_AUTO
            : (fec & kFecRequestA) ? FJELK_FEC_KIND_A
            : (fec & kFecRequestB) ? FJELK_FEC_KIND_B
                                   : FJELK_FEC_NONE;
  }
  OxaDebugPrint(kDebugEntry, "Leaving %s with status 0x%X.\n", kName, status);
  return status;
}

// Works as a read-modify-write: the current PHY record is fetched, only the FEC requests are
// changed, and the whole configuration is sent back. If the fetch fails, nothing is sent and the
// cached mode keeps its old value.
OXA_STATUS _OxaFjelkSetFecMode(OXA_ADAPTER_HANDLE handle, std::uint32_t mode) {
  static const char kName[] = "_OxaFjelkSetFecMode";
  OxaDebugPrint(kDebugEntry, "Entering %s.\n", kName);
  FJELK_HW* hw = _OxaFjelkHw(handle);
  FJELK_PHY_ABILITIES abilities = {};
  OXA_STATUS status =
      ReadAbilities(handle, &abilities, kName, "%s: AQ ERROR: Failed to get PHY capabilities\n");
  if (status == OXA_SUCCESS) {
    const std::uint8_t* raw = abilities.raw;
    // The command carries the complete PHY setup and this structure starts zeroed, so the present
    // settings have to be copied over from the record. A field left out here would be sent as zero
    // and change a setting unrelated to FEC.
    FJELK_PHY_CONFIG config = {};
    config.phy_type = Get32(raw);
    config.link_speed = raw[4];
    config.abilities = raw[5];
    // The major version goes in the high half so that one comparison orders major before minor:
    // 5.99 gives 0x50063, below the 0x60000 limit, and 6.0 just reaches it.
    const std::uint32_t firmware = (static_cast<std::uint32_t>(hw->aq.fw_maj_ver) << 16) |
                                   hw->aq.fw_min_ver;
    // Clears bit 4 of the general abilities byte on this MAC type from firmware 6.0 on. It has the
    // same value as kFecAuto but sits in a different byte, so it has nothing to do with the FEC
    // choice below.
    if (OxaGetAdapterStructure(handle)->MacType == FJELK_OXA_MAC_DERVOSK && firmware >= 0x60000) {
      config.abilities &= static_cast<std::uint8_t>(~0x10);
    }
    config.eee_capability = Get16(raw + 6);
    config.eeer = Get32(raw + 8);
    config.low_power_ctrl = raw[12];
    config.phy_type_ext = raw[13];
    // Old requests are dropped before a new one is added, otherwise two could be set at once. The
    // remaining bits survive: 0x1F becomes 0x03, and asking for kind B then gives 0x0B.
    config.fec_config = static_cast<std::uint8_t>(raw[14] & ~(kFecRequestA | kFecRequestB | kFecAuto));
    // One request bit cannot express a choice of two kinds, so A and B together are sent as
    // automatic. A mode with none of the three bits adds nothing, which leaves the requests
    // cleared.
    const bool both = (mode & FJELK_FEC_KIND_A) && (mode & FJELK_FEC_KIND_B);
    if ((mode & FJELK_FEC_AUTO) || both) {
      config.fec_config |= kFecAuto;
    } else if (mode & FJELK_FEC_KIND_A) {
      config.fec_config |= kFecRequestA;
    } else if (mode & FJELK_FEC_KIND_B) {
      config.fec_config |= kFecRequestB;
    }
    // Stored before the command is sent, so the cache holds the mode that was asked for even when
    // the firmware then refuses it.
    OxaGetAdapterStructure(handle)->CachedLinkSettings.Reserved[FJELK_LINK_SETTINGS_FEC_INDEX] = mode;
    if (fjelk_aq_set_phy_config(hw, &config, nullptr) != FJELK_SUCCESS) {
      OxaDebugPrint(kDebugPhy, "%s: AQ ERROR: Can't set FEC setiings.\n", kName);
      status = FJELK_OXA_AQ_COMMAND_FAILED;
    }
  }
  OxaDebugPrint(kDebugEntry, "Leaving %s with status 0x%X.\n", kName, status);
  return status;
}

// ---------------------------------------------------------------------------
// NVM configuration records

OXA_STATUS _OxaFjelkWriteNvmConfig(OXA_ADAPTER_HANDLE handle, void* data, std::uint16_t size,
                                   std::uint16_t count, std::uint8_t immediate) {
  // The tools queue is held for just this one command and given back whether or not the command
  // succeeded. If it can't be acquired, that status is returned as is and nothing is sent.
  const OXA_STATUS acquired = _OxaFjelkAcquireToolsAq(handle, 1);
  if (acquired != OXA_SUCCESS) return acquired;
  const FJELK_STATUS sc = fjelk_aq_write_nvm_config(_OxaFjelkHw(handle), immediate ? 0x2 : 0x0,
                                                    data, size, count, nullptr);
  (void)_OxaFjelkReleaseToolsAq(handle);
  return sc == FJELK_SUCCESS ? OXA_SUCCESS : FJELK_OXA_AQ_COMMAND_FAILED;
}

OXA_STATUS _OxaFjelkReadNvmConfig(OXA_ADAPTER_HANDLE handle, std::uint32_t element_id, void* data,
                                  std::uint16_t size, std::uint16_t* count, std::uint8_t immediate) {
  const OXA_STATUS acquired = _OxaFjelkAcquireToolsAq(handle, 1);
  if (acquired != OXA_SUCCESS) return acquired;
  // Element ID 0 adds flag 0x1 and an immediate read adds 0x2, independently of each other: ID 0
  // with immediate gives 0x3, any other ID without it gives 0x0.
  const std::uint8_t flags =
      static_cast<std::uint8_t>((element_id == 0 ? 0x1 : 0x0) | (immediate ? 0x2 : 0x0));
  const FJELK_STATUS sc = fjelk_aq_read_nvm_config(_OxaFjelkHw(handle), flags, element_id, data,
                                                   size, count, nullptr);
  (void)_OxaFjelkReleaseToolsAq(handle);
  return sc == FJELK_SUCCESS ? OXA_SUCCESS : FJELK_OXA_AQ_COMMAND_FAILED;
}

// The base-driver twins take the flash ownership instead of the tools queue.
OXA_STATUS _OxaFjelkWriteNvmConfigBaseDriver(OXA_ADAPTER_HANDLE handle, void* data,
                                             std::uint16_t size, std::uint16_t count,
                                             std::uint8_t immediate) {
  // Writes request the ownership with TRUE, while the read twin below passes FALSE. The command
  // flags match those of the tools-queue version.
  const OXA_STATUS acquired = OxaAcquireFlashOwnership(handle, TRUE);
  if (acquired != OXA_SUCCESS) return acquired;
  const FJELK_STATUS sc = fjelk_aq_write_nvm_config(_OxaFjelkHw(handle), immediate ? 0x2 : 0x0,
                                                    data, size, count, nullptr);
  (void)OxaReleaseFlashOwnership(handle);
  return sc == FJELK_SUCCESS ? OXA_SUCCESS : FJELK_OXA_AQ_COMMAND_FAILED;
}

OXA_STATUS _OxaFjelkReadNvmConfigBaseDriver(OXA_ADAPTER_HANDLE handle, std::uint32_t element_id,
                                            void* data, std::uint16_t size, std::uint16_t* count,
                                            std::uint8_t immediate) {
  const OXA_STATUS acquired = OxaAcquireFlashOwnership(handle, FALSE);
  if (acquired != OXA_SUCCESS) return acquired;
  // Must stay the same as the flag rule in _OxaFjelkReadNvmConfig, since both end in the same
  // firmware command.
  const std::uint8_t flags =
      static_cast<std::uint8_t>((element_id == 0 ? 0x1 : 0x0) | (immediate ? 0x2 : 0x0));
  const FJELK_STATUS sc = fjelk_aq_read_nvm_config(_OxaFjelkHw(handle), flags, element_id, data,
                                                   size, count, nullptr);
  (void)OxaReleaseFlashOwnership(handle);
  return sc == FJELK_SUCCESS ? OXA_SUCCESS : FJELK_OXA_AQ_COMMAND_FAILED;
}

// The wrappers from here on only fix the immediate argument. Locking, flags and status mapping all
// come from the function they call.
OXA_STATUS _OxaFjelkWriteNvmFeatureConfig(OXA_ADAPTER_HANDLE handle, void* data,
                                          std::uint16_t size, std::uint16_t count) {
  return _OxaFjelkWriteNvmConfig(handle, data, size, count, 0);
}
// Passes immediate as 1, whereas _OxaFjelkReadNvmConfiguration passes 0. The similar names do not
// mean the same flag, so check the argument before pairing a write with a read.
OXA_STATUS _OxaFjelkWriteNvmConfiguration(OXA_ADAPTER_HANDLE handle, void* data,
                                          std::uint16_t size, std::uint16_t count) {
  return _OxaFjelkWriteNvmConfig(handle, data, size, count, 1);
}
OXA_STATUS _OxaFjelkReadNvmConfiguration(OXA_ADAPTER_HANDLE handle, std::uint32_t element_id,
                                         void* data, std::uint16_t size, std::uint16_t* count) {
  return _OxaFjelkReadNvmConfig(handle, element_id, data, size, count, 0);
}
// The read that sets immediate. It differs from _OxaFjelkReadNvmConfiguration in that one flag
// alone.
OXA_STATUS _OxaFjelkReadNvmImmediateFields(OXA_ADAPTER_HANDLE handle, std::uint32_t element_id,
                                           void* data, std::uint16_t size, std::uint16_t* count) {
  return _OxaFjelkReadNvmConfig(handle, element_id, data, size, count, 1);
}
// The four base-driver wrappers repeat the immediate values of their tools-queue namesakes, so
// switching between the families changes only what is locked.
OXA_STATUS _OxaFjelkWriteNvmFeatureConfigBaseDriver(OXA_ADAPTER_HANDLE handle, void* data,
                                                    std::uint16_t size, std::uint16_t count) {
  return _OxaFjelkWriteNvmConfigBaseDriver(handle, data, size, count, 0);
}
OXA_STATUS _OxaFjelkWriteNvmConfigurationBaseDriver(OXA_ADAPTER_HANDLE handle, void* data,
                                                    std::uint16_t size, std::uint16_t count) {
  return _OxaFjelkWriteNvmConfigBaseDriver(handle, data, size, count, 1);
}
OXA_STATUS _OxaFjelkReadNvmConfigurationBaseDriver(OXA_ADAPTER_HANDLE handle,
                                                   std::uint32_t element_id, void* data,
                                                   std::uint16_t size, std::uint16_t* count) {
  return _OxaFjelkReadNvmConfigBaseDriver(handle, element_id, data, size, count, 0);
}
OXA_STATUS _OxaFjelkReadNvmImmediateFieldsBaseDriver(OXA_ADAPTER_HANDLE handle,
                                                     std::uint32_t element_id, void* data,
                                                     std::uint16_t size, std::uint16_t* count) {
  return _OxaFjelkReadNvmConfigBaseDriver(handle, element_id, data, size, count, 1);
}

// ---------------------------------------------------------------------------
// Post-update, UDP tunnels, part number, overheating

OXA_STATUS _OxaFjelkOemPostUpdate(OXA_ADAPTER_HANDLE handle) {
  const OXA_STATUS acquired = _OxaFjelkAcquireToolsAq(handle, 1);
  if (acquired != OXA_SUCCESS) return acquired;
  const FJELK_STATUS sc = fjelk_aq_nvm_post_update(_OxaFjelkHw(handle), nullptr);
  (void)_OxaFjelkReleaseToolsAq(handle);
  // Firmware without the command (answer 3) has nothing to do after an update.
  return sc == FJELK_SUCCESS || sc == FJELK_NOT_IMPLEMENTED ? OXA_SUCCESS
                                                            : FJELK_OXA_AQ_COMMAND_FAILED;
}

// Runs without taking the tools queue, and a failure is reported as a configuration error rather
// than a failed queue command.
OXA_STATUS _OxaFjelkAddUdpTunnel(OXA_ADAPTER_HANDLE handle, std::uint16_t port,
                                 std::uint8_t protocol, std::uint8_t* filter_index) {
  return fjelk_aq_add_udp_tunnel(_OxaFjelkHw(handle), port, protocol, filter_index, nullptr) ==
                 FJELK_SUCCESS
             ? OXA_SUCCESS
             : FJELK_OXA_CONFIGURATION_FAILED;
}

// Removal goes by filter index, not by port number, so the caller has to keep the index of the
// tunnel it added.
OXA_STATUS _OxaFjelkDelUdpTunnel(OXA_ADAPTER_HANDLE handle, std::uint8_t filter_index) {
  return fjelk_aq_del_udp_tunnel(_OxaFjelkHw(handle), filter_index, nullptr) == FJELK_SUCCESS
             ? OXA_SUCCESS
             : FJELK_OXA_CONFIGURATION_FAILED;
}

OXA_STATUS _OxaFjelkReadPbaString(OXA_ADAPTER_HANDLE handle, char* buffer, std::uint32_t size) {
  const OXA_STATUS acquired = OxaAcquireFlashOwnership(handle, FALSE);
  if (acquired != OXA_SUCCESS) return acquired;
  // The result is kept in a variable instead of being returned at once, so the flash ownership is
  // released on the failure path as well.
  OXA_STATUS status = OXA_SUCCESS;
  if (fjelk_read_pba_string(_OxaFjelkHw(handle), reinterpret_cast<std::uint8_t*>(buffer), size) !=
      FJELK_SUCCESS) {
    OxaDebugPrint(FJELK_DEBUG_EEPROM, "ERROR: Failed to read Part Number string.\n");
    status = FJELK_OXA_PBA_READ_FAILED;
  }
  (void)OxaReleaseFlashOwnership(handle);
  return status;
}

// Logs the entry and reports the resource as unavailable. The output value is never written, so
// callers must not read it.
OXA_STATUS _OxaFjelkCheckOverheating(OXA_ADAPTER_HANDLE, std::uint32_t*) {
  OxaDebugPrint(kDebugEntry, "Entering %s\n", "_OxaFjelkCheckOverheating");
  return FJELK_OXA_RESOURCE_UNAVAILABLE;
}

// ---------------------------------------------------------------------------
// Alt RAM configuration close and the NVM structure check

OXA_STATUS _OxaFjelkCloseAltRamConfiguration(OXA_ADAPTER_HANDLE handle) {
  OxaDebugPrint(kDebugEntry, "Entering %s.\n", "_OxaFjelkCloseAltRamConfiguration");
  // Starts as false, so a reset follows only when the firmware call asks for one.
  bool reset_needed = false;
  if (fjelk_aq_alternate_write_done(_OxaFjelkHw(handle), 0, &reset_needed) != FJELK_SUCCESS) {
    OxaDebugPrint(FJELK_DEBUG_INIT, "Can't finish AltRAM configuration.\n");
    return OXA_STATUS_ADAPTER_INIT_FAILED;
  }
  // The reset comes after the write-done command has succeeded, and its own result does not affect
  // the returned status.
  if (reset_needed) (void)OxaResetAdapterEx(handle, 5);
  return OXA_SUCCESS;
}

BOOLEAN _OxaFjelkCheckNvmStructurePointers(OXA_ADAPTER_HANDLE handle) {
  OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(handle);
  // The MAC type decides first: this one passes without any NVM access, and any type other than
  // the two named here fails.
  if (record->MacType == FJELK_OXA_MAC_ROSKIM) return TRUE;
  if (record->MacType != FJELK_OXA_MAC_DERVOSK) return FALSE;
  // The device must belong to the group and all three pointer words must be filled in. The loop
  // can only turn the result to false, so a good later word never makes up for a bad earlier one.
  bool valid = FjelkDeviceInGroup(FJELK_DEVICES_SR_POINTERS, record->DeviceId);
  for (std::uint32_t word : kSrPointerWords) {
    std::uint16_t value = 0;
    // A failed read counts as an invalid pointer. 0xFFFF and 0x7FFF are the same two values that
    // FeatureListOffset treats as no list.
    if (OxaReadEeprom16(handle, word, &value) != OXA_SUCCESS || value == 0xFFFF ||
        value == 0x7FFF) {
      valid = false;
    }
  }
  return valid ? TRUE : FALSE;
}

// ---------------------------------------------------------------------------
// Feature-configuration list

OXA_STATUS _OxaFjelkReadFeatureConfigList(OXA_ADAPTER_HANDLE handle, std::uint8_t* items,
                                          std::uint32_t* count) {
  // Works in two calls: with items null the caller learns the number of items, then calls again
  // with a buffer of four bytes per item and *count set to its capacity in items.
  std::uint16_t pointer = 0;
  OXA_STATUS status = OxaReadEeprom16(handle, kFeatureListPointerWord, &pointer);
  if (status != OXA_SUCCESS) return status;
  std::uint32_t offset = 0;
  if (!FeatureListOffset(pointer, &offset)) return OXA_STATUS_FEATURE_NOT_ENABLED;
  std::uint16_t length = 0;
  status = OxaReadEeprom16(handle, offset, &length);
  if (status != OXA_SUCCESS) return status;
  // The capacity is saved before *count is overwritten with the number found. A list of 10 words
  // holds 5 items and needs 20 bytes. If the buffer is too small, the caller still gets the
  // required count.
  const std::uint32_t available = *count;
  *count = length / 2u;
  // Tested before the capacity, so a size query succeeds even when *count came in as 0.
  if (items == nullptr) return OXA_SUCCESS;
  if (available < *count) return OXA_STATUS_BUFFER_TOO_SMALL;
  // An empty list is a valid result, and leaving here avoids a zero-byte allocation.
  if (length == 0) return OXA_SUCCESS;
  // Sized for the full stored length, even if it is odd. With 7 words all seven are read, but only
  // three items are converted, from words 0 to 5.
  auto* words = static_cast<std::uint16_t*>(
      OxaAllocateMemory(sizeof(std::uint16_t) * length, kSource, __LINE__));
  if (words == nullptr) return OXA_STATUS_RESOURCE_ALLOCATION_FAILED;
  // The word at offset holds the length, so the items begin one word later.
  status = OxaReadEepromBuffer16(handle, offset + 1, length, words);
  if (status == OXA_SUCCESS) {
    for (std::uint32_t i = 0; i < *count; ++i) PairToItem(words[2 * i], words[2 * i + 1], items + 4 * i);
  }
  // Reached after a good or a failed read alike, so the scratch buffer is freed on both paths.
  OxaFreeMemory(words, kSource, __LINE__);
  return status;
}

OXA_STATUS _OxaFjelkReadFeatureConfigListFromBuffer(OXA_ADAPTER_HANDLE, const std::uint16_t* image,
                                                    std::uint32_t image_words, std::uint8_t* items,
                                                    std::uint32_t* count) {
  // The pointer word itself has to lie inside the image, which takes at least 0x4A words. Sizes
  // and offsets here count 16-bit words, not bytes.
  if (image == nullptr || count == nullptr || image_words <= kFeatureListPointerWord) {
    return OXA_INVALID_PARAMETER;
  }
  std::uint32_t offset = 0;
  if (!FeatureListOffset(image[kFeatureListPointerWord], &offset)) {
    return OXA_STATUS_FEATURE_NOT_ENABLED;
  }
  // Same calling convention as the device version: capacity in, number of items out, and a null
  // items pointer for a size query.
  const std::uint32_t available = *count;
  if (offset >= image_words) {
    *count = 0;
    return FJELK_OXA_FLASH_IMAGE_BAD;
  }
  const std::uint32_t wanted = image[offset] / 2u;
  *count = wanted;
  if (items == nullptr) return OXA_SUCCESS;
  if (available < wanted) return OXA_STATUS_BUFFER_TOO_SMALL;
  for (std::uint32_t i = 0; i < wanted; ++i) {
    // Skips the length word and two words for each earlier item: with the list at word 100, item 0
    // uses words 101 and 102, and item 1 uses 103 and 104.
    const std::uint32_t first = offset + 1 + 2 * i;
    // Testing the second word covers both. When the image ends inside the list, *count drops to
    // the number of items already copied, so the caller knows how many entries in its buffer are
    // filled.
    if (first + 1 >= image_words) {
      *count = i;
      return FJELK_OXA_FLASH_IMAGE_BAD;
    }
    PairToItem(image[first], image[first + 1], items + 4 * i);
  }
  return OXA_SUCCESS;
}

OXA_STATUS _OxaFjelkWriteFeatureConfigListToBuffer(OXA_ADAPTER_HANDLE, std::uint16_t* image,
                                                   std::uint32_t image_words,
                                                   const std::uint8_t* items, std::uint32_t count) {
  // A null items pointer is accepted only together with a count of 0, which empties the list by
  // storing a length of 0.
  if (image == nullptr || (items == nullptr && count != 0) ||
      image_words <= kFeatureListPointerWord) {
    return OXA_INVALID_PARAMETER;
  }
  std::uint32_t offset = 0;
  if (!FeatureListOffset(image[kFeatureListPointerWord], &offset)) {
    return OXA_STATUS_FEATURE_NOT_ENABLED;
  }
  if (offset >= image_words) return FJELK_OXA_FLASH_IMAGE_BAD;
  // The new list may be shorter than the old one but not longer, since it would run over the words
  // that follow it in the image. An old length of 7 words leaves room for 3 items.
  if (image[offset] / 2u < count) return OXA_INVALID_PARAMETER;
  // The length is stored in words, two per item, so 3 items give 6. The check above limits count
  // to 32767, so the doubled value fits in 16 bits. When the list shrinks, the words beyond its
  // new end keep their old contents.
  image[offset] = static_cast<std::uint16_t>(count * 2);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t first = offset + 1 + 2 * i;
    // By this point the length word and any earlier items have been written, so after this error
    // the image no longer matches what the caller passed in.
    if (first + 1 >= image_words) return FJELK_OXA_FLASH_IMAGE_BAD;
    const std::uint8_t* item = items + 4 * i;
    // Reverses PairToItem: bytes 12 34 AB CD go back to the words 0x1234 and 0xABCD.
    image[first] = static_cast<std::uint16_t>((item[0] << 8) | item[1]);
    image[first + 1] = static_cast<std::uint16_t>((item[2] << 8) | item[3]);
  }
  return OXA_SUCCESS;
}

OXA_STATUS _OxaFjelkGetFwVersionFromBuffer(OXA_ADAPTER_HANDLE handle, const std::uint8_t* image,
                                           std::uint32_t size, std::uint32_t* version) {
  std::uint8_t* module = nullptr;
  std::uint32_t module_size = 0;
  // The lookup takes a non-const pointer, hence the cast. The version is read from the module it
  // finds, not from the start of the image.
  const OXA_STATUS status = OxaGetModuleFromComboImage(
      handle, FJELK_EMP_MODULE_ID, const_cast<std::uint8_t*>(image), size, &module, &module_size);
  if (status != OXA_SUCCESS) return status;
  // All four version bytes must lie within the module before they are read.
  if (module == nullptr || module_size < FJELK_EMP_VERSION_OFFSET + 4) return FJELK_OXA_FLASH_IMAGE_BAD;
  // The version is stored as two 16-bit words with the more significant one first, so the halves
  // are swapped after the read. Bytes 06 00 01 00 read as 0x00010006 and are returned as
  // 0x00060001.
  const std::uint32_t value = Get32(module + FJELK_EMP_VERSION_OFFSET);
  *version = (value << 16) | (value >> 16);
  return OXA_SUCCESS;
}

// ---------------------------------------------------------------------------
// Private slots answered without virtual-function support

OXA_STATUS _OxaFjelkPrivNotImplemented(OXA_VF_HANDLE*) { return OXA_STATUS_NOT_IMPLEMENTED; }

// Ignores all its arguments and gives a fixed answer, so a caller gets a defined status and no
// message is sent.
OXA_STATUS _OxaFjelkPfSendMessageToVfStub(OXA_ADAPTER_HANDLE, std::uint32_t, void*, std::uint16_t) {
  return OXA_STATUS_NOT_IMPLEMENTED;
}

// Needs no adapter handle: it stores the fixed value, or rejects a null pointer.
OXA_STATUS _OxaFjelkPrivConstant52(std::uint32_t* value) {
  if (value == nullptr) return OXA_INVALID_PARAMETER;
  *value = 52;
  return OXA_SUCCESS;
}
