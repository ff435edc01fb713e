// A switch PF's VF management: the queues, interrupt vectors, rate limiters
// and queue-map slots each VF gets, its lport and default address, putting a
// VF's resources back after a reset, and the PF's answers to a VF's
// messages (interrupt vectors, VLAN and address requests, lport state).
#include "sdk/oxa/adapters/module6/swiv_pf_iov.h"

#include "sdk/oxa/adapters/module6/swiv_api.h"
#include "sdk/oxa/adapters/module6/swiv_common.h"
#include "sdk/oxa/adapters/module6/swiv_tlv.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicegen_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

namespace {

// PF register numbers (32-bit register indices; q = queue, v = VSI, n = VF).
constexpr std::uint32_t SWIV_IOV_REG_RSS_KEY = 0x800;      // + 16v + k
constexpr std::uint32_t SWIV_IOV_REG_RETA = 0x1000;        // + 32v + k
constexpr std::uint32_t SWIV_IOV_REG_RATE_CREDIT = 0x2000;  // + n
constexpr std::uint32_t SWIV_IOV_REG_RATE_MAX_CREDIT = 0x2040;
constexpr std::uint32_t SWIV_IOV_REG_RATE = 0x2080;
constexpr std::uint32_t SWIV_IOV_REG_MRQC = 0x2100;  // + v
constexpr std::uint32_t SWIV_IOV_REG_TX_MAP = 0x2800;
constexpr std::uint32_t SWIV_IOV_REG_RX_MAP = 0x3000;
constexpr std::uint32_t SWIV_IOV_REG_RXQCTL = 0x4006;
constexpr std::uint32_t SWIV_IOV_REG_RXDCTL = 0x4007;
constexpr std::uint32_t SWIV_IOV_REG_TX_BASE_LOW = 0x8000;
constexpr std::uint32_t SWIV_IOV_REG_TX_BASE_HIGH = 0x8001;
constexpr std::uint32_t SWIV_IOV_REG_TX_RING_LENGTH = 0x8002;
constexpr std::uint32_t SWIV_IOV_REG_TXDCTL = 0x8006;
constexpr std::uint32_t SWIV_IOV_REG_TXQCTL = 0x8007;
constexpr std::uint32_t SWIV_IOV_REG_MSIX_VECTOR_CTRL = 0x11003;  // + 4i
constexpr std::uint32_t SWIV_IOV_REG_ITR_LINK = 0x12800;          // + 2i
constexpr std::uint32_t SWIV_IOV_REG_VLAN_TABLE = 0x14000;        // + 128v + w
constexpr std::uint32_t SWIV_IOV_REG_VF_WINDOW = 0x18000;         // + 16n
constexpr std::uint32_t SWIV_IOV_REG_VF_EVENTS = 0x18846;         // + n / 32
// Each queue owns a block of 0x40 registers, so a per-queue register is its queue 0 number plus
// 0x40 times the queue: TXDCTL of queue 128 is 0x8006 + 0x2000 = 0xA006.
constexpr std::uint32_t SWIV_IOV_QUEUE_STRIDE = 0x40;

constexpr std::uint32_t SWIV_IOV_QUEUES = 256;
constexpr std::uint32_t SWIV_IOV_FIRST_VF_QUEUE = 128;  // queues 128 up can go to VFs
// Enough for either stride: 8 VFs of 256 slots or 64 VFs of 32 slots both come to 2048.
constexpr std::uint32_t SWIV_IOV_MAP_SLOTS = 2048;
constexpr std::uint32_t SWIV_IOV_FIRST_VF_VECTOR = 256;
// VF vectors run from 256 to 767, which is 512 in all: 64 pools of 8, 32 of 16 or 16 of 32.
constexpr std::uint32_t SWIV_IOV_LAST_LINK = 767;
constexpr std::uint32_t SWIV_IOV_WINDOW_WORDS = 16;
constexpr std::uint32_t SWIV_IOV_VLAN_WORDS = 128;
constexpr std::uint32_t SWIV_IOV_RETA_WORDS = 32;
constexpr std::uint32_t SWIV_IOV_RSS_KEY_WORDS = 10;
constexpr std::uint32_t SWIV_IOV_MAX_VSI = 64;
constexpr std::uint32_t SWIV_IOV_PF_TXQCTL = 0x1000003F;
constexpr std::uint32_t SWIV_IOV_PF_RXQCTL = 0xFC;
constexpr std::uint32_t SWIV_IOV_VF_TXQCTL = 0x40;
constexpr std::uint32_t SWIV_IOV_VF_RXQCTL = 0x100;
constexpr std::uint32_t SWIV_IOV_VF_RXDCTL = 0x201;
constexpr std::uint32_t SWIV_IOV_TXDCTL_ENABLE = 0x4000;
constexpr std::uint32_t SWIV_IOV_CREDIT_FULL = 0x1FFFFF;
constexpr std::uint32_t SWIV_IOV_CREDIT_RATED = 0x10000;
constexpr std::uint32_t SWIV_IOV_RATE_UNLIMITED = 0xFFFF;
constexpr int SWIV_IOV_RATE_MAX = 100000;
constexpr int SWIV_IOV_RATE_HALVED = 4000;
constexpr std::uint32_t SWIV_IOV_DRAIN_POLLS = 10;
constexpr std::uint32_t SWIV_IOV_DRAIN_POLL_US = 100;
constexpr std::uint16_t SWIV_IOV_VLAN_PORT = 0x8000;  // PF to VF: the port VLAN overrides
constexpr std::uint32_t SWIV_IOV_DEBUG_ENTRY = 0x00010000;

void SwivIovEnter(const char* name) { OxaDebugPrint(SWIV_IOV_DEBUG_ENTRY, "Entering %s\n", name); }

std::uint32_t SwivIovRead(swiv_hw* hw, std::uint32_t reg) { return OxaReadMacRegister32Value(hw->back, reg); }

// The write's result is dropped, so the status codes of the operations below say nothing about
// failed register access.
void SwivIovWrite(swiv_hw* hw, std::uint32_t reg, std::uint32_t value) {
  (void)OxaWriteMacRegister32(hw->back, reg, value);
}

std::uint32_t SwivIovQueueReg(std::uint32_t base, std::uint32_t queue) { return base + SWIV_IOV_QUEUE_STRIDE * queue; }

// Stores in entry `link` the vector that follows it in the interrupt chain. Entries are two
// registers apart, so entry 256 is register 0x12A00.
void SwivIovLink(swiv_hw* hw, std::uint32_t link, std::uint32_t vector) {
  SwivIovWrite(hw, SWIV_IOV_REG_ITR_LINK + 2 * link, vector);
}

// The transmit and receive maps are written as a pair so that a slot leads to the same queue in
// both directions.
void SwivIovMapSlot(swiv_hw* hw, std::uint32_t slot, std::uint32_t queue) {
  SwivIovWrite(hw, SWIV_IOV_REG_TX_MAP + slot, queue);
  SwivIovWrite(hw, SWIV_IOV_REG_RX_MAP + slot, queue);
}

void SwivIovRateLimiterOff(swiv_hw* hw, std::uint32_t vf) {
  SwivIovWrite(hw, SWIV_IOV_REG_RATE_MAX_CREDIT + vf, 0);
  SwivIovWrite(hw, SWIV_IOV_REG_RATE + vf, 0);
  SwivIovWrite(hw, SWIV_IOV_REG_RATE_CREDIT + vf, SWIV_IOV_CREDIT_FULL);
}

// The VF queue programming of resource spreading and clearing.
void SwivIovVfQueue(swiv_hw* hw, std::uint32_t q, std::uint32_t vf, std::uint16_t vid) {
  // Clears the transmit enable bit before the queue's owner and VLAN change in the next write.
  SwivIovWrite(hw, SwivIovQueueReg(SWIV_IOV_REG_TXDCTL, q), 0);
  // The VF number goes in twice, at bit 10 and at bit 0, with the VLAN from bit 16 up. VF 3 on
  // VLAN 5 gives 0x50C43. VF numbers stay below 64, so they can't run into the 0x40 bit.
  SwivIovWrite(hw, SwivIovQueueReg(SWIV_IOV_REG_TXQCTL, q),
               static_cast<std::uint32_t>(vid) << 16 | vf << 10 | SWIV_IOV_VF_TXQCTL | vf);
  SwivIovWrite(hw, SwivIovQueueReg(SWIV_IOV_REG_RXDCTL, q), SWIV_IOV_VF_RXDCTL);
  // VF 3 gives 0x10C. The largest VF number, 63, shifts to 0xFC and so stays clear of the 0x100
  // bit.
  SwivIovWrite(hw, SwivIovQueueReg(SWIV_IOV_REG_RXQCTL, q), vf << 2 | SWIV_IOV_VF_RXQCTL);
}

// Refuses group addresses (lowest bit of the first byte set) and the all-zero address, which in a
// VF record means that none was given.
bool SwivIovIsValidUnicast(const std::uint8_t* mac) {
  if (mac[0] & 0x01) return false;
  for (int i = 0; i < 6; ++i)
    if (mac[i] != 0) return true;
  return false;
}

bool SwivIovSameMac(const std::uint8_t* a, const std::uint8_t* b) {
  for (int i = 0; i < 6; ++i)
    if (a[i] != b[i]) return false;
  return true;
}

// The queue base words that carry the VF's address (0 for none).
void SwivIovMacWords(const std::uint8_t* mac, std::uint32_t* low, std::uint32_t* high) {
  *low = 0;
  *high = 0;
  // Both words stay 0 when there is no usable address. Otherwise 02:11:22:33:44:55 gives low
  // 0x33445500 and high 0xFF021122; the 0xFF top byte makes the high word nonzero whenever an
  // address is present.
  if (!SwivIovIsValidUnicast(mac)) return;
  *low = static_cast<std::uint32_t>(mac[3]) << 24 | static_cast<std::uint32_t>(mac[4]) << 16 |
         static_cast<std::uint32_t>(mac[5]) << 8;
  *high = 0xFF000000u | static_cast<std::uint32_t>(mac[0]) << 16 | static_cast<std::uint32_t>(mac[1]) << 8 | mac[2];
}

// True as soon as one of bits 4-7 is set: 0x0F only has permissions, while 0x8F is enabled in mode
// 3.
bool SwivIovLportEnabled(const swiv_vf_info* vf) { return vf->flags > SWIV_VF_FLAGS_ALLOWED; }

// The upper half of dglort_map is a mask and the lower half the value to match. With 0xFF004000,
// glort 0x4005 is inside and 0x4105 is not.
bool SwivIovGlortInMap(const swiv_hw* hw, std::uint16_t glort) {
  return (glort & (hw->dglort_map >> 16)) == (hw->dglort_map & 0xFFFF);
}

// Switches exactly one lport, the count of 1 in the call. An empty slot is reported as
// SWIV_NOT_SUPPORTED.
std::int32_t SwivIovLportState(swiv_hw* hw, std::uint16_t glort, bool enable) {
  if (hw->mac_ops.update_lport_state == nullptr) return SWIV_NOT_SUPPORTED;
  return hw->mac_ops.update_lport_state(hw, glort, 1, enable);
}

std::int32_t SwivIovXcastMode(swiv_hw* hw, std::uint16_t glort, std::uint8_t mode) {
  if (hw->mac_ops.update_xcast_mode == nullptr) return SWIV_NOT_SUPPORTED;
  return hw->mac_ops.update_xcast_mode(hw, glort, mode);
}

// A mailbox with no enqueue operation reports SWIV_MBX_CLOSED, the same code that the
// default-address push takes to mean that nobody listens.
std::int32_t SwivIovEnqueue(swiv_hw* hw, swiv_mailbox* mbx, const std::uint32_t* msg) {
  if (mbx->ops.enqueue_message == nullptr) return SWIV_MBX_CLOSED;
  return mbx->ops.enqueue_message(hw, mbx, msg);
}

// The lport-state message to a VF: ready, or (without the flag) not ready.
std::int32_t SwivIovSendLportState(swiv_hw* hw, swiv_mailbox* mbx, bool ready) {
  std::uint32_t msg[4] = {};
  (void)swiv_tlv_msg_init(msg, SWIV_VF_MSG_LPORT_STATE);
  if (ready) (void)swiv_tlv_attr_put_bool(msg, SWIV_LPORT_STATE_ATTR_READY);
  return SwivIovEnqueue(hw, mbx, msg);
}

// Valid only for a mailbox embedded in a swiv_vf_info, where it is the first member; the header
// asserts that offset. Any other mailbox would be read as a VF record.
swiv_vf_info* SwivIovRecord(swiv_mailbox* mbx) { return reinterpret_cast<swiv_vf_info*>(mbx); }

}  // namespace

