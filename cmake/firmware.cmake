# SPDX-License-Identifier: BSD-2-Clause-Patent
# The firmware target: every driver source compiled with clang++ for
# x86_64-unknown-windows, freestanding, so that breakage of the freestanding
# rules fails the ordinary build. The objects are linked into the PE32+ EFI
# runtime driver by the rules further down (one image per board profile).
if(NOT IPMI_FIRMWARE)
  return()
endif()

find_program(IPMI_CLANGXX NAMES clang++ clang++-14 REQUIRED)
find_program(IPMI_LLD_LINK NAMES lld-link lld-link-14 REQUIRED)
find_program(IPMI_LLVM_NM NAMES llvm-nm llvm-nm-14 REQUIRED)

set(IPMI_FIRMWARE_PROFILES "default;qemu-q35" CACHE STRING "Board profiles to build EFI images for")
# The q35 image with the standard poll schedule, beside the fast one, so
# that the two schedules can be compared in QEMU. A variable of its own, so
# that build trees configured before it existed get it too; the combined
# list below is what the rest of the build iterates over.
set(IPMI_FIRMWARE_EXTRA_PROFILES "qemu-q35-standard" CACHE STRING
    "Further board profiles to build EFI images for")
set(IPMI_FIRMWARE_PROFILES ${IPMI_FIRMWARE_PROFILES} ${IPMI_FIRMWARE_EXTRA_PROFILES})
list(REMOVE_DUPLICATES IPMI_FIRMWARE_PROFILES)

# -Oz: the image must stay within its 32 KiB budget; against -Os it saves
# about 8 % of the image (bench/README.md has the figures). -Os stays
# selectable for comparison.
set(IPMI_FIRMWARE_OPT "-Oz" CACHE STRING "Optimisation flag of the firmware target (-Oz or -Os)")
set(IPMI_FIRMWARE_CXX_FLAGS
  --target=x86_64-unknown-windows -std=c++17 -ffreestanding -fno-exceptions -fno-rtti
  -fno-threadsafe-statics -mno-red-zone -fshort-wchar -fno-stack-protector -fno-stack-check
  -mno-stack-arg-probe
  -ffunction-sections -fdata-sections ${IPMI_FIRMWARE_OPT} -Wall -Wextra -Werror)

# Link-time optimisation: the driver's units are compiled to bitcode and
# optimised as one program at the link (inlining and dead-code removal across
# units), which keeps the image within its budget (bench/README.md has the
# figures). Two kinds of source stay machine code: the hardware seam, so that
# the image holds exactly the code its single-access check reads
# (tests/integration/image/check_seam_code.py) and no register access is inlined
# and merged into its callers, and the runtime support functions, which the
# code generator itself calls (memcpy, memset) after the bitcode has been
# optimised. Both are the sources of driver/firmware/. The UEFI Shell tool
# is left out: it comes out larger optimised at the link (26,944 bytes
# against 26,368), and has no budget to meet.
option(IPMI_FIRMWARE_LTO "Link the driver images with link-time optimisation" ON)

# ipmi_profile_dir(<profile> <out-var>): the folder of the profile's
# board_profile.h: driver/board/profiles/<profile>/, or
# IPMI_PROFILE_DIR_<profile> when that is set (a test profile).
function(ipmi_profile_dir profile outvar)
  set(dir ${CMAKE_SOURCE_DIR}/driver/board/profiles/${profile})
  if(DEFINED IPMI_PROFILE_DIR_${profile})
    set(dir ${IPMI_PROFILE_DIR_${profile}})
  endif()
  set(${outvar} ${dir} PARENT_SCOPE)
endfunction()

