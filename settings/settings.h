#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace ps2host {

// A value the command line asks for at one frame.
struct ScheduledSetting {
  std::string key;
  std::string value;
  uint64_t frame = 0;
};

// String settings behind "pc_settings.ini". Current values are what readers see; file values are
// what the file holds. Every operation takes the store's lock, file I/O included.
class SettingsStore {
 public:
  // Remembers the path and replaces both maps with the file's contents (empty when missing).
  // A path that is no regular file of a few MiB is reported, left alone and never written.
  void Load(const std::string& path);

  std::string Get(const std::string& key, const std::string& fallback) const;
  bool GetBool(const std::string& key, bool fallback) const;

  // Sets the value for the run and the file; the file is rewritten only when its value changes.
  // A key or value that would add lines or keys to the file is refused (false, nothing changes).
  bool Set(const std::string& key, const std::string& value);
  bool SetBool(const std::string& key, bool flag);
  // Removes the key from both maps; the file is rewritten when it held the key.
  void Reset(const std::string& key);
  // Sets the value for this run only.
  void SetForRun(const std::string& key, const std::string& value);

  void ScheduleAt(const std::string& key, const std::string& value, uint64_t frame);
  // Applies, in the order added, every scheduled value of this frame as a run value.
  void ApplyScheduled(uint64_t frame);

  std::string Path() const;

 private:
  void Save();  // with lock_ held

  mutable std::mutex lock_;
  std::string path_;
  bool refused_ = false;  // the path is no readable settings file: it is never written over
  std::map<std::string, std::string> current_;
  std::map<std::string, std::string> file_;
  std::vector<ScheduledSetting> scheduled_;
};

// The process-wide store.
class Settings {
 public:
  static SettingsStore& Store();

  static void Load(const std::string& path) { Store().Load(path); }
  static std::string Get(const std::string& key, const std::string& fallback) {
    return Store().Get(key, fallback);
  }
  static bool GetBool(const std::string& key, bool fallback) {
    return Store().GetBool(key, fallback);
  }
  static bool Set(const std::string& key, const std::string& value) {
    return Store().Set(key, value);
  }
  static bool SetBool(const std::string& key, bool flag) { return Store().SetBool(key, flag); }
  static void Reset(const std::string& key) { Store().Reset(key); }
  static void SetForRun(const std::string& key, const std::string& value) {
    Store().SetForRun(key, value);
  }
  static void ScheduleAt(const std::string& key, const std::string& value, uint64_t frame) {
    Store().ScheduleAt(key, value, frame);
  }
  static void ApplyScheduled(uint64_t frame) { Store().ApplyScheduled(frame); }
  static std::string Trim(const std::string& text);
};

}  // namespace ps2host
