/*
 * Reads a device's table of link modes and the mode in force from its NVM, shows them as port
 * options and writes a new choice back. The slot function at the end of the document's call chain,
 * _QuorlFjelkParseAnvm, must succeed first: it fills Options, OptionsCount and CurrentLinkMode, on
 * which the lookup, print and change functions work. NVM offsets count 16-bit words, while flash
 * sizes and flash addresses count bytes, so the two differ by a factor of two. Names returned as
 * the current mode point into the table and last until it is freed, which each new metadata parse
 * does.
 */
#include "tools/quorl/lib/src/quorl_fjelk_device.h"

#include <cstdio>
#include <cstring>
#include <iterator>

#include "console/src/tovihelper_i.h"
#include "sdk/oxa/adapters/module5/fjelk_device_ids.h"
#include "sdk/oxa/src/devicemodule_i.h"
#include "sdk/oxa/src/devicenames_i.h"
#include "sdk/oxa/src/devicenvm_i.h"
#include "sdk/oxa/src/oxa_vendor_id.h"
#include "sdk/oxa/src/oxaflash.h"
#include "sdk/oxa/src/strings.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxalibrary.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"
#include "tools/quorl/lib/src/quorl_debug.h"
#include "tools/quorl/lib/src/quorl_format.h"

namespace {

constexpr const char* kFjelkSource = "lib\\src\\quorl_fjelk_device";
constexpr const char* kInvalidMode = "Invalid";
// The one driver-version read error that passes the capability check; other errors count as an old
// driver.
constexpr OXA_STATUS kFjelkNotImplemented = 0xC86A0003;

// NVM words of the port-option structures.
constexpr std::uint32_t kStructureVersionWord = 0x2B;
// Holds a pointer to the feature list: a length word followed by id and value pairs.
constexpr std::uint32_t kFeatureListWord = 0x49;
// Holds a pointer to the metadata; the section, option-list and name offsets found inside it are
// relative to its start.
constexpr std::uint32_t kMetadataWord = 0x4D;
constexpr std::uint32_t kThirdPointerWord = 0x4E;
// Images with a valid but lower structure version are reported as QUORL_QSFP_NOT_SUPPORTED instead
// of being parsed.
constexpr std::uint16_t kFirstLinkModeVersion = 0x3000;
// Stride of the section records. The parser uses word 0 (feature id), word 3 (option count) and
// word 5 (offset of the option list).
constexpr std::uint32_t kSectionWords = 6;
// Stride of the option records. Word 0 is the mode and word 1 the offset of its name; the last
// word is skipped.
constexpr std::uint32_t kOptionWords = 3;
constexpr std::uint64_t kNameWordsLimit = 0x10000;  // words the option names may total
constexpr std::uint32_t kChangeDelayMs = 100;

// Matching goes by vendor and device id, so the subsystem fields carry 0xFFFF only as filler.
constexpr QUORL_PCI_ID kPortConfigDevices[] = {
    {OXA_MAKER_VENDOR_ID, FJELK_DEVICES_PORT_CONFIG[0], 0xFFFF, 0xFFFF},
    {OXA_MAKER_VENDOR_ID, FJELK_DEVICES_PORT_CONFIG[1], 0xFFFF, 0xFFFF},
    {OXA_MAKER_VENDOR_ID, FJELK_DEVICES_PORT_CONFIG[2], 0xFFFF, 0xFFFF},
    {OXA_MAKER_VENDOR_ID, FJELK_DEVICES_PORT_CONFIG[3], 0xFFFF, 0xFFFF},
};
// The rows are written out by hand; this stops the build when the id array grows or shrinks
// without them.
static_assert(std::size(kPortConfigDevices) == std::size(FJELK_DEVICES_PORT_CONFIG));

constexpr QUORL_SUPPORTED_DEVICE kFjelkSupportedDevices[] = {
    {0x50001, kPortConfigDevices, static_cast<std::uint32_t>(std::size(kPortConfigDevices))},
    {0, nullptr, 0},
};

// Holds just the end row, so the capability check finds no minimum version and succeeds once the
// PCI location is known.
constexpr QUORL_BASE_DRIVER_REQUIREMENT kBaseDriverTable[] = {
    {0, nullptr, 0},
};

// A view of the device's table, not an owner; it goes stale as soon as FreeTable runs.
struct LinkModeTable {
    QUORL_FJELK_LINK_MODE* entries;
    std::uint32_t count;
};

// Options is untyped in the device, and this is where it gets its type back. The entries pointer
// is null before the first parse and after FreeTable, so loops over the table test it.
LinkModeTable Modes(const QUORL_DEVICE* device) {
    return {static_cast<QUORL_FJELK_LINK_MODE*>(device->Options), device->OptionsCount & 0xFFFF};
}

// Callers check that the device and its AdapterNode are not null before they come here.
OXA_ADAPTER_HANDLE Handle(QUORL_DEVICE* device) { return VoskGetAdapterHandle(device->AdapterNode); }

// Gives the trace calls a string for %s even when the library has no description for the code.
const char* StatusText(OXA_STATUS status) {
    const char* text = OxaGetStatusCodeDescription(status);
    return text != nullptr ? text : "";
}

// Reads a word of the NVM; false (after the reader's trace) when it failed.
bool Read(OXA_ADAPTER_HANDLE handle, std::uint64_t offset, std::uint16_t* word) {
    // Offsets are summed in 64 bits from NVM values; one that no longer fits 32 bits is refused
    // here rather than wrapped to a wrong word. The output word is then left as it was.
    if (offset > 0xFFFFFFFFu) return false;
    return _QuorlFjelkReadNvmWord(handle, static_cast<std::uint32_t>(offset), word) == 0;
}

// Four-part version "a.b.c[.d]"; false for fewer than three or more than four numbers.
bool ParseVersion(const char* text, unsigned (&parts)[4]) {
    int read[5] = {};
    char extra = 0;
    const int fields =
        OxaScanFormattedString(text, "%d.%d.%d.%d%c", &read[0], &read[1], &read[2], &read[3], &extra);
    if (fields < 3 || fields > 4) return false;
    for (int i = 0; i < 4; ++i) parts[i] = i < fields ? static_cast<unsigned>(read[i]) : 0;
    return true;
}

// Puts the mode in force back into the feature record after a failed change
// and, with commit, writes it to the flash with a checksum update (only once
// the record is back: a commit must never save the new mode in a failure).
// Ends with the flash ownership given back.
void RestoreLinkMode(OXA_ADAPTER_HANDLE handle, std::uint16_t mode, bool commit) {
    // Same three-word layout as the record in _QuorlFjelkSetLinkMode: feature id, a zero word,
    // then the mode.
    std::uint16_t previous[3] = {QUORL_FJELK_LINK_MODE_FEATURE, 0x0000, mode};
    // Taken afresh: the checksum update gives the ownership up at its end, and
    // a hold the firmware lost (an admin queue recovered after a critical
    // error) must not pass for one still held.
    (void)OxaReleaseFlashOwnership(handle);
    OXA_STATUS status = OxaAcquireFlashOwnership(handle, TRUE);
    if (status != 0) (void)OxaDebugPrint(QUORL_DEBUG_ENTRY, "Error: OxaAcquireFlashOwnership - %s\n", StatusText(status));
    status = OxaWriteNvmFeatureConfig(handle, previous, sizeof(previous), 1);
    if (status != 0) (void)OxaDebugPrint(QUORL_DEBUG_ENTRY, "Error: OxaWriteNvmFeatureConfig - %s\n", StatusText(status));
    // By now status is the result of the record write, not of the acquire, so a failed write alone
    // is what prevents the commit.
    if (commit && status == 0) {
        status = OxaUpdateEepromChecksum(handle);
        if (status != 0)
            (void)OxaDebugPrint(QUORL_DEBUG_ENTRY, "Error: OxaUpdateEepromChecksum - %s\n", StatusText(status));
    }
    (void)OxaReleaseFlashOwnership(handle);
}

// OptionsCount covers only finished entries, so a table abandoned halfway through a parse is freed
// correctly too. Clearing both fields makes a second call harmless.
void FreeTable(QUORL_DEVICE* device) {
    LinkModeTable table = Modes(device);
    if (table.entries != nullptr) {
        for (std::uint32_t i = 0; i < table.count; ++i) OxaFreeMemory(table.entries[i].Name, kFjelkSource, __LINE__);
        OxaFreeMemory(table.entries, kFjelkSource, __LINE__);
    }
    device->Options = nullptr;
    device->OptionsCount = 0;
}

}  // namespace

