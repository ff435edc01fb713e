// Public adapter API for transmit, receive, queues and the link. Each function
// checks the handle, its queue number and its arguments and calls its entry.
#include "sdk/oxa/src/devicequeue_i.h"

#include <algorithm>
#include <cstring>

#include "sdk/oxa/src/devicelink_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"

namespace {
// Passed with a line number to the handle check and the forwarding helpers. The two local
// templates take the line as a parameter, so the number handed on is that of the public function
// and not of the shared template body.
constexpr const char kSourceFile[] = "devicequeue_i";
constexpr std::uint32_t kResetLinkDebugMask = 0x11000;
constexpr std::uint32_t kResetDelayDebugMask = 0x1000;
// OxaGetSfpType answers this for an invalid handle and for an empty entry alike, so a caller can't
// tell the two apart.
constexpr std::uint32_t kUnknownSfpType = 2;
// OxaGetTxMode answers this for every case in which the family gives no mode of its own.
constexpr std::uint32_t kUnknownTxMode = 2;

// The order of the fields is invalid handle, bad argument, empty entry. The three sets below
// differ from this one in the first or second field only; an empty entry stays "not implemented"
// in each of them. Which set a function uses is part of its contract, since callers see the
// difference in the returned status.
constexpr OXA_FORWARD_ANSWERS<OXA_STATUS> kStatus = OXA_STATUS_FORWARD_ANSWERS;
// Invalid handle answered with 1 instead of 0xC86A2001.
constexpr OXA_FORWARD_ANSWERS<OXA_STATUS> kInvalidHandleIsBadArgument = {
    OXA_INVALID_PARAMETER, OXA_INVALID_PARAMETER, OXA_STATUS_NOT_IMPLEMENTED};
// Missing argument answered like an invalid handle.
constexpr OXA_FORWARD_ANSWERS<OXA_STATUS> kBadArgumentIsInvalidHandle = {
    OXA_STATUS_INVALID_ADAPTER_HANDLE, OXA_STATUS_INVALID_ADAPTER_HANDLE,
    OXA_STATUS_NOT_IMPLEMENTED};
// Invalid handle answered with 0 (success).
constexpr OXA_FORWARD_ANSWERS<OXA_STATUS> kInvalidHandleIsSuccess = {
    OXA_SUCCESS, OXA_INVALID_PARAMETER, OXA_STATUS_NOT_IMPLEMENTED};

// Selects which pair of getters the helpers below use, so one template serves both transmit and
// receive functions.
enum class Direction { kTransmit, kReceive };

// Asks the family on each call, so a changed queue selection takes effect with the next packet.
// Both getters answer 0 when the family has no entry for it, which makes queue 0 the current one
// there.
std::uint32_t CurrentQueue(OXA_ADAPTER_HANDLE handle, Direction direction) {
  return direction == Direction::kTransmit ? OxaGetCurrentTxQueue(handle)
                                           : OxaGetCurrentRxQueue(handle);
}

// The count is one past the highest valid queue number. A family without a count entry is answered
// 1, so queue 0 is the only number accepted there; an invalid handle gives 0, which no queue
// number passes.
std::uint32_t QueueCount(OXA_ADAPTER_HANDLE handle, Direction direction) {
  return direction == Direction::kTransmit ? OxaGetTxQueueCount(handle)
                                           : OxaGetRxQueueCount(handle);
}

// The convention with the current queue of the direction inserted as the
// entry's first argument once the entry is known to be filled.
template <auto Entry, typename... Args>
OXA_STATUS ForwardOnCurrentQueue(const OXA_FORWARD_ANSWERS<OXA_STATUS>& answers,
                                 OXA_ADAPTER_HANDLE handle, std::int32_t line, Direction direction,
                                 bool arguments_valid, Args... args) {
  // The order of tests decides which status a caller sees when several things are wrong: handle
  // first, then arguments, then the entry. The handle must come first because the record is
  // dereferenced two steps later.
  if (!_OxaIsAdapterHandleValid(handle, kSourceFile, line)) return answers.InvalidHandle;
  if (!arguments_valid) return answers.BadArgument;
  const auto routine = _OxaGetOperation<Entry>(OxaGetAdapterStructure(handle)->Operations);
  if (routine == nullptr) return answers.EmptyEntry;
  // The queue is put in front of the caller's arguments, so the entry must take handle, queue and
  // then the rest in the same order. The number comes from the family itself and isn't tested
  // against the queue count here.
  return routine(handle, CurrentQueue(handle, direction), args...);
}

// The convention with the queue number tested against the direction's count
// after the handle; a queue out of range is answered bad_queue.
template <auto Entry, typename... Args>
OXA_STATUS ForwardOnQueue(const OXA_FORWARD_ANSWERS<OXA_STATUS>& answers, OXA_STATUS bad_queue,
                          OXA_ADAPTER_HANDLE handle, std::int32_t line, Direction direction,
                          std::uint32_t queue, bool arguments_valid, Args... args) {
  // The handle has to be tested before the queue: for an invalid handle the count is 0, and every
  // queue would then be answered with bad_queue instead of the invalid-handle answer.
  if (!_OxaIsAdapterHandleValid(handle, kSourceFile, line)) return answers.InvalidHandle;
  // With a count of 4, queues 0 to 3 pass and 4 is refused. This runs before the argument test, so
  // a call with both a bad queue and a missing argument is answered with bad_queue.
  if (queue >= QueueCount(handle, direction)) return bad_queue;
  // The rest of the convention, including the argument test and the empty entry, is left to the
  // shared helper, which gets the queue as the entry's first argument after the handle.
  return _OxaForwardOperationWith<Entry>(answers, handle, kSourceFile, line, arguments_valid,
                                         queue, args...);
}

// A timeout of 0 means the default and not "don't wait"; any other value goes through unchanged.
// The three confirming transmit functions use it, so the entries behind them are not handed a 0
// from a caller.
std::uint32_t ConfirmTimeout(std::uint32_t timeout) {
  return timeout == 0 ? OXA_DEFAULT_TRANSMIT_CONFIRM_TIMEOUT : timeout;
}
}  // namespace

