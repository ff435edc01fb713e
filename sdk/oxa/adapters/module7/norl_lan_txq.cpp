/*
 * Packs queue context records into bit-exact hardware images, writes them to the controller's
 * registers, and adds or disables LAN transmit queues through firmware commands. norl_set_ctx
 * walks a field table and merges each field into an image that the register writers here start
 * from zero; the copy functions then write it as 32-bit registers. The transmit queue table has no
 * register writer here, because that context travels inside the add command's buffer. The
 * VSI-level functions sit on top: with sched_lock held they send the command and keep the port's
 * scheduler tree in step, adding a leaf after a successful add and freeing it after a successful
 * disable.
 */
#include "sdk/oxa/adapters/module7/norl_lan_txq.h"

#include <cstring>

#include "sdk/oxa/adapters/module7/norl_common.h"
#include "sdk/oxa/adapters/module7/norl_controlq.h"
#include "sdk/oxa/adapters/module7/norl_osdep.h"
#include "sdk/oxa/adapters/module7/norl_sched_place.h"
#include "sdk/oxa/adapters/module7/norl_switch.h"

// The records' fields sit where the tables say.
static_assert(offsetof(NORL_TXQ_CTX, logical_port) == 8 && offsetof(NORL_TXQ_CTX, f60) == 10 &&
              offsetof(NORL_TXQ_CTX, pf_num) == 12 && offsetof(NORL_TXQ_CTX, f68) == 14 &&
              offsetof(NORL_TXQ_CTX, vm_vf_type) == 16 && offsetof(NORL_TXQ_CTX, src_vsi) == 18 &&
              offsetof(NORL_TXQ_CTX, f90) == 20 && offsetof(NORL_TXQ_CTX, f93) == 24 &&
              offsetof(NORL_TXQ_CTX, completion_mode) == 26 && offsetof(NORL_TXQ_CTX, f104) == 29 &&
              offsetof(NORL_TXQ_CTX, completion_queue) == 30 && offsetof(NORL_TXQ_CTX, queue_index) == 32 &&
              offsetof(NORL_TXQ_CTX, f128) == 34 && offsetof(NORL_TXQ_CTX, ring_length) == 36 &&
              offsetof(NORL_TXQ_CTX, f148) == 40 && offsetof(NORL_TXQ_CTX, f153) == 42 &&
              offsetof(NORL_TXQ_CTX, f164) == 44 && offsetof(NORL_TXQ_CTX, f171) == 48);
static_assert(offsetof(NORL_RXQ_CTX, f13) == 2 && offsetof(NORL_RXQ_CTX, ring_base) == 8 &&
              offsetof(NORL_RXQ_CTX, ring_length) == 16 && offsetof(NORL_RXQ_CTX, data_buffer) == 18 &&
              offsetof(NORL_RXQ_CTX, header_buffer) == 20 && offsetof(NORL_RXQ_CTX, f114) == 22 &&
              offsetof(NORL_RXQ_CTX, descriptor_size) == 23 && offsetof(NORL_RXQ_CTX, f127) == 28 &&
              offsetof(NORL_RXQ_CTX, max_frame) == 32 && offsetof(NORL_RXQ_CTX, f193) == 36 &&
              offsetof(NORL_RXQ_CTX, f196) == 39 && offsetof(NORL_RXQ_CTX, f198) == 40 &&
              offsetof(NORL_RXQ_CTX, f201) == 42);
// This record and the doorbell one are declared under pack(1), so f97 can follow the single byte
// at 12 directly. With normal alignment it would move to 16, and the table would read the wrong
// bytes from there on.
static_assert(offsetof(NORL_TX_CMPLTNQ_CTX, f97) == 13 && offsetof(NORL_TX_CMPLTNQ_CTX, f131) == 18 &&
              offsetof(NORL_TX_CMPLTNQ_CTX, f161) == 22 && offsetof(NORL_TX_CMPLTNQ_CTX, f192) == 23);
