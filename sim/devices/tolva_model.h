// The simulated 1G controller function. One model class driven by a row per
// MAC type that says where each register lives (the Mobry row keeps the old
// layout, so software that forgets to translate offsets misses), which bus
// the part sits on, and which NVM, PHY, firmware and mailbox side are behind
// it. Registers are served by regions, each with one read and one write
// callback; anything outside a region is plain storage that reads back what
// was written. Spans are virtual time (sim/clock.h).
//
// Machine description: "model": {"kind": "tolva", "device_id": "0x1A28", ...};
// every field is listed at MakeTolvaModel in tolva_description.cpp.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "sim/description.h"
#include "sim/device_model.h"
#include "sim/devices/tolva_lock.h"
#include "sim/devices/tolva_eeprom.h"
#include "sim/devices/tolva_fifo.h"
#include "sim/devices/tolva_hosmi.h"
#include "sim/devices/tolva_phy.h"
#include "sim/devices/tolva_legacy.h"
#include "sim/devices/tolva_loopback.h"
#include "sim/devices/tolva_shadow_ram.h"
#include "sim/devices/tolva_chipset_flash.h"
#include "sim/devices/tolva_datapath.h"
#include "sim/devices/tolva_breaker.h"
#include "sim/devices/tolva_interrupts.h"
#include "sim/devices/tolva_mirabo.h"
#include "sim/devices/tolva_parallel_flash.h"
#include "sim/devices/tolva_serial_flash.h"
#include "sim/devices/tolva_security_regs.h"
#include "sim/devices/tolva_timesync.h"
#include "sim/devices/tolva_sriov.h"
#include "sim/devices/tolva_quindle.h"
#include "sim/devices/tolva_thermal.h"
#include "sim/devices/tolva_lpi.h"

