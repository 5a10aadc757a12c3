#include "platform/https_get.h"

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <string>

#include "platform/shared_library.h"

namespace ps2host::platform {
namespace {

constexpr long kBufferBytes = 65536;
constexpr long kMostRedirects = 5;

constexpr const char* kCurlLibrary = "libcurl.so.4";

// libcurl is opened on the first use: a run that fetches nothing does not load it, its TLS, name
// and directory libraries at start-up.
struct CurlCalls {
  decltype(&curl_global_init) globalInit;
  decltype(&curl_easy_init) easyInit;
  decltype(&curl_easy_cleanup) easyCleanup;
  decltype(&curl_easy_setopt) easySetopt;
  decltype(&curl_easy_perform) easyPerform;
  decltype(&curl_easy_getinfo) easyGetinfo;
  decltype(&curl_easy_header) easyHeader;
  decltype(&curl_slist_append) slistAppend;
  decltype(&curl_slist_free_all) slistFreeAll;
  decltype(&curl_url) url;
  decltype(&curl_url_cleanup) urlCleanup;
  decltype(&curl_url_set) urlSet;
  decltype(&curl_url_get) urlGet;
  decltype(&curl_free) free;
};

// The bound and initialised library, or null with the reason in *error.
const CurlCalls* Curl(std::string* error) {
  static std::string failure;
  static const CurlCalls* const calls = []() -> const CurlCalls* {
    const SharedLibrary* library = SharedLibrary::OpenOnce(kCurlLibrary, &failure);
    if (library == nullptr) return nullptr;
    auto* bound = new CurlCalls();  // kept to the end of the run, as the library is
    const bool complete = library->Bind(bound->globalInit, "curl_global_init", &failure) &&
                          library->Bind(bound->easyInit, "curl_easy_init", &failure) &&
                          library->Bind(bound->easyCleanup, "curl_easy_cleanup", &failure) &&
                          library->Bind(bound->easySetopt, "curl_easy_setopt", &failure) &&
                          library->Bind(bound->easyPerform, "curl_easy_perform", &failure) &&
                          library->Bind(bound->easyGetinfo, "curl_easy_getinfo", &failure) &&
                          library->Bind(bound->easyHeader, "curl_easy_header", &failure) &&
                          library->Bind(bound->slistAppend, "curl_slist_append", &failure) &&
                          library->Bind(bound->slistFreeAll, "curl_slist_free_all", &failure) &&
                          library->Bind(bound->url, "curl_url", &failure) &&
                          library->Bind(bound->urlCleanup, "curl_url_cleanup", &failure) &&
                          library->Bind(bound->urlSet, "curl_url_set", &failure) &&
                          library->Bind(bound->urlGet, "curl_url_get", &failure) &&
                          library->Bind(bound->free, "curl_free", &failure);
    if (!complete) {
      delete bound;
      return nullptr;
    }
    bound->globalInit(CURL_GLOBAL_DEFAULT);
    return bound;
  }();
  if (calls == nullptr && error != nullptr) *error = failure;
  return calls;
}

struct Transfer {
  const CurlCalls* api = nullptr;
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
  transfer.api->easyGetinfo(transfer.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  answer.contentLength = length > 0 ? static_cast<uint64_t>(length) : 0;
  if (*transfer.onBody) (*transfer.onBody)(answer.contentLength);
}

size_t OnData(char* bytes, size_t size, size_t count, void* context) {
  auto& transfer = *static_cast<Transfer*>(context);
  long status = 0;
  transfer.api->easyGetinfo(transfer.curl, CURLINFO_RESPONSE_CODE, &status);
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
  const CurlCalls* const api = Curl(nullptr);
  if (api == nullptr) return false;
  std::unique_ptr<CURLU, void (*)(CURLU*)> url(api->url(), api->urlCleanup);
  if (!url || api->urlSet(url.get(), CURLUPART_URL, address.c_str(), 0) != CURLUE_OK) return false;
  auto part = [api, &url](CURLUPart which, std::string* out) {
    char* text = nullptr;
    if (api->urlGet(url.get(), which, &text, 0) != CURLUE_OK) return false;
    *out = text;
    api->free(text);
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
  HttpsAnswer answer;
  const CurlCalls* const api = Curl(&answer.failure);
  if (api == nullptr) {
    answer.errorCode = CURLE_FAILED_INIT;
    return answer;
  }
  CurlPtr curl(api->easyInit(), api->easyCleanup);
  if (!curl) {
    answer.errorCode = CURLE_FAILED_INIT;
    return answer;
  }
  ListPtr headers(nullptr, api->slistFreeAll);
  for (const std::string& line : hop.headers) {
    curl_slist* grown = api->slistAppend(headers.get(), line.c_str());
    if (grown == nullptr) {
      answer.errorCode = CURLE_OUT_OF_MEMORY;
      return answer;
    }
    headers.release();
    headers.reset(grown);
  }
  ListPtr resolve(nullptr, api->slistFreeAll);
  if (hop.transport != nullptr) {
    for (const std::string& pair : hop.transport->resolve) {
      curl_slist* grown = api->slistAppend(resolve.get(), pair.c_str());
      if (grown == nullptr) continue;
      resolve.release();
      resolve.reset(grown);
    }
  }
  Transfer transfer;
  transfer.api = api;
  transfer.curl = curl.get();
  transfer.idleLimitNs = static_cast<int64_t>(hop.timeoutMs) * 1000000;
  transfer.onBody = &onBody;
  transfer.sink = &sink;
  transfer.answer = &answer;
  transfer.stop = hop.stop;
  CURL* c = curl.get();
  api->easySetopt(c, CURLOPT_URL, hop.address.c_str());
  api->easySetopt(c, CURLOPT_PROTOCOLS_STR, "https");
  api->easySetopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  api->easySetopt(c, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  api->easySetopt(c, CURLOPT_USERAGENT, hop.userAgent.c_str());
  api->easySetopt(c, CURLOPT_HTTPHEADER, headers.get());
  api->easySetopt(c, CURLOPT_BUFFERSIZE, kBufferBytes);
  api->easySetopt(c, CURLOPT_NOSIGNAL, 1L);
  api->easySetopt(c, CURLOPT_FOLLOWLOCATION, hop.followRedirects ? 1L : 0L);
  api->easySetopt(c, CURLOPT_MAXREDIRS, kMostRedirects);
  // The time-out bounds the connect and any stretch without data, never a whole long download.
  api->easySetopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(hop.timeoutMs));
  api->easySetopt(c, CURLOPT_NOPROGRESS, 0L);
  api->easySetopt(c, CURLOPT_XFERINFOFUNCTION, &OnProgress);
  api->easySetopt(c, CURLOPT_XFERINFODATA, &transfer);
  api->easySetopt(c, CURLOPT_WRITEFUNCTION, &OnData);
  api->easySetopt(c, CURLOPT_WRITEDATA, &transfer);
  if (hop.transport != nullptr && !hop.transport->extraCaFile.empty()) {
    api->easySetopt(c, CURLOPT_CAINFO, hop.transport->extraCaFile.c_str());
  }
  if (resolve) api->easySetopt(c, CURLOPT_RESOLVE, resolve.get());

  const CURLcode result = api->easyPerform(c);
  api->easyGetinfo(c, CURLINFO_RESPONSE_CODE, &answer.status);
  answer.reached = answer.status != 0;
  curl_header* location = nullptr;
  if (api->easyHeader(c, "Location", 0, CURLH_HEADER, -1, &location) == CURLHE_OK) {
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
