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

# Streams whose frames change midway, spliced from separately encoded streams
# (mono and stereo at one rate and bit rate; the 8 kHz one at 16 kbit/s).
# lame -t writes no Info frame and --nores no bit reservoir, so every frame
# decodes on its own. Half a second each of a 440 Hz tone (mono) and of a
# 550 Hz / 770 Hz pair (stereo). sox -R dithers the same way on every run, so
# these come out byte for byte as committed.
sox -R -n -r 44100 -c 1 -b 16 "$tmp/m44.wav" synth 0.5 sine 440 gain -6
sox -R -n -r 44100 -c 2 -b 16 "$tmp/s44.wav" synth 0.5 sine 550 sine 770 gain -6
sox -R -n -r 8000 -c 1 -b 16 "$tmp/m8.wav" synth 0.5 sine 440 gain -6
lame --quiet -t --nores --resample 44.1 -b 64 -m m "$tmp/m44.wav" "$tmp/m44.mp3"
lame --quiet -t --nores --resample 44.1 -b 64 -m s "$tmp/s44.wav" "$tmp/s44.mp3"
lame --quiet -t --nores --resample 8 -b 16 -m m "$tmp/m8.wav" "$tmp/m8.mp3"
# With the bit reservoir: the damaged frames below are read as they stand.
lame --quiet -t --resample 44.1 -b 64 -m j "$tmp/s44.wav" "$tmp/j44.mp3"
twolame --quiet -b 64 -m m "$tmp/m44.wav" "$tmp/m44.mp2"
twolame --quiet -b 64 -m s "$tmp/s44.wav" "$tmp/s44.mp2"
TMP=$tmp python3 - <<'PY'
import os
tmp = os.environ["TMP"]
BITRATES = {(1, 1): [0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448],
            (1, 2): [0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384],
            (1, 3): [0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320],
            (2, 1): [0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256],
            (2, 2): [0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160],
            (2, 3): [0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160]}
RATES = {3: [44100, 48000, 32000], 2: [22050, 24000, 16000], 0: [11025, 12000, 8000]}

def frames(name):
    data, i, out = open(os.path.join(tmp, name), "rb").read(), 0, []
    while i + 4 <= len(data):
        if data[i] != 0xFF or data[i + 1] & 0xE0 != 0xE0:
            i += 1
            continue
        version, layer = (data[i + 1] >> 3) & 3, 4 - ((data[i + 1] >> 1) & 3)
        lsf = 1 if version == 3 else 2
        bitrate = BITRATES[(lsf, layer)][data[i + 2] >> 4] * 1000
        rate, pad = RATES[version][(data[i + 2] >> 2) & 3], (data[i + 2] >> 1) & 1
        if layer == 1:
            n = (12 * bitrate // rate + pad) * 4
        else:
            n = (72 if layer == 3 and lsf == 2 else 144) * bitrate // rate + pad
        out.append(bytearray(data[i:i + n]))
        i += n
    return out

def set_bits(frame, pos, count, value):
    for k in range(count):
        byte, mask = (pos + k) // 8, 0x80 >> ((pos + k) % 8)
        frame[byte] = frame[byte] | mask if (value >> (count - 1 - k)) & 1 else frame[byte] & ~mask

m44, s44, m8, j44 = frames("m44.mp3"), frames("s44.mp3"), frames("m8.mp3"), frames("j44.mp3")
# Layer III: 6 mono frames, 6 stereo, 6 mono.
open("l3_44k_mode_change.mp3", "wb").write(b"".join(m44[0:6] + s44[6:12] + m44[12:18]))
# Layer II: 6 stereo frames, 6 mono, 6 stereo.
m44l2, s44l2 = frames("m44.mp2"), frames("s44.mp2")
open("l2_44k_mode_change.mp2", "wb").write(b"".join(s44l2[0:6] + m44l2[6:12] + s44l2[12:18]))
# Layer III mono: 4 frames at 44.1 kHz, 6 of MPEG 2.5 at 8 kHz, 4 at 44.1 kHz.
open("l3_rate_change.mp3", "wb").write(b"".join(m44[0:4] + m8[2:8] + m44[10:14]))
# 16 joint-stereo frames, three of them damaged: in frame 5 the side
# information of granule 0, channel 0 asks for window switching with block
# type 0 (invalid); frame 8's header says single channel, so its stereo side
# information is read in the mono layout; frame 11's header says 48 kHz.
j = j44[0:16]
set_bits(j[5], 32 + 9 + 3 + 8 + 12 + 9 + 8 + 4, 3, 0b100)
j[8][3] |= 0xC0
j[11][2] = (j[11][2] & 0xF3) | 0x04
open("l3_44k_damaged.mp3", "wb").write(b"".join(j))
PY
ls -l
