// The norlex controller's firmware: the commands of its single admin queue
// (version, driver version, queue shutdown, resource request and release,
// and the Shadow RAM / NVM commands of module 0), the working Shadow RAM it
// keeps and commits to flash, and the update-completion events it posts.
// Descriptors are 32 bytes; parameters start at byte 16.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>


namespace sim {

class NvmImage;

inline constexpr std::size_t kNorlexDescriptorBytes = 32;
using NorlexDescriptor = std::array<std::uint8_t, kNorlexDescriptorBytes>;

// Descriptor flags.
inline constexpr std::uint16_t kNorlexFlagDone = 0x0001;
inline constexpr std::uint16_t kNorlexFlagComplete = 0x0002;
inline constexpr std::uint16_t kNorlexFlagError = 0x0004;
inline constexpr std::uint16_t kNorlexFlagRead = 0x0400;
inline constexpr std::uint16_t kNorlexFlagBuffer = 0x1000;

inline constexpr std::uint16_t kNorlexOpVersion = 0x0001;
inline constexpr std::uint16_t kNorlexOpDriverVersion = 0x0002;
inline constexpr std::uint16_t kNorlexOpQueueShutdown = 0x0003;
inline constexpr std::uint16_t kNorlexOpRequestResource = 0x0008;
inline constexpr std::uint16_t kNorlexOpReleaseResource = 0x0009;
inline constexpr std::uint16_t kNorlexOpNvmRead = 0x0701;
inline constexpr std::uint16_t kNorlexOpNvmErase = 0x0702;
inline constexpr std::uint16_t kNorlexOpNvmUpdate = 0x0703;
inline constexpr std::uint16_t kNorlexOpNvmConfigRead = 0x0704;
inline constexpr std::uint16_t kNorlexOpNvmConfigWrite = 0x0705;
inline constexpr std::uint16_t kNorlexOpNvmChecksum = 0x0706;

// Return codes of this firmware.
inline constexpr std::uint16_t kNorlexRcOk = 0;
inline constexpr std::uint16_t kNorlexRcReadOnly = 1;   // a read-only word would change
inline constexpr std::uint16_t kNorlexRcNoModule = 2;   // NVM module other than 0
inline constexpr std::uint16_t kNorlexRcBadOpcode = 3;
inline constexpr std::uint16_t kNorlexRcNotHeld = 10;   // NVM command without resource 1 (or read access for a write)
inline constexpr std::uint16_t kNorlexRcBusy = 12;      // time left in ms in parameter bytes 4-7
inline constexpr std::uint16_t kNorlexRcExists = 13;    // the holder asks again
inline constexpr std::uint16_t kNorlexRcInvalid = 14;
inline constexpr std::uint16_t kNorlexRcRange = 18;     // past the Shadow RAM

inline constexpr std::uint16_t kNorlexNvmResource = 1;
inline constexpr std::uint32_t kNorlexMaxTransfer = 4096;
inline constexpr std::uint32_t kNorlexReadHoldMs = 3000;     // timeouts answered with a grant
inline constexpr std::uint32_t kNorlexWriteHoldMs = 180000;

// A return code answered instead of carrying the command out: on the nth
// command of the opcode (from 1) and count times from there (0: for ever).
struct NorlexReturnCode {
  std::uint16_t opcode = 0;
  std::uint16_t code = 0;
  std::uint32_t nth = 1;
  std::uint32_t count = 1;
};

// A changed answer: the command is carried out, then its answer is changed
// as it goes out, on the nth command of the opcode (from 1) and count times
// from there (0: for ever).
struct NorlexAnswerRule {
  enum class Kind {
    kPatch,       // descriptor bytes of the answer get the values given
    kDataLength,  // the answer's data length says data_length, and no more data than that is written
    kRandomData,  // the answer's data bytes are random (from the seed), as long as the buffer
    kSilent,      // taken, not carried out and never answered
  };
  std::uint16_t opcode = 0;
  std::uint32_t nth = 1;
  std::uint32_t count = 1;
  Kind kind = Kind::kPatch;
  std::vector<std::pair<std::uint8_t, std::uint8_t>> bytes;  // (descriptor byte, value)
  std::uint16_t data_length = 0;
  std::uint64_t seed = 0;
};

struct NorlexFirmwareConfig {
  std::uint32_t firmware_build = 0x0001E240;
  std::uint8_t firmware_major = 3;
  std::uint8_t firmware_minor = 10;
  std::uint8_t api_branch = 0, api_major = 1, api_minor = 7, api_patch = 0;
  // The first n version queries are taken and never answered.
  std::uint32_t silent_version_queries = 0;
  std::vector<NorlexReturnCode> return_codes;
  std::vector<NorlexAnswerRule> answer_rules;
  // Another agent holds resource 1 from power-up for this span, or for ever.
  std::uint64_t resource_busy_ns = 0;
  bool resource_busy_forever = false;
  // Words the firmware refuses to change (code 1).
  std::vector<std::uint16_t> read_only_words;
  // The 0x0703 completion event: posted this long after the answer, never
  // (missing), or carrying a return code (failed).
  std::uint64_t event_delay_ns = 1'000'000;
  bool event_missing = false;
  std::uint16_t event_code = 0;
};

struct NorlexOutcome {
  bool answered = true;
  NorlexDescriptor writeback{};
  std::vector<std::uint8_t> data;  // bytes for the command's buffer
};

struct NorlexEvent {
  NorlexDescriptor descriptor{};
  std::uint64_t ready_ns = 0;
};

class NorlexFirmware {
 public:
  NorlexFirmware(NorlexFirmwareConfig config, std::function<void(NorlexEvent)> post_event);

