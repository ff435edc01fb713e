// The 40G hardware code's records: the hardware record FJELK_HW that every
// fjelk_* routine takes first, the 32-byte admin queue descriptor, the queue
// state, the status values and the MAC types.
#pragma once
#include <cstdint>
#include <cstring>

#include "sdk/oxa/src/deviceops_i.h"
#include "sdk/oxa/src/oxatypes.h"

// Status of the hardware code: 0 success, every failure negative.
typedef std::int32_t FJELK_STATUS;

inline constexpr FJELK_STATUS FJELK_SUCCESS = 0;
inline constexpr FJELK_STATUS FJELK_ERR_NVM = -1;
inline constexpr FJELK_STATUS FJELK_ERR_NVM_CHECKSUM = -2;
inline constexpr FJELK_STATUS FJELK_ERR_CONFIG = -4;
inline constexpr FJELK_STATUS FJELK_ERR_PARAM = -5;
inline constexpr FJELK_STATUS FJELK_ERR_UNKNOWN_PHY = -7;
inline constexpr FJELK_STATUS FJELK_ERR_INVALID_MAC_ADDR = -10;
inline constexpr FJELK_STATUS FJELK_ERR_DEVICE_NOT_SUPPORTED = -11;
inline constexpr FJELK_STATUS FJELK_ERR_RESET_FAILED = -15;
inline constexpr FJELK_STATUS FJELK_ERR_NO_MEMORY = -18;
inline constexpr FJELK_STATUS FJELK_ERR_BAD_PTR = -19;
inline constexpr FJELK_STATUS FJELK_ERR_INVALID_SIZE = -26;
inline constexpr FJELK_STATUS FJELK_ERR_QUEUE_NOT_INITIALIZED = -32;
inline constexpr FJELK_STATUS FJELK_ERR_TIMEOUT = -37;
inline constexpr FJELK_STATUS FJELK_ERR_INVALID_SD_INDEX = -45;
inline constexpr FJELK_STATUS FJELK_ERR_INVALID_PAGE_DESC_INDEX = -46;
inline constexpr FJELK_STATUS FJELK_ERR_INVALID_SD_TYPE = -47;
inline constexpr FJELK_STATUS FJELK_ERR_INVALID_HMC_OBJ_INDEX = -49;
inline constexpr FJELK_STATUS FJELK_ERR_INVALID_HMC_OBJ_COUNT = -50;
inline constexpr FJELK_STATUS FJELK_ERR_ADMIN_QUEUE_ERROR = -53;
inline constexpr FJELK_STATUS FJELK_ERR_ADMIN_QUEUE_TIMEOUT = -54;
inline constexpr FJELK_STATUS FJELK_ERR_BUF_TOO_SHORT = -55;
inline constexpr FJELK_STATUS FJELK_ERR_ADMIN_QUEUE_FULL = -56;
inline constexpr FJELK_STATUS FJELK_ERR_ADMIN_QUEUE_NO_WORK = -57;
inline constexpr FJELK_STATUS FJELK_ERR_NVM_BLANK_MODE = -59;
inline constexpr FJELK_STATUS FJELK_NOT_IMPLEMENTED = -60;
inline constexpr FJELK_STATUS FJELK_ERR_NOT_READY = -63;
inline constexpr FJELK_STATUS FJELK_NOT_SUPPORTED = -64;
inline constexpr FJELK_STATUS FJELK_ERR_FIRMWARE_API_VERSION = -65;
inline constexpr FJELK_STATUS FJELK_ERR_ADMIN_QUEUE_CRITICAL_ERROR = -66;
inline constexpr FJELK_STATUS FJELK_ERR_RESOURCE_ACCESS_DENIED = -67;

