// The branding rows. Product names are the maker's own product line; every
// table ends with its default row, whose name holds "Unknown Device" so that
// the adapter selection screen shows such a function as unsupported.
#include "sdk/oxa/src/brandingtables.h"

#include "sdk/oxa/src/module4_vendor_id.h"
#include "sdk/oxa/src/oxa_vendor_id.h"

namespace {
// Vendor id that Row, and through it AnyRow, puts in the first field of a row. Some exact rows
// also pass it as the subsystem vendor, such as device 0x1A00 with subsystem 0x0A00, so a change
// here moves both sides of those matches. A row for another vendor can't go through the helpers:
// the module 4 row is written out in braces for that reason, with OXA_MODULE4_VENDOR_ID in front.
constexpr std::uint16_t kVendor = OXA_MAKER_VENDOR_ID;
// Wildcard for the two subsystem fields. It shares the 16-bit range with real ids, so a row can't
// ask for a subsystem that happens to have this very value: such a row would read as one for every
// subsystem.
constexpr std::uint16_t kAny = OXA_BRANDING_ANY_SUBSYSTEM;
// Wildcard for the revision field, which both helpers and the default rows fill in. A row bound to
// one revision has to be spelled out in braces, as the 0x1A08 row with revision 0x02 is. That row
// stands before the AnyRow of the same device, so a search from the front meets the narrow row
// before the wide one.
constexpr std::uint8_t kAnyRevision = OXA_BRANDING_ANY_REVISION;

// Row with an exact subsystem.
constexpr OXA_BRANDING_ENTRY Row(std::uint16_t device, std::uint16_t subsystem_vendor,
                                 std::uint16_t subsystem, const char* name,
                                 const char* controller) {
  // The fields are filled by position, so this order must follow the declaration of
  // OXA_BRANDING_ENTRY. The ids are all 16-bit values here, and two of them swapped would still
  // compile and only show up as a wrong match. Being constexpr, the helper lets whole tables be
  // built at compile time. The name and controller pointers are stored as given, not copied, which
  // is fine for string literals since they last as long as the program.
  return {kVendor, device, subsystem_vendor, subsystem, kAnyRevision, 0xFF, name, controller};
}
// Row for every subsystem of a device.
constexpr OXA_BRANDING_ENTRY AnyRow(std::uint16_t device, const char* name,
                                    const char* controller) {
  // Both subsystem fields become wildcards together, so the vendor, the device and whatever the
  // revision field allows are left to decide. For example, AnyRow(0x1A01, ...) yields kVendor,
  // 0x1A01, kAny, kAny, kAnyRevision. Where a device also has an exact row, the exact one is
  // listed first: 0x5C25 with subsystem 0x0001 comes before the AnyRow for 0x5C25. Keep that order
  // when adding rows, or a search that stops at the first hit would never reach the exact name.
  return Row(device, kAny, kAny, name, controller);
}
// The default row of a table; it matches no device (vendor and device 0).
constexpr OXA_BRANDING_ENTRY DefaultRow(const char* name) {
  // Only the zero vendor and device keep this row from matching; its subsystem and revision fields
  // are wildcards, so code that compared those alone would accept it for anything. The controller
  // is null because no controller is known for such a function, and a reader of the row has to
  // allow for that before using it as a string. The row is meant to be picked by its place at the
  // end of the table, not by comparing ids.
  return {0, 0, kAny, kAny, kAnyRevision, 0xFF, name, nullptr};
}

// Rows that belong to no single module, handed out by _OxaGetGenericBrandingTable. They name
// functions by their role, such as a bridge or a recovery function, and so carry a null
// controller, unlike the device rows of the module tables. Each one accepts every subsystem and
// revision. The default row has to stay last, so new rows go above it.
constexpr OXA_BRANDING_ENTRY kGenericTable[] = {
    AnyRow(0x0F00, "Torq Network Bridge", nullptr),
    AnyRow(0x0F01, "Torq Management Controller", nullptr),
    AnyRow(0x0F02, "Torq Field Upgrade Function", nullptr),
    AnyRow(0x0F03, "Torq Diagnostic Function", nullptr),
    AnyRow(0x0F04, "Torq Recovery Function", nullptr),
    DefaultRow("Unknown Device"),
};
// Five function rows and the default row make 6. The array takes its length from its rows, so
// without this check a row added or dropped by accident would pass unnoticed; a deliberate change
// has to update the number too.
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
    AnyRow(0x1A01, "Torq Brenlow 1G Fiber Network Connection", "Brenlow"),
    AnyRow(0x1A02, "Torq Brenlow 1G SerDes Network Connection", "Brenlow"),
    AnyRow(0x1A03, "Torq Brenlow Low Profile 1G Copper Network Connection", "Brenlow"),
    AnyRow(0x1A05, "Torq Faddo 1G Copper Network Connection", "Faddo"),
    AnyRow(0x1A06, "Torq Faddo 1G Fiber Network Connection", "Faddo"),
    AnyRow(0x1A07, "Torq Faddo 1G SerDes Network Connection", "Faddo"),
    AnyRow(0x1A09, "Torq Faddo B 1G Copper Network Connection", "Faddo"),
    AnyRow(0x1A0A, "Torq Faddo B 1G Fiber Network Connection", "Faddo"),
    AnyRow(0x1A0B, "Torq Faddo B 1G SerDes Network Connection", "Faddo"),
    AnyRow(0x1A0C, "Torq Faddo 1G Quad Port Fiber Network Connection", "Faddo"),
    AnyRow(0x1A0D, "Torq Faddo B 1G Quad Port Fiber Network Connection", "Faddo"),
    AnyRow(0x1A0E, "Torq Faddo B 1G Quad Port SerDes Network Connection", "Faddo"),
    AnyRow(0x1A10, "Torq Cuvat 1G Copper Network Connection", "Cuvat"),
    AnyRow(0x1A11, "Torq Cuvat M88 1G Network Connection", "Cuvat"),
    AnyRow(0x1A12, "Torq Cuvat B 1G Copper Network Connection", "Cuvat"),
    AnyRow(0x1A13, "Torq Pexer 1G Copper Network Connection", "Pexer"),
    AnyRow(0x1A14, "Torq Pexer B 1G Copper Network Connection", "Pexer"),
    AnyRow(0x1A20, "Torq Mobry 1G Network Connection", "Mobry"),
    AnyRow(0x1A24, "Torq Kelfi 1G Copper Network Connection", "Kelfi"),
    AnyRow(0x1A25, "Torq Kelfi 1G Fiber Network Connection", "Kelfi"),
    AnyRow(0x1A26, "Torq Sorvo 1G Copper Network Connection", "Sorvo"),
    AnyRow(0x1A27, "Torq Sorvo 1G Fiber Network Connection", "Sorvo"),
    AnyRow(0x1A28, "Torq Kallup 1G Copper Network Connection", "Kallup"),
    AnyRow(0x1A29, "Torq Kallup 1G Fiber Network Connection", "Kallup"),
    AnyRow(0x1A2A, "Torq Kallup LOM 1G Copper Network Connection", "Kallup"),
    AnyRow(0x1A2B, "Torq Plinde 1G Copper Network Connection", "Plinde"),
    AnyRow(0x1A2C, "Torq Plinde 1G Fiber Network Connection", "Plinde"),
    AnyRow(0x1A2D, "Torq Plinde LOM 1G Copper Network Connection", "Plinde"),
    AnyRow(0x1A2E, "Torq Plinde3 1G Copper Network Connection", "Plinde3"),
    AnyRow(0x1A2F, "Torq Plinde3 1G Fiber Network Connection", "Plinde3"),
    AnyRow(0x1A30, "Torq Plinde3 1G SerDes Network Connection", "Plinde3"),
    AnyRow(0x1A31, "Torq Grotha 1G Copper Network Connection", "Grotha"),
    AnyRow(0x1A32, "Torq Grotha 1G Fiber Network Connection", "Grotha"),
    AnyRow(0x1A33, "Torq Grotha3 1G Copper Network Connection", "Grotha3"),
    AnyRow(0x1A34, "Torq Grotha3 1G SerDes Network Connection", "Grotha3"),
    AnyRow(0x1A35, "Torq Grotha3 1G Quad Port Copper Network Connection", "Grotha3"),
    AnyRow(0x1A36, "Torq Grotha3 1G Fiber Network Connection", "Grotha3"),
    AnyRow(0x1A38, "Torq Trasp 1G Network Connection", "Trasp"),
    AnyRow(0x1A39, "Torq Trasp Rev 2 1G Network Connection", "Trasp"),
    AnyRow(0x1A3A, "Torq Wuzel 1G Network Connection", "Wuzel"),
    AnyRow(0x1A3B, "Torq Wuzel Rev 2 1G Network Connection", "Wuzel"),
    AnyRow(0x1A40, "Torq Quenzal 1G Copper Network Connection", "Quenzal"),
    AnyRow(0x1A41, "Torq Quenzal B 1G Copper Network Connection", "Quenzal"),
    AnyRow(0x1A42, "Torq Quenzal 1G SerDes Network Connection", "Quenzal"),
    AnyRow(0x1A48, "Torq Wobra8 LM 1G Network Connection", "Wobra8"),
    AnyRow(0x1A49, "Torq Wobra8 LF 1G Network Connection", "Wobra8"),
    AnyRow(0x1A4A, "Torq Wobra8 V 1G Network Connection", "Wobra8"),
    AnyRow(0x1A4B, "Torq Wobra8 LM B 1G Network Connection", "Wobra8"),
    AnyRow(0x1A4C, "Torq Wobra8 LF B 1G Network Connection", "Wobra8"),
    AnyRow(0x1A50, "Torq Wobra9 LM 1G Network Connection", "Wobra9"),
    AnyRow(0x1A51, "Torq Wobra9 LF 1G Network Connection", "Wobra9"),
    AnyRow(0x1A52, "Torq Wobra9 V 1G Network Connection", "Wobra9"),
    AnyRow(0x1A54, "Torq Wobra10 LM 1G Network Connection", "Wobra10"),
    AnyRow(0x1A55, "Torq Wobra10 LF 1G Network Connection", "Wobra10"),
    AnyRow(0x1A56, "Torq Wobra10 V 1G Network Connection", "Wobra10"),
    AnyRow(0x1A57, "Torq Wobra10 D LM 1G Network Connection", "Wobra10"),
    AnyRow(0x1A58, "Torq Wobra10 D LF 1G Network Connection", "Wobra10"),
    AnyRow(0x1A5C, "Torq Stelp LM 1G Network Connection", "Stelp"),
    AnyRow(0x1A5D, "Torq Stelp V 1G Network Connection", "Stelp"),
    AnyRow(0x1A5E, "Torq Stelp2 LM 1G Network Connection", "Stelp2"),
    AnyRow(0x1A5F, "Torq Stelp2 V 1G Network Connection", "Stelp2"),
    AnyRow(0x1A60, "Torq Garvo LM 1G Network Connection", "Garvo"),
    AnyRow(0x1A61, "Torq Garvo V 1G Network Connection", "Garvo"),
    AnyRow(0x1A62, "Torq Garvo LM2 1G Network Connection", "Garvo"),
    AnyRow(0x1A63, "Torq Garvo V2 1G Network Connection", "Garvo"),
    AnyRow(0x1A64, "Torq Garvo LM3 1G Network Connection", "Garvo"),
    AnyRow(0x1A68, "Torq Hindrak LM 1G Network Connection", "Hindrak"),
    AnyRow(0x1A69, "Torq Hindrak V 1G Network Connection", "Hindrak"),
    AnyRow(0x1A6A, "Torq Hindrak FPGA A 1G Network Connection", "Hindrak"),
    AnyRow(0x1A6B, "Torq Hindrak FPGA B 1G Network Connection", "Hindrak"),
    AnyRow(0x1A6C, "Torq Hindrak2 LM 1G Network Connection", "Hindrak2"),
    AnyRow(0x1A6D, "Torq Hindrak2 V 1G Network Connection", "Hindrak2"),
    AnyRow(0x1A6E, "Torq Hindrak3 LM 1G Network Connection", "Hindrak3"),
    AnyRow(0x1A6F, "Torq Hindrak3 V 1G Network Connection", "Hindrak3"),
    AnyRow(0x1A80, "Torq Hosmi 1G Copper Network Connection", "Hosmi"),
    AnyRow(0x1A81, "Torq Hosmi 1G Fiber Network Connection", "Hosmi"),
    AnyRow(0x1A82, "Torq Hosmi 1G SerDes Network Connection", "Hosmi"),
    AnyRow(0x1A83, "Torq Hosmi 1G SGMII Network Connection", "Hosmi"),
    AnyRow(0x1A84, "Torq Hosmi B 1G SGMII Network Connection", "Hosmi"),
    AnyRow(0x1A85, "Torq Hosmi C 1G SGMII Network Connection", "Hosmi"),
    AnyRow(0x1A86, "Torq Hosmi 1G Quad Port Copper Network Connection", "Hosmi"),
    AnyRow(0x1A87, "Torq Hosmi 1G Backplane Network Connection", "Hosmi"),
    AnyRow(0x1A88, "Torq Hosmi 1G Quad Port SerDes Network Connection", "Hosmi"),
    AnyRow(0x1A89, "Torq Hosmi External PHY 1G Network Connection", "Hosmi"),
    AnyRow(0x1A8A, "Torq Hosmi External PHY B 1G Network Connection", "Hosmi"),
    AnyRow(0x1A90, "Torq Jarnel 1G Copper Network Connection", "Jarnel"),
    AnyRow(0x1A91, "Torq Jarnel 1G Fiber Network Connection", "Jarnel"),
    AnyRow(0x1A92, "Torq Jarnel 1G SerDes Network Connection", "Jarnel"),
    AnyRow(0x1A93, "Torq Jarnel 1G SGMII Network Connection", "Jarnel"),
    AnyRow(0x1A98, "Torq Lottu 1G Copper Network Connection", "Lottu"),
    AnyRow(0x1A99, "Torq Lottu 1G Fiber Network Connection", "Lottu"),
    AnyRow(0x1A9A, "Torq Lottu 1G SerDes Network Connection", "Lottu"),
    AnyRow(0x1A9B, "Torq Lottu 1G SGMII Network Connection", "Lottu"),
    AnyRow(0x1A9C, "Torq Lottu IT 1G Copper Network Connection", "Lottu"),
    AnyRow(0x1AA0, "Torq Fennet 1G Copper Network Connection", "Fennet"),
    AnyRow(0x1AA1, "Torq Fennet 1G Fiber Network Connection", "Fennet"),
    AnyRow(0x1AA2, "Torq Fennet 1G SerDes Network Connection", "Fennet"),
    AnyRow(0x1AA3, "Torq Fennet 1G SGMII Network Connection", "Fennet"),
    AnyRow(0x1AA4, "Torq Fennet FPGA A 1G Network Connection", "Fennet"),
    AnyRow(0x1AA5, "Torq Fennet FPGA B 1G Network Connection", "Fennet"),
    AnyRow(0x1AA8, "Torq Gaspo 1G SGMII Network Connection", "Gaspo"),
    AnyRow(0x1AA9, "Torq Gaspo 1G Backplane Network Connection", "Gaspo"),
    AnyRow(0x1AAA, "Torq Gaspo 2.5G 1G Backplane Network Connection", "Gaspo"),
    AnyRow(0x1AAB, "Torq Gaspo 1G SFP Network Connection", "Gaspo"),
    AnyRow(0x1AB0, "Torq Pembrix 1G Copper Network Connection", "Pembrix"),
    AnyRow(0x1AB1, "Torq Pembrix 1G Fiber Network Connection", "Pembrix"),
    AnyRow(0x1AB2, "Torq Pembrix 1G SerDes Network Connection", "Pembrix"),
    AnyRow(0x1AB3, "Torq Pembrix 1G SGMII Network Connection", "Pembrix"),
    AnyRow(0x1AB4, "Torq Pembrix Blank NVM 1G Network Connection", "Pembrix"),
    AnyRow(0x1AB8, "Torq Sibbel 1G Copper Network Connection", "Sibbel"),
    AnyRow(0x1AB9, "Torq Sibbel B 1G Copper Network Connection", "Sibbel"),
    AnyRow(0x1AC0, "Torq Zorpa 1G Copper Network Connection", "Zorpa"),
    AnyRow(0x1AC1, "Torq Zorpa B 1G Copper Network Connection", "Zorpa"),
    AnyRow(0x1AC4, "Torq Zorpa Blank NVM 1G Network Connection", "Zorpa"),
    AnyRow(0x1AD0, "Torq Jarnel 1G Virtual Function", "Jarnel"),
    AnyRow(0x1AD1, "Torq Jarnel HV 1G Virtual Function", "Jarnel"),
    AnyRow(0x1AD4, "Torq Fennet 1G Virtual Function", "Fennet"),
    AnyRow(0x1AD5, "Torq Fennet HV 1G Virtual Function", "Fennet"),
    DefaultRow("Torq 1G Unknown Device"),
};

