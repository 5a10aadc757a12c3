// Both clients against the loopback HTTPS server: headers, the token rule, redirects, bodies.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>

#include "platform/process.h"
#include "tests/updater/https_fixture.h"
#include "updater/https_client.h"

namespace ks2::updater {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::HttpsServer;

// What one request gave back: the client's return value and error text, plus what its callbacks
// saw. lengthCalls is kept apart from length so that a callback that reported 0 can be told from
// one that was not called.
struct Got {
  bool ok = false;
  std::string error;
  std::string body;
  int chunks = 0;
  int lengthCalls = 0;
  uint64_t length = 0;
};

// Runs the launcher's client once and records its callbacks in a local Got, which the lambdas may
// hold by reference because they are used only while HttpsGet runs. A refuseAfter of 0 accepts the
// whole body; any other value makes the sink return false once the body has reached that many
// bytes.
Got Launcher(const HttpsServer& server, const std::string& address, bool api = true,
             const std::string& token = "", const std::atomic<bool>* cancel = nullptr,
             size_t refuseAfter = 0, int timeoutMs = 8000) {
  Got got;
  got.ok = HttpsGet(
      address, "ks2/0.1 (Vesklin Quenlo Updater)", timeoutMs, api, cancel,
      [&got](uint64_t length) {
        ++got.lengthCalls;
        got.length = length;
      },
      [&](const char* bytes, size_t count) {
        ++got.chunks;
        got.body.append(bytes, count);
        // Checked after the append, so the refused chunk is still counted and kept. With
        // refuseAfter 1, the first non-empty chunk is already the last.
        return refuseAfter == 0 || got.body.size() < refuseAfter;
      },
      got.error, token, 0, server.Transport());
  return got;
}

// The same for the start-up client, which takes no length callback. Its sink does not count
// either, so chunks, lengthCalls and length stay 0 here and only ok, error and body carry a
// result.
Got Startup(const HttpsServer& server, const std::string& address, const std::string& token = "") {
  Got got;
  got.ok = ps2host::updater_startup::HttpsGet(
      address, "ks2/0.1 (PS2 port updater)", 4000, true, {},
      [&got](const char* bytes, size_t count) {
        got.body.append(bytes, count);
        return true;
      },
      got.error, token, 0, server.Transport());
  return got;
}

// The redirect chain can be entered at several points: from /h1 five redirects lead to /list, from
// /h0 six and from /x1 seven. The /asset keys name a host, so a body of "package" shows that the
// client moved on from api.test to the host in the Location.
constexpr const char* kRoutes = R"({
  "/list": {"body": "[1,2]"},
  "/empty": {"body": ""},
  "/chunked": {"body_repeat": ["abcdefgh", 20000], "mode": "chunked"},
  "/close": {"body_repeat": ["xy", 1000], "mode": "close"},
  "/nocontent": {"status": 204},
  "/partial": {"status": 206, "body": "p"},
  "/cut": {"body_repeat": ["z", 5000], "cut": 100},
  "/stall": {"body_repeat": ["s", 1000], "stall": 5},
  "/r1": {"status": 301, "headers": {"Location": "/list"}},
  "/abs": {"status": 302, "headers": {"Location": "https://api.test:PORT/list"}},
  "/todl": {"status": 307, "headers": {"Location": "https://dl.test:PORT/asset"}},
  "/tocase": {"status": 308, "headers": {"Location": "https://API.test:PORT/asset"}},
  "/http": {"status": 303, "headers": {"Location": "http://api.test:PORT/list"}},
  "/emptyloc": {"status": 302, "headers": {"Location": ""}},
  "/noloc": {"status": 302},
  "/notmod": {"status": 304, "headers": {"Location": "https://api.test:PORT/list"}},
  "/h1": {"status": 302, "headers": {"Location": "https://api.test:PORT/h2"}},
  "/h2": {"status": 302, "headers": {"Location": "https://api.test:PORT/h3"}},
  "/h3": {"status": 302, "headers": {"Location": "https://api.test:PORT/h4"}},
  "/h4": {"status": 302, "headers": {"Location": "https://api.test:PORT/h5"}},
  "/h5": {"status": 302, "headers": {"Location": "https://api.test:PORT/list"}},
  "/h0": {"status": 302, "headers": {"Location": "https://api.test:PORT/h1"}},
  "/x1": {"status": 302, "headers": {"Location": "https://api.test:PORT/h0"}},
  "dl.test /asset": {"body": "package"},
  "API.test /asset": {"body": "package"}
})";

