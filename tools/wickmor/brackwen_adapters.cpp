/*
 * Opens adapters and reads what the tool shows about them. InitializeDevice turns the library's
 * open statuses into the tool's exit codes and, where device memory is held exclusively, may try
 * once more through the base driver. After a successful open, CheckFirmwareMode tells whether the
 * adapter is in recovery mode, and that answer decides how much GetDeviceParameters reads.
 * PrintAdapters takes the listed adapters through this chain one at a time and prints the
 * collected rows as a table. The starting init flags and the driver-debug state come from the main
 * flow and must be set beforehand.
 */
#include "tools/wickmor/brackwen_adapters.h"

#include <cstdio>
#include <cstring>

#include "sdk/oxa/src/devicemodule_i.h"
#include "sdk/oxa/src/devicenames_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/oxaflash.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxalibrary.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"
#include "tools/wickmor/brackwen.h"
#include "tools/wickmor/brackwen_cmdline.h"

namespace {

// Adapter-layer statuses the initialisation tells apart.
constexpr OXA_STATUS kMemoryExclusive = 0xC86A8027;
constexpr OXA_STATUS kBarAbove4Gb = 0xC86A8028;
// This status and the next both become BRACKWEN_EXIT_RECOVERY_MODE.
constexpr OXA_STATUS kRecoveryMode = 0xC86A2059;
constexpr OXA_STATUS kRecoveryModePfContext = 0xC86A205D;
// This status and the next share one message and BRACKWEN_EXIT_BASE_DRIVER.
constexpr OXA_STATUS kNoDriverConnection = 0xC86A2015;
constexpr OXA_STATUS kBaseDriverNotFound = 0xC86A2050;

// Init-flag changes for forced base-driver mode.
constexpr std::uint32_t kInitFlagCleared = 0x1000;
// Set in the same step that clears 0x1000, so the default flags 0x68001820 become 0x68002820.
constexpr std::uint32_t kInitFlagForceBaseDriver = 0x2000;

// Family modules with their own rules.
constexpr int kModule1G = 0;
constexpr int kModule10G = 3;
constexpr int kModule40G = 5;
constexpr int kModule100G = 7;

// Base-driver capability record: byte 4 bit 0x02 means secure boot and
// iomem=strict are supported.
constexpr std::uint32_t kCapabilityRecordSize = 16;
constexpr std::uint32_t kCapabilityByte = 4;
constexpr std::uint8_t kCapabilitySecureBoot = 0x02;


// Gives -1 for a missing location or one without a module, because 0 is a real module number,
// kModule1G. As -1 equals none of the kModule constants, the callers then apply their general
// rule.
int FamilyModule(OXA_DEVICE_LOCATION* location) {
    OXA_MODULE_NUMBER module = 0;
    if (location == nullptr || !_OxaFindModuleForLocation(location, &module)) {
        return -1;
    }
    return static_cast<int>(module);
}

// Other values, among them 0, 3 and 5, do not count as recovery mode.
bool IsRecoveryModeValue(std::uint32_t mode) { return mode == 1 || mode == 2 || mode == 4 || mode == 6; }

// Cuts a long text to fit and still ends it with a zero, provided size is not 0. The text is
// passed as an argument, so a percent sign in it is not read as a format.
void CopyText(char* destination, std::size_t size, const char* text) {
    std::snprintf(destination, size, "%s", text);
}

}  // namespace

