// The module-4 queue protocol: the control queue pair whose WQEs create and
// destroy the queues, the completion queues and the completion event queue,
// the completion waits of transmit and receive, the start sequence and the
// teardown.
#include <cstring>

#include "sdk/oxa/adapters/module4/dunmo_i.h"
#include "sdk/oxa/src/devicegen_i.h"
#include "sdk/oxa/src/oxaioctllib.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

namespace {

constexpr const char kSource[] = "dunmo_queues";
// Ten polls of 10 ms give the hardware about 100 ms to raise a status bit.
constexpr std::uint32_t kStatusPolls = 10;
constexpr std::uint32_t kStatusPollMs = 10;
// This and the next two are bits of the same per-port status register, tested by
// WaitControlStatus.
constexpr std::uint32_t kQpReady = 0x100;
constexpr std::uint32_t kControlCqReady = 0x200;
constexpr std::uint32_t kCeqReady = 0x800;
// At 10 microseconds a pass, this is at least 100 ms for a transmit and, with the 500 passes
// below, 5 ms for a receive.
constexpr std::uint32_t kTransmitPasses = 10000;
constexpr std::uint32_t kReceivePasses = 500;
// Bit 63 marks an event entry as filled; the other 63 bits carry the tag of the completion queue
// it belongs to.
constexpr std::uint64_t kCeqValid = 1ull << 63;
constexpr std::uint32_t kCqeValid = 0x80000000u;
constexpr std::uint32_t kCqeControl = 0x100;
// Send and receive completions share one queue, and this bit tells them apart.
constexpr std::uint32_t kCqeSend = 0x1000000;

OXA_ADAPTER_STRUCTURE* Record(OXA_ADAPTER_HANDLE handle) { return OxaGetAdapterStructure(handle); }

// Copying with memcpy lets the ring blocks be read as bytes at any offset without alignment or
// aliasing trouble.
std::uint32_t Load32(const std::uint8_t* at) {
  std::uint32_t value;
  std::memcpy(&value, at, sizeof value);
  return value;
}
std::uint64_t Load64(const std::uint8_t* at) {
  std::uint64_t value;
  std::memcpy(&value, at, sizeof value);
  return value;
}
void Store32(std::uint8_t* at, std::uint32_t value) { std::memcpy(at, &value, sizeof value); }
void Store64(std::uint8_t* at, std::uint64_t value) { std::memcpy(at, &value, sizeof value); }
void Store16(std::uint8_t* at, std::uint16_t value) { std::memcpy(at, &value, sizeof value); }

// The block is zeroed because the valid bits are tested before the hardware has written anything.
// The physical address may be left out for blocks that are named by their virtual address only.
std::uint8_t* AllocateDma(std::uint32_t size, std::uint64_t* physical) {
  std::uint64_t ignored = 0;
  auto* block = static_cast<std::uint8_t*>(_OxaAllocateDmaMemory(size, 4096, physical ? physical : &ignored, kSource));
  if (block != nullptr) std::memset(block, 0, size);
  return block;
}

// Takes the pointer by reference and clears it, so freeing twice does nothing. When a local copy
// is passed, only the copy is cleared and the record's field must be cleared by hand.
template <typename T>
void FreeDma(T*& block) {
  if (block == nullptr) return;
  _OxaFreeDmaMemory(block, kSource, __LINE__);
  block = nullptr;
}

// This is the virtual address, used as a context value and as the source of the tag; ring
// addresses use the physical one.
std::uint64_t Address(const void* block) { return reinterpret_cast<std::uint64_t>(block); }

// Gives 0 if the read leaves the value unset, which a status poll treats as not ready yet.
std::uint32_t ReadIndirect(OXA_ADAPTER_HANDLE handle, std::uint32_t index) {
  std::uint32_t value = 0;
  (void)_OxaDunmoReadIndirectRegister(handle, index, &value);
  return value;
}

// Reads indirect 0x40 + 8p up to ten times, 10 ms after each read, for the bit.
bool WaitControlStatus(OXA_ADAPTER_HANDLE handle, const DUNMO_ADAPTER* dunmo, std::uint32_t bit) {
  for (std::uint32_t i = 0; i < kStatusPolls; ++i) {
    const std::uint32_t value = ReadIndirect(handle, 0x40 + 8u * dunmo->PortNumber);
    OxaDelayMilliseconds(kStatusPollMs);
    // Tested after the delay, so even an immediate success costs 10 ms.
    if (value & bit) return true;
  }
  return false;
}

// The adapter record holds these arrays as untyped pointers. Entry 0 is the control CQ and entry 1
// the CQ shared by transmit and receive.
DUNMO_CQ* Cqs(DUNMO_ADAPTER* dunmo) { return static_cast<DUNMO_CQ*>(dunmo->CompletionQueues); }
DUNMO_CEQ* Ceq(DUNMO_ADAPTER* dunmo) { return static_cast<DUNMO_CEQ*>(dunmo->EventQueue); }
DUNMO_NIC_QP* Qps(DUNMO_ADAPTER* dunmo) { return static_cast<DUNMO_NIC_QP*>(dunmo->QueuePairs); }

// The control CQ uses the port number as its ID, the other CQ starts at the base ID. On port 1 the
// base is 18, so ID 1 gives index 0 and ID 18 gives index 1. The array has two entries, so larger
// IDs must not be passed.
std::uint32_t CqIndex(const DUNMO_ADAPTER* dunmo, std::uint32_t cq_id) {
  const std::uint32_t base = _OxaDunmoBaseId(dunmo);
  return cq_id < base ? 0 : cq_id - base + 1;
}

// The shift leaves bit 63 free for the valid bit of an event entry, so the tag compares equal once
// that bit is masked off.
std::uint64_t Tag(const DUNMO_CQ& cq) { return Address(cq.Context) >> 1; }

// Moves round a ring: with size 4, index 2 goes to 3 and index 3 back to 0.
std::uint32_t Next(std::uint32_t index, std::uint32_t size) { return index + 1 >= size ? 0 : index + 1; }

// The WQE is copied into its slot before the doorbell is rung, as the hardware may fetch it at
// once. Unfinished WQEs are not counted, so callers must not get a full ring ahead of the
// hardware.
void PostControlWqe(OXA_ADAPTER_HANDLE handle, DUNMO_ADAPTER* dunmo, const std::uint8_t (&wqe)[DUNMO_WQE_BYTES]) {
  auto* ring = static_cast<std::uint8_t*>(dunmo->ControlQpRing);
  std::memcpy(ring + DUNMO_WQE_BYTES * dunmo->ControlQpIndex, wqe, DUNMO_WQE_BYTES);
  dunmo->ControlQpIndex = Next(dunmo->ControlQpIndex, DUNMO_RING_SLOTS);
  (void)OxaWriteMacRegister32(handle, DUNMO_REG_WQE_DOORBELL,
                              dunmo->PortNumber | DUNMO_DOORBELL_SEND | 1u << 24);
}

// Create and destroy share one layout and differ in the first word. The entry count goes in only
// on create, from bit 16 up.
void PostCqWqe(OXA_ADAPTER_HANDLE handle, DUNMO_ADAPTER* dunmo, const DUNMO_CQ& cq, bool create) {
  std::uint8_t wqe[DUNMO_WQE_BYTES] = {};
  Store32(wqe, create ? (0x400u | DUNMO_OP_CREATE_CQ | cq.EntryCount << 16) : (0x200400u | DUNMO_OP_DESTROY_CQ));
  // CQ 18 on port 1 gives 0x00010012.
  Store32(wqe + 0x04, cq.CqId | static_cast<std::uint32_t>(dunmo->PortNumber) << 16);
  Store64(wqe + 0x08, Address(cq.Context));
  Store64(wqe + 0x18, cq.RingPhysical);
  Store64(wqe + 0x20, Tag(cq));
  PostControlWqe(handle, dunmo, wqe);
}

// Needs the ring's physical address but not the host block, so a destroy can still be posted after
// the host block has been freed.
void PostCeqWqe(OXA_ADAPTER_HANDLE handle, DUNMO_ADAPTER* dunmo, bool create) {
  std::uint8_t wqe[DUNMO_WQE_BYTES] = {};
  const std::uint32_t port = static_cast<std::uint32_t>(dunmo->PortNumber) << 8;
  Store32(wqe, create ? (0x4000u | DUNMO_OP_CREATE_CEQ | port) : (DUNMO_OP_DESTROY_CEQ | port));
  Store32(wqe + 0x04, DUNMO_CEQ_ENTRIES);
  Store64(wqe + 0x08, Address(Cqs(dunmo)[0].Context));
  Store64(wqe + 0x18, Ceq(dunmo)->RingPhysical);
  PostControlWqe(handle, dunmo, wqe);
}

void PostQpWqe(OXA_ADAPTER_HANDLE handle, DUNMO_ADAPTER* dunmo, const DUNMO_NIC_QP& qp, bool create) {
  std::uint8_t wqe[DUNMO_WQE_BYTES] = {};
  Store32(wqe, create ? (0x200000u | 0x50000u | 0x8000u | DUNMO_OP_CREATE_QP) : (0x50000u | DUNMO_OP_DESTROY_QP));
  Store32(wqe + 0x04, qp.QpId);
  // Create names the context of the transmit and receive CQ, destroy that of the control CQ.
  Store64(wqe + 0x08, Address(Cqs(dunmo)[create ? 1 : 0].Context));
  Store64(wqe + 0x18, qp.ContextPhysical);
  PostControlWqe(handle, dunmo, wqe);
}

// The control QP cannot be created by a WQE, since it is the queue that carries them. Its context
// address is written to registers instead, and the status bit reports the result.
OXA_STATUS CreateControlQp(OXA_ADAPTER_HANDLE handle, DUNMO_ADAPTER* dunmo) {
  std::uint64_t context_physical = 0;
  std::uint64_t ring_physical = 0;
  auto* context = AllocateDma(16, &context_physical);
  auto* ring = AllocateDma(DUNMO_RING_SLOTS * DUNMO_WQE_BYTES, &ring_physical);
  dunmo->ControlQpContext = context;
  dunmo->ControlQpRing = ring;
  dunmo->ControlQpIndex = 0;
  // Either allocation may have failed, so both are released and the record is left without a
  // control QP.
  if (context == nullptr || ring == nullptr) {
    FreeDma(context);
    FreeDma(ring);
    dunmo->ControlQpContext = dunmo->ControlQpRing = nullptr;
    return DUNMO_OXA_NO_COMPLETION;
  }
  Store32(context, 0x400);
  Store64(context + 0x08, ring_physical);
  // Each port has a register pair: port 1 gets the high half in 0x0C first, then the low half in
  // 0x08.
  const std::uint32_t p = dunmo->PortNumber;
  (void)_OxaDunmoWriteIndirectRegister(handle, 0x04 + 8 * p, static_cast<std::uint32_t>(context_physical >> 32));
  (void)_OxaDunmoWriteIndirectRegister(handle, 0x00 + 8 * p, static_cast<std::uint32_t>(context_physical));
  // If the bit does not come, both blocks go and the fields are cleared, which makes a later
  // _OxaDunmoDestroyQueues return early.
  if (WaitControlStatus(handle, dunmo, kQpReady)) return OXA_SUCCESS;
  FreeDma(context);
  FreeDma(ring);
  dunmo->ControlQpContext = dunmo->ControlQpRing = nullptr;
  return DUNMO_OXA_TIMEOUT;
}

// Serves both queues. The control CQ is confirmed by the status register, because it is made
// before the event queue exists; the other CQ is confirmed by a completion in the control CQ.
OXA_STATUS CreateCq(OXA_ADAPTER_HANDLE handle, DUNMO_ADAPTER* dunmo, std::uint32_t cq_id) {
  DUNMO_CQ& cq = Cqs(dunmo)[CqIndex(dunmo, cq_id)];
  const bool control = CqIndex(dunmo, cq_id) == 0;
  cq.EntryCount = control ? DUNMO_CONTROL_CQ_ENTRIES : DUNMO_NIC_CQ_ENTRIES;
  // The two kinds differ in entry count and entry size, so both must follow the same choice.
  const std::uint32_t bytes = cq.EntryCount * (control ? DUNMO_CONTROL_CQE_BYTES : DUNMO_NIC_CQE_BYTES);
  cq.Ring = AllocateDma(bytes, &cq.RingPhysical);
  if (cq.Ring == nullptr) return DUNMO_OXA_NO_COMPLETION;
  cq.EventQueue = Ceq(dunmo);
  cq.CqId = cq_id;
  cq.ConsumerIndex = 0;
  // The context is made before the WQE is posted because its address goes into the WQE and also
  // yields the tag.
  if (cq.Context == nullptr) cq.Context = AllocateDma(32, nullptr);
  if (cq.Context == nullptr) {
    FreeDma(cq.Ring);
    return DUNMO_OXA_NO_COMPLETION;
  }
  // The ID sits above a low byte of 1, so CQ 18 gives 0x1201. The field has 16 bits, which leaves
  // eight for the ID.
  Store16(cq.Context + 0x04, static_cast<std::uint16_t>(cq_id << 8 | 1));
  Store16(cq.Context + 0x08, static_cast<std::uint16_t>(cq.EntryCount));
  Store64(cq.Context + 0x10, cq.RingPhysical);
  Store64(cq.Context + 0x18, Tag(cq));
  PostCqWqe(handle, dunmo, cq, true);
  // After a timeout the ring and context stay in the record; the teardown or the next start frees
  // them.
  if (control) return WaitControlStatus(handle, dunmo, kControlCqReady) ? OXA_SUCCESS : DUNMO_OXA_TIMEOUT;
  const OXA_STATUS status = _OxaDunmoCheckControlCompletion(handle, dunmo->PortNumber, DUNMO_OP_CREATE_CQ, FALSE, nullptr);
  // Clearing the ring pointer also tells the teardown that there is no such CQ to destroy.
  if (status != OXA_SUCCESS) {
    FreeDma(cq.Ring);
    FreeDma(cq.Context);
  }
  return status;
}

// The event ring comes from AllocateQueueStructures and outlives a stop; only the 16-byte host
// block is made for each start.
OXA_STATUS CreateCeq(OXA_ADAPTER_HANDLE handle, DUNMO_ADAPTER* dunmo) {
  DUNMO_CEQ* ceq = Ceq(dunmo);
  if (ceq->HostBlock == nullptr) ceq->HostBlock = AllocateDma(16, nullptr);
  if (ceq->HostBlock == nullptr) return DUNMO_OXA_NO_COMPLETION;
  Store32(ceq->HostBlock, 0x80000020u);
  Store64(ceq->HostBlock + 0x08, ceq->RingPhysical);
  PostCeqWqe(handle, dunmo, true);
  // The status bit is looked at, but the completion decides.
  (void)WaitControlStatus(handle, dunmo, kCeqReady);
  // The event queue is skipped because it is the very thing being created; the control CQ is read
  // directly.
  const OXA_STATUS status =
      _OxaDunmoCheckControlCompletion(handle, dunmo->PortNumber, DUNMO_OP_CREATE_CEQ, TRUE, nullptr);
  // Only the host block is dropped. The teardown still posts a destroy for this queue.
  if (status != OXA_SUCCESS) FreeDma(ceq->HostBlock);
  return status;
}

// Makes the send ring, receive ring and context, describes them to the hardware through the
// control QP and waits for its completion.
OXA_STATUS CreateNicQp(OXA_ADAPTER_HANDLE handle, DUNMO_ADAPTER* dunmo, std::uint32_t qp_id) {
  const std::uint32_t base = _OxaDunmoBaseId(dunmo);
  // The IDs are unsigned, so without this test an ID of 10 minus a base of 16 would wrap to a huge
  // index.
  if (qp_id < base) {
    OxaDebugPrint(DUNMO_DEBUG_BAD_QP, "Bad QP id %d\n", qp_id);
    return DUNMO_OXA_NO_COMPLETION;
  }
  DUNMO_NIC_QP& qp = Qps(dunmo)[qp_id - base];
  qp.SendRing = AllocateDma(DUNMO_RING_SLOTS * DUNMO_WQE_BYTES, &qp.SendRingPhysical);
  qp.ReceiveRing = AllocateDma(DUNMO_RING_SLOTS * DUNMO_WQE_BYTES, &qp.ReceiveRingPhysical);
  if (qp.Context == nullptr) qp.Context = AllocateDma(24, &qp.ContextPhysical);
  // One test covers the three allocations; FreeDma passes over those that are null.
  if (qp.SendRing == nullptr || qp.ReceiveRing == nullptr || qp.Context == nullptr) {
    FreeDma(qp.SendRing);
    FreeDma(qp.ReceiveRing);
    FreeDma(qp.Context);
    return DUNMO_OXA_NO_COMPLETION;
  }
  qp.SendRingSize = qp.ReceiveRingSize = DUNMO_RING_SLOTS;
  // Both directions report to the same CQ, which is why the waits below check the send bit of each
  // entry.
  qp.SendCq = qp.ReceiveCq = &Cqs(dunmo)[1];
  qp.QpId = qp_id;
  qp.PciFunction = dunmo->PortNumber;
  // The port number sits from bit 12 up, giving 0x1500 for port 1.
  Store32(qp.Context, 0x500u | static_cast<std::uint32_t>(dunmo->PortNumber) << 12);
  Store64(qp.Context + 0x08, qp.SendRingPhysical);
  Store64(qp.Context + 0x10, qp.ReceiveRingPhysical);
  PostQpWqe(handle, dunmo, qp, true);
  const OXA_STATUS status = _OxaDunmoCheckControlCompletion(handle, dunmo->PortNumber, DUNMO_OP_CREATE_QP, FALSE, nullptr);
  // The sizes return to 0 with the rings, since _OxaDunmoPollNicCompletion uses the send size to
  // tell whether there is a ring.
  if (status != OXA_SUCCESS) {
    FreeDma(qp.SendRing);
    FreeDma(qp.ReceiveRing);
    FreeDma(qp.Context);
    qp.SendRingSize = qp.ReceiveRingSize = 0;
  }
  return status;
}

// Makes the records that live across stops and starts: one event queue, two CQs and one QP, plus
// the event ring and the packet buffers.
OXA_STATUS AllocateQueueStructures(OXA_ADAPTER_HANDLE handle, DUNMO_ADAPTER* dunmo) {
  auto* ceq = static_cast<DUNMO_CEQ*>(OxaAllocateMemory(sizeof(DUNMO_CEQ), kSource, __LINE__));
  auto* cqs = static_cast<DUNMO_CQ*>(OxaAllocateMemory(2 * sizeof(DUNMO_CQ), kSource, __LINE__));
  auto* qps = static_cast<DUNMO_NIC_QP*>(OxaAllocateMemory(sizeof(DUNMO_NIC_QP), kSource, __LINE__));
  std::uint8_t* ring = nullptr;
  std::uint64_t ring_physical = 0;
  if (ceq != nullptr) ring = AllocateDma(DUNMO_CEQ_ENTRIES * 8, &ring_physical);
  // All or nothing: if one piece is missing the others are given back, and the null fields make
  // the next start try from scratch.
  if (ceq == nullptr || cqs == nullptr || qps == nullptr || ring == nullptr) {
    if (ceq != nullptr) OxaFreeMemory(ceq, kSource, __LINE__);
    if (cqs != nullptr) OxaFreeMemory(cqs, kSource, __LINE__);
    if (qps != nullptr) OxaFreeMemory(qps, kSource, __LINE__);
    FreeDma(ring);
    dunmo->EventQueue = dunmo->CompletionQueues = dunmo->QueuePairs = nullptr;
    return DUNMO_OXA_NO_COMPLETION;
  }
  *ceq = DUNMO_CEQ{};
  // The records must hold clean null pointers before use, because ResetQueueState frees any
  // pointer that is not null.
  cqs[0] = cqs[1] = DUNMO_CQ{};
  *qps = DUNMO_NIC_QP{};
  ceq->Ring = ring;
  ceq->RingPhysical = ring_physical;
  ceq->EntryCount = DUNMO_CEQ_ENTRIES;
  // Stored before the packet buffers are taken. If those fail, the records remain and the next
  // start goes through RetakeBuffers.
  dunmo->EventQueue = ceq;
  dunmo->CompletionQueues = cqs;
  dunmo->QueuePairs = qps;
  OXA_STATUS status = OxaAllocateTransmitResources(handle, 0xFFFFFFFF, nullptr);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(DUNMO_DEBUG_QUEUES, "OxaDunmoStartAdapter failed to allocate TX resources\n");
    return status;
  }
  status = OxaAllocateReceiveResources(handle, 0xFFFFFFFF, nullptr);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(DUNMO_DEBUG_QUEUES, "OxaDunmoStartAdapter failed to allocate RX resources\n");
  }
  return status;
}

