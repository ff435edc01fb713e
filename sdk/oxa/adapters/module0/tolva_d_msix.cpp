// The 1G family's MSI-X interrupt test with its Cuvat, Hosmi and Jarnel
// variants and the MSI-X table save/restore they share, and the interrupt
// propagation test (a legacy interrupt seen by the operating system).
#include "diagnostics/src/voskapi_features.h"
#include "diagnostics/src/voskdiag_interrupts.h"
#include "sdk/oxa/adapters/module0/tolva_d.h"
#include "sdk/oxa/adapters/module0/tolva_i.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/oxaioctllib.h"
#include "sdk/oxa/src/pci_i.h"
#include "sdk/oxa/src/strings.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

namespace {

// Tests whether a 1G controller's MSI-X vectors deliver their messages to host memory. The entry
// point resets the adapter, has the vector resources set up, picks a variant by MAC type, then
// frees the resources and stops the adapter. A variant body saves the table, points its entries at
// per-vector memory words, raises interrupts through register writes and looks for the expected
// word in memory. The shared frame puts the table back afterwards, which needs the node's vector
// array to be still allocated. A separate test raises one legacy interrupt and asks whether the
// system saw it.
constexpr const char kMsixSource[] = "tolva_d_msix.cpp";

constexpr std::uint32_t kMsixCtrlExt = 0x18;
constexpr std::uint32_t kMsixCtrlExtBit31 = 0x80000000u;
constexpr std::uint32_t kMsixIvar = 0xE4;
constexpr std::uint32_t kMsixGpie = 0x1514;
constexpr std::uint32_t kMsixEics = 0x1520;
constexpr std::uint32_t kMsixEims = 0x1524;
constexpr std::uint32_t kMsixEimc = 0x1528;
constexpr std::uint32_t kMsixEiac = 0x152C;
constexpr std::uint32_t kMsixEicr = 0x1580;
constexpr std::uint32_t kMsixVectorMap = 0x1600;  // + 4 x vector
constexpr std::uint32_t kMsixPbacl = 0x5B68;
constexpr std::uint32_t kMsixGpieValue = 0xC0000010u;
// Hosmi: the vector of bit 31 is raised through legacy cause 26.
constexpr std::uint32_t kMsixOtherVector = 0x80000000u;
constexpr std::uint32_t kMsixOtherCause = 0x04000000u;
constexpr std::uint32_t kMsixCuvatFirstCause = 20;
// Room for 128 entries of 16 bytes (128 x 16 = 2048). The save loop is bounded by the node's
// vector count, so that count must stay at or below 128.
constexpr std::uint32_t kMsixSavedTableBytes = 2048;
constexpr std::uint32_t kMsixEntryDwords = 4;
// Dword 3 of a table entry is its vector control word, whose bit 0 masks the vector; dwords 0 to 2
// are address low, address high and data. For entry 2 the control word is table dword 2 x 4 + 3 =
// 11.
constexpr std::uint32_t kMsixControlDword = 3;

OXA_STATUS MsixTestFailed() {
  return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_DIAGNOSTICS, 0x8002, "Interrupt test failed");
}
OXA_STATUS MsixNotSupported() {
  return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_ADAPTER, 0x2026, "The adapter does not support this feature");
}

// The status is dropped and the value starts at 0, so a failed read that stores nothing looks to
// the caller like a register holding 0.
std::uint32_t MsixRead(OXA_ADAPTER_HANDLE handle, std::uint32_t reg) {
  std::uint32_t value = 0;
  (void)OxaReadMacRegister32(handle, reg, &value);
  return value;
}

void MsixWrite(OXA_ADAPTER_HANDLE handle, std::uint32_t reg, std::uint32_t value) {
  (void)OxaWriteMacRegister32(handle, reg, value);
}

// Writes each (register, value) pair, 1 us apart.
void MsixWriteApart(OXA_ADAPTER_HANDLE handle, const std::uint32_t* regs, std::uint32_t count, std::uint32_t value) {
  for (std::uint32_t k = 0; k < count; ++k) {
    MsixWrite(handle, regs[k], value);
    OxaDelayMicroseconds(1);
  }
}

