# Packages made by CPack from the install rules: a Debian package, and a portable archive of
# the same tree that runs from wherever it is unpacked.
#
#   cpack --config build/CPackConfig.cmake -B build/packages

set(CPACK_GENERATOR DEB TGZ)
set(CPACK_PACKAGE_NAME skerrow)
set(CPACK_PACKAGE_VENDOR "The Skerrow developers")
if(SKERROW_HOMEPAGE)
    set(CPACK_PACKAGE_HOMEPAGE_URL ${SKERROW_HOMEPAGE})
endif()
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "pull e-mail addresses out of text files and the clipboard")
# Lines of at most 72 characters, as Debian asks of a package's description.
set(CPACK_PACKAGE_DESCRIPTION
    "Skerrow is a small window that finds the e-mail addresses in a plain
text file or in the text on the clipboard, and appends what it found as
one record to a results file in ~/.local/share/skerrow.

The package also holds skerrow-scan, a command-line scanner that applies
the same rules to large files and pipelines.")
set(CPACK_STRIP_FILES ON)
# strip keeps the compiler's notes (.comment, .note), which nothing needs at run time; Debian's
# own packaging drops them too. The rule runs after the programs are installed, in the order the
# rules are declared.
find_program(SKERROW_OBJCOPY NAMES ${CMAKE_OBJCOPY} objcopy REQUIRED)
foreach(program skerrow skerrow-scan)
    install(CODE "
        if(CMAKE_INSTALL_DO_STRIP)
            execute_process(COMMAND \"${SKERROW_OBJCOPY}\" --remove-section=.comment
                --remove-section=.note
                \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:${program}>\"
                COMMAND_ERROR_IS_FATAL ANY)
        endif()")
endforeach()
# The archive unpacks into a folder of its own, where the program keeps its files.
set(CPACK_PACKAGE_FILE_NAME skerrow-${PROJECT_VERSION}-${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR})

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Debian's format needs an address here. The project has no mailing address of its own, so the
# default is one under .invalid, a name reserved never to exist: whoever builds a package to
# hand on puts their own.
set(SKERROW_MAINTAINER "The Skerrow developers <maintainers@skerrow.invalid>"
    CACHE STRING "The Maintainer field of the Debian package: a name and an address")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${SKERROW_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The dependencies are the packages of the libraries the programs link, as dpkg-shlibdeps
# finds them. Qt's X11 platform plugin, loaded at run time, comes with its Gui library.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# Python's module is a package of its own, python3-skerrow (the install component "python"),
# for those who want it; every other component makes the package skerrow.
set(CPACK_DEB_COMPONENT_INSTALL ON)
foreach(component UNSPECIFIED INSTALLED LIBRARY DEVELOPMENT)
    set(CPACK_COMPONENT_${component}_GROUP skerrow)
endforeach()
set(CPACK_DEBIAN_SKERROW_PACKAGE_NAME skerrow)
set(CPACK_DEBIAN_SKERROW_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
if(TARGET skerrow_python)
    set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-skerrow)
    set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
    set(CPACK_DEBIAN_PYTHON_PACKAGE_SOURCE skerrow)
    # The module is built for one version of Python, and against the library built with it, in
    # the package skerrow. dpkg-shlibdeps, which finds no package on the system that holds that
    # library, is shown it in the build folder, as a library of the project's own.
    string(REPLACE "." ";" pythonVersion ${SKERROW_PYTHON_VERSION})
    list(GET pythonVersion 1 pythonMinor)
    math(EXPR pythonNext "${pythonMinor} + 1")
    set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3 (>= ${SKERROW_PYTHON_VERSION}~), python3 (<< 3.${pythonNext}), skerrow (= ${PROJECT_VERSION})")
    get_target_property(libraryFolder libskerrow BINARY_DIR)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${libraryFolder})
    set(CPACK_DEBIAN_PYTHON_DESCRIPTION
        "The skerrow Python module: skerrow.scan(), scan_file(), count(),
record() and iter_file() run Skerrow's rules over text and files, with
the bytes, counts and addresses that skerrow-scan gives, on threads
that scan at once, and over a large file split into parts.")
    install(FILES ${PROJECT_SOURCE_DIR}/data/debian/copyright
                  ${PROJECT_BINARY_DIR}/data/compressed/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/python3-skerrow COMPONENT python)
    install(CODE "
        if(CMAKE_INSTALL_DO_STRIP)
            execute_process(COMMAND \"${SKERROW_OBJCOPY}\" --remove-section=.comment
                --remove-section=.note
                \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${SKERROW_PYTHON_INSTALL_DIR}/skerrow/$<TARGET_FILE_NAME:skerrow_python>\"
                COMMAND_ERROR_IS_FATAL ANY)
        endif()" COMPONENT python)
endif()

set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/cpackgenerators.cmake)

include(CPack)
