// The RDMA control path's support routines, device record and control QP.
#include "sdk/oxa/adapters/module5/skarv.h"
#include "sdk/oxa/adapters/module5/skarv_hmc.h"
#include "sdk/oxa/adapters/module5/skarv_vchnl.h"

#include <cstdarg>
#include <cstdio>

#include "sdk/oxa/adapters/module5/fjelk_i.h"
#include "sdk/oxa/adapters/module5/fjelk_osdep.h"
#include "sdk/oxa/src/oxaioctllib.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

namespace {

// Used for all output of skarv_print, whatever mask its caller passes.
constexpr std::uint32_t kSkarvPrintMask = 0x40;
// At 10 microseconds a poll, create and destroy wait a little over one second before they give up.
constexpr std::uint32_t kSkarvCreatePolls = 100001;

// A CQP without a device counts as a PF, which decides which register set CqpRead and CqpWrite
// use.
bool CqpIsPf(const SKARV_CQP* cqp) { return cqp->dev == nullptr || cqp->dev->is_pf != 0; }

OXA_ADAPTER_HANDLE CqpAdapter(const SKARV_CQP* cqp) {
  return cqp->dev != nullptr && cqp->dev->hw != nullptr ? cqp->dev->hw->back_adapter : nullptr;
}

// The status of the register read is dropped. A read that leaves value alone therefore yields 0.
std::uint32_t CqpRead(const SKARV_CQP* cqp, std::uint32_t pf, std::uint32_t vf) {
  std::uint32_t value = 0;
  (void)OxaReadMacRegister32(CqpAdapter(cqp), CqpIsPf(cqp) ? pf : vf, &value);
  return value;
}

void CqpWrite(const SKARV_CQP* cqp, std::uint32_t pf, std::uint32_t vf, std::uint32_t value) {
  (void)OxaWriteMacRegister32(CqpAdapter(cqp), CqpIsPf(cqp) ? pf : vf, value);
}

// Goes from the RDMA hardware record through the adapter handle to the family's FJELK_HW, which
// the memory routines need. Any missing link gives null, which those routines report as
// SKARV_ERR_PARAM.
FJELK_HW* FamilyHw(const SKARV_HW* hw) {
  if (hw == nullptr || hw->back_adapter == nullptr) return nullptr;
  OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(hw->back_adapter);
  if (record == nullptr || record->FamilyRecord == nullptr) return nullptr;
  return &static_cast<FJELK_FAMILY_RECORD*>(record->FamilyRecord)->hw;
}

// Only running out of memory keeps its meaning; every other failure becomes SKARV_ERR_PARAM.
SKARV_STATUS MemoryStatus(FJELK_STATUS status) {
  if (status == FJELK_SUCCESS) return SKARV_SUCCESS;
  return status == FJELK_ERR_NO_MEMORY ? SKARV_ERR_NO_MEMORY : SKARV_ERR_PARAM;
}

// Header word: opcode in bits 37:32, the ring's polarity in bit 63.
std::uint64_t Header(const SKARV_CQP* cqp, std::uint8_t opcode, std::uint64_t bits = 0) {
  // The slot must be claimed before this runs, since claiming slot 0 flips the polarity. Example:
  // opcode 5 with polarity 1 and no extra bits gives 0x8000000500000000.
  return bits | std::uint64_t{opcode & 0x3Fu} << 32 | std::uint64_t{cqp->polarity & 1u} << 63;
}

// Steps 6-9 of every waiting kind: status read, post, register poll.
SKARV_STATUS PostAndWait(SKARV_CQP* cqp, std::uint8_t post, std::uint8_t wait_kind, std::uint32_t tries,
                         std::uint8_t opcode) {
  std::uint32_t value = 0, tail = 0, error = 0;
  // The tail has to be sampled before the doorbell. Sampled afterwards, it might already include
  // this command, and the poll would then wait for a change that has already happened.
  skarv_read_cqp_status(cqp, &value, &tail, &error);
  // An error already pending stops the command before it is posted, though its WQE keeps its slot
  // in the ring.
  if (error != 0) return SKARV_ERR_CQP_COMPL_ERROR;
  if (post == 0) return SKARV_SUCCESS;
  const SKARV_STATUS posted = skarv_sc_cqp_post_sq(cqp);
  if (posted != SKARV_SUCCESS) return posted;
  // Kind 1 watches the tail register for at most tries polls; kind 2 waits for the completion of
  // this opcode and does not use tries. Any other kind returns right after the doorbell.
  if (wait_kind == 1) return skarv_cqp_poll_registers(cqp, tail, tries);
  if (wait_kind == 2) return skarv_sc_poll_for_cqp_op_done(cqp, opcode, nullptr);
  return SKARV_SUCCESS;
}

// Both tables are filled by position, so their order must follow the member order of the two ops
// types.
const SKARV_CQP_OPS kSkarvCqpOps = {skarv_sc_cqp_init,  skarv_sc_cqp_create,          skarv_sc_cqp_post_sq,
                                    skarv_sc_cqp_get_next_send_wqe, skarv_sc_cqp_destroy,
                                    skarv_sc_poll_for_cqp_op_done};

const SKARV_HMC_OPS kSkarvHmcOps = {skarv_sc_init_iw_hmc, skarv_sc_parse_fpm_query_buf, skarv_sc_configure_iw_fpm,
                                    skarv_sc_parse_fpm_commit_buf, skarv_sc_pf_hmc_init_pble,
                                    skarv_sc_pf_hmc_alloc_pble, skarv_sc_pfvf_hmc_free_pble,
                                    skarv_sc_pf_hmc_del_pble_objects, skarv_sc_pf_hmc_pble_get_va,
                                    skarv_sc_pf_hmc_pble_get_first_fpm_idx, skarv_sc_create_hmc_obj,
                                    skarv_sc_del_hmc_obj};

}  // namespace