// The index counts dwords, four to an entry, not bytes.
std::uint32_t MsixTableRead(OXA_ADAPTER_HANDLE handle, std::uint32_t index) {
  std::uint32_t value = 0;
  (void)OxaReadMsixBarRegister32(handle, index, &value);
  return value;
}

// Prefers the location kept in the adapter structure and falls back to the node's own copy when
// the handle has no structure.
const OXA_DEVICE_LOCATION* MsixLocation(VOSK_ADAPTER_NODE* node) {
  const OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(node->AdapterHandle);
  return record != nullptr ? &record->DeviceLocation : &node->Location;
}

// MsixTableInfo2 is treated as a byte offset into config space; the division by 4 turns it into
// the dword index the config read takes, so 0x70 becomes dword 28. Message Control is the upper
// half of the dword returned.
std::uint32_t MsixCapabilityDword(VOSK_ADAPTER_NODE* node) {
  std::uint32_t value = 0;
  (void)OxaReadPciConfig32(MsixLocation(node), node->MsixTableInfo2 / 4, &value);
  return value;
}

// Entries of the adapter's MSI-X table (Table Size of Message Control + 1).
std::uint32_t MsixTableSize(VOSK_ADAPTER_NODE* node) { return ((MsixCapabilityDword(node) >> 16) & 0x7FF) + 1; }

std::uint32_t MsixSlot(const VOSK_INTERRUPT_VECTOR_ENTRY& v) { return OxaReadMappedMemory32(v.MessageWord); }
// A zeroed slot cannot pass MsixMessageArrived, because 0 | VectorBit is not all ones. Clearing
// the slot before a trigger therefore keeps an old message from counting as the new one.
void MsixZeroSlot(const VOSK_INTERRUPT_VECTOR_ENTRY& v) { (void)OxaSetMappedMemory(v.MessageWord, 0, 4); }
// The data word programmed for a vector is its InvertedVectorBit, so ORing VectorBit back in must
// give all ones. For VectorBit 0x4 a slot of 0xFFFFFFFB passes, while a zeroed slot gives
// 0x00000004 and one filled with 0x55 bytes stays 0x55555555.
bool MsixMessageArrived(const VOSK_INTERRUPT_VECTOR_ENTRY& v) { return (MsixSlot(v) | v.VectorBit) == 0xFFFFFFFFu; }

void MsixLogBadMessage(const VOSK_INTERRUPT_VECTOR_ENTRY& v) {
  OxaDebugPrint(TOLVA_DIAG_DEBUG_FAILURE, " MSI-X Interrupt Test: Failed. Message Received/Expected %8.8X/%8.8X\n",
                MsixSlot(v), v.InvertedVectorBit);
}

// IMS = 0, IMC = 0 and a read of ICR, 1 us apart.
void MsixQuietLegacy(OXA_ADAPTER_HANDLE handle) {
  MsixWrite(handle, TOLVA_DIAG_IMS, 0);
  OxaDelayMicroseconds(1);
  MsixWrite(handle, TOLVA_DIAG_IMC, 0);
  OxaDelayMicroseconds(1);
  (void)MsixRead(handle, TOLVA_DIAG_ICR);
  OxaDelayMicroseconds(1);
}

// Must run after MsixRunVariant, whose table restore still walks InterruptVectors. The pointers
// and the count are cleared as well as freed, so a later save or restore finds no entries and
// leaves the table alone.
void MsixFreeResources(VOSK_ADAPTER_NODE* node) {
  OxaFreeDeviceDmaMemory(node->AdapterHandle, node->MsixMessagePage, kMsixSource, __LINE__);
  node->MsixMessagePage = nullptr;
  OxaFreeDeviceDmaMemory(node->AdapterHandle, node->MsiMessagePage, kMsixSource, __LINE__);
  node->MsiMessagePage = nullptr;
  node->MsiMessagePagePhysical = 0;
  OxaFreeMemory(node->InterruptVectors, kMsixSource, __LINE__);
  node->InterruptVectors = nullptr;
  node->InterruptVectorCount = 0;
}

using MsixBody = OXA_STATUS (*)(VOSK_ADAPTER_NODE* node, std::uint32_t* saved_table);

