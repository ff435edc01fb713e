#include "sim/devices/fjelk_nvm.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "sdk/oxa/adapters/module5/fjelk_device_ids.h"
#include "sdk/oxa/src/oxa_vendor_id.h"
#include "sim/nvm_image.h"
#include "sim/signing.h"

namespace sim {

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

bool FjelkShadowRamChecksumValid(std::span<const std::uint16_t> words) {
  return words.size() > kFjelkChecksumWord &&
         words[kFjelkChecksumWord] == FjelkShadowRamChecksum(words);
}

std::uint32_t FjelkImageClassSize(FjelkClass device_class) {
  return device_class == FjelkClass::kRoskim ? 0x138000 : 0x122000;
}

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

std::uint32_t FjelkSigningMacType(FjelkClass device_class) {
  return device_class == FjelkClass::kRoskim ? 0x50003 : 0x50001;
}

bool SignFjelkImageModules(std::vector<std::uint8_t>& image, const std::vector<FjelkImageModule>& layout,
                           FjelkClass device_class, bool flat, std::string* error) {
  const std::uint32_t mac_type = FjelkSigningMacType(device_class);
  // Header field: firmware entry code point (bytes for the EMP image of the
  // Roskim class, 16-bit words otherwise).
  constexpr std::size_t kFirmwareEntryField = 48;
  for (const FjelkSignedModule& m : FjelkSignedModules(device_class, flat)) {
    const auto at = std::find_if(layout.begin(), layout.end(),
                                 [&](const FjelkImageModule& l) { return l.pointer_word == m.pointer_word; });
    if (at == layout.end()) continue;  // not in this image (did not fit)
    std::span<std::uint8_t> module(image.data() + at->offset, at->size);
    if (module.size() < kTrailingHeaderExtent) continue;
    // A fresh header: fields the header writer leaves alone read 0.
    const std::size_t header_at = m.trailing_header ? module.size() - kTrailingHeaderExtent : 0;
    std::fill_n(module.begin() + static_cast<std::ptrdiff_t>(header_at), kSignedHeaderSize, std::uint8_t{0});
    if (!WriteSignedHeaderFields(module, m.trailing_header, m.module_id, OXA_MAKER_VENDOR_ID, error)) return false;
    if (m.module_id == 20 && device_class == FjelkClass::kRoskim) {
      const std::uint32_t entry = kSignedHeaderSize;
      for (std::size_t i = 0; i < 4; ++i)
        module[header_at + kFirmwareEntryField + i] = static_cast<std::uint8_t>(entry >> (8 * i));
    }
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
constexpr std::uint32_t kEmpVersionOffset = 968;

struct AreaPlan {
  std::uint16_t pointer_word;  // area pointer; the size word follows it
  std::vector<std::pair<std::uint16_t, std::uint32_t>> modules;  // pointer word, size
};

void PutWord(std::vector<std::uint8_t>& image, std::uint32_t offset, std::uint16_t value) {
  image[offset] = static_cast<std::uint8_t>(value);
  image[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

std::uint8_t PatternByte(std::uint16_t pointer_word, std::uint32_t i) {
  return static_cast<std::uint8_t>(pointer_word * 37u + i * 13u + (i >> 9));
}

// The metadata structure of the port options, in words relative to its
// start M: M+1 the section table's offset, M+2 a second (empty) table's,
// M+4 the structure's length; the section table lists a section of another
// id before section 0xFFF1, whose option list gives each mode word and the
// offset of its name (a length word, then two characters per word, low byte
// first).
std::vector<std::uint16_t> PortOptionMetadata(const FjelkPortOptionImage& po) {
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
  m.resize(m.size() + 3u * count, 0);
  for (std::size_t j = 0; j < po.modes.size(); ++j) {
    const std::string& name = po.modes[j].name;
    m[list + 3 * j] = po.modes[j].mode;
    m[list + 3 * j + 1] = static_cast<std::uint16_t>(m.size());
    const std::size_t words = (name.size() + 1) / 2;
    m.push_back(static_cast<std::uint16_t>(words));
    for (std::size_t k = 0; k < words; ++k) {
      const auto low = static_cast<std::uint8_t>(name[2 * k]);
      const std::uint8_t high = 2 * k + 1 < name.size() ? static_cast<std::uint8_t>(name[2 * k + 1])
                                                         : (po.names_end_ff ? 0xFF : 0x00);
      m.push_back(static_cast<std::uint16_t>(high << 8 | low));
    }
  }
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
  std::vector<std::pair<std::uint16_t, std::uint16_t>> features = {{0x0001, 0x0001}, {0x0010, 0x0000}};
  if (po.feature_entry) features.emplace_back(kFjelkPortOptionFeature, po.current_mode);
  features.emplace_back(0x0020, 0x0003);
  for (std::size_t i = 0; i < features.size(); ++i) {
    set(kFjelkFeatureListWord + 1 + 2 * static_cast<std::uint32_t>(i), features[i].first);
    set(kFjelkFeatureListWord + 2 + 2 * static_cast<std::uint32_t>(i), features[i].second);
  }
  const std::vector<std::uint16_t> metadata = PortOptionMetadata(po);
  const auto area = std::find_if(layout.begin(), layout.end(),
                                 [](const FjelkImageModule& m) { return m.pointer_word == 77; });
  if (po.metadata_in_flash && area != layout.end() && metadata.size() * 2 <= area->size) {
    for (std::size_t i = 0; i < metadata.size(); ++i)
      PutWord(image, area->offset + 2 * static_cast<std::uint32_t>(i), metadata[i]);
    set(0x4D, static_cast<std::uint16_t>(0x8000 | (area->offset / kFjelkSectorBytes)));
    return;
  }
  for (std::size_t i = 0; i < metadata.size(); ++i)
    set(kFjelkMetadataShadowWord + static_cast<std::uint32_t>(i), metadata[i]);
  set(0x4D, static_cast<std::uint16_t>(kFjelkMetadataShadowWord));
}

}  // namespace

std::vector<std::uint8_t> BuildFjelkDefaultImage(const FjelkImageOptions& o,
                                                 std::vector<FjelkImageModule>* layout_out) {
  std::vector<FjelkImageModule> modules;
  std::vector<FjelkImageModule>* layout = &modules;
  std::vector<std::uint8_t> image(o.flash_size, 0xFF);
  const std::uint32_t words = std::min<std::uint32_t>(o.shadow_ram_words, kFjelkBankBytes / 2);
  std::vector<std::uint16_t> sr(words, 0);
  auto set = [&](std::uint32_t w, std::uint16_t v) {
    if (w < sr.size()) sr[w] = v;
  };
  // Pointer words start absent.
  for (std::uint32_t w = 0x03; w <= 0x0F; ++w) set(w, kFjelkAbsentPointer);
  for (std::uint32_t w : {0x27u, 0x28u, 0x30u, 0x31u, 0x37u, 0x38u, 0x3Au, 0x3Bu, 0x3Cu}) set(w, kFjelkAbsentPointer);
  for (std::uint32_t w = 0x40; w <= 0x57; ++w) set(w, kFjelkAbsentPointer);

  const bool roskim = o.device_class == FjelkClass::kRoskim;
  const bool flat = o.flat && roskim;
  const bool broadcom = FjelkDeviceInGroup(FJELK_DEVICE_BROADCOM_PHY, o.device_id);
  const std::uint32_t class_size = FjelkImageClassSize(o.device_class);
  std::vector<AreaPlan> plan;
  if (flat) {
    plan.push_back({66, {{66, 0x80000}}});
    plan.push_back({68, {{68, 0x20000}}});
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

  std::uint32_t cursor = 2 * kFjelkBankBytes;
  for (const AreaPlan& area : plan) {
    std::uint32_t size = 0;
    for (const auto& m : area.modules) size += m.second;
    if (cursor + size > o.flash_size) continue;  // does not fit: stays absent
    set(area.pointer_word, static_cast<std::uint16_t>(0x8000 | (cursor / kFjelkSectorBytes)));
    set(area.pointer_word + 1u, static_cast<std::uint16_t>(size / kFjelkSectorBytes));
    std::uint32_t at = cursor;
    for (const auto& [word, module_size] : area.modules) {
      const std::uint16_t pattern_word = word != 0 ? word : area.pointer_word;
      for (std::uint32_t i = 0; i < module_size; ++i) image[at + i] = PatternByte(pattern_word, i);
      if (word != 0 && word != area.pointer_word)
        set(word, static_cast<std::uint16_t>(0x8000 | (at / kFjelkSectorBytes)));
      if (word == 11) {
        PutWord(image, at + kEmpVersionOffset, o.firmware_major);
        PutWord(image, at + kEmpVersionOffset + 2, o.firmware_minor);
      }
      if (layout) layout->push_back({word != 0 ? word : area.pointer_word, at, module_size});
      at += module_size;
    }
    cursor += size;
  }
  if (flat) set(5, sr.size() > 68 ? sr[68] : kFjelkAbsentPointer);

  set(0, static_cast<std::uint16_t>(0x0040 | (flat ? 0x1000 : 0)));
  // Part-number block: marker, pointer, size word, two characters per word.
  set(0x15, kFjelkPbaMarker);
  set(0x16, kPbaBlock);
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
  PlacePortOptions(o.port_options, image, *layout, set);
  set(0x4E, kSmallBlock4E);
  set(kSmallBlock4E, 16);
  // The two areas outside the checksum sit at the end of the Shadow RAM.
  const std::uint32_t excluded1 = words - 2 * kFjelkExcludedWords;
  const std::uint32_t excluded2 = words - kFjelkExcludedWords;
  set(kFjelkExcludedPointer1, static_cast<std::uint16_t>(excluded1));
  set(kFjelkExcludedPointer2, static_cast<std::uint16_t>(excluded2));
  for (std::uint32_t i = 0; i < 2 * kFjelkExcludedWords; ++i)
    set(excluded1 + i, static_cast<std::uint16_t>(0x5600 + (i & 0xFF)));
  set(kFjelkChecksumWord, FjelkShadowRamChecksum(sr));

  if (o.valid_bank < 0) sr[0] = 0x0080;  // bits 7:6 = 10: not a valid bank
  const std::uint32_t bank = o.valid_bank == 1 ? kFjelkBank1Offset : 0;
  for (std::uint32_t i = 0; i < sr.size(); ++i) PutWord(image, bank + 2 * i, sr[i]);

  if (o.signed_modules) {
    std::string error;
    if (!SignFjelkImageModules(image, modules, o.device_class, flat, &error))
      std::fprintf(stderr, "torq: the 40G factory image stays unsigned: %s\n", error.c_str());
  }
  if (layout_out) layout_out->insert(layout_out->end(), modules.begin(), modules.end());
  return image;
}

void FjelkNvm::Attach(std::shared_ptr<NvmImage> flash, std::uint32_t shadow_ram_words) {
  flash_ = std::move(flash);
  shadow_.assign(std::min<std::uint32_t>(shadow_ram_words, kFjelkBankBytes / 2), 0xFFFF);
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

void FjelkNvm::ReadFlash(std::uint32_t offset, std::span<std::uint8_t> out) const {
  const std::size_t size = flash_ ? flash_->size() : 0;
  const std::size_t inside = offset < size ? std::min<std::size_t>(out.size(), size - offset) : 0;
  if (inside != 0) flash_->Read(offset, out.data(), inside);
  std::fill(out.begin() + static_cast<std::ptrdiff_t>(inside), out.end(), std::uint8_t{0xFF});
}

void FjelkNvm::ProgramFlashByte(std::uint32_t offset, std::uint8_t value) { ProgramFlash(offset, {&value, 1}); }

void FjelkNvm::ProgramFlash(std::uint32_t offset, std::span<const std::uint8_t> data) {
  const std::size_t size = flash_ ? flash_->size() : 0;
  const std::size_t inside = offset < size ? std::min<std::size_t>(data.size(), size - offset) : 0;
  if (inside == 0) return;
  LoadAll();
  // NOR programming only clears bits.
  std::vector<std::uint8_t> now(inside);
  flash_->Read(offset, now.data(), inside);
  for (std::size_t i = 0; i < inside; ++i) now[i] &= data[i];
  flash_->Write(offset, now.data(), inside);
}

void FjelkNvm::EraseFlash(std::uint32_t offset, std::uint32_t length) {
  if (!flash_ || length == 0) return;
  const std::uint64_t begin = offset & ~std::uint64_t{kFjelkSectorBytes - 1};
  std::uint64_t end = (std::uint64_t{offset} + length + kFjelkSectorBytes - 1) & ~std::uint64_t{kFjelkSectorBytes - 1};
  end = std::min<std::uint64_t>(end, flash_->size());
  if (begin >= end) return;
  LoadAll();
  const std::vector<std::uint8_t> blank(static_cast<std::size_t>(end - begin), 0xFF);
  flash_->Write(static_cast<std::size_t>(begin), blank.data(), blank.size());
}

void FjelkNvm::Reload() {
  staged_.clear();
  staged_bytes_ = 0;
  shadow_dirty_ = false;
  active_bank_ = -1;
  std::fill(shadow_.begin(), shadow_.end(), 0xFFFF);
  page_loaded_.assign((shadow_.size() + kPageWords - 1) / kPageWords, false);
  for (int bank = 0; bank < 2; ++bank) {
    const std::uint32_t base = bank == 0 ? 0 : kFjelkBank1Offset;
    std::uint8_t control[2];
    ReadFlash(base, control);
    if (!FjelkBankValid(static_cast<std::uint16_t>(control[0] | control[1] << 8))) continue;
    active_bank_ = bank;
    return;
  }
  // No valid bank: the Shadow RAM stays all ones.
  page_loaded_.assign(page_loaded_.size(), true);
}

void FjelkNvm::LoadWords(std::uint32_t first, std::uint32_t count) const {
  if (count == 0 || first >= shadow_.size()) return;
  const std::uint32_t last = std::min<std::uint32_t>(first + count, static_cast<std::uint32_t>(shadow_.size())) - 1;
  const std::uint32_t base = active_bank_ == 1 ? kFjelkBank1Offset : 0;
  std::vector<std::uint8_t> bytes;
  for (std::uint32_t page = first / kPageWords; page <= last / kPageWords; ++page) {
    if (page_loaded_[page]) continue;
    page_loaded_[page] = true;
    const std::uint32_t begin = page * kPageWords;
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
  if (pointer & 0x8000) {
    const std::uint64_t base = std::uint64_t{pointer & 0x7FFFu} * kFjelkSectorBytes;
    if (base + end > flash_size()) return kFjelkRcRange;
    *region = {false, static_cast<std::uint32_t>(base + offset)};
    return kFjelkRcOk;
  }
  const std::uint64_t base = 2ull * pointer;
  if (base + end > sr_bytes) return kFjelkRcRange;
  *region = {true, static_cast<std::uint32_t>(base + offset)};
  return kFjelkRcOk;
}

std::uint16_t FjelkNvm::Read(std::uint8_t module, std::uint32_t offset,
                             std::span<std::uint8_t> out) const {
  if (out.empty() || out.size() > kFjelkMaxTransfer) return kFjelkRcInvalid;
  Region r;
  if (const std::uint16_t rc = Locate(module, offset, static_cast<std::uint32_t>(out.size()), &r)) return rc;
  if (!r.shadow_ram) {
    ReadFlash(r.offset, out);
    return kFjelkRcOk;
  }
  LoadWords(r.offset / 2, static_cast<std::uint32_t>((r.offset + out.size() + 1) / 2 - r.offset / 2));
  for (std::size_t i = 0; i < out.size(); ++i) {
    const std::size_t at = r.offset + i;
    out[i] = static_cast<std::uint8_t>(shadow_[at / 2] >> (8 * (at & 1)));
  }
  return kFjelkRcOk;
}

std::uint16_t FjelkNvm::Update(std::uint8_t module, std::uint32_t offset,
                               std::span<const std::uint8_t> data, bool last) {
  if (data.empty() || data.size() > kFjelkMaxTransfer) return kFjelkRcInvalid;
  Region r;
  if (const std::uint16_t rc = Locate(module, offset, static_cast<std::uint32_t>(data.size()), &r)) return rc;
  if (r.shadow_ram) {
    // One read-only word refuses the whole command.
    for (std::uint32_t word = r.offset / 2; word <= (r.offset + data.size() - 1) / 2; ++word)
      if (IsReadOnly(word)) return kFjelkRcNotPermitted;
    LoadWords(r.offset / 2, static_cast<std::uint32_t>((r.offset + data.size() + 1) / 2 - r.offset / 2));
    for (std::size_t i = 0; i < data.size(); ++i) {
      const std::size_t at = r.offset + i;
      std::uint16_t& w = shadow_[at / 2];
      w = (at & 1) ? static_cast<std::uint16_t>((w & 0x00FF) | data[i] << 8)
                   : static_cast<std::uint16_t>((w & 0xFF00) | data[i]);
    }
    shadow_dirty_ = true;
  } else {
    if (staged_bytes_ + data.size() > flash_size()) return kFjelkRcNoSpace;
    staged_[module].emplace_back(r.offset, std::vector<std::uint8_t>(data.begin(), data.end()));
    staged_bytes_ += data.size();
  }
  if (last) {
    // The area's writes reach the flash together; a changed Shadow RAM is
    // written back into its bank.
    auto it = staged_.find(module);
    if (it != staged_.end()) {
      for (const auto& [at, bytes] : it->second) {
        ProgramFlash(at, bytes);
        staged_bytes_ -= bytes.size();
      }
      staged_.erase(it);
    }
    if (shadow_dirty_) CommitShadowRam();
  }
  return kFjelkRcOk;
}

std::uint16_t FjelkNvm::Erase(std::uint8_t module, std::uint32_t offset, std::uint32_t length) {
  if (length == 0) return kFjelkRcInvalid;
  // Length 0xFFFF on an area pointer (one followed by its size word) is the whole area.
  if (length == 0xFFFF && module != 0 && module + 1u < shadow_.size() &&
      (module == 64 || module == 66 || module == 68 || module == 70 || module == 80))
    length = std::uint32_t{ReadWord(module + 1u)} * kFjelkSectorBytes;
  Region r;
  if (const std::uint16_t rc = Locate(module, offset, length, &r)) return rc;
  if (r.shadow_ram) return kFjelkRcNotPermitted;
  EraseFlash(r.offset, length);
  return kFjelkRcOk;
}

void FjelkNvm::CommitShadowRam() {
  if (!flash_) return;
  LoadAll();
  const std::uint32_t base = active_bank_ == 1 ? kFjelkBank1Offset : 0;
  std::vector<std::uint8_t> bytes(2 * shadow_.size());
  for (std::size_t i = 0; i < shadow_.size(); ++i) {
    bytes[2 * i] = static_cast<std::uint8_t>(shadow_[i]);
    bytes[2 * i + 1] = static_cast<std::uint8_t>(shadow_[i] >> 8);
  }
  flash_->Write(base, bytes.data(), std::min<std::size_t>(bytes.size(), flash_->size() - std::min<std::size_t>(base, flash_->size())));
  shadow_dirty_ = false;
  if (active_bank_ < 0 && FjelkBankValid(shadow_[0])) active_bank_ = 0;
}

}  // namespace sim
