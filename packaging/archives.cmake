# Release archives, made by `cpack`: sort3-VERSION-SYSTEM-PROCESSOR.tar.gz,
# or .zip for Windows, one top folder of that name holding what
# `cmake --install` installs, with a README and the licence at its top.
# Every entry is root's, whoever makes them.
# Their time stamps are SOURCE_DATE_EPOCH when it is set, as packaging/release
# sets it, else the time they are made.
string(TOLOWER "${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}" platform)
set(CPACK_PACKAGE_NAME sort3)
set(CPACK_PACKAGE_FILE_NAME "sort3-${PROJECT_VERSION}-${platform}")
if(WIN32)
    # Stripped when linked: a PE strip would stamp the image with its time.
    set(CPACK_GENERATOR ZIP)
else()
    set(CPACK_GENERATOR TGZ)
    set(CPACK_STRIP_FILES ON)
endif()
set(CPACK_SORT3_SOURCE_DIR "${PROJECT_SOURCE_DIR}")
set(CPACK_SORT3_WINDOWS ${WIN32})
set(CPACK_SORT3_LINKED_STATIC ${SORT3_LINKED_STATIC})
set(CPACK_INSTALL_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/archive-top.cmake")
set(CPACK_POST_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/root-owned.cmake")
include(CPack)
