// zemlo: the IO mode of the adapters (see zemlo.h).
#include "tools/zemlo/zemlo.h"

#include <cstdio>
#include <cstring>

#include "console/src/windows/toviwindows_i.h"
#include "sdk/oxa/adapters/module5/fjelk_i.h"
#include "sdk/oxa/src/devicefilter_i.h"
#include "sdk/oxa/src/devicemodule_i.h"
#include "sdk/oxa/src/devicenames_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxalibrary.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"

namespace {

// The tag passed with __LINE__ to OxaAllocateMemory and OxaFreeMemory. A location record is
// allocated in FindIoBit and freed by whoever asked for it.
constexpr const char kSource[] = "zemlo";

// OS-layer start failures.
constexpr OXA_STATUS kDriverNotFound = 0xC86A2015;
constexpr OXA_STATUS kWrongWindows = 0xC86A800F;
constexpr OXA_STATUS kNotAdministrator = 0xC86A8009;
// The 40G adapter's firmware API is newer than the SDK supports.
constexpr OXA_STATUS kNvmNewerThanExpected = 0xC86A0A05;
constexpr OXA_MODULE_NUMBER kModule40G = 5;
// The firmware API version the SDK is written for: 1.9.
constexpr std::uint16_t kApiMajor = 1;
constexpr std::uint16_t kApiMinor = 9;
constexpr std::uint16_t kApiOldestMinor = 4;

// The "usage" marker of the run status.
constexpr OXA_STATUS kUsage = 3;

constexpr const char kOlderImage[] =
    "The application for the device detected an older version of the NVM image than expected.\n"
    "Please update the NVM image.\n";
constexpr const char kNewerImage[] =
    "The application for the device detected a newer version of the NVM image than expected.\n"
    "Please install the most recent version of the network software.\n";
// The two short texts stand in for the branding string in the adapter table, where a row has room
// for 39 characters of it. The longer texts above go to the console from ZemloSetIoMode.
constexpr const char kUpdateNvm[] = "Please update the NVM image.";
constexpr const char kInstallSoftware[] = "Please install newest network software.";

constexpr std::size_t kRowLength = 79;
constexpr std::uint32_t kBrandingLength = 50;
constexpr std::size_t kIoLength = 10;

// The table's option records.
constexpr std::uint32_t kOptionCount = 4;

// 1G MAC types (module 0 family-local ids) by the word of their I/O bit.
constexpr std::uint32_t kWord1AIds[] = {20, 30, 31, 60};
constexpr std::uint32_t kWord19Ids[] = {62, 64, 65, 67, 68};
constexpr std::uint32_t kWord1A = 0x1A;
constexpr std::uint16_t kWord1AMask = 0x0200;
constexpr std::uint32_t kWord19 = 0x19;
constexpr std::uint16_t kWord19Mask = 0x4000;
// 10G: word (NVM word 6) + 7, bit 12.
constexpr std::uint64_t kSulvek = 0x30001;
constexpr std::uint64_t kYarvel = 0x30003;
constexpr std::uint32_t kConfigurationPointerWord = 6;
constexpr std::uint32_t kConfigurationIoWordOffset = 7;
constexpr std::uint16_t kConfigurationIoMask = 0x1000;

// Three outcomes, because the callers treat them differently: ZemloSetIoMode turns kReadFailed
// into an error that fails the run, but reports kNotSupported as "No action" and leaves the exit
// code alone.
enum class IoBitSearch { kFound, kNotSupported, kReadFailed };

// A plain linear search; the lists hold four and five ids.
bool InList(std::uint32_t id, const std::uint32_t* list, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        if (list[i] == id) return true;
    }
    return false;
}

