"""The READ(10) figures of a guest step's runs of kelmora_guest_bench, one line
per size: the library, a bare SG_IO loop and sg_pt, and the library's ratios to
the two, medians over the runs with their spread. Fails when a read benchmark
is missing, ended in an error, or was answered by another drive than the one
named.

    read_figures.py "BENCH scsi_debug" "KDEBUG BINDING-CD" RUN.json ...
"""

import json
import statistics
import sys

prefix, drive, paths = sys.argv[1], sys.argv[2], sys.argv[3:]
runs = [{b["name"].split("/")[0]: b for b in json.load(open(path))["benchmarks"]} for path in paths]
for blocks in (16, 64, 128):
    name = "BM_Read10_%dBlocks" % blocks
    results = [run.get(name) for run in runs]
    for path, result in zip(paths, results):
        if result is None or result.get("error_occurred"):
            sys.exit("%s in %s: %s" % (name, path, "missing" if result is None else result.get("error_message")))
        if result.get("label", "").split(";")[0] != drive:
            sys.exit("%s in %s was answered by %r, not %s" % (name, path, result.get("label"), drive))
    median = lambda key: statistics.median(r[key] for r in results)
    spread = lambda key: "%.3f to %.3f" % (min(r[key] for r in results), max(r[key] for r in results))
    if "sgpt_us" in results[0]:
        peer = "sg_pt %.1f us" % median("sgpt_us")
        peer_ratio = "library / sg_pt %.3f (%s; target 1.0)" % (median("ratio_sgpt"), spread("ratio_sgpt"))
    else:
        peer, peer_ratio = "no sg_pt (built without libsgutils2)", "no library / sg_pt"
    print("%s read_10 %d blocks (%d KiB) on %s: library+layer %.1f us, bare SG_IO %.1f us, %s; "
          "library / bare %.3f (%s; target 1.05), %s (medians of %d runs)"
          % (prefix, blocks, blocks * 2, drive, median("library_us"), median("bare_us"), peer,
             median("ratio_bare"), spread("ratio_bare"), peer_ratio, len(runs)))
