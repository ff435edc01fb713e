/*
 * Plays the firmware of a network device in a simulation. Execute matches a command descriptor's
 * opcode and channel against a handler table, lets the handler fill an Answer, and turns that into
 * a written-back descriptor with optional data, on top of which the configured faults are laid.
 * Handlers share the object's state: resource holds, element pools, alternate RAM, destination
 * rules and the flash image behind nvm_. Flash commands need the NVM resource granted to their
 * channel beforehand, and a bank is switched from the working Shadow RAM. Flash work is counted in
 * steps so that a configured power loss can cut it at an exact point, after which commands go
 * unanswered. Holds lapse by comparison with the current time, with no timer involved.
 */
#include "sim/devices/norl_firmware.h"
#include "sim/devices/norl_firmware_answer.h"

#include <algorithm>
#include <cstdio>

#include "sim/clock.h"
#include "sim/devices/norl_nvm.h"
#include "sim/devices/norl_port_options.h"

namespace sim {

namespace {

using norl_answer_bytes::Get16;
using norl_answer_bytes::Get32;
using norl_answer_bytes::Put16;
using norl_answer_bytes::Put32;

// The SplitMix64 generator. It advances the caller's state through the reference, so a random
// fault yields the same bytes again when started from the same seed.
std::uint64_t SplitMix(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// Size of one record in the reply. Capabilities fills the first 16 bytes and leaves the rest zero.
constexpr std::size_t kNorlFirmwareCapabilityBytes = 32;
// In bytes. Log drops the oldest text beyond this.
constexpr std::size_t kLogLimit = 16384;
// These three go into bytes 28-29 of a request for the global configuration resource; the other
// resources report through the return code alone.
constexpr std::uint16_t kStatusGranted = 0;
constexpr std::uint16_t kStatusBusy = 1;
constexpr std::uint16_t kStatusNoWork = 2;
constexpr std::uint16_t kOpNvmUpdate = 0x0703;
constexpr std::uint16_t kCapLogicalPorts = 114;
constexpr std::uint16_t kCapUpdatePending = 73;
constexpr std::uint16_t kOpNvmErase = 0x0702;
constexpr std::uint16_t kOpWriteActivate = 0x0707;
constexpr std::uint16_t kOpUnrelatedEvent = 0x0607;  // a link event
// Bank bits of Shadow RAM word 0 and the activation flags (0x0707 byte 19) naming them.
constexpr std::uint16_t kBankBitNvm = 0x20;
constexpr std::uint16_t kBankBitOrom = 0x08;
constexpr std::uint16_t kBankBitNetlist = 0x10;
// The flag positions differ from the bank bits: the NVM is flag 0x08 but bank bit 0x20, the option
// ROM flag 0x10 but bit 0x08, the netlist flag 0x20 but bit 0x10. The flags therefore have to be
// translated one by one and can't be XORed into word 0 directly.
constexpr std::uint8_t kActivateNvm = 0x08;
constexpr std::uint8_t kActivateOrom = 0x10;
constexpr std::uint8_t kActivateNetlist = 0x20;
constexpr std::uint8_t kActivateRollback = 0x40;
// Module number for which NvmUpdate rewrites the returned flags.
constexpr std::uint16_t kNvmPointerWord = 0x42;
constexpr std::uint8_t kFlagLast = 0x01;
// SwitchBank erases and programs this many sectors, so the bank size has to be a whole multiple of
// the sector size.
constexpr std::uint32_t kBankSectors = kNorlBankBytes / kNorlSectorBytes;
constexpr std::uint8_t kPhyDebugKeepOffFlash = 0x20;
constexpr std::uint16_t kRuleGiven = 0x80;         // rule id valid in a destination rule command
constexpr std::uint32_t kThresholdMask = 0x7FFFF;  // bits 0-18
// Resource types the allocation report lists (switch resources).
constexpr std::uint16_t kReportedResourceTypes[] = {0, 1, 3, 4, 5, 7, 10, 11, 12};
// Thresholds after power-up.
constexpr std::array<std::uint32_t, 3> kDefaultThresholds{0x4000, 0x6000, 0};

// The names are indexed by channel number, so their order has to follow the channel constants, and
// the array needs an entry for kNorlForeignAgent, the highest index let through.
const char* ChannelName(int channel) {
  static const char* const kNames[] = {"pf", "tools", "mailbox", "sideband", "set6", "set7", "set8", "set9", "window", "foreign"};
  return channel >= 0 && channel <= kNorlForeignAgent ? kNames[channel] : "?";
}

}  // namespace

// Fields are id, version, number, logical and physical. An id may occur more than once, as 97 does
// with different last fields. The number of entry 73 is replaced at reply time, and the number of
// entry 114 also sets how many ports ManageMacRead and switch_configuration report in switch mode.
std::vector<NorlCapability> NorlDefaultDeviceCapabilities(std::uint32_t logical_ports) {
  return {
      {1, 1, 1, 0, 0},           // switching mode
      {2, 1, 0, 0, 0},           // management mode
      {5, 1, 0x0F, 0, 0},        // valid functions: 0-3
      {23, 1, 768, 0, 0},        // VSIs allocated to the host
      {24, 1, 1, 0x01, 8},       // DCB, active TCs, max TCs
      {64, 1, 512, 8, 0},        // RSS table
      {65, 1, 256, 0, 0},        // receive queues
      {66, 1, 256, 0, 0},        // transmit queues
      {67, 1, 1024, 0, 0},       // MSI-X vectors
      {70, 1, 0x01000003, 0, 0}, // 1588 timers
      {71, 1, 9728, 0, 0},       // max MTU
      {73, 1, 0, 0, 0},          // no update pending
      {97, 1, 1, 0, 0},          // LED pins
      {97, 1, 1, 0, 1},
      {98, 1, 1, 0, 0},          // SDP pin
      {114, 1, logical_ports, 0, 0},
  };
}

// The share of one function, in the same field order: for example 192 of the device's 768 VSIs and
// 64 of its 256 receive queues.
std::vector<NorlCapability> NorlDefaultFunctionCapabilities(std::uint32_t logical_ports) {
  return {
      {1, 1, 1, 0, 0},
      {5, 1, 0x0F, 0, 0},
      {23, 1, 192, 0, 0},        // guaranteed VSIs of the function
      {24, 1, 1, 0x01, 8},       // DCB
      {64, 1, 512, 8, 0},
      {65, 1, 64, 0, 0},
      {66, 1, 64, 0, 0},
      {67, 1, 129, 0, 0},
      {70, 1, 0x00000001, 0, 0},
      {71, 1, 9728, 0, 0},
      {73, 1, 0, 0, 0},
      {114, 1, logical_ports, 0, 0},
  };
}

// Opcode, whether the entry belongs to the sideband queue set, and the handler. An opcode matches
// only on the side its flag names, so 0x0C00 is known on the sideband set alone and the other
// opcodes are unknown there. Opcodes that share a handler have to be told apart inside it, as
// Capabilities does with a.opcode().
const NorlFirmware::HandlerEntry NorlFirmware::kHandlers[] = {
    {0x0001, false, &NorlFirmware::Version},
    {0x0003, false, &NorlFirmware::QueueShutdown},
    {0x0004, false, &NorlFirmware::SetPfContext},
    {0x0008, false, &NorlFirmware::RequestResource},
    {0x0009, false, &NorlFirmware::ReleaseResource},
    {0x000A, false, &NorlFirmware::Capabilities},
    {0x000B, false, &NorlFirmware::Capabilities},
    {0x0107, false, &NorlFirmware::ManageMacRead},
    {0x0108, false, &NorlFirmware::ManageMacWrite},
    {0x0200, false, &NorlFirmware::GetSwitchConfig},
    {0x0204, false, &NorlFirmware::GetResourceAllocation},
    {0x0208, false, &NorlFirmware::AllocateElements},
    {0x0209, false, &NorlFirmware::FreeElements},
    {0x020A, false, &NorlFirmware::GetResourceDescriptors},
    {0x0210, false, &NorlFirmware::AddVsi},
    {0x0211, false, &NorlFirmware::UpdateVsi},
    {0x0212, false, &NorlFirmware::GetVsiParams},
    {0x0213, false, &NorlFirmware::FreeVsi},
    {0x0260, false, &NorlFirmware::AddUpdateDestRule},
    {0x0261, false, &NorlFirmware::DeleteDestRule},
    {0x0280, false, &NorlFirmware::SetSwitchThresholds},
    {0x0281, false, &NorlFirmware::GetSwitchThresholds},
    {0x02A0, false, &NorlFirmware::SwitchRules},
    {0x02A1, false, &NorlFirmware::SwitchRules},
    {0x02A2, false, &NorlFirmware::SwitchRules},
    {0x0290, false, &NorlFirmware::AddRecipes},
    {0x0291, false, &NorlFirmware::MapRecipes},
    {0x0292, false, &NorlFirmware::GetRecipes},
    {0x0293, false, &NorlFirmware::GetProfileRecipes},
    {0x0400, false, &NorlFirmware::GetDefaultTopology},
    {0x0401, false, &NorlFirmware::AddSchedElements},
    {0x0403, false, &NorlFirmware::ConfigureSchedElements},
    {0x0404, false, &NorlFirmware::QuerySchedElements},
    {0x0408, false, &NorlFirmware::MoveSchedElements},
    {0x0409, false, &NorlFirmware::SuspendResumeSchedElements},
    {0x040A, false, &NorlFirmware::SuspendResumeSchedElements},
    {0x040F, false, &NorlFirmware::DeleteSchedElements},
    {0x0410, false, &NorlFirmware::RateProfiles},
    {0x0415, false, &NorlFirmware::RateProfiles},
    {0x040E, false, &NorlFirmware::QueryPortTcTeids},
    {0x0A00, false, &NorlFirmware::GetLldpMib},
    {0x0A01, false, &NorlFirmware::SetDcbxState},
    {0x0A05, false, &NorlFirmware::StopLldpAgent},
    {0x0A06, false, &NorlFirmware::StartLldpAgent},
    {0x0A07, false, &NorlFirmware::GetCeeDcbCfg},
    {0x0A08, false, &NorlFirmware::SetLldpMib},
    {0x0A09, false, &NorlFirmware::LldpAgentQuery},
    {0x0C30, false, &NorlFirmware::AddLanQueues},
    {0x0C31, false, &NorlFirmware::DisableLanQueues},
    {0x0C40, false, &NorlFirmware::DownloadPackage},
    {0x0C41, false, &NorlFirmware::UploadSection},
    {0x0C42, false, &NorlFirmware::UpdatePackage},
    {0x0C43, false, &NorlFirmware::PackageInfoList},
    {0x0622, false, &NorlFirmware::SetPhyDebug},
    {0x0203, false, &NorlFirmware::SetPortParams},
    {0x0600, false, &NorlFirmware::GetPhyCaps},
    {0x0601, false, &NorlFirmware::SetPhyCfg},
    {0x0603, false, &NorlFirmware::SetMacCfg},
    {0x0605, false, &NorlFirmware::RestartLink},
    {0x0607, false, &NorlFirmware::GetLinkStatus},
    {0x0613, false, &NorlFirmware::SetEventMask},
    {0x0620, false, &NorlFirmware::SetMacLoopback},
    {0x06E2, false, &NorlFirmware::TwoWireRead},
    {0x06E3, false, &NorlFirmware::TwoWireWrite},
    {0x06E9, false, &NorlFirmware::PortIdLed},
    {0x06EE, false, &NorlFirmware::ModuleEeprom},
    {0x0701, false, &NorlFirmware::NvmRead},
    {0x0702, false, &NorlFirmware::NvmErase},
    {0x0703, false, &NorlFirmware::NvmUpdate},
    {0x0706, false, &NorlFirmware::NvmChecksum},
    {0x0707, false, &NorlFirmware::WriteActivate},
    {0x0704, false, &NorlFirmware::NvmConfigRead},
    {0x0705, false, &NorlFirmware::NvmConfigWrite},
    {0x0709, false, &NorlFirmware::UpdateEmpr},
    {0x0900, false, &NorlFirmware::AltWrite},
    {0x0902, false, &NorlFirmware::AltRead},
    {0x0C00, true, &NorlFirmware::Sideband},
    {0xFF11, false, &NorlFirmware::FirmwareLog},
};

// Besides storing its arguments, seeds the alternate RAM with a MAC address for eight functions,
// 64 dwords apart. With the base address 02:00:00:00:00:10 marked valid, function 3 gets last byte
// 0x13, dword 192 = 0x00000002 and dword 193 = 0x80001300.
NorlFirmware::NorlFirmware(NorlFirmwareConfig config, NorlNvm& nvm, NorlDeviceHooks hooks)
    : config_(std::move(config)), nvm_(nvm), hooks_(std::move(hooks)) {
  for (const NorlFault& f : config_.faults) AddFault(f);
  for (std::uint32_t pf = 0; pf < 8; ++pf) {
    const std::array<std::uint8_t, 6>& m = config_.alt_ram_mac;
    // The sum is cut to eight bits, so 0xFF plus 1 gives 0x00 with no carry into the fifth byte.
    const auto last = static_cast<std::uint8_t>(m[5] + pf);
    alt_ram_[pf * 64] = static_cast<std::uint32_t>(m[0] | m[1] << 8 | m[2] << 16) | std::uint32_t{m[3]} << 24;
    // Bit 31 marks the address as valid; the low 16 bits hold its last two bytes.
    alt_ram_[pf * 64 + 1] =
        static_cast<std::uint32_t>(m[4] | last << 8) | (config_.alt_ram_mac_valid ? 0x80000000u : 0u);
  }
  StartSwitch();
  MarkPipelineElements();
  Log("firmware started");
}

// Faults keep the order in which they were added, and Execute applies them in that order. Each one
// carries its own counters and random state, so two random faults don't disturb each other's
// sequence.
void NorlFirmware::AddFault(NorlFault fault) {
  Rule rule;
  rule.random_state = fault.seed;
  rule.fault = std::move(fault);
  rules_.push_back(std::move(rule));
}

// The counters go with the rules: a fault added again starts its skip and count from the
// beginning.
void NorlFirmware::ClearFaults() { rules_.clear(); }

// The stamp is the time in whole milliseconds, so 1,234,567,890 ns gives "[1234] ". Trimming works
// on bytes, so the oldest remaining line may have lost its beginning.
void NorlFirmware::Log(const std::string& line) {
  char stamp[32];
  std::snprintf(stamp, sizeof(stamp), "[%llu] ", static_cast<unsigned long long>(now_ns() / 1000000));
  log_ += stamp + line + "\n";
  if (log_.size() > kLogLimit) log_.erase(0, log_.size() - kLogLimit);
}

// Drops the volatile state. Alternate RAM, sideband registers, fault rules and the erase, update
// and completion counters aren't touched here, so an "nth" fault keeps counting across a restart.
void NorlFirmware::Restart() {
  holds_.clear();
  pf_context_ = {};
  elements_.clear();
  phy_debug_.clear();
  lan_macs_.clear();
  ports_.clear();
  ports_epoch_ns_ = now_ns();
  StartSwitch();
  pipeline_.Restart();
  // Has to follow both the clearing of elements_ and the pipeline's restart, since marks made
  // earlier would be lost.
  MarkPipelineElements();
  dcb_.Restart();
  Log("firmware restarted");
}

// Drops what is tied to one channel: its resource holds, lapsed ones included, and its function
// context. A channel number outside the context array, such as the foreign agent's, loses its
// holds only.
void NorlFirmware::ForgetChannel(int channel) {
  // erase returns the following iterator, so the loop advances in the expression itself and not in
  // its header.
  for (auto it = holds_.begin(); it != holds_.end();)
    it = it->second.agent == channel ? holds_.erase(it) : std::next(it);
  if (channel >= 0 && channel < kNorlChannels) pf_context_[static_cast<std::size_t>(channel)].reset();
}

// Runs one command to its end: pick the faults that apply, run the handler, build the written-back
// descriptor, then let the faults alter it. A result with answered false means the caller gets
// nothing back, though the handler may have changed state by then.
NorlOutcome NorlFirmware::Execute(int channel, const NorlDescriptor& command, std::size_t buffer_length,
                                  std::span<const std::uint8_t> input) {
  const std::uint16_t opcode = Get16(&command[2]);
  if (dead_) {
    NorlOutcome none;
    none.answered = false;
    return none;
  }
  // Holds pointers into rules_, which therefore must not be cleared or regrown before Execute
  // returns, not even from a hook.
  std::vector<Rule*> active;
  for (Rule& r : rules_) {
    // Opcode 0 and a negative channel act as wildcards. Commands that don't match leave the
    // counters alone.
    if ((r.fault.opcode != 0 && r.fault.opcode != opcode) || (r.fault.channel >= 0 && r.fault.channel != channel))
      continue;
    // With skip 2 and count 1 the first two matching commands pass, the third gets the fault and
    // later ones pass again. A count of 0 sets no limit.
    if (++r.seen <= r.fault.skip) continue;
    if (r.fault.count != 0 && r.applied >= r.fault.count) continue;
    ++r.applied;
    active.push_back(&r);
  }
  NorlOutcome out;
  // Checked before the handler runs, so a command swallowed here changes no device state. Other
  // faults matching the same command have already used up one of their applications.
  for (const Rule* r : active) {
    if (r->fault.kind == NorlFault::Kind::kNoAnswer) {
      out.answered = false;
      return out;
    }
  }

  // Handlers read the command and input through this object and leave their results in it: wb, rc,
  // data and delay.
  Answer a(channel, command, buffer_length, input);
  const bool sideband_set = channel == kNorlSidebandSet;
  Handler handler = nullptr;
  // The scan runs through the whole table without stopping, so of two entries with the same opcode
  // and side the later one would win.
  for (const HandlerEntry& e : kHandlers)
    if (e.opcode == opcode && e.sideband == sideband_set) handler = e.handler;
  // An opcode missing from the table is offered to the port option commands, and becomes a bad
  // opcode if they decline it too. The in_recovery hook is optional and is tested first, because
  // calling an empty std::function throws.
  if (handler != nullptr)
    (this->*handler)(a);
  else if (!NorlPortOptionCommand(nvm_, hooks_.in_recovery && hooks_.in_recovery(), command, buffer_length, a.wb, a.rc, [&a](std::vector<std::uint8_t> b) { a.Output(std::move(b)); }))
    a.rc = kNorlRcBadOpcode;

  // Starts from the bytes the handler left, then sets the header: flags at 0, opcode at 2, data
  // length at 4 and return code at 6. Without a data_length from the handler, bytes 4-5 stay as
  // they are in a.wb.
  out.writeback = a.wb;
  Put16(&out.writeback[0], static_cast<std::uint16_t>(Get16(&command[0]) | kNorlFlagDone | kNorlFlagComplete));
  Put16(&out.writeback[2], opcode);
  if (a.data_length) Put16(&out.writeback[4], *a.data_length);
  Put16(&out.writeback[6], a.rc);
  out.data = std::move(a.data);
  out.write_data = a.write_data;
  out.delay_ns = a.delay_ns;
  // dead_ is tested again because the handler itself may have run into the configured power loss.
  if (a.no_answer || dead_) {
    out.answered = false;
    return out;
  }

  // Applied in the order of adding, so where two faults write the same bytes the later one stands.
  for (Rule* r : active) {
    const NorlFault& f = r->fault;
    switch (f.kind) {
      case NorlFault::Kind::kReturnCode:
        Put16(&out.writeback[6], f.return_code);
        break;
      case NorlFault::Kind::kPatch:
        if (f.data_length) Put16(&out.writeback[4], *f.data_length);
        // Pairs of byte position and value; positions beyond the descriptor are ignored.
        for (const auto& [at, value] : f.bytes)
          if (at < kNorlDescriptorBytes) out.writeback[at] = value;
        break;
      case NorlFault::Kind::kDelay:
        out.delay_ns += f.delay_ns;
        break;
      case NorlFault::Kind::kRandom:
        // Starts at byte 4 so that the flags and the opcode survive and the descriptor still
        // counts as completed; length, return code and parameters turn random.
        for (std::size_t i = 4; i < kNorlDescriptorBytes; ++i)
          out.writeback[i] = static_cast<std::uint8_t>(SplitMix(r->random_state));
        // The random data fills the whole buffer whatever the handler returned, and is written
        // back unless the buffer is empty.
        out.data.resize(buffer_length);
        for (std::uint8_t& b : out.data) b = static_cast<std::uint8_t>(SplitMix(r->random_state));
        out.write_data = buffer_length != 0;
        break;
      case NorlFault::Kind::kHeadBeyond:
        out.head_beyond = true;
        break;
      // Handled before the handler ran; listed so that the switch covers the kind.
      case NorlFault::Kind::kNoAnswer:
        break;
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// Resources

std::optional<NorlFirmware::Hold> NorlFirmware::LiveHold(std::uint16_t resource) const {
  // Gives the hold as it stands now, or nothing when it is absent or lapsed. It works on a copy
  // and leaves holds_ alone, so lapsed entries stay in the map and callers must ask here instead
  // of looking there.
  auto it = holds_.find(resource);
  if (it == holds_.end()) return std::nullopt;
  Hold h = it->second;
  const std::uint64_t now = now_ns();
  // A renewing hold is moved on by whole terms until it ends after now. Expiring at 100 with a
  // term of 50, asked at 230: (130 / 50 + 1) * 50 = 150, so it now runs until 250.
  if (now >= h.expires_ns && h.renew_ns != 0) {
    // Taken again at the end of every term.
    h.expires_ns += ((now - h.expires_ns) / h.renew_ns + 1) * h.renew_ns;
  }
  // The end itself is outside the term: a hold expiring exactly now is gone.
  if (now >= h.expires_ns) return std::nullopt;
  return h;
}

// Gate for the flash commands. A write hold also allows reading, but a read hold doesn't allow
// writing.
bool NorlFirmware::HoldsNvm(int agent, bool for_write) const {
  const std::optional<Hold> h = LiveHold(kNorlResourceNvm);
  return h && h->agent == agent && (!for_write || h->access == kNorlAccessWrite);
}

// -1 when nobody holds the resource.
int NorlFirmware::resource_holder(std::uint16_t resource) const {
  const std::optional<Hold> h = LiveHold(resource);
  return h ? h->agent : -1;
}

// 0 when nobody holds the resource.
std::uint16_t NorlFirmware::resource_access(std::uint16_t resource) const {
  const std::optional<Hold> h = LiveHold(resource);
  return h ? h->access : 0;
}

// Puts a hold in place for the foreign agent without looking at the present holder, whose hold is
// overwritten. A renewing hold uses its duration as the term.
void NorlFirmware::HoldResourceForeign(std::uint16_t resource, std::uint16_t access, std::uint64_t duration_ns,
                                       bool renews) {
  holds_[resource] = {kNorlForeignAgent, access, now_ns() + duration_ns, renews ? duration_ns : 0};
}

// Grants a resource for a limited time. Bytes 20-23 carry the wanted time in and, on the way out,
// either the granted time or, when busy, the time left to wait.
void NorlFirmware::RequestResource(Answer& a) {
  const std::uint16_t resource = a.P16(16);
  const std::uint16_t access = a.P16(18);
  // Cleared first so that a refusal doesn't echo the requested time as if it had been granted. The
  // command itself still has the value, which is read again below.
  a.Set32(20, 0);
  if (resource != kNorlResourceNvm && resource != kNorlResourceChangeLock && resource != kNorlResourceGlobalConfig) {
    a.rc = kNorlRcNoResource;
    return;
  }
  if (access != kNorlAccessRead && access != kNorlAccessWrite) {
    a.rc = kNorlRcInvalid;
    return;
  }
  const bool global = resource == kNorlResourceGlobalConfig;
  // With nothing left to download, the answer is a status and not an error code, and no hold is
  // recorded. The asker must look at bytes 28-29 before taking the resource as its own.
  if (global && (config_.global_config_done || pipeline_.NoWork(access))) {
    a.Set16(28, kStatusNoWork);
    return;
  }
  const std::uint64_t now = now_ns();
  const std::optional<Hold> held = LiveHold(resource);
  if (held && held->agent != a.channel) {
    // Busy: the time the hold still runs, rounded up to whole milliseconds.
    a.rc = kNorlRcBusy;
    // One nanosecond left gives 1 ms and exactly 2,000,000 ns give 2 ms. A live hold ends after
    // now, so the wait isn't reported as 0.
    a.Set32(20, static_cast<std::uint32_t>((held->expires_ns - now + 999'999) / 1'000'000));
    if (global) a.Set16(28, kStatusBusy);
    return;
  }
  // Free, lapsed, or the asker's own hold renewed.
  std::uint32_t granted = a.P32(20);
  // With a limit of 3000 ms, a request for 0 or 5000 gets 3000 and a request for 500 gets 500.
  if (granted == 0 || granted > config_.resource_hold_limit_ms) granted = config_.resource_hold_limit_ms;
  // Overwrites an earlier hold of the same channel, so asking again restarts the time and can
  // change read access into write access. The renewal term of 0 lets the hold lapse.
  holds_[resource] = {a.channel, access, now + std::uint64_t{granted} * 1'000'000, 0};
  if (global) pipeline_.DropStage();  // a download starts over
  a.Set32(20, granted);
  if (global) a.Set16(28, kStatusGranted);
  char line[96];
  std::snprintf(line, sizeof(line), "resource %u granted to %s for %u ms (%s)", resource, ChannelName(a.channel),
                granted, access == kNorlAccessWrite ? "write" : "read");
  Log(line);
}

// A channel can give back only what it still holds: after the time ran out the answer is "not
// held", the same as for another channel's hold.
void NorlFirmware::ReleaseResource(Answer& a) {
  const std::uint16_t resource = a.P16(16);
  if (resource != kNorlResourceNvm && resource != kNorlResourceChangeLock && resource != kNorlResourceGlobalConfig) {
    a.rc = kNorlRcNoResource;
    return;
  }
  const std::optional<Hold> held = LiveHold(resource);
  if (!held || held->agent != a.channel) {
    a.rc = kNorlRcNotHeld;
    return;
  }
  holds_.erase(resource);
  // A download not finished under the lock is discarded with it.
  if (resource == kNorlResourceGlobalConfig) pipeline_.DropStage();
  char line[64];
  std::snprintf(line, sizeof(line), "resource %u released by %s", resource, ChannelName(a.channel));
  Log(line);
}

// ---------------------------------------------------------------------------
// Small commands

void NorlFirmware::Version(Answer& a) {
  a.Set32(20, config_.fw_build);
  a.wb[24] = config_.fw_branch;
  a.wb[25] = config_.fw_major;
  a.wb[26] = config_.fw_minor;
  a.wb[27] = config_.fw_patch;
  a.wb[28] = config_.api_branch;
  a.wb[29] = config_.api_major;
  a.wb[30] = config_.api_minor;
  a.wb[31] = config_.api_patch;
}

// Counts the shutdowns per channel for queue_shutdowns; nothing else changes, and holds stay until
// ForgetChannel or their end.
void NorlFirmware::QueueShutdown(Answer& a) {
  if (a.channel >= 0 && a.channel < kNorlChannels) ++queue_shutdowns_[static_cast<std::size_t>(a.channel)];
}

std::uint32_t NorlFirmware::queue_shutdowns(int channel) const {
  return channel >= 0 && channel < kNorlChannels ? queue_shutdowns_[static_cast<std::size_t>(channel)] : 0;
}

// Records which function, 0 to 7, the channel speaks for. The value lasts until ForgetChannel or
// Restart.
void NorlFirmware::SetPfContext(Answer& a) {
  const std::uint8_t pf = a.P8(16);
  if (pf > 7) {
    a.rc = kNorlRcRange;
    return;
  }
  pf_context_[static_cast<std::size_t>(a.channel)] = pf;
}

// Nothing is returned both for a channel out of range and for one that hasn't set a context.
std::optional<std::uint8_t> NorlFirmware::pf_context(int channel) const {
  if (channel < 0 || channel >= kNorlChannels) return std::nullopt;
  return pf_context_[static_cast<std::size_t>(channel)];
}

// Opcode 0x000B asks for the device's list, the other opcode for the function's. The list is a
// copy, so filling in the pending update doesn't alter the configuration.
void NorlFirmware::Capabilities(Answer& a) {
  std::vector<NorlCapability> list =
      a.opcode() == 0x000B ? config_.device_capabilities : config_.function_capabilities;
  // Capability 73: the modules whose new copy waits for the next firmware start.
  const std::uint16_t pending = nvm_.PendingBankBits();
  // Bank bits are translated to the capability's own bits: NVM 1, option ROM 2, netlist 4. Pending
  // bits 0x28 thus give 3.
  for (NorlCapability& c : list)
    if (c.id == kCapUpdatePending)
      c.number = ((pending & kBankBitNvm) ? 1u : 0u) | ((pending & kBankBitOrom) ? 2u : 0u) |
                 ((pending & kBankBitNetlist) ? 4u : 0u);
  const auto count = static_cast<std::uint32_t>(list.size());
  a.Set32(20, count);
  // The count was stored before this test, so a caller with too small a buffer learns the size to
  // retry with. Sixteen records need 512 bytes.
  if (a.buffer_length < list.size() * kNorlFirmwareCapabilityBytes) {
    a.rc = kNorlRcNoMemory;  // bytes 20-23: the records the buffer must hold
    a.data_length = 0;
    return;
  }
  std::vector<std::uint8_t> bytes(list.size() * kNorlFirmwareCapabilityBytes, 0);
  for (std::size_t i = 0; i < list.size(); ++i) {
    std::uint8_t* r = &bytes[i * kNorlFirmwareCapabilityBytes];
    Put16(r, list[i].id);
    Put16(r + 2, list[i].version);
    Put32(r + 4, list[i].number);
    Put32(r + 8, list[i].logical);
    Put32(r + 12, list[i].physical);
  }
  a.Output(std::move(bytes));
}

// Hands out the requested number of elements of one type, or none. The input starts with type and
// count, and the reply repeats both before the ids.
void NorlFirmware::AllocateElements(Answer& a) {
  if (a.P16(16) == 0 || !a.Input(4)) {
    a.rc = kNorlRcInvalid;
    return;
  }
  const std::uint16_t type = Get16(&a.input[0]);
  const std::uint16_t count = Get16(&a.input[2]);
  // The reply needs four bytes plus two for each id, so three elements take 10 bytes. Checked
  // before allocating, as elements whose ids can't be returned would be lost to the caller.
  if (count == 0 || a.buffer_length < 4 + 2u * count) {
    a.rc = kNorlRcInvalid;
    return;
  }
  std::vector<std::uint16_t> ids;
  // Only the low seven bits choose the pool; the higher bits are kept in type and echoed in the
  // reply.
  if (switch_.Manages(type & 0x7F)) {
    // Switch resources come from the switch's pools.
    if (SwitchRefused(a)) return;
    a.rc = switch_.Allocate(type & 0x7F, count, &ids);
    if (a.rc != kNorlRcOk) return;
  } else {
    // The pool is created at its first use. Later calls resize it to the same size, which keeps
    // the marks already set.
    std::vector<bool>& pool = elements_[type & 0x7F];
    pool.resize(NorlPipelinePoolSize(type & 0x7F, config_.element_pool), false);
    // Collects the lowest free ids without marking them, so a request that falls short leaves the
    // pool unchanged.
    for (std::uint16_t id = 0; id < pool.size() && ids.size() < count; ++id)
      if (!pool[id]) ids.push_back(id);
    if (ids.size() < count) {
      a.rc = kNorlRcNoSpace;
      return;
    }
    for (std::uint16_t id : ids) pool[id] = true;
  }
  std::vector<std::uint8_t> bytes(4 + 2u * count);
  Put16(&bytes[0], type);
  Put16(&bytes[2], count);
  for (std::size_t i = 0; i < ids.size(); ++i) Put16(&bytes[4 + 2 * i], ids[i]);
  a.Output(std::move(bytes));
}

// Gives elements back, from the switch's pools or from the ones kept here. The ids come in the
// input, so unlike in AllocateElements it is the input that has to be long enough.
void NorlFirmware::FreeElements(Answer& a) {
  if (a.P16(16) == 0 || !a.Input(4)) {
    a.rc = kNorlRcInvalid;
    return;
  }
  const std::uint16_t type = Get16(&a.input[0]);
  const std::uint16_t count = Get16(&a.input[2]);
  if (count == 0 || a.input.size() < 4 + 2u * count) {
    a.rc = kNorlRcInvalid;
    return;
  }
  if (switch_.Manages(type & 0x7F)) {
    if (SwitchRefused(a)) return;
    std::vector<std::uint16_t> ids;
    for (std::size_t i = 0; i < count; ++i) ids.push_back(Get16(&a.input[4 + 2 * i]));
    a.rc = switch_.Free(type & 0x7F, ids);
    return;
  }
  std::vector<bool>& pool = elements_[type & 0x7F];
  pool.resize(NorlPipelinePoolSize(type & 0x7F, config_.element_pool), false);
  // The first pass only checks. Freeing starts once each id has proved to be inside the pool and
  // in use, so one bad id leaves the whole request without effect.
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint16_t id = Get16(&a.input[4 + 2 * i]);
    if (id >= pool.size() || !pool[id]) {
      a.rc = kNorlRcNoElement;  // nothing is freed
      return;
    }
  }
  for (std::size_t i = 0; i < count; ++i) {
    pool[Get16(&a.input[4 + 2 * i])] = false;
    pipeline_.FreeElement(type & 0x7F, Get16(&a.input[4 + 2 * i]));  // a freed TCAM entry or profile is cleared
  }
}

// Alternate RAM commands carry two addresses; 0xFFFFFFFF as the second one
// means a single entry.
constexpr std::uint32_t kNorlAltRamNone = 0xFFFFFFFFu;

// Both addresses are checked before either is written, so a bad second one leaves the first entry
// unchanged too. If both name the same entry, the second value stays.
void NorlFirmware::AltWrite(Answer& a) {
  const std::uint32_t first = a.P32(16);
  const std::uint32_t second = a.P32(24);
  const bool two = second != kNorlAltRamNone;
  if (first >= kNorlAltRamDwords || (two && second >= kNorlAltRamDwords)) {
    a.rc = kNorlRcRange;
    return;
  }
  alt_ram_[first] = a.P32(20);
  if (two) alt_ram_[second] = a.P32(28);
}

// Mirrors AltWrite, with the values in bytes 20 and 28. For a single entry the second value is 0.
void NorlFirmware::AltRead(Answer& a) {
  const std::uint32_t first = a.P32(16);
  const std::uint32_t second = a.P32(24);
  const bool two = second != kNorlAltRamNone;
  if (first >= kNorlAltRamDwords || (two && second >= kNorlAltRamDwords)) {
    a.rc = kNorlRcRange;
    return;
  }
  a.Set32(20, alt_ram(first));
  a.Set32(28, two ? alt_ram(second) : 0);
}

// Lists the ids in ascending order for the local pools. It uses find and not the index operator,
// so asking about a type not used so far creates no pool and gives an empty list.
std::vector<std::uint16_t> NorlFirmware::elements_in_use(std::uint16_t type) const {
  if (switch_.Manages(type & 0x7F)) return switch_.InUse(type & 0x7F);
  std::vector<std::uint16_t> ids;
  auto it = elements_.find(type & 0x7F);
  if (it == elements_.end()) return ids;
  for (std::size_t id = 0; id < it->second.size(); ++id)
    if (it->second[id]) ids.push_back(static_cast<std::uint16_t>(id));
  return ids;
}

// Entries that were not written read as 0.
std::uint32_t NorlFirmware::alt_ram(std::uint32_t address) const {
  auto it = alt_ram_.find(address);
  return it != alt_ram_.end() ? it->second : 0;
}

void NorlFirmware::Sideband(Answer& a) {
  // Message: destination, 0, opcode (0 read, 1 write), 0x40, 0x0F, 0,
  // address low (16-bit), address high (32-bit), data (write only).
  const std::uint16_t length = a.P16(16);
  // Twelve bytes hold the header and address. The stated length must fit both the buffer and the
  // input received.
  if (length < 12 || length > a.buffer_length || !a.Input(length)) {
    a.rc = kNorlRcInvalid;
    return;
  }
  const std::uint8_t device = a.input[0];
  const std::uint8_t op = a.input[2];
  // Sixteen destinations, reachable only while the access enable is open.
  if (device >= kNorlSidebandDestinations || !misc_.sideband_enabled) {
    a.rc = kNorlRcNoResource;
    return;
  }
  // The 16-bit part forms the low end and the 32-bit part the bits above it: low 0x0004 and high
  // 0x00000001 give 0x10004.
  const std::uint64_t address = Get16(&a.input[6]) | std::uint64_t{Get32(&a.input[8])} << 16;
  // A write needs the four data bytes after the address. With fewer it falls through to the test
  // below and is refused as invalid.
  if (op == 1 && length >= 16) {
    sideband_[{device, address}] = Get32(&a.input[12]);
    return;
  }
  if (op != 0) {
    a.rc = kNorlRcInvalid;
    return;
  }
  // A read returns the request itself with bytes 4-7 replaced by the register value.
  std::vector<std::uint8_t> reply(a.input.begin(), a.input.begin() + length);
  Put32(&reply[4], sideband_register(device, address));
  a.Output(std::move(reply));
}

// Registers that were not written read as 0. Device and address together form the key, so the same
// address on two devices is two registers.
std::uint32_t NorlFirmware::sideband_register(std::uint8_t device, std::uint64_t address) const {
  auto it = sideband_.find({device, address});
  return it != sideband_.end() ? it->second : 0;
}

// Reading doesn't consume the log: the same text comes back until new lines arrive. The cut is
// made by bytes and may fall inside a line.
void NorlFirmware::FirmwareLog(Answer& a) {
  if (a.buffer_length == 0) {
    a.rc = kNorlRcInvalid;
    return;
  }
  // The newest part of the log that fits.
  const std::size_t n = std::min(log_.size(), a.buffer_length);
  a.Output(std::vector<std::uint8_t>(log_.end() - static_cast<std::ptrdiff_t>(n), log_.end()));
}

// ---------------------------------------------------------------------------
// NVM

void NorlFirmware::NvmRead(Answer& a) {
  // A 24-bit offset: 0x1000 in bytes 16-17 and 2 in byte 18 give 0x21000.
  const std::uint32_t offset = a.P16(16) | std::uint32_t{a.P8(18)} << 16;
  // Counts only when the module is 0; a module number takes precedence over flat access.
  const bool flat = (a.P8(19) & 0x80) != 0;
  const std::uint16_t module = a.P16(20);
  const std::uint16_t length = a.P16(22);
  if (length == 0 || length > a.buffer_length) {
    a.rc = kNorlRcInvalid;
    return;
  }
  if (!HoldsNvm(a.channel, false)) {
    a.rc = kNorlRcNotHeld;
    return;
  }
  // Read into a local buffer first, so a failed read returns its code and none of the bytes.
  std::vector<std::uint8_t> bytes(length);
  if (module != 0)
    a.rc = nvm_.ReadModule(module, offset, bytes);
  else if (flat)
    a.rc = nvm_.ReadFlat(offset, bytes);
  else
    a.rc = nvm_.ReadShadowRam(offset, bytes);
  if (a.rc == kNorlRcOk) a.Output(std::move(bytes));
}

// ---------------------------------------------------------------------------
// NVM writes: completion events, fault plans, power loss

bool NorlFirmware::Failing(const std::vector<std::uint32_t>& list, std::uint32_t count) const {
  // Callers raise their counter before asking, so counting starts at 1: a list of 1 and 3 fails
  // the first and third command.
  return std::find(list.begin(), list.end(), count) != list.end();
}

// Decides beforehand how an operation will be reported. It advances the opcode's counter, so it
// must be called once per operation. An entry with opcode 0 or nth 0 matches whatever the opcode
// or count. Several entries can combine: one removes the event, another sets the code, and the
// last code given stands.
NorlFirmware::Completion NorlFirmware::PlanCompletion(std::uint16_t opcode) {
  const std::uint32_t n = ++completions_[opcode];
  Completion plan;
  for (const NorlEventFault& f : config_.nvm.event_faults) {
    if ((f.opcode != 0 && f.opcode != opcode) || (f.nth != 0 && f.nth != n)) continue;
    if (f.kind == NorlEventFault::Kind::kMissing)
      plan.missing = true;
    else
      plan.rc = f.return_code;
  }
  return plan;
}

// Reports the end of a flash operation in the way the channel expects: the window has its answer
// held back and carrying the result, while a queue set is answered at once and gets an event
// later.
void NorlFirmware::Complete(Answer& a, const Completion& plan, std::uint64_t delay_ns, std::uint8_t flags) {
  if (a.channel == kNorlWindow) {
    // The window answers once the work is done, with its result.
    a.delay_ns += delay_ns;
    if (plan.missing) a.no_answer = true;
    if (plan.rc != 0) a.rc = plan.rc;
    return;
  }
  // Other channels, and a simulation without the event hook, get the immediate answer and no
  // event.
  if (a.channel >= kNorlQueueSets || !hooks_.post_event) return;
  const std::uint64_t ready = now_ns() + delay_ns;
  // Unrelated events are posted ahead of the real one with the same ready time, so a driver has to
  // check the opcode and not take the first event it sees. They come even if the real event is
  // missing.
  for (std::uint32_t i = 0; i < config_.nvm.unrelated_events; ++i) {
    NorlEvent other;
    other.queue_set = a.channel;
    other.ready_ns = ready;
    Put16(&other.descriptor[0], kNorlFlagDone | kNorlFlagComplete);
    Put16(&other.descriptor[2], kOpUnrelatedEvent);
    hooks_.post_event(std::move(other));
  }
  if (plan.missing) return;
  // The event echoes offset, flags, module and length, with the result.
  NorlEvent e;
  e.queue_set = a.channel;
  e.ready_ns = ready;
  Put16(&e.descriptor[0], kNorlFlagDone | kNorlFlagComplete);
  Put16(&e.descriptor[2], a.opcode());
  Put16(&e.descriptor[6], plan.rc);
  // Copies bytes 16-23 of the command. Byte 19 is then replaced, because NvmUpdate may have
  // changed the flags since.
  std::copy_n(a.command.begin() + 16, 8, e.descriptor.begin() + 16);
  e.descriptor[19] = flags;
  hooks_.post_event(std::move(e));
}

// Counts a unit of flash work and tells whether it may be carried out. On false the power is
// already gone: the caller does at most part of the unit, sets no_answer and stops. Kinds are
// counted separately and across commands, from 1, so a power_loss_at of 0 doesn't trigger.
bool NorlFirmware::Step(NorlPowerStep kind) {
  if (dead_) return false;
  const std::uint32_t n = ++steps_[kind];
  if (config_.nvm.power_loss_step != kind || config_.nvm.power_loss_at != n) return true;
  LosePower();
  return false;
}

void NorlFirmware::LosePower() {
  // Set before the hook runs, so a command issued from inside the hook already finds the device
  // dead.
  dead_ = true;
  if (hooks_.power_lost) hooks_.power_lost();
}

// Erases a module's inactive copy. The checks come first and a refused command doesn't advance the
// erase counter, so the fail list counts just those erases that could have run.
void NorlFirmware::NvmErase(Answer& a) {
  const std::uint16_t module = a.P16(20);
  const std::uint16_t length = a.P16(22);
  if (!HoldsNvm(a.channel, true)) {
    a.rc = kNorlRcNotHeld;
    return;
  }
  if (!nvm_.writable()) {
    a.rc = kNorlRcReadOnly;  // write-protected flash
    return;
  }
  const NorlModuleWords* m = NorlNvm::Module(module);
  std::uint64_t start = 0;
  std::uint64_t size = 0;
  if (m == nullptr || !nvm_.InactiveCopy(module, &start, &size)) {
    a.rc = kNorlRcNoElement;
    return;
  }
  // The length field isn't free to choose: it must repeat the value stored in the module's size
  // word, and the extent actually erased comes from InactiveCopy.
  if (length != nvm_.Word(m->size_word)) {
    a.rc = kNorlRcInvalid;  // the length is the module's size word
    return;
  }
  if (Failing(config_.nvm.fail_erases, ++erases_)) {
    a.rc = config_.nvm.fail_code;
    return;
  }
  const Completion plan = PlanCompletion(kOpNvmErase);
  const std::uint64_t sectors = size / kNorlSectorBytes;
  // With a planned error code the flash stays untouched, but the completion below is still
  // reported, with that code.
  if (plan.rc == 0) {
    for (std::uint64_t i = 0; i < sectors; ++i) {
      const std::uint64_t at = start + i * kNorlSectorBytes;
      // Losing power at sector 3 leaves the first two sectors erased, the third half erased and
      // the rest with their old content.
      if (!Step(NorlPowerStep::kSector)) {
        nvm_.EraseFlash(at, kNorlSectorBytes / 2);  // cut off half-way through the sector
        a.no_answer = true;
        return;
      }
      nvm_.EraseFlash(at, kNorlSectorBytes);
    }
    char line[64];
    std::snprintf(line, sizeof(line), "module 0x%x erased (%u sectors)", module, static_cast<unsigned>(sectors));
    Log(line);
  }
  // The time grows with the sectors: ten of them take ten times sector_erase_ns.
  Complete(a, plan, sectors * config_.nvm.sector_erase_ns, a.P8(19));
}

// Writes one piece of data, to the working Shadow RAM for module 0 or else to the module's
// inactive copy in flash. The page marked last may also switch the bank. Refusals that depend on
// the command or the hold come before the failure counter and before the first write.
void NorlFirmware::NvmUpdate(Answer& a) {
  const std::uint32_t offset = a.P16(16) | std::uint32_t{a.P8(18)} << 16;
  const std::uint16_t module = a.P16(20);
  const std::uint16_t length = a.P16(22);
  if (length > a.buffer_length || !a.Input(length)) {
    a.rc = kNorlRcInvalid;
    return;
  }
  if (!HoldsNvm(a.channel, true)) {
    a.rc = kNorlRcNotHeld;
    return;
  }
  if (!nvm_.writable()) {
    a.rc = kNorlRcReadOnly;  // write-protected flash
    return;
  }
  std::uint64_t start = 0;
  std::uint64_t size = 0;
  if (module != 0) {
    if (!nvm_.InactiveCopy(module, &start, &size)) {
      a.rc = kNorlRcNoElement;
      return;
    }
    // The offset is relative to the copy. A write may end exactly at its end: offset 0xF00 with
    // length 0x100 fits a size of 0x1000.
    if (std::uint64_t{offset} + length > size) {
      a.rc = kNorlRcRange;
      return;
    }
  }
  if (Failing(config_.nvm.fail_updates, ++updates_)) {
    a.rc = config_.nvm.fail_code;
    return;
  }
  std::uint8_t flags = a.P8(19);
  // Taken before flags is rewritten below; read afterwards, it could miss the last page when no
  // reboot is required.
  const bool last = (flags & kFlagLast) != 0;
  if (module == kNvmPointerWord) {
    // The NVM module's last page tells which reset starts the new image.
    flags = static_cast<std::uint8_t>((flags & ~kFlagLast) |
                                      ((flags & kFlagLast) && config_.nvm.reboot_required ? kFlagLast : 0));
    // The changed flags go into the immediate answer here and into the event through Complete, so
    // both tell the same.
    a.wb[19] = flags;
  }
  const std::span<const std::uint8_t> data = a.input.first(length);
  // A Shadow RAM update marked last ends the sequence: the firmware commits
  // the working Shadow RAM to the flash, as a write-activate naming no
  // module does, and needs a valid bank to start from alike.
  const bool commit = module == 0 && last;
  // A firmware without write-activate takes a module's new copy into use
  // when its last page is written: the copy's bank bit switches in the
  // bank it commits.
  const NorlModuleWords* switched =
      module != 0 && last && config_.nvm.activate_not_implemented && CanSwitchBank() ? NorlNvm::Module(module) : nullptr;
  // Tested before the Shadow RAM is changed, so a refused commit leaves the working copy as it
  // was.
  if (commit && !CanSwitchBank()) {
    a.rc = kNorlRcInvalid;
    return;
  }
  if (module == 0) {
    // The working Shadow RAM; a read-only word refuses the whole write.
    a.rc = nvm_.UpdateShadowRam(offset, data);
    if (a.rc != kNorlRcOk) return;
  }
  // Planned after the Shadow RAM update: with a planned error the working copy has changed but
  // isn't committed, while module data isn't written at all.
  const Completion plan = PlanCompletion(kOpNvmUpdate);
  if (commit && plan.rc == 0) {
    // Passes on the bank bits already in flash, so a commit stores the Shadow RAM without
    // exchanging module copies. False means power was lost.
    if (!SwitchBank(nvm_.FlashControlWord() & 0x38)) {
      a.no_answer = true;
      return;
    }
    char line[64];
    std::snprintf(line, sizeof(line), "shadow ram committed to bank %d", nvm_.FlashValidBank());
    Log(line);
  }
  if (module != 0 && plan.rc == 0) {
    if (!Step(NorlPowerStep::kPage)) {
      nvm_.ProgramFlash(start + offset, data.first(length / 2));  // cut off half-way
      a.no_answer = true;
      return;
    }
    nvm_.ProgramFlash(start + offset, data);
    // XOR flips this module's bit and keeps the other two: 0x28 with bank bit 0x20 gives 0x08. The
    // page must be in flash before this, or the switch would select an incomplete copy.
    if (switched != nullptr && !SwitchBank((nvm_.FlashControlWord() & 0x38) ^ switched->bank_bit)) {
      a.no_answer = true;
      return;
    }
  }
  char line[80];
  std::snprintf(line, sizeof(line), "%s updated at 0x%x (%u bytes)", module == 0 ? "shadow ram" : "module", offset,
                length);
  Log(line);
  // A commit costs the activation time, a plain Shadow RAM write nothing, and a module page its
  // programming time plus the activation time if it switched the bank.
  const std::uint64_t work = commit ? config_.nvm.activation_ns
                             : module == 0 ? 0
                                           : config_.nvm.page_program_ns + (switched ? config_.nvm.activation_ns : 0);
  Complete(a, plan, work, flags);
}

// Precondition of SwitchBank, which takes a valid bank other than 0 to be bank B and would misread
// a negative result as such.
bool NorlFirmware::CanSwitchBank() const {
  return nvm_.FlashValidBank() >= 0 && nvm_.active_bank() >= 0 && nvm_.shadow_ram_words() > kNorlChecksumWord;
}

// Writes the working Shadow RAM with the given bank bits to the bank not in use, then makes that
// bank the valid one. It takes 2 * kBankSectors + 1 activation steps: first the erases, then the
// programming, last the marks. The old bank stays untouched until the last step, so a power loss
// before it leaves the old bank in force. Returns false when power was lost.
bool NorlFirmware::SwitchBank(std::uint16_t bank_bits) {
  const int valid = nvm_.FlashValidBank();
  const std::uint32_t old_base = valid == 0 ? 0 : kNorlBankBOffset;
  const std::uint32_t new_base = valid == 0 ? kNorlBankBOffset : 0;
  // A copy, so the Shadow RAM the firmware works with keeps its own word 0 and checksum.
  std::vector<std::uint16_t> words(nvm_.shadow_ram().begin(), nvm_.shadow_ram().end());
  const std::uint16_t old_w0 = words[kNorlControlWord];
  // Clears bits 3-7, then sets the valid mark 01 in bits 7:6 and the three bank bits. Word 0 of
  // 0x0050 with bank bits 0x30 becomes 0x0070; the checksum word then goes down by 0x20, modulo
  // 65536, and the total stays the same.
  const auto new_w0 = static_cast<std::uint16_t>((old_w0 & ~0xF8u) | 0x40u | (bank_bits & 0x38u));
  words[kNorlControlWord] = new_w0;
  // Word 0 is counted in the checksum: move the checksum word by as much as
  // word 0 moved, so the bank holds exactly what the working copy held.
  if (words.size() > kNorlChecksumWord)
    words[kNorlChecksumWord] = static_cast<std::uint16_t>(words[kNorlChecksumWord] - (new_w0 - old_w0));
  // Bytes beyond the Shadow RAM words keep the erased value 0xFF.
  std::vector<std::uint8_t> bytes(kNorlBankBytes, 0xFF);
  for (std::size_t i = 0; i < words.size() && 2 * i + 1 < bytes.size(); ++i) Put16(&bytes[2 * i], words[i]);
  // Programming flash turns ones into zeros, so a mark left at 11 can become 01 later without
  // another erase.
  bytes[0] |= 0xC0;  // written not yet valid: bits 7:6 still erased
  for (std::uint32_t s = 0; s < kBankSectors; ++s) {
    const std::uint32_t at = new_base + s * kNorlSectorBytes;
    if (!Step(NorlPowerStep::kActivation)) {
      nvm_.EraseFlash(at, kNorlSectorBytes / 2);
      return false;
    }
    nvm_.EraseFlash(at, kNorlSectorBytes);
  }
  for (std::uint32_t s = 0; s < kBankSectors; ++s) {
    const std::span<const std::uint8_t> page(bytes.data() + s * kNorlSectorBytes, kNorlSectorBytes);
    if (!Step(NorlPowerStep::kActivation)) {
      // Half a sector is programmed at the cut, and the bank's mark isn't valid yet.
      nvm_.ProgramFlash(new_base + s * kNorlSectorBytes, page.first(kNorlSectorBytes / 2));
      return false;
    }
    nvm_.ProgramFlash(new_base + s * kNorlSectorBytes, page);
  }
  // One step: the new bank's mark goes to 01, the old one's to 00.
  if (!Step(NorlPowerStep::kActivation)) return false;
  std::uint8_t mark[2];
  Put16(mark, new_w0);
  // Comes after the whole bank has been programmed, since this mark declares its content valid.
  nvm_.ProgramFlash(new_base, mark);
  std::uint8_t old_mark[2];
  nvm_.ReadFlash(old_base, old_mark);
  // Clears bit 6 alone, turning 01 into 00. The other bits are written back as read, so they don't
  // change.
  old_mark[0] = static_cast<std::uint8_t>(old_mark[0] & ~0x40u);
  nvm_.ProgramFlash(old_base, old_mark);
  return true;
}

// Makes newly written module copies the ones selected by word 0. It ends in a bank switch, which
// also commits pending changes of the working Shadow RAM. With no module flag the bank bits stay
// and the commit alone remains.
void NorlFirmware::WriteActivate(Answer& a) {
  if (!HoldsNvm(a.channel, true)) {
    a.rc = kNorlRcNotHeld;
    return;
  }
  if (!nvm_.writable()) {
    a.rc = kNorlRcReadOnly;  // write-protected flash
    return;
  }
  if (config_.nvm.activate_not_implemented) {
    a.rc = kNorlRcNotImplemented;
    return;
  }
  if (!CanSwitchBank()) {
    a.rc = kNorlRcInvalid;  // no valid bank to start from
    return;
  }
  if (Failing(config_.nvm.fail_activates, ++activates_)) {
    a.rc = config_.nvm.fail_code;
    return;
  }
  const std::uint8_t flags = a.P8(19);
  const Completion plan = PlanCompletion(kOpWriteActivate);
  if (plan.rc == 0) {
    // Starts from the valid bank in flash and not from the running copy, so modules activated by
    // an earlier command stay selected. With 0x28 in flash, the NVM flag gives 0x08.
    std::uint16_t bits = nvm_.FlashControlWord() & 0x38;
    // Rollback takes precedence: module flags sent along with it are ignored.
    if (flags & kActivateRollback) {
      bits = nvm_.Word(kNorlControlWord) & 0x38;  // back to the copies the firmware runs from
    } else {
      if (flags & kActivateNvm) bits ^= kBankBitNvm;
      if (flags & kActivateOrom) bits ^= kBankBitOrom;
      if (flags & kActivateNetlist) bits ^= kBankBitNetlist;
    }
    if (!SwitchBank(bits)) {
      a.no_answer = true;
      return;
    }
    char line[64];
    std::snprintf(line, sizeof(line), "shadow ram bank %d activated (flags 0x%02x)", nvm_.FlashValidBank(), flags);
    Log(line);
  }
  Complete(a, plan, config_.nvm.activation_ns, flags);
}

// Asks for the reset through the hook and changes no state itself; without the hook the command is
// just logged and answered.
void NorlFirmware::UpdateEmpr(Answer& a) {
  if (!HoldsNvm(a.channel, true)) {
    a.rc = kNorlRcNotHeld;
    return;
  }
  Log("EMP reset to start the new firmware");
  if (hooks_.request_emp_reset) hooks_.request_emp_reset();
}

// ---------------------------------------------------------------------------
// MAC addresses and PHY debug

std::array<std::uint8_t, 6> NorlFirmware::lan_mac(std::uint8_t port) const {
  // An address set by ManageMacWrite takes precedence over the one stored in the NVM until a
  // restart clears it.
  auto it = lan_macs_.find(port);
  if (it != lan_macs_.end()) return it->second;
  // The port's entry of the LAN address table in the preserved fields.
  std::array<std::uint8_t, 6> mac{};
  const std::uint16_t pfa = nvm_.Word(kNorlPfaPointer);
  const std::uint16_t pfa_length = nvm_.Word(pfa);
  // Walks the entries of type, length and data words that follow the area's length word. The
  // pointer test stands first, so nothing is walked when the area is absent, whatever was read as
  // its length.
  for (std::uint32_t at = pfa + 1u; pfa != kNorlAbsentPointer && at + 1 < std::uint32_t{pfa} + pfa_length;) {
    const std::uint16_t type = nvm_.Word(at);
    const std::uint16_t length = nvm_.Word(at + 1);
    // Each port has four words, of which three hold the address. Port 1 starts at the entry's
    // fifth data word and needs a length of at least 8; a shorter table is passed over and the
    // result may stay all zero.
    if (type == kNorlTlvLanMacs && 4u * (port + 1u) <= length) {
      for (std::uint32_t k = 0; k < 3; ++k) {
        const std::uint16_t w = nvm_.Word(at + 2 + 4u * port + k);
        // The low byte of a word comes first in the address.
        mac[2 * k] = static_cast<std::uint8_t>(w);
        mac[2 * k + 1] = static_cast<std::uint8_t>(w >> 8);
      }
      return mac;
    }
    // Steps over type, length and data, at least two words, so the walk comes to an end even with
    // empty entries.
    at += 2u + length;
  }
  return mac;
}

// Returns eight bytes per port: in switch mode for each port of the device, otherwise for this
// function's port alone.
void NorlFirmware::ManageMacRead(Answer& a) {
  std::uint32_t ports = 1;
  if (config_.switch_mode) {
    // Capability 114 holds one less than the number of ports: a value of 7 gives 8 ports and 64
    // bytes of records.
    for (const NorlCapability& c : config_.device_capabilities)
      if (c.id == kCapLogicalPorts) ports = (c.number & 0xFF) + 1;
  }
  if (a.buffer_length < 8u * ports) {
    a.rc = kNorlRcNoMemory;
    a.data_length = 0;
    return;
  }
  std::vector<std::uint8_t> records(8u * ports, 0);
  for (std::uint32_t i = 0; i < ports; ++i) {
    const auto port = static_cast<std::uint8_t>(config_.switch_mode ? i : config_.pf_id);
    const std::array<std::uint8_t, 6> m = lan_mac(port);
    std::uint8_t* r = &records[8 * i];
    r[0] = port;
    r[1] = 0;  // LAN address
    // First two bytes as a 16-bit value (first byte high), the last four as
    // a 32-bit value (third byte highest), both little-endian.
    Put16(r + 2, static_cast<std::uint16_t>(m[0] << 8 | m[1]));
    // For 00:11:22:33:44:55 the 16-bit value is 0x0011 and this one 0x22334455, so the record's
    // bytes 2-7 read 11 00 55 44 33 22.
    Put32(r + 4, static_cast<std::uint32_t>(m[3] << 16 | m[4] << 8 | m[5]) | std::uint32_t{m[2]} << 24);
  }
  a.Set16(16, 0x10);  // LAN address valid
  a.wb[20] = static_cast<std::uint8_t>(ports);
  a.Output(std::move(records));
}

// Takes the address in the layout ManageMacRead returns, high part 0x0011 and low part 0x22334455
// for 00:11:22:33:44:55. The address is kept in memory and not written to the NVM, so Restart
// brings the stored one back.
void NorlFirmware::ManageMacWrite(Answer& a) {
  const std::uint8_t flags = a.P8(17);
  // Flag 0x4 says that byte 16 names the port; without it the address belongs to this function's
  // own port.
  const auto port = static_cast<std::uint8_t>((flags & 0x4) ? a.P8(16) : config_.pf_id);
  const std::uint16_t high = a.P16(18);
  const std::uint32_t low = a.P32(20);
  lan_macs_[port] = {static_cast<std::uint8_t>(high >> 8), static_cast<std::uint8_t>(high),
                     static_cast<std::uint8_t>(low >> 24), static_cast<std::uint8_t>(low >> 16),
                     static_cast<std::uint8_t>(low >> 8), static_cast<std::uint8_t>(low)};
}

// Keeps the last flags per port until a restart; flash_released looks at them.
void NorlFirmware::SetPhyDebug(Answer& a) {
  phy_debug_[a.P8(16)] = a.P8(19);
  char line[64];
  std::snprintf(line, sizeof(line), "phy debug of port %u set to 0x%02x", a.P8(16), a.P8(19));
  Log(line);
}

std::uint8_t NorlFirmware::phy_debug(std::uint8_t port) const {
  auto it = phy_debug_.find(port);
  return it != phy_debug_.end() ? it->second : 0;
}

// One port with the flag set is enough to count the flash as released.
bool NorlFirmware::flash_released() const {
  for (const auto& [port, flags] : phy_debug_)
    if (flags & kPhyDebugKeepOffFlash) return true;
  return false;
}

// Action 1 checks the Shadow RAM and is content with a read hold; action 2 recalculates the
// checksum and needs a write hold.
void NorlFirmware::NvmChecksum(Answer& a) {
  const std::uint8_t action = a.P8(16);
  if (action != 1 && action != 2) {
    a.rc = kNorlRcInvalid;
    return;
  }
  if (!HoldsNvm(a.channel, action == 2)) {
    a.rc = kNorlRcNotHeld;
    return;
  }
  if (action == 2) {
    nvm_.RecalculateChecksum();
    Log("shadow ram checksum recalculated");
  }
  // Computed after a possible recalculation, so action 2 returns the sum of the updated Shadow
  // RAM.
  a.Set16(18, NorlShadowRamVerifySum(nvm_.shadow_ram()));
}

// ---------------------------------------------------------------------------
// Switch configuration, VSIs, switch resources

void NorlFirmware::StartSwitch() {
  // After a start the firmware knows only the function's own VSI (and none
  // of the rules, lists, pools or created recipes of before).
  switch_.Reset(true);
  // Receive rules name the function's first port as their source.
  for (const NorlSwitchElement& e : switch_configuration()) {
    // Stops at the first port in the list. With no port configured, the source stays as Reset left
    // it.
    if (e.type == NorlSwitchElement::kPhysicalPort || e.type == NorlSwitchElement::kVirtualPort) {
      switch_.SetPortSource(e.number & 0xFF);
      break;
    }
  }
  dest_rules_.clear();
  thresholds_ = kDefaultThresholds;
}

// Builds the list on each call from the configuration: padding entries first, then either the
// configured elements as they are or a default set of ports and the function's VSI. The padding
// shifts positions, so a reader has to skip invalid entries.
std::vector<NorlSwitchElement> NorlFirmware::switch_configuration() const {
  std::vector<NorlSwitchElement> list(config_.switch_padding,
                                      NorlSwitchElement{NorlSwitchElement::kNotValid, 0, 0, 0, false});
  if (!config_.switch_elements.empty()) {
    list.insert(list.end(), config_.switch_elements.begin(), config_.switch_elements.end());
    return list;
  }
  const std::uint8_t pf = config_.pf_id;
  if (config_.switch_mode) {
    // Every port of the device on one switch: the logical ports the
    // capabilities report and one more.
    std::uint32_t logical = 0;
    // The function's list is read last, so its value wins where both report the capability.
    for (const auto* caps : {&config_.device_capabilities, &config_.function_capabilities})
      for (const NorlCapability& c : *caps)
        if (c.id == kCapLogicalPorts) logical = c.number & 0xFF;
    // The upper bound is included: a value of 7 gives ports 0 to 7.
    for (std::uint16_t port = 0; port <= logical; ++port)
      list.push_back({NorlSwitchElement::kPhysicalPort, port, 0, pf, false});
    list.push_back({NorlSwitchElement::kVsi, function_vsi(), 0, pf, false});
  } else {
    list.push_back({NorlSwitchElement::kPhysicalPort, pf, pf, pf, false});
    list.push_back({NorlSwitchElement::kVsi, function_vsi(), pf, pf, false});
  }
  return list;
}

// Reports the list in portions. With 10 elements and room for 4, starts 0, 4 and 8 return 4, 4 and
// 2 elements, and the continuation values are 4, 8 and 0.
void NorlFirmware::GetSwitchConfig(Answer& a) {
  const std::size_t room = a.buffer_length / kNorlSwitchElementBytes;
  if (room == 0) {
    a.rc = kNorlRcInvalid;
    return;
  }
  const std::vector<NorlSwitchElement> list = switch_configuration();
  const std::size_t start = a.P16(18);
  // Start 0 is accepted even for an empty list, which gives an empty reply; other starts must lie
  // inside the list.
  if (start > list.size() || (start != 0 && start == list.size())) {
    a.rc = kNorlRcNoElement;
    return;
  }
  const std::size_t n = std::min(room, list.size() - start);
  std::vector<std::uint8_t> bytes(n * kNorlSwitchElementBytes);
  for (std::size_t i = 0; i < n; ++i) {
    const NorlSwitchElement& e = list[start + i];
    std::uint8_t* p = &bytes[i * kNorlSwitchElementBytes];
    // The number takes the low ten bits and the type the top two: type 2 with number 5 gives
    // 0x8005.
    Put16(p, static_cast<std::uint16_t>((e.number & 0x3FF) | (e.type & 3) << 14));
    Put16(p + 2, e.swid);
    Put16(p + 4, static_cast<std::uint16_t>((e.pf_vf & 0x7FFF) | (e.vf ? 0x8000 : 0)));
  }
  // The element to continue from, 0 once everything was reported.
  const std::size_t next = start + n;
  a.Set16(18, static_cast<std::uint16_t>(next < list.size() ? next : 0));
  a.Set16(20, static_cast<std::uint16_t>(n));
  a.Output(std::move(bytes));
}

void NorlFirmware::GetResourceAllocation(Answer& a) {
  // One 16-byte entry per switch resource type: type, pool size, in use, free.
  const std::size_t count = std::size(kReportedResourceTypes);
  if (a.buffer_length < count * kNorlResourceEntryBytes) {
    a.rc = kNorlRcNoMemory;
    a.data_length = 0;
    return;
  }
  std::vector<std::uint8_t> bytes(count * kNorlResourceEntryBytes, 0);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint16_t type = kReportedResourceTypes[i];
    const auto used = static_cast<std::uint16_t>(elements_in_use(type).size());
    std::uint8_t* p = &bytes[i * kNorlResourceEntryBytes];
    Put16(p, type);
    const bool sw = switch_.Manages(type);
    // Types the switch manages report its own pool; the others are reported with the configured
    // element pool size.
    Put16(p + 2, sw ? switch_.PoolSize(type) : config_.element_pool);
    Put16(p + 4, used);
    Put16(p + 6, sw ? switch_.PoolFree(type) : static_cast<std::uint16_t>(config_.element_pool - used));
  }
  a.Set16(16, static_cast<std::uint16_t>(count));
  a.Output(std::move(bytes));
}

// Lists the ids in use for one type, in portions continued through bytes 18-19 as in
// GetSwitchConfig. The list is built anew for each command, so allocating or freeing between two
// portions shifts the positions.
void NorlFirmware::GetResourceDescriptors(Answer& a) {
  const std::size_t room = a.buffer_length / 2;
  if (room == 0) {
    a.rc = kNorlRcInvalid;
    return;
  }
  const std::vector<std::uint16_t> ids = elements_in_use(a.P16(16) & 0x7F);
  const std::size_t first = a.P16(18);
  if (first > ids.size() || (first != 0 && first == ids.size())) {
    a.rc = kNorlRcNoElement;
    return;
  }
  const std::size_t n = std::min(room, ids.size() - first);
  std::vector<std::uint8_t> bytes(2 * n);
  for (std::size_t i = 0; i < n; ++i) Put16(&bytes[2 * i], ids[first + i]);
  a.Set16(18, static_cast<std::uint16_t>(first + n < ids.size() ? first + n : 0));
  a.Output(std::move(bytes));
}

// The VSI commands are in norl_firmware_switch.cpp.

void NorlFirmware::AddUpdateDestRule(Answer& a) {
  // Bit 7 of this word tells an update from an addition: 0x85 updates rule 5, while a value
  // without the bit takes a new id.
  const std::uint16_t given = a.P16(16);
  const std::uint16_t type = a.P16(18) & 7;
  const std::uint16_t count = a.P16(20);
  const bool listed = type == 1 || type == 2;
  // Types 1 and 2 need a list and therefore a count above 0; types 6 and 7 must come without one.
  // The remaining types are refused.
  if (!(listed || type == 6 || type == 7) || listed != (count != 0)) {
    a.rc = kNorlRcInvalid;
    return;
  }
  DestRule rule;
  rule.type = type;
  rule.destination = a.P16(22);
  rule.count = count;
  // The entries are known only when the command let the firmware read them.
  if (!a.input.empty()) {
    if (a.input.size() < 2u * count) {
      a.rc = kNorlRcInvalid;
      return;
    }
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint16_t entry = Get16(&a.input[2 * i]);
      // The low eleven bits are the VSI number and must be in range; the entry is stored whole,
      // with its higher bits.
      if ((entry & 0x7FF) >= kNorlVsiCount) {
        a.rc = kNorlRcRange;
        return;
      }
      rule.entries.push_back(entry);
    }
  }
  std::uint16_t id = 0;
  // Reached after the new rule has been checked completely, so a refused update leaves the old
  // rule as it was.
  if (given & kRuleGiven) {
    id = given & 0x3F;
    if (dest_rules_.count(id) == 0) {
      a.rc = kNorlRcNoElement;
      return;
    }
  } else {
    while (id < kNorlDestRules && dest_rules_.count(id) != 0) ++id;
    // The search took the lowest free id; arriving at the limit means that all ids are taken.
    if (id == kNorlDestRules) {
      a.rc = kNorlRcNoSpace;
      return;
    }
  }
  dest_rules_[id] = std::move(rule);
  a.Set16(16, id);
}

// Needs the valid bit on the rule id. A value of 1 in bytes 20-21 empties the rule and keeps its
// id reserved, so AddUpdateDestRule can still update it; other values free the id for new rules.
void NorlFirmware::DeleteDestRule(Answer& a) {
  const std::uint16_t given = a.P16(16);
  if ((given & kRuleGiven) == 0) {
    a.rc = kNorlRcInvalid;
    return;
  }
  auto it = dest_rules_.find(given & 0x3F);
  if (it == dest_rules_.end()) {
    a.rc = kNorlRcNoElement;
    return;
  }
  if (a.P16(20) == 1) {
    it->second.count = 0;  // the rule id stays allocated, with no destination left
    it->second.entries.clear();
  } else {
    dest_rules_.erase(it);
  }
}

// Returns a copy, which later commands don't change.
std::optional<NorlFirmware::DestRule> NorlFirmware::dest_rule(std::uint16_t id) const {
  auto it = dest_rules_.find(id);
  if (it == dest_rules_.end()) return std::nullopt;
  return it->second;
}

// The first two values are cut to 19 bits, so 0x80001 is stored as 0x1; the third is taken whole.
void NorlFirmware::SetSwitchThresholds(Answer& a) {
  thresholds_ = {a.P32(16) & kThresholdMask, a.P32(20) & kThresholdMask, a.P32(24)};
}

// Returns the values as stored, that is after the masking, or the defaults since the last start.
void NorlFirmware::GetSwitchThresholds(Answer& a) {
  a.Set32(16, thresholds_[0]);
  a.Set32(20, thresholds_[1]);
  a.Set32(24, thresholds_[2]);
}

}  // namespace sim
