# cmake -DOUT=changelog -DVERSION=1.1.0 -DDATE=2026-12-18 -DMAINTAINER=... -P changelog.cmake
# Writes the package's changelog, in Debian's format, for the version being built: the
# package is native (its version has no Debian revision), so this is its changelog.gz.
cmake_minimum_required(VERSION 3.25)
# Debian's changelog wants the day as in mail ("Fri, 18 Dec 2026 00:00:00 +0000").
execute_process(COMMAND date -u -R -d "${DATE}" OUTPUT_VARIABLE day
                OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR day STREQUAL "")
  message(FATAL_ERROR "date cannot read the release date '${DATE}'")
endif()
file(WRITE ${OUT}
"tarnwick (${VERSION}) stable; urgency=medium

  * Tarnwick ${VERSION}. What it does and how to run it:
    /usr/share/doc/tarnwick/README.md and the manual pages Tarnwick(1),
    Tarnwick2(1) and tarnwick-lzh(1).

 -- ${MAINTAINER}  ${day}
")
