/*
 * Parses the port-option words of the Shadow RAM into a table and answers the two port-option
 * commands from it. Nothing is cached: each accepted command reads the table again through
 * NorlPortOptions, so a changed working copy counts at the next call. Set writes the select word
 * with UpdateShadowRam, while Get takes the active index from NorlActivePortOption, which reads
 * the flash bank, so the two can differ until the adapter starts again.
 */
#include "sim/devices/norl_port_options.h"

#include <algorithm>

#include "sim/devices/norl_nvm.h"

namespace sim {

namespace {

constexpr std::uint16_t kGetPortOption = 0x06EA;
constexpr std::uint16_t kSetPortOption = 0x06EB;
constexpr std::uint16_t kNorlPortOptionsRcOk = 0;
constexpr std::uint16_t kRcNotPermitted = 1;  // refused in a recovery state
constexpr std::uint16_t kNorlPortOptionsRcInvalid = 14;  // a bad argument
constexpr std::size_t kNorlPortOptionsRecordBytes = 6;
constexpr std::uint8_t kNorlPortOptionsAbsent = 15;
constexpr std::uint8_t kActiveValid = 0x80;

// Speed values: 4 = 10G, 5 = 25G, 6 = 50G, 7 = 100G.
NorlPortOption Option(std::uint8_t ports, std::uint8_t speed) {
  // Option(2, 6) gives speed 6 to ports 0 and 1 and 15 to ports 2-7, but PMD count 2 to all eight,
  // so only the speed tells whether a port takes part.
  NorlPortOption o;
  for (std::size_t p = 0; p < 8; ++p) {
    o.pmd_count[p] = ports;
    o.speed[p] = p < ports ? speed : kNorlPortOptionsAbsent;
  }
  return o;
}

const std::vector<NorlPortOption>& BuiltInTable() {
  // The position here is the index that Set stores and Get reports, so the order must stay: index
  // 2 is the single port at speed 7.
  static const std::vector<NorlPortOption> table = {Option(4, 5), Option(2, 6), Option(1, 7), Option(4, 4)};
  return table;
}

// Packs four ports from `first` on, the lowest in bits 3:0: speeds 6, 6, 15, 15 become 0xFF66.
// `first` may be 4 at most, or the index leaves the array.
std::uint16_t Nibbles(const std::array<std::uint8_t, 8>& values, std::size_t first) {
  std::uint16_t w = 0;
  for (std::size_t i = 0; i < 4; ++i) w = static_cast<std::uint16_t>(w | (values[first + i] & 0xF) << (4 * i));
  return w;
}

void Unpack(std::uint16_t w, std::array<std::uint8_t, 8>& values, std::size_t first) {
  for (std::size_t i = 0; i < 4; ++i) values[first + i] = static_cast<std::uint8_t>((w >> (4 * i)) & 0xF);
}

}  // namespace

std::vector<NorlPortOption> NorlPortOptions(const NorlNvm& nvm) {
  const std::uint16_t count = nvm.Word(kNorlPortOptionSelectWord + 1);
  if (count == 0 || count == 0xFFFF) return BuiltInTable();
  // The cap bounds the Shadow RAM reads and keeps the option count within the single byte Get
  // reports: a count word of 200 yields 64 options.
  std::vector<NorlPortOption> options(std::min<std::uint32_t>(count, kNorlPortOptionLimit));
  for (std::size_t j = 0; j < options.size(); ++j) {
    // Option 0 starts at word 0x0602, option 1 at 0x0606. The order of the four words must match
    // NorlPortOptionWords.
    const std::uint32_t at = kNorlPortOptionSelectWord + 2 + static_cast<std::uint32_t>(j) * kNorlPortOptionWordsPerOption;
    Unpack(nvm.Word(at), options[j].pmd_count, 0);
    Unpack(nvm.Word(at + 1), options[j].pmd_count, 4);
    Unpack(nvm.Word(at + 2), options[j].speed, 0);
    Unpack(nvm.Word(at + 3), options[j].speed, 4);
  }
  return options;
}

std::vector<std::uint16_t> NorlPortOptionWords(std::span<const NorlPortOption> options) {
  // An empty table gives count 0, which NorlPortOptions reads back as the built-in table, not as
  // "no options".
  std::vector<std::uint16_t> words = {static_cast<std::uint16_t>(options.size())};
  for (const NorlPortOption& o : options) {
    words.push_back(Nibbles(o.pmd_count, 0));
    words.push_back(Nibbles(o.pmd_count, 4));
    words.push_back(Nibbles(o.speed, 0));
    words.push_back(Nibbles(o.speed, 4));
  }
  return words;
}

std::uint16_t NorlActivePortOption(const NorlNvm& nvm) {
  const int bank = nvm.active_bank();
  if (bank < 0) return nvm.Word(kNorlPortOptionSelectWord);
  std::uint8_t bytes[2] = {};
  // ReadFlash takes bytes, so word 0x0600 lies at byte 0xC00 of its bank, low byte first.
  nvm.ReadFlash((bank == 0 ? 0 : kNorlBankBOffset) + 2u * kNorlPortOptionSelectWord, bytes);
  return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
}

bool NorlFirmwareInRecovery(std::uint32_t state_register, std::uint32_t recovery_register) {
  switch ((state_register >> 16) & 0xFF) {
    case 0x0B:  // recovery kinds of the state byte
    case 0x0C:
    case 0x30:
    case 0x31:
    case 0x33:
      return true;
    default:
      return (recovery_register & 0x6) != 0;
  }
}

bool NorlPortOptionCommand(NorlNvm& nvm, bool recovery, std::span<const std::uint8_t, 32> command,
                           std::size_t buffer_length, std::span<std::uint8_t, 32> writeback, std::uint16_t& rc,
                           const std::function<void(std::vector<std::uint8_t>)>& output) {
  // The opcode is tested before anything else, so rc and writeback stay as they were when the
  // command belongs to another handler.
  const auto opcode = static_cast<std::uint16_t>(command[2] | command[3] << 8);
  if (opcode != kGetPortOption && opcode != kSetPortOption) return false;
  if (recovery) {
    rc = kRcNotPermitted;
    return true;
  }
  const std::vector<NorlPortOption> options = NorlPortOptions(nvm);
  const std::uint8_t lport = command[16];
  // The port bound also protects the eight-entry arrays indexed with lport below.
  if (command[17] != 1 || lport >= 8) {
    rc = kNorlPortOptionsRcInvalid;
    return true;
  }
  if (opcode == kSetPortOption) {
    const std::uint8_t index = command[18];
    // The limit is the table in the working Shadow RAM: with the built-in one, indexes 0-3 pass
    // and 4 is refused.
    if (index >= options.size()) {
      rc = kNorlPortOptionsRcInvalid;
      return true;
    }
    const std::uint8_t word[2] = {index, 0};
    rc = nvm.UpdateShadowRam(2u * kNorlPortOptionSelectWord, word);
    return true;
  }
  if (buffer_length == 0) {
    rc = kNorlPortOptionsRcInvalid;
    return true;
  }
  // Every option of the board, in order; the buffer takes what fits.
  std::vector<std::uint8_t> records(options.size() * kNorlPortOptionsRecordBytes, 0);
  // Bytes 2-5 of each record stay zero.
  for (std::size_t j = 0; j < options.size(); ++j) {
    records[j * kNorlPortOptionsRecordBytes] = options[j].pmd_count[lport];
    records[j * kNorlPortOptionsRecordBytes + 1] = options[j].speed[lport];
  }
  writeback[18] = static_cast<std::uint8_t>(options.size());
  writeback[19] = 0;  // innermost PHY
  // Index 2 is reported as 0x82.
  writeback[20] = static_cast<std::uint8_t>((NorlActivePortOption(nvm) & 0xF) | kActiveValid);
  rc = kNorlPortOptionsRcOk;
  // buffer_length was only tested for zero; the whole list goes out, 24 bytes for the built-in
  // table.
  output(std::move(records));
  return true;
}

}  // namespace sim
