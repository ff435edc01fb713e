// The public loopback and traffic tests of the diagnostics library and the
// services they share.
#include "diagnostics/src/voskapi_traffic.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "diagnostics/src/voskapi_runner.h"
#include "diagnostics/src/voskapi_slots.h"
#include "diagnostics/src/voskdiag_engine.h"
#include "diagnostics/src/voskdiag_multi.h"
#include "diagnostics/src/voskdiag_packet_io.h"
#include "diagnostics/src/voskdiag_registers.h"
#include "diagnostics/src/voskdiag_responder.h"
#include "diagnostics/src/voskdiag_support.h"
#include "diagnostics/src/voskdiag_words.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/oxa.h"

namespace {

using vosk_words::ClearStop;

// Passed with __LINE__ to the allocation and free calls in this file, so a block is tagged with
// the place that handled it.
constexpr const char* kSourceFile = "voskapi_traffic";

// Offload bit of segmentation and the transmit descriptor type it needs.
constexpr std::uint32_t kOffloadTso = 0x2000;
constexpr std::uint32_t kTsoTxDescriptorType = 1;

// Format kind (low 16 bits of PacketFormat) whose payload the caller supplies.
constexpr std::uint64_t kFormatKindCustomPayload = 3;


// The flag is a plain integer that belongs to the caller and may be set from another thread while
// a test runs, so it is read through atomic_ref. Just the value 1 counts as a stop request: 0 and
// 2 both read as running. A null pointer means the caller gave no way to stop, and the answer is
// false.
bool IsStopped(std::int32_t* stop) {
  return stop != nullptr &&
         std::atomic_ref<std::int32_t>(*stop).load(std::memory_order_relaxed) == 1;
}

// The test state is read by a runner's timer thread.
void SetTestState(VOSK_ADAPTER_NODE* node, VOSK_TEST_STATE state) {
  // Relaxed order is enough because the state is a lone value; a reader may not conclude from it
  // that other fields of the node are up to date.
  std::atomic_ref<VOSK_TEST_STATE>(node->TestState).store(state, std::memory_order_relaxed);
}

// Turns a null description into an empty string, because the result goes straight into a %s
// conversion, where a null pointer is undefined behaviour.
const char* StatusText(OXA_STATUS status) {
  const char* text = OxaGetStatusCodeDescription(status);
  return text != nullptr ? text : "";
}

// Reported when the adapter's function table has no routine for a slot. The preconfigured MAC and
// PHY tests compare a result with OXA_STATUS_NOT_IMPLEMENTED to decide on their generic fallback,
// so the code built here has to stay equal to that constant.
OXA_STATUS NotImplemented() {
  return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_ADAPTER, 0x0003, "Not Implemented");
}

// Result of the lock-step test that waits for link, when that wait ends without one.
OXA_STATUS NoLink() {
  return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_ADAPTER, 0x2008, "Adapter has no link");
}

// Carries informational severity, unlike the error severity of the two codes above. Callers have
// to compare with OXA_SUCCESS to notice it; a test of the severity alone would not class it as an
// error.
OXA_STATUS PacketFailedValidation() {
  return OxaMakeCode(OXA_SEVERITY_INFORMATIONAL, OXA_FACILITY_DIAGNOSTICS, 0x701A,
                     "Packet failed validation");
}

// Selects the parameters' transmit and receive queues on the adapter.
void SelectQueues(VOSK_ADAPTER_NODE* node, const VOSK_TXRX_PARAMETERS* parameters) {
  // Several traffic tests accept a null record and pass it on to their routine; for them the
  // adapter keeps the queues that are already selected.
  if (parameters == nullptr) return;
  (void)OxaSetCurrentTxQueue(node->AdapterHandle, parameters->TxQueueNumber);
  (void)OxaSetCurrentRxQueue(node->AdapterHandle, parameters->RxQueueNumber);
}

// The loopback preset of the preconfigured loopbacks.
void FillLoopbackPreset(VOSK_TXRX_PARAMETERS* p) {
  // Fields not named below stay 0, and some of those zeros matter: DontResetAdapter at 0 makes
  // RunLoopback reset the adapter first, and both queue numbers select queue 0.
  std::memset(p, 0, sizeof *p);
  p->PacketsToSend = 50000;
  p->PacketSize = 1008;
  p->MinRandomPacketSize = 100;
  p->MaxRandomPacketSize = 1024;
  p->HwStatErrorThreshold = 1;
  p->PacketFormat = 0xFF020001;
  p->PacketVerifyPercentage = 100;
  // Works together with VerifyReceiveData: RunLoopback fails a run whose VerificationErrors
  // counter is not zero, so the statistics are reset before the traffic starts.
  p->ClearStatsCounts = 1;
  p->StopOnDescWbError = 1;
  p->ConfirmEveryTransmit = 1;
  p->ContinueOnMissingPacket = 1;
  p->GenerateRandomPacketData = 1;
  p->GenerateRandomPayloadData = 1;
  // Turns on random packet sizes, for which the bounds set above are 100 and 1024.
  p->GenerateRandomPacketSize = 1;
  p->StopOnHwStatError = 1;
  p->VerifyReceiveData = 1;
}

// How one loopback entry calls its slot.
enum class LoopbackSlotCall { kNamed, kWithMode };

// Ties a slot of the function table to the two lines printed around its test. The end text is used
// as a format string, so it must take the status as %08x and then its description as %s, in that
// order.
struct LoopbackEntry {
  VOSK_TEST_SLOT slot;
  const char* begin;   // null: no begin line
  const char* end;
};

constexpr LoopbackEntry kPhyLoopback = {VOSK_SLOT_TestPhyLoopback,
                                        "\nPHY Loopback Test Beginning\n",
                                        "PHY Loopback Test ending returning %08x - %s\n"};
constexpr LoopbackEntry kMacLoopback = {VOSK_SLOT_TestMacLoopback,
                                        "\nMAC Loopback Test Beginning\n",
                                        "MAC Loopback Test ending returning %08x - %s\n"};
constexpr LoopbackEntry kPcsPhyLoopback = {VOSK_SLOT_TestPcsPhyLoopback,
                                           "\nPCS PHY Loopback Test Beginning\n",
                                           "PCS PHY Loopback Test ending returning %08x - %s\n"};
constexpr LoopbackEntry kSwitchLoopback = {VOSK_SLOT_TestSwitchLoopback,
                                           "\nSwitch Loopback Test Beginning\n",
                                           "Switch Loopback Test ending returning %08x - %s\n"};

// The common steps of the loopback tests around the slot call.
OXA_STATUS RunLoopback(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                       VOSK_LINK_SETTINGS* link_settings, std::uint16_t length,
                       std::uint64_t argument, std::int32_t* stop, VOSK_TEST_SLOT slot,
                       LoopbackSlotCall call) {
  // The flag is cleared before the arguments are checked, so even a rejected call leaves it
  // cleared. A stop request made before this point is lost; callers that care must look at the
  // flag first, as PreconfiguredArgumentsValid does.
  ClearStop(stop);
  if (node == nullptr || parameters == nullptr) return OXA_INVALID_PARAMETER;
  // The reset comes before the queue selection, so that the selection is made on the adapter as
  // the reset leaves it. A caller that has prepared the adapter itself sets DontResetAdapter to 1
  // to keep that setup.
  if (parameters->DontResetAdapter != 1) (void)OxaResetAdapter(node->AdapterHandle);
  SelectQueues(node, parameters);
  // State 1 marks a running test. No return lies between here and the store of 0 at the end, so a
  // missing routine also leaves the state at 0.
  SetTestState(node, 1);
  if (parameters->ClearStatsCounts == 1) (void)VoskResetAdapterStatistics(node);
  OXA_STATUS status;
  // With kWithMode the slot argument is not looked at: the routine comes from the general loopback
  // slot and receives the mode as an extra last argument.
  if (call == LoopbackSlotCall::kWithMode) {
    const VOSK_SLOT_TYPE_TestLoopback routine = VoskSlot<VOSK_SLOT_TestLoopback>(node);
    // The mode in the link settings wins; the node's own mode counts when no settings were given.
    // With settings holding 2 and a node holding 6, the routine gets 2.
    const std::uint32_t mode =
        link_settings != nullptr ? link_settings->LoopbackMode : node->LoopbackMode;
    status = routine != nullptr
                 ? routine(node, parameters, link_settings, length, argument, stop, mode)
                 : NotImplemented();
  } else {
    // Slots are stored without their real type, so the cast has to match the function placed
    // there. A caller using kNamed must pass a slot whose routine has the named loopback
    // signature; calling through another type is undefined behaviour.
    const auto routine =
        reinterpret_cast<VOSK_SLOT_TYPE_NamedLoopback>(node->TestFunctions.Slots[slot]);
    // The 64-bit argument is turned back into the packet pointer that the named entries widened.
    // In the other branch the same argument is passed on as a number.
    status = routine != nullptr
                 ? routine(node, parameters, link_settings, length,
                           reinterpret_cast<std::uint8_t*>(static_cast<std::uintptr_t>(argument)),
                           stop)
                 : NotImplemented();
  }
  // The counter is read once, after the routine has returned. It is not compared with an earlier
  // reading, so a count that survived from before the run and was not reset counts against this
  // run as well.
  const std::uint64_t verification_errors =
      std::atomic_ref<std::uint64_t>(node->Statistics.VerificationErrors)
          .load(std::memory_order_relaxed);
  // Verification errors take precedence over whatever the routine returned, including an error of
  // its own. With VerifyReceiveData at 0 the counter has no influence on the result.
  if (parameters->VerifyReceiveData == 1 && verification_errors != 0) {
    status = PacketFailedValidation();
  }
  SetTestState(node, 0);
  return status;
}