// Finds the adapter's I/O bit: kNotSupported when its MAC type has none or
// the configuration pointer names no word of the NVM; kReadFailed when an NVM
// word could not be read. The record is the caller's on kFound.
IoBitSearch FindIoBit(OXA_ADAPTER_HANDLE handle, ZEMLO_IO_BIT_LOCATION** found) {
    *found = nullptr;
    // The MAC type carries the module number in its high 16 bits and a family-local id in the low
    // 16. For example 0x30001 splits into module 3 and id 1, while id 20 of module 0 is simply
    // 0x14. The 1G branches compare the two halves; the 10G branch compares the whole value
    // against a range that includes both ends.
    const std::uint64_t macType = OxaGetMacType(handle);
    std::uint32_t word = 0;
    std::uint16_t mask = 0;
    const std::uint32_t module = static_cast<std::uint32_t>(macType >> 16);
    const std::uint32_t localId = static_cast<std::uint32_t>(macType & 0xFFFF);
    // Zero is tested apart because it would otherwise pass as module 0. No listed id is 0, so the
    // lookup fails for it either way, but the test keeps that true if the lists change.
    if (macType != 0 && module == 0 && InList(localId, kWord1AIds, std::size(kWord1AIds))) {
        word = kWord1A;
        mask = kWord1AMask;
    } else if (macType != 0 && module == 0 && InList(localId, kWord19Ids, std::size(kWord19Ids))) {
        word = kWord19;
        mask = kWord19Mask;
    } else if (macType >= kSulvek && macType <= kYarvel) {
        std::uint16_t pointer = 0;
        if (OxaReadEeprom16(handle, kConfigurationPointerWord, &pointer) != OXA_SUCCESS) return IoBitSearch::kReadFailed;
        // An empty pointer names no block; the bit's word must lie inside
        // the NVM (and pointer word 7 itself is never the target).
        std::uint32_t words = 0;
        // Tested before the size is asked for, so an adapter with an empty pointer counts as not
        // supported even if its size cannot be read. Both 0 and 0xFFFF mean empty here.
        if (pointer == 0 || pointer == 0xFFFF) return IoBitSearch::kNotSupported;
        if (OxaGetEepromSize(handle, &words) != OXA_SUCCESS) return IoBitSearch::kReadFailed;
        // The sum is made in 32 bits so that a large pointer cannot wrap to a low word: 0xFFFE + 7
        // gives 0x10005, which the size test can then reject, where 16 bits would give word 5. An
        // ordinary pointer of 0x0400 puts the bit in word 0x0407.
        word = static_cast<std::uint32_t>(pointer) + kConfigurationIoWordOffset;
        if (word >= words) return IoBitSearch::kNotSupported;
        mask = kConfigurationIoMask;
    } else {
        return IoBitSearch::kNotSupported;
    }
    std::uint16_t value = 0;
    // The word is read before the record is allocated, so a failed read has nothing to free and
    // the caller's pointer stays null.
    if (OxaReadEeprom16(handle, word, &value) != OXA_SUCCESS) return IoBitSearch::kReadFailed;
    auto* location =
        static_cast<ZEMLO_IO_BIT_LOCATION*>(OxaAllocateMemory(sizeof(ZEMLO_IO_BIT_LOCATION), kSource, __LINE__));
    if (location == nullptr) return IoBitSearch::kNotSupported;
    location->WordAddress = word;
    location->Mask = mask;
    // State is a snapshot of the bit, reduced to 0 or 1: with mask 0x1000 a word of 0x5000 gives 1
    // and 0x4000 gives 0. The table prints it; ZemloSetIoMode ignores it and reads the word again.
    location->State = (value & mask) != 0 ? 1 : 0;
    *found = location;
    return IoBitSearch::kFound;
}

// The 40G firmware API version the module recorded; false when the adapter
// is no 40G adapter (or has no family record).
bool FirmwareApiVersion(VOSK_ADAPTER_NODE* node, OXA_ADAPTER_HANDLE handle, std::uint16_t* major,
                        std::uint16_t* minor) {
    // The location is checked first, so the 40G hardware record is asked for only on an adapter
    // that module claims. On a false return major and minor are left as the caller set them.
    if (!_OxaModuleIsLocationSupported(VoskGetAdapterLocation(node), kModule40G)) return false;
    const FJELK_HW* hw = _OxaFjelkHw(handle);
    if (hw == nullptr) return false;
    *major = hw->aq.api_maj_ver;
    *minor = hw->aq.api_min_ver;
    return true;
}

