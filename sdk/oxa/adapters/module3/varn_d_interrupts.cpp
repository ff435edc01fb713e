// The 10G family's interrupt tests: the MSI test (the library's generic MSI
// test over this family's cause registers), and the MSI-X tests: every
// vector raised through the cause-set register must write its message into
// its slot of a DMA page; Sulvek then repeats that with auto-clear on, later
// generations raise each vector while it is masked and expect the pending
// message once it is unmasked, with auto-clear leaving no cause behind.
#include <cstring>

#include "diagnostics/src/voskapi_features.h"
#include "diagnostics/src/voskdiag_interrupts.h"
#include "sdk/oxa/adapters/module3/varn_d.h"
#include "sdk/oxa/adapters/module3/varn_i.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/pci_i.h"
#include "sdk/oxa/src/strings.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

namespace {

constexpr const char kSource[] = "varn_d_interrupts.cpp";

// Interrupt registers.
constexpr std::uint32_t kCause = 0x0800;       // read clears
// Writing a cause bit here raises that interrupt from software, which is how the tests trigger a
// vector without traffic.
constexpr std::uint32_t kCauseSet = 0x0808;
// Causes with their bit set here are cleared by the hardware when the interrupt is sent, without a
// read of the cause register.
constexpr std::uint32_t kAutoClear = 0x0810;
// Enabling and disabling use separate registers: the tested vectors' bits are written here, and
// all ones to kMaskClear to mask everything.
constexpr std::uint32_t kMaskSet = 0x0880;
constexpr std::uint32_t kMaskClear = 0x0888;
constexpr std::uint32_t kGeneralControl = 0x0898;
constexpr std::uint32_t kThrottle = 0x0900;    // + 4 per vector
// Read for the debug line alone; the verdict rests on the message slots and the cause register.
constexpr std::uint32_t kPendingBits = 0x11068;

// General control bits: 30 for MSI; 31, 30 and 4 for MSI-X.
constexpr std::uint32_t kGeneralMsi = 0x40000000u;
constexpr std::uint32_t kGeneralMsix = 0xC0000010u;

// Room for 128 table entries of 16 bytes.
constexpr std::uint32_t kSaveAreaBytes = 2048;
// An MSI-X table entry is four words: message address low, address high, message data and vector
// control.
constexpr std::uint32_t kEntryDwords = 4;
constexpr std::uint32_t kControlDword = 3;
constexpr std::uint32_t kVectorMasked = 1;
// Differs from a vector's message, the complement of its cause bit, so an untouched slot can be
// told from a written one.
constexpr std::uint32_t kSlotFill = 0x55555555u;
// The auto-clear checks look at causes 0-15 alone; a higher cause that happens to be set does not
// fail them.
constexpr std::uint32_t kLowCauses = 0xFFFF;

OXA_STATUS InterruptTestFailed() {
  return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_DIAGNOSTICS, 0x8002, "Interrupt test failed");
}
OXA_STATUS NotSupported() {
  return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_ADAPTER, 0x2026, "The adapter does not support this feature");
}

// The access status is dropped; a read that stores nothing gives 0.
std::uint32_t Read(OXA_ADAPTER_HANDLE handle, std::uint32_t reg) {
  std::uint32_t value = 0;
  (void)OxaReadMacRegister32(handle, reg, &value);
  return value;
}

void Write(OXA_ADAPTER_HANDLE handle, std::uint32_t reg, std::uint32_t value) {
  (void)OxaWriteMacRegister32(handle, reg, value);
}

// Register accesses of the MSI-X tests, each followed by 1 us.
void WriteSettled(OXA_ADAPTER_HANDLE handle, std::uint32_t reg, std::uint32_t value) {
  Write(handle, reg, value);
  OxaDelayMicroseconds(1);
}
std::uint32_t ReadSettled(OXA_ADAPTER_HANDLE handle, std::uint32_t reg) {
  const std::uint32_t value = Read(handle, reg);
  OxaDelayMicroseconds(1);
  return value;
}

