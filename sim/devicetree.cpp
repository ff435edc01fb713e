/*
 * Derives an operating system's record of each simulated PCI function from its config space and
 * BAR windows. GenerateOsDevices walks the machine's functions, builds instance id and location
 * text, appends an OsDevice and fills in registry values; ResourceListOf serializes the BARs and
 * the interrupt into the binary form those values carry. Registry keys and value names are stored
 * lower-cased, with the written spelling of a value name kept in machine.registry_names. A value
 * already in the registry wins, so entries from the description have to be in place before
 * generation.
 */
#include "sim/devicetree.h"

#include <cstdio>

#include "sim/description.h"
#include "sim/machine.h"
#include "sim/pci.h"

namespace sim {
namespace {

constexpr const char* kEnumRoot = "HKLM\\System\\CurrentControlSet\\Enum\\";
constexpr const char* kResourceMapKey = "HKLM\\Hardware\\Resourcemap\\PnP Manager\\PnpManager";
constexpr std::uint32_t kResourceListType = 8;  // the registry's resource-list value type
constexpr std::uint32_t kInterfacePciBus = 5;
// Descriptor type codes, written as the first byte of a partial descriptor.
constexpr std::uint8_t kPartialPort = 1;
constexpr std::uint8_t kPartialInterrupt = 2;
constexpr std::uint8_t kPartialMemory = 3;
// The fixed part in front of the first partial descriptor also takes 20 bytes, so descriptor n,
// counted from 0, starts at 20 + 20 * n.
constexpr std::size_t kPartialSize = 20;
// Where translated memory ranges lie when the machine translates them.
constexpr std::uint64_t kTranslationOffset = 0x1000000000ull;

// Pads with zeros to at least the given digits and does not cut longer values: Hex(0x5, 4) gives
// "0005", Hex(0x12345, 4) gives "12345".
std::string Hex(std::uint32_t value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*X", digits, value);
  return text;
}

// Stores the low bytes of value in little-endian order and grows the buffer with zeros when the
// field lies past its end: 0x1234 with width 4 becomes 34 12 00 00. Width must not exceed 8, the
// size of value.
void Put(std::vector<std::uint8_t>& b, std::size_t offset, std::uint64_t value, unsigned width) {
  if (b.size() < offset + width) b.resize(offset + width, 0);
  for (unsigned i = 0; i < width; ++i) b[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

RegistryValue Text(const std::string& text, std::uint32_t type = RegistryValue::kString) {
  RegistryValue v;
  v.type = type;
  v.data.assign(text.begin(), text.end());
  v.data.push_back(0);
  return v;
}

// Each string ends in a zero byte and one more zero ends the list: {"A", "B"} becomes 41 00 42 00
// 00.
RegistryValue MultiText(const std::vector<std::string>& texts) {
  RegistryValue v;
  v.type = RegistryValue::kMultiString;
  for (const std::string& t : texts) {
    v.data.insert(v.data.end(), t.begin(), t.end());
    v.data.push_back(0);
  }
  v.data.push_back(0);
  return v;
}

// Adds a value unless the description already set it.
void AddValue(Machine& machine, const std::string& key, const std::string& name, RegistryValue value) {
  // Indexing creates the key when it is missing, so adding a value needs no AddKey before it.
  RegistryKey& k = machine.host.registry[Lower(key)];
  const std::string lower = Lower(name);
  if (k.find(lower) != k.end()) return;
  k[lower] = std::move(value);
  machine.registry_names[RegistryNameKey(key, name)] = name;
}

// Creates an empty key or leaves an existing one as it is; the key is then present even when the
// option for its value is off.
void AddKey(Machine& machine, const std::string& key) { (void)machine.host.registry[Lower(key)]; }

}  // namespace

std::string RegistryNameKey(const std::string& key_path, const std::string& value_name) {
  return Lower(key_path) + "\\" + Lower(value_name);
}

std::string InstanceIdOf(const PciFunction& f, const std::string& suffix) {
  const std::uint32_t vendor = f.config.Read(0x00, 2);
  const std::uint32_t device = f.config.Read(0x02, 2);
  const std::uint32_t subsystem_vendor = f.config.Read(0x2C, 2);
  const std::uint32_t subsystem = f.config.Read(0x2E, 2);
  const std::uint32_t revision = f.config.Read(0x08, 1);
  std::string tail = suffix;
  // The generated tail encodes the location, which keeps otherwise identical functions apart:
  // segment 0, bus 3, device 2, function 1 gives "3&2B3C0003&0&11", the last part being 2 << 3 |
  // 1.
  if (tail.empty())
    tail = "3&" + Hex(0x2B3C0000u | (static_cast<std::uint32_t>(f.segment) << 8) | f.bus, 8) + "&0&" +
           Hex(static_cast<std::uint32_t>(f.device) << 3 | f.function, 2);
  return "PCI\\VEN_" + Hex(vendor, 4) + "&DEV_" + Hex(device, 4) + "&SUBSYS_" + Hex(subsystem, 4) +
         Hex(subsystem_vendor, 4) + "&REV_" + Hex(revision, 2) + "\\" + tail;
}

std::string LocationTextOf(const PciFunction& f) {
  std::string text = "PCI bus " + std::to_string(f.bus) + ", device " + std::to_string(f.device) +
                     ", function " + std::to_string(f.function);
  // Seven characters are the length of "PCI bus", so the rest starts at the blank before the
  // number: "PCI bus 3, ..." becomes "PCI segment 1, bus 3, ...".
  if (f.segment != 0) text = "PCI segment " + std::to_string(f.segment) + ", bus" + text.substr(7);
  return text;
}

std::vector<std::uint8_t> ResourceListOf(const PciFunction& f, bool translated) {
  std::vector<std::uint8_t> list;
  Put(list, 0, 1, 4);                  // one full descriptor
  Put(list, 4, kInterfacePciBus, 4);
  Put(list, 8, f.bus, 4);
  Put(list, 12, 1, 2);                 // version
  Put(list, 14, 1, 2);                 // revision
  std::uint32_t count = 0;
  bool has_memory = false;
  // Without an "os" object the translated list equals the raw one.
  const bool differs = translated && f.os && f.os->translated_differs;
  for (const BarWindow& w : f.Windows()) {
    if (w.index < 0 || w.kind == BarDescription::Kind::kNone) continue;
    const std::size_t at = 20 + kPartialSize * count;
    const bool io = w.kind == BarDescription::Kind::kIo;
    has_memory = has_memory || !io;
    Put(list, at, io ? kPartialPort : kPartialMemory, 1);
    Put(list, at + 1, 1, 1);           // device exclusive
    Put(list, at + 2, io ? 0x0005 : 0x0000, 2);
    // Only memory bases move: 0xF0000000 is listed as 0x10F0000000 when the lists differ, while a
    // port base stays the same in both.
    Put(list, at + 4, w.base + (differs && !io ? kTranslationOffset : 0), 8);
    Put(list, at + 12, static_cast<std::uint32_t>(w.size), 4);
    Put(list, at + 16, 0, 4);
    ++count;
  }
  const std::uint32_t line = f.config.Read(0x3C, 1);
  if (f.config.Read(0x3D, 1) != 0 && line != 0xFF) {
    const std::size_t at = 20 + kPartialSize * count;
    Put(list, at, kPartialInterrupt, 1);
    Put(list, at + 1, 3, 1);           // shared
    Put(list, at + 2, 0x0000, 2);
    Put(list, at + 4, line, 4);        // level
    Put(list, at + 8, line + (differs && !has_memory ? 0x30 : 0), 4);  // vector
    Put(list, at + 12, 0xFull, 8);     // affinity
    ++count;
  }
  // The count is known only now. For a function without BARs or interrupt this write also extends
  // the list from 16 to its full 20 header bytes.
  Put(list, 16, count, 4);
  return list;
}

OsDeviceOptions ParseOsDeviceOptions(const nlohmann::json& object, const std::string& path) {
  Fields o(object, path);
  // Names each field read below, so a new option belongs in both places.
  o.Allow({"listed", "location_information", "location_text", "instance_suffix", "compatible_ids", "alloc_config",
           "boot_config", "resource_map", "translated", "translated_differs", "problem_code", "network"});
  OsDeviceOptions options;
  options.listed = o.Boolean("listed", true);
  options.location_information = o.Boolean("location_information", true);
  // Stays unset when absent, so that an empty text in the description still replaces the generated
  // one.
  if (o.Has("location_text")) options.location_text = o.Text("location_text", "");
  options.instance_suffix = o.Text("instance_suffix", "");
  if (options.instance_suffix.size() > 200) throw DescriptionError(o.PathOf("instance_suffix"), "too long");
  options.compatible_ids = o.Boolean("compatible_ids", true);
  options.alloc_config = o.Boolean("alloc_config", true);
  options.boot_config = o.Boolean("boot_config", true);
  options.resource_map = o.Boolean("resource_map", true);
  options.translated = o.Boolean("translated", true);
  options.translated_differs = o.Boolean("translated_differs", false);
  options.problem_code = static_cast<std::uint32_t>(o.Unsigned("problem_code", 0, 0xFFFF));
  options.network = o.Boolean("network", false);
  return options;
}

// Starts the device list afresh but only adds to the registry, so a second run keeps the values
// the first one wrote.
void GenerateOsDevices(Machine& machine) {
  machine.os_devices.clear();
  std::uint32_t map_index = 0;
  for (auto& fp : machine.functions) {
    PciFunction& f = *fp;
    const OsDeviceOptions options = f.os ? *f.os : OsDeviceOptions{};
    // An unlisted function gets neither node nor keys, and it takes no number in the resource map.
    if (!options.listed) continue;
    OsDevice d;
    d.instance_id = InstanceIdOf(f, options.instance_suffix);
    d.location_word = f.LocationWord();
    if (options.location_information) d.location_information = options.location_text.value_or(LocationTextOf(f));
    d.problem_code = options.problem_code;
    // Base class 0x02 is a network controller; such a function counts as one even without the
    // option.
    d.network = options.network || f.config.Read(0x0B, 1) == 0x02;
    machine.os_devices.push_back(d);

    const std::string key = kEnumRoot + d.instance_id;
    AddKey(machine, key);
    if (options.compatible_ids) {
      const std::string ven = "PCI\\VEN_" + Hex(f.config.Read(0x00, 2), 4);
      const std::string dev = ven + "&DEV_" + Hex(f.config.Read(0x02, 2), 4);
      const std::string cc = Hex(f.config.Read(0x0B, 1), 2) + Hex(f.config.Read(0x0A, 1), 2);
      const std::string pi = Hex(f.config.Read(0x09, 1), 2);
      // Runs from the most specific id to the most general, from vendor, device and revision down
      // to the bare class.
      AddValue(machine, key, "CompatibleIDs",
               MultiText({dev + "&REV_" + Hex(f.config.Read(0x08, 1), 2), dev, ven + "&CC_" + cc + pi,
                          ven + "&CC_" + cc, ven, "PCI\\CC_" + cc + pi, "PCI\\CC_" + cc}));
    }
    if (d.location_information) AddValue(machine, key, "LocationInformation", Text(*d.location_information));
    const std::vector<std::uint8_t> raw = ResourceListOf(f, false);
    AddKey(machine, key + "\\Control");
    if (options.alloc_config) {
      RegistryValue v;
      v.type = kResourceListType;
      v.data = raw;
      AddValue(machine, key + "\\Control", "AllocConfig", v);
    }
    AddKey(machine, key + "\\LogConf");
    if (options.boot_config) {
      RegistryValue v;
      v.type = kResourceListType;
      v.data = raw;
      AddValue(machine, key + "\\LogConf", "BootConfig", v);
    }
    // Counted for each listed function, even with resource_map off, so that switching one
    // function's entry off does not rename those after it. The third listed function gets
    // "\Device\NTPNP_PCI0003".
    ++map_index;
    AddKey(machine, kResourceMapKey);
    if (options.resource_map) {
      const std::string base = "\\Device\\NTPNP_PCI" + Hex(map_index, 4);
      RegistryValue r;
      r.type = kResourceListType;
      r.data = raw;
      AddValue(machine, kResourceMapKey, base + ".Raw", r);
      // Takes effect only together with resource_map, since the translated value accompanies a raw
      // one.
      if (options.translated) {
        RegistryValue t;
        t.type = kResourceListType;
        t.data = ResourceListOf(f, true);
        AddValue(machine, kResourceMapKey, base + ".Translated", t);
      }
    }
  }
}

}  // namespace sim
