// The 10/100 controller checks: the self-test run through the PORT register
// as the register test, and the software-interrupt tests (the interrupt the
// controller registers, and its propagation to the system).
#include <cstring>

#include "diagnostics/src/voskapi_runner.h"
#include "sdk/oxa/adapters/module1/pernik_d.h"
#include "sdk/oxa/adapters/module1/pernik_i.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/strings.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/oxaioctllib.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

namespace {

// Checks a 10/100 controller in two ways: by its built-in self-test, started through the PORT
// register, and by raising a software interrupt and polling for it. The register test stops the
// adapter before it begins, whereas the interrupt test starts it first; both leave it stopped when
// they finish. The two interrupt checks share RaiseAndPoll and differ in whether the interrupt is
// masked and in the time between polls.
constexpr const char kSource[] = "pernik_d_checks.cpp";
constexpr std::uint32_t kProgress = PERNIK_DIAG_DEBUG_PROGRESS;

// PORT commands: selective reset, self-test (OR-ed with the block address).
constexpr std::uint32_t kPortSelectiveReset = 2;
constexpr std::uint32_t kPortSelfTest = 1;
constexpr std::uint32_t kSelfTestAttempts = 100;
constexpr std::uint32_t kSelfTestBlockBytes = 8;
// A 16-byte boundary leaves the low four address bits clear for the PORT command: a block at
// 0x1230 is sent as 0x1231 for the self-test.
constexpr std::uint32_t kSelfTestAlignment = 16;
// Revisions before this one have no self-test.
constexpr std::uint8_t kSelfTestRevision = 8;

// Interrupt-mask byte: bit 0 masks all, bit 1 raises the software interrupt.
constexpr std::uint8_t kMaskAll = 0x01;
constexpr std::uint8_t kSoftwareInterrupt = 0x02;
constexpr std::uint32_t kInterruptPolls = 100;

OXA_STATUS RegisterTestFailed() {
  return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_DIAGNOSTICS, 0x8001, "Register test failed");
}

std::uint8_t ReadByte(OXA_ADAPTER_HANDLE handle, std::uint32_t offset) {
  std::uint8_t value = 0;
  (void)OxaReadMacRegister8(handle, offset, &value);
  return value;
}

// Raises the software interrupt with the mask byte `raise` (the saved byte is
// put back afterwards) and polls STAT/ACK `polls` times `gap_us` apart.
bool RaiseAndPoll(OXA_ADAPTER_HANDLE handle, bool unmasked, std::uint32_t gap_us) {
  // The mask byte is saved before it is changed. Pending STAT/ACK bits are then acknowledged, so
  // that an earlier event is not taken for the one raised here.
  const std::uint8_t saved = ReadByte(handle, PERNIK_CSR_SCB_INTERRUPT_MASK);
  (void)OxaWriteMacRegister8(handle, PERNIK_CSR_SCB_STAT_ACK, 0xFF);
  // With a saved byte of 0x01 the unmasked form writes 0x02 and the masked form 0x03. Unmasking
  // clears the two low bits and keeps the upper six.
  const std::uint8_t raise = unmasked ? static_cast<std::uint8_t>((saved & 0xFC) | kSoftwareInterrupt)
                                      : static_cast<std::uint8_t>(saved | kMaskAll | kSoftwareInterrupt);
  (void)OxaWriteMacRegister8(handle, PERNIK_CSR_SCB_INTERRUPT_MASK, raise);
  bool seen = false;
  // Ends at the first sighting. At most 100 gaps are waited, which makes 2 ms for a 20 microsecond
  // gap and 10 ms for 100 microseconds.
  for (std::uint32_t i = 0; i < kInterruptPolls && !seen; ++i) {
    seen = _OxaPernikIsInterruptActive(handle) == TRUE;
    if (!seen) OxaDelayMicroseconds(gap_us);
  }
  (void)OxaWriteMacRegister8(handle, PERNIK_CSR_SCB_INTERRUPT_MASK, saved);
  return seen;
}

}  // namespace

