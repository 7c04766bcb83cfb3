#!/usr/bin/env python3
"""The checks of .ci/report_browser on what Chromium, pdftotext and tidy made
of the report page.

    report_browser_check.py height BOXES.html  the page's height at that width
    report_browser_check.py check WORK         every check; exits 1 on a failure
"""
import glob
import html.parser
import json
import os
import re
import sys

from PIL import Image

PASS_GREEN = (0x1B, 0x78, 0x37)
FAIL_RED = (0xB2, 0x18, 0x2B)
BADGE = {"pass": PASS_GREEN, "fail": FAIL_RED}
OUTSIDE = ("src", "srcset", "href", "xlink:href", "action", "poster", "formaction")
FETCHING_TAGS = ("script", "link", "img", "iframe", "object", "embed", "base", "audio", "video", "source")

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
    return condition


class Dom(html.parser.HTMLParser):
    """The elements' tags and attributes, the badges' words, all the text."""

    def __init__(self, path):
        super().__init__(convert_charrefs=True)
        self.elements, self.badges, self.text, self.in_badge = [], [], [], 0
        self.feed(open(path, encoding="utf-8").read())

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        self.elements.append((tag, attrs))
        if self.in_badge:
            self.in_badge += 1
        elif tag == "span" and "badge" in (attrs.get("class") or "").split():
            self.in_badge = 1
            self.badges.append("")

    def handle_endtag(self, tag):
        if self.in_badge:
            self.in_badge -= 1

    def handle_data(self, data):
        self.text.append(data)
        if self.in_badge:
            self.badges[-1] += data


def words(text):
    return " ".join(text.split())


def boxes_of(path):
    for tag, attrs in Dom(path).elements:
        if tag == "html" and "data-boxes" in attrs:
            return json.loads(attrs["data-boxes"])
    raise SystemExit("report_browser: no boxes measured in " + path)


def status(scan):
    if scan.get("not_run"):
        return "not run"
    if scan["samples"]["read_error"]:
        return "read error"
    if scan["failure"]:
        return "error"
    return {"pass": "pass", "fail": "fail"}.get(scan["verdict"]["result"], "not judged")


def near(pixel, colour, tolerance=40):
    return all(abs(a - b) <= tolerance for a, b in zip(pixel, colour))


def share(image, box, test):
    """The share of the box's pixels that pass `test`."""
    left, top, width, height = box
    region = image.crop((left, top, left + width, top + height)).convert("RGB")
    counts = region.getcolors(width * height + 1)
    return sum(n for n, pixel in counts if test(pixel)) / max(1, width * height)


def check_dom(work, report):
    dom = Dom(os.path.join(work, "dom.html"))
    text = words(" ".join(dom.text))
    for drive in report["drives"]:
        for name in (drive["vendor"], words(drive["product"])):
            check(name in text, "dom: drive %d's %r is not in the rendered page" % (drive["index"], name))
        for scan in drive["scans"]:
            badge = "%s: %s" % (scan["scan"], status(scan))
            check(badge in [words(b) for b in dom.badges], "dom: no badge %r for drive %d" % (badge, drive["index"]))
    for verdict in ("pass", "fail", "read error"):
        check(any(b.endswith(": " + verdict) for b in dom.badges), "dom: no badge says %r" % verdict)
    for tag, attrs in dom.elements:
        check(tag not in FETCHING_TAGS, "dom: a <%s> element" % tag)
        for name in OUTSIDE:
            if name in attrs:
                check((attrs[name] or "").startswith("#"), "dom: <%s %s=%r> refers outside" % (tag, name, attrs[name]))
        check("url(" not in (attrs.get("style") or ""), "dom: <%s> has a style that fetches" % tag)


