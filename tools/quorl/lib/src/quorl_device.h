// quorl's devices and their family operations: one QUORL_DEVICE per physical
// adapter with one QUORL_PORT per PCI function, the table of nine family
// operations each device carries, the dispatcher that fills it from the
// family module that claims the device, the callers that answer for an empty
// slot, the accessors of the device's PCI location and ids, and the
// supported-device tables.
#pragma once
#include <cstdint>

#include "diagnostics/src/voskapi.h"
#include "sdk/oxa/src/hwbus_i.h"
#include "tools/quorl/lib/src/quorl_list.h"

// QUORL_STATUS: the tool's results (0 success, 1-23 failures).
typedef std::uint32_t QUORL_STATUS;
inline constexpr QUORL_STATUS QUORL_SUCCESS = 0;
inline constexpr QUORL_STATUS QUORL_INVALID_PARAMETER = 1;
inline constexpr QUORL_STATUS QUORL_NOT_IMPLEMENTED = 2;
inline constexpr QUORL_STATUS QUORL_CANNOT_ACCESS_ADAPTER = 3;
inline constexpr QUORL_STATUS QUORL_INVALID_IMAGE = 4;
inline constexpr QUORL_STATUS QUORL_CONFIGURATION_NOT_SUPPORTED = 5;
inline constexpr QUORL_STATUS QUORL_FEATURE_NOT_SUPPORTED = 6;
inline constexpr QUORL_STATUS QUORL_QSFP_NOT_SUPPORTED = 7;
inline constexpr QUORL_STATUS QUORL_ADAPTER_IN_USE = 8;
inline constexpr QUORL_STATUS QUORL_CANNOT_INITIALIZE = 9;
inline constexpr QUORL_STATUS QUORL_CANNOT_RELEASE = 10;
inline constexpr QUORL_STATUS QUORL_BAD_COMMAND_LINE = 11;
inline constexpr QUORL_STATUS QUORL_INVALID_ADAPTER = 12;
inline constexpr QUORL_STATUS QUORL_NO_MEMORY = 13;
inline constexpr QUORL_STATUS QUORL_NO_BASE_DRIVER = 14;
inline constexpr QUORL_STATUS QUORL_OLD_BASE_DRIVER = 15;
inline constexpr QUORL_STATUS QUORL_NO_TORQ_DRIVER = 16;
inline constexpr QUORL_STATUS QUORL_RECOVERY_MODE = 17;
inline constexpr QUORL_STATUS QUORL_CANNOT_ACCESS_DEVICE = 18;
inline constexpr QUORL_STATUS QUORL_NO_ADAPTERS = 19;
inline constexpr QUORL_STATUS QUORL_CANNOT_OPEN_FILE = 20;
inline constexpr QUORL_STATUS QUORL_CORRUPTED_CONFIGURATION = 21;
inline constexpr QUORL_STATUS QUORL_SET_FAILED = 22;
inline constexpr QUORL_STATUS QUORL_SAME_OPTION = 23;

struct QUORL_DEVICE;

// The nine family operations, in slot order.
struct QUORL_TDI_FUNCTIONS {
    QUORL_STATUS (*CheckDriverCapability)(QUORL_DEVICE* device);
    QUORL_STATUS (*CheckFwRecoveryMode)(QUORL_DEVICE* device);
    QUORL_STATUS (*GetOptions)(QUORL_DEVICE* device, std::uint32_t printFlag);
    QUORL_STATUS (*SetPortOption)(QUORL_DEVICE* device, const char* option);
    QUORL_STATUS (*PrintPortOptions)(QUORL_DEVICE* device);
    const char* (*GetConnectorType)(QUORL_DEVICE* device, std::uint32_t port);
    const char* (*GetPortSpeed)(QUORL_DEVICE* device, std::uint32_t port);
    const char* (*GetQuads)(QUORL_DEVICE* device);
    const char* (*GetLanesPerPfCount)(QUORL_DEVICE* device, std::uint32_t port);
};

inline constexpr std::uint32_t QUORL_DESCRIPTION_SIZE = 80;
// "Type" of the option data a device holds.
inline constexpr std::uint32_t QUORL_OPTIONS_NONE = 0;
inline constexpr std::uint32_t QUORL_OPTIONS_TABLE = 2;

struct QUORL_DEVICE {
    QUORL_TDI_FUNCTIONS TdiFunctions;
    QUORL_LIST Ports;                    // QUORL_PORT copies, in adapter-list order
    VOSK_ADAPTER_NODE* AdapterNode;      // the first port that initialised; null: no access
    std::uint32_t DeviceStatus;          // 0 none, 1 all initialised, 2 mixed, 3 failed
    std::uint32_t Type;
    char Description[QUORL_DESCRIPTION_SIZE];
    std::uint8_t ActiveOption;
    std::uint8_t ForcedOption;
    std::uint8_t ValidOption;
    void* Options;
    std::uint32_t OptionsCount;
    std::uint16_t CurrentLinkMode;       // 40G only
};

struct QUORL_PORT {
    VOSK_ADAPTER_NODE* Allocation;       // the node's memory, freed at release
    VOSK_ADAPTER_NODE* AdapterNode;
    std::uint32_t PortStatus;            // 0 not initialised, 1 initialised, 3 failed
};

struct QUORL_PCI_ID {
    std::uint16_t VendorId;
    std::uint16_t DeviceId;
    std::uint16_t SubVendorId;
    std::uint16_t SubDeviceId;
};

struct QUORL_SUPPORTED_DEVICE {
    std::uint64_t MacType;               // 0 ends a table
    const QUORL_PCI_ID* Devices;         // null: every device of the MAC type
    std::uint32_t DeviceCount;
};

// Text of an empty text slot.
inline constexpr const char* QUORL_NOT_IMPLEMENTED_TEXT = "not implemented";

QUORL_STATUS QuorlInitializeTdiFunctions(QUORL_DEVICE* device);
QUORL_STATUS QuorlCheckDriverCapability(QUORL_DEVICE* device);
QUORL_STATUS QuorlCheckFwRecoveryMode(QUORL_DEVICE* device);
QUORL_STATUS QuorlGetOptions(QUORL_DEVICE* device, std::uint32_t printFlag);
QUORL_STATUS QuorlSetPortOption(QUORL_DEVICE* device, const char* option);
QUORL_STATUS QuorlPrintPortOptions(QUORL_DEVICE* device);
const char* QuorlGetConnectorType(QUORL_DEVICE* device, std::uint32_t port);
const char* QuorlGetPortSpeed(QUORL_DEVICE* device, std::uint32_t port);
const char* QuorlGetQuads(QUORL_DEVICE* device);
const char* QuorlGetLanesPerPfCount(QUORL_DEVICE* device, std::uint32_t port);

// The node of the device's first initialised port, else of its first port.
VOSK_ADAPTER_NODE* QuorlGetDeviceNode(QUORL_DEVICE* device);
QUORL_STATUS QuorlGetPciLocation(QUORL_DEVICE* device, OXA_DEVICE_LOCATION* location);
QUORL_STATUS QuorlGetDeviceId(QUORL_DEVICE* device, std::uint16_t* vendorId, std::uint16_t* deviceId,
                              std::uint16_t* subVendorId, std::uint16_t* subDeviceId);
// True when a row of the table accepts the node (its MAC type, and its
// vendor and device id where the row lists devices).
bool QuorlIsNodeInTable(const QUORL_SUPPORTED_DEVICE* table, VOSK_ADAPTER_NODE* node);
