#!/usr/bin/env bash
# Regenerates the MPEG fixtures of this folder (a few KiB each). Needs sox,
# lame, twolame, ffmpeg and python3. The committed files are what the tests
# expect; rerunning may change encoder-dependent bytes but not the stream
# parameters the tests check.
set -euo pipefail
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# One second of a 440 Hz / 660 Hz tone pair, stereo, 44.1 kHz.
sox -n -r 44100 -c 2 -b 16 "$tmp/tone44s.wav" synth 1 sine 440 sine 660 gain -6
# One second of 440 Hz, mono, 22.05 kHz.
sox -n -r 22050 -c 1 -b 16 "$tmp/tone22m.wav" synth 1 sine 440 gain -6

# MPEG-1 layer III, 44.1 kHz joint stereo, constant 64 kbit/s (with lame's Info frame).
lame --quiet -b 64 -m j --resample 44.1 --noreplaygain "$tmp/tone44s.wav" l3_44k_stereo.mp3
# MPEG-2 layer III, 22.05 kHz mono, 32 kbit/s, with an ID3v1 tag only.
lame --quiet -b 32 -m m --resample 22.05 --noreplaygain --id3v1-only \
  --tt "Fixture Title" --ta "Fixture Artist" --tl "Fixture Album" --ty 2024 \
  "$tmp/tone22m.wav" l3_22k_mono_id3v1.mp3
# MPEG-1 layer II, 44.1 kHz stereo, 64 kbit/s (no Info frame, no tag).
twolame --quiet -b 64 -m s "$tmp/tone44s.wav" l2_44k_stereo.mp2
# The layer III stream inside a RIFF WAVE file (format tag 0x55).
ffmpeg -loglevel error -y -i l3_44k_stereo.mp3 -c:a copy -f wav riff_l3.wav

# MPEG-1 layer I, 44.1 kHz stereo, 128 kbit/s: no encoder at hand, so a tiny
# writer that fills four subbands with slowly varying codes (an audible tone).
python3 - <<'PY'
import math
frames, out = 40, bytearray()
for f in range(frames):
    # sync, MPEG-1, layer I, no CRC | 128 kbit/s, 44.1 kHz, no padding | stereo
    hdr = bytes([0xFF, 0xFE, 0x40, 0x00])
    bits = []
    def put(v, n):
        for i in range(n - 1, -1, -1):
            bits.append((v >> i) & 1)
    alloc = lambda sb: 3 if sb < 4 else 0     # 4-bit samples in subbands 0..3
    for sb in range(32):
        for ch in range(2):
            put(alloc(sb), 4)
    for sb in range(32):
        for ch in range(2):
            if alloc(sb):
                put(10, 6)
    for s in range(12):
        t = f * 12 + s
        for sb in range(32):
            for ch in range(2):
                if alloc(sb):
                    put(7 + round(6 * math.sin(2 * math.pi * t / (24 + 8 * sb + 4 * ch))), 4)
    body = bytearray(136 - 4)
    for i, b in enumerate(bits):
        if b:
            body[i // 8] |= 0x80 >> (i % 8)
    out += hdr + body
open("l1_44k_stereo.mp1", "wb").write(out)
PY
ls -l
