// Threads and sleeping. Timer callbacks sleep in real time; everything else
// in the system waits through the driver's stall, which advances virtual time.
#pragma once
#include <cstdint>

namespace host {

using ThreadHandle = void*;
using ThreadStart = std::uint32_t (*)(void* parameter);

inline constexpr std::uint32_t kWaitObject0 = 0;
inline constexpr std::uint32_t kWaitTimeout = 258;
inline constexpr std::uint32_t kStillActive = 259;
inline constexpr std::uint32_t kInfinite = 0xFFFFFFFFu;

// Starts the thread at once. Null (last error set) when it cannot be created.
ThreadHandle CreateThread(ThreadStart start, void* parameter, std::uint32_t* thread_id);
// kWaitObject0 once the thread has ended, kWaitTimeout after milliseconds.
std::uint32_t WaitForSingleObject(ThreadHandle thread, std::uint32_t milliseconds);
// The thread's exit code, or kStillActive while it runs.
bool GetExitCodeThread(ThreadHandle thread, std::uint32_t* exit_code);
// Threads cannot be killed from outside here: always false.
bool TerminateThread(ThreadHandle thread, std::uint32_t exit_code);
bool CloseThreadHandle(ThreadHandle thread);

void Sleep(std::uint32_t milliseconds);

}  // namespace host
