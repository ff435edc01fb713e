// The 10G controller's tested registers and its packet buffer (see
// varn_storage.h).
#include "sim/devices/varn_storage.h"

#include <string>
#include <utility>

namespace sim {

namespace {

constexpr std::uint32_t kStorageAll = 0xFFFFFFFFu;
constexpr std::uint32_t kStorageBaseLow = 0xFFFFFF80u;       // descriptor ring base: 128-byte aligned
constexpr std::uint32_t kStorageBufferSize = 0x000FFC00u;    // packet-buffer size in KB, bits 10-19

constexpr std::uint32_t kStorageRxControl = 0x3600;
constexpr std::uint32_t kStorageRxData = 0x3610;
constexpr std::uint32_t kStorageTxControl = 0xC600;
constexpr std::uint32_t kStorageTxData = 0xC610;
constexpr std::uint32_t kStorageStore = 0x80000000u;
constexpr std::uint32_t kStorageLoad = 0x40000000u;
constexpr std::uint32_t kStorageRxEccInject = 0x3F70;
constexpr std::uint32_t kStorageTxEccInject = 0xCF70;

}  // namespace

// Turns the "storage" description into a config; knobs left out keep the defaults of
// VarnStorageConfig, which inject no fault.
VarnStorageConfig ReadVarnStorage(const Fields& f) {
  f.Allow({"stuck_bits", "shorted_cells", "ecc_ignored"});
  VarnStorageConfig c;
  if (f.Has("stuck_bits")) {
    const nlohmann::json& stuck = f.Raw("stuck_bits");
    if (!stuck.is_object()) throw DescriptionError(f.PathOf("stuck_bits"), "expected an object of offset: bits");
    for (const auto& [key, bits] : stuck.items()) {
      const std::string path = f.PathOf("stuck_bits") + "." + key;
      // Keys are register offsets written as text. An offset that Define does not cover has no
      // effect, because the map is looked up in DefineTested alone; if two keys parse to the same
      // offset, the one visited later wins.
      const auto offset = static_cast<std::uint32_t>(ParseUnsigned(key, path, 0x1FFFC));
      c.stuck_bits[offset] = static_cast<std::uint32_t>(ParseUnsigned(bits, path, kStorageAll));
    }
  }
  if (f.Has("shorted_cells")) {
    const Fields s(f.Raw("shorted_cells"), f.PathOf("shorted_cells"));
    s.Allow({"dword", "bits"});
    // The limit is the last dword of the 512 KB receive part. The 384 KB part ends at dword
    // 0x17FFF, so a higher index there never matches a cell.
    c.shorted_dword = static_cast<std::uint32_t>(s.RequiredUnsigned("dword", 0x1FFFF));
    c.shorted_bits = static_cast<std::uint32_t>(s.RequiredUnsigned("bits", kStorageAll));
  }
  c.ecc_ignored = f.Boolean("ecc_ignored", false);
  return c;
}

VarnStorage::VarnStorage(VarnGeneration generation, VarnStorageConfig config)
    : generation_(generation), config_(std::move(config)) {}

std::uint32_t VarnStorage::rx_bytes() const {
  // Relies on the generations being declared in chronological order.
  return generation_ <= VarnGeneration::kFrandle ? 0x80000u : 0x60000u;
}

std::uint32_t VarnStorage::tx_bytes() const {
  return generation_ == VarnGeneration::kSulvek ? 0x50000u : 0x28000u;
}

void VarnStorage::Define(RegisterFileModel& registers) {
  const bool sulvek = generation_ == VarnGeneration::kSulvek;
  const bool frandle = generation_ == VarnGeneration::kFrandle;
  auto tested = [&](std::uint32_t offset, std::uint32_t writable) { DefineTested(registers, offset, writable); };
  if (sulvek) {
    tested(0x0200, 0xCFCFCFEFu);
    tested(0x5008, 0x00034FFFu);
    tested(0x3D04, kStorageAll);
  }
  tested(0x0810, kStorageAll);
  for (std::uint32_t i = 0; i < 4; ++i) tested(0x3200 + 4 * i, kStorageAll);
  const std::uint32_t queues = sulvek || frandle ? 64 : 128;
  for (std::uint32_t q = 0; q < queues; ++q) {
    // Up to Frandle there are 64 receive queues but 32 transmit queues, so the transmit pair stops
    // at q = 31; later generations have 128 of both.
    if (q < 32 || !(sulvek || frandle)) {
      tested(0x6000 + 0x40 * q, kStorageBaseLow);
      tested(0x6004 + 0x40 * q, kStorageAll);
    }
    // Receive queues lie in two blocks: queue 63 is at 0x1FC0 and queue 64 starts the second block
    // at 0xD000.
    const std::uint32_t rx = q < 64 ? 0x1000 + 0x40 * q : 0xD000 + 0x40 * (q - 64);
    tested(rx, kStorageBaseLow);
    tested(rx + 4, kStorageAll);
  }
  // Sulvek's packet-buffer size registers keep only their size field; later
  // generations keep every bit.
  for (std::uint32_t tc = 0; tc < 8; ++tc) {
    tested(0xCC00 + 4 * tc, sulvek ? kStorageBufferSize : kStorageAll);
    tested(0x3C00 + 4 * tc, sulvek ? kStorageBufferSize : kStorageAll);
  }
  if (sulvek || frandle) tested(0x4298, kStorageAll);
  if (!(sulvek || frandle)) {
    tested(0x4330, kStorageAll);
    tested(0xF630, kStorageAll);
  }
  if (sulvek) tested(0x11010, 0xF800000Fu);
  if (frandle || generation_ == VarnGeneration::kYarvel) tested(0x11010, 0xF80000FFu);
  DefineWindow(registers, false);
  DefineWindow(registers, true);
}

// Adds the write mask and stuck bits as a read hook around whatever the register did before. The
// stored value keeps every written bit; reserved bits disappear on read.
void VarnStorage::DefineTested(RegisterFileModel& registers, std::uint32_t offset, std::uint32_t writable) {
  RegisterFileModel::Register* reg = registers.Find(0, offset);
  if (reg == nullptr) {
    RegisterFileModel::Register plain;
    plain.name = "TESTED";
    registers.Define(0, offset, std::move(plain));
    reg = registers.Find(0, offset);
  }
  const auto stuck = config_.stuck_bits.find(offset);
  const std::uint32_t ones = stuck != config_.stuck_bits.end() ? stuck->second : 0u;
  // The previous hook is moved into the new one and runs first, so a computed register keeps its
  // behaviour and the mask applies to its result. Stuck bits are ORed in last, so they show even
  // outside the writable mask.
  auto inner = std::move(reg->on_read);
  reg->on_read = [inner = std::move(inner), writable, ones](std::uint32_t stored) {
    const std::uint32_t value = inner ? inner(stored) : stored;
    return (value & writable) | ones;
  };
  const bool ring_base = (offset >= 0x1000 && offset < 0x2000) || (offset >= 0x6000 && offset < 0x8000) ||
                         (offset >= 0xD000 && offset < 0xE000);
  // The value present now is recorded as the power-up value, so anything that sets a register's
  // default has to run before Define.
  tested_.push_back({offset, reg->value, ring_base});
}

// Pokes the recorded values back. Stuck bits persist because they live in the read hook, and the
// packet-buffer contents are left alone.
void VarnStorage::Reset(RegisterFileModel& registers) {
  for (const Tested& t : tested_) {
    if (!t.ring_base) registers.Poke(0, t.offset, t.power_up);
  }
}

void VarnStorage::DefineWindow(RegisterFileModel& registers, bool transmit) {
  RegisterFileModel::Register control;
  control.name = transmit ? "TXFIFO_CONTROL" : "RXFIFO_CONTROL";
  control.self_clearing_mask = kStorageStore | kStorageLoad;
  // The hook keeps this and a reference to the register file, so both have to stay at their
  // addresses for as long as the window can be written.
  control.on_write = [this, &registers, transmit](std::uint32_t, std::uint32_t written) {
    Access(registers, transmit, written);
  };
  registers.Define(0, transmit ? kStorageTxControl : kStorageRxControl, std::move(control));
}

std::vector<std::uint32_t>& VarnStorage::Part(bool transmit) {
  std::vector<std::uint32_t>& part = transmit ? tx_ : rx_;
  // Cells start at 0 and the size depends on the generation alone, so it is set once and
  // references to cells stay valid.
  if (part.empty()) part.assign((transmit ? tx_bytes() : rx_bytes()) / 4, 0u);
  return part;
}

// Copies one line between the data registers and the buffer. If a control write asks for both
// directions, the store is done and the load is skipped.
void VarnStorage::Access(RegisterFileModel& registers, bool transmit, std::uint32_t control) {
  if ((control & (kStorageStore | kStorageLoad)) == 0) return;
  const std::uint32_t line_bytes = !transmit && generation_ != VarnGeneration::kSulvek ? 32 : 16;
  std::uint32_t address = control & 0x000FFFF0u;
  // Frandle's transmit address 0x40 means byte 0x20, that is dword 8. Halving comes before the
  // alignment below because it can leave a half line: 0x50 gives 0x28, which rounds down to 0x20.
  if (transmit && generation_ == VarnGeneration::kFrandle) address /= 2;
  address &= ~(line_bytes - 1);
  std::vector<std::uint32_t>& part = Part(transmit);
  const std::uint32_t data = transmit ? kStorageTxData : kStorageRxData;
  const std::uint32_t first = address / 4;
  for (std::uint32_t i = 0; i < line_bytes / 4; ++i) {
    // The address field reaches almost 1 MB, beyond either part. A load from there leaves the data
    // registers as they were.
    if (first + i >= part.size()) return;  // past the part: nothing there
    std::uint32_t& cell = part[first + i];
    if ((control & kStorageStore) != 0) {
      std::uint32_t value = registers.Peek(0, data + 4 * i);
      // With shorted bits 0x3, storing 0x1 puts 0x3 in the cell, while storing 0x4 is unaffected.
      if (!transmit && first + i == config_.shorted_dword && (value & config_.shorted_bits) != 0)
        value |= config_.shorted_bits;
      cell = value;
    } else {
      // The error changes what the load returns, not the cell, so the stored data can be read
      // again once the inject bit is cleared.
      const bool ecc_error = generation_ != VarnGeneration::kSulvek && !config_.ecc_ignored &&
                             (registers.Peek(0, transmit ? kStorageTxEccInject : kStorageRxEccInject) & 1u) != 0;
      registers.Poke(0, data + 4 * i, ecc_error ? 0u : cell);
    }
  }
}

}  // namespace sim