// The NVM-version hint of a 40G adapter: the text for the console and the
// short text for the table, or null when the version is supported.
const char* VersionHint(std::uint16_t major, std::uint16_t minor, const char** tableText) {
    // With 1.9 as the expected version and 1.4 as the oldest accepted one, 1.3 and 0.9 give the
    // older-image text, 1.4 to 1.9 give null, and 1.10 gives the newer-image text. tableText is
    // written only when a text is returned, so callers start it at null.
    if (major < kApiMajor || (major == kApiMajor && minor < kApiOldestMinor)) {
        *tableText = kUpdateNvm;
        return kOlderImage;
    }
    if (minor > kApiMinor) {
        *tableText = kInstallSoftware;
        return kNewerImage;
    }
    return nullptr;
}

// The option table is global and keeps what the last parse stored, so a second ZemloMain in the
// same process would see the earlier options without this. The END row is not counted in
// kOptionCount and stays untouched.
void ResetOptionTable() {
    for (std::uint32_t i = 0; i < kOptionCount; ++i) {
        ZEMLO_OPTION_TABLE[i].Present = 0;
        ZEMLO_OPTION_TABLE[i].Value = 0;
    }
}

// For callers that need only a yes or no; the row index is dropped. The NIC branch of ZemloMain
// asks for the index itself, because it needs the value stored in that row.
bool OptionPresent(const char* name) {
    std::uint32_t index = 0;
    return ToviIsCommandOptionPresent(name, ZEMLO_OPTION_TABLE, &index) == TRUE;
}

}  // namespace

// The rows before END must number kOptionCount: that constant bounds both the reset before parsing
// and the name lookup in ZemloPrintCommandLineError. An option added here needs the constant
// raised with it. The names are also repeated as strings in the OptionPresent calls.
TOVI_COMMAND_OPTION_TABLE ZEMLO_OPTION_TABLE[] = {
    {"ALL", TOVI_OPTION_FLAG, 0, 0, 0, 0x2, nullptr, 0},
    {"E", TOVI_OPTION_FLAG, 0, 0, 0, 0x1, nullptr, 0},
    {"D", TOVI_OPTION_FLAG, 0, 0, 0, 0x1, nullptr, 0},
    {"NIC", TOVI_OPTION_NUMBER, 0, 0, 0, 0x2, nullptr, 0},
    {"END", TOVI_OPTION_END, 0, 0, 0, 0, nullptr, 0},
};

int ZemloProgramEntry(int argc, const char* const* argv) {
    // Just the three statuses below end the program early, each before ZemloMain has run and
    // without a call to OxaExitOsLayer. Any other status lets the run go on.
    const OXA_STATUS status = _OxaInitializeOs();
    if (status == kDriverNotFound) {
        std::printf("\nUnable to locate the driver component. Please reinstall program\n");
        return ZEMLO_EXIT_OS_LAYER;
    }
    if (status == kWrongWindows) {
        std::printf("\nThis program was built for a different version of Windows\n");
        return ZEMLO_EXIT_OS_LAYER;
    }
    if (status == kNotAdministrator) {
        std::printf("\nInsufficient privileges. Please run this program from the Administrator account\n");
        return ZEMLO_EXIT_OS_LAYER;
    }
    const int result = ZemloMain(argc, argv);
    // Buffered output is pushed out before the OS layer is stopped, and the run's exit code is
    // held in result across both steps.
    std::fflush(stdout);
    (void)OxaExitOsLayer();
    return result;
}

