// A shared library that loads like a provider module but has no
// C_GetFunctionList: what the program sees when pointed at the wrong library.
#ifdef _WIN32
#define KALSHIFT_MODULE_EXPORT __declspec(dllexport)
#else
#define KALSHIFT_MODULE_EXPORT __attribute__((visibility("default")))
#endif

extern "C" KALSHIFT_MODULE_EXPORT int kalshift_not_a_card_module() { return 0; }
