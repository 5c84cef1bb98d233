#include "MidiInput.h"

// Placeholder until the input side is built.
TMidiInput::TMidiInput() = default;
TMidiInput::~TMidiInput() = default;
void TMidiInput::Open(int index) { (void)GetHandle(index); }
void TMidiInput::Close(int index) { (void)GetHandle(index); }
