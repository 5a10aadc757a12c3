/*
 * Asks the GitHub releases API for a program's releases and decides which one, if any, is an
 * update. It serves two front ends with rules of their own: the launcher's, which orders
 * pre-releases and may name a release without a package, and the start-up check's, which compares
 * numbers alone and passes over releases without one. In both, a fetching function hands the JSON
 * text to a reading function that can also be called by itself. The launcher's install comes back
 * here for the package's expected digest. Nothing is kept between calls.
 */
#include "updater/release_check.h"

#include <chrono>
#include <cstdlib>
#include <limits>
#include <thread>

#include "platform/process.h"
#include "updater/json_reader.h"
#include "updater/text_functions.h"
#include "updater/update_package.h"

namespace ks2::updater {
namespace {

constexpr size_t kListLimit = 8388608;
constexpr size_t kChecksumLimit = 1048576;
constexpr int kListTimeoutMs = 8000;
constexpr int kChecksumTimeoutMs = 10000;

constexpr const char* kChecksumAsset = "SHA256SUMS.txt";

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A run of digits as a number that stops growing at the type's largest value: an absurdly long
// version part ranks above every shorter one instead of wrapping.
template <typename Number>
Number ReadSaturated(const std::string& text, size_t& i) {
  Number value = 0;
  const Number most = std::numeric_limits<Number>::max();
  for (; i < text.size() && IsDigit(text[i]); ++i) {
    const auto digit = static_cast<Number>(text[i] - '0');
    // The test comes before the multiplication, so the sum cannot overflow. If the largest value
    // were 255, then 25 followed by 5 gives 255 exactly, while 25 followed by 6 fails the test (25
    // > 24) and gives 255 as well. Once at the top, the value stays there while the remaining
    // digits are consumed.
    value = value > (most - digit) / 10 ? most : static_cast<Number>(value * 10 + digit);
  }
  return value;
}

// Collects a body in memory. *ok carries the transfer's result, and the text returned after a
// failure may be partial, so callers must look at ok first.
std::string Fetch(const std::string& address, const std::string& userAgent, int timeoutMs,
                  bool apiRequest, const std::atomic<bool>* cancel, size_t limit,
                  std::string* error, bool* ok, const TransportConfig& transport) {
  std::string body;
  *ok = HttpsGet(
      address, userAgent, timeoutMs, apiRequest, cancel, {},
      [&body, limit](const char* bytes, size_t count) {
        // The block is added before the size is tested, so the body can pass the limit by part of
        // one block. A body that reaches the limit exactly is stopped too.
        body.append(bytes, count);
        return body.size() < limit;
      },
      *error, GithubToken(), 0, transport);
  return body;
}

// One piece of a pre-release suffix: number is meaningful when numeric is set, text otherwise.
struct VersionIdentifier {
  bool numeric = false;
  uint64_t number = 0;
  std::string text;
};

struct ParsedVersion {
  std::vector<uint64_t> parts;
  std::string suffix;
};

// Turns "1.2.3-rc.1+b7" into the parts 1, 2, 3 and the suffix "rc.1". Reading stops at the first
// thing that is not a number, so "1.x" has the single part 1, and a text without leading digits
// has no parts and compares like 0.
ParsedVersion ParseVersion(const std::string& raw) {
  std::string text = NormalizeVersion(raw);
  // The build part is cut off first, since it may contain a dash: "1.0+a-b" must not get the
  // suffix "b".
  const size_t plus = text.find('+');
  if (plus != std::string::npos) text.resize(plus);
  ParsedVersion parsed;
  const size_t dash = text.find('-');
  const std::string head = dash == std::string::npos ? text : text.substr(0, dash);
  if (dash != std::string::npos) parsed.suffix = text.substr(dash + 1);
  size_t i = 0;
  while (i < head.size() && IsDigit(head[i])) {
    parsed.parts.push_back(ReadSaturated<uint64_t>(head, i));
    if (i >= head.size() || head[i] != '.') break;
    ++i;
  }
  return parsed;
}

// Splits at separators and also where letters and digits meet, so "rc10", "rc.10" and "RC-10" all
// give "rc" and 10. Empty pieces vanish, and each pass moves i forward, so the loop ends.
std::vector<VersionIdentifier> SplitPrerelease(const std::string& suffix) {
  std::vector<VersionIdentifier> identifiers;
  size_t i = 0;
  while (i < suffix.size()) {
    const char c = suffix[i];
    if (c == '-' || c == '.' || c == '_') {
      ++i;
      continue;
    }
    VersionIdentifier identifier;
    if (IsDigit(c)) {
      identifier.numeric = true;
      identifier.number = ReadSaturated<uint64_t>(suffix, i);
    } else {
      while (i < suffix.size() && !IsDigit(suffix[i]) && suffix[i] != '-' && suffix[i] != '.' &&
             suffix[i] != '_') {
        identifier.text.push_back(suffix[i++]);
      }
      identifier.text = ToLower(identifier.text);
    }
    identifiers.push_back(std::move(identifier));
  }
  return identifiers;
}

// Expects lower-case text, which SplitPrerelease provides. Unknown words share the highest rank.
int PrereleaseRank(const std::string& text) {
  if (text == "dev") return 0;
  if (text == "a" || text == "alpha") return 1;
  if (text == "b" || text == "beta") return 2;
  if (text == "rc") return 3;
  return 4;
}

template <typename T>
int Order(const T& a, const T& b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

// A number ranks below a word in the same place. Words of equal rank are ordered by their text, so
// "preview" comes before "test".
int CompareIdentifiers(const VersionIdentifier& a, const VersionIdentifier& b) {
  if (a.numeric && b.numeric) return Order(a.number, b.number);
  if (a.numeric != b.numeric) return a.numeric ? -1 : 1;
  const int rank = Order(PrereleaseRank(a.text), PrereleaseRank(b.text));
  return rank != 0 ? rank : Order(a.text, b.text);
}

}  // namespace

std::string UserAgent(const Config& config) {
  return (config.shortName.empty() ? "ks2" : config.shortName) + "/" +
         (config.version.empty() ? "0.0.0" : config.version) + " (Vesklin Quenlo Updater)";
}

std::string InstalledVersion(const Config& config) {
  std::string test;
  // A variable that is set but empty counts as not set.
  if (ps2host::platform::GetEnvironment("PS2HOST_TEST_VERSION", &test) && !test.empty()) {
    return NormalizeVersion(test);
  }
  return NormalizeVersion(config.version);
}

int CompareVersions(const std::string& a, const std::string& b) {
  const ParsedVersion left = ParseVersion(a);
  const ParsedVersion right = ParseVersion(b);
  const size_t length = std::max(left.parts.size(), right.parts.size());
  for (size_t i = 0; i < length; ++i) {
    // Missing parts count as 0, so "1.2" and "1.2.0" are the same version.
    const uint64_t x = i < left.parts.size() ? left.parts[i] : 0;
    const uint64_t y = i < right.parts.size() ? right.parts[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  // With equal numbers, a version without a suffix is the finished one and ranks above its
  // pre-releases: "1.0" is newer than "1.0-rc.1".
  if (left.suffix.empty() || right.suffix.empty()) {
    if (left.suffix.empty() && right.suffix.empty()) return 0;
    return left.suffix.empty() ? 1 : -1;
  }
  const std::vector<VersionIdentifier> x = SplitPrerelease(left.suffix);
  const std::vector<VersionIdentifier> y = SplitPrerelease(right.suffix);
  for (size_t i = 0; i < std::min(x.size(), y.size()); ++i) {
    const int order = CompareIdentifiers(x[i], y[i]);
    if (order != 0) return order;
  }
  // When the common identifiers agree, the longer list is newer: "beta" comes before "beta.1".
  // Before that, "rc.2" and "rc.10" are told apart as the numbers 2 and 10.
  return Order(x.size(), y.size());
}

CheckResult CheckForUpdates(const Config& config, const TransportConfig& transport) {
  CheckResult result;
  // Filled in first so that the error returns below also carry the running version.
  result.currentVersion = InstalledVersion(config);
  if (config.repository.empty() || config.assetPrefix.empty()) {
    result.error = "GitHub repository is not configured.";
    return result;
  }
  std::string error;
  bool fetched = false;
  const std::string body = Fetch(
      transport.apiBase + "/repos/" + config.repository + "/releases?per_page=20",
      UserAgent(config), kListTimeoutMs, true, nullptr, kListLimit, &error, &fetched, transport);
  if (!fetched) {
    result.error = error.empty() ? "Could not reach GitHub." : error;
    return result;
  }
  return ReadReleaseList(config, body);
}

CheckResult ReadReleaseList(const Config& config, const std::string& body) {
  CheckResult result;
  result.currentVersion = InstalledVersion(config);
  JsonValue root;
  if (!ParseJson(body, kLauncherJson, &root) || root.kind != JsonKind::Array) {
    result.error = "GitHub returned an unexpected response.";
    return result;
  }
  // Set once the answer is a list, even an empty one; found then tells whether it held a usable
  // release.
  result.ok = true;
  bool haveNewest = false;
  bool havePackaged = false;
  ReleaseInfo newest;
  ReleaseInfo packaged;
  for (const JsonValue& item : root.items) {
    // Get gives a null value for a missing key, whose boolean is false and whose items are empty.
    // The loop therefore needs no separate tests for absent fields.
    if (item.Get("draft").boolean) continue;
    const JsonValue& tag = item.Get("tag_name");
    if (tag.kind != JsonKind::String) continue;
    ReleaseInfo release;
    release.tag = tag.text;
    release.version = NormalizeVersion(tag.text);
    if (release.version.empty()) continue;
    const JsonValue& name = item.Get("name");
    release.name = name.kind == JsonKind::String ? name.text : release.tag;
    const auto text = [&item](const char* key) {
      const JsonValue& value = item.Get(key);
      return value.kind == JsonKind::String ? value.text : std::string();
    };
    release.pageUrl = text("html_url");
    release.publishedAt = text("published_at");
    release.notes = text("body");
    release.prerelease = item.Get("prerelease").boolean;
    // The package must have exactly this name, so a release whose assets are named otherwise
    // counts as having no package.
    const std::string packageName =
        config.assetPrefix + "-" + NormalizeVersion(release.version) + kPackageSuffix;
    for (const JsonValue& asset : item.Get("assets").items) {
      const JsonValue& assetName = asset.Get("name");
      const JsonValue& download = asset.Get("browser_download_url");
      if (assetName.kind != JsonKind::String || download.kind != JsonKind::String) continue;
      const JsonValue& api = asset.Get("url");
      // The checksum list and the package may come in either order, so both are picked up in one
      // pass over the assets.
      if (assetName.text == kChecksumAsset) {
        release.checksumsUrl = download.text;
        if (api.kind == JsonKind::String) release.checksumsApiUrl = api.text;
      }
      if (assetName.text != packageName) continue;
      release.assetName = assetName.text;
      release.downloadUrl = download.text;
      if (api.kind == JsonKind::String) release.apiUrl = api.text;
      const JsonValue& size = asset.Get("size");
      if (size.kind == JsonKind::Number && size.number > 0) {
        // Converting a double beyond the range of uint64_t is undefined, so values from 1.8e19, a
        // little below that range's end, are set to the largest size. A missing, zero or negative
        // size stays 0, meaning unknown.
        release.size = size.number >= 1.8e19 ? UINT64_MAX : static_cast<uint64_t>(size.number);
      }
      const JsonValue& digest = asset.Get("digest");
      if (digest.kind == JsonKind::String && digest.text.size() >= 7 &&
          digest.text.compare(0, 7, "sha256:") == 0) {
        // Lower-cased as in FindChecksum, so a digest has the same form from either source. A bare
        // "sha256:" leaves it empty, and the checksum list is then asked.
        release.sha256 = ToLower(digest.text.substr(7));
      }
    }
    // Only a strictly newer release takes the place, so of two equal versions the one listed first
    // stays.
    if (!haveNewest || CompareVersions(release.version, newest.version) == 1) {
      newest = release;
      haveNewest = true;
    }
    if (!release.assetName.empty() && !release.downloadUrl.empty() &&
        (!havePackaged || CompareVersions(release.version, packaged.version) == 1)) {
      packaged = release;
      havePackaged = true;
    }
  }
  if (havePackaged) {
    // The packaged release wins unless a newer one exists. With 1.4 packaged and 1.5 without a
    // package, latest is 1.5 with an empty assetName, and Install answers that there is no package
    // for the platform.
    result.latest = CompareVersions(packaged.version, newest.version) == -1 ? std::move(newest)
                                                                            : std::move(packaged);
    result.found = true;
  } else if (haveNewest) {
    result.latest = std::move(newest);
    result.found = true;
  }
  if (result.found) {
    result.updateAvailable = CompareVersions(result.latest.version, result.currentVersion) == 1;
  }
  return result;
}

std::string FetchExpectedSha256(const Config& config, const ReleaseInfo& release,
                                const std::atomic<bool>& cancel, const TransportConfig& transport) {
  // The asset's own digest needs no further request. Otherwise the list is fetched, through its
  // API address when there is a token.
  if (!release.sha256.empty()) return release.sha256;
  if (release.checksumsUrl.empty()) return {};
  const std::string address = !release.checksumsApiUrl.empty() && !GithubToken().empty()
                                  ? release.checksumsApiUrl
                                  : release.checksumsUrl;
  std::string error;
  bool fetched = false;
  const std::string list = Fetch(address, UserAgent(config), kChecksumTimeoutMs, false, &cancel,
                                 kChecksumLimit, &error, &fetched, transport);
  if (!fetched) return {};
  return FindChecksum(list, release.assetName);
}

std::string FindChecksum(const std::string& list, const std::string& fileName) {
  size_t start = 0;
  while (start < list.size()) {
    size_t end = list.find('\n', start);
    if (end == std::string::npos) end = list.size();
    const std::string line = Trim(list.substr(start, end - start));
    start = end + 1;
    // The shortest useful line has 64 digits, one blank and a name of one character, which makes
    // 66. It also makes the fixed positions below valid to read.
    if (line.size() < 66) continue;
    const std::string digest = ToLower(line.substr(0, 64));
    if (digest.find_first_not_of("0123456789abcdef") != std::string::npos) continue;
    if (line[64] != ' ' && line[64] != '\t') continue;
    std::string file = Trim(line.substr(65));
    // The binary-mode star stands before the path, so it must be removed first: "*./a.zip" becomes
    // "./a.zip" and then "a.zip".
    if (!file.empty() && file[0] == '*') file.erase(0, 1);
    if (file.size() > 1 && file.compare(0, 2, "./") == 0) file.erase(0, 2);
    if (file == fileName) return digest;
  }
  return {};
}

}  // namespace ks2::updater

namespace ps2host::updater_startup {
namespace {

constexpr size_t kListLimit = 8388608;
constexpr int kListTimeoutMs = 4000;

std::string DropOneV(const std::string& text) {
  return !text.empty() && (text[0] == 'v' || text[0] == 'V') ? text.substr(1) : text;
}

// A version the start-up check can safely join into the package's file name: no folder steps.
bool SafeInFileName(const std::string& version) {
  return version.find_first_of("/\\") == std::string::npos && version != "." && version != "..";
}

}  // namespace

std::string UserAgent(const UpdateGame& game) {
  return game.shortName + "/" + game.version + " (PS2 port updater)";
}

// Gives 1, 2, 3 for "v1.2.3-beta", so a pre-release equals its final version in this order. "1.2."
// gives 1, 2, and a text without leading digits gives an empty list.
std::vector<int32_t> VersionParts(const std::string& version) {
  const std::string text = DropOneV(version);
  std::vector<int32_t> parts;
  size_t i = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    int32_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
      const int32_t digit = text[i] - '0';
      // Same saturation as in ReadSaturated: 2147483647 is still read exactly, and 2147483648
      // becomes 2147483647.
      value = value > (INT32_MAX - digit) / 10 ? INT32_MAX : value * 10 + digit;
    }
    parts.push_back(value);
    if (i + 1 < text.size() && text[i] == '.') {
      ++i;
      continue;
    }
    break;
  }
  return parts;
}

int CompareVersions(const std::string& a, const std::string& b) {
  const std::vector<int32_t> x = VersionParts(a);
  const std::vector<int32_t> y = VersionParts(b);
  for (size_t i = 0; i < std::max(x.size(), y.size()); ++i) {
    const int32_t left = i < x.size() ? x[i] : 0;
    const int32_t right = i < y.size() ? y[i] : 0;
    if (left != right) return left < right ? -1 : 1;
  }
  return 0;
}

bool NewestRelease(const UpdateGame& game, const std::string& installed, Release* release,
                   std::string* error, const ks2::updater::TransportConfig& transport) {
  std::string delay;
  // Lets a test slow the check down by a number of milliseconds; atoi reads a text that is not a
  // number as 0, which means no wait.
  if (platform::GetEnvironment("PS2HOST_TEST_UPDATE_DELAY", &delay)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(delay.c_str())));
  }
  std::string body;
  if (!HttpsGet(
          transport.apiBase + "/repos/" + game.repository + "/releases?per_page=20",
          UserAgent(game), kListTimeoutMs, true, {},
          [&body](const char* bytes, size_t count) {
            body.append(bytes, count);
            return body.size() < kListLimit;
          },
          *error, ks2::updater::GithubToken(), 0, transport)) {
    return false;
  }
  return NewestReleaseIn(game, installed, body, release, error);
}

