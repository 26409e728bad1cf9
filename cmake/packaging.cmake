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
# finds them, and Qt's Wayland platform plugin, which the window loads at run time and links
# nothing for: without it the window of a Wayland desktop, Debian's default, would come through
# XWayland. Qt's X11 platform plugin comes with its Gui library.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-wayland")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/cpackgenerators.cmake)

include(CPack)
