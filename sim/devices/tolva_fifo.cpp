// The simulated 1G controller's packet buffer and the windows onto it
// (tolva_fifo.h). The split registers come back to their power-up values
// with a reset (they live in the register file, which a reset clears); the
// buffer's contents do not.
#include "sim/devices/tolva_fifo.h"

#include <iterator>

#include "sim/devices/tolva_model.h"

namespace sim {

namespace {

constexpr std::uint32_t kPba = 0x1000;
constexpr std::uint32_t kRxSizes = 0x2404;
constexpr std::uint32_t kSwitchSizes = 0x3004;
constexpr std::uint32_t kTxSizes = 0x3404;
constexpr std::uint32_t kOldPage = 0x3400;
constexpr std::uint32_t kOldWindow = 0x10000;
constexpr std::uint32_t kOldWindowLast = 0x1FFFC;
constexpr std::uint32_t kOldPageBytes = 4096;
constexpr std::uint32_t kWindowAddress = 0x3100;
constexpr std::uint32_t kWindowData = 0x3110;
constexpr std::uint32_t kWindowDataLast = 0x311C;
constexpr std::uint32_t kWindowReadSelect = 1u << 30;
constexpr std::uint32_t kWindowWriteCommit = 1u << 31;
constexpr std::uint32_t kWindowByteMask = 0x3FFFF;
constexpr std::uint32_t kRxMemoryPage = 0x25FC;
constexpr std::uint32_t kTxMemoryPage = 0x35FC;
constexpr std::uint32_t kRxMemory = 0x6000;
constexpr std::uint32_t kTxMemory = 0x7000;
constexpr std::uint32_t kMemoryPageDwords = 1024;

constexpr std::int32_t kHosmiType = 28;
constexpr std::int32_t kJarnelType = 29;
constexpr std::int32_t kLastPhysicalType = 35;

// first, last, total KB, receive KB, 0x2404, 0x3404, 0x3004.
constexpr TolvaPacketBufferRow kPacketBufferRows[] = {
    {1, 10, 64, 48, 0, 0, 0},
    {11, 12, 40, 30, 0, 0, 0},
    {13, 14, 48, 32, 0, 0, 0},
    {15, 15, 32, 20, 0, 0, 0},
    {16, 17, 40, 24, 0, 0, 0},
    {18, 18, 48, 32, 0, 0, 0},
    {19, 19, 20, 8, 0, 0, 0},
    {20, 21, 24, 8, 0, 0, 0},
    {22, 27, 32, 16, 0, 0, 0},
    {28, 28, 48, 34, 0, 0, 0},
    // Jarnel: sizes in KB in the low fields.
    {29, 29, 64, 34, 0x40, 0x28, 0},
    // Lottu family: size codes (0: 36 KB receive, 20 KB transmit).
    {30, 32, 64, 34, 0, 0, 0},
    // Pembrix family: receive 34 KB + 2 KB, transmit four 4 KB queues + 4 KB.
    {33, 35, 64, 34, 0xA2, 0x04104104, 0},
};

// Stands in for MAC types without a row; its zero sizes make the readers return 0 for registers
// nobody has written.
constexpr TolvaPacketBufferRow kNoPacketBuffer = {0, 0, 0, 0, 0, 0, 0};

// Puts the region above a 20-bit byte address and drops the low two bits, so every byte of a dword
// shares one key. Region 2, address 0x13 gives 0x200010. Addresses must stay below 1 << 20, or
// they would run into the region bits.
std::uint64_t TolvaFifoKey(std::uint32_t region, std::uint32_t byte_address) {
  return static_cast<std::uint64_t>(region) << 20 | (byte_address & ~3u);
}

}  // namespace

// The type ranges are inclusive and do not overlap, so the order of the rows does not matter. The
// returned reference points to a constant table and stays valid.
const TolvaPacketBufferRow& FindTolvaPacketBufferRow(std::int32_t mac_type) {
  for (const TolvaPacketBufferRow& r : kPacketBufferRows)
    if (mac_type >= r.first_type && mac_type <= r.last_type) return r;
  return kNoPacketBuffer;
}

void TolvaModel::BuildFifoRegions() {
  // Types above the last physical one get none of these regions, not even PBA.
  if (mac_type_ > kLastPhysicalType) return;
  AddRegion(kPba, kPba, "PBA", &TolvaModel::ReadPba, &TolvaModel::WritePba);
  if (mac_type_ < kHosmiType) {
    AddRegion(kOldWindow, kOldWindowLast, "packet buffer", &TolvaModel::ReadOldFifoWindow,
              &TolvaModel::WriteOldFifoWindow);
  } else if (mac_type_ == kHosmiType) {
    // The Hosmi sees one 4 KB page at a time, so its region ends at 0x10FFC instead of 0x1FFFC.
    AddRegion(kOldWindow, kOldWindow + kOldPageBytes - 4, "packet buffer page", &TolvaModel::ReadOldFifoWindow,
              &TolvaModel::WriteOldFifoWindow);
  }
  if (mac_type_ >= kJarnelType) {
    AddRegion(kRxSizes, kRxSizes, "RXPBSIZE", &TolvaModel::ReadBufferSizes, &TolvaModel::WritePlain);
    AddRegion(kTxSizes, kTxSizes, "TXPBSIZE", &TolvaModel::ReadBufferSizes, &TolvaModel::WritePlain);
    AddRegion(kSwitchSizes, kSwitchSizes, "SWPBSIZE", &TolvaModel::ReadBufferSizes, &TolvaModel::WritePlain);
    AddRegion(kWindowAddress, kWindowAddress, "FIFO address", &TolvaModel::ReadFifoAddress,
              &TolvaModel::WriteFifoAddress);
    AddRegion(kWindowData, kWindowDataLast, "FIFO data", &TolvaModel::ReadFifoData, &TolvaModel::WriteFifoData);
  }
  // The Hosmi belongs to this group too: it has the paged old window as well as the memory pages,
  // but not the 16-byte window.
  if (mac_type_ >= kHosmiType) {
    AddRegion(kRxMemory, kRxMemory + 4 * kMemoryPageDwords - 4, "receive packet-buffer memory",
              &TolvaModel::ReadPacketBufferMemory, &TolvaModel::WritePacketBufferMemory);
    AddRegion(kTxMemory, kTxMemory + 4 * kMemoryPageDwords - 4, "transmit packet-buffer memory",
              &TolvaModel::ReadPacketBufferMemory, &TolvaModel::WritePacketBufferMemory);
  }
}

// PBA: software sets the receive share in KB; the transmit share is what is
// left of the buffer.
std::uint32_t TolvaModel::ReadPba(std::uint32_t offset) {
  const TolvaPacketBufferRow& row = FindTolvaPacketBufferRow(mac_type_);
  auto it = regs_.find(offset);
  // Until software writes PBA, the receive share comes from the type's row.
  const std::uint32_t rx = it != regs_.end() ? it->second : row.receive_kb;
  // A receive share as large as the buffer or larger leaves 0 for transmit; a plain subtraction
  // would wrap around. With 64 KB in total and 34 KB for receive, transmit is 30 KB and the
  // register reads 0x001E0022.
  const std::uint32_t tx = rx < row.total_kb ? row.total_kb - rx : 0;
  return rx | tx << 16;
}

// Only the 10-bit receive share is kept. The transmit half is worked out on each read, so writing
// back a value that was read changes nothing.
void TolvaModel::WritePba(std::uint32_t offset, std::uint32_t value) { regs_[offset] = value & 0x3FF; }

std::uint32_t TolvaModel::ReadBufferSizes(std::uint32_t offset) {
  auto it = regs_.find(offset);
  // A written value wins over the table, even when it is 0.
  if (it != regs_.end()) return it->second;
  const TolvaPacketBufferRow& row = FindTolvaPacketBufferRow(mac_type_);
  return offset == kRxSizes ? row.rx_sizes : offset == kTxSizes ? row.tx_sizes : row.switch_sizes;
}

std::uint32_t TolvaModel::ReadOldFifoWindow(std::uint32_t offset) {
  std::uint32_t at = offset - kOldWindow;
  // On the Hosmi the page register supplies the upper part of the address: page 3 and offset
  // 0x10008 reach byte 0x3008. Older types use the offset alone.
  if (mac_type_ == kHosmiType) at += ReadPlain(kOldPage) * kOldPageBytes;
  return LoadPacketBufferDword(0, at);
}

void TolvaModel::WriteOldFifoWindow(std::uint32_t offset, std::uint32_t value) {
  std::uint32_t at = offset - kOldWindow;
  if (mac_type_ == kHosmiType) at += ReadPlain(kOldPage) * kOldPageBytes;
  StorePacketBufferDword(0, at, value);
}

std::uint32_t TolvaModel::ReadFifoAddress(std::uint32_t /*offset*/) { return fifo_.address; }

// Bit 30 loads the 16-byte group at the address into the data registers;
// bit 31 stores the data registers into it.
void TolvaModel::WriteFifoAddress(std::uint32_t /*offset*/, std::uint32_t value) {
  // The whole value is kept, command bits included, and a later read of the register returns it.
  fifo_.address = value;
  // Bits 19 to 29 select the region and bits 0 to 17 the byte address, whose low four bits are
  // dropped to reach the start of a group. 0x40080013 loads region 1, bytes 0x10 to 0x1F.
  const std::uint32_t region = (value >> 19) & 0x7FF;
  const std::uint32_t group = value & kWindowByteMask & ~0xFu;
  for (std::uint32_t k = 0; k < 4; ++k) {
    // The load comes before the store, so with both bits set the group is read and written back,
    // and the data registers' earlier contents are lost. In region 0 the load also applies the
    // faulty cells.
    if ((value & kWindowReadSelect) != 0) fifo_.data[k] = LoadPacketBufferDword(region, group + 4 * k);
    if ((value & kWindowWriteCommit) != 0) StorePacketBufferDword(region, group + 4 * k, fifo_.data[k]);
  }
}

std::uint32_t TolvaModel::ReadFifoData(std::uint32_t offset) { return fifo_.data[(offset - kWindowData) / 4]; }

void TolvaModel::WriteFifoData(std::uint32_t offset, std::uint32_t value) {
  fifo_.data[(offset - kWindowData) / 4] = value;
}

// The packet-buffer memory dword a page window offset reaches.
std::uint32_t TolvaModel::PacketBufferMemoryDword(std::uint32_t offset) {
  const bool transmit = offset >= kTxMemory;
  // Two page bits give four pages of 1024 dwords for each direction.
  const std::uint32_t page = ReadPlain(transmit ? kTxMemoryPage : kRxMemoryPage) & 3;
  // With page 2 selected, offset 0x7010 reaches transmit dword 2 * 1024 + 4 = 2052.
  return page * kMemoryPageDwords + (offset - (transmit ? kTxMemory : kRxMemory)) / 4;
}

std::uint32_t TolvaModel::ReadPacketBufferMemory(std::uint32_t offset) {
  const auto& memory = offset >= kTxMemory ? fifo_.tx_pb_memory : fifo_.rx_pb_memory;
  auto it = memory.find(PacketBufferMemoryDword(offset));
  // Dwords that were never written read as 0.
  return it == memory.end() ? 0 : it->second;
}

void TolvaModel::WritePacketBufferMemory(std::uint32_t offset, std::uint32_t value) {
  (offset >= kTxMemory ? fifo_.tx_pb_memory : fifo_.rx_pb_memory)[PacketBufferMemoryDword(offset)] = value;
}

// The faulty cells of the description lie in the first region.
std::uint32_t TolvaModel::LoadPacketBufferDword(std::uint32_t region, std::uint32_t byte_address) {
  // Faults are applied to a copy on the way out; the stored cell keeps what was written, and
  // PeekPacketBuffer still shows it.
  std::uint32_t v = PeekPacketBuffer(region, byte_address);
  if (region != 0) return v;
  const std::uint32_t dword = byte_address / 4;
  // Only the bits in the mask are replaced. With mask 0xF0 and value 0x30, a stored 0x12345678
  // reads as 0x12345638.
  for (const TolvaFaultBits& f : config_.faults.stuck_packet_buffer)
    if (f.at == dword) v = (v & ~f.mask) | (f.value & f.mask);
  const auto& flips = config_.faults.packet_buffer_flips;
  // The state list gets its size on first use. New entries start at 0, not armed, and existing
  // ones keep their state.
  fifo_.flip_state.resize(flips.size(), 0);
  for (std::size_t i = 0; i < flips.size(); ++i) {
    if (flips[i].at != dword || fifo_.flip_state[i] != 1) continue;
    // Marks the flip as spent before it is applied, so the next read of the same dword returns the
    // proper content. The flips come after the stuck bits and can invert those too.
    fifo_.flip_state[i] = 2;
    v ^= flips[i].mask;
  }
  return v;
}

void TolvaModel::StorePacketBufferDword(std::uint32_t region, std::uint32_t byte_address, std::uint32_t value) {
  // A cell that does not exist yet is created as 0, so storing 0 into an untouched dword does not
  // count as a change and arms no flip.
  std::uint32_t& cell = fifo_.memory[TolvaFifoKey(region, byte_address)];
  const bool changed = cell != value;
  cell = value;
  if (region != 0 || !changed) return;
  // Only an entry in state 0 is armed. One that is spent stays at 2, so each flip shows at most
  // once however often the dword changes.
  const auto& flips = config_.faults.packet_buffer_flips;
  fifo_.flip_state.resize(flips.size(), 0);
  for (std::size_t i = 0; i < flips.size(); ++i)
    if (flips[i].at == byte_address / 4 && fifo_.flip_state[i] == 0) fifo_.flip_state[i] = 1;
}

// Returns the stored dword without stuck bits or flips and without touching the flip state;
// LoadPacketBufferDword builds on it.
std::uint32_t TolvaModel::PeekPacketBuffer(std::uint32_t region, std::uint32_t byte_address) {
  const TolvaModelLock lock(machine_, mutex_);
  auto it = fifo_.memory.find(TolvaFifoKey(region, byte_address));
  return it == fifo_.memory.end() ? 0 : it->second;
}

// Writes the cell directly and, unlike StorePacketBufferDword, arms no flip.
void TolvaModel::PokePacketBuffer(std::uint32_t region, std::uint32_t byte_address, std::uint32_t value) {
  const TolvaModelLock lock(machine_, mutex_);
  fifo_.memory[TolvaFifoKey(region, byte_address)] = value;
}

// Takes the dword index over all pages, so the page registers play no part: index 1024 is the
// first dword of page 1.
void TolvaModel::PokePacketBufferMemory(bool transmit, std::uint32_t dword, std::uint32_t value) {
  const TolvaModelLock lock(machine_, mutex_);
  (transmit ? fifo_.tx_pb_memory : fifo_.rx_pb_memory)[dword] = value;
}

}  // namespace sim
