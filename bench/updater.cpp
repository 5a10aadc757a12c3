// The updater's own SHA-256 against sha256sum over one 256 MiB file, and a loopback download
// through the launcher's client against `curl -o /dev/null` from the same server.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/recording_reporter.h"
#include "platform/process.h"
#include "updater/https_client.h"
#include "updater/text_functions.h"

namespace {

namespace fs = std::filesystem;
using ps2host::platform::SpawnOptions;
using ps2host::platform::SpawnProcess;

// The process id in the name keeps two runs at the same time out of each other's files. The static
// fixes the path on the first call; nothing is created on disk here.
const fs::path& Folder() {
  static const fs::path folder =
      fs::temp_directory_path() /
      ("ks2-bench-updater-" + std::to_string(ps2host::platform::CurrentProcessId()));
  return folder;
}

constexpr int64_t kBigFileMiB = 256;
// 256 << 20 is 268435456 bytes. Both hashing benchmarks report this as their bytes per pass, so it
// has to match what BigFile() writes.
constexpr int64_t kBigFileBytes = kBigFileMiB << 20;

// Builds the file on the first call and hands back the same path afterwards. One block of 1 MiB (1
// << 20 bytes) is written kBigFileMiB times, so a change of the block size must go with a change
// of kBigFileBytes. The fixed seed gives the same bytes in every run, and the stream closes as the
// lambda returns, before a caller can open the file.
const fs::path& BigFile() {
  static const fs::path path = [] {
    fs::create_directories(Folder());
    const fs::path file = Folder() / "big.bin";
    std::vector<char> block(1 << 20);
    std::mt19937 random(1);
    for (char& c : block) c = static_cast<char>(random());
    std::ofstream out(file, std::ios::binary);
    for (int64_t i = 0; i < kBigFileMiB; ++i)
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    return file;
  }();
  return path;
}

// Runs a command to its end and returns true only if it started, was waited for and exited with 0.
// Its output is captured and dropped, which keeps it out of the benchmark's own report.
bool Run(const std::vector<std::string>& argv) {
  SpawnOptions options;
  options.captureOutput = true;
  auto child = SpawnProcess(argv, options);
  if (!child) return false;
  std::string ignored;
  // Read before the wait: a child with more output than its pipe holds would block on the write
  // and not exit.
  child->ReadOutput(&ignored);
  int code = -1;
  return child->Wait(-1, &code) && code == 0;
}

void BM_Sha256Update(benchmark::State& state) {
  std::vector<char> chunk(65536);
  for (auto _ : state) {
    std::ifstream in(BigFile(), std::ios::binary);
    ks2::updater::Sha256 hash;
    // A read that meets the end of the file fails but may still have delivered bytes, so gcount()
    // decides whether a last short chunk is hashed. This file is exactly 4096 chunks of 65536
    // bytes, so here the loop ends on a read of 0 bytes.
    while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || in.gcount() > 0) {
      hash.Update(chunk.data(), static_cast<size_t>(in.gcount()));
    }
    benchmark::DoNotOptimize(hash.FinishHex());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBigFileBytes);
}

void BM_Sha256sum(benchmark::State& state) {
  for (auto _ : state) {
    if (!Run({"sha256sum", BigFile().string()})) state.SkipWithError("sha256sum failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBigFileBytes);
}

// The loopback server serving the big file, with its own certificate.
struct Server {
  std::unique_ptr<ps2host::platform::ChildProcess> child;
  std::string port;
  std::string cert;
};

// Makes the certificate, the routes and the server process once, in that order, because the server
// gets the paths of the first two as arguments. Both download benchmarks share the result, and
// main() kills the child.
Server& TheServer() {
  static Server server = [] {
    Server made;
    const fs::path folder = Folder();
    made.cert = (folder / "server.crt").string();
    const std::string key = (folder / "server.key").string();
    // A self-signed certificate for dl.test, which lets each client verify the server with this
    // one file as its authority.
    Run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out",
         made.cert, "-days", "1", "-subj", "/CN=dl.test", "-addext", "subjectAltName=DNS:dl.test"});
    const std::string routes = (folder / "routes.json").string();
    // The temporary stream is closed at the end of this statement, so the routes are on disk
    // before the server starts. The body is 16 bytes repeated 8388608 times: 134217728 bytes, or
    // 128 MiB.
    std::ofstream(routes) << R"({"/big": {"body_repeat": ["0123456789abcdef", 8388608]}})";
    SpawnOptions options;
    options.captureOutput = true;
    made.child = SpawnProcess(
        {"python3",
         std::string(KS2_SOURCE_DIR_FOR_BENCH) + "/tests/fixtures/https_server/https_server.py",
         made.cert, key, routes, (folder / "log.jsonl").string(), "600"},
        options);
    // The first line the server prints is taken as its port. It stays text because it is only
    // joined into URLs and resolve entries.
    if (made.child) made.child->ReadOutputLine(&made.port);
    return made;
  }();
  return server;
}

