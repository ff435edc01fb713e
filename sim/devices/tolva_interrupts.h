// The 1G controller's interrupt block: the cause register (ICR, read to
// clear), cause set (ICS), mask set/read (IMS) and mask clear (IMC), and the
// message-signalled interrupt capabilities it shows on PCI Express rows: MSI
// (64-bit address) and, where the function has BAR 3, MSI-X with its table in
// that BAR. A cause that is set while unmasked, with MSI enabled, sends the
// MSI capability's message data to its address by DMA; with MSI-X enabled it
// sends vector i's data to vector i's address while the vector is unmasked.
//
// With MSI-X on, the routing is the row's once software programs it: Cuvat
// sends causes 20-24 to the vectors of their valid IVAR fields; with a vector
// map written, Hosmi raises extended cause 31 for an unmasked legacy cause;
// with GPIE bit 4 the Jarnel class gives legacy causes no vector. Before
// that, and on older rows, cause n goes to vector n. An unmasked extended
// cause goes to every vector whose 0x1600 map holds its bit (Hosmi) or to
// vector n for cause n (the Jarnel class). A masked vector keeps its
// message pending (the pending bit array, PBACL) until it is unmasked; the
// extended auto-clear register clears a cause once its message is sent.
// With neither MSI nor MSI-X on, an unmasked cause asserts the function's
// legacy interrupt line (unless the Command register disables it), which the
// driver stand-in reports to the program that set up notification.
//
// "interrupts": {"dead_causes": mask, "message_data_xor": value,
//                "control_sticks": true, "lost_vectors": mask,
//                "masked_vector_delivers": false, "msix": true,
//                "auto_clear_ignored": false}
//   dead_causes       cause bits ICS does not set
//   message_data_xor  flipped into the data of every message sent
//   control_sticks    false: the MSI and MSI-X enable bits of the Message
//                     Control words read back 0 whatever is written
//   lost_vectors      MSI-X table entries (bit n = entry n) whose messages
//                     never reach memory
//   masked_vector_delivers  a masked vector sends its message at once
//                     instead of holding it pending
//   msix              false: a Cuvat or Hosmi-family function without the
//                     MSI-X capability and its table BAR (MSI only)
//   auto_clear_ignored  a sent message leaves its extended causes set
//                     whatever the auto-clear register says
#pragma once
#include <cstdint>
#include <map>

#include "sim/description.h"
#include "sim/pci.h"

namespace sim {

struct TolvaInterruptConfig {
  std::uint32_t dead_causes = 0;
  std::uint32_t message_data_xor = 0;
  bool control_sticks = true;
  std::uint32_t lost_vectors = 0;
  bool masked_vector_delivers = false;
  bool msix = true;
  bool auto_clear_ignored = false;
};

void ParseTolvaInterrupts(const Fields& f, TolvaInterruptConfig& c);

// Capability offsets in configuration space.
inline constexpr std::uint32_t kTolvaMsiCapability = 0x50;
inline constexpr std::uint32_t kTolvaMsixCapability = 0x70;
inline constexpr std::uint32_t kTolvaMsixVectors = 10;
inline constexpr std::uint32_t kTolvaMsixPendingOffset = 0x2000;

// Appends MSI (and MSI-X when with_msix) to the capability list after the
// capability at last (whose next pointer it sets).
void AddTolvaInterruptCapabilities(ConfigSpace& c, std::uint32_t last, bool with_msix,
                                   const TolvaInterruptConfig& config);

struct TolvaInterruptState {
  std::uint32_t mask = 0;
  std::map<std::uint32_t, std::uint32_t> msix_table;  // dword index -> value
  // Extended causes (rows with EICR): cause, mask and auto-clear bits.
  std::uint32_t eicr = 0;
  std::uint32_t eims = 0;
  std::uint32_t eiac = 0;
  // Per MSI-X entry: the extended causes whose message waits for the entry
  // to be unmasked (an entry with any is pending).
  std::map<std::uint32_t, std::uint32_t> pending;
};

}  // namespace sim
