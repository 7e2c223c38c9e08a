# Release builds (Release, RelWithDebInfo, MinSizeRel) are hardened as Debian hardens its
# own packages: the flags come from dpkg-buildflags with every hardening feature on
# (fortify, stack protector, format checks, relro, bindnow, PIE), so the package and the
# tests run on the same code and a newer dpkg brings its newer flags. Optimisation and
# debug flags stay the build type's; Debug builds, the sanitizer build and the fuzz build
# are left alone (fortify needs optimisation and gets in the sanitizers' way).
option(TARNWICK_HARDENING "Harden release builds with Debian's dpkg-buildflags" ON)

# Position-independent executables whatever the compiler's default (Debian's gcc already
# makes them; clang elsewhere may not).
include(CheckPIESupported)
check_pie_supported(LANGUAGES C CXX)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

if(NOT TARNWICK_HARDENING OR TARNWICK_SANITIZE OR TARNWICK_FUZZ)
  return()
endif()

find_program(TW_DPKG_BUILDFLAGS dpkg-buildflags)
if(NOT TW_DPKG_BUILDFLAGS)
  message(FATAL_ERROR "dpkg-buildflags not found (Debian package dpkg-dev); it gives the "
                      "hardening flags of release builds. -DTARNWICK_HARDENING=OFF builds "
                      "without them.")
endif()

# tw_buildflags(<variable> <dpkg-buildflags variable>): that variable's flags as a list,
# with only the hardening features: the reproducible-build path mapping and Debian's -g -O2
# are not taken (the build type decides those).
function(tw_buildflags out name)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env
            "DEB_BUILD_MAINT_OPTIONS=hardening=+all reproducible=-all"
            "DEB_${name}_MAINT_STRIP=-g -O2"
            ${TW_DPKG_BUILDFLAGS} --get ${name}
    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "dpkg-buildflags --get ${name} failed (${status})")
  endif()
  separate_arguments(flags UNIX_COMMAND "${flags}")
  set(${out} ${flags} PARENT_SCOPE)
endfunction()

tw_buildflags(tw_cppflags CPPFLAGS)
tw_buildflags(tw_cflags CFLAGS)
tw_buildflags(tw_cxxflags CXXFLAGS)
tw_buildflags(tw_ldflags LDFLAGS)
string(JOIN " " shown ${tw_cppflags} ${tw_cxxflags} ${tw_ldflags})
message(STATUS "Release builds hardened: ${shown}")

set(tw_release "$<CONFIG:Release,RelWithDebInfo,MinSizeRel>")
foreach(flag IN LISTS tw_cppflags)
  add_compile_options("$<${tw_release}:${flag}>")
endforeach()
foreach(flag IN LISTS tw_cflags)
  add_compile_options("$<$<AND:${tw_release},$<COMPILE_LANGUAGE:C>>:${flag}>")
endforeach()
foreach(flag IN LISTS tw_cxxflags)
  add_compile_options("$<$<AND:${tw_release},$<COMPILE_LANGUAGE:CXX>>:${flag}>")
endforeach()
foreach(flag IN LISTS tw_ldflags)
  add_link_options("$<${tw_release}:${flag}>")
endforeach()
