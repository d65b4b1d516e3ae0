#!/bin/sh
# Builds the copy-path fuzz target with Clang (libFuzzer, AddressSanitizer, UBSan) and
# runs it for a bounded time.
#
#   tests/fuzz/run-fuzz.sh [seconds]      (default 60)
#
# Work files go to $VM_FUZZ_DIR (default /tmp/vellumark-fuzz): the binary, a corpus that
# grows between runs (seeded from tests/fuzz/seeds and the PNG fixtures) and any crash
# inputs. Exit status is non-zero when the fuzzer found a crash.
set -eu

seconds=${1:-60}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
work=${VM_FUZZ_DIR:-/tmp/vellumark-fuzz}
mkdir -p "$work/corpus" "$work/crashes"

CXX=${CXX_FUZZ:-clang++}
sources="base64 data_url image_format png_decode png_fast_decode png_unfilter png_encode png_filter picture_input"
objects=""
for name in $sources; do
    objects="$objects $root/src/codec/$name.cpp"
done

echo "building $work/picture_input_fuzz"
# shellcheck disable=SC2086
$CXX -std=gnu++20 -O1 -g -fno-omit-frame-pointer \
    -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -I"$root/src" $(pkg-config --cflags spng libisal) \
    "$here/picture_input_fuzz.cpp" $objects \
    $(pkg-config --libs spng libisal) -o "$work/picture_input_fuzz"

# Seeds: the checked-in ones, and every PNG fixture as a raw picture (mode byte 1).
cp "$here"/seeds/* "$work/corpus/" 2>/dev/null || true
for png in "$root"/tests/fixtures/png/*.png; do
    seed="$work/corpus/fixture-$(basename "$png" .png)"
    [ -e "$seed" ] || { printf '\001' > "$seed"; cat "$png" >> "$seed"; }
done

log="$work/last-run.log"
status=0
"$work/picture_input_fuzz" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 -timeout=10 \
    -print_final_stats=1 -artifact_prefix="$work/crashes/" "$work/corpus" >"$log" 2>&1 || status=$?

grep -E '^(stat::number_of_executed_units|stat::average_exec_per_sec|stat::peak_rss_mb)' "$log" || true
crashes=$(find "$work/crashes" -type f | wc -l)
echo "corpus entries: $(find "$work/corpus" -type f | wc -l)"
echo "findings: $crashes crash input(s) in $work/crashes"
if [ "$status" -ne 0 ]; then
    echo "fuzzer stopped with status $status; see $log"
    grep -E 'ERROR|SUMMARY|Test unit written' "$log" || true
fi
exit "$status"