// ---- support routines ----

void skarv_read_dword(const void* base, std::uint32_t offset, std::uint32_t* value) {
  (void)OxaCopyFromMappedMemory(value, static_cast<const std::uint8_t*>(base) + offset / 4 * 4, 4);
}

// The offset is rounded down to a multiple of 8, so 12 reads the quad at 8. skarv_write_quad
// rounds in the same way.
void skarv_read_quad(const void* base, std::uint32_t offset, std::uint64_t* value) {
  (void)OxaCopyFromMappedMemory(value, static_cast<const std::uint8_t*>(base) + offset / 8 * 8, 8);
}

void skarv_write_quad(void* base, std::uint32_t offset, std::uint64_t value) {
  (void)OxaCopyToMappedMemory(static_cast<std::uint8_t*>(base) + offset / 8 * 8, &value, 8);
}

// Every CQP WQE has its header at byte 24. Callers write it last because it carries the polarity
// bit that marks the entry as belonging to the current lap.
void skarv_write_wqe_header(std::uint64_t* wqe, std::uint64_t header) { skarv_write_quad(wqe, 24, header); }

// The low 11 bits hold the tail, enough for the largest ring of 2048 slots, and bit 31 is the
// error flag. Example: 0x80000005 gives tail 5 and error 1.
void skarv_read_cqp_status(const SKARV_CQP* cqp, std::uint32_t* value, std::uint32_t* tail, std::uint32_t* error) {
  *value = CqpRead(cqp, SKARV_PF_CQP_TAIL, SKARV_VF_CQP_TAIL);
  *tail = *value & 0x7FFu;
  *error = *value >> 31;
}

void skarv_print(const SKARV_DEVICE* dev, std::uint32_t mask, const char* format, ...) {
  (void)dev;
  (void)mask;
  // Longer messages are cut to 499 characters plus the terminator. The finished text is then
  // printed through "%s", so a percent sign in it is not taken as a format.
  char text[500];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  (void)OxaDebugPrint(kSkarvPrintMask, "%s", text);
}

// The empty body means that the WQE dumps throughout the driver produce no output.
void skarv_dump_buffer(const SKARV_DEVICE*, std::uint32_t, const char*, const void*, std::uint32_t) {}

SKARV_STATUS skarv_alloc_dma(SKARV_HW* hw, FJELK_DMA_MEM* mem, std::uint64_t size, std::uint32_t alignment) {
  FJELK_HW* family = FamilyHw(hw);
  if (family == nullptr) return SKARV_ERR_PARAM;
  return MemoryStatus(fjelk_allocate_dma_mem(family, mem, FJELK_DMA_MEM_TYPE, size, alignment));
}

