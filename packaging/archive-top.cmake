# Run by cpack as it stages an archive: the top folder gets README.md and
# LICENSE, which an install into a prefix has no place for.
file(INSTALL "${CPACK_SORT3_SOURCE_DIR}/README.md" "${CPACK_SORT3_SOURCE_DIR}/LICENSE"
    DESTINATION "${CMAKE_INSTALL_PREFIX}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
