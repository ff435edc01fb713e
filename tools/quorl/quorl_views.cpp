/*
 * Prints the device list in its different forms: two tables, the port options, and a plain dump of
 * the fields. The tables number devices from 1 in list order, which is the number the nic option
 * takes while the list is complete. Text such as connector, speed and lanes is fetched from the
 * device library for each row, and the views change nothing in the list. Options and descriptions
 * are printed as they stand, so they have to be read before a view is called.
 */
#include "tools/quorl/quorl_views.h"

#include <cstdio>
#include <cstring>

#include "sdk/oxa/src/devicenames_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "tools/quorl/lib/src/quorl_debug.h"
#include "tools/quorl/lib/src/quorl_format.h"
#include "tools/quorl/lib/src/quorl_norl_device.h"

namespace {

constexpr const char* kViewsSource = "quorl_views";
// Includes the terminator, so 78 characters at most; the dump uses a shorter buffer.
constexpr std::uint32_t kBrandingViewName = 79;
constexpr std::uint32_t kDumpName = 50;

QUORL_DEVICE* ViewDevice(QUORL_LIST_ITEM* item) { return static_cast<QUORL_DEVICE*>(QuorlListGetItemData(item)); }

// Segment is the top byte of the location word and bus the lowest: 0x01002305 gives segment 1 and
// bus 5.
unsigned ViewSegment(std::uint32_t word) { return (word >> 24) & 0xFF; }
unsigned ViewBus(std::uint32_t word) { return word & 0xFF; }

// True when the port has the given connector and speed. The text is compared, not the pointers, so
// equal strings held in different places still match.
bool SameRun(QUORL_DEVICE* device, std::uint32_t port, const char* connector, const char* speed) {
    return std::strcmp(QuorlGetConnectorType(device, port), connector) == 0 &&
           std::strcmp(QuorlGetPortSpeed(device, port), speed) == 0;
}

}  // namespace

// Only the value 1 selects the branding view; any other number gives the default table.
QUORL_STATUS QuorlPrintDevicesListView(QUORL_LIST* devices, std::uint32_t branding) {
    (void)OxaDebugPrint(QUORL_DEBUG_ENTRY, "Entering %s\n", "QuorlPrintDevicesListView");
    return branding == 1 ? QuorlPrintDevicesListBrandingView(devices) : QuorlPrintDevicesListDefaultView(devices);
}

