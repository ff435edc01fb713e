// The 40G controller's NVM: a serial flash of 2, 4 or 8 MB whose first two
// 64 KB blocks are the Shadow RAM banks, the Shadow RAM the controller loads
// from the valid bank, the firmware's module-pointer addressing, and the
// builder of the default flash image.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace sim {

class NvmImage;

inline constexpr std::uint32_t kFjelkBankBytes = 0x10000;
inline constexpr std::uint32_t kFjelkBank1Offset = 0x10000;
inline constexpr std::uint32_t kFjelkSectorBytes = 4096;
inline constexpr std::uint16_t kFjelkChecksumWord = 0x3F;
inline constexpr std::uint16_t kFjelkChecksumBase = 0xBABA;
inline constexpr std::uint16_t kFjelkExcludedPointer1 = 0x2F;
inline constexpr std::uint16_t kFjelkExcludedPointer2 = 0x3E;
inline constexpr std::uint32_t kFjelkExcludedWords = 512;
inline constexpr std::uint16_t kFjelkPbaMarker = 0xFAFA;
inline constexpr std::uint16_t kFjelkAbsentPointer = 0x7FFF;
// Largest firmware NVM transfer.
inline constexpr std::uint32_t kFjelkMaxTransfer = 4096;

// Firmware return codes the NVM paths answer.
inline constexpr std::uint16_t kFjelkRcOk = 0;
inline constexpr std::uint16_t kFjelkRcNotPermitted = 1;
inline constexpr std::uint16_t kFjelkRcNoElement = 2;
inline constexpr std::uint16_t kFjelkRcInvalid = 14;
inline constexpr std::uint16_t kFjelkRcNoSpace = 16;
inline constexpr std::uint16_t kFjelkRcRange = 18;

// A bank is valid when bits 7:6 of its control word are 01.
constexpr bool FjelkBankValid(std::uint16_t control_word) { return (control_word & 0xC0) == 0x40; }

// The Shadow RAM software checksum: 0xBABA minus the 16-bit sum of every word
// except word 0x3F and the two 512-word areas that words 0x2F and 0x3E point to.
std::uint16_t FjelkShadowRamChecksum(std::span<const std::uint16_t> words);
// True when word 0x3F holds the checksum of the rest.
bool FjelkShadowRamChecksumValid(std::span<const std::uint16_t> words);

enum class FjelkClass { kDervosk, kRoskim };

// One QSFP+ link mode the image offers: its mode word and name.
struct FjelkLinkMode {
  std::uint16_t mode = 0;
  std::string name;
};

// The QSFP+ port-option structures of an image: the NVM structure version
// (word 0x2B), the feature-configuration list behind word 0x49 with its
// feature 0xFFF1 (the link mode in force), and the metadata structure behind
// word 0x4D whose section 0xFFF1 lists the link modes with their names.
struct FjelkPortOptionImage {
  std::uint16_t structure_version = 0x3000;
  bool feature_entry = true;               // false: the list has no feature 0xFFF1
  std::uint16_t current_mode = 0x0103;
  // Word 0x4D: true, a 4 KB-sector pointer to the area of flash module 12
  // (pointer word 77); false, a word offset into the Shadow RAM.
  bool metadata_in_flash = true;
  bool names_end_ff = false;               // a name of odd length is padded with 0xFF, else 0x00
  std::vector<FjelkLinkMode> modes = {
      {0x0103, "1x40G (single port)"}, {0x0501, "4x10G (breakout)"}, {0x0204, "2x40G (dual port)"}};
};

// Where the port-option structures lie in a default image.
inline constexpr std::uint32_t kFjelkFeatureListWord = 0x0280;     // behind word 0x49
inline constexpr std::uint32_t kFjelkFeatureListLength = 16;       // data words
inline constexpr std::uint32_t kFjelkMetadataShadowWord = 0x0300;  // word form of 0x4D
inline constexpr std::uint16_t kFjelkPortOptionFeature = 0xFFF1;

struct FjelkImageOptions {
  FjelkClass device_class = FjelkClass::kDervosk;
  std::uint16_t device_id = 0;
  std::uint32_t flash_size = 4u << 20;  // 2, 4 or 8 MB
  std::uint32_t shadow_ram_words = 0x8000;
  int valid_bank = 0;                    // 0, 1, or -1 for none
  bool flat = false;                     // flat layout (Roskim class only)
  std::uint16_t nvm_version = 0x2003;    // word 0x18
  std::uint32_t map_version = 0x1088;    // through the 0xFAFA escape
  std::uint32_t etrack_id = 0x80001A2B;
  std::uint32_t oem_version = 0x01020304;
  std::uint16_t firmware_major = 6;      // version stored in the EMP image
  std::uint16_t firmware_minor = 1;
  bool four_ports = false;               // port-configuration word bit 15
  std::string pba = "H01234-000";
  FjelkPortOptionImage port_options;
  // Sign the modules that carry a signed header with the simulation keys of
  // the class's MAC type, as a factory image comes.
  bool signed_modules = true;
};

