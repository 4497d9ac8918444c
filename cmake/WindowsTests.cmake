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

# Every Wine test starts without address-space randomisation (setarch -R; its children inherit
# that). Wine's loaders are not position-independent: they sit at 0x7d000000 and the kernel
# starts their heap anywhere in the 1 GiB above them, which takes in the page at 0x7ffe0000
# where Wine maps the shared user data. About one start in several thousand the heap already
# covers that page, and Wine ends the process with status 1 before the program runs, silent
# under WINEDEBUG=-all ("failed to map the shared user data: c0000018"). Without randomisation
# the heap starts right after the loader, the same way on every start and every machine.
find_program(QLV_SETARCH setarch REQUIRED)
set(QLV_FIXED_LAYOUT ${QLV_SETARCH} -R)

# Where the kernel cannot execute 32-bit x86 programs itself, a binfmt_misc handler may run
# them under user-mode emulation (tools/install-deps registers qemu-i386 there). Sets OUT to the
# emulator and its version, such as "qemu-i386 10.0.2", or to nothing when no handler of i386
# executables is enabled and the kernel runs them natively.
function(qlv_i386_emulator out)
  set(${out} "" PARENT_SCOPE)
  file(GLOB handlers /proc/sys/fs/binfmt_misc/*)
  foreach(handler IN LISTS handlers)
    if(handler MATCHES "/(register|status)$")
      continue()
    endif()
    file(READ ${handler} entry)
    # ELF, 32-bit, little-endian, version 1; executable; machine 3 (i386).
    if(entry MATCHES "^enabled\n" AND entry MATCHES "\nmagic 7f454c4601010100000000000000000002000300"
       AND entry MATCHES "\ninterpreter ([^\n]+)")
      set(interpreter ${CMAKE_MATCH_1})
      get_filename_component(name ${interpreter} NAME)
      execute_process(COMMAND ${interpreter} --version OUTPUT_VARIABLE version ERROR_QUIET)
      if(version MATCHES "version ([0-9.]+)")
        string(APPEND name " ${CMAKE_MATCH_1}")
      endif()
      set(${out} "${name}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
endfunction()

set(QLV_WIN32_EMULATOR "")
if(QLV_ASSUME_NO_32BIT_HOST)
  set(QLV_WIN32_SKIP_REASON "QLV_ASSUME_NO_32BIT_HOST is set")
elseif(NOT EXISTS ${QLV_WINE32})
  set(QLV_WIN32_SKIP_REASON "Wine's 32-bit loader ${QLV_WINE32} is not installed")
else()
  execute_process(COMMAND ${QLV_WINE32} --version
    RESULT_VARIABLE probe_status OUTPUT_QUIET ERROR_QUIET)
  if(probe_status STREQUAL "0")
    set(QLV_WIN32_SKIP_REASON "")
    qlv_i386_emulator(QLV_WIN32_EMULATOR)
  else()
    set(QLV_WIN32_SKIP_REASON
      "this host cannot execute 32-bit x86 programs (${QLV_WINE32} --version fails)")
  endif()
endif()
# Kept in the cache so that scripts can tell what ran (tools/test-all prints it).
set(QLV_WIN32_SKIP_REASON "${QLV_WIN32_SKIP_REASON}" CACHE INTERNAL "Why the 32-bit runs are skipped")
set(QLV_WIN32_EMULATOR "${QLV_WIN32_EMULATOR}" CACHE INTERNAL "What emulates the 32-bit runs")
if(QLV_WIN32_SKIP_REASON)
  message(STATUS "Windows 32-bit runs: skipped, ${QLV_WIN32_SKIP_REASON}")
elseif(QLV_WIN32_EMULATOR)
  message(STATUS "Windows 32-bit runs: emulated by ${QLV_WIN32_EMULATOR}")
endif()

# The loader of a Windows target ("win64" or "win32").
function(qlv_wine_loader win out)
  if(win STREQUAL "win64")
    set(${out} ${QLV_WINE64} PARENT_SCOPE)
  else()
    set(${out} ${QLV_WINE32} PARENT_SCOPE)
  endif()
endfunction()

# The label of the tests that run programs of the Windows target WIN: wine64 or wine32.
function(qlv_wine_label win out)
  if(win STREQUAL "win64")
    set(${out} wine64 PARENT_SCOPE)
  else()
    set(${out} wine32 PARENT_SCOPE)
  endif()
endfunction()

# What every Wine run of the target WIN gets: its own prefix, so that the two targets run side
# by side; quiet Wine, and no offer to install Mono or Gecko; a UTF-8 locale, so that Wine turns
# the Unix command line and file names into UTF-16 whole, and whose language gives the ANSI code
# page 1252. The 32-bit prefix is a 32-bit one, and its loader does not re-execute itself
# through a preloader that Debian does not ship (under emulation every start counts).
function(qlv_wine_environment win out)
  set(environment "WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix-${win}" "WINEDEBUG=-all"
                  "WINEDLLOVERRIDES=mscoree,mshtml=" "LC_ALL=C.UTF-8")
  if(win STREQUAL "win32")
    list(APPEND environment "WINEARCH=win32" "WINELOADERNOEXEC=1")
  endif()
  set(${out} "${environment}" PARENT_SCOPE)
endfunction()

# The session the tests of WIN share (tests/wine_session): the prefix made once before the first
# of them and one wineserver kept for all of them, ended after the last (fixture wine-WIN).
function(qlv_add_wine_session win)
  qlv_wine_loader(${win} loader)
  qlv_wine_environment(${win} environment)
  qlv_wine_label(${win} label)
  set(session ${PROJECT_SOURCE_DIR}/tests/wine_session)
  add_test(NAME wine_session_start_${win}
    COMMAND ${QLV_FIXED_LAYOUT} ${session} start ${loader} ${CMAKE_BINARY_DIR}/wineprefix-${win})
  add_test(NAME wine_session_stop_${win}
    COMMAND ${QLV_FIXED_LAYOUT} ${session} stop ${loader} ${CMAKE_BINARY_DIR}/wineprefix-${win})
  set_tests_properties(wine_session_start_${win} PROPERTIES FIXTURES_SETUP wine-${win})
  set_tests_properties(wine_session_stop_${win} PROPERTIES FIXTURES_CLEANUP wine-${win})
  set_tests_properties(wine_session_start_${win} wine_session_stop_${win} PROPERTIES
    LABELS ${label} RESOURCE_LOCK wine-${win} ENVIRONMENT "${environment}")
endfunction()

# qlv_add_wine_test(WIN NAME COMMAND cmd... [LABELS label...] [ENVIRONMENT var=value...])
#   A test that runs a program of the Windows target WIN. It gets the label wine64 or wine32,
#   the target's Wine session and lock, and a fixed address layout; on a host that cannot run
#   the target's programs it reports as skipped with the reason. COMMAND names its program by
#   path: it is not the first word of the test's command.
function(qlv_add_wine_test win name)
  cmake_parse_arguments(PARSE_ARGV 2 ARG "" "" "COMMAND;LABELS;ENVIRONMENT")
  qlv_wine_label(${win} label)
  qlv_wine_environment(${win} environment)
  list(APPEND environment ${ARG_ENVIRONMENT})
  if(win STREQUAL "win32" AND QLV_WIN32_SKIP_REASON)
    add_test(NAME ${name}
      COMMAND sh -c "echo \"skipped: $1\"; exit ${QLV_SKIP_STATUS}" skip "${QLV_WIN32_SKIP_REASON}")
  else()
    add_test(NAME ${name} COMMAND ${QLV_FIXED_LAYOUT} ${ARG_COMMAND})
    # One session for the whole tree: if(TEST) sees the tests of this folder only, so a Wine
    # test of another folder (bench/) would make a second pair of the same names.
    get_property(session_made GLOBAL PROPERTY QLV_WINE_SESSION_${win})
    if(NOT session_made)
      qlv_add_wine_session(${win})
      set_property(GLOBAL PROPERTY QLV_WINE_SESSION_${win} TRUE)
    endif()
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED wine-${win})
  endif()
  set_tests_properties(${name} PROPERTIES
    LABELS "${label};${ARG_LABELS}"
    SKIP_RETURN_CODE ${QLV_SKIP_STATUS}
    RESOURCE_LOCK wine-${win}
    ENVIRONMENT "${environment}")
endfunction()
