# One step of the install test, chosen by STEP:
#   install       cmake --install into PREFIX, run the installed zumcsv, check
#                 what a shared libzum exports and what its SONAME says
#   find_package  configure and build EXAMPLE against PREFIX, run it
#   pkg_config    compile EXAMPLE with the flags of zum.pc, run it
# The compiler and flags of the main build are used throughout, so that a
# sanitizer build links its instrumented library into a matching program.
cmake_minimum_required(VERSION 3.25)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    string(JOIN " " command ${ARGN})
    message(FATAL_ERROR "failed (${status}): ${command}\n${out}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

# The example program, run on the bundled recording, must print the expected
# shape and channel means.
function(check_program program)
  run(${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${PREFIX}/${LIBDIR} ${program} ${RECORDING})
  file(READ ${EXPECTED} expected)
  string(CONFIGURE "${expected}" expected @ONLY)
  if(NOT run_output STREQUAL expected)
    message(FATAL_ERROR "unexpected output of ${program}:\n${run_output}\nexpected:\n${expected}")
  endif()
  message(STATUS "${program}:\n${run_output}")
endfunction()

# A shared libzum must be named for its ABI version and export the public
# functions only. Template code from the standard library's headers is
# emitted as weak symbols with default visibility; those are not ours.
function(check_shared_library library)
  run(${OBJDUMP} -p ${library})
  if(NOT run_output MATCHES "SONAME +libzum\\.so\\.${ABI_VERSION}\n")
    message(FATAL_ERROR "${library}: SONAME is not libzum.so.${ABI_VERSION}")
  endif()
  run(${NM} -D -C --defined-only ${library})
  string(REPLACE "\n" ";" symbols "${run_output}")
  set(public 0)
  foreach(line ${symbols})
    if(line MATCHES "^[0-9a-f]+ [TDBR] (.*)$")
      if(CMAKE_MATCH_1 MATCHES "^libzum_")
        math(EXPR public "${public} + 1")
      else()
        message(SEND_ERROR "${library} exports an internal symbol: ${CMAKE_MATCH_1}")
      endif()
    endif()
  endforeach()
  if(public EQUAL 0)
    message(FATAL_ERROR "${library} exports no libzum_ function")
  endif()
  message(STATUS "${library}: SONAME libzum.so.${ABI_VERSION}, ${public} public functions")
endfunction()

include(${CMAKE_CURRENT_LIST_DIR}/run_path.cmake)

separate_arguments(cxx_flags UNIX_COMMAND "${CXX_FLAGS}")
separate_arguments(link_flags UNIX_COMMAND "${LINK_FLAGS}")

if(STEP STREQUAL "install")
  file(REMOVE_RECURSE ${PREFIX})
  run(${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX})
  foreach(file include/zum/libzum.h include/zum/libzum.hpp include/zum/libzum_export.h
      include/zum/libzum_version.h bin/zumcsv ${LIBDIR}/cmake/zum/zumConfig.cmake
      ${LIBDIR}/cmake/zum/zumConfigVersion.cmake ${LIBDIR}/pkgconfig/zum.pc)
    if(NOT EXISTS ${PREFIX}/${file})
      message(FATAL_ERROR "not installed: ${file}")
    endif()
  endforeach()
  foreach(program IN ITEMS zumcsv zuminfo)
    if(EXISTS ${PREFIX}/bin/${program})
      check_run_path(${PREFIX}/bin/${program})
    endif()
  endforeach()
  # The installed converter must find its library without help from the
  # environment.
  set(convert ${WORK}/zumcsv)
  file(REMOVE_RECURSE ${convert})
  file(MAKE_DIRECTORY ${convert})
  file(COPY ${RECORDING} DESTINATION ${convert})
  execute_process(COMMAND ${PREFIX}/bin/zumcsv WORKING_DIRECTORY ${convert}
    INPUT_FILE /dev/null RESULT_VARIABLE status OUTPUT_QUIET)
  file(GLOB csv ${convert}/*.csv)
  if(NOT status EQUAL 0 OR NOT csv)
    message(FATAL_ERROR "the installed zumcsv did not convert a recording (${status})")
  endif()
  if(EXISTS ${PREFIX}/${LIBDIR}/libzum.so)
    check_shared_library(${PREFIX}/${LIBDIR}/libzum.so)
  elseif(NOT EXISTS ${PREFIX}/${LIBDIR}/libzum.a)
    message(FATAL_ERROR "no libzum installed in ${PREFIX}/${LIBDIR}")
  endif()
elseif(STEP STREQUAL "find_package")
  set(build ${WORK}/find_package)
  file(REMOVE_RECURSE ${build})
  run(${CMAKE_COMMAND} -S ${EXAMPLE} -B ${build} -G ${GENERATOR}
    -DCMAKE_PREFIX_PATH=${PREFIX} -DCMAKE_CXX_COMPILER=${CXX}
    "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${LINK_FLAGS}")
  run(${CMAKE_COMMAND} --build ${build})
  check_program(${build}/read_recording)
elseif(STEP STREQUAL "pkg_config")
  set(build ${WORK}/pkg_config)
  file(REMOVE_RECURSE ${build})
  file(MAKE_DIRECTORY ${build})
  run(${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${PREFIX}/${LIBDIR}/pkgconfig
    ${PKG_CONFIG} --cflags --libs zum)
  separate_arguments(pkg_flags UNIX_COMMAND "${run_output}")
  run(${CXX} ${cxx_flags} ${EXAMPLE}/read_recording.cpp ${pkg_flags} ${link_flags}
    -o ${build}/read_recording)
  check_program(${build}/read_recording)
else()
  message(FATAL_ERROR "unknown STEP '${STEP}'")
endif()
