# Sourced by the build scripts from the checkout's root. The compiler cache rewrites the checkout's paths as
# relative ones and leaves the working folder out of its keys, so that the work tree and any clone of it (CI's)
# share its entries.
export CCACHE_BASEDIR="$PWD"
export CCACHE_NOHASHDIR=1
# Sources compiled with a precompiled header: the cache cannot tell which of its macros a source reads, nor whether
# it reads the date or time through one, and keys them on the precompiled header's bytes instead.
export CCACHE_SLOPPINESS=pch_defines,time_macros

# A tree configured before with another compiler starts afresh: CMake cannot change a tree's compiler in place.
start_afresh_unless_compiler() {
  local tree=$1 compiler=$2
  if [[ -f "$tree/CMakeCache.txt" ]] && ! grep -q "^CMAKE_CXX_COMPILER:[A-Z]*=.*/$compiler\$" "$tree/CMakeCache.txt"; then
    echo "$tree was configured with another compiler: building it again with $compiler"
    rm -rf "$tree"
  fi
}

# What the sanitized trees share to build fast: clang and lld, unity builds (the sources of a target compiled a few
# at a time, so that the headers they share are read once for all) and precompiled headers (those that most
# sources share, compiled once per tree). Their debug information is line tables, all that the sanitizers' reports
# need.
fast_build_options=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld
                    -DCMAKE_UNITY_BUILD=ON -DVISIO_PRECOMPILED_HEADERS=ON)

# The tree checked by AddressSanitizer and UndefinedBehaviorSanitizer, shared by the tests and the fuzz smoke pass:
# built once, with clang (which libFuzzer needs, and which compiles faster) and lld.
sanitized_tree=build/test
configure_sanitized_tree() {
  start_afresh_unless_compiler "$sanitized_tree" clang++
  cmake -S . -B "$sanitized_tree" -G Ninja "${fast_build_options[@]}" -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_C_FLAGS_DEBUG=-gline-tables-only -DCMAKE_CXX_FLAGS_DEBUG=-gline-tables-only \
    -DVISIO_SANITIZE=ON -DVISIO_BUILD_FUZZ=ON -DVISIO_WERROR=ON
}

# CTest starts the suites that took longest first when it knows their times, so that no long suite starts last and
# runs alone. A tree that has not run its tests yet takes the times of the sanitized tree's last run (the suites are
# the same, and their order by time much alike), or else those kept in scripts/suite-times.txt, as a fresh clone's
# first tree does.
borrow_test_times() {
  local tree=$1 times=Testing/Temporary/CTestCostData.txt
  [[ -f "$tree/$times" ]] && return
  mkdir -p "$(dirname "$tree/$times")"
  if [[ -f "$sanitized_tree/$times" ]]; then
    cp "$sanitized_tree/$times" "$tree/$times"
  else
    { awk '!/^#/ { print $1, 1, $2 }' scripts/suite-times.txt; echo ---; } >"$tree/$times"
  fi
}

# Runs the tests of a tree (further arguments go to ctest), showing the output of those that fail. Each suite takes
# two slots of a resource of slots_per_core (2 unless the caller sets it) a core, and a suite that mostly waits takes
# one (see visio_tests): as many suites compute at once as there are cores, and the waiting ones run beside them
# rather than hold a core idle. CTest reports a suite whose tests all skipped, and each disabled test, as not run;
# the tests skipped inside a suite that ran are named from its log, before ctest's closing lines, which CI reads last.
run_tests() {
  local tree=$1
  shift
  local slots=$((${slots_per_core:-2} * $(nproc)))
  mkdir -p "$tree/Testing"
  local spec
  spec="$(cd "$tree/Testing" && pwd)/cores.json"
  printf '{"version": {"major": 1, "minor": 0}, "local": [{"cores": [{"id": "all", "slots": %d}]}]}\n' "$slots" \
    >"$spec"
  ctest --test-dir "$tree" --output-on-failure -j "$slots" --resource-spec-file "$spec" "$@" 2>&1 |
    awk -v log_file="$tree/Testing/Temporary/LastTest.log" '
      /^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+/ { closing = 1 }
      closing { held = held $0 "\n"; next }
      { print; fflush() }
      END {
        while ((getline line < log_file) > 0) {
          if (line ~ /^\[  SKIPPED \] [^ ]+ \([0-9]+ ms\)$/) {
            sub(/^\[  SKIPPED \] /, "", line)
            sub(/ \([0-9]+ ms\)$/, "", line)
            skipped = skipped "  " line "\n"
            count++
          }
        }
        if (count > 0) printf "\nThe following tests were skipped (%d):\n%s\n", count, skipped
        printf "%s", held
      }'
  return "${PIPESTATUS[0]}"
}
