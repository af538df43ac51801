// Loaded by the loader tests; it exports one function and nothing else.
#ifdef _WIN32
#define KX_TEST_EXPORT extern "C" __declspec(dllexport)
#else
#define KX_TEST_EXPORT extern "C" __attribute__((visibility("default")))
#endif

KX_TEST_EXPORT int KxTestAnswer() { return 42; }
