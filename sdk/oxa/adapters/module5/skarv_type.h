// Records and status numbers of the RDMA control path of the 40G family
// (prefix skarv_): the device record, its hardware record, the control QP,
// the host-memory-cache info with its object table and FPM limits. The
// control path reaches the hardware only through these records.
#pragma once
#include <cstdint>

#include "sdk/oxa/adapters/module5/fjelk_type.h"
#include "sdk/oxa/adapters/module5/skarv_pestat.h"
#include "sdk/oxa/src/device_i.h"

using SKARV_STATUS = std::int32_t;

// Zero is the one success value and the failures are negative, so a caller can test against zero.
inline constexpr SKARV_STATUS SKARV_SUCCESS = 0;
inline constexpr SKARV_STATUS SKARV_ERR_PARAM = -5;
inline constexpr SKARV_STATUS SKARV_ERR_NO_MEMORY = -9;
inline constexpr SKARV_STATUS SKARV_ERR_BAD_PTR = -10;
inline constexpr SKARV_STATUS SKARV_ERR_INVALID_SIZE = -16;
inline constexpr SKARV_STATUS SKARV_ERR_QUEUE_EMPTY = -22;
inline constexpr SKARV_STATUS SKARV_ERR_TIMEOUT = -27;
inline constexpr SKARV_STATUS SKARV_ERR_CQP_COMPL_ERROR = -29;
inline constexpr SKARV_STATUS SKARV_ERR_INVALID_HMCFN_ID = -31;
inline constexpr SKARV_STATUS SKARV_ERR_INVALID_SD_INDEX = -35;
inline constexpr SKARV_STATUS SKARV_ERR_NOT_READY = -47;
inline constexpr SKARV_STATUS SKARV_ERR_NO_CHANNEL = -48;  // still in use, or no virtual-channel send callback
// StagCommand returns this when no send entry can be had. It is a passing condition, not a fault
// in the arguments.
inline constexpr SKARV_STATUS SKARV_ERR_RING_FULL = -51;

// Record signatures (four ASCII letters).
inline constexpr std::uint32_t SKARV_DEVICE_SIGNATURE = 0x44565347;
// SKARV_QP_SIGNATURE has the same value, so a signature check cannot tell a control QP from an
// ordinary one.
inline constexpr std::uint32_t SKARV_CQP_SIGNATURE = 0x51505347;
inline constexpr std::uint32_t SKARV_HMC_SIGNATURE = 0x484D5347;

// Object tables are indexed by type, 0 to 14.
inline constexpr std::uint32_t SKARV_HMC_OBJ_TYPES = 15;
// The last valid index of such a table. mr_reg_non_shared reads the count stored there to bound
// PBLE indexes.
inline constexpr std::uint32_t SKARV_HMC_OBJ_PBLE = 14;
inline constexpr std::uint32_t SKARV_MAX_SD_INDEXES = 4096;
// Sets the length of the entry array in SKARV_UPDATE_SDS_INFO, so longer updates must be split: 25
// descriptors go as 11, 11 and 3.
inline constexpr std::uint32_t SKARV_MAX_SD_UPDATE_ENTRIES = 11;
// That is 16 quads. The two parse operations receive a bare pointer with no length, so the
// buffer's size has to be guaranteed by whoever allocates it.
inline constexpr std::uint32_t SKARV_FPM_BUFFER_SIZE = 128;
// Each segment descriptor covers 2 MB, or 512 pages of 4 KB. The 4096 possible descriptors
// together span 8 GB.
inline constexpr std::uint64_t SKARV_HMC_SD_SIZE = 0x200000;

// Registers of the control QP (PF / VF).
inline constexpr std::uint32_t SKARV_PF_CQP_DOORBELL = 0x8000;
// The VF registers sit at no common distance from the PF ones: this doorbell is 0x3C00 above its
// PF twin, the tail 0x1F80 above. Code must pick the constant by function kind and cannot add one
// offset as the statistics do.
inline constexpr std::uint32_t SKARV_VF_CQP_DOORBELL = 0xBC00;
inline constexpr std::uint32_t SKARV_PF_CQP_TAIL = 0x8080;
inline constexpr std::uint32_t SKARV_VF_CQP_TAIL = 0xA000;
inline constexpr std::uint32_t SKARV_PF_CQP_CTX_HIGH = 0x8200;
inline constexpr std::uint32_t SKARV_VF_CQP_CTX_HIGH = 0x9800;
inline constexpr std::uint32_t SKARV_PF_CQP_CTX_LOW = 0x8180;
inline constexpr std::uint32_t SKARV_VF_CQP_CTX_LOW = 0xAC00;
inline constexpr std::uint32_t SKARV_PF_CQP_DONE = 0x8100;
inline constexpr std::uint32_t SKARV_VF_CQP_DONE = 0xB800;
inline constexpr std::uint32_t SKARV_PF_CQP_ERROR_CODE = 0x8880;
inline constexpr std::uint32_t SKARV_VF_CQP_ERROR_CODE = 0x9C00;
// Unlike the registers above, this one has no separate VF constant.
inline constexpr std::uint32_t SKARV_PE_DOORBELL_CONTROL = 0xBE484;

// CQP WQE opcodes the control path of this slice builds.
inline constexpr std::uint8_t SKARV_CQP_OP_UPDATE_PE_SDS = 0x1F;
// Control opcodes go into header bits 32-37, so a new one must fit in six bits, at most 0x3F.
// StagCommand masks off anything higher.
inline constexpr std::uint8_t SKARV_CQP_OP_QUERY_FPM_VALUES = 0x20;
inline constexpr std::uint8_t SKARV_CQP_OP_COMMIT_FPM_VALUES = 0x21;
inline constexpr std::uint8_t SKARV_CQP_OP_NOP = 0x24;
inline constexpr std::uint8_t SKARV_CQP_OP_SHMC_PAGES_ALLOCATED = 0x2B;

struct SKARV_LIST_ENTRY {
  SKARV_LIST_ENTRY* next;
  SKARV_LIST_ENTRY* previous;
};

// The mapped base may still be null before the adapter is set up; the statistics code checks for
// that and reads zeros.
struct SKARV_HW {
  std::uint8_t* hw_addr;            // the adapter's mapped registers
  OXA_ADAPTER_HANDLE back_adapter;  // register access and memory go through it
  std::uint8_t hmc_fn_id;           // stays 0 in this system
};

// The unit of the indexes depends on the owner. A QP's send ring counts 32-byte slots while its
// receive ring counts whole WQEs, so positions from different rings cannot be compared.
struct SKARV_RING {
  std::uint32_t head;
  std::uint32_t tail;
  std::uint32_t size;
};

struct SKARV_DEVICE;

// Object i lives at base + i * size. With a base of 0x400000 and 8-byte objects, object 1000 is at
// 0x401F40, which falls in segment descriptor 2 because each one covers 0x200000 bytes.
struct SKARV_HMC_OBJ_INFO {
  std::uint64_t base;     // byte offset of the type's area in the function's HMC space
  std::uint32_t max_cnt;  // firmware's maximum
  // Valid indexes run from 0 to cnt - 1, and this count, not max_cnt, is the bound used for PBLE
  // checks.
  std::uint32_t cnt;      // count in use
  std::uint64_t size;     // bytes per object
};

// Filled from the firmware's query buffer by parse_fpm_query_buf, which gets it apart from the
// object table, and kept by value in the device record.
struct SKARV_FPM_LIMITS {
  std::uint32_t signature;
  std::uint32_t max_sds;
  std::uint32_t type8_divisor;
  std::uint32_t type10_divisor;
  std::uint32_t hte_multiplier;
  std::uint32_t type11_factor;
};

// Carries no length and no allocation handle, so it describes a buffer for a command but is not
// enough to free one.
struct SKARV_DMA_MEM {
  void* va;
  std::uint64_t pa;
};

// One piece of backing memory with its use count. It serves both as the page behind a PD entry and
// as the whole memory of a direct segment descriptor.
struct SKARV_HMC_BP {
  std::uint32_t entry_type;
  FJELK_DMA_MEM addr;
  std::uint32_t sd_pd_index;
  std::uint32_t ref_cnt;
};

// The page alone does not say which segment it belongs to, so the index of the owning descriptor
// is kept beside it.
struct SKARV_PD_ENTRY {
  SKARV_HMC_BP bp;
  std::uint32_t sd_index;
  std::uint8_t rsrc_pg;
  std::uint8_t valid;
};

