/*
 * Models a serial flash part on its four lines, with the array either filled at once or fetched
 * page by page from a loader. Drive assembles bytes, ByteReceived collects them in received_ and
 * asks StartResponse whether the answer begins, and NextResponseByte supplies it. Commands that
 * change state wait for chip select to rise, when Deselect runs FinishTransaction on the collected
 * bytes. Code that touches array_ has to go through Cell or call LoadPages first, since unloaded
 * pages hold no meaningful data. Programming and erasing take effect at once; only the busy time
 * passes on the virtual clock.
 */
#include "sim/devices/spi_flash.h"

#include <algorithm>
#include <array>

#include "sim/clock.h"

namespace sim {
namespace {

constexpr std::uint8_t kFlashReadStatus = 0x05;
constexpr std::uint8_t kWriteStatus = 0x01;
constexpr std::uint8_t kFlashWriteEnable = 0x06;
constexpr std::uint8_t kFlashWriteDisable = 0x04;
constexpr std::uint8_t kEnableWriteStatus = 0x50;
constexpr std::uint8_t kPageProgram = 0x02;
constexpr std::uint8_t kWordProgram = 0xAD;
constexpr std::uint8_t kFlashRead = 0x03;
constexpr std::uint8_t kFastRead = 0x0B;
constexpr std::uint8_t kJedecId = 0x9F;
constexpr std::uint8_t kLegacyId90 = 0x90;
constexpr std::uint8_t kLegacyIdAb = 0xAB;
constexpr std::uint8_t kLegacyId15 = 0x15;
constexpr std::uint32_t kPageSize = 256;

// An absent key stays distinct from an id of 0: without a value the part does not answer that id
// command at all.
std::optional<std::uint16_t> OptionalId(const Fields& f, const char* key) {
  if (!f.Has(key)) return std::nullopt;
  return static_cast<std::uint16_t>(f.Unsigned(key, 0, 0xFFFF));
}

}  // namespace

SpiFlashConfig ParseSpiFlashConfig(const Fields& f) {
  f.Allow({"present", "size", "jedec", "answers_jedec", "id_90", "id_ab", "id_15", "status",
           "page_program_us", "word_program_us", "sector_erase_ms", "block_erase_ms", "chip_erase_ms"});
  SpiFlashConfig c;
  c.present = f.Boolean("present", true);
  c.size = static_cast<std::uint32_t>(f.Unsigned("size", c.size, 0x1000000));
  // Addresses are reduced modulo the size, so zero would divide by zero.
  if (c.size == 0) throw DescriptionError(f.PathOf("size"), "a flash part has at least one byte");
  if (f.Has("jedec")) {
    const auto jedec = f.Unsigned("jedec", 0, 0xFFFFFF);
    // The first byte sent is the most significant: 0x123456 is answered as 0x12, 0x34, 0x56.
    c.jedec[0] = static_cast<std::uint8_t>(jedec >> 16);
    c.jedec[1] = static_cast<std::uint8_t>(jedec >> 8);
    c.jedec[2] = static_cast<std::uint8_t>(jedec);
  }
  c.answers_jedec = f.Boolean("answers_jedec", true);
  c.id_90 = OptionalId(f, "id_90");
  c.id_ab = OptionalId(f, "id_ab");
  c.id_15 = OptionalId(f, "id_15");
  c.status = static_cast<std::uint8_t>(f.Unsigned("status", 0, 0xFF));
  // The description gives microseconds or milliseconds while the fields hold nanoseconds, so
  // defaults are divided down and scaled back up.
  c.page_program_ns = f.Unsigned("page_program_us", c.page_program_ns / 1000) * 1000;
  c.word_program_ns = f.Unsigned("word_program_us", c.word_program_ns / 1000) * 1000;
  c.sector_erase_ns = f.Unsigned("sector_erase_ms", c.sector_erase_ns / 1'000'000) * 1'000'000;
  c.block_erase_ns = f.Unsigned("block_erase_ms", c.block_erase_ns / 1'000'000) * 1'000'000;
  c.chip_erase_ns = f.Unsigned("chip_erase_ms", c.chip_erase_ns / 1'000'000) * 1'000'000;
  return c;
}

// pages_loaded_ stays empty here, which means that the whole array is valid and no loader is
// needed.
SpiFlash::SpiFlash(SpiFlashConfig config)
    : config_(std::move(config)), size_(config_.size), array_(new std::uint8_t[size_]), status_(config_.status) {
  std::fill_n(array_.get(), size_, std::uint8_t{0xFF});
}

// The array is left unfilled; each page gets its contents from the loader on first use. The page
// count rounds up so that a partial last page has its own flag.
SpiFlash::SpiFlash(SpiFlashConfig config, PageLoader loader)
    : config_(std::move(config)),
      size_(config_.size),
      array_(new std::uint8_t[size_]),
      loader_(std::move(loader)),
      pages_loaded_((size_ + kLoadPage - 1) / kLoadPage, 0),
      status_(config_.status) {}

void SpiFlash::LoadPages(std::size_t begin, std::size_t end) const {
  if (pages_loaded_.empty()) return;
  for (std::size_t page = begin / kLoadPage; page * kLoadPage < end && page < pages_loaded_.size(); ++page) {
    if (pages_loaded_[page] != 0) continue;
    // The flag is set before the loader runs, so a page is requested once, and later programming
    // is not overwritten by a second load.
    pages_loaded_[page] = 1;
    const std::size_t at = page * kLoadPage;
    loader_(static_cast<std::uint32_t>(at), array_.get() + at, std::min<std::size_t>(kLoadPage, size_ - at));
  }
}

void SpiFlash::Preload(std::uint32_t address, std::size_t count) {
  // The count is clipped to the end of the part instead of wrapping, and an address beyond the
  // part loads nothing.
  if (address < size_) LoadPages(address, address + std::min<std::size_t>(count, size_ - address));
}

std::uint8_t& SpiFlash::Cell(std::uint32_t address) const {
  // Addresses wrap at the part's size: in a 0x100000-byte part, 0x100010 reaches byte 0x10.
  const std::size_t at = address % size_;
  if (!pages_loaded_.empty() && pages_loaded_[at / kLoadPage] == 0) LoadPages(at, at + 1);
  return array_[at];
}

std::span<const std::uint8_t> SpiFlash::contents() const {
  LoadPages(0, size_);
  return {array_.get(), size_};
}

void SpiFlash::Load(std::span<const std::uint8_t> image) {
  // Dropping the flags also retires the loader, which would otherwise overwrite the image on first
  // access. A short image leaves 0xFF behind it and a long one is cut off.
  pages_loaded_.clear();  // every byte is set here
  std::fill_n(array_.get(), size_, std::uint8_t{0xFF});
  std::copy_n(image.begin(), std::min<std::size_t>(image.size(), size_), array_.get());
}

bool SpiFlash::busy() const { return now_ns() < busy_until_ns_; }

// Taking the later end means that a short operation never cuts a longer busy time short.
void SpiFlash::SetBusyFor(std::uint64_t ns) { busy_until_ns_ = std::max(busy_until_ns_, now_ns() + ns); }

std::uint8_t SpiFlash::status() const {
  // The low two bits come from live state, so values configured for them have no effect.
  return static_cast<std::uint8_t>((status_ & ~0x03) | (write_enabled_ ? 0x02 : 0) | (busy() ? 0x01 : 0));
}

std::uint8_t SpiFlash::ReadByte(std::uint32_t address) const { return Cell(address); }

bool SpiFlash::ProgramByte(std::uint32_t address, std::uint8_t value) {
  if (is_protected()) return false;
  // Programming can only clear bits: 0xF0 programmed with 0x3C becomes 0x30. Setting bits again
  // takes an erase.
  Cell(address) &= value;
  return true;
}

bool SpiFlash::EraseUnit(std::uint32_t address, std::uint32_t unit) {
  if (is_protected() || unit == 0) return false;
  // The address is rounded down to its unit: 0x12345 with a unit of 0x1000 erases 0x12000 to
  // 0x12FFF. A unit that runs past the end is clipped.
  const std::size_t base = (address % size_) / unit * unit;
  const std::size_t end = std::min<std::size_t>(base + unit, size_);
  LoadPages(base, end);  // a part read on demand learns what the erase changed
  std::fill(array_.get() + base, array_.get() + end, std::uint8_t{0xFF});
  return true;
}

void SpiFlash::Drive(bool chip_select_high, bool clock, bool data_in) {
  // An absent part leaves data out high, so a reader sees 0xFF, but the clock level is still
  // tracked.
  if (!config_.present) {
    data_out_ = true;
    clock_ = clock;
    return;
  }
  if (chip_select_high && selected_) Deselect();
  if (!chip_select_high && !selected_) Select();
  if (selected_ && clock && !clock_) {  // rising edge: sample data in
    shift_in_ = static_cast<std::uint8_t>((shift_in_ << 1) | (data_in ? 1 : 0));
    if (++bits_in_ == 8) {
      bits_in_ = 0;
      ByteReceived(shift_in_);
    }
  } else if (selected_ && !clock && clock_ && responding_) {  // falling edge: next answer bit
    if (out_bit_ < 0) {
      out_byte_ = NextResponseByte();
      out_bit_ = 7;
    }
    data_out_ = ((out_byte_ >> out_bit_) & 1) != 0;
    --out_bit_;
  }
  clock_ = clock;
}

std::uint8_t SpiFlash::ExchangeByte(std::uint8_t out) {
  // In the middle of an answer, at a byte boundary, the first bit of the
  // next byte is on data out and the other seven wait in out_byte_: the
  // eight pulses read that byte and fetch the following one, and the bits
  // clocked in carry nothing (ByteReceived ignores them while answering).
  if (config_.present && selected_ && !clock_ && responding_ && bits_in_ == 0 && out_bit_ == 6 &&
      data_out_ == ((out_byte_ & 0x80) != 0)) {
    // out_bit_ stays 6 and bits_in_ stays 0, just as eight real pulses would leave them, so this
    // path and Drive can be mixed freely.
    const std::uint8_t in = out_byte_;
    shift_in_ = out;
    out_byte_ = NextResponseByte();
    data_out_ = (out_byte_ & 0x80) != 0;
    return in;
  }
  // Data out is read before the rising edge because the previous falling edge put the bit there.
  // Chip select is driven low throughout, so the first call selects the part, and the caller has
  // to raise it through Drive to complete a command.
  std::uint8_t in = 0;
  for (int bit = 7; bit >= 0; --bit) {
    in = static_cast<std::uint8_t>(in << 1 | (data_out_ ? 1 : 0));
    const bool d = ((out >> bit) & 1) != 0;
    Drive(false, false, d);
    Drive(false, true, d);
    Drive(false, false, d);
  }
  return in;
}

void SpiFlash::Select() {
  selected_ = true;
  shift_in_ = 0;
  bits_in_ = 0;
  received_.clear();
  responding_ = false;
  ignoring_ = false;
  out_bit_ = -1;
  response_index_ = 0;
}

void SpiFlash::Deselect() {
  // Has to run before the next Select clears received_ and ignoring_, which decide what is
  // executed.
  FinishTransaction();
  selected_ = false;
  responding_ = false;
  data_out_ = true;
}

std::uint32_t SpiFlash::Address(std::size_t first) const {
  return static_cast<std::uint32_t>(received_[first]) << 16 | static_cast<std::uint32_t>(received_[first + 1]) << 8 |
         received_[first + 2];
}

void SpiFlash::ByteReceived(std::uint8_t value) {
  if (ignoring_ || responding_) return;  // bits clocked during an answer carry nothing
  received_.push_back(value);
  // Only the opcode is checked against busy, so a command accepted while idle is not dropped
  // halfway.
  if (received_.size() == 1 && value != kFlashReadStatus && busy()) {
    ++ignored_while_busy_;
    ignoring_ = true;
    return;
  }
  responding_ = StartResponse();
  if (responding_) {
    out_bit_ = -1;
    response_index_ = 0;
  }
}

// Asked after every byte until it returns true. The exact length tests delay the answer until the
// opcode and its address bytes are complete.
bool SpiFlash::StartResponse() {
  const std::uint8_t opcode = received_[0];
  const std::size_t n = received_.size();
  switch (opcode) {
    case kJedecId:
      return n == 1 && config_.answers_jedec;
    case kFlashReadStatus:
      return n == 1;
    case kLegacyId15:
      return n == 1 && config_.id_15.has_value();
    case kLegacyId90:
      return n == 4 && config_.id_90.has_value();
    case kLegacyIdAb:
      return n == 4 && config_.id_ab.has_value();
    case kFlashRead:
    case kFastRead:
      // Fast read waits for one more byte after the address; that byte is not used.
      if (n == (opcode == kFlashRead ? 4u : 5u)) {
        read_address_ = Address(1);
        return true;
      }
      return false;
    default:
      return false;
  }
}

std::uint8_t SpiFlash::NextResponseByte() {
  const std::uint32_t index = response_index_++;
  // Ids go out high byte first and repeat: 0x1234 gives 0x12, 0x34, 0x12 and so on.
  const auto id_byte = [index](std::uint16_t id) {
    return static_cast<std::uint8_t>(index % 2 == 0 ? id >> 8 : id);
  };
  switch (received_[0]) {
    case kJedecId:
      return config_.jedec[index % 3];
    case kFlashReadStatus:
      return status();
    case kLegacyId15:
      return id_byte(*config_.id_15);
    case kLegacyId90:
      return id_byte(*config_.id_90);
    case kLegacyIdAb:
      return id_byte(*config_.id_ab);
    default:
      // A read continues for as long as the clock runs, and Cell wraps it from the last byte to
      // the first.
      return Cell(read_address_++);
  }
}

// Callers return at once on false, so a refused command starts no busy time. Protection also ends
// the write enable.
bool SpiFlash::WriteAllowed() {
  if (!write_enabled_) {
    ++refused_writes_;
    return false;
  }
  if (is_protected()) {
    ++refused_writes_;
    write_enabled_ = false;
    return false;
  }
  return true;
}

void SpiFlash::FinishTransaction() {
  if (ignoring_ || received_.empty()) return;
  const std::uint8_t opcode = received_[0];
  const std::size_t n = received_.size();
  command_log_.push_back(opcode);
  if (opcode == kFlashWriteEnable && n == 1) {
    write_enabled_ = true;
  } else if (opcode == kFlashWriteDisable) {
    write_enabled_ = false;
    aai_active_ = false;
  } else if (opcode == kEnableWriteStatus && n == 1) {
    status_write_enabled_ = true;
  } else if (opcode == kWriteStatus && n >= 2) {
    // Either enable is enough, and both end whether or not the write was accepted. Only the first
    // data byte counts, and bits outside the writable mask keep their value.
    if (write_enabled_ || status_write_enabled_) {
      status_ = static_cast<std::uint8_t>((status_ & ~kWritableStatusBits) | (received_[1] & kWritableStatusBits));
    } else {
      ++refused_writes_;
    }
    write_enabled_ = false;
    status_write_enabled_ = false;
  } else if (opcode == kPageProgram && n >= 5) {
    if (!WriteAllowed()) return;
    const std::uint32_t address = Address(1);
    const std::uint32_t page = address & ~(kPageSize - 1);
    // The page buffer keeps the last byte sent for each position: the address wraps within the page.
    std::array<int, kPageSize> latest;
    latest.fill(-1);
    std::uint32_t position = address & (kPageSize - 1);
    // Data starts at index 4, after the opcode and three address bytes. With 300 bytes sent from
    // position 0, the last 44 replace those at positions 0 to 43.
    for (std::size_t i = 4; i < n; ++i) {
      latest[position] = received_[i];
      position = (position + 1) & (kPageSize - 1);
    }
    for (std::uint32_t i = 0; i < kPageSize; ++i) {
      // Positions still at -1 received no data and keep their contents.
      if (latest[i] >= 0) Cell(page + i) &= static_cast<std::uint8_t>(latest[i]);
    }
    write_enabled_ = false;
    SetBusyFor(config_.page_program_ns);
  } else if (opcode == kWordProgram) {
    // The first command of a sequence carries an address and two data bytes (6 in all); later ones
    // carry just two data bytes (3 in all) and continue at aai_address_. The write enable is
    // checked only at the start and stays set until a write disable ends the sequence.
    std::size_t data = 0;
    if (!aai_active_ && n == 6) {
      if (!WriteAllowed()) return;
      aai_active_ = true;
      aai_address_ = Address(1);
      data = 4;
    } else if (aai_active_ && n == 3) {
      data = 1;
    } else {
      return;
    }
    Cell(aai_address_) &= received_[data];
    Cell(aai_address_ + 1) &= received_[data + 1];
    aai_address_ += 2;
    SetBusyFor(config_.word_program_ns);
  } else if (auto unit = config_.erase_units.find(opcode); unit != config_.erase_units.end() && n == 4) {
    if (!WriteAllowed()) return;
    EraseUnit(Address(1), unit->second);
    write_enabled_ = false;
    // The unit's size picks the duration: 4096 bytes or less takes the sector time, anything
    // larger the block time.
    SetBusyFor(unit->second <= 4096 ? config_.sector_erase_ns : config_.block_erase_ns);
  } else if (config_.chip_erase_opcodes.count(opcode) != 0 && n == 1) {
    if (!WriteAllowed()) return;
    // Pages not yet fetched are loaded first; otherwise a later access would load the old contents
    // over the erased bytes.
    LoadPages(0, size_);
    std::fill_n(array_.get(), size_, std::uint8_t{0xFF});
    write_enabled_ = false;
    SetBusyFor(config_.chip_erase_ns);
  }
}

}  // namespace sim
