# Fails when a shipped file holds a symbol of the test-only code: the test
# library's encapsulations and seal, or anything of testsupport (the container
# sealer and its helpers). So that an empty or unreadable listing cannot pass,
# the program's listing must show parseHeader, and the listing of CONTROL (a
# test program that links the test code) must show the pattern.
#   cmake -DNM=nm -DSHIPPED="program;module;..." -DCONTROL=test-program -P shipped_symbols.cmake
set(test_code "zorerid::crypto::[a-z0-9]+::TestingOnly[A-Za-z]+|testsupport::")

function(symbols file out)
  execute_process(COMMAND ${NM} -C ${file} RESULT_VARIABLE rc OUTPUT_VARIABLE listing
                  ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${NM} ${file} failed: ${err}")
  endif()
  set(${out} "${listing}" PARENT_SCOPE)
endfunction()

symbols(${CONTROL} control)
if(NOT control MATCHES "${test_code}")
  message(FATAL_ERROR "${CONTROL} lists no test-only symbol: the check would prove nothing")
endif()

list(GET SHIPPED 0 program)
foreach(file IN LISTS SHIPPED)
  symbols(${file} listing)
  if(file STREQUAL program AND NOT listing MATCHES "zorerid::parseHeader")
    message(FATAL_ERROR "${file} lists no zorerid::parseHeader: its symbols cannot be checked")
  endif()
  string(REGEX MATCHALL "[^\n]*(${test_code})[^\n]*" found "${listing}")
  if(found)
    list(JOIN found "\n" lines)
    message(FATAL_ERROR "${file} holds test-only code:\n${lines}")
  endif()
  message(STATUS "${file}: no test-only symbol")
endforeach()
