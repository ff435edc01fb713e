// The IP security test's data format and record parser.
//
// Test data (little-endian): u16 adapter type (0 older controllers, 1
// newer), u16 number of tests, then per test: u16 description length and
// the text, u16 test type, u16 data length (1-128) and the packet data, for
// the two DES types a u16 offset of the encrypted part (inside the data),
// u16 security-record length (1-32) and the record, u16 control-block length
// (1-106) and the bytes.
#pragma once
#include <cstdint>

#include "diagnostics/src/voskapi.h"

inline constexpr std::uint16_t PERNIK_IPSEC_DES = 0;
inline constexpr std::uint16_t PERNIK_IPSEC_TRIPLE_DES = 1;
inline constexpr std::uint16_t PERNIK_IPSEC_MD5 = 2;
inline constexpr std::uint16_t PERNIK_IPSEC_SHA1 = 3;
inline constexpr std::uint16_t PERNIK_IPSEC_SHA1_HMAC = 4;

inline constexpr std::uint32_t PERNIK_IPSEC_MAX_DATA = 128;
inline constexpr std::uint32_t PERNIK_IPSEC_MAX_SECURITY_RECORD = 32;
inline constexpr std::uint32_t PERNIK_IPSEC_MAX_CONTROL_BYTES = 106;

// The three DMA areas of a run.
inline constexpr std::uint32_t PERNIK_IPSEC_CONTROL_BLOCK_BYTES = 184;
inline constexpr std::uint32_t PERNIK_IPSEC_SECURITY_RECORD_BYTES = 108;
inline constexpr std::uint32_t PERNIK_IPSEC_DATA_BLOCK_BYTES = 168;

// Room for one built-in set of five records.
inline constexpr std::uint32_t PERNIK_IPSEC_BUILT_IN_SET_BYTES = 2048;

// The caller's bytes and how far the parser has read them.
struct PERNIK_IPSEC_CURSOR {
  const std::uint8_t* Data;
  std::uint32_t Length;
  std::uint32_t Offset;
};

// Physical addresses the parser writes into the control block.
struct PERNIK_IPSEC_ADDRESSES {
  std::uint64_t DataArea;
};

// One parsed test (the description points into the caller's data).
struct PERNIK_IPSEC_TEST_RECORD {
  const char* Description;
  std::uint16_t DescriptionLength;
  std::uint16_t Type;
  std::uint16_t DataLength;
  std::uint16_t EncryptedOffset;
  std::uint8_t Data[PERNIK_IPSEC_MAX_DATA];
};

// Checked reads: false (nothing read) when the data ends first.
bool _VoskPernikIpSecRead16(PERNIK_IPSEC_CURSOR* cursor, std::uint16_t* value);
bool _VoskPernikIpSecReadBytes(PERNIK_IPSEC_CURSOR* cursor, std::uint32_t n, const std::uint8_t** bytes);

// Reads one test at the cursor into the record and the two blocks: the
// packet data to the control block's data area (offset 32), the security
// record to the control block's start (and, for adapter type 0, a buffer
// descriptor at offset 160), the control-block bytes to the 108-byte
// record. 0, or 1 for a field past the data or out of its limits.
OXA_STATUS _VoskPernikParseIpSecTestRecord(PERNIK_IPSEC_TEST_RECORD* record, PERNIK_IPSEC_CURSOR* cursor,
                                           std::uint8_t* control_block, std::uint8_t* security_record,
                                           const PERNIK_IPSEC_ADDRESSES* addresses, std::uint16_t adapter_type);

// Hands a control block to the controller: there is no path for it, so
// 0xC86A0003.
OXA_STATUS _VoskPernikTransmitIpSec(VOSK_ADAPTER_NODE* node, std::uint16_t adapter_type, std::uint8_t* control_block,
                                    std::uint64_t physical);

// Copies a frame over a command block, keeping its link word (bytes 4-7);
// 0xC86A2022 for a frame above 1518 bytes (nothing copied).
OXA_STATUS _VoskPernikCopyFrameToCommandBlock(std::uint8_t* command_block, const std::uint8_t* frame,
                                              std::uint32_t length);
