// A catalogue of pluggable modules for the simulated 10G cages: the serial-ID
// EEPROM (I2C 0xA0) of SFP+ modules laid out as SFF-8472 and of QSFP+ modules
// as SFF-8636 (upper page 00 at 128-255), with vendor name, part and serial
// number and the check bytes filled in. Cables, 10GBASE-SR/LR/ER, 1000BASE-
// SX/LX/T, dual-rate modules, our maker's and foreign OUIs, QSFP+ cables and
// optics, and a module of a form the controllers do not take.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

// The serial-ID bytes of the named module; false for a name not catalogued.
bool VarnModuleSerialId(const std::string& name, std::array<std::uint8_t, 256>* serial_id);
// Every catalogued name.
std::vector<std::string> VarnModuleNames();

}  // namespace sim
