/*
 * Reads a 100G adapter's port options through admin queue commands, answers questions about the
 * active one and selects another. _QuorlNorlGetPortOptions asks once for each logical port and
 * fills one column of a table kept in the device, with a row per option and a speed code per lane;
 * names such as "4x25" are then built from the rows. The speed, lane and quad getters work on the
 * row of the active option, so they give "N/A" until that table has been read.
 * _QuorlNorlSetPortOption sends the chosen index and then has the EEPROM checksum updated.
 * Firmware calls go through g_access, a process-wide function table that can be exchanged.
 */
#include "tools/quorl/lib/src/quorl_norl_device.h"

#include <cstdio>
#include <cstring>
#include <iterator>

#include "sdk/oxa/adapters/module7/norl_device_ids.h"
#include "sdk/oxa/src/devicenames_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"
#include "tools/quorl/lib/src/quorl_debug.h"
#include "tools/quorl/lib/src/quorl_format.h"

namespace {

constexpr const char* kNorlSource = "lib\\src\\quorl_norl_device";
constexpr std::uint32_t kDescriptorSize = 32;
constexpr std::uint32_t kLogicalPorts = 8;
constexpr std::uint16_t kGetPortOption = 0x06EA;
constexpr std::uint16_t kSetPortOption = 0x06EB;
constexpr std::uint16_t kFlagBuffer = 0x1000;
constexpr std::uint16_t kFlagNewCommand = 0x2000;
// Low four bits of a record's speed byte when the option does not use the lane.
constexpr std::uint32_t kFirmwareSpeedAbsent = 15;
constexpr std::uint32_t kRecoveryMode = 6;
// The selected option travels in a single descriptor byte.
constexpr std::uint32_t kLargestIndex = 255;
constexpr std::uint32_t kDetail = 0x80;
constexpr std::uint32_t kDetailError = 0x82;

// Descriptor byte positions.
constexpr std::size_t kFlags = 0;
constexpr std::size_t kOpcode = 2;
constexpr std::size_t kRetval = 6;
constexpr std::size_t kLogicalPort = 16;
constexpr std::size_t kLogicalPortValid = 17;
constexpr std::size_t kOptionCount = 18;     // Get: answer; Set: the selected option
constexpr std::size_t kInnermostPhy = 19;
constexpr std::size_t kPortOptions = 20;
constexpr std::size_t kAddressHigh = 24;
constexpr std::size_t kAddressLow = 28;

// The zero row marks the end, as callers get a bare pointer without a count.
constexpr QUORL_SUPPORTED_DEVICE kNorlSupportedDevices[] = {
    {0x70001, nullptr, 0},
    {0x70002, nullptr, 0},
    {0, nullptr, 0},
};

struct ConnectorRow {
    std::uint16_t deviceId;
    const char* connector;
};
// Every 100G device id but the switch-mode board's.
constexpr ConnectorRow kConnectors[] = {
    {NORL_DEV_ID_TALVE_BACKPLANE, "Backplane"},   {NORL_DEV_ID_SKERROW_BACKPLANE, "Backplane"},
    {NORL_DEV_ID_SKERROW_BACKPLANE_B, "Backplane"}, {NORL_DEV_ID_VARDE_BACKPLANE, "Backplane"},
    {NORL_DEV_ID_SKERROW_QSFP_B, "Backplane"},
    {NORL_DEV_ID_SKERROW_QSFP, "QSFP"},           {NORL_DEV_ID_SKERROW_SFP, "QSFP"},
    {NORL_DEV_ID_TALVE_QSFP, "QSFP"},             {NORL_DEV_ID_VARDE_QSFP, "QSFP"},
    {NORL_DEV_ID_TALVE_SFP, "SFP"},               {NORL_DEV_ID_SKERROW_SFP_B, "SFP"},
    {NORL_DEV_ID_VARDE_SFP, "SFP"},               {NORL_DEV_ID_VARDE_SFP_B, "SFP"},
    {NORL_DEV_ID_VARDE_QSFP_B, "SFP"},
    {NORL_DEV_ID_TALVE_10G_BASE_T, "RJ45"},       {NORL_DEV_ID_SKERROW_10G_BASE_T, "RJ45"},
    {NORL_DEV_ID_VARDE_10G_BASE_T, "RJ45"},       {NORL_DEV_ID_SKERROW_1G_BASE_T, "RJ45"},
    {NORL_DEV_ID_VARDE_1G_BASE_T, "RJ45"},        {NORL_DEV_ID_SKERROW_SGMII, "RJ45"},
    {NORL_DEV_ID_SKERROW_SGMII_B, "RJ45"},        {NORL_DEV_ID_VARDE_SGMII, "RJ45"},
};
// Adding or removing a row has to go along with this number, so a row lost by accident stops the
// build.
static_assert(std::size(kConnectors) == 22);

const QUORL_NORL_ADAPTER_ACCESS kAdapterLayer = {OxaSendAdminQCmd, OxaUpdateEepromChecksum,
                                                 OxaGetFirmwareRecoveryMode};
// Starts out with the real adapter functions; the commands, the checksum update and the
// recovery-mode query below go through this copy.
QUORL_NORL_ADAPTER_ACCESS g_access = kAdapterLayer;

// Descriptor fields are little-endian and are put together byte by byte, whatever the host's byte
// order or the field's alignment: the bytes EA 06 read as 0x06EA.
std::uint16_t Get16(const std::uint8_t* d, std::size_t at) { return static_cast<std::uint16_t>(d[at] | d[at + 1] << 8); }
std::uint32_t Get32(const std::uint8_t* d, std::size_t at) {
    return static_cast<std::uint32_t>(Get16(d, at)) | static_cast<std::uint32_t>(Get16(d, at + 2)) << 16;
}
void Put16(std::uint8_t* d, std::size_t at, std::uint16_t v) {
    d[at] = static_cast<std::uint8_t>(v);
    d[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

// The cast holds only for a table allocated by _QuorlNorlGetPortOptions, which is why ActiveOption
// looks at Type first.
QUORL_NORL_PORT_OPTION* Options(QUORL_DEVICE* device) { return static_cast<QUORL_NORL_PORT_OPTION*>(device->Options); }

// The active option of a device whose table was read, or null.
QUORL_NORL_PORT_OPTION* ActiveOption(QUORL_DEVICE* device) {
    // The index is checked against OptionsCount as well, so a table whose allocation failed, with
    // its count set to 0, has no active option.
    if (device == nullptr || device->Type != QUORL_OPTIONS_TABLE || device->Options == nullptr ||
        device->ActiveOption >= device->OptionsCount)
        return nullptr;
    return &Options(device)[device->ActiveOption];
}

void Append(char* text, std::uint32_t size, const char* more) {
    (void)OxaStringConcatenate(text, size, more, std::strlen(more));
}

// Builds the text of one quad (lanes first .. first + 3); false when no lane is used.
bool QuadText(const QUORL_NORL_PORT_OPTION& option, std::uint32_t first, char* text, std::uint32_t size) {
    // Lanes with the same speed are gathered into groups, and an unused lane in between does not
    // split a group: codes 6, 0, 6, 5 give "2x25+10". text has to be empty on entry, because the
    // group writer puts a '+' after whatever it finds there.
    std::uint32_t lane = first;
    while (lane < first + 4 && option.Speed[lane] == 0) ++lane;
    // Has to come before the next read, which for the second quad would otherwise lie beyond the
    // last lane.
    if (lane == first + 4) return false;
    std::uint32_t code = option.Speed[lane];
    std::uint32_t count = 0;
    for (; lane < first + 4; ++lane) {
        if (option.Speed[lane] == 0) continue;
        if (option.Speed[lane] != code) {
            _QuorlNorlAppendLaneGroup(text, size, code, count);
            code = option.Speed[lane];
            count = 0;
        }
        ++count;
    }
    // The loop writes a group only when the speed changes, so the last one is still pending here.
    _QuorlNorlAppendLaneGroup(text, size, code, count);
    return true;
}

void TraceGetCommand(const std::uint8_t* d) {
    QuorlDebugPrint(kDetail, "Get Port Option AQC\n");
    QuorlDebugPrint(kDetail, "opcode              : 0x%X\n", Get16(d, kOpcode));
    QuorlDebugPrint(kDetail, "flags               : 0x%X\n", Get16(d, kFlags));
    QuorlDebugPrint(kDetail, "retval              : 0x%X\n", Get16(d, kRetval));
    QuorlDebugPrint(kDetail, "lport_num_valid     : 0x%X\n", d[kLogicalPortValid]);
    QuorlDebugPrint(kDetail, "lport_num           : 0x%X\n", d[kLogicalPort]);
}

void TraceReply(QUORL_DEVICE* device, const std::uint8_t* d, const std::uint8_t* buffer) {
    QuorlDebugPrint(kDetail, "Get Port Option Description\n");
    QuorlDebugPrint(kDetail, "return value:         %d\n", Get16(d, kRetval));
    QuorlDebugPrint(kDetail, "port_options_count:   0x%x\n", d[kOptionCount]);
    QuorlDebugPrint(kDetail, "innermost_phy_index:  0x%x\n", d[kInnermostPhy]);
    QuorlDebugPrint(kDetail, "port_options:         0x%x\n", d[kPortOptions]);
    QuorlDebugPrint(kDetail, "addr_high:            0x%x\n", Get32(d, kAddressHigh));
    QuorlDebugPrint(kDetail, "addr_low:             0x%x\n", Get32(d, kAddressLow));
    QuorlDebugPrint(kDetail, "buffer:               ");
    // Covers just the records in use; the loop also stops at the end of the reply buffer.
    const std::uint32_t bytes = device->OptionsCount * QUORL_NORL_RECORD_SIZE;
    for (std::uint32_t i = 0; i < bytes && i < QUORL_NORL_REPLY_SIZE; ++i) {
        if (i != 0 && i % QUORL_NORL_RECORD_SIZE == 0) QuorlDebugPrint(kDetail, "\n                      ");
        QuorlDebugPrint(kDetail, "%02X ", buffer[i]);
    }
    QuorlDebugPrint(kDetail, "\n");
    QuorlDebugPrint(kDetail, "ActiveOption:         %d\n", device->ActiveOption);
    QuorlDebugPrint(kDetail, "IsActiveOptionForced: %d\n", device->ForcedOption);
    QuorlDebugPrint(kDetail, "IsActiveOptionValid:  %d\n", device->ValidOption);
    // The table fills up by one lane per reply, so after an early port the lanes of later ports
    // have not been read yet.
    for (std::uint32_t j = 0; j < device->OptionsCount && device->Options != nullptr; ++j) {
        const QUORL_NORL_PORT_OPTION& option = Options(device)[j];
        QuorlDebugPrint(kDetail, "  PmdCount:           %d\n", option.PmdCount);
        QuorlDebugPrint(kDetail, "    Speed:            ");
        for (std::uint32_t lane = 0; lane < QUORL_NORL_LANES; ++lane) QuorlDebugPrint(kDetail, "%d ", option.Speed[lane]);
        QuorlDebugPrint(kDetail, "\n");
    }
    QuorlDebugPrint(kDetail, "\n");
}

// The option index of "o<n>": decimal digits only, at most 255.
bool ParseIndex(const char* digits, std::uint32_t* index) {
    if (digits[0] == '\0') return false;
    // Checking the limit after each digit keeps the sum small, at most 2559 before it is refused,
    // so long input cannot overflow. Leading zeros are accepted: "007" gives 7. On failure index
    // is left alone.
    std::uint32_t value = 0;
    for (const char* p = digits; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return false;
        value = value * 10 + static_cast<std::uint32_t>(*p - '0');
        if (value > kLargestIndex) return false;
    }
    *index = value;
    return true;
}

}  // namespace

// Copies the table, so the caller's structure need not outlive the call; null brings back the real
// adapter functions.
void _QuorlNorlSetAdapterAccess(const QUORL_NORL_ADAPTER_ACCESS* access) {
    g_access = access != nullptr ? *access : kAdapterLayer;
}

const QUORL_SUPPORTED_DEVICE* _QuorlNorlGetSupportedDevicesTable() { return kNorlSupportedDevices; }

// Fills the slots this family implements and leaves the others of the table as they were.
QUORL_STATUS _QuorlNorlInitializeTdiFunctions(QUORL_DEVICE* device) {
    if (device == nullptr) return QUORL_INVALID_PARAMETER;
    QUORL_TDI_FUNCTIONS& t = device->TdiFunctions;
    t.CheckFwRecoveryMode = _QuorlNorlCheckFwRecoveryMode;
    t.GetOptions = _QuorlNorlGetPortOptions;
    t.SetPortOption = _QuorlNorlSetPortOption;
    t.PrintPortOptions = _QuorlNorlPrintPortOptions;
    t.GetConnectorType = _QuorlNorlGetConnectorType;
    t.GetPortSpeed = _QuorlNorlGetPortSpeed;
    t.GetQuads = _QuorlNorlGetQuads;
    t.GetLanesPerPfCount = _QuorlNorlGetLanesPerPfCount;
    return QUORL_SUCCESS;
}

// Keeps two outcomes apart: a query that fails means the adapter cannot be reached, while a query
// that works and answers mode 6 means recovery mode.
QUORL_STATUS _QuorlNorlCheckFwRecoveryMode(QUORL_DEVICE* device) {
    if (device == nullptr || device->AdapterNode == nullptr) return QUORL_INVALID_PARAMETER;
    std::uint32_t mode = 0;
    if (g_access.GetFirmwareRecoveryMode(VoskGetAdapterHandle(device->AdapterNode), &mode) != 0)
        return QUORL_CANNOT_ACCESS_ADAPTER;
    return mode == kRecoveryMode ? QUORL_RECOVERY_MODE : QUORL_SUCCESS;
}

// The answer to port 0 sizes the table and names the active option; the answers to ports 0 to 7
// each supply one lane's speed for the rows. Type turns to QUORL_OPTIONS_TABLE as soon as port 0
// is accepted, so after a later failure the returned status, not Type, tells that the table is
// incomplete.
QUORL_STATUS _QuorlNorlGetPortOptions(QUORL_DEVICE* device, std::uint32_t /*printFlag*/) {
    if (device == nullptr || device->AdapterNode == nullptr) return QUORL_INVALID_PARAMETER;
    OXA_ADAPTER_HANDLE handle = VoskGetAdapterHandle(device->AdapterNode);
    std::uint8_t d[kDescriptorSize] = {};
    // Until a new table is accepted the getters treat the device as unread, even if an earlier
    // table is still attached.
    device->Type = QUORL_OPTIONS_NONE;
    auto* buffer = static_cast<std::uint8_t*>(OxaAllocateMemory(QUORL_NORL_REPLY_SIZE, kNorlSource, __LINE__));
    if (buffer == nullptr) {
        QUORL_TRACE(kNorlSource, "OxaAllocateMemory returns NULL");
        return QUORL_NO_MEMORY;
    }
    QUORL_STATUS result = QUORL_SUCCESS;
    bool stopped = false;
    for (std::uint32_t port = 0; port < kLogicalPorts && !stopped; ++port) {
        // The answer comes back in the same descriptor, so the command fields are written again
        // for each port.
        Put16(d, kFlags, kFlagNewCommand | kFlagBuffer);
        Put16(d, kOpcode, kGetPortOption);
        d[kLogicalPort] = static_cast<std::uint8_t>(port);
        d[kLogicalPortValid] = 1;
        // Keeps records of the previous port from being taken for this one's if the reply is
        // shorter.
        std::memset(buffer, 0, QUORL_NORL_REPLY_SIZE);
        const OXA_STATUS sent = g_access.SendAdminQCmd(handle, d, kDescriptorSize, buffer, QUORL_NORL_REPLY_SIZE, 0);
        // Traced after sending so that the firmware's return value shows, also when the command
        // failed.
        TraceGetCommand(d);
        if (sent != 0) {
            QuorlDebugPrint(kDetailError, "OxaSendAdminQCmd status 0x%X\n", sent);
            result = QUORL_CANNOT_ACCESS_DEVICE;
            break;
        }
        if (port == 0) {
            // One byte holds three answers: 0xC2 means option 2 is active (low four bits), forced
            // (0x40) and valid (0x80).
            const std::uint8_t options = d[kPortOptions];
            const std::uint32_t count = d[kOptionCount];
            const std::uint32_t active = options & 0x0Fu;
            // A table the reply cannot hold, an empty one, or an active
            // option outside it is a corrupted configuration.
            if (count == 0 || count > QUORL_NORL_MAX_OPTIONS || active >= count) {
                QuorlDebugPrint(1, "%s:%s:%d: %s %u %u\n", kNorlSource, __func__, __LINE__,
                                "Port configuration is corrupted. Option count and active option:", count, active);
                result = QUORL_CORRUPTED_CONFIGURATION;
                break;
            }
            device->Type = QUORL_OPTIONS_TABLE;
            device->ActiveOption = static_cast<std::uint8_t>(active);
            device->ForcedOption = (options & 0x40) != 0 ? 1 : 0;
            device->ValidOption = (options & 0x80) != 0 ? 1 : 0;
            device->OptionsCount = count;
            // A table of an earlier read of the same device goes first.
            OxaFreeMemory(device->Options, kNorlSource, __LINE__);
            device->Options = OxaAllocateMemory(
                static_cast<std::uint32_t>(sizeof(QUORL_NORL_PORT_OPTION) * count), kNorlSource, __LINE__);
            if (device->Options == nullptr) {
                QUORL_TRACE(kNorlSource, "OxaAllocateMemory returns NULL");
                // The loops over the table and ActiveOption go by this count, so it must not
                // promise rows that do not exist.
                device->OptionsCount = 0;
                result = QUORL_NO_MEMORY;
                break;
            }
        }
        // Record j belongs to option j: the low four bits of its first byte are the PMD count,
        // those of the second the speed on this port. The count comes from port 0, so later
        // replies are read with the same number of rows.
        for (std::uint32_t j = 0; j < device->OptionsCount; ++j) {
            QUORL_NORL_PORT_OPTION& option = Options(device)[j];
            const std::uint32_t value = buffer[QUORL_NORL_RECORD_SIZE * j + 1] & 0x0Fu;
            // Stored for an absent lane too, where it gives 0, the mark for unused that the later
            // steps look for.
            option.Speed[port] = _QuorlNorlSpeedCode(value);
            // An absent lane has no say in the option's PMD count.
            if (value == kFirmwareSpeedAbsent) continue;
            const auto pmd = static_cast<std::uint8_t>(buffer[QUORL_NORL_RECORD_SIZE * j] & 0x0F);
            // 0 stands for no count seen yet, which relies on the new table starting zeroed. The
            // first lane in use sets the count and later ones have to agree with it.
            if (option.PmdCount == 0) {
                option.PmdCount = pmd;
            } else if (option.PmdCount != pmd) {
                QuorlDebugPrint(1, "%s:%s:%d: %s %d\n", kNorlSource, __func__, __LINE__,
                                "Port configuration is corrupted. PMD Count is not consistent across option ",
                                static_cast<int>(j));
                result = QUORL_CORRUPTED_CONFIGURATION;
                // The break leaves only the loop over the options; this flag ends the one over the
                // ports and skips the trace.
                stopped = true;
                break;
            }
        }
        if (!stopped) TraceReply(device, d, buffer);
    }
    if (result == QUORL_SUCCESS) {
        for (std::uint32_t j = 0; j < device->OptionsCount; ++j) {
            const QUORL_NORL_PORT_OPTION& option = Options(device)[j];
            // The lanes with a speed have to add up to the PMD count: a count of 2 with speeds on
            // three lanes is refused. The loop goes on after a mismatch, so each bad option is
            // traced.
            std::uint32_t used = 0;
            for (std::uint32_t lane = 0; lane < QUORL_NORL_LANES; ++lane) used += option.Speed[lane] != 0 ? 1 : 0;
            if (used != option.PmdCount) {
                QuorlDebugPrint(1, "%s:%s:%d: %s %d\n", kNorlSource, __func__, __LINE__,
                                "Port configuration is corrupted. PMD Count is not aligned with Port Speed Count - option ",
                                static_cast<int>(j));
                result = QUORL_CORRUPTED_CONFIGURATION;
            }
        }
        // A name depends on the speeds of both quads, so it can be built only once the last port
        // has answered.
        _QuorlNorlBuildOptionNames(device);
    }
    // The port loop is left by break and not by return, so that the reply buffer is freed here in
    // each case.
    OxaFreeMemory(buffer, kNorlSource, __LINE__);
    return result;
}

// Accepts either "o" and an index, as in "o3", or an option's name exactly as the table shows it,
// as in "4x25". device->ActiveOption is not updated here; a new read is needed to see the change.
QUORL_STATUS _QuorlNorlSetPortOption(QUORL_DEVICE* device, const char* option) {
    if (device == nullptr || device->AdapterNode == nullptr) return QUORL_INVALID_PARAMETER;
    OXA_ADAPTER_HANDLE handle = VoskGetAdapterHandle(device->AdapterNode);
    std::uint8_t d[kDescriptorSize] = {};
    const char* text = option != nullptr ? option : "";
    std::uint32_t index = 0;
    // An index is sent without reading the table first, so neither its presence in the table nor
    // an unchanged option is looked at on this path.
    if (text[0] == 'o') {
        if (!ParseIndex(text + 1, &index)) {
            QUORL_TRACE(kNorlSource, "Specified port option is not available for the device.");
            return QUORL_CONFIGURATION_NOT_SUPPORTED;
        }
    } else {
        // Names exist only in the built table, so it is read afresh before the comparison; this
        // replaces the device's current one.
        const QUORL_STATUS read = _QuorlNorlGetPortOptions(device, 0);
        if (read != QUORL_SUCCESS) {
            QUORL_TRACE_STATUS(kNorlSource, "_QuorlNorlGetPortOptions status", read);
            return read;
        }
        bool found = false;
        for (std::uint32_t j = 0; j < device->OptionsCount && !found; ++j) {
            if (std::strcmp(Options(device)[j].Description, text) == 0) {
                index = j;
                found = true;
            }
        }
        if (!found) {
            QUORL_TRACE(kNorlSource, "Specified port option is not available for the device.");
            return QUORL_CONFIGURATION_NOT_SUPPORTED;
        }
        // Choosing the option already in force ends here, with no command and no checksum update.
        if (index == device->ActiveOption) return QUORL_SAME_OPTION;
    }
    // No buffer flag, unlike the read: the whole request fits into the descriptor.
    Put16(d, kFlags, kFlagNewCommand);
    Put16(d, kOpcode, kSetPortOption);
    d[kLogicalPort] = 0;
    d[kLogicalPortValid] = 1;
    // Both paths keep the index within a byte: ParseIndex refuses values above 255, and a found
    // name lies within the table, whose size is limited.
    d[kOptionCount] = static_cast<std::uint8_t>(index);
    const OXA_STATUS sent = g_access.SendAdminQCmd(handle, d, kDescriptorSize, nullptr, 0, 0);
    QuorlDebugPrint(kDetail, "Set Port Option AQC\n");
    QuorlDebugPrint(kDetail, "opcode              : 0x%X\n", Get16(d, kOpcode));
    QuorlDebugPrint(kDetail, "flags               : 0x%X\n", Get16(d, kFlags));
    QuorlDebugPrint(kDetail, "retval              : 0x%X\n", Get16(d, kRetval));
    QuorlDebugPrint(kDetail, "lport_num           : 0x%X\n", d[kLogicalPort]);
    QuorlDebugPrint(kDetail, "lport_num_valid     : 0x%X\n", d[kLogicalPortValid]);
    QuorlDebugPrint(kDetail, "selected_port_option: 0x%X\n", d[kOptionCount]);
    if (sent != 0) {
        QUORL_TRACE_STATUS(kNorlSource, "OxaSendAdminQCmd status", sent);
        QUORL_TRACE_STATUS(kNorlSource, "AQC error", Get16(d, kRetval));
        return QUORL_CANNOT_ACCESS_DEVICE;
    }
    // Runs only after the command was accepted. A failure here is therefore reported as
    // QUORL_SET_FAILED although the option itself was already sent.
    const OXA_STATUS checksum = g_access.UpdateEepromChecksum(handle);
    if (checksum != 0) {
        QUORL_TRACE_STATUS(kNorlSource, "OxaUpdateEepromChecksum status", checksum);
        return QUORL_SET_FAILED;
    }
    return QUORL_SUCCESS;
}

// Needs a table read earlier and does not read one itself. The name gets a column of 29
// characters; each speed is held to three, which is as long as the longest names, such as "2.5"
// and "100".
QUORL_STATUS _QuorlNorlPrintPortOptions(QUORL_DEVICE* device) {
    if (device == nullptr || device->Type != QUORL_OPTIONS_TABLE) return QUORL_FEATURE_NOT_SUPPORTED;
    std::printf("Available Port Options:\n");
    std::printf("===========================================================================\n");
    std::printf(" Active  Port                              Quad 0           Quad 1         \n");
    std::printf(" Option  Option (Gbps)                     L0  L1  L2  L3   L4  L5  L6  L7 \n");
    std::printf("======== =============================    ===============  ================\n");
    for (std::uint32_t i = 0; i < device->OptionsCount && device->Options != nullptr; ++i) {
        const QUORL_NORL_PORT_OPTION& o = Options(device)[i];
        (void)QuorlFilePrintf(stdout, "    %c    %#29s -> %3.3s %3.3s %3.3s %3.3s  %3.3s %3.3s %3.3s %3.3s\n",
                              i == device->ActiveOption ? 'X' : ' ', o.Description, _QuorlNorlGetSpeedName(o.Speed[0]),
                              _QuorlNorlGetSpeedName(o.Speed[1]), _QuorlNorlGetSpeedName(o.Speed[2]),
                              _QuorlNorlGetSpeedName(o.Speed[3]), _QuorlNorlGetSpeedName(o.Speed[4]),
                              _QuorlNorlGetSpeedName(o.Speed[5]), _QuorlNorlGetSpeedName(o.Speed[6]),
                              _QuorlNorlGetSpeedName(o.Speed[7]));
    }
    return QUORL_SUCCESS;
}

// The connector belongs to the board, so port is only checked for range; the answer comes from the
// PCI device id. A failing step is traced and gives "N/A", which callers can print as it is.
const char* _QuorlNorlGetConnectorType(QUORL_DEVICE* device, std::uint32_t port) {
    if (device == nullptr || port >= QuorlListGetCount(&device->Ports)) return "N/A";
    OXA_DEVICE_LOCATION location;
    std::memset(&location, 0, sizeof(location));
    const QUORL_STATUS status = QuorlGetPciLocation(device, &location);
    if (status != QUORL_SUCCESS) {
        QUORL_TRACE_STATUS(kNorlSource, "QuorlGetPciLocation status", status);
        return "N/A";
    }
    OXA_DEVICE_INFO info;
    std::memset(&info, 0, sizeof(info));
    const OXA_STATUS read = OxaGetDeviceInformation(&location, &info);
    if (read != 0) {
        QUORL_TRACE_STATUS(kNorlSource, "OxaGetDeviceInformation status", read);
        return "N/A";
    }
    return _QuorlNorlConnectorOfDevice(info.DeviceId);
}

// An id without a row, such as the switch-mode board's, gives "N/A".
const char* _QuorlNorlConnectorOfDevice(std::uint16_t deviceId) {
    for (const ConnectorRow& row : kConnectors)
        if (row.deviceId == deviceId) return row.connector;
    return "N/A";
}

// Goes from port to lane to speed: if the active option uses lanes 1 and 3 at code 6, port 1 is
// lane 3 and the answer is "25".
const char* _QuorlNorlGetPortSpeed(QUORL_DEVICE* device, std::uint32_t port) {
    const QUORL_NORL_PORT_OPTION* active = ActiveOption(device);
    if (active == nullptr) return "N/A";
    std::uint32_t lane = 0;
    const QUORL_STATUS status = _QuorlNorlGetLaneNumber(device, port, &lane);
    if (status != QUORL_SUCCESS) {
        QUORL_TRACE_STATUS(kNorlSource, "_QuorlNorlGetLaneNumber status", status);
        return "N/A";
    }
    return _QuorlNorlGetSpeedName(active->Speed[lane]);
}

// Derives the lane count from the speed code of the port's first lane: up to 25 Gbps it is one,
// for 50 two and for 100 four.
const char* _QuorlNorlGetLanesPerPfCount(QUORL_DEVICE* device, std::uint32_t port) {
    const QUORL_NORL_PORT_OPTION* active = ActiveOption(device);
    if (active == nullptr) return "N/A";
    std::uint32_t lane = 0;
    const QUORL_STATUS status = _QuorlNorlGetLaneNumber(device, port, &lane);
    if (status != QUORL_SUCCESS) {
        QUORL_TRACE_STATUS(kNorlSource, "_QuorlNorlGetLaneNumber status", status);
        return "N/A";
    }
    switch (active->Speed[lane]) {
        case 1: case 2: case 3: case 4: case 5: case 6: return "1";
        case 8: return "2";
        case 7: case 9: return "4";
        default: return "N/A";
    }
}

const char* _QuorlNorlGetQuads(QUORL_DEVICE* device) {
    const QUORL_NORL_PORT_OPTION* active = ActiveOption(device);
    if (active == nullptr) return "N/A";
    // A single used lane among 4 to 7 is enough for "Dual".
    for (std::uint32_t lane = 4; lane < QUORL_NORL_LANES; ++lane)
        if (active->Speed[lane] > 0) return "Dual";
    return "Single";
}

// Texts are in Gbps; code 0, an unused lane, prints as "-".
const char* _QuorlNorlGetSpeedName(std::uint32_t code) {
    switch (code) {
        case 1: return "0.1";
        case 2: return "1";
        case 3: return "2.5";
        case 4: return "5";
        case 5: return "10";
        case 6: return "25";
        case 8: return "50";
        case 9: return "100";
        default: return "-";
    }
}

// The firmware's 0 is a real speed, so the codes are shifted to leave 0 free for an unused lane: 0
// becomes 1 ("0.1"), 5 becomes 6 ("25") and 7 becomes 9 ("100"). Values from 8 up, the absent mark
// 15 among them, become 0.
std::uint32_t _QuorlNorlSpeedCode(std::uint32_t value) {
    switch (value) {
        case 0: return 1;
        case 1: return 2;
        case 2: return 3;
        case 3: return 4;
        case 4: return 5;
        case 5: return 6;
        case 6: return 8;
        case 7: return 9;
        default: return 0;
    }
}

// Adds one group to a terminated text: with "2x25" already there, code 5 and count 1 make it
// "2x25+10". A count of 1 is left out.
void _QuorlNorlAppendLaneGroup(char* text, std::uint32_t size, std::uint32_t code, std::uint32_t count) {
    if (text == nullptr || size == 0) return;
    if (text[0] != '\0') Append(text, size, "+");
    if (count > 1) {
        char number[16] = {};
        std::snprintf(number, sizeof(number), "%ux", count);
        Append(text, size, number);
    }
    Append(text, size, _QuorlNorlGetSpeedName(code));
}

void _QuorlNorlBuildOptionNames(QUORL_DEVICE* device) {
    if (device == nullptr || device->Options == nullptr) return;
    for (std::uint32_t j = 0; j < device->OptionsCount; ++j) {
        QUORL_NORL_PORT_OPTION& option = Options(device)[j];
        char quad0[QUORL_DESCRIPTION_SIZE] = {};
        char quad1[QUORL_DESCRIPTION_SIZE] = {};
        // The second quad is looked at only when the first has a lane in use.
        if (QuadText(option, 0, quad0, sizeof(quad0))) (void)QuadText(option, 4, quad1, sizeof(quad1));
        char* name = option.Description;
        const std::uint32_t size = sizeof(option.Description);
        name[0] = '\0';
        if (quad0[0] == '\0') continue;
        // Four forms are possible. A lone quad keeps its text ("4x25"), and different quads are
        // joined by a dash ("4x25-2x50"). Two equal quads of four like lanes merge into one number
        // ("8x25"), and other equal quads get a factor in front ("2x2x50").
        if (quad1[0] == '\0') {
            Append(name, size, quad0);
        } else if (std::strcmp(quad0, quad1) != 0) {
            Append(name, size, quad0);
            Append(name, size, "-");
            Append(name, size, quad1);
        } else if (std::strncmp(quad0, "4x", 2) == 0) {
            Append(name, size, quad0);
            // Four like lanes fill a quad, so nothing follows the "4x" group and changing its
            // first digit is enough to double it.
            name[0] = '8';
        } else {
            Append(name, size, "2x");
            // A quad with a leading group of one lane carries no factor of its own; "1x" supplies
            // it, so two quads of "100" read "2x1x100".
            if (quad0[1] != 'x') Append(name, size, "1x");
            Append(name, size, quad0);
        }
    }
    // The device shows the name of the option in force; with no valid active option its
    // description stays as it was.
    const QUORL_NORL_PORT_OPTION* active = ActiveOption(device);
    if (active != nullptr)
        (void)OxaStringCopy(device->Description, sizeof(device->Description), active->Description,
                            QUORL_DESCRIPTION_SIZE - 1);
}

// Port numbers count only the lanes in use: with speeds on lanes 0 and 2, port 0 is lane 0 and
// port 1 is lane 2. A device listing more ports than the option has lanes gets
// QUORL_INVALID_PARAMETER for the surplus ones, and lane is not written.
QUORL_STATUS _QuorlNorlGetLaneNumber(QUORL_DEVICE* device, std::uint32_t port, std::uint32_t* lane) {
    if (device == nullptr || lane == nullptr || port >= QuorlListGetCount(&device->Ports)) return QUORL_INVALID_PARAMETER;
    const QUORL_NORL_PORT_OPTION* active = ActiveOption(device);
    if (active == nullptr) return QUORL_INVALID_PARAMETER;
    std::uint32_t numbered = 0;
    for (std::uint32_t l = 0; l < QUORL_NORL_LANES; ++l) {
        if (active->Speed[l] == 0) continue;
        if (numbered == port) {
            *lane = l;
            return QUORL_SUCCESS;
        }
        ++numbered;
    }
    return QUORL_INVALID_PARAMETER;
}
