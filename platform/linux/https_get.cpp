#include "platform/https_get.h"

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <mutex>

namespace ps2host::platform {
namespace {

constexpr long kBufferBytes = 65536;
constexpr long kMostRedirects = 5;

void InitCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
  CURL* curl = nullptr;
  int64_t idleLimitNs = 0;
  curl_off_t lastReceived = -1;
  std::chrono::steady_clock::time_point lastProgress = std::chrono::steady_clock::now();
  const HttpsBodyStart* onBody = nullptr;
  const HttpsChunk* sink = nullptr;
  HttpsAnswer* answer = nullptr;
  const std::atomic<bool>* stop = nullptr;
};

void StartBody(Transfer& transfer) {
  HttpsAnswer& answer = *transfer.answer;
  if (answer.bodyStarted) return;
  answer.bodyStarted = true;
  curl_off_t length = -1;
  curl_easy_getinfo(transfer.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  answer.contentLength = length > 0 ? static_cast<uint64_t>(length) : 0;
  if (*transfer.onBody) (*transfer.onBody)(answer.contentLength);
}

size_t OnData(char* bytes, size_t size, size_t count, void* context) {
  auto& transfer = *static_cast<Transfer*>(context);
  long status = 0;
  curl_easy_getinfo(transfer.curl, CURLINFO_RESPONSE_CODE, &status);
  // Only a 200 answer's body is wanted; any other answer ends here with its status.
  if (status != 200) return 0;
  StartBody(transfer);
  const size_t length = size * count;
  if (!(*transfer.sink)(bytes, length)) {
    transfer.answer->stopped = true;
    return 0;
  }
  return length;
}

// Ends a transfer that has received nothing for longer than the time-out (the connect has its own
// limit); a slow download that keeps moving is never cut.
int OnProgress(void* context, curl_off_t, curl_off_t received, curl_off_t, curl_off_t) {
  auto& transfer = *static_cast<Transfer*>(context);
  if (transfer.stop != nullptr && transfer.stop->load()) {
    transfer.answer->stopped = true;
    return 1;
  }
  const auto now = std::chrono::steady_clock::now();
  if (received != transfer.lastReceived) {
    transfer.lastReceived = received;
    transfer.lastProgress = now;
    return 0;
  }
  const auto idle =
      std::chrono::duration_cast<std::chrono::nanoseconds>(now - transfer.lastProgress);
  return idle.count() > transfer.idleLimitNs ? 1 : 0;
}

std::string Trimmed(const char* text) {
  std::string value = text != nullptr ? text : "";
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!value.empty() && space(value.back())) value.pop_back();
  size_t start = 0;
  while (start < value.size() && space(value[start])) ++start;
  return value.substr(start);
}

using CurlPtr = std::unique_ptr<CURL, void (*)(CURL*)>;
using ListPtr = std::unique_ptr<curl_slist, void (*)(curl_slist*)>;

}  // namespace

bool SplitHttpsAddress(const std::string& address, std::string* scheme, std::string* host,
                       std::string* pathAndQuery) {
  std::unique_ptr<CURLU, void (*)(CURLU*)> url(curl_url(), &curl_url_cleanup);
  if (!url || curl_url_set(url.get(), CURLUPART_URL, address.c_str(), 0) != CURLUE_OK) return false;
  auto part = [&url](CURLUPart which, std::string* out) {
    char* text = nullptr;
    if (curl_url_get(url.get(), which, &text, 0) != CURLUE_OK) return false;
    *out = text;
    curl_free(text);
    return true;
  };
  std::string path;
  std::string query;
  if (!part(CURLUPART_SCHEME, scheme) || !part(CURLUPART_HOST, host) ||
      !part(CURLUPART_PATH, &path)) {
    return false;
  }
  if (part(CURLUPART_QUERY, &query)) path += "?" + query;
  *pathAndQuery = path;
  return *scheme == "https";
}

HttpsAnswer GetHttps(const HttpsHop& hop, const HttpsBodyStart& onBody, const HttpsChunk& sink) {
  InitCurlOnce();
  HttpsAnswer answer;
  CurlPtr curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) {
    answer.errorCode = CURLE_FAILED_INIT;
    return answer;
  }
  ListPtr headers(nullptr, &curl_slist_free_all);
  for (const std::string& line : hop.headers) {
    curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
    if (grown == nullptr) {
      answer.errorCode = CURLE_OUT_OF_MEMORY;
      return answer;
    }
    headers.release();
    headers.reset(grown);
  }
  ListPtr resolve(nullptr, &curl_slist_free_all);
  if (hop.transport != nullptr) {
    for (const std::string& pair : hop.transport->resolve) {
      curl_slist* grown = curl_slist_append(resolve.get(), pair.c_str());
      if (grown == nullptr) continue;
      resolve.release();
      resolve.reset(grown);
    }
  }
  Transfer transfer;
  transfer.curl = curl.get();
  transfer.idleLimitNs = static_cast<int64_t>(hop.timeoutMs) * 1000000;
  transfer.onBody = &onBody;
  transfer.sink = &sink;
  transfer.answer = &answer;
  transfer.stop = hop.stop;
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, hop.address.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(c, CURLOPT_USERAGENT, hop.userAgent.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, kBufferBytes);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, hop.followRedirects ? 1L : 0L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, kMostRedirects);
  // The time-out bounds the connect and any stretch without data, never a whole long download.
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(hop.timeoutMs));
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &OnProgress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &OnData);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
  if (hop.transport != nullptr && !hop.transport->extraCaFile.empty()) {
    curl_easy_setopt(c, CURLOPT_CAINFO, hop.transport->extraCaFile.c_str());
  }
  if (resolve) curl_easy_setopt(c, CURLOPT_RESOLVE, resolve.get());

  const CURLcode result = curl_easy_perform(c);
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &answer.status);
  answer.reached = answer.status != 0;
  curl_header* location = nullptr;
  if (curl_easy_header(c, "Location", 0, CURLH_HEADER, -1, &location) == CURLHE_OK) {
    answer.hasLocation = true;
    answer.location = Trimmed(location->value);
  }
  if (result == CURLE_OK) {
    if (answer.status == 200) {
      StartBody(transfer);
      answer.bodyComplete = true;
    }
    return answer;
  }
  // Ending the transfer on a status other than 200 is no failure of the transport.
  if (result == CURLE_WRITE_ERROR && !answer.stopped) return answer;
  answer.errorCode = static_cast<int>(result);
  return answer;
}

}  // namespace ps2host::platform