static_assert(offsetof(NORL_TX_DRBELL_Q_CTX, f84) == 11 && offsetof(NORL_TX_DRBELL_Q_CTX, f112) == 17 &&
              offsetof(NORL_TX_DRBELL_Q_CTX, f144) == 20);

// The last entry claims 122 bits, but its record field is one byte and it starts at bit 171, which
// is bit 3 of image byte 21. PackField therefore keeps the low 5 bits of f171, and the rest fall
// off at the end of the 22-byte image.
const NORL_CTX_ELE norl_tlan_ctx_info[] = {
    {0, 8, 57, 0},     {8, 1, 3, 57},     {10, 2, 5, 60},    {12, 1, 3, 65},    {14, 2, 10, 68},
    {16, 1, 2, 78},    {18, 2, 10, 80},   {20, 1, 1, 90},    {21, 1, 1, 91},    {22, 1, 1, 92},
    {24, 2, 8, 93},    {26, 1, 1, 101},   {27, 1, 1, 102},   {28, 1, 1, 103},   {29, 1, 1, 104},
    {30, 2, 9, 105},   {32, 2, 14, 114},  {34, 1, 1, 128},   {35, 1, 6, 129},   {36, 4, 13, 135},
    {40, 1, 4, 148},   {41, 1, 1, 152},   {42, 2, 11, 153},  {44, 1, 1, 164},   {45, 1, 1, 165},
    {46, 1, 2, 166},   {47, 1, 3, 168},   {48, 1, 122, 171}, {0, 0, 0, 0},
};

// Size is the width of the access, not just of the value: the 3 bits at 198 cross from image byte
// 24 into byte 25, so they need a 2-byte field. Bits that no entry covers, such as 21 to 31, keep
// what the image held before.
const NORL_CTX_ELE norl_rlan_ctx_info[] = {
    {0, 2, 13, 0},     {2, 2, 8, 13},     {8, 8, 57, 32},    {16, 2, 13, 89},   {18, 2, 7, 102},
    {20, 2, 5, 109},   {22, 1, 2, 114},   {23, 1, 1, 116},   {24, 1, 1, 117},   {25, 1, 1, 119},
    {26, 1, 4, 120},   {27, 1, 2, 124},   {28, 1, 1, 127},   {32, 4, 14, 174},  {36, 1, 1, 193},
    {37, 1, 1, 194},   {38, 1, 1, 195},   {39, 1, 1, 196},   {40, 2, 3, 198},   {42, 1, 1, 201},
    {0, 0, 0, 0},
};

// The 64-byte entry has to stay last before the terminator, since norl_set_ctx returns when it
// meets that size and would not pack anything listed after it.
const NORL_CTX_ELE norl_tx_cmpltnq_ctx_info[] = {
    {0, 8, 57, 0},    {8, 4, 18, 64},   {12, 1, 1, 96},   {13, 4, 22, 97},  {17, 1, 3, 128},
    {18, 2, 10, 131}, {20, 1, 2, 141},  {21, 1, 1, 160},  {22, 1, 8, 161},  {23, 64, 512, 192},
    {0, 0, 0, 0},
};

// The last field is a 2-byte access at image byte 18 and so ends exactly at the image's 20 bytes.
// A larger size there would write past the caller's array.
const NORL_CTX_ELE norl_tx_drbell_q_ctx_info[] = {
    {0, 8, 57, 0},    {8, 2, 13, 64},   {10, 1, 3, 80},   {11, 2, 8, 84},   {13, 1, 2, 94},
    {14, 1, 8, 96},   {15, 1, 1, 104},  {16, 1, 1, 108},  {17, 1, 1, 112},  {18, 2, 13, 128},
    {20, 2, 13, 144}, {0, 0, 0, 0},
};

