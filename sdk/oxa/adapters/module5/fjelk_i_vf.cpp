/*
 * Opens and releases virtual functions from the PF's side and runs their mailbox rings and queues.
 * An open builds a handle with a private interface record, optionally sets up the VF's send and
 * receive rings, makes sure the PF has a VEB, then allocates one transmit and one receive queue.
 * Ring registers are reached through the PF's adapter handle, while VSI and filter commands go out
 * on the PF family's own hw. The interface record carries the queue range, VSI and ring state
 * between calls, so it has to outlive the queue and ring teardown in release. The last function
 * installs these routines in the adapter's private operation table.
 */
#include "sdk/oxa/adapters/module5/fjelk_i_vf.h"

#include <algorithm>
#include <cstring>

#include "sdk/oxa/adapters/module5/fjelk_adminq.h"
#include "sdk/oxa/adapters/module5/fjelk_device_ids.h"
#include "sdk/oxa/adapters/module5/fjelk_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

namespace {

constexpr char kSource[] = "fjelk_i_vf";
constexpr OXA_STATUS kInitializationFailed = 0xC86A8001;
// Together with the wait below this bounds a receive call: 10 attempts with 10 ms after each
// unsuccessful one give about 100 ms before it gives up.
constexpr std::uint32_t kReceiveAttempts = 10;
constexpr std::uint32_t kReceiveWaitMs = 10;
// Flags used when the filter is added, where the element also names a queue. The removal uses
// kMacVlanPerfectMatch with queue 0 instead.
constexpr std::uint16_t kMacVlanPerfectToQueue = 5;
constexpr std::uint8_t kMacVlanPerfectMatch = 1;
constexpr std::uint8_t kVsiConnectionVf = 1;

// Takes the minimum, so the result does not depend on the order of the ID table. An empty table
// would give 0xFFFF.
constexpr std::uint16_t LowestDervoskVfId() {
  std::uint16_t lowest = 0xFFFF;
  for (std::uint16_t id : FJELK_DEVICES_DERVOSK_VF) lowest = std::min(lowest, id);
  return lowest;
}

// Valid only for handles made by _OxaFjelkVfInitializeAdapter: it hands out the address of the
// base member, and this cast relies on base lying at the start of FJELK_VF_HANDLE.
FJELK_VF_HANDLE* Handle(OXA_VF_HANDLE* vf) { return reinterpret_cast<FJELK_VF_HANDLE*>(vf); }

// Gives null both for a null handle and for a handle whose interface was never attached, so
// callers need a single test for the two cases.
FJELK_VF_INTERFACE* Interface(OXA_VF_HANDLE* vf) {
  return vf != nullptr ? static_cast<FJELK_VF_INTERFACE*>(vf->PrivateData) : nullptr;
}

// The PF's family record behind a VF.
FJELK_FAMILY_RECORD* PfFamily(OXA_VF_HANDLE* vf) {
  return vf != nullptr ? _OxaFjelkFamily(vf->AdapterHandle) : nullptr;
}

// The text is passed as an argument and not as the format, so a percent sign in a message is
// printed as it stands.
void Log(const char* text) { OxaDebugPrint(FJELK_DEBUG_VF, "%s", text); }

// The mailbox registers form arrays of 32-bit registers indexed by VF number: VF 3 uses base + 12.
// vf_number must therefore be set before a ring is touched.
std::uint32_t MailboxRegister(std::uint32_t base, const FJELK_VF_INTERFACE* vfi) {
  return base + 4u * vfi->vf_number;
}

// The 16-byte MAC/VLAN element of the VF's filter.
void FillElement(std::uint8_t* element, const FJELK_VF_HANDLE* handle, std::uint16_t flags,
                 std::uint16_t queue) {
  // Bytes that are not filled below, among them 6 and 7 between the address and the flags, must go
  // out as zero. The two 16-bit fields are stored low byte first whatever the host's byte order:
  // queue 0x0102 becomes 02 in byte 10 and 01 in byte 11.
  std::memset(element, 0, 16);
  std::memcpy(element, handle->mac, 6);
  element[8] = static_cast<std::uint8_t>(flags);
  element[9] = static_cast<std::uint8_t>(flags >> 8);
  element[10] = static_cast<std::uint8_t>(queue);
  element[11] = static_cast<std::uint8_t>(queue >> 8);
}

// Takes the send ring down: length register cleared, buffers and ring freed.
void ShutdownAsq(OXA_VF_HANDLE* vf, FJELK_VF_INTERFACE* vfi) {
  FJELK_HW* hw = &vfi->hw;
  // A nonzero count is the mark that the ring is up, so a second shutdown, or one after a failed
  // set-up, does nothing. The length register, which also holds the enable bit, is cleared before
  // the memory goes, so that the device is not left with an enabled ring over freed buffers.
  if (hw->aq.asq.count == 0) return;
  (void)OxaWriteMacRegister32(vf->AdapterHandle, MailboxRegister(FJELK_VF_MBX_ASQ_LEN, vfi), 0);
  hw->aq.asq.count = 0;
  fjelk_free_asq_bufs(hw);
  fjelk_free_adminq_asq(hw);
}

// Receive counterpart of ShutdownAsq, with the same order: disable in the register, drop the
// count, then free the buffers and the ring.
void ShutdownArq(OXA_VF_HANDLE* vf, FJELK_VF_INTERFACE* vfi) {
  FJELK_HW* hw = &vfi->hw;
  if (hw->aq.arq.count == 0) return;
  (void)OxaWriteMacRegister32(vf->AdapterHandle, MailboxRegister(FJELK_VF_MBX_ARQ_LEN, vfi), 0);
  hw->aq.arq.count = 0;
  fjelk_free_arq_bufs(hw);
  fjelk_free_adminq_arq(hw);
}

// Takes one message from the VF's own receive ring: the descriptor at
// next-to-clean once the firmware's head has moved past it, its data (as
// much as the caller's room holds), then the slot posted again.
OXA_STATUS TakeVfMessage(OXA_VF_HANDLE* vf, FJELK_AQ_DESC* desc, void* buffer,
                         std::uint16_t room) {
  FJELK_VF_INTERFACE* vfi = Interface(vf);
  FJELK_HW* hw = &vfi->hw;
  FJELK_ADMINQ_RING& arq = hw->aq.arq;
  // Covers a VF opened without an admin queue, as well as one whose rings were shut down; the ring
  // memory is not touched in either case.
  if (arq.count == 0 || arq.desc_buf.va == nullptr || arq.r_array == nullptr) {
    return FJELK_OXA_AQ_INIT_FAILED;
  }
  std::uint32_t head = 0;
  const OXA_STATUS read =
      OxaReadMacRegister32(vf->AdapterHandle, MailboxRegister(FJELK_VF_MBX_ARQ_HEAD, vfi), &head);
  if (read != OXA_SUCCESS) return read;
  head &= FJELK_ARQ_HEAD_MASK;
  // The masked head has to name a slot of this ring. With 32 entries the values 0 to 31 are
  // accepted, and 32 or more is reported as a failed command.
  if (head >= arq.count) return FJELK_OXA_AQ_COMMAND_FAILED;
  // Head equal to next-to-clean means the device has written nothing new. With head 5 and
  // next-to-clean 3, slots 3 and 4 are waiting, and one call takes slot 3.
  if (head == arq.next_to_clean) return FJELK_OXA_NO_RECEIVE_PENDING;

  const std::uint16_t slot = arq.next_to_clean;
  auto* ring = static_cast<FJELK_AQ_DESC*>(arq.desc_buf.va);
  // The descriptor is copied out first because the same slot is wiped below when it is posted
  // again. The caller still needs its datalen and cookie.
  std::memcpy(desc, &ring[slot], sizeof(*desc));
  FJELK_DMA_MEM& data = arq.r_array[slot];
  // The copy is bounded three ways: by what the message claims, by the caller's room and by the
  // slot's own buffer. A datalen of 4096 with room for 512 copies 512 bytes; the rest is lost once
  // the slot is posted again.
  const std::uint32_t length = std::min<std::uint32_t>({desc->datalen, room, data.size});
  if (buffer != nullptr && length != 0) std::memcpy(buffer, data.va, length);

  // Post the slot again for the next message.
  FJELK_AQ_DESC& posted = ring[slot];
  std::memset(&posted, 0, sizeof(posted));
  posted.flags = FJELK_AQ_FLAG_BUF;
  if (hw->aq.arq_buf_size > FJELK_AQ_LARGE_BUF) posted.flags |= FJELK_AQ_FLAG_LB;
  // On posting, datalen states the capacity of the buffer; the received descriptor copied out
  // above carries the message's length in the same field. The buffer address is put back too, high
  // half at byte 24 and low half at byte 28, since the memset cleared it. The descriptor has to be
  // complete before the tail write hands the slot over.
  posted.datalen = hw->aq.arq_buf_size;
  fjelk_desc_put32(&posted, 24, static_cast<std::uint32_t>(data.pa >> 32));
  fjelk_desc_put32(&posted, 28, static_cast<std::uint32_t>(data.pa));
  (void)OxaWriteMacRegister32(vf->AdapterHandle, MailboxRegister(FJELK_VF_MBX_ARQ_TAIL, vfi), slot);
  // Wraps at the ring's end: after slot 31 of a 32-entry ring comes slot 0.
  arq.next_to_clean = static_cast<std::uint16_t>((slot + 1) % arq.count);
  return OXA_SUCCESS;
}

}  // namespace