// ---------------------------------------------------------------------------
// Resources and units.

OXA_STATUS OxaAllocateTransmitResources(OXA_ADAPTER_HANDLE handle, std::uint32_t count,
                                        void* options) {
  // The options pointer is optional at this level: the argument test is a constant true, so a null
  // goes on to the family's entry.
  return _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::AllocateTransmitResources>(
      handle, kSourceFile, __LINE__, true, count, options);
}

OXA_STATUS OxaAllocateTxBlastResources(OXA_ADAPTER_HANDLE handle, std::uint32_t count,
                                       void* options) {
  // Here options is required, and a null one is answered with the invalid-handle status instead of
  // a parameter error. A caller can't tell the two mistakes apart by the status.
  return _OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::AllocateTxBlastResources>(
      kBadArgumentIsInvalidHandle, handle, kSourceFile, __LINE__, options != nullptr, count,
      options);
}

OXA_STATUS OxaAllocateReceiveResources(OXA_ADAPTER_HANDLE handle, std::uint32_t count,
                                       void* options) {
  return _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::AllocateReceiveResources>(
      handle, kSourceFile, __LINE__, true, count, options);
}

OXA_STATUS OxaFreeTransmitResources(OXA_ADAPTER_HANDLE handle) {
  return _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::FreeTransmitResources>(handle, kSourceFile,
                                                                               __LINE__, true);
}

OXA_STATUS OxaFreeReceiveResources(OXA_ADAPTER_HANDLE handle) {
  return _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::FreeReceiveResources>(handle, kSourceFile,
                                                                              __LINE__, true);
}

OXA_STATUS OxaAllocateReceiveResourcesPerQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue,
                                               std::uint32_t count) {
  // The queue number goes to the entry as the caller gave it. ForwardOnQueue isn't used, so the
  // queue count isn't consulted; the same holds for the per-queue free and for OxaDisableRxQueue.
  return _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::AllocateReceiveResourcesPerQueue>(
      handle, kSourceFile, __LINE__, true, queue, count);
}

OXA_STATUS OxaFreeReceiveResourcesPerQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue) {
  return _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::FreeReceiveResourcesPerQueue>(
      handle, kSourceFile, __LINE__, true, queue);
}

OXA_STATUS OxaDisableRxQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue) {
  return _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::DisableRxQueue>(handle, kSourceFile,
                                                                        __LINE__, true, queue);
}

// Switches the unit through the family first and tells the registered callback only after that
// succeeded, so the callback may rely on the change having been accepted.
OXA_STATUS OxaSetTransmitUnit(OXA_ADAPTER_HANDLE handle, BOOLEAN enable) {
  const OXA_STATUS status = _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::SetTransmitUnit>(
      handle, kSourceFile, __LINE__, true, enable);
  // A failure, including an empty entry, leaves before the callback, so no event is raised for a
  // change that did not happen.
  if (status != OXA_SUCCESS) return status;
  // Runs for enabling and disabling alike, and the callback helper isn't given the enable flag.
  _OxaRunEventCallback(handle, OXA_EVENT_CALLBACK_TRANSMIT_UNIT,
                       "Calling user-registered start event callback.\n");
  return OXA_SUCCESS;
}

// The receive twin of OxaSetTransmitUnit, with the same order: the family's entry, then the
// callback on success only. It raises its own event code, so the two units can be followed
// separately.
OXA_STATUS OxaSetReceiveUnit(OXA_ADAPTER_HANDLE handle, BOOLEAN enable) {
  const OXA_STATUS status = _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::SetReceiveUnit>(
      handle, kSourceFile, __LINE__, true, enable);
  if (status != OXA_SUCCESS) return status;
  _OxaRunEventCallback(handle, OXA_EVENT_CALLBACK_RECEIVE_UNIT,
                       "Calling user-registered start event callback.\n");
  return OXA_SUCCESS;
}

OXA_STATUS OxaSetInterrupts(OXA_ADAPTER_HANDLE handle, BOOLEAN enable) {
  return _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::SetInterrupts>(handle, kSourceFile,
                                                                       __LINE__, true, enable);
}

OXA_STATUS OxaSetResourceCalculationMethod(OXA_ADAPTER_HANDLE handle, std::uint32_t method,
                                           BOOLEAN transmit) {
  // An invalid handle is answered with success here, so a 0 from this function doesn't prove that
  // the method was set. An empty entry is still reported as not implemented.
  return _OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::SetResourceCalculationMethod>(
      kInvalidHandleIsSuccess, handle, kSourceFile, __LINE__, true, method, transmit);
}

std::uint32_t OxaGetResourceCalculationMethod(OXA_ADAPTER_HANDLE handle, BOOLEAN transmit) {
  // Without a status to return, all three failure cases share the value 0, which a caller can't
  // tell from a family that answers 0 itself.
  static constexpr OXA_FORWARD_ANSWERS<std::uint32_t> answers = {0, 0, 0};
  return _OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::GetResourceCalculationMethod>(
      answers, handle, kSourceFile, __LINE__, true, transmit);
}

// ---------------------------------------------------------------------------
// Single packets.

OXA_STATUS OxaTransmitData(OXA_ADAPTER_HANDLE handle, void* buffer, std::uint32_t size,
                           void* options) {
  // Reads the current transmit queue at the moment of the call. It uses the same entry as
  // OxaTransmitDataOnQueue, so a family fills in one routine for both forms.
  return ForwardOnCurrentQueue<&OXA_ADAPTER_OPERATIONS::TransmitData>(
      kStatus, handle, __LINE__, Direction::kTransmit, true, buffer, size, options);
}

