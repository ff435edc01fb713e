/*
 * Models two ways into one set of internal-PHY registers: a timed register window for the host,
 * and firmware commands that are answered on the spot. The window has no timer of its own. Start
 * sets a deadline, and Settle carries out the pending command when a later access finds that time
 * has passed, so entry points that depend on window state call Settle first. Both ways end in Read
 * and Write, while link and pause state is asked of the partner callback at each read rather than
 * stored.
 */
#include "sim/devices/varn_mendoem.h"

#include <utility>

#include "sim/clock.h"

namespace sim {

namespace {

constexpr std::uint32_t kMendoemBusy = 1u << 31;
constexpr std::uint32_t kAddressMask = 0x0FFFFFFF;
constexpr std::uint32_t kErrorBits = 3u << 18;
constexpr std::uint32_t kPort1 = 0x4000;

// Internal-PHY registers of port 0.
constexpr std::uint32_t kLinkStatus = 0x4200;
constexpr std::uint32_t kLinkControl = 0x420C;
constexpr std::uint32_t kMode = 0x5054;
constexpr std::uint32_t kPartnerBasePage = 0x436C;
constexpr std::uint32_t kRestart = 1u << 31;
constexpr std::uint32_t kAnComplete = 1u << 28;
constexpr std::uint32_t kPartnerSym = 1u << 10;
constexpr std::uint32_t kPartnerAsym = 1u << 11;

constexpr std::uint8_t kVarnMendoemOk = 0x01;
constexpr std::uint8_t kVarnMendoemFailed = 0x02;
constexpr std::uint8_t kRetry = 0x80;
// Marks a token_busy count that is never decremented; the limit for "token_busy" in the
// description stops one below it, so there only "token_stuck" selects it.
constexpr std::uint32_t kForever = 0xFFFFFFFFu;

// Firmware link set-up word and link information bits.
constexpr std::uint32_t kSetupRx = 0x20000;
constexpr std::uint32_t kSetupTx = 0x10000;
constexpr std::uint32_t kInfoNegotiated = 1u << 24;
constexpr std::uint32_t kInfoOvertemp = 1u << 25;
constexpr std::uint32_t kInfoLocalAsym = 1u << 20;
constexpr std::uint32_t kInfoLocalSym = 1u << 21;
constexpr std::uint32_t kInfoPartnerAsym = 1u << 28;
constexpr std::uint32_t kInfoPartnerSym = 1u << 29;

// Each of the upper bytes is widened before its shift, so a first byte of 0x80 or more does not
// shift into the sign bit of an int.
std::uint32_t VarnMendoemBe32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}
void PutBe32(std::vector<std::uint8_t>* out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<std::uint8_t>(v >> shift));
}

// The port-0 offset of an internal-PHY register (either port's copy).
std::uint32_t Port0(std::uint32_t reg) { return reg >= 0x8000 && reg < 0xC000 ? reg - kPort1 : reg; }

}  // namespace

VarnMendoemConfig ReadVarnMendoem(const Fields& f) {
  f.Allow({"busy_us", "window_stuck", "error_code", "token_busy", "token_stuck", "phy_silent", "overtemp",
           "negotiation_held", "short_replies", "mng_if_sel", "lplu_disable", "fw_phy_id", "fw_phy_speeds"});
  VarnMendoemConfig c;
  // The description counts microseconds and the model nanoseconds: the default 5'000 ns is offered
  // as 5 and multiplied back to 5'000.
  c.busy_ns = f.Unsigned("busy_us", c.busy_ns / 1000, 1'000'000) * 1000;
  c.window_stuck = f.Boolean("window_stuck", false);
  c.error_code = static_cast<std::uint8_t>(f.Unsigned("error_code", 0, 0xFF));
  c.token_busy = static_cast<std::uint32_t>(f.Unsigned("token_busy", 0, 0xFFFFFFFEu));
  if (f.Boolean("token_stuck", false)) c.token_busy = kForever;
  c.phy_silent = f.Boolean("phy_silent", false);
  c.overtemp = f.Boolean("overtemp", false);
  c.negotiation_held = f.Boolean("negotiation_held", false);
  c.short_replies = f.Boolean("short_replies", false);
  c.mng_if_sel = static_cast<std::uint32_t>(f.Unsigned("mng_if_sel", 0, 0xFFFFFFFFu));
  c.lplu_disable = static_cast<std::uint32_t>(f.Unsigned("lplu_disable", 0, 0xFFFFFFFFu));
  c.fw_phy_id = static_cast<std::uint32_t>(f.Unsigned("fw_phy_id", c.fw_phy_id, 0xFFFFFFFFu));
  c.fw_phy_speeds = static_cast<std::uint32_t>(f.Unsigned("fw_phy_speeds", c.fw_phy_speeds, 0xFFF));
  return c;
}