namespace sim {

class NvmImage;
struct PciFunction;

enum class TolvaBus : std::uint8_t { kPci, kPciX, kPciExpress, kVirtual };
enum class TolvaNvm : std::uint8_t { kNone, kMicrowire, kSpi };
enum class TolvaMailbox : std::uint8_t { kNone, kPf, kVf };
enum class TolvaI2cTarget : std::uint8_t { kNone, kPhy, kModule };
enum class TolvaHostAnswer : std::uint8_t { kNormal, kNever, kNoStatus };

// What a MAC type's silicon offers.
struct TolvaRow {
  std::int32_t first_type, last_type;
  const char* name;
  bool old_layout;          // receive addresses, multicast and VLAN tables and ring registers at the old offsets
  TolvaBus bus;
  TolvaNvm nvm;
  bool eeprom_grant;        // the EEPROM lines need the EECD request/grant
  bool eecd_bit9_is_size;   // EECD bit 9 gives the Microwire size (else: auto-read done)
  bool eerd;                // register word reads through EERD
  bool host_interface;      // HICR, host-interface RAM, firmware load
  bool semaphores;          // SW_SEMAPHORE, FWSM, SW_FW_SYNC
  bool ctrl_alias_4;        // register 4 is a second CTRL
  TolvaMailbox mailbox;
  std::uint32_t phy_id;     // 0: no copper PHY on the MDIO bus
};

// The row of a MAC type, null when the model has none.
const TolvaRow* FindTolvaRow(std::int32_t mac_type);

struct TolvaModelConfig {
  std::uint16_t device_id = 0;
  std::uint16_t subsystem_vendor_id = 0;  // 0: the maker
  std::uint16_t subsystem_id = 0x0001;
  std::uint8_t revision = 0;
  std::uint8_t ports = 1;                 // more than 1: multi-function header
  std::uint8_t lan_function = 0;          // STATUS bits 3:2
  // Bus fields of STATUS and the PCI-X capability.
  bool pci_66mhz = false;
  bool bus_64bit = false;
  std::uint8_t pcix_speed = 0;            // STATUS bits 15:14
  std::uint8_t pcix_command_mmrbc = 0;    // configuration word 0xE6 bits 2-3
  std::uint8_t pcix_designed_mmrbc = 0;   // configuration word 0xEA bits 5-6
  // NVM.
  std::uint32_t nvm_words = 0;            // 0: the row's default
  unsigned spi_address_bits = 8;          // 8 or 16 (16: EECD bit 10, 32-byte pages)
  std::map<std::uint32_t, std::uint16_t> nvm_contents;  // word overrides
  std::array<std::uint8_t, 6> mac{0x00, 0xA0, 0xC9, 0x10, 0x20, 0x30};
  bool nvm_checksum = true;               // word 0x3F completes the sum to 0xBABA
  bool grant_never = false;
  std::uint64_t grant_ns = 10'000;
  std::uint64_t spi_write_ns = 5'000'000;
  std::uint64_t microwire_write_ns = 3'000'000;
  std::uint64_t eerd_ns = 2'000;
  std::uint64_t autoread_ns = 1'000'000;
  bool autoread_never = false;
  bool eecd_present_never = false;        // EECD bit 8 stays clear whatever word 0x12 holds
  bool eecd_present_always = false;       // EECD bit 8 stays set whatever word 0x12 holds
  // The n-th word the NVM stores fails / loses the power (tolva_eeprom.h):
  // EEPROM word programs, and the words a flash update programs into the
  // Mirabo flash. The flash-emulated NVM without a flash part copies its
  // words in one step, which only the power loss cuts.
  TolvaNvmStepFaults nvm_steps;
  bool pci_io_window = true;              // configuration dwords 0x98/0x9C reach the registers (types 23-27, 30+)
  // MAC.
  std::uint64_t master_disable_ns = 300'000;
  bool master_stuck = false;
  bool fiber_link = false;                // fiber/SerDes rows: signal and link at 1000 full
  std::uint64_t flash_update_ns = 10'000'000;  // Brenlo/Cuvat flash-emulated NVM: one update (EECD bit 19)
  bool vf_link = true;                    // virtual function: STATUS link, 1000 full
  // PHY access.
  bool phy_present = true;
  TolvaPhyConfig phy;
  bool phy_on_i2c = false;                // the PHY answers on I2CCMD instead of MDIC
  std::uint8_t i2c_phy_address = 1;
  std::vector<std::uint8_t> module_bytes; // a pluggable module on the I2C bus (512 bytes)
  std::uint64_t mdic_ns = 60'000;
  bool mdic_stuck = false;
  // Types 13-17: CTRL bit 24 powers the PHY down (its registers read 0 and
  // keep no write) until a device reset; true: it answers all the same.
  bool phy_live_when_off = false;
  std::uint64_t i2c_ns = 120'000;
  // Firmware and semaphores.
  std::uint32_t fwsm = 0;
  std::uint32_t manc = 0;                  // 0x5820 after power-up
  bool smbi_stuck = false;
  bool swesmbi_refused = false;
  std::uint16_t sw_fw_sync_hold_mask = 0;  // firmware bits (16-31 >> 16) held at power-up
  std::uint64_t sw_fw_sync_hold_ns = 0;
  bool swflag_stuck = false;               // EXTCNF_CTRL bit 5 held by the firmware
  // Hosmi family: link mode, device reset, PCS, software I2C bus (tolva_hosmi.h).
  TolvaHosmiConfig hosmi;
  // Pembrix/Zorpa Shadow RAM, flash banks and iNVM (tolva_shadow_ram.h).
  TolvaShadowRamConfig shadow_ram;
  // Benches: chipset software sequencing (19-27), a serial flash behind FLA
  // (28-32), the Mirabo flash-emulated NVM (15-17).
  TolvaChipsetFlashConfig chipset_flash;
  TolvaSerialFlashConfig serial_flash;
  TolvaMiraboConfig mirabo;
  // A parallel flash behind BAR 1 (types 1-12; tolva_parallel_flash.h).
  TolvaParallelFlashConfig parallel_flash;
  // Frame engines: knobs, capture file and cable (tolva_datapath.h).
  TolvaDatapathConfig datapath;
  // The 1588 clock's offset and oscillator rate (tolva_timesync.h).
  TolvaTimeSyncConfig timesync;
  // Host interface.
  bool host_enabled = true;                // HICR bit 0
  bool host_memory_base = true;            // HICR bit 9
  TolvaHostAnswer host_answer = TolvaHostAnswer::kNormal;
  std::uint64_t host_answer_ns = 2'000'000;
  std::uint64_t fw_reset_ns = 1'000'000;
  std::uint64_t fw_mode_ns = 2'000'000;
  bool fw_reset_never = false;
  std::uint8_t fw_mode_after_reset = 4;    // FWSM bits 1-3 once the reset is over
  std::uint64_t fw_start_ns = 5'000'000;
  // Mailbox.
  std::uint8_t vfs = 8;                    // PF side
  std::uint64_t vf_reset_ns = 100'000;
  bool pf_responder = true;                // VF side: a stand-in for the PF driver
  std::uint64_t pf_response_ns = 200'000;
  bool pf_silent = false;
  bool pf_refuse_mac = false;
  bool pf_refuse_mode = false;
  // PF side: the mailbox memory takes the PF's writes and keeps nothing (a
  // message to a VF is lost).
  bool pf_mailbox_drop = false;
  std::array<std::uint8_t, 6> vf_mac{0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
  // Jarnel: the SR-IOV capability and its virtual functions (tolva_sriov.h).
  TolvaSriovConfig sriov;
  // Where the run-time knobs below (SetSerdesPartner ... SetThermalAlarms)
  // stand at power-up.
  bool serdes_sync = true;                 // SerDes partner: RX_CONFIG_WORD sync
  bool serdes_config_words = false;        // /C/ ordered sets
  bool serdes_invalid = false;             // invalid code words
  bool sobrant_page_wrong = false;
  bool phy_needs_lanphypc = false;
  bool device_reset_done = false;          // Hosmi family: STATUS bit 20
  std::uint32_t eee_indications = 0;       // EEE control bits 29-31
  std::uint32_t wake_status = 0;
  // Wake-up status bits the detector sets on every frame it sees, whatever
  // the frame holds (a detector stuck on them); 0: none.
  std::uint32_t wake_stuck_bits = 0;
  std::uint32_t thermal_alarms = 0;        // thermal status bits 0-1
  // The thermal sensor's temperature and alarms (tolva_thermal.h).
  TolvaThermalConfig thermal;
  // Low-power idle of the PHY and partner (tolva_lpi.h).
  TolvaLpiConfig lpi;
  // The manageability firmware's self-test, reset loop and clock (tolva_quindle.h).
  TolvaQuindleConfig quindle;
  // Stuck register and packet-buffer bits, transient packet-buffer flips.
  TolvaFaultsConfig faults;
  // The interrupt block and its MSI/MSI-X knobs (tolva_interrupts.h).
  TolvaInterruptConfig interrupts;
  TolvaBreakerConfig breaker;             // chipset rows and Hosmi (tolva_breaker.h)
};

// A changed answer of the VF side's PF-driver stand-in: the answer to the
// nth request of the type (header bits 0-15; from 1, counted from when the
// change is added) and count times from there gets these words (index,
// value) over the stand-in's own, or is not given at all (drop: the request
// is read and acknowledged, no message follows).
struct TolvaPfAnswerChange {
  std::uint32_t type = 0;
  std::uint32_t nth = 1;
  std::uint32_t count = 1;
  bool drop = false;
  std::vector<std::pair<std::uint8_t, std::uint32_t>> words;
  std::uint32_t seen = 0;
};

// One register write as the device saw it (tests that assert what went out).
struct TolvaWrite {
  std::uint32_t offset;
  std::uint32_t value;
  bool io_window;
};

class TolvaModel : public DeviceModel {
 public:
  static constexpr std::uint64_t kBar0Size = 128u << 10;
  static constexpr int kIoBar = 2;
  static constexpr std::uint64_t kIoBarSize = 32;

  // Throws std::invalid_argument for a device id whose MAC type has no row.
  // The image (optional) backs the Pembrix/Zorpa flash from the start (see
  // BindImage), so that its factory contents are built only for a blank one.
  explicit TolvaModel(TolvaModelConfig config, std::shared_ptr<NvmImage> image = nullptr);
  // Writes the function's identity, capabilities and BAR descriptions.
  static void ConfigureFunction(PciFunction& function, const TolvaModelConfig& config, const TolvaRow& row);
  // BAR 0: the registers, and on Pembrix/Zorpa parts with a whole flash the
  // flash window from 0x20000 after them.
  static std::uint64_t Bar0Size(const TolvaModelConfig& config);

