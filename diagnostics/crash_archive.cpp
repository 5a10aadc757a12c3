/*
 * Gathers what is known about a crash or an error stop into memory and writes it as one zip
 * archive. WriteCrashReport drives the rest: it collects named blocks of bytes in a vector (a
 * summary, the current and previous log, the settings file, a recent capture), then hands that
 * vector and an already opened stream to WriteArchive. ReadFileForReport bounds what each file may
 * contribute, and MaskUserProfile cleans the logs and settings before they join the vector. Input
 * files that cannot be read are left out, while a failure to write the archive ends in an empty
 * path.
 */
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <system_error>
#include <vector>

#include "diagnostics/archive_library.h"
#include "diagnostics/crash_reports.h"
#include "platform/open_file.h"
#include "platform/process.h"
#include "platform/system_facts.h"

namespace ps2host {
namespace {

namespace fs = std::filesystem;

constexpr size_t kReadChunk = 65536;
// Equals kHeadBytes plus kTailBytes, and should stay so: a file just past the limit then loses
// just its excess. With a smaller sum, one extra byte would drop a whole stretch; with a larger
// one, head and tail would overlap.
constexpr size_t kWholeLimit = 48u << 20;
constexpr size_t kHeadBytes = 8u << 20;
constexpr size_t kTailBytes = 40u << 20;
constexpr const char kCutMarker[] = "\n\n[report] ... (the middle of the file left out) ...\n\n";
// A capture file above this is left out whole, not cut: unlike a log, its head and tail may be
// useless alone. Being below kWholeLimit, it also keeps capture files off the cutting path of
// ReadFileForReport.
constexpr uintmax_t kMostCaptureBytes = 16u << 20;
constexpr auto kNewestCaptureAge = std::chrono::seconds(3600);
constexpr int kMostSameSecondReports = 1000;

struct ReportFile {
  std::string name;  // '/' between components
  std::string data;
};

std::string ReportText(const CrashReportGame& game, const std::string& whatHappened) {
  const uint64_t memory = platform::PhysicalMemoryBytes();
  char gigabytes[32];
  // Divides by 2^30, so 17179869184 bytes print as "16.0 GB".
  std::snprintf(gigabytes, sizeof gigabytes, "%.1f GB", static_cast<double>(memory) / 1073741824.0);
  const std::string executable = fs::path(platform::ExecutablePath()).filename().string();
  std::string text;
  // Each line ends in CR LF, so that plain Windows editors show the breaks too. Just the
  // executable's file name is given, which keeps its folder out of the summary.
  for (const std::string& line :
       {game.title + " " + game.version, "Executable: " + executable,
        "When: " + LocalTimeText("%Y-%m-%d %H:%M:%S"), "What happened: " + whatHappened,
        "System: " + platform::SystemVersion(), "Processor: " + platform::ProcessorBrand(),
        std::string("Memory: ") + gigabytes}) {
    text += line + "\r\n";
  }
  return text;
}

// The newest capture folder's files, if it was written within the last hour.
void AddCapture(const fs::path& gameFolder, std::vector<ReportFile>* files) {
  std::error_code error;
  fs::path newest;
  fs::file_time_type newestTime = fs::file_time_type::min();
  bool found = false;
  for (fs::directory_iterator it(gameFolder / "captures", error), end; !error && it != end;
       it.increment(error)) {
    if (!it->is_directory(error)) continue;
    std::error_code timeError;
    fs::file_time_type time = fs::last_write_time(it->path(), timeError);
    if (timeError) time = fs::file_time_type::min();
    // The first folder is taken whatever its time: one whose time could not be read carries min(),
    // and min() > min() would never select it. Among equal times the one met first stays.
    if (!found || time > newestTime) {
      newest = it->path();
      newestTime = time;
      found = true;
    }
  }
  // The found test comes first, as without a folder newestTime is still the min() placeholder and
  // says nothing about age.
  if (!found || fs::file_time_type::clock::now() - newestTime > kNewestCaptureAge) return;
  const std::string folderName = newest.filename().string();
  for (fs::directory_iterator it(newest, error), end; !error && it != end; it.increment(error)) {
    if (!it->is_regular_file(error)) continue;
    const std::string name = it->path().filename().string();
    if (name == "trace.txt" || name == "replay.bin") continue;
    std::error_code sizeError;
    const uintmax_t size = fs::file_size(it->path(), sizeError);
    if (sizeError || size > kMostCaptureBytes) continue;
    ReportFile file{"capture/" + folderName + "/" + name, {}};
    if (ReadFileForReport(it->path(), &file.data)) files->push_back(std::move(file));
  }
}

using ArchivePtr = std::unique_ptr<archive, int (*)(archive*)>;

// Only once ArchiveLibrary has answered with the functions.
const ArchiveCalls& Archive() { return *ArchiveLibrary(nullptr); }

// Stored members, one time for all; libarchive adds ZIP64 records where sizes need them.
bool WriteArchive(std::FILE* file, const std::vector<ReportFile>& files) {
  std::string missing;
  if (ArchiveLibrary(&missing) == nullptr) {
    std::fprintf(stderr, "[report] %s\n", missing.c_str());
    return false;
  }
  // The writer does not own the stream: archive_write_open_FILE leaves closing it to the caller,
  // who does so after this function has returned and the writer is freed.
  ArchivePtr writer(Archive().archive_write_new(), Archive().archive_write_free);
  if (!writer || Archive().archive_write_set_format_zip(writer.get()) != ARCHIVE_OK ||
      Archive().archive_write_set_format_option(writer.get(), "zip", "compression", "store") !=
          ARCHIVE_OK ||
      Archive().archive_write_open_FILE(writer.get(), file) != ARCHIVE_OK) {
    return false;
  }
  const std::time_t now = std::time(nullptr);
  bool written = true;
  for (const ReportFile& file : files) {
    std::unique_ptr<archive_entry, void (*)(archive_entry*)> entry(Archive().archive_entry_new(),
                                                                   Archive().archive_entry_free);
    Archive().archive_entry_set_pathname_utf8(entry.get(), file.name.c_str());
    // The size must be set before the header is written, since the data that follows is held to
    // it: libarchive accepts no more bytes for an entry than it declared.
    Archive().archive_entry_set_size(entry.get(), static_cast<la_int64_t>(file.data.size()));
    Archive().archive_entry_set_filetype(entry.get(), AE_IFREG);
    Archive().archive_entry_set_perm(entry.get(), 0644);
    Archive().archive_entry_set_mtime(entry.get(), now, 0);
    if (Archive().archive_write_header(writer.get(), entry.get()) != ARCHIVE_OK ||
        Archive().archive_write_data(writer.get(), file.data.data(), file.data.size()) !=
            static_cast<la_ssize_t>(file.data.size())) {
      written = false;
      break;
    }
  }
  // Closing writes the zip's central directory, without which readers cannot list the members. It
  // is called here and not left to archive_write_free, so that a failure, such as a full disk,
  // reaches the result.
  if (Archive().archive_write_close(writer.get()) != ARCHIVE_OK) written = false;
  return written;
}

}  // namespace

std::string LocalTimeText(const char* format) {
  std::tm local{};
  if (!platform::LocalTime(std::time(nullptr), &local)) return {};
  char text[64];
  // strftime returns 0 when the text and its terminator do not fit in the 64 bytes, and the buffer
  // is then unspecified. Building the string from the length turns that case into an empty one.
  const size_t length = std::strftime(text, sizeof text, format, &local);
  return std::string(text, length);
}

namespace {

// Appends at most count bytes read from file; false on a read error.
bool AppendFrom(std::FILE* file, size_t count, std::string* data) {
  std::vector<char> chunk(kReadChunk);
  while (count > 0) {
    const size_t got = std::fread(chunk.data(), 1, std::min(count, chunk.size()), file);
    data->append(chunk.data(), got);
    count -= got;
    // A read of nothing is either the end of the file, which counts as success however much was
    // asked for, or an error. A short read that got something just goes round again.
    if (got == 0) return std::ferror(file) == 0;
  }
  return true;
}

}  // namespace

bool ReadFileForReport(const fs::path& path, std::string* data) {
  // A FIFO or a device in a log's place would block the report or never end it.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(platform::OpenRegularFileForReading(path),
                                                       &std::fclose);
  if (!file) return false;
  data->clear();
  // Only the kept parts are ever read: a log of many gigabytes costs no more memory than the cut.
  std::error_code error;
  const uintmax_t size = fs::file_size(path, error);
  if (error || size <= kWholeLimit) {
    // The limit is passed even though the size was checked: a log that grows meanwhile, or a file
    // whose size could not be told, still cannot fill the memory.
    AppendFrom(file.get(), kWholeLimit, data);
    return true;
  }
  AppendFrom(file.get(), kHeadBytes, data);
  data->append(kCutMarker, sizeof kCutMarker - 1);
  // For a 100 MiB file the tail starts at 60 MiB, so bytes 8 to 60 MiB are the ones left out. If
  // the seek fails, the head and the marker are kept as they are.
  if (std::fseek(file.get(), static_cast<long>(size - kTailBytes), SEEK_SET) == 0) {
    AppendFrom(file.get(), kTailBytes, data);
  }
  return true;
}

