// The tools control queue (ring or register command window) and the admin
// queue operations of the 100G adapter module.
#include <cstring>

#include "sdk/oxa/adapters/module7/norl_common.h"
#include "sdk/oxa/adapters/module7/norl_controlq.h"
#include "sdk/oxa/adapters/module7/norl_flash.h"
#include "sdk/oxa/adapters/module7/norl_i.h"
#include "sdk/oxa/adapters/module7/norl_osdep.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"

namespace {

constexpr const char kSource[] = "norl_i_toolsq.cpp";
// Room for the data of one received event, allocated for each receive call.
constexpr std::uint32_t kEventBufferSize = 4096;
// Callers hand descriptors over as untyped memory, so the size they state is compared with this
// one before a descriptor is copied.
constexpr std::uint32_t kDescriptorSize = sizeof(NORL_AQ_DESC);
constexpr std::uint32_t kPfAdminSendLength = 0x80200;
constexpr std::uint32_t kPfAdminReceiveLength = 0x80280;

// A read that fails without storing a value yields 0, which the checks here take as a queue that
// is not configured or a window that is not enabled.
std::uint32_t Read(OXA_ADAPTER_HANDLE handle, std::uint32_t offset) {
  std::uint32_t value = 0;
  (void)OxaReadMacRegister32(handle, offset, &value);
  return value;
}

const char* AqText(const NORL_FAMILY_RECORD* family) {
  return family->queue_running[NORL_QUEUE_ADMIN] ? "(AQ)" : "(NO AQ)";
}

// Any of the top four bits counts: 0x80000040 gives 8 and is configured, 0x00000040 gives 0 and is
// not. Whether the queue is also enabled is a separate test of NORL_CQ_LEN_ENABLE.
bool Configured(std::uint32_t length) { return (length >> 28) != 0; }

// Joins the two address halves: low 0x00001000 and high 0x1 give 0x100001000. The high half is
// widened first because shifting a 32-bit value by 32 is undefined.
std::uint64_t ToolsBase(OXA_ADAPTER_HANDLE handle) {
  return static_cast<std::uint64_t>(Read(handle, NORL_TOOLS_ATQBAL)) |
         (static_cast<std::uint64_t>(Read(handle, NORL_TOOLS_ATQBAH)) << 32);
}

// Whether the tools queue's base registers hold this adapter's send ring.
bool BaseIsOurs(OXA_ADAPTER_HANDLE handle, const NORL_HW* hw) {
  // Without the null test, a ring that has not been allocated and whose address is 0 would match
  // base registers that hold 0.
  return hw->adminq.sq.desc_buf.va != nullptr && ToolsBase(handle) == hw->adminq.sq.desc_buf.pa;
}

// Gives the command window back and forgets the reference it was claimed with.
void GiveBackWindow(OXA_ADAPTER_HANDLE handle, NORL_FAMILY_RECORD* family) {
  // Setting the count to 0 is right only because the callers get here straight after the first
  // claim, when it is 1.
  family->tools_queue_references = 0;
  (void)OxaWriteMacRegister32(handle, NORL_WINDOW_OWNER, NORL_WINDOW_FREE);
}

// Claims the register command window for the first reference. The window must be enabled, bit 1 of
// its control register must be clear and no other owner may be entered. The claim is kept only if
// the PF context can then be set.
OXA_STATUS AcquireWindow(OXA_ADAPTER_HANDLE handle, NORL_FAMILY_RECORD* family, bool recovery) {
  NORL_HW* hw = &family->hw;
  // Nested use only counts: the window is already claimed and its PF context set, so no register
  // is touched.
  if (family->tools_queue_references != 0) {
    ++family->tools_queue_references;
    return OXA_SUCCESS;
  }
  if ((Read(handle, NORL_WINDOW_ENABLE) & 0x1) == 0) {
    OxaDebugPrint(NORL_DEBUG_ALWAYS, "CSR mechanism is not enabled \n");
    return NORL_OXA_RESOURCE_UNAVAILABLE;
  }
  if (Read(handle, NORL_WINDOW_CONTROL) & 0x2) return NORL_OXA_RESOURCE_UNAVAILABLE;
  // The owner sits in the upper half of the register, and both 0 and 0xFFFF mean that nobody holds
  // the window. A value of 0x00050000 gives owner 5, which is busy.
  const std::uint32_t owner = Read(handle, NORL_WINDOW_OWNER) >> 16;
  if (owner != 0 && owner != 0xFFFF) {
    OxaDebugPrint(NORL_DEBUG_ALWAYS, "CSR mechanism is busy\n");
    return NORL_OXA_RESOURCE_UNAVAILABLE;
  }
  (void)OxaWriteMacRegister32(handle, NORL_WINDOW_OWNER, NORL_WINDOW_CLAIM);
  // Counted before the context command is sent; both failing ways out below go through
  // GiveBackWindow, which drops the count again.
  ++family->tools_queue_references;
  // In recovery mode only PF 0 may go on. Any other function gives the window back and gets
  // NORL_OXA_RECOVERY_MODE_PF.
  if (!recovery || hw->pf_id == 0) {
    if (norl_aq_set_pf_context(hw, hw->pf_id, nullptr) != NORL_SUCCESS) {
      GiveBackWindow(handle, family);
      OxaDebugPrint(NORL_DEBUG_MESSAGES, "ERROR: Failed to set PF context for TOOLS AQ for norl device\n");
      return NORL_OXA_AQ_COMMAND_FAILED;
    }
    return OXA_SUCCESS;
  }
  GiveBackWindow(handle, family);
  return NORL_OXA_RECOVERY_MODE_PF;
}

// Ends in one of three ways. A ring that is ours and enabled is only counted, and a configured
// ring with another base address is refused. A ring that is not configured, or is ours but
// disabled, is programmed afresh and given its PF context.
OXA_STATUS AcquireRing(OXA_ADAPTER_HANDLE handle, NORL_FAMILY_RECORD* family) {
  NORL_HW* hw = &family->hw;
  if (!family->queue_running[NORL_QUEUE_ADMIN]) {
    // Setting the queue up programs the tools registers: never over another agent's ring.
    if (_OxaNorlToolsQueueHeldElsewhere(handle)) return NORL_OXA_RESOURCE_UNAVAILABLE;
    // Starts the queue with the entry count already stored in the control queue record.
    const OXA_STATUS status = OxaInitializeAdminQ(handle, hw->adminq.num_sq_entries);
    if (status != OXA_SUCCESS) return status;
  }
  const std::uint32_t length = Read(handle, NORL_TOOLS_ATQLEN);
  if (Configured(length)) {
    if (!BaseIsOurs(handle, hw)) return NORL_OXA_RESOURCE_UNAVAILABLE;
    if (length & NORL_CQ_LEN_ENABLE) {
      ++family->tools_queue_references;
      return OXA_SUCCESS;
    }
  }
  // The software positions restart at 0 together with the ring registers programmed next; old
  // positions would leave the two sides out of step.
  hw->adminq.sq.next_to_use = 0;
  hw->adminq.sq.next_to_clean = 0;
  hw->adminq.rq.next_to_use = 0;
  hw->adminq.rq.next_to_clean = 0;
  if (norl_cfg_sq_regs(hw, &hw->adminq) != NORL_SUCCESS || norl_cfg_rq_regs(hw, &hw->adminq) != NORL_SUCCESS) {
    return NORL_OXA_RESOURCE_UNAVAILABLE;
  }
  if (norl_aq_set_pf_context(hw, hw->pf_id, nullptr) != NORL_SUCCESS) {
    OxaDebugPrint(NORL_DEBUG_MESSAGES, "ERROR: Failed to set PF context for TOOLS AQ for norl device\n");
    return NORL_OXA_AQ_COMMAND_FAILED;
  }
  // Counted only now that the context command has succeeded, so the failures above have no
  // reference to take back.
  ++family->tools_queue_references;
  return OXA_SUCCESS;
}

// Copies a caller's descriptor in, and the firmware's answer back.
NORL_AQ_DESC DescriptorOf(const void* descriptor) {
  // Copying bytes makes no demand on the alignment of the caller's memory, which using it through
  // a cast pointer would.
  NORL_AQ_DESC desc;
  std::memcpy(&desc, descriptor, sizeof desc);
  return desc;
}

// Command details of an asynchronous send: the descriptor's cookie and the two flags.
NORL_CMD_DETAILS AsyncDetails(const NORL_AQ_DESC& desc) {
  NORL_CMD_DETAILS details{};
  details.cookie = (static_cast<std::uint64_t>(desc.cookie_high) << 32) | desc.cookie_low;
  details.flag_a = 1;
  details.flag_b = 1;
  return details;
}

}  // namespace