  std::uint64_t Read(int bar, std::uint64_t offset, unsigned width) override;
  void Write(int bar, std::uint64_t offset, unsigned width, std::uint64_t value) override;
  bool ReadBlock(int bar, std::uint64_t offset, void* out, std::size_t count) override;

  const TolvaRow& row() const { return *row_; }
  std::int32_t mac_type() const { return mac_type_; }
  const TolvaModelConfig& config() const { return config_; }

  // NVM, model side.
  WrappingEeprom* eeprom();
  // Puts an image file behind the part: a blank image (all ones) receives
  // the factory contents, any other image is what the part holds; words the
  // part programs are written through to it.
  void BindImage(std::shared_ptr<NvmImage> image);
  TolvaSpiEeprom* spi() { return spi_.get(); }
  TolvaMicrowireEeprom* microwire() { return microwire_.get(); }
  // Word 0x3F that completes words 0x00-0x3E to 0xBABA.
  static std::uint16_t ChecksumWord(const std::vector<std::uint16_t>& words);
  TolvaPhy* phy() { return phy_.get(); }
  std::vector<std::uint8_t>& module_bytes() { return module_bytes_; }

  // Register file, model side (no side effects).
  std::uint32_t Peek(std::uint32_t offset);
  void Poke(std::uint32_t offset, std::uint32_t value);
  void RecordWrites(bool on);
  std::vector<TolvaWrite> writes() const;
  void ClearWrites();
  // Accesses that hit nothing: old-layout holes of the Mobry row, mailbox
  // buffer writes without the lock.
  std::vector<std::string> strays() const;

  // The NVM step count and whether the power was lost (nvm_steps).
  const TolvaNvmSteps& nvm_steps() const { return nvm_steps_; }

  // Knobs.
  void SetHostAnswer(TolvaHostAnswer answer);
  void SetHostReply(std::vector<std::uint32_t> words);  // what the firmware leaves in the RAM
  // What the firmware keeps in the host RAM from a byte offset of the RAM
  // window on (the manageability cookie at 0x6F0, for one); words past the
  // window's end are dropped.
  void SetHostRam(std::uint32_t offset, const std::vector<std::uint32_t>& words);
  void SetFwsm(std::uint32_t value);  // the firmware's mode word
  void SetSmbiStuck(bool stuck);
  void SetSwesmbiRefused(bool refused);
  void HoldSwFwSync(std::uint16_t firmware_mask, std::uint64_t ns);
  void SetGrantNever(bool never);
  void SetMdicStuck(bool stuck);
  void SetSwflagStuck(bool stuck);
  void SetMasterStuck(bool stuck);

  // Host interface observations.
  std::vector<std::vector<std::uint32_t>> host_commands() const;
  std::vector<std::uint32_t> page_selects() const;
  std::vector<std::uint32_t> firmware_image() const;  // words written through the pages
  bool firmware_started() const;

  // Mailbox. PF side: what a VF does (the tests play the VF); VF side: the
  // messages the PF stand-in received.
  void VfSend(int vf, const std::vector<std::uint32_t>& words);   // lock, write, raise "written"
  void VfAcknowledge(int vf);
  std::vector<std::uint32_t> VfBuffer(int vf);
  void VfReset(int vf);
  std::vector<std::vector<std::uint32_t>> pf_received() const;
  void SetPfSilent(bool silent);
  void SetPfRefuseMac(bool refuse);
  void SetPfRefuseMode(bool refuse);
  void AddPfAnswerChange(TolvaPfAnswerChange change);
  void ClearPfAnswerChanges();
  void ClearPfReceived();
  std::size_t pf_received_count() const;
  // Word i of the VF side's message buffer as it stands.
  std::uint32_t vf_side_word(unsigned i) const;

 private:
  using ReadFn = std::uint32_t (TolvaModel::*)(std::uint32_t offset);
  using WriteFn = void (TolvaModel::*)(std::uint32_t offset, std::uint32_t value);
  struct Region {
    std::uint32_t first, last;  // byte offsets, dword aligned, inclusive
    const char* name;
    ReadFn read;
    WriteFn write;
  };
  struct Channel {
    std::array<std::uint32_t, 16> buffer{};
    bool pf_lock = false, vf_lock = false;
    bool pf_status = false, pf_ack = false;        // VF view: the PF wrote / acknowledged
    bool reset_in_progress = false, reset_done = false;
    bool vf_request = false, vf_ack = false;       // PF view (VF event cause)
    bool vf_reset = false;                         // PF view (VF reset cause)
    std::uint64_t reset_done_ns = 0;
    bool respond = false;
    std::uint64_t respond_ns = 0;
    bool clear_to_send = false;
  };

  void BuildRegions();
  // Configuration dword 0x98 (bit 31 enable | register offset) and 0x9C
  // (the register's data) on the parts that have the window.
  bool HasConfigIoWindow() const;
  bool ReadConfigIoWindow(std::uint32_t offset, unsigned width, std::uint32_t* value);
  bool WriteConfigIoWindow(std::uint32_t offset, unsigned width, std::uint32_t value);
  void AddRegion(std::uint32_t first, std::uint32_t last, const char* name, ReadFn read, WriteFn write);
  const Region* FindRegion(std::uint32_t offset) const;
  std::uint32_t ReadDword(std::uint32_t offset);
  void WriteDword(std::uint32_t offset, std::uint32_t value);
  void PowerUp();
  // The description's starting values of the run-time knobs.
  void ApplyKnobsAtPowerUp();
  void GlobalReset();
  // A flash-emulated NVM loads its shadow from the flash again: words
  // written but never committed are gone.
  void ReloadNvmShadow();
  void AutoRead();
  std::uint32_t ReceiveAddressBase() const;
  void Settle();

