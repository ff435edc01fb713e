/*
 * Carries out admin commands for one function of the simulated adapter. Execute clears a run-out
 * NVM hold, looks for an injected fault, finds the opcode in kHandlers and lets that handler fill
 * an Answer with a return code, reply fields and data, from which it builds the writeback. The NVM
 * and the hold on it sit in the adapter state behind a shared pointer, while registers, PHYs and
 * events are reached through the callbacks in access_. Delayed work, such as erase events and a
 * flash rearrangement, is only queued by the handlers and comes to its end in Tick, so virtual
 * time moves it on only when Tick is called.
 */
#include "sim/devices/fjelk_firmware.h"

#include <algorithm>

#include "sim/clock.h"
#include "sim/devices/fjelk_firmware_answer.h"
#include "sim/devices/fjelk_nvm.h"
#include "sim/le_bytes.h"

namespace sim {

namespace {

using le::Get16;
using le::Get32;
using le::Put16;
using le::Put32;

constexpr std::uint16_t kNvmResource = 1;
constexpr std::uint16_t kAccessWrite = 2;
constexpr std::size_t kPhyAbilitiesBytes = 536;
constexpr std::size_t kCapabilityBytes = 32;
// The id is at byte 0 and the value at byte 4. Bytes 2-3 are zero in replies and are not looked at
// in writes.
constexpr std::size_t kNvmConfigElementBytes = 6;
constexpr std::uint32_t kRegisterSpace = 0x400000;
constexpr std::uint16_t kFlex10Capability = 0x00F1;
constexpr std::uint16_t kRssCapability = 0x0040;
constexpr std::uint32_t kAltRamDwords = 2048;
// As the second address of a direct alternate RAM command, this value says that there is no second
// dword. It is tested before the range check, which would otherwise refuse it.
constexpr std::uint32_t kAltRamNone = 0xFFFFFFFF;
constexpr std::size_t kRssKeyBytes = 52;
constexpr std::size_t kVsiLutBytes = 64;
// Bit 15 of the VSI field must be set in the RSS commands. The number itself is in the low ten
// bits, so 0x8005 names VSI 5.
constexpr std::uint16_t kVsiNumberValid = 0x8000;

}  // namespace

// Execute goes through the whole table and keeps the last match, so order matters only for opcodes
// listed twice: 0x0601, 0x0605 and 0x0607. Moving their closing rows up would bring the plain
// handlers back into use. An opcode without a row is answered with kFjelkRcBadOpcode.
const FjelkFirmware::HandlerEntry FjelkFirmware::kHandlers[] = {
    {0x0001, &FjelkFirmware::Version},
    {0x0002, &FjelkFirmware::Accept},
    {0x0003, &FjelkFirmware::QueueShutdown},
    {0x0004, &FjelkFirmware::Accept},
    {0x0008, &FjelkFirmware::RequestResource},
    {0x0009, &FjelkFirmware::ReleaseResource},
    {0x000A, &FjelkFirmware::Capabilities},
    {0x000B, &FjelkFirmware::Capabilities},
    {0x0107, &FjelkFirmware::MacRead},
    {0x0108, &FjelkFirmware::MacWrite},
    {0x0110, &FjelkFirmware::Accept},
    {0x0200, &FjelkFirmware::SwitchConfig},
    {0x0203, &FjelkFirmware::PortParameters},
    {0x0210, &FjelkFirmware::AddVsi},
    {0x0230, &FjelkFirmware::AddVeb},
    {0x0232, &FjelkFirmware::VebParameters},
    {0x0243, &FjelkFirmware::DeleteElement},
    {0x0250, &FjelkFirmware::AddMacVlan},
    {0x025C, &FjelkFirmware::AddCloudFilters},
    {0x025D, &FjelkFirmware::RemoveCloudFilters},
    {0x0254, &FjelkFirmware::SetPromiscuous},
    {0x0205, &FjelkFirmware::Accept},
    {0x0206, &FjelkFirmware::RxControlRead},
    {0x0207, &FjelkFirmware::RxControlWrite},
    {0x0211, &FjelkFirmware::UpdateVsi},
    {0x0212, &FjelkFirmware::GetVsi},
    {0x0600, &FjelkFirmware::PhyAbilities},
    {0x0601, &FjelkFirmware::SetPhyConfig},
    {0x0603, &FjelkFirmware::SetMacConfig},
    {0x0605, &FjelkFirmware::LinkRestart},
    {0x0607, &FjelkFirmware::LinkInfo},
    {0x0628, &FjelkFirmware::SetPhyRegister},
    {0x0629, &FjelkFirmware::GetPhyRegister},
    {0x0701, &FjelkFirmware::NvmRead},
    {0x0702, &FjelkFirmware::NvmErase},
    {0x0703, &FjelkFirmware::NvmUpdate},
    {0x0704, &FjelkFirmware::NvmConfigRead},
    {0x0705, &FjelkFirmware::NvmConfigWrite},
    {0x0706, &FjelkFirmware::NvmProgress},
    {0x0251, &FjelkFirmware::RemoveMacVlan},
    {0x0720, &FjelkFirmware::NvmPostUpdate},
    {0x0900, &FjelkFirmware::AltWrite},
    {0x0901, &FjelkFirmware::AltWriteIndirect},
    {0x0902, &FjelkFirmware::AltRead},
    {0x0903, &FjelkFirmware::AltReadIndirect},
    {0x0904, &FjelkFirmware::AltWriteDone},
    {0x0905, &FjelkFirmware::Accept},
    {0x0906, &FjelkFirmware::AltClear},
    {0x0A05, &FjelkFirmware::LldpStop},
    {0x0A06, &FjelkFirmware::LldpStart},
    {0x0B00, &FjelkFirmware::AddUdpTunnel},
    {0x0B01, &FjelkFirmware::DelUdpTunnel},
    {0x0B02, &FjelkFirmware::SetRssKey},
    {0x0B03, &FjelkFirmware::SetRssLut},
    {0x0B04, &FjelkFirmware::GetRssKey},
    {0x0B05, &FjelkFirmware::GetRssLut},
    {0x0803, &FjelkFirmware::SendToPeer},
    {0xFF03, &FjelkFirmware::DebugRead},
    {0xFF04, &FjelkFirmware::DebugWrite},
    // Link stand-ins; the last row of an opcode is the one that runs.
    {0x0618, &FjelkFirmware::SetLoopbackModes},
    {0x0622, &FjelkFirmware::SetPhyDebug},
    {0x0613, &FjelkFirmware::SetPhyInterruptMask},
    {0x0601, &FjelkFirmware::SetPhyConfigTimed},
    {0x0605, &FjelkFirmware::LinkRestartTimed},
    {0x0607, &FjelkFirmware::LinkInfoTimed},
};

// Answers opcode 0x000B. The 19 rows make a 608-byte reply at 32 bytes each. Ids may repeat, as
// 0x0061 does, so this is a list and not a map. PfLutBytes takes the size of the PF lookup table
// from the 0x0040 row. No row has id 0x00F1, so with this list the constructor does not mark the
// alternate RAM as open.
std::vector<FjelkCapability> FjelkDefaultDeviceCapabilities() {
  return {
      {0x0001, 1, 0, 0, 0, 0},      {0x0002, 2, 0, 1, 0, 0},       {0x0005, 1, 0, 0x3, 0, 0},
      {0x0012, 1, 0, 1, 0, 0},      {0x0013, 1, 0, 128, 0, 0},     {0x0017, 1, 0, 384, 0, 0},
      {0x0018, 1, 0, 1, 0x1, 8},    {0x0040, 1, 0, 512, 9, 0},     {0x0041, 1, 0, 1536, 0, 0},
      {0x0042, 1, 0, 1536, 0, 0},   {0x0043, 1, 0, 129, 0, 0},     {0x0044, 1, 0, 5, 0, 0},
      {0x0045, 1, 0, 8192, 8192, 0}, {0x0046, 1, 0, 1, 0, 0},       {0x0051, 1, 0, 1, 0, 0},
      {0x0061, 1, 0, 1, 0, 22},     {0x0061, 1, 0, 1, 0, 23},      {0x0062, 1, 0, 1, 0, 0},
      {0x0063, 1, 0, 1, 0, 0},
  };
}

// Answers opcode 0x000A with ten rows, 320 bytes. The PF lookup table size does not come from
// here: PfLutBytes is given the device list.
std::vector<FjelkCapability> FjelkDefaultFunctionCapabilities() {
  return {
      {0x0005, 1, 0, 0x3, 0, 0},  {0x0013, 1, 0, 64, 0, 0},  {0x0017, 1, 0, 384, 0, 0},
      {0x0040, 1, 0, 64, 6, 0},   {0x0041, 1, 0, 64, 0, 0},  {0x0042, 1, 0, 64, 0, 0},
      {0x0043, 1, 0, 129, 0, 0},  {0x0061, 1, 0, 1, 0, 22},  {0x0061, 1, 0, 1, 0, 23},
      {0x0063, 1, 0, 1, 0, 0},
  };
}

// The parameters are moved from in the initializer list, so the body must read config_ and
// adapter_ and never config or adapter.
FjelkFirmware::FjelkFirmware(FjelkFirmwareConfig config, std::shared_ptr<FjelkAdapterState> adapter,
                             FjelkDeviceAccess access)
    : config_(std::move(config)), adapter_(std::move(adapter)), access_(std::move(access)) {
  for (const FjelkFault& f : config_.faults) rules_.push_back({f, 0, 0});
  // The NVM belongs to the shared adapter state. An empty list is not passed on, so building a
  // firmware without NVM faults leaves those already set there in place.
  if (!config_.nvm_faults.empty()) adapter_->nvm.SetFaults(config_.nvm_faults);
  // A Flex10 status with bit 0 set: the alternate RAM configuration is still open.
  for (const FjelkCapability& c : config_.device_capabilities)
    if (c.id == kFlex10Capability && (c.physical & 1) != 0) alt_ram_open_ = true;
  InstallDefaultFilters();
}

// Replaces the command faults and starts their seen and applied counts again from zero. The NVM's
// own faults stay as they are. Execute holds a pointer into rules_ until it returns, so this must
// not be called from a callback that runs inside Execute.
void FjelkFirmware::SetFaults(std::vector<FjelkFault> faults) {
  config_.faults = std::move(faults);
  rules_.clear();
  for (const FjelkFault& f : config_.faults) rules_.push_back({f, 0, 0});
}

// Puts the firmware's running state back to its start: queued events are dropped, the NVM hold
// ends whoever has it, and link subscriptions, PHY configuration and UDP tunnels are forgotten.
// Alternate RAM, RSS keys and tables, immediate fields and fault rules are not cleared here.
void FjelkFirmware::Restart() {
  timed_events_.clear();
  // A rearrangement under way is dropped without the call to Rearrange that Tick would have made,
  // so the flash keeps its old layout.
  rearrangement_ = {};
  // Makes the next transition_firmware() call look at the flash again.
  transition_firmware_.reset();
  adapter_->nvm_agent = -1;
  adapter_->nvm_access = 0;
  adapter_->nvm_expires_ns = 0;
  link_events_.fill(false);
  RestartLinkClock();
  external_loopback_ = false;
  config_.link.loopback = 0;
  phy_config_.fill(0);
  phy_configured_ = false;
  lldp_running_ = true;
  udp_tunnels_.fill(std::nullopt);
  InstallDefaultFilters();
}

// Also loads the version from the flash, which is how an updated image shows up in the Version
// reply. The high half is the major number and the low half the minor: 0x00060050 gives 6 and 80.
// If the flash yields no version, the configured one stays.
void FjelkFirmware::EmpRestart() {
  Restart();
  if (const std::optional<std::uint32_t> version = adapter_->nvm.FirmwareVersionInFlash()) {
    config_.fw_major = static_cast<std::uint16_t>(*version >> 16);
    config_.fw_minor = static_cast<std::uint16_t>(*version);
  }
}

// The flash is asked once and the answer kept until Restart. Writing another image therefore does
// not change which commands the running firmware accepts.
bool FjelkFirmware::transition_firmware() {
  if (!transition_firmware_) transition_firmware_ = adapter_->nvm.TransitionFirmwareInFlash();
  return *transition_firmware_;
}

// Stores the absolute due time. Even with a delay of 0 the event waits for the next Tick.
void FjelkFirmware::PostAfter(std::uint64_t delay_ns, FjelkEvent event) {
  timed_events_.emplace_back(now_ns() + delay_ns, std::move(event));
}

// Delivers what has come due: first the queued events, then the end of a rearrangement. Late calls
// lose nothing, since due times are compared with the present time.
void FjelkFirmware::Tick() {
  if (timed_events_.empty() && !rearrangement_.active) return;
  // Without power nothing is delivered, but the entries stay queued until Restart clears them or
  // the power is back.
  if (adapter_->nvm.power_lost()) return;
  const std::uint64_t now = now_ns();
  // Events that are due together go out in the order they were queued, not by due time. With one
  // due at 500 queued before one due at 300, a Tick at 600 sends the first of them first.
  for (auto it = timed_events_.begin(); it != timed_events_.end();) {
    if (it->first > now) {
      ++it;
      continue;
    }
    // The entry is taken out of the queue before the event is handed on, and erase returns the
    // next position, so no entry is skipped or sent twice.
    FjelkEvent e = std::move(it->second);
    it = timed_events_.erase(it);
    access_.post_event(std::move(e));
  }
  if (rearrangement_.active && !rearrangement_.endless && now >= rearrangement_.end_ns) {
    rearrangement_.active = false;
    // The layout changes before the completion event goes out, so software that reacts to the
    // event already finds the new layout.
    adapter_->nvm.Rearrange(rearrangement_.to_flat);
    access_.post_event(rearrangement_.completion);
  }
}

// A hold ends at the very nanosecond of its expiry time. Only the agent is reset; the access and
// expiry values left behind mean nothing while the agent is -1.
void FjelkFirmware::ExpireNvm() {
  if (adapter_->nvm_agent >= 0 && now_ns() >= adapter_->nvm_expires_ns) adapter_->nvm_agent = -1;
}

// NVM commands from an agent that does not hold the NVM resource (never
// took it, took it for reading only, or let its hold run out) are refused
// with "Permission Denied" (10), the code of refused resource access; "Operation
// not permitted" (1) is kept for a Shadow RAM word that is read-only, so a
// writer can tell a word it must skip from a hold it must take again.
bool FjelkFirmware::HoldsNvm(int queue_set, bool for_write) const {
  // With this setting off, every agent may read and write without requesting the resource.
  if (!config_.nvm_needs_resource) return true;
  const FjelkAdapterState& state = *adapter_;
  // A write hold serves for reads too, but a read hold does not serve for writes. The time is
  // tested here as well, so the answer is right even if ExpireNvm has not run since the hold
  // ended.
  return state.nvm_agent == Agent(queue_set) && now_ns() < state.nvm_expires_ns &&
         (!for_write || state.nvm_access == kAccessWrite);
}

// Returns the queue set if this function holds the NVM, kFjelkForeignAgent if someone else does,
// and -1 if it is free or the hold has run out. The agent number carries the function above its
// low four bits: 0x23 is read as function 2, queue set 3.
int FjelkFirmware::nvm_holder() const {
  const FjelkAdapterState& state = *adapter_;
  if (state.nvm_agent < 0 || now_ns() >= state.nvm_expires_ns) return -1;
  if (state.nvm_agent >> 4 == function_) return state.nvm_agent & 0xF;
  return kFjelkForeignAgent;
}

// Takes the NVM without asking, replacing any hold there is. A queue set that was in the middle of
// an update then fails HoldsNvm at its next command.
void FjelkFirmware::HoldNvmForeign(std::uint64_t duration_ns, std::uint16_t access) {
  adapter_->nvm_agent = FjelkAdapterState::kForeignHolder;
  adapter_->nvm_access = access;
  adapter_->nvm_expires_ns = now_ns() + duration_ns;
}

// Returns the first rule that fires for this command, or null. Opcode 0 and a negative queue set
// match everything. With skip 2 and count 1, the third matching command gets the fault while the
// first two and the fourth do not. Rules after the one that fires do not count the command at all.
const FjelkFault* FjelkFirmware::MatchFault(int queue_set, std::uint16_t opcode) {
  for (Rule& r : rules_) {
    if (r.fault.opcode != 0 && r.fault.opcode != opcode) continue;
    if (r.fault.queue_set >= 0 && r.fault.queue_set != queue_set) continue;
    // Counts every match, also those that are skipped or come after the limit, because skip is
    // measured against it.
    ++r.seen;
    if (r.seen <= r.fault.skip) continue;
    // A count of 0 means no limit.
    if (r.fault.count != 0 && r.applied >= r.fault.count) continue;
    ++r.applied;
    return &r.fault;
  }
  return nullptr;
}

// Runs one command to its end and returns what the queue should write back. Handlers take effect
// at once, even where their completion event comes later. Commands that get no answer are still
// counted in commands_seen_.
FjelkOutcome FjelkFirmware::Execute(int queue_set, const FjelkDescriptor& command,
                                    const std::vector<std::uint8_t>& buffer, bool has_buffer) {
  ++commands_seen_;
  // Must come before the handlers: RequestResource takes any agent still entered as a live hold
  // and subtracts the present time from its expiry.
  ExpireNvm();
  FjelkOutcome out;
  // A part that lost its power answers nothing until it is reloaded.
  if (adapter_->nvm.power_lost()) {
    out.kind = FjelkOutcome::Kind::kNoAnswer;
    return out;
  }
  Answer a(queue_set, command, buffer, has_buffer);
  // Comes after the power test, so commands sent to a part without power do not use up a rule's
  // skip or count.
  const FjelkFault* fault = MatchFault(queue_set, a.opcode());
  if (fault != nullptr && fault->kind == FjelkFault::Kind::kNoAnswer) {
    out.kind = FjelkOutcome::Kind::kNoAnswer;
    return out;
  }
  if (fault != nullptr && fault->kind == FjelkFault::Kind::kCriticalError) {
    out.kind = FjelkOutcome::Kind::kCriticalError;
    return out;
  }
  // An injected return code replaces the handler, so the command changes nothing. Patch faults and
  // added events, by contrast, let the handler do its work first.
  if (fault != nullptr && fault->kind == FjelkFault::Kind::kReturnCode) {
    a.rc = fault->return_code;
  } else {
    const HandlerEntry* entry = nullptr;
    for (const HandlerEntry& h : kHandlers)
      if (h.opcode == a.opcode()) entry = &h;
    if (entry == nullptr)
      a.rc = kFjelkRcBadOpcode;
    else
      (this->*entry->handler)(a);
  }
  // Power can be lost during the handler, in an NVM step. What was done up to then remains, but
  // the command gets no answer.
  if (adapter_->nvm.power_lost()) {
    out.kind = FjelkOutcome::Kind::kNoAnswer;
    return out;
  }
  std::uint16_t flags = static_cast<std::uint16_t>(a.flags() | kFjelkFlagDone | kFjelkFlagComplete);
  if (a.rc != 0) flags |= kFjelkFlagError;
  // The flags and return code are written after the handler has run, so whatever a handler puts in
  // bytes 0-1 or 6-7 is lost; it has to use a.rc.
  Put16(&a.wb[0], flags);
  Put16(&a.wb[6], a.rc);
  if (a.data_length) Put16(&a.wb[4], *a.data_length);
  // Patches go on last, so they can override the flags, length and return code just written.
  // Positions beyond the descriptor are ignored.
  if (fault != nullptr && fault->kind == FjelkFault::Kind::kPatch) {
    if (fault->data_length) Put16(&a.wb[4], *fault->data_length);
    for (const auto& [at, value] : fault->bytes)
      if (at < kFjelkDescriptorBytes) a.wb[at] = value;
  }
  out.writeback = a.wb;
  // Data goes to the host only with return code 0, so a failed command leaves the host's buffer
  // alone even if a handler had prepared output.
  out.write_data = a.write_data && a.rc == 0;
  out.data = std::move(a.data);
  // The event carries the finished writeback, patches included. It is posted before Execute
  // returns, so before the caller has the answer itself.
  if (fault != nullptr && fault->post_event) {
    FjelkEvent e;
    e.queue_set = queue_set;
    e.descriptor = out.writeback;
    e.data = fault->event_data;
    e.patch = fault->event_bytes;
    access_.post_event(std::move(e));
  }
  return out;
}

// Stores the new link state and posts an event to each queue set that subscribed through LinkInfo.
// There is no test for a change: setting the same state again sends the events again.
void FjelkFirmware::SetLink(const FjelkLinkState& link) {
  config_.link = link;
  for (int set = 0; set < kFjelkQueueSets; ++set) {
    if (!link_events_[static_cast<std::size_t>(set)]) continue;
    FjelkEvent e;
    e.queue_set = set;
    FjelkDescriptor command{};
    Put16(&command[2], 0x0607);
    // Bits 0 and 1 together mean "subscribe", so the LinkInfo call below leaves the subscription
    // on and reports it as on.
    Put16(&command[16], 3);
    std::vector<std::uint8_t> none;
    Answer a(set, command, none, false);
    // Calls the plain handler directly, so kHandlers and Execute have no part in it. That is why
    // the flags are filled in by hand on the next line.
    LinkInfo(a);
    Put16(&a.wb[0], kFjelkFlagDone | kFjelkFlagComplete);
    e.descriptor = a.wb;
    access_.post_event(std::move(e));
  }
}

void FjelkFirmware::Version(Answer& a) {
  a.Set32(20, config_.fw_build);
  a.Set16(24, config_.fw_major);
  a.Set16(26, config_.fw_minor);
  a.Set16(28, config_.api_major);
  a.Set16(30, config_.api_minor);
}

// Succeeds without doing anything. The one thing refused is a command that has a buffer but lacks
// the read flag.
void FjelkFirmware::Accept(Answer& a) {
  if (a.has_buffer && (a.flags() & kFjelkFlagRead) == 0) a.rc = kFjelkRcInvalid;
}

// With no peer attached the message comes straight back: an event on the
// sender's queue set carrying the command's opcode and cookie.
void FjelkFirmware::SendToPeer(Answer& a) {
  Accept(a);
  if (a.rc != 0 || config_.peer_echo == FjelkFirmwareConfig::PeerEcho::kMissing) return;
  FjelkEvent e;
  e.queue_set = a.agent;
  // The whole command is copied, then flags, length and return code are overwritten. The opcode in
  // bytes 2-3 and the cookie from byte 8 on survive, so the sender can match the message. The
  // buffer is not sent back, which is why the length becomes 0.
  e.descriptor = a.command;
  Put16(&e.descriptor[0], kFjelkFlagDone | kFjelkFlagComplete);
  Put16(&e.descriptor[4], 0);
  Put16(&e.descriptor[6], 0);
  if (config_.peer_echo == FjelkFirmwareConfig::PeerEcho::kWrongCookie)
    Put32(&e.descriptor[12], Get32(&e.descriptor[12]) + 1);
  access_.post_event(std::move(e));
}

// A queue set that goes away gives up its link events and its NVM hold; otherwise other agents
// would be told busy until the hold ran out. Another agent's hold is left alone.
void FjelkFirmware::QueueShutdown(Answer& a) {
  link_events_[static_cast<std::size_t>(a.agent)] = false;
  if (adapter_->nvm_agent == Agent(a.agent)) adapter_->nvm_agent = -1;
}

// Grants the NVM to one agent at a time for a limited span, and reports that span in milliseconds
// at byte 20. Asking for another resource succeeds with a time of 0 and records no hold.
void FjelkFirmware::RequestResource(Answer& a) {
  if (a.P16(16) != kNvmResource) {
    a.Set32(20, 0);
    return;
  }
  const std::uint16_t access = a.P16(18);
  const std::uint64_t now = now_ns();
  FjelkAdapterState& state = *adapter_;
  if (state.nvm_agent == Agent(a.agent)) {
    a.rc = kFjelkRcAccess;  // already held by this agent
    a.Set32(20, 0);
    return;
  }
  if (state.nvm_agent >= 0) {
    a.rc = kFjelkRcBusy;
    // Rounds the remaining time up to whole milliseconds, so that waiting as long as told is
    // enough: 1,500,000 ns is reported as 2 and 1 ns as 1.
    a.Set32(20, static_cast<std::uint32_t>((state.nvm_expires_ns - now + 999999) / 1000000));
    return;
  }
  // Any access value other than 2 gets the read time, and the hold it gives does not pass HoldsNvm
  // for writing.
  const std::uint32_t hold_ms = access == kAccessWrite ? config_.nvm_write_hold_ms : config_.nvm_read_hold_ms;
  state.nvm_agent = Agent(a.agent);
  state.nvm_access = access;
  state.nvm_expires_ns = now + std::uint64_t{hold_ms} * 1000000;
  a.Set32(20, hold_ms);
}

// Releasing a free NVM succeeds without effect. This covers a holder that comes too late, since
// ExpireNvm has already ended its hold by then. Only a hold that belongs to another agent is
// refused.
void FjelkFirmware::ReleaseResource(Answer& a) {
  FjelkAdapterState& state = *adapter_;
  if (a.P16(16) != kNvmResource || state.nvm_agent < 0) return;
  if (state.nvm_agent != Agent(a.agent)) {
    a.rc = kFjelkRcNotPermitted;
    return;
  }
  state.nvm_agent = -1;
}

void FjelkFirmware::Capabilities(Answer& a) {
  const auto& list = a.opcode() == 0x000B ? config_.device_capabilities : config_.function_capabilities;
  // Each record fills the first 16 of its 32 bytes; the rest stays zero.
  std::vector<std::uint8_t> bytes(list.size() * kCapabilityBytes, 0);
  for (std::size_t i = 0; i < list.size(); ++i) {
    std::uint8_t* p = &bytes[i * kCapabilityBytes];
    Put16(p, list[i].id);
    p[2] = list[i].major;
    p[3] = list[i].minor;
    Put32(p + 4, list[i].number);
    Put32(p + 8, list[i].logical);
    std::uint32_t physical = list[i].physical;
    // Bit 0 of this entry is live: it follows alt_ram_open_, so AltWrite sets it and AltWriteDone
    // clears it. The other bits come from the configuration.
    if (a.opcode() == 0x000B && list[i].id == kFlex10Capability)
      physical = (physical & ~1u) | (alt_ram_open_ ? 1u : 0u);
    Put32(p + 12, physical);
  }
  a.Set32(20, static_cast<std::uint32_t>(list.size()));
  a.Output(std::move(bytes));
}

// The function's address starts at byte 0 of the block and the port's at byte 12. The flags in the
// reply are set only if Output accepted the block.
void FjelkFirmware::MacRead(Answer& a) {
  std::vector<std::uint8_t> block(24, 0);
  std::copy(config_.mac.begin(), config_.mac.end(), block.begin());
  std::copy(config_.port_mac.begin(), config_.port_mac.end(), block.begin() + 12);
  if (a.Output(std::move(block))) a.Set16(16, 0x0010 | 0x0040);
}

// The address comes as a word at byte 18 and a dword at byte 20, both little-endian, so its bytes
// are taken in reverse. For 02:11:22:33:44:55 the word is 0x0211 and the dword 0x22334455. The
// port's address is not changed.
void FjelkFirmware::MacWrite(Answer& a) {
  config_.mac[0] = a.P8(19);
  config_.mac[1] = a.P8(18);
  for (int i = 0; i < 4; ++i) config_.mac[static_cast<std::size_t>(2 + i)] = a.P8(static_cast<std::size_t>(23 - i));
}

// The offset must be a multiple of 4 below 0x400000, so 0x3FFFFC is the last one accepted. The
// same test guards the write and the two debug register commands before the callback is reached.
void FjelkFirmware::RxControlRead(Answer& a) {
  const std::uint32_t reg = a.P32(20);
  if (reg >= kRegisterSpace || (reg & 3) != 0) {
    a.rc = kFjelkRcInvalid;
    return;
  }
  a.Set32(28, access_.read_register(reg));
}

void FjelkFirmware::RxControlWrite(Answer& a) {
  const std::uint32_t reg = a.P32(20);
  if (reg >= kRegisterSpace || (reg & 3) != 0) {
    a.rc = kFjelkRcInvalid;
    return;
  }
  access_.write_register(reg, a.P32(28));
}

// Builds the fixed 536-byte block. Once a configuration has been set, byte 14 mixes two sources:
// with abilities 0x03 and a configured byte of 0x0C it reads 0x0F.
void FjelkFirmware::PhyAbilities(Answer& a) {
  const FjelkPhyAbilities& p = config_.phy;
  std::vector<std::uint8_t> bytes(kPhyAbilitiesBytes, 0);
  Put32(&bytes[0], p.phy_types_low);
  bytes[4] = p.link_speeds;
  bytes[5] = p.abilities;
  Put16(&bytes[6], p.eee_capability);
  Put32(&bytes[8], p.eee_entry_delay);
  bytes[12] = p.low_power;
  bytes[13] = p.phy_types_high;
  // The FEC abilities are the PHY's; the requests follow the last
  // configuration set since the firmware started.
  bytes[14] = phy_configured_ ? static_cast<std::uint8_t>((p.fec & 0x03) | (phy_config_[14] & 0x1C))
                              : p.fec;
  std::copy(p.module_type.begin(), p.module_type.end(), bytes.begin() + 20);
  a.Output(std::move(bytes));
}

// Keeps descriptor bytes 16-31 unchanged, so index 14 used in PhyAbilities is descriptor byte 30.
// The separate flag tells a configuration of all zeros from none at all.
void FjelkFirmware::SetPhyConfig(Answer& a) {
  std::copy_n(a.command.begin() + 16, 16, phy_config_.begin());
  phy_configured_ = true;
}

void FjelkFirmware::SetMacConfig(Answer& a) {
  if (a.P16(16) == 0) {
    a.rc = kFjelkRcInvalid;
    return;
  }
  config_.link.max_frame = a.P16(16);
}

// Bit 2 of byte 16 brings the link up; without it the link goes down. The change is made on a copy
// and goes through SetLink, which tells the subscribers.
void FjelkFirmware::LinkRestart(Answer& a) {
  FjelkLinkState link = config_.link;
  if (a.P8(16) & 0x4)
    link.link_info |= 0x01;
  else
    link.link_info &= static_cast<std::uint8_t>(~0x01);
  SetLink(link);
}

// Fills the link reply and manages the queue set's subscription. Bit 1 says that the subscription
// is to change and bit 0 to what: 3 turns events on, 2 turns them off, and 0 or 1 only asks. Byte
// 16 of the reply tells the resulting state.
void FjelkFirmware::LinkInfo(Answer& a) {
  const std::uint16_t command = a.P16(16);
  if ((command & 0x2) != 0) link_events_[static_cast<std::size_t>(a.agent)] = (command & 0x1) != 0;
  const FjelkLinkState& l = config_.link;
  a.Set16(16, link_events_[static_cast<std::size_t>(a.agent)] ? 1 : 0);
  a.Set8(18, l.phy_type);
  a.Set8(19, l.speed);
  a.Set8(20, l.link_info);
  a.Set8(21, l.an_info);
  a.Set8(22, l.ext_info);
  a.Set8(23, l.loopback);
  a.Set16(24, l.max_frame);
  a.Set8(26, l.config);
  // This dword is not aligned: it takes bytes 27-30, with the high types following in byte 31.
  a.Set32(27, l.phy_types_low);
  a.Set8(31, l.phy_types_high);
}

// The port PF n drives, from the NVM: word 0x07 points at a block whose
// words 21 and 22 add up to the PF-to-port table, two words per PF.
std::uint32_t FjelkFirmware::PortOfPf(std::uint8_t pf) const {
  const FjelkNvm& nvm = adapter_->nvm;
  const std::uint32_t block = nvm.ReadWord(0x07);
  const std::uint32_t table = std::uint32_t{nvm.ReadWord(block + 21)} + nvm.ReadWord(block + 22);
  // The low word comes first. With the table at 0x100, PF 2 has its low word at 0x104 and its high
  // word at 0x105.
  return std::uint32_t{nvm.ReadWord(table + 2u * pf + 1)} << 16 | nvm.ReadWord(table + 2u * pf);
}

// The port's external PHY (selector 1) and its EEPROM PHY (selector 3) sit
// at the port's MDIO address. Selector 1 with the interface flag (byte 18
// bit 1) names the MDIO interface in bits 2-3: that of PF n, which leads to
// the external PHY of the port PF n drives. Other selectors reach the
// firmware's own register spaces.
std::uint8_t FjelkFirmware::PhyOfSelector(std::uint8_t selector, std::uint8_t flags) const {
  constexpr std::uint8_t kInterfaceGiven = 0x2;
  if (selector == 1 && (flags & kInterfaceGiven) != 0 && access_.port_phy_address) {
    const std::uint32_t port = PortOfPf(static_cast<std::uint8_t>((flags >> 2) & 3));
    // A port number of 4 or more is not used; the command then falls through to this function's
    // own PHY.
    if (port < 4) return access_.port_phy_address(static_cast<std::uint8_t>(port));
  }
  if (selector == 1 || selector == 3) return access_.phy_address();
  // MDIO addresses have five bits, 0 to 31, so values from 0x20 up cannot collide with a real PHY.
  // Selector 0 becomes 0x20.
  return static_cast<std::uint8_t>(0x20 + selector);
}

namespace {
// Selector 2 of the PHY-register commands reaches the I2C devices behind the
// port: device field bits 1-2 pick the address from 0xA0, the register is
// the low byte.
constexpr std::uint8_t kI2cSelector = 2;
// The fields 0, 2, 4 and 6 give 0xA0, 0xA2, 0xA4 and 0xA6; bit 0 is ignored.
std::uint8_t I2cAddress(std::uint8_t field) { return static_cast<std::uint8_t>(0xA0 | (field & 6)); }
}  // namespace

// Without an i2c_byte callback, selector 2 is treated like the other internal selectors and goes
// to PHY address 0x22. Only the I2C path can report a failure.
void FjelkFirmware::SetPhyRegister(Answer& a) {
  const std::uint8_t selector = a.P8(16);
  if (selector == kI2cSelector && access_.i2c_byte) {
    std::uint8_t value = static_cast<std::uint8_t>(a.P32(24));
    if (!access_.i2c_byte(true, I2cAddress(a.P8(17)), static_cast<std::uint8_t>(a.P32(20)), &value)) a.rc = kFjelkRcIo;
    return;
  }
  const std::uint8_t phy = PhyOfSelector(selector, a.P8(18));
  access_.write_phy(phy, a.P8(17), static_cast<std::uint16_t>(a.P32(20)), static_cast<std::uint16_t>(a.P32(24)));
}

void FjelkFirmware::GetPhyRegister(Answer& a) {
  const std::uint8_t selector = a.P8(16);
  if (selector == kI2cSelector && access_.i2c_byte) {
    std::uint8_t value = 0;
    if (!access_.i2c_byte(false, I2cAddress(a.P8(17)), static_cast<std::uint8_t>(a.P32(20)), &value)) a.rc = kFjelkRcIo;
    else a.Set32(24, value);
    return;
  }
  const std::uint8_t phy = PhyOfSelector(selector, a.P8(18));
  a.Set32(24, access_.read_phy(phy, a.P8(17), static_cast<std::uint16_t>(a.P32(20))));
}

// A read hold is enough here. The length is checked against the buffer before the hold, so a
// malformed command is reported as invalid even to an agent without the resource.
void FjelkFirmware::NvmRead(Answer& a) {
  const std::uint16_t length = a.P16(18);
  if (!a.has_buffer || length == 0 || length > a.buffer_length()) {
    a.rc = kFjelkRcInvalid;
    return;
  }
  if (!HoldsNvm(a.agent, false)) {
    a.rc = kFjelkRcAccess;
    return;
  }
  std::vector<std::uint8_t> bytes(length);
  a.rc = adapter_->nvm.Read(a.P8(17), a.P32(20) & 0xFFFFFF, bytes);
  if (a.rc == 0) a.Output(std::move(bytes));
}

namespace {
// The completion event of an NVM command: its parameters echoed.
FjelkEvent NvmEvent(int queue_set, std::uint16_t opcode, const FjelkDescriptor& command) {
  FjelkEvent e;
  e.queue_set = queue_set;
  Put16(&e.descriptor[0], kFjelkFlagDone | kFjelkFlagComplete);
  Put16(&e.descriptor[2], opcode);
  // Copies bytes 16-23 only: flags, module, length and offset. The cookie is not carried over, so
  // software has to match the event by these fields.
  std::copy_n(command.begin() + 16, 8, e.descriptor.begin() + 16);
  return e;
}
// How an injected NVM fault answers: true when the command stops here.
bool FaultAnswers(const std::optional<FjelkNvmFault>& fault, std::uint16_t* rc) {
  // Only errors, busy and power loss end the command here. The kinds kNoEvent and kOtherOffset
  // return false: the work is done, and the handler applies them to the completion event
  // afterwards.
  if (!fault) return false;
  switch (fault->kind) {
    case FjelkNvmFault::Kind::kError: *rc = fault->return_code; return true;
    case FjelkNvmFault::Kind::kBusy: *rc = kFjelkRcBusy; return true;
    case FjelkNvmFault::Kind::kPowerLoss: return true;  // nothing more is answered
    default: return false;
  }
}
// Added to the offset in a completion event so that it does not fit the command: 0x2000 is
// reported as 0x3000.
constexpr std::uint32_t kOtherOffsetStep = 0x1000;
}  // namespace

// An erase finishes after a time that grows with its length; its event
// comes then. On an area pointer with length 0xFFFF it opens the area's
// update (FjelkNvm::Erase).
void FjelkFirmware::NvmErase(Answer& a) {
  if (!HoldsNvm(a.agent, true)) {
    a.rc = kFjelkRcAccess;
    return;
  }
  // Asked for only after the hold test, so a command refused for lack of a hold does not reach the
  // injected faults.
  const std::optional<FjelkNvmFault> fault = adapter_->nvm.TakeFault(FjelkNvmStep::kErase);
  if (FaultAnswers(fault, &a.rc)) return;
  const std::uint8_t module = a.P8(17);
  std::uint32_t length = a.P16(18);
  a.rc = adapter_->nvm.Erase(module, a.P32(20) & 0xFFFFFF, length);
  if (a.rc != 0) return;
  // The erase itself is already done at this point; only its event is delayed or, as here, left
  // out.
  if (fault && fault->kind == FjelkNvmFault::Kind::kNoEvent) return;
  // 0xFFFF stands for the whole area, whose size in sectors is in the word after its pointer. It
  // is turned into bytes so that the event's delay fits the real size.
  if (length == 0xFFFF && module != 0) length = std::uint32_t{adapter_->nvm.ReadWord(module + 1u)} * kFjelkSectorBytes;
  FjelkEvent e = NvmEvent(a.agent, 0x0702, a.command);
  if (fault && fault->kind == FjelkNvmFault::Kind::kOtherOffset)
    Put32(&e.descriptor[20], (a.P32(20) + kOtherOffsetStep) & 0xFFFFFF);
  // Counts whole 64K blocks, rounded down but at least one: 0x1000 bytes take one unit and 0x60000
  // take six.
  PostAfter(config_.erase_ns_per_64k * std::max<std::uint32_t>(1, length / 0x10000), std::move(e));
}

// Update chunks are staged per FPA area and put in force at the last one;
// each chunk's event names the area's pointer word (the module's own for
// the Shadow RAM), its offset and length, and for the flat NVM module the
// reset the update needs (byte 16). A new EMP image brings an EMP reset.
void FjelkFirmware::NvmUpdate(Answer& a) {
  // Without a buffer, either of the bits 0x20 and 0x40 makes this a rearrangement. With a buffer
  // the command is an ordinary update whatever those bits say.
  if (!a.has_buffer && (a.P8(16) & 0x60) != 0) {
    NvmRearrange(a);
    return;
  }
  const std::uint16_t length = a.P16(18);
  // Input must accept the length before the span over the buffer is made below.
  if (length == 0 || !a.Input(length)) {
    a.rc = kFjelkRcInvalid;
    return;
  }
  if (!HoldsNvm(a.agent, true)) {
    a.rc = kFjelkRcAccess;
    return;
  }
  const std::optional<FjelkNvmFault> fault = adapter_->nvm.TakeFault(FjelkNvmStep::kUpdate);
  if (FaultAnswers(fault, &a.rc)) return;
  const std::uint8_t flags = a.P8(16);
  // Preservation bits of byte 16: 0x6 partial, 0x2 full, none otherwise.
  const int preservation = (flags & 0x6) == 0x6 ? 1 : (flags & 0x6) == 0x2 ? 2 : 0;
  const std::uint8_t module = a.P8(17);
  const bool flat_nvm_module = module == 66 && adapter_->nvm.flat();
  const std::span<const std::uint8_t> data(a.buffer.data(), length);
  FjelkNvm::UpdateResult result;
  a.rc = adapter_->nvm.Update(module, a.P32(20) & 0xFFFFFF, data, (flags & 0x1) != 0, &result, preservation);
  if (a.rc != 0 || adapter_->nvm.power_lost()) return;
  if (!fault || fault->kind != FjelkNvmFault::Kind::kNoEvent) {
    FjelkEvent e = NvmEvent(a.agent, 0x0703, a.command);
    // A nonzero area from Update replaces the module in byte 17; otherwise the command's own
    // module stays.
    if (result.area != 0) e.descriptor[17] = result.area;
    if (flat_nvm_module) e.descriptor[16] = config_.nvm_module_reset;
    if (fault && fault->kind == FjelkNvmFault::Kind::kOtherOffset)
      Put32(&e.descriptor[20], (a.P32(20) + kOtherOffsetStep) & 0xFFFFFF);
    // Unlike an erase, an update posts its event at once, before the command's own answer is
    // returned.
    access_.post_event(std::move(e));
  }
  // Stands last and outside the event test: the completion is posted before the reset starts, and
  // a suppressed event does not suppress the reset.
  if (result.emp_image && access_.emp_reset) access_.emp_reset();
}

// Only a transition firmware rearranges the flash: byte 16 0x20 to the flat
// layout, 0x40 to the structured one; the work takes virtual time and ends
// with a 0x0703 event. The layout changes at the end only: a rearrangement
// cut short leaves the old one.
void FjelkFirmware::NvmRearrange(Answer& a) {
  // Both bits together are refused below. Neither bit set does not occur here, because NvmUpdate
  // calls this only when at least one is.
  const std::uint8_t direction = a.P8(16) & 0x60;
  if (!transition_firmware()) {
    a.rc = kFjelkRcNotPermitted;
    return;
  }
  if (direction == 0x60) {
    a.rc = kFjelkRcInvalid;
    return;
  }
  if (!HoldsNvm(a.agent, true)) {
    a.rc = kFjelkRcAccess;
    return;
  }
  const std::optional<FjelkNvmFault> fault = adapter_->nvm.TakeFault(FjelkNvmStep::kRearrange);
  if (FaultAnswers(fault, &a.rc)) return;
  // A new command replaces a rearrangement under way.
  rearrangement_.active = true;
  rearrangement_.to_flat = direction == 0x20;
  // Without its event a rearrangement never ends: Tick passes over it, the layout stays, and only
  // a new command or Restart gets rid of it.
  rearrangement_.endless = fault && fault->kind == FjelkNvmFault::Kind::kNoEvent;
  rearrangement_.start_ns = now_ns();
  rearrangement_.end_ns = rearrangement_.start_ns + config_.rearrange_ns;
  rearrangement_.completion = NvmEvent(a.agent, 0x0703, a.command);
  if (fault && fault->kind == FjelkNvmFault::Kind::kOtherOffset)
    Put32(&rearrangement_.completion.descriptor[20], kOtherOffsetStep);
}

// NVM configuration elements are {field id, flags (0), value}. Feature
// records (command flag bit 1 clear) are the pairs of the feature list in the
// Shadow RAM; immediate fields are kept by the firmware itself.
void FjelkFirmware::NvmConfigRead(Answer& a) {
  const std::uint8_t flags = a.P8(16);
  if ((flags & 0x2) == 0) {
    FeatureRecordsRead(a);
    return;
  }
  // The id is put together from two words. Ids above 0xFFFF are never found in the
  // preserved-fields area.
  const std::uint32_t id = a.P16(20) | std::uint32_t{a.P16(22)} << 16;
  std::vector<std::uint8_t> bytes;
  // This branch returns one field by its id; the "all" flag in bit 0 is used only by the loop
  // further down.
  if (adapter_->nvm.HasPfa()) {
    // A flat NVM keeps its immediate fields in the preserved-fields area.
    const std::optional<std::uint16_t> value =
        id <= 0xFFFF ? adapter_->nvm.PfaField(static_cast<std::uint16_t>(id)) : std::nullopt;
    if (!value) {
      a.rc = kFjelkRcNoElement;
      return;
    }
    bytes.resize(kNvmConfigElementBytes, 0);
    Put16(&bytes[0], static_cast<std::uint16_t>(id));
    Put16(&bytes[4], *value);
    if (a.Output(std::move(bytes))) a.Set16(18, 1);
    return;
  }
  for (const auto& [key, value] : adapter_->immediate_fields) {
    if ((flags & 0x1) == 0 && key != id) continue;
    const std::size_t at = bytes.size();
    bytes.resize(at + kNvmConfigElementBytes, 0);
    Put16(&bytes[at], static_cast<std::uint16_t>(key));
    Put16(&bytes[at + 4], value);
  }
  if (bytes.empty()) {
    a.rc = kFjelkRcNoElement;
    return;
  }
  const auto count = static_cast<std::uint16_t>(bytes.size() / kNvmConfigElementBytes);
  if (a.Output(std::move(bytes))) a.Set16(18, count);
}

void FjelkFirmware::NvmConfigWrite(Answer& a) {
  const std::uint16_t count = a.P16(18);
  // Three elements need 18 bytes. The check comes before the paths divide, so FeatureRecordsWrite
  // can index the buffer by the same count.
  if (count == 0 || !a.Input(std::size_t{count} * kNvmConfigElementBytes)) {
    a.rc = kFjelkRcInvalid;
    return;
  }
  if ((a.P8(16) & 0x2) == 0) {
    FeatureRecordsWrite(a);
    return;
  }
  if (adapter_->nvm.HasPfa()) {
    // Every field must exist before any is written.
    if (!HoldsNvm(a.agent, true)) {
      a.rc = kFjelkRcAccess;
      return;
    }
    for (std::size_t i = 0; i < count; ++i)
      if (!adapter_->nvm.PfaField(Get16(&a.buffer[i * kNvmConfigElementBytes]))) {
        a.rc = kFjelkRcNoElement;
        return;
      }
    // The pass above rules out missing fields, but a write can still fail. It then stops at that
    // element, and the fields already written keep their new values.
    for (std::size_t i = 0; i < count && a.rc == 0; ++i) {
      const std::uint8_t* p = &a.buffer[i * kNvmConfigElementBytes];
      a.rc = adapter_->nvm.SetPfaField(Get16(p), Get16(p + 4));
    }
    return;
  }
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* p = &a.buffer[i * kNvmConfigElementBytes];
    // Ids not yet known are added, and if an id comes twice in one command the later value stays.
    adapter_->immediate_fields[Get16(p)] = Get16(p + 4);
  }
}

