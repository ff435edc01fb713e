// The simulated 10G controller: one model core with a row per MAC type
// (Sulvek, Frandle, Yarvel, Mendo, MendoEM_x, MendoEM_a). It gives the PCI
// identity and capabilities, the register file with the NVM side of the
// controller (EEC with its bit-banged EEPROM lines, EERD/EEWR, the Shadow RAM
// flash commit), the software semaphore, the software/firmware sync, the
// firmware host interface, master disable, clear-on-read counters and the
// station address loaded from the NVM at power-up, and a read-only flash
// window (BAR 1) on the Shadow RAM generations.
//
// The functions of one adapter (same segment, bus and device) share the NVM,
// the semaphores and the firmware: function 0 owns them (and the "nvm" image
// of the machine description), the others reach them through it.
//
// Machine description: "model": {"kind": "varn", "device_id": "0x5C25", ...};
// every field is listed at MakeVarnModel in varn_description.cpp.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "sim/description.h"
#include "sim/device_model.h"
#include "sim/devices/spi_eeprom.h"
#include "sim/devices/varn_bypass.h"
#include "sim/devices/varn_datapath.h"
#include "sim/devices/varn_i2c.h"
#include "sim/devices/varn_i2c_parts.h"
#include "sim/devices/varn_interrupts.h"
#include "sim/devices/varn_ipsec.h"
#include "sim/devices/varn_link.h"
#include "sim/devices/varn_mailbox.h"
#include "sim/devices/varn_mdio.h"
#include "sim/devices/varn_mendoem.h"
#include "sim/devices/varn_retimer.h"
#include "sim/devices/varn_skimmet.h"
#include "sim/devices/varn_storage.h"
#include "sim/devices/varn_nvm.h"
#include "sim/devices/varn_tables.h"
#include "sim/devices/varn_timesync.h"

