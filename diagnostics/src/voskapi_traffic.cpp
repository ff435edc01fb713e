// The public loopback and traffic tests of the diagnostics library and the
// services they share.
#include "diagnostics/src/voskapi_traffic.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "diagnostics/src/voskapi_runner.h"
#include "diagnostics/src/voskapi_slots.h"
#include "diagnostics/src/voskdiag_packet_io.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/oxa.h"

namespace {

constexpr const char* kSourceFile = "voskapi_traffic";

// Offload bit of segmentation and the transmit descriptor type it needs.
constexpr std::uint32_t kOffloadTso = 0x2000;
constexpr std::uint32_t kTsoTxDescriptorType = 1;

// Format kind (low 16 bits of PacketFormat) whose payload the caller supplies.
constexpr std::uint64_t kFormatKindCustomPayload = 3;

void ClearStop(std::int32_t* stop) {
  if (stop != nullptr) std::atomic_ref<std::int32_t>(*stop).store(0, std::memory_order_relaxed);
}

bool IsStopped(std::int32_t* stop) {
  return stop != nullptr &&
         std::atomic_ref<std::int32_t>(*stop).load(std::memory_order_relaxed) == 1;
}

// The test state is read by a runner's timer thread.
void SetTestState(VOSK_ADAPTER_NODE* node, VOSK_TEST_STATE state) {
  std::atomic_ref<VOSK_TEST_STATE>(node->TestState).store(state, std::memory_order_relaxed);
}

const char* StatusText(OXA_STATUS status) {
  const char* text = OxaGetStatusCodeDescription(status);
  return text != nullptr ? text : "";
}

OXA_STATUS NotImplemented() {
  return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_ADAPTER, 0x0003, "Not Implemented");
}

OXA_STATUS NoLink() {
  return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_ADAPTER, 0x2008, "Adapter has no link");
}

OXA_STATUS PacketFailedValidation() {
  return OxaMakeCode(OXA_SEVERITY_INFORMATIONAL, OXA_FACILITY_DIAGNOSTICS, 0x701A,
                     "Packet failed validation");
}

// Selects the parameters' transmit and receive queues on the adapter.
void SelectQueues(VOSK_ADAPTER_NODE* node, const VOSK_TXRX_PARAMETERS* parameters) {
  if (parameters == nullptr) return;
  (void)OxaSetCurrentTxQueue(node->AdapterHandle, parameters->TxQueueNumber);
  (void)OxaSetCurrentRxQueue(node->AdapterHandle, parameters->RxQueueNumber);
}

// The loopback preset of the preconfigured loopbacks.
void FillLoopbackPreset(VOSK_TXRX_PARAMETERS* p) {
  std::memset(p, 0, sizeof *p);
  p->PacketsToSend = 50000;
  p->PacketSize = 1008;
  p->MinRandomPacketSize = 100;
  p->MaxRandomPacketSize = 1024;
  p->HwStatErrorThreshold = 1;
  p->PacketFormat = 0xFF020001;
  p->PacketVerifyPercentage = 100;
  p->ClearStatsCounts = 1;
  p->StopOnDescWbError = 1;
  p->ConfirmEveryTransmit = 1;
  p->ContinueOnMissingPacket = 1;
  p->GenerateRandomPacketData = 1;
  p->GenerateRandomPayloadData = 1;
  p->GenerateRandomPacketSize = 1;
  p->StopOnHwStatError = 1;
  p->VerifyReceiveData = 1;
}

