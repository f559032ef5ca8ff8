"""Running the console program and collecting mismatches."""

import concurrent.futures
import json
import os
import subprocess
import sys


class Checker:
    def __init__(self, program, verbose=False):
        self.program = os.path.abspath(program)
        self.failures = []
        self.checks = 0
        self.verbose = verbose

    def run(self, args, env=None):
        """(exit status, stdout, stderr) of one invocation."""
        full_env = dict(os.environ)
        # the references use a decimal point and English month names
        full_env["LC_ALL"] = "C"
        if env:
            full_env.update(env)
        p = subprocess.run([self.program] + [str(a) for a in args], capture_output=True,
                           text=True, env=full_env, timeout=120)
        return p.returncode, p.stdout, p.stderr

    def run_many(self, arg_lists, workers=4):
        with concurrent.futures.ThreadPoolExecutor(workers) as pool:
            return list(pool.map(self.run, arg_lists))

    def run_json(self, args):
        rc, out, err = self.run(args)
        if rc != 0:
            return None, rc, err
        return json.loads(out), rc, err

    def expect(self, cond, case, message):
        self.checks += 1
        if not cond:
            self.failures.append("%s: %s" % (case, message))
            if self.verbose:
                print("FAIL %s: %s" % (case, message), file=sys.stderr)
        return cond

    def report(self, title):
        print("%s: %d checks, %d failures" % (title, self.checks, len(self.failures)))
        for f in self.failures[:200]:
            print("  " + f)
        if len(self.failures) > 200:
            print("  ... %d more" % (len(self.failures) - 200))
        return not self.failures


def shell_line(program, args):
    import shlex
    return " ".join(shlex.quote(str(a)) for a in [program] + list(args))
