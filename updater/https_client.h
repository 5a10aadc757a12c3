#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/https_get.h"

namespace ks2::updater {

using LengthCallback = std::function<void(uint64_t length)>;
using ChunkSink = std::function<bool(const char* bytes, size_t count)>;

// Where the releases API is and whom the clients trust. The program's own is the build's API base
// with the system's certificates; tests point one at a loopback server.
struct TransportConfig {
  std::string apiBase;  // "https://host[:port]"
  ps2host::platform::HttpsTransport https;
};
const TransportConfig& DefaultTransport();
// The host that may receive the bearer token (compared exactly, letter case included).
std::string ApiHost(const TransportConfig& transport);

// PS2HOST_GITHUB_TOKEN unchanged, or empty.
std::string GithubToken();

// The launcher's client: one GET of an https address, its body handed to the sink chunk by chunk.
// Redirects are followed by hand (at most five), the token goes only to the API host, and the
// cancel flag (may be null) is tested before every chunk. False with one sentence in error.
bool HttpsGet(const std::string& address, const std::string& userAgent, int timeoutMs,
              bool apiRequest, const std::atomic<bool>* cancel, const LengthCallback& onLength,
              const ChunkSink& sink, std::string& error, const std::string& token,
              int redirectDepth, const TransportConfig& transport = DefaultTransport());

// Opens an https address in the user's browser; false when it is not one or cannot be handed on.
bool OpenInBrowser(const std::string& address);

}  // namespace ks2::updater

namespace ps2host::updater_startup {

// The start-up check's client: the launcher's design without a cancel flag or the address's
// prefix test, its messages in lower-case fragments, and with no token the transport follows
// redirects itself.
bool HttpsGet(const std::string& address, const std::string& userAgent, int timeoutMs,
              bool apiRequest, const ks2::updater::LengthCallback& onLength,
              const ks2::updater::ChunkSink& sink, std::string& error, const std::string& token,
              int redirectDepth,
              const ks2::updater::TransportConfig& transport = ks2::updater::DefaultTransport());

}  // namespace ps2host::updater_startup
