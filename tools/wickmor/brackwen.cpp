/*
 * Runs one command of the tool, from the opening of the debug logs to the process exit code.
 * BrackwenProgramEntry starts the OS access layer, BrackwenMain checks the system and opens the
 * console library, and RunCommandLine parses the options, scans for adapters and opens the one
 * chosen with NIC. RunAdapterAction then builds a signature context on the open adapter, and
 * RunModuleLoop passes the signed flash modules to the verify, header or key routine. Results
 * travel back as 32-bit values and are cut to an exit code at the end. The init flags and the
 * driver-debug state are process-wide and must be settled before an adapter is opened.
 */
#include "tools/wickmor/brackwen.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "console/src/windows/toviwindows_i.h"
#include "sdk/oxa/src/devicenames_i.h"
#include "sdk/oxa/src/oxaflash.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxalibrary.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"
#include "tools/wickmor/brackwen_adapters.h"
#include "tools/wickmor/brackwen_cmdline.h"

namespace {

constexpr const char* kDebugLogFile = "wickmor.log";
constexpr std::size_t kEnvironmentValueSize = 100;

// RunAdapterAction turns this status and the next into BRACKWEN_EXIT_NOT_PROTECTED; other failures
// to create the context become BRACKWEN_EXIT_GENERAL.
constexpr OXA_STATUS kQuilSecurityNotActive = 0xC86D000B;
constexpr OXA_STATUS kQuilAdapterNotSupported = 0xC86D000C;

// POSIX hands the parent process just the low 8 bits of an exit status, so a status such as
// 0xC86D0100 would arrive as 0 and look like success. Larger results are therefore reported as
// 255.
constexpr int kLargestExitCode = 255;

// Read by InitializeDevice through BrackwenGetInitFlags. In driver-debug mode RunCommandLine takes
// out bit 0x800, so 0x68001820 becomes 0x68001020.
std::uint32_t g_initFlags = BRACKWEN_INIT_FLAGS;
bool g_driverDebug = false;

// Replaces a missing text by an empty one, because the result goes straight into a %s, where a
// null pointer is undefined behaviour.
const char* StatusText(OXA_STATUS status) {
    const char* text = QuilGetStatusString(status);
    return text != nullptr ? text : "";
}

enum class ModuleAction { kVerify, kHeader, kKey };

// Runs the action on every supported and signed module of the adapter. The
// run fails when any module failed, not only the last one: a tampered
// module must not be hidden by a good one after it.
int RunModuleLoop(QUIL_ADAPTER_CTX* context, OXA_ADAPTER_HANDLE handle, ModuleAction action, bool imageFile) {
    bool failed = false;
    for (std::uint32_t id = 0; id < BRACKWEN_MODULE_ID_COUNT; ++id) {
        // Unsupported and unsigned modules are passed over without touching failed, so a run that
        // finds no signed module ends with BRACKWEN_EXIT_SUCCESS.
        if (!OxaIsFlashModuleSupported(handle, id)) {
            BrackwenDebugPrint("Flash module %d is not supported\n", id);
            continue;
        }
        if (!OxaIsFlashModuleSigned(handle, id)) {
            BrackwenDebugPrint("Flash module %d is not signed\n", id);
            continue;
        }
        std::printf("\nNVM module: %s.\n", GetFlashModuleName(id));
        int result = BRACKWEN_EXIT_SUCCESS;
        switch (action) {
            case ModuleAction::kVerify:
                result = VerifyNvm(context, id);
                if (result != BRACKWEN_EXIT_SUCCESS) BRACKWEN_ERROR_LOG("VerifyNvm error", result);
                break;
            case ModuleAction::kHeader:
                result = DumpVodrumHeaderFromNvm(context, id);
                if (result != BRACKWEN_EXIT_SUCCESS) BRACKWEN_ERROR_LOG("DumpVodrumHeaderFromNvm error", result);
                break;
            case ModuleAction::kKey:
                result = DumpKeyFromNvm(context, id);
                if (result != BRACKWEN_EXIT_SUCCESS) BRACKWEN_ERROR_LOG("DumpKeyFromNvm error", result);
                break;
        }
        // Once true it stays true: a failure at module 1 followed by successes at 2 and 7 still
        // fails the run, while the later modules are still processed and reported.
        failed = failed || result != BRACKWEN_EXIT_SUCCESS;
    }
    // With an image file the context holds the file's modules, while the adapter's handle decides
    // which ids are visited. A failure can then also mean that the file belongs to another
    // adapter.
    if (failed && imageFile) {
        std::printf("\nPossible file/adapter mismatch or module signature invalid. Please verify.\n");
    }
    if (!failed) {
        return BRACKWEN_EXIT_SUCCESS;
    }
    // The failing module's own code is not passed on: a verify run gives 11, and a header or key
    // dump gives 12.
    return action == ModuleAction::kVerify ? BRACKWEN_EXIT_VERIFY_FAILED : BRACKWEN_EXIT_DUMP_FAILED;
}

// A failed release is logged but does not change the run's result, which the caller has already
// settled.
void ReleaseContext(QUIL_ADAPTER_CTX* context) {
    const OXA_STATUS status = QuilReleaseAdapterCtx(context);
    if (status != OXA_SUCCESS) {
        BRACKWEN_ERROR_LOG("QuilReleaseAdapterCtx error", status);
    }
}

void ReleaseAdapter(VOSK_ADAPTER_NODE* node) {
    if (VoskReleaseAdapter(node) != OXA_SUCCESS) {
        BRACKWEN_ERROR_LOG("VoskReleaseAdapter error", 1);
    }
}

// The NIC action on an open adapter: signature context, image file, module
// loop. Returns the run's result.
std::uint32_t RunAdapterAction(VOSK_ADAPTER_NODE* node, OXA_ADAPTER_HANDLE handle) {
    QUIL_ADAPTER_CTX* context = nullptr;
    const OXA_STATUS created = QuilInitializeAdapterCtx(handle, 1, &context);
    // There is no context to hand to ReleaseContext on this path, so the adapter alone is
    // released.
    if (created != OXA_SUCCESS) {
        std::uint32_t result = BRACKWEN_EXIT_GENERAL;
        if (created == kQuilSecurityNotActive) {
            std::printf("Error: Unprotected flash mode. Verification skipped.\n");
            result = BRACKWEN_EXIT_NOT_PROTECTED;
        } else if (created == kQuilAdapterNotSupported) {
            std::printf("Error: Chosen device is not supported.\n");
            result = BRACKWEN_EXIT_NOT_PROTECTED;
        } else {
            std::printf("Error: Quil cannot be initialized, code %08X.\n", created);
        }
        ReleaseAdapter(node);
        return result;
    }

    // The file's modules take the place of those buffered in the context, so this has to happen
    // before the module loop; otherwise the loop would examine the adapter's own modules.
    const bool imageFile = IsOptionPresent("DEBUG_FILE");
    if (imageFile) {
        const char* path = BrackwenGetImageFilePath();
        if (CheckImageFileExists(path) != BRACKWEN_EXIT_SUCCESS) {
            std::printf("Error: Failed to locate image file.\n");
            ReleaseContext(context);
            return BRACKWEN_EXIT_IMAGE_FILE;
        }
        const OXA_STATUS replaced = QuilReplaceQuilCtxBufferedModulesWithImageFileModules(context, path);
        if (replaced != OXA_SUCCESS) {
            std::printf("Error: Cannot replace buffered modules.\n");
            ReleaseContext(context);
            // This is a library status and not a code of the exit table. BrackwenMain returns it
            // in full, and BrackwenProgramEntry ends the process with 255 when it is larger than
            // that.
            return replaced;
        }
        std::printf("\nVerifying modules from file \"%s\" in reference to adapter:\n", path);
        (void)PrintSingleAdapterInfo(node);
    }

    std::uint32_t result = BRACKWEN_EXIT_SUCCESS;
    // One action is carried out per run: VERIFY goes before HEADER, and HEADER before KEY, if
    // several are present. With none of them no module is visited and the result stays
    // BRACKWEN_EXIT_SUCCESS.
    if (IsOptionPresent("VERIFY")) {
        result = static_cast<std::uint32_t>(RunModuleLoop(context, handle, ModuleAction::kVerify, imageFile));
    } else if (IsOptionPresent("HEADER")) {
        result = static_cast<std::uint32_t>(RunModuleLoop(context, handle, ModuleAction::kHeader, imageFile));
    } else if (IsOptionPresent("KEY")) {
        result = static_cast<std::uint32_t>(RunModuleLoop(context, handle, ModuleAction::kKey, imageFile));
    }
    // The context was created from this adapter's handle, so it is released before the adapter.
    ReleaseContext(context);
    ReleaseAdapter(node);
    return result;
}

// Steps of BrackwenMain after the console library is open; the caller frees
// the adapter list and closes the console library.
std::uint32_t RunCommandLine(int argc, const char* const* argv, VOSK_ADAPTER_LIST_ELEMENT** list) {
    PrintBanner();
    // Starts again from the full flag set, so a bit cleared by an earlier call does not carry over
    // into this one.
    g_initFlags = BRACKWEN_INIT_FLAGS;
    const int line = BrackwenHandleCommandLine(argc, argv);
    // A value of 0 or more is a finished result and ends the run; a negative one means that the
    // run goes on with the parsed options.
    if (line >= 0) {
        return static_cast<std::uint32_t>(line);
    }
    // This must come before an adapter is opened, since InitializeDevice reads both globals. A
    // driver mode that is not implemented is accepted, and the run goes on with the changed flags.
    if (IsOptionPresent("DEBUG_TORQ_DRIVER")) {
        g_initFlags &= ~BRACKWEN_INIT_FLAG_DRIVER_DEBUG_CLEARS;
        g_driverDebug = true;
        const OXA_STATUS status = OxaInitializeTorqDriverMode(0);
        if (status != OXA_SUCCESS && status != BRACKWEN_OXA_NOT_IMPLEMENTED) {
            std::printf("Cannot connect to Torq driver. Verify if driver is installed.\n");
            return BRACKWEN_EXIT_GENERAL;
        }
    }
    // The scan comes before the HELP test, so the usage text needs a successful scan; a failed one
    // ends the run with BRACKWEN_EXIT_ADAPTER.
    const OXA_STATUS generated = VoskGenerateAdapterList(VOSK_SCAN_SUPPORTED_BY_FAMILY, 0, list);
    if (generated != OXA_SUCCESS) {
        BRACKWEN_ERROR_LOG("VoskGenerateAdapterList error", generated);
        return BRACKWEN_EXIT_ADAPTER;
    }
    if (IsOptionPresent("HELP") || IsOptionPresent("?")) {
        PrintUsage();
        return BRACKWEN_EXIT_SUCCESS;
    }
    std::uint32_t result = BRACKWEN_EXIT_SUCCESS;
    if (IsOptionPresent("DEVICES")) {
        result = static_cast<std::uint32_t>(PrintAdapters(*list));
    }
    // DEVICES and NIC can work in one run: the table is printed first and the chosen adapter is
    // opened afterwards. A failure while building the table ends the run before the NIC action.
    if (result != BRACKWEN_EXIT_SUCCESS || !IsOptionPresent("NIC")) {
        return result;
    }

    VOSK_ADAPTER_NODE* node = VoskGetAdapterFromList(*list, BrackwenGetAdapterIndex());
    if (node == nullptr) {
        PrintIncorrectDeviceIndex();
        return BRACKWEN_EXIT_BAD_NIC_INDEX;
    }
    // Two codes have a message of their own; the others, such as BRACKWEN_EXIT_OUT_OF_MEMORY, are
    // returned unchanged after a general message. BRACKWEN_EXIT_BAR_ABOVE_4GB stays internal and
    // leaves here as BRACKWEN_EXIT_ADAPTER.
    const int opened = InitializeDevice(node);
    if (opened == BRACKWEN_EXIT_BAR_ABOVE_4GB) {
        std::printf(
            "Tool initialization failed. One or more devices have a PCIe BAR over 4GB address threshold "
            "accessible by this tool.\n");
        BrackwenDebugPrint("Error: Adapter Initialization failed - PCIe BAR over 4GB.\n");
        return BRACKWEN_EXIT_ADAPTER;
    }
    if (opened == BRACKWEN_EXIT_RECOVERY_MODE) {
        std::printf("Error: Selected device is in recovery mode. Requested action is not available.\n");
        return BRACKWEN_EXIT_RECOVERY_MODE;
    }
    if (opened != BRACKWEN_EXIT_SUCCESS) {
        BRACKWEN_ERROR_LOG("InitializeDevice error", opened);
        std::printf("Error: Adapter Initialization failed.\n");
        return static_cast<std::uint32_t>(opened);
    }
    OXA_ADAPTER_HANDLE handle = VoskGetAdapterHandle(node);
    if (handle == nullptr) {
        std::printf("Error: Uninitialized Handle.\n");
        return BRACKWEN_EXIT_ADAPTER;
    }
    // Recovery mode can show in two ways: as a refused open, handled above, or as the firmware's
    // answer on an adapter that did open. The flag starts as false because CheckFirmwareMode does
    // not write it when the family has no such mode.
    bool recovery = false;
    const int mode = CheckFirmwareMode(handle, &recovery);
    if (mode != BRACKWEN_EXIT_SUCCESS) {
        BRACKWEN_ERROR_LOG("CheckFirmwareMode error", mode);
        std::printf("Error: Cannot get information about device mode.\n");
        return BRACKWEN_EXIT_GENERAL;
    }
    if (recovery) {
        std::printf("Error: Selected device is in recovery mode. Requested action is not available.\n");
        return BRACKWEN_EXIT_RECOVERY_MODE;
    }
    return RunAdapterAction(node, handle);
}

}  // namespace

