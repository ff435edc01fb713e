/*
 * Builds, opens, queries and releases the list of devices the tool works on. QuorlGetDevicesList
 * groups adapter nodes into devices and hands each port its node. QuorlInitializeDevicesList then
 * narrows the list to the chosen device and opens its ports, and the option loops reach a device
 * through AdapterNode, the first of its ports that opened. That pointer stays null when no port
 * opened, and the option loops report such a device as not accessible. QuorlReleaseDevicesList
 * comes last and frees what the ports own. Where a loop goes on after a failure, the last failure
 * is the one returned.
 */
#include "tools/quorl/quorl_devices.h"

#include <cstdio>
#include <cstring>

#include "sdk/oxa/src/devicemodule_i.h"
#include "sdk/oxa/src/devicenames_i.h"
#include "sdk/oxa/src/strings.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"
#include "tools/quorl/lib/src/quorl_debug.h"
#include "tools/quorl/lib/src/quorl_fjelk_device.h"
#include "tools/quorl/lib/src/quorl_norl_device.h"
#include "tools/quorl/quorl_cmdline.h"

namespace {

constexpr const char* kDevicesSource = "quorl_devices";
// The one result that makes InitializePorts try a port a second time.
constexpr OXA_STATUS kPciResourcesExclusive = 0xC86A8027;
// Kept apart from other open failures so that the user is told the adapter is in use.
constexpr OXA_STATUS kAdapterInUse = 0xC86A201A;
// Includes the terminator, so a name shows at most 49 characters.
constexpr std::uint32_t kBrandingSize = 50;

// Read at each attempt, so a replacement counts from the next port opened, the retry included.
QUORL_INITIALIZE_ADAPTER g_initialize = VoskInitializeAdapter;

// Layout of a location word: bus in bits 0-7, device in 8-12, function in 13-15, segment in 24-31.
// For example 0x01002305 is segment 1, bus 5, device 3, function 1, printed as [01:005:03:01].
// Bits 16-23 are ignored.
std::uint32_t Segment(std::uint32_t word) { return (word >> 24) & 0xFF; }
std::uint32_t Bus(std::uint32_t word) { return word & 0xFF; }
std::uint32_t Device(std::uint32_t word) { return (word >> 8) & 0x1F; }
std::uint32_t Function(std::uint32_t word) { return (word >> 13) & 0x7; }

QUORL_DEVICE* DeviceOf(QUORL_LIST_ITEM* item) { return static_cast<QUORL_DEVICE*>(QuorlListGetItemData(item)); }

// Frees the nodes of the adapter list that no port took.
void FreeUnusedNodes(VOSK_ADAPTER_LIST_ELEMENT* head, const QUORL_LIST* devices) {
    // Elements are freed during the walk, so Next is read first. Afterwards the chain must not be
    // walked again, because a kept element may still point to a freed one.
    while (head != nullptr) {
        VOSK_ADAPTER_LIST_ELEMENT* next = head->Next;
        bool kept = false;
        for (QUORL_LIST_ITEM* d = QuorlListGetHead(devices); d != nullptr && !kept; d = QuorlListGetNextItem(d)) {
            // A node counts as taken when a port's Allocation is its address. The inner loops stop
            // at the first match.
            for (QUORL_LIST_ITEM* p = QuorlListGetHead(&DeviceOf(d)->Ports); p != nullptr && !kept;
                 p = QuorlListGetNextItem(p))
                kept = static_cast<QUORL_PORT*>(QuorlListGetItemData(p))->Allocation == &head->Node;
        }
        if (!kept) {
            if (head->Node.AdapterHandle != nullptr) (void)VoskReleaseAdapter(&head->Node);
            OxaFreeMemory(head, kDevicesSource, __LINE__);
        }
        head = next;
    }
}

// The options a device holds: the 100G table, or the 40G link modes.
void FreeOptions(QUORL_DEVICE* device) {
    // Type tells who owns the options, so it must match what Options holds. Every other type,
    // QUORL_OPTIONS_NONE included, goes to the link mode routine, so that one is also called for
    // devices whose options were never read.
    if (device->Type == QUORL_OPTIONS_TABLE) {
        OxaFreeMemory(device->Options, kDevicesSource, __LINE__);
        device->Options = nullptr;
        device->OptionsCount = 0;
    } else {
        _QuorlFjelkFreeLinkModes(device);
    }
}

// Initialises every port of the device; returns the last failure (or 0).
QUORL_STATUS InitializePorts(QUORL_DEVICE* device, const OXA_DEVICE_LOCATION& location, const char* name) {
    QUORL_STATUS status = QUORL_SUCCESS;
    const bool debugDriver = QuorlIsOptionPresent("debug_torq_driver");
    // The family check takes a pointer to a location it may write to, so it gets a copy and the
    // caller's location stays as it was.
    OXA_DEVICE_LOCATION familyLocation = location;
    const bool fjelk = _OxaModuleIsLocationSupported(&familyLocation, 5) != 0;
    // Starts the second check from the caller's location again, whatever the first did to the
    // copy.
    familyLocation = location;
    // The first family wins, so fjelk and norl are not both true and the flag choice below has no
    // overlap.
    const bool norl = !fjelk && _OxaModuleIsLocationSupported(&familyLocation, 7) != 0;
    // Cleared here and set by the first port that opens. It stays null if none does, which callers
    // take as a device that cannot be reached.
    device->AdapterNode = nullptr;
    for (QUORL_LIST_ITEM* item = QuorlListGetHead(&device->Ports); item != nullptr; item = QuorlListGetNextItem(item)) {
        auto* port = static_cast<QUORL_PORT*>(QuorlListGetItemData(item));
        if (port == nullptr) {
            QUORL_TRACE(kDevicesSource, "DwenkListGetItemData returned NULL");
            return QUORL_INVALID_PARAMETER;
        }
        const std::uint32_t word = port->AdapterNode->Location.LocationWord;
        QuorlDebugPrint(1, "Initialization for [%02d:%03d:%02d:%02d].\n", Segment(word), Bus(word), Device(word),
                        Function(word));
        // The first attempt uses 0x70001000 for fjelk, 0x60002000 for norl without
        // debug_torq_driver, and plain 0x60000000 for the rest.
        std::uint32_t flags = QUORL_INIT_FLAGS;
        if (fjelk) flags |= QUORL_INIT_STOP_OS_DRIVER | QUORL_INIT_BASE_DRIVER;
        else if (norl && !debugDriver) flags |= QUORL_INIT_FORCED_BASE_DRIVER;
        QuorlDebugPrint(1, "First initialization attempt. InitFlags: 0x%X\n", flags);
        OXA_STATUS result = g_initialize(flags, port->AdapterNode);
        if (result == kPciResourcesExclusive) {
            // The retry swaps the base driver flag for the forced one, so 0x70001000 becomes
            // 0x70002000. Other ports, and fjelk ports under debug_torq_driver, are tried again
            // with unchanged flags.
            if (fjelk && !debugDriver) flags = (flags & ~QUORL_INIT_BASE_DRIVER) | QUORL_INIT_FORCED_BASE_DRIVER;
            QuorlDebugPrint(1, "Second initialization attempt. InitFlags: 0x%X\n", flags);
            result = g_initialize(flags, port->AdapterNode);
        }
        if (result != 0) {
            QUORL_TRACE_STATUS(kDevicesSource, "VoskInitializeAdapter returned", result);
            device->DeviceStatus = 3;
            std::printf("Cannot initialize port: [%02d:%03d:%02d:%02d] %s\n", Segment(word), Bus(word), Device(word),
                        Function(word), name);
            port->PortStatus = 3;
            QuorlSetDeviceStatus(&device->DeviceStatus, 3);
            // The loop goes on to the next port, so one that fails does not keep the others from
            // being opened. A later failure replaces this status, but a later success does not
            // clear it.
            status = result == kAdapterInUse ? QUORL_ADAPTER_IN_USE : QUORL_CANNOT_INITIALIZE;
            continue;
        }
        QuorlDebugPrint(1, "Initialization flow passed successfully. InitFlags: 0x%X\n", flags);
        port->PortStatus = 1;
        QuorlSetDeviceStatus(&device->DeviceStatus, 1);
        if (device->AdapterNode == nullptr) device->AdapterNode = port->AdapterNode;
    }
    return status;
}

}  // namespace

