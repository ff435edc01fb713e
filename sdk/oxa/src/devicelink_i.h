// Link-mode names, MAC addresses kept in the NVM and printable NVM versions.
// The link-mode name registry is process-wide: a family describes a link mode
// by a code and registers the code's text once.
#pragma once
#include <cstdint>

#include "sdk/oxa/src/device_i.h"

// One registration of the link-mode name table.
struct OXA_LINK_MODE_NAME_ENTRY {
  std::uint32_t Used;   // 1: holds a registration
  std::uint32_t Code;
  char Name[128];       // zero-terminated, at most 127 characters
};

inline constexpr std::uint32_t OXA_LINK_MODE_NAME_ENTRY_COUNT = 128;

// The codes the adapter layer and the families register, each always with the
// same text.
struct OXA_LINK_MODE_NAME {
  std::uint32_t Code;
  const char* Name;
};

inline constexpr std::uint32_t OXA_LINK_MODE_UNKNOWN = 0;
inline constexpr std::uint32_t OXA_LINK_MODE_FIBER = 1;
inline constexpr std::uint32_t OXA_LINK_MODE_COPPER = 2;
inline constexpr std::uint32_t OXA_LINK_MODE_SERDES = 4;

inline constexpr OXA_LINK_MODE_NAME OXA_LINK_MODE_NAMES[] = {
    {0, "Unknown"},
    {1, "Fiber"},
    {2, "Copper"},
    {3, "SGMII"},
    {4, "SerDes"},
    {5, "1000BASE-KX"},
    {6, "XAUI 10gb No AN"},
    {7, "CX4 10gb No AN"},
    {8, "KX/KX4 1gb/10gb"},
    {9, "KX/KX4 1g/10g with Clause 37 1gb AN "},
    {10, "BX 1gb"},
    {11, "BX 1gb with Clause 37 AN"},
    {12, "KX4 10gb No AN"},
    {13, "KX 1gb"},
    {14, "SFI 1gb"},
    {15, "SFI 1gb with Clause 37 AN"},
    {16, "SFI 10gb Serial No Backplane AN"},
    {17, "KR 10gb Serial No Backplane AN"},
    {18, "XFI 10gb Serial No Backplane AN"},
    {19, "KR/KX4/KX 1gb/10gb No 1gb AN"},
    {20, "KR/KX4/KX with Clause 37 1gb AN"},
    {21, "KR/KX4/KX/SGMII 100mb/1gb/10gb"},
    {22, "SGMII KX 100mb/1gb"},
    {23, "SGMII SFI 100mb/1gb"},
    {24, "KX/BX 1gb"},
    {25, "KX/BX 1gb with Clause 37 AN"},
    {26, "2500BASE-KX"},
    {27, "KR2 20gb Serial No Backplane AN"},
    {28, "KR4 40gb Serial No Backplane AN"},
    {29, "XLAUI"},
    {30, "XLPPI"},
    {31, "CR1 10gb"},
    {32, "CR4 40gb"},
    {33, "LR 10gb"},
    {34, "LR4 40gb"},
    {35, "SR 10gb"},
    {36, "SR4 40gb"},
    {37, "KR 25gb"},
    {38, "CR 25gb"},
    {39, "SR 25gb"},
    {40, "LR 25gb"},
    {41, "AOC 25gb"},
    {42, "ACC 25gb"},
    {43, "CR2 50gb"},
    {44, "KR2 50gb"},
    {45, "CP 50gb"},
    {46, "SR 50gb"},
    {47, "LR 50gb"},
    {48, "CR4 100gb"},
    {49, "SR4 100gb"},
    {50, "LR4 100gb"},
    {51, "KR4 100gb"},
    {52, "AOC/ACC 100gb"},
    {53, "100gb Backplane"},
    {54, "CP2 100gb"},
    {55, "SR2 100gb"},
    {56, "DR 100gb"},
    {57, "KR2 100gb"},
    {58, "AOC/ACC 10gb"},
    {59, "C2C 10gb"},
    {60, "AOC/ACC 25gb"},
    {61, "C2C 25gb"},
    {62, "2500BASE-X"},
    {63, "KR 5gb"},
    {64, "Copper 5gb"},
};

