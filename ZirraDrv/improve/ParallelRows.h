// Rows of a whole frame split across threads: a small persistent pool shared by every camera
// of the process. The read-out, the corrections and the dot repair give each band of rows to
// one thread; a band's results depend only on the frame, never on another band, so a frame
// comes out the same with any number of threads.
//
// Thread count: ZR_READOUT_THREADS in the environment (1-64) when set, else the processor
// count, at most 8. SetReadoutThreads overrides both (0 restores the default). The count in
// force is written to the trace once when it is first used or changes.
#pragma once

#include <cstdint>
#include <functional>

uint32_t ReadoutThreads();
void SetReadoutThreads(uint32_t n);

// Runs fn(y0, y1) over the rows [0, rows) in bands of at least minRows rows (up to four a
// thread, eight for a call that the calls before it from the same place showed to be long) on
// up to ReadoutThreads() threads, or beside other callers on its share of them (the threads
// over the most callers seen at once in the last 20 ms); the calling thread takes part and
// the call returns when every band is done. Whether the workers are woken depends on what the
// calls from the same place (the callable's type, rows and minRows) took before on this
// thread, alone and shared. Returns the number of bands; 1 runs fn(0, rows) on the caller
// alone.
uint32_t ParallelRows(uint32_t rows, uint32_t minRows, const std::function<void(uint32_t, uint32_t)>& fn);

// Bands of the last ParallelRows call of this thread (0 before any).
uint32_t LastParallelBands();

// True when every worker of the pool waits for a call: none runs a band or watches for the
// next call (tests wait for this before a call that must find the workers asleep).
bool ReadoutWorkersAsleep();
