"""What the benchmark scripts need from the system, installed when it is missing.

ensure(script, commands, packages) checks each command on the PATH and each Debian package in
dpkg's database. As root it installs whatever is missing with apt-get, without questions, as
scripts/test does; as anyone else it stops at once, naming the packages to install.
"""

import os
import shutil
import subprocess
import sys

# The programs the benchmark builds with, each with the Debian package that brings it.
BUILD_TOOLS = {"cmake": "cmake", "make": "make", "g++": "g++", "gcc": "gcc"}


def package_installed(name):
    try:
        done = subprocess.run(["dpkg-query", "-W", "-f", "${db:Status-Status}", name],
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    except FileNotFoundError:
        # Not a Debian system: the build says what is missing.
        return True
    return done.returncode == 0 and done.stdout == "installed"


def ensure(script, commands, packages):
    """Installs the packages that bring the missing commands (a dict of command to package) and
    the missing Debian packages (a list), or exits naming them."""
    missing = [package for command, package in commands.items() if not shutil.which(command)]
    missing += [package for package in packages if not package_installed(package)]
    missing = list(dict.fromkeys(missing))
    if not missing:
        return
    if os.geteuid() != 0:
        print(f"{script}: Debian packages are missing; as root, run: apt-get install {' '.join(missing)}",
              file=sys.stderr)
        sys.exit(1)
    print(f"== installing {' '.join(missing)}", file=sys.stderr, flush=True)
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    for cmd in (["apt-get", "update", "-qq"],
                ["apt-get", "install", "-y", "-qq", "--no-install-recommends", *missing]):
        if subprocess.run(cmd, env=env, stdout=subprocess.DEVNULL).returncode != 0:
            print(f"{script}: {' '.join(cmd)} failed", file=sys.stderr)
            sys.exit(1)