void BM_ClientDownload(benchmark::State& state) {
  Server& server = TheServer();
  ks2::updater::TransportConfig transport;
  transport.https.extraCaFile = server.cert;
  // Maps dl.test to the loopback address without DNS, while the URL keeps the name the certificate
  // was made for. The curl run uses the same mapping.
  transport.https.resolve = {"dl.test:" + server.port + ":127.0.0.1"};
  for (auto _ : state) {
    std::string error;
    uint64_t bytes = 0;
    if (!ks2::updater::HttpsGet(
            "https://dl.test:" + server.port + "/big", "bench", 20000, false, nullptr, {},
            [&bytes](const char*, size_t count) {
              bytes += count;
              return true;
            },
            error, "", 0, transport)) {
      state.SkipWithError(error.c_str());
    }
    benchmark::DoNotOptimize(bytes);
  }
}

void BM_CurlDownload(benchmark::State& state) {
  Server& server = TheServer();
  for (auto _ : state) {
    if (!Run({"curl", "-s", "-o", "/dev/null", "--cacert", server.cert, "--resolve",
              "dl.test:" + server.port + ":127.0.0.1",
              "https://dl.test:" + server.port + "/big"})) {
      state.SkipWithError("curl failed");
    }
  }
}

// Both by the wall clock: sha256sum's work is another process's, which this one's CPU time misses.
BENCHMARK(BM_Sha256Update)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
// Three fixed passes, as each one goes through the whole file.
BENCHMARK(BM_Sha256sum)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ClientDownload)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CurlDownload)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  ps2host::bench::RecordingReporter reporter;
  const bool ran = ps2host::bench::RunBenchmarks(argc, argv, reporter);
  // The server is stopped before its folder, which holds its log, is removed. This cleanup comes
  // before the check of ran, so a failed run is cleaned up too.
  if (TheServer().child) TheServer().child->Kill();
  std::error_code error;
  // The overload with an error code does not throw, so a file that cannot be removed does not cost
  // the results below.
  fs::remove_all(Folder(), error);
  if (!ran) return 1;
  const double ours = reporter.Counter("BM_Sha256Update", "bytes_per_second");
  const double tool = reporter.Counter("BM_Sha256sum", "bytes_per_second");
  const double client = reporter.TimePerIteration("BM_ClientDownload");
  const double curl = reporter.TimePerIteration("BM_CurlDownload");
  // Both must be positive, which also keeps the division defined. These are throughputs, so a
  // ratio above 1 means the updater's hash is faster; the download ratio below divides times, so
  // there above 1 means the client is slower.
  if (ours > 0 && tool > 0) {
    std::printf(
        "SHA-256 of a %lld MiB file against sha256sum: ours %.1f MB/s, reference %.1f MB/s, ratio "
        "%.2f\n",
        static_cast<long long>(kBigFileMiB), ours / 1e6, tool / 1e6, ours / tool);
  }
  if (client > 0 && curl > 0) {
    std::printf("ratio client download/curl over 128 MiB: %.2f (%.0f ms vs %.0f ms)\n",
                client / curl, client, curl);
  }
  return 0;
}