void QuorlSetAdapterInitializer(QUORL_INITIALIZE_ADAPTER initialize) {
    g_initialize = initialize != nullptr ? initialize : VoskInitializeAdapter;
}

// Device and function bits are left out on purpose, so the functions of one card compare equal:
// 0x0005 and 0x2005 are functions 0 and 1 on bus 5 and match.
bool QuorlIsSameAdapter(std::uint32_t locationA, std::uint32_t locationB) {
    return Segment(locationA) == Segment(locationB) && Bus(locationA) == Bus(locationB);
}

// Index 0 is the first element. The walk starts at the head on each call, and an empty list or an
// index past the end gives null.
VOSK_ADAPTER_NODE* QuorlGetAdapterListItem(VOSK_ADAPTER_LIST_ELEMENT* first, std::uint32_t index) {
    VOSK_ADAPTER_LIST_ELEMENT* element = first;
    for (std::uint32_t i = 0; element != nullptr && i < index; ++i) element = element->Next;
    return element != nullptr ? &element->Node : nullptr;
}

// A node is supported when either family's table lists it. Null is not supported.
bool QuorlIsDeviceSupported(VOSK_ADAPTER_NODE* node) {
    QuorlTraceEntry("QuorlIsDeviceSupported");
    if (node == nullptr) return false;
    return QuorlIsNodeInTable(_QuorlFjelkGetSupportedDevicesTable(), node) ||
           QuorlIsNodeInTable(_QuorlNorlGetSupportedDevicesTable(), node);
}