// Both callbacks must be callable, since they are invoked without a check and an empty
// std::function throws.
VarnMendoem::VarnMendoem(VarnMendoemConfig config, std::function<VarnLinkPartner()> partner,
                         std::function<void(const std::string&)> misuse)
    : config_(config), partner_(std::move(partner)), misuse_(std::move(misuse)) {
  // A stuck window is busy from power-up on: no command of the host ever ends.
  busy_ = config_.window_stuck;
}

// The callbacks capture this, so the object must stay alive and at the same address for as long as
// the register file can call them.
void VarnMendoem::Define(RegisterFileModel& registers) {
  RegisterFileModel::Register control;
  control.name = "GEMDRAK_CTRL";
  control.on_read = [this](std::uint32_t) { return ControlValue(); };
  control.on_write = [this](std::uint32_t, std::uint32_t written) {
    // Finishes a command whose time is already over; without this, busy_ would still be set and a
    // correct host would be reported for misuse.
    Settle();
    if (busy_) {
      misuse_("sideband control written while a command runs");
      return;
    }
    // Bit 31 is dropped because reads take it from busy_ alone; a latched device type therefore
    // lies between 0 and 7.
    latched_ = written & ~kMendoemBusy;
    Start(false);
  };
  registers.Define(0, kControl, std::move(control));
  RegisterFileModel::Register data;
  data.name = "GEMDRAK_DATA";
  data.on_read = [this](std::uint32_t) {
    Settle();
    return data_;
  };
  data.on_write = [this](std::uint32_t, std::uint32_t written) {
    // Lets a read that is due store and log its value before data_ is overwritten.
    Settle();
    data_ = written;
    Start(true);
  };
  registers.Define(0, kData, std::move(data));
  RegisterFileModel::Register select;
  select.name = "NW_MNG_IF_SEL";
  select.value = config_.mng_if_sel;
  select.read_only_mask = 0xFFFFFFFFu;
  registers.Define(0, kMngIfSel, std::move(select));
  RegisterFileModel::Register lplu;
  lplu.name = "LPLU_DISABLE";
  lplu.value = config_.lplu_disable;
  lplu.read_only_mask = 0xFFFFFFFFu;
  registers.Define(0, kLpluDisable, std::move(lplu));
}

void VarnMendoem::Start(bool write) {
  write_ = write;
  busy_ = true;
  done_ns_ = now_ns() + config_.busy_ns;
  // With a busy time of 0 the command acts here, before the register write returns.
  Settle();
}

void VarnMendoem::Settle() {
  if (!busy_ || config_.window_stuck || now_ns() < done_ns_) return;
  busy_ = false;
  // A failing command skips the access: data_ keeps its old value and nothing is logged. Error
  // code 5 gives status 0x5C0000, that is 5 << 20 plus bits 18 and 19.
  if (config_.error_code != 0) {
    status_ = kErrorBits | std::uint32_t{config_.error_code} << 20;
    return;
  }
  status_ = 0;
  const std::uint32_t reg = latched_ & kAddressMask;
  const std::uint32_t device = latched_ >> 28;
  if (write_) Write(device, reg, data_);
  else data_ = Read(device, reg);
  // For a read data_ is the value just fetched, for a write the value as the host sent it,
  // including a restart bit that Write strips before storing.
  accesses_.push_back({write_, reg, device, data_});
}

