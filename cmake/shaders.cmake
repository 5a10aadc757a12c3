# GLSL compiled to SPIR-V with glslc and checked with spirv-val at build time (either failing
# fails the build), then embedded as constant data in a generated source with a table by name.
find_program(KS2_SPIRV_VAL spirv-val REQUIRED)

# ks2_embed_shaders(<target> <source folder> <table function> <entry>...): entries are
# name|source|stage|defines; the table function is `const ps2gpu::ShaderCode* <function>(size_t*)`.
function(ks2_embed_shaders target folder table_function)
  set(_out_dir ${CMAKE_BINARY_DIR}/shaders/${target})
  file(MAKE_DIRECTORY ${_out_dir})
  file(GLOB _includes CONFIGURE_DEPENDS ${folder}/*.glsl ${CMAKE_SOURCE_DIR}/gpu/shaders/*.glsl)
  set(_decls "")
  set(_rows "")
  set(_incs)
  foreach(entry IN LISTS ARGN)
    string(REPLACE "|" ";" _fields "${entry}")
    list(GET _fields 0 _name)
    list(GET _fields 1 _source)
    list(GET _fields 2 _stage)
    list(LENGTH _fields _count)
    set(_defines)
    if(_count GREATER 3)
      list(GET _fields 3 _define_text)
      if(_define_text)
        string(REPLACE "," ";" _define_list "${_define_text}")
        foreach(d IN LISTS _define_list)
          list(APPEND _defines -D${d})
        endforeach()
      endif()
    endif()
    set(_spv ${_out_dir}/${_name}.spv)
    set(_inc ${_out_dir}/${_name}.inc)
    add_custom_command(
      OUTPUT ${_inc}
      COMMAND ${KS2_GLSLC} --target-env=vulkan1.1 -O -g -fshader-stage=${_stage} ${_defines}
              -I ${folder} -I ${CMAKE_SOURCE_DIR}/gpu/shaders -o ${_spv} ${folder}/${_source}
      COMMAND ${KS2_SPIRV_VAL} --target-env vulkan1.1 ${_spv}
      COMMAND ${KS2_GLSLC} --target-env=vulkan1.1 -O -g -fshader-stage=${_stage} ${_defines}
              -I ${folder} -I ${CMAKE_SOURCE_DIR}/gpu/shaders -mfmt=num -o ${_inc} ${folder}/${_source}
      DEPENDS ${folder}/${_source} ${_includes}
      COMMENT "Compiling and validating shader ${_name}"
      VERBATIM)
    list(APPEND _incs ${_inc})
    string(APPEND _decls "const uint32_t k_${_name}[] = {\n#include \"${_inc}\"\n};\n")
    string(APPEND _rows "    {\"${_name}\", k_${_name}, sizeof(k_${_name}) / 4},\n")
  endforeach()
  set(_cpp ${_out_dir}/embedded_shaders.cpp)
  file(CONFIGURE OUTPUT ${_cpp}.in CONTENT
       "// Made by the build from the shader list.\n#include <cstddef>\n#include <cstdint>\n\n#include \"gpu/shader_code.h\"\n\nnamespace {\n${_decls}\nconst ps2gpu::ShaderCode kTable[] = {\n${_rows}};\n}  // namespace\n\nnamespace ps2gpu {\nconst ShaderCode* ${table_function}(size_t* count) {\n  *count = sizeof(kTable) / sizeof(kTable[0]);\n  return kTable;\n}\n}  // namespace ps2gpu\n")
  # Rewritten only when it changes, so that editing one shader rebuilds one table.
  add_custom_command(OUTPUT ${_cpp} COMMAND ${CMAKE_COMMAND} -E copy_if_different ${_cpp}.in ${_cpp}
                     DEPENDS ${_cpp}.in ${_incs} VERBATIM)
  set_source_files_properties(${_cpp} PROPERTIES OBJECT_DEPENDS "${_incs}")
  target_sources(${target} PRIVATE ${_cpp})
endfunction()