  // Region callbacks.
  std::uint32_t ReadPlain(std::uint32_t offset);
  void WritePlain(std::uint32_t offset, std::uint32_t value);
  std::uint32_t ReadHole(std::uint32_t offset);
  void WriteHole(std::uint32_t offset, std::uint32_t value);
  std::uint32_t ReadClearOnRead(std::uint32_t offset);
  std::uint32_t ReadIcr(std::uint32_t offset);
  std::uint32_t ReadCtrl(std::uint32_t offset);
  void WriteCtrl(std::uint32_t offset, std::uint32_t value);
  std::uint32_t ReadStatus(std::uint32_t offset);
  void WriteIgnored(std::uint32_t offset, std::uint32_t value);
  std::uint32_t ReadEecd(std::uint32_t offset);
  void WriteEecd(std::uint32_t offset, std::uint32_t value);
  std::uint32_t ReadEerd(std::uint32_t offset);
  void WriteEerd(std::uint32_t offset, std::uint32_t value);
  std::uint32_t ReadEewr(std::uint32_t offset);
  std::uint32_t ReadCtrlExt(std::uint32_t offset);
  void WriteCtrlExt(std::uint32_t offset, std::uint32_t value);
  std::uint32_t ReadMdic(std::uint32_t offset);
  void WriteMdic(std::uint32_t offset, std::uint32_t value);
  std::uint32_t ReadI2ccmd(std::uint32_t offset);
  void WriteI2ccmd(std::uint32_t offset, std::uint32_t value);
  std::uint32_t ReadExtcnf(std::uint32_t offset);
  void WriteExtcnf(std::uint32_t offset, std::uint32_t value);
  std::uint32_t ReadSwSemaphore(std::uint32_t offset);
  void WriteSwSemaphore(std::uint32_t offset, std::uint32_t value);
  std::uint32_t ReadFwsm(std::uint32_t offset);
  std::uint32_t ReadSwFwSync(std::uint32_t offset);
  void WriteSwFwSync(std::uint32_t offset, std::uint32_t value);
  std::uint32_t ReadHostRam(std::uint32_t offset);
  void WriteHostRam(std::uint32_t offset, std::uint32_t value);
  std::uint32_t ReadHicr(std::uint32_t offset);
  void WriteHicr(std::uint32_t offset, std::uint32_t value);
  std::uint32_t ReadPageSelect(std::uint32_t offset);
  void WritePageSelect(std::uint32_t offset, std::uint32_t value);
  std::uint32_t ReadFwResetStatus(std::uint32_t offset);
  std::uint32_t ReadPfBuffer(std::uint32_t offset);
  void WritePfBuffer(std::uint32_t offset, std::uint32_t value);
  std::uint32_t ReadPfMailbox(std::uint32_t offset);
  void WritePfMailbox(std::uint32_t offset, std::uint32_t value);
  std::uint32_t ReadVfEventCause(std::uint32_t offset);
  void WriteVfEventCause(std::uint32_t offset, std::uint32_t value);
  std::uint32_t ReadVfResetCause(std::uint32_t offset);
  void WriteVfResetCause(std::uint32_t offset, std::uint32_t value);
  std::uint32_t ReadVfBuffer(std::uint32_t offset);
  void WriteVfBuffer(std::uint32_t offset, std::uint32_t value);
  std::uint32_t ReadVfMailbox(std::uint32_t offset);
  void WriteVfMailbox(std::uint32_t offset, std::uint32_t value);

  void DriveEeprom();
  void CompleteMdic();
  void CompleteI2c();
  void SettleHost();
  void SettleMailbox(Channel& c);
  void PfRespond(Channel& c);
  void StartVfReset(Channel& c);

  mutable std::recursive_mutex mutex_;  // taken only through TolvaModelLock (tolva_lock.h)
  TolvaModelConfig config_;
  std::int32_t mac_type_ = 0;
  const TolvaRow* row_ = nullptr;
  std::vector<Region> regions_;
  // Plain storage and last written values. Hashed: the receive filters and
  // the transmit path look registers up on every frame, and nothing walks
  // them in order.
  std::unordered_map<std::uint32_t, std::uint32_t> regs_;
  std::uint32_t io_address_ = 0;
  std::uint32_t config_io_address_ = 0;
  bool recording_ = false;
  std::vector<TolvaWrite> writes_;
  std::vector<std::string> strays_;

  // MAC.
  std::uint32_t ctrl_ = 0;
  std::uint64_t master_off_ns_ = 0;
  bool master_disable_ = false;
  std::uint64_t autoread_done_ns_ = 0;

  // NVM.
  std::unique_ptr<TolvaSpiEeprom> spi_;
  std::unique_ptr<TolvaMicrowireEeprom> microwire_;
  std::uint32_t eecd_ = 0;          // bits software drives
  bool granted_ = false;
  std::uint64_t grant_ns_ = 0;
  std::uint32_t eerd_ = 0;
  std::uint64_t eerd_done_ns_ = 0;
  std::uint32_t ctrl_ext_ = 0;
  TolvaNvmSteps nvm_steps_;

  // PHY and I2C.
  std::unique_ptr<TolvaPhy> phy_;
  std::uint64_t icr_link_changes_ = 0;  // the PHY's link changes at the last ICR read
  std::vector<std::uint8_t> module_bytes_;
  std::uint32_t mdic_ = 0x10000000;
  bool mdic_pending_ = false;
  std::uint64_t mdic_done_ns_ = 0;
  std::uint32_t i2ccmd_ = 0x20000000;
  bool i2c_pending_ = false;
  std::uint64_t i2c_done_ns_ = 0;

  // Semaphores.
  std::uint32_t sw_semaphore_ = 0;
  std::uint32_t sw_fw_sync_ = 0;
  std::uint64_t sw_fw_hold_until_ns_ = 0;
  std::uint32_t extcnf_ = 0;

  // Host interface and firmware.
  std::array<std::uint32_t, 0x700 / 4> host_ram_{};
  std::uint32_t hicr_ = 0;
  bool host_pending_ = false;
  std::uint64_t host_done_ns_ = 0;
  std::vector<std::uint32_t> host_reply_;
  std::vector<std::vector<std::uint32_t>> host_commands_;
  std::uint32_t page_select_ = 0;
  std::vector<std::uint32_t> page_selects_;
  std::vector<std::uint32_t> fw_image_;
  bool fw_resetting_ = false;
  std::uint64_t fw_reset_done_ns_ = 0;
  std::uint64_t fw_mode_ns_ = 0;
  bool fw_loading_ = false;
  bool fw_started_ = false;

  std::shared_ptr<NvmImage> image_;
  std::shared_ptr<NvmImage> pending_image_;  // given to the constructor
  std::uint64_t bar0_size_ = kBar0Size;

  // Mailbox.
  std::vector<Channel> channels_;
  std::vector<std::vector<std::uint32_t>> pf_received_;
  std::vector<TolvaPfAnswerChange> pf_answer_changes_;