OXA_STATUS RunNamedLoopback(const LoopbackEntry& entry, VOSK_ADAPTER_NODE* node,
                            VOSK_TXRX_PARAMETERS* parameters, VOSK_LINK_SETTINGS* link_settings,
                            std::uint16_t length, std::uint8_t* packet, std::int32_t* stop) {
  (void)OxaDebugPrint(VOSK_DEBUG_TEST, "%s", entry.begin);
  // The packet pointer is widened to an integer so that RunLoopback can serve both these tests and
  // VoskTestLoopback, whose argument is a plain 64-bit value. RunLoopback also checks node and
  // parameters, so the begin and end lines are printed for a rejected call too.
  const OXA_STATUS status =
      RunLoopback(node, parameters, link_settings, length,
                  static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(packet)), stop,
                  entry.slot, LoopbackSlotCall::kNamed);
  (void)OxaDebugPrint(VOSK_DEBUG_TEST, entry.end, status, StatusText(status));
  return status;
}

// Preconfigured loopbacks need a stop flag that is not already set.
bool PreconfiguredArgumentsValid(VOSK_ADAPTER_NODE* node, std::int32_t* stop) {
  // RunLoopback clears the flag when it starts. Without this check a stop request made before a
  // preconfigured test would be wiped and the test would run anyway. The node must be checked here
  // because the callers read its function table or handle next.
  return node != nullptr && stop != nullptr && !IsStopped(stop);
}

// The family's preconfigured (or extended) loopback; 0xC86A0003 without it.
OXA_STATUS CallPreconfiguredSlot(VOSK_ADAPTER_NODE* node, VOSK_TEST_SLOT slot,
                                 std::uint32_t phy, std::int32_t* stop) {
  // The phy argument tells the shared routine which loopback is wanted: the MAC entries pass 0 and
  // the PHY entries pass 1. As in RunLoopback, the cast must match the function type kept in the
  // slot.
  const auto routine =
      reinterpret_cast<VOSK_SLOT_TYPE_Preconfigured>(node->TestFunctions.Slots[slot]);
  return routine != nullptr ? routine(node, phy, stop) : NotImplemented();
}

}  // namespace

// ---- Parameters ----

namespace {

// One dump line: the label padded with dots to 47 characters, a blank, the value.
void DumpLine(const char* name, const char* value) {
  // The label prefix takes 16 characters, so PacketSize gives 26 and is followed by 21 dots. A
  // name of more than 31 characters gets no dots and pushes its value to the right; snprintf cuts
  // a label that would not fit the buffer.
  char label[64];
  std::snprintf(label, sizeof label, "TxrxParameters->%s", name);
  // The dots overwrite the terminator that snprintf wrote, so the string is open while the loop
  // runs and is closed again right after it. The second loop condition keeps one byte free for
  // that.
  std::size_t used = std::strlen(label);
  while (used < 47 && used + 1 < sizeof label) label[used++] = '.';
  label[used] = '\0';
  (void)OxaDebugPrint(VOSK_DEBUG_PARAMETERS, "%s %s\n", label, value);
}

// The value is cut to 32 bits before printing, so large counts do not show in full: 0x100000005
// prints as 5, and 0xFFFFFFFF prints as -1. The longest result, -2147483648, fits the buffer
// easily.
void DumpNumber(const char* name, std::uint64_t value) {
  char text[24];
  // Printed as %d prints it: the low 32 bits as a signed number.
  std::snprintf(text, sizeof text, "%d",
                static_cast<int>(static_cast<std::uint32_t>(value & 0xFFFFFFFFu)));
  DumpLine(name, text);
}

// Shows a flag the way the tests read it, by comparing with 1. A byte holding 2 is therefore
// printed as FALSE, which is also how RunLoopback would treat it.
void DumpFlag(const char* name, std::uint8_t value) {
  DumpLine(name, value == 1 ? "TRUE" : "FALSE");
}

void DumpDashes() {
  (void)OxaDebugPrint(VOSK_DEBUG_PARAMETERS,
                      "------------------------------------------------------\n");
}

}  // namespace

// Reads the record without changing it and prints nothing for a null pointer. The fields are
// listed by hand, so a new field of VOSK_TXRX_PARAMETERS shows up here only when a line is added
// for it.
void _VoskDumpTxrxParameters(const VOSK_TXRX_PARAMETERS* p) {
  if (p == nullptr) return;
  DumpDashes();
  (void)OxaDebugPrint(VOSK_DEBUG_PARAMETERS, "           VOSK_TXRX_PARAMETERS\n");
  DumpDashes();
  (void)OxaDebugPrint(VOSK_DEBUG_PARAMETERS, "--- Packet tx/rx options ---\n");
  DumpNumber("PacketCountLimit", p->PacketCountLimit);
  DumpNumber("PacketsToReceive", p->PacketsToReceive);
  DumpNumber("PacketsToSend", p->PacketsToSend);
  DumpNumber("PacketSize", p->PacketSize);
  DumpNumber("MinRandomPacketSize", p->MinRandomPacketSize);
  DumpNumber("MaxRandomPacketSize", p->MaxRandomPacketSize);
  DumpNumber("HwStatErrorThreshold", p->HwStatErrorThreshold);
  DumpNumber("PacketPacingMicrosecondValue", p->PacketPacingMicrosecondValue);
  DumpNumber("TxQueueNumber", p->TxQueueNumber);
  DumpNumber("RxQueueNumber", p->RxQueueNumber);
  DumpNumber("TxFifoCfg", p->TxFifoCfg);
  DumpNumber("RxFifoCfg", p->RxFifoCfg);
  // Six pairs of hex digits and five dashes make 17 characters plus the terminator, which fits in
  // 24.
  char address[24];
  const std::uint8_t* a = p->ExpectedSourceAddress;
  std::snprintf(address, sizeof address, "%02x-%02x-%02x-%02x-%02x-%02x", a[0], a[1], a[2], a[3],
                a[4], a[5]);
  DumpLine("ExpectedSourceAddress", address);
  DumpNumber("NumberOfDestinationAddresses", p->NumberOfDestinationAddresses);
  DumpNumber("DiagTestMaxMissingPackets", p->DiagTestMaxMissingPackets);
  DumpNumber("EnableOffloads", p->EnableOffloads);
  (void)OxaDebugPrint(VOSK_DEBUG_PARAMETERS, "--- Miscellaneous tx/rx options ---\n");
  // Shown in hex rather than through DumpNumber because the field is made of bit groups:
  // 0xFF020001 would come out as a negative decimal number. Bits above the low 32 are not shown.
  char format[24];
  std::snprintf(format, sizeof format, "0x%x",
                static_cast<unsigned>(p->PacketFormat & 0xFFFFFFFFu));
  DumpLine("PacketFormat", format);
  DumpNumber("PacketVerifyPercentage", p->PacketVerifyPercentage);
  DumpNumber("BytesPerTransmit", p->BytesPerTransmit);
  DumpNumber("Threads", p->Threads);
  DumpNumber("TestComplexity", p->TestComplexity);
  DumpFlag("ClearStatsCounts", p->ClearStatsCounts);
  DumpFlag("StopOnDescWbError", p->StopOnDescWbError);
  DumpFlag("IgnoreLinkStatus", p->IgnoreLinkStatus);
  DumpFlag("UseVoskHardwareStats", p->UseVoskHardwareStats);
  DumpFlag("ContinueAfterVerifyError", p->ContinueAfterVerifyError);
  DumpFlag("ConfirmEveryTransmit", p->ConfirmEveryTransmit);
  DumpFlag("DontResetAdapter", p->DontResetAdapter);
  DumpFlag("DontStartAdapter", p->DontStartAdapter);
  DumpFlag("ContinueOnMissingPacket", p->ContinueOnMissingPacket);
  DumpFlag("AcceptBroadcastPackets", p->AcceptBroadcastPackets);
  DumpFlag("CalculatePacketDataCrc", p->CalculatePacketDataCrc);
  DumpFlag("GenerateRandomPacketData", p->GenerateRandomPacketData);
  DumpFlag("GenerateRandomPacketSize", p->GenerateRandomPacketSize);
  DumpFlag("GenerateRandomPayloadData", p->GenerateRandomPayloadData);
  DumpFlag("GenerateRandomPayloadSize", p->GenerateRandomPayloadSize);
  DumpFlag("SmartEchoDisabled", p->SmartEchoDisabled);
  DumpFlag("TxPacketPacingDisabled", p->TxPacketPacingDisabled);
  DumpFlag("StopOnHwStatError", p->StopOnHwStatError);
  DumpFlag("VlanStrippingEnabled", p->VlanStrippingEnabled);
  DumpFlag("VlanFilteringEnabled", p->VlanFilteringEnabled);
  DumpFlag("AddFabricTag", p->AddFabricTag);
  DumpFlag("EnableCustomProtocolInfo", p->EnableCustomProtocolInfo);
  (void)OxaDebugPrint(VOSK_DEBUG_PARAMETERS, "--- Packet/data verification options ---\n");
  DumpFlag("VerifyHwGeneratedCrc", p->VerifyHwGeneratedCrc);
  DumpFlag("VerifyPacketDataCrc", p->VerifyPacketDataCrc);
  DumpFlag("VerifyReceiveData", p->VerifyReceiveData);
  DumpFlag("RestrictToExpectedSource", p->RestrictToExpectedSource);
  DumpFlag("EnableThreadedTxrx", p->EnableThreadedTxrx);
  DumpFlag("DropBadPackets", p->DropBadPackets);
  DumpFlag("LineLoopback", p->LineLoopback);
  DumpFlag("DisableK1", p->DisableK1);
  DumpDashes();
}

std::uint32_t VoskGetTxrxThreadCount(OXA_ADAPTER_HANDLE* handle,
                                     const VOSK_TXRX_PARAMETERS* parameters) {
  // One thread is the answer for missing arguments, so a caller can use the result without a
  // separate check of its input.
  if (handle == nullptr || parameters == nullptr) return 1;
  if (parameters->EnableThreadedTxrx != 1 || parameters->Threads <= 1) return 1;
  std::uint32_t count = parameters->Threads;
  // The request is cut down to the smallest of the logical processors, transmit queues and receive
  // queues. Asking for 8 threads with 4 processors, 2 transmit queues and 16 receive queues gives
  // 2.
  const std::uint32_t limits[] = {OxaGetLogicalCpuCount(), OxaGetTxQueueCount(*handle),
                                  OxaGetRxQueueCount(*handle)};
  for (std::uint32_t limit : limits) {
    if (limit < count) count = limit;
  }
  return count;
}

