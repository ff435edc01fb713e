// The generic PCI function's optional parts beyond its register file: a
// wrapping serial EEPROM behind an address and a data register of BAR 0, a
// window in configuration space through which software reaches the BAR 0
// registers (address dword: enable mask | register offset; data dword: the
// register), and an MSI-X table whose entries start masked.
//
// "model": {"kind": "generic",
//   "eeprom": {"words": 256, "address_register": "0x10", "data_register": "0x14", "fill": "0xFFFF"},
//   "pci_io_window": {"address_dword": 38, "data_dword": 39, "enable_mask": "0x80000000"},
//   "msix_table": {"bar": 4, "offset": "0x2000", "entries": 4}}
#pragma once
#include <cstdint>
#include <memory>

#include "sim/description.h"
#include "sim/device_model.h"
#include "sim/devices/generic_eeprom.h"

namespace sim {

struct PciFunction;

class GenericFunctionModel : public RegisterFileModel {
 public:
  explicit GenericFunctionModel(PciFunction& function) : own_function_(&function) {}

  // Reads the optional parts from the model description (keys above).
  void Configure(const Fields& model);

  // Null when the description has no EEPROM.
  WrappingEeprom* eeprom() { return eeprom_.get(); }

  bool ReadConfigRegister(std::uint32_t offset, unsigned width, std::uint32_t* value) override;
  bool WriteConfigRegister(std::uint32_t offset, unsigned width, std::uint32_t value) override;

 private:
  // The BAR 0 register the window's address dword selects; false while the
  // enable bits are clear.
  bool WindowTarget(std::uint32_t* offset) const;

  PciFunction* own_function_;
  std::unique_ptr<WrappingEeprom> eeprom_;
  bool window_ = false;
  std::uint32_t window_address_dword_ = 0;
  std::uint32_t window_data_dword_ = 0;
  std::uint32_t window_enable_mask_ = 0;
};

}  // namespace sim
