#include <cstdio>
int main() {
  std::puts("nimb: not built yet");
  return 1;
}
