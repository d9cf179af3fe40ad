"""The Python module's make against the library's own (BM_PlanetMakeKeepingLayers):
what the binding adds. Run by `make bench` after faultmap_bench, with the
module's directory on PYTHONPATH; argv[1] is the faultmap_bench binary."""
import json
import statistics
import subprocess
import sys
import time

import faultmap

SEED, WATER, ICE = 42, 60, 10  # bench/bench_maps.h's
CASES = [(640, 320, 500), (4096, 2048, 5000), (8192, 4096, 20000)]


def library_ms(bench, w, h, faults):
    out = subprocess.run(
        [bench, "--benchmark_filter=BM_PlanetMakeKeepingLayers/x:%d/y:%d/" % (w, h),
         "--benchmark_format=json", "--benchmark_repetitions=9",
         "--benchmark_report_aggregates_only=true"],
        capture_output=True, check=True, text=True).stdout
    for b in json.loads(out)["benchmarks"]:
        if b.get("aggregate_name") == "median":
            return b["real_time"]
    raise RuntimeError("no median for %dx%d" % (w, h))


def module_ms(w, h, faults):
    times = []
    for _ in range(9):
        start = time.perf_counter()
        faultmap.Planet(w, h, SEED, faults, WATER, ICE)
        times.append((time.perf_counter() - start) * 1000)
    return statistics.median(times)


def main():
    print("%-22s %12s %12s %8s" % ("planet", "library ms", "Python ms", "over"))
    for w, h, faults in CASES:
        lib = library_ms(sys.argv[1], w, h, faults)
        py = module_ms(w, h, faults)
        print("%-22s %12.1f %12.1f %7.1f%%" % ("%dx%d, %d faults" % (w, h, faults), lib, py,
                                              (py / lib - 1) * 100))


if __name__ == "__main__":
    main()
