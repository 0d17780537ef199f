# Run by cpack as it stages an archive.  The archives promise a program that
# needs no library beyond the system's own, so a build whose static link
# fell back to a dynamic one makes none.  The top folder gets the licence and
# a README, which an install into a prefix has no place for: Windows users
# get one of their own, with the CRLF line ends of a Windows text file.
if(NOT CPACK_SORT3_LINKED_STATIC)
    message(FATAL_ERROR "sort3 was not linked statically, so it makes no release archive: "
        "configure with -DSORT3_STATIC=ON, with a toolchain that can link it so")
endif()
set(permissions PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
file(INSTALL "${CPACK_SORT3_SOURCE_DIR}/LICENSE" DESTINATION "${CMAKE_INSTALL_PREFIX}" ${permissions})
if(CPACK_SORT3_WINDOWS)
    file(READ "${CPACK_SORT3_SOURCE_DIR}/packaging/README-windows.txt" text)
    string(REPLACE "\n" "\r\n" text "${text}")
    file(WRITE "${CMAKE_INSTALL_PREFIX}/README.txt" "${text}")
    file(CHMOD "${CMAKE_INSTALL_PREFIX}/README.txt" ${permissions})
else()
    file(INSTALL "${CPACK_SORT3_SOURCE_DIR}/README.md" DESTINATION "${CMAKE_INSTALL_PREFIX}"
        ${permissions})
endif()