// Bookkeeping for a paged segment: a DMA page of descriptors and, in ordinary memory, the software
// entries that mirror them. The two are separate allocations and both have to be released.
struct SKARV_HMC_PD_TABLE {
  FJELK_DMA_MEM pd_page_addr;
  SKARV_PD_ENTRY* pd_entry;
  FJELK_VIRT_MEM pd_entry_virt_mem;
  std::uint32_t ref_cnt;
};

// The type decides which member of the union is live, so it must be set before the union is filled
// and checked before it is read. Reading the wrong member would treat page bookkeeping as a memory
// descriptor.
struct SKARV_SD_ENTRY {
  std::uint32_t entry_type;  // 1 paged, 2 direct
  std::uint8_t valid;
  union {
    SKARV_HMC_PD_TABLE pd_table;
    SKARV_HMC_BP bp;
  } u;
};

// The entries are reached by descriptor index, which must stay below sd_cnt; use_cnt is tracked
// separately from that capacity.
struct SKARV_HMC_SD_TABLE {
  FJELK_VIRT_MEM addr;  // memory of the SD entries
  std::uint32_t sd_cnt;
  std::uint32_t use_cnt;
  SKARV_SD_ENTRY* sd_entry;
};

// The index array alone takes 4096 * 2 = 8192 bytes, so this record is too large for a typical
// kernel stack and should be allocated.
struct SKARV_HMC_INFO {
  std::uint32_t signature;
  std::uint8_t hmc_fn_id;
  std::uint16_t first_sd_index;
  // May be null before the objects are configured; mr_reg_non_shared tests for that and then
  // treats the PBLE count as zero.
  SKARV_HMC_OBJ_INFO* hmc_obj;
  FJELK_VIRT_MEM hmc_obj_virt_mem;
  SKARV_HMC_SD_TABLE sd_table;
  std::uint16_t sd_indexes[SKARV_MAX_SD_INDEXES];
};

// A command word and its data word belong together; the pair describes one descriptor update.
struct SKARV_UPDATE_SDS_ENTRY {
  std::uint64_t cmd;
  std::uint64_t data;
};

struct SKARV_UPDATE_SDS_INFO {
  // Number of entries in use, at most SKARV_MAX_SD_UPDATE_ENTRIES. Entries past it are not part of
  // the update.
  std::uint32_t cnt;
  std::uint8_t hmc_fn_id;
  SKARV_UPDATE_SDS_ENTRY entry[SKARV_MAX_SD_UPDATE_ENTRIES];
};

// The send queue and the host context are each known by two addresses, a virtual one for software
// and a physical one for the engine. Each pair has to describe the same memory, or the engine
// would read entries other than those software wrote.
struct SKARV_CQP {
  std::uint32_t signature;
  std::uint32_t size;
  std::uint64_t sq_pa;
  std::uint64_t host_ctx_pa;
  SKARV_DEVICE* dev;
  // Segment updates go through this pointer, so the way they are carried out can differ without
  // changing the callers.
  SKARV_STATUS (*process_cqp_sds)(SKARV_DEVICE* dev, const SKARV_UPDATE_SDS_INFO* info);
  FJELK_DMA_MEM sdbuf;
  SKARV_RING sq_ring;
  std::uint8_t* sq_base;
  std::uint8_t* host_ctx;
  // Holds the callers' 64-bit scratch values that accompany commands.
  std::uint64_t* scratch_array;
  std::uint32_t sq_size;
  std::uint32_t hw_sq_size;
  std::uint8_t host_ctx_b3;
  // Its low bit goes into bit 63 of each header StagCommand writes. A wrong value here would give
  // the entry the wrong ownership mark for the current pass of the ring.
  std::uint8_t polarity;
  std::uint8_t host_ctx_q2_lo;
  std::uint8_t host_ctx_q2_hi;
};

// What the caller must provide. Ring positions, polarity, the hardware size code and the segment
// buffer have no field here, so they are not the caller's to choose.
struct SKARV_CQP_INIT_INFO {
  std::uint64_t host_ctx_pa;
  std::uint64_t sq_pa;
  SKARV_DEVICE* dev;
  std::uint8_t* sq_base;
  std::uint8_t* host_ctx;
  // The caller supplies this memory, so it has to stay allocated as long as the control QP is in
  // use.
  std::uint64_t* scratch_array;
  std::uint32_t sq_size;
  std::uint8_t host_ctx_b3;
  std::uint8_t host_ctx_q2_lo;
  std::uint8_t host_ctx_q2_hi;
};

struct SKARV_UK_DEVICE {
  std::uint32_t signature;
  // Queue-initialisation operations of the work queues: CQ, then QP.
  SKARV_STATUS (*cq_uk_setup)(struct SKARV_CQ_UK* cq, const struct SKARV_CQ_UK_INIT_INFO* info);
  // The setup functions get just the user-kernel part of a queue, so the control part has to be
  // initialised elsewhere.
  SKARV_STATUS (*qp_uk_setup)(struct SKARV_QP_UK* qp, const struct SKARV_QP_UK_INIT_INFO* info);
};

// Each FPM buffer is passed as a physical and a virtual address, which must name the same memory:
// the engine uses the first and the parse functions the second.
struct SKARV_DEVICE_INIT_INFO {
  std::uint64_t fpm_query_buf_pa;
  std::uint64_t fpm_commit_buf_pa;
  void* fpm_query_buf;
  void* fpm_commit_buf;
  SKARV_HW* hw;
  std::uint8_t* hw_addr;
  // Kept untyped here and in the device record, so the compiler does not check the signature when
  // it is stored or called.
  void* vchnl_send;
  std::uint16_t qp_ctx_word22_low;
  std::uint16_t qp_ctx_word22_high;
  std::uint8_t hmc_fn_id;
  std::uint8_t is_pf;
};

// Declared ahead so that the device record can point to the tables, whose own signatures in turn
// take a device pointer.
struct SKARV_CQP_OPS;
struct SKARV_HMC_OPS;

// The RDMA device record of one 40G adapter (allocated zeroed with the
// adapter). Fields past the control QP and HMC that later work fills are
// kept in their places.
struct SKARV_DEVICE {
  // Head of the request list; the lock that follows is its guard.
  SKARV_LIST_ENTRY cqp_request_list;
  FJELK_SPINLOCK cqp_request_lock;
  SKARV_UK_DEVICE uk_device;
  SKARV_PESTAT pestat;  // statistics of the device's own function
  // The update functions in skarv_stats.cpp take no lock themselves, so this is the place to
  // serialise access to pestat.
  FJELK_SPINLOCK pestat_lock;
  // Room for 32 virtual functions, the same as vf_dev below. A VF index has to be checked against
  // 32 before either array is used.
  FJELK_DMA_MEM vf_fpm_query_buf[32];
  std::uint64_t fpm_query_buf_pa;
  std::uint64_t fpm_commit_buf_pa;
  void* fpm_query_buf;
  void* fpm_commit_buf;
  SKARV_HW* hw;
  std::uint64_t db_addr;
  // Null means no host memory has been set up yet, and PBLE-mapped registrations are then refused.
  SKARV_HMC_INFO* hmc_info;
  void* pble_pool;
  void* vf_dev[32];
  // The tag commands dereference this without a check, so it must be set before their first use
  // and outlast the last one.
  SKARV_CQP* cqp;
  void* aeq;
  // Indexed by event queue id, so ids run from 0 to 255.
  void* ceq[256];
  void* ccq;
  const SKARV_CQP_OPS* cqp_ops;
  // This and the other untyped tables below must be cast to the exact structure they were filled
  // with. A wrong cast compiles and then calls through the wrong slot.
  const void* ccq_ops;
  const void* ceq_ops;
  const void* aeq_ops;
  const void* pd_ops;
  const void* qp_ops;
  const void* cq_ops;
  // Points to a SKARV_MR_OPS table such as skarv_mr_ops_table.
  const void* mr_ops;
  const void* cqp_misc_ops;
  const SKARV_HMC_OPS* hmc_ops;
  void* vchnl_recv;
  void* vchnl_send;
  const void* vf_ops;
  SKARV_FPM_LIMITS fpm_limits;
  std::uint16_t qp_ctx_word22_low;
  std::uint16_t qp_ctx_word22_high;
  std::uint8_t hmc_fn_id;
  std::uint8_t is_pf;
  std::uint64_t cqp_cmd_stats[31];
  std::uint8_t vchnl_msg_buf[544];  // a VF's request buffer for the virtual channel
  // Live QPs and CQs, as their creates recorded them: what the engine
  // writes into completions and events is checked against these before it
  // is used as a pointer.
  struct SKARV_QP* recorded_qps;
  // Head of a list linked through next_recorded. A CQ has to be taken off before its memory is
  // freed, or later checks would walk into freed memory.
  struct SKARV_CQ* recorded_cqs;
};