const QUORL_SUPPORTED_DEVICE* _QuorlFjelkGetSupportedDevicesTable() { return kFjelkSupportedDevices; }

// Fills all nine slots in the device's own copy of the table and touches no hardware.
QUORL_STATUS _QuorlFjelkInitializeTdiFunctions(QUORL_DEVICE* device) {
    if (device == nullptr) return QUORL_INVALID_PARAMETER;
    QUORL_TDI_FUNCTIONS& t = device->TdiFunctions;
    t.CheckDriverCapability = _QuorlUlmakCheckBaseDriverCapability;
    t.CheckFwRecoveryMode = _QuorlFjelkCheckFwRecoveryMode;
    t.GetOptions = _QuorlFjelkGetOptions;
    t.SetPortOption = _QuorlFjelkSetPortOption;
    t.PrintPortOptions = _QuorlFjelkPrintPortOptions;
    t.GetConnectorType = _QuorlFjelkGetConnectorType;
    t.GetPortSpeed = _QuorlFjelkGetPortSpeed;
    t.GetQuads = _QuorlFjelkGetQuads;
    t.GetLanesPerPfCount = _QuorlFjelkGetLanesPerPfCount;
    return QUORL_SUCCESS;
}

// FreeTable reads Options as an array of link modes and frees a name per entry, so a device marked
// QUORL_OPTIONS_TABLE is left alone.
void _QuorlFjelkFreeLinkModes(QUORL_DEVICE* device) {
    if (device != nullptr && device->Type != QUORL_OPTIONS_TABLE) FreeTable(device);
}

// ---------------------------------------------------------------------------
// Slot operations