  // The flash the Shadow RAM lives in (from byte 0) and its size in words.
  // Loads the working Shadow RAM from it.
  void AttachFlash(std::shared_ptr<NvmImage> flash, std::uint32_t words);

  // Runs one command; input holds the buffer's bytes when the command
  // carries one the firmware reads (flag 0x400); buffer_length is the
  // descriptor's data length when it carries a buffer, else 0.
  NorlexOutcome Execute(const NorlexDescriptor& command, std::size_t buffer_length, std::span<const std::uint8_t> input);

  // A PF reset: the function's resource holds end.
  void PfReset();
  // A core, global or EMP reset: holds end and the working Shadow RAM is
  // loaded again from flash (what was not committed is gone).
  void Restart();

  // Knobs.
  void HoldResourceForeign(std::uint64_t span_ns, bool forever = false);
  void AddReturnCode(NorlexReturnCode rc);
  void AddAnswerRule(NorlexAnswerRule rule);
  // Drops every return code and answer rule and forgets the commands seen
  // (the rules' nth counts from the next command).
  void ClearFaults();
  void SetSilentVersionQueries(std::uint32_t n) { config_.silent_version_queries = n; }
  void SetReadOnlyWords(std::vector<std::uint16_t> words) { config_.read_only_words = std::move(words); }
  void SetEvent(std::uint64_t delay_ns, bool missing, std::uint16_t code);

  // Observations.
  const std::vector<std::uint16_t>& shadow_ram() const { return sr_; }
  std::uint16_t FlashWord(std::uint32_t index) const;
  // 0 free, 1 this function, 2 another agent.
  int resource_holder() const;
  std::uint16_t host_access() const { return host_access_; }
  const std::vector<std::uint16_t>& opcodes() const { return opcodes_; }
  const std::vector<std::uint8_t>& driver_version() const { return driver_version_; }
  std::uint32_t commits() const { return commits_; }
  const NorlexFirmwareConfig& config() const { return config_; }

 private:
  std::uint16_t Forced(std::uint16_t opcode);
  NorlexOutcome Run(const NorlexDescriptor& command, std::size_t buffer_length, std::span<const std::uint8_t> input);
  void Change(NorlexOutcome& o, std::uint16_t opcode, std::size_t buffer_length);
  bool Matching(std::uint16_t opcode, std::uint32_t ahead, NorlexAnswerRule::Kind kind) const;
  static bool Applies(const NorlexAnswerRule& rule, std::uint16_t opcode, std::uint32_t seen);
  bool ForeignHolds() const;
  std::uint16_t NeedResource(bool write) const;
  void Commit();
  void Load();
  void Answer(NorlexOutcome& o, const NorlexDescriptor& command, std::uint16_t code);

  NorlexFirmwareConfig config_;
  std::function<void(NorlexEvent)> post_event_;
  std::shared_ptr<NvmImage> flash_;
  std::uint32_t words_ = 0;
  std::vector<std::uint16_t> sr_;
  bool host_holds_ = false;
  std::uint16_t host_access_ = 0;
  bool foreign_forever_ = false;
  std::uint64_t foreign_until_ns_ = 0;
  std::uint32_t version_queries_ = 0;
  std::vector<std::uint16_t> opcodes_;
  std::vector<std::uint8_t> driver_version_;
  std::uint32_t commits_ = 0;
};

}  // namespace sim
