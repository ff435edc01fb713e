// A page-mode serial flash part: the array is a row of pages of 512 or 528
// bytes, read and programmed through an SRAM page buffer. Commands (first
// byte of a chip-select window):
//   0x9F  id: the four configured id bytes, repeated
//   0xD7  status, repeated while the chip select stays asserted: bit 7 ready,
//         bits 2-5 density, bit 1 sector protection, bit 0 binary pages (512)
//   0x03  read from a three-byte address, on through the pages
//   0x50  erase the block of eight pages holding the address
//   0x82  program through the buffer: the bytes land in the buffer from the
//         address's byte position on (wrapping within the page), then the
//         page is erased and programmed from the buffer
//   0x3D 0x2A 0x80 0xA6  binary page size: effective after a power cycle
// Addresses: with binary pages a plain byte offset; with 528-byte pages
// page << 10 | byte (a byte position of 528 or more is refused). There is no
// write-enable latch: 0x06 and 0x04 are ignored. While an erase or program
// runs, every command but 0xD7 is ignored and counted.
//
// The array lives in an NVM image of pages x 528 bytes (page p at p x 528),
// so a change of page size keeps the data where the part keeps it.
#pragma once
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace sim {

class NvmImage;

struct PageFlashConfig {
  std::uint8_t id[4] = {0x1F, 0x27, 0x01, 0x00};
  std::uint32_t pages = 8192;
  bool binary_pages = true;  // 512-byte pages at power-on
  bool sector_protection = false;
  std::uint64_t page_program_ns = 2'000'000;
  std::uint64_t block_erase_ns = 45'000'000;
};

class PageFlash {
 public:
  static constexpr std::uint32_t kStoredPage = 528;
  static constexpr std::uint32_t kPagesPerBlock = 8;
  static constexpr std::uint8_t kDensityBits = 0x34;

  // store: pages x 528 bytes.
  PageFlash(PageFlashConfig config, std::shared_ptr<NvmImage> store);

  // One chip-select window, a byte at a time (full duplex).
  void Select();
  std::uint8_t Exchange(std::uint8_t out);
  void Deselect();

  std::uint32_t page_size() const { return binary_ ? 512 : kStoredPage; }
  // Bytes the array holds in the current page size.
  std::uint32_t capacity() const { return config_.pages * page_size(); }
  bool busy() const;
  std::uint8_t status() const;
  // The page size chosen by the page-size command takes effect.
  void PowerCycle();
  bool binary_pending() const { return binary_pending_; }

  // Model-side access by device address (the current addressing).
  // False: the address names no byte of the array.
  bool Locate(std::uint32_t address, std::uint32_t* stored) const;
  std::uint8_t ReadByte(std::uint32_t address) const;
  void WriteByte(std::uint32_t address, std::uint8_t value);
  // Device address of the first byte of the erase block holding address.
  std::uint32_t BlockBase(std::uint32_t address) const;
  // Puts a plain image (byte offsets of 512-byte pages) into the array as
  // factory contents.
  void Seed(std::span<const std::uint8_t> image);

  std::uint64_t ignored_while_busy() const { return ignored_while_busy_; }
  std::uint64_t refused_addresses() const { return refused_addresses_; }

 private:
  void Finish();
  std::uint32_t Address() const;
  void AdvanceRead();

  PageFlashConfig config_;
  std::shared_ptr<NvmImage> store_;
  bool binary_;
  bool binary_pending_ = false;
  std::uint64_t busy_until_ns_ = 0;
  std::vector<std::uint8_t> buffer_;  // the SRAM page buffer

  bool selected_ = false;
  bool ignoring_ = false;
  std::vector<std::uint8_t> received_;
  std::uint32_t answer_index_ = 0;
  std::uint32_t read_page_ = 0;
  std::uint32_t read_byte_ = 0;
  bool read_valid_ = false;

  std::uint64_t ignored_while_busy_ = 0;
  std::uint64_t refused_addresses_ = 0;
};

}  // namespace sim