// ---------------------------------------------------------------------------
// Open and release

OXA_STATUS _OxaFjelkVfInitializeAdapter(OXA_ADAPTER_HANDLE handle, std::uint32_t vf_number,
                                        OXA_VF_HANDLE** vf, std::uint32_t flags) {
  // Opens VF vf_number of the PF behind handle. *vf is read as well as written, so it must hold
  // null or a valid record on entry. The new record is published in *vf before the later steps, so
  // when one of those fails the caller still holds a handle that _OxaFjelkVfReleaseAdapter can
  // take down.
  FJELK_FAMILY_RECORD* family = _OxaFjelkFamily(handle);
  if (vf == nullptr) return OXA_INVALID_PARAMETER;
  if (family == nullptr) return OXA_STATUS_INVALID_ADAPTER_HANDLE;

  auto* created = static_cast<FJELK_VF_HANDLE*>(
      OxaAllocateMemory(sizeof(FJELK_VF_HANDLE), kSource, __LINE__));
  if (created == nullptr) {
    Log("_OxaFjelk_VfInitializeAdapter: Unable to allocate memory for VF adapter");
    return OXA_STATUS_BUFFER_TOO_SMALL;
  }
  // The record the adapter layer made for this open is replaced by ours.
  OXA_VF_HANDLE* previous = *vf;
  // Freed only when the old record belongs to this adapter and has no private data, which means
  // that no interface hangs from it. Another record is left alone, though *vf no longer points to
  // it.
  if (previous != nullptr && previous->AdapterHandle == handle && previous->PrivateData == nullptr) {
    OxaFreeMemory(previous, kSource, __LINE__);
  }
  created->base.AdapterHandle = handle;
  *vf = &created->base;

  auto* vfi = static_cast<FJELK_VF_INTERFACE*>(
      OxaAllocateMemory(sizeof(FJELK_VF_INTERFACE), kSource, __LINE__));
  if (vfi == nullptr) {
    Log("_OxaFjelk_VfInitializeAdapter: Unable to allocate memory for VF interface");
    return OXA_STATUS_BUFFER_TOO_SMALL;
  }
  created->base.PrivateData = vfi;

  // The VF's record: every register access goes to the PF's window.
  const OXA_ADAPTER_STRUCTURE* pf = OxaGetAdapterStructure(handle);
  FJELK_HW* hw = &vfi->hw;
  hw->hw_addr = reinterpret_cast<std::uint8_t*>(static_cast<std::uintptr_t>(pf->RegisterWindowAddress));
  // The back pointer holds the VF's own record cast to an adapter handle, not the PF's handle.
  // Code that follows it must not treat it as an ordinary adapter.
  hw->back = reinterpret_cast<OXA_ADAPTER_HANDLE>(created);
  hw->adapter_stopped = true;
  hw->device_id = LowestDervoskVfId();
  hw->vendor_id = pf->VendorId;
  hw->get_link_info = true;
  hw->debug_mask = 0xFFFFFFFF;
  hw->mac_type = FJELK_MAC_DERVOSK_VF;
  // The ring set-up refuses a buffer size of zero, so both sizes must be in place before
  // _OxaFjelkVfInitializeAdminQ is called below. The same goes for vf_number, which selects the
  // mailbox registers.
  hw->aq.arq_buf_size = FJELK_VF_AQ_BUFFER_SIZE;
  hw->aq.asq_buf_size = FJELK_VF_AQ_BUFFER_SIZE;
  vfi->vf_number = vf_number;

  // The open goes on whatever the VF admin-queue set-up answers.
  if (flags != 0 && family->aq_initialized == 1) {
    (void)_OxaFjelkVfInitializeAdminQ(&created->base, FJELK_VF_AQ_ENTRIES);
  }

  // The VEB is shared by the VFs of a PF: the first open creates it, later ones find veb_present
  // set, and releasing a VF leaves it standing. It must exist before the transmit allocation,
  // which uses veb_seid as the uplink of the VF's VSI.
  if (!family->veb_present) {
    std::uint16_t veb = 0;
    if (fjelk_aq_add_veb(&family->hw, family->main_vsi.uplink_seid,
                         static_cast<std::uint16_t>(family->main_vsi_seid), 0,
                         family->hw.pf_id != 0, &veb, false, nullptr) != FJELK_SUCCESS) {
      Log("_OxaFjelk_VfInitializeAdapter: VEB enablement failed\n");
      // The status held here may be a success: the failed switch set-up is
      // what the caller must see.
      return kInitializationFailed;
    }
    family->veb_seid = veb;
    family->veb_present = 1;
  }

  // One queue per direction is requested. Transmit comes first, since its per-queue step creates
  // the VSI and the MAC filter, while the receive step merely enables a queue.
  OXA_STATUS status = OxaVfAllocateTransmitResources(&created->base, 1, 0);
  if (status != OXA_SUCCESS) {
    Log("_OxaFjelkVfInitializeAdapter: Failed to allocate TX resources.\n");
    return status;
  }
  status = OxaVfAllocateReceiveResources(&created->base, 1, 0);
  if (status != OXA_SUCCESS) {
    Log("_OxaFjelkVfInitializeAdapter: Failed to allocate RX resources.\n");
    return status;
  }
  return OXA_SUCCESS;
}

