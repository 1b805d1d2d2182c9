# cmake -DBINARY=path -P CheckNoSharedCxx.cmake: fails when the program
# lists a shared C++ library among the libraries it needs.
find_program(READELF readelf REQUIRED)
execute_process(COMMAND ${READELF} -d ${BINARY} OUTPUT_VARIABLE dyn RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "readelf failed on ${BINARY}")
endif()
string(REGEX MATCHALL "Shared library: \\[[^]]+\\]" needed "${dyn}")
foreach(lib ${needed})
  if(lib MATCHES "libstdc\\+\\+|libgcc_s|libre2|libfmt")
    message(FATAL_ERROR "${BINARY} needs ${lib}: it links the C++ runtime "
                        "statically and must not load a shared C++ library")
  endif()
endforeach()