namespace {

// Packs one field of `size` bytes. The value and its mask are formed and
// shifted in the field's own width, so bits shifted past it are lost, as
// the hardware image expects. The image is the caller's own memory (a local
// array or an admin command's buffer, copied to the device later), never a
// device mapping: it is read and written as ordinary memory, since a
// mapped-memory copy through the driver refuses an unmapped address.
void PackField(const std::uint8_t* record, std::uint8_t* image, const NORL_CTX_ELE& e) {
  // Example: entry {24, 2, 8, 93} gives shift 5 and image byte 11. A record value of 0xFF becomes
  // 0x1FE0 and is merged into bytes 11 and 12.
  const std::uint32_t shift = e.lsb % 8u;
  std::uint8_t* dest = image + e.lsb / 8u;
  std::uint64_t value = 0;
  std::memcpy(&value, record + e.offset, e.size);  // little-endian host
  const std::uint32_t bits = 8u * e.size;
  // Shifting a 64-bit one by 64 is undefined, so the full-width case is chosen apart. The next
  // line does the same for widths at or above the field's own size, such as the 122-bit entry.
  const std::uint64_t field_mask = bits == 64 ? ~0ull : ((1ull << bits) - 1);
  std::uint64_t mask = e.width >= bits ? field_mask : ((1ull << e.width) - 1);
  value &= mask;
  value = (value << shift) & field_mask;
  mask = (mask << shift) & field_mask;
  std::uint64_t current = 0;
  norl_memcpy(&current, dest, e.size, NORL_NONDMA_TO_NONDMA);
  // Neighbouring fields share bytes, so only this field's bits are replaced. Packing the same
  // record twice gives the same image, and a field set to 0 clears its old bits.
  current = (current & ~mask) | value;
  norl_memcpy(dest, &current, e.size, NORL_NONDMA_TO_NONDMA);
}

// Writes `dwords` image dwords to base + stride x i + 4 x queue.
void CopyImage(NORL_HW* hw, const std::uint8_t* image, std::uint32_t queue, std::uint32_t base,
               std::uint32_t stride, std::uint32_t dwords, const char* format) {
  // One queue's words lie a stride apart, while neighbouring queues lie 4 bytes apart. Word 2 of
  // receive queue 5 goes to 0x280000 + 0x4000 + 0x14 = 0x284014.
  for (std::uint32_t i = 0; i < dwords; ++i) {
    std::uint32_t value = 0;
    std::memcpy(&value, image + 4 * i, 4);
    norl_wr32(hw, base + stride * i + 4 * queue, value);
    norl_debug(hw, NORL_DBG_LAN, format, static_cast<int>(i), value);
  }
}

void ClearImage(NORL_HW* hw, std::uint32_t queue, std::uint32_t base, std::uint32_t stride,
                std::uint32_t dwords) {
  for (std::uint32_t i = 0; i < dwords; ++i) norl_wr32(hw, base + stride * i + 4 * queue, 0);
}

// Each stride is 4 bytes times the number of queues: 0x2000 for 2048, 0x800 for 512 and 0x400 for
// 256. The queue limits checked before each write follow from this; receive queue 2048 would land
// on word 1 of queue 0.
constexpr std::uint32_t kRxqStride = 0x2000;
constexpr std::uint32_t kCmpltnqStride = 0x800;
constexpr std::uint32_t kDrbellStride = 0x400;
// The low ten bits are zero, leaving room for the VM or VF number that the disable command ORs in:
// number 5 gives 0x1405.
constexpr std::uint16_t kDisableTimeout = 0x1400;
constexpr std::uint8_t kDisableFlush = 8;

}  // namespace

// The image must reach lsb / 8 + size bytes for each entry, and the caller clears it first,
// because bits outside the table are left alone. The table needs its width 0 terminator, which is
// the loop's only normal end.
NORL_STATUS norl_set_ctx(const void* record, std::uint8_t* image, const NORL_CTX_ELE* table) {
  const auto* bytes = static_cast<const std::uint8_t*>(record);
  for (const NORL_CTX_ELE* e = table; e->width != 0; ++e) {
    // PackField copies through 8-byte locals, so a larger size must be refused before it is
    // called.
    if (e->size != 1 && e->size != 2 && e->size != 4 && e->size != 8) return NORL_ERR_INVAL_SIZE;
    PackField(bytes, image, *e);
  }
  return NORL_SUCCESS;
}

