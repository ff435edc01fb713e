// The packet buffer (FIFO) of the later controllers, reached 16 bytes at a
// time through the address register 0x3100 and the four data registers
// after it: the Jarnel (id 62), Lottu (64-67) and Pembrix (68 and above)
// layouts of its regions; and the packet-buffer memory windows of ids 60 and
// above.
#include <cstdint>
#include <iterator>

#include "sdk/oxa/adapters/module0/tolva_i.h"
#include "sdk/oxa/adapters/module0/tolva_i_regs.h"
#include "sdk/oxa/adapters/module0/tolva_i_fifo.h"
#include "sdk/oxa/adapters/module0/tolva_eeprom.h"
#include "sdk/oxa/src/devicequeue_i.h"

namespace {

// The three size registers are read afresh on each access and nothing here caches them, so bounds
// follow the split in force at the time of the call.
constexpr std::uint32_t kRxBufferSize = 0x2404;
constexpr std::uint32_t kTxBufferSize = 0x3404;
constexpr std::uint32_t kSwitchBufferSize = 0x3004;
constexpr std::uint32_t kFifoAddress = 0x3100;
constexpr std::uint32_t kFifoData = 0x3110;
// An access writes the line address with this bit first and then uses the data registers. A write
// finishes by sending the same address again with the commit bit in its place.
constexpr std::uint32_t kFifoReadSelect = 0x40000000;
constexpr std::uint32_t kFifoWriteCommit = 0x80000000;
// The region number sits above the byte offset in the address register: region 1 at offset 0x10 is
// 0x80010.
constexpr std::uint32_t kRegionShift = 19;
constexpr std::uint32_t kPortEnables = 0x5B30;

// The low two bits of a page register choose which 1024 dwords appear in the 4 KB window, which is
// why the receive window at 0x6000 ends where the transmit window at 0x7000 begins.
constexpr std::uint32_t kRxMemoryPage = 0x25FC;
constexpr std::uint32_t kTxMemoryPage = 0x35FC;
constexpr std::uint32_t kRxMemoryBase = 0x6000;
constexpr std::uint32_t kTxMemoryBase = 0x7000;

// The address register selects a 16-byte line and the low two index bits pick the dword in it:
// index 5 uses 0x3114. The index may count from the start of the whole buffer, because region
// sizes are multiples of 1024 and so each region starts on a line boundary.
std::uint32_t DataRegister(std::uint32_t index) { return kFifoData + (index & 3) * 4; }

// A region as dword bounds [first, end) of byte bounds.
OXA_STATUS StoreRange(std::uint32_t first, std::uint32_t end, std::uint32_t* start_out, std::uint32_t* end_out) {
  // Callers leave the check of the output pointers to this line; on failure neither output is
  // written.
  if (start_out == nullptr || end_out == nullptr) return OXA_INVALID_PARAMETER;
  *start_out = first / 4;
  *end_out = end / 4;
  return OXA_SUCCESS;
}

// ---- Jarnel ----

struct JarnelSizes {
  std::uint32_t rx, tx, sw;  // bytes
};

// Each register holds two counts of kilobytes, one in the low bits and one from bit 16 up, and a
// region's size is their sum. A receive register of 0x00100020 gives 32 + 16 = 48 KB, or 49152
// bytes.
JarnelSizes Jarnel(OXA_ADAPTER_HANDLE handle) {
  const std::uint32_t r = _OxaTolvaRead32(handle, kRxBufferSize);
  const std::uint32_t t = _OxaTolvaRead32(handle, kTxBufferSize);
  const std::uint32_t s = _OxaTolvaRead32(handle, kSwitchBufferSize);
  return {((r & 0x7F) + ((r >> 16) & 0x7F)) * 1024, ((t & 0x3F) + ((t >> 16) & 0x3F)) * 1024,
          ((s & 0x1F) + ((s >> 16) & 0x1F)) * 1024};
}

// The window address of a Jarnel byte offset (inside the buffer).
std::uint32_t JarnelAddress(const JarnelSizes& z, std::uint32_t offset) {
  std::uint32_t region = 2;
  // For offsets below the third region this subtraction wraps, but the value is then replaced by
  // one of the two branches.
  std::uint32_t at = offset - ((z.rx + z.tx) & ~0xFu);
  if (offset < z.rx) {
    region = 0;
    at = offset & ~0xFu;
  } else if (offset < z.rx + z.tx) {
    region = 1;
    // With 49152 receive bytes, offset 49168 falls in region 1 at 16, so the function returns
    // 0x80010.
    at = (offset - z.rx) & ~0xFu;
  }
  return region << kRegionShift | (at & 0xFFFF);
}

// ---- Lottu ----

struct LottuSizes {
  std::uint32_t rx, tx;  // bytes
};

struct LottuCode {
  std::uint32_t rx, tx;
};

// The position in this table is the code found in the size registers and the NVM words, so rows
// must not be moved. Code 0 stands for 36864 receive and 20480 transmit bytes.
constexpr LottuCode kLottuCodes[] = {
    {0x9000, 20480}, {0x12000, 40960}, {0x24000, 81920}, {1024, 1024},      {2048, 2048},    {4096, 4096},
    {8192, 8192},    {0x4000, 0x4000}, {35840, 0x4C00},  {71680, 0x9800},   {0x23000, 0x13000},
};

LottuCode LottuCodeSizes(std::uint32_t code) {
  // A code past the table gives zero sizes, which makes the region empty and lets the callers'
  // bounds checks turn accesses away.
  return code < std::size(kLottuCodes) ? kLottuCodes[code] : LottuCode{0, 0};
}

// The two registers are looked up separately, the first for its receive column and the second for
// its transmit column, so they may hold different codes. The whole register value is the code; no
// bits are masked off.
LottuSizes Lottu(OXA_ADAPTER_HANDLE handle) {
  return {LottuCodeSizes(_OxaTolvaRead32(handle, kRxBufferSize)).rx, LottuCodeSizes(_OxaTolvaRead32(handle, kTxBufferSize)).tx};
}

// Port enable bits of register 0x5B30 and the NVM word of each port's sizes.
constexpr std::uint32_t kLottuPortEnable[4] = {1u << 2, 1u << 8, 1u << 12, 1u << 16};
// The words are not evenly spaced (0x80 from port 0 to port 1, then 0x40), hence a table and not a
// formula.
constexpr std::uint32_t kLottuPortSizeWord[4] = {0x13, 0x93, 0xD3, 0x113};
constexpr std::uint32_t kLottuSharedEnd = 0x9200;  // dwords

// ---- Pembrix ----

struct PembrixSizes {
  std::uint32_t p1, p2, p3, p4;  // bytes
  std::uint32_t total() const { return p1 + p2 + p3 + p4; }
};

// Sizes are 6-bit kilobyte fields. The first register holds p1 and p2; the second holds four
// fields that are added up into p3, then p4 from bit 24. A first register of 0x142 gives p1 = 2 KB
// and p2 = 5 KB. The parts lie in the buffer in this order, which the range function relies on.
PembrixSizes Pembrix(OXA_ADAPTER_HANDLE handle) {
  const std::uint32_t r = _OxaTolvaRead32(handle, kRxBufferSize);
  const std::uint32_t t = _OxaTolvaRead32(handle, kTxBufferSize);
  const std::uint32_t p3 = (t & 0x3F) + ((t >> 6) & 0x3F) + ((t >> 12) & 0x3F) + ((t >> 18) & 0x3F);
  return {(r & 0x3F) * 1024, ((r >> 6) & 0x3F) * 1024, p3 * 1024, ((t >> 24) & 0x3F) * 1024};
}

// Shared by the read and write routines. The address has no region field here: the buffer is one
// linear space, and the bounds check covers the sum of the four parts. For a write, value is only
// read.
OXA_STATUS PembrixAccessFifo(OXA_ADAPTER_HANDLE handle, std::uint32_t index, std::uint32_t* value, bool write) {
  if (_OxaTolvaHw(handle) == nullptr) return OXA_INVALID_PARAMETER;
  if (index >= Pembrix(handle).total() / 4) return OXA_INVALID_PARAMETER;
  const std::uint32_t address = index * 4 & 0x3FFF0;
  // The select must come before the data register is touched in either direction, and nothing else
  // may use 0x3100 until the access ends, since that would move the window to another line.
  _OxaTolvaWrite32(handle, kFifoAddress, address | kFifoReadSelect);
  if (write) {
    _OxaTolvaWrite32(handle, DataRegister(index), *value);
    _OxaTolvaWrite32(handle, kFifoAddress, address | kFifoWriteCommit);
  } else {
    *value = _OxaTolvaRead32(handle, DataRegister(index));
  }
  return OXA_SUCCESS;
}

// ---- packet-buffer memory ----

struct MemoryParts {
  std::uint32_t rx, tx;  // bytes
  std::uint32_t total() const { return rx + tx; }
};

// Sizes come from the queue counts and a number of bytes per queue that depends on the id. On a
// Lottu with 4 queues each way this is 1024 + 1536 = 2560 bytes, or 640 dwords. A missing family
// record or an id without a rule gives zero, so the read routine then rejects every index.
MemoryParts Memory(OXA_ADAPTER_HANDLE handle) {
  const TOLVA_FAMILY_RECORD* family = _OxaTolvaFamily(handle);
  if (family == nullptr) return {0, 0};
  const std::uint64_t id = _OxaTolvaMacId(handle);
  std::uint32_t per_rx = 0, per_tx = 0;
  if (id == TOLVA_OXA_MAC_HOSMI) {
    per_rx = per_tx = 1024;
  } else if (id == TOLVA_OXA_MAC_JARNEL) {
    per_rx = per_tx = 512;
  } else if (id >= TOLVA_OXA_MAC_LOTTU) {
    per_rx = 256;
    per_tx = 384;
  }
  return {per_rx * family->RxQueueCount, per_tx * family->TxQueueCount};
}

}  // namespace

