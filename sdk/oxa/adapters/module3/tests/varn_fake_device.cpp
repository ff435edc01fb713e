/*
 * Register reads and writes go to a map entry per offset, unless a hook is set for that offset and
 * takes over; the counters scan the access logs `reads` and `writes`.
 */
#include "sdk/oxa/adapters/module3/tests/varn_fake_device.h"

#include <algorithm>

namespace varn_test {

std::uint32_t FakeDevice::Read32(std::uint32_t offset) {
  // Indexing creates an absent register as zero, so an untouched offset reads 0.
  std::uint32_t& stored = regs[offset];
  auto hook = on_read.find(offset);
  if (hook != on_read.end()) return hook->second(stored);
  return stored;
}

void FakeDevice::Write32(std::uint32_t offset, std::uint32_t value) {
  std::uint32_t& stored = regs[offset];
  auto hook = on_write.find(offset);
  if (hook != on_write.end()) {
    hook->second(stored, value);
    return;
  }
  stored = value;
}

std::size_t FakeDevice::ReadsOf(std::uint32_t offset) const {
  return static_cast<std::size_t>(std::count(reads.begin(), reads.end(), offset));
}

std::size_t FakeDevice::WritesTo(std::uint32_t offset) const {
  return static_cast<std::size_t>(
      std::count_if(writes.begin(), writes.end(), [offset](const auto& w) { return w.first == offset; }));
}

}  // namespace varn_test
