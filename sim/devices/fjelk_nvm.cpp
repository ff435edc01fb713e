/*
 * Builds the controller's factory flash image and then runs the NVM on such an image. The builder
 * lays module areas behind two Shadow RAM banks, fills the Shadow RAM words that point at them,
 * computes the checksum, writes one bank and signs modules last. At run time the Shadow RAM is a
 * page-by-page cache of the valid bank, and module updates collect in staged sectors until their
 * last command flushes them and commits the cache into the other bank. Code that changes the flash
 * must load the remaining cache pages first. Injected faults are counted per step, and a power
 * loss stays latched until Reload.
 */
#include "sim/devices/fjelk_nvm.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "sdk/oxa/adapters/module5/fjelk_device_ids.h"
#include "sim/clock.h"
#include "sim/devices/pattern_fill.h"
#include "sdk/oxa/src/oxa_vendor_id.h"
#include "sim/nvm_image.h"
#include "sim/signing.h"

namespace sim {

// The result is the base minus the sum of the counted words, so those words plus the stored
// checksum give the base modulo 65536. The checksum word and the two excluded windows are left
// out, and the windows' positions are read from the same words. A span too short to hold a pointer
// word takes 0xFFFF for it, a position that excludes nothing in so short a span.
std::uint16_t FjelkShadowRamChecksum(std::span<const std::uint16_t> words) {
  auto word = [&](std::uint32_t i) -> std::uint32_t { return i < words.size() ? words[i] : 0xFFFF; };
  const std::uint32_t a = word(kFjelkExcludedPointer1);
  const std::uint32_t b = word(kFjelkExcludedPointer2);
  std::uint16_t sum = 0;
  for (std::uint32_t i = 0; i < words.size(); ++i) {
    if (i == kFjelkChecksumWord) continue;
    if (i >= a && i < a + kFjelkExcludedWords) continue;
    if (i >= b && i < b + kFjelkExcludedWords) continue;
    sum = static_cast<std::uint16_t>(sum + words[i]);
  }
  return static_cast<std::uint16_t>(kFjelkChecksumBase - sum);
}

// The size test comes first because it guards the index: a span that ends before the checksum
// word, an empty one included, is invalid rather than read out of bounds.
bool FjelkShadowRamChecksumValid(std::span<const std::uint16_t> words) {
  return words.size() > kFjelkChecksumWord &&
         words[kFjelkChecksumWord] == FjelkShadowRamChecksum(words);
}

// The size in bytes of one firmware image. It is also the distance from the start of a flat NVM
// module copy to the Shadow RAM it carries, so the builder and TakeNvmModuleShadowRam must both
// take it from here.
std::uint32_t FjelkImageClassSize(FjelkClass device_class) {
  return device_class == FjelkClass::kRoskim ? 0x138000 : 0x122000;
}

// The entries are pointer word, module id and whether the header trails the module.
// SignFjelkImageModules looks a module up in the layout by its pointer word and picks its key by
// the id.
std::vector<FjelkSignedModule> FjelkSignedModules(FjelkClass device_class, bool flat) {
  // The NVM module (14) exists only in a flat layout; in a structured one the
  // area behind word 66 is a plain FPA area and carries no signed header.
  if (device_class == FjelkClass::kRoskim) {
    if (flat) return {{68, 7, true}, {66, 14, true}};
    return {{4, 16, true},  {84, 17, true}, {86, 18, true}, {87, 19, true},
            {5, 7, true},   {12, 8, false}, {11, 20, false}};
  }
  return {{3, 1, true}, {4, 2, true}, {5, 7, true}, {11, 20, false}};
}

// This value selects the signing key file together with the module id; both classes have modules 7
// and 20, and it keeps their keys apart.
std::uint32_t FjelkSigningMacType(FjelkClass device_class) {
  return device_class == FjelkClass::kRoskim ? 0x50003 : 0x50001;
}

// Signs in place the listed modules that the layout contains. It stops at the first failure and
// returns false, leaving modules handled before that one signed, so a caller that gets false may
// hold a partly signed image.
bool SignFjelkImageModules(std::vector<std::uint8_t>& image, const std::vector<FjelkImageModule>& layout,
                           FjelkClass device_class, bool flat, std::string* error, std::uint32_t security_revision,
                           std::uint16_t device_id) {
  const std::uint32_t mac_type = FjelkSigningMacType(device_class);
  // Header field: firmware entry code point (bytes for the EMP image of the
  // Roskim class, 16-bit words otherwise).
  constexpr std::size_t kFirmwareEntryField = 48;
  for (const FjelkSignedModule& m : FjelkSignedModules(device_class, flat)) {
    const auto at = std::find_if(layout.begin(), layout.end(),
                                 [&](const FjelkImageModule& l) { return l.pointer_word == m.pointer_word; });
    if (at == layout.end()) continue;  // not in this image (did not fit)
    std::span<std::uint8_t> module(image.data() + at->offset, at->size);
    // A module too small for the header extent is passed over without an error. The test also
    // keeps the subtraction below, which finds a trailing header, from wrapping.
    if (module.size() < kTrailingHeaderExtent) continue;
    // A fresh header: fields the header writer leaves alone read 0.
    const std::size_t header_at = m.trailing_header ? module.size() - kTrailingHeaderExtent : 0;
    // The module was filled with a pattern before, so the header area is cleared first; otherwise
    // pattern bytes would remain in fields that WriteSignedHeaderFields does not set.
    std::fill_n(module.begin() + static_cast<std::ptrdiff_t>(header_at), kSignedHeaderSize, std::uint8_t{0});
    if (!WriteSignedHeaderFields(module, m.trailing_header, m.module_id, OXA_MAKER_VENDOR_ID, error)) return false;
    constexpr std::size_t kSecurityRevisionField = 40;
    // The revision is stored low byte first from byte 40 of the header: 0x00000102 becomes 02 01
    // 00 00. It goes in after WriteSignedHeaderFields, since the whole header was cleared before
    // that call.
    for (std::size_t i = 0; i < 4; ++i)
      module[header_at + kSecurityRevisionField + i] = static_cast<std::uint8_t>(security_revision >> (8 * i));
    // The device the module is built for, right behind the header.
    if (header_at + kSignedHeaderSize + 2 <= module.size()) {
      module[header_at + kSignedHeaderSize] = static_cast<std::uint8_t>(device_id);
      module[header_at + kSignedHeaderSize + 1] = static_cast<std::uint8_t>(device_id >> 8);
    }
    // The entry is counted in bytes from the module start here and lies directly behind the
    // header, which leads the module for id 20.
    if (m.module_id == 20 && device_class == FjelkClass::kRoskim) {
      const std::uint32_t entry = kSignedHeaderSize;
      for (std::size_t i = 0; i < 4; ++i)
        module[header_at + kFirmwareEntryField + i] = static_cast<std::uint8_t>(entry >> (8 * i));
    }
    // Signing is the last step for a module: the header fields, the revision, the device id and
    // the entry are in place by now, and nothing below touches the module again.
    if (!SignModule(module, m.trailing_header, SigningKeyDirectory() / SigningKeyFileName(mac_type, m.module_id),
                    error))
      return false;
  }
  return true;
}

namespace {

// Shadow RAM word positions of the default image.
constexpr std::uint32_t kPbaBlock = 0x0110;
constexpr std::uint32_t kBootConfigBlock = 0x0180;
constexpr std::uint32_t kPortConfigBlock = 0x0240;
constexpr std::uint32_t kSmallBlock4E = 0x02C0;

// One area of the flash plan. Its modules lie back to back in list order, so reordering the list
// moves them. A module with pointer word 0 takes up space but gets no pointer of its own.
struct AreaPlan {
  std::uint16_t pointer_word;  // area pointer; the size word follows it
  std::vector<std::pair<std::uint16_t, std::uint32_t>> modules;  // pointer word, size
  std::uint32_t copies = 1;    // the size word counts one copy
};

// Stores the word low byte first. There is no bounds check, so the caller must make sure that
// offset + 1 lies inside the image.
void PutWord(std::vector<std::uint8_t>& image, std::uint32_t offset, std::uint16_t value) {
  image[offset] = static_cast<std::uint8_t>(value);
  image[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

// Module contents: byte i is pointer_word * 37 + generation * 101 + i * 13 + (i >> 9).
void FillModulePattern(std::uint8_t* out, std::uint32_t size, std::uint16_t pointer_word, std::uint8_t generation) {
  // The start value is cut to eight bits: pointer word 11 with generation 1 gives 407 + 101 = 508,
  // stored as 252. Raising the generation by one moves the start by 101, so the same module
  // differs between two successive images.
  FillStepPattern(out, size, static_cast<std::uint8_t>(pointer_word * 37u + generation * 101u));
}

// The three words of a MAC address whose last byte is moved on by add.
std::array<std::uint16_t, 3> MacWords(const std::array<std::uint8_t, 6>& base, std::uint32_t add) {
  // The addition wraps inside the last byte and does not carry: 0xF0 plus 0x20 gives 0x10 with the
  // other five bytes unchanged. The words hold the address low byte first, so bytes 0 and 1 form
  // word 0 with byte 0 in the low half.
  std::array<std::uint8_t, 6> mac = base;
  mac[5] = static_cast<std::uint8_t>(mac[5] + add);
  return {static_cast<std::uint16_t>(mac[0] | mac[1] << 8), static_cast<std::uint16_t>(mac[2] | mac[3] << 8),
          static_cast<std::uint16_t>(mac[4] | mac[5] << 8)};
}

// Flat layout: each copy of the NVM module (pointer 66) and of the Option
// ROM (pointer 68), in 4 KB sectors; an NVM module copy starts with its EMP
// image and carries its Shadow RAM behind it.
constexpr std::uint32_t kFlatNvmModuleBytes = 0x1F9000;
constexpr std::uint32_t kFlatOptionRomBytes = 0x96000;

// The metadata structure of the port options, in words relative to its
// start M: M+1 the section table's offset, M+2 a second (empty) table's,
// M+4 the structure's length; the section table lists a section of another
// id before section 0xFFF1, whose option list gives each mode word and the
// offset of its name (a length word, then two characters per word, low byte
// first).
std::vector<std::uint16_t> PortOptionMetadata(const FjelkPortOptionImage& po) {
  // The words are appended in order and the offsets filled in as positions become known. The
  // section count lands at word 8, the two sections at 9 and 15, the second table's count at 21
  // and the option list at 22. With two modes the list takes six words, so the first name starts
  // at word 28.
  constexpr std::uint16_t kSectionTable = 8;
  constexpr std::uint16_t kSections = 2;
  constexpr std::uint16_t kSectionWords = 6;
  std::vector<std::uint16_t> m(kSectionTable, 0);
  m[0] = 0x0001;
  m[1] = kSectionTable;
  m.push_back(kSections);
  const std::uint16_t other[kSectionWords] = {0xFFF0, 0, 0, 0, 0, 0};
  m.insert(m.end(), std::begin(other), std::end(other));
  const std::size_t section = m.size();
  m.resize(m.size() + kSectionWords, 0);
  const auto second = static_cast<std::uint16_t>(m.size());
  m[2] = second;
  m.push_back(0);  // the second table's count
  const auto list = static_cast<std::uint16_t>(m.size());
  const auto count = static_cast<std::uint16_t>(po.modes.size());
  m[section] = kFjelkPortOptionFeature;
  m[section + 3] = count;
  m[section + 5] = list;
  // The option list is reserved whole before the first name is appended, because the names follow
  // it. An entry has three words: the mode, the name's offset and one that stays 0.
  m.resize(m.size() + 3u * count, 0);
  for (std::size_t j = 0; j < po.modes.size(); ++j) {
    const std::string& name = po.modes[j].name;
    m[list + 3 * j] = po.modes[j].mode;
    // The present length is the position the name's length word takes with the push below, so the
    // offset has to be taken before that push.
    m[list + 3 * j + 1] = static_cast<std::uint16_t>(m.size());
    // An odd name rounds up to a full word. "ABC" takes two words, 0x4241 and then 0xFF43 or
    // 0x0043, depending on names_end_ff. An empty name leaves a length word of 0 and no
    // characters.
    const std::size_t words = (name.size() + 1) / 2;
    m.push_back(static_cast<std::uint16_t>(words));
    for (std::size_t k = 0; k < words; ++k) {
      const auto low = static_cast<std::uint8_t>(name[2 * k]);
      const std::uint8_t high = 2 * k + 1 < name.size() ? static_cast<std::uint8_t>(name[2 * k + 1])
                                                         : (po.names_end_ff ? 0xFF : 0x00);
      m.push_back(static_cast<std::uint16_t>(high << 8 | low));
    }
  }
  // The length can be stored only now, after the last name has been appended.
  m[4] = static_cast<std::uint16_t>(m.size());
  return m;
}

// Writes the structure version, the feature list and the metadata structure
// into the Shadow RAM words (set) and the image: the metadata into the area
// of flash module 12 when the options ask for it and the image has that
// area, else into the Shadow RAM.
template <typename Set>
void PlacePortOptions(const FjelkPortOptionImage& po, std::vector<std::uint8_t>& image,
                      const std::vector<FjelkImageModule>& layout, Set set) {
  set(0x49, static_cast<std::uint16_t>(kFjelkFeatureListWord));
  set(kFjelkFeatureListWord, static_cast<std::uint16_t>(kFjelkFeatureListLength));
  // The list holds (id, value) pairs starting one word behind the length word. The port-option
  // entry sits between two others, so a reader has to search by id; without feature_entry the
  // entry is missing and the pair behind it moves up.
  std::vector<std::pair<std::uint16_t, std::uint16_t>> features = {{0x0001, 0x0001}, {0x0010, 0x0000}};
  if (po.feature_entry) features.emplace_back(kFjelkPortOptionFeature, po.current_mode);
  features.emplace_back(0x0020, 0x0003);
  for (std::size_t i = 0; i < features.size(); ++i) {
    set(kFjelkFeatureListWord + 1 + 2 * static_cast<std::uint32_t>(i), features[i].first);
    set(kFjelkFeatureListWord + 2 + 2 * static_cast<std::uint32_t>(i), features[i].second);
  }
  const std::vector<std::uint16_t> metadata = PortOptionMetadata(po);
  // The area is found by its pointer word 77 in the layout. It is missing when the area did not
  // fit into the flash, and then the metadata falls back to the Shadow RAM.
  const auto area = std::find_if(layout.begin(), layout.end(),
                                 [](const FjelkImageModule& m) { return m.pointer_word == 77; });
  if (po.metadata_in_flash && area != layout.end() && metadata.size() * 2 <= area->size) {
    for (std::size_t i = 0; i < metadata.size(); ++i)
      PutWord(image, area->offset + 2 * static_cast<std::uint32_t>(i), metadata[i]);
    set(0x4D, static_cast<std::uint16_t>(0x8000 | (area->offset / kFjelkSectorBytes)));
    return;
  }
  // In the fallback word 0x4D holds a plain Shadow RAM word position, while the flash case above
  // stores a sector number with bit 15 set. Bit 15 is how a reader tells the two apart.
  for (std::size_t i = 0; i < metadata.size(); ++i)
    set(kFjelkMetadataShadowWord + static_cast<std::uint32_t>(i), metadata[i]);
  set(0x4D, static_cast<std::uint16_t>(kFjelkMetadataShadowWord));
}


// The board's MAC addresses: the LAN and manageability tables behind word
// 0x48, the SAN table behind word 0x28, and behind word 0x07 the port
// addresses, the PCIe serial address and the PF-to-port map; on the Roskim
// class also the immediate-field module behind word 0x4E.
template <typename Set>
void PlaceMacTables(const FjelkImageOptions& o, Set set) {
  // These two words hold an offset relative to their own position, target minus position, unlike
  // word 0x28, which holds the SAN table's position directly.
  constexpr std::uint32_t kLanQ = kPortConfigBlock + 24;
  constexpr std::uint32_t kManageQ = kPortConfigBlock + 23;
  set(kLanQ, static_cast<std::uint16_t>(kFjelkLanTableWord - kLanQ));
  set(kManageQ, static_cast<std::uint16_t>(kFjelkManageTableWord - kManageQ));
  set(kFjelkLanTableWord, 64);
  set(kFjelkManageTableWord, 48);
  set(0x28, static_cast<std::uint16_t>(kFjelkSanTableWord));
  set(kFjelkSanTableWord, 48);
  // Sixteen addresses fill each table. LAN entries are four words apart with the fourth left as it
  // is, which makes the 64 words in that table's first word; the other two are packed at three
  // words and give 48. The starting steps 0, 0x20 and 0x40 keep the three ranges of last bytes
  // apart.
  for (std::uint32_t n = 0; n < 16; ++n) {
    const auto lan = MacWords(o.base_mac, n);
    const auto manage = MacWords(o.base_mac, 0x20 + n);
    const auto san = MacWords(o.base_mac, 0x40 + n);
    for (std::uint32_t i = 0; i < 3; ++i) {
      set(kFjelkLanTableWord + 1 + 4 * n + i, lan[i]);
      set(kFjelkManageTableWord + 1 + 3 * n + i, manage[i]);
      set(kFjelkSanTableWord + 1 + 3 * n + i, san[i]);
    }
  }
  // Offsets behind word 0x07 come as two words whose sum is the position.
  const std::uint32_t p = kFjelkMacBlockWord;
  set(0x07, static_cast<std::uint16_t>(p));
  // Writes p and target - p, whose sum gives the target back. The subtraction wraps at 16 bits, so
  // the sum is also right modulo 65536 for a target that lies below p.
  auto place = [&](std::uint32_t k, std::uint32_t target) {
    set(p + k, static_cast<std::uint16_t>(p));
    set(p + k + 1, static_cast<std::uint16_t>(target - p));
  };
  place(7, kFjelkSerialMacWord);
  // The pointer skips the count word at kFjelkPortMacWord and leads straight to the first address
  // entry.
  place(11, kFjelkPortMacWord + 1);
  place(13, kFjelkPortMacThirdWord);
  place(21, kFjelkPfPortMapWord);
  set(kFjelkPortMacWord, static_cast<std::uint16_t>(4 << 5));  // table count in bits 15-5
  const auto serial = MacWords(o.base_mac, 0x7F);
  for (std::uint32_t i = 0; i < 3; ++i) set(kFjelkSerialMacWord + i, serial[i]);
  // A port address is split over two tables, both with a step of two words: words 0 and 1 go into
  // the first table, word 2 into the one behind pointer 13. A reader needs both to put the address
  // together.
  for (std::uint32_t n = 0; n < 4; ++n) {
    const auto port = MacWords(o.base_mac, 0x60 + n);
    set(kFjelkPortMacWord + 1 + 2 * n, port[0]);
    set(kFjelkPortMacWord + 2 + 2 * n, port[1]);
    set(kFjelkPortMacThirdWord + 2 * n, port[2]);
  }
  // PF n on port n % 2 (four ports: n % 4).
  for (std::uint32_t n = 0; n < 16; ++n) set(kFjelkPfPortMapWord + 2 * n, static_cast<std::uint16_t>(n % (o.four_ports ? 4 : 2)));
  if (o.device_class == FjelkClass::kRoskim) {
    // Shadow RAM immediate fields: ids base, base + 0x10, base + 0x20 for words 0-2.
    const auto port = MacWords(o.base_mac, 0x60);
    // The first three ids belong to the words of port 0's address, the last three to the serial
    // address, in the same order as the values below.
    const std::uint16_t ids[6] = {60, 76, 92, 70, 86, 102};
    const std::uint16_t values[6] = {port[0], port[1], port[2], serial[0], serial[1], serial[2]};
    for (std::uint32_t i = 0; i < 6; ++i) {
      set(kSmallBlock4E + 1 + 2 * i, ids[i]);
      set(kSmallBlock4E + 2 + 2 * i, values[i]);
    }
  }
}

// The preserved-fields area of a flat image behind word 0x40: its length,
// then TLVs {type, length, data}: 0 feature configuration, 1 immediate
// fields (N, then (id, value) pairs), 15 LAN, 16 manageability and 17 SAN
// tables, then the end mark.
template <typename Set>
void PlacePfa(const FjelkImageOptions& o, Set set) {
  // Word 0 is a placeholder for the area's length, which is known only once the end mark has been
  // added.
  std::vector<std::uint16_t> pfa = {0};
  auto tlv = [&](std::uint16_t type, const std::vector<std::uint16_t>& data) {
    pfa.push_back(type);
    pfa.push_back(static_cast<std::uint16_t>(data.size()));
    pfa.insert(pfa.end(), data.begin(), data.end());
  };
  tlv(0, {0, 0, 0x0001, 0x0001, 0x0010, 0x0000, kFjelkPortOptionFeature, o.port_options.current_mode, 0x0020, 0x0003,
          0, 0});
  // Word 0 will hold N, the count of used words including itself. The loops and calls below add 12
  // port words, 3 serial words and 3 single fields, 18 pairs in total.
  std::vector<std::uint16_t> fields = {0};
  auto field = [&](std::uint16_t id, std::uint16_t value) {
    fields.push_back(id);
    fields.push_back(value);
  };
  for (std::uint32_t n = 0; n < 4; ++n) {
    const auto port = MacWords(o.base_mac, 0x60 + n);
    for (std::uint32_t i = 0; i < 3; ++i) field(FjelkImmediateMacId(60, n, i), port[i]);
  }
  const auto serial = MacWords(o.base_mac, 0x7F);
  for (std::uint32_t i = 0; i < 3; ++i) field(FjelkImmediateMacId(70, 0, i), serial[i]);
  field(0x4846, 0x0102);  // PXE version
  field(0x5246, 0x0001);  // SAFFREK capabilities
  field(0x2C00, 0x0000);  // MFP configuration
  // N is taken before the padding goes in: 1 + 2 * 18 = 37. The four words of 0xFFFF behind it
  // raise the TLV's length to 41 but stay outside N, so a search that honours N does not read them
  // as pairs.
  fields[0] = static_cast<std::uint16_t>(fields.size());
  fields.insert(fields.end(), 4, 0xFFFF);
  tlv(1, fields);
  std::vector<std::uint16_t> lan(64, 0), manage(48, 0), san(48, 0);
  tlv(15, lan);
  tlv(16, manage);
  tlv(17, san);
  pfa.push_back(0xFFFF);
  // The length counts itself and the end mark. With the TLVs above it comes to 1 + 14 + 43 + 66 +
  // 50 + 50 + 1 = 225 words, and PfaTlv uses it as the limit of its walk.
  pfa[0] = static_cast<std::uint16_t>(pfa.size());
  set(kFjelkPfaPointerWord, static_cast<std::uint16_t>(kFjelkPfaWord));
  for (std::uint32_t i = 0; i < pfa.size(); ++i) set(kFjelkPfaWord + i, pfa[i]);
}

}  // namespace

// Makes the options of an image that can be told from the base: the generation changes the pattern
// in the modules, and the tracking id and firmware minor version go up by one. Everything else is
// copied, so layout and addresses stay the same.
FjelkImageOptions FjelkNewerImage(const FjelkImageOptions& base) {
  FjelkImageOptions o = base;
  o.generation = static_cast<std::uint8_t>(base.generation + 1);
  o.etrack_id = base.etrack_id + 1;
  o.firmware_minor = static_cast<std::uint16_t>(base.firmware_minor + 1);
  return o;
}

// The steps depend on each other: areas are placed first because their pointers go into the Shadow
// RAM, its words are completed before the checksum, the finished words are copied into a bank and
// the flat modules, and signing comes after the last change to a module. The layout lists the
// first copy of a module only; an area that does not fit is left out of it.
std::vector<std::uint8_t> BuildFjelkDefaultImage(const FjelkImageOptions& o,
                                                 std::vector<FjelkImageModule>* layout_out) {
  std::vector<FjelkImageModule> modules;
  std::vector<FjelkImageModule>* layout = &modules;
  std::vector<std::uint8_t> image(o.flash_size, 0xFF);
  // The Shadow RAM may not outgrow one bank, since the builder writes it there as a single block
  // of two bytes per word.
  const std::uint32_t words = std::min<std::uint32_t>(o.shadow_ram_words, kFjelkBankBytes / 2);
  std::vector<std::uint16_t> sr(words, 0);
  // Words beyond the Shadow RAM are dropped without notice, so the placing functions can write
  // their fixed positions whatever size was asked for.
  auto set = [&](std::uint32_t w, std::uint16_t v) {
    if (w < sr.size()) sr[w] = v;
  };
  // Pointer words start absent.
  for (std::uint32_t w = 0x03; w <= 0x0F; ++w) set(w, kFjelkAbsentPointer);
  for (std::uint32_t w : {0x27u, 0x28u, 0x30u, 0x31u, 0x37u, 0x38u, 0x3Au, 0x3Bu, 0x3Cu}) set(w, kFjelkAbsentPointer);
  for (std::uint32_t w = 0x40; w <= 0x57; ++w) set(w, kFjelkAbsentPointer);

  const bool roskim = o.device_class == FjelkClass::kRoskim;
  // A flat layout exists for the Roskim class only; for the other class the option has no effect
  // and the structured plan is used.
  const bool flat = o.flat && roskim;
  const bool broadcom = FjelkDeviceInGroup(FJELK_DEVICE_BROADCOM_PHY, o.device_id);
  const std::uint32_t class_size = FjelkImageClassSize(o.device_class);
  // The order of the plan fixes the flash addresses, because areas are placed one behind the
  // other. A flat image has two areas with two copies each, 2 * 0x1F9000 + 2 * 0x96000 = 0x51E000
  // bytes in total.
  std::vector<AreaPlan> plan;
  if (flat) {
    plan.push_back({66, {{66, kFlatNvmModuleBytes}}, 2});
    plan.push_back({68, {{68, kFlatOptionRomBytes}}, 2});
  } else {
    AreaPlan small{70, {}};
    if (!roskim) small.modules.push_back({3, 0x2000});
    for (std::uint16_t w : {4, 9, 14, 15, 61, 83, 84, 86, 87}) small.modules.push_back({w, 0x2000});
    plan.push_back(small);
    AreaPlan images{64, {{11, class_size}, {5, class_size}}};
    if (roskim) images.modules.push_back({12, class_size});
    plan.push_back(images);
    AreaPlan meta{68, {{77, 0x20000}}};
    if (!broadcom) meta.modules.push_back({79, 0x20000});
    plan.push_back(meta);
    if (broadcom) plan.push_back({80, {{82, 0x40000}}});
    plan.push_back({66, {{0, 0x10000}}});  // area 32 with no module pointer of its own
  }

  // The first two banks of the flash are kept for the Shadow RAM, so module areas start behind
  // them.
  std::uint32_t cursor = 2 * kFjelkBankBytes;
  for (const AreaPlan& area : plan) {
    std::uint32_t size = 0;
    for (const auto& m : area.modules) size += m.second;
    // The test counts the copies as well, so an area is placed completely or not at all. The
    // cursor stays where it was, and a smaller area later in the plan can still take the room.
    if (cursor + size * area.copies > o.flash_size) continue;  // does not fit: stays absent
    set(area.pointer_word, static_cast<std::uint16_t>(0x8000 | (cursor / kFjelkSectorBytes)));
    set(area.pointer_word + 1u, static_cast<std::uint16_t>(size / kFjelkSectorBytes));
    for (std::uint32_t copy = 0; copy < area.copies; ++copy) {
      std::uint32_t at = cursor + copy * size;
      for (const auto& [word, module_size] : area.modules) {
        // A module without its own pointer word takes the area's word as its pattern start, and is
        // listed under that word in the layout too.
        const std::uint16_t pattern_word = word != 0 ? word : area.pointer_word;
        FillModulePattern(image.data() + at, module_size, pattern_word, o.generation);
        // Pointers lead to the first copy only. A module that shares the area's pointer word is
        // skipped because that word was set above, before the copies are laid down.
        if (copy == 0 && word != 0 && word != area.pointer_word)
          set(word, static_cast<std::uint16_t>(0x8000 | (at / kFjelkSectorBytes)));
        // The EMP image: module 20, or the start of each NVM module copy of a flat layout.
        if (word == 11 || (flat && word == 66)) {
          PutWord(image, at + kFjelkEmpVersionOffset, o.firmware_major);
          PutWord(image, at + kFjelkEmpVersionOffset + 2, o.firmware_minor);
          // In a flat image only the second NVM module copy gets the marker, so which firmware is
          // found depends on the copy in force. In a structured image the single module behind
          // word 11 carries it.
          const bool tfw = o.transition_firmware && (word == 11 || copy == 1);
          // The marker is stored as two words, low half first. Without transition firmware zeros
          // are written, so that the fill pattern does not remain at this place and get compared
          // with the marker.
          PutWord(image, at + kFjelkTfwMarkerOffset, tfw ? static_cast<std::uint16_t>(kFjelkTfwMarker) : 0);
          PutWord(image, at + kFjelkTfwMarkerOffset + 2, tfw ? static_cast<std::uint16_t>(kFjelkTfwMarker >> 16) : 0);
        }
        if (layout && copy == 0) layout->push_back({word != 0 ? word : area.pointer_word, at, module_size});
        at += module_size;
      }
    }
    cursor += size * area.copies;
  }
  // In a flat image word 5 tells which Option ROM copy is in force, and it starts on the first.
  // FlatCopies compares it with the second copy's position, and Update moves it. If the area did
  // not fit, word 68 is still absent and so is word 5.
  if (flat) set(5, sr.size() > 68 ? sr[68] : kFjelkAbsentPointer);

  set(0, static_cast<std::uint16_t>(0x0040 | (flat ? 0x1000 : 0) | (flat && o.second_copy ? 0x0020 : 0)));
  if (o.tfw_marker) set(16, 0x8000);
  PlaceMacTables(o, set);
  if (flat && o.pfa) PlacePfa(o, set);
  // Part-number block: marker, pointer, size word, two characters per word.
  set(0x15, kFjelkPbaMarker);
  set(0x16, kPbaBlock);
  // The size word counts itself, and the characters are packed high byte first, opposite to the
  // option names. "K12" gives 2 words, 0x4B31 and 0x3200, and a size word of 3.
  const std::uint32_t pba_words = static_cast<std::uint32_t>((o.pba.size() + 1) / 2);
  set(kPbaBlock, static_cast<std::uint16_t>(pba_words + 1));
  for (std::uint32_t i = 0; i < pba_words; ++i) {
    const auto hi = static_cast<std::uint8_t>(o.pba[2 * i]);
    const auto lo = static_cast<std::uint8_t>(2 * i + 1 < o.pba.size() ? o.pba[2 * i + 1] : 0);
    set(kPbaBlock + 1 + i, static_cast<std::uint16_t>(hi << 8 | lo));
  }
  set(0x17, kBootConfigBlock);
  set(kBootConfigBlock + 0x83, static_cast<std::uint16_t>(o.oem_version >> 16));
  set(kBootConfigBlock + 0x84, static_cast<std::uint16_t>(o.oem_version));
  set(0x18, o.nvm_version);
  set(0x21, static_cast<std::uint16_t>(o.map_version & 0xFF));
  set(0x22, static_cast<std::uint16_t>(o.map_version >> 12));
  set(0x29, kFjelkPbaMarker);
  set(0x2B, o.port_options.structure_version);
  set(0x2D, static_cast<std::uint16_t>(o.etrack_id));
  set(0x2E, static_cast<std::uint16_t>(o.etrack_id >> 16));
  // Port configuration block (word 43 bit 15: four ports) and two small blocks.
  set(0x48, kPortConfigBlock);
  set(kPortConfigBlock, 64);
  set(kPortConfigBlock + 43, o.four_ports ? 0x8000 : 0x0002);
  // This must run after the areas are placed: it needs the layout to find the metadata area, and
  // the pattern fill would otherwise overwrite what it writes there. It must also precede the
  // checksum, as it sets Shadow RAM words.
  PlacePortOptions(o.port_options, image, *layout, set);
  set(0x4E, kSmallBlock4E);
  set(kSmallBlock4E, 16);
  // The two areas outside the checksum sit at the end of the Shadow RAM.
  const std::uint32_t excluded1 = words - 2 * kFjelkExcludedWords;
  // The checksum function reads both positions from the Shadow RAM words, so the pointers have to
  // be set before it is called; with absent pointers the contents of these areas would be summed
  // as well.
  const std::uint32_t excluded2 = words - kFjelkExcludedWords;
  set(kFjelkExcludedPointer1, static_cast<std::uint16_t>(excluded1));
  set(kFjelkExcludedPointer2, static_cast<std::uint16_t>(excluded2));
  for (std::uint32_t i = 0; i < 2 * kFjelkExcludedWords; ++i)
    set(excluded1 + i, static_cast<std::uint16_t>(0x5600 + (i & 0xFF)));
  set(kFjelkChecksumWord, FjelkShadowRamChecksum(sr));

  // The control word is changed after the checksum was computed, so an image asked for without a
  // valid bank also carries a checksum made for the earlier control word.
  if (o.valid_bank < 0) sr[0] = 0x0080;  // bits 7:6 = 10: not a valid bank
  // One bank takes the Shadow RAM; the other keeps the erased 0xFF bytes the image started with.
  const std::uint32_t bank = o.valid_bank == 1 ? kFjelkBank1Offset : 0;
  for (std::uint32_t i = 0; i < sr.size(); ++i) PutWord(image, bank + 2 * i, sr[i]);

  // A flat NVM module copy carries the image's Shadow RAM behind its EMP image.
  std::vector<FjelkImageModule> second_copies;
  // The layout names first copies, so the second ones are derived here: they start one module size
  // further on. Both are needed below, because signing works on a list of positions.
  for (const FjelkImageModule& m : modules) {
    if (!flat || (m.pointer_word != 66 && m.pointer_word != 68)) continue;
    second_copies.push_back({m.pointer_word, m.offset + m.size, m.size});
    // The Option ROM has no Shadow RAM of its own; it is in the list just to have its second copy
    // signed.
    if (m.pointer_word != 66) continue;
    for (std::uint32_t copy = 0; copy < 2; ++copy)
      for (std::uint32_t i = 0; i < sr.size(); ++i)
        PutWord(image, m.offset + copy * m.size + FjelkImageClassSize(o.device_class) + 2 * i, sr[i]);
  }
  // Signing waits until the Shadow RAM has been copied into the NVM modules, which changes bytes
  // inside them. A failure is only printed and the image is returned anyway; when the first copies
  // fail, the second ones are not tried.
  if (o.signed_modules) {
    std::string error;
    if (!SignFjelkImageModules(image, modules, o.device_class, flat, &error, o.security_revision, o.device_id) ||
        !SignFjelkImageModules(image, second_copies, o.device_class, flat, &error, o.security_revision,
                               o.device_id))
      std::fprintf(stderr, "torq: the 40G factory image stays unsigned: %s\n", error.c_str());
  }
  // The entries are appended, so a caller that passes a list in use keeps what it held.
  if (layout_out) layout_out->insert(layout_out->end(), modules.begin(), modules.end());
  return image;
}

// Caps the Shadow RAM at one bank and then loads it through Reload, which also resets the update
// and command state. The cache must be allocated first, because Reload sizes its page table from
// it.
void FjelkNvm::Attach(std::shared_ptr<NvmImage> flash, std::uint32_t shadow_ram_words) {
  flash_ = std::move(flash);
  shadow_.Allocate(std::min<std::uint32_t>(shadow_ram_words, kFjelkBankBytes / 2));
  Reload();
}

std::uint32_t FjelkNvm::flash_size() const {
  return flash_ ? static_cast<std::uint32_t>(flash_->size()) : 0;
}

std::uint8_t FjelkNvm::FlashByte(std::uint32_t offset) const {
  std::uint8_t byte = 0xFF;
  ReadFlash(offset, {&byte, 1});
  return byte;
}

// Fills the whole span whatever the offset. The part beyond the flash reads 0xFF like erased
// cells: 8 bytes read 4 bytes before the end give 4 bytes from the flash and 4 times 0xFF. Without
// a flash the whole span is 0xFF.
void FjelkNvm::ReadFlash(std::uint32_t offset, std::span<std::uint8_t> out) const {
  const std::size_t size = flash_ ? flash_->size() : 0;
  const std::size_t inside = offset < size ? std::min<std::size_t>(out.size(), size - offset) : 0;
  if (inside != 0) flash_->Read(offset, out.data(), inside);
  std::fill(out.begin() + static_cast<std::ptrdiff_t>(inside), out.end(), std::uint8_t{0xFF});
}

// No flash counts as writable, so commands are not refused on that ground; the functions that
// write test for the flash separately.
bool FjelkNvm::writable() const { return !flash_ || flash_->writable(); }

void FjelkNvm::ProgramFlashByte(std::uint32_t offset, std::uint8_t value) { ProgramFlash(offset, {&value, 1}); }

// Data beyond the end of the flash is cut off, and a lost power supply or a write-protected part
// makes the call do nothing. There is no result, so callers that must report an error have to test
// these conditions themselves.
void FjelkNvm::ProgramFlash(std::uint32_t offset, std::span<const std::uint8_t> data) {
  const std::size_t size = flash_ ? flash_->size() : 0;
  const std::size_t inside = offset < size ? std::min<std::size_t>(data.size(), size - offset) : 0;
  // A write-protected part ignores programming.
  if (inside == 0 || power_lost_ || !writable()) return;
  // The bytes may lie in the valid bank. Cache pages not loaded yet would later pick up the new
  // contents, so they are loaded from the old ones first.
  LoadAll();
  // NOR programming only clears bits (eight bytes at a time: whole images
  // are programmed).
  std::vector<std::uint8_t> now(inside);
  flash_->Read(offset, now.data(), inside);
  std::size_t i = 0;
  for (; i + 8 <= inside; i += 8) {
    // The existing and the new bytes are combined with AND: 0xF0 programmed with 0x3C leaves 0x30.
    // Byte order does not matter for this, so the copy into 64-bit words gives the same result on
    // any host.
    std::uint64_t have = 0;
    std::uint64_t put = 0;
    std::memcpy(&have, now.data() + i, 8);
    std::memcpy(&put, data.data() + i, 8);
    have &= put;
    std::memcpy(now.data() + i, &have, 8);
  }
  for (; i < inside; ++i) now[i] &= data[i];
  flash_->Write(offset, now.data(), inside);
}

// The range is widened to whole sectors: offset 0x1800 with length 0x1000 erases 0x1000 to 0x3000,
// two sectors. The arithmetic is 64 bits wide so that offset plus length cannot wrap, and the end
// is held to the flash size.
void FjelkNvm::EraseFlash(std::uint32_t offset, std::uint32_t length) {
  if (!flash_ || length == 0 || power_lost_ || !writable()) return;
  const std::uint64_t begin = offset & ~std::uint64_t{kFjelkSectorBytes - 1};
  std::uint64_t end = (std::uint64_t{offset} + length + kFjelkSectorBytes - 1) & ~std::uint64_t{kFjelkSectorBytes - 1};
  end = std::min<std::uint64_t>(end, flash_->size());
  if (begin >= end) return;
  LoadAll();
  const std::vector<std::uint8_t> blank(static_cast<std::size_t>(end - begin), 0xFF);
  flash_->Write(static_cast<std::size_t>(begin), blank.data(), blank.size());
}

// Starts the NVM as after power-up: staged updates and uncommitted Shadow RAM changes are dropped,
// the latched power loss and a stuck Crell command are cleared, and the valid bank is looked up
// again. The fault list and its step counts stay, so a fault can still fire on a step after the
// restart.
void FjelkNvm::Reload() {
  staged_.clear();
  erased_areas_.clear();
  staged_bytes_ = 0;
  power_lost_ = false;
  crell_stuck_ = false;
  crell_busy_until_ns_ = 0;
  crell_status_ = 0;
  crell_write_.clear();
  crell_read_.clear();
  shadow_dirty_ = false;
  active_bank_ = -1;
  // Pages not loaded are never read before LoadWords fills them from the bank.
  page_loaded_.assign((shadow_.size() + kPageWords - 1) / kPageWords, false);
  // Bank 0 is tested first and wins if both are valid. Finding a bank ends the function with the
  // pages still unloaded.
  for (int bank = 0; bank < 2; ++bank) {
    const std::uint32_t base = bank == 0 ? 0 : kFjelkBank1Offset;
    std::uint8_t control[2];
    ReadFlash(base, control);
    if (!FjelkBankValid(static_cast<std::uint16_t>(control[0] | control[1] << 8))) continue;
    active_bank_ = bank;
    return;
  }
  // No valid bank: the Shadow RAM is all ones.
  std::fill_n(shadow_.words.get(), shadow_.size(), std::uint16_t{0xFFFF});
  page_loaded_.assign(page_loaded_.size(), true);
}

// Reads the pages that cover the words from the valid bank. A page is loaded once and not read
// again, which is what keeps words changed in the cache from being overwritten by old flash
// contents. Without a valid bank Reload has marked the pages as loaded, so nothing is fetched.
void FjelkNvm::LoadWords(std::uint32_t first, std::uint32_t count) const {
  if (count == 0 || first >= shadow_.size()) return;
  const std::uint32_t last = std::min<std::uint32_t>(first + count, static_cast<std::uint32_t>(shadow_.size())) - 1;
  const std::uint32_t base = active_bank_ == 1 ? kFjelkBank1Offset : 0;
  std::vector<std::uint8_t> bytes;
  for (std::uint32_t page = first / kPageWords; page <= last / kPageWords; ++page) {
    if (page_loaded_[page]) continue;
    page_loaded_[page] = true;
    const std::uint32_t begin = page * kPageWords;
    // The last page can be shorter than the others when the Shadow RAM is not a multiple of the
    // page size.
    const std::uint32_t words = std::min<std::uint32_t>(kPageWords, static_cast<std::uint32_t>(shadow_.size()) - begin);
    bytes.resize(2u * words);
    ReadFlash(base + 2u * begin, bytes);
    for (std::uint32_t i = 0; i < words; ++i)
      shadow_[begin + i] = static_cast<std::uint16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
  }
}

std::uint16_t FjelkNvm::ReadWord(std::uint32_t word) const {
  if (word >= shadow_.size()) return 0xFFFF;
  LoadWords(word, 1);
  return shadow_[word];
}

// The page is loaded before the word changes, or a later load would put the old value back. The
// change stays in the cache until a commit, the checksum is not updated, and read-only ranges are
// not tested here.
void FjelkNvm::WriteWord(std::uint32_t word, std::uint16_t value) {
  if (word >= shadow_.size()) return;
  LoadWords(word, 1);
  shadow_[word] = value;
  shadow_dirty_ = true;
}

bool FjelkNvm::IsReadOnly(std::uint32_t word) const {
  for (const auto& [first, last] : read_only_)
    if (word >= first && word <= last) return true;
  return false;
}

// Module pointer 0 addresses the NVM flat: its first part is the Shadow RAM
// (the words loaded from the valid bank, with the updates made since), the
// flash at the same offset lies beyond it; one command stays on one side.
// Every other module pointer is a Shadow RAM word that points into the flash
// (bit 15: 4 KB units) or into the Shadow RAM (a word offset).
std::uint16_t FjelkNvm::Locate(std::uint8_t module, std::uint32_t offset, std::uint32_t length,
                               Region* region) const {
  // The sums are 64 bits wide so that an offset near the 32-bit limit fails the range test instead
  // of wrapping to a low address. The region is set only on success.
  const std::uint64_t sr_bytes = 2ull * shadow_.size();
  const std::uint64_t end = std::uint64_t{offset} + length;
  if (module == 0) {
    if (offset < sr_bytes) {
      if (end > sr_bytes) return kFjelkRcRange;
      *region = {true, offset};
      return kFjelkRcOk;
    }
    if (end > flash_size()) return kFjelkRcRange;
    *region = {false, offset};
    return kFjelkRcOk;
  }
  if (module >= shadow_.size()) return kFjelkRcNoElement;
  const std::uint16_t pointer = ReadWord(module);
  if (pointer == 0x7FFF || pointer == 0xFFFF) return kFjelkRcNoElement;
  // Bit 15 marks a sector number: pointer 0x8040 with offset 0x10 leads to flash byte 0x40010. The
  // limit tested is the end of the flash, not the end of the module.
  if (pointer & 0x8000) {
    const std::uint64_t base = std::uint64_t{pointer & 0x7FFFu} * kFjelkSectorBytes;
    if (base + end > flash_size()) return kFjelkRcRange;
    *region = {false, static_cast<std::uint32_t>(base + offset)};
    return kFjelkRcOk;
  }
  // Without bit 15 the pointer counts words, so it is doubled for the byte position: 0x0110 starts
  // at Shadow RAM byte 0x220.
  const std::uint64_t base = 2ull * pointer;
  if (base + end > sr_bytes) return kFjelkRcRange;
  *region = {true, static_cast<std::uint32_t>(base + offset)};
  return kFjelkRcOk;
}

// A flat module with two copies is read from the copy in force, while Update writes the other one,
// so data just written cannot be read back this way before the update's last command. Staged
// sectors of other modules are not seen either; the bytes come from the flash.
std::uint16_t FjelkNvm::Read(std::uint8_t module, std::uint32_t offset,
                             std::span<std::uint8_t> out) const {
  if (out.empty() || out.size() > kFjelkMaxTransfer) return kFjelkRcInvalid;
  Region r;
  std::uint32_t first = 0, copy_size = 0;
  bool second = false;
  if (FlatCopies(module, &first, &copy_size, &second)) {
    // The copy in force.
    if (std::uint64_t{offset} + out.size() > copy_size) return kFjelkRcRange;
    r = {false, (second ? first + copy_size : first) + offset};
  } else if (const std::uint16_t rc = Locate(module, offset, static_cast<std::uint32_t>(out.size()), &r)) {
    return rc;
  }
  if (!r.shadow_ram) {
    ReadFlash(r.offset, out);
    return kFjelkRcOk;
  }
  // The count covers half-used words at both ends: 4 bytes from byte 3 touch words 1 to 3, and (3
  // + 4 + 1) / 2 - 1 = 3.
  LoadWords(r.offset / 2, static_cast<std::uint32_t>((r.offset + out.size() + 1) / 2 - r.offset / 2));
  for (std::size_t i = 0; i < out.size(); ++i) {
    const std::size_t at = r.offset + i;
    out[i] = static_cast<std::uint8_t>(shadow_[at / 2] >> (8 * (at & 1)));
  }
  return kFjelkRcOk;
}

namespace {
// Each of these Shadow RAM words is followed by a word with the area's size in sectors, which
// AreaRange relies on.
constexpr std::uint8_t kAreaPointers[] = {64, 66, 68, 70, 80};
bool IsAreaPointer(std::uint8_t module) {
  return std::find(std::begin(kAreaPointers), std::end(kAreaPointers), module) != std::end(kAreaPointers);
}
}  // namespace

// Gives the area as a half-open byte range. It fails for an absent pointer, one into the Shadow
// RAM and an area that reaches beyond the flash. In a flat layout the size word counts one copy,
// so areas 66 and 68 are doubled.
bool FjelkNvm::AreaRange(std::uint8_t area, std::uint32_t* begin, std::uint32_t* end) const {
  if (area + 1u >= shadow_.size()) return false;
  const std::uint16_t pointer = ReadWord(area);
  if (pointer == kFjelkAbsentPointer || pointer == 0xFFFF || (pointer & 0x8000) == 0) return false;
  const std::uint64_t copies = flat() && (area == 66 || area == 68) ? 2 : 1;
  const std::uint64_t b = std::uint64_t{pointer & 0x7FFFu} * kFjelkSectorBytes;
  const std::uint64_t e = b + copies * ReadWord(area + 1u) * std::uint64_t{kFjelkSectorBytes};
  if (e > flash_size()) return false;
  *begin = static_cast<std::uint32_t>(b);
  *end = static_cast<std::uint32_t>(e);
  return true;
}

// Finds the area whose range holds the start of the module; 0 means none. Update uses the answer
// as the staging key, so modules of one area share their staged sectors and are flushed together.
std::uint8_t FjelkNvm::AreaOf(std::uint8_t module) const {
  std::uint32_t b = 0, e = 0;
  if (IsAreaPointer(module)) return AreaRange(module, &b, &e) ? module : 0;
  if (module == 0 || module >= shadow_.size()) return 0;
  const std::uint16_t pointer = ReadWord(module);
  if (pointer == kFjelkAbsentPointer || pointer == 0xFFFF || (pointer & 0x8000) == 0) return 0;
  const std::uint64_t at = std::uint64_t{pointer & 0x7FFFu} * kFjelkSectorBytes;
  for (std::uint8_t area : kAreaPointers)
    if (AreaRange(area, &b, &e) && at >= b && at < e) return area;
  return 0;
}

// Finds both copies of a flat NVM module or Option ROM and tells which is in force. Bit 5 of the
// control word decides for 66. For 68 word 5 is compared with the second copy: pointer 0x8020 and
// size 0x96 put it at sector 0xB6, so 0x80B6 means the second, and another value the first.
bool FjelkNvm::FlatCopies(std::uint8_t module, std::uint32_t* first, std::uint32_t* size,
                          bool* second_in_force) const {
  if ((module != 66 && module != 68) || !flat()) return false;
  const std::uint16_t pointer = ReadWord(module);
  if (pointer == kFjelkAbsentPointer || pointer == 0xFFFF || (pointer & 0x8000) == 0) return false;
  const std::uint64_t b = std::uint64_t{pointer & 0x7FFFu} * kFjelkSectorBytes;
  const std::uint64_t n = std::uint64_t{ReadWord(module + 1u)} * kFjelkSectorBytes;
  if (n == 0 || b + 2 * n > flash_size()) return false;
  *first = static_cast<std::uint32_t>(b);
  *size = static_cast<std::uint32_t>(n);
  if (module == 66) {
    *second_in_force = (ReadWord(0) & 0x0020) != 0;
  } else {
    const std::uint16_t in_force = ReadWord(5);
    *second_in_force = (in_force & 0x8000) != 0 &&
                       std::uint64_t{in_force & 0x7FFFu} * kFjelkSectorBytes == b + n;
  }
  return true;
}

// Shadow RAM data goes into the cache and flash data into staged sectors; nothing reaches the
// flash before the command marked as last. That command flushes the sectors, switches copies if
// the module has two, and commits the Shadow RAM if it has changed. The result flags are set
// before the commit, so the return code has to be looked at too.
std::uint16_t FjelkNvm::Update(std::uint8_t module, std::uint32_t offset, std::span<const std::uint8_t> data,
                               bool last, UpdateResult* result, int preservation) {
  UpdateResult local;
  UpdateResult& res = result != nullptr ? *result : local;
  res = {};
  if (data.empty() || data.size() > kFjelkMaxTransfer) return kFjelkRcInvalid;
  // The firmware refuses to change a write-protected flash.
  if (!writable()) return kFjelkRcNotPermitted;
  Region r;
  std::uint32_t first = 0, copy_size = 0;
  bool second = false;
  const bool copies = FlatCopies(module, &first, &copy_size, &second);
  if (copies) {
    // Written into the copy not in force.
    if (std::uint64_t{offset} + data.size() > copy_size) return kFjelkRcRange;
    // The opposite choice to Read: with the second copy in force the first is written. The running
    // copy stays intact while the update is under way.
    r = {false, (second ? first : first + copy_size) + offset};
  } else if (const std::uint16_t rc = Locate(module, offset, static_cast<std::uint32_t>(data.size()), &r)) {
    return rc;
  }
  res.area = module == 0 ? 0 : AreaOf(module);
  // The staging key is the area where there is one, else the module number. Erase marks an area
  // under the same number, which is how an update finds out that it starts blank.
  const std::uint8_t key = res.area != 0 ? res.area : module;
  if (r.shadow_ram) {
    // One read-only word refuses the whole command.
    for (std::uint32_t word = r.offset / 2; word <= (r.offset + data.size() - 1) / 2; ++word)
      if (IsReadOnly(word)) return kFjelkRcNotPermitted;
    LoadWords(r.offset / 2, static_cast<std::uint32_t>((r.offset + data.size() + 1) / 2 - r.offset / 2));
    for (std::size_t i = 0; i < data.size(); ++i) {
      const std::size_t at = r.offset + i;
      // Bytes are merged into words one at a time, so an odd start or end keeps the neighbouring
      // half: writing 0x12 at an odd position to 0xABCD gives 0x12CD.
      std::uint16_t& w = shadow_[at / 2];
      w = (at & 1) ? static_cast<std::uint16_t>((w & 0x00FF) | data[i] << 8)
                   : static_cast<std::uint16_t>((w & 0xFF00) | data[i]);
    }
    shadow_dirty_ = true;
  } else {
    auto& sectors = staged_[key];
    // A sector first touched by an update that began with an erase starts
    // blank; otherwise it starts as the flash holds it (programming only
    // clears bits).
    const bool blank = erased_areas_.count(key) != 0;
    // Sectors not staged yet are counted before one is added, so a command refused for lack of
    // space stages no data. The limit, counted over all keys together, is the size of the flash.
    std::uint32_t fresh = 0;
    for (std::uint32_t s = r.offset / kFjelkSectorBytes; s <= (r.offset + data.size() - 1) / kFjelkSectorBytes; ++s)
      if (sectors.count(s) == 0) ++fresh;
    if (staged_bytes_ + std::uint64_t{fresh} * kFjelkSectorBytes > flash_size()) return kFjelkRcNoSpace;
    // A command is split at sector borders: 0x20 bytes at 0xFF0 put 0x10 bytes into one sector and
    // 0x10 into the next.
    for (std::size_t i = 0; i < data.size();) {
      const std::uint32_t at = r.offset + static_cast<std::uint32_t>(i);
      const std::uint32_t sector = at / kFjelkSectorBytes;
      const std::uint32_t within = at % kFjelkSectorBytes;
      const std::size_t n = std::min<std::size_t>(kFjelkSectorBytes - within, data.size() - i);
      auto it = sectors.find(sector);
      if (it == sectors.end()) {
        std::vector<std::uint8_t> contents(kFjelkSectorBytes, 0xFF);
        if (!blank) ReadFlash(sector * kFjelkSectorBytes, contents);
        it = sectors.emplace(sector, std::move(contents)).first;
        staged_bytes_ += kFjelkSectorBytes;
      }
      // AND imitates programming: in a blank sector the data is stored as it is, while over old
      // contents bits can only be cleared, also by a second write to the same place.
      for (std::size_t k = 0; k < n; ++k) it->second[within + k] &= data[i + k];
      i += n;
    }
  }
  // Without the last mark a Shadow RAM change stays in the cache with its dirty flag set, and is
  // written by whichever commit comes next.
  if (!last) return kFjelkRcOk;
  if (!r.shadow_ram) {
    // The module contents go to the flash before the commit below changes the word that puts them
    // into force, so the Shadow RAM does not point at a copy still unwritten.
    FlushArea(key);
    res.in_force = true;
    res.emp_image = module == 11;
    if (copies && module == 66) {
      // The written copy comes into force with the Shadow RAM it carries.
      TakeNvmModuleShadowRam(second ? first : first + copy_size, preservation);
      res.nvm_module = true;
    } else if (copies) {
      // For the Option ROM only word 5 moves to the written copy. The checksum covers that word
      // and must be computed again before the commit.
      LoadAll();
      shadow_[5] = static_cast<std::uint16_t>(0x8000 | ((second ? first : first + copy_size) / kFjelkSectorBytes));
      shadow_[kFjelkChecksumWord] = FjelkShadowRamChecksum(shadow_);
      shadow_dirty_ = true;
    }
  }
  if (shadow_dirty_) return CommitShadowRam();
  return kFjelkRcOk;
}

// Writes the staged sectors whole, since they were already merged with the flash contents or
// started blank. After a power loss nothing is written, yet the staged data is dropped. The erase
// mark goes too, so the next update without an erase builds on the flash contents.
void FjelkNvm::FlushArea(std::uint8_t key) {
  auto it = staged_.find(key);
  if (it != staged_.end()) {
    if (!power_lost_ && flash_) {
      LoadAll();
      for (const auto& [sector, contents] : it->second)
        flash_->Write(std::size_t{sector} * kFjelkSectorBytes, contents.data(), contents.size());
    }
    staged_bytes_ -= std::uint64_t{it->second.size()} * kFjelkSectorBytes;
    staged_.erase(it);
  }
  erased_areas_.erase(key);
}

void FjelkNvm::TakeNvmModuleShadowRam(std::uint32_t copy, int preservation) {
  LoadAll();
  // The fields must be collected before the Shadow RAM is overwritten below, because they are read
  // from it. A preservation level of 0 or less leaves the list empty, and the new image's own
  // values stay.
  std::map<std::uint16_t, std::uint16_t> kept;
  std::uint32_t data = 0, length = 0;
  if (preservation > 0 && flat() && PfaTlv(1, &data, &length)) {
    // The device's immediate fields carry over into the new Shadow RAM.
    const std::uint32_t n = std::min<std::uint32_t>(ReadWord(data), length);
    for (std::uint32_t k = 1; k + 1 < n && ReadWord(data + k) != 0xFFFF; k += 2)
      kept[ReadWord(data + k)] = ReadWord(data + k + 1);
  }
  // This too has to be worked out from the old Shadow RAM: word 66 points to the first copy, and a
  // different sector means the second.
  const bool second = copy != 0 && (copy / kFjelkSectorBytes) != (ReadWord(66) & 0x7FFFu);
  std::vector<std::uint8_t> bytes(2 * shadow_.size());
  ReadFlash(copy + FjelkImageClassSize(device_class_), bytes);
  for (std::size_t i = 0; i < shadow_.size(); ++i)
    shadow_[i] = static_cast<std::uint16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
  // Bits 7 to 5 are replaced: bit 6 marks the bank valid, bit 5 tells that the second copy is in
  // force, and bit 12 is the flat mark the builder sets. 0x1040 becomes 0x1060 for the second
  // copy.
  shadow_[0] = static_cast<std::uint16_t>((shadow_[0] & ~0x00E0u) | 0x0040 | 0x1000 | (second ? 0x0020 : 0));
  // The values go into the new image's field list, so an id that this list does not have is
  // dropped. The checksum follows, because the fields count towards it.
  for (const auto& [id, value] : kept) SetPfaFieldWord(id, value);
  shadow_[kFjelkChecksumWord] = FjelkShadowRamChecksum(shadow_);
  shadow_dirty_ = true;
}

std::uint16_t FjelkNvm::Erase(std::uint8_t module, std::uint32_t offset, std::uint32_t length) {
  if (length == 0) return kFjelkRcInvalid;
  if (!writable()) return kFjelkRcNotPermitted;
  // Length 0xFFFF on an area pointer opens an update of the whole area:
  // nothing is erased yet; the sectors the update writes start blank.
  if (length == 0xFFFF && offset == 0 && IsAreaPointer(module) && AreaOf(module) == module) {
    // Opening the update again throws away what was staged for the area and gives its space back
    // to the staging limit.
    staged_bytes_ -= std::uint64_t{staged_[module].size()} * kFjelkSectorBytes;
    staged_.erase(module);
    erased_areas_[module] = true;
    return kFjelkRcOk;
  }
  Region r;
  if (const std::uint16_t rc = Locate(module, offset, length, &r)) return rc;
  if (r.shadow_ram) return kFjelkRcNotPermitted;
  // A normal erase works at once on the flash and in whole sectors, so bytes next to the range but
  // in the same sectors are erased too.
  EraseFlash(r.offset, length);
  return kFjelkRcOk;
}

// Writes the whole cache into the bank not in use and then changes over, so the bank in use stays
// complete until the new one is. When it fails, the dirty flag stays set and a later commit can
// try again.
std::uint16_t FjelkNvm::CommitShadowRam() {
  if (!flash_) return kFjelkRcOk;
  if (!writable()) return kFjelkRcNotPermitted;
  const std::optional<FjelkNvmFault> fault = TakeFault(FjelkNvmStep::kCommit);
  if (fault && (fault->kind == FjelkNvmFault::Kind::kError || fault->kind == FjelkNvmFault::Kind::kBusy))
    return fault->kind == FjelkNvmFault::Kind::kBusy ? kFjelkRcBusy : fault->return_code;
  // The rest of the cache must come from the present bank before it is written out and before
  // active_bank_ changes, since LoadWords reads from the bank named there.
  LoadAll();
  std::vector<std::uint8_t> bytes(2 * shadow_.size());
  for (std::size_t i = 0; i < shadow_.size(); ++i) {
    bytes[2 * i] = static_cast<std::uint8_t>(shadow_[i]);
    bytes[2 * i + 1] = static_cast<std::uint8_t>(shadow_[i] >> 8);
  }
  const std::size_t length = std::min<std::size_t>(bytes.size(), kFjelkBankBytes);
  if (active_bank_ < 0) {
    // No valid bank yet (a blank part): bank 0 is written; a power loss
    // leaves half of it written.
    const std::size_t room = flash_->size();
    flash_->Write(0, bytes.data(), std::min<std::size_t>(power_lost_ ? length / 2 : length, room));
    if (power_lost_) return kFjelkRcIo;
    shadow_dirty_ = false;
    if (FjelkBankValid(shadow_[0])) active_bank_ = 0;
    return kFjelkRcOk;
  }
  // This fault skips the change of banks: the contents land in the bank already in use, and the
  // call still reports success.
  if (fault && fault->kind == FjelkNvmFault::Kind::kNoFlip) {
    // The valid bank takes the contents in place, its control word kept.
    const std::uint32_t in_use = active_bank_ == 0 ? 0 : kFjelkBank1Offset;
    if (length > 2) flash_->Write(in_use + 2, bytes.data() + 2, length - 2);
    shadow_dirty_ = false;
    return kFjelkRcOk;
  }
  const std::uint32_t target = active_bank_ == 0 ? kFjelkBank1Offset : 0;
  const std::uint32_t old = active_bank_ == 0 ? 0 : kFjelkBank1Offset;
  if (target + kFjelkBankBytes > flash_->size()) return kFjelkRcNoSpace;
  // The bank not in use is erased and written behind its control word...
  const std::vector<std::uint8_t> blank(kFjelkBankBytes, 0xFF);
  // The blank bytes cover the control word too, so the target bank has no valid mark while its
  // contents are being written.
  flash_->Write(target, blank.data(), blank.size());
  if (power_lost_) {
    // ...when the power goes half way the old bank stays the valid one.
    flash_->Write(target + 2, bytes.data() + 2, length / 2 - 2);
    return kFjelkRcIo;
  }
  flash_->Write(target + 2, bytes.data() + 2, length - 2);
  // ...then one step makes it valid and the old bank invalid.
  flash_->Write(target, bytes.data(), 2);
  // Clearing bit 6 takes the valid mark off the old bank, 0x40 becoming 0x00 in the low byte. Its
  // other contents stay until the next commit erases it.
  std::uint8_t control[2];
  flash_->Read(old, control, 2);
  control[0] = static_cast<std::uint8_t>(control[0] & ~0x40u);
  flash_->Write(old, control, 2);
  active_bank_ = target == 0 ? 0 : 1;
  shadow_dirty_ = false;
  return kFjelkRcOk;
}

// True tells that the programming step was carried out, not that the byte now holds the value:
// bits already 0 stay 0, and a write-protected part keeps its contents.
bool FjelkNvm::RawProgramByte(std::uint32_t offset, std::uint8_t value) {
  if (power_lost_) return false;
  if (TakeFault(FjelkNvmStep::kRawByte)) return false;
  ProgramFlashByte(offset, value);
  return true;
}

// The step counts start again with the new list, so a fault's nth is counted from this call.
void FjelkNvm::SetFaults(std::vector<FjelkNvmFault> faults) {
  faults_ = std::move(faults);
  step_counts_.clear();
}

// Counts the step and returns the first fault in list order that covers it. Counting starts at 1:
// nth 3 with count 2 hits the third and fourth step, and count 0 hits from nth onwards without
// end. Asking advances the count, so a step should ask once. A power loss is latched here until
// Reload.
std::optional<FjelkNvmFault> FjelkNvm::TakeFault(FjelkNvmStep step) {
  const std::uint32_t n = ++step_counts_[step];
  for (const FjelkNvmFault& f : faults_) {
    if (f.step != step || n < f.nth) continue;
    if (f.count != 0 && n - f.nth >= f.count) continue;
    if (f.kind == FjelkNvmFault::Kind::kPowerLoss) power_lost_ = true;
    return f;
  }
  return std::nullopt;
}

// In a flat layout the image starts the NVM module copy in force, otherwise word 11 points to it.
// A flat layout with an unusable word 66 gives nothing rather than falling back to word 11.
std::optional<std::uint32_t> FjelkNvm::EmpImageOffset() const {
  std::uint32_t first = 0, size = 0;
  bool second = false;
  if (FlatCopies(66, &first, &size, &second)) return second ? first + size : first;
  if (flat() || shadow_.size() <= 11) return std::nullopt;
  const std::uint16_t pointer = ReadWord(11);
  if (pointer == kFjelkAbsentPointer || pointer == 0xFFFF || (pointer & 0x8000) == 0) return std::nullopt;
  return (pointer & 0x7FFFu) * kFjelkSectorBytes;
}

bool FjelkNvm::TransitionFirmwareInFlash() const {
  const std::optional<std::uint32_t> emp = EmpImageOffset();
  if (!emp) return false;
  std::uint8_t mark[4];
  ReadFlash(*emp + kFjelkTfwMarkerOffset, mark);
  return (static_cast<std::uint32_t>(mark[0] | mark[1] << 8 | mark[2] << 16) | std::uint32_t{mark[3]} << 24) ==
         kFjelkTfwMarker;
}

// Major version in the high half, minor in the low: 7 and 3 give 0x00070003. The value comes from
// the flash, so it describes the image in force there, staged sectors not included.
std::optional<std::uint32_t> FjelkNvm::FirmwareVersionInFlash() const {
  const std::optional<std::uint32_t> emp = EmpImageOffset();
  if (!emp) return std::nullopt;
  std::uint8_t v[4];
  ReadFlash(*emp + kFjelkEmpVersionOffset, v);
  return std::uint32_t{static_cast<std::uint16_t>(v[0] | v[1] << 8)} << 16 | static_cast<std::uint16_t>(v[2] | v[3] << 8);
}

// Replaces the whole flash with a default image of the other layout. The NVM version, tracking id,
// firmware version and the firmware image in force are carried over; the remaining contents, the
// addresses among them, come from the default options. Reload then drops staged updates and finds
// the new bank.
void FjelkNvm::Rearrange(bool to_flat) {
  if (!flash_ || power_lost_) return;
  LoadAll();
  FjelkImageOptions o;
  o.device_class = device_class_;
  o.flash_size = flash_size();
  o.shadow_ram_words = static_cast<std::uint32_t>(shadow_.size());
  o.flat = to_flat;
  o.signed_modules = false;
  o.nvm_version = ReadWord(0x18);
  o.etrack_id = static_cast<std::uint32_t>(ReadWord(0x2E)) << 16 | ReadWord(0x2D);
  if (const auto version = FirmwareVersionInFlash()) {
    o.firmware_major = static_cast<std::uint16_t>(*version >> 16);
    o.firmware_minor = static_cast<std::uint16_t>(*version);
  }
  std::vector<FjelkImageModule> layout;
  std::vector<std::uint8_t> image = BuildFjelkDefaultImage(o, &layout);
  // The EMP image in force (the running firmware) keeps running from its new place.
  const std::optional<std::uint32_t> emp = EmpImageOffset();
  // The firmware sits at the start of module 66 in a flat layout and behind word 11 in a
  // structured one. The old position was taken above while the Shadow RAM still described the old
  // layout.
  const std::uint16_t emp_word = to_flat ? 66 : 11;
  const auto target = std::find_if(layout.begin(), layout.end(),
                                   [&](const FjelkImageModule& m) { return m.pointer_word == emp_word; });
  if (emp && target != layout.end()) {
    // Only the firmware part is copied. A flat NVM module is larger, and the Shadow RAM behind its
    // firmware must remain the one the builder just made.
    const std::uint32_t size = std::min<std::uint32_t>(FjelkImageClassSize(device_class_), target->size);
    std::vector<std::uint8_t> bytes(size);
    ReadFlash(*emp, bytes);
    std::copy(bytes.begin(), bytes.end(), image.begin() + target->offset);
  }
  flash_->Write(0, image.data(), std::min(image.size(), flash_->size()));
  Reload();
}

// Walks the TLVs of the preserved-fields area and returns the data position and length of the
// first one with the type. In the default image TLV 0 starts one word behind the area start and
// has 12 data words, so TLV 1 follows at start + 15 with its data at start + 17.
bool FjelkNvm::PfaTlv(std::uint16_t type, std::uint32_t* data, std::uint32_t* length) const {
  if (shadow_.size() <= kFjelkPfaPointerWord) return false;
  const std::uint32_t words = static_cast<std::uint32_t>(shadow_.size());
  const std::uint16_t pfa = ReadWord(kFjelkPfaPointerWord);
  if (pfa == kFjelkAbsentPointer || pfa == 0xFFFF || (pfa & 0x8000) != 0 || pfa >= words) return false;
  const std::uint32_t end = std::min<std::uint32_t>(words, pfa + std::uint32_t{ReadWord(pfa)});
  for (std::uint32_t at = pfa + 1; at + 1 < end;) {
    const std::uint16_t t = ReadWord(at);
    const std::uint16_t l = ReadWord(at + 1);
    // The end mark, a zero length and a TLV that reaches beyond the area end the search; so the
    // data of a TLV that is found lies inside the Shadow RAM.
    if (t == 0xFFFF || l == 0 || at + 2 + l > end) return false;
    if (t == type) {
      *data = at + 2;
      *length = l;
      return true;
    }
    at += 2u + l;
  }
  return false;
}

// Immediate fields: TLV 1's data word 0 is N, then (id, value) pairs while
// the pair lies below N; id 0xFFFF ends the used part.
std::optional<std::uint32_t> FjelkNvm::PfaFieldWord(std::uint16_t id) const {
  // Returns the Shadow RAM position of the field's value, which lets SetPfaFieldWord change it in
  // place. Id 0xFFFF is refused because it marks unused pairs.
  std::uint32_t data = 0, length = 0;
  if (id == 0xFFFF || !flat() || !PfaTlv(1, &data, &length)) return std::nullopt;
  const std::uint32_t n = std::min<std::uint32_t>(ReadWord(data), length);
  // Both words of a pair must lie below N: with N = 37 the last pair is at words 35 and 36.
  for (std::uint32_t k = 1; k + 1 < n; k += 2) {
    const std::uint16_t field = ReadWord(data + k);
    if (field == 0xFFFF) break;
    if (field == id) return data + k + 1;
  }
  return std::nullopt;
}

// True needs the immediate-field TLV itself; a pointer to an area without TLV 1 is not enough.
bool FjelkNvm::HasPfa() const {
  std::uint32_t data = 0, length = 0;
  return flat() && PfaTlv(1, &data, &length);
}

std::optional<std::uint16_t> FjelkNvm::PfaField(std::uint16_t id) const {
  const std::optional<std::uint32_t> word = PfaFieldWord(id);
  if (!word) return std::nullopt;
  return ReadWord(*word);
}

// Changes a field that is in the list and does not add one. The checksum is left to the caller, so
// several fields can be set before it is computed once.
bool FjelkNvm::SetPfaFieldWord(std::uint16_t id, std::uint16_t value) {
  const std::optional<std::uint32_t> word = PfaFieldWord(id);
  if (!word) return false;
  LoadAll();
  shadow_[*word] = value;
  shadow_dirty_ = true;
  return true;
}

// Changes one field and writes it to the flash at once. An unknown id changes nothing; when the
// commit fails, the new value is still in the cache.
std::uint16_t FjelkNvm::SetPfaField(std::uint16_t id, std::uint16_t value) {
  if (!SetPfaFieldWord(id, value)) return kFjelkRcNoElement;
  shadow_[kFjelkChecksumWord] = FjelkShadowRamChecksum(shadow_);
  return CommitShadowRam();
}

// Crell flash commands: operation, offset and count first, write data into
// the write window, then the command register; bit 31 of the command
// register reads set while the command runs, the status register tells
// errors (bit 31) and a data size that does not fit the command (bit 30).
std::uint32_t FjelkNvm::CrellRead(std::uint32_t reg) {
  switch (reg) {
    case 0xB7020:
      return crell_stuck_ || now_ns() < crell_busy_until_ns_ ? 0x80000000u : 0u;
    case 0xB7024: return crell_status_;
    case 0xB70F4: return crell_op_;
    case 0xB70F8: return crell_offset_;
    case 0xB70FC: return crell_count_;
    case 0xB7300:
      // Reading this register moves on to the next word, so the words come out once and in order;
      // after the last one it reads all ones until a new read command fills it.
      return crell_read_at_ < crell_read_.size() ? crell_read_[crell_read_at_++] : 0xFFFFFFFFu;
    default: return 0;
  }
}

void FjelkNvm::CrellWrite(std::uint32_t reg, std::uint32_t value, bool writable) {
  constexpr std::uint32_t kError = 0x80000000u;
  constexpr std::uint32_t kSizeMismatch = 0x40000000u;
  constexpr std::size_t kMaxWords = 64;
  switch (reg) {
    case 0xB70F4: crell_op_ = value; return;
    case 0xB70F8: crell_offset_ = value; return;
    case 0xB70FC: crell_count_ = value; return;
    case 0xB7100:
      // The window takes 64 words; more are dropped without an error.
      if (crell_write_.size() < kMaxWords) crell_write_.push_back(value);
      return;
    case 0xB7020: break;
    default: return;
  }
  // A start without bit 31, or while a command is still running or stuck, is ignored, and the
  // words in the window stay there for the next start.
  if ((value & 0x80000000u) == 0 || crell_stuck_ || now_ns() < crell_busy_until_ns_) return;
  // A command that starts uses up the write window and clears the old read data and status, even
  // when it then fails. For another try the data must be written again.
  const std::vector<std::uint32_t> words = std::move(crell_write_);
  crell_write_.clear();
  crell_read_.clear();
  crell_read_at_ = 0;
  crell_status_ = 0;
  if (power_lost_) {
    crell_stuck_ = true;
    return;
  }
  // A faulted command is not carried out. A power loss leaves the busy bit set until Reload, a
  // busy fault for 600 ms of virtual time with no error shown, and other kinds set the error bit
  // at once.
  if (const std::optional<FjelkNvmFault> fault = TakeFault(FjelkNvmStep::kCrell)) {
    if (fault->kind == FjelkNvmFault::Kind::kPowerLoss) crell_stuck_ = true;
    else if (fault->kind == FjelkNvmFault::Kind::kBusy) crell_busy_until_ns_ = now_ns() + 600'000'000;
    else crell_status_ = kError;
    return;
  }
  const std::uint32_t count = crell_count_;
  const std::uint64_t end = std::uint64_t{crell_offset_} + count;
  switch (crell_op_) {
    case 0x11000: {
      // The command register's bits 15 to 8 must hold the word count: 10 bytes need 3 words, so
      // the start value is 0x80000300. A wrong count is reported as a size mismatch before the
      // range is looked at.
      const std::uint32_t n = (count + 3) / 4;
      if (((value >> 8) & 0xFFu) != n) crell_status_ = kSizeMismatch;
      else if (count == 0 || n > kMaxWords || end > flash_size()) crell_status_ = kError;
      if (crell_status_ != 0) return;
      // The buffer is a whole number of words, and the bytes beyond the count stay 0xFF: after 10
      // bytes the upper half of the third word reads 0xFFFF.
      std::vector<std::uint8_t> bytes(4 * n, 0xFF);
      ReadFlash(crell_offset_, std::span<std::uint8_t>(bytes.data(), count));
      for (std::uint32_t i = 0; i < n; ++i)
        crell_read_.push_back(static_cast<std::uint32_t>(bytes[4 * i] | bytes[4 * i + 1] << 8 | bytes[4 * i + 2] << 16) |
                              std::uint32_t{bytes[4 * i + 3]} << 24);
      return;
    }
    case 0x21000: {
      const std::uint32_t n = (count + 3) / 4;
      // Too few words in the window is a size mismatch; extra words are ignored.
      if (words.size() < n) crell_status_ = kSizeMismatch;
      else if (count == 0 || n > kMaxWords || end > flash_size() || !writable) crell_status_ = kError;
      if (crell_status_ != 0) return;
      // Programming goes through a second fault step, the one RawProgramByte uses too. A command
      // counts there as one step, however many bytes it carries.
      if (const std::optional<FjelkNvmFault> fault = TakeFault(FjelkNvmStep::kRawByte)) {
        if (fault->kind == FjelkNvmFault::Kind::kPowerLoss) crell_stuck_ = true;
        else crell_status_ = kError;
        return;
      }
      std::vector<std::uint8_t> bytes(4 * n);
      for (std::uint32_t i = 0; i < n; ++i)
        for (std::uint32_t k = 0; k < 4; ++k) bytes[4 * i + k] = static_cast<std::uint8_t>(words[i] >> (8 * k));
      // The span stops at the byte count, so the unused bytes of the last word are not programmed.
      ProgramFlash(crell_offset_, std::span<const std::uint8_t>(bytes.data(), count));
      return;
    }
    // Erases the one sector that holds the offset: 0x12345 erases from 0x12000. The count register
    // has no influence.
    case 0x41000:
      if (crell_offset_ >= flash_size() || !writable) crell_status_ = kError;
      else EraseFlash(crell_offset_ & ~(kFjelkSectorBytes - 1), kFjelkSectorBytes);
      return;
    default:
      crell_status_ = kError;
      return;
  }
}

}  // namespace sim
