#!/usr/bin/env python3
"""recipes/qlv_chunks against the runner and the test frame server, without a cluster engine:
its plans, the difference its check names (picture, sample span, sound, duration, a missing
frame), its joins against the linear runs, the placing of an attempt, and finish on a job
folder (a repair that goes back to the clip's start, a chunk whose frame server fails, a repair
that cannot succeed).

  chunks_test.py --runner PATH --fakeavs DIR --tool PATH
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile

FAILURES = []

CLIP = """width 32
height 16
fps 30000 1001
frames 40
seek_drift 8
prop 3-6 _DurationNum int 1001
prop 3-6 _DurationDen int 60000
prop 20 _DurationNum int 1
prop 20 _DurationDen int 5
audio_rate 48000
sample_type int16
channels 2
audio_samples 64064
"""


def expect(condition, message):
    if not condition:
        FAILURES.append(message)
        print("FAILED: " + message)


class Tool:
    def __init__(self, options, work):
        self.options, self.work = options, work
        self.env = dict(os.environ, LD_LIBRARY_PATH=options.fakeavs)
        self.env.pop("QLV_FAKEAVS_FIXTURE", None)

    def script(self, name, text):
        path = os.path.join(self.work, name)
        with open(path, "w", encoding="ascii") as f:
            f.write(text)
        return path

    def runner(self, argv, stdout=None, env=None):
        with open(stdout, "wb") if stdout else open(os.devnull, "wb") as out:
            return subprocess.run([self.options.runner] + argv, stdout=out,
                                  stderr=subprocess.DEVNULL, env=env or self.env).returncode

    def chunks(self, argv, env=None):
        return subprocess.run([sys.executable, self.options.tool] + argv, capture_output=True,
                              text=True, env=env or self.env)


def plan_cases(tool):
    info = os.path.join(tool.work, "info.txt")
    tool.runner(["--info", tool.script("plan.avs", CLIP)], stdout=info)
    starts = tool.script("starts.txt", "# key frames\n16\n\n8\n32 # the last\n")
    past = tool.script("past.txt", "40\n")
    not_a_number = tool.script("bad.txt", "8\n1e3\n")
    rows = [
        (["--chunk-frames", "16"], 0, "0 0 15\n1 16 31\n2 32 39\n"),
        (["--chunk-frames", "40"], 0, "0 0 39\n"),
        (["--chunk-frames", "100"], 0, "0 0 39\n"),
        (["--starts", starts], 0, "0 0 7\n1 8 15\n2 16 31\n3 32 39\n"),
        (["--starts", past], 2, "start frame 40 is past the clip's last frame 39"),
        (["--starts", not_a_number], 2, "not a frame number: '1e3'"),
        (["--chunk-frames", "0"], 2, "--chunk-frames must be above 0"),
    ]
    for argv, status, text in rows:
        got = tool.chunks(["plan"] + argv + [info])
        expect(got.returncode == status and text in (got.stdout + got.stderr),
               f"plan {argv}: status {got.returncode}, {got.stdout + got.stderr!r}; "
               f"expected {status} with {text!r}")


def check_cases(tool):
    """Each row: a chunk of a clip that differs from the reference's in one thing, and the
    words check must name it with."""
    reference = os.path.join(tool.work, "reference.csv")
    tool.runner(["--frame-hashes", reference, "--validate-real", tool.script("ref.avs", CLIP)])
    rows = [
        ("the same frames", CLIP, 8, 15, None, 0, "frames 8 to 15 match"),
        ("a seek off the source's key frames", CLIP, 10, 15, None, 1,
         "frame 10 differs in its picture"),
        ("another rate of sound", CLIP.replace("audio_rate 48000", "audio_rate 44100"), 8, 15,
         None, 1, "frame 8 differs in its sample span: 11772-13244, the reference's 12813-14415"),
        ("other samples", CLIP.replace("int16", "int24"), 8, 15, None, 1,
         "frame 8 differs in its sound (samples 12813-14415)"),
        ("another duration", CLIP + "prop 12 _DurationNum int 1\nprop 12 _DurationDen int 50\n",
         8, 15, None, 1, "frame 12 differs in its duration: 1/50, the reference's 1001/30000"),
        ("a frame short of the range", CLIP, 8, 14, (8, 15), 1,
         "frame 15 is missing (the file ends before it)"),
        ("a frame past the range", CLIP, 8, 16, (8, 15), 1,
         "frame 16 lies past the chunk's last frame 15"),
    ]
    for label, text, first, last, expected_range, status, words in rows:
        chunk = os.path.join(tool.work, "chunk.csv")
        tool.runner(["--range", str(first), str(last), "--frame-hashes", chunk, "--y4m",
                     tool.script("chunk.avs", text)])
        got = tool.chunks(["check", reference, chunk] +
                          [str(v) for v in (expected_range or ())])
        expect(got.returncode == status and got.stdout.strip() == words,
               f"check, {label}: status {got.returncode}, {got.stdout.strip()!r}; expected "
               f"{status}, {words!r}")
    with open(os.path.join(tool.work, "old.csv"), "w", encoding="ascii") as f:
        f.write("frame,xxh3_128\n0,00000000000000000000000000000000\n")
    got = tool.chunks(["check", reference, os.path.join(tool.work, "old.csv")])
    expect(got.returncode == 2 and "is not a frame hashes file" in got.stderr,
           f"check of a file of another header: {got.returncode} {got.stderr!r}")


def read(path):
    with open(path, "rb") as f:
        return f.read()


def join_cases(tool):
    """Y4M parts and timecodes files of three ranges join into the linear runs' files."""
    script = tool.script("join.avs", CLIP)
    linear_y4m = os.path.join(tool.work, "linear.y4m")
    linear_times = os.path.join(tool.work, "linear.times.txt")
    tool.runner(["--timecodes", linear_times, "--y4m", script], stdout=linear_y4m)
    parts, times = [], []
    for first, last in ((0, 7), (8, 23), (24, 39)):  # each on a key frame
        parts.append(os.path.join(tool.work, f"part{first}.y4m"))
        times.append(os.path.join(tool.work, f"part{first}.times.txt"))
        tool.runner(["--range", str(first), str(last), "--timecodes", times[-1], "--y4m",
                     script], stdout=parts[-1])
    whole = os.path.join(tool.work, "whole.y4m")
    got = tool.chunks(["join", "--form", "y4m", whole] + parts)
    expect(got.returncode == 0 and read(whole) == read(linear_y4m),
           f"join --form y4m: status {got.returncode}, the linear run's bytes: "
           f"{got.returncode == 0 and read(whole) == read(linear_y4m)}")
    joined_times = os.path.join(tool.work, "whole.times.txt")
    got = tool.chunks(["join", "--form", "timecodes", joined_times] + times)
    expect(got.returncode == 0 and read(joined_times) == read(linear_times),
           f"join --form timecodes: status {got.returncode}")
    got = tool.chunks(["join", "--form", "y4m", whole, times[0]])
    expect(got.returncode == 2 and "does not start with a YUV4MPEG2 header" in got.stderr,
           f"join of a file that is no Y4M stream: {got.returncode} {got.stderr!r}")


