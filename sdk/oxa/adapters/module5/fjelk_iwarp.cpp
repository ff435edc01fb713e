// Bring-up and release of the 40G family's RDMA protocol engine. The
// bring-up creates, in order, the shared-code device, the VSI bits, the
// control QP, the engine's HMC (FPM values, objects, static pages, PBLE
// pool), the CCQ, CEQ 0 and the AEQ; the release destroys them in reverse.
#include "sdk/oxa/adapters/module5/fjelk_iwarp.h"

#include "sdk/oxa/adapters/module5/fjelk_i.h"
#include "sdk/oxa/adapters/module5/fjelk_i_queues.h"
#include "sdk/oxa/adapters/module5/skarv.h"
#include "sdk/oxa/adapters/module5/skarv_hmc.h"
#include "sdk/oxa/src/oxaioctllib.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"

namespace {

// Goes with a line number into the allocation and free calls below. The DMA helpers take the line
// from their caller, so an entry names the step that asked for the memory and not the helper.
constexpr char kIwarpSource[] = "fjelk_iwarp";
constexpr std::uint32_t kIwarpEnterMask = 0x10000;
constexpr std::uint32_t kIwarpOutcomeMask = 0x2000200;
constexpr std::uint32_t kIwarpHmcMask = 0x2000000;
// Sizes three things that must agree: the ring of 4 * 128 = 512 bytes, the scratch array of 4 * 8
// = 32 bytes, and the sq_size given to the shared code.
constexpr std::uint32_t kIwarpCqpEntries = 4;
// The CCQ ring is 4 * 64 = 256 bytes, and the same count is passed as num_elem; change them
// together through this constant.
constexpr std::uint32_t kIwarpCcqEntries = 4;
// Handed to skarv_config_fpm_values, which settles the object counts that the HMC set-up then
// walks.
constexpr std::uint32_t kIwarpQueuePairs = 128;

FJELK_FAMILY_RECORD* IwarpFamily(OXA_ADAPTER_HANDLE handle) {
  OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(handle);
  return record != nullptr ? static_cast<FJELK_FAMILY_RECORD*>(record->FamilyRecord) : nullptr;
}

// Gives null when the adapter structure, its family record or the RDMA device is absent. The
// bring-up and release entry points test for that; the single steps use the result directly, so
// they need an adapter whose RDMA device exists.
SKARV_DEVICE* IwarpDevice(OXA_ADAPTER_HANDLE handle) {
  FJELK_FAMILY_RECORD* family = IwarpFamily(handle);
  return family != nullptr ? static_cast<SKARV_DEVICE*>(family->rdma_interface) : nullptr;
}

void IwarpEnter(const char* name) { (void)OxaDebugPrint(kIwarpEnterMask, "Entering %s\n", name); }

// Returns the buffer zeroed, or null with nothing to clean up. The address in *pa may be used only
// when the result is not null, which is why the callers test the pointers before filling their
// init records.
void* IwarpDma(OXA_ADAPTER_HANDLE handle, std::uint32_t size, std::uint32_t alignment, std::uint64_t* pa,
               std::uint32_t line) {
  void* va = OxaAllocateDeviceDmaMemory(handle, size, alignment, pa, kIwarpSource, line);
  if (va != nullptr) (void)OxaSetMappedMemory(va, 0, size);
  return va;
}

// Accepts null, so an error path can pass both buffers of a pair without working out which
// allocation failed.
void IwarpFreeDma(OXA_ADAPTER_HANDLE handle, void* va, std::uint32_t line) {
  if (va != nullptr) OxaFreeDeviceDmaMemory(handle, va, kIwarpSource, line);
}

// Finds the DMA buffers through the CQP's own fields, so a failing caller must have stored them
// there or freed them itself. The scratch array is a separate argument because on an early failure
// the CQP may not exist or may not refer to it yet. Clearing dev->cqp is what tells the release
// that no CQP is left.
void IwarpFreeCqp(OXA_ADAPTER_HANDLE handle, SKARV_DEVICE* dev, SKARV_CQP* cqp, std::uint64_t* scratch) {
  if (cqp != nullptr) {
    IwarpFreeDma(handle, cqp->sq_base, __LINE__);
    IwarpFreeDma(handle, cqp->host_ctx, __LINE__);
  }
  OxaFreeMemory(cqp, kIwarpSource, __LINE__);
  OxaFreeMemory(scratch, kIwarpSource, __LINE__);
  dev->cqp = nullptr;
}

// Frees whatever the two cq_uk pointers hold, either of which may be null after a partial
// allocation. It does not touch the SD update routine of the CQP; callers that had a working CCQ
// reset that first.
void IwarpFreeCcq(OXA_ADAPTER_HANDLE handle, SKARV_DEVICE* dev, SKARV_CQ* ccq) {
  if (ccq != nullptr) {
    IwarpFreeDma(handle, ccq->cq_uk.cq_base, __LINE__);
    IwarpFreeDma(handle, ccq->cq_uk.shadow_area, __LINE__);
  }
  OxaFreeMemory(ccq, kIwarpSource, __LINE__);
  dev->ccq = nullptr;
}

void IwarpFreeCeq(OXA_ADAPTER_HANDLE handle, SKARV_DEVICE* dev, SKARV_CEQ* ceq) {
  if (ceq != nullptr) IwarpFreeDma(handle, ceq->ceqe_base, __LINE__);
  OxaFreeMemory(ceq, kIwarpSource, __LINE__);
  dev->ceq[0] = nullptr;
}

void IwarpFreeAeq(OXA_ADAPTER_HANDLE handle, SKARV_DEVICE* dev, SKARV_AEQ* aeq) {
  if (aeq != nullptr) IwarpFreeDma(handle, aeq->aeqe_base, __LINE__);
  OxaFreeMemory(aeq, kIwarpSource, __LINE__);
  dev->aeq = nullptr;
}

// Moves the register window to a mapping of size bytes of BAR0 (the open's
// 4 MB one when size is 0). The open's mapping stays valid meanwhile, since
// other records keep its address.
bool IwarpMapWindow(OXA_ADAPTER_HANDLE handle, std::uint32_t size) {
  OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(handle);
  FJELK_FAMILY_RECORD* family = IwarpFamily(handle);
  // Without the mapping made by the open there is neither an address to return to later nor a base
  // to move from.
  if (record->RegisterWindowAddress == 0) return false;
  std::uint64_t address = 0;
  if (size != 0) {
    // A saved narrow address doubles as the flag that the wide mapping is in place, so a second
    // bring-up neither maps again nor overwrites the address to be restored.
    if (family->narrow_window_address != 0) return true;
    void* mapped = nullptr;
    std::uint32_t length = size;
    // The length is passed by address and checked afterwards: a mapping shorter than requested
    // counts as a failure, since registers near its end would be out of reach.
    if (OxaMapPhysicalMemory(&mapped, record->RegisterWindowPhysicalAddress, &length) != OXA_SUCCESS ||
        length < size)
      return false;
    // Saved before the record is changed below, as this is the sole copy of the open's address
    // that the restore uses.
    family->narrow_window_address = record->RegisterWindowAddress;
    address = reinterpret_cast<std::uint64_t>(mapped);
  } else {
    // No saved address means the window was never widened. Going on would unmap the open's own
    // mapping, which has to stay.
    if (family->narrow_window_address == 0) return true;
    (void)OxaUnmapPhysicalMemory(reinterpret_cast<void*>(record->RegisterWindowAddress),
                                 record->RegisterWindowPhysicalAddress, family->register_window_size);
    // The wide mapping is unmapped with the size kept from the widening, so register_window_size
    // must not be overwritten until after that call. Clearing the saved address makes a repeated
    // restore a no-op.
    address = family->narrow_window_address;
    family->narrow_window_address = 0;
  }
  // Needed as a number only, to rebase the doorbell address below. On a restore this mapping is
  // already gone and must not be accessed.
  const std::uint64_t old = record->RegisterWindowAddress;
  record->RegisterWindowAddress = address;
  family->register_window_size = size;
  family->hw.hw_addr = reinterpret_cast<std::uint8_t*>(address);
  SKARV_DEVICE* dev = IwarpDevice(handle);
  // The shared code keeps its own copy of the base. A copy that is still null has not been set up,
  // so it is left for the device initialization to fill.
  if (dev != nullptr && dev->hw != nullptr && dev->hw->hw_addr != nullptr) {
    dev->hw->hw_addr = reinterpret_cast<std::uint8_t*>(address);
    // Keeps the doorbell's offset within the window. With old = 0x10000000, db_addr = 0x10008000
    // and a new address of 0x20000000, the result is 0x20008000. Zero means no doorbell address
    // has been set and stays zero.
    if (dev->db_addr != 0) dev->db_addr = dev->db_addr - old + address;
  }
  return true;
}

}  // namespace