std::uint32_t BrackwenGetInitFlags() { return g_initFlags; }
bool BrackwenIsDriverDebugMode() { return g_driverDebug; }

// Each kind of logging has its own environment variable. If the log file cannot be opened, the
// function returns before BRACKWEN_DEBUGLOG is looked at, so the console echo stays as it was.
int OpenDebugLogs() {
    char value[kEnvironmentValueSize] = {};
    // A non-null return is enough to ask for the log file; the text copied into value is not
    // examined.
    if (OxaGetEnvironmentVariable("TORQ_DEBUG_LOG", value, sizeof(value)) != nullptr) {
        if (OxaOpenDebugLogFile(kDebugLogFile) != OXA_SUCCESS) {
            std::fprintf(stderr, "Can't open debuglog file %s\n", kDebugLogFile);
            return BRACKWEN_EXIT_GENERAL;
        }
    }
    if (OxaGetEnvironmentVariable("BRACKWEN_DEBUGLOG", value, sizeof(value)) != nullptr) {
        // The text is read as hexadecimal and bit 0 turns the echo on: "1" and "3" do, "2" and
        // "10" do not. Text that does not start with a hex number gives 0.
        const unsigned long bits = std::strtoul(value, nullptr, 16);
        if ((bits & 1) != 0) {
            BrackwenSetConsoleEcho(true);
        }
    }
    return BRACKWEN_EXIT_SUCCESS;
}

