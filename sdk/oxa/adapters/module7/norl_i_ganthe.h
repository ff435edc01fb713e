// The 100G module's pipeline package operations: write a package into the
// device, read back what the device holds for the sections an image lists,
// report the active package, name the package an image carries, and a
// write-read-compare self test.
#pragma once
#include <cstdint>

#include "sdk/oxa/src/device_i.h"

// Status codes of the package operations.
inline constexpr OXA_STATUS NORL_OXA_PKG_ALREADY_LOADED = 0x086A1021;
inline constexpr OXA_STATUS NORL_OXA_PKG_LOAD_FAILED = 0xC86A1020;
inline constexpr OXA_STATUS NORL_OXA_PKG_SECURITY = 0xC86A1022;
inline constexpr OXA_STATUS NORL_OXA_PKG_NO_DEVICE_INFO = 0xC86A1023;
inline constexpr OXA_STATUS NORL_OXA_PKG_BAD = 0xC86A1024;
inline constexpr OXA_STATUS NORL_OXA_PKG_READ_FAILED = 0xC86A1025;
inline constexpr OXA_STATUS NORL_OXA_PKG_NO_CFG_LOCK = 0xC86A1026;

// The package information record filled for the caller: version bytes in the
// package's order, then the 32-byte name as stored.
inline constexpr std::uint32_t NORL_GANTHE_INFO_SIZE = 36;
struct NORL_GANTHE_PKG_INFO {
  std::uint8_t version[4];
  char name[32];
};
static_assert(sizeof(NORL_GANTHE_PKG_INFO) == NORL_GANTHE_INFO_SIZE);

OXA_STATUS _OxaNorlWriteGanthePackage(OXA_ADAPTER_HANDLE handle, std::uint8_t* package,
                                      std::uint32_t length);
OXA_STATUS _OxaNorlReadGanthePackageSelected(OXA_ADAPTER_HANDLE handle, std::uint8_t* image,
                                             std::uint32_t length);
OXA_STATUS _OxaNorlGetGanthePackageInfo(OXA_ADAPTER_HANDLE handle, void* info);
OXA_STATUS _OxaNorlGetGanthePackageInfoFromBuffer(OXA_ADAPTER_HANDLE handle, std::uint8_t* image,
                                                  std::uint32_t length, void* info);
OXA_STATUS _OxaNorlTestGanthePackage(OXA_ADAPTER_HANDLE handle, std::uint8_t* package,
                                     std::uint32_t length);

// Parses an image's package version and name as the info-from-buffer
// operation does, without the tools queue: 0, 1 (the image does not hold its
// own tables) or 0xC86A1024. Shown "Norl Pkg" lines go to OxaDebugPrint.
OXA_STATUS _OxaNorlParseGanthePackageInfo(const std::uint8_t* image, std::uint32_t length,
                                          NORL_GANTHE_PKG_INFO* info);

// Installs the five package slots (always present).
void _OxaNorlSetupGantheOperations(OXA_ADAPTER_STRUCTURE* record, std::uint32_t init_flags);
