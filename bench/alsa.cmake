# alsa_pacing_bench: pacing of long messages over the real ALSA sequencer, timed at a VirMIDI
# port's raw MIDI device. It needs the test kernel; alsa_pacing_in_kernel runs it there.
# The raw device reader and the VirMIDI helpers are the ALSA system tests' own.
add_executable(alsa_pacing_bench ${CMAKE_CURRENT_LIST_DIR}/AlsaPacing.cpp
               ${PROJECT_SOURCE_DIR}/tests/system/alsa/AlsaFixtures.cpp)
target_link_libraries(alsa_pacing_bench PRIVATE patchloft_mmsystem patchloft_backend_alsa patchloft_test_support patchloft_test_rawmidi PkgConfig::ALSA
                      Threads::Threads)
target_include_directories(alsa_pacing_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/system/alsa
                           ${PROJECT_SOURCE_DIR}/tests/system/support)

# PATCHLOFT_KERNEL_RUN: how run.sh is called, with the kernel the kernel tests use.
include(${PROJECT_SOURCE_DIR}/cmake/KernelTest.cmake)
add_custom_target(alsa_pacing_in_kernel
  COMMAND ${PATCHLOFT_KERNEL_RUN} -- $<TARGET_FILE:alsa_pacing_bench>
  DEPENDS alsa_pacing_bench
  USES_TERMINAL
  COMMENT "Running alsa_pacing_bench inside the test kernel")
