// Multi-queue test routines: the Plaxen (pooled receive queues) switch a
// family puts in its table, and the per-queue worker that moves lock-step
// traffic with VLAN tags on one receive queue for a run with one thread per
// queue.
#pragma once
#include <cstddef>
#include <cstdint>

#include "diagnostics/src/voskapi.h"
#include "sdk/oxa/src/oxatypes.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

// The record one per-queue worker runs on.
struct VOSK_TXRX_THREAD_CONTEXT {
  VOSK_ADAPTER_NODE* Node;
  VOSK_TXRX_PARAMETERS* Parameters;
  std::uint8_t* BaseAddress;   // 6 bytes: the queue addresses derive from it; a destination in one mode
  std::uint32_t QueueIndex;    // the queue this worker serves
  std::uint16_t DataLength;    // payload handed to the generator
  std::uint8_t* Data;
  OXA_THREAD Thread;           // the pool's thread record
  std::int32_t* StopFlag;      // the run's stop word (1 = stop)
  std::uint32_t Result;        // written by the worker when it ends
};
#if defined(__x86_64__) || defined(_M_X64)
static_assert(sizeof(VOSK_TXRX_THREAD_CONTEXT) == 72);
static_assert(offsetof(VOSK_TXRX_THREAD_CONTEXT, QueueIndex) == 24);
static_assert(offsetof(VOSK_TXRX_THREAD_CONTEXT, Thread) == 40);
static_assert(offsetof(VOSK_TXRX_THREAD_CONTEXT, Result) == 64);
#elif defined(__i386__) || defined(_M_IX86)
static_assert(sizeof(VOSK_TXRX_THREAD_CONTEXT) == 40);
static_assert(offsetof(VOSK_TXRX_THREAD_CONTEXT, QueueIndex) == 12);
static_assert(offsetof(VOSK_TXRX_THREAD_CONTEXT, Thread) == 24);
static_assert(offsetof(VOSK_TXRX_THREAD_CONTEXT, Result) == 36);
#endif

// Enable 1: *addressCount becomes the adapter's receive-address count, the
// receive-address table and the pools' queues are set up and Plaxen turned
// on; on success the pool count, the queue distance between pools and
// whether pools are strided (0 or 1) are read into the outputs. Enable 0:
// frees the receive resources with the caller's *addressCount, selects queue
// 0 and turns Plaxen off; no output changes. The status; 1 for a null node
// or a null output.
OXA_STATUS _VoskGenericSetupPlaxen(VOSK_ADAPTER_NODE* node, std::uint32_t* addressCount, std::uint32_t* poolCount,
                                   std::uint32_t* poolStride, std::uint32_t* strided, std::uint32_t enable);

// The worker (an OXA_THREAD_START; the parameter is a
// VOSK_TXRX_THREAD_CONTEXT): lock-step traffic on its queue with the queue's
// own buffers, counted and finished on the queue's own per-queue record. A
// frame a disabled VLAN id rightly lost passes without a compare. Without a
// record for the queue nothing is sent. Result: the last step's status (1
// when nothing was sent); returns 0.
std::uint32_t _VoskGenericTransmitReceiveThread(void* context);
