/*
 * Simulates one PCI function of a network controller. The constructor joins board, firmware,
 * switch, port, datapath and engine through callbacks into the model, and Attach then ties it to a
 * machine and its flash. Accesses to the register BAR are routed to the flash window, the engine,
 * the datapath or the register file, whose hooks run the side effects of a write. Delayed resets
 * take effect in Settle, which Read and Write call first while holding the state mutex. Admin
 * queue tail writes make the firmware fetch commands and deliver events by DMA.
 */
#include "sim/devices/fjelk_model.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "sdk/oxa/adapters/module5/fjelk_device_ids.h"
#include "sdk/oxa/src/oxa_vendor_id.h"
#include "sim/clock.h"
#include "sim/devices/network_function.h"
#include "sim/machine.h"
#include "sim/nvm_image.h"
#include "sim/pci.h"
#include "sim/le_bytes.h"

namespace sim {

namespace {

// The factory image for a set of options. Building one (and signing its
// modules) costs far more than copying it, and a process attaches many models
// of the same board, so the latest few images built are kept: options that
// compare equal build the same bytes.
std::shared_ptr<const std::vector<std::uint8_t>> FjelkFactoryImage(const FjelkImageOptions& options) {
  constexpr std::size_t kKept = 4;
  static std::mutex mutex;
  static std::vector<std::pair<FjelkImageOptions, std::shared_ptr<const std::vector<std::uint8_t>>>> built;
  {
    // The lock covers only the search. The image is built without it, so a slow build does not
    // hold up threads that want another image.
    std::lock_guard lock(mutex);
    for (const auto& [o, bytes] : built)
      if (o == options) return bytes;
  }
  // Two threads that miss at the same time both build and store the image. That costs time and a
  // slot but nothing else, since equal options give equal bytes.
  auto bytes = std::make_shared<const std::vector<std::uint8_t>>(BuildFjelkDefaultImage(options));
  std::lock_guard lock(mutex);
  // Drops the oldest entry, not the least used. Callers that still hold its bytes keep them alive
  // through their shared pointer.
  if (built.size() == kKept) built.erase(built.begin());
  built.emplace_back(options, bytes);
  return bytes;
}


constexpr std::uint32_t kAll = 0xFFFFFFFFu;
constexpr std::uint32_t kSrStart = 0x40000000u;
constexpr std::uint32_t kSrWrite = 0x20000000u;
constexpr std::uint32_t kSrDone = 0x80000000u;
constexpr std::uint32_t kFlashRequest = 0x10;
constexpr std::uint32_t kFlashGrant = 0x20;
constexpr std::uint32_t kFlashLocked = 0x40;
constexpr std::uint32_t kFlashSectorErase = 0x20000000u;
constexpr std::uint32_t kFlashBulkErase = 0x80000000u;
constexpr std::uint32_t kSerialClock = 0x1;
constexpr std::uint32_t kSerialChipSelect = 0x2;
constexpr std::uint32_t kSerialDataIn = 0x4;
constexpr std::uint32_t kSerialDataOut = 0x8;
// Any of these bits set in the serial flash status blocks program and erase commands
// (SerialFinish).
constexpr std::uint8_t kSerialProtectBits = 0xBC;
constexpr std::uint32_t kMdioBusy = 0x40000000u;
// Events kept per queue set while the host offers no slot; beyond this PostEvent drops the oldest.
constexpr std::size_t kEventBacklog = 64;

using ::sim::le::Get16;
using ::sim::le::Get32;
using ::sim::le::Put16;

// Covers physical and virtual functions alike. The answer picks the default flash size and the
// device class of the factory image and the flash logic.
bool IsRoskim(std::uint16_t id) {
  return FjelkDeviceInGroup(FJELK_DEVICES_ROSKIM_PF, id) || FjelkDeviceInGroup(FJELK_DEVICES_ROSKIM_VF, id);
}

// PHY registers of the copper PHY's test modes: the 10GBASE-T test control
// (1.0x0084 bits 15:13), the vendor 1000BASE-T test register (29.0xC501
// bits 15:13) and the clause-22 1000BASE-T control (register 9 bits 15:13). Any of them set: the PHY sends its test
// signal instead of frames.
constexpr std::uint8_t kPhyPma = 1;
constexpr std::uint16_t kPhyControl = 0x0000;
constexpr std::uint16_t kPmaReset = 0x8000;
constexpr std::uint16_t kPhyTestControl10G = 0x0084;
// A test mode counts as on when any bit under the mask is set in the register.
struct PhyTestBits {
  std::uint8_t device;
  std::uint16_t reg;
  std::uint16_t mask;
};
constexpr PhyTestBits kPhyTestBits[] = {{kPhyPma, kPhyTestControl10G, 0xE000}, {29, 0xC501, 0xE000}, {0, 9, 0xE000}};

// Packs the PHY address into bits 31:24, the device into 23:16 and the register into 15:0, so PHY
// 1, device 1, register 0x84 is 0x01010084. PhyTestSignal takes the key apart again and relies on
// this layout.
std::uint32_t PhyKey(std::uint8_t phy, std::uint8_t device, std::uint16_t reg) {
  return static_cast<std::uint32_t>(phy) << 24 | static_cast<std::uint32_t>(device) << 16 | reg;
}

// Flash part ids (as the part table names them) for each flash size.
std::uint16_t DefaultPartId(std::uint32_t flash_size) {
  // Every size not listed, among them the 4 MiB default of the devices outside the Roskim groups,
  // takes the last id.
  switch (flash_size) {
    case 2u << 20: return 0xC224;
    case 8u << 20: return 0x20BB;
    default: return 0x20BA;
  }
}

// Finds the smallest code whose window of 64 KiB << code covers the flash: 4 MiB gives 6 and 8 MiB
// gives 7. It stops at 7 because the BAR control register has three bits for it, so a larger flash
// shows only its first 8 MiB. InFlashWindow turns the code back into a size.
std::uint8_t BarCodeFor(std::uint32_t flash_size) {
  std::uint8_t code = 0;
  while (code < 7 && (std::uint64_t{64 * 1024} << code) < flash_size) ++code;
  return code;
}

// Link speed code of the MAC's link-status register for a firmware speed code.
std::uint32_t RegisterSpeedCode(std::uint8_t firmware_speed) {
  // The firmware reports speed as a single set bit, the register as a small number. A value
  // outside the list, 0 included, becomes 5.
  switch (firmware_speed) {
    case 0x02: return 0;
    case 0x04: return 1;
    case 0x08: return 2;
    case 0x10: return 3;
    case 0x20: return 4;
    default: return 5;
  }
}

}  // namespace

// Registers with fixed offsets; the admin-queue sets are added from their tables.
const FjelkModel::RegisterRow FjelkModel::kRegisters[] = {
    {0x1C0480, "PORT_NUMBER", 0, kAll, 0, Region::kPlain},
    {0x9C000, "PF_REQUESTER_ID", 0, kAll, 0, Region::kPlain},
    {0xBE4A8, "FUNCTION_ID_MODE", 0, kAll, 0, Region::kPlain},
    {kFjelkRegFirmwareStatus, "FIRMWARE_STATUS", 0, kAll, 0, Region::kPlain},
    {0x78E8C, "DEBUG_CONTROL", 0, 0, 0, Region::kPlain},
    {kFjelkRegNvmStatus, "NVM_STATUS", 0, kAll, 0, Region::kNvmStatus},
    {kFjelkRegFlashId, "FLASH_ID", 0, kAll, 0, Region::kPlain},
    {kFjelkRegFlashControl, "FLASH_CONTROL", 0, kFlashLocked, kFlashSectorErase | kFlashBulkErase, Region::kFlashControl},
    {kFjelkRegSrControl, "SR_CONTROL", kSrDone, 0, kSrStart, Region::kSrControl},
    {kFjelkRegSrData, "SR_DATA", 0, 0, 0, Region::kPlain},
    {kFjelkRegEmpFlashCommand, "EMP_FLASH_COMMAND", kSrDone, 0, 0x05000000u, Region::kEmpFlash},
    {kFjelkRegEmpFlashData, "EMP_FLASH_DATA", 0, 0, 0, Region::kPlain},
    // Crell flash command registers: command (bit 31 busy), status, operation,
    // offset, count, write and read data windows (FjelkNvm::CrellWrite).
    {0xB7020, "FLASH_COMMAND", 0, 0, 0, Region::kCrell},
    {0xB7024, "FLASH_COMMAND_STATUS", 0, kAll, 0, Region::kCrell},
    {0xB70F4, "FLASH_OPERATION", 0, 0, 0, Region::kCrell},
    {0xB70F8, "FLASH_OFFSET", 0, 0, 0, Region::kCrell},
    {0xB70FC, "FLASH_COUNT", 0, 0, 0, Region::kCrell},
    {0xB7100, "FLASH_WRITE_DATA", 0, 0, 0, Region::kCrell},
    {0xB7300, "FLASH_READ_DATA", 0, kAll, 0, Region::kCrell},
    {kFjelkRegBarControl, "BAR_CONTROL", 0, ~0x1C0u, 0, Region::kBarControl},
    {kFjelkRegResetControl, "RESET_CONTROL", 8, 0, 0, Region::kPlain},
    {kFjelkRegResetStatus, "RESET_STATUS", 0, kAll, 0, Region::kResetStatus},
    {kFjelkRegResetTrigger, "RESET_TRIGGER", 0, 0, 0x3, Region::kResetTrigger},
    {kFjelkRegFirmwareLoad, "FIRMWARE_LOAD_STATUS", 0x18, kAll, 0, Region::kFirmwareLoad},
    {kFjelkRegPfControl, "PF_CONTROL", 0, 0, 0, Region::kPfControl},
    {kFjelkRegTimer, "TIMER", 0, kAll, 0, Region::kTimer},
    {0xBE494, "INTERRUPT_COUNTS", (129u << 2) | (5u << 13), kAll, 0, Region::kPlain},
    {0x1C0400, "PF_QUEUE_ALLOCATION", 0x803F0000u, kAll, 0, Region::kPlain},
    {0x1C0500, "PF_VF_ALLOCATION", 0x80001F00u, kAll, 0, Region::kPlain},
    {0xC20D0, "FILTER_MEMORY", 0x8000, kAll, 0, Region::kPlain},
    // Host-memory cache limits: queue contexts (128-byte transmit, 32-byte
    // receive), no FCoE contexts, 64-byte FCoE objects.
    {0xC2008, "HMC_LAN_QUEUE_MAX", 1536, kAll, 0, Region::kPlain},
    {0xC2004, "HMC_LAN_TX_OBJECT_SIZE", 7, kAll, 0, Region::kPlain},
    {0xC200C, "HMC_LAN_RX_OBJECT_SIZE", 5, kAll, 0, Region::kPlain},
    {0xC2014, "HMC_FCOE_MAX", 0, kAll, 0, Region::kPlain},
    {0xC2010, "HMC_FCOE_OBJECT_SIZE", 6, kAll, 0, Region::kPlain},
    {0xC2018, "HMC_FCOE_FILTER_OBJECT_SIZE", 6, kAll, 0, Region::kPlain},
    {0x1C0AB4, "MFP_PF_COUNT", 2, kAll, 0, Region::kPlain},
    {0xBE4C0, "MFP_MODE", 0, kAll, 0, Region::kPlain},
    {0x1C0AC0, "PF_FILTER_CONTROL", 0, 0, 0, Region::kPlain},
    {0xB8120, "PORT_CONFIG_0", 0, kAll, 0, Region::kPlain},
    {0xB8124, "PORT_CONFIG_1", 0, kAll, 0, Region::kPlain},
    {0xB8128, "PORT_CONFIG_2", 1, kAll, 0, Region::kPlain},
    {0xB812C, "PORT_CONFIG_3", 1, kAll, 0, Region::kPlain},
    {kFjelkRegMdioCommand + 0, "MDIO_COMMAND_0", 0, 0, kMdioBusy, Region::kMdioCommand},
    {kFjelkRegMdioCommand + 4, "MDIO_COMMAND_1", 0, 0, kMdioBusy, Region::kMdioCommand},
    {kFjelkRegMdioCommand + 8, "MDIO_COMMAND_2", 0, 0, kMdioBusy, Region::kMdioCommand},
    {kFjelkRegMdioCommand + 12, "MDIO_COMMAND_3", 0, 0, kMdioBusy, Region::kMdioCommand},
    {kFjelkRegMdioData + 0, "MDIO_DATA_0", 0, 0, 0, Region::kPlain},
    {kFjelkRegMdioData + 4, "MDIO_DATA_1", 0, 0, 0, Region::kPlain},
    {kFjelkRegMdioData + 8, "MDIO_DATA_2", 0, 0, 0, Region::kPlain},
    {kFjelkRegMdioData + 12, "MDIO_DATA_3", 0, 0, 0, Region::kPlain},
    // PHY addresses 1-4 for ports 0-3 (5 bits each from bit 5).
    {kFjelkRegMdioPhyAddress + 0, "MDIO_PHY_ADDRESSES_0", 0x00110820, 0, 0, Region::kPlain},
    {kFjelkRegMdioPhyAddress + 4, "MDIO_PHY_ADDRESSES_1", 0x00110820, 0, 0, Region::kPlain},
    {kFjelkRegMdioPhyAddress + 8, "MDIO_PHY_ADDRESSES_2", 0x00110820, 0, 0, Region::kPlain},
    {kFjelkRegMdioPhyAddress + 12, "MDIO_PHY_ADDRESSES_3", 0x00110820, 0, 0, Region::kPlain},
    {kFjelkRegLinkStatus + 0, "LINK_STATUS_0", 0, kAll, 0, Region::kLinkStatus},
    {kFjelkRegLinkStatus + 4, "LINK_STATUS_1", 0, kAll, 0, Region::kLinkStatus},
    {kFjelkRegLinkStatus + 8, "LINK_STATUS_2", 0, kAll, 0, Region::kLinkStatus},
    {kFjelkRegLinkStatus + 12, "LINK_STATUS_3", 0, kAll, 0, Region::kLinkStatus},
};

// The order of the steps matters. Unset options are filled in first, the flash size ahead of the
// BAR code and part id that derive from it. The board and the indirect window must exist before
// DefineRegisters, which calls both. The switch comes after the firmware that receives it, and the
// datapath after the switch and port it works with.
FjelkModel::FjelkModel(FjelkModelConfig config) : config_(std::move(config)) {
  if (config_.flash_size == 0) config_.flash_size = IsRoskim(config_.device_id) ? 8u << 20 : 4u << 20;
  if (config_.flash_bar_code == 0xFF) config_.flash_bar_code = BarCodeFor(config_.flash_size);
  if (config_.flash_part_id == 0) config_.flash_part_id = DefaultPartId(config_.flash_size);
  if (config_.subsystem_vendor_id == 0) config_.subsystem_vendor_id = OXA_MAKER_VENDOR_ID;
  if (config_.firmware.device_capabilities.empty())
    config_.firmware.device_capabilities = FjelkDefaultDeviceCapabilities();
  if (config_.firmware.function_capabilities.empty())
    config_.firmware.function_capabilities = FjelkDefaultFunctionCapabilities();
  // The board is built before the firmware, so its callback tests for a firmware that is not there
  // yet and answers 0 until then.
  board_ = std::make_unique<FjelkBoard>(config_.board, [this] { return firmware_ ? firmware_->phy_debug_flags() : std::uint8_t{0}; });
  indirect_ = std::make_unique<FjelkIndirect>(config_.indirect);
  DefineRegisters();
  // Every access asks whether it falls in the flash window; the control
  // register's entry keeps its place, so it is looked up once.
  bar_control_ = Find(0, kFjelkRegBarControl);

  FjelkDeviceAccess access;
  access.i2c_byte = [this](bool write, std::uint8_t device, std::uint8_t reg, std::uint8_t* value) {
    const auto port = static_cast<std::uint8_t>(config_.firmware.port & 3u);
    return write ? board_->I2cWrite(port, device, reg, *value) : board_->I2cRead(port, device, reg, value);
  };
  // The firmware's own register accesses take the internal path, which skips Settle and the flash
  // window. A reset that falls due thus does not take place in the middle of a running command.
  access.read_register = [this](std::uint32_t reg) { return InternalRead(reg); };
  access.write_register = [this](std::uint32_t reg, std::uint32_t value) { InternalWrite(reg, value); };
  // The firmware reaches a clause-22 PHY by clause-22 frames, which carry no
  // device: the command's device field is not used, the register is the
  // clause-22 one.
  const bool clause22_phy = FjelkDeviceInGroup(FJELK_DEVICES_MDIO_CLAUSE22, config_.device_id);
  access.read_phy = [this, clause22_phy](std::uint8_t phy, std::uint8_t device, std::uint16_t reg) {
    // A part that claims this PHY address answers in place of the model's own PHY registers, and
    // it gets the device field as given.
    if (MdioPart* part = OutsidePart(phy)) return part->MdioRead(device, reg);
    return PhyRegister(phy, clause22_phy ? kFjelkClause22Device : device, reg);
  };
  access.write_phy = [this, clause22_phy](std::uint8_t phy, std::uint8_t device, std::uint16_t reg,
                                          std::uint16_t v) {
    if (MdioPart* part = OutsidePart(phy)) return part->MdioWrite(device, reg, v);
    StorePhyRegister(phy, clause22_phy ? kFjelkClause22Device : device, reg, v);
  };
  access.phy_address = [this] {
    const std::uint32_t port = config_.firmware.port & 3u;
    // Each port has five bits from bit 5 on, so port 1 uses bits 14:10. The register is read at
    // every call, so software that rewrites it changes which PHY the firmware talks to.
    return static_cast<std::uint8_t>((Peek(0, kFjelkRegMdioPhyAddress) >> (5 * port + 5)) & 0x1F);
  };
  access.port_phy_address = [this](std::uint8_t port) {
    return static_cast<std::uint8_t>((Peek(0, kFjelkRegMdioPhyAddress) >> (5 * (port & 3u) + 5)) & 0x1F);
  };
  access.post_event = [this](FjelkEvent e) { PostEvent(std::move(e)); };
  access.test_signal = [this] { return PhyTestSignal(); };
  // A new EMP image: the reset shows in the reset status at once and takes
  // place after the delay of the reset control register (bits 5:0, 100 ms).
  access.emp_reset = [this] {
    constexpr std::uint64_t kEmpResetNs = 200'000'000;
    const std::uint64_t delay = std::uint64_t{Peek(0, kFjelkRegResetControl) & 0x3Fu} * 100'000'000;
    emp_reset_pending_ = true;
    // With the power-up value 8 in the reset control register the reset strikes after 800 ms and
    // is over at 1000 ms. A delay of 0 is raised to 1 ms, so the restart is left to a later Settle
    // and does not happen at once.
    emp_reset_at_ns_ = now_ns() + std::max<std::uint64_t>(delay, 1'000'000);
    reset_kind_ = FjelkReset::kGlobal;
    reset_done_ns_ = emp_reset_at_ns_ + kEmpResetNs;
  };
  // A state of the function's own to begin with; Attach replaces it with a sibling's when one is
  // already attached.
  adapter_ = std::make_shared<FjelkAdapterState>();
  firmware_ = std::make_unique<FjelkFirmware>(config_.firmware, adapter_, std::move(access));

  FjelkSwitchConfig fabric;
  fabric.pf_id = config_.firmware.pf_id;
  fabric.port = config_.firmware.port & 3u;
  fabric.mac = config_.firmware.mac;
  fabric.extra_vsis = config_.firmware.extra_vsis;
  // Capability 0x0041 carries the function's queue count, cut to 16 bits. A zero or missing entry
  // leaves the switch's default in force.
  for (const FjelkCapability& c : config_.firmware.function_capabilities)
    if (c.id == 0x0041 && c.number != 0) fabric.queue_count = static_cast<std::uint16_t>(std::min<std::uint32_t>(c.number, 0xFFFF));
  fabric.filters_ignore_vlan = config_.filters_ignore_vlan;
  switch_ = std::make_unique<FjelkSwitch>(fabric);
  // The firmware gets a bare pointer while the model keeps ownership. The call also installs the
  // default filters, so the switch must be fully configured by now.
  firmware_->SetSwitch(switch_.get());
  port_ = std::make_unique<FjelkPort>(*this);
  port_->config().plug = config_.loopback_plug;

  FjelkDatapathHost host;
  // Both DMA callbacks fail while the model is not attached to a machine, so queue work cannot
  // reach memory before Attach.
  host.read_dma = [this](std::uint64_t a, void* out, std::size_t n) { return ReadDma(a, out, n); };
  host.write_dma = [this](std::uint64_t a, const void* data, std::size_t n) { return WriteDma(a, data, n); };
  host.peek = [this](std::uint32_t reg) { return Peek(0, reg); };
  host.loopback = [this] {
    switch (port_->Loopback()) {
      case FjelkLoopback::kMac: return FjelkPortLoopback::kMac;
      case FjelkLoopback::kPhy: return FjelkPortLoopback::kPhy;
      case FjelkLoopback::kExternal: return FjelkPortLoopback::kExternal;
      default: return FjelkPortLoopback::kNone;
    }
  };
  host.link_up = [this] { return port_->LinkUp(); };
  host.lldp_frames = [this] { return port_->LldpFrames(); };
  host.max_frame = [this] { return firmware_->link().max_frame; };
  host.port_mac = [this] { return firmware_->config().port_mac; };
  // Hands out a copy, and an empty vector when the VSI has no key, so the datapath holds no
  // pointer into firmware state that a later command may replace.
  host.rss_key = [this](std::uint16_t vsi) {
    const std::vector<std::uint8_t>* key = firmware_->rss_key(vsi);
    return key != nullptr ? *key : std::vector<std::uint8_t>{};
  };
  host.rss_lut = [this](std::uint16_t vsi) {
    const std::vector<std::uint8_t>* lut = firmware_->rss_lut(false, vsi);
    // The table stored under the false flag wins; the one under the true flag is only the fallback
    // when the first is missing.
    if (lut == nullptr) lut = firmware_->rss_lut(true, vsi);
    return lut != nullptr ? *lut : std::vector<std::uint8_t>{};
  };
  host.port_sent = [this](const std::vector<std::uint8_t>& frame) { BackPressureFrame(frame.size()); };
  host.port_received = [this](const std::vector<std::uint8_t>& frame) { WakeUpFrame(frame); };
  FjelkDatapathConfig datapath;
  datapath.pf_id = config_.firmware.pf_id;
  datapath.port = config_.firmware.port & 3u;
  datapath_ = std::make_unique<FjelkDatapath>(datapath, *switch_, std::move(host));
  if (config_.loopback_line) datapath_->SetLoopbackLine(*config_.loopback_line);
  datapath_->SetPortTagPriority(config_.port_tag_priority);
  for (std::uint32_t q : config_.stuck_tx_queues) datapath_->SetStuckQueueEnable(true, q);
  for (std::uint32_t q : config_.stuck_rx_queues) datapath_->SetStuckQueueEnable(false, q);
  // Virtual functions of both device groups get no engine, so engine_ can be null and every use of
  // it has to test for that.
  if (!FjelkDeviceInGroup(FJELK_DEVICES_DERVOSK_VF, config_.device_id) &&
      !FjelkDeviceInGroup(FJELK_DEVICES_ROSKIM_VF, config_.device_id)) {
    FjelkEngineHost engine;
    engine.read_dma = [this](std::uint64_t a, void* out, std::size_t n) { return ReadDma(a, out, n); };
    engine.write_dma = [this](std::uint64_t a, const void* data, std::size_t n) { return WriteDma(a, data, n); };
    engine.read_sd = [this](std::uint32_t j) { return datapath_->Sd(j); };
    engine.write_sd = [this](std::uint32_t j, std::uint64_t v) { return datapath_->SetSd(j, v); };
    engine.hmc_fn_id = config_.firmware.pf_id;
    engine.port_mac = [this] { return firmware_->config().port_mac; };
    // Engine frames leave through the datapath, so the engine needs no path of its own to the
    // port.
    engine.transmit = [this](const std::vector<std::uint8_t>& frame) { datapath_->SendFromEngine(frame); };
    engine_ = std::make_unique<FjelkEngine>(config_.engine, std::move(engine));
  }
  // The configured values go straight into the map and bypass StorePhyRegister, so read-only masks
  // do not apply to them: this is how a read-only register gets its starting value.
  for (const FjelkPhyRegister& r : config_.phy_registers) phy_[PhyKey(r.phy, r.device, r.reg)] = r.value;
  if (config_.copper_cable) {
    // The copper ports' PHY reports a result code per pair.
    CopperTdrConfig cable = *config_.copper_cable;
    cable.pair_codes = FjelkDeviceInGroup(FJELK_DEVICES_DIAG_COPPER_PHY_REGISTERS, config_.device_id);
    tdr_ = std::make_unique<CopperTdr>(cable);
  }
}

// A plain register gets no hooks and simply keeps its value under the two masks. The others pass
// their region and offset on to OnRead and OnWrite, so one switch statement serves a whole group
// of registers, and the offset tells its members apart.
void FjelkModel::DefineRegion(std::uint32_t offset, const char* name, std::uint32_t value,
                              std::uint32_t read_only, std::uint32_t self_clearing, Region region) {
  Register reg;
  reg.name = name;
  reg.value = value;
  reg.read_only_mask = read_only;
  reg.self_clearing_mask = self_clearing;
  if (region != Region::kPlain) {
    reg.on_read = [this, region, offset](std::uint32_t stored) { return OnRead(region, offset, stored); };
    reg.on_write = [this, region, offset](std::uint32_t old_value, std::uint32_t written) {
      OnWrite(region, offset, old_value, written);
    };
  }
  Define(0, offset, std::move(reg));
}

// Runs in layers: the fixed table, the board and window registers, the admin queues and the
// interrupt and wake registers are defined first, then the power-up values are poked in. Values
// from the configuration come last, so they override everything set before them.
void FjelkModel::DefineRegisters() {
  for (const RegisterRow& r : kRegisters)
    DefineRegion(r.offset, r.name, r.value, r.read_only_mask, r.self_clearing_mask, r.region);
  board_->DefineRegisters(*this);
  indirect_->Define(*this);
  // Each queue set has a send and a receive queue with the same five registers. Only the region
  // differs, and it decides whether a write runs commands or delivers events.
  for (int set = 0; set < kFjelkQueueSets; ++set) {
    for (const auto* table : {&kFjelkAsqRegisters[set], &kFjelkArqRegisters[set]}) {
      const Region region = table == &kFjelkAsqRegisters[set] ? Region::kAsq : Region::kArq;
      for (std::uint32_t offset : {table->base_low, table->base_high, table->length, table->head, table->tail})
        DefineRegion(offset, "ADMIN_QUEUE", 0, 0, 0, region);
    }
  }
  DefineRetimerPins();
  DefineInterruptRegisters();
  DefineWakeAndBackPressure();
  // Power-up values that come from the configuration.
  Poke(0, kFjelkRegPortNumber, config_.firmware.port & 3u);
  Poke(0, kFjelkRegRequesterId, config_.firmware.pf_id);
  Poke(0, kFjelkRegFirmwareStatus, std::uint32_t{config_.firmware_status} << 16);
  Poke(0, 0x78E8C, config_.flash_debug ? 1u : 0u);
  // Bits 7:5 hold the same size code that Attach turns into 512 << code words, so 6 stands for
  // 32768 words. The two have to agree, or software would size the shadow RAM wrongly.
  Poke(0, kFjelkRegNvmStatus, 0x1u | 0x2000000u | (std::uint32_t{config_.shadow_ram_size_code & 7u} << 5));
  // The register holds the two id bytes in swapped order: part 0x20BA appears as 0xBA20.
  Poke(0, kFjelkRegFlashId, static_cast<std::uint32_t>((config_.flash_part_id >> 8) | ((config_.flash_part_id & 0xFF) << 8)));
  // The lock bit is read-only to software and is clear only in blank mode, the mode in which
  // FlashWritable lets writes through without the debug bit.
  Poke(0, kFjelkRegFlashControl, config_.blank_mode ? 0u : kFlashLocked);
  serial_.status = config_.serial_flash_status;
  // Bit 3 exposes the flash, bits 5:4 hold the doorbell setting and bits 8:6 the window's size
  // code. InFlashWindow and Write decode the same fields, so a change of layout must be made in
  // all three places.
  Poke(0, kFjelkRegBarControl,
       (config_.flash_exposed ? 0x8u : 0u) | (std::uint32_t{config_.pe_doorbell & 3u} << 4) |
           (std::uint32_t{config_.flash_bar_code & 7u} << 6));
  // A configured offset that matches no register gets a plain one at its dword address, so a
  // description can add registers the table lacks.
  for (const auto& [offset, value] : config_.register_values) {
    if (Find(0, offset) == nullptr) DefineRegion(offset & ~3u, "CONFIGURED", value, 0, 0, Region::kPlain);
    Poke(0, offset, value);
  }
}

// The interrupt registers: interrupt 0's throttling intervals, status
// control, linked list and cause enables, and per vector after the first its
// three throttling intervals and linked list. A vector beyond the function's
// MSI-X count (its firmware capability 0x0043) has reserved registers: they
// read 0 and ignore writes. Bits outside a register's fields are reserved.
void FjelkModel::DefineInterruptRegisters() {
  constexpr std::uint32_t kInterval = 0xFFF;     // 11:0
  constexpr std::uint32_t kListHead = 0x1FFF;    // 10:0 first queue, 12:11 its type
  constexpr std::uint32_t kPerVectorSlots = 512;
  // For a live register the bits outside the writable mask are read-only. A reserved one instead
  // clears each written bit by itself, so it reads 0 whatever is written.
  const auto define = [this](std::uint32_t offset, const char* name, std::uint32_t writable, bool reserved) {
    Register reg;
    reg.name = name;
    reg.read_only_mask = reserved ? 0 : ~writable;
    reg.self_clearing_mask = reserved ? 0xFFFFFFFFu : 0;
    Define(0, offset, std::move(reg));
  };
  for (std::uint32_t i = 0; i < 3; ++i) define(0x38000 + 0x80 * i, "INTERRUPT0_INTERVAL", kInterval, false);
  // The slot right after the three intervals at 0x38000, 0x38080 and 0x38100.
  define(0x38180, "RESERVED", 0, true);
  define(0x38400, "INTERRUPT0_STATUS_CONTROL", 0xC, false);     // 3:2 the interval index
  define(0x38500, "INTERRUPT0_LINKED_LIST", kListHead, false);
  define(0x38800, "INTERRUPT0_CAUSE_ENABLE", 0xF7F20000u, false);
  // Interrupt 0's cause (read to clear; bit 0 an event, bit 31 a software
  // cause) and control: enable (bit 0) with the software trigger (bit 2)
  // raises it, and the trigger bits clear themselves.
  constexpr std::uint32_t kTrigger = 0x5;
  Register cause;
  cause.name = "INTERRUPT0_CAUSE";
  // Software cannot set the cause by writing it; RaiseInterrupt pokes the bits in. Reading clears
  // them unless the configuration makes the cause stick.
  cause.read_only_mask = 0xFFFFFFFFu;
  cause.read_to_clear = !config_.interrupts.cause_sticks;
  Define(0, 0x38780, std::move(cause));
  Register control;
  control.name = "INTERRUPT0_CONTROL";
  control.self_clearing_mask = config_.interrupts.trigger_sticks ? 0 : 0xFFFFFFFFu;
  control.on_write = [this](std::uint32_t, std::uint32_t written) {
    // Both bits must come in the same write: 0x5 raises the interrupt, while 0x4 or 0x1 alone does
    // not.
    if ((written & kTrigger) == kTrigger) RaiseInterrupt(0);
  };
  Define(0, 0x38480, std::move(control));
  // Without capability 0x0043 the count stays 0: no vector controls are defined, and all
  // per-vector registers below are reserved.
  std::uint32_t vectors = 0;
  for (const FjelkCapability& c : config_.firmware.function_capabilities)
    if (c.id == 0x0043) vectors = c.number;
  // Vector n's control (n >= 1 at 0x34800 + 4(n - 1)): the same trigger.
  for (std::uint32_t n = 1; n < kPerVectorSlots && n < vectors; ++n) {
    Register vector;
    vector.name = "VECTOR_CONTROL";
    vector.self_clearing_mask = 0x4;
    vector.on_write = [this, n](std::uint32_t, std::uint32_t written) {
      if ((written & kTrigger) == kTrigger) RaiseInterrupt(n);
    };
    Define(0, 0x34800 + 4 * (n - 1), std::move(vector));
  }
  for (std::uint32_t n = 0; n < kPerVectorSlots; ++n) {
    // Slot n belongs to vector n + 1, as vector 0 has registers of its own. With 129 vectors the
    // slots 0 to 127 are live and those from 128 on are reserved.
    const bool reserved = n + 1 >= vectors;
    for (std::uint32_t i = 0; i < 3; ++i) define(0x30000 + 0x800 * i + 4 * n, "VECTOR_INTERVAL", kInterval, reserved);
    define(0x35000 + 4 * n, "VECTOR_LINKED_LIST", kListHead, reserved);
  }
}

// Delivers an interrupt the way the configuration space currently asks for: MSI-X when its enable
// bit is set, else MSI, which carries only vector 0. With neither enabled no message goes out. A
// message is a DMA write of the data to the programmed address.
void FjelkModel::RaiseInterrupt(std::uint32_t vector) {
  // The cause is recorded before the checks, so software that polls sees interrupt 0 even when the
  // message is lost, masked or not enabled.
  if (vector == 0) Poke(0, 0x38780, Peek(0, 0x38780) | 0x80000001u);
  if (function_ == nullptr || config_.interrupts.message_lost) return;
  const ConfigSpace& c = function_->config;
  // Bit 15 of the MSI-X control word is the enable.
  if ((c.Read(0x72, 2) & 0x8000) != 0) {
    // MSI-X: the vector's table entry (address, data, control bit 0 masked).
    const std::uint64_t entry = 16ull * vector;
    // Table entries are 16 bytes: address low, address high, data, control. Vector 3 starts at
    // 0x30.
    const std::uint64_t address = std::uint64_t{Peek(kFjelkMsixBar, entry + 4)} << 32 | Peek(kFjelkMsixBar, entry);
    const std::uint32_t data = Peek(kFjelkMsixBar, entry + 8);
    const bool masked = (Peek(kFjelkMsixBar, entry + 12) & 1) != 0;
    if (masked && !config_.interrupts.masked_delivers) {
      // A masked vector sends nothing and is noted in the pending array, 32 vectors to a dword.
      // Vector 40 sets bit 8 at offset 0x1004.
      const std::uint64_t pending = 0x1000 + 4ull * (vector / 32);
      Poke(kFjelkMsixBar, pending, Peek(kFjelkMsixBar, pending) | 1u << (vector % 32));
      return;
    }
    (void)WriteDma(address, &data, sizeof data);
  } else if (vector == 0 && (c.Read(0x52, 2) & 0x1) != 0) {
    // MSI splits its 64-bit address over 0x54 and 0x58 and has 16 bits of data at 0x5C, so two
    // bytes are written here, not four as for MSI-X.
    const std::uint64_t address = std::uint64_t{c.Read(0x58, 4)} << 32 | c.Read(0x54, 4);
    const std::uint16_t data = static_cast<std::uint16_t>(c.Read(0x5C, 2));
    (void)WriteDma(address, &data, sizeof data);
  }
}

// Lays out the configuration space from the configuration alone. The capabilities form a linked
// list at 0x40, 0x50, 0x70 and 0xA0: the second byte of each holds the offset of the next, and the
// 0 at 0xA1 ends it. Moving a block means changing the pointer before it and the offsets
// RaiseInterrupt reads.
void FjelkModel::ConfigureFunction(PciFunction& function, const FjelkModelConfig& config) {
  ConfigSpace& c = function.config;
  SetNetworkFunctionHeader(c, {config.device_id, config.revision, config.subsystem_vendor_id, config.subsystem_id, 0x0547, true, 0x40});
  // Power management.
  c.Set8(0x40, 0x01);
  c.Set8(0x41, 0x50);
  c.Set16(0x42, 0xC823);
  c.Set16(0x44, 0x0008);
  c.SetWriteMask(0x44, 2, 0x8103);
  // MSI: 64-bit, per-vector masking.
  c.Set8(0x50, 0x05);
  c.Set8(0x51, 0x70);
  c.Set16(0x52, 0x0180);
  // Bit 0 is the MSI enable. It takes a write only when msi_control_sticks is set; otherwise
  // software that turns MSI on reads back 0 and gets no message.
  c.SetWriteMask(0x52, 2, config.msi_control_sticks ? 0x0071 : 0x0070);
  c.SetWriteMask(0x54, 4, 0xFFFFFFFCu);
  c.SetWriteMask(0x58, 4, 0xFFFFFFFFu);
  c.SetWriteMask(0x5C, 2, 0xFFFF);
  // MSI-X: 129 vectors, table at 0 and pending bits at 0x1000 of BAR 3.
  c.Set8(0x70, 0x11);
  c.Set8(0x71, 0xA0);
  // The table size field holds the count less one, so 128 means 129 vectors.
  c.Set16(0x72, 128);
  // Bit 14, the function mask, can be written in either case; bit 15, the enable, only when
  // msi_control_sticks is set.
  c.SetWriteMask(0x72, 2, config.msi_control_sticks ? 0xC000 : 0x4000);
  // The low three bits of these two words name the BAR and the rest is the offset in it, which is
  // why the BAR number is simply merged in.
  c.Set32(0x74, 0x00000000u | kFjelkMsixBar);
  c.Set32(0x78, 0x00001000u | kFjelkMsixBar);
  // The PCI I/O register window (dwords 38 and 39).
  c.SetWriteMask(kFjelkConfigWindowAddress, 4, 0xFFFFFFFFu);
  c.SetWriteMask(kFjelkConfigWindowData, 4, 0xFFFFFFFFu);
  // PCI Express: endpoint, link capabilities and status.
  const std::uint16_t link = static_cast<std::uint16_t>((config.pcie_speed & 0xF) | (config.pcie_width & 0x3F) << 4);
  c.Set8(0xA0, 0x10);
  c.Set8(0xA1, 0x00);
  c.Set16(0xA2, 0x0002);
  c.Set32(0xA4, 0x00008CE2u);
  c.Set16(0xA8, 0x2810);
  c.SetWriteMask(0xA8, 2, 0x7CFF);
  c.Set32(0xAC, 0x0003F400u | 0x83u);
  c.Set16(0xB2, static_cast<std::uint16_t>(link | 0x1000));
  function.bars = {};
  // Both BARs are 64-bit, and such a BAR also takes up the register after its own, so BARs 1 and 4
  // are not free for other use.
  function.bars[0] = {BarDescription::Kind::kMemory64, kFjelkBar0Size, false};
  function.bars[kFjelkMsixBar] = {BarDescription::Kind::kMemory64, kFjelkMsixBarSize, false};
}

// Joins the model to its machine, then settles which adapter state it uses. Functions of one
// device share a flash, so the first to attach sets it up and each later one takes over that state
// and returns early.
void FjelkModel::Attach(Machine& machine, PciFunction& function) {
  RegisterFileModel::Attach(machine, function);
  if (!config_.wire_capture.empty()) datapath_->SetCaptureFile(machine.directory / config_.wire_capture);
  if (!config_.capture.empty()) datapath_->SetCaptureFile(config_.capture);
  firmware_->SetFunction(function.function);
  for (const auto& other : machine.functions) {
    // Only functions listed before this one can have set up the shared state, so the search ends
    // at the function itself.
    if (other.get() == &function) break;
    if (other->segment != function.segment || other->bus != function.bus || other->device != function.device)
      continue;
    // The same device may also carry functions of another model, for which the cast gives null. A
    // sibling that is not attached yet has no flash to share.
    auto* sibling = dynamic_cast<FjelkModel*>(other->model.get());
    if (sibling == nullptr || !sibling->attached_) continue;
    adapter_ = sibling->adapter_;
    // The firmware holds its own reference to the adapter state and must be moved over too, or it
    // would go on working with the one made in the constructor.
    firmware_->ShareAdapter(adapter_);
    shares_adapter_ = true;
    attached_ = true;
    return;
  }
  attached_ = true;
  std::shared_ptr<NvmImage> image = function.nvm;
  bool fresh = false;
  if (!image) {
    std::string error;
    // Without an image from the machine the model opens one with no path, filled with 0xFF like an
    // erased flash.
    image = NvmImage::Open({}, config_.flash_size, 0xFF, &error);
    fresh = true;
  } else if (std::error_code ec; image->dirty() || !std::filesystem::exists(image->path(), ec)) {
    // An image file that did not exist yet starts erased.
    fresh = image->Holds(0xFF, 0, image->size());
  }
  // The factory image goes only onto a flash found to be erased, so an image with contents of its
  // own is left as it is.
  if (fresh && config_.factory_image) {
    FjelkImageOptions options = config_.image;
    options.device_class = IsRoskim(config_.device_id) ? FjelkClass::kRoskim : FjelkClass::kDervosk;
    options.device_id = config_.device_id;
    // The size comes from the image itself, not from the configuration, so the built contents
    // match the flash they are written to.
    options.flash_size = static_cast<std::uint32_t>(image->size());
    options.shadow_ram_words = 512u << (config_.shadow_ram_size_code & 7u);
    options.firmware_major = config_.firmware.fw_major;
    options.firmware_minor = config_.firmware.fw_minor;
    const std::shared_ptr<const std::vector<std::uint8_t>> bytes = FjelkFactoryImage(options);
    image->Seed(0, bytes->data(), bytes->size());
  }
  adapter_->nvm.SetDeviceClass(IsRoskim(config_.device_id) ? FjelkClass::kRoskim : FjelkClass::kDervosk);
  adapter_->nvm.Attach(image, 512u << (config_.shadow_ram_size_code & 7u));
  adapter_->nvm.SetReadOnlyWords(config_.read_only_words);
}

// A register that was neither configured nor written reads all ones, the value an MDIO read gives
// when nothing drives the line.
std::uint16_t FjelkModel::StoredPhyRegister(std::uint8_t phy, std::uint8_t device, std::uint16_t reg) const {
  auto it = phy_.find(PhyKey(phy, device, reg));
  return it == phy_.end() ? 0xFFFF : it->second;
}

// Single entry for writes to the model's own PHY registers. The cable tester gets the first chance
// at its device; what it takes is not stored here.
void FjelkModel::StorePhyRegister(std::uint8_t phy, std::uint8_t device, std::uint16_t reg, std::uint16_t value) {
  if (tdr_ && device == CopperTdr::kDevice && tdr_->Write(reg, value)) return;
  // A first write creates the register at 0xFFFF, so its read-only bits stay 1 unless the
  // configuration gave it a value.
  std::uint16_t& stored = phy_.try_emplace(PhyKey(phy, device, reg), std::uint16_t{0xFFFF}).first->second;
  std::uint16_t kept = 0;
  for (const FjelkPhyReadOnly& r : config_.phy_read_only)
    if ((r.phy == phy || r.phy == kFjelkAnyPhy) && r.device == device && r.reg == reg) kept |= r.mask;
  // With 0x00FF stored and the low four bits read-only, writing 0x1230 leaves 0x123F. The masks of
  // all entries that match the register were combined above.
  stored = static_cast<std::uint16_t>((value & ~kept) | (stored & kept));
  // A PMA reset clears itself and puts the 10GBASE-T test control back to 0.
  if (device == kPhyPma && reg == kPhyControl && (stored & kPmaReset) != 0) {
    stored = static_cast<std::uint16_t>(stored & ~kPmaReset);
    phy_[PhyKey(phy, kPhyPma, kPhyTestControl10G)] = 0;
  }
}

// Looks through the registers of all PHY addresses, as the comparison leaves the address byte out:
// a test mode on any of them counts. The firmware asks this when it works out whether the link is
// up.
bool FjelkModel::PhyTestSignal() const {
  for (const auto& [key, value] : phy_) {
    if (value == 0xFFFF) continue;  // never written as a test setting
    const auto device = static_cast<std::uint8_t>(key >> 16);
    const auto reg = static_cast<std::uint16_t>(key);
    for (const PhyTestBits& t : kPhyTestBits)
      if (t.device == device && t.reg == reg && (value & t.mask) != 0) return true;
  }
  return false;
}

// The cable tester answers first for its registers. Otherwise the port may alter the stored value
// before it is returned; the null test covers reads made before the constructor has built the
// port.
std::uint16_t FjelkModel::PhyRegister(std::uint8_t phy, std::uint8_t device, std::uint16_t reg) const {
  if (std::uint16_t value = 0; tdr_ && device == CopperTdr::kDevice && tdr_->Read(reg, &value)) return value;
  const std::uint16_t stored = StoredPhyRegister(phy, device, reg);
  return port_ ? port_->PhyRead(phy, device, reg, stored) : stored;
}

// Register read for the firmware: the datapath is asked first, then the register file. There is no
// Settle, no engine, no flash window and no stuck bits, unlike in Read.
std::uint32_t FjelkModel::InternalRead(std::uint32_t offset) {
  std::uint32_t value = 0;
  if (datapath_ && datapath_->Read(offset, &value)) return value;
  return static_cast<std::uint32_t>(RegisterFileModel::Read(0, offset, 4));
}

void FjelkModel::InternalWrite(std::uint32_t offset, std::uint32_t value) {
  if (datapath_ && datapath_->Write(offset, value)) return;
  RegisterFileModel::Write(0, offset, 4, value);
}

// The one test behind each way of changing the flash: blank mode, or bit 0 of the debug control
// register, which software can set itself.
bool FjelkModel::FlashWritable() {
  return config_.blank_mode || (Peek(0, 0x78E8C) & 1u) != 0;
}

// Tells whether an access to BAR 0 falls in the flash window and gives its offset in the flash.
// The output is written only when the answer is true.
bool FjelkModel::InFlashWindow(std::uint64_t offset, unsigned width, std::uint64_t* flash_offset) {
  // The cached entry is missing until the constructor has looked it up, hence the fallback.
  const std::uint32_t control = bar_control_ != nullptr ? bar_control_->value : Peek(0, kFjelkRegBarControl);
  if ((control & 0x8u) == 0) return false;
  const std::uint32_t code = (control >> 6) & 7u;
  // The window starts at 8 MiB for the largest size code or doorbell setting 2, and at 4 MiB
  // otherwise. Code 6 with setting 0 covers 0x400000 to 0x7FFFFF.
  const std::uint64_t base = (code == 7 || ((control >> 4) & 3u) == 2) ? 0x800000u : 0x400000u;
  const std::uint64_t size = std::uint64_t{64 * 1024} << code;
  // The whole access must fit. One that runs over either edge is not split; it is treated as an
  // ordinary register access.
  if (offset < base || offset + width > base + size) return false;
  *flash_offset = offset - base;
  return true;
}

// Settle comes before anything is read, so a reset that has fallen due is visible in the very
// value returned. The first that claims the access answers: flash window, engine, datapath, then
// the register file.
std::uint64_t FjelkModel::Read(int bar, std::uint64_t offset, unsigned width) {
  std::lock_guard lock(state_mutex_);
  Settle();
  std::uint64_t at = 0;
  if (bar == 0 && InFlashWindow(offset, width, &at)) {
    std::uint8_t bytes[8] = {};
    adapter_->nvm.ReadFlash(static_cast<std::uint32_t>(at), std::span<std::uint8_t>(bytes, std::min(width, 8u)));
    std::uint64_t value = 0;
    // Puts the value together with the lowest address in the lowest byte, as Write takes it apart.
    for (unsigned i = 0; i < width && i < 8; ++i) value |= std::uint64_t{bytes[i]} << (8 * i);
    return value;
  }
  std::uint32_t served = 0;
  std::uint64_t value = 0;
  if (bar == 0 && width == 4 && engine_ && engine_->Read(static_cast<std::uint32_t>(offset), &served))
    value = served;
  else if (bar == 0 && width == 4 && offset < 0x400000 && datapath_->Read(static_cast<std::uint32_t>(offset), &served))
    value = served;
  else
    value = RegisterFileModel::Read(bar, offset, width);
  if (bar == 0 && width == 4 && !config_.stuck_bits.empty()) {
    // The pair holds the mask of the stuck bits and the value they show: mask 0x0F with value 0x05
    // turns 0xAB into 0xA5. The stored register is not changed, and reads through the flash window
    // have returned before this point.
    auto stuck = config_.stuck_bits.find(static_cast<std::uint32_t>(offset));
    if (stuck != config_.stuck_bits.end()) value = (value & ~std::uint64_t{stuck->second.first}) | stuck->second.second;
  }
  return value;
}

// The order of the checks decides who gets an address that several could claim: enabled engine
// doorbells, then the flash window, the engine's other registers, the datapath and at last the
// register file.
void FjelkModel::Write(int bar, std::uint64_t offset, unsigned width, std::uint64_t value) {
  std::lock_guard lock(state_mutex_);
  Settle();
  std::uint64_t at = 0;
  // With the engine's doorbells enabled (bits 5:4 of the BAR control 1 or
  // 2) and its control QP up, its QP and CQ doorbells are the engine's,
  // even where the flash window's default range covers them.
  if (bar == 0 && width == 4 && engine_ && engine_->cqp_done() &&
      FjelkEngine::IsDataDoorbell(static_cast<std::uint32_t>(offset))) {
    // The doorbell setting is read at each write, so software can turn the doorbells on or off at
    // run time.
    const std::uint32_t control = bar_control_ != nullptr ? bar_control_->value : Peek(0, kFjelkRegBarControl);
    const std::uint32_t doorbell = (control >> 4) & 3u;
    if ((doorbell == 1 || doorbell == 2) &&
        engine_->Write(static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(value)))
      return;
  }
  if (bar == 0 && InFlashWindow(offset, width, &at)) {
    // Byte programming through the window works only on an unlocked flash.
    if (FlashWritable()) {
      std::uint8_t bytes[8] = {};
      for (unsigned i = 0; i < width && i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
      adapter_->nvm.ProgramFlash(static_cast<std::uint32_t>(at), std::span<const std::uint8_t>(bytes, std::min(width, 8u)));
    }
    // A write into the window ends here even when the flash is locked; it is dropped and does not
    // fall through to a register.
    return;
  }
  if (bar == 0 && width == 4 && engine_ &&
      engine_->Write(static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(value)))
    return;
  if (bar == 0 && width == 4 && offset < 0x400000 &&
      datapath_->Write(static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(value)))
    return;
  RegisterFileModel::Write(bar, offset, width, value);
}

// Serves the register window in configuration space: one dword holds an address with an enable in
// bit 31, the other is the data. With 0x800B8120 as the address, a data read returns BAR 0 offset
// 0xB8120. A disabled window and any other offset read all ones.
std::uint32_t FjelkModel::ConfigWindowRead(std::uint32_t config_offset) {
  // Read below takes the same mutex again, so it must remain one that a thread may lock more than
  // once.
  std::lock_guard lock(state_mutex_);
  if (function_ == nullptr) return 0xFFFFFFFFu;
  const std::uint32_t address = function_->config.Read(kFjelkConfigWindowAddress, 4);
  if (config_offset == kFjelkConfigWindowAddress) return address;
  if (config_offset != kFjelkConfigWindowData || (address & 0x80000000u) == 0) return 0xFFFFFFFFu;
  return static_cast<std::uint32_t>(Read(0, address & 0x00FFFFFCu, 4));
}

// The address dword is stored with or without the enable bit. Data written while bit 31 is clear
// is dropped.
void FjelkModel::ConfigWindowWrite(std::uint32_t config_offset, std::uint32_t value) {
  std::lock_guard lock(state_mutex_);
  if (function_ == nullptr) return;
  if (config_offset == kFjelkConfigWindowAddress) {
    function_->config.Write(kFjelkConfigWindowAddress, 4, value);
    return;
  }
  const std::uint32_t address = function_->config.Read(kFjelkConfigWindowAddress, 4);
  if (config_offset == kFjelkConfigWindowData && (address & 0x80000000u) != 0)
    Write(0, address & 0x00FFFFFCu, 4, value);
}

// Claims only the dword of the data window; false leaves every other offset to the caller.
bool FjelkModel::ReadConfigRegister(std::uint32_t offset, unsigned width, std::uint32_t* value) {
  if (offset / 4 != kFjelkConfigWindowData / 4) return false;
  // Even a one-byte read performs the full register read with its side effects, so it clears a
  // read-to-clear register as a whole.
  const std::uint32_t dword = ConfigWindowRead(kFjelkConfigWindowData);
  *value = width >= 4 ? dword : (dword >> (8 * (offset % 4))) & ((1u << (8 * width)) - 1);
  return true;
}

bool FjelkModel::WriteConfigRegister(std::uint32_t offset, unsigned width, std::uint32_t value) {
  if (offset / 4 != kFjelkConfigWindowData / 4) return false;
  // Only whole dwords reach a register; narrower writes to the data dword are dropped.
  if (width == 4 && offset % 4 == 0) ConfigWindowWrite(kFjelkConfigWindowData, value);
  return true;
}

// Carries out what has fallen due since the last access. No timer drives the model: a reset takes
// effect when an access comes in at or after its time, so the steps must not assume that they run
// exactly on time.
void FjelkModel::Settle() {
  if (emp_reset_pending_ && now_ns() >= emp_reset_at_ns_) {
    emp_reset_pending_ = false;
    for (int set = 0; set < kFjelkQueueSets; ++set) ZeroQueueRegisters(set);
    // The flash is read again before the firmware restarts, so the restarted firmware finds the
    // new contents.
    adapter_->nvm.Reload();
    firmware_->EmpRestart();
    // The firmware needs its load time on top of the reset, so the load status shows ready only
    // later than the reset status shows idle.
    firmware_ready_ns_ = reset_done_ns_ + config_.firmware_load_ns;
  }
  firmware_->Tick();
  if (pf_reset_pending_ && now_ns() >= pf_reset_done_ns_) {
    pf_reset_pending_ = false;
    // Software polls bit 0 for the end of the reset, and it drops here, together with the clean-up
    // below and under the same lock.
    Poke(0, kFjelkRegPfControl, Peek(0, kFjelkRegPfControl) & ~1u);
    ZeroQueueRegisters(kFjelkPfSet);
    // The function's LAN state goes back to power-up: queues, cache table,
    // and the switch elements and filters software added.
    datapath_->Reset();
    if (engine_) engine_->Reset();
    // Takes the MAC the firmware holds now, and sets it before the reset as InstallDefaultFilters
    // does.
    switch_->SetMac(firmware_->config().mac);
    switch_->Reset();
  }
}

// Clears the state at once; what takes time is only what software can see. The reset status stays
// busy for the duration, and the load status for firmware_load_ns longer, during which
// ProcessSendQueue runs no commands.
void FjelkModel::StartReset(FjelkReset kind, std::uint64_t duration_ns) {
  std::lock_guard lock(state_mutex_);
  const std::uint64_t now = now_ns();
  reset_kind_ = kind;
  reset_done_ns_ = now + duration_ns;
  firmware_ready_ns_ = reset_done_ns_ + config_.firmware_load_ns;
  for (int set = 0; set < kFjelkQueueSets; ++set) ZeroQueueRegisters(set);
  firmware_->Restart();
  datapath_->Reset();
  if (engine_) engine_->Reset();
  adapter_->nvm.Reload();
  // A PF reset in progress finishes with the global one.
  if (pf_reset_pending_) pf_reset_done_ns_ = std::max(pf_reset_done_ns_, reset_done_ns_);
}

void FjelkModel::SetLink(const FjelkLinkState& link) {
  std::lock_guard lock(state_mutex_);
  firmware_->SetLink(link);
}

// Computes what a register shows from the stored value and the current time, so busy and ready
// states change without any event having to update them.
std::uint32_t FjelkModel::OnRead(Region region, std::uint32_t offset, std::uint32_t stored) {
  const std::uint64_t now = now_ns();
  switch (region) {
    case Region::kFlashControl: {
      // Both the grant and the serial data line depend on the request bit and a writable flash.
      // Whatever was stored in those two bits is masked out first, so software cannot fake a grant
      // by writing it.
      const bool granted = (stored & kFlashRequest) && FlashWritable();
      return (stored & ~(kFlashGrant | kSerialDataOut)) | (granted ? kFlashGrant : 0u) |
             (granted && serial_.data_out ? kSerialDataOut : 0u);
    }
    case Region::kCrell:
      // A command register preset by the description reads busy until a command is written.
      return adapter_->nvm.CrellRead(offset) | (offset == 0xB7020 ? stored : 0u);
    case Region::kResetStatus:
      // Gives the kind of the running reset until its end time, and 0 from then on.
      return now < reset_done_ns_ ? static_cast<std::uint32_t>(reset_kind_) : 0u;
    case Region::kFirmwareLoad:
      return now < firmware_ready_ns_ ? 0u : 0x18u;
    case Region::kTimer:
      // Microseconds in 32 bits, so the timer wraps after about 71 minutes and readers must
      // compare differences.
      return static_cast<std::uint32_t>(now / 1000);
    case Region::kLinkStatus: {
      // The four ports each have a register here, but only the one of this function's port reports
      // a link; the others read 0.
      if ((offset - kFjelkRegLinkStatus) / 4 != (config_.firmware.port & 3u)) return 0;
      const FjelkLinkState& link = firmware_->link();
      // Up needs both the link bit of the firmware's state and a port that says it is up. The
      // speed code is shown in bits 29:27 even while the link is down.
      const bool up = (link.link_info & 1u) != 0 && port_->LinkUp();
      return (up ? 0x40000000u : 0u) | (RegisterSpeedCode(link.speed) << 27);
    }
    default:
      return stored;
  }
}

// Runs the side effects of a register write. The hook is called with the written value, while
// anything read back through Peek is what the registers hold at that moment.
void FjelkModel::OnWrite(Region region, std::uint32_t offset, std::uint32_t /*old_value*/,
                         std::uint32_t written) {
  switch (region) {
    case Region::kSrControl: {
      if (written & kSrStart) {
        // The word address sits in bits 28:14: writing 0x4000C000 starts a read of word 3.
        const std::uint32_t word = (written >> 14) & 0x7FFFu;
        if (written & kSrWrite) {
          if (FlashWritable()) adapter_->nvm.WriteWord(word, static_cast<std::uint16_t>(Peek(0, kFjelkRegSrData)));
        } else {
          // A read fills only the upper half of the data register and leaves the lower half, where
          // software puts the data for a write.
          Poke(0, kFjelkRegSrData, std::uint32_t{adapter_->nvm.ReadWord(word)} << 16 | (Peek(0, kFjelkRegSrData) & 0xFFFFu));
        }
      }
      // The command finishes within the write, so the first poll already sees done. That also
      // holds for a write dropped because the flash is locked.
      Poke(0, kFjelkRegSrControl, Peek(0, kFjelkRegSrControl) | kSrDone);
      break;
    }
    case Region::kFlashControl:
      // The serial lines reach the part only while the request is granted.
      if ((written & kFlashRequest) && FlashWritable())
        SerialDrive((written & kSerialChipSelect) != 0, (written & kSerialClock) != 0, (written & kSerialDataIn) != 0);
      else
        SerialDrive(true, false, false);
      if (FlashWritable() && (written & kFlashBulkErase)) adapter_->nvm.EraseFlash(0, adapter_->nvm.flash_size());
      // The sector number is taken from bits 28:18 and multiplied up to a byte address. The erase
      // bits clear themselves, so each erase needs a write of its own.
      if (FlashWritable() && (written & kFlashSectorErase))
        adapter_->nvm.EraseFlash(((written >> 18) & 0x7FFu) * kFjelkSectorBytes, kFjelkSectorBytes);
      break;
    case Region::kCrell:
      adapter_->nvm.CrellWrite(offset, written, FlashWritable());
      // Clears the stored value, which OnRead merges into this register: a busy bit preset by the
      // configuration disappears with the first command.
      if (offset == 0xB7020) Poke(0, offset, 0);
      break;
    case Region::kEmpFlash:
      if ((written & 0x05000000u) == 0x05000000u && FlashWritable())
        if (!adapter_->nvm.RawProgramByte(written & 0xFFFFFFu, static_cast<std::uint8_t>(Peek(0, kFjelkRegEmpFlashData))))
          break;  // a byte the part did not take never reports done
      // Keeps the 24-bit address and replaces the command bits with done. The break above skips
      // this, so software waiting for a refused byte runs into its own timeout.
      Poke(0, kFjelkRegEmpFlashCommand, (Peek(0, kFjelkRegEmpFlashCommand) & 0xFFFFFFu) | kSrDone);
      break;
    case Region::kPfControl:
      // A second request while a PF reset is running is ignored and does not extend it.
      if ((written & 1u) && !pf_reset_pending_) {
        pf_reset_pending_ = true;
        pf_reset_done_ns_ = now_ns() + config_.pf_reset_ns;
        if (config_.global_reset_on_pf_reset_ns != 0) {
          const std::uint64_t duration = config_.global_reset_on_pf_reset_ns;
          // Cleared before the reset starts, so it happens once, on the first PF reset. StartReset
          // finds the PF reset already pending and moves its end to the later of the two.
          config_.global_reset_on_pf_reset_ns = 0;
          StartReset(FjelkReset::kGlobal, duration);
        }
      }
      break;
    case Region::kResetTrigger:
      if (written & 1u) StartReset(FjelkReset::kCore, config_.core_reset_ns);
      // When both bits are written the global reset runs second, and its kind and times replace
      // those of the core reset.
      if (written & 2u) StartReset(FjelkReset::kGlobal, config_.global_reset_ns);
      break;
    case Region::kMdioCommand:
      if (written & kMdioBusy) MdioCommand((offset - kFjelkRegMdioCommand) / 4, written);
      break;
    case Region::kAsq:
      // The offset does not say which set it belongs to, so it is compared with the registers of
      // each. A tail write starts the queue, and a write to one of the others lifts a stall.
      for (int set = 0; set < kFjelkQueueSets; ++set) {
        const FjelkQueueRegisters& r = kFjelkAsqRegisters[set];
        if (offset == r.tail) ProcessSendQueue(set);
        else if (offset == r.length || offset == r.base_low || offset == r.base_high || offset == r.head)
          stalled_[static_cast<std::size_t>(set)] = false;  // re-programmed: the firmware starts afresh
      }
      break;
    case Region::kArq:
      for (int set = 0; set < kFjelkQueueSets; ++set) {
        const FjelkQueueRegisters& r = kFjelkArqRegisters[set];
        // A new tail offers free slots and a new length may enable the queue; either can let
        // waiting events through.
        if (offset == r.tail || offset == r.length) DeliverEvents(set);
      }
      break;
    default:
      break;
  }
}

// Runs one MDIO frame within the register write. The command holds the clause in bit 31, the
// operation in 27:26, the PHY in 25:21 and the device in 20:16. The port only selects the data
// register; the PHY is found by its address.
void FjelkModel::MdioCommand(std::uint32_t port, std::uint32_t command) {
  const std::uint32_t data_reg = kFjelkRegMdioData + 4 * port;
  const auto phy = static_cast<std::uint8_t>((command >> 21) & 0x1F);
  const auto device = static_cast<std::uint8_t>((command >> 16) & 0x1F);
  const std::uint32_t operation = (command >> 26) & 3u;
  const bool clause45 = (command & 0x80000000u) != 0;
  auto read_into_data = [&](std::uint16_t value) {
    // Read data goes to the upper half and write data comes from the lower half, so a read leaves
    // the value prepared for the next write alone.
    Poke(0, data_reg, std::uint32_t{value} << 16 | (Peek(0, data_reg) & 0xFFFFu));
  };
  if (!clause45) {
    // Clause 22: the register sits where clause 45 puts the device.
    if (operation == 2) read_into_data(PhyRegister(phy, kFjelkClause22Device, device));
    // Clause 22 writes with operation 1 and reads with 2, and each frame carries its register.
    // Clause 45 below reads with 3 and needs an address frame first.
    if (operation == 1) StorePhyRegister(phy, kFjelkClause22Device, device, static_cast<std::uint16_t>(Peek(0, data_reg)));
    return;
  }
  // The latched address is kept per PHY and device, PHY 2 with device 1 under 0x201, so
  // alternating between two devices does not disturb either address.
  const std::uint32_t address_key = std::uint32_t{phy} << 8 | device;
  if (MdioPart* part = OutsidePart(phy)) {
    switch (operation) {
      case 0: c45_address_[address_key] = static_cast<std::uint16_t>(command & 0xFFFF); break;
      case 1: part->MdioWrite(device, c45_address_[address_key], static_cast<std::uint16_t>(Peek(0, data_reg))); break;
      case 3: read_into_data(part->MdioRead(device, c45_address_[address_key])); break;
      default: break;
    }
    return;
  }
  // The same three operations as above, on the model's own PHY registers and with
  // StorePhyRegister's rules for read-only bits.
  switch (operation) {
    case 0: c45_address_[address_key] = static_cast<std::uint16_t>(command & 0xFFFF); break;
    case 1: StorePhyRegister(phy, device, c45_address_[address_key], static_cast<std::uint16_t>(Peek(0, data_reg))); break;
    case 3: read_into_data(PhyRegister(phy, device, c45_address_[address_key])); break;
    default: break;
  }
}

// False when the function is not attached or the address is not backed by memory; callers treat
// both as a failed DMA.
bool FjelkModel::ReadDma(std::uint64_t address, void* out, std::size_t count) {
  return machine_ != nullptr && machine_->ReadPhysicalBlock(address, out, count);
}

bool FjelkModel::WriteDma(std::uint64_t address, const void* data, std::size_t count) {
  return machine_ != nullptr && machine_->WritePhysicalBlock(address, data, count);
}

// Puts both queues of a set back to disabled and empty. The stall goes as well, and events not yet
// delivered are lost, so after a reset the host sees only new ones.
void FjelkModel::ZeroQueueRegisters(int set) {
  for (const auto* r : {&kFjelkAsqRegisters[set], &kFjelkArqRegisters[set]})
    for (std::uint32_t offset : {r->base_low, r->base_high, r->length, r->head, r->tail}) Poke(0, offset, 0);
  stalled_[static_cast<std::size_t>(set)] = false;
  events_[static_cast<std::size_t>(set)].clear();
}

// Runs the commands between head and tail one after another: fetch the descriptor, fetch its
// buffer, let the firmware execute it, write the answer back and move the head. It ends when the
// ring is empty, the queue is disabled, the firmware is not ready or the queue has stalled.
void FjelkModel::ProcessSendQueue(int set) {
  const auto s = static_cast<std::size_t>(set);
  // A tail write made by a command the firmware is running is picked up by the running loop.
  if (processing_[s]) return;
  processing_[s] = true;
  const FjelkQueueRegisters& r = kFjelkAsqRegisters[set];
  // All queue registers are read anew on each pass, because the command just run may have changed
  // them or moved the tail.
  while (!stalled_[s] && now_ns() >= firmware_ready_ns_) {
    const std::uint32_t length = Peek(0, r.length);
    const std::uint32_t count = length & kFjelkQueueCountMask;
    if ((length & kFjelkQueueEnable) == 0 || count == 0) break;
    std::uint32_t head = Peek(0, r.head);
    const std::uint32_t tail = Peek(0, r.tail);
    // Equal head and tail mean an empty ring, so a ring of 32 slots holds at most 31 commands. An
    // index outside the ring stops the queue without an error.
    if (head >= count || tail >= count || head == tail) break;
    const std::uint64_t ring = std::uint64_t{Peek(0, r.base_high)} << 32 | Peek(0, r.base_low);
    const std::uint64_t slot = ring + std::uint64_t{kFjelkDescriptorBytes} * head;
    FjelkDescriptor command{};
    if (!ReadDma(slot, command.data(), command.size())) {
      stalled_[s] = true;  // the ring is not in memory: the firmware cannot go on
      break;
    }
    const bool has_buffer = (Get16(&command[0]) & kFjelkFlagBuffer) != 0;
    // The length field counts only with the buffer flag set; commands without a buffer may use
    // those bytes differently.
    const std::uint16_t data_length = has_buffer ? Get16(&command[4]) : 0;
    // The descriptor holds the upper half of the address first, at byte 24, and the lower half at
    // byte 28.
    const std::uint64_t buffer_address = std::uint64_t{Get32(&command[24])} << 32 | Get32(&command[28]);
    std::vector<std::uint8_t> buffer(data_length);
    FjelkOutcome outcome;
    std::uint16_t refused = 0;
    if (data_length > kFjelkMaxTransfer)
      refused = kFjelkRcInvalid;
    else if (data_length != 0 && !ReadDma(buffer_address, buffer.data(), buffer.size()))
      refused = kFjelkRcBadPointer;
    if (refused != 0) {
      // A command whose buffer is too long or cannot be read is answered without reaching the
      // firmware: its own bytes go back with the done, complete and error flags and the code at
      // byte 6.
      outcome.writeback = command;
      Put16(&outcome.writeback[0],
            static_cast<std::uint16_t>(Get16(&command[0]) | kFjelkFlagDone | kFjelkFlagComplete | kFjelkFlagError));
      Put16(&outcome.writeback[6], refused);
    } else {
      outcome = firmware_->Execute(set, command, buffer, has_buffer);
    }
    // Refused commands and those left without an answer are counted too, so both records show
    // everything taken from the ring.
    ++commands_processed_[s];
    opcodes_processed_[s].push_back(Get16(&command[2]));
    // The head stays where it is and nothing is written back, so to the host the command simply
    // hangs. Only re-programming the queue or a reset lifts the stall.
    if (outcome.kind == FjelkOutcome::Kind::kNoAnswer) {
      stalled_[s] = true;
      break;
    }
    if (outcome.kind == FjelkOutcome::Kind::kCriticalError) {
      // The error is shown in the length register, which the host has to look at, since this
      // command gets no write-back.
      Poke(0, r.length, Peek(0, r.length) | kFjelkQueueCritical);
      stalled_[s] = true;
      break;
    }
    // The data goes out before the descriptor and the head moves last, so a host that sees the
    // done flag or the new head finds the data in place. No more is written than the length the
    // host gave.
    if (outcome.write_data && !outcome.data.empty())
      WriteDma(buffer_address, outcome.data.data(), std::min<std::size_t>(outcome.data.size(), data_length));
    WriteDma(slot, outcome.writeback.data(), outcome.writeback.size());
    // Wraps at the end of the ring: with 32 slots, 31 is followed by 0.
    head = (head + 1) % count;
    Poke(0, r.head, head);
  }
  processing_[s] = false;
}

void FjelkModel::PostEvent(FjelkEvent event) {
  if (event.queue_set < 0 || event.queue_set >= kFjelkQueueSets) return;
  auto& queue = events_[static_cast<std::size_t>(event.queue_set)];
  if (queue.size() >= kEventBacklog) queue.pop_front();  // the firmware's backlog overflows
  // Read before the event is moved into the queue, as the moved-from event should not be used
  // afterwards.
  const int set = event.queue_set;
  queue.push_back(std::move(event));
  DeliverEvents(set);
}

// Hands waiting events to the host in the order they were posted. An event leaves the backlog only
// after its descriptor is out, so whenever the loop stops early it stays at the front for the next
// try.
void FjelkModel::DeliverEvents(int set) {
  auto& queue = events_[static_cast<std::size_t>(set)];
  const FjelkQueueRegisters& r = kFjelkArqRegisters[set];
  while (!queue.empty()) {
    const std::uint32_t length = Peek(0, r.length);
    const std::uint32_t count = length & kFjelkQueueCountMask;
    if ((length & kFjelkQueueEnable) == 0 || count == 0) return;
    // With 32 slots, head 0 and tail 31, the firmware can place 31 events in slots 0 to 30 and
    // then has to wait for the host to move the tail.
    std::uint32_t head = Peek(0, r.head) & kFjelkQueueCountMask;
    const std::uint32_t tail = Peek(0, r.tail);
    // The firmware may fill slots up to the tail, never onto it.
    if (head >= count || tail >= count || head == tail) return;
    const std::uint64_t ring = std::uint64_t{Peek(0, r.base_high)} << 32 | Peek(0, r.base_low);
    const std::uint64_t slot = ring + std::uint64_t{kFjelkDescriptorBytes} * head;
    // The host has filled the slot in advance with the buffer it offers, so the slot must be read
    // before it is overwritten with the event.
    FjelkDescriptor posted{};
    if (!ReadDma(slot, posted.data(), posted.size())) return;
    const bool slot_buffer = (Get16(&posted[0]) & kFjelkFlagBuffer) != 0;
    const std::size_t capacity = slot_buffer ? Get16(&posted[4]) : 0;
    const std::uint64_t buffer_address = std::uint64_t{Get32(&posted[24])} << 32 | Get32(&posted[28]);
    FjelkEvent& e = queue.front();
    FjelkDescriptor d = e.descriptor;
    // Data longer than the host's buffer is cut, and the length written below is that of the part
    // delivered, not of the whole event.
    const std::size_t n = std::min(e.data.size(), capacity);
    if (n != 0 && !WriteDma(buffer_address, e.data.data(), n)) return;
    Put16(&d[4], static_cast<std::uint16_t>(n));
    if (n != 0) Put16(&d[0], static_cast<std::uint16_t>(Get16(&d[0]) | kFjelkFlagBuffer));
    if (Get16(&d[6]) != 0) Put16(&d[0], static_cast<std::uint16_t>(Get16(&d[0]) | kFjelkFlagError));
    // Patches come last so that they can override the length and flags set above. A position
    // beyond the descriptor is ignored.
    for (const auto& [at, value] : e.patch)
      if (at < kFjelkDescriptorBytes) d[at] = value;
    WriteDma(slot, d.data(), d.size());
    head = (head + 1) % count;
    Poke(0, r.head, head);
    queue.pop_front();
  }
}

// ---------------------------------------------------------------------------
// Serial flash behind the bit-banged lines

void FjelkModel::SerialDrive(bool chip_select_high, bool clock, bool data_in) {
  // Acts as the flash part on the serial lines and is called for each write of the control
  // register. Input bits are taken on the rising clock edge and output bits change on the falling
  // one, highest bit first, so it works on changes against the remembered levels.
  SerialPort& p = serial_;
  if (chip_select_high && p.selected) {
    // Raising chip select ends the command, and only then do program, erase and status writes take
    // effect. The output line rests high.
    SerialFinish();
    p.selected = false;
    p.responding = false;
    p.data_out = true;
  } else if (!chip_select_high && !p.selected) {
    // A new selection starts on a byte boundary and forgets what is left of the last command.
    p.selected = true;
    p.shift = 0;
    p.bits = 0;
    p.received.clear();
    p.responding = false;
    p.out_bit = -1;
    p.response_index = 0;
  }
  if (p.selected && clock && !p.clock) {
    p.shift = static_cast<std::uint8_t>((p.shift << 1) | (data_in ? 1 : 0));
    if (++p.bits == 8) {
      p.bits = 0;
      if (!p.responding) {
        p.received.push_back(p.shift);
        const std::uint8_t op = p.received[0];
        const std::size_t n = p.received.size();
        // The reply starts once the command is complete: after the opcode for the id and status,
        // after three address bytes for a read, and after one more dummy byte for the fast read.
        p.responding = (op == 0x9F && n == 1) || (op == 0x05 && n == 1) || (op == 0x03 && n == 4) ||
                       (op == 0x0B && n == 5);
        p.out_bit = -1;
      }
    }
  } else if (p.selected && !clock && p.clock && p.responding) {
    // The index drops below 0 after bit 0 has gone out, so the next falling edge fetches another
    // byte. A read thus streams on for as long as the clock runs.
    if (p.out_bit < 0) {
      p.out_byte = SerialResponseByte();
      p.out_bit = 7;
    }
    p.data_out = ((p.out_byte >> p.out_bit) & 1) != 0;
    --p.out_bit;
  }
  // Stored last, since the edge tests above compare against the level of the previous call.
  p.clock = clock;
}

// Gives the next byte of the reply and counts it. The status repeats without end, the id has three
// bytes followed by 0xFF, and a read moves on by one address per byte.
std::uint8_t FjelkModel::SerialResponseByte() {
  SerialPort& p = serial_;
  const std::uint32_t i = p.response_index++;
  const std::uint8_t op = p.received[0];
  if (op == 0x05) return p.status;
  if (op == 0x9F) {
    // The third id byte is the power of two of the size: 8 MiB gives 23, or 0x17.
    std::uint8_t capacity = 0;
    while ((1u << capacity) < adapter_->nvm.flash_size()) ++capacity;
    const std::uint8_t id[3] = {static_cast<std::uint8_t>(config_.flash_part_id >> 8),
                                static_cast<std::uint8_t>(config_.flash_part_id), capacity};
    return i < 3 ? id[i] : 0xFF;
  }
  // Serves both read commands, as the dummy byte of the fast read comes after the address and is
  // not looked at.
  const std::uint32_t address = static_cast<std::uint32_t>(p.received[1]) << 16 |
                                static_cast<std::uint32_t>(p.received[2]) << 8 | p.received[3];
  return adapter_->nvm.FlashByte(address + i);
}

// Carries out a finished command that changes the part. It runs when chip select rises, so the
// whole command has been received, and n counts the opcode as well.
void FjelkModel::SerialFinish() {
  SerialPort& p = serial_;
  if (p.received.empty()) return;
  const std::uint8_t op = p.received[0];
  const std::size_t n = p.received.size();
  // Program and erase need the write enable given beforehand and no protection bit in the status.
  const bool may_change = p.write_enabled && (p.status & kSerialProtectBits) == 0;
  const std::uint32_t address = n >= 4 ? (static_cast<std::uint32_t>(p.received[1]) << 16 |
                                          static_cast<std::uint32_t>(p.received[2]) << 8 | p.received[3])
                                       : 0;
  switch (op) {
    case 0x06: p.write_enabled = true; return;
    // Enable and disable return here, past the line at the end that would clear the latch just
    // set.
    case 0x04: p.write_enabled = false; return;
    case 0x01:
      // The two lowest status bits cannot be written. This needs only the write enable, so a
      // protected part can have its protection bits cleared.
      if (p.write_enabled && n >= 2) p.status = static_cast<std::uint8_t>(p.received[1] & 0xFC);
      break;
    // Four bytes sent to 0x12FE land at 0x12FE, 0x12FF, 0x1200 and 0x1201. A command without data
    // runs no loop pass.
    case 0x02:
      // Page program: the address wraps within its 256-byte page.
      if (may_change)
        for (std::size_t k = 4; k < n; ++k)
          adapter_->nvm.ProgramFlashByte((address & ~0xFFu) | ((address + static_cast<std::uint32_t>(k - 4)) & 0xFFu), p.received[k]);
      break;
    // Each erase rounds the address down to its own block size, so a 64 KiB erase at 0x12345
    // clears 0x10000 to 0x1FFFF. A command with an incomplete address erases nothing.
    case 0x20: if (may_change && n >= 4) adapter_->nvm.EraseFlash(address & ~0xFFFu, 0x1000); break;
    case 0x52: if (may_change && n >= 4) adapter_->nvm.EraseFlash(address & ~0x7FFFu, 0x8000); break;
    case 0xD8: if (may_change && n >= 4) adapter_->nvm.EraseFlash(address & ~0xFFFFu, 0x10000); break;
    case 0xC7:
    case 0x60: if (may_change) adapter_->nvm.EraseFlash(0, adapter_->nvm.flash_size()); break;
    default: return;  // reads and ids change nothing
  }
  // The write enable is used up by one command, even one blocked by protection, so software has to
  // send it again before each program or erase.
  p.write_enabled = false;
}

}  // namespace sim
