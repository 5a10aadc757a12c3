# Holds the release repository's owner to the hosting service's name form (letters, digits and
# inner hyphens): the owner becomes part of request paths. The build settings include it; the tests
# run it alone (cmake -DOWNER=NAME -P cmake/check_repository_owner.cmake).
function(ks2_check_repository_owner owner)
  if(NOT "${owner}" MATCHES "^[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?$")
    message(FATAL_ERROR "KS2_REPOSITORY_OWNER \"${owner}\" is not an owner name "
                        "(letters, digits and inner hyphens)")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  ks2_check_repository_owner("${OWNER}")
endif()
