/*
 * Runs each thread detached and lets callers follow it through an opaque handle. The thread and
 * its handle share one state block: the thread stores its exit code there and signals, while waits
 * and exit-code queries read it under the block's own mutex. A second mutex guards only the set of
 * open handles, so closing one handle does not hold up a wait on another.
 */
#include "host/threads.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "host/errors.h"
#include "sim/current_machine.h"
#include "sim/machine.h"

namespace host {
namespace {

// Owned jointly by the running thread and the handle's record, so it lasts until both have let go,
// whichever is first.
struct ThreadState {
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
  std::uint32_t exit_code = kStillActive;
};

struct ThreadRecord {
  std::shared_ptr<ThreadState> state;
};

// Advances by 4 per id handed out: 0x1000, then 0x1004. A caller that passes no thread_id uses
// none up.
std::atomic<std::uint32_t> g_next_thread_id{0x1000};

// Open thread handles, like the kernel's handle table: a handle the caller
// never closes stays reachable instead of leaking.
std::mutex g_handles_mutex;
std::set<std::unique_ptr<ThreadRecord>, std::less<>> g_handles;

}  // namespace

ThreadHandle CreateThread(ThreadStart start, void* parameter, std::uint32_t* thread_id) {
  if (start == nullptr) {
    SetLastError(kErrorInvalidParameter);
    return nullptr;
  }
  if (sim::CurrentMachine().host.faults.thread_creation_fails) {
    SetLastError(kErrorNotEnoughMemory);
    return nullptr;
  }
  auto state = std::make_shared<ThreadState>();
  try {
    std::thread([state, start, parameter] {
      const std::uint32_t code = start(parameter);
      // Locked only after start has returned, so polls and timed waits are not blocked while the
      // thread works.
      std::lock_guard lock(state->mutex);
      state->exit_code = code;
      state->done = true;
      state->ended.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    SetLastError(kErrorNotEnoughMemory);
    return nullptr;
  }
  if (thread_id) *thread_id = g_next_thread_id.fetch_add(4);
  auto record = std::make_unique<ThreadRecord>(ThreadRecord{state});
  ThreadRecord* handle = record.get();
  std::lock_guard lock(g_handles_mutex);
  g_handles.insert(std::move(record));
  return handle;
}

std::uint32_t WaitForSingleObject(ThreadHandle thread, std::uint32_t milliseconds) {
  auto* r = static_cast<ThreadRecord*>(thread);
  if (r == nullptr) {
    SetLastError(kErrorInvalidHandle);
    return 0xFFFFFFFFu;
  }
  std::unique_lock lock(r->state->mutex);
  if (milliseconds == kInfinite) {
    // The predicate returns at once for a thread that has already ended, and ignores spurious
    // wakeups.
    r->state->ended.wait(lock, [&] { return r->state->done; });
    return kWaitObject0;
  }
  // With 0 milliseconds this is a poll of done.
  const bool done = r->state->ended.wait_for(lock, std::chrono::milliseconds(milliseconds),
                                             [&] { return r->state->done; });
  return done ? kWaitObject0 : kWaitTimeout;
}

bool GetExitCodeThread(ThreadHandle thread, std::uint32_t* exit_code) {
  auto* r = static_cast<ThreadRecord*>(thread);
  if (r == nullptr || exit_code == nullptr) {
    SetLastError(kErrorInvalidHandle);
    return false;
  }
  std::lock_guard lock(r->state->mutex);
  *exit_code = r->state->done ? r->state->exit_code : kStillActive;
  return true;
}

bool TerminateThread(ThreadHandle /*thread*/, std::uint32_t /*exit_code*/) {
  SetLastError(kErrorAccessDenied);
  return false;
}

bool CloseThreadHandle(ThreadHandle thread) {
  if (thread == nullptr) {
    SetLastError(kErrorInvalidHandle);
    return false;
  }
  std::lock_guard lock(g_handles_mutex);
  // Matches by address without dereferencing the argument, so a handle absent from the set is
  // refused.
  auto it = std::find_if(g_handles.begin(), g_handles.end(),
                         [&](const std::unique_ptr<ThreadRecord>& r) { return r.get() == thread; });
  if (it == g_handles.end()) {
    SetLastError(kErrorInvalidHandle);
    return false;
  }
  // Frees the record only; a thread still running carries on with its own reference to the state.
  g_handles.erase(it);
  return true;
}

void Sleep(std::uint32_t milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace host
