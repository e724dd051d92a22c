// Three DLLs for test_dll_search, one importing the next: user2 -> user -> leaf. The build puts
// the leaf out of the others' way, so to them it is missing.
#ifdef PIXLANE_TEST_LEAF
extern "C" __declspec(dllexport) int PixlaneTestLeaf() {
    return 1;
}
#elif defined(PIXLANE_TEST_USER)
extern "C" __declspec(dllimport) int PixlaneTestLeaf();
extern "C" __declspec(dllexport) int PixlaneTestUser() {
    return PixlaneTestLeaf() + 1;
}
#else
extern "C" __declspec(dllimport) int PixlaneTestUser();
extern "C" __declspec(dllexport) int PixlaneTestUser2() {
    return PixlaneTestUser() + 1;
}
#endif