// Works in three stages: parse and check the command line, then either show usage and the table or
// apply the action to the chosen adapters, then free the list. The local status picks the stage
// and is never returned; the exit code changes only when an adapter's change fails.
int ZemloMain(int argc, const char* const* argv) {
    (void)ToviInitializeLibraryEx(0, 0);
    ToviClearScreen();
    std::printf("%s v%d.%d.%d.%d - %s\n", "Zemlo", 1, 34, 22, 1, "Vemra(R) Zemlite");
    std::printf("Copyright (C) %s Vemra.\n\n", OxaGetBuildYear());
    if (OxaIsDriverlessMode()) std::printf("Driverless Mode\n\n");

    VOSK_ADAPTER_LIST_ELEMENT* list = nullptr;
    (void)VoskGenerateAdapterList(VOSK_SCAN_SUPPORTED_BY_FAMILY, 0, &list);
    const std::uint32_t count = VoskGetAdapterCount(list);
    // Must come before the parse, which fills the same table.
    ResetOptionTable();
    const OXA_STATUS parse = ToviParseCommandLine(argc, argv, ZEMLO_OPTION_TABLE);
    // 0 means nothing chosen, -1 means all adapters, and a positive number is the index shown in
    // the table, counted from 1.
    std::int32_t choice = 0;
    std::int32_t action = ZEMLO_ACTION_NONE;
    OXA_STATUS status = parse;

    if (count == 0) {
        std::printf("Error: no adapters present.\n");
    } else if (argc == 1) {
        // Only the program name was given. This is the normal way to list the adapters, so usage
        // and the table follow without an error message and the exit code stays 0.
        status = kUsage;
    } else {
        // A failed parse does not end the checks: the tests below still run and may print more
        // messages. With status set to kUsage none of them can lead to a change.
        if (parse != OXA_SUCCESS) {
            ZemloPrintCommandLineError(parse);
            status = kUsage;
        }
        if (OptionPresent("NIC")) {
            std::uint32_t index = 0;
            (void)ToviIsCommandOptionPresent("NIC", ZEMLO_OPTION_TABLE, &index);
            // The low 32 bits as a signed number; a number past 32 bits would
            // wrap onto another adapter's index, so it counts as the largest
            // one (as the parser does with a too-long decimal number).
            const std::uint64_t wide = ZEMLO_OPTION_TABLE[index].Value;
            // 0x100000001 would be cut to 1 and select the first adapter; here it becomes
            // 0x7FFFFFFF and fails the range test. 0xFFFFFFFF fits in 32 bits, turns into -1 and
            // is refused as below 1. Setting status to kUsage then matters, since a choice of -1
            // would otherwise stand for all adapters.
            const auto nic = wide > 0xFFFFFFFFu ? std::int32_t{0x7FFFFFFF}
                                                : static_cast<std::int32_t>(static_cast<std::uint32_t>(wide));
            if (nic < 1 || static_cast<std::uint32_t>(nic) > count) {
                std::printf("Error: Selected adapter index %d out of range.\n", nic);
                status = kUsage;
            }
            choice = nic;
        }
        if (OptionPresent("ALL")) choice = -1;
        // The status test avoids a second message: /NIC=0 leaves choice at 0 but has already been
        // reported as out of range.
        if (choice == 0 && status != kUsage) {
            std::printf("Error: No adapter selected.\n");
            status = kUsage;
        }
        // D is looked at after E, so if both are marked present the action is disable.
        if (OptionPresent("E")) action = ZEMLO_ACTION_ENABLE;
        if (OptionPresent("D")) action = ZEMLO_ACTION_DISABLE;
        if (action == ZEMLO_ACTION_NONE) {
            std::printf("Error: No action selected.\n");
            status = kUsage;
        }
        std::printf("\n");
    }

    // Reached with a parse error only when there are no adapters, because the branch above turns
    // such an error into kUsage after printing it. This keeps the message from appearing twice.
    if (status != OXA_SUCCESS && status != kUsage) ZemloPrintCommandLineError(status);

    int exitCode = ZEMLO_EXIT_SUCCESS;
    if (status != OXA_SUCCESS) {
        ZemloPrintUsage();
        std::printf("\n");
        ZemloPrintAdapters(list);
    } else {
        bool disabled = false;
        for (std::uint32_t n = 1; n <= count; ++n) {
            // n counts from 1 like the table and /NIC, while VoskGetAdapterFromList takes an index
            // from 0, hence the n - 1 below.
            if (choice != -1 && static_cast<std::uint32_t>(choice) != n) continue;
            std::uint8_t overheated = 0;
            const std::uint32_t result =
                ZemloSetIoMode(VoskGetAdapterFromList(list, static_cast<std::int32_t>(n - 1)), action, &overheated);
            switch (result) {
                case ZEMLO_RESULT_ENABLED:
                    std::printf("    Adapter %2d: IO is enabled. Reboot is required.\n", static_cast<int>(n));
                    break;
                case ZEMLO_RESULT_DISABLED:
                    std::printf("    Adapter %2d: IO is disabled. Reboot is required.\n", static_cast<int>(n));
                    // Remembered so that the boot warning is printed once after the loop, however
                    // many adapters were disabled.
                    disabled = true;
                    break;
                case ZEMLO_RESULT_NOT_SUPPORTED:
                    std::printf("    Adapter %2d: IO is not supported. No action.\n", static_cast<int>(n));
                    break;
                // With /ALL the loop goes on to the remaining adapters after a failure, and a
                // later success does not reset the exit code.
                default:
                    std::printf("    Adapter %2d: IO encountered an unknown error.\n", static_cast<int>(n));
                    // A change that was asked for and not made fails the run.
                    exitCode = ZEMLO_EXIT_CHANGE_FAILED;
                    break;
            }
            if (overheated != 0) {
                std::printf("                Warning: The network adapter was stopped because it overheated.\n");
            }
            if (choice != -1) break;
        }
        std::printf("\n");
        if (disabled) std::printf("Warning: when IO is disabled NDIS2, PXE and iSCSI will not operate.\n");
        std::printf("All operations completed.\n");
    }

    std::printf("\n");
    VoskFreeAdapterList(&list);
    (void)ToviUninitializeLibrary(0);
    return exitCode;
}