# ipmi_board_flag(<profile> <field> <out-var> <headers-var>): a bool field
# of the profile's board record (e.g. Policy.PcdTokenSpace), for choices the
# build makes outside the compiler. The record is a constexpr value, possibly
# its base with fields replaced, so its text cannot be read for it: the
# firmware compiler checks cmake/board_probe.cpp, syntax only, once for each
# value, and exactly one must compile. <headers-var> receives the headers the
# record is made from; a change to any of them configures the build again.
function(ipmi_board_flag profile field outvar headersvar)
  ipmi_profile_dir(${profile} dir)
  set(probe ${CMAKE_SOURCE_DIR}/cmake/board_probe.cpp)
  set(includes -I${CMAKE_SOURCE_DIR} -I${CMAKE_SOURCE_DIR}/driver -I${CMAKE_SOURCE_DIR}/driver/src
               -I${CMAKE_SOURCE_DIR}/lib -I${dir})
  set(holds)
  set(errors)
  foreach(value true false)
    execute_process(
      COMMAND ${IPMI_CLANGXX} ${IPMI_FIRMWARE_CXX_FLAGS} ${includes} -fsyntax-only
              -DIPMI_BOARD_FIELD=${field} -DIPMI_BOARD_VALUE=${value} ${probe}
      RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
    if(rc EQUAL 0)
      list(APPEND holds ${value})
    else()
      string(APPEND errors "${err}")
    endif()
  endforeach()
  list(LENGTH holds count)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "board profile ${profile}: ${field} is neither true nor false:\n${errors}")
  endif()
  execute_process(
    COMMAND ${IPMI_CLANGXX} ${IPMI_FIRMWARE_CXX_FLAGS} ${includes} -M -DIPMI_BOARD_FIELD=${field}
            -DIPMI_BOARD_VALUE=${holds} ${probe}
    OUTPUT_VARIABLE deps)
  string(REGEX REPLACE "^[^:]*:" "" deps "${deps}")
  string(REPLACE "\\\n" " " deps "${deps}")
  string(REGEX REPLACE "[ \t\r\n]+" ";" deps "${deps}")
  list(FILTER deps INCLUDE REGEX "^${CMAKE_SOURCE_DIR}/.*\\.h$")
  set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${deps})
  if(holds STREQUAL "true")
    set(${outvar} ON PARENT_SCOPE)
  else()
    set(${outvar} OFF PARENT_SCOPE)
  endif()
  set(${headersvar} ${deps} PARENT_SCOPE)
endfunction()

# ipmi_firmware_objects(<profile> <out-var> <sources...>): compiles each
# source for the firmware target and returns the object paths, with the
# profile's folder (ipmi_profile_dir) on the include path.
function(ipmi_firmware_objects profile outvar)
  ipmi_profile_dir(${profile} profile_dir)
  set(objects)
  foreach(src ${ARGN})
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${src})
    string(REPLACE "/" "_" base ${rel})
    set(obj ${CMAKE_BINARY_DIR}/firmware/${profile}/obj/${base}.obj)
    set(lto)
    if(IPMI_FIRMWARE_LTO AND NOT profile STREQUAL "shell_app"
       AND NOT rel MATCHES "^driver/firmware/")
      set(lto -flto)
    endif()
    add_custom_command(
      OUTPUT ${obj}
      COMMAND ${IPMI_CLANGXX} ${IPMI_FIRMWARE_CXX_FLAGS} ${lto}
              -I${CMAKE_SOURCE_DIR} -I${CMAKE_SOURCE_DIR}/driver -I${CMAKE_SOURCE_DIR}/driver/src
              -I${CMAKE_SOURCE_DIR}/lib -I${profile_dir}
              -MD -MF ${obj}.d -c ${src} -o ${obj}
      DEPENDS ${src}
      DEPFILE ${obj}.d
      COMMENT "firmware (${profile}): ${rel}"
      VERBATIM)
    list(APPEND objects ${obj})
  endforeach()
  set(${outvar} ${objects} PARENT_SCOPE)
endfunction()

