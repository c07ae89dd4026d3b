# Cross-building for 64-bit Windows with MinGW-w64 (Debian: g++-mingw-w64-x86-64-posix).
# The POSIX thread model: std::thread and std::mutex need it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ORVO_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ORVO_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ORVO_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${ORVO_MINGW_TRIPLE}-windres)

# Libraries, headers and packages come only from the cross-compiler's own root and from
# ORVO_WINDOWS_DEPS (a prefix with the libraries cross-built for Windows), never from the
# build machine's; programs run on the build machine.
set(ORVO_WINDOWS_DEPS "" CACHE PATH "Prefix of the libraries cross-built for Windows")
set(CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ORVO_WINDOWS_DEPS)
set(CMAKE_FIND_ROOT_PATH /usr/${ORVO_MINGW_TRIPLE} ${ORVO_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Self-contained programs and plug-ins: no MinGW runtime DLLs to ship beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -static)
set(CMAKE_MODULE_LINKER_FLAGS_INIT -static)

# Tests built for Windows run through wine.
find_program(ORVO_WINE wine)
if(ORVO_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${ORVO_WINE})
endif()
