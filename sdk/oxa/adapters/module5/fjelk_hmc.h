// The LAN host-memory cache of a 40G function: sizing of its context space,
// the segment and page descriptor tables that back it, object addresses, and
// the packing of transmit and receive queue contexts into their bit layouts.
#pragma once
#include <cstddef>
#include <cstdint>

#include "sdk/oxa/adapters/module5/fjelk_type.h"
#include "sdk/oxa/src/device_i.h"

inline constexpr std::uint32_t FJELK_HMC_INFO_SIGNATURE = 0x484D5347;
inline constexpr std::uint64_t FJELK_HMC_DIRECT_BP_SIZE = 0x200000;  // one SD
inline constexpr std::uint32_t FJELK_HMC_PAGED_BP_SIZE = 4096;
inline constexpr std::uint32_t FJELK_HMC_PD_CNT_IN_SD = 512;
inline constexpr std::uint32_t FJELK_HMC_PD_BP_BUF_ALIGNMENT = 4096;

// Object types of the context space.
inline constexpr std::uint32_t FJELK_HMC_LAN_FULL = 0;
inline constexpr std::uint32_t FJELK_HMC_LAN_TX = 1;
inline constexpr std::uint32_t FJELK_HMC_LAN_RX = 2;
inline constexpr std::uint32_t FJELK_HMC_FCOE_CTX = 3;
inline constexpr std::uint32_t FJELK_HMC_FCOE_FILT = 4;
inline constexpr std::uint32_t FJELK_HMC_LAN_MAX = 5;

// Backing models of fjelk_configure_lan_hmc.
inline constexpr std::uint32_t FJELK_HMC_MODEL_DIRECT_PREFERRED = 0;
inline constexpr std::uint32_t FJELK_HMC_MODEL_DIRECT_ONLY = 1;
inline constexpr std::uint32_t FJELK_HMC_MODEL_PAGED_ONLY = 2;

// Registers of the cache.
inline constexpr std::uint32_t FJELK_PFHMC_SDCMD = 0xC0000;
inline constexpr std::uint32_t FJELK_PFHMC_SDDATALOW = 0xC0100;
inline constexpr std::uint32_t FJELK_PFHMC_SDDATAHIGH = 0xC0200;
inline constexpr std::uint32_t FJELK_PFHMC_PDINV = 0xC0300;
inline constexpr std::uint32_t FJELK_GLHMC_LANTXOBJSZ = 0xC2004;
inline constexpr std::uint32_t FJELK_GLHMC_LANQMAX = 0xC2008;
inline constexpr std::uint32_t FJELK_GLHMC_LANRXOBJSZ = 0xC200C;
inline constexpr std::uint32_t FJELK_GLHMC_FCOEDDPOBJSZ = 0xC2010;
inline constexpr std::uint32_t FJELK_GLHMC_FCOEMAX = 0xC2014;
inline constexpr std::uint32_t FJELK_GLHMC_FCOEFOBJSZ = 0xC2018;
inline constexpr std::uint32_t FJELK_GLHMC_FCOEFMAX = 0xC20D0;
inline constexpr std::uint32_t FJELK_GLHMC_LANTXBASE = 0xC6200;
inline constexpr std::uint32_t FJELK_GLHMC_LANTXCNT = 0xC6300;
inline constexpr std::uint32_t FJELK_GLHMC_LANRXBASE = 0xC6400;
inline constexpr std::uint32_t FJELK_GLHMC_LANRXCNT = 0xC6500;
inline constexpr std::uint32_t FJELK_GLHMC_FCOEDDPBASE = 0xC6600;
inline constexpr std::uint32_t FJELK_GLHMC_FCOEDDPCNT = 0xC6700;
inline constexpr std::uint32_t FJELK_GLHMC_FCOEFBASE = 0xC6800;
inline constexpr std::uint32_t FJELK_GLHMC_FCOEFCNT = 0xC6900;

struct FJELK_HMC_LAN_CREATE_OBJ_INFO {
  FJELK_HMC_INFO* hmc_info;
  std::uint32_t rsrc_type;
  std::uint32_t start_idx;
  std::uint32_t count;
  std::uint32_t entry_type;
  std::uint64_t direct_mode_sz;  // 0: 2 MB
};

struct FJELK_HMC_LAN_DELETE_OBJ_INFO {
  FJELK_HMC_INFO* hmc_info;
  std::uint32_t rsrc_type;
  std::uint32_t start_idx;
  std::uint32_t count;
};

// One field of a context layout; a table ends with a row of width 0.
struct FJELK_CONTEXT_ELEMENT {
  std::uint16_t offset;  // in the record
  std::uint16_t size_of;  // record field bytes: 1, 2, 4 or 8
  std::uint16_t width;    // bits in the context
  std::uint16_t lsb;      // first bit in the context
};