QUORL_STATUS _QuorlUlmakCheckBaseDriverCapability(QUORL_DEVICE* device) {
    OXA_DEVICE_LOCATION location;
    std::memset(&location, 0, sizeof(location));
    const QUORL_STATUS status = QuorlGetPciLocation(device, &location);
    if (status != QUORL_SUCCESS) {
        QUORL_TRACE_STATUS(kFjelkSource, "QuorlGetPciLocation status", status);
        return status;
    }
    // The MAC type is looked up from the PCI location, so no open adapter handle is needed for
    // this check.
    const std::uint64_t macType = _OxaGetMacTypeFromLocation(&location);
    const char* minimum = nullptr;
    for (const QUORL_BASE_DRIVER_REQUIREMENT* row = kBaseDriverTable; row->MacType != 0; ++row)
        if (row->MacType == macType) minimum = row->MinimumVersion;
    // No row for this MAC type means no requirement, and the driver is not even queried.
    if (minimum == nullptr) return QUORL_SUCCESS;
    unsigned required[4] = {};
    if (!ParseVersion(minimum, required)) {
        QUORL_TRACE(kFjelkSource, "OxaScanFormattedString error");
        return QUORL_OLD_BASE_DRIVER;
    }
    char text[32] = {};
    const OXA_STATUS read = OxaGetBaseDriverVersionByLocation(&location, text, sizeof(text));
    if (read != 0) {
        QUORL_TRACE_STATUS(kFjelkSource, "OxaGetBaseDriverVersionByLocation error", read);
        // Where the version query is not implemented there is nothing to compare, so the device is
        // let through.
        return read == kFjelkNotImplemented ? QUORL_SUCCESS : QUORL_OLD_BASE_DRIVER;
    }
    unsigned driver[4] = {};
    if (!ParseVersion(text, driver)) {
        QUORL_TRACE(kFjelkSource, "OxaScanFormattedString error");
        return QUORL_OLD_BASE_DRIVER;
    }
    for (int i = 0; i < 4; ++i)
        if (driver[i] != required[i]) return driver[i] < required[i] ? QUORL_OLD_BASE_DRIVER : QUORL_SUCCESS;
    return QUORL_SUCCESS;
}

// A failed query is reported as an inaccessible adapter, so success means that the mode was read
// and is none of the three listed values.
QUORL_STATUS _QuorlFjelkCheckFwRecoveryMode(QUORL_DEVICE* device) {
    if (device == nullptr || device->AdapterNode == nullptr) return QUORL_INVALID_PARAMETER;
    std::uint32_t mode = 0;
    if (OxaGetFirmwareRecoveryMode(Handle(device), &mode) != 0) return QUORL_CANNOT_ACCESS_ADAPTER;
    return mode == 1 || mode == 2 || mode == 4 ? QUORL_RECOVERY_MODE : QUORL_SUCCESS;
}

// Parses first, since the mode string is looked up in the table that the parse builds. The copy in
// Description is what _QuorlFjelkGetPortSpeed searches later, so a port has no speed until this
// has succeeded.
QUORL_STATUS _QuorlFjelkGetOptions(QUORL_DEVICE* device, std::uint32_t /*printFlag*/) {
    const QUORL_STATUS status = _QuorlFjelkParseAnvm(device);
    if (status == QUORL_SUCCESS)
        (void)OxaStringCopy(device->Description, sizeof(device->Description),
                            _QuorlFjelkGetCurrentLinkModeString(device), QUORL_DESCRIPTION_SIZE - 1);
    return status;
}

// Parses the NVM afresh, so the choice is checked against what the adapter holds now. Only
// QUORL_FEATURE_NOT_SUPPORTED from the revision check blocks the change; any other result is
// replaced by that of _QuorlFjelkSetLinkMode.
QUORL_STATUS _QuorlFjelkSetPortOption(QUORL_DEVICE* device, const char* option) {
    QuorlTraceEntry("_QuorlFjelkSetPortOption");
    QUORL_STATUS status = _QuorlFjelkParseAnvm(device);
    if (status != QUORL_SUCCESS) return status;
    status = _QuorlFjelkIsOptionSupported(device, option);
    if (status != QUORL_FEATURE_NOT_SUPPORTED) status = _QuorlFjelkSetLinkMode(device, option);
    if (status == QUORL_FEATURE_NOT_SUPPORTED) _QuorlFjelkDisplaySupportedLinkModes(device);
    return status;
}

// Prints from the table already in memory and does not parse, so _QuorlFjelkGetOptions has to come
// first; without a table only the heading appears.
QUORL_STATUS _QuorlFjelkPrintPortOptions(QUORL_DEVICE* device) {
    if (device == nullptr) return QUORL_INVALID_PARAMETER;
    char marker[QUORL_DESCRIPTION_SIZE] = {};
    const char* current = _QuorlFjelkGetCurrentLinkModeString(device);
    // The marker is the shortened name of the current mode, to be compared with each row's
    // shortened name. It stays empty when the mode is unknown or refused.
    if (std::strstr(current, kInvalidMode) == nullptr) _QuorlFjelkGetDisplayName(current, marker, sizeof(marker));
    std::printf("Available Port Options:\n");
    std::printf("======================================\n");
    std::printf(" Active  Port                         \n");
    std::printf(" Option  Option (Gbps)                \n");
    std::printf("======== =============================\n");
    QUORL_STATUS result = QUORL_SUCCESS;
    const LinkModeTable table = Modes(device);
    for (std::uint32_t i = 0; table.entries != nullptr && i < table.count; ++i) {
        const char* name = table.entries[i].Name != nullptr ? table.entries[i].Name : "";
        const QUORL_STATUS supported = _QuorlFjelkIsOptionSupported(device, name);
        // Modes this hardware revision cannot use are hidden; a row whose check failed for another
        // reason is still printed.
        if (supported == QUORL_FEATURE_NOT_SUPPORTED) {
            result = QUORL_SUCCESS;
            continue;
        }
        result = supported;
        char display[QUORL_FORMAT_VALUE_SIZE] = {};
        _QuorlFjelkGetDisplayName(name, display, sizeof(display));
        (void)QuorlFilePrintf(stdout, "    %c    %#29s\n", std::strcmp(display, marker) == 0 ? 'X' : ' ', display);
    }
    return result;
}