struct SKARV_CCQ_CQE_INFO;

// Init fills the software record, create hands the queue to the engine, and destroy ends its use.
// Sending a command takes two steps, getting an entry and then posting it, so several entries can
// be built before one post.
struct SKARV_CQP_OPS {
  SKARV_STATUS (*cqp_init)(SKARV_CQP* cqp, const SKARV_CQP_INIT_INFO* info);
  // The two error pointers give the caller the engine's major and minor codes next to the status.
  SKARV_STATUS (*cqp_create)(SKARV_CQP* cqp, std::uint16_t create, std::uint16_t* maj_err, std::uint16_t* min_err);
  SKARV_STATUS (*cqp_post_sq)(SKARV_CQP* cqp);
  // A null result means that no entry could be had; StagCommand reports it as a full ring. The
  // scratch value is recorded with the entry.
  std::uint64_t* (*cqp_get_next_send_wqe)(SKARV_CQP* cqp, std::uint64_t scratch);
  SKARV_STATUS (*cqp_destroy)(SKARV_CQP* cqp);
  // Waits for one given opcode, so callers must know which command they are waiting for.
  SKARV_STATUS (*poll_for_cqp_op_done)(SKARV_CQP* cqp, std::uint8_t opcode, SKARV_CCQ_CQE_INFO* out);
};

// Slots 1-12; the PBLE pool's (5-10) and the object create and delete
// (11, 12) are filled by their own code and stay empty until then.
struct SKARV_HMC_OPS {
  SKARV_STATUS (*init_iw_hmc)(SKARV_DEVICE* dev, std::uint8_t hmc_fn_id);
  // Reads the limits and object maxima from a buffer that a query has already filled, so the query
  // must have completed first.
  SKARV_STATUS (*parse_fpm_query_buf)(const std::uint8_t* buf, SKARV_HMC_INFO* info, SKARV_FPM_LIMITS* limits);
  SKARV_STATUS (*configure_iw_fpm)(SKARV_DEVICE* dev, std::uint8_t hmc_fn_id);
  // Takes the object array itself and not the HMC record, so the array must have all
  // SKARV_HMC_OBJ_TYPES entries.
  SKARV_STATUS (*parse_fpm_commit_buf)(const std::uint8_t* buf, SKARV_HMC_OBJ_INFO* info);
  SKARV_STATUS (*pf_hmc_init_pble)(SKARV_DEVICE* dev);
  // Returns a chunk index and not an address or PBLE index. The two lookup operations further down
  // translate it, and both need the same class again.
  SKARV_STATUS (*pf_hmc_alloc_pble)(SKARV_DEVICE* dev, std::uint32_t chunk_class, std::uint32_t* index);
  // The class must be the one given to the allocation, since chunk indexes are numbered separately
  // within each class.
  SKARV_STATUS (*pfvf_hmc_free_pble)(SKARV_DEVICE* dev, std::uint32_t chunk_class, std::uint32_t index);
  SKARV_STATUS (*pf_hmc_del_pble_objects)(SKARV_DEVICE* dev, std::uint8_t hmc_fn_id);
  SKARV_STATUS (*pf_hmc_pble_get_va)(SKARV_DEVICE* dev, std::uint32_t chunk_class, std::uint32_t index, void** va);
  // Gives the index a registration needs: the result is what goes into first_pm_pbl_index.
  SKARV_STATUS (*pf_hmc_pble_get_first_fpm_idx)(SKARV_DEVICE* dev, std::uint32_t chunk_class, std::uint32_t index,
                                                std::uint32_t* first);
  SKARV_STATUS (*create_hmc_obj)(SKARV_DEVICE* dev, struct SKARV_HMC_CREATE_OBJ_INFO* info);
  // Deletion covers an index range, as creation does, so both calls should be given matching
  // ranges.
  SKARV_STATUS (*del_hmc_obj)(SKARV_DEVICE* dev, struct SKARV_HMC_DEL_OBJ_INFO* info);
};

// ---- event and completion queues ----

inline constexpr std::uint32_t SKARV_CQ_SIGNATURE = 0x43515347;
inline constexpr std::uint32_t SKARV_CEQ_SIGNATURE = 0x43455347;
inline constexpr std::uint32_t SKARV_AEQ_SIGNATURE = 0x41515347;
inline constexpr SKARV_STATUS SKARV_ERR_INVALID_CEQ_ID = -14;

// Value 0x04 between create and destroy is the modify command, defined further down with the QP
// opcodes.
inline constexpr std::uint8_t SKARV_CQP_OP_CQ_CREATE = 0x03;
inline constexpr std::uint8_t SKARV_CQP_OP_CQ_DESTROY = 0x05;
inline constexpr std::uint8_t SKARV_CQP_OP_CEQ_CREATE = 0x16;
inline constexpr std::uint8_t SKARV_CQP_OP_CEQ_DESTROY = 0x18;
inline constexpr std::uint8_t SKARV_CQP_OP_AEQ_CREATE = 0x19;
inline constexpr std::uint8_t SKARV_CQP_OP_AEQ_DESTROY = 0x1B;

struct SKARV_CQ_UK;
struct SKARV_CQ_POLL_INFO;

// A CQ's operations: arm, poll, give back, scrub a QP.
struct SKARV_CQ_UK_OPS {
  SKARV_STATUS (*arm)(SKARV_CQ_UK* cq, std::uint32_t notify_type);
  SKARV_STATUS (*poll_completion)(SKARV_CQ_UK* cq, SKARV_CQ_POLL_INFO* info, std::uint8_t post);
  // The count is one byte, so at most 255 entries can be given back in one call and larger batches
  // need several.
  SKARV_STATUS (*return_entries)(SKARV_CQ_UK* cq, std::uint8_t count);
  // Must run before a QP's memory goes away, because completions still queued would otherwise
  // carry a context for a QP that no longer exists.
  SKARV_STATUS (*clear_qp_entries)(void* context, SKARV_CQ_UK* cq);
};

// The engine-facing part of a CQ. The operations are stored by value, so each CQ holds its own
// copy and a later change to a shared table does not reach existing queues.
struct SKARV_CQ_UK {
  std::uint32_t signature;
  std::uint8_t* cq_base;
  std::uint32_t* arm_reg;
  std::uint64_t* shadow_area;
  std::uint32_t cq_id;
  std::uint32_t cq_size;
  SKARV_RING cq_ring;
  std::uint8_t polarity;
  std::uint8_t cqe_64;
  SKARV_CQ_UK_OPS ops;
};

// The user-kernel part is the first member, so a pointer to it and a pointer to the whole CQ have
// the same address. Moving it would break code that converts between them.
struct SKARV_CQ {
  SKARV_CQ_UK cq_uk;
  std::uint64_t cq_pa;
  std::uint64_t shadow_area_pa;
  SKARV_DEVICE* dev;
  void* pbl_list;
  std::uint32_t ceq_id;
  std::uint32_t q16_value;
  std::uint8_t flag_48;
  std::uint8_t pble_mapped;
  // Together with pble_mapped and first_pm_pbl_idx this says where the ring's pages are listed.
  // When the ring is not PBLE-mapped, cq_pa locates it directly.
  std::uint8_t pble_chunk_size;
  std::uint8_t cq_type;
  std::uint8_t ceq_id_valid;
  std::uint8_t flag_60;
  std::uint8_t byte_56;
  std::uint32_t first_pm_pbl_idx;
  std::uint8_t flag_46;
  SKARV_CQ* next_recorded;  // the device's live CQs (create to destroy)
  // Tells whether this CQ is on the device's list, so a removal can be skipped for one that was
  // never added.
  std::uint8_t recorded;
};

// A flat record, unlike SKARV_CQ_INIT_INFO, which nests the user-kernel part. It has no CQ type or
// doorbell field, so those are not chosen by the caller here.
struct SKARV_CCQ_INIT_INFO {
  std::uint64_t cq_pa;
  std::uint64_t shadow_area_pa;
  SKARV_DEVICE* dev;
  std::uint8_t* cq_base;
  std::uint64_t* shadow_area;
  void* pbl_list;
  std::uint32_t num_elem;
  std::uint32_t ceq_id;
  std::uint32_t q16_value;
  std::uint8_t flag_48;
  std::uint8_t ceq_id_valid;
  std::uint8_t flag_60;
  std::uint8_t byte_56;
  std::uint8_t cqe_64;
  std::uint8_t pble_mapped;
  std::uint8_t pble_chunk_size;
  std::uint32_t first_pm_pbl_idx;
};