// Shares out the 128 queues from 128 up. At each limit the product is exactly 128 (64 x 2, 32 x 4,
// 16 x 8, 8 x 16), so the VFs' queues never reach below queue 128.
std::uint16_t swiv_pool_queue_count(std::uint16_t pools) {
  if (pools > 32) return 2;
  if (pools > 16) return 4;
  if (pools > 8) return 8;
  return 16;
}

std::uint16_t swiv_pool_vector_count(std::uint16_t pools) {
  if (pools > 32) return 8;
  if (pools > 16) return 16;
  return 32;
}

// VF queues are packed against the top of the range, so the last VF ends at queue 255. With 4 VFs
// in 16 pools each gets 8 queues: VF 0 starts at 224 and VF 3 at 248. The index must be below
// num_vfs.
std::uint16_t swiv_vf_first_queue(const swiv_hw* hw, std::uint16_t vf) {
  return static_cast<std::uint16_t>(SWIV_IOV_QUEUES - (hw->num_vfs - vf) * swiv_pool_queue_count(hw->num_pools));
}

// Vectors count upwards from 256, unlike the queues. In 16 pools each VF has 32, so VF 3 starts at
// 352.
std::uint16_t swiv_vf_first_vector(const swiv_hw* hw, std::uint16_t vf) {
  return static_cast<std::uint16_t>(SWIV_IOV_FIRST_VF_VECTOR + vf * swiv_pool_vector_count(hw->num_pools));
}

