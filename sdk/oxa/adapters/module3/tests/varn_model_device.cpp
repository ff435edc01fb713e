/*
 * Builds a machine description with one network function around the caller's model object, loads
 * it, and forwards register, configuration and time calls to the simulator. Construction and
 * PowerCycle both end in Find, which looks up the raw pointers the accessors use; a reload makes
 * the old ones stale. Register calls reach the model through BAR index 0, while configuration
 * words go to the function's own config space. Delay moves the simulated clock forward, so long
 * timeouts cost no real waiting.
 */
#include "sdk/oxa/adapters/module3/tests/varn_model_device.h"

#include <cstdlib>

#include "sdk/oxa/src/oxa_vendor_id.h"
#include "sim/clock.h"
#include "sim/devices/varn_model.h"
#include "sim/machine.h"
#include "sim/machine_loader.h"
#include "sim/pci.h"
#include "sim/temp_machine.h"

namespace varn_test {

namespace {

constexpr std::uint8_t kBus = 0x30;

// The default description, parsed once: every device starts from a copy.
const nlohmann::json& DeviceDefaultDescription() {
  static const nlohmann::json description = sim::DefaultDescription();
  return description;
}

}  // namespace

ModelDevice::ModelDevice(nlohmann::json model, std::uint8_t revision) {
  model["kind"] = "varn";
  model["revision"] = revision;
  const auto device_id = model["device_id"].get<std::uint16_t>();
  const sim::VarnRow* row = sim::FindVarnRow(device_id);
  // The NVM and BAR sizes below come from this row, so an id without one ends the run here.
  if (row == nullptr) std::abort();
  std::uint64_t nvm_bytes = 0;
  // Rows without a bank size are sized in 16-bit words: the default of 1024 words gives a
  // 2048-byte image. The others get four banks unless "flash_size" is given.
  if (row->bank_bytes == 0) {
    nvm_bytes = 2ull * model.value("eeprom_words", 1024u);
  } else {
    nvm_bytes = model.value("flash_size", 4ull * row->bank_bytes);
  }
  nlohmann::json description = DeviceDefaultDescription();
  description["pci"]["functions"] = nlohmann::json::array({{
      {"name", "varn0"},
      {"bus", kBus},
      {"device", 0},
      {"function", 0},
      {"vendor_id", OXA_MAKER_VENDOR_ID},
      {"device_id", device_id},
      {"class_code", 0x020000},
      {"revision", revision},
      {"bars", nlohmann::json::array({{{"index", 0}, {"kind", "memory32"}, {"base", 0xE0000000u},
                                        {"size", row->bar0_size}}})},
      {"nvm", {{"file", "varn0.nvm"}, {"size", nvm_bytes}}},
      {"model", model},
  }});

  machine_ = std::make_unique<sim::TempMachine>(description);
  Find();
}

ModelDevice::~ModelDevice() = default;

void ModelDevice::Find() {
  function_ = machine_->machine().FindFunction(0, kBus, 0, 0);
  if (function_ == nullptr) std::abort();
  // The cast gives null for a model of another kind, and the next line stops on that.
  model_ = dynamic_cast<sim::VarnModel*>(function_->model.get());
  if (model_ == nullptr) std::abort();
}

void ModelDevice::PowerCycle() {
  (void)machine_->Reload();
  Find();
}

std::uint32_t ModelDevice::Read32(std::uint32_t offset) {
  return static_cast<std::uint32_t>(model_->Read(0, offset, 4));
}

void ModelDevice::Write32(std::uint32_t offset, std::uint32_t value) { model_->Write(0, offset, 4, value); }

std::uint16_t ModelDevice::ReadConfig16(std::uint32_t offset) {
  return static_cast<std::uint16_t>(function_->config.Read(offset, 2));
}

void ModelDevice::WriteConfig16(std::uint32_t offset, std::uint16_t value) { function_->config.Write(offset, 2, value); }

void ModelDevice::Delay(std::uint32_t microseconds) { sim::advance_ns(std::uint64_t{microseconds} * 1000); }

std::uint64_t ModelDevice::NowUs() { return sim::now_ns() / 1000; }

std::vector<std::string> ModelDevice::Misuse() { return model_->misuse_log(); }

}  // namespace varn_test
