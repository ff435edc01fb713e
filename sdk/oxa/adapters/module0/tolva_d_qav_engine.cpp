// The QAV test engine of the Pembrix and Zorpa controllers: the adapter is
// configured for the test, its QAV queues are kept supplied with one 1024-byte
// broadcast packet, and each queue's transmit bandwidth is measured over nine
// phases of about half a second against its expected value and bounds; the
// priority test checks that only the highest-priority queue of each pass
// gets its descriptors back.
#include <cstring>

#include "diagnostics/src/voskdiag_packet_io.h"
#include "sdk/oxa/adapters/module0/tolva_d.h"
#include "sdk/oxa/adapters/module0/tolva_d_qav.h"
#include "sdk/oxa/adapters/module0/tolva_i.h"
#include "sdk/oxa/src/devicefilter_i.h"
#include "sdk/oxa/src/devicegen_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/strings.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

namespace {

constexpr const char kQavEngSource[] = "tolva_d_qav_engine.cpp";
// Passed as the mask of the measurement printouts, which keeps them apart from the progress and
// failure messages printed with the TOLVA_DIAG masks.
constexpr std::uint32_t kQavEngBenchMask = 0x1;
constexpr std::uint32_t kQavEngPacketBytes = 1024;
// Stands for "no queue has room". It lies above the 16 queues handled here, so it cannot be
// mistaken for a queue index.
constexpr std::uint32_t kQavEngNoQueue = 255;
constexpr std::uint32_t kQavEngTctlEnable = 1u << 1;
// Phase 0 fills the queues and phases 1 to 9 are measured; arriving at phase 10 is what the engine
// counts as a completed run.
constexpr std::uint32_t kQavEngLastPhase = 10;
// Packets sent before the engine first works out its real check interval from the speed seen so
// far.
constexpr std::uint32_t kQavEngFirstCheckInterval = 1000;
constexpr std::uint32_t kQavEngIdleWaitsAllowed = 1000;
// While a phase is being measured, a queue with more free descriptors than this counts as an
// underrun: the software has fallen behind the hardware.
constexpr std::uint32_t kQavEngUnderrunFree = 29;
constexpr std::uint64_t kQavEngSecondNs = 1'000'000'000;
constexpr std::uint64_t kQavEngLaunchDelayNs = 50'000'000;
constexpr std::uint32_t kQavEngPriorityRefills = 10'000;
// The priority test's refill waits this long when no queue had room, and
// gives up after a second of virtual time without a completion.
constexpr std::uint32_t kQavEngPriorityWaitUs = 1000;
constexpr std::uint32_t kQavEngPriorityWaitsAllowed = 1000;
// Size of the per-queue arrays. QavQueueCount clamps to it, so loops bounded by that count stay
// inside them.
constexpr std::uint32_t kQavEngMaxQavQueues = 16;

// One queue's record of the benchmark state.
struct QavBandwidth {
  // Bandwidths are in bits per second. lowest and highest are running extremes since phase 0, so
  // one bad phase keeps showing in every later check.
  std::uint64_t expected, expected_min, expected_max, last, lowest, highest;
};
// The benchmark state, one per process.
struct QavBenchState {
  std::uint64_t rate;
  // Clock value taken on entry to the previous benchmark call; the next call subtracts it to get
  // the length of its phase.
  std::uint64_t previous_ns;
  QavBandwidth queues[kQavEngMaxQavQueues];
};
// Carries bounds, extremes and the last clock value from one benchmark call to the next, so phase
// 0 has to run first to set them for the test at hand.
QavBenchState g_qav_bench{};

// Maps a test to its own failure code; the priority test and any other value share the default,
// 0x8027.
OXA_STATUS QavFailure(std::uint32_t test) {
  switch (test) {
    case TOLVA_QAV_TEST_ONE_QUEUE:
      return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_DIAGNOSTICS, 0x8025, "QAV-SR for 1 queue test failed");
    case TOLVA_QAV_TEST_TWO_QUEUES:
      return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_DIAGNOSTICS, 0x8026, "QAV-SR for 2 queues test failed");
    case TOLVA_QAV_TEST_CONSTANT_FETCH:
      return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_DIAGNOSTICS, 0x8028,
                         "QAV Constant Fetch Time test failed");
    default:
      return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_DIAGNOSTICS, 0x8027, "QAV Priority test failed");
  }
}