// The frame the three variants share: the saved-table buffer, the switch to
// MSI-X, the variant's body, then the control words and the table put back.
OXA_STATUS MsixRunVariant(VOSK_ADAPTER_NODE* node, MsixBody body) {
  // Allocated before the mode switch, so a failed allocation can return with nothing to undo.
  auto* saved_table = static_cast<std::uint32_t*>(OxaAllocateMemory(kMsixSavedTableBytes, kMsixSource, __LINE__));
  if (saved_table == nullptr) {
    OxaDebugPrint(TOLVA_DIAG_DEBUG_FAILURE, "Could not allocate memory to save current MSI-X table\n");
    return MsixTestFailed();
  }
  // Both mode calls get the same two variables, so they must live across the body and must not be
  // changed in between.
  std::uint32_t saved_msi = 0;
  std::uint32_t saved_msix = 0;
  (void)_VoskSetPciExpressInterruptMode(node, 0, 1, &saved_msi, &saved_msix);
  // The body has to save the table into the buffer itself, after quieting the device in its own
  // way. A body that skipped this would have the frame write uninitialised memory into the table.
  // The result is kept rather than returned at once, so the clean-up below also runs after a
  // failure.
  const OXA_STATUS result = body(node, saved_table);
  (void)_VoskSetPciExpressInterruptMode(node, 0, 0, &saved_msi, &saved_msix);
  _VoskTolvaSaveRestoreMsiXTable(node, saved_table, 0);
  OxaFreeMemory(saved_table, kMsixSource, __LINE__);
  return result;
}

OXA_STATUS MsixCuvatBody(VOSK_ADAPTER_NODE* node, std::uint32_t* saved_table) {
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  const VOSK_INTERRUPT_VECTOR_ENTRY* vectors = node->InterruptVectors;
  const std::uint32_t table_size = MsixTableSize(node);
  const std::uint32_t count = node->InterruptVectorCount;
  // The smaller of the hardware table and the prepared vectors: a table of 3 entries with 5
  // vectors tests 3. This keeps the loop inside both.
  const std::uint32_t tested = table_size < count ? table_size : count;
  OxaDebugPrint(TOLVA_DIAG_DEBUG_PROGRESS, "%d MSIx vectors enabled by word 0x1B in EEPROM\n",
                static_cast<int>(tested));
  MsixQuietLegacy(handle);
  _VoskTolvaSaveRestoreMsiXTable(node, saved_table, 1);
  std::uint32_t passed = 0;
  bool failed = false;
  for (std::uint32_t i = 0; i < tested && !failed; ++i) {
    // Repeats i in five 4-bit fields and sets the top bit of each, which routes the causes tried
    // below to vector i together: i = 2 gives 0x22222 | 0x88888 = 0xAAAAA. The index has only
    // three free bits per field, so i must stay at or below 7.
    const std::uint32_t ivar = i | i << 4 | i << 8 | i << 12 | i << 16 | 0x88888u;
    MsixWrite(handle, kMsixIvar, ivar);
    OxaDebugPrint(TOLVA_DIAG_DEBUG_PROGRESS, "Testing MSIx for vector %d. Wrote 0x%08x to IVAR\n", static_cast<int>(i),
                  ivar);
    // Tries as many causes as there are prepared vectors, not table entries: with 5 vectors, bits
    // 20 to 24 on each pass. The count must not exceed 12, or the shift below would reach past bit
    // 31.
    for (std::uint32_t j = kMsixCuvatFirstCause; j < kMsixCuvatFirstCause + count; ++j) {
      const std::uint32_t bit = 1u << j;
      // Starts each cause from a clean state, so the ICR value and the message seen below belong
      // to this trigger.
      _VoskTolvaClearInterrupts(handle);
      MsixZeroSlot(vectors[i]);
      // The cause is enabled before ICS raises it, since a cause that is still masked would send
      // no message.
      MsixWrite(handle, TOLVA_DIAG_IMS, bit);
      OxaDebugPrint(TOLVA_DIAG_DEBUG_PROGRESS, " Bit %d, Setting IMS for bit %x\n", static_cast<int>(j), bit);
      MsixWrite(handle, TOLVA_DIAG_ICS, bit);
      OxaDebugPrint(TOLVA_DIAG_DEBUG_PROGRESS, " Bit %d, Setting ICS for bit %x\n", static_cast<int>(j), bit);
      OxaDelayMilliseconds(10);
      const std::uint32_t icr = MsixRead(handle, TOLVA_DIAG_ICR);
      OxaDebugPrint(TOLVA_DIAG_DEBUG_PROGRESS, " Bit %d, Read ICR: %x\n", static_cast<int>(j), icr);
      // Checked ahead of the memory word to tell two failures apart: here the cause never
      // registered, while below it registered but its message did not arrive.
      if ((icr & bit) == 0) {
        OxaDebugPrint(TOLVA_DIAG_DEBUG_FAILURE, " Failed. The ICR did not respond to the ICS trigger for bit %d\n",
                      static_cast<int>(bit));
        // The break leaves just the inner loop; this flag stops the outer one and keeps the vector
        // from being counted as passed.
        failed = true;
        break;
      }
      if (!MsixMessageArrived(vectors[i])) {
        MsixLogBadMessage(vectors[i]);
        failed = true;
        break;
      }
      OxaDebugPrint(TOLVA_DIAG_DEBUG_PROGRESS, " Bit %d, Received MSIx message buffer of 0x%08x correctly\n",
                    static_cast<int>(j), MsixSlot(vectors[i]));
      OxaDebugPrint(TOLVA_DIAG_DEBUG_PROGRESS, " Pass %d, Clearing IMC for bit %x\n",
                    static_cast<int>(j - kMsixCuvatFirstCause), bit);
      // Masks the cause again before the next one is tried. A failed pass skips this and leaves it
      // to the clean-up after the loops.
      MsixWrite(handle, TOLVA_DIAG_IMC, bit);
      OxaDelayMilliseconds(10);
    }
    // A vector counts once, after all its causes have worked, which makes passed comparable with
    // tested at the end.
    if (!failed) ++passed;
  }
  _VoskTolvaClearInterrupts(handle);
  MsixQuietLegacy(handle);
  return passed == tested ? OXA_SUCCESS : MsixTestFailed();
}

