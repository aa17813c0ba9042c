#ifndef KELVU_BENCH_BENCHMARK_SUPPORT_H_
#define KELVU_BENCH_BENCHMARK_SUPPORT_H_

#include <map>
#include <string>
#include <vector>

#include "benchmark/benchmark.h"

// What the Google Benchmark programs share: each workload runs as variants
// (the library and its baselines) in repetitions, interleaved, and the
// ratios compare the fastest repetition of each variant, the one that other
// load on the machine disturbed least.
namespace kelvu::bench {

// Starts Google Benchmark on the command line, with the repetitions of all
// benchmarks run interleaved in random order, so that every variant meets
// the same load of the machine; a flag given overrides it.
void InitializeInterleaved(int argc, char** argv);

// Sets `benchmark` to run in `repetitions`, reporting only the aggregates,
// the fastest repetition ("min") among them, in `unit`.
benchmark::internal::Benchmark* RepeatForTheFastest(benchmark::internal::Benchmark* benchmark,
                                                    int repetitions, benchmark::TimeUnit unit);

// Registers `body` as `name`, called with the state and `arguments`, and
// sets it to run as RepeatForTheFastest says.
template <typename Body, typename... Arguments>
benchmark::internal::Benchmark* RegisterRepeated(const std::string& name, int repetitions,
                                                 benchmark::TimeUnit unit, Body body,
                                                 Arguments... arguments) {
  return RepeatForTheFastest(benchmark::RegisterBenchmark(name.c_str(), body, arguments...),
                             repetitions, unit);
}

// Prints to the console as Google Benchmark does (tabular, coloured on a
// terminal) and keeps the fastest repetition's wall time of every run.
class FastestRunReporter : public benchmark::ConsoleReporter {
 public:
  FastestRunReporter();

  void ReportRuns(const std::vector<Run>& runs) override;

  // Seconds per iteration of the fastest repetition of the run `name`
  // ("<registered name>/<argument>" for a run with an argument); 0 when it
  // did not run.
  double Seconds(const std::string& name) const;

 private:
  std::map<std::string, double> seconds_;
};

}  // namespace kelvu::bench

#endif  // KELVU_BENCH_BENCHMARK_SUPPORT_H_
