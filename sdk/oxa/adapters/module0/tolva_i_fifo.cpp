// Packet buffer split (PBA), the maximum frame size it allows, and the dword
// window at 0x10000 onto the packet buffer of the older controllers.
#include <algorithm>
#include <cstdint>
#include <iterator>

#include "sdk/oxa/adapters/module0/tolva_i.h"
#include "sdk/oxa/adapters/module0/tolva_i_regs.h"
#include "sdk/oxa/adapters/module0/tolva_i_fifo.h"
#include "sdk/oxa/src/devicestats_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/oxaioctllib.h"

namespace {

// One register describes the split of the packet buffer, with the receive share in KB in its low
// ten bits and the transmit share in its upper half. Choosing a split writes that register and
// then works out the largest frame again, which is stored in the adapter. The sum of the two
// shares gives the buffer size, which bounds the dword indexes that the window reads and writes
// accept. One controller sees the buffer through a single page that has to be selected before each
// access.
constexpr char kSource[] = "tolva_i_fifo";

constexpr std::uint32_t kPba = 0x1000;
constexpr std::uint32_t kEarlyReceive = 0x2008;
constexpr std::uint32_t kFifoPage = 0x3400;
constexpr std::uint32_t kFifoWindow = 0x10000;
constexpr std::uint32_t kPageBytes = 4096;

constexpr std::uint32_t kFrameLimit = 16367;
constexpr std::uint32_t kServerFrameLimit = 9216;
constexpr std::uint32_t kTenHundredFrameLimit = 1500;
constexpr std::uint32_t kFrameOverhead = 17;
constexpr std::uint32_t kWobra9FifoLimit = 0x5800;  // hardware MAC type 20

// The per-controller split of mode 0.
struct DefaultSplit {
  // Both ends are included, and the first row that matches is used.
  std::uint64_t first_id, last_id;
  // Written to the register as it is: the value gives the receive share in KB and leaves the upper
  // half 0.
  std::uint32_t pba;
  bool needs_io_bar;      // id 8 only with an I/O BAR
  bool early_receive;     // register 0x2008 = 0x100 first
  const char* message;
};

// Ids in the gaps, such as 53 or 56, have no row and keep the split they already have.
constexpr DefaultSplit kDefaultSplits[] = {
    {3, 3, 40, false, false, "Setting PBA to 40k Rx, 24k TX.\n"},
    {6, 7, 40, false, false, "Setting PBA to 40k Rx, 24k TX.\n"},
    {11, 11, 40, false, false, "Setting PBA to 40k Rx, 24k TX.\n"},
    {8, 8, 40, true, false, "Setting PBA to 40k Rx, 24k TX.\n"},
    {13, 13, 24, false, false, "Setting PBA to 24k Rx, 16k TX.\n"},
    {20, 20, 32, false, false, "Setting PBA to 32k Rx, 16k TX.\n"},
    {40, 40, 32, false, false, "Setting PBA to 32k Rx, 16k TX.\n"},
    {60, 60, 32, false, false, "Setting PBA to 32k Rx, 16k TX.\n"},
    {30, 30, 16, false, false, "Setting PBA to 16k Rx, 16k TX.\n"},
    {31, 31, 20, false, false, "Setting PBA to 20k Rx, 20k TX.\n"},
    {50, 50, 10, false, false, "Setting PBA to 10k Rx, 10k TX - enabling ERT @ 2k segments\n"},
    {51, 52, 6, false, true, "Setting PBA to 6k Rx, 18k TX - enabling ERT @ 2k segments\n"},
    {54, 55, 18, false, false, "Setting PBA to 18k Rx, 14k TX.\n"},
    {57, 59, 19, false, false, "Setting PBA to 19k Rx, 13k TX.\n"},
};

void SetDefaultSplit(OXA_ADAPTER_STRUCTURE* adapter, OXA_ADAPTER_HANDLE handle, std::uint64_t id) {
  for (const DefaultSplit& row : kDefaultSplits) {
    if (id < row.first_id || id > row.last_id) continue;
    // Leaves the loop without a write, so an id 8 adapter without an I/O BAR ends at the message
    // below and keeps its split.
    if (row.needs_io_bar && adapter->IoBarAddress == 0) break;
    // Early receive is set before the small receive share is written, as the row's early_receive
    // field asks.
    if (row.early_receive) _OxaTolvaWrite32(handle, kEarlyReceive, 0x100);
    _OxaTolvaWrite32(handle, kPba, row.pba);
    OxaDebugPrint(TOLVA_DEBUG_INIT, "%s", row.message);
    return;
  }
  OxaDebugPrint(TOLVA_DEBUG_INIT, "PBA no match for mactype, leaving at default.\n");
}

// Ids 60 (window of one 4 KB page) and the others below 64 but 62.
bool PagedWindow(std::uint64_t id) { return id == TOLVA_OXA_MAC_HOSMI; }

}  // namespace