// Hosmi: vector bit 31 is raised through the legacy cause 26, every other
// through EICS.
void MsixHosmiTrigger(OXA_ADAPTER_HANDLE handle, std::uint32_t bit) {
  // The enable has to come before the trigger here too. The EICS path needs no such step, because
  // the caller has already enabled its vectors through EIMS.
  if (bit == kMsixOtherVector) {
    MsixWrite(handle, TOLVA_DIAG_IMS, kMsixOtherCause);
    OxaDelayMicroseconds(1);
    MsixWrite(handle, TOLVA_DIAG_ICS, kMsixOtherCause);
  } else {
    MsixWrite(handle, kMsixEics, bit);
  }
}

// Both callers pass the length 7 as a literal, so a register added here needs those calls changed
// as well.
constexpr std::uint32_t kMsixHosmiQuiet[] = {kMsixEicr,      kMsixEims,      kMsixEimc,     kMsixEiac,
                                             TOLVA_DIAG_ICR, TOLVA_DIAG_IMS, TOLVA_DIAG_IMC};

OXA_STATUS MsixHosmiBody(VOSK_ADAPTER_NODE* node, std::uint32_t* saved_table) {
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  const VOSK_INTERRUPT_VECTOR_ENTRY* vectors = node->InterruptVectors;
  const std::uint32_t count = node->InterruptVectorCount;
  MsixWriteApart(handle, kMsixHosmiQuiet, 7, 0);
  _VoskTolvaSaveRestoreMsiXTable(node, saved_table, 1);
  std::uint32_t mask = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    // Gives map register i the bit of vector i, at 0x1600 + 4 x i: vector 3 uses 0x160C. The OR of
    // the bits becomes the mask for EIMS and later EIAC.
    MsixWrite(handle, kMsixVectorMap + 4 * i, vectors[i].VectorBit);
    mask |= vectors[i].VectorBit;
  }
  for (std::uint32_t i = 0; i < count; ++i) MsixZeroSlot(vectors[i]);
  // Enabled last, once the table, the map and the zeroed slots are ready for a message.
  MsixWrite(handle, kMsixEims, mask);

  // Starts as a failure and is replaced only if the first loop gets through every vector, so the
  // breaks need not set it.
  OXA_STATUS result = MsixTestFailed();
  std::uint32_t i = 0;
  for (; i < count; ++i) {
    const std::uint32_t bit = vectors[i].VectorBit;
    MsixHosmiTrigger(handle, bit);
    OxaDebugPrint(TOLVA_DIAG_DEBUG_PROGRESS, " MSI-X Interrupt Test: Pass %d, Setting EICS for bit %x\n",
                  static_cast<int>(i), bit);
    OxaDelayMicroseconds(50);
    const std::uint32_t eicr = MsixRead(handle, kMsixEicr);
    OxaDebugPrint(TOLVA_DIAG_DEBUG_PROGRESS, " MSI-X Interrupt Test: Pass %d, Read EICR: %x\n", static_cast<int>(i),
                  eicr);
    // The comparison is exact: a missing bit fails, and so does an extra one, such as another
    // vector firing or a bit left over from the previous pass.
    if (eicr != bit) break;
    if (!MsixMessageArrived(vectors[i])) {
      MsixLogBadMessage(vectors[i]);
      break;
    }
  }
  if (i == count) {
    // Auto-clear: every vector but the last, then nothing may be left in EICR.
    for (std::uint32_t k = 0; k < count; ++k) MsixZeroSlot(vectors[k]);
    // Turned on only for the second round. With auto-clear active, the EICR comparison of the
    // first round could find the bit already gone.
    MsixWrite(handle, kMsixEiac, mask);
    std::uint32_t passed = 0;
    // Stops one short of the end: with 5 vectors, 0 to 3 are triggered and passed must reach 4.
    // With a single vector nothing is triggered and the EICR value alone decides.
    for (std::uint32_t k = 0; k + 1 < count; ++k) {
      MsixHosmiTrigger(handle, vectors[k].VectorBit);
      OxaDelayMicroseconds(50);
      if (!MsixMessageArrived(vectors[k])) {
        MsixLogBadMessage(vectors[k]);
        break;
      }
      ++passed;
    }
    const std::uint32_t eicr = MsixRead(handle, kMsixEicr);
    // Bit 31 is masked out because that vector is raised through the legacy cause and is not
    // judged here. Any other bit still set means auto-clear missed a vector.
    result = (eicr & 0x7FFFFFFFu) == 0 && passed + 1 == count ? OXA_SUCCESS : MsixTestFailed();
  }
  // Reached on success and failure alike; the vector map is undone separately below because its
  // length depends on the count.
  MsixWriteApart(handle, kMsixHosmiQuiet, 7, 0);
  for (std::uint32_t k = 0; k < count; ++k) {
    MsixWrite(handle, kMsixVectorMap + 4 * k, 0);
    OxaDelayMicroseconds(1);
  }
  return result;
}