// Finds the feature list through Shadow RAM word 0x49. The list starts with its length in words,
// followed by pairs of id and value: a pointer of 0x100 and a length of 6 give a first pair at
// 0x101 and three pairs. An odd last word is ignored. On false the outputs are not set.
bool FjelkFirmware::FeatureList(std::uint32_t* first_pair, std::uint32_t* pairs) const {
  const FjelkNvm& nvm = adapter_->nvm;
  const std::uint16_t pointer = nvm.ReadWord(0x49);
  // Only a list inside the Shadow RAM (a word offset) can be changed here.
  if (pointer == kFjelkAbsentPointer || (pointer & 0x8000) != 0 || pointer == 0) return false;
  const std::uint32_t words = nvm.shadow_ram_words();
  if (pointer >= words) return false;
  const std::uint32_t length = nvm.ReadWord(pointer);
  // Added up in 64 bits and checked to the end of the list, so the loops over the pairs stay
  // inside the Shadow RAM.
  if (std::uint64_t{pointer} + 1 + length > words) return false;
  *first_pair = pointer + 1u;
  *pairs = length / 2;
  return true;
}

void FjelkFirmware::FeatureRecordsRead(Answer& a) {
  std::uint32_t first = 0;
  std::uint32_t pairs = 0;
  if (!FeatureList(&first, &pairs)) {
    a.rc = kFjelkRcNoElement;
    return;
  }
  const bool all = (a.P8(16) & 0x1) != 0;
  const std::uint16_t id = a.P16(20);
  const FjelkNvm& nvm = adapter_->nvm;
  std::vector<std::uint8_t> bytes;
  // An id listed more than once is returned each time, also when a single id was asked for.
  for (std::uint32_t i = 0; i < pairs; ++i) {
    const std::uint16_t feature = nvm.ReadWord(first + 2 * i);
    if (!all && feature != id) continue;
    const std::size_t at = bytes.size();
    bytes.resize(at + kNvmConfigElementBytes, 0);
    Put16(&bytes[at], feature);
    Put16(&bytes[at + 4], nvm.ReadWord(first + 2 * i + 1));
  }
  if (bytes.empty()) {
    a.rc = kFjelkRcNoElement;
    return;
  }
  const auto count = static_cast<std::uint16_t>(bytes.size() / kNvmConfigElementBytes);
  if (a.Output(std::move(bytes))) a.Set16(18, count);
}