// Prints one row per run of neighbouring ports with the same connector and speed. If ports 0 and 1
// match and port 2 differs, the device gets a row 00-01 with 2 ports and a row 02 with 1. A device
// without ports prints no row but still uses up its number.
QUORL_STATUS QuorlPrintDevicesListDefaultView(QUORL_LIST* devices) {
    std::printf("NIC Seg:Bus:Fun   Ven-Dev   Connector Ports Speed    Quads  Lanes per PF\n");
    std::printf("=== ============= ========= ========= ===== ======== ====== ============\n");
    QUORL_STATUS result = QUORL_SUCCESS;
    unsigned nic = 1;
    for (QUORL_LIST_ITEM* item = QuorlListGetHead(devices); item != nullptr; item = QuorlListGetNextItem(item), ++nic) {
        QUORL_DEVICE* device = ViewDevice(item);
        const std::uint32_t ports = QuorlListGetCount(&device->Ports);
        std::uint32_t first = 0;
        while (first < ports) {
            const char* connector = QuorlGetConnectorType(device, first);
            const char* speed = QuorlGetPortSpeed(device, first);
            // last grows while the next port matches the first of the run, so it ends on the final
            // port of the row, or on first itself for a single port.
            std::uint32_t last = first;
            while (last + 1 < ports && SameRun(device, last + 1, connector, speed)) ++last;
            OXA_DEVICE_LOCATION location;
            std::memset(&location, 0, sizeof(location));
            QUORL_STATUS r = QuorlGetPciLocation(device, &location);
            if (r != QUORL_SUCCESS) {
                QUORL_TRACE_STATUS(kViewsSource, "QuorlGetPciLocation status", r);
                result = r;
                // Leaves only this device's rows; the table goes on with the next device and the
                // failure is returned at the end.
                break;
            }
            std::uint16_t vendor = 0;
            std::uint16_t id = 0;
            r = QuorlGetDeviceId(device, &vendor, &id, nullptr, nullptr);
            if (r != QUORL_SUCCESS) {
                QUORL_TRACE_STATUS(kViewsSource, "QuorlGetDeviceId status", r);
                result = r;
                break;
            }
            // Connector and speed are the same across the run, so the last port can speak for it.
            // The lane text is not part of the comparison and is that of the last port.
            const char* lastConnector = QuorlGetConnectorType(device, last);
            const char* lastSpeed = QuorlGetPortSpeed(device, last);
            const char* lanes = QuorlGetLanesPerPfCount(device, last);
            // A speed of N/A has no unit; four blanks keep the next columns in place.
            const char* unit = std::strcmp(lastSpeed, "N/A") == 0 ? "    " : "Gbps";
            const char* quads = QuorlGetQuads(device);
            const char* format = nullptr;
            // All four formats receive the same arguments, so they must use them in the same
            // order. The %! conversions take up an argument without showing it: the device number
            // on rows after the first, and the end of the range when the row has one port. They
            // belong to QuorlFilePrintf, so plain printf cannot replace it here. The numbers after
            // the bus are positions in the port list, not function bits of the location.
            if (first == 0) {
                format = first == last ? "%2d) %03d:%03d:%02d%!02d    %04x-%04X %-9s %-5d %-3s %-4s %-6s %s\n"
                                       : "%2d) %03d:%03d:%02d-%02d %04x-%04X %-9s %-5d %-3s %-4s %-6s %s\n";
            } else {
                format = first == last ? "%!2d    %03d:%03d:%02d%!02d    %04x-%04X %-9s %-5d %-3s %-4s %-6s %s\n"
                                       : "%!2d    %03d:%03d:%02d-%02d %04x-%04X %-9s %-5d %-3s %-4s %-6s %s\n";
            }
            (void)QuorlFilePrintf(stdout, format, nic, ViewSegment(location.LocationWord), ViewBus(location.LocationWord),
                                  static_cast<unsigned>(first), static_cast<unsigned>(last), static_cast<unsigned>(vendor),
                                  static_cast<unsigned>(id), lastConnector, static_cast<unsigned>(last - first + 1),
                                  lastSpeed, unit, quads, lanes);
            // The next run starts right after this one, so each port appears in exactly one row.
            first = last + 1;
        }
    }
    return result;
}

// Prints one row per device with its description and branding name. Unlike the default table it
// stops at the first failure, leaving the rows already printed on the screen.
QUORL_STATUS QuorlPrintDevicesListBrandingView(QUORL_LIST* devices) {
    std::printf("NIC Seg:Bus Ven-Dev   Mode        Adapter Name\n");
    std::printf("=== ======= ========= =========== =============================================\n");
    unsigned nic = 1;
    for (QUORL_LIST_ITEM* item = QuorlListGetHead(devices); item != nullptr; item = QuorlListGetNextItem(item), ++nic) {
        QUORL_DEVICE* device = ViewDevice(item);
        OXA_DEVICE_LOCATION location;
        std::memset(&location, 0, sizeof(location));
        QUORL_STATUS r = QuorlGetPciLocation(device, &location);
        if (r != QUORL_SUCCESS) {
            QUORL_TRACE_STATUS(kViewsSource, "QuorlGetPciLocation status", r);
            return r;
        }
        char name[kBrandingViewName] = {};
        std::uint32_t size = sizeof(name);
        (void)OxaGetBrandingStringFromLocation(&location, name, &size);
        // The name call's result is ignored, so the buffer is ended here in any case.
        name[sizeof(name) - 1] = '\0';
        std::uint16_t vendor = 0;
        std::uint16_t id = 0;
        r = QuorlGetDeviceId(device, &vendor, &id, nullptr, nullptr);
        if (r != QUORL_SUCCESS) {
            QUORL_TRACE_STATUS(kViewsSource, "QuorlGetDeviceId status", r);
            return r;
        }
        (void)QuorlFilePrintf(stdout, "%2d) %03d:%03d %04x-%04X %#11@-,@s %#45@ @s\n", nic,
                              ViewSegment(location.LocationWord), ViewBus(location.LocationWord), static_cast<unsigned>(vendor),
                              static_cast<unsigned>(id), device->Description, name);
    }
    return QUORL_SUCCESS;
}

