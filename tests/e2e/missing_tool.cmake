# Stands in for an end-to-end test when a tool it needs was not found at
# configure time: reported as skipped, or failed when KELVANE_REQUIRE_E2E=1
# (as in CI) requires the end-to-end tests to run.
if("$ENV{KELVANE_REQUIRE_E2E}" STREQUAL "1")
  message(FATAL_ERROR "${WHY}, and KELVANE_REQUIRE_E2E=1 requires the end-to-end tests")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" -E echo "SKIPPED: ${WHY}")