// Changes listed features in the Shadow RAM under the writer's NVM hold; the
// next update that ends its area (the checksum write) commits them to the
// flash. An element whose id is not listed refuses the whole command.
void FjelkFirmware::FeatureRecordsWrite(Answer& a) {
  if (!HoldsNvm(a.agent, true)) {
    a.rc = kFjelkRcAccess;
    return;
  }
  std::uint32_t first = 0;
  std::uint32_t pairs = 0;
  if (!FeatureList(&first, &pairs)) {
    a.rc = kFjelkRcNoElement;
    return;
  }
  FjelkNvm& nvm = adapter_->nvm;
  const std::uint16_t count = a.P16(18);
  // Changes are collected first and written only when every id was found, so a refused command
  // leaves the Shadow RAM as it was.
  std::vector<std::pair<std::uint32_t, std::uint16_t>> changes;
  for (std::size_t e = 0; e < count; ++e) {
    const std::uint8_t* p = &a.buffer[e * kNvmConfigElementBytes];
    const std::uint16_t id = Get16(p);
    // Stops at the first pair with this id, so later duplicates in the list are not changed.
    std::uint32_t i = 0;
    while (i < pairs && nvm.ReadWord(first + 2 * i) != id) ++i;
    if (i == pairs) {
      a.rc = kFjelkRcNoElement;
      return;
    }
    changes.emplace_back(first + 2 * i + 1, Get16(p + 4));
  }
  for (const auto& [word, value] : changes) nvm.WriteWord(word, value);
}

