/*
 * Packs severity, facility and code number into one status value and keeps a process-wide table
 * that maps such values to message text. The table is filled at compile time from a constant list;
 * OxaMakeCode then appends to it at run time and OxaGetStatusCodeDescription reads it. Used
 * entries sit without gaps from slot 0, because single entries are not removed and only a reset
 * replaces the whole table. The lookup and the count depend on this, as both stop at the first
 * unused slot. All access after start-up goes through one non-recursive mutex, so code holding it
 * must not call another of these functions.
 */
#include "sdk/oxa/src/strings.h"

#include <array>
#include <mutex>

namespace {

// One row of the built-in list. It has no used flag; SeededRegistry adds that when it copies the
// row into a slot. The text is a string literal, so the pointer stays valid for the life of the
// process.
struct StatusSeed {
  OXA_STATUS code;
  const char* text;
};

// The adapter and OS layer's own codes (facility 10), in registry order.
constexpr StatusSeed kSeededCodes[] = {
    // General and admin/control queue (codes 0x0002-0x0AD0)
    {0xC86A0002, "Not enough space"},
    {0xC86A0003, "Not Implemented"},
    {0xC86A0004, "Timeout Error"},
    {0xC86A0005, "Feature not enabled in HW"},
    {0xC86A0006, "Configuration failed"},
    {0xC86A0007, "Feature is not supported in current mode"},
    {0xC86A0008, "Status not set"},
    {0xC86A0009, "Resource is busy"},
    {0xC86A0A00, "Admin Queue initialization failed"},
    {0xC86A0A01, "Admin Queue is already initialized"},
    {0xC86A0A02, "Admin Queue command failed"},
    {0xC86A0A03, "Send Admin Queue command failed"},
    {0xC86A0A04, "Admin Queue command timeout"},
    {0xC86A0A05, "Admin Queue API version is not supported by this software"},
    {0xC86A0A06, "Admin Queue critical error"},
    {0xC86A0AB0, "Control Queue not initialized"},
    {0xC86A0AD0, "Tools Admin Queue initialization failed. Queue may be in use"},
    // OS layer and kernel driver (codes 0x8001-0x8028)
    {0xC86A8001, "Initialization Failed"},
    {0xC86A8002, "IO Failure"},
    {0xC86A8003, "Memory Map Address In Use"},
    {0xC86A8004, "Memory Mapping Failed"},
    {0xC86A8005, "Memory Map Address Not Mapped"},
    {0xC86A8006, "Invalid IRQ Vector"},
    {0xC86A8007, "IRQ Vector Init Failed"},
    {0xC86A8008, "Spinlock Failure"},
    {0xC86A8009, "Access Denied"},
    {0xC86A800A, "No Debug Print Support"},
    {0xC86A800B, "Debug Print Failed"},
    {0xC86A800C, "Timer Callback Failed"},
    {0xC86A800E, "No PCI memory resources assigned by BIOS or OS!"},
    {0xC86A800F, "Incorrect OS"},
    {0xC86A8010, "Debug Stack Space Is Full"},
    {0xC86A8011, "Failed to Create Thread"},
    {0xC86A8012, "Initialization Failed. Please unload device driver"},
    {0xC86A8013, "Initialization in DLM Failed. Not capable device driver"},
    {0xC86A8014, "Base driver cannot be unloaded."},
    {0xC86A8015, "Driver is already in use."},
    {0xC86A8016, "Base driver cannot be loaded."},
    {0xC86A8017, "Torq driver cannot be loaded."},
    {0xC86A8018, "Torq driver cannot be unloaded."},
    {0xC86A8019, "Torq driver is not loaded."},
    {0xC86A8020, "Torq driver is not installed."},
    {0xC86A8021, "Torq driver version is not correct."},
    {0xC86A8022, "Torq driver is not connected."},
    {0xC86A8023, "Interface name not found"},
    {0xC86A8024, "Base driver is not connected"},
    {0xC86A8025, "No such file"},
    {0xC86A8026, "Cannot enable transmit"},
    {0xC86A8027, "PCI memory resources are exclusive"},
    {0xC86A8028, "Tool initialization failed. The specified device has a PCIe BAR over the 4GB address threshold accessible by this tool."},
    // PCI access (codes 0x4002-0x4013)
    {0xC86A4002, "Invalid PCI Slot"},
    {0xC86A4003, "PCI Config is not available"},
    {0xC86A4006, "Not a valid PCI slot"},
    {0xC86A4007, "Invalid bus"},
    {0xC86A4008, "PCI Capability not found"},
    {0xC86A4009, "IO Driver Call failed"},
    {0xC86A4010, "No usable DMA configuration"},
    {0xC86A4011, "PCI Device in D3 state"},
    {0xC86A4012, "GEMDRAK access failed"},
    {0xC86A4013, "Cannot read device list"},
    // Adapter, EEPROM, flash and firmware (codes 0x2001-0x2FFF)
    {0xC86A2001, "Adapter handle is invalid"},
    {0xC86A2002, "Adapter initialization failed"},
    {0xC86A2003, "Adapter start required for this operation"},
    {0xC86A2004, "Adapter stop failed"},
    {0xC86A2005, "Adapter reset failed"},
    {0xC86A2006, "Invalid MAC register"},
    {0xC86A2007, "Invalid PHY register"},
    {0xC86A2008, "Adapter has no link"},
    {0xC86A2009, "Adapter has no EEPROM"},
    {0xC86A200A, "EEPROM index is bad or out of range"},
    {0xC86A200B, "EEPROM image is bad"},
    {0xC86A200C, "EEPROM write failure"},
    {0xC86A200D, "Flash does not exist"},
    {0x086A200E, "Flash ID is unknown"},
    {0xC86A200F, "Flash index is bad or out of range"},
    {0xC86A2010, "Flash image is bad"},
    {0xC86A2012, "Adapter handle is in use"},
    {0xC86A2013, "Resource allocation failed"},
    {0xC86A2014, "Resource is unavailable"},
    {0xC86A2015, "Connection to driver failed"},
    {0xC86A2016, "Invalid Driver Handle"},
    {0xC86A2017, "IOCTL to driver failed"},
    {0xC86A2018, "IOCTL to invalid function ID"},
    {0xC86A2019, "Hardware Failure"},
    {0xC86A201A, "Adapter is already in use"},
    {0xC86A201B, "EEPROM size is incorrect"},
    {0xC86A201C, "Host interface command failure"},
    {0xC86A201D, "Writing of EEPROM size failed"},
    {0xC86A201E, "Module does not contain validity signature"},
    {0xC86A201F, "This module does not support this device"},
    {0xC86A2020, "OS Device driver must be unloaded for this operation"},
    {0xC86A2021, "The OS device driver could not be reloaded"},
    {0xC86A2022, "The packet size is too large for this adapter"},
    {0xC86A2023, "No receive is pending"},
    {0xC86A2024, "Transmit packet timed out"},
    {0xC86A2025, "Flash could not be erased"},
    {0xC86A2026, "The adapter does not support this feature"},
    {0xC86A2027, "Head Writeback failed"},
    {0xC86A2028, "Adapter is in use for iSCSI and cannot be initialized"},
    {0xC86A2029, "Failed to read EEPROM or EEPROM image."},
    {0xC86A202A, "Failed to calculate Manageability CRC/Checksum."},
    {0xC86A202B, "ASF1 CRC validation failed."},
    {0xC86A202C, "ASF2 Checksum validation failed."},
    {0xC86A202D, "Failed to calculate Manageability CRC/Checksum."},
    {0xC86A202E, "Resource allocation succeeded but allocated less than requested."},
    {0xC86A202F, "The register test for some value failed."},
    {0xC86A2030, "No timestamp found"},
    {0xC86A2031, "Flash is not mapped in the memory BAR"},
    {0xC86A2032, "HMC is not initialized"},
    {0xC86A2033, "Requested HMC page is not allocated"},
    {0xC86A2034, "Requested HMC page is not marked valid"},
    {0xC86A2035, "Flash region protected"},
    {0xC86A2036, "Flash region empty"},
    {0xC86A2037, "Cannot merge EEPROM images"},
    {0xC86A2038, "Pointers in Shadow RAM are corrupted"},
    {0xC86A2039, "FLASHimage authentication failed"},
    {0xC86A203A, "Current firmware authentication failed - try performing full power cycle"},
    {0xC86A203B, "Firmware authentication timeout"},
    {0xC86A203C, "mPHY reading failed"},
    {0xC86A203D, "mPHY writing failed"},
    {0xC86A203E, "Attempt to write RO word failed"},
    {0xC86A203F, "Flash device is too small for this image"},
    {0xC86A2040, "AltRAM read failed"},
    {0xC86A2041, "AltRAM write failed"},
    {0xC86A2042, "Failed to calculate Firmware CRC/Checksum."},
    {0xC86A2043, "Firmware Checksum validation failed."},
    {0xC86A2044, "Different instance of image update in progress, retry again later or try performing full power cycle"},
    {0xC86A2045, "Flash is busy."},
    {0x086A2046, "Flash reading process is active."},
    {0x086A2047, "Flash writing process is active."},
    {0xC86A2048, "Unknown base driver name"},
    {0xC86A2049, "Base driver version not found"},
    {0xC86A2050, "Base driver not found"},
    {0xC86A2051, "Flash write failed"},
    {0xC86A2052, "Flash read failed"},
    {0xC86A2053, "Flash chip is not supported with this function"},
    {0xC86A2054, "Cannot access to registers"},
    {0xC86A2055, "Cannot read BAR address"},
    {0xC86A2056, "EEPROM preservation failed."},
    {0x086A2057, "Power cycle needed after update."},
    {0x086A2058, "Reboot needed after update."},
    {0xC86A2059, "Adapter in Recovery Mode"},
    {0xC86A205A, "Lower Security Revision in image"},
    {0xC86A205B, "Base driver does not support this feature"},
    {0x886A205C, "Mac address read from alternate RAM is invalid"},
    {0xC86A205D, "Initialized adapter is in recovery mode, PF context is not equal to zero"},
    {0xC86A2FFE, "MinSecRev won't be updated for any module."},
    {0xC86A2FFF, "NVM Image/Module update failed."},
    // Firmware tables, queues, OTP, external files and pipeline packages (codes 0x1001-0x1030)
    {0xC86A1001, "RSDP BIOS Table was not found"},
    {0xC86A1002, "ACPI BIOS Table was not found"},
    {0xC86A1003, "PCIE BIOS Table was not found"},
    {0xC86A1004, "Failed to disable the queue"},
    {0xC86A1005, "Failed to enable the queue"},
    {0xC86A1007, "Protection Domain Mismatch"},
    {0xC86A1008, "OTP can't be updated"},
    {0xC86A1009, "OTP access failed."},
    {0xC86A100A, "SFP EEPROM access failed."},
    {0xC86A100B, "ICSP Protocol is not enabled."},
    {0xC86A100C, "Unknown Microcontroller Device ID."},
    {0xC86A100D, "Current PHY mode is not supported."},
    {0xC86A1010, "Host interface send command failed"},
    {0xC86A1011, "Incorrect input .txt file with flash devices"},
    {0xC86A1012, "File does not exist, it can not be opened"},
    {0xC86A1020, "GANTHE package wasn't loaded properly"},
    {0x086A1021, "GANTHE package previously loaded - no work"},
    {0xC86A1022, "GANTHE package security error"},
    {0xC86A1023, "Could not get inforamtion from device"},
    {0xC86A1024, "GANTHE Package is bad"},
    {0xC86A1025, "Could not read GANTHE Package"},
    {0xC86A1026, "Could not get global config lock"},
    {0x886A1027, "Expected FW major API version is newer than expected"},
    {0x886A1028, "Expected FW major API version is older than expected"},
    {0x886A1029, "Expected FW minor API version is newer than expected"},
    {0x886A1030, "Expected FW minor API version is older than expected"},
};
// Ties the count constant to the length of the list, so adding or removing a row without changing
// OXA_STATUS_TEXT_SEEDED stops the build.
static_assert(std::size(kSeededCodes) == OXA_STATUS_TEXT_SEEDED);

using Registry = std::array<OXA_STATUS_TEXT_ENTRY, OXA_STATUS_TEXT_SLOTS>;

// Builds the starting table: row i of the list lands in slot i with its used flag set to 1, and
// the slots after the last row stay zeroed, which marks them as free. It serves both the
// compile-time initialization and the run-time reset, so both give the same contents.
constexpr Registry SeededRegistry() {
  Registry registry{};
  // If the list outgrew OXA_STATUS_TEXT_SLOTS, the out-of-range index would make the constant
  // evaluation of g_registry fail, so the build would break rather than memory being overwritten.
  for (std::size_t i = 0; i < std::size(kSeededCodes); ++i) {
    registry[i] = {1, kSeededCodes[i].code, kSeededCodes[i].text};
  }
  return registry;
}

// constinit forces the table to be filled before dynamic initialization begins, so a static
// constructor in another source file can already look up or register codes. The variable itself
// stays writable.
constinit Registry g_registry = SeededRegistry();

// The registry is process-wide; a mutex keeps two threads from taking the same slot.
std::mutex g_registry_mutex;

}  // namespace

