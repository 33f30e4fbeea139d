# SPDX-License-Identifier: BSD-2-Clause-Patent
# Boots of OVMF with the driver in its own DXE volume (firmware/qemu-q35/
# OVMF_CODE_4M.ipmi-<position>.fd, built by cmake/firmware.cmake): the DXE
# core dispatches the driver, nothing is loaded from the Shell. QEMU adds a
# type 0 of its own, which the firmware installs under its fixed handle. Included by
# CMakeLists.txt of this folder; the tests skip when OVMF was not installed.
set(fv_check ${CMAKE_CURRENT_SOURCE_DIR}/check_ovmf_fv.py)
set(fv_images ${CMAKE_BINARY_DIR}/firmware/qemu-q35)
get_filename_component(fv_stem ${IPMI_OVMF_CODE} NAME_WE)
set(fv_tests)
foreach(position first last)
  add_test(NAME ovmf_fv.dispatched_${position}
           COMMAND Python3::Interpreter ${fv_check} --case dispatch --position ${position}
                   --image ${fv_images}/${fv_stem}.ipmi-${position}.fd --script ${script}
                   --build ${CMAKE_BINARY_DIR} --scenario ${cases}/fv_healthy.json
                   --bios-version FV-2.07
                   --out ${CMAKE_CURRENT_BINARY_DIR}/fv_dispatched_${position})
  list(APPEND fv_tests ovmf_fv.dispatched_${position})
endforeach()
add_test(NAME ovmf_fv.cmos_clear_two_boots
         COMMAND Python3::Interpreter ${fv_check} --case cmos --position first
                 --image ${fv_images}/${fv_stem}.ipmi-first.fd --script ${script}
                 --build ${CMAKE_BINARY_DIR} --scenario ${cases}/cmos_clear.json
                 --out ${CMAKE_CURRENT_BINARY_DIR}/fv_cmos_clear)
add_test(NAME ovmf_fv.hung_boot_fails_in_bounded_time
         COMMAND Python3::Interpreter ${fv_check} --case hang --position first
                 --image ${fv_images}/${fv_stem}.ipmi-first.fd --script ${script}
                 --build ${CMAKE_BINARY_DIR} --timeout 20
                 --out ${CMAKE_CURRENT_BINARY_DIR}/fv_hung)
list(APPEND fv_tests ovmf_fv.cmos_clear_two_boots ovmf_fv.hung_boot_fails_in_bounded_time)
set_tests_properties(${fv_tests} PROPERTIES LABELS integration TIMEOUT 240 SKIP_RETURN_CODE 77)

# No BMC at all (no IPMI device, the KCS ports float): the boot to the Shell
# with the driver costs no more than stock OVMF's, in pairs of boots of the
# two (bench/programs/ovmf_no_bmc_boot.py); three pairs of about 5 s a boot,
# three more when the first miss the bound, each boot bounded at 90 s.
add_test(NAME ovmf_fv.no_bmc_boot_as_fast_as_stock
         COMMAND Python3::Interpreter ${CMAKE_CURRENT_SOURCE_DIR}/check_ovmf_no_bmc.py
                 --image ${fv_images}/${fv_stem}.ipmi-first.fd --script ${script}
                 --build ${CMAKE_BINARY_DIR} --pairs 3
                 --out ${CMAKE_CURRENT_BINARY_DIR}/fv_no_bmc)
set_tests_properties(ovmf_fv.no_bmc_boot_as_fast_as_stock PROPERTIES
                     LABELS integration TIMEOUT 600 SKIP_RETURN_CODE 77)

# Linux straight from that firmware through QEMU's kernel loader. It shares
# the guest of scripts/build-guest.sh with ovmf.linux_guest_handoff; the lock
# keeps the two from building it at the same time.
add_test(NAME ovmf_fv.linux_direct_kernel
         COMMAND Python3::Interpreter ${fv_check} --case linux --position first
                 --image ${fv_images}/${fv_stem}.ipmi-first.fd --script ${script}
                 --build ${CMAKE_BINARY_DIR} --scenario ${cases}/linux_guest.json
                 --guest-script ${CMAKE_SOURCE_DIR}/scripts/build-guest.sh
                 --guest ${CMAKE_BINARY_DIR}/guest --timeout 150
                 --out ${CMAKE_CURRENT_BINARY_DIR}/fv_linux)
set_tests_properties(ovmf_fv.linux_direct_kernel PROPERTIES
                     LABELS integration TIMEOUT 900 SKIP_RETURN_CODE 77)
set_tests_properties(ovmf_fv.linux_direct_kernel ovmf.linux_guest_handoff PROPERTIES
                     RESOURCE_LOCK linux_guest)

# The BMC watchdog across the boot: bmcsim starts a 5-minute FRB2 timer at
# power-on; the driver stops it at ReadyToBoot, and with the qemu-q35-os-load
# image starts the OS-load timer that the Linux guest then finds running.
set(wd_check ${CMAKE_CURRENT_SOURCE_DIR}/check_ovmf_watchdog.py)
add_test(NAME ovmf_fv.watchdog_frb2_stopped_at_ready_to_boot
         COMMAND Python3::Interpreter ${wd_check} --case frb2
                 --image ${fv_images}/${fv_stem}.ipmi-first.fd --script ${script}
                 --build ${CMAKE_BINARY_DIR} --scenario ${cases}/fv_watchdog_frb2.json
                 --out ${CMAKE_CURRENT_BINARY_DIR}/fv_watchdog_frb2)