SKARV_STATUS skarv_free_dma_mem(SKARV_HW* hw, FJELK_DMA_MEM* mem) {
  FJELK_HW* family = FamilyHw(hw);
  if (family == nullptr) return SKARV_ERR_PARAM;
  return fjelk_free_dma_mem(family, mem) == FJELK_SUCCESS ? SKARV_SUCCESS : SKARV_ERR_PARAM;
}

SKARV_STATUS skarv_alloc_virt(SKARV_HW* hw, FJELK_VIRT_MEM* mem, std::uint32_t size) {
  FJELK_HW* family = FamilyHw(hw);
  if (family == nullptr) return SKARV_ERR_PARAM;
  return MemoryStatus(fjelk_allocate_virt_mem(family, mem, size));
}

SKARV_STATUS skarv_free_virt_mem(SKARV_HW* hw, FJELK_VIRT_MEM* mem) {
  FJELK_HW* family = FamilyHw(hw);
  if (family == nullptr) return SKARV_ERR_PARAM;
  return fjelk_free_virt_mem(family, mem) == FJELK_SUCCESS ? SKARV_SUCCESS : SKARV_ERR_PARAM;
}

// An empty list is a head that points to itself both ways. Appending follows head->previous
// without a null check, so a head must pass through here before its first use.
void skarv_list_init(SKARV_LIST_ENTRY* head) { head->next = head->previous = head; }
bool skarv_list_is_empty(const SKARV_LIST_ENTRY* head) { return head->next == head; }

// This and the three hooks below do nothing. The ones with a status report success, so a caller
// must not expect a buffer to have been filled.
SKARV_STATUS skarv_sds_noop(SKARV_DEVICE*, const SKARV_UPDATE_SDS_INFO*) { return SKARV_SUCCESS; }
SKARV_STATUS skarv_vf_query_fpm_hook(SKARV_DEVICE*, std::uint8_t) { return SKARV_SUCCESS; }
void skarv_vf_commit_fpm_hook(SKARV_DEVICE*, std::uint8_t) {}
SKARV_STATUS skarv_vf_fpm_buf_hook(SKARV_DEVICE*, std::uint8_t, FJELK_DMA_MEM*) { return SKARV_SUCCESS; }

// ---- device record ----

