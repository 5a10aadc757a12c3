/*
 * Drives the handlers that answer the IOP's network exports, plus the fixed-answer stubs of a few
 * other modules, and checks results, printed lines and waiting. An InetDriver sets up the
 * arguments and runs a handler: Once makes a single attempt, while Call repeats a retried one
 * until it finishes. A connection goes through create, open, transfers, abort and close, and the
 * later calls name it by the id that create returned. Connections and wait deadlines live in
 * shared state outside the driver, so ids are compared with each other and not with fixed numbers.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "guest/guest_clock.h"
#include "iop/iop_clock.h"
#include "iop_services/inet_connection.h"
#include "iop_services/inet_handlers.h"
#include "iop_services/network_handlers.h"
#include "tests/iop_services/inet_test_support.h"

namespace ps2host::iop {
namespace {

using testing::InetDriver;

constexpr uint32_t kBlock = 0x2000;
constexpr uint32_t kBuffer = 0x3000;

TEST(NetworkHandlersTest, TheTableHoldsTheNetworkExportsAndTheFixedAnswers) {
  const HandlerTable& table = NetworkHandlers();
  // The 13 inet entries below and the 14 stubs of other libraries make 27, so a new export changes
  // this count too.
  EXPECT_EQ(table.size(), 27u);
  for (const int index : {4, 6, 7, 8, 9, 10, 11, 12, 13, 15, 24, 25, 30}) {
    EXPECT_TRUE(table.count({"inet", index})) << "inet#" << index;
  }
  EXPECT_FALSE(table.count({"inet", 5}));
  EXPECT_FALSE(table.count({"inetctl", 5}));
  EXPECT_FALSE(FindHandler("inet", 5));
  EXPECT_TRUE(FindHandler("inet", 4));

  const struct {
    const char* library;
    int index;
    uint32_t result;
  } stubs[] = {
      {"inet", 30, 0xFFFFFFFF},    {"netcnf", 4, 0xFFFFFFFF},   {"netcnf", 5, 0xFFFFFFFF},
      {"netcnf", 6, 0xFFFFFFFF},   {"inetctl", 4, 0xFFFFFFFF},  {"inetctl", 6, 0xFFFFFFFF},
      {"inetctl", 7, 0xFFFFFFFF},  {"inetctl", 8, 0xFFFFFFFF},  {"inetctl", 9, 0xFFFFFFFF},
      {"inetctl", 10, 0xFFFFFFFF}, {"inetctl", 11, 0xFFFFFFFF}, {"modload", 22, 1},
      {"cdvdman", 74, 1},          {"cdvdman", 78, 0},          {"ioman", 31, 0},
  };
  // Stubs print when they are called, so stderr is captured and dropped; only the result register
  // matters here.
  InetDriver d;
  ::testing::internal::CaptureStderr();
  for (const auto& stub : stubs) {
    // No stub answers 0x55, so a handler that left the register alone would fail even in the rows
    // that expect 0.
    d.c.gpr[kV0] = 0x55;
    EXPECT_EQ(table.at({stub.library, stub.index})(d.t.vm, d.c), Outcome::kDone);
    EXPECT_EQ(d.c.gpr[kV0], stub.result) << stub.library << "#" << stub.index;
  }
  ::testing::internal::GetCapturedStderr();
}

TEST(NetworkHandlersTest, AStubPrintsOncePerCallSite) {
  const Handler stub = Logged("inetctl", 4, "inetctl#4", 0xFFFFFFFF);
  InetDriver d;
  d.c.gpr[kA0] = 1;
  d.c.gpr[kA1] = 0x22;
  d.c.gpr[kA2] = 3;
  d.c.gpr[kA3] = 0xABCDEF01;
  ::testing::internal::CaptureStderr();
  // A MIPS call returns to its own address plus 8, past the delay slot, so 0x7008 is printed as
  // 00007000. The second call from there is silent; 0x7108 counts as a new site.
  d.c.gpr[kRa] = 0x7008;
  stub(d.t.vm, d.c);
  stub(d.t.vm, d.c);
  d.c.gpr[kRa] = 0x7108;
  stub(d.t.vm, d.c);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[iop] inetctl#4 inetctl#4(00000001, 00000022, 00000003, ABCDEF01) from 00007000 -> "
            "FFFFFFFF\n"
            "[iop] inetctl#4 inetctl#4(00000001, 00000022, 00000003, ABCDEF01) from 00007100 -> "
            "FFFFFFFF\n");
  EXPECT_EQ(d.c.gpr[kV0], 0xFFFFFFFFu);

  const Handler named = Logged("modload", 22, "SearchModuleByName", 1);
  ::testing::internal::CaptureStderr();
  // The return address is still 0x7108, which the first stub has already reported, so the call
  // site alone does not decide whether a line is printed.
  named(d.t.vm, d.c);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[iop] modload#22 SearchModuleByName(00000001, 00000022, 00000003, ABCDEF01) from "
            "00007100 -> 00000001\n");
  EXPECT_EQ(d.c.gpr[kV0], 1u);
}

TEST(NetworkHandlersTest, CreateHandsOutIncreasingIdsAndRefusesUnknownTypes) {
  InetDriver d;
  d.PutCreateBlock(kBlock, kInetRaw, 0, 0, 0);
  const int32_t first = d.Call(InetCreate, {kBlock});
  EXPECT_EQ(d.Call(InetCreate, {kBlock}), first + 1);
  EXPECT_EQ(d.Call(InetClose, {static_cast<uint32_t>(first)}), 0);
  for (const uint32_t type : {4u, 0xFFFFFFFFu}) {
    d.PutCreateBlock(kBlock, type, 0, 0, 0);
    EXPECT_EQ(d.Call(InetCreate, {kBlock}), -1) << type;
  }
  d.PutCreateBlock(kBlock, kInetConnect, 5, 0x0A000001, 0x12345678);
  // Closing an id does not free it for reuse, and the two refused types use none up: after first
  // and first + 1 comes first + 2.
  const int32_t third = d.Call(InetCreate, {kBlock});
  EXPECT_EQ(third, first + 2);
  const InetConnection* const made = InetFind(third);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->type, kInetConnect);
  EXPECT_EQ(made->localPort, 5);
  EXPECT_EQ(platform::NetworkToHost32(made->remoteAddress), 0x0A000001u);
  EXPECT_EQ(made->remotePort, 0x5678);  // only the low half of the port word
  // Create only records the parameters; the connection has no valid socket yet.
  EXPECT_FALSE(made->socket.Valid());
  EXPECT_EQ(made->state, kInetCreated);
  EXPECT_EQ(InetFind(first), nullptr);

  // An unusable block address ends in a reported failure, not in the -1 that an unknown type gets.
  EXPECT_FALSE(testing::FailureOf([&] { d.Call(InetCreate, {0x1F800000}); }).empty());
}

// A raw connection never receives, so every receive-from waits: the waits alone.
TEST(NetworkHandlersTest, WaitsRunAgainEachIopMillisecondUntilTheirTimeOut) {
  InetDriver d;
  ::testing::internal::CaptureStderr();
  const uint32_t id = static_cast<uint32_t>(d.Create(kInetRaw, 0));
  EXPECT_EQ(d.Call(InetOpen, {id, 0}), 0);
  ::testing::internal::GetCapturedStderr();
  const auto& deadlines = TheInetState().deadlines;

  // One attempt is made at once and one more after each millisecond: a time-out of 5 gives
  // attempts at 0, 1, 2, 3, 4 and 5 ms, six in all, and moves the clock by 5000 us. Zero is a poll
  // that answers 0, not the time-out code -502. The last row repeats the second to show that
  // earlier waits leave nothing behind.
  const struct {
    int ms;
    int32_t result;
    int attempts;
  } cases[] = {{0, 0, 1}, {5, -502, 6}, {1, -502, 2}, {5, -502, 6}};
  for (const auto& test : cases) {
    const uint64_t start = NowUs();
    int attempts = 0;
    EXPECT_EQ(
        d.Call(InetRecvFrom, {id, kBuffer, 16, 0, 0, 0, static_cast<uint32_t>(test.ms)}, &attempts),
        test.result)
        << test.ms;
    EXPECT_EQ(attempts, test.attempts) << test.ms;
    EXPECT_EQ(NowUs() - start, 1000u * static_cast<uint64_t>(test.attempts - 1));
    EXPECT_FALSE(deadlines.count(InetDriver::kThread)) << "a finished call keeps no deadline";
  }

  // The first attempt fixes the deadline; the thread waits as DelayThread leaves it.
  EXPECT_EQ(d.Once(InetRecvFrom, {id, kBuffer, 16, 0, 0, 0, 3}), Outcome::kRetry);
  EXPECT_TRUE(d.Parked());
  EXPECT_EQ(deadlines.at(InetDriver::kThread), NowUs() + 3000);
  // Any completing network call of the thread ends the wait's deadline.
  EXPECT_EQ(d.Call(InetInterfaceList, {kBuffer, 0}), 0);
  EXPECT_FALSE(deadlines.count(InetDriver::kThread));

  // No time-out: waits on until the connection is aborted.
  for (int i = 0; i < 200; ++i) {
    // Once is used because this wait would not finish by itself; large clock steps between the
    // attempts must not end it.
    ASSERT_EQ(d.Once(InetRecvFrom, {id, kBuffer, 16, 0, 0, 0, 0xFFFFFFFF}), Outcome::kRetry);
    AdvanceVirtualClock(1'000'000'000);
  }
  EXPECT_EQ(d.Call(InetAbort, {id}), 0);
  EXPECT_EQ(d.Call(InetRecvFrom, {id, kBuffer, 16, 0, 0, 0, 0xFFFFFFFF}), -501);

  // Without a running IOP thread nothing can wait: the zero time-out's answer.
  const uint32_t other = static_cast<uint32_t>(d.Create(kInetRaw, 0));
  ::testing::internal::CaptureStderr();
  d.Call(InetOpen, {other, 0});
  ::testing::internal::GetCapturedStderr();
  d.t.vm.runningThreadId = 0;
  EXPECT_EQ(d.Once(InetRecvFrom, {other, kBuffer, 16, 0, 0, 0, 5}), Outcome::kDone);
  EXPECT_EQ(d.c.gpr[kV0], 0u);
}

TEST(NetworkHandlersTest, AbortAndCloseEndCallsOnTheConnection) {
  InetDriver d;
  ::testing::internal::CaptureStderr();
  const uint32_t id = static_cast<uint32_t>(d.Create(kInetRaw, 0));
  EXPECT_EQ(d.Call(InetOpen, {id, 0}), 0);
  EXPECT_EQ(d.Call(InetSend, {id, kBuffer, 300, 0, 0}), 300);  // dropped
  d.t.Put(kBlock + 4, 0x7F000001);
  EXPECT_EQ(d.Call(InetSendTo, {id, kBuffer, 12, 0, kBlock, 9, 0}), 12);
  // Leaves a receive waiting, so that the abort meets a connection with a call in progress.
  EXPECT_EQ(d.Once(InetRecvFrom, {id, kBuffer, 16, 0, 0, 0, 5}), Outcome::kRetry);
  EXPECT_EQ(d.Call(InetAbort, {id}), 0);
  const std::vector<std::pair<Handler, std::vector<uint32_t>>> calls = {
      {InetOpen, {id, 5}},
      {InetRecv, {id, kBuffer, 16, 0, 5}},
      {InetSend, {id, kBuffer, 16, 0, 5}},
      {InetRecvFrom, {id, kBuffer, 16, 0, 0, 0, 5}},
      {InetSendTo, {id, kBuffer, 16, 0, kBlock, 9, 5}},
  };
  for (const auto& [handler, arguments] : calls) {
    EXPECT_EQ(d.Call(handler, arguments), -501);
  }
  // Aborting twice is no error, but once the connection is closed its id is unknown and even abort
  // and close answer -503.
  EXPECT_EQ(d.Call(InetAbort, {id}), 0);
  EXPECT_EQ(d.Call(InetClose, {id}), 0);
  for (const auto& [handler, arguments] : calls) {
    EXPECT_EQ(d.Call(handler, arguments), -503);
  }
  EXPECT_EQ(d.Call(InetClose, {id}), -503);
  EXPECT_EQ(d.Call(InetAbort, {id}), -503);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[inet] a raw connection: sends are dropped, nothing is received\n");
}

TEST(NetworkHandlersTest, TrafficLinesShowUpTo64PrintableBytes) {
  // These are 74 bytes. With the limit of 64, the text shows the first four, the two unprintable
  // ones as dots, and then 60 of the 70 z's, while the count still says 74.
  const std::string data = "ab\x01\x7F" + std::string(70, 'z');
  const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
  // The part between bars appears only for a positive length: with -1 or 0 nothing is quoted, even
  // when the data pointer is valid.
  const struct {
    const char* what;
    const uint8_t* data;
    long length;
    std::string text;
  } cases[] = {
      {"recv", bytes, 4, "recv cid 3: 4 bytes |ab..|"},
      {"send", bytes, 74, "send cid 3: 74 bytes |ab.." + std::string(60, 'z') + "|"},
      {"send", nullptr, -1, "send cid 3: -1 bytes"},
      {"send", bytes, -1, "send cid 3: -1 bytes"},
      {"recv end", nullptr, 0, "recv end cid 3: 0 bytes"},
      {"recvfrom 1.2.3.4:5", bytes, 0, "recvfrom 1.2.3.4:5 cid 3: 0 bytes"},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(InetTrafficText(test.what, 3, test.data, test.length), test.text);
  }
  // The address is passed in network byte order, but the port as a plain number.
  EXPECT_EQ(InetAddressText(platform::HostToNetwork32(0x0A090901), 65535), "10.9.9.1:65535");
}

}  // namespace
}  // namespace ps2host::iop
