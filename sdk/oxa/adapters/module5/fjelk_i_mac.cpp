// MAC addresses in the 40G NVM: where each kind lies (by map version and
// class), reads and writes on the device (Shadow RAM words, or immediate
// fields through the admin queue on flat NVMs), and the carrying of the
// device's addresses into a new image before it is written.
#include <cstring>

#include "sdk/oxa/adapters/module5/fjelk_common.h"
#include "sdk/oxa/adapters/module5/fjelk_eeprom.h"
#include "sdk/oxa/adapters/module5/fjelk_flash.h"
#include "sdk/oxa/adapters/module5/fjelk_i.h"
#include "sdk/oxa/adapters/module5/fjelk_i_preserve.h"
#include "sdk/oxa/adapters/module5/fjelk_i_update.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"

namespace {

// A six-byte address fills three 16-bit words. Every loop over this count, and the byte buffers of
// size 6, depend on the two staying in step.
constexpr std::uint32_t kMacWords = 3;
constexpr std::uint32_t kMaxPf = 16;
constexpr std::uint32_t kMaxPort = 4;
constexpr std::uint32_t kArgumentMessages = 0x90000;
// These five word offsets hold pointers, not addresses. The code reads the word first and works
// out the final location from its value, so changing one moves a whole lookup.
constexpr std::uint16_t kLanSectionWord = 0x48;
constexpr std::uint16_t kSanTableWord = 0x28;
constexpr std::uint16_t kPortTableWord = 0x3B;
constexpr std::uint16_t kModulePointerWord = 0x07;
constexpr std::uint16_t kImmediateModuleWord = 0x4E;

// A handle without an adapter record yields 0 instead of a null dereference, so the class tests
// below can be called before anything else has checked the handle.
std::uint64_t MacType(OXA_ADAPTER_HANDLE handle) {
  const OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(handle);
  return record != nullptr ? record->MacType : 0;
}
bool IsDervosk(OXA_ADAPTER_HANDLE handle) { return MacType(handle) == FJELK_OXA_MAC_DERVOSK; }
bool IsRoskim(OXA_ADAPTER_HANDLE handle) { return MacType(handle) == FJELK_OXA_MAC_ROSKIM; }

// Lookups go through here so that one pointer walk serves both sources. Callers pass nullptr and 0
// to mean the device, or an image with its length in words to mean the image.
OXA_STATUS Word(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint16_t* value,
                const std::uint16_t* image, std::uint32_t words) {
  return _OxaFjelkReadWordFromImageOrDevice(handle, offset, value, image, words);
}

// word[a] + word[b] (a module-relative pointer and its base), 16-bit wrap.
OXA_STATUS PointerSum(OXA_ADAPTER_HANDLE handle, std::uint32_t a, std::uint32_t b,
                      std::uint32_t* sum, const std::uint16_t* image, std::uint32_t words) {
  // *sum is written only when both reads succeed. The cast drops the carry, so 0xFFF0 and 0x0020
  // give 0x0010.
  std::uint16_t x = 0, y = 0;
  OXA_STATUS status = Word(handle, a, &x, image, words);
  if (status == OXA_SUCCESS) status = Word(handle, b, &y, image, words);
  if (status == OXA_SUCCESS) *sum = static_cast<std::uint16_t>(x + y);
  return status;
}

// Ports accept indexes 0 to 3, the PCIe serial only 0, and the per-PF kinds 0 to 15. The location
// code multiplies the index into an offset without checking it again, so this has to run first.
OXA_STATUS CheckKindAndIndex(std::uint32_t kind, std::uint32_t index) {
  // This test relies on the PCIe serial having the highest kind value. A kind numbered above it
  // would be refused here until the limit is moved.
  if (kind > FJELK_MAC_PCIE_SERIAL) {
    OxaDebugPrint(kArgumentMessages, "ERROR: Invalid mac address type\n");
    return OXA_INVALID_PARAMETER;
  }
  const char* message = nullptr;
  if (kind == FJELK_MAC_SAN && index >= kMaxPf) message = "ERROR: Invalid SAN MAC address index\n";
  if (kind == FJELK_MAC_PORT && index >= kMaxPort) message = "ERROR: Invalid Port MAC address index\n";
  if (kind == FJELK_MAC_PCIE_SERIAL && index != 0) message = "ERROR: Invalid PCIe Serial address index\n";
  if ((kind == FJELK_MAC_FUNCTION || kind == FJELK_MAC_MANAGEABILITY || kind == FJELK_MAC_LAN) &&
      index >= kMaxPf) {
    message = "ERROR: Invalid PF MAC address index\n";
  }
  if (message != nullptr) {
    OxaDebugPrint(FJELK_DEBUG_FLASH, "%s", message);
    return OXA_INVALID_PARAMETER;
  }
  return OXA_SUCCESS;
}

// A handle without a family record counts as having no transition under way.
bool TransitionPending(OXA_ADAPTER_HANDLE handle) {
  const FJELK_FAMILY_RECORD* family = _OxaFjelkFamily(handle);
  return family != nullptr && family->layout_transition != 0;
}

// Flat NVM, no layout transition under way and no transition firmware
// running: the port and PCIe serial addresses are immediate fields reached
// through the admin queue.
bool UsesImmediateFields(OXA_ADAPTER_HANDLE handle) {
  return _OxaFjelkIsFlatNvm(handle, nullptr, 0) != 0 && !TransitionPending(handle) &&
         _OxaFjelkIsTransitionFwAvailable(handle) == 0;
}

// Any kind other than port gets the serial field, so callers must have ruled out the remaining
// kinds beforehand.
std::uint16_t BaseField(std::uint32_t kind) {
  return kind == FJELK_MAC_PORT ? FJELK_IMMEDIATE_PORT_MAC : FJELK_IMMEDIATE_SERIAL_MAC;
}

// The earlier byte of each pair goes into the low half of the word. The address 00 11 22 33 44 55
// becomes 0x1100, 0x3322, 0x5544.
void BytesToWords(const std::uint8_t* address, std::uint16_t* words) {
  for (std::uint32_t i = 0; i < kMacWords; ++i) {
    words[i] = static_cast<std::uint16_t>(address[2 * i] | address[2 * i + 1] << 8);
  }
}

// Exact inverse of BytesToWords. Shifting rather than copying memory keeps the byte order
// independent of the host.
void WordsToBytes(const std::uint16_t* words, std::uint8_t* address) {
  for (std::uint32_t i = 0; i < kMacWords; ++i) {
    address[2 * i] = static_cast<std::uint8_t>(words[i] & 0xFF);
    address[2 * i + 1] = static_cast<std::uint8_t>(words[i] >> 8);
  }
}

// The firmware's admin-queue failures as the module reports them.
OXA_STATUS AqFailure(FJELK_STATUS status) {
  return status == FJELK_ERR_ADMIN_QUEUE_CRITICAL_ERROR ? FJELK_OXA_AQ_CRITICAL_ERROR
                                                        : FJELK_OXA_AQ_COMMAND_FAILED;
}

}  // namespace

