#!/usr/bin/env bash
# Fault injection on the built programs: file-size limits, a full file
# system, SIGTERM and SIGINT at several points of a run, and address-space
# limits. Every faulty run must end with its status (255 for a
# failure, 130 or 143 for a signal; 0 when the fault did not bite), print a
# message, and leave no partial output: each output file is either the
# complete file of a normal run or, when the run failed, the older file of the
# same name as it was (or absent), and no temporary file remains. (A signal
# that arrives after a run has put its outputs in place, as it ends, finds
# them complete.)
#
# Usage: fault_injection.sh ZorPack ZorUnpack sample.dna
# Not for sanitizer builds: their shadow memory does not run under ulimit -v.
set -u
pack=$1 unpack=$2 sample=$3
work=$(mktemp -d /tmp/zor-faults-XXXXXX)
mounted=""
cleanup() {
  [ -n "$mounted" ] && umount "$mounted" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

runs=0 faults=0
fail() {
  echo "FAIL: $*"
  faults=$((faults + 1))
}

# Reference outputs of normal runs.
mkdir "$work/ref"
cp "$sample" "$work/ref/seq.dna"
awk 'BEGIN { srand(7); for (l = 0; l < 3000; l++) { s = ""; for (i = 0; i < 1000; i++) s = s substr("acgt", int(rand() * 4) + 1, 1); print s } }' |
  tr -d '\n' >"$work/ref/big.dna"
(cd "$work/ref" && "$pack" seq.dna -t 1 >/dev/null 2>&1 && "$pack" big.dna -t 1 >/dev/null 2>&1 &&
  cp seq.ZOR seq.ZOR.keep && "$unpack" seq.ZOR >/dev/null 2>&1 && cmp -s seq.dna seq.OUT) ||
  { echo "normal runs fail"; exit 1; }

# A fresh folder holding the input and older outputs ("old" in each).
fresh() {
  dir=$work/run$runs
  rm -rf "$dir" && mkdir "$dir"
  cp "$work/ref/$1" "$dir/"
  for f in "${@:2}"; do printf old >"$dir/$f"; done
}

# check NAME STATUS MESSAGE [OUTPUT REFERENCE]...: the status is one of the
# allowed ones (space-separated), a failed run said something, and every
# output is complete (as REFERENCE) after status 0, else still "old".
check() {
  local name=$1 status=$2 allowed=$3 message=$4
  shift 4
  runs=$((runs + 1))
  echo "$name: status $status"
  [[ " $allowed " == *" $status "* ]] || fail "$name: status $status, expected one of $allowed; said: $message"
  [ "$status" -eq 0 ] || [ -n "$message" ] || fail "$name: status $status without a message"
  while [ $# -ge 2 ]; do
    local out=$1 ref=$2
    shift 2
    if [ "$status" -eq 0 ]; then
      cmp -s "$dir/$out" "$ref" || fail "$name: $out is not the complete output"
    elif [[ " 130 143 " == *" $status "* ]] && cmp -s "$dir/$out" "$ref"; then
      : # the signal came after the output was complete and in place
    elif [ "$(cat "$dir/$out" 2>/dev/null)" != old ]; then
      fail "$name: $out changed by a failed run"
    fi
  done
  local left
  left=$(find "$dir" -name '.*.part' | head -1)
  [ -z "$left" ] || fail "$name: temporary file left: $left"
}

# Runs a program in $dir with a limit set by `ulimit OPTION VALUE`; sets
# status and message (standard output and error; pipes, so no limit on them).
# A run that hangs is killed after 5 minutes (status 137, a fault).
limited() {
  local option=$1 value=$2
  shift 2
  message=$( (cd "$dir" && ulimit "$option" "$value" && exec timeout -s KILL 300 "$@") 2>&1 </dev/null)
  status=$?
}

# Runs a program in $dir in the background and sends it SIGNAL after DELAY
# seconds; sets status and message. Needs job control (set -m), so that the
# run does not start with SIGINT ignored.
interrupted() {
  local signal=$1 delay=$2 pid
  shift 2
  (cd "$dir" && exec "$@" </dev/null >"$work/out" 2>&1) &
  pid=$!
  sleep "$delay"
  kill -s "$signal" "$pid" 2>/dev/null
  wait "$pid"
  status=$?
  message=$(cat "$work/out")
}

# Write limits (bash's ulimit -f counts KiB): the log (2,080 bytes), the
# compressed file (12,103 bytes) and the restored file (60,000 bytes) each
# meet the limit, just below their size too; the last size fits.
# writeLimited NAME "LIMITS" "FILES" "OUTPUT REFERENCE..." COMMAND...: runs
# COMMAND in a fresh folder (FILES as for fresh; the input from its .keep copy
# where there is one) under each write limit; the last limit fits, so that
# run must succeed.
writeLimited() {
  local name=$1 limits=$2 files=$3 outputs=$4 blocks
  shift 4
  for blocks in $limits; do
    # shellcheck disable=SC2086 # lists of names without spaces
    fresh $files
    local input=${files%% *}
    [ -f "$work/ref/$input.keep" ] && cp "$work/ref/$input.keep" "$dir/$input"
    limited -f "$blocks" "$@"
    # shellcheck disable=SC2086
    check "$name, ulimit -f $blocks" "$status" "255 0" "$message" $outputs
    [ "$blocks" -eq "${limits##* }" ] && [ "$status" -ne 0 ] && fail "$name, ulimit -f $blocks: a run that fits failed"
  done
}
writeLimited ZorPack "1 2 3 8 11 12" "seq.dna seq.ZOR seq.LOG" \
  "seq.ZOR $work/ref/seq.ZOR seq.LOG $work/ref/seq.LOG" "$pack" seq.dna -t 1
writeLimited ZorUnpack "1 16 40 58 59" "seq.ZOR seq.OUT" "seq.OUT $work/ref/seq.dna" "$unpack" seq.ZOR

# The FASTA container: write limits on ZorPack --fasta (its .ZFA and .LOG)
# and on ZorUnpack of the container (its .OUT, about 61 KB); SIGTERM during
# both (on 3 MB of DNA as FASTA lines) follows with the other signals.
{ echo ">sample"; fold -w 70 "$work/ref/seq.dna"; } >"$work/ref/fa.fa"
{ echo ">big"; fold -w 60 "$work/ref/big.dna"; } >"$work/ref/bigfa.fa"
(cd "$work/ref" && "$pack" fa.fa --fasta -t 1 >/dev/null 2>&1 && "$pack" bigfa.fa --fasta -t 2 >/dev/null 2>&1 &&
  cp fa.ZFA fa.ZFA.keep && "$unpack" fa.ZFA >/dev/null 2>&1 && cmp -s fa.fa fa.OUT) ||
  { echo "normal FASTA runs fail"; exit 1; }
writeLimited "ZorPack --fasta" "1 2 4 8 16 128" "fa.fa fa.ZFA fa.LOG" \
  "fa.ZFA $work/ref/fa.ZFA fa.LOG $work/ref/fa.LOG" "$pack" fa.fa --fasta -t 1
writeLimited "ZorUnpack of a FASTA container" "1 16 59 128" "fa.ZFA fa.OUT" "fa.OUT $work/ref/fa.fa" "$unpack" fa.ZFA

# A full file system: a small tmpfs holding the input, with 4 KiB to 16 KiB
# left; the input's name has no dot, so its outputs go there too.
mnt=$work/full
mkdir "$mnt"
if mount -t tmpfs -o size=192k tmpfs "$mnt" 2>/dev/null; then
  mounted=$mnt
  for left in 4 8 16; do
    rm -rf "${mnt:?}"/* "$mnt"/.[!.]* 2>/dev/null
    cp "$work/ref/seq.dna" "$mnt/seq"
    printf old >"$mnt/seq.ZOR"
    printf old >"$mnt/seq.LOG"
    avail=$(df -B1 --output=avail "$mnt" | tail -1)
    fallocate -l $((avail - left * 1024)) "$mnt/filler" 2>/dev/null ||
      head -c $((avail - left * 1024)) /dev/zero >"$mnt/filler"
    dir=$mnt
    message=$(cd "$mnt" && "$pack" "$mnt/seq" -t 1 2>&1 </dev/null)
    status=$?
    check "ZorPack, full file system ($left KiB left)" "$status" "255 0" "$message" \
      seq.ZOR "$work/ref/seq.ZOR" seq.LOG "$work/ref/seq.LOG"
  done
  rm -rf "${mnt:?}"/* "$mnt"/.[!.]* 2>/dev/null
  cp "$work/ref/seq.ZOR.keep" "$mnt/seq.ZOR"
  printf old >"$mnt/seq.OUT"
  avail=$(df -B1 --output=avail "$mnt" | tail -1)
  head -c $((avail - 16 * 1024)) /dev/zero >"$mnt/filler"
  dir=$mnt
  message=$(cd "$mnt" && "$unpack" seq.ZOR 2>&1 </dev/null)
  status=$?
  check "ZorUnpack, full file system" "$status" "255 0" "$message" seq.OUT "$work/ref/seq.dna"
  umount "$mnt" && mounted=""
else
  echo "full file system: skipped (no tmpfs can be mounted here)"
fi

# SIGTERM (and SIGINT) at several points of a run on 3 MB of DNA: loading,
# indexing, the walk, the end. A run that finished first must be complete.
# Job control, so that the background runs do not start with SIGINT ignored.
set -m
for delay in 0.05 0.2 0.5 1 2; do
  for signal in TERM INT; do
    [ "$signal" = INT ] && [ "$delay" != 0.5 ] && continue
    fresh big.dna big.ZOR big.LOG
    interrupted "$signal" "$delay" "$pack" big.dna -t 2
    expected=$([ "$signal" = TERM ] && echo 143 || echo 130)
    check "ZorPack, SIG$signal after ${delay}s" "$status" "$expected 0" "$message" \
      big.ZOR "$work/ref/big.ZOR" big.LOG "$work/ref/big.LOG"
  done
done
for delay in 0.02 0.1 0.3; do
  fresh big.dna big.OUT
  cp "$work/ref/big.ZOR" "$dir/big.ZOR"
  interrupted TERM "$delay" "$unpack" big.ZOR
  check "ZorUnpack, SIGTERM after ${delay}s" "$status" "143 0" "$message" big.OUT "$work/ref/big.dna"
done
for delay in 0.1 0.5 1; do
  fresh bigfa.fa bigfa.ZFA bigfa.LOG
  interrupted TERM "$delay" "$pack" bigfa.fa --fasta -t 2
  check "ZorPack --fasta, SIGTERM after ${delay}s" "$status" "143 0" "$message" \
    bigfa.ZFA "$work/ref/bigfa.ZFA" bigfa.LOG "$work/ref/bigfa.LOG"
done
for delay in 0.02 0.1; do
  fresh bigfa.ZFA bigfa.OUT
  cp "$work/ref/bigfa.ZFA" "$dir/bigfa.ZFA"
  interrupted TERM "$delay" "$unpack" bigfa.ZFA
  check "ZorUnpack of a FASTA container, SIGTERM after ${delay}s" "$status" "143 0" "$message" bigfa.OUT "$work/ref/bigfa.fa"
done
set +m

# Address-space limits (KiB), from too little for the input to enough, on one
# thread and on several (whose stacks need address space too).
for kib in 8000 12000 20000 35000 60000 150000; do
  for threads in 1 8; do
    fresh big.dna big.ZOR big.LOG
    limited -v "$kib" "$pack" big.dna -t "$threads"
    check "ZorPack, ulimit -v $kib, $threads threads" "$status" "255 0" "$message" \
      big.ZOR "$work/ref/big.ZOR" big.LOG "$work/ref/big.LOG"
  done
  fresh big.dna big.OUT
  cp "$work/ref/big.ZOR" "$dir/big.ZOR"
  limited -v "$kib" "$unpack" big.ZOR
  check "ZorUnpack, ulimit -v $kib" "$status" "255 0" "$message" big.OUT "$work/ref/big.dna"
done

# An input above the format's limit is refused before it is read: a sparse
# 200 MB file under a limit far below its size.
fresh seq.dna
truncate -s 200000000 "$dir/huge.txt"
limited -v 60000 "$pack" huge.txt -t 1
runs=$((runs + 1))
[ "$status" -eq 255 ] && [[ "$message" == *"too large"* ]] ||
  fail "input above the limit: status $status, said: $message"

echo "fault injection: $runs runs, $faults faults"
[ "$faults" -eq 0 ]
