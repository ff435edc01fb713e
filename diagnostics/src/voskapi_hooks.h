// The nine module hooks of the test-function table, one per adapter-layer
// module with diagnostics (module 8 has none), asked in module order by
// _VoskSetupFunctionTable. A hook whose module claims the node's location
// hands the node to its family's attach routine and answers that routine's
// status; otherwise it answers 0xC86A201F and leaves the table alone. The
// module-9 hook takes its devices with an empty table.
//
// A family's attach routine lives with its diagnostics, which the programs
// that run tests link (torq_diagnostics); it registers itself here when the
// program starts. A program without it (a tool) has the hook decline, and
// its nodes keep an empty table.
#pragma once
#include <cstdint>

#include "diagnostics/src/voskapi.h"

// A family attach routine: fills the node's table; 0.
typedef OXA_STATUS (*VOSK_FAMILY_ATTACH)(VOSK_ADAPTER_NODE* node);

// Registers the attach routine of an adapter-layer module (0-7; null
// removes it); answers the routine registered before. Other modules: null.
VOSK_FAMILY_ATTACH _VoskSetFamilyAttach(std::uint32_t module, VOSK_FAMILY_ATTACH attach);

// The supported-test list a family's GetSupportedTests fills: every id is
// counted, and stored only while the caller's array has room.
struct VoskTestIdList {
  std::uint32_t* ids;
  std::uint32_t capacity;
  std::uint32_t count;
  void Add(std::uint32_t id) {
    if (count < capacity) ids[count] = id;
    ++count;
  }
};

// Debug mask of the hooks' entry lines.
inline constexpr std::uint32_t VOSK_DEBUG_MODULE_HOOKS = 0x10000;

OXA_STATUS _VoskTolvaSetupFunctionTable(OXA_DEVICE_LOCATION* location, VOSK_ADAPTER_NODE* node);
OXA_STATUS _VoskPernikSetupFunctionTable(OXA_DEVICE_LOCATION* location, VOSK_ADAPTER_NODE* node);
OXA_STATUS _VoskKavraSetupFunctionTable(OXA_DEVICE_LOCATION* location, VOSK_ADAPTER_NODE* node);
OXA_STATUS _VoskVarnSetupFunctionTable(OXA_DEVICE_LOCATION* location, VOSK_ADAPTER_NODE* node);
OXA_STATUS _VoskDunmoSetupFunctionTable(OXA_DEVICE_LOCATION* location, VOSK_ADAPTER_NODE* node);
OXA_STATUS _VoskFjelkSetupFunctionTable(OXA_DEVICE_LOCATION* location, VOSK_ADAPTER_NODE* node);
OXA_STATUS _VoskSwivSetupFunctionTable(OXA_DEVICE_LOCATION* location, VOSK_ADAPTER_NODE* node);
OXA_STATUS _VoskNorlSetupFunctionTable(OXA_DEVICE_LOCATION* location, VOSK_ADAPTER_NODE* node);
OXA_STATUS _VoskYeltSetupFunctionTable(OXA_DEVICE_LOCATION* location, VOSK_ADAPTER_NODE* node);
