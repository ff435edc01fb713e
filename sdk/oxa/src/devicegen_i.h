// Generic pieces of the adapter layer shared by all families: default
// operations a family may store in its table, the transmit buffer pool, the
// EEPROM helpers and small utility functions.
#pragma once
#include "sdk/oxa/src/device_i.h"

// ---------------------------------------------------------------------------
// Default operations. They run only through the entries a family filled with
// them and are built on the public adapter functions.

// Page and register folded into one register number: (page << 5) | (register & 0x1F).
OXA_STATUS _OxaGenericReadPhyRegister16Ex(OXA_ADAPTER_HANDLE handle, std::uint32_t page,
                                          std::uint32_t reg, std::uint16_t* value);
OXA_STATUS _OxaGenericWritePhyRegister16Ex(OXA_ADAPTER_HANDLE handle, std::uint32_t page,
                                           std::uint32_t reg, std::uint16_t value);
// The dword at second window + 4 x index; 0xC86A0005 while the window is not mapped.
OXA_STATUS _OxaGenericReadSecondWindowRegister32(OXA_ADAPTER_HANDLE handle, std::uint32_t index,
                                                 std::uint32_t* value);
OXA_STATUS _OxaGenericWriteSecondWindowRegister32(OXA_ADAPTER_HANDLE handle, std::uint32_t index,
                                                  std::uint32_t value);
// MAC registers through the PCI I/O window: the address register (enable mask
// | offset) and the data register at the configuration dword indexes the
// family stored, under the record's window lock. 1 when the family stored no
// window; otherwise the status of the first configuration access that failed.
OXA_STATUS _OxaGenericReadMacRegister32ViaPciIo(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                                                std::uint32_t* value);
OXA_STATUS _OxaGenericWriteMacRegister32ViaPciIo(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                                                 std::uint32_t value);
// MSI-X and MSI capabilities from the 4 KB configuration space. Without the
// capability everything is 0 and the answer is 0.
OXA_STATUS _OxaGenericGetMsixCapability(OXA_ADAPTER_HANDLE handle, std::int32_t* cause_mask,
                                        std::uint64_t* table_bar, std::int32_t* table_offset,
                                        std::int32_t* capability_offset, std::uint8_t* present);
OXA_STATUS _OxaGenericGetMsiCapability(OXA_ADAPTER_HANDLE handle, std::int32_t* capability_offset,
                                       std::uint8_t* present);
// OTP memory over the family's 32-bit word and lock-bit access (4-byte words).
OXA_STATUS _OxaGetOtpSize(OXA_ADAPTER_HANDLE handle, std::uint32_t* size);
OXA_STATUS _OxaReadOtp(OXA_ADAPTER_HANDLE handle, std::uint8_t* data, std::uint32_t* bytes_read,
                       std::uint8_t* locks, std::uint32_t* locks_read);
OXA_STATUS _OxaWriteOtp(OXA_ADAPTER_HANDLE handle, std::uint8_t* data,
                        std::uint32_t* bytes_written, std::uint8_t* locks,
                        std::uint32_t* locks_written);
// Length of the first run of free (zero, unlocked) words, the last 16 bytes left out.
OXA_STATUS _OxaGetAvailableOtpSize(OXA_ADAPTER_HANDLE handle, std::uint32_t* size);
// Copies the image into the buffer after bringing its size word up to date:
// from word 0 when the low byte of the flags is non-zero, else from word 3.
OXA_STATUS _OxaGenericWriteEepromImageToBuffer(OXA_ADAPTER_HANDLE handle, std::uint16_t* image,
                                               std::uint32_t image_words, std::uint32_t flags,
                                               std::uint16_t* buffer, std::uint32_t buffer_words);

// ---------------------------------------------------------------------------
// Transmit buffer pool. All but the last take the adapter record.

// 0; 0xC86A202E keeping a smaller pool when an allocation fails after 8 or
// more buffers; 0xC86A2013 with an empty pool when it fails sooner.
OXA_STATUS _OxaAllocateTransmitBuffers(OXA_ADAPTER_STRUCTURE* record, std::uint32_t count,
                                       std::uint32_t buffer_size, std::uint32_t alignment);
