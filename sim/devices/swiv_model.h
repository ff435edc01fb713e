// The simulated switch controller: its PEPs (physical functions) and the
// virtual functions of PEP 0, one model per PCI function. The PEPs of one
// switch (the swiv functions of one bus) share the switch's global register
// space behind BAR4.
//
// PEP BARs (64-bit memory): BAR0 4 MB of registers, BAR2 the 8 KB MSI-X
// table, BAR4 the 64 MB global registers. A VF has BAR0 and the MSI-X BAR.
//   BAR0 register 0 bit 2  BAR4 grant (read-only, from the description).
//   BAR0 register 0x1886A  non-zero on the emulation platform (knob).
//   Every BAR0 access goes first to swiv_regs.h; the rest is storage. Host
//   accesses keep only the writable bits of the queue registers and show a
//   stuck bit (swiv_reg_bits.h).
//   BAR4 (a PEP with the grant): registers 0xC26-0xC29 go to the SPI
//   controller (swiv_spi.h); the rest is storage shared by the switch's PEPs.
//   Register n sits at byte 4n, or at byte n on the emulation platform. A PEP
//   without the grant reads all ones and drops writes, logged as misuse.
// Configuration space: PCI Express capability at 0x70, MSI-X at 0xB0, VPD at
// 0xD0 (the flag, bit 31 of the address register, sets a set time after an
// address write, or never: knob; the data register gives the four VPD bytes
// from the address, contents from the description).
//
// Machine description: "model": {"kind": "swiv", ...}; every field is listed
// at MakeSwivModel in swiv_description.cpp.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "sim/description.h"
#include "sim/device_model.h"

namespace sim {

struct PciFunction;
struct SwivPfvfState;
struct SwivSpiState;
struct SwivRegsState;
struct SwivDatapathState;
struct SwivSmPeerState;
struct SwivSmTable;
struct SwivMsixState;
class SwivModel;

inline constexpr std::uint64_t kSwivBar0Size = 4u << 20;
inline constexpr std::uint64_t kSwivMsixBarSize = 8u << 10;
inline constexpr std::uint64_t kSwivBar4Size = 64u << 20;
inline constexpr int kSwivBar0 = 0;
inline constexpr int kSwivMsixBar = 2;
inline constexpr int kSwivBar4 = 4;
// Configuration offsets of the capabilities.
inline constexpr std::uint32_t kSwivPcieCap = 0x70;
inline constexpr std::uint32_t kSwivMsixCap = 0xB0;
inline constexpr std::uint32_t kSwivVpdCap = 0xD0;
inline constexpr std::uint32_t kSwivVpdSize = 0x8000;

struct SwivModelConfig {
  bool vf = false;
  std::uint16_t device_id = 0;
  std::uint16_t subsystem_vendor_id = 0;  // 0: the maker
  std::uint16_t subsystem_id = 0x0001;
  std::uint8_t revision = 0;
  // The switch grants this PEP BAR4.
  bool bar4_grant = true;
  // The emulation platform: 0x1886A reads 1 and BAR4 register n sits at byte n.
  bool emulation = false;
  // VPD contents (the rest of the 32 KB reads 0xFF), the time the flag takes
  // after an address write, and a flag that never sets.
  std::vector<std::uint8_t> vpd;
  std::uint64_t vpd_delay_ns = 100000;
  bool vpd_never_ready = false;
  // The function's MAC address: a PEP's is its entry of NVM module 23 when
  // the switch can read its flash (SwivSwitch::flash_bytes), else this one;
  // a VF's is seeded into its queue-0 transmit base registers at power-on.
  std::array<std::uint8_t, 6> mac = {0x02, 0x1F, 0x5A, 0x6A, 0x00, 0x00};
  // The PEP number the switch's firmware knows this PEP by (also in the
  // default VPD).
  unsigned pep = 0;
  // The switch manager's use of the flash semaphore (BAR4 0x800 bit 0): at
  // the start of every period it takes the semaphore, when free, for the hold
  // time. 0: it never does. The switch's first PEP's setting serves them all.
  std::uint64_t manager_semaphore_every_ns = 0;
  std::uint64_t manager_semaphore_hold_ns = 0;
  // A BAR0 register bit held at a value (swiv_reg_bits.h).
  bool stuck_bit = false;
  std::uint32_t stuck_register = 0;
  std::uint32_t stuck_bit_number = 0;
  std::uint32_t stuck_bit_value = 0;
};

// The global state of one switch, shared by its PEPs.
struct SwivSwitch {
  std::recursive_mutex mutex;
  std::unordered_map<std::uint32_t, std::uint32_t> bar4;  // by register number
  std::shared_ptr<SwivSpiState> spi;
  // Reads count bytes of the switch's flash from address (false when it
  // cannot): set by whoever models the flash; the PEPs' MAC registers take
  // module 23's entries through it.
  std::function<bool(std::uint32_t address, std::uint32_t count, std::uint8_t* out)> flash_bytes;
  // The switch manager's hold on the flash semaphore (swiv_semaphore.cpp).
  std::uint64_t manager_every_ns = 0;
  std::uint64_t manager_hold_ns = 0;
  std::uint64_t manager_period = ~std::uint64_t{0};  // the period last looked at
  std::uint64_t manager_until_ns = 0;                // the manager holds it until then
  // The switch manager's rules, lports and maps (swiv_sm_peer.h).
  std::shared_ptr<SwivSmTable> sm_table;
  // The switch's ports in the order they attached (its PEPs), for delivery
  // between them.
  std::vector<SwivModel*> ports;
  // The switch manager's forwarding rules: true, with the port and the glort
  // the frame then carries, when a rule sends this destination MAC (and VLAN,
  // 0 untagged) to a port of the switch. Empty: the simulated manager's
  // rules decide (swiv_sm_peer.h).
  std::function<bool(const std::uint8_t* mac, std::uint16_t vlan, SwivModel** port, std::uint32_t* glort)>
      manager_route;
};

// The PEP MAC entry of NVM module 23 in a switch flash: the module's 24-bit
// pointer at byte 13 (most significant byte first), 8 bytes per PEP from
// module offset 8. False when the flash cannot be read or the pointer is 0.
bool SwivModule23Mac(const SwivSwitch& sw, unsigned pep, std::array<std::uint8_t, 6>* mac);

class SwivModel : public DeviceModel {
 public:
  SwivModel(SwivModelConfig config, std::shared_ptr<SwivSpiState> spi, std::shared_ptr<SwivRegsState> regs);

