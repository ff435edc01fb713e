// The 10G family's storage tests: the register test of each generation
// (two complementary patterns through a fixed register list, run by the
// library's register-script engine) and the packet-buffer tests (the
// library's FIFO pattern test, memory shorts and ECC).
#include <cstdint>

#include "diagnostics/src/voskapi_slots.h"
#include "diagnostics/src/voskapi_traffic.h"
#include "diagnostics/src/voskdiag.h"
#include "diagnostics/src/voskdiag_registers.h"
#include "sdk/oxa/adapters/module3/varn_api.h"
#include "sdk/oxa/adapters/module3/varn_d.h"
#include "sdk/oxa/adapters/module3/varn_i.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicestats_i.h"
#include "sdk/oxa/src/strings.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

namespace {

// Checks registers and packet-buffer memory by writing known values and comparing what comes back.
// Each register test expands a constant table into script lines on the node through AddLines, and
// RunRegisterScript executes and frees them between two MAC resets. The FIFO test chains the
// library's pattern test, the shorts test and the ECC test, going on only while each succeeds. All
// of them overwrite live device state, so the adapter cannot carry traffic meanwhile.
constexpr std::uint32_t kAll = 0xFFFFFFFFu;
// kA and kB are complements, so across the two writes each bit is once 1 and once 0, and a bit
// stuck at either value shows in one of the compares.
constexpr std::uint32_t kA = 0xAAAAAAAAu;
constexpr std::uint32_t kB = 0x55555555u;

// One register of a list: the two patterns written, the two values the
// compares expect, and the mask of both writes and compares.
struct RegisterMember {
  std::uint32_t offset;
  std::uint32_t pattern_a, pattern_b;
  std::uint32_t expected_a, expected_b;
  std::uint32_t mask;
};
// Members taken in turn, count times, each time stride bytes further on.
struct RegisterGroup {
  // Register m of step i lies at member[m].offset + i * stride. For the group {64, 0x40, 4} the
  // third member, 0x1004, ends at 0x1004 + 63 * 0x40 = 0x1FC4.
  std::uint32_t count;
  std::uint32_t stride;
  // How many entries of member are in use, at most 4; AddLines does not look at the rest.
  std::uint32_t members;
  RegisterMember member[4];
};

// The same layout on x86-64 and i386: 32-bit fields only.
static_assert(sizeof(RegisterMember) == 24 && alignof(RegisterMember) == 4);
static_assert(sizeof(RegisterGroup) == 12 + 4 * sizeof(RegisterMember) && alignof(RegisterGroup) == 4);

constexpr RegisterMember Full(std::uint32_t offset) { return {offset, kA, kB, kA, kB, kAll}; }
// For registers in which some bits do not read back as written: the full patterns are written, and
// a and b are what must return. At 0xCC00 in the Sulvek list only bits 10 to 19 are expected back,
// so 0xAAAAAAAA returns as 0x000AA800.
constexpr RegisterMember Expect(std::uint32_t offset, std::uint32_t a, std::uint32_t b) {
  return {offset, kA, kB, a, b, kAll};
}
// Patterns that read back as written.
constexpr RegisterMember Own(std::uint32_t offset, std::uint32_t a, std::uint32_t b, std::uint32_t mask = kAll) {
  return {offset, a, b, a, b, mask};
}
// With a count of 1 the stride is never applied, so 0 will do.
constexpr RegisterGroup One(RegisterMember m) { return {1, 0, 1, {m}}; }

// 0xAAAAAAAA and 0x55555555 with the low seven bits cleared, as those read back as 0 in the
// registers that use these values.
constexpr std::uint32_t kBaseLowA = 0xAAAAAA80u;
constexpr std::uint32_t kBaseLowB = 0x55555500u;
// kBaseLowB with bit 7 added. It is used with Own, so it is both written and expected.
constexpr std::uint32_t kRxBaseLowB = 0x55555580u;
// Leaves the low seven bits out of both the write and the compare.
constexpr std::uint32_t kRxRowMask = 0xFFFFFF80u;

// Expands to 218 registers and, at four lines each, 872 script lines.
constexpr RegisterGroup kSulvekRegisters[] = {
    One(Expect(0x0200, 0x8A8A8AAA, 0x45454545)),
    One(Full(0x0810)),
    {4, 4, 1, {Full(0x3200)}},
    One(Expect(0x5008, 0x00020AAA, 0x00014555)),
    One(Full(0x3D04)),
    {32, 0x40, 2, {Full(0x6004), Expect(0x6000, kBaseLowA, kBaseLowB)}},
    {64, 0x40, 2, {Full(0x1004), Expect(0x1000, kBaseLowA, kBaseLowB)}},
    {8, 4, 2, {Expect(0xCC00, 0x000AA800, 0x00055400), Expect(0x3C00, 0x000AA800, 0x00055400)}},
    One(Full(0x4298)),
    One(Expect(0x11010, 0xA800000A, 0x50000005)),
};

constexpr RegisterGroup kFrandleRegisters[] = {
    One(Full(0x0810)),
    {4, 4, 1, {Full(0x3200)}},
    {32, 0x40, 2, {Full(0x6004), Expect(0x6000, kBaseLowA, kBaseLowB)}},
    {64, 0x40, 2, {Full(0x1004), Own(0x1000, kBaseLowA, kRxBaseLowB)}},
    {8, 4, 2, {Own(0xCC00, 0x000AAC00, 0x00055C00, kRxRowMask), Own(0x3C00, 0x000AAC00, 0x00055C00)}},
    One(Full(0x4298)),
    One(Expect(0x11010, 0xA80000AA, 0x50000055)),
};

// Yarvel and later; queues 64-127 have their receive registers from 0xD000.
constexpr RegisterGroup kLaterRegisters[] = {
    One(Full(0x0810)),
    One(Full(0x4330)),
    One(Full(0xF630)),
    {4, 4, 1, {Full(0x3200)}},
    {64, 0x40, 4,
     {Full(0x6004), Expect(0x6000, kBaseLowA, kBaseLowB), Full(0x1004), Own(0x1000, kBaseLowA, kRxBaseLowB)}},
    {64, 0x40, 4,
     {Full(0x7004), Expect(0x7000, kBaseLowA, kBaseLowB), Full(0xD004), Own(0xD000, kBaseLowA, kRxBaseLowB)}},
    {8, 4, 2, {Own(0xCC00, 0x000AAC00, 0x00055C00, kRxRowMask), Own(0x3C00, 0x000AAC00, 0x00055C00)}},
};
// Kept apart from kLaterRegisters because only the Yarvel MAC type has this register tested.
constexpr RegisterGroup kYarvelLastRegister[] = {One(Expect(0x11010, 0xA80000AA, 0x50000055))};

OXA_STATUS FifoTestFailed() {
  return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_DIAGNOSTICS, 0x8009, "FIFO test failed");
}