// Only a transition firmware reports progress: of the rearrangement under
// way (an endless one stops short of 100), 100 otherwise.
void FjelkFirmware::NvmProgress(Answer& a) {
  if (!transition_firmware()) {
    a.rc = kFjelkRcNotPermitted;
    return;
  }
  std::uint64_t progress = 100;
  if (rearrangement_.active) {
    // At least 1, so that a configured rearrangement time of 0 does not divide by zero.
    const std::uint64_t span = std::max<std::uint64_t>(1, rearrangement_.end_ns - rearrangement_.start_ns);
    // From 0 to 2000 ns, a time of 500 gives 25. The cap at 99 holds until Tick ends the work, so
    // 100 is never reported before the layout has changed.
    progress = std::min<std::uint64_t>(99, (now_ns() - rearrangement_.start_ns) * 100 / span);
  }
  a.Set8(16, static_cast<std::uint8_t>(progress));
}

void FjelkFirmware::AltWrite(Answer& a) {
  const std::uint32_t first = a.P32(16);
  const std::uint32_t second = a.P32(24);
  // Both addresses are checked before either dword is written, so a bad second address leaves the
  // first untouched.
  if (first >= kAltRamDwords || (second != kAltRamNone && second >= kAltRamDwords)) {
    a.rc = kFjelkRcRange;
    return;
  }
  alt_ram_[first] = a.P32(20);
  if (second != kAltRamNone) alt_ram_[second] = a.P32(28);
  // Dirty makes AltWriteDone report that a reset is needed, while open shows in the Flex10
  // capability.
  alt_ram_dirty_ = true;
  alt_ram_open_ = true;
}