// Every port below the port count is reported as QSFP; nothing is read from the adapter.
const char* _QuorlFjelkGetConnectorType(QUORL_DEVICE* device, std::uint32_t port) {
    return device != nullptr && port < QuorlListGetCount(&device->Ports) ? "QSFP" : "N/A";
}

const char* _QuorlFjelkGetPortSpeed(QUORL_DEVICE* device, std::uint32_t port) {
    if (device == nullptr || port >= QuorlListGetCount(&device->Ports)) return "N/A";
    // The speed comes from the text of the current mode, with "40" tested first, so a description
    // that holds both numbers gives "40". "Invalid" holds neither and gives "N/A".
    if (std::strstr(device->Description, "40") != nullptr) return "40";
    if (std::strstr(device->Description, "10") != nullptr) return "10";
    return "N/A";
}

const char* _QuorlFjelkGetQuads(QUORL_DEVICE* /*device*/) { return "-"; }
const char* _QuorlFjelkGetLanesPerPfCount(QUORL_DEVICE* /*device*/, std::uint32_t /*port*/) { return "-"; }

// ---------------------------------------------------------------------------
// Link modes

void _QuorlFjelkGetDisplayName(const char* name, char* out, std::size_t size) {
    if (out == nullptr || size == 0) return;
    out[0] = '\0';
    if (name == nullptr) return;
    // Leading parentheses are stepped over but kept, and the name is cut at the next one. For
    // "4x10 (X)" end stops at 5, "4x10 " is copied and the trim leaves "4x10".
    std::size_t end = 0;
    while (name[end] == '(') ++end;
    while (name[end] != '\0' && name[end] != '(') ++end;
    // Longer names are cut to leave room for the terminator.
    const std::size_t length = end < size - 1 ? end : size - 1;
    std::memcpy(out, name, length);
    out[length] = '\0';
    QuorlTrimRight(out);
}

// Two pairs of codes stand in for each other, so a mode in force can be named although the table
// lists only its partner. The mapping works both ways: 0x0103 gives 0x6403 and back. Zero means no
// partner.
std::uint16_t _QuorlFjelkGetAlternateMode(std::uint16_t mode) {
    switch (mode) {
        case 0x0103: return 0x6403;
        case 0x6403: return 0x0103;
        case 0x0501: return 0xF401;
        case 0xF401: return 0x0501;
        default: return 0;
    }
}

// Success means only that the hardware revision does not rule the text out; whether the table
// contains such an option is settled in _QuorlFjelkSetLinkMode.
QUORL_STATUS _QuorlFjelkIsOptionSupported(QUORL_DEVICE* device, const char* text) {
    OXA_DEVICE_LOCATION location;
    std::memset(&location, 0, sizeof(location));
    const QUORL_STATUS status = QuorlGetPciLocation(device, &location);
    if (status != QUORL_SUCCESS) {
        QUORL_TRACE_STATUS(kFjelkSource, "QuorlGetPciLocation status", status);
        return status;
    }
    OXA_DEVICE_INFO info;
    std::memset(&info, 0, sizeof(info));
    if (OxaGetDeviceInformation(&location, &info) != 0) {
        QUORL_TRACE(kFjelkSource, "OxaGetDeviceInformation error");
        return QUORL_CANNOT_ACCESS_ADAPTER;
    }
    // Revision 1 refuses any text containing "40": "1x40" is refused and "4x10" passes. A null
    // text is not refused.
    if (info.Revision == 1 && text != nullptr && std::strstr(text, "40") != nullptr)
        return QUORL_FEATURE_NOT_SUPPORTED;
    return QUORL_SUCCESS;
}

const char* _QuorlFjelkGetCurrentLinkModeString(QUORL_DEVICE* device) {
    QuorlTraceEntry("_QuorlFjelkGetCurrentLinkModeString");
    if (device == nullptr) return kInvalidMode;
    const LinkModeTable table = Modes(device);
    const char* text = kInvalidMode;
    // The exact mode is searched through the whole table before its partner is tried, so an exact
    // entry wins wherever it stands.
    const std::uint16_t wanted[2] = {device->CurrentLinkMode, _QuorlFjelkGetAlternateMode(device->CurrentLinkMode)};
    // The test compares pointers, not text: text still being kInvalidMode means that nothing has
    // been found yet.
    for (int pass = 0; pass < 2 && text == kInvalidMode && table.entries != nullptr; ++pass) {
        for (std::uint32_t i = 0; i < table.count; ++i) {
            if (table.entries[i].Mode == wanted[pass] && table.entries[i].Name != nullptr) {
                text = table.entries[i].Name;
                break;
            }
        }
    }
    // A mode that the revision rules out is reported as invalid even when the table names it.
    // Other check failures do not hide the name.
    if (_QuorlFjelkIsOptionSupported(device, text) == QUORL_FEATURE_NOT_SUPPORTED) return kInvalidMode;
    return text;
}

