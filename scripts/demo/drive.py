"""Plays the demo's conversation with the TWAIN helper through the test host.

    drive.py JOURNAL -- TEST_HOST_COMMAND...

Starts the test host (which starts the helper), sends one request at a time
and prints each request and response, polls every scan with twain.scan_get
until it ends, and checks each answer the next step depends on. Then it
prints the TWAIN calls of the virtual DSMs' journal with the process and
architecture that made each, and checks that the bridged scan's pages were
transferred by an x86 process. Exits 1 naming the step that failed.
"""

import json
import signal
import subprocess
import sys
import time

SCAN_BOUND_S = 300
POLL_PAUSE_S = 0.5
TERMINAL = ("completed", "failed", "cancelled")


class StepFailed(Exception):
    pass


class Helper:
    def __init__(self, command):
        self.process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                         text=True, encoding="utf-8", bufsize=1)
        self.next_id = 1

    def request(self, step, method, params):
        line = json.dumps({"id": str(self.next_id), "method": method, "params": params},
                          separators=(",", ":"))
        self.next_id += 1
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()
        while True:
            out = self.process.stdout.readline()
            if not out:
                raise StepFailed(f"{step}: the test host ended without answering {method}")
            print(out.rstrip("\n"), flush=True)
            if out.startswith("< "):
                return json.loads(out[2:])

    def expect(self, step, method, params, code=0):
        response = self.request(step, method, params)
        if response.get("code") != code:
            raise StepFailed(f"{step}: {method} answered {response.get('code')} "
                             f"\"{response.get('message', '')}\", expected {code}")
        return response.get("data", {})

    def finish(self):
        self.process.stdin.close()
        for out in self.process.stdout:
            print(out.rstrip("\n"), flush=True)
        return self.process.wait()


def scan_to_end(helper, step, session_id):
    task_id = helper.expect(step + ", starting the scan", "twain.scan",
                            {"session_id": session_id, "transfer_mechanism": "native"})["task_id"]
    deadline = time.monotonic() + SCAN_BOUND_S
    while True:
        task = helper.expect(step + ", polling the scan", "twain.scan_get",
                             {"task_id": task_id}).get("task", {})
        status = task.get("status")
        if status in TERMINAL:
            break
        if time.monotonic() > deadline:
            raise StepFailed(f"{step}: scan {task_id} still \"{status}\" after {SCAN_BOUND_S} s")
        time.sleep(POLL_PAUSE_S)
    if status != "completed":
        raise StepFailed(f"{step}: scan {task_id} ended \"{status}\": {task.get('message', '')}")
    return task


def converse(helper):
    helper.expect("status", "twain.status", {})
    listed = helper.expect("listing", "twain.list", {"refresh": True})
    ids = [source.get("source_id") for source in listed.get("sources", [])]
    for wanted in ("twain:Flatbed-2400:1", "twain:Sheetfeed-60:2"):
        if wanted not in ids:
            raise StepFailed(f"listing: {wanted} not listed (listed: {ids})")

    step = "direct scan of twain:Flatbed-2400:1"
    session = helper.expect(step + ", opening", "twain.open",
                            {"source_id": "twain:Flatbed-2400:1"})["session_id"]
    helper.expect(step + ", setting the resolution", "twain.set_capabilities",
                  {"session_id": session, "capabilities": [{"name": "resolution_x", "value": 300}]})
    scan_to_end(helper, step, session)
    helper.expect(step + ", closing", "twain.close", {"session_id": session})

    step = "bridged scan of twain-bridge:x86:twain:Sheetfeed-60:2"
    session = helper.expect(step + ", opening", "twain.open",
                            {"source_id": "twain-bridge:x86:twain:Sheetfeed-60:2"})["session_id"]
    scan_to_end(helper, step, session)
    helper.expect(step + ", closing", "twain.close", {"session_id": session})

    helper.expect("an unknown method", "twain.frobnicate", {}, code=1002)


def show_journal(path):
    print("== TWAIN calls, and which process made them (from the virtual DSMs' journal)")
    x86_transfers = 0
    with open(path, encoding="utf-8") as journal:
        for line in journal:
            call = json.loads(line)
            if call.get("kind") != "call" or call.get("dat") == "DAT_EVENT":
                continue
            print(f'  [{call["arch"]} pid {call["pid"]}] {call["dg"]}/{call["dat"]}/{call["msg"]}'
                  f' -> {call.get("dest") or "DSM"}: {call["rc"]}')
            if call["arch"] == "x86" and call["dat"] == "DAT_IMAGENATIVEXFER":
                x86_transfers += 1
    if x86_transfers == 0:
        raise StepFailed("bridged scan: no page was transferred by an x86 process")
    print(f"== the bridged scan's {x86_transfers} page transfers were made by an x86 process")


def main():
    # Ctrl-C (the demo passes it on) ends the exchange as TERM does, without
    # a traceback: the demo says that it was stopped.
    signal.signal(signal.SIGINT, signal.SIG_DFL)
    journal = sys.argv[1]
    command = sys.argv[sys.argv.index("--") + 1:]
    helper = Helper(command)
    try:
        converse(helper)
    except StepFailed as failure:
        helper.finish()
        print(f"== demo failed: {failure}", flush=True)
        return 1
    code = helper.finish()
    print(f"== helper exit code: {code}")
    try:
        if code != 0:
            raise StepFailed(f"ending: the test host exited with {code}")
        show_journal(journal)
    except (StepFailed, OSError) as failure:
        print(f"== demo failed: {failure}", flush=True)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
