#!/bin/sh
# Renders every examples/*-phrase.pd through Pd in batch mode (no sound card)
# to a WAV file and a spectrogram, then joins them into one demo.wav/demo.png.
#   tools/render-demo.sh LIBRARY_DIR OUTPUT_DIR
set -e
lib=$(cd "$1" && pwd)
mkdir -p "$2"
out=$(cd "$2" && pwd)
examples=$(cd "$(dirname "$0")/../examples" && pwd)
seconds=4
samples=$((seconds * 44100))
rendered=""
for phrase in "$examples"/*-phrase.pd; do
  [ -e "$phrase" ] || continue
  name=$(basename "$phrase" .pd)
  wav="$out/$name.wav"
  rm -f "$wav"
  # The phrase runs as an abstraction; its left [outlet~] is recorded into an array.
  cat > "$out/render-$name.pd" <<PATCH
#N canvas 0 0 500 300 12;
#X obj 10 10 $name;
#X obj 10 50 clip~ -1 1;
#X obj 10 80 tabwrite~ render-$name;
#X obj 200 10 table render-$name $samples;
#X obj 200 50 loadbang;
#X obj 200 80 t b b;
#X msg 300 110 \; pd dsp 1;
#X obj 200 140 delay $((seconds * 1000));
#X msg 200 170 write -wave -bytes 2 $wav render-$name;
#X obj 200 200 soundfiler;
#X msg 200 230 \; pd quit;
#X connect 0 0 1 0;
#X connect 1 0 2 0;
#X connect 4 0 5 0;
#X connect 5 0 7 0;
#X connect 5 1 2 0;
#X connect 5 1 6 0;
#X connect 7 0 8 0;
#X connect 8 0 9 0;
#X connect 9 0 10 0;
PATCH
  timeout 120 pd -nogui -noaudio -nomidi -nrt -batch -noprefs -path "$lib" -path "$examples" -lib zembrati \
    "$out/render-$name.pd" > "$out/$name.log" 2>&1 || true
  rm -f "$out/render-$name.pd"
  if [ -s "$wav" ]; then
    sox "$wav" -n spectrogram -x 800 -y 257 -t "$name" -o "$out/$name.png"
    rendered="$rendered $wav"
    echo "rendered $name"
  else
    echo "could not render $name (see $out/$name.log)" >&2
  fi
done
[ -n "$rendered" ] || { echo "nothing rendered" >&2; exit 1; }
sox $rendered "$out/demo.wav"
sox "$out/demo.wav" -n spectrogram -x 1600 -y 385 -t "Zembrati demo" -o "$out/demo.png"
echo
echo "audio:    $out/demo.wav (and one WAV per phrase)"
echo "pictures: $out/demo.png (and one spectrogram per phrase)"