// Only looks and takes no reference. False also covers the cases where the question does not
// arise: no family record, no tools queue mode, or the command window in use instead of the ring.
bool _OxaNorlToolsQueueHeldElsewhere(OXA_ADAPTER_HANDLE handle) {
  const NORL_FAMILY_RECORD* family = _OxaNorlFamily(handle);
  if (family == nullptr || !family->hw.tools_q_mode || family->command_window_mode) return false;
  if (!Configured(Read(handle, NORL_TOOLS_ATQLEN))) return false;
  return !BaseIsOurs(handle, &family->hw);
}

// Chooses between the command window and the ring. Each success must be paired with
// _OxaNorlReleaseToolsAq. With blank flash or without tools queue mode it succeeds without taking
// a reference, and the release leaves early in the same two cases, so callers can pair the calls
// without checking the mode.
OXA_STATUS _OxaNorlAcquireToolsAq(OXA_ADAPTER_HANDLE handle) {
  NORL_FAMILY_RECORD* family = _OxaNorlFamily(handle);
  const bool recovery = _OxaNorlIsInRecoveryMode(handle) != FALSE;
  OxaDebugPrint(NORL_DEBUG_ENTRY_INIT, "Entering %s %s\n", "_OxaNorlAcquireToolsAq", AqText(family));
  OXA_STATUS status = OXA_SUCCESS;
  if (_OxaNorlGetFlashProtectionMode(handle) == NORL_FLASH_BLANK) {
    OxaDebugPrintWithLocation(OXA_DEBUG_ENTRY, "_OxaNorlAcquireToolsAq", __LINE__,
                              "Blank flash mode detected - ToolsAq ownership is not required\n");
  } else if (family->hw.tools_q_mode) {
    status = family->command_window_mode ? AcquireWindow(handle, family, recovery) : AcquireRing(handle, family);
  }
  OxaDebugPrint(NORL_DEBUG_ENTRY_INIT, "Exiting %s with status 0x%X\n", "_OxaNorlAcquireToolsAq", status);
  return status;
}