OXA_STATUS _OxaFreeTransmitBuffers(OXA_ADAPTER_STRUCTURE* record);
// Marks every buffer free; 0xC86A2003 for an empty pool.
OXA_STATUS _OxaResetTransmitBuffers(OXA_ADAPTER_STRUCTURE* record);
std::uint32_t _OxaGetFreeTransmitBufferCount(OXA_ADAPTER_STRUCTURE* record);
// Index of the buffer taken for the queue, 0xFFFFFFFF when all are in use.
std::uint32_t _OxaGetNextTransmitBuffer(OXA_ADAPTER_STRUCTURE* record, std::uint32_t queue);
OXA_STATUS _OxaReferenceTransmitBuffer(OXA_ADAPTER_STRUCTURE* record, std::uint32_t index,
                                       std::uint32_t queue);
// Drops one reference; the caller's index becomes 0xFFFFFFFF.
OXA_STATUS _OxaReleaseTransmitBuffer(OXA_ADAPTER_STRUCTURE* record, std::uint32_t* index,
                                     std::uint32_t queue);
// Default of GetTransmitResourceCount: the smaller of the free buffers and the
// queue's free descriptors.
OXA_STATUS _OxaGenericGetTransmitResourceCountOnQueue(OXA_ADAPTER_HANDLE handle,
                                                      std::uint32_t queue, std::uint32_t* count);

// ---------------------------------------------------------------------------
// EEPROM helpers (word indexes; an image, when given, is used instead of the device).

// CRC-8 (polynomial 0x07, initial 0, no reflection, no final XOR) over bytes.
std::uint8_t _OxaCrc8(std::uint8_t crc, const std::uint8_t* bytes, std::size_t count);

OXA_STATUS _OxaGenericDetectEepromSize(OXA_ADAPTER_HANDLE handle, std::uint32_t* size);
OXA_STATUS _OxaGenericGetEepromWord(OXA_ADAPTER_HANDLE handle, std::uint32_t index,
                                    std::uint16_t* image, std::uint32_t words, std::uint16_t* value);
OXA_STATUS _OxaGenericSetEepromWord(OXA_ADAPTER_HANDLE handle, std::uint32_t index,
                                    std::uint16_t* image, std::uint32_t words, std::uint16_t value);
OXA_STATUS _OxaGenericCalculateManageabilityCrc(OXA_ADAPTER_HANDLE handle, std::uint16_t* image,
                                                std::uint32_t words, std::uint32_t pointer_index,
                                                std::uint8_t* crc, std::uint16_t* region_start);
OXA_STATUS _OxaGenericCheckManageabilityCrc(OXA_ADAPTER_HANDLE handle, std::uint16_t* image,
                                            std::uint32_t words, std::uint32_t pointer_index,
                                            std::uint8_t update);
OXA_STATUS _OxaGenericCalculateSectionCrc(OXA_ADAPTER_HANDLE handle, std::uint16_t* image,
                                          std::uint32_t words, std::uint32_t pointer_index,
                                          std::uint8_t* crc, std::uint16_t* section_start);
OXA_STATUS _OxaGenericCheckSectionCrc(OXA_ADAPTER_HANDLE handle, std::uint16_t* image,
                                      std::uint32_t words, std::uint32_t pointer_index,
                                      std::uint8_t update);
OXA_STATUS _OxaGenericCalculateAsf1Crc(OXA_ADAPTER_HANDLE handle, std::uint16_t* image,
                                       std::uint32_t words, std::uint32_t start_byte,
                                       std::uint8_t* crc);
OXA_STATUS _OxaGenericCheckAsf1Crc(OXA_ADAPTER_HANDLE handle, std::uint16_t* image,
                                   std::uint32_t words, std::uint16_t check_word,
                                   std::uint32_t start_byte, std::uint8_t update);
OXA_STATUS _OxaGenericCalculateAsf2Checksum(OXA_ADAPTER_HANDLE handle, std::uint16_t* image,
                                            std::uint32_t words, std::uint32_t area_index,
                                            std::uint16_t* checksum);
OXA_STATUS _OxaGenericCheckAsf2Checksum(OXA_ADAPTER_HANDLE handle, std::uint16_t* image,
                                        std::uint32_t words, std::uint32_t unused1,
                                        std::uint32_t unused2, std::uint8_t update);