// Returns the system clock's time and also stores it when a pointer is given. Being calendar time,
// it can jump when the clock is set; the link wait below uses the time-stamp counter instead.
std::uint64_t VoskGetTime(std::uint64_t* seconds) {
  const std::uint64_t now = static_cast<std::uint64_t>(std::time(nullptr));
  if (seconds != nullptr) *seconds = now;
  return now;
}

// ---- Link wait ----

namespace {

// Fixed pause used in place of polling when the link state is to be ignored.
constexpr std::uint32_t kIgnoredLinkPauseMs = 5000;
// Pause between two looks at the link. It also serves as the unit of time when no time-stamp rate
// is available.
constexpr std::uint32_t kLinkPollIntervalMs = 100;
// Extra pause after the link is reported up, or assumed to be up, before the caller goes on.
constexpr std::uint32_t kLinkSettleMs = 1000;

}  // namespace

bool _VoskWaitForLink(VOSK_ADAPTER_NODE* node, std::int32_t* stop, std::uint32_t timeout_ms,
                      std::uint8_t ignore_link) {
  if (node == nullptr) return false;
  const VOSK_SLOT_TYPE_WaitForLink family = VoskSlot<VOSK_SLOT_WaitForLink>(node);
  // A family routine replaces the whole wait. The default timeout, the polling and the settle
  // pause below then do not apply, and its nonzero result means link.
  if (family != nullptr) return family(node, stop, timeout_ms, ignore_link) != 0;
  bool link = false;
  // Ignoring the link does not mean returning at once: the call takes 5000 ms here plus the 1000
  // ms settle pause below, and then reports success. The stop flag is not looked at on this path.
  if (ignore_link == 1) {
    OxaDelayMilliseconds(kIgnoredLinkPauseMs);
    link = true;
  } else {
    // A timeout of 0 asks for the default rather than for a single look at the link.
    const std::uint64_t timeout = timeout_ms != 0 ? timeout_ms : VOSK_DEFAULT_LINK_TIMEOUT_MS;
    const std::uint64_t per_millisecond = OxaGetTimeStampsPerMillisecond();
    // Time is measured as a difference from this stamp, so the time spent in the callback and in
    // the link check counts towards the timeout when a rate is known.
    const std::uint64_t start = OxaGetTimeStamp();
    std::uint64_t polls = 0;
    for (;;) {
      // The callback gets its turn on each pass, before the link is checked, so a long wait does
      // not hold it up.
      _VoskDetermineAndRunTxRxCallback(node);
      // Link is tested before the stop flag and the timeout. A link that is up therefore wins over
      // a stop request seen in the same pass, and at least one look is taken even with a very
      // short timeout.
      if (_VoskCheckForValidLinkState(node)) {
        link = true;
        break;
      }
      if (IsStopped(stop)) break;
      // Without a time-stamp rate the polls themselves measure the time.
      const std::uint64_t elapsed = per_millisecond != 0
                                        ? (OxaGetTimeStamp() - start) / per_millisecond
                                        : polls * kLinkPollIntervalMs;
      // The timeout is tested after a look and before the next pause. Without a time-stamp rate
      // and with a timeout of 250 ms, the looks come at 0, 100, 200 and 300 ms, and the fourth one
      // gives up.
      if (elapsed >= timeout) break;
      OxaDelayMilliseconds(kLinkPollIntervalMs);
      ++polls;
    }
  }
  // Only a wait that ends with link pays for the settle pause; a timeout or a stop returns right
  // away.
  if (link) OxaDelayMilliseconds(kLinkSettleMs);
  return link;
}

// Public form that always respects the link state. A timeout of 0 is passed on and, without a
// family routine, becomes the default.
bool VoskWaitForLink(VOSK_ADAPTER_NODE* node, std::int32_t* stop, std::uint32_t timeout_ms) {
  if (node == nullptr) return false;
  return _VoskWaitForLink(node, stop, timeout_ms, 0);
}

// ---- Loopback tests ----

OXA_STATUS VoskTestPhyLoopback(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                               VOSK_LINK_SETTINGS* link_settings, std::uint16_t length,
                               std::uint8_t* packet, std::int32_t* stop) {
  // The four named tests differ just in their LoopbackEntry; argument checks, reset, queue
  // selection and verification are common to them and sit in RunLoopback.
  return RunNamedLoopback(kPhyLoopback, node, parameters, link_settings, length, packet, stop);
}

OXA_STATUS VoskTestMacLoopback(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                               VOSK_LINK_SETTINGS* link_settings, std::uint16_t length,
                               std::uint8_t* packet, std::int32_t* stop) {
  return RunNamedLoopback(kMacLoopback, node, parameters, link_settings, length, packet, stop);
}

OXA_STATUS VoskTestPcsPhyLoopback(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                  VOSK_LINK_SETTINGS* link_settings, std::uint16_t length,
                                  std::uint8_t* packet, std::int32_t* stop) {
  return RunNamedLoopback(kPcsPhyLoopback, node, parameters, link_settings, length, packet, stop);
}

OXA_STATUS VoskTestSwitchLoopback(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                  VOSK_LINK_SETTINGS* link_settings, std::uint16_t length,
                                  std::uint8_t* packet, std::int32_t* stop) {
  return RunNamedLoopback(kSwitchLoopback, node, parameters, link_settings, length, packet, stop);
}

OXA_STATUS VoskTestTcvrLoopback(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                VOSK_LINK_SETTINGS* link_settings, std::uint16_t length,
                                std::uint8_t* packet, std::int32_t* stop) {
  // A null node is answered here so that it gets its own message. The stop flag is still cleared,
  // which matches what RunLoopback does with a rejected call.
  if (node == nullptr) {
    ClearStop(stop);
    (void)OxaDebugPrint(VOSK_DEBUG_ENTERING, "VoskTestTcvrLoopback Adapter node is invalid\n");
    return OXA_INVALID_PARAMETER;
  }
  (void)OxaDebugPrint(VOSK_DEBUG_ENTERING, "Calling VoskFuncTestTcvrLoopback\n");
  // Goes to RunLoopback directly instead of through RunNamedLoopback, so this test prints no begin
  // or end line with the status.
  return RunLoopback(node, parameters, link_settings, length,
                     static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(packet)), stop,
                     VOSK_SLOT_TestTcvrLoopback, LoopbackSlotCall::kNamed);
}

OXA_STATUS VoskTestLoopback(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                            VOSK_LINK_SETTINGS* link_settings, std::uint16_t length,
                            std::uint64_t argument, std::int32_t* stop) {
  // The routine also receives the loopback mode, taken from the link settings or else from the
  // node. The slot given here is not used for the lookup, because kWithMode has its own.
  const OXA_STATUS status = RunLoopback(node, parameters, link_settings, length, argument, stop,
                                        VOSK_SLOT_TestLoopback, LoopbackSlotCall::kWithMode);
  (void)OxaDebugPrint(VOSK_DEBUG_TEST, "Loopback Test ending returning %08x - %s\n",
                      status, StatusText(status));
  return status;
}

OXA_STATUS VoskTestPreconfiguredMacLoopback(VOSK_ADAPTER_NODE* node, std::int32_t* stop) {
  if (!PreconfiguredArgumentsValid(node, stop)) return OXA_INVALID_PARAMETER;
  // The family's own test is tried first. The generic MAC loopback follows when the slot is empty
  // or when the routine itself answers that it is not implemented; any other status, success or
  // failure, is final.
  const OXA_STATUS status = CallPreconfiguredSlot(node, VOSK_SLOT_PreconfiguredLoopbackTest, 0, stop);
  if (status != OXA_STATUS_NOT_IMPLEMENTED) return status;
  (void)OxaDebugPrint(VOSK_DEBUG_TEST, "Using generic preconfigured MAC loopback\n");
  VOSK_TXRX_PARAMETERS parameters;
  // The preset lets the generic test reset the adapter and the statistics again, so whatever the
  // family attempt left behind is not carried into the run.
  FillLoopbackPreset(&parameters);
  return VoskTestMacLoopback(node, &parameters, nullptr, 0, nullptr, stop);
}

OXA_STATUS VoskTestPreconfiguredPhyLoopback(VOSK_ADAPTER_NODE* node, std::int32_t* stop) {
  if (!PreconfiguredArgumentsValid(node, stop)) return OXA_INVALID_PARAMETER;
  // Uses the same slot as the MAC test, with 1 instead of 0 to ask for the PHY loopback. The rule
  // for falling back is the same too.
  const OXA_STATUS status = CallPreconfiguredSlot(node, VOSK_SLOT_PreconfiguredLoopbackTest, 1, stop);
  if (status != OXA_STATUS_NOT_IMPLEMENTED) return status;
  (void)OxaDebugPrint(VOSK_DEBUG_TEST, "Using generic preconfigured PHY loopback\n");
  VOSK_TXRX_PARAMETERS parameters;
  FillLoopbackPreset(&parameters);
  // Media type 0 is tested with the PHY loopback and any other type with the transceiver loopback.
  // This choice is made only in the generic path; a family routine decides for itself.
  if (OxaGetMediaType(node->AdapterHandle) != 0) {
    return VoskTestTcvrLoopback(node, &parameters, nullptr, 0, nullptr, stop);
  }
  return VoskTestPhyLoopback(node, &parameters, nullptr, 0, nullptr, stop);
}

OXA_STATUS VoskTestPreconfiguredSwitchLoopback(VOSK_ADAPTER_NODE* node, std::int32_t* stop) {
  // No preconfigured family slot is asked for the switch loopback; the preset goes straight to the
  // named test, which reports not implemented if its own slot is empty.
  if (!PreconfiguredArgumentsValid(node, stop)) return OXA_INVALID_PARAMETER;
  (void)OxaDebugPrint(VOSK_DEBUG_TEST, "Using generic preconfigured Switch loopback\n");
  VOSK_TXRX_PARAMETERS parameters;
  FillLoopbackPreset(&parameters);
  return VoskTestSwitchLoopback(node, &parameters, nullptr, 0, nullptr, stop);
}

