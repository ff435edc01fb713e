// The 10G adapter module's EEPROM side: word and buffer access with bounds
// checks, the checksum entries, the size word of the serial-EEPROM parts,
// the NVM version string and ETrack id, and the settings logic that decides
// on first use how the NVM is reached (the hardware code's settings, a
// switched address width, or manual detection by trial writes).
#pragma once
#include <cstdint>

#include "sdk/oxa/src/device_i.h"

// Per-adapter NVM state of the family record (one member of VARN_ADAPTER).
struct VARN_NVM_STATE {
  // Set once GetFlashSize has established the flash size.
  bool FlashIdentified;
  // Bytes of the flash window mapped by the identification (0: none).
  std::uint32_t FlashMappedLength;
  // The settings check found the stored settings unusable while no trial
  // write was allowed: the first write access runs manual detection.
  bool EepromDetectionPending;
};

// Operation-table entries.
OXA_STATUS _OxaVarnGetEepromSize(OXA_ADAPTER_HANDLE handle, std::uint32_t* words);
OXA_STATUS _OxaVarnReadEeprom16(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint16_t* value);
OXA_STATUS _OxaVarnReadEepromBuffer16(OXA_ADAPTER_HANDLE handle, std::uint32_t first, std::uint32_t count,
                                      std::uint16_t* buffer);
OXA_STATUS _OxaVarnWriteEeprom16(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint16_t value);
OXA_STATUS _OxaVarnWriteEepromBuffer16(OXA_ADAPTER_HANDLE handle, std::uint32_t first, std::uint32_t count,
                                       std::uint16_t* buffer);
OXA_STATUS _OxaVarnUpdateEepromChecksum(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaVarnVerifyEepromChecksum(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaVarnCalculateEepromChecksum(OXA_ADAPTER_HANDLE handle, std::uint16_t* checksum);
OXA_STATUS _OxaVarnCalculateEepromSizeWord(OXA_ADAPTER_HANDLE handle, std::uint16_t* size_word);
// The slot's form: image words or none, image word count, an option word the
// adapter layer passes as 0 (the changed flag is not handed out this way).
OXA_STATUS _OxaVarnUpdateEepromSizeWord(OXA_ADAPTER_HANDLE handle, std::uint16_t* image, std::uint32_t words,
                                        std::uint32_t option);
// The same with the optional out byte: 1 only when word 0 was changed without error.
OXA_STATUS _OxaVarnUpdateEepromSizeWordEx(OXA_ADAPTER_HANDLE handle, std::uint16_t* image, std::uint32_t words,
                                          std::uint8_t* changed);
OXA_STATUS _OxaVarnVerifyEepromSizeWord(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaVarnManuallyDetectEeprom(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaVarnReadETrackId(OXA_ADAPTER_HANDLE handle, std::uint32_t* id);
OXA_STATUS _OxaVarnWriteETrackId(OXA_ADAPTER_HANDLE handle, std::uint32_t id);
OXA_STATUS _OxaVarnGetNvmVersionString(OXA_ADAPTER_HANDLE handle, char* text);
// The slot after UpdateManageabilityChecksums: answers 2.
std::uint32_t _OxaVarnQueryEepromImage(OXA_ADAPTER_HANDLE handle, std::uint16_t* image, std::uint32_t words);
// The slot after GetInvmVersionString: TRUE for words 3 to 15 and 43.
BOOLEAN _OxaVarnIsNvmWordListed(OXA_ADAPTER_HANDLE handle, std::uint32_t offset);
// Private operation 26: writes 0 and succeeds.
OXA_STATUS _OxaVarnPrivateOperation26(std::uint32_t* value);

// TRUE when the hardware code's checksum validation succeeds.
BOOLEAN _OxaVarnIsEepromChecksumValid(OXA_ADAPTER_HANDLE handle);

// Settings logic (adapter record). `may_write` tells whether trial writes are
// allowed: only manual detection and the first write access allow them.
OXA_STATUS _OxaVarnSetEepromSettings(OXA_ADAPTER_STRUCTURE* record, bool may_write);
void _OxaVarnFillEepromInfo(OXA_ADAPTER_STRUCTURE* record);
BOOLEAN _OxaVarnAreStoredSettingsWorkable(OXA_ADAPTER_STRUCTURE* record);
OXA_STATUS _OxaVarnDetermineEepromType(OXA_ADAPTER_STRUCTURE* record);
void _OxaVarnSetEepromMode(OXA_ADAPTER_STRUCTURE* record, std::uint16_t address_bits);
std::uint32_t _OxaVarnDoesEepromAccessWork(OXA_ADAPTER_STRUCTURE* record);
OXA_STATUS _OxaVarnComputeEepromSizeWord(OXA_ADAPTER_STRUCTURE* record, std::uint16_t* size_word,
                                         const std::uint16_t* image, std::uint32_t image_words);