// Repeats reset and self-test until one attempt passes, 100 times at most, so one good run
// outweighs earlier failures. Neither argument nor stop is looked at, so a run cannot be cut
// short.
OXA_STATUS _VoskPernikTestAdapterRegisters(VOSK_ADAPTER_NODE* node, std::uint32_t* argument, std::int32_t* stop) {
  (void)argument;
  (void)stop;
  if (node == nullptr) return OXA_INVALID_PARAMETER;
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  (void)VoskResetAdapterStatistics(node);
  (void)OxaPernikStopAdapter(handle);
  std::uint64_t physical = 0;
  auto* block = static_cast<std::uint32_t*>(
      _OxaAllocateDmaMemory(kSelfTestBlockBytes, kSelfTestAlignment, &physical, kSource));
  if (block == nullptr)
    return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_ADAPTER, 0x2013, "Resource allocation failed");
  const bool self_test = OxaGetAdapterStructure(handle)->RevisionId >= kSelfTestRevision;
  OXA_STATUS status = OXA_SUCCESS;
  for (std::uint32_t attempt = 0; attempt < kSelfTestAttempts; ++attempt) {
    (void)OxaWriteMacRegister32(handle, PERNIK_CSR_PORT, kPortSelectiveReset);
    // The selective reset gets time to finish before the next register access. Interrupts are
    // switched off after each PORT command.
    OxaDelayMicroseconds(20);
    (void)OxaSetInterrupts(handle, FALSE);
    // Controllers below revision 8 are only reset once and then reported as passed.
    if (!self_test) {
      status = OXA_SUCCESS;
      break;
    }
    // The controller writes its answer straight into this memory, so volatile forces real reads
    // after the wait.
    volatile std::uint32_t* words = block;
    // The seeds are the opposite of a pass, which needs a non-zero signature and a zero result. A
    // block the controller never wrote therefore counts as a failure.
    words[0] = 0;
    words[1] = 0xFFFFFFFFu;
    (void)OxaWriteMacRegister32(handle, PERNIK_CSR_PORT, static_cast<std::uint32_t>(physical) | kPortSelfTest);
    OxaDelayMilliseconds(20);
    (void)OxaSetInterrupts(handle, FALSE);
    const std::uint32_t signature = words[0];
    const std::uint32_t result = words[1];
    OxaDebugPrint(kProgress, "_VoskPernikTestAdapterRegisters: The RomSignature is 0x%X and Result is 0x%X\n",
                  signature, result);
    if (signature != 0 && result == 0) {
      status = OXA_SUCCESS;
      break;
    }
    status = RegisterTestFailed();
    (void)OxaResetAdapter(handle);
  }
  _OxaFreeDmaMemory(block, kSource, __LINE__);
  (void)OxaResetAdapter(handle);
  (void)OxaStopAdapter(handle);
  return status;
}

// The interrupt stays masked, so this shows that the controller notes it, not that the system
// receives it. The node must not be null; _VoskPernikTestAdapterInterrupt checks that before
// calling.
BOOLEAN _VoskPernikIsInterruptRegistered(VOSK_ADAPTER_NODE* node) {
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  (void)OxaSetInterrupts(handle, FALSE);
  const bool seen = RaiseAndPoll(handle, false, 20);
  OxaDebugPrint(kProgress, seen ? "Interrupt has been registered by the adapter\n"
                                : "Interrupt has not been registered by the adapter\n");
  (void)OxaSetInterrupts(handle, FALSE);
  return seen ? TRUE : FALSE;
}

// The adapter is started for the check and stopped again whether or not the interrupt was seen.
OXA_STATUS _VoskPernikTestAdapterInterrupt(VOSK_ADAPTER_NODE* node) {
  if (node == nullptr) return OXA_INVALID_PARAMETER;
  (void)VoskResetAdapterStatistics(node);
  (void)OxaStartAdapter(node->AdapterHandle);
  const OXA_STATUS status =
      _VoskPernikIsInterruptRegistered(node) == TRUE
          ? OXA_SUCCESS
          : OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_DIAGNOSTICS, 0x8002, "Interrupt test failed");
  (void)OxaStopAdapter(node->AdapterHandle);
  return status;
}

// Unlike the masked check, this one needs interrupt handling set up first, because the interrupt
// is really let through. If the set-up fails, FALSE is returned at once and there is nothing to
// undo; otherwise interrupts are disabled before the handling is taken down.
BOOLEAN _VoskPernikTestInterruptPropagation(VOSK_ADAPTER_NODE* node) {
  if (node == nullptr) return FALSE;
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  (void)OxaSetInterrupts(handle, FALSE);
  if (OxaInitializeInterrupts(handle) != OXA_SUCCESS) return FALSE;
  OxaDebugPrint(kProgress, "Beginning Interrupt Propogation Test\n");
  const bool seen = RaiseAndPoll(handle, true, 100);
  OxaDebugPrint(kProgress, seen ? "Interrupt has been propagated to the system\n"
                                : "Interrupt has not been propagated to the system\n");
  (void)OxaSetInterrupts(handle, FALSE);
  (void)OxaUninitializeInterrupts(handle);
  return seen ? TRUE : FALSE;
}
