/*
 * Runs benchmark variants with their repetitions interleaved and keeps the fastest time of each
 * for later ratios. The repetitions are reduced to a custom "min" statistic, which the reporter
 * recognises by that name, stores as seconds per iteration and still passes on for printing. Times
 * can be looked up only once the run has reported them.
 */
#include "bench/benchmark_support.h"

#include <unistd.h>

#include <algorithm>

namespace kelvu::bench {
namespace {

double Fastest(const std::vector<double>& times) {
  return times.empty() ? 0 : *std::min_element(times.begin(), times.end());
}

benchmark::ConsoleReporter::OutputOptions ConsoleOptions() {
  return isatty(STDOUT_FILENO) ? benchmark::ConsoleReporter::OO_ColorTabular
                               : benchmark::ConsoleReporter::OO_Tabular;
}

}  // namespace

void InitializeInterleaved(int argc, char** argv) {
  std::vector<char*> arguments(argv, argv + argc);
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  // Goes right after the program name, ahead of the caller's flags, so a later flag of the same
  // name wins. argc must be at least 1.
  arguments.insert(arguments.begin() + 1, interleave);
  int count = static_cast<int>(arguments.size());
  benchmark::Initialize(&count, arguments.data());
}

benchmark::internal::Benchmark* RepeatForTheFastest(benchmark::internal::Benchmark* benchmark,
                                                    int repetitions, benchmark::TimeUnit unit) {
  return benchmark->Repetitions(repetitions)
      ->ReportAggregatesOnly(true)
      ->ComputeStatistics("min", Fastest)
      ->Unit(unit);
}

FastestRunReporter::FastestRunReporter() : ConsoleReporter(ConsoleOptions()) {}

void FastestRunReporter::ReportRuns(const std::vector<Run>& runs) {
  for (const Run& run : runs) {
    // The aggregate's time is of the fastest repetition; its counters, rates
    // among them, are each the least of the repetitions' and not used here.
    if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "min" && run.iterations > 0) {
      // Leaves out the repetition suffix of the full run name, so the key reads
      // "DirectoryTokens/library/10".
      std::string name = run.run_name.function_name;
      if (!run.run_name.args.empty()) name += "/" + run.run_name.args;
      seconds_[name] = run.real_accumulated_time / static_cast<double>(run.iterations);
    }
  }
  ConsoleReporter::ReportRuns(runs);
}

double FastestRunReporter::Seconds(const std::string& name) const {
  auto found = seconds_.find(name);
  return found == seconds_.end() ? 0 : found->second;
}

}  // namespace kelvu::bench
