// The 100G adapter module's control queues: admin, mailbox, sideband and the
// four further register sets, by the module's queue type numbers.
#include <cstring>

#include "sdk/oxa/adapters/module7/norl_controlq.h"
#include "sdk/oxa/adapters/module7/norl_i.h"
#include "sdk/oxa/adapters/module7/norl_i_status.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"

namespace {

// Opens, closes and drives the adapter's control queues, which callers name by a type number from
// 1 to 8. A constant table turns that number into a queue record inside NORL_HW, the hardware type
// to open it with, and the slot of a running flag in the family record. Initialization sets the
// flag and shutdown clears it, and send and receive refuse a queue whose flag is clear, so
// initialization has to come first. Sending works on a local copy of the caller's descriptor,
// while receiving passes the message through a temporary heap buffer.
constexpr const char kSource[] = "norl_i_controlq.cpp";
constexpr std::uint32_t kEventBufferSize = 4096;
constexpr std::uint32_t kDescriptorSize = sizeof(NORL_AQ_DESC);

// A module queue type: its record, the hardware type it is opened with and
// the index of its running flag.
struct QueueType {
  // A pointer to member lets one constant table serve every adapter; _OxaNorlGetControlQRecord
  // binds it to a particular NORL_HW.
  NORL_CTL_Q_INFO NORL_HW::*record;
  std::uint32_t hardware_type;
  std::uint32_t running_index;
};

// Position is the type number minus one, so the order must not change: type 5 reads entry 4, which
// is ctlq_type6 with flag 3. Types 1 and 3 share both the adminq record and flag 0, so once either
// is open the other counts as running too, and shutting down either closes both.
constexpr QueueType kQueueTypes[] = {
    {&NORL_HW::adminq, NORL_CTL_Q_ADMIN, 0},        // 1
    {&NORL_HW::mailboxq, NORL_CTL_Q_MAILBOX, 1},    // 2
    {&NORL_HW::adminq, NORL_CTL_Q_ADMIN_PF, 0},     // 3
    {&NORL_HW::sbq, NORL_CTL_Q_SB_ALT, 2},          // 4
    {&NORL_HW::ctlq_type6, NORL_CTL_Q_TYPE_6, 3},   // 5
    {&NORL_HW::ctlq_type7, NORL_CTL_Q_TYPE_7, 4},   // 6
    {&NORL_HW::ctlq_type8, NORL_CTL_Q_TYPE_8, 5},   // 7
    {&NORL_HW::ctlq_type9, NORL_CTL_Q_TYPE_9, 6},   // 8
};

const QueueType* TypeOf(std::uint32_t type) {
  // The test comes before the subtraction because type 0 would wrap to a huge index. The upper
  // limit has to match the table's length.
  if (type < 1 || type > 8) return nullptr;
  return &kQueueTypes[type - 1];
}

}  // namespace

// An unknown type yields NORL_MODULE_QUEUES, one past the last flag, so a caller must compare
// against that limit before indexing queue_running.
std::uint32_t _OxaNorlQueueIndex(std::uint32_t type) {
  const QueueType* t = TypeOf(type);
  return t != nullptr ? t->running_index : NORL_MODULE_QUEUES;
}

NORL_CTL_Q_INFO* _OxaNorlGetControlQRecord(OXA_ADAPTER_HANDLE handle, std::uint32_t type) {
  const QueueType* t = TypeOf(type);
  NORL_HW* hw = _OxaNorlHw(handle);
  if (t == nullptr || hw == nullptr) return nullptr;
  return &(hw->*(t->record));
}

BOOLEAN _OxaNorlIsControlQRunning(OXA_ADAPTER_HANDLE handle, std::uint32_t type) {
  const std::uint32_t index = _OxaNorlQueueIndex(type);
  const NORL_FAMILY_RECORD* family = _OxaNorlFamily(handle);
  if (index >= NORL_MODULE_QUEUES || family == nullptr) return FALSE;
  return family->queue_running[index] ? TRUE : FALSE;
}