// Answers 1 only for is_pf equal to 1 with bit 0 of the register set. A failed register read
// counts as disabled, so the bring-up stops before it changes anything.
std::uint8_t _OxaFjelkIsProtocolEngineEnabled(OXA_ADAPTER_HANDLE handle, std::uint8_t is_pf) {
  IwarpEnter(__func__);
  if (is_pf != 1) return 0;
  std::uint32_t value = 0;
  if (OxaReadMacRegister32(handle, FJELK_PE_ENABLED_REGISTER, &value) != OXA_SUCCESS) return 0;
  return (value & 1u) != 0 ? 1 : 0;
}

// Allocates the two FPM buffers and lets the shared code take them over. On success they belong to
// the device and are freed by _OxaFjelkFreeProtocolEngineSharedCodeDevice; on failure they are
// freed here.
OXA_STATUS _OxaFjelkInitializeProtocolEngineSharedCodeDevice(OXA_ADAPTER_HANDLE handle, std::uint8_t is_pf) {
  IwarpEnter(__func__);
  FJELK_FAMILY_RECORD* family = IwarpFamily(handle);
  SKARV_DEVICE* dev = IwarpDevice(handle);
  std::uint64_t commit_pa = 0, query_pa = 0;
  void* commit = IwarpDma(handle, SKARV_FPM_BUFFER_SIZE, 4, &commit_pa, __LINE__);
  void* query = IwarpDma(handle, SKARV_FPM_BUFFER_SIZE, 4, &query_pa, __LINE__);
  if (commit == nullptr || query == nullptr) {
    IwarpFreeDma(handle, commit, __LINE__);
    IwarpFreeDma(handle, query, __LINE__);
    return OXA_STATUS_BUFFER_TOO_SMALL;
  }
  SKARV_DEVICE_INIT_INFO info{};
  info.fpm_query_buf_pa = query_pa;
  info.fpm_query_buf = query;
  info.fpm_commit_buf_pa = commit_pa;
  info.fpm_commit_buf = commit;
  info.hw = dev->hw;
  // Takes the window address as it is now, so the window must have been widened before this step.
  info.hw_addr = reinterpret_cast<std::uint8_t*>(OxaGetAdapterStructure(handle)->RegisterWindowAddress);
  info.hmc_fn_id = family->hw.pf_id;
  info.is_pf = is_pf;
  if (skarv_device_init(dev, &info) == SKARV_SUCCESS) return OXA_SUCCESS;
  IwarpFreeDma(handle, commit, __LINE__);
  IwarpFreeDma(handle, query, __LINE__);
  // The failed initialization may already have stored the buffers in the device. Clearing the
  // fields keeps a later release from freeing them a second time.
  dev->fpm_query_buf = dev->fpm_commit_buf = nullptr;
  dev->fpm_query_buf_pa = dev->fpm_commit_buf_pa = 0;
  return FJELK_OXA_PE_INIT_FAILED;
}

