/*
 * Time stamps, driver-backed delays, periodic callbacks, thread wrappers, a spin lock and atomic
 * counters for the OS layer. A registration takes a free entry in a fixed slot table and starts
 * one thread, which alternates sleeping and calling back until the slot's running flag drops or
 * its generation moves on. The table has no lock, so callers must serialise registering and
 * unregistering. Spin locks must be initialised before use, since the other lock calls return
 * silently on an uninitialised one.
 */
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

#include "host/clock.h"
#include "host/threads.h"
#include "sdk/oxa/src/oxaioctllib.h"
#include "sdk/oxa/src/strings.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"

namespace {

OXA_TIMER_SLOT g_timer_slots[OXA_TIMER_SLOT_COUNT];
std::atomic<std::uint64_t> g_ticks_per_millisecond{0};
std::atomic<std::uint64_t> g_ticks_per_delay{0};

OXA_STATUS TimerCallbackFailed() {
  return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_ADAPTER, 0x800C, "Timer Callback Failed");
}

// Heap-allocated hand-over to a new timer thread, which frees it; registration frees it only when
// no thread was created.
struct TimerThreadStart {
  OXA_TIMER_SLOT* slot;
  std::uint32_t generation;
};

std::uint32_t _OxaTimerThreadProc(void* argument) {
  auto* start = static_cast<TimerThreadStart*>(argument);
  OXA_TIMER_SLOT* slot = start->slot;
  const std::uint32_t generation = start->generation;
  // Copied to locals because unregistering clears these slot fields while the thread may still be
  // asleep.
  const OXA_TIMER_CALLBACK callback = slot->callback;
  void* const context = slot->context;
  const std::uint32_t period = slot->period;
  delete start;
  // The flag alone is not enough: after a reuse it is 1 again, but a thread started as generation
  // 3 then sees 4 and leaves.
  const auto serving = [&] { return slot->running.load() == 1 && slot->generation.load() == generation; };
  while (serving()) {
    host::Sleep(period);
    // Unregistered during the sleep: the owner may already have dropped the context.
    if (!serving()) break;
    callback(context);
  }
  return 0;
}

// Leaves the generation alone, so numbering continues across reuse of the slot.
void ClearSlot(OXA_TIMER_SLOT& s) {
  s.running.store(0);
  s.thread = nullptr;
  s.callback = nullptr;
  s.period = 0;
  s.context = nullptr;
  s.used = 0;
}

}  // namespace

std::uint64_t OxaGetTimeStamp() { return host::QueryPerformanceCounter(); }

std::uint64_t OxaGetTimeStampsPerMillisecond() {
  std::uint64_t cached = g_ticks_per_millisecond.load();
  if (cached == 0) {
    // A 10,000,000 Hz counter gives 10,000; a result of 0 is not kept as cached, so the next call
    // queries again.
    cached = host::QueryPerformanceFrequency() / 1000;
    g_ticks_per_millisecond.store(cached);
  }
  return cached;
}

void OxaDelayMicroseconds(std::uint32_t microseconds) { _OxaDriverDelayMicroseconds(microseconds); }

// The product is 32-bit, so the argument must not exceed 4,294,967.
void OxaDelayMilliseconds(std::uint32_t milliseconds) { OxaDelayMicroseconds(milliseconds * 1000u); }

std::uint64_t OxaCalibrateDelayTimeStamps() {
  if (g_ticks_per_delay.load() != 0) return g_ticks_per_delay.load();
  std::uint64_t measurements[30];
  for (std::uint64_t& m : measurements) {
    const std::uint64_t before = OxaGetTimeStamp();
    OxaDelayMicroseconds(50);
    m = OxaGetTimeStamp() - before;
  }
  std::uint64_t sum = 0;
  // The first ten samples are discarded as warm-up; the other twenty are averaged, so a sum of
  // 10,000 ticks yields 500.
  for (int i = 10; i < 30; ++i) sum += measurements[i];
  g_ticks_per_delay.store(sum / 20);
  return sum / 20;
}

void _OxaClearTimerSlots() {
  for (OXA_TIMER_SLOT& s : g_timer_slots) ClearSlot(s);
}

OXA_TIMER_SLOT* _OxaGetTimerSlot(std::uint32_t index) {
  return index < OXA_TIMER_SLOT_COUNT ? &g_timer_slots[index] : nullptr;
}