SKARV_STATUS skarv_device_init(SKARV_DEVICE* dev, const SKARV_DEVICE_INIT_INFO* info) {
  // The lock and the list are made ready before any early return, and skarv_post_cqp_request
  // relies on both.
  fjelk_init_spinlock(&dev->cqp_request_lock);
  skarv_list_init(&dev->cqp_request_list);
  skarv_uk_dev_init(&dev->uk_device);
  (void)skarv_device_init_pestat(&dev->pestat);
  dev->qp_ctx_word22_low = info->qp_ctx_word22_low;
  dev->qp_ctx_word22_high = info->qp_ctx_word22_high;
  dev->hmc_fn_id = info->hmc_fn_id;
  dev->is_pf = info->is_pf;
  dev->fpm_query_buf_pa = info->fpm_query_buf_pa;
  dev->fpm_commit_buf_pa = info->fpm_commit_buf_pa;
  dev->fpm_query_buf = info->fpm_query_buf;
  dev->fpm_commit_buf = info->fpm_commit_buf;
  dev->hw = info->hw;
  // Tested before hw_addr is stored through the pointer. The fields copied above keep their values
  // on this failure.
  if (dev->hw == nullptr) return SKARV_ERR_BAD_PTR;
  dev->hw->hw_addr = info->hw_addr;
  if (dev->is_pf != 0) {
    dev->pestat.ops.init(&dev->pestat, dev->hmc_fn_id, dev->hw, 1);
    fjelk_init_spinlock(&dev->pestat_lock);
    std::uint32_t control = 0;
    (void)OxaReadMacRegister32(dev->hw->back_adapter, SKARV_PE_DOORBELL_CONTROL, &control);
    // Bits 5:4 must read 1 or 2. Example: 0x10 gives 1 and passes, while 0x30 gives 3 and fails.
    // This return comes before the ops tables are installed, so the device cannot be used after
    // it.
    const std::uint32_t doorbell = (control >> 4) & 3u;
    if (doorbell != 1 && doorbell != 2) {
      skarv_print(dev, kSkarvPrintMask, "%s: PE doorbell is not enabled in CSR val 0x%x\n", "skarv_device_init",
                  control);
      return SKARV_ERR_NOT_READY;
    }
  }
  // The doorbell area lies at a different distance from hw_addr for a PF and a VF.
  dev->db_addr = reinterpret_cast<std::uintptr_t>(info->hw_addr) + (dev->is_pf != 0 ? 0x3F0000u : 0x10000u);
  dev->cqp_ops = &kSkarvCqpOps;
  dev->hmc_ops = &kSkarvHmcOps;
  dev->qp_ops = &skarv_qp_ops_table;
  dev->cq_ops = &skarv_cq_ops_table;
  dev->mr_ops = &skarv_mr_ops_table;
  dev->cqp_misc_ops = &skarv_cqp_misc_ops_table;
  dev->pd_ops = &skarv_pd_ops_table;
  dev->vf_ops = &skarv_vf_ops_table;
  // Both channel hooks are set before the VF branch below, which already talks to its PF from
  // within this function.
  dev->vchnl_send = info->vchnl_send;
  if (dev->is_pf != 0) {
    dev->vchnl_recv = reinterpret_cast<void*>(skarv_vchnl_recv_pf);
    return SKARV_SUCCESS;
  }
  // A VF learns its HMC function from its PF over the virtual channel.
  dev->vchnl_recv = reinterpret_cast<void*>(skarv_vchnl_recv_vf);
  std::uint32_t version = 0;
  // The function number is asked for only if the version exchange worked; otherwise that error is
  // returned.
  SKARV_STATUS status = skarv_vchnl_vf_get_ver(dev, &version);
  skarv_print(dev, kSkarvPrintMask, "%s: Get Channel version rc = 0x%0x, version is %u\n", "skarv_device_init",
              static_cast<unsigned>(status), version);
  if (status == SKARV_SUCCESS) {
    std::uint16_t function = 0;
    status = skarv_vchnl_vf_get_hmc_fcn(dev, &function);
    skarv_print(dev, kSkarvPrintMask, "%s Get HMC function rc = 0x%0x, hmc fcn is %u\n", "skarv_device_init",
                static_cast<unsigned>(status), function);
    // Replaces the hmc_fn_id copied from info, narrowed to 8 bits. It is assigned even when the
    // query fails, so a caller must check the returned status before relying on it.
    dev->hmc_fn_id = static_cast<std::uint8_t>(function);
  }
  return status;
}

// ---- control QP ----

std::uint8_t skarv_encode_queue_size(std::uint32_t size, std::uint8_t flag) {
  // For a power of two from 4 up the result is log2(size) - 2, plus one if flag is set. Example:
  // 2048 >> 2 is 512, which takes nine halvings, so with flag the result is 10; size 4 with flag
  // gives 1.
  std::uint8_t encoded = flag != 0 ? 1 : 0;
  std::uint32_t value = size >> 2;
  while (value > 1) {
    ++encoded;
    value >>= 1;
  }
  return encoded;
}