// Where the builder put a module (for tests and tools that look at images).
struct FjelkImageModule {
  std::uint16_t pointer_word = 0;
  std::uint32_t offset = 0;
  std::uint32_t size = 0;
};

// Builds a whole flash image: valid Shadow RAM bank, pointer words, module
// areas with patterned contents, a correct checksum word, and (unless the
// options say otherwise) signed headers in the signed modules.
std::vector<std::uint8_t> BuildFjelkDefaultImage(const FjelkImageOptions& options,
                                                 std::vector<FjelkImageModule>* layout = nullptr);
// The signed modules of an image: where the module's pointer word points,
// its flash module id, and whether its header lies at its end.
struct FjelkSignedModule {
  std::uint16_t pointer_word = 0;
  std::uint32_t module_id = 0;
  bool trailing_header = false;
};
std::vector<FjelkSignedModule> FjelkSignedModules(FjelkClass device_class, bool flat);
// The MAC type whose simulation key signs the class's modules.
std::uint32_t FjelkSigningMacType(FjelkClass device_class);
// Writes the signed header fields into each signed module of the layout and
// signs it. False with a message when a key cannot be used.
bool SignFjelkImageModules(std::vector<std::uint8_t>& image, const std::vector<FjelkImageModule>& layout,
                           FjelkClass device_class, bool flat, std::string* error);
// Module sizes the family gives the EMP and PE images.
std::uint32_t FjelkImageClassSize(FjelkClass device_class);

// Runtime NVM state of one controller.
class FjelkNvm {
 public:
  void Attach(std::shared_ptr<NvmImage> flash, std::uint32_t shadow_ram_words);
  std::uint32_t flash_size() const;
  std::uint32_t shadow_ram_words() const { return static_cast<std::uint32_t>(shadow_.size()); }
  // Loads the Shadow RAM from the first valid bank (power-up and core or
  // global reset); staged writes are dropped.
  void Reload();
  int active_bank() const { return active_bank_; }

  std::uint16_t ReadWord(std::uint32_t word) const;
  // Register-path write: the Shadow RAM only (the flash follows on a commit).
  void WriteWord(std::uint32_t word, std::uint16_t value);
  std::span<const std::uint16_t> shadow_ram() const {
    LoadWords(0, static_cast<std::uint32_t>(shadow_.size()));
    return shadow_;
  }

  // Firmware access through module pointers; each returns a firmware return code.
  std::uint16_t Read(std::uint8_t module, std::uint32_t offset, std::span<std::uint8_t> out) const;
  std::uint16_t Update(std::uint8_t module, std::uint32_t offset,
                       std::span<const std::uint8_t> data, bool last);
  std::uint16_t Erase(std::uint8_t module, std::uint32_t offset, std::uint32_t length);

  // Raw flash, as the flash window and the flash control register see it.
  // Bytes past the end of the flash read as 0xFF; programming them does nothing.
  std::uint8_t FlashByte(std::uint32_t offset) const;
  void ReadFlash(std::uint32_t offset, std::span<std::uint8_t> out) const;
  void ProgramFlashByte(std::uint32_t offset, std::uint8_t value);  // NOR: bits only clear
  void ProgramFlash(std::uint32_t offset, std::span<const std::uint8_t> data);
  void EraseFlash(std::uint32_t offset, std::uint32_t length);     // whole 4 KB sectors

  // Shadow RAM words the firmware refuses to update (word ranges, inclusive).
  void SetReadOnlyWords(std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges) {
    read_only_ = std::move(ranges);
  }

 private:
  // The run of bytes a firmware command touches: in the Shadow RAM or in the flash.
  struct Region {
    bool shadow_ram = false;
    std::uint32_t offset = 0;  // bytes into the Shadow RAM or the flash
  };
  std::uint16_t Locate(std::uint8_t module, std::uint32_t offset, std::uint32_t length,
                       Region* region) const;
  bool IsReadOnly(std::uint32_t word) const;
  void CommitShadowRam();
  // The Shadow RAM is read from its bank in pages of kPageWords words when
  // first touched, so a machine with many adapters loads only what a run
  // uses. Any flash write first loads every page still unread, so the
  // Shadow RAM stays what the bank held at the reload.
  static constexpr std::uint32_t kPageWords = 2048;
  void LoadWords(std::uint32_t first, std::uint32_t count) const;
  void LoadAll() const { LoadWords(0, static_cast<std::uint32_t>(shadow_.size())); }

  std::shared_ptr<NvmImage> flash_;
  mutable std::vector<std::uint16_t> shadow_;
  mutable std::vector<bool> page_loaded_;
  int active_bank_ = -1;
  bool shadow_dirty_ = false;
  // Update data waiting for the last command of its area: module -> writes.
  std::map<std::uint8_t, std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>>> staged_;
  std::uint64_t staged_bytes_ = 0;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> read_only_;
};

}  // namespace sim