// ---- Jarnel ----

std::uint32_t _OxaTolvaJarnelGetFifoSize(OXA_ADAPTER_HANDLE handle) {
  if (_OxaTolvaHw(handle) == nullptr) return 0;
  const JarnelSizes z = Jarnel(handle);
  return z.rx + z.tx + z.sw;
}

OXA_STATUS _OxaTolvaJarnelReadFifo(OXA_ADAPTER_HANDLE handle, std::uint32_t index, std::uint32_t* value) {
  if (_OxaTolvaHw(handle) == nullptr || value == nullptr) return OXA_INVALID_PARAMETER;
  const JarnelSizes z = Jarnel(handle);
  const std::uint32_t offset = index * 4;
  // The test is on the index, not on the byte offset, because index * 4 wraps in 32 bits:
  // 0x40000000 would become offset 0 and pass.
  if (index >= (z.rx + z.tx + z.sw) / 4) return OXA_INVALID_PARAMETER;
  _OxaTolvaWrite32(handle, kFifoAddress, JarnelAddress(z, offset) | kFifoReadSelect);
  *value = _OxaTolvaRead32(handle, DataRegister(index));
  return OXA_SUCCESS;
}

OXA_STATUS _OxaTolvaJarnelWriteFifo(OXA_ADAPTER_HANDLE handle, std::uint32_t index, std::uint32_t value) {
  if (_OxaTolvaHw(handle) == nullptr) return OXA_INVALID_PARAMETER;
  const JarnelSizes z = Jarnel(handle);
  if (index >= (z.rx + z.tx + z.sw) / 4) return OXA_INVALID_PARAMETER;
  const std::uint32_t address = JarnelAddress(z, index * 4);
  // Select the line, replace one of its dwords, then commit the same line. The three writes have
  // to stay in this order and use the same address.
  _OxaTolvaWrite32(handle, kFifoAddress, address | kFifoReadSelect);
  _OxaTolvaWrite32(handle, DataRegister(index), value);
  _OxaTolvaWrite32(handle, kFifoAddress, address | kFifoWriteCommit);
  return OXA_SUCCESS;
}