// Up to 8 VFs get 256 map slots each, more get 32. It depends on the VF count, not the pool count,
// so changing num_vfs moves every VF's slots except VF 0's.
std::uint16_t swiv_vf_map_stride(const swiv_hw* hw) { return hw->num_vfs < 9 ? 256 : 32; }

std::int32_t swiv_iov_spread_vf_resources_pf(swiv_hw* hw, std::uint16_t vf_count, std::uint16_t pool_count) {
  SwivIovEnter("swiv_iov_spread_vf_resources_pf");
  // There must be a pool for each VF, or the queue and vector shares would run past their ranges.
  // A refused call leaves the counts and registers as they were.
  if (pool_count > SWIV_VF_MAX_POOLS || pool_count < vf_count || vf_count > hw->total_vfs) return SWIV_BAD_PARAMETER;
  // Both counts are stored before anything is programmed, because the first-queue, first-vector
  // and stride helpers read them from the record.
  hw->num_vfs = vf_count;
  hw->num_pools = pool_count;
  const std::uint32_t queues = swiv_pool_queue_count(pool_count);
  const std::uint32_t vectors = swiv_pool_vector_count(pool_count);
  const std::uint32_t stride = swiv_vf_map_stride(hw);
  for (std::uint32_t n = 0; n < vf_count; ++n) SwivIovRateLimiterOff(hw, n);
  for (std::uint32_t n = 0; n < vf_count; ++n)
    for (std::uint32_t k = 0; k < SWIV_IOV_WINDOW_WORDS; ++k)
      SwivIovWrite(hw, SWIV_IOV_REG_VF_WINDOW + SWIV_IOV_WINDOW_WORDS * n + k, 0);
  // One bit per VF, so two registers cover 64 VFs. Clearing a single VF writes just its own bit to
  // the same registers.
  SwivIovWrite(hw, SWIV_IOV_REG_VF_EVENTS, 0xFFFFFFFFu);
  SwivIovWrite(hw, SWIV_IOV_REG_VF_EVENTS + 1, 0xFFFFFFFFu);
  // The queues no VF takes go back to the PF.
  const std::uint32_t first_vf_queue = vf_count != 0 ? swiv_vf_first_queue(hw, 0) : SWIV_IOV_QUEUES;
  // With 4 VFs of 8 queues this covers queues 128-223. With no VFs the bound is 256 and all 128 go
  // back.
  for (std::uint32_t q = SWIV_IOV_FIRST_VF_QUEUE; q < first_vf_queue; ++q) {
    SwivIovWrite(hw, SwivIovQueueReg(SWIV_IOV_REG_TXDCTL, q), 0);
    SwivIovWrite(hw, SwivIovQueueReg(SWIV_IOV_REG_TXQCTL, q),
                 static_cast<std::uint32_t>(hw->default_vid) << 16 | SWIV_IOV_PF_TXQCTL);
    SwivIovWrite(hw, SwivIovQueueReg(SWIV_IOV_REG_RXQCTL, q), SWIV_IOV_PF_RXQCTL);
  }
  // Each VF's vectors form a chain into the one below it.
  for (std::uint32_t i = SWIV_IOV_FIRST_VF_VECTOR + 1; i <= SWIV_IOV_LAST_LINK; ++i)
    SwivIovLink(hw, i, i % vectors == 0 ? i - vectors : i - 1);
  // Entry 0 heads the whole chain and starts at the last VF. With 4 VFs of 32 vectors it runs 0,
  // 352, 320, 288, 256. The entries between already lead down to their VF's first vector, so a VF
  // can later be entered at a higher one without rewriting them.
  if (vf_count != 0) SwivIovLink(hw, 0, swiv_vf_first_vector(hw, static_cast<std::uint16_t>(vf_count - 1)));
  // The counter runs on across the VFs, and each takes exactly `stride` slots, so VF n starts at
  // slot n * stride. The push and clear operations rely on that position.
  std::uint32_t slot = 0;
  for (std::uint32_t n = 0; n < vf_count; ++n) {
    const std::uint32_t first = swiv_vf_first_queue(hw, static_cast<std::uint16_t>(n));
    for (std::uint32_t k = 0; k < queues; ++k) {
      SwivIovVfQueue(hw, first + k, n, hw->default_vid);
      SwivIovMapSlot(hw, slot++, first + k);
    }
    // Slots beyond the VF's queue count repeat its first queue, so none of its slots leads to
    // another function's queue.
    for (std::uint32_t k = queues; k < stride; ++k) SwivIovMapSlot(hw, slot++, first);
  }
  // Slots past the last VF point to queue 0, outside the VF range.
  for (; slot < SWIV_IOV_MAP_SLOTS; ++slot) SwivIovMapSlot(hw, slot, 0);
  return 0;
}

