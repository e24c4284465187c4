# Installs the build into a scratch prefix and checks that the binary and the
# man page land where users look for them.
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${result}")
endif()
foreach(path "${BINDIR}/kelvane" "${MANDIR}/man1/kelvane.1")
  if(NOT EXISTS "${PREFIX}/${path}")
    message(FATAL_ERROR "not installed: ${path}")
  endif()
endforeach()
execute_process(COMMAND "${PREFIX}/${BINDIR}/kelvane" -O3 OUTPUT_VARIABLE out RESULT_VARIABLE result)
if(NOT result EQUAL 0 OR NOT out STREQUAL ";-O3\n;size:0\n;cycles:0\n")
  message(FATAL_ERROR "installed binary does not run: ${result} ${out}")
endif()