OXA_STATUS MsixJarnelBody(VOSK_ADAPTER_NODE* node, std::uint32_t* saved_table) {
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  const VOSK_INTERRUPT_VECTOR_ENTRY* vectors = node->InterruptVectors;
  const std::uint32_t table_size = MsixTableSize(node);
  const std::uint32_t count = node->InterruptVectorCount;
  const std::uint32_t tested = table_size < count ? table_size : count;
  OxaDebugPrint(TOLVA_DIAG_DEBUG_PROGRESS, "%d MSIx vectors enabled by PCI-E 0x72 (EEPROM word 0x16)\n",
                static_cast<int>(tested));
  constexpr std::uint32_t kMasks[] = {kMsixEims, kMsixEimc, kMsixEiac};
  // The three registers are cleared and EICR is read before the table is rewritten, so the test
  // starts without earlier settings or causes.
  MsixWriteApart(handle, kMasks, 3, 0);
  (void)MsixRead(handle, kMsixEicr);
  OxaDelayMicroseconds(1);
  MsixWrite(handle, kMsixGpie, kMsixGpieValue);
  _VoskTolvaSaveRestoreMsiXTable(node, saved_table, 1);
  std::uint32_t mask = 0;
  for (std::uint32_t i = 0; i < tested; ++i) {
    mask |= vectors[i].VectorBit;
    MsixZeroSlot(vectors[i]);
  }
  // Covers just the tested vectors, so entries beyond the hardware table are not enabled.
  MsixWrite(handle, kMsixEims, mask);
  OxaDebugPrint(TOLVA_DIAG_DEBUG_PROGRESS, "Starting MSIx auto-clear test\n");
  // 0x55555555 in every slot: a message must overwrite it.
  for (std::uint32_t i = 0; i < tested; ++i) (void)OxaSetMappedMemory(vectors[i].MessageWord, 0x55, 4);
  // Set before the first trigger, because the final EICR check relies on sending a message to
  // clear its vector's bit.
  MsixWrite(handle, kMsixEiac, mask);

  std::uint32_t passed = 0;
  for (std::uint32_t i = 0; i < tested; ++i) {
    const std::uint32_t bit = vectors[i].VectorBit;
    // Table dword of the control word for entry i: 3, 7, 11 and so on.
    const std::uint32_t control = i * kMsixEntryDwords + kMsixControlDword;
    OxaDebugPrint(TOLVA_DIAG_DEBUG_PROGRESS, " Setting bit 0=1 in MSIx Vector control for DWORD %d\n",
                  static_cast<int>(control));
    (void)OxaWriteMsixBarRegister32(handle, control, 1);
    // Reading the control word back also puts its state in the log before the trigger.
    OxaDebugPrint(TOLVA_DIAG_DEBUG_PROGRESS, " Reading vector control DWORD %d = 0x%08x\n", static_cast<int>(control),
                  MsixTableRead(handle, control));
    OxaDebugPrint(TOLVA_DIAG_DEBUG_PROGRESS, " Triggering interrupt vector by writing 0x%08x to EICS (0x%08x)\n", bit,
                  kMsixEics);
    // Fired while the entry is masked. Under MSI-X rules the message is then held as pending
    // instead of sent, which is why the pending bits are logged after the wait.
    MsixWrite(handle, kMsixEics, bit);
    OxaDelayMicroseconds(500);
    OxaDebugPrint(TOLVA_DIAG_DEBUG_PROGRESS, " Reading PBACL (0x5b68) = 0x%08x\n", MsixRead(handle, kMsixPbacl));
    // Unmasking releases the pending message, so a pass shows that masking, pending and delivery
    // work together. The 10 ms wait gives the write time to reach memory.
    OxaDebugPrint(TOLVA_DIAG_DEBUG_PROGRESS, " Setting bit 0=0 in MSIx Vector control for DWORD %d\n",
                  static_cast<int>(control));
    (void)OxaWriteMsixBarRegister32(handle, control, 0);
    OxaDelayMilliseconds(10);
    // The slot still holds 0x55555555 if nothing came. The first vector that fails ends the loop
    // after its table entry and pending bits have been logged.
    if (MsixMessageArrived(vectors[i])) {
      OxaDebugPrint(TOLVA_DIAG_DEBUG_PROGRESS, " MSI-X Interrupt Test: OK. Message Received/Expected %8.8X/%8.8X\n",
                    MsixSlot(vectors[i]), vectors[i].InvertedVectorBit);
      ++passed;
      continue;
    }
    MsixLogBadMessage(vectors[i]);
    OxaDebugPrint(TOLVA_DIAG_DEBUG_FAILURE, " MSI-X PCI-E message control word 0x%08x\n", MsixCapabilityDword(node));
    for (std::uint32_t w = 0; w < kMsixEntryDwords; ++w)
      OxaDebugPrint(TOLVA_DIAG_DEBUG_FAILURE, " MSIx Table[%d] DWORD%d = 0x%08x\n", static_cast<int>(i),
                    static_cast<int>(w), MsixTableRead(handle, i * kMsixEntryDwords + w));
    OxaDebugPrint(TOLVA_DIAG_DEBUG_FAILURE, " PBACL (0x5b68) = 0x%08x\n", MsixRead(handle, kMsixPbacl));
    break;
  }
  // Read once after the loop, so a bit that any tested vector left behind shows up here. Only the
  // low 16 bits are judged.
  const std::uint32_t left = MsixRead(handle, kMsixEicr) & 0xFFFFu;
  OXA_STATUS result = OXA_SUCCESS;
  // Both conditions matter: messages may all arrive while EICR keeps a bit, or EICR may be empty
  // because a message failure ended the loop early.
  if (left != 0 || passed < tested) {
    OxaDebugPrint(TOLVA_DIAG_DEBUG_FAILURE, "MSI-X Interrupt Test:  Failed Auto-Clear test.");
    OxaDebugPrint(TOLVA_DIAG_DEBUG_FAILURE, "Vectors test %d out of %d. InterruptRegister = 0x%08x (should be 0).",
                  static_cast<int>(passed), static_cast<int>(tested), left);
    result = MsixTestFailed();
  }
  // Runs before the frame restores the table, so the device is quiet when the entries change.
  _VoskTolvaClearInterrupts(handle);
  MsixQuietLegacy(handle);
  return result;
}

}  // namespace

