# Checks that sort3's version is written nowhere in the source but at the top
# of debian/changelog, where CMakeLists.txt reads it: written anywhere else,
# it would go stale at the next release.
#   cmake -DVERSION=<project version> -DSOURCE_DIR=<source> -P version_once.cmake
file(GLOB top_files LIST_DIRECTORIES false RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/*"
    "${SOURCE_DIR}/.*")
file(GLOB_RECURSE tree_files RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/.ci/*" "${SOURCE_DIR}/bench/*"
    "${SOURCE_DIR}/debian/*" "${SOURCE_DIR}/man/*" "${SOURCE_DIR}/packaging/*"
    "${SOURCE_DIR}/src/*" "${SOURCE_DIR}/tests/*" "${SOURCE_DIR}/toolchains/*")
set(files ${top_files} ${tree_files})
# What a Debian build writes into debian/ names the version by right.
list(FILTER files EXCLUDE REGEX
    "^debian/(changelog|files|.*substvars|debhelper-build-stamp|\\.debhelper/|sort3/|sort3-dbgsym/|tmp/)")
string(REPLACE "." "\\." version "${VERSION}")
set(written "(${version}|sort3[-_ (]+[0-9]+\\.[0-9]+\\.[0-9]+)")
set(found "")
foreach(file IN LISTS files)
    file(STRINGS "${SOURCE_DIR}/${file}" lines REGEX "${written}")
    foreach(line IN LISTS lines)
        string(APPEND found "\n  ${file}: ${line}")
    endforeach()
endforeach()
if(found)
    message(FATAL_ERROR "a version is written outside debian/changelog:${found}")
endif()