void FjelkFirmware::AltWriteIndirect(Answer& a) {
  const std::uint32_t address = a.P32(16);
  const std::uint32_t count = a.P32(20);
  // Comparing with the room left avoids an overflow in address + count. From address 2040, eight
  // dwords fit and nine are refused.
  if (count == 0 || address >= kAltRamDwords || count > kAltRamDwords - address) {
    a.rc = kFjelkRcRange;
    return;
  }
  if (!a.Input(std::size_t{count} * 4)) return;
  for (std::uint32_t i = 0; i < count; ++i) alt_ram_[address + i] = Get32(&a.buffer[i * 4]);
  alt_ram_dirty_ = true;
  alt_ram_open_ = true;
}

void FjelkFirmware::AltRead(Answer& a) {
  const std::uint32_t first = a.P32(16);
  const std::uint32_t second = a.P32(24);
  if (first >= kAltRamDwords || (second != kAltRamNone && second >= kAltRamDwords)) {
    a.rc = kFjelkRcRange;
    return;
  }
  a.Set32(20, alt_ram(first));
  if (second != kAltRamNone) a.Set32(28, alt_ram(second));
}

void FjelkFirmware::AltReadIndirect(Answer& a) {
  const std::uint32_t address = a.P32(16);
  const std::uint32_t count = a.P32(20);
  if (count == 0 || address >= kAltRamDwords || count > kAltRamDwords - address) {
    a.rc = kFjelkRcRange;
    return;
  }
  std::vector<std::uint8_t> bytes(std::size_t{count} * 4);
  for (std::uint32_t i = 0; i < count; ++i) Put32(&bytes[i * 4], alt_ram(address + i));
  a.Output(std::move(bytes));
}