// A decoded control completion. The scratch value lets the caller match it to the command that was
// sent, and the error codes matter when error is set.
struct SKARV_CCQ_CQE_INFO {
  SKARV_CQP* cqp;
  std::uint64_t scratch;
  std::uint32_t op_ret_val;
  std::uint16_t maj_err_code;
  std::uint16_t min_err_code;
  std::uint8_t op_code;
  std::uint8_t error;
};

// Entries are 64-bit words, so the ring memory needs elem_cnt * 8 bytes: 256 entries take 2048.
struct SKARV_CEQ_INIT_INFO {
  std::uint64_t ceqe_pa;
  SKARV_DEVICE* dev;
  std::uint64_t* ceqe_base;
  void* pbl_list;
  std::uint32_t elem_cnt;
  std::uint32_t ceq_id;
  std::uint8_t pble_mapped;
  std::uint8_t pble_chunk_size;
  std::uint8_t flag_60;
  std::uint8_t byte_56;
  std::uint32_t first_pm_pbl_idx;
};

// Keeps the setup values so that create and destroy can build their commands without the init
// record, and adds the consumer's own state.
struct SKARV_CEQ {
  std::uint32_t signature;
  std::uint32_t size;
  std::uint64_t ceqe_pa;
  SKARV_DEVICE* dev;
  std::uint64_t* ceqe_base;
  void* pbl_list;
  std::uint32_t ceq_id;
  std::uint32_t elem_cnt;
  SKARV_RING ceq_ring;
  std::uint8_t pble_mapped;
  std::uint8_t pble_chunk_size;
  std::uint8_t flag_60;
  std::uint8_t byte_56;
  std::uint32_t first_pm_pbl_idx;
  // The polarity expected of a new entry. It must flip when the ring wraps, or old entries from
  // the previous pass would be taken for new ones.
  std::uint8_t polarity;
};

struct SKARV_AEQ_INIT_INFO {
  std::uint64_t aeq_elem_pa;
  SKARV_DEVICE* dev;
  // Points to 32-bit words while elem_cnt counts entries, and a decoded entry holds a 64-bit
  // context, so one step of this pointer is not one entry.
  std::uint32_t* aeqe_base;
  void* pbl_list;
  std::uint32_t elem_cnt;
  std::uint8_t pble_mapped;
  std::uint8_t pble_chunk_size;
  std::uint32_t first_pm_pbl_idx;
};

// The device record has a single pointer for this queue, so unlike a CEQ it needs no id.
struct SKARV_AEQ {
  std::uint32_t signature;
  std::uint32_t size;
  std::uint64_t aeq_elem_pa;
  SKARV_DEVICE* dev;
  std::uint32_t* aeqe_base;
  void* pbl_list;
  std::uint32_t elem_cnt;
  SKARV_RING aeq_ring;
  std::uint8_t pble_mapped;
  std::uint8_t pble_chunk_size;
  std::uint32_t first_pm_pbl_idx;
  std::uint8_t polarity;
};

// ---- HMC object backing and the PBLE pool ----

inline constexpr SKARV_STATUS SKARV_ERR_INVALID_PD_INDEX = -36;
inline constexpr SKARV_STATUS SKARV_ERR_INVALID_SD_TYPE = -37;
// mr_reg_non_shared returns this when the first PBLE index is at or above the configured count.
inline constexpr SKARV_STATUS SKARV_ERR_INVALID_PBLE_INDEX = -34;
inline constexpr SKARV_STATUS SKARV_ERR_NO_PBLCHUNKS_AVAILABLE = -33;
inline constexpr SKARV_STATUS SKARV_ERR_INVALID_PAGE_DESC_INDEX = -32;
inline constexpr SKARV_STATUS SKARV_ERR_INVALID_HMC_OBJ_INDEX = -39;
inline constexpr SKARV_STATUS SKARV_ERR_INVALID_HMC_OBJ_COUNT = -40;

// These two values are stored in entry_type and decide which union member of SKARV_SD_ENTRY is in
// use. Zero is neither, so a cleared entry has no type yet.
inline constexpr std::uint32_t SKARV_SD_TYPE_PAGED = 1;
inline constexpr std::uint32_t SKARV_SD_TYPE_DIRECT = 2;
// Multiplied by 4 KB pages this fills the 2 MB of one descriptor. Page number 1000 therefore
// belongs to descriptor 1, entry 488.
inline constexpr std::uint32_t SKARV_PD_PER_SD = 512;
inline constexpr std::uint32_t SKARV_PBLE_POOL_SIGNATURE = 0x50495347;
inline constexpr std::uint32_t SKARV_PF_PD_INVALIDATE = 0xC0300;
// As with the control QP registers, the VF address is its own constant and not an offset from the
// PF one.
inline constexpr std::uint32_t SKARV_VF_PD_INVALIDATE = 0xC82C0;

// Asks for backing memory for objects start_idx to start_idx + count - 1 of one type. A range may
// cross segments: with base 0 and 512-byte objects, 200 objects from index 4000 cover bytes
// 2048000 to 2150399, which touch descriptors 0 and 1.
struct SKARV_HMC_CREATE_OBJ_INFO {
  SKARV_HMC_INFO* hmc_info;
  FJELK_VIRT_MEM* add_sd_virt_mem;  // not used
  std::uint32_t rsrc_type;
  std::uint32_t start_idx;
  std::uint32_t count;
  std::uint32_t add_sd_cnt;
  std::uint32_t entry_type;
  std::uint8_t is_pf;
};

// Has no entry type, so whether a segment is paged or direct must be read from its descriptor
// entry.
struct SKARV_HMC_DEL_OBJ_INFO {
  SKARV_HMC_INFO* hmc_info;
  FJELK_VIRT_MEM* del_sd_virt_mem;  // not used
  std::uint32_t rsrc_type;
  std::uint32_t start_idx;
  std::uint32_t count;
  std::uint32_t del_sd_cnt;
  std::uint8_t is_pf;
};

// The address is kept as an integer and must be cast before use. Whether the chunk is handed out
// and whether its backing page exists are tracked separately.
struct SKARV_PBLE_CHUNK_INFO {
  std::uint64_t va;
  std::uint32_t first_pble_idx;
  std::uint8_t in_use;
  std::uint8_t bp_valid;
};

// State of one chunk class. Chunk numbers index chunk_info and have to stay below max_chunk_cnt.
struct SKARV_PBLE_TYPE_INFO {
  std::uint32_t first_fpm_idx;
  std::uint32_t max_chunk_cnt;
  std::uint32_t next_avail;
  // Signed, while max_chunk_cnt is unsigned. In a direct comparison a negative value would convert
  // to a huge one, so -1 would look like 4294967295.
  std::int32_t last_added_chunk;
  std::uint32_t chunk_size;
  SKARV_PBLE_CHUNK_INFO* chunk_info;
};

// Chunk classes: 0 holds 32 PBLEs a chunk, 1 holds 512; 2 is never used.
struct SKARV_PBLE_POOL {
  std::uint32_t signature;
  // Indexed by chunk class. A region of 40 pages does not fit a class 0 chunk of 32 and needs one
  // of class 1.
  SKARV_PBLE_TYPE_INFO type_info[3];
};

// ---- queue pairs, completion queues, steering tags and the engine's tables ----

inline constexpr SKARV_STATUS SKARV_ERR_INVALID_QP_ID = -12;
inline constexpr SKARV_STATUS SKARV_ERR_INVALID_CQ_ID = -13;
inline constexpr SKARV_STATUS SKARV_ERR_INVALID_ARP_INDEX = -17;
inline constexpr SKARV_STATUS SKARV_ERR_INVALID_FRAG_COUNT = -21;
inline constexpr SKARV_STATUS SKARV_ERR_INVALID_PUSH_PAGE_INDEX = -25;
inline constexpr SKARV_STATUS SKARV_ERR_INVALID_VF_ID = -30;

