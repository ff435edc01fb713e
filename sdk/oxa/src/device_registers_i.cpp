// Public adapter API: MAC registers, the MSI-X table BAR, the firmware admin and
// control queues, PHY, mPHY and analog registers, and I2C devices. Each function
// checks the handle and its arguments and calls its operation entry.
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"

namespace {
// Turns calls on an adapter handle into calls of the matching entry in that adapter's operation
// table, so the register, queue, PHY and I2C work itself is done by the device family. The
// forwarding templates take the handle, the source position, one bool that sums up the argument
// checks, and then the arguments for the entry. Functions that return an address, a size or a flag
// supply their own set of fallback answers, because they have no status to report. MAC, PHY and
// mPHY accesses also write a debug line, and the MSI-X accesses first ask for the BAR size to
// bound the index.
constexpr const char kSourceFile[] = "device_i";

// Invalid handle answered with 1 instead of 0xC86A2001.
constexpr OXA_FORWARD_ANSWERS<OXA_STATUS> kInvalidHandleIsBadArgument = {
    OXA_INVALID_PARAMETER, OXA_INVALID_PARAMETER, OXA_STATUS_NOT_IMPLEMENTED};

// Descriptor and its size given; buffer and its size both given or both absent.
bool QueueArgumentsValid(const void* descriptor, std::uint32_t descriptor_size, const void* buffer,
                         std::uint32_t buffer_size) {
  // The descriptor is mandatory, so a null pointer or a zero size fails here whatever the buffer
  // arguments are.
  if (descriptor == nullptr || descriptor_size == 0) return false;
  // Both comparisons must agree. A null buffer with size 0 gives true == true and passes; a null
  // buffer with size 64 gives true == false and a real buffer with size 0 gives false == true, so
  // both are refused.
  return (buffer == nullptr) == (buffer_size == 0);
}

// True when a failure came from the entry (empty or the family's own answer),
// not from the handle and argument checks in front of it: only then is the
// operation's failure line logged, whatever status the family returned.
bool PassedChecks(OXA_ADAPTER_HANDLE handle, bool arguments_valid) {
  // The handle is checked a second time because the status alone cannot tell the cases apart: a
  // family entry may return the same code that the checks use. Callers must pass the same argument
  // condition they gave to the forwarding call, otherwise the failure line appears for the wrong
  // cases.
  return _OxaIsAdapterHandleValid(handle, kSourceFile, __LINE__) && arguments_valid;
}
}  // namespace

// MAC registers.

OXA_STATUS OxaReadMacRegister32(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                                std::uint32_t* value) {
  // A null value pointer and an invalid handle give the same answer here, 1, so a caller cannot
  // tell the two apart from the status. The MAC writes further down use the default answers
  // instead.
  const OXA_STATUS status = _OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::ReadMacRegister32>(
      kInvalidHandleIsBadArgument, handle, kSourceFile, __LINE__, value != nullptr, offset, value);
  // Reading *value is allowed only after success, since a null pointer has been turned into a
  // failure status by the argument check. A failed MAC access leaves no debug line from this
  // function, unlike the PHY functions below.
  if (status == OXA_SUCCESS) {
    OxaDebugPrint(OXA_DEBUG_MAC_READ, "Read  MAC Register offset 0x%08x = 0x%08x\n", offset, *value);
  }
  return status;
}

OXA_STATUS OxaReadMacRegister16(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                                std::uint16_t* value) {
  // The 16-bit read has an entry of its own; it is not cut out of a 32-bit read here, so the
  // offset reaches the family unchanged and without an alignment check.
  const OXA_STATUS status = _OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::ReadMacRegister16>(
      kInvalidHandleIsBadArgument, handle, kSourceFile, __LINE__, value != nullptr, offset, value);
  if (status == OXA_SUCCESS) {
    OxaDebugPrint(OXA_DEBUG_MAC_READ, "Read MAC Register (16-bit) offset 0x%08x = 0x%04x\n", offset,
                  *value);
  }
  return status;
}

