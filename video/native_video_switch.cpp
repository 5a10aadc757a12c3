/*
 * Binds host handlers to the game's sceMpeg routines by name and lets a running handler hand the
 * call back to the game's translation. Installing saves the function table and each bound
 * routine's translation by address; later registration by address searches that saved table, so it
 * finds a translation only after installation. The fallback uses the address on top of the call
 * stack to pick the translation.
 */
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "guest/call_dispatch.h"
#include "guest/guest_call_stack.h"
#include "guest/notes.h"
#include "settings/settings.h"
#include "video/native_mpeg.h"

namespace ps2host {

bool NativeMpegOpen = false;

namespace {

struct HandlerRow {
  const char* name;
  OverrideHandler handler;
};

// Names must match exactly; both picture routines share one handler.
const HandlerRow kHandlers[] = {
    {"sceMpegInit", &HleSceMpegInit},
    {"sceMpegCreate", &HleSceMpegCreate},
    {"sceMpegDelete", &HleSceMpegDelete},
    {"sceMpegAddCallback", &HleSceMpegAddCallback},
    {"sceMpegAddStrCallback", &HleSceMpegAddStrCallback},
    {"sceMpegReset", &HleSceMpegReset},
    {"sceMpegIsEnd", &HleSceMpegIsEnd},
    {"sceMpegIsRefIErr", &HleSceMpegIsRefIErr},
    {"sceMpegSetDecodeMode", &HleSceMpegSetDecodeMode},
    {"sceMpegDemuxPssRing", &HleSceMpegDemuxPssRing},
    {"sceMpegDemuxPss", &HleSceMpegDemuxPss},
    {"sceMpegGetPicture", &HleSceMpegGetPicture},
    {"sceMpegGetPictureRAW8", &HleSceMpegGetPicture},
};

const HandlerRow* FindHandler(const char* name) {
  for (const HandlerRow& row : kHandlers) {
    if (std::strcmp(row.name, name) == 0) return &row;
  }
  return nullptr;
}

}  // namespace

NativeVideoRegistry& GetNativeVideoRegistry() {
  static NativeVideoRegistry* const registry = new NativeVideoRegistry;  // outlives exit's code
  return *registry;
}

void InstallNativeVideoHooks(const FunctionEntry* table, size_t count) {
  NativeVideoRegistry& registry = GetNativeVideoRegistry();
  // Only the pointer is kept, so the table must outlive the registry's use of it.
  registry.table = table;
  registry.tableCount = count;
  if (table == nullptr) return;
  for (size_t i = 0; i < count; ++i) {
    const FunctionEntry& entry = table[i];
    if (entry.name == nullptr) continue;
    const HandlerRow* const row = FindHandler(entry.name);
    if (row == nullptr) continue;
    registry.translations[entry.address] = entry.function;
    InstallOverride(entry.address, row->handler, row->name);
    NoteOnce(std::string("sdk ") + row->name,
             std::string("SDK routine ") + row->name + " runs via native MPEG-2 video HLE");
  }
}

bool RegisterNativeVideoHook(const char* name, uint32_t address) {
  if (name == nullptr || address == 0) return false;
  const HandlerRow* const row = FindHandler(name);
  if (row == nullptr) return false;
  NativeVideoRegistry& registry = GetNativeVideoRegistry();
  for (size_t i = 0; registry.table != nullptr && i < registry.tableCount; ++i) {
    const FunctionEntry& entry = registry.table[i];
    // An entry without a function does not end the search, as a later one may share the address.
    if (entry.address != address || entry.function == nullptr) continue;
    registry.translations[address] = entry.function;
    break;
  }
  // The override goes in even if no translation was found; the fallback then returns false and the
  // handler runs with the switch off too.
  InstallOverride(address, row->handler, row->name);
  return true;
}

bool NativeVideoEnabled() {
  // A set variable overrides the setting. The comparison is case-sensitive, so "OFF" leaves native
  // video on.
  if (const char* value = std::getenv("PS2HOST_NATIVE_VIDEO")) {
    return std::strcmp(value, "0") != 0 && std::strcmp(value, "off") != 0 &&
           std::strcmp(value, "false") != 0;
  }
  return Settings::GetBool("native_video", true);
}

void SetNativeVideo(bool on) {
  Settings::SetBool("native_video", on);
  // Otherwise the last published picture would go on covering the game's frame.
  if (!on) ClearNativeVideoPicture();
}

bool FallBackWhenNativeVideoOff(lifted::Context& context) {
  if (NativeVideoEnabled()) return false;
  const CallStack& stack = CurrentCallStack();
  if (stack.empty()) return false;
  const NativeVideoRegistry& registry = GetNativeVideoRegistry();
  const auto found = registry.translations.find(stack.back());
  if (found == registry.translations.end() || found->second == nullptr) return false;
  // The translation runs to completion on the caller's context, so after true the handler must
  // return without doing its own work.
  found->second(context);
  return true;
}

}  // namespace ps2host
