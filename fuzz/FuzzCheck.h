// The failure report shared by the fuzz targets: a message, then an abort libFuzzer records.
#pragma once

#include <cstdio>
#include <cstdlib>

// Aborts with pszWhat when bHolds is false; libFuzzer saves the input as a crash.
inline void FuzzRequire(bool bHolds, const char* pszWhat) {
    if (bHolds) return;
    std::fprintf(stderr, "fuzz check failed: %s\n", pszWhat);
    std::abort();
}