SKARV_STATUS skarv_sc_cqp_init(SKARV_CQP* cqp, const SKARV_CQP_INIT_INFO* info) {
  const std::uint32_t size = info->sq_size;
  // A power of two keeps the encoded size exact, and the upper limit of 2048 matches the 11-bit
  // tail that skarv_read_cqp_status extracts.
  if (size < 4 || size > 2048 || (size & (size - 1)) != 0) return SKARV_ERR_INVALID_SIZE;
  cqp->signature = SKARV_CQP_SIGNATURE;
  cqp->size = sizeof(SKARV_CQP);
  cqp->hw_sq_size = skarv_encode_queue_size(size, 1);
  cqp->host_ctx_pa = info->host_ctx_pa;
  cqp->sq_pa = info->sq_pa;
  cqp->dev = info->dev;
  cqp->sq_base = info->sq_base;
  cqp->host_ctx = info->host_ctx;
  cqp->scratch_array = info->scratch_array;
  cqp->sq_size = size;
  cqp->host_ctx_b3 = info->host_ctx_b3;
  cqp->host_ctx_q2_lo = info->host_ctx_q2_lo;
  cqp->host_ctx_q2_hi = info->host_ctx_q2_hi;
  // Claiming slot 0 for the first time flips this to 1, so headers of the first lap have bit 63
  // set and differ from zeroed ring memory.
  cqp->polarity = 0;
  cqp->sq_ring = {0, 0, size};
  if (cqp->dev != nullptr) cqp->dev->cqp = cqp;
  skarv_print(cqp->dev, kSkarvPrintMask,
              "%s: sq_size[%04d] hw_sq_size[%04d] sq_base[%p] sq_pa[%llxh] cqp[%p] polarity[x%04X]\n",
              "skarv_sc_cqp_init", cqp->sq_size, cqp->hw_sq_size, static_cast<void*>(cqp->sq_base),
              static_cast<unsigned long long>(cqp->sq_pa), static_cast<void*>(cqp), cqp->polarity);
  return SKARV_SUCCESS;
}

SKARV_STATUS skarv_sc_cqp_create(SKARV_CQP* cqp, std::uint16_t create, std::uint16_t* maj_err,
                                 std::uint16_t* min_err) {
  // The buffer holds the SD entries that do not fit in a WQE. Its 256-byte alignment leaves the
  // low address bits zero, which lets skarv_sc_update_pe_sds put the function id in the same quad.
  const SKARV_STATUS allocated = skarv_alloc_dma(cqp->dev->hw, &cqp->sdbuf, 128, 256);
  if (allocated != SKARV_SUCCESS) return allocated;
  // Example: a ring of 2048 has hw_sq_size 10, so with create set and host_ctx_b3 zero the quad is
  // 0xA00 | 2 = 0xA02.
  const std::uint64_t q0 = std::uint64_t{cqp->hw_sq_size & 0xFu} << 8 | (create != 0 ? 2u : 0u) |
                           std::uint64_t{cqp->host_ctx_b3} << 24;
  skarv_write_quad(cqp->host_ctx, 0, q0);
  skarv_write_quad(cqp->host_ctx, 8, cqp->sq_pa);
  skarv_write_quad(cqp->host_ctx, 16, std::uint64_t{cqp->host_ctx_q2_lo & 7u} | std::uint64_t{cqp->host_ctx_q2_hi & 0x3Fu} << 32);
  skarv_write_quad(cqp->host_ctx, 24, reinterpret_cast<std::uintptr_t>(cqp));
  for (std::uint32_t q = 32; q < 64; q += 8) skarv_write_quad(cqp->host_ctx, q, 0);
  // The context is complete before its address is written, as the adapter may read it from then
  // on.
  CqpWrite(cqp, SKARV_PF_CQP_CTX_HIGH, SKARV_VF_CQP_CTX_HIGH, static_cast<std::uint32_t>(cqp->host_ctx_pa >> 32));
  CqpWrite(cqp, SKARV_PF_CQP_CTX_LOW, SKARV_VF_CQP_CTX_LOW, static_cast<std::uint32_t>(cqp->host_ctx_pa));
  for (std::uint32_t n = 0; n < kSkarvCreatePolls; ++n) {
    OxaDelayMicroseconds(10);
    if (CqpRead(cqp, SKARV_PF_CQP_DONE, SKARV_VF_CQP_DONE) != 0) {
      // The CQP can carry SD updates only once it is running, so the hook is installed on success
      // alone.
      cqp->process_cqp_sds = skarv_update_sds_and_wait;
      return SKARV_SUCCESS;
    }
  }
  (void)skarv_free_dma_mem(cqp->dev->hw, &cqp->sdbuf);
  // The upper half is the major code and the lower half the minor: 0x00010002 gives 1 and 2.
  // Either pointer may be null if the caller does not want that code.
  const std::uint32_t code = CqpRead(cqp, SKARV_PF_CQP_ERROR_CODE, SKARV_VF_CQP_ERROR_CODE);
  if (maj_err != nullptr) *maj_err = static_cast<std::uint16_t>(code >> 16);
  if (min_err != nullptr) *min_err = static_cast<std::uint16_t>(code);
  return SKARV_ERR_TIMEOUT;
}

