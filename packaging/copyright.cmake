# cmake -DLICENSE=LICENSE -DOUT=copyright -DCONTACT=... -DHOMEPAGE=... -P copyright.cmake
# Writes the package's copyright file in Debian's machine-readable format from the project's
# LICENSE, the one place of the licence: its "Copyright (c)" line gives the holders, the
# text after it the licence (MIT, which Debian calls Expat).
cmake_minimum_required(VERSION 3.25)
file(READ ${LICENSE} text)
if(NOT text MATCHES "^MIT License\n\nCopyright \\(c\\) ([^\n]+)\n\n(.*)$")
  message(FATAL_ERROR "${LICENSE} is not the MIT licence with one copyright line; "
                      "packaging/copyright.cmake must learn its new form")
endif()
set(holders "${CMAKE_MATCH_1}")
set(body "${CMAKE_MATCH_2}")
# A licence text in the format: each line indented by one space, an empty line as " .".
string(STRIP "${body}" body)
string(REPLACE "\n" ";" lines "${body}")
set(indented "")
foreach(line IN LISTS lines)
  if(line STREQUAL "")
    string(APPEND indented " .\n")
  else()
    string(APPEND indented " ${line}\n")
  endif()
endforeach()
file(WRITE ${OUT}
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: Tarnwick
Upstream-Contact: ${CONTACT}
Source: ${HOMEPAGE}

Files: *
Copyright: ${holders}
License: Expat

License: Expat
${indented}")
