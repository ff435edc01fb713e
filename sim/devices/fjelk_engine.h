// The protocol engine of one simulated 40G function, as far as its control
// path goes: the control QP (host context, done bit in virtual time, the
// send ring run from the doorbell), completions (the tail and error-code
// registers until a control completion queue exists, then entries on it),
// the function-private-memory profile with its query and commit, segment
// descriptor updates into the table the LAN side uses too, and the creation
// of the control completion queue, event queues and the asynchronous event
// queue.
//
// Registers:
//   0x8000                 CQP doorbell (software's ring head)
//   0x8080                 CQP tail: bits 10:0 the engine's tail, bit 31 error
//   0x8100                 CQP done: 1 once the host context was taken
//   0x8180 / 0x8200        CQP host context address low / high; writing the
//                          low half takes the address (0 destroys the CQP)
//   0x8880                 CQP error code: bits 31:16 major, bits 15:0 minor
//   0xB81A0                bit 0: the engine is enabled in this function
//   0x20D800 + 4v          VSI v's RDMA (bit 1) and UDA (bits 2, 3, 5) bits
//   0x209800 + 4v          VSI v's loopback (bit 20)
//   0x131080, 0x131100     CQ arm and acknowledge doorbells (stored)
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace sim {

inline constexpr std::size_t kFjelkFpmTypes = 15;

// What firmware reports of the function's private memory: per object type
// its maximum count and log2 object size (types 5, 8, 10 and 14 have fixed
// sizes), the SDs the function may use and the count rules' parameters.
struct FjelkFpmProfile {
  std::uint16_t first_sd_index = 0;
  std::uint32_t max_sds = 32;
  std::array<std::uint32_t, kFjelkFpmTypes> max_counts = {16384, 32768, 16,   65536, 64,  1,     65536, 32768,
                                                          32768, 524288, 524288, 16384, 1024, 1024, 0x100000};
  std::array<std::uint8_t, kFjelkFpmTypes> size_log2 = {9, 5, 7, 5, 12, 13, 6, 7, 2, 6, 2, 7, 7, 7, 3};
  std::uint32_t type8_divisor = 64;
  std::uint32_t type10_divisor = 8;
  std::uint8_t hte_multiplier = 2;   // 4 bits
  std::uint16_t type11_factor = 16;
};

struct FjelkEngineConfig {
  bool enabled = true;                // 0xB81A0 bit 0
  FjelkFpmProfile fpm;
  std::uint64_t create_ns = 20'000;   // host context taken to done bit
  // Knobs.
  bool cqp_never_done = false;        // the done bit never sets
  std::uint32_t error_nth_wqe = 0;    // the n-th WQE since the CQP's creation fails (0: none)
  std::optional<std::uint8_t> error_opcode;  // every WQE of this opcode fails
  // A commit grants at most this many objects of a type (type, most).
  std::vector<std::pair<std::uint8_t, std::uint32_t>> commit_grant_limits;
  // The n-th completion the data path would write (counted from 1 over the
  // engine's life) is lost: never written, the next one takes its slot
  // (0: none).
  std::uint32_t lost_completion = 0;
  // The n-th frame taken for a receive queue (from 1) is placed with its
  // middle byte inverted (0: none).
  std::uint32_t corrupt_receive = 0;
  // Virtual time the engine takes for each SQ WQE (0: a doorbell runs the
  // SQ at once). Paced, an SQ goes on while it finds valid WQEs and goes
  // idle at the first it does not; only a doorbell wakes it again.
  std::uint64_t sq_wqe_ns = 0;
};

// Error codes of a failed WQE (major << 16 | minor in the error register and
// the completion).
inline constexpr std::uint16_t kFjelkEngineErrBadOpcode = 0x0001;
inline constexpr std::uint16_t kFjelkEngineErrBadField = 0x0002;
inline constexpr std::uint16_t kFjelkEngineErrNoRoom = 0x0003;
inline constexpr std::uint16_t kFjelkEngineErrInUse = 0x0004;
inline constexpr std::uint16_t kFjelkEngineErrDma = 0x0005;
inline constexpr std::uint16_t kFjelkEngineErrInjected = 0x00FF;

struct FjelkEngineHost {
  std::function<bool(std::uint64_t, void*, std::size_t)> read_dma;
  std::function<bool(std::uint64_t, const void*, std::size_t)> write_dma;
  std::function<std::uint64_t(std::uint32_t)> read_sd;   // the shared segment descriptor table
  std::function<bool(std::uint32_t, std::uint64_t)> write_sd;
  std::uint8_t hmc_fn_id = 0;  // the PF's own HMC function id
  // The data path: the port's MAC, and a frame (without FCS) the engine
  // sends out of the port.
  std::function<std::array<std::uint8_t, 6>()> port_mac;
  std::function<void(const std::vector<std::uint8_t>&)> transmit;
};

class FjelkEngine {
 public:
  FjelkEngine(FjelkEngineConfig config, FjelkEngineHost host);

  // Register accesses the engine serves; false leaves them to the register file.
  bool Read(std::uint32_t offset, std::uint32_t* value);
  bool Write(std::uint32_t offset, std::uint32_t value);
  // PF, core or global reset: the CQP and every queue are gone.
  void Reset();

  // What a test can see of the engine.
  struct Queue {
    std::uint64_t ring = 0;
    std::uint32_t size = 0;
    std::uint64_t shadow = 0;     // CQs: shadow area
    std::uint64_t context = 0;    // CQs: quad 8 of the create WQE
    bool wide = false;            // CQs: 64-byte entries
    std::uint32_t producer = 0;   // next entry the engine writes
    bool polarity = true;         // valid bit of the current pass
  };
  bool cqp_done() const;
  std::uint32_t wqes_run() const { return wqes_run_; }
  const std::vector<std::uint8_t>& opcodes_run() const { return opcodes_; }
  const std::array<std::uint32_t, kFjelkFpmTypes>& committed_counts() const { return committed_; }
  bool committed() const { return committed_once_; }
  const std::map<std::uint32_t, Queue>& cqs() const { return cqs_; }
  const std::map<std::uint32_t, Queue>& ceqs() const { return ceqs_; }
  bool has_aeq() const { return aeq_.has_value(); }
  std::size_t pending_completions() const { return pending_.size(); }

 private:
  struct Completion {
    std::uint32_t index = 0;
    std::uint32_t op_ret = 0;
    bool error = false;
    std::uint16_t major = 0, minor = 0;
  };
  struct Outcome {
    bool ok = true;
    std::uint16_t major = 0, minor = 0;
    std::uint32_t op_ret = 0;
    bool to_registers = false;  // reported by the tail register even with a CCQ
  };

  void TakeHostContext();
  void RunRing();
  Outcome Execute(const std::array<std::uint64_t, 8>& q, std::uint8_t opcode);
  Outcome QueryFpm(const std::array<std::uint64_t, 8>& q);
  Outcome CommitFpm(const std::array<std::uint64_t, 8>& q);
  Outcome UpdateSds(const std::array<std::uint64_t, 8>& q);
  Outcome CreateCq(const std::array<std::uint64_t, 8>& q);
  Outcome DestroyCq(const std::array<std::uint64_t, 8>& q);
  Outcome CreateCeq(const std::array<std::uint64_t, 8>& q, bool destroy);
  Outcome CreateAeq(const std::array<std::uint64_t, 8>& q, bool destroy);
  void Complete(const Completion& c, bool to_registers);
  void DeliverPending();
  std::uint64_t ObjectSize(std::size_t type) const;

  FjelkEngineConfig config_;
  FjelkEngineHost host_;
  // CQP.
  std::uint32_t ctx_low_ = 0, ctx_high_ = 0;
  bool cqp_valid_ = false;
  std::uint64_t done_at_ns_ = 0;
  std::uint64_t sq_pa_ = 0;
  std::uint32_t sq_size_ = 0;
  std::uint64_t cqp_record_ = 0;   // host context qword 3, carried by every CCQ entry
  std::uint32_t tail_ = 0;
  bool lap_ = true;                // valid bit of the current pass over the ring
  bool error_ = false;
  std::uint32_t error_code_ = 0;
  std::uint32_t wqes_run_ = 0;
  std::vector<std::uint8_t> opcodes_;
  bool running_ = false;
  // FPM.
  std::array<std::uint32_t, kFjelkFpmTypes> committed_{};
  bool committed_once_ = false;
  // Queues by id (CQ 0 is the control completion queue).
  std::map<std::uint32_t, Queue> cqs_;
  std::map<std::uint32_t, Queue> ceqs_;
  std::optional<Queue> aeq_;
  std::deque<Completion> pending_;  // waiting for room on the CCQ
  std::map<std::uint32_t, std::uint32_t> stored_;  // VSI bits, doorbells

  // ---- the engine's objects: QPs, CQs, STags and its tables ----
 public:
  // A QP as its create left it: the host context is copied into the QP's
  // HMC object and these fields are decoded from that copy.
  struct Qp {
    std::uint64_t context = 0;     // host address of the QP's HMC object
    std::uint64_t shadow = 0;      // shadow area (quad 40 of the create)
    std::uint64_t sq = 0, rq = 0;  // ring bus addresses (image quads 8, 16)
    std::uint32_t sq_slots = 0;    // SQ in 32-byte slots: 4 << image quad 24 bits 12-15
    std::uint32_t rq_wqes = 0;     // RQ WQEs: (4 << quad 24 bits 8-11) 32-byte units / WQE size
    std::uint32_t rq_wqe_bytes = 0;  // 32 << image quad 0 bits 8-9
    std::uint32_t send_cq = 0, receive_cq = 0;  // image quad 136 bits 0-16 and 32-48
    std::uint64_t completion_context = 0;       // image quad 168, copied into every CQE of the QP
    std::uint16_t local_port = 0, remote_port = 0;  // image quad 24 bits 32-47, 48-63
    std::uint32_t local_ip = 0, remote_ip = 0;      // image quad 32 bits 32-63, 0-31
    std::uint16_t arp_index = 0;                    // image quad 48 bits 48-59
    std::uint16_t pd_id = 0;                        // image quad 56 bits 48-62
    std::uint8_t type = 0;                          // create header bits 48-49
    bool sq_flushed = false, rq_flushed = false;
    std::uint32_t sq_tail = 1;  // the engine's SQ tail (slot 0 of the first lap is never used)
  };
  // An STag by index (bits 31:8 of the tag).
  struct Stag {
    bool region = true;       // allocated as a memory region (else a window)
    bool registered = false;  // a region was registered on it
    std::uint16_t pd_id = 0;
    std::uint8_t key = 0;
    std::uint8_t access = 0;  // header bits 48-52
    std::uint64_t length = 0;
    std::uint64_t address = 0;  // bus address of the region
    std::uint64_t va = 0;       // virtual address (address type 1) or first-byte offset
    bool virtual_addressed = false;
    std::uint64_t context = 0;  // host address of the STag's HMC object
  };
  struct ArpEntry {
    std::array<std::uint8_t, 6> mac{};
    std::uint32_t reach = 0;
    bool permanent = false;
  };
  struct MacIpEntry {
    bool has_mac = false;
    std::array<std::uint8_t, 6> mac{};
  };
  const std::map<std::uint32_t, Qp>& qps() const { return qps_; }
  const std::map<std::uint32_t, Stag>& stags() const { return stags_; }
  const std::map<std::uint16_t, ArpEntry>& arp_entries() const { return arp_; }
  const std::map<std::uint8_t, MacIpEntry>& mac_ip_entries() const { return mac_ip_; }
  // Ports set in the port bit vector, read through the HMC (empty when the
  // vector is not backed).
  std::vector<std::uint16_t> apbvt_ports();
  std::size_t pd_cache_size() const { return pd_cache_.size(); }
  // Host address of byte `offset` of object `index` of HMC type `type`, as
  // the engine reaches it: committed counts and bases, the SD table, PD
  // pages read from host memory and cached until invalidated.
  bool ResolveHmc(std::size_t type, std::uint32_t index, std::uint64_t offset, std::uint64_t* address);

 private:
  bool ExecuteObject(const std::array<std::uint64_t, 8>& q, std::uint8_t opcode, Outcome* out);
  Outcome CreateQp(const std::array<std::uint64_t, 8>& q, bool modify);
  Outcome DestroyQp(const std::array<std::uint64_t, 8>& q);
  Outcome FlushQp(const std::array<std::uint64_t, 8>& q);
  Outcome UploadQp(const std::array<std::uint64_t, 8>& q);
  bool LoadQp(std::uint64_t context, Qp* qp);
  Outcome CreateIwarpCq(const std::array<std::uint64_t, 8>& q);
  Outcome ModifyCq(const std::array<std::uint64_t, 8>& q);
  Outcome AllocStag(const std::array<std::uint64_t, 8>& q);
  Outcome RegisterStag(const std::array<std::uint64_t, 8>& q);
  Outcome DeallocStag(const std::array<std::uint64_t, 8>& q);
  Outcome QueryStag(const std::array<std::uint64_t, 8>& q);
  Outcome ManageArp(const std::array<std::uint64_t, 8>& q);
  Outcome ManageApbvt(const std::array<std::uint64_t, 8>& q);
  Outcome AllocateMacIp();
  Outcome ManageMacIp(const std::array<std::uint64_t, 8>& q);
  void InvalidatePd(std::uint32_t value);
  void ClearObjects();
  static Outcome Fail(std::uint16_t major, std::uint16_t minor);

  std::array<std::uint64_t, kFjelkFpmTypes> hmc_base_{};  // committed bases (bytes)
  std::map<std::uint64_t, std::uint64_t> pd_cache_;       // (SD << 9 | slot) -> PD descriptor
  std::map<std::uint32_t, Qp> qps_;
  std::map<std::uint32_t, Stag> stags_;
  std::map<std::uint16_t, ArpEntry> arp_;
  std::map<std::uint8_t, MacIpEntry> mac_ip_;  // allocated local MAC/IP entries

  // ---- the data path: send queues, frames, receive queues, completions ----
 public:
  // Error codes of data-path completions (major) and AEQ event ids.
  static constexpr std::uint16_t kDataErrStag = 0x0006;  // a fragment's STag does not allow the access
  static constexpr std::uint16_t kDataAeNoRqWqe = 0x0102;
  static constexpr std::uint16_t kDataAeCqFull = 0x0103;
  static constexpr std::uint16_t kDataAeNoCq = 0x0104;
  std::uint32_t qp_doorbells() const { return qp_doorbells_; }
  std::uint32_t sq_wqes_run() const { return sq_wqes_run_; }
  std::uint32_t frames_sent() const { return frames_sent_; }
  std::uint32_t frames_looped() const { return frames_looped_; }
  std::uint32_t frames_unmatched() const { return frames_unmatched_; }
  std::uint32_t completions_written() const { return completions_written_; }
  std::uint32_t async_events() const { return async_events_; }
  std::uint32_t cq_overflows() const { return cq_overflows_; }
  // A frame (without FCS) arriving for the engine.
  void Receive(const std::vector<std::uint8_t>& frame);
  // The QP and CQ doorbells.
  static bool IsDataDoorbell(std::uint32_t offset) { return offset == 0x4E3000 || offset == 0x4C4200; }

 private:
  // What the data path keeps of a QP beside its context.
  struct DataQp {
    std::uint64_t context = 0, shadow = 0;  // the QP these belong to
    bool sq_lap = true;                     // valid bit of the SQ's current lap
    bool sq_error = false, rq_error = false;
    std::uint32_t rq_next = 0;  // oldest receive WQE not yet filled
    bool rq_lap = true;
    std::uint32_t sent_bytes = 0;  // TCP sequence number
    bool sq_running = false;       // paced SQ: woken and not yet idle
    std::uint64_t sq_clock_ns = 0;  // paced SQ: when its next WQE may start
  };
  DataQp& DataState(std::uint32_t id, const Qp& qp);
  bool WriteData(std::uint32_t offset, std::uint32_t value);
  bool VsiLoopback() const;
  bool StagRange(std::uint32_t stag, std::uint16_t pd, std::uint64_t to, std::uint32_t len,
                 std::uint64_t* address) const;
  void RaiseAeq(std::uint64_t context, std::uint32_t id, std::uint32_t wqe, std::uint16_t event,
                std::uint64_t source);
  bool WriteCqe(std::uint32_t cq_id, const std::array<std::uint64_t, 4>& q);
  void CompleteSend(std::uint32_t id, const Qp& qp, std::uint32_t slot, std::uint8_t opcode, std::uint16_t major,
                    std::uint16_t minor);
  std::uint32_t RunSq(std::uint32_t id, std::uint32_t most = 0xFFFFFFFFu);
  void Transmit(std::uint32_t id, const Qp& qp, const std::vector<std::uint8_t>& payload);
  void Deliver(std::uint32_t id, Qp& qp, const std::uint8_t* payload, std::size_t length);

  std::map<std::uint32_t, DataQp> data_qps_;
  std::uint32_t qp_doorbells_ = 0, sq_wqes_run_ = 0, frames_sent_ = 0, frames_looped_ = 0, frames_unmatched_ = 0,
                completions_written_ = 0, async_events_ = 0, cq_overflows_ = 0;
  std::uint32_t ip_id_ = 0;
  std::uint32_t completions_offered_ = 0;  // completions the data path had to write, lost ones too
  std::uint32_t receives_taken_ = 0;       // frames taken for a receive queue

  // ---- the VF functions' segment descriptors and PBLE page descriptors ----
 public:
  // SD j of VF HMC function fn (16-47) as the PF's SD updates set it (0:
  // never set).
  std::uint64_t vf_sd(std::uint8_t fn, std::uint32_t sd) const;
  // PD descriptors of VF PBLE pages entered by MANAGE VF_PBLE_BP, by
  // (SD << 9 | slot).
  const std::map<std::uint64_t, std::uint64_t>& vf_pble_pds() const { return vf_pble_pds_; }

 private:
  bool SetVfSd(std::uint8_t fn, std::uint32_t sd, std::uint64_t data);
  Outcome ManageVfPbleBp(const std::array<std::uint64_t, 8>& q);
  std::map<std::uint32_t, std::uint64_t> vf_sds_;           // (fn << 12 | SD) -> SD data
  std::map<std::uint64_t, std::uint64_t> vf_pble_pds_;

  // ---- paced send queues ----
  void WakeSq(std::uint32_t id);
  void PaceSqs();
  bool pacing_ = false;
};

}  // namespace sim
