# send_road_jack: one whole Send (a file of BCL messages and the store sequence) through the
# loader over a real JACK server of its own.
add_executable(send_road_jack ${CMAKE_CURRENT_LIST_DIR}/SendRoadJack.cpp)
target_link_libraries(send_road_jack PRIVATE patchloft_loader patchloft_midi patchloft_backend_jack patchloft_bench_server)
# send_road_servers: every send of the cable road (paced SysEx, a BCL file with a store, the
# handshake, the port list) on jackd2 at 256 frames and PipeWire at 1,024 and 256, in one run.
add_executable(send_road_servers ${CMAKE_CURRENT_LIST_DIR}/SendRoadServers.cpp)
target_include_directories(send_road_servers PRIVATE ${PROJECT_SOURCE_DIR}/tests/system/controller)
target_link_libraries(send_road_servers PRIVATE patchloft_loader patchloft_controller patchloft_test_bcsim patchloft_test_support
                      patchloft_backend_jack patchloft_bench_server PkgConfig::JACK)
target_compile_definitions(send_road_servers PRIVATE PATCHLOFT_CLI="$<TARGET_FILE:patchloft-cli>")
add_dependencies(send_road_servers patchloft-cli)
