#!/bin/sh
# The watched folder against the reference server: how long a movie dropped
# into in/ takes to become a document, how fast a heap of dropped movies is
# published next to the same heap given to `jxd publish`, and how much memory
# a watcher holds with a great many files waiting.
#
#   bench/watch/watch.sh [PART] [LATENCY_FILES [THROUGHPUT_FILES [WAITING_FILES [JOBS]]]]
#
# PART is latency, throughput, memory or all (the default). Defaults: 200
# movies of 64 KiB dropped one every 100 ms, 2000 small movies dropped at
# once (the pair run ROUNDS times, default 3), 100000 tiny movies waiting in
# in/ for a watcher that runs 60 s, 4 jobs.
# Needs a build with jxd and the reference server (scripts/build.sh) and
# python3. Everything is written under $TMPDIR (default /tmp) and removed at
# the end.
set -eu
cd "$(dirname "$0")/../.."
part=all
case ${1:-} in
    latency | throughput | memory | all) part=$1; shift ;;
esac
latency_files=${1:-200}
throughput_files=${2:-2000}
waiting_files=${3:-100000}
jobs=${4:-4}
rounds=${ROUNDS:-3}  # of the throughput pair
command -v python3 >/dev/null || { echo "watch.sh: python3 is missing" >&2; exit 1; }
. bench/common.sh
bench_start watch

# measure RUN STEP ARGUMENT... runs one step of the measurements with the
# run's account and publish ledger.
measure() {
    run=$1
    shift
    XDG_CONFIG_HOME=$run/config XDG_STATE_HOME=$run/state python3 "$work/measure.py" "$jxd" "$run" "$@" ||
        echo "  (the step failed with status $?)"
}

# The measurements themselves. Lines are timestamped with the monotonic clock
# as they are read from the watcher's pipe: the watcher writes a line once its
# document stands in out/ and its source is in done/, and flushes it at once.
cat > "$work/measure.py" <<'PY'
import json, os, signal, subprocess, sys, threading, time

JXD, RUN, STEP = sys.argv[1], sys.argv[2], sys.argv[3]
ARGS = [int(a) for a in sys.argv[4:]]
PUBLISH = ["--json", "--publication", "Catalogue"]


def movie(tag, i, size):
    """A movie with bytes of its own, padded with more of them to size."""
    data = bytearray(b"FWS\n")
    line = 0
    while True:
        data += f" {tag} film {i} line {line} of {RUN}\n".encode()
        line += 1
        if len(data) >= size:
            return bytes(data[:size]) if size > 0 else bytes(data)


def write_movies(folder, tag, count, size):
    os.makedirs(folder, exist_ok=True)
    names = []
    for i in range(count):
        name = f"{tag}-{i:06d}.swf"
        with open(os.path.join(folder, name), "wb") as f:
            f.write(movie(tag, i, size))
        names.append(name)
    return names


def files_under(folder):
    return sum(len(files) for _, _, files in os.walk(folder))


def claimed(folder):
    """Sources in the working folders (each .work/<id>/ has its <id>.lock beside it)."""
    work = os.path.join(folder, ".work")
    return sum(len(files) for root, _, files in os.walk(work) if root != work)


