/*
 * Adds the optional parts to the register file. Configure turns the description into register
 * definitions and window settings; afterwards the EEPROM works through hooks on its data register,
 * and the configuration-space window forwards accesses of its data dword to BAR 0 through the
 * model's own Read and Write. Both are two-step protocols: software sets the address first, then
 * touches the data.
 */
#include "sim/devices/generic_function.h"

#include "sim/pci.h"

namespace sim {
namespace {
// Bytes of one MSI-X table entry and the offset of its vector control dword.
constexpr std::uint64_t kMsixEntryBytes = 16;
constexpr std::uint64_t kMsixVectorControl = 12;
constexpr std::uint32_t kMsixEntryMasked = 1;
}  // namespace

void GenericFunctionModel::Configure(const Fields& model) {
  if (model.Has("eeprom")) {
    Fields e(model.Raw("eeprom"), model.PathOf("eeprom"));
    e.Allow({"words", "address_register", "data_register", "fill"});
    const auto words = static_cast<std::uint32_t>(e.RequiredUnsigned("words", 1u << 20));
    // Checked here although the EEPROM's constructor checks too, so that the error names the place
    // in the description.
    if (words == 0 || (words & (words - 1)) != 0)
      throw DescriptionError(e.PathOf("words"), "expected a power of two");
    const std::uint64_t address_register = e.RequiredUnsigned("address_register", 0xFFFFFFFC);
    const std::uint64_t data_register = e.RequiredUnsigned("data_register", 0xFFFFFFFC);
    if (address_register % 4 != 0 || data_register % 4 != 0 || address_register == data_register)
      throw DescriptionError(e.PathOf("data_register"), "expected two distinct dword-aligned registers");
    eeprom_ = std::make_unique<WrappingEeprom>(words, static_cast<std::uint16_t>(e.Unsigned("fill", 0xFFFF, 0xFFFF)));
    Register address;
    address.name = "EEPROM_ADDRESS";
    Define(0, address_register, address);
    Register data;
    data.name = "EEPROM_DATA";
    // The data register reads and writes the word the address register selects.
    data.on_read = [this, address_register](std::uint32_t) {
      // The address is looked up at each access, not when the hook is made, and is not advanced:
      // repeated reads return the same word until software writes a new address.
      return std::uint32_t{eeprom_->Read(Peek(0, address_register))};
    };
    data.on_write = [this, address_register](std::uint32_t, std::uint32_t written) {
      eeprom_->Write(Peek(0, address_register), static_cast<std::uint16_t>(written));
    };
    Define(0, data_register, data);
  }
  if (model.Has("pci_io_window")) {
    Fields w(model.Raw("pci_io_window"), model.PathOf("pci_io_window"));
    w.Allow({"address_dword", "data_dword", "enable_mask"});
    window_address_dword_ = static_cast<std::uint32_t>(w.RequiredUnsigned("address_dword", 1023));
    window_data_dword_ = static_cast<std::uint32_t>(w.RequiredUnsigned("data_dword", 1023));
    window_enable_mask_ = static_cast<std::uint32_t>(w.Unsigned("enable_mask", 0x80000000u, 0xFFFFFFFFu));
    // Dwords 0 to 15 are the 64-byte standard header, which the window must not cover.
    if (window_address_dword_ < 16 || window_data_dword_ < 16 || window_address_dword_ == window_data_dword_)
      throw DescriptionError(w.PathOf("data_dword"), "expected two distinct dwords after the header");
    // With an empty mask the enable test would pass for every address, leaving the window
    // permanently open.
    if (window_enable_mask_ == 0) throw DescriptionError(w.PathOf("enable_mask"), "must not be 0");
    // Opens all 32 bits of the address dword, since software has to store both the enable bits and
    // the offset there.
    own_function_->config.SetWriteMask(window_address_dword_ * 4, 4, 0xFFFFFFFFu);
    window_ = true;
  }
  if (model.Has("msix_table")) {
    Fields t(model.Raw("msix_table"), model.PathOf("msix_table"));
    t.Allow({"bar", "offset", "entries"});
    const int bar = static_cast<int>(t.RequiredUnsigned("bar", 5));
    const std::uint64_t offset = t.RequiredUnsigned("offset", 0xFFFFFFF0);
    const std::uint64_t entries = t.RequiredUnsigned("entries", 2048);
    if (offset % 8 != 0) throw DescriptionError(t.PathOf("offset"), "expected a multiple of 8");
    for (std::uint64_t e = 0; e < entries; ++e) {
      // With offset 0x2000, entry 1 starts at 0x2010 and its vector control is at 0x201C.
      const std::uint64_t entry = offset + e * kMsixEntryBytes;
      // The two low address bits stay 0, as MSI-X messages go to dword-aligned addresses.
      Define(bar, entry, Register{"MSIX_ADDRESS_LOW", 0, 0x3, 0, 0, false, nullptr, nullptr});
      Define(bar, entry + 4, Register{"MSIX_ADDRESS_HIGH", 0, 0, 0, 0, false, nullptr, nullptr});
      Define(bar, entry + 8, Register{"MSIX_DATA", 0, 0, 0, 0, false, nullptr, nullptr});
      // Starts with the mask bit set, and only that bit is writable, so software has to unmask
      // each entry itself.
      Define(bar, entry + kMsixVectorControl,
             Register{"MSIX_VECTOR_CONTROL", kMsixEntryMasked, ~kMsixEntryMasked, 0, 0, false, nullptr, nullptr});
    }
  }
}

bool GenericFunctionModel::WindowTarget(std::uint32_t* offset) const {
  const std::uint32_t address = own_function_->config.Read(window_address_dword_ * 4, 4);
  // All enable bits must be set, not just one. With mask 0x80000000, an address dword of
  // 0x80000010 selects register 0x10, while 0x10 alone selects nothing.
  if ((address & window_enable_mask_) != window_enable_mask_) return false;
  *offset = address & ~window_enable_mask_;
  return true;
}

bool GenericFunctionModel::ReadConfigRegister(std::uint32_t offset, unsigned width, std::uint32_t* value) {
  if (!window_ || offset / 4 != window_data_dword_) return false;
  std::uint32_t target = 0;
  if (!WindowTarget(&target)) return false;
  // Goes through the normal dword read, so a one-byte configuration read also triggers the
  // register's read effects in full.
  const auto dword = static_cast<std::uint32_t>(Read(0, target, 4));
  // For data dword 39, a one-byte read at 0x9E gives a shift of 16 and returns bits 16 to 23.
  // Full-width reads skip the mask, because shifting a 32-bit 1 by 32 is undefined.
  const unsigned shift = 8 * (offset % 4);
  *value = width >= 4 ? dword : (dword >> shift) & ((1u << (8 * width)) - 1);
  return true;
}

bool GenericFunctionModel::WriteConfigRegister(std::uint32_t offset, unsigned width, std::uint32_t value) {
  // Only whole-dword writes are forwarded; for narrower ones false is returned and the BAR 0
  // register stays untouched.
  if (!window_ || offset / 4 != window_data_dword_ || width != 4) return false;
  std::uint32_t target = 0;
  if (!WindowTarget(&target)) return false;
  Write(0, target, 4, value);
  return true;
}

}  // namespace sim
