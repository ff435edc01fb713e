// The switch-family hardware record, its operation slots, the counters record
// and the family's status values. Everything the hardware code, the hardware
// API and the adapter module share lives here.
#pragma once
#include <cstddef>
#include <cstdint>

#include "sdk/oxa/src/deviceops_i.h"
#include "sdk/oxa/src/oxatypes.h"

// Family status values: plain signed 32-bit integers (not OXA_STATUS).
inline constexpr std::int32_t SWIV_SUCCESS = 0;
inline constexpr std::int32_t SWIV_ERR_DEVICE = -1;  // not a device of the family
inline constexpr std::int32_t SWIV_BAD_PARAMETER = -2;
inline constexpr std::int32_t SWIV_NO_QUEUES = -3;
inline constexpr std::int32_t SWIV_QUEUES_BUSY = -4;
inline constexpr std::int32_t SWIV_RESET_WANTED = -5;
inline constexpr std::int32_t SWIV_DMA_BUSY = -6;
inline constexpr std::int32_t SWIV_RESET_STUCK = -7;
inline constexpr std::int32_t SWIV_BAD_MAC_ADDRESS = -8;
inline constexpr std::int32_t SWIV_BAD_VALUE = -9;
inline constexpr std::int32_t SWIV_NOT_SUPPORTED = 0x7FFFFFFF;

// Mailbox status values.
inline constexpr std::int32_t SWIV_MBX_BAD_CRC = -497;
inline constexpr std::int32_t SWIV_MBX_RESERVED_BITS = -498;
inline constexpr std::int32_t SWIV_MBX_BUSY = -500;
inline constexpr std::int32_t SWIV_MBX_BAD_SIZE = -501;
inline constexpr std::int32_t SWIV_MBX_BAD_TYPE = -503;
inline constexpr std::int32_t SWIV_MBX_BAD_VERSION = -504;
inline constexpr std::int32_t SWIV_MBX_BAD_HEAD = -506;
inline constexpr std::int32_t SWIV_MBX_BAD_TAIL = -507;
inline constexpr std::int32_t SWIV_MBX_FULL = -509;
inline constexpr std::int32_t SWIV_MBX_CLOSED = -511;

// Hardware MAC types of the record.
inline constexpr std::uint32_t SWIV_MAC_UNKNOWN = 0;
inline constexpr std::uint32_t SWIV_MAC_PF = 1;
inline constexpr std::uint32_t SWIV_MAC_VF = 2;

// Queues of one function, and queues the counters record keeps.
inline constexpr std::uint32_t SWIV_MAX_QUEUES = 128;
inline constexpr std::uint32_t SWIV_GLOBAL_COUNTERS = 8;

// Mailbox record sizes.
inline constexpr std::uint32_t SWIV_MBX_BUFFER_WORDS = 640;
inline constexpr std::uint32_t SWIV_MBX_TX_WORDS = 512;
inline constexpr std::uint32_t SWIV_MBX_RX_WORDS = 128;

struct swiv_hw;
struct swiv_mailbox;
struct swiv_counters;
// Records of the PF/VF and messaging code, defined with that code.
struct swiv_msg_handler;
struct swiv_dglort_plan;
struct swiv_fault_report;
struct swiv_vf_info;
struct swiv_queue_counters;

// One accumulated counter: the count and the hardware value at the last update.
struct swiv_counter {
  std::uint64_t count;
  std::uint32_t base_low;
  std::uint32_t base_high;
};
static_assert(sizeof(swiv_counter) == 16);

struct swiv_queue_counters {
  swiv_counter tx_bytes;
  swiv_counter tx_packets;
  swiv_counter rx_bytes;
  swiv_counter rx_packets;
  swiv_counter rx_extra;
};
static_assert(sizeof(swiv_queue_counters) == 80);

// The PF counters: global counters 0x3800-0x3807, then one set per queue.
struct swiv_counters {
  swiv_counter global[SWIV_GLOBAL_COUNTERS];
  swiv_queue_counters q[SWIV_MAX_QUEUES];
};
static_assert(sizeof(swiv_counters) == 10368);