// How one loopback entry calls its slot.
enum class LoopbackSlotCall { kNamed, kWithMode };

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
  ClearStop(stop);
  if (node == nullptr || parameters == nullptr) return OXA_INVALID_PARAMETER;
  if (parameters->DontResetAdapter != 1) (void)OxaResetAdapter(node->AdapterHandle);
  SelectQueues(node, parameters);
  SetTestState(node, 1);
  if (parameters->ClearStatsCounts == 1) (void)VoskResetAdapterStatistics(node);
  OXA_STATUS status;
  if (call == LoopbackSlotCall::kWithMode) {
    const VOSK_SLOT_TYPE_TestLoopback routine = VoskSlot<VOSK_SLOT_TestLoopback>(node);
    const std::uint32_t mode =
        link_settings != nullptr ? link_settings->LoopbackMode : node->LoopbackMode;
    status = routine != nullptr
                 ? routine(node, parameters, link_settings, length, argument, stop, mode)
                 : NotImplemented();
  } else {
    const auto routine =
        reinterpret_cast<VOSK_SLOT_TYPE_NamedLoopback>(node->TestFunctions.Slots[slot]);
    status = routine != nullptr
                 ? routine(node, parameters, link_settings, length,
                           reinterpret_cast<std::uint8_t*>(static_cast<std::uintptr_t>(argument)),
                           stop)
                 : NotImplemented();
  }
  const std::uint64_t verification_errors =
      std::atomic_ref<std::uint64_t>(node->Statistics.VerificationErrors)
          .load(std::memory_order_relaxed);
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
  const OXA_STATUS status =
      RunLoopback(node, parameters, link_settings, length,
                  static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(packet)), stop,
                  entry.slot, LoopbackSlotCall::kNamed);
  (void)OxaDebugPrint(VOSK_DEBUG_TEST, entry.end, status, StatusText(status));
  return status;
}

// Preconfigured loopbacks need a stop flag that is not already set.
bool PreconfiguredArgumentsValid(VOSK_ADAPTER_NODE* node, std::int32_t* stop) {
  return node != nullptr && stop != nullptr && !IsStopped(stop);
}

// The family's preconfigured (or extended) loopback; 0xC86A0003 without it.
OXA_STATUS CallPreconfiguredSlot(VOSK_ADAPTER_NODE* node, VOSK_TEST_SLOT slot,
                                 std::uint32_t phy, std::int32_t* stop) {
  const auto routine =
      reinterpret_cast<VOSK_SLOT_TYPE_Preconfigured>(node->TestFunctions.Slots[slot]);
  return routine != nullptr ? routine(node, phy, stop) : NotImplemented();
}

}  // namespace

// ---- Parameters ----

namespace {

// One dump line: the label padded with dots to 47 characters, a blank, the value.
void DumpLine(const char* name, const char* value) {
  char label[64];
  std::snprintf(label, sizeof label, "TxrxParameters->%s", name);
  std::size_t used = std::strlen(label);
  while (used < 47 && used + 1 < sizeof label) label[used++] = '.';
  label[used] = '\0';
  (void)OxaDebugPrint(VOSK_DEBUG_PARAMETERS, "%s %s\n", label, value);
}

void DumpNumber(const char* name, std::uint64_t value) {
  char text[24];
  // Printed as %d prints it: the low 32 bits as a signed number.
  std::snprintf(text, sizeof text, "%d",
                static_cast<int>(static_cast<std::uint32_t>(value & 0xFFFFFFFFu)));
  DumpLine(name, text);
}

void DumpFlag(const char* name, std::uint8_t value) {
  DumpLine(name, value == 1 ? "TRUE" : "FALSE");
}

void DumpDashes() {
  (void)OxaDebugPrint(VOSK_DEBUG_PARAMETERS,
                      "------------------------------------------------------\n");
}

}  // namespace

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
  char address[24];
  const std::uint8_t* a = p->ExpectedSourceAddress;
  std::snprintf(address, sizeof address, "%02x-%02x-%02x-%02x-%02x-%02x", a[0], a[1], a[2], a[3],
                a[4], a[5]);
  DumpLine("ExpectedSourceAddress", address);
  DumpNumber("NumberOfDestinationAddresses", p->NumberOfDestinationAddresses);
  DumpNumber("DiagTestMaxMissingPackets", p->DiagTestMaxMissingPackets);
  DumpNumber("EnableOffloads", p->EnableOffloads);
  (void)OxaDebugPrint(VOSK_DEBUG_PARAMETERS, "--- Miscellaneous tx/rx options ---\n");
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
  if (handle == nullptr || parameters == nullptr) return 1;
  if (parameters->EnableThreadedTxrx != 1 || parameters->Threads <= 1) return 1;
  std::uint32_t count = parameters->Threads;
  const std::uint32_t limits[] = {OxaGetLogicalCpuCount(), OxaGetTxQueueCount(*handle),
                                  OxaGetRxQueueCount(*handle)};
  for (std::uint32_t limit : limits) {
    if (limit < count) count = limit;
  }
  return count;
}

