# A header-only library installed by a Debian package (install-deps.sh), as an
# INTERFACE target whose include directory holds that library's folder (or
# its one header) and nothing else: a cross build (mingw) must find those
# headers without seeing the host's /usr/include, where the host's C library
# headers also live.
#   utd_header_library(TARGET FOLDER_OR_HEADER)  e.g. utd_header_library(nlohmann_json nlohmann)
set(UTD_HOST_INCLUDE_DIR /usr/include CACHE PATH "Where the header-only libraries are installed")

function(utd_header_library target folder)
  set(source ${UTD_HOST_INCLUDE_DIR}/${folder})
  if(NOT EXISTS ${source})
    message(FATAL_ERROR "${source} is missing: run scripts/install-deps.sh")
  endif()
  set(root ${CMAKE_BINARY_DIR}/header-libraries/${target})
  file(MAKE_DIRECTORY ${root})
  if(NOT EXISTS ${root}/${folder})
    file(CREATE_LINK ${source} ${root}/${folder} SYMBOLIC)
  endif()
  add_library(${target} INTERFACE)
  # SYSTEM: the library's own warnings are not ours to fail on.
  target_include_directories(${target} SYSTEM INTERFACE ${root})
endfunction()
