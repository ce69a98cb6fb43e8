"""The build installed the way a user installs it, for the tools' install tests.

    from installed import install_build, left_behind
    install_build(self, prefix)   # cmake --install of the build into prefix
    ...                           # the installed tools run
    self.assertEqual(left_behind(prefix), [])
"""

import os
import shutil
import subprocess


def install_build(test, prefix):
    """Installs the build folder that BRUMALOG_BUILD_DIR names (ctest sets it)
    into `prefix` with cmake --install; fails `test` (a unittest.TestCase) when
    there is no build folder, no cmake, or the install fails."""
    build = os.environ.get("BRUMALOG_BUILD_DIR")
    test.assertTrue(build, "BRUMALOG_BUILD_DIR names the build folder (ctest sets it)")
    cmake = shutil.which("cmake")
    test.assertTrue(cmake, "cmake is not on PATH")
    done = subprocess.run([cmake, "--install", build, "--prefix", prefix],
                          capture_output=True, timeout=120)
    test.assertEqual(done.returncode, 0, done.stderr)


def left_behind(prefix):
    """What the tools' runs left in the install folder `prefix` that the install
    did not put there: the byte-code caches (__pycache__) in it or in the
    package folder beside the tools, as paths relative to `prefix`. The folder
    is the user's, beside the month files: a run must leave none."""
    found = []
    for folder, names, _ in os.walk(prefix):
        found += [os.path.relpath(os.path.join(folder, n), prefix) for n in names
                  if n == "__pycache__"]
    return sorted(found)
