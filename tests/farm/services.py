"""The services the chunk recipes' tests run on, brought up on this machine for the test alone:
munged with its own key and socket, slurmctld and three slurmd on their own ports on 127.0.0.1,
and an sshd on three loopback addresses with a throwaway host key and client key. Every file
is in the test's temporary folder; nothing of the machine's own set-up (root's ssh keys, the
system's Slurm, munge or ssh configuration) is read or changed.

Every process the test starts, and every process those leave behind (a daemon's forked
workers, slurmstepd and the jobs it runs), is stopped by its id at the end: the test process
makes itself the child subreaper of its descendants, so that an orphan becomes its child and is
found in /proc by its parent id.
"""

import ctypes
import os
import signal
import socket
import subprocess
import tempfile
import time

PR_SET_CHILD_SUBREAPER = 36
# Folders outside the test's own that a service needed and the machine did not have.
MADE_FOLDERS = []


def remove_made_folders():
    while MADE_FOLDERS:
        try:
            os.rmdir(MADE_FOLDERS.pop())
        except OSError:
            pass


def become_subreaper():
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        raise OSError(ctypes.get_errno(), "prctl(PR_SET_CHILD_SUBREAPER)")


def process_table():
    """{pid: parent pid} of every process /proc shows."""
    table = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", encoding="ascii", errors="replace") as f:
                stat = f.read()
        except OSError:
            continue
        # The command name in parentheses may hold blanks; the fields after it do not.
        table[int(entry)] = int(stat[stat.rindex(")") + 2:].split()[1])
    return table


def descendants(pid, table=None):
    table = process_table() if table is None else table
    found, frontier = [], [pid]
    while frontier:
        parent = frontier.pop()
        for child, ppid in table.items():
            if ppid == parent:
                found.append(child)
                frontier.append(child)
    return found


def environment_of(pid):
    try:
        with open(f"/proc/{pid}/environ", "rb") as f:
            return dict(item.split(b"=", 1) for item in f.read().split(b"\0") if b"=" in item)
    except OSError:
        return {}


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(what, condition, timeout):
    end = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > end:
            raise TimeoutError(f"{what}: not within {timeout} s")
        time.sleep(0.2)


class Processes:
    """What the test started, stopped by id whatever the outcome."""

    def __init__(self):
        self.started = []

    def start(self, name, argv, **kwargs):
        process = subprocess.Popen(argv, stdin=subprocess.DEVNULL, **kwargs)
        self.started.append((name, process))
        return process

    def kill_tree(self, pids):
        for pid in pids:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass

    def stop_all(self):
        stopped = []
        for name, process in reversed(self.started):
            if process.poll() is None:
                process.terminate()
                stopped.append(name)
        for name, process in self.started:
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        # What they left: orphans this process adopted, and their descendants.
        me = os.getpid()
        for _ in range(50):
            table = process_table()
            left = [pid for pid, ppid in table.items() if ppid == me]
            if not left:
                break
            for pid in left:
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            time.sleep(0.1)
            while True:
                try:
                    pid, _ = os.waitpid(-1, os.WNOHANG)
                except ChildProcessError:
                    break
                if pid == 0:
                    break
        return stopped