// Fills the list with one device per run of supported nodes on the same segment and bus. Only
// neighbours are compared, so the functions of a card must follow one another in the adapter list.
// With supported nodes on buses 3, 3 and 4 the result is a device with two ports and one with a
// single port.
QUORL_STATUS QuorlGetDevicesList(QUORL_LIST* devices) {
    QuorlTraceEntry("QuorlGetDevicesList");
    if (devices == nullptr) return QUORL_INVALID_PARAMETER;
    VOSK_ADAPTER_LIST_ELEMENT* head = nullptr;
    const OXA_STATUS generated = VoskGenerateAdapterList(VOSK_SCAN_SUPPORTED_BY_FAMILY, 0, &head);
    if (generated != 0) {
        // Finding no adapter is reported under its own status, apart from a scan that failed.
        if (generated == OxaMakeCode(3, 11, 0x7016, "Adapter list was not generated")) return QUORL_NO_ADAPTERS;
        QUORL_TRACE_STATUS(kDevicesSource, "VoskGenerateAdapterList error", generated);
        return QUORL_CANNOT_ACCESS_ADAPTER;
    }
    QUORL_STATUS status = QUORL_SUCCESS;
    const std::uint32_t count = VoskGetAdapterCount(head);
    std::uint32_t previous = 0;
    bool first = true;
    for (std::uint32_t i = 0; i < count && status == QUORL_SUCCESS; ++i) {
        VOSK_ADAPTER_NODE* node = QuorlGetAdapterListItem(head, i);
        if (node == nullptr) {
            QUORL_TRACE(kDevicesSource, "QuorlGetAdapterListItem returned NULL");
            status = QUORL_CANNOT_ACCESS_ADAPTER;
            break;
        }
        // Skipped nodes do not update previous, so an unsupported function in the middle of a card
        // does not split it.
        if (!QuorlIsDeviceSupported(node)) continue;
        const std::uint32_t word = node->DeviceData.DeviceInfo.Location.LocationWord;
        if (first || !QuorlIsSameAdapter(previous, word)) {
            QUORL_DEVICE record;
            // Zeroing leaves AdapterNode and Options null and the port list empty, so a device can
            // be released even if it was never initialised.
            std::memset(&record, 0, sizeof(record));
            status = QuorlListAddItemData(devices, &record, sizeof(record));
            if (status != QUORL_SUCCESS) {
                QUORL_TRACE_STATUS(kDevicesSource, "QuorlListAddItemData error", status);
                break;
            }
        }
        first = false;
        previous = word;
        // The same node is stored as the port's adapter and as its allocation. The allocation is
        // what FreeUnusedNodes matches and what QuorlReleaseDevice frees.
        const QUORL_PORT port = {node, node, 0};
        // The tail is the device just added or the one the previous port went to, so the port
        // lands in its own group.
        status = QuorlListAddItemData(&DeviceOf(QuorlListGetTail(devices))->Ports, &port, sizeof(port));
        if (status != QUORL_SUCCESS) QUORL_TRACE_STATUS(kDevicesSource, "QuorlListAddItemData error", status);
    }
    // Reached after a failed step as well, so nodes that got no port are still released. From here
    // on each remaining node belongs to its port.
    FreeUnusedNodes(head, devices);
    return status;
}

