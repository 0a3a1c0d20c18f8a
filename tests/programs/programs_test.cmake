# zumcsv and zuminfo as built, started (through EMULATOR, Wine, for a
# Windows build) in a folder with a non-ASCII name that holds the examples,
# two of them again under non-ASCII names, and a file that is no recording:
# the report and the CSVs must be those of every other system, the CSV and
# report lines must end as the system's text files do (CR LF on Windows),
# and every name must come out as the UTF-8 it is.
#
# -DZUMCSV, -DZUMINFO: the programs; -DEMULATOR: what starts them, or empty;
# -DWINDOWS: ON for a Windows build; -DEXAMPLES: examples/; -DEXPECTED: this
# folder (the report and the CSVs expected); -DWORK: a scratch folder.
cmake_minimum_required(VERSION 3.25)

set(folder_name "Aufnahmen_Müller")
set(dir "${WORK}/${folder_name}")
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${dir}")
set(examples average_float_rf64 eeg_artefact_at_start sleep_oximetry_percent)
foreach(name IN LISTS examples)
  file(COPY_FILE "${EXAMPLES}/${name}.cnt" "${dir}/${name}.cnt")
endforeach()
# name of the copy -> the example it is
set(copies "Schlaf_ü=sleep_oximetry_percent" "脑电=eeg_artefact_at_start")
foreach(copy IN LISTS copies)
  string(REPLACE "=" ";" pair "${copy}")
  list(GET pair 0 name)
  list(GET pair 1 example)
  file(COPY_FILE "${EXAMPLES}/${example}.cnt" "${dir}/${name}.cnt")
endforeach()
file(WRITE "${dir}/beschädigt.cnt" "this is no recording\n")
# A trigger list as a Windows program writes it, CR LF lines, beside a
# recording with a CJK name: it gives that recording's events everywhere.
file(WRITE "${dir}/脑电.trg" "0.00390625 0 from a Windows program\r\n1.0 A\r\n2.5 B\r\n")

if(WINDOWS)
  set(line_end "\r\n")
  set(separator "\\")
else()
  set(line_end "\n")
  set(separator "/")
endif()

set(failed FALSE)
macro(fail message)
  message(SEND_ERROR "${message}")
  set(failed TRUE)
endmacro()

