#include "platform/https_get.h"

#include <windows.h>
#include <winhttp.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/win32/wide_text.h"

namespace ps2host::platform {
namespace {

using win32::Narrow;
using win32::Widen;

constexpr DWORD kBufferBytes = 65536;
constexpr int kMostRedirects = 5;

struct InternetHandle {
  HINTERNET handle = nullptr;
  explicit InternetHandle(HINTERNET h) : handle(h) {}
  ~InternetHandle() {
    if (handle != nullptr) WinHttpCloseHandle(handle);
  }
  InternetHandle(const InternetHandle&) = delete;
  InternetHandle& operator=(const InternetHandle&) = delete;
};

// Ends a request that has made no progress for the time-out, by closing its handle, which makes
// the blocked WinHTTP call fail. WinHTTP's own receive time-out is not honoured everywhere (wine
// waits for the server), and the time-out is to bound any stretch without data.
class IdleWatch final {
 public:
  IdleWatch(InternetHandle* request, int timeoutMs) : request_(request), timeoutMs_(timeoutMs) {
    if (timeoutMs_ > 0) thread_ = std::thread([this] { Run(); });
  }
  ~IdleWatch() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
    if (fired_) request_->handle = nullptr;  // closed already
  }
  IdleWatch(const IdleWatch&) = delete;
  IdleWatch& operator=(const IdleWatch&) = delete;

  void Progress() {
    std::lock_guard lock(mutex_);
    last_ = std::chrono::steady_clock::now();
  }
  // True once the watch closed the request: its handle is gone.
  bool Fired() {
    std::lock_guard lock(mutex_);
    return fired_;
  }

 private:
  void Run() {
    std::unique_lock lock(mutex_);
    const auto limit = std::chrono::milliseconds(timeoutMs_);
    while (!done_) {
      const auto deadline = last_ + limit;
      if (std::chrono::steady_clock::now() >= deadline) {
        fired_ = true;
        WinHttpCloseHandle(request_->handle);
        return;
      }
      changed_.wait_until(lock, deadline);
    }
  }

  InternetHandle* request_;
  int timeoutMs_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
  bool done_ = false;
  bool fired_ = false;
  std::thread thread_;
};

struct Split {
  std::wstring host;
  std::wstring object;  // path and query
  INTERNET_PORT port = 0;
};

bool CrackHttps(const std::string& address, Split* split) {
  const std::wstring wide = Widen(address);
  wchar_t host[256] = {};
  wchar_t path[2048] = {};
  wchar_t extra[2048] = {};
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof(parts);
  parts.lpszHostName = host;
  parts.dwHostNameLength = 256;
  parts.lpszUrlPath = path;
  parts.dwUrlPathLength = 2048;
  parts.lpszExtraInfo = extra;
  parts.dwExtraInfoLength = 2048;
  if (!WinHttpCrackUrl(wide.c_str(), static_cast<DWORD>(wide.size()), 0, &parts)) return false;
  if (parts.nScheme != INTERNET_SCHEME_HTTPS) return false;
  split->host.assign(host, parts.dwHostNameLength);
  split->object.assign(path, parts.dwUrlPathLength);
  split->object.append(extra, parts.dwExtraInfoLength);
  if (split->object.empty()) split->object = L"/";
  split->port = parts.nPort;
  return true;
}

bool QueryText(HINTERNET request, DWORD what, std::wstring* value) {
  DWORD bytes = 0;
  WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &bytes,
                      WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || bytes == 0) return false;
  std::wstring text(bytes / sizeof(wchar_t) + 1, L'\0');
  if (!WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, text.data(), &bytes,
                           WINHTTP_NO_HEADER_INDEX)) {
    return false;
  }
  text.resize(bytes / sizeof(wchar_t));
  *value = text;
  return true;
}

std::string Trimmed(std::string value) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!value.empty() && space(value.back())) value.pop_back();
  size_t start = 0;
  while (start < value.size() && space(value[start])) ++start;
  return value.substr(start);
}

