// Register-script storage and the random table of the diagnostics engines.
#include "diagnostics/src/voskdiag.h"

#include <cstdlib>
#include <ctime>
#include <utility>

#include "diagnostics/src/voskapi.h"
#include "sdk/oxa/src/oxa.h"

namespace {

constexpr const char* kSourceFile = "voskdiag";

// Set once the C library generator has been seeded.
bool g_random_seeded = false;

}  // namespace

std::uint32_t _VoskFreeRegisterScript(VOSK_ADAPTER_NODE* node) {
  if (node == nullptr) return OXA_SUCCESS;
  VOSK_REGISTER_SCRIPT_LINE* line = node->RegisterScript;
  while (line != nullptr) {
    // Next is read before the line is freed, because the freed record may no longer be followed.
    VOSK_REGISTER_SCRIPT_LINE* next = line->Next;
    OxaFreeMemory(line, kSourceFile, __LINE__);
    line = next;
  }
  // With the head cleared, a second call finds an empty list and no later reader sees freed lines.
  node->RegisterScript = nullptr;
  return OXA_SUCCESS;
}

void _VoskSeedRandom() {
  if (g_random_seeded) return;
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  g_random_seeded = true;
}

void _VoskShuffleRandomTable(VOSK_ADAPTER_NODE* node, bool refill) {
  if (node == nullptr) return;
  std::uint8_t* table = node->RandomTable;
  if (refill) {
    for (std::uint32_t i = 0; i < VOSK_RANDOM_TABLE_SIZE; ++i) table[i] = static_cast<std::uint8_t>(i);
  }
  _VoskSeedRandom();
  // The mask keeps both indices within 0 to 255. They may be equal, in which case the swap changes
  // nothing. Swapping moves values without adding or losing one, so a call without refill shuffles
  // the present order further.
  for (int i = 0; i < 1024; ++i) {
    const int a = std::rand() & 0xFF;
    const int b = std::rand() & 0xFF;
    std::swap(table[a], table[b]);
  }
}
