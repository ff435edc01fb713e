/*
 * Binds the tests' device interface to a simulated controller and runs in one of two modes. With a
 * record of its own, register operations pass through static routes to the mapped BAR and on to
 * the model, and the routes log the writes. Otherwise a recorder is slipped in front of the model
 * on the PCI function and logs the writes there. Both modes fill the same write log, while
 * Register and SetRegister go around it. Commands are copied lazily from the model's own record,
 * and knobs are translated into firmware faults and window switches.
 */
#include "sdk/oxa/adapters/module7/tests/norl_model_device.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sdk/oxa/adapters/module7/tests/norl_le_bytes.h"
#include "sdk/oxa/src/oxaioctllib.h"
#include "sim/clock.h"
#include "sim/devices/norl_model.h"
#include "sim/driver.h"
#include "sim/machine.h"
#include "sim/pci.h"

namespace norl_test {

namespace {

// The routes are plain static functions that get no device pointer, so they find their device
// here. It is set in own-record mode alone, and one such device may live at a time, since a second
// would take over the pointer.
ModelDevice* g_model = nullptr;

// The register space software maps (the flash window above it is not used here).
constexpr std::uint32_t kRegisterBytes = static_cast<std::uint32_t>(sim::kNorlRegisterSpace);


// The ring set whose send base-low register is path; -1 for none.
int SetOfPath(std::uint32_t path) {
  for (int set = 0; set < sim::kNorlQueueSets; ++set) {
    if (sim::kNorlQueueSetRegisters[set].send.base_low == path) return set;
  }
  return -1;
}

// Gives a fault its channel number. A path that matches no ring set yields the same -1 as no path
// at all.
int ChannelOfPath(std::optional<std::uint32_t> path) {
  if (!path.has_value()) return -1;
  if (*path == kWindowPath) return sim::kNorlWindow;
  return SetOfPath(*path);
}

// Records the 32-bit register writes that reach BAR 0 on their way to the model.
class WriteRecorder : public sim::DeviceModel {
 public:
  // The write log belongs to the ModelDevice and is held as a bare pointer, so the recorder has to
  // come off the function before that device goes away.
  WriteRecorder(std::shared_ptr<sim::DeviceModel> inner, std::vector<std::pair<std::uint32_t, std::uint32_t>>* writes)
      : inner_(std::move(inner)), writes_(writes) {}
  std::uint64_t Read(int bar, std::uint64_t offset, unsigned width) override { return inner_->Read(bar, offset, width); }
  void Write(int bar, std::uint64_t offset, unsigned width, std::uint64_t value) override {
    // Writes of another width, to another BAR or above the register space still reach the model,
    // but leave no entry in the log.
    if (bar == 0 && width == 4 && offset < kRegisterBytes) {
      writes_->emplace_back(static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(value));
    }
    inner_->Write(bar, offset, width, value);
  }
  bool ReadConfigRegister(std::uint32_t offset, unsigned width, std::uint32_t* value) override {
    return inner_->ReadConfigRegister(offset, width, value);
  }
  bool WriteConfigRegister(std::uint32_t offset, unsigned width, std::uint32_t value) override {
    return inner_->WriteConfigRegister(offset, width, value);
  }
  bool ReadBlock(int bar, std::uint64_t offset, void* out, std::size_t count) override {
    return inner_->ReadBlock(bar, offset, out, count);
  }

