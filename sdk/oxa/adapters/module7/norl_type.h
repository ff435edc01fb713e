// The 100G hardware code's records: the hardware record NORL_HW that every
// norl_* routine takes first, the 32-byte control queue descriptor, the queue
// records, the capability records, the status values and the firmware return
// codes.
#pragma once
#include <cstdint>

#include "sdk/oxa/src/deviceops_i.h"
#include "sdk/oxa/src/oxatypes.h"

// Status of the hardware code: 0 success, every failure a small negative number.
typedef std::int32_t NORL_STATUS;

inline constexpr NORL_STATUS NORL_SUCCESS = 0;
inline constexpr NORL_STATUS NORL_ERR_PARAM = -1;
inline constexpr NORL_STATUS NORL_ERR_NOT_IMPL = -2;
inline constexpr NORL_STATUS NORL_ERR_NOT_READY = -3;
inline constexpr NORL_STATUS NORL_ERR_NOT_SUPPORTED = -4;
inline constexpr NORL_STATUS NORL_ERR_BAD_PTR = -5;
inline constexpr NORL_STATUS NORL_ERR_INVAL_SIZE = -6;
inline constexpr NORL_STATUS NORL_ERR_TIMEOUT = -7;
inline constexpr NORL_STATUS NORL_ERR_DEVICE_NOT_SUPPORTED = -8;
inline constexpr NORL_STATUS NORL_ERR_RESET_FAILED = -9;
inline constexpr NORL_STATUS NORL_ERR_FW_API_VER = -10;
inline constexpr NORL_STATUS NORL_ERR_NO_MEMORY = -11;
inline constexpr NORL_STATUS NORL_ERR_CFG = -12;
inline constexpr NORL_STATUS NORL_ERR_OUT_OF_RANGE = -13;
inline constexpr NORL_STATUS NORL_ERR_ALREADY_EXISTS = -14;
inline constexpr NORL_STATUS NORL_ERR_DOES_NOT_EXIST = -15;
inline constexpr NORL_STATUS NORL_ERR_IN_USE = -16;
inline constexpr NORL_STATUS NORL_ERR_MAX_LIMIT = -17;
inline constexpr NORL_STATUS NORL_ERR_RESET_ONGOING = -18;
inline constexpr NORL_STATUS NORL_ERR_HW_TABLE = -19;
inline constexpr NORL_STATUS NORL_ERR_NVM = -50;
inline constexpr NORL_STATUS NORL_ERR_NVM_CHECKSUM = -51;
inline constexpr NORL_STATUS NORL_ERR_BUF_TOO_SHORT = -52;
inline constexpr NORL_STATUS NORL_ERR_NVM_BLANK_MODE = -53;
inline constexpr NORL_STATUS NORL_ERR_AQ_ERROR = -100;
inline constexpr NORL_STATUS NORL_ERR_AQ_TIMEOUT = -101;
inline constexpr NORL_STATUS NORL_ERR_AQ_FULL = -102;
inline constexpr NORL_STATUS NORL_ERR_AQ_NO_WORK = -103;
inline constexpr NORL_STATUS NORL_ERR_AQ_EMPTY = -104;
// Returned only by the register command window; it has no text of its own.
inline constexpr NORL_STATUS NORL_ERR_CSR = -120;

// Firmware return codes (NORL_AQ_ERR) in the descriptor's return value.
typedef std::uint16_t NORL_AQ_ERR;
inline constexpr NORL_AQ_ERR NORL_AQ_RC_OK = 0;
inline constexpr NORL_AQ_ERR NORL_AQ_RC_EPERM = 1;
inline constexpr NORL_AQ_ERR NORL_AQ_RC_ENOENT = 2;
inline constexpr NORL_AQ_ERR NORL_AQ_RC_EBADOP = 3;
inline constexpr NORL_AQ_ERR NORL_AQ_RC_ENOMEM = 9;
inline constexpr NORL_AQ_ERR NORL_AQ_RC_EACCES = 10;
inline constexpr NORL_AQ_ERR NORL_AQ_RC_EBUSY = 12;
inline constexpr NORL_AQ_ERR NORL_AQ_RC_ERANGE = 18;

