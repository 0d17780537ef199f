# Readies the launcher before the suite runs, when it is wine: the prefix is
# made once, and its server kept up between runs, so that no run of the
# program spends its deadline on them, and runs in parallel do not race to
# make the prefix.  After the suite, says how many runs were made again for
# wine's start-up failure (harness.h).  With any other launcher, or none,
# there is nothing to do.
#   cmake -DSTEP=ready|retries -P launcher.cmake   (reads SORT3_LAUNCHER and WINEPREFIX)
cmake_policy(VERSION 3.25)
separate_arguments(words UNIX_COMMAND "$ENV{SORT3_LAUNCHER}")
list(LENGTH words count)
if(count EQUAL 0)
    return()
endif()
list(GET words 0 launcher)
get_filename_component(name "${launcher}" NAME)
if(NOT name MATCHES "^wine(64)?$")
    return()
endif()
if(NOT DEFINED ENV{WINEPREFIX})
    message(FATAL_ERROR "SORT3_LAUNCHER is wine: set WINEPREFIX to a folder of the build's, "
        "so that ~/.wine is left alone")
endif()
set(retry_log "$ENV{WINEPREFIX}.retries")

if(STEP STREQUAL "retries")
    set(made_again 0)
    if(EXISTS "${retry_log}")
        file(STRINGS "${retry_log}" lines)
        list(LENGTH lines made_again)
    endif()
    message("wine's start-up failure (status 1, nothing written): ${made_again} runs made again")
    if(made_again GREATER 0)
        file(READ "${retry_log}" which)
        message("${which}")
    endif()
    return()
endif()

file(REMOVE "${retry_log}")
get_filename_component(bin "${launcher}" DIRECTORY)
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
