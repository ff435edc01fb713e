// The 40G module's base-driver command path: in driverless operation every
// admin-queue command is handed to the operating system's network driver as
// one request (the 32-byte descriptor followed by its data) and the answer is
// read back the same way; the driver's status byte tells when it is idle.
// Also the flash size of a Roskim-class adapter found through that driver.
#pragma once
#include <cstdint>

#include "sdk/oxa/adapters/module5/fjelk_type.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/oxaflash.h"

// Answers of the base driver and of its status byte.
inline constexpr OXA_STATUS FJELK_OXA_DRIVER_BUSY = 0xC86A2045;
inline constexpr OXA_STATUS FJELK_OXA_DRIVER_FLASH_READING = 0x086A2046;
inline constexpr OXA_STATUS FJELK_OXA_DRIVER_FLASH_WRITING = 0x086A2047;
inline constexpr OXA_STATUS FJELK_OXA_DRIVER_REPORTED_ERROR = 0xC86A2039;
inline constexpr OXA_STATUS FJELK_OXA_DRIVER_UNEXPECTED_STATUS = 0xC86A2017;
inline constexpr OXA_STATUS FJELK_OXA_IO_FAILURE = 0xC86A8002;
inline constexpr OXA_STATUS FJELK_OXA_TIMEOUT = 0xC86A0004;

// Mode of _OxaFjelkBaseDriverGetDescriptor: 1 any write-back, 2 the awaited
// opcode's (passed to the driver).
inline constexpr std::uint32_t FJELK_BASE_DRIVER_ANY_WRITEBACK = 1;
inline constexpr std::uint32_t FJELK_BASE_DRIVER_AWAITED_OPCODE = 2;

// length (may be null): data length on entry, answer's data length on return.
// wait: 1 when the driver awaits the command's completion (NVM erase, update).
OXA_STATUS _OxaFjelkBaseDriverExecuteAqCommand(OXA_ADAPTER_HANDLE handle, FJELK_AQ_DESC* desc,
                                               void* buffer, std::uint16_t* length,
                                               std::uint8_t wait);
// size: request capacity on entry, bytes read on return (the needed size with
// 0xC86A0002).
OXA_STATUS _OxaFjelkBaseDriverGetDescriptor(OXA_ADAPTER_HANDLE handle, std::uint16_t opcode,
                                            std::uint32_t mode, void* request,
                                            std::uint16_t* size);
OXA_STATUS _OxaFjelkBaseDriverReadStatus(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaFjelkBaseDriverWaitForIdle(OXA_ADAPTER_HANDLE handle, std::uint32_t timeout_ms,
                                          std::uint32_t poll_us);

// Flash ownership in driverless operation: the driver serialises flash access.
OXA_STATUS _OxaFjelkBaseDriverAcquireFlashOwnership(OXA_ADAPTER_HANDLE handle, BOOLEAN for_write);
OXA_STATUS _OxaFjelkBaseDriverReleaseFlashOwnership(OXA_ADAPTER_HANDLE handle);

// Roskim class: flash size found by one-byte base-driver reads (a search from
// 4 MB down to 4 KB steps), and the GetFlashSize slot of driverless operation.
OXA_STATUS _OxaCrellBaseDriverDiscoverFlashSize(OXA_ADAPTER_HANDLE handle, std::uint32_t* size);
OXA_STATUS _OxaCrellBaseDriverGetFlashSize(OXA_ADAPTER_HANDLE handle, std::uint32_t* size);

// The operating-system driver's requests as this module sends them. The OS
// layer's requests are used unless other routes are installed (a test double
// of the driver); null restores the OS layer's.
struct FJELK_BASE_DRIVER_REQUESTS {
  OXA_STATUS (*read_eeprom16)(OXA_ADAPTER_HANDLE handle, std::uint32_t word, std::uint16_t* value);
  OXA_STATUS (*write_eeprom16)(OXA_ADAPTER_HANDLE handle, std::uint32_t command, std::uint32_t word,
                               const std::uint16_t* value);
  OXA_STATUS (*read_flash)(OXA_ADAPTER_HANDLE handle, std::uint8_t module, std::uint32_t offset,
                           void* buffer, std::uint32_t length);
  OXA_STATUS (*read_flash_ex)(OXA_ADAPTER_HANDLE handle, std::uint32_t command, std::uint8_t sub_command,
                              std::uint32_t offset, void* buffer, std::uint32_t length);
  OXA_STATUS (*write_flash)(OXA_ADAPTER_HANDLE handle, std::uint32_t chunk_kind, std::uint32_t preservation,
                            std::uint8_t module, std::uint32_t offset, const void* data, std::uint32_t length);
  OXA_STATUS (*erase_flash_module)(OXA_ADAPTER_HANDLE handle, std::uint8_t area, std::uint32_t pages);
};
void _OxaFjelkSetBaseDriverRequests(const FJELK_BASE_DRIVER_REQUESTS* requests);
const FJELK_BASE_DRIVER_REQUESTS& _OxaFjelkBaseDriverRequests();

// Answer of a piece that holds a read-only word.
inline constexpr OXA_STATUS FJELK_OXA_DRIVER_REGION_PROTECTED = 0xC86A2035;

// ---- flash through the driver ----
OXA_STATUS _OxaFjelkBaseDriverReadFlash8(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint8_t* value);
OXA_STATUS _OxaFjelkBaseDriverReadFlash16(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint16_t* value);
OXA_STATUS _OxaFjelkBaseDriverReadFlash32(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t* value);
OXA_STATUS _OxaFjelkBaseDriverReadFlashImage(OXA_ADAPTER_HANDLE handle, std::uint8_t* buffer,
                                             std::uint32_t* size, OXA_FLASH_PROGRESS_CALLBACK progress);
OXA_STATUS _OxaFjelkBaseDriverReadFlashModule(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id,
                                              std::uint32_t offset, std::uint8_t* buffer, std::uint32_t size);
OXA_STATUS _OxaFjelkBaseDriverGetFlashSize(OXA_ADAPTER_HANDLE handle, std::uint32_t* size);
OXA_STATUS _OxaFjelkBaseDriverReadInfo(OXA_ADAPTER_HANDLE handle, std::uint8_t* buffer, std::uint32_t* size);
OXA_STATUS _OxaFjelkBaseDriverEraseFlashModule(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id);
OXA_STATUS _OxaFjelkBaseDriverCancelFlashUpdate(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id);

// ---- Shadow RAM through the driver ----
OXA_STATUS _OxaFjelkBaseDriverReadEeprom16(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint16_t* value);
OXA_STATUS _OxaFjelkBaseDriverReadEepromBuffer16(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                                                 std::uint32_t words, std::uint16_t* buffer);
OXA_STATUS _OxaFjelkBaseDriverWriteEeprom16(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint16_t value);
OXA_STATUS _OxaFjelkBaseDriverWriteShadowRamBuffer16(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                                                     std::uint32_t words, std::uint16_t* buffer);
OXA_STATUS _OxaFjelkBaseDriverUpdateSRChecksum(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaFjelkBaseDriverUpdateEepromChecksum(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaFjelkBaseDriverVerifyShadowRamSwChecksum(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaFjelkBaseDriverWriteSharedEepromImage(OXA_ADAPTER_HANDLE handle, std::uint16_t* image,
                                                     std::uint32_t words, BOOLEAN keep_mac,
                                                     std::uint32_t keep_pointers, std::uint16_t* reference);