OXA_STATUS OxaReadMacRegister8(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint8_t* value) {
  // Same path as the wider reads, with a byte-sized result. The offset is not checked against the
  // size of the register space.
  const OXA_STATUS status = _OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::ReadMacRegister8>(
      kInvalidHandleIsBadArgument, handle, kSourceFile, __LINE__, value != nullptr, offset, value);
  if (status == OXA_SUCCESS) {
    OxaDebugPrint(OXA_DEBUG_MAC_READ, "Read MAC Register (8-bit) offset 0x%08x = 0x%02x\n", offset,
                  *value);
  }
  return status;
}

OXA_STATUS OxaWriteMacRegister32(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                                 std::uint32_t value) {
  // There is no pointer to check, so the argument condition is simply true and only the handle or
  // the entry can make the call fail. An invalid handle gets the default 0xC86A2001 here, not the
  // 1 that the MAC reads return.
  const OXA_STATUS status = _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::WriteMacRegister32>(
      handle, kSourceFile, __LINE__, true, offset, value);
  // The line is written after the entry has reported success, so the log holds completed writes
  // and not attempts. It shows the value that was passed in, not one read back from the register.
  if (status == OXA_SUCCESS) {
    OxaDebugPrint(OXA_DEBUG_MAC_WRITE, "Write MAC Register offset 0x%08x = 0x%08x\n", offset, value);
  }
  return status;
}

OXA_STATUS OxaWriteMacRegister16(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                                 std::uint16_t value) {
  const OXA_STATUS status = _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::WriteMacRegister16>(
      handle, kSourceFile, __LINE__, true, offset, value);
  if (status == OXA_SUCCESS) {
    OxaDebugPrint(OXA_DEBUG_MAC_WRITE, "Write MAC Register (16-bit) offset 0x%08x = 0x%04x\n", offset,
                  value);
  }
  return status;
}

OXA_STATUS OxaWriteMacRegister8(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint8_t value) {
  const OXA_STATUS status = _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::WriteMacRegister8>(
      handle, kSourceFile, __LINE__, true, offset, value);
  if (status == OXA_SUCCESS) {
    OxaDebugPrint(OXA_DEBUG_MAC_WRITE, "Write MAC Register (8-bit) offset 0x%08x = 0x%02x\n", offset,
                  value);
  }
  return status;
}

OXA_STATUS OxaReadIndirectRegister(OXA_ADAPTER_HANDLE handle, std::uint32_t reg,
                                   std::uint32_t* value) {
  // Indirect accesses return the entry's status without a debug line of their own.
  return _OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::ReadIndirectRegister>(
      kInvalidHandleIsBadArgument, handle, kSourceFile, __LINE__, value != nullptr, reg, value);
}

OXA_STATUS OxaWriteIndirectRegister(OXA_ADAPTER_HANDLE handle, std::uint32_t reg,
                                    std::uint32_t value) {
  // This write answers an invalid handle with 1, like the indirect read and unlike the direct MAC
  // writes. Code that compares status values has to keep the two groups apart.
  return _OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::WriteIndirectRegister>(
      kInvalidHandleIsBadArgument, handle, kSourceFile, __LINE__, true, reg, value);
}

void* OxaGetRegisterSetAddress(OXA_ADAPTER_HANDLE handle, std::uint64_t* physical) {
  // All three fallback answers are null, so an invalid handle and an empty entry look the same to
  // the caller. The physical pointer is not checked and reaches the entry as given, null included.
  static constexpr OXA_FORWARD_ANSWERS<void*> answers = {nullptr, nullptr, nullptr};
  return _OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::GetRegisterSetAddress>(
      answers, handle, kSourceFile, __LINE__, true, physical);
}

OXA_STATUS OxaSetRegisterAccessMethod(OXA_ADAPTER_HANDLE handle, std::uint32_t method,
                                      std::uint32_t selector) {
  return _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::SetRegisterAccessMethod>(
      handle, kSourceFile, __LINE__, true, method, selector);
}

std::uint64_t OxaGetIoBarAddress(OXA_ADAPTER_HANDLE handle) {
  // Zero stands for every failure in front of the entry, because the return value is the address
  // itself and leaves no room for a status.
  static constexpr OXA_FORWARD_ANSWERS<std::uint64_t> answers = {0, 0, 0};
  return _OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::GetIoBarAddress>(answers, handle,
                                                                            kSourceFile, __LINE__, true);
}

