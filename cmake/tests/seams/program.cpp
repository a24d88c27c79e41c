// The seam check's probe: a class whose private step only a harness, its friend, should call, as a session link's
// reply taken outside a call; and the test kit's hook, defined out of line in hold.cpp. SEAM picks what the program
// runs: 0 neither (the step is declared, described in full debug information, never run), 1 the step, 2 the hook.
#include <cstdio>

void holdForTesting();

class Link {
 public:
  int call(int value) { return value + 1; }

 private:
  friend struct Harness;
  int TakeReply(int value) {
    std::printf("reply %d\n", value);
    return value * 3;
  }
};

struct Harness {
  static int take(Link& link, int value) { return link.TakeReply(value); }
};

int main(int argc, char**) {
  Link link;
  int result = link.call(argc);
#if SEAM == 1
  result += Harness::take(link, argc);
#elif SEAM == 2
  holdForTesting();
#endif
  std::printf("%d\n", result);
}
