#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs them side by side for a
# fixed time: a read target for each group of format families, seeded with
# the samples of its formats and given a dictionary of their signatures, and
# the write target, seeded with all the samples. Every kept finding seeds
# every target. The cores left over go to the read targets whose formats
# decode in the process, each then run by libFuzzer's fork mode. Inputs that
# fail are left in the build folder's findings/, named after their target, to
# be added to tests/fuzz-regressions/. Prints each target's executions per
# second and the run's total.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh

seconds=${VY_FUZZ_SECONDS:-90}
build=${FUZZ_BUILD_DIR:-build-fuzz}
corpus=${VY_CORPUS:-../shared/corpus}

CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVY_SANITIZE=ON -DVY_BUILD_FUZZ=ON -DVY_BUILD_TESTS=OFF
cmake --build "$build" -j"$(nproc)" --target fuzz_all

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
findings=$(realpath "$build")/findings
dictionaries=$build/fuzz/dictionaries
mkdir -p "$work/samples" "$findings"

sources=(tests/data)
[[ -d $corpus ]] && sources=("$corpus" tests/data)
find "${sources[@]}" -type f -size -64k ! -name '*.md' ! -name '*.tsv' ! -name '*.txt' -print0 |
    while IFS= read -r -d '' file; do
        cp "$file" "$work/samples/$(sha1sum "$file" | cut -c1-16)-${file##*/}"
    done
shopt -s nullglob
kept=(tests/fuzz-regressions/*-*)

# The samples whose suffix is one of the group's formats', and the findings.
seed() {
    local group=$1 seeds=$2 file suffix
    read -r -a suffixes < "$dictionaries/$group.extensions"
    mkdir -p "$seeds"
    for file in "$work"/samples/*; do
        suffix=${file##*.}
        [[ " ${suffixes[*]} " == *" ${suffix,,} "* ]] && cp "$file" "$seeds/"
    done
    ((${#kept[@]} == 0)) || cp "${kept[@]}" "$seeds/"
}

targets=()
for dictionary in "$dictionaries"/*.dict; do
    group=$(basename "$dictionary" .dict)
    seed "$group" "$work/$group/seeds"
    targets+=("read_$group")
done
mkdir -p "$work/write/seeds"
cp "$work"/samples/* "${kept[@]}" "$work/write/seeds/"
targets+=(write)
echo "fuzz: ${#targets[@]} targets side by side for ${seconds} s, seeded from ${sources[*]} and the kept findings"

export ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1
export LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export QT_QPA_PLATFORM=offscreen
# The write target and the group whose decodes run programs take a core each.
forked=$((${#targets[@]} - 2))
workers=$(( ($(nproc) - 2 + forked - 1) / forked ))
((workers >= 1)) || workers=1
pids=()
for target in "${targets[@]}"; do
    group=${target#read_}
    options=(-max_total_time="$seconds" -max_len=65536 -timeout=30 -rss_limit_mb=2048 -print_final_stats=1
             -artifact_prefix="$findings/$target-")
    [[ $target == read_* ]] && options+=(-dict="$dictionaries/$group.dict")
    [[ $target == read_* && $target != read_children ]] && options+=(-fork="$workers")
    mkdir -p "$work/$group/grown"
    "$build/fuzz/fuzz_$target" "${options[@]}" "$work/$group/grown" "$work/$group/seeds" \
        > "$work/$target.log" 2>&1 &
    pids+=($!)
done

failed=0
total=0
for i in "${!targets[@]}"; do
    target=${targets[$i]}
    if ! wait "${pids[$i]}"; then
        failed=1
        echo "fuzz: $target found a fault:"
        tail -n 40 "$work/$target.log"
    fi
    # Fork mode reports its running total on lines of its own.
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$target.log")
    [[ -n $runs ]] || runs=$(sed -n 's/^#\([0-9][0-9]*\): cov:.*/\1/p' "$work/$target.log" | tail -n 1)
    runs=${runs:-0}
    total=$((total + runs))
    printf 'fuzz: %-16s %10d executions, %8d a second\n' "$target" "$runs" "$((runs / seconds))"
done
printf 'fuzz: %d executions in all, %d a second\n' "$total" "$((total / seconds))"
exit $failed
