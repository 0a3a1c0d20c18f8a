# The run paths of programs: no entry may be empty or relative, since the
# loader takes either as the current directory (or a path below it), and a
# program started in a folder of recordings would then load a library
# planted there. An entry based on $ORIGIN, or an absolute one, is fine.
#   cmake -DOBJDUMP=<objdump> "-DPROGRAMS=<a;b>" -P run_path.cmake
# or include() it and call check_run_path(<program>).
cmake_minimum_required(VERSION 3.25)

function(check_run_path program)
  execute_process(COMMAND ${OBJDUMP} -p ${program}
    RESULT_VARIABLE status OUTPUT_VARIABLE dump ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "cannot read the dynamic section of ${program}: ${err}")
  endif()
  string(REPLACE "\n" ";" lines "${dump}")
  foreach(line IN LISTS lines)
    if(line MATCHES "^ *(RPATH|RUNPATH) +(.*)$")
      set(kind "${CMAKE_MATCH_1}")
      set(path "${CMAKE_MATCH_2}")
      # Empty entries: a leading or trailing ':' or two in a row.
      if(path MATCHES "^:" OR path MATCHES ":$" OR path MATCHES "::")
        message(FATAL_ERROR "${program}: ${kind} '${path}' has an empty entry")
      endif()
      string(REPLACE ":" ";" entries "${path}")
      foreach(entry IN LISTS entries)
        if(NOT entry MATCHES "^(/|\\$ORIGIN(/|$)|\\$\\{ORIGIN\\}(/|$))")
          message(FATAL_ERROR "${program}: ${kind} entry '${entry}' is relative")
        endif()
      endforeach()
      message(STATUS "${program}: ${kind} ${path}")
    endif()
  endforeach()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  foreach(program IN LISTS PROGRAMS)
    check_run_path(${program})
  endforeach()
endif()