OXA_STATUS VoskTestPreconfiguredPcsPhyLoopback(VOSK_ADAPTER_NODE* node, std::int32_t* stop) {
  // Like the switch test, this goes directly to the named test with the preset, without trying a
  // preconfigured slot first.
  if (!PreconfiguredArgumentsValid(node, stop)) return OXA_INVALID_PARAMETER;
  (void)OxaDebugPrint(VOSK_DEBUG_TEST, "Using generic preconfigured PHY PCS loopback\n");
  VOSK_TXRX_PARAMETERS parameters;
  FillLoopbackPreset(&parameters);
  return VoskTestPcsPhyLoopback(node, &parameters, nullptr, 0, nullptr, stop);
}

OXA_STATUS VoskTestPreconfiguredExtendedMacLoopback(VOSK_ADAPTER_NODE* node, std::int32_t* stop) {
  if (!PreconfiguredArgumentsValid(node, stop)) return OXA_INVALID_PARAMETER;
  // There is no generic form of the extended loopback, so an empty slot comes back to the caller
  // as not implemented.
  return CallPreconfiguredSlot(node, VOSK_SLOT_PreconfiguredExtendedLoopbackTest, 0, stop);
}

OXA_STATUS VoskTestPreconfiguredExtendedPhyLoopback(VOSK_ADAPTER_NODE* node, std::int32_t* stop) {
  if (!PreconfiguredArgumentsValid(node, stop)) return OXA_INVALID_PARAMETER;
  return CallPreconfiguredSlot(node, VOSK_SLOT_PreconfiguredExtendedLoopbackTest, 1, stop);
}

namespace {

constexpr std::uint64_t kMacLoopbackTestId = 5;

bool IsPhyLoopbackMode(VOSK_LOOPBACK_MODE mode) { return mode == 2 || mode == 3; }

}  // namespace

// Picks the preconfigured test from the node's loopback mode: 2 and 3 run the PHY test, 6 runs the
// switch test, and every other mode, 0 included, runs the MAC test if the adapter supports it.
// Support is asked for in the MAC case only. The stop flag is checked by the chosen test.
OXA_STATUS VoskTestLoopbackByMode(VOSK_ADAPTER_NODE* node, std::int32_t* stop) {
  if (node == nullptr) return OXA_INVALID_PARAMETER;
  if (IsPhyLoopbackMode(node->LoopbackMode)) return VoskTestPreconfiguredPhyLoopback(node, stop);
  if (node->LoopbackMode == 6) {
    (void)OxaDebugPrint(VOSK_DEBUG_TEST, "And here comes the Switch loopback test...\n");
    return VoskTestPreconfiguredSwitchLoopback(node, stop);
  }
  if (VoskIsTestSupported(node, kMacLoopbackTestId)) {
    return VoskTestPreconfiguredMacLoopback(node, stop);
  }
  return NotImplemented();
}

// Differs from VoskTestLoopbackByMode in having no branch for mode 6: a node in that mode takes
// the MAC path here, with its support check.
OXA_STATUS VoskTestExtendedLoopback(VOSK_ADAPTER_NODE* node, std::int32_t* stop) {
  if (node == nullptr) return OXA_INVALID_PARAMETER;
  if (IsPhyLoopbackMode(node->LoopbackMode)) {
    return VoskTestPreconfiguredExtendedPhyLoopback(node, stop);
  }
  if (VoskIsTestSupported(node, kMacLoopbackTestId)) {
    return VoskTestPreconfiguredExtendedMacLoopback(node, stop);
  }
  return NotImplemented();
}

// Runs the general loopback with segmentation offload turned on. The order matters: the adapter is
// reset, then offloads and descriptor type are set, and then the loopback runs with its own reset
// suppressed.
OXA_STATUS VoskTestPreconfiguredTso(VOSK_ADAPTER_NODE* node, std::int32_t* stop) {
  if (!PreconfiguredArgumentsValid(node, stop)) return OXA_INVALID_PARAMETER;
  const OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  (void)OxaResetAdapter(handle);
  // Read after the reset, so the mode restored at the end is the one the adapter had once it was
  // reset, not the one from before this call.
  const std::uint32_t saved_offloads = OxaGetEnabledOffloads(handle);
  (void)OxaSetOffloadMode(handle, kOffloadTso);
  (void)OxaSetTxDescriptorType(handle, kTsoTxDescriptorType);
  // Starts at 0 so that the upper size bound below has a defined value even if the query, whose
  // status is ignored, writes nothing.
  std::uint32_t max_frame = 0;
  (void)OxaGetMaximumFrameSize(handle, &max_frame);
  VOSK_TXRX_PARAMETERS p;
  std::memset(&p, 0, sizeof p);
  p.PacketsToSend = 50000;
  p.PacketSize = 1008;
  p.MinRandomPacketSize = 64;
  p.MaxRandomPacketSize = max_frame;
  p.HwStatErrorThreshold = 1;
  p.PacketFormat = 0xFF060001;
  p.EnableOffloads = kOffloadTso;
  p.ClearStatsCounts = 1;
  p.StopOnDescWbError = 1;
  p.ConfirmEveryTransmit = 1;
  // Keeps RunLoopback from resetting the adapter again, which could undo the offload mode and
  // descriptor type set above.
  p.DontResetAdapter = 1;
  p.ContinueOnMissingPacket = 1;
  p.GenerateRandomPacketData = 1;
  p.GenerateRandomPayloadData = 1;
  p.GenerateRandomPacketSize = 1;
  p.StopOnHwStatError = 1;
  p.VerifyReceiveData = 1;
  // No link settings are passed, so the loopback mode comes from the node. The status is held back
  // until the offload mode has been restored, whatever the result was.
  const OXA_STATUS status = VoskTestLoopback(node, &p, nullptr, 0, 0, stop);
  (void)OxaSetOffloadMode(handle, saved_offloads);
  return status;
}

// ---- Traffic tests ----

OXA_STATUS VoskTestTransmit(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                            VOSK_LINK_SETTINGS* link_settings, std::uint8_t* destination,
                            std::uint16_t length, std::uint8_t* data, std::int32_t* stop) {
  // The flag is cleared first, so a stop request counts from the start of this call on. To end the
  // test, another thread has to set it to 1 while the routine runs.
  ClearStop(stop);
  if (node == nullptr || parameters == nullptr) return OXA_INVALID_PARAMETER;
  (void)OxaDebugPrint(VOSK_DEBUG_PARAMETERS, "Entering VoskTestTransmit\n");
  // Checked before the adapter is touched. The kind sits in the low 16 bits, so 0xFF010003 is a
  // custom payload and needs data and a length, while 0xFF010001 passes without them.
  if ((parameters->PacketFormat & 0xFFFF) == kFormatKindCustomPayload &&
      (data == nullptr || length == 0)) {
    return OXA_INVALID_PARAMETER;
  }
  (void)OxaDebugPrint(VOSK_DEBUG_PARAMETERS, "Setting queues: TX Queue: %d, RX Queue: %d\n",
                      static_cast<int>(parameters->TxQueueNumber),
                      static_cast<int>(parameters->RxQueueNumber));
  SelectQueues(node, parameters);
  (void)_VoskStartAdapterForTest(node, parameters, link_settings, false);
  const VOSK_SLOT_TYPE_TestTransmit routine = VoskSlot<VOSK_SLOT_TestTransmit>(node);
  if (routine == nullptr) return NotImplemented();
  // Set after the slot has been found, so a missing routine never shows up as a running test. The
  // state goes back to 0 as soon as the routine returns, whatever its status.
  SetTestState(node, 1);
  const OXA_STATUS status =
      routine(node, parameters, link_settings, destination, length, data, stop);
  SetTestState(node, 0);
  return status;
}

OXA_STATUS VoskTestTransmitAndReceive(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                      VOSK_LINK_SETTINGS* link_settings,
                                      std::uint8_t* destination, std::uint16_t length,
                                      std::uint8_t* data, std::int32_t* stop) {
  ClearStop(stop);
  if (node == nullptr) return OXA_INVALID_PARAMETER;
  (void)OxaDebugPrint(VOSK_DEBUG_ENTERING, "Entering %s\n", "VoskTestTransmitAndReceive");
  // Unlike the transmit test, this one accepts null parameters: the queue selection is skipped,
  // and the null goes on to the start call and to the routine.
  SelectQueues(node, parameters);
  (void)_VoskStartAdapterForTest(node, parameters, link_settings, true);
  const VOSK_SLOT_TYPE_TestTransmit routine = VoskSlot<VOSK_SLOT_TestTransmitAndReceive>(node);
  if (routine == nullptr) return NotImplemented();
  SetTestState(node, 1);
  const OXA_STATUS status =
      routine(node, parameters, link_settings, destination, length, data, stop);
  SetTestState(node, 0);
  return status;
}

OXA_STATUS VoskTestTransmitAndReceiveLockStep(VOSK_ADAPTER_NODE* node,
                                              VOSK_TXRX_PARAMETERS* parameters,
                                              std::uint8_t* destination, std::uint16_t length,
                                              std::uint64_t argument, std::int32_t* stop) {
  // The stop flag is not cleared on this path, so a request that is already set reaches the
  // routine. Null parameters are accepted and leave the queues as they are.
  if (node == nullptr) return OXA_INVALID_PARAMETER;
  SelectQueues(node, parameters);
  (void)_VoskStartAdapterForTest(node, parameters, nullptr, true);
  const VOSK_SLOT_TYPE_LockStep routine = VoskSlot<VOSK_SLOT_TestTransmitAndReceiveLockStep>(node);
  if (routine == nullptr) return NotImplemented();
  SetTestState(node, 1);
  const OXA_STATUS status = routine(node, parameters, destination, length, argument, stop);
  SetTestState(node, 0);
  return status;
}

