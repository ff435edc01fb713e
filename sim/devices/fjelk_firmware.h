// The firmware of the simulated 40G controller: answers admin-queue commands
// from the state it holds (versions, capability lists, switch elements, PHY
// and link, the NVM through FjelkNvm, the NVM resource), raises events, and
// applies the faults a machine description injects.
#pragma once
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sim/devices/fjelk_nvm.h"

namespace sim {

class FjelkSwitch;

inline constexpr std::size_t kFjelkDescriptorBytes = 32;
using FjelkDescriptor = std::array<std::uint8_t, kFjelkDescriptorBytes>;

// Register sets the commands arrive on; an agent outside this program holds
// resources as kFjelkForeignAgent.
enum FjelkQueueSet : int { kFjelkPfSet = 0, kFjelkToolsSet = 1, kFjelkVfSet = 2 };
inline constexpr int kFjelkQueueSets = 3;
inline constexpr int kFjelkForeignAgent = 3;

// Firmware return codes.
inline constexpr std::uint16_t kFjelkRcBadOpcode = 3;
inline constexpr std::uint16_t kFjelkRcTryAgain = 8;
inline constexpr std::uint16_t kFjelkRcNoMemory = 9;
inline constexpr std::uint16_t kFjelkRcAccess = 10;
inline constexpr std::uint16_t kFjelkRcBadPointer = 20;
inline constexpr std::uint16_t kFjelkRcExists = 13;

// Descriptor flags.
inline constexpr std::uint16_t kFjelkFlagDone = 0x0001;
inline constexpr std::uint16_t kFjelkFlagComplete = 0x0002;
inline constexpr std::uint16_t kFjelkFlagError = 0x0004;
inline constexpr std::uint16_t kFjelkFlagLargeBuffer = 0x0200;
inline constexpr std::uint16_t kFjelkFlagRead = 0x0400;
inline constexpr std::uint16_t kFjelkFlagBuffer = 0x1000;

struct FjelkCapability {
  std::uint16_t id = 0;
  std::uint8_t major = 0;
  std::uint8_t minor = 0;
  std::uint32_t number = 0;
  std::uint32_t logical = 0;
  std::uint32_t physical = 0;
};

struct FjelkLinkState {
  std::uint8_t phy_type = 0x14;
  std::uint8_t speed = 0x10;      // firmware speed code (0x10: 40 Gb/s)
  std::uint8_t link_info = 0x41;  // bit 0 up, bit 6 media available
  std::uint8_t an_info = 0x61;    // bit 0 complete, 0x20/0x40 pause
  std::uint8_t ext_info = 0;
  std::uint8_t loopback = 0;
  std::uint16_t max_frame = 9728;
  std::uint8_t config = 0x04;     // FEC bits 1:0, CRC 0x4, pacing 0x78
  std::uint32_t phy_types_low = 0x00100000;
  std::uint8_t phy_types_high = 0;
};

struct FjelkPhyAbilities {
  std::uint32_t phy_types_low = 0x00100000;
  std::uint8_t link_speeds = 0x10;
  std::uint8_t abilities = 0x03;
  std::uint16_t eee_capability = 0x0006;
  std::uint32_t eee_entry_delay = 0;
  std::uint8_t low_power = 0;
  std::uint8_t phy_types_high = 0;
  std::uint8_t fec = 0x0C;
  std::array<std::uint8_t, 3> module_type{0x08, 0x00, 0x01};
};

// One injected fault: which commands it catches and what the firmware does.
struct FjelkFault {
  enum class Kind { kNoAnswer, kCriticalError, kReturnCode, kPatch };
  Kind kind = Kind::kReturnCode;
  std::uint16_t opcode = 0;    // 0: any opcode
  int queue_set = -1;          // -1: any set
  std::uint32_t skip = 0;      // matching commands let through first
  std::uint32_t count = 1;     // commands caught; 0: every one
  std::uint16_t return_code = 0;
  // kPatch: the command runs, then its write-back is altered.
  std::optional<std::uint16_t> data_length;
  std::vector<std::pair<std::uint8_t, std::uint8_t>> bytes;  // descriptor byte, value
  // kPatch and kReturnCode: the firmware also raises an event on the
  // command's queue set: the write-back as answered, with these descriptor
  // bytes changed after delivery (length, flags and all), carrying this data.
  bool post_event = false;
  std::vector<std::pair<std::uint8_t, std::uint8_t>> event_bytes;
  std::vector<std::uint8_t> event_data;
};

struct FjelkFirmwareConfig {
  std::uint16_t fw_major = 6;
  std::uint16_t fw_minor = 1;
  std::uint32_t fw_build = 0x0000C0DE;
  std::uint16_t api_major = 1;
  std::uint16_t api_minor = 9;
  std::uint8_t pf_id = 0;
  std::uint8_t port = 0;
  std::array<std::uint8_t, 6> mac{0x02, 0x1F, 0x5A, 0x40, 0x00, 0x00};
  std::array<std::uint8_t, 6> port_mac{0x02, 0x1F, 0x5A, 0x40, 0x00, 0x00};
  std::vector<FjelkCapability> device_capabilities;
  std::vector<FjelkCapability> function_capabilities;
  std::uint32_t extra_vsis = 0;           // switch elements beyond MAC, PF and main VSI
  std::uint32_t nvm_read_hold_ms = 3000;  // resource time-outs
  std::uint32_t nvm_write_hold_ms = 180000;
  bool nvm_needs_resource = true;
  // NVM work in virtual time: an erase per 64 KB, a rearrangement of the layout.
  std::uint64_t erase_ns_per_64k = 20'000'000;
  std::uint64_t rearrange_ns = 3'000'000'000;
  // The required-reset answer (event byte 16) of an update of the flat NVM
  // module: 0 power cycle, 1 reboot.
  std::uint8_t nvm_module_reset = 0;
  // NVM faults the adapter's flash and firmware inject (set on the adapter
  // when the firmware starts).
  std::vector<FjelkNvmFault> nvm_faults;
  FjelkLinkState link;
  FjelkPhyAbilities phy;
  std::vector<FjelkFault> faults;
  // What a message to the peer (0x0803) brings back on the sender's queue set.
  enum class PeerEcho { kEcho, kMissing, kWrongCookie };
  PeerEcho peer_echo = PeerEcho::kEcho;
};

// Default capability lists of a two-port function.
std::vector<FjelkCapability> FjelkDefaultDeviceCapabilities();
std::vector<FjelkCapability> FjelkDefaultFunctionCapabilities();

struct FjelkEvent {
  int queue_set = kFjelkPfSet;
  FjelkDescriptor descriptor{};
  std::vector<std::uint8_t> data;
  // Descriptor bytes changed once the event is in its slot (injected faults).
  std::vector<std::pair<std::uint8_t, std::uint8_t>> patch;
};

// What the firmware does with one command.
struct FjelkOutcome {
  enum class Kind { kAnswered, kNoAnswer, kCriticalError };
  Kind kind = Kind::kAnswered;
  FjelkDescriptor writeback{};
  std::vector<std::uint8_t> data;  // bytes for the command's buffer (never longer than it)
  bool write_data = false;
};

// Hooks into the rest of the device.
struct FjelkDeviceAccess {
  std::function<std::uint32_t(std::uint32_t)> read_register;
  std::function<void(std::uint32_t, std::uint32_t)> write_register;
  std::function<std::uint16_t(std::uint8_t phy, std::uint8_t device, std::uint16_t reg)> read_phy;
  std::function<void(std::uint8_t phy, std::uint8_t device, std::uint16_t reg, std::uint16_t v)> write_phy;
  std::function<std::uint8_t()> phy_address;  // the external PHY of this port
  // The external PHY of a port (0-3): the PHY-register commands that name an
  // MDIO interface reach it there (may be empty: this port's PHY then).
  std::function<std::uint8_t(std::uint8_t port)> port_phy_address;
  std::function<void(FjelkEvent)> post_event;
  // Requests the EMP reset that follows a new EMP image (may be empty).
  std::function<void()> emp_reset;
  // A byte of an I2C device behind the port (PHY-register commands with
  // selector 2); false when nothing answers (may be empty).
  std::function<bool(bool write, std::uint8_t device, std::uint8_t reg, std::uint8_t* value)> i2c_byte;
  // True while the port's PHY sends a test signal instead of frames: the
  // link is down (may be empty: never).
  std::function<bool()> test_signal;
};

// What the functions of one adapter share: the flash with its Shadow RAM,
// the NVM resource (held by one queue set of one function, or by an agent
// outside this program) and the firmware's immediate NVM fields.
struct FjelkAdapterState {
  static constexpr int kForeignHolder = 0x7FFF;
  FjelkNvm nvm;
  int nvm_agent = -1;  // function << 4 | queue set, kForeignHolder, or -1: free
  std::uint16_t nvm_access = 0;
  std::uint64_t nvm_expires_ns = 0;
  std::map<std::uint32_t, std::uint16_t> immediate_fields;  // field id -> value
};

class FjelkFirmware {
 public:
  FjelkFirmware(FjelkFirmwareConfig config, std::shared_ptr<FjelkAdapterState> adapter,
                FjelkDeviceAccess access);
  // The function of the adapter this firmware answers for (its agents are
  // told apart from the other functions' by it), and the adapter state it
  // shares with them.
  void SetFunction(std::uint8_t function) { function_ = function; }
  // The function's embedded switch (VSIs, VEBs, filters), which the switch
  // commands change and the datapath forwards by.
  void SetSwitch(FjelkSwitch* fabric);
  void ShareAdapter(std::shared_ptr<FjelkAdapterState> adapter) { adapter_ = std::move(adapter); }

