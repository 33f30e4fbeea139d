find_package(GTest REQUIRED)
include(GoogleTest)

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
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST NO_PRETTY_VALUES
    PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT})
endfunction()
