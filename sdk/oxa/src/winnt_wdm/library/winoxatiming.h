// Timing, delays, timer callbacks, worker threads and the SDK's spin lock.
// Time is the performance counter; every delay is a stall in the kernel driver
// (the calling thread busy-waits, it does not sleep); only timer periods sleep.
#pragma once
#include <atomic>

#include "sdk/oxa/src/oxatypes.h"

inline constexpr std::uint32_t OXA_TIMER_SLOT_COUNT = 32;

typedef void (*OXA_TIMER_CALLBACK)(void* context);
typedef std::uint32_t (*OXA_THREAD_START)(void* parameter);

// One timer-callback registration. The running flag and the generation are
// read by the slot's thread while the registering thread writes them.
struct OXA_TIMER_SLOT {
  std::uint8_t used;
  std::atomic<std::uint8_t> running;
  void* thread;
  OXA_TIMER_CALLBACK callback;
  std::uint32_t period;  // milliseconds
  void* context;
  // Bumped by every registration, so a thread left over from an earlier one
  // never serves the slot's next registration.
  std::atomic<std::uint32_t> generation;
};

struct OXA_THREAD {
  void* handle;  // null when creation failed
  std::uint32_t thread_id;
};

// Not re-entrant, no owner; every operation does nothing until initialised.
struct OXA_SPIN_LOCK {
  std::uint32_t lock_word;  // 0 free, 1 taken; changed by compare-and-exchange
  std::uint8_t initialised;
  std::uint8_t held;
};

std::uint64_t OxaGetTimeStamp();
// Counter frequency / 1000, read once and cached; 0 without a counter.
std::uint64_t OxaGetTimeStampsPerMillisecond();
// Counter ticks one 50-microsecond driver delay takes, measured once.
std::uint64_t OxaCalibrateDelayTimeStamps();
void OxaDelayMicroseconds(std::uint32_t microseconds);
void OxaDelayMilliseconds(std::uint32_t milliseconds);

// Clears all 32 timer slots (OS-layer start-up).
void _OxaClearTimerSlots();
// The slot table (tests and diagnostics read it).
OXA_TIMER_SLOT* _OxaGetTimerSlot(std::uint32_t index);
[[nodiscard]] OXA_STATUS OxaRegisterTimerCallback(OXA_TIMER_CALLBACK callback, const std::uint32_t* period,
                                                  void* context, std::uint32_t* index);
OXA_STATUS OxaUnregisterTimerCallback(std::uint32_t index);

OXA_STATUS OxaCreateThread(OXA_THREAD_START start, void* parameter, OXA_THREAD* thread);
BOOLEAN OxaIsThreadRunning(const OXA_THREAD* thread);
OXA_STATUS OxaTerminateThread(OXA_THREAD* thread);

void OxaInitializeSpinLock(OXA_SPIN_LOCK* lock);
void OxaAcquireSpinLock(OXA_SPIN_LOCK* lock);
void OxaReleaseSpinLock(OXA_SPIN_LOCK* lock);
void OxaUninitializeSpinLock(OXA_SPIN_LOCK* lock);

std::int32_t OxaAtomicIncrement(std::int32_t* counter);
std::int32_t OxaAtomicDecrement(std::int32_t* counter);
std::uint32_t OxaAtomicCompareExchange(std::uint32_t* word, std::uint32_t expected, std::uint32_t value);
