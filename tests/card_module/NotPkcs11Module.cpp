// A shared library that loads like a provider module but has no
// C_GetFunctionList: what the program sees when pointed at the wrong library.
extern "C" __attribute__((visibility("default"))) int kalshift_not_a_card_module() { return 0; }
