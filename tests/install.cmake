# Installs the build into a fresh DESTDIR under another prefix, as a packager
# would, under a umask that leaves the group and others nothing, and checks
# that the program and both manual pages are there, the program the one this
# build made, and that every folder the install made is 0755.
#   cmake -DBUILD_DIR=<build> -DCONFIG=<configuration> -DPROGRAM=<built sort3>
#         -DSTAGE=<empty folder to use> -P install.cmake
file(REMOVE_RECURSE "${STAGE}")
set(ENV{DESTDIR} "${STAGE}")
execute_process(COMMAND sh -c "umask 077 && exec \"$0\" \"$@\""
        "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --config "${CONFIG}" --prefix /usr
    COMMAND_ERROR_IS_FATAL ANY)

foreach(file usr/bin/sort3 usr/share/man/man1/sort3.1 usr/share/man/it/man1/sort3.1)
    if(NOT EXISTS "${STAGE}/${file}")
        message(FATAL_ERROR "not installed: ${STAGE}/${file}")
    endif()
endforeach()
file(SHA256 "${PROGRAM}" built)
file(SHA256 "${STAGE}/usr/bin/sort3" installed)
if(NOT built STREQUAL installed)
    message(FATAL_ERROR "${STAGE}/usr/bin/sort3 is not ${PROGRAM}")
endif()
execute_process(COMMAND find "${STAGE}" -type d ! -perm 0755
    OUTPUT_VARIABLE modes COMMAND_ERROR_IS_FATAL ANY)
if(modes)
    message(FATAL_ERROR "folders made by the install under umask 077 that are not 0755:\n${modes}")
endif()