namespace sim {

struct PciFunction;
class VarnFlash;
struct VarnFirmwareState;

// What differs between the MAC types: register offsets, NVM kind, semaphore
// scheme and PCI layout.
struct VarnRow {
  VarnGeneration generation;
  const char* name;
  std::uint64_t bar0_size;
  std::uint32_t eec;          // EEPROM/flash control
  std::uint32_t swsm;         // software semaphore
  std::uint32_t sw_fw_sync;   // software/firmware sync
  std::uint32_t fwsm;         // firmware status
  std::uint32_t factps;       // function active / port swap
  std::uint32_t bank_bytes;   // Shadow RAM bank; 0: SPI EEPROM
  bool regsmp;                // SW_FW_SYNC bit 31 is the register semaphore
  std::uint8_t msix_capability;
  bool host_interface;        // firmware with a host-interface mailbox
  bool shadow_commands;       // the firmware serves Shadow RAM commands (0x31, 0x33, 0x36)
};

// The row of a physical-function device id; null for any other id.
const VarnRow* FindVarnRow(std::uint16_t device_id);

struct VarnModelConfig {
  std::uint16_t device_id = 0;
  std::uint16_t subsystem_vendor_id = 0;
  std::uint16_t subsystem_id = 0x0001;
  std::uint8_t revision = 1;
  // SPI EEPROM (Sulvek, Frandle).
  std::uint32_t eeprom_words = 1024;
  std::uint32_t eeprom_address_bits = 16;   // 8: A8 in the opcode
  std::uint32_t eeprom_page_words = 32;
  bool eeprom_present = true;               // EEC bit 8
  // Flash behind the Shadow RAM (0: four banks' worth).
  std::uint32_t flash_size = 0;
  bool factory_image = true;                // a new, erased NVM gets the default image
  VarnImageOptions image;
  // Function identity.
  std::uint8_t lan_id = 0xFF;               // STATUS bits 2-3; 0xFF: the function number
  bool port_swap = false;                   // bit 30 of the function-active register
  std::uint32_t factps_extra = 0;           // other bits of that register (bit 29)
  std::uint32_t fwsm = 0;                   // firmware status register
  std::uint32_t manc = 0;                   // manageability control (0x5820)
  std::uint16_t msix_vectors = 0;           // 0: 19 on Sulvek, 64 on the others
  std::uint8_t pcie_speed = 2;
  std::uint8_t pcie_width = 8;
  std::uint8_t completion_timeout_range = 0;  // PCIe device control 2, bits 0-3
  bool transactions_pending = false;        // PCIe device status bit 5 stays set
  std::uint32_t counter_start = 0;          // power-up value of every statistics counter
  // Knobs.
  std::uint32_t firmware_sync_bits = 0;     // SW_FW_SYNC bits the firmware holds at power-up
  bool smbi_stuck = false;
  bool regsmp_stuck = false;
  bool grant_stuck = false;                 // EEC grant never given
  bool eerd_stuck = false;                  // EERD/EEWR never done
  std::int32_t eerd_stuck_word = -1;        // EERD reads of this word never done (-1: none)
  bool master_stuck = false;                // STATUS bit 19 never clears
  bool host_interface_enabled = true;
  bool host_interface_silent = false;       // commands never complete
  bool host_interface_no_status = false;    // completion without status valid
  std::uint8_t host_interface_status = 0;   // 0: the firmware's own; else every reply's status
  std::uint16_t host_interface_oversize = 0;  // added to every reply's length
  bool commit_never_done = false;
  bool no_valid_bank = false;
  // Step-indexed NVM faults, counted over the words programmed since power-up
  // (EEPROM words of a write cycle or word write, flash words of a Shadow RAM
  // commit), from 1; 0: none. The n-th word does not program (a commit stops
  // there and never reports done; the firmware's commit answers failure); or
  // the power is lost at the n-th word: it and every later one stay as they
  // were, and nothing the adapter was asked to do completes any more (the
  // EEPROM stays busy, EERD/EEWR, the commit and the firmware never finish).
  std::uint32_t nvm_write_fail_at = 0;
  std::uint32_t nvm_power_loss_at = 0;
  // Timings.
  std::uint64_t eerd_ns = 10'000;
  std::uint64_t eeprom_write_cycle_ns = 5'000'000;
  std::uint64_t host_interface_ns = 2'000'000;
  std::uint64_t commit_ns = 20'000'000;
  std::uint64_t master_disable_ns = 300'000;
  // Flash, firmware flash services and their knobs (varn_flash.cpp, varn_firmware.cpp).
  bool flash_present = true;                // the part behind FLA; 0x110F4 / 0x11048 read 0 without it
  std::uint32_t flash_jedec = 0;            // JEDEC id bytes 0xMMTTCC; 0: a part of the flash's size
  std::int64_t flash_size_register = -1;    // value of 0x110F4 / 0x11048; -1: from the flash size
  bool unprotected = false;                 // Mendo family: FLA bit 6 (secured) clear
  bool recovery = false;                    // FWSM bit 5
  bool firmware_corrupt = false;            // FWSM bit 15 (valid) clear
  bool overheat = false;                    // FWSM bit 0 and STATUS bit 20
  std::uint32_t wake_stuck_bits = 0;        // wake-up status bits the detector sets on every frame (stuck)
  std::uint32_t tampered_module = 0;        // factory image: a byte of this signed module changed after signing
  bool refuse_apply = false;                // 0x34 refuses every module
  bool silent_counter = false;              // the progress counter never rises after 0x38
  std::uint8_t update_behavior = 1;         // answer of 0x39
  bool lock_preset = false;                 // SW_FW_SYNC bit 9 (image-update lock) set at power-up
  bool flash_busy_stuck = false;            // FLA bit 30 never clears
  bool register_5010_writable = false;
  std::uint64_t flash_request_ns = 1'000'000;  // each firmware flash request
  std::uint64_t activate_ns = 50'000'000;      // 0x38 until the progress counter rises
  // PF/VF mailboxes (Frandle and later) and the PF-driver stand-in (varn_mailbox.h).
  VarnMailboxConfig mailbox;
  // Skimmet flow-steering table (Frandle and later; varn_skimmet.h).
  VarnSkimmetConfig skimmet;
  // The port's link partner as flow control sees it (varn_tables.h).
  VarnLinkPartner link_partner;
  // MDIO with its clause-45 PHYs, and the two-wire bus with the module (varn_mdio.h, varn_i2c.h).
  VarnMdioConfig mdio;
  VarnI2cConfig i2c;
  // The bypass controller on three SDP pins (Frandle, Yarvel; varn_bypass.h).
  VarnBypassConfig bypass;
  // Auto-negotiation control, LINKS, LEDs and the MAC reset time (varn_link.h).
  VarnLinkConfig link;
  // MendoEM_x / MendoEM_a sideband window and firmware PHY (varn_mendoem.h);
  // the SFP port's retimer board, shared by the adapter's ports (varn_retimer.h).
  VarnMendoemConfig mendoem;
  VarnRetimerConfig retimer;
  // Outside parts on the two-wire bus (varn_i2c_parts.h).
  std::vector<VarnI2cPart> i2c_parts;
  // The 1588 clock and the IPsec SA tables (Frandle and later).
  VarnTimeSyncConfig timesync;
  VarnIpsecConfig ipsec;
  // The frame path: rings, offloads, loopbacks and its knobs (varn_datapath.h).
  VarnDatapathConfig datapath;
  // The tested registers and the packet buffer (varn_storage.h).
  VarnStorageConfig storage;
  // Manageability on: bit 0 of 0x42D0 at power-up.
  bool manageability = false;
  // NVM and health knobs (varn_health.cpp): after the first n Shadow RAM
  // commits since power-up, every commit rewrites the current bank, so EEC
  // bit 25 no longer flips ("bank_stuck_after": n, -1 never); a Shadow RAM
  // word whose writes report done and store nothing ("lost_write_word", -1
  // none); the fan device's fan failed ("fan_failed": SDP1, ESDP bit 1, reads
  // high while bit 9 makes the pin an input).
  std::int32_t bank_stuck_after = -1;
  std::int32_t lost_write_word = -1;
  bool fan_failed = false;
  // The interrupt block's knobs and the MSI capability (varn_interrupts.h).
  VarnInterruptConfig interrupts;
};

// State one adapter's functions share.
class VarnAdapter {
 public:
  VarnAdapter(const VarnRow& row, VarnModelConfig config);

