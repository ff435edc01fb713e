/*
 * Turns a JSON machine description into a Machine, and supplies, writes and resets the built-in
 * default description. LoadMachine takes the folder lock for a run, reads and parses the text, and
 * hands it through BuildMachine to Build, which reports bad fields by exception. Build first
 * parses the PCI functions with their images and models, then the RAM regions and firmware tables,
 * because PlaceBars must know the occupied ranges before it picks addresses. FinishFunction then
 * programs the BARs and the raw configuration writes. Folder locks are shared through
 * g_folder_locks, so machines of one process on the same folder do not block each other.
 */
#include "sim/machine_loader.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "sim/description.h"
#include "sim/device_model.h"
#include "sim/devices/registry.h"
#include "sim/driver.h"
#include "sim/devicetree.h"
#include "sim/firmware_tables.h"
#include "sim/machine.h"
#include "sim/netdriver.h"
#include "sim/nvm_image.h"
#include "sim/printable.h"

namespace sim {
namespace {

using nlohmann::json;

// Appends the terminating zero that registry strings carry, so an empty text still gives one byte.
std::vector<std::uint8_t> TextBytes(const std::string& text) {
  std::vector<std::uint8_t> out(text.begin(), text.end());
  out.push_back(0);
  return out;
}

// A bare JSON string or number is a shorthand for a string or dword value. Other values are read
// as an object whose "type" selects how "data" is encoded.
RegistryValue ParseRegistryValue(const json& value, const std::string& path) {
  RegistryValue v;
  if (value.is_string()) {
    v.type = RegistryValue::kString;
    v.data = TextBytes(value.get<std::string>());
    return v;
  }
  if (value.is_number()) {
    const auto n = static_cast<std::uint32_t>(ParseUnsigned(value, path, 0xFFFFFFFFu));
    v.type = RegistryValue::kDword;
    v.data.resize(4);
    // The bytes go in little-endian order: 0x12345678 is stored as 78 56 34 12.
    for (int i = 0; i < 4; ++i) v.data[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(n >> (8 * i));
    return v;
  }
  Fields f(value, path);
  f.Allow({"type", "data"});
  const std::string type = f.Text("type", "");
  if (type == "dword") {
    // The typed form goes back through the number shorthand, so both spellings give the same four
    // bytes, and a range error names the "data" field.
    return ParseRegistryValue(json(f.RequiredUnsigned("data", 0xFFFFFFFFu)), f.PathOf("data"));
  } else if (type == "string") {
    v.type = RegistryValue::kString;
    v.data = TextBytes(f.Text("data", ""));
  } else if (type == "binary") {
    v.type = RegistryValue::kBinary;
    // The string serves as a byte container here, with no zero appended. Missing data gives an
    // empty value.
    const std::string bytes = f.Has("data") ? ParseHexBytes(f.Raw("data"), f.PathOf("data")) : "";
    v.data.assign(bytes.begin(), bytes.end());
  } else if (type == "multi_string") {
    v.type = RegistryValue::kMultiString;
    // The list has to be present, unlike the data of a string or binary value, which may be left
    // out.
    if (!f.Has("data") || !f.Raw("data").is_array())
      throw DescriptionError(f.PathOf("data"), "expected a list of texts");
    for (const json& s : f.Raw("data")) {
      if (!s.is_string()) throw DescriptionError(f.PathOf("data"), "expected a list of texts");
      const auto b = TextBytes(s.get<std::string>());
      v.data.insert(v.data.end(), b.begin(), b.end());
    }
    // One more zero ends the list after the zero of its last text: "a" and "b" become 61 00 62 00
    // 00, and an empty list is a single 00.
    v.data.push_back(0);
  } else {
    throw DescriptionError(f.PathOf("type"), "expected dword, string, binary or multi_string");
  }
  return v;
}

bool ParseVersion(const std::string& text, std::uint16_t out[4]) {
  unsigned a, b, c, d;
  char tail;
  if (std::sscanf(text.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &tail) != 4) return false;
  // Each part has to fit the 16 bits it is stored in; without the check the casts below would cut
  // 65536 down to 0.
  if (a > 0xFFFF || b > 0xFFFF || c > 0xFFFF || d > 0xFFFF) return false;
  out[0] = static_cast<std::uint16_t>(a);
  out[1] = static_cast<std::uint16_t>(b);
  out[2] = static_cast<std::uint16_t>(c);
  out[3] = static_cast<std::uint16_t>(d);
  return true;
}

// Fills the host state from the "host" object. The order matters in one place: system_folder has
// to be read before driver_files, which joins bare file names to it.
void ParseHost(const Fields& h, HostState& host) {
  h.Allow({"windows", "administrator", "thread_token", "system_folder", "computer_name", "process_id",
           "processors", "physical_memory", "registry", "driver_files", "services"});
  // Without this object the values HostState starts with stay. With it, a member left out takes
  // the default written here, so a partial object is not merged with the earlier state.
  if (h.Has("windows")) {
    Fields w(h.Raw("windows"), h.PathOf("windows"));
    w.Allow({"major", "minor", "build", "platform", "architecture"});
    host.windows.major = static_cast<std::uint32_t>(w.Unsigned("major", 10, 0xFFFFFFFFu));
    host.windows.minor = static_cast<std::uint32_t>(w.Unsigned("minor", 0, 0xFFFFFFFFu));
    host.windows.build = static_cast<std::uint32_t>(w.Unsigned("build", 19045, 0xFFFFFFFFu));
    host.windows.platform = static_cast<std::uint32_t>(w.Unsigned("platform", 2, 0xFFFFFFFFu));
    host.windows.architecture = static_cast<std::uint16_t>(w.Unsigned("architecture", 9, 0xFFFF));
  }
  host.administrator = h.Boolean("administrator", true);
  host.thread_token = h.Boolean("thread_token", false);
  host.system_folder = h.Text("system_folder", host.system_folder);
  if (host.system_folder.empty() || host.system_folder.size() > 259)
    throw DescriptionError(h.PathOf("system_folder"), "expected 1 to 259 characters");
  host.computer_name = h.Text("computer_name", host.computer_name);
  host.process_id = static_cast<std::uint32_t>(h.Unsigned("process_id", host.process_id, 0xFFFFFFFFu));
  if (h.Has("processors")) {
    Fields p(h.Raw("processors"), h.PathOf("processors"));
    p.Allow({"cores", "threads_per_core"});
    host.cores = static_cast<std::uint32_t>(p.Unsigned("cores", 4, 1024));
    host.threads_per_core = static_cast<std::uint32_t>(p.Unsigned("threads_per_core", 2, 64));
    // The calls above give an upper limit, so a count of zero needs its own check.
    if (host.threads_per_core == 0) throw DescriptionError(p.PathOf("threads_per_core"), "must be at least 1");
  }
  host.physical_memory = h.Unsigned("physical_memory", host.physical_memory);
  if (h.Has("registry")) {
    Fields r(h.Raw("registry"), h.PathOf("registry"));
    for (auto it = r.object().begin(); it != r.object().end(); ++it) {
      Fields key(it.value(), r.PathOf(it.key().c_str()));
      // Windows compares registry names without regard to case, hence the lower-cased map keys.
      // Two spellings of one key land in the same entry and their values are merged; of two values
      // with the same lower-cased name the later one read wins.
      RegistryKey& k = host.registry[Lower(it.key())];
      for (auto v = key.object().begin(); v != key.object().end(); ++v)
        k[Lower(v.key())] = ParseRegistryValue(v.value(), key.PathOf(v.key().c_str()));
    }
  }
  if (h.Has("driver_files")) {
    Fields d(h.Raw("driver_files"), h.PathOf("driver_files"));
    for (auto it = d.object().begin(); it != d.object().end(); ++it) {
      const std::string path = d.PathOf(it.key().c_str());
      DriverFile file;
      // A null stands for a driver file that exists but carries no version information.
      if (it.value().is_null()) {
        file.has_version_info = false;
      } else if (!it.value().is_string() || !ParseVersion(it.value().get<std::string>(), file.version)) {
        throw DescriptionError(path, "expected a version \"a.b.c.d\" or null");
      }
      std::string full = it.key();
      // A name without a backslash is taken to sit in the driver folder: "kzdw64e.sys" with the
      // system folder C:\Windows\system32 is entered as c:\windows\system32\drivers\kzdw64e.sys. A
      // name with a backslash is used as the full path.
      if (full.find('\\') == std::string::npos) full = host.system_folder + "\\Drivers\\" + full;
      host.driver_files[Lower(full)] = file;
    }
  }
  if (h.Has("services")) {
    const json& list = h.Raw("services");
    if (!list.is_array()) throw DescriptionError(h.PathOf("services"), "expected a list");
    for (std::size_t i = 0; i < list.size(); ++i) {
      // The index goes into the path so that an error names the entry it came from.
      Fields s(list[i], h.PathOf("services") + "[" + std::to_string(i) + "]");
      s.Allow({"name", "display_name", "image_path", "type", "start_type", "error_control", "running",
               "start_error", "other_handles"});
      Service svc;
      svc.name = s.Text("name", "");
      if (svc.name.empty()) throw DescriptionError(s.PathOf("name"), "missing");
      // The display name falls back to the service name, so name has to be read first.
      svc.display_name = s.Text("display_name", svc.name);
      svc.image_path = s.Text("image_path", "");
      svc.type = static_cast<std::uint32_t>(s.Unsigned("type", 1, 0xFFFFFFFFu));
      svc.start_type = static_cast<std::uint32_t>(s.Unsigned("start_type", 3, 0xFFFFFFFFu));
      svc.error_control = static_cast<std::uint32_t>(s.Unsigned("error_control", 1, 0xFFFFFFFFu));
      svc.running = s.Boolean("running", false);
      svc.start_error = static_cast<std::uint32_t>(s.Unsigned("start_error", 0, 0xFFFFFFFFu));
      svc.other_handles = static_cast<std::uint32_t>(s.Unsigned("other_handles", 0, 0xFFFF));
      // The map key is lower-cased while svc.name keeps its spelling. An entry whose name differs
      // from an earlier one just in case replaces it.
      host.services[Lower(svc.name)] = svc;
    }
  }
}

// Faults left out are set to false or 0, not kept from before, so the object describes the
// complete set of faults.
void ParseFaults(const Fields& f, HostFaults& faults) {
  f.Allow({"version_query_fails", "create_service_error", "open_device_error", "processor_info_error",
           "thread_creation_fails"});
  faults.version_query_fails = f.Boolean("version_query_fails", false);
  faults.create_service_error = static_cast<std::uint32_t>(f.Unsigned("create_service_error", 0, 0xFFFFFFFFu));
  faults.open_device_error = static_cast<std::uint32_t>(f.Unsigned("open_device_error", 0, 0xFFFFFFFFu));
  faults.processor_info_error = static_cast<std::uint32_t>(f.Unsigned("processor_info_error", 0, 0xFFFFFFFFu));
  faults.thread_creation_fails = f.Boolean("thread_creation_fails", false);
}

// Writes the two capability lists into configuration space. Each entry is linked by patching the
// one before it, so the chain follows the order of the description and not the offsets: entries at
// 0x50 and then 0x40 give 0x34 = 0x50, 0x51 = 0x40 and 0x41 = 0.
void ParseCapabilities(const Fields& fn, PciFunction& f) {
  const json& list = fn.Raw("capabilities");
  const std::string path = fn.PathOf("capabilities");
  if (!list.is_array()) throw DescriptionError(path, "expected a list");
  // Zero can stand for "none yet" in both variables, because link bytes lie at 0x41 or above and
  // extended capabilities at 0x100 or above.
  std::uint32_t previous_next = 0;      // where to write the link to the next basic capability
  std::uint32_t previous_extended = 0;  // offset of the previous extended capability
  for (std::size_t i = 0; i < list.size(); ++i) {
    Fields c(list[i], path + "[" + std::to_string(i) + "]");
    c.Allow({"id", "offset", "version", "data"});
    // The limit 0xFFC is the last dword of the 4096-byte configuration space.
    const auto offset = static_cast<std::uint32_t>(c.RequiredUnsigned("offset", 0xFFC));
    const std::string data = c.Has("data") ? ParseHexBytes(c.Raw("data"), c.PathOf("data")) : "";
    if (offset < 0x40 || offset % 4 != 0)
      throw DescriptionError(c.PathOf("offset"), "expected a dword-aligned offset from 0x40");
    // Below 0x100 lies the basic format: a one-byte id, a one-byte link, then the data from offset
    // + 2. From 0x100 on, the PCI Express extended format has a four-byte header and the data from
    // offset + 4.
    if (offset < 0x100) {
      const auto id = static_cast<std::uint8_t>(c.RequiredUnsigned("id", 0xFF));
      // A capability at 0x40 can hold 190 data bytes, since 0x40 + 2 + 190 is exactly 0x100; one
      // byte more would run into the extended space.
      if (offset + 2 + data.size() > 0x100) throw DescriptionError(c.PathOf("data"), "runs past 0x100");
      f.config.Set8(offset, id);
      // A zero link ends the list. It stays zero for the last entry and is overwritten when
      // another basic capability follows.
      f.config.Set8(offset + 1, 0);
      // The first entry hangs on the capabilities pointer at 0x34, later ones on the link byte of
      // the entry before.
      if (previous_next == 0) f.config.Set8(0x34, static_cast<std::uint8_t>(offset));
      else f.config.Set8(previous_next, static_cast<std::uint8_t>(offset));
      previous_next = offset + 1;
      for (std::size_t b = 0; b < data.size(); ++b)
        f.config.Set8(offset + 2 + static_cast<std::uint32_t>(b), static_cast<std::uint8_t>(data[b]));
      // Bit 4 of the status register announces the capability list; software that finds it clear
      // does not follow the pointer at 0x34. The other status bits are kept.
      f.config.Set16(0x06, static_cast<std::uint16_t>(f.config.Read(0x06, 2) | 0x10));
    } else {
      const auto id = static_cast<std::uint32_t>(c.RequiredUnsigned("id", 0xFFFF));
      const auto version = static_cast<std::uint32_t>(c.Unsigned("version", 1, 0xF));
      if (offset + 4 + data.size() > kConfigSpaceSize)
        throw DescriptionError(c.PathOf("data"), "runs past 0x1000");
      // The id fills bits 0 to 15 and the version bits 16 to 19; the link from bit 20 up starts as
      // zero, which ends the list. Id 3 with version 1 gives 0x00010003.
      f.config.Set32(offset, id | (version << 16));
      // The link bits of the previous header were written as zero, so an OR sets them: a next
      // offset of 0x150 adds 0x15000000. No pointer leads to the first extended capability; PCI
      // Express software starts at 0x100.
      if (previous_extended != 0)
        f.config.Set32(previous_extended, f.config.Read(previous_extended, 4) | (offset << 20));
      previous_extended = offset;
      for (std::size_t b = 0; b < data.size(); ++b)
        f.config.Set8(offset + 4 + static_cast<std::uint32_t>(b), static_cast<std::uint8_t>(data[b]));
    }
  }
}

// A function read from the description whose BAR bases, capabilities and
// configuration writes are applied once every BAR has its place.
struct PendingFunction {
  // Not owned. The machine holds the function through a unique_ptr, so this address stays valid
  // when the pointer is moved into the machine's vector.
  PciFunction* function = nullptr;
  std::string path;  // "pci.functions[i]"
  // Points into the JSON document, which has to outlive this record; Build keeps it by reference
  // until FinishFunction has run.
  const json* description = nullptr;
  // Indexed by BAR slot. An entry means something where base_given is true for the slot, which
  // PlaceBars also sets for the places it chooses, so a base of 0 can be told from none.
  std::array<std::uint64_t, 6> bases{};
  std::array<bool, 6> base_given{};
};

// Builds one function with its identity, BAR descriptions, image and model, and records in pending
// what has to wait. The BAR registers are not programmed here, because bases the description
// leaves out are known only after PlaceBars has seen the other functions.
std::unique_ptr<PciFunction> ParseFunction(const Fields& fn, const std::filesystem::path& directory,
                                           NvmImage::Access access,
                                           PendingFunction* pending) {
  fn.Allow({"name", "segment", "bus", "device", "function", "vendor_id", "device_id", "subsystem_vendor_id",
            "subsystem_id", "revision", "class_code", "header_type", "interrupt_pin", "interrupt_line",
            "bridge", "bars", "capabilities", "config", "nvm", "model", "os"});
  auto f = std::make_unique<PciFunction>();
  f->segment = static_cast<std::uint16_t>(fn.Unsigned("segment", 0, 0xFF));
  f->bus = static_cast<std::uint8_t>(fn.RequiredUnsigned("bus", 0xFF));
  // PCI has 32 devices per bus and 8 functions per device, hence the limits 31 and 7.
  f->device = static_cast<std::uint8_t>(fn.RequiredUnsigned("device", 31));
  f->function = static_cast<std::uint8_t>(fn.Unsigned("function", 0, 7));
  // An unnamed function is called by its location: bus 1, device 0, function 0 becomes pci1_0_0.
  f->name = fn.Text("name", "pci" + std::to_string(f->bus) + "_" + std::to_string(f->device) + "_" +
                                std::to_string(f->function));
  ConfigSpace& c = f->config;
  c.Set16(0x00, static_cast<std::uint16_t>(fn.RequiredUnsigned("vendor_id", 0xFFFF)));
  c.Set16(0x02, static_cast<std::uint16_t>(fn.RequiredUnsigned("device_id", 0xFFFF)));
  // The command register starts with I/O decoding, memory decoding and bus mastering on, as
  // firmware would leave a configured device.
  c.Set16(0x04, 0x0007);
  // Software can change bits 0, 1, 2, 6, 8 and 10 of the command register: the three enables
  // above, parity error response, SERR# and interrupt disable.
  c.SetWriteMask(0x04, 2, 0x0547);
  // Bits 8 and 11 to 15 of the status register are error flags, which software clears by writing
  // ones.
  c.SetW1cMask(0x06, 2, 0xF900);
  c.Set8(0x08, static_cast<std::uint8_t>(fn.Unsigned("revision", 0, 0xFF)));
  const auto class_code = static_cast<std::uint32_t>(fn.Unsigned("class_code", 0xFF0000, 0xFFFFFF));
  // The class code takes three bytes, lowest first: 0x020000 puts 00 at 0x09, 00 at 0x0A and 02 at
  // 0x0B.
  c.Set8(0x09, static_cast<std::uint8_t>(class_code));
  c.Set8(0x0A, static_cast<std::uint8_t>(class_code >> 8));
  c.Set8(0x0B, static_cast<std::uint8_t>(class_code >> 16));
  // The cache line size and the latency timer are plain read-write bytes that software sets for
  // itself.
  c.SetWriteMask(0x0C, 2, 0xFFFF);
  const bool bridge = fn.Has("bridge");
  // The "bridge" object decides which header layout is filled below. The header_type field changes
  // the byte at 0x0E alone, for example to set the multi-function bit.
  const auto header_type = static_cast<std::uint8_t>(fn.Unsigned("header_type", bridge ? 1 : 0, 0xFF));
  c.Set8(0x0E, header_type);
  if (bridge) {
    Fields b(fn.Raw("bridge"), fn.PathOf("bridge"));
    b.Allow({"secondary_bus", "subordinate_bus"});
    const auto secondary = static_cast<std::uint8_t>(b.RequiredUnsigned("secondary_bus", 0xFF));
    // The primary bus is the one the bridge itself sits on. The subordinate bus defaults to the
    // secondary, which means a single bus behind the bridge. The three numbers stay writable,
    // since software may renumber buses.
    c.Set8(0x18, f->bus);
    c.Set8(0x19, secondary);
    c.Set8(0x1A, static_cast<std::uint8_t>(b.Unsigned("subordinate_bus", secondary, 0xFF)));
    c.SetWriteMask(0x18, 3, 0xFFFFFF);
  } else {
    // The subsystem ids exist at these offsets just in the ordinary header; a bridge header uses
    // the same bytes for its address windows.
    c.Set16(0x2C, static_cast<std::uint16_t>(fn.Unsigned("subsystem_vendor_id", 0, 0xFFFF)));
    c.Set16(0x2E, static_cast<std::uint16_t>(fn.Unsigned("subsystem_id", 0, 0xFFFF)));
  }
  c.Set8(0x3C, static_cast<std::uint8_t>(fn.Unsigned("interrupt_line", 0xFF, 0xFF)));
  c.SetWriteMask(0x3C, 1, 0xFF);
  c.Set8(0x3D, static_cast<std::uint8_t>(fn.Unsigned("interrupt_pin", 1, 4)));

  if (fn.Has("bars")) {
    const json& list = fn.Raw("bars");
    const std::string path = fn.PathOf("bars");
    if (!list.is_array()) throw DescriptionError(path, "expected a list");
    for (std::size_t i = 0; i < list.size(); ++i) {
      Fields b(list[i], path + "[" + std::to_string(i) + "]");
      b.Allow({"index", "kind", "base", "size", "prefetchable"});
      // A bridge header has two BAR slots where an ordinary header has six.
      const auto index = static_cast<std::size_t>(b.RequiredUnsigned("index", bridge ? 1 : 5));
      BarDescription d;
      const std::string kind = b.Text("kind", "memory32");
      if (kind == "memory32") d.kind = BarDescription::Kind::kMemory32;
      else if (kind == "memory64") d.kind = BarDescription::Kind::kMemory64;
      else if (kind == "io") d.kind = BarDescription::Kind::kIo;
      else throw DescriptionError(b.PathOf("kind"), "expected memory32, memory64 or io");
      d.size = b.RequiredUnsigned("size");
      d.prefetchable = b.Boolean("prefetchable", false);
      // The low bits of a BAR register hold its type flags, two for I/O and four for memory, so a
      // window cannot be smaller than 4 or 16 bytes.
      const std::uint64_t minimum = d.kind == BarDescription::Kind::kIo ? 4 : 16;
      // A power of two shares no bit with the number below it. A size of 0x6000 is refused because
      // 0x6000 & 0x5FFF is 0x4000. BAR sizing and the alignment masks in PlaceBars rely on this
      // rule.
      if (d.size < minimum || (d.size & (d.size - 1)) != 0)
        throw DescriptionError(b.PathOf("size"), "expected a power of two of at least " + std::to_string(minimum));
      // Without a base the loader places the BAR in free space.
      if (b.Has("base")) {
        // The highest base depends on the kind: 64 bits for memory64, the 64 KB port space for I/O
        // and 4 GB for memory32.
        const std::uint64_t base = b.Unsigned(
            "base", 0,
            d.kind == BarDescription::Kind::kMemory64 ? ~0ull
            : d.kind == BarDescription::Kind::kIo     ? 0xFFFFull
                                                      : 0xFFFFFFFFull);
        // The address bits below the size are not stored in a BAR register, so an unaligned base
        // could not be kept. The size check above also rules out a division by zero here.
        if (base % d.size != 0) throw DescriptionError(b.PathOf("base"), "not aligned to the BAR size");
        pending->bases[index] = base;
        pending->base_given[index] = true;
      }
      // The upper half of a 64-bit address lives in the next slot, and slot 5 has no next one.
      if (d.kind == BarDescription::Kind::kMemory64 && index == 5)
        throw DescriptionError(b.PathOf("index"), "a 64-bit BAR needs two slots");
      f->bars[index] = d;
    }
  }
  // A device model writes the function's identity and BAR descriptions, and
  // checks the NVM image: the image is opened and the model made before the
  // BAR bases are programmed.
  if (fn.Has("nvm")) {
    Fields n(fn.Raw("nvm"), fn.PathOf("nvm"));
    n.Allow({"file", "size", "fill"});
    const std::string file = n.Text("file", "");
    // The image has to lie directly in the machine folder: a slash would lead to another folder,
    // and "." and ".." are folders themselves.
    if (file.empty() || file.find('/') != std::string::npos || file == "." || file == "..")
      throw DescriptionError(n.PathOf("file"), "expected a plain file name beside machine.json");
    const auto size = n.RequiredUnsigned("size", 256ull << 20);
    if (size == 0) throw DescriptionError(n.PathOf("size"), "must not be 0");
    std::string error;
    // The caller chooses the access: write-through for a run, memory only when a machine is just
    // described. An image that cannot be opened is reported against the "file" field with the
    // reason Open gives.
    f->nvm = NvmImage::Open(directory / file, size, static_cast<std::uint8_t>(n.Unsigned("fill", 0xFF, 0xFF)), &error,
                            access);
    if (!f->nvm) throw DescriptionError(n.PathOf("file"), error);
  }
  if (fn.Has("os")) f->os = std::make_shared<OsDeviceOptions>(ParseOsDeviceOptions(fn.Raw("os"), fn.PathOf("os")));
  if (fn.Has("model")) {
    Fields m(fn.Raw("model"), fn.PathOf("model"));
    const std::string kind = m.Text("kind", "");
    const DeviceModelKind* k = FindDeviceModelKind(kind);
    // An unknown kind stops the load; the function would otherwise come up without the device
    // behaviour its description asks for.
    if (k == nullptr) throw DescriptionError(m.PathOf("kind"), "unknown device model \"" + kind + "\"");
    // The maker gets the function with its configuration, BAR descriptions, image and OS options
    // in place, so those steps have to stay ahead of this one.
    f->model = k->make(m, *f);
  }
  pending->function = f.get();
  pending->path = fn.path();
  pending->description = &fn.object();
  return f;
}

// Programs the BARs at their places, then the capabilities and the
// configuration writes of the description.
void FinishFunction(const PendingFunction& pending) {
  PciFunction* f = pending.function;
  ConfigSpace& c = f->config;
  const Fields fn(*pending.description, pending.path);
  // The order sets what wins: raw "config" writes come last and can override bytes set by the
  // BARs, the capabilities or the model.
  f->ProgramBars(pending.bases);
  if (fn.Has("capabilities")) ParseCapabilities(fn, *f);
  if (fn.Has("config")) {
    const json& list = fn.Raw("config");
    const std::string path = fn.PathOf("config");
    if (!list.is_array()) throw DescriptionError(path, "expected a list");
    for (std::size_t i = 0; i < list.size(); ++i) {
      Fields w(list[i], path + "[" + std::to_string(i) + "]");
      w.Allow({"offset", "width", "value", "write_mask", "w1c_mask"});
      const auto width = static_cast<unsigned>(w.Unsigned("width", 4, 4));
      // The limit of 4 still lets 0 and 3 through, which are no configuration access widths.
      if (width != 1 && width != 2 && width != 4) throw DescriptionError(w.PathOf("width"), "expected 1, 2 or 4");
      // The highest offset shrinks with the width, so the last byte stays inside the space: 0xFFC
      // for four bytes, 0xFFF for one.
      const auto offset = static_cast<std::uint32_t>(w.RequiredUnsigned("offset", kConfigSpaceSize - width));
      const std::uint64_t limit = width == 4 ? 0xFFFFFFFFull : ((1ull << (8 * width)) - 1);
      const auto value = static_cast<std::uint32_t>(w.RequiredUnsigned("value", limit));
      // Written byte by byte, lowest first, so the offset needs no alignment: the two-byte value
      // 0x1234 at 0x50 puts 34 at 0x50 and 12 at 0x51.
      for (unsigned b = 0; b < width; ++b) c.Set8(offset + b, static_cast<std::uint8_t>(value >> (8 * b)));
      // The masks are touched only when given. Otherwise the bytes keep the masks they got from
      // ParseFunction or elsewhere, and a plain value does not make a register writable.
      if (w.Has("write_mask")) c.SetWriteMask(offset, width, static_cast<std::uint32_t>(w.Unsigned("write_mask", 0, limit)));
      if (w.Has("w1c_mask")) c.SetW1cMask(offset, width, static_cast<std::uint32_t>(w.Unsigned("w1c_mask", 0, limit)));
    }
  }
}

// Where the loader places BARs the description gives no base: memory BARs
// (64-bit ones too, since the tools cannot use a BAR above 4 GB) between
// the DMA memory and the local interrupt controllers, I/O BARs above the
// legacy ports.
constexpr std::uint64_t kMemoryPlacementBegin = 0x80000000ull;
// The ends of both placement ranges are exclusive: a memory BAR may reach up to 0xFEBFFFFF, an I/O
// BAR up to 0xFFFF.
constexpr std::uint64_t kMemoryPlacementEnd = 0xFEC00000ull;
constexpr std::uint64_t kIoPlacementBegin = 0x1000;
constexpr std::uint64_t kIoPlacementEnd = 0x10000;
// 256 buses with 32 devices of 8 functions each, 4 KB of configuration space per function, make
// 256 MB.
constexpr std::uint64_t kEcamSize = 256ull << 20;

// An occupied range of memory or I/O addresses. The size has to be at least 1, since Last
// subtracts one from it.
struct Claim {
  std::uint64_t base = 0;
  std::uint64_t size = 0;
  bool io = false;
  const PendingFunction* owner = nullptr;  // null: not a BAR (ECAM, RAM, ports)
  int bar = -1;
};

// The inclusive last address. An exclusive end would wrap to 0 for a window that touches the top
// of the 64-bit space: base 0xFFFFFFFFFFFFF000 with size 0x1000 ends at 0xFFFFFFFFFFFFFFFF.
std::uint64_t Last(const Claim& c) { return c.base + (c.size - 1); }

// Memory and I/O are separate address spaces, so ranges from different ones never collide.
// Neighbours do not either: 0x1000-0x1FFF and 0x2000-0x2FFF fail the test because 0x2000 is above
// 0x1FFF.
bool Overlap(const Claim& a, const Claim& b) {
  return a.io == b.io && a.base <= Last(b) && b.base <= Last(a);
}

std::string Hex(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

// For BAR claims alone: a reserved range has no owner to dereference.
std::string Describe(const Claim& c) {
  return "BAR " + std::to_string(c.bar) + " of " + c.owner->function->name + " (" + (c.io ? "I/O " : "memory ") +
         Hex(c.base) + "-" + Hex(Last(c)) + ")";
}

// Gives every BAR without a base the lowest free place aligned to its size,
// function by function in description order (within a function the largest
// BAR first), so that adding a function never moves the BARs of the ones
// before it. Then refuses any two BAR windows that overlap.
void PlaceBars(std::vector<PendingFunction>& pending, const Machine& machine) {
  // Bases given in the description are claimed first, for the whole machine, so that a BAR placed
  // automatically also avoids the fixed windows of functions listed after it.
  std::vector<Claim> claims;
  for (const PendingFunction& p : pending) {
    for (int i = 0; i < 6; ++i) {
      const BarDescription& d = p.function->bars[static_cast<std::size_t>(i)];
      if (d.kind == BarDescription::Kind::kNone || !p.base_given[static_cast<std::size_t>(i)]) continue;
      // The owner pointer refers to an element of pending, which therefore must not grow or be
      // reordered while claims exist.
      claims.push_back({p.bases[static_cast<std::size_t>(i)], d.size, d.kind == BarDescription::Kind::kIo, &p, i});
    }
  }
  // Refused overlaps are those between BARs; places are also kept clear of
  // the ECAM window, the RAM regions and the configuration ports.
  std::vector<Claim> reserved;
  if (machine.firmware.ecam_base != 0) reserved.push_back({machine.firmware.ecam_base, kEcamSize, false});
  // An empty region occupies nothing, and Last would put its end before its base.
  for (const MemoryRegion& r : machine.memory)
    if (!r.bytes.empty()) reserved.push_back({r.base, r.bytes.size(), false});
  reserved.push_back({0xCF8, 8, true});

  for (PendingFunction& p : pending) {
    std::vector<int> order;
    for (int i = 0; i < 6; ++i)
      if (p.function->bars[static_cast<std::size_t>(i)].kind != BarDescription::Kind::kNone &&
          !p.base_given[static_cast<std::size_t>(i)])
        order.push_back(i);
    // Placing the largest first wastes less space on alignment. The stable sort keeps BARs of
    // equal size in slot order, so the result is the same on each load.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
      return p.function->bars[static_cast<std::size_t>(a)].size > p.function->bars[static_cast<std::size_t>(b)].size;
    });
    for (int i : order) {
      const BarDescription& d = p.function->bars[static_cast<std::size_t>(i)];
      const bool io = d.kind == BarDescription::Kind::kIo;
      const std::uint64_t begin = io ? kIoPlacementBegin : kMemoryPlacementBegin;
      const std::uint64_t end = io ? kIoPlacementEnd : kMemoryPlacementEnd;
      const auto no_room = [&] {
        return DescriptionError(p.path + ".bars", "no free " + std::string(io ? "I/O" : "memory") +
                                                      " space left for BAR " + std::to_string(i) + " of " +
                                                      p.function->name);
      };
      // Has to come before the loop: with a size larger than end, the subtraction end - d.size
      // would wrap and the test there would pass.
      if (d.size > end - begin) throw no_room();
      // Rounds the start up to a multiple of the size, which works as a mask because sizes are
      // powers of two. An I/O BAR of 0x2000 bytes starts at 0x2000, not at 0x1000.
      Claim candidate{(begin + d.size - 1) & ~(d.size - 1), d.size, io, &p, i};
      for (;;) {
        if (candidate.base > end - d.size) throw no_room();
        const Claim* hit = nullptr;
        // The first conflict found is enough. The candidate moves past it and is tested again from
        // the start, so the base rises on each pass and the loop ends with a free place or no
        // room.
        for (const std::vector<Claim>* list : {&claims, &reserved})
          for (const Claim& other : *list)
            if (hit == nullptr && Overlap(candidate, other)) hit = &other;
        if (hit == nullptr) break;
        // Nothing is left behind this range. The test also keeps Last(*hit) + 1 from wrapping when
        // the range reaches the top of the address space.
        if (Last(*hit) >= end - 1) throw no_room();
        // The next aligned address after the conflict: for a range ending at 0x80001FFF and a size
        // of 0x4000 this is 0x80004000.
        candidate.base = (Last(*hit) + 1 + d.size - 1) & ~(d.size - 1);
      }
      p.bases[static_cast<std::size_t>(i)] = candidate.base;
      p.base_given[static_cast<std::size_t>(i)] = true;
      // Later BARs now see this place as taken.
      claims.push_back(candidate);
    }
  }

  // Pointers are sorted instead of the claims; claims must not grow from here on, or they would
  // dangle.
  std::vector<const Claim*> sorted;
  for (const Claim& c : claims) sorted.push_back(&c);
  // Since false sorts before true, the memory windows come first and then the I/O windows, each
  // group by base.
  std::sort(sorted.begin(), sorted.end(), [](const Claim* a, const Claim* b) {
    return a->io != b->io ? a->io < b->io : a->base < b->base;
  });
  // Sorted by base, a window overlaps an earlier one exactly when it starts
  // before the furthest end seen so far in its space.
  const Claim* furthest = nullptr;
  for (const Claim* c : sorted) {
    if (furthest != nullptr && furthest->io == c->io && c->base <= Last(*furthest)) {
      // The error is reported against the BAR that comes later in the description. Owners are
      // elements of one vector, so comparing their addresses compares their description order.
      const bool c_later = c->owner > furthest->owner || (c->owner == furthest->owner && c->bar > furthest->bar);
      const Claim* later = c_later ? c : furthest;
      const Claim* earlier = c_later ? furthest : c;
      throw DescriptionError(later->owner->path + ".bars", Describe(*later) + " overlaps " + Describe(*earlier));
    }
    // The first window of the I/O group starts a new search, because the furthest memory window
    // says nothing about ports.
    if (furthest == nullptr || furthest->io != c->io || Last(*c) > Last(*furthest)) furthest = c;
  }
}

// RAM regions of one machine, all together.
constexpr std::uint64_t kMemoryRegionsLimit = 256ull << 20;
// A description larger than this is not a machine description.
constexpr std::uint64_t kDescriptionFileLimit = 64ull << 20;

// Problems in the description leave as exceptions, and the unique_ptr then destroys the half-built
// machine. The sequence of the steps matters: later ones read what earlier ones stored in the
// machine.
std::unique_ptr<Machine> Build(const json& description, const std::filesystem::path& directory,
                               LoadPurpose purpose) {
  Fields top(description, "");
  top.Allow({"schema", "host", "driver", "pci", "memory", "faults", "network_drivers", "network_driver_faults",
             "firmware"});
  // A description without a schema number counts as schema 1.
  if (top.Unsigned("schema", 1, 0xFFFF) != 1) throw DescriptionError("schema", "only schema 1 is known");
  auto machine = std::make_unique<Machine>();
  machine->directory = directory;
  machine->save_nvm = purpose == LoadPurpose::kRun;
  if (top.Has("host")) ParseHost(Fields(top.Raw("host"), "host"), machine->host);
  if (top.Has("faults")) ParseFaults(Fields(top.Raw("faults"), "faults"), machine->host.faults);
  if (top.Has("driver")) {
    Fields d(top.Raw("driver"), "driver");
    d.Allow({"strict", "pci_config_status"});
    machine->strict_requests = d.Boolean("strict", true);
    machine->driver().pci_config_status =
        static_cast<std::uint32_t>(d.Unsigned("pci_config_status", 0, 0xFFFFFFFFu));
  }
  std::vector<PendingFunction> pending;
  if (top.Has("pci")) {
    Fields pci(top.Raw("pci"), "pci");
    pci.Allow({"functions"});
    if (pci.Has("functions")) {
      const json& list = pci.Raw("functions");
      if (!list.is_array()) throw DescriptionError("pci.functions", "expected a list");
      pending.reserve(list.size());
      for (std::size_t i = 0; i < list.size(); ++i) {
        PendingFunction p;
        auto f = ParseFunction(Fields(list[i], "pci.functions[" + std::to_string(i) + "]"), directory,
                               purpose == LoadPurpose::kRun ? NvmImage::Access::kWriteThrough
                                                            : NvmImage::Access::kMemoryOnly,
                               &p);
        // Checked before the function is added, since afterwards the search would find the
        // function itself.
        if (machine->FindFunction(f->segment, f->bus, f->device, f->function))
          throw DescriptionError("pci.functions[" + std::to_string(i) + "]", "a function at this location exists already");
        machine->functions.push_back(std::move(f));
        pending.push_back(std::move(p));
      }
    }
  }
  if (top.Has("memory")) {
    const json& list = top.Raw("memory");
    if (!list.is_array()) throw DescriptionError("memory", "expected a list");
    // The sizes are checked together before any region is allocated.
    std::uint64_t total = 0;
    // The total cannot wrap, as the loop stops once it passes the limit. Four regions of 64 MB
    // just fit; one more byte is refused.
    for (std::size_t i = 0; i < list.size(); ++i) {
      Fields r(list[i], "memory[" + std::to_string(i) + "]");
      total += r.RequiredUnsigned("size", 64ull << 20);
      if (total > kMemoryRegionsLimit)
        throw DescriptionError(r.PathOf("size"), "the RAM regions add up to more than 256 MB");
    }
    for (std::size_t i = 0; i < list.size(); ++i) {
      Fields r(list[i], "memory[" + std::to_string(i) + "]");
      r.Allow({"base", "size", "fill", "data"});
      MemoryRegion region;
      region.base = r.RequiredUnsigned("base");
      const auto size = r.RequiredUnsigned("size", 64ull << 20);
      // A size of 0 is let through first, because size - 1 would wrap. A region of 0x1000 bytes at
      // 0xFFFFFFFFFFFFF000 ends exactly at the top and passes; 0x1001 bytes there are refused.
      if (size != 0 && region.base > ~0ull - (size - 1))
        throw DescriptionError(r.PathOf("size"), "runs past the end of the address space");
      // The region is filled first and the data laid over its start, so bytes after the data keep
      // the fill value.
      region.bytes.assign(size, static_cast<std::uint8_t>(r.Unsigned("fill", 0, 0xFF)));
      if (r.Has("data")) {
        const std::string data = ParseHexBytes(r.Raw("data"), r.PathOf("data"));
        if (data.size() > size) throw DescriptionError(r.PathOf("data"), "longer than the region");
        std::copy(data.begin(), data.end(), region.bytes.begin());
      }
      machine->memory.push_back(std::move(region));
    }
  }
  // Runs for each machine, with a null pointer in place of a section the description does not
  // have.
  ParseNetworkDrivers(top.Has("network_drivers") ? &top.Raw("network_drivers") : nullptr,
                      top.Has("network_driver_faults") ? &top.Raw("network_driver_faults") : nullptr, *machine);
  if (top.Has("firmware")) ParseFirmware(top.Raw("firmware"), *machine);
  // Needs the RAM regions and the ECAM base, so it comes after the memory and firmware sections.
  // Every BAR gets its place before the first one is programmed.
  PlaceBars(pending, *machine);
  for (const PendingFunction& p : pending) FinishFunction(p);
  // Describing a machine leaves its devices unattached: no model builds a
  // factory image, and nothing is written back.
  if (purpose == LoadPurpose::kRun) machine->AttachModels();
  // Comes last, when the functions have their final BARs and configuration and, on a run, their
  // models are attached.
  GenerateOsDevices(*machine);
  return machine;
}

// The file's bytes; false with the reason when it is not a readable regular file.
bool ReadDescriptionFile(const std::filesystem::path& file, std::string* text, std::string* error) {
  const auto fail = [&](const std::string& why) {
    if (error) *error = "machine description " + Printable(file.string()) + ": " + why;
    return false;
  };
  // Non-blocking, so that a FIFO in its place cannot hang the open.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return fail(std::string("cannot be read: ") + std::strerror(errno));
  struct stat st {};
  // The check is made on the open descriptor and not on the path, so the file that was checked is
  // the one that gets read.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail("cannot be read: not a regular file");
  }
  // Refuses a large file before reading it. The loop checks again, because a file may grow
  // meanwhile or report a size that does not match what it delivers.
  if (static_cast<std::uint64_t>(st.st_size) > kDescriptionFileLimit) {
    ::close(fd);
    return fail("cannot be read: larger than 64 MB");
  }
  text->clear();
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    // A signal interrupted the read before it delivered data; this is no error and the read is
    // repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // close may change errno, so the reason for the failure is kept first.
      const int saved = errno;
      ::close(fd);
      return fail(std::string("cannot be read: ") + std::strerror(saved));
    }
    if (n == 0) break;
    text->append(buffer, static_cast<std::size_t>(n));
    if (text->size() > kDescriptionFileLimit) {
      ::close(fd);
      return fail("cannot be read: larger than 64 MB");
    }
  }
  ::close(fd);
  return true;
}

}  // namespace