void CloseDebugLogs() {
    BrackwenSetConsoleEcho(false);
    OxaCloseDebugLogFile();
}

// The comparison is unsigned, so a status with its top bit set counts as large and not as
// negative: 12 stays 12, while 0xC86A800F gives 255.
int BrackwenProcessExitCode(std::uint32_t result) {
    return result <= static_cast<std::uint32_t>(kLargestExitCode) ? static_cast<int>(result) : kLargestExitCode;
}

std::uint32_t ReportOsLayerFailure(OXA_STATUS status) {
    BRACKWEN_ERROR_LOG("OxaInitializeOsLayer error", status);
    if (status == BRACKWEN_OXA_INCORRECT_OS) {
        // The OS layer refuses an unsupported Windows before the tool's own
        // check can run: the tool names the system it found, as its check does.
        OXA_OS_TYPE osType = 0;
        (void)OxaIsSupportedOsVersion(&osType);
        PrintWrongOsError(osType);
        return BRACKWEN_EXIT_UNSUPPORTED_OS;
    }
    std::printf("OS layer initialization failed.\n");
    if (status == BRACKWEN_OXA_ACCESS_DENIED) {
        std::printf("Insufficient privileges. Please run this program from the Administrator account.\n");
    }
    return BRACKWEN_EXIT_GENERAL;
}

