// A small simulated machine with one 10G adapter (one or two functions of
// one PCI device) in a temporary folder, and host-side stand-ins for the few
// register sequences the tests drive: the semaphores, the bit-banged EEPROM
// lines and the host-interface mailbox. The tests reach the model the way
// software does: configuration space and BAR registers.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sdk/oxa/adapters/module3/varn_device_ids.h"
#include "sim/clock.h"
#include "sim/devices/varn_model.h"
#include "sim/machine.h"
#include "sim/machine_loader.h"
#include "sim/nvm_image.h"
#include "sim/pci.h"
#include "sim/temp_machine.h"

namespace sim::varntest {

inline constexpr std::uint8_t kVarnBus = 7;

// Register offsets and bits as the tests' host side knows them.
inline constexpr std::uint32_t kEecSk = 0x1, kEecCs = 0x2, kEecDi = 0x4, kEecDo = 0x8, kEecReq = 0x40,
                               kEecGnt = 0x80, kEecPres = 0x100;
inline constexpr std::uint32_t kEerd = 0x10014, kEewr = 0x10018, kHicr = 0x15F00, kHicBuffer = 0x15800;
inline constexpr std::uint32_t kEsdp = 0x00020;
inline constexpr std::uint32_t kMdioCommand = 0x0425C, kMdioData = 0x04260, kMdioBusy = 1u << 30;

class VarnBench {
 public:
  // model: fields added to {"kind": "varn", "device_id": ...}; functions: 1 or 2.
  explicit VarnBench(std::uint16_t device_id, const nlohmann::json& model = nlohmann::json::object(),
                     int functions = 1, std::uint8_t revision = 1)
      : directory_(MakeTempDirectory("torq-varn-")), functions_(functions) {
    set_ns(1'000'000'000);
    const VarnRow* row = FindVarnRow(device_id);
    if (row == nullptr) std::abort();
    nlohmann::json m = {{"kind", "varn"}, {"device_id", device_id}};
    for (auto it = model.begin(); it != model.end(); ++it) m[it.key()] = *it;
    std::uint64_t nvm_size = 0;
    if (row->bank_bytes == 0) nvm_size = 2ull * (m.contains("eeprom_words") ? m["eeprom_words"].get<std::uint64_t>() : 1024);
    else nvm_size = m.contains("flash_size") ? m["flash_size"].get<std::uint64_t>() : 4ull * row->bank_bytes;
    nlohmann::json d = DefaultDescription();
    for (int fn = 0; fn < functions; ++fn) {
      nlohmann::json f = {{"name", "varn" + std::to_string(fn)},
                          {"bus", kVarnBus},
                          {"device", 0},
                          {"function", fn},
                          {"vendor_id", "0x1F5A"},
                          {"device_id", device_id},
                          {"class_code", "0x020000"},
                          {"revision", revision},
                          {"model", m}};
      if (fn == 0) f["nvm"] = {{"file", "varn0.nvm"}, {"size", nvm_size}};
      d["pci"]["functions"].push_back(f);
    }
    std::string error;
    EXPECT_TRUE(WriteDescription(directory_, d, &error)) << error;
    Load();
  }
  ~VarnBench() {
    // Software that follows the rules leaves no misuse behind unless the test provoked it.
    if (!misuse_expected_)
      for (int fn = 0; fn < functions_; ++fn)
        for (const std::string& m : model(fn).misuse_log()) ADD_FAILURE() << "misuse: " << m;
    models_.clear();
    machine_.reset();
    std::error_code ec;
    std::filesystem::remove_all(directory_, ec);
  }
  VarnBench(const VarnBench&) = delete;
  VarnBench& operator=(const VarnBench&) = delete;

  // Power off and on: the NVM image is saved and the machine loaded again.
  void Reload() {
    std::string error;
    EXPECT_TRUE(machine_->FlushNvm(&error)) << error;
    models_.clear();
    machine_.reset();
    Load();
  }

  VarnModel& model(int fn = 0) { return *models_.at(static_cast<std::size_t>(fn)); }
  Machine& machine() { return *machine_; }
  // DMA memory (4 KB aligned): the host pointer, its physical address in *physical.
  void* Dma(std::uint32_t size, std::uint64_t* physical) { return machine_->AllocateDma(size, 4096, false, physical); }
  PciFunction& function(int fn = 0) { return *machine_->FindFunction(0, kVarnBus, 0, static_cast<std::uint8_t>(fn)); }
  const VarnRow& row() { return model().row(); }
  std::uint32_t Rd(std::uint32_t offset, int fn = 0) { return static_cast<std::uint32_t>(model(fn).Read(0, offset, 4)); }
  void Wr(std::uint32_t offset, std::uint32_t value, int fn = 0) { model(fn).Write(0, offset, 4, value); }
  std::uint16_t Config16(std::uint32_t offset, int fn = 0) {
    return static_cast<std::uint16_t>(function(fn).config.Read(offset, 2));
  }
  void ExpectMisuse() { misuse_expected_ = true; }
  std::vector<std::uint8_t> ImageBytes(std::size_t offset, std::size_t count) {
    std::vector<std::uint8_t> out(count);
    model().adapter().image()->Read(offset, out.data(), count);
    return out;
  }
  std::uint16_t ImageWord(std::size_t byte_offset) {
    const auto b = ImageBytes(byte_offset, 2);
    return static_cast<std::uint16_t>(b[0] | b[1] << 8);
  }

  // ---- host-side stand-ins ----

  // Takes the register semaphore and adds mask to the software/firmware sync
  // (the generation's scheme), then frees the semaphore. False when a bit of
  // the mask or its firmware bit is taken.
  bool TakeSync(std::uint32_t mask, int fn = 0) {
    const VarnRow& r = row();
    if ((Rd(r.swsm, fn) & 1) != 0) return false;
    if (!r.regsmp) {
      Wr(r.swsm, 0x3, fn);
      if ((Rd(r.swsm, fn) & 2) == 0) return false;
    }
    std::uint32_t sync = Rd(r.sw_fw_sync, fn);
    if (r.regsmp && (sync & 0x80000000u) != 0) {
      Wr(r.swsm, 0, fn);
      return false;
    }
    const std::uint32_t firmware = r.regsmp ? ((mask & 0xF) << 5 | (mask & 0x1800) << 2) : mask << 5;
    const bool free = (sync & (mask | firmware)) == 0;
    if (free) {
      sync |= mask;
      Wr(r.sw_fw_sync, sync, fn);
    }
    if (r.regsmp) Wr(r.sw_fw_sync, Rd(r.sw_fw_sync, fn) & 0x7FFFFFFFu, fn);
    Wr(r.swsm, 0, fn);
    return free;
  }
  void GiveSync(std::uint32_t mask, int fn = 0) {
    const VarnRow& r = row();
    Rd(r.swsm, fn);
    if (!r.regsmp) Wr(r.swsm, 0x3, fn);
    std::uint32_t sync = Rd(r.sw_fw_sync, fn) & ~mask;
    if (r.regsmp) sync &= 0x7FFFFFFFu;
    Wr(r.sw_fw_sync, sync, fn);
    Wr(r.swsm, 0, fn);
  }

  // EEC line driving (the request bit stays set while the lines move).
  void Lines(std::uint32_t bits, int fn = 0) { Wr(row().eec, kEecReq | bits, fn); }
  bool Request(int fn = 0) {
    Lines(kEecCs, fn);
    return (Rd(row().eec, fn) & kEecGnt) != 0;
  }
  void Release(int fn = 0) {
    Lines(kEecCs, fn);
    Wr(row().eec, 0, fn);
  }
  // One SPI transaction: chip select, the bytes out, then n bytes in, deselect.
  std::vector<std::uint8_t> Spi(const std::vector<std::uint8_t>& out, std::size_t in, int fn = 0) {
    Lines(0, fn);
    for (std::uint8_t byte : out)
      for (int bit = 7; bit >= 0; --bit) {
        const std::uint32_t di = ((byte >> bit) & 1) ? kEecDi : 0;
        Lines(di, fn);
        Lines(di | kEecSk, fn);
        Lines(di, fn);
      }
    std::vector<std::uint8_t> result;
    for (std::size_t i = 0; i < in; ++i) {
      std::uint8_t byte = 0;
      for (int bit = 0; bit < 8; ++bit) {
        Lines(kEecSk, fn);
        byte = static_cast<std::uint8_t>(byte << 1 | ((Rd(row().eec, fn) & kEecDo) ? 1 : 0));
        Lines(0, fn);
      }
      result.push_back(byte);
    }
    Lines(kEecCs, fn);
    return result;
  }

  // Writes a host-interface command and waits (virtual time) until the
  // firmware answers or the time-out passes. The completion state of the
  // control register is returned.
  std::uint32_t HostCommand(const std::vector<std::uint8_t>& bytes, std::uint64_t timeout_ms = 500, int fn = 0) {
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
      std::uint32_t v = 0;
      for (std::size_t k = 0; k < 4 && i + k < bytes.size(); ++k) v |= std::uint32_t{bytes[i + k]} << (8 * k);
      Wr(kHicBuffer + static_cast<std::uint32_t>(i), v, fn);
    }
    Wr(kHicr, Rd(kHicr, fn) | 0x2, fn);
    std::uint32_t control = Rd(kHicr, fn);
    for (std::uint64_t t = 0; t < timeout_ms && (control & 0x2) != 0; ++t) {
      advance_ns(1'000'000);
      control = Rd(kHicr, fn);
    }
    return control;
  }

