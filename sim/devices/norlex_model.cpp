/*
 * Simulates the controller's registers, resets and admin rings on top of a register file. Time is
 * handled lazily: a reset only records deadlines, and Settle, run at the start of every Read and
 * Write, carries out what has fallen due. A write to the send tail makes ProcessSendRing fetch
 * descriptors from host memory, pass them to the firmware object and write the answers back.
 * Events the firmware emits wait in a queue until DeliverEvents can place them in receive slots.
 * The state is shared under state_mutex_, and Attach has to run before the rings can reach host
 * memory or the flash is connected.
 */
#include "sim/devices/norlex_model.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "sdk/oxa/adapters/module8/norlex_device_ids.h"
#include "sdk/oxa/src/oxa_vendor_id.h"
#include "sim/clock.h"
#include "sim/devices/network_function.h"
#include "sim/machine.h"
#include "sim/nvm_image.h"
#include "sim/pci.h"
#include "sim/le_bytes.h"

namespace sim {

namespace {

constexpr std::uint32_t kNorlexModelNvmLoadDone = 0x18;  // 0xB6008 bits 3 and 4
constexpr std::uint32_t kNvmPresent = 0x40;   // 0xB6108 bit 6
// Limit for events the host leaves no slot for; past it the oldest is dropped to make room for the
// newest.
constexpr std::size_t kNorlexModelEventBacklog = 64;

using ::sim::le::Get16;
using ::sim::le::Get32;
using ::sim::le::Put16;

}  // namespace

NorlexModel::NorlexModel(NorlexModelConfig config) : config_(std::move(config)) {
  if (config_.device_id == 0) config_.device_id = NORLEX_DEV_ID_TARVEL;
  if (config_.subsystem_vendor_id == 0) config_.subsystem_vendor_id = OXA_MAKER_VENDOR_ID;
  // Provisional: Attach decides again once it can look at the flash contents.
  blank_ = config_.blank;
  // The callback only queues. Delivery waits for Settle or a receive ring write, so the firmware
  // can emit an event in the middle of a command without touching the receive ring. It captures
  // this, so the model must stay at its address while the firmware object lives.
  firmware_ = std::make_unique<NorlexFirmware>(config_.firmware, [this](NorlexEvent e) {
    if (events_.size() >= kNorlexModelEventBacklog) events_.pop_front();
    events_.push_back(e);
  });
  DefineRegisters();
}

void NorlexModel::ConfigureFunction(PciFunction& function, const NorlexModelConfig& config) {
  ConfigSpace& c = function.config;
  SetNetworkFunctionHeader(c, {config.device_id != 0 ? config.device_id : NORLEX_DEV_ID_TARVEL, config.revision,
                               config.subsystem_vendor_id, config.subsystem_id, 0x0547, false, 0x40});
  // Power management, the only capability.
  c.Set8(0x40, 0x01);
  // A next pointer of 0 ends the capability list here.
  c.Set8(0x41, 0x00);
  c.Set16(0x42, 0x0003);
  c.Set16(0x44, 0x0008);
  // Of the power management control word, the host may change the power state (bits 0-1), PME
  // enable (bit 8) and PME status (bit 15).
  c.SetWriteMask(0x44, 2, 0x8103);
  // Clears every BAR first, so that nothing from an earlier description remains beside the single
  // 64-bit one.
  function.bars = {};
  function.bars[0] = {BarDescription::Kind::kMemory64, kNorlexBar0Size, false};
}

// Sets up the register behaviour and the power-up values. A read hook gets the stored value and
// returns what the host sees, so status bits are worked out from the clock at the time of the read
// and are not stored. Read-only registers get their values through Poke at the end.
void NorlexModel::DefineRegisters() {
  auto define = [this](std::uint32_t offset, const char* name, std::uint32_t read_only,
                       std::function<std::uint32_t(std::uint32_t)> on_read,
                       std::function<void(std::uint32_t, std::uint32_t)> on_write) {
    Register r;
    r.name = name;
    r.read_only_mask = read_only;
    r.on_read = std::move(on_read);
    r.on_write = std::move(on_write);
    Define(0, offset, std::move(r));
  };
  define(kNorlexRegPfNumber, "PF_NUMBER", 0xFFFFFFFFu, nullptr, nullptr);
  define(kNorlexRegNvmSize, "NVM_SIZE", 0xFFFFFFFFu, nullptr, nullptr);
  // Computed on each read because Attach may change blank_ after the registers have been defined.
  define(kNorlexRegNvmPresent, "NVM_PRESENT", 0xFFFFFFFFu,
         [this](std::uint32_t stored) { return blank_ ? stored & ~kNvmPresent : stored | kNvmPresent; }, nullptr);
  define(kNorlexRegResetControl, "RESET_CONTROL", 0, nullptr, nullptr);
  define(kNorlexRegResetStatus, "RESET_STATUS", 0xFFFFFFFFu,
         [this](std::uint32_t stored) {
           // reset_kind_ is not cleared when a reset ends; the deadline alone ends the busy state.
           // The stuck switch therefore shows only once a reset has been started, and the value
           // read is the kind of the latest one.
           const bool busy = reset_kind_ != 0 && (config_.reset_status_stuck || now_ns() < reset_done_ns_);
           return (stored & ~3u) | (busy ? reset_kind_ : 0u);
         },
         nullptr);
  define(kNorlexRegNvmLoad, "NVM_LOAD_STATUS", 0xFFFFFFFFu,
         [this](std::uint32_t stored) {
           // The stuck switch needs an earlier reset here too, so a host can still find the
           // controller loaded at power-up.
           const bool done = !(reset_kind_ != 0 && config_.nvm_load_stuck) && FirmwareReady();
           return (stored & ~kNorlexModelNvmLoadDone) | (done ? kNorlexModelNvmLoadDone : 0u);
         },
         nullptr);
  Register trigger;
  trigger.name = "RESET_TRIGGER";
  trigger.self_clearing_mask = 0x7;
  trigger.on_write = [this](std::uint32_t, std::uint32_t written) {
    // The highest bit set wins and starts one reset: writing 0x5 starts kind 3 and ignores bit 0.
    if (written & 0x4u) StartReset(3);
    else if (written & 0x2u) StartReset(2);
    else if (written & 0x1u) StartReset(1);
  };
  Define(0, kNorlexRegResetTrigger, std::move(trigger));
  define(kNorlexRegPfControl, "PF_CONTROL", 0, nullptr, [this](std::uint32_t, std::uint32_t written) {
    // A second request during a running reset is ignored: it neither moves the deadline nor raises
    // the count. With pf_reset_stuck set, that holds until the switch is cleared.
    if ((written & 1u) == 0 || pf_reset_pending_) return;
    // The admin registers go back to their power-up state at once; the bit
    // reads 1 until the reset is over.
    pf_reset_pending_ = true;
    pf_reset_done_ns_ = now_ns() + config_.pf_reset_ns;
    ++pf_resets_;
    ZeroAdminRegisters();
    firmware_->PfReset();
  });
  for (const NorlexRingRegisters* r : {&kNorlexSendRing, &kNorlexReceiveRing}) {
    const bool send = r == &kNorlexSendRing;
    for (std::uint32_t offset : {r->base_low, r->base_high, r->length, r->head, r->tail}) {
      // One hook serves all five registers of a ring and uses the captured offset to tell them
      // apart. Only a send tail write starts commands; for the receive ring, both the tail and the
      // length (which carries the enable bit) can make delivery possible.
      define(offset, send ? "ATQ" : "ARQ", 0, nullptr, [this, send, offset, r](std::uint32_t, std::uint32_t) {
        if (send) {
          if (offset == r->tail) {
            ProcessSendRing();
          } else {
            // Without this, the first doorbell on the new ring would skip a descriptor that was
            // never taken.
            silent_slot_ = false;  // re-programmed: the firmware starts afresh on the ring
          }
        } else if (offset == r->tail || offset == r->length) {
          // One extra event per tail write, and only when the queue is empty, so real events go
          // first and an undelivered extra does not pile up.
          if (offset == r->tail && config_.event_flood != NorlexFlood::kNone && events_.empty()) {
            NorlexEvent e;
            const bool failing = config_.event_flood == NorlexFlood::kFailing;
            Put16(&e.descriptor[0], kNorlexFlagDone | kNorlexFlagComplete);
            Put16(&e.descriptor[2], failing ? kNorlexOpNvmUpdate : 0x0680);
            // Only the return code is set for the failing kind; DeliverEvents derives the error
            // flag from it.
            Put16(&e.descriptor[6], failing ? kNorlexRcInvalid : kNorlexRcOk);
            e.descriptor[17] = 0xFF;
            // Due at once, so the DeliverEvents call below can already place it in the slot just
            // handed back.
            e.ready_ns = now_ns();
            events_.push_back(e);
          }
          DeliverEvents();
        }
      });
    }
  }
  Poke(0, kNorlexRegPfNumber, config_.pf_number & 7u);
  // The code sits in bits 5-7: the default 6 reads as 0xC0 and stands for 512 x 64 = 32768 words.
  Poke(0, kNorlexRegNvmSize, std::uint32_t{config_.size_code & 7u} << 5);
  Poke(0, kNorlexRegNvmPresent, kNvmPresent);
  Poke(0, kNorlexRegResetControl, config_.reset_delay_count & 0x3Fu);
}

// Connects the model to its machine and flash. The order matters: the image is found or opened,
// then seeded if it is new, then examined for blankness, and only then given to the firmware.
// Examining it before seeding would report a factory-new adapter as blank.
void NorlexModel::Attach(Machine& machine, PciFunction& function) {
  std::lock_guard lock(state_mutex_);
  RegisterFileModel::Attach(machine, function);
  std::shared_ptr<NvmImage> image = function.nvm;
  bool fresh = false;
  if (!image) {
    std::string error;
    // Takes the larger of the two sizes so that the chosen Shadow RAM always fits.
    image = NvmImage::Open({}, std::max<std::size_t>(kNorlexFlashBytes, std::size_t{shadow_ram_words()} * 2), 0xFF, &error);
    fresh = true;
  } else if (std::error_code ec;
             !image->dirty() && (image->path().empty() || !std::filesystem::exists(image->path(), ec))) {
    fresh = true;  // no image file yet: the adapter comes from the factory
  }
  if (fresh && config_.factory_image && !config_.blank) {
    NorlexImageOptions options = config_.image;
    // The size code decides the size, whatever the image options held.
    options.words = shadow_ram_words();
    const std::vector<std::uint8_t> bytes = NorlexShadowRamBytes(BuildNorlexShadowRam(options));
    image->Seed(0, bytes.data(), std::min(bytes.size(), image->size()));
  }
  // An erased start of flash holds no Shadow RAM: the controller comes up blank.
  std::uint8_t head[64];
  image->Read(0, head, sizeof head);
  // 64 bytes cover words 0 to 0x1F. The builder clears word 0, so a seeded image is never taken
  // for blank.
  blank_ = config_.blank || std::all_of(std::begin(head), std::end(head), [](std::uint8_t b) { return b == 0xFF; });
  firmware_->AttachFlash(image, shadow_ram_words());
}

std::vector<std::string> NorlexModel::stray_accesses() const {
  // The cast lets a const method take the lock. The list is copied while it is held, so the
  // caller's copy is not affected by later accesses.
  std::lock_guard lock(const_cast<std::recursive_mutex&>(state_mutex_));
  return stray_;
}

void NorlexModel::Stray(const std::string& what) { stray_.push_back(what); }

std::uint64_t NorlexModel::Read(int bar, std::uint64_t offset, unsigned width) {
  std::lock_guard lock(state_mutex_);
  // Runs before the register is read, so a reset that ended since the last access already shows as
  // ended.
  Settle();
  if (bar != 0 || offset + width > kNorlexBar0Size) {
    char text[96];
    std::snprintf(text, sizeof text, "read of BAR %d offset 0x%llx: outside the registers", bar,
                  static_cast<unsigned long long>(offset));
    Stray(text);
    // A stray read gives all ones in the width asked for: 0xFF for one byte, 0xFFFFFFFF for four.
    // Eight bytes are handled apart because shifting a 64-bit value by 64 is undefined.
    return width >= 8 ? ~0ull : (1ull << (8 * width)) - 1;
  }
  // Matches only a 4-byte read at exactly the listed offset. It comes before the register file, so
  // it also hides values that read hooks would compute.
  if (width == 4 && std::find(config_.deadbeef_registers.begin(), config_.deadbeef_registers.end(), offset) !=
                        config_.deadbeef_registers.end())
    return 0xDEADBEEFu;
  return RegisterFileModel::Read(bar, offset, width);
}

void NorlexModel::Write(int bar, std::uint64_t offset, unsigned width, std::uint64_t value) {
  std::lock_guard lock(state_mutex_);
  // Work already due is finished against the old register values before this write changes them.
  Settle();
  if (bar != 0 || offset + width > kNorlexBar0Size) {
    char text[96];
    std::snprintf(text, sizeof text, "write of BAR %d offset 0x%llx: outside the registers", bar,
                  static_cast<unsigned long long>(offset));
    Stray(text);
    return;
  }
  RegisterFileModel::Write(bar, offset, width, value);
}

bool NorlexModel::FirmwareReady() const { return now_ns() >= firmware_ready_ns_; }

// Brings the model up to the present. Nothing here runs on a timer, so a deadline that passes
// takes effect at the next access. Held commands run before events are delivered, so an event that
// such a command queues and that is already due can go out in the same pass.
void NorlexModel::Settle() {
  if (pf_reset_pending_ && !config_.pf_reset_stuck && now_ns() >= pf_reset_done_ns_) {
    pf_reset_pending_ = false;
    Poke(0, kNorlexRegPfControl, Peek(0, kNorlexRegPfControl) & ~1u);
  }
  if (doorbell_waiting_ && FirmwareReady()) ProcessSendRing();
  if (!events_.empty()) DeliverEvents();
}

// Both kinds of reset use this. Queued events and the two send flags belong to the old rings and
// go with them; a doorbell left waiting would otherwise be acted on after the reset. With the
// lengths at 0, neither ring moves until the host programs it again.
void NorlexModel::ZeroAdminRegisters() {
  for (const NorlexRingRegisters* r : {&kNorlexSendRing, &kNorlexReceiveRing})
    for (std::uint32_t offset : {r->base_low, r->base_high, r->length, r->head, r->tail}) Poke(0, offset, 0);
  events_.clear();
  silent_slot_ = false;
  doorbell_waiting_ = false;
}

// Sets two deadlines in sequence. With now 1000, reset_ns 500 and load_ns 200, the status reads
// busy until 1500 and the firmware is ready from 1700. A further trigger starts both periods again
// from its own time.
void NorlexModel::StartReset(std::uint32_t kind) {
  ++resets_;
  reset_kind_ = kind;
  reset_done_ns_ = now_ns() + config_.reset_ns;
  firmware_ready_ns_ = reset_done_ns_ + config_.load_ns;
  ZeroAdminRegisters();
  firmware_->Restart();
}

// Reads host memory for the rings. An address without memory, or a model with no machine attached,
// is recorded as a stray access under the name in what, and the caller decides how to go on.
bool NorlexModel::ReadDma(std::uint64_t address, void* out, std::size_t count, const char* what) {
  if (machine_ != nullptr && machine_->ReadPhysicalBlock(address, out, count)) return true;
  char text[96];
  std::snprintf(text, sizeof text, "%s at 0x%llx: no memory there", what, static_cast<unsigned long long>(address));
  Stray(text);
  return false;
}

bool NorlexModel::WriteDma(std::uint64_t address, const void* data, std::size_t count, const char* what) {
  if (machine_ != nullptr && machine_->WritePhysicalBlock(address, data, count)) return true;
  char text[96];
  std::snprintf(text, sizeof text, "%s at 0x%llx: no memory there", what, static_cast<unsigned long long>(address));
  Stray(text);
  return false;
}

// Takes commands from head to tail until the ring is empty, disabled or inconsistent, or a command
// goes unanswered. The registers are read again on each turn, so a tail moved meanwhile is
// noticed. Inside the loop, leave with break, never return: processing_ must be cleared at the end
// or every later doorbell would be ignored.
void NorlexModel::ProcessSendRing() {
  // Keeps a nested call from taking the same descriptor twice; the loop already running picks up
  // the new tail.
  if (processing_) return;
  if (!FirmwareReady()) {
    // The doorbell is remembered, and Settle runs the ring once the firmware is ready.
    doorbell_waiting_ = true;
    return;
  }
  doorbell_waiting_ = false;
  processing_ = true;
  const NorlexRingRegisters& r = kNorlexSendRing;
  for (;;) {
    const std::uint32_t length = Peek(0, r.length);
    const std::uint32_t count = length & kNorlexRingCountMask;
    if ((length & kNorlexRingEnable) == 0 || count == 0) break;
    std::uint32_t head = Peek(0, r.head);
    const std::uint32_t tail = Peek(0, r.tail);
    if (head >= count || tail >= count || head == tail) break;
    // Example with 4 slots: the command in slot 2 went unanswered with the tail at 3. The next
    // doorbell sets the tail to 0; the head moves from 2 to 3, slot 3 is executed, and the head
    // wraps to 0. Settle does not come here without a waiting doorbell, so ordinary register
    // accesses do not drop the command.
    if (silent_slot_) {
      // A later doorbell: the firmware drops the command it never answered
      // (no write-back) and goes on with the next.
      silent_slot_ = false;
      head = (head + 1) % count;
      Poke(0, r.head, head);
      continue;
    }
    const std::uint64_t ring = std::uint64_t{Peek(0, r.base_high)} << 32 | Peek(0, r.base_low);
    const std::uint64_t slot = ring + std::uint64_t{kNorlexDescriptorBytes} * head;
    NorlexDescriptor command{};
    // On failure the head stays, so a later doorbell tries the same slot again.
    if (!ReadDma(slot, command.data(), command.size(), "send descriptor")) break;
    // Counts every descriptor fetched, including those refused or left unanswered below.
    ++commands_taken_;
    const std::uint16_t flags = Get16(&command[0]);
    const std::size_t data_length = (flags & kNorlexFlagBuffer) ? Get16(&command[4]) : 0;
    // The high half of the address comes first, at byte 24, and the low half at byte 28.
    const std::uint64_t buffer = std::uint64_t{Get32(&command[24])} << 32 | Get32(&command[28]);
    NorlexOutcome o;
    std::vector<std::uint8_t> input;
    bool refused = false;
    // Checked before anything is allocated or read. The input is fetched only if the command
    // carries the read flag; otherwise the buffer just receives the answer.
    if (data_length > kNorlexMaxTransfer) {
      refused = true;
    } else if (data_length != 0 && (flags & kNorlexFlagRead) != 0) {
      input.resize(data_length);
      refused = !ReadDma(buffer, input.data(), input.size(), "command buffer");
    }
    if (refused) {
      // A refused command never reaches the firmware. The host gets its own descriptor back with
      // the done, complete and error flags and a return code.
      o.writeback = command;
      Put16(&o.writeback[0], static_cast<std::uint16_t>(flags | kNorlexFlagDone | kNorlexFlagComplete | kNorlexFlagError));
      Put16(&o.writeback[6], kNorlexRcInvalid);
    } else {
      o = firmware_->Execute(command, data_length, input);
    }
    if (!o.answered) {
      silent_slot_ = true;  // taken: the head stays on it
      break;
    }
    if (!o.data.empty() && data_length != 0)
      WriteDma(buffer, o.data.data(), std::min(o.data.size(), data_length), "answer buffer");
    WriteDma(slot, o.writeback.data(), o.writeback.size(), "send write-back");
    Poke(0, r.head, (head + 1) % count);
  }
  processing_ = false;
}

// Places queued events in receive slots, strictly in order: one that is not due yet also holds
// back those behind it. An event leaves the queue only after its write-back succeeded, so a full
// ring or a bad address delays it without losing it. With head 0 and tail 3, three events fit.
void NorlexModel::DeliverEvents() {
  const NorlexRingRegisters& r = kNorlexReceiveRing;
  if (!FirmwareReady()) return;
  while (!events_.empty()) {
    const std::uint32_t length = Peek(0, r.length);
    const std::uint32_t count = length & kNorlexRingCountMask;
    if ((length & kNorlexRingEnable) == 0 || count == 0) return;
    const std::uint32_t head = Peek(0, r.head);
    const std::uint32_t tail = Peek(0, r.tail);
    // The firmware fills slots up to the tail, never onto it.
    if (head >= count || tail >= count || head == tail) return;
    const NorlexEvent& e = events_.front();
    if (e.ready_ns > now_ns()) return;
    const std::uint64_t ring = std::uint64_t{Peek(0, r.base_high)} << 32 | Peek(0, r.base_low);
    const std::uint64_t slot = ring + std::uint64_t{kNorlexDescriptorBytes} * head;
    // Works on a copy, so the queued event is unchanged if a transfer fails and it has to be tried
    // again.
    NorlexDescriptor d = e.descriptor;
    // The posted slot's buffer stays as the host armed it (events carry no data).
    NorlexDescriptor posted{};
    // While the slot address stays bad, each later access tries again and records another stray
    // access.
    if (!ReadDma(slot, posted.data(), posted.size(), "receive descriptor")) return;
    std::copy(posted.begin() + 24, posted.end(), d.begin() + 24);
    Put16(&d[4], 0);
    if (Get16(&d[6]) != 0) Put16(&d[0], static_cast<std::uint16_t>(Get16(&d[0]) | kNorlexFlagError));
    if (!WriteDma(slot, d.data(), d.size(), "receive write-back")) return;
    Poke(0, r.head, (head + 1) % count);
    events_.pop_front();
  }
}

// May be called while a reset is pending. Once the switch is cleared and the deadline has passed,
// the next register access ends the reset.
void NorlexModel::SetPfResetStuck(bool stuck) {
  std::lock_guard lock(state_mutex_);
  config_.pf_reset_stuck = stuck;
}

// Setting this after a finished reset makes the status read busy again, with the kind of that
// reset.
void NorlexModel::SetResetStatusStuck(bool stuck) {
  std::lock_guard lock(state_mutex_);
  config_.reset_status_stuck = stuck;
}

// Changes only the status bits: FirmwareReady does not look at it, so commands are still executed.
void NorlexModel::SetNvmLoadStuck(bool stuck) {
  std::lock_guard lock(state_mutex_);
  config_.nvm_load_stuck = stuck;
}

// Takes effect at the next receive tail write; events already queued are kept.
void NorlexModel::SetEventFlood(NorlexFlood flood) {
  std::lock_guard lock(state_mutex_);
  config_.event_flood = flood;
}

// Bypasses the host. A value at or beyond the ring's count stops delivery until the head is set
// again.
void NorlexModel::SetReceiveHead(std::uint32_t value) {
  std::lock_guard lock(state_mutex_);
  Poke(0, kNorlexReceiveRing.head, value);
}

// "model": {"kind": "norlex",
//   "device_id" (default the family's device), "subsystem_vendor_id", "subsystem_id", "revision",
//   "pf_number" (0x9E880 bits 0-2), "size_code" (0xB6100 bits 5-7: 512 x 2^code Shadow RAM words, default 6),
//   "blank" (blank NVM: 0xB6108 bit 6 clear, no factory image), "factory_image" (default true),
//   "image": {"etrack_id", "oem_version", "dev_starter", "nvm_version", "map_version", "pba",
//             "pba_present", "valid_checksum"},
//   "pf_reset_ns", "reset_ns" (0xB8188 busy after a trigger), "load_ns" (then 0xB6008 bits 3-4),
//   "reset_delay_count" (0xB8180), "pf_reset_stuck", "reset_status_stuck", "nvm_load_stuck",
//   "deadbeef_registers" (offsets reading 0xDEADBEEF),
//   "event_flood": "unrelated" or "failing" (another event each time a receive slot is handed back),
//   "firmware_build", "firmware_major", "firmware_minor", "api_major", "api_minor",
//   "silent_version_queries" (the first n version queries are never answered),
//   "return_codes": [{"opcode", "code", "nth" (from 1, default 1), "count" (default 1, 0 for ever)}],
//   "resource_busy_ns" / "resource_busy_forever" (another agent holds resource 1 from power-up),
//   "read_only_words" (word offsets the firmware refuses to change),
//   "event_delay_ns" (default 1 ms), "event_missing", "event_code" (the 0x0703 completion event)}
std::shared_ptr<DeviceModel> MakeNorlexModel(const Fields& f, PciFunction& function) {
  f.Allow({"kind", "device_id", "subsystem_vendor_id", "subsystem_id", "revision", "pf_number", "size_code", "blank",
           "factory_image", "image", "pf_reset_ns", "reset_ns", "load_ns", "reset_delay_count", "pf_reset_stuck",
           "reset_status_stuck", "nvm_load_stuck", "deadbeef_registers", "event_flood", "firmware_build", "firmware_major",
           "firmware_minor", "api_major", "api_minor", "silent_version_queries", "return_codes", "resource_busy_ns",
           "resource_busy_forever", "read_only_words", "event_delay_ns", "event_missing", "event_code"});
  NorlexModelConfig c;
  c.device_id = static_cast<std::uint16_t>(f.Unsigned("device_id", NORLEX_DEV_ID_TARVEL, 0xFFFF));
  c.subsystem_vendor_id = static_cast<std::uint16_t>(f.Unsigned("subsystem_vendor_id", 0, 0xFFFF));
  c.subsystem_id = static_cast<std::uint16_t>(f.Unsigned("subsystem_id", 1, 0xFFFF));
  // Defaults to the PCI revision byte the function already has, so a revision given elsewhere in
  // the description is kept.
  c.revision = static_cast<std::uint8_t>(f.Unsigned("revision", function.config.Read(0x08, 1), 0xFF));
  c.pf_number = static_cast<std::uint8_t>(f.Unsigned("pf_number", 0, 7));
  c.size_code = static_cast<std::uint8_t>(f.Unsigned("size_code", 6, 7));
  c.blank = f.Boolean("blank", false);
  c.factory_image = f.Boolean("factory_image", true);
  if (f.Has("image")) {
    // Carries the nested path so that an error names the field inside image.
    Fields i(f.Raw("image"), f.PathOf("image"));
    i.Allow({"etrack_id", "oem_version", "dev_starter", "nvm_version", "map_version", "pba", "pba_present",
             "valid_checksum"});
    c.image.etrack_id = static_cast<std::uint32_t>(i.Unsigned("etrack_id", c.image.etrack_id, 0xFFFFFFFFu));
    c.image.oem_version = static_cast<std::uint32_t>(i.Unsigned("oem_version", c.image.oem_version, 0xFFFFFFFFu));
    c.image.dev_starter = static_cast<std::uint16_t>(i.Unsigned("dev_starter", c.image.dev_starter, 0xFFFF));
    c.image.nvm_version = static_cast<std::uint16_t>(i.Unsigned("nvm_version", c.image.nvm_version, 0xFFFF));
    c.image.map_version = static_cast<std::uint16_t>(i.Unsigned("map_version", c.image.map_version, 0xFFFF));
    c.image.pba = i.Text("pba", c.image.pba);
    // 64 characters make 32 words plus a length word. From the default pointer 0x60 that ends at
    // 0x80, well below the boot configuration block at 0x100.
    if (c.image.pba.size() > 64) throw DescriptionError(i.PathOf("pba"), "at most 64 characters");
    c.image.pba_present = i.Boolean("pba_present", true);
    c.image.valid_checksum = i.Boolean("valid_checksum", true);
  }
  c.pf_reset_ns = f.Unsigned("pf_reset_ns", c.pf_reset_ns);
  c.reset_ns = f.Unsigned("reset_ns", c.reset_ns);
  c.load_ns = f.Unsigned("load_ns", c.load_ns);
  c.reset_delay_count = static_cast<std::uint8_t>(f.Unsigned("reset_delay_count", c.reset_delay_count, 0x3F));
  c.pf_reset_stuck = f.Boolean("pf_reset_stuck", false);
  c.reset_status_stuck = f.Boolean("reset_status_stuck", false);
  c.nvm_load_stuck = f.Boolean("nvm_load_stuck", false);
  // The limit is the last offset at which a 4-byte read still lies inside the BAR.
  if (f.Has("deadbeef_registers"))
    for (const nlohmann::json& v : f.List("deadbeef_registers"))
      c.deadbeef_registers.push_back(
          static_cast<std::uint32_t>(ParseUnsigned(v, f.PathOf("deadbeef_registers"), kNorlexBar0Size - 4)));
  const std::string flood = f.Text("event_flood", "none");
  if (flood == "unrelated") c.event_flood = NorlexFlood::kUnrelated;
  else if (flood == "failing") c.event_flood = NorlexFlood::kFailing;
  else if (flood != "none") throw DescriptionError(f.PathOf("event_flood"), "none, unrelated or failing");
  // A reference into c, so the settings below must be made before c is passed on.
  NorlexFirmwareConfig& fw = c.firmware;
  fw.firmware_build = static_cast<std::uint32_t>(f.Unsigned("firmware_build", fw.firmware_build, 0xFFFFFFFFu));
  fw.firmware_major = static_cast<std::uint8_t>(f.Unsigned("firmware_major", fw.firmware_major, 0xFF));
  fw.firmware_minor = static_cast<std::uint8_t>(f.Unsigned("firmware_minor", fw.firmware_minor, 0xFF));
  fw.api_major = static_cast<std::uint8_t>(f.Unsigned("api_major", fw.api_major, 0xFF));
  fw.api_minor = static_cast<std::uint8_t>(f.Unsigned("api_minor", fw.api_minor, 0xFF));
  fw.silent_version_queries = static_cast<std::uint32_t>(f.Unsigned("silent_version_queries", 0, 1000));
  if (f.Has("return_codes")) {
    for (const nlohmann::json& v : f.List("return_codes")) {
      Fields r(v, f.PathOf("return_codes"));
      r.Allow({"opcode", "code", "nth", "count"});
      NorlexReturnCode rc;
      rc.opcode = static_cast<std::uint16_t>(r.RequiredUnsigned("opcode", 0xFFFF));
      rc.code = static_cast<std::uint16_t>(r.RequiredUnsigned("code", 0xFFFF));
      rc.nth = static_cast<std::uint32_t>(r.Unsigned("nth", 1, 0xFFFFFFFFu));
      if (rc.nth == 0) throw DescriptionError(r.PathOf("nth"), "counts from 1");
      rc.count = static_cast<std::uint32_t>(r.Unsigned("count", 1, 0xFFFFFFFFu));
      fw.return_codes.push_back(rc);
    }
  }
  fw.resource_busy_ns = f.Unsigned("resource_busy_ns", 0);
  fw.resource_busy_forever = f.Boolean("resource_busy_forever", false);
  // The two settings contradict each other, so the description is refused and neither silently
  // wins.
  if (fw.resource_busy_forever && fw.resource_busy_ns != 0)
    throw DescriptionError(f.PathOf("resource_busy_ns"), "not together with resource_busy_forever");
  if (f.Has("read_only_words"))
    for (const nlohmann::json& v : f.List("read_only_words"))
      fw.read_only_words.push_back(static_cast<std::uint16_t>(ParseUnsigned(v, f.PathOf("read_only_words"), 0xFFFF)));
  fw.event_delay_ns = f.Unsigned("event_delay_ns", fw.event_delay_ns);
  fw.event_missing = f.Boolean("event_missing", false);
  fw.event_code = static_cast<std::uint16_t>(f.Unsigned("event_code", 0, 0xFFFF));
  // Writes the PCI header from the same settings the model gets, so configuration space and
  // registers describe one device.
  NorlexModel::ConfigureFunction(function, c);
  return std::make_shared<NorlexModel>(c);
}

// Builds the description of one function for a test or machine file. The model object is copied
// and its kind forced to norlex; anything that is not an object counts as empty.
nlohmann::json NorlexFunctionDescription(const std::string& name, int bus, std::uint64_t bar0_base,
                                         const nlohmann::json& model) {
  nlohmann::json bar = {{"index", 0}, {"kind", "memory64"}, {"size", kNorlexBar0Size}};
  // Base 0 means no address was chosen, so the key is left out.
  if (bar0_base != 0) bar["base"] = bar0_base;
  nlohmann::json m = model.is_object() ? model : nlohmann::json::object();
  m["kind"] = "norlex";
  // The outer device ID is taken from the model when it has one, so the two agree. The flash file
  // is named after the function: a function called nic0 gets nic0.nvm.
  return {{"name", name},
          {"bus", bus},
          {"device", 0},
          {"function", 0},
          {"vendor_id", OXA_MAKER_VENDOR_ID},
          {"device_id", m.value("device_id", nlohmann::json(NORLEX_DEV_ID_TARVEL))},
          {"class_code", 0x020000},
          {"bars", nlohmann::json::array({bar})},
          {"nvm", {{"file", name + ".nvm"}, {"size", kNorlexFlashBytes}}},
          {"model", m}};
}

}  // namespace sim
