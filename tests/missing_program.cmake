# Runs the whole suite against a program that does not exist, with no
# launcher, and checks that it fails, naming the program: every test that
# runs it fails at once rather than waiting out its deadline, 5 s with no
# launcher (program.h).  A test's own time is looked at, not the suite's,
# which an emulator running the suite and a busy machine stretch.
#   cmake -DSUITE=<sort3_test> [-DEMULATOR=<words>] -DMISSING=<path> -P missing_program.cmake
if(EXISTS "${MISSING}")
    message(FATAL_ERROR "${MISSING} exists; it must not")
endif()
execute_process(
    COMMAND ${CMAKE_COMMAND} -E env "SORT3_PROGRAM=${MISSING}" SORT3_LAUNCHER=
        ${EMULATOR} "${SUITE}"
    OUTPUT_VARIABLE said ERROR_VARIABLE said RESULT_VARIABLE status)
if(status EQUAL 0)
    message(FATAL_ERROR "the suite passed against ${MISSING}, which does not exist:\n${said}")
endif()
string(FIND "${said}" "${MISSING}" named)
if(named EQUAL -1)
    message(FATAL_ERROR "the suite failed against ${MISSING} without naming it:\n${said}")
endif()
# Every test ran the program, and so failed: none passed.
if(NOT said MATCHES "\n\\[  PASSED  \\] 0 tests\\.")
    string(REGEX MATCH "\n\\[  PASSED  \\] [0-9]+ tests?\\." passed "${said}")
    message(FATAL_ERROR "against ${MISSING}, tests passed:${passed}")
endif()
string(REGEX MATCH "\n\\[  FAILED  \\] [0-9]+ tests?, listed below" failed "${said}")
string(STRIP "${failed}" failed)
message("against ${MISSING}: ${failed}")
# A test that waited out a deadline took 5000 ms at least; one that fails
# at once, a few.
string(REGEX MATCHALL "\n\\[  FAILED  \\] [^ ]+ [^\n]*\\(([0-9]+) ms\\)" timed "${said}")
foreach(line IN LISTS timed)
    string(REGEX MATCH "\\(([0-9]+) ms\\)$" ms "${line}")
    if(CMAKE_MATCH_1 GREATER_EQUAL 5000)
        string(STRIP "${line}" line)
        message(FATAL_ERROR "against ${MISSING}, a test waited out its deadline: ${line}")
    endif()
endforeach()
