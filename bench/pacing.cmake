# send_pacing: patchloft-cli send --pause 50 --rate 1000 over a real JACK server of its own, one
# file against two files of the same messages.
add_executable(send_pacing ${CMAKE_CURRENT_LIST_DIR}/SendPacing.cpp)
target_link_libraries(send_pacing PRIVATE patchloft_test_cli_process patchloft_bench_server patchloft_test_support)
