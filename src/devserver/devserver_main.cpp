#include <cstdio>
int main() {
  std::puts("nimb-devserver: not built yet");
  return 1;
}