// Turns the parser's exceptions into a message. The description is assigned after parsing
// succeeded, so a failure leaves the caller's value as it was.
bool ParseDescriptionText(std::string_view text, const std::string& file, json* description,
                          std::string* error) {
  try {
    *description = json::parse(text.begin(), text.end());
    return true;
  } catch (const json::exception& e) {
    if (error) *error = "machine description " + Printable(file) + ": not valid JSON: " + Printable(e.what());
  }
  return false;
}

// The boundary where exceptions end: the caller gets a machine, or null and a message. The first
// handler can name the field at fault; the second takes other standard exceptions, such as those
// of the JSON library or a failed allocation.
std::unique_ptr<Machine> BuildMachine(const json& description, const std::filesystem::path& directory,
                                      const std::string& file, std::string* error, LoadPurpose purpose) {
  try {
    return Build(description, directory, purpose);
  } catch (const DescriptionError& e) {
    if (error) *error = "machine description " + Printable(file) + ": field '" + Printable(e.field) + "': " + Printable(e.what());
  } catch (const std::exception& e) {
    if (error) *error = "machine description " + Printable(file) + ": " + Printable(e.what());
  }
  return nullptr;
}

namespace {

// The lock of one machine folder, shared by every machine of this process
// on that folder (flock locks of two open files conflict even within one
// process).
struct FolderLock {
  int fd = -1;
  // Device and inode identify the folder itself, so two paths that lead to it, through a symbolic
  // link for instance, share one lock.
  dev_t device = 0;
  ino_t inode = 0;
  ~FolderLock() {
    if (fd >= 0) ::close(fd);  // releases the lock
  }
};

// Guards the list below and is held across the whole search and locking in LockMachineFolder.
std::mutex g_folder_locks_mutex;
// Weak references, so the list does not keep a folder locked: the lock ends when the last machine
// or caller drops its shared pointer.
std::vector<std::weak_ptr<FolderLock>> g_folder_locks;

}  // namespace