// Opens the ports of device nic, counted from 1, and drops the other devices from the list; 0
// keeps and opens them all. Some failures end the walk at once, while a failed driver check, port
// or recovery check is noted and the walk goes on.
QUORL_STATUS QuorlInitializeDevicesList(QUORL_LIST* devices, std::uint32_t nic) {
    QuorlTraceEntry("QuorlInitializeDevicesList");
    if (devices == nullptr) {
        QUORL_TRACE(kDevicesSource, "Invalid input parameters error");
        return QUORL_INVALID_PARAMETER;
    }
    // Checked before the walk, so a number out of range leaves the list untouched.
    if (nic > QuorlListGetCount(devices)) return QUORL_INVALID_ADAPTER;
    QUORL_STATUS status = QUORL_SUCCESS;
    std::uint32_t index = 0;
    QUORL_LIST_ITEM* item = QuorlListGetHead(devices);
    while (item != nullptr) {
        // Read now because the item may be removed below.
        QUORL_LIST_ITEM* next = QuorlListGetNextItem(item);
        // Counts positions in the list as it was on entry, so removals do not shift it. With nic 2
        // of three devices, 1 and 3 are released and 2 is kept.
        ++index;
        QUORL_DEVICE* device = DeviceOf(item);
        if (device == nullptr) {
            QUORL_TRACE(kDevicesSource, "QuorlListGetItemData returned NULL");
            return QUORL_INVALID_PARAMETER;
        }
        if (nic != 0 && nic != index) {
            (void)QuorlReleaseDevice(device);
            (void)QuorlListRemoveItem(devices, item);
            item = next;
            continue;
        }
        QUORL_STATUS r = QuorlInitializeTdiFunctions(device);
        if (r != QUORL_SUCCESS) {
            QUORL_TRACE_STATUS(kDevicesSource, "QuorlInitializeTdiFunctions status", r);
            return r;
        }
        OXA_DEVICE_LOCATION location;
        std::memset(&location, 0, sizeof(location));
        r = QuorlGetPciLocation(device, &location);
        if (r != QUORL_SUCCESS) {
            QUORL_TRACE_STATUS(kDevicesSource, "QuorlGetPciLocation status", r);
            return r;
        }
        char name[kBrandingSize] = {};
        std::uint32_t size = sizeof(name);
        (void)OxaGetBrandingStringFromLocation(&location, name, &size);
        // The result of the name call is ignored; the zeroed buffer and this terminator keep the
        // name printable either way.
        name[sizeof(name) - 1] = '\0';
        const std::uint32_t word = location.LocationWord;
        r = QuorlCheckDriverCapability(device);
        // QUORL_NOT_IMPLEMENTED counts as a pass, here and in the recovery check below.
        if (r != QUORL_SUCCESS && r != QUORL_NOT_IMPLEMENTED) {
            QUORL_TRACE_STATUS(kDevicesSource, "QuorlCheckDriverCapability status", r);
            std::printf("Not supported base driver: [%02u:%03u:%02u:%02u] %s\n", Segment(word), Bus(word), Device(word),
                        Function(word), name);
            // The device stays in the list with its ports unopened and AdapterNode null, so the
            // option loops later skip it.
            status = r;
            item = next;
            continue;
        }
        r = InitializePorts(device, location, name);
        // A port item without data ends the walk; a port that cannot be opened only sets the
        // status.
        if (r == QUORL_INVALID_PARAMETER) return r;
        if (r != QUORL_SUCCESS) status = r;
        // The recovery check is made only on a device with at least one open port.
        if (device->AdapterNode != nullptr) {
            r = QuorlCheckFwRecoveryMode(device);
            if (r == QUORL_RECOVERY_MODE) {
                const std::uint32_t node = device->AdapterNode->Location.LocationWord;
                std::printf("Device in recovery: [%02d:%03d:%02d:%02d] %s\n", Segment(node), Bus(node), Device(node),
                            Function(node), name);
                status = QUORL_RECOVERY_MODE;
            } else if (r != QUORL_SUCCESS && r != QUORL_NOT_IMPLEMENTED) {
                QUORL_TRACE_STATUS(kDevicesSource, "QuorlGetFwRecoveryMode returned status", r);
                status = r;
            }
        }
        item = next;
    }
    return status;
}

