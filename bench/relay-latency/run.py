#!/usr/bin/env python3
"""Signal-to-POST latency, CPU, threads and memory of the real relay.

Starts the development stack (tools/devstack), signs its demo account in, starts skyrelayapp on a
private session bus with its own data folders, and drives it with relay-latency-sender at each rate.
The traffic service stamps every POST when its body is complete ("received_us"); the sender stamps
every message as it hands it to the bus ("sent_us"), so arrival minus sending is the time from the
plug-in's signal to the POST reaching the service, through the relay.

    bench/relay-latency/run.py --build build-dir [--seconds 20] [--rates 30,100,300]

Needs node with `npm ci --prefix tools/devstack`, dbus-run-session, and skyrelayapp plus
relay-latency-sender built (every build has the bench targets).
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
import urllib.request

SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
TICKS = os.sysconf("SC_CLK_TCK")


def percentile(values, fraction):
    ordered = sorted(values)
    if not ordered:
        return float("nan")
    index = min(len(ordered) - 1, max(0, int(round(fraction * (len(ordered) - 1)))))
    return ordered[index]


def http(url, body=None):
    data = None if body is None else json.dumps(body).encode()
    request = urllib.request.Request(url, data=data, method="GET" if body is None else "POST",
                                     headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(request, timeout=30) as answer:
        return json.loads(answer.read() or b"null")


def proc_status(pid):
    fields = {}
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            key, _, value = line.partition(":")
            fields[key] = value.strip()
    return int(fields["Threads"]), int(fields["VmRSS"].split()[0])


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as stat:
        parts = stat.read().rsplit(")", 1)[1].split()
    return (int(parts[11]) + int(parts[12])) / TICKS  # utime, stime


def wait_for(predicate, seconds, what):
    deadline = time.time() + seconds
    while time.time() < deadline:
        if predicate():
            return
        time.sleep(0.05)
    sys.exit(f"run.py: timed out waiting for {what}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True, help="CMake build folder (bin/skyrelayapp)")
    parser.add_argument("--sender", help="relay-latency-sender (default: BUILD/bin/relay-latency-sender)")
    parser.add_argument("--seconds", type=int, default=20)
    parser.add_argument("--rates", default="30,100,300")
    parser.add_argument("--repeat-rate", type=int, default=100)
    parser.add_argument("--repeat-seconds", type=int, default=60)
    parser.add_argument("--idle-seconds", type=int, default=10)
    parser.add_argument("--json", help="also write the figures here")
    args = parser.parse_args()

    if os.environ.get("RELAY_LATENCY_BUS") != "private":
        # A private session bus, so the relay and the sender meet nobody else's.
        env = dict(os.environ, RELAY_LATENCY_BUS="private")
        os.execvpe("dbus-run-session", ["dbus-run-session", "--", sys.executable] + sys.argv, env)

    build = os.path.abspath(args.build)
    relay_program = os.path.join(build, "bin", "skyrelayapp")
    sender = os.path.abspath(args.sender or os.path.join(build, "bin", "relay-latency-sender"))
    root = tempfile.mkdtemp(prefix="relay-latency.")
    env = dict(os.environ)
    for name in ("home", "data", "config", "runtime"):
        os.makedirs(os.path.join(root, name), mode=0o700)
    env.update(HOME=f"{root}/home", XDG_DATA_HOME=f"{root}/data", XDG_CONFIG_HOME=f"{root}/config",
               XDG_RUNTIME_DIR=f"{root}/runtime", QT_QPA_PLATFORM="offscreen", BROWSER="true")
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)

    stack_out = open(f"{root}/devstack.log", "wb")
    stack = subprocess.Popen(["node", f"{SOURCE}/tools/devstack/devstack.mjs", "--data-dir", f"{root}/data",
                              "--ready-file", f"{root}/ready.json", "--quiet", "--exit-on-stdin-close"],
                             stdin=subprocess.PIPE, stdout=stack_out, stderr=subprocess.DEVNULL, env=env)
    relay = None
    try:
        wait_for(lambda: os.path.exists(f"{root}/ready.json"), 30, "the development stack")
        with open(f"{root}/ready.json") as ready_file:
            ready = json.load(ready_file)
        control = ready["control"]
        tokens = json.loads(subprocess.run(["node", f"{SOURCE}/tests/support/sign-in.mjs", f"{root}/ready.json"],
                                           check=True, capture_output=True, env=env).stdout)

        charts = f"{root}/data/Orvane/Charts"
        open(f"{charts}/.first", "w").close()
        with open(f"{charts}/.settings", "w") as settings:
            settings.write(f"[user]\ntoken={tokens['access_token']}\nrefresh_token={tokens['refresh_token']}\n")

        relay = subprocess.Popen([relay_program, "--silent"], env=env, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
        # Ready once the version check (asked right after the first online probe) has reached the stack.
        wait_for(lambda: b"web: version query" in open(f"{root}/devstack.log", "rb").read(), 30, "the relay")
        time.sleep(2)
        print(f"relay pid {relay.pid}", file=sys.stderr, flush=True)

        threads0, rss0 = proc_status(relay.pid)
        # What the relay spends doing nothing (probe timer, event loops), to tell the sends' own cost.
        idle_cpu, idle_wall = cpu_seconds(relay.pid), time.time()
        time.sleep(args.idle_seconds)
        idle_rate = (cpu_seconds(relay.pid) - idle_cpu) / (time.time() - idle_wall)
        results = []
        first = 1
        scenarios = [(int(rate), args.seconds, False) for rate in args.rates.split(",")]
        scenarios.append((args.repeat_rate, args.repeat_seconds, True))
        for rate, seconds, repeat in scenarios:
            http(f"{control}/control/reset", {})
            cpu_before = cpu_seconds(relay.pid)
            wall_before = time.time()
            command = [sender, "--rate", str(rate), "--seconds", str(seconds), "--first", str(first)]
            if repeat:
                command.append("--repeat")
            run = subprocess.Popen(command, env=env, stdout=subprocess.PIPE)
            peak_threads, peak_rss, rss_samples = 0, 0, []
            while run.poll() is None:
                threads, rss = proc_status(relay.pid)
                peak_threads, peak_rss = max(peak_threads, threads), max(peak_rss, rss)
                rss_samples.append(rss)
                time.sleep(0.05)
            sent = int(run.stdout.read() or 0)
            expected = 1 + (seconds - 1) // 25 if repeat else sent
            # The last sends finish within a moment; wait until the count settles.
            deadline, count = time.time() + 15, -1
            while time.time() < deadline:
                now = len(http(f"{control}/control/reports"))
                if now == count and now >= expected:
                    break
                count = now
                time.sleep(0.5)
            wall = time.time() - wall_before
            cpu = cpu_seconds(relay.pid) - cpu_before
            threads_after, rss_after = proc_status(relay.pid)
            reports = http(f"{control}/control/reports")
            sequences = [entry["report"]["sequence"] for entry in reports]
            latencies = [(entry["received_us"] - entry["report"]["sent_us"]) / 1000.0 for entry in reports]
            reordered = sum(1 for a, b in zip(sequences, sequences[1:]) if b < a)
            results.append({
                "rate": rate, "seconds": seconds, "repeat": repeat, "sent": sent, "posted": len(reports),
                "expected": expected, "lost": expected - len(set(sequences)) if not repeat else None,
                "reordered": reordered,
                "p50_ms": percentile(latencies, 0.50), "p99_ms": percentile(latencies, 0.99),
                "max_ms": max(latencies) if latencies else float("nan"),
                "over_30ms": sum(1 for value in latencies if value > 30),
                "cpu_us_per_message": cpu / sent * 1e6 if sent else float("nan"),
                "cpu_us_per_message_over_idle": (cpu - idle_rate * wall) / sent * 1e6 if sent else float("nan"),
                "cpu_percent": 100.0 * cpu / wall,
                "peak_threads": peak_threads, "threads_after": threads_after,
                "rss_start_kib": rss_samples[0] if rss_samples else rss_after,
                "rss_peak_kib": peak_rss, "rss_after_kib": rss_after,
                "rss_each_second_kib": rss_samples[::20],
            })
            first += sent + 1

        threads1, rss1 = proc_status(relay.pid)
        print(f"relay at start: {threads0} threads, {rss0} KiB; at the end: {threads1} threads, {rss1} KiB; "
              f"idle: {100 * idle_rate:.2f} % of a core")
        print("| rate/s | messages | POSTs | lost | reordered | p50 | p99 | max | >30 ms | CPU/message (over idle) "
              "| CPU of a core | peak threads | RSS start → peak → after |")
        print("|---|---|---|---|---|---|---|---|---|---|---|---|---|")
        for r in results:
            label = f"{r['rate']} (repeats)" if r["repeat"] else str(r["rate"])
            lost = "—" if r["lost"] is None else r["lost"]
            print(f"| {label} | {r['sent']} | {r['posted']} (expected {r['expected']}) | {lost} | {r['reordered']} "
                  f"| {r['p50_ms']:.2f} ms | {r['p99_ms']:.2f} ms | {r['max_ms']:.2f} ms | {r['over_30ms']} "
                  f"| {r['cpu_us_per_message']:.0f} µs ({r['cpu_us_per_message_over_idle']:.0f} µs) "
                  f"| {r['cpu_percent']:.1f} % | {r['peak_threads']} "
                  f"| {r['rss_start_kib'] / 1024:.1f} → {r['rss_peak_kib'] / 1024:.1f} → {r['rss_after_kib'] / 1024:.1f} MiB |")
        if args.json:
            with open(args.json, "w") as out:
                json.dump({"start": [threads0, rss0], "end": [threads1, rss1], "idle_cpu_percent": 100 * idle_rate,
                           "runs": results}, out, indent=2)
    finally:
        if relay:
            relay.terminate()
            relay.wait(10)
        stack.terminate()
        stack.wait(10)
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
