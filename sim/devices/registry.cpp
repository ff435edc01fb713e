/*
 * Resolves a model name to its row in a compile-time table, from which a caller takes the factory
 * to build the model.
 */
#include "sim/devices/registry.h"

#include <cstring>

#include "sim/devices/dunmo_model.h"
#include "sim/devices/fjelk_model.h"
#include "sim/devices/flash_controller.h"
#include "sim/devices/generic.h"
#include "sim/devices/kavra_model.h"
#include "sim/devices/norl_model.h"
#include "sim/devices/norlex_model.h"
#include "sim/devices/pernik_model.h"
#include "sim/devices/swiv_model.h"
#include "sim/devices/tolva_lpc_bridge.h"
#include "sim/devices/tolva_model.h"
#include "sim/devices/varn_model.h"
#include "sim/devices/yelt_model.h"

namespace sim {
namespace {

// The rows are constant static data, so a pointer to one stays valid for the whole run and is
// never freed.
constexpr DeviceModelKind kKinds[] = {
    {"generic", &MakeGenericModel},
    {"dunmo", &MakeDunmoModel},
    {"fjelk", &MakeFjelkModel},
    {"flash_controller", &MakeFlashControllerModel},
    {"kavra", &MakeKavraModel},
    {"norl", &MakeNorlModel},
    {"norlex", &MakeNorlexModel},
    {"pernik", &MakePernikModel},
    {"swiv", &MakeSwivModel},
    {"tolva", &MakeTolvaModel},
    {"tolva_lpc_bridge", &MakeTolvaLpcBridgeModel},
    {"varn", &MakeVarnModel},
    {"yelt", &MakeYeltModel},
};

}  // namespace

const DeviceModelKind* FindDeviceModelKind(const std::string& name) {
  // Names are compared by content and case; the first match wins, so a repeated name would hide
  // the later row.
  for (const DeviceModelKind& k : kKinds)
    if (name == k.name) return &k;
  return nullptr;
}

}  // namespace sim