file(GLOB IPMI_FIRMWARE_SEAM_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/driver/firmware/*.cpp)

# ipmi_firmware_link(<output> <subsystem> <entry> <objects...>): links an EFI
# image with lld-link. Base relocations stay in the image (the firmware loads
# it at any address and relocates a runtime image once more at
# SetVirtualAddressMap); unreferenced sections are dropped; a linker map is
# written beside the image. Sections start on 32-byte boundaries in the
# file (/filealign:32), as UEFI images commonly do: the firmware's loader
# copies each section to its page-aligned address in memory, so the 512-byte
# alignment a Windows loader wants would only put up to 511 bytes of padding
# after each section into the firmware volume. The map names the link-time optimised code as one
# object, so beside it <stem>.symbols lists the symbols each object defines
# (llvm-nm), by which bench_image_size gives the size of every unit.
function(ipmi_firmware_link output subsystem entry)
  get_filename_component(dir ${output} DIRECTORY)
  get_filename_component(stem ${output} NAME_WE)
  add_custom_command(
    OUTPUT ${output} ${dir}/${stem}.map ${dir}/${stem}.symbols
    COMMAND ${IPMI_LLD_LINK} /nologo /subsystem:${subsystem} /entry:${entry} /nodefaultlib
            /dynamicbase /fixed:no /opt:ref /opt:icf /filealign:32 /debug:none
            /Brepro /map:${dir}/${stem}.map /out:${output} ${ARGN}
    COMMAND ${IPMI_LLVM_NM} --defined-only --print-file-name ${ARGN} > ${dir}/${stem}.symbols
    DEPENDS ${ARGN}
    COMMENT "firmware: linking ${output}"
    VERBATIM)
endfunction()

find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(IPMI_MAKE_FFS ${CMAKE_SOURCE_DIR}/tools/fv/make_ffs.py)
set(IPMI_PI_FV ${CMAKE_SOURCE_DIR}/tools/fv/pi_fv.py)
set(IPMI_IMAGE_IDENTITY ${CMAKE_SOURCE_DIR}/tools/fv/image_identity.py)
set(IPMI_INF_TEMPLATE ${CMAKE_SOURCE_DIR}/driver/IpmiDxe.inf)
# make_ffs.py reads the dependency expression's GUIDs from the driver's
# headers (tools/fv/guid_decls.py).
file(GLOB_RECURSE IPMI_GUID_HEADERS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/uefi/*.h
     ${CMAKE_SOURCE_DIR}/driver/include/*.h ${CMAKE_SOURCE_DIR}/driver/src/housekeeping/*.h)
set(IPMI_FIRMWARE_IMAGES)
set(IPMI_FIRMWARE_FILES)

# ipmi_firmware_kit(<profile>): the integrator's files of one board profile
# in firmware/<profile>/: the driver image (linked, then its identity
# record stamped with the build identifier), the firmware file a platform
# puts into its DXE volume (tools/fv/make_ffs.py), the bare dependency
# expression and the module description, for an EDK2 build that takes the
# prebuilt image (docs/integration.md). Appends the image and the files to
# IPMI_FIRMWARE_IMAGES and IPMI_FIRMWARE_FILES.
function(ipmi_firmware_kit profile)
  ipmi_firmware_objects(${profile} fw_objects
    ${IPMI_DRIVER_SOURCES} ${IPMI_DEFAULT_HOOK_SOURCES} ${IPMI_FIRMWARE_SEAM_SOURCES})
  add_custom_target(firmware_objects_${profile} ALL DEPENDS ${fw_objects})
  set(IPMI_FIRMWARE_OBJECTS_${profile} ${fw_objects} PARENT_SCOPE)
  set(dir ${CMAKE_BINARY_DIR}/firmware/${profile})
  # The entry point IpmiDxeEntryPoint is in core/entry.cpp.
  set(image ${dir}/ipmi_dxe.efi)
  add_custom_command(
    OUTPUT ${image} ${dir}/ipmi_dxe.map ${dir}/ipmi_dxe.symbols
    COMMAND ${IPMI_LLD_LINK} /nologo /subsystem:efi_runtime_driver /entry:IpmiDxeEntryPoint
            /nodefaultlib /dynamicbase /fixed:no /opt:ref /opt:icf /filealign:32 /debug:none
            /Brepro /map:${dir}/ipmi_dxe.map /out:${image} ${fw_objects}
    COMMAND ${IPMI_LLVM_NM} --defined-only --print-file-name ${fw_objects} > ${dir}/ipmi_dxe.symbols
    COMMAND Python3::Interpreter ${IPMI_IMAGE_IDENTITY} stamp ${image}
    DEPENDS ${fw_objects} ${IPMI_IMAGE_IDENTITY}
    COMMENT "firmware: linking ${image}"
    VERBATIM)
  # A profile with its PCD values in the driver's token space waits for the
  # PI PCD protocol instead of the token-number one (tools/fv/make_ffs.py).
  ipmi_board_flag(${profile} Policy.PcdTokenSpace token_space profile_headers)
  set(token_space_flag)
  if(token_space)
    set(token_space_flag --pcd-token-space)
  endif()
  set(ffs ${dir}/ipmi_dxe.ffs)
  set(depex ${dir}/ipmi_dxe.depex)
  set(inf ${dir}/IpmiDxe.inf)
  add_custom_command(
    OUTPUT ${ffs} ${depex} ${inf}
    COMMAND Python3::Interpreter ${IPMI_MAKE_FFS} --efi ${image} --out ${ffs} --depex-out ${depex}
            ${token_space_flag} --inf-template ${IPMI_INF_TEMPLATE} --inf-out ${inf}
    DEPENDS ${image} ${IPMI_MAKE_FFS} ${IPMI_PI_FV} ${IPMI_IMAGE_IDENTITY} ${IPMI_INF_TEMPLATE}
            ${profile_headers}
            ${CMAKE_SOURCE_DIR}/tools/fv/guid_decls.py ${IPMI_GUID_HEADERS}
    COMMENT "firmware: ${profile}/ipmi_dxe.ffs, .depex and IpmiDxe.inf"
    VERBATIM)
  set(IPMI_FIRMWARE_IMAGES ${IPMI_FIRMWARE_IMAGES} ${image} PARENT_SCOPE)
  set(IPMI_FIRMWARE_FILES ${IPMI_FIRMWARE_FILES} ${ffs} ${depex} ${inf} PARENT_SCOPE)
endfunction()

foreach(profile ${IPMI_FIRMWARE_PROFILES})
  ipmi_firmware_kit(${profile})
endforeach()

# ipmi.efi, the UEFI Shell tool: no board constants, so one image for all
# profiles, linked with the runtime support of the firmware seam.
ipmi_firmware_objects(shell_app shell_app_objects
  ${IPMI_FORMAT_SOURCES}
  ${IPMI_SHELL_APP_SOURCES}
  ${CMAKE_SOURCE_DIR}/apps/ipmi_shell/ipmi_main.cpp
  ${CMAKE_SOURCE_DIR}/driver/firmware/runtime_support.cpp)
set(IPMI_SHELL_APP_IMAGE ${CMAKE_BINARY_DIR}/firmware/shell_app/ipmi.efi)
ipmi_firmware_link(${IPMI_SHELL_APP_IMAGE} efi_application IpmiToolEntryPoint ${shell_app_objects})

# pcd_probe.efi, a Shell application of the OVMF checks (tests/integration/ovmf): the
# dynamic PCD tokens 20 and 21 before and after the driver is loaded.
ipmi_firmware_objects(pcd_probe pcd_probe_objects
  ${CMAKE_SOURCE_DIR}/tests/integration/ovmf/pcd_probe/pcd_probe.cpp
  ${CMAKE_SOURCE_DIR}/driver/firmware/runtime_support.cpp)
set(IPMI_PCD_PROBE_IMAGE ${CMAKE_BINARY_DIR}/firmware/pcd_probe/pcd_probe.efi)
ipmi_firmware_link(${IPMI_PCD_PROBE_IMAGE} efi_application PcdProbeEntryPoint ${pcd_probe_objects})
# pcd_spy.efi, loaded before the driver: records the calls on those tokens.
ipmi_firmware_objects(pcd_spy pcd_spy_objects
  ${CMAKE_SOURCE_DIR}/tests/integration/ovmf/pcd_probe/pcd_spy.cpp
  ${CMAKE_SOURCE_DIR}/driver/firmware/runtime_support.cpp)
set(IPMI_PCD_SPY_IMAGE ${CMAKE_BINARY_DIR}/firmware/pcd_probe/pcd_spy.efi)
ipmi_firmware_link(${IPMI_PCD_SPY_IMAGE} efi_boot_service_driver PcdSpyEntryPoint ${pcd_spy_objects})
# boot_target.efi, what the boot-device checks boot from a disk or over
# PXE: one console line, then the power-off.
ipmi_firmware_objects(boot_target boot_target_objects
  ${CMAKE_SOURCE_DIR}/tests/integration/ovmf/boot_target/boot_target.cpp
  ${CMAKE_SOURCE_DIR}/driver/firmware/runtime_support.cpp)
set(IPMI_BOOT_TARGET_IMAGE ${CMAKE_BINARY_DIR}/firmware/boot_target/boot_target.efi)
ipmi_firmware_link(${IPMI_BOOT_TARGET_IMAGE} efi_application BootTargetEntryPoint ${boot_target_objects})
# runtime_call.efi, a runtime driver loaded after the driver: a runtime
# caller of IpmiTransport once the Linux guest has taken over.
ipmi_firmware_objects(runtime_call runtime_call_objects
  ${CMAKE_SOURCE_DIR}/tests/integration/ovmf/runtime_call/runtime_call.cpp
  ${CMAKE_SOURCE_DIR}/driver/firmware/runtime_support.cpp)
set(IPMI_RUNTIME_CALL_IMAGE ${CMAKE_BINARY_DIR}/firmware/runtime_call/runtime_call.efi)
ipmi_firmware_link(${IPMI_RUNTIME_CALL_IMAGE} efi_runtime_driver RuntimeCallEntryPoint
                   ${runtime_call_objects})

# OVMF with the driver in its own DXE volume, as a platform ships it: a copy
# of the distribution's code image with the qemu-q35 file added, once before
# the first driver and once after the last (tools/fv/ovmf_add_file.py). Only
# when OVMF is installed; the boots of tests/integration/ovmf skip without it.
set(IPMI_OVMF_CODE "/usr/share/OVMF/OVMF_CODE_4M.fd" CACHE FILEPATH "OVMF code image the driver is added to")
set(IPMI_OVMF_IMAGES)
if("qemu-q35" IN_LIST IPMI_FIRMWARE_PROFILES AND EXISTS ${IPMI_OVMF_CODE})
  get_filename_component(ovmf_stem ${IPMI_OVMF_CODE} NAME_WE)
  foreach(position first last)
    set(ovmf_image ${CMAKE_BINARY_DIR}/firmware/qemu-q35/${ovmf_stem}.ipmi-${position}.fd)
    add_custom_command(
      OUTPUT ${ovmf_image}
      COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/tools/fv/ovmf_add_file.py
              --image ${IPMI_OVMF_CODE} --ffs ${CMAKE_BINARY_DIR}/firmware/qemu-q35/ipmi_dxe.ffs
              --position ${position} --out ${ovmf_image}
      DEPENDS ${CMAKE_BINARY_DIR}/firmware/qemu-q35/ipmi_dxe.ffs ${IPMI_OVMF_CODE}
              ${CMAKE_SOURCE_DIR}/tools/fv/ovmf_add_file.py ${IPMI_PI_FV}
      COMMENT "firmware: ${ovmf_stem} with the driver ${position} among the DXE drivers"
      VERBATIM)
    list(APPEND IPMI_OVMF_IMAGES ${ovmf_image})
  endforeach()

  # The same OVMF with a driver whose profile also starts an OS-load
  # watchdog at ReadyToBoot (tests/support/boards/qemu-q35-os-load), for the test
  # of the handoff to Linux with that watchdog armed.
  set(os_load qemu-q35-os-load)
  set(IPMI_PROFILE_DIR_${os_load} ${CMAKE_SOURCE_DIR}/tests/support/boards/${os_load})
  ipmi_firmware_kit(${os_load})
  set(os_load_dir ${CMAKE_BINARY_DIR}/firmware/${os_load})
  set(ovmf_image ${os_load_dir}/${ovmf_stem}.ipmi-first.fd)
  add_custom_command(
    OUTPUT ${ovmf_image}
    COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/tools/fv/ovmf_add_file.py
            --image ${IPMI_OVMF_CODE} --ffs ${os_load_dir}/ipmi_dxe.ffs --position first
            --out ${ovmf_image}
    DEPENDS ${os_load_dir}/ipmi_dxe.ffs ${IPMI_OVMF_CODE}
            ${CMAKE_SOURCE_DIR}/tools/fv/ovmf_add_file.py ${IPMI_PI_FV}
    COMMENT "firmware: ${ovmf_stem} with the ${os_load} driver first among the DXE drivers"
    VERBATIM)
  list(APPEND IPMI_OVMF_IMAGES ${ovmf_image})
endif()

add_custom_target(firmware_images ALL DEPENDS ${IPMI_FIRMWARE_IMAGES} ${IPMI_FIRMWARE_FILES}
                  ${IPMI_SHELL_APP_IMAGE} ${IPMI_PCD_PROBE_IMAGE} ${IPMI_PCD_SPY_IMAGE}
                  ${IPMI_RUNTIME_CALL_IMAGE} ${IPMI_BOOT_TARGET_IMAGE}
                  ${IPMI_OVMF_IMAGES})
