// The firmware of the simulated 100G controller: answers the commands that
// arrive on the control-queue register sets and through the register command
// window from the state it holds (versions, capability lists, resources with
// their holders and hold times, alternate RAM, sideband registers of other
// units, element pools, the switch configuration, VSIs, destination rules and
// switch thresholds, the NVM through NorlNvm), raises completion events, and
// applies the faults a machine description or a test injects.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "sim/devices/norl_dcb.h"
#include "sim/devices/norl_misc_regs.h"
#include "sim/devices/norl_package.h"
#include "sim/devices/norl_port.h"
#include "sim/devices/norl_switch.h"

namespace sim {

class NorlNvm;
class NorlDatapath;

inline constexpr std::size_t kNorlDescriptorBytes = 32;
using NorlDescriptor = std::array<std::uint8_t, kNorlDescriptorBytes>;

// Where a command arrives: one of the control-queue register sets, or the
// register command window. Resource holders are named by channel; an agent
// outside this program holds resources as kNorlForeignAgent.
enum NorlChannel : int {
  kNorlPfSet = 0,        // the function's own admin set (0x80000 ...)
  kNorlToolsSet = 1,     // the tools admin set (0x80040 ...)
  kNorlMailboxSet = 2,   // 0x22E100 ...
  kNorlSidebandSet = 3,  // 0x22FC00 ...
  kNorlSet6 = 4,         // 0x80044 ...
  kNorlSet7 = 5,         // 0x80048 ...
  kNorlSet8 = 6,         // 0x2300C0 ...
  kNorlSet9 = 7,         // 0x22E638 ...
  kNorlWindow = 8,
};
inline constexpr int kNorlQueueSets = 8;
inline constexpr int kNorlChannels = 9;
inline constexpr int kNorlForeignAgent = 9;

// Firmware return codes.
inline constexpr std::uint16_t kNorlRcOk = 0;
inline constexpr std::uint16_t kNorlRcReadOnly = 1;       // the word may not be written
inline constexpr std::uint16_t kNorlRcNoElement = 2;
inline constexpr std::uint16_t kNorlRcBadOpcode = 3;
inline constexpr std::uint16_t kNorlRcNoResource = 6;
inline constexpr std::uint16_t kNorlRcNoMemory = 9;       // buffer too small: count needed in bytes 20-23
inline constexpr std::uint16_t kNorlRcNotHeld = 10;       // NVM command without (a live hold of) resource 1
inline constexpr std::uint16_t kNorlRcBusy = 12;          // time left in bytes 20-23
inline constexpr std::uint16_t kNorlRcExists = 13;
inline constexpr std::uint16_t kNorlRcInvalid = 14;
inline constexpr std::uint16_t kNorlRcNoSpace = 16;
inline constexpr std::uint16_t kNorlRcNotImplemented = 17;
inline constexpr std::uint16_t kNorlRcRange = 18;
inline constexpr std::uint16_t kNorlRcBadPointer = 20;

// Descriptor flags.
inline constexpr std::uint16_t kNorlFlagDone = 0x0001;
inline constexpr std::uint16_t kNorlFlagComplete = 0x0002;
inline constexpr std::uint16_t kNorlFlagError = 0x0004;
inline constexpr std::uint16_t kNorlFlagLargeBuffer = 0x0200;
inline constexpr std::uint16_t kNorlFlagRead = 0x0400;
inline constexpr std::uint16_t kNorlFlagBuffer = 0x1000;

// Largest buffer one command carries.
inline constexpr std::uint32_t kNorlMaxTransfer = 4096;
// Alternate RAM dwords.
inline constexpr std::uint32_t kNorlAltRamDwords = 2048;

// Resources and access kinds.
inline constexpr std::uint16_t kNorlResourceNvm = 1;
inline constexpr std::uint16_t kNorlResourceChangeLock = 3;
inline constexpr std::uint16_t kNorlResourceGlobalConfig = 4;
inline constexpr std::uint16_t kNorlAccessRead = 1;
inline constexpr std::uint16_t kNorlAccessWrite = 2;

// Switch elements and VSIs.
inline constexpr std::uint16_t kNorlVsiCount = 768;          // VSI numbers 0..767
inline constexpr std::uint16_t kNorlFunctionVsiBase = 0x10;  // the function's own VSI: this + PF number
inline constexpr std::size_t kNorlVsiInfoBytes = 128;
inline constexpr std::size_t kNorlSwitchElementBytes = 6;
inline constexpr std::uint16_t kNorlDestRules = 64;
inline constexpr std::size_t kNorlResourceEntryBytes = 16;

// One element of the switch configuration (0x0200).
struct NorlSwitchElement {
  enum Type : std::uint8_t { kPhysicalPort = 0, kVirtualPort = 1, kVsi = 2, kNotValid = 3 };
  std::uint8_t type = kPhysicalPort;
  std::uint16_t number = 0;   // port or VSI number (10 bits)
  std::uint16_t swid = 0;
  std::uint16_t pf_vf = 0;    // PF or VF number (15 bits)
  bool vf = false;
};

struct NorlCapability {
  std::uint16_t id = 0;
  std::uint16_t version = 0;
  std::uint32_t number = 0;
  std::uint32_t logical = 0;
  std::uint32_t physical = 0;
};

// One injected fault: which commands it catches and what the firmware does.
// Every rule that catches a command applies, in the order given.
struct NorlFault {
  enum class Kind {
    kNoAnswer,    // the command is taken and never answered
    kReturnCode,  // the command runs, then answers return_code
    kPatch,       // the command runs, then its answer is altered (bytes, data length)
    kDelay,       // the answer appears delay_ns of virtual time later
    kRandom,      // the answer's bytes 4-31 and returned data are random (seeded)
    kHeadBeyond,  // the command is answered, then the send head jumps past the ring
  };
  Kind kind = Kind::kReturnCode;
  std::uint16_t opcode = 0;  // 0: any opcode
  int channel = -1;          // -1: any set or the window
  std::uint32_t skip = 0;    // matching commands let through first
  std::uint32_t count = 1;   // commands caught; 0: every one
  std::uint16_t return_code = 0;
  std::optional<std::uint16_t> data_length;
  std::vector<std::pair<std::uint8_t, std::uint8_t>> bytes;  // descriptor byte, value
  std::uint64_t delay_ns = 0;
  std::uint64_t seed = 1;
};

// A completion event the firmware gets wrong.
struct NorlEventFault {
  enum class Kind {
    kReturnCode,  // the operation is not done and its event carries return_code
    kMissing,     // the operation is done and no event follows (the window never answers)
  };
  Kind kind = Kind::kReturnCode;
  std::uint16_t opcode = 0;  // 0x0702, 0x0703 or 0x0707; 0: any of them
  std::uint32_t nth = 1;     // the n-th completion of that opcode (counted from 1); 0: every one
  std::uint16_t return_code = 1;
};

// Where a power loss strikes: the n-th flash page program (an update page
// or an SPI program), sector erase (module erase or SPI erase), or
// activation step of a bank switch (write-activate, the commit of a Shadow
// RAM update marked last, or a module's last page on a firmware without
// write-activate: the bank's 16 sector erases, its 16 page programs, then
// the switch of the valid marks).
enum class NorlPowerStep { kNone, kPage, kSector, kActivation };

// A direct SPI operation that goes wrong (counted from 1 over every SPI
// command the controller takes).
struct NorlSpiFault {
  enum class Kind { kError, kMismatch, kStuckBusy };
  Kind kind = Kind::kError;
  std::uint32_t nth = 1;
  std::uint32_t count = 1;  // operations caught from the n-th on
};

// How the firmware writes its NVM, and the faults it can be given there.
struct NorlNvmBehaviour {
  std::uint64_t page_program_ns = 2'000'000;   // one update page (up to 4 KB)
  std::uint64_t sector_erase_ns = 1'000'000;   // one 4 KB sector of a module erase
  std::uint64_t activation_ns = 30'000'000;    // writing and switching a Shadow RAM bank
  // The NVM module's last page answers with bit 0 of its flags set: a reboot
  // (rather than a power cycle) starts the new image.
  bool reboot_required = true;
  // 0x0707 answers 17; a module's new copy comes into use (its bank bit
  // switched in a committed bank) when its page marked last is written.
  bool activate_not_implemented = false;
  std::vector<std::uint32_t> fail_updates;     // the n-th update (0x0703), counted from 1, fails
  std::vector<std::uint32_t> fail_erases;      // the n-th erase (0x0702)
  std::vector<std::uint32_t> fail_activates;   // the n-th activation (0x0707)
  std::uint16_t fail_code = kNorlRcInvalid;
  std::vector<NorlEventFault> event_faults;
  std::uint32_t unrelated_events = 0;          // other events ahead of every completion event
  bool unrelated_flood = false;                // another unrelated event whenever one is taken
  NorlPowerStep power_loss_step = NorlPowerStep::kNone;
  std::uint32_t power_loss_at = 0;             // the n-th step of that kind (counted from 1)
  // Direct SPI access.
  std::uint64_t spi_read_ns = 2'000;
  std::uint64_t spi_program_ns = 200'000;
  std::uint64_t spi_erase_ns = 25'000'000;
  std::vector<NorlSpiFault> spi_faults;
};

struct NorlFirmwareConfig {
  std::uint8_t fw_branch = 0;
  std::uint8_t fw_major = 1;
  std::uint8_t fw_minor = 20;
  std::uint8_t fw_patch = 0;
  std::uint32_t fw_build = 0x0000C0DE;
  std::uint8_t api_branch = 0;
  std::uint8_t api_major = 1;
  std::uint8_t api_minor = 5;
  std::uint8_t api_patch = 0;
  std::vector<NorlCapability> device_capabilities;
  std::vector<NorlCapability> function_capabilities;
  // Longest hold granted (a request asking more, or 0, gets this).
  std::uint32_t resource_hold_limit_ms = 360000;
  // The global configuration has been done by someone: requests for
  // resource 4 answer "no work" (status 2).
  bool global_config_done = false;
  // Elements per resource type of the allocate/free commands.
  std::uint16_t element_pool = 256;
  std::vector<NorlFault> faults;
  // The function this firmware answers for (its port, switch and VSI).
  std::uint8_t pf_id = 0;
  // One function drives every port: a port element per logical port
  // (capability 114) and one more.
  bool switch_mode = false;
  // Elements of the switch configuration when given; else the firmware
  // reports the function's port(s) and its own VSI.
  std::vector<NorlSwitchElement> switch_elements;
  // Not-valid elements reported ahead of the others (a configuration that
  // takes more than one buffer).
  std::uint32_t switch_padding = 0;
  // The function MAC addresses in alternate RAM (PF p at dword 64 p: bytes
  // 0-3, then bytes 4-5 with bit 31 set when valid); PF p adds p to the last byte.
  std::array<std::uint8_t, 6> alt_ram_mac{0x02, 0x1F, 0x5A, 0x64, 0x00, 0x00};
  bool alt_ram_mac_valid = true;
  NorlNvmBehaviour nvm;
  // The packet pipeline: the package the firmware runs and the package knobs.
  NorlPackageConfig package;
  // Module EEPROM, NVM configuration records, sideband enable knob.
  NorlMiscConfig misc;
  // The module in each port's cage and the link partner.
  NorlPortConfig port;
  // Switch pools and refusals (norl_switch.h).
  NorlSwitchKnobs switch_knobs;
  // The LLDP agent and DCBX engine (norl_dcb.h).
  NorlDcbConfig dcb;
};

// Default capability lists of a function of a device with 4 functions and
// the given number of logical ports.
std::vector<NorlCapability> NorlDefaultDeviceCapabilities(std::uint32_t logical_ports);
std::vector<NorlCapability> NorlDefaultFunctionCapabilities(std::uint32_t logical_ports);

struct NorlEvent {
  int queue_set = kNorlPfSet;
  NorlDescriptor descriptor{};
  std::vector<std::uint8_t> data;
  std::uint64_t ready_ns = 0;  // not delivered before this virtual time
};

// What the firmware does with one command.
struct NorlOutcome {
  bool answered = true;             // false: taken and never answered
  NorlDescriptor writeback{};
  std::vector<std::uint8_t> data;   // bytes for the command's buffer (never longer than it)
  bool write_data = false;
  std::uint64_t delay_ns = 0;       // the answer appears this much later
  bool head_beyond = false;         // the send head jumps past the ring after the answer
};

// Hooks into the rest of the device.
struct NorlDeviceHooks {
  std::function<void(NorlEvent)> post_event;
  // The firmware asks for an EMP reset, started once the asking command is answered.
  std::function<void()> request_emp_reset;
  // Power is gone: nothing answers until the machine is loaded again.
  std::function<void()> power_lost;
  // The firmware runs in a recovery state (it then refuses the port-option commands).
  std::function<bool()> in_recovery;
};

class NorlFirmware {
 public:
  NorlFirmware(NorlFirmwareConfig config, NorlNvm& nvm, NorlDeviceHooks hooks);

