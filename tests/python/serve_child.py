"""serve in a child interpreter, for the module's tests: the child's log lines are read as they
come, so that a test waits for an event rather than for a time, and stops serve with SIGINT sent
to the child alone (as kill does), unless it drives a terminal of its own."""
import os
import re
import signal
import subprocess
import sys
import textwrap
import threading
import time

import _vesk_core as m

# Waits are generous: they end early when the event comes, and only a fault makes them run out.
PATIENCE = 120.0
LINE = re.compile(r"^\S+Z +([A-Z]+) (.*)$")


def child_env(home, extra=None):
    env = {k: v for k, v in os.environ.items() if not k.startswith("VESK_")}
    env["PYTHONPATH"] = os.path.dirname(os.path.abspath(m.__file__))
    env["NO_COLOR"] = "1"
    env["HOME"] = str(home)
    env.update(extra or {})
    return env


def serve_script(args, after="", before=""):
    """The child's program: runs `before`, serves with `args` (Python argument text), then prints
    what serve returned and runs `after`."""
    return ("import _vesk_core as m\nm.set_log_level('info')\n" + textwrap.dedent(before) +
            f"print('returned', repr(m.serve({args})), flush=True)\n" + textwrap.dedent(after))


class ServeChild:
    """A child interpreter running `script` in `cwd`; its standard error is collected line by
    line."""

    def __init__(self, cwd, script, env, **popen):
        self.process = subprocess.Popen([sys.executable, "-c", script], cwd=cwd, env=env,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        stdin=subprocess.DEVNULL, text=True, **popen)
        self.lines = []
        self._cv = threading.Condition()
        self._done = False
        self._out = []
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        self._out_reader = threading.Thread(
            target=lambda: self._out.append(self.process.stdout.read()), daemon=True)
        self._out_reader.start()

    def _read(self):
        for line in self.process.stderr:
            with self._cv:
                self.lines.append(line.rstrip("\n"))
                self._cv.notify_all()
        with self._cv:
            self._done = True
            self._cv.notify_all()

    def events(self):
        """(level, text) of each log line so far."""
        with self._cv:
            return self.events_locked()

    def wait_for(self, pattern, count=1):
        """Waits until `count` log lines match `pattern` (a regular expression searched in the
        text after the level); answers the matching lines' texts."""
        expression = re.compile(pattern)
        deadline = time.monotonic() + PATIENCE
        with self._cv:
            while True:
                found = [text for _, text in self.events_locked() if expression.search(text)]
                if len(found) >= count:
                    return found
                if self._done:
                    raise AssertionError(f"serve ended without {pattern!r}:\n" + "\n".join(self.lines))
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError(f"no {pattern!r} in time:\n" + "\n".join(self.lines))
                self._cv.wait(left)

    def events_locked(self):
        return [(f.group(1), f.group(2)) for f in map(LINE.match, self.lines) if f]

    def interrupt(self):
        self.process.send_signal(signal.SIGINT)

    def finish(self):
        """Waits for the child to end; answers its standard output."""
        try:
            self.process.wait(timeout=PATIENCE)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            raise
        self._reader.join()
        self._out_reader.join()
        assert self.process.returncode == 0, "\n".join(self.lines)
        return self._out[0]

    def stop(self):
        """Ctrl-C, then the end; answers the standard output."""
        self.interrupt()
        return self.finish()

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()


def wait_until(predicate, what, patience=PATIENCE):
    """Polls `predicate` until it holds, within `patience` seconds."""
    deadline = time.monotonic() + patience
    while not predicate():
        if time.monotonic() > deadline:
            raise AssertionError(f"{what} did not happen in time")
        time.sleep(0.05)
