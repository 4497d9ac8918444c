# Tests of the Windows builds, run from the Linux tree under Wine.
#
# Each width has its own Wine loader, named directly: Debian's `wine` wrapper picks the 32-bit
# loader whenever wine32 is installed, so on a host whose kernel cannot execute 32-bit x86
# programs it would fail the x86-64 runs as well. Whether this host can run 32-bit programs is
# found out once, here, by starting the 32-bit loader; where it cannot, every test that needs a
# 32-bit run is still registered under its name and labels, but reports as skipped with the
# reason instead of running.

set(QLV_WINE64 /usr/lib/wine/wine64 CACHE FILEPATH "Wine's loader for Windows x86-64 programs")
set(QLV_WINE32 /usr/lib/wine/wine CACHE FILEPATH "Wine's loader for Windows 32-bit x86 programs")
option(QLV_ASSUME_NO_32BIT_HOST
  "Treat this host as one that cannot execute 32-bit x86 programs (exercises the skip path)" OFF)

# A status no test uses otherwise: ctest reports the test as skipped on it.
set(QLV_SKIP_STATUS 77)

if(QLV_ASSUME_NO_32BIT_HOST)
  set(QLV_WIN32_SKIP_REASON "QLV_ASSUME_NO_32BIT_HOST is set")
elseif(NOT EXISTS ${QLV_WINE32})
  set(QLV_WIN32_SKIP_REASON "Wine's 32-bit loader ${QLV_WINE32} is not installed")
else()
  execute_process(COMMAND ${QLV_WINE32} --version
    RESULT_VARIABLE probe_status OUTPUT_QUIET ERROR_QUIET)
  if(probe_status STREQUAL "0")
    set(QLV_WIN32_SKIP_REASON "")
  else()
    set(QLV_WIN32_SKIP_REASON
      "this host cannot execute 32-bit x86 programs (${QLV_WINE32} --version fails)")
  endif()
endif()
# Kept in the cache so that scripts can tell what ran (tools/test-all prints it).
set(QLV_WIN32_SKIP_REASON "${QLV_WIN32_SKIP_REASON}" CACHE INTERNAL "Why the 32-bit runs are skipped")
if(QLV_WIN32_SKIP_REASON)
  message(STATUS "Windows 32-bit runs: skipped, ${QLV_WIN32_SKIP_REASON}")
endif()

# The loader of a Windows target ("win64" or "win32").
function(qlv_wine_loader win out)
  if(win STREQUAL "win64")
    set(${out} ${QLV_WINE64} PARENT_SCOPE)
  else()
    set(${out} ${QLV_WINE32} PARENT_SCOPE)
  endif()
endfunction()

# qlv_add_wine_test(WIN NAME COMMAND cmd... [LABELS label...] [ENVIRONMENT var=value...])
#   A test that runs a program of the Windows target WIN. It gets the label wine64 or wine32,
#   its own Wine prefix and the target's lock, and on a host that cannot run the target's
#   programs it reports as skipped with the reason.
function(qlv_add_wine_test win name)
  cmake_parse_arguments(PARSE_ARGV 2 ARG "" "" "COMMAND;LABELS;ENVIRONMENT")
  set(label wine64)
  if(win STREQUAL "win32")
    set(label wine32)
  endif()
  if(win STREQUAL "win32" AND QLV_WIN32_SKIP_REASON)
    add_test(NAME ${name}
      COMMAND sh -c "echo \"skipped: $1\"; exit ${QLV_SKIP_STATUS}" skip "${QLV_WIN32_SKIP_REASON}")
  else()
    add_test(NAME ${name} COMMAND ${ARG_COMMAND})
  endif()
  # One Wine prefix per target, so that the two run side by side; quiet Wine, and no offer to
  # install Mono or Gecko. A UTF-8 locale, so that Wine turns the Unix command line and file
  # names into UTF-16 whole, and whose language gives the ANSI code page 1252.
  set(environment "WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix-${win}" "WINEDEBUG=-all"
                  "WINEDLLOVERRIDES=mscoree,mshtml=" "LC_ALL=C.UTF-8" ${ARG_ENVIRONMENT})
  set_tests_properties(${name} PROPERTIES
    LABELS "${label};${ARG_LABELS}"
    SKIP_RETURN_CODE ${QLV_SKIP_STATUS}
    RESOURCE_LOCK wine-${win}
    ENVIRONMENT "${environment}")
endfunction()