// Failed debug logs are announced and the run continues without them. The OS layer is different:
// BrackwenMain runs only after it has started, and otherwise ReportOsLayerFailure supplies the
// result.
int BrackwenProgramEntry(int argc, const char* const* argv) {
    if (OpenDebugLogs() != BRACKWEN_EXIT_SUCCESS) {
        std::printf("Cannot initialize Torq debug logs.\n");
    }
    std::uint32_t result = BRACKWEN_EXIT_GENERAL;
    OXA_OS_LAYER_OPTIONS options = {};
    options.DriverlessMode = OxaIsDriverlessModeRequested() ? 1 : 0;
    const OXA_STATUS started = OxaInitializeOsLayer(&options);
    if (started != OXA_SUCCESS) {
        result = ReportOsLayerFailure(started);
    } else {
        result = BrackwenMain(argc, argv);
    }
    // Both paths meet here, so a refused start of the OS layer also goes through the shut-down
    // steps. Flushing stdout first hands over the tool's buffered text before the layers are
    // closed.
    const int exitCode = BrackwenProcessExitCode(result);
    std::fflush(stdout);
    (void)OxaExitOsLayer();
    CloseDebugLogs();
    return exitCode;
}

// Holds the adapter list and the console library for the whole run, so RunCommandLine can return
// at any step without cleaning them up. The full 32-bit result is returned; the exit code worked
// out here serves the log message alone.
std::uint32_t BrackwenMain(int argc, const char* const* argv) {
    OXA_OS_TYPE osType = 0;
    if (!OxaIsSupportedOsVersion(&osType)) {
        PrintWrongOsError(osType);
        return BRACKWEN_EXIT_UNSUPPORTED_OS;
    }
    const OXA_STATUS console = ToviInitializeLibraryEx(0, 0);
    // A console library that does not start is logged and the run goes on.
    if (console != OXA_SUCCESS) {
        BRACKWEN_ERROR_LOG("ToviInitializeLibraryEx error", console);
    }
    VOSK_ADAPTER_LIST_ELEMENT* list = nullptr;
    const std::uint32_t result = RunCommandLine(argc, argv, &list);
    const int exitCode = BrackwenProcessExitCode(result);
    if (static_cast<std::uint32_t>(exitCode) != result) {
        // A library status does not fit a process exit code. Logged here,
        // while the console library still keeps the debug log file open.
        BrackwenDebugPrint("Exit status 0x%X; the process exits with %d.\n", result, exitCode);
    }
    // The list still has its null start value when RunCommandLine ended before the scan, for
    // instance on a refused command line.
    VoskFreeAdapterList(&list);
    (void)ToviUninitializeLibrary(0);
    return result;
}