void _VoskTolvaSaveRestoreMsiXTable(VOSK_ADAPTER_NODE* node, std::uint32_t* saved_table, std::uint8_t save) {
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  // Without a vector array the count is taken as 0, and both directions do nothing to the table.
  const std::uint32_t count = node->InterruptVectors != nullptr ? node->InterruptVectorCount : 0;
  // Only the value 1 saves and reprograms; any other value restores. A restore needs the same
  // buffer and an unchanged vector count.
  if (save == 1) {
    // All entries are copied before the first is overwritten.
    for (std::uint32_t i = 0; i < count; ++i) {
      for (std::uint32_t w = 0; w < kMsixEntryDwords; ++w) {
        saved_table[i * kMsixEntryDwords + w] = MsixTableRead(handle, i * kMsixEntryDwords + w);
        OxaDelayMicroseconds(1);
      }
    }
    for (std::uint32_t i = 0; i < count; ++i) {
      const VOSK_INTERRUPT_VECTOR_ENTRY& v = node->InterruptVectors[i];
      // The 64-bit address is split low half first: 0x123456000 becomes 0x23456000 and 0x1. The
      // final 0 clears the mask bit.
      const std::uint32_t words[kMsixEntryDwords] = {static_cast<std::uint32_t>(v.MessagePhysicalAddress),
                                                     static_cast<std::uint32_t>(v.MessagePhysicalAddress >> 32),
                                                     v.InvertedVectorBit, 0};
      // Ascending order writes the control word last, so an entry is unmasked only after its
      // address and data are in place.
      for (std::uint32_t w = 0; w < kMsixEntryDwords; ++w) {
        (void)OxaWriteMsixBarRegister32(handle, i * kMsixEntryDwords + w, words[w]);
        OxaDelayMicroseconds(1);
      }
    }
    // Clears anything that reached the slots while the entries were being written.
    for (std::uint32_t i = 0; i < count; ++i) MsixZeroSlot(node->InterruptVectors[i]);
    return;
  }
  // The control dword first, so the entry is masked again before its
  // address and data change.
  for (std::uint32_t i = 0; i < count; ++i) {
    // For entry 1 the base is 4, so dword 7 is written first and then 4, 5 and 6.
    const std::uint32_t base = i * kMsixEntryDwords;
    (void)OxaWriteMsixBarRegister32(handle, base + kMsixControlDword, saved_table[base + kMsixControlDword]);
    for (std::uint32_t w = 0; w < kMsixControlDword; ++w) {
      OxaDelayMicroseconds(1);
      (void)OxaWriteMsixBarRegister32(handle, base + w, saved_table[base + w]);
    }
    OxaDelayMicroseconds(1);
  }
}

