// Link-mode name registry, NVM MAC addresses and version strings.
#include "sdk/oxa/src/devicelink_i.h"

#include <cstring>

#include "sdk/oxa/src/deviceapi_status_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"

namespace {
// Keeps a process-wide table of link-mode names and passes MAC address and version requests on to
// the adapter family's operations. A request goes through a forwarding template together with the
// handle, the source position and the outcome of an argument check. Only the EEPROM MAC address
// pair has a second way: when the answer is not-implemented, kind 0 is served from NVM words
// instead. The name table stands apart, needs no handle and keeps its entries until it is cleared.
constexpr const char kSourceFile[] = "devicelink_i";
constexpr std::uint32_t kMacAddressBytes = 6;
constexpr std::uint32_t kMacKindNvmWords = 0;
constexpr std::uint32_t kMacKindUnsupportedFallback = 1;

// Invalid handle answered with 1 instead of 0xC86A2001.
constexpr OXA_FORWARD_ANSWERS<OXA_STATUS> kInvalidHandleIsBadArgument = {
    OXA_INVALID_PARAMETER, OXA_INVALID_PARAMETER, OXA_STATUS_NOT_IMPLEMENTED};

// Process-wide, only ever added to: the used entries form one run from entry 0.
OXA_LINK_MODE_NAME_ENTRY g_link_mode_names[OXA_LINK_MODE_NAME_ENTRY_COUNT];
}  // namespace

// ---------------------------------------------------------------------------
// Link-mode names.

std::uint32_t OxaRegisterLinkModeName(std::uint32_t code, const char* name) {
  OXA_LINK_MODE_NAME_ENTRY* free_entry = nullptr;
  // The scan looks for the code in the whole table before anything is stored, so a code gets at
  // most one entry.
  for (OXA_LINK_MODE_NAME_ENTRY& entry : g_link_mode_names) {
    if (entry.Used == 0) {
      if (free_entry == nullptr) free_entry = &entry;
    } else if (entry.Code == code) {
      // The first registration wins: a second call with the same code and another name changes
      // nothing.
      return code;
    }
  }
  // Null once 128 different codes are held; the new name is then dropped, and the return value
  // does not show it.
  if (free_entry != nullptr) {
    free_entry->Used = 1;
    free_entry->Code = code;
    // Clearing first gives a null name an empty string. The copy limit of 127 leaves room for the
    // final zero, so a 130-character name loses its last 3 characters.
    std::memset(free_entry->Name, 0, sizeof(free_entry->Name));
    if (name != nullptr) {
      OxaStringCopy(free_entry->Name, sizeof(free_entry->Name), name, sizeof(free_entry->Name) - 1);
    }
  }
  return code;
}

// Hands out the live array, so later registrations and a clear show through a pointer taken
// earlier. A reader can stop at the first entry with Used 0.
const OXA_LINK_MODE_NAME_ENTRY* _OxaGetLinkModeNameTable() { return g_link_mode_names; }

void _OxaClearLinkModeNameTable() { std::memset(g_link_mode_names, 0, sizeof(g_link_mode_names)); }

// ---------------------------------------------------------------------------
// MAC addresses kept in the NVM.

OXA_STATUS OxaWriteMacAddressToEeprom(OXA_ADAPTER_HANDLE handle, std::uint32_t kind,
                                      std::uint8_t* mac_address) {
  const OXA_STATUS status = _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::WriteMacAddressToEeprom>(
      handle, kSourceFile, __LINE__, mac_address != nullptr, kind, mac_address);
  // A success or another error from the family is final; only not-implemented on kind 0 goes on to
  // the generic layout.
  if (status != OXA_STATUS_NOT_IMPLEMENTED || kind != kMacKindNvmWords) return status;
  // Generic layout: NVM words 0-2, low byte first.
  OXA_STATUS written = OXA_SUCCESS;
  for (std::uint32_t word = 0; word < kMacAddressBytes / 2; ++word) {
    // The bytes 11 22 33 44 55 66 (hex) become the words 0x2211, 0x4433 and 0x6655. The shift
    // works on an int, so the high byte is not lost before the cast narrows the result.
    const auto value =
        static_cast<std::uint16_t>(mac_address[2 * word] | mac_address[2 * word + 1] << 8);
    written = OxaWriteEeprom16(handle, word, value);
  }
  return written;
}

