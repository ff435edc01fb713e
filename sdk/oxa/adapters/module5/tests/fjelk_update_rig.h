// A 40G function opened for NVM updates, the flash it started with, and the
// checks an update test makes afterwards: modules read straight from the
// simulated flash, the Shadow RAM banks and checksum, and the signed-module
// verification the integrity tool runs, in process.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sdk/oxa/adapters/module5/fjelk_i.h"
#include "sdk/oxa/adapters/module5/fjelk_i_update.h"
#include "sdk/oxa/adapters/module5/tests/fjelk_module_rig.h"
#include "sigcheck/src/quilapi.h"
#include "sim/devices/fjelk_nvm.h"

namespace fjelk_test {

inline constexpr std::uint32_t kUpdateFlags = 0x68001820;

class UpdateRig {
 public:
  explicit UpdateRig(const nlohmann::json& model) : rig_(model) {
    flash_.resize(rig_.model().nvm().flash_size());
    rig_.model().nvm().ReadFlash(0, flash_);
  }

  OXA_STATUS Open() {
    const OXA_STATUS status = rig_.Open(kUpdateFlags);
    if (status == OXA_SUCCESS) _OxaFjelkSetupUpdateOperations(rig_.record(), kUpdateFlags);
    return status;
  }
  // What a power cycle does: the controller loads its NVM afresh and the
  // firmware starts over; the adapter is opened again.
  OXA_STATUS Reload() {
    rig_.Close();
    rig_.model().nvm().SetFaults({});
    rig_.model().nvm().Reload();
    rig_.model().firmware().Restart();
    return Open();
  }
  // Puts the flash back as it was built and reloads (nothing to do when an
  // open adapter's flash is still the original).
  OXA_STATUS Restore() {
    sim::FjelkNvm& nvm = rig_.model().nvm();
    nvm.SetFaults({});
    rig_.model().firmware().SetFaults({});
    if (rig_.handle() != nullptr && !nvm.power_lost() && Flash() == flash_) return OXA_SUCCESS;
    rig_.Close();
    nvm.EraseFlash(0, nvm.flash_size());
    nvm.ProgramFlash(0, flash_);
    nvm.Reload();
    rig_.model().firmware().Restart();
    return Open();
  }

  ModuleRig& rig() { return rig_; }
  OXA_ADAPTER_HANDLE handle() const { return rig_.handle(); }
  sim::FjelkModel& model() { return rig_.model(); }
  const std::vector<std::uint8_t>& original() const { return flash_; }

  std::vector<std::uint8_t> Flash() {
    std::vector<std::uint8_t> bytes(rig_.model().nvm().flash_size());
    rig_.model().nvm().ReadFlash(0, bytes);
    return bytes;
  }

  // Commands of one opcode sent on the tools queue since `from`.
  std::size_t Sent(std::uint16_t opcode, std::size_t from) {
    const auto& seen = rig_.model().opcodes_processed(sim::kFjelkToolsSet);
    std::size_t n = 0;
    for (std::size_t i = from; i < seen.size(); ++i) n += seen[i] == opcode ? 1 : 0;
    return n;
  }
  std::size_t Mark() { return rig_.model().opcodes_processed(sim::kFjelkToolsSet).size(); }

 private:
  ModuleRig rig_;
  std::vector<std::uint8_t> flash_;
};

// Every signed module the adapter reports passes the manifest, key and
// signature checks (what the integrity tool's VERIFY does).
inline ::testing::AssertionResult SignedModulesVerify(OXA_ADAPTER_HANDLE handle) {
  QUIL_ADAPTER_CTX* context = nullptr;
  const OXA_STATUS created = QuilInitializeAdapterCtx(handle, 1, &context);
  if (created != OXA_SUCCESS) return ::testing::AssertionFailure() << "context: " << std::hex << created;
  ::testing::AssertionResult result = ::testing::AssertionSuccess();
  if (context->count == 0) result = ::testing::AssertionFailure() << "no signed module";
  for (std::uint32_t i = 0; i < context->count && result; ++i) {
    const std::uint32_t id = context->ids[i];
    const OXA_STATUS m = QuilVerifyModuleManifest(context, id);
    const OXA_STATUS k = QuilVerifyPublicKey(context, id);
    const OXA_STATUS s = QuilVerifySignature(context, id);
    if (m != OXA_SUCCESS || k != OXA_SUCCESS || s != OXA_SUCCESS) {
      result = ::testing::AssertionFailure() << "module " << id << std::hex << ": manifest " << m << " key " << k
                                             << " signature " << s;
    }
  }
  (void)QuilReleaseAdapterCtx(context);
  return result;
}

// Exactly one Shadow RAM bank is valid and its checksum holds.
inline ::testing::AssertionResult OneValidBankWithChecksum(const std::vector<std::uint8_t>& flash) {
  auto word = [&](std::uint32_t at) { return static_cast<std::uint16_t>(flash[at] | flash[at + 1] << 8); };
  const bool first = sim::FjelkBankValid(word(0));
  const bool second = sim::FjelkBankValid(word(sim::kFjelkBank1Offset));
  if (first == second) return ::testing::AssertionFailure() << "banks valid: " << first << " and " << second;
  const std::uint32_t base = first ? 0 : sim::kFjelkBank1Offset;
  std::vector<std::uint16_t> words(sim::kFjelkBankBytes / 2);
  for (std::size_t i = 0; i < words.size(); ++i) words[i] = word(base + 2 * static_cast<std::uint32_t>(i));
  if (!sim::FjelkShadowRamChecksumValid(words)) return ::testing::AssertionFailure() << "bad checksum";
  return ::testing::AssertionSuccess();
}

}  // namespace fjelk_test