  // Runs one command that arrived on a queue set; buffer holds the command's
  // buffer (its length is the descriptor's data length, already bounded).
  FjelkOutcome Execute(int queue_set, const FjelkDescriptor& command,
                       const std::vector<std::uint8_t>& buffer, bool has_buffer);

  // Firmware restart (core, global or EMP reset): resources, events and
  // PHY configuration return to their power-up state.
  void Restart();
  // Restart after an EMP reset: the firmware of the EMP image in flash runs
  // (its version, and whether it is a transition firmware).
  void EmpRestart();
  // Work that finishes in virtual time (erases, rearrangements): posts what is due.
  void Tick();
  // True when the running firmware is a transition firmware.
  bool transition_firmware();
  // Changes the link and tells every queue set that asked for link events.
  void SetLink(const FjelkLinkState& link);
  const FjelkLinkState& link() const { return config_.link; }
  // Another agent takes the NVM resource for this long (tests, descriptions).
  void HoldNvmForeign(std::uint64_t duration_ns, std::uint16_t access = 2);
  // The queue set of this function that holds the NVM resource,
  // kFjelkForeignAgent when another function or agent holds it, -1 when free.
  int nvm_holder() const;
  FjelkFirmwareConfig& config() { return config_; }
  // Replaces the injected faults (their counts start afresh).
  void SetFaults(std::vector<FjelkFault> faults);
  // RSS key of a VSI, lookup table of a VSI or of the PF (null: never set).
  const std::vector<std::uint8_t>* rss_key(std::uint16_t vsi) const;
  const std::vector<std::uint8_t>* rss_lut(bool pf, std::uint16_t vsi) const;
  // Perfect MAC/VLAN filters of a VSI (by VSI number).
  bool HasMacFilter(std::uint16_t vsi, const std::array<std::uint8_t, 6>& mac, std::uint16_t vlan) const;
  // Alternate RAM: a dword (0 when never written), and whether a configuration
  // written since the last "write done" is still open.
  std::uint32_t alt_ram(std::uint32_t address) const;
  bool alt_ram_open() const { return alt_ram_open_; }
  std::uint32_t post_updates() const { return post_updates_; }
  bool lldp_agent_running() const { return lldp_running_; }
  // UDP tunnel filters: port of a filter index (nothing when free).
  std::optional<std::uint16_t> udp_tunnel_port(std::uint8_t index) const;
  std::uint64_t commands_seen() const { return commands_seen_; }
  // Link stand-ins (fjelk_firmware_link.cpp): the link comes up this long
  // after a link restart; the external loopback the loopback command set.
  void SetLinkUpDelay(std::uint64_t ns) { link_up_delay_ns_ = ns; }
  bool LinkUpNow() const;
  bool external_loopback() const { return external_loopback_; }
  std::uint16_t phy_interrupt_mask() const { return phy_interrupt_mask_; }
  // The flags of the last set-PHY-debug command (0x10 debug mode, 0x30 with
  // the PHY's lines; 0 off): while set the firmware leaves the PHY alone.
  std::uint8_t phy_debug_flags() const { return phy_debug_flags_; }
  // The last PHY configuration set (descriptor bytes 16-31), empty before any.
  const std::array<std::uint8_t, 16>& phy_config() const { return phy_config_; }