int InitializeDevice(VOSK_ADAPTER_NODE* node) {
    std::uint32_t flags = BrackwenGetInitFlags();
    OXA_DEVICE_LOCATION* location = VoskGetAdapterLocation(node);
    const std::uint32_t word = location != nullptr ? location->LocationWord : 0;
    BrackwenDebugPrint("Basic initialization attempt for [%02d:%03d:%02d:%02d].\n", BrackwenLocationSegment(word), BrackwenLocationBus(word),
                       BrackwenLocationDevice(word), BrackwenLocationFunction(word));
    const int module = FamilyModule(location);
    // 100G adapters are sent through the base driver from the first attempt on. In driver-debug
    // mode the Torq driver is used, so the flags stay as the main flow set them.
    if (module == kModule100G && !BrackwenIsDriverDebugMode()) {
        flags = (flags & ~kInitFlagCleared) | kInitFlagForceBaseDriver;
    }
    BrackwenDebugPrint("First initialization attempt. InitFlags: 0x%X\n", flags);
    OXA_STATUS status = VoskInitializeAdapter(flags, node);
    if (status == kBarAbove4Gb) {
        return BRACKWEN_EXIT_BAR_ABOVE_4GB;
    }
    if (status == kRecoveryMode || status == kRecoveryModePfContext) {
        return BRACKWEN_EXIT_RECOVERY_MODE;
    }
    if (status == kNoDriverConnection || status == kBaseDriverNotFound) {
        std::printf("Error: Communication with base driver failed. Please verify that the base driver is present.\n");
        return BRACKWEN_EXIT_BASE_DRIVER;
    }
    // kMemoryExclusive is let through, because a second attempt below may still open the adapter.
    if (status != OXA_SUCCESS && status != kMemoryExclusive) {
        BrackwenDebugPrint("VoskInitializeAdapter error [0x%X]\n", status);
        return BRACKWEN_EXIT_ADAPTER;
    }

    int result = BRACKWEN_EXIT_SUCCESS;
    std::uint8_t* capabilities = nullptr;
    if (status == kMemoryExclusive) {
        bool secondAttempt = false;
        if (BrackwenIsDriverDebugMode()) {
            BrackwenDebugPrint("Tool uses Torq driver. Forcing base driver mode is not available.\n");
            BrackwenDebugPrint("VoskInitializeAdapter error [0x%X]\n", status);
            return BRACKWEN_EXIT_ADAPTER;
        }
        // 1G and 10G adapters are tried again only if their base driver reports the needed
        // feature. The others, including the -1 of an unknown family, are tried again without
        // asking.
        if (module != kModule1G && module != kModule10G) {
            secondAttempt = true;
        } else {
            BrackwenDebugPrint("Limited flash access detected. Check base driver capabilities.\n");
            capabilities = static_cast<std::uint8_t*>(OxaAllocateMemory(kCapabilityRecordSize, __FILE__, __LINE__));
            if (capabilities == nullptr) {
                BRACKWEN_ERROR_LOG("OxaAllocateMemory error", 0);
                return BRACKWEN_EXIT_OUT_OF_MEMORY;
            }
            // The location is not null here, since FamilyModule gives 0 or 3 only for a location
            // it could look up. The call gets a copy, so it cannot change the node's location
            // through this pointer.
            OXA_DEVICE_LOCATION copy = *location;
            const OXA_STATUS read = OxaGetBaseDriverCapabilities(&copy, capabilities, kCapabilityRecordSize);
            // The record is looked at only after a successful read. A byte 4 of 0x06 has bit 0x02
            // set and allows the second attempt; 0x05 does not.
            if (read == OXA_SUCCESS && (capabilities[kCapabilityByte] & kCapabilitySecureBoot) != 0) {
                BrackwenDebugPrint(
                    "Base driver supports secure boot and iomem=strict features. Force initialization with base "
                    "driver.\n");
                secondAttempt = true;
            } else {
                if (read != OXA_SUCCESS) {
                    BRACKWEN_ERROR_LOG("OxaGetBaseDriverCapabilities error", read);
                    BrackwenDebugPrint("Base driver capabilities are not available.\n");
                } else {
                    BrackwenDebugPrint("Base driver does not allow to access the device via registers.\n");
                }
                std::printf(
                    "Error: The adapter (location:[%02d:%02d:%02d]) cannot be initialized due to inaccessible "
                    "device memory. Update the device driver and reboot the system before running this utility "
                    "again. Consult the utility documentation for more information.\n",
                    BrackwenLocationBus(word), BrackwenLocationDevice(word), BrackwenLocationFunction(word));
                result = BRACKWEN_EXIT_ADAPTER;
            }
        }
        if (secondAttempt) {
            flags = (flags & ~kInitFlagCleared) | kInitFlagForceBaseDriver;
            BrackwenDebugPrint("Second initialization attempt. InitFlags: 0x%X\n", flags);
            status = VoskInitializeAdapter(flags, node);
            // There is no third attempt: a status other than success becomes
            // BRACKWEN_EXIT_ADAPTER, even one that had its own exit code the first time.
            if (status != OXA_SUCCESS) {
                BRACKWEN_ERROR_LOG("VoskInitializeAdapter error", status);
                result = BRACKWEN_EXIT_ADAPTER;
            }
        }
    }
    // The pointer is null here unless a 1G or 10G adapter had its capability record read.
    OxaFreeMemory(capabilities, __FILE__, __LINE__);
    if (result == BRACKWEN_EXIT_SUCCESS) {
        BrackwenDebugPrint("Initialization flow passed successfully. InitFlags: 0x%X\n", flags);
    }
    return result;
}