// The table is addressed by word, not byte: word j of vector v is 4 * v + j, so the control word
// of vector 2 is word 11.
std::uint32_t ReadTable(OXA_ADAPTER_HANDLE handle, std::uint32_t word) {
  std::uint32_t value = 0;
  (void)OxaReadMsixBarRegister32(handle, word, &value);
  return value;
}
void WriteTable(OXA_ADAPTER_HANDLE handle, std::uint32_t word, std::uint32_t value) {
  (void)OxaWriteMsixBarRegister32(handle, word, value);
  OxaDelayMicroseconds(1);
}

// The message slot as the device left it.
std::uint32_t Message(const VOSK_INTERRUPT_VECTOR_ENTRY& entry) {
  // Volatile because the device writes the slot by DMA; without it the compiler could reuse an
  // earlier value and miss the message.
  return *static_cast<volatile const std::uint32_t*>(entry.MessageWord);
}
void SetMessage(const VOSK_INTERRUPT_VECTOR_ENTRY& entry, std::uint32_t value) {
  *static_cast<volatile std::uint32_t*>(entry.MessageWord) = value;
}

// The vector's message checked against the complement of its cause bit.
bool MessageArrived(const VOSK_INTERRUPT_VECTOR_ENTRY& entry) {
  const std::uint32_t message = Message(entry);
  // Bit and message together must fill all 32 bits. For cause bit 0x4 the message 0xFFFFFFFB
  // passes, while a cleared slot gives 0x4 and fails.
  const bool ok = (entry.VectorBit | message) == 0xFFFFFFFFu;
  if (ok) {
    OxaDebugPrint(VARN_DIAG_DEBUG_PROGRESS, " MSI-X Interrupt Test: OK. Message Received/Expected %8.8X/%8.8X\n",
                  message, ~entry.VectorBit);
  } else {
    OxaDebugPrint(VARN_DIAG_DEBUG_FAILURE, " MSI-X Interrupt Test: Failed. Message Received/Expected %8.8X/%8.8X\n",
                  message, ~entry.VectorBit);
  }
  return ok;
}

// Prefers the location in the adapter's own record and falls back to the node's copy when there is
// no record.
const OXA_DEVICE_LOCATION* Location(VOSK_ADAPTER_NODE* node) {
  const OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(node->AdapterHandle);
  return record != nullptr ? &record->DeviceLocation : &node->Location;
}

// MsixTableInfo2 is a byte offset into configuration space, hence the division by 4. The upper
// half of the result is the MSI-X message control word.
std::uint32_t CapabilityDword(VOSK_ADAPTER_NODE* node) {
  std::uint32_t value = 0;
  (void)OxaReadPciConfig32(Location(node), node->MsixTableInfo2 / 4, &value);
  return value;
}

// Gives back what VoskSetupInterruptTestResources took.
void FreeResources(VOSK_ADAPTER_NODE* node) {
  // Pointers and counts are cleared along with the memory, so the node keeps no reference to freed
  // pages. This also runs when the set-up prepared no vectors.
  OxaFreeDeviceDmaMemory(node->AdapterHandle, node->MsixMessagePage, kSource, __LINE__);
  node->MsixMessagePage = nullptr;
  OxaFreeDeviceDmaMemory(node->AdapterHandle, node->MsiMessagePage, kSource, __LINE__);
  node->MsiMessagePage = nullptr;
  node->MsiMessagePagePhysical = 0;
  OxaFreeMemory(node->InterruptVectors, kSource, __LINE__);
  node->InterruptVectors = nullptr;
  node->InterruptVectorCount = 0;
}

// Both MSI-X tests call this before they change anything on the device, so on null they can return
// at once with nothing to undo.
std::uint32_t* AllocateSaveArea() {
  auto* area = static_cast<std::uint32_t*>(OxaAllocateMemory(kSaveAreaBytes, kSource, __LINE__));
  if (area == nullptr) OxaDebugPrint(VARN_DIAG_DEBUG_FAILURE, "Could not allocate memory to save current MSI-X table\n");
  return area;
}

