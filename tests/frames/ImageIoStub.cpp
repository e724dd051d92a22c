// Stand-ins for a broken image module: one without the entry point, one from another build
// that refuses this build's interface version.
#include "frames/imageio/ImageIoApi.h"

#ifdef PIXLANE_STUB_OTHER_VERSION
extern "C" __attribute__((visibility("default"))) CImageIo* PixlaneImageIo(int) {
    return nullptr;
}
#else
extern "C" __attribute__((visibility("default"))) int PixlaneSomethingElse() {
    return 0;
}
#endif
