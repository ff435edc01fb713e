/*
 * Runs the control side of a simulated network function's protocol engine against host memory,
 * which it reaches through the callbacks in host_. Software writes a context address, high half
 * then low, waits for the done bit, and rings the doorbell; RunRing then fetches 64-byte WQEs,
 * Execute dispatches them and Complete reports each outcome. Outcomes show in the tail and error
 * registers until CQ 0 exists, then as entries that DeliverPending writes. There is no background
 * work here: register accesses drive queued completions and paced send queues forward.
 */
#include "sim/devices/fjelk_engine.h"

#include <algorithm>
#include <cstring>

#include "sim/clock.h"

namespace sim {

namespace {

constexpr std::uint32_t kEngineRegDoorbell = 0x8000;
constexpr std::uint32_t kEngineRegTail = 0x8080;
constexpr std::uint32_t kEngineRegDone = 0x8100;
constexpr std::uint32_t kEngineRegContextLow = 0x8180;
constexpr std::uint32_t kEngineRegContextHigh = 0x8200;
constexpr std::uint32_t kEngineRegErrorCode = 0x8880;
constexpr std::uint32_t kEngineRegEnable = 0xB81A0;
constexpr std::uint32_t kEngineRegVsiRdma = 0x20D800;
constexpr std::uint32_t kEngineRegVsiLoopback = 0x209800;
// Length of both per-VSI register windows in 4-byte words: 384 * 4 = 0x600, so the first runs from
// 0x20D800 to 0x20DDFF.
constexpr std::uint32_t kEngineVsis = 384;
constexpr std::uint32_t kEngineRegCqArm = 0x131080;
constexpr std::uint32_t kEngineRegCqAck = 0x131100;
constexpr std::uint32_t kEngineRegAeqRepost = 0x131180;
constexpr std::uint32_t kEngineRegPdInvalidate = 0xC0300;

constexpr std::uint64_t kEngineSdBytes = 0x200000;
// Bit 63 serves as the valid bit of ring WQEs, of the second and third inline SD entries, and of
// the entries written to the control completion queue.
constexpr std::uint64_t kEngineValid = 1ull << 63;

// Opcodes the engine runs.
constexpr std::uint8_t kEngineOpCqCreate = 0x03;
constexpr std::uint8_t kEngineOpCqDestroy = 0x05;
constexpr std::uint8_t kEngineOpCeqCreate = 0x16;
constexpr std::uint8_t kEngineOpCeqDestroy = 0x18;
constexpr std::uint8_t kEngineOpAeqCreate = 0x19;
constexpr std::uint8_t kEngineOpAeqDestroy = 0x1B;
constexpr std::uint8_t kEngineOpUpdateSds = 0x1F;
constexpr std::uint8_t kEngineOpQueryFpm = 0x20;
constexpr std::uint8_t kEngineOpCommitFpm = 0x21;
constexpr std::uint8_t kEngineOpNop = 0x24;
constexpr std::uint8_t kEngineOpStaticPages = 0x2B;
constexpr std::uint8_t kEngineOpManageVfPbleBp = 0x10;

// Builds the value byte by byte from the top, so neither the byte order of the machine nor the
// alignment of p matters: bytes 01 02 followed by zeros give 0x0201.
std::uint64_t EngineLe64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

void EnginePut64(std::uint8_t* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

FjelkEngine::FjelkEngine(FjelkEngineConfig config, FjelkEngineHost host)
    : config_(std::move(config)), host_(std::move(host)) {}

// Drops the CQP, the queues and the commit result but keeps config_ and host_. The WQE count
// restarts later, when TakeHostContext accepts a new context.
void FjelkEngine::Reset() {
  ctx_low_ = ctx_high_ = 0;
  cqp_valid_ = false;
  done_at_ns_ = 0;
  sq_pa_ = 0;
  sq_size_ = 0;
  cqp_record_ = 0;
  tail_ = 0;
  // The first pass expects the valid bit set, so a ring that software has zeroed reads as empty.
  lap_ = true;
  error_ = false;
  error_code_ = 0;
  committed_ = {};
  committed_once_ = false;
  cqs_.clear();
  ceqs_.clear();
  aeq_.reset();
  pending_.clear();
  hmc_base_ = {};
  ClearObjects();
  data_qps_.clear();
  vf_sds_.clear();
  vf_pble_pds_.clear();
}

// Compares against the clock at each call instead of using a timer; with create_ns at 0 the bit is
// set as soon as the context is taken.
bool FjelkEngine::cqp_done() const {
  return cqp_valid_ && !config_.cqp_never_done && now_ns() >= done_at_ns_;
}

std::uint64_t FjelkEngine::ObjectSize(std::size_t type) const {
  switch (type) {
    // The port bit vector: 8192 bytes hold 65536 bits, one for each port number.
    case 5: return 8192;
    case 8:
    case 10: return 4;
    case 14: return 8;
    // The mask keeps the shift count below 64, beyond which the shift would be undefined. A log2
    // of 9 gives 512 bytes.
    default: return std::uint64_t{1} << (config_.fpm.size_log2[type] & 63u);
  }
}

bool FjelkEngine::Read(std::uint32_t offset, std::uint32_t* value) {
  // Runs before the register is looked up, so software that polls any register also moves waiting
  // completions onto the queue.
  DeliverPending();
  PaceSqs();
  switch (offset) {
    // Eleven bits are enough for the tail: the largest ring has 2048 entries, so the index ends at
    // 2047.
    case kEngineRegTail: *value = (tail_ & 0x7FFu) | (error_ ? 0x80000000u : 0u); return true;
    case kEngineRegDone: *value = cqp_done() ? 1u : 0u; return true;
    case kEngineRegErrorCode: *value = error_code_; return true;
    case kEngineRegContextLow: *value = ctx_low_; return true;
    case kEngineRegContextHigh: *value = ctx_high_; return true;
    case kEngineRegEnable: *value = config_.enabled ? 1u : 0u; return true;
    default: break;
  }
  const bool vsi_word = (offset >= kEngineRegVsiRdma && offset < kEngineRegVsiRdma + 4 * kEngineVsis) ||
                        (offset >= kEngineRegVsiLoopback && offset < kEngineRegVsiLoopback + 4 * kEngineVsis);
  if (vsi_word || offset == kEngineRegDoorbell || offset == kEngineRegCqArm || offset == kEngineRegCqAck ||
      offset == kEngineRegAeqRepost) {
    // These registers just hold what was last written, and one never written reads as 0.
    auto it = stored_.find(offset);
    *value = it != stored_.end() ? it->second : 0u;
    return true;
  }
  return false;
}

bool FjelkEngine::Write(std::uint32_t offset, std::uint32_t value) {
  DeliverPending();
  PaceSqs();
  // The data path sees the write first; an offset it takes never reaches the control registers
  // below.
  if (WriteData(offset, value)) return true;
  switch (offset) {
    case kEngineRegDoorbell:
      stored_[offset] = value;
      // The value written does not bound the run, since RunRing goes by valid bits. A doorbell
      // rung before the done time is stored and starts nothing.
      if (cqp_done()) RunRing();
      return true;
    // Only latched here; the address takes effect with the write of the low half.
    case kEngineRegContextHigh: ctx_high_ = value; return true;
    case kEngineRegContextLow:
      ctx_low_ = value;
      TakeHostContext();
      return true;
    case kEngineRegTail:
    case kEngineRegDone:
    case kEngineRegErrorCode:
    case kEngineRegEnable: return true;  // read-only
    default: break;
  }
  const bool vsi_word = (offset >= kEngineRegVsiRdma && offset < kEngineRegVsiRdma + 4 * kEngineVsis) ||
                        (offset >= kEngineRegVsiLoopback && offset < kEngineRegVsiLoopback + 4 * kEngineVsis);
  if (vsi_word || offset == kEngineRegCqArm || offset == kEngineRegCqAck || offset == kEngineRegAeqRepost) {
    stored_[offset] = value;
    return true;
  }
  if (offset == kEngineRegPdInvalidate) InvalidatePd(value);  // the LAN side stores it too
  return false;
}

// The host context address: high half first, the low half takes it. 0
// destroys the CQP; otherwise the engine reads the 64-byte context and
// reports done after its creation time.
void FjelkEngine::TakeHostContext() {
  const std::uint64_t address = std::uint64_t{ctx_high_} << 32 | ctx_low_;
  // The old CQP and its queues go before the new address is examined, so a refused context leaves
  // no CQP behind and the done bit stays 0.
  cqp_valid_ = false;
  tail_ = 0;
  lap_ = true;
  error_ = false;
  pending_.clear();
  cqs_.clear();
  ceqs_.clear();
  aeq_.reset();
  ClearObjects();
  if (address == 0) {
    error_code_ = 0;
    return;
  }
  std::uint8_t ctx[64];
  if (!host_.read_dma(address, ctx, sizeof ctx)) {
    // The major code sits in the upper half, so a failed context read shows as 0x00050000.
    error_code_ = std::uint32_t{kFjelkEngineErrDma} << 16;
    return;
  }
  // Context qword 0 carries the ring size code in bits 8-11, and qword 1 the ring address, which
  // must be nonzero and 128-byte aligned.
  const std::uint32_t code = static_cast<std::uint32_t>(EngineLe64(ctx) >> 8) & 0xFu;
  const std::uint64_t sq = EngineLe64(ctx + 8);
  if (code < 1 || code > 10 || sq == 0 || (sq & 0x7Fu) != 0) {
    // The minor code is the byte offset of the refused field: 0 for the size code, 8 for the ring
    // address. The size code is judged first when both are bad.
    error_code_ = std::uint32_t{kFjelkEngineErrBadField} << 16 | (code < 1 || code > 10 ? 0u : 8u);
    return;
  }
  // Code 1 gives 4 entries and code 10 gives 2048.
  sq_size_ = 1u << (code + 1);
  sq_pa_ = sq;
  cqp_record_ = EngineLe64(ctx + 24);
  cqp_valid_ = true;
  done_at_ns_ = now_ns() + config_.create_ns;
  error_code_ = 0;
  wqes_run_ = 0;
}

// Runs WQEs from the engine's tail while their valid bit matches the pass.
void FjelkEngine::RunRing() {
  // If a host callback made during a WQE leads back to a doorbell write, the loop already running
  // stays the only one to move tail_ and lap_.
  if (running_) return;
  running_ = true;
  // One doorbell runs at most one full lap of the ring.
  for (std::uint32_t n = 0; n < sq_size_; ++n) {
    std::uint8_t raw[64];
    // A failed fetch ends the run without moving the tail, so the next doorbell tries the same
    // slot again.
    if (!host_.read_dma(sq_pa_ + std::uint64_t{tail_} * 64, raw, sizeof raw)) break;
    std::array<std::uint64_t, 8> q{};
    for (std::size_t i = 0; i < 8; ++i) q[i] = EngineLe64(raw + 8 * i);
    // Tells new WQEs from leftovers. In a ring of 4, the first lap wants bit 63 set; after slot 3
    // the tail wraps and lap_ turns false, so old entries with the bit still set stop the loop
    // until software posts them again with it clear.
    if (((q[3] & kEngineValid) != 0) != lap_) break;
    const auto opcode = static_cast<std::uint8_t>((q[3] >> 32) & 0x3Fu);
    ++wqes_run_;
    opcodes_.push_back(opcode);
    Outcome out;
    // An injected failure skips Execute, so the WQE has no effect beyond its error completion. The
    // count was already raised, so 1 means the first WQE.
    if ((config_.error_nth_wqe != 0 && wqes_run_ == config_.error_nth_wqe) ||
        (config_.error_opcode && *config_.error_opcode == opcode)) {
      out.ok = false;
      out.major = kFjelkEngineErrInjected;
      out.minor = opcode;
    } else {
      out = Execute(q, opcode);
    }
    Completion c;
    // Taken before the tail moves, so the completion names the slot of its own WQE.
    c.index = tail_;
    c.op_ret = out.op_ret;
    c.error = !out.ok;
    c.major = out.major;
    c.minor = out.minor;
    tail_ = (tail_ + 1) % sq_size_;
    if (tail_ == 0) lap_ = !lap_;
    Complete(c, out.to_registers);
  }
  running_ = false;
}

FjelkEngine::Outcome FjelkEngine::Execute(const std::array<std::uint64_t, 8>& q, std::uint8_t opcode) {
  Outcome bad;
  bad.ok = false;
  bad.major = kFjelkEngineErrBadField;
  switch (opcode) {
    case kEngineOpQueryFpm: return QueryFpm(q);
    case kEngineOpCommitFpm: return CommitFpm(q);
    case kEngineOpUpdateSds: return UpdateSds(q);
    case kEngineOpStaticPages:
      // Only the function id is checked; a matching request succeeds with no further effect.
      if ((q[2] & 0x3Fu) != host_.hmc_fn_id) {
        bad.minor = 16;
        return bad;
      }
      return {};
    case kEngineOpNop: return {};
    case kEngineOpManageVfPbleBp: return ManageVfPbleBp(q);
    // One opcode creates both kinds of CQ: id 0 is the control completion queue, and other ids
    // belong to the object code.
    case kEngineOpCqCreate: return (q[3] & 0x1FFFFu) != 0 ? CreateIwarpCq(q) : CreateCq(q);
    case kEngineOpCqDestroy: return DestroyCq(q);
    case kEngineOpCeqCreate: return CreateCeq(q, false);
    case kEngineOpCeqDestroy: return CreateCeq(q, true);
    case kEngineOpAeqCreate: return CreateAeq(q, false);
    case kEngineOpAeqDestroy: return CreateAeq(q, true);
    default: {
      Outcome object;
      // The remaining opcodes are offered to the object code, and one it does not take fails with
      // the opcode as minor code.
      if (ExecuteObject(q, opcode, &object)) return object;
      Outcome unknown;
      unknown.ok = false;
      unknown.major = kFjelkEngineErrBadOpcode;
      unknown.minor = opcode;
      return unknown;
    }
  }
}

// Quad 16: HMC function id; quad 32: the 128-byte buffer the profile goes to.
FjelkEngine::Outcome FjelkEngine::QueryFpm(const std::array<std::uint64_t, 8>& q) {
  Outcome bad;
  bad.ok = false;
  bad.major = kFjelkEngineErrBadField;
  if ((q[2] & 0xFFu) != host_.hmc_fn_id) {
    // Byte offset of the refused quad: q[2] lies at 16, just as q[4] gives 32 below.
    bad.minor = 16;
    return bad;
  }
  const FjelkFpmProfile& p = config_.fpm;
  std::uint8_t buf[128] = {};
  EnginePut64(buf, (std::uint64_t{p.first_sd_index} & 0x3FFFu) | (std::uint64_t{p.max_sds} & 0x3FFFu) << 32);
  for (std::size_t type = 0; type < kFjelkFpmTypes; ++type) {
    if (type == 5) continue;  // fixed size and maximum, no qword
    // Qword 0 holds the SD range, so types 0-4 move up by one to qwords 1-5. Type 5 has none,
    // which lets types 6-14 sit at their own number.
    const std::size_t qword = type < 5 ? type + 1 : type;
    std::uint64_t count = p.max_counts[type];
    if (type == 0) count &= 0x7FFFFu;
    if (type == 1) count &= 0x3FFFFu;
    std::uint64_t word = count & 0xFFFFFFFFu;
    // Types 8 and 10 have a fixed object size, so their upper half carries the divisor in place of
    // the log2 size.
    if (type == 8) word |= std::uint64_t{p.type8_divisor} << 32;
    else if (type == 10) word |= std::uint64_t{p.type10_divisor} << 32;
    else word |= std::uint64_t{p.size_log2[type]} << 32;
    EnginePut64(buf + 8 * qword, word);
  }
  EnginePut64(buf + 120, (std::uint64_t{p.hte_multiplier} & 0xFu) << 16 | std::uint64_t{p.type11_factor} << 32);
  if (q[4] == 0 || !host_.write_dma(q[4], buf, sizeof buf)) {
    bad.major = kFjelkEngineErrDma;
    bad.minor = 32;
    return bad;
  }
  return {};
}

// Quad 16: HMC function id; quad 32: the buffer with the counts wanted in
// qwords 0-14. The engine lays the types out in order from the function's
// first SD, each base 512-byte aligned, refuses counts above the maxima or
// a layout beyond its SDs, and answers bases and granted counts in place.
FjelkEngine::Outcome FjelkEngine::CommitFpm(const std::array<std::uint64_t, 8>& q) {
  Outcome bad;
  bad.ok = false;
  bad.major = kFjelkEngineErrBadField;
  if ((q[2] & 0xFFu) != host_.hmc_fn_id) {
    bad.minor = 16;
    return bad;
  }
  std::uint8_t buf[128];
  if (q[4] == 0 || !host_.read_dma(q[4], buf, sizeof buf)) {
    bad.major = kFjelkEngineErrDma;
    bad.minor = 32;
    return bad;
  }
  const FjelkFpmProfile& p = config_.fpm;
  std::array<std::uint32_t, kFjelkFpmTypes> granted{};
  for (std::size_t type = 0; type < kFjelkFpmTypes; ++type) {
    // Only the low 32 bits are the count; the answer later puts the base in the upper half.
    const auto wanted = static_cast<std::uint32_t>(EngineLe64(buf + 8 * type));
    if (type == 5) {
      granted[type] = 1;  // the port bit vector is always there
      continue;
    }
    if (wanted > p.max_counts[type]) {
      // Names the type whose count is too high: type 6 gives 0x106.
      bad.minor = static_cast<std::uint16_t>(0x100 + type);
      return bad;
    }
    granted[type] = wanted;
    // A configured limit lowers the grant without failing the WQE, so software has to read the
    // granted counts back.
    for (const auto& [limited, most] : config_.commit_grant_limits)
      if (limited == type) granted[type] = std::min(granted[type], most);
  }
  std::array<std::uint64_t, kFjelkFpmTypes> base{};
  std::uint64_t at = std::uint64_t{p.first_sd_index} * kEngineSdBytes;
  for (std::size_t type = 0; type < kFjelkFpmTypes; ++type) {
    // Rounds up to the next multiple of 512: 513 becomes 1024, while 512 stays.
    at = (at + 511) & ~std::uint64_t{511};
    base[type] = at;
    at += std::uint64_t{granted[type]} * ObjectSize(type);
  }
  // Measures from the function's first SD. With 32 SDs of 2 MiB the layout may take up to 64 MiB,
  // and an exact fit passes.
  if (at - std::uint64_t{p.first_sd_index} * kEngineSdBytes > std::uint64_t{p.max_sds} * kEngineSdBytes) {
    Outcome full;
    full.ok = false;
    full.major = kFjelkEngineErrNoRoom;
    return full;
  }
  // Bases are answered in 512-byte units, exact because each was aligned above: byte 1024 is
  // written as 2.
  for (std::size_t type = 0; type < kFjelkFpmTypes; ++type)
    EnginePut64(buf + 8 * type, (base[type] / 512) << 32 | granted[type]);
  if (!host_.write_dma(q[4], buf, sizeof buf)) {
    bad.major = kFjelkEngineErrDma;
    bad.minor = 32;
    return bad;
  }
  // Stored only once the answer has reached the host, so a failed commit leaves the earlier counts
  // and bases in force.
  committed_ = granted;
  committed_once_ = true;
  hmc_base_ = base;
  return {};
}

// Entry 1 in quads 0/8 (present with bit 31 of its command), entries 2 and 3
// in quads 32/40 and 48/56 (present with bit 63), the rest (header bits 3:0
// of them) 16 bytes each in the buffer whose address quad 16 carries above
// the function id in bits 5:0. Each sets the shared table's SD named by the
// command's bits 11:0 to the data word.
FjelkEngine::Outcome FjelkEngine::UpdateSds(const std::array<std::uint64_t, 8>& q) {
  Outcome bad;
  bad.ok = false;
  bad.major = kFjelkEngineErrBadField;
  const auto fn = static_cast<std::uint8_t>(q[2] & 0x3Fu);
  const bool vf_function = fn >= 16 && fn <= 47;  // the PF programs its VFs' SDs
  if (fn != host_.hmc_fn_id && !vf_function) {
    bad.minor = 16;
    return bad;
  }
  const std::uint32_t in_buffer = static_cast<std::uint32_t>(q[3] & 0xFu);
  // The function id occupies the low six bits, so the buffer address is a multiple of 64.
  const std::uint64_t buffer = q[2] & ~std::uint64_t{0x3F};
  // The limit of 8 matches the 128-byte array the entries are read into.
  if (in_buffer > 8 || (in_buffer != 0 && buffer == 0)) {
    bad.minor = 24;
    return bad;
  }
  // Collected before anything is applied, so a failed buffer read changes no SD.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> entries;
  if (q[0] & 0x80000000u) entries.emplace_back(q[0], q[1]);
  if (q[4] & kEngineValid) entries.emplace_back(q[4], q[5]);
  if (q[6] & kEngineValid) entries.emplace_back(q[6], q[7]);
  if (in_buffer != 0) {
    std::uint8_t raw[8 * 16];
    if (!host_.read_dma(buffer, raw, 16 * std::size_t{in_buffer})) {
      bad.major = kFjelkEngineErrDma;
      return bad;
    }
    for (std::uint32_t i = 0; i < in_buffer; ++i) entries.emplace_back(EngineLe64(raw + 16 * i), EngineLe64(raw + 16 * i + 8));
  }
  // Applied in order; when one is refused, those before it stay written.
  for (const auto& [command, data] : entries) {
    // Bit 31 is needed in every entry, so the second and third inline ones need it as well as bit
    // 63.
    if ((command & 0x80000000u) == 0) {
      bad.minor = 0x80;
      return bad;
    }
    // SDs of functions 16-47 go to SetVfSd under their function id, the PF's own into the table
    // behind write_sd.
    const bool written = vf_function ? SetVfSd(fn, static_cast<std::uint32_t>(command & 0xFFFu), data)
                                     : host_.write_sd(static_cast<std::uint32_t>(command & 0xFFFu), data);
    if (!written) {
      Outcome room;
      room.ok = false;
      room.major = kFjelkEngineErrNoRoom;
      room.minor = static_cast<std::uint16_t>(command & 0xFFFu);
      return room;
    }
  }
  return {};
}

// CQ create: quad 0 size, quad 8 the context every event names, quad 32
// ring, quad 40 shadow area; header bits 16:0 the CQ id (0: the control
// completion queue), bit 47 mapped through PBLEs (not served), bit 61
// 64-byte entries.
FjelkEngine::Outcome FjelkEngine::CreateCq(const std::array<std::uint64_t, 8>& q) {
  Outcome bad;
  bad.ok = false;
  bad.major = kFjelkEngineErrBadField;
  const auto id = static_cast<std::uint32_t>(q[3] & 0x1FFFFu);
  // An id in use is refused before the other fields are looked at, and the existing queue stays as
  // it was.
  if (cqs_.count(id) != 0) {
    bad.major = kFjelkEngineErrInUse;
    return bad;
  }
  if (q[3] & (1ull << 47)) {
    bad.minor = 47;
    return bad;
  }
  if (q[0] == 0 || q[0] > 0xFFFFF || q[4] == 0 || q[5] == 0) {
    // Minor 0 blames the size in quad 0, minor 32 the ring or the shadow address.
    bad.minor = q[0] == 0 || q[0] > 0xFFFFF ? 0 : 32;
    return bad;
  }
  Queue cq;
  cq.size = static_cast<std::uint32_t>(q[0]);
  cq.context = q[1];
  cq.ring = q[4];
  cq.shadow = q[5];
  cq.wide = (q[3] & (1ull << 61)) != 0;
  // Starts at entry 0 with the valid bit set for the first pass, from the defaults of Queue.
  // DeliverPending divides by size, which the check above keeps from being zero.
  cqs_[id] = cq;
  return {};
}

FjelkEngine::Outcome FjelkEngine::DestroyCq(const std::array<std::uint64_t, 8>& q) {
  const auto id = static_cast<std::uint32_t>(q[3] & 0x1FFFFu);
  auto it = cqs_.find(id);
  if (it == cqs_.end()) {
    Outcome bad;
    bad.ok = false;
    bad.major = kFjelkEngineErrBadField;
    return bad;
  }
  cqs_.erase(it);
  Outcome done;
  // With the control completion queue gone the completion shows in the tail register.
  done.to_registers = id == 0;
  return done;
}

// CEQ create/destroy: quad 16 element count, quad 32 ring; header bits 7:0
// the CEQ id, bit 47 mapped (not served).
FjelkEngine::Outcome FjelkEngine::CreateCeq(const std::array<std::uint64_t, 8>& q, bool destroy) {
  Outcome bad;
  bad.ok = false;
  bad.major = kFjelkEngineErrBadField;
  const auto id = static_cast<std::uint32_t>(q[3] & 0xFFu);
  // Destroying looks at the id alone; an id that does not exist is an error.
  if (destroy) {
    if (ceqs_.erase(id) == 0) return bad;
    return {};
  }
  if (ceqs_.count(id) != 0) {
    bad.major = kFjelkEngineErrInUse;
    return bad;
  }
  if ((q[3] & (1ull << 47)) || q[2] == 0 || q[2] > 0x1FFFF || q[4] == 0) return bad;
  Queue ceq;
  ceq.size = static_cast<std::uint32_t>(q[2]);
  ceq.ring = q[4];
  ceqs_[id] = ceq;
  return {};
}

FjelkEngine::Outcome FjelkEngine::CreateAeq(const std::array<std::uint64_t, 8>& q, bool destroy) {
  Outcome bad;
  bad.ok = false;
  bad.major = kFjelkEngineErrBadField;
  if (destroy) {
    if (!aeq_) return bad;
    aeq_.reset();
    return {};
  }
  // There is one asynchronous event queue and no id, so a second create fails until the first is
  // destroyed.
  if (aeq_) {
    bad.major = kFjelkEngineErrInUse;
    return bad;
  }
  if ((q[3] & (1ull << 47)) || q[2] == 0 || q[2] > 0x7FFFF || q[4] == 0) return bad;
  Queue aeq;
  aeq.size = static_cast<std::uint32_t>(q[2]);
  aeq.ring = q[4];
  aeq_ = aeq;
  return {};
}

// Without a control completion queue a completion shows in the tail
// register (with the error bit and code); with one it becomes an entry
// there once software has given back room.
void FjelkEngine::Complete(const Completion& c, bool to_registers) {
  // Looked up after the WQE has run, so the create of CQ 0 already completes on the new queue,
  // while its destroy sets to_registers.
  if (to_registers || cqs_.count(0) == 0) {
    // A later success clears the error bit, but the code of the last failure stays. Major 2 with
    // minor 16 reads as 0x00020010.
    error_ = c.error;
    if (c.error) error_code_ = std::uint32_t{c.major} << 16 | c.minor;
    return;
  }
  // Goes through the queue even when there is room, which keeps completions in WQE order.
  pending_.push_back(c);
  DeliverPending();
}

void FjelkEngine::DeliverPending() {
  // Every register access of the function comes here: nothing to deliver
  // is the common case.
  if (pending_.empty()) return;
  auto it = cqs_.find(0);
  // Completions still waiting when the control completion queue is destroyed are dropped.
  if (it == cqs_.end()) {
    pending_.clear();
    return;
  }
  Queue& ccq = it->second;
  while (!pending_.empty()) {
    std::uint8_t shadow[8];
    // If the shadow area cannot be read, the completions stay queued for the next register access.
    if (!host_.read_dma(ccq.shadow, shadow, sizeof shadow)) return;
    const std::uint32_t head = static_cast<std::uint32_t>(EngineLe64(shadow)) % ccq.size;
    // Entries written but not given back, counted across the wrap: size 16, producer 2 and head 14
    // give (2 + 16 - 14) % 16 = 4.
    const std::uint32_t outstanding = (ccq.producer + ccq.size - head) % ccq.size;
    // One slot stays free, since a full ring would otherwise have producer equal to head and look
    // empty; 16 slots hold 15 entries.
    if (outstanding >= ccq.size - 1) return;  // never over an entry not given back
    const Completion c = pending_.front();
    pending_.pop_front();
    // A wide entry only changes the stride; the same first 32 bytes are written in both formats.
    const std::uint64_t entry = ccq.ring + std::uint64_t{ccq.producer} * (ccq.wide ? 64 : 32);
    std::uint8_t words[24];
    EnginePut64(words, 0);
    EnginePut64(words + 8, cqp_record_);
    EnginePut64(words + 16, c.op_ret);
    // Bit 63 is the valid bit, bit 55 the error flag, bits 32 and up the WQE's slot, bits 16-31
    // the major code and bits 0-15 the minor.
    const std::uint64_t header = (ccq.polarity ? kEngineValid : 0) | (c.error ? 1ull << 55 : 0) |
                                 std::uint64_t{c.index & 0x3FFFu} << 32 |
                                 (c.error ? std::uint64_t{c.major} << 16 : 0) | c.minor;
    std::uint8_t last[8];
    EnginePut64(last, header);
    // Software polls the valid bit in the last word, so the rest of the entry has to be in memory
    // before it.
    host_.write_dma(entry, words, sizeof words);
    host_.write_dma(entry + 24, last, sizeof last);  // the valid word last
    ccq.producer = (ccq.producer + 1) % ccq.size;
    // Flips at each wrap, so entries left from the previous lap do not pass for new ones.
    if (ccq.producer == 0) ccq.polarity = !ccq.polarity;
  }
}

}  // namespace sim