void PrintWrongOsError(std::uint32_t osType) {
    static constexpr const char* kNames[] = {
        nullptr, "DOS", "32-bit EFI", "64-bit EFI", "Linux", "Windows(R) NT", "Windows(R)", "OS/2",
        "Windows(R) NT 4.0", "Windows(R) 2000", "Windows(R) XP", "Windows(R) XP 64-Bit Edition"};
    // Index 0 has no name and larger numbers have no entry, so both get the general text: 4 gives
    // "Linux", while 0 and 12 give "Unknown Operating System".
    const char* name = osType >= 1 && osType < std::size(kNames) ? kNames[osType] : "Unknown Operating System";
    std::printf("\nError: This version of %s cannot run on %s.\n", "Wickmor", name);
}

// Ids without a name of their own, such as 0 or 3, share the default text, so the result is never
// null and can go straight into a %s.
const char* GetFlashModuleName(std::uint32_t moduleId) {
    switch (moduleId) {
        case 1: return "PCIe Analog";
        case 2: return "PHY Analog";
        case 7: return "Option ROM";
        case 8: return "PE image";
        case 9: return "PHY Firmware";
        case 14: return "NVM";
        case 16: return "PHY PLL 0 Configuration";
        case 17: return "PHY 0 Configuration";
        case 18: return "PHY PLL 1 Configuration";
        case 19: return "PHY 1 Configuration";
        case 20: return "EMP image";
        default: return "Unsecured image";
    }
}