// Writes *release only when a package matches, so on false the caller's value is unchanged and
// error holds the reason.
bool NewestReleaseIn(const UpdateGame& game, const std::string& installed, const std::string& body,
                     Release* release, std::string* error) {
  using ks2::updater::JsonKind;
  using ks2::updater::JsonValue;
  JsonValue root;
  if (!ks2::updater::ParseJson(body, ks2::updater::kStartupJson, &root) ||
      root.kind != JsonKind::Array) {
    *error = "GitHub's answer was not a list of releases";
    return false;
  }
  bool found = false;
  for (const JsonValue& item : root.items) {
    if (item.Get("draft").boolean) continue;
    const JsonValue& tag = item.Get("tag_name");
    if (tag.kind != JsonKind::String) continue;
    const std::string version = DropOneV(tag.text);
    // A tag without a leading number compares as 0 and so is never newer than the installed
    // version.
    if (CompareVersions(version, installed) != 1) continue;
    // found has to be tested first, because release->version is not this function's own until a
    // match has been stored.
    if (found && CompareVersions(version, release->version) != 1) continue;
    // The comparison ignores what follows the digits, so "2.0/../x" passes it as 2.0; this test is
    // what drops such a tag.
    if (!SafeInFileName(version)) continue;
    const std::string packageName = game.assetPrefix + "-" + version + ks2::updater::kPackageSuffix;
    for (const JsonValue& asset : item.Get("assets").items) {
      // A release that lacks this package never reaches the assignment below, so an older one that
      // has it can still be chosen.
      if (asset.Get("name").text != packageName) continue;
      const JsonValue& download = asset.Get("browser_download_url");
      if (download.kind != JsonKind::String) continue;
      const std::string& digest = asset.Get("digest").text;
      const double size = asset.Get("size").number;
      *release =
          Release{version,
                  item.Get("html_url").text,
                  item.Get("body").text,
                  download.text,
                  digest.size() >= 7 && digest.compare(0, 7, "sha256:") == 0 ? digest.substr(7)
                                                                             : std::string(),
                  asset.Get("url").text,
                  size > 0 ? (size >= 1.8e19 ? UINT64_MAX : static_cast<uint64_t>(size)) : 0};
      found = true;
    }
  }
  if (found) return true;
  *error = "none newer than " + installed;
  return false;
}

}  // namespace ps2host::updater_startup
