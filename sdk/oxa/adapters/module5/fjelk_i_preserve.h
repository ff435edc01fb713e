// MAC addresses in the 40G NVM, configuration preservation across image
// updates (protected blocks, keep-configuration write, preserved-fields area,
// PF allocation and feature configuration), and the blank-flash and crell
// raw-flash routines. Image words are 16-bit Shadow RAM words in host order;
// every position taken from an image is compared with its word count first.
#pragma once
#include <cstdint>

#include "sdk/oxa/adapters/module5/fjelk_type.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/oxaflash.h"

// OXA_STATUS codes in this group share the upper half 0xC86A and differ in the lower half, so
// compare the full 32-bit value. They are a separate family from FJELK_STATUS, whose codes are
// small negative numbers such as -55.
inline constexpr OXA_STATUS FJELK_OXA_NOT_ENOUGH_SPACE = 0xC86A0002;
inline constexpr OXA_STATUS FJELK_OXA_FEATURE_NOT_ENABLED = 0xC86A0005;
inline constexpr OXA_STATUS FJELK_OXA_MODE_UNSUPPORTED = 0xC86A0007;
inline constexpr OXA_STATUS FJELK_OXA_EEPROM_INDEX_BAD = 0xC86A200A;
inline constexpr OXA_STATUS FJELK_OXA_EEPROM_IMAGE_BAD = 0xC86A200B;
inline constexpr OXA_STATUS FJELK_OXA_FLASH_ERASE_FAILED = 0xC86A2025;
inline constexpr OXA_STATUS FJELK_OXA_EEPROM_READ_FAILED = 0xC86A2029;
inline constexpr OXA_STATUS FJELK_OXA_CHECKSUM_MISMATCH = 0xC86A202A;
inline constexpr OXA_STATUS FJELK_OXA_REGION_PROTECTED = 0xC86A2035;
inline constexpr OXA_STATUS FJELK_OXA_CANNOT_MERGE = 0xC86A2037;
inline constexpr OXA_STATUS FJELK_OXA_POINTERS_CORRUPTED = 0xC86A2038;

// MAC address kinds.
inline constexpr std::uint32_t FJELK_MAC_FUNCTION = 0;
// These kinds are plain consecutive numbers, not bits, so they cannot be combined with OR. A
// routine taking a kind handles one kind per call, and the index, where there is one, counts
// within that kind.
inline constexpr std::uint32_t FJELK_MAC_SAN = 1;
inline constexpr std::uint32_t FJELK_MAC_MANAGEABILITY = 2;
inline constexpr std::uint32_t FJELK_MAC_PORT = 3;
inline constexpr std::uint32_t FJELK_MAC_LAN = 4;
inline constexpr std::uint32_t FJELK_MAC_PCIE_SERIAL = 5;

// Base ids of the immediate fields holding port and PCIe serial addresses.
inline constexpr std::uint16_t FJELK_IMMEDIATE_PORT_MAC = 0x3C;
// Both bases fit in one byte because FjelkImmediateMacFieldId ORs them under an 8-bit number. A
// base above 0xFF would spill into the part that tells indexes and words apart.
inline constexpr std::uint16_t FJELK_IMMEDIATE_SERIAL_MAC = 0x46;
// Admin-queue / preserved-fields id of address word i of index n.
constexpr std::uint16_t FjelkImmediateMacFieldId(std::uint16_t base, std::uint32_t index,
                                                 std::uint32_t word) {
  // Ids run downwards as the address words run upwards, and each index starts ten further on. For
  // base 0x3C, index 0 gives 0x023C, 0x013C, 0x003C for words 0, 1, 2, and index 1 gives 0x0C3C,
  // 0x0B3C, 0x0A3C. word must stay within 0 to 2: word 3 of index 0 wraps to 0xFF3C. Index 25 is
  // the last that fits the 8-bit mask (252 = 0xFC); index 26 gives 262, which is cut to 0x06.
  return static_cast<std::uint16_t>((((10 * index - word + 2) & 0xFF) << 8) | base);
}

