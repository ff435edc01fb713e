// "model": {"kind": "tolva", ...}: the simulated 1G controller.
//
// Fields (all optional but device_id):
//   device_id            a 1G device id of a MAC type the model has a row for
//   subsystem_vendor_id, subsystem_id, revision
//   ports                1 (default) or more: multi-function header, second port's address bit
//   lan_function         STATUS bits 3:2 (default: the PCI function number)
//   pci_66mhz, bus_64bit, pcix_speed (0-3), pcix_command_mmrbc (0-3), pcix_designed_mmrbc (0-3)
//   nvm                  {"words": n, "spi_address_bits": 8|16, "mac": "00:a0:c9:10:20:30",
//                         "contents": {"0x08": "0x2468", ...}, "checksum": true,
//                         "grant": "normal"|"never", "grant_ns", "spi_write_ns",
//                         "microwire_write_ns", "eerd_ns", "autoread_ns", "autoread": "normal"|"never",
//                         "flash_update_ns" (Brenlo/Cuvat: one copy of the shadow into the flash),
//                         "present": "auto"|"never"|"always" (EECD bit 8: by word 0x12's signature, never,
//                         or whatever word 0x12 holds),
//                         "fail_word": n, "power_loss_word": n (the n-th word the NVM stores, from 1,
//                         does not land / loses the power; see TolvaModelConfig::nvm_steps)}
//   phy                  {"present": true, "id", "revision", "bus": "mdio"|"i2c", "i2c_address" (1-7),
//                         "autoneg_ns", "forced_link_ns", "mdic_ns", "mdic_stuck",
//                         "flop_after_ns", "flop_down_ns" (the link drops once that long after
//                         each link-up, for that long),
//                         "partner": {"present", "ability", "gig_full",
//                                     "idle_errors" (counted between two reads of register 10)},
//                         "registers": {"<page * 32 + register>": value},
//                         "ignored_writes": {"<page-0 register>": n} (the first write after
//                         each of the first n soft resets is dropped),
//                         "cable": the copper cable its cable test measures, as copper_tdr.h
//                         describes it (pairs, "measure_ms", "stuck"; tolva_phy_tdr.h),
//                         "live_when_off": false (types 13-17: the PHY still answers while CTRL
//                         bit 24 powers it down),
//                         "edpd_ignored": false (this maker's PHYs: energy-detect power-down,
//                         register 16 bits 9:8, never puts the PHY to sleep)}
//   module               hex bytes of a pluggable module's memory on the I2C bus (up to 512)
//   i2c_ns               how long one I2CCMD transfer takes
//   fiber_link           link up at 1000 full on rows without a copper PHY
//   master_disable_ns, master_stuck
//   fwsm, smbi_stuck, swesmbi_refused, sw_fw_sync_hold: {"mask", "ns"}, swflag_stuck
//   manc                 the manageability control register (0x5820) at power-up and after
//                        a global reset, as the firmware sets it (bit 18: the firmware
//                        owns the port)
//   pci_io_window        true: configuration dwords 0x98 (bit 31 enable | register offset) and
//                        0x9C (data) reach the registers on MAC types 23-27 and 30-35
//   host_interface       {"enabled", "memory_base", "answer": "normal"|"never"|"no_status",
//                         "answer_ns", "fw_reset_ns", "fw_mode_ns", "fw_reset": "normal"|"never",
//                         "fw_mode_after_reset", "fw_start_ns"}
//   shadow_ram           Pembrix/Zorpa flash and iNVM, see tolva_shadow_ram.h
//   hosmi                Hosmi family link mode, PCS, I2C pins, see tolva_hosmi.h
//   chipset_flash        Wobra/Stelp (19-27): the part behind the chipset flash controller, locked
//                        ranges, flash descriptor, cycle knobs, see tolva_chipset_flash.h
//   serial_flash         Hosmi family (28-32): a serial flash behind FLA (0x1C) and a window BAR,
//                        see tolva_serial_flash.h
//   mirabo               Brenlo/Cuvat (15-17): the flash part of the flash-emulated NVM, see tolva_mirabo.h
//   parallel_flash       the older types (1-12): a parallel flash behind BAR 1, see tolva_parallel_flash.h
//   datapath             frame-engine knobs, capture file, cable and the loopback line, see tolva_datapath.h
//   timesync             the 1588 clock: {"offset_ns", "rate_ppm"}, see ptp_clock_knobs.h
//   bcn_tag              Jarnel: {"inserted": true, "trim": 0}: the transmit BCN tag is inserted, a
//                        tagged frame loses its last trim bytes (see tolva_datapath.h)
//   interrupts           PCI Express rows: {"dead_causes", "message_data_xor", "control_sticks",
//                        "lost_vectors", "masked_vector_delivers"},
//                        see tolva_interrupts.h
//   breaker              chipset rows and Hosmi: {"present", "enable_bits", "filters_ignored"},
//                        see tolva_breaker.h
//   mailbox              {"vfs", "vf_reset_ns", "responder": true, "response_ns", "silent",
//                         "refuse_mac", "refuse_mode", "vf_mac": "02:11:22:33:44:55", "link": true,
//                         "drop": false (the PF's writes to the mailbox memory are lost)}
//   sriov                Jarnel: {"total_vfs": 1-8 (at most the mailbox's "vfs"), "first_vf_offset": 128,
//                        "vf_stride": 2, "switch_trim": bytes cut off frames switched from one function
//                        to another VF (0), "switch_corrupt": a byte of such frames flipped (false),
//                        "switch_stray": a stray copy of such a frame delivered first (false)}, the SR-IOV capability and its VFs, see tolva_sriov.h
//   faults               faulty cells: {"stuck_registers": [{"offset", "mask", "value"}],
//                        "stuck_packet_buffer": [{"dword", "mask", "value"}] (bits that read as value),
//                        "packet_buffer_flips": [{"dword", "mask"}] (the first read after the dword's
//                        content changed returns the mask bits inverted, once)}
//   serdes_partner       fiber/SerDes rows: {"sync": true, "config_words": false, "invalid": false},
//                        what RX_CONFIG_WORD shows of the partner
//   sobrant_page_wrong   Quenzal: the Sobrant page select reads back one more than was written
//   phy_needs_lanphypc   Wobra/Stelp: the PHY stays unreachable until software toggles LANPHYPC
//   device_reset_done    Hosmi family: STATUS bit 20 (device reset done) set at power-up
//   eee_indications      EEE control bits 29-31 (what the PHY and the partner do), as a dword
//   wake_status          wake-up status bits pending at power-up (write 1 to clear)
//   wake_stuck_bits      wake-up status bits the detector sets on every frame it sees (stuck)
//   thermal_alarms       Hosmi family: thermal status bits 0-1
//   thermal              Hosmi family: the sensor's alarms (tolva_thermal.h)
//   quindle              the manageability firmware's self-test (tolva_quindle.h)
// The last seven are also knobs a test turns while the model runs (TolvaModel::Set...).
// An NVM image of the function ("nvm": {"file", "size"}) backs the part (TolvaModel::BindImage).
#include <array>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "sdk/oxa/adapters/module0/ombel_device_ids.h"
#include "sim/devices/tolva_model.h"
#include "sim/pci.h"

