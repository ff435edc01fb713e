/*
 * Carries the module tests' firmware interface over to the simulated controller. Setters write the
 * function's NVM image or the firmware's configuration, and getters copy firmware state out into
 * plain vectors. Flash() refills a buffer member on each call, so a reference kept from an earlier
 * call shows the newer bytes.
 */
#include "sdk/oxa/adapters/module7/tests/norl_module_model.h"

#include <gtest/gtest.h>

#include "sim/devices/norl_model.h"
#include "sim/machine.h"
#include "sim/nvm_image.h"
#include "sim/pci.h"

namespace norl_test {

void ModuleModelDevice::SetFlash(std::vector<std::uint8_t> image) {
  sim::NvmImage& nvm = *function().nvm;
  // Besides padding a short image, this cuts one longer than the flash, so the write below always
  // covers exactly the whole flash.
  image.resize(nvm.size(), 0xFF);
  nvm.Write(0, image.data(), image.size());
  // The firmware loads its working Shadow RAM from the flash it now finds.
  model().nvm().Reload();
}

const std::vector<std::uint8_t>& ModuleModelDevice::Flash() {
  const sim::NvmImage& nvm = *function().nvm;
  flash_.resize(nvm.size());
  nvm.Read(0, flash_.data(), flash_.size());
  return flash_;
}

void ModuleModelDevice::SetSwitchElements(std::vector<std::uint8_t> elements) {
  std::vector<sim::NorlSwitchElement> list;
  // An element is three little-endian words, and a trailing piece under six bytes is dropped.
  // Bytes 05 80 02 00 03 80 give type 2, number 5, swid 2, pf_vf 3 and vf true.
  for (std::size_t at = 0; at + 6 <= elements.size(); at += 6) {
    const std::uint8_t* e = elements.data() + at;
    const auto first = static_cast<std::uint16_t>(e[0] | (e[1] << 8));
    const auto pf_vf = static_cast<std::uint16_t>(e[4] | (e[5] << 8));
    sim::NorlSwitchElement element;
    element.type = static_cast<std::uint8_t>(first >> 14);
    element.number = first & 0x3FF;
    element.swid = static_cast<std::uint16_t>(e[2] | (e[3] << 8));
    element.pf_vf = pf_vf & 0x7FFF;
    element.vf = (pf_vf & 0x8000) != 0;
    list.push_back(element);
  }
  model().firmware().config().switch_elements = std::move(list);
}

std::vector<std::uint16_t> ModuleModelDevice::VsisInUse() { return model().firmware().vsis_in_use(); }

std::vector<std::uint8_t> ModuleModelDevice::VsiInfo(std::uint16_t vsi_num) {
  const auto info = model().firmware().vsi_info(vsi_num);
  if (!info) return {};
  return {info->begin(), info->end()};
}

std::vector<std::uint16_t> ModuleModelDevice::DestRulesInUse() {
  std::vector<std::uint16_t> ids;
  for (std::uint16_t id = 0; id < sim::kNorlDestRules; ++id) {
    if (model().firmware().dest_rule(id)) ids.push_back(id);
  }
  return ids;
}

// A rule that is not in use and one without entries both give an empty list; DestRulesInUse()
// tells them apart.
std::vector<std::uint16_t> ModuleModelDevice::DestRuleEntries(std::uint16_t rule_id) {
  const auto rule = model().firmware().dest_rule(rule_id);
  return rule ? rule->entries : std::vector<std::uint16_t>{};
}

std::vector<std::uint32_t> ModuleModelDevice::Thresholds() {
  const auto words = model().firmware().sw_thresholds();
  return {words.begin(), words.end()};
}

std::size_t ModuleModelDevice::DmaInUse() { return machine().DmaBlocks().size(); }

void ModuleModelDevice::ScheduleRegister(std::uint32_t offset, std::uint32_t, std::uint32_t) {
  ADD_FAILURE() << "the controller has no timer for register 0x" << std::hex << offset;
}

}  // namespace norl_test
