/*
 * Turns the sampler's raw addresses into a text report of where the program spent its time.
 * SampleReport stops the sampler, copies what its mutex guards and hands everything to
 * ReportSamples, which first drops the samples outside the marked spans. With a raw path set it
 * then writes bare offsets to a file and looks up no symbols. Otherwise it names the addresses
 * through two caches, counts them by function, file, line, caller and stack, and prints the
 * largest counts of each, after a section for the guest's own call stacks.
 */
#include "diagnostics/sample_report.h"

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "diagnostics/sampler.h"
#include "platform/stack_walk.h"
#include "platform/thread_capture.h"

namespace ps2host {
namespace {

using Counter = std::map<std::string, uint64_t>;

constexpr size_t kLineBytes = 512;
constexpr int kMostStacks = 8;

// Each address is looked up once: symbol lookups are slow. A caller's frame holds a return
// address, so the byte before it names the call.
class SymbolCache final {
 public:
  explicit SymbolCache(bool lines) : lines_(lines) {}
  const std::string& Lookup(uint64_t address, bool returnAddress) {
    // A return address of 0x1001 is looked up as 0x1000, inside the call; the address itself may
    // already belong to the next line or function.
    const uint64_t key = returnAddress ? address - 1 : address;
    auto found = cache_.find(key);
    if (found != cache_.end()) return found->second;
    const platform::SymbolInfo info = platform::Symbolize(static_cast<uintptr_t>(key));
    std::string text;
    if (lines_) {
      text = info.file.empty() || info.line == 0
                 ? "?"
                 : BaseName(info.file) + ":" + std::to_string(info.line);
    } else if (!info.symbol.empty()) {
      text = info.symbol.substr(0, 255);
    } else {
      char hex[32];
      std::snprintf(hex, sizeof hex, "0x%llX", static_cast<unsigned long long>(address));
      text = hex;
    }
    // The reference stays valid while the cache grows, because unordered_map does not move its
    // elements. ReportSamples relies on this when it keeps pointers to names.
    return cache_.emplace(key, std::move(text)).first->second;
  }

 private:
  static std::string BaseName(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
  }
  bool lines_;
  std::unordered_map<uint64_t, std::string> cache_;
};

// Largest count first; equal counts by text in descending byte order.
std::vector<std::pair<uint64_t, std::string>> Ranked(const Counter& counter) {
  std::vector<std::pair<uint64_t, std::string>> ranked;
  ranked.reserve(counter.size());
  for (const auto& [text, count] : counter) ranked.emplace_back(count, text);
  std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first > b.first;
    return a.second > b.second;
  });
  return ranked;
}