// ---------------------------------------------------------------------------
// Locations

OXA_STATUS _OxaFjelkGetMacAddressWordOffset(OXA_ADAPTER_HANDLE handle, std::uint32_t kind,
                                            std::uint32_t index, std::uint32_t* first,
                                            std::uint32_t* second, const std::uint16_t* image,
                                            std::uint32_t words) {
  // The outputs are set only on success. For a port address, words 0 and 1 start at *first and
  // word 2 lies at *second; the other kinds keep three words in a row from *first and leave
  // *second untouched. A caller that does not need the port's third word may pass null for second.
  if (first == nullptr) return OXA_INVALID_PARAMETER;
  OXA_STATUS status = CheckKindAndIndex(kind, index);
  if (status != OXA_SUCCESS) return status;

  switch (kind) {
    case FJELK_MAC_FUNCTION:
    case FJELK_MAC_MANAGEABILITY:
    case FJELK_MAC_LAN: {
      std::uint32_t map = 0;
      std::uint16_t structure = 0;
      status = _OxaFjelkGetNvmMapVersion(handle, &map, &structure, image, words);
      if (status != OXA_SUCCESS) return status;
      // Dervosk maps below 0x2011 are refused for the per-PF kinds, with 0x1016 as the one
      // exception: 0x2003 fails here while 0x1016 goes on.
      if (IsDervosk(handle) && map < 0x2011 && map != 0x1016) {
        OxaDebugPrint(FJELK_DEBUG_FLASH, "ERROR: Not supported NVM map version\n");
        return FJELK_OXA_EEPROM_IMAGE_BAD;
      }
      // This value does double duty. It selects the pointer slot in the section, and minus 20 it
      // is the distance between entries: 23 gives 3 words per PF, 24 gives 4. Changing it for one
      // purpose breaks the other.
      const std::uint32_t c = kind == FJELK_MAC_MANAGEABILITY ? 23 : 24;
      std::uint16_t section = 0;
      status = Word(handle, kLanSectionWord, &section, image, words);
      if (status != OXA_SUCCESS) return status;
      std::uint32_t q = section + c;
      // On Dervosk structures before 0x2001 the same pointers sit eight slots lower, so slot 24 is
      // read at section + 16.
      if (IsDervosk(handle) && structure < 0x2001) q -= 8;
      std::uint16_t relative = 0;
      // The pointer is relative to its own position q, and the 1 added below steps over the word
      // it leads to. With section 0x100 and slot 24, q is 0x118; a relative value of 0x20 puts PF
      // 0 at 0x139, and PF 2 at 0x141 after two strides of 4.
      status = Word(handle, q, &relative, image, words);
      if (status != OXA_SUCCESS) return status;
      *first = q + relative + 1 + index * (c - 20);
      return OXA_SUCCESS;
    }
    case FJELK_MAC_PORT: {
      std::uint32_t map = 0;
      status = _OxaFjelkGetNvmMapVersion(handle, &map, nullptr, image, words);
      if (status != OXA_SUCCESS) return status;
      std::uint32_t first_base = 0, second_base = 0;
      // Only these Dervosk maps use fixed offsets from the port table. Everything else, including
      // 0x1016 and in-between values such as 0x1091, takes the pointer pairs in the other branch.
      if (IsDervosk(handle) && ((map <= 0x1090 && map != 0x1016) || map == 0x1095 ||
                                map == 0x1099 || map == 0x2003)) {
        std::uint16_t table = 0;
        status = Word(handle, kPortTableWord, &table, image, words);
        if (status != OXA_SUCCESS) return status;
        // Both layouts keep the second table 11 words after the first. For map 0x1095 with the
        // table at 512, port 1 has its first two words from 602 and its third at 613.
        const bool early = map <= 0x1090 && map != 0x1016;
        first_base = table + (early ? 67u : 88u);
        second_base = table + (early ? 78u : 99u);
      } else {
        std::uint16_t p = 0;
        status = Word(handle, kModulePointerWord, &p, image, words);
        if (status == OXA_SUCCESS) status = PointerSum(handle, p + 11u, p + 12u, &first_base, image, words);
        // The second pair is read only when asked for, which lets a caller interested in the first
        // table avoid depending on two more pointer words.
        if (status == OXA_SUCCESS && second != nullptr) {
          status = PointerSum(handle, p + 13u, p + 14u, &second_base, image, words);
        }
        if (status != OXA_SUCCESS) return status;
      }
      *first = first_base + 2 * index;
      // Entries are two words apart in both tables. In the first table both words belong to the
      // address; in the second the readers and writers here use just the leading one.
      if (second != nullptr) *second = second_base + 2 * index;
      return OXA_SUCCESS;
    }
    case FJELK_MAC_PCIE_SERIAL: {
      std::uint16_t p = 0;
      status = Word(handle, kModulePointerWord, &p, image, words);
      // The start is the sum of fields 7 and 8 of the module, and PointerSum leaves *first alone
      // if either read fails.
      if (status == OXA_SUCCESS) status = PointerSum(handle, p + 7u, p + 8u, first, image, words);
      return status;
    }
    default: {  // SAN
      std::uint16_t table = 0;
      status = Word(handle, kSanTableWord, &table, image, words);
      // The table's first word is skipped and entries are three words apart, so a table at 0x300
      // puts index 2 at 0x307.
      if (status == OXA_SUCCESS) *first = table + 1u + 3 * index;
      return status;
    }
  }
}

