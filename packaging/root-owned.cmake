# Run by cpack once it has made the archives.  CPack gives each entry the
# owner of the file it packed, so that an archive made by a user other than
# root would keep that user's uid, which `sudo tar -x` restores: that user
# would own /usr/local/bin/sort3 on every machine it is installed on.  Each
# archive is made root's here (packaging/root-owned.pl), whoever packs it.
foreach(archive IN LISTS CPACK_PACKAGE_FILES)
    set(script "${CMAKE_CURRENT_LIST_DIR}/root-owned.pl")
    if(archive MATCHES "\\.tar\\.gz$")
        # gzip -n: no name and no time in the gzip header.
        execute_process(COMMAND gzip -dc "${archive}" COMMAND perl "${script}" tar
            COMMAND gzip -9n OUTPUT_FILE "${archive}.root" RESULTS_VARIABLE results)
    elseif(archive MATCHES "\\.zip$")
        execute_process(COMMAND perl "${script}" zip INPUT_FILE "${archive}"
            OUTPUT_FILE "${archive}.root" RESULTS_VARIABLE results)
    else()
        message(FATAL_ERROR "no way known to make ${archive} root's")
    endif()
    foreach(result IN LISTS results)
        if(NOT result EQUAL 0)
            file(REMOVE "${archive}.root")
            message(FATAL_ERROR "${archive} could not be made root's: ${results}")
        endif()
    endforeach()
    file(RENAME "${archive}.root" "${archive}")
endforeach()
