# Checks the seconds packaging/archive-time.cmake makes of changelog dates,
# against what `date -u -d DATE +%s` says of each.
#   cmake -DSCRIPT=<archive-time.cmake> -DWORK=<folder to use> -P archive_time.cmake
set(cases
    "Tue, 22 Dec 2026 08:45:00 +0000=1797929100"
    "Thu, 01 Mar 2001 09:05:07 +0130=983432107"
    "Mon, 29 Feb 2016 23:59:59 -0800=1456819199"
    "Fri, 31 Dec 1999 23:59:59 +0000=946684799"
    "Thu, 01 Jan 1970 00:00:00 +0000=0")
unset(ENV{SOURCE_DATE_EPOCH})
foreach(case IN LISTS cases)
    string(REPLACE "=" ";" case "${case}")
    list(GET case 0 date)
    list(GET case 1 expected)
    file(WRITE "${WORK}/debian/changelog"
        "sort3 (1.0.0) unstable; urgency=medium\n\n  * A release.\n\n -- A <a@example.org>  ${date}\n")
    set(CPACK_SORT3_SOURCE_DIR "${WORK}")
    include("${SCRIPT}")
    if(NOT "$ENV{SOURCE_DATE_EPOCH}" STREQUAL expected)
        message(FATAL_ERROR "${date}: got $ENV{SOURCE_DATE_EPOCH}, expected ${expected}")
    endif()
    unset(ENV{SOURCE_DATE_EPOCH})
endforeach()
