// Parts outside the controller on a board: PHYs and retimers of other makers
// that sit on a controller's MDIO bus. A controller model routes the clause-45
// cycles addressed to a part's bus address to the part; everything else about
// the part (its registers, its flash or EEPROM, its firmware, its timing from
// the virtual clock) is the part's own.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace sim {

class MdioPart {
 public:
  virtual ~MdioPart() = default;
  // One clause-45 read or write cycle at the part's address.
  virtual std::uint16_t MdioRead(std::uint8_t device, std::uint16_t reg) = 0;
  virtual void MdioWrite(std::uint8_t device, std::uint16_t reg, std::uint16_t value) = 0;
  // The board lost power and got it back (a machine loaded again keeps
  // nothing else): the part starts as at power-up.
  virtual void PowerCycle() {}
};

// A part's 16-bit registers as the checksummed combined I2C protocol reaches
// them (15-bit register addresses).
class CombinedI2cTarget {
 public:
  virtual ~CombinedI2cTarget() = default;
  virtual std::uint16_t CombinedRead(std::uint16_t reg) = 0;
  virtual void CombinedWrite(std::uint16_t reg, std::uint16_t value) = 0;
};

// A part on the bus and the address it answers at.
struct OutsidePartSlot {
  std::uint8_t address = 0;
  std::string kind;
  std::shared_ptr<MdioPart> part;
};

// Builds the parts of a description list:
//   "outside_parts": [{"kind": "registers", "address": 1, ...}, ...]
// Each kind takes its own fields (see outside_parts.cpp); an unknown kind, a
// field outside the kind's set or two parts at one address is a
// DescriptionError naming the field.
std::vector<OutsidePartSlot> ReadOutsideParts(const nlohmann::json& list, const std::string& path);

// The part at an address; null when none answers there.
MdioPart* FindOutsidePart(const std::vector<OutsidePartSlot>& slots, std::uint8_t address);

}  // namespace sim
