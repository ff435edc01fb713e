// CTSL2, CTSL3 and SIA tag headers: the builders that fill pushed tag records,
// the adapter's tag settings and the length of a tag header on the stack.
#pragma once
#include <cstdint>

#include "diagnostics/src/voskpacket.h"
#include "sdk/oxa/src/deviceops_i.h"

// Image offsets of the tag records (host order).
inline constexpr std::uint32_t VOSK_CTSL2_TAG_ETHER_TYPE_OFFSET = 12;   // u16
inline constexpr std::uint32_t VOSK_CTSL2_INNER_TYPE_OFFSET = 14;       // u16
inline constexpr std::uint32_t VOSK_CTSL2_VLAN_TAG_COUNT_OFFSET = 16;   // u32
inline constexpr std::uint32_t VOSK_CTSL2_CMD_TAG_LENGTH_OFFSET = 20;   // u32
inline constexpr std::uint32_t VOSK_SIA_TAG_ETHER_TYPE_OFFSET = 12;     // u16
inline constexpr std::uint32_t VOSK_SIA_GRE_WORD_OFFSET = 14;           // u32
inline constexpr std::uint32_t VOSK_SIA_INNER_TYPE_OFFSET = 18;         // u16, 0 = absent
inline constexpr std::uint32_t VOSK_SIA_VLAN_TAG_COUNT_OFFSET = 20;     // u32
inline constexpr std::uint32_t VOSK_SIA_SKIP_LENGTH_OFFSET = 24;        // u32
inline constexpr std::uint32_t VOSK_CTSL3_FIRST_WORD_OFFSET = 0;        // u32
inline constexpr std::uint32_t VOSK_CTSL3_TAG_WORDS_OFFSET = 16;        // u32 each

// Offload-mask bits of the three tags.
inline constexpr std::uint32_t VOSK_OFFLOAD_CTSL2_TAG = 0x10000000;
inline constexpr std::uint32_t VOSK_OFFLOAD_CTSL3_TAG = 0x20000000;
inline constexpr std::uint32_t VOSK_OFFLOAD_SIA_TAG = 0x40000000;

// Fill a pushed record of type 42, 43 or 41; index is its place on the stack.
// They change adapter state: double VLAN mode, and for SIA the tag words.
void _VoskBuildCtsl2TagHeader(VOSK_ADAPTER_NODE* node, VOSK_PACKET_HEADER* record,
                              std::uint32_t index);
void _VoskBuildCtsl3TagHeader(VOSK_ADAPTER_NODE* node, VOSK_PACKET_HEADER* record,
                              std::uint32_t index);
void _VoskBuildSiaTagHeader(VOSK_ADAPTER_NODE* node, VOSK_PACKET_HEADER* record,
                            std::uint32_t index);

// The adapter's tag settings (0 when the family has no such operation); each
// output may be null. They return 0.
OXA_STATUS _VoskGetCtsl2TagSettings(OXA_ADAPTER_HANDLE adapter, std::uint32_t* cmdTagLength,
                                    std::uint16_t* tagEtherType);
OXA_STATUS _VoskGetCtsl3TagSettings(OXA_ADAPTER_HANDLE adapter, std::uint32_t* tagLength,
                                    std::uint8_t* nextHeader, std::uint32_t* firstWord);
OXA_STATUS _VoskGetSiaTagSettings(OXA_ADAPTER_HANDLE adapter, std::uint32_t* greFlag,
                                  std::uint32_t* noInnerTypeFlag, std::uint32_t* skipLength);
// Puts the GRE word into the SIA word 1 and the VLAN id and EtherType into
// word 2; the status of writing them.
OXA_STATUS _VoskSetSiaTagSettings(OXA_ADAPTER_HANDLE adapter, std::uint16_t vlanId,
                                  std::uint16_t etherType, std::uint16_t greWord);
// HeaderLength of the first tag record, in stack order, whose kind's bit is in
// the mask (CTSL2 0x10000000, CTSL3 0x20000000, SIA 0x40000000); 0 if none.
std::uint32_t _VoskGetTagHeaderLength(VOSK_ADAPTER_NODE* node, std::uint32_t mask);
