// LAN queues of the 100G controller as the hardware code sees them: the
// generic packer that turns a context record into its bit-packed hardware
// image, the field tables of the transmit, receive, transmit completion and
// transmit doorbell queue contexts, the context registers of the last three,
// and the firmware's add (0x0C30) and disable (0x0C31) LAN transmit queue
// commands.
#pragma once
#include <cstddef>
#include <cstdint>

#include "sdk/oxa/adapters/module7/norl_common_dump.h"
#include "sdk/oxa/adapters/module7/norl_type.h"

// ---- context field tables ----

// Field tables use NORL_CTX_ELE {offset in the record, size there (1, 2, 4
// or 8 bytes), width in bits, lowest bit in the image}, ended by width 0.

// Packed image sizes in bytes.
inline constexpr std::uint32_t NORL_TXQ_CTX_SIZE = 22;
inline constexpr std::uint32_t NORL_RXQ_CTX_SIZE = 32;          // 8 registers
inline constexpr std::uint32_t NORL_TX_CMPLTNQ_CTX_SIZE = 88;   // 22 registers
inline constexpr std::uint32_t NORL_TX_DRBELL_Q_CTX_SIZE = 20;  // 5 registers

// Transmit LAN queue context record. Fields whose meaning the queue set-up
// gives are named by it; the others by their lowest bit in the image.
struct NORL_TXQ_CTX {
  std::uint64_t ring_base;          // ring physical address >> 7
  std::uint8_t logical_port;
  std::uint16_t f60;
  std::uint8_t pf_num;
  std::uint16_t f68;
  std::uint8_t vm_vf_type;          // 2 for a PF queue
  std::uint16_t src_vsi;            // firmware VSI number
  std::uint8_t f90;
  std::uint8_t f91;
  std::uint8_t f92;
  std::uint16_t f93;
  std::uint8_t completion_mode;     // 1: finished descriptors go to a completion queue
  std::uint8_t f102;
  std::uint8_t f103;
  std::uint8_t f104;
  std::uint16_t completion_queue;   // completion queue id
  std::uint16_t queue_index;        // queue index within the function
  std::uint8_t f128;
  std::uint8_t f129;
  std::uint32_t ring_length;        // descriptors
  std::uint8_t f148;
  std::uint8_t f152;
  std::uint16_t f153;
  std::uint8_t f164;
  std::uint8_t f165;
  std::uint8_t f166;
  std::uint8_t f168;
  std::uint8_t f171;
};

// Receive queue context record.
struct NORL_RXQ_CTX {
  std::uint16_t head;
  std::uint16_t f13;
  // At offset 8 on every target (a 32-bit one would place it at 4).
  alignas(8) std::uint64_t ring_base;  // ring physical address >> 7
  std::uint16_t ring_length;        // descriptors
  std::uint16_t data_buffer;        // data buffer size >> 7
  std::uint16_t header_buffer;
  std::uint8_t f114;
  std::uint8_t descriptor_size;     // 1: 32-byte descriptors
  std::uint8_t f117;
  std::uint8_t f119;
  std::uint8_t f120;
  std::uint8_t f124;
  std::uint8_t f127;
  std::uint32_t max_frame;          // largest frame in bytes
  std::uint8_t f193;
  std::uint8_t f194;
  std::uint8_t f195;
  std::uint8_t f196;
  std::uint16_t f198;
  std::uint8_t f201;                // set by norl_write_rxq_ctx
};

#pragma pack(push, 1)
// Transmit completion queue context record (fields at odd offsets: packed).
struct NORL_TX_CMPLTNQ_CTX {
  std::uint64_t base;
  std::uint32_t length;
  std::uint8_t f96;
  std::uint32_t f97;
  std::uint8_t f128;
  std::uint16_t f131;
  std::uint8_t f141;
  std::uint8_t f160;
  std::uint8_t f161;
  std::uint8_t f192[64];            // the packer cannot take it: written as 0
};

// Transmit doorbell queue context record.
struct NORL_TX_DRBELL_Q_CTX {
  std::uint64_t base;
  std::uint16_t length;
  std::uint8_t f80;
  std::uint16_t f84;
  std::uint8_t f94;
  std::uint8_t f96;
  std::uint8_t f104;
  std::uint8_t f108;
  std::uint8_t f112;
  std::uint16_t f128;
  std::uint16_t f144;
};
#pragma pack(pop)