OXA_STATUS VoskTestLockStepUntilReceived(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                         VOSK_LINK_SETTINGS* link_settings,
                                         std::uint8_t* destination, std::uint16_t length,
                                         std::uint64_t argument, std::int32_t* stop) {
  // All three pointers are needed here: the parameters steer the repeat loop and the link wait,
  // and without a stop flag the loop could repeat for as long as packets go missing.
  if (node == nullptr || parameters == nullptr || stop == nullptr) return OXA_INVALID_PARAMETER;
  ClearStop(stop);
  (void)_VoskStartAdapterForTest(node, parameters, link_settings, true);
  // Statistics are reset before the repeat loop, not inside it, so this function lets the counts
  // add up over all the repeats of one call.
  if (parameters->ClearStatsCounts == 1) (void)VoskResetAdapterStatistics(node);
  OxaDelayMilliseconds(1500);
  // The timeout of 0 selects the default of the link wait. With IgnoreLinkStatus at 1 the general
  // wait pauses and then reports link, so NoLink is not returned on that path.
  if (!_VoskWaitForLink(node, stop, 0, parameters->IgnoreLinkStatus)) return NoLink();
  const VOSK_SLOT_TYPE_LockStep routine = VoskSlot<VOSK_SLOT_TestTransmitAndReceiveLockStep>(node);
  if (routine == nullptr) return NotImplemented();
  SetTestState(node, 1);
  OXA_STATUS status;
  // Repeats for one outcome only, a packet that did not arrive, and only while
  // ContinueOnMissingPacket is 1 and nobody has asked to stop. Two missing packets followed by a
  // success make three calls of the routine and return success; any other error ends the loop at
  // once.
  do {
    status = routine(node, parameters, destination, length, argument, stop);
  } while (status == VOSK_CODE_EXPECTED_PACKET_NOT_RECEIVED &&
           parameters->ContinueOnMissingPacket == 1 && !IsStopped(stop));
  SetTestState(node, 0);
  // A requested stop is a normal end, so it replaces the last status, even when that status was an
  // error.
  if (IsStopped(stop)) status = OXA_SUCCESS;
  return status;
}

OXA_STATUS VoskTestCustomBlastTransmit(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                       VOSK_LINK_SETTINGS* link_settings,
                                       std::uint8_t* destination, const char* file_name,
                                       std::int32_t* stop) {
  ClearStop(stop);
  if (node == nullptr || parameters == nullptr) return OXA_INVALID_PARAMETER;
  // A custom payload comes from a file in this test, so a file name takes the place of the data
  // and length that VoskTestTransmit asks for. Other formats may pass a null name.
  if ((parameters->PacketFormat & 0xFFFF) == kFormatKindCustomPayload && file_name == nullptr) {
    return OXA_INVALID_PARAMETER;
  }
  // This entry neither resets or starts the adapter nor selects queues; parameters and link
  // settings go to the routine untouched.
  const VOSK_SLOT_TYPE_TestCustomBlastTransmit routine =
      VoskSlot<VOSK_SLOT_TestCustomBlastTransmit>(node);
  if (routine == nullptr) return NotImplemented();
  SetTestState(node, 1);
  const OXA_STATUS status = routine(node, parameters, link_settings, destination, file_name, stop);
  SetTestState(node, 0);
  return status;
}

OXA_STATUS VoskTestReceive(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                           VOSK_LINK_SETTINGS* link_settings, std::uint16_t length,
                           std::uint64_t argument, std::int32_t* stop) {
  ClearStop(stop);
  if (node == nullptr || parameters == nullptr) return OXA_INVALID_PARAMETER;
  // The link reset depends on both conditions. With DontResetAdapter at 1 the link settings are
  // not applied here, even when they are given; they still reach the routine.
  if (parameters->DontResetAdapter != 1) {
    (void)OxaResetAdapter(node->AdapterHandle);
    if (link_settings != nullptr) (void)OxaResetLink(node->AdapterHandle, link_settings, nullptr);
  }
  (void)OxaSetCurrentRxQueue(node->AdapterHandle, parameters->RxQueueNumber);
  // Only the receive queue has been selected above; the transmit queue stays as it was, since this
  // test is about receiving.
  const VOSK_SLOT_TYPE_TestReceive routine = VoskSlot<VOSK_SLOT_TestReceive>(node);
  if (routine == nullptr) return NotImplemented();
  SetTestState(node, 1);
  const OXA_STATUS status = routine(node, parameters, link_settings, length, argument, stop);
  SetTestState(node, 0);
  return status;
}

OXA_STATUS VoskTestTransmitAndReceiveUntilStopped(VOSK_ADAPTER_NODE* node,
                                                  VOSK_TXRX_PARAMETERS* parameters,
                                                  std::uint64_t argument, std::int32_t* stop) {
  ClearStop(stop);
  if (node == nullptr) return OXA_INVALID_PARAMETER;
  // Null parameters are allowed, as in the transmit and receive test. The adapter is neither reset
  // nor started here, so its current setup is what the routine meets.
  SelectQueues(node, parameters);
  const VOSK_SLOT_TYPE_UntilStopped routine =
      VoskSlot<VOSK_SLOT_TestTransmitAndReceiveUntilStopped>(node);
  if (routine == nullptr) return NotImplemented();
  SetTestState(node, 1);
  const OXA_STATUS status = routine(node, parameters, argument, stop);
  SetTestState(node, 0);
  return status;
}

OXA_STATUS VoskTestTransmitAndReceiveSamePacket(VOSK_ADAPTER_NODE* node,
                                                VOSK_TXRX_PARAMETERS* parameters,
                                                std::uint8_t* destination, std::uint16_t length,
                                                std::uint8_t* data, std::int32_t* stop) {
  // A plain hand-over to the family routine: the stop flag is not cleared, the queues are not
  // selected and TestState is not changed, so an observer of the state does not see this test as
  // running.
  if (node == nullptr) return OXA_INVALID_PARAMETER;
  const VOSK_SLOT_TYPE_SamePacket routine =
      VoskSlot<VOSK_SLOT_TransmitAndReceiveSamePacket>(node);
  if (routine == nullptr) return NotImplemented();
  return routine(node, parameters, destination, length, data, stop);
}

OXA_STATUS VoskTestSender(VOSK_ADAPTER_NODE* node, std::uint32_t packets_to_send,
                          VOSK_LINK_SETTINGS* link_settings, std::uint16_t length,
                          std::uint64_t argument, std::int32_t* stop) {
  ClearStop(stop);
  if (node == nullptr) return OXA_INVALID_PARAMETER;
  // Without link settings the link is left alone. There is no parameter record in this test; the
  // packet count travels as a plain argument.
  if (link_settings != nullptr) (void)OxaResetLink(node->AdapterHandle, link_settings, nullptr);
  const VOSK_SLOT_TYPE_TestSender routine = VoskSlot<VOSK_SLOT_TestSender>(node);
  if (routine == nullptr) return NotImplemented();
  SetTestState(node, 1);
  const OXA_STATUS status = routine(node, packets_to_send, link_settings, length, argument, stop);
  SetTestState(node, 0);
  return status;
}

OXA_STATUS VoskTestResponder(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                             VOSK_LINK_SETTINGS* link_settings, std::int32_t* stop) {
  ClearStop(stop);
  if (node == nullptr) return OXA_INVALID_PARAMETER;
  // Null parameters keep the current queues. The stop flag was cleared on entry, so a request to
  // stop the responder has to come after that.
  SelectQueues(node, parameters);
  const VOSK_SLOT_TYPE_Feature routine = VoskSlot<VOSK_SLOT_TestResponder>(node);
  if (routine == nullptr) return NotImplemented();
  SetTestState(node, 1);
  const OXA_STATUS status = routine(node, parameters, link_settings, stop);
  SetTestState(node, 0);
  return status;
}

// ---- Fixed-speed pair ----