// May be called when the buffers were never allocated or are already freed: null pointers are
// skipped, and the fields are cleared afterwards.
OXA_STATUS _OxaFjelkFreeProtocolEngineSharedCodeDevice(OXA_ADAPTER_HANDLE handle) {
  IwarpEnter(__func__);
  SKARV_DEVICE* dev = IwarpDevice(handle);
  IwarpFreeDma(handle, dev->fpm_query_buf, __LINE__);
  IwarpFreeDma(handle, dev->fpm_commit_buf, __LINE__);
  dev->fpm_query_buf = dev->fpm_commit_buf = nullptr;
  dev->fpm_query_buf_pa = dev->fpm_commit_buf_pa = 0;
  return OXA_SUCCESS;
}

// Changes only its own bits in the VSI's register and keeps the rest. RDMA is bit 1 (0x2), UDA is
// bits 2, 3 and 5 (0x2C); an argument other than 1 clears them. A register holding 0x1 becomes
// 0x2F with both on, and 0x3 with rdma = 1 and uda = 0.
OXA_STATUS _OxaFjelkEnableProtocolEngineForVsi(OXA_ADAPTER_HANDLE handle, std::uint16_t vsi, std::uint8_t rdma,
                                               std::uint8_t uda) {
  IwarpEnter(__func__);
  if (vsi >= FJELK_PE_VSI_COUNT) return OXA_INVALID_PARAMETER;
  // The registers lie 4 bytes apart, so VSI 5 is at the base plus 20. The range check above keeps
  // the offset inside the array.
  const std::uint32_t offset = FJELK_PE_VSI_ENABLE_REGISTER + 4u * vsi;
  std::uint32_t value = 0;
  const OXA_STATUS read = OxaReadMacRegister32(handle, offset, &value);
  if (read != OXA_SUCCESS) return read;
  value = rdma == 1 ? value | 0x2u : value & ~0x2u;
  value = uda == 1 ? value | 0x2Cu : value & ~0x2Cu;
  return OxaWriteMacRegister32(handle, offset, value);
}

OXA_STATUS _OxaFjelkEnableVsiLoopback(OXA_ADAPTER_HANDLE handle, std::uint16_t vsi, std::uint8_t flag) {
  IwarpEnter(__func__);
  if (vsi >= FJELK_PE_VSI_COUNT) return OXA_INVALID_PARAMETER;
  const std::uint32_t offset = FJELK_PE_VSI_LOOPBACK_REGISTER + 4u * vsi;
  std::uint32_t value = 0;
  const OXA_STATUS read = OxaReadMacRegister32(handle, offset, &value);
  if (read != OXA_SUCCESS) return read;
  // The shift binds tighter than the OR, so this sets or clears bit 20 (0x100000) alone.
  value = flag == 1 ? value | 1u << 20 : value & ~(1u << 20);
  return OxaWriteMacRegister32(handle, offset, value);
}

// Has to run before the HMC set-up, which passes dev->cqp to the static page allocation. On
// success the device owns the CQP and, through it, the ring, the host context and the scratch
// array.
OXA_STATUS _OxaFjelkInitializePeControlQueuePair(OXA_ADAPTER_HANDLE handle) {
  IwarpEnter(__func__);
  SKARV_DEVICE* dev = IwarpDevice(handle);
  auto* scratch = static_cast<std::uint64_t*>(
      OxaAllocateMemory(kIwarpCqpEntries * sizeof(std::uint64_t), kIwarpSource, __LINE__));
  auto* cqp = static_cast<SKARV_CQP*>(OxaAllocateMemory(sizeof(SKARV_CQP), kIwarpSource, __LINE__));
  if (scratch == nullptr || cqp == nullptr) {
    IwarpFreeCqp(handle, dev, cqp, scratch);
    return OXA_STATUS_BUFFER_TOO_SMALL;
  }
  dev->cqp = cqp;
  std::uint64_t ring_pa = 0, ctx_pa = 0;
  void* ring = IwarpDma(handle, kIwarpCqpEntries * 128, 128, &ring_pa, __LINE__);
  void* ctx = IwarpDma(handle, 64, 128, &ctx_pa, __LINE__);
  // The buffers are freed directly here because the CQP's fields do not refer to them yet. The
  // IwarpFreeCqp call that follows still reads those fields, so it counts on the fresh record
  // being zero.
  if (ring == nullptr || ctx == nullptr) {
    IwarpFreeDma(handle, ring, __LINE__);
    IwarpFreeDma(handle, ctx, __LINE__);
    IwarpFreeCqp(handle, dev, cqp, scratch);
    return OXA_STATUS_BUFFER_TOO_SMALL;
  }
  SKARV_CQP_INIT_INFO info{};
  info.dev = dev;
  info.sq_pa = ring_pa;
  info.sq_base = static_cast<std::uint8_t*>(ring);
  info.host_ctx_pa = ctx_pa;
  info.host_ctx = static_cast<std::uint8_t*>(ctx);
  info.scratch_array = scratch;
  info.sq_size = kIwarpCqpEntries;
  std::uint16_t major = 0, minor = 0;
  // The create runs only if the init succeeded. Its major and minor codes are received but not
  // passed on; the caller sees one status for either failure.
  if (skarv_sc_cqp_init(cqp, &info) == SKARV_SUCCESS && skarv_sc_cqp_create(cqp, 0, &major, &minor) == SKARV_SUCCESS)
    return OXA_SUCCESS;
  // Stored again because the init may have failed before recording them, and IwarpFreeCqp finds
  // the ring and the context only through these fields.
  cqp->sq_base = static_cast<std::uint8_t*>(ring);
  cqp->host_ctx = static_cast<std::uint8_t*>(ctx);
  IwarpFreeCqp(handle, dev, cqp, scratch);
  return FJELK_OXA_PE_INIT_FAILED;
}