extern const NORL_CTX_ELE norl_tlan_ctx_info[];
extern const NORL_CTX_ELE norl_rlan_ctx_info[];
extern const NORL_CTX_ELE norl_tx_cmpltnq_ctx_info[];
extern const NORL_CTX_ELE norl_tx_drbell_q_ctx_info[];

// Packs every entry of the table from the record into the image (which may
// be device memory). An entry whose size is not 1, 2, 4 or 8 stops the
// packing with -6; the entries before it are packed.
[[nodiscard]] NORL_STATUS norl_set_ctx(const void* record, std::uint8_t* image, const NORL_CTX_ELE* table);

// ---- context registers ----

inline constexpr std::uint32_t NORL_QRX_CONTEXT = 0x280000;        // + 0x2000 i + 4 q
inline constexpr std::uint32_t NORL_QRX_CONTEXT_MAX_QUEUE = 2047;
inline constexpr std::uint32_t NORL_TX_CMPLTNQ_CONTEXT = 0xF0800;  // + 0x800 i + 4 q
inline constexpr std::uint32_t NORL_TX_CMPLTNQ_MAX_QUEUE = 511;
inline constexpr std::uint32_t NORL_TX_DRBELL_Q_CONTEXT = 0x2D0000;  // + 0x400 i + 4 q
inline constexpr std::uint32_t NORL_TX_DRBELL_MAX_QUEUE = 255;

// Sets the record's field at bit 201, packs it and writes it (null record: -5).
[[nodiscard]] NORL_STATUS norl_write_rxq_ctx(NORL_HW* hw, NORL_RXQ_CTX* ctx, std::uint32_t queue);
// Null image -5, queue above 2047 -1 (nothing written).
[[nodiscard]] NORL_STATUS norl_copy_rxq_ctx_to_hw(NORL_HW* hw, const std::uint8_t* image, std::uint32_t queue);
[[nodiscard]] NORL_STATUS norl_clear_rxq_ctx(NORL_HW* hw, std::uint32_t queue);

[[nodiscard]] NORL_STATUS norl_write_tx_cmpltnq_ctx(NORL_HW* hw, const NORL_TX_CMPLTNQ_CTX* ctx,
                                                    std::uint32_t queue);
[[nodiscard]] NORL_STATUS norl_copy_tx_cmpltnq_ctx_to_hw(NORL_HW* hw, const std::uint8_t* image,
                                                         std::uint32_t queue);
[[nodiscard]] NORL_STATUS norl_clear_tx_cmpltnq_ctx(NORL_HW* hw, std::uint32_t queue);

[[nodiscard]] NORL_STATUS norl_write_tx_drbell_q_ctx(NORL_HW* hw, const NORL_TX_DRBELL_Q_CTX* ctx,
                                                     std::uint32_t queue);
[[nodiscard]] NORL_STATUS norl_copy_tx_drbell_q_ctx_to_hw(NORL_HW* hw, const std::uint8_t* image,
                                                          std::uint32_t queue);
[[nodiscard]] NORL_STATUS norl_clear_tx_drbell_q_ctx(NORL_HW* hw, std::uint32_t queue);

// ---- add and disable LAN transmit queues ----

inline constexpr std::uint16_t NORL_AQC_OPC_ADD_TXQS = 0x0C30;
inline constexpr std::uint16_t NORL_AQC_OPC_DIS_TXQS = 0x0C31;
inline constexpr std::uint32_t NORL_MAX_TXQ_GROUPS = 128;

// Add buffer: groups of an 8-byte header {parent TEID, queue count, 3
// reserved bytes} and one 48-byte entry per queue.
inline constexpr std::uint32_t NORL_ADD_TXQ_GROUP_HEADER = 8;
inline constexpr std::uint32_t NORL_ADD_TXQ_ENTRY = 48;
struct NORL_ADD_TXQ_ENTRY_BYTES {
  std::uint16_t txq_id;
  std::uint8_t reserved[2];
  std::uint32_t q_teid;             // written by the firmware
  std::uint8_t txq_ctx[NORL_TXQ_CTX_SIZE];
  std::uint8_t reserved2[2];
  std::uint8_t info[16];            // the new leaf's scheduling element data
};
struct NORL_ADD_TXQ_GROUP {
  std::uint32_t parent_teid;
  std::uint8_t num_txqs;
  std::uint8_t reserved[3];
  NORL_ADD_TXQ_ENTRY_BYTES txqs[1];
};
static_assert(sizeof(NORL_ADD_TXQ_ENTRY_BYTES) == NORL_ADD_TXQ_ENTRY);
static_assert(sizeof(NORL_ADD_TXQ_GROUP) == NORL_ADD_TXQ_GROUP_HEADER + NORL_ADD_TXQ_ENTRY);
static_assert(offsetof(NORL_ADD_TXQ_ENTRY_BYTES, info) == 32);

