# Builds that anyone can repeat byte for byte from the same commit, in any folder, at any time.
# tools/package configures the release trees with QLV_SOURCE_DATE_EPOCH, the commit time of HEAD
# (or SOURCE_DATE_EPOCH where one is set); it defaults to SOURCE_DATE_EPOCH of the environment
# that configures the tree. Left empty, as in the development trees, nothing here applies.
#
# Set, it fixes what would otherwise vary between two builds of one commit:
# - the PE header's time stamp of the Windows .exe files. MinGW-w64's ld writes the link time
#   there unless SOURCE_DATE_EPOCH is in its environment, in which case it writes that value.
#   The linker runs under `cmake -E env` so that the value is part of the link command: a tree
#   configured with another value relinks.
# - the folders of the checkout and of the build tree, mapped out of everything the compiler
#   writes (__FILE__ in assertion texts, debug information), so that the folder a clone sits in
#   leaves no trace. Both become `.`: a source reads as ./runner/run.cpp with the compilation
#   folder `.`, which a debugger started at the top of a checkout finds. GCC takes the last map
#   that matches, and the build tree lies inside the checkout, so the build tree's map comes
#   second.
# The archives' own times, owners and order are tools/release-archive's part.
set(QLV_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}" CACHE STRING
    "Seconds since 1970 that a reproducible release build stamps its files with (empty: a development build)")

if(NOT QLV_SOURCE_DATE_EPOCH STREQUAL "")
  if(NOT QLV_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
    message(FATAL_ERROR "QLV_SOURCE_DATE_EPOCH must be a count of seconds, not '${QLV_SOURCE_DATE_EPOCH}'")
  endif()
  add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}=.
                      -ffile-prefix-map=${PROJECT_BINARY_DIR}=.)
  if(WIN32)
    foreach(lang C CXX)
      set(CMAKE_${lang}_LINKER_LAUNCHER
          ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${QLV_SOURCE_DATE_EPOCH})
    endforeach()
  endif()
endif()
