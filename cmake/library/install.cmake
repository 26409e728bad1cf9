# The install rules of libskerrow: the shared library (component "library"), and for programs
# built against it its headers, the link name, a CMake package (find_package(Skerrow) gives
# Skerrow::skerrow) and a pkg-config file (component "development").
include(CMakePackageConfigHelpers)

# The libraries it loads are the system's: installed, it searches none of its own folders first,
# whatever search path Qt's project setup gives the targets.
set_target_properties(libskerrow PROPERTIES INSTALL_RPATH "")
install(TARGETS libskerrow EXPORT SkerrowTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library
        NAMELINK_COMPONENT development
    FILE_SET HEADERS DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)

set(skerrowPackageDir ${CMAKE_INSTALL_LIBDIR}/cmake/Skerrow)
install(EXPORT SkerrowTargets NAMESPACE Skerrow:: DESTINATION ${skerrowPackageDir}
    COMPONENT development)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/SkerrowConfig.cmake.in
    ${PROJECT_BINARY_DIR}/library/SkerrowConfig.cmake INSTALL_DESTINATION ${skerrowPackageDir})
# Version 1.x keeps the interface of 1.0: a program built against one runs against a later one.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/library/SkerrowConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/library/SkerrowConfig.cmake
              ${PROJECT_BINARY_DIR}/library/SkerrowConfigVersion.cmake
    DESTINATION ${skerrowPackageDir} COMPONENT development)

# pkg-config takes the folders as written; relative ones are made from ${prefix}, so that an
# install moved as a whole (a staging root) still finds itself through PKG_CONFIG_SYSROOT_DIR.
foreach(kind LIBDIR INCLUDEDIR)
    if(IS_ABSOLUTE "${CMAKE_INSTALL_${kind}}")
        set(SKERROW_PC_${kind} "${CMAKE_INSTALL_${kind}}")
    else()
        set(SKERROW_PC_${kind} "\${prefix}/${CMAKE_INSTALL_${kind}}")
    endif()
endforeach()
# ${prefix} itself is the prefix the files go under, which is known only when they are
# installed: `cmake --install --prefix`, and the Debian packages' /usr (cpackgenerators.cmake),
# choose it after the build is configured. So the file is written then, straight to its place,
# since two installs from one build may run at once. The brackets keep the ${prefix} in the
# folders from being expanded.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
    set(pkgconfigDir "\$ENV{DESTDIR}${CMAKE_INSTALL_LIBDIR}/pkgconfig")
else()
    set(pkgconfigDir "\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig")
endif()
install(CODE "
    set(SKERROW_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
    set(SKERROW_PC_LIBDIR [[${SKERROW_PC_LIBDIR}]])
    set(SKERROW_PC_INCLUDEDIR [[${SKERROW_PC_INCLUDEDIR}]])
    set(PROJECT_VERSION ${PROJECT_VERSION})
    message(STATUS \"Installing: ${pkgconfigDir}/skerrow.pc\")
    configure_file(\"${CMAKE_CURRENT_LIST_DIR}/skerrow.pc.in\" \"${pkgconfigDir}/skerrow.pc\"
        @ONLY FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"${pkgconfigDir}/skerrow.pc\")"
    COMPONENT development)
