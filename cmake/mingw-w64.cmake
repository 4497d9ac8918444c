# What both Windows cross builds share: Debian's MinGW-w64 (posix threads variant) for the
# target named by QLV_MINGW_TRIPLE, and its programs run by CMAKE_CROSSCOMPILING_EMULATOR. The
# toolchain files of the two widths set those and include this one.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${QLV_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QLV_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${QLV_MINGW_TRIPLE}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${QLV_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
