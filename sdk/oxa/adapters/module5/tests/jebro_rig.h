// A 25G board with the Jebro retimer at its port's MDIO address, opened
// through the adapter layer, and the firmware images the retimer takes: an
// instruction-memory image ends with the complement of the sum of its 32-bit
// words, a PLOTH image with the word that makes its 16-bit words sum to zero.
#pragma once
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "sdk/oxa/adapters/module5/fjelk_device_ids.h"
#include "sdk/oxa/adapters/module5/fjelk_i.h"
#include "sdk/oxa/adapters/module5/fjelk_i_link.h"
#include "sdk/oxa/adapters/module5/fjelk_jebro.h"
#include "sdk/oxa/adapters/module5/tests/fjelk_module_rig.h"
#include "sdk/oxa/src/devicenvm_i.h"
#include "sim/clock.h"
#include "sim/devices/jebro_retimer.h"

namespace jebro_test {

// The port's PHY address in the default MDIO address register (port 0).
inline constexpr std::uint8_t kAddress = 1;

// Until the 40G module installs its PHY interface ownership, the rig gives
// the slot the debug-mode bracket it stands for.
inline OXA_STATUS InterfaceOn(OXA_ADAPTER_HANDLE handle) { return _OxaFjelkSetPhyDebugMode(handle, 1, 0); }
inline OXA_STATUS InterfaceOff(OXA_ADAPTER_HANDLE handle) { return _OxaFjelkSetPhyDebugMode(handle, 0, 0); }

// The board description: the retimer with the given knobs, the MDIO port
// number the firmware reports, the pin control registers of GPIO 16 and 17.
inline nlohmann::json Board(const nlohmann::json& knobs = nlohmann::json::object(), std::uint32_t mdio_port = 0,
                            std::uint32_t pin_control = 0x10) {
  nlohmann::json part = {{"kind", "jebro"}, {"address", kAddress}};
  for (auto it = knobs.begin(); it != knobs.end(); ++it) part[it.key()] = it.value();
  nlohmann::json caps = nlohmann::json::array();
  for (const sim::FjelkCapability& c : sim::FjelkDefaultFunctionCapabilities())
    if (c.id != 0x0063) caps.push_back({c.id, c.major, c.minor, c.number, c.logical, c.physical});
  caps.push_back({0x0063, 1, 0, 1, 0, mdio_port});
  return {{"device_id", FJELK_DEV_ID_DERVOSK_25G_B},
          {"function_capabilities", caps},
          {"registers", {{"0x88140", std::to_string(pin_control)}, {"0x88144", std::to_string(pin_control)}}},
          {"outside_parts", nlohmann::json::array({part})}};
}

class Rig {
 public:
  explicit Rig(const nlohmann::json& board = Board()) : rig_(board) {
    sim::set_ns(0);
    opened_ = rig_.Open(fjelk_test::kWickmorFlags);
    OXA_ADAPTER_OPERATIONS& ops = rig_.record()->Operations;
    if (_OxaGetOperation<&OXA_ADAPTER_OPERATIONS::AcquirePhyInterfaceOwnership>(ops) == nullptr) {
      _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::AcquirePhyInterfaceOwnership>(ops, InterfaceOn);
      _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::ReleasePhyInterfaceOwnership>(ops, InterfaceOff);
    }
  }
  OXA_STATUS opened() const { return opened_; }
  OXA_ADAPTER_HANDLE handle() const { return rig_.handle(); }
  OXA_ADAPTER_STRUCTURE* record() const { return rig_.record(); }
  fjelk_test::ModuleRig& module() { return rig_; }
  sim::JebroRetimer& part() const {
    return *dynamic_cast<sim::JebroRetimer*>(rig_.model().OutsidePart(kAddress));
  }
  std::string Log() { return rig_.Log(); }

