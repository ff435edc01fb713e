// Registered buffers of the 40G iWARP tests: an STag allocated in the
// engine with a non-shared region registered on it, and its release.
#pragma once
#include <cstdint>

#include "sdk/oxa/adapters/module5/skarv_type.h"
#include "sdk/oxa/src/device_i.h"

struct OXA_FJELK_STAG {
  void* buffer;             // the region (DMA memory)
  std::uint64_t buffer_pa;  // its bus address
  std::uint32_t size;
  SKARV_PD* pd;
  std::uint32_t stag_index;
  std::uint16_t access_bits;
  std::uint32_t addr_type;  // 0
};

// Allocates STag `stag_index` in the PD, takes a `size`-byte buffer and
// registers it; 1 without a PD or out record, 0xC86A8001 when a command or
// its wait fails, 0xC86A0002 without memory.
OXA_STATUS _OxaFjelkRegisterPeSteeringTag(OXA_ADAPTER_HANDLE handle, SKARV_PD* pd, std::uint32_t stag_index,
                                          std::uint32_t size, std::uint16_t access_bits, OXA_FJELK_STAG* stag);
// Frees the STag in the engine, then its buffer. When the engine does not
// confirm the free the buffer stays (the engine may still write it) and
// the answer is 0xC86A8001.
OXA_STATUS _OxaFjelkFreePeSteeringTag(OXA_ADAPTER_HANDLE handle, OXA_FJELK_STAG* stag);
// The tag a work request's fragment names for the buffer: index << 8 with
// the key (0 as registered) in bits 7:0.
std::uint32_t _OxaFjelkSteeringTagOf(const OXA_FJELK_STAG* stag);
