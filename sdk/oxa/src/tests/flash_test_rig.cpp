/*
 * Builds the simulated adapter that the flash tests run on and supplies the small operations its
 * record needs. The constructor describes the machine, attaches the controller model, opens the
 * driver, maps the registers and only then fills in the adapter record; the destructor undoes the
 * driver and record steps in reverse. The operations are plain functions with no link to a rig, so
 * they work through file-wide pointers and the static counters of FlashRig. For that reason one
 * rig can be in use at a time. The install functions then choose how flash bytes are reached:
 * through the window, the serial pins or a parallel part.
 */
#include "sdk/oxa/src/tests/flash_test_rig.h"

#include <random>

#include "host/files.h"
#include "sdk/oxa/src/oxaflash.h"
#include "sdk/oxa/src/oxaflashaccess.h"
#include "sdk/oxa/src/oxaflashid.h"
#include "sdk/oxa/src/oxaflashwrite.h"
#include "sdk/oxa/src/oxaioctllib.h"
#include "sim/machine.h"
#include "sim/machine_loader.h"
#include "sim/pci.h"

namespace flash_test {
namespace {

constexpr std::uint64_t kRegisterBase = 0xF0000000;
constexpr std::uint64_t kRegisterSize = 0x1000;
// Starts 1 MB above the registers, well clear of their 4 KB. A BAR has to be aligned to its size,
// which this base meets for windows of up to 1 MB.
constexpr std::uint64_t kWindowBase = 0xF0100000;

// Set by the constructor and cleared by the destructor. ReadRegister and WriteRegister go through
// it whatever handle they are given.
volatile std::uint8_t* g_registers = nullptr;
// Borrowed from the test that calls InstallParallelAccess; never freed here.
sim::ParallelFlash* g_parallel = nullptr;

OXA_STATUS ReadRegister(OXA_ADAPTER_HANDLE, std::uint32_t offset, std::uint32_t* value) {
  *value = OxaReadMappedMemory32(g_registers + offset);
  return OXA_SUCCESS;
}

OXA_STATUS WriteRegister(OXA_ADAPTER_HANDLE, std::uint32_t offset, std::uint32_t value) {
  // Counts every register write made through the record, including those that switch the window's
  // write enable.
  ++FlashRig::register_writes;
  (void)OxaWriteMappedMemory32(g_registers + offset, value);
  return OXA_SUCCESS;
}

// Answers from the record rather than from the part, so a test that changes info().FlashSize also
// changes the size the library sees.
OXA_STATUS GetFlashSize(OXA_ADAPTER_HANDLE handle, std::uint32_t* size) {
  *size = OxaGetAdapterStructure(handle)->FlashInfo.FlashSize;
  return OXA_SUCCESS;
}

// Ownership is granted at once and just counted. Nothing checks that an acquire is matched by a
// release; tests compare the two counters where it matters.
OXA_STATUS Acquire(OXA_ADAPTER_HANDLE, BOOLEAN) {
  ++FlashRig::acquires;
  return OXA_SUCCESS;
}

OXA_STATUS Release(OXA_ADAPTER_HANDLE) {
  ++FlashRig::releases;
  return OXA_SUCCESS;
}

// The family's write enable opens the window for writes.
OXA_STATUS WindowWriteEnable(OXA_ADAPTER_HANDLE handle) {
  return WriteRegister(handle, sim::FlashControllerLayout::kWindowControl, sim::FlashControllerLayout::kWindowWriteEnable);
}
OXA_STATUS WindowWriteDisable(OXA_ADAPTER_HANDLE handle) {
  // Writes the whole control register as zero, so any other bit in it is cleared along with the
  // write enable.
  return WriteRegister(handle, sim::FlashControllerLayout::kWindowControl, 0);
}

// Counted before the read is passed on, so a failed read counts too. The 16-bit and 32-bit entries
// are installed uncounted.
OXA_STATUS CountedWindowRead8(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint8_t* value) {
  ++FlashRig::flash_reads;
  return OxaMemReadFlash8(handle, offset, value);
}
OXA_STATUS CountedSerialRead8(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint8_t* value) {
  ++FlashRig::flash_reads;
  return _OxaSerialFlashReadFlash8(handle, offset, value);
}

}  // namespace

FlashRig::FlashRig(RigOptions options) {
  // The counters are static and outlive a rig, so each new one resets them; exact counts in a test
  // would otherwise depend on the tests run before it.
  acquires = releases = register_writes = flash_reads = 0;
  nlohmann::json description = sim::DefaultDescription();
  description["host"]["services"] = nlohmann::json::array({{{"name", "oxa"}, {"running", true}}});
  // A reference, so the BARs set below land in the description itself. They must be in place
  // before the machine is built from it.
  auto& function = description["pci"]["functions"][0];
  function["bars"] = nlohmann::json::array({{{"index", 0}, {"kind", "memory32"}, {"base", kRegisterBase}, {"size", kRegisterSize}}});
  // Without a window BAR 1 is left out altogether. With a window but map_window false the BAR is
  // still listed here, and the mapping step at the end is skipped.
  if (options.window_size != 0) {
    function["bars"].push_back({{"index", 1}, {"kind", "memory32"}, {"base", kWindowBase}, {"size", options.window_size}});
  }
  machine_ = std::make_unique<sim::TempMachine>(description);
  sim::Machine& machine = machine_->machine();
  sim::PciFunction& pci = *machine.functions[0];
  // Shared between the rig and the PCI function, so tests can inspect the same model that answers
  // the register accesses.
  model_ = std::make_shared<sim::FlashControllerModel>(options.flash, 1);
  pci.model = model_;
  model_->Attach(machine, pci);

  // The simulated machine has to exist before the driver can be opened, and the handle is passed
  // on before mapping is enabled and the record allocated.
  driver_handle_ = host::CreateFile("\\\\.\\OXA", 0, host::kFileShareRead, host::kOpenExisting, 0);
  _OxaSetDriverHandle(driver_handle_);
  OxaEnableUserMapping();
  // Must be set before any register operation runs, since both register entries dereference it
  // without a check.
  g_registers = reinterpret_cast<volatile std::uint8_t*>(machine.Map(kRegisterBase, kRegisterSize, sim::MappingKind::kProcess));

  OXA_DEVICE_LOCATION location{};
  location.LocationWord = pci.LocationWord();
  (void)_OxaAllocateAdapterStructure(&location, &record_);
  // The signature is computed from the handle, and the handle from the record, so this has to
  // follow the allocation.
  record_->HandleSignature = _OxaComputeAdapterHandleSignature(handle());

  OXA_ADAPTER_OPERATIONS& ops = record_->Operations;
  _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::ReadMacRegister32>(ops, &ReadRegister);
  _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::WriteMacRegister32>(ops, &WriteRegister);
  _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::GetFlashSize>(ops, &GetFlashSize);
  _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::AcquireFlashOwnership>(ops, &Acquire);
  _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::ReleaseFlashOwnership>(ops, &Release);
  _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::WriteFlashStatusRegister>(ops, &_OxaSerialFlashWriteStatusRegister);

  OXA_FLASH_INFO& f = record_->FlashInfo;
  // Control and data share one register here; the masks below pick out the individual pins.
  f.ControlRegister = sim::FlashControllerLayout::kLineRegister;
  f.DataRegister = sim::FlashControllerLayout::kLineRegister;
  f.ClockMask = sim::FlashControllerLayout::kClock;
  f.ChipSelectMask = sim::FlashControllerLayout::kChipSelect;
  f.DataInMask = sim::FlashControllerLayout::kDataIn;
  f.DataOutMask = sim::FlashControllerLayout::kDataOut;
  f.DataOutShift = sim::FlashControllerLayout::kDataOutShift;
  f.SwControlRegister = sim::FlashControllerLayout::kSwiControl;
  f.SwDataRegister = sim::FlashControllerLayout::kSwiData;
  f.SwCountRegister = sim::FlashControllerLayout::kSwiCount;
  // A window, when there is one, decides the reported size even if the part is larger. With
  // window_size 0 and a 128 KB part the record says 128 KB.
  f.FlashSize = options.window_size != 0 ? options.window_size : options.flash.size;
  // When skipped, FlashAddress and MappedWindow are not set here, which is how a test gets an
  // adapter whose window is unmapped.
  if (options.window_size != 0 && options.map_window) {
    f.FlashAddress = kWindowBase;
    f.MappedWindow = reinterpret_cast<volatile std::uint8_t*>(
        machine.Map(kWindowBase, options.window_size, sim::MappingKind::kProcess));
  }
}

// The members are destroyed after this body, so the machine is still there while the record is
// freed and the driver closed.
FlashRig::~FlashRig() {
  (void)_OxaFreeAdapterStructure(record_);
  OxaDisableUserMapping();
  _OxaSetDriverHandle(host::kInvalidHandle);
  (void)host::CloseHandle(driver_handle_);
  g_registers = nullptr;
  g_parallel = nullptr;
}

std::vector<std::uint8_t> FlashRig::contents() const {
  // Copies the bytes out, so a result taken before an operation can be compared with one taken
  // after it.
  const auto bytes = model_->flash().contents();
  return {bytes.begin(), bytes.end()};
}

// The write enable and disable entries belong to this set because the window takes writes only
// while its control bit is on.
void InstallWindowAccess(OXA_ADAPTER_OPERATIONS& ops) {
  _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::ReadFlash8>(ops, &CountedWindowRead8);
  _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::ReadFlash16>(ops, &OxaMemReadFlash16);
  _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::ReadFlash32>(ops, &OxaMemReadFlash32);
  _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::WriteFlash8>(ops, &OxaMemWriteFlash8);
  _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::FlashWriteEnable>(ops, &WindowWriteEnable);
  _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::FlashWriteDisable>(ops, &WindowWriteDisable);
}

// Leaves the FlashWriteEnable and FlashWriteDisable entries as they were.
void InstallSerialAccess(OXA_ADAPTER_OPERATIONS& ops) {
  _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::ReadFlash8>(ops, &CountedSerialRead8);
  _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::ReadFlash16>(ops, &_OxaSerialFlashReadFlash16);
  _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::ReadFlash32>(ops, &_OxaSerialFlashReadFlash32);
  _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::WriteFlash8>(ops, &_OxaSerialFlashWriteFlash8);
}

void InstallParallelAccess(OXA_ADAPTER_OPERATIONS& ops, sim::ParallelFlash* part) {
  // The lambdas below capture nothing so that they can serve as plain operation entries; they find
  // the part through this pointer. The part must stay alive as long as the entries are used.
  g_parallel = part;
  _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::ReadFlash8>(
      ops, [](OXA_ADAPTER_HANDLE, std::uint32_t offset, std::uint8_t* value) {
        ++FlashRig::flash_reads;
        *value = g_parallel->Read(offset);
        return OXA_SUCCESS;
      });
  _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::WriteFlash8>(
      ops, [](OXA_ADAPTER_HANDLE, std::uint32_t offset, std::uint8_t value) {
        g_parallel->Write(offset, value);
        return OXA_SUCCESS;
      });
  // The part is written without any enabling step, but the entries still have to report success
  // for callers that go through them.
  _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::FlashWriteEnable>(ops, [](OXA_ADAPTER_HANDLE) { return OXA_SUCCESS; });
  _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::FlashWriteDisable>(ops, [](OXA_ADAPTER_HANDLE) { return OXA_SUCCESS; });
}

std::vector<std::uint8_t> RandomBytes(std::size_t size, std::uint32_t seed) {
  std::mt19937 generator(seed);
  std::vector<std::uint8_t> bytes(size);
  // Keeps the low 8 bits of each 32-bit output. The standard fixes the sequence of mt19937, so a
  // seed gives the same bytes on every platform.
  for (auto& b : bytes) b = static_cast<std::uint8_t>(generator());
  return bytes;
}

}  // namespace flash_test
