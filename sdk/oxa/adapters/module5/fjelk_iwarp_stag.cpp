// Registered buffers of the 40G iWARP tests (source file fjelk_iwarp).
#include "sdk/oxa/adapters/module5/fjelk_iwarp_stag.h"

#include "sdk/oxa/adapters/module5/fjelk_i.h"
#include "sdk/oxa/adapters/module5/fjelk_iwarp.h"
#include "sdk/oxa/adapters/module5/skarv.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"

namespace {

// Gives the engine an STag backed by DMA memory and takes both back. Registration sends two
// commands, one for the STag and one for the region on it, with the buffer allocated in between;
// the caller's record is filled only after the second is confirmed. The release works from that
// record, so the PD it points to must still exist then. Both paths wait for a command to complete
// before going on.
constexpr char kStagSource[] = "fjelk_iwarp";
constexpr std::uint32_t kStagEnterMask = 0x10000;
constexpr std::uint32_t kStagFailMask = 0x2000000;
constexpr OXA_STATUS kStagNoSpace = 0xC86A0002;

// The result is also null when the family record holds no RDMA interface, so callers test it
// before use.
SKARV_DEVICE* StagDevice(OXA_ADAPTER_HANDLE handle) {
  OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(handle);
  if (record == nullptr || record->FamilyRecord == nullptr) return nullptr;
  return static_cast<SKARV_DEVICE*>(static_cast<FJELK_FAMILY_RECORD*>(record->FamilyRecord)->rdma_interface);
}

// The command's status, then its wait's, each failure logged.
bool StagIssued(SKARV_DEVICE* dev, SKARV_STATUS status, const char* name, std::uint8_t opcode) {
  // The command was already posted while the arguments were evaluated; a refusal here means there
  // is no completion to wait for.
  if (status != SKARV_SUCCESS) {
    (void)OxaDebugPrint(kStagFailMask, "%s returned error 0x%x \n", name, static_cast<unsigned>(status));
    return false;
  }
  SKARV_CCQ_CQE_INFO info{};
  // The wait is for this opcode, so it must name the command just posted.
  const SKARV_STATUS done = skarv_sc_poll_for_cqp_op_done(dev->cqp, opcode, &info);
  if (done != SKARV_SUCCESS) {
    (void)OxaDebugPrint(kStagFailMask, "poll_for_cqp_op_done returned error 0x%x \n", static_cast<unsigned>(done));
    return false;
  }
  return true;
}

}  // namespace

OXA_STATUS _OxaFjelkRegisterPeSteeringTag(OXA_ADAPTER_HANDLE handle, SKARV_PD* pd, std::uint32_t stag_index,
                                          std::uint32_t size, std::uint16_t access_bits, OXA_FJELK_STAG* stag) {
  (void)OxaDebugPrint(kStagEnterMask, "Entering %s\n", "_OxaFjelkRegisterPeSteeringTag");
  if (pd == nullptr || stag == nullptr) return 1;
  SKARV_DEVICE* dev = StagDevice(handle);
  if (dev == nullptr || dev->mr_ops == nullptr || dev->cqp == nullptr) return FJELK_OXA_PE_INIT_FAILED;
  const auto* mr = static_cast<const SKARV_MR_OPS*>(dev->mr_ops);
  SKARV_ALLOC_STAG_INFO alloc{};
  alloc.total_len = size;
  alloc.stag_idx = stag_index;
  alloc.pd_id = pd->pd_id;
  alloc.sflag_53 = 1;
  alloc.sflag_61 = 1;
  if (!StagIssued(dev, mr->alloc_stag(dev, &alloc, 0, 1), "alloc_stag", SKARV_CQP_OP_ALLOC_STAG))
    return FJELK_OXA_PE_INIT_FAILED;
  std::uint64_t pa = 0;
  void* buffer = OxaAllocateDeviceDmaMemory(handle, size, 0, &pa, kStagSource, __LINE__);
  if (buffer == nullptr) return kStagNoSpace;
  SKARV_REG_NS_STAG_INFO reg{};
  // The region is described by both addresses of the same memory, the bus address and the one the
  // driver uses.
  reg.reg_addr_pa = pa;
  reg.va = reinterpret_cast<std::uintptr_t>(buffer);
  reg.total_len = size;
  reg.sflag_46 = 4096;
  reg.stag_idx = stag_index;
  reg.access_bits = access_bits;
  reg.pd_id = pd->pd_id;
  reg.sflag_61 = 1;
  if (!StagIssued(dev, mr->mr_reg_non_shared(dev, &reg, 0, 1), "mr_reg_non_shared", SKARV_CQP_OP_REG_MR)) {
    OxaFreeDeviceDmaMemory(handle, buffer, kStagSource, __LINE__);
    return FJELK_OXA_PE_INIT_FAILED;
  }
  // Nothing is stored before this point, so a failed registration leaves the caller's record as it
  // was.
  stag->buffer = buffer;
  stag->buffer_pa = pa;
  stag->size = size;
  stag->pd = pd;
  stag->stag_index = stag_index;
  stag->access_bits = access_bits;
  stag->addr_type = 0;
  return OXA_SUCCESS;
}

OXA_STATUS _OxaFjelkFreePeSteeringTag(OXA_ADAPTER_HANDLE handle, OXA_FJELK_STAG* stag) {
  (void)OxaDebugPrint(kStagEnterMask, "Entering %s\n", "_OxaFjelkFreePeSteeringTag");
  if (stag == nullptr) return 1;
  SKARV_DEVICE* dev = StagDevice(handle);
  // The PD is needed for its id. A record that was already freed is zeroed, so a second free stops
  // here and sends no command.
  if (dev == nullptr || dev->mr_ops == nullptr || dev->cqp == nullptr || stag->pd == nullptr)
    return FJELK_OXA_PE_INIT_FAILED;
  const auto* mr = static_cast<const SKARV_MR_OPS*>(dev->mr_ops);
  SKARV_DEALLOC_STAG_INFO dealloc{};
  dealloc.stag_idx = stag->stag_index;
  dealloc.pd_id = stag->pd->pd_id;
  dealloc.mr_flag = 0;
  // Until the engine confirms the free it may still write the region: the
  // buffer and the record stay then.
  if (!StagIssued(dev, mr->dealloc_stag(dev, &dealloc, 0, 1), "dealloc_stag", SKARV_CQP_OP_DEALLOC_STAG))
    return FJELK_OXA_PE_INIT_FAILED;
  if (stag->buffer != nullptr) OxaFreeDeviceDmaMemory(handle, stag->buffer, kStagSource, __LINE__);
  *stag = OXA_FJELK_STAG{};
  return OXA_SUCCESS;
}

// Index 5 gives tag 0x500. Index bits above 23 are shifted out, so an index must fit in 24 bits to
// stay distinct.
std::uint32_t _OxaFjelkSteeringTagOf(const OXA_FJELK_STAG* stag) { return stag->stag_index << 8; }