// Clears the queue state for a new start. Blocks a failed start left behind
// are given back rather than forgotten, so that they do not leak.
void ResetQueueState(DUNMO_ADAPTER* dunmo) {
  DUNMO_CEQ* ceq = Ceq(dunmo);
  // Ring and index are reset together; an old entry with its valid bit still set would pass for a
  // new event.
  std::memset(ceq->Ring, 0, DUNMO_CEQ_ENTRIES * 8);
  ceq->Index = 0;
  FreeDma(ceq->HostBlock);
  for (std::uint32_t i = 0; i < 2; ++i) {
    FreeDma(Cqs(dunmo)[i].Ring);
    FreeDma(Cqs(dunmo)[i].Context);
    Cqs(dunmo)[i] = DUNMO_CQ{};
  }
  // FreeDma clears only these local copies, so the fields in the record are cleared separately
  // below.
  auto* ring = static_cast<std::uint8_t*>(dunmo->ControlQpRing);
  auto* context = static_cast<std::uint8_t*>(dunmo->ControlQpContext);
  FreeDma(ring);
  FreeDma(context);
  dunmo->ControlQpRing = dunmo->ControlQpContext = nullptr;
  DUNMO_NIC_QP& qp = Qps(dunmo)[0];
  // The transmit buffer index array is left alone: it belongs to the packet buffers, which the
  // start has secured before this runs.
  qp.OutstandingTransmits = qp.TransmitCleanIndex = 0;
  qp.Flag = 0;
  FreeDma(qp.Context);
  qp.ContextPhysical = 0;
  FreeDma(qp.SendRing);
  FreeDma(qp.ReceiveRing);
  qp.SendRingPhysical = qp.ReceiveRingPhysical = 0;
  qp.SendRingSize = qp.ReceiveRingSize = 0;
  qp.SendProducerIndex = qp.ReceivePostIndex = qp.ReceiveNextIndex = 0;
  qp.SendCq = qp.ReceiveCq = nullptr;
}