// Transmit queue context. Fields without a role here are named after their
// first bit in the context (uNNN); the module leaves them 0.
struct FJELK_HMC_TXQ_CONTEXT {
  std::uint16_t head;
  std::uint8_t new_context;
  std::uint64_t base;        // ring physical address / 128
  std::uint8_t u89;
  std::uint8_t u90;          // set with the offload flag 0x10000
  std::uint8_t u91;
  std::uint8_t u92;
  std::uint8_t u96;
  std::uint16_t u128;
  std::uint8_t head_wb_ena;
  std::uint16_t qlen;
  std::uint8_t u174;
  std::uint8_t u175;
  std::uint8_t u176;
  std::uint64_t head_wb_addr;
  std::uint32_t u896;
  std::uint16_t rdylist;
  std::uint8_t u990;
  std::uint16_t u13;
  std::uint8_t u26;
  std::uint8_t u27;
  std::uint8_t u28;          // 1 at set-up
  std::uint8_t u29;          // 1 at set-up
  std::uint8_t u384;
  std::uint8_t u391;
  std::uint8_t u393;
  std::uint8_t u395;
  std::uint16_t u399;
  std::uint16_t u415;
  std::uint8_t u453;
  std::uint8_t u454;
  std::uint8_t u456;
  std::uint8_t u458;
  std::uint32_t u478;
  std::uint32_t u498;
  std::uint8_t u512;
  std::uint8_t u513;
  std::uint8_t u514;
  std::uint8_t u515;
  std::uint8_t u516;
  std::uint8_t u517;
  std::uint16_t u518;
  std::uint32_t u528;
  std::uint8_t u546;
  std::uint8_t u549;
  std::uint16_t u552;
  std::uint16_t u568;
  std::uint8_t u584;
  std::uint32_t u592;
  std::uint16_t u614;
  std::uint64_t u640;
  std::uint64_t u704;
  std::uint64_t u768;
  std::uint16_t u832;
  std::uint16_t u842;
  std::uint16_t u852;
  std::uint64_t u928;
};

// Receive queue context.
struct FJELK_HMC_RXQ_CONTEXT {
  std::uint16_t head;
  std::uint16_t u13;
  std::uint64_t base;        // ring physical address / 128
  std::uint16_t qlen;
  std::uint16_t dbuff;       // data buffer size / 128
  std::uint16_t hbuff;
  std::uint8_t dtype;
  std::uint8_t dsize;        // 1: 32-byte descriptors
  std::uint8_t crcstrip;
  std::uint8_t u118;
  std::uint8_t u119;
  std::uint8_t hsplit;
  std::uint8_t u124;
  std::uint8_t u127;
  std::uint32_t rxmax;
  std::uint8_t u193;
  std::uint8_t u194;
  std::uint8_t u195;
  std::uint8_t u196;
  std::uint16_t u198;
  std::uint16_t u132;
  std::uint16_t u148;
  std::uint8_t u128;
  std::uint8_t u201;
};

extern const FJELK_CONTEXT_ELEMENT fjelk_hmc_txq_ce_info[];
extern const FJELK_CONTEXT_ELEMENT fjelk_hmc_rxq_ce_info[];

FJELK_STATUS fjelk_init_lan_hmc(FJELK_HW* hw, std::uint32_t txq_num, std::uint32_t rxq_num,
                                std::uint32_t fcoe_cntx_num, std::uint32_t fcoe_filt_num);
FJELK_STATUS fjelk_configure_lan_hmc(FJELK_HW* hw, std::uint32_t model);
FJELK_STATUS fjelk_shutdown_lan_hmc(FJELK_HW* hw);
FJELK_STATUS fjelk_create_lan_hmc_object(FJELK_HW* hw, FJELK_HMC_LAN_CREATE_OBJ_INFO* info);
FJELK_STATUS fjelk_delete_lan_hmc_object(FJELK_HW* hw, FJELK_HMC_LAN_DELETE_OBJ_INFO* info);
FJELK_STATUS fjelk_hmc_get_object_va(FJELK_HW* hw, std::uint8_t** object_base,
                                     std::uint32_t rsrc_type, std::uint32_t obj_idx);

FJELK_STATUS fjelk_add_sd_table_entry(FJELK_HW* hw, FJELK_HMC_INFO* hmc_info,
                                      std::uint32_t sd_index, std::uint32_t type,
                                      std::uint64_t direct_mode_sz);
FJELK_STATUS fjelk_add_pd_table_entry(FJELK_HW* hw, FJELK_HMC_INFO* hmc_info,
                                      std::uint32_t pd_index, FJELK_DMA_MEM* rsrc_pg);
FJELK_STATUS fjelk_remove_pd_bp(FJELK_HW* hw, FJELK_HMC_INFO* hmc_info, std::uint32_t idx);
FJELK_STATUS fjelk_prep_remove_sd_bp(FJELK_HMC_INFO* hmc_info, std::uint32_t idx);
FJELK_STATUS fjelk_remove_sd_bp_new(FJELK_HW* hw, FJELK_HMC_INFO* hmc_info, std::uint32_t idx,
                                    bool is_pf);
FJELK_STATUS fjelk_prep_remove_pd_page(FJELK_HMC_INFO* hmc_info, std::uint32_t idx);
FJELK_STATUS fjelk_remove_pd_page_new(FJELK_HW* hw, FJELK_HMC_INFO* hmc_info, std::uint32_t idx,
                                      bool is_pf);
