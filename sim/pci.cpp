/*
 * Keeps the configuration bytes of a PCI function and turns its BAR registers and descriptions
 * into decoded address windows. Software writes pass through the masks while set-up writes bypass
 * them, and both end in SetByte, which notices BAR changes. One process-wide counter hands out the
 * generation numbers of configuration spaces and descriptions. Windows() compares those numbers
 * with the ones it last decoded at, so it decodes again only after a change. ProgramBars sets the
 * registers and masks from the descriptions, which must therefore be filled in first.
 */
#include "sim/pci.h"

#include <atomic>
#include <utility>

namespace sim {
namespace {

// BAR registers: 0x10-0x27 of the header.
constexpr std::uint32_t kBarsBegin = 0x10;
constexpr std::uint32_t kBarsEnd = 0x28;

std::atomic<std::uint64_t> g_bar_changes{0};

// Adding 1 makes the first generation 1, which leaves 0 free to mean "never decoded" in
// PciFunction. Relaxed order is enough for distinct numbers, but it publishes no other data
// between threads.
std::uint64_t NewBarGeneration() { return g_bar_changes.fetch_add(1, std::memory_order_relaxed) + 1; }

}  // namespace

std::uint64_t BarChangeCount() { return g_bar_changes.load(std::memory_order_relaxed); }

ConfigSpace::ConfigSpace() : bar_generation_(NewBarGeneration()) {}

ConfigSpace::ConfigSpace(const ConfigSpace& other)
    : bytes_(other.bytes_),
      write_mask_(other.write_mask_),
      w1c_mask_(other.w1c_mask_),
      bar_generation_(NewBarGeneration()) {}

ConfigSpace& ConfigSpace::operator=(const ConfigSpace& other) {
  if (this == &other) return *this;
  bytes_ = other.bytes_;
  write_mask_ = other.write_mask_;
  w1c_mask_ = other.w1c_mask_;
  bar_generation_ = NewBarGeneration();
  return *this;
}

BarDescriptions::BarDescriptions() : generation_(NewBarGeneration()) {}

BarDescriptions::BarDescriptions(const BarDescriptions& other)
    : items_(other.items_), generation_(NewBarGeneration()) {}

BarDescriptions& BarDescriptions::operator=(const BarDescriptions& other) {
  items_ = other.items_;
  generation_ = NewBarGeneration();
  return *this;
}

// The generation moves when the reference is handed out, not when it is written through. Fetch it
// anew for each change: a write through a reference kept across a Windows() call would go
// unnoticed.
BarDescription& BarDescriptions::operator[](std::size_t index) {
  generation_ = NewBarGeneration();
  return items_[index];
}

void ConfigSpace::SetByte(std::uint32_t offset, std::uint8_t value) {
  std::uint8_t& b = bytes_[offset];
  // Rewriting a BAR with the value it already holds keeps the generation, and so the decoded
  // windows.
  if (b == value) return;
  b = value;
  if (offset >= kBarsBegin && offset < kBarsEnd) bar_generation_ = NewBarGeneration();
}

std::uint32_t ConfigSpace::Read(std::uint32_t offset, unsigned width) const {
  std::uint32_t value = 0;
  for (unsigned i = 0; i < width; ++i) {
    const std::uint32_t at = offset + i;
    const std::uint32_t byte = at < kConfigSpaceSize ? bytes_[at] : 0xFFu;
    value |= byte << (8 * i);
  }
  return value;
}

void ConfigSpace::Write(std::uint32_t offset, unsigned width, std::uint32_t value) {
  for (unsigned i = 0; i < width; ++i) {
    const std::uint32_t at = offset + i;
    if (at >= kConfigSpaceSize) return;
    const std::uint8_t in = static_cast<std::uint8_t>(value >> (8 * i));
    const std::uint8_t wm = write_mask_[at];
    const std::uint8_t w1c = w1c_mask_[at];
    std::uint8_t b = bytes_[at];
    // The masks apply in this order: writable bits take the new value, then ones written to
    // write-1-to-clear bits clear them. With byte 0x30, write mask 0 and clear mask 0x30, writing
    // 0x10 leaves 0x20.
    b = static_cast<std::uint8_t>((b & ~wm) | (in & wm));
    b = static_cast<std::uint8_t>(b & ~(in & w1c));
    SetByte(at, b);
  }
}

void ConfigSpace::Set8(std::uint32_t offset, std::uint8_t value) {
  if (offset < kConfigSpaceSize) SetByte(offset, value);
}
void ConfigSpace::Set16(std::uint32_t offset, std::uint16_t value) {
  Set8(offset, static_cast<std::uint8_t>(value));
  Set8(offset + 1, static_cast<std::uint8_t>(value >> 8));
}
void ConfigSpace::Set32(std::uint32_t offset, std::uint32_t value) {
  Set16(offset, static_cast<std::uint16_t>(value));
  Set16(offset + 2, static_cast<std::uint16_t>(value >> 16));
}
void ConfigSpace::SetWriteMask(std::uint32_t offset, unsigned width, std::uint32_t mask) {
  for (unsigned i = 0; i < width && offset + i < kConfigSpaceSize; ++i)
    write_mask_[offset + i] = static_cast<std::uint8_t>(mask >> (8 * i));
}
void ConfigSpace::SetW1cMask(std::uint32_t offset, unsigned width, std::uint32_t mask) {
  for (unsigned i = 0; i < width && offset + i < kConfigSpaceSize; ++i)
    w1c_mask_[offset + i] = static_cast<std::uint8_t>(mask >> (8 * i));
}

std::uint32_t MakeLocationWord(std::uint16_t segment, std::uint8_t bus, std::uint8_t device,
                               std::uint8_t function) {
  // Bus 3, device 2, function 1 in segment 0 gives 0x2203. Only the low 8 bits of the segment fit,
  // so segments 256 apart share a word.
  return static_cast<std::uint32_t>(bus) | (static_cast<std::uint32_t>(device & 0x1F) << 8) |
         (static_cast<std::uint32_t>(function & 0x7) << 13) |
         (static_cast<std::uint32_t>(segment & 0xFF) << 24);
}

std::uint32_t PciFunction::LocationWord() const {
  return MakeLocationWord(segment, bus, device, function);
}

// The returned reference is to the cache itself, so a later decode changes what the caller sees.
// The cache is filled without a lock.
const std::array<BarWindow, 6>& PciFunction::Windows() const {
  if (windows_config_generation_ == config.bar_generation() && windows_bars_generation_ == bars.generation())
    return windows_;
  std::array<BarWindow, 6>& out = windows_;
  out = {};
  for (int i = 0; i < 6; ++i) {
    const BarDescription& d = bars[static_cast<std::size_t>(i)];
    if (d.kind == BarDescription::Kind::kNone) continue;
    const std::uint32_t reg = 0x10 + 4 * static_cast<std::uint32_t>(i);
    const std::uint32_t low = config.Read(reg, 4);
    BarWindow w;
    w.index = i;
    w.kind = d.kind;
    w.size = d.size;
    if (d.kind == BarDescription::Kind::kIo) {
      w.base = low & ~0x3u;
    } else if (d.kind == BarDescription::Kind::kMemory64 && i < 5) {
      // The next register holds the upper 32 bits of the base. Its own slot should be described as
      // kNone, or it would be decoded as a separate window.
      w.base = (static_cast<std::uint64_t>(config.Read(reg + 4, 4)) << 32) | (low & ~0xFu);
    } else {
      w.base = low & ~0xFu;
    }
    out[static_cast<std::size_t>(i)] = w;
  }
  windows_config_generation_ = config.bar_generation();
  windows_bars_generation_ = bars.generation();
  return out;
}

void PciFunction::ProgramBars(const std::array<std::uint64_t, 6>& bases) {
  for (std::uint32_t i = 0; i < 6; ++i) {
    // The const overload matters here: the other one would take a new generation on each pass and
    // force needless decoding.
    const BarDescription& d = std::as_const(bars)[i];
    const std::uint32_t reg = 0x10 + 4 * i;
    if (d.kind == BarDescription::Kind::kNone) continue;
    // Address bits below the size stay read-only, which is how software finds the size: for 0x4000
    // bytes the low mask is 0xFFFFC000, so writing all ones reads back that value plus the type
    // bits. This works only for powers of two.
    const std::uint64_t size_mask = ~(d.size - 1);
    switch (d.kind) {
      case BarDescription::Kind::kIo:
        config.Set32(reg, (static_cast<std::uint32_t>(bases[i]) & ~0x3u) | 0x1u);
        config.SetWriteMask(reg, 4, static_cast<std::uint32_t>(size_mask) & ~0x3u);
        break;
      case BarDescription::Kind::kMemory32:
        config.Set32(reg, (static_cast<std::uint32_t>(bases[i]) & ~0xFu) | (d.prefetchable ? 0x8u : 0u));
        config.SetWriteMask(reg, 4, static_cast<std::uint32_t>(size_mask) & ~0xFu);
        break;
      case BarDescription::Kind::kMemory64:
        config.Set32(reg, (static_cast<std::uint32_t>(bases[i]) & ~0xFu) | 0x4u |
                              (d.prefetchable ? 0x8u : 0u));
        config.SetWriteMask(reg, 4, static_cast<std::uint32_t>(size_mask) & ~0xFu);
        // Runs before the loop reaches slot i + 1, so a description there other than kNone would
        // overwrite this upper half.
        if (i < 5) {
          config.Set32(reg + 4, static_cast<std::uint32_t>(bases[i] >> 32));
          config.SetWriteMask(reg + 4, 4, static_cast<std::uint32_t>(size_mask >> 32));
        }
        break;
      case BarDescription::Kind::kNone:
        break;
    }
  }
}

}  // namespace sim