// Composes a status and registers its text on first use. For example, severity 3, facility 10 and
// code 2 give 0xC0000000 | 0x08600000 | 0x000A0000 | 0x0002 = 0xC86A0002, which is already in the
// built-in list as "Not enough space". The first text registered for a status wins; a later call
// with another text returns the same status and leaves the entry alone. Only the pointer is
// stored, so the text must outlive its entry and every use of a description returned from it; a
// string literal fits.
OXA_STATUS OxaMakeCode(std::uint32_t severity, std::uint32_t facility, std::uint32_t code,
                       const char* text) {
  // The parts are ORed together without masking, so callers must keep them in range: severity 0 to
  // 3 for the top two bits, facility 0 to 15 for bits 16 to 19, and code up to 0xFFFF. A code of
  // 0x10000 would spill into the facility bits and yield a different status.
  const OXA_STATUS status = (severity << 30) | 0x08600000u | (facility << 16) | code;
  // Success ignores the facility and is not registered. Without this exit, severity 0, facility 10
  // and code 0 would come out as 0x086A0000, because the fixed bits are set in every composed
  // value.
  if (severity == 0 && code == 0) return OXA_SUCCESS;

  // The lock spans both the search and the write. If it were released between them, two threads
  // registering the same new status could each miss the other's entry and add it twice.
  std::lock_guard<std::mutex> guard(g_registry_mutex);
  // Stays null when the table is full.
  OXA_STATUS_TEXT_ENTRY* free_slot = nullptr;
  // The duplicate check has to cover the used entries before a slot is written, so the free slot
  // is only remembered here and filled after the loop. The fixed bits 0x08600000 keep the status
  // non-zero, so it cannot match the zero code of an empty slot.
  for (OXA_STATUS_TEXT_ENTRY& slot : g_registry) {
    // Keeps the lowest free slot. Taking a later one would leave a gap, and the lookup and the
    // count would not see the entry behind it.
    if (free_slot == nullptr && slot.used == 0) free_slot = &slot;
    // Empty slots hold code 0, so a result of 0 is never registered.
    if (slot.code == status) return status;
  }
  // With a full table the status is still returned and usable, but its text is dropped, so a later
  // lookup of it gives nullptr.
  if (free_slot != nullptr) *free_slot = {1, status, text};
  return status;
}