  struct Answer;
  using Handler = void (FjelkFirmware::*)(Answer&);

 private:
  struct Rule {
    FjelkFault fault;
    std::uint32_t seen = 0;
    std::uint32_t applied = 0;
  };
  const FjelkFault* MatchFault(int queue_set, std::uint16_t opcode);
  int Agent(int queue_set) const { return function_ << 4 | queue_set; }
  bool HoldsNvm(int queue_set, bool for_write) const;
  // The feature-configuration list of the Shadow RAM (word 0x49): the word
  // of its first pair and its pair count; false when there is none there.
  bool FeatureList(std::uint32_t* first_pair, std::uint32_t* pairs) const;
  void FeatureRecordsRead(Answer& a);
  void FeatureRecordsWrite(Answer& a);
  void ExpireNvm();

  void Version(Answer& a);
  void Accept(Answer& a);
  void SendToPeer(Answer& a);
  void QueueShutdown(Answer& a);
  void RequestResource(Answer& a);
  void ReleaseResource(Answer& a);
  void Capabilities(Answer& a);
  void MacRead(Answer& a);
  void MacWrite(Answer& a);
  void SwitchConfig(Answer& a);
  void PortParameters(Answer& a);
  void AddVsi(Answer& a);
  void AddVeb(Answer& a);
  void VebParameters(Answer& a);
  void DeleteElement(Answer& a);
  void AddMacVlan(Answer& a);
  void AddCloudFilters(Answer& a);
  void RemoveCloudFilters(Answer& a);
  void SetPromiscuous(Answer& a);
  void RxControlRead(Answer& a);
  void RxControlWrite(Answer& a);
  void UpdateVsi(Answer& a);
  void GetVsi(Answer& a);
  void PhyAbilities(Answer& a);
  void SetPhyConfig(Answer& a);
  void SetMacConfig(Answer& a);
  void LinkRestart(Answer& a);
  void LinkInfo(Answer& a);
  std::uint8_t PhyOfSelector(std::uint8_t selector, std::uint8_t flags) const;
  std::uint32_t PortOfPf(std::uint8_t pf) const;
  void SetPhyRegister(Answer& a);
  void GetPhyRegister(Answer& a);
  void NvmRead(Answer& a);
  void NvmErase(Answer& a);
  void NvmUpdate(Answer& a);
  void NvmConfigRead(Answer& a);
  void NvmConfigWrite(Answer& a);
  void NvmProgress(Answer& a);
  void DebugRead(Answer& a);
  void RemoveMacVlan(Answer& a);
  void AltWrite(Answer& a);
  void AltWriteIndirect(Answer& a);
  void AltRead(Answer& a);
  void AltReadIndirect(Answer& a);
  void AltWriteDone(Answer& a);
  void AltClear(Answer& a);
  void NvmPostUpdate(Answer& a);
  void NvmRearrange(Answer& a);
  void PostAfter(std::uint64_t delay_ns, FjelkEvent event);
  void LldpStop(Answer& a);
  void LldpStart(Answer& a);
  void AddUdpTunnel(Answer& a);
  void DelUdpTunnel(Answer& a);
  void SetRssKey(Answer& a);
  void GetRssKey(Answer& a);
  void SetRssLut(Answer& a);
  void GetRssLut(Answer& a);
  bool VsiExists(std::uint16_t vsi) const;
  void InstallDefaultFilters();
  void DebugWrite(Answer& a);
  // Link stand-ins (fjelk_firmware_link.cpp).
  void SetLoopbackModes(Answer& a);
  void SetPhyDebug(Answer& a);
  void SetPhyInterruptMask(Answer& a);
  void SetPhyConfigTimed(Answer& a);
  void LinkRestartTimed(Answer& a);
  void LinkInfoTimed(Answer& a);
  void RestartLinkClock();