  // ---- Pembrix/Zorpa (types 33-35): Shadow RAM, flash (banks, modules,
  // window, software interface, lines), firmware update, iNVM/OTP, PHY
  // configuration; defined in tolva_shadow_ram.cpp ----
 public:
  // PCI configuration word 0x44 (power state) on types 33-35, and the
  // register window at 0x98/0x9C (HasConfigIoWindow); false otherwise.
  bool ReadConfigRegister(std::uint32_t offset, unsigned width, std::uint32_t* value) override;
  bool WriteConfigRegister(std::uint32_t offset, unsigned width, std::uint32_t value) override;
  // Model-side view of the Shadow RAM and flash; null on other types.
  TolvaShadowRam* shadow_ram();

 private:
  void BuildShadowRamRegions();
  void WriteShadowRamFactory();
  // Puts the flash contents in the image; true when its banks are blank.
  bool BindShadowRamStore(const std::shared_ptr<NvmImage>& image);
  bool BindShadowRamImage(const std::shared_ptr<NvmImage>& image);
  std::uint64_t ReadWindow(std::uint64_t offset, unsigned width);
  bool ShadowRamAutoRead();
  void SettleCommit();
  std::uint32_t ReadEecdShadow(std::uint32_t offset);
  std::uint32_t ReadFlashControl(std::uint32_t offset);
  void WriteEecdShadow(std::uint32_t offset, std::uint32_t value);
  std::uint32_t ReadEerdShadow(std::uint32_t offset);
  std::uint32_t ReadSrwr(std::uint32_t offset);
  void WriteSrwr(std::uint32_t offset, std::uint32_t value);
  std::uint32_t ReadFlsw(std::uint32_t offset);
  void WriteFlsw(std::uint32_t offset, std::uint32_t value);
  std::uint32_t ReadFlashProtect(std::uint32_t offset);
  std::uint32_t ReadInvm(std::uint32_t offset);
  void WriteInvm(std::uint32_t offset, std::uint32_t value);
  std::uint32_t ReadOtpLock(std::uint32_t offset);
  void WriteOtpLock(std::uint32_t offset, std::uint32_t value);
  std::uint32_t ReadOtpControl(std::uint32_t offset);
  void WriteOtpControl(std::uint32_t offset, std::uint32_t value);
  bool OtpProgrammable();
  std::uint32_t ReadPembrixFla(std::uint32_t offset);
  std::uint32_t ReadPembrixFlashSize(std::uint32_t offset);
  std::uint32_t ReadPembrixFlashId(std::uint32_t offset);
  std::uint32_t ReadPembrixLines(std::uint32_t offset);
  void WritePembrixLines(std::uint32_t offset, std::uint32_t value);
  void SettleFwUpdate();
  std::uint32_t ReadFwUpdate(std::uint32_t offset);
  void WriteFwUpdate(std::uint32_t offset, std::uint32_t value);
  std::uint32_t ReadMdicShadow(std::uint32_t offset);
  void WriteMdicShadow(std::uint32_t offset, std::uint32_t value);
  std::shared_ptr<TolvaShadowRam> shadow_ram_;

  // ---- Kelfi/Sorvo, Trasp/Wuzel, Faddo class, Quenzal (types 2-3, 9-18);
  // defined in tolva_legacy.cpp ----
 public:
  // The SerDes partner: RX_CONFIG_WORD sync, /C/ ordered sets, invalid code words.
  void SetSerdesPartner(bool sync, bool config_words, bool invalid);
  // Quenzal: the Sobrant page select reads back one more than was written.
  void SetSobrantPageWrong(bool wrong);
  std::uint16_t PeekFusko(unsigned reg);
  void PokeFusko(unsigned reg, std::uint16_t value);
  // Kelfi: management write frames decoded from the CTRL pins (the 32 bits after the preamble).
  std::vector<std::uint32_t> mdio_frames() const;
  // Brenlo/Cuvat: completed flash updates and the flash contents they left.
  unsigned flash_updates() const;
  std::vector<std::uint16_t> flash_words() const;

 private:
  void BuildLegacyRegions();
  std::uint32_t ReadCtrlLegacy(std::uint32_t offset);
  void WriteCtrlLegacy(std::uint32_t offset, std::uint32_t value);
  void WriteCtrlExtKelfi(std::uint32_t offset, std::uint32_t value);
  void MdioRisingEdge(bool bit, bool output);
  std::uint32_t ReadNothing(std::uint32_t offset);
  void WriteVftaSorvo(std::uint32_t offset, std::uint32_t value);
  std::uint32_t ReadExtcnfBrenlo(std::uint32_t offset);
  void WriteExtcnfBrenlo(std::uint32_t offset, std::uint32_t value);
  std::uint32_t ReadRxConfigWord(std::uint32_t offset);
  std::uint32_t ReadMngCfgStatus(std::uint32_t offset);
  std::uint32_t ReadMdicWuzel(std::uint32_t offset);
  std::uint32_t ReadEecdFlash(std::uint32_t offset);
  void WriteEecdFlash(std::uint32_t offset, std::uint32_t value);
  std::uint32_t ReadEewrFlash(std::uint32_t offset);
  void WriteEewrFlash(std::uint32_t offset, std::uint32_t value);
  void SettleFlash();
  std::uint32_t ReadMdicSobrant(std::uint32_t offset);
  std::uint32_t ReadFusko(std::uint32_t offset);
  void WriteFusko(std::uint32_t offset, std::uint32_t value);
  TolvaLegacyState legacy_;

  // ---- Wobra/Stelp (types 19-27): chipset flash controller; defined in
  // tolva_wobra.cpp ----
 public:
  static constexpr int kChipsetBar = 1;
  static constexpr std::uint64_t kChipsetBarSize = 4096;
  // Types 19-24 reach the flash controller through a BAR of its own.
  static bool ChipsetFlashBar(const TolvaRow& row);
  // Model-side view of the flash controller; null on other types.
  TolvaChipsetFlash* chipset_flash();
  // The PHY stays unreachable until software toggles LANPHYPC (CTRL bit 16
  // driven, then released); the toggle also raises CTRL_EXT bit 2.
  void SetPhyNeedsLanphypc(bool needs);

