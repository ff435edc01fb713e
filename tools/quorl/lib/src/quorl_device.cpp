/*
 * Gives the rest of the tool one set of device calls, whichever adapter family is behind them.
 * Initialization finds the device's PCI location, looks up the SDK module for it and lets that
 * family's code fill the device's TdiFunctions table. The later calls forward through that table,
 * so initialization has to come first. The remaining functions work from the adapter node instead:
 * they find it for a device, copy its location, read its IDs and match it against a table of
 * supported devices.
 */
#include "tools/quorl/lib/src/quorl_device.h"

#include <cstring>

#include "sdk/oxa/src/devicemodule_i.h"
#include "tools/quorl/lib/src/quorl_debug.h"
#include "tools/quorl/lib/src/quorl_fjelk_device.h"
#include "tools/quorl/lib/src/quorl_norl_device.h"

namespace {

constexpr const char* kDeviceSource = "lib\\src\\quorl_device";
constexpr OXA_MODULE_NUMBER kFjelkModule = 5;
constexpr OXA_MODULE_NUMBER kNorlModule = 7;

// Joins two header bytes, low byte first as PCI configuration space stores them: 0x34 at offset
// and 0x12 at offset + 1 give 0x1234. The offset is not checked, so offset + 1 must lie inside the
// header.
std::uint16_t HeaderWord(const VOSK_ADAPTER_NODE* node, std::uint32_t offset) {
    const std::uint8_t* header = node->DeviceData.ConfigurationHeader;
    return static_cast<std::uint16_t>(header[offset] | header[offset + 1] << 8);
}

}  // namespace

// The device needs its AdapterNode or a first port with a node before this call, since the
// location is taken from there; otherwise the location status is returned and no family is chosen.
QUORL_STATUS QuorlInitializeTdiFunctions(QUORL_DEVICE* device) {
    if (device == nullptr) return QUORL_INVALID_PARAMETER;
    OXA_DEVICE_LOCATION location;
    std::memset(&location, 0, sizeof(location));
    const QUORL_STATUS status = QuorlGetPciLocation(device, &location);
    if (status != QUORL_SUCCESS) {
        QUORL_TRACE_STATUS(kDeviceSource, "QuorlGetPciLocation status", status);
        return status;
    }
    // The lookup's result is dropped, so the number alone decides. Starting from 0, which is
    // neither family's module, a lookup that writes nothing ends in QUORL_NOT_IMPLEMENTED.
    OXA_MODULE_NUMBER module = 0;
    (void)_OxaFindModuleForLocation(&location, &module);
    if (module == kFjelkModule) return _QuorlFjelkInitializeTdiFunctions(device);
    if (module == kNorlModule) return _QuorlNorlInitializeTdiFunctions(device);
    return QUORL_NOT_IMPLEMENTED;
}

QUORL_STATUS QuorlCheckDriverCapability(QUORL_DEVICE* device) {
    // A null entry means the operation is not offered for this device. The test works only if the
    // table was zeroed before initialization, because an indeterminate pointer would be called.
    if (device == nullptr || device->TdiFunctions.CheckDriverCapability == nullptr) return QUORL_NOT_IMPLEMENTED;
    return device->TdiFunctions.CheckDriverCapability(device);
}

QUORL_STATUS QuorlCheckFwRecoveryMode(QUORL_DEVICE* device) {
    if (device == nullptr || device->TdiFunctions.CheckFwRecoveryMode == nullptr) return QUORL_NOT_IMPLEMENTED;
    return device->TdiFunctions.CheckFwRecoveryMode(device);
}

QUORL_STATUS QuorlGetOptions(QUORL_DEVICE* device, std::uint32_t printFlag) {
    if (device == nullptr || device->TdiFunctions.GetOptions == nullptr) return QUORL_NOT_IMPLEMENTED;
    return device->TdiFunctions.GetOptions(device, printFlag);
}

QUORL_STATUS QuorlSetPortOption(QUORL_DEVICE* device, const char* option) {
    if (device == nullptr || device->TdiFunctions.SetPortOption == nullptr) return QUORL_NOT_IMPLEMENTED;
    return device->TdiFunctions.SetPortOption(device, option);
}

QUORL_STATUS QuorlPrintPortOptions(QUORL_DEVICE* device) {
    if (device == nullptr || device->TdiFunctions.PrintPortOptions == nullptr) return QUORL_NOT_IMPLEMENTED;
    return device->TdiFunctions.PrintPortOptions(device);
}

