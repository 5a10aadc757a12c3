/*
 * Gives the updater tests an HTTPS server on the loopback address, run as a Python child process.
 * Certificate makes the key pair on first use, and HttpsServer hands its paths to the child,
 * writes the routes to a file and reads the chosen port from the child's first output line. That
 * port then goes into the addresses and the name mapping the clients use. The child logs requests
 * to a file, which Requests reads back, and the destructor ends it.
 */
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/process.h"
#include "tests/support/test_dirs.h"
#include "updater/https_client.h"

namespace ks2::updater::testing {

// A certificate for api.test, dl.test and 127.0.0.1, made once per test process by openssl.
struct TestCertificate {
  std::string cert;
  std::string key;
};
inline const TestCertificate& Certificate() {
  // A function-local static is initialised once, even with several threads, so the slow key
  // generation is paid for by the first caller only.
  static const TestCertificate made = [] {
    const std::string folder = ::testing::TempDir();
    TestCertificate files{folder + "server.crt", folder + "server.key"};
    auto child = ps2host::platform::SpawnProcess(
        {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", files.key, "-out",
         files.cert, "-days", "1", "-subj", "/CN=api.test", "-addext",
         "subjectAltName=DNS:api.test,DNS:dl.test,IP:127.0.0.1"},
        {});
    int code = -1;
    // The limit is 60 seconds in nanoseconds. ADD_FAILURE marks the test as failed without leaving
    // the lambda, so the paths are returned in either case.
    if (!child || !child->Wait(60'000'000'000, &code) || code != 0) ADD_FAILURE() << "openssl";
    return files;
  }();
  return made;
}

// The loopback server with the routes given (JSON text), and a transport that trusts it and
// leads api.test and dl.test to it.
class HttpsServer {
 public:
  explicit HttpsServer(const std::string& routesJson) {
    const std::string folder = ::testing::TempDir();
    // Numbers the servers within the process: the first uses https_1.routes.json and
    // https_1.requests.jsonl, the second https_2, so two servers in one test do not share files.
    static int serial = 0;
    const std::string stem = folder + "https_" + std::to_string(++serial);
    routes_ = stem + ".routes.json";
    log_ = stem + ".requests.jsonl";
    // The temporary stream closes at the end of this statement, so the routes are on disk before
    // the child is started.
    std::ofstream(routes_) << routesJson;
    // The numbering starts again in each process, so a log of the same name may be left from an
    // earlier run.
    std::filesystem::remove(log_);
    ps2host::platform::SpawnOptions options;
    options.captureOutput = true;
    child_ = ps2host::platform::SpawnProcess(
        {"python3",
         std::string(ks2test::SourceDir()) + "/tests/fixtures/https_server/https_server.py",
         Certificate().cert, Certificate().key, routes_, log_, "120"},
        options);
    std::string line;
    // Waiting for the port line also makes the constructor wait until the server has one to
    // report.
    if (!child_ || !child_->ReadOutputLine(&line)) {
      ADD_FAILURE() << "the HTTPS fixture did not start";
      return;
    }
    port_ = line;
    transport_.apiBase = "https://api.test:" + port_;
    transport_.https.extraCaFile = Certificate().cert;
    // Entries in curl's host:port:address form. API.test has one of its own for the test of host
    // names that differ only in case.
    transport_.https.resolve = {"api.test:" + port_ + ":127.0.0.1",
                                "dl.test:" + port_ + ":127.0.0.1",
                                "API.test:" + port_ + ":127.0.0.1"};
  }
  ~HttpsServer() {
    if (child_) {
      child_->Kill();
      child_->Wait(10'000'000'000, nullptr);
    }
  }
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  const std::string& Port() const { return port_; }
  const TransportConfig& Transport() const { return transport_; }
  std::string Api(const std::string& path) const { return "https://api.test:" + port_ + path; }
  std::string Download(const std::string& path) const { return "https://dl.test:" + port_ + path; }
  // The requests seen so far, one JSON object a line.
  std::string Requests() const {
    std::stringstream text;
    // With an empty log this insertion sets the stream's fail bit, and str() still returns an
    // empty string.
    text << std::ifstream(log_).rdbuf();
    return text.str();
  }

 private:
  std::string routes_;
  std::string log_;
  std::string port_;
  TransportConfig transport_;
  std::unique_ptr<ps2host::platform::ChildProcess> child_;
};

}  // namespace ks2::updater::testing
