/*
 * Calls the inet handlers as guest code would and checks them against real UDP and TCP sockets.
 * Each test starts with KS2_IN_OWN_NETWORK, which has to come first because in a parent process it
 * returns before the body runs. UdpPair and TcpPair then supply an opened guest connection and a
 * test-side peer; tests place data and argument words in IOP RAM, go through InetDriver, and
 * compare the v0 answer, the RAM and the peer's view. The scratch addresses are fixed and reused,
 * so one call overwrites what another left there. Calls expected to fail answer -1 and those
 * expected to run out of time answer -502.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "iop/iop_memory.h"
#include "iop_services/inet_connection.h"
#include "iop_services/inet_handlers.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "platform/socket.h"
#include "tests/iop_services/inet_test_support.h"

namespace ps2host::iop {
namespace {

using platform::Ipv4Endpoint;
using platform::Socket;
using platform::SocketType;
using testing::InetDriver;
using testing::kLoopbackHost;

// Create in the driver builds its block at this same address, so a block left here by one call
// must be written again before another handler reads it.
constexpr uint32_t kBlock = 0x2000;
constexpr uint32_t kSender = 0x2100;
constexpr uint32_t kPortWord = 0x2140;
constexpr uint32_t kFlags = 0x2150;
constexpr uint32_t kBuffer = 0x3000;
constexpr uint32_t kForever = 0xFFFFFFFF;
// Endpoints of the platform sockets hold the address in network order, while guest words hold it
// in host order, hence the two loopback constants.
const uint32_t kLoopback = platform::HostToNetwork32(kLoopbackHost);

// Handler arguments are 32-bit register words, so ids and sizes held as signed values pass through
// here.
uint32_t U(int32_t value) { return static_cast<uint32_t>(value); }

// A test-side socket on 127.0.0.1 with a port of the system's choosing.
Socket Peer(SocketType type, uint16_t* port) {
  Socket socket = Socket::Open(type);
  // Port 0 lets the system pick a free port, which can only be read back after the bind.
  EXPECT_TRUE(socket.Bind(Ipv4Endpoint{kLoopback, 0}));
  Ipv4Endpoint local;
  EXPECT_TRUE(socket.LocalEndpoint(&local));
  *port = local.port;
  return socket;
}

// A port nothing listens on now.
uint16_t FreePort() {
  uint16_t port = 0;
  // The returned Socket is a temporary destroyed at the end of this statement, so it no longer
  // holds the port when the number is returned.
  Peer(SocketType::kStream, &port);
  return port;
}

// Does a single receive, so it answers what one call yields and not a whole stream. An empty
// string stands for a finished stream, and a failed receive gives the same.
std::string Received(Socket& socket, size_t room = 256) {
  EXPECT_TRUE(socket.WaitReadable(5000));
  std::string bytes(room, '\0');
  const platform::SocketResult got = socket.Receive(bytes.data(), bytes.size());
  bytes.resize(got.bytes < 0 ? 0 : static_cast<size_t>(got.bytes));
  return bytes;
}

// Lines of `ss -ltnH` for one local port.
int ListeningLines(uint16_t port) {
  std::string output;
  EXPECT_EQ(testing::RunProgram({"ss", "-ltnH", "sport = :" + std::to_string(port)}, &output), 0);
  int lines = 0;
  // Adds 1 for each newline. -H drops the header line, so the count is the number of listening
  // sockets and 0 means none.
  for (const char ch : output) lines += ch == '\n';
  return lines;
}

// A UDP connection on an ephemeral port with a peer socket; the guest's port comes from its log.
struct UdpPair {
  InetDriver d;
  uint32_t id = 0;
  uint16_t guestPort = 0;
  uint16_t peerPort = 0;
  Socket peer;
  std::string log;

  UdpPair() {
    peer = Peer(SocketType::kDatagram, &peerPort);
    // The local port -1 leaves the choice to the system, so the real number has to be asked for
    // after the open.
    id = U(d.Create(kInetUdp, -1));
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(d.Call(InetOpen, {id, 0}), 0);
    // Only one stderr capture can run at a time, so this one ends here, before a test starts its
    // own.
    log = ::testing::internal::GetCapturedStderr();
    guestPort = testing::LocalPortOf(d, static_cast<int32_t>(id));
  }
  int32_t SendTo(const std::string& bytes, uint16_t port) {
    d.PutBytes(kBuffer, bytes);
    // The destination host is the word at +4 of the block. Create left the local port in that
    // word, so it is written before each send.
    d.t.Put(kBlock + 4, kLoopbackHost);
    return d.Call(InetSendTo,
                  {id, kBuffer, U(static_cast<int32_t>(bytes.size())), 0, kBlock, port, 0});
  }
  void PeerSends(const std::string& bytes) {
    EXPECT_EQ(peer.SendTo(bytes.data(), bytes.size(), Ipv4Endpoint{kLoopback, guestPort}).bytes,
              static_cast<long>(bytes.size()));
  }
};

TEST(InetSocketsTest, UdpBothWaysWithTheSenderAndBroadcast) {
  KS2_IN_OWN_NETWORK();
  UdpPair u;
  EXPECT_EQ(u.log, "[inet] udp cid " + std::to_string(u.id) +
                       " on 127.0.0.1:" + std::to_string(u.guestPort) + "\n");
  EXPECT_NE(u.guestPort, 0);
  int broadcast = 0;
  // Looks at the connection's own socket, since no guest call used here would show the broadcast
  // option. It is on before the first send.
  ASSERT_TRUE(InetFind(static_cast<int32_t>(u.id))
                  ->socket.ReadOption(platform::SocketOption::kBroadcast, &broadcast));
  EXPECT_NE(broadcast, 0);

  EXPECT_EQ(u.SendTo("to the peer", u.peerPort), 11);
  Ipv4Endpoint from;
  char got[64] = {};
  ASSERT_TRUE(u.peer.WaitReadable(5000));
  EXPECT_EQ(u.peer.ReceiveFrom(got, sizeof got, &from).bytes, 11);
  EXPECT_EQ(std::string(got, 11), "to the peer");
  EXPECT_EQ(from.port, u.guestPort);

  u.PeerSends("to the guest");
  // Non-zero marks go in first, so the zeros expected below prove that the handler wrote these
  // words.
  u.d.t.Put(kFlags, 0x55);
  u.d.t.Put(kSender + 12, 0x66);
  // The arguments are id, buffer, room, flags address, sender block, port address and time-out in
  // ms. The last three travel on the stack.
  EXPECT_EQ(u.d.Call(InetRecvFrom, {u.id, kBuffer, 64, kFlags, kSender, kPortWord, kForever}), 12);
  EXPECT_EQ(u.d.GetBytes(kBuffer, 12), "to the guest");
  EXPECT_EQ(u.d.t.Get(kFlags), 0u);
  EXPECT_EQ(u.d.t.Get(kSender), 0u);
  // The sender's host comes back at +4 in host order, the same place and form in which a send
  // takes its destination.
  EXPECT_EQ(u.d.t.Get(kSender + 4), kLoopbackHost);
  EXPECT_EQ(u.d.t.Get(kSender + 8), 0u);
  EXPECT_EQ(u.d.t.Get(kSender + 12), 0u);
  EXPECT_EQ(u.d.t.Get(kPortWord), u.peerPort);

  // Receive on UDP takes a datagram too; an empty one answers 0 and the connection stays open.
  for (const std::string datagram : {"", "after the empty one"}) {
    u.PeerSends(datagram);
    // An answer of 0 with flags 0 is an empty datagram. On TCP the end of the stream also answers
    // 0, but with flags 4.
    EXPECT_EQ(u.d.Call(InetRecv, {u.id, kBuffer, 64, kFlags, kForever}),
              static_cast<int32_t>(datagram.size()));
    EXPECT_EQ(u.d.t.Get(kFlags), 0u);
  }
  EXPECT_EQ(u.d.GetBytes(kBuffer, 19), "after the empty one");
  u.PeerSends("");
  // Address 0 for the flags, sender and port leaves those results out, and the receive still
  // completes.
  EXPECT_EQ(u.d.Call(InetRecvFrom, {u.id, kBuffer, 64, 0, 0, 0, kForever}), 0);
}

TEST(InetSocketsTest, UdpTimeOutsAndAWaitWithoutOne) {
  KS2_IN_OWN_NETWORK();
  UdpPair u;
  const struct {
    uint32_t ms;
    int32_t result;
    // Attempts run one IOP ms apart. With 5 ms they fall at 0, 1, 2, 3, 4 and 5, and the sixth
    // finds the time used up, giving -502. With 0 ms the first attempt answers 0 at once. The
    // repeated 5 ms row shows that a new call starts its own wait and inherits no deadline.
    int attempts;
  } cases[] = {{0, 0, 1}, {5, -502, 6}, {5, -502, 6}};
  for (const auto& test : cases) {
    int attempts = 0;
    EXPECT_EQ(u.d.Call(InetRecvFrom, {u.id, kBuffer, 64, 0, 0, 0, test.ms}, &attempts),
              test.result);
    EXPECT_EQ(attempts, test.attempts);
    EXPECT_EQ(u.d.Call(InetRecv, {u.id, kBuffer, 64, 0, test.ms}, &attempts), test.result);
    EXPECT_EQ(attempts, test.attempts);
  }
  for (int i = 0; i < 30; ++i) {
    // Once makes a single attempt and leaves the clock alone, so each round must park the thread
    // again, 1 ms from the same moment.
    ASSERT_EQ(u.d.Once(InetRecv, {u.id, kBuffer, 64, 0, kForever}), Outcome::kRetry);
    EXPECT_TRUE(u.d.Parked());
  }
  u.PeerSends("late");
  // The wait given up half way above is taken up by this call, which gets the 4 bytes of the
  // datagram.
  EXPECT_EQ(u.d.Call(InetRecv, {u.id, kBuffer, 64, 0, kForever}), 4);
}

TEST(InetSocketsTest, UdpKeepsWaitingAfterAPortUnreachableAnswer) {
  KS2_IN_OWN_NETWORK();
  UdpPair u;
  const uint16_t closed = FreePort();
  uint16_t unused = 0;
  Socket closedUdp = Peer(SocketType::kDatagram, &unused);
  // FreePort only tries a TCP port, so a UDP port is opened and closed here to get a number with
  // no UDP socket behind it.
  closedUdp.Close();
  // A datagram counts as sent once the system has taken it, so the answer is the full 7 bytes even
  // with nobody there.
  EXPECT_EQ(u.SendTo("anyone?", unused), 7);
  EXPECT_EQ(u.SendTo("anyone?", closed), 7);
  // The wait has to end in its time-out, -502. An answer of -1 would mean that the unreachable
  // port had failed the connection.
  EXPECT_EQ(u.d.Call(InetRecvFrom, {u.id, kBuffer, 64, 0, 0, 0, 5}), -502);
  EXPECT_EQ(u.d.Call(InetRecv, {u.id, kBuffer, 64, 0, 3}), -502);
  u.PeerSends("still open");
  EXPECT_EQ(u.d.Call(InetRecvFrom, {u.id, kBuffer, 64, 0, 0, 0, 5}), 10);
}

// A receive buffer is filled only as far as IOP RAM goes; one wholly outside gets nothing.
TEST(InetSocketsTest, ReceivesWriteOnlyInsideIopRam) {
  KS2_IN_OWN_NETWORK();
  UdpPair u;
  const std::string datagram(64, 'q');
  // Only 16 bytes of RAM remain from here, so of the 64 in the datagram 16 are stored and 16 is
  // the answer.
  const uint32_t lastBytes = kRamBytes - 16;
  u.PeerSends(datagram);
  EXPECT_EQ(u.d.Call(InetRecvFrom, {u.id, lastBytes, 64, 0, 0, 0, kForever}), 16);
  EXPECT_EQ(u.d.GetBytes(lastBytes, 16), std::string(16, 'q'));
  // The backing store must keep its size; a write past the end must not have grown it.
  EXPECT_EQ(u.d.t.bytes.size(), kRamBytes);

  // Each round sends one datagram and has it refused twice, which leaves two waiting after the
  // loop for the two good receives below.
  for (const uint32_t outside : {0x1F800000u, 0xBF000000u}) {
    u.PeerSends(datagram);
    EXPECT_EQ(u.d.Call(InetRecvFrom, {u.id, outside, 64, 0, 0, 0, kForever}), -1);
    EXPECT_EQ(u.d.Call(InetRecv, {u.id, outside, 64, 0, kForever}), -1);
  }
  // Refused buffers fail the call, not the connection; the datagrams still wait.
  EXPECT_EQ(u.d.Call(InetRecv, {u.id, kBuffer, 64, 0, kForever}), 64);
  // A second full 64 bytes shows that neither refused call used up a datagram.
  EXPECT_EQ(u.d.Call(InetRecvFrom, {u.id, kBuffer, 64, 0, 0, 0, kForever}), 64);
  // A send buffer past the end of RAM is not sent at all.
  u.d.t.Put(kBlock + 4, kLoopbackHost);
  // The block's host word was set just before, so the buffer is the only reason left for the send
  // to fail.
  EXPECT_EQ(u.d.Call(InetSendTo, {u.id, lastBytes, 64, 0, kBlock, u.peerPort, 0}), -1);
  // A count of 0xFFFFFFFF added to 0x3000 wraps to 0x2FFF in 32 bits, so an end computed that way
  // would look as if it lay inside RAM.
  EXPECT_EQ(u.d.Call(InetSendTo, {u.id, kBuffer, kForever, 0, kBlock, u.peerPort, 0}), -1);
  EXPECT_FALSE(u.peer.WaitReadable(0));
}

// A send on UDP: the connection was never connected, so the send fails and fails the connection.
TEST(InetSocketsTest, ASendOnUdpFailsTheConnection) {
  KS2_IN_OWN_NETWORK();
  UdpPair u;
  EXPECT_EQ(u.d.Call(InetSend, {u.id, kBuffer, 8, 0, 5}), -1);
  // With a time-out of 0 a healthy UDP connection would answer 0 here, so -1 shows that the
  // failure stuck.
  EXPECT_EQ(u.d.Call(InetRecvFrom, {u.id, kBuffer, 64, 0, 0, 0, 0}), -1);
  EXPECT_EQ(u.d.Call(InetSendTo, {u.id, kBuffer, 8, 0, kBlock, u.peerPort, 0}), -1);
  EXPECT_EQ(u.d.Call(InetOpen, {u.id, 0}), -1);
}

// A guest connection out to a test listener, accepted on the test side.
struct TcpPair {
  InetDriver d;
  uint32_t id = 0;
  uint16_t listenPort = 0;
  Socket listener;
  Socket peer;
  Ipv4Endpoint guestSeen;  // the guest's end as the peer sees it
  std::string log;

  TcpPair() {
    listener = Peer(SocketType::kStream, &listenPort);
    // The test socket has to listen before the guest opens. The system then completes the
    // handshake from the backlog, so one thread can open first and accept afterwards.
    EXPECT_TRUE(listener.Listen(4));
    id = U(d.Create(kInetConnect, 0, kLoopbackHost, listenPort));
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(d.Call(InetOpen, {id, kForever}), 0);
    log = ::testing::internal::GetCapturedStderr();
    peer = listener.Accept(&guestSeen);
    EXPECT_TRUE(peer.Valid());
  }
  int32_t Send(const std::string& bytes, uint32_t flags) {
    // InetSend takes the address of a flags word, not the flags themselves, so the value is stored
    // in guest RAM for each send.
    d.PutBytes(kBuffer, bytes);
    d.t.Put(kFlags, flags);
    return d.Call(InetSend, {id, kBuffer, U(static_cast<int32_t>(bytes.size())), kFlags, kForever});
  }
  int32_t Recv(uint32_t ms = kForever) {
    // The mark 0x55 makes a flags word that the handler did not write stand out.
    d.t.Put(kFlags, 0x55);
    return d.Call(InetRecv, {id, kBuffer, 256, kFlags, ms});
  }
};

TEST(InetSocketsTest, TcpOutWithConnectionInformationAndFinBothWays) {
  KS2_IN_OWN_NETWORK();
  TcpPair p;
  const std::string remote = "127.0.0.1:" + std::to_string(p.listenPort);
  // rfind with position 0 matches only at the start, so this is a prefix test and further log
  // lines may follow.
  EXPECT_EQ(p.log.rfind("[inet] connecting to " + remote + "\n", 0), 0u) << p.log;

  constexpr uint32_t kInfo = 0x2400;
  // Fills 80 bytes although 76 are asked for. The extra word at +76 is a guard that must keep its
  // pattern.
  for (uint32_t at = 0; at < 80; at += 4) p.d.t.Put(kInfo + at, 0xEEEEEEEE);
  EXPECT_EQ(p.d.Call(InetControl, {p.id, 1, kInfo, 76}), 0);
  // Checks all 19 words: local host at +20, local port at +32, remote host at +40, remote port at
  // +52, state at +56, and zero in the rest. The local end is compared with what the peer saw on
  // accept.
  for (uint32_t at = 0; at < 76; at += 4) {
    uint32_t expected = 0;
    if (at == 20) expected = platform::NetworkToHost32(p.guestSeen.address);
    if (at == 32) expected = p.guestSeen.port;
    if (at == 40) expected = kLoopbackHost;
    if (at == 52) expected = p.listenPort;
    if (at == 56) expected = kInetEstablished;
    EXPECT_EQ(p.d.t.Get(kInfo + at), expected) << "word +" << at;
  }
  EXPECT_EQ(p.d.t.Get(kInfo + 76), 0xEEEEEEEEu);

  EXPECT_EQ(p.Send("to the peer", 0), 11);
  EXPECT_EQ(Received(p.peer), "to the peer");
  EXPECT_EQ(p.peer.Send("to the guest", 12).bytes, 12);
  EXPECT_EQ(p.Recv(), 12);
  EXPECT_EQ(p.d.GetBytes(kBuffer, 12), "to the guest");
  EXPECT_EQ(p.d.t.Get(kFlags), 0u);

  // Count 0 with flag 4 sends nothing and finishes the guest's direction only.
  EXPECT_EQ(p.Send("", 4), 0);
  EXPECT_EQ(Received(p.peer), "");
  EXPECT_EQ(p.peer.Send("still here", 10).bytes, 10);
  // Finishing the sending side must leave the receiving side working, so data sent by the peer
  // afterwards still arrives.
  EXPECT_EQ(p.Recv(), 10);

  EXPECT_TRUE(p.peer.ShutdownSend());
  // The first receive may need several attempts until the peer's finish arrives. After that the
  // end is permanent: each call answers 0 with flags 4 on its first attempt, even when told to
  // wait forever.
  for (int i = 0; i < 3; ++i) {
    int attempts = 0;
    p.d.t.Put(kFlags, 0x55);
    EXPECT_EQ(p.d.Call(InetRecv, {p.id, kBuffer, 256, kFlags, kForever}, &attempts), 0);
    EXPECT_EQ(p.d.t.Get(kFlags), 4u);
    if (i > 0) {
      EXPECT_EQ(attempts, 1);
    }
  }
  EXPECT_EQ(p.d.Call(InetControl, {p.id, 1, kInfo, 76}), 0);
  EXPECT_EQ(p.d.t.Get(kInfo + 56), kInetPeerFinished);
  EXPECT_EQ(p.d.Call(InetClose, {p.id}), 0);
  EXPECT_EQ(Received(p.peer), "");
}

TEST(InetSocketsTest, ASendWithFlagFourFinishesAfterItsBytes) {
  KS2_IN_OWN_NETWORK();
  TcpPair p;
  EXPECT_EQ(p.Send("last words", 4), 10);
  EXPECT_EQ(Received(p.peer), "last words");
  // The end of the stream comes only after all ten bytes; a finish sent too early would have cut
  // them off.
  EXPECT_EQ(Received(p.peer), "");
}

// SO_LINGER 0 on the peer resets the connection: calls fail and the process lives on.
TEST(InetSocketsTest, APeersResetFailsTheConnection) {
  KS2_IN_OWN_NETWORK();
  TcpPair p;
  // The option takes effect when the socket closes, so it must be set before Close.
  ASSERT_TRUE(p.peer.SetResetOnClose());
  p.peer.Close();
  // The answer is not checked, because this send may go out before the reset is noticed. From the
  // next call on, -1 is required.
  p.Send("into a reset", 0);
  EXPECT_EQ(p.Send("again", 0), -1);
  EXPECT_EQ(p.Recv(), -1);
  EXPECT_EQ(p.Send("and again", 0), -1);
  // A failed connection can still be closed, and that answers 0.
  EXPECT_EQ(p.d.Call(InetClose, {p.id}), 0);
}

TEST(InetSocketsTest, ARefusedConnectFails) {
  KS2_IN_OWN_NETWORK();
  InetDriver d;
  const uint16_t closed = FreePort();
  const uint32_t id = U(d.Create(kInetConnect, 0, kLoopbackHost, closed));
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(d.Call(InetOpen, {id, kForever}), -1);
  const std::string log = ::testing::internal::GetCapturedStderr();
  const std::string remote = "127.0.0.1:" + std::to_string(closed);
  EXPECT_EQ(log.rfind("[inet] connecting to " + remote + "\n", 0), 0u) << log;
  // The failure is final: a second open does not try to connect again.
  EXPECT_EQ(d.Call(InetOpen, {id, kForever}), -1);
  EXPECT_EQ(d.Call(InetRecv, {id, kBuffer, 16, 0, kForever}), -1);
  EXPECT_EQ(d.Call(InetSend, {id, kBuffer, 16, 0, kForever}), -1);
  constexpr uint32_t kInfo = 0x2400;
  // Information can still be read from a failed connection; its state word is 0.
  EXPECT_EQ(d.Call(InetControl, {id, 1, kInfo, 76}), 0);
  EXPECT_EQ(d.t.Get(kInfo + 56), 0u);
}

TEST(InetSocketsTest, TwoListenersShareOnePortUntilBothAccepted) {
  KS2_IN_OWN_NETWORK();
  InetDriver d;
  const uint16_t port = FreePort();
  const uint32_t first = U(d.Create(kInetListen, port));
  const uint32_t second = U(d.Create(kInetListen, port));
  ::testing::internal::CaptureStderr();
  // A time-out of 0 starts the listening and answers 0 without a peer, so 0 here does not mean
  // established. The state read below is still kInetOpening.
  EXPECT_EQ(d.Call(InetOpen, {first, 0}), 0);
  // The second connection joins the socket that is already listening: there is one log line and
  // one ss line for both, and its own 3 ms run out.
  EXPECT_EQ(d.Call(InetOpen, {second, 3}), -502);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[inet] listening on 127.0.0.1:" + std::to_string(port) + "\n");
  EXPECT_EQ(ListeningLines(port), 1);
  constexpr uint32_t kInfo = 0x2400;
  EXPECT_EQ(d.Call(InetControl, {first, 1, kInfo, 76}), 0);
  EXPECT_EQ(d.t.Get(kInfo + 56), kInetOpening);

  Socket peers[2];
  Ipv4Endpoint peerEnds[2];
  for (int i = 0; i < 2; ++i) {
    peers[i] = Socket::Open(SocketType::kStream);
    // The system completes these connects from the backlog, so both succeed before the guest
    // accepts either one.
    ASSERT_EQ(peers[i].Connect(Ipv4Endpoint{kLoopback, port}), platform::SocketStatus::kDone);
    ASSERT_TRUE(peers[i].LocalEndpoint(&peerEnds[i]));
  }
  ::testing::internal::CaptureStderr();
  // Connections are accepted in the order they were made, so first gets peers[0] and second gets
  // peers[1].
  EXPECT_EQ(d.Call(InetOpen, {first, kForever}), 0);
  EXPECT_EQ(ListeningLines(port), 1) << "the second listener still waits";
  EXPECT_EQ(d.Call(InetOpen, {second, kForever}), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[inet] accepted 127.0.0.1:" + std::to_string(peerEnds[0].port) + " on port " +
                std::to_string(port) + "\n[inet] accepted 127.0.0.1:" +
                std::to_string(peerEnds[1].port) + " on port " + std::to_string(port) + "\n");
  // The shared socket closes only when the second and last waiting connection has its peer.
  EXPECT_EQ(ListeningLines(port), 0);
  EXPECT_EQ(d.Call(InetControl, {first, 1, kInfo, 76}), 0);
  EXPECT_EQ(d.t.Get(kInfo + 52), peerEnds[0].port);
  EXPECT_EQ(d.t.Get(kInfo + 32), port);

  d.PutBytes(kBuffer, "first");
  EXPECT_EQ(d.Call(InetSend, {first, kBuffer, 5, 0, kForever}), 5);
  // The bytes reach peers[0], so the accepted connection really belongs to first and not just its
  // logged port.
  EXPECT_EQ(Received(peers[0]), "first");

  // A listener that is closed before it accepts gives up its hold too.
  const uint32_t third = U(d.Create(kInetListen, port));
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(d.Call(InetOpen, {third, 0}), 0);
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(ListeningLines(port), 1);
  EXPECT_EQ(d.Call(InetClose, {third}), 0);
  EXPECT_EQ(ListeningLines(port), 0);
}

// socat as the peer: it connects to the guest's listener and echoes what it gets.
TEST(InetSocketsTest, SocatEchoesThroughAGuestListener) {
  KS2_IN_OWN_NETWORK();
  InetDriver d;
  const uint16_t port = FreePort();
  const uint32_t id = U(d.Create(kInetListen, port));
  ::testing::internal::CaptureStderr();
  // Listening has to begin before socat starts, or its connect would be refused.
  EXPECT_EQ(d.Call(InetOpen, {id, 0}), 0);
  platform::SpawnOptions options;
  options.captureOutput = true;
  options.errorsToOutput = true;
  const auto socat = platform::SpawnProcess(
      {"socat", "-T", "10", "TCP4:127.0.0.1:" + std::to_string(port), "PIPE"}, options);
  ASSERT_TRUE(socat);
  EXPECT_EQ(d.Call(InetOpen, {id, kForever}), 0);
  ::testing::internal::GetCapturedStderr();
  d.PutBytes(kBuffer, "echo me");
  // Flag 4 ends the guest's sending after the 7 bytes. Once socat has echoed them it sees the end
  // of its input and can exit.
  d.t.Put(kFlags, 4);
  EXPECT_EQ(d.Call(InetSend, {id, kBuffer, 7, kFlags, kForever}), 7);
  std::string echoed;
  // TCP may deliver the echo in pieces, so they are collected until 7 bytes are in. The bound and
  // the check for a positive count keep an early end from looping.
  for (int i = 0; i < 10 && echoed.size() < 7; ++i) {
    const int32_t got = d.Call(InetRecv, {id, kBuffer, 64, kFlags, kForever});
    ASSERT_GT(got, 0);
    echoed += d.GetBytes(kBuffer, static_cast<size_t>(got));
  }
  EXPECT_EQ(echoed, "echo me");
  EXPECT_EQ(d.Call(InetRecv, {id, kBuffer, 64, kFlags, kForever}), 0);
  EXPECT_EQ(d.t.Get(kFlags), 4u);
  std::string output;
  // Reads the output before waiting, because a child blocked on a full pipe would never exit.
  socat->ReadOutput(&output);
  int code = -1;
  EXPECT_TRUE(socat->Wait(-1, &code));
  EXPECT_EQ(code, 0) << output;
}

// socat as a UDP peer: it takes the guest's datagram and answers it with the same bytes.
TEST(InetSocketsTest, SocatAnswersAGuestDatagram) {
  KS2_IN_OWN_NETWORK();
  UdpPair u;
  const uint16_t port = FreePort();
  platform::SpawnOptions options;
  options.captureOutput = true;
  options.errorsToOutput = true;
  const auto socat = platform::SpawnProcess(
      {"socat", "-T", "2", "UDP4-RECVFROM:" + std::to_string(port) + ",bind=127.0.0.1", "PIPE"},
      options);
  ASSERT_TRUE(socat);
  // A datagram sent before socat has bound its port would be lost, so this polls ss for up to 500
  // times 10 ms, about 5 seconds of host time.
  for (int i = 0; i < 500; ++i) {
    std::string output;
    testing::RunProgram({"ss", "-ulnH", "sport = :" + std::to_string(port)}, &output);
    if (!output.empty()) break;
    platform::SleepForNs(10'000'000);
  }
  EXPECT_EQ(u.SendTo("datagram for socat", port), 18);
  // Cleared first, so that the port found here later must have been written by the receive.
  u.d.t.Put(kPortWord, 0);
  EXPECT_EQ(u.d.Call(InetRecvFrom, {u.id, kBuffer, 64, 0, kSender, kPortWord, kForever}), 18);
  EXPECT_EQ(u.d.GetBytes(kBuffer, 18), "datagram for socat");
  EXPECT_EQ(u.d.t.Get(kSender + 4), kLoopbackHost);
  EXPECT_EQ(u.d.t.Get(kPortWord), port);
  std::string output;
  socat->ReadOutput(&output);
  int code = -1;
  EXPECT_TRUE(socat->Wait(-1, &code));
  EXPECT_EQ(code, 0) << output;
}

// With the descriptor limit reached the socket cannot be made: the connection fails for good.
TEST(InetSocketsTest, ASocketTheSystemRefusesFailsTheConnection) {
  // A non-empty environment forces a child process even without namespaces, so the lowered limit
  // never reaches the process running the other tests.
  KS2_IN_OWN_NETWORK({{"KS2_INET_FEW_DESCRIPTORS", "1"}});
  InetDriver d;
  const uint32_t udp = U(d.Create(kInetUdp, 0));
  const uint32_t tcp = U(d.Create(kInetConnect, 0, kLoopbackHost, 9));
  // New descriptors take the lowest free number, so opening and dropping one socket tells where
  // the next will land.
  const int lowest = Socket::Open(SocketType::kDatagram).Handle();
  ASSERT_GE(lowest, 0);
  {
    // Two descriptors held under the limit and given back before the test ends: the
    // undefined-behaviour checks need a pipe to read memory safely.
    Socket spare[2] = {Socket::Open(SocketType::kDatagram), Socket::Open(SocketType::kDatagram)};
    ASSERT_EQ(spare[1].Handle(), lowest + 1);
    // The limit is one above the highest usable number. If lowest is 3, the spares hold 3 and 4
    // and the limit is 5, so no number is left. The trailing colon changes only the soft limit.
    ASSERT_EQ(testing::RunProgram({"prlimit", "--pid", std::to_string(platform::CurrentProcessId()),
                                   "--nofile=" + std::to_string(lowest + 2) + ":"}),
              0);
    ASSERT_FALSE(Socket::Open(SocketType::kDatagram).Valid());
    for (const uint32_t id : {udp, tcp}) {
      EXPECT_EQ(d.Call(InetOpen, {id, 0}), -1);
      EXPECT_EQ(d.Call(InetOpen, {id, 0}), -1) << "not 0, the answer for established";
      EXPECT_EQ(d.Call(InetRecv, {id, kBuffer, 16, 0, 0}), -1);
    }
  }
}

// Where UDP and listening sockets bind: 127.0.0.1 unless PS2HOST_INET_BIND says otherwise.
void CheckReachableThroughOtherAddress(bool reachable, const std::string& bound) {
  // GTEST_SKIP returns from this function only, so the callers have nothing after the call.
  if (!testing::HasOtherAddress()) GTEST_SKIP() << "no network namespace with 10.9.9.1";
  const Ipv4Endpoint other{platform::HostToNetwork32(testing::kOtherAddress), 0};
  InetDriver d;
  // TCP and UDP number their ports separately, so one number serves both the listener and the UDP
  // connection.
  const uint16_t port = FreePort();
  const uint32_t listener = U(d.Create(kInetListen, port));
  const uint32_t udp = U(d.Create(kInetUdp, port));
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(d.Call(InetOpen, {listener, 0}), 0);
  EXPECT_EQ(d.Call(InetOpen, {udp, 0}), 0);
  const std::string log = ::testing::internal::GetCapturedStderr();
  const std::string at = bound + ":" + std::to_string(port);
  EXPECT_EQ(log, "[inet] listening on " + at + "\n[inet] udp cid " + std::to_string(udp) + " on " +
                     at + "\n");

  Socket client = Socket::Open(SocketType::kStream);
  const bool connected =
      client.Connect(Ipv4Endpoint{other.address, port}) == platform::SocketStatus::kDone;
  EXPECT_EQ(connected, reachable);
  Socket sender = Socket::Open(SocketType::kDatagram);
  // Sending one byte succeeds whether or not anyone receives it, so only the guest's receive below
  // can tell the two cases apart.
  EXPECT_EQ(sender.SendTo("x", 1, Ipv4Endpoint{other.address, port}).bytes, 1);
  ::testing::internal::CaptureStderr();
  // The second open collects the waiting client, or runs out of time after 5 ms if the client
  // could not connect.
  EXPECT_EQ(d.Call(InetOpen, {listener, 5}), reachable ? 0 : -502);
  EXPECT_EQ(d.Call(InetRecvFrom, {udp, kBuffer, 16, 0, 0, 0, 5}), reachable ? 1 : -502);
  ::testing::internal::GetCapturedStderr();
}

TEST(InetSocketsTest, ByDefaultOnlyLoopbackReachesTheGamesPorts) {
  KS2_IN_OWN_NETWORK();
  CheckReachableThroughOtherAddress(false, "127.0.0.1");
}

TEST(InetSocketsTest, BindAddressZeroOpensThePortsToEveryInterface) {
  KS2_IN_OWN_NETWORK({{"PS2HOST_INET_BIND", "0.0.0.0"}});
  CheckReachableThroughOtherAddress(true, "0.0.0.0");
}

TEST(InetSocketsTest, TrafficLinesWhenAskedFor) {
  KS2_IN_OWN_NETWORK({{"PS2HOST_INET_LOG", ""}});
  UdpPair u;
  ::testing::internal::CaptureStderr();
  // The newline is counted among the 3 bytes but shown as a dot, which keeps each log entry on one
  // line.
  EXPECT_EQ(u.SendTo("hi\n", u.peerPort), 3);
  u.PeerSends("back");
  EXPECT_EQ(u.d.Call(InetRecvFrom, {u.id, kBuffer, 64, 0, 0, 0, kForever}), 4);
  const std::string cid = " cid " + std::to_string(u.id) + ": ";
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[inet] sendto 127.0.0.1:" + std::to_string(u.peerPort) + cid + "3 bytes |hi.|\n" +
                "[inet] recvfrom 127.0.0.1:" + std::to_string(u.peerPort) + cid +
                "4 bytes |back|\n");
}

}  // namespace
}  // namespace ps2host::iop
