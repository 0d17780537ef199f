# Builds sort3 for 64-bit ARM with Debian's cross compiler.  The tests also
# need GoogleTest for arm64 (dpkg --add-architecture arm64, then
# apt-get build-dep -a arm64 ./) and run under qemu-user; .ci/jobs/arm64 names
# the packages of the compiler and the emulator.  Another target takes a
# file of this shape with its own names: the system, the processor, the
# compiler and the emulator.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# What is built runs here only under an emulator, unless one is given.
# Without one, configuring and building still work; the tests are left out.  -L
# finds the arm64 dynamic loader and libraries the test program needs.
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
    find_program(SORT3_QEMU_AARCH64 qemu-aarch64)
    if(SORT3_QEMU_AARCH64)
        set(CMAKE_CROSSCOMPILING_EMULATOR ${SORT3_QEMU_AARCH64} -L /usr/aarch64-linux-gnu)
    endif()
endif()
