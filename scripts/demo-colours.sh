#!/usr/bin/env bash
# Prints the graph colours of the demonstration as lines of the settings file's [Settings] group:
# a light-grey foreground and a colour for every series of the nine graph sets (set = test +
# 3 x phase: main, overlay 1, overlay 2 of phases A, B, C). Colours are stored as Windows colour
# values, red in the low byte, in upper-case hexadecimal.
#
# The scheme: the main test's quantities in bright, distinct hues (R1 yellow, R2 cyan, R3
# magenta, test current green, motor current orange), phases B and C of the main test in hues
# of their own (R1 orange-red and lime, R2 blue and violet), the overlays in other hues (overlay
# 1 reds and blues, overlay 2 violets and greens; their phases B darker and C lighter), and every
# corrected "S" series a third of the way to white, beside its dashed line.
set -euo pipefail

# The stored form of R G B.
stored() { printf '%X' $(($3 << 16 | $2 << 8 | $1)); }
# R G B a third of the way to white, keeping its hue.
lighter() { echo $(($1 + (255 - $1) / 3)) $(($2 + (255 - $2) / 3)) $(($3 + (255 - $3) / 3)); }

echo "colorForeground=$(stored 200 200 200)"

# set: R1 | R2 | R3 | motor current | test current (R G B each)
sets=(
  "255 220 0 | 0 210 255 | 255 80 220 | 255 150 30 | 70 230 70"          # 0 main, A
  "255 100 100 | 120 140 255 | 255 180 100 | 255 100 100 | 0 200 190"   # 1 overlay 1, A
  "200 130 255 | 140 255 140 | 255 140 200 | 200 130 255 | 150 200 255" # 2 overlay 2, A
  "255 110 30 | 70 110 255 | 255 140 180 | 255 150 30 | 70 230 70"      # 3 main, B
  "220 60 60 | 80 100 230 | 220 140 60 | 220 60 60 | 0 160 150"         # 4 overlay 1, B
  "150 90 230 | 70 200 90 | 220 90 170 | 150 90 230 | 100 150 230"      # 5 overlay 2, B
  "130 255 60 | 170 110 255 | 200 80 255 | 255 150 30 | 70 230 70"      # 6 main, C
  "255 160 160 | 175 190 255 | 255 210 150 | 255 160 160 | 100 230 220" # 7 overlay 1, C
  "230 190 255 | 195 255 195 | 255 190 225 | 230 190 255 | 200 225 255" # 8 overlay 2, C
)
for set in "${!sets[@]}"; do
  IFS='|' read -r r1 r2 r3 motor current <<<"${sets[$set]}"
  # shellcheck disable=SC2086 # the R G B words are meant to split
  {
    echo "ColorR1-$set=$(stored $r1)"
    echo "ColorR1S-$set=$(stored $(lighter $r1))"
    echo "ColorR2-$set=$(stored $r2)"
    echo "ColorR2S-$set=$(stored $(lighter $r2))"
    echo "ColorR3-$set=$(stored $r3)"
    echo "ColorR3S-$set=$(stored $(lighter $r3))"
    echo "ColorMotorCurrent-$set=$(stored $motor)"
    echo "ColorTestCurrent-$set=$(stored $current)"
  }
done
