// Outside parts on a 10G controller's two-wire bus: a part of the board's
// "outside_parts" list that speaks the combined access answers at an I2C
// device address with its 16-bit registers. Machine description:
//   "i2c_parts": [{"device": "0xBE", "part": <the part's "address">}]
// Everything else on the bus (the SFP port's retimer board, when the board
// has one) is reached as before.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/devices/outside_part.h"
#include "sim/devices/varn_i2c.h"

namespace sim {

struct VarnI2cPart {
  std::uint8_t device = 0;              // 8-bit I2C address (write form)
  std::shared_ptr<MdioPart> part;       // implements CombinedI2cTarget
};

// A part named by "part" must be in parts and speak the combined access;
// two entries at one device address are refused.
std::vector<VarnI2cPart> ReadVarnI2cParts(const nlohmann::json& list, const std::string& path,
                                          const std::vector<OutsidePartSlot>& parts);

class VarnI2cParts final : public VarnI2cBoard {
 public:
  VarnI2cParts(std::vector<VarnI2cPart> parts, VarnI2cBoard* next) : parts_(std::move(parts)), next_(next) {}

  bool HasByteDevice(std::uint8_t address) const override {
    return next_ != nullptr && next_->HasByteDevice(address);
  }
  bool HasWordDevice(std::uint8_t address) const override;
  std::uint8_t ReadByte(std::uint8_t address, std::uint8_t reg) override { return next_->ReadByte(address, reg); }
  void WriteByte(std::uint8_t address, std::uint8_t reg, std::uint8_t value) override {
    next_->WriteByte(address, reg, value);
  }
  std::uint16_t ReadWord(std::uint8_t address, std::uint16_t reg) override;
  void WriteWord(std::uint8_t address, std::uint16_t reg, std::uint16_t value) override;

 private:
  CombinedI2cTarget* At(std::uint8_t address) const;
  std::vector<VarnI2cPart> parts_;
  VarnI2cBoard* next_;
};

}  // namespace sim
