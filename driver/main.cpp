#include <cstdio>
#include <new>

#include "driver/run.h"

int main(int /*argc*/, char** /*argv*/) {
  try {
    return faultmap::RunFaultmap(stdin);
  } catch (const std::bad_alloc&) {
    // Any allocation beyond the two arrays failing is the same shortage to the user.
    std::fputs("I can't allocate enough memory!\n", stderr);
    return 1;
  }
}