OXA_STATUS _OxaTolvaSetPacketBufferAllocation(OXA_ADAPTER_HANDLE handle, std::uint32_t mode) {
  OXA_ADAPTER_STRUCTURE* adapter = _OxaGetValidAdapterStructure(handle, kSource, __LINE__);
  OMBEL_HW* hw = _OxaTolvaHw(handle);
  if (adapter == nullptr || hw == nullptr) return TOLVA_OXA_INVALID_HANDLE;
  const std::uint64_t id = _OxaTolvaMacId(handle);
  // On FPGA platforms and on ids from TOLVA_OXA_MAC_JARNEL upwards the mode is ignored and the
  // split is not written, but the maximum frame size is still worked out again below.
  if (!hw->fpga_platform && id < TOLVA_OXA_MAC_JARNEL) {
    if (mode == TOLVA_PBA_RX_MIN) {
      OxaDebugPrint(TOLVA_DEBUG_INIT, "Setting PBA to 0x%08x RX Min\n", 8u);
      _OxaTolvaWrite32(handle, kPba, 8);
    } else if (mode == TOLVA_PBA_RX_MAX) {
      const std::uint32_t size = OxaGetFifoSize(handle);
      OxaDebugPrint(TOLVA_DEBUG_INIT, "Part has a 0x%08x sized FIFO\n", size);
      // A buffer of 8 KB or less leaves no receive share to give: the
      // split stays as it is rather than wrapping round.
      if (size / 1024 <= 8) {
        OxaDebugPrint(TOLVA_DEBUG_INIT, "ERROR: FIFO Size not set in _OxaTolvaGetFifoSize, not changing PBA\n");
      } else {
        // Everything but 8 KB goes to receive: a 64 KB buffer gives 64 - 8 = 56.
        const std::uint32_t value = size / 1024 - 8;
        OxaDebugPrint(TOLVA_DEBUG_INIT, "Setting PBA to 0x%08x RX Max\n", value);
        _OxaTolvaWrite32(handle, kPba, value);
      }
    } else {
      // Any mode other than the two above, not just 0, selects the default split.
      SetDefaultSplit(adapter, handle, id);
    }
  }
  (void)_OxaTolvaGetMaximumFrameSize(handle, nullptr);
  return OXA_SUCCESS;
}

// Starts from the general limit, lowers it by the packet buffer, the server limit and the PHY, and
// stores the result in the adapter even when the caller passes no size pointer. It reads the
// current split, so it must run again after each change of the split.
OXA_STATUS _OxaTolvaGetMaximumFrameSize(OXA_ADAPTER_HANDLE handle, std::uint32_t* size) {
  OXA_ADAPTER_STRUCTURE* adapter = _OxaGetValidAdapterStructure(handle, kSource, __LINE__);
  OMBEL_HW* hw = _OxaTolvaHw(handle);
  if (adapter == nullptr || hw == nullptr) return TOLVA_OXA_INVALID_HANDLE;
  const std::uint64_t id = _OxaTolvaMacId(handle);
  std::uint32_t frame = std::min(OxaGetMaximumContiguousAllocationSize(), kFrameLimit);
  // The register is read for chipset ids only. Any non-zero value in its low 13 bits counts as
  // early receive, the 0x100 of the default split among them.
  const bool early_receive = TolvaIsChipsetId(id) && (_OxaTolvaRead32(handle, kEarlyReceive) & 0x1FFF) != 0;
  // The server limit replaces the general one; a smaller packet-buffer
  // share sets the size by itself (10 KB each way gives 10223).
  bool share_limits = false;
  if (id < TOLVA_OXA_MAC_JARNEL) {
    const std::uint32_t pba = _OxaTolvaRead32(handle, kPba);
    // Each share is kept in 16 bits.
    const std::uint32_t rx = ((pba & 0x3FF) * 1024) & 0xFFFF;
    const std::uint32_t tx = ((pba >> 16) * 1024) & 0xFFFF;
    OxaDebugPrint(TOLVA_DEBUG_INIT, "RxPba is 0x%x, TxPba is 0x%x\n", rx, tx);
    // With early receive the receive share does not limit the frame, so only the transmit share
    // counts; otherwise the smaller share does.
    const std::uint32_t share = early_receive ? tx : std::min(rx, tx);
    // A share too small to carry the frame overhead allows no frame at all.
    if (share < frame) {
      // A 6 KB share gives 6144 - 17 = 6127. The comparison keeps the unsigned subtraction from
      // wrapping to a huge size when the share is 17 bytes or less.
      frame = share > kFrameOverhead ? share - kFrameOverhead : 0;
      share_limits = true;
    }
  }
  // A size set by the share is not cut again here, which is how the 10223 of the example can stay
  // above 9216.
  if (id >= TOLVA_OXA_MAC_WOBRA8 && !share_limits) frame = std::min(frame, kServerFrameLimit);
  // Comes last, so that it also lowers a size taken from the packet-buffer share.
  if (TolvaIsChipsetId(id) && hw->phy.type == ombel_phy_zulmo) frame = std::min(frame, kTenHundredFrameLimit);
  adapter->MaximumFrameSize = frame;
  if (size != nullptr) *size = frame;
  return OXA_SUCCESS;
}