// Serves both the release and the undoing of a bring-up that stopped halfway, so it checks how far
// the set-up got. It ends by clearing dev->hmc_info; a second call then returns "invalid
// parameter" and does nothing, which happens when the HMC set-up fails and the bring-up's own
// failure path calls this again.
OXA_STATUS _OxaFjelkFreeHmcForProtocolEngine(OXA_ADAPTER_HANDLE handle) {
  IwarpEnter(__func__);
  SKARV_DEVICE* dev = IwarpDevice(handle);
  SKARV_HMC_INFO* hmc = dev->hmc_info;
  if (hmc == nullptr) return OXA_INVALID_PARAMETER;
  // Without an SD table (the FPM values never committed) nothing was created.
  const bool created = hmc->hmc_obj != nullptr && hmc->sd_table.sd_entry != nullptr;
  for (std::uint32_t type = 0; created && type < SKARV_HMC_OBJ_TYPES; ++type) {
    // The set-up skips types with a count of zero, so there is no object of that type to delete.
    if (hmc->hmc_obj[type].cnt == 0) continue;
    SKARV_HMC_DEL_OBJ_INFO info{};
    info.hmc_info = hmc;
    info.rsrc_type = type;
    info.count = hmc->hmc_obj[type].cnt;
    info.is_pf = 1;
    const SKARV_STATUS deleted = skarv_sc_del_hmc_obj(dev, &info);
    // A failed delete is logged and the loop goes on, so one type cannot keep the others, or the
    // host memory below, from being released.
    if (deleted != SKARV_SUCCESS)
      (void)OxaDebugPrint(kIwarpHmcMask, "delete_hmc_object returned error 0x%x for type 0x%X, count 0x%X\n",
                          static_cast<std::uint32_t>(deleted), type, info.count);
  }
  // The PBLE objects go while the SD table still exists; the next call frees the table's memory.
  if (hmc->sd_table.sd_entry != nullptr) (void)skarv_sc_pf_hmc_del_pble_objects(dev, hmc->hmc_fn_id);
  (void)skarv_free_virt_mem(dev->hw, &hmc->sd_table.addr);
  hmc->sd_table.sd_entry = nullptr;
  // The pool is missing if the set-up stopped before the PBLE part. Its two chunk arrays are
  // reachable only through it, so they are freed first.
  if (auto* pool = static_cast<SKARV_PBLE_POOL*>(dev->pble_pool); pool != nullptr) {
    for (std::uint32_t c = 0; c < 2; ++c) {
      OxaFreeMemory(pool->type_info[c].chunk_info, kIwarpSource, __LINE__);
      pool->type_info[c].chunk_info = nullptr;
    }
    OxaFreeMemory(pool, kIwarpSource, __LINE__);
    dev->pble_pool = nullptr;
  }
  // The object array hangs off the HMC record, so it must be freed before the record itself.
  OxaFreeMemory(hmc->hmc_obj, kIwarpSource, __LINE__);
  hmc->hmc_obj = nullptr;
  OxaFreeMemory(hmc, kIwarpSource, __LINE__);
  dev->hmc_info = nullptr;
  return OXA_SUCCESS;
}