std::int32_t swiv_iov_set_vf_rate_pf(swiv_hw* hw, std::uint16_t vf, int rate) {
  SwivIovEnter("swiv_iov_set_vf_rate_pf");
  if (vf >= hw->num_vfs) return SWIV_BAD_PARAMETER;
  // The interval bits depend on the bus speed; any speed other than 2500 or 5000 keeps this value.
  std::uint32_t interval = 0x80000;
  if (hw->bus.speed == 2500)
    interval = 0x20000;
  else if (hw->bus.speed == 5000)
    interval = 0x40000;
  std::uint32_t value = SWIV_IOV_RATE_UNLIMITED;
  // Rate 0 means unlimited and keeps 0xFFFF. A negative rate or one above 100000 is refused before
  // any register is written, so the old limit stays.
  if (rate != 0) {
    if (rate < 1 || rate > SWIV_IOV_RATE_MAX) return SWIV_BAD_PARAMETER;
    // Scales by 1.024, so 1000 becomes 1024. The product is at most 12,800,000 and can't overflow
    // 32 bits.
    value = static_cast<std::uint32_t>(rate) * 128 / 125;
    // The value must stay below 0x10000 to keep clear of the interval bits. 100000 scales to
    // 102400, which fits only when halved; smaller rates double the interval instead, for the same
    // ratio. At bus speed 5000, rate 10000 gives 0x1400 | 0x40000 and rate 2000 gives 0x800 |
    // 0x80000.
    if (rate >= SWIV_IOV_RATE_HALVED) {
      value /= 2;
    } else {
      interval *= 2;
      // Still fits below the interval bits: the highest rate on this path, 3999, scales to 4094
      // and becomes 20470.
      if (hw->emulate_switch_manager) value *= 5;
    }
  }
  SwivIovWrite(hw, SWIV_IOV_REG_RATE + vf, value | interval);
  SwivIovWrite(hw, SWIV_IOV_REG_RATE_MAX_CREDIT + vf, SWIV_IOV_CREDIT_RATED);
  SwivIovWrite(hw, SWIV_IOV_REG_RATE_CREDIT + vf, SWIV_IOV_CREDIT_RATED);
  return 0;
}

std::int32_t swiv_iov_link_vf_moderators_pf(swiv_hw* hw, std::uint16_t vf) {
  SwivIovEnter("swiv_iov_link_vf_moderators_pf");
  if (vf >= hw->num_vfs) return SWIV_BAD_PARAMETER;
  const std::uint32_t first = swiv_vf_first_vector(hw, vf);
  const std::uint32_t count = swiv_pool_vector_count(hw->num_pools);
  // The VF's highest unmasked vector heads its chain.
  std::uint32_t i = first + count - 1;
  while (i > first && SwivIovRead(hw, SWIV_IOV_REG_MSIX_VECTOR_CTRL + 4 * i) != 0) --i;
  // The link to a VF's chain sits in the first entry of the VF above it, or in entry 0 for the
  // last VF. For VF 1 of 4 with 32 vectors each, entry 320 gets a vector from 288 to 319. If all
  // are masked, the search stops at the first, so the chain is never cut.
  SwivIovLink(hw, vf + 1u == hw->num_vfs ? 0 : first + count, i);
  return 0;
}

