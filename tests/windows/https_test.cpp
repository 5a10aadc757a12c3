// <windows.h> first: the other system headers build on it.
#include <windows.h>

#include <wincrypt.h>
#include <winhttp.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/https_get.h"
#include "platform/process.h"
#include "tests/windows/child_modes.h"

namespace {

// scripts/test-windows starts tests/windows/https_server.py with a CA of its own and names the
// port and the CA's certificate (DER) here.
struct Server {
  std::string port;
  std::string caFile;
};

bool FindServer(Server* server) {
  const char* port = std::getenv("KS2_TEST_HTTPS_PORT");
  const char* ca = std::getenv("KS2_TEST_HTTPS_CA");
  if (port == nullptr || ca == nullptr) return false;
  *server = Server{port, ca};
  return true;
}

struct Fetch {
  int errorCode = -1;
  long status = 0;
  int reached = 0;
  int hasLocation = 0;
  int complete = 0;
  unsigned long elapsedMs = 0;
  std::string location;
  std::string body;
};

// Each GET runs in a child: the system reads the certificate stores once per process.
Fetch Get(const Server& server, const std::string& path, int timeoutMs, bool follow,
          bool withCaFile = false) {
  std::vector<std::string> mode = {"https", "https://localhost:" + server.port + path,
                                   std::to_string(timeoutMs), follow ? "follow" : "single"};
  if (withCaFile) mode.push_back(server.caFile);
  std::string error;
  auto child = ps2host::platform::SpawnProcess(
      ks2::windows_test::ChildCommand(mode), ps2host::platform::SpawnOptions{true, false}, &error);
  Fetch fetch;
  if (!child) {
    ADD_FAILURE() << error;
    return fetch;
  }
  std::string line;
  child->ReadOutputLine(&line);
  child->Wait(60'000'000'000, nullptr);
  char location[512] = {};
  int used = 0;
  if (std::sscanf(line.c_str(), "%d %ld %d %d %d %lu %511[^|]%n", &fetch.errorCode, &fetch.status,
                  &fetch.reached, &fetch.hasLocation, &fetch.complete, &fetch.elapsedMs, location,
                  &used) < 6) {
    ADD_FAILURE() << "child answered: " << line;
  }
  fetch.location = location;
  const size_t bar = line.find('|');
  if (bar != std::string::npos) fetch.body = line.substr(bar + 1);
  return fetch;
}

// Trusts the test CA the way a user would: in the user's Root store of the throwaway prefix.
bool TrustCa(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  const std::vector<unsigned char> der((std::istreambuf_iterator<char>(in)),
                                       std::istreambuf_iterator<char>());
  if (der.empty()) return false;
  HCERTSTORE store =
      CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
  if (store == nullptr) return false;
  const BOOL added = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(),
                                                      static_cast<DWORD>(der.size()),
                                                      CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
  CertCloseStore(store, 0);
  return added != 0;
}

// One test, so that nothing trusts the CA before the first request. The certificate checks are
// never turned off: a CA file handed to the transport does not make
// an unknown CA pass; only the system's store decides. (Each run makes a CA of its own, so a
// prefix that trusted an earlier one still refuses this one.)
TEST(WindowsHttpsTest, CertificatesRedirectsTimeOutsAndCutBodies) {
  Server server;
  if (!FindServer(&server)) GTEST_SKIP() << "no loopback HTTPS server (scripts/test-windows)";
  const Fetch untrusted = Get(server, "/ok", 10000, false, true);
  EXPECT_NE(untrusted.errorCode, 0);
  EXPECT_EQ(untrusted.reached, 0);
  EXPECT_TRUE(untrusted.body.empty());

  ASSERT_TRUE(TrustCa(server.caFile));
  const Fetch ok = Get(server, "/ok", 10000, false);
  EXPECT_EQ(ok.errorCode, 0);
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.complete, 1);
  EXPECT_EQ(ok.body, "hello from the loopback server");

  struct Case {
    const char* path;
    bool follow;
    long status;
    int hasLocation;
    int complete;
    bool failed;
  };
  for (const Case& c :
       {Case{"/redirect", false, 302, 1, 0, false}, Case{"/redirect", true, 200, 0, 1, false},
        // Cut after 10 of 100000 announced bytes: never a whole download.
        Case{"/cut", false, 200, 0, 0, true}, Case{"/missing", false, 404, 0, 0, false}}) {
    const Fetch fetch = Get(server, c.path, 10000, c.follow);
    EXPECT_EQ(fetch.status, c.status) << c.path;
    EXPECT_EQ(fetch.hasLocation, c.hasLocation) << c.path;
    EXPECT_EQ(fetch.complete, c.complete) << c.path;
    EXPECT_EQ(fetch.errorCode != 0, c.failed) << c.path;
  }
  const Fetch redirect = Get(server, "/redirect", 10000, false);
  EXPECT_EQ(redirect.location, "https://localhost:" + server.port + "/ok");

  // /slow answers after 5 s; a 500 ms time-out gives up long before. (Under wine the blocked
  // receive ends only when the server answers; the answer is still a time-out.)
  const Fetch slow = Get(server, "/slow", 500, false);
  EXPECT_EQ(slow.errorCode, ERROR_WINHTTP_TIMEOUT);
  EXPECT_EQ(slow.complete, 0);
  if (!ks2::windows_test::UnderWine()) EXPECT_LT(slow.elapsedMs, 4500u);
}

TEST(WindowsHttpsTest, AddressesSplitAsHttpsOnly) {
  struct Case {
    const char* address;
    bool ok;
    const char* host;
    const char* path;
  };
  for (const Case& c :
       {Case{"https://example.org/a/b?c=d", true, "example.org", "/a/b?c=d"},
        Case{"https://example.org", true, "example.org", "/"},
        Case{"http://example.org/", false, "", ""}, Case{"not an address", false, "", ""}}) {
    std::string scheme, host, path;
    EXPECT_EQ(ps2host::platform::SplitHttpsAddress(c.address, &scheme, &host, &path), c.ok)
        << c.address;
    if (c.ok) {
      EXPECT_EQ(host, c.host);
      EXPECT_EQ(path, c.path);
    }
  }
}

}  // namespace
