/*
 * Turns the parallel-flash section of a machine description into a checked configuration, and
 * carries window accesses of up to eight bytes to the part one byte at a time.
 */
#include "sim/devices/tolva_parallel_flash.h"

namespace sim {

void ParseTolvaParallelFlash(const Fields& f, TolvaParallelFlashConfig& c) {
  f.Allow({"id", "size", "program_verify", "page_size", "chip_erase_ms"});
  c.present = true;
  c.part.id = static_cast<std::uint16_t>(f.Unsigned("id", c.part.id, 0xFFFF));
  c.part.size = static_cast<std::uint32_t>(f.Unsigned("size", c.part.size, 16u << 20));
  // Clearing the lowest set bit leaves zero only for a power of two: 0x20000 passes, while 0x18000
  // leaves 0x10000 and throws.
  if (c.part.size < 0x8000 || (c.part.size & (c.part.size - 1)) != 0)
    throw DescriptionError(f.PathOf("size"), "a power of two of at least 32 KB");
  c.part.program_verify = f.Boolean("program_verify", c.part.program_verify);
  c.part.page_size = static_cast<std::uint32_t>(f.Unsigned("page_size", c.part.page_size, 4096));
  c.part.chip_erase_ns = f.Unsigned("chip_erase_ms", c.part.chip_erase_ns / 1'000'000, 100'000) * 1'000'000;
}

std::uint64_t ReadParallelFlashWindow(ParallelFlash& part, std::uint64_t offset, unsigned width) {
  std::uint64_t v = 0;
  // Bytes past the eighth are dropped, since a shift by 64 would be undefined.
  for (unsigned i = 0; i < width && i < 8; ++i)
    v |= static_cast<std::uint64_t>(part.Read(static_cast<std::uint32_t>(offset + i))) << (8 * i);
  return v;
}

void WriteParallelFlashWindow(ParallelFlash& part, std::uint64_t offset, unsigned width, std::uint64_t value) {
  for (unsigned i = 0; i < width && i < 8; ++i)
    part.Write(static_cast<std::uint32_t>(offset + i), static_cast<std::uint8_t>(value >> (8 * i)));
}

}  // namespace sim