void OxaGetIoBaseFromDeviceInfo(OXA_ADAPTER_HANDLE /*handle*/, const OXA_DEVICE_INFO* info,
                                std::uint64_t* io_base) {
  // The handle is ignored and no operation entry is involved: the result comes from the device
  // information alone, so this also works before an adapter is open. With a null io_base there is
  // nowhere to put the result and the call does nothing. The mask keeps the low 16 bits, for
  // example 0x1F000 becomes 0xF000.
  if (io_base == nullptr) return;
  // The I/O port base: the first I/O-space resource, 16 bits wide.
  *io_base = OxaGetDeviceResourceAddress(info, 0, OXA_RESOURCE_IO) & 0xFFFF;
}

BOOLEAN OxaHasSbGemdrakAccess(OXA_ADAPTER_HANDLE handle) {
  // The flag is read straight from the adapter record and not through the operation table, so an
  // empty entry plays no part. An invalid handle yields no record and reads as no access.
  OXA_ADAPTER_STRUCTURE* record = _OxaGetValidAdapterStructure(handle, kSourceFile, __LINE__);
  return record != nullptr ? record->SidebandAccess : FALSE;
}

// MSI-X table BAR.

std::uint32_t OxaGetMsixBarSize(OXA_ADAPTER_HANDLE handle) {
  // Zero means an invalid handle or a family without this entry. The two MSI-X accessors below
  // rely on that and treat a size of 0 as not implemented.
  static constexpr OXA_FORWARD_ANSWERS<std::uint32_t> answers = {0, 0, 0};
  return _OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::GetMsixBarSize>(answers, handle,
                                                                           kSourceFile, __LINE__, true);
}

OXA_STATUS OxaReadMsixBarRegister32(OXA_ADAPTER_HANDLE handle, std::uint32_t index,
                                    std::uint32_t* value) {
  // This check has to come before the size query. For an invalid handle OxaGetMsixBarSize returns
  // 0, and the caller would then be told that the operation is not implemented instead of that the
  // handle is bad.
  if (!_OxaIsAdapterHandleValid(handle, kSourceFile, __LINE__)) {
    return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  }
  // The size is widened to 64 bits to match the bounds calculation below.
  const std::uint64_t size = OxaGetMsixBarSize(handle);
  // This comes before the argument check, so a null value pointer on an adapter without an MSI-X
  // BAR size also gets the not implemented status.
  if (size == 0) return OXA_STATUS_NOT_IMPLEMENTED;
  // The index counts 32-bit registers, not bytes. With a size of 0x4000, index 0xFFF starts at
  // byte 0x3FFC and passes, while 0x1000 starts at 0x4000 and is refused. The product is formed in
  // 64 bits because in 32 bits index 0x40000000 times 4 would wrap to 0 and pass the test.
  return _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::ReadMsixBarRegister32>(
      handle, kSourceFile, __LINE__, std::uint64_t{index} * 4 < size && value != nullptr, index,
      value);
}

OXA_STATUS OxaWriteMsixBarRegister32(OXA_ADAPTER_HANDLE handle, std::uint32_t index,
                                     std::uint32_t value) {
  // As in the read, an invalid handle must be answered before the size query hides it behind a
  // size of 0.
  if (!_OxaIsAdapterHandleValid(handle, kSourceFile, __LINE__)) {
    return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  }
  const std::uint64_t size = OxaGetMsixBarSize(handle);
  if (size == 0) return OXA_STATUS_NOT_IMPLEMENTED;
  // Same bound as the read: the byte position of the register must lie below the BAR size. The
  // entry receives the register index, not the byte position.
  return _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::WriteMsixBarRegister32>(
      handle, kSourceFile, __LINE__, std::uint64_t{index} * 4 < size, index, value);
}

// Admin and control queues.

OXA_STATUS OxaInitializeAdminQ(OXA_ADAPTER_HANDLE handle, std::uint32_t setting) {
  // A setting of 0 is refused before the family is called; any other value is passed on without
  // interpretation.
  return _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::InitializeAdminQ>(handle, kSourceFile,
                                                                          __LINE__, setting != 0, setting);
}

