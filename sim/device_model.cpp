/*
 * Simulates device registers as 32-bit cells keyed by BAR and dword offset, with masks and hooks
 * that give reads and writes their side effects. Read and Write split or shift an access into
 * dwords and pass it to ReadDword and WriteDword, while Peek and Poke touch the stored value
 * alone. Lookups go through a cache of pointers into registers_, so an entry must keep its address
 * while it is cached. The public methods take the recursive mutex and the dword helpers rely on it
 * being held, so a hook may call back in on the same thread.
 */
#include "sim/device_model.h"

namespace sim {

RegisterFileModel::CachedRegister& RegisterFileModel::CacheSlot(int bar, std::uint64_t dword_offset) {
  // Fibonacci hashing: registers laid out at power-of-two strides spread
  // over the whole cache.
  const std::uint64_t key = (dword_offset >> 2) ^ (static_cast<std::uint64_t>(bar) << 40);
  // The top kCacheBits bits of the product are the index, as the multiplication mixes the whole
  // key into them.
  return cache_[static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> (64 - kCacheBits))];
}

RegisterFileModel::Register* RegisterFileModel::Lookup(int bar, std::uint64_t dword_offset) {
  CachedRegister& c = CacheSlot(bar, dword_offset);
  if (c.reg != nullptr && c.bar == bar && c.offset == dword_offset) return c.reg;
  auto it = registers_.find({bar, dword_offset});
  // A miss is not cached and adds nothing, so reading an undefined offset leaves the register set
  // unchanged.
  if (it == registers_.end()) return nullptr;
  c = {bar, dword_offset, &it->second};
  return c.reg;
}

RegisterFileModel::Register& RegisterFileModel::LookupOrAdd(int bar, std::uint64_t dword_offset) {
  CachedRegister& c = CacheSlot(bar, dword_offset);
  if (c.reg != nullptr && c.bar == bar && c.offset == dword_offset) return *c.reg;
  Register& r = registers_[{bar, dword_offset}];
  c = {bar, dword_offset, &r};
  return r;
}

void RegisterFileModel::Define(int bar, std::uint64_t offset, Register reg) {
  std::lock_guard lock(mutex_);
  // Assigning in place keeps the entry's address, so a cached pointer to it stays valid.
  LookupOrAdd(bar, offset & ~3ull) = std::move(reg);
}

RegisterFileModel::Register* RegisterFileModel::Find(int bar, std::uint64_t offset) {
  std::lock_guard lock(mutex_);
  return Lookup(bar, offset & ~3ull);
}

std::uint32_t RegisterFileModel::Peek(int bar, std::uint64_t offset) {
  std::lock_guard lock(mutex_);
  const Register* r = Lookup(bar, offset & ~3ull);
  return r == nullptr ? 0 : r->value;
}

void RegisterFileModel::Poke(int bar, std::uint64_t offset, std::uint32_t value) {
  std::lock_guard lock(mutex_);
  LookupOrAdd(bar, offset & ~3ull).value = value;
}

std::uint32_t RegisterFileModel::ReadDword(int bar, std::uint64_t dword_offset) {
  Register* found = Lookup(bar, dword_offset);
  if (found == nullptr) return 0;
  Register& r = *found;
  const std::uint32_t value = r.on_read ? r.on_read(r.value) : r.value;
  // Clearing comes after the hook and covers the whole dword, even for a one-byte read.
  if (r.read_to_clear) r.value = 0;
  return value;
}

void RegisterFileModel::WriteDword(int bar, std::uint64_t dword_offset, std::uint32_t value,
                                   std::uint32_t byte_mask) {
  Register& r = LookupOrAdd(bar, dword_offset);
  const std::uint32_t old = r.value;
  const std::uint32_t writable = byte_mask & ~r.read_only_mask & ~r.w1c_mask;
  // Only a changed bit counts, so writing back the value just read from read-only bits records no
  // misuse.
  if ((value ^ old) & byte_mask & r.read_only_mask) {
    misuse_.push_back({bar, dword_offset, "write to read-only bits of " + r.name});
  }
  // With old 0xF0, w1c_mask 0xF0, no read-only bits and a full write of 0x3F, this gives 0xFF; the
  // next line clears 0x30, leaving 0xCF.
  std::uint32_t next = (old & ~writable) | (value & writable);
  next &= ~(value & byte_mask & r.w1c_mask);
  r.value = next;
  // The new value is stored first, so the hook sees it and may change it; bytes outside the access
  // reach the hook as zero.
  if (r.on_write) r.on_write(old, value & byte_mask);
  // Self-clearing bits have done their work once the hook ran.
  r.value &= ~r.self_clearing_mask;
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
  // Width 4 is handled apart because shifting a 32-bit one by 32 is undefined. A byte write of
  // 0xAB at offset 0x11 gives mask 0xFF00 and value 0xAB00 for the register at 0x10.
  const std::uint32_t mask =
      (width >= 4 ? 0xFFFFFFFFu : ((1u << (8 * width)) - 1)) << shift;
  WriteDword(bar, offset & ~3ull, static_cast<std::uint32_t>(value << shift) & mask, mask);
}

std::vector<RegisterFileModel::Misuse> RegisterFileModel::misuse() const {
  std::lock_guard lock(const_cast<std::recursive_mutex&>(mutex_));
  return misuse_;
}

}  // namespace sim
