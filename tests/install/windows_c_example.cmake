# The C example program of examples/read_recording_c built against an
# installed Windows build with the same cross toolchain, linked with libzum.a
# and with libzum.dll, and run through EMULATOR (Wine): its output is the one
# every system gives, the static program needs no libzum.dll and the shared
# one uses it.
#
# -DBUILD: the build to install; -DWORK: a scratch folder; -DTOOLCHAIN,
# -DGENERATOR, -DEMULATOR, -DOBJDUMP; -DEXAMPLE, -DRECORDING, -DEXPECTED,
# -DVERSION as for the install test.
cmake_minimum_required(VERSION 3.25)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    string(JOIN " " command ${ARGN})
    message(FATAL_ERROR "failed (${status}): ${command}\n${out}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

set(prefix ${WORK}/prefix)
file(REMOVE_RECURSE ${WORK})
run(${CMAKE_COMMAND} --install ${BUILD} --prefix ${prefix})
file(READ ${EXPECTED} expected)
string(CONFIGURE "${expected}" expected @ONLY)

foreach(link static shared)
  set(build ${WORK}/build-${link})
  # The package is named directly: a cross toolchain searches its own root only.
  run(${CMAKE_COMMAND} -S ${EXAMPLE} -B ${build} -G ${GENERATOR}
    -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN} -DCMAKE_BUILD_TYPE=Release
    -Dzum_DIR=${prefix}/lib/cmake/zum -DZUM_LINK=${link})
  run(${CMAKE_COMMAND} --build ${build})
  set(program ${build}/read_recording_c.exe)
  if(link STREQUAL "shared")
    # Windows finds a program's DLLs beside it.
    file(COPY_FILE ${prefix}/bin/libzum.dll ${build}/libzum.dll)
  endif()
  run(${EMULATOR} ${program} ${RECORDING} ${WORK}/no-such-recording.cnt)
  string(REPLACE "\r\n" "\n" output "${run_output}")
  if(NOT output STREQUAL expected)
    message(FATAL_ERROR "unexpected output of ${program}:\n${output}\nexpected:\n${expected}")
  endif()
  run(${OBJDUMP} -p ${program})
  if(link STREQUAL "static" AND run_output MATCHES "DLL Name: libzum")
    message(FATAL_ERROR "${program} needs libzum.dll though linked statically")
  elseif(link STREQUAL "shared" AND NOT run_output MATCHES "DLL Name: libzum\\.dll")
    message(FATAL_ERROR "${program} does not use libzum.dll")
  endif()
  # Nothing of the compiler's runtime needs to lie beside it.
  if(run_output MATCHES "DLL Name: (libstdc|libgcc|libwinpthread)")
    message(FATAL_ERROR "${program} needs the MinGW runtime DLL ${CMAKE_MATCH_1}")
  endif()
  message(STATUS "${program} (${link}):\n${output}")
endforeach()