OXA_STATUS QavAllocationFailed() {
  return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_ADAPTER, 0x2013, "Resource allocation failed");
}

// The 1588 clock in nanoseconds. These controllers' clock counts plain
// nanoseconds in its 64 bits, so the value is taken as it is.
std::uint64_t QavNow(OXA_ADAPTER_HANDLE handle) {
  // The status of the clock read is dropped, so the zero is what the caller gets if the call
  // stores nothing.
  std::uint64_t value = 0;
  (void)OxaGetTimeSyncSystemTime(handle, &value);
  return value;
}

std::uint32_t QavQueueCount(OXA_ADAPTER_HANDLE handle) {
  const std::uint32_t n = OxaGetTxQueueCount(handle);
  // An adapter reporting more than 16 queues is treated as having 16.
  return n < kQavEngMaxQavQueues ? n : kQavEngMaxQavQueues;
}

std::uint32_t QavReadReg(OXA_ADAPTER_HANDLE handle, std::uint32_t offset) {
  return OxaReadMacRegister32Value(handle, offset);
}
void QavWriteReg(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t value) {
  (void)OxaWriteMacRegister32(handle, offset, value);
}
// The counters of neighbouring queues lie 0x100 apart, so queue 2 is read at the base plus 0x200.
std::uint32_t QavPacketCounter(std::uint32_t queue) { return TOLVA_QAV_REG_PACKETS + 0x100 * queue; }

// Free descriptors of a queue less the three the transmit path keeps (unsigned).
std::uint32_t QavFree(OXA_ADAPTER_HANDLE handle, std::uint32_t queue) {
  std::uint32_t count = 0;
  (void)OxaGetTransmitResourceCountOnQueue(handle, queue, &count);
  // With exactly three descriptors left the result is 0, which _VoskPembrixQavSelectQueue takes to
  // mean that the queue is full.
  return count - 3;
}

