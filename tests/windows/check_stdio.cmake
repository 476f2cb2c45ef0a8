# The tool's standard streams carry bytes unchanged on Windows: no LF to
# CR LF on output, no CR LF to LF or Ctrl-Z end on input.
# cmake -DRUN=<emulator or empty> -DDOVOD=<dovod.exe> -DWORK=<folder> -P check_stdio.cmake
cmake_minimum_required(VERSION 3.25)
separate_arguments(run UNIX_COMMAND "${RUN}")
file(MAKE_DIRECTORY ${WORK})

# 64 KiB of random bytes hold about 256 LF bytes: text mode would add a CR to each.
execute_process(COMMAND ${run} ${DOVOD} rand 65536
  OUTPUT_FILE ${WORK}/random.bin RESULT_VARIABLE rc)
file(SIZE ${WORK}/random.bin size)
if(NOT rc EQUAL 0 OR NOT size EQUAL 65536)
  message(FATAL_ERROR "dovod rand 65536 to standard output: status ${rc}, ${size} bytes")
endif()

# Input with CR LF, LF CR and Ctrl-Z: the digest read from standard input
# must equal the one read from the file itself.
string(ASCII 26 ctrl_z)
file(WRITE ${WORK}/tricky.bin "line one\r\nline two\n\rCtrl-Z: ${ctrl_z} and after it\r\n")
execute_process(COMMAND ${run} ${DOVOD} sm3 ${WORK}/tricky.bin
  OUTPUT_VARIABLE from_file RESULT_VARIABLE rc1)
execute_process(COMMAND ${run} ${DOVOD} sm3 -
  INPUT_FILE ${WORK}/tricky.bin OUTPUT_VARIABLE from_stdin RESULT_VARIABLE rc2)
string(REGEX MATCH "^[0-9a-f]+" digest_file "${from_file}")
string(REGEX MATCH "^[0-9a-f]+" digest_stdin "${from_stdin}")
if(NOT rc1 EQUAL 0 OR NOT rc2 EQUAL 0 OR digest_file STREQUAL "" OR NOT digest_file STREQUAL digest_stdin)
  message(FATAL_ERROR "dovod sm3: file gives '${from_file}' (${rc1}), standard input '${from_stdin}' (${rc2})")
endif()
message(STATUS "binary standard streams: ok (${digest_file})")