// Writes recovery only when the firmware reported a mode, so the caller must set it to false
// first. The return value says whether the question could be settled, not whether the adapter is
// in recovery mode.
int CheckFirmwareMode(OXA_ADAPTER_HANDLE handle, bool* recovery) {
    std::uint32_t mode = 0;
    const OXA_STATUS status = OxaGetFirmwareRecoveryMode(handle, &mode);
    if (status == BRACKWEN_OXA_NOT_IMPLEMENTED) {
        return BRACKWEN_EXIT_SUCCESS;   // the family has no recovery mode
    }
    if (status != OXA_SUCCESS) {
        BRACKWEN_ERROR_LOG("OxaGetFirmwareRecoveryMode error", status);
        return BRACKWEN_EXIT_GENERAL;
    }
    *recovery = IsRecoveryModeValue(mode);
    return BRACKWEN_EXIT_SUCCESS;
}

// The caller provides BRACKWEN_ENA_SIZE bytes for ena and BRACKWEN_TEXT_SIZE for branding and mac,
// with placeholder texts in them, because ena and mac are left alone when there is nothing to
// report. In recovery mode the flash modules and the MAC address are not queried; the branding
// string is read in either mode.
int GetDeviceParameters(OXA_ADAPTER_HANDLE handle, bool recovery, char* ena, char* branding, char* mac) {
    if (handle == nullptr || ena == nullptr || branding == nullptr || mac == nullptr) {
        return BRACKWEN_EXIT_GENERAL;
    }
    if (recovery) {
        CopyText(ena, BRACKWEN_ENA_SIZE, "REC");
    } else {
        // The first signed module decides whether the flash is protected.
        for (std::uint32_t id = 0; id < BRACKWEN_MODULE_ID_COUNT; ++id) {
            if (OxaIsFlashModuleSupported(handle, id) && OxaIsFlashModuleSigned(handle, id)) {
                // Mode 0 means YES. The blank after NO fills the three-character ENA column.
                // Without a signed module nothing is written, and the row shows the caller's N/A.
                CopyText(ena, BRACKWEN_ENA_SIZE, OxaGetFlashProtectionMode(handle) == 0 ? "YES" : "NO ");
                break;
            }
        }
        std::uint8_t address[6] = {};
        const OXA_STATUS status = OxaReadAdapterMacAddress(handle, address);
        // A MAC address that cannot be read is logged but does not fail the adapter; its row keeps
        // the dashes.
        if (status != OXA_SUCCESS) {
            BRACKWEN_ERROR_LOG("OxaReadAdapterMacAddress error", status);
        } else {
            std::snprintf(mac, BRACKWEN_TEXT_SIZE, "%02X%02X%02X%02X%02X%02X", address[0], address[1], address[2],
                          address[3], address[4], address[5]);
        }
    }
    std::uint32_t length = BRACKWEN_TEXT_SIZE;
    const OXA_STATUS status = OxaGetAdapterBrandingString(handle, branding, &length);
    if (status != OXA_SUCCESS && status != BRACKWEN_OXA_BUFFER_TOO_SMALL) {
        BRACKWEN_ERROR_LOG("OxaGetAdapterBrandingString error", status);
        return BRACKWEN_EXIT_GENERAL;
    }
    branding[BRACKWEN_TEXT_SIZE - 1] = '\0';
    return BRACKWEN_EXIT_SUCCESS;
}

