#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "gpu_bridge/texture_pack_image.h"
#include "gpu_bridge/texture_pack_key.h"

namespace ps2host::texture_pack {

// Counters beside the index that the texture cache reads without a lock.
extern std::atomic<uint64_t> texture_count;
extern std::atomic<uint64_t> generation;
extern std::atomic<bool> builtins_present;
extern std::array<std::atomic<uint64_t>, 256> builtin_shapes;  // bit (flags & 0x3FFF)

inline constexpr uint64_t kFirstCompanionId = 0x10000000001ull;
inline constexpr uint64_t kLoadedByteLimit = 0x60000000ull;

struct PackFile {
  std::filesystem::path path;
  uint64_t id = 0;
};

// The pack's files, its decoded images and the loader threads' queue. One process-wide instance
// (TheIndex); tests make their own with a smaller byte budget or a stand-in decoder.
// The deepest sub-folders of a pack that are indexed; deeper ones are passed over with one line.
inline constexpr int kFolderDepth = 16;

class Index {
 public:
  using Decoder = std::function<std::shared_ptr<Image>(const std::filesystem::path&)>;

  explicit Index(uint64_t byte_limit = kLoadedByteLimit, Decoder decoder = Decode,
                 unsigned loader_count = 0);
  ~Index();
  Index(const Index&) = delete;
  Index& operator=(const Index&) = delete;

  // The number of main files indexed; starts the loaders once files are found.
  uint64_t ScanFolder(const std::string& folder);
  // The loaded image, or empty; *pending when a file exists but is not loaded yet.
  std::shared_ptr<Image> Lookup(const Key& key, bool* pending);

  // Sets the stop flag and wakes the loaders; each ends at its next wake-up, queued keys unloaded.
  void Stop();

  // For tests and the reports.
  uint64_t LoadedBytes();
  bool IsLoaded(const Key& key);
  size_t LoaderCount();

 private:
  friend void LoaderThread(Index& index);

  std::mutex mutex_;
  std::condition_variable loadCondition_;
  std::unordered_map<Key, PackFile, KeyHash> mainFiles_;
  std::unordered_map<Key, PackFile, KeyHash> companionFiles_;
  struct Loaded {
    std::shared_ptr<Image> image;
    std::list<Key>::iterator position;
  };
  std::unordered_map<Key, Loaded, KeyHash> loaded_;
  std::list<Key> recency_;
  uint64_t loadedBytes_ = 0;
  std::unordered_set<Key, KeyHash> failed_;
  std::unordered_set<Key, KeyHash> pending_;
  std::deque<Key> loadQueue_;
  std::vector<std::thread> loaders_;
  bool stop_ = false;

  const uint64_t byteLimit_;
  const Decoder decoder_;
  const unsigned loaderCount_;
};

Index& TheIndex();
void LoaderThread(Index& index);

uint64_t Scan(const std::string& folder);
std::shared_ptr<Image> Find(const Key& key, bool* pending);
std::shared_ptr<Image> ImageFromPixels(std::vector<uint32_t> pixels, uint32_t width,
                                       uint32_t height);
bool AddReplacement(const std::string& key_text, std::shared_ptr<Image> image);

}  // namespace ps2host::texture_pack
