# Cross-compiles the Windows 32-bit x86 build. Its programs run through Wine's 32-bit loader,
# named directly (see the x86-64 toolchain file).
set(CMAKE_SYSTEM_PROCESSOR x86)
set(QLV_MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