// gtest builds a new fixture object for each test, so each has its own server and its own request
// log; a test that reads the log sees no requests from its neighbours.
class HttpsClientTest : public ::testing::Test {
 protected:
  void SetUp() override { server_ = std::make_unique<HttpsServer>(kRoutes); }
  std::unique_ptr<HttpsServer> server_;
};

// curl goes first as an independent client: if it gets the body, then the server, the certificate
// and the name mapping work, and a failure in the second half is about trust alone.
TEST_F(HttpsClientTest, CurlAgreesWithTheFixtureAndAStrangerIsNotTrusted) {
  const HttpsServer& s = *server_;
  // --resolve leads api.test to the loopback address without DNS while keeping the name in the
  // address, which the certificate is checked against.
  const auto run = ps2host::platform::SpawnProcess(
      {"curl", "-s", "--cacert", testing::Certificate().cert, "--resolve",
       "api.test:" + s.Port() + ":127.0.0.1", s.Api("/list")},
      [] {
        ps2host::platform::SpawnOptions options;
        options.captureOutput = true;
        return options;
      }());
  std::string body;
  run->ReadOutput(&body);
  run->Wait(-1, nullptr);
  EXPECT_EQ(body, "[1,2]");
  // A copy that keeps the name mapping, so the request still arrives at the fixture and only the
  // missing certificate authority can make it fail.
  TransportConfig stranger = s.Transport();
  stranger.https.extraCaFile.clear();  // only the system's store, which does not know it
  Got got;
  got.ok = HttpsGet(s.Api("/list"), "ua", 8000, true, nullptr, {},
                    [](const char*, size_t) { return true; }, got.error, "", 0, stranger);
  EXPECT_FALSE(got.ok);
  EXPECT_THAT(got.error, ::testing::MatchesRegex("Could not reach api\\.test \\([0-9]+\\)\\."));
}

// /todl answers 307 towards dl.test, so one call leaves two log lines: the api.test request, which
// must carry the token, and the dl.test request, which must not.
TEST_F(HttpsClientTest, HeadersAndTheTokenGoOnlyToTheApiHost) {
  const HttpsServer& s = *server_;
  Got got = Launcher(s, s.Api("/todl"), true, "secret-token");
  ASSERT_TRUE(got.ok) << got.error;
  EXPECT_EQ(got.body, "package");
  const std::string seen = s.Requests();
  std::istringstream lines(seen);
  std::string first, second;
  std::getline(lines, first);
  std::getline(lines, second);
  EXPECT_THAT(first, HasSubstr("\"Authorization\": \"Bearer secret-token\""));
  EXPECT_THAT(first, HasSubstr("\"Accept\": \"application/vnd.github+json\""));
  EXPECT_THAT(first, HasSubstr("\"X-GitHub-Api-Version\": \"2022-11-28\""));
  EXPECT_THAT(first, HasSubstr("\"User-Agent\": \"ks2/0.1 (Vesklin Quenlo Updater)\""));
  EXPECT_THAT(second, HasSubstr("\"host\": \"dl.test\""));
  EXPECT_THAT(second, Not(HasSubstr("Authorization")));
  // A host differing from the API host only in letter case gets no token.
  got = Launcher(s, s.Api("/tocase"), false, "secret-token");
  ASSERT_TRUE(got.ok) << got.error;
  // Passing false for api asks for application/octet-stream in place of the GitHub JSON type.
  EXPECT_THAT(s.Requests(), HasSubstr("\"Accept\": \"application/octet-stream\""));
  std::istringstream all(s.Requests());
  // The log is not emptied between calls and still holds the lines of the first run, so the
  // redirected request to API.test is looked for in the last line.
  std::string line, last;
  while (std::getline(all, line)) last = line;
  EXPECT_THAT(last, Not(HasSubstr("Authorization")));
}