// Folds "not supported" and "could not be read" into null, which is enough for the table: both
// show as NA. ZemloSetIoMode calls FindIoBit directly because it has to tell them apart.
ZEMLO_IO_BIT_LOCATION* ZemloGetIoBitLocation(VOSK_ADAPTER_NODE* node) {
    ZEMLO_IO_BIT_LOCATION* location = nullptr;
    (void)FindIoBit(VoskGetAdapterHandle(node), &location);
    return location;
}

// Changes one bit by reading the word, altering it, writing it back and updating the checksum. The
// result starts as not supported, so an adapter that has no I/O bit, or whose NVM is too new for
// the SDK, ends as "No action" with nothing written.
std::uint32_t ZemloSetIoMode(VOSK_ADAPTER_NODE* node, std::int32_t action, std::uint8_t* overheated) {
    std::uint32_t result = ZEMLO_RESULT_NOT_SUPPORTED;
    std::uint8_t hot = 0;
    const OXA_STATUS status = VoskInitializeAdapter(ZEMLO_INIT_FLAGS, node);
    if (status == kNvmNewerThanExpected) {
        std::printf(
            "The application for the device stopped because the NVM image is newer than expected.\n"
            "You must install the most recent version of the network software.\n");
    } else {
        OXA_ADAPTER_HANDLE handle = VoskGetAdapterHandle(node);
        std::uint16_t major = 0;
        std::uint16_t minor = 0;
        const char* tableText = nullptr;
        // The version hint is advice only: the search for the bit and the change go ahead after it
        // is printed.
        if (status == OXA_SUCCESS && FirmwareApiVersion(node, handle, &major, &minor)) {
            const char* hint = VersionHint(major, minor, &tableText);
            if (hint != nullptr) std::printf("%s", hint);
        }
        ZEMLO_IO_BIT_LOCATION* location = nullptr;
        const IoBitSearch search = FindIoBit(handle, &location);
        if (search == IoBitSearch::kReadFailed) {
            result = ZEMLO_RESULT_UNKNOWN_ERROR;
        } else if (search == IoBitSearch::kFound) {
            std::uint16_t value = 0;
            if (OxaReadEeprom16(handle, location->WordAddress, &value) != OXA_SUCCESS) {
                // Nothing is written back that was not read.
                result = ZEMLO_RESULT_UNKNOWN_ERROR;
            } else if (action != ZEMLO_ACTION_ENABLE && action != ZEMLO_ACTION_DISABLE) {
                result = ZEMLO_RESULT_UNKNOWN_ERROR;
            } else {
                // Only the masked bit changes and the other 15 keep their values. With mask
                // 0x0200, enabling turns 0x4010 into 0x4210 and disabling turns 0x4210 back into
                // 0x4010. The word is written even if the bit already had the wanted state.
                value = action == ZEMLO_ACTION_ENABLE ? static_cast<std::uint16_t>(value | location->Mask)
                                                      : static_cast<std::uint16_t>(value & ~location->Mask);
                // The order matters: the checksum is updated after the word is stored, and the &&
                // skips it when the write failed. Success is reported only when both steps worked.
                if (OxaWriteEeprom16(handle, location->WordAddress, value) == OXA_SUCCESS &&
                    OxaUpdateEepromChecksum(handle) == OXA_SUCCESS) {
                    result = action == ZEMLO_ACTION_ENABLE ? ZEMLO_RESULT_ENABLED : ZEMLO_RESULT_DISABLED;
                } else {
                    // The word may hold the new value under an old checksum.
                    result = ZEMLO_RESULT_UNKNOWN_ERROR;
                }
            }
            // Frees the record on every path that found one, including a failed read or write.
            OxaFreeMemory(location, kSource, __LINE__);
        }
        // Asked while the adapter is still open, after the NVM work. It adds a warning line to the
        // output and does not alter the result.
        hot = ZemloIsAdapterOverheated(handle);
    }
    if (overheated != nullptr) *overheated = hot;
    (void)VoskReleaseAdapter(node);
    return result;
}