// MAC types of the family (NORL_HW::mac_type).
inline constexpr std::uint32_t NORL_MAC_UNKNOWN = 0;
inline constexpr std::uint32_t NORL_MAC_TYPE_1 = 1;  // first controller line, slow platform
inline constexpr std::uint32_t NORL_MAC_TYPE_2 = 2;  // switch-mode board
inline constexpr std::uint32_t NORL_MAC_TYPE_3 = 3;  // second controller line

// Descriptor flags.
inline constexpr std::uint16_t NORL_AQ_FLAG_DD = 0x0001;
inline constexpr std::uint16_t NORL_AQ_FLAG_CMP = 0x0002;
inline constexpr std::uint16_t NORL_AQ_FLAG_ERR = 0x0004;
inline constexpr std::uint16_t NORL_AQ_FLAG_LB = 0x0200;
inline constexpr std::uint16_t NORL_AQ_FLAG_RD = 0x0400;
inline constexpr std::uint16_t NORL_AQ_FLAG_BUF = 0x1000;
inline constexpr std::uint16_t NORL_AQ_FLAG_SI = 0x2000;
// Buffers longer than this carry the large-buffer flag.
inline constexpr std::uint32_t NORL_AQ_LARGE_BUF = 512;

// The control queue descriptor: 32 bytes, little-endian. Bytes 16-31 are the
// command's parameter area; commands with a buffer carry its address in 24-31.
struct NORL_AQ_DESC {
  std::uint16_t flags;
  std::uint16_t opcode;
  std::uint16_t datalen;
  std::uint16_t retval;
  std::uint32_t cookie_high;
  std::uint32_t cookie_low;
  std::uint8_t params[16];
};
static_assert(sizeof(NORL_AQ_DESC) == 32);

// Field access by descriptor byte position (0-31).
inline void norl_desc_put8(NORL_AQ_DESC* desc, unsigned pos, std::uint8_t value) {
  reinterpret_cast<std::uint8_t*>(desc)[pos] = value;
}
inline void norl_desc_put16(NORL_AQ_DESC* desc, unsigned pos, std::uint16_t value) {
  std::uint8_t* b = reinterpret_cast<std::uint8_t*>(desc);
  b[pos] = static_cast<std::uint8_t>(value);
  b[pos + 1] = static_cast<std::uint8_t>(value >> 8);
}
inline void norl_desc_put32(NORL_AQ_DESC* desc, unsigned pos, std::uint32_t value) {
  norl_desc_put16(desc, pos, static_cast<std::uint16_t>(value));
  norl_desc_put16(desc, pos + 2, static_cast<std::uint16_t>(value >> 16));
}
inline std::uint8_t norl_desc_get8(const NORL_AQ_DESC* desc, unsigned pos) {
  return reinterpret_cast<const std::uint8_t*>(desc)[pos];
}
inline std::uint16_t norl_desc_get16(const NORL_AQ_DESC* desc, unsigned pos) {
  const std::uint8_t* b = reinterpret_cast<const std::uint8_t*>(desc);
  return static_cast<std::uint16_t>(b[pos] | (b[pos + 1] << 8));
}
inline std::uint32_t norl_desc_get32(const NORL_AQ_DESC* desc, unsigned pos) {
  return norl_desc_get16(desc, pos) |
         (static_cast<std::uint32_t>(norl_desc_get16(desc, pos + 2)) << 16);
}

// DMA memory: virtual address, physical address, size in bytes.
struct NORL_DMA_MEM {
  void* va;
  std::uint64_t pa;
  std::uint64_t size;
};

// Doubly linked list head and entry; an empty head points to itself both ways.
struct NORL_LIST_ENTRY {
  NORL_LIST_ENTRY* next;
  NORL_LIST_ENTRY* prev;
};

// Lock field of the (empty) lock functions.
struct NORL_LOCK {
  std::uint32_t unused;
};