TEST_F(HttpsClientTest, RedirectsAndTheirLimits) {
  const HttpsServer& s = *server_;
  const struct {
    const char* path;
    bool ok;
    const char* error;  // a regular expression, or empty for success
  } cases[] = {
      {"/h1", true, ""},             // five redirects are followed
      {"/h0", false, "Too many HTTP redirects\\."},  // the sixth redirect answer fails
      {"/abs", true, ""},
      {"/notmod", true, ""},         // 304 with a Location is followed like any 3xx
      {"/r1", false, "Refused non-HTTPS URL\\."},       // a relative Location is not resolved
      {"/http", false, "Refused non-HTTPS URL\\."},
      {"/noloc", false, "api\\.test returned HTTP 302\\."},
      {"/emptyloc", false, "api\\.test returned HTTP 302\\."},
  };
  for (const auto& c : cases) {
    const Got got = Launcher(s, s.Api(c.path));
    EXPECT_EQ(got.ok, c.ok) << c.path << ": " << got.error;
    // A followed redirect must end with the body of /list; a redirect answer taken as the final
    // one would not have it.
    if (c.ok) {
      EXPECT_EQ(got.body, "[1,2]") << c.path;
    } else {
      // MatchesRegex has to match the whole text, so anything before or after the expected
      // sentence fails too, and literal dots are escaped.
      EXPECT_THAT(got.error, ::testing::MatchesRegex(c.error)) << c.path;
    }
  }
  // The start-up client follows by hand only with a token; without one the transport does.
  EXPECT_EQ(Startup(s, s.Api("/x1"), "t").error, "too many redirects");
  // The five redirects from /h1 are within what the transport follows by itself. With the token
  // "t", the /x1 chain above ends in the client's own error instead.
  const Got followed = Startup(s, s.Api("/h1"));
  EXPECT_TRUE(followed.ok) << followed.error;
  // An empty Location counts as none, so the status itself becomes the error, as it does in the
  // launcher's client.
  EXPECT_EQ(Startup(s, s.Api("/emptyloc"), "t").error, "api.test answered 302");
}

// Checks how a body's end is recognised with and without a known length, and that an incomplete
// body is reported as an error instead of a short success.
TEST_F(HttpsClientTest, BodiesTheirLengthsAndEnds) {
  const HttpsServer& s = *server_;
  Got got = Launcher(s, s.Api("/chunked"));
  ASSERT_TRUE(got.ok) << got.error;
  // 8 characters repeated 20000 times. The length callback still runs once, with 0 standing for an
  // unknown length.
  EXPECT_EQ(got.body.size(), 160000u);
  EXPECT_EQ(got.lengthCalls, 1);
  EXPECT_EQ(got.length, 0u);  // no Content-Length
  got = Launcher(s, s.Api("/close"));
  ASSERT_TRUE(got.ok) << got.error;
  EXPECT_EQ(got.body.size(), 2000u);
  got = Launcher(s, s.Api("/empty"));
  EXPECT_TRUE(got.ok);
  // An empty body causes no sink call at all, yet the length callback runs, so a caller cannot
  // rely on the sink to learn that an answer came.
  EXPECT_EQ(got.chunks, 0);
  EXPECT_EQ(got.lengthCalls, 1);
  got = Launcher(s, s.Api("/list"));
  // The body [1,2] is five bytes long.
  EXPECT_EQ(got.length, 5u);
  // 204 and 206 fail although both are in the 2xx range: the first has no body, and the second
  // stands for only a part of one.
  EXPECT_EQ(Launcher(s, s.Api("/nocontent")).error, "api.test returned HTTP 204.");
  EXPECT_EQ(Launcher(s, s.Api("/partial")).error, "api.test returned HTTP 206.");
  EXPECT_THAT(Launcher(s, s.Api("/cut")).error,
              ::testing::MatchesRegex("Download interrupted \\([0-9]+\\)\\."));
  EXPECT_THAT(Startup(s, s.Api("/cut")).error,
              ::testing::MatchesRegex("the download stopped \\([0-9]+\\)"));
  // A body that stalls longer than the time-out ends within a tolerant bound of it.
  const auto start = std::chrono::steady_clock::now();
  // The last argument lowers the time-out to 1000 ms. The bound of 4.5 s below leaves 3.5 s of
  // slack for a slow machine.
  got = Launcher(s, s.Api("/stall"), true, "", nullptr, 0, 1000);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_FALSE(got.ok);
  EXPECT_THAT(got.error, HasSubstr("Download interrupted"));
  EXPECT_LT(seconds, 4.5);
}

