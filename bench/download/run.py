#!/usr/bin/env python3
"""skyrelay-fetch against `curl -o` on files served by nginx on loopback, in one run.

Makes 1 GiB and 4 GiB files of random bytes, serves them with nginx (sendfile, its own throwaway
configuration), and downloads each with both tools in alternation, several times. Every run starts from
nothing (no partial file, no store). For each run it records the wall time, the CPU time (user + system)
and the peak resident memory split into anonymous and file-backed pages (sampled from /proc every 10 ms;
the mapped target file shows as file-backed). Reports the median and the spread (min-max) and the ratio
of the medians, and writes the section "## Download" of docs/benchmarks.md.

    bench/download/run.py --build build-bench [--sizes 1,4] [--runs 5] [--keep-section]

Needs nginx (nginx-light), curl, and skyrelay-fetch built without sanitizers, e.g.
    scripts/build build-bench -DSKYRELAY_BUILD_TESTS=OFF
The big files are removed afterwards.
"""
import argparse
import hashlib
import os
import platform
import resource
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
GIB = 1 << 30


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def start_nginx(folder):
    port = free_port()
    conf = os.path.join(folder, "nginx.conf")
    with open(conf, "w") as out:
        out.write(f"""daemon off; master_process off; worker_processes 1;
pid {folder}/nginx.pid; error_log {folder}/error.log;
events {{ worker_connections 64; }}
http {{
  access_log off; sendfile on; tcp_nopush on;
  client_body_temp_path {folder}/tmp/body; proxy_temp_path {folder}/tmp/proxy;
  fastcgi_temp_path {folder}/tmp/fastcgi; uwsgi_temp_path {folder}/tmp/uwsgi; scgi_temp_path {folder}/tmp/scgi;
  server {{ listen 127.0.0.1:{port}; root {folder}/www; }}
}}
""")
    os.makedirs(os.path.join(folder, "tmp"), exist_ok=True)
    process = subprocess.Popen(["nginx", "-p", folder, "-c", conf, "-e", f"{folder}/error.log"])
    deadline = time.time() + 5
    while time.time() < deadline:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=0.2).close()
            return process, port
        except OSError:
            time.sleep(0.05)
    process.kill()
    sys.exit("nginx did not come up")


