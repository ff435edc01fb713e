// torq-machine: creates, shows and resets the default simulated machine (or
// the machine directory given with --dir or TORQ_SIM_MACHINE).
//   torq-machine create   writes the built-in description if none is there;
//                         an existing machine is kept (and must load)
//   torq-machine show     prints where the machine is and what it holds;
//                         writes nothing
//   torq-machine reset    writes the built-in description again, drops NVM images
// Exit codes: 0 done, 2 command line not understood, 3 the machine folder
// cannot be used (the loader's one-line message on stderr), or, when nothing
// else failed, the output could not be written ("torq-machine: write error"
// on stderr).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/process_exit.h"
#include "sim/device_model.h"
#include "sim/machine.h"
#include "sim/machine_loader.h"
#include "sim/nvm_image.h"
#include "sim/printable.h"

namespace {

constexpr int kExitUsage = 2;
constexpr int kExitMachineFolder = 3;

int Usage() {
  std::fprintf(stderr, "usage: torq-machine create|show|reset [--dir DIRECTORY]\n");
  return kExitUsage;
}

int Usage(const char* reason) {
  std::fprintf(stderr, "torq-machine: %s\n", reason);
  return Usage();
}

int Refuse(const std::string& message) {
  std::fprintf(stderr, "torq-machine: %s\n", sim::Printable(message).c_str());
  return kExitMachineFolder;
}

const char* BarKind(sim::BarDescription::Kind kind) {
  switch (kind) {
    case sim::BarDescription::Kind::kMemory32: return "memory32";
    case sim::BarDescription::Kind::kMemory64: return "memory64";
    case sim::BarDescription::Kind::kIo: return "io";
    default: return "none";
  }
}

int Show(const std::filesystem::path& directory) {
  std::string error;
  // Only described: no device is attached and nothing is written back.
  auto machine = sim::LoadMachine(directory, &error, sim::LoadPurpose::kDescribe);
  if (!machine) return Refuse(error);
  const sim::HostState& h = machine->host;
  std::printf("machine: %s\n", directory.c_str());
  std::printf("windows: %u.%u build %u, platform %u, architecture %u, %s\n", h.windows.major, h.windows.minor,
              h.windows.build, h.windows.platform, h.windows.architecture,
              h.administrator ? "administrator" : "not an administrator");
  std::printf("system folder: %s\n", h.system_folder.c_str());
  for (const auto& [path, file] : h.driver_files) {
    if (file.has_version_info)
      std::printf("driver file: %s %u.%u.%u.%u\n", path.c_str(), file.version[0], file.version[1], file.version[2],
                  file.version[3]);
    else
      std::printf("driver file: %s (no version information)\n", path.c_str());
  }
  for (const auto& [name, s] : h.services)
    std::printf("service: %s %s image %s\n", s.name.c_str(), s.running ? "running" : "stopped", s.image_path.c_str());
  for (const auto& f : machine->functions) {
    std::printf("pci %04x:%02x:%02x.%u %s vendor %04x device %04x\n", f->segment, f->bus, f->device, f->function,
                f->name.c_str(), f->config.Read(0, 2), f->config.Read(2, 2));
    for (const sim::BarWindow& w : f->Windows())
      if (w.index >= 0)
        std::printf("  bar %d %s base 0x%llx size 0x%llx\n", w.index, BarKind(w.kind),
                    static_cast<unsigned long long>(w.base), static_cast<unsigned long long>(w.size));
    if (f->nvm) std::printf("  nvm %s (%zu bytes)\n", f->nvm->path().c_str(), f->nvm->size());
  }
  return 0;
}

int Run(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string command = argv[1];
  std::filesystem::path directory;
  bool given = false;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--dir") != 0 || i + 1 >= argc) return Usage();
    // An empty name (an unset variable) must not fall back to the default
    // machine, which reset would then wipe; a second --dir is no choice.
    if (given) return Usage("--dir given more than once");
    if (argv[++i][0] == '\0') return Usage("--dir with an empty directory name");
    directory = argv[i];
    given = true;
  }
  if (!given) {
    const char* named = std::getenv(sim::kMachineVariable);
    directory = named != nullptr && named[0] != '\0' ? std::filesystem::path(named) : sim::DefaultMachineDirectory();
  }
  std::string error;
  if (command == "create") {
    std::error_code ec;
    const bool existed = std::filesystem::symlink_status(directory / sim::kMachineFileName, ec).type() !=
                         std::filesystem::file_type::not_found;
    if (!sim::EnsureDefaultMachine(directory, &error)) return Refuse(error);
    // A machine that is there already is kept as it is; it must be usable.
    if (existed && !sim::LoadMachine(directory, &error, sim::LoadPurpose::kDescribe)) return Refuse(error);
    std::printf("machine: %s%s\n", directory.c_str(), existed ? " (kept: a machine is there already)" : "");
    return 0;
  }
  if (command == "reset") {
    if (!sim::ResetDefaultMachine(directory, &error)) return Refuse(error);
    std::printf("machine reset: %s\n", directory.c_str());
    return 0;
  }
  if (command == "show") return Show(directory);
  return Usage();
}

}  // namespace

int main(int argc, char** argv) { return host::FinishProcess("torq-machine", Run(argc, argv)); }
