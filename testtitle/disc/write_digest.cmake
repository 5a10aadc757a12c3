# Writes the expected boot executable digest header. Inputs: ELF (the boot executable), DIGEST
# (a digest set by the build, empty for the ELF's own), OUT (the header).
if(DIGEST)
  string(TOLOWER "${DIGEST}" _digest)
else()
  file(SHA256 "${ELF}" _digest)
endif()
set(_text "#pragma once\n\n// Made by the build from the boot executable (or the build's digest setting).\nnamespace ps2host {\ninline constexpr char kExpectedBootDigest[] = \"${_digest}\";\n}  // namespace ps2host\n")
file(WRITE "${OUT}.tmp" "${_text}")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