  // Opens the NVM once (later calls do nothing).
  void Load(std::shared_ptr<NvmImage> image);

  const VarnRow& row() const { return row_; }
  const VarnModelConfig& config() const { return config_; }
  std::recursive_mutex& mutex() { return mutex_; }

  // NVM words as the controller's word registers reach them (EERD/EEWR, the
  // firmware): the SPI EEPROM or the Shadow RAM.
  std::uint32_t nvm_words() const;
  std::uint16_t ReadNvmWord(std::uint32_t word);
  void WriteNvmWord(std::uint32_t word, std::uint16_t value);
  SpiEeprom* eeprom() { return eeprom_.get(); }
  VarnShadowRam* shadow() { return shadow_ ? shadow_.get() : nullptr; }
  std::shared_ptr<NvmImage> image() const { return image_; }

  // A word write of EEWR that lands when its time comes (whoever looks first).
  void QueueWordWrite(std::uint32_t word, std::uint16_t value, std::uint64_t due_ns);

  // Asked before each NVM word is programmed: false when it does not
  // program (the write-fail knob, or the power is or goes out).
  bool ProgramWord();
  bool power_lost() const { return power_lost_; }
  std::uint32_t words_programmed() const { return words_programmed_; }
  // A commit of the Shadow RAM to the flash now, word by word; false when it
  // did not complete.
  bool CommitNow();

  // Flash commit of the Shadow RAM (EEC bit 23 or the firmware's command).
  void StartCommit();
  bool CommitRunning();
  bool commit_done() const { return commit_done_; }
  void Settle();

  // The shared semaphore registers.
  std::uint32_t ReadSwsm();
  void WriteSwsm(std::uint32_t value);
  std::uint32_t ReadSync();
  void WriteSync(int function, std::uint32_t value);
  std::uint32_t sync_bits() const { return sync_; }   // without hardware bits, no side effect
  std::uint32_t swsm_bits() const { return swsm_; }
  bool SoftwareHolds(std::uint32_t bits) const { return (sync_ & bits) == bits; }

  // EEC grant: one function at a time.
  bool GrantTo(int function);
  void Ungrant(int function);

  void Misuse(int function, const std::string& what);
  std::vector<std::string> misuse() const;

  // Firmware record of the driver versions it was told (0xDD), with the
  // driver's text when the notice carried one.
  struct DriverVersion {
    std::uint8_t function, major, minor, build, sub;
    std::string text;
  };
  std::vector<DriverVersion> driver_versions;
  std::vector<std::uint8_t> host_commands;  // codes of the commands served, oldest first