std::string MaskUserProfile(std::string text) {
  const std::string home = platform::HomeFolder();
  // A home of "/" or a few letters would mask half the text.
  if (home.size() <= 3) return text;
  std::string slashes = home;
  for (char& c : slashes) c = c == '\\' ? '/' : c;
  std::vector<std::string> patterns = {home};
  if (slashes != home) patterns.push_back(slashes);
  // Each pattern runs over the previous one's output. With home "/home/u", the text
  // "/HOME/u/x.log" matches at 0, the position moves to 7, and the rest gives "$HOME/x.log".
  for (std::string pattern : patterns) {
    // The search runs on a lower-case copy, while the output is cut from the original text and so
    // keeps its case. This works because tolower maps byte for byte, which leaves every offset the
    // same in both.
    std::string lowerText = text;
    for (char& c : lowerText) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (char& c : pattern) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string output;
    size_t position = 0;
    for (size_t at = lowerText.find(pattern); at != std::string::npos;
         at = lowerText.find(pattern, position)) {
      output.append(text, position, at - position);
      output += "$HOME";
      position = at + pattern.size();
    }
    output.append(text, position, std::string::npos);
    text = std::move(output);
  }
  return text;
}

fs::path WriteCrashReport(const fs::path& gameFolder, const fs::path& logPath,
                          const CrashReportGame& game, const std::string& whatHappened) {
  const fs::path reports = gameFolder / "crash reports";
  std::error_code error;
  fs::create_directories(reports, error);
  // Reports hold logs and paths: the folder and its files are for their owner alone. The folder is
  // closed first, so no report is ever readable by others, not even while it is written.
  fs::permissions(reports, fs::perms::owner_all, error);

  std::vector<ReportFile> files;
  files.push_back({"report.txt", ReportText(game, whatHappened)});
  auto addMasked = [&files](const fs::path& path, const std::string& name) {
    ReportFile file{name, {}};
    // A missing file is no failure: a first run has no previous log, and the report goes out
    // without it.
    if (!ReadFileForReport(path, &file.data)) return;
    file.data = MaskUserProfile(std::move(file.data));
    files.push_back(std::move(file));
  };
  addMasked(logPath, logPath.filename().string());
  fs::path previous = logPath;
  // Swaps the last extension, so "game.log" leads to "game.prev.log".
  previous.replace_extension(".prev.log");
  addMasked(previous, previous.filename().string());
  addMasked(gameFolder / "pc_settings.ini", "pc_settings.ini");
  AddCapture(gameFolder, &files);

  // Two reports within one second get names of their own: the second never replaces the first.
  const std::string stem =
      game.shortName + "-" + game.version + "-" + LocalTimeText("%Y%m%d-%H%M%S");
  fs::path archive = reports / (stem + ".zip");
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(nullptr, &std::fclose);
  for (int serial = 2; serial <= kMostSameSecondReports; ++serial) {
    file.reset(platform::OpenFile(archive, "wbx"));
    // The "x" mode makes creation fail on an existing name, so checking and creating are one step
    // even with two processes reporting. A taken name leads to the next one ("-2", "-3"); any
    // other failure, such as a folder that cannot be written, stops at once. symlink_status also
    // counts a dangling link as taken.
    if (file || !fs::exists(fs::symlink_status(archive, error))) break;
    archive = reports / (stem + "-" + std::to_string(serial) + ".zip");
  }
  if (file) fs::permissions(archive, fs::perms::owner_read | fs::perms::owner_write, error);
  // fclose flushes the last buffered bytes, so its result decides too whether the report counts as
  // written. release() gives up ownership first, or the pointer would close the stream a second
  // time.
  if (!file || !WriteArchive(file.get(), files) || std::fclose(file.release()) != 0) {
    std::fprintf(stderr, "[report] could not write %s\n", archive.string().c_str());
    return {};
  }
  std::fprintf(stderr, "[report] %s: %zu files\n", archive.string().c_str(), files.size());
  return archive;
}

}  // namespace ps2host