// ---- receive queue contexts ----

NORL_STATUS norl_write_rxq_ctx(NORL_HW* hw, NORL_RXQ_CTX* ctx, std::uint32_t queue) {
  if (ctx == nullptr) return NORL_ERR_BAD_PTR;
  std::uint8_t image[NORL_RXQ_CTX_SIZE] = {};
  // This changes the caller's own record, and it does so before the queue number is checked, so
  // the field stays set even when the copy returns an error. The packer's status can be dropped
  // because each size in the receive table is 1, 2, 4 or 8.
  ctx->f201 = 1;
  (void)norl_set_ctx(ctx, image, norl_rlan_ctx_info);
  return norl_copy_rxq_ctx_to_hw(hw, image, queue);
}

NORL_STATUS norl_copy_rxq_ctx_to_hw(NORL_HW* hw, const std::uint8_t* image, std::uint32_t queue) {
  if (image == nullptr) return NORL_ERR_BAD_PTR;
  if (queue > NORL_QRX_CONTEXT_MAX_QUEUE) return NORL_ERR_PARAM;
  CopyImage(hw, image, queue, NORL_QRX_CONTEXT, kRxqStride, NORL_RXQ_CTX_SIZE / 4, "qrxdata[%d]: %08X\n");
  return NORL_SUCCESS;
}

NORL_STATUS norl_clear_rxq_ctx(NORL_HW* hw, std::uint32_t queue) {
  if (queue > NORL_QRX_CONTEXT_MAX_QUEUE) return NORL_ERR_PARAM;
  ClearImage(hw, queue, NORL_QRX_CONTEXT, kRxqStride, NORL_RXQ_CTX_SIZE / 4);
  return NORL_SUCCESS;
}

// ---- transmit completion queue contexts ----

NORL_STATUS norl_write_tx_cmpltnq_ctx(NORL_HW* hw, const NORL_TX_CMPLTNQ_CTX* ctx, std::uint32_t queue) {
  if (ctx == nullptr) return NORL_ERR_BAD_PTR;
  std::uint8_t image[NORL_TX_CMPLTNQ_CTX_SIZE] = {};
  // The table's last field (64 bytes) cannot be packed: the packer stops
  // there and those bits stay 0.
  (void)norl_set_ctx(ctx, image, norl_tx_cmpltnq_ctx_info);
  // The packed fields end within the first 24 bytes, so registers 0 to 5 carry them and registers
  // 6 to 21 are written as 0.
  return norl_copy_tx_cmpltnq_ctx_to_hw(hw, image, queue);
}

NORL_STATUS norl_copy_tx_cmpltnq_ctx_to_hw(NORL_HW* hw, const std::uint8_t* image, std::uint32_t queue) {
  if (image == nullptr) return NORL_ERR_BAD_PTR;
  if (queue > NORL_TX_CMPLTNQ_MAX_QUEUE) return NORL_ERR_PARAM;
  CopyImage(hw, image, queue, NORL_TX_CMPLTNQ_CONTEXT, kCmpltnqStride, NORL_TX_CMPLTNQ_CTX_SIZE / 4,
            "cmpltnqdata[%d]: %08X\n");
  return NORL_SUCCESS;
}

NORL_STATUS norl_clear_tx_cmpltnq_ctx(NORL_HW* hw, std::uint32_t queue) {
  if (queue > NORL_TX_CMPLTNQ_MAX_QUEUE) return NORL_ERR_PARAM;
  ClearImage(hw, queue, NORL_TX_CMPLTNQ_CONTEXT, kCmpltnqStride, NORL_TX_CMPLTNQ_CTX_SIZE / 4);
  return NORL_SUCCESS;
}

