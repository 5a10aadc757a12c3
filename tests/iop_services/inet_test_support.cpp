/*
 * Supplies the two things the inet tests stand on: a private network and a driver for the
 * handlers. InOwnNetwork runs the current test again in a child process marked by an environment
 * variable; the child finds the mark, prepares its namespace and runs the body, while the parent
 * only passes on the verdict. InetDriver sets up one running thread and repeats a handler, moving
 * IOP time on between attempts, until it is done.
 */
#include "tests/iop_services/inet_test_support.h"

#include <gtest/gtest.h>

#include "guest/guest_clock.h"
#include "iop/iop_clock.h"
#include "iop/thread.h"
#include "iop/vm.h"
#include "iop_services/inet_handlers.h"
#include "platform/clock.h"
#include "platform/process.h"

namespace ps2host::iop::testing {
namespace {

constexpr const char* kChildVariable = "KS2_INET_TEST_CHILD";
// Up to this many attempts are repeated without sleeping, which keeps waits that depend only on
// IOP time fast.
constexpr int kPatientAttempts = 50;

// Set by SetUpNamespace and read by HasOtherAddress; it stays false in a process that did not set
// up a namespace.
bool other = false;

bool IsChild() {
  std::string value;
  return platform::GetEnvironment(kChildVariable, &value) && !value.empty();
}

bool InNamespace() {
  std::string value;
  return platform::GetEnvironment(kChildVariable, &value) && value == "namespace";
}

// Inside the namespace: lo up and the second address, once per process.
void SetUpNamespace() {
  // The static initializer runs once per process, so a repeated call does not try to add the
  // address again.
  static const bool done = [] {
    EXPECT_EQ(RunProgram({"ip", "link", "set", "lo", "up"}), 0);
    std::string output;
    if (RunProgram({"ip", "link", "add", "ks2probe", "type", "dummy"}, &output) == 0) {
      other = RunProgram({"ip", "addr", "add", "10.9.9.1/24", "dev", "ks2probe"}) == 0 &&
              RunProgram({"ip", "link", "set", "ks2probe", "up"}) == 0;
    } else {
      other = RunProgram({"ip", "addr", "add", "10.9.9.1/24", "dev", "lo"}) == 0;
    }
    return true;
  }();
  (void)done;
}

bool NamespacesWork() {
  // Having the program is not enough, since the kernel may refuse the namespace, so a trivial
  // command is tried once and the answer kept.
  static const bool work = !platform::FindProgram("unshare").empty() &&
                           RunProgram({"unshare", "-rn", "--", "true"}) == 0;
  return work;
}

// Runs this one test in a child (in a namespace when one can be had) and reports its verdict.
void RunInChild(bool inNamespace, const Environment& environment) {
  const ::testing::TestInfo* const test = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter =
      std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
  std::vector<std::string> argv;
  if (inNamespace) argv = {"unshare", "-rn", "--"};
  argv.insert(argv.end(), {platform::ExecutablePath(), filter, "--gtest_color=no"});
  // The child inherits this process's environment, so the variables are set here before the spawn
  // and removed after it. A mark left behind would make the next test take itself for a child.
  platform::SetEnvironment(kChildVariable, inNamespace ? "namespace" : "plain");
  for (const auto& [name, value] : environment)
    platform::SetEnvironment(name.c_str(), value.c_str());
  std::string output;
  const int code = RunProgram(argv, &output);
  platform::SetEnvironment(kChildVariable, nullptr);
  for (const auto& [name, value] : environment) platform::SetEnvironment(name.c_str(), nullptr);
  std::printf("%s", output.c_str());
  // A skipped test also exits with 0, so a skip is recognised by its marker in the output; colour
  // is turned off to keep that text plain.
  if (code != 0) {
    ADD_FAILURE() << "the test failed in its child (exit " << code << ")";
  } else if (output.find("[  SKIPPED ]") != std::string::npos) {
    GTEST_SKIP() << "skipped in its child";
  }
}

}  // namespace

int RunProgram(const std::vector<std::string>& argv, std::string* output) {
  platform::SpawnOptions options;
  options.captureOutput = true;
  options.errorsToOutput = true;
  std::string error;
  const auto child = platform::SpawnProcess(argv, options, &error);
  if (!child) {
    // A program that cannot be started answers -1, with the reason in place of its output.
    if (output != nullptr) *output = error;
    return -1;
  }
  std::string text;
  // Reading comes before waiting, since a child stuck on a full pipe would not exit.
  child->ReadOutput(&text);
  int code = -1;
  child->Wait(-1, &code);
  if (output != nullptr) *output = text;
  return code;
}

bool InOwnNetwork(const Environment& environment) {
  // This check comes first; without it the child would start a child of its own, and so on.
  if (IsChild()) {
    if (InNamespace()) SetUpNamespace();
    return true;
  }
  const bool inNamespace = NamespacesWork();
  if (!inNamespace && environment.empty()) return true;
  RunInChild(inNamespace, environment);
  return false;
}

bool HasOtherAddress() { return InNamespace() && other; }

// Makes kThread the running thread, ready and not waiting, so a handler that has to wait has a
// thread to park.
InetDriver::InetDriver() {
  Thread& thread = t.vm.threads[kThread];
  thread.id = kThread;
  thread.ready = true;
  thread.waitKind = kNotWaiting;
  t.vm.runningThreadId = kThread;
  c.gpr[kSp] = kStack;
  c.gpr[kRa] = 0x4008;
}

Outcome InetDriver::Once(const Handler& handler, const std::vector<uint32_t>& arguments) {
  for (size_t i = 0; i < arguments.size(); ++i) {
    if (i < 4) {
      c.gpr[kA0 + i] = arguments[i];
    } else {
      // The fifth argument (i = 4) goes to kStack + 16 and the seventh to kStack + 24; the first
      // 16 bytes belong to the four register arguments.
      t.Put(kStack + 4 * static_cast<uint32_t>(i), arguments[i]);
    }
  }
  return handler(t.vm, c);
}

int32_t InetDriver::Call(const Handler& handler, const std::vector<uint32_t>& arguments,
                         int* attempts, int maxAttempts) {
  int made = 0;
  Outcome outcome = Outcome::kRetry;
  while (outcome == Outcome::kRetry && made < maxAttempts) {
    if (made > 0) {
      AdvanceVirtualClock(1'000'000);
      // With the default limit this adds up to about 4 seconds of host time, while IOP time moves
      // on by nearly 20 seconds.
      if (made > kPatientAttempts) platform::SleepForNs(200'000);
    }
    outcome = Once(handler, arguments);
    ++made;
  }
  if (attempts != nullptr) *attempts = made;
  EXPECT_EQ(outcome, Outcome::kDone) << "still waiting after " << made << " attempts";
  // v0 is read as signed, so errors compare as -1 or -502.
  return static_cast<int32_t>(c.gpr[kV0]);
}

void InetDriver::PutBytes(uint32_t address, const std::string& bytes) {
  std::memcpy(&t.bytes[RamOffset(address)], bytes.data(), bytes.size());
}

std::string InetDriver::GetBytes(uint32_t address, size_t count) const {
  return std::string(reinterpret_cast<const char*>(&t.bytes[RamOffset(address)]), count);
}

void InetDriver::PutCreateBlock(uint32_t address, uint32_t type, int32_t localPort,
                                uint32_t remoteHost, uint32_t remotePort) {
  // Clears all seven words first, so the ones not set below are zero whatever an earlier call left
  // there.
  for (uint32_t at = 0; at < 28; at += 4) t.Put(address + at, 0);
  t.Put(address, type);
  t.Put(address + 4, static_cast<uint32_t>(localPort));
  t.Put(address + 12, remoteHost);
  t.Put(address + 24, remotePort);
}

int32_t InetDriver::Create(uint32_t type, int32_t localPort, uint32_t remoteHost,
                           uint32_t remotePort) {
  constexpr uint32_t kBlock = 0x2000;
  PutCreateBlock(kBlock, type, localPort, remoteHost, remotePort);
  const int32_t id = Call(InetCreate, {kBlock});
  EXPECT_GT(id, 0);
  return id;
}

bool InetDriver::Parked() const {
  const Thread& thread = t.vm.threads.at(kThread);
  // This holds only while the clock stands where it was at the attempt, so ask right after Once.
  return thread.waitKind == kDelayed && thread.delayEndUs == NowUs() + 1000;
}

uint16_t LocalPortOf(InetDriver& d, int32_t id) {
  constexpr uint32_t kInfo = 0x2400;
  // Writes 76 bytes of guest RAM from 0x2400 on; the local port is the word at +32.
  EXPECT_EQ(d.Call(InetControl, {static_cast<uint32_t>(id), 1, kInfo, 76}), 0);
  return static_cast<uint16_t>(d.t.Get(kInfo + 32));
}

}  // namespace ps2host::iop::testing
