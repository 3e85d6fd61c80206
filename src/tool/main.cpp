#include "tool/RunLoop.h"

int main(int argc, char** argv) { return RunKalshift(argc, argv); }