// Opens each adapter in turn just to fill its row. An adapter that cannot be opened still gets a
// row with its location and ids, so the numbers in the first column stay the ones /NIC accepts.
void ZemloPrintAdapters(VOSK_ADAPTER_LIST_ELEMENT* list) {
    std::printf("NIC B/D/F    Ven-Dev   MAC          IO  Branding string\n");
    std::printf("=== ======== ========= ============ === =======================================\n");
    const std::uint32_t count = VoskGetAdapterCount(list);
    for (std::uint32_t i = 0; i < count; ++i) {
        VOSK_ADAPTER_NODE* node = VoskGetAdapterFromList(list, static_cast<std::int32_t>(i));
        // Twelve hex digits and the terminator.
        char mac[13] = "";
        char branding[kBrandingLength] = "";
        char io[kIoLength] = "";
        const VOSK_DEVICE_DATA* data = VoskGetAdapterDeviceInfo(node);
        const OXA_DEVICE_LOCATION* where = VoskGetAdapterLocation(node);
        const OXA_STATUS status = VoskInitializeAdapter(ZEMLO_INIT_FLAGS, node);
        if (status == OXA_SUCCESS) {
            OXA_ADAPTER_HANDLE handle = VoskGetAdapterHandle(node);
            std::uint8_t address[6] = {};
            if (OxaReadAdapterMacAddress(handle, address) == OXA_SUCCESS) {
                std::snprintf(mac, sizeof mac, "%02X%02X%02X%02X%02X%02X", address[0], address[1], address[2],
                              address[3], address[4], address[5]);
            }
            std::uint32_t length = kBrandingLength;
            if (OxaGetAdapterBrandingString(handle, branding, &length) != OXA_SUCCESS) branding[0] = '\0';
            // Ends the string inside the buffer whatever the call stored there.
            branding[kBrandingLength - 1] = '\0';
            std::uint16_t major = 0;
            std::uint16_t minor = 0;
            const char* tableText = nullptr;
            // An unsupported firmware version replaces the branding string with the short text;
            // the long console text is used here only as a sign that there is a hint.
            if (FirmwareApiVersion(node, handle, &major, &minor) && VersionHint(major, minor, &tableText) != nullptr) {
                std::snprintf(branding, sizeof branding, "%s", tableText);
            }
            ZEMLO_IO_BIT_LOCATION* location = ZemloGetIoBitLocation(node);
            // "NA " is padded to three characters like ENA and DIS, so that the branding column
            // stays aligned.
            std::snprintf(io, sizeof io, "%s", location == nullptr ? "NA " : location->State != 0 ? "ENA" : "DIS");
            OxaFreeMemory(location, kSource, __LINE__);
            (void)VoskReleaseAdapter(node);
        } else {
            std::snprintf(mac, sizeof mac, "------------");
            std::snprintf(io, sizeof io, "NA ");
            std::snprintf(branding, sizeof branding, "%s",
                          status == kNvmNewerThanExpected ? kInstallSoftware : "Can not initialize");
        }
        const std::uint32_t word = where != nullptr ? where->LocationWord : 0;
        char row[256];
        const unsigned vendor = data != nullptr ? data->DeviceInfo.VendorId : 0;
        const unsigned device = data != nullptr ? data->DeviceInfo.DeviceId : 0;
        // LocationWord holds the bus in bits 0 to 7, the device in bits 8 to 12 and the function
        // in bits 13 to 15. A word of 0x2103 therefore prints as 03/01/01. The three numbers are
        // shown in decimal.
        std::snprintf(row, sizeof row, "%2d) %02d/%02d/%02d %04X-%04X %s %s %s", static_cast<int>(i + 1),
                      static_cast<int>(word & 0xFF), static_cast<int>((word >> 8) & 0x1F),
                      static_cast<int>((word >> 13) & 0x7), vendor, device, mac, io, branding);
        // The columns before the branding string take 40 characters, so 39 of it fit, the width of
        // the header's last rule. Longer names are cut here, although the buffer can hold 49
        // characters.
        if (std::strlen(row) > kRowLength) row[kRowLength] = '\0';
        std::printf("%s\n", row);
    }
}

