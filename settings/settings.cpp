#include "settings/settings.h"

#include <cstdio>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "platform/bounded_file.h"
#include "platform/durable_file.h"
#include "settings/settings_file.h"

namespace ps2host {
namespace {

// Far above any settings file the program writes; enough to refuse a file that is not one.
constexpr uint64_t kMaxSettingsFileBytes = uint64_t{4} << 20;

bool IsTrue(const std::string& value) {
  return value == "1" || value == "on" || value == "yes" || value == "true";
}

}  // namespace

void SettingsStore::Load(const std::string& path) {
  std::lock_guard<std::mutex> guard(lock_);
  path_ = path;
  current_.clear();
  file_.clear();
  refused_ = false;
  std::vector<uint8_t> bytes;
  const platform::BoundedRead read = platform::ReadBoundedFile(path, kMaxSettingsFileBytes, &bytes);
  if (read == platform::BoundedRead::kCannotOpen) return;
  if (read != platform::BoundedRead::kRead) {
    // A FIFO, a device or a giant is no settings file: the run takes the defaults, and the file
    // stays as the player left it rather than being replaced by the next change.
    refused_ = true;
    std::fprintf(stderr, "[settings] ignored %s (%s); the defaults are used and the file is kept\n",
                 path.c_str(), platform::BoundedReadWords(read, kMaxSettingsFileBytes).c_str());
    return;
  }
  file_ = ParseSettingsText(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  current_ = file_;
}

std::string SettingsStore::Get(const std::string& key, const std::string& fallback) const {
  std::lock_guard<std::mutex> guard(lock_);
  const auto found = current_.find(key);
  return found == current_.end() ? fallback : found->second;
}

bool SettingsStore::GetBool(const std::string& key, bool fallback) const {
  return IsTrue(Get(key, fallback ? "on" : "off"));
}

bool SettingsStore::Set(const std::string& key, const std::string& value) {
  if (!IsStorableSettingKey(key) || !IsStorableSettingValue(value)) {
    std::fprintf(stderr, "[settings] refused %s: a line break or '=' cannot be stored\n",
                 IsStorableSettingKey(key) ? key.c_str() : "a key");
    return false;
  }
  std::lock_guard<std::mutex> guard(lock_);
  current_[key] = value;
  const auto found = file_.find(key);
  if (found != file_.end() && found->second == value) return true;
  file_[key] = value;
  Save();
  return true;
}

bool SettingsStore::SetBool(const std::string& key, bool flag) {
  return Set(key, flag ? "on" : "off");
}

void SettingsStore::Reset(const std::string& key) {
  std::lock_guard<std::mutex> guard(lock_);
  current_.erase(key);
  if (file_.erase(key) != 0) Save();
}

void SettingsStore::SetForRun(const std::string& key, const std::string& value) {
  std::lock_guard<std::mutex> guard(lock_);
  current_[key] = value;
}

void SettingsStore::ScheduleAt(const std::string& key, const std::string& value, uint64_t frame) {
  std::lock_guard<std::mutex> guard(lock_);
  scheduled_.push_back({key, value, frame});
}

void SettingsStore::ApplyScheduled(uint64_t frame) {
  std::lock_guard<std::mutex> guard(lock_);
  for (const ScheduledSetting& entry : scheduled_) {
    if (entry.frame == frame) current_[entry.key] = entry.value;
  }
}

std::string SettingsStore::Path() const {
  std::lock_guard<std::mutex> guard(lock_);
  return path_;
}

void SettingsStore::Save() {
  if (path_.empty()) return;
  // A refused file is left as it is: the change holds for the run, and the player is told.
  if (refused_ ||
      !platform::ReplaceFileDurably(path_, FormatSettingsText(file_), ".tmp", nullptr)) {
    std::fprintf(stderr, "[settings] cannot write %s\n", path_.c_str());
  }
}

SettingsStore& Settings::Store() {
  static SettingsStore store;
  return store;
}

std::string Settings::Trim(const std::string& text) { return TrimSettingsText(text); }

}  // namespace ps2host