// Per-command details, one per send slot (32 bytes on every build).
struct NORL_CMD_DETAILS {
  std::uint64_t cookie;
  std::uint8_t reserved[14];
  std::uint8_t flag_a;
  std::uint8_t flag_b;
  union {
    NORL_AQ_DESC* wb_desc;  // receives a copy of the final descriptor
    std::uint64_t wb_desc_storage;
  };
};
static_assert(sizeof(NORL_CMD_DETAILS) == 32);

// One descriptor ring of a control queue.
struct NORL_CTL_Q_RING {
  void* dma_head;             // allocation of the buffer-info array
  NORL_DMA_MEM desc_buf;      // the descriptor ring
  void* cmd_buf;              // NORL_CMD_DETAILS per slot (send ring only)
  NORL_DMA_MEM* r_array;      // one DMA buffer per descriptor
  std::uint16_t count;        // descriptors while initialised, else 0
  std::uint16_t next_to_use;
  std::uint16_t next_to_clean;
  // Register offsets.
  std::uint32_t head;
  std::uint32_t tail;
  std::uint32_t len;
  std::uint32_t bah;
  std::uint32_t bal;
  std::uint32_t len_mask;
  std::uint32_t len_ena_mask;
  std::uint32_t head_mask;
};

// One control queue: a send ring and a receive ring on one register set.
struct NORL_CTL_Q_INFO {
  std::uint32_t qtype;           // 1-9 as given to norl_init_ctrlq
  std::uint32_t rq_last_status;  // return value of the last event taken
  NORL_CTL_Q_RING rq;
  NORL_CTL_Q_RING sq;
  std::uint32_t sq_cmd_timeout;  // polls of one send
  std::uint16_t num_rq_entries;
  std::uint16_t num_sq_entries;
  std::uint16_t rq_buf_size;
  std::uint16_t sq_buf_size;
  std::uint32_t sq_last_status;  // firmware return value of the last command (low 8 bits)
  NORL_LOCK sq_lock;
  NORL_LOCK rq_lock;
};

// One received event.
struct NORL_RQ_EVENT_INFO {
  NORL_AQ_DESC desc;
  std::uint16_t msg_len;   // bytes copied
  std::uint16_t buf_len;   // capacity of msg_buf
  std::uint8_t* msg_buf;
};

inline constexpr std::uint32_t NORL_MAX_LED_PINS = 12;
inline constexpr std::uint32_t NORL_MAX_SDP_PINS = 8;

// Capabilities common to the device and the function records.
struct NORL_HW_COMMON_CAPS {
  std::uint64_t wr_csr_prot;
  std::uint32_t switching_mode;
  std::uint32_t mgmt_mode;
  std::uint32_t mgmt_protocols_mctp;
  std::uint32_t os2bmc;
  std::uint32_t valid_functions;
  std::uint32_t active_tc_bitmap;
  std::uint32_t maxtc;
  std::uint32_t rss_table_size;
  std::uint32_t rss_table_entry_width;
  std::uint32_t num_rxq;
  std::uint32_t rxq_first_id;
  std::uint32_t num_txq;
  std::uint32_t txq_first_id;
  std::uint32_t num_msix_vectors;
  std::uint32_t msix_vector_first_id;
  std::uint32_t max_mtu;
  std::uint32_t num_wol_proxy_fltr;
  std::uint32_t wol_proxy_vsi_seid;
  std::uint32_t led_pin_num;
  std::uint32_t sdp_pin_num;
  std::uint8_t led[NORL_MAX_LED_PINS];
  std::uint8_t sdp[NORL_MAX_SDP_PINS];
  std::uint8_t evb_802_1_qbg;
  std::uint8_t evb_802_1_qbh;
  std::uint8_t dcb;
  std::uint8_t iscsi;
  std::uint8_t ieee_1588;
  std::uint8_t mgmt_cem;
  std::uint8_t apm_wol_support;
  std::uint8_t acpi_prog_mthd;
  std::uint8_t proxy_support;
  std::uint8_t inline_ipsec;
  std::uint8_t nvm_update_pending_nvm;
  std::uint8_t nvm_update_pending_orom;
  std::uint8_t nvm_update_pending_netlist;
};

