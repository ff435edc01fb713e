// Software TCP segmentation of a built test frame: the segments that TCP
// segmentation offload should put on the wire for it, each with a copy of the
// headers, at most one segment size of payload and the per-segment fields
// that segmentation changes (sequence number, flags, lengths, identification,
// IPsec sequence values and the checksums).
#pragma once
#include <cstdint>

#include "sdk/oxa/src/oxatypes.h"

struct VOSK_ADAPTER_NODE;

// The room callers give the segments: bytes of the segment buffer and entries
// of the length array.
inline constexpr std::uint32_t VOSK_SEGMENT_BUFFER_SIZE = 18252;
inline constexpr std::uint32_t VOSK_SEGMENT_COUNT_MAXIMUM = 32;

// Cuts the frame (network byte order, frameLength bytes) that the node's stack
// describes into segments laid out at a stride of segment size + header bytes
// in segments, their lengths in segmentLengths and their number in
// segmentCount. The headers are the stack's TCP record and every record
// outside it; the TCP record must be followed by an IPv4 record, directly or
// (with IPsec enabled) after one AH or ESP record. A frame without payload
// gives 0 segments. 1, nothing written, for a null argument, a node without a
// stack, no such header pair, a segment size of 0, a frame shorter than its
// headers, or segments that would not fit VOSK_SEGMENT_BUFFER_SIZE bytes and
// VOSK_SEGMENT_COUNT_MAXIMUM lengths (or memory being short); else 0.
OXA_STATUS _VoskPrepareTxOffloadContext(VOSK_ADAPTER_NODE* node, const std::uint8_t* frame,
                                        std::uint32_t frameLength, std::uint8_t* segments,
                                        std::uint32_t* segmentLengths, std::uint32_t* segmentCount);
