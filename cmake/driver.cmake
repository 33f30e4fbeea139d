# SPDX-License-Identifier: BSD-2-Clause-Patent
# The driver sources: every .cpp of the driver's source folders, which
# driver/src/layers.txt lists. Platform hook lists live in <folder>/hooks/
# so that a test build can link other lists instead.
file(STRINGS ${CMAKE_SOURCE_DIR}/driver/src/layers.txt IPMI_DRIVER_DIRS REGEX "^[a-z]")
list(TRANSFORM IPMI_DRIVER_DIRS REPLACE "[ \t].*" "")
# The include roots: the repository (uefi/, sim/, tests/), the driver module
# (include/, board/, firmware/), its sources (base/ ... core/) and lib/
# (format/).
set(IPMI_INCLUDE_ROOTS ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/driver
    ${CMAKE_SOURCE_DIR}/driver/src ${CMAKE_SOURCE_DIR}/lib)
set(IPMI_DRIVER_SOURCES)
set(IPMI_DEFAULT_HOOK_SOURCES)
foreach(dir ${IPMI_DRIVER_DIRS})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/driver/src/${dir}/*.cpp)
  list(APPEND IPMI_DRIVER_SOURCES ${srcs})
  file(GLOB hooks CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/driver/src/${dir}/hooks/*.cpp)
  list(APPEND IPMI_DEFAULT_HOOK_SOURCES ${hooks})
endforeach()
file(GLOB IPMI_TEST_HOOK_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/support/hooks/*.cpp)

set(IPMI_PROFILE_DIR ${CMAKE_SOURCE_DIR}/driver/board/profiles/${IPMI_BOARD_PROFILE})

# Freestanding rules hold in the host build too: no exceptions, RTTI or
# thread-safe statics. Unwind tables let the simulator's reset unwind
# through driver frames; hidden visibility keeps every module global local
# to its loaded image.
set(IPMI_DRIVER_HOST_FLAGS -ffreestanding -fno-exceptions -fno-rtti -fno-threadsafe-statics
    -funwind-tables -fvisibility=hidden -fvisibility-inlines-hidden)

function(ipmi_driver_object_library name)
  add_library(${name} OBJECT ${ARGN})
  target_include_directories(${name} PUBLIC ${IPMI_INCLUDE_ROOTS} ${IPMI_PROFILE_DIR})
  target_compile_options(${name} PRIVATE ${IPMI_DRIVER_HOST_FLAGS})
endfunction()

ipmi_driver_object_library(ipmi_driver_objs ${IPMI_DRIVER_SOURCES})

# The same driver with the fast poll schedule: a profile that places
# everything as the host profile does, so that it runs on the same
# simulated board, and differs only in its record's Schedule. Its tests and the
# benchmarks load or link it beside the default build. Its usage
# requirements carry no profile folder: a program that links it sees the
# simulator's profile, and the schedule only through the driver's effects.
set(IPMI_FAST_BOARD_PROFILE "default-fast" CACHE STRING
    "Profile of the second host build of the driver: the host profile with the fast poll schedule")
add_library(ipmi_driver_fast_objs OBJECT ${IPMI_DRIVER_SOURCES})
target_include_directories(ipmi_driver_fast_objs PRIVATE
  ${CMAKE_SOURCE_DIR}/driver/board/profiles/${IPMI_FAST_BOARD_PROFILE})
target_include_directories(ipmi_driver_fast_objs PUBLIC ${IPMI_INCLUDE_ROOTS})
target_compile_options(ipmi_driver_fast_objs PRIVATE ${IPMI_DRIVER_HOST_FLAGS})
# An object library needs a source: the hook lists may all be absent.
ipmi_driver_object_library(ipmi_hooks_default ${IPMI_DEFAULT_HOOK_SOURCES} ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
ipmi_driver_object_library(ipmi_hooks_test ${IPMI_TEST_HOOK_SOURCES} ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)

# Static driver library for unit tests, without hook lists: a test links
# ipmi_hooks_default or ipmi_hooks_test itself.
add_library(ipmi_driver STATIC $<TARGET_OBJECTS:ipmi_driver_objs>)
target_include_directories(ipmi_driver PUBLIC ${IPMI_INCLUDE_ROOTS} ${IPMI_PROFILE_DIR})

add_library(ipmi_driver_fast STATIC $<TARGET_OBJECTS:ipmi_driver_fast_objs>)
target_include_directories(ipmi_driver_fast PUBLIC ${IPMI_INCLUDE_ROOTS})

# Loadable driver images for the simulator's image loader: the hardware
# seam stays undefined and is resolved from the program that loads them.
# The hook lists include no profile, so the fast image shares their objects.
foreach(variant default test fast)
  set(driver_objs ipmi_driver_objs)
  set(hooks ipmi_hooks_${variant})
  if(variant STREQUAL "default")
    set(module ipmi_dxe_host)
  elseif(variant STREQUAL "test")
    set(module ipmi_dxe_host_testhooks)
  else()
    set(module ipmi_dxe_host_fast)
    set(driver_objs ipmi_driver_fast_objs)
    set(hooks ipmi_hooks_default)
  endif()
  add_library(${module} MODULE $<TARGET_OBJECTS:${driver_objs}> $<TARGET_OBJECTS:${hooks}>)
  target_link_options(${module} PRIVATE -Wl,-Bsymbolic)
  set_target_properties(${module} PROPERTIES PREFIX "")
endforeach()

# A driver image of the production board with every boot duty of the board
# profile switched on (tests/support/boards/duties-on), for scenario tests of the
# duties the default profile leaves off, and the static library of the same
# objects for unit tests of those duties. Its ports and addresses are the
# default profile's, which the simulator is built with.
if(NOT IPMI_FUZZ)
  set(IPMI_DUTIES_PROFILE_DIR ${CMAKE_SOURCE_DIR}/tests/support/boards/duties-on)
  add_library(ipmi_driver_objs_duties OBJECT ${IPMI_DRIVER_SOURCES})
  add_library(ipmi_hooks_duties OBJECT ${IPMI_DEFAULT_HOOK_SOURCES} ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
  foreach(objs ipmi_driver_objs_duties ipmi_hooks_duties)
    target_include_directories(${objs} PUBLIC ${IPMI_INCLUDE_ROOTS} ${IPMI_DUTIES_PROFILE_DIR})
    target_compile_options(${objs} PRIVATE ${IPMI_DRIVER_HOST_FLAGS})
  endforeach()
  add_library(ipmi_driver_duties STATIC $<TARGET_OBJECTS:ipmi_driver_objs_duties>)
  target_include_directories(ipmi_driver_duties PUBLIC ${IPMI_INCLUDE_ROOTS} ${IPMI_DUTIES_PROFILE_DIR})
  add_library(ipmi_dxe_host_duties MODULE $<TARGET_OBJECTS:ipmi_driver_objs_duties>
              $<TARGET_OBJECTS:ipmi_hooks_duties>)
  target_link_options(ipmi_dxe_host_duties PRIVATE -Wl,-Bsymbolic)
  set_target_properties(ipmi_dxe_host_duties PROPERTIES PREFIX "")

  # The production board whose BMC has no pads (tests/support/boards/padless), for
  # whole boots of that board-profile choice. Its hook lists include no
  # profile, so it shares the default image's.
  add_library(ipmi_driver_objs_padless OBJECT ${IPMI_DRIVER_SOURCES})
  target_include_directories(ipmi_driver_objs_padless PUBLIC ${IPMI_INCLUDE_ROOTS}
                             ${CMAKE_SOURCE_DIR}/tests/support/boards/padless)
  target_compile_options(ipmi_driver_objs_padless PRIVATE ${IPMI_DRIVER_HOST_FLAGS})
  add_library(ipmi_dxe_host_padless MODULE $<TARGET_OBJECTS:ipmi_driver_objs_padless>
              $<TARGET_OBJECTS:ipmi_hooks_default>)
  target_link_options(ipmi_dxe_host_padless PRIVATE -Wl,-Bsymbolic)
  set_target_properties(ipmi_dxe_host_padless PROPERTIES PREFIX "")

  # The production board that honours the BMC's boot-device request
  # (tests/support/boards/override-on), for whole boots of that unit. Its hook
  # lists include no profile, so it shares the default image's.
  add_library(ipmi_driver_objs_override OBJECT ${IPMI_DRIVER_SOURCES})
  target_include_directories(ipmi_driver_objs_override PUBLIC ${IPMI_INCLUDE_ROOTS}
                             ${CMAKE_SOURCE_DIR}/tests/support/boards/override-on)
  target_compile_options(ipmi_driver_objs_override PRIVATE ${IPMI_DRIVER_HOST_FLAGS})
  add_library(ipmi_dxe_host_override MODULE $<TARGET_OBJECTS:ipmi_driver_objs_override>
              $<TARGET_OBJECTS:ipmi_hooks_default>)
  target_link_options(ipmi_dxe_host_override PRIVATE -Wl,-Bsymbolic)
  set_target_properties(ipmi_dxe_host_override PROPERTIES PREFIX "")
endif()