// Module 1: 10/100.
constexpr OXA_BRANDING_ENTRY kModule1Table[] = {
    AnyRow(0x1100, "Torq Pellin 10/100 Network Connection", "Pellin"),
    AnyRow(0x1101, "Torq Pellin 10/100 Desktop Adapter", "Pellin"),
    AnyRow(0x1102, "Torq Pellin 10/100 Network Connection 2", "Pellin"),
    AnyRow(0x1103, "Torq Pellin 10/100 Network Connection 3", "Pellin"),
    AnyRow(0x1104, "Torq Pellin 10/100 Network Connection 4", "Pellin"),
    AnyRow(0x1105, "Torq Pellin 10/100 Server Adapter", "Pellin"),
    AnyRow(0x1106, "Torq Pellin 10/100 Server Adapter 2", "Pellin"),
    AnyRow(0x1107, "Torq Pellin 10/100 Mobile Network Connection", "Pellin"),
    AnyRow(0x1108, "Torq Pellin 10/100 Mobile Network Connection 2", "Pellin"),
    AnyRow(0x1109, "Torq Pellin 10/100 Mobile Network Connection 3", "Pellin"),
    AnyRow(0x110A, "Torq Pellin 10/100 Mobile Network Connection 4", "Pellin"),
    AnyRow(0x110B, "Torq Pellin 10/100 Mobile Network Connection 5", "Pellin"),
    AnyRow(0x110C, "Torq Pellin 10/100 LOM Network Connection", "Pellin"),
    AnyRow(0x110D, "Torq Pellin 10/100 LOM Network Connection 2", "Pellin"),
    AnyRow(0x110E, "Torq Pellin 10/100 LOM Network Connection 3", "Pellin"),
    AnyRow(0x110F, "Torq Pellin 10/100 LOM Network Connection 4", "Pellin"),
    AnyRow(0x1110, "Torq Pellin 10/100 LOM Network Connection 5", "Pellin"),
    AnyRow(0x1111, "Torq Pellin 10/100 LOM Network Connection 6", "Pellin"),
    AnyRow(0x1112, "Torq Pellin 10/100 Managed Network Connection", "Pellin"),
    AnyRow(0x1113, "Torq Pellin 10/100 Managed Network Connection 2", "Pellin"),
    AnyRow(0x1114, "Torq Pellin 10/100 Managed Network Connection 3", "Pellin"),
    AnyRow(0x1115, "Torq Pellin 10/100 Managed Network Connection 4", "Pellin"),
    AnyRow(0x1116, "Torq Pellin 10/100 Managed Network Connection 5", "Pellin"),
    AnyRow(0x1117, "Torq Pellin 10/100 Managed Network Connection 6", "Pellin"),
    AnyRow(0x1118, "Torq Pellin 10/100 Managed Network Connection 7", "Pellin"),
    AnyRow(0x1119, "Torq Pellin 10/100 Managed Network Connection 8", "Pellin"),
    AnyRow(0x111A, "Torq Pellin 10/100 Managed Desktop Adapter", "Pellin"),
    AnyRow(0x111B, "Torq Pellin 10/100 Managed Desktop Adapter 2", "Pellin"),
    AnyRow(0x111C, "Torq Pellin 10/100 Managed Desktop Adapter 3", "Pellin"),
    AnyRow(0x111D, "Torq Pellin 10/100 Managed Desktop Adapter 4", "Pellin"),
    AnyRow(0x111E, "Torq Pellin 10/100 Managed Desktop Adapter 5", "Pellin"),
    AnyRow(0x111F, "Torq Pellin 10/100 Managed Desktop Adapter 6", "Pellin"),
    AnyRow(0x1120, "Torq Pellin 10/100 Managed Desktop Adapter 7", "Pellin"),
    AnyRow(0x1121, "Torq Pellin 10/100 Managed Desktop Adapter 8", "Pellin"),
    AnyRow(0x1122, "Torq Pellin 10/100 Managed Server Adapter", "Pellin"),
    AnyRow(0x1123, "Torq Pellin 10/100 Managed Server Adapter 2", "Pellin"),
    AnyRow(0x1124, "Torq Pellin 10/100 Managed Server Adapter 3", "Pellin"),
    AnyRow(0x1125, "Torq Pellin 10/100 Managed Server Adapter 4", "Pellin"),
    AnyRow(0x1126, "Torq Pellin 10/100 Managed Server Adapter 5", "Pellin"),
    AnyRow(0x1127, "Torq Pellin 10/100 Managed Server Adapter 6", "Pellin"),
    AnyRow(0x1128, "Torq Pellin 10/100 Managed Server Adapter 7", "Pellin"),
    DefaultRow("Torq 10/100 Unknown Device"),
};

