// What the 100G hardware-code tests need of a device: its registers, the
// commands its firmware saw, the firmware's knobs, its Shadow RAM, events it
// posts and the virtual time it runs on. The tests reach the device only
// through this interface, so the same tests run against the small fake here
// or against a full simulated controller.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sdk/oxa/adapters/module7/norl_type.h"

namespace norl_test {

// Where a command reached the firmware.
inline constexpr std::uint32_t kWindowPath = 0xFFFFFFFF;

// One command as the firmware read it.
struct SeenCommand {
  std::uint32_t path;               // send base-low register of the ring set, or kWindowPath
  NORL_AQ_DESC desc;                // as read by the firmware
  std::vector<std::uint8_t> buffer; // the attached buffer as the firmware found it
};

// How the firmware's command window answers.
enum class WindowAnswer {
  kFirstArea,        // first area, pending cleared
  kBothAreas,        // a stale copy in the first area, the answer in the second
  kFirstThenSecond,  // first area with pending still set; the second after second_delay_ms
};

// A change of the firmware's behaviour for commands of one opcode (0: all).
struct Knob {
  std::uint16_t opcode = 0;
  std::optional<std::uint32_t> path;           // only commands on this path
  bool no_answer = false;                      // never answered
  std::optional<std::uint16_t> return_code;    // replaces the return value
  std::vector<std::pair<unsigned, std::vector<std::uint8_t>>> patches;  // answer bytes
  std::uint32_t delay_ms = 0;                  // answered this much virtual time later
  int skip = 0;                                // commands let through before it applies
  int times = -1;                              // commands it applies to; -1: all
  WindowAnswer window = WindowAnswer::kFirstArea;
  std::uint32_t second_delay_ms = 0;           // kFirstThenSecond; 0 with no_second: never
  bool no_second = false;
  std::optional<std::uint64_t> random_seed;    // bytes 4-31 and the returned data random
};

// Answers of the opcode random from the seed, returning success.
inline Knob RandomAnswers(std::uint16_t opcode, std::uint64_t seed) {
  Knob k;
  k.opcode = opcode;
  k.random_seed = seed;
  k.return_code = 0;
  return k;
}

class Device {
 public:
  virtual ~Device() = default;

  // The adapter whose register operations reach this device.
  virtual OXA_ADAPTER_HANDLE handle() = 0;

  virtual std::uint32_t Register(std::uint32_t offset) = 0;
  virtual void SetRegister(std::uint32_t offset, std::uint32_t value) = 0;
  // Register writes the software made, in order.
  virtual const std::vector<std::pair<std::uint32_t, std::uint32_t>>& Writes() = 0;
  virtual void ClearWrites() = 0;

  virtual const std::vector<SeenCommand>& Commands() = 0;
  virtual void ClearCommands() = 0;

  virtual void AddKnob(const Knob& knob) = 0;
  virtual void ClearKnobs() = 0;

  // Firmware version and API version the version query answers.
  virtual void SetVersions(std::uint32_t build, const std::uint8_t fw[4], const std::uint8_t api[4]) = 0;
  // Another agent holds the resource; its requests are answered busy with
  // this time left. expires: the hold ends once that time has passed.
  virtual void SetForeignHolder(std::uint16_t resource, std::uint32_t time_left_ms, bool expires) = 0;
  // Whether this function holds the resource now.
  virtual bool HoldsResource(std::uint16_t resource) = 0;
  // Capability records (32 bytes each) the list commands answer.
  virtual void SetCapabilities(std::uint16_t opcode, std::vector<std::uint8_t> records) = 0;

  // Shadow RAM words (its size follows the size code in 0xB6100).
  virtual void SetShadowRamWord(std::uint32_t word, std::uint16_t value) = 0;
  virtual std::uint16_t ShadowRamWord(std::uint32_t word) = 0;
  // Elements of a resource type the allocate command handed out and no
  // free command gave back, in id order.
  virtual std::vector<std::uint16_t> ElementsInUse(std::uint16_t type) = 0;
  // Another agent's rings now sit in the base registers of the ring set
  // whose send base-low register is path, enabled with 32 entries.
  virtual void InstallForeignOwner(std::uint32_t path) = 0;
  // Registers of other units behind the sideband queue.
  virtual std::uint32_t SidebandRegister(std::uint8_t dest, std::uint64_t address) = 0;
  // Flash module pointer word of the NVM flash module (the adapter layer's answer).
  virtual void SetNvmModulePointer(std::uint32_t pointer) = 0;

  // Posts one event into the next receive slot of the ring set whose send
  // base-low register is path; false when the ring has no free slot.
  virtual bool PostEvent(std::uint32_t path, std::uint16_t opcode, std::uint16_t retval,
                         std::uint16_t flags, const std::vector<std::uint8_t>& payload,
                         std::optional<std::uint16_t> datalen = std::nullopt) = 0;

  // Virtual time in microseconds.
  virtual std::uint64_t NowUs() = 0;
  // Device accesses to host memory the software never handed out (the
  // model adds writes to read-only register bits, accesses to rings another
  // agent owns and driver requests it refused).
  virtual std::vector<std::string> StrayAccesses() = 0;
};

}  // namespace norl_test
