# The two steps of a run of the suite under wine.  Before it, the prefix is
# made once and its server kept up between runs, so that no run of the
# program spends its deadline on them, and runs in parallel do not race to
# make the prefix.  After it, no more than one run in twenty may have been
# made again for wine's start-up failure (program.h, run.h).
#
# Included by ctest as it starts (tests/CMakeLists.txt sets SORT3_CMAKE), it
# adds them as the tests launcher_ready and launcher_retries when
# SORT3_LAUNCHER names wine, and not otherwise.  Run as
#   cmake -DSTEP=ready|retries -DWINE=<wine> -P launcher.cmake   (reads WINEPREFIX)
# it makes one of them.
if(NOT DEFINED STEP)
    separate_arguments(sort3_launcher UNIX_COMMAND "$ENV{SORT3_LAUNCHER}")
    if(sort3_launcher)
        list(GET sort3_launcher 0 sort3_launcher)
        get_filename_component(sort3_name "${sort3_launcher}" NAME)
        if(sort3_name MATCHES "^wine(64)?$")
            foreach(step ready retries)
                add_test(launcher_${step} "${SORT3_CMAKE}" -DSTEP=${step}
                    "-DWINE=${sort3_launcher}" -P "${CMAKE_CURRENT_LIST_FILE}")
            endforeach()
            set_tests_properties(launcher_ready PROPERTIES FIXTURES_SETUP launcher)
            set_tests_properties(launcher_retries PROPERTIES FIXTURES_CLEANUP launcher)
        endif()
    endif()
    return()
endif()

cmake_policy(VERSION 3.25)
if(NOT DEFINED ENV{WINEPREFIX})
    message(FATAL_ERROR "SORT3_LAUNCHER is wine: set WINEPREFIX to a folder of the build's, "
        "so that ~/.wine is left alone")
endif()
set(run_log "$ENV{WINEPREFIX}.runs")

if(STEP STREQUAL "retries")
    set(runs 0)
    set(again "")
    if(EXISTS "${run_log}")
        file(STRINGS "${run_log}" lines)
        list(LENGTH lines runs)
        set(again ${lines})
        list(FILTER again INCLUDE REGEX "^again ")
    endif()
    list(LENGTH again made_again)
    math(EXPR runs "${runs} - ${made_again}")
    message("wine could not start the program (its line \"failed to map the shared user "
        "data\"): ${made_again} of ${runs} runs made again")
    foreach(line IN LISTS again)
        message("  ${line}")
    endforeach()
    math(EXPR budget "${runs} / 20")
    if(made_again GREATER budget)
        message(FATAL_ERROR "more than one run in twenty was made again")
    endif()
    return()
endif()

file(REMOVE "${run_log}")
get_filename_component(bin "${WINE}" DIRECTORY)
find_program(wineboot wineboot HINTS "${bin}" REQUIRED)
find_program(wineserver wineserver HINTS "${bin}" REQUIRED)
# The server lingers a minute after its last program ends, and must be up
# before wineboot starts one of its own; one already up is left as it is.
# Its output goes to files, so that it holds no pipe of ctest's open.
file(MAKE_DIRECTORY "$ENV{WINEPREFIX}")
execute_process(COMMAND "${wineserver}" -p60 INPUT_FILE /dev/null
    OUTPUT_FILE "$ENV{WINEPREFIX}.server.log" ERROR_FILE "$ENV{WINEPREFIX}.server.log")
execute_process(COMMAND "${wineboot}" -i INPUT_FILE /dev/null
    OUTPUT_FILE "$ENV{WINEPREFIX}.boot.log" ERROR_FILE "$ENV{WINEPREFIX}.boot.log"
    RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    file(READ "$ENV{WINEPREFIX}.boot.log" said)
    message(FATAL_ERROR "wineboot -i failed (${status}):\n${said}")
endif()
message("wine is ready in $ENV{WINEPREFIX}")
