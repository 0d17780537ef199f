# Installs the build into a fresh DESTDIR under another prefix, as a packager
# would, and runs the installed program once.
#   cmake -DBUILD_DIR=<build> -DCONFIG=<configuration> -DSTAGE=<empty folder to use>
#         [-DEMULATOR=<emulator>] -P install.cmake
file(REMOVE_RECURSE "${STAGE}")
set(ENV{DESTDIR} "${STAGE}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --config "${CONFIG}" --prefix /usr
    COMMAND_ERROR_IS_FATAL ANY)

foreach(file usr/bin/sort3 usr/share/man/man1/sort3.1 usr/share/man/it/man1/sort3.1)
    if(NOT EXISTS "${STAGE}/${file}")
        message(FATAL_ERROR "not installed: ${STAGE}/${file}")
    endif()
endforeach()

file(WRITE "${STAGE}/input" "3 1 2\n")
execute_process(COMMAND ${EMULATOR} "${STAGE}/usr/bin/sort3"
    INPUT_FILE "${STAGE}/input"
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
set(expected "Tre numeri: Numeri ordinati: \n1\n2\n3\n")
if(NOT status STREQUAL "0" OR NOT out STREQUAL expected OR NOT err STREQUAL "")
    message(FATAL_ERROR "installed sort3 ran wrong: status ${status}\n"
        "stdout [${out}]\nexpected [${expected}]\nstderr [${err}]")
endif()
