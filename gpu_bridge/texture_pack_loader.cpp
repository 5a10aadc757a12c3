/*
 * Runs the background threads that decode the images Index::Lookup queues. Each turn takes a key
 * under the index's mutex, decodes with the mutex released so that lookups go on, then locks again
 * to record the result and evict old images. A key stays in pending_ until its result is recorded,
 * which keeps it from being queued twice.
 */
#include <cstdio>
#include <exception>

#include "gpu_bridge/texture_pack_index.h"
#include "platform/thread.h"

namespace ps2host::texture_pack {
namespace {

// A file whose decode throws (out of memory included) is one the pack cannot use; the loader
// thread goes on with the next.
std::shared_ptr<Image> DecodeCaught(const Index::Decoder& decoder,
                                    const std::filesystem::path& path) {
  try {
    return decoder(path);
  } catch (const std::exception&) {
    return {};
  }
}

// Added on loading and subtracted on eviction, so an image's size must not change while it is
// held.
uint64_t BytesOf(const Image& image) {
  return image.bytes.size() + (image.companion ? image.companion->bytes.size() : 0);
}

}  // namespace

void LoaderThread(Index& index) {
  platform::SetCurrentThreadName("pack loader");
  platform::SetCurrentThreadPriority(platform::ThreadPriority::kBelowNormal);
  while (true) {
    Key key;
    PackFile main;
    PackFile companion;
    {
      std::unique_lock lock(index.mutex_);
      index.loadCondition_.wait(lock, [&] { return index.stop_ || !index.loadQueue_.empty(); });
      // Tested before the queue, so stopping leaves queued keys unloaded.
      if (index.stop_) return;
      key = index.loadQueue_.front();
      index.loadQueue_.pop_front();
      const auto file = index.mainFiles_.find(key);
      // Copied, because a rescan may clear the map once the lock is released.
      if (file != index.mainFiles_.end()) main = file->second;
    }
    {
      std::lock_guard lock(index.mutex_);
      const auto file = index.companionFiles_.find(key);
      if (file != index.companionFiles_.end()) companion = file->second;
    }

    std::shared_ptr<Image> image;
    if (!main.path.empty()) image = DecodeCaught(index.decoder_, main.path);
    if (image) {
      image->id = main.id;
      if (!companion.path.empty()) {
        std::shared_ptr<Image> extra = DecodeCaught(index.decoder_, companion.path);
        if (extra) {
          extra->id = companion.id;
          image->companion = std::move(extra);
        } else {
          std::fprintf(stderr, "[texture pack] could not read %s\n",
                       companion.path.string().c_str());
        }
      }
    }

    std::lock_guard lock(index.mutex_);
    // Done under the same lock as the entry in loaded_ or failed_; a lookup in between would queue
    // the key again.
    index.pending_.erase(key);
    if (!image) {
      index.failed_.insert(key);
      std::fprintf(stderr, "[texture pack] could not read %s\n", main.path.string().c_str());
      continue;
    }
    index.recency_.push_front(key);
    index.loaded_[key] = Index::Loaded{image, index.recency_.begin()};
    index.loadedBytes_ += BytesOf(*image);
    // The newest image stays even if it alone exceeds the limit. With a limit of 100, loading 70
    // after 60 drops the 60. Holders of an evicted image keep it alive through their shared_ptr.
    while (index.loadedBytes_ > index.byteLimit_ && index.recency_.size() >= 2) {
      const Key oldest = index.recency_.back();
      const auto entry = index.loaded_.find(oldest);
      index.loadedBytes_ -= BytesOf(*entry->second.image);
      index.loaded_.erase(entry);
      index.recency_.pop_back();
    }
  }
}

}  // namespace ps2host::texture_pack