void Append(std::string* text, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Append(std::string* text, const char* format, ...) {
  char line[kLineBytes];
  va_list arguments;
  va_start(arguments, format);
  // Longer text is cut to 511 characters, so callers limit their fields or add long text directly.
  std::vsnprintf(line, sizeof line, format, arguments);
  va_end(arguments);
  *text += line;
}

// The width cuts the text and does not pad it. A count of 25 with a divisor of 200 prints as
// 12.5%; a top of zero or less prints nothing.
void AppendSection(std::string* text, const Counter& counter, int top, double divisor, int width) {
  const auto ranked = Ranked(counter);
  for (size_t i = 0; i < ranked.size() && static_cast<int>(i) < top; ++i) {
    Append(text, "  %5.1f%%  %.*s\n", static_cast<double>(ranked[i].first) * 100.0 / divisor, width,
           ranked[i].second.c_str());
  }
}

const char* StacksFilter() {
  static const char* const filter = std::getenv("PS2HOST_SAMPLE_STACKS");
  return filter;
}

// Writes one line of hexadecimal offsets for each kept sample and returns a short message that
// takes the place of the report.
std::string WriteRaw(const char* path, const std::vector<uint64_t>& frames,
                     const std::vector<bool>& kept) {
  FILE* file = std::fopen(path, "w");
  if (file == nullptr) return "sample: cannot write PS2HOST_SAMPLE_RAW\n";
  const platform::ProgramImage image = platform::OwnProgramImage();
  size_t lines = 0;
  for (size_t i = 0; i < kept.size(); ++i) {
    if (!kept[i]) continue;
    for (int k = 0; k < kSampleFrames; ++k) {
      const uint64_t address = frames[i * kSampleFrames + k];
      // Subtracting the bias makes the offset independent of where the program was loaded. An
      // address outside its image, and an empty frame, become 0.
      const uint64_t offset =
          address >= image.begin && address < image.end ? address - image.bias : 0;
      std::fprintf(file, k == 0 ? "%llx" : " %llx", static_cast<unsigned long long>(offset));
    }
    std::fputc('\n', file);
    ++lines;
  }
  std::fclose(file);
  char text[160];
  std::snprintf(text, sizeof text, "sample: %zu samples into %s\n", lines, path);
  return text;
}

std::string GuestSection(const std::vector<uint32_t>& guest, const std::vector<bool>& kept,
                         int top) {
  size_t samples = 0;
  Counter anywhere;
  Counter stacks;
  Counter innermost;
  for (size_t i = 0; i < kept.size(); ++i) {
    const uint32_t* entries = &guest[i * kSampleGuestEntries];
    // An entry of 0 ends a guest stack, so a first entry of 0 means that the sample has none.
    if (!kept[i] || entries[0] == 0) continue;
    ++samples;
    char piece[32];
    std::snprintf(piece, sizeof piece, "0x%08X", entries[0]);
    ++innermost[piece];
    std::string stack;
    // Six entries make up the stack's text, so stacks that differ further out are counted
    // together.
    for (int k = 0; k < 6 && entries[k] != 0; ++k) {
      std::snprintf(piece, sizeof piece, k == 0 ? "%08X" : " < %08X", entries[k]);
      stack += piece;
    }
    ++stacks[stack];
    for (int k = 0; k < kSampleGuestEntries && entries[k] != 0; ++k) {
      // Skips an address seen earlier in the same stack. Recursion thus counts once for a sample,
      // and no share rises above 100%.
      if (std::find(entries, entries + k, entries[k]) != entries + k) continue;
      std::snprintf(piece, sizeof piece, "0x%08X", entries[k]);
      ++anywhere[piece];
    }
  }
  std::string text;
  if (samples == 0) return text;
  // Shares here are of the samples with a guest stack, not of all samples as in the sections that
  // follow.
  const auto divisor = static_cast<double>(samples);
  Append(&text, "sample: %zu with a guest call stack\n  guest, anywhere on the stack:\n", samples);
  AppendSection(&text, anywhere, top, divisor, 500);
  text += "  guest stacks (innermost first):\n";
  AppendSection(&text, stacks, top, divisor, 500);
  text += "  guest, innermost:\n";
  AppendSection(&text, innermost, top, divisor, 500);
  return text;
}

}  // namespace

std::string SampleReport(int top) {
  // Must come first: the arrays passed on below without the lock may be read once the sampler no
  // longer writes them. An empty result means that StopSampler answered false.
  if (!StopSampler()) return {};
  Sampler& sampler = TheSampler();
  std::vector<uint64_t> times;
  std::vector<std::pair<uint64_t, uint64_t>> spans;
  {
    std::lock_guard lock(sampler.mutex);
    times = sampler.times;
    spans = sampler.spans;
  }
  // The sampler thread has ended: nothing writes the other arrays any more.
  return ReportSamples({sampler.frames, times, sampler.guest, spans}, top,
                       std::getenv("PS2HOST_SAMPLE_RAW"), StacksFilter());
}

