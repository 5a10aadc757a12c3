/*
 * Turns the command line into the VU bench study, a host run or the usage text. The short HostMain
 * supplies the real option actions and RunHost, and the long one does the work with whatever it is
 * given.
 */
#include "host/host_main.h"

#include <cstdio>
#include <string>

#include "diagnostics/sample_report.h"
#include "diagnostics/sampler.h"
#include "ee_devices/vu.h"
#include "host/core_affinity.h"
#include "host/host_hooks.h"
#include "host/host_run.h"
#include "host/subsystem_option_actions.h"

namespace ps2host {
namespace {

int RunVuBenchStudy(const HostOptions& options) {
  int repeat = 5;
  if (options.sample) {
    TheSampleTargets().active.store(true);
    StartSampler();
    // More passes when sampling, 100 instead of 5, give the sampler longer to collect.
    repeat = 100;
  }
  const int code = Vu::Bench(options.vuBenchFile, repeat, options.vuFast);
  if (options.sample) {
    std::fputs(SampleReport(30).c_str(), stdout);
  }
  return code;
}

bool SomethingToRun(const HostOptions& options) {
  // The launcher counts as something to run only while a hook is set, since it can supply the disc
  // itself.
  return !options.executablePath.empty() || !options.discImagePath.empty() ||
         (options.launcher && !options.noLauncher && LauncherHook != nullptr);
}

int Usage(const char* program) {
  std::fprintf(stderr,
               "usage: %s <executable from the game disc> | --disc <image> [--trace] [--notes] "
               "[--watch addr] [--peek addr] [--budget N] [--limit N] [--timeout seconds]\n",
               program);
  return 64;
}

}  // namespace

int HostMain(int argc, char** argv, OptionActions& actions, HostRunner runHost) {
  ApplyCoreAffinity();
  HostOptions options;
  const ParseResult parsed = ParseHostOptions(argc, argv, actions, &options);
  const char* program = argc > 0 ? argv[0] : "ks2";
  // An unfinished parse ends the program here, with the usage text and 64 or with the parser's own
  // code.
  if (!parsed.finished) return parsed.usage ? Usage(program) : parsed.exitCode;
  if (!options.vuBenchFile.empty()) return RunVuBenchStudy(options);
  if (SomethingToRun(options)) return runHost(options);
  return Usage(program);
}

int HostMain(int argc, char** argv) {
  SubsystemOptionActions actions;
  return HostMain(argc, argv, actions, RunHost);
}

}  // namespace ps2host
