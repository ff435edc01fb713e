/*
 * Appends captured frames to a file opened anew for each one, truncating it only until the header
 * is written.
 */
#include "sim/pcap_writer.h"

#include <fstream>

#include "sim/le_bytes.h"

namespace sim {

void PcapWriter::Write(std::span<const std::uint8_t> frame, std::uint64_t at_ns) {
  if (path_.empty()) return;
  std::ofstream out(path_, std::ios::binary | (started_ ? std::ios::app : std::ios::trunc));
  // A failed open drops the frame and leaves started_ alone, so a later call can still write the
  // header.
  if (!out) return;
  const auto put = [&out](std::uint32_t v) {
    std::uint8_t b[4];
    le::Put32(b, v);
    out.write(reinterpret_cast<const char*>(b), 4);
  };
  if (!started_) {
    // Global header: magic, version 2.4, zone 0, accuracy 0, snapshot length, Ethernet.
    for (const std::uint32_t v : {0xA1B2C3D4u, 0x00040002u, 0u, 0u, 0x40000u, 1u}) put(v);
    started_ = true;
  }
  const auto size = static_cast<std::uint32_t>(frame.size());
  // at_ns 1'500'002'999 gives 1 second and 500002 microseconds; the remainder is cut, not rounded.
  for (const std::uint32_t v : {static_cast<std::uint32_t>(at_ns / 1'000'000'000),
                                static_cast<std::uint32_t>(at_ns % 1'000'000'000 / 1000), size, size})
    put(v);
  out.write(reinterpret_cast<const char*>(frame.data()), static_cast<std::streamsize>(frame.size()));
}

}  // namespace sim