 private:
  void Load() {
    std::string error;
    machine_ = LoadMachine(directory_, &error);
    if (!machine_) {
      std::fprintf(stderr, "%s\n", error.c_str());
      std::abort();  // a description the bench cannot load is a fault of the test
    }
    models_.clear();
    for (int fn = 0; fn < functions_; ++fn) {
      auto m = std::dynamic_pointer_cast<VarnModel>(
          machine_->FindFunction(0, kVarnBus, 0, static_cast<std::uint8_t>(fn))->model);
      if (!m) std::abort();
      models_.push_back(m);
    }
  }

  std::filesystem::path directory_;
  int functions_;
  std::unique_ptr<Machine> machine_;
  std::vector<std::shared_ptr<VarnModel>> models_;
  bool misuse_expected_ = false;
};

// Issues an MDIO command and waits (virtual time) for it; false when it stays busy.
inline bool RunMdio(VarnBench& b, std::uint32_t command) {
  b.Wr(kMdioCommand, command);
  for (int i = 0; i < 100; ++i) {
    advance_ns(10'000);
    if ((b.Rd(kMdioCommand) & kMdioBusy) == 0) return true;
  }
  return false;
}

// A byte checksum that makes header and data sum to 0.
inline std::uint8_t HostChecksum(const std::vector<std::uint8_t>& bytes, std::size_t count) {
  std::uint8_t sum = 0;
  for (std::size_t i = 0; i < count; ++i) sum = static_cast<std::uint8_t>(sum + bytes[i]);
  return static_cast<std::uint8_t>(0 - sum);
}

}  // namespace sim::varntest
