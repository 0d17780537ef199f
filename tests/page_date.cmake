# Checks that both manual pages take the date of the changelog's top entry,
# whatever the day: from each changelog below, man/pages.cmake makes the
# pages, and their .TH lines must carry its date.
#   cmake -DPO4A=<po4a> -DSOURCE_DIR=<source> -DWORK=<folder to use> -P page_date.cmake
set(dates "Tue, 17 May 2033 09:15:00 +0200" "Sat, 2 Jan 2027 23:59:59 -0500")
set(expected 2033-05-17 2027-01-02)
file(READ "${SOURCE_DIR}/debian/changelog" changelog)
foreach(date wanted IN ZIP_LISTS dates expected)
    file(REMOVE_RECURSE "${WORK}")
    file(MAKE_DIRECTORY "${WORK}")
    # An entry on top of the real ones, dated so.
    file(WRITE "${WORK}/changelog" "sort3 (99) UNRELEASED; urgency=medium\n\n  * A change.\n\n"
        " -- sort3 maintainers <maintainers@sort3.invalid>  ${date}\n\n${changelog}")
    execute_process(COMMAND "${CMAKE_COMMAND}" -DPO4A=${PO4A} -DCHANGELOG=${WORK}/changelog
            -DOUT=${WORK} -P "${SOURCE_DIR}/man/pages.cmake"
        COMMAND_ERROR_IS_FATAL ANY)
    foreach(page sort3.1 it/sort3.1)
        file(STRINGS "${WORK}/${page}" th REGEX "^\\.TH ")
        if(NOT th MATCHES "^\\.TH SORT3 1 ${wanted} ")
            message(FATAL_ERROR "${page} from a changelog dated ${date}: ${th}")
        endif()
    endforeach()
endforeach()
