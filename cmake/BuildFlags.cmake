# Debian's build flags for the release build and the package made from it: every hardening
# feature dpkg-buildflags knows (stack protector, _FORTIFY_SOURCE, format checks, full RELRO
# with -z now; PIE is the compiler's default on Debian), control-flow protection on x86, and
# file-prefix maps so that no build path ends up in the executables.
#
# Off unless QZA_DEBIAN_BUILD_FLAGS is set (the release preset sets it): the sanitizer and fuzz
# builds must not get _FORTIFY_SOURCE, whose checked functions ASan cannot intercept.
option(QZA_DEBIAN_BUILD_FLAGS "Build with dpkg-buildflags (hardening=+all) and path maps" OFF)

if(NOT QZA_DEBIAN_BUILD_FLAGS)
  return()
endif()

find_program(QZA_DPKG_BUILDFLAGS dpkg-buildflags)
if(NOT QZA_DPKG_BUILDFLAGS)
  message(FATAL_ERROR "QZA_DEBIAN_BUILD_FLAGS needs dpkg-buildflags (package dpkg-dev)")
endif()

# Run in the source folder: dpkg-buildflags maps the folder it runs in to "." itself.
function(qza_dpkg_buildflags kind out)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
            ${QZA_DPKG_BUILDFLAGS} --get ${kind}
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "dpkg-buildflags --get ${kind} failed: ${status}")
  endif()
  separate_arguments(flags UNIX_COMMAND "${flags}")
  set(${out} ${flags} PARENT_SCOPE)
endfunction()

qza_dpkg_buildflags(CPPFLAGS qza_cppflags)
qza_dpkg_buildflags(CXXFLAGS qza_cxxflags)
qza_dpkg_buildflags(LDFLAGS qza_ldflags)
# The build type chooses optimisation and debugging information; Debian's "-g -O2" would only
# repeat (or, for another build type, contradict) it.
list(REMOVE_ITEM qza_cxxflags -g -O2)

# Ninja names sources from the build folder (build/release/../../text/x.cpp), so the build
# folder is mapped to its place in the sources, and those resolve from the source root; a build
# folder elsewhere becomes "build". The later map wins where both match.
file(RELATIVE_PATH qza_binary_in_source ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR})
if(qza_binary_in_source MATCHES "^\\.\\./" OR IS_ABSOLUTE "${qza_binary_in_source}")
  set(qza_binary_in_source build)
endif()
list(APPEND qza_cxxflags "-ffile-prefix-map=${CMAKE_SOURCE_DIR}=."
     "-ffile-prefix-map=${CMAKE_BINARY_DIR}=${qza_binary_in_source}")

# Two flags newer dpkg versions add with hardening=+all and Debian 12's does not: probes of the
# stack as it grows (stack clash) and control-flow protection. Debian 12's C start files carry
# no IBT/SHSTK note, so the linked executables do not claim it either; the code is ready for
# a system whose start files do.
include(CheckCXXCompilerFlag)
check_cxx_compiler_flag(-fstack-clash-protection QZA_HAS_STACK_CLASH_PROTECTION)
if(QZA_HAS_STACK_CLASH_PROTECTION)
  list(APPEND qza_cxxflags -fstack-clash-protection)
endif()
if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64|i.86")
  check_cxx_compiler_flag(-fcf-protection QZA_HAS_CF_PROTECTION)
  if(QZA_HAS_CF_PROTECTION)
    list(APPEND qza_cxxflags -fcf-protection)
  endif()
endif()

add_compile_options(${qza_cppflags} ${qza_cxxflags})
add_link_options(${qza_ldflags})
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
include(CheckPIESupported)
check_pie_supported()

string(JOIN " " qza_all_flags ${qza_cppflags} ${qza_cxxflags} ${qza_ldflags})
message(STATUS "Debian build flags: ${qza_all_flags}")