// Finds the 32-bit port number stored for a PF, on the device or in an image. Neither pf nor the
// result is range checked, so a caller must keep pf below the table size and test the port before
// using it as an index.
OXA_STATUS _OxaFjelkGetPfPortNumber(OXA_ADAPTER_HANDLE handle, std::uint32_t pf,
                                    std::uint32_t* port, const std::uint16_t* image,
                                    std::uint32_t words) {
  if (port == nullptr) return OXA_INVALID_PARAMETER;
  if (IsDervosk(handle)) {
    std::uint32_t map = 0;
    const OXA_STATUS status = _OxaFjelkGetNvmMapVersion(handle, &map, nullptr, image, words);
    if (status != OXA_SUCCESS) return status;
    // There is no exception for map 0x1016 here, unlike in the LAN lookup, so a Dervosk image with
    // that map passes one and is refused by the other.
    if (map < 0x2011) return FJELK_OXA_EEPROM_IMAGE_BAD;
  }
  std::uint16_t p = 0;
  std::uint32_t base = 0;
  OXA_STATUS status = Word(handle, kModulePointerWord, &p, image, words);
  if (status == OXA_SUCCESS) status = PointerSum(handle, p + 22u, p + 21u, &base, image, words);
  std::uint16_t low = 0, high = 0;
  // Each PF takes two words, low half first: for PF 3 they are base + 6 and base + 7.
  if (status == OXA_SUCCESS) status = Word(handle, base + 2 * pf, &low, image, words);
  if (status == OXA_SUCCESS) status = Word(handle, base + 2 * pf + 1, &high, image, words);
  if (status == OXA_SUCCESS) *port = static_cast<std::uint32_t>(high) << 16 | low;
  return status;
}

// Counts the entries of the device's first port table. Only the first location is requested, since
// the header word sits directly before it.
OXA_STATUS _OxaFjelkGetPortMacTableCount(OXA_ADAPTER_HANDLE handle, std::uint32_t* count) {
  if (count == nullptr) return OXA_INVALID_PARAMETER;
  std::uint32_t first = 0;
  OXA_STATUS status = _OxaFjelkGetMacAddressWordOffset(handle, FJELK_MAC_PORT, 0, &first, nullptr,
                                                       nullptr, 0);
  if (status != OXA_SUCCESS) return status;
  // A start of 0 has no word before it, and first - 1 would wrap to 0xFFFFFFFF.
  if (first == 0) return FJELK_OXA_POINTERS_CORRUPTED;
  std::uint16_t word = 0;
  status = OxaReadEeprom16(handle, first - 1, &word);
  // The count sits above the low five bits of the header word, so 0x0080 means 4 entries.
  if (status == OXA_SUCCESS) *count = word >> 5;
  return status;
}

// ---------------------------------------------------------------------------
// Device reads and writes

OXA_STATUS _OxaFjelkReadMacByIndex(OXA_ADAPTER_HANDLE handle, std::uint32_t kind,
                                   std::uint8_t* address, std::uint32_t index) {
  // The adapter layer's read-by-index entry hands the buffer through as words.
  std::uint32_t buffer[2] = {};
  // The local buffer is eight bytes long but an address is six, so just six are passed on. On
  // failure the caller's buffer stays as it was.
  const OXA_STATUS status = OxaGetMacAddressOffset(handle, kind, buffer, index);
  if (status == OXA_SUCCESS) std::memcpy(address, buffer, 6);
  return status;
}

// Picks the index from the running function: PF number for the per-PF kinds listed, port number
// for a port address. Other kinds keep 0, which is the sole index the PCIe serial accepts.
OXA_STATUS _OxaFjelkReadMacAddressFromEeprom(OXA_ADAPTER_HANDLE handle, std::uint32_t kind,
                                             std::uint8_t* address) {
  std::uint32_t index = 0;
  if (kind == FJELK_MAC_FUNCTION || kind == FJELK_MAC_SAN || kind == FJELK_MAC_LAN) {
    index = _OxaFjelkGetPfNumber(handle);
  } else if (kind == FJELK_MAC_PORT) {
    index = _OxaFjelkHw(handle)->port;
  }
  return _OxaFjelkReadMacByIndex(handle, kind, address, index);
}