// Works on a partly opened handle too: without an interface just the handle is freed. The answers
// of the teardown steps are ignored so that one failure does not keep the later steps from running
// or the memory from being freed. The interface goes after them because they read the queue range,
// VSI and rings from it.
OXA_STATUS _OxaFjelkVfReleaseAdapter(OXA_VF_HANDLE* vf) {
  if (vf == nullptr) return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  if (FJELK_VF_INTERFACE* vfi = Interface(vf)) {
    vfi->hw.adapter_stopped = true;
    (void)_OxaFjelkVfFreeTransmitResources(vf);
    (void)_OxaFjelkVfFreeReceiveResources(vf);
    (void)_OxaFjelkVfShutdownAdminQ(vf);
    OxaFreeMemory(vfi, kSource, __LINE__);
    vf->PrivateData = nullptr;
  }
  OxaFreeMemory(vf, kSource, __LINE__);
  return OXA_SUCCESS;
}

// ---------------------------------------------------------------------------
// The VF admin queue

OXA_STATUS _OxaFjelkVfInitializeAdminQ(OXA_VF_HANDLE* vf, std::uint32_t entries) {
  // Sets up both rings or neither: when the receive ring fails, the send ring is taken down again,
  // and aq_initialized is set only once both are up. Zero entries are refused.
  FJELK_VF_INTERFACE* vfi = Interface(vf);
  if (vfi == nullptr) return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  FJELK_HW* hw = &vfi->hw;
  if (vfi->aq_initialized == 1) {
    // Set up already: the same size is refused; another size brings the
    // rings down so that they are set up again with it (never a mark
    // without rings behind it).
    if (entries == hw->aq.num_asq_entries) return FJELK_OXA_AQ_INIT_FAILED;
    (void)_OxaFjelkVfShutdownAdminQ(vf);
    vfi->aq_initialized = 0;
  }
  // The length registers hold the entry count in their low ten bits.
  if (entries > FJELK_ARQ_HEAD_MASK) return FJELK_OXA_AQ_INIT_FAILED;
  hw->aq.num_arq_entries = static_cast<std::uint16_t>(entries);
  hw->aq.num_asq_entries = static_cast<std::uint16_t>(entries);
  if (entries == 0 || hw->aq.arq_buf_size == 0 || hw->aq.asq_buf_size == 0) {
    return FJELK_OXA_AQ_INIT_FAILED;
  }
  // The shared ring records get this VF's registers here, before either ring is started.
  hw->aq.asq.head = MailboxRegister(FJELK_VF_MBX_ASQ_HEAD, vfi);
  hw->aq.asq.tail = MailboxRegister(FJELK_VF_MBX_ASQ_TAIL, vfi);
  hw->aq.arq.head = MailboxRegister(FJELK_VF_MBX_ARQ_HEAD, vfi);
  hw->aq.arq.tail = MailboxRegister(FJELK_VF_MBX_ARQ_TAIL, vfi);
  if (_OxaFjelkVfInitializeAsq(vf) != OXA_SUCCESS) return FJELK_OXA_AQ_INIT_FAILED;
  if (_OxaFjelkVfInitializeArq(vf) != OXA_SUCCESS) {
    ShutdownAsq(vf, vfi);
    return FJELK_OXA_AQ_INIT_FAILED;
  }
  vfi->aq_initialized = 1;
  return OXA_SUCCESS;
}