std::int32_t swiv_iov_push_default_mac_vlan_pf(swiv_hw* hw, swiv_vf_info* vf) {
  SwivIovEnter("swiv_iov_push_default_mac_vlan_pf");
  if (vf == nullptr || vf->vf_index >= hw->num_vfs) return SWIV_BAD_PARAMETER;
  const std::uint32_t n = vf->vf_index;
  // A port VLAN carries the 0x8000 flag to the VF: VLAN 100 is sent as 0x8064. The VF's own VLAN
  // is used only when no port VLAN is set.
  const std::uint16_t vid = vf->port_vid != 0 ? static_cast<std::uint16_t>(vf->port_vid | SWIV_IOV_VLAN_PORT)
                                              : vf->own_vid;
  std::uint32_t msg[4] = {};
  (void)swiv_tlv_msg_init(msg, SWIV_VF_MSG_MAC_VLAN);
  (void)swiv_tlv_attr_put_mac_vlan(msg, SWIV_MAC_VLAN_ATTR_DEFAULT_MAC, vf->mac, vid);
  const std::uint32_t first = swiv_vf_first_queue(hw, vf->vf_index);
  const std::uint32_t queues = swiv_pool_queue_count(hw->num_pools);
  // The queues take the VLAN whether or not the message gets through. The mask keeps 12 VLAN bits
  // and so drops the 0x8000 flag, which is meant for the message alone.
  for (std::uint32_t q = first; q < first + queues; ++q)
    SwivIovWrite(hw, SwivIovQueueReg(SWIV_IOV_REG_TXQCTL, q),
                 (static_cast<std::uint32_t>(vid) << 16 & 0x0FFF0000u) | n << 10 | SWIV_IOV_VF_TXQCTL | n);
  if (vf->mbx.ops.enqueue_message != nullptr) {
    const std::int32_t status = vf->mbx.ops.enqueue_message(hw, &vf->mbx, msg);
    // Success and every error but a closed mailbox end here; only the closed case goes on to the
    // registers.
    if (status != SWIV_MBX_CLOSED) return status;
  }
  // Nobody listens: leave the address in the VF's first queue, where the VF
  // reads it at initialisation. The queue must stop first.
  const std::uint32_t slot = n * swiv_vf_map_stride(hw);
  // Takes the first queue out of the VF's map while its base registers are used to carry the
  // address.
  SwivIovWrite(hw, SWIV_IOV_REG_TX_MAP + slot, 0);
  SwivIovWrite(hw, SwivIovQueueReg(SWIV_IOV_REG_TXDCTL, first), 0);
  std::uint32_t polls = 0;
  // At most 10 reads with 9 waits of 100 us between them, so about 0.9 ms before giving up.
  while ((SwivIovRead(hw, SwivIovQueueReg(SWIV_IOV_REG_TXDCTL, first)) & SWIV_IOV_TXDCTL_ENABLE) != 0) {
    if (++polls >= SWIV_IOV_DRAIN_POLLS) {
      // Puts the mapping back before failing, so the VF's slot isn't left on queue 0.
      SwivIovWrite(hw, SWIV_IOV_REG_TX_MAP + slot, first);
      return SWIV_DMA_BUSY;
    }
    OxaDelayMicroseconds(SWIV_IOV_DRAIN_POLL_US);
  }
  std::uint32_t low = 0;
  std::uint32_t high = 0;
  SwivIovMacWords(vf->mac, &low, &high);
  SwivIovWrite(hw, SwivIovQueueReg(SWIV_IOV_REG_TX_BASE_LOW, first), low);
  SwivIovWrite(hw, SwivIovQueueReg(SWIV_IOV_REG_TX_BASE_HIGH, first), high);
  // The ring length register carries the interrupt scale from bit 9 up, beside the address in the
  // base registers.
  SwivIovWrite(hw, SwivIovQueueReg(SWIV_IOV_REG_TX_RING_LENGTH, first), static_cast<std::uint32_t>(hw->itr_scale) << 9);
  // The slot goes back to the queue only after the words are in place.
  SwivIovWrite(hw, SWIV_IOV_REG_TX_MAP + slot, first);
  return 0;
}

