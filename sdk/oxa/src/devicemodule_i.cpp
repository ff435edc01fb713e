// Family-module dispatchers: each question goes to the entries of the module
// with the given number, or to modules 0..9 in order until one claims the device.
#include "sdk/oxa/src/devicemodule_i.h"

#include "sdk/oxa/adapters/module0/module0.h"
#include "sdk/oxa/adapters/module1/module1.h"
#include "sdk/oxa/adapters/module2/module2.h"
#include "sdk/oxa/adapters/module3/module3.h"
#include "sdk/oxa/adapters/module4/module4.h"
#include "sdk/oxa/adapters/module5/module5.h"
#include "sdk/oxa/adapters/module6/module6.h"
#include "sdk/oxa/adapters/module7/module7.h"
#include "sdk/oxa/adapters/module8/module8.h"
#include "sdk/oxa/adapters/module9/module9.h"

namespace {

// Each module number's own entries.
const OXA_MODULE_ENTRIES* const kModuleEntries[OXA_MODULE_COUNT] = {
    &_OxaModule0Entries, &_OxaModule1Entries, &_OxaModule2Entries, &_OxaModule3Entries,
    &_OxaModule4Entries, &_OxaModule5Entries, &_OxaModule6Entries, &_OxaModule7Entries,
    &_OxaModule8Entries, &_OxaModule9Entries,
};

// The entries in force; differs from kModuleEntries only while a test stands a
// module in for another.
const OXA_MODULE_ENTRIES* g_moduleEntries[OXA_MODULE_COUNT] = {
    &_OxaModule0Entries, &_OxaModule1Entries, &_OxaModule2Entries, &_OxaModule3Entries,
    &_OxaModule4Entries, &_OxaModule5Entries, &_OxaModule6Entries, &_OxaModule7Entries,
    &_OxaModule8Entries, &_OxaModule9Entries,
};

// The order of the special-range question.
constexpr OXA_MODULE_NUMBER kSpecialRangeOrder[OXA_MODULE_COUNT] = {5, 3, 2, 1, 4, 0, 6, 7, 8, 9};

}  // namespace

// The range check that the dispatchers taking a module number rely on: they test for null instead
// of comparing the number themselves. It reads the table in force, so a replacement made by
// _OxaReplaceModuleEntries takes effect for them at once.
const OXA_MODULE_ENTRIES* _OxaGetModuleEntries(OXA_MODULE_NUMBER module) {
  return module < OXA_MODULE_COUNT ? g_moduleEntries[module] : nullptr;
}

// Stores the pointer, not a copy, so the given entries must stay alive while they are in place.
// Replacing module 3 for the first time returns its own entries; a following call with null
// returns the replacement and puts the module's own back from kModuleEntries.
const OXA_MODULE_ENTRIES* _OxaReplaceModuleEntries(OXA_MODULE_NUMBER module,
                                                   const OXA_MODULE_ENTRIES* entries) {
  if (module >= OXA_MODULE_COUNT) return nullptr;
  const OXA_MODULE_ENTRIES* previous = g_moduleEntries[module];
  g_moduleEntries[module] = entries != nullptr ? entries : kModuleEntries[module];
  return previous;
}

// FALSE covers both a number above 9 and a module that does not claim the location, so the
// searches below need no separate error path.
BOOLEAN _OxaModuleIsLocationSupported(OXA_DEVICE_LOCATION* location, OXA_MODULE_NUMBER module) {
  const OXA_MODULE_ENTRIES* entries = _OxaGetModuleEntries(module);
  return entries != nullptr ? entries->IsLocationSupported(location) : FALSE;
}

BOOLEAN _OxaModuleIsDeviceIdSupported(OXA_PCI_IDS* ids, OXA_MODULE_NUMBER module) {
  const OXA_MODULE_ENTRIES* entries = _OxaGetModuleEntries(module);
  return entries != nullptr ? entries->IsDeviceIdSupported(ids) : FALSE;
}

// The lowest number wins when several modules claim a location: if 3 and 5 both do, the answer is
// 3. Neither the signature nor IsModuleEnabled plays a part in the choice.
BOOLEAN _OxaFindModuleForLocation(OXA_DEVICE_LOCATION* location, OXA_MODULE_NUMBER* module) {
  for (OXA_MODULE_NUMBER number = 0; number < OXA_MODULE_COUNT; ++number) {
    if (_OxaModuleIsLocationSupported(location, number)) {
      // A null module makes the search a plain yes-or-no question.
      if (module != nullptr) *module = number;
      return TRUE;
    }
  }
  return FALSE;
}

// Follows the same lowest-number rule as the location search, but asks the modules' id entry, so
// it needs no device location.
BOOLEAN _OxaFindModuleForDeviceIds(OXA_PCI_IDS* ids, OXA_MODULE_NUMBER* module) {
  for (OXA_MODULE_NUMBER number = 0; number < OXA_MODULE_COUNT; ++number) {
    if (_OxaModuleIsDeviceIdSupported(ids, number)) {
      if (module != nullptr) *module = number;
      return TRUE;
    }
  }
  return FALSE;
}

std::uint64_t _OxaGetMacTypeFromLocation(OXA_DEVICE_LOCATION* location) {
  OXA_MODULE_NUMBER module = 0;
  // A successful search leaves a number from 0 to 9, which is why the table is indexed below
  // without another check.
  if (!_OxaFindModuleForLocation(location, &module)) return 0;
  std::uint64_t mac_type = 0;
  // On failure the value is dropped even if the entry stored one, so 0 stands for both no module
  // and no type.
  if (g_moduleEntries[module]->GetMacTypeFromLocation(location, &mac_type) != OXA_SUCCESS) return 0;
  return mac_type;
}

