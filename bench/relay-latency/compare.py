#!/usr/bin/env python3
"""The relay's sender designs side by side: latency from hand-over to a complete body at the peer,
CPU, threads, memory and reordering, over plain http and over TLS, at a set of rates.

    bench/relay-latency/compare.py --build build-dir [--rates 30,100,300,1000] [--seconds 5] [--runs 3]
                                   [--designs today,curl,socket]

Starts peer.mjs (node; http and https with a throwaway CA made here by openssl), then runs
relay-sender-compare for every transport x rate x design, `runs` times, interleaved so that
machine noise falls on every design alike. Reports the median of the runs and their spread
(min-max). Needs relay-sender-compare built (every build has the bench targets).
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

HERE = os.path.dirname(os.path.abspath(__file__))


def percentile(values, fraction):
    ordered = sorted(values)
    if not ordered:
        return float("nan")
    return ordered[min(len(ordered) - 1, max(0, int(round(fraction * (len(ordered) - 1)))))]


def make_certificates(folder):
    def run(*arguments):
        subprocess.run(["openssl", *arguments], cwd=folder, check=True, capture_output=True)
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    with open(f"{folder}/server.ext", "w") as ext:
        ext.write("subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
                  "keyUsage=critical,digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n")
    run("req", "-x509", *ec, "-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=Bench CA",
        "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    run("req", *ec, "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=localhost")
    run("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
        "-out", "server.pem", "-days", "2", "-extfile", "server.ext")


def stats(port):
    with urllib.request.urlopen(f"http://127.0.0.1:{port}/stats", timeout=30) as answer:
        return json.loads(answer.read())


def spread(values, form="{:.2f}"):
    values = [v for v in values if v == v]
    if not values:
        return "—"
    middle = form.format(statistics.median(values))
    if len(values) == 1:
        return middle
    return f"{middle} ({form.format(min(values))}–{form.format(max(values))})"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--rates", default="30,100,300,1000")
    parser.add_argument("--seconds", type=float, default=5)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--designs", default="today,curl,socket")
    parser.add_argument("--transports", default="http,https")
    parser.add_argument("--json", help="also write every run here")
    args = parser.parse_args()

    client = os.path.join(os.path.abspath(args.build), "bin", "relay-sender-compare")
    root = tempfile.mkdtemp(prefix="relay-compare.")
    env = dict(os.environ)
    for name in ("home", "data", "config", "runtime"):
        os.makedirs(f"{root}/{name}", mode=0o700)
    env.update(HOME=f"{root}/home", XDG_DATA_HOME=f"{root}/data", XDG_CONFIG_HOME=f"{root}/config",
               XDG_RUNTIME_DIR=f"{root}/runtime", QT_QPA_PLATFORM="offscreen")
    peer = None
    try:
        make_certificates(root)
        peer = subprocess.Popen(["node", f"{HERE}/peer.mjs", "--cert", f"{root}/server.pem", "--key",
                                 f"{root}/server.key", "--ready", f"{root}/ready.json"], stdin=subprocess.PIPE)
        deadline = time.time() + 20
        while not os.path.exists(f"{root}/ready.json") or os.path.getsize(f"{root}/ready.json") == 0:
            if time.time() > deadline:
                sys.exit("compare.py: the peer did not start")
            time.sleep(0.05)
        with open(f"{root}/ready.json") as ready:
            ports = json.load(ready)

        runs = []
        for transport in args.transports.split(","):
            host = "localhost" if transport == "https" else "127.0.0.1"
            url = f"{transport}://{host}:{ports[transport]}/reports"
            for rate in [int(r) for r in args.rates.split(",")]:
                count = max(1, int(rate * args.seconds))
                for run in range(args.runs):
                    for design in args.designs.split(","):
                        stats(ports["http"])  # forget earlier arrivals
                        output = subprocess.run([client, "--design", design, "--url", url, "--ca", f"{root}/ca.pem",
                                                 "--rate", str(rate), "--count", str(count)],
                                                env=env, capture_output=True, text=True, timeout=600)
                        figures = json.loads(output.stdout.strip().splitlines()[-1])
                        time.sleep(0.3)
                        seen = stats(ports["http"])
                        arrivals = seen["arrivals"]
                        latencies = [(a["received_us"] - a["sent_us"]) / 1000.0 for a in arrivals if a["sequence"] > 0]
                        sequences = [a["sequence"] for a in arrivals]
                        busy = count / rate
                        # connections: the sender's, less the one of the /stats request itself
                        figures.update(
                            transport=transport, rate=rate, run=run, arrived=len(arrivals),
                            connections=seen["connections"] - 1, lost=count - len(set(sequences)),
                            reordered=sum(1 for a, b in zip(sequences, sequences[1:]) if b < a),
                            p50_ms=percentile(latencies, 0.5), p99_ms=percentile(latencies, 0.99),
                            max_ms=max(latencies) if latencies else float("nan"),
                            cpu_percent=100.0 * figures["cpu_s"] / busy,
                            cpu_us_per_message=figures["cpu_s"] / count * 1e6)
                        runs.append(figures)
                        print(f"{transport} {rate}/s {design} run {run + 1}: p50 {figures['p50_ms']:.2f} ms, "
                              f"p99 {figures['p99_ms']:.2f} ms, CPU {figures['cpu_percent']:.1f} %, "
                              f"reordered {figures['reordered']}, lost {figures['lost']}", file=sys.stderr, flush=True)

        print(f"{args.runs} runs of {args.seconds:g} s per cell; median (min–max)\n")
        print("| transport | rate/s | design | p50 ms | p99 ms | max ms | CPU % of a core | CPU µs/message "
              "| peak threads | peak RSS MiB | connections | reordered | lost |")
        print("|---|---|---|---|---|---|---|---|---|---|---|---|---|")
        for transport in args.transports.split(","):
            for rate in [int(r) for r in args.rates.split(",")]:
                for design in args.designs.split(","):
                    cell = [r for r in runs if r["transport"] == transport and r["rate"] == rate
                            and r["design"] == design]
                    pick = lambda key: [r[key] for r in cell]
                    print(f"| {transport} | {rate} | {design} | {spread(pick('p50_ms'))} | {spread(pick('p99_ms'))} "
                          f"| {spread(pick('max_ms'), '{:.1f}')} | {spread(pick('cpu_percent'), '{:.1f}')} "
                          f"| {spread(pick('cpu_us_per_message'), '{:.0f}')} "
                          f"| {spread(pick('peak_threads'), '{:.0f}')} "
                          f"| {spread([r['rss_peak_kib'] / 1024 for r in cell], '{:.0f}')} "
                          f"| {spread(pick('connections'), '{:.0f}')} | {sum(pick('reordered'))} "
                          f"| {sum(pick('lost'))} |")
        if args.json:
            with open(args.json, "w") as out:
                json.dump(runs, out, indent=1)
    finally:
        if peer:
            peer.stdin.close()
            peer.terminate()
            peer.wait(10)
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