// Drops one reference taken by _OxaNorlAcquireToolsAq and hands the window or ring back with the
// last one. Ring mode first checks that the hardware still holds our ring, so that registers
// programmed by another agent are not cleared.
OXA_STATUS _OxaNorlReleaseToolsAq(OXA_ADAPTER_HANDLE handle) {
  NORL_FAMILY_RECORD* family = _OxaNorlFamily(handle);
  NORL_HW* hw = &family->hw;
  OxaDebugPrint(NORL_DEBUG_ENTRY_INIT, "Entering %s %s\n", "_OxaNorlReleaseToolsAq", AqText(family));
  if (_OxaNorlGetFlashProtectionMode(handle) == NORL_FLASH_BLANK) {
    OxaDebugPrintWithLocation(OXA_DEBUG_ENTRY, "_OxaNorlReleaseToolsAq", __LINE__,
                              "Blank flash mode detected - ToolsAq ownership is not required\n");
    return OXA_SUCCESS;
  }
  if (!hw->tools_q_mode) return OXA_SUCCESS;
  if (family->command_window_mode) {
    // Only the last reference frees the owner register. If the window cannot be given back, the
    // count stays at 1 and the release can be tried again.
    if (family->tools_queue_references == 1) {
      if ((Read(handle, NORL_WINDOW_ENABLE) & 0x1) == 0) {
        OxaDebugPrint(NORL_DEBUG_ALWAYS, "CSR mechanism is not enabled \n");
        return NORL_OXA_RESOURCE_UNAVAILABLE;
      }
      if (Read(handle, NORL_WINDOW_CONTROL) & 0x2) return NORL_OXA_RESOURCE_UNAVAILABLE;
      (void)OxaWriteMacRegister32(handle, NORL_WINDOW_OWNER, NORL_WINDOW_FREE);
    }
    // A release without a matching acquire leaves the count at 0 and still reports success.
    if (family->tools_queue_references >= 1) --family->tools_queue_references;
    return OXA_SUCCESS;
  }
  if (!family->queue_running[NORL_QUEUE_ADMIN]) return NORL_OXA_RESOURCE_UNAVAILABLE;
  const std::uint32_t length = Read(handle, hw->adminq.sq.len);
  // A queue the firmware has reset (the EMP reset of an update) is no longer
  // ours to give back, but the reference is gone all the same: keeping it
  // would leave the count above 0 and the queue never given back again.
  // A queue another agent has taken keeps the reference.
  if (!Configured(length)) {
    if (family->tools_queue_references > 0) --family->tools_queue_references;
    return NORL_OXA_RESOURCE_UNAVAILABLE;
  }
  if (!BaseIsOurs(handle, hw)) return NORL_OXA_RESOURCE_UNAVAILABLE;
  --family->tools_queue_references;
  // From a count of 2 one reference remains and the ring stays programmed. From 1 the count
  // reaches 0 and the six registers are zeroed, so the next AcquireRing finds an unconfigured
  // queue and programs it again.
  if (family->tools_queue_references <= 0) {
    family->tools_queue_references = 0;
    // The last reference gives the queue back to the firmware.
    for (std::uint32_t reg : {hw->adminq.rq.len, hw->adminq.rq.tail, hw->adminq.rq.head, hw->adminq.sq.len,
                              hw->adminq.sq.tail, hw->adminq.sq.head}) {
      (void)OxaWriteMacRegister32(handle, reg, 0);
    }
  }
  return OXA_SUCCESS;
}