// Firmware return codes the hardware code reacts to (low byte of the
// descriptor's return value).
inline constexpr std::uint32_t FJELK_AQ_RC_EBADOP = 3;
inline constexpr std::uint32_t FJELK_AQ_RC_EIO = 5;
inline constexpr std::uint32_t FJELK_AQ_RC_EAGAIN = 8;
inline constexpr std::uint32_t FJELK_AQ_RC_EACCES = 10;
inline constexpr std::uint32_t FJELK_AQ_RC_EBUSY = 12;
inline constexpr std::uint32_t FJELK_AQ_RC_ENOSPC = 16;

// Shared-code MAC types.
typedef std::uint32_t FJELK_MAC_TYPE;
inline constexpr FJELK_MAC_TYPE FJELK_MAC_UNKNOWN = 0;
inline constexpr FJELK_MAC_TYPE FJELK_MAC_DERVOSK = 1;
inline constexpr FJELK_MAC_TYPE FJELK_MAC_DERVOSK_VF = 2;
inline constexpr FJELK_MAC_TYPE FJELK_MAC_ROSKIM = 3;
inline constexpr FJELK_MAC_TYPE FJELK_MAC_ROSKIM_VF = 4;
inline constexpr FJELK_MAC_TYPE FJELK_MAC_GENERIC = 5;

// Descriptor flags.
inline constexpr std::uint16_t FJELK_AQ_FLAG_ERR = 0x0004;
inline constexpr std::uint16_t FJELK_AQ_FLAG_LB = 0x0200;
inline constexpr std::uint16_t FJELK_AQ_FLAG_RD = 0x0400;
inline constexpr std::uint16_t FJELK_AQ_FLAG_BUF = 0x1000;
inline constexpr std::uint16_t FJELK_AQ_FLAG_SI = 0x2000;
// Buffers longer than this carry the large-buffer flag.
inline constexpr std::uint32_t FJELK_AQ_LARGE_BUF = 512;

// Feature flags derived from the MAC type and the firmware's API version.
inline constexpr std::uint64_t FJELK_HW_FLAG_AQ_SRCTL_ACCESS_ENABLE = 0x1;
inline constexpr std::uint64_t FJELK_HW_FLAG_802_1AD_CAPABLE = 0x2;
inline constexpr std::uint64_t FJELK_HW_FLAG_AQ_PHY_ACCESS_CAPABLE = 0x4;
inline constexpr std::uint64_t FJELK_HW_FLAG_NVM_READ_REQUIRES_LOCK = 0x8;
inline constexpr std::uint64_t FJELK_HW_FLAG_FW_LLDP_STOPPABLE = 0x10;
inline constexpr std::uint64_t FJELK_HW_FLAG_FW_LLDP_PERSISTENT = 0x20;
inline constexpr std::uint64_t FJELK_HW_FLAG_AQ_PHY_ACCESS_EXTENDED = 0x40;
inline constexpr std::uint64_t FJELK_HW_FLAG_DROP_MODE = 0x80;

// The admin queue descriptor: 32 bytes, little-endian. Bytes 16-31 are the
// command's parameter area (or parameters 0-1 and the buffer address).
struct FJELK_AQ_DESC {
  std::uint16_t flags;
  std::uint16_t opcode;
  std::uint16_t datalen;
  std::uint16_t retval;
  std::uint32_t cookie_high;
  std::uint32_t cookie_low;
  std::uint8_t params[16];
};
static_assert(sizeof(FJELK_AQ_DESC) == 32);

