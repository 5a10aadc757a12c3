#include "updater/https_client.h"

#include <vector>

#include "platform/crash_launch.h"
#include "platform/process.h"
#include "ks2_release_api.h"

namespace ks2::updater {
namespace {

constexpr int kMostRedirects = 5;
constexpr size_t kMostLocationBytes = 4095;

// What differs between the two front ends' clients.
struct Flavour {
  bool launcher;
};

std::string Code(int code) { return std::to_string(static_cast<unsigned>(code)); }

bool Fail(std::string& error, const std::string& message) {
  error = message;
  return false;
}

bool PassesAddressCheck(const std::string& address) {
  if (address.size() < 9 || address.compare(0, 8, "https://") != 0) return false;
  return address.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

bool Get(const Flavour& flavour, const std::string& address, const std::string& userAgent,
         int timeoutMs, bool apiRequest, const std::atomic<bool>* cancel,
         const LengthCallback& onLength, const ChunkSink& sink, std::string& error,
         const std::string& token, int redirectDepth, const TransportConfig& transport) {
  const bool launcher = flavour.launcher;
  if (launcher && !PassesAddressCheck(address)) return Fail(error, "Refused non-HTTPS URL.");
  std::string scheme, host, path;
  if (!ps2host::platform::SplitHttpsAddress(address, &scheme, &host, &path)) {
    return Fail(error, launcher ? "Invalid HTTPS address." : "not an https address: " + address);
  }
  ps2host::platform::HttpsHop hop;
  hop.address = address;
  hop.userAgent = userAgent;
  hop.timeoutMs = timeoutMs;
  hop.transport = &transport.https;
  hop.stop = cancel;
  if (apiRequest) {
    hop.headers = {"Accept: application/vnd.github+json", "X-GitHub-Api-Version: 2022-11-28"};
  } else {
    hop.headers = {"Accept: application/octet-stream"};
  }
  if (!token.empty() && host == ApiHost(transport)) {
    hop.headers.push_back("Authorization: Bearer " + token);
  }
  // The start-up client without a token leaves redirects to the transport.
  const bool byHand = launcher || !token.empty();
  hop.followRedirects = !byHand;

  bool cancelled = false;
  bool sinkRefused = false;
  const ps2host::platform::HttpsAnswer answer = ps2host::platform::GetHttps(
      hop,
      [&](uint64_t length) {
        if (onLength) onLength(length);
      },
      [&](const char* bytes, size_t count) {
        if (cancel != nullptr && cancel->load()) {
          cancelled = true;
          return false;
        }
        if (!sink(bytes, count)) {
          sinkRefused = true;
          return false;
        }
        return true;
      });
  // A cancel seen while the answer stalled ends the transfer from the transport's side.
  if (cancelled || (answer.stopped && cancel != nullptr && cancel->load())) {
    return Fail(error, "Download cancelled.");
  }
  if (sinkRefused) {
    // A reason the sink wrote itself (a failed disk write) stays.
    if (error.empty()) error = launcher ? "Download stopped." : "stopped";
    return false;
  }
  if (!answer.failure.empty()) {
    return Fail(error, launcher ? "Could not reach " + host + " (" + answer.failure + ")."
                                : "no answer from " + host + " (" + answer.failure + ")");
  }
  if (!answer.reached) {
    return Fail(error, launcher ? "Could not reach " + host + " (" + Code(answer.errorCode) + ")."
                                : "no answer from " + host + " (" + Code(answer.errorCode) + ")");
  }
  if (answer.bodyStarted && !answer.bodyComplete) {
    return Fail(error, launcher ? "Download interrupted (" + Code(answer.errorCode) + ")."
                                : "the download stopped (" + Code(answer.errorCode) + ")");
  }
  const std::string statusMessage =
      launcher ? host + " returned HTTP " + std::to_string(answer.status) + "."
               : host + " answered " + std::to_string(answer.status);
  if (byHand && answer.status >= 301 && answer.status <= 308 && answer.hasLocation &&
      !answer.location.empty() && answer.location.size() <= kMostLocationBytes) {
    if (redirectDepth >= kMostRedirects) {
      return Fail(error, launcher ? "Too many HTTP redirects." : "too many redirects");
    }
    return Get(flavour, answer.location, userAgent, timeoutMs, apiRequest, cancel, onLength, sink,
               error, token, redirectDepth + 1, transport);
  }
  if (answer.status != 200 || answer.errorCode != 0) {
    if (answer.status == 200) {
      return Fail(error, launcher ? "Could not reach " + host + " (" + Code(answer.errorCode) + ")."
                                  : "no answer from " + host + " (" + Code(answer.errorCode) + ")");
    }
    return Fail(error, statusMessage);
  }
  return true;
}

}  // namespace

const TransportConfig& DefaultTransport() {
  static const TransportConfig transport{kReleaseApiBase, {}};
  return transport;
}

std::string ApiHost(const TransportConfig& transport) {
  std::string scheme, host, path;
  if (!ps2host::platform::SplitHttpsAddress(transport.apiBase + "/", &scheme, &host, &path)) {
    return {};
  }
  return host;
}

std::string GithubToken() {
  std::string token;
  ps2host::platform::GetEnvironment("PS2HOST_GITHUB_TOKEN", &token);
  return token;
}

bool HttpsGet(const std::string& address, const std::string& userAgent, int timeoutMs,
              bool apiRequest, const std::atomic<bool>* cancel, const LengthCallback& onLength,
              const ChunkSink& sink, std::string& error, const std::string& token,
              int redirectDepth, const TransportConfig& transport) {
  return Get(Flavour{true}, address, userAgent, timeoutMs, apiRequest, cancel, onLength, sink,
             error, token, redirectDepth, transport);
}

bool OpenInBrowser(const std::string& address) {
  if (!PassesAddressCheck(address)) return false;
  return ps2host::platform::OpenWithDesktop(address);
}

}  // namespace ks2::updater

namespace ps2host::updater_startup {

bool HttpsGet(const std::string& address, const std::string& userAgent, int timeoutMs,
              bool apiRequest, const ks2::updater::LengthCallback& onLength,
              const ks2::updater::ChunkSink& sink, std::string& error, const std::string& token,
              int redirectDepth, const ks2::updater::TransportConfig& transport) {
  return ks2::updater::Get(ks2::updater::Flavour{false}, address, userAgent, timeoutMs, apiRequest,
                           nullptr, onLength, sink, error, token, redirectDepth, transport);
}

}  // namespace ps2host::updater_startup