OXA_STATUS _OxaTolvaJarnelGetFifoRange(OXA_ADAPTER_HANDLE handle, std::uint32_t region, std::uint32_t* start,
                                       std::uint32_t* end) {
  if (_OxaTolvaHw(handle) == nullptr) return OXA_INVALID_PARAMETER;
  const JarnelSizes z = Jarnel(handle);
  if (region == 0) return StoreRange(0, z.rx, start, end);
  if (region == 2) return StoreRange(z.rx + z.tx, z.rx + z.tx + z.sw, start, end);
  // Any region other than 0 and 2 is answered with the transmit bounds.
  return StoreRange(z.rx, z.rx + z.tx, start, end);
}

// ---- Lottu ----

std::uint32_t _OxaTolvaLottuGetFifoSize(OXA_ADAPTER_HANDLE handle) {
  if (_OxaTolvaHw(handle) == nullptr) return 0;
  const LottuSizes z = Lottu(handle);
  return z.rx + z.tx;
}

OXA_STATUS _OxaTolvaLottuReadFifoRegion(OXA_ADAPTER_HANDLE handle, std::uint32_t index, std::uint32_t region,
                                        std::uint32_t* value) {
  if (_OxaTolvaHw(handle) == nullptr || value == nullptr) return OXA_INVALID_PARAMETER;
  const LottuSizes z = Lottu(handle);
  const std::uint32_t offset = index * 4;
  // The second test catches an index so large that the byte offset wrapped around and passed the
  // first.
  if (offset >= z.rx + z.tx || index >= (z.rx + z.tx) / 4) return OXA_INVALID_PARAMETER;
  const std::uint32_t port = OxaGetPortNumber(handle);
  std::uint32_t at = 0;
  if (region == 0) {
    // Ports have their blocks one after another, each as large as this port's: with 36864 receive
    // bytes, index 5 on port 1 becomes 16 + 36864 = 36880.
    at = (offset & ~0xFu) + z.rx * port;
  } else if (region == 4) {
    // Region 4 uses region 0's address space but adds no port offset, so the index counts from the
    // start of the receive memory.
    region = 0;
    at = offset & ~0xFu;
  } else {
    // The index still counts from the start of the port's whole buffer, so the receive part is
    // taken off before the port's transmit offset is added.
    at = ((offset - z.rx) & ~0xFu) + z.tx * port;
  }
  _OxaTolvaWrite32(handle, kFifoAddress, region << kRegionShift | (at & 0x3FFFF) | kFifoReadSelect);
  *value = _OxaTolvaRead32(handle, DataRegister(index));
  return OXA_SUCCESS;
}