// MAC operation slots, in slot order. All take the record first.
struct swiv_mac_ops {
  std::int32_t (*reset_hw)(swiv_hw*);
  std::int32_t (*init_hw)(swiv_hw*);
  std::int32_t (*start_hw)(swiv_hw*);
  std::int32_t (*stop_hw)(swiv_hw*);
  std::int32_t (*get_bus_info)(swiv_hw*);
  std::int32_t (*get_host_state)(swiv_hw*, bool* ready);
  std::int32_t (*request_lport_map)(swiv_hw*);
  bool (*is_slot_appropriate)(swiv_hw*);
  std::int32_t (*set_vlan_membership)(swiv_hw*, std::uint32_t vid, std::uint8_t vsi, bool set);
  std::int32_t (*read_mac_addr)(swiv_hw*);
  std::int32_t (*update_uc_addr)(swiv_hw*, std::uint16_t glort, const std::uint8_t* mac, std::uint16_t vid,
                                 bool add, std::uint8_t flags);
  std::int32_t (*update_mc_addr)(swiv_hw*, std::uint16_t glort, const std::uint8_t* mac, std::uint16_t vid,
                                 bool add);
  std::int32_t (*update_xcast_mode)(swiv_hw*, std::uint16_t glort, std::uint8_t mode);
  void (*relink_interrupt_moderators)(swiv_hw*);
  std::int32_t (*update_lport_state)(swiv_hw*, std::uint16_t glort, std::uint16_t count, bool enable);
  void (*update_hw_stats)(swiv_hw*, swiv_counters*);
  void (*rebind_hw_stats)(swiv_hw*, swiv_counters*);
  std::int32_t (*configure_dglort_map)(swiv_hw*, swiv_dglort_plan*);
  void (*set_dma_mask)(swiv_hw*, std::uint64_t mask);
  std::int32_t (*get_fault)(swiv_hw*, int group, swiv_fault_report*);
};
static_assert(sizeof(swiv_mac_ops) == 20 * sizeof(void*));

// PF operations on virtual functions, in slot order.
struct swiv_iov_ops {
  std::int32_t (*spread_vf_resources)(swiv_hw*, std::uint16_t vf_count, std::uint16_t pool_count);
  std::int32_t (*set_vf_rate)(swiv_hw*, std::uint16_t vf, int rate);
  std::int32_t (*link_vf_moderators)(swiv_hw*, std::uint16_t vf);
  std::int32_t (*push_default_mac_vlan)(swiv_hw*, swiv_vf_info*);
  std::int32_t (*clear_vf_resources)(swiv_hw*, swiv_vf_info*);
  std::int32_t (*set_lport)(swiv_hw*, swiv_vf_info*, std::uint16_t lport, std::uint8_t flags);
  void (*reset_lport)(swiv_hw*, swiv_vf_info*);
  std::int32_t (*collect_vf_stats)(swiv_hw*, swiv_queue_counters*, std::uint16_t vf);
};
static_assert(sizeof(swiv_iov_ops) == 8 * sizeof(void*));

// Mailbox operations, in slot order.
struct swiv_mbx_ops {
  std::int32_t (*connect)(swiv_hw*, swiv_mailbox*);
  void (*disconnect)(swiv_hw*, swiv_mailbox*);
  bool (*rx_has_message)(swiv_mailbox*);
  bool (*tx_has_room)(swiv_mailbox*, std::uint16_t words);
  bool (*tx_is_empty)(swiv_mailbox*);
  std::int32_t (*enqueue_message)(swiv_hw*, swiv_mailbox*, const std::uint32_t* message);
  std::int32_t (*process)(swiv_hw*, swiv_mailbox*);
  std::int32_t (*register_handlers)(swiv_mailbox*, const swiv_msg_handler*);
};
static_assert(sizeof(swiv_mbx_ops) == 8 * sizeof(void*));

// One FIFO of a mailbox: head and tail are free-running, size a power of two.
struct swiv_mailbox_fifo {
  std::uint32_t* storage;
  std::uint16_t head;
  std::uint16_t tail;
  std::uint16_t size;
};