std::int32_t swiv_iov_clear_vf_resources_pf(swiv_hw* hw, swiv_vf_info* vf) {
  SwivIovEnter("swiv_iov_clear_vf_resources_pf");
  // A VSI beyond the tables would reach other registers: refused as well.
  if (vf == nullptr || vf->vf_index >= hw->num_vfs || vf->vsi > SWIV_IOV_MAX_VSI) return SWIV_BAD_PARAMETER;
  const std::uint32_t n = vf->vf_index;
  // VF 37 is bit 5 of the second register.
  SwivIovWrite(hw, SWIV_IOV_REG_VF_EVENTS + n / 32, 1u << (n % 32));
  vf->mbx.timeout = 0;
  if (vf->mbx.ops.disconnect != nullptr) vf->mbx.ops.disconnect(hw, &vf->mbx);
  const std::uint32_t stride = swiv_vf_map_stride(hw);
  const std::uint32_t first = swiv_vf_first_queue(hw, vf->vf_index);
  const std::uint32_t queues = swiv_pool_queue_count(hw->num_pools);
  // All of the VF's slots lead to queue 0 while its queues are reprogrammed; the loops at the end
  // restore the map.
  for (std::uint32_t k = 0; k < stride; ++k) SwivIovMapSlot(hw, n * stride + k, 0);
  // The port VLAN goes in without the 0x8000 flag, as the queue helper shifts the value unmasked.
  const std::uint16_t vid = vf->port_vid != 0 ? vf->port_vid : vf->own_vid;
  for (std::uint32_t k = 0; k < queues; ++k) SwivIovVfQueue(hw, first + k, n, vid);
  // Only the hardware limiter is reset. The record keeps its rate, which is applied again when the
  // VF asks to enable its lport.
  SwivIovRateLimiterOff(hw, n);
  // This VF's first entry links to the chain of the VF below, so that VF's link step rewrites it.
  // VF 0 has no VF below, so the PF's own relink operation is called instead.
  if (n > 0) {
    if (hw->iov_ops.link_vf_moderators != nullptr) (void)hw->iov_ops.link_vf_moderators(hw, static_cast<std::uint16_t>(n - 1));
  } else if (hw->mac_ops.relink_interrupt_moderators != nullptr) {
    hw->mac_ops.relink_interrupt_moderators(hw);
  }
  const std::uint32_t vector = swiv_vf_first_vector(hw, vf->vf_index);
  const std::uint32_t vectors = swiv_pool_vector_count(hw->num_pools);
  // The chain enters this VF at its first vector until the VF's interrupt message has the highest
  // unmasked one looked up.
  SwivIovLink(hw, n + 1 == hw->num_vfs ? 0 : vector + vectors, vector);
  // Starts at 1 because the first entry leads out of this VF and was handled by the relink above.
  for (std::uint32_t k = 1; k < vectors; ++k) SwivIovLink(hw, vector + k, vector + k - 1);
  for (std::uint32_t k = 0; k < SWIV_IOV_WINDOW_WORDS; ++k)
    SwivIovWrite(hw, SWIV_IOV_REG_VF_WINDOW + SWIV_IOV_WINDOW_WORDS * n + k, 0);
  // The tables from here to MRQC are indexed by the VF's VSI, not by its VF number.
  for (std::uint32_t w = 0; w < SWIV_IOV_VLAN_WORDS; ++w)
    SwivIovWrite(hw, SWIV_IOV_REG_VLAN_TABLE + SWIV_IOV_VLAN_WORDS * vf->vsi + w, 0);
  for (std::uint32_t k = 0; k < SWIV_IOV_RETA_WORDS; ++k)
    SwivIovWrite(hw, SWIV_IOV_REG_RETA + SWIV_IOV_RETA_WORDS * vf->vsi + k, 0);
  for (std::uint32_t k = 0; k < SWIV_IOV_RSS_KEY_WORDS; ++k)
    SwivIovWrite(hw, SWIV_IOV_REG_RSS_KEY + 16 * vf->vsi + k, 0);
  SwivIovWrite(hw, SWIV_IOV_REG_MRQC + vf->vsi, 0);
  std::uint32_t low = 0;
  std::uint32_t high = 0;
  SwivIovMacWords(vf->mac, &low, &high);
  // Every queue gets the address words, not just the first, and each is mapped only after its
  // registers are written. The count runs down to 0 without the unsigned index wrapping in the
  // body.
  for (std::uint32_t k = queues; k-- > 0;) {
    const std::uint32_t q = first + k;
    SwivIovWrite(hw, SwivIovQueueReg(SWIV_IOV_REG_TX_BASE_LOW, q), low);
    SwivIovWrite(hw, SwivIovQueueReg(SWIV_IOV_REG_TX_BASE_HIGH, q), high);
    SwivIovWrite(hw, SwivIovQueueReg(SWIV_IOV_REG_TX_RING_LENGTH, q), static_cast<std::uint32_t>(hw->itr_scale) << 9);
    SwivIovMapSlot(hw, n * stride + k, q);
  }
  for (std::uint32_t k = queues; k < stride; ++k) SwivIovMapSlot(hw, n * stride + k, first);
  return 0;
}

std::int32_t swiv_iov_set_lport_pf(swiv_hw* hw, swiv_vf_info* vf, std::uint16_t lport, std::uint8_t flags) {
  SwivIovEnter("swiv_iov_set_lport_pf");
  if (vf == nullptr) return SWIV_BAD_PARAMETER;
  // The lport is an offset from the base in the lower half of dglort_map. With a map of
  // 0xFF004000, lport 5 becomes glort 0x4005; an offset that leaves the masked range is refused
  // with the record unchanged.
  const auto glort = static_cast<std::uint16_t>((hw->dglort_map & 0xFFFF) + lport);
  if (!SwivIovGlortInMap(hw, glort)) return SWIV_BAD_PARAMETER;
  // The lport bit is set whatever the caller passes, since the lport-state handler refuses a VF
  // without it.
  vf->flags = static_cast<std::uint8_t>(flags | SWIV_VF_FLAG_LPORT);
  vf->glort = glort;
  return 0;
}

void swiv_iov_reset_lport_pf(swiv_hw* hw, swiv_vf_info* vf) {
  SwivIovEnter("swiv_iov_reset_lport_pf");
  if (vf == nullptr) return;
  // Must come before the fields are cleared, because switching the lport off needs the glort. Both
  // results are ignored, so the record is cleared even if the switch or the VF can't be reached.
  if (SwivIovLportEnabled(vf)) {
    (void)SwivIovLportState(hw, vf->glort, false);
    (void)SwivIovSendLportState(hw, &vf->mbx, false);
  }
  vf->flags = 0;
  vf->glort = 0;
}