OXA_STATUS _OxaFjelkWriteMacAddressToEeprom(OXA_ADAPTER_HANDLE handle, std::uint32_t kind,
                                            std::uint8_t* address) {
  std::uint32_t index = 0;
  if (kind == FJELK_MAC_FUNCTION || kind == FJELK_MAC_SAN) {
    index = _OxaFjelkGetPfNumber(handle);
  } else if (kind == FJELK_MAC_PORT) {
    index = _OxaFjelkHw(handle)->port;
  }
  return OxaWriteMacAddressByIndex(handle, kind, address, index);
}

OXA_STATUS _OxaFjelkReadMacAddressViaNvmConfig(OXA_ADAPTER_HANDLE handle, std::uint32_t kind,
                                               std::uint8_t* address, std::uint32_t index) {
  // The admin queue is taken before flash ownership and given back after it. Keep that nesting in
  // both directions. The release results are dropped so that they cannot hide the status of the
  // transfer.
  OXA_STATUS status = _OxaFjelkAcquireToolsAq(handle, 1);
  if (status != OXA_SUCCESS) return status;
  status = _OxaFjelkAcquireFlashOwnership(handle, FALSE);
  if (status == OXA_SUCCESS) {
    // Each word needs its own command. The loop stops at the first failure, and by then address
    // may already hold earlier words, so its content counts only on success.
    for (std::uint32_t i = 0; i < kMacWords && status == OXA_SUCCESS; ++i) {
      std::uint8_t element[6] = {};
      std::uint16_t count = 0;
      const FJELK_STATUS sc = fjelk_aq_read_nvm_config(
          _OxaFjelkHw(handle), 0x2, FjelkImmediateMacFieldId(BaseField(kind), index, i), element,
          sizeof element, &count, nullptr);
      if (sc != FJELK_SUCCESS) {
        status = AqFailure(sc);
      } else {
        // The value occupies bytes 4 and 5 of the returned element, in the same order as the
        // address bytes, so no swap is needed.
        address[2 * i] = element[4];
        address[2 * i + 1] = element[5];
      }
    }
    (void)_OxaFjelkReleaseFlashOwnership(handle);
  }
  (void)_OxaFjelkReleaseToolsAq(handle);
  return status;
}

OXA_STATUS _OxaFjelkWriteMacAddressViaNvmConfig(OXA_ADAPTER_HANDLE handle, std::uint32_t kind,
                                                const std::uint8_t* address, std::uint32_t index) {
  OXA_STATUS status = _OxaFjelkAcquireToolsAq(handle, 1);
  if (status != OXA_SUCCESS) return status;
  // Ownership is requested with TRUE here, where the read passes FALSE; the order of taking and
  // releasing is otherwise the same.
  status = _OxaFjelkAcquireFlashOwnership(handle, TRUE);
  if (status == OXA_SUCCESS) {
    for (std::uint32_t i = 0; i < kMacWords && status == OXA_SUCCESS; ++i) {
      const std::uint16_t id = FjelkImmediateMacFieldId(BaseField(kind), index, i);
      // The element is the field ID low byte first, two zero bytes, then the two address bytes. ID
      // 0x1234 therefore starts 34 12 00 00. Words sent before a failing command are not rolled
      // back.
      std::uint8_t element[6] = {static_cast<std::uint8_t>(id & 0xFF), static_cast<std::uint8_t>(id >> 8),
                                 0, 0, address[2 * i], address[2 * i + 1]};
      if (fjelk_aq_write_nvm_config(_OxaFjelkHw(handle), 0x2, element, sizeof element, 1, nullptr) !=
          FJELK_SUCCESS) {
        status = FJELK_OXA_AQ_COMMAND_FAILED;
      }
    }
    (void)_OxaFjelkReleaseFlashOwnership(handle);
  }
  (void)_OxaFjelkReleaseToolsAq(handle);
  return status;
}

// Fills the first six bytes of out, although the parameter is typed as 32-bit words, so the buffer
// must have room for at least six bytes.
OXA_STATUS _OxaFjelkReadMacAddressByIndex(OXA_ADAPTER_HANDLE handle, std::uint32_t kind,
                                          std::uint32_t* out, std::uint32_t index) {
  if (out == nullptr) return OXA_INVALID_PARAMETER;
  OXA_STATUS status = CheckKindAndIndex(kind, index);
  if (status != OXA_SUCCESS) return status;
  auto* address = reinterpret_cast<std::uint8_t*>(out);
  // This choice comes before flash ownership is taken because the admin-queue path acquires and
  // releases it by itself.
  if ((kind == FJELK_MAC_PORT || kind == FJELK_MAC_PCIE_SERIAL) && UsesImmediateFields(handle)) {
    return _OxaFjelkReadMacAddressViaNvmConfig(handle, kind, address, index);
  }
  // Ownership is held across both the pointer walk and the data reads, and it is released on every
  // outcome after this point.
  status = OxaAcquireFlashOwnership(handle, FALSE);
  if (status != OXA_SUCCESS) return status;
  std::uint32_t first = 0, second = 0;
  status = _OxaFjelkGetMacAddressWordOffset(handle, kind, index, &first,
                                            kind == FJELK_MAC_PORT ? &second : nullptr, nullptr, 0);
  std::uint16_t words[kMacWords] = {};
  for (std::uint32_t i = 0; i < kMacWords && status == OXA_SUCCESS; ++i) {
    // The third word of a port address lives in the second table. For the other kinds the words
    // are consecutive and second stays unused.
    const std::uint32_t at = kind == FJELK_MAC_PORT && i == 2 ? second : first + i;
    status = OxaReadEeprom16(handle, at, &words[i]);
    if (status != OXA_SUCCESS) OxaDebugPrint(FJELK_DEBUG_FLASH, "Failed to read Shadow RAM\n");
  }
  (void)OxaReleaseFlashOwnership(handle);
  // On this path out changes only after all three words were read.
  if (status == OXA_SUCCESS) WordsToBytes(words, address);
  return status;
}