OXA_STATUS _OxaTolvaLottuReadFifo(OXA_ADAPTER_HANDLE handle, std::uint32_t index, std::uint32_t* value) {
  if (_OxaTolvaHw(handle) == nullptr || value == nullptr) return OXA_INVALID_PARAMETER;
  // An index large enough to wrap may pick the wrong region here, but the region read then rejects
  // it by its own index check.
  const std::uint32_t region = index * 4 >= Lottu(handle).rx ? 1 : 0;
  return _OxaTolvaLottuReadFifoRegion(handle, index, region, value);
}

OXA_STATUS _OxaTolvaLottuWriteFifo(OXA_ADAPTER_HANDLE handle, std::uint32_t index, std::uint32_t value) {
  OMBEL_HW* hw = _OxaTolvaHw(handle);
  if (hw == nullptr) return OXA_INVALID_PARAMETER;
  const LottuSizes z = Lottu(handle);
  const std::uint32_t offset = index * 4;
  if (index >= (z.rx + z.tx) / 4) return OXA_INVALID_PARAMETER;
  const std::uint32_t port = hw->bus.function;
  const bool transmit = offset >= z.rx;
  // With 36864 receive and 20480 transmit bytes, offset 36880 on port 1 is transmit byte 16 +
  // 20480 = 0x5010, and the address becomes 0x85010.
  const std::uint32_t at = transmit ? ((offset - z.rx) & ~0xFu) + z.tx * port : (offset & ~0xFu) + z.rx * port;
  const std::uint32_t address = (transmit ? 1u : 0u) << kRegionShift | (at & 0x3FFFF);
  _OxaTolvaWrite32(handle, kFifoAddress, address | kFifoReadSelect);
  _OxaTolvaWrite32(handle, DataRegister(index), value);
  _OxaTolvaWrite32(handle, kFifoAddress, address | kFifoWriteCommit);
  return OXA_SUCCESS;
}

