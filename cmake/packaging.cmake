# Packages made by CPack from the install rules: a Debian package, and a portable archive of
# the same tree that runs from wherever it is unpacked.
#
#   cpack --config build/CPackConfig.cmake -B build/packages

set(CPACK_GENERATOR DEB TGZ)
set(CPACK_PACKAGE_NAME skerrow)
set(CPACK_PACKAGE_VENDOR "The Skerrow developers")
set(CPACK_PACKAGE_HOMEPAGE_URL ${SKERROW_HOMEPAGE})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "pull e-mail addresses out of text files and the clipboard")
# Lines of at most 72 characters, as Debian asks of a package's description.
set(CPACK_PACKAGE_DESCRIPTION
    "Skerrow is a small window that finds the e-mail addresses in a plain
text file or in the text on the clipboard, and appends what it found as
one record to a results file: beside the program when that folder can
be written, in ~/.local/share/skerrow otherwise.

The package also holds skerrow-scan, a command-line scanner that applies
the same rules to large files and pipelines.")
set(CPACK_STRIP_FILES ON)
# The archive unpacks into a folder of its own, where the program keeps its files.
set(CPACK_PACKAGE_FILE_NAME skerrow-${PROJECT_VERSION}-${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR})

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER
    "Skerrow maintainers <maintainers@users.noreply.c-seed-570ead89.example>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The dependencies are the packages of the libraries the programs link, as dpkg-shlibdeps
# finds them. Qt's X11 platform plugin, loaded at run time, comes with its Gui library.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