OXA_STATUS OxaTransmitDataAndConfirm(OXA_ADAPTER_HANDLE handle, void* buffer, std::uint32_t size,
                                     std::uint32_t timeout, void* options) {
  // The timeout is normalised before forwarding: 0 becomes the default, while for example 50 stays
  // 50.
  return ForwardOnCurrentQueue<&OXA_ADAPTER_OPERATIONS::TransmitDataAndConfirm>(
      kStatus, handle, __LINE__, Direction::kTransmit, true, buffer, size, ConfirmTimeout(timeout),
      options);
}

OXA_STATUS OxaTransmitDataAndDescriptor(OXA_ADAPTER_HANDLE handle, void* buffer,
                                        std::uint32_t size, std::uint32_t option,
                                        void* descriptor) {
  // The entry is the OnQueue one although this function takes no queue; the helper supplies the
  // current queue as its first argument. OxaTransmitDescriptor and OxaReceiveDataAndDescriptor
  // work in the same way.
  return ForwardOnCurrentQueue<&OXA_ADAPTER_OPERATIONS::TransmitDataAndDescriptorOnQueue>(
      kStatus, handle, __LINE__, Direction::kTransmit, true, buffer, size, option, descriptor);
}

OXA_STATUS OxaTransmitDescriptor(OXA_ADAPTER_HANDLE handle, void* descriptor) {
  return ForwardOnCurrentQueue<&OXA_ADAPTER_OPERATIONS::TransmitDescriptorOnQueue>(
      kStatus, handle, __LINE__, Direction::kTransmit, true, descriptor);
}

OXA_STATUS OxaReceiveData(OXA_ADAPTER_HANDLE handle, void* buffer, std::uint32_t* size,
                          std::uint32_t* flags) {
  // The size and flags pointers are handed on without a null test. OxaFlushRxQueue depends on this
  // path's queue form letting nulls through to the entry.
  return ForwardOnCurrentQueue<&OXA_ADAPTER_OPERATIONS::ReceiveData>(
      kStatus, handle, __LINE__, Direction::kReceive, true, buffer, size, flags);
}

OXA_STATUS OxaReceiveDataAndDescriptor(OXA_ADAPTER_HANDLE handle, void* buffer,
                                       std::uint32_t* size, std::uint32_t* flags,
                                       void* descriptor) {
  return ForwardOnCurrentQueue<&OXA_ADAPTER_OPERATIONS::ReceiveDataAndDescriptorOnQueue>(
      kStatus, handle, __LINE__, Direction::kReceive, true, buffer, size, flags, descriptor);
}

OXA_STATUS OxaTransmitDataOnQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue, void* buffer,
                                  std::uint32_t size, void* options) {
  // A queue out of range is answered with the invalid-handle status, as in the other transmit and
  // receive functions that name a queue. Only the entry's own status can say more about the buffer
  // or the options.
  return ForwardOnQueue<&OXA_ADAPTER_OPERATIONS::TransmitData>(
      kStatus, OXA_STATUS_INVALID_ADAPTER_HANDLE, handle, __LINE__, Direction::kTransmit, queue,
      true, buffer, size, options);
}

OXA_STATUS OxaTransmitDataOnQueueAndConfirm(OXA_ADAPTER_HANDLE handle, std::uint32_t queue,
                                            void* buffer, std::uint32_t size,
                                            std::uint32_t timeout, void* options) {
  return ForwardOnQueue<&OXA_ADAPTER_OPERATIONS::TransmitDataAndConfirm>(
      kStatus, OXA_STATUS_INVALID_ADAPTER_HANDLE, handle, __LINE__, Direction::kTransmit, queue,
      true, buffer, size, ConfirmTimeout(timeout), options);
}

OXA_STATUS OxaTransmitDataAndDescriptorOnQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue,
                                               void* buffer, std::uint32_t size,
                                               std::uint32_t option, void* descriptor) {
  return ForwardOnQueue<&OXA_ADAPTER_OPERATIONS::TransmitDataAndDescriptorOnQueue>(
      kStatus, OXA_STATUS_INVALID_ADAPTER_HANDLE, handle, __LINE__, Direction::kTransmit, queue,
      true, buffer, size, option, descriptor);
}

OXA_STATUS OxaTransmitDataAndDescriptorOnQueueAndConfirm(OXA_ADAPTER_HANDLE handle,
                                                         std::uint32_t queue, void* buffer,
                                                         std::uint32_t size, std::uint32_t timeout,
                                                         std::uint32_t option, void* descriptor) {
  // The entry's argument order is queue, buffer, size, timeout, option, descriptor. Timeout and
  // option have the same type, so swapping them would compile without a warning and change the
  // meaning of both.
  return ForwardOnQueue<&OXA_ADAPTER_OPERATIONS::TransmitDataAndDescriptorOnQueueAndConfirm>(
      kStatus, OXA_STATUS_INVALID_ADAPTER_HANDLE, handle, __LINE__, Direction::kTransmit, queue,
      true, buffer, size, ConfirmTimeout(timeout), option, descriptor);
}

OXA_STATUS OxaTransmitDescriptorOnQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue,
                                        void* descriptor) {
  return ForwardOnQueue<&OXA_ADAPTER_OPERATIONS::TransmitDescriptorOnQueue>(
      kStatus, OXA_STATUS_INVALID_ADAPTER_HANDLE, handle, __LINE__, Direction::kTransmit, queue,
      true, descriptor);
}

OXA_STATUS OxaReceiveDataOnQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue, void* buffer,
                                 std::uint32_t* size, std::uint32_t* flags) {
  return ForwardOnQueue<&OXA_ADAPTER_OPERATIONS::ReceiveData>(
      kStatus, OXA_STATUS_INVALID_ADAPTER_HANDLE, handle, __LINE__, Direction::kReceive, queue,
      true, buffer, size, flags);
}

OXA_STATUS OxaReceiveDataAndDescriptorOnQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue,
                                              void* buffer, std::uint32_t* size,
                                              std::uint32_t* flags, void* descriptor) {
  return ForwardOnQueue<&OXA_ADAPTER_OPERATIONS::ReceiveDataAndDescriptorOnQueue>(
      kStatus, OXA_STATUS_INVALID_ADAPTER_HANDLE, handle, __LINE__, Direction::kReceive, queue,
      true, buffer, size, flags, descriptor);
}

