# handshake_road: 200 BCL lines to the simulated controller with the handshake against the
# fixed pause and the cable floor, in-process, over a real JACK server of its own and, inside
# the test kernel booted for USB, to a unit on USB; handshake_road_in_kernel runs it there.
add_executable(handshake_road ${CMAKE_CURRENT_LIST_DIR}/HandshakeRoad.cpp)
target_include_directories(handshake_road PRIVATE ${PROJECT_SOURCE_DIR}/tests/system/controller)
target_link_libraries(handshake_road PRIVATE patchloft_controller patchloft_test_bcsim patchloft_test_support patchloft_backend_jack
                      patchloft_backend_alsa patchloft_test_jack patchloft_test_usb)

include(${PROJECT_SOURCE_DIR}/cmake/KernelTest.cmake)
add_custom_target(handshake_road_in_kernel
  COMMAND ${PATCHLOFT_KERNEL_RUN} --usb --timeout 900 -- $<TARGET_FILE:handshake_road>
  DEPENDS handshake_road
  USES_TERMINAL
  COMMENT "Running handshake_road inside the test kernel booted for USB")
