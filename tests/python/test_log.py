"""The one-time installation of the log output through set_log_level and init_log. Line format,
filter directives and colours are checked on the installed output by the C++ tests, which can
emit events; here every check runs in a fresh interpreter, since the installation is once per
process."""
import os
import subprocess
import sys
import textwrap

import pytest

import _vesk_core

NOTICE = "ignoring invalid log filter directive '{0}': unknown level '{0}'\n"


def run_child(code, env_extra=None):
    env = {k: v for k, v in os.environ.items() if not k.startswith("VESK_") and k != "NO_COLOR"}
    env["PYTHONPATH"] = os.path.dirname(os.path.abspath(_vesk_core.__file__))
    env.update(env_extra or {})
    child = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], env=env,
                           capture_output=True, text=True, timeout=120)
    assert child.returncode == 0, child.stderr
    assert child.stdout == ""
    return child.stderr


CASES = [
    ("bad_directive_noticed_once", """
        m.set_log_level("loud,info")
        m.set_log_level("louder")
        m.init_log()
        """, NOTICE.format("loud")),
    ("every_bad_directive_noticed", """
        m.set_log_level("loud, vesk_core::runtime=debug ,=info")
        """, NOTICE.format("loud") +
        "ignoring invalid log filter directive '=info': missing target before '='\n"),
    ("init_log_first_wins", """
        assert m.init_log() is None
        assert m.set_log_level("loud") is None
        """, ""),
    ("bad_environment_is_silent", """
        m.init_log()
        """, ""),
    ("concurrent_first_calls_install_once", """
        import threading
        threads = [threading.Thread(target=m.set_log_level, args=("loud",)) for _ in range(8)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        """, NOTICE.format("loud")),
]


@pytest.mark.parametrize("code,stderr", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_first_installation_wins(code, stderr):
    output = run_child("import _vesk_core as m\n" + textwrap.dedent(code),
                       env_extra={"VESK_LOG_LEVEL": "debug,also-bad"})
    assert output == stderr