  // Flash behind FLA and the window, and the firmware's flash services
  // (varn_flash.cpp, varn_firmware.cpp). Null flash: none attached yet.
  VarnFlash* flash() { return flash_.get(); }
  VarnFirmwareState& firmware() { return *firmware_; }
  // Reloads the Shadow RAM from the flash (reload register bit 6).
  void ReloadShadowRam();
  // The retimer board the ports share (null: none).
  std::shared_ptr<VarnRetimer> retimer;

 private:
  void AttachFlash();
  std::shared_ptr<VarnFlash> flash_;
  std::shared_ptr<VarnFirmwareState> firmware_;

  const VarnRow& row_;
  VarnModelConfig config_;
  mutable std::recursive_mutex mutex_;
  bool loaded_ = false;
  std::shared_ptr<NvmImage> image_;
  std::unique_ptr<SpiEeprom> eeprom_;
  std::unique_ptr<VarnShadowRam> shadow_;
  std::uint32_t swsm_ = 0;
  std::uint32_t sync_ = 0;
  bool commit_running_ = false;
  bool commit_done_ = true;
  std::uint32_t words_programmed_ = 0;
  bool power_lost_ = false;
  std::uint64_t commit_end_ns_ = 0;
  int granted_ = -1;
  struct PendingWrite {
    std::uint32_t word;
    std::uint16_t value;
    std::uint64_t due_ns;
  };
  std::vector<PendingWrite> pending_writes_;
  // Set while a queued word write or a running commit may need settling.
  std::atomic<bool> settle_work_{false};
  std::vector<std::string> misuse_;
};

class VarnModel : public RegisterFileModel {
 public:
  VarnModel(const VarnRow& row, VarnModelConfig config);

  static void ConfigureFunction(PciFunction& function, const VarnRow& row, const VarnModelConfig& config);

  void Attach(Machine& machine, PciFunction& function) override;
  std::uint64_t Read(int bar, std::uint64_t offset, unsigned width) override;
  void Write(int bar, std::uint64_t offset, unsigned width, std::uint64_t value) override;

  const VarnRow& row() const { return row_; }
  const VarnModelConfig& config() const { return config_; }
  VarnAdapter& adapter() { return *adapter_; }
  // The function's PF/VF mailboxes; null on Sulvek.
  VarnMailbox* mailbox() { return mailbox_.get(); }
  // The function's Skimmet table; null on Sulvek.
  VarnSkimmet* skimmet() { return skimmet_.get(); }
  // Receive filter and flow-control tables, and the link partner.
  VarnTables& tables() { return *tables_; }
  // The MDIO interface with its PHYs and the bit-banged two-wire bus.
  VarnMdio& mdio() { return *mdio_; }
  VarnI2c& i2c() { return *i2c_; }
  // Auto-negotiation control, LINKS and LEDs.
  VarnLink& link() { return *link_; }
  // MAC resets (CTRL bit 26 or 3) the function went through.
  unsigned mac_resets() const { return mac_resets_; }
  // The bypass controller; null unless the board has one.
  VarnBypass* bypass() { return bypass_.get(); }
  // The sideband window and firmware PHY (MendoEM_x, MendoEM_a; else null).
  VarnMendoem* mendoem() { return mendoem_.get(); }
  // The SFP port's retimer board; null unless the board has one.
  VarnRetimer* retimer() { return adapter_->retimer.get(); }
  // The 1588 clock with its timestamp latches, and the IPsec SA tables;
  // null on Sulvek.
  VarnTimeSync* timesync() { return timesync_.get(); }
  VarnIpsec* ipsec() { return ipsec_.get(); }
  // The VFs' statistics counters in the PF's register space (Frandle and
  // later; varn_virtual.cpp): frames and octets a VF received or sent, each a
  // 32-bit register that wraps. The frame path counts through here.
  void CountVfTraffic(unsigned vf, bool transmit, std::uint32_t frames, std::uint32_t octets,
                      std::uint32_t multicast = 0);
  // The MAC's test-pattern state as software left it: the generator bit
  // (0x42A0 bit 0, the bit that also forces the MAC's link up), pattern control (0x42B8 bits 31:29), the lane-control
  // flags 0-3 (0x42B8 bits 28:25), the pattern words (0x42C4 low, 0x42C8
  // high) and the 0x42F0 bit 19 setting.
  struct PatternState {
    bool generator = false;
    std::uint32_t control = 0;
    std::uint32_t lanes = 0;
    std::uint32_t low = 0;
    std::uint32_t high = 0;
    bool bit19 = false;
  };
  PatternState pattern_state();
  // Whether the port sends a test signal instead of frames: MAC pattern
  // control non-zero, or a PHY in a PMA test mode. The partner then loses
  // the link and sent frames reach neither the line nor the capture.
  bool TestSignal();
  // The frame path, and a frame with its FCS arriving at the port.
  VarnDatapath& datapath() { return *datapath_; }
  void Arrive(const std::vector<std::uint8_t>& frame, std::uint64_t at_ns);
  // Hands over the frames in flight on this port's cable that have arrived by now.
  void CableTick();
  // The cable is taken out (true) or put back: the link goes down (or comes
  // back) at both ends.
  void SetCableUnplugged(bool out);
  // The partner's advertised speeds (Mb/s: 10, 100, 1000, 10000): the link
  // comes up at the best one the port takes.
  void SetPartnerSpeeds(const std::vector<unsigned>& speeds);
  // Misuse of the shared resources and writes to read-only bits, one line each.
  std::vector<std::string> misuse_log() const;
  // Register writes to BAR 0 in order, kept while tracing is on (tests that
  // check a write sequence whose end state shows nothing).
  struct TracedWrite {
    std::uint32_t offset;
    std::uint32_t value;
  };
  void Trace(bool on) {
    tracing_ = on;
    trace_.clear();
  }
  const std::vector<TracedWrite>& traced_writes() const { return trace_; }
  // Changed host-interface replies: the reply to the nth command of the
  // code (from 1, counted from when the patch is added) and count times from
  // there gets these bytes (offset in the reply buffer, value) as it lies in
  // the buffer once the command completes.
  struct HostReplyPatch {
    std::uint8_t code = 0;
    std::uint32_t nth = 1;
    std::uint32_t count = 1;
    std::vector<std::pair<std::uint16_t, std::uint8_t>> bytes;
    std::uint32_t seen = 0;
  };
  void AddHostReplyPatch(HostReplyPatch patch);
  void ClearHostReplyPatches();