OXA_STATUS OxaGetTransmitResourceCount(OXA_ADAPTER_HANDLE handle, std::uint32_t* count) {
  // The count pointer is passed on without a test here, whereas the receive counterpart refuses a
  // null itself.
  return ForwardOnCurrentQueue<&OXA_ADAPTER_OPERATIONS::GetTransmitResourceCount>(
      kStatus, handle, __LINE__, Direction::kTransmit, true, count);
}

OXA_STATUS OxaGetReceiveResourceCount(OXA_ADAPTER_HANDLE handle, std::uint32_t* count) {
  // An invalid handle and a null count are both answered with 1, unlike the transmit counterpart,
  // which reports an invalid handle with its own status.
  return ForwardOnCurrentQueue<&OXA_ADAPTER_OPERATIONS::GetReceiveResourceCount>(
      kInvalidHandleIsBadArgument, handle, __LINE__, Direction::kReceive, count != nullptr, count);
}

OXA_STATUS OxaGetTransmitResourceCountOnQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue,
                                              std::uint32_t* count) {
  return ForwardOnQueue<&OXA_ADAPTER_OPERATIONS::GetTransmitResourceCount>(
      kStatus, OXA_STATUS_INVALID_ADAPTER_HANDLE, handle, __LINE__, Direction::kTransmit, queue,
      true, count);
}

OXA_STATUS OxaGetReceiveResourceCountOnQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue,
                                             std::uint32_t* count) {
  // Invalid handle, queue out of range and null count all give 1, so the three can't be told
  // apart. OxaFlushRxQueue passes this answer on to its own caller.
  return ForwardOnQueue<&OXA_ADAPTER_OPERATIONS::GetReceiveResourceCount>(
      kInvalidHandleIsBadArgument, OXA_INVALID_PARAMETER, handle, __LINE__, Direction::kReceive,
      queue, count != nullptr, count);
}

// Empties a receive queue by taking the packets one at a time through the public per-queue
// functions, so their handle and queue tests apply here as well.
OXA_STATUS OxaFlushRxQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue) {
  std::uint32_t waiting = 0;
  // This first count fixes the number of rounds. With 5 packets waiting the loop receives at most
  // 5, which keeps the function from running on without end while traffic keeps arriving. A bad
  // handle or queue ends the call here.
  OXA_STATUS status = OxaGetReceiveResourceCountOnQueue(handle, queue, &waiting);
  if (status != OXA_SUCCESS) return status;
  // Packets that arrive while draining are left for the caller.
  for (std::uint32_t drained = 0; drained < waiting; ++drained) {
    std::uint32_t count = 0;
    // The count is asked again in each round because something else may have taken packets
    // meanwhile. A count of 0 ends the loop with the success status of this query, so a queue that
    // empties early is no error.
    status = OxaGetReceiveResourceCountOnQueue(handle, queue, &count);
    if (status != OXA_SUCCESS || count == 0) break;
    // Null buffer, size and flags: nothing of the packet is handed back to the caller. The
    // family's receive entry has to accept this form for the flush to work.
    status = OxaReceiveDataOnQueue(handle, queue, nullptr, nullptr, nullptr);
    if (status != OXA_SUCCESS) break;
  }
  // The status of the last call made: success after a full drain or an early empty queue,
  // otherwise the failure that stopped the loop. Packets taken before a failure are not put back.
  return status;
}

// ---------------------------------------------------------------------------
// Packet sets.

OXA_STATUS OxaLoadPackets(OXA_ADAPTER_HANDLE handle, std::uint32_t queue, void* packets,
                          std::uint32_t total_size, std::uint32_t packet_size, void* options) {
  // Every test in this function answers 1, the invalid handle included. The handle comes first
  // because the queue count below would be 0 without a valid one.
  if (!_OxaIsAdapterHandleValid(handle, kSourceFile, __LINE__)) return OXA_INVALID_PARAMETER;
  if (queue >= OxaGetTxQueueCount(handle)) return OXA_INVALID_PARAMETER;
  // packet_size must be known to be nonzero before the remainder is taken further down, where a 0
  // would be a division by zero.
  if (packets == nullptr || options == nullptr || total_size == 0 || packet_size == 0 ||
      packet_size > total_size) {
    return OXA_INVALID_PARAMETER;
  }
  // Starts at 0 because the status of the query is ignored: had it failed, the limit would still
  // be 0 and any packet size would be refused.
  std::uint32_t maximum_frame_size = 0;
  (void)OxaGetMaximumFrameSize(handle, &maximum_frame_size);
  // The set must be a whole number of equal packets. With a limit of 1514, a total of 3000 with
  // packets of 1500 passes as two packets, while packets of 1400 leave a remainder of 200 and are
  // refused.
  if (packet_size > maximum_frame_size || total_size % packet_size != 0) {
    return OXA_INVALID_PARAMETER;
  }
  return _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::LoadPackets>(
      handle, kSourceFile, __LINE__, true, queue, packets, total_size, packet_size, options);
}

OXA_STATUS OxaTransmitPackets(OXA_ADAPTER_HANDLE handle, std::uint32_t queue, void* packets,
                              std::uint32_t first, std::uint32_t second, void* options) {
  // Options is required, but the packets pointer and the two numbers go to the entry untested. A
  // queue out of range is answered with 1 here, not with the invalid-handle status as for single
  // packets.
  return ForwardOnQueue<&OXA_ADAPTER_OPERATIONS::TransmitPackets>(
      kInvalidHandleIsBadArgument, OXA_INVALID_PARAMETER, handle, __LINE__, Direction::kTransmit,
      queue, options != nullptr, packets, first, second, options);
}