// Each stage needs the one before: the FPM values give the counts, the counts drive the object
// creation, then come the static pages and the PBLE pool. A failing stage breaks out of the
// one-pass loop to a single clean-up at the end.
OXA_STATUS _OxaFjelkAllocateHmcForProtocolEngine(OXA_ADAPTER_HANDLE handle) {
  IwarpEnter(__func__);
  SKARV_DEVICE* dev = IwarpDevice(handle);
  auto* hmc = static_cast<SKARV_HMC_INFO*>(OxaAllocateMemory(sizeof(SKARV_HMC_INFO), kIwarpSource, __LINE__));
  if (hmc == nullptr) return OXA_STATUS_BUFFER_TOO_SMALL;
  // Stored in the device before it is filled, because the shared-code calls are given only the
  // device, and the clean-up also looks for the record there.
  dev->hmc_info = hmc;
  hmc->signature = SKARV_HMC_SIGNATURE;
  hmc->hmc_obj = static_cast<SKARV_HMC_OBJ_INFO*>(
      OxaAllocateMemory(SKARV_HMC_OBJ_TYPES * sizeof(SKARV_HMC_OBJ_INFO), kIwarpSource, __LINE__));
  OXA_STATUS status = OXA_SUCCESS;
  do {
    if (hmc->hmc_obj == nullptr) {
      status = OXA_STATUS_BUFFER_TOO_SMALL;
      break;
    }
    const SKARV_STATUS configured = skarv_config_fpm_values(dev, kIwarpQueuePairs);
    if (configured != SKARV_SUCCESS) {
      (void)OxaDebugPrint(kIwarpHmcMask, "Init PE HMC FPM failed 0x%X\n", static_cast<std::uint32_t>(configured));
      status = FJELK_OXA_PE_INIT_FAILED;
      break;
    }
    // Having the status in the loop condition stops the creation at the first type that fails; the
    // break after the loop then skips the later stages.
    for (std::uint32_t type = 0; type < SKARV_HMC_OBJ_TYPES && status == OXA_SUCCESS; ++type) {
      if (hmc->hmc_obj[type].cnt == 0) continue;
      SKARV_HMC_CREATE_OBJ_INFO info{};
      info.hmc_info = hmc;
      info.rsrc_type = type;
      info.count = hmc->hmc_obj[type].cnt;
      info.entry_type = SKARV_SD_TYPE_PAGED;
      info.is_pf = 1;
      const SKARV_STATUS created = dev->hmc_ops->create_hmc_obj(dev, &info);
      if (created != SKARV_SUCCESS) {
        (void)OxaDebugPrint(kIwarpHmcMask, "Create_hmc_object returned error 0x%x for type 0x%X, count 0x%X\n",
                            static_cast<std::uint32_t>(created), type, info.count);
        status = FJELK_OXA_PE_INIT_FAILED;
      }
    }
    if (status != OXA_SUCCESS) break;
    // Goes through the control QP, which is why the bring-up creates the CQP before the HMC.
    const SKARV_STATUS pages = static_hmc_pages_allocated(dev->cqp, 0, dev->hmc_fn_id, 1, 1);
    if (pages != SKARV_SUCCESS) {
      (void)OxaDebugPrint(kIwarpHmcMask, "static_hmc_pages_allocated returned error 0x%x \n",
                          static_cast<std::uint32_t>(pages));
      status = FJELK_OXA_PE_INIT_FAILED;
      break;
    }
    (void)OxaDebugPrint(kIwarpHmcMask, "PBLE hmc initialization \n");
    auto* pool = static_cast<SKARV_PBLE_POOL*>(OxaAllocateMemory(sizeof(SKARV_PBLE_POOL), kIwarpSource, __LINE__));
    if (pool == nullptr) {
      status = OXA_STATUS_BUFFER_TOO_SMALL;
      break;
    }
    // Attached to the device before its arrays are allocated, so a failure from here on is undone
    // by the common clean-up.
    dev->pble_pool = pool;
    const std::uint32_t pbles = hmc->hmc_obj[SKARV_HMC_OBJ_PBLE].cnt;
    // One record per 64 PBLEs for the first kind of chunk and one per 1024 for the second. With
    // 65536 PBLEs that makes 1024 and 64 records. The division rounds down, so a remainder gets no
    // record.
    pool->type_info[0].chunk_info = static_cast<SKARV_PBLE_CHUNK_INFO*>(
        OxaAllocateMemory((pbles / 64) * sizeof(SKARV_PBLE_CHUNK_INFO), kIwarpSource, __LINE__));
    pool->type_info[1].chunk_info = static_cast<SKARV_PBLE_CHUNK_INFO*>(
        OxaAllocateMemory((pbles / 1024) * sizeof(SKARV_PBLE_CHUNK_INFO), kIwarpSource, __LINE__));
    if (pool->type_info[0].chunk_info == nullptr || pool->type_info[1].chunk_info == nullptr) {
      status = OXA_STATUS_BUFFER_TOO_SMALL;
      break;
    }
    const SKARV_STATUS laid_out = dev->hmc_ops->pf_hmc_init_pble(dev);
    if (laid_out != SKARV_SUCCESS) {
      (void)OxaDebugPrint(kIwarpHmcMask, "pf_hmc_init_pble returned error 0x%x \n",
                          static_cast<std::uint32_t>(laid_out));
      status = FJELK_OXA_PE_INIT_FAILED;
      break;
    }
    std::uint32_t chunk = 0;
    // One PBLE allocation belongs to the bring-up: if it fails, the whole HMC set-up is undone.
    // The chunk number it returns is not kept here.
    const SKARV_STATUS allocated = dev->hmc_ops->pf_hmc_alloc_pble(dev, 1, &chunk);
    if (allocated != SKARV_SUCCESS) {
      (void)OxaDebugPrint(kIwarpHmcMask, "pf_hmc_allocate_pble returned error 0x%x \n",
                          static_cast<std::uint32_t>(allocated));
      status = FJELK_OXA_PE_INIT_FAILED;
      break;
    }
  } while (false);
  // Reached by every failure after the HMC record was stored. On return dev->hmc_info is null
  // again, so the device does not point to a half-built record.
  if (status != OXA_SUCCESS) (void)_OxaFjelkFreeHmcForProtocolEngine(handle);
  return status;
}