// Checks the manifest, then the public key, then the signature. Each later step runs only if the
// one before it succeeded, so at most one reason is printed before the verdict. The library status
// ends here; the caller sees 0 or 11.
int VerifyNvm(QUIL_ADAPTER_CTX* context, std::uint32_t moduleId) {
    (void)_QuilCheckOptionRomPointer(context, moduleId);   // informational only
    OXA_STATUS status = QuilVerifyModuleManifest(context, moduleId);
    if (status != OXA_SUCCESS) {
        std::printf("NVM header verification Error: %s.\n", StatusText(status));
    } else {
        status = QuilVerifyPublicKey(context, moduleId);
        if (status != OXA_SUCCESS) {
            std::printf("NVM RSA key verification Error: %s.\n", StatusText(status));
        } else {
            status = QuilVerifySignature(context, moduleId);
            if (status != OXA_SUCCESS) {
                std::printf("NVM RSA signature verification Error: %s.\n", StatusText(status));
            }
        }
    }
    if (status != OXA_SUCCESS) {
        std::printf("NVM Integrity verification FAILED.\n");
        return BRACKWEN_EXIT_VERIFY_FAILED;
    }
    std::printf("NVM Integrity verification PASSED.\n");
    return BRACKWEN_EXIT_SUCCESS;
}

int DumpVodrumHeaderFromNvm(QUIL_ADAPTER_CTX* context, std::uint32_t moduleId) {
    // The structure has no start values, so its fields may be read only after
    // QuilGetModuleManifest has reported success.
    VODRUM_HEADER header;
    const OXA_STATUS status = QuilGetModuleManifest(context, moduleId, &header);
    if (status != OXA_SUCCESS) {
        BRACKWEN_ERROR_LOG("QuilGetModuleManifest error", status);
        std::printf("Error: Unable to read secured NVM.\n");
        return BRACKWEN_EXIT_DUMP_FAILED;
    }
    std::printf("VODRUM Header:\n");
    std::printf("\t-moduleType\t0x%08X\n", header.moduleType);
    std::printf("\t-headerLen\t0x%08X\n", header.headerLen);
    std::printf("\t-headerVersion\t0x%08X\n", header.headerVersion);
    std::printf("\t-moduleID\t0x%08X\n", header.moduleID);
    std::printf("\t-moduleVendor\t0x%08X\n", header.moduleVendor);
    std::printf("\t-date\t\t0x%08X\n", header.date);
    std::printf("\t-size\t\t0x%08X\n", header.size);
    std::printf("\t-keySize\t0x%08X\n", header.keySize);
    std::printf("\t-modulusSize\t0x%08X\n", header.modulusSize);
    std::printf("\t-exponentSize\t0x%08X\n", header.exponentSize);
    std::printf("\t-lad_srev\t0x%08X\n", header.lad_srev);
    std::printf("\t-reserved\t0x%08X\n", header.reserved);
    std::printf("\t-lad_fw_entry_offset\t0x%08X\n", header.lad_fw_entry_offset);
    std::printf("\t-lad_fl_dev_offset\t0x%08X\n", header.lad_fl_dev_offset);
    // The 18 reserved words are printed as three rows of six. The conversions in the format and
    // the arguments r[0] to r[17] must be changed together.
    const std::uint32_t* r = header.reserved2;
    std::printf(
        "\t-reserved:\n\t0x%08X 0x%08X 0x%08X 0x%08X 0x%08X 0x%08X\n\t0x%08X 0x%08X 0x%08X 0x%08X 0x%08X "
        "0x%08X\n\t0x%08X 0x%08X 0x%08X 0x%08X 0x%08X 0x%08X\n",
        r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7], r[8], r[9], r[10], r[11], r[12], r[13], r[14], r[15], r[16],
        r[17]);
    return BRACKWEN_EXIT_SUCCESS;
}

