// Reading a 40G function's "model" object of a machine description.
#include <string>

#include "sim/devices/fjelk_model.h"
#include "sim/nvm_image.h"
#include "sim/pci.h"

namespace sim {

namespace {

std::array<std::uint8_t, 6> MacField(const Fields& f, const char* key, std::array<std::uint8_t, 6> fallback) {
  if (!f.Has(key)) return fallback;
  const std::string bytes = ParseHexBytes(f.Raw(key), f.PathOf(key));
  if (bytes.size() != 6) throw DescriptionError(f.PathOf(key), "expected 6 bytes");
  std::array<std::uint8_t, 6> mac{};
  for (std::size_t i = 0; i < 6; ++i) mac[i] = static_cast<std::uint8_t>(bytes[i]);
  return mac;
}

std::vector<FjelkCapability> Capabilities(const Fields& f, const char* key) {
  std::vector<FjelkCapability> out;
  const nlohmann::json& list = f.List(key);
  for (std::size_t i = 0; i < list.size(); ++i) {
    const std::string path = f.PathOf(key) + "[" + std::to_string(i) + "]";
    if (!list[i].is_array() || list[i].size() != 6)
      throw DescriptionError(path, "expected [id, major, minor, number, logical id, physical id]");
    FjelkCapability c;
    c.id = static_cast<std::uint16_t>(ParseUnsigned(list[i][0], path, 0xFFFF));
    c.major = static_cast<std::uint8_t>(ParseUnsigned(list[i][1], path, 0xFF));
    c.minor = static_cast<std::uint8_t>(ParseUnsigned(list[i][2], path, 0xFF));
    c.number = static_cast<std::uint32_t>(ParseUnsigned(list[i][3], path, 0xFFFFFFFFu));
    c.logical = static_cast<std::uint32_t>(ParseUnsigned(list[i][4], path, 0xFFFFFFFFu));
    c.physical = static_cast<std::uint32_t>(ParseUnsigned(list[i][5], path, 0xFFFFFFFFu));
    out.push_back(c);
  }
  return out;
}

FjelkFault Fault(const Fields& f) {
  f.Allow({"kind", "opcode", "queue", "skip", "count", "code", "data_length", "bytes"});
  FjelkFault fault;
  const std::string kind = f.Text("kind", "return_code");
  if (kind == "no_answer") fault.kind = FjelkFault::Kind::kNoAnswer;
  else if (kind == "critical_error") fault.kind = FjelkFault::Kind::kCriticalError;
  else if (kind == "return_code") fault.kind = FjelkFault::Kind::kReturnCode;
  else if (kind == "patch") fault.kind = FjelkFault::Kind::kPatch;
  else throw DescriptionError(f.PathOf("kind"), "expected no_answer, critical_error, return_code or patch");
  fault.opcode = static_cast<std::uint16_t>(f.Unsigned("opcode", 0, 0xFFFF));
  const std::string queue = f.Text("queue", "any");
  if (queue == "pf") fault.queue_set = kFjelkPfSet;
  else if (queue == "tools") fault.queue_set = kFjelkToolsSet;
  else if (queue == "vf") fault.queue_set = kFjelkVfSet;
  else if (queue != "any") throw DescriptionError(f.PathOf("queue"), "expected pf, tools, vf or any");
  fault.skip = static_cast<std::uint32_t>(f.Unsigned("skip", 0, 0xFFFFFFFFu));
  fault.count = static_cast<std::uint32_t>(f.Unsigned("count", 1, 0xFFFFFFFFu));
  fault.return_code = static_cast<std::uint16_t>(f.Unsigned("code", 0, 0xFFFF));
  if (f.Has("data_length")) fault.data_length = static_cast<std::uint16_t>(f.Unsigned("data_length", 0, 0xFFFF));
  if (f.Has("bytes")) {
    const nlohmann::json& bytes = f.Raw("bytes");
    if (!bytes.is_object()) throw DescriptionError(f.PathOf("bytes"), "expected {\"descriptor byte\": value}");
    for (auto it = bytes.begin(); it != bytes.end(); ++it) {
      const std::string path = f.PathOf("bytes") + "." + it.key();
      const auto at = ParseUnsigned(nlohmann::json(it.key()), path, kFjelkDescriptorBytes - 1);
      fault.bytes.emplace_back(static_cast<std::uint8_t>(at), static_cast<std::uint8_t>(ParseUnsigned(*it, path, 0xFF)));
    }
  }
  return fault;
}

// An injected NVM fault: {"kind", "step", "nth", "count", "code"}.
FjelkNvmFault NvmFault(const Fields& f) {
  f.Allow({"kind", "step", "nth", "count", "code"});
  FjelkNvmFault fault;
  const std::string kind = f.Text("kind", "error");
  if (kind == "error") fault.kind = FjelkNvmFault::Kind::kError;
  else if (kind == "busy") fault.kind = FjelkNvmFault::Kind::kBusy;
  else if (kind == "no_event") fault.kind = FjelkNvmFault::Kind::kNoEvent;
  else if (kind == "other_offset") fault.kind = FjelkNvmFault::Kind::kOtherOffset;
  else if (kind == "power_loss") fault.kind = FjelkNvmFault::Kind::kPowerLoss;
  else if (kind == "no_flip") fault.kind = FjelkNvmFault::Kind::kNoFlip;
  else throw DescriptionError(f.PathOf("kind"), "expected error, busy, no_event, other_offset, power_loss or no_flip");
  const std::string step = f.Text("step", "update");
  if (step == "update") fault.step = FjelkNvmStep::kUpdate;
  else if (step == "erase") fault.step = FjelkNvmStep::kErase;
  else if (step == "rearrange") fault.step = FjelkNvmStep::kRearrange;
  else if (step == "commit") fault.step = FjelkNvmStep::kCommit;
  else if (step == "raw_byte") fault.step = FjelkNvmStep::kRawByte;
  else if (step == "crell") fault.step = FjelkNvmStep::kCrell;
  else throw DescriptionError(f.PathOf("step"), "expected update, erase, rearrange, commit, raw_byte or crell");
  fault.nth = static_cast<std::uint32_t>(f.Unsigned("nth", 1, 0xFFFFFFFFu));
  if (fault.nth == 0) throw DescriptionError(f.PathOf("nth"), "counts from 1");
  fault.count = static_cast<std::uint32_t>(f.Unsigned("count", 1, 0xFFFFFFFFu));
  fault.return_code = static_cast<std::uint16_t>(f.Unsigned("code", fault.return_code, 0xFFFF));
  return fault;
}

// The image's QSFP+ port-option structures.
FjelkPortOptionImage PortOptions(const Fields& p) {
  p.Allow({"structure_version", "feature_entry", "current_mode", "metadata_pointer", "names_end_ff", "modes"});
  FjelkPortOptionImage o;
  o.structure_version = static_cast<std::uint16_t>(p.Unsigned("structure_version", o.structure_version, 0xFFFF));
  o.feature_entry = p.Boolean("feature_entry", true);
  o.current_mode = static_cast<std::uint16_t>(p.Unsigned("current_mode", o.current_mode, 0xFFFF));
  const std::string pointer = p.Text("metadata_pointer", "sector");
  if (pointer != "sector" && pointer != "word")
    throw DescriptionError(p.PathOf("metadata_pointer"), "expected sector or word");
  o.metadata_in_flash = pointer == "sector";
  o.names_end_ff = p.Boolean("names_end_ff", false);
  if (p.Has("modes")) {
    const nlohmann::json& list = p.List("modes");
    if (list.size() > 64) throw DescriptionError(p.PathOf("modes"), "at most 64 modes");
    o.modes.clear();
    for (std::size_t k = 0; k < list.size(); ++k) {
      const std::string path = p.PathOf("modes") + "[" + std::to_string(k) + "]";
      if (!list[k].is_array() || list[k].size() != 2 || !list[k][1].is_string())
        throw DescriptionError(path, "expected [mode word, name]");
      const std::string name = list[k][1].get<std::string>();
      if (name.size() > 200) throw DescriptionError(path, "a name has at most 200 characters");
      o.modes.push_back({static_cast<std::uint16_t>(ParseUnsigned(list[k][0], path, 0xFFFF)), name});
    }
  }
  return o;
}

// "protocol_engine": {"enabled" (0xB81A0 bit 0, true), "doorbell" (0xBE484
// bits 5:4, 1; 0 or 3: the engine's doorbell is off), "create_ns" (host
// context to done bit, 20000), "cqp_never_done", "error_wqe" (the n-th WQE
// since the CQP's creation fails, from 1), "error_opcode" (every WQE of it
// fails), "commit_grants" ([[type, most], ...]: a commit grants no more of
// the type), "fpm" ({"first_sd_index", "max_sds", "max_counts" (15
// numbers), "size_log2" (15 numbers; types 5, 8, 10 and 14 have fixed
// sizes), "type8_divisor", "type10_divisor", "hte_multiplier" (0-15),
// "type11_factor" (0-0xFFFF)}), "lost_completion" (the n-th completion of
// the data path is never written, from 1), "corrupt_receive" (the n-th frame
// taken for a receive queue is placed with its middle byte inverted, from 1),
// "sq_wqe_ns" (virtual time each send-queue WQE takes, at most 1 s; 0, the
// default: a doorbell runs the queue at once)}
void ParseProtocolEngine(const Fields& e, FjelkModelConfig& c) {
  e.Allow({"enabled", "doorbell", "create_ns", "cqp_never_done", "error_wqe", "error_opcode", "commit_grants", "fpm",
           "lost_completion", "corrupt_receive", "sq_wqe_ns"});
  FjelkEngineConfig& engine = c.engine;
  engine.enabled = e.Boolean("enabled", true);
  c.pe_doorbell = static_cast<std::uint8_t>(e.Unsigned("doorbell", 1, 3));
  engine.create_ns = e.Unsigned("create_ns", engine.create_ns, 1'000'000'000);
  engine.cqp_never_done = e.Boolean("cqp_never_done", false);
  engine.sq_wqe_ns = e.Unsigned("sq_wqe_ns", 0, 1'000'000'000);
  engine.error_nth_wqe = static_cast<std::uint32_t>(e.Unsigned("error_wqe", 0, 0xFFFFFFFFu));
  if (e.Has("error_opcode")) engine.error_opcode = static_cast<std::uint8_t>(e.RequiredUnsigned("error_opcode", 0x3F));
  engine.lost_completion = static_cast<std::uint32_t>(e.Unsigned("lost_completion", 0, 0xFFFFFFFFu));
  engine.corrupt_receive = static_cast<std::uint32_t>(e.Unsigned("corrupt_receive", 0, 0xFFFFFFFFu));
  if (e.Has("commit_grants")) {
    const nlohmann::json& list = e.List("commit_grants");
    for (std::size_t i = 0; i < list.size(); ++i) {
      const std::string path = e.PathOf("commit_grants") + "[" + std::to_string(i) + "]";
      if (!list[i].is_array() || list[i].size() != 2) throw DescriptionError(path, "expected [type, most]");
      engine.commit_grant_limits.emplace_back(static_cast<std::uint8_t>(ParseUnsigned(list[i][0], path + "[0]", 14)),
                                              static_cast<std::uint32_t>(ParseUnsigned(list[i][1], path + "[1]", 0xFFFFFFFFu)));
    }
  }
  if (e.Has("fpm")) {
    const Fields p(e.Raw("fpm"), e.PathOf("fpm"));
    p.Allow({"first_sd_index", "max_sds", "max_counts", "size_log2", "type8_divisor", "type10_divisor",
             "hte_multiplier", "type11_factor"});
    FjelkFpmProfile& fpm = engine.fpm;
    fpm.first_sd_index = static_cast<std::uint16_t>(p.Unsigned("first_sd_index", fpm.first_sd_index, 0x3FFF));
    fpm.max_sds = static_cast<std::uint32_t>(p.Unsigned("max_sds", fpm.max_sds, 0x3FFF));
    for (const char* key : {"max_counts", "size_log2"}) {
      if (!p.Has(key)) continue;
      const nlohmann::json& list = p.List(key);
      if (list.size() != kFjelkFpmTypes) throw DescriptionError(p.PathOf(key), "expected 15 numbers, one per object type");
      const bool sizes = key[0] == 's';
      for (std::size_t i = 0; i < kFjelkFpmTypes; ++i) {
        const std::string path = p.PathOf(key) + "[" + std::to_string(i) + "]";
        const std::uint64_t most = sizes ? 63 : i == 0 ? 0x7FFFF : i == 1 ? 0x3FFFF : 0xFFFFFFFFu;
        const std::uint64_t v = ParseUnsigned(list[i], path, most);
        if (sizes) fpm.size_log2[i] = static_cast<std::uint8_t>(v);
        else fpm.max_counts[i] = static_cast<std::uint32_t>(v);
      }
    }
    fpm.type8_divisor = static_cast<std::uint32_t>(p.Unsigned("type8_divisor", fpm.type8_divisor, 0xFFFFFFFFu));
    fpm.type10_divisor = static_cast<std::uint32_t>(p.Unsigned("type10_divisor", fpm.type10_divisor, 0xFFFFFFFFu));
    fpm.hte_multiplier = static_cast<std::uint8_t>(p.Unsigned("hte_multiplier", fpm.hte_multiplier, 15));
    fpm.type11_factor = static_cast<std::uint16_t>(p.Unsigned("type11_factor", fpm.type11_factor, 0xFFFF));
  }
}

}  // namespace

// "model": {
//   "kind": "fjelk", "device_id": "0x4A01" (required), "subsystem_vendor_id", "subsystem_id",
//   "revision", "flash_size" (2, 4 or 8 MB in bytes), "factory_image" (true: an erased new
//   image gets the default image), "shadow_ram_size_code" (0-6), "flash_bar_code" (0-7),
//   "flash_exposed", "blank_mode", "flash_debug", "flash_part_id", "serial_flash_status"
//   (status register of the serial part behind the bit-banged lines), "firmware_status",
//   "pcie_width", "pcie_speed", "msi_control_sticks" (false: the MSI and MSI-X enable bits of the
//   Message Control words read back 0), "port", "pf_id", "fw_major", "fw_minor", "fw_build",
//   "api_major", "api_minor", "mac", "port_mac" ("02 1f 5a 40 00 00"), "extra_vsis",
//   "nvm_read_hold_ms", "nvm_write_hold_ms", "nvm_needs_resource", "nvm_module_reset" (event
//   byte 16 of a flat NVM module update: 0 power cycle, 1 reboot), "erase_ns_per_64k",
//   "rearrange_ns", "nvm_faults" ([{"kind": "error" | "busy" | "no_event" | "other_offset" |
//   "power_loss" | "no_flip" (a commit writes the bank in use and leaves it valid), "step": "update" | "erase" | "rearrange" | "commit" | "raw_byte" | "crell",
//   "nth" (from 1), "count" (0: all), "code"}]), "endless_rearrange", "link_up", "link_speed",
//   "phy_type", "pf_reset_ns", "core_reset_ns", "global_reset_ns", "firmware_load_ns",
//   "global_reset_on_pf_reset_ns", "registers" ({"0xB8180": "0x3"}), "phy_registers"
//   ([{"phy", "device" (255: clause 22), "register", "value"}]), "phy_read_only" ([{"phy" (255,
//   the default: every address), "device", "register", "mask"}]: bits that keep their value), "copper_cable" (the copper PHY's
//   cable, measured by its TDR unit: copper_tdr.h), "outside_parts" (outside_part.h), "i2c_lines", "i2c_devices", "i2c_engine", "sideband", "interference_us" (fjelk_board.cpp), "read_only_words"
//   ([["0x30", "0x31"]]), "device_capabilities" / "function_capabilities" ([[id, major,
//   minor, number, logical, physical]]), "image" ({"valid_bank", "flat", "nvm_version",
//   "map_version", "etrack_id", "oem_version", "four_ports", "pba", "generation",
//   "security_revision", "transition_firmware", "tfw_marker", "second_copy", "pfa", "port_options": {
//   "structure_version" (word 0x2B, 0x3000), "feature_entry" (false: no feature 0xFFF1),
//   "current_mode" (0x0103), "metadata_pointer" ("sector": in flash module 12, or "word": in the
//   Shadow RAM), "names_end_ff", "modes" ([["0x0103", "1x40G (single port)"], ...])}}), "faults" ([{"kind":
//   "no_answer" | "critical_error" | "return_code" | "patch", "opcode", "queue": "pf" |
//   "tools" | "vf", "skip", "count" (0: always), "code", "data_length", "bytes"}]),
//   "filters_ignore_vlan" (MAC/VLAN filters match the address alone), "peer_echo" ("echo": a message to the peer (0x0803) comes back as an event with its cookie;
//   "missing": no event; "wrong_cookie": the event's cookie is one more),
//   "wire_capture" (a file name: frames leaving the port are appended there as pcap),
//   "datapath" ({"capture": "path"}: every frame the MAC sends, MAC loopback included, goes to
//   this pcap file, the path as given, as on the 1G and 10G models; "loopback_line": a cable
//   line's knobs (cable_line.h: "drop_next", "drop_every", "corrupt", "inject", "crc_errors")
//   that every frame the port loops back passes; "port_tag_priority": the priority bits (0-7) of the port
//   VLAN tag the transmit side inserts; "loopback_plug": a loopback plug in the port's cage: what the
//   port sends comes back into it, on ports with an outside PHY only while that PHY is in external
//   loopback),
//   "stuck_tx_queues" / "stuck_rx_queues" ([queue, ...]: their enable status never sets),
//   "indirect" ({"address_stuck": false}: the indirect window never takes an address; fjelk_indirect.h),
//   "stuck_bits" ({"0x30010": ["0x4", "0x4"]}: register bits that read as given, mask then value, whatever is written),
//   "interrupts" ({"cause_sticks": false (the interrupt-0 cause register keeps its bits when read),
//   "trigger_sticks": false (the interrupt-0 control register keeps a written trigger),
//   "message_lost": false (no message is written), "masked_delivers": false (a masked MSI-X vector sends
//   its message)}),
//   "wake_up" ({"status_silent": false}: no frame latches the wake-up status),
//   "back_pressure" ({"never_set": false (the armed back-pressure bit never latches),
//   "never_released": false (the back-pressure signal stays active once the frames drained)}),
//   "protocol_engine" (the protocol engine's profile and knobs, at ParseProtocolEngine),
//   "eee_capability" (0-0xFFFF: the EEE capability word the PHY abilities report, 0x0006)
// }
std::shared_ptr<DeviceModel> MakeFjelkModel(const Fields& f, PciFunction& function) {
  f.Allow({"kind", "device_id", "subsystem_vendor_id", "subsystem_id", "revision", "flash_size",
           "factory_image", "shadow_ram_size_code", "flash_bar_code", "flash_exposed", "blank_mode",
           "flash_debug", "flash_part_id", "serial_flash_status", "firmware_status", "pcie_width", "pcie_speed", "port",
           "msi_control_sticks", "pf_id", "fw_major", "fw_minor", "fw_build", "api_major", "api_minor", "mac", "port_mac",
           "extra_vsis", "nvm_read_hold_ms", "nvm_write_hold_ms", "nvm_needs_resource", "nvm_module_reset",
           "erase_ns_per_64k", "rearrange_ns", "nvm_faults", "endless_rearrange", "link_up",
           "link_speed", "phy_type", "pf_reset_ns", "core_reset_ns", "global_reset_ns",
           "firmware_load_ns", "global_reset_on_pf_reset_ns", "registers", "phy_registers", "outside_parts",
           "i2c_lines", "i2c_devices", "i2c_engine", "sideband", "interference_us",
           "read_only_words", "device_capabilities", "function_capabilities", "image", "faults",
           "wire_capture", "stuck_tx_queues", "stuck_rx_queues", "datapath", "indirect", "phy_read_only",
           "copper_cable", "stuck_bits", "interrupts", "wake_up", "back_pressure", "peer_echo",
           "filters_ignore_vlan", "protocol_engine", "eee_capability"});
  FjelkModelConfig c;
  c.device_id = static_cast<std::uint16_t>(f.RequiredUnsigned("device_id", 0xFFFF));
  c.subsystem_vendor_id = static_cast<std::uint16_t>(f.Unsigned("subsystem_vendor_id", 0, 0xFFFF));
  c.subsystem_id = static_cast<std::uint16_t>(f.Unsigned("subsystem_id", 1, 0xFFFF));
  c.revision = static_cast<std::uint8_t>(f.Unsigned("revision", 0, 0xFF));
  c.flash_size = static_cast<std::uint32_t>(f.Unsigned("flash_size", 0, 8u << 20));
  if (c.flash_size != 0 && c.flash_size != (2u << 20) && c.flash_size != (4u << 20) && c.flash_size != (8u << 20))
    throw DescriptionError(f.PathOf("flash_size"), "expected 2, 4 or 8 MB");
  if (c.flash_size != 0 && function.nvm && function.nvm->size() != c.flash_size)
    throw DescriptionError(f.PathOf("flash_size"), "differs from the size of the NVM image");
  c.factory_image = f.Boolean("factory_image", true);
  c.shadow_ram_size_code = static_cast<std::uint8_t>(f.Unsigned("shadow_ram_size_code", 6, 6));
  c.flash_bar_code = static_cast<std::uint8_t>(f.Unsigned("flash_bar_code", 0xFF, 0xFF));
  c.flash_exposed = f.Boolean("flash_exposed", true);
  c.blank_mode = f.Boolean("blank_mode", false);
  c.flash_debug = f.Boolean("flash_debug", false);
  c.flash_part_id = static_cast<std::uint16_t>(f.Unsigned("flash_part_id", 0, 0xFFFF));
  c.serial_flash_status = static_cast<std::uint8_t>(f.Unsigned("serial_flash_status", 0, 0xFF));
  c.firmware_status = static_cast<std::uint8_t>(f.Unsigned("firmware_status", 0, 0xFF));
  c.pcie_width = static_cast<std::uint8_t>(f.Unsigned("pcie_width", 8, 32));
  c.pcie_speed = static_cast<std::uint8_t>(f.Unsigned("pcie_speed", 3, 15));
  c.msi_control_sticks = f.Boolean("msi_control_sticks", true);
  FjelkFirmwareConfig& fw = c.firmware;
  fw.port = static_cast<std::uint8_t>(f.Unsigned("port", 0, 3));
  fw.pf_id = static_cast<std::uint8_t>(f.Unsigned("pf_id", function.function, 15));
  fw.fw_major = static_cast<std::uint16_t>(f.Unsigned("fw_major", fw.fw_major, 0xFFFF));
  fw.fw_minor = static_cast<std::uint16_t>(f.Unsigned("fw_minor", fw.fw_minor, 0xFFFF));
  fw.fw_build = static_cast<std::uint32_t>(f.Unsigned("fw_build", fw.fw_build, 0xFFFFFFFFu));
  fw.api_major = static_cast<std::uint16_t>(f.Unsigned("api_major", fw.api_major, 0xFFFF));
  fw.api_minor = static_cast<std::uint16_t>(f.Unsigned("api_minor", fw.api_minor, 0xFFFF));
  fw.mac = MacField(f, "mac", fw.mac);
  fw.port_mac = MacField(f, "port_mac", fw.mac);
  fw.extra_vsis = static_cast<std::uint32_t>(f.Unsigned("extra_vsis", 0, 4096));
  fw.nvm_read_hold_ms = static_cast<std::uint32_t>(f.Unsigned("nvm_read_hold_ms", fw.nvm_read_hold_ms, 0xFFFFFFFFu));
  fw.nvm_write_hold_ms = static_cast<std::uint32_t>(f.Unsigned("nvm_write_hold_ms", fw.nvm_write_hold_ms, 0xFFFFFFFFu));
  fw.nvm_needs_resource = f.Boolean("nvm_needs_resource", true);
  fw.nvm_module_reset = static_cast<std::uint8_t>(f.Unsigned("nvm_module_reset", 0, 0xFF));
  fw.erase_ns_per_64k = f.Unsigned("erase_ns_per_64k", fw.erase_ns_per_64k);
  fw.rearrange_ns = f.Unsigned("rearrange_ns", fw.rearrange_ns);
  if (f.Has("nvm_faults")) {
    const nlohmann::json& list = f.List("nvm_faults");
    for (std::size_t i = 0; i < list.size(); ++i)
      fw.nvm_faults.push_back(NvmFault(Fields(list[i], f.PathOf("nvm_faults") + "[" + std::to_string(i) + "]")));
  }
  if (f.Boolean("endless_rearrange", false))
    fw.nvm_faults.push_back({FjelkNvmFault::Kind::kNoEvent, FjelkNvmStep::kRearrange, 1, 0, 0});
  if (f.Has("link_up")) {
    if (f.Boolean("link_up", true)) fw.link.link_info |= 0x01;
    else fw.link.link_info &= static_cast<std::uint8_t>(~0x01);
  }
  fw.link.speed = static_cast<std::uint8_t>(f.Unsigned("link_speed", fw.link.speed, 0xFF));
  fw.link.phy_type = static_cast<std::uint8_t>(f.Unsigned("phy_type", fw.link.phy_type, 0xFF));
  c.pf_reset_ns = f.Unsigned("pf_reset_ns", c.pf_reset_ns);
  c.core_reset_ns = f.Unsigned("core_reset_ns", c.core_reset_ns);
  c.global_reset_ns = f.Unsigned("global_reset_ns", c.global_reset_ns);
  c.firmware_load_ns = f.Unsigned("firmware_load_ns", c.firmware_load_ns);
  c.global_reset_on_pf_reset_ns = f.Unsigned("global_reset_on_pf_reset_ns", 0);
  // Datapath: a capture file in the machine folder, queues whose enable never completes.
  c.wire_capture = f.Text("wire_capture", "");
  if (c.wire_capture.find('/') != std::string::npos || c.wire_capture.find('\\') != std::string::npos ||
      c.wire_capture == "." || c.wire_capture == "..")
    throw DescriptionError(f.PathOf("wire_capture"), "expected a file name in the machine folder");
  if (f.Has("datapath")) {
    const Fields d(f.Raw("datapath"), f.PathOf("datapath"));
    d.Allow({"capture", "loopback_line", "port_tag_priority", "loopback_plug"});
    c.capture = d.Text("capture", "");
    c.port_tag_priority = static_cast<std::uint8_t>(d.Unsigned("port_tag_priority", 0, 7));
    c.loopback_plug = d.Boolean("loopback_plug", false);
    if (d.Has("loopback_line")) {
      const Fields l(d.Raw("loopback_line"), d.PathOf("loopback_line"));
      CableLineConfig line;
      ParseCableLine(l, line);
      // A loopback has no far end: no delay, partner or plug.
      for (const char* key : {"delay_ns", "partner_speeds", "unplugged"})
        if (l.Has(key)) throw DescriptionError(l.PathOf(key), "not a knob of a loopback");
      c.loopback_line = std::move(line);
    }
  }
  c.filters_ignore_vlan = f.Boolean("filters_ignore_vlan", false);
  for (const char* key : {"stuck_tx_queues", "stuck_rx_queues"}) {
    if (!f.Has(key)) continue;
    const nlohmann::json& list = f.List(key);
    std::vector<std::uint32_t>& queues = key[6] == 't' ? c.stuck_tx_queues : c.stuck_rx_queues;
    for (std::size_t i = 0; i < list.size(); ++i)
      queues.push_back(static_cast<std::uint32_t>(
          ParseUnsigned(list[i], f.PathOf(key) + "[" + std::to_string(i) + "]", 1535)));
  }
  if (f.Has("registers")) {
    const nlohmann::json& regs = f.Raw("registers");
    if (!regs.is_object()) throw DescriptionError(f.PathOf("registers"), "expected {\"offset\": value}");
    for (auto it = regs.begin(); it != regs.end(); ++it) {
      const std::string path = f.PathOf("registers") + "." + it.key();
      const auto offset = ParseUnsigned(nlohmann::json(it.key()), path, kFjelkBar0Size - 4);
      if (offset % 4 != 0) throw DescriptionError(path, "registers are dword aligned");
      c.register_values[static_cast<std::uint32_t>(offset)] = static_cast<std::uint32_t>(ParseUnsigned(*it, path, 0xFFFFFFFFu));
    }
  }
  if (f.Has("interrupts")) {
    const Fields i(f.Raw("interrupts"), f.PathOf("interrupts"));
    i.Allow({"cause_sticks", "trigger_sticks", "message_lost", "masked_delivers"});
    c.interrupts.cause_sticks = i.Boolean("cause_sticks", false);
    c.interrupts.trigger_sticks = i.Boolean("trigger_sticks", false);
    c.interrupts.message_lost = i.Boolean("message_lost", false);
    c.interrupts.masked_delivers = i.Boolean("masked_delivers", false);
  }
  if (f.Has("wake_up")) {
    const Fields w(f.Raw("wake_up"), f.PathOf("wake_up"));
    w.Allow({"status_silent"});
    c.wake_up.status_silent = w.Boolean("status_silent", false);
  }
  if (f.Has("back_pressure")) {
    const Fields b(f.Raw("back_pressure"), f.PathOf("back_pressure"));
    b.Allow({"never_set", "never_released"});
    c.back_pressure.never_set = b.Boolean("never_set", false);
    c.back_pressure.never_released = b.Boolean("never_released", false);
  }
  if (f.Has("stuck_bits")) {
    const nlohmann::json& bits = f.Raw("stuck_bits");
    if (!bits.is_object()) throw DescriptionError(f.PathOf("stuck_bits"), "expected {\"offset\": [mask, value]}");
    for (auto it = bits.begin(); it != bits.end(); ++it) {
      const std::string path = f.PathOf("stuck_bits") + "." + it.key();
      const auto offset = ParseUnsigned(nlohmann::json(it.key()), path, kFjelkBar0Size - 4);
      if (offset % 4 != 0) throw DescriptionError(path, "registers are dword aligned");
      if (!it->is_array() || it->size() != 2) throw DescriptionError(path, "expected [mask, value]");
      const auto mask = static_cast<std::uint32_t>(ParseUnsigned((*it)[0], path + "[0]", 0xFFFFFFFFu));
      const auto value = static_cast<std::uint32_t>(ParseUnsigned((*it)[1], path + "[1]", 0xFFFFFFFFu));
      c.stuck_bits[static_cast<std::uint32_t>(offset)] = {mask, value & mask};
    }
  }
  if (f.Has("phy_registers")) {
    const nlohmann::json& list = f.List("phy_registers");
    for (std::size_t i = 0; i < list.size(); ++i) {
      Fields r(list[i], f.PathOf("phy_registers") + "[" + std::to_string(i) + "]");
      r.Allow({"phy", "device", "register", "value"});
      c.phy_registers.push_back({static_cast<std::uint8_t>(r.Unsigned("phy", 0, 31)),
                                 static_cast<std::uint8_t>(r.Unsigned("device", 0, 255)),
                                 static_cast<std::uint16_t>(r.RequiredUnsigned("register", 0xFFFF)),
                                 static_cast<std::uint16_t>(r.RequiredUnsigned("value", 0xFFFF))});
    }
  }
  if (f.Has("phy_read_only")) {
    const nlohmann::json& list = f.List("phy_read_only");
    for (std::size_t i = 0; i < list.size(); ++i) {
      Fields r(list[i], f.PathOf("phy_read_only") + "[" + std::to_string(i) + "]");
      r.Allow({"phy", "device", "register", "mask"});
      c.phy_read_only.push_back({static_cast<std::uint8_t>(r.Unsigned("phy", kFjelkAnyPhy, 255)),
                                 static_cast<std::uint8_t>(r.Unsigned("device", 0, 255)),
                                 static_cast<std::uint16_t>(r.RequiredUnsigned("register", 0xFFFF)),
                                 static_cast<std::uint16_t>(r.RequiredUnsigned("mask", 0xFFFF))});
    }
  }
  if (f.Has("copper_cable")) c.copper_cable = ReadCopperTdr(Fields(f.Raw("copper_cable"), f.PathOf("copper_cable")));
  if (f.Has("outside_parts")) c.outside_parts = ReadOutsideParts(f.Raw("outside_parts"), f.PathOf("outside_parts"));
  c.board = ReadFjelkBoard(f, c.outside_parts);
  if (f.Has("indirect")) {
    Fields w(f.Raw("indirect"), f.PathOf("indirect"));
    w.Allow({"address_stuck"});
    c.indirect.address_stuck = w.Boolean("address_stuck", false);
  }
  if (f.Has("read_only_words")) {
    const nlohmann::json& list = f.List("read_only_words");
    for (std::size_t i = 0; i < list.size(); ++i) {
      const std::string path = f.PathOf("read_only_words") + "[" + std::to_string(i) + "]";
      if (!list[i].is_array() || list[i].size() != 2) throw DescriptionError(path, "expected [first, last]");
      c.read_only_words.emplace_back(static_cast<std::uint32_t>(ParseUnsigned(list[i][0], path, 0xFFFF)),
                                     static_cast<std::uint32_t>(ParseUnsigned(list[i][1], path, 0xFFFF)));
    }
  }
  if (f.Has("device_capabilities")) fw.device_capabilities = Capabilities(f, "device_capabilities");
  if (f.Has("function_capabilities")) fw.function_capabilities = Capabilities(f, "function_capabilities");
  if (f.Has("image")) {
    Fields i(f.Raw("image"), f.PathOf("image"));
    i.Allow({"valid_bank", "flat", "nvm_version", "map_version", "etrack_id", "oem_version", "four_ports", "pba",
             "port_options", "generation", "security_revision", "transition_firmware", "tfw_marker", "second_copy",
             "pfa"});
    FjelkImageOptions& o = c.image;
    const auto bank = i.Unsigned("valid_bank", 0, 2);  // 2: no valid bank
    o.valid_bank = bank == 2 ? -1 : static_cast<int>(bank);
    o.flat = i.Boolean("flat", false);
    o.nvm_version = static_cast<std::uint16_t>(i.Unsigned("nvm_version", o.nvm_version, 0xFFFF));
    o.map_version = static_cast<std::uint32_t>(i.Unsigned("map_version", o.map_version, 0xFFFFFFF));
    o.etrack_id = static_cast<std::uint32_t>(i.Unsigned("etrack_id", o.etrack_id, 0xFFFFFFFFu));
    o.oem_version = static_cast<std::uint32_t>(i.Unsigned("oem_version", o.oem_version, 0xFFFFFFFFu));
    o.four_ports = i.Boolean("four_ports", false);
    o.pba = i.Text("pba", o.pba);
    if (o.pba.size() > 64) throw DescriptionError(i.PathOf("pba"), "at most 64 characters");
    o.generation = static_cast<std::uint8_t>(i.Unsigned("generation", 0, 0xFF));
    o.security_revision = static_cast<std::uint32_t>(i.Unsigned("security_revision", o.security_revision, 0xFFFFFFFFu));
    o.transition_firmware = i.Boolean("transition_firmware", false);
    o.tfw_marker = i.Boolean("tfw_marker", false);
    o.second_copy = i.Boolean("second_copy", false);
    o.pfa = i.Boolean("pfa", true);
    if (i.Has("port_options")) o.port_options = PortOptions(Fields(i.Raw("port_options"), i.PathOf("port_options")));
  }
  if (f.Has("peer_echo")) {
    const std::string echo = f.Text("peer_echo", "echo");
    if (echo == "missing") fw.peer_echo = FjelkFirmwareConfig::PeerEcho::kMissing;
    else if (echo == "wrong_cookie") fw.peer_echo = FjelkFirmwareConfig::PeerEcho::kWrongCookie;
    else if (echo != "echo") throw DescriptionError(f.PathOf("peer_echo"), "expected echo, missing or wrong_cookie");
  }
  if (f.Has("faults")) {
    const nlohmann::json& list = f.List("faults");
    for (std::size_t i = 0; i < list.size(); ++i)
      fw.faults.push_back(Fault(Fields(list[i], f.PathOf("faults") + "[" + std::to_string(i) + "]")));
  }
  fw.phy.eee_capability = static_cast<std::uint16_t>(f.Unsigned("eee_capability", fw.phy.eee_capability, 0xFFFF));
  if (f.Has("protocol_engine")) ParseProtocolEngine(Fields(f.Raw("protocol_engine"), f.PathOf("protocol_engine")), c);
  FjelkModel::ConfigureFunction(function, c);
  return std::make_shared<FjelkModel>(std::move(c));
}

}  // namespace sim
