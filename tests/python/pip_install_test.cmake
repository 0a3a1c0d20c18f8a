# The README's install command, run as a user would: a virtual environment
# that sees the system's packages, `pip install --no-build-isolation .` from
# the project root, with no package index (the install must work offline),
# then the installed module imported from elsewhere and used.
#   cmake -DPYTHON=... -DSOURCE=... -DWORK=... -DRECORDING=... -P pip_install_test.cmake
# Exits with 77 (skipped) where Python cannot make a virtual environment.
cmake_minimum_required(VERSION 3.25)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    string(JOIN " " command ${ARGN})
    message(FATAL_ERROR "failed (${status}): ${command}\n${out}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

execute_process(COMMAND ${PYTHON} -c "import ensurepip, venv" RESULT_VARIABLE no_venv
  OUTPUT_QUIET ERROR_QUIET)
if(NOT no_venv EQUAL 0)
  message("skipped: ${PYTHON} cannot make a virtual environment (apt-get install python3-venv)")
  cmake_language(EXIT 77)
endif()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
run(${PYTHON} -m venv --system-site-packages ${WORK}/venv)
set(venv_python ${WORK}/venv/bin/python)
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env PIP_NO_INDEX=1 PIP_NO_CACHE_DIR=1
          PIP_DISABLE_PIP_VERSION_CHECK=1
          ${venv_python} -m pip install --no-build-isolation .
  WORKING_DIRECTORY ${SOURCE}
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "pip install failed (${status}):\n${out}\n${err}")
endif()

# From the work directory, so that only the installed package can be found.
file(READ ${SOURCE}/CMakeLists.txt lists)
string(REGEX MATCH "project\\(libzum VERSION ([0-9.]+)" _ "${lists}")
set(check [=[
import sys, zum
assert zum.__file__.startswith(sys.prefix), zum.__file__
with zum.open(sys.argv[1]) as rec:
    data = rec.read()
print(zum.__version__, data.shape)
]=])
execute_process(COMMAND ${venv_python} -c "${check}" ${RECORDING}
  WORKING_DIRECTORY ${WORK} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0 OR NOT out STREQUAL "${CMAKE_MATCH_1} (3, 19200)\n")
  message(FATAL_ERROR "the installed module does not work (${status}):\n${out}\n${err}")
endif()
message(STATUS "installed: ${out}")
file(REMOVE_RECURSE ${WORK})