OXA_STATUS OxaShutdownAdminQ(OXA_ADAPTER_HANDLE handle) {
  return _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::ShutdownAdminQ>(handle, kSourceFile, __LINE__,
                                                                        true);
}

OXA_STATUS OxaSendAdminQCmd(OXA_ADAPTER_HANDLE handle, void* descriptor,
                            std::uint32_t descriptor_size, void* buffer, std::uint32_t buffer_size,
                            std::uint32_t option) {
  // Only the descriptor is checked here. The buffer and its size go to the entry as given, even
  // when just one of them is set, whereas the control queue send and both receive functions demand
  // that they match.
  return _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::SendAdminQCmd>(
      handle, kSourceFile, __LINE__, descriptor != nullptr && descriptor_size != 0, descriptor,
      descriptor_size, buffer, buffer_size, option);
}

OXA_STATUS OxaCleanAdminQ(OXA_ADAPTER_HANDLE handle) {
  return _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::CleanAdminQ>(handle, kSourceFile, __LINE__,
                                                                     true);
}

OXA_STATUS OxaReceiveAdminQCmd(OXA_ADAPTER_HANDLE handle, void* descriptor,
                               std::uint32_t descriptor_size, void* buffer,
                               std::uint32_t buffer_size, std::uint32_t* out) {
  // The out pointer is not part of the check, so a null one reaches the family's entry.
  return _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::ReceiveAdminQCmd>(
      handle, kSourceFile, __LINE__,
      QueueArgumentsValid(descriptor, descriptor_size, buffer, buffer_size), descriptor,
      descriptor_size, buffer, buffer_size, out);
}

OXA_STATUS OxaInitializeControlQ(OXA_ADAPTER_HANDLE handle, std::uint32_t queue_type,
                                 std::uint32_t setting) {
  // Only the setting is tested, as for the admin queue. The queue type is not checked against a
  // range; an unknown type is left to the entry.
  return _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::InitializeControlQ>(
      handle, kSourceFile, __LINE__, setting != 0, queue_type, setting);
}

OXA_STATUS OxaShutdownControlQ(OXA_ADAPTER_HANDLE handle, std::uint32_t queue_type) {
  return _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::ShutdownControlQ>(handle, kSourceFile,
                                                                          __LINE__, true, queue_type);
}

OXA_STATUS OxaSendControlQCmd(OXA_ADAPTER_HANDLE handle, std::uint32_t queue_type,
                              void* descriptor, std::uint32_t descriptor_size, void* buffer,
                              std::uint32_t buffer_size, std::uint32_t option) {
  // Descriptor and buffer rules are those of QueueArgumentsValid, so a command without data must
  // pass both a null buffer and size 0. The option is handed on unchecked.
  return _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::SendControlQCmd>(
      handle, kSourceFile, __LINE__,
      QueueArgumentsValid(descriptor, descriptor_size, buffer, buffer_size), queue_type,
      descriptor, descriptor_size, buffer, buffer_size, option);
}

OXA_STATUS OxaCleanControlQ(OXA_ADAPTER_HANDLE handle, std::uint32_t queue_type) {
  return _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::CleanControlQ>(handle, kSourceFile, __LINE__,
                                                                       true, queue_type);
}

OXA_STATUS OxaReceiveControlQCmd(OXA_ADAPTER_HANDLE handle, std::uint32_t queue_type,
                                 void* descriptor, std::uint32_t descriptor_size, void* buffer,
                                 std::uint32_t buffer_size, std::uint32_t* out) {
  // Follows the same argument rules as the send. The out pointer is again forwarded without a
  // check.
  return _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::ReceiveControlQCmd>(
      handle, kSourceFile, __LINE__,
      QueueArgumentsValid(descriptor, descriptor_size, buffer, buffer_size), queue_type,
      descriptor, descriptor_size, buffer, buffer_size, out);
}