// Module 2: first 10G.
constexpr OXA_BRANDING_ENTRY kModule2Table[] = {
    AnyRow(0x2A00, "Torq Corvane 10G CX4 Adapter", "Corvane"),
    AnyRow(0x2A01, "Torq Corvane 10G SR Adapter", "Corvane"),
    AnyRow(0x2A02, "Torq Corvane 10G XPAK Adapter", "Corvane"),
    AnyRow(0x2A03, "Torq Corvane 10G LR Adapter", "Corvane"),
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
    AnyRow(0x5C52, "Torq Yarvel 10GBase-T Adapter", "Yarvel"),
    AnyRow(0x5C58, "Torq Yarvel 10G Virtual Function", "Yarvel"),
    AnyRow(0x5C60, "Torq Mendo 10GBase-T Network Connection", "Mendo"),
    AnyRow(0x5C62, "Torq Mendo 10GBase-T Adapter", "Mendo"),
    AnyRow(0x5C73, "Torq Mendo EM-X 10GBase-T Network Connection", "MendoEM_x"),
    AnyRow(0x5C75, "Torq Mendo EM-X 10G SFP+ Network Connection", "MendoEM_x"),
    AnyRow(0x5C89, "Torq Mendo EM-A 10GBase-T Network Connection", "MendoEM_a"),
    AnyRow(0x5C8A, "Torq Mendo EM-A 10G SFP+ Network Connection", "MendoEM_a"),
    DefaultRow("Torq 10G Unknown Device"),
};