// Starts the admin queue with the same number of entries for sending and receiving. The adapter
// must have been opened with NORL_INIT_QUEUE_USERS, and entries must fit in 16 bits, as the record
// stores no more.
OXA_STATUS _OxaNorlInitializeAdminQ(OXA_ADAPTER_HANDLE handle, std::uint32_t entries) {
  OxaDebugPrint(NORL_DEBUG_ENTRY_INIT, "Entering %s\n", "_OxaNorlInitializeAdminQ");
  NORL_FAMILY_RECORD* family = _OxaNorlFamily(handle);
  NORL_HW* hw = &family->hw;
  // A second start is an error and not a silent success, so callers that do not know the state
  // test queue_running first, as AcquireRing does.
  if (family->queue_running[NORL_QUEUE_ADMIN]) {
    OxaDebugPrint(NORL_DEBUG_INIT, "ERROR: Failed to initialize AQ - AQ is already running\n");
    return NORL_OXA_AQ_ALREADY_INITIALIZED;
  }
  if ((OxaGetAdapterStructure(handle)->InitFlags & NORL_INIT_QUEUE_USERS) == 0) {
    OxaDebugPrint(NORL_DEBUG_INIT, "ERROR: Failed to initialize AQ - adapter is in ZERO init or Driver Less mode\n");
    return NORL_OXA_AQ_INIT_FAILED;
  }
  hw->adminq.num_rq_entries = static_cast<std::uint16_t>(entries);
  hw->adminq.num_sq_entries = static_cast<std::uint16_t>(entries);
  const NORL_STATUS status = norl_init_ctrlq(hw, NORL_CTL_Q_ADMIN);
  // Zeroing both length registers also clears their enable flags, so no half-started queue stays
  // active. queue_running is still 0, which allows another attempt.
  if (status != NORL_SUCCESS) {
    (void)OxaWriteMacRegister32(handle, kPfAdminSendLength, 0);
    (void)OxaWriteMacRegister32(handle, kPfAdminReceiveLength, 0);
    OxaDebugPrint(NORL_DEBUG_INIT, "ERROR: Failed to initialize Admin Queue (HW status: 0x%x)\n",
                  static_cast<std::uint32_t>(status));
    // An interface version mismatch has its own code, so that callers can tell it from other
    // failed starts.
    return status == NORL_ERR_FW_API_VER ? NORL_OXA_AQ_API_NOT_SUPPORTED : NORL_OXA_AQ_INIT_FAILED;
  }
  OxaDebugPrint(NORL_DEBUG_INIT, "Admin Queue initialized successfully\n");
  family->queue_running[NORL_QUEUE_ADMIN] = 1;
  family->queues_initialized = 1;
  return OXA_SUCCESS;
}

