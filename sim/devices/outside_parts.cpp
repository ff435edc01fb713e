// The kinds of outside parts a machine description can put on a controller's
// MDIO bus, and the plain register part.
#include <map>

#include "sim/description.h"
#include "sim/devices/eeprom_phy.h"
#include "sim/devices/jebro_retimer.h"
#include "sim/devices/outside_part.h"
#include "sim/devices/nvr_phy_part.h"
#include "sim/devices/upload_phy_part.h"

namespace sim {
namespace {

// A part that only keeps what is written to it: its identity words and any
// registers the description gives, every other register reading 0xFFFF until
// written. Boards whose outside part has no behaviour the SDK relies on use it.
class RegisterPart final : public MdioPart {
 public:
  explicit RegisterPart(std::map<std::uint32_t, std::uint16_t> power_up)
      : power_up_(std::move(power_up)), regs_(power_up_) {}
  std::uint16_t MdioRead(std::uint8_t device, std::uint16_t reg) override {
    auto it = regs_.find(Key(device, reg));
    return it == regs_.end() ? 0xFFFF : it->second;
  }
  void MdioWrite(std::uint8_t device, std::uint16_t reg, std::uint16_t value) override {
    regs_[Key(device, reg)] = value;
  }
  void PowerCycle() override { regs_ = power_up_; }

 private:
  static std::uint32_t Key(std::uint8_t device, std::uint16_t reg) { return std::uint32_t{device} << 16 | reg; }
  std::map<std::uint32_t, std::uint16_t> power_up_;
  std::map<std::uint32_t, std::uint16_t> regs_;
};

// "registers": {"1.0002": "0x03E5", ...} (device.register, both hexadecimal).
std::shared_ptr<MdioPart> BuildRegisterPart(const Fields& f) {
  f.Allow({"kind", "address", "registers"});
  std::map<std::uint32_t, std::uint16_t> regs;
  if (f.Has("registers")) {
    const nlohmann::json& object = f.Raw("registers");
    const std::string path = f.PathOf("registers");
    if (!object.is_object()) throw DescriptionError(path, "expected an object of \"device.register\": value");
    for (auto it = object.begin(); it != object.end(); ++it) {
      const std::string& key = it.key();
      const auto dot = key.find('.');
      if (dot == std::string::npos || dot == 0 || dot + 1 == key.size())
        throw DescriptionError(path, "a register is named \"device.register\" in hexadecimal");
      const auto device = ParseUnsigned(nlohmann::json("0x" + key.substr(0, dot)), path, 31);
      const auto reg = ParseUnsigned(nlohmann::json("0x" + key.substr(dot + 1)), path, 0xFFFF);
      regs[static_cast<std::uint32_t>(device << 16 | reg)] = static_cast<std::uint16_t>(ParseUnsigned(*it, path, 0xFFFF));
    }
  }
  return std::make_shared<RegisterPart>(std::move(regs));
}

struct PartKind {
  const char* name;
  std::shared_ptr<MdioPart> (*build)(const Fields& fields);
};

// One row per kind of part.
constexpr PartKind kPartKinds[] = {
    {"registers", BuildRegisterPart},
    {"jebro", BuildJebroRetimer},
    {"nvr_phy", BuildNvrPhyPart},
    {"upload_phy", BuildUploadPhyPart},
    {"eeprom_phy", BuildEepromPhy},
};

}  // namespace

std::vector<OutsidePartSlot> ReadOutsideParts(const nlohmann::json& list, const std::string& path) {
  if (!list.is_array()) throw DescriptionError(path, "expected a list of parts");
  std::vector<OutsidePartSlot> slots;
  for (std::size_t i = 0; i < list.size(); ++i) {
    Fields f(list[i], path + "[" + std::to_string(i) + "]");
    const std::string kind = f.Text("kind", "");
    const PartKind* row = nullptr;
    for (const PartKind& k : kPartKinds)
      if (kind == k.name) row = &k;
    if (row == nullptr) throw DescriptionError(f.PathOf("kind"), "unknown kind of outside part");
    const auto address = static_cast<std::uint8_t>(f.RequiredUnsigned("address", 31));
    if (FindOutsidePart(slots, address) != nullptr)
      throw DescriptionError(f.PathOf("address"), "two parts at one address");
    slots.push_back({address, kind, row->build(f)});
  }
  return slots;
}

MdioPart* FindOutsidePart(const std::vector<OutsidePartSlot>& slots, std::uint8_t address) {
  for (const OutsidePartSlot& s : slots)
    if (s.address == address) return s.part.get();
  return nullptr;
}

}  // namespace sim