// Module 4.
constexpr OXA_BRANDING_ENTRY kModule4Table[] = {
    {OXA_MODULE4_VENDOR_ID, 0x4400, kAny, kAny, kAnyRevision, 0xFF, "Torq Quillet Network Connection", "Quillet"},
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
    AnyRow(0x6A01, "Torq Gantholm B Switch Controller", "Gantholm"),
    AnyRow(0x6A02, "Torq Gantholm C Switch Controller", "Gantholm"),
    AnyRow(0x6A08, "Torq Gantholm Switch Virtual Function", "Gantholm"),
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

// Maps a module number to its table by position: entry 5 is kModule5Table, whose span covers its
// six device rows and the default row, 7 in all. Spans are used because the tables differ in
// length, and each one takes its length from the array it is made from, so a row added to a table
// needs no change here. The spans only point at the arrays, which must therefore be defined above
// and have static storage for this to be a constant expression.
constexpr std::span<const OXA_BRANDING_ENTRY> kModuleTables[] = {
    kModule0Table, kModule1Table, kModule2Table, kModule3Table, kModule4Table,
    kModule5Table, kModule6Table, kModule7Table, kModule8Table, kModule9Table,
};
// Ties the list to the module numbering: a module added to the count without a table here, or the
// reverse, stops the build. It also makes the bounds test in _OxaGetModuleBrandingTable enough to
// keep the index inside the array. It compares lengths only, so two tables in the wrong order
// would still pass, and the default names won't always give that away: modules 2 and 3 share one,
// and so do modules 7 and 8.
static_assert(std::size(kModuleTables) == OXA_MODULE_COUNT);
}  // namespace

// Returns a view of the constant table, not a copy. The caller owns nothing and may keep the span
// for the life of the program. The rows are built at compile time, so the call also works from
// another file's static initializers, whatever order those run in. The result is never empty,
// since the default row is always there.
std::span<const OXA_BRANDING_ENTRY> _OxaGetGenericBrandingTable() { return kGenericTable; }

// Gives the rows of one module, with its default row last, as a view of constant data that stays
// valid for the whole run. It doesn't search: matching a function's ids against the rows is left
// to the caller, and so is turning to the generic table.
std::span<const OXA_BRANDING_ENTRY> _OxaGetModuleBrandingTable(OXA_MODULE_NUMBER module) {
  // A number past the last module gives an empty span instead of a read beyond kModuleTables. With
  // the ten tables listed, 9 still returns kModule9Table and 10 returns nothing. An empty span
  // lacks even the default row, so a caller that takes the last row as its fallback must check for
  // empty first.
  if (module >= OXA_MODULE_COUNT) return {};
  // The index is in range here only because of the test above together with the static_assert on
  // the list's length. What gets copied is the small span object; the rows stay where they are.
  return kModuleTables[module];
}
