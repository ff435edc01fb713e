// The combined I2C read path against answers the slave on a 40G port's lines
// sends as the input says, for the fuzz target and the test that replays its
// seeds. A machine with one 40G function whose port 2 lines carry a combined
// I2C slave at 0xBE; the input replaces every byte the slave answers with
// (data high, data low, checksum of each attempt, in order). One rig per
// process: the machine is the current one for as long as it lives. Debug
// output is off.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "sdk/oxa/adapters/module5/fuzz/fjelk_fuzz_adapter.h"
#include "sdk/oxa/adapters/module5/fjelk_device_ids.h"
#include "sdk/oxa/adapters/module5/fjelk_i_extphy.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/deviceinit_i.h"
#include "sdk/oxa/src/oxa_vendor_id.h"
#include "sdk/oxa/src/oxaioctllib.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sim/devices/fjelk_model.h"
#include "sim/machine.h"
#include "sim/machine_loader.h"
#include "sim/pci.h"
#include "sim/temp_machine.h"

namespace fjelk_combined_i2c_fuzz {

inline constexpr std::uint8_t kPort = 2;
inline constexpr std::uint8_t kDevice = 0xBE;
inline constexpr std::uint16_t kRegister = 0x0024;
inline constexpr std::uint32_t kOpenFlags = 0x70001000;

class Rig {
 public:
  Rig()
      : adapter_(FJELK_DEV_ID_ROSKIM_CORTINA,
                 {{"kind", "fjelk"},
                  {"device_id", FJELK_DEV_ID_ROSKIM_CORTINA},
                  {"i2c_lines", nlohmann::json::array({{{"port", kPort}, {"device", "0xBE"},
                                                        {"registers", {{"0x0024", "0x1234"}}}}})}},
                 kOpenFlags),
        handle_(adapter_.handle()),
        model_(&adapter_.model()) {
    OxaGetAdapterStructure(handle_)->I2cBitBangPort = kPort;
    slave_ = model_->board().LinesSlaves(kPort).at(0);
  }
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  OXA_ADAPTER_HANDLE handle() const { return handle_; }
  sim::FjelkModel& model() const { return *model_; }
  sim::CombinedI2cSlave& slave() const { return *slave_; }

 private:
  fjelk_fuzz::Adapter adapter_;
  OXA_ADAPTER_HANDLE handle_ = nullptr;
  sim::FjelkModel* model_ = nullptr;
  sim::CombinedI2cSlave* slave_ = nullptr;
};

inline Rig& TheRig() {
  static Rig rig;
  return rig;
}

struct CheckResult {
  const char* failure = nullptr;
  OXA_STATUS status = 0;
  std::uint16_t value = 0;
  int attempts = 0;  // frames the slave answered
};

// One read with the slave's answers replaced by the input's bytes. What must
// hold whatever the answers: success or 0xC86A8002; success exactly when an
// attempt's data was not the rejection pair, with that attempt's data as the
// value; at most three attempts; nothing held and the lines released after.
inline CheckResult CheckRead(Rig& rig, const std::uint8_t* data, std::size_t size) {
  CheckResult r;
  const std::vector<std::uint8_t> answers(data, data + std::min<std::size_t>(size, 64));
  sim::CombinedI2cSlave& slave = rig.slave();
  slave.config().answers = answers;
  slave.PowerUp();
  slave.clear_seen();
  std::uint16_t value = 0x5A5A;
  r.status = OxaReadI2CCombined(rig.handle(), kRegister, &value, kDevice);
  r.value = value;
  for (int b : slave.seen()) r.attempts += b == (kDevice | 1);
  // The bytes the input put on the wire, attempt by attempt (0xFF once spent).
  // No input: the slave's own answer, the register's 0x1234.
  const std::vector<std::uint8_t> own = {0x12, 0x34, 0x25};
  auto answer = [&](std::size_t i) -> std::uint8_t {
    if (answers.empty()) return i < own.size() ? own[i] : 0xFF;
    return i < answers.size() ? answers[i] : 0xFF;
  };
  int good = -1;
  for (int a = 0; a < 3 && good < 0; ++a) {
    const auto word = static_cast<std::uint16_t>(answer(3 * a) << 8 | answer(3 * a + 1));
    if (!(word == 0xBADA && answer(3 * a + 2) == 0xBD)) good = a;
  }
  if (r.status != OXA_SUCCESS && r.status != FJELK_OXA_I2C_FAILED) r.failure = "status neither success nor 0xC86A8002";
  else if (r.attempts < 1 || r.attempts > 3) r.failure = "attempts outside one to three";
  else if (r.status == OXA_SUCCESS && good < 0) r.failure = "success on three rejections";
  else if (r.status == OXA_SUCCESS && r.value != static_cast<std::uint16_t>(answer(3 * good) << 8 | answer(3 * good + 1)))
    r.failure = "value not the accepted attempt's data";
  else if (r.status == OXA_SUCCESS && r.attempts != good + 1) r.failure = "attempts do not end at the accepted one";
  else if (r.status != OXA_SUCCESS && good >= 0) r.failure = "failure though an attempt was accepted";
  const OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(rig.handle());
  if (r.failure == nullptr && (record->PhyInterfaceOwned != 0 || rig.model().firmware().phy_debug_flags() != 0))
    r.failure = "PHY interface left held";
  std::uint32_t lines = 0;
  (void)OxaReadMacRegister32(rig.handle(), 0x881AC + 4u * kPort, &lines);
  if (r.failure == nullptr && (lines & 0x7900u) != 0x7800u) r.failure = "lines not released";
  slave.config().answers.clear();
  return r;
}

}  // namespace fjelk_combined_i2c_fuzz