// ---- MAC addresses in the NVM ----
// second may be null (asked only for the port kind); image may be null (the device).
OXA_STATUS _OxaFjelkGetMacAddressWordOffset(OXA_ADAPTER_HANDLE handle, std::uint32_t kind,
                                            std::uint32_t index, std::uint32_t* first,
                                            std::uint32_t* second, const std::uint16_t* image,
                                            std::uint32_t words);
// No index is passed here or to the matching write, so a caller that has to pick one of several
// addresses of a kind needs the ByIndex routines.
OXA_STATUS _OxaFjelkReadMacAddressFromEeprom(OXA_ADAPTER_HANDLE handle, std::uint32_t kind,
                                             std::uint8_t* address);
// address is not const although this is a write, so a caller holding a const buffer has to copy it
// first. The write through the NVM configuration below takes const bytes.
OXA_STATUS _OxaFjelkWriteMacAddressToEeprom(OXA_ADAPTER_HANDLE handle, std::uint32_t kind,
                                            std::uint8_t* address);
// Installed in the GetMacAddressOffset slot (the adapter layer's read by
// index): out receives the six address bytes.
OXA_STATUS _OxaFjelkReadMacAddressByIndex(OXA_ADAPTER_HANDLE handle, std::uint32_t kind,
                                          std::uint32_t* out, std::uint32_t index);
OXA_STATUS _OxaFjelkWriteMacAddressByIndex(OXA_ADAPTER_HANDLE handle, std::uint32_t kind,
                                           std::uint8_t* address, std::uint32_t index);
// The read by index through the adapter layer (six bytes into address).
OXA_STATUS _OxaFjelkReadMacByIndex(OXA_ADAPTER_HANDLE handle, std::uint32_t kind,
                                   std::uint8_t* address, std::uint32_t index);
OXA_STATUS _OxaFjelkReadMacAddressViaNvmConfig(OXA_ADAPTER_HANDLE handle, std::uint32_t kind,
                                               std::uint8_t* address, std::uint32_t index);
OXA_STATUS _OxaFjelkWriteMacAddressViaNvmConfig(OXA_ADAPTER_HANDLE handle, std::uint32_t kind,
                                                const std::uint8_t* address, std::uint32_t index);
// words: the address as three words (bytes 0-1, 2-3, 4-5).
OXA_STATUS _OxaFjelkWritePortMacAddress(OXA_ADAPTER_HANDLE handle, const std::uint16_t* address,
                                        std::uint32_t port, std::uint16_t* image,
                                        std::uint32_t words);
OXA_STATUS _OxaFjelkWriteImmediateField(OXA_ADAPTER_HANDLE handle, std::uint16_t field,
                                        std::uint16_t value, std::uint16_t* image,
                                        std::uint32_t words);
// An address fills three immediate fields, one per 16-bit word, with ids in the form
// FjelkImmediateMacFieldId builds. Bases are defined here for the port and PCIe serial kinds. The
// address comes as six bytes, unlike _OxaFjelkWritePortMacAddress, which wants it as three words.
OXA_STATUS _OxaFjelkWriteMacAddressToImmediateField(OXA_ADAPTER_HANDLE handle, std::uint32_t kind,
                                                    const std::uint8_t* address,
                                                    std::uint32_t index, std::uint16_t* image,
                                                    std::uint32_t words);
// No address is passed: the caller names the kind and index and supplies the image to change. Use
// _OxaFjelkWriteMacAddressToImmediateField when the caller holds the address itself.
OXA_STATUS _OxaFjelkWriteMacAddressToImageByIndex(OXA_ADAPTER_HANDLE handle, std::uint32_t kind,
                                                  std::uint32_t index, std::uint16_t* image,
                                                  std::uint32_t words);
