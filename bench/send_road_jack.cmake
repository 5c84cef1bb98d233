# send_road_jack: one whole Send (a file of BCL messages and the store sequence) through the
# loader over a real JACK server of its own.
add_executable(send_road_jack ${CMAKE_CURRENT_LIST_DIR}/SendRoadJack.cpp)
target_link_libraries(send_road_jack PRIVATE patchloft_loader patchloft_midi patchloft_backend_jack patchloft_test_jack)