TEST_F(HttpsClientTest, CancelAndRefusingSinks) {
  const HttpsServer& s = *server_;
  std::atomic<bool> cancel{true};
  // The flag is set before the call, so cancelling has to win before the first byte reaches the
  // sink.
  Got got = Launcher(s, s.Api("/chunked"), false, "", &cancel);
  EXPECT_EQ(got.error, "Download cancelled.");
  EXPECT_EQ(got.chunks, 0);
  got = Launcher(s, s.Api("/chunked"), false, "", nullptr, 1);
  EXPECT_EQ(got.error, "Download stopped.");
  // Exactly one chunk shows that the sink is not called again after it has returned false.
  EXPECT_EQ(got.chunks, 1);
  // A sink that says why keeps its own reason.
  std::string error;
  // The sink writes to the same string that is passed as the error output, so the client must not
  // replace that text with its general "Download stopped." after the refusal.
  EXPECT_FALSE(HttpsGet(s.Api("/chunked"), "ua", 8000, false, nullptr, {},
                        [&error](const char*, size_t) {
                          error = "disk full";
                          return false;
                        },
                        error, "", 0, s.Transport()));
  EXPECT_EQ(error, "disk full");
}

// No server is started and no transport passed, so the refusals have to come from the address
// alone. For the launcher's client the scheme must be in lower case with something after it, and a
// line break is refused because in an HTTP request it could begin another header. The address with
// "[" passes that check and fails as an invalid address, since the bracket opens an IPv6 literal
// that is not closed.
TEST(HttpsAddressTest, RefusedBeforeAnyNetwork) {
  const struct {
    std::string address;
    const char* launcher;
    const char* startup;
  } cases[] = {
      {"https://", "Refused non-HTTPS URL.", "not an https address: https://"},
      {"HTTPS://api.test/x", "Refused non-HTTPS URL.", ""},
      {"http://api.test/x", "Refused non-HTTPS URL.", "not an https address: http://api.test/x"},
      {"https://api.test/a\r\nX: y", "Refused non-HTTPS URL.", ""},
      {"https://[bad/x", "Invalid HTTPS address.", "not an https address: https://[bad/x"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(HttpsGet(c.address, "ua", 1000, true, nullptr, {},
                          [](const char*, size_t) { return true; }, error, "", 0));
    EXPECT_EQ(error, c.launcher) << c.address;
    // An empty start-up text marks a row that is checked against the launcher's client only; it
    // does not mean that an empty error is expected.
    if (*c.startup == '\0') continue;
    error.clear();
    EXPECT_FALSE(ps2host::updater_startup::HttpsGet(
        c.address, "ua", 1000, true, {}, [](const char*, size_t) { return true; }, error, "", 0));
    EXPECT_EQ(error, c.startup) << c.address;
  }
  // The browser helper must also turn down a plain http address; the .invalid domain is reserved
  // and belongs to no real site.
  EXPECT_FALSE(OpenInBrowser("http://example.invalid/"));
}

}  // namespace
}  // namespace ks2::updater
