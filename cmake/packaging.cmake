# Packages made by CPack from the install rules: four Debian packages, and a portable archive
# of the window and the scanner that runs from wherever it is unpacked.
#
#   cpack --config build/CPackConfig.cmake -B build/packages
#
# The Debian packages, each made of install components (cpackgenerators.cmake):
#   skerrow          the window and skerrow-scan, with everything the desktop needs
#                    (components Unspecified and installed)
#   libskerrow1      the shared library, for the programs built against it (library)
#   libskerrow-dev   its headers, link name, CMake package and pkg-config file (development)
#   python3-skerrow  the Python module, on the shared library (python)
# skerrow does not depend on libskerrow1: the window and the scanner link the core itself
# (src/harvest/CMakeLists.txt), using parts the library's interface does not show, and start
# without loading a library.

set(CPACK_GENERATOR DEB TGZ)
set(CPACK_PACKAGE_NAME skerrow)
set(CPACK_PACKAGE_VENDOR "The Skerrow developers")
if(SKERROW_HOMEPAGE)
    set(CPACK_PACKAGE_HOMEPAGE_URL ${SKERROW_HOMEPAGE})
endif()
set(CPACK_STRIP_FILES ON)
# strip keeps the compiler's notes (.comment, .note), which nothing needs at run time; Debian's
# own packaging drops them too. The rule runs after the programs and the library are installed,
# in the order the rules are declared, in the component of the file it works on.
find_program(SKERROW_OBJCOPY NAMES ${CMAKE_OBJCOPY} objcopy REQUIRED)
foreach(binary skerrow skerrow-scan libskerrow)
    if(binary STREQUAL "libskerrow")
        set(folder ${CMAKE_INSTALL_LIBDIR})
        set(component library)
    else()
        set(folder ${CMAKE_INSTALL_BINDIR})
        set(component Unspecified)
    endif()
    install(CODE "
        if(CMAKE_INSTALL_DO_STRIP)
            execute_process(COMMAND \"${SKERROW_OBJCOPY}\" --remove-section=.comment
                --remove-section=.note
                \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${folder}/$<TARGET_FILE_NAME:${binary}>\"
                COMMAND_ERROR_IS_FATAL ANY)
        endif()"
        COMPONENT ${component})
endforeach()
# The archive unpacks into a folder of its own, where the program keeps its files.
set(CPACK_PACKAGE_FILE_NAME skerrow-${PROJECT_VERSION}-${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR})

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENT_UNSPECIFIED_GROUP application)
set(CPACK_COMPONENT_INSTALLED_GROUP application)
set(CPACK_DEBIAN_APPLICATION_PACKAGE_NAME skerrow)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME ${SKERROW_LIBRARY_PACKAGE})
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME ${SKERROW_DEVELOPMENT_PACKAGE})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)

