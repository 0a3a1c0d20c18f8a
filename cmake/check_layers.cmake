# Fails when a file includes a header of a layer above its own, so that the
# direction converter -> access -> libcnt -> support stays visible and true.
# zuminfo stands beside the converter: it uses the public interface and the
# library's read side, and of the access layer's internals only the event
# header, whose query tells which companion source supplied a handle's events
# (the public interface hands out the events, not where they came from).
# Nothing in the library reaches back into tools/.
set(forbidden_support "\"(libcnt|access|converter|tools)/")
set(forbidden_libcnt "\"(access|converter|tools)/|zum/libzum")
set(forbidden_access "\"(converter|tools)/")
set(forbidden_converter "\"(support|libcnt|access)/")
set(forbidden_zuminfo "\"(access|converter)/")
set(allowed_zuminfo "^#include \"access/libzum_events.hpp\"$")
set(failed FALSE)
foreach(layer support libcnt access converter zuminfo)
  if(layer STREQUAL "converter")
    file(GLOB_RECURSE files ${ROOT}/converter/*.cpp ${ROOT}/converter/*.hpp)
  elseif(layer STREQUAL "zuminfo")
    file(GLOB_RECURSE files ${ROOT}/tools/zuminfo/*.cpp ${ROOT}/tools/zuminfo/*.hpp)
  else()
    file(GLOB_RECURSE files ${ROOT}/src/${layer}/*.cpp ${ROOT}/src/${layer}/*.hpp)
  endif()
  foreach(f ${files})
    file(STRINGS ${f} includes REGEX "^#include")
    foreach(line ${includes})
      if(DEFINED allowed_${layer} AND line MATCHES "${allowed_${layer}}")
        continue()
      endif()
      if(line MATCHES "${forbidden_${layer}}")
        message(SEND_ERROR "${f}: layer '${layer}' must not use: ${line}")
        set(failed TRUE)
      endif()
    endforeach()
  endforeach()
endforeach()
if(failed)
  message(FATAL_ERROR "include direction violated")
endif()
message(STATUS "include direction respected")