OXA_STATUS _OxaFjelkWriteMacAddressByIndex(OXA_ADAPTER_HANDLE handle, std::uint32_t kind,
                                           std::uint8_t* address, std::uint32_t index) {
  if (address == nullptr) return OXA_INVALID_PARAMETER;
  OXA_STATUS status = CheckKindAndIndex(kind, index);
  if (status != OXA_SUCCESS) return status;
  std::uint16_t words[kMacWords];
  BytesToWords(address, words);
  // Port addresses leave the common path because their words are split over two tables; the port
  // writer locates and stores both parts.
  if (kind == FJELK_MAC_PORT) {
    if (!UsesImmediateFields(handle)) return _OxaFjelkWritePortMacAddress(handle, words, index, nullptr, 0);
    return _OxaFjelkWriteMacAddressViaNvmConfig(handle, kind, address, index);
  }
  if (kind == FJELK_MAC_PCIE_SERIAL && UsesImmediateFields(handle)) {
    return _OxaFjelkWriteMacAddressViaNvmConfig(handle, kind, address, index);
  }
  status = OxaAcquireFlashOwnership(handle, FALSE);
  if (status != OXA_SUCCESS) return status;
  std::uint32_t first = 0;
  // Port has already returned above, so the kinds left here have three consecutive words and need
  // no second offset.
  status = _OxaFjelkGetMacAddressWordOffset(handle, kind, index, &first, nullptr, nullptr, 0);
  (void)OxaReleaseFlashOwnership(handle);
  for (std::uint32_t i = 0; i < kMacWords && status == OXA_SUCCESS; ++i) {
    status = OxaWriteEeprom16(handle, first + i, words[i]);
    if (status != OXA_SUCCESS) OxaDebugPrint(FJELK_DEBUG_FLASH, "Failed to write Port MAC Address\n");
  }
  return status;
}

// Writes a port address, given as words, either to the device when image is null or into the image
// otherwise. The port must be 0 to 3, which the location lookup enforces.
OXA_STATUS _OxaFjelkWritePortMacAddress(OXA_ADAPTER_HANDLE handle, const std::uint16_t* address,
                                        std::uint32_t port, std::uint16_t* image,
                                        std::uint32_t words) {
  if (address == nullptr) return OXA_INVALID_PARAMETER;
  OXA_STATUS status = OxaAcquireFlashOwnership(handle, FALSE);
  if (status != OXA_SUCCESS) return status;
  if (image != nullptr) {
    std::uint8_t bytes[6];
    WordsToBytes(address, bytes);
    status = _OxaFjelkWriteMacAddressToImmediateField(handle, FJELK_MAC_PORT, bytes, port, image, words);
    // FJELK_OXA_MODE_UNSUPPORTED means the immediate field module pointer is unset or the field ID
    // is not in the module. That is no obstacle: the address still goes into the tables below.
    // Other errors stop the write.
    if (status == FJELK_OXA_MODE_UNSUPPORTED) status = OXA_SUCCESS;
  }
  std::uint32_t first = 0, second = 0;
  if (status == OXA_SUCCESS) {
    status = _OxaFjelkGetMacAddressWordOffset(handle, FJELK_MAC_PORT, port, &first, &second, image, words);
  }
  if (status == OXA_SUCCESS && image != nullptr) {
    // Both locations are checked before the first store, so a bad pointer cannot leave the table
    // entry half written or reach past the image. In an image of 0x8000 words, an offset of 0x8000
    // is already refused.
    if (first + 1 >= words || second >= words) {
      status = FJELK_OXA_POINTERS_CORRUPTED;
    } else {
      image[first] = address[0];
      image[first + 1] = address[1];
      image[second] = address[2];
    }
  } else if (status == OXA_SUCCESS) {
    status = OxaWriteEeprom16(handle, first, address[0]);
    if (status == OXA_SUCCESS) status = OxaWriteEeprom16(handle, first + 1, address[1]);
    if (status == OXA_SUCCESS) status = OxaWriteEeprom16(handle, second, address[2]);
  }
  if (status != OXA_SUCCESS) OxaDebugPrint(FJELK_DEBUG_FLASH, "Failed to write Port MAC Address\n");
  (void)OxaReleaseFlashOwnership(handle);
  return status;
}

// ---------------------------------------------------------------------------
// Immediate fields of the Shadow RAM module (Roskim class, structure 0x4000 on)