// Adds both shares, so 0x000A000A gives 20480 bytes. The result is 0 without a hardware structure,
// and the window methods then refuse every index.
std::uint32_t _OxaTolvaGetFifoSize(OXA_ADAPTER_HANDLE handle) {
  OMBEL_HW* hw = _OxaTolvaHw(handle);
  if (hw == nullptr) return 0;
  const std::uint32_t pba = _OxaTolvaRead32(handle, kPba);
  std::uint32_t size = (pba & 0x3FF) * 1024 + (pba >> 16) * 1024;
  // This compares the hardware code's MAC type, not the adapter's id used elsewhere here. A 32 KB
  // split is reported as 0x5800, or 22528 bytes.
  if (hw->mac.type == 20) size = std::min(size, kWobra9FifoLimit);
  return size;
}

OXA_STATUS _OxaTolvaReadFifo(OXA_ADAPTER_HANDLE handle, std::uint32_t index, std::uint32_t* value) {
  if (_OxaTolvaHw(handle) == nullptr || value == nullptr) return OXA_INVALID_PARAMETER;
  // The index counts dwords, not bytes: with 20480 bytes the last one accepted is 5119.
  if (index >= _OxaTolvaGetFifoSize(handle) / 4) return OXA_INVALID_PARAMETER;
  const std::uint32_t offset = index * 4;
  if (PagedWindow(_OxaTolvaMacId(handle))) {
    // Index 1500 is byte 6000, which lies in page 1 at 6000 - 4096 = 0x770 and is read at 0x10770.
    // Reads and writes share the page register, so no other paged access may come between the
    // selection and the read.
    _OxaTolvaWrite32(handle, kFifoPage, offset / kPageBytes);
    return OxaReadMacRegister32(handle, kFifoWindow + offset % kPageBytes, value);
  }
  return OxaReadMacRegister32(handle, kFifoWindow + offset, value);
}

OXA_STATUS _OxaTolvaWriteFifo(OXA_ADAPTER_HANDLE handle, std::uint32_t index, std::uint32_t value) {
  if (_OxaTolvaHw(handle) == nullptr) return OXA_INVALID_PARAMETER;
  if (index >= _OxaTolvaGetFifoSize(handle) / 4) return OXA_INVALID_PARAMETER;
  const std::uint32_t offset = index * 4;
  if (!PagedWindow(_OxaTolvaMacId(handle))) return OxaWriteMacRegister32(handle, kFifoWindow + offset, value);
  // The paged window takes whole 16-byte groups: the other three dwords of
  // the group are read first and written back around the new one.
  _OxaTolvaWrite32(handle, kFifoPage, offset / kPageBytes);
  // The remainder is taken before the mask. Index 1501 is byte 6004, 0x774 within page 1, so its
  // group starts at 0x10770 and the dword is number 1 of the group.
  const std::uint32_t group = kFifoWindow + (offset % kPageBytes & ~0xFu);
  std::uint32_t words[4] = {};
  for (std::uint32_t k = 0; k < 4; ++k) {
    // The dword about to be replaced is not read, since its old content is not needed.
    if (k != (index & 3)) words[k] = _OxaTolvaRead32(handle, group + 4 * k);
  }
  words[index & 3] = value;
  OXA_STATUS status = OXA_SUCCESS;
  for (std::uint32_t k = 0; k < 4; ++k) status = OxaWriteMacRegister32(handle, group + 4 * k, words[k]);
  return status;
}

// Gives the range in dwords, the unit that the window methods take as index, with the end one past
// the last. Receive comes first and transmit follows directly: for 0x000E0012, 18 KB and 14 KB,
// receive is 0 to 4608 and transmit 4608 to 8192.
OXA_STATUS _OxaTolvaGetFifoRange(OXA_ADAPTER_HANDLE handle, std::uint32_t transmit, std::uint32_t* start,
                                 std::uint32_t* end) {
  if (_OxaTolvaHw(handle) == nullptr || start == nullptr || end == nullptr) return OXA_INVALID_PARAMETER;
  const std::uint32_t pba = _OxaTolvaRead32(handle, kPba);
  const std::uint32_t rx = (pba & 0x3FF) * 1024;
  if (transmit != 0) {
    *start = rx / 4;
    *end = ((pba >> 16) * 1024 + rx) / 4;
  } else {
    *start = 0;
    *end = rx / 4;
  }
  return OXA_SUCCESS;
}