// Reads first and adds the bit, so bits already set for other ports survive.
void SetBit(OXA_ADAPTER_HANDLE handle, std::uint32_t index, std::uint32_t bit) {
  (void)_OxaDunmoWriteIndirectRegister(handle, index, ReadIndirect(handle, index) | bit);
}

// Programs the port's receive set-up and MAC address. The filter registers hold one bit per port,
// hence SetBit, while the others are written whole.
void SetupReceiveFilters(OXA_ADAPTER_HANDLE handle, DUNMO_ADAPTER* dunmo) {
  const std::uint32_t bit = 1u << dunmo->PortNumber;
  (void)_OxaDunmoWriteIndirectRegister(handle, 0x6000, 0x44);
  SetBit(handle, 0x6010, bit);
  // Bytes 2 to 5 go to 0x6200 and bytes 0 and 1 to the low half of 0x6204. For bytes valued 1 to 6
  // the registers get 0x03040506 and 0x00100102.
  std::uint8_t mac[6] = {};
  (void)_OxaDunmoReadAdapterMacAddress(handle, mac);
  (void)_OxaDunmoWriteIndirectRegister(
      handle, 0x6200, static_cast<std::uint32_t>(mac[2]) << 24 | mac[3] << 16 | mac[4] << 8 | mac[5]);
  (void)_OxaDunmoWriteIndirectRegister(handle, 0x6204, 0x100000u | mac[0] << 8 | mac[1]);
  SetBit(handle, 0x6030, bit);
  (void)_OxaDunmoWriteIndirectRegister(handle, 0x6000, 0x44);
  (void)_OxaDunmoWriteIndirectRegister(handle, 0x6070, 0);
  (void)_OxaDunmoWriteIndirectRegister(handle, 0x6078, 0);
  for (std::uint32_t index : {0x6010u, 0x6020u, 0x6028u, 0x6018u}) SetBit(handle, index, bit);
  (void)_OxaDunmoWriteIndirectRegister(handle, 0x6070, 0);
  (void)_OxaDunmoWriteIndirectRegister(handle, 0x6078, 0);
  SetBit(handle, 0x6010, bit);
}