// Returns the lock this process already holds on the folder, or waits for a new one. Callers get a
// shared_ptr<void> they can only hold and drop; dropping the last one still runs the FolderLock
// destructor, which closes the descriptor.
std::shared_ptr<void> LockMachineFolder(const std::filesystem::path& directory, std::string* error) {
  // The folder itself is locked, so no lock file is needed. O_CLOEXEC keeps a program started from
  // this process from inheriting the descriptor, which would hold the lock past the machine's
  // life.
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    if (error) *error = "cannot open machine folder " + directory.string() + ": " + std::strerror(errno);
    return nullptr;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    if (error) *error = "cannot open machine folder " + directory.string() + ": " + std::strerror(errno);
    ::close(fd);
    return nullptr;
  }
  // Held while waiting in flock as well. Without it two threads could both miss the folder in the
  // list, and the second would block on the lock of the first although they should share it.
  // Requests for other folders wait meanwhile.
  std::lock_guard guard(g_folder_locks_mutex);
  for (auto it = g_folder_locks.begin(); it != g_folder_locks.end();) {
    std::shared_ptr<FolderLock> held = it->lock();
    if (!held) {
      // Entries whose lock is gone are dropped in passing, so the list does not grow with each
      // run.
      it = g_folder_locks.erase(it);
      continue;
    }
    // The descriptor just opened was needed to identify the folder. It carries no lock, and
    // closing it leaves the held one alone, since flock locks belong to the separate open.
    if (held->device == st.st_dev && held->inode == st.st_ino) {
      ::close(fd);
      return held;
    }
    ++it;
  }
  // Another process on the folder: wait until it ends its use of the machine.
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    if (error) *error = "cannot lock machine folder " + directory.string() + ": " + std::strerror(errno);
    ::close(fd);
    return nullptr;
  }
  // From here the FolderLock owns the descriptor and closes it.
  auto lock = std::make_shared<FolderLock>();
  lock->fd = fd;
  lock->device = st.st_dev;
  lock->inode = st.st_ino;
  g_folder_locks.push_back(lock);
  return lock;
}

