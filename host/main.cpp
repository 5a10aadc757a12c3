#include <cstdio>

// Entry of the executable. The host run is not built yet; this says so instead of pretending.
int main() {
  std::fprintf(stderr, "[port] the host run is not built yet\n");
  return 0;
}
