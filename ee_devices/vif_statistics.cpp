/*
 * Turns the counters that a stream and its VU keep while running into one piece of text. VifStats
 * reads them without changing them and appends one piece per nonzero command, then the VU part,
 * which is left out when the stream has no VU.
 */
#include "ee_devices/vif_statistics.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>

#include "ee_devices/vif_stream.h"
#include "ee_devices/vu.h"

namespace ps2host {

namespace {

struct CommandName {
  uint32_t code;
  const char* name;
};

// A counted code that has neither a row here nor a place in the UNPACK range does not show up in
// the text.
constexpr CommandName kCommandNames[] = {
    {0x00, "NOP"},    {0x01, "STCYCL"},   {0x02, "OFFSET"}, {0x03, "BASE"},   {0x04, "ITOP"},
    {0x05, "STMOD"},  {0x06, "MSKPATH3"}, {0x07, "MARK"},   {0x10, "FLUSHE"}, {0x11, "FLUSH"},
    {0x13, "FLUSHA"}, {0x14, "MSCAL"},    {0x15, "MSCALF"}, {0x17, "MSCNT"},  {0x20, "STMASK"},
    {0x30, "STROW"},  {0x31, "STCOL"},    {0x4A, "MPG"},    {0x50, "DIRECT"}, {0x51, "DIRECTHL"},
};

void Append(std::string* text, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Append(std::string* text, const char* format, ...) {
  // Each call can add at most 255 characters; vsnprintf cuts off the rest of that piece, not of
  // the whole text.
  char buffer[256];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(buffer, sizeof buffer, format, arguments);
  va_end(arguments);
  *text += buffer;
}

}  // namespace

std::string VifStats(const VifStream& stream) {
  std::string text;
  for (const CommandName& command : kCommandNames) {
    const uint64_t count = stream.commandCounts[command.code];
    if (count != 0) Append(&text, " %s %" PRIu64, command.name, count);
  }
  uint64_t unpacks = 0;
  // The low five bits of an UNPACK code hold its mask flag and format, so 32 counters add up to
  // one figure.
  for (uint32_t code = 0x60; code < 0x80; ++code) unpacks += stream.commandCounts[code];
  if (unpacks != 0) Append(&text, " UNPACK %" PRIu64, unpacks);
  Vu* const vu = stream.vu;
  if (vu == nullptr) return text;
  const Vu::Counters& c = vu->counters;
  Append(&text,
         "; VU: %" PRIu64 " instruction pairs (%" PRIu64 " AOT, %" PRIu64 " JIT: %" PRIu64
         " entered, %" PRIu64 " stale, %" PRIu64 " MB checked), %" PRIu64 " XGKICKs",
         c.pairs, c.translatedPairs, c.jitPairs, c.translationEntries, c.staleTranslationLookups,
         c.bytesCompared >> 20, c.xgkicks);
  text += "; started at";
  for (const auto& [address, count] : vu->StartCounts()) {
    Append(&text, " 0x%X x%" PRIu64, address, count);
  }
  return text;
}

}  // namespace ps2host