// Collects the rows in one block and prints them after the loop, so messages printed while
// adapters are opened appear above the table and not between its rows.
int PrintAdapters(VOSK_ADAPTER_LIST_ELEMENT* list) {
    const std::uint32_t count = VoskGetAdapterCount(list);
    // An empty list still asks for one row, which avoids a request for 0 bytes; the table is then
    // just its heading.
    const std::uint32_t rows = count != 0 ? count : 1;
    char* lines = static_cast<char*>(OxaAllocateMemory(rows * BRACKWEN_LINE_SIZE, __FILE__, __LINE__));
    if (lines == nullptr) {
        BRACKWEN_ERROR_LOG("OxaAllocateMemory error", 0);
        return BRACKWEN_EXIT_OUT_OF_MEMORY;
    }
    int result = BRACKWEN_EXIT_SUCCESS;
    // Holds the adapter most recently found in recovery mode, so the test below affects functions
    // that come after it in the list.
    bool haveReference = false;
    std::uint32_t referenceWord = 0;
    std::uint32_t built = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        VOSK_ADAPTER_NODE* node = VoskGetAdapterFromList(list, static_cast<std::int32_t>(i));
        VOSK_DEVICE_DATA* data = VoskGetAdapterDeviceInfo(node);
        OXA_DEVICE_LOCATION* location = VoskGetAdapterLocation(node);
        int status = BRACKWEN_EXIT_SUCCESS;
        char mac[BRACKWEN_TEXT_SIZE] = "------------";
        char branding[BRACKWEN_TEXT_SIZE] = "------------";
        char ena[BRACKWEN_ENA_SIZE] = "N/A";
        const int module = FamilyModule(location);
        const std::uint32_t word = location != nullptr ? location->LocationWord : 0;

        // 40G and 100G functions beside an adapter in recovery mode stay closed.
        const bool besideRecovery = haveReference && (module == kModule40G || module == kModule100G) &&
                                    BrackwenLocationSegment(word) == BrackwenLocationSegment(referenceWord) && BrackwenLocationBus(word) == BrackwenLocationBus(referenceWord);
        if (!besideRecovery) {
            const int opened = InitializeDevice(node);
            // This ends the whole listing without a table, so the row block is freed here. Other
            // open failures still give the adapter a row, with the placeholders in it.
            if (opened == BRACKWEN_EXIT_BAR_ABOVE_4GB) {
                std::printf(
                    "Tool initialization failed. One or more devices have a PCIe BAR over 4GB address threshold "
                    "accessible by this tool.\n");
                BrackwenDebugPrint("Error: Adapter Initialization failed - PCIe BAR over 4GB.\n");
                OxaFreeMemory(lines, __FILE__, __LINE__);
                return BRACKWEN_EXIT_ADAPTER;
            }
            if (opened != BRACKWEN_EXIT_SUCCESS) {
                BRACKWEN_ERROR_LOG("InitializeDevice error", opened);
                BrackwenDebugPrint("Error: Adapter Initialization failed.\n");
                status = opened;
            }
            OXA_ADAPTER_HANDLE handle = VoskGetAdapterHandle(node);
            if (opened == BRACKWEN_EXIT_SUCCESS && handle != nullptr) {
                bool recovery = false;
                const int mode = CheckFirmwareMode(handle, &recovery);
                if (mode != BRACKWEN_EXIT_SUCCESS) {
                    BRACKWEN_ERROR_LOG("CheckFirmwareMode error", mode);
                    result = BRACKWEN_EXIT_GENERAL;
                    break;   // the adapter is released with the list
                }
                status = GetDeviceParameters(handle, recovery, ena, branding, mac);
                if (recovery) {
                    haveReference = true;
                    referenceWord = word;
                }
            }
        }

        char* line = lines + built * BRACKWEN_LINE_SIZE;
        if (location != nullptr && data != nullptr) {
            const std::uint8_t* header = data->ConfigurationHeader;
            // PCI configuration space stores the low byte first: bytes 34 12 give vendor 0x1234.
            const unsigned vendorId = header[0] | header[1] << 8;
            const unsigned deviceId = header[2] | header[3] << 8;
            std::snprintf(line, BRACKWEN_LINE_SIZE, "%2d) %03d/%02d/%02d %04X-%04X %s %s %s", static_cast<int>(i + 1), BrackwenLocationBus(word),
                          BrackwenLocationDevice(word), BrackwenLocationFunction(word), vendorId, deviceId, mac, ena, branding);
        } else {
            std::snprintf(line, BRACKWEN_LINE_SIZE, "%2d) %02d/%02d/%02d %04X-%04X %s %s %s", static_cast<int>(i + 1), 0, 0, 0, 0, 0,
                          mac, "NO ", "READ ERROR");
        }
        // Cuts the row to the printed width. The index must stay below BRACKWEN_LINE_SIZE, or the
        // zero would land in the next row.
        line[BRACKWEN_LINE_PRINTED] = '\0';
        ++built;

        // The last failure is kept, and a good adapter after it does not reset it. RunCommandLine
        // goes on to the NIC action only if the result is still BRACKWEN_EXIT_SUCCESS.
        if (status != BRACKWEN_EXIT_SUCCESS) {
            result = status;
        }
        // Also reached for adapters that did not open or were passed over beside one in recovery
        // mode.
        if (VoskReleaseAdapter(node) != OXA_SUCCESS) {
            BRACKWEN_ERROR_LOG("VoskReleaseAdapter error", 1);
        }
    }

    std::printf("\nNIC B/D/F     Ven-Dev   MAC          ENA Branding string\n");
    std::printf("=== ========= ========= ============ === ======================================\n");
    // Counts the rows built and not the adapters listed: after a failed mode check, the adapter
    // concerned and those behind it have no row.
    for (std::uint32_t i = 0; i < built; ++i) {
        std::printf("%s\n", lines + i * BRACKWEN_LINE_SIZE);
    }
    OxaFreeMemory(lines, __FILE__, __LINE__);
    return result;
}
