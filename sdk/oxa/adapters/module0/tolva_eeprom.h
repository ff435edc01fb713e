// The 1G adapter module's EEPROM side: word access and the main checksum,
// detection of the EEPROM kind and size, the size word (with the Faddo
// firmware-patch path) and the erase, whole-image writing with the adapter's
// own words kept, the manageability checksums, and the NVM MAC addresses,
// port number, version texts and ETrack id. Every word goes through the 1G
// hardware code's NVM operations.
#pragma once
#include <cstdint>

#include "sdk/oxa/adapters/module0/tolva_eeprom_state.h"
#include "sdk/oxa/src/device_i.h"

// ---- word access and checksum ----
BOOLEAN _OxaTolvaIsEepromPresent(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaTolvaReadEeprom16(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint16_t* value);
OXA_STATUS _OxaTolvaReadEepromBuffer16(OXA_ADAPTER_HANDLE handle, std::uint32_t first, std::uint32_t count,
                                       std::uint16_t* buffer);
OXA_STATUS _OxaTolvaWriteEeprom16(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint16_t value);
OXA_STATUS _OxaTolvaUpdateEepromChecksum(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaTolvaVerifyEepromChecksum(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaTolvaCalculateEepromChecksum(OXA_ADAPTER_HANDLE handle, std::uint16_t* checksum);
// TRUE when word 0x3F equals the calculated checksum.
BOOLEAN _OxaTolvaIsEepromChecksumValid(OXA_ADAPTER_HANDLE handle);

// ---- detection and sizing ----
OXA_STATUS _OxaTolvaGetEepromSize(OXA_ADAPTER_HANDLE handle, std::uint32_t* words);
OXA_STATUS _OxaTolvaManuallyDetectEeprom(OXA_ADAPTER_HANDLE handle);
void _OxaTolvaDetectAndIdEeprom(OXA_ADAPTER_STRUCTURE* record, BOOLEAN force);
// The hardware code's NVM parameters, then bit 3 of CTRL_EXT cleared for the
// newer MAC types.
void _OxaTolvaInitNvmParams(OXA_ADAPTER_STRUCTURE* record);
BOOLEAN _OxaTolvaAreStoredSettingsWorkable(OXA_ADAPTER_STRUCTURE* record);
void _OxaTolvaLoadEepromSettings(OXA_ADAPTER_STRUCTURE* record);
void _OxaTolvaDetermineEepromType(OXA_ADAPTER_STRUCTURE* record);
// kind 0 Microwire, 1 SPI.
void _OxaTolvaSetEepromType(OXA_ADAPTER_STRUCTURE* record, std::uint32_t kind, std::uint16_t address_bits);
void _OxaTolvaUpdateEecdAddressSize(OXA_ADAPTER_STRUCTURE* record);
BOOLEAN _OxaTolvaDoesEepromAccessWork(OXA_ADAPTER_STRUCTURE* record);
void _OxaTolvaDetectSpiEepromSize(OXA_ADAPTER_STRUCTURE* record);
// One EERD read cycle (no operation slot leads here).
OXA_STATUS _OxaTolvaReadEepromWordEerd(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint16_t* value);

// ---- size word, firmware-patch write, erase ----
OXA_STATUS _OxaTolvaComputeEepromSizeWord(OXA_ADAPTER_HANDLE handle, std::uint16_t* value,
                                          const std::uint16_t* image, std::uint32_t image_words);
OXA_STATUS _OxaTolvaCalculateEepromSizeWord(OXA_ADAPTER_HANDLE handle, std::uint16_t* value);
// The slot's form: the last argument is an option word the adapter layer
// passes as 0; the changed flag is handed out by the Ex form only.
OXA_STATUS _OxaTolvaUpdateEepromSizeWord(OXA_ADAPTER_HANDLE handle, std::uint16_t* image, std::uint32_t words,
                                         std::uint32_t option);
// changed (optional): 1 when the stored word differed and was rewritten without error.
OXA_STATUS _OxaTolvaUpdateEepromSizeWordEx(OXA_ADAPTER_HANDLE handle, std::uint16_t* image, std::uint32_t words,
                                           std::uint8_t* changed);
OXA_STATUS _OxaTolvaVerifyEepromSizeWord(OXA_ADAPTER_HANDLE handle);
// Slots 168-170 of the ids without a size word: nothing to do.
OXA_STATUS _OxaTolvaCalculateEepromSizeWordNoOp(OXA_ADAPTER_HANDLE handle, std::uint16_t* value);
OXA_STATUS _OxaTolvaUpdateEepromSizeWordNoOp(OXA_ADAPTER_HANDLE handle, std::uint16_t* image, std::uint32_t words,
                                             std::uint32_t option);
OXA_STATUS _OxaTolvaVerifyEepromSizeWordNoOp(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaTolvaWriteSizeWordWithFwPatch(OXA_ADAPTER_HANDLE handle, std::uint16_t value,
                                             std::uint32_t eeprom_words);
OXA_STATUS _OxaTolvaEraseEepromImage(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaTolvaReloadEeprom(OXA_ADAPTER_HANDLE handle);

// ---- image writing ----
OXA_STATUS _OxaTolvaWriteEepromImage(OXA_ADAPTER_HANDLE handle, std::uint16_t* image, std::uint32_t words,
                                     BOOLEAN write_mac, std::uint16_t* present);
OXA_STATUS _OxaTolvaWriteEepromImageEx(OXA_ADAPTER_HANDLE handle, std::uint16_t* image, std::uint32_t words,
                                       BOOLEAN write_mac, std::uint16_t* present);
void _OxaTolvaPreserveMacAddressWords(OXA_ADAPTER_HANDLE handle, std::uint16_t* image, std::uint32_t words);
OXA_STATUS _OxaTolvaWriteEepromImageToBuffer(OXA_ADAPTER_HANDLE handle, std::uint16_t* source,
                                             std::uint32_t source_words, std::uint32_t write_mac,
                                             std::uint16_t* destination, std::uint32_t destination_words);
// present: the NVM's present contents (or null: the device); block_list: an
// OMBEL_PROTECTED_BLOCK array allocated with OxaAllocateMemory, or null.
OXA_STATUS _OxaTolvaWriteEepromImageKeepConfig(OXA_ADAPTER_HANDLE handle, std::uint16_t* image,
                                               std::uint32_t words, BOOLEAN write, std::uint16_t* present,
                                               std::uint32_t kind_mask, void* block_list,
                                               std::uint32_t block_count);
OXA_STATUS _OxaTolvaMergeEepromConfigBlocks(OXA_ADAPTER_HANDLE handle, void* block_list, std::uint16_t* block_count,
                                            std::uint16_t* image, std::uint32_t words);
OXA_STATUS _OxaTolvaInvalidateAltMacAddresses(OXA_ADAPTER_HANDLE handle);
// Returns the words per block invalidated (0 when there is none).
std::uint32_t _OxaTolvaInvalidateAltMacAddressesInImage(OXA_ADAPTER_HANDLE handle, std::uint16_t* image,
                                                        std::uint32_t words);

// ---- manageability checksums ----
OXA_STATUS _OxaTolvaUpdateManageabilityChecksums(OXA_ADAPTER_HANDLE handle, std::uint16_t* image,
                                                 std::uint32_t words, BOOLEAN update);
// Slot 180: 1, 2 or 0 by MAC id; the two arguments are not used.
std::uint32_t _OxaTolvaGetManageabilityKind(OXA_ADAPTER_HANDLE handle, std::uint16_t* image, std::uint32_t words);

// ---- MAC addresses, port, versions, ETrack ----
std::uint32_t _OxaTolvaGetPortNumber(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaTolvaReadMacAddressFromEeprom(OXA_ADAPTER_HANDLE handle, std::uint32_t kind, std::uint8_t* address);
OXA_STATUS _OxaTolvaWriteMacAddressToEeprom(OXA_ADAPTER_HANDLE handle, std::uint32_t kind, std::uint8_t* address);
OXA_STATUS _OxaTolvaReadMacAddressFromEepromEx(OXA_ADAPTER_HANDLE handle, std::uint32_t kind,
                                               std::uint8_t* address);
OXA_STATUS _OxaTolvaWriteMacAddressToEepromEx(OXA_ADAPTER_HANDLE handle, std::uint32_t kind,
                                              std::uint8_t* address);
// text: 64 bytes.
OXA_STATUS _OxaTolvaGetNvmVersionString(OXA_ADAPTER_HANDLE handle, char* text);
OXA_STATUS _OxaTolvaGetInvmVersionString(OXA_ADAPTER_HANDLE handle, char* text);
OXA_STATUS _OxaTolvaReadETrackId(OXA_ADAPTER_HANDLE handle, std::uint32_t* id);
OXA_STATUS _OxaTolvaWriteETrackId(OXA_ADAPTER_HANDLE handle, std::uint32_t id);
// Private operation 26: stores 0 and succeeds.
OXA_STATUS _OxaTolvaPrivateOperation26(std::uint32_t* value);