BOOLEAN OxaIsControlQSupported(OXA_ADAPTER_HANDLE handle, std::uint32_t queue_type) {
  // The handle is tested here, ahead of the forwarding call, so that a bad one leaves a debug line
  // with the pointer in it. The FALSE returned would otherwise look like an ordinary unsupported
  // queue.
  if (!_OxaIsAdapterHandleValid(handle, kSourceFile, __LINE__)) {
    OxaDebugPrintWithLocation(OXA_DEBUG_INVALID_HANDLE, "OxaIsControlQSupported", __LINE__,
                              "Adapter handle is invalid: %p\n", static_cast<void*>(handle));
    return FALSE;
  }
  // An empty entry also answers FALSE, so a family that does not fill it reports every queue type
  // as unsupported.
  static constexpr OXA_FORWARD_ANSWERS<BOOLEAN> answers = {FALSE, FALSE, FALSE};
  return _OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::IsControlQSupported>(
      answers, handle, kSourceFile, __LINE__, true, queue_type);
}

// PHY, mPHY and analog registers.

std::int32_t OxaGetPhyAddress(OXA_ADAPTER_HANDLE handle) {
  // The fallback is -1 and not 0, because 0 is a valid PHY address on an MDIO bus. Callers must
  // test for a negative result before using it as an address.
  static constexpr OXA_FORWARD_ANSWERS<std::int32_t> answers = {-1, -1, -1};
  return _OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::GetPhyAddress>(answers, handle,
                                                                          kSourceFile, __LINE__, true);
}

OXA_STATUS OxaSetPhyAddress(OXA_ADAPTER_HANDLE handle, std::uint32_t address) {
  return _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::SetPhyAddress>(handle, kSourceFile, __LINE__,
                                                                       true, address);
}

OXA_STATUS OxaSetPhyMdioDevice(OXA_ADAPTER_HANDLE handle, std::uint32_t device) {
  return _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::SetPhyMdioDevice>(handle, kSourceFile,
                                                                          __LINE__, true, device);
}

OXA_STATUS OxaGetPhyId(OXA_ADAPTER_HANDLE handle, std::uint32_t* id) {
  return _OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::GetPhyId>(
      kInvalidHandleIsBadArgument, handle, kSourceFile, __LINE__, id != nullptr, id);
}

OXA_STATUS OxaGetPhyIdHighWord(OXA_ADAPTER_HANDLE handle, std::uint16_t* high_word) {
  // The checks are made here because the status of the inner call is dropped; without them a bad
  // handle would end in success.
  if (!_OxaIsAdapterHandleValid(handle, kSourceFile, __LINE__) || high_word == nullptr) {
    return OXA_INVALID_PARAMETER;
  }
  // The ID starts at 0 so that an entry that is empty or fails without writing leaves a defined
  // value. The caller then gets success with a high word of 0. An ID of 0x12345678 gives 0x1234.
  std::uint32_t id = 0;
  (void)OxaGetPhyId(handle, &id);
  *high_word = static_cast<std::uint16_t>(id >> 16);
  return OXA_SUCCESS;
}

OXA_STATUS OxaReadPhyRegister16(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                                std::uint16_t* value) {
  // A PHY read answers an invalid handle with the default status, whereas OxaGetPhyId above
  // answers with 1.
  const OXA_STATUS status = _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::ReadPhyRegister16>(
      handle, kSourceFile, __LINE__, value != nullptr, offset, value);
  // Three outcomes are kept apart: success logs the value, a failure from the entry logs the
  // offset, and a refused handle or null pointer logs neither line. *value may be read only in the
  // first branch.
  if (status == OXA_SUCCESS) {
    OxaDebugPrint(OXA_DEBUG_PHY_READ, "Read PHY Register offset 0x%08x = 0x%04x\n", offset, *value);
  } else if (PassedChecks(handle, value != nullptr)) {
    OxaDebugPrint(OXA_DEBUG_PHY_READ, "FAILED to read PHY Register offset 0x%08x\n", offset);
  }
  return status;
}

