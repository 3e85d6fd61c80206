#include "tool/RunLoop.h"

int main(int argc, char** argv) { return kalshift::tool::RunKalshift(argc, argv); }
