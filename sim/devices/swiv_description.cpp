// The "swiv" model description: the switch PEP's or VF's knobs.
#include <cctype>
#include <cstdio>
#include <string>

#include "sdk/oxa/adapters/module6/swiv_device_ids.h"
#include "sim/devices/swiv_datapath.h"
#include "sim/devices/swiv_model.h"
#include "sim/devices/swiv_msix.h"
#include "sim/devices/swiv_pfvf_window.h"
#include "sim/devices/swiv_reg_bits.h"
#include "sim/devices/swiv_regs.h"
#include "sim/devices/swiv_sm_peer.h"
#include "sim/devices/swiv_spi.h"
#include "sim/pci.h"

namespace sim {
namespace {

// The 20 characters here fill the identifier string of the default VPD; SwivDefaultVpd takes the
// length field from the text itself, so a longer or shorter string needs no other change.
constexpr const char kSwivVpdIdentifier[] = "Torq Gantholm Switch";

// The VPD a PEP shows by default: an identifier string, a read-only section
// with the PEP number ("VP", two ASCII digits or one digit and a 0 byte) and
// the end tag.
std::vector<std::uint8_t> SwivDefaultVpd(unsigned pep) {
  // The result is 36 bytes: a 3-byte header and the 20 characters, a 3-byte header and the 9-byte
  // section, then the end tag. Reads past it give 0xFF.
  std::vector<std::uint8_t> v;
  const std::string id = kSwivVpdIdentifier;
  v.push_back(0x82);
  // The length goes low byte first, so 20 characters give 14 00.
  v.push_back(static_cast<std::uint8_t>(id.size()));
  v.push_back(static_cast<std::uint8_t>(id.size() >> 8));
  v.insert(v.end(), id.begin(), id.end());
  // PEP 7 gives '7' and a 0 byte, PEP 12 gives '1' and '2'. This holds only up to 99: for 100 the
  // first byte would be '0' + 10, which is no digit.
  const std::uint8_t first = static_cast<std::uint8_t>(pep < 10 ? '0' + pep : '0' + pep / 10);
  const std::uint8_t second = static_cast<std::uint8_t>(pep < 10 ? 0 : '0' + pep % 10);
  const std::uint8_t section[] = {'V', 'P', 2, first, second, 'R', 'V', 1, 0};
  v.push_back(0x90);
  v.push_back(sizeof(section));
  v.push_back(0);
  v.insert(v.end(), std::begin(section), std::end(section));
  v.push_back(0x78);
  return v;
}

// "vpd": the whole contents as hex digits, spaces allowed ("82 03 00 ...").
std::vector<std::uint8_t> SwivVpdField(const Fields& f) {
  // An empty text yields no bytes, and VpdDword then reads 0xFF throughout.
  const std::string text = f.Text("vpd", "");
  std::vector<std::uint8_t> bytes;
  int digits = 0;
  unsigned value = 0;
  for (char ch : text) {
    if (ch == ' ') continue;
    if (!std::isxdigit(static_cast<unsigned char>(ch)))
      throw DescriptionError(f.PathOf("vpd"), "expected hex digits (spaces allowed)");
    // Digits gather in pairs, high one first: "82" makes value 8, then 0x82, which is pushed and
    // cleared. Spaces are skipped before counting, so "8 2" gives the same byte.
    value = value << 4 | static_cast<unsigned>(std::stoi(std::string(1, ch), nullptr, 16));
    if (++digits % 2 == 0) {
      bytes.push_back(static_cast<std::uint8_t>(value));
      value = 0;
    }
  }
  // A leftover digit would otherwise be dropped silently, as only complete pairs are pushed.
  if (digits % 2 != 0) throw DescriptionError(f.PathOf("vpd"), "an odd number of hex digits");
  if (bytes.size() > kSwivVpdSize) throw DescriptionError(f.PathOf("vpd"), "longer than the 32 KB VPD");
  return bytes;
}

// "mac": six bytes as "02:1F:5A:6A:00:01".
std::array<std::uint8_t, 6> SwivMacField(const Fields& f, const std::array<std::uint8_t, 6>& fallback) {
  if (!f.Has("mac")) return fallback;
  const std::string text = f.Text("mac", "");
  std::array<std::uint8_t, 6> mac{};
  unsigned bytes[6] = {};
  char tail = 0;
  // The length and the tail character work together. "2:1F:5A:6A:00:01x" also has 17 characters,
  // but the tail then matches, sscanf returns 7 and the text is refused.
  if (text.size() != 17 ||
      std::sscanf(text.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x%c", &bytes[0], &bytes[1], &bytes[2], &bytes[3], &bytes[4],
                  &bytes[5], &tail) != 6)
    throw DescriptionError(f.PathOf("mac"), "expected six hex bytes as 02:1F:5A:6A:00:01");
  for (int i = 0; i < 6; ++i) mac[i] = static_cast<std::uint8_t>(bytes[i]);
  return mac;
}

// "manager_semaphore": {"every_ms": P, "hold_ms": H}, the switch manager
// taking the flash semaphore for H ms at the start of every P ms.
void SwivManagerSemaphoreField(const Fields& f, SwivModelConfig* c) {
  f.Allow({"every_ms", "hold_ms"});
  // Both keys must be present, because a period of 0 in the configuration means that the manager
  // never takes the semaphore.
  if (!f.Has("every_ms")) throw DescriptionError(f.PathOf("every_ms"), "the period in milliseconds is required");
  if (!f.Has("hold_ms")) throw DescriptionError(f.PathOf("hold_ms"), "the hold time in milliseconds is required");
  const std::uint64_t every = f.Unsigned("every_ms", 0, 3600000);
  const std::uint64_t hold = f.Unsigned("hold_ms", 0, 3600000);
  if (every == 0) throw DescriptionError(f.PathOf("every_ms"), "the period is at least 1 ms");
  // A hold shorter than the period leaves the PEPs some time in each period: every 10 ms with hold
  // 3 ms leaves 7 ms.
  if (hold == 0 || hold >= every)
    throw DescriptionError(f.PathOf("hold_ms"), "the hold time is at least 1 ms and shorter than the period");
  c->manager_semaphore_every_ns = every * 1000000;
  c->manager_semaphore_hold_ns = hold * 1000000;
}

}  // namespace

std::shared_ptr<DeviceModel> MakeSwivModel(const Fields& f, PciFunction& function) {
  // The list also has to name the keys that the helper functions read from the same fields, such
  // as corrupt_frame, not just those read below.
  f.Allow({"kind", "vf", "device_id", "subsystem_vendor_id", "subsystem_id", "revision", "bar4_grant", "emulation",
           "pep", "vpd", "vpd_delay_us", "vpd_never_ready", "mac", "queue_stop_us", "queues_stuck", "dma_drain_us",
           "reset_us", "reset_stuck", "counters_near_wrap", "flash", "nvm", "manager_semaphore", "pcap",
           "tx_no_write_back", "drop_frame", "switch_manager", "vf_index", "pf_peer", "pfvf_peers", "rx_small_packet",
           "stuck_bit", "rx_checksum_off", "switch_loopback_refused", "corrupt_frame", "rss_wrong_hash_frame",
           "msix"});
  SwivModelConfig c;
  // Read first, since the default device id, the refused keys and the default MAC depend on it.
  c.vf = f.Boolean("vf", false);
  c.device_id = static_cast<std::uint16_t>(f.Unsigned("device_id", c.vf ? SWIV_DEV_ID_VF : SWIV_DEV_ID_PF, 0xFFFF));
  c.subsystem_vendor_id = static_cast<std::uint16_t>(f.Unsigned("subsystem_vendor_id", 0, 0xFFFF));
  c.subsystem_id = static_cast<std::uint16_t>(f.Unsigned("subsystem_id", 1, 0xFFFF));
  c.revision = static_cast<std::uint8_t>(f.Unsigned("revision", 0, 0xFF));
  if (c.vf) {
    for (const char* key :
         {"bar4_grant", "emulation", "pep", "vpd", "vpd_delay_us", "vpd_never_ready", "manager_semaphore"})
      if (f.Has(key)) throw DescriptionError(f.PathOf(key), "a virtual function has no such setting");
  }
  c.bar4_grant = !c.vf && f.Boolean("bar4_grant", true);
  c.emulation = f.Boolean("emulation", false);
  // A VF keeps 0 here, as the key was refused above.
  c.pep = static_cast<unsigned>(f.Unsigned("pep", 0, 99));
  c.vpd = f.Has("vpd") ? SwivVpdField(f) : SwivDefaultVpd(c.pep);
  // Default MAC: the maker's prefix, then the device id and the PEP number
  // (a VF: its function number).
  c.mac = {0x02, 0x1F, 0x5A, static_cast<std::uint8_t>(c.device_id >> 8), static_cast<std::uint8_t>(c.device_id),
           static_cast<std::uint8_t>(c.vf ? function.function : c.pep)};
  c.mac = SwivMacField(f, c.mac);
  c.vpd_delay_ns = f.Unsigned("vpd_delay_us", c.vpd_delay_ns / 1000, 100000) * 1000;
  c.vpd_never_ready = f.Boolean("vpd_never_ready", false);
  if (f.Has("manager_semaphore"))
    SwivManagerSemaphoreField(Fields(f.Raw("manager_semaphore"), f.PathOf("manager_semaphore")), &c);
  // The last step that may change c; ConfigureFunction reads it next and the model then takes its
  // own copy.
  SwivRegBitsConfigFrom(f, &c);
  SwivModel::ConfigureFunction(function, c);
  const std::shared_ptr<SwivMsixState> msix = MakeSwivMsixState(f);
  // Must follow ConfigureFunction, which clears the BARs and writes the MSI-X capability and would
  // undo what is set here.
  SwivMsixConfigureFunction(function, msix->config);
  auto model = std::make_shared<SwivModel>(c, MakeSwivSpiState(f, function), MakeSwivRegsState(f));
  model->SetPfvf(MakeSwivPfvfState(f, c.vf));
  model->SetDatapath(MakeSwivDatapathState(f));
  model->SetSmPeer(SwivSmPeerStateFrom(f, c.pep, c.vf));
  // The model gets the same state whose config shaped the configuration space above, so the two
  // agree.
  model->SetMsix(msix);
  return model;
}

}  // namespace sim