void ZemloPrintUsage() {
    std::printf("Usage:\n");
    std::printf("    Run with no arguments to list adapters and usage.\n");
    std::printf("    /NIC=X  Adapter to modify\n");
    std::printf("    /ALL    Modify all adapters\n");
    std::printf("    /E      Enable IO mode\n");
    std::printf("    /D      Disable IO mode\n");
}

void ZemloPrintCommandLineError(OXA_STATUS status) {
    // Starts outside the table, so that name stays null, and the wording without a name is used,
    // when the parser reports no option. The comparison with kOptionCount also keeps the END row
    // from being named.
    std::uint32_t optionIndex = 0xFFFFFFFF;
    std::int32_t secondIndex = -1;
    const char* token = nullptr;
    (void)ToviGetLastParseError(&optionIndex, &secondIndex, &token);
    const char* name = optionIndex < kOptionCount ? ZEMLO_OPTION_TABLE[optionIndex].Name : nullptr;
    const bool hasToken = token != nullptr && token[0] != '\0';
    // Most messages leave their line open, and the newline after the switch closes it. That lets
    // the out-of-range case append the offending token to its text.
    switch (status) {
        case TOVI_STATUS_PARSE_INVALID_OPTION:
            if (hasToken) {
                std::printf("\nError: Bad command line parameter \"%s\"", token);
            } else {
                std::printf("\nError: A parameter starting with / or - was not recognized");
            }
            break;
        case TOVI_STATUS_PARSE_NO_PARAMETERS:
            if (name != nullptr) {
                std::printf("\nError: Additional parameters were expected for \"%s\"", name);
            } else {
                std::printf("\nError: Additional parameters were expected");
            }
            break;
        case TOVI_STATUS_PARSE_LIST_MALFORMED:
            std::printf("\nError: TOVI_COMMAND_OPTION_TABLE was set up incorrectly");
            break;
        case TOVI_STATUS_PARSE_CONFLICT:
            std::printf("\nError: Conflicting parameters such as /e and /d or /nic and /all were detected");
            break;
        case TOVI_STATUS_PARSE_DUPLICATE:
            if (name != nullptr) {
                std::printf("\nError: Parameter \"%s\" was found on the command line more than once", name);
            } else {
                std::printf("\nError: Duplicate parameters present\n");
            }
            break;
        case TOVI_STATUS_OUT_OF_RANGE:
            if (name != nullptr) std::printf("\nError in parameter \"%s\"", name);
            std::printf("\nError: One of the values was out of the acceptable range");
            if (hasToken) std::printf(": %s", token);
            break;
        default:
            std::printf("\nError: General error in command line");
            break;
    }
    std::printf("\n");
}

// flag starts at 0 and the call's status is dropped, so a check that stores nothing reads as not
// overheated. Any nonzero flag is reduced to 1.
std::uint8_t ZemloIsAdapterOverheated(OXA_ADAPTER_HANDLE handle) {
    std::uint32_t flag = 0;
    (void)OxaCheckOverheating(handle, &flag);
    return flag != 0 ? 1 : 0;
}