  // The ownership marks a routine must leave as it found them.
  struct Marks {
    std::uint8_t owned, interface, nvm_write, nvm_read;
    bool operator==(const Marks&) const = default;
  };
  Marks marks() const {
    const OXA_ADAPTER_STRUCTURE* r = record();
    return {r->PhyFlashInfo.Owned, r->PhyInterfaceOwned, r->FlashInfo.WriteOwnershipHeld,
            r->FlashInfo.ReadOwnershipHeld};
  }

 private:
  fjelk_test::ModuleRig rig_;
  OXA_STATUS opened_ = 0;
};

// 16-bit words of an instruction-memory image: the version word (build << 16
// | version), the body words, the check word; each 32-bit word low half first.
inline std::vector<std::uint16_t> ImemImage(std::uint32_t version_word, std::size_t body_words) {
  std::vector<std::uint32_t> w{version_word};
  for (std::size_t i = 0; i < body_words; ++i) w.push_back(static_cast<std::uint32_t>(0x9E3779B9u * (i + 1)));
  std::uint32_t sum = 0;
  for (std::uint32_t v : w) sum += v;
  w.push_back(~sum);
  std::vector<std::uint16_t> out;
  for (std::uint32_t v : w) {
    out.push_back(static_cast<std::uint16_t>(v));
    out.push_back(static_cast<std::uint16_t>(v >> 16));
  }
  return out;
}

inline std::vector<std::uint32_t> AsImem(const std::vector<std::uint16_t>& words) {
  std::vector<std::uint32_t> out;
  for (std::size_t i = 0; i + 1 < words.size(); i += 2) out.push_back(std::uint32_t{words[i + 1]} << 16 | words[i]);
  return out;
}

// A PLOTH image of n words whose first word is the version.
inline std::vector<std::uint16_t> PlothImage(std::size_t n, std::uint16_t version) {
  std::vector<std::uint16_t> out{version};
  std::uint16_t sum = version;
  for (std::size_t i = 1; i + 1 < n; ++i) {
    out.push_back(static_cast<std::uint16_t>(i * 40503u));
    sum = static_cast<std::uint16_t>(sum + out.back());
  }
  out.push_back(static_cast<std::uint16_t>(0x10000 - sum));
  return out;
}

// A whole PHY firmware module of `size` bytes with the three sections:
// word t (1-3) holds the start of section t minus t; a section starts with
// its length in words (header included), 3 header words for sections 1 and
// 2, 2 for section 3.
inline std::vector<std::uint8_t> FirmwareModule(std::uint32_t size, const std::vector<std::uint16_t>& master,
                                                const std::vector<std::uint16_t>& serdes,
                                                const std::vector<std::uint16_t>& ploth) {
  std::vector<std::uint16_t> w(4, 0);
  const std::vector<std::uint16_t>* sections[] = {&master, &serdes, &ploth};
  for (std::uint16_t t = 1; t <= 3; ++t) {
    const std::vector<std::uint16_t>& payload = *sections[t - 1];
    const std::size_t header = t == 3 ? 2 : 3;
    w[t] = static_cast<std::uint16_t>(w.size() - t);
    w.push_back(static_cast<std::uint16_t>(payload.size() + header));
    for (std::size_t i = 1; i < header; ++i) w.push_back(0);
    w.insert(w.end(), payload.begin(), payload.end());
  }
  std::vector<std::uint8_t> bytes(std::max<std::size_t>(size, w.size() * 2), 0xFF);
  for (std::size_t i = 0; i < w.size(); ++i) {
    bytes[2 * i] = static_cast<std::uint8_t>(w[i]);
    bytes[2 * i + 1] = static_cast<std::uint8_t>(w[i] >> 8);
  }
  return bytes;
}

inline std::vector<std::uint8_t> AsBytes(const std::vector<std::uint16_t>& words) {
  std::vector<std::uint8_t> out;
  for (std::uint16_t v : words) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
  }
  return out;
}

}  // namespace jebro_test
