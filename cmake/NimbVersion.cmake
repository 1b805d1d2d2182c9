# nimb_version(OUT BASE): the version of this checkout from `git describe`.
#   a tag at HEAD        v0.2.0 or 0.2.0    ->  0.2.0
#   commits after a tag                     ->  0.2.0-3-gabc1234
#   no tag               BASE and the commit ->  0.1.0-0-gabc1234
#   not a git checkout                      ->  BASE
# Every form is a valid Debian version, so the package can carry it as is.
function(nimb_version out base)
  execute_process(COMMAND git describe --tags --long --abbrev=7 --match "v[0-9]*" --match "[0-9]*"
                  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
                  OUTPUT_VARIABLE described OUTPUT_STRIP_TRAILING_WHITESPACE
                  ERROR_QUIET RESULT_VARIABLE rc)
  if(rc EQUAL 0 AND described MATCHES "^v?(.+)-([0-9]+)-g([0-9a-f]+)$")
    if(CMAKE_MATCH_2 EQUAL 0)
      set(v ${CMAKE_MATCH_1})
    else()
      set(v "${CMAKE_MATCH_1}-${CMAKE_MATCH_2}-g${CMAKE_MATCH_3}")
    endif()
  else()
    execute_process(COMMAND git rev-parse --short=7 HEAD
                    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
                    OUTPUT_VARIABLE sha OUTPUT_STRIP_TRAILING_WHITESPACE
                    ERROR_QUIET RESULT_VARIABLE rc)
    if(rc EQUAL 0 AND sha)
      set(v "${base}-0-g${sha}")
    else()
      set(v ${base})
    endif()
  endif()
  set(${out} ${v} PARENT_SCOPE)

  # Configure again when HEAD moves or a tag arrives, so the binary, the
  # package and the man page never carry a stale version.
  if(CMAKE_SCRIPT_MODE_FILE)
    return()
  endif()
  foreach(p logs/HEAD HEAD packed-refs refs/tags)
    execute_process(COMMAND git rev-parse --path-format=absolute --git-path ${p}
                    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
                    OUTPUT_VARIABLE file OUTPUT_STRIP_TRAILING_WHITESPACE
                    ERROR_QUIET RESULT_VARIABLE rc)
    if(rc EQUAL 0 AND EXISTS "${file}")
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${file}")
    endif()
  endforeach()
endfunction()
