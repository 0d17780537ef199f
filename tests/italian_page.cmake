# Checks that man/it/sort3.1 is what man/po/it.po makes of the English page as
# it stands: every paragraph translated, nothing fuzzy, nothing stale.
#   cmake -DPO4A=<po4a, or empty> -DMAN_DIR=<man> -DWORK=<folder to use> -P italian_page.cmake
if(NOT PO4A)
    message("skipped: po4a is not installed (apt-get install po4a)")
    return()
endif()
set(redo "bring it up to date with: cd man && po4a po4a.cfg")

# po4a is run on a copy, so that the checked-in files stay as they are.
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
file(COPY "${MAN_DIR}/sort3.1" "${MAN_DIR}/po4a.cfg" "${MAN_DIR}/po" DESTINATION "${WORK}")
execute_process(COMMAND "${PO4A}" --no-update po4a.cfg
    WORKING_DIRECTORY "${WORK}" OUTPUT_VARIABLE said ERROR_VARIABLE said RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "po4a failed (${status}):\n${said}")
endif()
if(NOT EXISTS "${WORK}/it/sort3.1")
    message(FATAL_ERROR "man/po/it.po does not translate all of man/sort3.1; "
        "${redo}, then translate what it marks fuzzy or leaves empty.\n${said}")
endif()

file(READ "${WORK}/it/sort3.1" made)
file(READ "${MAN_DIR}/it/sort3.1" checked_in)
if(NOT made STREQUAL checked_in)
    message(FATAL_ERROR "man/it/sort3.1 is not what man/po/it.po makes of man/sort3.1; ${redo}")
endif()
