// Names of adapters and their parts: product (branding) names, flash part
// names, physical-layer names; the firmware's version, status and recovery
// mode; and the small public groups for mPHY modes, the firmware's alternate
// RAM (AltRAM), sideband (SB GEMDRAK) registers and UDP tunnel ports.
#pragma once
#include <cstdint>

#include "sdk/oxa/src/brandingtables.h"
#include "sdk/oxa/src/device_i.h"

// Operation entries of these groups.
OXA_OPERATION_SIGNATURE(GetFlashName, OXA_STATUS, char*, std::uint32_t*);
// Text buffer of at least 64 bytes.
OXA_OPERATION_SIGNATURE(GetFirmwareVersion, OXA_STATUS, char*);
OXA_OPERATION_SIGNATURE(GetFirmwareStatus, OXA_STATUS, std::uint32_t*);
OXA_OPERATION_SIGNATURE(GetFirmwareRecoveryMode, OXA_STATUS, std::uint32_t*);
// One-time-programmable memory: offsets in bytes, 32-bit words, lock bits per
// block of words. Data and lock lengths are in/out counts.
OXA_OPERATION_SIGNATURE(DetectOtp, OXA_STATUS);
OXA_OPERATION_SIGNATURE(IsOtpAvailable, OXA_STATUS, BOOLEAN*);
OXA_OPERATION_SIGNATURE(GetOtpSize, OXA_STATUS, std::uint32_t*);
OXA_OPERATION_SIGNATURE(ReadOtp, OXA_STATUS, std::uint8_t*, std::uint32_t*, std::uint8_t*,
                        std::uint32_t*);
OXA_OPERATION_SIGNATURE(WriteOtp, OXA_STATUS, std::uint8_t*, std::uint32_t*, std::uint8_t*,
                        std::uint32_t*);
// Data and its length, after a successful WriteOtp.
OXA_OPERATION_SIGNATURE(FinishOtpWrite, OXA_STATUS, std::uint8_t*, std::uint32_t);
OXA_OPERATION_SIGNATURE(ReadOtp32, OXA_STATUS, std::uint32_t, std::uint32_t*);
OXA_OPERATION_SIGNATURE(WriteOtp32, OXA_STATUS, std::uint32_t, std::uint32_t);
OXA_OPERATION_SIGNATURE(GetOtpLockBit, OXA_STATUS, std::uint32_t, std::uint8_t*);
OXA_OPERATION_SIGNATURE(SetOtpLockBit, OXA_STATUS, std::uint32_t, std::uint8_t);
OXA_OPERATION_SIGNATURE(GetOtpProtectionStatus, OXA_STATUS, std::uint32_t*);
OXA_OPERATION_SIGNATURE(GetAvailableOtpSize, OXA_STATUS, std::uint32_t*);
OXA_OPERATION_SIGNATURE(ReadThermalData, OXA_STATUS, void*);
OXA_OPERATION_SIGNATURE(SetMphyGbeMode, OXA_STATUS);
OXA_OPERATION_SIGNATURE(SetMphySapisMode, OXA_STATUS);
OXA_OPERATION_SIGNATURE(SetMphySapisLoopbackMode, OXA_STATUS);
OXA_OPERATION_SIGNATURE(ReadAltRam32, OXA_STATUS, std::uint32_t, std::uint32_t*);
OXA_OPERATION_SIGNATURE(WriteAltRam32, OXA_STATUS, std::uint32_t, std::uint32_t);
// Address, dword count, buffer of that many dwords.
OXA_OPERATION_SIGNATURE(ReadAltRam, OXA_STATUS, std::uint32_t, std::uint32_t, std::uint32_t*);
OXA_OPERATION_SIGNATURE(WriteAltRam, OXA_STATUS, std::uint32_t, std::uint32_t, std::uint32_t*);
OXA_OPERATION_SIGNATURE(GetAltRamSize, OXA_STATUS, std::uint32_t*);
// Register offset, sideband target, value.
OXA_OPERATION_SIGNATURE(ReadSbGemdrakRegister, OXA_STATUS, std::uint32_t, std::uint32_t,
                        std::uint32_t*);
OXA_OPERATION_SIGNATURE(WriteSbGemdrakRegister, OXA_STATUS, std::uint32_t, std::uint32_t,
                        std::uint32_t);