namespace {

enum class FixedSpeedSide { kTransmit, kReceive };

// Link settings and pacing of one side of the fixed-speed pair.
void ApplyFixedSpeed(FixedSpeedSide side, std::uint32_t speed, VOSK_LINK_SETTINGS* link,
                     VOSK_TXRX_PARAMETERS* parameters) {
  // Pacing is set on the transmit side only; the receive side keeps the value its record was
  // allocated with.
  const bool transmit = side == FixedSpeedSide::kTransmit;
  // The speed values are the same bits as in kNetworkSpeeds, such as 8 for 100 mbit full and 0x20
  // for 1 gb full. Sending at 8 advertises 8 with a pacing of 300, while receiving at 4 or 8
  // advertises and forces 4. Slower links get longer pacing.
  switch (speed) {
    case 1:
    case 2:
      // The two 10 mbit speeds are the ones that turn auto-negotiation off and force the requested
      // speed.
      link->AutoNegotiation = 0;
      link->AdvertisedSpeedDuplex = speed;
      link->ForcedSpeedDuplex = speed;
      if (transmit) parameters->PacketPacingMicrosecondValue = 500;
      return;
    case 4:
    case 8:
      link->AutoNegotiation = 1;
      if (transmit) {
        link->AdvertisedSpeedDuplex = speed;
        parameters->PacketPacingMicrosecondValue = 300;
      } else {
        link->AdvertisedSpeedDuplex = 4;
        link->ForcedSpeedDuplex = 4;
      }
      return;
    case 0x20:
    case 0x400:
      link->AutoNegotiation = 1;
      link->AdvertisedSpeedDuplex = speed;
      if (transmit) {
        parameters->PacketPacingMicrosecondValue = 2;
      } else {
        link->ForcedSpeedDuplex = speed;
      }
      return;
    case 16:
      // Only the receive side has a rule for 16, which it runs as 0x20. The transmit side leaves
      // the switch and takes the common ending below.
      if (!transmit) {
        link->AutoNegotiation = 1;
        link->AdvertisedSpeedDuplex = 0x20;
        link->ForcedSpeedDuplex = 0x20;
        return;
      }
      break;
    default:
      break;
  }
  // Reached by speeds without a rule of their own, such as 0x80. The advertised speeds stay as
  // they were read from the adapter, so the link negotiates among those instead of being held to
  // the requested speed.
  link->AutoNegotiation = 1;
  link->ForcedSpeedDuplex = 0;
}

OXA_STATUS RunFixedSpeed(FixedSpeedSide side, VOSK_TEST_SLOT slot, VOSK_ADAPTER_NODE* node,
                         std::uint32_t speed, std::uint64_t packet_count, std::int32_t* stop) {
  if (node == nullptr) return OXA_INVALID_PARAMETER;
  VOSK_LINK_SETTINGS link;
  // Cleared and given its size before the query, so the fields are defined even when the query,
  // whose status is ignored, fills in nothing. The settings are read before the adapter is reset.
  std::memset(&link, 0, sizeof link);
  link.Size = sizeof link;
  (void)OxaGetLinkSettings(node->AdapterHandle, &link);
  (void)OxaResetAdapter(node->AdapterHandle);
  // This function owns the record and frees it before returning. A failed allocation is reported
  // as an invalid parameter.
  VOSK_TXRX_PARAMETERS* parameters = VoskAllocateTxrxParameters(0);
  if (parameters == nullptr) return OXA_INVALID_PARAMETER;
  if (side == FixedSpeedSide::kTransmit) {
    parameters->PacketsToSend = packet_count;
    parameters->GenerateRandomPacketData = 1;
    parameters->PacketFormat = 0xFF010001;
    parameters->PacketSize = 1024;
  } else {
    parameters->PacketsToReceive = packet_count;
  }
  // Comes after the side's own fields and changes only the link settings and the pacing, so the
  // packet counts set above stay in force.
  ApplyFixedSpeed(side, speed, &link, parameters);
  const auto routine = reinterpret_cast<VOSK_SLOT_TYPE_FixedSpeed>(node->TestFunctions.Slots[slot]);
  // Starts as not implemented so that an empty slot does not need a return of its own; every path
  // from here runs through the free below.
  OXA_STATUS status = NotImplemented();
  if (routine != nullptr) {
    SetTestState(node, 1);
    status = routine(node, &link, parameters, stop);
    SetTestState(node, 0);
  }
  OxaFreeMemory(parameters, kSourceFile, __LINE__);
  return status;
}

}  // namespace

OXA_STATUS VoskTestFixedSpeedTransmit(VOSK_ADAPTER_NODE* node, std::uint32_t speed,
                                      std::uint64_t packet_count, std::int32_t* stop) {
  return RunFixedSpeed(FixedSpeedSide::kTransmit, VOSK_SLOT_TestFixedSpeedTransmit, node, speed,
                       packet_count, stop);
}

OXA_STATUS VoskTestFixedSpeedReceive(VOSK_ADAPTER_NODE* node, std::uint32_t speed,
                                     std::uint64_t packet_count, std::int32_t* stop) {
  return RunFixedSpeed(FixedSpeedSide::kReceive, VOSK_SLOT_TestFixedSpeedReceive, node, speed,
                       packet_count, stop);
}

// ---- Peer pair and responder services ----

namespace {

// The record and link settings both peer entries start from; null when the
// record cannot be allocated.
VOSK_TXRX_PARAMETERS* PreparePeer(VOSK_ADAPTER_NODE* node, VOSK_LINK_SETTINGS* link) {
  // The caller provides the storage for the link settings and becomes the owner of the returned
  // record, which it has to free. The settings are filled in before the allocation, but are not
  // completed when that fails.
  std::memset(link, 0, sizeof *link);
  link->Size = sizeof *link;
  (void)OxaGetLinkSettings(node->AdapterHandle, link);
  (void)OxaResetAdapter(node->AdapterHandle);
  VOSK_TXRX_PARAMETERS* parameters = VoskAllocateTxrxParameters(0);
  if (parameters == nullptr) return nullptr;
  parameters->GenerateRandomPacketData = 1;
  parameters->PacketFormat = 0xFF010001;
  parameters->PacketSize = 1024;
  parameters->AcceptBroadcastPackets = 1;
  parameters->DisableK1 = 1;
  // Overrides what the query returned: both peer entries run with auto-negotiation on and loopback
  // off, whatever the adapter was set to before. The advertised speed is left for the caller to
  // choose.
  link->AutoNegotiation = 1;
  link->LoopbackMode = 0;
  return parameters;
}

}  // namespace

OXA_STATUS VoskPeerTransmitOnRequest(VOSK_ADAPTER_NODE* node, std::uint32_t speed,
                                     std::int32_t* stop) {
  if (node == nullptr) return OXA_INVALID_PARAMETER;
  VOSK_LINK_SETTINGS link;
  VOSK_TXRX_PARAMETERS* parameters = PreparePeer(node, &link);
  if (parameters == nullptr) return OXA_INVALID_PARAMETER;
  parameters->ConfirmEveryTransmit = 1;
  // Pacing has to be enabled for the pacing values chosen below to have an effect.
  parameters->TxPacketPacingDisabled = 0;
  // Speeds are grouped by rate and the full-duplex bit is advertised: 1 becomes 2, and 4 becomes
  // 8. Any other speed is advertised as given, with the shortest pacing, so 0x20 stays 0x20 with a
  // pacing of 2.
  if (speed == 1 || speed == 2) {
    link.AdvertisedSpeedDuplex = 2;
    parameters->PacketPacingMicrosecondValue = 500;
  } else if (speed == 4 || speed == 8) {
    link.AdvertisedSpeedDuplex = 8;
    parameters->PacketPacingMicrosecondValue = 300;
  } else {
    link.AdvertisedSpeedDuplex = speed;
    parameters->PacketPacingMicrosecondValue = 2;
  }
  SetTestState(node, 1);
  const OXA_STATUS status = _VoskPeerTransmitOnRequest(node, &link, parameters, stop);
  SetTestState(node, 0);
  OxaFreeMemory(parameters, kSourceFile, __LINE__);
  return status;
}

OXA_STATUS VoskPeerReceiveAndCollect(VOSK_ADAPTER_NODE* node, std::uint32_t speed,
                                     std::uint64_t packet_count, std::int32_t* stop,
                                     VOSK_IEEE_STATISTICS* statistics) {
  if (node == nullptr) return OXA_INVALID_PARAMETER;
  VOSK_LINK_SETTINGS link;
  VOSK_TXRX_PARAMETERS* parameters = PreparePeer(node, &link);
  if (parameters == nullptr) return OXA_INVALID_PARAMETER;
  // The same count goes into both fields, so the number of packets to send and the number to
  // receive agree.
  parameters->PacketsToSend = packet_count;
  parameters->PacketsToReceive = packet_count;
  // Unlike the transmitting peer, this side advertises the speed exactly as given and sets no
  // pacing.
  link.AdvertisedSpeedDuplex = speed;
  SetTestState(node, 1);
  const OXA_STATUS status = _VoskPeerReceiveAndCollect(node, &link, parameters, stop, statistics);
  SetTestState(node, 0);
  OxaFreeMemory(parameters, kSourceFile, __LINE__);
  return status;
}

OXA_STATUS VoskSendResponderCommand(VOSK_ADAPTER_NODE* node, std::uint8_t* destination,
                                    std::uint32_t command, std::uint8_t* data, std::uint32_t size) {
  if (node == nullptr || destination == nullptr) return OXA_INVALID_PARAMETER;
  // The command frame holds at most 70 data bytes.
  if (data != nullptr && size > VOSK_COMMAND_DATA_SIZE) return OXA_INVALID_PARAMETER;
  return _VoskSendResponderCommand(node, destination, command, data, size);
}

OXA_STATUS VoskFindResponder(VOSK_ADAPTER_NODE* node, std::uint8_t* responder,
                             VOSK_LINK_SETTINGS* link_settings, std::int32_t* stop) {
  if (node == nullptr || responder == nullptr) return OXA_INVALID_PARAMETER;
  // Stands in for a missing stop flag, so the search gets a valid pointer in any case. Nobody else
  // can set it, which means such a search cannot be stopped from outside.
  std::int32_t local_stop = 0;
  if (stop == nullptr) stop = &local_stop;
  (void)_VoskStartAdapterForTest(node, nullptr, link_settings, true);
  return _VoskFindResponder(node, responder, link_settings, stop);
}

// ---- Network tests ----

namespace {

// Packet count used when the caller of the network test passes 0.
constexpr std::uint32_t kNetworkDefaultPackets = 20000;
constexpr std::uint32_t kNetworkPacketFormat = 0xFF020001;
// Repeats after the first run, so one test makes at most six lock-step runs.
constexpr std::uint32_t kNetworkRepeats = 5;
constexpr std::uint32_t kNetworkPauseBeforeLastMs = 3000;

OXA_STATUS RunNetworkLockStep(VOSK_ADAPTER_NODE* node, VOSK_LINK_SETTINGS* link_settings,
                              std::uint32_t count, std::uint8_t* responder, std::int32_t* stop) {
  return _VoskRunDefaultLockStep(node, count, link_settings, 0, 0, kNetworkPacketFormat, responder,
                                 stop);
}

}  // namespace

