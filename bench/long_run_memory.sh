#!/usr/bin/env bash
# Resident memory of the viewer over a long run: the demo (targets that come and go, videos with sound on
# them, effects, a photo and a recording, the composed screen written to MP4) paced by the clock, with the
# process's VmRSS sampled every second and reported once a minute, and its peak (VmHWM) at the end.
# usage: bench/long_run_memory.sh [MINUTES]   (default 10; SENVALE_BUILD_DIR picks the build, default build)
set -euo pipefail
cd "$(dirname "$0")/.."
minutes=${1:-10}
[[ $minutes =~ ^[1-9][0-9]*$ ]] || { echo "long_run_memory: MINUTES must be a whole number above 0, not \"$minutes\"" >&2; exit 2; }
senvale="${SENVALE_BUILD_DIR:-build}/senvale"
[[ -x $senvale ]] || { echo "long_run_memory: $senvale is not built (scripts/build.sh --target senvale)" >&2; exit 1; }
work=$(mktemp -d)
# An interrupted measurement stops the viewer too, then removes only the folder it made.
trap '[[ -n ${pid:-} ]] && kill "$pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
"$senvale" demo --work "$work/demo" --seconds $((minutes * 60)) >"$work/demo.txt" 2>&1 &
pid=$!
field() { awk -v k="$1:" '$1 == k { print $2 }' "/proc/$pid/status" 2>/dev/null || true; }
start=$(date +%s)
next=60
printf 'viewer run of %d minutes (the demo, paced by the clock); resident memory:\n' "$minutes"
while kill -0 "$pid" 2>/dev/null; do
    rss=$(field VmRSS)
    hwm=$(field VmHWM)
    [[ -n $rss ]] && last_rss=$rss && last_hwm=$hwm
    now=$(($(date +%s) - start))
    if ((now >= next)) && [[ -n ${last_rss:-} ]]; then
        printf '  %3d min: %4d MB resident, peak so far %4d MB\n' $((next / 60)) $((last_rss / 1024)) $((last_hwm / 1024))
        next=$((next + 60))
    fi
    sleep 1
done
rc=0
wait "$pid" || rc=$?
if ((rc != 0)); then
    echo "long_run_memory: the demo failed (exit $rc):" >&2
    tail -5 "$work/demo.txt" >&2
    exit 1
fi
printf '  end (%d s): peak %d MB\n' $(($(date +%s) - start)) $((${last_hwm:-0} / 1024))