// Allocates the descriptor ring, then its buffers, and undoes the ring when the buffers fail. A
// nonzero count means the ring is already up and is refused, since a second allocation would lose
// track of the first.
OXA_STATUS _OxaFjelkVfInitializeAsq(OXA_VF_HANDLE* vf) {
  FJELK_VF_INTERFACE* vfi = Interface(vf);
  if (vfi == nullptr) return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  FJELK_HW* hw = &vfi->hw;
  FJELK_ADMINQ_RING& asq = hw->aq.asq;
  if (asq.count != 0) return kInitializationFailed;
  if (hw->aq.num_asq_entries == 0 || hw->aq.asq_buf_size == 0) return kInitializationFailed;
  asq.next_to_use = 0;
  asq.next_to_clean = 0;
  if (fjelk_alloc_adminq_asq_ring(hw) != FJELK_SUCCESS) return kInitializationFailed;
  if (fjelk_alloc_asq_bufs(hw) != FJELK_SUCCESS) {
    fjelk_free_adminq_asq(hw);
    return kInitializationFailed;
  }
  // The 64-bit ring address is split over two registers: 0x1_2345_6000 gives 1 in the high and
  // 0x23456000 in the low one. The length write comes last because it carries the enable bit, and
  // the device needs the address by then. The count is set after that and marks the ring as up for
  // shutdown and for a repeated set-up.
  const OXA_ADAPTER_HANDLE pf = vf->AdapterHandle;
  (void)OxaWriteMacRegister32(pf, MailboxRegister(FJELK_VF_MBX_ASQ_BAH, vfi),
                              static_cast<std::uint32_t>(asq.desc_buf.pa >> 32));
  (void)OxaWriteMacRegister32(pf, MailboxRegister(FJELK_VF_MBX_ASQ_BAL, vfi),
                              static_cast<std::uint32_t>(asq.desc_buf.pa));
  (void)OxaWriteMacRegister32(pf, MailboxRegister(FJELK_VF_MBX_ASQ_LEN, vfi),
                              hw->aq.num_asq_entries | FJELK_AQ_LEN_ENABLE);
  asq.count = hw->aq.num_asq_entries;
  return OXA_SUCCESS;
}

