// wickmor end to end on simulated machines, as a user runs it: each
// iteration starts the program of this build (beside this benchmark) on a
// machine folder, output to /dev/null.
//  - DefaultMachine/Verify: `wickmor /NIC=1 /VERIFY` on the default machine
//    (what a user runs), counter module_bytes: the 40G adapter's signed
//    module bytes checked per second of whole runs (shown as M/s: MB/s).
//  - DefaultMachine/Devices: `wickmor /DEVICES` on the default machine, which
//    opens every adapter: what each adapter of the default machine adds to a
//    run. Counter cpu_ms: the mean user and system time of a run.
//  - OneVsSixteen40G/Devices and /Verify: `/DEVICES` and `/NIC=1 /VERIFY` on a
//    machine of the generic PCI function and one 40G adapter, and on one of
//    the generic function and sixteen 40G adapters, one run on each per
//    iteration (so load on the machine hits both alike). Counters one_ms and
//    sixteen_ms are the mean wall times of a run, ratio is sixteen_ms /
//    one_ms; cpu_ratio is the same ratio of the runs' user and system time,
//    which other work on a busy machine moves less.
// Each machine folder is made once, its factory images written by a first
// `/DEVICES` run that must list exactly its 40G adapters, before timing starts.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "sim/bench/bench_machines.h"
#include "sim/devices/fjelk_nvm.h"
#include "sim/machine_loader.h"
#include "sim/temp_machine.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kAdapterRow = "1F5A-4A01";  // a 40G adapter's row in /DEVICES
constexpr int kDefaultMachine = 0;               // Machine(): the built-in default machine

fs::path ProgramDirectory() {
  std::error_code ec;
  return fs::read_symlink("/proc/self/exe", ec).parent_path();
}

double Seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; }

// Runs wickmor with the arguments on the machine, its output to the file
// (/dev/null when empty); its exit code. *cpu_seconds, when given, gets the
// run's user and system time.
int Wickmor(const fs::path& machine, const std::vector<std::string>& arguments, const fs::path& output = {},
            double* cpu_seconds = nullptr) {
  static const std::string program = (ProgramDirectory() / "wickmor").string();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int out = output.empty() ? ::open("/dev/null", O_WRONLY)
                                   : ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(out, 1);
    ::dup2(out, 2);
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
  struct rusage usage {};
  ::wait4(pid, &status, 0, &usage);
  if (cpu_seconds != nullptr) *cpu_seconds = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The description of Machine(adapters).
nlohmann::json Description(int adapters) {
  return adapters == kDefaultMachine ? sim::DefaultMachineDescription() : bench::FortyGigMachineDescription(adapters);
}

int CountRows(const fs::path& listing, const std::string& row) {
  std::ifstream in(listing);
  int count = 0;
  for (std::string line; std::getline(in, line);)
    if (line.find(row) != std::string::npos) ++count;
  return count;
}

// Folders made by Machine(), removed at exit.
struct Folders {
  std::map<int, fs::path> made;
  ~Folders() {
    std::error_code ec;
    for (const auto& [adapters, dir] : made) fs::remove_all(dir, ec);
  }
};

// The machine folder of Description(adapters), made on first use with its
// factory images written. A machine that does not list what it should ends
// the benchmark: its figures would not measure what their names say.
const fs::path& Machine(int adapters) {
  static Folders folders;
  std::map<int, fs::path>& made = folders.made;
  auto it = made.find(adapters);
  if (it != made.end()) return it->second;
  const fs::path dir = sim::MakeTempDirectory("torq-bench-");
  made.emplace(adapters, dir);
  std::string error;
  const fs::path listing = dir / "devices.txt";
  if (!sim::WriteDescription(dir, Description(adapters), &error) || Wickmor(dir, {"/DEVICES"}, listing) != 0) {
    std::fprintf(stderr, "cannot make the machine (%d): %s\n", adapters, error.c_str());
    std::exit(1);
  }
  const int listed = CountRows(listing, kAdapterRow);
  if (adapters != kDefaultMachine && listed != adapters) {
    std::fprintf(stderr, "the %d-adapter machine lists %d 40G adapters\n", adapters, listed);
    std::exit(1);
  }
  fs::remove(listing);
  return made[adapters];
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

void DefaultMachineVerify(benchmark::State& state) {
  const fs::path& machine = Machine(kDefaultMachine);
  for (auto _ : state) {
    if (Wickmor(machine, kVerify) != 0) {
      state.SkipWithError("wickmor failed");
      break;
    }
  }
  state.counters["module_bytes"] =
      benchmark::Counter(ModuleBytes() * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void DefaultMachineDevices(benchmark::State& state) {
  const fs::path& machine = Machine(kDefaultMachine);
  double cpu_seconds = 0;
  for (auto _ : state) {
    double cpu = 0;
    if (Wickmor(machine, kDevices, {}, &cpu) != 0) {
      state.SkipWithError("wickmor failed");
      break;
    }
    cpu_seconds += cpu;
  }
  state.counters["cpu_ms"] = cpu_seconds * 1e3 / static_cast<double>(state.iterations());
}

void OneVsSixteen(benchmark::State& state, const std::vector<std::string>& arguments) {
  const fs::path& one = Machine(1);
  const fs::path& sixteen = Machine(16);
  double one_seconds = 0, sixteen_seconds = 0, one_cpu = 0, sixteen_cpu = 0;
  for (auto _ : state) {
    double cpu[2] = {};
    const auto t0 = std::chrono::steady_clock::now();
    const int one_code = Wickmor(one, arguments, {}, &cpu[0]);
    const auto t1 = std::chrono::steady_clock::now();
    const int sixteen_code = Wickmor(sixteen, arguments, {}, &cpu[1]);
    const auto t2 = std::chrono::steady_clock::now();
    if (one_code != 0 || sixteen_code != 0) {
      state.SkipWithError("wickmor failed");
      break;
    }
    one_seconds += std::chrono::duration<double>(t1 - t0).count();
    sixteen_seconds += std::chrono::duration<double>(t2 - t1).count();
    one_cpu += cpu[0];
    sixteen_cpu += cpu[1];
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["one_ms"] = one_seconds * 1e3 / n;
  state.counters["sixteen_ms"] = sixteen_seconds * 1e3 / n;
  state.counters["ratio"] = one_seconds > 0 ? sixteen_seconds / one_seconds : 0;
  state.counters["cpu_ratio"] = one_cpu > 0 ? sixteen_cpu / one_cpu : 0;
}

BENCHMARK(DefaultMachineVerify)
    ->Name("DefaultMachine/Verify")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10)
    ->Repetitions(3);
BENCHMARK(DefaultMachineDevices)
    ->Name("DefaultMachine/Devices")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10)
    ->Repetitions(3);
BENCHMARK_CAPTURE(OneVsSixteen, Devices, kDevices)
    ->Name("OneVsSixteen40G/Devices")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10)
    ->Repetitions(3);
BENCHMARK_CAPTURE(OneVsSixteen, Verify, kVerify)
    ->Name("OneVsSixteen40G/Verify")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10)
    ->Repetitions(3);

}  // namespace
