// The QAV configuration layer of the Pembrix and Zorpa controllers: the
// global and per-queue parameters checked and programmed, the save and
// restore of every register the tests change, and the presets of each test.
#include "sdk/oxa/adapters/module0/tolva_d_qav.h"

#include <cstring>

#include "diagnostics/src/voskdiag_packet_io.h"
#include "sdk/oxa/adapters/module0/tolva_d.h"
#include "sdk/oxa/adapters/module0/tolva_i.h"
#include "sdk/oxa/src/devicegen_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/oxaioctllib.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"

namespace {

// QAV control bits.
constexpr std::uint32_t kQavCfgControlCleared = 0xFFFFFCCE;  // bits 0, 4, 5, 8, 9 cleared
// These five flags are exactly the bits the mask above clears (0x331 together), so an option that
// is off ends up 0 whatever the register held before. A further flag would need its bit taken out
// of the mask as well.
constexpr std::uint32_t kQavCfgQavMode = 1u << 0;
constexpr std::uint32_t kQavCfgFetchMostEmpty = 1u << 4;
constexpr std::uint32_t kQavCfgFetchTimer = 1u << 5;
constexpr std::uint32_t kQavCfgLaunchSr = 1u << 8;
constexpr std::uint32_t kQavCfgLaunchTimer = 1u << 9;
constexpr std::uint32_t kQavCfgLaunchTimerHigh = 0x00100000;  // bits 16-31 = 0x0010 with the launch timer

// Descriptor control.
constexpr std::uint32_t kQavCfgPrefetchMask = 0x1F;
constexpr std::uint32_t kQavCfgPriorityBit27 = 1u << 27;
constexpr std::uint32_t kQavCfgQueueEnable = 1u << 25;
// Credit control and high credit.
constexpr std::uint32_t kQavCfgCreditKept = 0x7FFF0000;  // bits 16-30
// Lies outside the kept bits 16-30, so a queue without SR mode loses the flag on every
// programming.
constexpr std::uint32_t kQavCfgCreditSr = 1u << 31;
constexpr std::uint32_t kQavCfgHighCreditKept = 0xFFFF0000;

// Presets.
constexpr std::uint32_t kQavCfgPresetMaxPacket = 4096;
constexpr std::uint32_t kQavCfgBuffersPerQueue = 32;
constexpr std::uint32_t kQavCfgBuffersPerQueuePriority = 384;
constexpr std::uint32_t kQavCfgBufferBytes = 0x4000;
constexpr std::uint32_t kQavCfgPoolAlignment = 256;
constexpr std::uint32_t kQavCfgCreditMaxLarge = 0x81DCD000;
constexpr std::uint32_t kQavCfgCreditMaxSmall = 0x81C9C000;
constexpr std::uint32_t kQavCfgSharedBufferKb = 20;

// The one save area of the process.
struct QavCfgSaveArea {
  // Entry i belongs to the register at index i of the offset table below; save and restore both
  // rely on that pairing.
  std::uint32_t values[TOLVA_QAV_SAVED_REGISTERS];
  // True between a save and its restore; it keeps a restore from writing values that were never
  // read.
  bool held;
};
QavCfgSaveArea g_qav_save{};

// The literals are the descriptor controls of queues 0 to 3, then the credit controls and the high
// credits of queues 0 and 1. The list must fill all 14 places: a missing entry would be offset 0,
// and the restore would then write to register 0.
constexpr std::uint32_t kQavCfgSavedRegisters[TOLVA_QAV_SAVED_REGISTERS] = {
    TOLVA_QAV_REG_TCTL, TOLVA_QAV_REG_MAX_PACKET, TOLVA_QAV_REG_CONTROL, TOLVA_QAV_REG_BUFFER_SIZES,
    TOLVA_QAV_REG_ARBITRATION, TOLVA_QAV_REG_AUXILIARY, 0x3828, 0x3928, 0x3A28, 0x3B28, 0x3004, 0x3044, 0x300C,
    0x304C};

const char* QavCfgYesNo(std::uint32_t v) { return v == 1 ? "Yes" : "No"; }

std::uint32_t QavRead(VOSK_ADAPTER_NODE* node, std::uint32_t offset) {
  return OxaReadMacRegister32Value(node->AdapterHandle, offset);
}
void QavWrite(VOSK_ADAPTER_NODE* node, std::uint32_t offset, std::uint32_t value) {
  (void)OxaWriteMacRegister32(node->AdapterHandle, offset, value);
}

// Idle slope of a preset: slope x percent / 100, and on Zorpa further / 2.5.
std::uint32_t QavCfgPresetSlope(std::uint64_t mac, std::uint32_t percent) {
  // Multiplying before dividing keeps the precision, and 61034 x 100 still fits 32 bits. At 25
  // percent the slope is 15258, and on Zorpa 15258 x 2 / 5 = 6103; both divisions round down.
  const std::uint32_t slope = TOLVA_QAV_MAX_IDLE_SLOPE * percent / 100;
  return mac == TOLVA_OXA_MAC_ZORPA ? slope * 2 / 5 : slope;
}

}  // namespace

