// The MCI "sequencer" device: a MIDI file is rendered to a wave by an outside
// synthesiser (timidity where it is installed) and played as the wave
// device plays waves, in milliseconds. Without the renderer, or when it
// cannot render the file, the open fails.
//
// Threads: GUI thread (the open waits for the renderer).
#pragma once

#include <string>
#include <vector>

namespace win {

// Registers the driver with RegisterMciDriver; calling it again changes nothing.
void RegisterSequencerDevice();

// The renderer as an argument vector; the wave file to write and the MIDI
// file are appended. Default: timidity writing a RIFF wave.
void SetMidiRenderer(std::vector<std::string> argv);
std::vector<std::string> MidiRenderer();

} // namespace win
