// Reading a 100G function's "model" object of a machine description.
#include <string>

#include "sim/devices/norl_model.h"
#include "sim/nvm_image.h"
#include "sim/pci.h"

namespace sim {

namespace {

// Reads the list without asking whether the key is there, so callers test that first. The result
// takes the place of the firmware's built-in capabilities as a whole: an empty list leaves the
// function reporting none from that set, and nothing is merged by id.
std::vector<NorlCapability> NorlDescriptionCapabilities(const Fields& f, const char* key) {
  std::vector<NorlCapability> out;
  const nlohmann::json& list = f.List(key);
  for (std::size_t i = 0; i < list.size(); ++i) {
    // The path carries the list index, so an error in the third entry is reported under a name
    // ending in [2]. The same pattern is used for the other lists in this code.
    const std::string path = f.PathOf(key) + "[" + std::to_string(i) + "]";
    if (!list[i].is_array() || list[i].size() != 5)
      throw DescriptionError(path, "expected [id, version, number, logical id, physical id]");
    NorlCapability c;
    c.id = static_cast<std::uint16_t>(ParseUnsigned(list[i][0], path, 0xFFFF));
    c.version = static_cast<std::uint16_t>(ParseUnsigned(list[i][1], path, 0xFFFF));
    c.number = static_cast<std::uint32_t>(ParseUnsigned(list[i][2], path, 0xFFFFFFFFu));
    c.logical = static_cast<std::uint32_t>(ParseUnsigned(list[i][3], path, 0xFFFFFFFFu));
    c.physical = static_cast<std::uint32_t>(ParseUnsigned(list[i][4], path, 0xFFFFFFFFu));
    out.push_back(c);
  }
  return out;
}

// A name's position in the table is the channel number, so "pf" gives 0 and "sideband" gives 3.
// The table must keep that order and hold at least kNorlChannels names, since the loop runs to
// that constant and not to the table's size. A missing key counts as "any" and gives -1, which no
// table position can produce.
int Channel(const Fields& f, const char* key) {
  static const char* const kNames[] = {"pf", "tools", "mailbox", "sideband", "set6", "set7", "set8", "set9", "window"};
  const std::string name = f.Text(key, "any");
  if (name == "any") return -1;
  for (int i = 0; i < kNorlChannels; ++i)
    if (name == kNames[i]) return i;
  throw DescriptionError(f.PathOf(key), "expected pf, tools, mailbox, sideband, set6-set9, window or any");
}

// Builds one fault from an object in which each key may be left out. With nothing given it is a
// return-code fault with code 0 on any channel that skips none and applies once. Keys that have no
// bearing on the chosen kind are still read and range-checked, so a bad value is reported even
// where the kind would not use it.
NorlFault NorlDescriptionFault(const Fields& f) {
  f.Allow({"kind", "opcode", "channel", "skip", "count", "code", "data_length", "bytes", "delay_ns", "seed"});
  NorlFault fault;
  const std::string kind = f.Text("kind", "return_code");
  if (kind == "no_answer") fault.kind = NorlFault::Kind::kNoAnswer;
  else if (kind == "return_code") fault.kind = NorlFault::Kind::kReturnCode;
  else if (kind == "patch") fault.kind = NorlFault::Kind::kPatch;
  else if (kind == "delay") fault.kind = NorlFault::Kind::kDelay;
  else if (kind == "random") fault.kind = NorlFault::Kind::kRandom;
  else if (kind == "head_beyond") fault.kind = NorlFault::Kind::kHeadBeyond;
  else
    throw DescriptionError(f.PathOf("kind"), "expected no_answer, return_code, patch, delay, random or head_beyond");
  fault.opcode = static_cast<std::uint16_t>(f.Unsigned("opcode", 0, 0xFFFF));
  fault.channel = Channel(f, "channel");
  fault.skip = static_cast<std::uint32_t>(f.Unsigned("skip", 0, 0xFFFFFFFFu));
  fault.count = static_cast<std::uint32_t>(f.Unsigned("count", 1, 0xFFFFFFFFu));
  fault.return_code = static_cast<std::uint16_t>(f.Unsigned("code", 0, 0xFFFF));
  // The field is set just when the key is present, so that an explicit length of 0 is stored as a
  // request and a missing key leaves the fault's own default.
  if (f.Has("data_length")) fault.data_length = static_cast<std::uint16_t>(f.Unsigned("data_length", 0, 0xFFFF));
  fault.delay_ns = f.Unsigned("delay_ns", 0);
  fault.seed = f.Unsigned("seed", 1);
  if (f.Has("bytes")) {
    const nlohmann::json& bytes = f.Raw("bytes");
    if (!bytes.is_object()) throw DescriptionError(f.PathOf("bytes"), "expected {\"descriptor byte\": value}");
    for (auto it = bytes.begin(); it != bytes.end(); ++it) {
      const std::string path = f.PathOf("bytes") + "." + it.key();
      // JSON object keys are strings, so the key is wrapped as a JSON value and goes through the
      // same number parser as the values, with the same error path. The limit is the last byte
      // index of a descriptor, which also makes the narrowing to 8 bits below depend on
      // descriptors being no longer than 256 bytes.
      const auto at = ParseUnsigned(nlohmann::json(it.key()), path, kNorlDescriptorBytes - 1);
      fault.bytes.emplace_back(static_cast<std::uint8_t>(at), static_cast<std::uint8_t>(ParseUnsigned(*it, path, 0xFF)));
    }
  }
  return fault;
}

// Once a port object is given, media, partner and link time that it leaves out take the defaults
// written here, whatever the passed configuration held before. With media "none" the PHY type word
// is not touched, so the module flag is what tells the two cases apart.
void Port(const Fields& p, NorlPortConfig& o) {
  p.Allow({"media", "partner", "link_up_ms"});
  const std::string media = p.Text("media", "qsfp28-da");
  if (media == "qsfp28-da") {
    o.module_present = true;
    o.media_phy_low = kNorlDefaultMediaPhyTypes;
  } else if (media == "sfp28-25g") {
    o.module_present = true;
    o.media_phy_low = kNorlSfp28PhyTypes;
  } else if (media == "none") {
    o.module_present = false;
  } else {
    throw DescriptionError(p.PathOf("media"), "expected qsfp28-da, sfp28-25g or none");
  }
  const std::string partner = p.Text("partner", "plug");
  if (partner == "plug") o.partner = NorlPortPartner::kPlug;
  else if (partner == "none") o.partner = NorlPortPartner::kNone;
  else if (partner == "peer") o.partner = NorlPortPartner::kPeer;
  else throw DescriptionError(p.PathOf("partner"), "expected plug, none or peer");
  // Milliseconds become nanoseconds: the default 500 is stored as 500,000,000. The limit of 60000
  // gives 60,000,000,000, which no longer fits 32 bits, so this product must stay in 64-bit
  // arithmetic.
  o.link_up_ns = p.Unsigned("link_up_ms", 500, 60000) * 1'000'000;
}

// Fills the options in place, and most keys default to the value already there, so a description
// needs to name just what differs. The order matters in two places: the minimum revisions default
// to the security revisions read before them, and the switch to a newer image works on the
// finished set.
void Image(const Fields& i, NorlImageOptions& o) {
  i.Allow({"valid_bank", "bank_bits", "nvm_module_pages", "orom_pages", "netlist_pages", "nvm_version", "map_version",
           "etrack_id", "netlist_version", "mac", "pba", "lom", "nvm_security_revision", "orom_security_revision",
           "build_date", "min_sec_rev_words", "min_sec_rev_flags", "min_sec_rev_nvm", "min_sec_rev_orom", "newer", "bad_checksum"});
  const auto bank = i.Unsigned("valid_bank", 0, 3);  // 2: both, 3: none
  // The description counts 0 to 3 because its numbers are unsigned, while the options mark "no
  // valid bank" as -1. So 3 becomes -1 and 0, 1 and 2 pass through unchanged.
  o.valid_bank = bank == 3 ? -1 : static_cast<int>(bank);
  // The maximum alone would still admit values with bits outside 3-5, so the mask drops them: 0x09
  // is within range and is stored as 0x08.
  o.bank_bits = static_cast<std::uint16_t>(i.Unsigned("bank_bits", 0, 0x38) & 0x38);
  o.nvm_module_pages = static_cast<std::uint32_t>(i.Unsigned("nvm_module_pages", o.nvm_module_pages, 0xFFFF));
  o.orom_pages = static_cast<std::uint32_t>(i.Unsigned("orom_pages", o.orom_pages, 0xFFFF));
  o.netlist_pages = static_cast<std::uint32_t>(i.Unsigned("netlist_pages", o.netlist_pages, 0xFFFF));
  o.nvm_version = static_cast<std::uint16_t>(i.Unsigned("nvm_version", o.nvm_version, 0xFFFF));
  o.map_version = static_cast<std::uint16_t>(i.Unsigned("map_version", o.map_version, 0xFFFF));
  o.etrack_id = static_cast<std::uint32_t>(i.Unsigned("etrack_id", o.etrack_id, 0xFFFFFFFFu));
  // Version parts are stored as they are parsed, after the check that there are exactly four. A
  // bad part throws and abandons the whole description, so a half-written version never reaches a
  // model.
  if (i.Has("netlist_version")) {
    const nlohmann::json& v = i.Raw("netlist_version");
    if (!v.is_array() || v.size() != 4) throw DescriptionError(i.PathOf("netlist_version"), "expected [a, b, c, d]");
    for (std::size_t k = 0; k < 4; ++k)
      o.netlist_version[k] = static_cast<std::uint32_t>(ParseUnsigned(v[k], i.PathOf("netlist_version"), 0xFFFFFFFFu));
  }
  if (i.Has("mac")) {
    // The parsed bytes arrive as a string of chars, which may be signed; the cast to 8 unsigned
    // bits keeps an octet such as 0xC2 from being widened as a negative number.
    const std::string bytes = ParseHexBytes(i.Raw("mac"), i.PathOf("mac"));
    if (bytes.size() != 6) throw DescriptionError(i.PathOf("mac"), "expected 6 bytes");
    for (std::size_t k = 0; k < 6; ++k) o.mac[k] = static_cast<std::uint8_t>(bytes[k]);
  }
  o.pba = i.Text("pba", o.pba);
  o.lom = i.Boolean("lom", false);
  o.nvm_security_revision =
      static_cast<std::uint32_t>(i.Unsigned("nvm_security_revision", o.nvm_security_revision, 0xFFFFFFFFu));
  o.orom_security_revision =
      static_cast<std::uint32_t>(i.Unsigned("orom_security_revision", o.orom_security_revision, 0xFFFFFFFFu));
  o.build_date = static_cast<std::uint32_t>(i.Unsigned("build_date", o.build_date, 0xFFFFFFFFu));
  if (o.pba.size() > 64) throw DescriptionError(i.PathOf("pba"), "at most 64 characters");
  o.min_sec_rev_words = static_cast<std::uint16_t>(i.Unsigned("min_sec_rev_words", o.min_sec_rev_words, 64));
  o.min_sec_rev_flags = static_cast<std::uint16_t>(i.Unsigned("min_sec_rev_flags", o.min_sec_rev_flags, 0xFFFF));
  // Defaults to the NVM security revision set a few lines above, including one the description has
  // just given: a revision of 5 with no minimum makes the minimum 5 too. Moving this line ahead of
  // that read would pick up the old value. The Option ROM minimum on the next line follows its own
  // revision in the same way.
  o.min_sec_rev_nvm = static_cast<std::uint32_t>(i.Unsigned("min_sec_rev_nvm", o.nvm_security_revision, 0xFFFFFFFFu));
  o.min_sec_rev_orom = static_cast<std::uint32_t>(i.Unsigned("min_sec_rev_orom", o.orom_security_revision, 0xFFFFFFFFu));
  // Comes after the other options have been read because the newer image is derived from them. The
  // checksum flag is read last, so what the description says about it holds for the derived image
  // as well, whatever the derivation returned.
  if (i.Boolean("newer", false)) o = NorlNewerImageOptions(o);
  o.bad_checksum = i.Boolean("bad_checksum", false);
}

// Lists which occurrences of something are meant, such as [1, 3] for the first and the third. A
// missing key gives an empty list. Order and duplicates are kept as written. Zero is refused
// because it would name no occurrence.
std::vector<std::uint32_t> Ordinals(const Fields& f, const char* key) {
  std::vector<std::uint32_t> out;
  if (!f.Has(key)) return out;
  const nlohmann::json& list = f.List(key);
  for (std::size_t i = 0; i < list.size(); ++i) {
    const std::string path = f.PathOf(key) + "[" + std::to_string(i) + "]";
    const auto n = ParseUnsigned(list[i], path, 0xFFFFFFFFu);
    if (n == 0) throw DescriptionError(path, "counted from 1");
    out.push_back(static_cast<std::uint32_t>(n));
  }
  return out;
}

// Times and the failure code default to what the behaviour already holds, whereas the lists of
// failing commands are assigned outright, so a missing list clears any earlier one. Event and SPI
// faults are appended instead, in the order given.
void NvmWrites(const Fields& w, NorlNvmBehaviour& b) {
  w.Allow({"page_program_ns", "sector_erase_ns", "activation_ns", "reboot_required", "activate_not_implemented",
           "fail_updates", "fail_erases", "fail_activates", "fail_code", "event_faults", "unrelated_events",
           "unrelated_flood", "power_loss", "spi_read_ns", "spi_program_ns", "spi_erase_ns", "spi_faults"});
  b.page_program_ns = w.Unsigned("page_program_ns", b.page_program_ns);
  b.sector_erase_ns = w.Unsigned("sector_erase_ns", b.sector_erase_ns);
  b.activation_ns = w.Unsigned("activation_ns", b.activation_ns);
  b.reboot_required = w.Boolean("reboot_required", true);
  b.activate_not_implemented = w.Boolean("activate_not_implemented", false);
  b.fail_updates = Ordinals(w, "fail_updates");
  b.fail_erases = Ordinals(w, "fail_erases");
  b.fail_activates = Ordinals(w, "fail_activates");
  b.fail_code = static_cast<std::uint16_t>(w.Unsigned("fail_code", b.fail_code, 0xFFFF));
  // Checked even when no failing command is listed, so a zero code is reported where it is written
  // and not when a command later fails with it.
  if (b.fail_code == 0) throw DescriptionError(w.PathOf("fail_code"), "must not be 0");
  if (w.Has("event_faults")) {
    const nlohmann::json& list = w.List("event_faults");
    for (std::size_t i = 0; i < list.size(); ++i) {
      Fields e(list[i], w.PathOf("event_faults") + "[" + std::to_string(i) + "]");
      e.Allow({"kind", "opcode", "nth", "code"});
      NorlEventFault f;
      const std::string kind = e.Text("kind", "return_code");
      if (kind == "return_code") f.kind = NorlEventFault::Kind::kReturnCode;
      else if (kind == "missing") f.kind = NorlEventFault::Kind::kMissing;
      else throw DescriptionError(e.PathOf("kind"), "expected return_code or missing");
      f.opcode = static_cast<std::uint16_t>(e.Unsigned("opcode", 0, 0xFFFF));
      // Zero is accepted here and stands for each matching event, unlike the SPI faults below,
      // where the count starts at 1 and zero is refused.
      f.nth = static_cast<std::uint32_t>(e.Unsigned("nth", 1, 0xFFFFFFFFu));
      f.return_code = static_cast<std::uint16_t>(e.Unsigned("code", 1, 0xFFFF));
      b.event_faults.push_back(f);
    }
  }
  b.unrelated_events = static_cast<std::uint32_t>(w.Unsigned("unrelated_events", 0, 64));
  b.unrelated_flood = w.Boolean("unrelated_flood", false);
  // The object's presence is what arms the power loss. Inside it the step may be left out and
  // means a page, but the position is required, as there is no sensible default for it. For
  // example, {"step": "sector", "at": 2} stores the sector step with position 2. Without the
  // object both fields keep their earlier values.
  if (w.Has("power_loss")) {
    Fields p(w.Raw("power_loss"), w.PathOf("power_loss"));
    p.Allow({"step", "at"});
    const std::string step = p.Text("step", "page");
    if (step == "page") b.power_loss_step = NorlPowerStep::kPage;
    else if (step == "sector") b.power_loss_step = NorlPowerStep::kSector;
    else if (step == "activation") b.power_loss_step = NorlPowerStep::kActivation;
    else throw DescriptionError(p.PathOf("step"), "expected page, sector or activation");
    b.power_loss_at = static_cast<std::uint32_t>(p.RequiredUnsigned("at", 0xFFFFFFFFu));
    if (b.power_loss_at == 0) throw DescriptionError(p.PathOf("at"), "counted from 1");
  }
  b.spi_read_ns = w.Unsigned("spi_read_ns", b.spi_read_ns);
  b.spi_program_ns = w.Unsigned("spi_program_ns", b.spi_program_ns);
  b.spi_erase_ns = w.Unsigned("spi_erase_ns", b.spi_erase_ns);
  if (w.Has("spi_faults")) {
    const nlohmann::json& list = w.List("spi_faults");
    for (std::size_t i = 0; i < list.size(); ++i) {
      Fields e(list[i], w.PathOf("spi_faults") + "[" + std::to_string(i) + "]");
      e.Allow({"kind", "nth", "count"});
      NorlSpiFault f;
      const std::string kind = e.Text("kind", "error");
      if (kind == "error") f.kind = NorlSpiFault::Kind::kError;
      else if (kind == "mismatch") f.kind = NorlSpiFault::Kind::kMismatch;
      else if (kind == "busy") f.kind = NorlSpiFault::Kind::kStuckBusy;
      else throw DescriptionError(e.PathOf("kind"), "expected error, mismatch or busy");
      f.nth = static_cast<std::uint32_t>(e.Unsigned("nth", 1, 0xFFFFFFFFu));
      f.count = static_cast<std::uint32_t>(e.Unsigned("count", 1, 0xFFFFFFFFu));
      // SPI faults have no "each one" form for the starting point; a longer run is expressed
      // through the count, so nth 3 with count 2 starts at the third operation.
      if (f.nth == 0) throw DescriptionError(e.PathOf("nth"), "counted from 1");
      b.spi_faults.push_back(f);
    }
  }
}

// Like the capability reader, this expects the key to exist and returns a full replacement for the
// built-in list. The tuple is positional, so the limits differ per place: the type must fit 0-3
// and the number 10 bits.
std::vector<NorlSwitchElement> SwitchElements(const Fields& f, const char* key) {
  std::vector<NorlSwitchElement> out;
  const nlohmann::json& list = f.List(key);
  for (std::size_t i = 0; i < list.size(); ++i) {
    const std::string path = f.PathOf(key) + "[" + std::to_string(i) + "]";
    if (!list[i].is_array() || list[i].size() != 4)
      throw DescriptionError(path, "expected [type, number, switch id, PF or VF number (bit 15: VF)]");
    NorlSwitchElement e;
    e.type = static_cast<std::uint8_t>(ParseUnsigned(list[i][0], path, 3));
    e.number = static_cast<std::uint16_t>(ParseUnsigned(list[i][1], path, 0x3FF));
    e.swid = static_cast<std::uint16_t>(ParseUnsigned(list[i][2], path, 0xFFFF));
    // One 16-bit word carries both the function number and its kind. 0x8005 is split into number 5
    // with the VF flag set, while 0x0005 is PF 5. Masking bit 15 off keeps the flag from appearing
    // as part of the number.
    const auto pf_vf = static_cast<std::uint16_t>(ParseUnsigned(list[i][3], path, 0xFFFF));
    e.pf_vf = pf_vf & 0x7FFF;
    e.vf = (pf_vf & 0x8000) != 0;
    out.push_back(e);
  }
  return out;
}

}  // namespace

// "model": {
//   "kind": "norl", "device_id": "0x7A00" (required), "subsystem_vendor_id", "subsystem_id",
//   "revision" (default: the function's; 0 rings only, 1 and later the command window too),
//   "flash_size" (8 or 16 MB in bytes, the size of the NVM image), "factory_image" (true: a new
//   image file gets the default image), "shadow_ram_size_code" (0-6), "flash_exposed",
//   "blank_mode", "flash_debug", "pf_id", "firmware_state" (0x83048 bits 23:16), "recovery_bits"
//   (0xB6134 bits 1-2), "port_mode" (0xB820C bits 30-31), "pf_reset_ns", "core_reset_ns",
//   "global_reset_ns", "emp_reset_ns", "firmware_load_ns", "window_enabled",
//   "window_second_area", "window_second_area_ns", "window_stuck_pending",
//   "window_foreign_owner" (an ownership word), "registers" ({"0xB8180": "0x3"}),
//   "read_only_words" ([["0x30", "0x31"]]), "fw_version" ([branch, major, minor, patch]),
//   "fw_build", "api_version" ([branch, major, minor, patch]), "device_capabilities" /
//   "function_capabilities" ([[id, version, number, logical, physical]]),
//   "resource_hold_limit_ms", "global_config_done", "element_pool", "foreign_holds"
//   ([{"resource", "access", "ms"}]), "switch_elements" ([[type, number, switch id, PF or VF
//   number with bit 15 for a VF]]: the switch configuration instead of the function's port and
//   VSI), "switch_padding" (not-valid elements ahead of them), "deadbeef_registers" (["0xB6100"]:
//   they read 0xDEADBEEF), "image" ({"valid_bank" (0, 1, 2 both, 3 none), "bank_bits",
//   "nvm_module_pages", "orom_pages" (0: no Option ROM, pointer 0x7FFF), "netlist_pages",
//   "nvm_version", "map_version", "etrack_id", "netlist_version", "mac", "pba", "lom" (word 0x10
//   bit 11), "nvm_security_revision", "orom_security_revision", "build_date", "min_sec_rev_words",
//   "min_sec_rev_flags", "min_sec_rev_nvm", "min_sec_rev_orom" (TLV 0x130), "newer" (the newer
//   build of the same board), "bad_checksum" (the stored Shadow RAM checksum one off)}), "nvm_writes" ({"page_program_ns", "sector_erase_ns",
//   "activation_ns", "reboot_required" (default true), "activate_not_implemented" (0x0707
//   answers 17), "fail_updates" / "fail_erases" / "fail_activates" ([n, ...]: the n-th such
//   command fails with "fail_code"), "event_faults" ([{"kind": "return_code" | "missing",
//   "opcode", "nth" (0: every one), "code"}]), "unrelated_events" (ahead of each completion),
//   "unrelated_flood", "power_loss" ({"step": "page" | "sector" | "activation", "at": n}),
//   "spi_read_ns", "spi_program_ns", "spi_erase_ns", "spi_faults" ([{"kind": "error" |
//   "mismatch" | "busy", "nth", "count"}])}), "faults" ([{"kind":
//   "no_answer" | "return_code" | "patch" | "delay" | "random" | "head_beyond", "opcode",
//   "channel": "pf" | "tools" | "mailbox" | "sideband" | "set6" ... "set9" | "window",
//   "skip", "count" (0: always), "code", "data_length", "bytes", "delay_ns", "seed"}]),
//   "port" ({"media": "qsfp28-da" (default) | "sfp28-25g" | "none", "partner": "plug" (default,
//   a loopback plug) | "none" | "peer", "link_up_ms" (restart to link up, default 500)}),
//   "datapath" ({"rx_enable_stuck", "completion_ids_taken", "vlan_strip", "corrupt_frames",
//   "receive_by_transmit_queue": booleans, all false by default; norl_datapath.h; "lose_every" (every
//   n-th frame around the port's loop is lost), "spoil_byte" (that byte of every looped frame inverted); "scheduler":
//   {"traffic_classes" (bitmap of enabled TCs, default 1), "teid_seed", "topology_branches" /
//   "topology_elements" (counts the default-topology answer reports), "topology_leaf_last", "refuse":
//   [{"opcode", "code", "skip", "count"}] (scheduler and queue commands refused before they change
//   anything)};
//   norl_scheduler.h}),
//   "package" ({"preloaded" (the firmware already runs a downloaded package), "refuse_buffer"
//   (download buffer n, from 0, is refused with "refuse_code", default 14), "refuse_updates"
//   ([n, ...]: the n-th update, from 1, is refused with "update_refuse_code"), "reads_no_work"
//   (read requests for resource 4 answer "no work")}; norl_package.h),
//   "switch" ({"pools": {"type": size} (a switch resource pool's size; 0 empty), "refuse":
//   [{"opcode", "code", "skip", "count"}] (switch commands refused before they change anything)};
//   norl_switch.h),
//   "dcb" ({"dcbx_status" (register 0x83020 bits 0-2), "cee" ({"num_tcs", "groups": [8], "bandwidth":
//   [8], "pfc_enable", "priorities": [FCoE, iSCSI, FIP], "status": [FCoE, iSCSI, FIP]}: the engine runs
//   CEE with this operational configuration), "peer_lldpdu" (hex bytes the link partner sends)};
//   norl_dcb.h)
// }
std::shared_ptr<DeviceModel> MakeNorlModel(const Fields& f, PciFunction& function) {
  // The accepted keys are listed in one place, including "kind", which is not read below, and
  // those read from the same object by NorlMiscFromDescription further down. A new top-level key
  // has to be added here as well as at the place that reads it.
  f.Allow({"kind", "device_id", "subsystem_vendor_id", "subsystem_id", "revision", "flash_size", "factory_image",
           "shadow_ram_size_code", "flash_exposed", "blank_mode", "flash_debug", "pf_id", "firmware_state",
           "recovery_bits", "port_mode", "pf_reset_ns", "core_reset_ns", "global_reset_ns", "emp_reset_ns",
           "firmware_load_ns", "window_enabled", "window_second_area", "window_second_area_ns",
           "window_stuck_pending", "window_foreign_owner", "registers", "read_only_words", "fw_version", "fw_build",
           "api_version", "device_capabilities", "function_capabilities", "resource_hold_limit_ms",
           "global_config_done", "element_pool", "foreign_holds", "image", "faults", "switch_elements",
           "switch_padding", "deadbeef_registers", "nvm_writes", "port", "module_eeprom", "sideband_stays_off",
           "datapath", "package", "switch", "dcb"});
  NorlModelConfig c;
  c.device_id = static_cast<std::uint16_t>(f.RequiredUnsigned("device_id", 0xFFFF));
  c.subsystem_vendor_id = static_cast<std::uint16_t>(f.Unsigned("subsystem_vendor_id", 0, 0xFFFF));
  c.subsystem_id = static_cast<std::uint16_t>(f.Unsigned("subsystem_id", 1, 0xFFFF));
  // Offset 0x08 of PCI configuration space is the revision ID byte, so an omitted revision follows
  // what the function already presents.
  c.revision = static_cast<std::uint8_t>(f.Unsigned("revision", function.config.Read(0x08, 1), 0xFF));
  // The size defaults to that of the attached NVM image, or to the configuration's own default
  // when there is none. Two checks follow: the size must be 8388608 or 16777216 bytes, and it must
  // equal the image's size. A 4 MB image with no key therefore fails the first check, and an 8 MB
  // setting over a 16 MB image fails the second.
  c.flash_size = static_cast<std::uint32_t>(
      f.Unsigned("flash_size", function.nvm ? function.nvm->size() : c.flash_size, 16u << 20));
  if (c.flash_size != (8u << 20) && c.flash_size != (16u << 20))
    throw DescriptionError(f.PathOf("flash_size"), "expected 8 or 16 MB");
  if (function.nvm && function.nvm->size() != c.flash_size)
    throw DescriptionError(f.PathOf("flash_size"), "differs from the size of the NVM image");
  c.factory_image = f.Boolean("factory_image", true);
  c.shadow_ram_size_code = static_cast<std::uint8_t>(f.Unsigned("shadow_ram_size_code", 6, 6));
  c.flash_exposed = f.Boolean("flash_exposed", false);
  c.blank_mode = f.Boolean("blank_mode", false);
  c.flash_debug = f.Boolean("flash_debug", false);
  // An omitted PF number is the PCI function number, and the limit of 7 matches the eight
  // functions a PCI device can have.
  c.pf_id = static_cast<std::uint8_t>(f.Unsigned("pf_id", function.function, 7));
  c.firmware_state = static_cast<std::uint8_t>(f.Unsigned("firmware_state", 0, 0xFF));
  // This value is given in register position, so 6 sets both bits 1 and 2. The port mode on the
  // next line is given as a plain 2-bit number from 0 to 3 instead.
  c.recovery_bits = static_cast<std::uint8_t>(f.Unsigned("recovery_bits", 0, 6));
  c.port_mode = static_cast<std::uint8_t>(f.Unsigned("port_mode", 0, 3));
  c.pf_reset_ns = f.Unsigned("pf_reset_ns", c.pf_reset_ns);
  c.core_reset_ns = f.Unsigned("core_reset_ns", c.core_reset_ns);
  c.global_reset_ns = f.Unsigned("global_reset_ns", c.global_reset_ns);
  c.emp_reset_ns = f.Unsigned("emp_reset_ns", c.emp_reset_ns);
  c.firmware_load_ns = f.Unsigned("firmware_load_ns", c.firmware_load_ns);
  c.window_enabled = f.Boolean("window_enabled", true);
  c.window_second_area = f.Boolean("window_second_area", false);
  c.window_second_area_ns = f.Unsigned("window_second_area_ns", c.window_second_area_ns);
  if (f.Has("registers")) {
    const nlohmann::json& regs = f.Raw("registers");
    if (!regs.is_object()) throw DescriptionError(f.PathOf("registers"), "expected {\"offset\": value}");
    for (auto it = regs.begin(); it != regs.end(); ++it) {
      const std::string path = f.PathOf("registers") + "." + it.key();
      // The limit is the offset of the last whole dword in the register space, so a 4-byte access
      // at an accepted offset stays inside it. Alignment is checked separately: 0xB8182 is in
      // range but is refused.
      const auto offset = ParseUnsigned(nlohmann::json(it.key()), path, kNorlRegisterSpace - 4);
      if (offset % 4 != 0) throw DescriptionError(path, "registers are dword aligned");
      // Values go into a map by offset, so two spellings of the same offset end up in one entry
      // and the one visited later wins.
      c.register_values[static_cast<std::uint32_t>(offset)] = static_cast<std::uint32_t>(ParseUnsigned(*it, path, 0xFFFFFFFFu));
    }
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
  // This is a reference into c, so what is written through it becomes part of the configuration.
  // It must not be used once c has been moved into the model near the end.
  NorlFirmwareConfig& fw = c.firmware;
  // Copies a four-part version into out, leaving out untouched when the key is missing. It needs
  // room for four bytes, and each part must fit 8 bits.
  auto version = [&](const char* key, std::uint8_t* out) {
    if (!f.Has(key)) return;
    const nlohmann::json& v = f.Raw(key);
    if (!v.is_array() || v.size() != 4) throw DescriptionError(f.PathOf(key), "expected [branch, major, minor, patch]");
    for (std::size_t k = 0; k < 4; ++k) out[k] = static_cast<std::uint8_t>(ParseUnsigned(v[k], f.PathOf(key), 0xFF));
  };
  // The configuration keeps the parts in separate fields while the reader above wants an array.
  // The arrays start from the current fields, so copying all eight back afterwards changes nothing
  // for a version the description does not give.
  std::uint8_t fw_version[4] = {fw.fw_branch, fw.fw_major, fw.fw_minor, fw.fw_patch};
  std::uint8_t api_version[4] = {fw.api_branch, fw.api_major, fw.api_minor, fw.api_patch};
  version("fw_version", fw_version);
  version("api_version", api_version);
  fw.fw_branch = fw_version[0];
  fw.fw_major = fw_version[1];
  fw.fw_minor = fw_version[2];
  fw.fw_patch = fw_version[3];
  fw.api_branch = api_version[0];
  fw.api_major = api_version[1];
  fw.api_minor = api_version[2];
  fw.api_patch = api_version[3];
  fw.fw_build = static_cast<std::uint32_t>(f.Unsigned("fw_build", fw.fw_build, 0xFFFFFFFFu));
  if (f.Has("device_capabilities")) fw.device_capabilities = NorlDescriptionCapabilities(f, "device_capabilities");
  if (f.Has("function_capabilities"))
    fw.function_capabilities = NorlDescriptionCapabilities(f, "function_capabilities");
  fw.resource_hold_limit_ms =
      static_cast<std::uint32_t>(f.Unsigned("resource_hold_limit_ms", fw.resource_hold_limit_ms, 0xFFFFFFFFu));
  // Refused even though zero is within the parsed range, so the firmware never starts with a hold
  // limit of no time at all.
  if (fw.resource_hold_limit_ms == 0) throw DescriptionError(f.PathOf("resource_hold_limit_ms"), "must not be 0");
  fw.global_config_done = f.Boolean("global_config_done", false);
  fw.element_pool = static_cast<std::uint16_t>(f.Unsigned("element_pool", fw.element_pool, 0xFFFF));
  // Each nested object gets its own Fields with the full path to it, so an error inside still
  // names where it stands in the whole description. A missing object leaves its part of the
  // configuration at the defaults.
  if (f.Has("image")) Image(Fields(f.Raw("image"), f.PathOf("image")), c.image);
  if (f.Has("switch_elements")) fw.switch_elements = SwitchElements(f, "switch_elements");
  fw.switch_padding = static_cast<std::uint32_t>(f.Unsigned("switch_padding", 0, 0xFF00));
  if (f.Has("deadbeef_registers")) {
    const nlohmann::json& list = f.List("deadbeef_registers");
    for (std::size_t i = 0; i < list.size(); ++i) {
      const std::string path = f.PathOf("deadbeef_registers") + "[" + std::to_string(i) + "]";
      const auto offset = ParseUnsigned(list[i], path, kNorlRegisterSpace - 4);
      // The same range and alignment rules as for preset registers apply, but here the offsets
      // form a plain list without values.
      if (offset % 4 != 0) throw DescriptionError(path, "registers are dword aligned");
      c.deadbeef_registers.push_back(static_cast<std::uint32_t>(offset));
    }
  }
  if (f.Has("nvm_writes")) NvmWrites(Fields(f.Raw("nvm_writes"), f.PathOf("nvm_writes")), fw.nvm);
  if (f.Has("port")) Port(Fields(f.Raw("port"), f.PathOf("port")), fw.port);
  if (f.Has("package")) NorlPackageFromDescription(Fields(f.Raw("package"), f.PathOf("package")), fw.package);
  if (f.Has("switch")) NorlSwitchFromDescription(Fields(f.Raw("switch"), f.PathOf("switch")), fw.switch_knobs);
  if (f.Has("dcb")) NorlDcbFromDescription(Fields(f.Raw("dcb"), f.PathOf("dcb")), fw.dcb);
  if (f.Has("datapath")) {
    const Fields d(f.Raw("datapath"), f.PathOf("datapath"));
    d.Allow({"rx_enable_stuck", "completion_ids_taken", "vlan_strip", "corrupt_frames", "receive_by_transmit_queue",
             "lose_every", "spoil_byte", "scheduler"});
    c.datapath.rx_enable_stuck = d.Boolean("rx_enable_stuck", false);
    c.datapath.completion_ids_taken = d.Boolean("completion_ids_taken", false);
    c.datapath.vlan_strip = d.Boolean("vlan_strip", false);
    c.datapath.corrupt_frames = d.Boolean("corrupt_frames", false);
    c.datapath.receive_by_transmit_queue = d.Boolean("receive_by_transmit_queue", false);
    c.datapath.lose_every = static_cast<std::uint32_t>(d.Unsigned("lose_every", 0, 0xFFFFFFFF));
    // Byte 0 is a valid choice and -1 means none, so the field is written just when the key is
    // present. A default of 0 here would invert the first byte of each looped frame.
    if (d.Has("spoil_byte")) c.datapath.spoil_byte = static_cast<std::int32_t>(d.Unsigned("spoil_byte", 0, 0xFFFF));
    if (d.Has("scheduler")) {
      const Fields k(d.Raw("scheduler"), d.PathOf("scheduler"));
      k.Allow({"traffic_classes", "teid_seed", "topology_branches", "topology_elements", "topology_leaf_last",
               "refuse"});
      NorlSchedKnobs& s = c.datapath.scheduler;
      s.traffic_classes = static_cast<std::uint8_t>(k.Unsigned("traffic_classes", s.traffic_classes, 0xFF));
      s.teid_seed = k.Unsigned("teid_seed", s.teid_seed);
      // As with the spoiled byte, these two counts are left at their own defaults unless given, so
      // an explicit 0 is kept as a count to report and not taken as "not set".
      if (k.Has("topology_branches")) s.topology_branches = static_cast<int>(k.Unsigned("topology_branches", 0, 0xFF));
      if (k.Has("topology_elements")) s.topology_elements = static_cast<int>(k.Unsigned("topology_elements", 0, 0xFF));
      s.topology_leaf_last = k.Boolean("topology_leaf_last", false);
      if (k.Has("refuse")) {
        const nlohmann::json& list = k.List("refuse");
        for (std::size_t i = 0; i < list.size(); ++i) {
          Fields r(list[i], k.PathOf("refuse") + "[" + std::to_string(i) + "]");
          r.Allow({"opcode", "code", "skip", "count"});
          // The opcode and the code are required, unlike in the general faults, where both default
          // to 0. Skip and count default to 0 and 1, so a refusal with just its two required keys
          // applies to the first matching command.
          NorlSchedKnobs::Refusal refusal;
          refusal.opcode = static_cast<std::uint16_t>(r.RequiredUnsigned("opcode", 0xFFFF));
          refusal.code = static_cast<std::uint16_t>(r.RequiredUnsigned("code", 0xFFFF));
          refusal.skip = static_cast<std::uint32_t>(r.Unsigned("skip", 0, 0xFFFFFFFFu));
          refusal.count = static_cast<std::uint32_t>(r.Unsigned("count", 1, 0xFFFFFFFFu));
          s.refuse.push_back(refusal);
        }
      }
    }
  }
  if (f.Has("faults")) {
    const nlohmann::json& list = f.List("faults");
    for (std::size_t i = 0; i < list.size(); ++i)
      fw.faults.push_back(NorlDescriptionFault(Fields(list[i], f.PathOf("faults") + "[" + std::to_string(i) + "]")));
  }
  // Holds are gathered in a local list because they are placed on the firmware, which exists once
  // the model is built. Parsing them here still reports a bad entry before the PCI function has
  // been changed.
  struct ForeignHold {
    std::uint16_t resource, access;
    std::uint64_t ms;
  };
  std::vector<ForeignHold> holds;
  if (f.Has("foreign_holds")) {
    const nlohmann::json& list = f.List("foreign_holds");
    for (std::size_t i = 0; i < list.size(); ++i) {
      Fields h(list[i], f.PathOf("foreign_holds") + "[" + std::to_string(i) + "]");
      h.Allow({"resource", "access", "ms"});
      holds.push_back({static_cast<std::uint16_t>(h.RequiredUnsigned("resource", 0xFFFF)),
                       static_cast<std::uint16_t>(h.Unsigned("access", kNorlAccessWrite, 2)), h.RequiredUnsigned("ms")});
    }
  }
  NorlMiscFromDescription(f, c.firmware.misc);
  const bool stuck = f.Boolean("window_stuck_pending", false);
  // Presence is remembered apart from the word itself, because 0 is a value the description may
  // give and is also what a missing key reads as. Without the flag, a description that never
  // mentions an owner would set one.
  const bool foreign_window = f.Has("window_foreign_owner");
  const auto owner_word = static_cast<std::uint32_t>(f.Unsigned("window_foreign_owner", 0, 0xFFFFFFFFu));

  // Needs the complete configuration and so comes before the move on the next line, which leaves c
  // unfit for reading. The description's own keys have been parsed by this point, so a bad one
  // stops the work before the function is configured.
  NorlModel::ConfigureFunction(function, c);
  auto model = std::make_shared<NorlModel>(std::move(c));
  // The description gives hold times in milliseconds and the firmware takes nanoseconds: a hold of
  // 5 is passed as 5,000,000. Holds are placed in the order they were listed.
  for (const ForeignHold& h : holds) model->firmware().HoldResourceForeign(h.resource, h.access, h.ms * 1'000'000);
  if (stuck) model->SetWindowStuckPending(true);
  if (foreign_window) model->SetWindowForeignOwner(owner_word);
  return model;
}

}  // namespace sim