OXA_STATUS _OxaFjelkPreserveFortyGbMacAddresses(OXA_ADAPTER_HANDLE handle, std::uint16_t* image,
                                                std::uint32_t words);
// record: 0x2F, 0x31, 0x33 or 0x35.
OXA_STATUS _OxaFjelkCopyFortyGbMacRecord(OXA_ADAPTER_HANDLE handle, std::uint32_t record,
                                         std::uint16_t* image, std::uint32_t words);
// PF numbers and port numbers are separate spaces. _OxaFjelkWritePortMacAddress is keyed by port,
// so code that starts from a PF has to map it here first.
OXA_STATUS _OxaFjelkGetPfPortNumber(OXA_ADAPTER_HANDLE handle, std::uint32_t pf,
                                    std::uint32_t* port, const std::uint16_t* image,
                                    std::uint32_t words);
OXA_STATUS _OxaFjelkGetPortMacTableCount(OXA_ADAPTER_HANDLE handle, std::uint32_t* count);
// (_OxaFjelkWriteMacAddressToImage is declared in fjelk_eeprom.h.)

// ---- protected blocks ----
struct FJELK_PROTECTED_BLOCK {
  // The members have no default initialisers, so a block declared locally holds indeterminate
  // values until it is filled or zeroed. Padding after is_pointer and preserve_mask also makes a
  // memcmp of two blocks unreliable; compare the members instead.
  std::uint32_t word;
  // Holds FJELK_BLOCK_GROUP_ values, which are single bits, so that a caller's group_mask can name
  // several groups at once.
  std::uint32_t group;
  std::uint8_t is_pointer;
  // Signed, unlike word and size, so it can hold a negative displacement. Mixing it with the
  // unsigned members in one expression converts it to unsigned, so check the range before using
  // the sum as an index.
  std::int32_t offset;
  std::uint32_t size;
  // Sixteen bits, the width of one Shadow RAM word, so it can mark single bits inside a word.
  std::uint16_t preserve_mask;
  // A raw pointer with no destructor behind it: the struct does not free it, and copying a block
  // copies the pointer and not the words. Two copies then share one buffer, which must be released
  // once.
  std::uint16_t* data;
};
// The group values are distinct bits and combine with OR: PXE and BOOT together make the mask
// 0xC0.
inline constexpr std::uint32_t FJELK_BLOCK_GROUP_PXE = 0x40;
inline constexpr std::uint32_t FJELK_BLOCK_GROUP_BOOT = 0x80;
inline constexpr std::uint32_t FJELK_BLOCK_GROUP_1000 = 0x1000;
// Belongs to the FJELK_STATUS family returned by the fjelk_ routines. It matches none of the
// OXA_STATUS codes above, so _Oxa callers cannot test for it with those.
inline constexpr FJELK_STATUS FJELK_ERR_RECORD_LIST_SHORT = -55;

// count points to a 16-bit number, while the read and write routines below take a 32-bit count by
// value. Pass them the value stored here, and never the address of a 32-bit variable to this
// routine.
FJELK_STATUS fjelk_get_protected_blocks(FJELK_HW* hw, FJELK_PROTECTED_BLOCK* blocks,
                                        std::uint16_t* count, std::uint32_t group_mask,
                                        const std::uint16_t* image, std::uint32_t words);
// The same request against a table the caller names. The table is const and the result goes into
// the separate blocks array, so one table can serve many calls.
FJELK_STATUS fjelk_get_protected_blocks_from_table(FJELK_HW* hw, const FJELK_PROTECTED_BLOCK* table,
                                                   std::uint32_t table_length,
                                                   FJELK_PROTECTED_BLOCK* blocks,
                                                   std::uint16_t* count, std::uint32_t group_mask,
                                                   const std::uint16_t* image, std::uint32_t words);
// The block is the only output besides the status, which is why it is not const. Its data buffer
// cannot be allocated correctly before the size is known.
FJELK_STATUS fjelk_get_protected_block_size(FJELK_HW* hw, FJELK_PROTECTED_BLOCK* block,
                                            const std::uint16_t* image, std::uint32_t words);
