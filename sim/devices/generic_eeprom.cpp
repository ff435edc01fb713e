/*
 * Keeps the words in a vector, folds read and write addresses onto it by modulo, and takes one
 * mutex around each access.
 */
#include "sim/devices/generic_eeprom.h"

#include <stdexcept>

namespace sim {

WrappingEeprom::WrappingEeprom(std::uint32_t words, std::uint16_t fill) : words_(words, fill) {
  // Clearing the lowest set bit leaves 0 only for a power of two: 256 & 255 is 0, 96 & 95 is 64.
  // Zero would pass that test, so it is refused separately.
  if (words == 0 || (words & (words - 1)) != 0) throw std::invalid_argument("EEPROM size must be a power of two");
}

std::uint16_t WrappingEeprom::Read(std::uint32_t address) const {
  std::lock_guard lock(mutex_);
  return words_[address % words_.size()];
}

void WrappingEeprom::Write(std::uint32_t address, std::uint16_t value) {
  std::lock_guard lock(mutex_);
  words_[address % words_.size()] = value;
}

std::vector<std::uint16_t> WrappingEeprom::Contents() const {
  std::lock_guard lock(mutex_);
  return words_;
}

void WrappingEeprom::Load(const std::vector<std::uint16_t>& words) {
  std::lock_guard lock(mutex_);
  // Surplus words are ignored; a shorter list leaves the tail unchanged.
  for (std::size_t i = 0; i < words.size() && i < words_.size(); ++i) words_[i] = words[i];
}

}  // namespace sim
