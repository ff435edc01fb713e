// The module hooks of the test-function table.
#include "diagnostics/src/voskapi_hooks.h"

#include "sdk/oxa/adapters/module0/module0.h"
#include "sdk/oxa/adapters/module1/module1.h"
#include "sdk/oxa/adapters/module2/module2.h"
#include "sdk/oxa/adapters/module3/module3.h"
#include "sdk/oxa/adapters/module4/module4.h"
#include "sdk/oxa/adapters/module5/module5.h"
#include "sdk/oxa/adapters/module6/module6.h"
#include "sdk/oxa/adapters/module7/module7.h"
#include "sdk/oxa/adapters/module9/module9.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/oxa.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"

namespace {

// The attach routines of modules 0-7, as the families registered them.
constexpr std::uint32_t kAttachModules = 8;
// Indexed by module number; an entry is null until _VoskSetFamilyAttach fills it. The empty
// initializer is a constant one, so the array is ready before start-up code in other files runs,
// and a family that registers early cannot have its entry wiped afterwards.
VOSK_FAMILY_ATTACH g_attach[kAttachModules] = {};

// The shape shared by the modules' location tests, which lets one body serve eight hooks.
typedef BOOLEAN (*ModuleTest)(OXA_DEVICE_LOCATION* location);

// The common body of the hooks of modules 0-7: the module must claim the
// location (exactly TRUE) and its family's attach routine be present.
OXA_STATUS AskModule(const char* name, ModuleTest claims, std::uint32_t module,
                     OXA_DEVICE_LOCATION* location, VOSK_ADAPTER_NODE* node) {
  OxaDebugPrint(VOSK_DEBUG_MODULE_HOOKS, "Entering %s\n", name);
  // A miss here and an empty entry below give the same status, so the caller cannot tell an
  // unclaimed device from a family that is not linked in.
  if (claims(location) != 1) return OXA_STATUS_WRONG_MODULE_FOR_DEVICE;
  const VOSK_FAMILY_ATTACH attach = g_attach[module];
  if (attach == nullptr) return OXA_STATUS_WRONG_MODULE_FOR_DEVICE;
  return attach(node);
}

}  // namespace

// Swaps the entry and hands back the old one, so a caller can restore it later. A null answer
// means either that the entry was empty or that the module number was refused.
VOSK_FAMILY_ATTACH _VoskSetFamilyAttach(std::uint32_t module, VOSK_FAMILY_ATTACH attach) {
  // Keeps the index inside the array: 7 is the last module accepted, and 8 is refused with nothing
  // stored.
  if (module >= kAttachModules) return nullptr;
  const VOSK_FAMILY_ATTACH previous = g_attach[module];
  g_attach[module] = attach;
  return previous;
}

// __func__ is expanded here and not in AskModule, so the debug line names this hook. The number
// passed selects the g_attach entry and must belong to the same module as the location test beside
// it; the seven hooks below follow the same rule.
OXA_STATUS _VoskTolvaSetupFunctionTable(OXA_DEVICE_LOCATION* location, VOSK_ADAPTER_NODE* node) {
  return AskModule(__func__, _OxaModule0IsLocationSupported, 0, location, node);
}

OXA_STATUS _VoskPernikSetupFunctionTable(OXA_DEVICE_LOCATION* location, VOSK_ADAPTER_NODE* node) {
  return AskModule(__func__, _OxaModule1IsLocationSupported, 1, location, node);
}

OXA_STATUS _VoskKavraSetupFunctionTable(OXA_DEVICE_LOCATION* location, VOSK_ADAPTER_NODE* node) {
  return AskModule(__func__, _OxaModule2IsLocationSupported, 2, location, node);
}

OXA_STATUS _VoskVarnSetupFunctionTable(OXA_DEVICE_LOCATION* location, VOSK_ADAPTER_NODE* node) {
  return AskModule(__func__, _OxaModule3IsLocationSupported, 3, location, node);
}

OXA_STATUS _VoskDunmoSetupFunctionTable(OXA_DEVICE_LOCATION* location, VOSK_ADAPTER_NODE* node) {
  return AskModule(__func__, _OxaModule4IsLocationSupported, 4, location, node);
}

OXA_STATUS _VoskFjelkSetupFunctionTable(OXA_DEVICE_LOCATION* location, VOSK_ADAPTER_NODE* node) {
  return AskModule(__func__, _OxaModule5IsLocationSupported, 5, location, node);
}

OXA_STATUS _VoskSwivSetupFunctionTable(OXA_DEVICE_LOCATION* location, VOSK_ADAPTER_NODE* node) {
  return AskModule(__func__, _OxaModule6IsLocationSupported, 6, location, node);
}

OXA_STATUS _VoskNorlSetupFunctionTable(OXA_DEVICE_LOCATION* location, VOSK_ADAPTER_NODE* node) {
  return AskModule(__func__, _OxaModule7IsLocationSupported, 7, location, node);
}

// Module 9's devices have no diagnostics: taken, with nothing installed.
OXA_STATUS _VoskYeltSetupFunctionTable(OXA_DEVICE_LOCATION* location, VOSK_ADAPTER_NODE* node) {
  (void)node;
  // Printed here because AskModule would index g_attach with 9, past its eight entries.
  OxaDebugPrint(VOSK_DEBUG_MODULE_HOOKS, "Entering %s\n", __func__);
  return _OxaModule9IsLocationSupported(location) == 1 ? OXA_SUCCESS : OXA_STATUS_WRONG_MODULE_FOR_DEVICE;
}
