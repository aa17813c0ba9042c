# The fuzz targets of tests/fuzz: a clang build with libFuzzer,
# AddressSanitizer and UndefinedBehaviorSanitizer in build-fuzz/, and runs of
# one target. Sourced by scripts/test and scripts/fuzz, from the top folder.

kelvu_fuzz_build_dir=build-fuzz
# The targets, by the names of their sources (tests/fuzz/<name>_fuzzer.cc).
kelvu_fuzz_targets=()
for kelvu_fuzz_source in tests/fuzz/*_fuzzer.cc; do
  kelvu_fuzz_source=${kelvu_fuzz_source##*/}
  kelvu_fuzz_targets+=("${kelvu_fuzz_source%_fuzzer.cc}")
done
unset kelvu_fuzz_source

# kelvu_fuzz_check_target NAME: fails, naming the targets, unless NAME is one.
kelvu_fuzz_check_target() {
  local target
  for target in "${kelvu_fuzz_targets[@]}"; do
    [[ $target == "$1" ]] && return 0
  done
  echo "no fuzz target $1 (targets: ${kelvu_fuzz_targets[*]})" >&2
  return 2
}

# kelvu_fuzz_build JOBS: configures and builds every fuzz target.
kelvu_fuzz_build() {
  cmake -S . -B "$kelvu_fuzz_build_dir" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DKELVU_WERROR=ON -DKELVU_SANITIZE=ON -DKELVU_FUZZ=ON -DKELVU_BUILD_BENCH=OFF >/dev/null &&
    cmake --build "$kelvu_fuzz_build_dir" -j "$1" --target kelvu_fuzzers
}

# kelvu_fuzz_run TARGET SECONDS [fresh]: fuzzes TARGET for SECONDS from its
# seeds and the corpus it grew before (none with "fresh"), in
# build-fuzz/fuzz-runs/TARGET/: corpus/ the inputs found, log the
# fuzzer's output, and a crash, leak, time-out or memory exhaustion as its
# input in findings/. Fails on any finding of this run, naming its file.
kelvu_fuzz_run() {
  local name=$1 seconds=$2 fresh=${3:-}
  local program=$kelvu_fuzz_build_dir/fuzz/fuzz_$name
  local run=$kelvu_fuzz_build_dir/fuzz-runs/$name
  local seeds=tests/fuzz/corpus/$name
  [[ -d $seeds ]] || seeds=$kelvu_fuzz_build_dir/fuzz/seeds/$name
  if [[ ! -x $program ]]; then
    echo "fuzz target $name is not built: $program is missing" >&2
    return 2
  fi
  [[ $fresh == fresh ]] && rm -rf "$run"
  mkdir -p "$run/corpus" "$run/findings"
  touch "$run/started"
  local status=0
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
    "$program" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -dict="tests/fuzz/$name.dict" \
    -artifact_prefix="$run/findings/" "$run/corpus" "$seeds" >"$run/log" 2>&1 || status=$?
  local findings
  findings=$(find "$run/findings" -type f -newer "$run/started")
  if ((status != 0)) || [[ -n $findings ]]; then
    echo "== fuzz $name: FAILED (exit $status); the fuzzer's output ends:" >&2
    tail -n 40 "$run/log" >&2
    echo "== fuzz $name: input saved as: ${findings:-(none)}; replay with: $program FILE" >&2
    return 1
  fi
  echo "== fuzz $name: passed, $(grep -m1 -o 'stat::number_of_executed_units: [0-9]*' "$run/log" | grep -o '[0-9]*$') runs in ${seconds}s"
}