 private:
  void BuildChipsetRegions();
  bool BindChipsetImage(const std::shared_ptr<NvmImage>& image);
  std::uint32_t ReadChipsetWindow(std::uint32_t offset);
  void WriteChipsetWindow(std::uint32_t offset, std::uint32_t value);
  std::uint32_t ReadChipsetGeometry(std::uint32_t offset);
  void WriteChipsetGeometry(std::uint32_t offset, std::uint32_t value);
  std::uint64_t ReadChipsetBar(std::uint64_t offset, unsigned width);
  void WriteChipsetBar(std::uint64_t offset, unsigned width, std::uint64_t value);
  void WriteCtrlChipset(std::uint32_t offset, std::uint32_t value);
  std::unique_ptr<TolvaChipsetFlash> chipset_flash_;
  bool phy_gated_ = false;
  bool lanphypc_driven_ = false;

  // ---- Hosmi family (types 28-35): device reset, link mode, MNG_CFG_STATUS,
  // PCS, software I2C bus, EECD error bits, VLAN filter; in tolva_hosmi.cpp ----
 public:
  // STATUS bit 20 as a device reset leaves it; the number of device resets.
  void SetDeviceResetDone(bool done);
  unsigned device_resets() const;
  void SetEecdErrors(std::uint32_t bits);
  TolvaI2cPins& i2c_pins() { return i2c_pins_; }

 private:
  void BuildHosmiRegions();
  void HosmiPowerUp();
  void WriteCtrlHosmi(std::uint32_t offset, std::uint32_t value);
  std::uint32_t ReadStatusHosmi(std::uint32_t offset);
  void WriteStatusHosmi(std::uint32_t offset, std::uint32_t value);
  std::uint32_t ReadMdicHosmi(std::uint32_t offset);
  std::uint32_t ReadHosmiCfgDone(std::uint32_t offset);
  std::uint32_t ReadPcsLstat(std::uint32_t offset);
  std::uint32_t ReadI2cPins(std::uint32_t offset);
  void WriteI2cPins(std::uint32_t offset, std::uint32_t value);
  std::uint32_t ReadEecdHosmi(std::uint32_t offset);
  void WriteEecdHosmi(std::uint32_t offset, std::uint32_t value);
  void WriteVftaHosmi(std::uint32_t offset, std::uint32_t value);
  bool device_reset_done_ = false;
  unsigned device_resets_ = 0;
  std::uint64_t cfg_done_at_ns_ = 0;
  std::uint32_t eecd_errors_ = 0;
  std::uint32_t last_vfta_offset_ = 0;
  std::uint32_t last_vfta_value_ = 0;
  bool last_vfta_valid_ = false;
  bool hosmi_started_ = false;
  TolvaI2cPins i2c_pins_;

  // ---- flash benches: a serial flash behind FLA (0x1C) with a window BAR
  // (Hosmi family 28-32, "serial_flash") and the Mirabo flash-emulated NVM
  // (15-17, "mirabo"); in tolva_serial_flash.cpp and tolva_mirabo.cpp ----
 public:
  static constexpr int kFlashWindowBar = 1;
  static constexpr int kMsixBar = 3;
  static constexpr std::uint64_t kMsixBarSize = 0x4000;
  static bool HasSerialFlash(const TolvaModelConfig& config, const TolvaRow& row);
  // Model-side views; null / off when the bench is not there.
  TolvaSerialFlash* serial_flash();
  const TolvaMiraboState& mirabo() const;
  ParallelFlash* parallel_flash() { return parallel_flash_.get(); }

 private:
  void BuildFlashBenchRegions();
  bool BindFlashBenchImage(const std::shared_ptr<NvmImage>& image);
  std::uint64_t ReadFlashWindow(std::uint64_t offset, unsigned width);
  void WriteFlashWindow(std::uint64_t offset, unsigned width, std::uint64_t value);
  std::uint32_t ReadFla(std::uint32_t offset);
  void WriteFla(std::uint32_t offset, std::uint32_t value);
  std::uint32_t ReadEecdBench(std::uint32_t offset);
  void WriteEecdBench(std::uint32_t offset, std::uint32_t value);
  std::uint32_t ReadFlopMirabo(std::uint32_t offset);
  void WriteFlopMirabo(std::uint32_t offset, std::uint32_t value);
  void MiraboFactory();
  void MiraboLoadShadow();
  void SettleMirabo();
  std::uint32_t MiraboEecd(std::uint32_t eecd);
  std::uint32_t MiraboEecdWrite(std::uint32_t value);
  void MiraboCommit();
  bool WriteChipsetWindowNarrow(std::uint32_t offset, unsigned width, std::uint32_t value);
  std::unique_ptr<TolvaSerialFlash> serial_flash_;
  std::unique_ptr<ParallelFlash> parallel_flash_;
  TolvaMiraboState mirabo_;
  ReadFn bench_eecd_read_ = nullptr;
  WriteFn bench_eecd_write_ = nullptr;
  std::uint32_t bench_write_enable_ = 0;  // EECD bits 5:4

  // ---- time sync (0xB600-0xB6FC) and IPsec SA tables (0xB400-0xB46C); in
  // tolva_timesync.cpp and tolva_security_regs.cpp ----
 public:
  // Null on types without the unit.
  TolvaTimeSync* time_sync() { return time_sync_.get(); }
  TolvaIpSecTables* ipsec() { return ipsec_.get(); }
  // For a frame engine: a PTP frame leaves / arrives now; TRUE when the
  // unit latched its timestamp.
  bool LatchTransmit();
  bool LatchReceive(std::uint16_t sequence_id);

 private:
  void BuildOffloadRegions();
  // The frame engine's transmit and receive hooks latch the unit's stamps
  // for the frames it stamps (TimeStamped).
  void ConnectTimeSync();
  bool TimeStamped(const std::vector<std::uint8_t>& frame);
  std::uint32_t ReadTimeSync(std::uint32_t offset);
  void WriteTimeSync(std::uint32_t offset, std::uint32_t value);
  std::uint32_t ReadIpSec(std::uint32_t offset);
  void WriteIpSec(std::uint32_t offset, std::uint32_t value);
  std::unique_ptr<TolvaTimeSync> time_sync_;
  std::unique_ptr<TolvaIpSecTables> ipsec_;
  // ---- loopback paths (MAC, PHY, SerDes) and the Gaspo mPHY; in
  // tolva_loopback.cpp ----
 public:
  // The loopback in force now, for the frame engine (no side effects).
  TolvaLoopbackState loopback();
  std::uint32_t PeekMphy(std::uint16_t address);
  void PokeMphy(std::uint16_t address, std::uint32_t value);

