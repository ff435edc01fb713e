/*
 * Builds a generic function's model from its description: the optional parts are configured first,
 * then each listed register is parsed, checked and defined. Bad input throws, so the caller never
 * receives a partly built model.
 */
#include "sim/devices/generic.h"

#include "sim/device_model.h"
#include "sim/devices/generic_function.h"

namespace sim {

std::shared_ptr<DeviceModel> MakeGenericModel(const Fields& model, PciFunction& function) {
  model.Allow({"kind", "registers", "eeprom", "pci_io_window", "msix_table"});
  // The model keeps a pointer to function, which therefore has to outlive it.
  auto registers = std::make_shared<GenericFunctionModel>(function);
  registers->Configure(model);
  if (!model.Has("registers")) return registers;
  const nlohmann::json& list = model.Raw("registers");
  const std::string list_path = model.PathOf("registers");
  if (!list.is_array()) throw DescriptionError(list_path, "expected a list");
  for (std::size_t i = 0; i < list.size(); ++i) {
    // The index goes into the path, so an error in the third entry points at registers[2].
    Fields r(list[i], list_path + "[" + std::to_string(i) + "]");
    r.Allow({"bar", "offset", "name", "value", "read_only_mask", "w1c_mask", "self_clearing_mask",
             "read_to_clear"});
    RegisterFileModel::Register reg;
    // Only the offset is required; an entry with nothing else becomes a nameless BAR 0 register
    // that starts at 0 with all masks empty.
    reg.name = r.Text("name", "");
    reg.value = static_cast<std::uint32_t>(r.Unsigned("value", 0, 0xFFFFFFFFu));
    reg.read_only_mask = static_cast<std::uint32_t>(r.Unsigned("read_only_mask", 0, 0xFFFFFFFFu));
    reg.w1c_mask = static_cast<std::uint32_t>(r.Unsigned("w1c_mask", 0, 0xFFFFFFFFu));
    reg.self_clearing_mask = static_cast<std::uint32_t>(r.Unsigned("self_clearing_mask", 0, 0xFFFFFFFFu));
    reg.read_to_clear = r.Boolean("read_to_clear", false);
    const auto offset = r.RequiredUnsigned("offset");
    if (offset % 4 != 0) throw DescriptionError(r.PathOf("offset"), "registers are dword aligned");
    registers->Define(static_cast<int>(r.Unsigned("bar", 0, 5)), offset, std::move(reg));
  }
  return registers;
}

}  // namespace sim
