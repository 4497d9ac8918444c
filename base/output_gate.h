// The gate between the runner's own writes and the end of the process. Every write of the
// runner (standard output, the progress lines and messages, its files) is made by the runner's
// thread while it holds the gate; an ending, the runner's own or one the frame server forces
// on any of its threads, takes the gate for good. Taking it waits for a write in progress to
// end, so that the ending sees every buffer whole and writes nothing between the bytes of
// another write; a write that comes after it never starts (its thread blocks until the process
// ends). Holding costs two atomic operations.
#pragma once

// Held from construction to destruction; nests on one thread.
class OutputHold {
public:
    OutputHold();
    ~OutputHold();
    OutputHold(const OutputHold&) = delete;
    OutputHold& operator=(const OutputHold&) = delete;
};

// Takes the gate for the end of the process: true once the calling thread has it, after any
// write in progress on another thread has ended. False when the calling thread is inside a
// write of its own or has taken the gate already: the ending came from the runner's own code
// or from its own ending, and cannot be saved. Blocks for good where another thread has taken
// the gate: that thread ends the process.
bool take_output_for_end();
