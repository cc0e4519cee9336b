#!/bin/sh
# Writes a few small Flash movies into the folder given: uncompressed SWF files
# of one 550 x 400 frame with a background colour, their title in the
# metadata and some embedded data, each with content of its own.
#
#   scripts/demo/make-samples.sh FOLDER
set -eu
folder=${1:?usage: make-samples.sh FOLDER}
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

# movie FILE-NAME TITLE BACKGROUND (three octal escapes: red, green, blue)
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
                printf '%s, reel %03d: %s\n' "$2" "$i" "$(date +%s%N)"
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
    } > "$folder/$1.swf"
    rm -f "$body" "$part"
}

movie "Welcome Tour" "Welcome Tour" '\040\100\200'
movie "Product Demo" "Product Demo" '\200\040\040'
movie "Safety Training" "Safety Training" '\040\200\040'
movie "Q&A Session" "Q&A Session" '\200\200\040'
