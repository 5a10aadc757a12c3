/*
 * Checks the socket layer with real sockets on the loopback interface. The stream test plays both
 * ends in one thread, which works because the client is non-blocking: it starts to connect, the
 * server accepts, and then the client's connect is polled to its end. The datagram test sends
 * between two bound sockets and then to a port that has just been closed. Sockets that need an
 * address bind to port 0 and ask LocalEndpoint which port the system chose, so no fixed port has
 * to be free.
 */
#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/socket.h"
#include "tests/windows/child_modes.h"

namespace {

using ps2host::platform::Ipv4Endpoint;
using ps2host::platform::Socket;
using ps2host::platform::SocketStatus;
using ps2host::platform::SocketType;

// The address is in network byte order, as Ipv4Endpoint is filled throughout these tests. If
// parsing fails, the test is marked as failed and 0 is returned.
uint32_t Loopback() {
  uint32_t address = 0;
  EXPECT_TRUE(ps2host::platform::ParseIpv4("127.0.0.1", &address));
  return address;
}

TEST(WindowsSocketTest, StreamOnLoopbackCarriesBytesAndItsEnd) {
  Socket server = Socket::Open(SocketType::kStream);
  ASSERT_TRUE(server.Valid());
  ASSERT_TRUE(server.SetOption(ps2host::platform::SocketOption::kReuseAddress, 1));
  int reuse = 0;
  ASSERT_TRUE(server.ReadOption(ps2host::platform::SocketOption::kReuseAddress, &reuse));
  // Any nonzero value counts as set, since the system need not return the 1 that was stored.
  EXPECT_NE(reuse, 0);
  ASSERT_TRUE(server.Bind(Ipv4Endpoint{Loopback(), 0}));
  ASSERT_TRUE(server.Listen(4));
  Ipv4Endpoint local;
  ASSERT_TRUE(server.LocalEndpoint(&local));
  ASSERT_NE(local.port, 0);

  Socket client = Socket::Open(SocketType::kStream);
  ASSERT_TRUE(client.SetNonBlocking());
  const SocketStatus started = client.Connect(local);
  // A non-blocking connect may finish at once or still be under way; both are good starts.
  ASSERT_TRUE(started == SocketStatus::kDone || started == SocketStatus::kWouldBlock);
  // A listening socket turns readable when a connection is waiting, so Accept below has one to
  // take.
  ASSERT_TRUE(server.WaitReadable(10000));
  Ipv4Endpoint peer;
  Socket accepted = server.Accept(&peer);
  ASSERT_TRUE(accepted.Valid());
  EXPECT_EQ(peer.address, Loopback());
  // Waits up to 1000 x 5 ms, about 5 s. A state other than kPending ends the loop early, and the
  // assertion after it judges that state.
  for (int i = 0; i < 1000 && client.PollConnect() == ps2host::platform::ConnectProgress::kPending;
       ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(client.PollConnect(), ps2host::platform::ConnectProgress::kConnected);

  // Nothing to read yet on a non-blocking socket: "would block", not a failure.
  char buffer[64];
  EXPECT_EQ(client.Receive(buffer, sizeof buffer).status, SocketStatus::kWouldBlock);
  // A null buffer with a nonzero length must be reported as a failure.
  EXPECT_EQ(client.Send(nullptr, 4).status, SocketStatus::kFailed);
  const std::string message = "hello over loopback";
  ASSERT_EQ(accepted.Send(message.data(), message.size()).bytes, static_cast<long>(message.size()));
  // This closes the sending direction alone. The client still gets the bytes already sent, and
  // after them the end of the stream.
  ASSERT_TRUE(accepted.ShutdownSend());
  std::string received;
  // A stream keeps no message boundaries, so the text may come in pieces; they are joined until a
  // successful receive of 0 bytes.
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(client.WaitReadable(10000));
    const auto result = client.Receive(buffer, sizeof buffer);
    if (result.status == SocketStatus::kDone && result.bytes == 0) break;  // the end
    if (result.status == SocketStatus::kDone) received.append(buffer, result.bytes);
  }
  EXPECT_EQ(received, message);
}

// A datagram to a closed port draws an unreachable answer, which Windows reports as a reset of
// the next receive: it must read as "refused", as on Linux.
TEST(WindowsSocketTest, DatagramsAndTheRefusedAnswer) {
  Socket a = Socket::Open(SocketType::kDatagram);
  Socket b = Socket::Open(SocketType::kDatagram);
  ASSERT_TRUE(a.Bind(Ipv4Endpoint{Loopback(), 0}));
  ASSERT_TRUE(b.Bind(Ipv4Endpoint{Loopback(), 0}));
  Ipv4Endpoint at;
  ASSERT_TRUE(b.LocalEndpoint(&at));
  ASSERT_EQ(a.SendTo("ping", 4, at).bytes, 4);
  ASSERT_TRUE(b.WaitReadable(10000));
  char buffer[16];
  Ipv4Endpoint sender;
  const auto got = b.ReceiveFrom(buffer, sizeof buffer, &sender);
  ASSERT_EQ(got.status, SocketStatus::kDone);
  EXPECT_EQ(std::string(buffer, got.bytes), "ping");
  Ipv4Endpoint from;
  ASSERT_TRUE(a.LocalEndpoint(&from));
  EXPECT_EQ(sender.port, from.port);

  // Wine's sockets are the host's, which report no unreachable answer to an unconnected
  // datagram socket.
  if (ks2::windows_test::UnderWine())
    GTEST_SKIP() << "wine reports no unreachable answer to datagrams";
  // The port is known to be closed because b held it until the next line.
  Ipv4Endpoint closed = at;
  b.Close();
  ASSERT_EQ(a.SendTo("lost", 4, closed).bytes, 4);
  // Without this, ReceiveFrom could block forever if no answer came. The loop below tries for
  // about 4 s (200 x 20 ms), and the receive's status decides, not the wait's result.
  ASSERT_TRUE(a.SetNonBlocking());
  SocketStatus status = SocketStatus::kWouldBlock;
  for (int i = 0; i < 200 && status == SocketStatus::kWouldBlock; ++i) {
    a.WaitReadable(20);
    status = a.ReceiveFrom(buffer, sizeof buffer, &sender).status;
  }
  EXPECT_EQ(status, SocketStatus::kRefused);
}

TEST(WindowsSocketTest, AddressesParseAndResolve) {
  struct Case {
    const char* text;
    bool ok;
    uint32_t hostOrder;
  };
  for (const Case& c : {Case{"10.1.2.3", true, 0x0A010203}, Case{"255.255.255.255", true, ~0u},
                        Case{"1.2.3", false, 0}, Case{"1.2.3.256", false, 0},
                        Case{"localhost", false, 0}, Case{"", false, 0}}) {
    uint32_t address = 0;
    EXPECT_EQ(ps2host::platform::ParseIpv4(c.text, &address), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(ps2host::platform::NetworkToHost32(address), c.hostOrder) << c.text;
    }
  }
  uint32_t resolved = 0;
  ASSERT_TRUE(ps2host::platform::LookupIpv4("localhost", &resolved));
  // Only the top byte is checked, so any 127.x.x.x address will do.
  EXPECT_EQ(ps2host::platform::NetworkToHost32(resolved) >> 24, 127u);
}

}  // namespace
