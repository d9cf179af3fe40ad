// The benchmark binary's entry. Stages register their benchmarks in their own
// files with BENCHMARK(...); nothing stage-specific belongs here.
#include <benchmark/benchmark.h>

BENCHMARK_MAIN();
