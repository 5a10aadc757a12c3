/*
 * Finds a replacement image for a texture key from two sources: built-in images registered in
 * memory and pack files found by walking a folder. Find asks the built-ins first and then the
 * index, whose Lookup returns a decoded image or queues the key for a loader thread and reports it
 * pending. Scan and AddReplacement move the generation on after changing what Find can answer. The
 * index's maps, queue and recency list share one mutex; the built-ins have their own in State.
 */
#include "gpu_bridge/texture_pack_index.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <system_error>

#include "gpu_bridge/texture_switches.h"

namespace ps2host::texture_pack {

std::atomic<uint64_t> texture_count{0};
std::atomic<uint64_t> generation{0};
std::atomic<bool> builtins_present{false};
std::array<std::atomic<uint64_t>, 256> builtin_shapes{};

namespace {

// Folds only A to Z, so the result does not depend on the locale and the bytes of a multi-byte
// name pass through.
std::string LowerCase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  });
  return text;
}

unsigned DefaultLoaderCount() {
  // The count may be 0 when the platform cannot tell; that falls into the one-loader case.
  const unsigned threads = std::thread::hardware_concurrency();
  return threads < 4 ? 1 : threads < 8 ? 2 : 3;
}

}  // namespace

Index::Index(uint64_t byte_limit, Decoder decoder, unsigned loader_count)
    : byteLimit_(byte_limit),
      decoder_(std::move(decoder)),
      loaderCount_(loader_count ? loader_count : DefaultLoaderCount()) {}

Index::~Index() {
  // Stop has to come before the joins: an idle loader sleeps until the flag is set, and join would
  // wait for it forever. A decode under way is finished first.
  Stop();
  for (std::thread& loader : loaders_) loader.join();
}

uint64_t Index::ScanFolder(const std::string& folder) {
  uint64_t count = 0;
  {
    // Held for the whole walk, so lookups and loaders see either the old maps or the complete new
    // ones.
    std::lock_guard lock(mutex_);
    mainFiles_.clear();
    companionFiles_.clear();
    const std::filesystem::path root(folder);
    std::error_code error;
    // The walk holds every level's path, so its depth is bounded; memory it cannot get ends it
    // with what was found so far.
    if (std::filesystem::is_directory(root, error)) try {
        // Symbolic links to folders are not followed, so a link loop cannot make the walk endless.
        std::filesystem::recursive_directory_iterator walk(
            root, std::filesystem::directory_options::skip_permission_denied, error);
        const std::filesystem::recursive_directory_iterator end;
        bool toldDepth = false;
        for (; !error && walk != end; walk.increment(error)) {
          std::error_code typeError;
          // Entries directly in the root have depth 0, so a folder met at depth 16 is not entered,
          // while files at depth 16 are still indexed.
          if (walk.depth() >= kFolderDepth && walk->is_directory(typeError) &&
              !walk->is_symlink(typeError)) {
            walk.disable_recursion_pending();
            if (!toldDepth) {
              std::fprintf(stderr,
                           "[texture pack] folders more than %d levels deep are passed over\n",
                           kFolderDepth);
              toldDepth = true;
            }
            continue;
          }
          if (!walk->is_regular_file(typeError)) continue;
          const std::filesystem::path& path = walk->path();
          const std::string extension = LowerCase(path.extension().string());
          if (extension != ".dds" && extension != ".png") continue;
          const std::string stem = path.stem().string();
          Key key;
          // A stem ending in "_n" names the companion of the key before the suffix. It is never
          // tried as a main file, even when the rest does not parse.
          if (stem.size() >= 3 && stem.compare(stem.size() - 2, 2, "_n") == 0) {
            if (ParseStem(stem.substr(0, stem.size() - 2), &key)) {
              companionFiles_.try_emplace(
                  key, PackFile{path, kFirstCompanionId + companionFiles_.size()});
            }
            continue;
          }
          if (ParseStem(stem, &key)) {
            // The first file found for a key wins. A duplicate leaves the map's size alone and so
            // uses up no id: the ids run 1, 2, 3 without gaps.
            mainFiles_.try_emplace(key, PackFile{path, 1 + mainFiles_.size()});
          }
        }
      } catch (const std::exception& failure) {
        std::fprintf(stderr, "[texture pack] the folder's walk stopped (%s)\n", failure.what());
      }
    count = mainFiles_.size();
    // Loaders start once and serve later scans too. New threads block on the mutex until this scan
    // releases it.
    if (count && loaders_.empty()) {
      for (unsigned i = 0; i < loaderCount_; ++i) {
        loaders_.emplace_back([this] { LoaderThread(*this); });
      }
    }
  }
  return count;
}

