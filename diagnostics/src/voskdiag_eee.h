// The generic energy-efficient Ethernet test: the link enters low-power idle
// when idle, leaves it when traffic starts and returns to it afterwards.
#pragma once
#include <cstddef>
#include <cstdint>

#include "diagnostics/src/voskapi.h"

// What the test registers with its progress callback (on the test's stack).
struct VOSK_EEE_CALLBACK_CONTEXT {
  VOSK_ADAPTER_NODE* Node;
  std::int32_t* StopFlag;           // the caller's stop word: 1 ends the traffic
  OXA_STATUS* Result;               // the test's result: the time-out status goes here
  std::uint64_t ElapsedMilliseconds;  // time charged so far
  std::uint8_t Finished;            // TRUE once the callback ended the traffic
};
#if defined(__x86_64__) || defined(_M_X64)
static_assert(sizeof(VOSK_EEE_CALLBACK_CONTEXT) == 40);
static_assert(offsetof(VOSK_EEE_CALLBACK_CONTEXT, Result) == 16);
static_assert(offsetof(VOSK_EEE_CALLBACK_CONTEXT, ElapsedMilliseconds) == 24);
static_assert(offsetof(VOSK_EEE_CALLBACK_CONTEXT, Finished) == 32);
#elif defined(__i386__) || defined(_M_IX86)
static_assert(sizeof(VOSK_EEE_CALLBACK_CONTEXT) == 24);
static_assert(offsetof(VOSK_EEE_CALLBACK_CONTEXT, Result) == 8);
static_assert(offsetof(VOSK_EEE_CALLBACK_CONTEXT, ElapsedMilliseconds) == 12);
static_assert(offsetof(VOSK_EEE_CALLBACK_CONTEXT, Finished) == 20);
#endif

// The slot routine (TestEee): argument is the caller's VOSK_LINK_SETTINGS
// (0: the adapter's own with PHY loopback). 0 when LPI was reached before
// and after traffic and left while it ran; 0xC86B8022 otherwise; the start
// routine's status when the adapter did not start.
OXA_STATUS VoskGenericTestEee(VOSK_ADAPTER_NODE* node, std::uint64_t argument, std::int32_t* stop);

// The progress callback: charges one interval, ends the traffic once the
// link is seen out of LPI, or with the time-out status after 30000 ms.
void VoskEeeTestCallback(void* context);