OXA_STATUS _OxaFjelkWriteImmediateField(OXA_ADAPTER_HANDLE handle, std::uint16_t field,
                                        std::uint16_t value, std::uint16_t* image,
                                        std::uint32_t words) {
  // Finds one field by ID in the module and replaces its value. FJELK_OXA_MODE_UNSUPPORTED is kept
  // for a missing module or ID, so that callers can tell it from a failed read or write.
  std::uint16_t structure = 0;
  OXA_STATUS status = _OxaFjelkGetNvmMapVersion(handle, nullptr, &structure, image, words);
  if (status != OXA_SUCCESS) return status;
  // Success here means nothing had to be written: adapters outside Roskim and structures up to
  // 0x3FFF are left alone.
  if (structure <= 0x3FFF || !IsRoskim(handle)) return OXA_SUCCESS;
  std::uint16_t pointer = 0;
  status = Word(handle, kImmediateModuleWord, &pointer, image, words);
  if (status != OXA_SUCCESS) return status;
  if (pointer == 0xFFFF || pointer == 0x7FFF) {
    OxaDebugPrint(FJELK_DEBUG_FLASH, "ERROR: Invalid Immediate Field module pointer\n");
    return FJELK_OXA_MODE_UNSUPPORTED;
  }
  // With the top bit set, the low 15 bits count blocks of 2048 words, so 0x8003 is word 6144.
  // Otherwise the pointer is the word offset itself.
  const std::uint32_t module = (pointer & 0x8000) != 0 ? (pointer & 0x7FFFu) * 2048u : pointer;
  std::uint16_t length = 0;
  status = Word(handle, module, &length, image, words);
  if (status != OXA_SUCCESS) return status;
  // The module's first word is its length in words, followed by pairs of ID and value. A length of
  // 6 gives three pairs, with IDs at module + 1, + 3 and + 5 and each value one word later. A
  // length of 0 falls through to the not-found result.
  for (std::uint32_t k = 0; k < length; k += 2) {
    std::uint16_t id = 0;
    status = Word(handle, module + 1 + k, &id, image, words);
    if (status != OXA_SUCCESS) return status;
    if (id != field) continue;
    const std::uint32_t at = module + 2 + k;
    if (image == nullptr) return OxaWriteEeprom16(handle, at, value);
    // The image store is direct, so the value's position needs its own check even though the ID
    // before it was read successfully.
    if (at >= words) return FJELK_OXA_EEPROM_INDEX_BAD;
    image[at] = value;
    return OXA_SUCCESS;
  }
  OxaDebugPrint(FJELK_DEBUG_FLASH, "ERROR: Did not found requested Immediate Field ID (0x%X)\n", field);
  return FJELK_OXA_MODE_UNSUPPORTED;
}

OXA_STATUS _OxaFjelkWriteMacAddressToImmediateField(OXA_ADAPTER_HANDLE handle, std::uint32_t kind,
                                                    const std::uint8_t* address,
                                                    std::uint32_t /*index*/, std::uint16_t* image,
                                                    std::uint32_t words) {
  // BaseField treats every kind but port as the serial, so other kinds must be stopped here before
  // they overwrite the serial's fields.
  if (kind != FJELK_MAC_PORT && kind != FJELK_MAC_PCIE_SERIAL) return OXA_INVALID_PARAMETER;
  // The three words have field IDs 0x10 apart: base, base + 0x10 and base + 0x20. The first
  // failure ends the loop with earlier words already stored.
  for (std::uint32_t i = 0; i < kMacWords; ++i) {
    const OXA_STATUS status = _OxaFjelkWriteImmediateField(
        handle, static_cast<std::uint16_t>(BaseField(kind) + (i << 4)),
        static_cast<std::uint16_t>(address[2 * i] | address[2 * i + 1] << 8), image, words);
    if (status != OXA_SUCCESS) return status;
  }
  return OXA_SUCCESS;
}

// ---------------------------------------------------------------------------
// Carrying the device's addresses into an image

OXA_STATUS _OxaFjelkWriteMacAddressToImageByIndex(OXA_ADAPTER_HANDLE handle, std::uint32_t kind,
                                                  std::uint32_t index, std::uint16_t* image,
                                                  std::uint32_t words) {
  // Port addresses are refused because their words are not consecutive and their image port may
  // differ from the device port; _OxaFjelkWriteMacAddressToImage places them itself.
  if (kind == FJELK_MAC_PORT || image == nullptr) return OXA_INVALID_PARAMETER;
  std::uint32_t offset = 0;
  // The location is taken from the image's own pointers while the address is read from the device
  // by kind and index, so the two layouts may differ.
  OXA_STATUS status = _OxaFjelkGetMacAddressWordOffset(handle, kind, index, &offset, nullptr, image, words);
  if (status != OXA_SUCCESS) return status;
  if (offset + 3 >= words) return FJELK_OXA_POINTERS_CORRUPTED;
  std::uint8_t address[6] = {};
  status = _OxaFjelkReadMacByIndex(handle, kind, address, index);
  if (status != OXA_SUCCESS) return status;
  BytesToWords(address, image + offset);
  // The serial can also exist as immediate fields in the image, and both copies must agree. An
  // image without those fields is accepted.
  if (kind == FJELK_MAC_PCIE_SERIAL) {
    status = _OxaFjelkWriteMacAddressToImmediateField(handle, kind, address, index, image, words);
    if (status == FJELK_OXA_MODE_UNSUPPORTED) status = OXA_SUCCESS;
  }
  return status;
}