// Zero is a real command, so a control header with its opcode field left clear reads as a QP
// create.
inline constexpr std::uint8_t SKARV_CQP_OP_QP_CREATE = 0x00;
inline constexpr std::uint8_t SKARV_CQP_OP_QP_MODIFY = 0x01;
inline constexpr std::uint8_t SKARV_CQP_OP_QP_DESTROY = 0x02;
inline constexpr std::uint8_t SKARV_CQP_OP_CQ_MODIFY = 0x04;
// Used for both regions and windows; header bit 43 separates them.
inline constexpr std::uint8_t SKARV_CQP_OP_ALLOC_STAG = 0x09;
inline constexpr std::uint8_t SKARV_CQP_OP_REG_MR = 0x0A;
inline constexpr std::uint8_t SKARV_CQP_OP_QUERY_STAG = 0x0B;
inline constexpr std::uint8_t SKARV_CQP_OP_REG_SMR = 0x0C;
// Also serves regions and windows alike, with the same header bit telling which is meant.
inline constexpr std::uint8_t SKARV_CQP_OP_DEALLOC_STAG = 0x0D;
inline constexpr std::uint8_t SKARV_CQP_OP_MANAGE_LOC_MAC_IP_TABLE = 0x0E;
inline constexpr std::uint8_t SKARV_CQP_OP_MANAGE_ARP = 0x0F;
inline constexpr std::uint8_t SKARV_CQP_OP_MANAGE_PUSH_PAGES = 0x11;
inline constexpr std::uint8_t SKARV_CQP_OP_UPLOAD_CONTEXT = 0x13;
inline constexpr std::uint8_t SKARV_CQP_OP_ALLOCATE_LOC_MAC_IP_TABLE_ENTRY = 0x14;
inline constexpr std::uint8_t SKARV_CQP_OP_MANAGE_HMC_PM_FUNC_TABLE = 0x15;
inline constexpr std::uint8_t SKARV_CQP_OP_FLUSH_WQES = 0x22;
inline constexpr std::uint8_t SKARV_CQP_OP_MANAGE_APBVT = 0x23;
inline constexpr std::uint8_t SKARV_CQP_OP_MANAGE_QHASH_TABLE_ENTRY = 0x25;
inline constexpr std::uint8_t SKARV_CQP_OP_SET_HMC_PROFILE = 0x2D;

// That is 31 quads. The context builder receives a bare byte pointer, so callers must allocate at
// least this much.
inline constexpr std::uint32_t SKARV_QP_HOST_CTX_SIZE = 248;  // bytes of the QP host-context image
// The highest valid id, not a count: ids are 18 bits wide, which matches qp_num in the quad-hash
// record.
inline constexpr std::uint32_t SKARV_MAX_QP_ID = 0x3FFFF;
// Also inclusive, but 17 bits wide, so a valid QP id is not necessarily a valid CQ id.
inline constexpr std::uint32_t SKARV_MAX_CQ_ID = 0x1FFFF;
inline constexpr std::uint32_t SKARV_QP_SIGNATURE = 0x51505347;

struct SKARV_QP;

inline constexpr std::uint32_t SKARV_PD_SIGNATURE = 0x50445347;

// A protection domain; a QP takes its device from it.
struct SKARV_PD {
  std::uint32_t signature;
  std::uint32_t size;
  SKARV_DEVICE* dev;
  // The tag commands send the low 15 bits, so ids need to stay below 0x8000 to remain distinct.
  std::uint16_t pd_id;
};

// ---- queue-pair work queues and completion polls ----

inline constexpr SKARV_STATUS SKARV_ERR_QP_TOOMANY_WRS_POSTED = -20;
inline constexpr SKARV_STATUS SKARV_ERR_QP_INVALID_MSG_SIZE = -19;
inline constexpr SKARV_STATUS SKARV_ERR_INVALID_INLINE_DATA_SIZE = -26;
inline constexpr SKARV_STATUS SKARV_ERR_INVALID_STAG = -66;
inline constexpr SKARV_STATUS SKARV_ERR_INVALID_QP = -44;

inline constexpr std::uint32_t SKARV_SRQ_SIGNATURE = 0x53525347;
// Seven fragments of 16 bytes come to 112 bytes, the same figure as the inline data limit below.
inline constexpr std::uint32_t SKARV_MAX_WQE_FRAGS = 7;
inline constexpr std::uint32_t SKARV_MAX_INLINE_DATA = 112;
// 4 MB short of 2 GB. Longer transfers have to be split by the caller.
inline constexpr std::uint32_t SKARV_MAX_RDMA_WRITE_LENGTH = 0x7FC00000;
// This is 2^14, so slot numbers 0 to 16383 just fit the 14-bit tail that the engine reports in the
// shadow area.
inline constexpr std::uint32_t SKARV_MAX_QUEUE_SLOTS = 16384;
inline constexpr std::uint32_t SKARV_MAX_CQ_SIZE = 0xFFFFF;
inline constexpr std::uint32_t SKARV_NOP_SIGNATURE_FIRST = 0x55550000;

// SQ WQE opcodes (header bits 37:32).
inline constexpr std::uint8_t SKARV_OP_RDMA_WRITE = 0x00;
// Send queue opcodes are a separate number space from the control opcodes: 0x0A is a local
// invalidate here but a region registration on the control QP.
inline constexpr std::uint8_t SKARV_OP_RDMA_READ = 0x01;
inline constexpr std::uint8_t SKARV_OP_SEND = 0x03;
inline constexpr std::uint8_t SKARV_OP_BIND_MW = 0x08;
inline constexpr std::uint8_t SKARV_OP_LOCAL_INVALIDATE = 0x0A;
inline constexpr std::uint8_t SKARV_OP_RDMA_READ_INV_STAG = 0x0B;
inline constexpr std::uint8_t SKARV_OP_NOP = 0x0C;
inline constexpr std::uint8_t SKARV_OP_RECEIVE = 7;  // op_type of every receive completion

// Sixteen bytes with no padding. The offset comes first, then the length and the tag that gives
// access to it.
struct SKARV_FRAGMENT {
  std::uint64_t tag_off;
  std::uint32_t len;
  std::uint32_t stag;
};

// The operation called must match the union member that was filled, since nothing in the union
// itself records which one is live. Lists are passed by pointer and have to stay valid during the
// call.
struct SKARV_POST_SQ_INFO {
  std::uint64_t wr_id;
  std::uint8_t op_type;
  std::uint8_t signaled;
  std::uint8_t read_fence;
  std::uint8_t local_fence;
  union {
    struct {
      const SKARV_FRAGMENT* lo_sg_list;
      // Has to stay within both SKARV_MAX_WQE_FRAGS and the limit given when the QP was set up.
      std::uint8_t num_lo_sges;
      SKARV_FRAGMENT rem_addr;
    } rdma_write;
    // A read has a single local fragment, held by value, where a write can gather from a list.
    struct {
      SKARV_FRAGMENT lo_addr;
      SKARV_FRAGMENT rem_addr;
    } rdma_read;
    struct {
      const SKARV_FRAGMENT* sg_list;
      std::uint8_t num_sges;
    } send;
    // Inline data is given by pointer and length instead of by tag, so it needs no registered
    // memory. The length limit is SKARV_MAX_INLINE_DATA.
    struct {
      const void* data;
      std::uint32_t len;
      SKARV_FRAGMENT rem_addr;
    } inline_rdma_write;
    struct {
      const void* data;
      std::uint32_t len;
    } inline_send;
    struct {
      std::uint32_t target_stag;
    } inv_local_stag;
    // Two tags take part: the region that owns the memory and the window being opened on part of
    // it. They must not be swapped.
    struct {
      std::uint32_t mr_stag;
      std::uint64_t bind_length;
      std::uint64_t va;
      std::uint32_t addressing_type;
      std::uint8_t access_flag_1;
      std::uint8_t access_flag_2;
      std::uint32_t mw_stag;
    } bind_window;
  } op;
};

// Receives have no operation type or signalling choice, so the request id and the fragments are
// all a caller supplies.
struct SKARV_POST_RQ_INFO {
  std::uint64_t wr_id;
  const SKARV_FRAGMENT* sg_list;
  std::uint32_t num_sges;
};

struct SKARV_CQ_POLL_INFO {
  std::uint64_t wr_id;
  // Comes from the context the engine returns, so it must be matched against the device's recorded
  // QPs before it is followed.
  struct SKARV_QP_UK* qp_handle;
  std::uint32_t byte_count;
  std::uint32_t seq_byte;
  std::uint32_t qp_id;
  std::uint32_t imm_data;
  std::uint32_t comp_status;  // 0 success, 1 error
  std::uint16_t major_err;
  std::uint16_t minor_err;
  std::uint8_t op_type;
  // The immediate value means something just when this is set, since zero is also a possible
  // immediate.
  std::uint8_t imm_valid;
  std::uint8_t flag51;
  std::uint8_t error;
  std::uint8_t is_srq;
  std::uint8_t flag54;
};

struct SKARV_QP_UK;

