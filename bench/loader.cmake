# send_road: the road of one send through the loader (and through patchloft-cli's send) to the
# in-process backend, against the floor of pauses and cable pacing.
add_executable(send_road ${CMAKE_CURRENT_LIST_DIR}/SendRoad.cpp)
target_link_libraries(send_road PRIVATE patchloft_cli patchloft_loader patchloft_backend_virtual patchloft_test_support)