def percentile(values, p):
    ordered = sorted(values)
    return ordered[max(0, -(-len(ordered) * p // 100) - 1)]


class Watcher:
    """jxd watch over FOLDER; every line read is kept with the time it came."""

    def __init__(self, folder, jobs, stdout=subprocess.PIPE):
        self.folder = folder
        os.makedirs(os.path.join(folder, "in"), exist_ok=True)
        self.errors = open(folder + ".stderr", "w+")
        self.proc = subprocess.Popen([JXD, "watch", *PUBLISH, "--jobs", str(jobs), folder],
                                     stdout=stdout, stderr=self.errors)
        self.lines = {}
        self.count = 0
        self.changed = threading.Condition()
        self.reader = None
        if stdout == subprocess.PIPE:
            self.reader = threading.Thread(target=self.read, daemon=True)
            self.reader.start()

    def read(self):
        for raw in self.proc.stdout:
            at = time.monotonic()
            try:
                row = json.loads(raw)
            except ValueError:
                row = {"source": raw.decode(errors="replace").strip(), "status": "unreadable line"}
            output = row.get("output") or ""
            standing = bool(output) and os.path.exists(output)
            with self.changed:
                self.lines[os.path.basename(row.get("source", ""))] = (at, row, standing)
                self.count += 1
                self.changed.notify_all()

    def wait_for(self, done, seconds):
        until = time.monotonic() + seconds
        with self.changed:
            while not done():
                left = until - time.monotonic()
                if left <= 0 or self.proc.poll() is not None:
                    return done()
                self.changed.wait(min(left, 0.5))
            return True

    def stop(self):
        """SIGTERM, then a line on how the watcher ended and what it left."""
        started = time.monotonic()
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        try:
            status = self.proc.wait(timeout=120)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            status = f"{self.proc.wait()} (killed: still running 120 s after SIGTERM)"
        took = time.monotonic() - started
        if self.reader:
            self.reader.join(5)
        self.errors.seek(0)
        said = [l.strip() for l in self.errors if l.strip() and l.strip() != "jxd: stopped by SIGTERM"]
        failed = [n for n in os.listdir(os.path.join(self.folder, "failed"))
                  if not n.endswith(".reason")] if os.path.isdir(os.path.join(self.folder, "failed")) else []
        self.report = [f"  watcher: stopped {took:.1f} s after SIGTERM, exit status {status}; "
                       f"left in in/ {files_under(os.path.join(self.folder, 'in'))}, "
                       f"in .work/ {claimed(self.folder)}; failed/ {len(failed)}"]
        if said:
            self.report.append(f"  watcher stderr ({len(said)} lines besides the stop): " + " | ".join(said[:5]))

    def tell(self):
        print("\n".join(self.report))

    def warm_up(self, staging):
        """One movie through first: the watcher is listening and has its account."""
        name = write_movies(staging, "warm-up", 1, 0)[0]
        os.rename(os.path.join(staging, name), os.path.join(self.folder, "in", name))
        if not self.wait_for(lambda: name in self.lines, 60):
            raise SystemExit("  the watcher published nothing within 60 s")


def latency(count, interval_ms, jobs):
    staging, folder = os.path.join(RUN, "staging"), os.path.join(RUN, "watched")
    names = write_movies(staging, "latency", count, 65536)
    watcher = Watcher(folder, jobs)
    try:
        watcher.warm_up(staging)
        dropped = {}
        first = time.monotonic() + 0.1
        for i, name in enumerate(names):
            time.sleep(max(0.0, first + i * interval_ms / 1000 - time.monotonic()))
            dropped[name] = time.monotonic()
            os.rename(os.path.join(staging, name), os.path.join(folder, "in", name))
        watcher.wait_for(lambda: all(n in watcher.lines for n in names), 120)
    finally:
        watcher.stop()
    rows = [watcher.lines[n] for n in names if n in watcher.lines]
    published = [(at, n) for n in names if n in watcher.lines
                 for at, row, _ in [watcher.lines[n]] if row.get("status") == "published"]
    ms = [(at - dropped[n]) * 1000 for at, n in published]
    standing = sum(1 for _, _, s in rows if s)
    print(f"  {len(published)} of {count} published; {standing} documents stood in out/ when their line was read")
    if ms:
        print(f"  latency, mv to document:      median {percentile(ms, 50):7.1f} ms   "
              f"p95 {percentile(ms, 95):7.1f} ms   max {max(ms):7.1f} ms")
    watcher.tell()
    with open(os.path.join(RUN, "median"), "w") as f:
        f.write(f"{percentile(ms, 50) if ms else 0}\n")


def baseline(count):
    staging = os.path.join(RUN, "baseline")
    names = write_movies(staging, "baseline", count, 65536)
    out = os.path.join(RUN, "baseline-out")
    os.makedirs(out)
    started = time.monotonic()
    proc = subprocess.Popen([JXD, "publish", *PUBLISH, "--jobs", "1", "--output-dir", out,
                             *[os.path.join(staging, n) for n in names]],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    times = []
    published = 0
    for raw in proc.stdout:
        times.append(time.monotonic())
        published += b'"status":"published"' in raw
    errors = proc.stderr.read().decode(errors="replace").strip()
    status = proc.wait()
    total = time.monotonic() - started
    gaps = [(b - a) * 1000 for a, b in zip(times, times[1:])]
    per = total * 1000 / count
    print(f"  baseline, jxd publish --jobs 1 of {count}: {published} published, exit status {status}; "
          f"{per:.1f} ms per document (total / {count})"
          + (f", {percentile(gaps, 50):.1f} ms median between documents" if gaps else ""))
    if errors:
        print("  jxd publish stderr: " + " | ".join(errors.splitlines()[:5]))
    with open(os.path.join(RUN, "median")) as f:
        median = float(f.read())
    print(f"  latency median - baseline:    {median - per:7.1f} ms")


def throughput_watch(count, jobs):
    staging, folder = os.path.join(RUN, "staging"), os.path.join(RUN, "watched")
    names = write_movies(staging, "throughput", count, 0)
    watcher = Watcher(folder, jobs)
    try:
        watcher.warm_up(staging)
        started = time.monotonic()
        for name in names:
            os.rename(os.path.join(staging, name), os.path.join(folder, "in", name))
        dropping = time.monotonic() - started
        complete = watcher.wait_for(lambda: watcher.count >= count + 1, 600)
        ended = max((watcher.lines[n][0] for n in names if n in watcher.lines), default=started)
        done = files_under(os.path.join(folder, "done")) - 1
    finally:
        watcher.stop()
    published = sum(1 for n in names if n in watcher.lines and watcher.lines[n][1].get("status") == "published")
    seconds = ended - started
    rate = published / seconds if seconds > 0 else 0
    print(f"  jxd watch --jobs {jobs}:   {published:6d} published  {seconds:7.2f} s  {rate:7.1f} documents/s  "
          f"(drop of all {count}: {dropping * 1000:.0f} ms; done/ then held {done})"
          + ("" if complete else "  INCOMPLETE after 600 s"))
    watcher.tell()
    with open(os.path.join(RUN, "rate"), "w") as f:
        f.write(f"{rate}\n")


def throughput_publish(count, jobs):
    staging = os.path.join(RUN, "staging")
    names = write_movies(staging, "throughput", count, 0)
    out = os.path.join(RUN, "out")
    os.makedirs(out)
    started = time.monotonic()
    proc = subprocess.run([JXD, "publish", *PUBLISH, "--jobs", str(jobs), "--output-dir", out, "--files0-from", "-"],
                          input=b"".join(os.path.join(staging, n).encode() + b"\0" for n in names),
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    seconds = time.monotonic() - started
    published = proc.stdout.count(b'"status":"published"')
    rate = published / seconds
    print(f"  jxd publish --jobs {jobs}: {published:6d} published  {seconds:7.2f} s  {rate:7.1f} documents/s  "
          f"(exit status {proc.returncode})")
    errors = proc.stderr.decode(errors="replace").strip()
    if errors:
        print("  jxd publish stderr: " + " | ".join(errors.splitlines()[:5]))
    with open(os.path.join(RUN, "rate"), "w") as f:
        f.write(f"{rate}\n")


def high_water(pid):
    """VmHWM and VmRSS of a process, in KiB."""
    values = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, rest = line.partition(":")
            if key in ("VmHWM", "VmRSS"):
                values[key] = int(rest.split()[0])
    return values.get("VmHWM", 0), values.get("VmRSS", 0)


def sample(folder, jobs, seconds, marks):
    output = open(folder + ".stdout", "w+")
    watcher = Watcher(folder, jobs, stdout=output)
    started = time.monotonic()
    samples = []
    try:
        while time.monotonic() - started < seconds and watcher.proc.poll() is None:
            time.sleep(1)
            hwm, rss = high_water(watcher.proc.pid)
            output.flush()
            with open(output.name, "rb") as f:
                lines = f.read().count(b"\n")
            samples.append((time.monotonic() - started, hwm, rss, lines))
    finally:
        watcher.stop()
    for mark in marks:
        at = next((s for s in samples if s[0] >= mark - 0.5), samples[-1] if samples else None)
        if at:
            print(f"    at {at[0]:4.0f} s: VmHWM {at[1] / 1024:7.1f} MiB  VmRSS {at[2] / 1024:7.1f} MiB  "
                  f"{at[3]:6d} documents published")
    peak = max((s[1] for s in samples), default=0)
    print(f"    peak VmHWM {peak / 1024:7.1f} MiB over {len(samples)} samples, one a second")
    watcher.tell()


def memory(waiting, jobs, seconds):
    print(f"  jxd watch --jobs {jobs} over an empty in/, 10 s:")
    sample(os.path.join(RUN, "empty"), jobs, 10, [10])
    folder = os.path.join(RUN, "watched")
    started = time.monotonic()
    write_movies(os.path.join(folder, "in"), "waiting", waiting, 0)
    print(f"  jxd watch --jobs {jobs} with {waiting} movies waiting in in/ "
          f"(written in {time.monotonic() - started:.0f} s), {seconds} s:")
    sample(folder, jobs, seconds, [10, 30, 60] if seconds >= 60 else [seconds])
    counts = {sub: files_under(os.path.join(folder, sub)) for sub in ("in", "done", "failed", "out")}
    counts[".work"] = claimed(folder)
    sources = counts["in"] + counts[".work"] + counts["done"] + sum(
        1 for n in os.listdir(os.path.join(folder, "failed")) if not n.endswith(".reason"))
    print(f"    after the stop: in/ {counts['in']}, .work/ {counts['.work']}, done/ {counts['done']}, "
          f"failed/ {counts['failed']}, out/ {counts['out']}; sources found {sources} of {waiting}")


steps = {"latency": lambda: latency(*ARGS), "baseline": lambda: baseline(*ARGS),
         "throughput-watch": lambda: throughput_watch(*ARGS),
         "throughput-publish": lambda: throughput_publish(*ARGS), "memory": lambda: memory(*ARGS)}
steps[STEP]()
PY

echo "jxd watch against the reference server; $(nproc) cores, load average $(cut -d ' ' -f 1-3 /proc/loadavg)"
started=$(date +%s)

if [ "$part" = all ] || [ "$part" = latency ]; then
    run=$work/latency
    start_server "$run" "Watch bench"
    echo "Latency: $latency_files movies of 64 KiB moved into in/ one every 100 ms, jxd watch --jobs $jobs:"
    measure "$run" latency "$latency_files" 100 "$jobs"
    measure "$run" baseline 50
    stop_server
    rm -rf "$run"
fi

if [ "$part" = all ] || [ "$part" = throughput ]; then
    # This machine's disk makes single runs vary by half; the pair is run
    # $rounds times, in alternating order, and the median ratio is the figure.
    echo "Throughput: $throughput_files small movies moved into in/ at once, against jxd publish of the same" \
        "($rounds rounds):"
    ratios=
    round=1
    while [ "$round" -le "$rounds" ]; do
        watched=$work/throughput-watch
        listed=$work/throughput-publish
        if [ $((round % 2)) -eq 1 ]; then order="watch publish"; else order="publish watch"; fi
        for one in $order; do
            if [ "$one" = watch ]; then
                start_server "$watched" "Watch bench"
                measure "$watched" throughput-watch "$throughput_files" "$jobs"
            else
                start_server "$listed" "Watch bench"
                measure "$listed" throughput-publish "$throughput_files" "$jobs"
            fi
            stop_server
        done
        if [ -s "$watched/rate" ] && [ -s "$listed/rate" ]; then
            ratio=$(awk -v w="$(cat "$watched/rate")" -v p="$(cat "$listed/rate")" \
                'BEGIN { if (p > 0) printf "%.2f", w / p }')
            echo "  round $round: watch / publish $ratio"
            ratios="$ratios $ratio"
        fi
        rm -rf "$watched" "$listed"
        round=$((round + 1))
    done
    [ -z "$ratios" ] || echo "  watch / publish, median of $rounds rounds:" \
        "$(printf '%s\n' $ratios | sort -n | awk '{ r[NR] = $1 } END { print (NR % 2) ? r[(NR + 1) / 2] : (r[NR / 2] + r[NR / 2 + 1]) / 2 }')"
fi

if [ "$part" = all ] || [ "$part" = memory ]; then
    run=$work/memory
    start_server "$run" "Watch bench"
    echo "Memory: peak resident set (VmHWM) of jxd watch:"
    measure "$run" memory "$waiting_files" "$jobs" 60
    stop_server
fi

echo "Done in $(($(date +%s) - started)) s; load average $(cut -d ' ' -f 1-3 /proc/loadavg)"
