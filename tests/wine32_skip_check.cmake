# Configures a tree of this project that is told the host cannot execute 32-bit x86 programs
# (QLV_ASSUME_NO_32BIT_HOST), runs its 32-bit tests and fails unless every one of them reports
# as skipped with the reason: none may pass, none may fail, and there must be some.
#   cmake -DSOURCE_DIR=... -DWORK_DIR=... -DWIN32_BUILD_DIR=... -P wine32_skip_check.cmake
file(REMOVE_RECURSE "${WORK_DIR}")
execute_process(
  COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${WORK_DIR}" -G Ninja
          -DQLV_ASSUME_NO_32BIT_HOST=ON "-DQLV_WIN32_BUILD_DIR=${WIN32_BUILD_DIR}"
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "configuring the check tree failed:\n${output}")
endif()
execute_process(COMMAND "${CMAKE_CTEST_COMMAND}" -L wine32 -V
  WORKING_DIRECTORY "${WORK_DIR}" RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the 32-bit tests did not all come out as skipped:\n${output}")
endif()
string(REGEX MATCHALL "Test +#[0-9]+: [a-z0-9_]+ [.]+[^\n]*" outcomes "${output}")
list(LENGTH outcomes count)
if(count EQUAL 0)
  message(FATAL_ERROR "no 32-bit test was registered:\n${output}")
endif()
foreach(outcome IN LISTS outcomes)
  if(NOT outcome MATCHES "[*]+Skipped")
    message(FATAL_ERROR "not skipped: ${outcome}\n${output}")
  endif()
endforeach()
string(REGEX MATCHALL "skipped: QLV_ASSUME_NO_32BIT_HOST is set" reasons "${output}")
list(LENGTH reasons reason_count)
if(NOT reason_count EQUAL count)
  message(FATAL_ERROR "${count} tests skipped, ${reason_count} with the reason:\n${output}")
endif()
message(STATUS "${count} tests of the 32-bit build skipped with the reason")
