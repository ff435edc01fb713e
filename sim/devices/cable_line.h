// The line of a cable between two simulated ports, seen from the port that
// sends: what happens to the frames it puts on the wire before the far end
// sees them. The same knobs on the 1G and 10G models:
//
//   "line": {"delay_ns": 600,              a frame arrives this long after its first bit left
//            "partner_speeds": [100, 1000], the far end's advertised speeds (Mb/s); the link
//                                           comes up at the best one this port takes
//            "drop_next": n,               the next n frames are lost
//            "drop_every": k,              every k-th frame is lost (counted from the first)
//            "corrupt": {"offset": o, "xor": x, "frames": n},  byte o of the next n frames
//                                           (default 1) is xored; the FCS is made over the
//                                           changed bytes, so only a data compare sees it
//            "inject": {"bytes": "hex", "after": m},  one frame reaches the far end right
//                                           after the m-th frame this port sends (0: before
//                                           the first)
//            "crc_errors": n,              the next n frames arrive with a bad FCS
//            "unplugged": false}           the cable is out: the link is down at both ends
//
// Frames in flight wait on the line until the virtual clock reaches their
// arrival; the model hands them over whenever the machine reports that time
// moved (Machine::TimeAdvanced) or the port sends again. With delay 0 a frame
// is handed over while it is sent (stamped with the start of its sending,
// which may lie ahead while the port is busy with earlier frames).
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace sim {

class Fields;

struct CableLineConfig {
  std::uint64_t delay_ns = 0;
  std::vector<unsigned> partner_speeds;  // Mb/s; empty: the model's own partner knobs decide
  std::uint32_t drop_next = 0;
  std::uint32_t drop_every = 0;
  std::uint32_t corrupt_frames = 0;
  std::uint32_t corrupt_offset = 0;
  std::uint8_t corrupt_xor = 0;
  std::vector<std::uint8_t> inject;      // empty: none
  std::uint32_t inject_after = 0;
  std::uint32_t crc_errors = 0;
  bool unplugged = false;
};

// Reads a "line" object of a machine description.
void ParseCableLine(const Fields& f, CableLineConfig& c);

// A frame on its way: its bytes (without FCS), whether its FCS is bad, and
// the virtual time its first bit reaches the far end.
struct CableFrame {
  std::vector<std::uint8_t> bytes;
  bool bad_fcs = false;
  std::uint64_t at_ns = 0;
  bool at_once = false;  // sent without delay: handed over whatever the clock
};

class CableLine {
 public:
  explicit CableLine(CableLineConfig config = {}) : config_(std::move(config)) {}

  // A frame (without FCS) whose first bit leaves the port at start_ns: the
  // knobs act on it and what survives goes in flight.
  void Send(std::vector<std::uint8_t> frame, bool bad_fcs, std::uint64_t start_ns);
  // Takes the frames that have arrived by now_ns, oldest first.
  std::vector<CableFrame> TakeArrived(std::uint64_t now_ns);
  bool in_flight() const { return !flight_.empty(); }

  // Knobs at run time.
  void SetDelay(std::uint64_t ns) { config_.delay_ns = ns; }
  void DropNext(std::uint32_t frames) { config_.drop_next = frames; }
  void DropEvery(std::uint32_t k) {
    config_.drop_every = k;
    sent_ = 0;
  }
  void Corrupt(std::uint32_t offset, std::uint8_t mask, std::uint32_t frames) {
    config_.corrupt_offset = offset;
    config_.corrupt_xor = mask;
    config_.corrupt_frames = frames;
  }
  // One frame after the m-th frame sent from now on (0: with the next send).
  void Inject(std::vector<std::uint8_t> frame, std::uint32_t after) {
    config_.inject = std::move(frame);
    config_.inject_after = after;
    injected_ = false;
    sent_ = 0;
  }
  void CrcErrors(std::uint32_t frames) { config_.crc_errors = frames; }
  void SetUnplugged(bool out) { config_.unplugged = out; }
  const CableLineConfig& config() const { return config_; }

 private:
  void Put(std::vector<std::uint8_t> frame, bool bad_fcs, std::uint64_t start_ns);

  CableLineConfig config_;
  std::uint64_t sent_ = 0;  // frames the port put on the line
  bool injected_ = false;
  std::deque<CableFrame> flight_;
};

}  // namespace sim
