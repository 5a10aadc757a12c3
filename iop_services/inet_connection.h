#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "platform/socket.h"

namespace ps2host::iop {

// What the guest's connection calls answer besides ids and byte counts.
enum InetResult : int32_t {
  kInetFailed = -1,
  kInetAborted = -501,
  kInetTimedOut = -502,
  kInetNoConnection = -503,
};

// Connection types of the create block and the states the guest reads back.
enum InetType : uint32_t { kInetUdp = 0, kInetConnect = 1, kInetListen = 2, kInetRaw = 3 };
enum InetStateCode : uint32_t {
  kInetCreated = 0,
  kInetOpening = 3,
  kInetEstablished = 7,
  kInetPeerFinished = 8,
};

// One guest connection, backed by one non-blocking host socket once opened.
struct InetConnection {
  uint32_t type = kInetUdp;
  int32_t localPort = 0;       // 0 or less: none
  uint32_t remoteAddress = 0;  // network byte order
  uint16_t remotePort = 0;     // host byte order
  platform::Socket socket;
  uint32_t state = kInetCreated;
  bool opened = false;
  bool failed = false;
  bool aborted = false;
  bool endOfStream = false;
  bool holdsListener = false;

  // The local port as sockets use it: clamped at 0, taken as 16 bits.
  uint16_t SocketPort() const;
  // Moves a connect under way or a waiting listener forward without blocking.
  void Progress();
  // Drops this connection's hold on its port's shared listening socket.
  void ReleaseListener();
};

// The host listening socket that every listening connection of one local port shares.
struct InetListener {
  platform::Socket socket;
  int32_t count = 0;
};

struct InetState {
  std::map<int32_t, InetConnection> connections;
  std::map<uint16_t, InetListener> listeners;
  std::map<uint32_t, uint64_t> deadlines;  // IOP thread id -> deadline in IOP microseconds
  int32_t nextId = 1;
};

// Made on first use; lives until the process ends.
InetState& TheInetState();

// Nothing needs starting on this host: always true.
bool InetStartup();

InetConnection* InetFind(int32_t id);

// PS2HOST_INET_BIND as a dotted address (network order), read once; 0 when unset or not one.
// Outgoing TCP binds to it.
uint32_t InetBindAddress();
// Where UDP and listening sockets bind: PS2HOST_INET_BIND when it is a dotted address (0.0.0.0
// too), else 127.0.0.1, so that by default only this machine reaches the game's ports.
uint32_t InetServeAddress();

// "a.b.c.d:port".
std::string InetAddressText(uint32_t address, uint16_t port);

// "[inet] text" on stderr, always.
void InetLog(const std::string& text);

// The traffic line's text: "what cid N: L bytes", then up to 64 of the bytes with every byte
// outside 32..126 shown as '.'.
std::string InetTrafficText(const char* what, int32_t id, const uint8_t* data, long length);
// Prints the traffic line when PS2HOST_INET_LOG is set (read once).
void InetTraffic(const char* what, int32_t id, const uint8_t* data, long length);

// Guest-given text made safe for a log line: bytes outside 32..126 become '.'.
std::string InetPrintable(const std::string& text);

}  // namespace ps2host::iop
