// Consuming the engine's event queues: CEQ entries name a CQ with new
// completions, AEQ entries report events on a QP or CQ.
#include "sdk/oxa/adapters/module5/skarv.h"
#include "sdk/oxa/src/device_i.h"

namespace {

// Both consumers work alike: the top bit of the entry at the tail is compared with the queue's
// polarity to tell a new entry from one of the previous pass, and consuming it advances the tail
// and flips the polarity on wrap. The CEQ side acknowledges the CQ itself, while the AEQ side
// leaves reposting to a separate call with a count. No lock is taken, so calls on one queue must
// not overlap.
constexpr std::uint32_t kEventsPfCqAck = 0x131100;
constexpr std::uint32_t kEventsVfCqAck = 0xB000;
constexpr std::uint32_t kEventsPfAeqRepost = 0x131180;
constexpr std::uint32_t kEventsVfAeqRepost = 0xA400;

// Picks the PF or VF register by the device's role. Without hw it does nothing, and a failed write
// is not reported to the caller.
void EventsWrite(const SKARV_DEVICE* dev, std::uint32_t pf, std::uint32_t vf, std::uint32_t value) {
  if (dev->hw == nullptr) return;
  (void)OxaWriteMacRegister32(dev->hw->back_adapter, dev->is_pf != 0 ? pf : vf, value);
}

std::uint64_t EventsField(std::uint64_t word, unsigned lo, unsigned width) {
  // The width must stay below 64, or the shift that builds the mask is undefined. A width of 14
  // gives the mask 0x3FFF.
  return (word >> lo) & ((std::uint64_t{1} << width) - 1);
}

}  // namespace

SKARV_CQ* skarv_sc_process_ceq(SKARV_DEVICE* dev, SKARV_CEQ* ceq) {
  SKARV_RING& ring = ceq->ceq_ring;
  std::uint64_t entry = 0;
  skarv_read_quad(ceq->ceqe_base, ring.tail * 8, &entry);
  if (((entry >> 63) & 1u) != ceq->polarity) return nullptr;
  // The engine's word: followed only when it names a live CQ of this device.
  auto* cq = reinterpret_cast<SKARV_CQ*>(static_cast<std::uintptr_t>(entry << 1));
  // The left shift has dropped the polarity bit and restored the address: 0x8000000000001000
  // becomes 0x2000. The lookup has to come before the signature test, which is the first read
  // through the pointer.
  if (cq == nullptr || !skarv_cq_is_recorded(dev, cq)) return nullptr;
  if (cq->cq_uk.signature != SKARV_CQ_SIGNATURE) return nullptr;
  const SKARV_DEVICE* owner = cq->dev;
  if (owner == nullptr || owner->uk_device.signature != SKARV_DEVICE_SIGNATURE) return nullptr;
  const SKARV_CQP* cqp = owner->cqp;
  if (cqp == nullptr || cqp->signature != SKARV_CQP_SIGNATURE || cqp->sq_base == nullptr) return nullptr;
  if (cqp->dev == nullptr || cqp->dev->uk_device.signature != SKARV_DEVICE_SIGNATURE) return nullptr;
  ring.tail = (ring.tail + 1) % ring.size;
  // In a ring of 4, consuming slot 3 brings the tail to 0, and a polarity of 1 becomes 0, the
  // value expected of entries in the next pass.
  if (ring.tail == 0) ceq->polarity = static_cast<std::uint8_t>(ceq->polarity ^ 1u);
  EventsWrite(dev, kEventsPfCqAck, kEventsVfCqAck, cq->cq_uk.cq_id);
  return cq;
}

SKARV_STATUS skarv_sc_get_next_aeq_entry(SKARV_AEQ* aeq, SKARV_AEQ_ENTRY_INFO* info) {
  SKARV_RING& ring = aeq->aeq_ring;
  const std::uint8_t* entry = reinterpret_cast<const std::uint8_t*>(aeq->aeqe_base) + std::size_t{ring.tail} * 16;
  std::uint64_t q0 = 0, q8 = 0;
  skarv_read_quad(entry, 0, &q0);
  skarv_read_quad(entry, 8, &q8);
  if (((q8 >> 63) & 1u) != aeq->polarity) return SKARV_ERR_QUEUE_EMPTY;
  skarv_dump_buffer(aeq->dev, 0x1000, "AEQ_ENTRY", entry, 16);
  *info = SKARV_AEQ_ENTRY_INFO{};
  // The record was cleared just above, so flags from an earlier event cannot linger. On an empty
  // queue info is left untouched.
  info->qp_cq_id = static_cast<std::uint32_t>(EventsField(q8, 0, 18));
  info->ae_id = static_cast<std::uint16_t>(EventsField(q8, 34, 16));
  info->code4 = static_cast<std::uint8_t>(EventsField(q8, 57, 4));
  info->code3 = static_cast<std::uint8_t>(EventsField(q8, 54, 3));
  info->value2 = static_cast<std::uint8_t>(EventsField(q8, 61, 2));
  info->flag_33 = static_cast<std::uint8_t>(EventsField(q8, 33, 1));
  const auto source = static_cast<std::uint32_t>(EventsField(q8, 50, 4));
  const auto wqe_index = static_cast<std::uint16_t>(EventsField(q8, 18, 14));
  // Source 5 sets qp and from_src_5_7 and keeps the WQE index; source 9 sets qp and from_src_9_11
  // but reports index 0.
  if ((source & 1u) != 0) {  // 1, 3, 5, ..., 15: a QP
    info->qp = 1;
    info->compl_ctx = q0;
    info->wqe_idx = source <= 7 ? wqe_index : 0;
    if (source == 5 || source == 7) info->from_src_5_7 = 1;
    if (source == 9 || source == 11) info->from_src_9_11 = 1;
    if (source == 13 || source == 15) info->from_src_13_15 = 1;
  } else if ((source & 3u) == 2) {  // 2, 6, 10, 14: a CQ
    // A CQ's context arrives halved, as in CEQ entries, and is doubled; a QP's is taken as it is.
    info->cq = 1;
    info->compl_ctx = q0 << 1;
  }
  // Sources 0, 4, 8 and 12 set neither qp nor cq, yet their entries are consumed and returned as
  // well.
  ring.tail = (ring.tail + 1) % ring.size;
  if (ring.tail == 0) aeq->polarity = static_cast<std::uint8_t>(aeq->polarity ^ 1u);
  return SKARV_SUCCESS;
}

SKARV_STATUS skarv_sc_repost_aeq_entries(SKARV_DEVICE* dev, std::uint32_t count) {
  // A larger total has to be split by the caller: 300 entries take one call with 255 and one with
  // 45.
  if (count > 255) return SKARV_ERR_INVALID_SIZE;
  EventsWrite(dev, kEventsPfAeqRepost, kEventsVfAeqRepost, count);
  return SKARV_SUCCESS;
}