void FjelkFirmware::AltWriteDone(Answer& a) {
  // Closing a configuration that changed needs a reset to take effect.
  const std::uint8_t bios_mode = static_cast<std::uint8_t>(a.P16(16) & 0x1);
  // Bit 0 is given back as it came, and bit 1 says that a reset is needed. The mark is then
  // cleared, so a second close without changes reports none.
  a.Set16(16, static_cast<std::uint16_t>(bios_mode | (alt_ram_dirty_ ? 0x2 : 0)));
  alt_ram_dirty_ = false;
  alt_ram_open_ = false;
}

// An empty map reads as zeros through alt_ram(), so nothing has to be written. Clearing counts as
// a change for the next AltWriteDone.
void FjelkFirmware::AltClear(Answer&) {
  alt_ram_.clear();
  alt_ram_dirty_ = true;
}

std::uint32_t FjelkFirmware::alt_ram(std::uint32_t address) const {
  auto it = alt_ram_.find(address);
  return it != alt_ram_.end() ? it->second : 0;
}

void FjelkFirmware::NvmPostUpdate(Answer&) { ++post_updates_; }

// Stopping twice is refused, while LldpStart may be repeated. Restart turns the agent on again.
void FjelkFirmware::LldpStop(Answer& a) {
  if (!lldp_running_) {
    a.rc = kFjelkRcNotPermitted;  // the agent is already stopped
    return;
  }
  lldp_running_ = false;
}