std::uint32_t _VoskQavDescriptorControl(std::uint32_t queue) {
  // The registers sit in two ranges with different strides: queue 3 is at 0x3B28, while queue 4 is
  // at 0xE028 + 0x100 = 0xE128.
  return queue < 4 ? 0x3828 + 0x100 * queue : 0xE028 + 0x40 * queue;
}

OXA_STATUS _VoskSetQavConfigurationGlobalParameters(VOSK_ADAPTER_NODE* node, const VOSK_QAV_PARAMETERS* p) {
  OxaDebugPrint(TOLVA_DIAG_DEBUG_PROGRESS, "Entering _VoskSetQavConfigurationGlobalParameters function.....\n");
  if (p->TxPacketMaxSize >= TOLVA_QAV_MAX_PACKET_LIMIT) {
    OxaDebugPrint(TOLVA_DIAG_DEBUG_FAILURE, "TxPacketMaxSize out of range\n");
    return 1;
  }
  // The register counts 64-byte units and the division rounds down, so 4096 gives 64. This write
  // comes before the policies are checked: a policy refused below leaves the new packet size in
  // place and the control register untouched.
  QavWrite(node, TOLVA_QAV_REG_MAX_PACKET, p->TxPacketMaxSize / 64);
  OxaDebugPrint(TOLVA_DIAG_DEBUG_PROGRESS,
                "Settings applied to hardware:\nNumber of queues:\t%d\nQAV mode active:\t%s\nFetching policy:\t%s\n"
                "Launch policy:\t%s\nFetch timer enabled:\t%s\nLaunch timer enabled:\t%s\nMAX packet size:\t%d\n",
                p->NumberOfQueues, QavCfgYesNo(p->QavModeActive),
                p->FetchingPolicy == 1 ? "Most Empty First" : "Round Robin", p->LaunchPolicy == 1 ? "SR" : "SP",
                QavCfgYesNo(p->FetchTimerEnabled), QavCfgYesNo(p->LaunchTimerEnabled), p->TxPacketMaxSize);
  // The new value is built in a local variable and written once at the end, so the hardware does
  // not see a half-built combination of policies.
  std::uint32_t control = QavRead(node, TOLVA_QAV_REG_CONTROL) & kQavCfgControlCleared;
  if (p->FetchingPolicy == 1) {
    control |= kQavCfgFetchMostEmpty;
  } else if (p->FetchingPolicy != 0) {
    OxaDebugPrint(TOLVA_DIAG_DEBUG_FAILURE, "Unknown fetching policy type !\n");
    return 1;
  }
  if (p->FetchTimerEnabled == 1) control |= kQavCfgFetchTimer;
  if (p->LaunchPolicy == 1) {
    control |= kQavCfgLaunchSr;
  } else if (p->LaunchPolicy != 0) {
    OxaDebugPrint(TOLVA_DIAG_DEBUG_FAILURE, "Unknown transmission policy type !\n");
    return 1;
  }
  // The launch timer replaces the whole upper half instead of adding to it: 0x12340110 becomes
  // 0x00100310. Without the timer, bits 16-31 stay as they were read.
  if (p->LaunchTimerEnabled == 1) control = ((control | kQavCfgLaunchTimer) & 0xFFFF) | kQavCfgLaunchTimerHigh;
  if (p->QavModeActive == 1) control |= kQavCfgQavMode;
  QavWrite(node, TOLVA_QAV_REG_CONTROL, control);
  return OXA_SUCCESS;
}