// Stops at the first device whose options cannot be printed and returns that status; an empty list
// gives success.
QUORL_STATUS QuorlPrintDevicesOptions(QUORL_LIST* devices) {
    (void)OxaDebugPrint(QUORL_DEBUG_ENTRY, "Entering %s\n", "QuorlPrintDevicesOptions");
    for (QUORL_LIST_ITEM* item = QuorlListGetHead(devices); item != nullptr; item = QuorlListGetNextItem(item)) {
        const QUORL_STATUS r = QuorlPrintPortOptions(ViewDevice(item));
        if (r != QUORL_SUCCESS) {
            QUORL_TRACE_STATUS(kViewsSource, "QuorlPrintPortOptions status", r);
            return r;
        }
    }
    return QUORL_SUCCESS;
}

// Prints one line per port that has an adapter node. Ports without one are passed over, so a
// released device prints nothing here.
void QuorlPrintDeviceLocation(QUORL_LIST* ports) {
    for (QUORL_LIST_ITEM* item = QuorlListGetHead(ports); item != nullptr; item = QuorlListGetNextItem(item)) {
        const auto* port = static_cast<const QUORL_PORT*>(QuorlListGetItemData(item));
        if (port == nullptr || port->AdapterNode == nullptr) continue;
        // A copy, so the name call works on its own location and not on the one in the node.
        OXA_DEVICE_LOCATION location = port->AdapterNode->Location;
        const std::uint32_t word = location.LocationWord;
        char name[kDumpName] = {};
        std::uint32_t size = sizeof(name);
        (void)OxaGetBrandingStringFromLocation(&location, name, &size);
        name[sizeof(name) - 1] = '\0';
        // Device is bits 8-12 and function bits 13-15, so word 0x2305 prints as [00:005:003:01].
        std::printf("[%02u:%03u:%03u:%02u] %s\n", ViewSegment(word), ViewBus(word), (word >> 8) & 0x1Fu, (word >> 13) & 0x7u,
                    name);
    }
}

// Prints the raw fields for debugging. Devices are counted from 0 here, one less than their number
// in the tables.
void QuorlDumpDevicesList(QUORL_LIST* devices) {
    int index = 0;
    for (QUORL_LIST_ITEM* item = QuorlListGetHead(devices); item != nullptr; item = QuorlListGetNextItem(item), ++index) {
        QUORL_DEVICE* device = ViewDevice(item);
        std::printf("Device %d:\n", index);
        QuorlPrintDeviceLocation(&device->Ports);
        std::printf("  Type:         %d\n", static_cast<int>(device->Type));
        std::printf("  Description:  %s\n", device->Description);
        // Only this type keeps a table of QUORL_NORL_PORT_OPTION in Options. For other types the
        // cast below would read something else, so they show just type and description.
        if (device->Type == QUORL_OPTIONS_TABLE) {
            std::printf("  OptionsCount: %d\n", static_cast<int>(device->OptionsCount));
            std::printf("  ActiveOption: %d\n", device->ActiveOption);
            std::printf("  ForcedOption: %d\n", device->ForcedOption);
            std::printf("  ValidOption:  %d\n", device->ValidOption);
            std::printf("  Options:      %p\n", device->Options);
            const auto* options = static_cast<const QUORL_NORL_PORT_OPTION*>(device->Options);
            // A null table prints no entries even if the count is not zero.
            for (std::uint32_t i = 0; options != nullptr && i < device->OptionsCount; ++i) {
                std::printf("  Description:  %s\n", options[i].Description);
                std::printf("  PmdCount:     %d\n", options[i].PmdCount);
                std::printf("  Speed:        ");
                // Prints all QUORL_NORL_LANES speeds, whatever PmdCount says.
                for (std::uint32_t lane = 0; lane < QUORL_NORL_LANES; ++lane)
                    std::printf("%d ", static_cast<int>(options[i].Speed[lane]));
                std::printf("\n");
            }
        }
        std::printf("\n");
    }
}