// Needs a parsed table and a known CurrentLinkMode. The order is: find the mode, take the flash
// ownership, write the record to the Shadow RAM, commit it with the checksum update, release, and
// only then update the device.
QUORL_STATUS _QuorlFjelkSetLinkMode(QUORL_DEVICE* device, const char* text) {
    QuorlTraceEntry("_QuorlFjelkSetLinkMode");
    if (device == nullptr || device->AdapterNode == nullptr) return QUORL_INVALID_PARAMETER;
    const LinkModeTable table = Modes(device);
    bool found = false;
    std::uint16_t mode = 0;
    for (std::uint32_t i = 0; table.entries != nullptr && i < table.count && !found; ++i) {
        char display[QUORL_FORMAT_VALUE_SIZE] = {};
        _QuorlFjelkGetDisplayName(table.entries[i].Name, display, sizeof(display));
        // The user's text is matched, ignoring case, against the shortened name that the option
        // lists print, not the full NVM name. The first match wins.
        if (text != nullptr && ToviStringCompareNoCase(display, text) == 0) {
            mode = table.entries[i].Mode;
            found = true;
        }
    }
    if (!found) return QUORL_CONFIGURATION_NOT_SUPPORTED;
    // Returns before the flash is touched, so choosing the mode in force causes no write.
    if (mode == device->CurrentLinkMode) return QUORL_SAME_OPTION;
    OXA_ADAPTER_HANDLE handle = Handle(device);
    if (handle == nullptr) {
        (void)OxaDebugPrint(QUORL_DEBUG_ENTRY, "Error: VoskGetAdapterHandle\n");
        return QUORL_CANNOT_ACCESS_ADAPTER;
    }
    // From here on the failure paths of the write and of the commit must go through
    // RestoreLinkMode, which also gives the ownership back.
    OXA_STATUS status = OxaAcquireFlashOwnership(handle, TRUE);
    if (status != 0) {
        (void)OxaDebugPrint(QUORL_DEBUG_ENTRY, "Error: OxaAcquireFlashOwnership - %s\n", StatusText(status));
        return QUORL_CANNOT_ACCESS_ADAPTER;
    }
    std::printf("\nChanging the configuration...\n");
    // The text has no other reason to leave the buffer before the delay and the flash work, so it
    // is pushed out now.
    std::fflush(stdout);
    (void)OxaDebugPrint(QUORL_DEBUG_ENTRY, "Begin QSFP+ link mode change from %s to %s\n",
                        _QuorlFjelkGetCurrentLinkModeString(device), text);
    OxaDelayMilliseconds(kChangeDelayMs);
    (void)OxaDebugPrint(QUORL_DEBUG_ENTRY, "Write the new feature configuration to Shadow RAM.\n");
    std::uint16_t record[3] = {QUORL_FJELK_LINK_MODE_FEATURE, 0x0000, mode};
    status = OxaWriteNvmFeatureConfig(handle, record, sizeof(record), 1);
    if (status != 0) {
        (void)OxaDebugPrint(QUORL_DEBUG_ENTRY, "Error: OxaWriteNvmFeatureConfig - %s\n", StatusText(status));
        // A refusal may come after the firmware took the record: the Shadow
        // RAM gets the old mode back, so that no later commit saves the new one.
        RestoreLinkMode(handle, device->CurrentLinkMode, false);
        return QUORL_CONFIGURATION_NOT_SUPPORTED;
    }
    (void)OxaDebugPrint(QUORL_DEBUG_ENTRY, "Update the Shadow RAM checksum (4 bytes)\n");
    status = OxaUpdateEepromChecksum(handle);
    if (status != 0) {
        (void)OxaDebugPrint(QUORL_DEBUG_ENTRY, "Error: OxaUpdateEepromChecksum - %s\n", StatusText(status));
        // The commit may have reached the flash although it reports a failure
        // (its completion event lost): the old mode goes back and is committed
        // in turn, so that the failure reported is what the NVM holds.
        RestoreLinkMode(handle, device->CurrentLinkMode, true);
        return QUORL_CANNOT_ACCESS_ADAPTER;
    }
    status = OxaReleaseFlashOwnership(handle);
    if (status != 0) {
        (void)OxaDebugPrint(QUORL_DEBUG_ENTRY, "Error: OxaReleaseFlashOwnership - %s\n", StatusText(status));
        return QUORL_CANNOT_ACCESS_ADAPTER;
    }
    // Changed last because both RestoreLinkMode calls above take the old mode from this field.
    device->CurrentLinkMode = mode;
    std::printf("Done.\n");
    return QUORL_SUCCESS;
}

void _QuorlFjelkDisplaySupportedLinkModes(QUORL_DEVICE* device) {
    QuorlTraceEntry("_QuorlFjelkDisplaySupportedLinkModes");
    if (device == nullptr) return;
    const char* current = _QuorlFjelkGetCurrentLinkModeString(device);
    char display[QUORL_FORMAT_VALUE_SIZE] = {};
    _QuorlFjelkGetDisplayName(current, display, sizeof(display));
    std::printf("\nAdapter supports QSFP+ Configuration modification.\n");
    // Tests the full string, since "Invalid" is the lookup's answer for a mode it cannot name.
    std::printf("Current Configuration: %s\n\n", std::strstr(current, kInvalidMode) != nullptr ? kInvalidMode : display);
    std::printf("Supported Configurations: \n");
    const LinkModeTable table = Modes(device);
    for (std::uint32_t i = 0; table.entries != nullptr && i < table.count; ++i) {
        const char* name = table.entries[i].Name != nullptr ? table.entries[i].Name : "";
        // Same filter as in _QuorlFjelkPrintPortOptions, so both lists offer the same options.
        if (_QuorlFjelkIsOptionSupported(device, name) == QUORL_FEATURE_NOT_SUPPORTED) continue;
        _QuorlFjelkGetDisplayName(name, display, sizeof(display));
        std::printf(" %s\n", display);
    }
}

// ---------------------------------------------------------------------------
// NVM port-option structures

