// The 1G adapter module's flash: where the flash lies and which part it is
// (identification, size limits from the NVM, protection mode), the serial
// interface description and its request/release hooks, the flash read,
// write and erase paths the operation table gets (I/O window, chipset flash
// controller, whole-flash erase of the newer MACs, the Mirabo and Cuvat
// paths), the image-checksum fix-up, the Mirabo part discovery and the
// software-sequenced SPI cycles of the chipset flash controller.
#pragma once
#include <cstdint>

#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/oxaflash.h"
#include "sdk/oxa/src/oxaflashinfo.h"

// ---- status codes of the flash paths ----
inline constexpr OXA_STATUS TOLVA_OXA_TIMEOUT = 0xC86A0004;
inline constexpr OXA_STATUS TOLVA_OXA_FLASH_NOT_PRESENT = 0xC86A200D;
inline constexpr OXA_STATUS TOLVA_OXA_FLASH_IMAGE_BAD = 0xC86A2010;
inline constexpr OXA_STATUS TOLVA_OXA_HARDWARE_FAILURE = 0xC86A2019;
inline constexpr OXA_STATUS TOLVA_OXA_FLASH_WRITE_FAILED = 0xC86A2051;
inline constexpr OXA_STATUS TOLVA_OXA_FLASH_READ_FAILED = 0xC86A2052;

// ---- identification and mapping (tolva_flash.cpp) ----

// Flash address from the PCI memory resources (ids 68 and above also the
// flash id from register 0x12068). 0, or 0xC86A200D when there is none.
OXA_STATUS _OxaTolvaLocateFlash(OXA_ADAPTER_STRUCTURE* record, const OXA_DEVICE_INFO* info);
// Finds, identifies and maps the flash and fills the flash description;
// returns at once once a window is mapped (or, ids 68/70, a size is known).
OXA_STATUS _OxaTolvaMapAndIdFlash(OXA_ADAPTER_STRUCTURE* record);
// Unmaps whatever window identification left (the chipset controller block
// of ids 50-59, the flash window otherwise). For the release.
void _OxaTolvaUnmapFlashWindow(OXA_ADAPTER_STRUCTURE* record);
void _OxaTolvaSetupSerialFlashInterface(OXA_ADAPTER_STRUCTURE* record);
void _OxaTolvaSetupFlswRegisters(OXA_ADAPTER_STRUCTURE* record);
// Hooks the bit-banged serial routines call around every transfer.
void _OxaTolvaRequestSerialFlashAccess(OXA_ADAPTER_STRUCTURE* record);
void _OxaTolvaReleaseSerialFlashAccess(OXA_ADAPTER_STRUCTURE* record);
// Ids 30 and 31 whose NVM is the Shadow RAM kept in the flash.
bool _OxaTolvaIsEepromEmulatedInFlash(OXA_ADAPTER_STRUCTURE* record);
bool _OxaTolvaIsEepromValid(OXA_ADAPTER_STRUCTURE* record);
// Flash-emulated NVM after a flash update: the bank the MAC loads at power-up
// must hold the Shadow RAM word for word (a protected part ends the update
// without programming). 0 when it does or when there is no flash window;
// 0xC86A2051 when it does not, 0xC86A2052 when it cannot be read.
OXA_STATUS _OxaTolvaVerifyMiraboCommit(OXA_ADAPTER_STRUCTURE* record);
// Writes the part's erase opcodes to FLOP (0x103C); always 0.
OXA_STATUS _OxaTolvaSetFlashOpcodesInRegisterSet(OXA_ADAPTER_STRUCTURE* record);
// Secured flash of ids 68 and above: the "Protected Flash" row with the size
// register 0x1C declares. Always 0.
OXA_STATUS _OxaTolvaGetProtectedFlashIdAndSize(OXA_ADAPTER_STRUCTURE* record);

// Slots 191-193, 195, 196, 241. GetFlashMemoryAddress gives the mapped window
// and, when asked, the low 32 bits of the flash's physical address.
OXA_STATUS _OxaTolvaGetFlashMemoryAddress(OXA_ADAPTER_HANDLE handle, std::uint64_t* window,
                                          std::uint32_t* physical);
OXA_STATUS _OxaTolvaGetFlashSize(OXA_ADAPTER_HANDLE handle, std::uint32_t* size);
OXA_STATUS _OxaTolvaGetFlashId(OXA_ADAPTER_HANDLE handle, std::uint16_t* id);
OXA_STATUS _OxaTolvaGetFlashInfoStructure(OXA_ADAPTER_HANDLE handle, OXA_FLASH_INFO* info);
// 0 secured, 1 firmware valid, 2 no flash, 4 firmware corrupted.
std::uint32_t _OxaPembrixGetFlashProtectionMode(OXA_ADAPTER_HANDLE handle);
// The flash size the NVM declares, in bytes.
std::uint32_t _OxaTolvaGetEepromFlashSize(OXA_ADAPTER_HANDLE handle);

// ---- read, write and erase paths (tolva_flash.cpp) ----

