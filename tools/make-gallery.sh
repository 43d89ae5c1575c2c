#!/bin/sh
# Writes OUTPUT_DIR/index.html: one row per rendered demo phrase, with its
# spectrogram, an audio player for its WAV and the object's one-line
# description (the DESCRIPTION line of its help patch's META).
#   tools/make-gallery.sh LIBRARY_DIR OUTPUT_DIR
set -e
lib=$(cd "$1" && pwd)
out=$(cd "$2" && pwd)
version=$(sed -n 's/^#X text [0-9]* [0-9]* VERSION \([^;]*\);.*/\1/p' "$lib/zembrati-meta.pd" | head -n 1)

# Pd's escapes undone, then HTML's applied.
plain() { sed -e 's/ \\\([,;]\)/\1/g' -e 's/\\\([,;$]\)/\1/g' -e 's/&/\&amp;/g' -e 's/</\&lt;/g' -e 's/>/\&gt;/g'; }

# The description of an object, from its help patch (either naming form).
describe() {
  for help in "$lib/help-$1-help.pd" "$lib/$1-help.pd"; do
    if [ -f "$help" ]; then
      tr '\n' ' ' < "$help" | sed 's/;/;\n/g' | sed -n 's/^ *#X text [0-9-]* [0-9-]* DESCRIPTION \(.*\);$/\1/p' |
        sed 's/, f [0-9]*$//' | head -n 1 | plain
      return
    fi
  done
  # a phrase that is not one object's: its own first comment says what it plays
  tr '\n' ' ' < "$(dirname "$0")/../examples/$1-phrase.pd" | sed 's/;/;\n/g' |
    sed -n 's/^ *#X text [0-9-]* [0-9-]* \(.*\);$/\1/p' | sed 's/, f [0-9]*$//' | head -n 1 | plain
}

{
  cat <<HEAD
<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><title>Zembrati $version: the objects heard</title>
<style>
body { font-family: sans-serif; margin: 2em; color: #222; }
table { border-collapse: collapse; }
td { padding: 0.6em; border-bottom: 1px solid #ddd; vertical-align: middle; }
td.name { font-family: monospace; font-size: 1.1em; white-space: nowrap; }
img { width: 480px; display: block; }
</style></head><body>
<h1>Zembrati $version</h1>
<p>Each object's demo phrase, rendered through Pd in batch mode: its spectrogram, its sound and what it is.
The whole demo in one file: <a href="demo.wav">demo.wav</a>.</p>
<table>
HEAD
  for wav in "$out"/*-phrase.wav; do
    [ -e "$wav" ] || continue
    phrase=$(basename "$wav" .wav)
    name=${phrase%-phrase}
    printf '<tr><td class="name">%s</td><td><img src="%s.png" alt="spectrogram of %s"></td>' "$name" "$phrase" "$name"
    printf '<td><audio controls preload="none" src="%s.wav"></audio></td><td>%s</td></tr>\n' "$phrase" "$(describe "$name")"
  done
  echo '</table></body></html>'
} > "$out/index.html"
echo "gallery:  $out/index.html"
