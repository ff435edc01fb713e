// The protocol engine's data path: a QP doorbell makes the engine run the
// QP's send queue from its own tail while the WQEs' valid bit matches its
// lap, and report that tail in the QP's shadow area. A send gathers its
// fragments through their STags (index, key, PD and bounds) into one
// Ethernet/IPv4/TCP frame (the engine's own framing, no MPA) from the
// port's MAC and the QP's local address to the ARP entry and remote address
// of its context. With a VSI's loopback bit set the frame comes straight
// back to the engine, else it leaves through the port. A frame that matches
// a QP's addresses fills the QP's oldest receive WQE (again through STags)
// and completes on the QP's receive CQ; a signaled send completes on its
// send CQ. A bad STag gives an error completion and stops that queue; a
// full CQ or a frame without a receive WQE gives an AEQ entry.
#include <algorithm>
#include <cstring>

#include "sim/devices/fjelk_engine.h"

namespace sim {

namespace {

constexpr std::uint32_t kDataRegQpDoorbell = 0x4E3000;
constexpr std::uint32_t kDataRegCqDoorbell = 0x4C4200;
constexpr std::uint32_t kDataRegVsiLoopback = 0x209800;
constexpr std::uint32_t kDataVsis = 384;
constexpr std::uint32_t kDataVsiLoopbackBit = 1u << 20;

constexpr std::uint8_t kDataOpSend = 0x03;
constexpr std::uint8_t kDataOpNop = 0x0C;
constexpr std::uint8_t kDataOpReceive = 0x07;  // op field of receive completions (software ignores it)
constexpr std::size_t kDataMaxPayload = 1460;

// AEQ sources and event ids the data path raises.
constexpr std::uint64_t kDataAeSourceQp = 1;
constexpr std::uint64_t kDataAeSourceCq = 2;
constexpr std::uint64_t kDataValid = 1ull << 63;

std::uint64_t DataLe64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

void DataPut64(std::uint8_t* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint64_t DataField(std::uint64_t word, unsigned lo, unsigned width) {
  return (word >> lo) & ((std::uint64_t{1} << width) - 1);
}

// Slots (32 bytes) of an SQ WQE with this many fragments.
std::uint32_t DataSqSlots(std::uint32_t frags) { return frags <= 1 ? 1 : frags <= 3 ? 2 : frags <= 5 ? 3 : 4; }

void DataPut16Be(std::vector<std::uint8_t>& f, std::size_t at, std::uint32_t v) {
  f[at] = static_cast<std::uint8_t>(v >> 8);
  f[at + 1] = static_cast<std::uint8_t>(v);
}

void DataPut32Be(std::vector<std::uint8_t>& f, std::size_t at, std::uint32_t v) {
  DataPut16Be(f, at, v >> 16);
  DataPut16Be(f, at + 2, v & 0xFFFFu);
}

std::uint32_t DataGet16Be(const std::vector<std::uint8_t>& f, std::size_t at) {
  return static_cast<std::uint32_t>(f[at] << 8 | f[at + 1]);
}

std::uint32_t DataGet32Be(const std::vector<std::uint8_t>& f, std::size_t at) {
  return DataGet16Be(f, at) << 16 | DataGet16Be(f, at + 2);
}

// One's-complement sum over big-endian 16-bit words.
std::uint32_t DataSum(const std::uint8_t* p, std::size_t n, std::uint32_t sum = 0) {
  for (std::size_t i = 0; i + 1 < n; i += 2) sum += static_cast<std::uint32_t>(p[i] << 8 | p[i + 1]);
  if (n % 2 != 0) sum += static_cast<std::uint32_t>(p[n - 1] << 8);
  return sum;
}

std::uint16_t DataFold(std::uint32_t sum) {
  while (sum >> 16) sum = (sum & 0xFFFFu) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum & 0xFFFFu);
}

}  // namespace

FjelkEngine::DataQp& FjelkEngine::DataState(std::uint32_t id, const Qp& qp) {
  DataQp& d = data_qps_[id];
  // A QP created again under the same id starts over.
  if (d.context != qp.context || d.shadow != qp.shadow) d = DataQp{qp.context, qp.shadow};
  return d;
}

bool FjelkEngine::WriteData(std::uint32_t offset, std::uint32_t value) {
  if (offset == kDataRegQpDoorbell) {
    ++qp_doorbells_;
    if (config_.sq_wqe_ns != 0) {
      WakeSq(value & 0x3FFFFu);
    } else {
      (void)RunSq(value & 0x3FFFFu);
    }
    return true;
  }
  if (offset == kDataRegCqDoorbell) {
    stored_[offset] = value;
    return true;
  }
  return false;
}

bool FjelkEngine::VsiLoopback() const {
  for (std::uint32_t v = 0; v < kDataVsis; ++v) {
    auto it = stored_.find(kDataRegVsiLoopback + 4 * v);
    if (it != stored_.end() && (it->second & kDataVsiLoopbackBit) != 0) return true;
  }
  return false;
}

// The host address of `len` bytes at tagged offset `to` of STag `stag`, as
// a QP of PD `pd` may reach them; false when the STag does not allow it.
bool FjelkEngine::StagRange(std::uint32_t stag, std::uint16_t pd, std::uint64_t to, std::uint32_t len,
                            std::uint64_t* address) const {
  auto it = stags_.find(stag >> 8);
  if (it == stags_.end()) return false;
  const Stag& s = it->second;
  if (!s.region || !s.registered || s.key != (stag & 0xFFu) || s.pd_id != pd) return false;
  std::uint64_t offset = to;
  if (s.virtual_addressed) {
    if (to < s.va) return false;
    offset = to - s.va;
  }
  if (offset > s.length || len > s.length - offset) return false;
  *address = s.address + offset;
  return true;
}

void FjelkEngine::RaiseAeq(std::uint64_t context, std::uint32_t id, std::uint32_t wqe, std::uint16_t event,
                           std::uint64_t source) {
  ++async_events_;
  if (!aeq_ || aeq_->size == 0) return;
  Queue& aeq = *aeq_;
  std::uint8_t entry[16];
  DataPut64(entry, context);
  DataPut64(entry + 8, (id & 0x3FFFFu) | std::uint64_t{wqe & 0x3FFFu} << 18 | std::uint64_t{event} << 34 |
                           source << 50 | std::uint64_t{aeq.polarity} << 63);
  (void)host_.write_dma(aeq.ring + std::uint64_t{aeq.producer} * 16, entry, sizeof entry);
  if (++aeq.producer == aeq.size) {
    aeq.producer = 0;
    aeq.polarity = !aeq.polarity;
  }
}

// A completion on CQ `cq_id`, unless the CQ is missing or full (software's
// head, shadow quadword 0, one entry ahead of the engine's): then an AEQ
// entry reports it and false is the answer.
bool FjelkEngine::WriteCqe(std::uint32_t cq_id, const std::array<std::uint64_t, 4>& q) {
  auto it = cqs_.find(cq_id);
  if (cq_id == 0 || it == cqs_.end() || it->second.size == 0) {
    RaiseAeq(0, cq_id, 0, kDataAeNoCq, kDataAeSourceCq);
    return false;
  }
  Queue& cq = it->second;
  std::uint8_t shadow[8] = {};
  (void)host_.read_dma(cq.shadow, shadow, sizeof shadow);
  const std::uint64_t software_head = DataLe64(shadow) % cq.size;
  if ((cq.producer + 1) % cq.size == software_head) {
    ++cq_overflows_;
    RaiseAeq(cq.context, cq_id, 0, kDataAeCqFull, kDataAeSourceCq);
    return false;
  }
  // The knob's completion is never written; the next one takes its slot.
  if (++completions_offered_ == config_.lost_completion && config_.lost_completion != 0) return true;
  const std::uint64_t at = cq.ring + std::uint64_t{cq.producer} * (cq.wide ? 64 : 32);
  std::uint8_t entry[24];
  for (int i = 0; i < 3; ++i) DataPut64(entry + 8 * i, q[static_cast<std::size_t>(i)]);
  std::uint8_t header[8];
  DataPut64(header, (q[3] & ~kDataValid) | (cq.polarity ? kDataValid : 0));
  // The valid bit goes last, as software reads it first.
  if (!host_.write_dma(at, entry, sizeof entry) || !host_.write_dma(at + 24, header, sizeof header)) return false;
  if (++cq.producer == cq.size) {
    cq.producer = 0;
    cq.polarity = !cq.polarity;
  }
  ++completions_written_;
  return true;
}

// Completion of the SQ WQE at `slot`: an error carries major/minor codes.
void FjelkEngine::CompleteSend(std::uint32_t id, const Qp& qp, std::uint32_t slot, std::uint8_t opcode,
                               std::uint16_t major, std::uint16_t minor) {
  std::uint64_t header = std::uint64_t{slot & 0x3FFFu} << 32 | std::uint64_t{opcode & 0x3Fu} << 56;
  if (major != 0) header |= 1ull << 55 | std::uint64_t{major & 0xFFu} << 16 | (minor & 0xFFu);
  (void)WriteCqe(qp.send_cq, {0, qp.completion_context, std::uint64_t{id} << 32, header});
}

// Runs the SQ's WQEs from its tail (at most `most` of them, at most one
// lap); answers how many ran.
std::uint32_t FjelkEngine::RunSq(std::uint32_t id, std::uint32_t most) {
  auto it = qps_.find(id);
  if (it == qps_.end() || it->second.sq_slots == 0) return 0;
  Qp& qp = it->second;
  DataQp& d = DataState(id, qp);
  if (d.sq_error) return 0;
  std::uint32_t ran = 0;
  // At most one lap per doorbell.
  for (std::uint32_t walked = 0; walked < qp.sq_slots && ran < most; ++ran) {
    const std::uint32_t slot = qp.sq_tail % qp.sq_slots;
    std::uint8_t first[32];
    if (!host_.read_dma(qp.sq + std::uint64_t{slot} * 32, first, sizeof first)) break;
    const std::uint64_t header = DataLe64(first + 24);
    if (((header >> 63) != 0) != d.sq_lap) break;
    const auto opcode = static_cast<std::uint8_t>(DataField(header, 32, 6));
    const auto frags = static_cast<std::uint32_t>(DataField(header, 38, 3)) + 1;
    const std::uint32_t slots = DataSqSlots(frags);
    const bool signaled = ((header >> 62) & 1u) != 0;
    std::vector<std::uint8_t> wqe(std::size_t{slots} * 32);
    std::memcpy(wqe.data(), first, sizeof first);
    if (slots > 1 && !host_.read_dma(qp.sq + std::uint64_t{slot} * 32 + 32, wqe.data() + 32, wqe.size() - 32)) break;
    ++sq_wqes_run_;
    std::uint16_t major = 0, minor = 0;
    if (opcode == kDataOpSend) {
      std::vector<std::uint8_t> payload;
      for (std::uint32_t i = 0; i < frags && major == 0; ++i) {
        const std::size_t at = i == 0 ? 0 : 32 + 16 * (i - 1);
        const std::uint64_t to = DataLe64(wqe.data() + at);
        const std::uint64_t word = DataLe64(wqe.data() + at + 8);
        const auto len = static_cast<std::uint32_t>(word);
        const auto stag = static_cast<std::uint32_t>(word >> 32);
        if (len == 0) continue;
        std::uint64_t address = 0;
        if (payload.size() + len > kDataMaxPayload) {
          major = kFjelkEngineErrBadField;
          minor = 1;
        } else if (!StagRange(stag, qp.pd_id, to, len, &address)) {
          major = kDataErrStag;
        } else {
          const std::size_t was = payload.size();
          payload.resize(was + len);
          if (!host_.read_dma(address, payload.data() + was, len)) major = kFjelkEngineErrDma;
        }
      }
      if (major == 0 && arp_.count(qp.arp_index) == 0) {
        major = kFjelkEngineErrBadField;
        minor = 20;
      }
      if (major == 0) Transmit(id, qp, payload);
    } else if (opcode != kDataOpNop) {
      major = kFjelkEngineErrBadOpcode;
      minor = opcode;
    }
    if (major != 0 || signaled) CompleteSend(id, qp, slot, opcode, major, minor);
    const std::uint32_t next = (slot + slots) % qp.sq_slots;
    if (next < slot) d.sq_lap = !d.sq_lap;
    qp.sq_tail = next;
    walked += slots;
    // A failed WQE stops the queue: software flushes what is left.
    if (major != 0) {
      d.sq_error = true;
      ++ran;
      break;
    }
  }
  std::uint8_t shadow[8];
  DataPut64(shadow, qp.sq_tail & 0x3FFFu);
  (void)host_.write_dma(qp.shadow, shadow, sizeof shadow);
  return ran;
}

void FjelkEngine::Transmit(std::uint32_t id, const Qp& qp, const std::vector<std::uint8_t>& payload) {
  DataQp& d = data_qps_[id];
  std::vector<std::uint8_t> f(54 + payload.size(), 0);
  const std::array<std::uint8_t, 6> to = arp_.at(qp.arp_index).mac;
  const std::array<std::uint8_t, 6> from =
      host_.port_mac ? host_.port_mac() : std::array<std::uint8_t, 6>{};
  std::copy(to.begin(), to.end(), f.begin());
  std::copy(from.begin(), from.end(), f.begin() + 6);
  DataPut16Be(f, 12, 0x0800);
  // IPv4, no options.
  f[14] = 0x45;
  DataPut16Be(f, 16, static_cast<std::uint32_t>(40 + payload.size()));
  DataPut16Be(f, 18, ip_id_++ & 0xFFFFu);
  DataPut16Be(f, 20, 0x4000);  // don't fragment
  f[22] = 64;
  f[23] = 6;
  DataPut32Be(f, 26, qp.local_ip);
  DataPut32Be(f, 30, qp.remote_ip);
  DataPut16Be(f, 24, DataFold(DataSum(f.data() + 14, 20)));
  // TCP: the QP's ports, its byte count as the sequence number, PSH|ACK.
  DataPut16Be(f, 34, qp.local_port);
  DataPut16Be(f, 36, qp.remote_port);
  DataPut32Be(f, 38, d.sent_bytes);
  f[46] = 0x50;
  f[47] = 0x18;
  DataPut16Be(f, 48, 0xFFFF);
  std::copy(payload.begin(), payload.end(), f.begin() + 54);
  std::uint8_t pseudo[12];
  std::memcpy(pseudo, f.data() + 26, 8);
  pseudo[8] = 0;
  pseudo[9] = 6;
  pseudo[10] = static_cast<std::uint8_t>((20 + payload.size()) >> 8);
  pseudo[11] = static_cast<std::uint8_t>(20 + payload.size());
  DataPut16Be(f, 50, DataFold(DataSum(f.data() + 34, 20 + payload.size(), DataSum(pseudo, sizeof pseudo))));
  d.sent_bytes += static_cast<std::uint32_t>(payload.size());
  if (VsiLoopback()) {
    ++frames_looped_;
    Receive(f);
    return;
  }
  ++frames_sent_;
  if (host_.transmit) host_.transmit(f);
}

void FjelkEngine::Receive(const std::vector<std::uint8_t>& f) {
  if (f.size() < 54 || DataGet16Be(f, 12) != 0x0800 || f[14] != 0x45 || f[23] != 6) return;
  const std::uint32_t ip_length = DataGet16Be(f, 16);
  const std::size_t header = 14 + 20 + std::size_t{static_cast<std::uint8_t>(f[46] >> 4)} * 4;
  if (ip_length + 14 > f.size() || header > 14 + ip_length) return;
  const std::uint32_t src_ip = DataGet32Be(f, 26), dst_ip = DataGet32Be(f, 30);
  const std::uint32_t sport = DataGet16Be(f, 34), dport = DataGet16Be(f, 36);
  for (auto& [id, qp] : qps_) {
    if (qp.local_ip != dst_ip || qp.local_port != dport) continue;
    if ((qp.remote_ip != 0 && qp.remote_ip != src_ip) || (qp.remote_port != 0 && qp.remote_port != sport)) continue;
    Deliver(id, qp, f.data() + header, 14 + ip_length - header);
    return;
  }
  ++frames_unmatched_;
}

// Fills the QP's oldest receive WQE with the payload.
void FjelkEngine::Deliver(std::uint32_t id, Qp& qp, const std::uint8_t* payload, std::size_t length) {
  DataQp& d = DataState(id, qp);
  if (d.rq_error || qp.rq_wqes == 0 || qp.rq_wqe_bytes == 0) {
    ++frames_unmatched_;
    return;
  }
  // The knob's frame reaches memory with its middle byte inverted.
  std::vector<std::uint8_t> corrupted;
  ++receives_taken_;
  if (config_.corrupt_receive != 0 && receives_taken_ == config_.corrupt_receive && length > 0) {
    corrupted.assign(payload, payload + length);
    corrupted[length / 2] ^= 0xFF;
    payload = corrupted.data();
  }
  const std::uint32_t index = d.rq_next;
  std::vector<std::uint8_t> wqe(qp.rq_wqe_bytes);
  if (!host_.read_dma(qp.rq + std::uint64_t{index} * qp.rq_wqe_bytes, wqe.data(), wqe.size())) return;
  const std::uint64_t head = DataLe64(wqe.data() + 24);
  if (((head >> 63) != 0) != d.rq_lap) {
    ++frames_unmatched_;
    RaiseAeq(qp.completion_context, id, index, kDataAeNoRqWqe, kDataAeSourceQp);
    return;
  }
  std::uint32_t shift = 0;
  while ((32u << shift) < qp.rq_wqe_bytes) ++shift;
  const std::uint32_t room = shift == 0 ? 1 : shift == 1 ? 3 : 7;
  const std::uint32_t frags = std::min<std::uint32_t>(static_cast<std::uint32_t>(DataField(head, 38, 3)) + 1, room);
  std::uint16_t major = 0;
  std::size_t placed = 0;
  for (std::uint32_t i = 0; i < frags && placed < length && major == 0; ++i) {
    const std::size_t at = i == 0 ? 0 : 32 + 16 * (i - 1);
    const std::uint64_t to = DataLe64(wqe.data() + at);
    const std::uint64_t word = DataLe64(wqe.data() + at + 8);
    const auto len = static_cast<std::uint32_t>(std::min<std::uint64_t>(static_cast<std::uint32_t>(word),
                                                                        length - placed));
    std::uint64_t address = 0;
    if (len == 0) continue;
    if (!StagRange(static_cast<std::uint32_t>(word >> 32), qp.pd_id, to, len, &address)) {
      major = kDataErrStag;
    } else if (!host_.write_dma(address, payload + placed, len)) {
      major = kFjelkEngineErrDma;
    } else {
      placed += len;
    }
  }
  if (major == 0 && placed < length) major = kFjelkEngineErrNoRoom;
  std::uint64_t header = 1ull << 62 | std::uint64_t{(index << shift) & 0x3FFFu} << 32 |
                         std::uint64_t{kDataOpReceive} << 56;
  if (major != 0) {
    header |= 1ull << 55 | std::uint64_t{major & 0xFFu} << 16;
    // The receive queue stops: software flushes its outstanding WQEs.
    d.rq_error = true;
  }
  (void)WriteCqe(qp.receive_cq, {major == 0 ? placed : 0, qp.completion_context, std::uint64_t{id} << 32, header});
  d.rq_next = (index + 1) % qp.rq_wqes;
  if (d.rq_next == 0) d.rq_lap = !d.rq_lap;
}

}  // namespace sim
