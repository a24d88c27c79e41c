#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer) in build/test and runs
# each over its committed corpus, seeds and regression inputs alike, then over a bounded number of new inputs.
# Fails when any input crashes; the input is then kept in build/test/crashes/<target>/.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
source scripts/build-env.sh

build=$sanitized_tree
runs=${FUZZ_RUNS:-20000}
# A cap per target, so that a slow machine still finishes in bounded time.
seconds=${FUZZ_SECONDS:-20}

# The tests' tree, with its assertions: the debug checks (a packet read after its ring came back to its bytes) turn
# silent corruption into a crash the fuzzer keeps. After the tests, nothing is left to build.
configure_sanitized_tree
cmake --build "$build" --target fuzz_programs

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# One target: its seeds, then its corpus and new inputs. Writes what it has to say; only a clean run leaves its
# mark, so that a run cut short counts as failed.
smoke() {
  local target=$1
  local corpus="fuzz/corpus/$target"
  local crashes="$build/crashes/$target"
  mkdir -p "$work/$target/new" "$work/$target/seeds" "$crashes"

  # Writing the seeds runs each once through the target.
  if ! "$build/fuzz/$target-seeds" "$work/$target/seeds"; then
    echo "FAIL $target: a seed made by its own encoders crashes it"
    return
  fi
  for seed in "$work/$target/seeds"/*; do
    if ! cmp -s "$seed" "$corpus/$(basename "$seed")"; then
      echo "note: $corpus lacks or holds an older $(basename "$seed");" \
        "refresh with: cmake --build $build --target fuzz_seeds"
    fi
  done

  # New inputs go to the scratch folder (the first one), never into the committed corpus.
  if "$build/fuzz/$target" -runs="$runs" -max_total_time="$seconds" -timeout=10 -artifact_prefix="$crashes/" \
    "$work/$target/new" "$corpus" >"$work/$target.log" 2>&1; then
    echo "ok   $target: $(grep -Eo 'Done [0-9]+ runs in [0-9]+ second\(s\)' "$work/$target.log" || echo 'time cap reached')"
    touch "$work/$target.passed"
  else
    echo "FAIL $target:"
    tail -n 40 "$work/$target.log"
  fi
}

# Each fuzzer runs on one core: as many at once as there are cores, the reports in the list's order.
targets=()
while read -r target; do
  [[ -n "$target" ]] && targets+=("$target")
done <"$build/fuzz/targets.txt"
for target in "${targets[@]}"; do
  while (($(jobs -rp | wc -l) >= $(nproc))); do wait -n; done
  smoke "$target" >"$work/$target.report" 2>&1 &
done
wait

failed=()
for target in "${targets[@]}"; do
  cat "$work/$target.report"
  if [[ ! -e "$work/$target.passed" ]]; then failed+=("$target"); fi
done

if [[ ${#failed[@]} -gt 0 ]]; then
  echo "Fuzz smoke pass failed: ${failed[*]} (inputs in $build/crashes/)"
  exit 1
fi
echo "Fuzz smoke pass: every target ran clean."