// Reading takes a const image and writing a mutable one. The same block array links the two calls:
// it carries the contents from the image being replaced to the image that will replace it, so it
// must stay alive and unchanged in between.
FJELK_STATUS fjelk_read_protected_blocks(FJELK_HW* hw, FJELK_PROTECTED_BLOCK* blocks,
                                         std::uint32_t count, const std::uint16_t* image,
                                         std::uint32_t words);
FJELK_STATUS fjelk_read_protected_block(FJELK_HW* hw, FJELK_PROTECTED_BLOCK* block,
                                        const std::uint16_t* image, std::uint32_t words);
// Changes the image in place. Any checksum taken over the image before this call describes the old
// contents.
FJELK_STATUS fjelk_write_protected_blocks(FJELK_HW* hw, FJELK_PROTECTED_BLOCK* blocks,
                                          std::uint32_t count, std::uint16_t* image,
                                          std::uint32_t words);
FJELK_STATUS fjelk_write_protected_block(FJELK_HW* hw, FJELK_PROTECTED_BLOCK* block,
                                         std::uint16_t* image, std::uint32_t words);

// ---- preservation ----
// Option flags of the image writers that this code reads.
inline constexpr std::uint32_t FJELK_UPDATE_NO_MAC_PRESERVATION = 0x2;
// Both option flags are worded in the negative, so options of 0 asks for both kinds of
// preservation and 0x2 | 0x8 = 0xA turns both off.
inline constexpr std::uint32_t FJELK_UPDATE_NO_FEATURE_CONFIG = 0x8;
// This id and the next have the low byte 0x46, the same as FJELK_IMMEDIATE_SERIAL_MAC.
// FjelkImmediateMacFieldId(0x46, 7, 0) also yields 0x4846, and index 8 yields 0x5246, so serial
// address indexes must stay below 7 to keep the ids distinct.
inline constexpr std::uint16_t FJELK_PFA_PXE_VERSION_FIELD = 0x4846;
inline constexpr std::uint16_t FJELK_PFA_SAFFREK_FIELD = 0x5246;
// Where the preserved-fields area goes in the device's Shadow RAM.
inline constexpr std::uint32_t FJELK_PFA_SHADOW_RAM_WORD = 0x6800;

// image and current share the single count words, so current must hold at least as many words as
// image. records is untyped, so the compiler cannot check that its elements and record_count match
// what the routine expects.
OXA_STATUS _OxaFjelkWriteShadowRamImageKeepConfig(OXA_ADAPTER_HANDLE handle, std::uint16_t* image,
                                                  std::uint32_t words, BOOLEAN write,
                                                  std::uint16_t* current, std::uint32_t group_mask,
                                                  void* records, std::uint32_t record_count);
// current is const here and image is the buffer that changes. One count again covers both, so a
// shorter current would not be noticed from the arguments.
OXA_STATUS _OxaFjelkKeepConfigInTransitionToFlat(OXA_ADAPTER_HANDLE handle, std::uint16_t* image,
                                                 std::uint32_t words, const std::uint16_t* current,
                                                 std::uint32_t group_mask);
// options carries the FJELK_UPDATE_ bits, so the caller must hand on the flags of the update and
// not a block group mask, which is also a plain 32-bit number.
OXA_STATUS _OxaFjelkPreserveFieldsInTransitionToFlat(OXA_ADAPTER_HANDLE handle,
                                                     std::uint32_t options, std::uint16_t* image,
                                                     std::uint32_t words);
OXA_STATUS _OxaFjelkPreserveFieldsInTransitionToStructured(OXA_ADAPTER_HANDLE handle,
                                                           std::uint32_t options,
                                                           std::uint16_t* image,
                                                           std::uint32_t words);
