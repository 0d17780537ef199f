# Run by cpack once the package's files are staged.  Debian policy wants the
# manual pages and the changelog compressed, with no name or time stamp in
# the gzip header so that the package builds the same twice.
set(root "${CPACK_TEMPORARY_DIRECTORY}")
file(GLOB_RECURSE pages "${root}/*.1")
set(changelog "${root}/usr/share/doc/sort3/changelog")
if(NOT pages OR NOT EXISTS "${changelog}")
    message(FATAL_ERROR "manual pages or changelog not staged under ${root}")
endif()
foreach(file IN LISTS pages changelog)
    execute_process(COMMAND gzip -9nf "${file}" COMMAND_ERROR_IS_FATAL ANY)
endforeach()

# The compilers' ident strings are of no use in the package, and Debian's
# own packages drop them too.
execute_process(COMMAND "${CPACK_SORT3_STRIP}" --remove-section=.comment "${root}/usr/bin/sort3"
    COMMAND_ERROR_IS_FATAL ANY)

# Only the static program is taken for a shared library.
if(CPACK_SORT3_LINKED_STATIC)
    file(MAKE_DIRECTORY "${root}/usr/share/lintian/overrides")
    file(COPY_FILE "${CPACK_SORT3_SOURCE_DIR}/packaging/lintian-overrides"
        "${root}/usr/share/lintian/overrides/sort3" ONLY_IF_DIFFERENT)
endif()
