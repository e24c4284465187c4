# Installs the build into a scratch prefix and checks that the binary, the
# man page, the runtime (sources and library) and the example land where
# users look for them, and that the binary tells where its runtime is.
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${result}")
endif()
# The runtime's sources and the example, as in the source tree.
set(copies runtime/kelvane.inc runtime/kelvane_setup.inc runtime/kelvane_sta.s runtime/kelvane_stx.s
           runtime/kelvane_sty.s runtime/kelvane_copy.s runtime/kelvane_queue.s
           examples/main.s examples/nrom.cfg examples/palette.bin examples/frames.s
           examples/nametable.bin examples/fade.txt examples/build.sh)
foreach(path "${BINDIR}/kelvane" "${MANDIR}/man1/kelvane.1")
  if(NOT EXISTS "${PREFIX}/${path}")
    message(FATAL_ERROR "not installed: ${path}")
  endif()
endforeach()
foreach(source ${copies})
  string(REGEX REPLACE "^runtime/" "${DATADIR}/kelvane/" path "${source}")
  string(REGEX REPLACE "^examples/" "${DATADIR}/kelvane/example/" path "${path}")
  if(NOT EXISTS "${PREFIX}/${path}")
    message(FATAL_ERROR "not installed: ${path}")
  endif()
  file(READ "${SOURCE_DIR}/${source}" original HEX)
  file(READ "${PREFIX}/${path}" installed HEX)
  if(NOT installed STREQUAL original)
    message(FATAL_ERROR "installed ${path} differs from ${source}")
  endif()
endforeach()
execute_process(COMMAND test -x "${PREFIX}/${DATADIR}/kelvane/example/build.sh" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "installed example/build.sh is not executable")
endif()
# The library, where the build could make one.
if(LIBRARY)
  file(READ "${LIBRARY}" built HEX)
  file(READ "${PREFIX}/${DATADIR}/kelvane/kelvane.lib" installed HEX)
  if(NOT installed STREQUAL built)
    message(FATAL_ERROR "installed ${DATADIR}/kelvane/kelvane.lib differs from the build's")
  endif()
endif()
execute_process(COMMAND "${PREFIX}/${BINDIR}/kelvane" -O3 OUTPUT_VARIABLE out RESULT_VARIABLE result)
if(NOT result EQUAL 0 OR NOT out STREQUAL ";-O3\n;size:0\n;cycles:0\n")
  message(FATAL_ERROR "installed binary does not run: ${result} ${out}")
endif()
# --runtime-path: the share/kelvane of this very installation, found from
# the binary's own place, so also once the installation has been moved as a
# whole, and through a symbolic link to the binary elsewhere.
function(expect_runtime_path binary expected)
  execute_process(COMMAND "${binary}" --runtime-path OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE result)
  if(NOT result EQUAL 0 OR NOT out STREQUAL "${expected}\n" OR NOT err STREQUAL "")
    message(FATAL_ERROR "${binary} --runtime-path: status ${result}, printed '${out}' and '${err}', "
                        "expected '${expected}'")
  endif()
endfunction()
file(REAL_PATH "${PREFIX}/${DATADIR}/kelvane" share)
expect_runtime_path("${PREFIX}/${BINDIR}/kelvane" "${share}")
set(moved "${PREFIX}-moved")
set(elsewhere "${PREFIX}-link")
file(REMOVE_RECURSE "${moved}" "${elsewhere}")
file(RENAME "${PREFIX}" "${moved}")
file(REAL_PATH "${moved}/${DATADIR}/kelvane" share)
expect_runtime_path("${moved}/${BINDIR}/kelvane" "${share}")
file(MAKE_DIRECTORY "${elsewhere}")
file(CREATE_LINK "${moved}/${BINDIR}/kelvane" "${elsewhere}/kelvane" SYMBOLIC)
expect_runtime_path("${elsewhere}/kelvane" "${share}")
file(REMOVE_RECURSE "${moved}" "${elsewhere}")