OXA_STATUS _OxaFjelkPreserveMfpConfiguration(OXA_ADAPTER_HANDLE handle, std::uint16_t* image,
                                             std::uint32_t words);
OXA_STATUS _OxaFjelkPreserveFeatureConfig(OXA_ADAPTER_HANDLE handle, std::uint16_t* image,
                                          std::uint32_t words);

// Preserved-fields area helpers: pfa points at the area's length word and
// pfa_words is how many words the caller's buffer holds from there.
OXA_STATUS _OxaFjelkFindPfaTlv(std::uint16_t type, const std::uint16_t* pfa, std::uint32_t pfa_words,
                               std::uint32_t* position, std::uint32_t* length);
// field is a full id of the kind FjelkImmediateMacFieldId returns, not a base. For an image, pfa
// and pfa_words come from _OxaFjelkLocatePfa, whose pointer lies inside the image, so a value set
// here changes the image itself.
OXA_STATUS _OxaFjelkSetPfaImmediateField(std::uint16_t* pfa, std::uint32_t pfa_words,
                                         std::uint16_t field, std::uint16_t value);
// An address takes three fields with falling ids: port index 1 uses 0x0C3C, 0x0B3C and 0x0A3C. If
// a call fails, do not assume that the area is unchanged.
OXA_STATUS _OxaFjelkWriteMacToPfa(OXA_ADAPTER_HANDLE handle, std::uint32_t kind,
                                  std::uint32_t index, std::uint16_t* pfa, std::uint32_t pfa_words);
OXA_STATUS _OxaFjelkCopyMacTableToPfa(OXA_ADAPTER_HANDLE handle, std::uint32_t kind,
                                      std::uint16_t* pfa, std::uint32_t pfa_words);
OXA_STATUS _OxaFjelkCopyFeatureConfigFromDeviceToPfaBuffer(OXA_ADAPTER_HANDLE handle,
                                                           std::uint16_t* pfa,
                                                           std::uint32_t pfa_words);
// Locates an image's preserved-fields area (word 0x40; its length in the
// first word), both inside the image: 0xC86A200B otherwise.
OXA_STATUS _OxaFjelkLocatePfa(const std::uint16_t* image, std::uint32_t words, std::uint16_t** pfa,
                              std::uint32_t* pfa_words);

// ---- blank-flash mode ----
OXA_STATUS _OxaFjelkWriteFlashImage(OXA_ADAPTER_HANDLE handle, std::uint8_t* image,
                                    std::uint32_t length, OXA_FLASH_PROGRESS_CALLBACK progress);
// The image is addressed as bytes here, not as the 16-bit words of the preservation routines, so a
// word count cannot be passed as length without doubling it.
OXA_STATUS _OxaFjelkWriteFlashImageEx(OXA_ADAPTER_HANDLE handle, std::uint8_t* image,
                                      std::uint32_t length, std::uint32_t flags,
                                      OXA_FLASH_PROGRESS_CALLBACK progress);
OXA_STATUS _OxaFjelkBlankFlashGetSectionPointer(OXA_ADAPTER_HANDLE handle, std::uint32_t section,
                                                std::uint32_t* offset);