// Reports success even when nothing is stopped. From revision 1 on, a queue in tools mode is left
// running and queue_running stays set, so a later AcquireRing does not start it again.
OXA_STATUS _OxaNorlShutdownAdminQ(OXA_ADAPTER_HANDLE handle) {
  NORL_FAMILY_RECORD* family = _OxaNorlFamily(handle);
  NORL_HW* hw = &family->hw;
  if (family->queue_running[NORL_QUEUE_ADMIN] && !(hw->revision_id >= 1 && hw->tools_q_mode)) {
    norl_shutdown_all_ctrlq(hw);
    family->queue_running[NORL_QUEUE_ADMIN] = 0;
  }
  return OXA_SUCCESS;
}

// Sends one command, holding the tools queue only for its duration when that mode is on. The
// descriptor serves both ways: it is copied in, and what the send left in the copy goes back to
// the caller.
OXA_STATUS _OxaNorlSendAdminQCmd(OXA_ADAPTER_HANDLE handle, void* descriptor, std::uint32_t descriptor_size,
                                 void* buffer, std::uint32_t buffer_size, std::uint32_t async) {
  NORL_FAMILY_RECORD* family = _OxaNorlFamily(handle);
  NORL_HW* hw = &family->hw;
  OXA_STATUS result = NORL_OXA_FEATURE_NOT_ENABLED;
  bool acquired = false;
  bool enabled = false;
  if (hw->tools_q_mode) {
    const OXA_STATUS status = _OxaNorlAcquireToolsAq(handle);
    // Nothing is held yet, so this is the one failure that may return directly.
    if (status != OXA_SUCCESS) return status;
    acquired = true;
    enabled = family->command_window_mode ? (Read(handle, NORL_WINDOW_ENABLE) & 0x1) != 0
                                          : (Read(handle, NORL_TOOLS_ATQLEN) & NORL_CQ_LEN_ENABLE) != 0;
    result = OXA_SUCCESS;
  } else {
    enabled = (Read(handle, kPfAdminSendLength) & NORL_CQ_LEN_ENABLE) != 0;
  }
  // Bad arguments set the result instead of returning, because the tools queue may be held by now
  // and the release at the end must still run. The buffer limit comes from the 16-bit size passed
  // on: 0x10000 would become 0.
  if (descriptor == nullptr || descriptor_size != kDescriptorSize || buffer_size > 0xFFFF) {
    result = OXA_INVALID_PARAMETER;
  } else if (family->queue_running[NORL_QUEUE_ADMIN] && enabled) {
    NORL_AQ_DESC desc = DescriptorOf(descriptor);
    NORL_CMD_DETAILS details = AsyncDetails(desc);
    // Only the exact value 1 asks for an asynchronous send; any other value passes no command
    // details.
    NORL_CMD_DETAILS* cd = async == 1 ? &details : nullptr;
    const auto size = static_cast<std::uint16_t>(buffer_size);
    const NORL_STATUS status = family->command_window_mode
                                   ? norl_aq_send_cmd(hw, &desc, buffer, size, cd)
                                   : norl_sq_send_cmd(hw, &hw->adminq, &desc, buffer, size, cd);
    // Copied back after a failed send too, so the caller can look at the descriptor in either
    // case.
    std::memcpy(descriptor, &desc, sizeof desc);
    result = _OxaNorlMapAqStatus(status, &desc);
  }
  // The result of the release is dropped so that the caller sees the outcome of the command
  // itself.
  if (acquired) (void)_OxaNorlReleaseToolsAq(handle);
  return result;
}