  // Runs one command that arrived on a channel. buffer_length is the
  // descriptor's data length when it carries a buffer (already bounded to
  // kNorlMaxTransfer), else 0; input holds the host's bytes when the
  // firmware reads the buffer (flag 0x400), else it is empty.
  NorlOutcome Execute(int channel, const NorlDescriptor& command, std::size_t buffer_length,
                      std::span<const std::uint8_t> input);

  // Firmware restart (core, global or EMP reset): resources, PF contexts and
  // the log start again; alternate RAM and sideband registers are kept.
  void Restart();
  // A PF reset ends every hold of the function's own admin set.
  void ForgetChannel(int channel);

  // Another agent holds a resource for this long (tests, descriptions).
  // renews: the agent takes it again for as long each time its hold runs
  // out, so the resource never comes free.
  void HoldResourceForeign(std::uint16_t resource, std::uint16_t access, std::uint64_t duration_ns,
                           bool renews = false);
  // The channel holding a resource now (kNorlForeignAgent for another
  // agent), -1 when free or the hold has run out.
  int resource_holder(std::uint16_t resource) const;
  std::uint16_t resource_access(std::uint16_t resource) const;

  void AddFault(NorlFault fault);
  void ClearFaults();

  // Counts one flash step of a kind; false when power is lost at it (the
  // step is then left half done by the caller and the device goes dead).
  bool Step(NorlPowerStep kind);
  bool powered() const { return !dead_; }
  // PHY debug flags a 0x0622 command set for a port (bit 5: the firmware
  // keeps off the flash).
  std::uint8_t phy_debug(std::uint8_t port) const;
  bool flash_released() const;
  // The LAN address the firmware reports for a port (0x0107).
  std::array<std::uint8_t, 6> lan_mac(std::uint8_t port) const;
  // Ports by logical number (norl_firmware_link.cpp); the function's own
  // port is its PF number outside switch mode, port 0 in switch mode. Port
  // settings survive a PF reset; a firmware restart powers them up again.
  NorlPort& port(std::uint8_t number);
  NorlPort& function_port();