// Takes no adapter handle, so the answer rests on the pointer value alone. The caller must already
// have read the pointer word.
OXA_STATUS _OxaFjelkBlankFlashIsSectionInShadowRam(std::uint16_t pointer, std::uint32_t* sector);
OXA_STATUS _OxaFjelkGetAutoGeneratedPointerIndex(std::uint32_t section, std::uint8_t* index);
OXA_STATUS _OxaFjelkBlankFlashCalculateChecksum(OXA_ADAPTER_HANDLE handle, std::uint16_t* checksum);
// Run this after the last change to the covered words: a checksum computed earlier no longer
// matches once another word is written.
OXA_STATUS _OxaFjelkBlankFlashUpdateChecksum(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaFjelkBlankFlashWriteMacAddressByIndex(OXA_ADAPTER_HANDLE handle, std::uint32_t kind,
                                                     std::uint8_t* address, std::uint32_t index);
OXA_STATUS _OxaFjelkBlankFlashWriteImmediateField(OXA_ADAPTER_HANDLE handle, std::uint16_t field,
                                                  std::uint16_t value);

// ---- crell flash (Roskim class, blank or debug mode) ----
inline constexpr std::uint32_t FJELK_CRELL_COMMAND = 0xB7020;
// Opcode, offset and size sit in three consecutive 32-bit registers from 0xB70F4, directly below
// the write data at 0xB7100.
inline constexpr std::uint32_t FJELK_CRELL_STATUS = 0xB7024;
inline constexpr std::uint32_t FJELK_CRELL_OPCODE = 0xB70F4;
inline constexpr std::uint32_t FJELK_CRELL_OFFSET = 0xB70F8;
inline constexpr std::uint32_t FJELK_CRELL_SIZE = 0xB70FC;
// The write data starts 0x200 bytes below the read data at 0xB7300, which leaves room for at most
// 128 32-bit registers before the two would overlap.
inline constexpr std::uint32_t FJELK_CRELL_WRITE_DATA = 0xB7100;
inline constexpr std::uint32_t FJELK_CRELL_READ_DATA = 0xB7300;

// size is eight bits wide, so one call can ask for 255 at most, and an argument of 256 arrives as
// 0. Longer reads have to be split. buffer must be aligned for 32-bit values.
OXA_STATUS _OxaCrellReadFlash(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t* buffer,
                              std::uint8_t size);
OXA_STATUS _OxaCrellReadFlash8(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint8_t* value);
OXA_STATUS _OxaCrellReadFlash16(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint16_t* value);
OXA_STATUS _OxaCrellReadFlash32(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t* value);
OXA_STATUS _OxaCrellWriteFlash(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, const std::uint8_t* data,
                               std::uint32_t size);
OXA_STATUS _OxaCrellWriteFlash32(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t data);
// Takes a sector number, whereas the read and plain write routines take an offset. Programming NOR
// flash can only clear bits, so old contents must be erased first: 0xF0 written over 0x0F would
// leave 0x00.
OXA_STATUS _OxaCrellEraseFlashSector(OXA_ADAPTER_HANDLE handle, std::uint32_t sector);
OXA_STATUS _OxaCrellEraseFlashImage(OXA_ADAPTER_HANDLE handle);
// Data is placed by sector number. length is separate from the sector size, so keep it within one
// sector.
OXA_STATUS _OxaCrellWriteFlashSector(OXA_ADAPTER_HANDLE handle, std::uint32_t sector,
                                     const std::uint8_t* data, std::uint32_t length);
OXA_STATUS _OxaCrellWriteFlashImage(OXA_ADAPTER_HANDLE handle, std::uint8_t* data,
                                    std::uint32_t length, OXA_FLASH_PROGRESS_CALLBACK progress);
// Differs from _OxaCrellWriteFlashImage by the flags argument, which precedes the callback, the
// same order as in _OxaFjelkWriteFlashImageEx.
OXA_STATUS _OxaCrellWriteFlashImageEx(OXA_ADAPTER_HANDLE handle, std::uint8_t* data,
                                      std::uint32_t length, std::uint32_t flags,
                                      OXA_FLASH_PROGRESS_CALLBACK progress);
OXA_STATUS _OxaCrellDiscoverFlashSize(OXA_ADAPTER_HANDLE handle, std::uint32_t* size);
OXA_STATUS _OxaCrellGetFlashSize(OXA_ADAPTER_HANDLE handle, std::uint32_t* size);

// Fills the slots of this code's operations under the module set-up's
// conditions; runs after the rest of the set-up pass (its base-driver rows
// end the table).
void _OxaFjelkSetupPreservationOperations(OXA_ADAPTER_STRUCTURE* record, std::uint32_t init_flags);