OXA_STATUS _VoskSetQavConfigurationQueueParameters(VOSK_ADAPTER_NODE* node, std::uint32_t queue,
                                                   const VOSK_QAV_PARAMETERS* p) {
  OxaDebugPrint(TOLVA_DIAG_DEBUG_PROGRESS, "Entering _VoskSetQavConfigurationQueueParameters function .....\n");
  if (queue >= p->NumberOfQueues || p->Queues == nullptr) {
    OxaDebugPrint(TOLVA_DIAG_DEBUG_FAILURE, "QAV queue config parameter out of range!\n");
    return 1;
  }
  const VOSK_QAV_QUEUE_PARAMETERS& q = p->Queues[queue];
  OxaDebugPrint(TOLVA_DIAG_DEBUG_PROGRESS,
                "Settings applied for queue #%d:\nQueue is :\t%s\nMain queue priority:\t%d\nSR mode enabled:\t%s\n"
                "QAV queue priority:\t%d\nIdle slope:\t0x%04X\nCredit Max:\t0x%08X\nQueue Tx buffer size:\t%d\n"
                "Tx prefetch threshold:\t%d\n\n",
                queue, q.QueueEnabled == 1 ? "Enabled" : "Disabled", q.MainQueuePriority, QavCfgYesNo(q.SrModeEnabled),
                q.QavQueuePriority, q.IdleSlope, q.CreditMax, q.TxBufferSize, q.PrefetchThreshold);
  // These limits are checked before the first write, so a refusal here leaves the queue's
  // registers as they were.
  if (q.MainQueuePriority > 1 || q.TxBufferSize > TOLVA_QAV_MAX_BUFFER_KB ||
      q.PrefetchThreshold > TOLVA_QAV_MAX_PREFETCH) {
    OxaDebugPrint(TOLVA_DIAG_DEBUG_FAILURE, "QAV queue config parameter out of range!\n");
    return 1;
  }
  // Each queue owns six bits, so the field is cleared and refilled without touching its
  // neighbours. With 10 KB on queues 0 and 1 the low twelve bits become 10 | 10 << 6 = 0x28A. The
  // 60 KB limit keeps the size within the six bits.
  const std::uint32_t shift = 6 * queue;
  std::uint32_t sizes = QavRead(node, TOLVA_QAV_REG_BUFFER_SIZES);
  sizes = (sizes & ~(0x3Fu << shift)) | ((q.TxBufferSize & 0x3F) << shift);
  QavWrite(node, TOLVA_QAV_REG_BUFFER_SIZES, sizes);

  const std::uint32_t dctl_at = _VoskQavDescriptorControl(queue);
  std::uint32_t dctl = QavRead(node, dctl_at) & ~(kQavCfgPrefetchMask | kQavCfgPriorityBit27);
  // The main-queue priority flag goes in unshifted, at bit 0.
  dctl |= q.PrefetchThreshold | q.MainQueuePriority;
  // The enable bit is cleared explicitly because the value read back may still carry it from an
  // earlier setup.
  dctl = q.QueueEnabled == 1 ? dctl | kQavCfgQueueEnable : dctl & ~kQavCfgQueueEnable;
  QavWrite(node, dctl_at, dctl);

  // A QAV priority above 3 would spill into the next queue's 2-bit field:
  // refused on every queue (the buffer size and descriptor control writes
  // stay, as for the other late refusals).
  if (q.QavQueuePriority > TOLVA_QAV_MAX_QAV_PRIORITY || (queue < 2 && q.IdleSlope > TOLVA_QAV_MAX_IDLE_SLOPE)) {
    OxaDebugPrint(TOLVA_DIAG_DEBUG_FAILURE, "QAV queue config parameter out of range!\n");
    return 1;
  }
  // Credit registers are addressed for queues 0 and 1 only, which is also why the idle slope limit
  // above applies just to them.
  if (queue < 2) {
    std::uint32_t credit = QavRead(node, _VoskQavCreditControl(queue)) & kQavCfgCreditKept;
    if (q.SrModeEnabled == 1) credit |= kQavCfgCreditSr;
    // The slope fills the low 16 bits, which the kept mask has emptied; its limit of 61034
    // (0xEE6A) fits there without reaching the upper half. With SR on, slope 15258 and nothing
    // kept, the value written is 0x80003B9A.
    QavWrite(node, _VoskQavCreditControl(queue), credit | q.IdleSlope);
    const std::uint32_t high = QavRead(node, _VoskQavHighCredit(queue)) & kQavCfgHighCreditKept;
    QavWrite(node, _VoskQavHighCredit(queue), high | q.CreditMax);
  }
  // Two bits per queue: priority 2 on queue 3 is shifted by 6 and adds 0x80, leaving the other
  // queues' fields alone.
  const std::uint32_t arbitration_shift = 2 * queue;
  std::uint32_t arbitration = QavRead(node, TOLVA_QAV_REG_ARBITRATION);
  arbitration = (arbitration & ~(0x3u << arbitration_shift)) | (std::uint32_t{q.QavQueuePriority} << arbitration_shift);
  QavWrite(node, TOLVA_QAV_REG_ARBITRATION, arbitration);
  return OXA_SUCCESS;
}

