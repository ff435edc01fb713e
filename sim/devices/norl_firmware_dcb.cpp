// The firmware's LLDP and DCBX commands (they work on the port's NorlDcb)
// and the query of the port's TC elements in the scheduler tree.
#include <cstdio>
#include <optional>
#include <utility>
#include <vector>

#include "sim/devices/norl_datapath.h"
#include "sim/devices/norl_dcb.h"
#include "sim/devices/norl_firmware.h"
#include "sim/devices/norl_firmware_answer.h"
#include "sim/devices/norl_scheduler.h"

namespace sim {

namespace {

using norl_answer_bytes::Put32;

// Serves the LLDP agent, the DCBX engine and the TC lookup in one pattern: a handler takes its
// parameters from descriptor bytes, leaves early with a return code when they do not fit, and
// otherwise fills descriptor words or the output buffer. The setters leave state in dcb_ that
// later commands read, so a CEE query is refused while DCBX is off. The TC query is the one
// command here that needs an attached datapath.
constexpr std::uint8_t kMibLocal = 0;
constexpr std::uint8_t kMibRemote = 1;
constexpr std::uint8_t kBridgeNearest = 0;
constexpr std::size_t kTcTeidsAt = 32;
// Eight four-byte TEIDs follow a 32-byte head, so the answer takes 32 + 4 * 8 = 64 bytes.
constexpr std::size_t kTcTeidsBytes = kTcTeidsAt + 4 * 8;
constexpr std::uint32_t kNoTeid = 0xFFFFFFFFu;
constexpr std::uint8_t kPorts = 8;

}  // namespace

void NorlFirmware::GetLldpMib(Answer& a) {
  // Byte 16 packs two fields: the MIB type in bits 0-1 and the bridge type in bits 2-3. A value of
  // 0x05 asks for type 1 at bridge type 1, which ends in kNorlRcNoElement below.
  const std::uint8_t mib_type = a.P8(16) & 3;
  const std::uint8_t bridge = (a.P8(16) >> 2) & 3;
  if (a.buffer_length == 0 || mib_type > kMibRemote) {
    a.rc = kNorlRcInvalid;
    return;
  }
  // Only the nearest-bridge agent runs.
  if (bridge != kBridgeNearest) {
    a.rc = kNorlRcNoElement;
    return;
  }
  const std::uint8_t number = config_.switch_mode ? 0 : config_.pf_id;
  // Fetched for a local query too, because its size is reported beside the local one.
  const std::optional<std::vector<std::uint8_t>> remote = dcb_.RemoteMib();
  std::vector<std::uint8_t> mib;
  if (mib_type == kMibLocal) {
    mib = dcb_.LocalMib(lan_mac(number));
  } else if (remote) {
    mib = *remote;
  } else {
    a.rc = kNorlRcNoElement;  // no peer heard
    return;
  }
  if (mib.size() > a.buffer_length) {
    a.rc = kNorlRcNoMemory;
    // The size needed goes back with the refusal, so the caller can come again with a larger
    // buffer.
    a.Set16(18, static_cast<std::uint16_t>(mib.size()));
    return;
  }
  a.Set16(18, static_cast<std::uint16_t>(mib.size()));
  // Stays 0 while no peer has been heard; a local query still succeeds then.
  a.Set16(20, static_cast<std::uint16_t>(remote ? remote->size() : 0));
  a.Output(std::move(mib));
}

// The bit is inverted: bit 0 set turns DCBX off, clear turns it on.
void NorlFirmware::SetDcbxState(Answer& a) { dcb_.set_dcbx_enabled((a.P8(16) & 1) == 0); }

void NorlFirmware::StopLldpAgent(Answer& a) {
  (void)a;
  dcb_.set_agent_running(false);
  // Counts each stop command, even when the agent was already stopped.
  dcb_.CountStop();
  Log("LLDP agent stopped");
}

void NorlFirmware::StartLldpAgent(Answer& a) {
  if ((a.P8(16) & 1) == 0) {
    a.rc = kNorlRcInvalid;
    return;
  }
  dcb_.set_agent_running(true);
  Log("LLDP agent started");
}

void NorlFirmware::LldpAgentQuery(Answer& a) { a.wb[16] = dcb_.agent_running() ? 1 : 0; }

void NorlFirmware::GetCeeDcbCfg(Answer& a) {
  if (!dcb_.cee() || !dcb_.dcbx_enabled()) {
    a.rc = kNorlRcNoElement;  // the engine runs IEEE (or not at all)
    return;
  }
  if (a.buffer_length < kNorlCeeOperBytes) {
    a.rc = kNorlRcNoMemory;
    return;
  }
  const std::array<std::uint8_t, kNorlCeeOperBytes> answer = dcb_.CeeAnswer();
  a.Output(std::vector<std::uint8_t>(answer.begin(), answer.end()));
}

void NorlFirmware::SetLldpMib(Answer& a) {
  const std::uint16_t length = a.P16(18);
  // Both checks come before first(length) below, which needs at least that many input bytes.
  if (length == 0 || !a.Input(length)) {
    a.rc = kNorlRcInvalid;
    return;
  }
  if (!dcb_.SetLocalTlvs(a.input.first(length), a.P8(16))) {
    a.rc = kNorlRcInvalid;
    return;
  }
  Log("local LLDP MIB set");
}

void NorlFirmware::QueryPortTcTeids(Answer& a) {
  if (NoDatapath(a)) return;
  const std::uint32_t root = a.P32(16);
  const NorlSchedElement* element = datapath_->Element(root);
  // A TEID that exists but is not a root is refused just like an unknown one.
  if (element == nullptr || element->type() != kNorlSchedRoot) {
    a.rc = kNorlRcNoElement;
    return;
  }
  if (a.buffer_length < kTcTeidsBytes) {
    a.rc = kNorlRcNoMemory;
    return;
  }
  // The port whose root it is: the function's own port first.
  NorlScheduler& scheduler = datapath_->scheduler();
  // Outside switch mode the low two bits of the function id pick the port, so function 5 tries
  // port 1 first.
  const std::uint8_t own = config_.switch_mode ? 0 : static_cast<std::uint8_t>(config_.pf_id & 3u);
  std::optional<std::uint8_t> port;
  if (scheduler.RootTeid(own) == root) port = own;
  // Runs only while nothing has matched and stops at the first port whose root TEID fits.
  for (std::uint8_t p = 0; !port && p < kPorts; ++p)
    if (scheduler.RootTeid(p) == root) port = p;
  if (!port) {
    a.rc = kNorlRcNoElement;
    return;
  }
  std::vector<std::uint8_t> bytes(kTcTeidsBytes, 0);
  Put32(&bytes[0], root);
  const std::array<std::uint32_t, kNorlSchedTcs> tcs = scheduler.TcTeids(*port);
  // Slots past the TCs the scheduler reports get kNoTeid. Slot 3 lands at byte 32 + 12 = 44, and
  // bytes 4-31 stay zero.
  for (std::size_t j = 0; j < 8; ++j) Put32(&bytes[kTcTeidsAt + 4 * j], j < tcs.size() ? tcs[j] : kNoTeid);
  a.Output(std::move(bytes));
}

}  // namespace sim
