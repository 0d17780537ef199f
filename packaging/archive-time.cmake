# Read by cpack before it makes an archive.  The time stamps in it are the
# date of the top entry of debian/changelog, so that two builds of one
# release make the same archive; a SOURCE_DATE_EPOCH already set wins.  The
# date is in the changelog's RFC 5322 form, "Tue, 22 Dec 2026 08:45:00 +0000",
# and is turned into seconds here, so that no date tool is needed.
# A ZIP keeps its times in local time, so the archives are made in UTC.
set(ENV{TZ} UTC0)
if(DEFINED ENV{SOURCE_DATE_EPOCH})
    return()
endif()
file(STRINGS "${CPACK_SORT3_SOURCE_DIR}/debian/changelog" trailer REGEX "^ -- " LIMIT_COUNT 1)
if(NOT trailer MATCHES
        ">  [A-Za-z]+, +([0-9]+) ([A-Za-z]+) ([0-9]+) ([0-9]+):([0-9]+):([0-9]+) ([+-])([0-9][0-9])([0-9][0-9])$")
    message(FATAL_ERROR "debian/changelog: no date in its first trailer line: ${trailer}")
endif()
# Taken before another regular expression overwrites them, and without
# leading zeros, which would be read as octal.
set(fields day month_name year hour minute second sign zone_hours zone_minutes)
foreach(field IN LISTS fields)
    list(FIND fields ${field} at)
    math(EXPR at "${at} + 1")
    set(${field} "${CMAKE_MATCH_${at}}")
endforeach()
foreach(field day hour minute second zone_hours zone_minutes)
    string(REGEX REPLACE "^0([0-9])" "\\1" ${field} "${${field}}")
endforeach()
set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
list(FIND months "${month_name}" month)
math(EXPR month "${month} + 1")
# Days since 1970-01-01 of a date in the proleptic Gregorian calendar, with
# the year taken to start in March so that the leap day comes last.
if(month LESS_EQUAL 2)
    math(EXPR year "${year} - 1")
    math(EXPR month "${month} + 9")
else()
    math(EXPR month "${month} - 3")
endif()
math(EXPR era "${year} / 400")
math(EXPR year_of_era "${year} - ${era} * 400")
math(EXPR day_of_year "(153 * ${month} + 2) / 5 + ${day} - 1")
math(EXPR day_of_era
    "${year_of_era} * 365 + ${year_of_era} / 4 - ${year_of_era} / 100 + ${day_of_year}")
math(EXPR days "${era} * 146097 + ${day_of_era} - 719468")
math(EXPR seconds "${days} * 86400 + ${hour} * 3600 + ${minute} * 60 + ${second}
    - ${sign}(${zone_hours} * 3600 + ${zone_minutes} * 60)")
set(ENV{SOURCE_DATE_EPOCH} ${seconds})