OXA_STATUS OxaReadMacAddressFromEeprom(OXA_ADAPTER_HANDLE handle, std::uint32_t kind,
                                       std::uint8_t* mac_address) {
  const OXA_STATUS status =
      _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::ReadMacAddressFromEeprom>(
          handle, kSourceFile, __LINE__, mac_address != nullptr, kind, mac_address);
  if (status != OXA_STATUS_NOT_IMPLEMENTED) return status;
  // Only reading gives kind 1 a code of its own; the write above returns not-implemented for it.
  if (kind == kMacKindUnsupportedFallback) return OXA_STATUS_ADAPTER_FEATURE_UNSUPPORTED;
  if (kind != kMacKindNvmWords) return status;
  OXA_STATUS read = OXA_SUCCESS;
  for (std::uint32_t word = 0; word < kMacAddressBytes / 2; ++word) {
    std::uint16_t value = 0;
    read = OxaReadEeprom16(handle, word, &value);
    // Reverses the packing of the write: word 0 holding 0x2211 gives the bytes 11 and 22 (hex), in
    // that order.
    mac_address[2 * word] = static_cast<std::uint8_t>(value & 0xFF);
    mac_address[2 * word + 1] = static_cast<std::uint8_t>(value >> 8);
  }
  return read;
}

OXA_STATUS OxaGetMacAddressOffset(OXA_ADAPTER_HANDLE handle, std::uint32_t kind,
                                  std::uint32_t* offset, std::uint32_t index) {
  // No generic layout stands behind this operation, so not-implemented goes straight back to the
  // caller.
  return _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::GetMacAddressOffset>(
      handle, kSourceFile, __LINE__, offset != nullptr, kind, offset, index);
}

OXA_STATUS OxaWriteMacAddressByIndex(OXA_ADAPTER_HANDLE handle, std::uint32_t kind,
                                     std::uint8_t* mac_address, std::uint32_t index) {
  return _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::WriteMacAddressByIndex>(
      handle, kSourceFile, __LINE__, mac_address != nullptr, kind, mac_address, index);
}

// ---------------------------------------------------------------------------
// Version strings.

OXA_STATUS OxaGetNvmVersionString(OXA_ADAPTER_HANDLE handle, char* version) {
  // With these answers an invalid handle and a null version both give 1, so the caller cannot tell
  // them apart.
  return _OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::GetNvmVersionString>(
      kInvalidHandleIsBadArgument, handle, kSourceFile, __LINE__, version != nullptr, version);
}

OXA_STATUS OxaGetNvmVersionStringFromBuffer(OXA_ADAPTER_HANDLE handle, std::uint8_t* image,
                                            std::uint32_t size, char* version) {
  // Only version enters the argument check; image and size are left for the family's operation to
  // judge.
  return _OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::GetNvmVersionStringFromBuffer>(
      kInvalidHandleIsBadArgument, handle, kSourceFile, __LINE__, version != nullptr, image, size,
      version);
}

OXA_STATUS OxaGetFlashModuleVersionStringFromBuffer(OXA_ADAPTER_HANDLE handle,
                                                    std::uint8_t* image, std::uint32_t size,
                                                    char* version) {
  return _OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::GetFlashModuleVersionStringFromBuffer>(
      kInvalidHandleIsBadArgument, handle, kSourceFile, __LINE__, version != nullptr, image, size,
      version);
}

OXA_STATUS OxaGetInvmVersionString(OXA_ADAPTER_HANDLE handle, char* version) {
  // The argument check is a constant true, so a null version is not answered at this level.
  return _OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::GetInvmVersionString>(
      kInvalidHandleIsBadArgument, handle, kSourceFile, __LINE__, true, version);
}

OXA_STATUS OxaWriteEepromImageToBuffer(OXA_ADAPTER_HANDLE handle, std::uint16_t* image,
                                       std::uint32_t image_words, std::uint32_t flags,
                                       std::uint16_t* buffer, std::uint32_t buffer_words) {
  return _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::WriteEepromImageToBuffer>(
      handle, kSourceFile, __LINE__, image != nullptr, image, image_words, flags, buffer,
      buffer_words);
}

BOOLEAN OxaIsNvmWordListed(OXA_ADAPTER_HANDLE handle, std::uint32_t word) {
  // All three are FALSE because the caller reads the result as a yes or no: a status code such as
  // 1 would pass for a listed word. FALSE therefore does not prove that the family was asked.
  static constexpr OXA_FORWARD_ANSWERS<BOOLEAN> answers = {FALSE, FALSE, FALSE};
  return _OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::IsNvmWordListed>(
      answers, handle, kSourceFile, __LINE__, true, word);
}
