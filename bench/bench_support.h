// Shared pieces of the benchmarks: the map cases (of bench_maps.h) as benchmark
// arguments, and the peak memory of a job run in a process of its own.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>

#include "bench/bench_maps.h"

namespace faultmap::bench {

/// Adds one argument triple (width, height, faults) per map case.
void MapCaseArgs(benchmark::internal::Benchmark* b);
/// The map case of a benchmark registered with MapCaseArgs.
MapCase CaseOf(const benchmark::State& state);

/// Peak memory of a job run in a forked child process.
struct PeakMemory {
  std::int64_t peak_bytes;   // the child's high-water resident set
  std::int64_t start_bytes;  // its resident set when the job began
};

/// Runs `job` in a forked child and returns the child's peak memory; the parent
/// is not changed by the job. Aborts the benchmark run if the child fails.
PeakMemory MeasureInChild(const std::function<void()>& job);

/// How a program run by RunProgramMeasured ended.
struct ProgramRun {
  int status;               // the exit status, or 128 + the signal that ended it
  std::int64_t peak_bytes;  // its high-water resident set
};

/// Runs `program` (no arguments) in `dir` with standard input from `input_path`
/// and standard error to /dev/null, and returns how it ended and its own peak
/// memory. It is started by a small launcher process forked before the
/// benchmarks began: a child forked from this process, or spawned by it, counts
/// this process's resident set or high-water mark as its own. Returns status -1
/// when the launcher is gone.
ProgramRun RunProgramMeasured(const char* program, const char* input_path, const char* dir);

/// Sets the counters peak_MiB, job_MiB (peak less the start) and, when
/// budget_bytes > 0, budget_MiB.
void ReportPeakMemory(benchmark::State& state, const PeakMemory& m, std::int64_t budget_bytes);

}  // namespace faultmap::bench