std::int32_t swiv_iov_collect_vf_stats_pf(swiv_hw* hw, swiv_queue_counters* q, std::uint16_t vf) {
  SwivIovEnter("swiv_iov_collect_vf_stats_pf");
  // Bad arguments count as nothing collected and return 0, not an error code.
  if (q == nullptr || vf >= hw->num_vfs) return 0;
  return static_cast<std::int32_t>(
      swiv_update_hw_stats_q(hw, q, swiv_vf_first_queue(hw, vf), swiv_pool_queue_count(hw->num_pools)));
}

std::int32_t swiv_iov_choose_vid_pf(const swiv_vf_info* vf, std::uint16_t vid) {
  // VLAN 0 asks for the default. With port VLAN 100, requests for 0 and 100 both give 100 and 200
  // is refused; with no port VLAN, 0 gives the VF's own VLAN and any other value passes through.
  if (vid == 0) return vf->port_vid != 0 ? vf->port_vid : vf->own_vid;
  if (vf->port_vid != 0 && vf->port_vid != vid) return SWIV_BAD_PARAMETER;
  return vid;
}

std::uint8_t swiv_iov_demote_xcast_mode_pf(const swiv_vf_info* vf, std::uint8_t mode) {
  // Each requested mode falls back along its own list of allowed modes.
  static const std::uint8_t kOrder[4][5] = {
      {0, 1, 3, 4, 4},
      {1, 3, 4, 4, 4},
      {2, 0, 1, 3, 4},
      {3, 4, 4, 4, 4},
  };
  // Modes above 3 have no row in the table, so this check also guards the index.
  if (mode > 3) return SWIV_XCAST_MODE_NONE;
  // The first mode in the row whose permission bit is set wins. With flags 0x0B (modes 0, 1 and
  // 3), a request for 2 gives 0; with 0x08 only, a request for 1 gives 3. Value 4 ends a row.
  for (std::uint8_t m : kOrder[mode]) {
    if (m == SWIV_XCAST_MODE_NONE) break;
    if (vf->flags & (1u << m)) return m;
  }
  return SWIV_XCAST_MODE_NONE;
}

std::int32_t swiv_iov_msg_msix_pf(swiv_hw* hw, std::uint32_t** results, swiv_mailbox* mbx) {
  (void)results;
  SwivIovEnter("swiv_iov_msg_msix_pf");
  if (hw->iov_ops.link_vf_moderators == nullptr) return SWIV_NOT_SUPPORTED;
  // The VF number comes from the record, not the message, so a VF can relink only its own chain.
  return hw->iov_ops.link_vf_moderators(hw, SwivIovRecord(mbx)->vf_index);
}

std::int32_t swiv_iov_msg_mac_vlan_pf(swiv_hw* hw, std::uint32_t** results, swiv_mailbox* mbx) {
  SwivIovEnter("swiv_iov_msg_mac_vlan_pf");
  swiv_vf_info* vf = SwivIovRecord(mbx);
  // With the lport off, the error passes by all three attribute blocks and is returned. The blocks
  // run in order, each only if the one before succeeded; changes already made are not undone.
  std::int32_t status = SwivIovLportEnabled(vf) ? 0 : SWIV_BAD_PARAMETER;
  if (status == 0 && results[SWIV_MAC_VLAN_ATTR_VLAN] != nullptr) {
    std::uint32_t word = 0;
    const std::int32_t err = swiv_tlv_attr_get_value(results[SWIV_MAC_VLAN_ATTR_VLAN], &word, 4);
    if (err != 0) return err;
    const bool add = (word & SWIV_VLAN_WORD_CLEAR) == 0;
    word &= ~SWIV_VLAN_WORD_CLEAR;
    // A word below 0x10000 names a single VLAN and goes through the VLAN choice; a larger one
    // carries a run and is passed on whole.
    if (word < 0x10000) {
      const std::int32_t vid = swiv_iov_choose_vid_pf(vf, static_cast<std::uint16_t>(word & 0x7FFF));
      if (vid < 0) return vid;
      word = static_cast<std::uint32_t>(vid);
    } else if (vf->port_vid != 0) {
      return SWIV_BAD_PARAMETER;  // a run of VLANs is not for a VF on a port VLAN
    }
    status = swiv_set_vlan_membership(hw, word, vf->vsi, add);
  }
  if (status == 0 && results[SWIV_MAC_VLAN_ATTR_MAC] != nullptr) {
    std::uint8_t mac[6] = {};
    std::uint16_t vlan = 0;
    const std::int32_t err = swiv_tlv_attr_get_mac_vlan(results[SWIV_MAC_VLAN_ATTR_MAC], mac, &vlan);
    if (err != 0) return err;
    // Once the PF has given the VF an address, requests for any other are refused, removals
    // included.
    if (SwivIovIsValidUnicast(vf->mac) && !SwivIovSameMac(vf->mac, mac)) return SWIV_BAD_PARAMETER;
    const bool add = (vlan & SWIV_VLAN_WORD_CLEAR) == 0;
    const std::int32_t vid = swiv_iov_choose_vid_pf(vf, static_cast<std::uint16_t>(vlan & 0x7FFF));
    if (vid < 0) return vid;
    status = swiv_update_uc_addr(hw, vf->glort, mac, static_cast<std::uint16_t>(vid), add, 0);
  }
  if (status == 0 && results[SWIV_MAC_VLAN_ATTR_MULTICAST] != nullptr) {
    std::uint8_t mac[6] = {};
    std::uint16_t vlan = 0;
    status = swiv_tlv_attr_get_mac_vlan(results[SWIV_MAC_VLAN_ATTR_MULTICAST], mac, &vlan);
    if (status == 0) {
      // Enabling the lport alone sets 0x80, which isn't in this mask, so the VF must first get
      // mode 0, 1 or 2 through an lport-state message.
      if ((vf->flags & 0x70) == 0) return SWIV_BAD_PARAMETER;  // no xcast mode 0-2 enabled
      const bool add = (vlan & SWIV_VLAN_WORD_CLEAR) == 0;
      const std::int32_t vid = swiv_iov_choose_vid_pf(vf, static_cast<std::uint16_t>(vlan & 0x7FFF));
      status = vid < 0 ? vid : swiv_update_mc_addr(hw, vf->glort, mac, static_cast<std::uint16_t>(vid), add);
    }
  }
  return status;
}