// The post flag lets a caller queue several requests and ring the doorbell once at the end, which
// saves register writes. Receives have no such flag.
struct SKARV_QP_UK_OPS {
  void (*ring_doorbell)(SKARV_QP_UK* qp);
  void (*ring_push_doorbell)(SKARV_QP_UK* qp, std::uint32_t wqe_index);
  SKARV_STATUS (*rdma_write)(SKARV_QP_UK* qp, const SKARV_POST_SQ_INFO* info, std::uint8_t post);
  SKARV_STATUS (*rdma_read)(SKARV_QP_UK* qp, const SKARV_POST_SQ_INFO* info, std::uint8_t invalidate,
                            std::uint8_t post);
  // The tag to invalidate is a separate argument and not part of the request record.
  SKARV_STATUS (*send)(SKARV_QP_UK* qp, const SKARV_POST_SQ_INFO* info, std::uint32_t stag_to_inv,
                       std::uint8_t post);
  SKARV_STATUS (*inline_rdma_write)(SKARV_QP_UK* qp, const SKARV_POST_SQ_INFO* info, std::uint8_t post);
  SKARV_STATUS (*inline_send)(SKARV_QP_UK* qp, const SKARV_POST_SQ_INFO* info, std::uint32_t stag_to_inv,
                              std::uint8_t post);
  SKARV_STATUS (*local_invalidate)(SKARV_QP_UK* qp, const SKARV_POST_SQ_INFO* info, std::uint8_t post);
  SKARV_STATUS (*bind_memory_window)(SKARV_QP_UK* qp, const SKARV_POST_SQ_INFO* info, std::uint8_t post);
  SKARV_STATUS (*post_receive)(SKARV_QP_UK* qp, const SKARV_POST_RQ_INFO* info);
  SKARV_STATUS (*post_nop)(SKARV_QP_UK* qp, std::uint64_t wr_id, std::uint8_t signaled, std::uint8_t post);
};

// The user-kernel part of a QP, which the engine shares with software.
struct SKARV_QP_UK {
  std::uint32_t signature;
  std::uint8_t* sq_base;       // 32-byte slots
  std::uint8_t* rq_base;
  std::uint32_t* doorbell;     // mapped QP doorbell
  // Indexed by slot, not by request. A WQE with several 16-byte fragments spans more than one
  // 32-byte slot, so some entries in this array go unused.
  std::uint64_t* sq_wr_ids;    // one per SQ slot
  std::uint64_t* rq_wr_ids;    // one per RQ WQE
  std::uint64_t* shadow_area;  // word 0 bits 13:0: the engine's SQ tail
  std::uint32_t* push_doorbell;
  std::uint8_t* push_wqe;
  SKARV_RING sq_ring;  // in 32-byte slots
  SKARV_RING rq_ring;  // in WQEs
  SKARV_RING db_ring;  // head only: the SQ head at the last doorbell
  std::uint32_t qp_id;
  std::uint32_t sq_size;
  std::uint32_t rq_size;
  SKARV_QP_UK_OPS ops;  // work-queue operations
  std::uint8_t use_srq;
  // Written into new send entries; it has to flip on each pass of the ring so that the engine can
  // tell new entries from old ones.
  std::uint8_t sq_polarity;
  std::uint8_t first_sq_pass;
  std::uint8_t rq_polarity;
  std::uint8_t rq_shift;
  std::uint8_t rq_wqe_quads;
  std::uint8_t sq_max_frags;
  std::uint8_t rq_max_frags;
};

// The id arrays come from the caller and their lengths are not passed: the send array needs an
// entry for each slot, the receive array one for each WQE.
struct SKARV_QP_UK_INIT_INFO {
  std::uint8_t* sq;
  std::uint8_t* rq;
  std::uint32_t* doorbell;
  std::uint64_t* shadow_area;
  std::uint64_t* sq_wr_ids;
  std::uint64_t* rq_wr_ids;
  std::uint32_t* push_doorbell;
  std::uint8_t* push_wqe;
  std::uint32_t qp_id;
  std::uint32_t sq_size;
  std::uint32_t rq_size;
  std::uint8_t sq_max_frags;
  std::uint8_t rq_max_frags;
};

struct SKARV_CQ_UK_INIT_INFO {
  std::uint32_t* arm_reg;  // the CQ doorbell, filled by the CQ init
  std::uint8_t* cq_base;
  std::uint64_t* shadow_area;
  std::uint32_t cq_size;
  std::uint32_t cq_id;
  std::uint8_t cqe_64;
};

// A QP: the user-kernel part, then the control part.
struct SKARV_QP {
  // Kept first so that a pointer to the user-kernel part is also a pointer to the whole QP.
  SKARV_QP_UK qp_uk;
  std::uint64_t sq_pa;  // or the SQ's first PBLE index when pble_mapped
  std::uint64_t rq_pa;
  std::uint64_t hw_host_ctx_pa;
  std::uint64_t shadow_area_pa;
  std::uint64_t q2_pa;
  SKARV_DEVICE* dev;
  // The QP's device is taken from here, so the domain must be initialised first and must outlive
  // the QP.
  SKARV_PD* pd;
  std::uint8_t* hw_host_ctx;
  std::uint8_t* q2_buf;
  std::uint16_t qp_ctx_word22_low;
  std::uint16_t qp_ctx_word22_high;
  std::uint8_t ctx_byte_a;
  std::uint8_t ctx_byte_b;
  std::uint8_t qp_type;
  std::uint8_t hw_sq_size;
  std::uint8_t hw_rq_size;
  std::uint8_t ctx_flag_31;
  std::uint8_t ctx_flag_30;
  std::uint8_t ctx_flag_28;
  std::uint8_t ctx_flag_29;
  std::uint8_t pble_mapped;
  // The two queues can be flushed separately, so each has its own mark.
  std::uint8_t sq_flushed;
  std::uint8_t rq_flushed;
  // The device's record of live QPs: set by the create, cleared by the
  // destroy, so that a completion can be checked against it before its
  // context is trusted.
  SKARV_QP* next_recorded;
  // A QP still marked must be unlinked from the device's list before its memory is released.
  std::uint8_t recorded;
};

// There is no device field, because the device is reached through the domain. The physical queue
// addresses here must match the virtual ones in the nested record.
struct SKARV_QP_INIT_INFO {
  SKARV_QP_UK_INIT_INFO qp_uk_init_info;
  SKARV_PD* pd;
  std::uint8_t* host_ctx;
  std::uint8_t* q2;
  std::uint64_t sq_pa;
  std::uint64_t rq_pa;
  std::uint64_t host_ctx_pa;
  std::uint64_t q2_pa;
  std::uint64_t shadow_area_pa;
  std::uint8_t ctx_byte_a;
  std::uint8_t ctx_byte_b;
  std::uint8_t qp_type;
  std::uint8_t ctx_flag_31;
  std::uint8_t ctx_flag_30;
  std::uint8_t ctx_flag_28;
  std::uint8_t ctx_flag_29;
  std::uint8_t pble_mapped;
};

struct SKARV_CREATE_QP_INFO {
  std::uint8_t code_60;
  std::uint8_t cflag_42;
  std::uint8_t cflag_43;
  std::uint8_t cflag_47;
  std::uint8_t cflag_53;
  std::uint8_t cflag_59;
};

struct SKARV_MODIFY_QP_INFO {
  std::uint16_t q8_value14;
  std::uint8_t code_60;
  std::uint8_t q8_value4;
  std::uint8_t mflag_42;
  std::uint8_t mflag_43;
  std::uint8_t mflag_47;
  std::uint8_t mflag_53;
  std::uint8_t mflag_59;
  std::uint8_t mflag_58;
  std::uint8_t mflag_55;
  std::uint8_t action_hi;
  std::uint8_t action_lo;
  std::uint8_t mflag_44;
  std::uint8_t mflag_52;
  std::uint8_t mflag_46;
};

// Send and receive sides are chosen separately and each has its own pair of codes. The codes count
// when use_codes is set.
struct SKARV_QP_FLUSH_INFO {
  std::uint16_t sq_code_a;
  std::uint16_t sq_code_b;
  std::uint16_t rq_code_a;
  std::uint16_t rq_code_b;
  std::uint16_t event_id;
  std::uint8_t event_source;
  std::uint8_t flush_sq;
  std::uint8_t flush_rq;
  std::uint8_t use_codes;
  std::uint8_t generate_event;
};

// Names the QP by number and its operation takes a device, so no SKARV_QP record is needed to
// fetch a context.
struct SKARV_UPLOAD_CONTEXT_INFO {
  std::uint64_t buf_pa;
  std::uint8_t uflag_62;
  std::uint8_t uflag_61;
  std::uint32_t qp_id;
  std::uint8_t utype;
};

