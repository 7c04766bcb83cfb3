#!/usr/bin/env python3
"""The page `kelmora report` writes, parsed as a browser would read it: it
stands alone (no script, nothing that refers outside the file), its title
names the drives and the date, its summary has a row per drive linked to the
drive's section with the verdict of each scan as the JSON beside it gives
it, each scan that ran has its chart with a text alternative, and every
failed command is listed with its sense or outcome.

    report_page_test.py TOOL
"""
import html.parser
import json
import os
import subprocess
import sys
import tempfile

VOID = {"meta", "br", "hr", "img", "input", "link", "source", "wbr", "area", "base", "col", "embed", "param"}


class Node:
    def __init__(self, tag, attrs, parent):
        self.tag, self.attrs, self.parent, self.children = tag, dict(attrs), parent, []
        self.content = []  # texts and children in their order

    @property
    def text(self):
        return "".join(c for c in self.content if isinstance(c, str))

    def all(self, tag=None, cls=None):
        for child in self.children:
            if (tag is None or child.tag == tag) and (cls is None or cls in child.attrs.get("class", "").split()):
                yield child
            yield from child.all(tag, cls)

    def words(self):
        return " ".join(" ".join(c if isinstance(c, str) else c.words() for c in self.content).split())


class TreeBuilder(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.root = Node("#document", [], None)
        self.at = self.root
        self.declarations = []

    def handle_decl(self, decl):
        self.declarations.append(decl)

    def handle_starttag(self, tag, attrs):
        node = Node(tag, attrs, self.at)
        self.at.children.append(node)
        self.at.content.append(node)
        if tag not in VOID:
            self.at = node

    def handle_startendtag(self, tag, attrs):
        node = Node(tag, attrs, self.at)
        self.at.children.append(node)
        self.at.content.append(node)

    def handle_endtag(self, tag):
        node = self.at
        while node is not None and node.tag != tag:
            node = node.parent
        assert node is not None, "an end tag </%s> without its start" % tag
        self.at = node.parent

    def handle_data(self, data):
        self.at.content.append(data)


def parse(path):
    with open(path, encoding="utf-8") as f:
        builder = TreeBuilder()
        builder.feed(f.read())
        builder.close()
    assert builder.at is builder.root, "elements left open: " + builder.at.tag
    return builder


def report(tool, folder, name, simulation, scans):
    page = os.path.join(folder, name)
    run = subprocess.run([tool, "--simulate"] + simulation + ["--json", "report", "--html", page] + scans,
                         capture_output=True, text=True, timeout=60)
    return run.returncode, json.loads(run.stdout), parse(page)


def status(scan):
    """The verdict words of a scan from the JSON, as the page must say them."""
    if scan.get("not_run"):
        return "not run"
    if scan["samples"]["read_error"]:
        return "read error"
    if scan["failure"]:
        return "error"
    return {"pass": "pass", "fail": "fail"}.get(scan["verdict"]["result"], "not judged")


def check_stands_alone(page):
    root = page.root
    assert page.declarations and page.declarations[0].lower() == "doctype html", page.declarations
    document = next(root.all("html"))
    assert document.attrs.get("lang"), "no lang"
    assert any(m.attrs.get("charset", "").lower() == "utf-8" for m in root.all("meta")), "no UTF-8 charset"
    ids = {n.attrs["id"] for n in root.all() if "id" in n.attrs}
    for node in root.all():
        assert node.tag not in ("script", "link", "img", "iframe", "object", "embed", "base"), node.tag
        for name, value in node.attrs.items():
            assert not name.startswith("on"), "an event handler: " + name
            if name in ("src", "srcset", "action", "poster", "xlink:href"):
                raise AssertionError("%s refers outside: %s=%s" % (node.tag, name, value))
            if name == "href":
                assert value.startswith("#") and value[1:] in ids, "a link to no section of the page: " + value
            if name == "style":
                assert "url(" not in value, value
    for style in root.all("style"):
        assert "url(" not in style.text and "@import" not in style.text, "a style that fetches"


def check_summary_and_sections(page, document):
    root = page.root
    drives = document["drives"]
    title = next(root.all("title")).words()
    assert document["date"] in title, title
    rows = list(root.all("tr", "drive-row"))
    assert len(rows) == len(drives), (len(rows), len(drives))
    for row, drive in zip(rows, drives):
        name = " ".join(("%s %s" % (drive["vendor"], drive["product"])).split())
        assert name in title, (name, title)
        cells = row.words()
        for value in (drive["vendor"], " ".join(drive["product"].split()), drive["revision"],
                      drive["disc"]["type_name"] if drive["disc"] else "none"):
            assert value in cells, (value, cells)
        targets = {a.attrs["href"][1:] for a in row.all("a")}
        assert targets == {"drive-%d" % drive["index"]}, targets
        section = next(n for n in root.all("section") if n.attrs.get("id") == "drive-%d" % drive["index"])
        assert name in next(section.all("h2")).words()
        badges = [b.words() for b in row.all("span", "badge")]
        assert badges == ["%s: %s" % (s["scan"], status(s)) for s in drive["scans"]], (badges, drive["scans"])
        check_section(section, drive)


def check_section(section, drive):
    figures = list(section.all("figure", "chart"))
    ran = [s for s in drive["scans"] if not s.get("not_run") and s["samples"]["read"] > 0]
    assert len(figures) == len(ran), (drive["index"], len(figures), len(ran))
    for figure, scan in zip(figures, ran):
        svg = next(figure.all("svg"))
        caption = next(figure.all("figcaption"))
        assert svg.attrs.get("role") == "img" and svg.attrs.get("aria-labelledby") == caption.attrs["id"]
        text = caption.words()
        assert "verdict " + status(scan) in text, text
        for f in scan["figures"]:
            if f["maximum"] is not None:
                value = "%.2f %s" % (f["maximum"] / f["steps_per_unit"], f["unit"]) if f["unit"] else f["maximum"]
                assert "%s maximum %s at sample %d" % (f["name"], value, f["maximum_at"]) in text, text
    listed = [li.words() for ul in section.all("ul", "failures") for li in ul.all("li")]
    assert len(listed) == len(drive["failures"]), (listed, drive["failures"])
    for words, failure in zip(listed, drive["failures"]):
        assert words.startswith(failure["during"]), (words, failure)
        said = (failure["sense"] or {}).get("text") or failure["outcome"] or failure["error"]
        assert said in words, (said, words)


def main():
    tool = sys.argv[1]
    with tempfile.TemporaryDirectory() as folder:
        # A pass, a read error and a fail on two Plextor drives.
        code, document, page = report(tool, folder, "scans.html", ["--sim-plextor", "CD-R", "--sim-bad-sample", "25"],
                                      ["--scan", "pi", "-n", "20", "--scan", "pif", "-n", "20", "--scan", "cx",
                                       "-n", "20", "--scan", "jb-dvd", "-n", "20"])
        assert code == 3, code  # the rejected read
        statuses = {(d["index"], s["scan"]): status(s) for d in document["drives"] for s in d["scans"]}
        assert statuses[(0, "pi")] == "pass" and statuses[(0, "pif")] == "read error", statuses
        assert statuses[(5, "cx")] == "fail" and statuses[(1, "pi")] == "not run", statuses
        check_stands_alone(page)
        check_summary_and_sections(page, document)

        # A drive with its tray open and one that went away.
        code, document, page = report(tool, folder, "broken.html", ["--sim-open-tray", "1", "--sim-unplug", "2"], [])
        assert code == 3, code
        during = {d["index"]: [f["during"] for f in d["failures"]] for d in document["drives"]}
        assert during[1] == ["TEST UNIT READY"] and during[2] == ["TEST UNIT READY"] and during[0] == [], during
        check_stands_alone(page)
        check_summary_and_sections(page, document)
    print("report page: all checks passed")


if __name__ == "__main__":
    main()