OXA_STATUS _OxaGenericCalculateFirmwareCrc(OXA_ADAPTER_HANDLE handle, std::uint16_t* image,
                                           std::uint32_t words, std::uint32_t region_start,
                                           std::uint8_t* crc, std::uint16_t* region_end);
OXA_STATUS _OxaGenericCheckFirmwareCrc(OXA_ADAPTER_HANDLE handle, std::uint16_t* image,
                                       std::uint32_t words, std::uint32_t region_start,
                                       std::uint8_t update);

// ---------------------------------------------------------------------------
// Utility functions.

// Descriptors are 16 bytes for types 0-3 and 32 bytes above.
inline constexpr std::uint32_t OxaDescriptorSize(std::uint32_t type) { return type > 3 ? 32 : 16; }
std::uint8_t* OxaGetDescriptorAddress(std::uint8_t* descriptor);
void OxaDumpDescriptor(const std::uint8_t* descriptor, std::uint32_t type);
// The descriptor copied into the local buffer (returned), or the descriptor
// itself when direct access is allowed and the SDK runs driverless.
std::uint8_t* OxaReadDescriptor(std::uint8_t* descriptor, std::uint8_t* local, std::uint32_t type,
                                std::uint8_t direct);
// The local buffer copied into the descriptor, under the same rule.
void OxaWriteDescriptor(std::uint8_t* descriptor, std::uint8_t* local, std::uint32_t type,
                        std::uint8_t direct);
// Two bytes of the adapter's configuration space, little-endian; 0 when they
// cannot be read.
std::uint16_t OxaReadAdapterPciConfig16(OXA_ADAPTER_HANDLE handle, std::uint32_t offset);
OXA_STATUS OxaWriteAdapterPciConfig16(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                                      std::uint16_t value);

std::uint32_t OxaReadMacRegister32Value(OXA_ADAPTER_HANDLE handle, std::uint32_t offset);
std::uint64_t OxaReadMacRegister64Value(OXA_ADAPTER_HANDLE handle, std::uint32_t offset);

OXA_STATUS _OxaInitializeIpSecSaTable(OXA_ADAPTER_HANDLE handle);
// Copies the current SA out and returns its index (0 for an invalid handle).
std::uint8_t OxaGetCurrentIpSecSa(OXA_ADAPTER_HANDLE handle, std::uint8_t* entry);
// Makes the SA at the index (taken as a byte) current and copies it out.
OXA_STATUS OxaSelectIpSecSa(OXA_ADAPTER_HANDLE handle, std::uint32_t index, std::uint8_t* entry);
std::uint32_t OxaGetIpSecRxSaIndex(OXA_ADAPTER_HANDLE handle);
inline constexpr std::uint32_t OXA_DEFAULT_OFFLOAD_VALUE = 0x230;
OXA_STATUS OxaSetDefaultOffloadValue(OXA_ADAPTER_HANDLE handle);
OXA_STATUS OxaGetTxOffloadParameters(OXA_ADAPTER_HANDLE handle, std::uint8_t* parameters);

// The 6-byte address with n (at most 254) added to byte 2.
OXA_STATUS OxaDeriveMacAddress(const std::uint8_t* mac_address, std::uint32_t n, std::uint8_t* out);
void OxaStringToUpper(char* text);

// Forwarding functions.
std::uint8_t OxaIsPhyPageSelectRegister(OXA_ADAPTER_HANDLE handle, std::uint16_t reg,
                                        std::uint16_t* value);
OXA_STATUS OxaGetTransmitDescriptorCountOnQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue,
                                                std::uint32_t* count);
OXA_STATUS OxaSetInterruptThrottleRate(OXA_ADAPTER_HANDLE handle, std::uint32_t vector,
                                       std::uint32_t rate);
OXA_STATUS OxaGetRssHwSpecs(OXA_ADAPTER_HANDLE handle, std::uint32_t* first, std::uint32_t* second);
OXA_STATUS OxaSetupRss(OXA_ADAPTER_HANDLE handle, std::uint8_t setting);
std::uint32_t OxaGetRssLookupTableEntry(OXA_ADAPTER_HANDLE handle, std::uint32_t index);
OXA_STATUS OxaEnableFifoAccess(OXA_ADAPTER_HANDLE handle, std::uint8_t enable);
OXA_STATUS OxaLoadFirmware(OXA_ADAPTER_HANDLE handle, std::uint8_t* image, std::uint32_t size);
