// A serial EEPROM of 16-bit words that decodes only as many address bits as
// its size needs: an address beyond the size reaches the word at the address
// modulo the size, as real parts do (software finds the size by that mirror).
#pragma once
#include <cstdint>
#include <mutex>
#include <vector>

namespace sim {

class WrappingEeprom {
 public:
  // words: a power of two, at least 1.
  WrappingEeprom(std::uint32_t words, std::uint16_t fill);
  std::uint16_t Read(std::uint32_t address) const;
  void Write(std::uint32_t address, std::uint16_t value);
  std::uint32_t size() const { return static_cast<std::uint32_t>(words_.size()); }
  // Model-side view of the contents.
  std::vector<std::uint16_t> Contents() const;
  void Load(const std::vector<std::uint16_t>& words);

 private:
  mutable std::mutex mutex_;
  std::vector<std::uint16_t> words_;
};

}  // namespace sim