// Loads a machine from its folder. Describing one takes no lock and removes no files, so it does
// not wait for a run that uses the folder.
std::unique_ptr<Machine> LoadMachine(const std::filesystem::path& directory, std::string* error,
                                     LoadPurpose purpose) {
  const std::filesystem::path file = directory / kMachineFileName;
  // A run holds the folder for as long as its machine lives, and reads the
  // folder only once it holds it: runs on one folder take turns, each
  // seeing every change of the runs before it.
  std::shared_ptr<void> lock;
  if (purpose == LoadPurpose::kRun) {
    std::error_code ec;
    // A missing folder is left to ReadDescriptionFile, whose message names the description file.
    if (std::filesystem::is_directory(directory, ec)) {
      lock = LockMachineFolder(directory, error);
      if (!lock) return nullptr;
    }
  }
  std::string text;
  json description;
  if (!ReadDescriptionFile(file, &text, error) || !ParseDescriptionText(text, file.string(), &description, error))
    return nullptr;
  // Saves that were stopped (the process killed) leave their temporary files.
  if (purpose == LoadPurpose::kRun) RemoveStaleTemporaryFiles(directory);
  auto machine = BuildMachine(description, directory, file.string(), error, purpose);
  // The machine takes over the lock once it is built. When the build failed, the local pointer
  // releases it on return.
  if (machine) machine->folder_lock = std::move(lock);
  return machine;
}