// The vectors whose entries fit the save area.
std::uint32_t SavedVectors(const VOSK_ADAPTER_NODE* node) {
  // 2048 / (4 * 4) = 128. Vectors beyond that are neither reprogrammed nor tested, which keeps the
  // save area from overflowing.
  const std::uint32_t room = kSaveAreaBytes / (4 * kEntryDwords);
  return node->InterruptVectorCount < room ? node->InterruptVectorCount : room;
}

}  // namespace

void _VoskVarnMaskAllInterrupts(OXA_ADAPTER_HANDLE handle) {
  Write(handle, kMaskClear, 0xFFFFFFFFu);
  // Lets causes already under way arrive before the clearing read; reading at once could leave one
  // behind for the next test.
  OxaDelayMilliseconds(10);
  (void)Read(handle, kCause);
}

void _VoskVarnGetMsiTestCauseBits(VOSK_ADAPTER_NODE* node, std::uint8_t flags[32]) {
  // Causes 20-29 are left out of the test.
  for (std::uint32_t b = 0; b < 32; ++b) flags[b] = b < 20 || b >= 30 ? 1 : 0;
  if (OxaGetMacType(node->AdapterHandle) >= VARN_OXA_MAC_FRANDLE) flags[31] = 0;
}

void _VoskVarnSaveAndProgramMsiXTable(VOSK_ADAPTER_NODE* node, std::uint32_t* save_area, std::uint8_t program) {
  const OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  // With no prepared vectors the count is 0, and both directions do nothing.
  const std::uint32_t count = node->InterruptVectors != nullptr ? SavedVectors(node) : 0;
  if (program == 1) {
    // All entries are saved before the first is overwritten, so the area holds the table as it was
    // found.
    for (std::uint32_t v = 0; v < count; ++v) {
      for (std::uint32_t j = 0; j < kEntryDwords; ++j) {
        save_area[kEntryDwords * v + j] = ReadTable(handle, kEntryDwords * v + j);
        OxaDelayMicroseconds(1);
      }
    }
    // The control word comes last: writing 0 unmasks the vector, which must not happen until its
    // address and data are complete.
    for (std::uint32_t v = 0; v < count; ++v) {
      const VOSK_INTERRUPT_VECTOR_ENTRY& e = node->InterruptVectors[v];
      WriteTable(handle, kEntryDwords * v, static_cast<std::uint32_t>(e.MessagePhysicalAddress));
      WriteTable(handle, kEntryDwords * v + 1, static_cast<std::uint32_t>(e.MessagePhysicalAddress >> 32));
      WriteTable(handle, kEntryDwords * v + 2, e.InvertedVectorBit);
      WriteTable(handle, kEntryDwords * v + kControlDword, 0);
    }
    // Comes after the unmasking, so a message sent by a vector that was already pending does not
    // stay in its slot as a false result.
    for (std::uint32_t v = 0; v < count; ++v) SetMessage(node->InterruptVectors[v], 0);
    return;
  }
  for (std::uint32_t v = 0; v < count; ++v) {
    // Control first, so an entry that was saved as masked is masked again before its address and
    // data change.
    WriteTable(handle, kEntryDwords * v + kControlDword, save_area[kEntryDwords * v + kControlDword]);
    for (std::uint32_t j = 0; j < kControlDword; ++j)
      WriteTable(handle, kEntryDwords * v + j, save_area[kEntryDwords * v + j]);
  }
}