namespace sim {

namespace {

std::array<std::uint8_t, 6> Mac(const Fields& f, const char* key, std::array<std::uint8_t, 6> fallback) {
  if (!f.Has(key)) return fallback;
  const std::string text = f.Text(key, "");
  std::array<std::uint8_t, 6> out{};
  unsigned values[6];
  char tail = 0;
  if (std::sscanf(text.c_str(), "%x:%x:%x:%x:%x:%x%c", &values[0], &values[1], &values[2], &values[3], &values[4],
                  &values[5], &tail) != 6)
    throw DescriptionError(f.PathOf(key), "expected an address like 00:a0:c9:10:20:30");
  for (std::size_t i = 0; i < 6; ++i) {
    if (values[i] > 0xFF) throw DescriptionError(f.PathOf(key), "address bytes are 00-ff");
    out[i] = static_cast<std::uint8_t>(values[i]);
  }
  return out;
}

void Nvm(const Fields& f, TolvaModelConfig& c) {
  f.Allow({"words", "spi_address_bits", "mac", "contents", "checksum", "grant", "grant_ns", "spi_write_ns",
           "microwire_write_ns", "eerd_ns", "autoread_ns", "autoread", "present", "fail_word",
           "power_loss_word", "flash_update_ns"});
  c.nvm_words = static_cast<std::uint32_t>(f.Unsigned("words", 0, 0x8000));
  c.spi_address_bits = static_cast<unsigned>(f.Unsigned("spi_address_bits", 8, 16));
  c.mac = Mac(f, "mac", c.mac);
  if (f.Has("contents")) {
    const nlohmann::json& words = f.Raw("contents");
    if (!words.is_object()) throw DescriptionError(f.PathOf("contents"), "expected {\"word\": value}");
    for (auto it = words.begin(); it != words.end(); ++it) {
      const std::string path = f.PathOf("contents") + "." + it.key();
      const auto at = ParseUnsigned(nlohmann::json(it.key()), path, 0x7FFF);
      c.nvm_contents[static_cast<std::uint32_t>(at)] = static_cast<std::uint16_t>(ParseUnsigned(*it, path, 0xFFFF));
    }
  }
  c.nvm_checksum = f.Boolean("checksum", true);
  const std::string grant = f.Text("grant", "normal");
  if (grant != "normal" && grant != "never") throw DescriptionError(f.PathOf("grant"), "expected normal or never");
  c.grant_never = grant == "never";
  c.grant_ns = f.Unsigned("grant_ns", c.grant_ns);
  c.spi_write_ns = f.Unsigned("spi_write_ns", c.spi_write_ns);
  c.microwire_write_ns = f.Unsigned("microwire_write_ns", c.microwire_write_ns);
  c.eerd_ns = f.Unsigned("eerd_ns", c.eerd_ns);
  c.autoread_ns = f.Unsigned("autoread_ns", c.autoread_ns);
  const std::string autoread = f.Text("autoread", "normal");
  if (autoread != "normal" && autoread != "never")
    throw DescriptionError(f.PathOf("autoread"), "expected normal or never");
  c.autoread_never = autoread == "never";
  const std::string present = f.Text("present", "auto");
  if (present != "auto" && present != "never" && present != "always")
    throw DescriptionError(f.PathOf("present"), "expected auto, never or always");
  c.eecd_present_never = present == "never";
  c.eecd_present_always = present == "always";
  c.nvm_steps.fail_word = static_cast<std::uint32_t>(f.Unsigned("fail_word", 0, 0xFFFFFFFFu));
  c.nvm_steps.power_loss_word = static_cast<std::uint32_t>(f.Unsigned("power_loss_word", 0, 0xFFFFFFFFu));
  c.flash_update_ns = f.Unsigned("flash_update_ns", c.flash_update_ns);
}

void Phy(const Fields& f, TolvaModelConfig& c) {
  f.Allow({"present", "id", "revision", "bus", "i2c_address", "autoneg_ns", "forced_link_ns", "mdic_ns",
           "mdic_stuck", "partner", "registers", "flop_after_ns", "flop_down_ns", "ignored_writes", "cable",
           "live_when_off", "edpd_ignored"});
  c.phy_present = f.Boolean("present", true);
  if (f.Has("id")) c.phy.id = static_cast<std::uint32_t>(f.Unsigned("id", 0, 0xFFFFFFFFu)) & 0xFFFFFFF0u;
  c.phy.revision = static_cast<std::uint8_t>(f.Unsigned("revision", 0, 0xF));
  const std::string bus = f.Text("bus", "mdio");
  if (bus != "mdio" && bus != "i2c") throw DescriptionError(f.PathOf("bus"), "expected mdio or i2c");
  c.phy_on_i2c = bus == "i2c";
  c.i2c_phy_address = static_cast<std::uint8_t>(f.Unsigned("i2c_address", 1, 7));
  c.phy.autoneg_ns = f.Unsigned("autoneg_ns", c.phy.autoneg_ns);
  c.phy.forced_link_ns = f.Unsigned("forced_link_ns", c.phy.forced_link_ns);
  c.phy.flop_after_ns = f.Unsigned("flop_after_ns", 0);
  c.phy.flop_down_ns = f.Unsigned("flop_down_ns", 0);
  c.mdic_ns = f.Unsigned("mdic_ns", c.mdic_ns);
  c.mdic_stuck = f.Boolean("mdic_stuck", false);
  c.phy_live_when_off = f.Boolean("live_when_off", false);
  c.phy.edpd_ignored = f.Boolean("edpd_ignored", false);
  if (f.Has("partner")) {
    Fields p(f.Raw("partner"), f.PathOf("partner"));
    p.Allow({"present", "ability", "gig_full", "idle_errors"});
    c.phy.partner.present = p.Boolean("present", true);
    c.phy.partner.ability = static_cast<std::uint16_t>(p.Unsigned("ability", c.phy.partner.ability, 0xFFFF));
    c.phy.partner.gig_full = p.Boolean("gig_full", true);
    c.phy.partner.idle_errors = static_cast<std::uint8_t>(p.Unsigned("idle_errors", 0, 0xFF));
  }
  if (f.Has("ignored_writes")) {
    const nlohmann::json& writes = f.Raw("ignored_writes");
    if (!writes.is_object()) throw DescriptionError(f.PathOf("ignored_writes"), "expected {\"register\": count}");
    for (auto it = writes.begin(); it != writes.end(); ++it) {
      const std::string path = f.PathOf("ignored_writes") + "." + it.key();
      const auto reg = ParseUnsigned(nlohmann::json(it.key()), path, 31);
      c.phy.ignored_writes[static_cast<std::uint8_t>(reg)] = static_cast<std::uint32_t>(ParseUnsigned(*it, path, 0xFFFFFFFFu));
    }
  }
  if (f.Has("cable")) c.phy.cable = ReadCopperTdr(Fields(f.Raw("cable"), f.PathOf("cable")));
  if (f.Has("registers")) {
    const nlohmann::json& regs = f.Raw("registers");
    if (!regs.is_object()) throw DescriptionError(f.PathOf("registers"), "expected {\"page * 32 + register\": value}");
    for (auto it = regs.begin(); it != regs.end(); ++it) {
      const std::string path = f.PathOf("registers") + "." + it.key();
      const auto key = ParseUnsigned(nlohmann::json(it.key()), path, 0xFFFFF);
      c.phy.registers[static_cast<std::uint32_t>(key)] = static_cast<std::uint16_t>(ParseUnsigned(*it, path, 0xFFFF));
    }
  }
}

void HostInterface(const Fields& f, TolvaModelConfig& c) {
  f.Allow({"enabled", "memory_base", "answer", "answer_ns", "fw_reset_ns", "fw_mode_ns", "fw_reset",
           "fw_mode_after_reset", "fw_start_ns"});
  c.host_enabled = f.Boolean("enabled", true);
  c.host_memory_base = f.Boolean("memory_base", true);
  const std::string answer = f.Text("answer", "normal");
  if (answer == "normal")
    c.host_answer = TolvaHostAnswer::kNormal;
  else if (answer == "never")
    c.host_answer = TolvaHostAnswer::kNever;
  else if (answer == "no_status")
    c.host_answer = TolvaHostAnswer::kNoStatus;
  else
    throw DescriptionError(f.PathOf("answer"), "expected normal, never or no_status");
  c.host_answer_ns = f.Unsigned("answer_ns", c.host_answer_ns);
  c.fw_reset_ns = f.Unsigned("fw_reset_ns", c.fw_reset_ns);
  c.fw_mode_ns = f.Unsigned("fw_mode_ns", c.fw_mode_ns);
  const std::string reset = f.Text("fw_reset", "normal");
  if (reset != "normal" && reset != "never") throw DescriptionError(f.PathOf("fw_reset"), "expected normal or never");
  c.fw_reset_never = reset == "never";
  c.fw_mode_after_reset = static_cast<std::uint8_t>(f.Unsigned("fw_mode_after_reset", 4, 7));
  c.fw_start_ns = f.Unsigned("fw_start_ns", c.fw_start_ns);
}

void Mailbox(const Fields& f, TolvaModelConfig& c) {
  f.Allow({"vfs", "vf_reset_ns", "responder", "response_ns", "silent", "refuse_mac", "refuse_mode", "vf_mac",
           "link", "drop"});
  c.vfs = static_cast<std::uint8_t>(f.Unsigned("vfs", c.vfs, 8));
  c.vf_reset_ns = f.Unsigned("vf_reset_ns", c.vf_reset_ns);
  c.pf_responder = f.Boolean("responder", true);
  c.pf_response_ns = f.Unsigned("response_ns", c.pf_response_ns);
  c.pf_silent = f.Boolean("silent", false);
  c.pf_refuse_mac = f.Boolean("refuse_mac", false);
  c.pf_refuse_mode = f.Boolean("refuse_mode", false);
  c.vf_mac = Mac(f, "vf_mac", c.vf_mac);
  c.vf_link = f.Boolean("link", true);
  c.pf_mailbox_drop = f.Boolean("drop", false);
}

// "faults": {"stuck_registers": [{"offset", "mask", "value"}],
//            "stuck_packet_buffer": [{"dword", "mask", "value"}],
//            "packet_buffer_flips": [{"dword", "mask"}]}
std::vector<TolvaFaultBits> FaultRows(const Fields& f, const char* key, const char* at_key, bool with_value,
                                      std::uint32_t at_limit) {
  std::vector<TolvaFaultBits> rows;
  if (!f.Has(key)) return rows;
  const nlohmann::json& list = f.Raw(key);
  if (!list.is_array()) throw DescriptionError(f.PathOf(key), "expected a list of cells");
  for (std::size_t i = 0; i < list.size(); ++i) {
    Fields row(list[i], f.PathOf(key) + "[" + std::to_string(i) + "]");
    if (with_value)
      row.Allow({at_key, "mask", "value"});
    else
      row.Allow({at_key, "mask"});
    TolvaFaultBits bits{};
    bits.at = static_cast<std::uint32_t>(row.RequiredUnsigned(at_key, at_limit));
    bits.mask = static_cast<std::uint32_t>(row.RequiredUnsigned("mask", 0xFFFFFFFFu));
    bits.value = with_value ? static_cast<std::uint32_t>(row.Unsigned("value", 0, 0xFFFFFFFFu)) : 0;
    rows.push_back(bits);
  }
  return rows;
}

void Faults(const Fields& f, TolvaFaultsConfig& c) {
  f.Allow({"stuck_registers", "stuck_packet_buffer", "packet_buffer_flips"});
  c.stuck_registers = FaultRows(f, "stuck_registers", "offset", true, 0x1FFFC);
  c.stuck_packet_buffer = FaultRows(f, "stuck_packet_buffer", "dword", true, 0xFFFFF);
  c.packet_buffer_flips = FaultRows(f, "packet_buffer_flips", "dword", false, 0xFFFFF);
}

}  // namespace

std::shared_ptr<DeviceModel> MakeTolvaModel(const Fields& f, PciFunction& function) {
  f.Allow({"kind", "device_id", "subsystem_vendor_id", "subsystem_id", "revision", "ports", "lan_function",
           "pci_66mhz", "bus_64bit", "pcix_speed", "pcix_command_mmrbc", "pcix_designed_mmrbc", "nvm", "phy",
           "module", "fiber_link", "master_disable_ns", "master_stuck", "fwsm", "smbi_stuck", "swesmbi_refused",
           "sw_fw_sync_hold", "swflag_stuck", "host_interface", "mailbox", "shadow_ram", "hosmi",
           "chipset_flash", "serial_flash", "mirabo", "parallel_flash", "pci_io_window", "sriov", "datapath",
           "i2c_ns", "serdes_partner", "sobrant_page_wrong", "phy_needs_lanphypc", "device_reset_done",
           "eee_indications", "wake_status", "wake_stuck_bits", "thermal_alarms", "faults", "timesync", "interrupts", "bcn_tag",
           "manc", "breaker", "thermal", "quindle", "lpi"});
  TolvaModelConfig c;
  if (f.Has("faults")) Faults(Fields(f.Raw("faults"), f.PathOf("faults")), c.faults);
  c.device_id = static_cast<std::uint16_t>(f.RequiredUnsigned("device_id", 0xFFFF));
  const TolvaRow* row = FindTolvaRow(OmbelMacTypeOfDeviceId(c.device_id));
  if (row == nullptr) throw DescriptionError(f.PathOf("device_id"), "not a 1G device id the model serves");
  c.phy.id = row->phy_id;
  c.subsystem_vendor_id = static_cast<std::uint16_t>(f.Unsigned("subsystem_vendor_id", 0, 0xFFFF));
  c.subsystem_id = static_cast<std::uint16_t>(f.Unsigned("subsystem_id", c.subsystem_id, 0xFFFF));
  c.revision = static_cast<std::uint8_t>(f.Unsigned("revision", 0, 0xFF));
  c.ports = static_cast<std::uint8_t>(f.Unsigned("ports", 1, 8));
  if (c.ports == 0) throw DescriptionError(f.PathOf("ports"), "must not be 0");
  c.lan_function = static_cast<std::uint8_t>(f.Unsigned("lan_function", function.function, 3));
  c.pci_66mhz = f.Boolean("pci_66mhz", false);
  c.bus_64bit = f.Boolean("bus_64bit", false);
  c.pcix_speed = static_cast<std::uint8_t>(f.Unsigned("pcix_speed", 0, 3));
  c.pcix_command_mmrbc = static_cast<std::uint8_t>(f.Unsigned("pcix_command_mmrbc", 0, 3));
  c.pcix_designed_mmrbc = static_cast<std::uint8_t>(f.Unsigned("pcix_designed_mmrbc", 0, 3));
  if (f.Has("nvm")) Nvm(Fields(f.Raw("nvm"), f.PathOf("nvm")), c);
  if (f.Has("phy")) Phy(Fields(f.Raw("phy"), f.PathOf("phy")), c);
  if (f.Has("module")) {
    const std::string bytes = ParseHexBytes(f.Raw("module"), f.PathOf("module"));
    if (bytes.size() > 512) throw DescriptionError(f.PathOf("module"), "a module holds 512 bytes");
    c.module_bytes.assign(bytes.begin(), bytes.end());
    if (c.module_bytes.empty()) c.module_bytes.assign(512, 0xFF);
  }
  c.i2c_ns = f.Unsigned("i2c_ns", c.i2c_ns);
  c.fiber_link = f.Boolean("fiber_link", false);
  if (f.Has("serdes_partner")) {
    Fields p(f.Raw("serdes_partner"), f.PathOf("serdes_partner"));
    p.Allow({"sync", "config_words", "invalid"});
    c.serdes_sync = p.Boolean("sync", c.serdes_sync);
    c.serdes_config_words = p.Boolean("config_words", c.serdes_config_words);
    c.serdes_invalid = p.Boolean("invalid", c.serdes_invalid);
  }
  c.sobrant_page_wrong = f.Boolean("sobrant_page_wrong", false);
  c.phy_needs_lanphypc = f.Boolean("phy_needs_lanphypc", false);
  c.device_reset_done = f.Boolean("device_reset_done", false);
  c.eee_indications = static_cast<std::uint32_t>(f.Unsigned("eee_indications", 0, 0xFFFFFFFFu));
  if ((c.eee_indications & ~0xE0000000u) != 0)
    throw DescriptionError(f.PathOf("eee_indications"), "only bits 29-31 report the EEE state");
  c.wake_status = static_cast<std::uint32_t>(f.Unsigned("wake_status", 0, 0xFFFFFFFFu));
  c.wake_stuck_bits = static_cast<std::uint32_t>(f.Unsigned("wake_stuck_bits", 0, 0xFFFFFFFFu));
  c.thermal_alarms = static_cast<std::uint32_t>(f.Unsigned("thermal_alarms", 0, 3));
  if (f.Has("thermal")) ParseTolvaThermal(Fields(f.Raw("thermal"), f.PathOf("thermal")), c.thermal);
  if (f.Has("lpi")) ParseTolvaLpi(Fields(f.Raw("lpi"), f.PathOf("lpi")), c.lpi);
  if (f.Has("quindle")) ParseTolvaQuindle(Fields(f.Raw("quindle"), f.PathOf("quindle")), c.quindle);
  c.master_disable_ns = f.Unsigned("master_disable_ns", c.master_disable_ns);
  c.master_stuck = f.Boolean("master_stuck", false);
  c.fwsm = static_cast<std::uint32_t>(f.Unsigned("fwsm", 0, 0xFFFFFFFFu));
  c.manc = static_cast<std::uint32_t>(f.Unsigned("manc", 0, 0xFFFFFFFFu));
  c.smbi_stuck = f.Boolean("smbi_stuck", false);
  c.swesmbi_refused = f.Boolean("swesmbi_refused", false);
  if (f.Has("sw_fw_sync_hold")) {
    Fields h(f.Raw("sw_fw_sync_hold"), f.PathOf("sw_fw_sync_hold"));
    h.Allow({"mask", "ns"});
    c.sw_fw_sync_hold_mask = static_cast<std::uint16_t>(h.RequiredUnsigned("mask", 0xFFFF));
    c.sw_fw_sync_hold_ns = h.RequiredUnsigned("ns");
  }
  c.swflag_stuck = f.Boolean("swflag_stuck", false);
  c.pci_io_window = f.Boolean("pci_io_window", true);
  if (f.Has("host_interface")) HostInterface(Fields(f.Raw("host_interface"), f.PathOf("host_interface")), c);
  if (f.Has("datapath")) ParseTolvaDatapath(Fields(f.Raw("datapath"), f.PathOf("datapath")), c.datapath);
  if (f.Has("bcn_tag")) {
    Fields b(f.Raw("bcn_tag"), f.PathOf("bcn_tag"));
    b.Allow({"inserted", "trim"});
    c.datapath.bcn_tag_inserted = b.Boolean("inserted", true);
    c.datapath.bcn_tag_trim = static_cast<std::uint32_t>(b.Unsigned("trim", 0, 64));
  }
  if (f.Has("interrupts")) ParseTolvaInterrupts(Fields(f.Raw("interrupts"), f.PathOf("interrupts")), c.interrupts);
  if (f.Has("breaker")) ParseTolvaBreaker(Fields(f.Raw("breaker"), f.PathOf("breaker")), c.breaker);
  if (f.Has("timesync")) c.timesync = ParsePtpClockKnobs(Fields(f.Raw("timesync"), f.PathOf("timesync")));
  if (f.Has("mailbox")) Mailbox(Fields(f.Raw("mailbox"), f.PathOf("mailbox")), c);
  if (f.Has("shadow_ram")) ParseTolvaShadowRam(Fields(f.Raw("shadow_ram"), f.PathOf("shadow_ram")), c.shadow_ram);
  if (f.Has("hosmi")) ParseTolvaHosmi(Fields(f.Raw("hosmi"), f.PathOf("hosmi")), c);
  if (f.Has("chipset_flash")) {
    if (row->first_type < 19 || row->last_type > 27)
      throw DescriptionError(f.PathOf("chipset_flash"), "only the Wobra/Stelp rows have a chipset flash controller");
    ParseTolvaChipsetFlash(Fields(f.Raw("chipset_flash"), f.PathOf("chipset_flash")), c.chipset_flash);
  }
  if (f.Has("serial_flash")) {
    if (!TolvaTakesSerialFlash(row->first_type))
      throw DescriptionError(f.PathOf("serial_flash"), "a serial flash bench sits on the Hosmi family (types 28-32)");
    const Fields s(f.Raw("serial_flash"), f.PathOf("serial_flash"));
    s.Allow({"flash", "grant", "grant_ns"});
    ParseTolvaSerialFlash(s, c.serial_flash);
  }
  if (f.Has("parallel_flash")) {
    if (!TolvaTakesParallelFlash(row->first_type))
      throw DescriptionError(f.PathOf("parallel_flash"), "a parallel flash sits on the older types (1-12)");
    ParseTolvaParallelFlash(Fields(f.Raw("parallel_flash"), f.PathOf("parallel_flash")), c.parallel_flash);
  }
  if (f.Has("mirabo")) {
    if (!TolvaTakesMirabo(row->first_type))
      throw DescriptionError(f.PathOf("mirabo"), "the Mirabo flash sits on Brenlo and the Cuvat types (15-17)");
    ParseTolvaMirabo(Fields(f.Raw("mirabo"), f.PathOf("mirabo")), c.mirabo);
  }

  if (f.Has("sriov")) {
    if (row->first_type != 29)
      throw DescriptionError(f.PathOf("sriov"), "SR-IOV belongs to the Jarnel row (type 29)");
    if (f.Has("serial_flash"))
      throw DescriptionError(f.PathOf("sriov"), "the VF memory and a serial flash window both want BAR 1");
    const Fields s(f.Raw("sriov"), f.PathOf("sriov"));
    s.Allow({"total_vfs", "first_vf_offset", "vf_stride", "switch_trim", "switch_corrupt", "switch_stray"});
    c.sriov.total_vfs = static_cast<std::uint16_t>(s.Unsigned("total_vfs", 8, 8));
    if (c.sriov.total_vfs == 0 || c.sriov.total_vfs > c.vfs)
      throw DescriptionError(s.PathOf("total_vfs"), "1 to the mailbox's VF count");
    c.sriov.first_vf_offset = static_cast<std::uint16_t>(s.Unsigned("first_vf_offset", 0x80, 0xFFFF));
    c.sriov.vf_stride = static_cast<std::uint16_t>(s.Unsigned("vf_stride", 2, 0xFFFF));
    c.sriov.switch_trim = static_cast<std::uint32_t>(s.Unsigned("switch_trim", 0, 0x4000));
    c.sriov.switch_corrupt = s.Boolean("switch_corrupt", false);
    c.sriov.switch_stray = s.Boolean("switch_stray", false);
  }

  std::shared_ptr<TolvaModel> model;
  try {
    model = std::make_shared<TolvaModel>(c, function.nvm);
  } catch (const std::invalid_argument& e) {
    throw DescriptionError(f.path(), e.what());
  }
  if (function.nvm) {
    try {
      model->BindImage(function.nvm);
    } catch (const std::invalid_argument& e) {
      throw DescriptionError(f.path(), e.what());
    }
  }
  TolvaModel::ConfigureFunction(function, c, *row);
  return model;
}

}  // namespace sim
