#!/usr/bin/env python3
"""Generates the shipped notification sounds (data/media/*.wav).

Deterministic: the same script always writes the same bytes. Run it from the
repository root after changing a sound; the output is committed.
"""
import math
import struct
import sys
import wave
from pathlib import Path

RATE = 22050


def envelope(t, attack, decay):
    if t < attack:
        return t / attack
    return math.exp(-(t - attack) / decay)


def tone(freqs, length, attack=0.005, decay=0.08, volume=0.5):
    n = int(RATE * length)
    out = []
    for i in range(n):
        t = i / RATE
        v = sum(math.sin(2 * math.pi * f * t) * w for f, w in freqs)
        out.append(v * envelope(t, attack, decay) * volume)
    return out


def silence(length):
    return [0.0] * int(RATE * length)


def write(path, samples):
    peak = max(1e-9, max(abs(s) for s in samples))
    scale = 0.9 / peak if peak > 0.9 else 1.0
    with wave.open(str(path), "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(b"".join(struct.pack("<h", int(max(-1, min(1, s * scale)) * 32767)) for s in samples))


def main(root):
    media = Path(root) / "data" / "media"
    media.mkdir(parents=True, exist_ok=True)
    # A soft two-note chime for a new message.
    pop = tone([(880, 0.7), (1760, 0.2)], 0.12, decay=0.05) + tone([(1318.5, 0.7), (2637, 0.15)], 0.25, decay=0.09)
    write(media / "pop.wav", pop)
    # Two knocks on wood for a new chat: low partials with a fast decay.
    knock = []
    for _ in range(2):
        knock += tone([(190, 0.8), (410, 0.4), (930, 0.15)], 0.09, attack=0.001, decay=0.018, volume=0.8)
        knock += silence(0.07)
    write(media / "knock.wav", knock)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else ".")
