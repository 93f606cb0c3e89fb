# qza_library(NAME SOURCES files... [PUBLIC libs...] [PRIVATE libs...])
# One static library of a subsystem folder, with its sources listed by hand. Every subsystem
# includes its headers as "text/primitives.h", "http/direct_request.h", ... from the source root.
# PUBLIC: what the library's headers expose to its users; PRIVATE: what it uses only inside.
function(qza_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC;PRIVATE" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${QZA_SOURCE_ROOT})
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC} PRIVATE ${ARG_PRIVATE})
endfunction()
