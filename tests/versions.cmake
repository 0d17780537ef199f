# Checks that debian/changelog's top entry and both manual pages name the
# project's version.
#   cmake -DVERSION=<project version> -DSOURCE_DIR=<source> -P versions.cmake
file(STRINGS "${SOURCE_DIR}/debian/changelog" top LIMIT_COUNT 1)
if(NOT top MATCHES "^sort3 \\(${VERSION}\\) ")
    message(FATAL_ERROR "debian/changelog begins with \"${top}\", the project is ${VERSION}")
endif()
foreach(page man/sort3.1 man/it/sort3.1)
    file(STRINGS "${SOURCE_DIR}/${page}" title REGEX "^\\.TH ")
    string(FIND "${title}" "\"sort3 ${VERSION}\"" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "${page}: its title line does not name sort3 ${VERSION}: ${title}")
    endif()
endforeach()