// Takes the key from the same manifest record that the header dump reads, and prints the modulus
// and exponent bytes in the order in which the arrays hold them.
int DumpKeyFromNvm(QUIL_ADAPTER_CTX* context, std::uint32_t moduleId) {
    VODRUM_HEADER header;
    const OXA_STATUS status = QuilGetModuleManifest(context, moduleId, &header);
    if (status != OXA_SUCCESS) {
        BRACKWEN_ERROR_LOG("QuilGetModuleManifest error", status);
        std::printf("Error reading NVM:%s.\n", StatusText(status));
        return BRACKWEN_EXIT_DUMP_FAILED;
    }
    std::printf("Public Key:\n");
    std::printf("\tModulus (2048 bit):");
    for (std::uint32_t i = 0; i < VODRUM_KEY_BYTES; ++i) {
        // A new line starts before bytes 0, 32, 64 and so on, which gives 64 hex digits on a full
        // line.
        if (i % 32 == 0) {
            std::printf("\n\t");
        }
        std::printf("%02x", header.modulus[i]);
    }
    std::printf("\n");
    std::printf("\n\tExponent:\t");
    for (std::uint32_t i = 0; i < VODRUM_EXPONENT_BYTES; ++i) {
        std::printf("%02X", header.exponent[i]);
    }
    std::printf("\n");
    return BRACKWEN_EXIT_SUCCESS;
}

int CheckImageFileExists(const char* path) {
    if (path == nullptr) {
        return BRACKWEN_EXIT_IMAGE_FILE;
    }
    // Only a regular file is an image: a folder cannot be read as one, and
    // opening a FIFO or a device could wait for ever.
    struct stat status;
    // stat follows symbolic links, so a link to a regular file passes. It does not tell whether
    // the file may be read, which is why a trial open follows.
    if (::stat(path, &status) != 0 || !S_ISREG(status.st_mode)) {
        return BRACKWEN_EXIT_IMAGE_FILE;
    }
    std::FILE* file = OxaOpenFile(path, "r");
    if (file == nullptr) {
        return BRACKWEN_EXIT_IMAGE_FILE;
    }
    (void)OxaCloseFile(file);
    return BRACKWEN_EXIT_SUCCESS;
}

// Node, handle and location are checked in the order in which they are needed; a missing one is
// logged and gives 5 without a line being printed.
int PrintSingleAdapterInfo(VOSK_ADAPTER_NODE* node) {
    if (node == nullptr) {
        BRACKWEN_ERROR_LOG("Null Error: Empty adapter node. Expected data.\n", 0);
        return BRACKWEN_EXIT_GENERAL;
    }
    OXA_ADAPTER_HANDLE handle = VoskGetAdapterHandle(node);
    if (handle == nullptr) {
        BRACKWEN_ERROR_LOG("Null Error: Empty adapter handle. Expected data.\n", 0);
        return BRACKWEN_EXIT_GENERAL;
    }
    OXA_DEVICE_LOCATION* location = VoskGetAdapterLocation(node);
    if (location == nullptr) {
        BRACKWEN_ERROR_LOG("\nNull Error: DeviceLocation is NULL. Expected data.\n", 0);
        return BRACKWEN_EXIT_GENERAL;
    }
    int result = BRACKWEN_EXIT_SUCCESS;
    char branding[BRACKWEN_TEXT_SIZE] = "";
    std::uint32_t length = sizeof(branding);
    const OXA_STATUS status = OxaGetAdapterBrandingString(handle, branding, &length);
    // BRACKWEN_OXA_BUFFER_TOO_SMALL is not treated as a failure: the text that reached the buffer
    // is printed, ended by the zero written below. After another error the location line still
    // appears, but the result is 5.
    if (status != OXA_SUCCESS && status != BRACKWEN_OXA_BUFFER_TOO_SMALL) {
        BRACKWEN_ERROR_LOG("\nError: Failed to retrieve Branding String for current adapter.", status);
        result = BRACKWEN_EXIT_GENERAL;
    }
    branding[sizeof(branding) - 1] = '\0';
    const std::uint32_t word = location->LocationWord;
    // Numbers are padded to two digits: bus 24, device 0, function 3 appear as 24/00/03.
    std::printf("(B/D/F) %02d/%02d/%02d - %s\n", BrackwenLocationBus(word), BrackwenLocationDevice(word), BrackwenLocationFunction(word), branding);
    return result;
}