OXA_STATUS VoskTestNetwork(VOSK_ADAPTER_NODE* node, VOSK_LINK_SETTINGS* link_settings,
                           std::uint32_t packet_count, std::uint8_t retry, std::int32_t* stop) {
  if (node == nullptr || stop == nullptr) return OXA_INVALID_PARAMETER;
  (void)_VoskStartAdapterForTest(node, nullptr, link_settings, true);
  // State 3 covers the search for a responder and state 4 the traffic after it, so an observer of
  // TestState can tell the two phases apart.
  SetTestState(node, 3);
  std::uint8_t responder[6] = {};
  OXA_STATUS status = _VoskFindResponder(node, responder, link_settings, stop);
  // The responder's address is needed as the destination, so traffic runs only after a successful
  // search. When the search fails, its status is the result of the test.
  if (status == OXA_SUCCESS) {
    SetTestState(node, 4);
    const std::uint32_t count = packet_count != 0 ? packet_count : kNetworkDefaultPackets;
    status = RunNetworkLockStep(node, link_settings, count, responder, stop);
    // Repeats only when the caller asked for it with 1 and a packet did not arrive; success or any
    // other error ends the loop. The adapter is started again before each repeat, and the
    // responder found at the beginning is used again.
    for (std::uint32_t repeat = 1; repeat <= kNetworkRepeats && retry == 1 &&
                                   status == VOSK_CODE_EXPECTED_PACKET_NOT_RECEIVED;
         ++repeat) {
      (void)_VoskStartAdapterForTest(node, nullptr, link_settings, true);
      // The last repeat waits 3 seconds longer than the others before it sends.
      if (repeat == kNetworkRepeats) OxaDelayMilliseconds(kNetworkPauseBeforeLastMs);
      status = RunNetworkLockStep(node, link_settings, count, responder, stop);
    }
  }
  (void)OxaStopAdapter(node->AdapterHandle);
  // The adapter has been stopped by now on both outcomes of the search, so a caller that wants to
  // go on must start it again.
  return status;
}

OXA_STATUS VoskTestNetworkWithRetries(VOSK_ADAPTER_NODE* node, VOSK_LINK_SETTINGS* link_settings,
                                      std::int32_t* stop) {
  OXA_STATUS status = OXA_INVALID_PARAMETER;
  // Only a responder that was not found leads to another attempt. Missing packets are already
  // repeated inside VoskTestNetwork, since the retry argument is 1.
  for (int attempt = 1; attempt <= 3; ++attempt) {
    status = VoskTestNetwork(node, link_settings, 5000, 1, stop);
    // The break for other statuses also protects the reset below: a null node makes
    // VoskTestNetwork return an invalid parameter, and the loop ends before the node is used. The
    // third attempt leaves here too, so no reset follows it.
    if (status != VOSK_CODE_RESPONDER_NOT_FOUND || attempt == 3) break;
    (void)OxaDebugPrint(VOSK_DEBUG_TEST, "Iteration %d result = %x\n", attempt, status);
    (void)OxaResetAdapter(node->AdapterHandle);
  }
  return status;
}

namespace {

// One row of the multi-speed test. The bit is used in three ways: to test the adapter's
// capabilities, as the speed to advertise and as the speed the link must report afterwards. The
// line is a format string that has to take the packet count as its one %d.
struct NetworkSpeed {
  std::uint32_t bit;
  // Used when the caller passes a packet count of 0; most of the faster speeds get more packets.
  std::uint32_t default_count;
  const char* line;
};

// The speeds of the multi-speed test, in the order they run.
constexpr NetworkSpeed kNetworkSpeeds[] = {
    {0x1, 2000, "Network test linking at 10 mbit half sending %d packets\n"},
    {0x2, 2000, "Network test linking at 10 mbit full sending %d packets\n"},
    {0x4, 5000, "Network test linking at 100 mbit half sending %d packets\n"},
    {0x8, 5000, "Network test linking at 100 mbit full sending %d packets\n"},
    {0x20, 15000, "Network test linking at 1gb full sending %d packets\n"},
    {0x400, 15000, "Network test linking at 2.5 gb full sending %d packets\n"},
    {0x800, 15000, "Network test linking at 5 gb full sending %d packets\n"},
    {0x80, 15000, "Network test linking at 10 gb full sending %d packets\n"},
    {0x100, 30000, "Network test linking at 20 gb full sending %d packets\n"},
    {0x200, 60000, "Network test linking at 40 gb full sending %d packets\n"},
    {0x1000, 30000, "Network test linking at 25 gb full sending %d packets\n"},
    {0x2000, 60000, "Network test linking at 50 gb full sending %d packets\n"},
    {0x4000, 120000, "Network test linking at 100 gb full sending %d packets\n"},
};

// Capability bits the multi-speed test never runs.
constexpr std::uint32_t kSkippedCapabilities = 0x10 | 0x40 | 0x8000;
// A capability word of exactly this value is taken to mean that no speeds are known, not that all
// of them are.
constexpr std::uint32_t kNoCapabilities = 0xFFFF;

OXA_STATUS LinkTestFailed() {
  return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_DIAGNOSTICS, 0x8007, "Link test failed");
}

}  // namespace

OXA_STATUS VoskTestNetworkMultiSpeed(VOSK_ADAPTER_NODE* node, std::uint32_t packet_count,
                                     std::uint8_t retry, std::int32_t* stop) {
  if (node == nullptr || stop == nullptr) return OXA_INVALID_PARAMETER;
  const OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  // Keeps the link settings from before the test. They are put back after the loop, which is
  // reached on success and on failure alike, so the loop must be left with break and not with
  // return.
  VOSK_LINK_SETTINGS saved;
  std::memset(&saved, 0, sizeof saved);
  saved.Size = sizeof saved;
  (void)OxaGetLinkSettings(handle, &saved);
  std::uint32_t capabilities = 0;
  (void)OxaGetLinkCapabilities(handle, &capabilities);
  VOSK_LINK_SETTINGS work;
  // A failure here skips all speeds through the check at the top of the loop and still reaches the
  // restore and the failure message.
  OXA_STATUS status = _VoskGetTestLinkSettings(node, &work);
  // Has to come before the mask below: clearing the skipped bits first would turn 0xFFFF into
  // 0x7FAF, the comparison would miss it, and the speeds in the table would all be tried.
  if (capabilities == kNoCapabilities) capabilities = 0;
  capabilities &= ~kSkippedCapabilities;
  for (const NetworkSpeed& speed : kNetworkSpeeds) {
    // The first failing speed ends the test, so its status is the one returned. If no speed is
    // supported, the loop runs no test and the result is that of fetching the settings.
    if (status != OXA_SUCCESS) break;
    if ((capabilities & speed.bit) == 0) continue;
    capabilities &= ~speed.bit;
    work.AdvertisedSpeedDuplex = speed.bit;
    // These two speeds, 2.5 gb and 5 gb, are also written to the forced field; the others are only
    // advertised.
    if (speed.bit == 0x400 || speed.bit == 0x800) work.ForcedSpeedDuplex = speed.bit;
    const std::uint32_t count = packet_count != 0 ? packet_count : speed.default_count;
    (void)OxaDebugPrint(VOSK_DEBUG_TEST, speed.line, static_cast<int>(count));
    status = VoskTestNetwork(node, &work, count, retry, stop);
    (void)OxaDebugPrint(VOSK_DEBUG_TEST, "Network test result 0x%x (%s), checking link speed\n",
                        status, StatusText(status));
    OXA_LINK_STATE state;
    // If the ignored query writes nothing, the speed stays 0, which matches no row and counts as a
    // failed link test.
    std::memset(&state, 0, sizeof state);
    state.Size = sizeof state;
    (void)OxaGetLinkState(handle, &state);
    // The link is checked even after a failed network test, and a wrong speed replaces that test's
    // status. A run that passed its traffic at 0x20 while 0x400 was expected is therefore reported
    // as a failed link test.
    if (state.LinkSpeedDuplex != speed.bit) {
      (void)OxaDebugPrint(VOSK_DEBUG_FAILURE, "Adapter linked at 0x%x but expected 0x%x\n",
                          state.LinkSpeedDuplex, speed.bit);
      status = LinkTestFailed();
    }
  }
  (void)OxaResetLink(handle, &saved, nullptr);
  if (status != OXA_SUCCESS) {
    (void)OxaDebugPrint(VOSK_DEBUG_FAILURE, "Multispeed Test failed 0x%x (%s)\n", status,
                        StatusText(status));
  }
  return status;
}

OXA_STATUS VoskTestDualAdapterSenderResponder(VOSK_ADAPTER_NODE* node, VOSK_ADAPTER_NODE* peer,
                                              VOSK_TXRX_PARAMETERS* parameters,
                                              VOSK_LINK_SETTINGS* link_settings,
                                              std::uint32_t length, std::uint64_t data,
                                              std::int32_t* stop) {
  // Only the two nodes are checked here; the other arguments go on as they are. The data argument
  // is a pointer carried as a 64-bit number and is turned back into one for the call.
  if (node == nullptr || peer == nullptr) return OXA_INVALID_PARAMETER;
  return _VoskGenericTestDualAdapterSenderResponder(
      node, peer, parameters, link_settings, length,
      reinterpret_cast<std::uint8_t*>(static_cast<std::uintptr_t>(data)), stop);
}

OXA_STATUS VoskTestPeerSenderResponder(VOSK_ADAPTER_NODE* node, OXA_DEVICE_LOCATION* peer_location,
                                       std::int32_t* stop) {
  (void)OxaDebugPrint(VOSK_DEBUG_ENTERING, "Entering %s\n", "VoskTestPeerSenderResponder");
  (void)OxaDebugPrint(VOSK_DEBUG_ENTERING, "Test peer sender responder\n");
  // Both blocks are allocated before the arguments are checked, so that one pair of frees at the
  // end serves all paths.
  VOSK_TXRX_PARAMETERS* parameters = VoskAllocateTxrxParameters(0);
  auto* peer = static_cast<VOSK_ADAPTER_NODE*>(
      OxaAllocateMemory(sizeof(VOSK_ADAPTER_NODE), kSourceFile, __LINE__));
  OXA_STATUS status = OXA_INVALID_PARAMETER;
  if (node != nullptr && stop != nullptr && peer_location != nullptr && parameters != nullptr &&
      peer != nullptr) {
    parameters->PacketFormat = 0xFF020001;
    parameters->VerifyReceiveData = 1;
    parameters->PacketVerifyPercentage = 100;
    parameters->GenerateRandomPacketData = 1;
    parameters->GenerateRandomPacketSize = 1;
    // Random packet sizes run from 64 to 1500 bytes in this test.
    parameters->MinRandomPacketSize = 64;
    parameters->MaxRandomPacketSize = 1500;
    parameters->GenerateRandomPayloadData = 1;
    parameters->GenerateRandomPayloadSize = 1;
    parameters->ConfirmEveryTransmit = 1;
    parameters->AcceptBroadcastPackets = 1;
    parameters->RestrictToExpectedSource = 1;
    // The peer is opened from its location into the node allocated above and is then initialized
    // as a virtual function. Both steps have to succeed before any traffic starts.
    status = VoskCreateAdapterNode(peer_location, peer);
    if (status == OXA_SUCCESS) status = VoskInitializeAdapter(VOSK_INIT_FLAGS_VIRTUAL_FUNCTION, peer);
    if (status != OXA_SUCCESS) {
      (void)OxaDebugPrint(VOSK_DEBUG_FAILURE, "Error: adapter initialization failed\n");
    } else {
      // The peer is released right after the test and before its memory is freed; the other way
      // round, the release would work on freed memory. Its result is ignored, so the status of the
      // test is what the caller sees.
      status = _VoskGenericTestPeerSenderResponder(node, peer, parameters, stop);
      (void)VoskReleaseAdapter(peer);
    }
  }
  OxaFreeMemory(peer, kSourceFile, __LINE__);
  OxaFreeMemory(parameters, kSourceFile, __LINE__);
  return status;
}