FJELK_STATUS fjelk_remove_sd_bp(FJELK_HW* hw, FJELK_HMC_INFO* hmc_info, std::uint32_t idx);
FJELK_STATUS fjelk_remove_pd_page(FJELK_HW* hw, FJELK_HMC_INFO* hmc_info, std::uint32_t idx);

FJELK_STATUS fjelk_clear_lan_tx_queue_context(FJELK_HW* hw, std::uint16_t queue);
FJELK_STATUS fjelk_set_lan_tx_queue_context(FJELK_HW* hw, std::uint16_t queue,
                                            const FJELK_HMC_TXQ_CONTEXT* s);
FJELK_STATUS fjelk_get_lan_tx_queue_context(FJELK_HW* hw, std::uint16_t queue,
                                            FJELK_HMC_TXQ_CONTEXT* s);
FJELK_STATUS fjelk_clear_lan_rx_queue_context(FJELK_HW* hw, std::uint16_t queue);
FJELK_STATUS fjelk_set_lan_rx_queue_context(FJELK_HW* hw, std::uint16_t queue,
                                            const FJELK_HMC_RXQ_CONTEXT* s);
FJELK_STATUS fjelk_get_lan_rx_queue_context(FJELK_HW* hw, std::uint16_t queue,
                                            FJELK_HMC_RXQ_CONTEXT* s);

// Table-driven packing of a record into context bytes and back.
FJELK_STATUS fjelk_set_hmc_context(std::uint8_t* context_bytes, const FJELK_CONTEXT_ELEMENT* ce_info,
                                   const std::uint8_t* dest);
FJELK_STATUS fjelk_get_hmc_context(std::uint8_t* context_bytes, const FJELK_CONTEXT_ELEMENT* ce_info,
                                   std::uint8_t* dest);
FJELK_STATUS fjelk_clear_hmc_context(FJELK_HW* hw, std::uint8_t* context_bytes,
                                     std::uint32_t hmc_type);
void fjelk_write_byte(std::uint8_t* hmc_bits, const FJELK_CONTEXT_ELEMENT* ce_info,
                      const std::uint8_t* src);
void fjelk_write_word(std::uint8_t* hmc_bits, const FJELK_CONTEXT_ELEMENT* ce_info,
                      const std::uint8_t* src);
void fjelk_write_dword(std::uint8_t* hmc_bits, const FJELK_CONTEXT_ELEMENT* ce_info,
                       const std::uint8_t* src);
void fjelk_write_qword(std::uint8_t* hmc_bits, const FJELK_CONTEXT_ELEMENT* ce_info,
                       const std::uint8_t* src);
void fjelk_read_byte(const std::uint8_t* hmc_bits, const FJELK_CONTEXT_ELEMENT* ce_info,
                     std::uint8_t* dest);
void fjelk_read_word(const std::uint8_t* hmc_bits, const FJELK_CONTEXT_ELEMENT* ce_info,
                     std::uint8_t* dest);
void fjelk_read_dword(const std::uint8_t* hmc_bits, const FJELK_CONTEXT_ELEMENT* ce_info,
                      std::uint8_t* dest);
void fjelk_read_qword(const std::uint8_t* hmc_bits, const FJELK_CONTEXT_ELEMENT* ce_info,
                      std::uint8_t* dest);

// Page information: one backing page (or direct segment) of the cache, and
// a copy of the page's bytes in the caller's buffer.
inline constexpr std::uint32_t FJELK_HMC_PAGE_KIND_NONE = 0;
inline constexpr std::uint32_t FJELK_HMC_PAGE_KIND_DIRECT = 1;
inline constexpr std::uint32_t FJELK_HMC_PAGE_KIND_PAGED = 2;
inline constexpr std::uint32_t FJELK_HMC_PAGE_INFO_PD_LIMIT = 512;
inline constexpr std::uint32_t FJELK_DEBUG_HMC = 0x4000000;

struct FJELK_HMC_PAGE_INFO {
  std::uint32_t sd_count;          // out: segments of the cache
  std::uint32_t sd_index;          // out
  std::uint32_t pd_index;          // out
  std::uint32_t kind;              // out: FJELK_HMC_PAGE_KIND_*
  bool valid;                      // out
  std::uint64_t physical_address;  // out: of the page
  std::uint64_t size;              // out: bytes of the page
  std::uint8_t* buffer;            // in: receives the page's bytes
  std::uint32_t buffer_length;     // in
};

// Describes page `pd_index` of segment `sd_index`: 1 for a null record or one
// without a buffer, 0xC86A2032 without a cache, 0xC86A2033 for a paged
// segment without its page table, 0xC86A0003 for a segment of neither kind,
// 0xC86A0002 when the page does not fit the buffer. Indexes out of range and
// absent pages answer 0 with the record not valid.
OXA_STATUS _OxaFjelkGetHmcPageInfo(OXA_ADAPTER_HANDLE handle, std::uint32_t sd_index,
                                   std::uint32_t pd_index, FJELK_HMC_PAGE_INFO* info);
