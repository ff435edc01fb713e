// Reading a 10G function's "model" object of a machine description.
#include <string>

#include "sdk/oxa/adapters/module3/varn_device_ids.h"
#include "sim/devices/varn_model.h"
#include "sim/devices/varn_module_catalog.h"
#include "sim/nvm_image.h"
#include "sim/pci.h"

namespace sim {

namespace {

std::array<std::uint8_t, 6> VarnDescriptionMacField(const Fields& f, const char* key,
                                                    std::array<std::uint8_t, 6> fallback) {
  if (!f.Has(key)) return fallback;
  const std::string bytes = ParseHexBytes(f.Raw(key), f.PathOf(key));
  if (bytes.size() != 6) throw DescriptionError(f.PathOf(key), "expected 6 bytes");
  std::array<std::uint8_t, 6> mac{};
  for (std::size_t i = 0; i < 6; ++i) mac[i] = static_cast<std::uint8_t>(bytes[i]);
  return mac;
}

bool PowerOfTwo(std::uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }

// "bypass": {"settings0", "settings1", "status1" (page 1 bits 26-28), "eeprom"
// (hex bytes from address 0), "store_ms", "eeprom_ms", "log_head"}: a bypass controller.
VarnBypassConfig ReadVarnBypass(const Fields& f) {
  f.Allow({"settings0", "settings1", "status1", "eeprom", "store_ms", "eeprom_ms", "log_head"});
  VarnBypassConfig c;
  c.present = true;
  c.settings0 = static_cast<std::uint32_t>(f.Unsigned("settings0", 0, 0x1FFFFFFF));
  c.settings1 = static_cast<std::uint32_t>(f.Unsigned("settings1", 0, 0x3FFFFFF));
  c.status1 = static_cast<std::uint32_t>(f.Unsigned("status1", 0, 0x1C000000));
  if (f.Has("eeprom")) {
    const std::string bytes = ParseHexBytes(f.Raw("eeprom"), f.PathOf("eeprom"));
    if (bytes.size() > 256) throw DescriptionError(f.PathOf("eeprom"), "at most 256 bytes");
    for (std::size_t i = 0; i < bytes.size(); ++i) c.eeprom[i] = static_cast<std::uint8_t>(bytes[i]);
  }
  c.store_ns = f.Unsigned("store_ms", c.store_ns / 1'000'000, 60'000) * 1'000'000;
  c.eeprom_ns = f.Unsigned("eeprom_ms", c.eeprom_ns / 1'000'000, 60'000) * 1'000'000;
  c.log_head = static_cast<std::uint8_t>(f.Unsigned("log_head", 0, 255));
  return c;
}

}  // namespace

// "model": {
//   "kind": "varn", "device_id": "0x5C25" (required: a physical function of one
//   of the six MAC types), "subsystem_vendor_id", "subsystem_id", "revision",
//   SPI EEPROM parts (Sulvek, Frandle): "eeprom_words" (64-32768, a power of
//   two), "eeprom_address_bits" (8, at most 256 words; or 16), "eeprom_page_words",
//   "eeprom_present" (EEC bit 8); Shadow RAM parts: "flash_size" (at least two
//   banks: 4 KB on Yarvel, 16 KB on the Mendo family), "no_valid_bank";
//   "factory_image" (an erased new NVM gets the default image), "image":
//   {"mac": "02 1f 5a 10 00 00", "mac1": port 1's, "pba": ["0x2041", "0x3B07"],
//   "etrack_id", "nvm_version", "device_caps"},
//   "lan_id" (STATUS bits 2-3; default the function number), "port_swap",
//   "factps" (other bits of the function-active register), "fwsm", "manc",
//   "msix_vectors", "pcie_speed", "pcie_width", "completion_timeout_range",
//   "transactions_pending", "counter_start",
//   knobs: "firmware_sync_bits", "smbi_stuck", "regsmp_stuck", "grant_stuck",
//   "eerd_stuck", "eerd_stuck_word" (EERD reads of that word never finish),
//   "master_stuck", "host_interface_enabled",
//   "host_interface_silent", "host_interface_no_status", "host_interface_status",
//   "host_interface_oversize", "commit_never_done", "nvm_write_fail_at" (the
//   n-th NVM word programmed since power-up does not take), "nvm_power_loss_at"
//   (the power is lost at the n-th word: the adapter completes nothing more),
//   flash: "flash_present", "flash_jedec" (0xMMTTCC), "flash_size_register" (value of
//   0x110F4 / 0x11048), "flash_busy_stuck", "register_5010_writable"; EEPROM parts
//   take "flash_size" for their separate flash part (default 128 KB, memory only);
//   firmware: "unprotected", "recovery", "firmware_corrupt", "overheat",
//   "wake_stuck_bits" (Frandle and later: wake-up status bits the detector sets on every frame),
//   "tampered_module", "refuse_apply", "silent_counter", "update_behavior",
//   "lock_preset", "flash_request_us", "activate_ms"; "image": {"layout": "full"
//   (varn_factory.cpp) or "plain", "free_area_units"},
//   timings: "eerd_us", "eeprom_write_cycle_us", "host_interface_us", "commit_ms",
//   "master_disable_us",
//   mailbox (Frandle and later): "mailbox_peer" ("silent": no PF-driver stand-in,
//   "answer", "nack"), "vf_mac" (VF n's address: this one plus n in the last
//   byte), "mailbox_answer_us", "mailbox_drop" (the shared memory keeps no
//   word written to it),
//   the port's link partner: "link_partner" (varn_tables.h),
//   auto-negotiation control, LEDs and MAC reset time: "link" (varn_link.h),
//   Skimmet table (Frandle and later): "skimmet_stuck" (never finishes an
//   initialisation), "skimmet_init_us", "skimmet_command_us",
//   a bypass controller on the SDP pins (Frandle, Yarvel): "bypass" (see
//   ReadVarnBypass), a thermal chip at 0xF8 on the two-wire bus:
//   "thermal_sensor" (its four temperatures, hex bytes), the frame path's
//   knobs: "datapath" (varn_datapath.h), the 1588 clock: "timesync"
//   (ptp_clock_knobs.h), the tested registers and packet buffer: "storage"
//   (varn_storage.h), "manageability" (0x42D0 bit 0 at power-up),
//   NVM and health knobs: "bank_stuck_after" (after that many Shadow RAM
//   commits since power-up none flips EEC bit 25), "lost_write_word" (Shadow RAM parts: that word's writes store
//   nothing), "fan_failed" (the fan device's SDP1 fan line), the
//   interrupt block's knobs and MSI capability: "interrupts" (varn_interrupts.h) }
// The functions of one adapter share function 0's NVM and semaphores, and
// take from function 0 the fields of those (EEPROM and flash, image, fwsm,
// firmware_sync_bits, the stuck semaphores and grant, the commit); the other
// fields are each function's own. Only function 0 names the "nvm" image.
std::shared_ptr<DeviceModel> MakeVarnModel(const Fields& f, PciFunction& function) {
  f.Allow({"kind", "ipsec", "device_id", "subsystem_vendor_id", "subsystem_id", "revision", "eeprom_words",
           "eeprom_address_bits", "eeprom_page_words", "eeprom_present", "flash_size", "no_valid_bank",
           "factory_image", "image", "lan_id", "port_swap", "factps", "fwsm", "manc", "msix_vectors", "pcie_speed",
           "pcie_width", "completion_timeout_range", "transactions_pending", "counter_start",
           "firmware_sync_bits", "smbi_stuck", "regsmp_stuck", "grant_stuck", "eerd_stuck", "eerd_stuck_word",
           "master_stuck",
           "host_interface_enabled", "host_interface_silent", "host_interface_no_status", "host_interface_status",
           "host_interface_oversize", "commit_never_done", "nvm_write_fail_at", "nvm_power_loss_at", "eerd_us", "eeprom_write_cycle_us",
           "host_interface_us", "commit_ms", "master_disable_us", "flash_present", "flash_jedec",
           "flash_size_register", "unprotected", "recovery", "firmware_corrupt", "overheat", "wake_stuck_bits", "tampered_module",
           "refuse_apply", "silent_counter", "update_behavior", "lock_preset", "flash_busy_stuck",
           "register_5010_writable", "flash_request_us", "activate_ms", "mailbox_peer", "vf_mac",
           "mailbox_answer_us", "link_partner", "skimmet_stuck", "skimmet_init_us", "skimmet_command_us", "phys", "outside_parts", "i2c_parts", "phy_silent", "mdio_command_us", "module_present", "module",
           "module_serial_id", "module_diagnostics", "i2c_register_device", "i2c_stuck", "i2c_stretch_us",
           "i2c_grant", "link", "bypass", "thermal_sensor", "mendoem", "retimer", "datapath", "timesync",
           "storage", "manageability", "bank_stuck_after", "lost_write_word", "fan_failed", "interrupts",
           "mailbox_drop"});
  VarnModelConfig c;
  c.device_id = static_cast<std::uint16_t>(f.RequiredUnsigned("device_id", 0xFFFF));
  const VarnRow* row = FindVarnRow(c.device_id);
  if (row == nullptr) throw DescriptionError(f.PathOf("device_id"), "not a 10G physical function's device id");
  c.subsystem_vendor_id = static_cast<std::uint16_t>(f.Unsigned("subsystem_vendor_id", 0, 0xFFFF));
  c.subsystem_id = static_cast<std::uint16_t>(f.Unsigned("subsystem_id", c.subsystem_id, 0xFFFF));
  c.revision = static_cast<std::uint8_t>(f.Unsigned("revision", c.revision, 0xFF));
  c.eeprom_words = static_cast<std::uint32_t>(f.Unsigned("eeprom_words", c.eeprom_words, 32768));
  if (!PowerOfTwo(c.eeprom_words) || c.eeprom_words < 64)
    throw DescriptionError(f.PathOf("eeprom_words"), "expected a power of two from 64 to 32768");
  c.eeprom_address_bits = static_cast<std::uint32_t>(f.Unsigned("eeprom_address_bits", c.eeprom_address_bits, 16));
  if (c.eeprom_address_bits != 8 && c.eeprom_address_bits != 16)
    throw DescriptionError(f.PathOf("eeprom_address_bits"), "expected 8 or 16");
  if (c.eeprom_address_bits == 8 && c.eeprom_words > 256)
    throw DescriptionError(f.PathOf("eeprom_address_bits"), "an 8-bit part holds at most 256 words");
  c.eeprom_page_words = static_cast<std::uint32_t>(f.Unsigned("eeprom_page_words", c.eeprom_page_words, 32768));
  if (!PowerOfTwo(c.eeprom_page_words) || c.eeprom_page_words > c.eeprom_words)
    throw DescriptionError(f.PathOf("eeprom_page_words"), "expected a power of two within the part");
  c.eeprom_present = f.Boolean("eeprom_present", true);
  c.flash_size = static_cast<std::uint32_t>(f.Unsigned("flash_size", 4u * row->bank_bytes, 1u << 24));
  if (c.flash_size != 0 && c.flash_size % 4096 != 0)
    throw DescriptionError(f.PathOf("flash_size"), "expected whole 4 KB sectors");
  if (row->bank_bytes != 0 && c.flash_size < 2 * row->bank_bytes)
    throw DescriptionError(f.PathOf("flash_size"), "the flash holds at least two Shadow RAM banks");
  c.no_valid_bank = f.Boolean("no_valid_bank", false);
  c.factory_image = f.Boolean("factory_image", true);
  if (f.Has("image")) {
    Fields i(f.Raw("image"), f.PathOf("image"));
    i.Allow({"mac", "mac1", "pba", "etrack_id", "nvm_version", "device_caps", "layout", "free_area_units"});
    VarnImageOptions& o = c.image;
    o.lan_mac[0] = VarnDescriptionMacField(i, "mac", o.lan_mac[0]);
    o.lan_mac[1] = VarnDescriptionMacField(i, "mac1", o.lan_mac[1]);
    if (i.Has("pba")) {
      const nlohmann::json& pba = i.Raw("pba");
      if (!pba.is_array() || pba.size() != 2) throw DescriptionError(i.PathOf("pba"), "expected [word 0x15, word 0x16]");
      o.pba[0] = static_cast<std::uint16_t>(ParseUnsigned(pba[0], i.PathOf("pba"), 0xFFFF));
      o.pba[1] = static_cast<std::uint16_t>(ParseUnsigned(pba[1], i.PathOf("pba"), 0xFFFF));
    }
    o.etrack_id = static_cast<std::uint32_t>(i.Unsigned("etrack_id", o.etrack_id, 0xFFFFFFFFu));
    o.nvm_version = static_cast<std::uint16_t>(i.Unsigned("nvm_version", o.nvm_version, 0xFFFF));
    o.device_caps = static_cast<std::uint16_t>(i.Unsigned("device_caps", o.device_caps, 0xFFFF));
    const std::string layout = i.Text("layout", "plain");
    if (layout != "plain" && layout != "full") throw DescriptionError(i.PathOf("layout"), "expected plain or full");
    o.full = layout == "full";
    o.free_area_units = static_cast<std::uint32_t>(i.Unsigned("free_area_units", o.free_area_units, 0x7FFF));
    if (o.free_area_units == 0) throw DescriptionError(i.PathOf("free_area_units"), "must not be 0");
  }
  c.lan_id = static_cast<std::uint8_t>(f.Unsigned("lan_id", 0xFF, 3));
  c.port_swap = f.Boolean("port_swap", false);
  c.factps_extra = static_cast<std::uint32_t>(f.Unsigned("factps", 0, 0xFFFFFFFFu));
  c.fwsm = static_cast<std::uint32_t>(f.Unsigned("fwsm", 0, 0xFFFFFFFFu));
  c.manc = static_cast<std::uint32_t>(f.Unsigned("manc", 0, 0xFFFFFFFFu));
  c.msix_vectors = static_cast<std::uint16_t>(f.Unsigned("msix_vectors", 0, 2048));
  c.pcie_speed = static_cast<std::uint8_t>(f.Unsigned("pcie_speed", c.pcie_speed, 15));
  c.pcie_width = static_cast<std::uint8_t>(f.Unsigned("pcie_width", c.pcie_width, 63));
  c.completion_timeout_range = static_cast<std::uint8_t>(f.Unsigned("completion_timeout_range", 0, 15));
  c.transactions_pending = f.Boolean("transactions_pending", false);
  c.counter_start = static_cast<std::uint32_t>(f.Unsigned("counter_start", 0, 0xFFFFFFFFu));
  c.firmware_sync_bits = static_cast<std::uint32_t>(f.Unsigned("firmware_sync_bits", 0, 0xFFFFFFFFu));
  c.smbi_stuck = f.Boolean("smbi_stuck", false);
  c.regsmp_stuck = f.Boolean("regsmp_stuck", false);
  c.grant_stuck = f.Boolean("grant_stuck", false);
  c.eerd_stuck = f.Boolean("eerd_stuck", false);
  if (f.Has("eerd_stuck_word"))
    c.eerd_stuck_word = static_cast<std::int32_t>(f.Unsigned("eerd_stuck_word", 0, 0x3FFF));
  c.master_stuck = f.Boolean("master_stuck", false);
  c.host_interface_enabled = f.Boolean("host_interface_enabled", true);
  c.host_interface_silent = f.Boolean("host_interface_silent", false);
  c.host_interface_no_status = f.Boolean("host_interface_no_status", false);
  c.host_interface_status = static_cast<std::uint8_t>(f.Unsigned("host_interface_status", 0, 0x1F));
  c.host_interface_oversize = static_cast<std::uint16_t>(f.Unsigned("host_interface_oversize", 0, 0x7FF));
  c.commit_never_done = f.Boolean("commit_never_done", false);
  c.nvm_write_fail_at = static_cast<std::uint32_t>(f.Unsigned("nvm_write_fail_at", 0, 0xFFFFFFFFu));
  c.nvm_power_loss_at = static_cast<std::uint32_t>(f.Unsigned("nvm_power_loss_at", 0, 0xFFFFFFFFu));
  c.eerd_ns = f.Unsigned("eerd_us", c.eerd_ns / 1000, 10'000'000) * 1000;
  c.eeprom_write_cycle_ns = f.Unsigned("eeprom_write_cycle_us", c.eeprom_write_cycle_ns / 1000, 10'000'000) * 1000;
  c.host_interface_ns = f.Unsigned("host_interface_us", c.host_interface_ns / 1000, 100'000'000) * 1000;
  c.commit_ns = f.Unsigned("commit_ms", c.commit_ns / 1'000'000, 1'000'000) * 1'000'000;
  c.master_disable_ns = f.Unsigned("master_disable_us", c.master_disable_ns / 1000, 100'000'000) * 1000;
  c.flash_present = f.Boolean("flash_present", true);
  c.flash_jedec = static_cast<std::uint32_t>(f.Unsigned("flash_jedec", 0, 0xFFFFFF));
  if (f.Has("flash_size_register"))
    c.flash_size_register = static_cast<std::int64_t>(f.Unsigned("flash_size_register", 0, 0xFFFFFFFFu));
  c.unprotected = f.Boolean("unprotected", false);
  c.recovery = f.Boolean("recovery", false);
  c.firmware_corrupt = f.Boolean("firmware_corrupt", false);
  c.overheat = f.Boolean("overheat", false);
  c.wake_stuck_bits = static_cast<std::uint32_t>(f.Unsigned("wake_stuck_bits", 0, 0xFFFFFFFFu));
  c.tampered_module = static_cast<std::uint32_t>(f.Unsigned("tampered_module", 0, 35));
  c.image.tampered_module = c.tampered_module;
  c.image.device_id = c.device_id;
  c.refuse_apply = f.Boolean("refuse_apply", false);
  c.silent_counter = f.Boolean("silent_counter", false);
  c.update_behavior = static_cast<std::uint8_t>(f.Unsigned("update_behavior", c.update_behavior, 0xFF));
  c.lock_preset = f.Boolean("lock_preset", false);
  c.flash_busy_stuck = f.Boolean("flash_busy_stuck", false);
  c.register_5010_writable = f.Boolean("register_5010_writable", false);
  c.flash_request_ns = f.Unsigned("flash_request_us", c.flash_request_ns / 1000, 10'000'000) * 1000;
  c.activate_ns = f.Unsigned("activate_ms", c.activate_ns / 1'000'000, 100'000) * 1'000'000;
  const std::string peer = f.Text("mailbox_peer", "silent");
  if (peer == "silent") c.mailbox.peer = VarnMailboxPeer::kSilent;
  else if (peer == "answer") c.mailbox.peer = VarnMailboxPeer::kAnswer;
  else if (peer == "nack") c.mailbox.peer = VarnMailboxPeer::kNack;
  else throw DescriptionError(f.PathOf("mailbox_peer"), "expected silent, answer or nack");
  c.mailbox.vf_mac = VarnDescriptionMacField(f, "vf_mac", c.mailbox.vf_mac);
  c.mailbox.answer_ns = f.Unsigned("mailbox_answer_us", c.mailbox.answer_ns / 1000, 10'000'000) * 1000;
  c.mailbox.drop = f.Boolean("mailbox_drop", false);
  c.skimmet.stuck = f.Boolean("skimmet_stuck", false);
  c.skimmet.init_ns = f.Unsigned("skimmet_init_us", c.skimmet.init_ns / 1000, 1'000'000) * 1000;
  c.skimmet.command_ns = f.Unsigned("skimmet_command_us", c.skimmet.command_ns / 1000, 1'000'000) * 1000;
  if (f.Has("phys")) c.mdio.phys = ReadVarnPhys(f.Raw("phys"), f.PathOf("phys"));
  if (f.Has("outside_parts")) {
    c.mdio.parts = ReadOutsideParts(f.Raw("outside_parts"), f.PathOf("outside_parts"));
    for (const OutsidePartSlot& s : c.mdio.parts)
      for (const VarnPhyEntry& phy : c.mdio.phys)
        if (phy.address == s.address)
          throw DescriptionError(f.PathOf("outside_parts"), "a PHY of \"phys\" already answers at that address");
  }
  if (f.Has("i2c_parts")) c.i2c_parts = ReadVarnI2cParts(f.Raw("i2c_parts"), f.PathOf("i2c_parts"), c.mdio.parts);
  c.mdio.silent = f.Boolean("phy_silent", false);
  c.mdio.command_ns = f.Unsigned("mdio_command_us", c.mdio.command_ns / 1000, 100'000) * 1000;
  if (f.Has("module")) {
    const nlohmann::json& name = f.Raw("module");
    if (!name.is_string() || !VarnModuleSerialId(name.get<std::string>(), &c.i2c.serial_id))
      throw DescriptionError(f.PathOf("module"), "expected a catalogued module name");
  }
  c.i2c.module_present = f.Boolean("module_present", f.Has("module"));
  for (const char* key : {"module_serial_id", "module_diagnostics"}) {
    if (!f.Has(key)) continue;
    const std::string bytes = ParseHexBytes(f.Raw(key), f.PathOf(key));
    if (bytes.size() > 256) throw DescriptionError(f.PathOf(key), "at most 256 bytes");
    auto& memory = std::string(key) == "module_serial_id" ? c.i2c.serial_id : c.i2c.diagnostics;
    for (std::size_t i = 0; i < bytes.size(); ++i) memory[i] = static_cast<std::uint8_t>(bytes[i]);
  }
  c.i2c.register_device = static_cast<std::uint8_t>(f.Unsigned("i2c_register_device", 0, 0xFE) & 0xFE);
  c.i2c.stuck = f.Boolean("i2c_stuck", false);
  c.i2c.stretch_ns = f.Unsigned("i2c_stretch_us", 0, 10'000) * 1000;
  c.i2c.grant = f.Boolean("i2c_grant", true);
  if (f.Has("bypass")) c.bypass = ReadVarnBypass(Fields(f.Raw("bypass"), f.PathOf("bypass")));
  if (f.Has("thermal_sensor")) {
    const std::string bytes = ParseHexBytes(f.Raw("thermal_sensor"), f.PathOf("thermal_sensor"));
    if (bytes.size() != 4) throw DescriptionError(f.PathOf("thermal_sensor"), "expected 4 temperature bytes");
    c.i2c.thermal_chip = true;
    for (std::size_t i = 0; i < 4; ++i) c.i2c.thermal_temperatures[i] = static_cast<std::uint8_t>(bytes[i]);
  }
  if (f.Has("link")) c.link = ReadVarnLink(Fields(f.Raw("link"), f.PathOf("link")));
  if (f.Has("mendoem")) c.mendoem = ReadVarnMendoem(Fields(f.Raw("mendoem"), f.PathOf("mendoem")));
  if (f.Has("retimer")) c.retimer = ReadVarnRetimer(Fields(f.Raw("retimer"), f.PathOf("retimer")));
  if (f.Has("timesync")) c.timesync.clock = ParsePtpClockKnobs(Fields(f.Raw("timesync"), f.PathOf("timesync")));
  if (f.Has("ipsec")) c.ipsec = ReadVarnIpsec(Fields(f.Raw("ipsec"), f.PathOf("ipsec")));
  if (f.Has("datapath"))
    c.datapath = ReadVarnDatapath(Fields(f.Raw("datapath"), f.PathOf("datapath")), function.bus, function.device);
  if (f.Has("storage")) c.storage = ReadVarnStorage(Fields(f.Raw("storage"), f.PathOf("storage")));
  c.manageability = f.Boolean("manageability", false);
  if (f.Has("bank_stuck_after"))
    c.bank_stuck_after = static_cast<std::int32_t>(f.Unsigned("bank_stuck_after", 0, 0x7FFFFFFF));
  if (f.Has("lost_write_word")) {
    if (row->bank_bytes == 0) throw DescriptionError(f.PathOf("lost_write_word"), "only a Shadow RAM part has it");
    c.lost_write_word = static_cast<std::int32_t>(f.Unsigned("lost_write_word", 0, row->bank_bytes / 2 - 1));
  }
  c.fan_failed = f.Boolean("fan_failed", false);
  if (c.fan_failed && c.device_id != VARN_DEV_ID_DIAG_FAN)
    throw DescriptionError(f.PathOf("fan_failed"), "only the fan device has a fan");
  if (f.Has("interrupts")) c.interrupts = ReadVarnInterrupts(Fields(f.Raw("interrupts"), f.PathOf("interrupts")));
  if (f.Has("link_partner")) c.link_partner = ReadVarnLinkPartner(Fields(f.Raw("link_partner"), f.PathOf("link_partner")));
  if (function.nvm) {
    const std::size_t expected = row->bank_bytes == 0 ? std::size_t{c.eeprom_words} * 2 : c.flash_size;
    if (function.nvm->size() != expected)
      throw DescriptionError(f.PathOf(row->bank_bytes == 0 ? "eeprom_words" : "flash_size"),
                             "the nvm image must hold " + std::to_string(expected) + " bytes");
  }
  VarnModel::ConfigureFunction(function, *row, c);
  return std::make_shared<VarnModel>(*row, std::move(c));
}

}  // namespace sim
