# Read by cpack once for each package it makes. The portable archive holds everything but the
# marker of an installed copy (the component "installed"): unpacked anywhere, the program keeps
# its files beside itself. Each entry of CPACK_INSTALL_CMAKE_PROJECTS is a build folder, a
# project, the component to install (ALL) and a subfolder; the archive takes the default
# component alone, which holds everything else.
if(CPACK_GENERATOR STREQUAL "TGZ")
    list(TRANSFORM CPACK_INSTALL_CMAKE_PROJECTS REPLACE "^ALL$" "Unspecified")
endif()
