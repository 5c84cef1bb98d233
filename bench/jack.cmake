# jack_pacing: pacing and latency of the JACK backend over a real JACK server of its own.
add_executable(jack_pacing ${CMAKE_CURRENT_LIST_DIR}/JackPacing.cpp)
target_link_libraries(jack_pacing PRIVATE patchloft_mmsystem patchloft_backend_jack patchloft_bench_server PkgConfig::JACK)