std::uint32_t VarnMendoem::ControlValue() {
  Settle();
  // Address bits 18-27 share their place with the error fields, so they are masked out of the
  // value read back; otherwise a high address would look like an error. latched_ itself keeps them
  // for the access.
  return (latched_ & ~(kErrorBits | 0xFFu << 20)) | status_ | (busy_ ? kMendoemBusy : 0u);
}

std::uint32_t VarnMendoem::Register(std::uint32_t reg) {
  // The folded offset only picks the special registers: 0x8200 becomes 0x4200 and reads as link
  // status. Storage below is keyed by the unfolded reg, which keeps the two ports' values apart.
  const std::uint32_t base = Port0(reg);
  const VarnLinkPartner p = partner_();
  if (base == kLinkStatus) return p.up && !config_.negotiation_held ? kAnComplete : 0u;
  if (base == kPartnerBasePage)
    return (p.symmetric_pause ? kPartnerSym : 0u) | (p.asymmetric_pause ? kPartnerAsym : 0u);
  const auto it = regs_.find(reg);
  return it != regs_.end() ? it->second : 0u;
}

std::uint32_t VarnMendoem::Read(std::uint32_t device, std::uint32_t reg) {
  if (device == 0) return Register(reg);
  // The device type sits above the 32-bit register number in the key, so equal registers of
  // different devices cannot collide.
  const auto it = other_regs_.find(std::uint64_t{device} << 32 | reg);
  return it != other_regs_.end() ? it->second : 0u;
}

void VarnMendoem::Write(std::uint32_t device, std::uint32_t reg, std::uint32_t value) {
  if (device != 0) {
    other_regs_[std::uint64_t{device} << 32 | reg] = value;
    return;
  }
  const std::uint32_t base = Port0(reg);
  // These two are computed from the partner at each read, so a write to them is dropped.
  if (base == kLinkStatus || base == kPartnerBasePage) return;
  // A restart is only counted, and the bit is removed before storing so that it reads back as
  // cleared: 0x80000001 is kept as 1.
  if ((base == kLinkControl || base == kMode) && (value & kRestart) != 0) {
    ++restarts_;
    value &= ~kRestart;
  }
  regs_[reg] = value;
}

// Expects out to be zeroed by the caller, since each request fills only the words it has something
// to say in.
std::uint8_t VarnMendoem::PhyRequestReply(std::uint16_t id, const std::uint32_t* in, std::uint32_t* out) {
  if (config_.phy_silent) return kVarnMendoemFailed;
  const VarnLinkPartner p = partner_();
  switch (id) {
    case 7:
      // With the default id 0x01410CC2 and speeds 0x07, word 0 is 0x01410007 and word 1 is 0x0CC2.
      out[0] = (config_.fw_phy_speeds & 0xFFF) | (config_.fw_phy_id & 0xFFFF0000u);
      out[1] = config_.fw_phy_id & 0xFFFF;
      return kVarnMendoemOk;
    case 3: {
      // Needs a non-zero set-up word since the last reset, as well as power and a partner that is
      // up.
      const bool negotiated = powered_ && setup_word_ != 0 && p.up && !config_.negotiation_held;
      std::uint32_t w = negotiated ? kInfoNegotiated : 0u;
      if (config_.overtemp) w |= kInfoOvertemp;
      // Receive pause is advertised as symmetric plus asymmetric and takes precedence; transmit
      // alone gives asymmetric only. A set-up word with both bits, 0x30000, thus reports both.
      if ((setup_word_ & kSetupRx) != 0) w |= kInfoLocalSym | kInfoLocalAsym;
      else if ((setup_word_ & kSetupTx) != 0) w |= kInfoLocalAsym;
      if (p.symmetric_pause) w |= kInfoPartnerSym;
      if (p.asymmetric_pause) w |= kInfoPartnerAsym;
      out[0] = w;
      return kVarnMendoemOk;
    }
    case 2:
      setup_word_ = in[0];
      out[0] = config_.overtemp ? 1u : 0u;
      return kVarnMendoemOk;
    case 4:
      // Other values succeed without effect; only a reset request turns the power back on.
      if (in[0] == 1) powered_ = false;
      return kVarnMendoemOk;
    case 5:
    case 1:
      powered_ = true;
      // Forgetting the set-up word keeps link information from showing a negotiated link until
      // request 2 supplies a new one.
      setup_word_ = 0;
      return kVarnMendoemOk;
    default:
      return kVarnMendoemFailed;
  }
}

