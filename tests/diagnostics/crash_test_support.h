#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"

namespace ps2host::testing {

struct ProcessRun {
  int exitCode = -1;
  std::string output;  // standard output and error, in the order written
};

// Runs argv to its end (at most a minute), capturing both streams.
inline ProcessRun RunProcess(const std::vector<std::string>& argv) {
  platform::SpawnOptions options;
  options.captureOutput = true;
  options.errorsToOutput = true;
  ProcessRun run;
  auto child = platform::SpawnProcess(argv, options);
  if (!child) return run;
  child->ReadOutput(&run.output);
  if (!child->Wait(60'000'000'000, &run.exitCode)) child->Kill();
  return run;
}

// Whether the archive is written to its end: its zip end record is there (libarchive pads what
// follows it to a whole block with zeros).
inline bool ArchiveWritten(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t record = data.rfind(std::string("PK\x05\x06", 4));
  return record != std::string::npos && data.size() - record >= 22;
}

// The files in "crash reports" of the folder, once the report child has written them (it runs on
// after the crashed process): waits up to the timeout for the count to reach want and for each
// archive found to be written whole.
inline std::vector<std::filesystem::path> WaitForArchives(const std::filesystem::path& folder,
                                                          size_t want, int timeoutMs = 20000) {
  std::vector<std::filesystem::path> archives;
  for (int waited = 0; waited <= timeoutMs; waited += 50) {
    archives.clear();
    bool written = true;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder / "crash reports", error), end;
         !error && it != end; it.increment(error)) {
      archives.push_back(it->path());
      written = written && ArchiveWritten(it->path());
    }
    if (archives.size() >= want && written) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return archives;
}

}  // namespace ps2host::testing