  struct HandlerEntry {
    std::uint16_t opcode;
    Handler handler;
  };
  static const HandlerEntry kHandlers[];

  FjelkFirmwareConfig config_;
  std::shared_ptr<FjelkAdapterState> adapter_;
  std::uint8_t function_ = 0;
  FjelkDeviceAccess access_;
  std::vector<Rule> rules_;
  std::uint64_t commands_seen_ = 0;
  std::array<bool, kFjelkQueueSets> link_events_{};
  std::array<std::uint8_t, 16> phy_config_{};
  bool phy_configured_ = false;
  FjelkSwitch* switch_ = nullptr;  // the model's; set before the first command
  std::map<std::uint16_t, std::vector<std::uint8_t>> rss_keys_;          // VSI number -> key
  std::map<std::pair<bool, std::uint16_t>, std::vector<std::uint8_t>> rss_luts_;  // (PF, VSI) -> table
  std::map<std::uint32_t, std::uint32_t> alt_ram_;
  bool alt_ram_open_ = false;   // Flex10 status bit 0 of the device capabilities
  bool alt_ram_dirty_ = false;  // written since the last "write done"
  std::uint32_t post_updates_ = 0;
  // NVM events due later in virtual time, and a rearrangement under way.
  std::vector<std::pair<std::uint64_t, FjelkEvent>> timed_events_;
  struct Rearrangement {
    bool active = false;
    bool to_flat = false;
    bool endless = false;
    std::uint64_t start_ns = 0;
    std::uint64_t end_ns = 0;
    FjelkEvent completion;
  };
  Rearrangement rearrangement_;
  std::optional<bool> transition_firmware_;
  bool lldp_running_ = true;
  std::array<std::optional<std::uint16_t>, 16> udp_tunnels_{};
  std::uint64_t link_up_delay_ns_ = 0;
  std::uint64_t link_up_at_ns_ = 0;
  bool external_loopback_ = false;
  std::uint16_t phy_interrupt_mask_ = 0;
  std::uint8_t phy_debug_flags_ = 0;
};

}  // namespace sim