// ---- transmit doorbell queue contexts ----

NORL_STATUS norl_write_tx_drbell_q_ctx(NORL_HW* hw, const NORL_TX_DRBELL_Q_CTX* ctx, std::uint32_t queue) {
  if (ctx == nullptr) return NORL_ERR_BAD_PTR;
  std::uint8_t image[NORL_TX_DRBELL_Q_CTX_SIZE] = {};
  (void)norl_set_ctx(ctx, image, norl_tx_drbell_q_ctx_info);
  return norl_copy_tx_drbell_q_ctx_to_hw(hw, image, queue);
}

NORL_STATUS norl_copy_tx_drbell_q_ctx_to_hw(NORL_HW* hw, const std::uint8_t* image, std::uint32_t queue) {
  if (image == nullptr) return NORL_ERR_BAD_PTR;
  if (queue > NORL_TX_DRBELL_MAX_QUEUE) return NORL_ERR_PARAM;
  CopyImage(hw, image, queue, NORL_TX_DRBELL_Q_CONTEXT, kDrbellStride, NORL_TX_DRBELL_Q_CTX_SIZE / 4,
            "tx_drbell_qdata[%d]: %08X\n");
  return NORL_SUCCESS;
}

NORL_STATUS norl_clear_tx_drbell_q_ctx(NORL_HW* hw, std::uint32_t queue) {
  if (queue > NORL_TX_DRBELL_MAX_QUEUE) return NORL_ERR_PARAM;
  ClearImage(hw, queue, NORL_TX_DRBELL_Q_CONTEXT, kDrbellStride, NORL_TX_DRBELL_Q_CTX_SIZE / 4);
  return NORL_SUCCESS;
}

// ---- add and disable LAN transmit queues ----

NORL_STATUS norl_aq_add_lan_txq(NORL_HW* hw, std::uint8_t num_groups, void* buffer, std::uint16_t buffer_size,
                                NORL_CMD_DETAILS* cd) {
  norl_debug(hw, NORL_DBG_TRACE, "%s\n", "norl_aq_add_lan_txq");
  if (buffer == nullptr || num_groups >= NORL_MAX_TXQ_GROUPS) return NORL_ERR_PARAM;
  // The groups are walked only as far as the buffer reaches.
  const auto* bytes = static_cast<const std::uint8_t*>(buffer);
  std::uint32_t expected = 0;
  for (std::uint32_t g = 0; g < num_groups; ++g) {
    // Makes sure the count byte at header offset 4 is inside the buffer before it is read. Entries
    // that run past the end are caught by the next round's check or by the final comparison.
    if (expected + NORL_ADD_TXQ_GROUP_HEADER > buffer_size) return NORL_ERR_PARAM;
    // One group with one queue comes to 8 + 48 = 56 bytes, the size norl_ena_vsi_txq has to be
    // given for a single queue.
    expected += NORL_ADD_TXQ_GROUP_HEADER + NORL_ADD_TXQ_ENTRY * std::uint32_t{bytes[expected + 4]};
  }
  if (expected != buffer_size) return NORL_ERR_PARAM;
  NORL_AQ_DESC desc;
  norl_fill_dflt_direct_cmd_desc(&desc, NORL_AQC_OPC_ADD_TXQS);
  desc.flags |= NORL_AQ_FLAG_BUF | NORL_AQ_FLAG_RD;
  // The group count goes to descriptor byte 16 here but to byte 17 in the disable command, which
  // uses byte 16 for its flags.
  norl_desc_put8(&desc, 16, num_groups);
  return norl_aq_send_cmd(hw, &desc, buffer, buffer_size, cd);
}