// An unknown type is not reported as running, so it passes the first test and is turned away by
// the record lookup further down.
OXA_STATUS _OxaNorlInitializeControlQ(OXA_ADAPTER_HANDLE handle, std::uint32_t type, std::uint32_t entries) {
  OxaDebugPrint(NORL_DEBUG_ENTRY_INIT, "Entering %s\n", "_OxaNorlInitializeControlQ");
  NORL_FAMILY_RECORD* family = _OxaNorlFamily(handle);
  if (_OxaNorlIsControlQRunning(handle, type)) {
    OxaDebugPrint(NORL_DEBUG_INIT, "ERROR: Failed to initialize ControlQ - Queue is already running\n");
    return NORL_OXA_AQ_ALREADY_INITIALIZED;
  }
  if ((OxaGetAdapterStructure(handle)->InitFlags & NORL_INIT_QUEUE_USERS) == 0) {
    OxaDebugPrint(NORL_DEBUG_INIT,
                  "ERROR: Failed to initialize ControlQ - adapter is in ZERO init or Driver Less mode\n");
    return NORL_OXA_AQ_INIT_FAILED;
  }
  NORL_CTL_Q_INFO* cq = _OxaNorlGetControlQRecord(handle, type);
  if (cq == nullptr) {
    OxaDebugPrint(NORL_DEBUG_INIT, "ERROR: Invalid Control Queue selected! \n");
    return NORL_OXA_AQ_INIT_FAILED;
  }
  // The depths go into the record first because norl_init_ctrlq is given no entry count of its
  // own.
  cq->num_rq_entries = static_cast<std::uint16_t>(entries);
  cq->num_sq_entries = static_cast<std::uint16_t>(entries);
  // TypeOf cannot return null here, since the record lookup above has already succeeded for the
  // same type.
  const NORL_STATUS status = norl_init_ctrlq(&family->hw, TypeOf(type)->hardware_type);
  // After a failed start both length registers are zeroed, which also clears the send queue's
  // enable bit that _OxaNorlSendControlQCmd tests. The results of these writes are dropped so that
  // the caller gets the initialization error.
  if (status != NORL_SUCCESS) {
    (void)OxaWriteMacRegister32(handle, cq->sq.len, 0);
    (void)OxaWriteMacRegister32(handle, cq->rq.len, 0);
    OxaDebugPrint(NORL_DEBUG_INIT, "ERROR: Failed to initialize Control Queue (HW status: %s (%s))\n",
                  _OxaNorlGetStatusString(status), _OxaNorlGetLastAqErrorString(handle));
    return status == NORL_ERR_FW_API_VER ? NORL_OXA_AQ_API_NOT_SUPPORTED : NORL_OXA_AQ_INIT_FAILED;
  }
  OxaDebugPrint(NORL_DEBUG_INIT, "Admin Queue %d initialized successfully\n", static_cast<int>(type));
  // This flag covers the module as a whole and stays set when _OxaNorlShutdownControlQ clears a
  // single queue's flag.
  family->queues_initialized = 1;
  family->queue_running[_OxaNorlQueueIndex(type)] = 1;
  return OXA_SUCCESS;
}

OXA_STATUS _OxaNorlShutdownControlQ(OXA_ADAPTER_HANDLE handle, std::uint32_t type) {
  // A running queue implies a valid type and an existing family record, which is why the pointers
  // below are used without further tests.
  if (!_OxaNorlIsControlQRunning(handle, type)) return NORL_OXA_AQ_INIT_FAILED;
  NORL_CTL_Q_INFO* cq = _OxaNorlGetControlQRecord(handle, type);
  norl_shutdown_ctrlq(_OxaNorlHw(handle), cq->qtype);
  _OxaNorlFamily(handle)->queue_running[_OxaNorlQueueIndex(type)] = 0;
  return OXA_SUCCESS;
}