// Does nothing when the adapter has no hardware data.
void ResetMac(VOSK_ADAPTER_NODE* node) {
  VARN_HW* hw = _OxaVarnHw(node->AdapterHandle);
  if (hw != nullptr) (void)varn_reset_hw(hw);
}

// Appends the four lines of every register of the groups; the status of the
// first line that could not be added, else 0.
template <std::size_t N>
OXA_STATUS AddLines(VOSK_ADAPTER_NODE* node, const RegisterGroup (&groups)[N]) {
  for (const RegisterGroup& g : groups) {
    for (std::uint32_t i = 0; i < g.count; ++i) {
      for (std::uint32_t m = 0; m < g.members; ++m) {
        const RegisterMember& r = g.member[m];
        const std::uint32_t offset = r.offset + i * g.stride;
        // The order matters: each compare has to follow its own write, and the second write comes
        // only after the first pattern has been checked.
        const std::uint32_t lines[4][2] = {{VOSK_SCRIPT_WRITE, r.pattern_a},
                                           {VOSK_SCRIPT_COMPARE, r.expected_a},
                                           {VOSK_SCRIPT_WRITE, r.pattern_b},
                                           {VOSK_SCRIPT_COMPARE, r.expected_b}};
        for (const auto& line : lines) {
          const OXA_STATUS added =
              _VoskAddRegisterScriptLine(node, line[0], VOSK_SCRIPT_CSR, offset, line[1], r.mask, 0);
          // Lines added so far stay on the node; RunRegisterScript frees them.
          if (added != OXA_SUCCESS) return added;
        }
      }
    }
  }
  return OXA_SUCCESS;
}

