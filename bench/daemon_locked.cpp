// sigclkd while locked, on the fake serial device in real time: how much of a core it costs with
// each edge source, and how far each sample's stamp lies from the fake receiver's edge. Beside
// them, the same on a line of the fake GPIO chip, which may cost no more than the serial waits.
//
//   sigclkd_bench [MINUTES]   minutes measured after the first sample (default 10)

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/posix/daemon_run.h"

namespace {

// User and system time of process `pid`, in seconds.
double cpuSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  size_t close = text.rfind(')');
  if (close == std::string::npos) return std::nan("");
  std::vector<std::string> fields;
  std::string field;
  for (size_t i = close + 2; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == ' ') {
      fields.push_back(field);
      field.clear();
    } else {
      field += text[i];
    }
  }
  // Fields 14 and 15 of the whole line, utime and stime, counted after the name's field 2.
  double ticks = std::atof(fields[11].c_str()) + std::atof(fields[12].c_str());
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

struct Run {
  const char* source;
  std::unique_ptr<daemonrun::SampleSink> sink;
  std::unique_ptr<daemonrun::Daemon> daemon;
  double cpuAtStart = 0;
  double wallAtStart = 0;
  size_t samplesAtStart = 0;
};

}  // namespace

int main(int argc, char** argv) {
  double minutes = argc > 1 ? std::atof(argv[1]) : 10;
  daemonrun::TempDir dir;
  Run runs[] = {{"wait", nullptr, nullptr}, {"poll", nullptr, nullptr}, {"gpio", nullptr, nullptr}};
  for (Run& run : runs) {
    std::string socket = dir / (std::string(run.source) + ".sock");
    run.sink = std::make_unique<daemonrun::SampleSink>(socket);
    bool gpio = std::string(run.source) == "gpio";
    std::vector<std::string> arguments = {"--source", run.source, "--chrony", socket};
    if (gpio) arguments = {"--line", "17", "--power-line", "27", "--chrony", socket};
    run.daemon = std::make_unique<daemonrun::Daemon>(
        dir, run.source, arguments, std::map<std::string, std::string>{},
        gpio ? daemonrun::Wiring::Gpio : daemonrun::Wiring::Serial);
  }
  for (Run& run : runs) {
    if (!daemonrun::within(daemonrun::kLockTime, [&] { return !run.sink->samples().empty(); })) {
      std::fprintf(stderr, "%s: no sample within %.0f s\n%s", run.source, daemonrun::kLockTime,
                   run.daemon->log().c_str());
      return 1;
    }
    run.cpuAtStart = cpuSeconds(run.daemon->process().pid());
    run.wallAtStart = daemonrun::monotonicSeconds();
    run.samplesAtStart = run.sink->samples().size();
  }
  // The sockets are drained as samples come: a full one would refuse them.
  daemonrun::within(minutes * 60, [&] {
    for (Run& run : runs) run.sink->samples();
    return false;
  });
  int status = 0;
  double waitCpu = 0;
  for (Run& run : runs) {
    double cpu = cpuSeconds(run.daemon->process().pid()) - run.cpuAtStart;
    double wall = daemonrun::monotonicSeconds() - run.wallAtStart;
    const auto& samples = run.sink->samples();
    std::vector<double> late;
    for (size_t i = run.samplesAtStart; i < samples.size(); ++i) {
      // The fake's edge lies exactly kAhead before the second the sample names.
      double edge = static_cast<double>(samples[i].utc) - daemonrun::kAhead;
      late.push_back(samples[i].stamp - edge);
    }
    std::sort(late.begin(), late.end());
    double median = late.empty() ? std::nan("") : late[late.size() / 2];
    double worst = late.empty() ? std::nan("") : late.back();
    double share = 100.0 * cpu / wall;
    std::printf(
        "%s: %zu samples in %.0f s, %d wrong; CPU %.3f s = %.3f %% of a core; stamp after the "
        "edge: median %.3f ms, largest %.3f ms\n",
        run.source, late.size(), wall, run.sink->wrong(), cpu, share, median * 1e3, worst * 1e3);
    std::string source = run.source;
    double cpuBar = source == "wait" ? 0.1 : 1.0;
    double stampBar = source == "wait" ? 0.1e-3 : 1e-3;
    if (source == "wait") waitCpu = cpu;
    if (source == "gpio") {
      // The kernel's stamps are taken over as they are; the CPU is measured in clock ticks.
      stampBar = 0.01e-3;
      cpuBar = 100.0 * (waitCpu + 2.0 / static_cast<double>(sysconf(_SC_CLK_TCK))) / wall;
      if (!(std::fabs(worst) <= stampBar)) status = 1;
    }
    if (share > cpuBar || !(std::fabs(median) <= stampBar) || run.sink->wrong() != 0) status = 1;
    run.daemon->expectCleanStop();
  }
  return status;
}
