#include <cstdio>
#include <new>

#include "driver/dialogue.h"
#include "driver/options.h"

int main(int argc, char** argv) {
  try {
    // With no arguments the program is the seven-question dialogue.
    if (argc <= 1) return faultmap::RunDialogue(stdin);
    return faultmap::RunOptions(argc, argv);
  } catch (const std::bad_alloc&) {
    // Any allocation beyond the two arrays failing is the same shortage to the
    // user; the progress line went with the run that threw.
    std::fputs("I can't allocate enough memory!\n", stderr);
    return 1;
  }
}
