// The revision-0 Sulvek's ring routines: the rings hold every descriptor
// software writes bitwise complemented (buffer address included), while the
// hardware writes back plain. These entries run the shared paths in their
// complemented form; the addresses in the queue registers stay plain.
#include "sdk/oxa/adapters/module3/varn_txrx.h"

#include "sdk/oxa/src/devicequeue_i.h"

namespace {

constexpr std::uint32_t kFctrlPromiscuous = 0x300;
constexpr std::uint32_t kPoolingControl = 0x581C;
constexpr std::uint32_t kReceiveDmaControl = 0x2F00;

// The bits in clear are removed before those in set are added, so a bit named in both ends up set.
// With clear 0x2 and set 0x1, a register holding 0x6 becomes 0x5. The read and the write are two
// separate register accesses, so a change made to the same register between them is lost.
void Change(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t clear, std::uint32_t set) {
  _OxaVarnWriteRegister(handle, offset, (_OxaVarnReadRegister(handle, offset) & ~clear) | set);
}

}  // namespace

OXA_STATUS _OxaVarnSulvekRev0ReturnReceiveDescriptor(OXA_ADAPTER_HANDLE handle, std::uint32_t q, std::uint32_t i) {
  return _OxaVarnGiveBack(handle, q, i, VarnRingForm::kComplemented);
}

OXA_STATUS _OxaVarnSulvekRev0ConfirmTransmit(OXA_ADAPTER_HANDLE handle, OXA_TX_QUEUE_RECORD* queue,
                                             std::uint32_t tries, std::uint32_t q) {
  return _OxaVarnConfirm(handle, queue, tries, q, VarnRingForm::kComplemented);
}

OXA_STATUS _OxaVarnSulvekRev0TransmitDataAndConfirm(OXA_ADAPTER_HANDLE handle, std::uint32_t q, void* data,
                                                    std::uint32_t length, std::uint32_t tries, void* flags) {
  // The data is queued first. If that fails, the function returns at once, because waiting for the
  // completion of a descriptor that was not queued would use up the tries for nothing.
  const OXA_STATUS status = _OxaVarnTransmitData(handle, q, data, length, flags);
  if (status != OXA_SUCCESS) return status;
  // The confirm step works on the queue's record, not its index alone, so the record is looked up
  // here. tries matters to this step only; queueing does not use it.
  return _OxaVarnSulvekRev0ConfirmTransmit(handle, _OxaVarnTxQueue(handle, q), tries, q);
}

OXA_STATUS _OxaVarnSulvekRev0LoadPackets(OXA_ADAPTER_HANDLE handle, std::uint32_t q, void* packets,
                                         std::uint32_t total_size, std::uint32_t packet_size, void* count) {
  return _OxaVarnLoad(handle, q, packets, total_size, packet_size, count, VarnRingForm::kComplemented);
}

OXA_STATUS _OxaVarnSulvekRev0TransmitPackets(OXA_ADAPTER_HANDLE handle, std::uint32_t q, void* packets,
                                             std::uint32_t total_size, std::uint32_t packet_size, void* count) {
  return _OxaVarnHandOver(handle, q, packets, total_size, packet_size, count, VarnRingForm::kComplemented);
}

// The unnamed fifth parameter is accepted and ignored. It keeps its place in the signature, so
// callers must still pass a value there.
OXA_STATUS _OxaVarnSulvekRev0TransmitDataAndDescriptorOnQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t q,
                                                              void* data, std::uint32_t length, std::uint32_t,
                                                              void* descriptor) {
  return _OxaVarnSendDescriptor(handle, q, data, length, descriptor, VarnRingForm::kComplemented);
}

OXA_STATUS _OxaVarnSulvekRev0ReceiveDataAndDescriptorOnQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t q,
                                                             void* buffer, std::uint32_t* length,
                                                             std::uint32_t* flags, void* descriptor) {
  return _OxaVarnReceive(handle, q, buffer, length, flags, descriptor, VarnRingForm::kComplemented);
}

OXA_STATUS _OxaVarnSulvekRev0GetReceiveResourceCount(OXA_ADAPTER_HANDLE handle, std::uint32_t q,
                                                     std::uint32_t* count) {
  return _OxaVarnCountReady(handle, q, count, VarnRingForm::kComplemented);
}

OXA_STATUS _OxaVarnSulvekRev0TransmitDescriptorCountOnQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t q,
                                                            std::uint32_t* count) {
  return _OxaVarnCountFreeDescriptors(handle, q, count, VarnRingForm::kComplemented);
}

// Pools on the revision-0 part: no receive address is given a pool.
OXA_STATUS _OxaVarnSulvekRev0EnablePlaxen(OXA_ADAPTER_HANDLE handle, BOOLEAN enable) {
  if (enable) {
    // Clears bits 8 and 9 (0x300). Turning pools off does not set them again, so a caller that
    // wants promiscuous reception afterwards has to ask for it anew.
    Change(handle, VARN_FCTRL, kFctrlPromiscuous, 0);
    // Bit 0 goes on and bit 1 goes off in a single register write, so the hardware sees no state
    // in between.
    Change(handle, kPoolingControl, 0x2, 0x1);
    Change(handle, kReceiveDmaControl, 0, 0x20);
  } else {
    // Only bit 0 is touched here. Bit 1, which enabling cleared, stays clear.
    Change(handle, kPoolingControl, 0x1, 0);
    Change(handle, kReceiveDmaControl, 0x20, 0);
  }
  return OXA_SUCCESS;
}
