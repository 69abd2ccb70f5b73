# Cross-compiling for 64-bit Windows with Debian's mingw-w64 (POSIX threads: Qt needs std::thread
# and std::mutex). Qt for Windows itself is built with this file too (scripts/lib/windows.sh);
# the program's build names that Qt's folder in BRIMTIDE_QT_PREFIX.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

# Libraries, headers and packages from the target's own folders only; programs from the host.
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
if(BRIMTIDE_QT_PREFIX)
    list(PREPEND CMAKE_FIND_ROOT_PATH ${BRIMTIDE_QT_PREFIX})
    list(PREPEND CMAKE_PREFIX_PATH ${BRIMTIDE_QT_PREFIX})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The compiler checks' own projects see the same Qt.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES BRIMTIDE_QT_PREFIX)
