#!/usr/bin/env python3
"""kelmora check over the simulated drives, its JUnit report read by
xml.etree and its record log by json: the demo set, a rack of eight drives
with one failing its verdict, one going away mid-scan and one rejecting a
read, house limits good and bad, Ctrl-C in the middle of a run, and one
drive that never answers, against the library built with short waits.

    check_run_test.py TOOL SHORT_WAIT_LIBRARY LIBRARY_SONAME
"""
import json
import os
import pty
import signal
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ElementTree

TOOL, SHORT_WAIT_LIBRARY, LIBRARY_SONAME = sys.argv[1:4]
DIR = tempfile.mkdtemp(prefix="kelmora-check-")
failures = []


def expect(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL: " + what)


def run(*words, timeout=60):
    return subprocess.run([TOOL, "--simulate", *words], capture_output=True, text=True, timeout=timeout)


def path(name):
    return os.path.join(DIR, name)


def read_junit(file):
    """{suite name: {case name: (result, message, text)}}, the counts checked."""
    root = ElementTree.parse(file).getroot()
    expect(root.tag == "testsuites", "the root is testsuites")
    suites, totals = {}, {"tests": 0, "failures": 0, "errors": 0, "skipped": 0}
    for suite in root.findall("testsuite"):
        cases = {}
        for case in suite.findall("testcase"):
            failure, skipped = case.find("failure"), case.find("skipped")
            if failure is not None:
                cases[case.get("name")] = ("failed", failure.get("message"), failure.text or "")
            elif skipped is not None:
                cases[case.get("name")] = ("skipped", skipped.get("message"), "")
            else:
                cases[case.get("name")] = ("passed", None, "")
            expect(float(case.get("time")) >= 0, "a testcase has its time")
        counts = {"tests": len(cases), "failures": sum(r == "failed" for r, _, _ in cases.values()),
                  "errors": 0, "skipped": sum(r == "skipped" for r, _, _ in cases.values())}
        for key, value in counts.items():
            expect(int(suite.get(key)) == value, "%s of suite %s: %s, holds %d" % (key, suite.get("name"),
                                                                                suite.get(key), value))
            totals[key] += value
        profile = [p.get("value") for p in suite.iter("property") if p.get("name") == "profile"]
        cases["profile"] = profile
        suites[suite.get("name")] = cases
    for key, value in totals.items():
        expect(int(root.get(key)) == value, "%s of testsuites: %s, holds %d" % (key, root.get(key), value))
    return suites


def read_records(file):
    with open(file) as f:
        lines = f.read().splitlines()
    return [json.loads(line) for line in lines]


def by_drive(records):
    drives = {}
    for r in records:
        drives.setdefault(r["drive"], []).append(r)
    return drives


def demo_set():
    junit, log = path("demo.xml"), path("demo.ndjson")
    r = run("check", "all", "--scan", "pi", "-n", "40", "--junit", junit, "--ndjson", log)
    expect(r.returncode == 0, "demo set: exit %d, %s" % (r.returncode, r.stderr))
    suites = read_junit(junit)
    expect(len(suites) == 5, "demo set: five suites, not %d" % len(suites))
    plextor = [s for n, s in suites.items() if "PLEXTOR" in n]
    expect(len(plextor) == 1 and plextor[0]["scan pi"][0] == "passed", "demo set: the Plextor drive's scan passed")
    others = [s for n, s in suites.items() if "PLEXTOR" not in n]
    expect(all(s["scan pi"][0] == "skipped" for s in others), "demo set: the other makers' drives skip the scan")
    expect(all(s["profile"] == ["standard"] for s in suites.values()), "demo set: the standard profile named")

    # A drive gone after start-up: its ready check fails with the outcome,
    # the checks after it are listed as not done, the others pass.
    r = run("--sim-unplug", "2", "check", "--scan", "pi", "-n", "5", "--junit", junit)
    expect(r.returncode == 3, "a drive gone: exit 3, not %d" % r.returncode)
    gone = [s for n, s in sorted(read_junit(junit).items())][2]
    expect(gone["ready"][0] == "failed" and "selection time-out" in gone["ready"][1], "a drive gone: not ready")
    expect(all(gone[c][0] == "skipped" for c in ("identified", "speeds", "scan pi")),
           "a drive gone: the later checks listed as not done")
    expect(all("PX716SIM0001" not in n for n in suites), "demo set: the serial number is masked")
    drives = by_drive(read_records(log))
    expect(sorted(drives) == [0, 1, 2, 3, 4], "demo set: records of every drive")
    for index, records in drives.items():
        expect(records[0]["event"] == "found" and records[-1]["event"] == "done",
               "drive %d: found first, done last" % index)
    samples = [r for r in drives[0] if r["event"] == "sample"]
    expect([r["sample"] for r in samples] == list(range(1, 41)), "drive 0: samples 1 to 40 in order")
    expect(all(samples[i]["lba"] < samples[i + 1]["lba"] for i in range(len(samples) - 1)),
           "drive 0: the samples' positions climb")
    verdicts = [r for r in drives[0] if r["event"] == "verdict"]
    expect(len(verdicts) == 1 and verdicts[0]["result"] == "pass", "drive 0: one pass verdict")

    # Drives named one by one, each once however often it is named.
    r = run("check", "-d", "3", "-d", "1", "-d", "serial:DW1640SIM004", "--json")
    document = json.loads(r.stdout)
    expect(r.returncode == 0 and [d["drive"]["index"] for d in document["drives"]] == [3, 1],
           "-d 3 -d 1 -d serial: drives 3 and 1, not %s" % r.stdout[:200])
    r = run("check", "-d", "0", "--scan", "pi", "-n", "5", "--ndjson", "-")
    records = [json.loads(line) for line in r.stdout.splitlines()]
    expect(r.returncode == 0 and records[-1] == {"event": "done", "drive": 0, "outcome": "passed", "exit_code": 0},
           "--ndjson -: standard output holds the records alone")

    r = run("check", "all", "--no-mask-serial", "--json")
    document = json.loads(r.stdout)
    expect(r.returncode == 0 and len(document["drives"]) == 5, "--json: an object per drive")
    expect(document["profile"]["name"] == "standard", "--json: the profile named")
    expect(document["drives"][0]["serial"] == "PX716SIM0001", "--no-mask-serial keeps the serial")


def rack():
    limits = path("limits.json")
    with open(limits, "w") as f:
        f.write('{"profiles": {\n  "customer": {"PI8": 200, "PIF": 3},\n  "strict": {"PI8": 20}\n}}\n')
    junit, log = path("rack.xml"), path("rack.ndjson")
    # Drive 0 rejects its 30th read, drive 5 is gone at its 25th; the
    # customer's limits keep all others passing.
    words = ["--sim-rack", "8", "--sim-bad-sample", "30", "--sim-vanish", "5:25", "check", "--scan", "pi", "-n",
             "60", "--limits", limits, "--profile", "customer", "--junit", junit, "--ndjson", log]
    r = run(*words)
    expect(r.returncode == 3, "rack: a drive failure exits 3, not %d" % r.returncode)
    suites = read_junit(junit)
    expect(len(suites) == 8, "rack: eight suites")
    results = [s["scan pi"] for _, s in sorted(suites.items())]
    expect(results[0][0] == "failed" and "Unrecovered read error" in results[0][1], "rack: drive 0's read error")
    expect(results[5][0] == "failed" and "selection time-out" in results[5][1], "rack: drive 5 went away")
    expect(all(results[i][0] == "passed" for i in (1, 2, 3, 4, 6, 7)), "rack: the others passed")
    expect(all(s["profile"] == ["customer"] for s in suites.values()), "rack: the customer profile named")
    drives = by_drive(read_records(log))
    expect(len([x for x in drives[5] if x["event"] == "sample"]) == 24, "rack: drive 5 gave 24 samples")
    expect(len([x for x in drives[7] if x["event"] == "sample"]) == 60, "rack: drive 7 gave all 60")

    # The strict profile fails every verdict: 6 before 3.
    r = run(*[w if w != "customer" else "strict" for w in words])
    expect(r.returncode == 6, "rack, strict: a fail verdict exits 6, not %d" % r.returncode)
    suites = read_junit(junit)
    failed = [s["scan pi"] for _, s in sorted(suites.items())]
    expect(failed[7][0] == "failed" and "strict" in failed[7][1] and "PI limit 20" in failed[7][2],
           "rack, strict: the failure names the profile and the limit")


def bad_limits():
    cases = [
        ('{"profiles": {"a": {"PI8": 200,\n "PIX": 3}}}', 'line 2, key "PIX"'),
        ('{"profiles": {"a": {"PI8": 200,\n\n "PI8": 3}}}', 'line 3, key "PI8"'),
        ('{"profiles": {"a": {\n"PIF": 2.5}}}', 'line 2, key "PIF"'),
        ('{"profiles": {"a": {"PI8": -1}}}', 'line 1, key "PI8"'),
        ('{"profiles": {"a": {"PI8": 1}}}\nx', "line 2"),
        ('{"limits": {}}', 'key "limits"'),
    ]
    for text, where in cases:
        limits = path("bad.json")
        with open(limits, "w") as f:
            f.write(text)
        r = run("check", "--limits", limits)
        expect(r.returncode == 1 and where in r.stderr, "bad limits %r: exit %d, %s" % (text, r.returncode, r.stderr))
    r = run("check", "--limits", path("limits.json"), "--profile", "nobody")
    expect(r.returncode == 1 and "nobody" in r.stderr, "a profile the file lacks is exit 1")
    r = run("check", "--limits", path("limits.json"))
    expect(r.returncode == 1 and "--profile" in r.stderr, "a file of several profiles needs --profile")


def silent_drive():
    # The tool finds its library by RUNPATH, which LD_LIBRARY_PATH comes
    # before: a folder holding the short-wait build under the library's
    # SONAME puts it in place of the normal one.
    folder = path("short-wait")
    os.mkdir(folder)
    os.symlink(SHORT_WAIT_LIBRARY, os.path.join(folder, LIBRARY_SONAME))
    environment = dict(os.environ, LD_LIBRARY_PATH=folder)
    junit = path("silent.xml")
    words = [TOOL, "--simulate", "--sim-rack", "8", "--sim-silent", "3", "check", "--scan", "pi", "-n", "20",
             "--junit", junit, "--json"]
    try:
        r = subprocess.run(words, capture_output=True, text=True, timeout=30, env=environment)
    except subprocess.TimeoutExpired:
        expect(False, "a silent drive: the run did not end within 30 s")
        return
    expect(r.returncode == 3, "a silent drive: exit 3, not %d, %s" % (r.returncode, r.stderr))
    drives = json.loads(r.stdout)["drives"]
    expect(len(drives) == 8, "a silent drive: eight drives in the document")
    silent = drives[3]
    expect(silent["ready"] is False and "no answer from the ASPI layer" in silent["outcome"],
           "a silent drive: its outcome is the library's no answer, not %r" % silent["outcome"])
    expect(all(d["outcome"] == "passed" and d["exit_code"] == 0 for i, d in enumerate(drives) if i != 3),
           "a silent drive: the others passed")
    expect(all(len(d["scans"]) == 1 for i, d in enumerate(drives) if i != 3), "a silent drive: the others scanned")
    suites = [s for _, s in sorted(read_junit(junit).items())]
    expect(suites[3]["ready"][0] == "failed" and "no answer from the ASPI layer" in suites[3]["ready"][1],
           "a silent drive: its ready check fails with no answer in the JUnit file")
    expect(all(suites[3][c][0] == "skipped" for c in ("identified", "speeds", "scan pi")),
           "a silent drive: its later checks listed as not done")
    expect(all(s["scan pi"][0] == "passed" for i, s in enumerate(suites) if i != 3),
           "a silent drive: the others' scans passed in the JUnit file")


def interrupted():
    junit, log, sim_log = path("stop.xml"), path("stop.ndjson"), path("stop.log")
    child = subprocess.Popen([TOOL, "--simulate", "--sim-rack", "8", "--sim-log", sim_log, "check", "--scan", "pi",
                              "-n", "1000000", "--junit", junit, "--ndjson", log],
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    deadline = time.time() + 30
    while time.time() < deadline:
        if os.path.exists(log) and sum(1 for line in open(log) if '"sample"' in line) > 100:
            break
        time.sleep(0.05)
    child.send_signal(signal.SIGINT)
    try:
        code = child.wait(timeout=30)
    except subprocess.TimeoutExpired:
        child.kill()
        code = None
    expect(code == 130, "Ctrl-C: exit %s" % code)
    suites = read_junit(junit)
    expect(len(suites) == 8 and all(s.get("scan pi", ("",))[0] == "skipped" and "interrupted" in s["scan pi"][1]
                                    for s in suites.values()), "Ctrl-C: every scan shown as interrupted")
    drives = by_drive(read_records(log))
    expect(all(records[-1]["event"] == "done" for records in drives.values()), "Ctrl-C: every drive done")
    # Each drive that had begun its scan ended it.
    begun, ended = {}, {}
    for line in open(sim_log):
        address, cdb = line.split()[0], line.split(":", 3)[-1].split()[:2]
        if cdb == ["EA", "15"]:
            begun[address] = begun.get(address, 0) + 1
        if cdb == ["EA", "17"]:
            ended[address] = ended.get(address, 0) + 1
    expect(begun and begun == ended, "Ctrl-C: scans begun %s, ended %s" % (begun, ended))


def live_lines():
    # On a terminal the five drives' lines are redrawn in place: the cursor
    # goes up five lines each time. Off a terminal no control sequence at all.
    words = [TOOL, "--simulate", "check", "--scan", "pi", "-n", "200"]
    leader, follower = pty.openpty()
    child = subprocess.Popen(words, stdout=follower, stderr=subprocess.DEVNULL)
    os.close(follower)
    seen = b""
    while True:
        try:
            chunk = os.read(leader, 65536)
        except OSError:
            break
        if not chunk:
            break
        seen += chunk
    os.close(leader)
    expect(child.wait(timeout=30) == 0, "on a terminal: exit 0")
    expect(b"\x1b[5A" in seen and b"done: passed" in seen, "on a terminal: the lines are redrawn in place")
    r = subprocess.run(words, capture_output=True, timeout=30)
    expect(b"\x1b" not in r.stdout and r.stdout.count(b": done: passed") == 5,
           "off a terminal: one line per event, no control sequence")


for test in (demo_set, rack, bad_limits, silent_drive, interrupted, live_lines):
    test()
sys.exit(1 if failures else 0)
