# Checks that sort3's version is written in the top entry of debian/changelog
# alone, which CMakeLists.txt's project() reads: no other file of the source
# tree, build output aside, may name any version the changelog lists, nor
# "sort3" followed by a version, since there it would go stale at the next
# release.
#   cmake -DSOURCE_DIR=<source> -DBINARY_DIR=<build> -P version_once.cmake

# Every file, but those of git, of the build folders (the presets', Debian's
# obj-*, this build's) and of what a Debian build leaves in debian/.
file(GLOB entries LIST_DIRECTORIES true RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/*"
    "${SOURCE_DIR}/.*")
file(RELATIVE_PATH build "${SOURCE_DIR}" "${BINARY_DIR}")
string(REGEX REPLACE "/.*" "" build "${build}")
set(files "")
foreach(entry IN LISTS entries)
    if(entry MATCHES "^(\\.git|build|obj-.*)$" OR entry STREQUAL build)
        continue()
    endif()
    if(IS_DIRECTORY "${SOURCE_DIR}/${entry}")
        file(GLOB_RECURSE below RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/${entry}/*")
        list(APPEND files ${below})
    else()
        list(APPEND files "${entry}")
    endif()
endforeach()
list(FILTER files EXCLUDE REGEX
    "^debian/(changelog|files|.*substvars|debhelper-build-stamp|\\.debhelper/|sort3/|sort3-dbgsym/|tmp/)")

# Each version of the changelog, its dots and pluses taken as they are, and
# matched whole: X.Y.Z is not found in 1X.Y.Z or X.Y.Z0, but is before a
# full stop.
file(STRINGS "${SOURCE_DIR}/debian/changelog" entries REGEX "^sort3 \\(")
set(versions "")
foreach(entry IN LISTS entries)
    string(REGEX REPLACE "^sort3 \\(([0-9]+:)?([^ )]+)\\).*" "\\2" listed "${entry}")
    string(REGEX REPLACE "-[^-]*$" "" listed "${listed}")
    string(REGEX REPLACE "([.+])" "\\\\\\1" listed "${listed}")
    list(APPEND versions "${listed}")
endforeach()
list(REMOVE_DUPLICATES versions)
list(JOIN versions "|" versions)
set(written "(^|[^0-9.])(${versions})([^0-9.]|\\.[^0-9]|\\.?$)|sort3[-_ (]+[0-9]+\\.[0-9]+\\.[0-9]+")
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
