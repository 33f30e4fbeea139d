# SPDX-License-Identifier: BSD-2-Clause-Patent
find_package(GTest REQUIRED)

# ipmi_add_test(<name> LABEL <unit|scenario|integration|fuzz-smoke>
#               SOURCES <files...> [LIBS <libs...>])
# Links the simulator and GoogleTest; the executable exports its symbols so
# that driver images loaded at run time find the hardware seam in it.
# ipmi_link_sim(<target>): a program of the host build that runs the
# driver on the simulated platform (tests, boardsim, bmcsim, benchmarks).
function(ipmi_link_sim target)
  target_sources(${target} PRIVATE $<TARGET_OBJECTS:ipmi_sim_seam>)
  target_link_libraries(${target} PRIVATE ipmi_sim)
  set_target_properties(${target} PROPERTIES ENABLE_EXPORTS ON)
endfunction()

# ipmi_add_child_folders(<dir>): adds every folder of <dir> that has a
# CMakeLists.txt, in name order.
function(ipmi_add_child_folders dir)
  file(GLOB children CONFIGURE_DEPENDS ${dir}/*/CMakeLists.txt)
  list(SORT children)
  foreach(child ${children})
    get_filename_component(folder ${child} DIRECTORY)
    add_subdirectory(${folder})
  endforeach()
endfunction()

function(ipmi_add_test name)
  cmake_parse_arguments(T "" "LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT T_LABEL)
    set(T_LABEL unit)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest GTest::gtest_main)
  ipmi_link_sim(${name})
  ipmi_discover_tests(${name} ${T_LABEL} ${T_TIMEOUT})
endfunction()

# ipmi_discover_tests(<target> <label> <timeout>): one CTest test per
# GoogleTest test of the program, under its GoogleTest name. The tests are
# listed when CTest starts, after the build (as gtest_discover_tests does
# in its PRE_TEST mode), by cmake/gtest_list.cmake, and listed again only
# when the program is newer than the list.
function(ipmi_discover_tests target label timeout)
  set(base ${CMAKE_CURRENT_BINARY_DIR}/${target})
  set(tests_file ${base}_tests.cmake)
  file(GENERATE OUTPUT ${base}_include.cmake CONTENT
"if(EXISTS [==[$<TARGET_FILE:${target}>]==])
  if(NOT EXISTS [==[${tests_file}]==] OR
     NOT [==[${tests_file}]==] IS_NEWER_THAN [==[$<TARGET_FILE:${target}>]==] OR
     NOT [==[${tests_file}]==] IS_NEWER_THAN [==[${CMAKE_SOURCE_DIR}/cmake/gtest_list.cmake]==])
    execute_process(COMMAND [==[${CMAKE_COMMAND}]==]
      [==[-DEXECUTABLE=$<TARGET_FILE:${target}>]==]
      [==[-DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}]==]
      [==[-DCTEST_FILE=${tests_file}]==]
      [==[-DLABEL=${label}]==] [==[-DTIMEOUT=${timeout}]==]
      -P [==[${CMAKE_SOURCE_DIR}/cmake/gtest_list.cmake]==]
      RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR [==[listing the tests of ${target} failed]==])
    endif()
  endif()
  include([==[${tests_file}]==])
else()
  add_test([==[${target}_NOT_BUILT]==] [==[${target}_NOT_BUILT]==])
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${base}_include.cmake)
endfunction()