OXA_STATUS _VoskCuvatTestMsixInterrupts(VOSK_ADAPTER_NODE* node) {
  OxaDebugPrint(TOLVA_DIAG_DEBUG_PROGRESS, "Entering Cuvat MSI-X Interrupt Test\n");
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  // Sets the bit by read-modify-write, keeping the other bits of the register, and does so before
  // the frame switches to MSI-X.
  MsixWrite(handle, kMsixCtrlExt, MsixRead(handle, kMsixCtrlExt) | kMsixCtrlExtBit31);
  return MsixRunVariant(node, MsixCuvatBody);
}

OXA_STATUS _VoskHosmiTestMsixInterrupts(VOSK_ADAPTER_NODE* node) {
  OxaDebugPrint(TOLVA_DIAG_DEBUG_PROGRESS, "Entering Hosmi MSI-X Interrupt Test\n");
  return MsixRunVariant(node, MsixHosmiBody);
}

OXA_STATUS _VoskJarnelTestMsixInterrupts(VOSK_ADAPTER_NODE* node) {
  OxaDebugPrint(TOLVA_DIAG_DEBUG_PROGRESS, "Entering Jarnel MSI-X Interrupt Test\n");
  return MsixRunVariant(node, MsixJarnelBody);
}

OXA_STATUS _VoskTolvaRunMsixTestForMacType(VOSK_ADAPTER_NODE* node) {
  // Cuvat and Hosmi are matched exactly first; the open-ended Jarnel comparison then takes its own
  // id and everything above it.
  const std::uint64_t m = OxaGetMacType(node->AdapterHandle);
  if (m == TOLVA_OXA_MAC_CUVAT) return _VoskCuvatTestMsixInterrupts(node);
  if (m == TOLVA_OXA_MAC_HOSMI) return _VoskHosmiTestMsixInterrupts(node);
  if (m >= TOLVA_OXA_MAC_JARNEL) return _VoskJarnelTestMsixInterrupts(node);
  return MsixNotSupported();
}