// UDP port, protocol index, filter index out.
OXA_OPERATION_SIGNATURE(AddUdpTunnel, OXA_STATUS, std::uint16_t, std::uint8_t, std::uint8_t*);
OXA_OPERATION_SIGNATURE(DelUdpTunnel, OXA_STATUS, std::uint8_t);
OXA_OPERATION_SIGNATURE(ConfigureVxlanUdpPortHandle, OXA_STATUS, std::uint16_t);

// ---------------------------------------------------------------------------
// Product names. Buffers are char arrays whose size the 32-bit length gives on
// entry; on return it holds the name's length without the terminator. A name
// that does not fit is cut, terminated, and answered with 0xC86A0002.

// The first matching row's name, else the last row's; null for a missing
// record or table. The name's length is stored when length is given.
const char* _OxaFindBrandingName(const OXA_PCI_IDS* ids, std::uint32_t* length,
                                 const OXA_BRANDING_ENTRY* table, std::uint32_t rows);
// Lookup by ids over one table (the family modules' entry uses it): the name
// is cut to the buffer, whose last byte always ends it; 0xC86A0002 when it
// does not fit with its terminator, and the name's length in *length.
OXA_STATUS _OxaGetBrandingStringByIdsFromTable(OXA_PCI_IDS* ids, char* buffer, std::uint32_t* length,
                                               const OXA_BRANDING_ENTRY* table, std::uint32_t rows);
// Lookup by location over one table (the family modules' entry uses it).
OXA_STATUS _OxaGetBrandingStringFromTable(OXA_DEVICE_LOCATION* location, char* buffer,
                                          std::uint32_t* length, const OXA_BRANDING_ENTRY* table,
                                          std::uint32_t rows);
// The claiming module answers, else the generic table.
OXA_STATUS OxaGetBrandingStringFromLocation(OXA_DEVICE_LOCATION* location, char* buffer,
                                            std::uint32_t* length);
OXA_STATUS OxaGetBrandingStringFromIds(OXA_PCI_IDS* ids, char* buffer, std::uint32_t* length);
// The product name of the first listed function whose ids equal those of the
// configuration header image; the lookup's status when none is found.
OXA_STATUS OxaGetBrandingStringFromPciHeader(const void* header, char* buffer,
                                             std::uint32_t* length);
// The operating system's network connection name of the adapter at the location.
OXA_STATUS OxaGetAdapterConnectionName(const OXA_DEVICE_LOCATION* location, char* buffer,
                                       std::uint32_t* length);
// Product name of an open adapter; 1 for an invalid handle.
OXA_STATUS OxaGetAdapterBrandingString(OXA_ADAPTER_HANDLE handle, char* buffer,
                                       std::uint32_t* length);

// ---------------------------------------------------------------------------
// Flash and physical-layer names.

// 0xC86A200D (name cleared) for the ids that mean no flash answered; otherwise
// the part table's row name (its generic row for an unknown id) and 0.
OXA_STATUS OxaGetFlashPartNameById(std::uint16_t id, const char** name);
// The family's answer, else the identified or looked-up part; "No FLASH" with
// 0xC86A200D (length untouched) when there is no flash.
OXA_STATUS OxaGetFlashName(OXA_ADAPTER_HANDLE handle, char* buffer, std::uint32_t* length);
// The supported-physical-layer mask's name ("None" for a mask not listed);
// the buffer may be null to ask for the length only. Answers 0.
OXA_STATUS OxaGetPhysicalLayerName(OXA_ADAPTER_HANDLE handle, char* buffer, std::uint32_t* length);
// The name of a supported-physical-layer mask.
const char* _OxaGetPhysicalLayerNameFromMask(std::uint64_t mask);

// ---------------------------------------------------------------------------
// Firmware state. Each logs its outcome.

OXA_STATUS OxaGetFirmwareVersion(OXA_ADAPTER_HANDLE handle, char* version);
OXA_STATUS OxaGetFirmwareStatus(OXA_ADAPTER_HANDLE handle, std::uint32_t* status);
// mode: 0 when the firmware is not in recovery mode.
OXA_STATUS OxaGetFirmwareRecoveryMode(OXA_ADAPTER_HANDLE handle, std::uint32_t* mode);

// ---------------------------------------------------------------------------
// OTP memory and thermal data. Each logs its entry line and, when its answer
// is not 0, the status and its text. An invalid handle gives 1.

