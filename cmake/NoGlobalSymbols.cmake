# Fails when the library LIBRARY defines a function of the MIDI service's API in the global
# namespace, unmangled (midiOutOpen, as a system's C library has it) or as a global C++ function
# (_Z11midiOutOpen...), or when it does not define the service's own
# mmsys::midiOutOpen (so an empty listing cannot pass). Run as: cmake -DNM=... -DLIBRARY=... -P
execute_process(COMMAND ${NM} --defined-only ${LIBRARY} OUTPUT_VARIABLE symbols RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "[0-9a-fA-F]* [A-Za-z] (_Z[0-9]+)?midi(In|Out)[A-Za-z]*[^\n]*\n" global "${symbols}")
if(global)
  message(FATAL_ERROR "global MIDI service symbols in ${LIBRARY}:\n${global}")
endif()
if(NOT symbols MATCHES " T _ZN5mmsys11midiOutOpenE")
  message(FATAL_ERROR "${LIBRARY} does not define mmsys::midiOutOpen")
endif()
