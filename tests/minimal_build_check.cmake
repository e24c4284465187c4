# Configures the project in a scratch directory with GoogleTest and Google
# Benchmark hidden, as on a machine that has only CMake and a compiler, then
# builds and runs kelvane. Configure must say once that each is off.
file(REMOVE_RECURSE "${BUILD_DIR}")
execute_process(COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${BUILD_DIR}" -G "${GENERATOR}"
                        "-DCMAKE_CXX_COMPILER=${CXX}" -DCMAKE_BUILD_TYPE=Release -DKELVANE_BENCHMARKS=ON
                        -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON
                RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "configure failed without GoogleTest: ${result}\n${out}${err}")
endif()
foreach(notice "GoogleTest not found: the tests are off" "Google Benchmark not found: the benchmark is not built")
  string(REGEX MATCHALL "${notice}" found "${out}")
  list(LENGTH found count)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "configure said \"${notice}\" ${count} times, expected once:\n${out}")
  endif()
endforeach()
execute_process(COMMAND "${CMAKE_COMMAND}" --build "${BUILD_DIR}" --target kelvane
                RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "build failed without GoogleTest: ${result}\n${out}${err}")
endif()
execute_process(COMMAND "${BUILD_DIR}/kelvane" -O1 :0000000101 OUTPUT_VARIABLE out RESULT_VARIABLE result)
set(expected "ldx #$00\njsr stx3  ;00 00 00 \nldy #$01\njsr sty2  ;01 01 \n;-O1\n;size:10\n;cycles:48\n")
if(NOT result EQUAL 0 OR NOT out STREQUAL expected)
  message(FATAL_ERROR "kelvane built without GoogleTest does not run: ${result}\n${out}")
endif()
file(REMOVE_RECURSE "${BUILD_DIR}")