std::int32_t swiv_iov_msg_lport_state_pf(swiv_hw* hw, std::uint32_t** results, swiv_mailbox* mbx) {
  SwivIovEnter("swiv_iov_msg_lport_state_pf");
  swiv_vf_info* vf = SwivIovRecord(mbx);
  // Needs an lport assigned by the PF, not an enabled one, since this message is what enables it.
  if ((vf->flags & SWIV_VF_FLAG_LPORT) == 0) return SWIV_BAD_PARAMETER;
  std::uint32_t mode_flags = 0;
  std::int32_t status = 0;
  if (results[SWIV_LPORT_STATE_ATTR_XCAST_MODE] != nullptr) {
    std::uint8_t requested = 0;
    if (swiv_tlv_attr_get_value(results[SWIV_LPORT_STATE_ATTR_XCAST_MODE], &requested, 1) != 0)
      return SWIV_BAD_PARAMETER;
    const std::uint8_t mode = swiv_iov_demote_xcast_mode_pf(vf, requested);
    // Skips the hardware call when that mode is already enabled.
    if (((vf->flags >> 4) & (1u << mode)) == 0) (void)SwivIovXcastMode(hw, vf->glort, mode);
    // Mode 1 becomes 0x20. SWIV_XCAST_MODE_NONE shifts to 0x100 and is masked to 0, which switches
    // the lport off below just as a disable request does.
    mode_flags = (0x10u << mode) & 0xFF;
  } else if (results[SWIV_LPORT_STATE_ATTR_DISABLE] == nullptr) {
    // Enable request: start the lport over, reset the rate limiter, answer ready.
    if (SwivIovLportEnabled(vf)) {
      status = SwivIovLportState(hw, vf->glort, false);
      // Dropping the enabled bits makes the comparison below see a disabled lport and switch it on
      // again. If the switch-off failed, the flags stay and the error is returned.
      if (status == 0) vf->flags &= SWIV_VF_FLAGS_ALLOWED;
    }
    if (hw->iov_ops.set_vf_rate != nullptr) (void)hw->iov_ops.set_vf_rate(hw, vf->vf_index, vf->rate);
    mode_flags = 0x80;
    (void)SwivIovSendLportState(hw, mbx, true);
  }
  if (status == 0 && SwivIovLportEnabled(vf) != (mode_flags != 0))
    status = SwivIovLportState(hw, vf->glort, mode_flags != 0);
  // The permissions are carried over and only the enabled mode changes: 0x0F becomes 0x8F on
  // enable, then 0x2F when mode 1 is granted. Flags are stored only on success, so they don't
  // claim a state the switch refused.
  mode_flags |= vf->flags & SWIV_VF_FLAGS_ALLOWED;
  if (status == 0) vf->flags = static_cast<std::uint8_t>(mode_flags);
  return status;
}

// The interrupt message has no attribute rules because its handler ignores the attributes. The
// SWIV_MSG_HANDLERS_END entry must stay last, as it closes the table.
const swiv_msg_handler swiv_iov_vf_msg_handlers_pf[] = {
    {SWIV_VF_MSG_TEST, swiv_tlv_rules_test, swiv_tlv_msg_test},
    {SWIV_VF_MSG_MSIX, nullptr, swiv_iov_msg_msix_pf},
    {SWIV_VF_MSG_MAC_VLAN, swiv_tlv_rules_mac_vlan, swiv_iov_msg_mac_vlan_pf},
    {SWIV_VF_MSG_LPORT_STATE, swiv_tlv_rules_lport_state, swiv_iov_msg_lport_state_pf},
    {SWIV_MSG_HANDLERS_END, nullptr, swiv_tlv_msg_error},
};

// Fills the slots only and touches no registers. The code above calls set_vf_rate and
// link_vf_moderators through these slots, so replacing one also changes what clearing a VF or
// answering its messages does.
void swiv_iov_init_ops_pf(swiv_hw* hw) {
  swiv_iov_ops& ops = hw->iov_ops;
  ops.spread_vf_resources = swiv_iov_spread_vf_resources_pf;
  ops.set_vf_rate = swiv_iov_set_vf_rate_pf;
  ops.link_vf_moderators = swiv_iov_link_vf_moderators_pf;
  ops.push_default_mac_vlan = swiv_iov_push_default_mac_vlan_pf;
  ops.clear_vf_resources = swiv_iov_clear_vf_resources_pf;
  ops.set_lport = swiv_iov_set_lport_pf;
  ops.reset_lport = swiv_iov_reset_lport_pf;
  ops.collect_vf_stats = swiv_iov_collect_vf_stats_pf;
}
