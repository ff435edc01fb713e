// The packet buffer of a 1G adapter: the receive/transmit split (PBA), the
// largest frame it allows, the three generations of dword access to the
// on-chip packet buffer (FIFO) and the packet-buffer memory windows; and the
// accumulated statistics block. Each routine has its operation slot's
// signature; the set-up installs them by MAC id.
#pragma once
#include <cstdint>

#include "sdk/oxa/src/device_i.h"

// ---- split and frame size (tolva_i_fifo.cpp) ----

inline constexpr std::uint32_t TOLVA_PBA_DEFAULT = 0;     // the per-controller split
inline constexpr std::uint32_t TOLVA_PBA_RX_MIN = 1;      // 8 KB receive
inline constexpr std::uint32_t TOLVA_PBA_RX_MAX = 2;      // all but 8 KB receive

// Sets the split (not on FPGA boards nor ids 62 and above), then the
// adapter record's maximum frame size. Also called by the diagnostics.
OXA_STATUS _OxaTolvaSetPacketBufferAllocation(OXA_ADAPTER_HANDLE handle, std::uint32_t mode);
// Slot 303: stores the maximum frame size in the adapter record (and in the
// output when one is given).
OXA_STATUS _OxaTolvaGetMaximumFrameSize(OXA_ADAPTER_HANDLE handle, std::uint32_t* size);

// ---- ids below 64 other than 62: the window at 0x10000 (tolva_i_fifo.cpp) ----

std::uint32_t _OxaTolvaGetFifoSize(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaTolvaReadFifo(OXA_ADAPTER_HANDLE handle, std::uint32_t index, std::uint32_t* value);
OXA_STATUS _OxaTolvaWriteFifo(OXA_ADAPTER_HANDLE handle, std::uint32_t index, std::uint32_t value);
// Dword bounds of the receive (transmit 0) or transmit region.
OXA_STATUS _OxaTolvaGetFifoRange(OXA_ADAPTER_HANDLE handle, std::uint32_t transmit, std::uint32_t* start,
                                 std::uint32_t* end);

// ---- the FIFO window at 0x3100 (tolva_i_fifo_window.cpp) ----

std::uint32_t _OxaTolvaJarnelGetFifoSize(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaTolvaJarnelReadFifo(OXA_ADAPTER_HANDLE handle, std::uint32_t index, std::uint32_t* value);
OXA_STATUS _OxaTolvaJarnelWriteFifo(OXA_ADAPTER_HANDLE handle, std::uint32_t index, std::uint32_t value);
OXA_STATUS _OxaTolvaJarnelGetFifoRange(OXA_ADAPTER_HANDLE handle, std::uint32_t region, std::uint32_t* start,
                                       std::uint32_t* end);

std::uint32_t _OxaTolvaLottuGetFifoSize(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaTolvaLottuReadFifo(OXA_ADAPTER_HANDLE handle, std::uint32_t index, std::uint32_t* value);
OXA_STATUS _OxaTolvaLottuWriteFifo(OXA_ADAPTER_HANDLE handle, std::uint32_t index, std::uint32_t value);
OXA_STATUS _OxaTolvaLottuReadFifoRegion(OXA_ADAPTER_HANDLE handle, std::uint32_t index, std::uint32_t region,
                                        std::uint32_t* value);
OXA_STATUS _OxaTolvaLottuGetFifoRange(OXA_ADAPTER_HANDLE handle, std::uint32_t region, std::uint32_t* start,
                                      std::uint32_t* end);
// Receive buffer bytes of one port from its NVM block (0 for an unknown code).
std::uint32_t _OxaTolvaGetPortRxBufferSizeFromNvm(OXA_ADAPTER_HANDLE handle, std::uint32_t port);

std::uint32_t _OxaTolvaPembrixGetFifoSize(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaTolvaPembrixReadFifo(OXA_ADAPTER_HANDLE handle, std::uint32_t index, std::uint32_t* value);
OXA_STATUS _OxaTolvaPembrixWriteFifo(OXA_ADAPTER_HANDLE handle, std::uint32_t index, std::uint32_t value);
OXA_STATUS _OxaTolvaPembrixReadFifoRegion(OXA_ADAPTER_HANDLE handle, std::uint32_t index, std::uint32_t region,
                                          std::uint32_t* value);
OXA_STATUS _OxaTolvaPembrixGetFifoRange(OXA_ADAPTER_HANDLE handle, std::uint32_t region, std::uint32_t* start,
                                        std::uint32_t* end);

// ---- packet-buffer memory, ids 60 and above (tolva_i_fifo_window.cpp) ----

std::uint32_t _OxaTolvaGetPacketBufferMemorySize(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaTolvaGetPacketBufferMemoryRange(OXA_ADAPTER_HANDLE handle, std::uint32_t transmit,
                                               std::uint32_t* start, std::uint32_t* end);
OXA_STATUS _OxaTolvaReadPacketBufferMemory32(OXA_ADAPTER_HANDLE handle, std::uint32_t index, std::uint32_t* value);

// ---- statistics (tolva_i_stats.cpp) ----

// Counters of the block: the two failure counts, then the family record's
// statistics; 672 bytes.
inline constexpr std::uint32_t TOLVA_STATISTICS_BLOCK_COUNTERS = 84;
inline constexpr std::uint32_t TOLVA_STATISTICS_BLOCK_BYTES = TOLVA_STATISTICS_BLOCK_COUNTERS * 8;

OXA_STATUS _OxaTolvaGetAdapterStatistics(OXA_ADAPTER_HANDLE handle, void* buffer, std::uint32_t length);
OXA_STATUS _OxaTolvaClearAdapterStatistics(OXA_ADAPTER_HANDLE handle);