// Merges one more result into a status. 1 and 3 in either order give 2, and 2 stays 2 when another
// 1 or 3 arrives; any other pair simply takes the new result. So 1, 3, 1 ends as 2, and a status
// of 0 becomes the first result.
void QuorlSetDeviceStatus(std::uint32_t* status, std::uint32_t result) {
    QuorlTraceEntry("QuorlSetDeviceStatus");
    if (status == nullptr) return;
    const std::uint32_t old = *status;
    if ((old == 1 && result == 3) || (old == 2 && (result == 1 || result == 3)) || (old == 3 && result == 1)) *status = 2;
    else *status = result;
}

// Reads the options of each device that can be reached. One that cannot, or that fails, sets the
// returned status without stopping the rest.
QUORL_STATUS QuorlGetDevicesOptions(QUORL_LIST* devices, std::uint32_t printFlag) {
    QuorlTraceEntry("QuorlGetDevicesOptions");
    QUORL_STATUS status = QUORL_SUCCESS;
    for (QUORL_LIST_ITEM* item = QuorlListGetHead(devices); item != nullptr; item = QuorlListGetNextItem(item)) {
        QUORL_DEVICE* device = DeviceOf(item);
        // Set before the checks, so a skipped device still has a type and a description to print.
        device->Type = QUORL_OPTIONS_NONE;
        (void)OxaStringCopy(device->Description, sizeof(device->Description), "N/A", 3);
        if (device->AdapterNode == nullptr) {
            QUORL_TRACE(kDevicesSource, "Device cannot be accessed.");
            status = QUORL_CANNOT_ACCESS_ADAPTER;
            continue;
        }
        QUORL_STATUS r = QuorlCheckFwRecoveryMode(device);
        if (r != QUORL_SUCCESS) {
            QUORL_TRACE_STATUS(kDevicesSource, "QuorlCheckFwRecoveryMode status", r);
            status = r;
            continue;
        }
        r = QuorlGetOptions(device, printFlag);
        if (r != QUORL_SUCCESS) {
            QUORL_TRACE_STATUS(kDevicesSource, "QuorlGetOptions status", r);
            status = r;
        }
    }
    return status;
}