// Undoes skarv_sc_cqp_create: it clears the context address and waits for the done register to
// fall back to zero. The SD buffer is released on timeout as well, so no SD update may be issued
// after this call.
SKARV_STATUS skarv_sc_cqp_destroy(SKARV_CQP* cqp) {
  CqpWrite(cqp, SKARV_PF_CQP_CTX_HIGH, SKARV_VF_CQP_CTX_HIGH, 0);
  CqpWrite(cqp, SKARV_PF_CQP_CTX_LOW, SKARV_VF_CQP_CTX_LOW, 0);
  SKARV_STATUS status = SKARV_ERR_TIMEOUT;
  for (std::uint32_t n = 0; n < kSkarvCreatePolls; ++n) {
    OxaDelayMicroseconds(10);
    if (CqpRead(cqp, SKARV_PF_CQP_DONE, SKARV_VF_CQP_DONE) == 0) {
      status = SKARV_SUCCESS;
      break;
    }
  }
  (void)skarv_free_dma_mem(cqp->dev->hw, &cqp->sdbuf);
  return status;
}

// Claims the next slot and returns it zeroed, so callers write only the quads they need. Nothing
// gives a claimed slot back, so arguments should be checked before calling this.
std::uint64_t* skarv_sc_cqp_get_next_send_wqe(SKARV_CQP* cqp, std::uint64_t scratch) {
  SKARV_RING& ring = cqp->sq_ring;
  // One slot is always left empty, since head equal to tail must mean an empty ring. Example: size
  // 4, head 0, tail 1 gives (0 + 4 - 1) % 4 = 3, which is full.
  if ((ring.head + ring.size - ring.tail) % ring.size == ring.size - 1) {
    skarv_print(cqp->dev, kSkarvPrintMask, "%s: ring is full head %x tail %x size %x\n",
                "skarv_sc_cqp_get_next_send_wqe", ring.head, ring.tail, ring.size);
    return nullptr;
  }
  const std::uint32_t index = ring.head;
  ring.head = (ring.head + 1) % ring.size;
  // Each new lap starts at slot 0 with the other polarity, so entries left from the lap before
  // carry the opposite bit 63.
  if (index == 0) cqp->polarity = static_cast<std::uint8_t>(cqp->polarity ^ 1u);
  // The caller's value is kept beside the ring under the slot's index; it does not travel in the
  // WQE.
  cqp->scratch_array[index] = scratch;
  auto* wqe = reinterpret_cast<std::uint64_t*>(cqp->sq_base + std::size_t{index} * 64);
  fjelk_memset(wqe, 0, 64, FJELK_DMA_MEM_TYPE);
  return wqe;
}

SKARV_STATUS skarv_sc_cqp_post_sq(SKARV_CQP* cqp) {
  // The doorbell takes the head index, so a single write covers every WQE claimed since the last
  // one. This is what lets callers pass post 0 and send several together.
  CqpWrite(cqp, SKARV_PF_CQP_DOORBELL, SKARV_VF_CQP_DOORBELL, cqp->sq_ring.head);
  skarv_print(cqp->dev, kSkarvPrintMask, "%s: HEAD_TAIL[%04d,%04d,%04d]\n", "skarv_sc_cqp_post_sq",
              cqp->sq_ring.head, cqp->sq_ring.tail, cqp->sq_ring.size);
  return SKARV_SUCCESS;
}

// tail is the register value from before the doorbell, and any change from it counts as
// completion. Success frees one slot of the software ring; an error or a timeout leaves its tail
// alone. A count of 100000 waits about one second.
SKARV_STATUS skarv_cqp_poll_registers(SKARV_CQP* cqp, std::uint32_t tail, std::uint32_t count) {
  for (std::uint32_t n = 0; n < count; ++n) {
    std::uint32_t value = 0, now = 0, error = 0;
    skarv_read_cqp_status(cqp, &value, &now, &error);
    // The error code register is read but its value is not passed on; the caller sees only the
    // status.
    if (error != 0) {
      (void)CqpRead(cqp, SKARV_PF_CQP_ERROR_CODE, SKARV_VF_CQP_ERROR_CODE);
      return SKARV_ERR_CQP_COMPL_ERROR;
    }
    if (now != tail) {
      cqp->sq_ring.tail = (cqp->sq_ring.tail + 1) % cqp->sq_ring.size;
      return SKARV_SUCCESS;
    }
    OxaDelayMicroseconds(10);
  }
  return SKARV_ERR_TIMEOUT;
}