OXA_STATUS OxaLoadBlastPackets(OXA_ADAPTER_HANDLE handle, void* packets, std::uint32_t size) {
  // Takes no queue, and neither pointer nor size is tested before the entry is called. An invalid
  // handle is answered with 1.
  return _OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::LoadBlastPackets>(
      kInvalidHandleIsBadArgument, handle, kSourceFile, __LINE__, true, packets, size);
}

OXA_STATUS OxaTransmitBlastPackets(OXA_ADAPTER_HANDLE handle, std::uint32_t count,
                                   void* options) {
  return _OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::TransmitBlastPackets>(
      kInvalidHandleIsBadArgument, handle, kSourceFile, __LINE__, true, count, options);
}

// ---------------------------------------------------------------------------
// Queues, descriptors and modes.

OXA_STATUS OxaSetCurrentTxQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue) {
  // A family without queue selection has selected queue 0 already.
  const OXA_FORWARD_ANSWERS<OXA_STATUS> answers = {
      OXA_STATUS_INVALID_ADAPTER_HANDLE, OXA_INVALID_PARAMETER,
      queue == 0 ? OXA_SUCCESS : OXA_STATUS_NOT_IMPLEMENTED};
  // The answers are built on each call because the empty-entry answer depends on the queue:
  // without an entry, queue 0 gives success and queue 3 gives "not implemented". The number isn't
  // compared with the queue count before the entry sees it.
  return _OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::SetCurrentTxQueue>(
      answers, handle, kSourceFile, __LINE__, true, queue);
}

OXA_STATUS OxaSetCurrentRxQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue) {
  // The same rule as for the transmit side. It agrees with OxaGetCurrentRxQueue, which reports
  // queue 0 when the family has no entry for it.
  const OXA_FORWARD_ANSWERS<OXA_STATUS> answers = {
      OXA_STATUS_INVALID_ADAPTER_HANDLE, OXA_INVALID_PARAMETER,
      queue == 0 ? OXA_SUCCESS : OXA_STATUS_NOT_IMPLEMENTED};
  return _OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::SetCurrentRxQueue>(
      answers, handle, kSourceFile, __LINE__, true, queue);
}

std::uint32_t OxaGetCurrentTxQueue(OXA_ADAPTER_HANDLE handle) {
  // The 0 for an empty entry is a real queue number and is what the current-queue functions then
  // use. The 0 for an invalid handle is only a filler, and the forwarding helper tests the handle
  // before it asks.
  static constexpr OXA_FORWARD_ANSWERS<std::uint32_t> answers = {0, 0, 0};
  return _OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::GetCurrentTxQueue>(
      answers, handle, kSourceFile, __LINE__, true);
}

std::uint32_t OxaGetCurrentRxQueue(OXA_ADAPTER_HANDLE handle) {
  static constexpr OXA_FORWARD_ANSWERS<std::uint32_t> answers = {0, 0, 0};
  return _OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::GetCurrentRxQueue>(
      answers, handle, kSourceFile, __LINE__, true);
}

std::uint32_t OxaGetTxQueueCount(OXA_ADAPTER_HANDLE handle) {
  // An empty entry means one queue, not none, so that queue 0 passes the range test of
  // ForwardOnQueue on a family with a single queue. An invalid handle gives 0.
  static constexpr OXA_FORWARD_ANSWERS<std::uint32_t> answers = {0, 0, 1};
  return _OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::GetTxQueueCount>(
      answers, handle, kSourceFile, __LINE__, true);
}

std::uint32_t OxaGetRxQueueCount(OXA_ADAPTER_HANDLE handle) {
  // Has to follow the same rule as the transmit count: 1 for an empty entry keeps receive queue 0
  // usable, 0 for an invalid handle refuses every number.
  static constexpr OXA_FORWARD_ANSWERS<std::uint32_t> answers = {0, 0, 1};
  return _OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::GetRxQueueCount>(
      answers, handle, kSourceFile, __LINE__, true);
}

OXA_STATUS OxaSetupTxQueueOffload(OXA_ADAPTER_HANDLE handle) {
  return _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::SetupTxQueueOffload>(handle, kSourceFile,
                                                                             __LINE__, true);
}

BOOLEAN OxaIsQueueEnabled(OXA_ADAPTER_HANDLE handle, std::uint32_t queue, BOOLEAN transmit) {
  // FALSE covers a disabled queue as well as an invalid handle and a family without the entry, so
  // it isn't proof that the queue exists.
  static constexpr OXA_FORWARD_ANSWERS<BOOLEAN> answers = {FALSE, FALSE, FALSE};
  return _OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::IsQueueEnabled>(
      answers, handle, kSourceFile, __LINE__, true, queue, transmit);
}

OXA_STATUS OxaGetTransmitDescriptorCount(OXA_ADAPTER_HANDLE handle, std::uint32_t* count) {
  // A null count is answered with the invalid-handle status; the receive counterpart below does
  // the same.
  return _OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::GetTransmitDescriptorCount>(
      kBadArgumentIsInvalidHandle, handle, kSourceFile, __LINE__, count != nullptr, count);
}

OXA_STATUS OxaGetReceiveDescriptorCount(OXA_ADAPTER_HANDLE handle, std::uint32_t* count) {
  return _OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::GetReceiveDescriptorCount>(
      kBadArgumentIsInvalidHandle, handle, kSourceFile, __LINE__, count != nullptr, count);
}

OXA_STATUS OxaGetReceiveQueueRecord(OXA_ADAPTER_HANDLE handle, OXA_RX_QUEUE_RECORD* record) {
  return _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::GetReceiveQueueRecord>(
      handle, kSourceFile, __LINE__, record != nullptr, record);
}

OXA_STATUS OxaGetTransmitQueueRecord(OXA_ADAPTER_HANDLE handle, OXA_TX_QUEUE_RECORD* record) {
  return _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::GetTransmitQueueRecord>(
      handle, kSourceFile, __LINE__, record != nullptr, record);
}

