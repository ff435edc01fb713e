/*
 * Simulates the switch's SPI controller registers and the flash part behind them, with faults
 * chosen in the description. A control write with a command bit reaches RunCommand, which passes
 * header and data bytes one by one through ExchangePart; the release bit ends the transaction in
 * DeselectPart. The part number selects either a serial or a paged part model, both over one
 * shared NVM image. The paged model writes that image itself, while WriteBack copies a serial
 * part's changes into it. The first four bytes of a transaction are remembered, because opcode and
 * address decide which fault applies and what is copied back.
 */
#include "sim/devices/swiv_spi.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "sdk/oxa/adapters/module6/swiv_device_ids.h"
#include "sim/clock.h"
#include "sim/devices/swiv_model.h"
#include "sim/nvm_image.h"
#include "sim/pci.h"

namespace sim {

namespace {

constexpr std::uint32_t kSwivSpiEnable = 1u << 10;
constexpr std::uint32_t kSwivSpiShiftHeader = 1u << 11;
constexpr std::uint32_t kSwivSpiShiftData = 1u << 13;
constexpr std::uint32_t kSwivSpiRelease = 1u << 14;
constexpr std::uint32_t kSwivSpiBusy = 1u << 21;
// Bit 12 counts as a command although RunCommand shifts nothing for it. Written alone with the
// enable bit, it selects the part and keeps the controller busy for one byte time.
constexpr std::uint32_t kSwivSpiCommandBits = kSwivSpiShiftHeader | (1u << 12) | kSwivSpiShiftData | kSwivSpiRelease;
constexpr std::uint64_t kSwivSpiByteNs = 1'000;

constexpr std::uint8_t kSwivSerialProgram = 0x02;
constexpr std::uint8_t kSwivPagedErase = 0x50;
constexpr std::uint8_t kSwivPagedProgram = 0x82;
constexpr std::uint32_t kSwivSerialPage = 256;

// What ends the transaction in flight.
enum SwivSpiFault : int { kSwivNoFault = 0, kSwivPowerLoss, kSwivLyingProgram, kSwivPartialErase };

SpiFlashConfig SwivSerialPartConfig(const SwivFlashConfig& c) {
  SpiFlashConfig s;
  s.jedec[0] = static_cast<std::uint8_t>(c.part >> 16);
  s.jedec[1] = static_cast<std::uint8_t>(c.part >> 8);
  s.jedec[2] = static_cast<std::uint8_t>(c.part);
  // The last id byte is the power of two of the capacity: 0x16 gives 1 << 22, or 4,194,304 bytes.
  s.size = 1u << s.jedec[2];
  s.status = c.protected_at_power_on ? 0x1C : 0;
  s.page_program_ns = 700'000;
  s.sector_erase_ns = 45'000'000;
  s.block_erase_ns = 150'000'000;
  s.chip_erase_ns = 2'000'000'000;
  return s;
}

PageFlashConfig SwivPagedPartConfig(const SwivFlashConfig& c) {
  PageFlashConfig p;
  p.id[0] = static_cast<std::uint8_t>(c.part >> 16);
  // The density code replaces the low five bits of the middle id byte. For 0x1F2701, 0x27 & 0xE0
  // leaves 0x20, and a code of 7 gives 0x27 again.
  p.id[1] = static_cast<std::uint8_t>(((c.part >> 8) & 0xE0) | c.density_code);
  p.id[2] = static_cast<std::uint8_t>(c.part);
  p.binary_pages = c.page_size == 512;
  return p;
}

}  // namespace

SwivFlashConfig ParseSwivFlashConfig(const Fields& f) {
  f.Allow({"part", "page_size", "protected", "power_loss_at_erase", "power_loss_at_page", "lying_program_at",
           "partial_erase_at", "busy_stuck", "density_code"});
  SwivFlashConfig c;
  c.part = static_cast<std::uint32_t>(f.Unsigned("part", c.part, 0xFFFFFF));
  if (c.part != kSwivFlashPartSerial && c.part != kSwivFlashPartSerial2 && c.part != kSwivFlashPartPaged) {
    throw DescriptionError(f.PathOf("part"), "a switch board carries the flash part 0xEF4016, 0x20BA16 or 0x1F2701");
  }
  c.page_size = static_cast<std::uint32_t>(f.Unsigned("page_size", c.page_size, 528));
  if (c.page_size != 512 && c.page_size != 528) {
    throw DescriptionError(f.PathOf("page_size"), "the page size is 512 or 528");
  }
  // Tests for presence, not value, so a serial part refuses the field even when it repeats the
  // default.
  if (f.Has("page_size") && c.part != kSwivFlashPartPaged) {
    throw DescriptionError(f.PathOf("page_size"), "only the part 0x1F2701 has a page size to choose");
  }
  c.protected_at_power_on = f.Boolean("protected", false);
  if (c.protected_at_power_on && c.part == kSwivFlashPartPaged) {
    throw DescriptionError(f.PathOf("protected"), "the part 0x1F2701 has no block protection bits");
  }
  // Keeps the counts below within 32 bits, so the casts lose nothing. A count of 0 means no fault,
  // because ExchangePart steps its counters before comparing them.
  const std::uint64_t most = 0xFFFFFFFF;
  c.power_loss_at_erase = static_cast<std::uint32_t>(f.Unsigned("power_loss_at_erase", 0, most));
  c.power_loss_at_page = static_cast<std::uint32_t>(f.Unsigned("power_loss_at_page", 0, most));
  c.lying_program_at = static_cast<std::uint32_t>(f.Unsigned("lying_program_at", 0, most));
  c.partial_erase_at = static_cast<std::uint32_t>(f.Unsigned("partial_erase_at", 0, most));
  c.busy_stuck = f.Boolean("busy_stuck", false);
  c.density_code = static_cast<std::uint32_t>(f.Unsigned("density_code", c.density_code, 0x1F));
  if (f.Has("density_code") && c.part != kSwivFlashPartPaged) {
    throw DescriptionError(f.PathOf("density_code"), "only the part 0x1F2701 has a density code in its id");
  }
  return c;
}

std::size_t SwivFlashStoreSize(const SwivFlashConfig& config) {
  // The store has the same size for 512 and 528 byte pages, so the page size setting does not
  // change which image fits.
  if (config.part == kSwivFlashPartPaged) return std::size_t{PageFlashConfig{}.pages} * PageFlash::kStoredPage;
  return std::size_t{1} << (config.part & 0xFF);
}

SwivSpiController::SwivSpiController(SwivFlashConfig config, std::shared_ptr<NvmImage> store)
    : config_(config), store_(std::move(store)) {
  if (config_.part == kSwivFlashPartPaged) {
    paged_ = std::make_unique<PageFlash>(SwivPagedPartConfig(config_), store_);
  } else {
    // The callback holds its own shared pointer to the image, so the image lives at least as long
    // as the part that reads it.
    serial_ = std::make_unique<SpiFlash>(SwivSerialPartConfig(config_),
                                         [store = store_](std::uint32_t address, std::uint8_t* out, std::size_t count) {
                                           store->Read(address, out, count);
                                         });
    // Starts with the part deselected, the same state DeselectPart leaves it in.
    serial_->Drive(true, false, false);
  }
}

SwivSpiController::~SwivSpiController() = default;

void SwivSpiController::Seed(std::span<const std::uint8_t> image) {
  if (paged_) {
    paged_->Seed(image);
    return;
  }
  // An image longer than the store is cut to the store's size.
  store_->Seed(0, image.data(), std::min(image.size(), store_->size()));
  // The part reads its array afresh.
  serial_ = std::make_unique<SpiFlash>(SwivSerialPartConfig(config_),
                                       [store = store_](std::uint32_t address, std::uint8_t* out, std::size_t count) {
                                         store->Read(address, out, count);
                                       });
  serial_->Drive(true, false, false);
}

std::uint8_t SwivSpiController::ReadByte(std::uint32_t offset) const {
  if (paged_) {
    const std::uint32_t page = paged_->page_size();
    // Offsets count bytes without gaps, but with 528-byte pages the part's address holds the page
    // number from bit 10 up. Offset 1000 is byte 472 of page 1, so its address is 1024 + 472 =
    // 1496.
    const std::uint32_t address = page == 512 ? offset : (offset / page) << 10 | (offset % page);
    return paged_->ReadByte(address);
  }
  // Offsets past the end read as erased flash.
  return offset < store_->size() ? serial_->ReadByte(offset) : 0xFF;
}

void SwivSpiController::PowerCycle() {
  if (paged_) paged_->PowerCycle();
}

std::uint32_t SwivSpiController::Read(std::uint32_t reg) {
  switch (reg) {
    case kSwivSpiTxData:
      return tx_;
    case kSwivSpiRxData:
      return power_lost_ ? 0xFFFFFFFF : rx_;
    case kSwivSpiHeader:
      return header_;
    case kSwivSpiControl: {
      // Busy is worked out from the clock at each read and not stored. After a power loss, or with
      // busy_stuck, it never clears, so a polling driver runs into its own timeout.
      const bool busy = power_lost_ || config_.busy_stuck || now_ns() < busy_until_ns_;
      return (control_ & ~kSwivSpiBusy) | (busy ? kSwivSpiBusy : 0);
    }
    default:
      return 0xFFFFFFFF;
  }
}

void SwivSpiController::Write(std::uint32_t reg, std::uint32_t value) {
  switch (reg) {
    case kSwivSpiTxData:
      tx_ = value;
      return;
    case kSwivSpiHeader:
      header_ = value;
      return;
    case kSwivSpiControl:
      break;
    default:
      return;  // the receive register is read-only
  }
  // The control value is kept even when its command is dropped below, so reading back shows what
  // was written.
  control_ = value & ~kSwivSpiBusy;
  if ((value & kSwivSpiCommandBits) == 0) return;
  const bool busy = power_lost_ || config_.busy_stuck || now_ns() < busy_until_ns_;
  // A command given while busy or without the enable bit is counted and otherwise ignored. It is
  // not queued for later.
  if (busy || (value & kSwivSpiEnable) == 0) {
    ++dropped_commands_;
    return;
  }
  RunCommand(value);
}

// Begins a transaction by clearing what belongs to a single one: the remembered opening bytes, the
// dropping flag and the fault. The erase and program counts run on, since the faults name the n-th
// over all transactions.
void SwivSpiController::SelectPart() {
  selected_ = true;
  opening_count_ = 0;
  dropping_ = false;
  fault_ = kSwivNoFault;
  if (paged_) {
    paged_->Select();
  } else {
    serial_->Drive(false, false, false);
  }
}

bool SwivSpiController::IsErase(std::uint8_t opcode) const {
  if (paged_) return opcode == kSwivPagedErase;
  const SpiFlashConfig& c = serial_->config();
  return c.erase_units.count(opcode) != 0 || c.chip_erase_opcodes.count(opcode) != 0;
}

bool SwivSpiController::IsProgram(std::uint8_t opcode) const {
  return opcode == (paged_ ? kSwivPagedProgram : kSwivSerialProgram);
}

std::uint32_t SwivSpiController::UnitSize(std::uint8_t opcode) const {
  // Measured in the part's address space, where pages of 528 bytes lie 1024 apart.
  if (paged_) return PageFlash::kPagesPerBlock * (paged_->page_size() == 512 ? 512 : 1024);
  const auto unit = serial_->config().erase_units.find(opcode);
  // An opcode without an erase unit of its own is taken as a chip erase and covers the whole part.
  return unit == serial_->config().erase_units.end() ? serial_->config().size : unit->second;
}

std::uint32_t SwivSpiController::UnitBase(std::uint8_t opcode, std::uint32_t address) const {
  if (paged_) return paged_->BlockBase(address);
  const std::uint32_t unit = UnitSize(opcode);
  // The address wraps at the part's size and is rounded down to its unit. With 4 MiB and a 64 KiB
  // unit, 0x412345 becomes 0x012345 and then 0x010000.
  return unit >= serial_->config().size ? 0 : (address % serial_->config().size) / unit * unit;
}

std::uint8_t SwivSpiController::ExchangePart(std::uint8_t out) {
  // Once dropping, nothing more reaches the part, and the host reads 0xFF for each byte.
  if (dropping_) return 0xFF;
  bool opened = false;
  if (opening_count_ < 4) {
    opening_[opening_count_++] = out;
    // True only for the fourth byte itself, so an erase or program is counted once, however many
    // data bytes follow.
    opened = opening_count_ == 4;
  }
  std::uint8_t in = 0xFF;
  if (paged_) {
    in = paged_->Exchange(out);
  } else {
    in = serial_->ExchangeByte(out);
  }
  // Once an erase or program has its address, the faults decide its fate.
  const bool chip_erase = opening_count_ == 1 && !paged_ && serial_->config().chip_erase_opcodes.count(out) != 0;
  // A chip erase has no address, so it is judged at its first byte; other commands wait for all
  // four. The fault check keeps a chip erase from being counted a second time if more bytes
  // follow.
  if ((opened || chip_erase) && fault_ == kSwivNoFault) {
    const std::uint8_t opcode = opening_[0];
    const std::uint32_t address =
        chip_erase ? 0 : std::uint32_t{opening_[1]} << 16 | std::uint32_t{opening_[2]} << 8 | opening_[3];
    if (IsErase(opcode)) {
      ++erases_;
      // Power loss is tested first, so it wins when both erase faults name the same erase.
      if (erases_ == config_.power_loss_at_erase) {
        fault_ = kSwivPowerLoss;
      } else if (erases_ == config_.partial_erase_at) {
        fault_ = kSwivPartialErase;
        const std::uint32_t base = UnitBase(opcode, address);
        for (std::uint32_t i = 0; i < kSwivPartialEraseKept; ++i) {
          // The old contents must be saved now, before the release that carries out the erase.
          kept_[i] = paged_ ? paged_->ReadByte(base + i) : serial_->ReadByte(base + i);
        }
        // Replaces the remembered address with the unit's base, because DeselectPart uses it to
        // put the kept bytes back where they were read.
        opening_[1] = static_cast<std::uint8_t>(base >> 16);
        opening_[2] = static_cast<std::uint8_t>(base >> 8);
        opening_[3] = static_cast<std::uint8_t>(base);
      }
    } else if (IsProgram(opcode)) {
      ++programs_;
      if (programs_ == config_.power_loss_at_page) {
        fault_ = kSwivPowerLoss;
      } else if (programs_ == config_.lying_program_at) {
        fault_ = kSwivLyingProgram;
      }
    }
    if (fault_ == kSwivPowerLoss) {
      // The part never sees the end of this command.
      power_lost_ = true;
      power_loss_address_ = address;
      dropping_ = true;
    } else if (fault_ == kSwivLyingProgram) {
      dropping_ = true;  // the data never reaches the part: it programs nothing
    }
  }
  return in;
}

void SwivSpiController::WriteBack(std::uint32_t base, std::uint32_t size) {
  if (paged_) return;  // the paged part writes its store itself
  // Clamps the range to the store. The inner minimum stops the subtraction from wrapping when base
  // lies past the end, which leaves nothing to write. In a 4 MiB store, base 0x3FFF00 with size
  // 0x200 gives 0x100 bytes.
  std::vector<std::uint8_t> bytes(std::min<std::size_t>(size, store_->size() - std::min<std::size_t>(base, store_->size())));
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = serial_->ReadByte(static_cast<std::uint32_t>(base + i));
  if (!bytes.empty()) store_->Write(base, bytes.data(), bytes.size());
}

void SwivSpiController::DeselectPart() {
  selected_ = false;
  // After a power loss the part is not even released, so the interrupted command never takes
  // effect and the store keeps its old bytes.
  if (power_lost_) return;
  if (paged_) {
    paged_->Deselect();
  } else {
    serial_->Drive(true, false, false);
  }
  if (opening_count_ == 0) return;
  const std::uint8_t opcode = opening_[0];
  const std::uint32_t address =
      opening_count_ >= 4 ? std::uint32_t{opening_[1]} << 16 | std::uint32_t{opening_[2]} << 8 | opening_[3] : 0;
  // Follows the release, which erases the unit, and precedes WriteBack, so the store receives the
  // erased unit with its first bytes still in place.
  if (fault_ == kSwivPartialErase) {
    for (std::uint32_t i = 0; i < kSwivPartialEraseKept; ++i) {
      if (paged_) {
        paged_->WriteByte(address + i, kept_[i]);
      } else {
        serial_->ProgramByte(address + i, kept_[i]);
      }
    }
  }
  if (paged_) return;
  // An erase that was released before its address was complete changes nothing, so nothing is
  // copied. Chip erases need only the opcode.
  if (IsErase(opcode) && (opening_count_ >= 4 || serial_->config().chip_erase_opcodes.count(opcode) != 0)) {
    WriteBack(UnitBase(opcode, address), UnitSize(opcode));
  } else if (IsProgram(opcode) && opening_count_ >= 4) {
    // A serial program stays within one 256-byte page, so that page is enough: address 0x1234
    // copies 0x1200 to 0x12FF.
    WriteBack(address / kSwivSerialPage * kSwivSerialPage, kSwivSerialPage);
  }
}

void SwivSpiController::RunCommand(std::uint32_t control) {
  // The part stays selected until a command carries the release bit, so a transfer longer than one
  // command can be spread over several.
  if (!selected_) SelectPart();
  std::uint32_t bytes = 0;
  if ((control & kSwivSpiShiftHeader) != 0) {
    const std::uint32_t length = (control >> 15) & 3;
    // A two-bit field cannot hold 4, so 0 stands for it.
    const std::uint32_t n = length == 0 ? 4 : length;
    // One byte from bits 0-7; longer headers from the top of the register.
    const std::uint32_t top = n == 1 ? 7 : 31;
    // Sends the highest byte first. Three bytes use shifts of 24, 16 and 8 and leave bits 0-7
    // unused; a single byte has top 7 and shift 0.
    for (std::uint32_t k = 0; k < n; ++k) ExchangePart(static_cast<std::uint8_t>(header_ >> (top - 7 - 8 * k)));
    bytes += n;
  }
  if ((control & kSwivSpiShiftData) != 0) {
    // Bits 19-20 give the data length, bits 17-18 apply when those are 0, and if both are 0 four
    // bytes are shifted.
    std::uint32_t n = (control >> 19) & 3;
    if (n == 0) {
      n = (control >> 17) & 3;
      if (n == 0) n = 4;
    }
    // Bytes go out from the top of the low n bytes of tx_ and come in the same way: two bytes 0xAB
    // and 0xCD leave rx_ at 0xABCD.
    std::uint32_t in = 0;
    for (std::uint32_t k = 0; k < n; ++k) {
      in = in << 8 | ExchangePart(static_cast<std::uint8_t>(tx_ >> (8 * (n - 1 - k))));
    }
    rx_ = in;
    bytes += n;
  }
  if ((control & kSwivSpiRelease) != 0) DeselectPart();
  // The transfer itself is already done; only the busy bit takes time, 1,000 ns per byte. Eight
  // bytes keep it set for 8 microseconds, and a command without bytes counts as one.
  busy_until_ns_ = now_ns() + kSwivSpiByteNs * std::max<std::uint32_t>(bytes, 1);
}

std::shared_ptr<SwivSpiState> MakeSwivSpiState(const Fields& model, PciFunction& function) {
  auto state = std::make_shared<SwivSpiState>();
  // The controller stays null, so SwivSpiRead and SwivSpiWrite decline the registers.
  if (model.Boolean("vf", false)) return state;  // a virtual function reaches no flash
  SwivFlashConfig config;
  if (model.Has("flash")) config = ParseSwivFlashConfig(Fields(model.Raw("flash"), model.PathOf("flash")));
  if (model.Has("nvm")) state->layout = ParseSwivNvmLayout(Fields(model.Raw("nvm"), model.PathOf("nvm")));
  if (state->layout.macs.empty()) {
    // The factory gives PEP n the address the switch's PEP n shows by
    // default (maker prefix, device id, PEP number); this PEP's own "mac"
    // (checked by the model's description) takes its entry.
    const auto device = static_cast<std::uint16_t>(model.Unsigned("device_id", SWIV_DEV_ID_PF, 0xFFFF));
    for (std::uint8_t n = 0; n < kSwivNvmMacEntries; ++n) {
      state->layout.macs.push_back(
          {0x02, 0x1F, 0x5A, static_cast<std::uint8_t>(device >> 8), static_cast<std::uint8_t>(device), n});
    }
    // The PEP number may go up to 99, beyond the address table, so it is checked before it is used
    // as an index.
    const auto pep = model.Unsigned("pep", 0, 99);
    unsigned b[6] = {};
    if (model.Has("mac") && pep < kSwivNvmMacEntries &&
        std::sscanf(model.Text("mac", "").c_str(), "%2x:%2x:%2x:%2x:%2x:%2x", &b[0], &b[1], &b[2], &b[3], &b[4],
                    &b[5]) == 6) {
      for (int i = 0; i < 6; ++i) state->layout.macs[pep][i] = static_cast<std::uint8_t>(b[i]);
    }
  }
  std::shared_ptr<NvmImage> image = function.nvm;
  const std::size_t size = SwivFlashStoreSize(config);
  bool fresh = false;
  if (!image) {
    std::string error;
    image = NvmImage::Open({}, size, 0xFF, &error);
    fresh = true;
  } else {
    // The part's geometry fixes the store size, so an image of another size is refused instead of
    // being cut or padded.
    if (image->size() != size) {
      throw DescriptionError(model.PathOf("flash"), "the function's NVM image must be " + std::to_string(size) +
                                                        " bytes for this flash part");
    }
    std::error_code ec;
    // An image that is not dirty and whose file exists keeps its contents, even if blank.
    // Otherwise it is seeded only when every byte is 0xFF, so data already written is not
    // replaced.
    if (image->dirty() || !std::filesystem::exists(image->path(), ec)) fresh = image->Holds(0xFF, 0, image->size());
  }
  state->controller = std::make_unique<SwivSpiController>(config, image);
  if (fresh) {
    const std::vector<std::uint8_t> nvm = BuildSwivNvm(state->layout);
    // Seeded through the controller and not directly into the image, so that a paged part can
    // place the bytes in its own layout.
    state->controller->Seed(nvm);
  }
  return state;
}

bool SwivSpiRead(SwivSwitch& sw, std::uint32_t reg, std::uint32_t* value) {
  // False leaves the access to the caller; *value is then not written.
  if (!sw.spi || !sw.spi->controller || !SwivSpiController::Owns(reg)) return false;
  *value = sw.spi->controller->Read(reg);
  return true;
}

bool SwivSpiWrite(SwivSwitch& sw, std::uint32_t reg, std::uint32_t value) {
  if (!sw.spi || !sw.spi->controller || !SwivSpiController::Owns(reg)) return false;
  sw.spi->controller->Write(reg, value);
  return true;
}

}  // namespace sim