// Puts the adapter into a known state, lets the generic MSI test raise this family's causes and
// judges by its status. The resources are freed and the adapter stopped on both paths.
OXA_STATUS _VoskVarnTestMsiInterrupt(VOSK_ADAPTER_NODE* node) {
  OxaDebugPrint(VARN_DIAG_DEBUG_ENTRY, "Entering %s\n", "_VoskVarnTestMsiInterrupt");
  const OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  // Masks before the reset, so no interrupt is delivered while the adapter is being put into its
  // known state.
  _VoskVarnMaskAllInterrupts(handle);
  OxaDebugPrint(VARN_DIAG_DEBUG_PROGRESS, "Resetting Adapter to put into known state.\n");
  (void)OxaResetAdapter(handle);
  VoskSetupInterruptTestResources(node);
  OXA_STATUS status = OXA_SUCCESS;
  // No message page means there is no MSI to test; the status stays OXA_SUCCESS, unlike the MSI-X
  // test, which reports missing support as an error.
  if (node->MsiMessagePage != nullptr) {
    std::uint8_t flags[32];
    _VoskVarnGetMsiTestCauseBits(node, flags);
    // Read-modify-write, so the register's other bits survive; the MSI bit is taken out again
    // right after the test.
    Write(handle, kGeneralControl, Read(handle, kGeneralControl) | kGeneralMsi);
    status = _VoskGenericTestMsiInterrupt(node, kCause, kCauseSet, kMaskClear, kMaskSet, flags);
    Write(handle, kGeneralControl, Read(handle, kGeneralControl) & ~kGeneralMsi);
  } else {
    OxaDebugPrint(VARN_DIAG_DEBUG_PROGRESS, "MSI test is unsupported.\n");
  }
  FreeResources(node);
  (void)OxaStopAdapter(handle);
  return status;
}