// Mailbox states.
inline constexpr std::uint32_t SWIV_MBX_STATE_CLOSED = 0;
inline constexpr std::uint32_t SWIV_MBX_STATE_CONNECT = 1;
inline constexpr std::uint32_t SWIV_MBX_STATE_OPEN = 2;
inline constexpr std::uint32_t SWIV_MBX_STATE_DISCONNECT = 3;

struct swiv_mailbox {
  swiv_mbx_ops ops;
  const swiv_msg_handler* handlers;
  swiv_mailbox_fifo rx;
  swiv_mailbox_fifo tx;
  std::uint32_t timeout;
  std::uint32_t retry_delay_us;
  std::uint32_t control_reg;
  std::uint32_t window_reg;
  std::uint32_t pending_control;
  std::uint32_t header;
  std::uint16_t max_size;
  std::uint16_t window_len;
  std::uint16_t tail;
  std::uint16_t in_flight;
  std::uint16_t acked;
  std::uint16_t head;
  std::uint16_t arrived;
  std::uint16_t partial;
  std::uint16_t local_seed;
  std::uint16_t remote_seed;
  std::uint32_t state;
  std::int32_t test_result;
  std::uint64_t enqueue_failures;
  std::uint64_t tx_discarded;
  std::uint64_t tx_messages_done;
  std::uint64_t tx_words_done;
  std::uint64_t tx_window_writes;
  std::uint64_t rx_messages_done;
  std::uint64_t rx_words_done;
  std::uint64_t rx_window_reads;
  std::uint64_t rx_parse_failures;
  std::uint32_t buffer[SWIV_MBX_BUFFER_WORDS];
};
static_assert(sizeof(void*) != 8 || sizeof(swiv_mailbox) == 2792);
static_assert(sizeof(void*) != 4 || sizeof(swiv_mailbox) == 2744);

// Link encodings of bus and bus_caps.
struct swiv_bus_info {
  std::uint32_t speed;    // 2500, 5000, 8000 or 0
  std::uint32_t width;    // 1, 2, 4, 8 or 0
  std::uint32_t payload;  // 1 = 128 bytes, 2 = 256, 3 = 512, 0 = other
};

// The last status record the switch manager sent.
struct swiv_sm_status {
  std::int32_t status;
  struct {
    std::uint32_t first;
    std::uint32_t second;
  } entries[3];
};

// glort map value meaning "no map".
inline constexpr std::uint32_t SWIV_DGLORT_MAP_NONE = 0x0000FFFF;

// The hardware record (zero-filled by its owner).
struct swiv_hw {
  volatile std::uint8_t* hw_addr;  // mapped register window; null = device gone
  OXA_ADAPTER_HANDLE back;         // adapter handle for every register access
  swiv_mac_ops mac_ops;
  std::uint32_t mac_type;
  std::uint8_t addr[6];
  std::uint8_t perm_addr[6];
  std::uint16_t default_vid;
  std::uint16_t max_msix_vectors;
  std::uint16_t max_queues;
  std::uint8_t vlan_override;
  std::uint8_t get_host_state;
  std::uint8_t tx_ready;
  std::uint32_t dglort_map;
  std::uint8_t itr_scale;
  std::uint64_t reset_while_pending;
  swiv_bus_info bus;
  swiv_bus_info bus_caps;
  swiv_iov_ops iov_ops;
  std::uint16_t total_vfs;
  std::uint16_t num_vfs;
  std::uint16_t num_pools;
  swiv_mailbox mbx;
  swiv_sm_status sm_status;
  std::uint16_t device_id;
  std::uint16_t vendor_id;
  std::uint16_t subsystem_device_id;
  std::uint16_t subsystem_vendor_id;
  std::uint8_t revision_id;
  std::uint8_t emulate_switch_manager;
};
static_assert(sizeof(void*) != 8 || sizeof(swiv_hw) == 3152);
static_assert(sizeof(void*) != 8 || offsetof(swiv_hw, mbx) == 320);
static_assert(sizeof(void*) != 4 || sizeof(swiv_hw) == 2980);
static_assert(sizeof(void*) != 4 || offsetof(swiv_hw, mbx) == 196);