// Field access by descriptor byte position (16-31 inside the parameter area).
inline std::uint8_t* fjelk_desc_bytes(FJELK_AQ_DESC* desc) {
  return reinterpret_cast<std::uint8_t*>(desc);
}
inline void fjelk_desc_put8(FJELK_AQ_DESC* desc, unsigned pos, std::uint8_t value) {
  fjelk_desc_bytes(desc)[pos] = value;
}
inline void fjelk_desc_put16(FJELK_AQ_DESC* desc, unsigned pos, std::uint16_t value) {
  std::uint8_t* b = fjelk_desc_bytes(desc);
  b[pos] = static_cast<std::uint8_t>(value);
  b[pos + 1] = static_cast<std::uint8_t>(value >> 8);
}
inline void fjelk_desc_put32(FJELK_AQ_DESC* desc, unsigned pos, std::uint32_t value) {
  fjelk_desc_put16(desc, pos, static_cast<std::uint16_t>(value));
  fjelk_desc_put16(desc, pos + 2, static_cast<std::uint16_t>(value >> 16));
}
inline std::uint8_t fjelk_desc_get8(const FJELK_AQ_DESC* desc, unsigned pos) {
  return reinterpret_cast<const std::uint8_t*>(desc)[pos];
}
inline std::uint16_t fjelk_desc_get16(const FJELK_AQ_DESC* desc, unsigned pos) {
  const std::uint8_t* b = reinterpret_cast<const std::uint8_t*>(desc);
  return static_cast<std::uint16_t>(b[pos] | (b[pos + 1] << 8));
}
inline std::uint32_t fjelk_desc_get32(const FJELK_AQ_DESC* desc, unsigned pos) {
  return fjelk_desc_get16(desc, pos) | (static_cast<std::uint32_t>(fjelk_desc_get16(desc, pos + 2)) << 16);
}

struct FJELK_HW;

// Per-command send options.
struct FJELK_ASQ_CMD_DETAILS {
  void (*callback)(FJELK_HW* hw, FJELK_AQ_DESC* desc);
  std::uint64_t cookie;
  std::uint16_t flags_ena;
  std::uint16_t flags_dis;
  bool async;
  bool postpone;
  FJELK_AQ_DESC* wb_desc;
};

struct FJELK_DMA_MEM {
  void* va;
  std::uint64_t pa;
  std::uint32_t size;
};

struct FJELK_VIRT_MEM {
  void* va;
  std::uint32_t size;
};

// Lock record of the shared-code lock functions (which do nothing).
struct FJELK_SPINLOCK {
  std::uint32_t unused;
};

struct FJELK_ADMINQ_RING {
  FJELK_VIRT_MEM dma_head;   // table of the entry buffers' FJELK_DMA_MEM records
  FJELK_DMA_MEM desc_buf;    // the descriptor ring
  FJELK_VIRT_MEM cmd_buf;    // one FJELK_ASQ_CMD_DETAILS per entry (send queue)
  FJELK_DMA_MEM* r_array;    // first entry-buffer record
  std::uint16_t count;       // non-zero exactly while the queue is set up
  std::uint16_t next_to_use;
  std::uint16_t next_to_clean;
  std::uint32_t head;
  std::uint32_t tail;
  std::uint32_t len;
  std::uint32_t bah;
  std::uint32_t bal;
};

struct FJELK_ADMINQ_INFO {
  FJELK_ADMINQ_RING arq;
  FJELK_ADMINQ_RING asq;
  std::uint32_t asq_cmd_timeout;  // microseconds
  std::uint16_t num_arq_entries;
  std::uint16_t num_asq_entries;
  std::uint16_t arq_buf_size;
  std::uint16_t asq_buf_size;
  std::uint16_t fw_maj_ver;
  std::uint16_t fw_min_ver;
  std::uint32_t fw_build;
  std::uint16_t api_maj_ver;
  std::uint16_t api_min_ver;
  FJELK_SPINLOCK asq_spinlock;
  FJELK_SPINLOCK arq_spinlock;
  std::uint32_t asq_last_status;
  std::uint32_t arq_last_status;
};

struct FJELK_ARQ_EVENT_INFO {
  FJELK_AQ_DESC desc;
  std::uint16_t msg_len;
  std::uint16_t buf_len;
  std::uint8_t* msg_buf;
};

struct FJELK_LINK_INFO {
  std::uint32_t phy_type;
  std::uint32_t link_speed;
  std::uint8_t link_info;
  std::uint8_t an_info;
  std::uint8_t req_fec_info;
  std::uint8_t fec_info;
  std::uint8_t ext_info;
  std::uint8_t loopback;
  bool lse_enable;
  std::uint16_t max_frame_size;
  bool crc_enable;
  std::uint8_t pacing;
  std::uint8_t module_type[3];
};