// One request over WinHTTP. The certificate checks are the system's and stay on: a test CA is
// trusted by adding it to the user's Root store, never by turning checks off.
HttpsAnswer OneHop(const HttpsHop& hop, const std::string& address, const HttpsBodyStart& onBody,
                   const HttpsChunk& sink) {
  HttpsAnswer answer;
  Split split;
  if (!CrackHttps(address, &split)) {
    answer.errorCode = ERROR_WINHTTP_UNRECOGNIZED_SCHEME;
    return answer;
  }
  InternetHandle session(WinHttpOpen(Widen(hop.userAgent).c_str(),
                                     WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                     WINHTTP_NO_PROXY_BYPASS, 0));
  if (session.handle == nullptr) {
    // Windows before 8.1 knows no automatic proxy.
    session.handle = WinHttpOpen(Widen(hop.userAgent).c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                 WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  }
  if (session.handle == nullptr) {
    answer.errorCode = static_cast<int>(GetLastError());
    return answer;
  }
  const int timeout = hop.timeoutMs > 0 ? hop.timeoutMs : 0;
  WinHttpSetTimeouts(session.handle, timeout, timeout, timeout, timeout);
  InternetHandle connection(WinHttpConnect(session.handle, split.host.c_str(), split.port, 0));
  InternetHandle request(connection.handle == nullptr
                             ? nullptr
                             : WinHttpOpenRequest(connection.handle, L"GET", split.object.c_str(),
                                                  nullptr, WINHTTP_NO_REFERER,
                                                  WINHTTP_DEFAULT_ACCEPT_TYPES,
                                                  WINHTTP_FLAG_SECURE));
  if (request.handle == nullptr) {
    answer.errorCode = static_cast<int>(GetLastError());
    return answer;
  }
  std::wstring headers;
  for (const std::string& line : hop.headers) headers += Widen(line) + L"\r\n";
  WinHttpSetTimeouts(request.handle, timeout, timeout, timeout, timeout);
  DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  WinHttpSetOption(request.handle, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof(never));
  IdleWatch watch(&request, timeout);
  const auto failure = [&watch]() {
    return watch.Fired() ? ERROR_WINHTTP_TIMEOUT : static_cast<int>(GetLastError());
  };
  if (!WinHttpSendRequest(
          request.handle, headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
          headers.empty() ? 0 : static_cast<DWORD>(-1L), WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
      !WinHttpReceiveResponse(request.handle, nullptr)) {
    answer.errorCode = failure();
    return answer;
  }
  watch.Progress();
  DWORD status = 0;
  DWORD statusBytes = sizeof(status);
  if (!WinHttpQueryHeaders(request.handle, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &statusBytes,
                           WINHTTP_NO_HEADER_INDEX)) {
    answer.errorCode = failure();
    return answer;
  }
  answer.reached = true;
  answer.status = static_cast<long>(status);
  std::wstring location;
  if (QueryText(request.handle, WINHTTP_QUERY_LOCATION, &location)) {
    answer.hasLocation = true;
    answer.location = Trimmed(Narrow(location));
  }
  if (status != 200) return answer;
  std::wstring length;
  if (QueryText(request.handle, WINHTTP_QUERY_CONTENT_LENGTH, &length)) {
    // A length past 2^64 - 1 is no length at all: the body is then bounded by the caller alone.
    uint64_t value = 0;
    for (const wchar_t c : length) {
      if (c < L'0' || c > L'9') break;
      const uint64_t digit = static_cast<uint64_t>(c - L'0');
      if (value > (UINT64_MAX - digit) / 10) {
        value = 0;
        break;
      }
      value = value * 10 + digit;
    }
    answer.contentLength = value;
  }
  answer.bodyStarted = true;
  if (onBody) onBody(answer.contentLength);
  std::unique_ptr<char[]> buffer(new char[kBufferBytes]);
  uint64_t received = 0;
  for (;;) {
    DWORD read = 0;
    if (!WinHttpReadData(request.handle, buffer.get(), kBufferBytes, &read)) {
      answer.errorCode = failure();
      return answer;
    }
    if (read == 0) break;
    watch.Progress();
    received += read;
    if (sink && !sink(buffer.get(), read)) {
      answer.stopped = true;
      return answer;
    }
  }
  // A connection closed before the announced length is a cut download, not a whole one, even
  // where WinHTTP's read reports a plain end.
  if (answer.contentLength != 0 && received != answer.contentLength) {
    answer.errorCode = ERROR_WINHTTP_CONNECTION_ERROR;
    return answer;
  }
  answer.bodyComplete = true;
  return answer;
}

bool IsHttps(const std::string& address) { return address.rfind("https://", 0) == 0; }

}  // namespace

bool SplitHttpsAddress(const std::string& address, std::string* scheme, std::string* host,
                       std::string* pathAndQuery) {
  const std::wstring wide = Widen(address);
  wchar_t schemeText[32] = {};
  wchar_t hostText[256] = {};
  wchar_t path[2048] = {};
  wchar_t extra[2048] = {};
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof(parts);
  parts.lpszScheme = schemeText;
  parts.dwSchemeLength = 32;
  parts.lpszHostName = hostText;
  parts.dwHostNameLength = 256;
  parts.lpszUrlPath = path;
  parts.dwUrlPathLength = 2048;
  parts.lpszExtraInfo = extra;
  parts.dwExtraInfoLength = 2048;
  if (!WinHttpCrackUrl(wide.c_str(), static_cast<DWORD>(wide.size()), 0, &parts)) return false;
  *scheme = Narrow(schemeText, static_cast<int>(parts.dwSchemeLength));
  for (char& c : *scheme) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  *host = Narrow(hostText, static_cast<int>(parts.dwHostNameLength));
  std::string object = Narrow(path, static_cast<int>(parts.dwUrlPathLength));
  if (object.empty()) object = "/";
  *pathAndQuery = object + Narrow(extra, static_cast<int>(parts.dwExtraInfoLength));
  return *scheme == "https";
}

HttpsAnswer GetHttps(const HttpsHop& hop, const HttpsBodyStart& onBody, const HttpsChunk& sink) {
  // Fixed name-to-address pairs (hop.transport->resolve) have no WinHTTP counterpart: the
  // system's resolver answers.
  std::string address = hop.address;
  for (int hops = 0;; ++hops) {
    HttpsAnswer answer = OneHop(hop, address, onBody, sink);
    const bool redirect = answer.reached && answer.status >= 301 && answer.status <= 308 &&
                          answer.hasLocation && !answer.location.empty();
    if (!hop.followRedirects || !redirect) return answer;
    if (hops == kMostRedirects || !IsHttps(answer.location)) {
      answer.errorCode = ERROR_WINHTTP_REDIRECT_FAILED;
      return answer;
    }
    address = answer.location;
  }
}

}  // namespace ps2host::platform
