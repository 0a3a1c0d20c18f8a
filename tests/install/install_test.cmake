# One step of the install test, chosen by STEP:
#   install       cmake --install into PREFIX, run the installed zumcsv, check
#                 what a shared libzum exports and what its SONAME says
#   find_package  configure and build EXAMPLE against PREFIX, run it
#   pkg_config    compile EXAMPLE with the flags of zum.pc, run it
#   ctypes        the same through Python's ctypes and the shared library
#   c_find_package, c_pkg_config
#                 the same for the C program C_EXAMPLE, compiled as C11 with
#                 warnings as errors, linked with the LINK library (static or
#                 shared); it also prints why a missing file does not open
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

# The C program: its output on the bundled recording and a missing file. The
# shared build must run from the prefix's library, the static one without.
function(check_c_program program)
  run(${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${PREFIX}/${LIBDIR} ${program} ${RECORDING}
    ${WORK}/no-such-recording.cnt)
  file(READ ${C_EXPECTED} expected)
  string(CONFIGURE "${expected}" expected @ONLY)
  if(NOT run_output STREQUAL expected)
    message(FATAL_ERROR "unexpected output of ${program}:\n${run_output}\nexpected:\n${expected}")
  endif()
  run(${OBJDUMP} -p ${program})
  if(LINK STREQUAL "static" AND run_output MATCHES "NEEDED +libzum")
    message(FATAL_ERROR "${program} needs a shared libzum though linked statically")
  elseif(LINK STREQUAL "shared" AND NOT run_output MATCHES "NEEDED +libzum\\.so")
    message(FATAL_ERROR "${program} does not use the shared libzum")
  endif()
  message(STATUS "${program} (${LINK}):\n${run_output}")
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
  # C linkage: the names as a C program calls them, not mangled.
  run(${NM} -D --defined-only ${library})
  if(NOT run_output MATCHES "T libzum_open\n")
    message(FATAL_ERROR "${library} does not export libzum_open unmangled")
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
      ${LIBDIR}/cmake/zum/zumConfigVersion.cmake ${LIBDIR}/pkgconfig/zum.pc
      ${LIBDIR}/pkgconfig/zum-static.pc ${LIBDIR}/libzum.a ${LIBDIR}/libzum.so)
    if(NOT EXISTS ${PREFIX}/${file})
      message(FATAL_ERROR "not installed: ${file}")
    endif()
  endforeach()
  foreach(program IN ITEMS zumcsv zuminfo zumexport)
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
  check_shared_library(${PREFIX}/${LIBDIR}/libzum.so)
  # Only the public headers are installed.
  file(GLOB_RECURSE headers RELATIVE ${PREFIX}/include ${PREFIX}/include/*)
  list(SORT headers)
  if(NOT headers STREQUAL "zum/bids.h;zum/export.h;zum/libzum.h;zum/libzum.hpp;zum/libzum_export.h;zum/libzum_version.h")
    message(FATAL_ERROR "installed headers other than the public ones: ${headers}")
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
elseif(STEP STREQUAL "c_find_package")
  set(build ${WORK}/c_find_package_${LINK})
  file(REMOVE_RECURSE ${build})
  run(${CMAKE_COMMAND} -S ${C_EXAMPLE} -B ${build} -G ${GENERATOR}
    -DCMAKE_PREFIX_PATH=${PREFIX} -DCMAKE_C_COMPILER=${CC} -DZUM_LINK=${LINK}
    "-DCMAKE_C_FLAGS=${CXX_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${LINK_FLAGS}")
  run(${CMAKE_COMMAND} --build ${build})
  check_c_program(${build}/read_recording_c)
elseif(STEP STREQUAL "c_pkg_config")
  set(build ${WORK}/c_pkg_config_${LINK})
  file(REMOVE_RECURSE ${build})
  file(MAKE_DIRECTORY ${build})
  set(package zum)
  if(LINK STREQUAL "static")
    set(package zum-static)
  endif()
  run(${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${PREFIX}/${LIBDIR}/pkgconfig
    ${PKG_CONFIG} --cflags --libs ${package})
  separate_arguments(pkg_flags UNIX_COMMAND "${run_output}")
  run(${CC} -std=c11 -Wall -Wextra -Werror ${cxx_flags} ${C_EXAMPLE}/read_recording.c ${pkg_flags}
    ${link_flags} -o ${build}/read_recording_c)
  check_c_program(${build}/read_recording_c)
elseif(STEP STREQUAL "ctypes")
  run(${PYTHON} ${SCRIPT} ${PREFIX}/${LIBDIR}/libzum.so ${RECORDING} ${WORK}/no-such-recording.cnt)
  file(READ ${C_EXPECTED} expected)
  string(CONFIGURE "${expected}" expected @ONLY)
  if(NOT run_output STREQUAL expected)
    message(FATAL_ERROR "unexpected output of ${SCRIPT}:\n${run_output}\nexpected:\n${expected}")
  endif()
else()
  message(FATAL_ERROR "unknown STEP '${STEP}'")
endif()