OXA_STATUS OxaReadPhyRegister16Ex(OXA_ADAPTER_HANDLE handle, std::uint32_t page,
                                  std::uint32_t offset, std::uint16_t* value) {
  // The page is a separate argument of its own entry. It is not merged into the offset, and
  // neither is range checked here.
  const OXA_STATUS status = _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::ReadPhyRegister16Ex>(
      handle, kSourceFile, __LINE__, value != nullptr, page, offset, value);
  if (status == OXA_SUCCESS) {
    OxaDebugPrint(OXA_DEBUG_PHY_READ, "Read PHY Register page 0x%04x, offset 0x%08x = 0x%04x\n", page,
                  offset, *value);
  } else if (PassedChecks(handle, value != nullptr)) {
    OxaDebugPrint(OXA_DEBUG_PHY_READ, "FAILED to read PHY Register page 0x%04x, offset 0x%08x\n",
                  page, offset);
  }
  return status;
}

OXA_STATUS OxaWritePhyRegister16(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                                 std::uint16_t value) {
  // With no pointer argument the condition is true both here and in PassedChecks below; the two
  // have to stay the same.
  const OXA_STATUS status = _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::WritePhyRegister16>(
      handle, kSourceFile, __LINE__, true, offset, value);
  if (status == OXA_SUCCESS) {
    OxaDebugPrint(OXA_DEBUG_PHY_WRITE, "Write PHY Register offset 0x%08x = 0x%04x\n", offset, value);
  } else if (PassedChecks(handle, true)) {
    OxaDebugPrint(OXA_DEBUG_PHY_WRITE, "FAILED to Write PHY Register offset 0x%08x\n", offset);
  }
  return status;
}

OXA_STATUS OxaWritePhyRegister16Ex(OXA_ADAPTER_HANDLE handle, std::uint32_t page,
                                   std::uint32_t offset, std::uint16_t value) {
  const OXA_STATUS status = _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::WritePhyRegister16Ex>(
      handle, kSourceFile, __LINE__, true, page, offset, value);
  if (status == OXA_SUCCESS) {
    OxaDebugPrint(OXA_DEBUG_PHY_WRITE, "Write PHY Register page 0x%04x, offset 0x%08x = 0x%04x\n",
                  page, offset, value);
  } else if (PassedChecks(handle, true)) {
    OxaDebugPrint(OXA_DEBUG_PHY_WRITE, "FAILED to Write PHY Register page 0x%04x, offset 0x%08x\n",
                  page, offset);
  }
  return status;
}

OXA_STATUS OxaReadMphyRegister(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                               std::uint32_t* value) {
  const OXA_STATUS status = _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::ReadMphyRegister>(
      handle, kSourceFile, __LINE__, value != nullptr, offset, value);
  if (status == OXA_SUCCESS) {
    // An mPHY value has 32 bits, but %04x sets only a minimum width: 0x12 prints as 0x0012 and
    // 0x12345 prints in full as 0x12345.
    OxaDebugPrint(OXA_DEBUG_PHY_READ, "Read mPHY Register offset 0x%08x = 0x%04x\n", offset, *value);
  } else if (PassedChecks(handle, value != nullptr)) {
    OxaDebugPrint(OXA_DEBUG_PHY_READ, "FAILED to read mPHY Register offset 0x%08x\n", offset);
  }
  return status;
}

OXA_STATUS OxaWriteMphyRegister(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                                std::uint32_t value, std::uint8_t option) {
  // The option goes to the entry but does not appear in either debug line.
  const OXA_STATUS status = _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::WriteMphyRegister>(
      handle, kSourceFile, __LINE__, true, offset, value, option);
  if (status == OXA_SUCCESS) {
    OxaDebugPrint(OXA_DEBUG_PHY_WRITE, "Write mPHY Register offset 0x%08x = 0x%04x\n", offset, value);
  } else if (PassedChecks(handle, true)) {
    OxaDebugPrint(OXA_DEBUG_PHY_WRITE, "FAILED to Write mPHY Register offset 0x%08x\n", offset);
  }
  return status;
}

OXA_STATUS OxaReadAnalogRegister8(OXA_ADAPTER_HANDLE handle, std::uint32_t reg,
                                  std::uint32_t selector, std::uint8_t* value) {
  // Analog accesses write no debug line here; the status is the only trace of a failure.
  return _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::ReadAnalogRegister8>(
      handle, kSourceFile, __LINE__, value != nullptr, reg, selector, value);
}

