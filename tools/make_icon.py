#!/usr/bin/python3
"""Draws the program's icon: the scalable SVG and the PNG sizes of the hicolor theme, from
one description, so that every size shows the same picture. Run from anywhere; writes into
packaging/icons/. Needs numpy and PIL."""
import math
import os

import numpy as np
from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "packaging", "icons")
NAME = "org.tarvix.Orlu"

SKY_IN, SKY_OUT = (0x2d, 0x4a, 0x8c), (0x0a, 0x12, 0x30)
RING, RING_CORE = (0x7f, 0xb0, 0xff), (0xd8, 0xe7, 0xff)
GLOW = (0xff, 0xe6, 0xa0)
STARS = [(30, 30, 3, (0xe8, 0xf0, 0xff)), (98, 96, 2.5, (0xe8, 0xf0, 0xff)),
         (96, 28, 2, (0xff, 0xd9, 0xb0)), (26, 92, 2, (0xcf, 0xe0, 0xff))]
TILT = -28  # degrees, the ring's long axis


def hexc(c):
    return "#%02x%02x%02x" % c


def svg():
    stars = "\n".join('  <circle cx="%g" cy="%g" r="%g" fill="%s"/>' % (x, y, r, hexc(c))
                      for x, y, r, c in STARS)
    return f"""<?xml version="1.0" encoding="UTF-8"?>
<svg xmlns="http://www.w3.org/2000/svg" width="128" height="128" viewBox="0 0 128 128">
  <defs>
    <radialGradient id="sky" cx="45%" cy="35%" r="75%">
      <stop offset="0" stop-color="{hexc(SKY_IN)}"/>
      <stop offset="1" stop-color="{hexc(SKY_OUT)}"/>
    </radialGradient>
    <radialGradient id="glow" gradientUnits="userSpaceOnUse" cx="64" cy="64" r="26">
      <stop offset="0" stop-color="#ffffff"/>
      <stop offset="0.35" stop-color="{hexc(GLOW)}" stop-opacity="0.9"/>
      <stop offset="1" stop-color="{hexc(GLOW)}" stop-opacity="0"/>
    </radialGradient>
  </defs>
  <rect x="6" y="6" width="116" height="116" rx="24" fill="url(#sky)"/>
  <g transform="rotate({TILT} 64 64)">
    <ellipse cx="64" cy="64" rx="47" ry="17" fill="none" stroke="{hexc(RING)}" stroke-width="7"/>
    <ellipse cx="64" cy="64" rx="47" ry="17" fill="none" stroke="{hexc(RING_CORE)}" stroke-width="2"/>
  </g>
  <circle cx="64" cy="64" r="26" fill="url(#glow)"/>
  <circle cx="64" cy="64" r="8" fill="#ffffff"/>
{stars}
</svg>
"""


def over(rgb, alpha, colour, cover):
    """Paints colour with coverage cover (0..1 per pixel) over the picture."""
    c = np.array(colour, float) / 255
    rgb[:] = rgb * (1 - cover[..., None]) + c * cover[..., None]
    alpha[:] = alpha + cover * (1 - alpha)


def ellipse_distance(x, y, rx, ry):
    """Approximate distance to the ellipse outline (first-order)."""
    f = (x / rx) ** 2 + (y / ry) ** 2 - 1
    g = 2 * np.hypot(x / rx ** 2, y / ry ** 2)
    return np.abs(f) / np.maximum(g, 1e-9)


def render(size, ss=4):
    n = size * ss
    s = (np.arange(n) + 0.5) / n * 128
    x, y = np.meshgrid(s, s)
    rgb = np.zeros((n, n, 3))
    alpha = np.zeros((n, n))
    # The rounded square with its sky gradient.
    qx = np.maximum(np.abs(x - 64) - (58 - 24), 0)
    qy = np.maximum(np.abs(y - 64) - (58 - 24), 0)
    inside = (np.hypot(qx, qy) <= 24).astype(float)
    t = np.clip(np.hypot(x - 6 - 0.45 * 116, y - 6 - 0.35 * 116) / (0.75 * 116 * math.sqrt(2) / math.sqrt(2)), 0, 1)
    sky = np.array(SKY_IN, float) / 255 * (1 - t[..., None]) + np.array(SKY_OUT, float) / 255 * t[..., None]
    rgb[:] = sky * inside[..., None]
    alpha[:] = inside
    # The ring.
    a = math.radians(TILT)
    u = (x - 64) * math.cos(a) + (y - 64) * math.sin(a)
    v = -(x - 64) * math.sin(a) + (y - 64) * math.cos(a)
    d = ellipse_distance(u, v, 47, 17)
    over(rgb, alpha, RING, (d <= 3.5).astype(float))
    over(rgb, alpha, RING_CORE, (d <= 1).astype(float))
    # The glow and the star.
    r = np.hypot(x - 64, y - 64) / 26
    glow_a = np.where(r < 0.35, 1 - r / 0.35 * 0.1, np.clip(0.9 * (1 - (r - 0.35) / 0.65), 0, 1))
    glow_c = np.where(r[..., None] < 0.35, np.array([1.0, 1, 1]) * (1 - r[..., None] / 0.35) +
                      np.array(GLOW, float) / 255 * (r[..., None] / 0.35), np.array(GLOW, float) / 255)
    glow_a = np.where(r <= 1, glow_a, 0)
    rgb[:] = rgb * (1 - glow_a[..., None]) + glow_c * glow_a[..., None]
    alpha[:] = alpha + glow_a * (1 - alpha)
    over(rgb, alpha, (255, 255, 255), (np.hypot(x - 64, y - 64) <= 8).astype(float))
    for sx, sy, sr, c in STARS:
        over(rgb, alpha, c, (np.hypot(x - sx, y - sy) <= sr).astype(float))
    # Down to the size: premultiplied averages.
    pre = np.concatenate([rgb * alpha[..., None], alpha[..., None]], axis=2)
    pre = pre.reshape(size, ss, size, ss, 4).mean(axis=(1, 3))
    out = np.zeros((size, size, 4))
    a_ = pre[..., 3]
    out[..., :3] = np.where(a_[..., None] > 0, pre[..., :3] / np.maximum(a_[..., None], 1e-9), 0)
    out[..., 3] = a_
    return Image.fromarray(np.round(out * 255).astype(np.uint8), "RGBA")


def main():
    os.makedirs(OUT, exist_ok=True)
    with open(os.path.join(OUT, NAME + ".svg"), "w") as f:
        f.write(svg())
    for size in (16, 32, 48, 64, 128, 256):
        render(size, 8 if size < 64 else 4).save(os.path.join(OUT, "%s-%d.png" % (NAME, size)), optimize=True)


if __name__ == "__main__":
    main()