def job_folder(tool, name, split, text=CLIP, form="mkv"):
    out = os.path.join(tool.work, name)
    script = tool.script(name + ".avs", text)
    got = tool.chunks(["prepare", "--runner", tool.options.runner, "--form", form] + split +
                      [script, out])
    expect(got.returncode == 0, f"prepare {name}: {got.stderr}")
    for piece in ("info", "plan", "reference"):
        got = tool.chunks(["job", out, piece])
        expect(got.returncode == 0, f"job {name} {piece}: {got.returncode} {got.stderr}")
    return out


def report(out):
    with open(os.path.join(out, "report.txt"), encoding="utf-8") as f:
        return {int(line.split()[1]): line for line in f.read().splitlines()
                if line.startswith("chunk ")}


def finish_cases(tool):
    # Chunks at 0, 12, 20 and 32, a key frame every 8th: 12 and 20 are off, and 20's repair
    # starts where 12's did; 32 is on. Chunk 3's run fails (its frame server cannot create
    # its environment), so only the join's run gives it.
    out = job_folder(tool, "finish", ["--starts", tool.script("s.txt", "12\n20\n32\n")])
    broken = tool.script("broken.fixture", "create_env fail\n")
    for k in range(3):
        tool.chunks(["job", out, f"chunk-{k}"])
    failed = tool.chunks(["job", out, "chunk-3"], env=dict(tool.env, QLV_FAKEAVS_FIXTURE=broken))
    expect(failed.returncode == 2 and not os.path.exists(os.path.join(out, "parts", "chunk-3")),
           f"a run that ends with 2 places no part: {failed.returncode}")
    got = tool.chunks(["finish", out])
    lines = report(out)
    expected = {
        0: "chunk 0 frames 0-11 matched",
        1: "chunk 1 frames 12-19 repaired: frame 12 differs in its picture",
        2: "chunk 2 frames 20-31 repaired: frame 20 differs in its picture",
        3: "chunk 3 frames 32-39 repaired: no part in place",
    }
    for k, words in expected.items():
        expect(lines.get(k, "").startswith(words), f"finish: {lines.get(k)!r}, not {words!r}")
    expect("rendered again as frames 0-31 with chunks 0 to 1: matched" in lines.get(2, ""),
           f"chunk 2 merged with the repaired piece before it: {lines.get(2)!r}")
    expect("rendered again as frames 0-39 with chunks 0 to 2: matched" in lines.get(3, ""),
           f"chunk 3 merged back to the clip's start: {lines.get(3)!r}")
    expect(got.returncode == 0 and tool.chunks(["outcome", out]).returncode == 0,
           f"finish and outcome: {got.returncode} {got.stderr}")
    linear = os.path.join(tool.work, "finish-linear.mkv")
    linear_times = os.path.join(tool.work, "finish-linear.times.txt")
    tool.runner(["--timecodes", linear_times, "--mkv", os.path.join(tool.work, "finish.avs")],
                stdout=linear)
    expect(read(os.path.join(out, "whole.timecodes.txt")) == read(linear_times),
           "finish: the joined timecodes file is the linear run's")
    # One piece from frame 0 to 39: mkvmerge's copy has the linear run's frames at their times
    # (its SimpleBlocks carry no durations: the fourth field of framemd5 is left out).
    ffmpeg = ["ffmpeg", "-v", "error", "-map", "0:v", "-c", "copy", "-f", "framemd5", "-"]

    def frames_of(path):
        got = subprocess.run(ffmpeg[:3] + ["-i", path] + ffmpeg[3:], capture_output=True,
                             text=True).stdout.splitlines()
        return [[f for i, f in enumerate(line.split(",")) if i != 3]
                for line in got if not line.startswith("#")]

    frames = [frames_of(f) for f in (os.path.join(out, "whole.mkv"), linear)]
    expect(frames[0] and frames[0] == frames[1], "finish: whole.mkv's frames are the linear run's")

    # Every run of the join fails as well: chunk 1's repair goes back to the clip's start, and
    # the job ends without a whole.
    out = job_folder(tool, "hopeless", ["--chunk-frames", "20"])
    tool.chunks(["job", out, "chunk-0"])
    got = tool.chunks(["finish", out], env=dict(tool.env, QLV_FAKEAVS_FIXTURE=broken))
    lines = report(out)
    expect(got.returncode == 1 and lines.get(1, "").startswith("chunk 1 frames 20-39 FAILED: no "
                                                                "part in place"),
           f"a repair that cannot succeed: {got.returncode} {lines.get(1)!r}")
    expect("rendered again as frames 0-39 with chunk 0: the run ended with 2" in lines.get(1, ""),
           f"the failed repair names its run: {lines.get(1)!r}")
    expect(not os.path.exists(os.path.join(out, "whole.mkv")), "a failed job leaves no whole")
    outcome = tool.chunks(["outcome", out])
    expect(outcome.returncode == 1 and "FAILED" in outcome.stderr,
           f"outcome of a failed job: {outcome.returncode} {outcome.stderr!r}")

    # The Y4M form: the sound from its --wav run; the whole the linear run's.
    out = job_folder(tool, "sound", ["--chunk-frames", "16"], form="y4m")
    for piece in ("sound", "chunk-0", "chunk-1", "chunk-2"):
        tool.chunks(["job", out, piece])
    got = tool.chunks(["finish", out])
    linear_wav = os.path.join(tool.work, "sound-linear.wav")
    tool.runner(["--wav", os.path.join(tool.work, "sound.avs")], stdout=linear_wav)
    linear_y4m = os.path.join(tool.work, "sound-linear.y4m")
    tool.runner(["--y4m", os.path.join(tool.work, "sound.avs")], stdout=linear_y4m)
    expect(got.returncode == 0 and read(os.path.join(out, "whole.wav")) == read(linear_wav) and
           read(os.path.join(out, "whole.y4m")) == read(linear_y4m),
           f"form y4m: {got.returncode}, the linear runs' Y4M and WAV")