  // The function's datapath, which holds the scheduler tree, the LAN
  // transmit queues and the switch rules the queue, scheduler and rule
  // commands work on (norl_firmware_queues.cpp); none: those commands answer 3.
  // The datapath also gets the switch, which tells it where frames go.
  void AttachDatapath(NorlDatapath* datapath);
  // The switch: VSIs, rules, lists, large actions, pools, recipes (norl_firmware_switch.cpp).
  NorlSwitch& vswitch() { return switch_; }

  NorlFirmwareConfig& config() { return config_; }
  // The packet pipeline the package commands program (norl_firmware_package.cpp).
  NorlPipeline& pipeline() { return pipeline_; }
  std::uint32_t alt_ram(std::uint32_t address) const;
  // The module in the cage, the NVM configuration records, the LED and the sideband enable.
  NorlMiscState& misc() { return misc_; }
  // The port's LLDP agent and DCBX engine (norl_firmware_dcb.cpp).
  NorlDcb& dcb() { return dcb_; }
  std::uint32_t sideband_register(std::uint8_t device, std::uint64_t address) const;
  std::optional<std::uint8_t> pf_context(int channel) const;
  const std::string& log() const { return log_; }
  std::uint32_t queue_shutdowns(int channel) const;
  // Elements of a resource type handed out by the allocate command and not
  // freed since, in id order.
  std::vector<std::uint16_t> elements_in_use(std::uint16_t type) const;
  // The switch configuration the get command walks, in order.
  std::vector<NorlSwitchElement> switch_configuration() const;
  // VSIs: the firmware's own (the function's) and those added since.
  std::vector<std::uint16_t> vsis_in_use() const;
  std::optional<std::array<std::uint8_t, kNorlVsiInfoBytes>> vsi_info(std::uint16_t number) const;
  std::uint16_t vsi_flags(std::uint16_t number) const;
  std::uint16_t function_vsi() const { return static_cast<std::uint16_t>(kNorlFunctionVsiBase + config_.pf_id); }
  // Destination rules by id.
  struct DestRule {
    std::uint16_t type = 0;
    std::uint16_t destination = 0;
    std::uint16_t count = 0;               // entries the command announced
    std::vector<std::uint16_t> entries;    // as read (VSI number, bit 15 add)
  };
  std::optional<DestRule> dest_rule(std::uint16_t id) const;
  // Switch thresholds (first, second, control).
  std::array<std::uint32_t, 3> sw_thresholds() const { return thresholds_; }