std::uint64_t VoskGetTime(std::uint64_t* seconds) {
  const std::uint64_t now = static_cast<std::uint64_t>(std::time(nullptr));
  if (seconds != nullptr) *seconds = now;
  return now;
}

// ---- Link wait ----

namespace {

constexpr std::uint32_t kIgnoredLinkPauseMs = 5000;
constexpr std::uint32_t kLinkPollIntervalMs = 100;
constexpr std::uint32_t kLinkSettleMs = 1000;

}  // namespace

bool _VoskWaitForLink(VOSK_ADAPTER_NODE* node, std::int32_t* stop, std::uint32_t timeout_ms,
                      std::uint8_t ignore_link) {
  if (node == nullptr) return false;
  const VOSK_SLOT_TYPE_WaitForLink family = VoskSlot<VOSK_SLOT_WaitForLink>(node);
  if (family != nullptr) return family(node, stop, timeout_ms, ignore_link) != 0;
  bool link = false;
  if (ignore_link == 1) {
    OxaDelayMilliseconds(kIgnoredLinkPauseMs);
    link = true;
  } else {
    const std::uint64_t timeout = timeout_ms != 0 ? timeout_ms : VOSK_DEFAULT_LINK_TIMEOUT_MS;
    const std::uint64_t per_millisecond = OxaGetTimeStampsPerMillisecond();
    const std::uint64_t start = OxaGetTimeStamp();
    std::uint64_t polls = 0;
    for (;;) {
      _VoskDetermineAndRunTxRxCallback(node);
      if (_VoskCheckForValidLinkState(node)) {
        link = true;
        break;
      }
      if (IsStopped(stop)) break;
      // Without a time-stamp rate the polls themselves measure the time.
      const std::uint64_t elapsed = per_millisecond != 0
                                        ? (OxaGetTimeStamp() - start) / per_millisecond
                                        : polls * kLinkPollIntervalMs;
      if (elapsed >= timeout) break;
      OxaDelayMilliseconds(kLinkPollIntervalMs);
      ++polls;
    }
  }
  if (link) OxaDelayMilliseconds(kLinkSettleMs);
  return link;
}

bool VoskWaitForLink(VOSK_ADAPTER_NODE* node, std::int32_t* stop, std::uint32_t timeout_ms) {
  if (node == nullptr) return false;
  return _VoskWaitForLink(node, stop, timeout_ms, 0);
}

// ---- Loopback tests ----

OXA_STATUS VoskTestPhyLoopback(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                               VOSK_LINK_SETTINGS* link_settings, std::uint16_t length,
                               std::uint8_t* packet, std::int32_t* stop) {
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
  if (node == nullptr) {
    ClearStop(stop);
    (void)OxaDebugPrint(VOSK_DEBUG_ENTERING, "VoskTestTcvrLoopback Adapter node is invalid\n");
    return OXA_INVALID_PARAMETER;
  }
  (void)OxaDebugPrint(VOSK_DEBUG_ENTERING, "Calling VoskFuncTestTcvrLoopback\n");
  return RunLoopback(node, parameters, link_settings, length,
                     static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(packet)), stop,
                     VOSK_SLOT_TestTcvrLoopback, LoopbackSlotCall::kNamed);
}

OXA_STATUS VoskTestLoopback(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                            VOSK_LINK_SETTINGS* link_settings, std::uint16_t length,
                            std::uint64_t argument, std::int32_t* stop) {
  const OXA_STATUS status = RunLoopback(node, parameters, link_settings, length, argument, stop,
                                        VOSK_SLOT_TestLoopback, LoopbackSlotCall::kWithMode);
  (void)OxaDebugPrint(VOSK_DEBUG_TEST, "Loopback Test ending returning %08x - %s\n",
                      status, StatusText(status));
  return status;
}

OXA_STATUS VoskTestPreconfiguredMacLoopback(VOSK_ADAPTER_NODE* node, std::int32_t* stop) {
  if (!PreconfiguredArgumentsValid(node, stop)) return OXA_INVALID_PARAMETER;
  const OXA_STATUS status = CallPreconfiguredSlot(node, VOSK_SLOT_PreconfiguredLoopbackTest, 0, stop);
  if (status != OXA_STATUS_NOT_IMPLEMENTED) return status;
  (void)OxaDebugPrint(VOSK_DEBUG_TEST, "Using generic preconfigured MAC loopback\n");
  VOSK_TXRX_PARAMETERS parameters;
  FillLoopbackPreset(&parameters);
  return VoskTestMacLoopback(node, &parameters, nullptr, 0, nullptr, stop);
}