// The common run of the three register tests: the MAC reset, the script
// (whose lines `add` appends), the failing offset, the script freed and the
// MAC reset again. A line that cannot be added ends the test there: running
// the script without it would leave its register unchecked.
template <typename Add>
OXA_STATUS RunRegisterScript(VOSK_ADAPTER_NODE* node, std::uint32_t* failing_offset, Add add) {
  // Starts the script from reset values, free of whatever a driver or an earlier test has set up.
  ResetMac(node);
  const OXA_STATUS added = add();
  if (added != OXA_SUCCESS) {
    OxaDebugPrint(VARN_DIAG_DEBUG_FAILURE, "Register test: a script line could not be allocated\n");
    (void)_VoskFreeRegisterScript(node);
    ResetMac(node);
    return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_ADAPTER, 0x2013, "Resource allocation failed");
  }
  std::uint32_t offset = 0;
  std::uint32_t value = 0;
  const OXA_STATUS result = VoskExecuteRegisterScript(node, &offset, &value, nullptr);
  // Holds 0 if the script reports no offset. It is written only when the script ran; a failure to
  // add lines leaves the caller's value alone.
  if (failing_offset != nullptr) *failing_offset = offset;
  (void)_VoskFreeRegisterScript(node);
  // The script writes test patterns over queue base addresses and other settings, so the MAC must
  // be reset before it is used again.
  ResetMac(node);
  return result;
}

}  // namespace

OXA_STATUS _VoskVarnTestRegistersSulvek(VOSK_ADAPTER_NODE* node, std::uint32_t* failing_offset, std::int32_t* stop) {
  (void)stop;
  OxaDebugPrint(VARN_DIAG_DEBUG_ENTRY, "Entering %s\n", "_VoskVarnTestRegistersSulvek");
  return RunRegisterScript(node, failing_offset, [node] { return AddLines(node, kSulvekRegisters); });
}

OXA_STATUS _VoskVarnTestRegistersFrandle(VOSK_ADAPTER_NODE* node, std::uint32_t* failing_offset, std::int32_t* stop) {
  (void)stop;
  OxaDebugPrint(VARN_DIAG_DEBUG_ENTRY, "Entering %s\n", "_VoskVarnTestRegistersFrandle");
  return RunRegisterScript(node, failing_offset, [node] { return AddLines(node, kFrandleRegisters); });
}

OXA_STATUS _VoskVarnTestRegisters(VOSK_ADAPTER_NODE* node, std::uint32_t* failing_offset, std::int32_t* stop) {
  (void)stop;
  OxaDebugPrint(VARN_DIAG_DEBUG_ENTRY, "Entering %s\n", "_VoskVarnTestRegisters");
  const bool yarvel = OxaGetMacType(node->AdapterHandle) == VARN_OXA_MAC_YARVEL;
  return RunRegisterScript(node, failing_offset, [node, yarvel] {
    const OXA_STATUS added = AddLines(node, kLaterRegisters);
    // A failure in the common list is returned as it is, and the extra register is added only for
    // Yarvel once all common lines are in.
    return added != OXA_SUCCESS || !yarvel ? added : AddLines(node, kYarvelLastRegister);
  });
}

// The ECC test comes last and is skipped after any earlier failure, so the result names the first
// stage that failed.
OXA_STATUS _VoskVarnTestFifo(VOSK_ADAPTER_NODE* node, std::int32_t* stop) {
  OxaDebugPrint(VARN_DIAG_DEBUG_ENTRY, "Entering %s\n", "_VoskVarnTestFifo");
  OXA_STATUS result = _VoskGenericTestFifo(node, stop);
  std::uint32_t argument = 0;
  if (result == OXA_SUCCESS) result = _VoskVarnTestMemoryShorts(node, &argument);
  if (result == OXA_SUCCESS) result = _VoskVarnTestEcc(node, &argument);
  return result;
}

