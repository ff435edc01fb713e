// The switch family's register test: for each queue, its transmit and
// receive ring base and length registers and its two source-glort registers
// take 0xAAAAAAAA and 0x55555555 under the bits they implement, written and
// compared through the node's register script.
#include "sdk/oxa/adapters/module6/swiv_d_regs.h"

#include "diagnostics/src/voskapi_traffic.h"
#include "diagnostics/src/voskdiag.h"
#include "diagnostics/src/voskdiag_registers.h"
#include "sdk/oxa/adapters/module6/swiv_d.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"

namespace {

// Register numbers (32-bit word indexes) of queue 0; queue q's sit 64 on.
constexpr std::uint32_t kSwivDiagRegsStride = 64;

struct SwivRegsRow {
  std::uint32_t reg;
  std::uint32_t mask;
};

// In the order the script takes them.
constexpr SwivRegsRow kSwivRegsRows[SWIV_DIAG_REGISTERS_PER_QUEUE] = {
    {0x8001, 0xFFFFFFFFu},  // transmit ring base high
    {0x8000, 0xFFFFFF80u},  // transmit ring base low
    {0x8002, 0x000FFF80u},  // transmit ring length
    {0x4001, 0xFFFFFFFFu},  // receive ring base high
    {0x4000, 0xFFFFFF80u},  // receive ring base low
    {0x4002, 0x000FFF80u},  // receive ring length
    {0x400E, 0x0000FFFFu},  // receive source glort
    {0x800D, 0x0000FFFFu},  // transmit source glort
};

constexpr std::uint32_t kSwivRegsPatterns[] = {0xAAAAAAAAu, 0x55555555u};

// Appends the 8192 lines, numbered from 1 in the order built.
OXA_STATUS SwivRegsBuildScript(VOSK_ADAPTER_NODE* node) {
  std::uint32_t line = 0;
  for (std::uint32_t q = 0; q < SWIV_DIAG_REGISTER_QUEUES; ++q) {
    for (const SwivRegsRow& row : kSwivRegsRows) {
      const std::uint32_t reg = row.reg + kSwivDiagRegsStride * q;
      for (std::uint32_t pattern : kSwivRegsPatterns) {
        OXA_STATUS status = _VoskAddRegisterScriptLine(node, VOSK_SCRIPT_WRITE, VOSK_SCRIPT_CSR, reg, pattern,
                                                       row.mask, ++line);
        if (status == OXA_SUCCESS)
          status = _VoskAddRegisterScriptLine(node, VOSK_SCRIPT_COMPARE, VOSK_SCRIPT_CSR, reg, pattern, row.mask,
                                              ++line);
        if (status != OXA_SUCCESS) return status;
      }
    }
  }
  return OXA_SUCCESS;
}

}  // namespace

OXA_STATUS _VoskSwivTestAdapterRegisters(VOSK_ADAPTER_NODE* node, std::uint32_t* failing, std::int32_t* stop) {
  (void)stop;
  OxaDebugPrint(SWIV_DIAG_DEBUG_ENTRY, "Entering %s.\n", __func__);
  if (node == nullptr) return OXA_INVALID_PARAMETER;
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  (void)OxaStopAdapter(handle);
  // A script the node still held would run with the test's lines.
  (void)_VoskFreeRegisterScript(node);
  std::uint32_t offset = 0;
  OXA_STATUS result = SwivRegsBuildScript(node);
  if (result == OXA_SUCCESS) result = VoskExecuteRegisterScript(node, &offset, nullptr, nullptr);
  if (failing != nullptr) *failing = result == OXA_SUCCESS ? 0 : offset;
  (void)_VoskFreeRegisterScript(node);
  (void)OxaResetAdapter(handle);
  return result;
}