// Mirrors the send ring's set-up on the receive registers and follows the same order of address,
// length with enable bit, then count. Starting with next_to_clean at 0 makes TakeVfMessage look at
// slot 0 first.
OXA_STATUS _OxaFjelkVfInitializeArq(OXA_VF_HANDLE* vf) {
  FJELK_VF_INTERFACE* vfi = Interface(vf);
  if (vfi == nullptr) return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  FJELK_HW* hw = &vfi->hw;
  FJELK_ADMINQ_RING& arq = hw->aq.arq;
  if (arq.count != 0) return kInitializationFailed;
  if (hw->aq.num_arq_entries == 0 || hw->aq.arq_buf_size == 0) return kInitializationFailed;
  arq.next_to_use = 0;
  arq.next_to_clean = 0;
  if (fjelk_alloc_adminq_arq_ring(hw) != FJELK_SUCCESS) return kInitializationFailed;
  if (fjelk_alloc_arq_bufs(hw) != FJELK_SUCCESS) {
    fjelk_free_adminq_arq(hw);
    return kInitializationFailed;
  }
  const OXA_ADAPTER_HANDLE pf = vf->AdapterHandle;
  (void)OxaWriteMacRegister32(pf, MailboxRegister(FJELK_VF_MBX_ARQ_BAH, vfi),
                              static_cast<std::uint32_t>(arq.desc_buf.pa >> 32));
  (void)OxaWriteMacRegister32(pf, MailboxRegister(FJELK_VF_MBX_ARQ_BAL, vfi),
                              static_cast<std::uint32_t>(arq.desc_buf.pa));
  (void)OxaWriteMacRegister32(pf, MailboxRegister(FJELK_VF_MBX_ARQ_LEN, vfi),
                              hw->aq.num_arq_entries | FJELK_AQ_LEN_ENABLE);
  arq.count = hw->aq.num_arq_entries;
  return OXA_SUCCESS;
}

// Safe to repeat, as a ring whose count is already zero is skipped. num_asq_entries keeps its
// value, and the interface record stays in place.
OXA_STATUS _OxaFjelkVfShutdownAdminQ(OXA_VF_HANDLE* vf) {
  FJELK_VF_INTERFACE* vfi = Interface(vf);
  if (vfi == nullptr) return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  ShutdownAsq(vf, vfi);
  ShutdownArq(vf, vfi);
  return OXA_SUCCESS;
}

// ---------------------------------------------------------------------------
// Messages between VF and PF

OXA_STATUS _OxaFjelkVfSendMessageToPf(OXA_VF_HANDLE* vf, void* buffer, std::uint16_t length) {
  (void)vf;
  (void)buffer;
  (void)length;
  return OXA_SUCCESS;
}

// *length holds the room of the buffer on entry and the message's data
// length on return.
OXA_STATUS _OxaFjelkVfReceiveMessageFromPf(OXA_VF_HANDLE* vf, void* buffer,
                                           std::uint16_t* length) {
  if (Interface(vf) == nullptr || length == nullptr) return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  // Kept aside because *length is overwritten only when a message is accepted; otherwise the
  // caller's value is unchanged.
  const std::uint16_t room = *length;
  OXA_STATUS status = OXA_SUCCESS;
  for (std::uint32_t attempt = 0; attempt < kReceiveAttempts; ++attempt) {
    FJELK_AQ_DESC desc;
    std::memset(&desc, 0, sizeof(desc));
    status = TakeVfMessage(vf, &desc, buffer, room);
    // A message whose cookie_high is not 1 has already been consumed and its slot posted again, so
    // it is dropped and the loop looks for the next one. Errors are retried in the same way, even
    // a missing ring.
    if (status == OXA_SUCCESS && desc.cookie_high == 1) {
      *length = desc.datalen;
      return OXA_SUCCESS;
    }
    OxaDelayMilliseconds(kReceiveWaitMs);
  }
  return status;
}

OXA_STATUS _OxaFjelkPfReceiveMessageFromVf(OXA_ADAPTER_HANDLE handle, void* buffer,
                                           std::uint16_t* length) {
  (void)handle;
  (void)buffer;
  (void)length;
  // The per-VF receive step of the PF side is not provided: every attempt
  // answers "not implemented".
  OXA_STATUS status = OXA_STATUS_NOT_IMPLEMENTED;
  for (std::uint32_t attempt = 0; attempt < kReceiveAttempts; ++attempt) {
    status = OXA_STATUS_NOT_IMPLEMENTED;
    OxaDelayMilliseconds(kReceiveWaitMs);
  }
  return status;
}

// ---------------------------------------------------------------------------
// Queues

namespace {

// The current queue must lie in the half-open range from first_queue to first_queue + queue_count:
// with first 4 and count 2, queues 4 and 5 pass and 6 does not. A count of zero, as before an
// allocation, is invalid. The sum is done in 64 bits so that it cannot wrap.
bool CurrentQueueValid(const FJELK_VF_INTERFACE* vfi) {
  return vfi->queue_count != 0 && vfi->current_queue >= vfi->first_queue &&
         static_cast<std::uint64_t>(vfi->current_queue) <
             static_cast<std::uint64_t>(vfi->first_queue) + vfi->queue_count;
}

}  // namespace

