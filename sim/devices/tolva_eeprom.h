// The serial EEPROMs of the simulated 1G controller: the shared line-level
// Microwire and SPI parts (line_eeprom.h) under the names the 1G model uses.
#pragma once
#include "sim/devices/line_eeprom.h"

namespace sim {

using TolvaNvmStepFaults = NvmStepFaults;
using TolvaNvmSteps = NvmSteps;
using TolvaEepromPins = LineEepromPins;
using TolvaSerialEeprom = LineEeprom;
using TolvaSpiCommand = LineSpiCommand;
using TolvaSpiEeprom = LineSpiEeprom;
using TolvaMicrowireOp = LineMicrowireOp;
using TolvaMicrowireCommand = LineMicrowireCommand;
using TolvaMicrowireEeprom = LineMicrowireEeprom;

}  // namespace sim
