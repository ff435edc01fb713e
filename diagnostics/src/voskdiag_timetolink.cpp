/*
 * Measures how long a link takes to come up after a reset and to stay up. Each main loop first
 * polls for a valid link and notes the time, then watches for a change of link status; a change
 * starts the next main loop, and a quiet watch ends the test. The start time is taken once, while
 * the end time is renewed by each link check, so the result includes earlier flops. The time
 * budget is shared by all main loops.
 */
#include "diagnostics/src/voskdiag_timetolink.h"

#include <cstring>

#include "diagnostics/src/voskdiag_packet_io.h"
#include "diagnostics/src/voskdiag_words.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/oxa.h"

namespace {

constexpr std::uint32_t kMask = 0x100000;
constexpr std::uint32_t kMainLoops = 5;
constexpr std::uint32_t kLinkCheckBudgetMs = 30000;
constexpr std::uint32_t kFlopChecks = 5;
constexpr std::uint32_t kFlopCheckMs = 600;
constexpr std::uint32_t kIntervalMs = 100;
constexpr std::uint32_t kSlowMediaIntervalMs = 500;
constexpr std::uint32_t kSlowMediaType = 1;

}  // namespace

std::int32_t _VoskGenericTestTimeToLink(VOSK_ADAPTER_NODE* node, VOSK_LINK_SETTINGS* settings,
                                        std::int32_t* stop) {
  std::int32_t result = -1;
  std::int32_t local_stop = 0;
  std::int32_t* stop_word = stop != nullptr ? stop : &local_stop;
  // The record is only filled when the caller gives no settings, but it is always allocated, so a
  // shortage of memory gives -1 in either case.
  auto* record = static_cast<VOSK_LINK_SETTINGS*>(OxaAllocateMemory(sizeof(VOSK_LINK_SETTINGS), __FILE__, __LINE__));
  (void)OxaDebugPrint(kMask, "\nBeginning Time To Link Test\n");
  if (node != nullptr && record != nullptr) {
    OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
    (void)OxaDebugPrint(kMask, "Reseting Adapter");
    (void)OxaResetAdapter(handle);
    VOSK_LINK_SETTINGS* used = settings;
    if (used == nullptr) {
      std::memset(record, 0, sizeof *record);
      (void)OxaGetLinkSettings(handle, record);
      used = record;
    }
    // Taken before the link reset, so the time of the reset call itself is part of the result.
    const std::uint64_t t0 = OxaGetTimeStamp();
    (void)OxaDebugPrint(kMask, "Reseting Link on Adapter\n");
    (void)OxaResetLink(handle, used, nullptr);
    const std::uint32_t interval = OxaGetMediaType(handle) == kSlowMediaType ? kSlowMediaIntervalMs : kIntervalMs;

    std::uint32_t elapsed = 0;
    std::uint64_t t1 = t0;
    bool valid = false;
    for (std::uint32_t m = 0; m < kMainLoops; ++m) {
      (void)OxaDebugPrint(kMask, "Starting main TTL Loop %d of 5 max\n", static_cast<int>(m));
      valid = false;
      // The link check: its budget counts what earlier loops and flop checks used.
      for (std::uint32_t t = elapsed; t < kLinkCheckBudgetMs && !vosk_words::Stopped(stop_word);) {
        (void)OxaDebugPrint(kMask, "Starting Link Check Loop. %d of 30000 ms have passed\n", static_cast<int>(elapsed));
        // The wait comes before the check, so even a link that is up at once is reported with at
        // least one interval.
        OxaDelayMilliseconds(interval);
        _VoskDetermineAndRunTxRxCallback(node);
        if (_VoskCheckForValidLinkState(node)) {
          valid = true;
          break;
        }
        elapsed = t;
        t += interval;
      }
      // Taken before the flop check, whose waiting time must not count. If the link comes up after
      // 2 s, flops and is back 5 s after the reset, the result is about 5000.
      t1 = OxaGetTimeStamp();
      if (!valid) {
        (void)OxaDebugPrint(kMask, "No link obtained, failing test\n");
        break;
      }
      // The flop check: the indication the link reset left is dropped first.
      (void)OxaIsLinkStatusChanged(handle);
      bool flopped = false;
      for (std::uint32_t check = 0; check < kFlopChecks; ++check) {
        (void)OxaDebugPrint(kMask, "Starting Link Flop Check loop %d of 5.\n", static_cast<int>(check));
        if (OxaIsLinkStatusChanged(handle) != FALSE) {
          (void)OxaDebugPrint(kMask, "Link Flopped, restarting link check\n");
          flopped = true;
          break;
        }
        OxaDelayMilliseconds(kFlopCheckMs);
        // The watch draws on the link check's budget: a flop seen after two quiet waits adds 1200
        // ms to what the next main loop starts with.
        elapsed += kFlopCheckMs;
      }
      if (!flopped) {
        (void)OxaDebugPrint(kMask, "Link didnt flop, exiting with pass\n");
        break;
      }
      // A flop in the last main loop leaves this false, so the result stays -1.
      valid = false;
    }
    if (valid) {
      const std::uint64_t per_ms = OxaGetTimeStampsPerMillisecond();
      // 2500000 ticks at 1000 per millisecond give 2500. A rate of 0 leaves -1 instead of dividing
      // by zero.
      if (per_ms != 0) result = static_cast<std::int32_t>((t1 - t0) / per_ms);
    }
  }
  OxaFreeMemory(record, __FILE__, __LINE__);
  (void)OxaDebugPrint(kMask, "Time To Link Test ending returning %d milliseconds\n", static_cast<int>(result));
  return result;
}