// Takes the CEQ entry at the index when it is valid; returns its tag, or
// false when the entry is not valid.
bool ReadCeq(DUNMO_CEQ* ceq, std::uint64_t* tag) {
  // This only looks. The entry stays valid and the index stays put until ConsumeCeq runs, so a
  // caller can leave an event that is not its own.
  const std::uint64_t entry = Load64(ceq->Ring + 8 * ceq->Index);
  if ((entry & kCeqValid) == 0) return false;
  *tag = entry & ~kCeqValid;
  return true;
}

// The valid bit is cleared in memory as well, or the same entry would count as new when the index
// comes round again.
void ConsumeCeq(DUNMO_CEQ* ceq) {
  std::uint8_t* at = ceq->Ring + 8 * ceq->Index;
  Store64(at, Load64(at) & ~kCeqValid);
  ceq->Index = Next(ceq->Index, DUNMO_CEQ_ENTRIES);
}

// Wants the valid bit, zero in bits 23 to 16 and the right direction. 0x81000000 is a good send,
// 0x80000000 a good receive, and 0x81050000 is neither.
bool GoodNicCqe(const std::uint8_t* cqe, bool send) {
  const std::uint32_t word = Load32(cqe + 0x0C);
  return (word & kCqeValid) != 0 && ((word >> 16) & 0xFF) == 0 && ((word & kCqeSend) != 0) == send;
}

