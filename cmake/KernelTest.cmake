# patchloft_kernel_test(NAME [COMMAND] program [args...] [TIMEOUT seconds] [ENVIRONMENT NAME=VALUE...])
#   Adds the CTest test NAME (label kernel): boots Debian's kernel under qemu with the ALSA sequencer and
#   the virtual MIDI drivers, and runs program (a path, a target name or $<TARGET_FILE:...>) there in a
#   chroot of this machine's root, mounted read-only, in the test's working folder; its output and exit
#   code come back. TIMEOUT limits the boot and the run (default 300 s). Skipped (77) where no qemu or no
#   kernel can be had. scripts/kernel/run.sh does the work and prepares the kernel once, into
#   PATCHLOFT_KERNEL_DIR; ${PATCHLOFT_KERNEL_RUN} is that call, for tests of the harness itself.

set(PATCHLOFT_KERNEL_DIR "${CMAKE_BINARY_DIR}/kernel" CACHE PATH
    "Where the kernel tests keep the prepared kernel (downloaded and built once)")
set(PATCHLOFT_KERNEL_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/../scripts/kernel")
cmake_path(NORMAL_PATH PATCHLOFT_KERNEL_SCRIPTS)
set(PATCHLOFT_KERNEL_RUN "${PATCHLOFT_KERNEL_SCRIPTS}/run.sh" --kernel-dir "${PATCHLOFT_KERNEL_DIR}")

# Time for the preparation (a 70 MB download the first time) and for waiting on it, on top of the boot.
set(PATCHLOFT_KERNEL_PREPARE_SECONDS 600)

function(patchloft_kernel_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "TIMEOUT" "COMMAND;ENVIRONMENT")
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

  add_test(NAME ${name}
           COMMAND ${PATCHLOFT_KERNEL_RUN} --timeout ${arg_TIMEOUT} ${envs} -- ${program} ${command})
  math(EXPR ctest_timeout "${arg_TIMEOUT} + ${PATCHLOFT_KERNEL_PREPARE_SECONDS}")
  # PROCESSORS: each guest runs two virtual CPUs, so ctest -j counts it as two.
  set_tests_properties(${name} PROPERTIES
    LABELS kernel
    SKIP_RETURN_CODE 77
    TIMEOUT ${ctest_timeout}
    PROCESSORS 2)
endfunction()