// On failure *queue is left as it was. Transmit and receive share one current queue, so
// _OxaFjelkVfGetCurrentRxQueue gives the same number.
OXA_STATUS _OxaFjelkVfGetCurrentTxQueue(OXA_VF_HANDLE* vf, std::uint32_t* queue) {
  FJELK_VF_INTERFACE* vfi = Interface(vf);
  if (vfi == nullptr || queue == nullptr) return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  if (!CurrentQueueValid(vfi)) {
    Log("_OxaFjelkVfGetCurrentTxQueue: current queue invalid. ");
    return FJELK_OXA_RESOURCE_UNAVAILABLE;
  }
  *queue = vfi->current_queue;
  return OXA_SUCCESS;
}

OXA_STATUS _OxaFjelkVfGetCurrentRxQueue(OXA_VF_HANDLE* vf, std::uint32_t* queue) {
  FJELK_VF_INTERFACE* vfi = Interface(vf);
  if (vfi == nullptr || queue == nullptr) return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  if (!CurrentQueueValid(vfi)) {
    Log("_OxaFjelkVfGetCurrentRxQueue: current queue invalid. ");
    return FJELK_OXA_RESOURCE_UNAVAILABLE;
  }
  *queue = vfi->current_queue;
  return OXA_SUCCESS;
}

// The queue number is the PF's absolute one, not an index within the VF, and it is passed on
// without a check against the VF's range.
OXA_STATUS _OxaFjelkVfEnableQueue(OXA_VF_HANDLE* vf, std::uint32_t queue, std::uint32_t transmit) {
  if (vf == nullptr) return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  return OxaPrivEnableQueue(vf->AdapterHandle, queue, transmit);
}

OXA_STATUS _OxaFjelkVfDisableQueue(OXA_VF_HANDLE* vf, std::uint32_t queue, std::uint32_t transmit) {
  if (vf == nullptr) return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  return OxaPrivDisableQueue(vf->AdapterHandle, queue, transmit);
}

namespace {

// Shared by the transmit and receive allocations: the VF's queue range is
// stored first, then checked against the PF's queue count, then each queue
// is set up. The answer is the last queue's (a refusal without queues).
OXA_STATUS AllocateQueues(OXA_VF_HANDLE* vf, std::uint32_t count, std::uint64_t argument,
                          bool transmit) {
  FJELK_VF_INTERFACE* vfi = Interface(vf);
  FJELK_FAMILY_RECORD* family = PfFamily(vf);
  if (vfi == nullptr || family == nullptr) return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  // Gives each VF its own block and leaves queue 0 out: with count 1, VF 0 gets queue 1 and VF 3
  // gets queue 4; with count 4, VF 2 gets queues 9 to 12. The blocks stay apart only while the VFs
  // use the same count. The product is formed in 64 bits so that large inputs fail the limit check
  // instead of wrapping past it.
  const std::uint64_t first = static_cast<std::uint64_t>(count) * vfi->vf_number + 1;
  // Transmit and receive store their range in the same fields, so the later allocation replaces
  // the earlier one's. Both directions should be given the same count, as the open does, because
  // the free routines work from this range.
  vfi->queue_count = count;
  vfi->first_queue = static_cast<std::uint32_t>(first);
  vfi->current_queue = vfi->first_queue;
  const std::uint32_t limit = transmit ? family->tx_queue_count : family->rx_queue_count;
  // The sum must stay below the limit, not just reach it: with a limit of 8 and count 1, VF 5
  // passes (6 + 1 = 7) and VF 6 is refused (7 + 1 = 8).
  if (first + count >= limit) {
    Log(transmit ? "_OxaFjelkVfAllocateTransmitResources: invalid number of LQPs to allocate\n"
                 : "_OxaFjelkVfAllocateReceiveResources: invalid number of LQPs to allocate\n");
    return kInitializationFailed;
  }
  OXA_STATUS status = kInitializationFailed;
  for (std::uint32_t q = static_cast<std::uint32_t>(first); q < first + count; ++q) {
    status = transmit ? OxaVfAllocateTransmitResourcesPerQueue(vf, count, argument, q)
                      : OxaVfAllocateReceiveResourcesPerQueue(vf, count, argument, q);
  }
  return status;
}

}  // namespace

OXA_STATUS _OxaFjelkVfAllocateTransmitResources(OXA_VF_HANDLE* vf, std::uint32_t count,
                                                std::uint32_t argument) {
  return AllocateQueues(vf, count, argument, true);
}

OXA_STATUS _OxaFjelkVfAllocateReceiveResources(OXA_VF_HANDLE* vf, std::uint32_t count,
                                               std::uint32_t argument) {
  return AllocateQueues(vf, count, argument, false);
}