def check_pixels(work, report, width):
    boxes = boxes_of(os.path.join(work, "boxes-%d.html" % width))
    screen = Image.open(os.path.join(work, "screen-%d.png" % width))
    whole = Image.open(os.path.join(work, "whole-%d.png" % width))
    check(screen.size == (width, 900), "%d: the screenshot is %dx%d" % ((width,) + screen.size))
    check(whole.size[1] >= boxes["height"] - 1, "%d: the page screenshot is cut at %d of %d" %
          (width, whole.size[1], boxes["height"]))
    check(len(boxes["sections"]) == len(report["drives"]), "%d: %d drive sections for %d drives" %
          (width, len(boxes["sections"]), len(report["drives"])))
    charted = sum(1 for d in report["drives"] for s in d["scans"] if not s.get("not_run") and s["samples"]["read"])
    check(len(boxes["charts"]) == charted, "%d: %d charts for %d scans that read samples" %
          (width, len(boxes["charts"]), charted))
    seen = {"pass": 0, "fail": 0}
    for kind, box in boxes["badges"]:
        colour = BADGE[kind]
        check(share(whole, box, lambda p: near(p, colour)) >= 0.4,
              "%d: the %s badge at %s is not %s on the page" % (width, kind, box, "#%02x%02x%02x" % colour))
        if box[1] + box[3] <= 900 and box[0] + box[2] <= width:
            seen[kind] += check(share(screen, box, lambda p: near(p, colour)) >= 0.4,
                                "%d: the %s badge at %s is not drawn in the first screen" % (width, kind, box))
    for kind in ("pass", "fail"):
        check(seen[kind] > 0, "%d: no %s badge shows in the first screen (%dx900)" % (width, kind, width))
    for fill, box in boxes["marks"]:
        colour = tuple(int(fill[i:i + 2], 16) for i in (1, 3, 5))
        check(share(whole, box, lambda p: near(p, colour)) >= 0.4,
              "%d: a chart's verdict mark at %s is not %s" % (width, box, fill))
    for box in boxes["charts"]:
        drawn = share(whole, box, lambda p: min(p) < 200)
        check(box[2] > 100 and box[3] > 100 and drawn >= 0.01,
              "%d: the chart at %s is blank (%.4f of it drawn)" % (width, box, drawn))


def check_dark(work):
    """In the browser's dark mode the ground is dark, the text light, and
    the badges keep their colours."""
    boxes = boxes_of(os.path.join(work, "boxes-1280.html"))
    dark = Image.open(os.path.join(work, "dark-1280.png")).convert("RGB")
    ground = dark.getpixel((2, 2))
    check(max(ground) < 60, "dark: the page's ground is %s, not dark" % (ground,))
    light_text = share(dark, (0, 0, 1280, 120), lambda p: min(p) > 180)
    check(light_text > 0.002, "dark: no light text in the heading (%.4f)" % light_text)
    for kind, box in boxes["badges"]:
        if box[1] + box[3] <= 900:
            check(share(dark, box, lambda p: near(p, BADGE[kind])) >= 0.4,
                  "dark: the %s badge at %s lost its colour" % (kind, box))


def check_pdf(work, report):
    pages = []
    for n in range(1, len(glob.glob(os.path.join(work, "page-*.txt"))) + 1):
        pages.append(words(open(os.path.join(work, "page-%d.txt" % n), encoding="utf-8").read()))
    drives = report["drives"]
    check(len(pages) >= len(drives), "pdf: %d pages for %d drives" % (len(pages), len(drives)))
    # Each drive's section opens a page of its own.
    for drive in drives:
        heading = "Drive %d: %s %s" % (drive["index"], drive["vendor"], words(drive["product"]))
        alone = [n + 1 for n, text in enumerate(pages)
                 if text.startswith(heading) and set(re.findall(r"Drive (\d+): ", text)) == {str(drive["index"])}]
        check(alone, "pdf: no page opens with %r and holds no other drive's section" % heading)


def check_tidy(work):
    said = open(os.path.join(work, "tidy.txt"), encoding="utf-8").read()
    code = int(open(os.path.join(work, "tidy.rc")).read())
    errors = [line for line in said.splitlines() if "Error:" in line]
    check(code < 2 and not errors, "tidy: exit %d, %s" % (code, errors or said.strip()))


def main():
    if sys.argv[1] == "height":
        print(boxes_of(sys.argv[2])["height"])
        return
    work = sys.argv[2]
    report = json.load(open(os.path.join(work, "report.json"), encoding="utf-8"))
    check_dom(work, report)
    for width in (1280, 400):
        check_pixels(work, report, width)
    check_dark(work)
    check_pdf(work, report)
    check_tidy(work)
    for failure in failures:
        print("report_browser: " + failure, file=sys.stderr)
    if failures:
        sys.exit(1)
    print("report_browser: the page of %d drives passed in Chromium, its PDF and tidy" % len(report["drives"]))


if __name__ == "__main__":
    main()