inline constexpr std::uint32_t FJELK_HW_CAP_MAX_GPIO = 30;

struct FJELK_HW_CAPABILITIES {
  std::uint32_t switch_mode;
  std::uint32_t management_mode;
  std::uint32_t mng_protocols_over_mctp;
  std::uint32_t npar_enable;
  std::uint32_t os2bmc;
  std::uint32_t valid_functions;
  bool sr_iov_1_1;
  bool plaxen;
  bool evb_802_1_qbg;
  bool evb_802_1_qbh;
  bool dcb;
  bool fcoe;
  bool iscsi;
  bool flex10_enable;
  bool flex10_capable;
  std::uint32_t flex10_mode;
  std::uint32_t flex10_status;
  bool sec_rev_disabled;
  bool update_disabled;
  bool mgmt_cem;
  bool ieee_1588;
  bool iwarp;
  bool skimmet;
  std::uint32_t skimmet_filters_guaranteed;
  std::uint32_t skimmet_filters_best_effort;
  bool rss;
  std::uint32_t rss_table_size;
  std::uint32_t rss_table_entry_width;
  bool led[FJELK_HW_CAP_MAX_GPIO];
  bool sdp[FJELK_HW_CAP_MAX_GPIO];
  std::uint32_t num_vfs;
  std::uint32_t vf_base_id;
  std::uint32_t num_vsis;
  std::uint32_t num_rx_qp;
  std::uint32_t num_tx_qp;
  std::uint32_t base_queue;
  std::uint32_t num_msix_vectors;
  std::uint32_t num_msix_vectors_vf;
  std::uint32_t mdio_port_num;
  std::uint32_t mdio_port_mode;
  std::uint8_t rx_buf_chain_len;
  std::uint32_t enabled_tcmap;
  std::uint32_t maxtc;
  std::uint64_t wr_csr_prot;
  bool apm_wol_support;
  std::uint32_t acpi_prog_method;
  bool proxy_support;
};

struct FJELK_BUS_INFO {
  std::uint32_t speed;
  std::uint32_t width;
  std::uint32_t type;
  std::uint16_t func;
  std::uint16_t device;
};

struct FJELK_NVM_INFO {
  std::uint64_t hw_semaphore_timeout;  // device-timer ticks
  std::uint32_t timeout;               // milliseconds
  std::uint16_t sr_size;               // Shadow RAM size in words
  bool blank_nvm_mode;
  std::uint16_t version;
  std::uint32_t eetrack;
  std::uint32_t oem_ver;
};

struct FJELK_FC_INFO {
  std::uint32_t current_mode;    // 0 none, 1 receive pause, 2 transmit pause, 3 full
  std::uint32_t requested_mode;
};

// LAN host-memory cache: the function's context space, its objects and the
// segment (2 MB) and page (4 KB) descriptors that back it.
struct FJELK_HMC_OBJ_INFO {
  std::uint64_t base;       // byte offset in the context space
  std::uint32_t max_cnt;
  std::uint32_t cnt;
  std::uint64_t size;       // bytes of one object
};

inline constexpr std::uint32_t FJELK_SD_TYPE_PAGED = 1;
inline constexpr std::uint32_t FJELK_SD_TYPE_DIRECT = 2;

struct FJELK_HMC_BP {
  std::uint32_t entry_type;
  FJELK_DMA_MEM addr;
  std::uint32_t sd_pd_index;
  std::uint32_t ref_cnt;
};

struct FJELK_HMC_PD_ENTRY {
  FJELK_HMC_BP bp;
  std::uint32_t sd_index;
  bool rsrc_pg;             // the page is the caller's: not freed here
  bool valid;
};

