/*
 * Calls the guest's network handlers for name lookup, connection control and interface control
 * through a driver, and checks the results, the guest memory they write and the notes they log.
 * The server variable steers many of the cases, and a scoped object sets it so that no case leaks
 * into the next. Buffers are filled with a marker beforehand, which shows what a call left alone.
 * Some checks need a private network and are left out or replaced where there is none.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "iop/iop_memory.h"
#include "iop_services/inet_connection.h"
#include "iop_services/inet_handlers.h"
#include "platform/process.h"
#include "platform/socket.h"
#include "tests/iop_services/inet_test_support.h"

namespace ps2host::iop {
namespace {

using testing::InetDriver;

constexpr uint32_t kBlock = 0x2000;
constexpr uint32_t kName = 0x2100;
constexpr uint32_t kBuffer = 0x3000;
constexpr uint32_t kUntouched = 0xEEEEEEEE;

// PS2HOST_INET_HOST for one scope (it is read at every call).
class ScopedServer final {
 public:
  explicit ScopedServer(const char* value) { platform::SetEnvironment("PS2HOST_INET_HOST", value); }
  ~ScopedServer() { platform::SetEnvironment("PS2HOST_INET_HOST", nullptr); }
  ScopedServer(const ScopedServer&) = delete;
  ScopedServer& operator=(const ScopedServer&) = delete;
};

struct Resolved {
  int32_t result = 0;
  uint32_t words[4] = {};
  std::string log;
};

// Runs one lookup on a marked result block and a NUL-ended name, and keeps the result, the four
// words of the block and the log. A block that still holds the marker was not written.
Resolved Resolve(InetDriver& d, const std::string& name) {
  for (uint32_t at = 0; at < 16; at += 4) d.t.Put(kBlock + at, kUntouched);
  d.PutBytes(kName, name + std::string(1, '\0'));
  Resolved resolved;
  ::testing::internal::CaptureStderr();
  // The outer arguments are filler: a later test passes 0 for both and resolves just the same.
  resolved.result = d.Call(InetResolve, {0x99, kBlock, kName, 0x99});
  resolved.log = ::testing::internal::GetCapturedStderr();
  for (int i = 0; i < 4; ++i) resolved.words[i] = d.t.Get(kBlock + 4 * i);
  return resolved;
}

// The first address `getent ahostsv4` gives, as the guest holds it.
uint32_t GetentAddress(const std::string& name) {
  std::string output;
  EXPECT_EQ(testing::RunProgram({"getent", "ahostsv4", name}, &output), 0);
  std::istringstream in(output);
  std::string first;
  in >> first;
  uint32_t address = 0;
  EXPECT_TRUE(platform::ParseIpv4(first, &address)) << output;
  // The parser gives network byte order, while the guest's block holds the address as a number
  // with the first part in the top byte.
  return platform::NetworkToHost32(address);
}

TEST(InetLookupTest, NamesResolveThroughTheSystemDottedAddressesAndTheServerVariable) {
  KS2_IN_OWN_NETWORK();
  InetDriver d;
  const uint32_t localhost = GetentAddress("localhost");
  // A dotted name stands for itself even when a server is set. Any other name gives the server's
  // address if that is usable, and goes to the system's resolver otherwise. A server of all zeros
  // or one that does not parse counts as unset. Where the address depends on the host, the shown
  // text is null and the log is not compared.
  const struct {
    const char* server;  // PS2HOST_INET_HOST, null for unset
    const char* name;
    int32_t result;
    uint32_t address;
    const char* shown;
  } cases[] = {
      {nullptr, "localhost", 0, localhost, nullptr},
      {nullptr, "192.168.1.20", 0, 0xC0A80114, "192.168.1.20:0"},
      {nullptr, "0.0.0.0", -1, 0, "not found"},
      {"10.0.0.7", "some.server.example", 0, 0x0A000007, "10.0.0.7:0"},
      {"10.0.0.7", "localhost", 0, 0x0A000007, "10.0.0.7:0"},
      {"10.0.0.7", "192.168.1.20", 0, 0xC0A80114, "192.168.1.20:0"},
      {"0.0.0.0", "localhost", 0, localhost, nullptr},
      {"not an address", "localhost", 0, localhost, nullptr},
  };
  for (const auto& test : cases) {
    const ScopedServer server(test.server);
    const Resolved got = Resolve(d, test.name);
    const std::string label = std::string(test.name) + " with " + (test.server ? test.server : "-");
    EXPECT_EQ(got.result, test.result) << label;
    if (test.result == 0) {
      EXPECT_EQ(got.words[0], 0u) << label;
      EXPECT_EQ(got.words[1], test.address) << label;
      EXPECT_EQ(got.words[2], 0u) << label;
      EXPECT_EQ(got.words[3], 0u) << label;
    } else {
      EXPECT_EQ(got.words[1], kUntouched) << "a failed lookup writes nothing: " << label;
    }
    if (test.shown != nullptr) {
      EXPECT_EQ(got.log, "[inet] name " + std::string(test.name) + " -> " + test.shown + "\n");
    }
  }
  // Without the private network the answer for an unknown name would depend on the host's
  // resolver, so the rest is left out.
  if (!testing::HasOtherAddress()) return;
  // In the namespace no resolver can be reached, so an unknown name fails at once.
  const Resolved unknown = Resolve(d, "no-such-host.invalid");
  EXPECT_EQ(unknown.result, -1);
  EXPECT_EQ(unknown.log, "[inet] name no-such-host.invalid -> not found\n");
}

TEST(InetLookupTest, NamesAreCutAt256BytesAndAtTheEndOfRam) {
  InetDriver d;
  // With a server set, names resolve without the system, so these cases turn only on how the name
  // is read from guest memory.
  const ScopedServer server("10.0.0.7");
  const std::string longName(300, 'n');
  Resolved got = Resolve(d, longName);
  EXPECT_EQ(got.log, "[inet] name " + std::string(256, 'n') + " -> 10.0.0.7:0\n");

  // A name with no NUL before the end of RAM stops there without a fault.
  const uint32_t tail = kRamBytes - 4;
  // These four letters fill the last four bytes of RAM, which leaves no room for a NUL.
  d.PutBytes(tail, "tail");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(d.Call(InetResolve, {0, kBlock, tail, 0}), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[inet] name tail -> 10.0.0.7:0\n");

  // A guest name reaches the log without its control bytes.
  got = Resolve(d, "a\x1b[2Jb");
  // The escape byte becomes a dot; the printable characters after it stay.
  EXPECT_EQ(got.log, "[inet] name a.[2Jb -> 10.0.0.7:0\n");

  // The name is valid and resolves, so the failure comes from the result block, whose address lies
  // outside RAM.
  EXPECT_FALSE(testing::FailureOf([&] {
                 Resolve(d, "x");
                 d.Call(InetResolve, {0, 0x1F800000, kName, 0});
               }).empty());
}

TEST(InetLookupTest, ConnectionControlKnowsOnlyTheInformationCode) {
  InetDriver d;
  const uint32_t id = static_cast<uint32_t>(d.Create(kInetConnect, 1234, 0x0A000002, 80));
  constexpr uint32_t kInfo = 0x2400;
  ::testing::internal::CaptureStderr();
  // The information is 19 words, 19 * 4 = 76 bytes, so 75 is too short and gets the same answer as
  // an unknown code. A larger buffer is accepted.
  EXPECT_EQ(d.Call(InetControl, {id, 1, kInfo, 75}), -1);
  EXPECT_EQ(d.Call(InetControl, {id, 1, kInfo, 200}), 0);
  // The id is looked up first: an unknown connection gives -503 whether or not the code is known.
  EXPECT_EQ(d.Call(InetControl, {0x7FFF0000, 2, kInfo, 76}), -503);
  EXPECT_EQ(d.Call(InetControl, {0x7FFF0000, 1, kInfo, 76}), -503);
  // The lengths are 8, 9 and 10, but only the first is logged, as an unknown request is noted once
  // for each code.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(d.Call(InetControl, {id, 2, kInfo, 8u + i}), -1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[inet] sceInetControl code 1 (length 75) is not known\n"
            "[inet] sceInetControl code 2 (length 8) is not known\n");
  // Not opened: no socket, so the local side is the create block's port on address 0.
  EXPECT_EQ(d.t.Get(kInfo + 20), 0u);
  EXPECT_EQ(d.t.Get(kInfo + 32), 1234u);
  EXPECT_EQ(d.t.Get(kInfo + 40), 0x0A000002u);
  EXPECT_EQ(d.t.Get(kInfo + 52), 80u);
  EXPECT_EQ(d.t.Get(kInfo + 56), kInetCreated);

  // The 19 words are written in address order: the fault is at the first outside RAM.
  const uint32_t nearEnd = 0x7FFFF8;  // the last mirror of RAM
  // From 0x7FFFF8 two words still fit, and the third is the one at 0x00800000 that faults.
  const std::string failure = testing::FailureOf([&] {
    d.Call(InetControl, {id, 1, nearEnd, 76});
  });
  EXPECT_NE(failure.find("to 0x00800000"), std::string::npos) << "[" << failure << "]";
}

TEST(InetLookupTest, TheOneInterfaceAndItsControls) {
  KS2_IN_OWN_NETWORK();
  InetDriver d;
  for (uint32_t at = 0; at < 16; at += 4) d.t.Put(kBuffer + at, kUntouched);
  // There is room for four ids but only one interface, so one word is written. With room for none
  // the call returns 0 and writes nothing.
  EXPECT_EQ(d.Call(InetInterfaceList, {kBuffer, 4}), 1);
  EXPECT_EQ(d.t.Get(kBuffer), 1u);
  EXPECT_EQ(d.t.Get(kBuffer + 4), kUntouched);
  d.t.Put(kBuffer, kUntouched);
  EXPECT_EQ(d.Call(InetInterfaceList, {kBuffer, 0}), 0);
  EXPECT_EQ(d.t.Get(kBuffer), kUntouched);

  ::testing::internal::CaptureStderr();
  EXPECT_EQ(d.Call(InetInterfaceControl, {0, 8, kBuffer, 4}), 0);
  EXPECT_EQ(d.t.Get(kBuffer), 3u);
  // These two codes are accepted with 1 and leave the buffer alone: the second one's address is
  // outside RAM and still causes no fault.
  EXPECT_EQ(d.Call(InetInterfaceControl, {0, 0x80030000, kBuffer, 0}), 1);
  EXPECT_EQ(d.Call(InetInterfaceControl, {0, 0x80000100, 0x1F800000, 4}), 1);
  // Code 8 needs 4 bytes and code 9 needs 8. Length 3 fails as length 2 did but adds no line to
  // the log, since code 8 has been noted already.
  EXPECT_EQ(d.Call(InetInterfaceControl, {0, 8, kBuffer, 2}), -1);
  EXPECT_EQ(d.Call(InetInterfaceControl, {0, 8, kBuffer, 3}), -1);
  EXPECT_EQ(d.Call(InetInterfaceControl, {0, 9, kBuffer, 7}), -1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[inet] sceInetInterfaceControl code 8 (length 2) is not known\n"
            "[inet] sceInetInterfaceControl code 9 (length 7) is not known\n");

  // The address probe: the route to 10.0.0.1 (or the server) names the local address; with no
  // route it is 127.0.0.1.
  struct Case {
    const char* server;
    uint32_t length;
    uint32_t address;
  };
  // Only a private network has known routes, so only there can the missing route and a server on
  // its subnet be tried. Elsewhere a loopback server is the one whose local address is certain.
  std::vector<Case> cases;
  if (testing::HasOtherAddress()) {
    cases = {{nullptr, 12, 0x7F000001}, {"0.0.0.0", 16, 0x7F000001}, {"10.9.9.5", 8, 0x0A090901}};
  } else {
    cases = {{"127.0.0.1", 12, 0x7F000001}};
  }
  for (const Case& test : cases) {
    const ScopedServer server(test.server);
    for (uint32_t at = 0; at < 16; at += 4) d.t.Put(kBuffer + at, kUntouched);
    EXPECT_EQ(d.Call(InetInterfaceControl, {0, 9, kBuffer, test.length}), 0);
    EXPECT_EQ(d.t.Get(kBuffer), 0u);
    EXPECT_EQ(d.t.Get(kBuffer + 4), test.address) << (test.server ? test.server : "-");
    // The length decides how many words are written: 8 gives two, 12 gives three and 16 gives
    // four, and the words beyond keep the marker.
    EXPECT_EQ(d.t.Get(kBuffer + 8), test.length > 8 ? 0u : kUntouched);
    EXPECT_EQ(d.t.Get(kBuffer + 12), test.length > 12 ? 0u : kUntouched);
  }
}

}  // namespace
}  // namespace ps2host::iop