class Munge:
    def __init__(self, folder, processes):
        self.folder = folder
        key_dir = os.path.join(folder, "munge-key")
        run_dir = os.path.join(folder, "munge-run")
        os.makedirs(key_dir, mode=0o700)
        os.makedirs(run_dir, mode=0o755)
        # munged wants every folder above its socket searchable by all: the test's own are made
        # so (the key's folder stays the owner's alone).
        parent = folder
        while parent != os.path.dirname(parent) and os.stat(parent).st_uid == os.getuid() and \
                parent.startswith(tempfile.gettempdir() + os.sep):
            os.chmod(parent, os.stat(parent).st_mode | 0o755)
            parent = os.path.dirname(parent)
        self.key = os.path.join(key_dir, "munge.key")
        with open(os.open(self.key, os.O_WRONLY | os.O_CREAT, 0o400), "wb") as f:
            f.write(os.urandom(1024))
        self.socket = os.path.join(run_dir, "munge.socket")
        log = open(os.path.join(key_dir, "munged.out"), "ab")
        self.process = processes.start("munged", [
            "munged", "--foreground", "--socket=" + self.socket, "--key-file=" + self.key,
            "--pid-file=" + os.path.join(run_dir, "munged.pid"),
            "--log-file=" + os.path.join(key_dir, "munged.log"),
            "--seed-file=" + os.path.join(key_dir, "munged.seed")], stdout=log, stderr=log)
        def up():
            if self.process.poll() is not None:
                with open(os.path.join(key_dir, "munged.out"), errors="replace") as f:
                    raise RuntimeError(f"munged ended with {self.process.returncode}: {f.read()}")
            return os.path.exists(self.socket)

        wait_for("munged's socket", up, 20)


class SlurmCluster:
    """slurmctld and three slurmd (n1, n2, n3), each slurmd on its own port on 127.0.0.1."""

    NODES = ("n1", "n2", "n3")

    def __init__(self, folder, processes, task_prolog=None, cpus=2):
        self.folder = folder
        self.processes = processes
        os.makedirs(folder)
        self.munge = Munge(os.path.join(folder, "munge"), processes)
        self.conf = os.path.join(folder, "slurm.conf")
        ctld = os.path.join(folder, "ctld")
        os.makedirs(ctld)
        nodes = "".join(
            f"NodeName={n} NodeHostname=localhost NodeAddr=127.0.0.1 Port={free_port()} "
            f"CPUs={cpus} RealMemory=1000 State=UNKNOWN\n" for n in self.NODES)
        prolog = f"TaskProlog={task_prolog}\n" if task_prolog else ""
        with open(self.conf, "w", encoding="ascii") as f:
            f.write(f"""ClusterName=qlvtest
SlurmctldHost=localhost(127.0.0.1)
SlurmctldPort={free_port()}
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket={self.munge.socket}
StateSaveLocation={ctld}
SlurmctldPidFile={ctld}/slurmctld.pid
SlurmctldLogFile={ctld}/slurmctld.log
SlurmdSpoolDir={folder}/spool-%n
SlurmdPidFile={folder}/spool-%n/slurmd.pid
SlurmdLogFile={folder}/slurmd-%n.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
{prolog}JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
SchedulerType=sched/backfill
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
MpiDefault=none
ReturnToService=2
SlurmdTimeout=10
InactiveLimit=0
MinJobAge=600
KillWait=2
{nodes}PartitionName=main Nodes={",".join(self.NODES)} Default=YES MaxTime=INFINITE State=UP
""")
        self.env = dict(os.environ, SLURM_CONF=self.conf)
        log = open(os.path.join(folder, "daemons.log"), "ab")
        self.ctld = processes.start("slurmctld", ["slurmctld", "-D", "-f", self.conf],
                                    env=self.env, stdout=log, stderr=log)
        wait_for("slurmctld", lambda: self.slurm(["scontrol", "ping"]).returncode == 0, 30)
        self.slurmd = {}
        for node in self.NODES:
            # QLV_TEST_NODE marks the node's processes: slurmd's environment is what its
            # slurmstepd processes start with.
            self.slurmd[node] = processes.start(
                "slurmd " + node, ["slurmd", "-D", "-N", node, "-f", self.conf],
                env=dict(self.env, QLV_TEST_NODE=node), stdout=log, stderr=log)
        wait_for("three idle nodes", lambda: self.node_states() == ["idle"] * 3, 60)

    def slurm(self, argv):
        return subprocess.run(argv, env=self.env, capture_output=True, text=True)

    def node_states(self):
        run = self.slurm(["sinfo", "-h", "-N", "-o", "%N %T"])
        states = dict(line.split() for line in run.stdout.splitlines() if line.strip())
        return [states.get(n, "?") for n in self.NODES]

    def lose_node(self, node):
        """The node as if its power went: its slurmd, and the slurmstepd processes it started
        with every job process under them, killed at once."""
        table = process_table()
        doomed = [self.slurmd[node].pid]
        for pid in table:
            if environment_of(pid).get(b"QLV_TEST_NODE") == node.encode() and pid != doomed[0]:
                doomed.append(pid)
        for pid in list(doomed):
            doomed += descendants(pid, table)
        self.processes.kill_tree(sorted(set(doomed)))
        self.slurmd[node].wait()
        return sorted(set(doomed))


