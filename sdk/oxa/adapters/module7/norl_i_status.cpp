/*
 * Turns result numbers of the 100G hardware code and of the firmware into fixed texts. Two switch
 * tables do the work, one for the hardware code's zero or negative statuses and one for the
 * firmware's non-negative codes. A third function looks up an adapter's saved firmware code and
 * passes it through the second table. The returned pointers refer to string literals, so they stay
 * valid for the life of the module and must not be freed.
 */
#include "sdk/oxa/adapters/module7/norl_i_status.h"

#include "sdk/oxa/src/device_i.h"

// The known values form three groups, 0 to -19, -50 to -53 and -100 to -104. A number in a gap,
// such as -20, or a positive one ends in the default.
const char* _OxaNorlGetStatusString(std::int32_t status) {
  switch (status) {
    case 0: return "Success";
    case -1: return "Invalid Parameter";
    case -2: return "Not implemented";
    case -3: return "Not ready";
    case -4: return "Not supported";
    case -5: return "Bad pointer";
    case -6: return "Invalid size";
    case -7: return "Timeout";
    case -8: return "Device not supported";
    case -9: return "Reset failed";
    case -10: return "Wrong FW API ver";
    case -11: return "No memory";
    case -12: return "Wrong configuration";
    case -13: return "Out of range";
    case -14: return "Already exists";
    case -15: return "Does not exist";
    case -16: return "In use";
    case -17: return "Max limit";
    case -18: return "Reset ongoing";
    case -19: return "HW Table error";
    case -50: return "NVM Error";
    case -51: return "NVM Checksum error";
    case -52: return "Buffer is too short";
    case -53: return "NVM Blank mode";
    case -100: return "Admin Queue error";
    case -101: return "Admin Queue timeout";
    case -102: return "Admin Queue is full";
    case -103: return "Admin Queue no work";
    case -104: return "Admin Queue is empty";
    default: return "Unknown Status returned";
  }
}

// The firmware's numbering is separate from the statuses above, so the two must not be mixed: 5 is
// "I/O error" here, while -5 is "Bad pointer" there.
const char* _OxaNorlGetAqErrorString(std::uint32_t code) {
  switch (code) {
    case 0: return "Success";
    case 1: return "Operation not permitted";
    case 2: return "No such element";
    case 3: return "Bad opcode";
    case 4: return "Operation Interrupted";
    case 5: return "I/O error";
    case 6: return "No such resource";
    case 7: return "Arg too long";
    case 8: return "Try again";
    case 9: return "Out of memory";
    case 10: return "Permission Denied";
    case 11: return "Bad Address";
    case 12: return "Device or resource busy";
    case 13: return "object already exists";
    case 14: return "Invalid argument";
    case 15: return "Not a typewriter";
    case 16: return "No space left or allocation failure";
    case 17: return "Function not implemented";
    case 18: return "Parameter out of range";
    case 19: return "Cmd flushed due to prev cmd error";
    case 20: return "Descriptor contains a bad pointer";
    case 21: return "Op not allowed in current dev mode";
    case 22: return "File too big";
    case 23: return "SB-GEMDRAK completion unsuccessful";
    case 24: return "Missing security manifest";
    case 25: return "Bad RSA signature";
    case 26: return "SVN number prohibits this package";
    case 27: return "Manifest hash mismatch";
    case 28: return "Buffer hash mismatches manifest";
    case 29: return "BMC Update in progress";
    default: return "Unknown NORL AQ error";
  }
}

// Reads the saved code and sends no command, so the text must be fetched before a later command
// replaces that code.
const char* _OxaNorlGetLastAqErrorString(OXA_ADAPTER_HANDLE handle) {
  // The family record begins with the hardware record.
  const auto* hw = static_cast<const NORL_HW*>(OxaGetAdapterStructure(handle)->FamilyRecord);
  return _OxaNorlGetAqErrorString(hw->adminq.sq_last_status);
}