OXA_STATUS _VoskVarnTestMemoryShorts(VOSK_ADAPTER_NODE* node, std::uint32_t* argument) {
  (void)argument;
  OxaDebugPrint(VARN_DIAG_DEBUG_ENTRY, "Entering %s\n", "_VoskVarnTestMemoryShorts");
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  // The size is in bytes while the FIFO calls below take a word index, hence the division by 4.
  const std::uint32_t words = OxaGetFifoSize(handle) / 4;
  OxaDebugPrint(VARN_DIAG_DEBUG_PROGRESS,
                "Starting memory shorts test. Writing 0x1, 0x10, 0x100 etc to each memory DWORD and reading it "
                "back.\n");
  OXA_STATUS result = OXA_SUCCESS;
  for (std::uint32_t w = 0; w < words && result == OXA_SUCCESS; ++w) {
    for (std::uint32_t j = 0; j < 8; ++j) {
      // Sets the lowest bit of one nibble at a time: j = 0 gives 0x1, j = 7 gives 0x10000000. The
      // value is never 0, so a read that leaves the variable untouched counts as a mismatch.
      const std::uint32_t written = 1u << (4 * j);
      std::uint32_t read = 0;
      (void)OxaWriteFifo(handle, w, written);
      (void)OxaReadFifo(handle, w, &read);
      if (read != written) {
        OxaDebugPrint(VARN_DIAG_DEBUG_FAILURE, " Error: Expected 0x%08x but read 0x%08X from DWORD offset %d in FIFO\n",
                      written, read, w);
        result = FifoTestFailed();
        // Leaves only the inner loop; the outer one ends through its check of result.
        break;
      }
    }
  }
  OxaDebugPrint(VARN_DIAG_DEBUG_PROGRESS, "Completed memory shorts test\n");
  return result;
}

OXA_STATUS _VoskVarnTestEcc(VOSK_ADAPTER_NODE* node, std::uint32_t* argument) {
  (void)argument;
  OxaDebugPrint(VARN_DIAG_DEBUG_ENTRY, "Entering %s\n", "_VoskVarnTestEcc");
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  const std::uint32_t words = OxaGetFifoSize(handle) / 4;
  (void)OxaResetAdapter(handle);
  // Relies on the MAC type values being in order of generation. Types below Frandle count as
  // passed without an ECC check, though the adapter has already been reset.
  if (OxaGetMacType(handle) < VARN_OXA_MAC_FRANDLE) return OXA_SUCCESS;
  constexpr std::uint32_t kRxEccInject = 0x3F70;
  constexpr std::uint32_t kTxEccInject = 0xCF70;
  // Both registers are always written together, so the two inject settings never differ.
  auto inject = [handle](std::uint32_t value) {
    (void)OxaWriteMacRegister32(handle, kRxEccInject, value);
    (void)OxaWriteMacRegister32(handle, kTxEccInject, value);
  };
  OxaDebugPrint(VARN_DIAG_DEBUG_PROGRESS, "Starting ECC test.\n");
  OXA_STATUS result = OXA_SUCCESS;
  // Samples the first of every eight words: a 4096-byte buffer has 1024 words, of which 128 are
  // tested.
  for (std::uint32_t w = 0; w < words; w += 8) {
    inject(0);
    (void)OxaWriteFifo(handle, w, 1);
    // With injection on, the word just written as 1 must read as 0; with it off again the same
    // word must read as 1 without being rewritten. A read path that returned one constant value
    // would fail one of the two checks.
    inject(1);
    OxaDelayMicroseconds(2);
    std::uint32_t read = 0;
    (void)OxaReadFifo(handle, w, &read);
    if (read != 0) {
      OxaDebugPrint(VARN_DIAG_DEBUG_FAILURE, " Error (ECC on): Expected 0 but read 0x%08X from DWORD offset %d in FIFO\n",
                    read, w);
      result = FifoTestFailed();
      break;
    }
    inject(0);
    OxaDelayMicroseconds(2);
    read = 0;
    (void)OxaReadFifo(handle, w, &read);
    if (read != 1) {
      OxaDebugPrint(VARN_DIAG_DEBUG_FAILURE, " Error (ECC on): Expected 1 but read 0x%08X from DWORD offset %d in FIFO\n",
                    read, w);
      result = FifoTestFailed();
      break;
    }
  }
  // Reached after a mismatch as well, so injection is off again however the loop ended.
  inject(0);
  return result;
}
