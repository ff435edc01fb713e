// The PF/VF mailboxes of a simulated 10G controller (Frandle and later): per
// VF sixteen words of shared memory, a control register on the PF side
// (0x4B00 + 4n) and one on the VF side (0x4C00 + 4n, the VF's own 0x02FC as
// the PF window shows it), a lock for each side that the other side's lock
// refuses, the PF's interrupt causes (0x0710-0x071C, write 1 to clear) and
// the VF reset events. A VF's control register (0x0300 + 4n) takes the VF's
// function-level reset.
//
// A PF-driver stand-in may serve the VFs' requests on the virtual clock:
// "silent" (none: the requests stay pending), "answer" (it keeps an address,
// multicast hashes, VLANs and unicast entries per VF and acknowledges) or
// "nack" (it refuses every request).
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "sim/devices/varn_nvm.h"

namespace sim {

enum class VarnMailboxPeer : std::uint8_t { kSilent, kAnswer, kNack };

struct VarnMailboxConfig {
  VarnMailboxPeer peer = VarnMailboxPeer::kSilent;
  // VF n's address: this one with n added to the last byte.
  std::array<std::uint8_t, 6> vf_mac = {0x02, 0x1F, 0x5A, 0x30, 0x00, 0x00};
  std::uint64_t answer_ns = 100'000;  // from a VF's request to the stand-in's answer
  bool drop = false;                  // the shared memory keeps no word written to it
};

class VarnMailbox {
 public:
  static constexpr unsigned kVfs = 64;
  static constexpr unsigned kWords = 16;
  static constexpr unsigned kUnicastEntries = 10;

  // read_register: the PF register file as the stand-in sees it (the
  // multicast filter type it reports to a VF's reset).
  VarnMailbox(VarnGeneration generation, VarnMailboxConfig config,
              std::function<std::uint32_t(std::uint32_t)> read_register);

  // BAR 0 accesses; false when the offset is not the mailbox's.
  bool Read(std::uint32_t offset, std::uint32_t* value);
  bool Write(std::uint32_t offset, std::uint32_t value);
  // Lets the stand-in act on requests that are due.
  void Settle(std::uint64_t now);

  // What the stand-in holds for a VF.
  struct VfRecord {
    bool clear_to_send = false;
    std::array<std::uint8_t, 6> mac{};
    std::vector<std::uint16_t> multicast_hashes;
    std::set<std::uint16_t> vlans;
    std::map<std::uint32_t, std::array<std::uint8_t, 6>> unicast;
    std::vector<std::vector<std::uint32_t>> requests;  // every request served, as received
  };
  const VfRecord& vf(unsigned n) const { return records_[n]; }
  // Forgets the requests served to VF n (what the stand-in holds stays).
  void ClearServed(unsigned n) { records_[n].requests.clear(); }

  // Changed answers of the stand-in: the answer to the nth request of the
  // type (the header's low 16 bits; from 1, counted from when the change is
  // added) and count times from there gets these words (index, value), or
  // is not given at all (drop).
  struct AnswerChange {
    std::uint32_t type = 0;
    std::uint32_t nth = 1;
    std::uint32_t count = 1;
    bool drop = false;
    std::vector<std::pair<std::uint8_t, std::uint32_t>> words;
    std::uint32_t seen = 0;
  };
  void AddAnswerChange(AnswerChange change) { changes_.push_back(std::move(change)); }
  void ClearAnswerChanges() { changes_.clear(); }
  std::uint32_t memory(unsigned vf, unsigned word) const { return memory_[vf][word]; }

 private:
  void Serve(unsigned vf);
  std::vector<std::uint32_t> Answer(unsigned vf, const std::uint32_t* request);
  void ResetVf(unsigned vf);

  VarnGeneration generation_;
  VarnMailboxConfig config_;
  std::function<std::uint32_t(std::uint32_t)> read_register_;
  std::array<std::array<std::uint32_t, kWords>, kVfs> memory_{};
  std::array<bool, kVfs> pf_lock_{};
  std::array<bool, kVfs> vf_lock_{};
  std::array<std::uint32_t, kVfs> vf_indications_{};  // bits 4, 5, 7 of the VF control register
  std::array<std::uint32_t, kVfs> vf_control_{};       // 0x0300 + 4n
  std::array<std::uint32_t, 4> causes_{};              // 0x0710 + 4k
  std::array<std::uint32_t, 2> reset_events_{};        // VFs 0-31, 32-63
  std::array<bool, kVfs> request_pending_{};
  unsigned requests_pending_ = 0;  // how many of request_pending_ are set
  void SetRequestPending(unsigned n, bool pending);
  std::array<std::uint64_t, kVfs> request_due_ns_{};
  std::array<VfRecord, kVfs> records_{};
  std::uint64_t now_ns_ = 0;
  std::vector<AnswerChange> changes_;
};

}  // namespace sim
