# Start-up of the nimb program. Most of an offline command's time went into
# mapping and relocating shared C++ libraries (libstdc++, RE2, fmt), so the
# program links the C++ runtime statically, RE2 from its static archive and
# fmt's compiled part from fmt's own header; only C libraries stay shared.
# Its relative relocations are packed (DT_RELR): the loader then reads a
# bitmap of a few hundred bytes instead of 116 KiB of relocation records.
# The sanitizer build keeps the shared runtime the sanitizers expect.
#
# nimb_static_cxx(TARGET) applies this to one program and checks after each
# link that it maps no shared C++ library: one would bring a second copy of
# the C++ runtime into the process.
function(nimb_static_cxx target)
  if(NIMB_SANITIZE)
    return()
  endif()
  target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/src/app/fmt_runtime.cpp)
  target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc
                      LINKER:--as-needed LINKER:-z,pack-relative-relocs)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DBINARY=$<TARGET_FILE:${target}>
            -P ${CMAKE_SOURCE_DIR}/cmake/CheckNoSharedCxx.cmake
    VERBATIM)
endfunction()
