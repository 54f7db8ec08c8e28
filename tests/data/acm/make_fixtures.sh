#!/usr/bin/env bash
# Regenerates the conversion fixtures: small compressed WAVE files made with
# sox and ffmpeg, and sox's own decode of each (*.s16: raw 16-bit little-endian
# PCM), which the decoders must reproduce sample for sample.
set -euo pipefail
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

sox -n -r 8000 -c 1 -e u-law ulaw_8k_mono.wav synth 0.25 sine 440 vol 0.9
sox -n -r 8000 -c 2 -e a-law alaw_8k_stereo.wav synth 0.15 sine 440 sine 1200 vol 0.9
sox -n -r 11025 -c 1 -e ima-adpcm ima_11k_mono.wav synth 0.25 sine 200-3000 vol 0.7
sox -n -r 11025 -c 2 -e ms-adpcm ms_11k_stereo.wav synth 0.12 sine 300-4000 sine 1000 vol 0.7
sox -n -r 8000 -c 1 -e ms-adpcm ms_8k_mono.wav synth 0.2 sine 100-3500 vol 0.8
sox -n -r 22050 -c 2 -b 16 "$tmp/tone.wav" synth 0.1 sine 500 sine 900 vol 0.7
ffmpeg -loglevel error -y -i "$tmp/tone.wav" -c:a adpcm_ima_wav ima_22k_stereo_ffmpeg.wav
sox -n -r 11025 -c 1 -b 8 pcm8_11k_mono.wav synth 0.1 sine 700 vol 0.8
# GSM 6.10 as WAVE files carry it (65-byte blocks); ffmpeg's own decoder gives
# the same samples as sox's (libgsm).
sox -n -r 8000 -c 1 -e gsm-full-rate gsm_8k_mono.wav synth 0.3 sine 300-2500 vol 0.7

# Files whose last block is cut short (a data chunk that ends mid-block).
python3 - <<'PY'
import struct
for name, out, cut in (("ima_11k_mono", "ima_11k_mono_cut", 100), ("ms_8k_mono", "ms_8k_mono_cut", 150)):
    d = bytearray(open(name + ".wav", "rb").read())
    i = d.find(b"data")
    size = struct.unpack_from("<I", d, i + 4)[0] - cut
    struct.pack_into("<I", d, i + 4, size)
    d = d[: i + 8 + size]
    struct.pack_into("<I", d, 4, len(d) - 8)
    open(out + ".wav", "wb").write(d)
PY

for f in ulaw_8k_mono alaw_8k_stereo ima_11k_mono ms_11k_stereo ms_8k_mono ima_22k_stereo_ffmpeg \
         ima_11k_mono_cut ms_8k_mono_cut gsm_8k_mono; do
  sox "$f.wav" -t raw -e signed -b 16 -L "$f.s16"
done

# MPEG data inside WAVE (tags 0x55 and 0x50); checked against libmpg123 itself.
sox -n -r 22050 -c 2 -b 16 "$tmp/mpeg.wav" synth 0.3 sine 500 sine 900 vol 0.7
ffmpeg -loglevel error -y -i "$tmp/mpeg.wav" -c:a libmp3lame -b:a 64k mp3_22k_stereo.wav
sox -n -r 16000 -c 1 -b 16 "$tmp/mpeg1.wav" synth 0.3 sine 300-2000 vol 0.7
ffmpeg -loglevel error -y -i "$tmp/mpeg1.wav" -c:a mp2 -b:a 32k mp2_16k_mono.wav