OXA_STATUS _VoskTolvaTestMsixInterrupts(VOSK_ADAPTER_NODE* node) {
  OxaDebugPrint(TOLVA_DIAG_DEBUG_ENTRY, "Entering %s\n", __func__);
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  (void)OxaResetAdapter(handle);
  // Fills the node's vector array and count on which the table code and the variants depend, so it
  // comes before the dispatch.
  VoskSetupInterruptTestResources(node);
  OXA_STATUS result = OXA_SUCCESS;
  // With no vectors prepared the variant is skipped and the result stays OXA_SUCCESS; the
  // resources are still freed and the adapter stopped.
  if (node->InterruptVectors != nullptr && node->InterruptVectorCount != 0)
    result = _VoskTolvaRunMsixTestForMacType(node);
  MsixFreeResources(node);
  (void)OxaStopAdapter(handle);
  return result;
}

// Raises cause 0 by software and reports whether the operating system side noticed. The answer
// comes from the driver's record, not from ICR, so it covers the whole path to the system.
BOOLEAN _VoskTolvaTestInterruptPropagation(VOSK_ADAPTER_NODE* node) {
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  OxaDebugPrint(TOLVA_DIAG_DEBUG_PROGRESS, "Initializing Interrupts\n");
  // Returns before the matching uninitialise call, since there is nothing set up to take down.
  if (OxaInitializeInterrupts(handle) != OXA_SUCCESS) return FALSE;
  OxaDebugPrint(TOLVA_DIAG_DEBUG_PROGRESS, "Beginning Interrupt Propogation Test\n");
  // Masks every cause and reads ICR first, so that the interrupt counted below is the one raised
  // here.
  MsixWrite(handle, TOLVA_DIAG_IMC, 0xFFFFFFFFu);
  (void)MsixRead(handle, TOLVA_DIAG_ICR);
  OxaDebugPrint(TOLVA_DIAG_DEBUG_PROGRESS, "Setting 1 Interrupt\n");
  MsixWrite(handle, TOLVA_DIAG_IMS, 1);
  OxaDebugPrint(TOLVA_DIAG_DEBUG_PROGRESS, "Causing 1 interrupt\n");
  MsixWrite(handle, TOLVA_DIAG_ICS, 1);
  OxaDebugPrint(TOLVA_DIAG_DEBUG_PROGRESS, "Delaying, then checking interrupt.\n");
  // Time for the interrupt to travel to the system before the device is masked again.
  OxaDelayMilliseconds(10);
  OxaDebugPrint(TOLVA_DIAG_DEBUG_PROGRESS, "Reading ICR one more time.\n");
  (void)MsixRead(handle, TOLVA_DIAG_ICR);
  OxaDebugPrint(TOLVA_DIAG_DEBUG_PROGRESS, "Masking off all interrupts on the adapter\n");
  _VoskTolvaClearInterrupts(handle);
  BOOLEAN result = FALSE;
  // Asked while interrupt support is still initialised; the uninitialise call follows only once
  // the answer has been stored.
  if (OxaHasInterruptOccurred(handle) == TRUE) {
    OxaDebugPrint(TOLVA_DIAG_DEBUG_PROGRESS, "Interrupt HAS been propagated to the system\n");
    result = TRUE;
  } else {
    OxaDebugPrint(TOLVA_DIAG_DEBUG_PROGRESS, "Interrupt has not been propagated to the system\n");
  }
  (void)OxaUninitializeInterrupts(handle);
  return result;
}
