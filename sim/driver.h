// The stand-in for the adapter-access kernel driver behind the control device
// "\\.\OXA". It decodes each request area byte by byte as the control
// protocol lays it out (16-byte header: request number, payload size,
// reserved; the payload at offset 16), checks the header's payload size and
// the passed length against its own table (a mismatch is refused in strict
// mode), writes the answer fields in place and keeps a log of requests.
#pragma once
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace sim {

class Machine;
struct PciFunction;

// Control-code functions of the four request groups.
inline constexpr std::uint32_t kFunctionGeneral = 0x801;
inline constexpr std::uint32_t kFunctionPci = 0x802;
inline constexpr std::uint32_t kFunctionInterrupt = 0x803;
inline constexpr std::uint32_t kFunctionManagement = 0x804;

// Windows error numbers the control call can fail with.
inline constexpr std::uint32_t kErrorInvalidFunction = 1;
inline constexpr std::uint32_t kErrorInvalidParameter = 87;

struct RequestRecord {
  std::uint32_t function = 0;     // 0x801-0x804
  std::uint64_t number = 0;       // request number within the group
  std::uint32_t payload_size = 0; // from the header
  std::uint32_t length = 0;       // the input length passed
  bool accepted = true;           // false: refused (size mismatch, bad address...)
  std::string note;               // why it was refused
};

class Driver {
 public:
  explicit Driver(Machine& machine);

  // Handles on the control device held by this process.
  bool Open(std::uint32_t* error);
  void Close();
  std::uint32_t open_handles() const;

  // One control request. Returns 0 or a Windows error number.
  std::uint32_t Control(std::uint32_t control_code, void* input, std::uint32_t input_length,
                        void* output, std::uint32_t output_length);

  // The control code of a group's function, as the driver expects it.
  static std::uint32_t ControlCode(std::uint32_t function);
  // Payload size and passed length the driver expects; false for an unknown
  // request. For PCI request 2 the payload size depends on the count asked.
  static bool ExpectedSizes(std::uint32_t function, std::uint64_t number, std::uint32_t* payload,
                            std::uint32_t* length);

  // PCI requests 4 and 5 (configuration dwords): a non-zero status answers
  // them instead of the bus (0xC86A4009: the driver serves no configuration
  // requests). With a count, only that many requests get it.
  std::uint32_t pci_config_status = 0;
  int pci_config_failures = -1;  // -1: every request

  std::vector<RequestRecord> Log() const;
  void ClearLog();
  std::uint64_t refused_count() const;
  bool debug_output() const;
  std::vector<std::string> debug_lines() const;
  std::set<std::string> in_use_marks() const;
  std::map<std::uint64_t, std::uint32_t> contexts() const;

 private:
  // Logs a request. Sizes that match the driver's table and no note take two
  // bytes of the ring; anything else is kept beside it. A note is a fixed
  // text (null: none), so a request that goes well builds no string.
  void Record(std::uint32_t function, std::uint64_t number, std::uint32_t payload_size, std::uint32_t length,
              bool accepted, bool sizes_as_table, const char* note);
  bool General(std::uint64_t number, std::uint8_t* p, const char** note);
  bool Pci(std::uint64_t number, std::uint8_t* p, const char** note);
  PciFunction* FindRequestFunction(const std::uint8_t* location);
  bool Interrupt(std::uint64_t number, std::uint8_t* p, const char** note);
  bool Management(std::uint64_t number, std::uint8_t* p, const char** note);
  bool CopyCallerToMapped(std::uint64_t dest, std::uint64_t source, std::uint64_t count);
  bool CopyMappedToCaller(std::uint64_t dest, std::uint64_t source, std::uint64_t count);

  Machine& machine_;  // its lock guards the driver's state too
  std::uint32_t open_handles_ = 0;
  // One logged request as kept in the ring: two bytes, so a run's tens of
  // thousands of requests touch little memory. Bits 0-5: the request number;
  // 6-7: the function's group (0x801 + n); 8: accepted; 9: the record is in
  // extras_ instead (a note, sizes other than the table's, a function or
  // number the table does not hold).
  using LogEntry = std::uint16_t;
  struct LogExtra {
    std::uint32_t function = 0;
    std::uint64_t number = 0;
    std::uint32_t payload_size = 0;
    std::uint32_t length = 0;
    std::string note;
  };
  std::vector<LogEntry> log_;  // ring: the oldest record at log_start_
  std::unordered_map<std::size_t, LogExtra> extras_;  // ring slot -> the whole record
  std::size_t log_start_ = 0;
  std::uint64_t refused_ = 0;
  bool debug_output_ = false;
  std::vector<std::string> debug_lines_;
  std::map<std::uint64_t, std::uint32_t> contexts_;  // context -> location word
  // Contexts with interrupt notification set up -> the function's count of
  // legacy interrupts then.
  std::map<std::uint64_t, std::uint64_t> interrupt_marks_;
  std::uint64_t next_context_ = 0x1000;
  std::set<std::string> in_use_;                    // 264-byte locations
};

}  // namespace sim