OXA_STATUS _QuorlFjelkReadNvmWord(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint16_t* word) {
    QuorlTraceEntry("_QuorlFjelkReadNvmWord");
    std::uint16_t value = 0;
    // The size is compared with a word offset: words below it are read through the Shadow RAM, the
    // rest straight from the flash.
    std::uint32_t shadowWords = 0;
    OXA_STATUS status = OxaGetEepromSize(handle, &shadowWords);
    if (status != 0) {
        (void)OxaDebugPrint(QUORL_DEBUG_ENTRY, "Error: OxaGetEepromSize - %s\n", StatusText(status));
    } else if (offset < shadowWords) {
        status = OxaReadEeprom16(handle, offset, &value);
        if (status != 0) (void)OxaDebugPrint(QUORL_DEBUG_ENTRY, "Error: OxaReadEeprom16 - %s\n", StatusText(status));
    } else if (offset > 0x7FFFFFFFu) {
        // The byte address is twice the offset, and from 0x80000000 on that would overflow 32 bits
        // and wrap to the start of the flash.
        status = OXA_INVALID_PARAMETER;  // beyond any flash address
        (void)OxaDebugPrint(QUORL_DEBUG_ENTRY, "Error: OxaReadFlash16 - %s\n", StatusText(status));
    } else {
        // A word past the Shadow RAM but inside a Shadow RAM bank lies in the
        // bank the Shadow RAM was loaded from; words past the banks are
        // addressed from the start of the flash.
        std::uint32_t address = 2 * offset;
        std::uint32_t bankSize = 0;
        // For example, offset 0x9000 is byte address 0x12000; with a bank size of 0x20000 and the
        // bank at 0x20000 the read goes to 0x32000. If the bank size cannot be read, the address
        // is used unshifted.
        if (OxaGetFlashModuleSize(handle, 0, &bankSize) == 0 && address < bankSize) {
            std::uint32_t bank = 0;  // stays 0 when no bank is valid
            status = OxaGetFlashModuleOffset(handle, 0, &bank);
            if (status != 0) {
                (void)OxaDebugPrint(QUORL_DEBUG_ENTRY, "Error: OxaGetFlashModuleOffset - %s\n", StatusText(status));
            }
            address += bank;
        }
        // A failed bank lookup skips the read, since the address would point into the wrong place.
        if (status == 0) {
            status = OxaReadFlash16(handle, address, &value);
            if (status != 0) (void)OxaDebugPrint(QUORL_DEBUG_ENTRY, "Error: OxaReadFlash16 - %s\n", StatusText(status));
        }
    }
    // Stored on failure too, as the zero set at the top unless the read itself changed it, so
    // callers must go by the status.
    if (word != nullptr) *word = value;
    (void)OxaDebugPrint(QUORL_DEBUG_ENTRY, "[%04x] = %04x\n", offset, value);
    return status;
}

// Pointers with the top bit set count sectors of 2048 words (4 KB); others are plain word offsets.
// So 0x8003 becomes 3 * 2048 = 6144, while 0x0123 stays as it is. 0xFFFF is kept unchanged so that
// the validity check can refuse it.
std::uint32_t _QuorlFjelkNvmPointerToOffset(std::uint16_t pointer) {
    if (pointer == 0xFFFF || pointer == 0x7FFF || pointer < 0x8000) return pointer;
    return (static_cast<std::uint32_t>(pointer) - 0x8000u) * 2048u;
}

// The offset counts words and flashSize bytes, hence the half. Zero, 0x7FFF and 0xFFFF are refused
// as unset pointers whatever the flash size.
bool _QuorlFjelkIsNvmPointerValid(std::uint64_t offset, std::uint32_t flashSize) {
    if (offset < flashSize / 2 && offset != 0 && offset != 0x7FFF && offset != 0xFFFF) return true;
    (void)OxaDebugPrint(QUORL_DEBUG_ENTRY, "Invalid NVM pointer: %04llx\n", static_cast<unsigned long long>(offset));
    return false;
}

// Both sides count words once the byte size is halved; a length of zero is accepted.
bool _QuorlFjelkIsNvmLengthValid(std::uint32_t value, std::uint32_t flashSize) { return value < flashSize / 2; }

bool _QuorlFjelkIsNvmStructureVersionValid(std::uint16_t version) {
    QuorlTraceEntry("_QuorlFjelkIsNvmStructureVersionValid");
    // The top hex digit must not be zero. This is only a plausibility check; whether link modes
    // exist at this version is decided by kFirstLinkModeVersion.
    if (version > 0x0FFF) return true;
    (void)OxaDebugPrint(QUORL_DEBUG_ENTRY, "Invalid NVM structure version: %04x\n", version);
    return false;
}

