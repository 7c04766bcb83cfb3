#!/usr/bin/env python3
"""The scan charts as a viewer draws them: rendered to PNG by rsvg-convert,
then checked by their pixels. Nothing is drawn right of the plots' edge (a
verdict too long for one line is wrapped, not cut off), the verdict's mark
beside the title is red for fail and green for pass, and a limit of 0 shows:
its panel is tinted as over the limit, and its line lies over the baseline.

    chart_rendering_test.py TOOL
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

CHART_WIDTH = 960
PLOT_RIGHT = 932  # the chart's width less its right margin
FAIL_RED = (0xB2, 0x18, 0x2B)
PASS_GREEN = (0x1B, 0x78, 0x37)


def decode_png(path):
    """(width, height, rows of (r, g, b) tuples) of an 8-bit RGB or RGBA PNG."""
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    at, idat = 8, b""
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            assert depth == 8 and colour in (2, 6) and interlace == 0, (depth, colour, interlace)
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    channels = 4 if colour == 6 else 3
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up = previous[i]
            corner = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                predictor = left if pa <= pb and pa <= pc else up if pb <= pc else corner
                line[i] = (line[i] + predictor) & 0xFF
        rows.append([tuple(line[x * channels:x * channels + 3]) for x in range(width)])
        previous = line
    return width, height, rows


def near(pixel, colour, tolerance=24):
    return all(abs(a - b) <= tolerance for a, b in zip(pixel, colour))


def ink(pixel):
    """Anything darker than the lightest tint of the chart's backgrounds."""
    return min(pixel) < 200


def render(tool, folder, name, args, expected_exit):
    svg, png = os.path.join(folder, name + ".svg"), os.path.join(folder, name + ".png")
    run = subprocess.run([tool, "--simulate"] + args + ["--svg", svg], capture_output=True, text=True)
    assert run.returncode == expected_exit, (name, run.returncode, run.stderr)
    subprocess.run(["rsvg-convert", svg, "-o", png], check=True)
    width, height, rows = decode_png(png)
    assert width == CHART_WIDTH, width
    return height, rows


def plots_of(folder, name):
    """(top, bottom) of each panel's plot area, from the SVG."""
    plots = []
    for line in open(os.path.join(folder, name + ".svg")).read().splitlines():
        if 'class="plot"' in line:
            y = float(line.split(' y="')[1].split('"')[0])
            h = float(line.split(' height="')[1].split('"')[0])
            plots.append((int(y), int(y + h)))
    return plots


def past_edge(rows, height, header_end):
    """Ink right of the plots' edge in the lines under the title, or in the
    chart's last columns anywhere."""
    return [(x, y) for y in range(height) for x in range(PLOT_RIGHT + 4, CHART_WIDTH)
            if ink(rows[y][x]) and (y < header_end or x >= CHART_WIDTH - 12)]


def main():
    tool = sys.argv[1]
    if shutil.which("rsvg-convert") is None:
        print("rsvg-convert is missing (Debian: librsvg2-bin)")
        return 1
    folder = tempfile.mkdtemp()
    failures = []

    def check(condition, what):
        if not condition:
            failures.append(what)

    try:
        # The simulated CD-R has C2 and CU errors: both limits of 0 are exceeded.
        height, rows = render(tool, folder, "cx", ["--sim-disc", "0:CD-R", "scan", "cx", "-n", "400"], 6)
        plots = plots_of(folder, "cx")
        check(len(plots) == 3, "three panels, not %d" % len(plots))
        # The header ends above the first panel's name line.
        outside = past_edge(rows, height, plots[0][0] - 30)
        check(not outside, "drawn past the plots' right edge at %s" % outside[:5])
        mark = [rows[y][x] for y in range(8, 42) for x in range(760, PLOT_RIGHT)]
        check(sum(near(p, FAIL_RED) for p in mark) > 500, "no red fail mark beside the title")
        check(not any(near(p, PASS_GREEN) for p in mark), "a green mark on a failed scan")

        # The C2 panel, the second of three: its plot is tinted, and its
        # baseline carries the limit's red over the axis's grey.
        top, bottom = plots[1]
        middle = rows[(top + bottom) // 2]
        tinted = sum(1 for x in range(100, 900) if not ink(middle[x]) and middle[x][0] - middle[x][2] >= 6)
        check(tinted > 400, "the C2 panel, limit 0, is not tinted as over the limit (%d tinted pixels)" % tinted)
        baseline = [rows[y][x] for y in range(bottom - 2, bottom + 2) for x in range(100, 900)]
        red = sum(1 for p in baseline if p[0] > 140 and p[1] < 90 and p[2] < 100)
        check(red > 200, "the limit of 0 does not show on the C2 baseline (%d red pixels)" % red)

        # A pass: the green mark, no tint over the samples below the limit.
        height, rows = render(tool, folder, "pi", ["scan", "pi", "-n", "200"], 0)
        mark = [rows[y][x] for y in range(8, 42) for x in range(760, PLOT_RIGHT)]
        check(sum(near(p, PASS_GREEN) for p in mark) > 500, "no green pass mark beside the title")
        check(not any(near(p, FAIL_RED) for p in mark), "a red mark on a passed scan")

        # The longest verdict, a read error's sense in it, stays in the chart.
        height, rows = render(tool, folder, "stopped", ["--sim-bad-sample", "40", "scan", "pi", "-n", "100"], 3)
        outside = past_edge(rows, height, plots_of(folder, "stopped")[0][0] - 30)
        check(not outside, "the stopped scan's chart is drawn past the plots' edge at %s" % outside[:5])
    finally:
        shutil.rmtree(folder)
    for f in failures:
        print("FAILED:", f)
    if not failures:
        print("the charts draw their verdicts whole, marked, and a limit of 0 visibly")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
