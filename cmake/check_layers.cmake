# Fails when a file includes a header of a layer above its own or beside it,
# so that the direction the README's Layout section gives stays true.
#
# Inside the recording library the folders stand in this order, bottom up:
#   common, io, raw3, events, record, {riff, legacy}, write, top
# where "top" is the files directly in src/libcnt (opening and sample
# reading, which reach every format). riff and legacy stand side by side and
# never include each other: a format knows nothing of another format.
# The BIDS dataset writer (src/bids/) is compiled into the library but
# stands on the public interface as a program does: it includes zum/ headers
# and its own, nothing of src/ beside it, and nothing below it includes it.
# Above the library: access, then the programs. The programs (converter/,
# tools/, python/ and examples/) are built on the public interface alone:
# they include headers of include/zum/ and their own, never one of src/, so
# that what they need is public and documented.
# The exporter (src/export) ships inside the library but stands on the
# public interface as the programs do: it includes headers of include/zum/
# and its own, and nothing of the library includes it.
# Nothing in the library reaches back into the programs.

cmake_minimum_required(VERSION 3.25)

set(libcnt_order common io raw3 events record riff legacy write top)
# The folders each libcnt folder may include, besides support/ and itself.
set(below_common "")
set(below_io common)
set(below_raw3 common io)
set(below_events common io)
set(below_record common io raw3 events)
set(below_riff common io raw3 events record)
set(below_legacy common io raw3 events record)
set(below_write common io raw3 events record riff legacy)
set(below_top common io raw3 events record riff legacy write)

set(forbidden_support "[\"<](libcnt|access|export|bids|converter|tools|python|examples)/")
set(forbidden_access "[\"<](export|bids|converter|tools|python|examples)/")
# A program reaches no header of src/, whether by its path from src/ or
# through a relative path into the tree.
set(forbidden_programs "[\"</](src|support|libcnt|access|export|bids|converter|tools|python|examples)/")
set(forbidden_export "[\"</](src|support|libcnt|access|bids|converter|tools|python|examples)/")
set(forbidden_bids "[\"</](src|support|libcnt|access|export|converter|tools|python|examples)/")

set(failed FALSE)
macro(check_file f layer)
  file(STRINGS ${f} includes REGEX "^[ \t]*#[ \t]*include")
  foreach(line ${includes})
    if(line MATCHES "${forbidden_${layer}}")
      message(SEND_ERROR "${f}: layer '${layer}' must not use: ${line}")
      set(failed TRUE)
    endif()
  endforeach()
endmacro()

foreach(layer support access export bids programs)
  if(layer STREQUAL "programs")
    set(files "")
    foreach(dir converter tools python examples)
      file(GLOB_RECURSE found ${ROOT}/${dir}/*.cpp ${ROOT}/${dir}/*.hpp ${ROOT}/${dir}/*.c
           ${ROOT}/${dir}/*.h)
      list(APPEND files ${found})
    endforeach()
  else()
    file(GLOB_RECURSE files ${ROOT}/src/${layer}/*.cpp ${ROOT}/src/${layer}/*.hpp)
  endif()
  foreach(f ${files})
    check_file(${f} ${layer})
  endforeach()
endforeach()

# Every libcnt folder: no include of access, the programs or the public
# header, and of libcnt only the folders below it.
foreach(folder ${libcnt_order})
  set(allowed_folders ${below_${folder}} ${folder})
  if(folder STREQUAL "top")
    file(GLOB files ${ROOT}/src/libcnt/*.cpp ${ROOT}/src/libcnt/*.hpp)
  else()
    file(GLOB_RECURSE files ${ROOT}/src/libcnt/${folder}/*.cpp ${ROOT}/src/libcnt/${folder}/*.hpp)
  endif()
  foreach(f ${files})
    file(STRINGS ${f} includes REGEX "^#include")
    foreach(line ${includes})
      if(line MATCHES "[\"<](access|export|bids|converter|tools|python|examples)/|zum/libzum|zum/export|zum/bids")
        message(SEND_ERROR "${f}: the library must not use: ${line}")
        set(failed TRUE)
      elseif(line MATCHES "\"libcnt/([a-z0-9_]+)/")
        set(target ${CMAKE_MATCH_1})
        if(NOT target IN_LIST allowed_folders)
          message(SEND_ERROR "${f}: libcnt/${folder} must not use libcnt/${target}: ${line}")
          set(failed TRUE)
        endif()
      elseif(line MATCHES "\"libcnt/[a-z0-9_]+\\.hpp\"" AND NOT folder STREQUAL "top")
        message(SEND_ERROR "${f}: libcnt/${folder} must not use the top of libcnt: ${line}")
        set(failed TRUE)
      endif()
    endforeach()
  endforeach()
endforeach()

# A folder of libcnt that the order does not name would escape the check.
file(GLOB entries LIST_DIRECTORIES true ${ROOT}/src/libcnt/*)
foreach(entry ${entries})
  if(IS_DIRECTORY ${entry})
    get_filename_component(name ${entry} NAME)
    if(NOT name IN_LIST libcnt_order)
      message(SEND_ERROR "src/libcnt/${name}: a folder the layering order does not name")
      set(failed TRUE)
    endif()
  endif()
endforeach()

if(failed)
  message(FATAL_ERROR "include direction violated")
endif()
message(STATUS "include direction respected")
