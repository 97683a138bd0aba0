#!/usr/bin/env python3
"""Compares codeseer with zxing-cpp's own reader (ZXingReader) on a generated
image set: the codes each finds and the wall time per image, one process per
image for both (as codeseer is used).

    bench/codeseer/run_bench.py [--build build/native] [--repeat 5] [--keep DIR]

Both readers are asked for the same formats: every format that codeseer's
filter can select.
"""
import argparse
import json
import os
import resource
import statistics
import subprocess
import sys
import tempfile
import time
from collections import namedtuple

Timing = namedtuple("Timing", "wall cpu")

FILTER_NAMES = ["aztec", "codabar", "code39", "code128", "datamatrix", "ean8", "ean13", "itf", "maxicode",
                "pdf417", "qrcode", "rss14", "rss_expanded", "upca", "upce", "upc_ean_extension"]
REFERENCE_FORMATS = {
    "Aztec": "AZTEC", "Codabar": "CODABAR", "Code39": "CODE_39", "Code128": "CODE_128", "DataBar": "RSS_14",
    "DataBarExpanded": "RSS_EXPANDED", "DataMatrix": "DATA_MATRIX", "EAN-8": "EAN_8", "EAN-13": "EAN_13",
    "ITF": "ITF", "MaxiCode": "MAXICODE", "PDF417": "PDF417", "QRCode": "QR_CODE", "UPC-A": "UPC_A",
    "UPC-E": "UPC_E",
}


def children_cpu_seconds():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def timed(command, repeat):
    """Median wall and processor (user + system) time in ms over repeat runs,
    and the last run's result."""
    wall, cpu = [], []
    result = None
    for _ in range(repeat):
        cpu_start = children_cpu_seconds()
        start = time.perf_counter()
        result = subprocess.run(command, capture_output=True, text=True, errors="replace")
        wall.append((time.perf_counter() - start) * 1000.0)
        cpu.append((children_cpu_seconds() - cpu_start) * 1000.0)
    return Timing(statistics.median(wall), statistics.median(cpu)), result


def codeseer_codes(result):
    try:
        answer = json.loads(result.stdout)
    except json.JSONDecodeError:
        return set(), "bad output"
    records = answer.get("barcodes", [answer] if answer.get("detected") else [])
    return {(r["format_name"], r["text"]) for r in records}, ""


def reference_codes(result):
    found = set()
    for line in result.stdout.splitlines():
        # "<file> <Format> "<text>"" per code, "<file> None" without one.
        parts = line.split(" ", 2)
        if len(parts) == 3 and parts[1] in REFERENCE_FORMATS:
            found.add((REFERENCE_FORMATS[parts[1]], parts[2][1:-1]))
    note = "crashed" if result.returncode < 0 or "Assertion" in result.stderr else ""
    return found, note


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build/native", help="the native build tree")
    parser.add_argument("--repeat", type=int, default=5, help="runs per image and reader (median taken)")
    parser.add_argument("--keep", help="write the images here and keep them")
    args = parser.parse_args()

    codeseer = os.path.join(args.build, "src/apps/codeseer/codeseer")
    imagegen = os.path.join(args.build, "tests/apps/codeseer/imagegen/codeseer_imagegen")
    for program in (codeseer, imagegen):
        if not os.access(program, os.X_OK):
            sys.exit(f"missing {program}: build the native tree first")

    image_dir = args.keep or tempfile.mkdtemp(prefix="codeseer-bench-")
    subprocess.run([imagegen, image_dir], check=True)
    with open(os.path.join(image_dir, "manifest.json"), encoding="utf-8") as manifest_file:
        manifest = json.load(manifest_file)

    format_hex = json.dumps({"detect_type": FILTER_NAMES}).encode().hex()
    reference_format = ",".join(REFERENCE_FORMATS)

    # Process start alone: an empty file ends both programs before any work.
    empty = os.path.join(image_dir, "empty.bin")
    open(empty, "wb").close()
    start_codeseer, _ = timed([codeseer, "--image", empty], args.repeat)
    start_reference, _ = timed(["ZXingReader", empty], args.repeat)

    rows = []
    for entry in manifest:
        path = os.path.join(image_dir, entry["file"])
        expected = {(c["format_name"], c["text"]) for c in entry["codes"]}
        ms_codeseer, result = timed([codeseer, "--image", path, "--format-hex", format_hex], args.repeat)
        found_codeseer, note_codeseer = codeseer_codes(result)
        ms_reference, result = timed(["ZXingReader", "-1", "-format", reference_format, path], args.repeat)
        found_reference, note_reference = reference_codes(result)
        rows.append((entry["file"], expected, found_codeseer, found_reference, ms_codeseer, ms_reference,
                     " ".join(n for n in (note_codeseer, "reference " + note_reference if note_reference else "") if n)))

    print(f"{'image':24} {'codes':>5} {'found':>5} {'ref found':>9} {'wall ms':>8} {'ref wall':>8} "
          f"{'cpu ms':>7} {'ref cpu':>7}  notes")
    missed_against_reference = 0
    for name, expected, ours, theirs, t_ours, t_theirs, note in rows:
        missed = theirs - ours
        missed_against_reference += len(missed)
        extra = f" missed {sorted(missed)}" if missed else ""
        print(f"{name:24} {len(expected):5} {len(ours & expected):5} {len(theirs & expected):9} "
              f"{t_ours.wall:8.1f} {t_theirs.wall:8.1f} {t_ours.cpu:7.1f} {t_theirs.cpu:7.1f}  {note}{extra}")

    total = sum(len(r[1]) for r in rows)
    ours_total = sum(len(r[1] & r[2]) for r in rows)
    theirs_total = sum(len(r[1] & r[3]) for r in rows)
    print()
    print(f"images: {len(rows)}, codes: {total}")
    print(f"found: codeseer {ours_total}, ZXingReader {theirs_total}; "
          f"codes ZXingReader found and codeseer missed: {missed_against_reference}")
    for kind in ("wall", "cpu"):
        ours_mean = statistics.mean(getattr(r[4], kind) for r in rows)
        theirs_mean = statistics.mean(getattr(r[5], kind) for r in rows)
        ours_start, theirs_start = getattr(start_codeseer, kind), getattr(start_reference, kind)
        print(f"{kind} time per image (mean): codeseer {ours_mean:.1f} ms, ZXingReader {theirs_mean:.1f} ms "
              f"(ratio {ours_mean / theirs_mean:.2f}); process start alone: codeseer {ours_start:.1f} ms, "
              f"ZXingReader {theirs_start:.1f} ms; after process start: codeseer {ours_mean - ours_start:.1f} ms, "
              f"ZXingReader {theirs_mean - theirs_start:.1f} ms "
              f"(ratio {(ours_mean - ours_start) / (theirs_mean - theirs_start):.2f})")
    if not args.keep:
        for name in os.listdir(image_dir):
            os.remove(os.path.join(image_dir, name))
        os.rmdir(image_dir)


if __name__ == "__main__":
    main()
