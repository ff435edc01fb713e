/*
 * Plays an I2C slave as a state machine driven by line edges. ObserveLines turns level changes
 * into START, STOP, OnRise and OnFall; OnRise gathers bits and passes whole bytes to ByteReceived,
 * while OnFall changes the data line. Request bytes pile up in request_ until the device is
 * addressed for reading; then Answer runs the request against the target and fills answer_, which
 * OnFall shifts out. For one change of the host's clock, ObserveHost has to run before
 * ObserveLines, or the stretch is missed.
 */
#include "sim/devices/combined_i2c_slave.h"

#include "sim/clock.h"

namespace sim {

namespace {
constexpr std::size_t kReadRequest = 3;   // address high, address low, checksum
constexpr std::size_t kWriteRequest = 5;  // address high, address low, data high, data low, checksum
constexpr std::size_t kRequestLimit = 16;
constexpr std::uint8_t kRejectedHigh = 0xBA;
constexpr std::uint8_t kRejectedLow = 0xDA;
constexpr std::uint8_t kRejectedChecksum = 0xBD;
constexpr std::uint8_t kWriteStored = 0xFF;
constexpr std::uint8_t kWriteRefused = 0x00;
constexpr int kFreeingClocks = 9;
}  // namespace

std::uint8_t CombinedI2cChecksum(const std::uint8_t* bytes, std::size_t count) {
  unsigned sum = 0;
  for (std::size_t i = 0; i < count; ++i) {
    sum += bytes[i];
    // Folding the carry at once keeps the sum within a byte: 0xBA + 0xDA = 0x194 becomes 0x95,
    // whose complement is 0x6A.
    sum = (sum & 0xFF) + (sum >> 8);
  }
  return static_cast<std::uint8_t>(~sum);
}

CombinedI2cSlave::CombinedI2cSlave(CombinedI2cSlaveConfig config, CombinedI2cTarget* target)
    : config_(std::move(config)), target_(target) {
  PowerUp();
}

// Reloads the forced rejections and the stuck state from the configuration, while seen_ and
// rejected_ keep running across power cycles.
void CombinedI2cSlave::PowerUp() {
  phase_ = Phase::kIdle;
  clock_ = data_ = host_clock_ = true;
  stretch_until_ns_ = 0;
  answer_stretched_ = false;
  bit_ = 0;
  request_.clear();
  answer_.clear();
  answer_at_ = override_at_ = 0;
  forced_rejections_ = config_.bad_checksum_answers;
  stuck_ = config_.stuck;
  stuck_clocks_ = 0;
  data_drive_ = !stuck_;
}

void CombinedI2cSlave::Disturb() {
  // A stuck slave keeps holding the data line; only clocks or a power-up can free it.
  if (stuck_) return;
  phase_ = Phase::kIgnore;
  data_drive_ = true;
  stretch_until_ns_ = 0;
}

// The stretch ends by the virtual clock alone, so no call is needed to release the line.
bool CombinedI2cSlave::ClockDrive() const { return now_ns() >= stretch_until_ns_; }

void CombinedI2cSlave::ObserveHost(bool host_clock) {
  // The host lets the clock go at the acknowledge of a received byte: a
  // stretching slave keeps it low a while.
  if (host_clock && !host_clock_ && config_.stretch_ns != 0 && bit_ == 8 && !ack_slot_done_ &&
      (phase_ == Phase::kAddress || phase_ == Phase::kReceive) && acknowledge_) {
    // The condition holds only until OnRise marks the acknowledge as clocked, so the stretch must
    // start before the line itself rises.
    stretch_until_ns_ = now_ns() + config_.stretch_ns;
  }
  // A slave slow to fetch what it sends holds the clock at the byte's first bit.
  if (host_clock && !host_clock_ && config_.answer_stretch_ns != 0 && phase_ == Phase::kTransmit && bit_ == 0 &&
      !answer_stretched_) {
    stretch_until_ns_ = now_ns() + config_.answer_stretch_ns;
    // Without this flag, a host that pulled the clock low and let it go again before the first bit
    // was clocked would start the stretch anew.
    answer_stretched_ = true;
  }
  host_clock_ = host_clock;
}

void CombinedI2cSlave::ObserveLines(bool clock, bool data) {
  if (clock != clock_) {
    // A clock edge is handled first, so data that changes in the same call counts as a bit and not
    // as START or STOP.
    clock_ = clock;
    data_ = data;
    if (clock) OnRise(data);
    else OnFall();
    return;
  }
  if (data == data_) return;
  data_ = data;
  if (!clock || stuck_) return;
  if (!data) {
    // START or repeated START.
    seen_.push_back(kStart);
    // request_ is kept here because the repeated START of a frame comes between the request and
    // its answer; STOP clears it.
    phase_ = Phase::kAddress;
    bit_ = 0;
    shift_ = 0;
    ack_slot_done_ = false;
    data_drive_ = true;
  } else {
    seen_.push_back(kStop);
    phase_ = Phase::kIdle;
    request_.clear();
    data_drive_ = true;
  }
}

void CombinedI2cSlave::OnRise(bool data) {
  if (stuck_) {
    ++stuck_clocks_;
    return;
  }
  switch (phase_) {
    case Phase::kAddress:
    case Phase::kReceive:
      if (bit_ < 8) {
        shift_ = static_cast<std::uint8_t>(shift_ << 1 | (data ? 1 : 0));
        // The byte is judged on its eighth rising edge, so acknowledge_ is ready when the next
        // falling edge drives it.
        if (++bit_ == 8) ByteReceived(shift_);
      } else {
        ack_slot_done_ = true;
      }
      break;
    case Phase::kTransmit:
      if (bit_ < 8) {
        ++bit_;
      } else if (bit_ == 8) {
        host_acked_ = !data;
        bit_ = 9;
      }
      break;
    default: break;
  }
}

void CombinedI2cSlave::OnFall() {
  if (stuck_) {
    // A slave caught in a byte lets go once enough clocks have run out.
    if (stuck_clocks_ >= kFreeingClocks) {
      stuck_ = false;
      data_drive_ = true;
      phase_ = Phase::kIdle;
    }
    return;
  }
  switch (phase_) {
    case Phase::kAddress:
    case Phase::kReceive:
      if (bit_ < 8) return;
      // The falling edge after the eighth bit drives the acknowledge; the one after the
      // acknowledge clock releases the line and starts the next byte.
      if (!ack_slot_done_) {
        data_drive_ = !acknowledge_;
        if (!acknowledge_) phase_ = Phase::kIgnore;
        return;
      }
      data_drive_ = true;
      bit_ = 0;
      shift_ = 0;
      ack_slot_done_ = false;
      if (to_transmit_) {
        to_transmit_ = false;
        phase_ = Phase::kTransmit;
        out_ = NextAnswerByte();
        answer_stretched_ = false;
        // The top bit goes out on the same edge that ends the acknowledge, since the host samples
        // it on the next rise.
        data_drive_ = (out_ & 0x80) != 0;
      } else {
        phase_ = Phase::kReceive;
      }
      return;
    case Phase::kTransmit:
      if (bit_ < 8) {
        // bit_ counts the bits already clocked: after the first rise it is 1, so bit 6 goes out
        // next.
        data_drive_ = ((out_ >> (7 - bit_)) & 1) != 0;
      } else if (bit_ == 8) {
        data_drive_ = true;  // the host's acknowledge
      } else {
        bit_ = 0;
        // A byte the host does not acknowledge ends the transfer, and the slave stays off the line
        // until the next START.
        if (!host_acked_) {
          phase_ = Phase::kIgnore;
          data_drive_ = true;
          return;
        }
        out_ = NextAnswerByte();
        answer_stretched_ = false;
        data_drive_ = (out_ & 0x80) != 0;
      }
      return;
    default: return;
  }
}

void CombinedI2cSlave::ByteReceived(std::uint8_t byte) {
  seen_.push_back(byte);
  acknowledge_ = true;
  to_transmit_ = false;
  if (phase_ == Phase::kAddress) {
    if (config_.nack || (byte & 0xFE) != (config_.device & 0xFE)) {
      acknowledge_ = false;
      return;
    }
    if ((byte & 1) != 0) {
      // The request is carried out here, before the read address is acknowledged, so a register
      // write reaches the target at this point.
      Answer();
      to_transmit_ = true;
    } else {
      request_.clear();
    }
    return;
  }
  // Bytes past the limit are still acknowledged but dropped; such a request already matches
  // neither valid length.
  if (request_.size() < kRequestLimit) request_.push_back(byte);
}

void CombinedI2cSlave::Answer() {
  // This runs even when the answer is replaced, so target accesses and rejection counts stay the
  // same and it sets how many bytes are replaced.
  Compute();
  // Replaced answers: byte for byte, running on from one frame to the next.
  if (!config_.answers.empty())
    for (std::uint8_t& b : answer_) b = override_at_ < config_.answers.size() ? config_.answers[override_at_++] : 0xFF;
}

void CombinedI2cSlave::Compute() {
  answer_.clear();
  answer_at_ = 0;
  const std::vector<std::uint8_t> request = request_;
  // A request is answered once; a second read without a new request gets 0xFF from the released
  // line.
  request_.clear();
  const bool read = request.size() == kReadRequest && (request[0] & 1) != 0;
  const bool write = request.size() == kWriteRequest && (request[0] & 1) == 0;
  if (!read && !write) return;  // nothing asked: the line stays released
  // For register 0x1234 a read sends 0x25 and 0x34: 0x25 without its read bit, shifted left by 7,
  // is 0x1200.
  const std::uint16_t reg = static_cast<std::uint16_t>((request[0] & 0xFE) << 7 | request[1]);
  bool good = CombinedI2cChecksum(request.data(), request.size() - 1) == request.back();
  // Only requests with a correct checksum use up a forced rejection.
  if (good && forced_rejections_ != 0) {
    --forced_rejections_;
    good = false;
  }
  if (!good) ++rejected_;
  if (read) {
    if (!good) {
      answer_ = {kRejectedHigh, kRejectedLow, kRejectedChecksum};
      return;
    }
    const std::uint16_t value = target_ != nullptr ? target_->CombinedRead(reg) : 0xFFFF;
    const std::uint8_t data[2] = {static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
    answer_ = {data[0], data[1], CombinedI2cChecksum(data, 2)};
    return;
  }
  if (good && target_ != nullptr)
    target_->CombinedWrite(reg, static_cast<std::uint16_t>(request[2] << 8 | request[3]));
  // Without a target, a write with a good checksum still reports stored, as a read then gives
  // 0xFFFF.
  answer_ = {good ? kWriteStored : kWriteRefused};
}

// Past its answer the slave sends nothing (the line stays released).
std::uint8_t CombinedI2cSlave::NextAnswerByte() { return answer_at_ < answer_.size() ? answer_[answer_at_++] : 0xFF; }

}  // namespace sim
