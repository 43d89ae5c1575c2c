#!/bin/sh
# The README's table of instances per core: each object's cost per sample
# (the per_sample counter of its benchmark, the median of five runs) and how
# many instances one core holds in real time at 44.1 kHz, leaving a quarter
# of the core to Pd and the audio driver.
#   bench/instances.sh [path/to/zembrati_bench]
set -e
bench=${1:-build/bench/zembrati_bench}
rows="plucked~|BM_Plucked_Sounding mandolin~|BM_Mandolin_Sounding flute~|BM_Flute_Sounding
blotar~_(blown)|BM_Blotar_Sounding bowed~_(vibrato)|BM_Bowed_Sounding bowed~_(no_vibrato)|BM_Bowed_SoundingNoVibrato
bowedbar~|BM_BowedBar_Sounding clarinet~|BM_Clarinet_Sounding brass~|BM_Brass_Sounding marimba~|BM_Marimba_Sounding
vibraphone~|BM_Vibraphone_Sounding agogo~|BM_Agogo_Sounding bamboo~|BM_Bamboo_Shaken cabasa~|BM_Cabasa_Shaken
sleigh~|BM_Sleigh_Shaken guiro~_(scraping)|BM_Guiro_Shaken metashake~_(sleigh)|BM_MetashakeSleigh_Shaken
metashake~_(tambourine)|BM_MetashakeTambourine_Shaken sekere~|BM_Sekere_Shaken tamb~|BM_Tamb_Shaken
wuter~|BM_Wuter_Shaken shaker~|BM_Shaker_Shaken dcblock~|BM_DcBlock gQ~_(1_bank)|BM_GQ_1_Bank
gQ~_(20_banks)|BM_GQ_20_Banks munger~_(defaults)|BM_Munger_Defaults munger~_(20_voices)|BM_Munger_TwentyVoices
munger~_(100_voices)|BM_Munger_AllVoices scrub~|BM_Scrub_Defaults"
echo "| object | ns per sample | instances per core |"
echo "|---|---:|---:|"
for row in $rows; do
  name=$(echo "${row%%|*}" | tr _ ' ')
  filter=${row#*|}
  ns=$("$bench" --benchmark_filter="^$filter\$" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
        --benchmark_format=csv 2>/dev/null | awk -F, '
      /^name,/ { for (i = 1; i <= NF; ++i) if ($i == "\"per_sample\"") c = i; next }
      /_median"/ && c { print $c * 1e9 }')
  awk -v n="$name" -v ns="$ns" 'BEGIN {
      k = 0.75 / (ns * 1e-9 * 44100)
      if (k >= 1000) { k = int(k / 100 + 0.5) * 100; shown = sprintf("%d,%03d", int(k / 1000), k % 1000) }
      else shown = sprintf("%d", int(k + 0.5))
      split(n, w, " "); rest = substr(n, length(w[1]) + 1)
      printf "| `%s`%s | %.1f | %s |\n", w[1], rest, ns, shown }'
done
