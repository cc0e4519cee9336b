#!/bin/sh
# Writes small Flash movies: uncompressed SWF files of one 550 x 400 frame
# with a background colour, their title in the metadata and some embedded
# data.
#
#   scripts/demo/make-samples.sh FOLDER
#       four movies into FOLDER, each with content of its own (a fresh run
#       makes movies no server has seen)
#   scripts/demo/make-samples.sh --sample FILE
#       one movie titled "Sample" into FILE, the same bytes on every run (the
#       build makes the reference server package's example this way)
set -eu
usage="usage: make-samples.sh FOLDER | make-samples.sh --sample FILE"
sample=
if [ "${1:-}" = --sample ]; then
    sample=${2:?$usage}
    folder=$(dirname "$sample")
else
    folder=${1:?$usage}
fi
mkdir -p "$folder"

# The bytes of an unsigned number, least significant first: le NUMBER COUNT
le() {
    n=$1
    i=0
    while [ "$i" -lt "$2" ]; do
        printf "\\$(printf %03o $((n & 255)))"
        n=$((n >> 8))
        i=$((i + 1))
    done
}

# A tag with the long record header and the content of a file: tag CODE FILE
tag() {
    le $((($1 << 6) | 63)) 2
    le "$(wc -c < "$2")" 4
    cat "$2"
}

# What makes each movie's content its own; nothing for the sample.
stamp() {
    if [ -z "$sample" ]; then date +%s%N; else echo sample; fi
}

# movie FILE TITLE BACKGROUND (three octal escapes: red, green, blue)
movie() {
    body=$(mktemp)
    part=$(mktemp)
    {
        printf '\170\000\005\137\000\000\017\240\000'  # frame: 0-11000 x 0-8000 twips
        printf '\000\030\001\000'                        # 24 frames a second, one frame
        printf '\103\002'                                # SetBackgroundColor
        printf "$3"
        printf '<rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#"><rdf:Description rdf:about="" xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:title>%s</dc:title></rdf:Description></rdf:RDF>\000' \
            "$2" > "$part"
        tag 77 "$part"                                   # Metadata
        {
            le 1 2
            le 0 4
            i=0
            while [ "$i" -lt 200 ]; do
                printf '%s, reel %03d: %s\n' "$2" "$i" "$(stamp)"
                i=$((i + 1))
            done
        } > "$part"
        tag 87 "$part"                                   # DefineBinaryData
        printf '\100\000\000\000'                        # ShowFrame, End
    } > "$body"
    {
        printf 'FWS\012'
        le $((8 + $(wc -c < "$body"))) 4
        cat "$body"
    } > "$1"
    rm -f "$body" "$part"
}

if [ -n "$sample" ]; then
    movie "$sample" "Sample" '\040\100\200'
    exit 0
fi
movie "$folder/Welcome Tour.swf" "Welcome Tour" '\040\100\200'
movie "$folder/Product Demo.swf" "Product Demo" '\200\040\040'
movie "$folder/Safety Training.swf" "Safety Training" '\040\200\040'
movie "$folder/Q&A Session.swf" "Q&A Session" '\200\200\040'