// Applies the option to the devices in turn. Those without an open adapter or with a failed
// recovery check are skipped.
QUORL_STATUS QuorlSetDevicesOption(QUORL_LIST* devices, const char* option) {
    QuorlTraceEntry("QuorlSetDevicesOption");
    QUORL_STATUS status = QUORL_SUCCESS;
    for (QUORL_LIST_ITEM* item = QuorlListGetHead(devices); item != nullptr; item = QuorlListGetNextItem(item)) {
        QUORL_DEVICE* device = DeviceOf(item);
        if (device->AdapterNode == nullptr) {
            QUORL_TRACE(kDevicesSource, "Device cannot be accessed.");
            status = QUORL_CANNOT_ACCESS_ADAPTER;
            continue;
        }
        QUORL_STATUS r = QuorlCheckFwRecoveryMode(device);
        if (r != QUORL_SUCCESS) {
            QUORL_TRACE_STATUS(kDevicesSource, "QuorlCheckFwRecoveryMode status", r);
            status = r;
            continue;
        }
        r = QuorlSetPortOption(device, option);
        if (r == QUORL_SUCCESS) {
            std::printf("New configuration was set: %s\n", option);
            std::printf("Restart the system to apply the changes.\n");
        } else if (r == QUORL_SAME_OPTION) {
            std::printf("The same port option has been selected - no change is needed.\n");
        }
        // Unlike the skips above, this ends the loop at once. QUORL_SAME_OPTION takes this way
        // too, and the caller has to treat it as no change.
        if (r != QUORL_SUCCESS) {
            QUORL_TRACE_STATUS(kDevicesSource, "QuorlSetPortOption status", r);
            return r;
        }
    }
    return status;
}

// Frees what the device holds but not the device itself, which goes with its list item. Null
// counts as released.
QUORL_STATUS QuorlReleaseDevice(QUORL_DEVICE* device) {
    QuorlTraceEntry("QuorlReleaseDevice");
    if (device == nullptr) return QUORL_SUCCESS;
    QUORL_STATUS status = QUORL_SUCCESS;
    FreeOptions(device);
    for (QUORL_LIST_ITEM* item = QuorlListGetHead(&device->Ports); item != nullptr; item = QuorlListGetNextItem(item)) {
        auto* port = static_cast<QUORL_PORT*>(QuorlListGetItemData(item));
        if (port == nullptr) continue;
        // Only a port with a handle needs closing. This comes before the free because the adapter
        // node lies in the port's allocation, and a failed close is noted while the memory is
        // still freed.
        if (VoskGetAdapterHandle(port->AdapterNode) != nullptr && VoskReleaseAdapter(port->AdapterNode) != 0)
            status = QUORL_CANNOT_RELEASE;
        OxaFreeMemory(port->Allocation, kDevicesSource, __LINE__);
        port->Allocation = nullptr;
        port->AdapterNode = nullptr;
    }
    // It pointed into one of the allocations just freed.
    device->AdapterNode = nullptr;
    (void)QuorlListFree(&device->Ports);
    return status;
}

// Releases each device before the list that holds them. A failure does not stop the others, and an
// empty list gives success.
QUORL_STATUS QuorlReleaseDevicesList(QUORL_LIST* devices) {
    QuorlTraceEntry("QuorlReleaseDevicesList");
    QUORL_STATUS status = QUORL_SUCCESS;
    QUORL_LIST_ITEM* item = QuorlListGetHead(devices);
    while (item != nullptr) {
        QUORL_LIST_ITEM* next = QuorlListGetNextItem(item);
        const QUORL_STATUS r = QuorlReleaseDevice(DeviceOf(item));
        if (r != QUORL_SUCCESS) status = r;
        item = next;
    }
    (void)QuorlListFree(devices);
    return status;
}