set_tests_properties(ovmf_fv.watchdog_frb2_stopped_at_ready_to_boot PROPERTIES
                     LABELS integration TIMEOUT 240 SKIP_RETURN_CODE 77)
# The qemu-q35-os-load image: a fresh OS-load countdown for every boot option
# the boot manager starts, the Shell's included; setup, started when the
# Shell returns, gets no ReadyToBoot. The boot ends in setup at the limit.
add_test(NAME ovmf_fv.os_load_watchdog_every_boot_option
         COMMAND Python3::Interpreter ${wd_check} --case shell-setup
                 --image ${CMAKE_BINARY_DIR}/firmware/qemu-q35-os-load/${fv_stem}.ipmi-first.fd
                 --script ${script} --build ${CMAKE_BINARY_DIR}
                 --scenario ${cases}/fv_watchdog_frb2.json --timeout 45
                 --out ${CMAKE_CURRENT_BINARY_DIR}/fv_os_load_watchdog_boot_options)
set_tests_properties(ovmf_fv.os_load_watchdog_every_boot_option PROPERTIES
                     LABELS integration TIMEOUT 240 SKIP_RETURN_CODE 77)
add_test(NAME ovmf_fv.linux_with_os_load_watchdog
         COMMAND Python3::Interpreter ${wd_check} --case linux
                 --image ${CMAKE_BINARY_DIR}/firmware/qemu-q35-os-load/${fv_stem}.ipmi-first.fd
                 --script ${script} --build ${CMAKE_BINARY_DIR}
                 --scenario ${cases}/linux_os_load_watchdog.json
                 --guest-script ${CMAKE_SOURCE_DIR}/scripts/build-guest.sh
                 --guest ${CMAKE_BINARY_DIR}/guest --timeout 150
                 --out ${CMAKE_CURRENT_BINARY_DIR}/fv_linux_os_load_watchdog)
set_tests_properties(ovmf_fv.linux_with_os_load_watchdog PROPERTIES
                     LABELS integration TIMEOUT 900 SKIP_RETURN_CODE 77 RESOURCE_LOCK linux_guest)

# The BMC's boot-device request over two boots of one machine (a DVD drive
# first in BootOrder, a disk and a PXE-booting NIC after it, each booting
# boot_target.efi): boot 1 plain, so that OVMF creates its Boot####
# options; boot 2 from its variable store with the case's boot flags.
# About 10 s a case, the front-page case 30 s (it ends at its limit there).
set(bootdev_check ${CMAKE_CURRENT_SOURCE_DIR}/check_ovmf_bootdev.py)
set(bootdev_tests)
foreach(case IN ITEMS "hard_drive_before_dvd;bootdev_hard_drive;hard-drive"
                      "pxe_ipv4_once;bootdev_pxe;pxe"
                      "pxe_persistent_kept;bootdev_pxe_persistent;pxe"
                      "setup_front_page;bootdev_setup;setup"
                      "no_override_keeps_boot_order;bootdev_none;boot-order")
  list(GET case 0 name)
  list(GET case 1 scenario)
  list(GET case 2 expect)
  add_test(NAME ovmf_fv.bootdev_${name}
           COMMAND Python3::Interpreter ${bootdev_check} --expect ${expect}
                   --image ${fv_images}/${fv_stem}.ipmi-first.fd --script ${script}
                   --build ${CMAKE_BINARY_DIR}
                   --boot-target ${CMAKE_BINARY_DIR}/firmware/boot_target/boot_target.efi
                   --scenario ${cases}/${scenario}.json
                   --out ${CMAKE_CURRENT_BINARY_DIR}/fv_bootdev_${name})
  list(APPEND bootdev_tests ovmf_fv.bootdev_${name})
endforeach()
set_tests_properties(${bootdev_tests} PROPERTIES LABELS integration TIMEOUT 240 SKIP_RETURN_CODE 77)
# The hard-drive case needs boot 1's ReadyToBoot: OVMF's options name a SATA
# DVD drive and a SATA disk alike, by their port
# (PciRoot(0x0)/Pci(0x1F,0x2)/Sata(port,0xFFFF,0x0)), and only the connected
# drives' media tell them apart, which the driver records then for boot 2's
# choice.
# Linux end to end: in the guest, `ipmitool chassis bootdev bios` and a
# reboot; the restart enters setup, and the BMC shows the request cleared.
add_test(NAME ovmf_fv.bootdev_linux_ipmitool_bios_then_setup
         COMMAND Python3::Interpreter ${bootdev_check} --expect linux-setup
                 --image ${fv_images}/${fv_stem}.ipmi-first.fd --script ${script}
                 --build ${CMAKE_BINARY_DIR}
                 --boot-target ${CMAKE_BINARY_DIR}/firmware/boot_target/boot_target.efi
                 --guest-script ${CMAKE_SOURCE_DIR}/scripts/build-guest.sh
                 --guest ${CMAKE_BINARY_DIR}/guest
                 --out ${CMAKE_CURRENT_BINARY_DIR}/fv_bootdev_linux)
set_tests_properties(ovmf_fv.bootdev_linux_ipmitool_bios_then_setup PROPERTIES
                     LABELS integration TIMEOUT 900 SKIP_RETURN_CODE 77 RESOURCE_LOCK linux_guest)
