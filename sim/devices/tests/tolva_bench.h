// Benches for the simulated 1G controller: a model built from a description
// on a bare PCI function (no machine around it), register access as software
// does it, and a host-side driver of the EEPROM lines for tests that talk to
// the serial parts through EECD.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "sdk/oxa/adapters/module0/ombel_device_ids.h"
#include "sim/clock.h"
#include "sim/description.h"
#include "sim/devices/tolva_model.h"
#include "sim/pci.h"

namespace sim::tolvatest {

inline constexpr std::uint32_t kCtrl = 0x0000;
inline constexpr std::uint32_t kStatus = 0x0008;
inline constexpr std::uint32_t kEecd = 0x0010;
inline constexpr std::uint32_t kEerd = 0x0014;
inline constexpr std::uint32_t kCtrlExt = 0x0018;
inline constexpr std::uint32_t kMdic = 0x0020;
inline constexpr std::uint32_t kI2ccmd = 0x1028;
inline constexpr std::uint32_t kSwsm = 0x5B50;
inline constexpr std::uint32_t kFwsm = 0x5B54;
inline constexpr std::uint32_t kSwFwSync = 0x5B5C;
inline constexpr std::uint32_t kHicr = 0x8F00;
inline constexpr std::uint32_t kHostRam = 0x8800;
inline constexpr std::uint32_t kEewr = 0x102C;
inline constexpr std::uint32_t kSrwr = 0x12018;
inline constexpr std::uint32_t kFlswCtl = 0x12048;
inline constexpr std::uint32_t kFlswData = 0x1204C;
inline constexpr std::uint32_t kFlswCnt = 0x12050;
inline constexpr std::uint32_t kProtect = 0x12114;

struct Bench {
  PciFunction function;
  std::shared_ptr<TolvaModel> model;

  explicit Bench(nlohmann::json::initializer_list_t description, std::uint8_t pci_function = 0)
      : Bench(nlohmann::json(description), pci_function) {}
  explicit Bench(nlohmann::json description, std::uint8_t pci_function = 0) {
    set_ns(0);
    description["kind"] = "tolva";
    function.function = pci_function;
    json_ = std::move(description);
    model = std::static_pointer_cast<TolvaModel>(MakeTolvaModel(Fields(json_, "model"), function));
  }
  std::uint32_t R(std::uint32_t offset) { return static_cast<std::uint32_t>(model->Read(0, offset, 4)); }
  void W(std::uint32_t offset, std::uint32_t value) { model->Write(0, offset, 4, value); }
  void Wait(std::uint64_t ns) { advance_ns(ns); }
  // Polls a register until (value & mask) == want, advancing step_ns between
  // reads; the value of the last read.
  std::uint32_t PollFor(std::uint32_t offset, std::uint32_t mask, std::uint32_t want, std::uint64_t step_ns,
                        int tries) {
    std::uint32_t v = R(offset);
    for (int i = 0; i < tries && (v & mask) != want; ++i) {
      Wait(step_ns);
      v = R(offset);
    }
    return v;
  }

  // ---- EECD line driver (what a bit-banging host does) ----
  std::uint32_t eecd = 0;
  void Lines() { W(kEecd, eecd); }
  bool Request() {
    eecd |= 0x40;
    Lines();
    return (PollFor(kEecd, 0x80, 0x80, 5'000, 1000) & 0x80) != 0;
  }
  void Release() {
    eecd &= ~0x47u;
    eecd |= spi_ ? 0x2u : 0u;
    Lines();
    eecd &= ~0x40u;
    Lines();
  }
  void Clock() {
    eecd |= 0x1;
    Lines();
    eecd &= ~0x1u;
    Lines();
  }
  void Out(std::uint32_t data, unsigned bits) {
    for (unsigned i = bits; i-- > 0;) {
      eecd = (eecd & ~0x4u) | (((data >> i) & 1) != 0 ? 0x4u : 0u);
      Lines();
      Clock();
    }
    eecd &= ~0x4u;
    Lines();
  }
  std::uint32_t In(unsigned bits) {
    std::uint32_t data = 0;
    for (unsigned i = 0; i < bits; ++i) {
      eecd |= 0x1;
      Lines();
      data = data << 1 | ((R(kEecd) & 0x8) != 0 ? 1u : 0u);
      eecd &= ~0x1u;
      Lines();
    }
    return data;
  }
  // SPI: select is active low.
  bool spi_ = false;
  void SpiSelect() {
    spi_ = true;
    eecd &= ~0x3u;
    Lines();
  }
  void SpiDeselect() {
    eecd = (eecd | 0x2u) & ~0x1u;
    Lines();
  }
  // Microwire: select is active high.
  void MwSelect() {
    eecd = (eecd & ~0x5u) | 0x2u;
    Lines();
  }
  void MwDeselect() {
    eecd &= ~0x7u;
    Lines();
  }

 private:
  nlohmann::json json_;
};

}  // namespace sim::tolvatest