// The connection part of a QP host context; fieldN is the N-th field.
// Fields 12/13 are the local/remote TCP ports, 16/17 the local/remote IPv4
// addresses and 20 the ARP cache index of the next hop.
struct SKARV_CONN_OFFLOAD_INFO {
  std::uint8_t field1, field2, field3, field4, field5, field6, field7, field8, field9, field10, field11;
  std::uint16_t field12, field13;
  std::uint32_t field14, field15, field16, field17, field18;
  std::uint16_t field19, field20;
  std::uint32_t field21;
  std::uint8_t field22, field23, field24, field25;
  std::uint32_t field26, field27, field28, field29, field30, field31, field32, field33, field34, field35, field36,
      field37, field38, field39, field40;
  std::uint8_t field41;
  std::uint32_t field42, field43, field44, field45;
  std::uint8_t field46, field47;
};

// The iWARP part of a QP host context; field 3 is the protection domain id.
struct SKARV_IWARP_OFFLOAD_INFO {
  std::uint16_t field1, field2, field3;
  std::uint8_t field4, field5, field6, field7, field8, field9, field10, field11, field12, field13, field14, field15,
      field16, field17, field18, field19;
};

// The two detail records are optional. Each has a valid flag, and its pointer must be usable
// whenever that flag is set.
struct SKARV_QP_HOST_CTX_INFO {
  std::uint64_t ctx_value;  // the completion context the engine copies into each CQE of the QP
  SKARV_CONN_OFFLOAD_INFO* tcp_info;
  SKARV_IWARP_OFFLOAD_INFO* iwarp_info;
  std::uint32_t cq_value_a;  // send CQ id
  std::uint32_t cq_value_b;  // receive CQ id
  std::uint16_t q0_value10;
  std::uint8_t q0_flag47;
  std::uint8_t tcp_info_valid;
  std::uint8_t iwarp_info_valid;
};

// The physical ring and shadow addresses here must name the same memory as the virtual ones in the
// nested record.
struct SKARV_CQ_INIT_INFO {
  SKARV_DEVICE* dev;
  std::uint64_t cq_base_pa;
  std::uint64_t shadow_area_pa;
  std::uint32_t ceq_id;
  std::uint32_t q16_value;
  std::uint8_t pble_mapped;
  std::uint8_t flag_48;
  std::uint8_t pble_chunk_size;
  std::uint32_t first_pm_pbl_idx;
  std::uint8_t ceq_id_valid;
  std::uint8_t flag_60;
  std::uint8_t byte_56;
  std::uint8_t cq_type;
  SKARV_CQ_UK_INIT_INFO cq_uk_init_info;
};

// Zero can be a legitimate new value, for example for a CEQ id, so separate flags say which
// properties change.
struct SKARV_MODIFY_CQ_INFO {
  std::uint64_t cq_pa;
  std::uint8_t* cq_base;  // not used
  void* pbl_list;
  std::uint32_t ceq_id;
  std::uint32_t cq_size;
  std::uint32_t q16_value;
  std::uint8_t pble_mapped;
  std::uint8_t pble_chunk_size;
  std::uint8_t flag_46;
  std::uint8_t cq_resize;
  std::uint8_t ceq_change;
  std::uint8_t flag_46_change;
  std::uint32_t first_pm_pbl_idx;
  std::uint8_t check_ceq_id;
};

// In this record the number in a flag's name is the header bit alloc_stag puts it in, and sbyte_40
// goes to byte offset 40. Values wider than their field are cut without an error.
struct SKARV_ALLOC_STAG_INFO {
  std::uint64_t total_len;
  std::uint32_t pble_chunk_size;
  std::uint32_t stag_idx;
  std::uint32_t sflag_46;
  std::uint16_t pd_id;
  // The low five bits are used, and they do not set bit 53 here: a caller wanting it must set
  // sflag_53.
  std::uint16_t access_bits;
  std::uint8_t sflag_53;
  std::uint8_t sflag_60;
  std::uint8_t sbyte_40;
  std::uint8_t sflag_61;
};

// Describes memory in one of two ways. With pble_chunk_size zero reg_addr_pa is used, otherwise
// first_pm_pbl_index is, and the other one is ignored.
struct SKARV_REG_NS_STAG_INFO {
  std::uint64_t reg_addr_pa;
  std::uint64_t fbo;
  std::uint64_t va;
  std::uint64_t total_len;
  std::uint32_t sflag_46;
  std::uint32_t pble_chunk_size;
  std::uint32_t first_pm_pbl_index;
  // A value of 1 selects va as the region's starting address; with other values fbo is sent and va
  // is ignored.
  std::uint32_t addr_type;
  std::uint32_t stag_idx;
  std::uint16_t access_bits;
  std::uint16_t pd_id;
  std::uint8_t stag_key;
  std::uint8_t sflag_60;
  std::uint8_t sbyte_40;
  std::uint8_t sflag_61;
};

// Has no length field, and outside virtual addressing just the low 12 bits of va are sent.
struct SKARV_REG_SHARED_STAG_INFO {
  std::uint64_t va;
  std::uint32_t addr_type;
  std::uint32_t new_stag_idx;
  std::uint32_t parent_stag_idx;
  std::uint32_t access_bits;
  std::uint16_t pd_id;
  std::uint8_t new_stag_key;
};

// No key is needed, as the index and domain identify the tag for freeing.
struct SKARV_DEALLOC_STAG_INFO {
  std::uint32_t stag_idx;
  std::uint16_t pd_id;
  std::uint8_t mr_flag;  // 1 a memory region, 0 a window
};

struct SKARV_PUSH_PAGE_INFO {
  std::uint32_t push_idx;
  std::uint16_t page_q16;
  std::uint8_t free_page;
};

// Adding an entry needs this whole record, while deleting or querying one takes just the index.
struct SKARV_ARP_CACHE_ENTRY_INFO {
  std::uint8_t mac_addr[6];
  std::uint32_t reach_max;
  std::uint16_t arp_index;
  std::uint8_t permanent;
};

struct SKARV_APBVT_INFO {
  std::uint16_t port;
  std::uint8_t add;
};

// The allocation operation returns a status and has no output for an index, so the index to put
// here has to be obtained from the command's completion.
struct SKARV_LOCAL_MAC_IPADDR_ENTRY_INFO {
  std::uint8_t mac_addr[6];
  std::uint8_t entry_idx;
};

// Addresses are four words so that IPv6 fits; ipv4_valid says that the entry holds IPv4 addresses
// instead.
struct SKARV_QHASH_TABLE_INFO {
  std::uint32_t manage;     // operation, 2 bits
  std::uint32_t entry_type; // 3 bits; kind 1 carries both addresses and ports
  std::uint8_t vlan_valid;  // the tag is valid
  std::uint8_t ipv4_valid;
  std::uint8_t mac_addr[6];
  std::uint16_t vlan_id;  // 12 bits
  std::uint32_t qp_num;   // 18 bits
  std::uint32_t dest_ip[4];
  std::uint32_t src_ip[4];
  std::uint32_t dest_port;
  std::uint32_t src_port;
};

// A QP is initialised, created, modified through its states and destroyed, in that order.
// Operations that take a scratch value go through the control QP, so their return does not mean
// that the engine has finished.
struct SKARV_QP_OPS {
  SKARV_STATUS (*qp_init)(SKARV_QP* qp, const SKARV_QP_INIT_INFO* info);
  SKARV_STATUS (*qp_create)(SKARV_QP* qp, const SKARV_CREATE_QP_INFO* info, std::uint64_t scratch, std::uint8_t post);
  SKARV_STATUS (*qp_modify)(SKARV_QP* qp, const SKARV_MODIFY_QP_INFO* info, std::uint64_t scratch, std::uint8_t post);
  SKARV_STATUS (*qp_destroy)(SKARV_QP* qp, std::uint64_t scratch, std::uint8_t dflag_55, std::uint8_t dflag_54,
                             std::uint8_t post);
  SKARV_STATUS (*qp_flush)(SKARV_QP* qp, const SKARV_QP_FLUSH_INFO* info, std::uint64_t scratch, std::uint8_t post);
  SKARV_STATUS (*qp_upload_context)(SKARV_DEVICE* dev, const SKARV_UPLOAD_CONTEXT_INFO* info, std::uint64_t scratch,
                                    std::uint8_t post);
  // Builds the context image in the given memory; it posts no command, so the image must be handed
  // to the engine by a create or modify.
  SKARV_STATUS (*qp_setctx)(SKARV_QP* qp, std::uint8_t* host_ctx, const SKARV_QP_HOST_CTX_INFO* info);
  SKARV_STATUS (*qp_send_lsmm)(SKARV_QP* qp, std::uint64_t buffer_pa, std::uint32_t size, std::uint32_t stag);
  SKARV_STATUS (*qp_send_lsmm_nostag)(SKARV_QP* qp, std::uint64_t buffer_pa, std::uint32_t size);
  SKARV_STATUS (*qp_send_rtr)(SKARV_QP* qp, std::uint8_t read);
  SKARV_STATUS (*mr_fast_register)(SKARV_QP* qp, const struct SKARV_FAST_REG_INFO* info, std::uint8_t post);
};

