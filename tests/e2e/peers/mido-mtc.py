#!/usr/bin/python3
# Sends MIDI Time Code made with mido (its own quarter-frame messages) through a JACK MIDI port
# of its own: SECONDS of 25 fps from HH:MM:SS:FF, each set of eight quarter frames describing the
# frame whose start its piece 0 marks. Written for the tests as the MIDI Time Code standard
# describes it; prints "ready" once its port is up, starts a second later and prints when.
#   mido-mtc.py HH:MM:SS:FF SECONDS
import sys
import time

import mido

mido.set_backend("mido.backends.rtmidi/UNIX_JACK")
out = mido.open_output("mido-mtc", virtual=True)
print("ready", flush=True)
time.sleep(1.0)

hours, minutes, seconds, frames = (int(x) for x in sys.argv[1].split(":"))
duration = float(sys.argv[2])
fps = 25
start = ((hours * 60 + minutes) * 60 + seconds) * fps + frames


def pieces(index):
    f = index % fps
    s = (index // fps) % 60
    m = (index // (fps * 60)) % 60
    h = (index // (fps * 3600)) % 24
    rate_code = 1  # 25 fps
    return [f & 0xF, f >> 4, s & 0xF, s >> 4, m & 0xF, m >> 4, h & 0xF, (h >> 4) | (rate_code << 1)]


quarter = 1.0 / (4 * fps)
t0 = time.monotonic()
print("start %.6f" % t0, flush=True)  # the first frame's start, on the monotonic clock
n = 0
while n * quarter < duration:
    frame = start + (n // 8) * 2  # the frame each set describes: two frames a set
    piece = n % 8
    out.send(mido.Message("quarter_frame", frame_type=piece, frame_value=pieces(frame)[piece]))
    n += 1
    time.sleep(max(0.0, t0 + n * quarter - time.monotonic()))
out.close()