// Carries over the serial, then the per-PF addresses, then the ports. The LAN addresses must be in
// the image before the ports are handled, since the duplicate test compares against them there.
// Any failure returns at once, leaving an image that is only partly updated.
OXA_STATUS _OxaFjelkWriteMacAddressToImage(OXA_ADAPTER_HANDLE handle, std::uint16_t* image,
                                           std::uint32_t words) {
  if (image == nullptr) return OXA_INVALID_PARAMETER;
  OXA_STATUS status = _OxaFjelkWriteMacAddressToImageByIndex(handle, FJELK_MAC_PCIE_SERIAL, 0, image, words);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(FJELK_DEBUG_FLASH, "Error: Failed to preserve PCIe Serial MAC Address.\n");
    return status;
  }
  for (std::uint32_t j = 0; j < kMaxPf; ++j) {
    status = _OxaFjelkWriteMacAddressToImageByIndex(handle, FJELK_MAC_LAN, j, image, words);
    if (status != OXA_SUCCESS) {
      OxaDebugPrint(FJELK_DEBUG_FLASH, "Error: Failed to preserve LAN MAC Address (index %d).\n", j);
      return status;
    }
    status = _OxaFjelkWriteMacAddressToImageByIndex(handle, FJELK_MAC_MANAGEABILITY, j, image, words);
    if (status != OXA_SUCCESS) {
      OxaDebugPrint(FJELK_DEBUG_FLASH, "Error: Failed to preserve BMC MAC Address.\n");
      return status;
    }
    status = _OxaFjelkWriteMacAddressToImageByIndex(handle, FJELK_MAC_SAN, j, image, words);
    if (status != OXA_SUCCESS) {
      OxaDebugPrint(FJELK_DEBUG_FLASH, "Error: Failed to preserve SAN MAC Address.\n");
      return status;
    }
  }

  // Port addresses follow the PFs: the lowest PF on each device port names
  // the image port that takes the device port's address.
  std::uint32_t lan_offset[kMaxPf] = {};
  // -1 marks a device port that no PF uses; 0 could not serve, as it is a valid PF.
  std::int32_t lowest_pf[kMaxPort] = {-1, -1, -1, -1};
  std::uint32_t image_port[kMaxPf] = {};
  for (std::uint32_t j = 0; j < kMaxPf; ++j) {
    status = _OxaFjelkGetMacAddressWordOffset(handle, FJELK_MAC_LAN, j, &lan_offset[j], nullptr, image, words);
    if (status != OXA_SUCCESS) {
      OxaDebugPrint(FJELK_DEBUG_FLASH, "Error: Failed to read LAN MAC Address offset.\n");
      return status;
    }
    // The duplicate test below reads the image directly at these offsets, so they have to be
    // checked here.
    if (lan_offset[j] + 3 >= words) {
      OxaDebugPrint(FJELK_DEBUG_FLASH, "Error: Illegal value of LAN MAC Address offset.\n");
      return FJELK_OXA_POINTERS_CORRUPTED;
    }
    std::uint32_t device_port = 0;
    status = _OxaFjelkGetPfPortNumber(handle, j, &device_port, nullptr, 0);
    if (status != OXA_SUCCESS) {
      OxaDebugPrint(FJELK_DEBUG_FLASH, "Error: Failed to read PF Port Num (EEPROM).\n");
      return status;
    }
    // PFs are visited in ascending order and the first one found is kept: with PFs 0 and 4 on port
    // 0, PF 0 stays. Port numbers outside 0 to 3 are passed over, not treated as errors.
    if (device_port < kMaxPort && lowest_pf[device_port] < 0) lowest_pf[device_port] = static_cast<std::int32_t>(j);
    status = _OxaFjelkGetPfPortNumber(handle, j, &image_port[j], image, words);
    if (status != OXA_SUCCESS) {
      OxaDebugPrint(FJELK_DEBUG_FLASH, "Error: Failed to read PF Port Num (NVM image).\n");
      return status;
    }
  }

  // image_port_used is indexed by image port and placed by device port. The two numberings can
  // differ, so they must not be mixed.
  bool image_port_used[kMaxPort] = {};
  bool placed[kMaxPort] = {};
  std::uint16_t port_address[kMaxPort][kMacWords] = {};
  for (std::uint32_t i = 0; i < kMaxPort; ++i) {
    std::uint8_t bytes[6] = {};
    // The address is read even when no PF uses the port, because the second pass still has to
    // store it.
    status = _OxaFjelkReadMacByIndex(handle, FJELK_MAC_PORT, bytes, i);
    if (status != OXA_SUCCESS) {
      OxaDebugPrint(FJELK_DEBUG_FLASH, "Error: Failed to read Port MAC address.\n");
      return status;
    }
    BytesToWords(bytes, port_address[i]);
    const std::int32_t f = lowest_pf[i];
    if (f < 0) continue;
    // If PF 1 is the lowest on device port 1 and the image assigns PF 1 to port 2, device port 1's
    // address goes to image port 2.
    const std::uint32_t k = image_port[f];
    // An image port that is out of range or already taken leaves this address for the second pass,
    // so no earlier placement is overwritten.
    if (k >= kMaxPort || image_port_used[k]) continue;
    // An address that another PF already carries as its LAN address would be
    // doubled: the port takes PF f's LAN address instead.
    for (std::uint32_t j = 0; j < kMaxPf; ++j) {
      // PF f sharing its LAN address with its own port is not a clash, so it is left out of the
      // comparison.
      if (j == static_cast<std::uint32_t>(f)) continue;
      if (std::memcmp(image + lan_offset[j], port_address[i], sizeof port_address[i]) == 0) {
        std::memcpy(port_address[i], image + lan_offset[f], sizeof port_address[i]);
        break;
      }
    }
    status = _OxaFjelkWritePortMacAddress(handle, port_address[i], k, image, words);
    if (status != OXA_SUCCESS) {
      OxaDebugPrint(FJELK_DEBUG_FLASH, "Error: Failed to write Port MAC address to image.\n");
      return status;
    }
    image_port_used[k] = true;
    placed[i] = true;
  }
  // Device ports not yet placed take the lowest free image ports. If 0 and 1 went to image ports 1
  // and 0, ports 2 and 3 get 2 and 3. Each placement uses exactly one image port, so a free one
  // remains for every port left.
  for (std::uint32_t i = 0; i < kMaxPort; ++i) {
    if (placed[i]) continue;
    std::uint32_t k = 0;
    while (k < kMaxPort && image_port_used[k]) ++k;
    if (k == kMaxPort) break;
    status = _OxaFjelkWritePortMacAddress(handle, port_address[i], k, image, words);
    if (status != OXA_SUCCESS) {
      OxaDebugPrint(FJELK_DEBUG_FLASH, "Error: Failed to write Port MAC address to image.\n");
      return status;
    }
    image_port_used[k] = true;
  }

  if (IsDervosk(handle)) {
    // The status of this step is what the function returns. Maps without these records report
    // success and do not fail the whole transfer.
    status = _OxaFjelkPreserveFortyGbMacAddresses(handle, image, words);
    if (status != OXA_SUCCESS) {
      OxaDebugPrint(FJELK_DEBUG_FLASH, "Error: Failed to preserve 40Gb MAC addresses.\n");
    }
  }
  return status;
}

