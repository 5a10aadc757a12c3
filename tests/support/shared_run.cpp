#include "tests/support/shared_run.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>

#include "platform/clock.h"
#include "platform/process.h"

namespace ks2test {
namespace {

namespace fs = std::filesystem;

// A claimant that ends its run past the limit still writes its outcome: this much more covers the
// writing on a loaded machine, and waiting longer only meets a claimant whose process died.
constexpr int64_t kOutcomeMarginNs = 60'000'000'000;
constexpr uint64_t kPollNs = 50'000'000;

std::string Key(const SharedRunRequest& request) {
  uint64_t hash = 0xCBF29CE484222325u;
  const auto add = [&hash](const std::string& text) {
    // Each part ends with a zero byte, so that ("ab", "c") and ("a", "bc") differ.
    for (const char c : text + '\0') {
      hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001B3u;
    }
  };
  const ::testing::TestInfo* const test = ::testing::UnitTest::GetInstance()->current_test_info();
  add(test != nullptr ? test->test_suite_name() : "");
  add(request.errorsToOutput ? "errors" : "output");
  for (const std::string& argument : request.argv) add(argument);
  add("environment");
  for (const auto& [name, value] : request.environment) {
    add(name);
    add(value);
  }
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

// A folder of this process's own, removed when it ends.
struct ProcessFolder {
  fs::path path = fs::path(::testing::TempDir()) /
                  ("ks2_shared_runs_" + std::to_string(ps2host::platform::CurrentProcessId()));
  ~ProcessFolder() {
    std::error_code error;
    fs::remove_all(path, error);
  }
};

fs::path Root() {
  std::string shared;
  if (ps2host::platform::GetEnvironment("KS2_SHARED_RUNS", &shared) && !shared.empty()) {
    return shared;
  }
  static ProcessFolder folder;
  return folder.path;
}

void Execute(const SharedRunRequest& request, SharedRun* run) {
  std::vector<std::string> argv = request.argv;
  for (std::string& argument : argv) {
    const std::string placeholder = kRunFolder;
    for (size_t at = argument.find(placeholder); at != std::string::npos;
         at = argument.find(placeholder, at + run->folder.size())) {
      argument.replace(at, placeholder.size(), run->folder);
    }
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> before;
  for (const auto& [name, value] : request.environment) {
    std::string old;
    before.emplace_back(name, ps2host::platform::GetEnvironment(name.c_str(), &old)
                                  ? std::optional<std::string>(old)
                                  : std::nullopt);
    ps2host::platform::SetEnvironment(name.c_str(), value.c_str());
  }
  ps2host::platform::SpawnOptions options;
  options.captureOutput = true;
  options.errorsToOutput = request.errorsToOutput;
  std::string error;
  auto child = ps2host::platform::SpawnProcess(argv, options, &error);
  for (const auto& [name, value] : before) {
    ps2host::platform::SetEnvironment(name.c_str(), value ? value->c_str() : nullptr);
  }
  if (!child) {
    ADD_FAILURE() << argv.front() << ": " << error;
    return;
  }
  const uint64_t deadline = ps2host::platform::MonotonicNs() + request.limitNs;
  const bool closed = child->ReadOutputUntil(deadline, &run->output);
  const int64_t left = static_cast<int64_t>(deadline - ps2host::platform::MonotonicNs());
  if (!closed || !child->Wait(left > 0 ? left : 0, &run->exitCode)) {
    child->Kill();
    child->Wait(-1, nullptr);
    run->exitCode = -1;
  }
}

// The outcome file: the exit code on the first line, the output after it. Written whole under
// another name and renamed, so that a waiting test never reads half of it.
void Save(const fs::path& path, const SharedRun& run) {
  const fs::path part = path.string() + ".part";
  {
    std::ofstream out(part, std::ios::binary);
    out << run.exitCode << '\n' << run.output;
  }
  std::error_code error;
  fs::rename(part, path, error);
  if (error) ADD_FAILURE() << "cannot keep the shared run's outcome " << path << ": " << error;
}

bool Load(const fs::path& path, SharedRun* run) {
  std::ifstream in(path, std::ios::binary);
  if (!in || !(in >> run->exitCode) || in.get() != '\n') return false;
  run->output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

SharedRun RunInto(const SharedRunRequest& request, const fs::path& home) {
  SharedRun run;
  run.folder = (home / "files").string();
  std::error_code error;
  fs::create_directories(run.folder, error);
  Execute(request, &run);
  return run;
}

// Mesa's CPU driver compiles each pipeline again in every test process, a good part of what the
// lavapipe tests cost. Under ctest the test processes and the programs they start share Mesa's
// shader cache for the run, in the shared runs' folder; its entries are keyed by the shader and
// the driver's build, so a test draws with the same pipelines whichever test compiled them.
struct SharedShaderCache final {
  SharedShaderCache() {
    std::string root;
    std::string own;
    if (!ps2host::platform::GetEnvironment("KS2_SHARED_RUNS", &root) || root.empty()) return;
    if (ps2host::platform::GetEnvironment("MESA_SHADER_CACHE_DIR", &own)) return;
    // Mesa makes only its own folder ("mesa_shader_cache") inside the one it is given.
    std::error_code error;
    fs::create_directories(root, error);
    if (!error) ps2host::platform::SetEnvironment("MESA_SHADER_CACHE_DIR", root.c_str());
  }
};
const SharedShaderCache sharedShaderCache;

}  // namespace

const SharedRun& RunShared(const SharedRunRequest& request) {
  static std::mutex lock;
  static std::map<std::string, SharedRun> runs;
  const std::lock_guard<std::mutex> guard(lock);
  const std::string key = Key(request);
  if (const auto found = runs.find(key); found != runs.end()) return found->second;

  const fs::path root = Root();
  const fs::path home = root / key;
  const fs::path outcome = home / "outcome";
  std::error_code error;
  fs::create_directories(root, error);
  // Making the folder is the claim: one test process alone succeeds and runs the program.
  if (fs::create_directory(home, error)) {
    SharedRun run = RunInto(request, home);
    Save(outcome, run);
    return runs.emplace(key, std::move(run)).first->second;
  }
  SharedRun run;
  run.folder = (home / "files").string();
  const uint64_t deadline = ps2host::platform::MonotonicNs() + request.limitNs + kOutcomeMarginNs;
  while (!Load(outcome, &run)) {
    if (ps2host::platform::MonotonicNs() >= deadline) {
      // The claimant's process ended without an outcome (its test failed on its own): this
      // test runs the program itself.
      run = RunInto(request,
                    root / (key + "_" + std::to_string(ps2host::platform::CurrentProcessId())));
      break;
    }
    ps2host::platform::SleepForNs(kPollNs);
  }
  return runs.emplace(key, std::move(run)).first->second;
}

}  // namespace ks2test