// The synchronous form, which skarv_sc_cqp_create installs as process_cqp_sds. It watches the tail
// register for about a second and so needs no completion queue.
SKARV_STATUS skarv_update_sds_and_wait(SKARV_DEVICE* dev, const SKARV_UPDATE_SDS_INFO* info) {
  SKARV_CQP* cqp = dev->cqp;
  const SKARV_STATUS built = skarv_sc_update_pe_sds(cqp, info, 0);
  if (built != SKARV_SUCCESS) return built;
  return PostAndWait(cqp, 1, 1, 100000, SKARV_CQP_OP_UPDATE_PE_SDS);
}

// Returns once the doorbell is rung and leaves the completion to the caller. The CQP has a single
// SD buffer, so another update of more than three entries must wait until this one is done.
SKARV_STATUS skarv_update_sds(SKARV_DEVICE* dev, const SKARV_UPDATE_SDS_INFO* info, std::uint64_t scratch) {
  const SKARV_STATUS built = skarv_sc_update_pe_sds(dev->cqp, info, scratch);
  if (built != SKARV_SUCCESS) return built;
  return skarv_sc_cqp_post_sq(dev->cqp);
}

// ---- WQE kinds ----

SKARV_STATUS skarv_sc_update_pe_sds(SKARV_CQP* cqp, const SKARV_UPDATE_SDS_INFO* info, std::uint64_t scratch) {
  // Three entries travel in the WQE and eight fit the SD buffer: a longer
  // request would run past the buffer.
  if (info->cnt > SKARV_MAX_SD_UPDATE_ENTRIES) return SKARV_ERR_INVALID_SIZE;
  std::uint64_t* wqe = skarv_sc_cqp_get_next_send_wqe(cqp, scratch);
  if (wqe == nullptr) return SKARV_ERR_RING_FULL;
  fjelk_memset(wqe, 0, 64, FJELK_DMA_MEM_TYPE);
  // Example: with cnt 5, entries 0 to 2 go into the WQE, entries 3 and 4 into the SD buffer, and
  // the low bits of the header hold 2.
  const std::uint32_t in_wqe = info->cnt < 3 ? info->cnt : 3;
  // Each pair gives the offsets of a command and its data. They skip 16 and 24, which hold the
  // function id with the buffer address and the header.
  const std::uint32_t offsets[3][2] = {{0, 8}, {32, 40}, {48, 56}};
  for (std::uint32_t i = 0; i < in_wqe; ++i) {
    // Bit 63 is set on the second and third entries but not on the first. Pairs that are not used
    // stay zero from the cleared slot.
    const std::uint64_t command = (info->entry[i].cmd & 0xFFFFFFFFu) | (i == 0 ? 0 : 1ull << 63);
    skarv_write_quad(wqe, offsets[i][0], command);
    skarv_write_quad(wqe, offsets[i][1], info->entry[i].data);
  }
  std::uint64_t q16 = info->hmc_fn_id & 0x3Fu;
  const std::uint32_t in_buffer = info->cnt > 3 ? info->cnt - 3 : 0;
  if (in_buffer != 0) {
    fjelk_memcpy(cqp->sdbuf.va, &info->entry[3], in_buffer * sizeof(SKARV_UPDATE_SDS_ENTRY), FJELK_NONDMA_TO_DMA);
    // The function id fills bits 5:0, which are zero in the aligned buffer address, so neither
    // value disturbs the other.
    q16 |= cqp->sdbuf.pa;
  }
  skarv_write_quad(wqe, 16, q16);
  skarv_write_wqe_header(wqe, Header(cqp, SKARV_CQP_OP_UPDATE_PE_SDS, in_buffer & 0xFu));
  skarv_dump_buffer(cqp->dev, 0x1000, "UPDATE_PE_SDS WQE", wqe, 64);
  return SKARV_SUCCESS;
}

