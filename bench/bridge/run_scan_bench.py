#!/usr/bin/env python3
"""Compares a bridged scan with the same scan run directly: the helper
program (driven by the test host, as its host drives it) scans ten A4 pages
at 300 dpi, 24 bits per pixel, from the virtual DSM, once opening the source
directly and once through its bridge id, which a child helper of the same
architecture serves. Prints the end-to-end time of each scan (from sending
"twain.scan" until "twain.scan_get" shows the task's end) and pages per
second, as medians over the runs.

    bench/bridge/run_scan_bench.py [--build build/x64] [--repeat 3] [--pages 10] [--keep DIR]

Both scans show the source's UI (a hidden scan of a same-architecture
bridged session would be moved back into the helper itself) and use native
transfers. The host polls the task every 20 ms.
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
WINE_RUN = os.path.join(ROOT, "scripts", "wine-run")
WINE_BOOT = os.path.join(ROOT, "scripts", "wine-boot.sh")
A4_300DPI = {"width": 2480, "height": 3508, "bit_depth": 24, "resolution": 300}
POLL_SECONDS = 0.02
TERMINAL = {"completed", "failed", "cancelled"}


def winpath(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class Host:
    """The test host with the helper behind it: one request line, one response."""

    def __init__(self, tree, folder):
        env = {
            "VIRTUAL_TWAIN_SCENARIO": winpath(os.path.join(folder, "scenario.json")),
            "VEXO_TWAIN_WORK_DIR": winpath(os.path.join(folder, "work")),
        }
        command = [WINE_RUN, os.path.join(tree, "tools", "test_host", "test_host.exe")]
        for name, value in env.items():
            command += ["--env", f"{name}={value}"]
        command += ["--timeout-ms", "120000", winpath(os.path.join(folder, "scanmule_x64.exe"))]
        self.process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                         stderr=subprocess.DEVNULL, text=True, bufsize=1)
        self.count = 0

    def request(self, method, params):
        self.count += 1
        line = json.dumps({"id": str(self.count), "method": method, "params": params},
                          separators=(",", ":"))
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()
        while True:
            answer = self.process.stdout.readline()
            if not answer:
                raise RuntimeError(f"{method}: the test host ended")
            if answer.startswith("< "):
                return json.loads(answer[2:])

    def close(self):
        self.process.stdin.close()
        self.process.wait(timeout=60)


def scan_once(tree, folder, source_id, pages_dir):
    """End-to-end seconds of one scan, and its page count."""
    shutil.rmtree(pages_dir, ignore_errors=True)
    host = Host(tree, folder)
    try:
        opened = host.request("twain.open", {"source_id": source_id})
        if opened["code"] != 0:
            raise RuntimeError(f"open {source_id}: {opened}")
        session = opened["data"]["session_id"]
        started = time.perf_counter()
        accepted = host.request("twain.scan", {"session_id": session, "show_ui": True,
                                               "output_dir": winpath(pages_dir)})
        if accepted["code"] != 0:
            raise RuntimeError(f"scan {source_id}: {accepted}")
        task_id = accepted["data"]["task_id"]
        while True:
            task = host.request("twain.scan_get", {"task_id": task_id})["data"]["task"]
            if task["status"] in TERMINAL:
                break
            time.sleep(POLL_SECONDS)
        elapsed = time.perf_counter() - started
        if task["status"] != "completed":
            raise RuntimeError(f"scan {source_id} ended {task['status']}: {task['message']}")
        host.request("twain.close", {"session_id": session})
        return elapsed, task["page_count"]
    finally:
        host.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "x64"))
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--pages", type=int, default=10)
    parser.add_argument("--keep", help="program folder to keep (default: a temporary one)")
    args = parser.parse_args()

    tree = os.path.abspath(args.build)
    folder = os.path.abspath(args.keep) if args.keep else tempfile.mkdtemp(prefix="bridge_bench_")
    os.makedirs(os.path.join(folder, "work"), exist_ok=True)
    shutil.copy(os.path.join(tree, "src", "apps", "scanmule", "scanmule_x64.exe"), folder)
    good = os.path.join(tree, "virtual_twain", "good")
    for name in os.listdir(good):
        shutil.copy(os.path.join(good, name), folder)
    page = dict(A4_300DPI, repeat=args.pages)
    with open(os.path.join(folder, "scenario.json"), "w", encoding="utf-8") as scenario:
        json.dump({"sources": [{"product_name": "A4", "id": 1, "pages": [page]}]}, scenario)
    subprocess.run([WINE_BOOT], check=False)

    routes = [("direct", "twain:A4:1"), ("bridged", "twain-bridge:x64:twain:A4:1")]
    times = {name: [] for name, _ in routes}
    try:
        for run in range(args.repeat):
            for name, source_id in routes:
                elapsed, pages = scan_once(tree, folder, source_id, os.path.join(folder, "pages"))
                if pages != args.pages:
                    raise RuntimeError(f"{name}: {pages} pages instead of {args.pages}")
                times[name].append(elapsed)
                print(f"run {run + 1} {name:8} {elapsed:7.3f} s", file=sys.stderr)
    finally:
        if not args.keep:
            shutil.rmtree(folder, ignore_errors=True)

    megabytes = args.pages * A4_300DPI["width"] * A4_300DPI["height"] * 3 / 1e6
    print(f"{args.pages} pages of {A4_300DPI['width']} x {A4_300DPI['height']} px, 24-bit "
          f"({megabytes:.0f} MB of pixels), native transfers, median of {args.repeat} runs")
    print(f"{'route':8} {'end-to-end s':>13} {'pages/s':>8}")
    median = {name: statistics.median(values) for name, values in times.items()}
    for name, _ in routes:
        print(f"{name:8} {median[name]:13.3f} {args.pages / median[name]:8.2f}")
    ratio = median["bridged"] / median["direct"]
    print(f"bridged / direct: {ratio:.2f} (goal: at most 1.20)")


if __name__ == "__main__":
    main()
