# The install rules of libskerrow: the shared library (component "library"), and for programs
# built against it its headers, the link name, a CMake package (find_package(Skerrow) gives
# Skerrow::skerrow) and a pkg-config file (component "development").
include(CMakePackageConfigHelpers)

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
configure_file(${CMAKE_CURRENT_LIST_DIR}/skerrow.pc.in ${PROJECT_BINARY_DIR}/library/skerrow.pc
    @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/library/skerrow.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)
