// The program's entry: everything it starts lives in app/startup.cpp.
#include "app/startup.h"

int main(int argc, char** argv) { return velmaro::RunVelmaro(argc, argv); }
