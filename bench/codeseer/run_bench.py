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
import statistics
import subprocess
import sys
import tempfile
import time

FILTER_NAMES = ["aztec", "codabar", "code39", "code128", "datamatrix", "ean8", "ean13", "itf", "maxicode",
                "pdf417", "qrcode", "rss14", "rss_expanded", "upca", "upce", "upc_ean_extension"]
REFERENCE_FORMATS = {
    "Aztec": "AZTEC", "Codabar": "CODABAR", "Code39": "CODE_39", "Code128": "CODE_128", "DataBar": "RSS_14",
    "DataBarExpanded": "RSS_EXPANDED", "DataMatrix": "DATA_MATRIX", "EAN-8": "EAN_8", "EAN-13": "EAN_13",
    "ITF": "ITF", "MaxiCode": "MAXICODE", "PDF417": "PDF417", "QRCode": "QR_CODE", "UPC-A": "UPC_A",
    "UPC-E": "UPC_E",
}


def timed(command, repeat):
    """Median wall time in ms over repeat runs, and the last run's result."""
    times = []
    result = None
    for _ in range(repeat):
        start = time.perf_counter()
        result = subprocess.run(command, capture_output=True, text=True, errors="replace")
        times.append((time.perf_counter() - start) * 1000.0)
    return statistics.median(times), result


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

    print(f"{'image':24} {'codes':>5} {'codeseer':>8} {'ZXingReader':>11} {'codeseer ms':>11} "
          f"{'ZXingReader ms':>14}  notes")
    missed_against_reference = 0
    for name, expected, ours, theirs, ms_ours, ms_theirs, note in rows:
        missed = theirs - ours
        missed_against_reference += len(missed)
        extra = f" missed {sorted(missed)}" if missed else ""
        print(f"{name:24} {len(expected):5} {len(ours & expected):8} {len(theirs & expected):11} "
              f"{ms_ours:11.1f} {ms_theirs:14.1f}  {note}{extra}")

    total = sum(len(r[1]) for r in rows)
    ours_total = sum(len(r[1] & r[2]) for r in rows)
    theirs_total = sum(len(r[1] & r[3]) for r in rows)
    mean_ours = statistics.mean(r[4] for r in rows)
    mean_theirs = statistics.mean(r[5] for r in rows)
    print()
    print(f"images: {len(rows)}, codes: {total}")
    print(f"found: codeseer {ours_total}, ZXingReader {theirs_total}; "
          f"codes ZXingReader found and codeseer missed: {missed_against_reference}")
    print(f"mean wall time per image: codeseer {mean_ours:.1f} ms, ZXingReader {mean_theirs:.1f} ms "
          f"(ratio {mean_ours / mean_theirs:.2f})")
    print(f"process start alone (empty file): codeseer {start_codeseer:.1f} ms, ZXingReader {start_reference:.1f} ms")
    work_ours = mean_ours - start_codeseer
    work_theirs = mean_theirs - start_reference
    print(f"mean time per image after process start: codeseer {work_ours:.1f} ms, ZXingReader {work_theirs:.1f} ms "
          f"(ratio {work_ours / work_theirs:.2f})")
    if not args.keep:
        for name in os.listdir(image_dir):
            os.remove(os.path.join(image_dir, name))
        os.rmdir(image_dir)


if __name__ == "__main__":
    main()