// The basic description with a single generic function. Identifiers and addresses are written as
// texts because JSON has no hexadecimal numbers. The BARs have fixed bases, so their addresses do
// not depend on PlaceBars.
json DefaultDescription() {
  return json::parse(R"({
  "schema": 1,
  "host": {
    "windows": {"major": 10, "minor": 0, "build": 19045, "platform": 2, "architecture": 9},
    "administrator": true,
    "system_folder": "C:\\Windows\\system32",
    "processors": {"cores": 4, "threads_per_core": 2},
    "physical_memory": 17179869184,
    "registry": {
      "HKLM\\Software\\Vemra\\SDK": {"MapToUser": 1}
    },
    "driver_files": {"kzdw64e.sys": "1.3.2.18", "kzdw32.sys": "1.3.2.18"},
    "services": []
  },
  "driver": {"strict": true},
  "pci": {
    "functions": [
      {
        "name": "generic0",
        "bus": 1, "device": 0, "function": 0,
        "vendor_id": "0x1F5A", "device_id": "0x00FF",
        "subsystem_vendor_id": "0x1F5A", "subsystem_id": "0x0001",
        "revision": 1, "class_code": "0xFF0000",
        "bars": [
          {"index": 0, "kind": "memory32", "base": "0xF0000000", "size": "0x20000"},
          {"index": 2, "kind": "io", "base": "0xE000", "size": "0x20"}
        ],
        "nvm": {"file": "generic0.nvm", "size": 4096, "fill": 255},
        "model": {
          "kind": "generic",
          "registers": [
            {"offset": "0x0", "name": "CTRL", "value": "0x0", "self_clearing_mask": "0x04000000"},
            {"offset": "0x8", "name": "STATUS", "value": "0x80080783", "read_only_mask": "0xFFFFFFFF"},
            {"offset": "0xC0", "name": "ICR", "value": "0x0", "read_to_clear": true},
            {"offset": "0x10", "name": "EVENTS", "value": "0x0", "w1c_mask": "0xFFFFFFFF"}
          ]
        }
      }
    ]
  },
  "faults": {}
})");
}

