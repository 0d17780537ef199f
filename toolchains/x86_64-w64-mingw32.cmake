# Builds sort3 for 64-bit Windows with Debian's mingw-w64 cross compiler.
# Its programs run here under wine, the emulator when it is installed; the
# suite of the native build tests the program so (ctest --preset windows).
# .ci/jobs/windows names the packages of both.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)

# Libraries and headers come from the cross compiler's own tree, programs
# from this machine's.
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
    find_program(SORT3_WINE wine)
    if(SORT3_WINE)
        set(CMAKE_CROSSCOMPILING_EMULATOR ${SORT3_WINE})
    endif()
endif()