std::string ReportSamples(const SampleSet& set, int top, const char* rawPath, const char* filter) {
  // One flag for each time; row i of frames and of guest belongs to time i, so both must hold at
  // least that many rows.
  std::vector<bool> kept(set.times.size(), true);
  // Without spans all samples stay. With them a sample must lie in at least one, and both ends
  // count as inside.
  if (!set.spans.empty()) {
    for (size_t i = 0; i < kept.size(); ++i) {
      const uint64_t t = set.times[i];
      kept[i] = std::any_of(set.spans.begin(), set.spans.end(),
                            [t](const auto& span) { return span.first <= t && t <= span.second; });
    }
  }
  const std::vector<uint64_t>& frames = set.frames;
  const size_t samples = kept.size();
  if (rawPath != nullptr) return WriteRaw(rawPath, frames, kept);
  if (!set.spans.empty()) {
    std::fprintf(stderr, "sample: %zu of %zu samples in %zu spans\n",
                 static_cast<size_t>(std::count(kept.begin(), kept.end(), true)), samples,
                 set.spans.size());
  }
  if (!platform::InitSymbols()) return "sample: no symbols";

  // Two caches, because the same address gives a function name in one and a file with its line in
  // the other.
  SymbolCache names(false);
  SymbolCache lines(true);
  Counter selfByFunction;
  Counter selfByFile;
  Counter selfByLine;
  Counter total;
  std::map<std::string, Counter> callers;
  Counter wholeStacks;
  for (size_t i = 0; i < samples; ++i) {
    const uint64_t* sample = &frames[i * kSampleFrames];
    if (!kept[i] || sample[0] == 0) continue;
    const std::string& name = names.Lookup(sample[0], false);
    ++selfByFunction[name];
    const std::string& line = lines.Lookup(sample[0], false);
    ++selfByLine[line];
    // Cuts "video.cpp:120" to "video.cpp"; a "?" has no colon and stays whole. The directory is
    // already gone, so files of the same name share a count.
    ++selfByFile[line.substr(0, line.find(':'))];
    std::vector<const std::string*> seen;
    for (int k = 0; k < kSampleFrames && sample[k] != 0; ++k) {
      const std::string& frameName = names.Lookup(sample[k], k > 0);
      // Names are compared by text, not by address: a recursive function shows up at different
      // addresses and must add to the total just once for a sample.
      const bool again = std::any_of(seen.begin(), seen.end(),
                                     [&](const std::string* other) { return *other == frameName; });
      seen.push_back(&frameName);
      if (!again) ++total[frameName];
    }
    // Frame 1 holds the return address into the direct caller.
    if (sample[1] != 0) ++callers[name][names.Lookup(sample[1], true)];
    // The filter is a part of a name and is matched against the innermost function alone, not its
    // callers.
    if (filter != nullptr && name.find(filter) != std::string::npos) {
      std::string stack;
      for (int k = 0; k < kSampleFrames && sample[k] != 0; ++k) {
        if (k > 0) stack += "\n        <- ";
        stack += names.Lookup(sample[k], k > 0).substr(0, 80);
        stack += " (" + lines.Lookup(sample[k], k > 0) + ")";
      }
      ++wholeStacks[stack];
    }
  }

  std::string text = GuestSection(set.guest, kept, top);
  // The divisor is the number of all samples, including those outside the spans: with 1000 taken
  // and 200 kept, a function found in 50 shows 5.0%. For zero samples it is 1.0.
  const double divisor = samples == 0 ? 1.0 : static_cast<double>(samples);
  Append(&text, "sample: %zu samples (1 ms apart)\n  self:\n", samples);
  const auto ranked = Ranked(selfByFunction);
  for (size_t i = 0; i < ranked.size() && static_cast<int>(i) < top; ++i) {
    std::string callersText;
    // A function whose samples had no second frame has no entry yet; the lookup makes an empty one
    // and no callers are printed.
    const auto byCaller = Ranked(callers[ranked[i].second]);
    for (size_t c = 0; c < byCaller.size() && c < 2; ++c) {
      callersText += (c == 0 ? "  <- " : ", ") + byCaller[c].second;
    }
    // The name is cut to 90 characters and the callers to 160, which fits the line buffer of
    // Append.
    Append(&text, "  %5.1f%%  %.90s%.160s\n",
           static_cast<double>(ranked[i].first) * 100.0 / divisor, ranked[i].second.c_str(),
           callersText.c_str());
  }
  text += "  by source file (where it was running):\n";
  AppendSection(&text, selfByFile, top, divisor, 500);
  text += "  by source line (where it was running):\n";
  AppendSection(&text, selfByLine, top, divisor, 120);
  text += "  total (anywhere in the eight frames):\n";
  AppendSection(&text, total, top, divisor, 120);
  if (filter != nullptr) {
    text += std::string("  stacks of ") + filter + ":\n";
    const auto stacks = Ranked(wholeStacks);
    for (size_t i = 0; i < stacks.size() && static_cast<int>(i) < kMostStacks; ++i) {
      char share[32];
      // Just the share is formatted in a small buffer; the stack is joined as a string, since
      // eight frames of text can exceed what Append holds.
      std::snprintf(share, sizeof share, "  %5.1f%%  ",
                    static_cast<double>(stacks[i].first) * 100.0 / divisor);
      text += share + stacks[i].second + "\n";
    }
  }
  return text;
}

}  // namespace ps2host
