// The QApplication that widget tests run in.
#pragma once

// Creates the application once (offscreen unless a display is set up), with a private
// runtime directory so port links of tests never meet a real user's.
void EnsureTestApp();
