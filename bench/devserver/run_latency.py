#!/usr/bin/env python3
"""Control-plane and runner overhead of a real run on loopback.

Starts nimb-devserver (with its local runner) from a build folder, triggers
a one-step workflow N times and polls the run detail every millisecond:

  trigger -> first step running     (claim, job plan, source, step start)
  last step completed -> run completed   (job report, scheduling)

Usage: bench/devserver/run_latency.py [BUILD_DIR] [RUNS]
Only 127.0.0.1 is contacted; at most RUNS runs, each bounded to 30 s.
"""
import json, os, subprocess, sys, tempfile, time, urllib.request

build = sys.argv[1] if len(sys.argv) > 1 else "build"
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 10
tmp = tempfile.mkdtemp(prefix="nimb-latency-")
repo = os.path.join(tmp, "repo", ".github", "workflows")
os.makedirs(repo)
with open(os.path.join(repo, "one.yml"), "w") as f:
    f.write("name: One\non: workflow_dispatch\njobs:\n  one:\n    runs-on: ubuntu-latest\n"
            "    steps:\n      - run: echo hi\n")
env = dict(os.environ, NIMB_DEV_USER="bench@example.com", NIMB_DEV_PASSWORD="bench-password",
           XDG_STATE_HOME=os.path.join(tmp, "state"))
srv = subprocess.Popen([os.path.join(build, "nimb-devserver"), "--addr", "127.0.0.1", "--port", "0"],
                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env, text=True)
try:
    url = srv.stdout.readline().split()[-1]

    def call(method, path, body=None, token=None):
        req = urllib.request.Request(url + "/api/v1" + path, method=method,
                                     data=None if body is None else json.dumps(body).encode())
        req.add_header("Content-Type", "application/json")
        if token:
            req.add_header("Authorization", "Bearer " + token)
        with urllib.request.urlopen(req, timeout=30) as r:
            return json.loads(r.read() or b"{}")

    token = call("POST", "/auth/token", {"email": "bench@example.com", "password": "bench-password",
                                         "name": "bench", "days": 0})["token"]
    call("POST", "/projects", {"slug": "b", "local_path": os.path.join(tmp, "repo")}, token)
    wf = call("GET", "/projects/b/workflows", token=token)["workflows"][0]["id"]
    starts, ends = [], []
    for _ in range(runs):
        t0 = time.monotonic()
        run = call("POST", f"/projects/b/workflows/{wf}/runs", {}, token)["run"]["id"]
        first = step_done = None
        deadline = t0 + 30
        while time.monotonic() < deadline:
            d = call("GET", "/runs/" + run, token=token)
            now = time.monotonic()
            step = d["jobs"][0]["steps"][-1]
            if first is None and step["status"] != "queued":
                first = now
            if step_done is None and step["status"] == "completed":
                step_done = now
            if d["run"]["status"] == "completed":
                if step_done is None:
                    step_done = now
                ends.append(now - step_done)
                break
            time.sleep(0.001)
        if first is not None:
            starts.append(first - t0)
    def ms(xs):
        xs = sorted(xs)
        return f"median {1000 * xs[len(xs) // 2]:.1f} ms, max {1000 * xs[-1]:.1f} ms"
    print(f"{len(starts)} runs")
    print("trigger -> first step running:", ms(starts))
    print("last step completed -> run completed:", ms(ends))
finally:
    srv.terminate()
    srv.wait(timeout=15)