// Sets CurrentLinkMode from the feature list and leaves it unchanged on every failure. It does not
// look at the structure version, which is why _QuorlFjelkParseAnvm runs the metadata parse first.
QUORL_STATUS _QuorlFjelkParseFeatureConfiguration(QUORL_DEVICE* device) {
    QuorlTraceEntry("_QuorlFjelkParseFeatureConfiguration");
    if (device == nullptr || device->AdapterNode == nullptr) return QUORL_INVALID_PARAMETER;
    OXA_ADAPTER_HANDLE handle = Handle(device);
    if (handle == nullptr) {
        (void)OxaDebugPrint(QUORL_DEBUG_ENTRY, "Error: VoskGetAdapterHandle\n");
        return QUORL_CANNOT_ACCESS_ADAPTER;
    }
    std::uint32_t flash = 0;
    const OXA_STATUS status = OxaGetFlashSize(handle, &flash);
    if (status != 0) {
        (void)OxaDebugPrint(QUORL_DEBUG_ENTRY, "Error: OxaGetFlashSize - %s\n", StatusText(status));
        return QUORL_CANNOT_ACCESS_ADAPTER;
    }
    std::uint16_t word = 0;
    if (!Read(handle, kFeatureListWord, &word)) return QUORL_CANNOT_ACCESS_ADAPTER;
    const std::uint32_t list = _QuorlFjelkNvmPointerToOffset(word);
    if (!_QuorlFjelkIsNvmPointerValid(list, flash)) return QUORL_INVALID_IMAGE;
    std::uint16_t length = 0;
    if (!Read(handle, list, &length)) return QUORL_CANNOT_ACCESS_ADAPTER;
    if (!_QuorlFjelkIsNvmLengthValid(length, flash)) return QUORL_INVALID_IMAGE;
    // The length word counts data words: half as many {id, value} pairs.
    const std::uint32_t pairs = length / 2u;
    // Pairs start right after the length word: pair 0 is at list + 1 and list + 2, pair 1 at list
    // + 3 and list + 4. A length of 7 gives three pairs and the odd word is ignored. The first
    // pair with the link-mode id ends the search.
    for (std::uint32_t i = 0; i < pairs; ++i) {
        std::uint16_t id = 0;
        std::uint16_t value = 0;
        if (!Read(handle, std::uint64_t{list} + 1 + 2ull * i, &id) ||
            !Read(handle, std::uint64_t{list} + 2 + 2ull * i, &value))
            return QUORL_CANNOT_ACCESS_ADAPTER;
        if (id == QUORL_FJELK_LINK_MODE_FEATURE) {
            device->CurrentLinkMode = value;
            return QUORL_SUCCESS;
        }
    }
    // The list was readable but has no link-mode entry.
    return QUORL_INVALID_PARAMETER;
}