OXA_STATUS VoskTestPreconfiguredPhyLoopback(VOSK_ADAPTER_NODE* node, std::int32_t* stop) {
  if (!PreconfiguredArgumentsValid(node, stop)) return OXA_INVALID_PARAMETER;
  const OXA_STATUS status = CallPreconfiguredSlot(node, VOSK_SLOT_PreconfiguredLoopbackTest, 1, stop);
  if (status != OXA_STATUS_NOT_IMPLEMENTED) return status;
  (void)OxaDebugPrint(VOSK_DEBUG_TEST, "Using generic preconfigured PHY loopback\n");
  VOSK_TXRX_PARAMETERS parameters;
  FillLoopbackPreset(&parameters);
  if (OxaGetMediaType(node->AdapterHandle) != 0) {
    return VoskTestTcvrLoopback(node, &parameters, nullptr, 0, nullptr, stop);
  }
  return VoskTestPhyLoopback(node, &parameters, nullptr, 0, nullptr, stop);
}

OXA_STATUS VoskTestPreconfiguredSwitchLoopback(VOSK_ADAPTER_NODE* node, std::int32_t* stop) {
  if (!PreconfiguredArgumentsValid(node, stop)) return OXA_INVALID_PARAMETER;
  (void)OxaDebugPrint(VOSK_DEBUG_TEST, "Using generic preconfigured Switch loopback\n");
  VOSK_TXRX_PARAMETERS parameters;
  FillLoopbackPreset(&parameters);
  return VoskTestSwitchLoopback(node, &parameters, nullptr, 0, nullptr, stop);
}

OXA_STATUS VoskTestPreconfiguredPcsPhyLoopback(VOSK_ADAPTER_NODE* node, std::int32_t* stop) {
  if (!PreconfiguredArgumentsValid(node, stop)) return OXA_INVALID_PARAMETER;
  (void)OxaDebugPrint(VOSK_DEBUG_TEST, "Using generic preconfigured PHY PCS loopback\n");
  VOSK_TXRX_PARAMETERS parameters;
  FillLoopbackPreset(&parameters);
  return VoskTestPcsPhyLoopback(node, &parameters, nullptr, 0, nullptr, stop);
}

