// A small simulated machine with one 100G function, loaded from a machine
// folder in a temporary directory, and a host-side stand-in for the driver's
// control-queue rings and the command window, for tests that reach the model
// the way software does: configuration space, BAR registers and DMA memory.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sdk/oxa/adapters/module7/norl_device_ids.h"
#include "sim/clock.h"
#include "sim/devices/norl_model.h"
#include "sim/devices/tests/le_bytes.h"
#include "sim/machine.h"
#include "sim/machine_loader.h"
#include "sim/nvm_image.h"
#include "sim/pci.h"
#include "sim/pci_bus.h"
#include "sim/temp_machine.h"

namespace sim::norltest {

inline constexpr std::uint64_t kNorlBar0 = 0xC0000000ull;
inline constexpr std::uint64_t kNorlMsixBase = 0xC4000000ull;
inline constexpr std::uint8_t kNorlBus = 5;

using testbytes::Le16;
using testbytes::Le32;
using testbytes::SetLe16;
using testbytes::SetLe32;

// A descriptor being built.
struct Desc {
  std::uint8_t b[32]{};
  explicit Desc(std::uint16_t opcode) {
    SetLe16(b, 0x2000);
    SetLe16(b + 2, opcode);
  }
  std::uint16_t flags() const { return Le16(b); }
  std::uint16_t opcode() const { return Le16(b + 2); }
  std::uint16_t length() const { return Le16(b + 4); }
  std::uint16_t retval() const { return Le16(b + 6); }
  std::uint8_t u8(int at) const { return b[at]; }
  std::uint16_t u16(int at) const { return Le16(b + at); }
  std::uint32_t u32(int at) const { return Le32(b + at); }
  Desc& set8(int at, std::uint8_t v) { b[at] = v; return *this; }
  Desc& set16(int at, std::uint16_t v) { SetLe16(b + at, v); return *this; }
  Desc& set32(int at, std::uint32_t v) { SetLe32(b + at, v); return *this; }
};

struct Ring {
  std::uint8_t* ring = nullptr;
  std::uint64_t ring_physical = 0;
  std::vector<std::uint8_t*> buffers;
  std::vector<std::uint64_t> buffer_physical;
  std::uint32_t entries = 0;
  std::uint32_t buffer_size = 0;
  std::uint32_t next = 0;
};

// The factory image of the default model, built once per test program and
// kept in a file that each bench links into its machine folder.
class NorlTestImage {
 public:
  static const NorlTestImage& Get() {
    static const NorlTestImage image;
    return image;
  }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }
  const std::filesystem::path& file() const { return file_; }
  ~NorlTestImage() {
    std::error_code ec;
    std::filesystem::remove_all(file_.parent_path(), ec);
  }

 private:
  NorlTestImage() {
    NorlImageOptions o;
    o.signing_mac_type = 0x70002;
    bytes_ = BuildNorlDefaultImage(o);
    file_ = MakeTempDirectory("torq-norl-image-") / "norl0.nvm";
    std::ofstream out(file_, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes_.data()), static_cast<std::streamsize>(bytes_.size()));
  }
  std::vector<std::uint8_t> bytes_;
  std::filesystem::path file_;
};

// Loads a machine whose only 100G function has the model record given (no
// image, one BAR) and expects the loader to refuse it; the loader's error.
inline std::string NorlModelRefusal(const nlohmann::json& model) {
  nlohmann::json d = DefaultDescription();
  d["pci"]["functions"].push_back(
      {{"name", "norl0"},
       {"bus", kNorlBus},
       {"device", 0},
       {"function", 0},
       {"vendor_id", "0x1F5A"},
       {"device_id", "0x7A00"},
       {"class_code", "0x020000"},
       {"bars", {{{"index", 0}, {"kind", "memory64"}, {"base", "0xC0000000"}, {"size", "0x2000000"}}}},
       {"model", model}});
  const std::filesystem::path directory = MakeTempDirectory("torq-norl-refused-");
  std::string error;
  if (!WriteDescription(directory, d, &error)) {
    ADD_FAILURE() << error;
    return "";
  }
  EXPECT_EQ(LoadMachine(directory, &error), nullptr);
  std::error_code ec;
  std::filesystem::remove_all(directory, ec);
  return error;
}

