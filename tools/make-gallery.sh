#!/bin/sh
# Writes OUTPUT_DIR/index.html: a row for every object, in the order of the
# overview patch (zembrati-help.pd) and under its family headings, with the
# picture of its demo phrase, a player for its sound where it has one, the
# object's one-line description (the DESCRIPTION line of its help patch's
# META) and what the phrase plays (the phrase's first comment).
#   tools/make-gallery.sh LIBRARY_DIR OUTPUT_DIR
set -e
lib=$(cd "$1" && pwd)
out=$(cd "$2" && pwd)
examples=$(cd "$(dirname "$0")/../examples" && pwd)
version=$(sed -n 's/^#X text [0-9]* [0-9]* VERSION \([^;]*\);.*/\1/p' "$lib/zembrati-meta.pd" | head -n 1)

# A patch's records one to a line, Pd's escapes undone, then HTML's applied.
records() { tr '\n' ' ' < "$1" | sed 's/;/;\n/g' | sed 's/^ *//'; }
plain() { sed -e 's/ \\\([,;]\)/\1/g' -e 's/\\\([,;$]\)/\1/g' -e 's/&/\&amp;/g' -e 's/</\&lt;/g' -e 's/>/\&gt;/g'; }

# The description of an object, from its help patch (either naming form).
describe() {
  for help in "$lib/help-$1-help.pd" "$lib/$1-help.pd"; do
    if [ -f "$help" ]; then
      records "$help" | sed -n 's/^#X text [0-9-]* [0-9-]* DESCRIPTION \(.*\);$/\1/p' |
        sed 's/, f [0-9]*$//' | head -n 1 | plain
      return
    fi
  done
}

# What the phrase plays: its first comment, without the gallery's own note.
plays() {
  records "$examples/$1-phrase.pd" | sed -n 's/^#X text [0-9-]* [0-9-]* \(.*\);$/\1/p' | head -n 1 |
    sed -e 's/, f [0-9]*$//' -e 's/ The gallery draws .*//' | plain
}

# The overview's family headings and links to objects' help patches, in its
# order: "family TEXT" or "object NAME" (links to the example patches are not
# objects). A heading is a comment that does not follow a link (as the link's
# own line does) but is followed by one.
entries() {
  records "$lib/zembrati-help.pd" | awk '
    /^#X obj [0-9-]+ [0-9-]+ zembrati-link / {
      split($0, w, /[ ;]+/)
      if (w[7] !~ /-help[.]pd$/) { link = 1; next }
      if (heading != "") print "family " heading
      heading = ""; print "object " w[6]; link = 1; next }
    /^#X text / { heading = link ? "" : $0; sub(/^#X text [0-9-]+ [0-9-]+ /, "", heading)
      sub(/(, f [0-9]+)?;$/, "", heading); link = 0; next }
    { link = 0 }'
}

{
  cat <<HEAD
<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><title>Zembrati $version: the objects heard and seen</title>
<style>
body { font-family: sans-serif; margin: 2em; color: #222; }
table { border-collapse: collapse; }
th { text-align: left; font-size: 1.15em; padding: 1.2em 0.6em 0.3em; border-bottom: 2px solid #999; }
td { padding: 0.6em; border-bottom: 1px solid #ddd; vertical-align: middle; }
td.name { font-family: monospace; font-size: 1.1em; white-space: nowrap; }
td.what { max-width: 26em; }
td.what p { margin: 0.3em 0; }
td.what p.plays { color: #555; font-size: 0.92em; }
img { display: block; }
</style></head><body>
<h1>Zembrati $version</h1>
<p>Every object's demo phrase, rendered through Pd in batch mode, in the order of the overview patch:
instruments and processors as spectrograms (brighter is louder, from −120 dBFS to 0 dBFS) with their sound,
utilities as the waveforms of their inputs and output with the output's sound, table generators as their tables.
The whole demo in one file: <a href="demo.wav">demo.wav</a>.</p>
<table>
HEAD
  entries | while read -r kind text; do
    if [ "$kind" = family ]; then
      printf '<tr class="family"><th colspan="4">%s</th></tr>\n' "$(echo "$text" | plain)"
      continue
    fi
    name=$text
    phrase="$name-phrase"
    printf '<tr class="object" id="%s"><td class="name">%s</td><td>' "$name" "$name"
    # the phrase's picture, drawn into the page (tools/gallery-plot.py)
    if [ -f "$out/$phrase-picture.html" ]; then
      sed '1s/^<svg /<svg role="img" class="picture" /' "$out/$phrase-picture.html"
    fi
    printf '</td><td>'
    [ -f "$out/$phrase.wav" ] && printf '<audio controls preload="metadata" src="%s.wav"></audio>' "$phrase"
    printf '</td><td class="what"><p>%s</p><p class="plays">%s</p></td></tr>\n' "$(describe "$name")" "$(plays "$name")"
  done
  echo '</table></body></html>'
} > "$out/index.html"
echo "gallery:  $out/index.html"
