// Loads one machine.json text as the loader does (describing only: no device
// attached, nothing written) and checks what must hold for any input: a
// refused text gets exactly one line naming the file, with no control
// character in it, and a loaded machine
// has no two BAR windows overlapping and every BAR aligned to its size.
// Shared by the fuzz target and the seed replay test.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "sim/machine.h"
#include "sim/machine_loader.h"
#include "sim/pci.h"

struct MachineJsonCheckResult {
  const char* failure = nullptr;  // null when every check held
  bool loaded = false;
  std::string error;              // the loader's message when refused
};

inline MachineJsonCheckResult CheckMachineJsonText(std::string_view text) {
  MachineJsonCheckResult result;
  const std::string file = "/nonexistent-torq-fuzz/machine.json";
  nlohmann::json description;
  std::unique_ptr<sim::Machine> machine;
  if (sim::ParseDescriptionText(text, file, &description, &result.error))
    machine = sim::BuildMachine(description, "/nonexistent-torq-fuzz", file, &result.error,
                                sim::LoadPurpose::kDescribe);
  result.loaded = machine != nullptr;
  if (!machine) {
    if (result.error.rfind("machine description " + file + ": ", 0) != 0)
      result.failure = "refusal does not name the file";
    else if (result.error.find('\n') != std::string::npos)
      result.failure = "refusal is more than one line";
    else
      for (const char c : result.error)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
          result.failure = "refusal holds a control character";
          break;
        }
    return result;
  }
  struct Span {
    std::uint64_t base, last;
    bool io;
  };
  std::vector<Span> spans;
  for (const auto& f : machine->functions) {
    for (const sim::BarWindow& w : f->Windows()) {
      if (w.index < 0) continue;
      if (w.size == 0 || (w.size & (w.size - 1)) != 0 || w.base % w.size != 0) {
        result.failure = "BAR not aligned to its power-of-two size";
        return result;
      }
      spans.push_back({w.base, w.base + (w.size - 1), w.kind == sim::BarDescription::Kind::kIo});
    }
  }
  for (std::size_t i = 0; i < spans.size(); ++i)
    for (std::size_t j = 0; j < i; ++j)
      if (spans[i].io == spans[j].io && spans[i].base <= spans[j].last && spans[j].base <= spans[i].last) {
        result.failure = "two BAR windows overlap";
        return result;
      }
  return result;
}
