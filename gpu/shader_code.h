#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace ps2gpu {

// One SPIR-V module compiled into the program.
struct ShaderCode {
  const char* name;
  const uint32_t* words;
  size_t count;
};

// The renderer's modules, by name; null when there is none of that name.
const ShaderCode* FindShader(std::string_view name);
// Every embedded module, in the order of the shader list.
const ShaderCode* EmbeddedShaders(size_t* count);

}  // namespace ps2gpu
