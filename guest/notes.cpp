/*
 * Keeps one set of keys behind a mutex to tell a first message, which is printed and added to the
 * run report, from a repeat. The verbose flag is a separate atomic, so setting or reading it needs
 * no lock.
 */
#include "guest/notes.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <set>

#include "guest/run_report.h"

namespace ps2host {
namespace {

struct Notes {
  std::mutex lock;
  std::set<std::string> keys;
};

Notes& TheNotes() {
  static Notes notes;
  return notes;
}

std::atomic<bool> verboseNotes{false};

}  // namespace

void SetVerboseNotes(bool verbose) { verboseNotes.store(verbose); }
bool VerboseNotes() { return verboseNotes.load(); }

void NoteOnce(const std::string& key, const std::string& message) {
  Notes& notes = TheNotes();
  const std::lock_guard<std::mutex> guard(notes.lock);
  if (!notes.keys.insert(key).second) {
    if (verboseNotes.load()) std::fprintf(stderr, "[host] %s (again)\n", message.c_str());
    return;
  }
  GetRunReport().notes.push_back(message);
  std::fprintf(stderr, "[host] %s\n", message.c_str());
}

// Leaves the key unrecorded, so two threads may both get true; the insert in NoteOnce decides
// which is first.
bool ShouldNote(const std::string& key) {
  Notes& notes = TheNotes();
  const std::lock_guard<std::mutex> guard(notes.lock);
  return verboseNotes.load() || notes.keys.count(key) == 0;
}

}  // namespace ps2host