def placing_cases(tool):
    """Two attempts of one chunk (a requeued task and its twin on a node given up for lost):
    the first to end with 0 is placed, the other kept beside it, and both say so."""
    out = job_folder(tool, "twins", ["--chunk-frames", "40"])
    first = tool.chunks(["job", out, "chunk-0"])
    placed = os.path.join(out, "parts", "chunk-0")
    before = read(os.path.join(placed, "attempt.txt"))
    second = tool.chunks(["job", out, "chunk-0"])
    twins = [e for e in os.listdir(os.path.join(out, "parts")) if e.startswith("chunk-0.attempt-")]
    expect(first.returncode == 0 and second.returncode == 0 and len(twins) == 1,
           f"two attempts: {first.returncode} {second.returncode} {twins}")
    expect(read(os.path.join(placed, "attempt.txt")) == before, "the placed attempt is untouched")
    if twins:
        text = read(os.path.join(out, "parts", twins[0], "attempt.txt")).decode()
        expect("placed=no, another attempt was in place first" in text, text)
    with open(os.path.join(out, "job.json"), encoding="utf-8") as f:
        job = json.load(f)
    expect(job["form"] == "mkv" and job["chunk_frames"] == 40, f"job.json: {job}")
    again = tool.chunks(["prepare", "--chunk-frames", "4", os.path.join(tool.work, "twins.avs"),
                         out])
    expect(again.returncode == 2 and "holds a job already" in again.stderr,
           f"a second prepare of one folder: {again.returncode} {again.stderr!r}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runner", required=True)
    parser.add_argument("--fakeavs", required=True)
    parser.add_argument("--tool", required=True)
    options = parser.parse_args()
    for name in ("runner", "fakeavs", "tool", "recipes"):
        if getattr(options, name, None):
            setattr(options, name, os.path.abspath(getattr(options, name)))
    work = tempfile.mkdtemp(prefix="qlv_chunks_test.")
    tool = Tool(options, work)
    for group in (plan_cases, check_cases, join_cases, finish_cases, placing_cases):
        before = len(FAILURES)
        group(tool)
        print(f"{group.__name__}: {'ok' if len(FAILURES) == before else 'FAILED'}")
    if FAILURES:
        print(f"{len(FAILURES)} failed; work folder kept: {work}")
        return 1
    shutil.rmtree(work)
    return 0


if __name__ == "__main__":
    sys.exit(main())