class NorlBench {
 public:
  // model: fields added to {"kind": "norl", "device_id": ...}; revision: the
  // function's PCI revision; prebuilt: start from the program's default
  // image instead of letting the model build its factory image.
  explicit NorlBench(const nlohmann::json& model = nlohmann::json::object(), std::uint8_t revision = 1,
                     bool prebuilt = true, std::uint32_t flash_size = 8u << 20)
      : directory_(MakeTempDirectory("torq-norl-")) {
    set_ns(1'000'000'000);
    nlohmann::json m = {{"kind", "norl"}, {"device_id", "0x7A00"}};
    for (auto it = model.begin(); it != model.end(); ++it) m[it.key()] = *it;
    nlohmann::json d = DefaultDescription();
    d["pci"]["functions"].push_back({{"name", "norl0"},
                                     {"bus", kNorlBus},
                                     {"device", 0},
                                     {"function", 0},
                                     {"vendor_id", "0x1F5A"},
                                     {"device_id", m["device_id"]},
                                     {"class_code", "0x020000"},
                                     {"revision", revision},
                                     {"bars",
                                      {{{"index", 0}, {"kind", "memory64"}, {"base", "0xC0000000"}, {"size", "0x2000000"}},
                                       {{"index", 3}, {"kind", "memory64"}, {"base", "0xC4000000"}, {"size", "0x8000"}}}},
                                     {"nvm", {{"file", "norl0.nvm"}, {"size", flash_size}}},
                                     {"model", m}});
    std::string error;
    EXPECT_TRUE(WriteDescription(directory_, d, &error)) << error;
    if (prebuilt && flash_size == (8u << 20)) {
      std::error_code ec;
      std::filesystem::create_hard_link(NorlTestImage::Get().file(), directory_ / "norl0.nvm", ec);
      if (ec) std::filesystem::copy_file(NorlTestImage::Get().file(), directory_ / "norl0.nvm", ec);
      EXPECT_FALSE(ec) << ec.message();
    }
    machine_ = LoadMachine(directory_, &error);
    if (!machine_) {
      std::fprintf(stderr, "%s\n", error.c_str());
      std::abort();  // a description the bench cannot load is a fault of the test
    }
    function_ = machine_->FindFunction(0, kNorlBus, 0, 0);
    model_ = std::dynamic_pointer_cast<NorlModel>(function_->model);
    if (!model_) ADD_FAILURE() << "the function has no 100G model";
  }
  ~NorlBench() {
    // A device access to memory nobody allocated is a fault unless the test asked for it.
    if (model_ && !stray_expected_) {
      for (const NorlStrayAccess& s : model_->stray_accesses())
        ADD_FAILURE() << "stray device access: " << s.what << " at 0x" << std::hex << s.address;
    }
    model_.reset();
    machine_.reset();
    std::error_code ec;
    std::filesystem::remove_all(directory_, ec);
  }
  // Braced model fields ({{"key", value}, ...}) read as a JSON object, not a copy.
  explicit NorlBench(nlohmann::json::initializer_list_t model, std::uint8_t revision = 1,
                     bool prebuilt = true, std::uint32_t flash_size = 8u << 20)
      : NorlBench(nlohmann::json(model), revision, prebuilt, flash_size) {}
  NorlBench(const NorlBench&) = delete;
  NorlBench& operator=(const NorlBench&) = delete;

  // Saves the NVM and loads the machine again from its folder (power off
  // and on): rings, holds and every runtime state start afresh.
  void Reload() {
    std::string error;
    EXPECT_TRUE(machine_->FlushNvm(&error)) << error;
    model_.reset();
    function_ = nullptr;
    machine_.reset();
    for (Ring& r : send_) r = Ring{};
    for (Ring& r : receive_) r = Ring{};
    machine_ = LoadMachine(directory_, &error);
    if (!machine_) {
      std::fprintf(stderr, "%s\n", error.c_str());
      std::abort();
    }
    function_ = machine_->FindFunction(0, kNorlBus, 0, 0);
    model_ = std::dynamic_pointer_cast<NorlModel>(function_->model);
    if (!model_) ADD_FAILURE() << "the function has no 100G model";
  }

  NorlModel& model() { return *model_; }
  Machine& machine() { return *machine_; }
  PciFunction& function() { return *function_; }
  void ExpectStray() { stray_expected_ = true; }

  // PCI configuration as software reaches it on the bus.
  std::uint32_t Config(std::uint32_t offset, unsigned width = 4) {
    return ReadConfig(VisibleFunction(*machine_, 0, kNorlBus, 0, 0), offset, width);
  }
  void SetConfig(std::uint32_t offset, std::uint32_t value) {
    WriteConfig(*machine_, VisibleFunction(*machine_, 0, kNorlBus, 0, 0), offset, 4, value);
  }

  // Mapped register accesses.
  std::uint32_t Reg(std::uint32_t offset) {
    std::uint64_t v = 0;
    EXPECT_TRUE(machine_->ReadPhysical(kNorlBar0 + offset, 4, &v));
    return static_cast<std::uint32_t>(v);
  }
  void SetReg(std::uint32_t offset, std::uint32_t value) {
    EXPECT_TRUE(machine_->WritePhysical(kNorlBar0 + offset, 4, value));
  }

  void* Dma(std::uint32_t size, std::uint64_t* physical) {
    return machine_->AllocateDma(size, 4096, false, physical);
  }

  // Sets up both rings of a register set as a driver does.
  void Bring(int set, std::uint32_t entries = 8, std::uint32_t buffer_size = 4096) {
    for (int receive = 0; receive < 2; ++receive) {
      Ring& r = receive ? receive_[set] : send_[set];
      r = Ring{};
      r.entries = entries;
      r.buffer_size = buffer_size;
      r.ring = static_cast<std::uint8_t*>(Dma(entries * 32, &r.ring_physical));
      for (std::uint32_t i = 0; i < entries; ++i) {
        std::uint64_t phys = 0;
        r.buffers.push_back(static_cast<std::uint8_t*>(Dma(buffer_size, &phys)));
        r.buffer_physical.push_back(phys);
        if (receive) Arm(r, i);
      }
      const NorlRingRegisters& q = receive ? kNorlQueueSetRegisters[set].receive : kNorlQueueSetRegisters[set].send;
      for (std::uint32_t reg : {q.head, q.tail}) SetReg(reg, 0);
      SetReg(q.base_low, static_cast<std::uint32_t>(r.ring_physical));
      SetReg(q.base_high, static_cast<std::uint32_t>(r.ring_physical >> 32));
      SetReg(q.length, entries | kNorlRingEnable);
      if (receive) SetReg(q.tail, entries - 1);
    }
  }
  Ring& send_ring(int set) { return send_[set]; }

  // Writes a command into the next send slot (with an optional buffer of size
  // bytes) without ringing the doorbell; returns the slot.
  std::uint32_t Place(int set, Desc d, const void* data = nullptr, std::uint16_t size = 0, bool firmware_reads = true) {
    Ring& r = send_[set];
    const std::uint32_t slot = r.next;
    if (size != 0) {
      SetLe16(d.b, static_cast<std::uint16_t>(d.flags() | 0x1000 | (firmware_reads ? 0x0400 : 0) | (size > 512 ? 0x0200 : 0)));
      SetLe16(d.b + 4, size);
      SetLe32(d.b + 24, static_cast<std::uint32_t>(r.buffer_physical[slot] >> 32));
      SetLe32(d.b + 28, static_cast<std::uint32_t>(r.buffer_physical[slot]));
      if (data != nullptr) std::memcpy(r.buffers[slot], data, size);
      else std::memset(r.buffers[slot], 0, size);
    }
    std::memcpy(r.ring + 32 * slot, d.b, 32);
    r.next = (slot + 1) % r.entries;
    return slot;
  }
  void Doorbell(int set) { SetReg(kNorlQueueSetRegisters[set].send.tail, send_[set].next); }
  Desc SlotDescriptor(int set, std::uint32_t slot) {
    Desc back(0);
    std::memcpy(back.b, send_[set].ring + 32 * slot, 32);
    return back;
  }
  // Places one command, rings the doorbell and returns the ring's copy of
  // the descriptor afterwards (out receives size bytes of the slot's buffer).
  Desc Send(int set, Desc d, const void* data = nullptr, std::uint16_t size = 0, std::uint8_t* out = nullptr,
            bool firmware_reads = true) {
    const std::uint32_t slot = Place(set, d, data, size, firmware_reads);
    Doorbell(set);
    if (out != nullptr && size != 0) std::memcpy(out, send_[set].buffers[slot], size);
    return SlotDescriptor(set, slot);
  }
  // Restarts the send ring as a driver's recovery does.
  void ResumeSend(int set) {
    Ring& r = send_[set];
    r.next = 0;
    const NorlRingRegisters& q = kNorlQueueSetRegisters[set].send;
    for (std::uint32_t reg : {q.length, q.head, q.tail}) SetReg(reg, 0);
    SetReg(q.base_low, static_cast<std::uint32_t>(r.ring_physical));
    SetReg(q.base_high, static_cast<std::uint32_t>(r.ring_physical >> 32));
    SetReg(q.length, r.entries | kNorlRingEnable);
  }
  // Takes the next event off the receive ring and hands its slot back; false when none.
  bool TakeEvent(int set, Desc* event, std::vector<std::uint8_t>* data = nullptr) {
    Ring& r = receive_[set];
    const NorlRingRegisters& q = kNorlQueueSetRegisters[set].receive;
    if ((Reg(q.head) & 0x3FF) == r.next) return false;
    std::memcpy(event->b, r.ring + 32 * r.next, 32);
    if (data != nullptr) data->assign(r.buffers[r.next], r.buffers[r.next] + event->length());
    Arm(r, r.next);
    SetReg(q.tail, r.next);
    r.next = (r.next + 1) % r.entries;
    return true;
  }

  // Command window: descriptor and buffer in, bit 1 set; no waiting.
  void WindowStart(Desc d, const void* data = nullptr, std::uint16_t size = 0, bool firmware_reads = true) {
    if (size != 0) {
      SetLe16(d.b, static_cast<std::uint16_t>(d.flags() | 0x1000 | (firmware_reads ? 0x0400 : 0) | (size > 512 ? 0x0200 : 0)));
      SetLe16(d.b + 4, size);
      std::vector<std::uint8_t> padded((size + 3u) & ~3u, 0xFF);
      if (data != nullptr) std::memcpy(padded.data(), data, size);
      for (std::size_t i = 0; i < padded.size(); i += 4) SetReg(kNorlWindowBuffer + static_cast<std::uint32_t>(i), Le32(&padded[i]));
    }
    for (std::uint32_t i = 0; i < 8; ++i) SetReg(kNorlWindowFirstArea + 4 * i, Le32(d.b + 4 * i));
    SetReg(kNorlWindowControl, (Reg(kNorlWindowControl) & ~0xCu) | kNorlWindowPending);
  }
  Desc WindowArea(std::uint32_t area) {
    Desc back(0);
    for (std::uint32_t i = 0; i < 8; ++i) SetLe32(back.b + 4 * i, Reg(area + 4 * i));
    return back;
  }
  std::vector<std::uint8_t> WindowBuffer(std::size_t size) {
    std::vector<std::uint8_t> out((size + 3) & ~std::size_t{3});
    for (std::size_t i = 0; i < out.size(); i += 4) SetLe32(&out[i], Reg(kNorlWindowBuffer + static_cast<std::uint32_t>(i)));
    out.resize(size);
    return out;
  }
  // Runs one window command, polling 1 ms apart until bit 1 clears (at most
  // polls times); returns the answer of the area the control bits name.
  Desc Window(Desc d, const void* data = nullptr, std::uint16_t size = 0, bool firmware_reads = true,
              int polls = 25000) {
    WindowStart(d, data, size, firmware_reads);
    for (int i = 0; i < polls && (Reg(kNorlWindowControl) & kNorlWindowPending) != 0; ++i) advance_ns(1'000'000);
    const std::uint32_t control = Reg(kNorlWindowControl);
    EXPECT_EQ(control & kNorlWindowPending, 0u) << "the window never answered";
    return WindowArea((control & kNorlWindowSecondAnswer) ? kNorlWindowSecondArea : kNorlWindowFirstArea);
  }

  Desc Nvm(int set, std::uint16_t opcode, std::uint16_t module, std::uint32_t offset, std::uint16_t length,
           bool last, bool flat, const void* data = nullptr, std::uint8_t* out = nullptr) {
    Desc d(opcode);
    d.set16(16, static_cast<std::uint16_t>(offset)).set8(18, static_cast<std::uint8_t>(offset >> 16));
    d.set8(19, static_cast<std::uint8_t>((last ? 1 : 0) | (flat ? 0x80 : 0))).set16(20, module).set16(22, length);
    return Send(set, d, data, length, out, opcode == 0x0703);
  }
  Desc Acquire(int set, std::uint16_t resource, std::uint16_t access, std::uint32_t timeout_ms = 0) {
    return Send(set, Desc(0x0008).set16(16, resource).set16(18, access).set32(20, timeout_ms));
  }
  Desc Release(int set, std::uint16_t resource) { return Send(set, Desc(0x0009).set16(16, resource)); }

 private:
  static void Arm(Ring& r, std::uint32_t i) {
    std::uint8_t* d = r.ring + 32 * i;
    std::memset(d, 0, 32);
    SetLe16(d, static_cast<std::uint16_t>(r.buffer_size > 512 ? 0x1200 : 0x1000));
    SetLe16(d + 4, static_cast<std::uint16_t>(r.buffer_size));
    SetLe32(d + 24, static_cast<std::uint32_t>(r.buffer_physical[i] >> 32));
    SetLe32(d + 28, static_cast<std::uint32_t>(r.buffer_physical[i]));
  }

  std::filesystem::path directory_;
  std::unique_ptr<Machine> machine_;
  PciFunction* function_ = nullptr;
  std::shared_ptr<NorlModel> model_;
  bool stray_expected_ = false;
  Ring send_[kNorlQueueSets];
  Ring receive_[kNorlQueueSets];
};

}  // namespace sim::norltest