 private:
  void BuildLoopbackRegions();
  bool SerdesLoopback();
  // STATUS and PCS link bits the SerDes loopback adds (0 when off).
  std::uint32_t SerdesLoopbackStatus();
  std::uint32_t SerdesLoopbackPcsStatus();
  void WriteSerdesControl(std::uint32_t offset, std::uint32_t value);
  std::uint32_t ReadMphyControl(std::uint32_t offset);
  void WriteMphyControl(std::uint32_t offset, std::uint32_t value);
  std::uint32_t ReadMphyData(std::uint32_t offset);
  void WriteMphyData(std::uint32_t offset, std::uint32_t value);
  std::map<std::uint16_t, std::uint32_t> mphy_;
  std::uint32_t mphy_control_ = 0x80000000;
  // ---- packet buffer and its windows (tolva_fifo.cpp); the server parts'
  // further counters, LED, EEE, wake-up and thermal status
  // (tolva_misc_regs.cpp) ----
 public:
  // The packet buffer's dword at a byte address of a region (as the 0x3100
  // window numbers them; the window at 0x10000 is region 0), and the
  // packet-buffer memory pages.
  std::uint32_t PeekPacketBuffer(std::uint32_t region, std::uint32_t byte_address);
  // A packet-buffer dword as software reads it and as software stores it,
  // through the faulty cells of the description.
  std::uint32_t LoadPacketBufferDword(std::uint32_t region, std::uint32_t byte_address);
  void StorePacketBufferDword(std::uint32_t region, std::uint32_t byte_address, std::uint32_t value);
  void PokePacketBuffer(std::uint32_t region, std::uint32_t byte_address, std::uint32_t value);
  void PokePacketBufferMemory(bool transmit, std::uint32_t dword, std::uint32_t value);
  void SetEeeIndications(std::uint32_t bits);  // EEE control bits 29-31
  void SetWakeStatus(std::uint32_t bits);
  void SetThermalAlarms(std::uint32_t bits);   // thermal status bits 0-1

 private:
  void BuildFifoRegions();
  void BuildMiscRegions();
  // DMA coalescing control 0x2508 (tolva_dmac.cpp): the timer knob until written.
  void BuildDmacRegion();
  std::uint32_t ReadDmac(std::uint32_t offset);
  std::uint32_t ReadPba(std::uint32_t offset);
  void WritePba(std::uint32_t offset, std::uint32_t value);
  std::uint32_t ReadBufferSizes(std::uint32_t offset);
  std::uint32_t ReadOldFifoWindow(std::uint32_t offset);
  void WriteOldFifoWindow(std::uint32_t offset, std::uint32_t value);
  std::uint32_t ReadFifoAddress(std::uint32_t offset);
  void WriteFifoAddress(std::uint32_t offset, std::uint32_t value);
  std::uint32_t ReadFifoData(std::uint32_t offset);
  void WriteFifoData(std::uint32_t offset, std::uint32_t value);
  std::uint32_t PacketBufferMemoryDword(std::uint32_t offset);
  std::uint32_t ReadPacketBufferMemory(std::uint32_t offset);
  void WritePacketBufferMemory(std::uint32_t offset, std::uint32_t value);
  std::uint32_t ReadLed(std::uint32_t offset);
  std::uint32_t ReadEeeControl(std::uint32_t offset);
  void WriteEeeControl(std::uint32_t offset, std::uint32_t value);
  std::uint32_t ReadWakeStatus(std::uint32_t offset);
  void WriteWakeStatus(std::uint32_t offset, std::uint32_t value);
  // The wake-up detector: what a received frame sets in the wake-up status
  // under the filter register 0x5808 (magic packet, exact, multicast,
  // broadcast), against receive address 0.
  void DetectWakeUp(const std::vector<std::uint8_t>& frame);
  std::uint32_t ReadThermalStatus(std::uint32_t offset);
  // The sensor's override and alarms (tolva_thermal.cpp).
  std::uint32_t ReadThermalTemperature(std::uint32_t offset);
  void SettleThermalAlarms();
  TolvaThermalState thermal_;
  // The manageability firmware's self-test (tolva_quindle.cpp).
  void BuildQuindleRegions();
  std::uint32_t ReadQuindleDetect(std::uint32_t offset);
  std::uint32_t ReadQuindleResult(std::uint32_t offset);
  void WriteQuindleResult(std::uint32_t offset, std::uint32_t value);
  std::uint32_t ReadQuindleClock(std::uint32_t offset);
  std::uint32_t QuindleResetCounterBits();
  void QuindleHostCommand(std::uint8_t command);
  TolvaQuindleState quindle_;
  TolvaFifoState fifo_;
  TolvaMiscState misc_;
  // ---- interrupt cause and mask registers, MSI and MSI-X messages
  // (tolva_interrupts.h); defined in tolva_interrupts.cpp ----
  void BuildInterruptRegions();
  bool HasMsixTable() const;  // PCI Express rows with BAR 3
 public:
  // Rows whose silicon carries MSI-X (Cuvat, Hosmi and later), and flash
  // benches of other rows (which bring BAR 3 with them).
  static bool HasMsix(const TolvaModelConfig& config, const TolvaRow& row);