std::uint32_t _OxaTolvaGetPortRxBufferSizeFromNvm(OXA_ADAPTER_HANDLE handle, std::uint32_t port) {
  if (port >= std::size(kLottuPortSizeWord)) return 0;
  std::uint16_t word = 0;
  if (OxaReadEeprom16(handle, kLottuPortSizeWord[port], &word) != OXA_SUCCESS) return 0;
  // The code is in bits 8 to 11: a word of 0x0400 gives code 4, which is 2048 bytes. Codes 11 to
  // 15 are past the table and give 0, the same answer as a failed read.
  return LottuCodeSizes((word >> 8) & 0xF).rx;
}

OXA_STATUS _OxaTolvaLottuGetFifoRange(OXA_ADAPTER_HANDLE handle, std::uint32_t region, std::uint32_t* start,
                                      std::uint32_t* end) {
  if (_OxaTolvaHw(handle) == nullptr) return OXA_INVALID_PARAMETER;
  const LottuSizes z = Lottu(handle);
  if (region == 0) return StoreRange(0, z.rx, start, end);
  if (region != 4) return StoreRange(z.rx, z.rx + z.tx, start, end);
  // The shared receive area after the enabled ports' own buffers, in dwords.
  if (start == nullptr || end == nullptr) return OXA_INVALID_PARAMETER;
  const std::uint32_t enables = _OxaTolvaRead32(handle, kPortEnables);
  std::uint32_t used = 0;
  for (std::uint32_t port = 0; port < std::size(kLottuPortEnable); ++port) {
    // Two enabled ports with code 0 use 73728 bytes, so the shared area starts at dword 18432. A
    // port whose size comes back as 0 does not move the start.
    if ((enables & kLottuPortEnable[port]) != 0) used += _OxaTolvaGetPortRxBufferSizeFromNvm(handle, port);
  }
  *start = used / 4;
  *end = kLottuSharedEnd;
  return OXA_SUCCESS;
}

// ---- Pembrix ----

std::uint32_t _OxaTolvaPembrixGetFifoSize(OXA_ADAPTER_HANDLE handle) {
  if (_OxaTolvaHw(handle) == nullptr) return 0;
  return Pembrix(handle).total();
}

OXA_STATUS _OxaTolvaPembrixReadFifo(OXA_ADAPTER_HANDLE handle, std::uint32_t index, std::uint32_t* value) {
  // The shared helper stores through this pointer without a check of its own.
  if (value == nullptr) return OXA_INVALID_PARAMETER;
  return PembrixAccessFifo(handle, index, value, false);
}

OXA_STATUS _OxaTolvaPembrixWriteFifo(OXA_ADAPTER_HANDLE handle, std::uint32_t index, std::uint32_t value) {
  return PembrixAccessFifo(handle, index, &value, true);
}

// The region number names no layout of its own here: the read is the plain
// one, and like it stays inside the buffer.
OXA_STATUS _OxaTolvaPembrixReadFifoRegion(OXA_ADAPTER_HANDLE handle, std::uint32_t index, std::uint32_t /*region*/,
                                          std::uint32_t* value) {
  if (value == nullptr) return OXA_INVALID_PARAMETER;
  return PembrixAccessFifo(handle, index, value, false);
}

