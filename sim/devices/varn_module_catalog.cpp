/*
 * Turns a short module name into the 256 identification bytes that a pluggable module would
 * present. A constant table holds what each module declares, and a lookup by name passes the
 * matching row to Lay, which writes the SFP or QSFP layout into the caller's array. Check bytes
 * are computed last, because they sum bytes placed earlier. No state is kept between calls, so a
 * name yields the same bytes each time.
 */
#include "sim/devices/varn_module_catalog.h"

#include <cstring>

#include "sdk/oxa/adapters/module3/varn_device_ids.h"

namespace sim {

namespace {

// Selects the layout in Lay: kQsfp has its own, while kOther shares the SFP one and differs in the
// identifier byte.
enum class Form : std::uint8_t { kSfp, kQsfp, kOther };

// What a module declares; the bytes are laid out from it.
struct VarnModuleCatalogKind {
  const char* name;
  Form form;
  std::uint32_t oui;            // byte0 << 24 | byte1 << 16 | byte2 << 8
  const char* vendor;
  const char* part;
  std::uint8_t comp10g;         // SFP byte 3 / QSFP byte 131
  std::uint8_t comp1g;          // SFP byte 6 / QSFP byte 134
  std::uint8_t cable;           // SFP byte 8
  std::uint8_t cable_spec;      // SFP byte 60
  std::uint8_t connector;       // SFP byte 2 / QSFP byte 130
  std::uint8_t length;          // QSFP byte 146 (copper length, m)
  std::uint8_t technology;      // QSFP byte 147
};

// OUIs sit in the upper three bytes of these constants; Oui() drops the low byte, so 0x00407600 is
// stored as 00 40 76.
constexpr std::uint32_t kMaker = VARN_MAKER_MODULE_OUI;
constexpr std::uint32_t kForeign = 0x0233C400;        // a locally administered OUI: nobody's
constexpr std::uint32_t kCableVendor = 0x00407600;    // the passive-cable vendor the SDK knows
constexpr std::uint32_t kModuleVendorB = 0x00176A00;
constexpr std::uint32_t kModuleVendorC = 0x00906500;
constexpr std::uint8_t kLc = 0x07, kCopperPigtail = 0x21, kNoSeparable = 0x23;

// Both lookup functions walk this table, so a new row is available at once. Rows are initialised
// by position and must follow the field order of the struct. Names must be unique, as the first
// match wins.
constexpr VarnModuleCatalogKind kVarnModuleCatalogKinds[] = {
    // name                 form          oui           vendor            part              10G   1G    cable tech  conn
    // len tech
    {"sr", Form::kSfp, kMaker, "VEMRA", "VX-SR-85", 0x10, 0x00, 0x00, 0x00, kLc, 0, 0},
    {"lr", Form::kSfp, kMaker, "VEMRA", "VX-LR-13", 0x20, 0x00, 0x00, 0x00, kLc, 0, 0},
    {"er", Form::kSfp, kMaker, "VEMRA", "VX-ER-15", 0x80, 0x00, 0x00, 0x00, kLc, 0, 0},
    {"sx_sr", Form::kSfp, kMaker, "VEMRA", "VX-DR-85", 0x10, 0x01, 0x00, 0x00, kLc, 0, 0},
    {"lx_lr", Form::kSfp, kMaker, "VEMRA", "VX-DR-13", 0x20, 0x02, 0x00, 0x00, kLc, 0, 0},
    {"lx_sr", Form::kSfp, kMaker, "VEMRA", "VX-XR-85", 0x10, 0x02, 0x00, 0x00, kLc, 0, 0},
    {"sr_foreign", Form::kSfp, kForeign, "OTHER VENDOR", "PL-10G-SR", 0x10, 0x00, 0x00, 0x00, kLc, 0, 0},
    {"lr_foreign", Form::kSfp, kForeign, "OTHER VENDOR", "PL-10G-LR", 0x20, 0x00, 0x00, 0x00, kLc, 0, 0},
    {"sr_vendor_b", Form::kSfp, kModuleVendorB, "VENDOR B", "OT-SR-300", 0x10, 0x00, 0x00, 0x00, kLc, 0, 0},
    {"sr_vendor_c", Form::kSfp, kModuleVendorC, "VENDOR C", "FW-SR-85", 0x10, 0x00, 0x00, 0x00, kLc, 0, 0},
    {"sx", Form::kSfp, kForeign, "OTHER VENDOR", "PL-1G-SX", 0x00, 0x01, 0x00, 0x00, kLc, 0, 0},
    {"lx", Form::kSfp, kForeign, "OTHER VENDOR", "PL-1G-LX", 0x00, 0x02, 0x00, 0x00, kLc, 0, 0},
    {"t", Form::kSfp, kForeign, "OTHER VENDOR", "PL-1G-T", 0x00, 0x08, 0x00, 0x00, 0x22, 0, 0},
    {"cable_passive", Form::kSfp, kCableVendor, "CABLE VENDOR A", "WL-DA-3M", 0x00, 0x00, 0x04, 0x01, kCopperPigtail, 0,
     0},
    {"cable_passive_foreign", Form::kSfp, kForeign, "OTHER VENDOR", "PL-DA-1M", 0x00, 0x00, 0x04, 0x01, kCopperPigtail,
     0, 0},
    {"cable_active", Form::kSfp, kForeign, "OTHER VENDOR", "PL-AC-7M", 0x00, 0x00, 0x08, 0x04, kCopperPigtail, 0, 0},
    {"cable_active_linear", Form::kSfp, kForeign, "OTHER VENDOR", "PL-AC-7L", 0x00, 0x00, 0x08, 0x01, kCopperPigtail, 0,
     0},
    {"cable_active_vendor_c", Form::kSfp, kModuleVendorC, "VENDOR C", "FW-AC-5M", 0x00, 0x00, 0x08, 0x04,
     kCopperPigtail, 0, 0},
    {"qsfp_sr", Form::kQsfp, kMaker, "VEMRA", "VQ-SR4", 0x10, 0x00, 0x00, 0x00, 0x0C, 0, 0x00},
    {"qsfp_sr_foreign", Form::kQsfp, kForeign, "OTHER VENDOR", "PL-40G-SR4", 0x10, 0x00, 0x00, 0x00, 0x0C, 0, 0x00},
    {"qsfp_lr", Form::kQsfp, kMaker, "VEMRA", "VQ-LR4", 0x20, 0x00, 0x00, 0x00, kLc, 0, 0x40},
    {"qsfp_cr4", Form::kQsfp, kForeign, "OTHER VENDOR", "PL-40G-CR4-2M", 0x08, 0x00, 0x00, 0x00, kNoSeparable, 2, 0xA0},
    {"qsfp_active", Form::kQsfp, kForeign, "OTHER VENDOR", "PL-40G-AOC", 0x01, 0x00, 0x00, 0x00, kNoSeparable, 0, 0x00},
    {"qsfp_active_copper", Form::kQsfp, kForeign, "OTHER VENDOR", "PL-40G-ACC", 0x00, 0x00, 0x00, 0x00, kNoSeparable, 5,
     0x00},
    {"qsfp_unknown", Form::kQsfp, kForeign, "OTHER VENDOR", "PL-40G-XX", 0x00, 0x00, 0x00, 0x00, 0x0C, 0, 0x00},
    {"xfp", Form::kOther, kForeign, "OTHER VENDOR", "PL-XFP-SR", 0x10, 0x00, 0x00, 0x00, kLc, 0, 0},
};

// Fixed field of 16 characters, padded with spaces and without a terminator. Longer text is cut at
// 16, so a neighbouring field cannot be overwritten.
void Text(std::array<std::uint8_t, 256>& m, std::size_t at, const char* text) {
  for (std::size_t i = 0; i < 16; ++i) m[at + i] = ' ';
  const std::size_t n = std::strlen(text);
  std::memcpy(&m[at], text, n < 16 ? n : 16);
}

void Oui(std::array<std::uint8_t, 256>& m, std::size_t at, std::uint32_t oui) {
  m[at] = static_cast<std::uint8_t>(oui >> 24);
  m[at + 1] = static_cast<std::uint8_t>(oui >> 16);
  m[at + 2] = static_cast<std::uint8_t>(oui >> 8);
}

// A check byte: the low byte of the sum of the bytes before it in its range.
void Check(std::array<std::uint8_t, 256>& m, std::size_t first, std::size_t check) {
  // Wraps modulo 256, and the check byte itself is outside the sum. Each byte of the range must be
  // final before this runs.
  unsigned sum = 0;
  for (std::size_t i = first; i < check; ++i) sum += m[i];
  m[check] = static_cast<std::uint8_t>(sum);
}

// Derives the serial number from an FNV-1a hash of the name, so it is repeatable and needs no
// column in the table. Renaming a module changes its serial number.
void Serial(std::array<std::uint8_t, 256>& m, std::size_t at, const VarnModuleCatalogKind& kind) {
  unsigned hash = 2166136261u;
  for (const char* p = kind.name; *p != '\0'; ++p) hash = (hash ^ static_cast<unsigned char>(*p)) * 16777619u;
  char serial[17];
  // Ten decimal digits, each from the hash shifted three bits further. The last shift is 27, still
  // within a 32-bit value.
  for (int i = 0; i < 10; ++i) serial[i] = static_cast<char>('0' + (hash >> (i * 3)) % 10);
  serial[10] = '\0';
  Text(m, at, serial);
}

// Clears the array first, so nothing from an earlier module survives and fields not set here read
// as 0.
void Lay(const VarnModuleCatalogKind& kind, std::array<std::uint8_t, 256>& m) {
  m.fill(0);
  // QSFP rows use length and technology but not cable or cable_spec; for the SFP layout below it
  // is the other way round. The identifier appears twice, in the lower page and at the start of
  // upper page 00.
  if (kind.form == Form::kQsfp) {
    m[0] = 0x0D;
    m[128] = 0x0D;
    m[130] = kind.connector;
    m[131] = kind.comp10g;
    m[134] = kind.comp1g;
    m[146] = kind.length;
    m[147] = kind.technology;
    Text(m, 148, kind.vendor);
    Oui(m, 165, kind.oui);
    Text(m, 168, kind.part);
    Serial(m, 196, kind);
    // The first sum covers 128-190 with vendor, OUI and part; the second covers 192-222, where the
    // serial number lies at 196-211. Both therefore follow the field writes.
    Check(m, 128, 191);
    Check(m, 192, 223);
    return;
  }
  m[0] = kind.form == Form::kSfp ? 0x03 : 0x06;
  m[1] = 0x04;
  m[2] = kind.connector;
  m[3] = kind.comp10g;
  m[6] = kind.comp1g;
  m[8] = kind.cable;
  // 0x67 is 103, or 10.3 Gb/s, and 0x0D is 13, or 1.3 Gb/s; comp10g alone decides.
  m[12] = kind.comp10g != 0 ? 0x67 : 0x0D;   // nominal rate, 100 Mb/s units
  Text(m, 20, kind.vendor);
  Oui(m, 37, kind.oui);
  Text(m, 40, kind.part);
  m[60] = kind.cable_spec;
  // Covers bytes 0-62, so cable_spec at 60 has to be in place. The serial number at 68-83 belongs
  // to the second range and is written before that check.
  Check(m, 0, 63);
  Serial(m, 68, kind);
  Check(m, 64, 95);
}

}  // namespace

// The match is exact and case-sensitive. For an unknown name the caller's array is left unchanged.
bool VarnModuleSerialId(const std::string& name, std::array<std::uint8_t, 256>* serial_id) {
  for (const VarnModuleCatalogKind& kind : kVarnModuleCatalogKinds) {
    if (name == kind.name) {
      Lay(kind, *serial_id);
      return true;
    }
  }
  return false;
}

// Names come in table order, and each one is accepted by VarnModuleSerialId.
std::vector<std::string> VarnModuleNames() {
  std::vector<std::string> names;
  for (const VarnModuleCatalogKind& kind : kVarnModuleCatalogKinds) names.emplace_back(kind.name);
  return names;
}

}  // namespace sim
