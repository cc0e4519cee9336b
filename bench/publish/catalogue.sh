#!/bin/sh
# A catalogue published in one run: N small sources in nested folders, given
# to `jxd publish --files0-from -` by find, against the reference server; then
# the same catalogue afresh split across P processes by GNU parallel, the way
# the README's recipe runs it. For each: documents per second and the peak
# resident memory of the largest jxd process.
#
#   bench/publish/catalogue.sh [DOCUMENTS [PROCESSES [JOBS]]]
#
# Defaults: 100000 documents, 4 processes, 4 jobs in each jxd. Needs a build
# with jxd and the reference server (scripts/build.sh), GNU parallel and GNU
# time (/usr/bin/time). Everything is written under $TMPDIR (default /tmp) and
# removed at the end.
set -eu
cd "$(dirname "$0")/../.."
documents=${1:-100000}
processes=${2:-4}
jobs=${3:-4}
command -v parallel >/dev/null || { echo "catalogue.sh: GNU parallel is missing" >&2; exit 1; }
. bench/common.sh
bench_start catalogue /usr/bin/time

# Small sources, 100 to a folder, ten folders to a shelf, each with bytes of
# its own; names repeat from folder to folder as real catalogues' do.
sources() {
    awk -v n="$documents" -v root="$1" 'BEGIN {
        for (i = 0; i < n; i++) {
            folder = sprintf("%s/shelf-%03d/box-%d", root, int(i / 1000), int(i / 100) % 10)
            if (i % 100 == 0) system("mkdir -p \"" folder "\"")
            file = sprintf("%s/film %02d.swf", folder, i % 100)
            printf "FWS\n catalogue film %d of %s\n", i, root > file
            close(file)
        }
    }'
}


# report LABEL RUN SECONDS
report() {
    published=$(grep -c 'published' "$2/rows" || true)
    peak=$(grep 'Maximum resident set size' "$2/time" | awk '{ print $NF }' | sort -n | tail -n 1)
    awk -v label="$1" -v n="$published" -v s="$3" -v kb="$peak" 'BEGIN {
        printf "%-34s %7d documents  %7.1f s  %7.1f documents/s  peak %6.1f MiB\n", label, n, s, n / s, kb / 1024 }'
}

now() { date +%s.%N; }

echo "Writing $documents sources..."
one=$work/one
sources "$one/films"
start_server "$one" "Catalogue bench"
echo "One jxd process, --files0-from -, --jobs $jobs:"
started=$(now)
find "$one/films" -name '*.swf' -print0 |
    XDG_CONFIG_HOME=$one/config XDG_STATE_HOME=$one/state \
    /usr/bin/time -v -o "$one/time" "$jxd" publish --publication Catalogue --jobs "$jobs" --files0-from - \
    > "$one/rows" 2> "$one/errors" || echo "  (jxd exit status $?; see the last lines below)"
finished=$(now)
stop_server
tail -n 3 "$one/errors"
report "files0-from, 1 process" "$one" "$(awk -v a="$started" -v b="$finished" 'BEGIN { print b - a }')"
rm -rf "$one"

split=$work/split
sources "$split/films"
start_server "$split" "Catalogue bench"
echo "$processes jxd processes by GNU parallel -0 -X -j $processes, --jobs $jobs each:"
started=$(now)
# Every jxd process writes its peak into a file of its own.
find "$split/films" -name '*.swf' -print0 |
    XDG_CONFIG_HOME=$split/config XDG_STATE_HOME=$split/state \
    parallel --will-cite -0 -X -j "$processes" /usr/bin/time -v -a -o "$split/time" \
        "$jxd" publish --publication Catalogue --jobs "$jobs" \
    > "$split/rows" 2> "$split/errors" || echo "  (parallel exit status $?; see the last lines below)"
finished=$(now)
stop_server
tail -n 3 "$split/errors"
report "GNU parallel, $processes processes" "$split" "$(awk -v a="$started" -v b="$finished" 'BEGIN { print b - a }')"
