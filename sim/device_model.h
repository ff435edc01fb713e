// Device models behind the BARs of simulated PCI functions, and the base
// register-file model that family models extend.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <unordered_map>
#include <mutex>
#include <string>
#include <vector>

namespace sim {

class Machine;
struct PciFunction;

class DeviceModel {
 public:
  virtual ~DeviceModel() = default;
  // Called once the machine is complete: models keep what they need
  // (the machine for DMA, their function for configuration space).
  virtual void Attach(Machine& machine, PciFunction& function) {
    machine_ = &machine;
    function_ = &function;
  }
  // One access of 1, 2, 4 or 8 bytes at a byte offset within a BAR.
  virtual std::uint64_t Read(int bar, std::uint64_t offset, unsigned width) = 0;
  virtual void Write(int bar, std::uint64_t offset, unsigned width, std::uint64_t value) = 0;
  // Configuration registers the model serves itself (registers that reach
  // into the device): true when the model took the access, false to leave it
  // to the function's configuration space.
  virtual bool ReadConfigRegister(std::uint32_t /*offset*/, unsigned /*width*/, std::uint32_t* /*value*/) {
    return false;
  }
  virtual bool WriteConfigRegister(std::uint32_t /*offset*/, unsigned /*width*/, std::uint32_t /*value*/) {
    return false;
  }
  // A block read within one BAR that the model serves at once (a memory-like
  // window): true when it did; false leaves it to single accesses.
  virtual bool ReadBlock(int /*bar*/, std::uint64_t /*offset*/, void* /*out*/, std::size_t /*count*/) {
    return false;
  }

 protected:
  Machine* machine_ = nullptr;
  PciFunction* function_ = nullptr;
};

// 32-bit registers keyed by BAR and dword offset. Undeclared registers read
// back what was written. Declared ones carry access rules and hooks:
//  - read_only_mask: bits software cannot change (a write to them is misuse);
//  - w1c_mask: writing 1 clears the bit;
//  - self_clearing_mask: bits that read back 0 once the write has acted;
//  - read_to_clear: a read returns the value and clears the register;
//  - on_read: computes the value a read returns (from the stored value);
//  - on_write: called after a write is stored (doorbells), with the old value
//    and the bits written.
class RegisterFileModel : public DeviceModel {
 public:
  struct Register {
    std::string name;
    std::uint32_t value = 0;
    std::uint32_t read_only_mask = 0;
    std::uint32_t w1c_mask = 0;
    std::uint32_t self_clearing_mask = 0;
    bool read_to_clear = false;
    std::function<std::uint32_t(std::uint32_t stored)> on_read;
    std::function<void(std::uint32_t old_value, std::uint32_t written)> on_write;
  };
  struct Misuse {
    int bar;
    std::uint64_t offset;
    std::string what;
  };

  void Define(int bar, std::uint64_t offset, Register reg);
  Register* Find(int bar, std::uint64_t offset);
  // Direct model-side access, bypassing rules and hooks.
  std::uint32_t Peek(int bar, std::uint64_t offset);
  void Poke(int bar, std::uint64_t offset, std::uint32_t value);

  std::uint64_t Read(int bar, std::uint64_t offset, unsigned width) override;
  void Write(int bar, std::uint64_t offset, unsigned width, std::uint64_t value) override;

  std::vector<Misuse> misuse() const;

 private:
  std::uint32_t ReadDword(int bar, std::uint64_t dword_offset);
  void WriteDword(int bar, std::uint64_t dword_offset, std::uint32_t value, std::uint32_t byte_mask);

  // Registers by BAR and dword offset. Every access of the machine looks one
  // up, so the table is hashed (elements keep their address when it grows).
  struct Key {
    int bar;
    std::uint64_t offset;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& k) const noexcept {
      return static_cast<std::size_t>((k.offset >> 2) * 0x9E3779B97F4A7C15ull ^ static_cast<std::uint64_t>(k.bar));
    }
  };
  std::recursive_mutex mutex_;
  std::unordered_map<Key, Register, KeyHash> registers_;
  // A direct-mapped cache of the table's lookups: a driver polls the same few
  // registers over and over. Registers are never removed and keep their
  // address, so an entry stays right once made.
  struct CachedRegister {
    int bar = -1;
    std::uint64_t offset = 0;
    Register* reg = nullptr;
  };
  static constexpr unsigned kCacheBits = 8;
  static constexpr std::size_t kCacheEntries = std::size_t{1} << kCacheBits;
  std::array<CachedRegister, kCacheEntries> cache_{};
  CachedRegister& CacheSlot(int bar, std::uint64_t dword_offset);
  // The register at a dword offset (null when there is none), and the one
  // there after creating it if need be.
  Register* Lookup(int bar, std::uint64_t dword_offset);
  Register& LookupOrAdd(int bar, std::uint64_t dword_offset);

  std::vector<Misuse> misuse_;
};

}  // namespace sim
