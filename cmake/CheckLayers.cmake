# The floors of the program and what each may include: a floor includes its own headers and
# those of the floors below it, never one above. Run at configure time (QzaLayers) and as the
# ctest test "layering":
#   cmake -DQZA_SOURCE_ROOT=<source root> -P cmake/CheckLayers.cmake
# Floors from the bottom: platform, text, http, qzone, download, then the front ends app and
# cli (neither includes the other).
set(QZA_FLOORS platform text http qzone download app cli)
set(QZA_ALLOWED_platform platform)
set(QZA_ALLOWED_text platform text)
set(QZA_ALLOWED_http platform text http)
set(QZA_ALLOWED_qzone platform text http qzone)
set(QZA_ALLOWED_download platform text http qzone download)
set(QZA_ALLOWED_app platform text http qzone download app)
set(QZA_ALLOWED_cli platform text http qzone download cli)

function(qza_check_layers root)
  set(problems "")
  foreach(floor ${QZA_FLOORS})
    file(GLOB_RECURSE sources "${root}/${floor}/*.h" "${root}/${floor}/*.cpp")
    foreach(source ${sources})
      file(STRINGS "${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]+\"[a-z_]+/")
      foreach(line ${includes})
        string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]+\"([a-z_]+)/.*" "\\1" target "${line}")
        list(FIND QZA_FLOORS "${target}" known)
        list(FIND QZA_ALLOWED_${floor} "${target}" allowed)
        if(known GREATER -1 AND allowed EQUAL -1)
          file(RELATIVE_PATH shown "${root}" "${source}")
          string(APPEND problems "  ${shown}: ${line} (${floor}/ may include only: "
                                 "${QZA_ALLOWED_${floor}})\n")
        endif()
      endforeach()
    endforeach()
  endforeach()
  if(problems)
    message(FATAL_ERROR "A floor includes a floor above it:\n${problems}")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
  qza_check_layers("${QZA_SOURCE_ROOT}")
endif()