std::shared_ptr<Image> Index::Lookup(const Key& key, bool* pending) {
  *pending = false;
  std::lock_guard lock(mutex_);
  const auto hit = loaded_.find(key);
  if (hit != loaded_.end()) {
    // Moves the key to the front of the recency list, since eviction takes from the back. splice
    // keeps the list's iterators valid, so the stored position still holds.
    if (hit->second.position != recency_.begin()) {
      recency_.splice(recency_.begin(), recency_, hit->second.position);
    }
    return hit->second.image;
  }
  // A file that could not be decoded is not queued again; the caller gets an empty image with
  // *pending false, as for a key without a file.
  if (failed_.count(key)) return {};
  if (mainFiles_.count(key)) {
    *pending = true;
    // The insert succeeds only for a key not already queued or being decoded, so repeated lookups
    // cause one load.
    if (pending_.insert(key).second) {
      loadQueue_.push_back(key);
      loadCondition_.notify_one();
    }
  }
  return {};
}

void Index::Stop() {
  {
    // Setting the flag under the mutex keeps a loader from missing the wake-up between testing its
    // condition and going to sleep.
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  loadCondition_.notify_all();
}

uint64_t Index::LoadedBytes() {
  std::lock_guard lock(mutex_);
  return loadedBytes_;
}

bool Index::IsLoaded(const Key& key) {
  std::lock_guard lock(mutex_);
  return loaded_.count(key) != 0;
}

size_t Index::LoaderCount() {
  std::lock_guard lock(mutex_);
  return loaders_.size();
}

Index& TheIndex() {
  static Index index;
  return index;
}

uint64_t Scan(const std::string& folder) {
  const uint64_t count = TheIndex().ScanFolder(folder);
  texture_count.store(count);
  generation.fetch_add(1);
  return count;
}

std::shared_ptr<Image> Find(const Key& key, bool* pending) {
  *pending = false;
  // Spares the lock while no built-ins exist. Built-ins are answered even when the pack is
  // switched off.
  if (builtins_present.load(std::memory_order_acquire)) {
    State& state = BuiltinState();
    std::lock_guard lock(state.mutex);
    const auto hit = state.builtins.find(key);
    if (hit != state.builtins.end()) return hit->second;
  }
  if (texture_count.load(std::memory_order_acquire) == 0 ||
      !TheTextureSwitches().packOn.load(std::memory_order_relaxed)) {
    return {};
  }
  return TheIndex().Lookup(key, pending);
}

std::shared_ptr<Image> ImageFromPixels(std::vector<uint32_t> pixels, uint32_t width,
                                       uint32_t height) {
  // The product is taken in size_t: in 32 bits, 65536 x 65536 would wrap to 0.
  if (width == 0 || height == 0 || pixels.size() != static_cast<size_t>(width) * height) return {};
  std::vector<std::vector<uint32_t>> levels;
  levels.push_back(std::move(pixels));
  auto image = ImageFromLevels(std::move(levels), width, height);
  State& state = BuiltinState();
  // The id counter is a plain integer, so the lock makes each id unique.
  std::lock_guard lock(state.mutex);
  image->id = state.next_builtin_id++;
  return image;
}

// A null image removes the key's replacement. Removing an absent key or adding the same image
// again succeeds without moving the generation on; false means only that the text is no key.
bool AddReplacement(const std::string& key_text, std::shared_ptr<Image> image) {
  Key key;
  if (!ParseStem(key_text, &key)) return false;
  State& state = BuiltinState();
  std::lock_guard lock(state.mutex);
  const auto hit = state.builtins.find(key);
  if (!image) {
    if (hit == state.builtins.end()) return true;
    state.builtins.erase(hit);
  } else if (hit == state.builtins.end()) {
    state.builtins.emplace(key, std::move(image));
  } else if (hit->second != image) {
    hit->second = std::move(image);
  } else {
    return true;
  }
  // Rebuilt from nothing, because several keys can share one bit and a removal cannot tell whether
  // its bit is still needed.
  for (auto& word : builtin_shapes) word.store(0, std::memory_order_relaxed);
  for (const auto& entry : state.builtins) {
    const uint32_t bit = entry.first.flags & 0x3FFF;
    // The low 14 flag bits pick the word and the bit in it: 0x2213 sets bit 19 of word 136.
    builtin_shapes[bit >> 6].fetch_or(1ull << (bit & 63), std::memory_order_relaxed);
  }
  builtins_present.store(!state.builtins.empty(), std::memory_order_release);
  generation.fetch_add(1);
  return true;
}

}  // namespace ps2host::texture_pack