  // Register offsets every row shares.
  static constexpr std::uint32_t kCtrl = 0x0;
  static constexpr std::uint32_t kStatus = 0x8;
  static constexpr std::uint32_t kEerd = 0x10014;
  static constexpr std::uint32_t kEewr = 0x10018;
  static constexpr std::uint32_t kRal0 = 0x5400;
  static constexpr std::uint32_t kRah0 = 0x5404;
  static constexpr std::uint32_t kHicBuffer = 0x15800;
  static constexpr std::uint32_t kHicBufferDwords = 448;
  static constexpr std::uint32_t kHicControl = 0x15F00;
  static constexpr std::uint32_t kManc = 0x5820;
  static constexpr std::uint32_t kManageabilityControl = 0x42D0;
  static constexpr std::uint32_t kRxSecurityStatus = 0x8D04;
  static constexpr std::uint32_t kWakeUpFilters = 0x5808;
  static constexpr std::uint32_t kWakeUpStatus = 0x5810;
  static constexpr int kFlashBar = 1;

 private:
  enum class Region : std::uint8_t {
    kPlain, kCtrl, kStatus, kEec, kEerd, kEewr, kSwsm, kSync, kFwsm, kHicControl, kWakeStatus
  };
  // The wake-up detector (Frandle and later): what a received frame sets in
  // the wake-up status 0x5810 under the filter register 0x5808.
  void DetectWakeUp(const std::vector<std::uint8_t>& frame);
  void DefineRegion(std::uint32_t offset, const char* name, std::uint32_t value, Region region);
  void DefineRegisters();
  std::uint32_t OnRead(Region region, std::uint32_t offset, std::uint32_t stored);
  void OnWrite(Region region, std::uint32_t offset, std::uint32_t old_value, std::uint32_t written);
  void Settle();
  std::uint32_t EecValue(std::uint32_t stored);
  void EecWritten(std::uint32_t written);
  void WordAccessDone(Region region);
  void HostInterfaceDone();
  void ServeHostCommand();
  int function_number() const;
  void LoadStationAddress();
  void FinishMacReset();

