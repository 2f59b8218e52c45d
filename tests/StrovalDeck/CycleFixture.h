// Recorded frames for the console's recording-cycle tests: the scripted cameras of DeckFixture
// with 100 frames each in memory, every frame a grey ramp offset by its index (so thumbnails
// and the two cameras of a pair look different), and a camera that keeps a recording.
#pragma once

#include "DeckFixture.h"

class MainWindow;

namespace cycletest {

// decktest::Cameras(n) plus the frames of every camera; with mono every camera has the mono
// sensor (a matched pair).
void Prepare(int n, bool mono = false);
// Camera i reports a finished recording that fills its memory (kept in its flash settings).
void KeepRecordingInCamera(int i);
// Opens camera 1 answering the memory-full dialog with "keep"; false when no dialog came.
bool OpenKeepingMemory(MainWindow& w);

}  // namespace cycletest