OXA_STATUS OxaRegisterTimerCallback(OXA_TIMER_CALLBACK callback, const std::uint32_t* period, void* context,
                                    std::uint32_t* index) {
  // This status stands when the table is full, even if the arguments are invalid too, and when the
  // thread cannot be created.
  OXA_STATUS status = TimerCallbackFailed();
  std::uint32_t free_index = OXA_TIMER_SLOT_COUNT;
  for (std::uint32_t i = 0; i < OXA_TIMER_SLOT_COUNT; ++i) {
    if (g_timer_slots[i].used == 0) {
      free_index = i;
      break;
    }
  }
  if (free_index < OXA_TIMER_SLOT_COUNT) {
    if (period == nullptr || index == nullptr || callback == nullptr) {
      status = OXA_INVALID_PARAMETER;
    } else {
      OXA_TIMER_SLOT& s = g_timer_slots[free_index];
      // The period is copied here, so later changes to the caller's variable have no effect. All
      // fields must be set before the thread starts, as it reads them at once.
      s.period = *period;
      s.used = 1;
      s.callback = callback;
      s.context = context;
      s.running.store(1);
      const std::uint32_t generation = s.generation.fetch_add(1) + 1;
      auto* start = new TimerThreadStart{&s, generation};
      s.thread = host::CreateThread(&_OxaTimerThreadProc, start, nullptr);
      if (s.thread == nullptr) {
        // No thread serves the slot: give it back.
        delete start;
        ClearSlot(s);
      } else {
        *index = free_index;
        status = OXA_SUCCESS;
      }
    }
  }
  OxaDebugPrint(OXA_DEBUG_OS_LAYER, "Callback registration return code: %x\n", status);
  return status;
}

OXA_STATUS OxaUnregisterTimerCallback(std::uint32_t index) {
  if (index >= OXA_TIMER_SLOT_COUNT || g_timer_slots[index].used == 0) return OXA_INVALID_PARAMETER;
  OXA_TIMER_SLOT& s = g_timer_slots[index];
  // Dropped before the wait so the thread stops at its next check. The wait is bounded by three
  // periods, 300 ms for a period of 100, so a long callback can outlast it.
  s.running.store(0);
  if (s.thread != nullptr) {
    (void)host::WaitForSingleObject(s.thread, 3 * s.period);
    (void)host::CloseThreadHandle(s.thread);
  }
  s.context = nullptr;
  s.period = 0;
  s.callback = nullptr;
  s.thread = nullptr;
  s.used = 0;
  return OXA_SUCCESS;
}

OXA_STATUS OxaCreateThread(OXA_THREAD_START start, void* parameter, OXA_THREAD* thread) {
  if (start == nullptr || thread == nullptr) return OXA_INVALID_PARAMETER;
  std::uint32_t id = 0;
  thread->handle = host::CreateThread(start, parameter, &id);
  // Success covers only the arguments; callers detect a failed creation by the null handle.
  thread->thread_id = thread->handle != nullptr ? id : 0;
  return OXA_SUCCESS;
}

BOOLEAN OxaIsThreadRunning(const OXA_THREAD* thread) {
  if (thread == nullptr || thread->handle == nullptr) return FALSE;
  std::uint32_t code = 0;
  // A thread whose own exit code equals this constant also counts as running.
  return host::GetExitCodeThread(thread->handle, &code) && code == host::kStillActive ? TRUE : FALSE;
}

OXA_STATUS OxaTerminateThread(OXA_THREAD* thread) {
  // The handle is neither closed nor cleared here.
  if (thread != nullptr && thread->handle != nullptr && host::TerminateThread(thread->handle, 0))
    return OXA_SUCCESS;
  return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_ADAPTER, 0x2014, "Resource is unavailable");
}

void OxaInitializeSpinLock(OXA_SPIN_LOCK* lock) {
  if (lock == nullptr) return;
  std::atomic_ref<std::uint32_t>(lock->lock_word).store(0);
  lock->initialised = 1;
  lock->held = 0;
}

void OxaAcquireSpinLock(OXA_SPIN_LOCK* lock) {
  if (lock == nullptr || lock->initialised != 1) return;
  std::atomic_ref<std::uint32_t> word(lock->lock_word);
  for (;;) {
    // Reset on each try, because a failed exchange overwrites it with the value found.
    std::uint32_t expected = 0;
    if (word.compare_exchange_strong(expected, 1)) break;
    OxaDelayMicroseconds(1);
  }
  lock->held = 1;
}

void OxaReleaseSpinLock(OXA_SPIN_LOCK* lock) {
  if (lock == nullptr || lock->initialised != 1 || lock->held != 1) return;
  // Cleared before the word is freed; afterwards it could erase the mark of the next holder.
  lock->held = 0;
  std::atomic_ref<std::uint32_t>(lock->lock_word).store(0);
}

void OxaUninitializeSpinLock(OXA_SPIN_LOCK* lock) {
  if (lock == nullptr || lock->initialised != 1) return;
  std::atomic_ref<std::uint32_t>(lock->lock_word).store(0);
  lock->held = 0;
  lock->initialised = 0;
}

std::int32_t OxaAtomicIncrement(std::int32_t* counter) {
  if (counter == nullptr) return 0;
  return std::atomic_ref<std::int32_t>(*counter).fetch_add(1) + 1;
}

std::int32_t OxaAtomicDecrement(std::int32_t* counter) {
  if (counter == nullptr) return 0;
  return std::atomic_ref<std::int32_t>(*counter).fetch_sub(1) - 1;
}

std::uint32_t OxaAtomicCompareExchange(std::uint32_t* word, std::uint32_t expected, std::uint32_t value) {
  if (word == nullptr) return 0;
  std::atomic_ref<std::uint32_t>(*word).compare_exchange_strong(expected, value);
  // Holds the previous value either way: with expected 5, a word of 5 returns 5 and is replaced,
  // while a word of 7 returns 7 and stays.
  return expected;
}
