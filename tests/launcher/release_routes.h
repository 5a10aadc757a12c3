#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "disc/sha256.h"
#include "tests/support/test_dirs.h"
#include "tests/support/tool_run.h"

namespace ks2test {

// A test update package of the given kind (tests/fixtures/update_packages), made once per name.
inline std::filesystem::path UpdatePackage(const std::string& kind) {
  const std::filesystem::path path =
      std::filesystem::path(::testing::TempDir()) / ("launcher_package_" + kind + ".zip");
  if (!std::filesystem::exists(path)) {
    const ks2test::ToolRun made = ks2test::RunTool(
        {"python3",
         std::string(ks2test::SourceDir()) + "/tests/fixtures/update_packages/make_package.py",
         path.string(), kind});
    EXPECT_EQ(made.exitCode, 0) << made.output;
  }
  return path;
}

inline std::string FileDigest(const std::filesystem::path& file) {
  std::stringstream bytes;
  bytes << std::ifstream(file, std::ios::binary).rdbuf();
  const std::string text = bytes.str();
  ps2host::Sha256 hash;
  hash.Update(text.data(), text.size());
  return hash.FinishHex();
}

// What a release list route and its package route may differ in.
struct ReleaseRoutes {
  std::string assetName = "KS2-PC-0.2-linux-x64.zip";
  std::string digest;  // empty: the package's own
  std::string notes = "### Faster\\n- Safer";
  double listStall = 0;  // seconds the list's answer stops halfway
  double packageStall = 0;
  bool noReleases = false;
  bool noList = false;
};

// Routes that differ from the plain ones as change makes them.
template <typename Change>
ReleaseRoutes RoutesWith(Change change) {
  ReleaseRoutes routes;
  change(routes);
  return routes;
}

// The loopback routes of release v0.2 of quenlo/Vesklin with the package file.
inline std::string Routes(const std::filesystem::path& package, const ReleaseRoutes& r) {
  if (r.noList) return "{}";
  std::ostringstream out;
  out << R"({"/repos/quenlo/Vesklin/releases?per_page=20": {"body": ")";
  if (r.noReleases) {
    out << "[]";
  } else {
    out << R"([{\"tag_name\":\"v0.2\",\"html_url\":\"https://dl.test:PORT/page\",\"body\":\")"
        << r.notes << R"(\",\"assets\":[{\"name\":\")" << r.assetName
        << R"(\",\"browser_download_url\":\"https://dl.test:PORT/pkg\",\"size\":)"
        << std::filesystem::file_size(package) << R"(,\"digest\":\"sha256:)"
        << (r.digest.empty() ? FileDigest(package) : r.digest) << R"(\"}]}])";
  }
  out << "\"";
  if (r.listStall > 0) out << ", \"stall\": " << r.listStall;
  out << R"(}, "dl.test /pkg": {"file": ")" << package.string() << "\"";
  if (r.packageStall > 0) out << ", \"stall\": " << r.packageStall;
  out << "}}";
  return out.str();
}

}  // namespace ks2test