inline constexpr OXA_STATUS OXA_STATUS_OTP_CANNOT_BE_UPDATED = 0xC86A1008;

OXA_STATUS OxaDetectOtp(OXA_ADAPTER_HANDLE handle);
OXA_STATUS OxaIsOtpAvailable(OXA_ADAPTER_HANDLE handle, BOOLEAN* available);
OXA_STATUS OxaGetOtpSize(OXA_ADAPTER_HANDLE handle, std::uint32_t* size);
// Copies the record's description when the OTP is available.
OXA_STATUS OxaGetOtpInfoStructure(OXA_ADAPTER_HANDLE handle, OXA_OTP_INFO* info);
// Offsets must be dword aligned and inside the OTP; 0xC86A0005 when there is none.
OXA_STATUS OxaReadOtp32(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t* value);
// Bits only go from 0 to 1: a value that clears a set bit gives 0xC86A1008; an
// unchanged value writes nothing.
OXA_STATUS OxaWriteOtp32(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t value);
OXA_STATUS OxaGetOtpLockBit(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint8_t* lock);
// A set lock bit stays set (0xC86A1008 for an attempt to clear it).
OXA_STATUS OxaSetOtpLockBit(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint8_t lock);
// The lock buffer and its length are given together or not at all; buffers
// too small for the whole OTP give 0xC86A0002.
OXA_STATUS OxaReadOtp(OXA_ADAPTER_HANDLE handle, std::uint8_t* data, std::uint32_t* data_length,
                      std::uint8_t* locks, std::uint32_t* lock_length);
// At most the OTP size less 8 bytes.
OXA_STATUS OxaWriteOtp(OXA_ADAPTER_HANDLE handle, std::uint8_t* data, std::uint32_t* data_length,
                       std::uint8_t* locks, std::uint32_t* lock_length);
OXA_STATUS OxaGetOtpProtectionStatus(OXA_ADAPTER_HANDLE handle, std::uint32_t* protection);
OXA_STATUS OxaGetAvailableOtpSize(OXA_ADAPTER_HANDLE handle, std::uint32_t* size);
OXA_STATUS OxaReadThermalData(OXA_ADAPTER_HANDLE handle, void* data);

// ---------------------------------------------------------------------------
// mPHY modes (invalid handle: 1).

OXA_STATUS OxaSetMphyGbeMode(OXA_ADAPTER_HANDLE handle);
OXA_STATUS OxaSetMphySapisMode(OXA_ADAPTER_HANDLE handle);
OXA_STATUS OxaSetMphySapisLoopbackMode(OXA_ADAPTER_HANDLE handle);

// ---------------------------------------------------------------------------
// AltRAM (invalid handle: 1). Addresses at or above the AltRAM size are refused
// with 1; when the size cannot be read every address is. The buffer functions
// check the start address only.

OXA_STATUS OxaReadAltRam32(OXA_ADAPTER_HANDLE handle, std::uint32_t address, std::uint32_t* value);
OXA_STATUS OxaWriteAltRam32(OXA_ADAPTER_HANDLE handle, std::uint32_t address, std::uint32_t value);
OXA_STATUS OxaReadAltRam(OXA_ADAPTER_HANDLE handle, std::uint32_t address,
                         std::uint32_t buffer_size, std::uint32_t* buffer);
OXA_STATUS OxaWriteAltRam(OXA_ADAPTER_HANDLE handle, std::uint32_t address,
                          std::uint32_t buffer_size, std::uint32_t* buffer);
OXA_STATUS OxaGetAltRamSize(OXA_ADAPTER_HANDLE handle, std::uint32_t* size);

// ---------------------------------------------------------------------------
// Sideband registers and UDP tunnels.

OXA_STATUS OxaReadSbGemdrakRegister(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                                    std::uint32_t target, std::uint32_t* value);
OXA_STATUS OxaWriteSbGemdrakRegister(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                                     std::uint32_t target, std::uint32_t value);
OXA_STATUS OxaAddUdpTunnel(OXA_ADAPTER_HANDLE handle, std::uint16_t port, std::uint8_t protocol,
                           std::uint8_t* filter_index);
OXA_STATUS OxaDelUdpTunnel(OXA_ADAPTER_HANDLE handle, std::uint8_t filter_index);
OXA_STATUS _OxaConfigureVxlanUdpPortHandle(OXA_ADAPTER_HANDLE handle, std::uint16_t port);