// The transmit pool and index array and the receive buffers of records that
// exist already; each allocation leaves what is there alone.
OXA_STATUS RetakeBuffers(OXA_ADAPTER_HANDLE handle) {
  OXA_STATUS status = OxaAllocateTransmitResources(handle, 0xFFFFFFFF, nullptr);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(DUNMO_DEBUG_QUEUES, "OxaDunmoStartAdapter failed to allocate TX resources\n");
    return status;
  }
  status = OxaAllocateReceiveResources(handle, 0xFFFFFFFF, nullptr);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(DUNMO_DEBUG_QUEUES, "OxaDunmoStartAdapter failed to allocate RX resources\n");
  }
  return status;
}

}  // namespace

// NIC queue IDs start at 16 on port 0 and at 18 on any other port. The same number names the first
// QP and the first NIC CQ.
std::uint32_t _OxaDunmoBaseId(const DUNMO_ADAPTER* dunmo) { return dunmo->PortNumber == 0 ? 16 : 18; }

// Gives the hardware that many entries of the CQ to fill. The start hands over the whole ring and
// each consumed entry returns one. For CQ 18 and count 1 the word is 0x00010012 plus the flag.
void _OxaDunmoAllocateCqEntries(OXA_ADAPTER_HANDLE handle, std::uint32_t cq_id, std::uint32_t count) {
  (void)OxaWriteMacRegister32(handle, DUNMO_REG_CQ_ALLOCATE, (cq_id & 0x7FFF) | count << 16 | DUNMO_CQ_ALLOCATE_FLAG);
}

