# Makes the manual pages that are installed: the English page, and the
# Italian one that po4a makes of it and po/it.po, each dated with the date of
# the top entry of the changelog.  The pages in this folder leave .TH's date
# empty, so that it is no string for the translators and no hand edit.
#   cmake -DPO4A=<po4a, or empty> -DCHANGELOG=<debian/changelog>
#         -DOUT=<folder to make them in> -P pages.cmake
# Without po4a only the English page is made.  po4a works on a copy, so
# that the tracked files stay as they are; a translation that lags the
# English page fails the build, rather than leaving the Italian page out.
cmake_policy(VERSION 3.25)
get_filename_component(source "${CMAKE_CURRENT_LIST_DIR}" ABSOLUTE)

# The changelog's top entry ends with " -- NAME <ADDRESS>  Day, DD Mon YYYY
# HH:MM:SS +ZZZZ"; the page takes its day as written there.
file(STRINGS "${CHANGELOG}" trailer REGEX "^ -- " LIMIT_COUNT 1)
if(NOT trailer MATCHES ">  (...), ([0-9]?[0-9]) (...) ([0-9][0-9][0-9][0-9]) ")
    message(FATAL_ERROR "${CHANGELOG}: no date in its top entry's last line: ${trailer}")
endif()
set(year ${CMAKE_MATCH_4})
set(day ${CMAKE_MATCH_2})
set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
list(FIND months "${CMAKE_MATCH_3}" month)
if(month LESS 0)
    message(FATAL_ERROR "${CHANGELOG}: no month ${CMAKE_MATCH_3} in ${trailer}")
endif()
math(EXPR month "${month} + 1")
string(LENGTH "${day}" digits)
if(digits EQUAL 1)
    set(day 0${day})
endif()
if(month LESS 10)
    set(month 0${month})
endif()
set(date ${year}-${month}-${day})

# dated(FROM TO): the page FROM, with its .TH date set, written to TO.
function(dated from to)
    file(READ "${from}" page)
    string(REGEX REPLACE "(^|\n)(\\.TH +[^ \n]+ +[^ \n]+ +)\"\"" "\\1\\2${date}" dated "${page}")
    if(dated STREQUAL page)
        message(FATAL_ERROR "${from}: no .TH line with an empty date (\"\") to fill in")
    endif()
    file(WRITE "${to}" "${dated}")
endfunction()

dated("${source}/sort3.1" "${OUT}/sort3.1")
if(NOT PO4A)
    return()
endif()
set(work "${OUT}/po4a")
file(REMOVE_RECURSE "${work}")
file(MAKE_DIRECTORY "${work}/po")
file(COPY "${source}/sort3.1" "${source}/po4a.cfg" DESTINATION "${work}")
file(COPY "${source}/po/it.po" DESTINATION "${work}/po")
execute_process(COMMAND "${PO4A}" po4a.cfg WORKING_DIRECTORY "${work}"
    OUTPUT_VARIABLE said ERROR_VARIABLE said RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "po4a failed (${status}):\n${said}")
endif()
if(NOT EXISTS "${work}/it/sort3.1")
    message(FATAL_ERROR "man/po/it.po does not translate all of man/sort3.1. Bring it up "
        "to date with: cd man && po4a po4a.cfg; then translate in man/po/it.po what it "
        "marks fuzzy or leaves empty.\n${said}")
endif()
file(MAKE_DIRECTORY "${OUT}/it")
dated("${work}/it/sort3.1" "${OUT}/it/sort3.1")