NORL_STATUS norl_aq_dis_lan_txq(NORL_HW* hw, std::uint8_t num_groups, void* buffer, std::uint16_t buffer_size,
                                std::uint8_t reset_source, std::uint16_t vm_vf_num, NORL_CMD_DETAILS* cd) {
  norl_debug(hw, NORL_DBG_TRACE, "%s\n", "norl_aq_dis_lan_txq");
  // A missing buffer is accepted only with a reset source, since otherwise nothing would say which
  // queues to disable.
  if ((buffer == nullptr && reset_source == NORL_NO_RESET) || num_groups >= NORL_MAX_TXQ_GROUPS) {
    return NORL_ERR_PARAM;
  }
  NORL_AQ_DESC desc;
  norl_fill_dflt_direct_cmd_desc(&desc, NORL_AQC_OPC_DIS_TXQS);
  norl_desc_put8(&desc, 17, num_groups);
  std::uint16_t timeout_and_vf = kDisableTimeout;
  std::uint8_t command_flags = 0;
  if (reset_source == NORL_VM_VF_RESET) {
    command_flags = 1;
    timeout_and_vf = static_cast<std::uint16_t>(timeout_and_vf | (vm_vf_num & 0x3FF));
  }
  command_flags |= kDisableFlush;
  norl_desc_put8(&desc, 16, command_flags);
  norl_desc_put16(&desc, 18, timeout_and_vf);

  const auto* bytes = static_cast<const std::uint8_t*>(buffer);
  if (buffer != nullptr) {
    desc.flags |= NORL_AQ_FLAG_BUF | NORL_AQ_FLAG_RD;
    // Each group's count is read at an 8-byte stride; a count beyond the
    // buffer makes the sizes disagree (-1) without being read.
    std::uint32_t expected = 0;
    for (std::uint32_t g = 0; g < num_groups; ++g) {
      if (8 * g + 5 > buffer_size) return NORL_ERR_PARAM;
      const std::uint32_t n = bytes[8 * g + 4];
      // The 6 header bytes and the 2-byte ids are rounded up to a multiple of 4: one queue takes 6
      // + 2 = 8 bytes, two take 8 + 4 = 12, and three take 6 + 6 = 12.
      expected += (n % 2 == 1 ? 6u : 8u) + 2 * n;
    }
    if (expected != buffer_size) return NORL_ERR_PARAM;
  }
  const NORL_STATUS status = norl_aq_send_cmd(hw, &desc, buffer, buffer != nullptr ? buffer_size : 0, cd);
  if (status != NORL_SUCCESS) {
    if (buffer != nullptr) {
      // Used for the message only. The size test is needed because zero groups with a size of 0
      // pass the checks above, and then bytes 6 and 7 need not exist.
      const int first = buffer_size >= 8 ? (bytes[6] | bytes[7] << 8) : 0;
      norl_debug(hw, NORL_DBG_SCHED, "disable queue %d failed %d\n", first,
                 static_cast<int>(norl_last_fw_error(hw)));
    } else {
      norl_debug(hw, NORL_DBG_SCHED, "VM%d disable failed %d\n", static_cast<int>(vm_vf_num),
                 static_cast<int>(norl_last_fw_error(hw)));
    }
  }
  return status;
}

std::uint8_t norl_is_bit_set(std::uint32_t bitmap, std::uint32_t bit) {
  // The modulo keeps the shift below 32, where it is defined; bit 33 therefore tests bit 1.
  return static_cast<std::uint8_t>((bitmap >> (bit % 32u)) & 1u);
}

// ---- VSI-level queue operations ----