// Returns the text for a status, or nullptr when it is not registered, so callers must check
// before printing. An entry registered with a null text gives the same result. The returned
// pointer is the one stored at registration, not an address inside the table, so it stays usable
// after the lock is released and even after a reset, as long as the string itself exists.
const char* OxaGetStatusCodeDescription(OXA_STATUS status) {
  // These two codes are answered before the table is consulted, so a registered entry with the
  // same value cannot change their text.
  if (status == OXA_SUCCESS) return "Success";
  if (status == OXA_INVALID_PARAMETER) return "A parameter was invalid";

  std::lock_guard<std::mutex> guard(g_registry_mutex);
  for (const OXA_STATUS_TEXT_ENTRY& slot : g_registry) {
    // The first unused slot ends the filled part, so an unknown status costs a pass over the used
    // entries only.
    if (slot.used != 1) break;
    if (slot.code == status) return slot.text;
  }
  return nullptr;
}

// Counts the used entries from slot 0, the built-in ones included, so the result is
// OXA_STATUS_TEXT_SEEDED when nothing has been added. The bound is tested before the slot is read,
// which keeps a full table from being indexed past its end.
std::uint32_t _OxaGetStatusCodeCount() {
  std::lock_guard<std::mutex> guard(g_registry_mutex);
  std::uint32_t count = 0;
  while (count < OXA_STATUS_TEXT_SLOTS && g_registry[count].used == 1) ++count;
  return count;
}

// Puts the table back to its starting contents. Statuses added by OxaMakeCode keep their numeric
// value wherever they were saved, but have no text until they are made again.
void _OxaResetStatusCodeRegistry() {
  std::lock_guard<std::mutex> guard(g_registry_mutex);
  // The whole array is replaced under the lock, so a concurrent lookup sees either the old table
  // or the new one, not a mixture.
  g_registry = SeededRegistry();
}