OXA_STATUS _VoskVarnTestMsiXSulvek(VOSK_ADAPTER_NODE* node) {
  // Starts as failed, so a missing save area is reported as a failure; a pass has to be earned
  // below.
  OXA_STATUS status = InterruptTestFailed();
  OxaDebugPrint(VARN_DIAG_DEBUG_PROGRESS, "Entering 10 Gigabit MSI-X Interrupt Test\n");
  const OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  std::uint32_t* save_area = AllocateSaveArea();
  if (save_area == nullptr) return status;
  // Filled by the first mode switch and handed to the second one at the end, which puts the
  // control words back.
  std::uint32_t saved_msi = 0;
  std::uint32_t saved_msix = 0;
  (void)_VoskSetPciExpressInterruptMode(node, 0, 1, &saved_msi, &saved_msix);
  for (std::uint32_t reg : {kCause, kMaskSet, kMaskClear, kAutoClear}) WriteSettled(handle, reg, 0);

  _VoskVarnSaveAndProgramMsiXTable(node, save_area, 1);
  const std::uint32_t count = SavedVectors(node);
  std::uint32_t mask = 0;
  // All tested vectors' cause bits in one word, used to enable them and later to turn on their
  // auto-clear.
  for (std::uint32_t v = 0; v < count; ++v) mask |= node->InterruptVectors[v].VectorBit;
  for (std::uint32_t v = 0; v < count; ++v) SetMessage(node->InterruptVectors[v], 0);
  // Enabled after the slots are cleared, so what a slot holds from here on was sent during the
  // test.
  Write(handle, kMaskSet, mask);

  bool all_passed = true;
  for (std::uint32_t v = 0; v < count; ++v) {
    const VOSK_INTERRUPT_VECTOR_ENTRY& e = node->InterruptVectors[v];
    OxaDebugPrint(VARN_DIAG_DEBUG_PROGRESS, "Entry %d VirtAddr = 0x%08x, PHYS = 0x%08x\n", static_cast<int>(v),
                  static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(e.MessageWord)),
                  static_cast<std::uint32_t>(e.MessagePhysicalAddress));
    // One vector at a time, so a missing or wrong message can be put down to this vector.
    Write(handle, kCauseSet, e.VectorBit);
    OxaDebugPrint(VARN_DIAG_DEBUG_PROGRESS, " MSI-X Interrupt Test: Pass %d, Setting EICS for bit %x\n",
                  static_cast<int>(v), e.VectorBit);
    OxaDelayMicroseconds(50);
    // Auto-clear is still off, so the cause must be visible here. The read also clears it, and the
    // next vector starts without it.
    const std::uint32_t cause = Read(handle, kCause);
    OxaDebugPrint(VARN_DIAG_DEBUG_PROGRESS, " MSI-X Interrupt Test: Pass %d, Read EICR: 0x%x = 0x%x\n",
                  static_cast<int>(v), kCause, cause);
    // A pass needs both the cause bit and the message. A failure is noted but the loop goes on, so
    // the log covers all vectors.
    if ((cause & e.VectorBit) != 0) {
      if (!MessageArrived(e)) all_passed = false;
    } else {
      OxaDebugPrint(VARN_DIAG_DEBUG_FAILURE, " MSI-X Interrupt Test: Failed. EICR is %8.8X but Expected %8.8X\n",
                    cause, e.VectorBit);
      all_passed = false;
    }
  }

  // Auto-clear is tried once basic delivery has worked for all vectors; otherwise its result would
  // mean nothing.
  if (all_passed) {
    status = OXA_SUCCESS;
    OxaDebugPrint(VARN_DIAG_DEBUG_PROGRESS, "Starting auto-clear test\n");
    // Without this the messages of the first pass would still be in the slots and satisfy the
    // second.
    for (std::uint32_t v = 0; v < count; ++v) SetMessage(node->InterruptVectors[v], 0);
    Write(handle, kAutoClear, mask);
    // Declared outside the loop because its final value is the result: below count means a vector
    // broke off the test.
    std::uint32_t v = 0;
    for (; v < count; ++v) {
      const VOSK_INTERRUPT_VECTOR_ENTRY& e = node->InterruptVectors[v];
      Write(handle, kCauseSet, e.VectorBit);
      OxaDelayMicroseconds(50);
      if (!MessageArrived(e)) break;
    }
    // The cause register was not read during the loop, so a low bit still set is one that
    // auto-clear missed. A value of 0x4 fails, 0x00100000 does not.
    const std::uint32_t left = Read(handle, kCause);
    if ((left & kLowCauses) != 0 || v < count) {
      OxaDebugPrint(VARN_DIAG_DEBUG_FAILURE, "MSI-X Interrupt Test:  Failed Auto-Clear test.");
      status = InterruptTestFailed();
    }
  }

  (void)OxaSetInterrupts(handle, FALSE);
  OxaDelayMicroseconds(1000);
  (void)_VoskSetPciExpressInterruptMode(node, 0, 0, &saved_msi, &saved_msix);
  // Clears the vectors' throttle registers and writes the saved entries back, control word first
  // as in _VoskVarnSaveAndProgramMsiXTable.
  for (std::uint32_t v = 0; v < count; ++v) {
    Write(handle, kThrottle + 4 * v, 0);
    WriteTable(handle, kEntryDwords * v + kControlDword, save_area[kEntryDwords * v + kControlDword]);
    for (std::uint32_t j = 0; j < kControlDword; ++j)
      WriteTable(handle, kEntryDwords * v + j, save_area[kEntryDwords * v + j]);
  }
  OxaFreeMemory(save_area, kSource, __LINE__);
  return status;
}