// The request is read without a length argument, so the buffer must hold all bytes its code uses:
// up to byte 23 for a PHY request. A wrong length byte gets a failure reply without data; an
// unknown code returns false and leaves *reply untouched.
bool VarnMendoem::Serve(const std::uint8_t* b, std::vector<std::uint8_t>* reply) {
  const std::uint8_t code = b[0];
  if (code != 0x0B && code != 0x0A && code != 0x05) return false;
  std::uint8_t status = kVarnMendoemFailed;
  std::vector<std::uint8_t> data;
  const int port = b[4];
  switch (code) {
    case 0x0B:
      if (b[1] != 0x0A) break;
      status = kVarnMendoemOk;
      if (b[5] == 1) {
        // Goes straight to device 0, so the window's busy time, error knob and access log play no
        // part.
        Write(0, static_cast<std::uint32_t>(b[6]) << 8 | b[7], VarnMendoemBe32(&b[10]));
      } else {
        PutBe32(&data, Read(0, static_cast<std::uint32_t>(b[6]) << 8 | b[7]));
      }
      break;
    case 0x0A:
      if (b[1] != 0x02) break;
      if (b[5] == 1) {
        // Counted before the holder check, so refused releases are included.
        ++token_releases_;
        if (token_holder_ != port) {
          misuse_("PHY token released by a port that does not hold it");
          break;
        }
        token_holder_ = -1;
        status = kVarnMendoemOk;
        break;
      }
      ++token_requests_;
      // The current holder may ask again and is granted the token again. With token_busy at 2, two
      // requests get a retry and the third can succeed.
      if (config_.token_busy != 0 || (token_holder_ >= 0 && token_holder_ != port)) {
        if (config_.token_busy != 0 && config_.token_busy != kForever) --config_.token_busy;
        status = kRetry;
        break;
      }
      token_holder_ = port;
      status = kVarnMendoemOk;
      break;
    case 0x05: {
      if (b[1] != 0x14) break;
      PhyRequest request{static_cast<std::uint16_t>(b[6] | b[7] << 8), {}};
      for (int i = 0; i < 4; ++i) request.data[i] = VarnMendoemBe32(&b[8 + 4 * i]);
      // Logged before it is answered, so requests to a silent PHY are recorded too.
      phy_requests_.push_back(request);
      std::uint32_t out[4] = {0, 0, 0, 0};
      status = PhyRequestReply(request.id, request.data, out);
      if (status == kVarnMendoemOk)
        for (std::uint32_t w : out) PutBe32(&data, w);
      break;
    }
    default: break;
  }
  // Cut before the header is built, so the length byte agrees with the shortened data.
  if (config_.short_replies && data.size() > 2) data.resize(2);
  reply->assign({code, static_cast<std::uint8_t>(data.size()), status, 0});
  reply->insert(reply->end(), data.begin(), data.end());
  return true;
}

}  // namespace sim
