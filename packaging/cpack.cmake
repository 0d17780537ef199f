# Read by cpack before it builds a package.  Its time stamps are the date of
# the changelog's top entry, as in any Debian package, so that two builds of
# one release are the same byte for byte; a SOURCE_DATE_EPOCH already set
# wins.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
    set(ENV{SOURCE_DATE_EPOCH} "${CPACK_SORT3_SOURCE_DATE_EPOCH}")
endif()
