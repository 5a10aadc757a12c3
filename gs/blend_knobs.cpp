/*
 * Turns environment text into the blend's settings. Once TheBlendKnobs has been called, later
 * changes to the environment no longer reach the values it returns.
 */
#include "gs/blend_knobs.h"

#include <cstdlib>
#include <string>

#include "platform/process.h"

namespace ps2host {
namespace {

// A leading integer, 0 when there is none; anything after it is ignored.
int64_t LeadingInteger(const std::string& text) { return std::strtoll(text.c_str(), nullptr, 10); }

}  // namespace

BlendKnobs ReadBlendKnobs() {
  BlendKnobs knobs;
  std::string value;
  if (platform::GetEnvironment("PS2HOST_BLEND_SNAP", &value)) {
    // Text without a leading number gives 0, which turns the snap pass off, not the default 70.
    knobs.snap = static_cast<uint32_t>(LeadingInteger(value));
  }
  if (platform::GetEnvironment("PS2HOST_BLEND_HIDE", &value)) {
    knobs.hide = static_cast<uint32_t>(LeadingInteger(value));
  }
  knobs.add =
      platform::GetEnvironment("PS2HOST_BLEND_ADD", &value) && !value.empty() && value[0] == '1';
  return knobs;
}

BlendKnobs& TheBlendKnobs() {
  static BlendKnobs knobs = ReadBlendKnobs();
  return knobs;
}

}  // namespace ps2host