// Creates the VF's VSI under the VEB, adds the filter that steers the VF's MAC address to this
// queue, then enables the queue. The filter needs the seid of the new VSI, so the order is fixed.
// The commands go through the PF's hw, not the VF's.
OXA_STATUS _OxaFjelkVfAllocateTransmitResourcesPerQueue(OXA_VF_HANDLE* vf, std::uint32_t count,
                                                        std::uint64_t argument,
                                                        std::uint32_t queue) {
  (void)count;
  (void)argument;
  FJELK_VF_INTERFACE* vfi = Interface(vf);
  FJELK_FAMILY_RECORD* family = PfFamily(vf);
  if (vfi == nullptr || family == nullptr) return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  FJELK_VSI_CONTEXT& vsi = vfi->vsi;
  vsi.pf_num = vfi->hw.pf_id;
  vsi.vf_num = static_cast<std::uint8_t>(vfi->vf_number);
  vsi.uplink_seid = family->veb_seid;
  vsi.flags = 0;
  vsi.connection_type = kVsiConnectionVf;
  std::memset(vsi.info, 0, sizeof(vsi.info));
  if (fjelk_aq_add_vsi(&family->hw, &vsi, nullptr) != FJELK_SUCCESS) {
    Log("_OxaFjelkVfAllocateTransmitResourcesPerQueue: VSI enablement failed\n");
    return kInitializationFailed;
  }
  // A failed filter is remembered but does not stop the queue from being enabled; the caller still
  // gets the failure at the end.
  OXA_STATUS answer = OXA_SUCCESS;
  std::uint8_t element[16];
  FillElement(element, Handle(vf), kMacVlanPerfectToQueue, static_cast<std::uint16_t>(queue));
  if (fjelk_aq_add_macvlan(&family->hw, vsi.seid, element, 1, nullptr) != FJELK_SUCCESS) {
    Log("_OxaFjelkVfAllocateTransmitResourcesPerQueue: failed to add MAC/VLAN pair\n");
    answer = kInitializationFailed;
  }
  if (OxaVfEnableQueue(vf, queue, OXA_QUEUE_DIRECTION_TRANSMIT) != OXA_SUCCESS) {
    Log("_OxaFjelkVfAllocateTransmitResourcesPerQueue: failed to enable queue");
    return kInitializationFailed;
  }
  return answer;
}

OXA_STATUS _OxaFjelkVfAllocateReceiveResourcesPerQueue(OXA_VF_HANDLE* vf, std::uint32_t count,
                                                       std::uint64_t argument,
                                                       std::uint32_t queue) {
  (void)count;
  (void)argument;
  return OxaVfEnableQueue(vf, queue, OXA_QUEUE_DIRECTION_RECEIVE);
}

OXA_STATUS _OxaFjelkVfFreeTransmitResources(OXA_VF_HANDLE* vf) {
  FJELK_VF_INTERFACE* vfi = Interface(vf);
  FJELK_FAMILY_RECORD* family = PfFamily(vf);
  if (vfi == nullptr || family == nullptr) return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  // The range must pass the same limit as at allocation. This matters because AllocateQueues
  // stores the range before checking it: after a refused allocation the range is present, and this
  // test keeps the loop away from queues that were never set up.
  if (static_cast<std::uint64_t>(vfi->current_queue) + vfi->queue_count >= family->tx_queue_count) {
    Log("_OxaFjelkVfFreeTransmitResources: invalid number of LQPs to free\n");
    return kInitializationFailed;
  }
  // Stays a failure when the range is empty. Otherwise the result of the last queue is returned,
  // and an earlier failure does not stop the loop.
  OXA_STATUS status = kInitializationFailed;
  const std::uint64_t end = static_cast<std::uint64_t>(vfi->first_queue) + vfi->queue_count;
  for (std::uint64_t q = vfi->first_queue; q < end; ++q) {
    status = OxaVfFreeTransmitResourcesPerQueue(vf, static_cast<std::uint32_t>(q));
  }
  return status;
}

OXA_STATUS _OxaFjelkVfFreeReceiveResources(OXA_VF_HANDLE* vf) {
  FJELK_VF_INTERFACE* vfi = Interface(vf);
  FJELK_FAMILY_RECORD* family = PfFamily(vf);
  if (vfi == nullptr || family == nullptr) return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  if (static_cast<std::uint64_t>(vfi->current_queue) + vfi->queue_count >= family->rx_queue_count) {
    return kInitializationFailed;
  }
  OXA_STATUS status = kInitializationFailed;
  const std::uint64_t end = static_cast<std::uint64_t>(vfi->first_queue) + vfi->queue_count;
  for (std::uint64_t q = vfi->first_queue; q < end; ++q) {
    status = OxaVfFreeReceiveResourcesPerQueue(vf, static_cast<std::uint32_t>(q));
    if (status != OXA_SUCCESS) {
      OxaDebugPrint(FJELK_DEBUG_VF, "_OxaFjelkVfFreeReceiveResources: Failed to free RX Queue #%u\n",
                    static_cast<unsigned>(q));
    }
  }
  return status;
}