NORL_STATUS norl_ena_vsi_txq(NORL_PORT_INFO* pi, std::uint16_t vsi_handle, std::uint8_t tc, std::uint16_t q_handle,
                             std::uint8_t num_groups, NORL_ADD_TXQ_GROUP* buffer, std::uint16_t buffer_size,
                             NORL_CMD_DETAILS* cd) {
  if (pi == nullptr || pi->port_state != NORL_SCHED_PORT_READY) return NORL_ERR_CFG;
  if (num_groups != 1 || buffer == nullptr || buffer->num_txqs > 1) return NORL_ERR_MAX_LIMIT;
  NORL_HW* hw = pi->hw;
  if (!norl_vsi_handle_valid(hw, vsi_handle)) return NORL_ERR_PARAM;
  // Held from the choice of the parent until the leaf is in the tree, so that other holders of
  // this lock cannot change the tree in between. Every path after this point runs to the single
  // release at the end.
  norl_acquire_lock(&pi->sched_lock);
  // This value is what the caller gets when no free queue parent is found.
  NORL_STATUS status = NORL_ERR_PARAM;
  NORL_SCHED_NODE* parent = norl_sched_get_free_qparent(pi, vsi_handle, tc, NORL_SCHED_NODE_OWNER_LAN);
  if (parent != nullptr) {
    buffer->parent_teid = parent->info.node_teid;
    buffer->txqs[0].info[1] = 1;  // valid sections: generic
    status = norl_aq_add_lan_txq(hw, num_groups, buffer, buffer_size, cd);
    if (status != NORL_SUCCESS) {
      norl_debug(hw, NORL_DBG_SCHED, "enable queue %d failed %d\n", static_cast<int>(buffer->txqs[0].txq_id),
                 static_cast<int>(norl_last_fw_error(hw)));
    } else {
      NORL_SCHED_ELEM_INFO leaf{};
      leaf.parent_teid = parent->info.node_teid;
      // The firmware has written the TEID into the same buffer that carried the request, so it can
      // be read only after the command succeeded.
      leaf.node_teid = buffer->txqs[0].q_teid;
      leaf.data.elem_type = NORL_AQC_ELEM_TYPE_LEAF;
      // Layers count from 0, so the leaf goes to the last one: with 9 layers that is layer 8.
      status = norl_sched_add_node(pi, static_cast<std::uint8_t>(hw->num_tx_sched_layers - 1), &leaf);
      // The queue's limits are kept by its TEID: a queue added again (after
      // a reset or a restart) gets back the settings saved for its handle.
      NORL_LAN_Q_CTX* q_ctx = status == NORL_SUCCESS ? norl_get_lan_q_ctx(hw, vsi_handle, tc, q_handle) : nullptr;
      if (q_ctx != nullptr) {
        // Stored before the replay, which receives the queue only through this context. Without a
        // context the queue is still added and the status stays success.
        q_ctx->q_teid = leaf.node_teid;
        status = norl_sched_replay_q_bw(pi, q_ctx);
      }
    }
  }
  norl_release_lock(&pi->sched_lock);
  return status;
}

NORL_STATUS norl_dis_vsi_txq(NORL_PORT_INFO* pi, std::uint8_t num_queues, const std::uint16_t* q_ids,
                             const std::uint32_t* q_teids, std::uint8_t reset_source, std::uint16_t vm_vf_num,
                             NORL_CMD_DETAILS* cd) {
  if (pi == nullptr || pi->port_state != NORL_SCHED_PORT_READY) return NORL_ERR_CFG;
  // No queue list means no leaf to look up or free here, so this path sends the command without
  // taking the lock.
  if (num_queues == 0) {
    if (reset_source == NORL_NO_RESET) return NORL_ERR_CFG;
    return norl_aq_dis_lan_txq(pi->hw, 0, nullptr, 0, reset_source, vm_vf_num, cd);
  }
  if (q_ids == nullptr || q_teids == nullptr) return NORL_ERR_PARAM;
  // Returned unchanged when none of the TEIDs is found. Unknown queues are skipped, so a list with
  // one known and one unknown queue still succeeds if the known one is disabled.
  NORL_STATUS status = NORL_ERR_DOES_NOT_EXIST;
  norl_acquire_lock(&pi->sched_lock);
  for (std::uint32_t i = 0; i < num_queues; ++i) {
    NORL_SCHED_NODE* node = norl_sched_find_node_in_tree(pi->root, q_teids[i]);
    if (node == nullptr) continue;
    // One group of one queue: parent TEID, count, reserved byte, queue id.
    std::uint8_t group[8] = {};
    const std::uint32_t parent_teid = node->info.parent_teid;
    // The bytes are laid out little-endian by hand; queue id 0x0123 becomes 0x23 in byte 6 and
    // 0x01 in byte 7. The 8 bytes match the size norl_aq_dis_lan_txq computes for a single queue.
    group[0] = static_cast<std::uint8_t>(parent_teid);
    group[1] = static_cast<std::uint8_t>(parent_teid >> 8);
    group[2] = static_cast<std::uint8_t>(parent_teid >> 16);
    group[3] = static_cast<std::uint8_t>(parent_teid >> 24);
    group[4] = 1;
    group[6] = static_cast<std::uint8_t>(q_ids[i]);
    group[7] = static_cast<std::uint8_t>(q_ids[i] >> 8);
    status = norl_aq_dis_lan_txq(pi->hw, 1, group, sizeof group, reset_source, vm_vf_num, cd);
    // Stops at the first refusal: queues before it are already disabled and their leaves freed,
    // while this one and the later ones keep theirs.
    if (status != NORL_SUCCESS) break;
    norl_sched_free_node(pi, node);
  }
  norl_release_lock(&pi->sched_lock);
  return status;
}