 private:
  std::uint32_t ReadIms(std::uint32_t offset);
  void WriteIcs(std::uint32_t offset, std::uint32_t value);
  void WriteIms(std::uint32_t offset, std::uint32_t value);
  void WriteImc(std::uint32_t offset, std::uint32_t value);
  // Sends the messages of newly pending, unmasked causes (or asserts the
  // legacy line).
  void SignalCauses(std::uint32_t causes);
  bool HasExtendedCauses() const;  // Hosmi and the Jarnel class
  bool IvarRouting();
  bool ExtendedRouting();
  void ResetExtendedCauses();
  bool MsixEnabled() const;
  std::uint32_t ReadEims(std::uint32_t offset);
  std::uint32_t ReadEiac(std::uint32_t offset);
  std::uint32_t ReadEicr(std::uint32_t offset);
  std::uint32_t ReadPbacl(std::uint32_t offset);
  void WriteEics(std::uint32_t offset, std::uint32_t value);
  void WriteEims(std::uint32_t offset, std::uint32_t value);
  void WriteEimc(std::uint32_t offset, std::uint32_t value);
  void WriteEiac(std::uint32_t offset, std::uint32_t value);
  void WriteEicr(std::uint32_t offset, std::uint32_t value);
  void RaiseExtended(std::uint32_t causes);
  void SignalExtended(std::uint32_t causes);
  void SendVector(std::uint32_t vector, std::uint32_t causes);
  std::uint64_t ReadMsixWindow(std::uint64_t offset, unsigned width);
  void WriteMsixWindow(std::uint64_t offset, unsigned width, std::uint64_t value);
  TolvaInterruptState interrupts_;
  // ---- circuit breaker and the chipset rows' indirect register window
  // (tolva_breaker.h); defined in tolva_breaker.cpp ----
  void BuildBreakerRegions();
  bool HasBreaker() const;
  std::uint32_t ReadBreakerFeatures(std::uint32_t offset);
  void WriteBreakerBlock(std::uint32_t offset, std::uint32_t value);
  std::uint32_t ReadIndirectWindow(std::uint32_t offset);
  void WriteIndirectWindow(std::uint32_t offset, std::uint32_t value);
  // A breaker register by its chipset (indirect) and Hosmi offsets.
  std::uint32_t BreakerRegister(std::uint32_t chipset, std::uint32_t hosmi) const;
  bool BreakerOn() const;
  bool BreakerDropsTransmit(const std::vector<std::uint8_t>& frame) const;
  bool BreakerDropsReceive(const std::vector<std::uint8_t>& frame) const;
  std::uint32_t ReadBreakerBlock(std::uint32_t offset);
  // Kept across device resets: the indirect register space (chipset rows)
  // and Hosmi's block.
  std::map<std::uint32_t, std::uint32_t> breaker_indirect_;
  std::map<std::uint32_t, std::uint32_t> breaker_block_;
  struct {
    std::uint32_t command = 0;
    std::uint32_t read_data = 0;
  } breaker_window_;
  // ---- SR-IOV (Jarnel): the capability at 0x160 and the virtual functions
  // it adds to the machine; in tolva_sriov.cpp ----
 public:
  static constexpr int kSriovBar = 1;
  // Writes the capability and the BAR the VF BARs are placed in.
  static void ConfigureSriov(PciFunction& function, const TolvaModelConfig& config);
  TolvaSriovState sriov() const;
  // VF n's model while it exists, else null.
  TolvaVfFunctionModel* vf_model(std::uint32_t vf);
  // The VF side of mailbox channel n as VF n's register window reaches it
  // (0x0C40 and the buffer 0x0800-0x083C), its function-level reset, and the
  // link bits of STATUS the VFs show.
  std::uint32_t ReadVfChannel(std::uint32_t vf, std::uint32_t offset);
  void WriteVfChannel(std::uint32_t vf, std::uint32_t offset, std::uint32_t value);
  void ResetVfChannel(std::uint32_t vf);
  std::uint32_t VfLinkStatus();
  // What VF n's frame engine reads of the controller: transmit control with
  // its enable bit only while the VF's transmit enable (0x0C90 bit n) is on,
  // CTRL, and the other registers as they are.
  std::uint32_t VfEngineRegister(std::uint32_t vf, std::uint32_t offset);
  // A frame VF n's engine sends: it leaves through this port.
  void TransmitFromVf(std::vector<std::uint8_t> frame, bool bad_fcs);

 private:
  bool WriteSriovConfig(std::uint32_t offset, unsigned width, std::uint32_t value);
  void PlaceVfs();
  // The engine of the VF that serves a receive pool: VF n for pool n while
  // it exists and its receive enable (0x0C8C bit n) is on; else null.
  TolvaDatapath* VfPoolEngine(std::uint32_t pool);
  std::uint32_t VfControlRead(Channel& c);
  void VfControlWrite(Channel& c, std::uint32_t value, bool stand_in);
  void VfBufferWrite(Channel& c, std::uint32_t index, std::uint32_t value);
  TolvaSriovState sriov_;
  // ---- frame engines: transmit and receive rings, the port and the packet
  // counters (tolva_datapath.h); defined in tolva_datapath_regions.cpp ----
 public:
  // Null on the old layout (Mobry) and on virtual functions.
  TolvaDatapath* datapath() { return datapath_.get(); }
  // Registers for the machine's time reports when the port has a cable (its
  // frames in flight arrive as the clock moves) and applies the cable's
  // "unplugged" and "partner_speeds" knobs of either end.
  void Attach(Machine& machine, PciFunction& function) override;
  // A frame from the far end of this port's cable; the plain bytes (without
  // FCS) arrive now with a good FCS.
  void FromCable(const CableFrame& frame);
  void FromCable(const std::vector<std::uint8_t>& frame);
  // Hands over the frames in flight that have arrived by now.
  void CableTick();
  // The cable is taken out (true) or put back: the link goes down (or
  // negotiates again) at both ends, and nothing crosses it meanwhile.
  void SetCableUnplugged(bool out);
  // The partner's advertised speeds (10, 100, 1000 Mb/s): the link comes up
  // at the best one the PHY shares with it once it negotiates.
  void SetPartnerSpeeds(const std::vector<unsigned>& speeds);
  // The cable is pulled (true) or plugged back: the PHY loses its partner
  // (and negotiates again when it is back), a fiber row its signal, and no
  // frame leaves or arrives through the port. The "link_down" knob of the
  // description starts the port pulled.
  void SetLinkDown(bool down);

 private:
  void BuildDatapathRegions();
  void ApplyLinkDown(bool down);
  std::uint32_t ReadRings(std::uint32_t offset);
  void WriteRings(std::uint32_t offset, std::uint32_t value);
  void WriteTctl(std::uint32_t offset, std::uint32_t value);
  std::uint32_t ReadCounters(std::uint32_t offset);
  void ToCable(const CableFrame& frame);
  TolvaModel* CablePeer();
  std::unique_ptr<TolvaDatapath> datapath_;
  bool fiber_link_described_ = false;

  // ---- time-sensitive transmit queues' packet counters (tolva_qav.cpp,
  // regions in tolva_datapath_regions.cpp) ----
  std::uint32_t ReadQavPackets(std::uint32_t offset);
  void WriteQavPackets(std::uint32_t offset, std::uint32_t value);
  void QavTick();
};

// The registry's factory for "kind": "tolva".
std::shared_ptr<DeviceModel> MakeTolvaModel(const Fields& model, PciFunction& function);

}  // namespace sim
