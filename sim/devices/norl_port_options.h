// The 100G firmware's port options: Get Port Option (0x06EA) reports, for one
// logical port, every option of the board with the port's PMD count and
// speed in it; Set Port Option (0x06EB) stores the chosen option in a Shadow
// RAM word. The option in force is the one that word held when the Shadow
// RAM was loaded (power-up): a choice counts once an NVM commit carried it
// into the flash and the adapter started again.
//
// Shadow RAM layout (words):
//   kNorlPortOptionSelectWord      the chosen option index
//   kNorlPortOptionSelectWord + 1  number of options of the board; 0 or 0xFFFF:
//                                  the built-in table (4x25, 2x50, 100, 4x10)
//   then 4 words per option: PMD counts of logical ports 0-3 and 4-7, speed
//   values of logical ports 0-3 and 4-7 (one nibble per port, port 0 in bits
//   3:0; speed 15: the port is not part of the option).
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace sim {

class NorlNvm;

inline constexpr std::uint32_t kNorlPortOptionSelectWord = 0x0600;
inline constexpr std::uint32_t kNorlPortOptionWordsPerOption = 4;
inline constexpr std::uint32_t kNorlPortOptionLimit = 64;

// One option: per logical port the PMD count and the 4-bit speed value.
struct NorlPortOption {
  std::array<std::uint8_t, 8> pmd_count{};
  std::array<std::uint8_t, 8> speed{};
};

// The options the firmware offers, read from the working Shadow RAM.
std::vector<NorlPortOption> NorlPortOptions(const NorlNvm& nvm);
// The Shadow RAM words of an option table (count word and records), for
// images that carry their own table.
std::vector<std::uint16_t> NorlPortOptionWords(std::span<const NorlPortOption> options);
// The option index in force: the select word of the bank the Shadow RAM was
// loaded from (the working copy when no bank is valid).
std::uint16_t NorlActivePortOption(const NorlNvm& nvm);

// Whether the firmware runs in a recovery state, from the firmware state
// register (0x83048: state byte in bits 23:16) and the recovery register
// (0xB6134 bits 1-2). The firmware then refuses the port-option commands.
bool NorlFirmwareInRecovery(std::uint32_t state_register, std::uint32_t recovery_register);

// Runs 0x06EA / 0x06EB; false (nothing touched) for any other opcode.
// writeback is the completion descriptor being built, rc its return value;
// output hands bytes back in the command's buffer. In a recovery state both
// commands are refused (rc 1) and nothing is read or stored.
bool NorlPortOptionCommand(NorlNvm& nvm, bool recovery, std::span<const std::uint8_t, 32> command,
                           std::size_t buffer_length, std::span<std::uint8_t, 32> writeback, std::uint16_t& rc,
                           const std::function<void(std::vector<std::uint8_t>)>& output);

}  // namespace sim