OXA_STATUS _OxaNorlSendControlQCmd(OXA_ADAPTER_HANDLE handle, std::uint32_t type, void* descriptor,
                                   std::uint32_t descriptor_size, void* buffer, std::uint32_t buffer_size,
                                   std::uint32_t async) {
  NORL_CTL_Q_INFO* cq = _OxaNorlGetControlQRecord(handle, type);
  if (cq == nullptr) return NORL_OXA_FEATURE_NOT_ENABLED;
  std::uint32_t length = 0;
  // A record without a length register leaves length at zero, so the enable test below fails and
  // the queue is reported as not initialized.
  if (cq->sq.len != 0) (void)OxaReadMacRegister32(handle, cq->sq.len, &length);
  // The size is narrowed to 16 bits for the send call; without this limit 0x10000 would be sent as
  // 0.
  if (descriptor == nullptr || descriptor_size != kDescriptorSize || buffer_size > 0xFFFF) {
    return OXA_INVALID_PARAMETER;
  }
  // The software flag and the hardware enable bit must both be set, so a queue that was switched
  // off in its registers after initialization is refused as well.
  if (!_OxaNorlIsControlQRunning(handle, type) || (length & cq->sq.len_ena_mask) == 0) {
    return NORL_OXA_CQ_NOT_INITIALIZED;
  }
  NORL_AQ_DESC desc;
  std::memcpy(&desc, descriptor, sizeof desc);
  NORL_CMD_DETAILS details{};
  // The cast must precede the shift, since shifting a 32-bit value by 32 is undefined. High 1 and
  // low 2 give 0x100000002. The details reach the send call only when async is exactly 1.
  details.cookie = (static_cast<std::uint64_t>(desc.cookie_high) << 32) | desc.cookie_low;
  details.flag_a = 1;
  details.flag_b = 1;
  const NORL_STATUS status = norl_sq_send_cmd(_OxaNorlHw(handle), cq, &desc, buffer,
                                              static_cast<std::uint16_t>(buffer_size),
                                              async == 1 ? &details : nullptr);
  // The descriptor is copied back whatever the status, so the caller can inspect it after a failed
  // command too.
  std::memcpy(descriptor, &desc, sizeof desc);
  return _OxaNorlMapAqStatus(status, &desc);
}

OXA_STATUS _OxaNorlCleanControlQ(OXA_ADAPTER_HANDLE handle, std::uint32_t type) {
  NORL_CTL_Q_INFO* cq = _OxaNorlGetControlQRecord(handle, type);
  if (cq == nullptr) return OXA_INVALID_PARAMETER;
  (void)norl_clean_sq(_OxaNorlHw(handle), cq);
  return OXA_SUCCESS;
}

OXA_STATUS _OxaNorlReceiveControlQCmd(OXA_ADAPTER_HANDLE handle, std::uint32_t type, void* descriptor,
                                      std::uint32_t descriptor_size, void* message,
                                      std::uint32_t message_size, std::uint32_t* pending) {
  if (_OxaNorlFamily(handle)->command_window_mode) return OXA_INVALID_PARAMETER;
  NORL_CTL_Q_INFO* cq = _OxaNorlGetControlQRecord(handle, type);
  // An unknown type counts as success here and leaves the descriptor, message and pending count
  // untouched, whereas send reports NORL_OXA_FEATURE_NOT_ENABLED.
  if (cq == nullptr) return OXA_SUCCESS;
  if (descriptor == nullptr || descriptor_size != kDescriptorSize) return OXA_INVALID_PARAMETER;
  if (!_OxaNorlIsControlQRunning(handle, type)) return NORL_OXA_CQ_NOT_INITIALIZED;
  auto* events = static_cast<std::uint8_t*>(OxaAllocateMemory(kEventBufferSize, kSource, __LINE__));
  if (events == nullptr) return NORL_OXA_ALLOCATION_FAILED;
  NORL_RQ_EVENT_INFO event{};
  event.buf_len = kEventBufferSize;
  event.msg_buf = events;
  std::uint16_t waiting = 0;
  const NORL_STATUS status = norl_clean_rq_elem(_OxaNorlHw(handle), cq, &event, &waiting);
  OXA_STATUS result = OXA_SUCCESS;
  // An empty queue gets its own status and does not return early: the descriptor and pending count
  // are still written and the buffer is still freed.
  if (status == NORL_ERR_AQ_NO_WORK) {
    result = NORL_OXA_NO_RECEIVE_PENDING;
  } else if (status != NORL_SUCCESS) {
    result = NORL_OXA_AQ_COMMAND_FAILED;
  }
  std::memcpy(descriptor, &event.desc, sizeof event.desc);
  if (message != nullptr && message_size != 0) {
    // The shorter length wins: a 200-byte message read into a 64-byte buffer delivers its first 64
    // bytes, and the status does not show the cut.
    std::memcpy(message, events, message_size < event.msg_len ? message_size : event.msg_len);
  }
  if (pending != nullptr) *pending = waiting;
  OxaFreeMemory(events, kSource, __LINE__);
  return result;
}

BOOLEAN _OxaNorlIsControlQSupported(OXA_ADAPTER_HANDLE handle, std::uint32_t type) {
  if (!_OxaIsAdapterHandleSignatureValid(OxaGetAdapterStructure(handle), kSource, __LINE__)) return FALSE;
  // Just types 1 and 5 are reported as supported, although the table above can resolve all eight.
  return type == 1 || type == 5 ? TRUE : FALSE;
}
