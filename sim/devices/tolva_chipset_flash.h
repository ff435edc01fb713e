// The chipset flash controller behind the Wobra/Stelp rows of the simulated
// 1G controller: a small register window (region, status, control, address,
// data) over a region of the platform flash that holds the NVM's two banks.
// Cycles take spans of virtual time; programming only clears bits; an erase
// sets a whole unit (256 bytes, 4, 8 or 64 KB by the erase-size code) to
// ones.
#pragma once
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace sim {

class TolvaChipsetFlash {
 public:
  // `bytes` of flash; `region` is what the region register reads.
  TolvaChipsetFlash(std::size_t bytes, std::uint32_t region);

  // Register window access at a byte offset (widths 2 and 4).
  std::uint32_t Read(std::uint32_t offset, unsigned width);
  void Write(std::uint32_t offset, unsigned width, std::uint32_t value);

  // Model side.
  std::vector<std::uint8_t> Contents() const;
  void Load(const std::vector<std::uint8_t>& bytes);
  std::size_t size() const { return flash_.size(); }
  // Called with (address, bytes, count) after every program or erase.
  void OnChange(std::function<void(std::uint32_t, const std::uint8_t*, std::uint32_t)> hook);
  // Start addresses of the erase cycles run so far.
  std::vector<std::uint32_t> erases() const;
  std::uint32_t programs() const;

  // Knobs.
  void SetDescriptorValid(bool valid);
  void SetEraseCode(unsigned code);   // 0: 256 bytes, 1: 4 KB, 2: 8 KB, 3: 64 KB
  void SetEraseFails(bool fails);     // every erase cycle ends with the error bit

 private:
  void Settle();
  void Go();
  void Complete();

  mutable std::recursive_mutex mutex_;
  std::vector<std::uint8_t> flash_;
  std::uint32_t region_;
  bool descriptor_valid_ = true;
  unsigned erase_code_ = 0;
  bool erase_fails_ = false;
  bool done_ = false, error_ = false, access_error_ = false;
  bool in_progress_ = false;
  std::uint64_t done_at_ns_ = 0;
  std::uint16_t control_ = 0;
  std::uint32_t address_ = 0;
  std::uint32_t data_ = 0;
  // The cycle in flight, as it was started.
  std::uint16_t cycle_control_ = 0;
  std::uint32_t cycle_address_ = 0;
  std::uint32_t cycle_data_ = 0;
  std::vector<std::uint32_t> erases_;
  std::uint32_t programs_ = 0;
  std::function<void(std::uint32_t, const std::uint8_t*, std::uint32_t)> hook_;
};

}  // namespace sim