OXA_STATUS _OxaFjelkInitializePeControlCompletionQueue(OXA_ADAPTER_HANDLE handle) {
  IwarpEnter(__func__);
  SKARV_DEVICE* dev = IwarpDevice(handle);
  auto* ccq = static_cast<SKARV_CQ*>(OxaAllocateMemory(sizeof(SKARV_CQ), kIwarpSource, __LINE__));
  if (ccq == nullptr) return OXA_STATUS_BUFFER_TOO_SMALL;
  dev->ccq = ccq;
  std::uint64_t ring_pa = 0, shadow_pa = 0;
  void* ring = IwarpDma(handle, kIwarpCcqEntries * 64, 128, &ring_pa, __LINE__);
  void* shadow = IwarpDma(handle, 64, 128, &shadow_pa, __LINE__);
  // Stored before the null check so that IwarpFreeCcq frees whichever of the two allocations
  // succeeded.
  ccq->cq_uk.cq_base = static_cast<std::uint8_t*>(ring);
  ccq->cq_uk.shadow_area = static_cast<std::uint64_t*>(shadow);
  if (ring == nullptr || shadow == nullptr) {
    IwarpFreeCcq(handle, dev, ccq);
    return OXA_STATUS_BUFFER_TOO_SMALL;
  }
  SKARV_CCQ_INIT_INFO info{};
  info.cq_pa = ring_pa;
  info.cq_base = static_cast<std::uint8_t*>(ring);
  info.shadow_area_pa = shadow_pa;
  info.shadow_area = static_cast<std::uint64_t*>(shadow);
  info.dev = dev;
  info.num_elem = kIwarpCcqEntries;
  info.ceq_id = 0;
  // Must match the ring, which was allocated with 64 bytes per entry.
  info.cqe_64 = 1;
  info.pble_mapped = 0;
  info.pble_chunk_size = 1;
  if (skarv_sc_ccq_init(ccq, &info) == SKARV_SUCCESS && skarv_sc_ccq_create(ccq, 0, 1, 1) == SKARV_SUCCESS)
    return OXA_SUCCESS;
  // The init may have failed before it recorded the buffers; without this IwarpFreeCcq could miss
  // them.
  ccq->cq_uk.cq_base = static_cast<std::uint8_t*>(ring);
  ccq->cq_uk.shadow_area = static_cast<std::uint64_t*>(shadow);
  // SD updates go back to the register wait once no CCQ is left.
  if (dev->cqp != nullptr) dev->cqp->process_cqp_sds = skarv_update_sds_and_wait;
  IwarpFreeCcq(handle, dev, ccq);
  return FJELK_OXA_PE_INIT_FAILED;
}

OXA_STATUS _OxaFjelkInitializePeControlCompletionEventQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t elements) {
  IwarpEnter(__func__);
  // The upper limit also keeps the ring size within 32 bits: 0x1FFFF entries of 64 bytes are
  // 0x7FFFC0 bytes, just under 8 MB. The bring-up asks for one entry, a ring of 64 bytes.
  if (elements == 0 || elements > 0x1FFFF) return OXA_INVALID_PARAMETER;
  SKARV_DEVICE* dev = IwarpDevice(handle);
  auto* ceq = static_cast<SKARV_CEQ*>(OxaAllocateMemory(sizeof(SKARV_CEQ), kIwarpSource, __LINE__));
  if (ceq == nullptr) return OXA_STATUS_BUFFER_TOO_SMALL;
  dev->ceq[0] = ceq;
  std::uint64_t ring_pa = 0;
  void* ring = IwarpDma(handle, elements * 64, FJELK_PE_EVENT_RING_ALIGNMENT, &ring_pa, __LINE__);
  if (ring == nullptr) {
    IwarpFreeCeq(handle, dev, ceq);
    return OXA_STATUS_BUFFER_TOO_SMALL;
  }
  SKARV_CEQ_INIT_INFO info{};
  info.ceqe_pa = ring_pa;
  info.ceqe_base = static_cast<std::uint64_t*>(ring);
  info.dev = dev;
  info.elem_cnt = elements;
  info.ceq_id = 0;
  if (skarv_sc_ceq_init(ceq, &info) == SKARV_SUCCESS && skarv_sc_cceq_create(ceq, 0) == SKARV_SUCCESS)
    return OXA_SUCCESS;
  // Makes the ring reachable for IwarpFreeCeq even if the init stopped before storing it.
  ceq->ceqe_base = static_cast<std::uint64_t*>(ring);
  IwarpFreeCeq(handle, dev, ceq);
  return FJELK_OXA_PE_INIT_FAILED;
}

OXA_STATUS _OxaFjelkInitializePeAsynchronousEventQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t elements) {
  IwarpEnter(__func__);
  // Entries are 128 bytes here, so the largest ring is 0x7FFFF * 128 = 0x3FFFF80 bytes, just under
  // 64 MB, and the 32-bit product cannot overflow.
  if (elements == 0 || elements > 0x7FFFF) return OXA_INVALID_PARAMETER;
  SKARV_DEVICE* dev = IwarpDevice(handle);
  auto* aeq = static_cast<SKARV_AEQ*>(OxaAllocateMemory(sizeof(SKARV_AEQ), kIwarpSource, __LINE__));
  if (aeq == nullptr) return OXA_STATUS_BUFFER_TOO_SMALL;
  dev->aeq = aeq;
  std::uint64_t ring_pa = 0;
  void* ring = IwarpDma(handle, elements * 128, FJELK_PE_EVENT_RING_ALIGNMENT, &ring_pa, __LINE__);
  if (ring == nullptr) {
    IwarpFreeAeq(handle, dev, aeq);
    return OXA_STATUS_BUFFER_TOO_SMALL;
  }
  SKARV_AEQ_INIT_INFO info{};
  info.aeq_elem_pa = ring_pa;
  info.aeqe_base = static_cast<std::uint32_t*>(ring);
  info.dev = dev;
  info.elem_cnt = elements;
  // Creation takes two calls, the request and its completion; the queue counts as set up only when
  // both have succeeded after the init.
  if (skarv_sc_aeq_init(aeq, &info) == SKARV_SUCCESS && skarv_sc_aeq_create(aeq, 0, 1) == SKARV_SUCCESS &&
      skarv_sc_aeq_create_done(aeq) == SKARV_SUCCESS)
    return OXA_SUCCESS;
  aeq->aeqe_base = static_cast<std::uint32_t*>(ring);
  IwarpFreeAeq(handle, dev, aeq);
  return FJELK_OXA_PE_INIT_FAILED;
}