# A text file's lines end as the system's text files do; its text with line
# feeds alone goes to `out`. Counted on the bytes, which file(READ) and
# execute_process would give with the line ends already turned into LF.
function(take_lines path what out)
  file(READ "${path}" hex HEX)
  string(REGEX REPLACE "(..)" "\\1 " bytes "${hex}")
  string(REGEX MATCHALL "0a " lf "${bytes}")
  string(REGEX MATCHALL "0d " cr "${bytes}")
  string(REGEX MATCHALL "0d 0a " crlf "${bytes}")
  list(LENGTH lf lf)
  list(LENGTH cr cr)
  list(LENGTH crlf crlf)
  if(WINDOWS AND (NOT crlf EQUAL lf OR NOT cr EQUAL lf))
    message(SEND_ERROR "${what}: ${lf} lines, ${crlf} of them end in CR LF, ${cr} CR in all")
  elseif(NOT WINDOWS AND NOT cr EQUAL 0)
    message(SEND_ERROR "${what}: ${cr} carriage returns")
  endif()
  file(READ "${path}" text)
  string(REPLACE "\r" "" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# zumcsv converts the folder it is started in and waits for Enter.
execute_process(COMMAND ${EMULATOR} ${ZUMCSV}
  WORKING_DIRECTORY "${dir}" INPUT_FILE /dev/null
  OUTPUT_FILE "${WORK}/zumcsv.out" ERROR_VARIABLE err RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  fail("zumcsv ended with ${status}: ${err}")
endif()
take_lines("${WORK}/zumcsv.out" "zumcsv's report" report)
# The entries come in the order the system lists them: compare them sorted,
# each with the lines that follow it. The separator is the system's own.
string(REPLACE "Process file: .${separator}" "Process file: ./" report "${report}")
string(REPLACE "wrote '.${separator}" "wrote './" report "${report}")
set(banner "Processing all CNT files...\n")
set(prompt "Done! Press Enter.\n")
string(LENGTH "${report}" length)
string(LENGTH "${banner}" banner_length)
string(LENGTH "${prompt}" prompt_length)
string(FIND "${report}" "${banner}" banner_at)
string(FIND "${report}" "${prompt}" prompt_at REVERSE)
math(EXPR body_length "${length} - ${banner_length} - ${prompt_length}")
math(EXPR prompt_want "${length} - ${prompt_length}")
if(NOT banner_at EQUAL 0 OR NOT prompt_at EQUAL prompt_want OR body_length LESS 0)
  fail("zumcsv's report does not start with the banner and end with the prompt:\n${report}")
  set(body_length 0)
endif()
string(SUBSTRING "${report}" ${banner_length} ${body_length} body)
string(REPLACE "Process file: " ";Process file: " blocks "${body}")
list(FILTER blocks EXCLUDE REGEX "^$")
list(SORT blocks)
string(JOIN "" sorted ${blocks})
file(READ "${EXPECTED}/zumcsv_report.expected" expected)
if(NOT sorted STREQUAL expected)
  fail("zumcsv's report, its entries sorted:\n${sorted}\nexpected:\n${expected}")
endif()
if(NOT err MATCHES "beschädigt.cnt")
  fail("the library's message does not name the damaged file: ${err}")
endif()

# Every CSV holds the numbers of the example it was made from, in lines that
# end as the system's text files do.
set(csvs "")
foreach(name IN LISTS examples)
  list(APPEND csvs "${name}=${name}")
endforeach()
list(APPEND csvs ${copies})
foreach(csv IN LISTS csvs)
  string(REPLACE "=" ";" pair "${csv}")
  list(GET pair 0 name)
  list(GET pair 1 example)
  if(NOT EXISTS "${dir}/${name}.csv")
    fail("no ${name}.csv")
    continue()
  endif()
  take_lines("${dir}/${name}.csv" "${name}.csv" text)
  file(READ "${EXPECTED}/${example}.csv" want)
  if(NOT text STREQUAL want)
    fail("${name}.csv:\n${text}\nexpected (as ${example}.csv):\n${want}")
  endif()
endforeach()
file(GLOB leftovers "${dir}/.*")
if(leftovers)
  fail("temporary files left: ${leftovers}")
endif()

# zuminfo lists the folder named on its command line, every file of it in
# name order, with the names as they are; the file that is no recording is
# reported and makes the exit status 1.
execute_process(COMMAND ${EMULATOR} ${ZUMINFO} --brief --check "${folder_name}"
  WORKING_DIRECTORY "${WORK}"
  OUTPUT_FILE "${WORK}/zuminfo.out" ERROR_VARIABLE err RESULT_VARIABLE status)
if(NOT status EQUAL 1)
  fail("zuminfo ended with ${status}, not 1: ${err}")
endif()
take_lines("${WORK}/zuminfo.out" "zuminfo's listing" listing)
string(REPLACE "${folder_name}${separator}" "${folder_name}/" listing "${listing}")
# In the order of the names' characters: capitals first, CJK last.
set(want_names Schlaf_ü average_float_rf64 beschädigt eeg_artefact_at_start sleep_oximetry_percent
  脑电)
set(names "")
string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
  if(line MATCHES "^${folder_name}/([^\t]*)\\.cnt\t")
    set(name "${CMAKE_MATCH_1}")
    list(APPEND names "${name}")
    if(name STREQUAL "beschädigt")
      if(NOT line MATCHES "\tnot-a-recording$")
        fail("zuminfo: the damaged file's line: ${line}")
      endif()
    elseif(NOT line MATCHES "\tintact\t")
      fail("zuminfo: not intact: ${line}")
    endif()
  endif()
endforeach()
if(NOT names STREQUAL want_names)
  fail("zuminfo listed ${names}, not ${want_names}:\n${listing}")
endif()

# One recording described: its name, its companion list found by that name,
# and the list's events.
execute_process(COMMAND ${EMULATOR} ${ZUMINFO} "${folder_name}/脑电.cnt"
  WORKING_DIRECTORY "${WORK}"
  OUTPUT_FILE "${WORK}/zuminfo_one.out" ERROR_VARIABLE err RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  fail("zuminfo on one recording ended with ${status}: ${err}")
endif()
take_lines("${WORK}/zuminfo_one.out" "zuminfo's description" description)
string(REPLACE "${folder_name}${separator}" "${folder_name}/" description "${description}")
foreach(want
    "^${folder_name}/脑电.cnt\n"
    "\n    trigger list   ${folder_name}/脑电.trg  found\n"
    "\n  events: 2 \\(from trigger list\\)\n"
    "\n    256     1        0         A     0\n    640     2.5      0         B     0\n")
  if(NOT description MATCHES "${want}")
    fail("zuminfo's description lacks ${want}:\n${description}")
  endif()
endforeach()

if(failed)
  message(FATAL_ERROR "the programs do not behave as on every other system")
endif()
