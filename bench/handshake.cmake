# handshake_road: 200 BCL lines to the simulated controller with the handshake against the
# fixed pause, in-process and over a real JACK server of its own.
add_executable(handshake_road ${CMAKE_CURRENT_LIST_DIR}/HandshakeRoad.cpp)
target_include_directories(handshake_road PRIVATE ${PROJECT_SOURCE_DIR}/tests/system/controller)
target_link_libraries(handshake_road PRIVATE patchloft_controller patchloft_test_bcsim patchloft_test_support patchloft_backend_jack
                      patchloft_test_jack)