NORL_STATUS norl_cfg_vsi_qs(NORL_PORT_INFO* pi, std::uint16_t vsi_handle, std::uint8_t tc_bitmap,
                            const std::uint16_t* max_queues, std::uint8_t owner) {
  if (pi == nullptr || pi->port_state != NORL_SCHED_PORT_READY) return NORL_ERR_CFG;
  if (!norl_vsi_handle_valid(pi->hw, vsi_handle)) return NORL_ERR_PARAM;
  if (max_queues == nullptr) return NORL_ERR_PARAM;
  NORL_STATUS status = NORL_SUCCESS;
  norl_acquire_lock(&pi->sched_lock);
  // The first failing TC ends the loop, and TCs configured before it are not rolled back.
  for (std::uint8_t tc = 0; tc < NORL_MAX_TRAFFIC_CLASS && status == NORL_SUCCESS; ++tc) {
    if (norl_sched_get_tc_node(pi, tc) == nullptr) continue;
    // max_queues is indexed by TC number, not by position among the set bits, and is read for TCs
    // outside the bit map too. It needs an entry for every TC the tree has.
    status = norl_sched_cfg_vsi_tc(pi, vsi_handle, tc, max_queues[tc], owner, norl_is_bit_set(tc_bitmap, tc) != 0);
  }
  norl_release_lock(&pi->sched_lock);
  return status;
}

NORL_STATUS norl_cfg_vsi_lan(NORL_PORT_INFO* pi, std::uint16_t vsi_handle, std::uint8_t tc_bitmap,
                             const std::uint16_t* max_lan_queues) {
  return norl_cfg_vsi_qs(pi, vsi_handle, tc_bitmap, max_lan_queues, NORL_SCHED_NODE_OWNER_LAN);
}

NORL_LAN_Q_CTX* norl_get_lan_q_ctx(NORL_HW* hw, std::uint16_t vsi_handle, std::uint8_t tc, std::uint16_t q_handle) {
  // The TC is checked first because it indexes both per-TC arrays below.
  if (hw == nullptr || tc >= NORL_MAX_TRAFFIC_CLASS) return nullptr;
  NORL_VSI_CTX* ctx = norl_vsi_ctx_of(hw, vsi_handle);
  if (ctx == nullptr || q_handle >= ctx->num_lan_q_entries[tc] || ctx->lan_q_ctx[tc] == nullptr) return nullptr;
  // Points into the VSI's own array, so what norl_ena_vsi_txq writes through it stays with the
  // queue handle.
  return &ctx->lan_q_ctx[tc][q_handle];
}
