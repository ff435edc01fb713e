#include "sim/device_model.h"

namespace sim {

void RegisterFileModel::Define(int bar, std::uint64_t offset, Register reg) {
  std::lock_guard lock(mutex_);
  registers_[{bar, offset & ~3ull}] = std::move(reg);
}

RegisterFileModel::Register* RegisterFileModel::Find(int bar, std::uint64_t offset) {
  std::lock_guard lock(mutex_);
  auto it = registers_.find({bar, offset & ~3ull});
  return it == registers_.end() ? nullptr : &it->second;
}

std::uint32_t RegisterFileModel::Peek(int bar, std::uint64_t offset) {
  std::lock_guard lock(mutex_);
  auto it = registers_.find({bar, offset & ~3ull});
  return it == registers_.end() ? 0 : it->second.value;
}

void RegisterFileModel::Poke(int bar, std::uint64_t offset, std::uint32_t value) {
  std::lock_guard lock(mutex_);
  registers_[{bar, offset & ~3ull}].value = value;
}

std::uint32_t RegisterFileModel::ReadDword(int bar, std::uint64_t dword_offset) {
  auto it = registers_.find({bar, dword_offset});
  if (it == registers_.end()) return 0;
  Register& r = it->second;
  const std::uint32_t value = r.on_read ? r.on_read(r.value) : r.value;
  if (r.read_to_clear) r.value = 0;
  return value;
}

void RegisterFileModel::WriteDword(int bar, std::uint64_t dword_offset, std::uint32_t value,
                                   std::uint32_t byte_mask) {
  Register& r = registers_[{bar, dword_offset}];
  const std::uint32_t old = r.value;
  const std::uint32_t writable = byte_mask & ~r.read_only_mask & ~r.w1c_mask;
  if ((value ^ old) & byte_mask & r.read_only_mask) {
    misuse_.push_back({bar, dword_offset, "write to read-only bits of " + r.name});
  }
  std::uint32_t next = (old & ~writable) | (value & writable);
  next &= ~(value & byte_mask & r.w1c_mask);
  r.value = next;
  if (r.on_write) r.on_write(old, value & byte_mask);
  // Self-clearing bits have done their work once the hook ran.
  auto it = registers_.find({bar, dword_offset});
  if (it != registers_.end()) it->second.value &= ~it->second.self_clearing_mask;
}

std::uint64_t RegisterFileModel::Read(int bar, std::uint64_t offset, unsigned width) {
  std::lock_guard lock(mutex_);
  if (width == 8) {
    const std::uint64_t low = ReadDword(bar, offset & ~3ull);
    const std::uint64_t high = ReadDword(bar, (offset & ~3ull) + 4);
    return low | (high << 32);
  }
  const std::uint32_t dword = ReadDword(bar, offset & ~3ull);
  const unsigned shift = static_cast<unsigned>(offset & 3) * 8;
  const std::uint64_t mask = width >= 4 ? 0xFFFFFFFFull : ((1ull << (8 * width)) - 1);
  return (dword >> shift) & mask;
}

void RegisterFileModel::Write(int bar, std::uint64_t offset, unsigned width, std::uint64_t value) {
  std::lock_guard lock(mutex_);
  if (width == 8) {
    WriteDword(bar, offset & ~3ull, static_cast<std::uint32_t>(value), 0xFFFFFFFFu);
    WriteDword(bar, (offset & ~3ull) + 4, static_cast<std::uint32_t>(value >> 32), 0xFFFFFFFFu);
    return;
  }
  const unsigned shift = static_cast<unsigned>(offset & 3) * 8;
  const std::uint32_t mask =
      (width >= 4 ? 0xFFFFFFFFu : ((1u << (8 * width)) - 1)) << shift;
  WriteDword(bar, offset & ~3ull, static_cast<std::uint32_t>(value << shift) & mask, mask);
}

std::vector<RegisterFileModel::Misuse> RegisterFileModel::misuse() const {
  std::lock_guard lock(const_cast<std::recursive_mutex&>(mutex_));
  return misuse_;
}

}  // namespace sim