// Undoes the per-queue allocation in reverse: queue off, filter removed, VSI deleted. If the queue
// cannot be disabled, the filter and the VSI stay as they are, since the queue may still be using
// them.
OXA_STATUS _OxaFjelkVfFreeTransmitResourcesPerQueue(OXA_VF_HANDLE* vf, std::uint32_t queue) {
  FJELK_VF_INTERFACE* vfi = Interface(vf);
  FJELK_FAMILY_RECORD* family = PfFamily(vf);
  if (vfi == nullptr || family == nullptr) return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  const OXA_STATUS disabled = OxaVfDisableQueue(vf, queue, OXA_QUEUE_DIRECTION_TRANSMIT);
  if (disabled != OXA_SUCCESS) {
    OxaDebugPrint(FJELK_DEBUG_VF, "_OxaFjelkVfFreeTransmitResourcesPerQueue: Failed to disable queue %u\n",
                  static_cast<unsigned>(queue));
    return disabled;
  }
  OXA_STATUS answer = OXA_SUCCESS;
  std::uint8_t element[16];
  FillElement(element, Handle(vf), kMacVlanPerfectMatch, 0);
  if (fjelk_aq_remove_macvlan(&family->hw, vfi->vsi.seid, element, 1, nullptr) != FJELK_SUCCESS) {
    Log("_OxaFjelkVfFreeTransmitResourcesPerQueue: failed to remove MAC/VLAN filter.\n");
    // The VSI is still deleted after a failed filter removal, but the failure is reported.
    answer = kInitializationFailed;
  }
  if (fjelk_aq_delete_element(&family->hw, vfi->vsi.seid, nullptr) != FJELK_SUCCESS) {
    Log("_OxaFjelkVfFreeTransmitResourcesPerQueue: failed to delete VSI.\n");
    return kInitializationFailed;
  }
  // Cleared only after the deletion succeeded. When it fails, the seid is kept, so the VSI can
  // still be named in a later attempt.
  std::memset(&vfi->vsi, 0, sizeof(vfi->vsi));
  return answer;
}

// The receive side has no VSI or filter of its own, so disabling the queue is the whole teardown,
// as enabling it was the whole set-up.
OXA_STATUS _OxaFjelkVfFreeReceiveResourcesPerQueue(OXA_VF_HANDLE* vf, std::uint32_t queue) {
  return OxaVfDisableQueue(vf, queue, OXA_QUEUE_DIRECTION_RECEIVE);
}

// ---------------------------------------------------------------------------
// Installation

void _OxaFjelkSetupVfOperations(OXA_ADAPTER_STRUCTURE* record, std::uint32_t init_flags) {
  (void)init_flags;
  if (record == nullptr || record->PrivateOperations == nullptr) return;
  using P = OXA_PRIVATE_OPERATIONS;
  // The table is changed in place through the record, so the adapter's private operations must
  // have been allocated beforehand; without them the function returns and installs nothing.
  OXA_PRIVATE_OPERATIONS& priv = *record->PrivateOperations;
  _OxaSetOperation<&P::VfInitializeAdapter>(priv, _OxaFjelkVfInitializeAdapter);
  _OxaSetOperation<&P::VfReleaseAdapter>(priv, _OxaFjelkVfReleaseAdapter);
  _OxaSetOperation<&P::VfInitializeAdminQ>(priv, _OxaFjelkVfInitializeAdminQ);
  _OxaSetOperation<&P::VfShutdownAdminQ>(priv, _OxaFjelkVfShutdownAdminQ);
  _OxaSetOperation<&P::VfSendMessageToPf>(priv, _OxaFjelkVfSendMessageToPf);
  _OxaSetOperation<&P::VfReceiveMessageFromPf>(priv, _OxaFjelkVfReceiveMessageFromPf);
  _OxaSetOperation<&P::PfReceiveMessageFromVf>(priv, _OxaFjelkPfReceiveMessageFromVf);
  _OxaSetOperation<&P::VfGetCurrentTxQueue>(priv, _OxaFjelkVfGetCurrentTxQueue);
  _OxaSetOperation<&P::VfGetCurrentRxQueue>(priv, _OxaFjelkVfGetCurrentRxQueue);
  _OxaSetOperation<&P::VfEnableQueue>(priv, _OxaFjelkVfEnableQueue);
  _OxaSetOperation<&P::VfDisableQueue>(priv, _OxaFjelkVfDisableQueue);
  _OxaSetOperation<&P::VfAllocateTransmitResources>(priv, _OxaFjelkVfAllocateTransmitResources);
  _OxaSetOperation<&P::VfAllocateTransmitResourcesPerQueue>(
      priv, _OxaFjelkVfAllocateTransmitResourcesPerQueue);
  _OxaSetOperation<&P::VfAllocateReceiveResources>(priv, _OxaFjelkVfAllocateReceiveResources);
  _OxaSetOperation<&P::VfAllocateReceiveResourcesPerQueue>(
      priv, _OxaFjelkVfAllocateReceiveResourcesPerQueue);
  _OxaSetOperation<&P::VfFreeTransmitResources>(priv, _OxaFjelkVfFreeTransmitResources);
  _OxaSetOperation<&P::VfFreeTransmitResourcesPerQueue>(priv, _OxaFjelkVfFreeTransmitResourcesPerQueue);
  _OxaSetOperation<&P::VfFreeReceiveResources>(priv, _OxaFjelkVfFreeReceiveResources);
  _OxaSetOperation<&P::VfFreeReceiveResourcesPerQueue>(priv, _OxaFjelkVfFreeReceiveResourcesPerQueue);
}
