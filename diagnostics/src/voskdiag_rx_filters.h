// Receive-filter tests of the diagnostics library: the receive-address table
// (unicast and multicast entries, then promiscuous reception) and the
// 5-tuple filters, each frame steered to the queue the filters predict.
#pragma once
#include <cstdint>

#include "diagnostics/src/voskapi.h"
#include "sdk/oxa/src/oxatypes.h"

// Byte offset, in the 24 settings bytes of the 5-tuple settings, of the three
// u32 default queues (protocol class 0, 1, 2) a frame goes to when no filter
// steers it; the family's set-up writes them.
inline constexpr std::uint32_t VOSK_TUPLE_SETTINGS_DEFAULT_QUEUES = 12;
// Filter-entry bytes the 5-tuple test reads (in the entry's Further bytes):
// the queue, and the mask byte (15: the filter steers nothing).
inline constexpr std::uint32_t VOSK_TUPLE_FILTER_QUEUE_BYTE = 0;
inline constexpr std::uint32_t VOSK_TUPLE_FILTER_MASK_BYTE = 1;
inline constexpr std::uint8_t VOSK_TUPLE_FILTER_MASK_ALL = 15;

// Six receive addresses programmed, seven frames sent (the seventh to an
// address no entry holds), then the seventh again under promiscuous
// reception: exactly seven must be counted, once with unicast and once with
// multicast addresses. 0, or the first failure: 0xC86A2008 without link,
// 0xC86A0002 without a buffer, the transmit status, 0xC86B7022 for more
// frames, 0xC86B7014 for fewer. The stop flag is not read.
OXA_STATUS _VoskGenericTestRxFilters(VOSK_ADAPTER_NODE* node, std::int32_t* stop);

// For every 5-tuple filter one frame of its flow and one of a flow no filter
// matches, each expected on the queue the filters predict. 0, 0xC86A0003
// without the family's set-up, its status, 0xC86A0002, 0xC86B7004 for a
// failed send, 0xC86B7014 for a frame that did not arrive, or the last
// frame's receive status.
OXA_STATUS _VoskGenericTestFiveTupleFilters(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                            VOSK_LINK_SETTINGS* linkSettings, std::int32_t* stop);

// The queue frame i (i = 0 ... 2F - 1) of the 5-tuple test is expected on:
// even i the flow of filter i / 2 (its queue, or the default queue of its
// class when its mask byte is 15), odd i the non-matching flow (i / 2) mod 10
// on the default queue of its class. Classes above 2 count as class 0.
std::uint32_t _VoskExpectedTupleQueue(const OXA_TUPLE_FILTER_SETTINGS* settings, std::uint32_t i);
