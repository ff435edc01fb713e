// A generic PCI function: a register file whose registers and their access
// rules come from the machine description. Enough to exercise the access paths.
#pragma once
#include <memory>

#include "sim/description.h"

namespace sim {

class DeviceModel;
struct PciFunction;

// "model": {"kind": "generic", "registers": [{"bar": 0, "offset": "0x8",
//   "name": "CTRL", "value": "0x0", "read_only_mask": "0x0", "w1c_mask": "0x0",
//   "self_clearing_mask": "0x0", "read_to_clear": false}]}
// and the optional parts of generic_function.h.
std::shared_ptr<DeviceModel> MakeGenericModel(const Fields& model, PciFunction& function);

}  // namespace sim