  struct Answer;
  using Handler = void (NorlFirmware::*)(Answer&);

 private:
  struct Rule {
    NorlFault fault;
    std::uint32_t seen = 0;
    std::uint32_t applied = 0;
    std::uint64_t random_state = 0;
  };
  struct Hold {
    int agent = -1;
    std::uint16_t access = 0;
    std::uint64_t expires_ns = 0;
    std::uint64_t renew_ns = 0;  // another agent's hold taken again for this long
  };
  // The hold in force now (a renewing hold with the expiry of its current
  // term); empty when free or run out.
  std::optional<Hold> LiveHold(std::uint16_t resource) const;
  bool HoldsNvm(int agent, bool for_write) const;
  void Log(const std::string& line);

  void Version(Answer& a);
  void QueueShutdown(Answer& a);
  void SetPfContext(Answer& a);
  void RequestResource(Answer& a);
  void ReleaseResource(Answer& a);
  void Capabilities(Answer& a);
  void AllocateElements(Answer& a);
  void FreeElements(Answer& a);
  void NvmRead(Answer& a);
  void NvmErase(Answer& a);
  void NvmUpdate(Answer& a);
  void NvmChecksum(Answer& a);
  void WriteActivate(Answer& a);
  void UpdateEmpr(Answer& a);
  void ManageMacRead(Answer& a);
  void ManageMacWrite(Answer& a);
  void SetPhyDebug(Answer& a);
  // Pipeline package (norl_firmware_package.cpp).
  void DownloadPackage(Answer& a);
  void UploadSection(Answer& a);
  void UpdatePackage(Answer& a);
  void PackageInfoList(Answer& a);
  // Marks the profile ids and TCAM entries the pipeline's tables use as allocated.
  void MarkPipelineElements();
  void ModuleEeprom(Answer& a);
  void TwoWireRead(Answer& a);
  void TwoWireWrite(Answer& a);
  void TwoWire(Answer& a, bool write);
  void PortIdLed(Answer& a);
  void NvmConfigRead(Answer& a);
  void NvmConfigWrite(Answer& a);
  // Link and PHY (norl_firmware_link.cpp).
  void GetPhyCaps(Answer& a);
  void SetPhyCfg(Answer& a);
  void SetMacCfg(Answer& a);
  void RestartLink(Answer& a);
  void GetLinkStatus(Answer& a);
  void SetEventMask(Answer& a);
  void SetMacLoopback(Answer& a);
  void SetPortParams(Answer& a);
  void PostLinkEvent(int channel, std::uint8_t port, std::uint64_t at_ns);
  // What becomes of one completion: its event (or window answer) and the
  // return value it carries; decided before the operation runs.
  struct Completion {
    bool missing = false;
    std::uint16_t rc = 0;
  };
  Completion PlanCompletion(std::uint16_t opcode);
  // Posts the unrelated events and the completion event of a ring command
  // (after delay_ns), or makes the window answer wait that long.
  void Complete(Answer& a, const Completion& plan, std::uint64_t delay_ns, std::uint8_t flags);
  bool Failing(const std::vector<std::uint32_t>& list, std::uint32_t count) const;
  void LosePower();
  // Writes the working Shadow RAM, with the given bank bits, into the bank
  // that is not valid and moves the valid mark to it; false when power was
  // lost part-way.
  bool SwitchBank(std::uint16_t bank_bits);
  // A bank switch has a valid bank to start from (one loaded and one marked).
  bool CanSwitchBank() const;
  void AltWrite(Answer& a);
  void AltRead(Answer& a);
  void Sideband(Answer& a);
  void FirmwareLog(Answer& a);
  void GetSwitchConfig(Answer& a);
  void GetResourceAllocation(Answer& a);
  void GetResourceDescriptors(Answer& a);
  void AddVsi(Answer& a);
  void UpdateVsi(Answer& a);
  void GetVsiParams(Answer& a);
  void FreeVsi(Answer& a);
  void AddUpdateDestRule(Answer& a);
  void DeleteDestRule(Answer& a);
  void SetSwitchThresholds(Answer& a);
  void GetSwitchThresholds(Answer& a);
  void VsiCounts(Answer& a) const;
  void StartSwitch();
  // Scheduler, LAN queues and switch rules (norl_firmware_queues.cpp).
  bool NoDatapath(Answer& a);
  void GetDefaultTopology(Answer& a);
  void AddSchedElements(Answer& a);
  void QuerySchedElements(Answer& a);
  void DeleteSchedElements(Answer& a);
  void ConfigureSchedElements(Answer& a);
  void MoveSchedElements(Answer& a);
  void SuspendResumeSchedElements(Answer& a);
  void RateProfiles(Answer& a);
  void AddLanQueues(Answer& a);
  void DisableLanQueues(Answer& a);
  // Switch rules, VSIs and recipes (norl_firmware_switch.cpp).
  void SwitchRules(Answer& a);
  void AddRecipes(Answer& a);
  void MapRecipes(Answer& a);
  void GetRecipes(Answer& a);
  void GetProfileRecipes(Answer& a);
  bool SwitchRefused(Answer& a);
  // LLDP and DCBX (norl_firmware_dcb.cpp).
  void GetLldpMib(Answer& a);
  void SetDcbxState(Answer& a);
  void StopLldpAgent(Answer& a);
  void StartLldpAgent(Answer& a);
  void LldpAgentQuery(Answer& a);
  void GetCeeDcbCfg(Answer& a);
  void SetLldpMib(Answer& a);
  void QueryPortTcTeids(Answer& a);