// Time-sync fields of the device (capability 70).
struct NORL_TS_DEV_INFO {
  std::uint8_t tmr0_owner;   // number bits 0-2
  std::uint8_t tmr0_owned;   // bit 3
  std::uint8_t tmr1_owner;   // bits 4-6
  std::uint8_t tmr1_owned;   // bit 7
  std::uint8_t ena;          // bit 24
  std::uint8_t tmr0_ena;     // bit 25
  std::uint8_t tmr1_ena;     // bit 26
  std::uint32_t ena_ports;   // logical id
  std::uint32_t tmr_own_map; // physical id
};

// Time-sync fields of the function (capability 70).
struct NORL_TS_FUNC_INFO {
  std::uint8_t src_tmr_owned;    // number bit 0
  std::uint8_t tmr_ena;          // bit 1
  std::uint8_t tmr_index_owned;  // bit 2
  std::uint8_t tmr_index_assoc;  // bit 4
  std::uint8_t clk_freq;         // bits 16-18
  std::uint8_t clk_src;          // bit 20
  std::uint8_t ena;              // bit 24
};

struct NORL_HW_DEV_CAPS {
  NORL_HW_COMMON_CAPS common_cap;
  std::uint32_t num_vsi_allocd_to_host;
  NORL_TS_DEV_INFO ts_dev_info;
  std::uint32_t num_funcs;   // set bits of valid_functions
};

struct NORL_HW_FUNC_CAPS {
  NORL_HW_COMMON_CAPS common_cap;
  std::uint32_t guar_num_vsi;
  NORL_TS_FUNC_INFO ts_func_info;
};

// Records of later layers, reached through NORL_HW.
struct NORL_PORT_INFO;
struct NORL_SWITCH_INFO;
struct NORL_VSI_CTX;
struct NORL_SCHED_LAYER_PROPS;

// Layers of the transmit scheduler tree (0 = root layer, 8 = leaves).
inline constexpr std::uint32_t NORL_SCHED_LAYERS = 9;

// VSI handles: indexes into the hardware record's VSI table.
inline constexpr std::uint32_t NORL_MAX_VSI = 768;

// Control queue records of NORL_HW and the queue types.
inline constexpr std::uint32_t NORL_CTL_Q_RECORDS = 7;
inline constexpr std::uint32_t NORL_CTL_Q_ADMIN = 1;
inline constexpr std::uint32_t NORL_CTL_Q_MAILBOX = 2;
inline constexpr std::uint32_t NORL_CTL_Q_SB = 3;
inline constexpr std::uint32_t NORL_CTL_Q_ADMIN_PF = 4;  // admin record, the function's own set
inline constexpr std::uint32_t NORL_CTL_Q_SB_ALT = 5;    // sideband record
inline constexpr std::uint32_t NORL_CTL_Q_TYPE_6 = 6;
inline constexpr std::uint32_t NORL_CTL_Q_TYPE_7 = 7;
inline constexpr std::uint32_t NORL_CTL_Q_TYPE_8 = 8;
inline constexpr std::uint32_t NORL_CTL_Q_TYPE_9 = 9;

// Pipeline block tables and tunnel table (records of NORL_HW).
#include "sdk/oxa/adapters/module7/norl_flex_types.h"

