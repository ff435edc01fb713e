/*
 * Puts outside parts on the two-wire bus as word devices, in front of an optional further board.
 * ReadVarnI2cParts checks the description and pairs device addresses with parts; At then finds the
 * part for an address, and addresses without one go to the next board. Callers ask HasWordDevice
 * before ReadWord or WriteWord, since those two use the next board without a null check.
 */
#include "sim/devices/varn_i2c_parts.h"

#include "sim/description.h"
#include "sim/devices/eeprom_phy.h"

namespace sim {

std::vector<VarnI2cPart> ReadVarnI2cParts(const nlohmann::json& list, const std::string& path,
                                          const std::vector<OutsidePartSlot>& parts) {
  if (!list.is_array()) throw DescriptionError(path, "expected a list of {\"device\", \"part\"}");
  std::vector<VarnI2cPart> out;
  for (std::size_t i = 0; i < list.size(); ++i) {
    Fields f(list[i], path + "[" + std::to_string(i) + "]");
    f.Allow({"device", "part"});
    // The direction bit is dropped, so 0xBD and 0xBC name one device and the duplicate check below
    // sees them as equal.
    const auto device = static_cast<std::uint8_t>(f.RequiredUnsigned("device", 0xFE) & 0xFE);
    const auto address = static_cast<std::uint8_t>(f.RequiredUnsigned("part", 31));
    std::shared_ptr<MdioPart> part;
    for (const OutsidePartSlot& s : parts)
      if (s.address == address) part = s.part;
    if (part == nullptr) throw DescriptionError(f.PathOf("part"), "no outside part at that address");
    // At repeats this cast later and relies on it succeeding for listed parts.
    if (dynamic_cast<CombinedI2cTarget*>(part.get()) == nullptr)
      throw DescriptionError(f.PathOf("part"), "the part does not speak the combined access");
    for (const VarnI2cPart& e : out)
      if (e.device == device) throw DescriptionError(f.PathOf("device"), "two parts at one device address");
    out.push_back({device, std::move(part)});
  }
  return out;
}

CombinedI2cTarget* VarnI2cParts::At(std::uint8_t address) const {
  for (const VarnI2cPart& e : parts_)
    if (e.device == (address & 0xFE)) return dynamic_cast<CombinedI2cTarget*>(e.part.get());
  return nullptr;
}

bool VarnI2cParts::HasWordDevice(std::uint8_t address) const {
  if (CombinedI2cTarget* target = At(address); target != nullptr) {
    // A silent part acknowledges nothing.
    const auto* phy = dynamic_cast<const EepromPhy*>(target);
    // A silent part still hides a device of the next board at the same address, because the search
    // ends here.
    return phy == nullptr || !phy->silent();
  }
  return next_ != nullptr && next_->HasWordDevice(address);
}

std::uint16_t VarnI2cParts::ReadWord(std::uint8_t address, std::uint16_t reg) {
  if (CombinedI2cTarget* target = At(address); target != nullptr) return target->CombinedRead(reg);
  return next_->ReadWord(address, reg);
}

void VarnI2cParts::WriteWord(std::uint8_t address, std::uint16_t reg, std::uint16_t value) {
  if (CombinedI2cTarget* target = At(address); target != nullptr) return target->CombinedWrite(reg, value);
  next_->WriteWord(address, reg, value);
}

}  // namespace sim
