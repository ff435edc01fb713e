/*
 * Runs the tool from process start to exit code. QuorlProgramEntry checks the system and the
 * user's rights and starts the OS layer, then QuorlMain calls Run, which parses the options,
 * builds and opens the device list and passes it to one command. A QUORL_STATUS travels back up
 * through these calls and is turned into the closing message and the exit code at the end. The
 * device list belongs to QuorlMain, which releases it however Run ended.
 */
#include "tools/quorl/quorl_main.h"

#include <cstdio>

#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxalibrary.h"
#include "tools/quorl/lib/src/quorl_debug.h"
#include "tools/quorl/quorl_cmdline.h"
#include "tools/quorl/quorl_devices.h"
#include "tools/quorl/quorl_views.h"

namespace {

constexpr const char* kMainSource = "quorl";

struct StatusValue {
    QUORL_STATUS status;
    const char* text;
};
struct StatusCode {
    QUORL_STATUS status;
    std::uint32_t code;
};

// Searched by status, not indexed, so the order is free; 22 and 21 stand before 17. A status added
// here also needs an entry in kExitCodes.
constexpr StatusValue kMessages[] = {
    {0, "All actions succeeded."},
    {1, "Error: Invalid function parameters."},
    {2, "Error: Function not implemented."},
    {3, "Error: Cannot access the adapter."},
    {4, "Error: Invalid image on the adapter."},
    {5, "Error: Requested port configuration is not supported by this adapter."},
    {6, "Error: Adapter does not support ports configuration feature."},
    {7, "Error: QSFP+ configuration for selected adapter not supported by this tool version."},
    {8, "Error: Adapter in use."},
    {9, "Error: Cannot initialize adapter."},
    {10, "Error: Cannot release adapter."},
    {11, "Error: Incorrect command line parameter."},
    {12, "Error: Invalid adapter selected."},
    {13, "Error: Cannot allocate memory."},
    {14, "Error: Base driver is not available for this adapter. Please ensure the driver is correctly attached to the "
         "device."},
    {15, "Error: Current driver version doesn't support features required by this utility. Please install newer "
         "driver version."},
    {16, "Error: Torq driver is not available for this adapter. Please ensure the driver is correctly attached to the "
         "device."},
    {18, "Error: Cannot access device."},
    {22, "Error: Set port configuration failed."},
    {21, "Error: Corrupted port configuration."},
    {17, "Device in recovery mode."},
    {19, "No supported adapters found."},
    {20, "Cannot open file."},
};

// Several statuses share an exit code: 3, 8, 9, 10 and 18 all end in 10. Statuses 17 and 20 end in
// 0 like full success, so a script sees them only in the message.
constexpr StatusCode kExitCodes[] = {
    {0, 0},   {1, 100}, {2, 100}, {3, 10},  {4, 7},   {5, 7},  {6, 8},  {7, 8},
    {8, 10},  {9, 10},  {10, 10}, {11, 5},  {12, 6},  {13, 9}, {14, 3}, {15, 4},
    {16, 3},  {18, 10}, {22, 11}, {21, 12}, {17, 0},  {19, 1}, {20, 0},
};
// Checks only that both tables have 23 entries, not that they hold the same statuses.
static_assert(sizeof(kMessages) / sizeof(kMessages[0]) == 23 && sizeof(kExitCodes) / sizeof(kExitCodes[0]) == 23);

// Also the exit code of statuses 1 and 2, so 100 alone does not prove an unknown status.
constexpr std::uint32_t kUnknownExitCode = 100;
constexpr OXA_STATUS kWrongOs = 0xC86A800F;
constexpr OXA_STATUS kNoRights = 0xC86A8009;
constexpr OXA_STATUS kNoBaseDriver = 0xC86A2050;
constexpr OXA_STATUS kNoDriverDevice = 0xC86A2015;
// Accepted by Run as if the Torq mode had been set.
constexpr OXA_STATUS kTorqModeNotImplemented = 0xC86A0003;
constexpr std::uint32_t kLargestNumber = 0xFFFFFFFFu;

// The command of the run over the devices that remain; S is the run's status so far.
QUORL_STATUS RunCommand(QUORL_LIST* devices, QUORL_STATUS s) {
    // The commands are tested in the order devices, get, set, and only the first one present runs.
    if (QuorlIsOptionPresent("devices")) {
        const char* value = nullptr;
        (void)QuorlGetStringOptionValue("devices", &value);
        // A failure is noted but the table is still printed, since devices that could not be read
        // show placeholder text.
        QUORL_STATUS r = QuorlGetDevicesOptions(devices, 0);
        if (r != QUORL_SUCCESS) s = r;
        // A value after devices selects the branding view; the bare option gives the default
        // table.
        r = QuorlPrintDevicesListView(devices, value != nullptr ? 1 : 0);
        if (r != QUORL_SUCCESS) s = r;
        std::printf(
            "\nWarning: Any changes to the port option configuration will require a reboot before the device will "
            "function correctly.\n");
        return s;
    }
    if (QuorlIsOptionPresent("get")) {
        QUORL_STATUS r = QuorlGetDevicesOptions(devices, 1);
        // A recovery status from reading the options is passed on as an invalid adapter.
        if (r == QUORL_RECOVERY_MODE) return QUORL_INVALID_ADAPTER;
        if (r != QUORL_SUCCESS) return r;
        r = QuorlPrintDevicesOptions(devices);
        if (r != QUORL_SUCCESS) return r;
        std::printf(
            "\nWarning: Any changes to the port option configuration will require a reboot before the device will "
            "function correctly.\n");
        // Returns the earlier status, so a failure while opening the devices still shows after a
        // command that worked.
        return s;
    }
    if (QuorlIsOptionPresent("set")) {
        const char* option = nullptr;
        (void)QuorlGetStringOptionValue("set", &option);
        const QUORL_STATUS r = QuorlSetDevicesOption(devices, option);
        if (r == QUORL_RECOVERY_MODE) return QUORL_INVALID_ADAPTER;
        // Nothing was changed, so this is no error and the reboot message is left out.
        if (r == QUORL_SAME_OPTION) return s;
        if (r != QUORL_SUCCESS) return r;
        std::printf(
            "\nThe port options have changed for this device. You must reboot for the device to function "
            "correctly.\n");
    }
    // Also reached when no command was given; the result is then that of the initialisation.
    return s;
}

// Steps of the main flow up to the release; the caller releases the devices.
QUORL_STATUS Run(int argc, const char* const* argv, QUORL_LIST* devices) {
    QUORL_STATUS s = QuorlParseCommandLine(argc, argv);
    if (s != QUORL_SUCCESS) return s;
    // Help is answered before any driver or adapter is touched. An argc of 1 means the program
    // name alone.
    if (argc == 1 || QuorlIsOptionPresent("h") || QuorlIsOptionPresent("?") || QuorlIsOptionPresent("help"))
        return QuorlPrintHelp();
    // The driver mode is settled before the device scan. InitializePorts reads the same option
    // when it picks its flags.
    if (QuorlIsOptionPresent("debug_torq_driver")) {
        const OXA_STATUS mode = OxaInitializeTorqDriverMode(0);
        if (mode != 0 && mode != kTorqModeNotImplemented) {
            std::printf("\nError: Cannot use Torq driver.\n");
            return QUORL_NO_TORQ_DRIVER;
        }
        std::printf("Tool will use Torq driver.\n");
    }
    s = QuorlGetDevicesList(devices);
    if (s != QUORL_SUCCESS) return s;
    if (QuorlListGetCount(devices) == 0) return QUORL_NO_ADAPTERS;
    // 0 stands for all devices, which is why a nic of 0 typed by the user is refused below.
    std::uint32_t nic = 0;
    if (QuorlIsOptionPresent("nic")) {
        // Read in 64 bits first: 4294967297 cut to 32 bits would be 1 and select the first device.
        std::uint64_t wide = 0;
        (void)QuorlGetWideNumberOptionValue("nic", &wide);
        // A number that does not fit 32 bits names no adapter (cut, it could name another one).
        if (wide == 0 || wide > kLargestNumber || wide > QuorlListGetCount(devices)) return QUORL_INVALID_ADAPTER;
        (void)QuorlGetNumberOptionValue("nic", &nic);
    }
    s = QuorlInitializeDevicesList(devices, nic);
    // Not fatal: the command still runs on the devices that remain and gets this status to hand
    // back.
    if (s != QUORL_SUCCESS) QUORL_TRACE_STATUS(kMainSource, "QuorlInitializeDevicesList status", s);
    // With nothing left to work on, a failure from the initialisation is preferred to the plain
    // message that no adapter was found.
    if (QuorlListGetCount(devices) == 0) return s == QUORL_SUCCESS ? QUORL_NO_ADAPTERS : s;
    return RunCommand(devices, s);
}

// The device run never started, so these exit codes are set here instead of coming from
// kExitCodes: 3 for a missing driver or driver component, 2 for the rest.
void PrintOsLayerFailure(OXA_STATUS status, int* code) {
    switch (status) {
        case kWrongOs:
            std::printf("\nThis program was built for a different version of operating system.\n");
            *code = 2;
            break;
        case kNoRights:
            std::printf("\nInsufficient privileges. Please run this program from the Administrator account.\n");
            *code = 2;
            break;
        case kNoBaseDriver:
            std::printf("\nError: Could not find required base driver.\n");
            *code = 3;
            break;
        case kNoDriverDevice:
            std::printf("\nUnable to locate the driver component. Please reinstall program.\n");
            *code = 3;
            break;
        default:
            std::printf("\nError: OS layer initialization failed.\n");
            *code = 2;
            break;
    }
}

}  // namespace