  // Flash registers, window, PCI I/O window and firmware flash services
  // (varn_flash.cpp, varn_firmware.cpp).
 public:
  bool ReadConfigRegister(std::uint32_t offset, unsigned width, std::uint32_t* value) override;
  bool WriteConfigRegister(std::uint32_t offset, unsigned width, std::uint32_t value) override;
  std::uint32_t fla_offset() const;
  std::uint32_t reload_offset() const;
  std::uint64_t window_base() const;      // BAR 0 offset of the flash window (Sulvek: BAR 1 offset 0)
  // Flash bytes of a row and configuration (EEPROM parts: a separate part).
  static std::uint32_t FlashBytes(const VarnRow& row, const VarnModelConfig& config);
  static void ConfigureWindows(PciFunction& function, const VarnRow& row, const VarnModelConfig& config);
  // The SR-IOV capability (Frandle and later; varn_virtual.cpp).
  static void ConfigureSriov(PciFunction& function, const VarnRow& row);
  static constexpr std::uint32_t kFlop = 0x1013C;
  static constexpr std::uint32_t kFlashSizeEarly = 0x110F4;   // Frandle, Yarvel
  static constexpr std::uint32_t kFlashSizeMendo = 0x11048;   // Mendo family
  static constexpr std::uint32_t kProgressCounter = 0x15F40;
  static constexpr std::uint32_t kIoWindowAddress = 0x98;
  static constexpr std::uint32_t kIoWindowData = 0x9C;

 private:
  void DefineFlashRegisters();
  void DefineHealthRegisters();
  void DefineVfCounters();
  // A frame the frame path sent from or put into PF queue q: counted for the
  // VF whose pool holds the queue, while the pools are on (varn_virtual.cpp).
  void CountQueueTraffic(std::uint32_t queue, bool transmit, std::uint32_t octets, bool multicast);
  // The receive split register of queues 0-15 answers at both of its
  // offsets (0x2100 + 4q and 0x1014 + 0x40q): the one the register file keeps.
  static std::uint64_t SplitAlias(int bar, std::uint64_t offset);
  std::uint32_t FirmwareStatus() const;
  bool WindowRead(int bar, std::uint64_t offset, unsigned width, std::uint64_t* value);
  bool WindowWrite(int bar, std::uint64_t offset, unsigned width, std::uint64_t value);
  // Serves the firmware's flash requests (0x30-0x3A); false for other codes.
  bool ServeFirmwareRequest(const std::uint8_t* request);
  std::uint64_t HostCommandTime(std::uint8_t code) const;

  const VarnRow& row_;
  VarnModelConfig config_;
  std::shared_ptr<VarnAdapter> adapter_;
  std::unique_ptr<VarnMailbox> mailbox_;
  std::unique_ptr<VarnSkimmet> skimmet_;
  std::unique_ptr<VarnTables> tables_;
  std::unique_ptr<VarnMdio> mdio_;
  std::unique_ptr<VarnI2c> i2c_;
  std::unique_ptr<VarnI2cParts> i2c_parts_;
  std::unique_ptr<VarnBypass> bypass_;
  std::unique_ptr<VarnLink> link_;
  std::unique_ptr<VarnMendoem> mendoem_;
  std::unique_ptr<VarnTimeSync> timesync_;
  std::unique_ptr<VarnIpsec> ipsec_;
  std::unique_ptr<VarnDatapath> datapath_;
  std::unique_ptr<VarnStorage> storage_;
  std::unique_ptr<VarnInterrupts> interrupts_;
  bool PortLooped();
  bool ToCable(const std::vector<std::uint8_t>& frame, std::uint64_t at_ns);
  VarnModel* CablePeer();
  bool cable_unplugged_ = false;
  // MAC reset in progress.
  bool mac_reset_pending_ = false;
  std::uint64_t mac_reset_done_ns_ = 0;
  unsigned mac_resets_ = 0;
  std::recursive_mutex state_mutex_;
  std::uint8_t lan_id_ = 0;
  bool eeprom_selected_ = false;  // this function's lines hold the EEPROM selected
  bool tracing_ = false;
  std::vector<TracedWrite> trace_;
  // EERD/EEWR in progress.
  bool eerd_pending_ = false, eewr_pending_ = false;
  std::uint64_t eerd_done_ns_ = 0, eewr_done_ns_ = 0;
  // Master disable.
  std::uint64_t master_off_ns_ = 0;
  bool master_disable_ = false;
  // Host-interface command in progress.
  bool hic_pending_ = false;
  std::vector<HostReplyPatch> reply_patches_;
  std::uint64_t hic_done_ns_ = 0;
};

// The registry's factory for "kind": "varn".
std::shared_ptr<DeviceModel> MakeVarnModel(const Fields& model, PciFunction& function);

}  // namespace sim