// The consumed entry is handed back to the CQ named by cq_id: the callers name
// the control CQ, whose entry was taken.
OXA_STATUS _OxaDunmoCheckControlCompletion(OXA_ADAPTER_HANDLE handle, std::uint32_t cq_id, std::uint32_t opcode,
                                           BOOLEAN skip_event_queue, std::uint64_t* cookie) {
  DUNMO_ADAPTER* dunmo = _OxaDunmoAdapter(handle);
  if (dunmo == nullptr || dunmo->CompletionQueues == nullptr) return DUNMO_OXA_NO_COMPLETION;
  DUNMO_CQ& control = Cqs(dunmo)[0];
  // This is the whole wait: after 1 ms the queues are looked at once, with no polling.
  OxaDelayMilliseconds(1);
  if (!skip_event_queue) {
    std::uint64_t tag = 0;
    // An event for another CQ is left in the queue and the check fails without consuming it.
    if (!ReadCeq(Ceq(dunmo), &tag) || tag != Tag(control)) return DUNMO_OXA_NO_COMPLETION;
    ConsumeCeq(Ceq(dunmo));
  }
  if (control.Ring == nullptr) return DUNMO_OXA_NO_COMPLETION;
  const std::uint8_t* cqe = control.Ring + DUNMO_CONTROL_CQE_BYTES * control.ConsumerIndex;
  const std::uint32_t last = Load32(cqe + 0x1C);
  // The entry must be valid, have a zero word at 0x18, be marked as a control completion and carry
  // the expected opcode in its low six bits.
  if ((last & kCqeValid) == 0 || Load32(cqe + 0x18) != 0 || (last & kCqeControl) == 0 || (last & 0x3F) != opcode) {
    return DUNMO_OXA_NO_COMPLETION;
  }
  // Moves on only after a match, so a failed check leaves the next one looking at the same slot.
  control.ConsumerIndex = Next(control.ConsumerIndex, DUNMO_CONTROL_CQ_ENTRIES);
  // The context value carried by the completion, handed to callers that pass a cookie pointer.
  const std::uint64_t returned = Load64(cqe + 0x08);
  OxaDebugPrint(DUNMO_DEBUG_COMPLETION, "QP ID in check completion for Control WQE %d\n", Load32(cqe + 0x14));
  OxaDebugPrint(DUNMO_DEBUG_COMPLETION,
                "Completion context in the CQE for Create Completion NIC QP  HIGH %x  LOW %x\n",
                static_cast<std::uint32_t>(returned >> 32), static_cast<std::uint32_t>(returned));
  if (cookie != nullptr) *cookie = returned;
  _OxaDunmoAllocateCqEntries(handle, cq_id, 1);
  return OXA_SUCCESS;
}

// Throws events away up to the first empty slot, whatever their tag. The loop bound stops it after
// one round even if the hardware keeps adding events, and the 1 ms before each look gives late
// ones time to arrive.
void _OxaDunmoDrainEventQueue(OXA_ADAPTER_HANDLE handle) {
  DUNMO_ADAPTER* dunmo = _OxaDunmoAdapter(handle);
  if (dunmo == nullptr || dunmo->EventQueue == nullptr) return;
  for (std::uint32_t i = 0; i < DUNMO_CEQ_ENTRIES; ++i) {
    OxaDelayMilliseconds(1);
    std::uint64_t tag = 0;
    if (!ReadCeq(Ceq(dunmo), &tag)) return;
    ConsumeCeq(Ceq(dunmo));
  }
}

// The creation order is fixed by need: the control QP carries the WQEs, the control CQ and event
// queue report on them, the NIC CQ must exist before the QP that names it, and receive buffers are
// posted last. Calling it again once the adapter is ready does nothing.
OXA_STATUS OxaDunmoStartAdapter(OXA_ADAPTER_HANDLE handle) {
  OXA_ADAPTER_STRUCTURE* record = Record(handle);
  DUNMO_ADAPTER* dunmo = _OxaDunmoAdapter(handle);
  if (record == nullptr || dunmo == nullptr) return DUNMO_OXA_INVALID_HANDLE;
  if ((record->InitFlags & DUNMO_INIT_TX_RX) == 0 || record->TxRxReady != 0) return OXA_SUCCESS;
  if (dunmo->QueuePairs == nullptr) {
    const OXA_STATUS status = AllocateQueueStructures(handle, dunmo);
    if (status != OXA_SUCCESS) return status;
  } else {
    // An earlier start whose buffer allocation failed kept the records but
    // not the buffers: take them again (a no-op when they are there).
    const OXA_STATUS status = RetakeBuffers(handle);
    if (status != OXA_SUCCESS) return status;
  }
  // Must come after the records exist and before anything is created, as it frees the blocks the
  // creation steps are about to replace.
  ResetQueueState(dunmo);
  const std::uint32_t p = dunmo->PortNumber;
  const std::uint32_t base = _OxaDunmoBaseId(dunmo);
  OXA_STATUS status = CreateControlQp(handle, dunmo);
  if (status == OXA_SUCCESS) status = CreateCq(handle, dunmo, p);
  if (status == OXA_SUCCESS) {
    // The control CQ gets its entries before the event queue is requested, since the completion of
    // that request has to land there.
    _OxaDunmoAllocateCqEntries(handle, p, DUNMO_CONTROL_CQ_ENTRIES);
    status = CreateCeq(handle, dunmo);
  }
  if (status == OXA_SUCCESS) status = CreateCq(handle, dunmo, base);
  if (status == OXA_SUCCESS) status = CreateNicQp(handle, dunmo, base);
  // Blocks made by earlier steps stay in the record; _OxaDunmoDestroyQueues or the next start
  // gives them back.
  if (status != OXA_SUCCESS) return status;
  dunmo->TxQueueCount = dunmo->RxQueueCount = 1;
  record->TxRxReady = 1;
  SetupReceiveFilters(handle, dunmo);
  OxaDebugPrint(DUNMO_DEBUG_QUEUES, "Setting up tx/rx resources and programming HW descriptor ring locations\n");
  status = _OxaDunmoPostReceiveWqes(handle, 0);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(DUNMO_DEBUG_QUEUES, "OxaDunmoStartAdapter setup TX and RX resources failed\n");
    return status;
  }
  // Left-over control events must go before traffic starts, because the transmit wait gives up
  // when it meets an event with another tag.
  _OxaDunmoDrainEventQueue(handle);
  // The NIC CQ gets its entries last, so no packet completion can be reported before the drain is
  // over.
  _OxaDunmoAllocateCqEntries(handle, base, DUNMO_NIC_CQ_ENTRIES);
  return OXA_SUCCESS;
}