// Region numbers do not follow the order in memory, which is 0, 4, 1, 3. With p1 = 2 KB and p2 = 5
// KB, region 4 spans dwords 512 to 1792.
OXA_STATUS _OxaTolvaPembrixGetFifoRange(OXA_ADAPTER_HANDLE handle, std::uint32_t region, std::uint32_t* start,
                                        std::uint32_t* end) {
  if (_OxaTolvaHw(handle) == nullptr) return OXA_INVALID_PARAMETER;
  const PembrixSizes z = Pembrix(handle);
  switch (region) {
    case 0:
      return StoreRange(0, z.p1, start, end);
    case 4:
      return StoreRange(z.p1, z.p1 + z.p2, start, end);
    case 1:
      return StoreRange(z.p1 + z.p2, z.p1 + z.p2 + z.p3, start, end);
    case 3:
      return StoreRange(z.p1 + z.p2 + z.p3, z.total(), start, end);
    default:
      // Other region numbers succeed with an empty range at the end of the buffer, so a loop from
      // start to end does nothing.
      return StoreRange(z.total(), z.total(), start, end);
  }
}

// ---- packet-buffer memory ----

std::uint32_t _OxaTolvaGetPacketBufferMemorySize(OXA_ADAPTER_HANDLE handle) { return Memory(handle).total(); }

OXA_STATUS _OxaTolvaGetPacketBufferMemoryRange(OXA_ADAPTER_HANDLE handle, std::uint32_t transmit,
                                               std::uint32_t* start, std::uint32_t* end) {
  if (start == nullptr || end == nullptr) return OXA_INVALID_PARAMETER;
  const std::uint64_t id = _OxaTolvaMacId(handle);
  // This check comes before the sizes are worked out, so an id without these windows gets a
  // distinct status and not an empty range.
  if (id != TOLVA_OXA_MAC_HOSMI && id != TOLVA_OXA_MAC_JARNEL && id < TOLVA_OXA_MAC_LOTTU) {
    return TOLVA_OXA_NOT_IMPLEMENTED;
  }
  const MemoryParts m = Memory(handle);
  return transmit != 0 ? StoreRange(m.rx, m.total(), start, end) : StoreRange(0, m.rx, start, end);
}

OXA_STATUS _OxaTolvaReadPacketBufferMemory32(OXA_ADAPTER_HANDLE handle, std::uint32_t index, std::uint32_t* value) {
  if (_OxaTolvaHw(handle) == nullptr || value == nullptr) return OXA_INVALID_PARAMETER;
  const std::uint64_t id = _OxaTolvaMacId(handle);
  const MemoryParts m = Memory(handle);
  if (index >= m.total() / 4) return OXA_INVALID_PARAMETER;
  std::uint32_t page_register = kRxMemoryPage;
  std::uint32_t base = kRxMemoryBase;
  // Indexes run through the receive part and on into the transmit part; past the boundary the
  // index is rebased and the other page register and window are used.
  if (index >= m.rx / 4) {
    index -= m.rx / 4;
    page_register = kTxMemoryPage;
    base = kTxMemoryBase;
  }
  std::uint32_t page_value = _OxaTolvaRead32(handle, page_register) & ~3u;
  // On these ids the ports share the memory at a stride of 768 dwords. Port 1 with index 300 reads
  // dword 1068, which is page 1, dword 44, at 0x60B0. The bounds check has to come before this
  // step, as it covers one port's part.
  if (id > TOLVA_OXA_MAC_JARNEL_VF) index += OxaGetPortNumber(handle) * 768;
  page_value |= index / 1024;
  // The page must be set before the read, or the window still shows whichever page was chosen
  // last. The other bits of the page register are written back as they were read.
  _OxaTolvaWrite32(handle, page_register, page_value);
  const OXA_STATUS status = OxaReadMacRegister32(handle, base + 4 * (index % 1024), value);
  return id < TOLVA_OXA_MAC_HOSMI ? TOLVA_OXA_NOT_IMPLEMENTED : status;
}