// Adds the network adapters to the basic description. Their BARs have no bases, so list order
// decides the addresses and new adapters belong at the end. With the sizes given here fjelk0 gets
// 0x80000000 and 0x81000000; norl0's 32 MB window goes to the next aligned place, 0x82000000, and
// its small one into the gap at 0x81008000.
json DefaultMachineDescription() {
  json d = DefaultDescription();
  d["pci"]["functions"].push_back(json::parse(R"({
    "name": "fjelk0",
    "bus": 24, "device": 0, "function": 0,
    "vendor_id": "0x1F5A", "device_id": "0x4A01",
    "class_code": "0x020000",
    "bars": [
      {"index": 0, "kind": "memory64", "size": "0x1000000"},
      {"index": 3, "kind": "memory64", "size": "0x8000"}
    ],
    "nvm": {"file": "fjelk0.nvm", "size": 4194304},
    "model": {"kind": "fjelk", "device_id": "0x4A01", "mac": "02 1f 5a 40 00 18"}
  })"));
  // The 100G adapter after it: new adapters take buses after every one already there.
  // Its port has a direct-attach cable with a loopback plug: with the link up,
  // frames it sends come back.
  d["pci"]["functions"].push_back(json::parse(R"({
    "name": "norl0",
    "bus": 94, "device": 0, "function": 0,
    "vendor_id": "0x1F5A", "device_id": "0x7A00",
    "class_code": "0x020000", "revision": 0,
    "bars": [
      {"index": 0, "kind": "memory64", "size": "0x2000000"},
      {"index": 3, "kind": "memory64", "size": "0x8000"}
    ],
    "nvm": {"file": "norl0.nvm", "size": 8388608},
    "model": {"kind": "norl", "device_id": "0x7A00",
              "port": {"media": "qsfp28-da", "partner": "plug"}}
  })"));
  // The 10G adapters after them, one per bus from 0x70, in MAC-type order:
  // Sulvek, a dual-port Frandle (one EEPROM), Yarvel, and the protected
  // Mendo, MendoEM_x and MendoEM_a, each with its full factory image.
  struct Varn {
    // Ends in a digit that the loop below replaces with the function number; the name as it stands
    // also names the image file.
    const char* name;
    int bus;
    const char* device_id;
    int functions;
    // In bytes, and a text because it is pasted into the JSON: 4096 EEPROM words of two bytes make
    // 8192.
    const char* nvm_size;
    const char* model;  // fields after kind and device_id
  };
  const Varn varn[] = {
      {"sulvek0", 0x70, "0x5C02", 1, "8192", R"("eeprom_words": 4096, "image": {"layout": "full", "mac": "02 1f 5a 10 70 00"})"},
      {"frandle0", 0x71, "0x5C25", 2, "8192",
       R"("eeprom_words": 4096, "image": {"layout": "full", "mac": "02 1f 5a 10 71 00", "mac1": "02 1f 5a 10 71 01"})"},
      {"yarvel0", 0x72, "0x5C52", 1, "1048576",
       R"("flash_size": 1048576, "image": {"layout": "full", "mac": "02 1f 5a 10 72 00"})"},
      {"mendo0", 0x73, "0x5C62", 1, "65536", R"("image": {"layout": "full", "mac": "02 1f 5a 10 73 00"})"},
      {"mendoemx0", 0x74, "0x5C75", 1, "65536", R"("image": {"layout": "full", "mac": "02 1f 5a 10 74 00"})"},
      {"mendoema0", 0x75, "0x5C8A", 1, "65536", R"("image": {"layout": "full", "mac": "02 1f 5a 10 75 00"})"},
  };
  for (const Varn& v : varn) {
    for (int fn = 0; fn < v.functions; ++fn) {
      // Cuts off the last character and appends the function number, so "frandle0" gives frandle0
      // and frandle1.
      const std::string name = std::string(v.name).substr(0, std::string(v.name).size() - 1) + std::to_string(fn);
      // The bus is written in decimal, as JSON demands: 0x71 becomes 113.
      std::string text = std::string(R"({"name": ")") + name + R"(", "bus": )" + std::to_string(v.bus) +
                         R"(, "device": 0, "function": )" + std::to_string(fn) + R"(, "vendor_id": "0x1F5A", "device_id": ")" +
                         v.device_id + R"(", "class_code": "0x020000", )";
      // Function 0 holds the adapter's NVM image; the others share it.
      if (fn == 0) text += std::string(R"("nvm": {"file": ")") + v.name + R"(.nvm", "size": )" + v.nvm_size + "}, ";
      // The model text is spliced in as bare members, so it must have no outer braces; the two
      // closing braces end the model and the function.
      text += std::string(R"("model": {"kind": "varn", "device_id": ")") + v.device_id + R"(", )" + v.model + "}}";
      d["pci"]["functions"].push_back(json::parse(text));
    }
  }
  // The 1G adapters after them: a Hosmi with a 4096-word SPI EEPROM and a
  // copper PHY (no flash), and a Pembrix whose secured 2 MB flash holds the
  // Shadow RAM banks and the signed firmware module.
  d["pci"]["functions"].push_back(json::parse(R"({
    "name": "hosmi0",
    "bus": 118, "device": 0, "function": 0,
    "vendor_id": "0x1F5A", "device_id": "0x1A80",
    "class_code": "0x020000",
    "nvm": {"file": "hosmi0.nvm", "size": 8192},
    "model": {"kind": "tolva", "device_id": "0x1A80",
              "nvm": {"words": 4096, "spi_address_bits": 16, "mac": "02:1f:5a:10:76:00"}}
  })"));
  d["pci"]["functions"].push_back(json::parse(R"({
    "name": "pembrix0",
    "bus": 119, "device": 0, "function": 0,
    "vendor_id": "0x1F5A", "device_id": "0x1AB0",
    "class_code": "0x020000",
    "nvm": {"file": "pembrix0.nvm", "size": 2097152},
    "model": {"kind": "tolva", "device_id": "0x1AB0", "fwsm": "0x8000",
              "nvm": {"mac": "02:1f:5a:10:77:00"},
              "shadow_ram": {"flash_size": 2097152, "secured": true}}
  })"));
  // The norlex and yelt adapters after them, on the next two buses: a norlex
  // controller with its factory Shadow RAM, and a yelt function whose
  // registers sit in its third memory BAR.
  d["pci"]["functions"].push_back(json::parse(R"({
    "name": "norlex0",
    "bus": 120, "device": 0, "function": 0,
    "vendor_id": "0x1F5A", "device_id": "0x8A00",
    "class_code": "0x020000",
    "bars": [
      {"index": 0, "kind": "memory64", "size": "0x800000"}
    ],
    "nvm": {"file": "norlex0.nvm", "size": 65536},
    "model": {"kind": "norlex"}
  })"));
  d["pci"]["functions"].push_back(json::parse(R"({
    "name": "yelt0",
    "bus": 121, "device": 0, "function": 0,
    "vendor_id": "0x1F5A", "device_id": "0x9A00",
    "class_code": "0x020000",
    "bars": [
      {"index": 0, "kind": "memory32", "size": "0x100000"},
      {"index": 1, "kind": "memory32", "size": "0x10000"},
      {"index": 2, "kind": "memory32", "size": "0x1000"}
    ],
    "model": {"kind": "yelt"}
  })"));
  // The 10/100 adapter on the next free bus: its CSR window by memory and
  // I/O, its option-ROM flash on the third BAR, a 64-word Microwire EEPROM.
  d["pci"]["functions"].push_back(json::parse(R"({
    "name": "pernik0",
    "bus": 122, "device": 0, "function": 0,
    "vendor_id": "0x1F5A", "device_id": "0x1100",
    "class_code": "0x020000",
    "bars": [
      {"index": 0, "kind": "memory32", "size": "0x1000"},
      {"index": 1, "kind": "io", "size": "0x20"},
      {"index": 2, "kind": "memory32", "size": "0x10000"}
    ],
    "model": {"kind": "pernik", "device_id": "0x1100", "eeprom": {"mac": "02:1f:5a:10:7a:00"}}
  })"));
  // The first-10G adapter on the next free bus: registers, flash window and
  // I/O ports; its EEPROM lives in the model.
  d["pci"]["functions"].push_back(json::parse(R"({
    "name": "kavra0",
    "bus": 123, "device": 0, "function": 0,
    "vendor_id": "0x1F5A", "device_id": "0x2A00",
    "class_code": "0x020000",
    "bars": [
      {"index": 0, "kind": "memory32", "size": "0x20000"},
      {"index": 1, "kind": "memory32", "size": "0x80000"},
      {"index": 2, "kind": "io", "size": "0x8"}
    ],
    "model": {"kind": "kavra", "device_id": "0x2A00", "mac_address": "02 1f 5a 10 7b 00"}
  })"));
  // The module-4 board on the next free bus: two ports, one function each,
  // one 4 KB register window; its EEPROM and flash live in the model.
  for (int port = 0; port < 2; ++port) {
    // Both ports start from the same text; the name and function number set below are their sole
    // differences.
    json f = json::parse(R"({
      "bus": 124, "device": 0,
      "vendor_id": "0x1F5B", "device_id": "0x4400",
      "class_code": "0x020000",
      "bars": [{"index": 0, "kind": "memory32", "size": "0x1000"}],
      "model": {"kind": "dunmo"}
    })");
    f["name"] = "dunmo" + std::to_string(port);
    f["function"] = port;
    d["pci"]["functions"].push_back(f);
  }
  // The switch's first PEP on the next free bus, with the grant to the
  // switch's global registers and its 4 MB SPI flash in the image file.
  d["pci"]["functions"].push_back(json::parse(R"({
    "name": "swiv0", "bus": 125, "device": 0, "function": 0,
    "vendor_id": "0x1F5A", "device_id": "0x6A00", "class_code": "0x020000",
    "bars": [{"index": 0, "kind": "memory64", "size": "0x400000"},
             {"index": 2, "kind": "memory64", "size": "0x2000"},
             {"index": 4, "kind": "memory64", "size": "0x4000000"}],
    "nvm": {"file": "swiv0.nvm", "size": 4194304},
    "model": {"kind": "swiv", "pep": 0, "mac": "02:1f:5a:10:7d:00"}
  })"));
  return d;
}

