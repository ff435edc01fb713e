// The branding rows. Product names are the maker's own product line; every
// table ends with its default row, whose name holds "Unknown Device" so that
// the adapter selection screen shows such a function as unsupported.
#include "sdk/oxa/src/brandingtables.h"

#include "sdk/oxa/src/oxa_vendor_id.h"

namespace {
constexpr std::uint16_t kVendor = OXA_MAKER_VENDOR_ID;
constexpr std::uint16_t kAny = OXA_BRANDING_ANY_SUBSYSTEM;
constexpr std::uint8_t kAnyRevision = OXA_BRANDING_ANY_REVISION;

// Row with an exact subsystem.
constexpr OXA_BRANDING_ENTRY Row(std::uint16_t device, std::uint16_t subsystem_vendor,
                                 std::uint16_t subsystem, const char* name,
                                 const char* controller) {
  return {kVendor, device, subsystem_vendor, subsystem, kAnyRevision, 0xFF, name, controller};
}
// Row for every subsystem of a device.
constexpr OXA_BRANDING_ENTRY AnyRow(std::uint16_t device, const char* name,
                                    const char* controller) {
  return Row(device, kAny, kAny, name, controller);
}
// The default row of a table; it matches no device (vendor and device 0).
constexpr OXA_BRANDING_ENTRY DefaultRow(const char* name) {
  return {0, 0, kAny, kAny, kAnyRevision, 0xFF, name, nullptr};
}

constexpr OXA_BRANDING_ENTRY kGenericTable[] = {
    AnyRow(0x0F00, "Torq Network Bridge", nullptr),
    AnyRow(0x0F01, "Torq Management Controller", nullptr),
    AnyRow(0x0F02, "Torq Field Upgrade Function", nullptr),
    AnyRow(0x0F03, "Torq Diagnostic Function", nullptr),
    AnyRow(0x0F04, "Torq Recovery Function", nullptr),
    DefaultRow("Unknown Device"),
};
static_assert(std::size(kGenericTable) == 6);

// Module 0: 1G.
constexpr OXA_BRANDING_ENTRY kModule0Table[] = {
    Row(0x1A00, kVendor, 0x0A00, "Torq Brenlow 1G Server Adapter", "Brenlow"),
    AnyRow(0x1A00, "Torq Brenlow 1G Network Connection", "Brenlow"),
    Row(OXA_BRANDING_VARIANT_MODEL_IDS.DeviceId, OXA_BRANDING_VARIANT_MODEL_IDS.SubsystemVendorId,
        OXA_BRANDING_VARIANT_MODEL_IDS.SubsystemId, "Torq Brenlow 1G Dual Port Server Adapter",
        "Brenlow"),
    AnyRow(0x1A04, "Torq Brenlow 1G Dual Port Network Connection", "Brenlow"),
    {kVendor, 0x1A08, kAny, kAny, 0x02, 0xFF, "Torq Brenlow 1G Quad Port Adapter (rev 2)",
     "Brenlow"},
    AnyRow(0x1A08, "Torq Brenlow 1G Quad Port Adapter", "Brenlow"),
    DefaultRow("Torq 1G Unknown Device"),
};

// Module 1: 10/100.
constexpr OXA_BRANDING_ENTRY kModule1Table[] = {
    AnyRow(0x1100, "Torq Pellin 10/100 Network Connection", "Pellin"),
    AnyRow(0x1101, "Torq Pellin 10/100 Desktop Adapter", "Pellin"),
    DefaultRow("Torq 10/100 Unknown Device"),
};

// Module 2: first 10G.
constexpr OXA_BRANDING_ENTRY kModule2Table[] = {
    AnyRow(0x2A00, "Torq Corvane 10G CX4 Adapter", "Corvane"),
    AnyRow(0x2A01, "Torq Corvane 10G SR Adapter", "Corvane"),
    DefaultRow("Torq 10G Unknown Device"),
};

// Module 3: 10G.
constexpr OXA_BRANDING_ENTRY kModule3Table[] = {
    AnyRow(0x5C02, "Torq Sulvek 10G SR Fiber Adapter", "Sulvek"),
    AnyRow(0x5C08, "Torq Sulvek 10GBase-T Adapter", "Sulvek"),
    Row(0x5C25, kVendor, 0x0001, "Torq Frandle 10G Dual Port SFP+ Adapter", "Frandle"),
    AnyRow(0x5C25, "Torq Frandle 10G SFP+ Network Connection", "Frandle"),
    AnyRow(0x5C2F, "Torq Frandle 10GBase-T Network Connection", "Frandle"),
    AnyRow(0x5C40, "Torq Frandle 10G Virtual Function", "Frandle"),
    AnyRow(0x5C50, "Torq Yarvel 10GBase-T Network Connection", "Yarvel"),
    AnyRow(0x5C52, "Torq Yarvel 10G SFP+ Network Connection", "Yarvel"),
    AnyRow(0x5C58, "Torq Yarvel 10G Virtual Function", "Yarvel"),
    AnyRow(0x5C60, "Torq Mendo 10GBase-T Network Connection", "Mendo"),
    AnyRow(0x5C62, "Torq Mendo 10G SFP+ Network Connection", "Mendo"),
    AnyRow(0x5C73, "Torq Mendo EM-X 10GBase-T Network Connection", "MendoEM_x"),
    AnyRow(0x5C75, "Torq Mendo EM-X 10G SFP+ Network Connection", "MendoEM_x"),
    AnyRow(0x5C89, "Torq Mendo EM-A 10GBase-T Network Connection", "MendoEM_a"),
    AnyRow(0x5C8A, "Torq Mendo EM-A 10G SFP+ Network Connection", "MendoEM_a"),
    DefaultRow("Torq 10G Unknown Device"),
};

// Module 4.
constexpr OXA_BRANDING_ENTRY kModule4Table[] = {
    AnyRow(0x4400, "Torq Quillet Network Connection", "Quillet"),
    DefaultRow("Torq Quillet Unknown Device"),
};

// Module 5: 40G.
constexpr OXA_BRANDING_ENTRY kModule5Table[] = {
    Row(0x4A00, kVendor, 0x0001, "Torq Dervosk 40G SFP+ Quad Port Adapter", "Dervosk"),
    AnyRow(0x4A00, "Torq Dervosk 10G SFP+ Network Connection", "Dervosk"),
    AnyRow(0x4A01, "Torq Dervosk 40G QSFP+ Network Connection", "Dervosk"),
    AnyRow(0x4A06, "Torq Dervosk 10GBase-T Network Connection", "Dervosk"),
    AnyRow(0x4A80, "Torq Roskim 10G Backplane Connection", "Roskim"),
    AnyRow(0x4A81, "Torq Roskim 40G QSFP+ Network Connection", "Roskim"),
    DefaultRow("Torq 40G Unknown Device"),
};

// Module 6: switch controller.
constexpr OXA_BRANDING_ENTRY kModule6Table[] = {
    AnyRow(0x6A00, "Torq Gantholm Switch Controller", "Gantholm"),
    DefaultRow("Torq Switch Unknown Device"),
};

// Module 7: 100G.
constexpr OXA_BRANDING_ENTRY kModule7Table[] = {
    AnyRow(0x7A00, "Torq Skerrow 100G QSFP28 Network Connection", "Skerrow"),
    AnyRow(0x7A01, "Torq Skerrow 25G SFP28 Network Connection", "Skerrow"),
    DefaultRow("Torq 100G Unknown Device"),
};

// Module 8: second 100G class.
constexpr OXA_BRANDING_ENTRY kModule8Table[] = {
    AnyRow(0x8A00, "Torq Tarvel 100G Network Connection", "Tarvel"),
    DefaultRow("Torq 100G Unknown Device"),
};

// Module 9.
constexpr OXA_BRANDING_ENTRY kModule9Table[] = {
    AnyRow(0x9A00, "Torq Umbrith Network Connection", "Umbrith"),
    DefaultRow("Torq Umbrith Unknown Device"),
};

constexpr std::span<const OXA_BRANDING_ENTRY> kModuleTables[] = {
    kModule0Table, kModule1Table, kModule2Table, kModule3Table, kModule4Table,
    kModule5Table, kModule6Table, kModule7Table, kModule8Table, kModule9Table,
};
static_assert(std::size(kModuleTables) == OXA_MODULE_COUNT);
}  // namespace

std::span<const OXA_BRANDING_ENTRY> _OxaGetGenericBrandingTable() { return kGenericTable; }

std::span<const OXA_BRANDING_ENTRY> _OxaGetModuleBrandingTable(OXA_MODULE_NUMBER module) {
  if (module >= OXA_MODULE_COUNT) return {};
  return kModuleTables[module];
}
