// Parses one input as a register script into an opened 1G node and executes
// the lines that stay inside a sandbox: writes, reads and compares of the
// first 32 multicast-table registers and of the first 16 packet-buffer
// dwords, and delays. The parse gives 0 or the syntax error with a line of
// the text; its lines are in file order with known operations and types;
// the execution ends as a shadow of the sandbox predicts (status, offset,
// value and line of a failed compare) and leaves every sandbox cell as the
// script's writes made it, the ones it did not name as they were. Shared by
// the fuzz target and the seed replay.
#pragma once
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

#include "diagnostics/src/voskapi.h"
#include "diagnostics/src/voskdiag_registers.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicestats_i.h"
#include "sdk/oxa/src/oxa.h"

namespace register_script_check {

struct Result {
  const char* failure;      // null when every check held
  OXA_STATUS parse_status;
  std::uint32_t executed;   // lines executed
};

inline constexpr std::uint32_t kTable = 0x5200;
inline constexpr std::uint32_t kTableRegisters = 32;
inline constexpr std::uint32_t kFifoDwords = 16;
inline constexpr std::uint32_t kNoLine = 0xFFFFFFFF;

inline std::FILE* Open(std::string& text) {
  return text.empty() ? std::tmpfile() : fmemopen(text.data(), text.size(), "r");
}

inline bool InSandbox(const VOSK_REGISTER_SCRIPT_LINE& l) {
  if (l.Operation == VOSK_SCRIPT_DELAY) return l.Value <= 10'000'000;
  if (l.Operation < VOSK_SCRIPT_READ || l.Operation > VOSK_SCRIPT_WRITE) return false;
  if (l.MemoryType == VOSK_SCRIPT_CSR)
    return l.Offset >= kTable && l.Offset < kTable + 4 * kTableRegisters && l.Offset % 4 == 0;
  return l.MemoryType == VOSK_SCRIPT_FIFO && l.Offset < kFifoDwords;
}

inline std::uint32_t Sentinel(std::uint32_t i) { return 0xA5A50000u ^ (i * 0x01030507u); }

inline Result Check(VOSK_ADAPTER_NODE* node, const std::uint8_t* data, std::size_t size) {
  Result r{nullptr, 0, 0};
  std::string text(reinterpret_cast<const char*>(data), size);
  std::uint32_t text_lines = 0;
  for (char c : text) text_lines += c == '\n';
  if (!text.empty() && text.back() != '\n') ++text_lines;
  std::FILE* file = Open(text);
  if (file == nullptr) {
    r.failure = "the input could not be opened as a file";
    return r;
  }
  (void)_VoskFreeRegisterScript(node);
  std::uint32_t line = kNoLine;
  r.parse_status = _VoskParseRegisterScript(node, file, &line);
  std::fclose(file);
  if (r.parse_status == OXA_SUCCESS) {
    if (line != kNoLine) r.failure = "a parse without error handed back a line";
  } else if (r.parse_status == VOSK_STATUS_SCRIPT_SYNTAX_ERROR) {
    if (line == 0 || line > text_lines) r.failure = "a syntax error on a line the text does not have";
  } else {
    r.failure = "a parse status other than success or syntax error";
  }
  const std::uint32_t last = r.parse_status == OXA_SUCCESS ? text_lines : line - 1;
  std::uint32_t previous = 0;
  for (const VOSK_REGISTER_SCRIPT_LINE* l = node->RegisterScript; l != nullptr && r.failure == nullptr;
       l = l->Next) {
    if (l->LineNumber <= previous || l->LineNumber > last) r.failure = "script lines out of file order";
    if (l->Operation < 1 || l->Operation > 4) r.failure = "a script line with an unknown operation";
    if (l->MemoryType < 1 || l->MemoryType > 7) r.failure = "a script line with an unknown memory type";
    previous = l->LineNumber;
  }
  if (r.failure != nullptr) return r;

  // Only the sandbox's lines stay.
  VOSK_REGISTER_SCRIPT_LINE** link = &node->RegisterScript;
  while (*link != nullptr) {
    VOSK_REGISTER_SCRIPT_LINE* l = *link;
    if (InSandbox(*l)) {
      link = &l->Next;
      continue;
    }
    *link = l->Next;
    OxaFreeMemory(l, "register_script_check", __LINE__);
  }
  OXA_ADAPTER_HANDLE h = node->AdapterHandle;
  std::array<std::uint32_t, kTableRegisters> table{};
  std::array<std::uint32_t, kFifoDwords> fifo{};
  for (std::uint32_t i = 0; i < kTableRegisters; ++i) {
    table[i] = Sentinel(i);
    (void)OxaWriteMacRegister32(h, kTable + 4 * i, table[i]);
  }
  for (std::uint32_t i = 0; i < kFifoDwords; ++i) {
    fifo[i] = ~Sentinel(i);
    (void)OxaWriteFifo(h, i, fifo[i]);
  }
  // The shadow's run: the first failed compare ends it.
  OXA_STATUS expected = OXA_SUCCESS;
  std::uint32_t fail_offset = 0, fail_value = 0, fail_line = 0;
  for (const VOSK_REGISTER_SCRIPT_LINE* l = node->RegisterScript; l != nullptr && expected == OXA_SUCCESS;
       l = l->Next) {
    ++r.executed;
    if (l->Operation == VOSK_SCRIPT_DELAY) continue;
    std::uint32_t& cell =
        l->MemoryType == VOSK_SCRIPT_CSR ? table[(l->Offset - kTable) / 4] : fifo[l->Offset];
    if (l->Operation == VOSK_SCRIPT_WRITE) {
      cell = (cell & ~l->Mask) | (l->Value & l->Mask);
    } else if (l->Operation == VOSK_SCRIPT_COMPARE && ((cell ^ l->Value) & l->Mask) != 0) {
      expected = VOSK_STATUS_REGISTER_TEST_FAILED;
      fail_offset = l->Offset;
      fail_value = cell;
      fail_line = l->LineNumber;
    }
  }
  std::uint32_t offset = 0xDEAD, value = 0xDEAD, failed_line = 0xDEAD;
  const OXA_STATUS status = _VoskExecuteRegisterScriptLines(node, &offset, &value, &failed_line);
  if (status != expected) {
    r.failure = "the execution ended otherwise than the script says";
  } else if (status != OXA_SUCCESS && (offset != fail_offset || value != fail_value || failed_line != fail_line)) {
    r.failure = "a failed compare handed back another offset, value or line";
  } else if (status == OXA_SUCCESS && (offset != 0xDEAD || value != 0xDEAD || failed_line != 0xDEAD)) {
    r.failure = "a run without failure handed back a line";
  }
  for (std::uint32_t i = 0; i < kTableRegisters && r.failure == nullptr; ++i) {
    std::uint32_t v = 0;
    (void)OxaReadMacRegister32(h, kTable + 4 * i, &v);
    if (v != table[i]) r.failure = "a register holds what the script did not write";
  }
  for (std::uint32_t i = 0; i < kFifoDwords && r.failure == nullptr; ++i) {
    std::uint32_t v = 0;
    (void)OxaReadFifo(h, i, &v);
    if (v != fifo[i]) r.failure = "a packet-buffer dword holds what the script did not write";
  }
  (void)_VoskFreeRegisterScript(node);
  return r;
}

}  // namespace register_script_check
