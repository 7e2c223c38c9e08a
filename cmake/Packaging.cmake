# The Debian package: `cpack -G DEB` in the build folder writes tarnwick_<version>_<arch>.deb
# from the install rules (src/app, packaging/).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarnwick)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Tarnwick developers")
set(CPACK_PACKAGE_CONTACT "${TARNWICK_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TARNWICK_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${TARNWICK_HOMEPAGE}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "puts one year of the Fendral receipt system away")
# CPack puts the summary first and indents the rest as Debian's control file wants.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Tarnwick copies the receipt system's three working databases into its BKUP
folder and cuts the copies down to a period, packs the period's PDF month
folders into one LZH archive per year with five generations, and hands over
to the second-stage program. It reads the product's settings store and never
writes the working databases or PDF files.

The package also holds tarnwick-lzh, the archiver on the command line, to
list, test and extract the archives.")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Debian ships programs stripped (debug information goes to a separate package).
set(CPACK_STRIP_FILES ON)

# The shared libraries (Qt 6 Widgets, Gui and Core, SQLite, libmdb, the C++ runtime) come from
# dpkg-shlibdeps, which reads what the programs really link. The screen's Japanese font is
# not a library, so it is named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-ipaexfont-gothic")

include(CPack)