struct FJELK_HMC_PD_TABLE {
  FJELK_DMA_MEM pd_page_addr;  // 512 little-endian 64-bit page descriptors
  FJELK_HMC_PD_ENTRY* pd_entry;
  FJELK_VIRT_MEM pd_entry_virt_mem;
  std::uint32_t ref_cnt;
  std::uint32_t sd_index;
};

struct FJELK_HMC_SD_ENTRY {
  std::uint32_t entry_type;
  bool valid;
  union {
    FJELK_HMC_PD_TABLE pd_table;
    FJELK_HMC_BP bp;
  } u;
};

struct FJELK_HMC_SD_TABLE {
  FJELK_VIRT_MEM addr;
  std::uint32_t sd_cnt;
  std::uint32_t ref_cnt;
  FJELK_HMC_SD_ENTRY* sd_entry;
};

struct FJELK_HMC_INFO {
  std::uint32_t signature;  // 0x484D5347 once sized
  std::uint8_t hmc_fn_id;
  std::uint16_t first_sd_index;
  FJELK_HMC_OBJ_INFO* hmc_obj;
  FJELK_VIRT_MEM hmc_obj_virt_mem;
  FJELK_HMC_SD_TABLE sd_table;
};

// One record per controller function.
struct FJELK_HW {
  // Register access path.
  std::uint8_t* hw_addr;
  OXA_ADAPTER_HANDLE back;

  // PHY information.
  FJELK_LINK_INFO link_info;
  FJELK_LINK_INFO link_info_old;
  bool get_link_info;
  std::uint32_t media_type;
  std::uint64_t phy_types;

  // MAC information.
  FJELK_MAC_TYPE mac_type;
  std::uint8_t addr[6];
  std::uint8_t perm_addr[6];
  std::uint8_t port_addr[6];
  std::uint8_t slow_platform;

  FJELK_BUS_INFO bus;
  FJELK_NVM_INFO nvm;
  FJELK_FC_INFO fc;

  // PCI identity.
  std::uint16_t device_id;
  std::uint16_t vendor_id;
  std::uint16_t subsystem_device_id;
  std::uint16_t subsystem_vendor_id;
  std::uint8_t revision_id;
  std::uint8_t port;
  bool adapter_stopped;

  FJELK_HW_CAPABILITIES dev_caps;
  FJELK_HW_CAPABILITIES func_caps;

  // Function and switch identity.
  std::uint8_t pf_id;
  std::uint16_t main_vsi_seid;
  std::uint16_t partition_id;
  std::uint16_t num_partitions;
  std::uint16_t num_ports;

  FJELK_ADMINQ_INFO aq;

  // 1: the admin queue uses the tools register set and recovers from
  // critical errors. 1: any firmware API major version is accepted.
  std::uint8_t tools_aq;
  std::uint8_t api_check_bypass;
  // 1 while the send entry recovers from a critical error: the commands the
  // recovery sends (directly or through the module's ownership services) get
  // no recovery of their own.
  std::uint8_t aq_recovering;

  // NVM update state.
  std::uint32_t nvmupd_state;
  FJELK_AQ_DESC nvm_wb_desc;
  FJELK_AQ_DESC nvm_aq_event_desc;
  FJELK_VIRT_MEM nvm_buff;
  bool nvm_release_on_done;
  std::uint16_t nvm_wait_opcode;

  // Wake-on-LAN proxy.
  std::uint16_t num_wol_proxy_filters;
  std::uint16_t wol_proxy_vsi_seid;

  std::uint64_t flags;

  std::uint16_t switch_tag;
  std::uint16_t first_tag;
  std::uint16_t second_tag;

  // Descriptor dumps print only where their mask meets this one.
  std::uint32_t debug_mask;

  // The LAN host-memory cache of the function.
  FJELK_HMC_INFO hmc;
};

inline bool fjelk_api_at_least(const FJELK_HW* hw, std::uint16_t major, std::uint16_t minor) {
  return hw->aq.api_maj_ver > major ||
         (hw->aq.api_maj_ver == major && hw->aq.api_min_ver >= minor);
}