// The launch-time field of a MAC type for a time in nanoseconds, and one
// millisecond later.
struct QavLaunch {
  bool fine;  // MAC type 70: nanoseconds in bits 0-29; else 32-ns units in bits 0-24
  std::uint32_t field;
};
// Reduces the time to its place within the second, then scales it. For 1,050,000,000 ns the
// remainder is 50,000,000, kept as it is in the fine format and stored as 1,562,500 units of 32 ns
// in the other. The masks lose nothing: 999,999,999 fits in 30 bits and 31,249,999 in 25.
QavLaunch QavLaunchAt(std::uint64_t mac, std::uint64_t ns) {
  const bool fine = mac == TOLVA_OXA_MAC_ZORPA;
  const std::uint64_t in_second = ns % kQavEngSecondNs;
  return {fine, static_cast<std::uint32_t>(fine ? in_second & 0x3FFFFFFF : (in_second / 32) & 0x1FFFFFF)};
}
void QavLaunchAdvance(QavLaunch& l) {
  // One millisecond is 1,000,000 ns or 31,250 units of 32 ns. The modulus is one second in the
  // same unit, so the field wraps as the clock's sub-second part does: 31,240,000 units advance to
  // 21,250.
  l.field = l.fine ? static_cast<std::uint32_t>((l.field + 1'000'000ull) % kQavEngSecondNs)
                   : static_cast<std::uint32_t>((l.field + 31'250ull) % 31'250'000ull);
}

// One packet on queue q, after a launch descriptor when a timer is on.
void QavSend(OXA_ADAPTER_HANDLE handle, std::uint32_t queue, const VOSK_QAV_PARAMETERS& p, QavLaunch& launch) {
  if (p.FetchTimerEnabled == 1 || p.LaunchTimerEnabled == 1) {
    std::uint32_t d[4] = {0, 0, 0, 0};
    // The array starts at zero, so this leaves word 2 at exactly 0x20200000; the mask first clears
    // the bits that are about to be set.
    d[2] = (d[2] & 0xDF0FFFFF) | 0x20200000;
    const std::uint32_t mask = launch.fine ? 0x3FFFFFFFu : 0x1FFFFFFu;
    // The field goes into the low 30 or 25 bits of word 1, depending on the format chosen in
    // QavLaunchAt.
    d[1] = (d[1] & ~mask) | launch.field;
    (void)OxaTransmitDataAndDescriptorOnQueue(handle, queue, nullptr, 0, 0, d);
    // launch is the caller's object, so the step persists: each packet is due one millisecond
    // after the one before it, whichever queue it goes to.
    QavLaunchAdvance(launch);
  }
  std::uint32_t count = 1;
  (void)OxaTransmitPackets(handle, queue, nullptr, 0, 0, &count);
}

}  // namespace

// Picks the queue the engine should feed next, the one with the most free descriptors, and returns
// kQavEngNoQueue when even that one is full. It also counts underruns for the caller, restarting
// the count in phase 0.
std::uint32_t _VoskPembrixQavSelectQueue(VOSK_ADAPTER_NODE* node, std::uint32_t test, std::uint32_t phase,
                                         std::uint32_t* underruns) {
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  if (phase == 0) *underruns = 0;
  // Phase 0 is left out because the queues are still being filled then, and their many free
  // descriptors would all look like underruns.
  const bool measuring = phase >= 1 && phase <= 9;
  std::uint32_t candidate = 0;
  std::uint32_t value = 0;
  switch (test) {
    case TOLVA_QAV_TEST_ONE_QUEUE:
    case TOLVA_QAV_TEST_CONSTANT_FETCH:
      value = QavFree(handle, 0);
      if (measuring && value > kQavEngUnderrunFree) ++*underruns;
      break;
    case TOLVA_QAV_TEST_TWO_QUEUES: {
      const std::uint32_t free0 = QavFree(handle, 0);
      const std::uint32_t free1 = QavFree(handle, 1);
      // A tie goes to queue 1: with 5 free on both, candidate is 1. With 9 free on queue 0 and 5
      // on queue 1 it is 0.
      candidate = free1 >= free0 ? 1 : 0;
      value = candidate == 1 ? free1 : free0;
      // Counts once per call, even when both queues are above the limit.
      if (measuring && (free0 > kQavEngUnderrunFree || free1 > kQavEngUnderrunFree)) ++*underruns;
      break;
    }
    // value is still 0 here, so an unknown test ends up returning kQavEngNoQueue.
    default:
      OxaDebugPrint(TOLVA_DIAG_DEBUG_FAILURE, "Unknown QAV test !\n");
      break;
  }
  return value == 0 ? kQavEngNoQueue : candidate;
}

// Called by the engine each time a phase ends, with the number of that phase. Phase 0 sets the
// expected bandwidths and clears the counters; the later phases turn the packets counted since the
// previous call into a bandwidth and compare the extremes so far with the bounds. A return of 0
// tells the engine to leave its loop.
std::uint32_t _VoskPembrixQavBenchmarks(VOSK_ADAPTER_NODE* node, std::uint32_t test, std::uint32_t phase) {
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  OxaDebugPrint(kQavEngBenchMask, "\n << QAV benchmarks [%d] >>\n", phase);
  const std::uint64_t now = QavNow(handle);
  VOSK_LINK_SETTINGS link{};
  link.Size = sizeof link;
  (void)OxaGetLinkSettings(handle, &link);
  // Setting 32 is taken as 1 Gb/s and any other value as 100 Mb/s, including the zero left in link
  // if the settings call stores nothing.
  const std::uint64_t rate = link.ForcedSpeedDuplex == 32 ? 1'000'000'000ull : 100'000'000ull;
  g_qav_bench.rate = rate;
  const std::uint32_t n = QavQueueCount(handle);
  QavBandwidth* q = g_qav_bench.queues;
  std::uint32_t result = 1;
  if (phase == 0) {
    // Drops the bounds and extremes of an earlier run; queues the test does not use keep an
    // expected bandwidth of 0.
    std::memset(q, 0, sizeof g_qav_bench.queues);
    switch (test) {
      case TOLVA_QAV_TEST_ONE_QUEUE:
        // A quarter of the link rate, 250,000,000 at 1 Gb/s.
        q[0].expected = rate * 25 / 100;
        break;
      case TOLVA_QAV_TEST_TWO_QUEUES:
        q[0].expected = rate * 25 / 100;
        if (n > 1) q[1].expected = rate * 12 / 100;
        break;
      case TOLVA_QAV_TEST_CONSTANT_FETCH:
        // At 1 Gb/s this gives 8,192,000 bits per second: one 1024-byte packet, 8192 bits, every
        // millisecond, which is the spacing QavLaunchAdvance produces.
        q[0].expected = rate * 8192 / 1'000'000;
        break;
      default:
        OxaDebugPrint(kQavEngBenchMask, "Unknown QAV test !\n");
        return 0;
    }
    for (std::uint32_t i = 0; i < n; ++i) {
      // Five percent either way: an expected 250,000,000 allows 237,500,000 to 262,500,000. lowest
      // starts at the link rate and highest at 0 so that the first measurement can replace both.
      q[i].expected_min = q[i].expected * 95 / 100;
      q[i].expected_max = q[i].expected * 105 / 100;
      q[i].lowest = rate;
      q[i].highest = 0;
      // Starts the count afresh, so the first measured phase does not include packets counted
      // earlier.
      QavWriteReg(handle, QavPacketCounter(i), 0);
      OxaDebugPrint(kQavEngBenchMask, "Queue [%d]\n\tBWexp_min\t:%d\tBWexp\t:%d\tBWexp_max\t:%d\n", i,
                    static_cast<int>(q[i].expected_min), static_cast<int>(q[i].expected),
                    static_cast<int>(q[i].expected_max));
    }
  } else {
    const std::uint64_t elapsed = now - g_qav_bench.previous_ns;
    // Queues the test does not read stay at 0 packets. Their expected bandwidth is 0 too, so they
    // pass the checks below.
    std::uint64_t counts[kQavEngMaxQavQueues] = {};
    const auto take = [&](std::uint32_t queue) {
      if (queue >= n) return;
      // Reading and then clearing gives each phase its own packet count instead of a growing
      // total.
      counts[queue] = QavReadReg(handle, QavPacketCounter(queue));
      QavWriteReg(handle, QavPacketCounter(queue), 0);
    };
    if (test == TOLVA_QAV_TEST_TWO_QUEUES) {
      take(1);
      take(0);
    } else if (test == TOLVA_QAV_TEST_ONE_QUEUE || test == TOLVA_QAV_TEST_CONSTANT_FETCH) {
      take(0);
    }
    if (elapsed == 0) {
      // No time has passed on the clock: no bandwidth can be worked out.
      OxaDebugPrint(kQavEngBenchMask, "No time elapsed since the last measure\n");
      result = 0;
    } else {
      for (std::uint32_t i = 0; i < n; ++i) {
        // Packets become bits, then a bandwidth over the elapsed nanoseconds. At 1 Gb/s, 15,259
        // packets in 500,000,000 ns give 125,001,728 bits, or 250,003,456 bits per second. The
        // multiplication comes before the division to keep the precision.
        q[i].last = counts[i] * 8 * kQavEngPacketBytes * rate / elapsed;
        if (q[i].last < q[i].lowest) q[i].lowest = q[i].last;
        if (q[i].last > q[i].highest) q[i].highest = q[i].last;
      }
      for (std::uint32_t i = 0; i < n; ++i) {
        OxaDebugPrint(kQavEngBenchMask, "Queue [%d]\n\tBWmin\t:%d\tBW\t:%d\tBWmax\t:%d\n", i,
                      static_cast<int>(q[i].lowest), static_cast<int>(q[i].last), static_cast<int>(q[i].highest));
        // Besides the two bounds, the spread must stay within 5% of the expected value. With
        // 250,000,000 expected, extremes of 240,000,000 and 255,000,000 are each in bounds, but
        // their difference of 15,000,000 exceeds 12,500,000 and fails.
        if (q[i].lowest < q[i].expected_min || q[i].highest > q[i].expected_max ||
            q[i].highest - q[i].lowest > q[i].expected * 5 / 100) {
          result = 0;
          break;
        }
      }
    }
  }
  // Stores the time read on entry, so the time spent in this call counts towards the next phase.
  g_qav_bench.previous_ns = now;
  return result;
}

// Pass i fills queues i and up while the transmitter is off, switches it on and refills whatever
// completes. Since queue i is kept supplied, the queues after it should hardly complete anything.
// The engine must already have loaded the packet into the queues and turned the transmitter off.
// Whatever the outcome, the transmit resources are freed and the adapter is started again at the
// end.
OXA_STATUS _VoskPembrixQavPriorityTest(VOSK_ADAPTER_NODE* node) {
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  OxaDebugPrint(TOLVA_DIAG_DEBUG_PROGRESS, "Entering _VoskPembrixQavPriorityTest function .....\n");
  const std::uint32_t n = QavQueueCount(handle);
  bool failed = false;
  for (std::uint32_t i = 0; i < n && !failed; ++i) {
    std::uint32_t sent[kQavEngMaxQavQueues] = {};
    for (std::uint32_t j = 0; j < n; ++j) {
      QavWriteReg(handle, QavPacketCounter(j), 0);
      if (j >= i) {
        // The largest possible request, to fill the queue before the transmitter starts, so that
        // all competing queues have work from the first moment.
        std::uint32_t all = 0xFFFFFFFF;
        (void)OxaTransmitPackets(handle, j, nullptr, 0, 0, &all);
      }
    }
    QavWriteReg(handle, TOLVA_QAV_REG_TCTL, QavReadReg(handle, TOLVA_QAV_REG_TCTL) | kQavEngTctlEnable);
    std::uint32_t total = 0;
    std::uint32_t waits = 0;
    // The limit is tested between sweeps, so the total can end somewhat above 10,000.
    while (total <= kQavEngPriorityRefills) {
      bool refilled = false;
      for (std::uint32_t j = i; j < n; ++j) {
        std::uint32_t room = 0;
        (void)OxaGetTransmitResourceCountOnQueue(handle, j, &room);
        if (room == 0) continue;
        // count goes in as the request and is read back as the number queued. The initial fill is
        // not added to sent, so sent reflects only descriptors that came back.
        std::uint32_t count = room;
        (void)OxaTransmitPackets(handle, j, nullptr, 0, 0, &count);
        sent[j] += count;
        total += count;
        // Room alone does not count as progress; if nothing was accepted the loop still goes on to
        // wait.
        refilled = refilled || count != 0;
      }
      if (refilled) {
        // The limit applies to waits in a row, so any refill starts it over.
        waits = 0;
        continue;
      }
      // Nothing completed: without a bound this would spin for ever on a
      // transmit unit that never finishes a descriptor.
      if (++waits > kQavEngPriorityWaitsAllowed) {
        OxaDebugPrint(TOLVA_DIAG_DEBUG_FAILURE, "No transmit descriptor completed in a second\n");
        failed = true;
        break;
      }
      OxaDelayMicroseconds(kQavEngPriorityWaitUs);
    }
    QavWriteReg(handle, TOLVA_QAV_REG_TCTL, QavReadReg(handle, TOLVA_QAV_REG_TCTL) & ~kQavEngTctlEnable);
    OxaDebugPrint(kQavEngBenchMask, "Test Queues [%d-%d] [packet sent, HW counters]\n", i, n);
    for (std::uint32_t j = 0; j < n; ++j)
      OxaDebugPrint(kQavEngBenchMask, "\tQueue %d:\t%d\t%d\n", j, sent[j], QavReadReg(handle, QavPacketCounter(j)));
    if (sent[i] == 0) failed = true;
    for (std::uint32_t j = 0; j < n; ++j) {
      // One refilled packet is tolerated on another queue. With four queues in pass 1, counts of
      // 0, 10001, 1 and 0 pass, while a 2 in place of the 1 fails.
      if (j != i && sent[j] > 1) failed = true;
    }
    // Runs the transmitter for another 100 ms so that packets still waiting in the lower-priority
    // queues can go out, then stops it, because the next pass fills its queues with the
    // transmitter off.
    QavWriteReg(handle, TOLVA_QAV_REG_TCTL, QavReadReg(handle, TOLVA_QAV_REG_TCTL) | kQavEngTctlEnable);
    OxaDelayMilliseconds(100);
    QavWriteReg(handle, TOLVA_QAV_REG_TCTL, QavReadReg(handle, TOLVA_QAV_REG_TCTL) & ~kQavEngTctlEnable);
  }
  OXA_STATUS result = OXA_SUCCESS;
  if (failed) {
    OxaDebugPrint(kQavEngBenchMask, "QAV Priority Test FAILED");
    result = QavFailure(TOLVA_QAV_TEST_PRIORITY);
  }
  (void)OxaFreeTransmitResources(handle);
  (void)_VoskStartAdapterForTest(node, nullptr, nullptr, true);
  return result;
}

// Configures the adapter, loads the packet into each enabled queue and then either hands over to
// the priority test or runs the phase loop, in which _VoskPembrixQavSelectQueue names the queue to
// feed and _VoskPembrixQavBenchmarks judges each phase. There is no early return: every path goes
// through the clean-up at the end.
OXA_STATUS _VoskPembrixQavTestsEngine(VOSK_ADAPTER_NODE* node, std::uint32_t test, std::uint32_t argument,
                                      std::int32_t* stop) {
  (void)argument;
  (void)stop;
  OxaDebugPrint(TOLVA_DIAG_DEBUG_PROGRESS, "Entering _VoskPembrixQavTestsEngine function .....\n");
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  const std::uint32_t queue_count = OxaGetTxQueueCount(handle);
  VOSK_QAV_PARAMETERS p{};
  VOSK_LINK_SETTINGS link{};
  std::uint8_t* packet = nullptr;
  std::uint32_t underruns = 0;
  OXA_STATUS result = OXA_SUCCESS;
  p.Queues = static_cast<VOSK_QAV_QUEUE_PARAMETERS*>(OxaAllocateMemory(
      static_cast<std::uint32_t>(sizeof(VOSK_QAV_QUEUE_PARAMETERS)) * queue_count, kQavEngSource, __LINE__));
  if (p.Queues == nullptr) {
    result = QavAllocationFailed();
  } else {
    result = _VoskConfigureQavTest(node, test, &link, &p);
  }
  if (result == OXA_SUCCESS) {
    // The size comes from p, so the buffer can be allocated only after the configuration has
    // filled it in.
    packet = static_cast<std::uint8_t*>(OxaAllocateMemory(p.TxPacketMaxSize, kQavEngSource, __LINE__));
    if (packet == nullptr) result = QavAllocationFailed();
  }
  if (result == OXA_SUCCESS) {
    // The saved value is written back with the enable bit set once the queues are full; until then
    // nothing is sent.
    const std::uint32_t tctl = QavReadReg(handle, TOLVA_QAV_REG_TCTL);
    QavWriteReg(handle, TOLVA_QAV_REG_TCTL, tctl & ~kQavEngTctlEnable);
    (void)VoskGeneratePacketOfType(node, "FFFFFFFFFFFF", 2, 0, kQavEngPacketBytes, nullptr, 0, packet);
    for (std::uint32_t q = 0; q < p.NumberOfQueues; ++q) {
      if (p.Queues[q].QueueEnabled != 1) continue;
      std::uint32_t copies = 0xFFFFFFFF;
      (void)OxaLoadPackets(handle, q, packet, kQavEngPacketBytes, kQavEngPacketBytes, &copies);
    }
    if (test == TOLVA_QAV_TEST_PRIORITY) {
      result = _VoskPembrixQavPriorityTest(node);
    } else {
      const std::uint64_t mac = OxaGetMacType(handle);
      // Serves both as the base of the first launch time, 50 ms ahead, and as the start of the
      // period over which the packet rate is averaged.
      const std::uint64_t t0 = QavNow(handle);
      QavLaunch launch = QavLaunchAt(mac, t0 + kQavEngLaunchDelayNs);
      std::uint32_t phase = 0;
      std::uint32_t sent = 0;
      std::uint32_t idle = 0;
      std::uint32_t interval = kQavEngFirstCheckInterval;
      for (;;) {
        const std::uint32_t q = _VoskPembrixQavSelectQueue(node, test, phase, &underruns);
        const std::uint32_t before = phase;
        if (phase == 0) {
          // No room left means the queues are full, so the transmitter is switched on and the
          // measured phases begin.
          if (q == kQavEngNoQueue) {
            QavWriteReg(handle, TOLVA_QAV_REG_TCTL, tctl | kQavEngTctlEnable);
            phase = 1;
          } else {
            QavSend(handle, q, p, launch);
          }
        } else if (phase == kQavEngLastPhase) {
          break;
        } else {
          if (q == kQavEngNoQueue) {
            // The constant-fetch test spaces its packets a millisecond apart, so it can wait far
            // longer for room. A thousand waits come to about 7 seconds there and 20 ms in the
            // other tests.
            OxaDelayMicroseconds(test == TOLVA_QAV_TEST_CONSTANT_FETCH ? 7000 : 20);
            if (++idle >= kQavEngIdleWaitsAllowed) break;
            // Skips the phase step and the packet count below, since nothing was sent.
            continue;
          }
          QavSend(handle, q, p, launch);
          idle = 1;
          // Rescales the interval to the packets sent in half a second. If the first 1000 packets
          // took 32,768,000 ns, the new interval is 15,258.
          if (sent == interval) {
            const std::uint64_t elapsed = QavNow(handle) - t0;
            // Packets in half a second; no time elapsed keeps the interval.
            if (elapsed != 0) interval = static_cast<std::uint32_t>(interval * 5'000'000'000ull / (elapsed * 10));
            OxaDebugPrint(kQavEngBenchMask, "\nTraffic parameters checked each %d packets.\n", interval);
          }
          // The test for 0 guards the modulo, as a very slow rate can round the interval down to
          // 0.
          if (interval != 0 && sent % interval == 0) ++phase;
        }
        // Passes the phase that has just ended, so leaving phase 0 sets up the bounds right after
        // the transmitter is switched on.
        if (phase != before && _VoskPembrixQavBenchmarks(node, test, before) == 0) break;
        if (q != kQavEngNoQueue) ++sent;
      }
      // Leaving the loop short of phase 10, for instance after too many waits without room, is
      // reported as the failure of this test.
      if (phase != kQavEngLastPhase) result = QavFailure(test);
    }
  }
  OxaDebugPrint(kQavEngBenchMask, "\nUnderruns detected:\t%d\n", underruns);
  // Reached after failures too, so packet may still be null here.
  OxaFreeMemory(p.Queues, kQavEngSource, __LINE__);
  OxaFreeMemory(packet, kQavEngSource, __LINE__);
  _VoskSaveRestoreQavRegisters(node, 1);
  return result;
}