namespace {

// Shared body of the query and commit commands, which differ only in opcode and dump label. The
// WQE holds just the buffer's physical address, so the buffer must stay allocated until the
// command completes, even if this returns without waiting.
SKARV_STATUS FpmCommand(SKARV_CQP* cqp, std::uint8_t opcode, const char* label, std::uint64_t scratch,
                        std::uint8_t hmc_fn_id, const SKARV_DMA_MEM* buffer, std::uint8_t post,
                        std::uint8_t wait_kind) {
  std::uint64_t* wqe = skarv_sc_cqp_get_next_send_wqe(cqp, scratch);
  if (wqe == nullptr) return SKARV_ERR_RING_FULL;
  skarv_write_quad(wqe, 16, hmc_fn_id);
  skarv_write_quad(wqe, 32, buffer->pa);
  skarv_write_wqe_header(wqe, Header(cqp, opcode));
  skarv_dump_buffer(cqp->dev, 0x1000, label, wqe, 64);
  return PostAndWait(cqp, post, wait_kind, 100000, opcode);
}

}  // namespace

SKARV_STATUS skarv_sc_query_fpm_values(SKARV_CQP* cqp, std::uint64_t scratch, std::uint8_t hmc_fn_id,
                                       const SKARV_DMA_MEM* buffer, std::uint8_t post, std::uint8_t wait_kind) {
  return FpmCommand(cqp, SKARV_CQP_OP_QUERY_FPM_VALUES, "QUERY_FPM WQE", scratch, hmc_fn_id, buffer, post, wait_kind);
}

SKARV_STATUS skarv_sc_commit_fpm_values(SKARV_CQP* cqp, std::uint64_t scratch, std::uint8_t hmc_fn_id,
                                        const SKARV_DMA_MEM* buffer, std::uint8_t post, std::uint8_t wait_kind) {
  return FpmCommand(cqp, SKARV_CQP_OP_COMMIT_FPM_VALUES, "COMMIT_FPM_VALUES WQE", scratch, hmc_fn_id, buffer, post,
                    wait_kind);
}

SKARV_STATUS static_hmc_pages_allocated(SKARV_CQP* cqp, std::uint64_t scratch, std::uint8_t hmc_fn_id,
                                        std::uint8_t post, std::uint8_t poll_registers) {
  std::uint64_t* wqe = skarv_sc_cqp_get_next_send_wqe(cqp, scratch);
  if (wqe == nullptr) return SKARV_ERR_RING_FULL;
  skarv_write_quad(wqe, 16, hmc_fn_id & 0x3Fu);
  skarv_write_wqe_header(wqe, Header(cqp, SKARV_CQP_OP_SHMC_PAGES_ALLOCATED));
  skarv_dump_buffer(cqp->dev, 0x1000, "SHMC_PAGES_ALLOCATED WQE", wqe, 64);
  // The register wait is limited to 1000 polls, about 10 milliseconds, against about a second for
  // the FPM commands. With poll_registers 0 the wait goes through the completion instead.
  return PostAndWait(cqp, post, poll_registers != 0 ? 1 : 2, 1000, SKARV_CQP_OP_SHMC_PAGES_ALLOCATED);
}

// Posts without reading the CQP status or waiting, so the completion is left to the caller. Apart
// from the header the WQE stays all zero.
SKARV_STATUS skarv_sc_cqp_nop(SKARV_CQP* cqp, std::uint64_t scratch, std::uint8_t post) {
  std::uint64_t* wqe = skarv_sc_cqp_get_next_send_wqe(cqp, scratch);
  if (wqe == nullptr) return SKARV_ERR_RING_FULL;
  skarv_write_wqe_header(wqe, Header(cqp, SKARV_CQP_OP_NOP));
  skarv_dump_buffer(cqp->dev, 0x1000, "NOP WQE", wqe, 64);
  return post != 0 ? skarv_sc_cqp_post_sq(cqp) : SKARV_SUCCESS;
}