// Reset sources of the disable command: none (the function's own queues,
// named in the buffer), or a VM's or VF's reset (its number in the descriptor).
inline constexpr std::uint8_t NORL_NO_RESET = 0;
inline constexpr std::uint8_t NORL_VM_VF_RESET = 1;

// A null buffer, 128 groups or more, or a size other than the groups' own
// (8 x groups + 48 x queues) give -1 before anything is sent.
[[nodiscard]] NORL_STATUS norl_aq_add_lan_txq(NORL_HW* hw, std::uint8_t num_groups, void* buffer,
                                              std::uint16_t buffer_size, NORL_CMD_DETAILS* cd);
// Disable buffer: groups of {parent TEID, queue count, reserved byte, 16-bit
// queue ids}, padded by 2 bytes when the count is even. Without a buffer a
// reset source other than 0 disables a VM's or VF's queues.
[[nodiscard]] NORL_STATUS norl_aq_dis_lan_txq(NORL_HW* hw, std::uint8_t num_groups, void* buffer,
                                              std::uint16_t buffer_size, std::uint8_t reset_source,
                                              std::uint16_t vm_vf_num, NORL_CMD_DETAILS* cd);

// 1 when the bit (taken modulo 32) of the map is set.
std::uint8_t norl_is_bit_set(std::uint32_t bitmap, std::uint32_t bit);

// ---- VSI-level queue operations ----

struct NORL_PORT_INFO;
struct NORL_LAN_Q_CTX;

inline constexpr std::uint8_t NORL_SCHED_PORT_READY = 1;
inline constexpr std::uint8_t NORL_SCHED_NODE_OWNER_LAN = 0;

// Adds one transmit queue (one group of one queue) of the VSI under a free
// queue parent of the TC and mirrors it as a scheduler leaf. A port that is
// not ready gives -12, more than one group or queue -17, an invalid VSI or
// no free queue parent -1. The group's parent TEID and the entry's
// valid-sections byte are filled here; the firmware writes the queue's TEID,
// which is recorded in the VSI's LAN queue context of the queue handle (when
// the VSI has one), and the bandwidth settings saved there are applied to the
// new leaf again.
[[nodiscard]] NORL_STATUS norl_ena_vsi_txq(NORL_PORT_INFO* pi, std::uint16_t vsi_handle, std::uint8_t tc,
                                           std::uint16_t q_handle, std::uint8_t num_groups, NORL_ADD_TXQ_GROUP* buffer,
                                           std::uint16_t buffer_size, NORL_CMD_DETAILS* cd);
// Disables the queues one firmware command each and frees their leaves; -15
// when none of them is in the port's tree. Without queues only a VM/VF reset
// source sends (without a buffer); otherwise -12.
[[nodiscard]] NORL_STATUS norl_dis_vsi_txq(NORL_PORT_INFO* pi, std::uint8_t num_queues, const std::uint16_t* q_ids,
                                           const std::uint32_t* q_teids, std::uint8_t reset_source,
                                           std::uint16_t vm_vf_num, NORL_CMD_DETAILS* cd);
// Builds the VSI's scheduler nodes of every TC the port's tree has for the
// TC's queue count (TCs outside the bit map are suspended); -12 when the
// port is not ready, -1 for an invalid VSI.
[[nodiscard]] NORL_STATUS norl_cfg_vsi_qs(NORL_PORT_INFO* pi, std::uint16_t vsi_handle, std::uint8_t tc_bitmap,
                                          const std::uint16_t* max_queues, std::uint8_t owner);
[[nodiscard]] NORL_STATUS norl_cfg_vsi_lan(NORL_PORT_INFO* pi, std::uint16_t vsi_handle, std::uint8_t tc_bitmap,
                                           const std::uint16_t* max_lan_queues);
// The queue's context in the VSI's array for the TC, or null when the VSI
// has no context, the TC no array or the handle is beyond its entries.
NORL_LAN_Q_CTX* norl_get_lan_q_ctx(NORL_HW* hw, std::uint16_t vsi_handle, std::uint8_t tc, std::uint16_t q_handle);