OXA_STATUS _OxaDunmoPollNicCompletion(OXA_ADAPTER_HANDLE handle, std::uint32_t cq_id, BOOLEAN check_event_queue,
                                      std::uint32_t reserved, std::uint32_t timeout) {
  (void)reserved;
  (void)timeout;  // the wait is always the same length
  DUNMO_ADAPTER* dunmo = _OxaDunmoAdapter(handle);
  if (dunmo == nullptr || dunmo->QueuePairs == nullptr) return DUNMO_OXA_NO_COMPLETION;
  DUNMO_CQ& cq = Cqs(dunmo)[1];
  DUNMO_NIC_QP& qp = Qps(dunmo)[0];
  // Signed and wider than the slot index, so -1 can stand for nothing found.
  std::int64_t found = -1;
  std::uint32_t pass = 0;
  for (; pass < kTransmitPasses && found < 0 && cq.Ring != nullptr; ++pass) {
    OxaDelayMicroseconds(10);
    if (check_event_queue) {
      std::uint64_t tag = 0;
      // When events are asked for, the CQ is scanned only after a valid event; until then the pass
      // ends here.
      if (!ReadCeq(Ceq(dunmo), &tag)) continue;
      // An event of another queue ends the wait and stays in place for its owner.
      if (tag != Tag(cq)) break;
      ConsumeCeq(Ceq(dunmo));
    }
    // The whole ring is searched instead of one index, because sends and receives are mixed in it
    // and consumed entries are zeroed where they lie.
    for (std::uint32_t i = 0; i < cq.EntryCount; ++i) {
      if (GoodNicCqe(cq.Ring + DUNMO_NIC_CQE_BYTES * i, true)) {
        found = i;
        break;
      }
    }
  }
  // The buffer of the oldest outstanding transmit is given back in any case.
  if (qp.TxBufferIndex != nullptr && qp.SendRingSize != 0) {
    std::uint32_t* slot = &qp.TxBufferIndex[qp.TransmitCleanIndex];
    // The value 0xFFFFFFFF marks a slot that holds no buffer, so there is nothing to release.
    if (*slot != 0xFFFFFFFF) (void)_OxaReleaseTransmitBuffer(Record(handle), slot, 0);
  }
  // Count and clean index move together. Without an outstanding transmit both stay, so the index
  // cannot run ahead of what was sent.
  if (qp.OutstandingTransmits != 0) {
    --qp.OutstandingTransmits;
    qp.TransmitCleanIndex = Next(qp.TransmitCleanIndex, qp.SendRingSize);
  }
  if (found < 0) {
    OxaDebugPrint(DUNMO_DEBUG_COMPLETION,
                  "Failed to recieve CQE after Attempt %d in check for NIC completion WQE \n", pass);
    return DUNMO_OXA_NO_COMPLETION;
  }
  // A zeroed entry has no valid bit, which keeps later scans from finding it again.
  std::memset(cq.Ring + DUNMO_NIC_CQE_BYTES * found, 0, DUNMO_NIC_CQE_BYTES);
  cq.ConsumerIndex = static_cast<std::uint32_t>(found);
  _OxaDunmoAllocateCqEntries(handle, cq_id, 1);
  return OXA_SUCCESS;
}

// The CQ scan decides the result and runs on every pass, whether or not an event was seen. The
// caller's length is written only on success.
OXA_STATUS _OxaDunmoWaitReceiveCompletion(OXA_ADAPTER_HANDLE handle, std::uint32_t cq_id, std::uint32_t* length) {
  DUNMO_ADAPTER* dunmo = _OxaDunmoAdapter(handle);
  if (dunmo == nullptr || dunmo->QueuePairs == nullptr) return DUNMO_OXA_NO_COMPLETION;
  DUNMO_CQ& cq = Cqs(dunmo)[1];
  DUNMO_CEQ* ceq = Ceq(dunmo);
  bool met_empty = false;
  for (std::uint32_t pass = 0; pass < kReceivePasses && cq.Ring != nullptr; ++pass) {
    std::uint8_t* entry = ceq->Ring + 8 * ceq->Index;
    const std::uint64_t value = Load64(entry);
    if ((value & kCeqValid) == 0) met_empty = true;
    Store64(entry, value & ~kCeqValid);
    if (!met_empty) ceq->Index = Next(ceq->Index, DUNMO_CEQ_ENTRIES);
    for (std::uint32_t i = 0; i < cq.EntryCount; ++i) {
      std::uint8_t* cqe = cq.Ring + DUNMO_NIC_CQE_BYTES * i;
      // Good send entries are logged and left in place for _OxaDunmoPollNicCompletion to consume.
      if (GoodNicCqe(cqe, true)) {
        OxaDebugPrint(DUNMO_DEBUG_TX_CQE, "Transmit CQE found\n");
        continue;
      }
      if (!GoodNicCqe(cqe, false)) continue;
      OxaDebugPrint(DUNMO_DEBUG_TXRX, "receive CQE found\n");
      // The low 16 bits of the word at 0x04 are the length; it must be read before the entry is
      // zeroed below.
      if (length != nullptr) *length = Load32(cqe + 0x04) & 0xFFFF;
      std::memset(cqe, 0, DUNMO_NIC_CQE_BYTES);
      _OxaDunmoAllocateCqEntries(handle, cq_id, 1);
      return OXA_SUCCESS;
    }
    OxaDelayMicroseconds(10);
  }
  return DUNMO_OXA_NO_COMPLETION;
}