class Sshd:
    """An sshd on 127.0.0.1, 127.0.0.2 and 127.0.0.3 that takes the test's client key alone,
    and the client's configuration that trusts its host key alone."""

    ADDRESSES = ("127.0.0.1", "127.0.0.2", "127.0.0.3")

    def __init__(self, folder, processes):
        os.makedirs(folder, mode=0o700)
        self.folder = folder
        host_key = os.path.join(folder, "host_key")
        client_key = os.path.join(folder, "client_key")
        for key in (host_key, client_key):
            subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "qlv test",
                            "-f", key], check=True)
        authorized = os.path.join(folder, "authorized_keys")
        with open(client_key + ".pub", encoding="ascii") as f, \
                open(authorized, "w", encoding="ascii") as out:
            out.write(f.read())
        port = free_port()
        with open(host_key + ".pub", encoding="ascii") as f:
            host_public = " ".join(f.read().split()[:2])
        with open(os.path.join(folder, "known_hosts"), "w", encoding="ascii") as f:
            for address in self.ADDRESSES:
                f.write(f"[{address}]:{port} {host_public}\n")
        config = os.path.join(folder, "sshd_config")
        listen = "".join(f"ListenAddress {a}:{port}\n" for a in self.ADDRESSES)
        with open(config, "w", encoding="ascii") as f:
            # The folder is under /tmp, which StrictModes would refuse for its mode; the keys
            # themselves are the test's alone (0600 in a 0700 folder).
            f.write(f"""{listen}HostKey {host_key}
AuthorizedKeysFile {authorized}
PidFile {folder}/sshd.pid
PermitRootLogin prohibit-password
PubkeyAuthentication yes
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
AllowTcpForwarding no
X11Forwarding no
PrintMotd no
AcceptEnv LANG LC_*
Subsystem sftp internal-sftp
""")
        self.client_config = os.path.join(folder, "ssh_config")
        with open(self.client_config, "w", encoding="ascii") as f:
            f.write(f"""Host *
  User root
  Port {port}
  IdentityFile {client_key}
  IdentitiesOnly yes
  UserKnownHostsFile {folder}/known_hosts
  GlobalKnownHostsFile /dev/null
  StrictHostKeyChecking yes
  BatchMode yes
  ControlMaster no
  LogLevel ERROR
""")
        # sshd refuses to start without its privilege separation folder, which the system's
        # own service makes at boot; made here only where it is missing, and removed after.
        if not os.path.isdir("/run/sshd"):
            os.makedirs("/run/sshd", mode=0o755)
            MADE_FOLDERS.append("/run/sshd")
        log = open(os.path.join(folder, "sshd.log"), "ab")
        self.process = processes.start("sshd", ["/usr/sbin/sshd", "-D", "-e", "-f", config],
                                       stdout=log, stderr=log)
        wait_for("sshd", lambda: all(self.answers(a) for a in self.ADDRESSES), 30)

    def ssh(self):
        return ["ssh", "-F", self.client_config]

    def answers(self, address):
        run = subprocess.run(self.ssh() + [address, "true"], capture_output=True,
                             stdin=subprocess.DEVNULL)
        return run.returncode == 0