// Init fills the record in software; the other three are commands with scratch and post arguments.
struct SKARV_CQ_OPS {
  SKARV_STATUS (*cq_init)(SKARV_CQ* cq, const SKARV_CQ_INIT_INFO* info);
  SKARV_STATUS (*cq_create)(SKARV_CQ* cq, std::uint64_t scratch, std::uint8_t check, std::uint8_t post);
  SKARV_STATUS (*cq_destroy)(SKARV_CQ* cq, std::uint64_t scratch, std::uint8_t post);
  SKARV_STATUS (*cq_modify)(SKARV_CQ* cq, const SKARV_MODIFY_CQ_INFO* info, std::uint64_t scratch, std::uint8_t post);
};

// Keep the member order in step with skarv_mr_ops_table, which fills it by position.
struct SKARV_MR_OPS {
  SKARV_STATUS (*alloc_stag)(SKARV_DEVICE* dev, const SKARV_ALLOC_STAG_INFO* info, std::uint64_t scratch,
                             std::uint8_t post);
  SKARV_STATUS (*mr_reg_non_shared)(SKARV_DEVICE* dev, const SKARV_REG_NS_STAG_INFO* info, std::uint64_t scratch,
                                    std::uint8_t post);
  SKARV_STATUS (*mr_reg_shared)(SKARV_DEVICE* dev, const SKARV_REG_SHARED_STAG_INFO* info, std::uint64_t scratch,
                                std::uint8_t post);
  SKARV_STATUS (*dealloc_stag)(SKARV_DEVICE* dev, const SKARV_DEALLOC_STAG_INFO* info, std::uint64_t scratch,
                               std::uint8_t post);
  SKARV_STATUS (*query_stag)(SKARV_DEVICE* dev, std::uint64_t scratch, std::uint32_t stag_index, std::uint8_t post);
  SKARV_STATUS (*mw_alloc)(SKARV_DEVICE* dev, std::uint64_t scratch, std::uint32_t stag_index, std::uint16_t pd_id,
                           std::uint8_t post);
};

// These operations take the control QP itself, unlike the tag operations, which find it through
// the device.
struct SKARV_CQP_MISC_OPS {
  SKARV_STATUS (*manage_push_page)(SKARV_CQP* cqp, const SKARV_PUSH_PAGE_INFO* info, std::uint64_t scratch,
                                   std::uint8_t post);
  SKARV_STATUS (*manage_hmc_pm_func_table)(SKARV_CQP* cqp, std::uint64_t scratch, std::uint8_t vf_index,
                                           std::uint8_t free_fcn, std::uint8_t post);
  SKARV_STATUS (*set_hmc_profile)(SKARV_CQP* cqp, std::uint64_t scratch, std::uint8_t profile_type,
                                  std::uint8_t vf_count, std::uint8_t post, std::uint8_t poll_registers);
  // The wait kind decides how completion is awaited. The buffer has to stay in place until the
  // command is done, as the engine reads it by physical address.
  SKARV_STATUS (*commit_fpm_values)(SKARV_CQP* cqp, std::uint64_t scratch, std::uint8_t hmc_fn_id,
                                    const SKARV_DMA_MEM* buffer, std::uint8_t post, std::uint8_t wait_kind);
  SKARV_STATUS (*query_fpm_values)(SKARV_CQP* cqp, std::uint64_t scratch, std::uint8_t hmc_fn_id,
                                   const SKARV_DMA_MEM* buffer, std::uint8_t post, std::uint8_t wait_kind);
  SKARV_STATUS (*static_hmc_pages_allocated)(SKARV_CQP* cqp, std::uint64_t scratch, std::uint8_t hmc_fn_id,
                                             std::uint8_t post, std::uint8_t poll_registers);
  SKARV_STATUS (*add_arp_cache_entry)(SKARV_CQP* cqp, const SKARV_ARP_CACHE_ENTRY_INFO* info, std::uint64_t scratch,
                                      std::uint8_t post);
  SKARV_STATUS (*del_arp_cache_entry)(SKARV_CQP* cqp, std::uint64_t scratch, std::uint16_t arp_index,
                                      std::uint8_t post);
  SKARV_STATUS (*query_arp_cache_entry)(SKARV_CQP* cqp, std::uint64_t scratch, std::uint16_t arp_index,
                                        std::uint8_t post);
  SKARV_STATUS (*manage_apbvt_entry)(SKARV_CQP* cqp, const SKARV_APBVT_INFO* info, std::uint64_t scratch,
                                     std::uint8_t post);
  SKARV_STATUS (*manage_qhash_table_entry)(SKARV_CQP* cqp, const SKARV_QHASH_TABLE_INFO* info,
                                           std::uint64_t scratch, std::uint8_t post);
  SKARV_STATUS (*alloc_local_mac_ipaddr_table_entry)(SKARV_CQP* cqp, std::uint64_t scratch, std::uint8_t post);
  SKARV_STATUS (*add_local_mac_ipaddr_entry)(SKARV_CQP* cqp, const SKARV_LOCAL_MAC_IPADDR_ENTRY_INFO* info,
                                             std::uint64_t scratch, std::uint8_t post);
  SKARV_STATUS (*del_local_mac_ipaddr_entry)(SKARV_CQP* cqp, std::uint64_t scratch, std::uint8_t entry_idx,
                                             std::uint8_t ignore_ref_count, std::uint8_t post);
  SKARV_STATUS (*cqp_nop)(SKARV_CQP* cqp, std::uint64_t scratch, std::uint8_t post);
  // This and the next two finish a matching command posted earlier, so the caller can do other
  // work between posting and waiting.
  SKARV_STATUS (*commit_fpm_values_done)(SKARV_CQP* cqp);
  SKARV_STATUS (*query_fpm_values_done)(SKARV_CQP* cqp);
  SKARV_STATUS (*manage_hmc_pm_func_table_done)(SKARV_CQP* cqp);
  SKARV_STATUS (*suspend_qp)(SKARV_CQP* cqp, SKARV_QP* qp, std::uint64_t scratch);
  SKARV_STATUS (*resume_qp)(SKARV_CQP* cqp, SKARV_QP* qp, std::uint64_t scratch);
};

// A decoded AEQ entry.
struct SKARV_AEQ_ENTRY_INFO {
  // Which kind of object this belongs to is told by the qp and cq flags below, so they must be
  // checked before it or the id is used.
  std::uint64_t compl_ctx;
  std::uint32_t qp_cq_id;
  std::uint16_t ae_id;
  std::uint16_t wqe_idx;
  std::uint8_t code4;
  std::uint8_t code3;
  std::uint8_t qp;
  std::uint8_t cq;
  std::uint8_t from_src_5_7;
  std::uint8_t from_src_9_11;
  std::uint8_t from_src_13_15;
  std::uint8_t value2;
  std::uint8_t flag_33;
};

// ---- protection domains ----

// The device's PD operations (its pd_ops).
struct SKARV_PD_OPS {
  // Links the domain to its device, which each QP made on it then relies on.
  SKARV_STATUS (*pd_init)(SKARV_DEVICE* dev, SKARV_PD* pd, std::uint16_t pd_id);
};

// A fast-register work request on a QP's send queue.
struct SKARV_FAST_REG_INFO {
  // Travels through the QP's send queue and not the control QP, so it carries a request id where
  // the control commands have a scratch value.
  std::uint64_t wr_id;
  // The list must start on a 4 KB boundary: an address of 0x12345678 would be sent as 0x12345000.
  std::uint64_t pbl_addr;     // bits 63:12 used
  std::uint64_t fbo;          // first-byte offset
  std::uint64_t va;
  std::uint64_t total_len;
  std::uint32_t fbits_46;     // 2 bits
  std::uint32_t fbits_44;     // 2 bits
  std::uint32_t fword_48;
  std::uint32_t addr_type;    // 1: virtual address
  std::uint32_t stag_idx;     // 24 bits
  std::uint16_t access_bits;  // 5 bits
  std::uint8_t stag_key;
  std::uint8_t fflag_61;
  std::uint8_t fflag_60;
  std::uint8_t fflag_62;
};

// Suspend and resume are a pair in the control opcode space, issued through suspend_qp and
// resume_qp.
inline constexpr std::uint8_t SKARV_CQP_OP_SUSPEND_QP = 0x29;
inline constexpr std::uint8_t SKARV_CQP_OP_RESUME_QP = 0x2A;