OXA_STATUS _OxaModuleInitializeAdapter(const OXA_DEVICE_LOCATION* location,
                                       OXA_DEVICE_INFO* device_info, OXA_ADAPTER_HANDLE* handle,
                                       std::uint32_t init_flags, OXA_MODULE_NUMBER module) {
  const OXA_MODULE_ENTRIES* entries = _OxaGetModuleEntries(module);
  if (entries == nullptr) return OXA_STATUS_WRONG_MODULE_FOR_DEVICE;
  // Checked before the module's InitializeAdapter, so a mismatch ends here with the handle
  // variable untouched. The number is already known to be below 10, which keeps the table index in
  // range.
  if (entries->GetModuleSignature() != OXA_MODULE_SIGNATURE_TABLE[module]) {
    return OXA_STATUS_NO_MODULE_SIGNATURE;
  }
  // The module works on its own copy; a missing location stays missing.
  OXA_DEVICE_LOCATION copy{};
  if (location != nullptr) copy = *location;
  // The copy lives only until this call returns, so a module must not keep the pointer to it.
  return entries->InitializeAdapter(location != nullptr ? &copy : nullptr, device_info, handle,
                                    init_flags);
}

// Does no search: the caller must already know the module number. The module's status comes back
// unchanged, with buffer and length passed on as given.
OXA_STATUS _OxaModuleGetBrandingStringByLocation(OXA_DEVICE_LOCATION* location, char* buffer,
                                                 std::uint32_t* length, OXA_MODULE_NUMBER module) {
  const OXA_MODULE_ENTRIES* entries = _OxaGetModuleEntries(module);
  if (entries == nullptr) return OXA_STATUS_WRONG_MODULE_FOR_DEVICE;
  return entries->GetBrandingStringByLocation(location, buffer, length);
}

OXA_STATUS _OxaModuleGetBrandingStringByIds(OXA_PCI_IDS* ids, char* buffer, std::uint32_t* length,
                                            OXA_MODULE_NUMBER module) {
  const OXA_MODULE_ENTRIES* entries = _OxaGetModuleEntries(module);
  if (entries == nullptr) return OXA_STATUS_WRONG_MODULE_FOR_DEVICE;
  return entries->GetBrandingStringByIds(ids, buffer, length);
}

// FALSE means either a disabled module or a number above 9.
BOOLEAN _OxaModuleIsEnabled(OXA_MODULE_NUMBER module) {
  const OXA_MODULE_ENTRIES* entries = _OxaGetModuleEntries(module);
  return entries != nullptr ? entries->IsModuleEnabled() : FALSE;
}

std::uint32_t _OxaModuleGetSignature(OXA_MODULE_NUMBER module) {
  const OXA_MODULE_ENTRIES* entries = _OxaGetModuleEntries(module);
  return entries != nullptr ? entries->GetModuleSignature() : 0;
}

// Unlike _OxaFindModuleForLocation, a claim alone does not end the search. If 3 and 5 claim the
// location and only 5 has its table signature, this answers TRUE, while the other search yields 3,
// which _OxaModuleInitializeAdapter then refuses.
BOOLEAN _OxaIsLocationSupportedByValidModule(OXA_DEVICE_LOCATION* location) {
  for (OXA_MODULE_NUMBER number = 0; number < OXA_MODULE_COUNT; ++number) {
    if (_OxaModuleIsLocationSupported(location, number) &&
        _OxaModuleGetSignature(number) == OXA_MODULE_SIGNATURE_TABLE[number]) {
      return TRUE;
    }
  }
  return FALSE;
}

OXA_STATUS _OxaModuleBroadcastReserved(std::uint64_t first, std::uint64_t second) {
  // Walks the table in force, so replaced entries are called too; one module's answer neither
  // stops the round nor changes the result.
  for (const OXA_MODULE_ENTRIES* entries : g_moduleEntries) {
    (void)entries->Reserved(first, second);
  }
  return OXA_SUCCESS;
}

OXA_STATUS _OxaModuleGetVirtualDeviceInformation(OXA_DEVICE_LOCATION* location,
                                                 OXA_DEVICE_INFO* device_info) {
  OXA_MODULE_NUMBER module = 0;
  // Without a claiming module device_info is not written here.
  if (!_OxaFindModuleForLocation(location, &module)) return OXA_STATUS_WRONG_MODULE_FOR_DEVICE;
  return g_moduleEntries[module]->GetVirtualDeviceInformation(location, device_info);
}

BOOLEAN _OxaIsDeviceIdInSpecialRange(OXA_DEVICE_LOCATION* location) {
  // Answered before a module is asked, so no entry sees a null location from this path.
  if (location == nullptr) return FALSE;
  // The order matters when claims overlap: if 3 and 5 both claim the location, 5 answers here,
  // although _OxaFindModuleForLocation would choose 3.
  for (OXA_MODULE_NUMBER number : kSpecialRangeOrder) {
    if (_OxaModuleIsLocationSupported(location, number)) {
      // The first claiming module's answer is final, even when it is FALSE; later modules are not
      // asked.
      return g_moduleEntries[number]->IsDeviceIdInSpecialRange(location);
    }
  }
  return FALSE;
}