OXA_STATUS _VoskVarnTestMsiXPendingBits(VOSK_ADAPTER_NODE* node) {
  OXA_STATUS status = InterruptTestFailed();
  OxaDebugPrint(VARN_DIAG_DEBUG_PROGRESS, "Entering 10 Gigabit MSI-X Interrupt Test\n");
  const OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  std::uint32_t* save_area = AllocateSaveArea();
  if (save_area == nullptr) return status;
  std::uint32_t saved_msi = 0;
  std::uint32_t saved_msix = 0;
  (void)_VoskSetPciExpressInterruptMode(node, 0, 1, &saved_msi, &saved_msix);

  // The table size field holds the number of entries less one: a dword of 0x803F0011 gives 0x3F,
  // so 64 vectors.
  const std::uint32_t table_size = ((CapabilityDword(node) >> 16) & 0x7FF) + 1;
  const std::uint32_t prepared = SavedVectors(node);
  // Tests no more vectors than the device's table has and the save area can hold.
  const std::uint32_t n = table_size < prepared ? table_size : prepared;
  OxaDebugPrint(VARN_DIAG_DEBUG_PROGRESS, "%d MSIx vectors enabled by PCI-E 0x72 (EEPROM word 0x16)\n",
                static_cast<int>(n));
  for (std::uint32_t reg : {kMaskSet, kMaskClear, kAutoClear}) WriteSettled(handle, reg, 0);
  (void)ReadSettled(handle, kCause);
  // Writes the whole register, replacing the value the caller had merged the MSI-X bits into.
  Write(handle, kGeneralControl, kGeneralMsix);

  _VoskVarnSaveAndProgramMsiXTable(node, save_area, 1);
  std::uint32_t mask = 0;
  for (std::uint32_t v = 0; v < n; ++v) {
    mask |= node->InterruptVectors[v].VectorBit;
    SetMessage(node->InterruptVectors[v], 0);
  }
  // From here on a cause raised through kCauseSet can lead to a message.
  Write(handle, kMaskSet, mask);

  OxaDebugPrint(VARN_DIAG_DEBUG_PROGRESS, "Starting MSIx auto-clear test\n");
  // The filler replaces the zeros, so the loop can tell a slot nothing was written to from one
  // that got a message, even a wrong one.
  for (std::uint32_t v = 0; v < n; ++v) SetMessage(node->InterruptVectors[v], kSlotFill);
  Write(handle, kAutoClear, mask);

  std::uint32_t passed = 0;
  for (std::uint32_t v = 0; v < n; ++v) {
    const VOSK_INTERRUPT_VECTOR_ENTRY& e = node->InterruptVectors[v];
    const std::uint32_t control = kEntryDwords * v + kControlDword;
    OxaDebugPrint(VARN_DIAG_DEBUG_PROGRESS, " Setting bit 0=1 in MSIx Vector control for DWORD %d\n",
                  static_cast<int>(control));
    // Masks the vector in the table, not its cause: the cause still fires, but the message has to
    // wait as pending.
    WriteTable(handle, control, kVectorMasked);
    OxaDebugPrint(VARN_DIAG_DEBUG_PROGRESS, " Reading vector control DWORD %d = 0x%08x\n", static_cast<int>(control),
                  ReadTable(handle, control));
    OxaDebugPrint(VARN_DIAG_DEBUG_PROGRESS, " Triggering interrupt vector by writing 0x%08x to EICS (0x%08x)\n",
                  e.VectorBit, kCauseSet);
    Write(handle, kCauseSet, e.VectorBit);
    // Long enough for a message to show up if the mask failed to hold it back.
    OxaDelayMicroseconds(500);
    OxaDebugPrint(VARN_DIAG_DEBUG_PROGRESS, " Reading PBACL = 0x%08x\n", Read(handle, kPendingBits));
    // A masked vector holds its message: one that arrived already shows the
    // pending path does not work, whatever arrives after the unmask.
    if (Message(e) != kSlotFill) {
      OxaDebugPrint(VARN_DIAG_DEBUG_FAILURE, " MSI-X Interrupt Test: Failed. Vector %d sent 0x%08X while masked\n",
                    static_cast<int>(v), Message(e));
      // Lifts the mask before leaving the loop; the saved entry is written back at the end.
      WriteTable(handle, control, 0);
      break;
    }
    OxaDebugPrint(VARN_DIAG_DEBUG_PROGRESS, " Setting bit 0=0 in MSIx Vector control for DWORD %d\n",
                  static_cast<int>(control));
    // Unmasking must release the pending message without the cause being raised again.
    WriteTable(handle, control, 0);
    OxaDelayMilliseconds(10);
    const std::uint32_t message = Message(e);
    // A slot still holding the filler fails too: for cause bit 0x1, 0x55555555 stays 0x55555555
    // and is not all ones.
    if ((e.VectorBit | message) != 0xFFFFFFFFu) {
      OxaDebugPrint(VARN_DIAG_DEBUG_FAILURE, " MSI-X Interrupt Test: Failed. Message Received/Expected %8.8X/%8.8X\n",
                    message, ~e.VectorBit);
      // The capability and the table entry are logged here, before the clean-up restores them.
      OxaDebugPrint(VARN_DIAG_DEBUG_FAILURE, " MSI-X PCI-E message control word 0x%08x\n", CapabilityDword(node));
      OxaDebugPrint(VARN_DIAG_DEBUG_FAILURE, " MSIx Table[%d] DWORD0 = 0x%08x\n", static_cast<int>(v),
                    ReadTable(handle, kEntryDwords * v));
      OxaDebugPrint(VARN_DIAG_DEBUG_FAILURE, " MSIx Table[%d] DWORD1 = 0x%08x\n", static_cast<int>(v),
                    ReadTable(handle, kEntryDwords * v + 1));
      OxaDebugPrint(VARN_DIAG_DEBUG_FAILURE, " MSIx Table[%d] DWORD2 = 0x%08x\n", static_cast<int>(v),
                    ReadTable(handle, kEntryDwords * v + 2));
      OxaDebugPrint(VARN_DIAG_DEBUG_FAILURE, " MSIx Table[%d] DWORD3 = 0x%08x\n", static_cast<int>(v),
                    ReadTable(handle, control));
      break;
    }
    OxaDebugPrint(VARN_DIAG_DEBUG_PROGRESS, " MSI-X Interrupt Test: OK. Message Received/Expected %8.8X/%8.8X\n",
                  message, ~e.VectorBit);
    ++passed;
  }

  const std::uint32_t left = Read(handle, kCause) & kLowCauses;
  // passed stays below n after either break, so one failing vector fails the test even when no
  // cause is left.
  if (left != 0 || passed < n) {
    OxaDebugPrint(VARN_DIAG_DEBUG_FAILURE, "MSI-X Interrupt Test:  Failed Auto-Clear test.");
    OxaDebugPrint(VARN_DIAG_DEBUG_FAILURE, "Vectors test %d out of %d. InterruptRegister = 0x%08x (should be 0).",
                  static_cast<int>(passed), static_cast<int>(n), left);
  } else {
    status = OXA_SUCCESS;
  }

  // All causes are masked before the interrupt mode is switched back, so none is signalled during
  // the change.
  _VoskVarnMaskAllInterrupts(handle);
  (void)_VoskSetPciExpressInterruptMode(node, 0, 0, &saved_msi, &saved_msix);
  WriteSettled(handle, kMaskSet, 0);
  WriteSettled(handle, kMaskClear, 0);
  (void)ReadSettled(handle, kCause);
  // The whole saved range goes back, including vectors above n that were programmed but not
  // tested; it has to precede the free of the save area.
  _VoskVarnSaveAndProgramMsiXTable(node, save_area, 0);
  OxaFreeMemory(save_area, kSource, __LINE__);
  return status;
}

// Resets the adapter, prepares the vectors and picks the test by MAC type. The general control
// bits are set before and cleared after it, and the resources are freed on both paths.
OXA_STATUS _VoskVarnTestMsiXInterrupts(VOSK_ADAPTER_NODE* node) {
  OxaDebugPrint(VARN_DIAG_DEBUG_ENTRY, "Entering %s\n", "_VoskVarnTestMsiXInterrupts");
  const OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  OXA_STATUS status = NotSupported();
  (void)OxaResetAdapter(handle);
  VoskSetupInterruptTestResources(node);
  // Left before the general control register is touched, so there is nothing to undo but the
  // resources.
  if (node->InterruptVectors == nullptr) {
    FreeResources(node);
    return status;
  }
  Write(handle, kGeneralControl, Read(handle, kGeneralControl) | kGeneralMsix);
  status = OxaGetMacType(handle) == VARN_OXA_MAC_SULVEK ? _VoskVarnTestMsiXSulvek(node)
                                                         : _VoskVarnTestMsiXPendingBits(node);
  Write(handle, kGeneralControl, Read(handle, kGeneralControl) & ~kGeneralMsix);
  FreeResources(node);
  return status;
}