// Asks the per-queue entry first and falls back to the entry without a queue number only for queue
// 0 on a family that has no per-queue entry.
OXA_STATUS OxaGetReceiveQueueRecordOnQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue,
                                           OXA_RX_QUEUE_RECORD* record) {
  const OXA_STATUS status =
      _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::GetReceiveQueueRecordOnQueue>(
          handle, kSourceFile, __LINE__, record != nullptr, queue, record);
  // The status alone isn't enough, since a filled entry may itself answer "not implemented". The
  // entry is therefore looked up again, and only a truly empty one leads to the fallback; a
  // refusal by the family is returned as it is. For other queues the fallback would describe the
  // wrong queue.
  if (status == OXA_STATUS_NOT_IMPLEMENTED && queue == 0 &&
      _OxaGetAdapterOperation<&OXA_ADAPTER_OPERATIONS::GetReceiveQueueRecordOnQueue>(
          handle, kSourceFile, __LINE__) == nullptr) {
    return OxaGetReceiveQueueRecord(handle, record);
  }
  return status;
}

OXA_STATUS OxaGetTransmitQueueRecordOnQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue,
                                            OXA_TX_QUEUE_RECORD* record) {
  const OXA_STATUS status =
      _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::GetTransmitQueueRecordOnQueue>(
          handle, kSourceFile, __LINE__, record != nullptr, queue, record);
  // The same two-part test as on the receive side: queue 0, and an entry that is really empty and
  // didn't merely answer "not implemented".
  if (status == OXA_STATUS_NOT_IMPLEMENTED && queue == 0 &&
      _OxaGetAdapterOperation<&OXA_ADAPTER_OPERATIONS::GetTransmitQueueRecordOnQueue>(
          handle, kSourceFile, __LINE__) == nullptr) {
    return OxaGetTransmitQueueRecord(handle, record);
  }
  return status;
}

void* OxaGetNextTransmitDescriptor(OXA_ADAPTER_HANDLE handle, std::uint32_t queue) {
  // Null stands for an invalid handle, an empty entry or whatever the family means by it, so
  // callers have to test the pointer before use. The queue number isn't range-tested here.
  static constexpr OXA_FORWARD_ANSWERS<void*> answers = {nullptr, nullptr, nullptr};
  return _OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::GetNextTransmitDescriptor>(
      answers, handle, kSourceFile, __LINE__, true, queue);
}

void* OxaGetNextReceiveDescriptor(OXA_ADAPTER_HANDLE handle, std::uint32_t queue) {
  static constexpr OXA_FORWARD_ANSWERS<void*> answers = {nullptr, nullptr, nullptr};
  return _OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::GetNextReceiveDescriptor>(
      answers, handle, kSourceFile, __LINE__, true, queue);
}

OXA_STATUS OxaReturnReceiveDescriptor(OXA_ADAPTER_HANDLE handle, std::uint32_t queue) {
  return _OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::ReturnReceiveDescriptor>(
      kInvalidHandleIsBadArgument, handle, kSourceFile, __LINE__, true, queue);
}

std::uint32_t OxaGetTxMode(OXA_ADAPTER_HANDLE handle) {
  static constexpr OXA_FORWARD_ANSWERS<std::uint32_t> answers = {kUnknownTxMode, kUnknownTxMode,
                                                                 kUnknownTxMode};
  return _OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::GetTxMode>(answers, handle,
                                                                      kSourceFile, __LINE__, true);
}

OXA_STATUS OxaSetTxMode(OXA_ADAPTER_HANDLE handle, std::uint32_t mode) {
  return _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::SetTxMode>(handle, kSourceFile, __LINE__,
                                                                   true, mode);
}

OXA_STATUS OxaSetRxDescriptorType(OXA_ADAPTER_HANDLE handle, std::uint32_t type) {
  // An invalid handle is answered with success, as for the transmit descriptor type below, so the
  // result can't serve as a handle check.
  return _OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::SetRxDescriptorType>(
      kInvalidHandleIsSuccess, handle, kSourceFile, __LINE__, true, type);
}

OXA_STATUS OxaSetTxDescriptorType(OXA_ADAPTER_HANDLE handle, std::uint32_t type) {
  return _OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::SetTxDescriptorType>(
      kInvalidHandleIsSuccess, handle, kSourceFile, __LINE__, true, type);
}

std::uint32_t OxaGetRxDescriptorType(OXA_ADAPTER_HANDLE handle) {
  static constexpr OXA_FORWARD_ANSWERS<std::uint32_t> answers = {0, 0, 0};
  return _OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::GetRxDescriptorType>(
      answers, handle, kSourceFile, __LINE__, true);
}

std::uint32_t OxaGetTxDescriptorType(OXA_ADAPTER_HANDLE handle) {
  static constexpr OXA_FORWARD_ANSWERS<std::uint32_t> answers = {0, 0, 0};
  return _OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::GetTxDescriptorType>(
      answers, handle, kSourceFile, __LINE__, true);
}

std::uint32_t OxaGetTxRxCompletionMode(OXA_ADAPTER_HANDLE handle, BOOLEAN transmit) {
  // Read straight from the adapter record, without a family entry. The 0 for an invalid handle
  // can't be told from a stored mode of 0.
  const OXA_ADAPTER_STRUCTURE* record = _OxaGetValidAdapterStructure(handle, kSourceFile, __LINE__);
  if (record == nullptr) return 0;
  return transmit ? record->TxCompletionMode : record->RxCompletionMode;
}

// Ignores its arguments, so even an invalid handle is answered with 0; the second query does the
// same.
std::uint64_t OxaReservedQueueQuery1(OXA_ADAPTER_HANDLE, std::uint32_t) { return 0; }

std::uint64_t OxaReservedQueueQuery2(OXA_ADAPTER_HANDLE, std::uint32_t, std::uint32_t) {
  return 0;
}

