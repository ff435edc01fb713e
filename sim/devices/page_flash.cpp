/*
 * Plays a serial flash one chip-select window at a time. Select clears the window's state,
 * Exchange works out each answer from the bytes received before it, and Deselect hands the
 * collected bytes to Finish, which carries out an erase, a program or the page-size command. The
 * array changes at once, while busy_until_ns_, compared with the clock, makes the part look
 * occupied for the configured time. Pages are stored 528 bytes apart in either page size, so
 * Locate turns device addresses into store offsets.
 */
#include "sim/devices/page_flash.h"

#include <algorithm>

#include "sim/clock.h"
#include "sim/nvm_image.h"

namespace sim {

namespace {
constexpr std::uint8_t kPageFlashId = 0x9F;
constexpr std::uint8_t kPageFlashStatus = 0xD7;
constexpr std::uint8_t kPageFlashRead = 0x03;
constexpr std::uint8_t kPageFlashBlockErase = 0x50;
constexpr std::uint8_t kPageFlashProgram = 0x82;
constexpr std::uint8_t kPageFlashConfigure[4] = {0x3D, 0x2A, 0x80, 0xA6};
}  // namespace

PageFlash::PageFlash(PageFlashConfig config, std::shared_ptr<NvmImage> store)
    : config_(config), store_(std::move(store)), binary_(config.binary_pages), buffer_(kStoredPage, 0xFF) {}

bool PageFlash::busy() const { return now_ns() < busy_until_ns_; }

// Bit 7 is the inverse of busy: with binary pages and no protection an idle part reads 0xB5 and a
// busy one 0x35.
std::uint8_t PageFlash::status() const {
  return static_cast<std::uint8_t>((busy() ? 0 : 0x80) | kDensityBits | (config_.sector_protection ? 0x02 : 0) |
                                   (binary_ ? 0x01 : 0));
}

void PageFlash::PowerCycle() {
  if (binary_pending_) binary_ = true;
  binary_pending_ = false;
  busy_until_ns_ = 0;
  Deselect();
}

// Address 0x400 is page 2 with binary pages, stored at 1056, but page 1 with 528-byte pages,
// stored at 528. On failure the output is left untouched.
bool PageFlash::Locate(std::uint32_t address, std::uint32_t* stored) const {
  std::uint32_t page = 0;
  std::uint32_t byte = 0;
  if (binary_) {
    page = address / 512;
    byte = address % 512;
  } else {
    page = address >> 10;
    byte = address & 0x3FF;
    if (byte >= kStoredPage) return false;
  }
  if (page >= config_.pages) return false;
  *stored = page * kStoredPage + byte;
  return true;
}

std::uint8_t PageFlash::ReadByte(std::uint32_t address) const {
  std::uint32_t at = 0;
  return Locate(address, &at) ? store_->Read8(at) : 0xFF;
}

void PageFlash::WriteByte(std::uint32_t address, std::uint8_t value) {
  std::uint32_t at = 0;
  if (Locate(address, &at)) store_->Write(at, &value, 1);
}

// With 528-byte pages 0x2C05 lies in page 11, whose block starts at page 8, giving 0x2000; with
// binary pages address 5000 gives 4096.
std::uint32_t PageFlash::BlockBase(std::uint32_t address) const {
  if (binary_) return address / (512 * kPagesPerBlock) * (512 * kPagesPerBlock);
  return (address >> 10) / kPagesPerBlock * kPagesPerBlock << 10;
}

void PageFlash::Seed(std::span<const std::uint8_t> image) {
  for (std::size_t done = 0; done < image.size(); done += 512) {
    const std::size_t page = done / 512;
    if (page >= config_.pages) break;
    // Image byte 512 goes to stored offset 528, skipping sixteen stored bytes; image data past the
    // last page is dropped.
    store_->Seed(page * kStoredPage, image.data() + done, std::min<std::size_t>(512, image.size() - done));
  }
}

void PageFlash::Select() {
  selected_ = true;
  ignoring_ = false;
  received_.clear();
  answer_index_ = 0;
  read_valid_ = false;
}

std::uint32_t PageFlash::Address() const {
  return static_cast<std::uint32_t>(received_[1]) << 16 | static_cast<std::uint32_t>(received_[2]) << 8 | received_[3];
}

void PageFlash::AdvanceRead() {
  if (++read_byte_ >= page_size()) {
    read_byte_ = 0;
    read_page_ = (read_page_ + 1) % config_.pages;
  }
}

std::uint8_t PageFlash::Exchange(std::uint8_t out) {
  if (!selected_) return 0xFF;
  std::uint8_t answer = 0xFF;
  if (!ignoring_ && !received_.empty()) {
    switch (received_[0]) {
      case kPageFlashId:
        answer = config_.id[answer_index_++ % 4];
        break;
      case kPageFlashStatus:
        answer = status();
        break;
      case kPageFlashRead:
        // The address is resolved once, on the fifth exchange; page and byte are then stepped
        // separately because 528-byte pages leave gaps between device addresses.
        if (received_.size() == 4 && !read_valid_) {
          std::uint32_t at = 0;
          if (Locate(Address(), &at)) {
            read_page_ = at / kStoredPage;
            read_byte_ = at % kStoredPage;
            read_valid_ = true;
          } else {
            ++refused_addresses_;
            ignoring_ = true;
          }
        }
        if (read_valid_) {
          answer = store_->Read8(read_page_ * kStoredPage + read_byte_);
          AdvanceRead();
        }
        break;
      default:
        break;
    }
  }
  if (ignoring_) return answer;
  // Only the first byte is tested against busy, and a window ignored here never reaches Finish.
  if (received_.empty() && out != kPageFlashStatus && busy()) {
    ++ignored_while_busy_;
    ignoring_ = true;
    return answer;
  }
  // Bytes clocked during an answer carry nothing; a read or program keeps
  // only what it needs.
  if (received_.empty() || (received_[0] != kPageFlashId && received_[0] != kPageFlashStatus &&
                            !(received_[0] == kPageFlashRead && received_.size() >= 4))) {
    received_.push_back(out);
  }
  return answer;
}

void PageFlash::Deselect() {
  if (selected_ && !ignoring_) Finish();
  selected_ = false;
  received_.clear();
}

void PageFlash::Finish() {
  if (received_.empty()) return;
  const std::uint8_t opcode = received_[0];
  if (opcode == kPageFlashConfigure[0] && received_.size() == 4 &&
      std::equal(received_.begin(), received_.end(), kPageFlashConfigure)) {
    binary_pending_ = true;
    return;
  }
  if ((opcode != kPageFlashBlockErase && opcode != kPageFlashProgram) || received_.size() < 4) return;
  std::uint32_t at = 0;
  if (!Locate(Address(), &at)) {
    ++refused_addresses_;
    return;
  }
  const std::uint32_t page = at / kStoredPage;
  if (opcode == kPageFlashBlockErase) {
    const std::uint32_t first = page / kPagesPerBlock * kPagesPerBlock;
    // The last block may be short: with 20 pages, erasing page 17 covers pages 16 to 19.
    const std::uint32_t count = std::min(kPagesPerBlock, config_.pages - first);
    const std::vector<std::uint8_t> erased(std::size_t{count} * kStoredPage, 0xFF);
    store_->Write(std::size_t{first} * kStoredPage, erased.data(), erased.size());
    busy_until_ns_ = now_ns() + config_.block_erase_ns;
    return;
  }
  // Data starts after the opcode and three address bytes. From position 510 of a binary page, four
  // bytes land at 510, 511, 0 and 1. Positions not sent keep what earlier programs left in the
  // buffer, and that is programmed too.
  std::uint32_t position = at % kStoredPage;
  for (std::size_t i = 4; i < received_.size(); ++i) {
    buffer_[position] = received_[i];
    position = (position + 1) % page_size();
  }
  // The page is erased and takes the buffer; with binary pages its last
  // sixteen stored bytes are not part of the array.
  std::vector<std::uint8_t> bytes(kStoredPage, 0xFF);
  std::copy_n(buffer_.begin(), page_size(), bytes.begin());
  store_->Write(std::size_t{page} * kStoredPage, bytes.data(), bytes.size());
  busy_until_ns_ = now_ns() + config_.page_program_ns;
}

}  // namespace sim