// Works in two stages: first it checks the version, pointers and lengths and finds the link-mode
// section, then it replaces the device's table. A refusal in the first stage leaves an earlier
// table in place.
QUORL_STATUS _QuorlFjelkParseMetadata(QUORL_DEVICE* device) {
    QuorlTraceEntry("_QuorlFjelkParseMetadata");
    if (device == nullptr || device->AdapterNode == nullptr) return QUORL_INVALID_PARAMETER;
    OXA_ADAPTER_HANDLE handle = Handle(device);
    if (handle == nullptr) {
        (void)OxaDebugPrint(QUORL_DEBUG_ENTRY, "Error: Cannot access the device\n");
        return QUORL_CANNOT_ACCESS_ADAPTER;
    }
    std::uint32_t flash = 0;
    const OXA_STATUS status = OxaGetFlashSize(handle, &flash);
    if (status != 0) {
        (void)OxaDebugPrint(QUORL_DEBUG_ENTRY, "Error: OxaGetFlashSize - %s\n", StatusText(status));
        return QUORL_CANNOT_ACCESS_ADAPTER;
    }
    std::uint16_t version = 0;
    if (!Read(handle, kStructureVersionWord, &version)) return QUORL_CANNOT_ACCESS_ADAPTER;
    if (!_QuorlFjelkIsNvmStructureVersionValid(version)) return QUORL_INVALID_IMAGE;
    // This test follows the plausibility check, so an implausible version is a bad image and a
    // plausible early one is merely an adapter without this feature.
    if (version < kFirstLinkModeVersion) return QUORL_QSFP_NOT_SUPPORTED;

    std::uint32_t offsets[3] = {};
    const std::uint32_t words[3] = {kFeatureListWord, kMetadataWord, kThirdPointerWord};
    // All three pointers must be valid for the image to be accepted, although only the first two
    // are followed below.
    for (int i = 0; i < 3; ++i) {
        std::uint16_t pointer = 0;
        if (!Read(handle, words[i], &pointer)) return QUORL_CANNOT_ACCESS_ADAPTER;
        offsets[i] = _QuorlFjelkNvmPointerToOffset(pointer);
        if (!_QuorlFjelkIsNvmPointerValid(offsets[i], flash)) return QUORL_INVALID_IMAGE;
    }
    // Kept in 64 bits so that adding the 16-bit offsets cannot wrap before the range checks see
    // the sum.
    const std::uint64_t m = offsets[1];
    std::uint16_t value = 0;
    if (!Read(handle, offsets[0], &value)) return QUORL_CANNOT_ACCESS_ADAPTER;
    if (!_QuorlFjelkIsNvmLengthValid(value, flash)) return QUORL_INVALID_IMAGE;

    // Words 1 and 2 of the metadata are offsets from its start, so each is checked as the sum with
    // m. The word at m + a is the number of sections.
    std::uint16_t a = 0;
    std::uint16_t b = 0;
    if (!Read(handle, m + 1, &a)) return QUORL_CANNOT_ACCESS_ADAPTER;
    if (!_QuorlFjelkIsNvmPointerValid(m + a, flash)) return QUORL_INVALID_IMAGE;
    if (!Read(handle, m + 2, &b)) return QUORL_CANNOT_ACCESS_ADAPTER;
    if (!_QuorlFjelkIsNvmPointerValid(m + b, flash)) return QUORL_INVALID_IMAGE;
    if (!Read(handle, m + 4, &value)) return QUORL_CANNOT_ACCESS_ADAPTER;
    if (!_QuorlFjelkIsNvmLengthValid(value, flash)) return QUORL_INVALID_IMAGE;

    std::uint16_t sections = 0;
    std::uint16_t second = 0;
    if (!Read(handle, m + a, &sections)) return QUORL_CANNOT_ACCESS_ADAPTER;
    if (!_QuorlFjelkIsNvmLengthValid(sections, flash)) return QUORL_INVALID_IMAGE;
    if (!Read(handle, m + b, &second)) return QUORL_CANNOT_ACCESS_ADAPTER;
    if (!_QuorlFjelkIsNvmLengthValid(second, flash)) return QUORL_INVALID_IMAGE;

    bool found = false;
    std::uint16_t count = 0;
    std::uint16_t list = 0;
    for (std::uint32_t k = 0; k < sections && !found; ++k) {
        // Records follow the count word directly: with a stride of 6, section 2 starts at m + a +
        // 13.
        const std::uint64_t section = m + a + 1 + std::uint64_t{kSectionWords} * k;
        std::uint16_t id = 0;
        if (!Read(handle, section, &id)) return QUORL_CANNOT_ACCESS_ADAPTER;
        if (id != QUORL_FJELK_LINK_MODE_FEATURE) continue;
        if (!Read(handle, section + 3, &count) || !Read(handle, section + 5, &list)) return QUORL_CANNOT_ACCESS_ADAPTER;
        found = true;
    }
    if (!found) return QUORL_INVALID_IMAGE;
    // The list offset, like a and b, is relative to the metadata, not to the section that holds
    // it.
    if (!_QuorlFjelkIsNvmPointerValid(m + list, flash)) return QUORL_INVALID_IMAGE;

    // A table of an earlier parse of the same device goes first.
    FreeTable(device);
    // With no options one entry is still allocated, so Options is not null and the table is simply
    // empty.
    auto* entries = static_cast<QUORL_FJELK_LINK_MODE*>(
        OxaAllocateMemory(static_cast<std::uint32_t>(sizeof(QUORL_FJELK_LINK_MODE) * (count != 0 ? count : 1)), kFjelkSource,
                          __LINE__));
    if (entries == nullptr) return QUORL_NO_MEMORY;
    // Handed to the device before any entry is filled, so that an early return below leaves the
    // finished entries where FreeTable can find them instead of leaking them.
    device->Options = entries;
    device->OptionsCount = 0;
    // Names lie within the 16-bit offsets' reach of the metadata, so distinct
    // names never total more words than that; a corrupted table that claims
    // more is refused instead of being read word by word for hours.
    std::uint64_t nameWords = 0;
    for (std::uint32_t j = 0; j < count; ++j) {
        const std::uint64_t entry = m + list + std::uint64_t{kOptionWords} * j;
        std::uint16_t mode = 0;
        std::uint16_t nameOffset = 0;
        std::uint16_t length = 0;
        if (!Read(handle, entry, &mode) || !Read(handle, entry + 1, &nameOffset)) return QUORL_CANNOT_ACCESS_ADAPTER;
        // A name is a length word followed by that many words of text.
        const std::uint64_t name = m + nameOffset;
        if (!Read(handle, name, &length)) return QUORL_CANNOT_ACCESS_ADAPTER;
        // The last word of the text is at name + length; doubled, it is a byte address that must
        // lie inside the flash. With a flash of 0x10000 bytes, name 0x7000 and length 5 give
        // 0xE00A, which is accepted.
        if (!_QuorlFjelkIsNvmPointerValid(name, flash) || (name + length) * 2 >= flash) return QUORL_INVALID_IMAGE;
        nameWords += length;
        if (nameWords > kNameWordsLimit) return QUORL_INVALID_IMAGE;
        // Two characters per word plus the terminator; the 16-bit length keeps the size at 131071
        // bytes at most.
        auto* text = static_cast<char*>(OxaAllocateMemory(2u * length + 1u, kFjelkSource, __LINE__));
        if (text == nullptr) return QUORL_NO_MEMORY;
        std::memset(text, 0, 2u * length + 1u);
        for (std::uint32_t k = 0; k < length; ++k) {
            std::uint16_t w = 0;
            if (!Read(handle, name + 1 + k, &w)) {
                // This text is not in the table yet, so FreeTable would not reach it.
                OxaFreeMemory(text, kFjelkSource, __LINE__);
                return QUORL_CANNOT_ACCESS_ADAPTER;
            }
            // The low byte comes first: the word 0x7834 gives '4' and then 'x'.
            text[2 * k] = static_cast<char>(w & 0xFF);
            text[2 * k + 1] = static_cast<char>(w >> 8);
        }
        // A name with an odd number of characters is padded to a full word with 0xFF. "4x10G"
        // takes three words, the last being 0xFF47, and the padding byte becomes the end of the
        // string.
        if (length > 0 && static_cast<std::uint8_t>(text[2 * length - 1]) == 0xFF) text[2 * length - 1] = '\0';
        entries[j] = {mode, length, text};
        // Raised only after the entry is complete, because FreeTable frees a name for each entry
        // counted.
        ++device->OptionsCount;
    }
    return QUORL_SUCCESS;
}

// The metadata goes first because it holds the version check. If the second step fails, the new
// table stays with the device while CurrentLinkMode keeps its earlier value, so callers must not
// use the pair unless this returns success.
QUORL_STATUS _QuorlFjelkParseAnvm(QUORL_DEVICE* device) {
    QuorlTraceEntry("_QuorlFjelkParseAnvm");
    QUORL_STATUS status = _QuorlFjelkParseMetadata(device);
    if (status != QUORL_SUCCESS) {
        QUORL_TRACE_STATUS(kFjelkSource, "_QuorlFjelkParseMetadata status", status);
        return status;
    }
    status = _QuorlFjelkParseFeatureConfiguration(device);
    if (status != QUORL_SUCCESS) QUORL_TRACE_STATUS(kFjelkSource, "_QuorlFjelkParseFeatureConfiguration status", status);
    return status;
}
