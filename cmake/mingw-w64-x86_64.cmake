# Cross-compiles the Windows x86-64 build. Its programs run through Wine's loader of this width,
# named directly: the `wine` wrapper takes the 32-bit one whenever it is installed, also for
# x86-64 programs.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(QLV_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
