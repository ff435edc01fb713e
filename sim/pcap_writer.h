// A capture file in the classic libpcap format (version 2.4, Ethernet link
// type, microsecond stamps) that a device model appends the frames it sends
// to, each stamped with the virtual time it left.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <utility>

namespace sim {

class PcapWriter {
 public:
  // Frames go to this file from the next write on; the first write starts it
  // afresh. An empty path captures nothing.
  void SetPath(std::string path) {
    path_ = std::move(path);
    started_ = false;
  }
  const std::string& path() const { return path_; }
  // Appends one frame (as it went on the wire, without its FCS).
  void Write(std::span<const std::uint8_t> frame, std::uint64_t at_ns);

 private:
  std::string path_;
  bool started_ = false;
};

}  // namespace sim
