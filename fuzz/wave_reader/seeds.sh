#!/usr/bin/env bash
# Writes the WAV reader's seeds into the folder given: short files of every
# sample format the reader meets, made by sox, so that the repository holds
# no binary files.
set -euo pipefail
out="$1"
sox -n -r 8000 -c 1 -b 8 -e unsigned "$out/u8-mono.wav" synth 0.002 sine 440
sox -n -r 44100 -c 2 -b 16 "$out/s16-stereo.wav" synth 0.002 sine 440
sox -n -r 48000 -c 2 -b 24 "$out/s24.wav" synth 0.002 sine 440
sox -n -r 44100 -c 2 -b 32 -e floating-point "$out/f32.wav" synth 0.002 sine 440
sox -n -r 44100 -c 4 -b 16 "$out/extensible.wav" synth 0.002 sine 440
