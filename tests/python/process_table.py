"""The process table as /proc shows it, for tests that check what a call left running."""
import os
import signal


def _stat(pid):
    """(state, process group) of `pid`, or None when it is gone."""
    try:
        with open(f"/proc/{pid}/stat", encoding="utf-8", errors="replace") as f:
            fields = f.read().rsplit(")", 1)[1].split()
    except (OSError, IndexError):
        return None
    return fields[0], int(fields[2])


def running(pid):
    """Whether `pid` is a process that has not ended (a zombie has ended: whoever adopted an
    orphan reaps it, not the test)."""
    stat = _stat(pid)
    return stat is not None and stat[0] != "Z"


def live_group_members(group):
    """The pids of process group `group` that have not ended."""
    members = []
    for name in os.listdir("/proc"):
        if name.isdigit():
            stat = _stat(int(name))
            if stat is not None and stat[1] == group and stat[0] != "Z":
                members.append(int(name))
    return members


def kill_group(group):
    """Ends what a failed test left behind in process group `group`, if anything."""
    if live_group_members(group):
        try:
            os.killpg(group, signal.SIGKILL)
        except (ProcessLookupError, PermissionError):
            pass


# Shell scripts of conditions that hang far longer than any test: each writes its pid (its
# process group's id, when it leads one) to "pid" and the pids of what it started to "others" in
# `{d}`.
HANGING = {
    "exec_sleep": ": > '{d}/others'; echo $$ > '{d}/pid'; exec sleep 1000",
    "background_grandchild": "sleep 1000 & echo $! > '{d}/others'; echo $$ > '{d}/pid'; wait",
}


def hanging_script(name, directory):
    return HANGING[name].replace("{d}", str(directory))


def started_pids(directory):
    """The pid of the hanging script and those of what it started, once all are written."""
    pid = int((directory / "pid").read_text())
    others = [int(line) for line in (directory / "others").read_text().split()]
    return pid, others