// Registers the pair in the first free entry when no entry holds the code yet
// (names are cut to 127 characters; a full table stores nothing) and returns
// the code in every case.
std::uint32_t OxaRegisterLinkModeName(std::uint32_t code, const char* name);
// The registry's entries, for inspection.
const OXA_LINK_MODE_NAME_ENTRY* _OxaGetLinkModeNameTable();
// Empties the registry (start of the process; tests).
void _OxaClearLinkModeNameTable();

// Operation entries of these groups.
OXA_OPERATION_SIGNATURE(WriteMacAddressToEeprom, OXA_STATUS, std::uint32_t, std::uint8_t*);
OXA_OPERATION_SIGNATURE(ReadMacAddressFromEeprom, OXA_STATUS, std::uint32_t, std::uint8_t*);
OXA_OPERATION_SIGNATURE(GetMacAddressOffset, OXA_STATUS, std::uint32_t, std::uint32_t*,
                        std::uint32_t);
OXA_OPERATION_SIGNATURE(WriteMacAddressByIndex, OXA_STATUS, std::uint32_t, std::uint8_t*,
                        std::uint32_t);
OXA_OPERATION_SIGNATURE(GetNvmVersionString, OXA_STATUS, char*);
OXA_OPERATION_SIGNATURE(GetNvmVersionStringFromBuffer, OXA_STATUS, std::uint8_t*, std::uint32_t,
                        char*);
OXA_OPERATION_SIGNATURE(GetFlashModuleVersionStringFromBuffer, OXA_STATUS, std::uint8_t*,
                        std::uint32_t, char*);
OXA_OPERATION_SIGNATURE(GetInvmVersionString, OXA_STATUS, char*);
OXA_OPERATION_SIGNATURE(IsNvmWordListed, BOOLEAN, std::uint32_t);

// MAC addresses (6 bytes). Without the family's operation, kind 0 is NVM words
// 0-2, low byte first; reading kind 1 answers 0xC86A2026; other kinds 0xC86A0003.
OXA_STATUS OxaWriteMacAddressToEeprom(OXA_ADAPTER_HANDLE handle, std::uint32_t kind,
                                      std::uint8_t* mac_address);
OXA_STATUS OxaReadMacAddressFromEeprom(OXA_ADAPTER_HANDLE handle, std::uint32_t kind,
                                       std::uint8_t* mac_address);
OXA_STATUS OxaGetMacAddressOffset(OXA_ADAPTER_HANDLE handle, std::uint32_t kind,
                                  std::uint32_t* offset, std::uint32_t index);
OXA_STATUS OxaWriteMacAddressByIndex(OXA_ADAPTER_HANDLE handle, std::uint32_t kind,
                                     std::uint8_t* mac_address, std::uint32_t index);

// Version strings (invalid handle: 1).
OXA_STATUS OxaGetNvmVersionString(OXA_ADAPTER_HANDLE handle, char* version);
OXA_STATUS OxaGetNvmVersionStringFromBuffer(OXA_ADAPTER_HANDLE handle, std::uint8_t* image,
                                            std::uint32_t size, char* version);
OXA_STATUS OxaGetFlashModuleVersionStringFromBuffer(OXA_ADAPTER_HANDLE handle,
                                                    std::uint8_t* image, std::uint32_t size,
                                                    char* version);
OXA_STATUS OxaGetInvmVersionString(OXA_ADAPTER_HANDLE handle, char* version);

OXA_STATUS OxaWriteEepromImageToBuffer(OXA_ADAPTER_HANDLE handle, std::uint16_t* image,
                                       std::uint32_t image_words, std::uint32_t flags,
                                       std::uint16_t* buffer, std::uint32_t buffer_words);
// FALSE for an invalid handle or an empty entry.
BOOLEAN OxaIsNvmWordListed(OXA_ADAPTER_HANDLE handle, std::uint32_t word);