OXA_STATUS VoskTestPreconfiguredExtendedMacLoopback(VOSK_ADAPTER_NODE* node, std::int32_t* stop) {
  if (!PreconfiguredArgumentsValid(node, stop)) return OXA_INVALID_PARAMETER;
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

OXA_STATUS VoskTestPreconfiguredTso(VOSK_ADAPTER_NODE* node, std::int32_t* stop) {
  if (!PreconfiguredArgumentsValid(node, stop)) return OXA_INVALID_PARAMETER;
  const OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  (void)OxaResetAdapter(handle);
  const std::uint32_t saved_offloads = OxaGetEnabledOffloads(handle);
  (void)OxaSetOffloadMode(handle, kOffloadTso);
  (void)OxaSetTxDescriptorType(handle, kTsoTxDescriptorType);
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
  p.DontResetAdapter = 1;
  p.ContinueOnMissingPacket = 1;
  p.GenerateRandomPacketData = 1;
  p.GenerateRandomPayloadData = 1;
  p.GenerateRandomPacketSize = 1;
  p.StopOnHwStatError = 1;
  p.VerifyReceiveData = 1;
  const OXA_STATUS status = VoskTestLoopback(node, &p, nullptr, 0, 0, stop);
  (void)OxaSetOffloadMode(handle, saved_offloads);
  return status;
}

// ---- Traffic tests ----

OXA_STATUS VoskTestTransmit(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                            VOSK_LINK_SETTINGS* link_settings, std::uint8_t* destination,
                            std::uint16_t length, std::uint8_t* data, std::int32_t* stop) {
  ClearStop(stop);
  if (node == nullptr || parameters == nullptr) return OXA_INVALID_PARAMETER;
  (void)OxaDebugPrint(VOSK_DEBUG_PARAMETERS, "Entering VoskTestTransmit\n");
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
  if (node == nullptr || parameters == nullptr || stop == nullptr) return OXA_INVALID_PARAMETER;
  ClearStop(stop);
  (void)_VoskStartAdapterForTest(node, parameters, link_settings, true);
  if (parameters->ClearStatsCounts == 1) (void)VoskResetAdapterStatistics(node);
  OxaDelayMilliseconds(1500);
  if (!_VoskWaitForLink(node, stop, 0, parameters->IgnoreLinkStatus)) return NoLink();
  const VOSK_SLOT_TYPE_LockStep routine = VoskSlot<VOSK_SLOT_TestTransmitAndReceiveLockStep>(node);
  if (routine == nullptr) return NotImplemented();
  SetTestState(node, 1);
  OXA_STATUS status;
  do {
    status = routine(node, parameters, destination, length, argument, stop);
  } while (status == VOSK_STATUS_EXPECTED_PACKET_NOT_RECEIVED &&
           parameters->ContinueOnMissingPacket == 1 && !IsStopped(stop));
  SetTestState(node, 0);
  if (IsStopped(stop)) status = OXA_SUCCESS;
  return status;
}

OXA_STATUS VoskTestCustomBlastTransmit(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                       VOSK_LINK_SETTINGS* link_settings,
                                       std::uint8_t* destination, const char* file_name,
                                       std::int32_t* stop) {
  ClearStop(stop);
  if (node == nullptr || parameters == nullptr) return OXA_INVALID_PARAMETER;
  if ((parameters->PacketFormat & 0xFFFF) == kFormatKindCustomPayload && file_name == nullptr) {
    return OXA_INVALID_PARAMETER;
  }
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
  if (parameters->DontResetAdapter != 1) {
    (void)OxaResetAdapter(node->AdapterHandle);
    if (link_settings != nullptr) (void)OxaResetLink(node->AdapterHandle, link_settings, nullptr);
  }
  (void)OxaSetCurrentRxQueue(node->AdapterHandle, parameters->RxQueueNumber);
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
  const bool transmit = side == FixedSpeedSide::kTransmit;
  switch (speed) {
    case 1:
    case 2:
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
  link->AutoNegotiation = 1;
  link->ForcedSpeedDuplex = 0;
}

OXA_STATUS RunFixedSpeed(FixedSpeedSide side, VOSK_TEST_SLOT slot, VOSK_ADAPTER_NODE* node,
                         std::uint32_t speed, std::uint64_t packet_count, std::int32_t* stop) {
  if (node == nullptr) return OXA_INVALID_PARAMETER;
  VOSK_LINK_SETTINGS link;
  std::memset(&link, 0, sizeof link);
  link.Size = sizeof link;
  (void)OxaGetLinkSettings(node->AdapterHandle, &link);
  (void)OxaResetAdapter(node->AdapterHandle);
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
  ApplyFixedSpeed(side, speed, &link, parameters);
  const auto routine = reinterpret_cast<VOSK_SLOT_TYPE_FixedSpeed>(node->TestFunctions.Slots[slot]);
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

// ---- Multi-queue receive ----

OXA_STATUS VoskEnableMultiQueueReceive(VOSK_ADAPTER_NODE* node, std::uint32_t queue) {
  if (node == nullptr || node->RxQueues == nullptr) return OXA_INVALID_PARAMETER;
  if (queue == 0xFFFFFFFE) {
    for (std::uint32_t i = 0; i < node->RxQueueCount; ++i) node->RxQueues[i].Enabled = 0;
    (void)OxaDebugPrint(VOSK_DEBUG_TEST,
                        "Cleared RX all queues for multi queue rx function\n");
    return OXA_SUCCESS;
  }
  const std::uint32_t adapter_queues = OxaGetRxQueueCount(node->AdapterHandle);
  if (queue == 0xFFFFFFFF) {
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
  node->RxQueues[queue].Enabled = 1;
  return OXA_SUCCESS;
}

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
  if (handle == nullptr || stop == nullptr) return OXA_INVALID_PARAMETER;
  if (count != nullptr) *count = 0;
  ClearStop(stop);
  while (!IsStopped(stop)) {
    (void)OxaResetAdapter(*handle);
    if (count != nullptr) ++*count;
  }
  return OXA_SUCCESS;
}
