// wickmor end to end on simulated machines, as a user runs it: each
// iteration starts the program of this build (beside this benchmark) on a
// machine folder, output to /dev/null.
//  - Verify/1: `wickmor /NIC=1 /VERIFY` on the default machine, in MB/s of
//    the signed module bytes it checks.
//  - Devices/N and Verify/N: `/DEVICES` and `/NIC=1 /VERIFY` on machines of
//    1 and 16 40G adapters;
//  - Ratio/...: one run on each machine per iteration; the counter "ratio"
//    is the 16-adapter run's time over the one-adapter run's (target: below 2).
// The factory images are written by a first run before timing starts.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "sim/devices/fjelk_nvm.h"
#include "sim/machine_loader.h"
#include "sim/temp_machine.h"

namespace {

namespace fs = std::filesystem;

fs::path ProgramDirectory() {
  std::error_code ec;
  return fs::read_symlink("/proc/self/exe", ec).parent_path();
}

// Runs wickmor with the arguments on the machine; its exit code.
int Wickmor(const fs::path& machine, const std::vector<std::string>& arguments) {
  static const std::string program = (ProgramDirectory() / "wickmor").string();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::setenv("TORQ_SIM_MACHINE", machine.c_str(), 1);
    ::unsetenv("TORQ_DEBUG_LOG");
    ::unsetenv("BRACKWEN_DEBUGLOG");
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A machine folder with the default machine's 40G adapter and adapters-1
// copies of it (the README's way: another bus, MAC and image file), its
// factory images written.
struct Folders {
  std::map<int, fs::path> made;
  ~Folders() {
    std::error_code ec;
    for (const auto& [adapters, dir] : made) fs::remove_all(dir, ec);
  }
};

const fs::path& Machine(int adapters) {
  static Folders folders;
  std::map<int, fs::path>& made = folders.made;
  auto it = made.find(adapters);
  if (it != made.end()) return it->second;
  nlohmann::json d = sim::DefaultMachineDescription();
  const nlohmann::json adapter = d["pci"]["functions"][1];
  for (int i = 1; i < adapters; ++i) {
    nlohmann::json copy = adapter;
    char mac[32];
    std::snprintf(mac, sizeof mac, "02 1f 5a 40 01 %02x", i);
    copy["name"] = "fjelk" + std::to_string(i);
    copy["bus"] = 24 + i;
    copy["model"]["mac"] = mac;
    copy["nvm"]["file"] = "fjelk" + std::to_string(i) + ".nvm";
    d["pci"]["functions"].push_back(copy);
  }
  const fs::path dir = sim::MakeTempDirectory("torq-bench-");
  std::string error;
  if (!sim::WriteDescription(dir, d, &error) || Wickmor(dir, {"/DEVICES"}) != 0) {
    std::fprintf(stderr, "cannot make the %d-adapter machine: %s\n", adapters, error.c_str());
    std::exit(1);
  }
  return made.emplace(adapters, dir).first->second;
}

// Bytes of the signed modules of the default 40G adapter's factory image.
double ModuleBytes() {
  static const double bytes = [] {
    sim::FjelkImageOptions options;
    options.device_id = 0x4A01;
    std::vector<sim::FjelkImageModule> layout;
    (void)sim::BuildFjelkDefaultImage(options, &layout);
    double sum = 0;
    for (const sim::FjelkSignedModule& m : sim::FjelkSignedModules(sim::FjelkClass::kDervosk, false))
      for (const sim::FjelkImageModule& l : layout)
        if (l.pointer_word == m.pointer_word) sum += l.size;
    return sum;
  }();
  return bytes;
}

const std::vector<std::string> kVerify{"/NIC=1", "/VERIFY"};
const std::vector<std::string> kDevices{"/DEVICES"};

void Run(benchmark::State& state, const std::vector<std::string>& arguments) {
  const fs::path& machine = Machine(static_cast<int>(state.range(0)));
  for (auto _ : state)
    if (Wickmor(machine, arguments) != 0) state.SkipWithError("wickmor failed");
  if (arguments == kVerify) {
    state.counters["module_MB/s"] =
        benchmark::Counter(ModuleBytes() / 1e6 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  }
}

void Verify(benchmark::State& state) { Run(state, kVerify); }
void Devices(benchmark::State& state) { Run(state, kDevices); }

void Ratio(benchmark::State& state, const std::vector<std::string>& arguments) {
  const fs::path& one = Machine(1);
  const fs::path& many = Machine(static_cast<int>(state.range(0)));
  double one_seconds = 0, many_seconds = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    if (Wickmor(one, arguments) != 0) state.SkipWithError("wickmor failed");
    const auto t1 = std::chrono::steady_clock::now();
    if (Wickmor(many, arguments) != 0) state.SkipWithError("wickmor failed");
    const auto t2 = std::chrono::steady_clock::now();
    one_seconds += std::chrono::duration<double>(t1 - t0).count();
    many_seconds += std::chrono::duration<double>(t2 - t1).count();
  }
  state.counters["one_ms"] = one_seconds * 1e3 / static_cast<double>(state.iterations());
  state.counters["many_ms"] = many_seconds * 1e3 / static_cast<double>(state.iterations());
  state.counters["ratio"] = one_seconds > 0 ? many_seconds / one_seconds : 0;
}

void RatioDevices(benchmark::State& state) { Ratio(state, kDevices); }
void RatioVerify(benchmark::State& state) { Ratio(state, kVerify); }

BENCHMARK(Verify)->Arg(1)->Arg(16)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(10)->Repetitions(3);
BENCHMARK(Devices)->Arg(1)->Arg(16)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(10)->Repetitions(3);
BENCHMARK(RatioDevices)->Arg(16)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(10)->Repetitions(3);
BENCHMARK(RatioVerify)->Arg(16)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(10)->Repetitions(3);

}  // namespace