// The status tells two cases apart: "enable failed" means there was no queue, "disable failed"
// means the engine did not give it up. In the second case the ring and dev->aeq are kept, because
// the engine may still use the memory and a later release can try again.
OXA_STATUS _OxaFjelkDestroyPeAsynchronousEventQueue(OXA_ADAPTER_HANDLE handle) {
  IwarpEnter(__func__);
  SKARV_DEVICE* dev = IwarpDevice(handle);
  auto* aeq = static_cast<SKARV_AEQ*>(dev->aeq);
  if (aeq == nullptr) return FJELK_OXA_QUEUE_ENABLE_FAILED;
  if (skarv_sc_aeq_destroy(aeq, 0, 1) != SKARV_SUCCESS || skarv_sc_aeq_destroy_done(aeq) != SKARV_SUCCESS)
    return FJELK_OXA_QUEUE_DISABLE_FAILED;
  IwarpFreeAeq(handle, dev, aeq);
  return OXA_SUCCESS;
}

OXA_STATUS _OxaFjelkDestroyPeControlCompletionEventQueue(OXA_ADAPTER_HANDLE handle) {
  IwarpEnter(__func__);
  SKARV_DEVICE* dev = IwarpDevice(handle);
  auto* ceq = static_cast<SKARV_CEQ*>(dev->ceq[0]);
  if (ceq == nullptr) return FJELK_OXA_QUEUE_ENABLE_FAILED;
  // As with the AEQ, the ring is freed only after both the destroy and its completion succeed;
  // otherwise the CEQ stays in the device.
  if (skarv_sc_ceq_destroy(ceq, 0, 1) != SKARV_SUCCESS || skarv_sc_cceq_destroy_done(ceq) != SKARV_SUCCESS)
    return FJELK_OXA_QUEUE_DISABLE_FAILED;
  IwarpFreeCeq(handle, dev, ceq);
  return OXA_SUCCESS;
}

OXA_STATUS _OxaFjelkDestroyPeControlCompletionQueuePair(OXA_ADAPTER_HANDLE handle) {
  IwarpEnter(__func__);
  SKARV_DEVICE* dev = IwarpDevice(handle);
  auto* ccq = static_cast<SKARV_CQ*>(dev->ccq);
  if (ccq == nullptr) return FJELK_OXA_QUEUE_ENABLE_FAILED;
  if (skarv_sc_ccq_destroy(ccq, 0, 1) != SKARV_SUCCESS) return FJELK_OXA_QUEUE_DISABLE_FAILED;
  // Done before the CCQ is freed. The release deletes the HMC objects next, and SD updates made
  // then must not depend on a completion queue that is gone.
  if (dev->cqp != nullptr) dev->cqp->process_cqp_sds = skarv_update_sds_and_wait;
  IwarpFreeCcq(handle, dev, ccq);
  return OXA_SUCCESS;
}

OXA_STATUS _OxaFjelkDestroyPeControlQueuePair(OXA_ADAPTER_HANDLE handle) {
  IwarpEnter(__func__);
  SKARV_DEVICE* dev = IwarpDevice(handle);
  SKARV_CQP* cqp = dev->cqp;
  if (cqp == nullptr) return FJELK_OXA_QUEUE_ENABLE_FAILED;
  if (skarv_sc_cqp_destroy(cqp) != SKARV_SUCCESS) return FJELK_OXA_QUEUE_DISABLE_FAILED;
  // The scratch pointer is read from the CQP while the argument is evaluated, before the helper
  // frees the CQP.
  IwarpFreeCqp(handle, dev, cqp, cqp->scratch_array);
  return OXA_SUCCESS;
}