// The result of norl_clean_sq is dropped, so success here says nothing about how much was cleaned.
OXA_STATUS _OxaNorlCleanAdminQ(OXA_ADAPTER_HANDLE handle) {
  NORL_HW* hw = _OxaNorlHw(handle);
  (void)norl_clean_sq(hw, &hw->adminq);
  return OXA_SUCCESS;
}

// Fetches one event from the admin receive ring. It works on the ring alone, so command window
// mode is refused, and unlike _OxaNorlSendAdminQCmd it does not acquire the tools queue.
OXA_STATUS _OxaNorlReceiveAdminQCmd(OXA_ADAPTER_HANDLE handle, void* descriptor, std::uint32_t descriptor_size,
                                    void* message, std::uint32_t message_size, std::uint32_t* pending) {
  NORL_FAMILY_RECORD* family = _OxaNorlFamily(handle);
  if (family->command_window_mode || descriptor == nullptr || descriptor_size != kDescriptorSize) {
    return OXA_INVALID_PARAMETER;
  }
  // The event lands in a buffer of its own first, so its length need not fit the caller's message
  // buffer.
  auto* events = static_cast<std::uint8_t*>(OxaAllocateMemory(kEventBufferSize, kSource, __LINE__));
  if (events == nullptr) return NORL_OXA_ALLOCATION_FAILED;
  NORL_RQ_EVENT_INFO event{};
  event.buf_len = kEventBufferSize;
  event.msg_buf = events;
  std::uint16_t waiting = 0;
  const NORL_STATUS status = norl_clean_rq_elem(&family->hw, &family->hw.adminq, &event, &waiting);
  OXA_STATUS result = OXA_SUCCESS;
  // An empty queue has its own result, which lets a polling caller tell it from a real failure.
  if (status == NORL_ERR_AQ_NO_WORK) {
    result = NORL_OXA_NO_RECEIVE_PENDING;
  } else if (status != NORL_SUCCESS) {
    result = NORL_OXA_AQ_COMMAND_FAILED;
  }
  // Written whatever the status was; the event starts out zeroed, so no uninitialised bytes reach
  // the caller.
  std::memcpy(descriptor, &event.desc, sizeof event.desc);
  if (message != nullptr && message_size != 0) {
    // A longer message is cut without an error: with room for 64 bytes and a message of 100, the
    // first 64 are copied and the rest is lost.
    const std::uint32_t copy = message_size < event.msg_len ? message_size : event.msg_len;
    std::memcpy(message, events, copy);
  }
  if (pending != nullptr) *pending = waiting;
  OxaFreeMemory(events, kSource, __LINE__);
  return result;
}

// The capability query runs with the tools queue held, and the release follows even when the query
// fails.
OXA_STATUS _OxaNorlRefreshCapabilities(OXA_ADAPTER_HANDLE handle) {
  OXA_STATUS status = _OxaNorlAcquireToolsAq(handle);
  if (status != OXA_SUCCESS) return status;
  if (norl_get_caps(_OxaNorlHw(handle)) != NORL_SUCCESS) status = NORL_OXA_AQ_COMMAND_FAILED;
  (void)_OxaNorlReleaseToolsAq(handle);
  return status;
}
