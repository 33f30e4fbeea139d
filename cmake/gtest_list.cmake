# SPDX-License-Identifier: BSD-2-Clause-Patent
# Run in script mode before the tests (cmake/testing.cmake): lists the tests of
# one GoogleTest program and writes the CTest file that adds each of them under
# its GoogleTest name, the name --gtest_filter takes: Suite.Test,
# Instance/Suite.Test/Case for a value-parameterised test and Suite/Type.Test
# for a typed one, whose type name comes from the suite's name generator.
# (CMake's own discovery names a typed test Suite.Test<...> with the whole
# "# TypeParam = ..." comment inside when the type names are not numbers.)
#
#   cmake -DEXECUTABLE=... -DWORK_DIR=... -DCTEST_FILE=... -DLABEL=... -DTIMEOUT=...
#         -P gtest_list.cmake
foreach(var EXECUTABLE WORK_DIR CTEST_FILE LABEL TIMEOUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "gtest_list.cmake: ${var} is not set")
  endif()
endforeach()

execute_process(COMMAND "${EXECUTABLE}" --gtest_list_tests
                OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status
                TIMEOUT 60)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${EXECUTABLE} --gtest_list_tests failed (${status}):\n${listing}${errors}")
endif()

set(script "")
set(suite "")
set(listed 0)
# A suite line "Suite." or "Suite.  # TypeParam = ...", then its tests
# indented by two, each perhaps with "  # GetParam() = ...". The comments go
# before the text is cut into lines: a printed parameter may hold brackets or
# semicolons, which would join or split the elements of a CMake list.
string(REGEX REPLACE "  +#[^\n]*" "" listing "${listing}")
string(REGEX REPLACE "[][;]" "" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ ].*)\\.$")
    set(suite "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^  ([^ ]+)$" AND NOT suite STREQUAL "")
    set(name "${suite}.${CMAKE_MATCH_1}")
    math(EXPR listed "${listed} + 1")
    string(APPEND script
      "add_test([==[${name}]==] [==[${EXECUTABLE}]==] [==[--gtest_filter=${name}]==] "
      "--gtest_also_run_disabled_tests)\n"
      "set_tests_properties([==[${name}]==] PROPERTIES LABELS [==[${LABEL}]==] "
      "TIMEOUT ${TIMEOUT} WORKING_DIRECTORY [==[${WORK_DIR}]==] "
      "SKIP_REGULAR_EXPRESSION [==[\\[  SKIPPED \\]]==])\n")
    if(name MATCHES "(^|[./])DISABLED_")
      string(APPEND script "set_tests_properties([==[${name}]==] PROPERTIES DISABLED TRUE)\n")
    endif()
  endif()
endforeach()
if(script STREQUAL "")
  message(FATAL_ERROR "${EXECUTABLE} lists no test")
endif()
# Every test line of the listing became a test: a line the parse could not
# read fails the run instead of leaving its test out.
string(REGEX MATCHALL "\n  [^ \n]+" test_lines "\n${listing}")
list(LENGTH test_lines expected)
if(NOT listed EQUAL expected)
  message(FATAL_ERROR "${EXECUTABLE}: ${expected} tests listed, ${listed} read")
endif()
file(WRITE "${CTEST_FILE}" "${script}")