const char* QuorlGetConnectorType(QUORL_DEVICE* device, std::uint32_t port) {
    if (device == nullptr || device->TdiFunctions.GetConnectorType == nullptr) return QUORL_NOT_IMPLEMENTED_TEXT;
    const char* text = device->TdiFunctions.GetConnectorType(device, port);
    // A null from the family's function becomes the fixed text too, so callers can print or
    // measure the result without a null check of their own.
    return text != nullptr ? text : QUORL_NOT_IMPLEMENTED_TEXT;
}

const char* QuorlGetPortSpeed(QUORL_DEVICE* device, std::uint32_t port) {
    if (device == nullptr || device->TdiFunctions.GetPortSpeed == nullptr) return QUORL_NOT_IMPLEMENTED_TEXT;
    const char* text = device->TdiFunctions.GetPortSpeed(device, port);
    return text != nullptr ? text : QUORL_NOT_IMPLEMENTED_TEXT;
}

const char* QuorlGetQuads(QUORL_DEVICE* device) {
    if (device == nullptr || device->TdiFunctions.GetQuads == nullptr) return QUORL_NOT_IMPLEMENTED_TEXT;
    const char* text = device->TdiFunctions.GetQuads(device);
    return text != nullptr ? text : QUORL_NOT_IMPLEMENTED_TEXT;
}

const char* QuorlGetLanesPerPfCount(QUORL_DEVICE* device, std::uint32_t port) {
    if (device == nullptr || device->TdiFunctions.GetLanesPerPfCount == nullptr) return QUORL_NOT_IMPLEMENTED_TEXT;
    const char* text = device->TdiFunctions.GetLanesPerPfCount(device, port);
    return text != nullptr ? text : QUORL_NOT_IMPLEMENTED_TEXT;
}

// A node set on the device itself wins; otherwise the first port's node stands for the whole
// device. The result is null when neither exists, and the pointer is the stored one, not a copy.
VOSK_ADAPTER_NODE* QuorlGetDeviceNode(QUORL_DEVICE* device) {
    if (device == nullptr) return nullptr;
    if (device->AdapterNode != nullptr) return device->AdapterNode;
    const auto* port = static_cast<const QUORL_PORT*>(QuorlListGetItemData(QuorlListGetHead(&device->Ports)));
    return port != nullptr ? port->AdapterNode : nullptr;
}

QUORL_STATUS QuorlGetPciLocation(QUORL_DEVICE* device, OXA_DEVICE_LOCATION* location) {
    // A null device needs no test of its own here, as QuorlGetDeviceNode answers null for it.
    VOSK_ADAPTER_NODE* node = QuorlGetDeviceNode(device);
    if (node == nullptr || location == nullptr) return QUORL_INVALID_PARAMETER;
    std::memcpy(location, &node->Location, sizeof(OXA_DEVICE_LOCATION));
    return QUORL_SUCCESS;
}

QUORL_STATUS QuorlGetDeviceId(QUORL_DEVICE* device, std::uint16_t* vendorId, std::uint16_t* deviceId,
                              std::uint16_t* subVendorId, std::uint16_t* subDeviceId) {
    VOSK_ADAPTER_NODE* node = QuorlGetDeviceNode(device);
    if (node == nullptr) return QUORL_INVALID_PARAMETER;
    // Standard PCI header offsets: vendor and device at 0x00 and 0x02, subsystem vendor and
    // subsystem at 0x2C and 0x2E. Each output may be null when the caller does not need that ID.
    if (vendorId != nullptr) *vendorId = HeaderWord(node, 0x00);
    if (deviceId != nullptr) *deviceId = HeaderWord(node, 0x02);
    if (subVendorId != nullptr) *subVendorId = HeaderWord(node, 0x2C);
    if (subDeviceId != nullptr) *subDeviceId = HeaderWord(node, 0x2E);
    return QUORL_SUCCESS;
}

// The table must end with a row whose MacType is 0, as the loop has no other bound. A row of the
// right MAC type whose device list lacks the node does not end the search, so several rows may
// share one MAC type.
bool QuorlIsNodeInTable(const QUORL_SUPPORTED_DEVICE* table, VOSK_ADAPTER_NODE* node) {
    if (table == nullptr || node == nullptr) return false;
    const std::uint64_t macType = _OxaGetMacTypeFromLocation(&node->Location);
    for (const QUORL_SUPPORTED_DEVICE* row = table; row->MacType != 0; ++row) {
        if (row->MacType != macType) continue;
        // A row without a device list accepts any device of its MAC type, and its DeviceCount is
        // not looked at.
        if (row->Devices == nullptr) return true;
        const std::uint16_t vendor = HeaderWord(node, 0x00);
        const std::uint16_t device = HeaderWord(node, 0x02);
        for (std::uint32_t i = 0; i < row->DeviceCount; ++i)
            if (row->Devices[i].VendorId == vendor && row->Devices[i].DeviceId == device) return true;
    }
    return false;
}