OXA_STATUS OxaWriteAnalogRegister8(OXA_ADAPTER_HANDLE handle, std::uint32_t reg,
                                   std::uint32_t selector, std::uint8_t value) {
  return _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::WriteAnalogRegister8>(
      handle, kSourceFile, __LINE__, true, reg, selector, value);
}

OXA_STATUS OxaGetPhyFirmwareVersion(OXA_ADAPTER_HANDLE handle, std::uint32_t* version) {
  return _OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::GetPhyFirmwareVersion>(
      kInvalidHandleIsBadArgument, handle, kSourceFile, __LINE__, version != nullptr, version);
}

OXA_STATUS OxaGetPhyFirmwareVersionEx(OXA_ADAPTER_HANDLE handle, std::uint32_t selector,
                                      std::uint32_t* version) {
  return _OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::GetPhyFirmwareVersionEx>(
      kInvalidHandleIsBadArgument, handle, kSourceFile, __LINE__, version != nullptr, selector,
      version);
}

OXA_STATUS OxaGetPhyFirmwareVersionString(OXA_ADAPTER_HANDLE handle, std::uint32_t selector,
                                          char* buffer, std::uint32_t size) {
  // Only the buffer pointer is checked. The size is passed on as it is, so a size of 0 also
  // reaches the entry, which has to keep within it.
  return _OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::GetPhyFirmwareVersionString>(
      kInvalidHandleIsBadArgument, handle, kSourceFile, __LINE__, buffer != nullptr, selector,
      buffer, size);
}

// I2C.

OXA_STATUS OxaReadI2CEeprom8(OXA_ADAPTER_HANDLE handle, std::uint8_t offset, std::uint8_t* value) {
  // The 8-bit offset limits this access to positions 0 to 255, and no device address is taken,
  // unlike OxaReadI2CByte below.
  return _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::ReadI2CEeprom8>(
      handle, kSourceFile, __LINE__, value != nullptr, offset, value);
}

OXA_STATUS OxaWriteI2CEeprom8(OXA_ADAPTER_HANDLE handle, std::uint8_t offset, std::uint8_t value) {
  return _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::WriteI2CEeprom8>(handle, kSourceFile,
                                                                         __LINE__, true, offset, value);
}

OXA_STATUS OxaReadI2CByte(OXA_ADAPTER_HANDLE handle, std::uint8_t device, std::uint8_t offset,
                          std::uint8_t* value) {
  return _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::ReadI2CByte>(
      handle, kSourceFile, __LINE__, value != nullptr, device, offset, value);
}

OXA_STATUS OxaWriteI2CByte(OXA_ADAPTER_HANDLE handle, std::uint8_t device, std::uint8_t offset,
                           std::uint8_t value) {
  return _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::WriteI2CByte>(
      handle, kSourceFile, __LINE__, true, device, offset, value);
}

OXA_STATUS OxaReadI2CByteByMdioPort(OXA_ADAPTER_HANDLE handle, std::uint8_t port,
                                    std::uint8_t device, std::uint8_t offset, std::uint8_t* value) {
  // The port is a plain argument of this entry and is not compared with the address set through
  // OxaSetPhyAddress.
  return _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::ReadI2CByteByMdioPort>(
      handle, kSourceFile, __LINE__, value != nullptr, port, device, offset, value);
}

OXA_STATUS OxaReadI2CCombined(OXA_ADAPTER_HANDLE handle, std::uint16_t reg, std::uint16_t* value,
                              std::uint8_t device) {
  // The device comes last here, after the value pointer, while the byte functions above take it
  // before the offset. The order matches the entry's argument list, and since integer types
  // convert silently, swapped arguments may still compile.
  return _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::ReadI2CCombined>(
      handle, kSourceFile, __LINE__, value != nullptr, reg, value, device);
}

OXA_STATUS OxaWriteI2CCombined(OXA_ADAPTER_HANDLE handle, std::uint16_t reg, std::uint16_t value,
                               std::uint8_t device) {
  return _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::WriteI2CCombined>(
      handle, kSourceFile, __LINE__, true, reg, value, device);
}