// The record is the source of the answer. The family's entry is called only for its effect on the
// record, and whatever it writes through size is replaced by the record's value afterwards.
OXA_STATUS OxaGetMaximumFrameSize(OXA_ADAPTER_HANDLE handle, std::uint32_t* size) {
  OXA_ADAPTER_STRUCTURE* record = _OxaGetValidAdapterStructure(handle, kSourceFile, __LINE__);
  // A null size is answered like an invalid handle. Past this point the function succeeds, whether
  // or not the family has a refresh entry.
  if (record == nullptr || size == nullptr) return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  const auto refresh = _OxaGetOperation<&OXA_ADAPTER_OPERATIONS::GetMaximumFrameSize>(
      record->Operations);
  // The family refreshes the record's value; its status is not the answer.
  if (refresh != nullptr) (void)refresh(handle, size);
  *size = record->MaximumFrameSize;
  return OXA_SUCCESS;
}

// ---------------------------------------------------------------------------
// Link, media and MAC address.

OXA_STATUS OxaResetLink(OXA_ADAPTER_HANDLE handle, VOSK_LINK_SETTINGS* settings,
                        OXA_LINK_STATE* state) {
  OxaDebugPrint(kResetLinkDebugMask, "Entering OxaResetLink\n");
  // The record is fetched up front because the delay is read from it after the reset; this also
  // keeps an invalid handle from reaching that read.
  OXA_ADAPTER_STRUCTURE* record = _OxaGetValidAdapterStructure(handle, kSourceFile, __LINE__);
  if (record == nullptr) return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  const OXA_STATUS status = _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::ResetLink>(
      handle, kSourceFile, __LINE__, true, settings, state);
  // The wait doesn't depend on the status: a failed reset, or a family without the entry, is
  // delayed as well. A stored delay of 0 skips both the message and the wait.
  if (record->ResetDelay != 0) {
    OxaDebugPrint(kResetDelayDebugMask, "Delaying %d milliseconds requested by OxaSetResetDelay\n",
                  static_cast<int>(record->ResetDelay));
    OxaDelayMilliseconds(record->ResetDelay);
  }
  // The reset's own status, kept across the delay.
  return status;
}

OXA_STATUS OxaGetLinkState(OXA_ADAPTER_HANDLE handle, OXA_LINK_STATE* state) {
  return _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::GetLinkState>(
      handle, kSourceFile, __LINE__, state != nullptr, state);
}

OXA_STATUS OxaGetLinkSettings(OXA_ADAPTER_HANDLE handle, VOSK_LINK_SETTINGS* settings) {
  return _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::GetLinkSettings>(
      handle, kSourceFile, __LINE__, settings != nullptr, settings);
}

OXA_STATUS OxaGetLinkCapabilities(OXA_ADAPTER_HANDLE handle, std::uint32_t* capabilities) {
  return _OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::GetLinkCapabilities>(
      kBadArgumentIsInvalidHandle, handle, kSourceFile, __LINE__, capabilities != nullptr,
      capabilities);
}

BOOLEAN OxaIsLinkStatusChanged(OXA_ADAPTER_HANDLE handle) {
  static constexpr OXA_FORWARD_ANSWERS<BOOLEAN> answers = {FALSE, FALSE, FALSE};
  return _OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::IsLinkStatusChanged>(
      answers, handle, kSourceFile, __LINE__, true);
}

OXA_STATUS OxaGetFlowControlPauseTime(OXA_ADAPTER_HANDLE handle, std::uint32_t* time) {
  return _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::GetFlowControlPauseTime>(
      handle, kSourceFile, __LINE__, time != nullptr, time);
}

OXA_STATUS OxaSetFlowControlPauseTime(OXA_ADAPTER_HANDLE handle, std::uint32_t time) {
  return _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::SetFlowControlPauseTime>(
      handle, kSourceFile, __LINE__, true, time);
}

// Prefers the family's numbering and otherwise derives the port from the LocationWord in the
// record. This fallback needs the record, so the function looks the entry up itself and doesn't
// use the forwarding helper, whose empty-entry answer is a fixed value.
std::uint32_t OxaGetPortNumber(OXA_ADAPTER_HANDLE handle) {
  OXA_ADAPTER_STRUCTURE* record = _OxaGetValidAdapterStructure(handle, kSourceFile, __LINE__);
  if (record == nullptr) return 0;
  const auto routine = _OxaGetOperation<&OXA_ADAPTER_OPERATIONS::GetPortNumber>(record->Operations);
  if (routine == nullptr) return OxaLocationFunction(record->DeviceLocation.LocationWord);
  return routine(handle);
}

OXA_STATUS OxaReadAdapterMacAddress(OXA_ADAPTER_HANDLE handle, std::uint8_t* mac_address) {
  return _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::ReadAdapterMacAddress>(
      handle, kSourceFile, __LINE__, mac_address != nullptr, mac_address);
}

std::uint32_t OxaGetMediaType(OXA_ADAPTER_HANDLE handle) {
  // An invalid handle and an empty entry both count as unknown media, which sends OxaGetLinkMode
  // to its default case.
  static constexpr OXA_FORWARD_ANSWERS<std::uint32_t> answers = {
      OXA_MEDIA_TYPE_UNKNOWN, OXA_MEDIA_TYPE_UNKNOWN, OXA_MEDIA_TYPE_UNKNOWN};
  return _OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::GetMediaType>(
      answers, handle, kSourceFile, __LINE__, true);
}

std::uint32_t OxaGetSfpType(OXA_ADAPTER_HANDLE handle) {
  static constexpr OXA_FORWARD_ANSWERS<std::uint32_t> answers = {kUnknownSfpType, kUnknownSfpType,
                                                                 kUnknownSfpType};
  return _OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::GetSfpType>(answers, handle,
                                                                       kSourceFile, __LINE__, true);
}

OXA_STATUS OxaGetSupportedPhysicalLayers(OXA_ADAPTER_HANDLE handle, std::uint64_t* layers) {
  return _OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::GetSupportedPhysicalLayers>(
      kInvalidHandleIsBadArgument, handle, kSourceFile, __LINE__, layers != nullptr, layers);
}