// One record per adapter, at the start of the 100G family record.
struct NORL_HW {
  OXA_ADAPTER_HANDLE back;          // every register access and DMA allocation uses it
  NORL_PORT_INFO* port_info;
  std::uint64_t debug_mask;         // gates the descriptor and buffer dumps
  std::uint32_t mac_type;
  std::uint16_t fw_vsi_num;         // 255: none
  std::uint16_t device_id;
  std::uint16_t vendor_id;
  std::uint16_t subsystem_device_id;
  std::uint16_t subsystem_vendor_id;
  std::uint8_t revision_id;         // non-zero selects the command window
  std::uint8_t pf_id;
  std::uint8_t single_port;
  std::uint8_t reset_ongoing;       // every control-queue send fails at once
  // NVM information. The two version words are filled by no operation of
  // this code: they stay 0 unless a user of the record sets them.
  std::uint32_t version_word;
  std::uint32_t sr_size;            // Shadow RAM words
  std::uint16_t nvm_version_word;   // bits 12-15 major, bits 0-7 minor
  std::uint8_t blank_nvm_mode;
  NORL_HW_DEV_CAPS dev_caps;
  NORL_HW_FUNC_CAPS func_caps;
  NORL_SWITCH_INFO* switch_info;
  NORL_CTL_Q_INFO adminq;
  NORL_CTL_Q_INFO sbq;
  NORL_CTL_Q_INFO mailboxq;
  NORL_CTL_Q_INFO ctlq_type6;
  NORL_CTL_Q_INFO ctlq_type7;
  NORL_CTL_Q_INFO ctlq_type8;
  NORL_CTL_Q_INFO ctlq_type9;
  std::uint8_t txrx_mode;
  std::uint8_t api_branch;
  std::uint8_t api_maj_ver;
  std::uint8_t api_min_ver;
  std::uint8_t api_patch;
  std::uint8_t fw_branch;
  std::uint8_t fw_maj_ver;
  std::uint8_t fw_min_ver;
  std::uint8_t fw_patch;
  std::uint32_t fw_build;
  std::uint8_t num_ports;
  std::uint8_t num_lports;
  std::uint32_t ena_lports;         // bit i: port record i in use
  std::uint8_t slow_platform;
  std::uint8_t tools_q_mode;        // another driver owns the admin queue
  std::uint8_t switch_mode;
  std::uint8_t recovery_mode;
  std::uint8_t skip_reset;
  std::uint16_t last_csr_error;     // firmware return code of the last failed window command
  // PCI device and function numbers from the location.
  std::uint8_t pci_device;
  std::uint8_t pci_function;
  // The two mode fields set from 0xB820C by the device initialisation.
  std::uint8_t mode_fields[2];
  // Pipeline block tables (set up by norl_init_hw_tables), tunnel ports of
  // the loaded package, and the VSI field-set records with their lock.
  NORL_BLK_INFO blk[NORL_BLK_COUNT];
  NORL_TUNNEL_TABLE tnl;
  NORL_LIST_ENTRY fs_list;
  NORL_LOCK fs_lock;
  std::uint8_t fs_ready;
  // Pipeline package: the active package as the firmware lists it, the
  // firmware return code of the last download command, the names and
  // versions of the package given to the last load, the loaded norl segment
  // (inside the private copy) and the private copy itself.
  std::uint8_t active_pkg_ver[4];
  char active_pkg_name[32];
  std::uint8_t active_pkg_in_nvm;
  std::uint32_t pkg_dwnld_status;
  std::uint8_t pkg_ver[4];
  char pkg_name[32];
  std::uint8_t norl_seg_ver[4];
  char norl_seg_name[32];
  const std::uint8_t* seg;
  std::uint8_t* pkg_copy;
  std::uint32_t pkg_size;
  // VSI table: the context record of each VSI handle (null: none), and
  // whether the table allocated it (records stored from outside are borrowed).
  NORL_VSI_CTX* vsi_ctx[NORL_MAX_VSI];
  std::uint8_t vsi_ctx_owned[NORL_MAX_VSI];
  // Transmit scheduler (norl_sched.h): the copy of the layer table (null
  // until built), the encoded maximum burst size (0: none set), the counts
  // and values of the table's header, the software entry-point layer, the
  // maximum child count per layer and the aggregator list.
  NORL_SCHED_LAYER_PROPS* layer_info;
  std::uint16_t max_burst_size;
  std::uint16_t num_tx_sched_layers;
  std::uint16_t num_tx_sched_phys_layers;
  std::uint8_t flattened_layers;
  std::uint8_t max_cgds;
  std::uint8_t sw_entry_point_layer;
  std::uint16_t max_children[NORL_SCHED_LAYERS];
  NORL_LIST_ENTRY agg_list;
};