# Each package's description: its summary, then the text in lines of at most 72 characters, as
# Debian asks. No CPACK_PACKAGE_DESCRIPTION_SUMMARY: CPack would put that one line before all
# three.
set(CPACK_DEBIAN_APPLICATION_DESCRIPTION
    "pull e-mail addresses out of text files and the clipboard
Skerrow is a small window that finds the e-mail addresses in a plain
text file or in the text on the clipboard, and appends what it found as
one record to a results file in ~/.local/share/skerrow.

The package also holds skerrow-scan, a command-line scanner that applies
the same rules to large files and pipelines.")
set(libraryDescription
    "libskerrow finds the e-mail addresses in text, in files and in open
descriptors by the rules of the Skerrow window and skerrow-scan, through
a small C++ interface in the namespace skerrow.")
set(CPACK_DEBIAN_LIBRARY_DESCRIPTION
    "library that finds e-mail addresses in text
${libraryDescription}

This package holds the shared library.")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION
    "library that finds e-mail addresses in text - development files
${libraryDescription}

This package holds what programs are built against it with: the
headers, the CMake package (find_package(Skerrow) gives Skerrow::skerrow)
and the pkg-config file, skerrow.pc.")

# Debian's format needs an address here. The project has no mailing address of its own, so the
# default is one under .invalid, a name reserved never to exist: whoever builds a package to
# hand on puts their own.
set(SKERROW_MAINTAINER "The Skerrow developers <maintainers@skerrow.invalid>"
    CACHE STRING "The Maintainer field of the Debian packages: a name and an address")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${SKERROW_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The library's packages are built from the same source as skerrow, whose changelog they carry.
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SOURCE skerrow)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SOURCE skerrow)
# The dependencies are the packages of the libraries the programs link, as dpkg-shlibdeps
# finds them, and Qt's Wayland platform plugin, which the window loads at run time and links
# nothing for: without it the window of a Wayland desktop, Debian's default, would come through
# XWayland. Qt's X11 platform plugin comes with its Gui library.
set(CPACK_DEBIAN_APPLICATION_PACKAGE_DEPENDS "qt6-wayland")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The development files go with the library of the very same version: libskerrow.so links
# to its file, and the CMake package names it.
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS library)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
# The library's package tells dpkg-shlibdeps what a program built against it needs: the symbols
# file gives the version that brought each version node of the export list
# (src/harvest/api/exports.map), the shlibs file this version, for tools that read no symbols.
# It activates the loader cache's trigger rather than run ldconfig from scripts of its own.
# CPack would write those scripts for a library that it runs dpkg-shlibdeps or makes a shlibs
# file for; so it does neither here, and cpackgenerators.cmake finds the library's dependencies.
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SHLIBDEPS OFF)
# dpkg names the control files by their names alone, so they are gathered in a folder of the
# package's own.
set(libraryControl ${PROJECT_BINARY_DIR}/packaging/${SKERROW_LIBRARY_PACKAGE})
get_target_property(librarySoversion libskerrow SOVERSION)
get_target_property(libraryName libskerrow OUTPUT_NAME)
file(CONFIGURE OUTPUT ${libraryControl}/shlibs CONTENT
    "lib${libraryName} ${librarySoversion} ${SKERROW_LIBRARY_PACKAGE} (>= ${PROJECT_VERSION})\n")
foreach(file symbols triggers)
    configure_file(${PROJECT_SOURCE_DIR}/data/debian/${SKERROW_LIBRARY_PACKAGE}.${file}
        ${libraryControl}/${file} COPYONLY)
endforeach()
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA
    ${libraryControl}/shlibs ${libraryControl}/symbols ${libraryControl}/triggers)
# Where the build puts the library, for cpackgenerators.cmake to run dpkg-shlibdeps on.
file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/packaging/library.cmake
    CONTENT "set(SKERROW_LIBRARY_FILE \"$<TARGET_FILE:libskerrow>\")\n")
set(CPACK_SKERROW_PACKAGING_DIR ${PROJECT_BINARY_DIR}/packaging)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# The Python module (the install component "python") is a package of its own, python3-skerrow,
# for those who want it. It is built for one version of Python, and links libskerrow.so.1, so it
# depends on that Python and on libskerrow1 of the very same version, which holds that file.
# dpkg-shlibdeps finds the rest of what it links; the library it is shown in the build folder,
# as a library of the project's own, since no package on the building system holds it.
if(TARGET skerrow_python)
    set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-skerrow)
    set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
    set(CPACK_DEBIAN_PYTHON_PACKAGE_SOURCE skerrow)
    set(CPACK_COMPONENT_PYTHON_DEPENDS library)
    string(REPLACE "." ";" pythonVersion ${SKERROW_PYTHON_VERSION})
    list(GET pythonVersion 1 pythonMinor)
    math(EXPR pythonNext "${pythonMinor} + 1")
    set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
        "python3 (>= ${SKERROW_PYTHON_VERSION}~), python3 (<< 3.${pythonNext})")
    get_target_property(libraryFolder libskerrow BINARY_DIR)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${libraryFolder})
    set(CPACK_DEBIAN_PYTHON_DESCRIPTION
        "Python module that finds e-mail addresses in text
The skerrow Python module: skerrow.scan(), scan_file(), count(),
record() and iter_file() run Skerrow's rules over text and files, with
the bytes, counts and addresses that skerrow-scan gives, on threads
that scan at once, and over a large file split into parts.")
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
