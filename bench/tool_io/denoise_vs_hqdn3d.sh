#!/bin/sh
# End to end on one 1080p 10-bit clip: nerk-tnr denoise against FFmpeg's hqdn3d filter, runs
# taken in turn so that both see the same machine. Prints each run's frame rate (frames over
# the process's wall time, start-up included) with the split of nerk-tnr's frame time from its
# summary, then the best (fastest) and median run of each and their ratios.
#
#   bench/tool_io/denoise_vs_hqdn3d.sh build/default/bin/nerk-tnr [RUNS] [DIR] [CONFIG]
#
# DIR (default $TMPDIR/nerk-vs-hqdn3d, /tmp without TMPDIR) holds the clip and both outputs;
# DIR on a tmpfs (/dev/shm) keeps the disk out of the figures. CONFIG is the tuning file nerk-tnr
# runs with (default: the one it finds itself, the shipped file in a source tree); "specified"
# runs the shipped file without its Reg_adapt_ keys (the specified filter, written to DIR).
#
# With BEFORE set to another nerk-tnr (e.g. the build before a change, or a script that starts
# it), each run also runs that one, first, on the same clip with the same arguments: the three
# programs take turns, and the before build's figures and ratios are printed beside the others.
set -eu
tool=$1
runs=${2:-5}
dir=${3:-${TMPDIR:-/tmp}/nerk-vs-hqdn3d}
mkdir -p "$dir"
config=${4:-}
if [ "$config" = specified ]; then
  config=$dir/specified.xml
  sed '/<Reg_adapt_/d' "$(dirname "$0")/../../config/tnr_tuning.xml" >"$config"
fi
if [ -n "$config" ]; then set -- --config "$config"; else set --; fi
clip=$dir/clip.y4m
if [ ! -s "$clip" ]; then
  ffmpeg -v error -f lavfi -i testsrc2=size=1920x1080:rate=30 -t 2 -vf noise=alls=12:allf=t \
    -pix_fmt yuv420p10le -strict -1 "$clip"
fi
now() { date +%s.%N; }
# A first run of each fills the program cache and the page cache.
"$tool" denoise "$clip" "$dir/nerk.y4m" --log "$dir/nerk.log" "$@" >/dev/null 2>&1
before=${BEFORE:-}
if [ -n "$before" ]; then
  "$before" denoise "$clip" "$dir/before.y4m" --log "$dir/before.log" "$@" >/dev/null 2>&1
fi
ffmpeg -v error -y -i "$clip" -vf hqdn3d -strict -1 -f yuv4mpegpipe "$dir/hqdn3d.y4m"
# What the figures depend on beside the programs: both see the same cores and the same load.
load() { cut -d' ' -f1-3 /proc/loadavg; }
echo "cores $(nproc), POCL_AFFINITY ${POCL_AFFINITY:-unset (nerk-tnr sets 1)}, load average at the start $(load)"
: >"$dir/times"
i=1
while [ "$i" -le "$runs" ]; do
  # Neither program is timed freeing the pages of its previous output.
  rm -f "$dir/nerk.y4m" "$dir/hqdn3d.y4m" "$dir/before.y4m"
  tb=0
  if [ -n "$before" ]; then
    tb0=$(now)
    "$before" denoise "$clip" "$dir/before.y4m" --log "$dir/before.log" "$@" >/dev/null 2>&1
    tb=$(echo "$tb0 $(now)" | awk '{print $2 - $1}')
  fi
  t0=$(now)
  "$tool" denoise "$clip" "$dir/nerk.y4m" --log "$dir/nerk.log" "$@" >"$dir/summary.$i" 2>/dev/null
  t1=$(now)
  ffmpeg -v error -y -i "$clip" -vf hqdn3d -strict -1 -f yuv4mpegpipe "$dir/hqdn3d.y4m"
  t2=$(now)
  split=$(awk '/^frames /{f = $2} /^time per frame/{lib = $5}
    /^outside library/{out = $4; for (i = 1; i < NF; i++) if ($i == "start-up") start = $(i + 1) + 0}
    /^I\/O threads/{rd = $6 + 0; ci = $10 + 0; co = $13 + 0; wr = $15 + 0}
    END {printf "%s %s %s %s %s %s %s %s", f, lib, out, start, rd, ci, co, wr}' "$dir/summary.$i")
  echo "$i $t0 $t1 $t2 $split $tb" >>"$dir/times"
  i=$((i + 1))
done
awk '
  function median(a, n,   i, j, t) {
    for (i = 2; i <= n; i++) for (j = i; j > 1 && a[j - 1] > a[j]; j--) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
    return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
  }
  {
    n++; f = $5; nerk[n] = f / ($3 - $2); ff[n] = f / ($4 - $3); r[n] = nerk[n] / ff[n]
    if ($13 > 0) { nb++; bf[n] = f / $13; br[n] = bf[n] / ff[n]; if (nb == 1 || bf[n] > bbest) bbest = bf[n]
      printf "run %d: before build %.1f fps (ratio to hqdn3d %.3f)\n", $1, bf[n], br[n] }
    printf "run %d: nerk-tnr %.1f fps, hqdn3d %.1f fps (%d frames); nerk-tnr per frame: library %.2f ms, all else %.2f ms (of it the frame loop %.2f ms, start-up %.2f s over all frames); I/O threads: read %.2f, convert in %.2f, convert out %.2f, write %.2f ms\n", $1, nerk[n], ff[n], f, $6, 1000 / nerk[n] - $6, $7, $8, $9, $10, $11, $12
    if (n == 1 || nerk[n] > nbest) nbest = nerk[n]
    if (n == 1 || ff[n] > fbest) fbest = ff[n]
  }
  END {
    nm = median(nerk, n); fm = median(ff, n); rm = median(r, n)
    printf "nerk-tnr fps best %.1f median %.1f; hqdn3d fps best %.1f median %.1f; ratio nerk-tnr / hqdn3d: of the best runs %.3f, of the medians %.3f, median of the runs %.3f\n", nbest, nm, fbest, fm, nbest / fbest, nm / fm, rm
    if (nb == n) { bm = median(bf, n); brm = median(br, n)
      printf "before build fps best %.1f median %.1f; ratio before / hqdn3d: of the best runs %.3f, of the medians %.3f, median of the runs %.3f\n", bbest, bm, bbest / fbest, bm / fm, brm }
  }' "$dir/times"
echo "load average at the end $(load)"
echo "nerk-tnr summary of the last run:"
cat "$dir/summary.$runs"