namespace {

// Start and entry count of one 40Gb record (field position k of the module at
// word 0x07).
OXA_STATUS FortyGbRecord(OXA_ADAPTER_HANDLE handle, std::uint32_t k, std::uint32_t* start,
                         std::uint32_t* entries, const std::uint16_t* image, std::uint32_t words) {
  std::uint16_t p = 0;
  OXA_STATUS status = Word(handle, kModulePointerWord, &p, image, words);
  if (status == OXA_SUCCESS) status = PointerSum(handle, p + k, p + k + 1u, start, image, words);
  // The header is the word before the record, so a start of 0 would make the next read wrap
  // around.
  if (status == OXA_SUCCESS && *start == 0) status = FJELK_OXA_POINTERS_CORRUPTED;
  std::uint16_t header = 0;
  if (status == OXA_SUCCESS) status = Word(handle, *start - 1, &header, image, words);
  // Same header form as the port table: 0x0040 means 2 entries.
  if (status == OXA_SUCCESS) *entries = header >> 5;
  return status;
}

}  // namespace

// Copies one record from the device into the image. The record has the same field position in
// both, but its start and size are looked up separately for each.
OXA_STATUS _OxaFjelkCopyFortyGbMacRecord(OXA_ADAPTER_HANDLE handle, std::uint32_t record,
                                         std::uint16_t* image, std::uint32_t words) {
  std::uint32_t device_start = 0, device_entries = 0, image_start = 0, image_entries = 0;
  OXA_STATUS status = FortyGbRecord(handle, record, &device_start, &device_entries, nullptr, 0);
  if (status == OXA_SUCCESS) status = FortyGbRecord(handle, record, &image_start, &image_entries, image, words);
  if (status != OXA_SUCCESS) return status;
  // Entries are two words long and the smaller table sets the limit: 4 entries on the device and 2
  // in the image copy 4 words. Taking the larger count could run over whatever follows the shorter
  // record.
  const std::uint32_t count = 2 * (device_entries < image_entries ? device_entries : image_entries);
  // A record ending exactly at the image's last word is accepted; one word more is refused before
  // anything is copied.
  if (image_start + count > words) return FJELK_OXA_POINTERS_CORRUPTED;
  for (std::uint32_t i = 0; i < count; ++i) {
    status = OxaReadEeprom16(handle, device_start + i, &image[image_start + i]);
    if (status != OXA_SUCCESS) return status;
  }
  return OXA_SUCCESS;
}

OXA_STATUS _OxaFjelkPreserveFortyGbMacAddresses(OXA_ADAPTER_HANDLE handle, std::uint16_t* image,
                                                std::uint32_t words) {
  std::uint32_t device_map = 0, image_map = 0;
  OXA_STATUS status = _OxaFjelkGetNvmMapVersion(handle, &device_map, nullptr, nullptr, 0);
  if (status == OXA_SUCCESS) status = _OxaFjelkGetNvmMapVersion(handle, &image_map, nullptr, image, words);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(FJELK_DEBUG_FLASH, "ERROR: Can not retrieve NVM image Map Version.\n");
    return status;
  }
  // Both the device and the image must have map 0x2048 or later, since the records are read from
  // one and written to the other. Otherwise the step is skipped with success.
  if (!IsDervosk(handle) || device_map < 0x2048 || image_map < 0x2048) {
    OxaDebugPrint(FJELK_DEBUG_FLASH, "ERROR: 40Gb MAC addresses not supported.\n");
    return OXA_SUCCESS;
  }
  // The positions are two apart because FortyGbRecord reads a pair of words for each, k and k + 1:
  // 0x2F uses 0x2F and 0x30, and 0x35 uses 0x35 and 0x36.
  constexpr std::uint32_t kRecords[] = {0x2F, 0x31, 0x33, 0x35};
  for (std::uint32_t n = 0; n < 4; ++n) {
    status = _OxaFjelkCopyFortyGbMacRecord(handle, kRecords[n], image, words);
    if (status != OXA_SUCCESS) {
      OxaDebugPrint(FJELK_DEBUG_FLASH, "ERROR: failed to preserve 40Gb MAC filed %d.\n", n);
      return status;
    }
  }
  return OXA_SUCCESS;
}
