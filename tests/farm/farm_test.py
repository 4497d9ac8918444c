#!/usr/bin/env python3
"""The chunk recipes on real engines: recipes/slurm/submit on a three-node Slurm cluster and
recipes/parallel/render with GNU parallel over ssh, both brought up on this machine
(services.py), on a variable-rate clip with sound whose source seeks inexactly (the test frame
server's seek_drift). Each gives a whole file equal to the linear run's: every video packet
(its bytes and its time), every sample, the timecodes file.

On the Slurm cluster, in one submission: chunks that start off the source's key frames are
repaired, one chunk's node is lost while it renders and Slurm's requeue still ends in the same
whole file, and a chunk whose frame server fails in its task alone (the cluster's TaskProlog
gives that task a frame server that cannot create its environment) is repaired by the join.

  farm_test.py --runner PATH --fakeavs DIR --recipes DIR [--work DIR] [--time-file FILE]
                [--only slurm|parallel]

The work folder (a new one under the system's temporary folder unless given) is removed when
the test passes and kept, named, when it fails.

Exits 77 (skipped, with the reason) on a host that cannot start the services: not root, or
without the programs tools/install-deps installs.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

import services

SKIPPED = 77

# 120 frames with their own durations in stretches (thirds of a nanosecond among them), sound,
# and a source that lands beside the frame asked for after a seek, up to its next key frame
# (every 16th). frame_cost is a script argument: the Slurm run makes its frames slow enough
# that a node can be lost while a chunk renders; the other runs take 0.
CLIP = """width 64
height 48
fps 30000 1001
frames 120
format yv12
seek_drift 16
frame_cost ${cost}
prop 10-19 _DurationNum int 1001
prop 10-19 _DurationDen int 60000
prop 30 _DurationNum int 1
prop 30 _DurationDen int 10
prop 50-59 _DurationNum int 1
prop 50-59 _DurationDen int 24
prop 101 _DurationNum int 3
prop 101 _DurationDen int 7
audio_rate 48000
sample_type int16
channels 2
audio_samples 192192
"""
# The environment fixture of the one task whose frame server fails (TaskProlog below).
BROKEN_ENVIRONMENT = "create_env fail\n"
# Rounds of arithmetic a frame: a fifth of a second or so here; the verdicts do not depend on it.
SLOW_COST = 80_000_000
# Video packets whose time or duration lies a nanosecond off the linear run's, named in the
# summary.
NANOSECONDS_OFF = []


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def run(argv, **kwargs):
    return subprocess.run(argv, capture_output=True, **kwargs)


class Clip:
    def __init__(self, options, work):
        self.runner = options.runner
        self.script = os.path.join(work, "clip.avs")
        with open(self.script, "w", encoding="ascii") as f:
            f.write(CLIP)
        self.env = dict(os.environ, LD_LIBRARY_PATH=options.fakeavs)
        self.linear = os.path.join(work, "linear")
        os.makedirs(self.linear)
        for form in ("mkv", "y4m"):
            with open(os.path.join(self.linear, "whole." + form), "wb") as out:
                status = subprocess.run(
                    [self.runner, "--timecodes",
                     os.path.join(self.linear, f"whole.{form}.timecodes.txt"), "--arg", "cost=0",
                     "--" + form, self.script], stdout=out, stderr=subprocess.DEVNULL,
                    env=self.env).returncode
            check(status == 0, f"the linear --{form} run ended with {status}")
        with open(os.path.join(self.linear, "whole.wav"), "wb") as out:
            check(subprocess.run([self.runner, "--arg", "cost=0", "--wav", self.script],
                                 stdout=out, stderr=subprocess.DEVNULL, env=self.env
                                 ).returncode == 0, "the linear --wav run failed")


def packets(path, stream):
    """ffmpeg's line for each packet of the stream, copied, not decoded: its time, duration,
    size and MD5 (the time base is the file's nanosecond)."""
    got = run(["ffmpeg", "-v", "error", "-i", path, "-map", "0:" + stream, "-c", "copy", "-f",
               "framemd5", "-"], text=True)
    check(got.returncode == 0, f"ffmpeg cannot read {path}: {got.stderr}")
    return [line for line in got.stdout.splitlines() if not line.startswith("#")]


def samples(path):
    got = run(["ffmpeg", "-v", "error", "-i", path, "-map", "0:a", "-f", "s16le", "-"])
    check(got.returncode == 0, f"ffmpeg cannot decode the sound of {path}")
    return got.stdout


def same_file(a, b):
    with open(a, "rb") as f, open(b, "rb") as g:
        return f.read() == g.read()


def expect_whole_mkv(clip, out_dir, label):
    whole = os.path.join(out_dir, "whole.mkv")
    linear = os.path.join(clip.linear, "whole.mkv")
    got, want = packets(whole, "v"), packets(linear, "v")
    check(len(got) == len(want) == 120, f"{label}: {len(got)} video packets, {len(want)} linear")
    # Each part's times are rounded to the nanosecond from its own start, and mkvmerge puts
    # a part after the rounded end of the one before: a frame may land 1 ns off the linear
    # run's time for each join before it. Bytes and sizes are the linear run's exactly.
    # mkvmerge writes a track without a default duration as SimpleBlocks, without the blocks'
    # durations: there a frame lasts until the next one's time, which is what is compared.
    starts = pieces_of(out_dir)
    for n, (g, w) in enumerate(zip(got, want)):
        (_, gd, gp, _, gsize, ghash), (_, wd, wp, _, wsize, whash) = (
            [field.strip() for field in line.split(",")] for line in (g, w))
        joins = sum(1 for first in starts[1:] if first <= n)
        off = int(gp) - int(wp)
        check((gsize, ghash) == (wsize, whash) and gd == gp and abs(off) <= joins,
              f"{label}: video packet {n}: {g!r}, the linear run's {w!r}")
        if off:
            NANOSECONDS_OFF.append(f"{label} frame {n} {off:+d} ns")
    got, want = samples(whole), samples(linear)
    check(len(got) == len(want) == 192192 * 4,
          f"{label}: {len(got) // 4} sample frames, the linear run's {len(want) // 4}")
    check(got == want, f"{label}: the samples differ from the linear run's")
    check(same_file(os.path.join(out_dir, "whole.timecodes.txt"),
                    os.path.join(clip.linear, "whole.mkv.timecodes.txt")),
          f"{label}: the joined timecodes file is not the linear run's")


def expect_whole_y4m(clip, out_dir, label):
    for name, linear in (("whole.y4m", "whole.y4m"), ("whole.wav", "whole.wav"),
                         ("whole.timecodes.txt", "whole.y4m.timecodes.txt")):
        check(same_file(os.path.join(out_dir, name), os.path.join(clip.linear, linear)),
              f"{label}: {name} is not the linear run's")


def pieces_of(out_dir):
    """The first frames of the pieces the whole was joined from, from report.txt."""
    with open(os.path.join(out_dir, "report.txt"), encoding="utf-8") as f:
        for line in f:
            if line.startswith("whole: "):
                ranges = line.rstrip("\n").split("joined from frames ")[1].split(", ")
                return [int(r.split("-")[0]) for r in ranges]
    raise Failure(f"{out_dir}/report.txt names no pieces")


def report_lines(out_dir):
    with open(os.path.join(out_dir, "report.txt"), encoding="utf-8") as f:
        text = f.read()
    return {int(line.split()[1]): line for line in text.splitlines() if line.startswith("chunk ")}


def expect_report(out_dir, label, verdicts):
    """verdicts: chunk -> (word, text the line must hold)."""
    lines = report_lines(out_dir)
    check(sorted(lines) == sorted(verdicts), f"{label}: report chunks {sorted(lines)}")
    for k, (word, text) in verdicts.items():
        check(lines[k].split()[4].rstrip(":") == word and text in lines[k],
              f"{label}: chunk {k}: expected {word} with {text!r}: {lines[k]}")
    return lines


def recipe_env(clip, extra=None):
    env = dict(clip.env)
    env.update(extra or {})
    return env


def slurm_case(options, clip, work, processes, times):
    """One submission: a lost node, a chunk whose frame server fails, chunks off key frames."""
    folder = os.path.join(work, "slurm")
    broken = os.path.join(work, "broken-environment.fixture")
    with open(broken, "w", encoding="ascii") as f:
        f.write(BROKEN_ENVIRONMENT)
    prolog = os.path.join(work, "task_prolog")
    failing_task = 4
    with open(prolog, "w", encoding="ascii") as f:
        # TaskProlog's "export" lines go into the task's environment: chunk 4's task, and only
        # it, gets a frame server whose environment cannot be created, on every node.
        f.write(f"""#!/bin/sh
if [ "$SLURM_JOB_NAME" = qlv-chunk ] && [ "$SLURM_ARRAY_TASK_ID" = {failing_task} ]; then
  echo "export QLV_FAKEAVS_FIXTURE={broken}"
fi
""")
    os.chmod(prolog, 0o755)
    started = time.monotonic()
    cluster = services.SlurmCluster(folder, processes, prolog)
    times.append(f"cluster up in {time.monotonic() - started:.1f} s")

    out_dir = os.path.join(work, "slurm-out")
    lost_chunk = 2
    submit_log = open(os.path.join(work, "slurm-submit.log"), "w")
    started = time.monotonic()
    submit = processes.start("submit", [
        os.path.join(options.recipes, "slurm", "submit"), "--chunk-frames", "24",
        "--runner", clip.runner, "--arg", f"cost={SLOW_COST}", "--sbatch-arg=--time=20",
        "--wait", clip.script, out_dir], env=recipe_env(clip, {"SLURM_CONF": cluster.conf}),
        stdout=submit_log, stderr=subprocess.STDOUT)

    # Lose the node of chunk 2 once that chunk has fetched a frame and before it is placed.
    def rendering():
        parts = os.path.join(out_dir, "parts")
        if submit.poll() is not None or os.path.isdir(os.path.join(parts, "chunk-2")):
            raise Failure("chunk 2 ended before its node could be lost: "
                          f"submit status {submit.poll()}")
        for entry in os.listdir(parts) if os.path.isdir(parts) else []:
            if entry.startswith("chunk-2.attempt-"):
                # A progress line past the first frame and before the last.
                with open(os.path.join(parts, entry, "run.log"), errors="replace") as f:
                    done = [int(line.split(",")[1]) for line in f
                            if line.startswith("qlv_render,") and line.count(",") == 5]
                if any(0 < n < 24 for n in done):
                    with open(os.path.join(parts, entry, "attempt.txt")) as f:
                        return f.read()
        return None

    attempt = services.wait_for("chunk 2 rendering", rendering, 240)
    node = attempt.split(" on ")[1].split()[0]
    killed = cluster.lose_node(node)
    lost_at = time.monotonic()
    times.append(f"node {node} lost with chunk {lost_chunk} rendering ({len(killed)} processes)")

    # Slurm marks the node down once it misses its pings (SlurmdTimeout), requeues the task and
    # holds it back until its begin time, which Slurm sets a while ahead on a requeue.
    def requeued():
        job = cluster.slurm(["squeue", "-h", "-n", "qlv-chunk", "-o", "%K %r %S"]).stdout
        for line in job.splitlines():
            task, reason, begin = line.split()
            if task == str(lost_chunk) and reason == "BeginTime":
                return begin
        return None

    services.wait_for("chunk 2 requeued", requeued, 120)
    down_after = time.monotonic() - lost_at
    check(submit.wait(timeout=600) == 0, f"submit --wait failed; see {submit_log.name}")
    requeue_start = None
    for entry in os.listdir(os.path.join(out_dir, "parts")):
        if entry.startswith("chunk-2"):
            with open(os.path.join(out_dir, "parts", entry, "attempt.txt")) as f:
                if "restart 1" in f.read():
                    requeue_start = os.path.getmtime(os.path.join(out_dir, "parts", entry))
    times.append(f"Slurm run {time.monotonic() - started:.0f} s: the lost node's task requeued "
                 f"{down_after:.0f} s after the loss, then held by Slurm's requeue delay")
    expect_whole_mkv(clip, out_dir, "slurm")
    lines = expect_report(out_dir, "slurm", {
        0: ("matched", "restart 0"),
        1: ("repaired", "frame 24 differs in its picture"),
        2: ("matched", "restart 1: status 0 (placed)"),
        3: ("repaired", "frame 72 differs in its picture"),
        4: ("repaired", "no part in place"),
    })
    check("rendered again as frames 0-47 with chunk 0: matched" in lines[1], lines[1])
    check("rendered again as frames 48-95 with chunk 2: matched" in lines[3], lines[3])
    check("status 2" in lines[4] and "with chunks 2 to 3: matched" in lines[4], lines[4])
    check(requeue_start is not None, "no attempt of chunk 2 ran as Slurm's restart 1")


def parallel_case(options, clip, work, processes, times):
    sshd = services.Sshd(os.path.join(work, "ssh"), processes)
    hosts = ",".join(sshd.ADDRESSES)
    # parallel keeps its own files under HOME: the test's folder, not root's.
    home = os.path.join(work, "parallel-home")
    os.makedirs(home)
    env = recipe_env(clip, {"PARALLEL_SSH": " ".join(sshd.ssh()), "HOME": home})
    render = os.path.join(options.recipes, "parallel", "render")
    starts = os.path.join(work, "starts.txt")
    with open(starts, "w", encoding="ascii") as f:
        f.write("# where the chunks start: 20, 40 and 100 are not key frames, 64 is\n"
                "20\n40\n64\n100\n")
    cases = [
        ("parallel mkv", ["--starts", starts], "mkv", {
            0: ("matched", ""),
            1: ("repaired", "rendered again as frames 0-39 with chunk 0: matched"),
            2: ("repaired", "rendered again as frames 0-63 with chunks 0 to 1: matched"),
            3: ("matched", ""),
            4: ("repaired", "rendered again as frames 64-119 with chunk 3: matched"),
        }),
        ("parallel y4m", ["--chunk-frames", "40"], "y4m", {
            0: ("matched", ""),
            1: ("repaired", "rendered again as frames 0-79 with chunk 0: matched"),
            2: ("matched", ""),
        }),
    ]
    for label, split, form, verdicts in cases:
        started = time.monotonic()
        out_dir = os.path.join(work, label.replace(" ", "-"))
        got = run([render, "-S", hosts, *split, "--form", form, "--runner", clip.runner,
                   "--arg", "cost=0", "--env", "LD_LIBRARY_PATH", clip.script, out_dir],
                  env=env, text=True)
        with open(out_dir + ".log", "w") as f:
            f.write(got.stdout + got.stderr)
        check(got.returncode == 0, f"{label}: render ended with {got.returncode}: {got.stderr}")
        if form == "mkv":
            expect_whole_mkv(clip, out_dir, label)
        else:
            expect_whole_y4m(clip, out_dir, label)
        lines = expect_report(out_dir, label, verdicts)
        hosts_used = {h for line in lines.values() for h in sshd.ADDRESSES if h in line}
        check(len(hosts_used) >= 2, f"{label}: the chunks ran on {sorted(hosts_used)} alone")
        times.append(f"{label} {time.monotonic() - started:.0f} s")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runner", required=True)
    parser.add_argument("--fakeavs", required=True)
    parser.add_argument("--recipes", required=True)
    parser.add_argument("--work")
    parser.add_argument("--time-file")
    parser.add_argument("--only", choices=("slurm", "parallel"), help="one engine's cases")
    options = parser.parse_args()
    for name in ("runner", "fakeavs", "tool", "recipes"):
        if getattr(options, name, None):
            setattr(options, name, os.path.abspath(getattr(options, name)))

    needed = ["munged", "slurmctld", "slurmd", "sbatch", "squeue", "scontrol", "sinfo",
              "parallel", "ssh", "ssh-keygen", "/usr/sbin/sshd", "mkvmerge", "ffmpeg"]
    missing = [p for p in needed if shutil.which(p) is None]
    reason = None
    if os.geteuid() != 0:
        reason = "starting munged, slurmctld, slurmd and sshd needs root"
    elif missing:
        reason = f"not installed: {' '.join(missing)} (tools/install-deps installs them)"
    if reason:
        print(f"farm: SKIPPED: {reason}")
        if options.time_file:
            with open(options.time_file, "w") as f:
                f.write(f"farm test: skipped: {reason}\n")
        return SKIPPED

    if options.work:
        shutil.rmtree(options.work, ignore_errors=True)
        os.makedirs(options.work)
    else:
        options.work = tempfile.mkdtemp(prefix="qlv_farm.")
    services.become_subreaper()
    processes = services.Processes()
    times = []
    started = time.monotonic()
    status = 1
    try:
        clip = Clip(options, options.work)
        if options.only in (None, "slurm"):
            slurm_case(options, clip, options.work, processes, times)
        if options.only in (None, "parallel"):
            parallel_case(options, clip, options.work, processes, times)
        status = 0
    except (Failure, TimeoutError, RuntimeError) as e:
        print(f"farm: FAILED: {e}")
    finally:
        processes.stop_all()
        services.remove_made_folders()
    if NANOSECONDS_OFF:
        print(f"farm: {len(NANOSECONDS_OFF)} video packets a nanosecond off the linear run's "
              "(the join's rounding), the first:")
        for line in NANOSECONDS_OFF[:5]:
            print("  " + line)
        times.append(f"{len(NANOSECONDS_OFF)} video packets within 1 ns a join of the linear "
                     "run's times")
    summary = (f"farm test: {time.monotonic() - started:.0f} s "
               f"({'passed' if status == 0 else 'FAILED'}; " + "; ".join(times) + ")")
    print(summary)
    if status == 0:
        shutil.rmtree(options.work, ignore_errors=True)
    else:
        print(f"farm: the work folder is kept: {options.work}")
    if options.time_file:
        with open(options.time_file, "w") as f:
            f.write(summary + "\n")
    return status


if __name__ == "__main__":
    sys.exit(main())
