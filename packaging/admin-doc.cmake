# cmake -DIN=README.md -DOUT=file -P admin-doc.cmake
# Writes the README's sections for admins (each "## " heading listed below, up to the next
# "## " heading) to OUT, under a title of its own. Fails when a section is missing, so a
# renamed heading cannot silently empty the installed document.
cmake_minimum_required(VERSION 3.25)
set(sections "Installing (admins)" "Settings and a real installation")

# A CMake list cannot hold ";" and pairs up "[" "]" across its items: stand-ins keep them.
file(READ ${IN} readme)
string(REPLACE ";" "<semicolon>" readme "${readme}")
string(REPLACE "[" "<open>" readme "${readme}")
string(REPLACE "]" "<close>" readme "${readme}")
string(REPLACE "\n" ";" lines "${readme}")

set(out "# Tarnwick for admins\n\nThe admins' part of Tarnwick's README; `man Tarnwick` has the rest.\n\n")
set(keep FALSE)
set(found "")
foreach(line IN LISTS lines)
  if(line MATCHES "^## (.*)$")
    set(keep FALSE)
    if(CMAKE_MATCH_1 IN_LIST sections)
      set(keep TRUE)
      list(APPEND found "${CMAKE_MATCH_1}")
    endif()
  endif()
  if(keep)
    string(APPEND out "${line}\n")
  endif()
endforeach()

foreach(section IN LISTS sections)
  if(NOT section IN_LIST found)
    message(FATAL_ERROR "${IN} has no section \"## ${section}\"")
  endif()
endforeach()
string(REPLACE "<semicolon>" ";" out "${out}")
string(REPLACE "<open>" "[" out "${out}")
string(REPLACE "<close>" "]" out "${out}")
file(WRITE ${OUT} "${out}")