// Takes the queues down in reverse order: the QP, the NIC CQ, the control CQ, the event queue and
// last the control QP that carries the requests. A destroy that fails does not stop the rest.
void _OxaDunmoDestroyQueues(OXA_ADAPTER_HANDLE handle) {
  DUNMO_ADAPTER* dunmo = _OxaDunmoAdapter(handle);
  // Without a control ring no destroy request can be posted, so there is nothing to do.
  if (dunmo == nullptr || dunmo->QueuePairs == nullptr || dunmo->ControlQpRing == nullptr) return;
  DUNMO_NIC_QP& qp = Qps(dunmo)[0];
  const std::uint32_t base = _OxaDunmoBaseId(dunmo);
  // A null context means the QP was not created or its creation failed, and no destroy is sent.
  if (qp.Context != nullptr) {
    PostQpWqe(handle, dunmo, qp, false);
    if (_OxaDunmoCheckControlCompletion(handle, dunmo->PortNumber, DUNMO_OP_DESTROY_QP, FALSE, nullptr) != OXA_SUCCESS) {
      OxaDebugPrint(DUNMO_DEBUG_QUEUES, "Completion for Destroy QP WQE errored out\n");
    }
  }
  FreeDma(qp.SendRing);
  FreeDma(qp.ReceiveRing);
  FreeDma(qp.Context);
  qp.SendRingSize = qp.ReceiveRingSize = 0;
  // The NIC CQ goes first, while the control CQ can still report it.
  for (std::uint32_t index : {1u, 0u}) {
    DUNMO_CQ& cq = Cqs(dunmo)[index];
    if (cq.Ring != nullptr) {
      PostCqWqe(handle, dunmo, cq, false);
      // No completion is awaited for the control CQ, as it would have to arrive in the queue being
      // removed.
      if (index == 1) (void)_OxaDunmoCheckControlCompletion(handle, dunmo->PortNumber, DUNMO_OP_DESTROY_CQ, FALSE, nullptr);
    }
    FreeDma(cq.Ring);
    FreeDma(cq.Context);
  }
  // The event queue is destroyed even when its creation failed after the
  // WQE went out (its host block is gone then): the hardware may hold it.
  DUNMO_CEQ* ceq = Ceq(dunmo);
  if (ceq != nullptr) {
    PostCeqWqe(handle, dunmo, false);
    // With the control CQ gone there is nowhere to read a completion, so a fixed wait stands in
    // for it.
    OxaDelayMilliseconds(10);
    // The event ring itself is kept for the next start and freed in _OxaDunmoFreeQueueStructures.
    FreeDma(ceq->HostBlock);
  }
  auto* ring = static_cast<std::uint8_t*>(dunmo->ControlQpRing);
  auto* context = static_cast<std::uint8_t*>(dunmo->ControlQpContext);
  FreeDma(ring);
  FreeDma(context);
  dunmo->ControlQpRing = dunmo->ControlQpContext = nullptr;
  dunmo->ControlQpIndex = 0;
}

// Run this after _OxaDunmoDestroyQueues: the DMA rings and contexts of the CQs and the QP are not
// freed here, and their pointers vanish with the records. The packet buffers go first because the
// QP record holds their index array.
void _OxaDunmoFreeQueueStructures(OXA_ADAPTER_HANDLE handle) {
  DUNMO_ADAPTER* dunmo = _OxaDunmoAdapter(handle);
  if (dunmo == nullptr) return;
  (void)_OxaDunmoFreeTransmitResources(handle);
  (void)_OxaDunmoFreeReceiveResources(handle);
  // The event ring is reachable only through its record, so it has to be freed before it.
  if (DUNMO_CEQ* ceq = Ceq(dunmo); ceq != nullptr) {
    FreeDma(ceq->Ring);
    OxaFreeMemory(ceq, kSource, __LINE__);
  }
  if (dunmo->CompletionQueues != nullptr) OxaFreeMemory(dunmo->CompletionQueues, kSource, __LINE__);
  if (dunmo->QueuePairs != nullptr) OxaFreeMemory(dunmo->QueuePairs, kSource, __LINE__);
  // The null QueuePairs field makes the next start allocate everything again.
  dunmo->EventQueue = dunmo->CompletionQueues = dunmo->QueuePairs = nullptr;
}

// Lets other code post a ready-made WQE. The caller must supply DUNMO_WQE_BYTES bytes and look for
// the completion itself; without a control ring the call does nothing.
void _OxaDunmoPostControlWqe(OXA_ADAPTER_HANDLE handle, const std::uint8_t* wqe) {
  DUNMO_ADAPTER* dunmo = _OxaDunmoAdapter(handle);
  if (dunmo == nullptr || dunmo->ControlQpRing == nullptr || wqe == nullptr) return;
  // PostControlWqe takes an array of fixed size, which a plain pointer cannot provide, hence the
  // copy.
  std::uint8_t copy[DUNMO_WQE_BYTES];
  std::memcpy(copy, wqe, sizeof copy);
  PostControlWqe(handle, dunmo, copy);
}