  struct HandlerEntry {
    std::uint16_t opcode;
    bool sideband;  // served on the sideband set (and only there)
    Handler handler;
  };
  static const HandlerEntry kHandlers[];

  NorlFirmwareConfig config_;
  NorlNvm& nvm_;
  NorlDeviceHooks hooks_;
  std::vector<Rule> rules_;
  std::map<std::uint16_t, Hold> holds_;  // resource id -> hold
  std::array<std::optional<std::uint8_t>, kNorlChannels> pf_context_{};
  std::array<std::uint32_t, kNorlChannels> queue_shutdowns_{};
  std::map<std::uint32_t, std::uint32_t> alt_ram_;
  std::map<std::pair<std::uint8_t, std::uint64_t>, std::uint32_t> sideband_;
  std::map<std::uint16_t, std::vector<bool>> elements_;  // resource type -> element in use
  std::map<std::uint16_t, DestRule> dest_rules_;
  std::array<std::uint32_t, 3> thresholds_{};
  std::string log_;
  // NVM writing.
  std::uint32_t updates_ = 0, erases_ = 0, activates_ = 0;
  std::map<std::uint16_t, std::uint32_t> completions_;  // opcode -> completions planned
  std::map<NorlPowerStep, std::uint32_t> steps_;
  bool dead_ = false;
  std::map<std::uint8_t, std::uint8_t> phy_debug_;
  std::map<std::uint8_t, std::array<std::uint8_t, 6>> lan_macs_;
  NorlPipeline pipeline_{config_.package};
  NorlSwitch switch_{static_cast<std::uint16_t>(kNorlFunctionVsiBase + config_.pf_id), config_.element_pool,
                     config_.switch_knobs};
  std::map<std::uint8_t, NorlPort> ports_;
  std::uint64_t ports_epoch_ns_ = 0;  // power-up of the ports (last firmware restart)
  NorlDatapath* datapath_ = nullptr;
  NorlMiscState misc_{config_.misc};
  NorlDcb dcb_{config_.dcb};
};

}  // namespace sim