void FjelkFirmware::LldpStart(Answer&) { lldp_running_ = true; }

// The whole table is searched for the port before a slot is chosen, because a free slot may lie
// ahead of the one that holds it. The protocol is range-checked but not stored, so one port cannot
// be entered twice under different protocols.
void FjelkFirmware::AddUdpTunnel(Answer& a) {
  const std::uint16_t port = a.P16(16);
  const std::uint8_t protocol = a.P8(21);
  if (port == 0 || protocol > 2) {
    a.rc = kFjelkRcInvalid;
    return;
  }
  for (const auto& used : udp_tunnels_) {
    if (used == port) {
      a.rc = kFjelkRcExists;
      return;
    }
  }
  for (std::size_t i = 0; i < udp_tunnels_.size(); ++i) {
    if (udp_tunnels_[i]) continue;
    udp_tunnels_[i] = port;
    // The lowest free slot is the handle: DelUdpTunnel takes this index and not the port. A freed
    // index is given out again.
    a.Set8(18, static_cast<std::uint8_t>(i));
    return;
  }
  a.rc = kFjelkRcNoSpace;
}

void FjelkFirmware::DelUdpTunnel(Answer& a) {
  const std::uint8_t index = a.P8(18);
  if (index >= udp_tunnels_.size() || !udp_tunnels_[index]) {
    a.rc = kFjelkRcNoElement;
    return;
  }
  udp_tunnels_[index].reset();
}

