#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ps2host::platform {

// Who a client trusts and where names lead. The shipped program uses the system's certificate
// store and name lookup alone; only tests add a CA file and fixed name-to-address pairs.
struct HttpsTransport {
  std::string extraCaFile;
  std::vector<std::string> resolve;  // "host:port:address", as curl takes them
};

// One GET of an https address: a single hop, whose redirect the caller decides on, or (with
// followRedirects) up to five https-only hops followed by the transport itself.
struct HttpsHop {
  std::string address;
  std::string userAgent;
  std::vector<std::string> headers;  // "Name: value"
  int timeoutMs = 0;                 // bounds the connect and any stretch without data
  bool followRedirects = false;
  const HttpsTransport* transport = nullptr;
  // Ends the transfer once set (may be null); tested also while no data comes, about once a
  // second, so that a stalled answer can be given up at once.
  const std::atomic<bool>* stop = nullptr;
};

struct HttpsAnswer {
  bool reached = false;  // a status line arrived
  int errorCode = 0;     // the transport's code of the failure (0: none)
  std::string failure;   // why no transfer could start (the HTTPS library missing)
  long status = 0;
  bool hasLocation = false;  // a Location header was there (its value may be empty)
  std::string location;
  uint64_t contentLength = 0;  // 0 when not announced
  bool bodyStarted = false;    // the 200 answer's body was being read
  bool bodyComplete = false;   // ... and read to its end
  bool stopped = false;        // the sink (or the cancel test) ended the transfer
};

// Called with the announced length once a 200 answer's body begins (also for an empty body).
using HttpsBodyStart = std::function<void(uint64_t contentLength)>;
// Chunks of at most 64 KiB of a 200 answer's body; false stops the transfer.
using HttpsChunk = std::function<bool(const char* bytes, size_t count)>;

// Runs the hop; only a 200 answer's body reaches the sink. The answer says how it went.
HttpsAnswer GetHttps(const HttpsHop& hop, const HttpsBodyStart& onBody, const HttpsChunk& sink);

// The parts of an address: false unless it parses with scheme https; host, path and the query
// (with its '?') as written.
bool SplitHttpsAddress(const std::string& address, std::string* scheme, std::string* host,
                       std::string* pathAndQuery);

}  // namespace ps2host::platform
