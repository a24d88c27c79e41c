// The test kit's hook of the seam check's probe.
#include <cstdio>

void holdForTesting() { std::puts("held"); }