std::optional<std::uint16_t> FjelkFirmware::udp_tunnel_port(std::uint8_t index) const {
  return index < udp_tunnels_.size() ? udp_tunnels_[index] : std::nullopt;
}

void FjelkFirmware::SetRssKey(Answer& a) {
  const std::uint16_t vsi = a.P16(16);
  // The key must be exactly 52 bytes long, neither shorter nor longer. Bits 10-14 of the VSI field
  // are not looked at.
  if ((vsi & kVsiNumberValid) == 0 || !VsiExists(vsi & 0x3FF) || a.buffer_length() != kRssKeyBytes ||
      !a.Input(kRssKeyBytes)) {
    a.rc = kFjelkRcInvalid;
    return;
  }
  rss_keys_[vsi & 0x3FF].assign(a.buffer.begin(), a.buffer.begin() + kRssKeyBytes);
}

// A VSI whose key was never set gets 52 zero bytes, not an error.
void FjelkFirmware::GetRssKey(Answer& a) {
  const std::uint16_t vsi = a.P16(16);
  if ((vsi & kVsiNumberValid) == 0 || !VsiExists(vsi & 0x3FF)) {
    a.rc = kFjelkRcInvalid;
    return;
  }
  const std::vector<std::uint8_t>* key = rss_key(vsi & 0x3FF);
  a.Output(key != nullptr ? *key : std::vector<std::uint8_t>(kRssKeyBytes, 0));
}

namespace {
// Bytes of the PF lookup table: the RSS capability's table size of the device.
std::size_t PfLutBytes(const std::vector<FjelkCapability>& device) {
  for (const FjelkCapability& c : device)
    if (c.id == kRssCapability) return c.number;
  return 128;
}
}  // namespace

void FjelkFirmware::SetRssLut(Answer& a) {
  const std::uint16_t vsi = a.P16(16);
  const bool pf = (a.P16(18) & 0x1) != 0;
  const std::size_t length = a.buffer_length();
  // A PF table may have the device's full size or 128 bytes, so with the default capabilities both
  // 512 and 128 pass. A VSI table must have 64.
  const bool size_ok = pf ? (length == PfLutBytes(config_.device_capabilities) || length == 128)
                          : length == kVsiLutBytes;
  if ((vsi & kVsiNumberValid) == 0 || !VsiExists(vsi & 0x3FF) || !size_ok || !a.Input(length)) {
    a.rc = kFjelkRcInvalid;
    return;
  }
  // The PF table is kept under number 0 whichever VSI the command names, so all VSIs share it.
  // rss_lut() must build its key in the same way.
  rss_luts_[{pf, static_cast<std::uint16_t>(pf ? 0 : vsi & 0x3FF)}].assign(a.buffer.begin(),
                                                                          a.buffer.begin() + length);
}

void FjelkFirmware::GetRssLut(Answer& a) {
  const std::uint16_t vsi = a.P16(16);
  const bool pf = (a.P16(18) & 0x1) != 0;
  if ((vsi & kVsiNumberValid) == 0 || !VsiExists(vsi & 0x3FF)) {
    a.rc = kFjelkRcInvalid;
    return;
  }
  // A stored table comes back in the length it was set with, so a PF table set with 128 bytes
  // reads as 128 even if the device size is 512.
  const std::vector<std::uint8_t>* lut = rss_lut(pf, vsi & 0x3FF);
  a.Output(lut != nullptr ? *lut
                          : std::vector<std::uint8_t>(pf ? PfLutBytes(config_.device_capabilities)
                                                         : kVsiLutBytes,
                                                      0));
}

// The pointer leads into the firmware's own table, so a later SetRssKey for the same VSI changes
// what it shows. Null means that no key was set.
const std::vector<std::uint8_t>* FjelkFirmware::rss_key(std::uint16_t vsi) const {
  auto it = rss_keys_.find(vsi);
  return it != rss_keys_.end() ? &it->second : nullptr;
}

const std::vector<std::uint8_t>* FjelkFirmware::rss_lut(bool pf, std::uint16_t vsi) const {
  auto it = rss_luts_.find({pf, static_cast<std::uint16_t>(pf ? 0 : vsi)});
  return it != rss_luts_.end() ? &it->second : nullptr;
}

void FjelkFirmware::DebugRead(Answer& a) {
  const std::uint32_t reg = a.P32(20);
  if (reg >= kRegisterSpace || (reg & 3) != 0) {
    a.rc = kFjelkRcInvalid;
    return;
  }
  // The reply has room for a 64-bit value, but registers are read as 32 bits: the upper half is
  // zero and the value stands at byte 28.
  a.Set32(24, 0);
  a.Set32(28, access_.read_register(reg));
}

void FjelkFirmware::DebugWrite(Answer& a) {
  const std::uint32_t reg = a.P32(20);
  if (reg >= kRegisterSpace || (reg & 3) != 0) {
    a.rc = kFjelkRcInvalid;
    return;
  }
  access_.write_register(reg, a.P32(28));
}

}  // namespace sim