def status_kib(pid, key):
    try:
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                if line.startswith(key + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def measure(command):
    """Runs `command`; returns wall seconds, CPU seconds, peak anonymous and file-backed RSS in MiB."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    anon = file_backed = 0
    while process.poll() is None:
        anon = max(anon, status_kib(process.pid, "RssAnon"))
        file_backed = max(file_backed, status_kib(process.pid, "RssFile"))
        time.sleep(0.01)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if process.returncode != 0:
        sys.exit(f"{command[0]} failed ({process.returncode}): {process.stderr.read().decode()}")
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return wall, cpu, anon / 1024, file_backed / 1024


def md5_of(path):
    digest = hashlib.md5()
    with open(path, "rb") as data:
        while True:
            block = data.read(1 << 20)
            if not block:
                return digest.hexdigest()
            digest.update(block)


def spread(values, fmt):
    return f"{fmt(statistics.median(values))} ({fmt(min(values))}–{fmt(max(values))})"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build-bench")
    parser.add_argument("--sizes", default="1,4", help="file sizes in GiB")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--keep-section", action="store_true", help="print, do not write docs/benchmarks.md")
    args = parser.parse_args()

    fetch = os.path.abspath(os.path.join(args.build, "bin", "skyrelay-fetch"))
    if not os.access(fetch, os.X_OK):
        sys.exit(f"{fetch} is missing: scripts/build {args.build} -DSKYRELAY_BUILD_TESTS=OFF")
    sizes = [int(s) for s in args.sizes.split(",")]
    folder = tempfile.mkdtemp(prefix="skyrelay-download-bench.")
    need = 2 * max(sizes) * GIB
    if shutil.disk_usage(folder).free < need + GIB:
        sys.exit(f"needs {need / GIB:.0f} GiB free in {folder}")
    nginx = None
    rows = []
    try:
        www = os.path.join(folder, "www")
        os.makedirs(www)
        nginx, port = start_nginx(folder)
        for size in sizes:
            name = f"{size}g.bin"
            source = os.path.join(www, name)
            subprocess.run(["head", "-c", str(size * GIB), "/dev/urandom"], stdout=open(source, "wb"), check=True)
            expected = md5_of(source)
            url = f"http://127.0.0.1:{port}/{name}"
            target = os.path.join(folder, "out.bin")
            tools = {
                "skyrelay-fetch --md5": [fetch, url, target, "--quiet", "--md5", expected],
                "skyrelay-fetch": [fetch, url, target, "--quiet"],
                "curl -o": ["curl", "-sS", "-f", "-o", target, url],
            }
            results = {tool: [] for tool in tools}
            subprocess.run(["curl", "-sS", "-o", "/dev/null", url], check=True)  # warm nginx's page cache
            for run in range(args.runs):
                for tool, command in tools.items():
                    for leftover in (target, target + ".fdb"):
                        if os.path.exists(leftover):
                            os.remove(leftover)
                    results[tool].append(measure(command))
                    if run == 0 and md5_of(target) != expected:
                        sys.exit(f"{tool} wrote a damaged file")
            os.remove(target)
            os.remove(source)
            rows.append((size, results))
    finally:
        if nginx:
            nginx.terminate()
            nginx.wait()
        shutil.rmtree(folder, ignore_errors=True)

    gbps = lambda size: (lambda wall: size * GIB / wall / 1e9)
    lines = ["## Download", ""]
    cpu_model = "unknown"
    with open("/proc/cpuinfo") as info:
        for line in info:
            if line.startswith("model name"):
                cpu_model = line.split(":", 1)[1].strip()
                break
    lines.append(
        f"`skyrelay-fetch` (the download engine: HEAD, 15 MiB range requests, each written into a shared "
        f"mapping of the pre-sized target; with `--md5` the MD5 is checked afterwards) against `curl -o` "
        f"(one GET, `write()`), both "
        f"fetching a file of random bytes from nginx on 127.0.0.1 (sendfile, file in the page cache). "
        f"{args.runs} runs per tool and size, alternating, each from an empty target. Figures are the median "
        f"and the spread (min–max). Throughput counts the whole run, so with `--md5` the check "
        f"(streaming, about 0.6 GB/s here) is inside it; curl checks nothing. "
        f"Load average at the end of the run: {os.getloadavg()[0]:.1f}. "
        f"Machine: {cpu_model}, {os.cpu_count()} cores shared with other work, Linux {platform.release()}.")
    lines.append("")
    lines.append("| File | Tool | Throughput GB/s | Wall s | CPU s | Peak anonymous RSS MiB | Peak file-backed RSS MiB |")
    lines.append("|---|---|---|---|---|---|---|")
    ratios = []
    for size, results in rows:
        for tool, runs in results.items():
            walls = [r[0] for r in runs]
            lines.append(
                f"| {size} GiB | `{tool}` | {spread([gbps(size)(w) for w in walls], lambda v: f'{v:.2f}')} "
                f"| {spread(walls, lambda v: f'{v:.2f}')} | {spread([r[1] for r in runs], lambda v: f'{v:.2f}')} "
                f"| {spread([r[2] for r in runs], lambda v: f'{v:.0f}')} "
                f"| {spread([r[3] for r in runs], lambda v: f'{v:.0f}')} |")
        curl_median = statistics.median(r[0] for r in results["curl -o"])
        ratios.append((size, curl_median / statistics.median(r[0] for r in results["skyrelay-fetch"]),
                       curl_median / statistics.median(r[0] for r in results["skyrelay-fetch --md5"])))
    lines.append("")
    for size, plain, checked in ratios:
        lines.append(f"- {size} GiB: throughput ratio fetch / curl = {plain:.2f}× without the MD5 check, "
                     f"{checked:.2f}× with it (medians of wall time).")
    lines.append("")
    lines.append("Command (Release build, no sanitizers):")
    lines.append("")
    lines.append("```")
    lines.append("scripts/build build-bench -DSKYRELAY_BUILD_TESTS=OFF")
    lines.append(f"bench/download/run.py --build build-bench --sizes {args.sizes} --runs {args.runs}")
    lines.append("```")
    section = "\n".join(lines) + "\n"
    print(section)
    if args.keep_section:
        return
    doc = os.path.join(SOURCE, "docs", "benchmarks.md")
    text = open(doc).read()
    start = text.find("## Download")
    if start >= 0:
        end = text.find("\n## ", start + 1)
        text = text[:start] + section + (text[end + 1:] if end >= 0 else "")
    else:
        text = text.rstrip("\n") + "\n\n" + section
    open(doc, "w").write(text)


if __name__ == "__main__":
    main()