 private:
  std::shared_ptr<sim::DeviceModel> inner_;
  std::vector<std::pair<std::uint32_t, std::uint32_t>>* writes_;
};

}  // namespace

ModelDevice::ModelDevice(sim::Machine& machine, std::uint8_t bus, std::uint64_t bar0, bool own_record)
    : machine_(machine), bar0_(bar0) {
  function_ = machine_.FindFunction(0, bus, 0, 0);
  if (function_ == nullptr) std::abort();  // the rig's machine always has it
  // The cast needs the bare model, so it must run before the recorder is put in its place. The raw
  // pointer stays good because the function, or unwrapped_ in recorder mode, shares ownership of
  // the model.
  model_ = dynamic_cast<sim::NorlModel*>(function_->model.get());
  if (model_ == nullptr) std::abort();
  model_->RecordCommands(true);
  // The driver's count runs for the whole machine, so the starting value is kept and StrayAccesses
  // reports just the difference.
  refused_at_start_ = machine_.driver().refused_count();
  if (!own_record) {
    unwrapped_ = function_->model;
    function_->model = std::make_shared<WriteRecorder>(unwrapped_, &writes_);
    return;
  }
  g_model = this;
  sim::PciFunction* function = function_;

  OXA_DEVICE_LOCATION location{};
  location.LocationWord = function->LocationWord();
  if (_OxaAllocateAdapterStructure(&location, &record_) != OXA_SUCCESS || record_ == nullptr) {
    std::abort();
  }
  handle_ = _OxaAdapterHandleFromStructure(record_);
  std::uint32_t length = kRegisterBytes;
  if (OxaMapPhysicalMemory(&registers_, bar0_, &length) != OXA_SUCCESS || registers_ == nullptr) {
    std::abort();
  }
  record_->RegisterWindowAddress = reinterpret_cast<std::uintptr_t>(registers_);
  record_->RegisterWindowPhysicalAddress = bar0_;
  record_->RevisionId = static_cast<std::uint8_t>(function->config.Read(0x08, 1));
  // The operations are replaced after the mapping succeeded, because the register routes go
  // through registers_ without checking it.
  _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::ReadMacRegister32>(record_->Operations, &ReadRoute);
  _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::WriteMacRegister32>(record_->Operations, &WriteRoute);
  _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::GetFlashModulePointerOffset>(record_->Operations,
                                                                        &PointerRoute);
}

ModelDevice::~ModelDevice() {
  // A set unwrapped_ marks recorder mode. Putting the bare model back keeps the function from
  // writing into a log that is about to be destroyed; nothing was mapped or allocated in this
  // mode.
  if (unwrapped_ != nullptr) {
    function_->model = unwrapped_;
    return;
  }
  (void)OxaUnmapPhysicalMemory(registers_, bar0_, kRegisterBytes);
  (void)_OxaFreeAdapterStructure(record_);
  g_model = nullptr;
}

// ---- routes from the adapter layer ----

OXA_STATUS ModelDevice::ReadRoute(OXA_ADAPTER_HANDLE, std::uint32_t offset, std::uint32_t* value) {
  // The highest offset accepted is the one where four bytes still fit in the mapping.
  if (offset > kRegisterBytes - 4) return OXA_INVALID_PARAMETER;
  *value = OxaReadMappedMemory32(static_cast<volatile std::uint8_t*>(g_model->registers_) + offset);
  return OXA_SUCCESS;
}

OXA_STATUS ModelDevice::WriteRoute(OXA_ADAPTER_HANDLE, std::uint32_t offset, std::uint32_t value) {
  if (offset > kRegisterBytes - 4) return OXA_INVALID_PARAMETER;
  // No recorder sits in front of the model in this mode, so the log entry has to be made here.
  g_model->writes_.emplace_back(offset, value);
  (void)OxaWriteMappedMemory32(static_cast<volatile std::uint8_t*>(g_model->registers_) + offset, value);
  return OXA_SUCCESS;
}

OXA_STATUS ModelDevice::PointerRoute(OXA_ADAPTER_HANDLE, OXA_FLASH_MODULE_ID id,
                                     std::uint32_t* offset) {
  // Module 14 alone has a pointer here, the one set through SetNvmModulePointer.
  if (id != 14) return OXA_STATUS_NOT_IMPLEMENTED;
  *offset = g_model->nvm_module_pointer_;
  return OXA_SUCCESS;
}

// ---- registers, as the bus shows them ----

std::uint32_t ModelDevice::Register(std::uint32_t offset) {
  std::uint64_t value = 0;
  (void)machine_.ReadPhysical(bar0_ + offset, 4, &value);
  return static_cast<std::uint32_t>(value);
}

// Changes the model directly, so the value does not show up in Writes.
void ModelDevice::SetRegister(std::uint32_t offset, std::uint32_t value) {
  // What the device itself would change: the window's pending bit and its
  // enable have switches of their own; anything else is the stored value.
  if (offset == sim::kNorlWindowControl) {
    model_->SetWindowStuckPending((value & sim::kNorlWindowPending) != 0);
  } else if (offset == sim::kNorlWindowEnable) {
    model_->SetWindowEnabled((value & 1) != 0);
  }
  model_->Poke(0, offset, value);
}

// ---- commands the firmware took in ----

const std::vector<SeenCommand>& ModelDevice::Commands() {
  const std::vector<sim::NorlSeenCommand>& seen = model_->commands_seen();
  // Converts just the entries added since the last call. With 3 already copied and 5 in the
  // model's record, entries 3 and 4 are appended.
  for (; commands_synced_ < seen.size(); ++commands_synced_) {
    const sim::NorlSeenCommand& c = seen[commands_synced_];
    SeenCommand out{};
    // The reverse of ChannelOfPath: a ring set is named again by its send base-low register.
    out.path = c.channel == sim::kNorlWindow ? kWindowPath
                                             : sim::kNorlQueueSetRegisters[c.channel].send.base_low;
    std::memcpy(&out.desc, c.command.data(), sizeof(out.desc));
    out.buffer = c.input;
    commands_.push_back(std::move(out));
  }
  return commands_;
}

// The model's record, the copies and the index must be reset together. An index left at 5 over an
// emptied record would make Commands skip the next five commands.
void ModelDevice::ClearCommands() {
  model_->ClearCommandsSeen();
  commands_.clear();
  commands_synced_ = 0;
}

// ---- knobs ----

void ModelDevice::AddKnob(const Knob& knob) {
  // A negative times becomes a count of 0 below, so a knob with times 0 has to leave here or it
  // would be taken for one of those.
  if (knob.times == 0) return;
  sim::NorlFault base;
  base.opcode = knob.opcode;
  base.channel = ChannelOfPath(knob.path);
  base.skip = static_cast<std::uint32_t>(knob.skip);
  base.count = knob.times < 0 ? 0 : static_cast<std::uint32_t>(knob.times);
  // Each effect of the knob becomes a fault of its own, copied from base, so they all share the
  // opcode, channel, skip and count.
  auto add = [&](sim::NorlFault::Kind kind, auto&& fill) {
    sim::NorlFault fault = base;
    fault.kind = kind;
    fill(fault);
    model_->firmware().AddFault(std::move(fault));
  };
  // A final answer that never comes after a first-area answer is the
  // firmware taking the command and never finishing it.
  if (knob.no_answer || (knob.window == WindowAnswer::kFirstThenSecond && knob.no_second)) {
    add(sim::NorlFault::Kind::kNoAnswer, [](sim::NorlFault&) {});
  }
  if (knob.random_seed.has_value()) {
    add(sim::NorlFault::Kind::kRandom, [&](sim::NorlFault& f) { f.seed = *knob.random_seed; });
  }
  if (knob.return_code.has_value()) {
    add(sim::NorlFault::Kind::kReturnCode, [&](sim::NorlFault& f) { f.return_code = *knob.return_code; });
  }
  if (!knob.patches.empty()) {
    add(sim::NorlFault::Kind::kPatch, [&](sim::NorlFault& f) {
      for (const auto& [position, bytes] : knob.patches) {
        // Spreads a patch into single bytes and cuts it off at the end of the descriptor: 4 bytes
        // at position 2 become entries for positions 2 to 5.
        for (std::size_t i = 0; i < bytes.size() && position + i < sim::kNorlDescriptorBytes; ++i) {
          f.bytes.emplace_back(static_cast<std::uint8_t>(position + i), bytes[i]);
        }
      }
    });
  }
  if (knob.delay_ms != 0) {
    // Milliseconds to nanoseconds in 64 bits: 5000 ms is 5,000,000,000 ns, which would not fit in
    // 32.
    add(sim::NorlFault::Kind::kDelay, [&](sim::NorlFault& f) { f.delay_ns = 1'000'000ull * knob.delay_ms; });
  }
  // The model's window answers every command the same way: in the first
  // area, or first there with the command pending and finally in the second.
  switch (knob.window) {
    // Leaves the window switch as it stands, so a second area turned on by an earlier knob stays
    // on until ClearKnobs.
    case WindowAnswer::kFirstArea:
      break;
    case WindowAnswer::kBothAreas:
      model_->SetWindowSecondArea(true, 0);
      break;
    case WindowAnswer::kFirstThenSecond:
      model_->SetWindowSecondArea(true, 1'000'000ull * knob.second_delay_ms);
      break;
  }
}

void ModelDevice::ClearKnobs() {
  model_->firmware().ClearFaults();
  // Takes the delay from a default model configuration, so that no knob's second_delay_ms lingers.
  model_->SetWindowSecondArea(false, sim::NorlModelConfig{}.window_second_area_ns);
}

// Both arrays are in the order branch, major, minor, patch.
void ModelDevice::SetVersions(std::uint32_t build, const std::uint8_t fw[4], const std::uint8_t api[4]) {
  sim::NorlFirmwareConfig& c = model_->firmware().config();
  c.fw_build = build;
  c.fw_branch = fw[0];
  c.fw_major = fw[1];
  c.fw_minor = fw[2];
  c.fw_patch = fw[3];
  c.api_branch = api[0];
  c.api_major = api[1];
  c.api_minor = api[2];
  c.api_patch = api[3];
}

void ModelDevice::SetForeignHolder(std::uint16_t resource, std::uint32_t time_left_ms, bool expires) {
  // An agent that never lets go takes the resource again each time its hold runs out.
  model_->firmware().HoldResourceForeign(resource, sim::kNorlAccessWrite, 1'000'000ull * time_left_ms,
                                         !expires);
}

bool ModelDevice::HoldsResource(std::uint16_t resource) {
  const int holder = model_->firmware().resource_holder(resource);
  // A resource held by nobody or by the foreign agent counts as not held.
  return holder >= 0 && holder != sim::kNorlForeignAgent;
}

void ModelDevice::SetCapabilities(std::uint16_t opcode, std::vector<std::uint8_t> records) {
  std::vector<sim::NorlCapability> list;
  // Records are 32 bytes each and an incomplete last one is dropped: 70 bytes give two records,
  // and the last 6 are ignored.
  for (std::size_t at = 0; at + 32 <= records.size(); at += 32) {
    const std::uint8_t* r = records.data() + at;
    list.push_back({Get16(r), Get16(r + 2), Get32(r + 4), Get32(r + 8), Get32(r + 12)});
  }
  // Opcode 0x000B replaces the device list; any other opcode replaces the function list.
  sim::NorlFirmwareConfig& c = model_->firmware().config();
  (opcode == 0x000B ? c.device_capabilities : c.function_capabilities) = std::move(list);
}

void ModelDevice::SetShadowRamWord(std::uint32_t word, std::uint16_t value) {
  std::uint8_t bytes[2];
  Put16(bytes, value);
  // The model takes a byte offset, so word 0x18 is written at byte 0x30. A refused update ends the
  // test process.
  if (model_->nvm().UpdateShadowRam(2 * word, bytes) != sim::kNorlRcOk) std::abort();
}

std::uint16_t ModelDevice::ShadowRamWord(std::uint32_t word) { return model_->nvm().Word(word); }

std::vector<std::uint16_t> ModelDevice::ElementsInUse(std::uint16_t type) {
  return model_->firmware().elements_in_use(type);
}

void ModelDevice::InstallForeignOwner(std::uint32_t path) {
  const int set = SetOfPath(path);
  if (set >= 0) model_->InstallForeignOwner(set);
}

std::uint32_t ModelDevice::SidebandRegister(std::uint8_t dest, std::uint64_t address) {
  return model_->firmware().sideband_register(dest, address);
}

bool ModelDevice::PostEvent(std::uint32_t path, std::uint16_t opcode, std::uint16_t retval,
                            std::uint16_t flags, const std::vector<std::uint8_t>& payload,
                            std::optional<std::uint16_t> datalen) {
  // The model's firmware writes the length it copied, whatever a test would
  // like it to claim: a forced length is not posted.
  (void)datalen;
  const int set = SetOfPath(path);
  if (set < 0) return false;
  const sim::NorlRingRegisters& r = sim::kNorlQueueSetRegisters[set].receive;
  const std::uint32_t length = Register(r.length);
  const std::uint32_t count = length & sim::kNorlRingCountMask;
  const std::uint32_t head = Register(r.head);
  // The receive ring must be enabled, have a size and a head inside it, and leave the device a
  // free descriptor. Head equal to tail, say both 5, means none is free, so nothing is posted.
  if ((length & sim::kNorlRingEnable) == 0 || count == 0 || head >= count || head == Register(r.tail)) {
    return false;
  }
  sim::NorlEvent event;
  event.queue_set = set;
  // Flags go at byte 0, the opcode at 2 and the return value at 6; bytes 4 and 5 are left alone,
  // as the length is the firmware's to write.
  Put16(&event.descriptor[0], flags);
  Put16(&event.descriptor[2], opcode);
  Put16(&event.descriptor[6], retval);
  event.data = payload;
  model_->PostEvent(std::move(event));
  // True means the set has no event left waiting after the post; an event still queued gives
  // false.
  return model_->pending_events(set) == 0;
}

std::uint64_t ModelDevice::NowUs() { return sim::now_ns() / 1000; }

// Gathers the model's complaints and the driver's refusals as readable lines; an empty list means
// none were recorded.
std::vector<std::string> ModelDevice::StrayAccesses() {
  std::vector<std::string> found;
  for (const sim::NorlStrayAccess& s : model_->stray_accesses()) {
    char line[160];
    std::snprintf(line, sizeof(line), "%s at 0x%llx (%llu bytes)", s.what.c_str(),
                  static_cast<unsigned long long>(s.address), static_cast<unsigned long long>(s.length));
    found.emplace_back(line);
  }
  for (const std::string& s : model_->intrusions()) found.push_back(s);
  for (const auto& m : model_->misuse()) found.push_back(m.what);
  // With 3 refusals at construction and 5 now, 2 are reported.
  const std::uint64_t refused = machine_.driver().refused_count() - refused_at_start_;
  if (refused != 0) found.push_back(std::to_string(refused) + " driver requests refused");
  return found;
}

}  // namespace norl_test