// ---- Multi-adapter tests ----

OXA_STATUS VoskTestMultipleAdapterTxRx(VOSK_TXRX_PARAMETERS* parameters,
                                       VOSK_LINK_SETTINGS* link_settings, std::uint32_t length,
                                       std::uint64_t data, std::int32_t* stop) {
  // The list is checked before the parameters, so a call with an empty list and null parameters
  // reports the empty list.
  if (VoskGetMultiAdapterCount() == 0) {
    return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_DIAGNOSTICS, 0x600E,
                       "Multi adapter tx/rx list is empty");
  }
  if (parameters == nullptr) return OXA_INVALID_PARAMETER;
  return _VoskRunMultipleAdapterTxRx(parameters, link_settings, length,
                                     reinterpret_cast<std::uint8_t*>(
                                         static_cast<std::uintptr_t>(data)),
                                     stop);
}

OXA_STATUS VoskTestMultipleAdapterExternalLoopback(VOSK_TXRX_PARAMETERS* parameters,
                                                   std::uint32_t link_value, std::int32_t* stop) {
  // The parameters are not checked at this level; they are handed on as they are, after the flag
  // has been cleared.
  ClearStop(stop);
  return _VoskLaunchMultipleAdapterExternalLoopback(parameters, link_value, stop);
}


// ---- Multi-queue receive ----

OXA_STATUS VoskEnableMultiQueueReceive(VOSK_ADAPTER_NODE* node, std::uint32_t queue) {
  if (node == nullptr || node->RxQueues == nullptr) return OXA_INVALID_PARAMETER;
  // Two values at the top of the range are commands and not queue numbers: 0xFFFFFFFE disables all
  // queues and 0xFFFFFFFF enables them. They must be handled before the range check, which would
  // refuse them.
  if (queue == 0xFFFFFFFE) {
    // Clearing covers all the node's records and does not ask the adapter, so flags for queues the
    // adapter no longer reports are cleared too.
    for (std::uint32_t i = 0; i < node->RxQueueCount; ++i) node->RxQueues[i].Enabled = 0;
    (void)OxaDebugPrint(VOSK_DEBUG_TEST,
                        "Cleared RX all queues for multi queue rx function\n");
    return OXA_SUCCESS;
  }
  const std::uint32_t adapter_queues = OxaGetRxQueueCount(node->AdapterHandle);
  if (queue == 0xFFFFFFFF) {
    // Bounded by both counts. With 8 records and 4 queues reported by the adapter, queues 0 to 3
    // are enabled and the other four records keep their flags.
    for (std::uint32_t i = 0; i < node->RxQueueCount && i < adapter_queues; ++i) {
      (void)OxaDebugPrint(VOSK_DEBUG_TEST,
                          "Enabling RX queue %d for multi queue rx function\n", i);
      node->RxQueues[i].Enabled = 1;
    }
    return OXA_SUCCESS;
  }
  // Records exist only for the queues the node counted when it was opened.
  if (queue >= adapter_queues || queue >= node->RxQueueCount) {
    (void)OxaDebugPrint(VOSK_DEBUG_TEST, "Cannot enable queue 0x%08x. Invalid range\n",
                        queue);
    return OXA_INVALID_PARAMETER;
  }
  (void)OxaDebugPrint(VOSK_DEBUG_TEST,
                      "Enabling RX queue %d for multi queue rx function\n", queue);
  // Adds this queue to those already enabled. A caller that wants this queue alone has to clear
  // all of them first with 0xFFFFFFFE.
  node->RxQueues[queue].Enabled = 1;
  return OXA_SUCCESS;
}

// Returns a pointer into the node's own array, not a copy, so writes through it change the node
// and the caller must not free it. A queue without a record gives null.
VOSK_RX_QUEUE_ENTRY* VoskGetRxQueueRecord(VOSK_ADAPTER_NODE* node, std::uint32_t queue) {
  if (node == nullptr || node->RxQueues == nullptr || queue >= node->RxQueueCount) return nullptr;
  return &node->RxQueues[queue];
}

// ---- Services ----

OXA_STATUS VoskWaitForBridgeGroupPacket(OXA_ADAPTER_HANDLE* handle, std::uint32_t timeout_ms,
                                        bool* found, std::int32_t* stop) {
  return _VoskWaitForBridgeGroupPacket(handle, timeout_ms, found, stop);
}

OXA_STATUS VoskResetAdapterUntilStopped(OXA_ADAPTER_HANDLE* handle, std::int32_t* stop,
                                        std::uint32_t* count) {
  // The stop flag is required because it is the only way out of the loop below.
  if (handle == nullptr || stop == nullptr) return OXA_INVALID_PARAMETER;
  if (count != nullptr) *count = 0;
  // Clearing comes before the first test of the flag, so a request left over from an earlier test
  // does not end this one before it starts.
  ClearStop(stop);
  // Resets one after another without a pause and ignores their results, until another thread sets
  // the flag to 1. The count therefore gives the resets attempted, and the function returns
  // success once it is stopped.
  while (!IsStopped(stop)) {
    (void)OxaResetAdapter(*handle);
    if (count != nullptr) ++*count;
  }
  return OXA_SUCCESS;
}

// ---- Register scripts ----

OXA_STATUS VoskLoadRegisterScript(VOSK_ADAPTER_NODE* node, const char* path, std::uint32_t* line) {
  if (node == nullptr || path == nullptr) return OXA_INVALID_PARAMETER;
  // The file is opened before the old script is dropped. When it cannot be opened, the script
  // loaded earlier stays in the node and the line output is not written.
  std::FILE* file = std::fopen(path, "r");
  if (file == nullptr) {
    (void)OxaDebugPrint(0x900000, "Cannot open script file '%s'\n", path);
    return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_DIAGNOSTICS, 0x8016,
                       "The script had a syntax error.");
  }
  (void)_VoskFreeRegisterScript(node);
  // The previous script is gone by now, so a parse error does not bring it back. The status is
  // kept until the file has been closed, which happens on success and on failure.
  const OXA_STATUS status = _VoskParseRegisterScript(node, file, line);
  std::fclose(file);
  return status;
}

OXA_STATUS VoskExecuteRegisterScript(VOSK_ADAPTER_NODE* node, std::uint32_t* offset,
                                     std::uint32_t* value, std::uint32_t* line) {
  // Runs the script the node holds from an earlier load. The three outputs are passed on without a
  // check here.
  if (node == nullptr) return OXA_INVALID_PARAMETER;
  return _VoskExecuteRegisterScriptLines(node, offset, value, line);
}

OXA_STATUS VoskRunRegisterScript(VOSK_ADAPTER_NODE* node, const char* path, std::uint32_t* offset,
                                 std::uint32_t* value, std::uint32_t* line) {
  // Loads and then executes, and stops after a failed load so that nothing of the new script is
  // run. The line output serves both steps, so after a successful load it belongs to the
  // execution.
  const OXA_STATUS status = VoskLoadRegisterScript(node, path, line);
  if (status == OXA_SUCCESS) return VoskExecuteRegisterScript(node, offset, value, line);
  if (line != nullptr) {
    (void)OxaDebugPrint(VOSK_DEBUG_FAILURE, "Parsing register script file failed line %d\n",
                        static_cast<int>(*line));
  }
  return status;
}

OXA_STATUS VoskTestRegisterTable(OXA_ADAPTER_HANDLE* handle, VOSK_REGISTER_TEST_ENTRY* table,
                                 std::uint32_t rows, std::int32_t* stop) {
  // The row count is not checked here and has to match the table the caller passes.
  if (handle == nullptr || table == nullptr) return OXA_INVALID_PARAMETER;
  return _VoskTestRegisterTable(handle, table, rows, stop);
}

// ---- Multi-queue receive (the rest) ----

OXA_STATUS VoskMultiQueueReceive(VOSK_ADAPTER_NODE* node, VOSK_LINK_SETTINGS* link_settings,
                                 std::int32_t* stop) {
  // A stop flag is required in this test, and it is not cleared here: a request that is already
  // set is handed on to the receive loop.
  if (node == nullptr || node->RxQueues == nullptr || stop == nullptr) return OXA_INVALID_PARAMETER;
  bool any = false;
  // Looks for the first record marked by VoskEnableMultiQueueReceive and ends there. At least one
  // queue must have been enabled beforehand; otherwise the call returns before it touches the
  // link.
  for (std::uint32_t i = 0; i < node->RxQueueCount && !any; ++i) any = node->RxQueues[i].Enabled == 1;
  if (!any) {
    (void)OxaDebugPrint(VOSK_DEBUG_TEST, "VoskMultiQueueReceive exiting. No queues enabled\n");
    return OXA_INVALID_PARAMETER;
  }
  (void)OxaResetLink(node->AdapterHandle, link_settings, nullptr);
  (void)VoskResetAdapterStatistics(node);
  // The link and the statistics have been reset just before, in that order, so counts from the
  // link reset are not carried into the receive run.
  return _VoskGenericMultiQueueReceive(node, stop);
}