OXA_STATUS _OxaTolvaFlashWriteEnable(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaTolvaFlashWriteDisable(OXA_ADAPTER_HANDLE handle);
// Through the I/O window: address port at the I/O base, data at base + 4.
OXA_STATUS _OxaTolvaIoReadFlash32(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t* value);
OXA_STATUS _OxaTolvaIoReadFlash16(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint16_t* value);
OXA_STATUS _OxaTolvaIoReadFlash8(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint8_t* value);
OXA_STATUS _OxaTolvaIoWriteFlash32(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t value);
OXA_STATUS _OxaTolvaIoWriteFlash16(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint16_t value);
OXA_STATUS _OxaTolvaIoWriteFlash8(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint8_t value);
// Whole flash through register 0x1C (ids 60 and above).
OXA_STATUS _OxaTolvaEraseFlashImage(OXA_ADAPTER_HANDLE handle);
// Id 30.
OXA_STATUS _OxaTolvaEraseMiraboFlashImage(OXA_ADAPTER_HANDLE handle);
// Id 31: the first 8 KB (the emulated EEPROM) stay untouched.
OXA_STATUS _OxaTolvaEraseCuvatFlashImage(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaTolvaWriteCuvatFlashImage(OXA_ADAPTER_HANDLE handle, std::uint8_t* image, std::uint32_t size,
                                         OXA_FLASH_PROGRESS_CALLBACK progress);
// Word 63 of a 64-word header := 0xBABA - sum of words 0-62 (little endian).
OXA_STATUS _OxaPembrixUpdateImageBufferChecksum(std::uint16_t* image);
OXA_STATUS _OxaTolvaGetFlashVerifyStartOffset(OXA_ADAPTER_HANDLE handle, std::uint8_t* image, std::uint32_t size,
                                              std::uint32_t* offset);

// ---- chipset flash controller, ids 50-59 (tolva_flash_chipset.cpp) ----

// Through the hardware code's bank-oriented flash access; offsets are byte
// offsets into the NVM region. An invalid handle gives 1.
OXA_STATUS _OxaTolvaWobraReadFlash32(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t* value);
OXA_STATUS _OxaTolvaWobraReadFlash16(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint16_t* value);
OXA_STATUS _OxaTolvaWobraReadFlash8(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint8_t* value);
OXA_STATUS _OxaTolvaWobraWriteFlash32(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t value);
OXA_STATUS _OxaTolvaWobraWriteFlash16(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint16_t value);
OXA_STATUS _OxaTolvaWobraWriteFlash8(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint8_t value);
OXA_STATUS _OxaTolvaWobraEraseFlashImage(OXA_ADAPTER_HANDLE handle);
// Erases the NVM banks the region touches.
OXA_STATUS _OxaTolvaWobraEraseFlashRegion(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t size);

// Software-sequenced SPI cycles of the chipset flash controller.
OXA_STATUS _OxaTolvaReadSpiFlashId(OXA_ADAPTER_HANDLE handle, std::uint16_t* id);
OXA_STATUS _OxaTolvaIdentifySpiFlash(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaTolvaReadFlashDescriptor(OXA_ADAPTER_STRUCTURE* record);
void _OxaTolvaSetupSoftwareSequencingOps(OXA_ADAPTER_STRUCTURE* record);
OXA_STATUS _OxaTolvaSpiReadFlash8(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint8_t* value);
OXA_STATUS _OxaTolvaSpiWriteFlash8(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint8_t value);
OXA_STATUS _OxaTolvaSpiEraseFlashImage(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaTolvaSpiEraseFlashRegion(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t size);
OXA_STATUS _OxaTolvaSpiFlashWriteEnable(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaTolvaSpiFlashWriteDisable(OXA_ADAPTER_HANDLE handle);
// Steps of a cycle.
OXA_STATUS _OxaTolvaSpiWaitForIdle(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaTolvaSpiRunCycle(OXA_ADAPTER_HANDLE handle, std::uint32_t poll_limit);
OXA_STATUS _OxaTolvaSpiReadStatus8(OXA_ADAPTER_HANDLE handle, std::uint8_t* status);
OXA_STATUS _OxaTolvaSpiWriteStatus8(OXA_ADAPTER_HANDLE handle, std::uint8_t status);
OXA_STATUS _OxaTolvaSpiReadControl(OXA_ADAPTER_HANDLE handle, std::uint16_t* control);
OXA_STATUS _OxaTolvaSpiWriteControl(OXA_ADAPTER_HANDLE handle, std::uint16_t control);
OXA_STATUS _OxaTolvaSpiWriteOpcodeMenu(OXA_ADAPTER_HANDLE handle, std::uint16_t types);
OXA_STATUS _OxaTolvaSpiWriteOpcodes(OXA_ADAPTER_HANDLE handle, std::uint32_t low, std::uint32_t high);
OXA_STATUS _OxaTolvaSpiUnprotect(OXA_ADAPTER_HANDLE handle);

// ---- Mirabo part discovery, ids 30 and 31 (tolva_flash_mirabo.cpp) ----

OXA_STATUS _OxaTolvaGetConfiguredMiraboFlashIdAndSize(OXA_ADAPTER_STRUCTURE* record, std::uint32_t* size,
                                                      std::uint16_t* id);
// Trial and error with a test image; the Shadow RAM is written back afterwards.
OXA_STATUS _OxaTolvaGetMiraboFlashIdAndSize(OXA_ADAPTER_STRUCTURE* record, std::uint32_t* size, std::uint16_t* id);
OXA_STATUS _OxaTolvaFillAndCommitShadowRam(OXA_ADAPTER_STRUCTURE* record, std::uint8_t chip_erase,
                                           std::uint8_t sector_erase, std::uint32_t sector_size, std::uint8_t flag);
OXA_STATUS _OxaTolvaGetSharedMiraboFlashIdAndSize(OXA_ADAPTER_STRUCTURE* record);