void _VoskSaveRestoreQavRegisters(VOSK_ADAPTER_NODE* node, std::uint32_t mode) {
  // A save always overwrites the one before it, so saving again after the registers were changed
  // would lose the original values.
  if (mode == 0) {
    for (std::uint32_t i = 0; i < TOLVA_QAV_SAVED_REGISTERS; ++i) g_qav_save.values[i] = QavRead(node, kQavCfgSavedRegisters[i]);
    g_qav_save.held = true;
    OxaDebugPrint(TOLVA_DIAG_DEBUG_FAILURE, "MAC registers being changed in QAV test SAVED !\n");
  } else if (mode == 1 && g_qav_save.held) {
    for (std::uint32_t i = 0; i < TOLVA_QAV_SAVED_REGISTERS; ++i) QavWrite(node, kQavCfgSavedRegisters[i], g_qav_save.values[i]);
    // The save is used up by the restore, so a second call with mode 1 does nothing until another
    // save is taken.
    g_qav_save.held = false;
    OxaDebugPrint(TOLVA_DIAG_DEBUG_FAILURE, "MAC registers changed during QAV test RESTORED !\n");
  }
}

OXA_STATUS _VoskConfigureQavTest(VOSK_ADAPTER_NODE* node, std::uint32_t test, VOSK_LINK_SETTINGS* link,
                                 VOSK_QAV_PARAMETERS* p) {
  OxaDebugPrint(TOLVA_DIAG_DEBUG_PROGRESS, "Entering _VoskConfigureQavTest function .....\n");
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  // Taken before anything is changed and before the first error exit, so after any return from
  // this function the caller can put the registers back with mode 1.
  _VoskSaveRestoreQavRegisters(node, 0);
  (void)OxaSetTxDescriptorType(handle, 0);
  (void)OxaSetRxDescriptorType(handle, 0);
  if (link == nullptr) {
    OxaDebugPrint(TOLVA_DIAG_DEBUG_FAILURE, "Link settings pointer doesn't point to valid object !\n");
    return 1;
  }
  std::memset(link, 0, sizeof *link);
  link->Size = sizeof *link;
  link->ForcedSpeedDuplex = 32;
  link->LoopbackMode = 1;

  p->QavModeActive = 1;
  p->TxPacketMaxSize = kQavCfgPresetMaxPacket;
  p->FetchingPolicy = 1;
  p->FetchTimerEnabled = 0;
  p->LaunchPolicy = 1;
  p->LaunchTimerEnabled = 0;
  p->NumberOfQueues = static_cast<std::uint8_t>(OxaGetTxQueueCount(handle));
  // The caller supplies this array, and it needs room for every transmit queue of the adapter,
  // since the loop below clears that many entries.
  VOSK_QAV_QUEUE_PARAMETERS* q = p->Queues;
  for (std::uint32_t i = 0; i < p->NumberOfQueues; ++i) {
    std::memset(&q[i], 0, sizeof q[i]);
    // Queues that a preset leaves alone stay disabled, with zero sizes and priorities but the
    // maximum slope, which the later range check still accepts.
    q[i].IdleSlope = TOLVA_QAV_MAX_IDLE_SLOPE;
  }
  std::uint32_t buffers = kQavCfgBuffersPerQueue;
  const std::uint64_t mac = OxaGetMacType(handle);
  switch (test) {
    case TOLVA_QAV_TEST_ONE_QUEUE:
    case TOLVA_QAV_TEST_TWO_QUEUES:
      // Queue 1 is filled in first because queue 0 then takes whatever is left of the shared 20
      // KB. On a controller with a single queue this part is skipped and the test runs as the
      // one-queue test does.
      if (test == TOLVA_QAV_TEST_TWO_QUEUES && p->NumberOfQueues > 1) {
        q[1].QueueEnabled = 1;
        q[1].TxBufferSize = 10;
        q[1].SrModeEnabled = 1;
        q[1].IdleSlope = QavCfgPresetSlope(mac, 12);
        q[1].CreditMax = kQavCfgCreditMaxSmall;
      }
      q[0].QueueEnabled = 1;
      q[0].SrModeEnabled = 1;
      q[0].IdleSlope = QavCfgPresetSlope(mac, 25);
      q[0].CreditMax = kQavCfgCreditMaxLarge;
      // In the two-queue test this gives 20 - 10 = 10 KB; in the one-queue test queue 1 was
      // cleared above, so queue 0 gets all 20. The count is checked first so that a one-entry
      // array is not read past its end.
      q[0].TxBufferSize = kQavCfgSharedBufferKb - (p->NumberOfQueues > 1 ? q[1].TxBufferSize : 0);
      break;
    case TOLVA_QAV_TEST_PRIORITY:
      link->AutoNegotiation = 1;
      link->Reserved[0] = 1;
      link->AdvertisedSpeedDuplex = 8;
      link->ForcedSpeedDuplex = 8;
      link->LoopbackMode = 2;
      // Overrides the stream-reservation launch policy set above for all tests: this one runs
      // under strict priority.
      p->LaunchPolicy = 0;
      for (std::uint32_t i = 0; i < p->NumberOfQueues; ++i) {
        q[i].QueueEnabled = 1;
        // An even share, rounded down: four queues get 5 KB each, three get 6 KB with 2 KB left
        // unassigned.
        q[i].TxBufferSize = kQavCfgSharedBufferKb / p->NumberOfQueues;
        if (i < 2) {
          q[i].SrModeEnabled = 1;
          q[i].CreditMax = kQavCfgCreditMaxLarge;
          q[i].IdleSlope = 0;
        }
      }
      buffers = kQavCfgBuffersPerQueuePriority;
      break;
    case TOLVA_QAV_TEST_CONSTANT_FETCH:
      q[0].QueueEnabled = 1;
      q[0].TxBufferSize = kQavCfgSharedBufferKb;
      q[0].SrModeEnabled = 1;
      // The full slope: 61034, or 61034 x 2 / 5 = 24413 on Zorpa.
      q[0].IdleSlope = QavCfgPresetSlope(mac, 100);
      q[0].CreditMax = kQavCfgCreditMaxLarge;
      p->FetchTimerEnabled = 1;
      break;
    default:
      OxaDebugPrint(TOLVA_DIAG_DEBUG_FAILURE, "Unknown QAV test !\n");
      return 1;
  }
  // Checked before the transmit resources are freed, so a refusal here leaves the existing ones
  // allocated.
  const TOLVA_FAMILY_RECORD* family = _OxaTolvaFamily(handle);
  if (family == nullptr || family->TxQueues == nullptr) {
    OxaDebugPrint(TOLVA_DIAG_DEBUG_FAILURE, "TxControl points to NULL !\n");
    return 1;
  }
  (void)OxaFreeTransmitResources(handle);
  // Each buffer is 16 KB unless the platform's largest contiguous allocation is smaller, in which
  // case that size is used.
  const std::uint32_t largest = OxaGetMaximumContiguousAllocationSize();
  const std::uint32_t buffer_bytes = largest < kQavCfgBufferBytes ? largest : kQavCfgBufferBytes;
  // The pool holds the buffers of all queues together: with four queues, 4 x 32 = 128, or 4 x 384
  // = 1536 for the priority test. The second call takes the per-queue number and runs only if the
  // pool was allocated.
  if (_OxaAllocateTransmitBuffers(OxaGetAdapterStructure(handle), buffers * p->NumberOfQueues, buffer_bytes,
                                  kQavCfgPoolAlignment) != OXA_SUCCESS ||
      OxaAllocateTransmitResources(handle, buffers, nullptr) != OXA_SUCCESS)
    return 1;
  // The QAV registers are programmed after the start, on the running adapter; if the start fails,
  // none of them is written and its own status goes back to the caller.
  const OXA_STATUS started = _VoskStartAdapterForTest(node, nullptr, link, true);
  if (started != OXA_SUCCESS) return started;
  OXA_STATUS status = _VoskSetQavConfigurationGlobalParameters(node, p);
  for (std::uint32_t i = 0; i < p->NumberOfQueues && status == OXA_SUCCESS; ++i)
    status = _VoskSetQavConfigurationQueueParameters(node, i, p);
  // Written even when a queue was refused; the old value is in the save area. The status returned
  // is still that of the first refusal, which also ended the loop.
  QavWrite(node, TOLVA_QAV_REG_AUXILIARY, 0);
  return status;
}