// Takes the family's link mode if it gives one and otherwise derives a coarse mode from the media
// type. Each mode it produces itself goes through the name registration, whose return value is
// used as the mode code.
std::uint32_t OxaGetLinkMode(OXA_ADAPTER_HANDLE handle) {
  // Registered before the query because the code it returns is both the answer for all failure
  // cases and the value that is compared below.
  const std::uint32_t unknown = OxaRegisterLinkModeName(OXA_LINK_MODE_UNKNOWN, "Unknown");
  const OXA_FORWARD_ANSWERS<std::uint32_t> answers = {unknown, unknown, unknown};
  const std::uint32_t mode = _OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::GetLinkMode>(
      answers, handle, kSourceFile, __LINE__, true);
  // A known mode is final. The handle is tested again because an invalid one also yields the
  // unknown code, and it should end here without a media query.
  if (mode != unknown || !_OxaIsAdapterHandleValid(handle, kSourceFile, __LINE__)) return mode;
  switch (OxaGetMediaType(handle)) {
    case OXA_MEDIA_TYPE_COPPER:
      return OxaRegisterLinkModeName(OXA_LINK_MODE_COPPER, "Copper");
    case OXA_MEDIA_TYPE_FIBER:
      return OxaRegisterLinkModeName(OXA_LINK_MODE_FIBER, "Fiber");
    case OXA_MEDIA_TYPE_SERDES:
      return OxaRegisterLinkModeName(OXA_LINK_MODE_SERDES, "SerDes");
    default:
      return unknown;
  }
}

// Sets a mode only if the family lists it as supported, using two calls to
// OxaGetSupportedLinkModes: one for the number of modes, one for the list.
OXA_STATUS OxaSetLinkMode(OXA_ADAPTER_HANDLE handle, std::uint32_t mode) {
  if (!_OxaIsAdapterHandleValid(handle, kSourceFile, __LINE__)) {
    return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  }
  // The mode already in use is answered with success and the family isn't asked to set it. The
  // comparison uses OxaGetLinkMode, so a mode derived from the media type counts as the current
  // one too.
  if (mode == OxaGetLinkMode(handle)) return OXA_SUCCESS;

  // With a capacity of 0 and no list, this call serves only to learn the count. Its "buffer too
  // small" answer is expected, which is why the status is dropped.
  std::uint32_t count = 0;
  (void)OxaGetSupportedLinkModes(handle, nullptr, &count);
  // At least one element, so that the allocation never has size 0. With 3 modes it takes 12 bytes,
  // with none still 4.
  const std::uint32_t allocated = std::max<std::uint32_t>(count, 1);
  auto* modes = static_cast<std::uint32_t*>(
      OxaAllocateMemory(allocated * sizeof(std::uint32_t), kSourceFile, __LINE__));
  if (modes == nullptr) return OXA_STATUS_INVALID_ADAPTER_HANDLE;

  // Passes count and not allocated, since the query demands an exact match: with no modes, a
  // capacity of 1 would be refused while 0 passes.
  OXA_STATUS status = OxaGetSupportedLinkModes(handle, modes, &count);
  if (status == OXA_SUCCESS) {
    // The bound on allocated keeps the reads inside the buffer whatever count the second query
    // returned.
    for (std::uint32_t index = 0; index < count && index < allocated; ++index) {
      if (modes[index] != mode) continue;
      status = _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::SetLinkMode>(
          handle, kSourceFile, __LINE__, true, mode);
      break;
    }
  }
  // Reached from every path after the allocation, whether the query failed, the mode was found or
  // the setting failed, so the list is freed exactly once.
  OxaFreeMemory(modes, kSourceFile, __LINE__);
  return status;
}

// On entry count holds the capacity of the list in elements, on return the number the family
// reported. Callers ask once with a null list, then again with a list of exactly the number they
// got.
OXA_STATUS OxaGetSupportedLinkModes(OXA_ADAPTER_HANDLE handle, std::uint32_t* list,
                                    std::uint32_t* count) {
  if (count == nullptr) return OXA_STATUS_BUFFER_TOO_SMALL;
  if (!_OxaIsAdapterHandleValid(handle, kSourceFile, __LINE__)) {
    return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  }
  // The capacity is saved before count is cleared, as the family's entry writes its number to the
  // same variable. With an empty entry the caller thus finds 0 there.
  const std::uint32_t capacity = *count;
  *count = 0;
  // The family writes to this local list, so the caller's list stays untouched unless the count
  // matches.
  std::uint32_t modes[OXA_MAX_SUPPORTED_LINK_MODES] = {};
  const OXA_STATUS status = _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::GetSupportedLinkMode>(
      handle, kSourceFile, __LINE__, true, modes, count);
  if (status == OXA_STATUS_NOT_IMPLEMENTED) return status;
  // The capacity must be equal, not merely large enough: with 5 modes, a capacity of 8 is refused
  // just like 3, and count then holds 5 for the next try. This test comes before the family's
  // status is returned, so a mismatch hides another failure.
  if (*count != capacity || list == nullptr) return OXA_STATUS_BUFFER_TOO_SMALL;
  // A family lists at most 128 modes; nothing past the local list is copied.
  std::memcpy(list, modes, std::min(*count, OXA_MAX_SUPPORTED_LINK_MODES) * sizeof(std::uint32_t));
  return status;
}

// Searches the shared name table from the front and stops at the first unused entry, so entries
// must be filled without gaps; a name behind a gap would not be found.
const char* OxaGetLinkModeName(std::uint32_t code) {
  const OXA_LINK_MODE_NAME_ENTRY* table = _OxaGetLinkModeNameTable();
  for (std::uint32_t index = 0; index < OXA_LINK_MODE_NAME_ENTRY_COUNT && table[index].Used != 0;
       ++index) {
    if (table[index].Code == code) return table[index].Name;
  }
  // A code without a table entry has no name, so callers have to test for null before printing it.
  return nullptr;
}
