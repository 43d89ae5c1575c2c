#!/bin/sh
# Renders every examples/*-phrase.pd through Pd in batch mode (no sound card)
# to a WAV file and a picture, then joins the sounds into one demo.wav/demo.png.
#   tools/render-demo.sh LIBRARY_DIR OUTPUT_DIR [PHRASE...]
# (the phrases named, e.g. "gen7 flute~", or all of them). A phrase is an
# abstraction of one of three kinds:
# - one [outlet~]: a sound, drawn as a spectrogram;
# - more [outlet~]s: an object's output (the leftmost, which is heard) and
#   its inputs, drawn as waveforms over the window its comment names;
# - no [outlet~] and arrays named <object>-table-<k>: a table generator's
#   tables, drawn as curves.
set -e
lib=$(cd "$1" && pwd)
mkdir -p "$2"
out=$(cd "$2" && pwd)
shift 2
tools=$(cd "$(dirname "$0")" && pwd)
examples=$(cd "$tools/../examples" && pwd)
seconds=4
samples=$((seconds * 44100))
if [ $# -gt 0 ]; then
  phrases=""
  for p in "$@"; do phrases="$phrases $examples/$p-phrase.pd"; done
else
  phrases=$(ls "$examples"/*-phrase.pd)
fi

# The [outlet~]s of a patch's own canvas (not of its subpatches).
outlets() { awk '/^#N canvas/ { depth++ } /^#X restore/ { depth-- } depth == 1 && /^#X obj [0-9-]+ [0-9-]+ outlet~/ { n++ } END { print n + 0 }' "$1"; }

rendered=""
for phrase in $phrases; do
  name=$(basename "$phrase" .pd)
  n=$(outlets "$phrase")
  tables=$(sed -n 's/^#X obj [0-9-]* [0-9-]* table \([^ ;]*-table-[0-9]*\) .*/\1/p' "$phrase")
  wav="$out/$name.wav"
  channels="$out/$name-channels.wav"
  rm -f "$wav" "$channels" "$out/$name-picture.html"
  # The phrase runs as an abstraction (object 0); its left [outlet~] is
  # recorded to be heard, and every outlet exactly for its waveform.
  {
    echo "#N canvas 0 0 500 300 12;"
    echo "#X obj 10 10 $name;"
    echo "#X obj 200 10 loadbang;"
    echo "#X obj 200 40 t b b;"
    echo "#X msg 300 70 \\; pd dsp 1;"
    if [ "$n" -gt 0 ]; then echo "#X obj 200 100 delay $((seconds * 1000));"; else echo "#X obj 200 100 delay 10;"; fi
    echo "#X obj 200 130 t b b b;"
    last=""
    for arr in $tables; do last="$last \\; $arr write $out/$arr.txt"; done
    echo "#X msg 200 160$last \\; pd quit;"
    # objects 7 and 8: the sound to hear
    echo "#X msg 300 190 write -wave -bytes 2 $wav render-$name;"
    echo "#X obj 300 220 soundfiler;"
    # objects 9 and 10: every outlet in 32-bit floats
    list=""
    k=0
    while [ "$k" -lt "$n" ]; do list="$list render-$name-$k"; k=$((k + 1)); done
    echo "#X msg 400 190 write -wave -bytes 4 $channels$list;"
    echo "#X obj 400 220 soundfiler;"
    echo "#X connect 1 0 2 0;"
    echo "#X connect 2 1 3 0;"
    echo "#X connect 2 0 4 0;"
    echo "#X connect 4 0 5 0;"
    echo "#X connect 5 0 6 0;"
    if [ "$n" -gt 0 ]; then echo "#X connect 5 2 7 0;"; echo "#X connect 7 0 8 0;"; fi
    if [ "$n" -gt 1 ]; then echo "#X connect 5 1 9 0;"; echo "#X connect 9 0 10 0;"; fi
    # per outlet: [table], [tabwrite~] (one second is enough to draw), and for the left one
    # also [clip~] and the table of the whole sound
    object=11
    if [ "$n" -gt 0 ]; then
      echo "#X obj 10 300 clip~ -1 1;"
      echo "#X obj 10 330 tabwrite~ render-$name;"
      echo "#X obj 10 360 table render-$name $samples;"
      echo "#X connect 0 0 $object 0;"
      echo "#X connect $object 0 $((object + 1)) 0;"
      echo "#X connect 2 1 $((object + 1)) 0;"
      object=$((object + 3))
    fi
    k=0
    while [ "$n" -gt 1 ] && [ "$k" -lt "$n" ]; do
      echo "#X obj $((10 + 150 * k)) 400 tabwrite~ render-$name-$k;"
      echo "#X obj $((10 + 150 * k)) 430 table render-$name-$k 44100;"
      echo "#X connect 0 $k $object 0;"
      echo "#X connect 2 1 $object 0;"
      object=$((object + 2))
      k=$((k + 1))
    done
  } > "$out/render-$name.pd"
  timeout 120 pd -nogui -noaudio -nomidi -nrt -batch -noprefs -path "$lib" -path "$examples" -lib zembrati \
    "$out/render-$name.pd" > "$out/$name.log" 2>&1 || true
  rm -f "$out/render-$name.pd"
  if [ "$n" -eq 0 ]; then
    files=""
    for arr in $tables; do files="$files $out/$arr.txt"; done
    [ -n "$files" ] && python3 "$tools/gallery-plot.py" tables "$phrase" "$out/$name-picture.html" $files
    rm -f $files
  elif [ -s "$wav" ]; then
    rendered="$rendered $wav"
    if [ "$n" -gt 1 ]; then
      python3 "$tools/gallery-plot.py" waves "$phrase" "$channels" "$out/$name-picture.html"
    else
      sox "$wav" -n remix 1 spectrogram -r -x 480 -y 160 -o "$out/$name-raw.png"
      python3 "$tools/gallery-plot.py" spectrogram "$out/$name-raw.png" "$wav" "$out/$name-picture.html"
      rm -f "$out/$name-raw.png"
    fi
    rm -f "$channels"
  fi
  if [ -s "$out/$name-picture.html" ]; then
    echo "rendered $name"
  else
    echo "could not render $name (see $out/$name.log)" >&2
  fi
done
[ -n "$rendered" ] || { echo "nothing rendered" >&2; exit 1; }
sox $rendered "$out/demo.wav"
sox "$out/demo.wav" -n spectrogram -x 1600 -y 385 -t "Zembrati demo" -o "$out/demo.png"
echo
echo "audio:    $out/demo.wav (and one WAV per phrase that sounds)"
echo "pictures: $out/demo.png (and one picture per phrase)"
