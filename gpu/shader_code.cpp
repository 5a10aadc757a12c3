/*
 * Finds an embedded shader by a linear search; the first entry of that name wins.
 */
#include "gpu/shader_code.h"

namespace ps2gpu {

const ShaderCode* FindShader(std::string_view name) {
  size_t count = 0;
  const ShaderCode* table = EmbeddedShaders(&count);
  for (size_t i = 0; i < count; ++i) {
    if (name == table[i].name) return &table[i];
  }
  return nullptr;
}

}  // namespace ps2gpu
