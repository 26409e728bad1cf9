# Read by cpack once for each kind of package it makes. The portable archive holds everything but
# the marker of an installed copy (the component "installed") and the library's components:
# unpacked anywhere, the program keeps its files beside itself. Each entry of
# CPACK_INSTALL_CMAKE_PROJECTS is a build folder, a project, the component to install (ALL) and a
# subfolder; the archive takes the default component alone, which holds everything else.
if(CPACK_GENERATOR STREQUAL "TGZ")
    list(TRANSFORM CPACK_INSTALL_CMAKE_PROJECTS REPLACE "^ALL$" "Unspecified")
endif()

if(CPACK_GENERATOR STREQUAL "DEB")
    # Installed into the staging folder as DESTDIR, under the prefix the packages install to, so
    # that the install rules see the prefix the files will have: the pkg-config file names it.
    set(CPACK_SET_DESTDIR ON)
    set(CPACK_INSTALL_PREFIX /usr)

    # What libskerrow1 depends on, as dpkg-shlibdeps finds it for the library (packaging.cmake
    # says why CPack does not run it there). It wants a debian/control where it runs.
    include(${CPACK_SKERROW_PACKAGING_DIR}/library.cmake)
    set(shlibdepsDir ${CPACK_SKERROW_PACKAGING_DIR}/shlibdeps)
    file(WRITE ${shlibdepsDir}/debian/control "")
    execute_process(COMMAND dpkg-shlibdeps -O ${SKERROW_LIBRARY_FILE}
        WORKING_DIRECTORY ${shlibdepsDir}
        OUTPUT_VARIABLE substitutions
        ERROR_VARIABLE shlibdepsErrors
        OUTPUT_STRIP_TRAILING_WHITESPACE
        RESULT_VARIABLE shlibdepsResult)
    if(NOT shlibdepsResult EQUAL 0 OR NOT substitutions MATCHES "shlibs:Depends=([^\n]+)")
        message(FATAL_ERROR "dpkg-shlibdeps on ${SKERROW_LIBRARY_FILE}: ${shlibdepsErrors}")
    endif()
    set(CPACK_DEBIAN_LIBRARY_PACKAGE_DEPENDS "${CMAKE_MATCH_1}")
endif()