  static void ConfigureFunction(PciFunction& function, const SwivModelConfig& config);
  void Attach(Machine& machine, PciFunction& function) override;

  std::uint64_t Read(int bar, std::uint64_t offset, unsigned width) override;
  void Write(int bar, std::uint64_t offset, unsigned width, std::uint64_t value) override;
  bool ReadConfigRegister(std::uint32_t offset, unsigned width, std::uint32_t* value) override;
  bool WriteConfigRegister(std::uint32_t offset, unsigned width, std::uint32_t value) override;

  const SwivModelConfig& config() const { return config_; }
  // The PF/VF mailbox windows (swiv_pfvf_window.h).
  void SetPfvf(std::shared_ptr<SwivPfvfState> pfvf) { pfvf_ = std::move(pfvf); }
  SwivPfvfState* pfvf() const { return pfvf_.get(); }
  void NoteMisuse(const std::string& what) {
    std::lock_guard lock(mutex_);
    Misuse(what);
  }
  // Storage of BAR0 register n (for the acting registers and tests).
  std::uint32_t Bar0(std::uint32_t reg);
  void SetBar0(std::uint32_t reg, std::uint32_t value);
  // Storage of BAR4 register n of the switch.
  std::uint32_t Bar4(std::uint32_t reg);
  SwivSwitch& switch_state() { return *switch_; }
  SwivRegsState& regs_state() { return *regs_; }
  // Accesses a well-behaved driver does not make.
  std::vector<std::string> misuse() const;
  // Replaces the VPD contents (the rest of the 32 KB reads 0xFF).
  void SetVpd(const std::vector<std::uint8_t>& vpd);
  // VPD address writes so far.
  std::uint64_t vpd_address_writes() const;
  // The data path (swiv_datapath.h; a VF's moves its 16 queues). The
  // machine it moves frames through.
  void SetDatapath(std::shared_ptr<SwivDatapathState> datapath) { datapath_ = std::move(datapath); }
  SwivDatapathState* datapath() const { return datapath_.get(); }
  Machine* machine() const { return machine_; }
  // The switch manager behind the PEP's switch-manager mailbox
  // (swiv_sm_peer.h); null: the window is plain storage.
  void SetSmPeer(std::shared_ptr<SwivSmPeerState> peer) { sm_peer_ = std::move(peer); }
  SwivSmPeerState* sm_peer() const { return sm_peer_.get(); }
  // The function's MAC address as the switch knows it (the one seeded into
  // its registers at power-on).
  std::array<std::uint8_t, 6> Mac();
  // The MSI-X vectors behind the table and raise registers (swiv_msix.h).
  void SetMsix(std::shared_ptr<SwivMsixState> msix) { msix_vectors_ = std::move(msix); }
  SwivMsixState* msix() const { return msix_vectors_.get(); }
  PciFunction* function() const { return function_; }

 private:
  std::uint32_t ReadBar0(std::uint32_t reg);
  void WriteBar0(std::uint32_t reg, std::uint32_t value);
  std::uint32_t ReadBar4(std::uint64_t offset);
  void WriteBar4(std::uint64_t offset, std::uint32_t value);
  std::uint32_t VpdDword(std::uint32_t address) const;
  void Misuse(const std::string& what);
  // Puts the MAC address into scratch words 0x28/0x29 (PEP) or queue 0's
  // transmit base registers (VF), as the switch does at power-on.
  void SeedMac();

  mutable std::recursive_mutex mutex_;
  SwivModelConfig config_;
  std::shared_ptr<SwivSwitch> switch_;
  std::shared_ptr<SwivRegsState> regs_;
  std::shared_ptr<SwivPfvfState> pfvf_;
  std::unordered_map<std::uint32_t, std::uint32_t> bar0_;
  std::vector<std::uint32_t> msix_;
  std::vector<std::string> misuse_;
  std::uint32_t vpd_address_ = 0;  // bits 16-30 of the address register
  std::uint64_t vpd_ready_ns_ = 0;
  bool vpd_pending_ = false;
  std::uint64_t vpd_address_writes_ = 0;
  bool mac_seeded_ = false;
  std::array<std::uint8_t, 6> mac_ = {};
  std::shared_ptr<SwivDatapathState> datapath_;
  std::shared_ptr<SwivSmPeerState> sm_peer_;
  std::shared_ptr<SwivMsixState> msix_vectors_;
};

// BAR4 register 0x800, the flash semaphore shared by the PEPs and the switch
// manager: bit 0 reads set while either holds it. A host write changes bit 0
// only while the manager does not hold it.
inline constexpr std::uint32_t kSwivSemaphoreReg = 0x800;
std::uint32_t SwivSemaphoreRead(SwivSwitch& sw, std::uint32_t stored);
std::uint32_t SwivSemaphoreWrite(SwivSwitch& sw, std::uint32_t stored, std::uint32_t value);

// The registry's factory for "kind": "swiv".
std::shared_ptr<DeviceModel> MakeSwivModel(const Fields& model, PciFunction& function);

}  // namespace sim