// Creates the folder with its parents when needed; a folder that already exists is no error.
bool WriteDescription(const std::filesystem::path& directory, const json& description, std::string* error) {
  std::error_code ec;
  std::filesystem::create_directories(directory, ec);
  if (ec) {
    if (error) *error = "cannot create " + directory.string() + ": " + ec.message();
    return false;
  }
  const std::string text = description.dump(2) + "\n";
  return WriteFileAtomically(directory / kMachineFileName, text.data(), text.size(), error);
}

// Works out the path and creates nothing. With HOME set to /home/user and no XDG_STATE_HOME it is
// /home/user/.local/state/torq/default-machine.
std::filesystem::path DefaultMachineDirectory() {
  const char* state = std::getenv("XDG_STATE_HOME");
  std::filesystem::path base;
  // The XDG rules accept absolute paths alone; a relative, empty or unset value falls back to
  // HOME, and an unset or empty HOME to /tmp.
  if (state != nullptr && state[0] == '/') {
    base = state;
  } else {
    const char* home = std::getenv("HOME");
    base = std::filesystem::path(home != nullptr && home[0] != '\0' ? home : "/tmp") / ".local" / "state";
  }
  return base / "torq" / "default-machine";
}

// Leaves an existing description alone whatever it contains, so changes made to it survive. If the
// existence check itself fails, the write is tried and its error reported.
bool EnsureDefaultMachine(const std::filesystem::path& directory, std::string* error) {
  std::error_code ec;
  if (std::filesystem::exists(directory / kMachineFileName, ec)) return true;
  return WriteDescription(directory, DefaultMachineDescription(), error);
}

// Deletes the image files and writes the default description again, so changes to both are lost.
bool ResetDefaultMachine(const std::filesystem::path& directory, std::string* error) {
  std::error_code ec;
  // Declared outside the block so that the lock also covers the write of the new description at
  // the end.
  std::shared_ptr<void> lock;
  if (std::filesystem::is_directory(directory, ec)) {
    // Not under a run that uses the machine.
    lock = LockMachineFolder(directory, error);
    if (!lock) return false;
    // The error-code forms keep the walk from throwing. Deletions report into their own variable,
    // so an image that cannot be removed does not end the loop, which stops on ec.
    for (std::filesystem::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code removing;
      if (it->path().extension() == ".nvm") std::filesystem::remove(it->path(), removing);
    }
  }
  return WriteDescription(directory, DefaultMachineDescription(), error);
}

}  // namespace sim
