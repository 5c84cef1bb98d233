# patchloft_kernel_test(NAME [COMMAND] program [args...] [USB] [TIMEOUT seconds] [ENVIRONMENT NAME=VALUE...])
#   A CTest test (label kernel) that runs program (path, target or $<TARGET_FILE:...>) inside Debian's kernel
#   under qemu, with the ALSA sequencer and virtual MIDI drivers, on this machine's root read-only (its
#   /tmp writable); its output and exit code come back. Skipped (77) where no qemu or kernel can be had. See scripts/kernel/run.sh.
#   USB: the guest also has the USB MIDI modules and configfs (run.sh --usb); the test has label usb too.

# The kernel is prepared once into PATCHLOFT_KERNEL_DIR (parallel tests wait for it under a lock);
# PATCHLOFT_KERNEL_RUN is the call of run.sh, for tests of the harness itself. TIMEOUT (default 300 s)
# limits the boot, the run and the power-off.
set(PATCHLOFT_KERNEL_DIR "${CMAKE_BINARY_DIR}/kernel" CACHE PATH
    "Where the kernel tests keep the prepared kernel (downloaded and built once)")
set(PATCHLOFT_KERNEL_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/../scripts/kernel")
cmake_path(NORMAL_PATH PATCHLOFT_KERNEL_SCRIPTS)
set(PATCHLOFT_KERNEL_RUN "${PATCHLOFT_KERNEL_SCRIPTS}/run.sh" --kernel-dir "${PATCHLOFT_KERNEL_DIR}")

# Time for the preparation (a 70 MB download the first time) and for waiting on it, on top of the boot.
set(PATCHLOFT_KERNEL_PREPARE_SECONDS 600)

function(patchloft_kernel_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "USB" "TIMEOUT" "COMMAND;ENVIRONMENT")
  set(command ${arg_COMMAND} ${arg_UNPARSED_ARGUMENTS})
  if(NOT command)
    message(FATAL_ERROR "patchloft_kernel_test(${name}): no command")
  endif()
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT 300)
  endif()

  list(POP_FRONT command program)
  if(TARGET ${program})
    set(program "$<TARGET_FILE:${program}>")
  endif()
  set(envs "")
  foreach(e IN LISTS arg_ENVIRONMENT)
    list(APPEND envs --env "${e}")
  endforeach()
  set(labels kernel)
  if(arg_USB)
    list(APPEND envs --usb)
    list(APPEND labels usb)
  endif()

  add_test(NAME ${name}
           COMMAND ${PATCHLOFT_KERNEL_RUN} --timeout ${arg_TIMEOUT} ${envs} -- ${program} ${command})
  math(EXPR ctest_timeout "${arg_TIMEOUT} + ${PATCHLOFT_KERNEL_PREPARE_SECONDS}")
  # PROCESSORS: each guest runs two virtual CPUs, so ctest -j counts it as two.
  set_tests_properties(${name} PROPERTIES
    LABELS "${labels}"
    SKIP_RETURN_CODE 77
    TIMEOUT ${ctest_timeout}
    PROCESSORS 2)
endfunction()
