// The simulated 100G controller's LLDP agent and DCBX engine for the
// function's port: the DCBX status register, the CEE operational
// configuration, the local LLDP MIB (the frame the agent sends, whose DCB
// TLVs the host sets), the remote MIB heard from the link partner, and the
// agent's run state.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace sim {

class Fields;
class RegisterFileModel;

inline constexpr std::uint32_t kNorlRegDcbxStatus = 0x83020;
inline constexpr std::size_t kNorlLldpduBytes = 1500;
inline constexpr std::size_t kNorlCeeOperBytes = 32;

// The CEE operational configuration the DCBX engine agreed with its peer.
struct NorlCeeOperConfig {
  std::uint8_t num_tcs = 1;
  std::array<std::uint8_t, 8> group{};        // priority group of priority 0-7 (15: strict)
  std::array<std::uint8_t, 8> bandwidth{100};  // percent per group
  std::uint8_t pfc_enable = 0;
  // Applications: priority (0-7) and the 3-bit status (bit 0 enabled,
  // bit 1 synchronised, bit 2 error).
  std::uint8_t fcoe_priority = 0, iscsi_priority = 0, fip_priority = 0;
  std::uint8_t fcoe_status = 0, iscsi_status = 0, fip_status = 0;
};

struct NorlDcbConfig {
  std::uint8_t dcbx_status = 0;                  // register 0x83020 bits 0-2
  std::optional<NorlCeeOperConfig> cee;           // none: the engine runs IEEE (0x0A07 answers 2)
  std::optional<std::vector<std::uint8_t>> peer;  // the link partner's LLDPDU (from the Ethernet header)
};

class NorlDcb {
 public:
  explicit NorlDcb(NorlDcbConfig config);

  // Firmware restart: the agent runs again with the default local MIB.
  void Restart();

  // --- State the commands work on.
  std::uint8_t dcbx_status() const { return status_; }
  void set_dcbx_status(std::uint8_t status) { status_ = status & 7; }
  const std::optional<NorlCeeOperConfig>& cee() const { return cee_; }
  void set_cee(std::optional<NorlCeeOperConfig> cee) { cee_ = std::move(cee); }
  // The 32-byte answer of the CEE query.
  std::array<std::uint8_t, kNorlCeeOperBytes> CeeAnswer() const;
  // The frame the agent sends: header, chassis, port and TTL TLVs, the DCB
  // TLVs, the end TLV.
  std::vector<std::uint8_t> LocalMib(const std::array<std::uint8_t, 6>& source) const;
  // Replaces the DCB TLVs of the local MIB; false (nothing kept) when the
  // bytes are not a whole number of TLVs.
  bool SetLocalTlvs(std::span<const std::uint8_t> tlvs, std::uint8_t type);
  const std::vector<std::uint8_t>& local_tlvs() const { return local_tlvs_; }
  std::uint8_t local_type() const { return local_type_; }
  // What the agent heard from the link partner; none while it is stopped or
  // nothing was heard.
  std::optional<std::vector<std::uint8_t>> RemoteMib() const;
  void set_peer(std::optional<std::vector<std::uint8_t>> frame) { peer_ = std::move(frame); }

  bool agent_running() const { return agent_running_; }
  void set_agent_running(bool running) { agent_running_ = running; }
  bool dcbx_enabled() const { return dcbx_enabled_; }
  void set_dcbx_enabled(bool on) { dcbx_enabled_ = on; }
  std::uint32_t stops() const { return stops_; }
  void CountStop() { ++stops_; }

  // The default DCB TLVs: ETS configuration and recommendation with every
  // priority on TC 0 at 100 percent, PFC with 8 classes and none enabled.
  static std::vector<std::uint8_t> DefaultTlvs();

 private:
  NorlDcbConfig config_;
  std::uint8_t status_ = 0;
  std::optional<NorlCeeOperConfig> cee_;
  std::optional<std::vector<std::uint8_t>> peer_;
  std::vector<std::uint8_t> local_tlvs_;
  std::uint8_t local_type_ = 0;
  bool agent_running_ = true;
  bool dcbx_enabled_ = true;
  std::uint32_t stops_ = 0;
};

// The description's "dcb" object (see norl_description.cpp).
void NorlDcbFromDescription(const Fields& f, NorlDcbConfig& config);

// Register 0x83020 reads the engine's DCBX status.
void NorlDefineDcbRegisters(RegisterFileModel& model, std::function<const NorlDcb&()> dcb);

}  // namespace sim