// Runs the steps as one else-if chain, so the first failure skips the rest and picks the message
// to log. On failure only the HMC is freed here. The FPM buffers, the CQP, queues already created
// and the wide window stay recorded in the device and family records, where
// _OxaFjelkReleaseProtocolEngine finds them.
OXA_STATUS _OxaFjelkInitializeProtocolEngine(OXA_ADAPTER_HANDLE handle, std::uint16_t vsi, std::uint8_t is_pf) {
  IwarpEnter(__func__);
  if (handle == nullptr || IwarpDevice(handle) == nullptr) return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  if (vsi >= FJELK_PE_VSI_COUNT) {
    (void)_OxaFjelkFreeHmcForProtocolEngine(handle);
    return OXA_INVALID_PARAMETER;
  }
  OXA_STATUS status = OXA_SUCCESS;
  const char* message = "Protocol Engine initialization completed successfully\n";
  // Checked before the window is widened, so a disabled engine leaves the mapping and the device
  // as they were.
  if (_OxaFjelkIsProtocolEngineEnabled(handle, is_pf) == 0) {
    status = FJELK_OXA_PE_INIT_FAILED;
    message = "Failed to initialize PE: Protocol Engine is disabled\n";
  } else if (!IwarpMapWindow(handle, FJELK_PE_REGISTER_WINDOW_SIZE)) {
    status = FJELK_OXA_PE_INIT_FAILED;
    message = "Failed to initialize PE: Protocol Engine is disabled\n";
  } else if ((status = _OxaFjelkInitializeProtocolEngineSharedCodeDevice(handle, is_pf)) != OXA_SUCCESS) {
    message = "Failed to initialize PE: Protocol Engine is disabled\n";
  } else if ((status = _OxaFjelkEnableProtocolEngineForVsi(handle, vsi, 1, 1)) != OXA_SUCCESS) {
    message = "Failed to initialize PE: Can't enable RDMA and UDA for corresponding VSI\n";
  } else if ((status = _OxaFjelkEnableVsiLoopback(handle, vsi, 1)) != OXA_SUCCESS) {
    message = "Failed to initialize PE: Can't enable VSI loopback\n";
  } else if ((status = _OxaFjelkInitializePeControlQueuePair(handle)) != OXA_SUCCESS) {
    message = "Failed to initialize PE: Failed to initialize CQP\n";
  } else if ((status = _OxaFjelkAllocateHmcForProtocolEngine(handle)) != OXA_SUCCESS) {
    message = "Failed to initialize PE: Failed to setup HMC for Protocol Engine\n";
  } else if ((status = _OxaFjelkInitializePeControlCompletionQueue(handle)) != OXA_SUCCESS) {
    message = "Failed to initialize PE: Failed to initialize CCQ/CQ0\n";
  } else if ((status = _OxaFjelkInitializePeControlCompletionEventQueue(handle, 1)) != OXA_SUCCESS) {
    message = "Failed to initialize PE: Failed to initialize CCEQ/CEQ0\n";
  } else if ((status = _OxaFjelkInitializePeAsynchronousEventQueue(handle, 1)) != OXA_SUCCESS) {
    message = "Failed to initialize PE: Failed to initialize AEQ\n";
  }
  (void)OxaDebugPrint(kIwarpOutcomeMask, "%s", message);
  if (status != OXA_SUCCESS) (void)_OxaFjelkFreeHmcForProtocolEngine(handle);
  return status;
}

// Also fits a bring-up that stopped partway: queues that do not exist are skipped, and missing HMC
// does not end it. A queue that cannot be destroyed does end it, leaving the HMC, the CQP and the
// window in place for another attempt.
OXA_STATUS _OxaFjelkReleaseProtocolEngine(OXA_ADAPTER_HANDLE handle) {
  IwarpEnter(__func__);
  SKARV_DEVICE* dev = IwarpDevice(handle);
  if (dev == nullptr) return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  struct Step {
    bool present;
    OXA_STATUS (*destroy)(OXA_ADAPTER_HANDLE);
    const char* message;
  };
  // The present flags are taken once, before anything is destroyed. The order of the rows is the
  // order of destruction, AEQ, CEQ 0, then CCQ, so new rows must be placed with that in mind.
  const Step queues[] = {
      {dev->aeq != nullptr, _OxaFjelkDestroyPeAsynchronousEventQueue,
       "Failed to deinitialize PE: Failed to destroy AEQ\n"},
      {dev->ceq[0] != nullptr, _OxaFjelkDestroyPeControlCompletionEventQueue,
       "Failed to deinitialize PE: Failed to destroy CCEQ\n"},
      {dev->ccq != nullptr, _OxaFjelkDestroyPeControlCompletionQueuePair,
       "Failed to deinitialize PE: Failed to destroy CCQ\n"},
  };
  for (const Step& step : queues) {
    if (!step.present) continue;
    const OXA_STATUS destroyed = step.destroy(handle);
    if (destroyed != OXA_SUCCESS) {
      (void)OxaDebugPrint(kIwarpOutcomeMask, "%s", step.message);
      return destroyed;
    }
  }
  // Logged but not fatal: after a failed bring-up the HMC is already gone and this call reports an
  // error, yet the CQP and the buffers still have to be released.
  if (_OxaFjelkFreeHmcForProtocolEngine(handle) != OXA_SUCCESS)
    (void)OxaDebugPrint(kIwarpOutcomeMask, "Failed to free HMC structure\n");
  if (dev->cqp != nullptr) {
    const OXA_STATUS destroyed = _OxaFjelkDestroyPeControlQueuePair(handle);
    if (destroyed != OXA_SUCCESS) {
      (void)OxaDebugPrint(kIwarpOutcomeMask, "Failed to deinitialize PE: Failed to destroy CQP\n");
      return destroyed;
    }
  }
  // The FPM buffers go once the CQP is destroyed. The narrow window is restored last, because the
  // earlier steps still use the device's register addresses.
  const OXA_STATUS freed = _OxaFjelkFreeProtocolEngineSharedCodeDevice(handle);
  if (freed != OXA_SUCCESS) {
    (void)OxaDebugPrint(kIwarpOutcomeMask, "Failed to destroy Shared Code device structure\n");
    return freed;
  }
  (void)IwarpMapWindow(handle, 0);
  return OXA_SUCCESS;
}
