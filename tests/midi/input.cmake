# The input port list (against the in-process backend) and the SysEx hex text.
patchloft_gtest(midi_input_tests unit InputTest.cpp)
target_link_libraries(midi_input_tests PRIVATE patchloft_midi patchloft_backend_virtual)

patchloft_gtest(midi_sysex_text_tests unit SysExTextTest.cpp)
target_link_libraries(midi_sysex_text_tests PRIVATE patchloft_midi patchloft_backend_virtual)