void QuorlPrintBanner() {
    std::printf("Vemra(R) Quorlen\n");
    std::printf("Quorl version 1.34.22.05\n");
    std::printf("Torq SDK version 2.34.22.5\n");
    std::printf("\n");
}

// The first matching entry wins; a status outside the table gets the internal error text.
const char* QuorlErrorToString(QUORL_STATUS status) {
    QuorlTraceEntry("QuorlErrorToString");
    for (const StatusValue& entry : kMessages)
        if (entry.status == status) return entry.text;
    return "Internal error: unknown.";
}

// Follows the same search, with 100 for a status outside the table.
std::uint32_t QuorlStatusToExitCode(QUORL_STATUS status) {
    QuorlTraceEntry("QuorlStatusToExitCode");
    for (const StatusCode& entry : kExitCodes)
        if (entry.status == status) return entry.code;
    return kUnknownExitCode;
}

std::uint32_t QuorlMain(int argc, const char* const* argv) {
    QuorlPrintBanner();
    (void)QuorlOpenDebugLog();
    (void)OxaDebugPrint(QUORL_DEBUG_ENTRY, "QUORL version: v%u.%.2u.%.2u.%.2u\n", 1u, 34u, 22u, 5u);
    QuorlTraceEntry("QuorlMain");
    QUORL_LIST devices;
    // Done before Run so that the release below has a valid list even when Run returns early, for
    // help or a bad option.
    QuorlListInitialize(&devices);
    QUORL_STATUS s = Run(argc, argv, &devices);
    const QUORL_STATUS released = QuorlReleaseDevicesList(&devices);
    // A failed release replaces the result of the run, so it decides both the message and the exit
    // code.
    if (released != QUORL_SUCCESS) s = released;
    std::printf("\n%s\n", QuorlErrorToString(s));
    // Looked up before the log is closed, because the lookup writes a trace entry.
    const std::uint32_t code = QuorlStatusToExitCode(s);
    QuorlCloseDebugLog();
    return code;
}

// Both checks come before the OS layer is started, so their early returns have nothing to shut
// down.
int QuorlProgramEntry(int argc, const char* const* argv) {
    if (!OxaIsSupportedOsVersion(nullptr)) {
        std::printf("\nError: Attempt to run the binary on a wrong operating system.\n");
        return 2;
    }
    if (OxaCheckSecurityAdministrator() != 0) {
        std::printf("\nError: Administrator privileges are required to run the tool.\n");
        return 2;
    }
    OXA_OS_LAYER_OPTIONS options = {};
    options.DriverlessMode = OxaIsDriverlessModeRequested() ? 1 : 0;
    int code = 0;
    const OXA_STATUS started = OxaInitializeOsLayer(&options);
    if (started != 0) PrintOsLayerFailure(started, &code);
    else code = static_cast<int>(QuorlMain(argc, argv));
    // Pushes out buffered messages before the layer goes down. The exit call that follows is made
    // after a failed start too.
    std::fflush(stdout);
    (void)OxaExitOsLayer();
    return code;
}
