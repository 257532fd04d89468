"""Saving the configuration on a machine that misbehaves: saves killed at random moments, saves
racing each other, a full and a read-only file system; the files a save meets: symbolic links,
another user's file, read-only files and folders, and the temporary files of saves that were
killed; and a configuration that is no small regular file at all.

Every save here is `workspace --unset-default`, which needs no service: it loads the file,
clears the default workspace and writes the file back.
"""

import os
import random
import re
import signal
import subprocess
import time
import unittest

import harness
from harness import Sandbox, config_text

OLD = config_text(token="tok", apiBase="https://api.kelvast.dev/", lastWorkspaceId="ws-old")
NEW = config_text(token="tok", apiBase="https://api.kelvast.dev/", lastWorkspaceId="")
SAVE = ("workspace", "--unset-default")
CLEARED = "Default workspace cleared.\n"
NOBODY = 65534


def rounds(count):
    """count, or a tenth of it for the sanitizer build: these loops check what reaches the file
    system, the same code either way, and each start of that build costs several times more."""
    return max(count // 10, 1) if harness.sanitized() else count


def is_root():
    return os.geteuid() == 0


def temporaries(folder):
    """The names a save's temporary files have: "<file>.tmp-" and a suffix."""
    return sorted(n for n in os.listdir(folder) if ".tmp-" in n)


def make_stale(folder, names, minutes):
    """Dates the files' last change `minutes` back, as if their saves had been killed then."""
    when = time.time() - minutes * 60
    for name in names:
        os.utime(os.path.join(folder, name), (when, when))


def dead_process_id():
    """The id of a process that has just ended (and has not been handed out again yet)."""
    proc = subprocess.Popen(["true"])
    proc.wait()
    return proc.pid


class SaveTestCase(unittest.TestCase):
    def setUp(self):
        self.sandbox = Sandbox()
        self.addCleanup(self.sandbox.cleanup)
        self.path = self.sandbox.config_path

    def write_old(self):
        self.sandbox.write_config_raw(OLD)

    def read(self):
        with open(self.path, encoding="utf-8") as f:
            return f.read()

    def save(self, env=None, **kwargs):
        return self.sandbox.run(*SAVE, env=env, **kwargs)

    def assertSaved(self, result):
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, CLEARED, ""),
                         str(result))

    def assertRefused(self, result, message):
        self.assertEqual((result.returncode, result.stdout, result.stderr), (1, "", message + "\n"),
                         str(result))

    def mount_tmpfs(self, size):
        """A fresh tmpfs of `size` under the sandbox, unmounted when the test ends."""
        if not is_root():
            self.skipTest("mounting a small file system needs root")
        point = os.path.join(self.sandbox.root, "mnt")
        os.makedirs(point)
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size},mode=0700",
                                  "tmpfs", point], capture_output=True, text=True)
        if mounted.returncode != 0:
            self.skipTest(f"cannot mount a tmpfs here: {mounted.stderr.strip()}")
        self.addCleanup(subprocess.run, ["umount", "-l", point], check=False)
        return point


@harness.posix_only("signals, setrlimit and read-only mounts")
class BrokenMachineTest(SaveTestCase):
    """Faults of the machine, not of the program: whatever happens, the file holds either the
    old or the new record, and no copy of it (the token included) stays behind."""

    def test_saves_killed_at_random_moments(self):
        self.write_old()
        # Kill moments spread over a whole run, the save at its very end included.
        starts = []
        for _ in range(5):
            began = time.monotonic()
            self.assertSaved(self.save())
            starts.append(time.monotonic() - began)
        span = sorted(starts)[len(starts) // 2] * 1.2
        rng = random.Random(os.environ.get("KELVAST_FAULT_SEED"))
        env = self.sandbox.environment()
        signals = (signal.SIGKILL, signal.SIGINT, signal.SIGTERM)
        outcomes = {"old": 0, "new": 0}
        for round_ in range(rounds(300)):
            self.write_old()
            left = temporaries(self.sandbox.config_dir)
            sig = signals[round_ % 3]
            proc = subprocess.Popen([harness.binary(), *SAVE], cwd=self.sandbox.root, env=env,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            time.sleep(rng.uniform(0, span))
            proc.send_signal(sig)
            proc.wait(timeout=30)
            content = self.read()
            self.assertIn(content, (OLD, NEW), f"round {round_}, {sig.name}")
            outcomes["old" if content == OLD else "new"] += 1
            if sig != signal.SIGKILL:
                # Held back during the save, these arrive after it: the process leaves nothing.
                self.assertEqual(temporaries(self.sandbox.config_dir), left, f"round {round_}")
        # What the killed saves left is too fresh to tell from a save in progress; once stale,
        # the next save removes it.
        make_stale(self.sandbox.config_dir, temporaries(self.sandbox.config_dir), 11)
        self.assertSaved(self.save())
        self.assertEqual(self.read(), NEW)
        self.assertEqual(temporaries(self.sandbox.config_dir), [], outcomes)

    def test_saves_that_share_a_process_id(self):
        # Each save in a process-id namespace of its own, as in containers that share a
        # configuration folder: every one of them is process 1.
        if not is_root():
            self.skipTest("a process-id namespace needs root")
        probe = subprocess.run(["unshare", "--pid", "--fork", "sh", "-c", "echo $$"],
                               capture_output=True, text=True)
        if probe.returncode != 0 or probe.stdout != "1\n":
            self.skipTest(f"no process-id namespaces here: {probe.stderr.strip()}")
        argv = ["unshare", "--pid", "--fork", harness.binary(), *SAVE]
        for round_ in range(rounds(50)):
            self.write_old()
            procs = [subprocess.Popen(argv, cwd=self.sandbox.root, env=self.sandbox.environment(),
                                      stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
                     for _ in range(4)]
            for proc in procs:
                _, err = proc.communicate(timeout=30)
                self.assertEqual((proc.returncode, err), (0, b""), f"round {round_}")
            self.assertEqual(self.read(), NEW, f"round {round_}")
            self.assertEqual(temporaries(self.sandbox.config_dir), [], f"round {round_}")

    def test_three_saves_at_once(self):
        # Without a stored base address, each process fills in the one its variable picks.
        start = config_text(token="tok", lastWorkspaceId="ws-old")
        results = {config_text(token="tok", apiBase=f"https://api.{host}kelvast.dev/")
                   for host in ("", "staging.")}
        variables = ("production", "staging", "")
        for round_ in range(rounds(100)):
            self.sandbox.write_config_raw(start)
            procs = [subprocess.Popen([harness.binary(), *SAVE], cwd=self.sandbox.root,
                                      env=self.sandbox.environment(
                                          {"KELVAST_API_ENVIRONMENT": v}),
                                      stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
                     for v in variables]
            for proc in procs:
                _, err = proc.communicate(timeout=30)
                self.assertEqual((proc.returncode, err), (0, b""), f"round {round_}")
            self.assertIn(self.read(), results, f"round {round_}")
            self.assertEqual(temporaries(self.sandbox.config_dir), [], f"round {round_}")

    def test_full_file_system_keeps_the_old_file(self):
        point = self.mount_tmpfs("64k")
        env = {"XDG_CONFIG_HOME": point}
        path = os.path.join(point, "kelvast-cli", "config.json")
        os.makedirs(os.path.dirname(path))
        with open(path, "w") as f:
            f.write(OLD)
        filler = os.open(os.path.join(point, "filler"), os.O_WRONLY | os.O_CREAT)
        try:
            while os.write(filler, b"x" * 4096):
                pass
        except OSError:
            pass
        finally:
            os.close(filler)
        r = self.save(env=env)
        self.assertEqual((r.returncode, r.stdout), (1, ""), str(r))
        self.assertRegex(r.stderr, f"^write {harness.temporary_of(path)}: no space left on "
                                   "device\n\\Z")
        with open(path) as f:
            self.assertEqual(f.read(), OLD)
        self.assertEqual(temporaries(os.path.dirname(path)), [])

    def test_read_only_file_system_is_reported(self):
        point = self.mount_tmpfs("1m")
        path = os.path.join(point, "kelvast-cli", "config.json")
        os.makedirs(os.path.dirname(path))
        with open(path, "w") as f:
            f.write(OLD)
        subprocess.run(["mount", "-o", "remount,ro", point], check=True)
        r = self.save(env={"XDG_CONFIG_HOME": point})
        self.assertRefused(r, f"open {path}: read-only file system")
        with open(path) as f:
            self.assertEqual(f.read(), OLD)


@harness.posix_only("symbolic links, owners, permission bits and a shell")
class FilesMetBySaveTest(SaveTestCase):
    def run_as_nobody(self, shell_prefix=None, root_owned=()):
        """Runs a save as an ordinary user, for whom permission bits count (they do not for
        root): as ourselves when we are not root, else as nobody in a sandbox made theirs, but
        for the paths in root_owned, which stay root's.
        shell_prefix: a shell command run first that ends in `exec "$0" "$@"`."""
        become_nobody = None
        if is_root():
            for folder, dirs, files in os.walk(self.sandbox.root):
                for name in [folder] + [os.path.join(folder, n) for n in dirs + files]:
                    if name not in root_owned:
                        os.lchown(name, NOBODY, NOBODY)

            def become_nobody():
                os.setgroups([])
                os.setgid(NOBODY)
                os.setuid(NOBODY)

        argv = [harness.binary(), *SAVE]
        if shell_prefix:
            argv = ["sh", "-c", shell_prefix] + argv
        proc = subprocess.run(argv, cwd=self.sandbox.root, env=self.sandbox.environment(),
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              preexec_fn=become_nobody, timeout=30)
        return harness.Result(argv, proc.returncode, proc.stdout, proc.stderr)

    def make_link(self):
        """config.json as a dotfile manager makes it: a relative link into another folder."""
        dotfiles = os.path.join(self.sandbox.root, "dotfiles")
        os.makedirs(dotfiles)
        target = os.path.join(dotfiles, "kelvast.json")
        with open(target, "w") as f:
            f.write(OLD)
        os.chmod(target, 0o640)
        os.makedirs(self.sandbox.config_dir)
        os.symlink("../../dotfiles/kelvast.json", self.path)
        return target

    def test_symbolic_link_has_its_target_replaced(self):
        target = self.make_link()
        self.assertSaved(self.save())
        self.assertTrue(os.path.islink(self.path))
        with open(target) as f:
            self.assertEqual(f.read(), NEW)
        self.assertEqual(os.stat(target).st_mode & 0o777, 0o640)
        self.assertEqual(temporaries(os.path.dirname(target)), [])
        self.assertEqual(os.listdir(self.sandbox.config_dir), ["config.json"])

    def test_symbolic_link_of_another_owner_is_refused(self):
        if not is_root():
            self.skipTest("making a link of another owner needs root")
        target = self.make_link()
        os.lchown(self.path, NOBODY, NOBODY)
        shown = os.path.join(self.sandbox.config_dir, "../../dotfiles/kelvast.json")
        self.assertRefused(self.save(), f"save {self.path}: the symbolic link and its target "
                                        f"{shown} have different owners")
        self.assertTrue(os.path.islink(self.path))
        with open(target) as f:
            self.assertEqual(f.read(), OLD)

    def test_root_keeps_the_owner_of_a_users_file(self):
        if not is_root():
            self.skipTest("changing a file's owner needs root")
        self.write_old()
        os.chown(self.path, 1234, 5678)
        os.chmod(self.path, 0o640)
        self.assertSaved(self.save())
        st = os.stat(self.path)
        self.assertEqual((st.st_uid, st.st_gid, st.st_mode & 0o777), (1234, 5678, 0o640))
        self.assertEqual(self.read(), NEW)

    def test_read_only_file_is_refused(self):
        self.write_old()
        os.chmod(self.path, 0o400)
        # By its owner, and by root, whom permissions do not stop but a read-only file should.
        for run in (self.save, self.run_as_nobody):
            with self.subTest(run=run.__name__):
                self.assertRefused(run(), f"open {self.path}: permission denied")
                self.assertEqual(self.read(), OLD)
                self.assertEqual(os.stat(self.path).st_mode & 0o777, 0o400)

    def test_read_only_folder_has_the_file_rewritten_in_place(self):
        self.write_old()
        os.chmod(self.sandbox.config_dir, 0o500)
        self.addCleanup(os.chmod, self.sandbox.config_dir, 0o700)
        inode = os.stat(self.path).st_ino
        self.assertSaved(self.run_as_nobody())
        self.assertEqual(self.read(), NEW)
        self.assertEqual(os.stat(self.path).st_ino, inode)
        self.assertEqual(os.listdir(self.sandbox.config_dir), ["config.json"])

    def test_failure_of_the_in_place_rewrite_names_the_call(self):
        self.write_old()
        os.chmod(self.sandbox.config_dir, 0o500)
        self.addCleanup(os.chmod, self.sandbox.config_dir, 0o700)
        # No file may grow (SIGXFSZ ignored, so the write fails with EFBIG instead).
        r = self.run_as_nobody('trap "" XFSZ; ulimit -f 0; exec "$0" "$@"')
        self.assertRefused(r, f"write {self.path}: file too large")

    def test_failed_rename_names_both_files(self):
        if not is_root():
            self.skipTest("a file of another owner in a sticky folder needs root")
        self.write_old()
        # A shared sticky folder: anyone may write root's file and make files beside it, but
        # only root may replace it.
        os.chmod(self.sandbox.config_dir, 0o1777)
        os.chmod(self.path, 0o666)
        r = self.run_as_nobody(root_owned=(self.sandbox.config_dir, self.path))
        self.assertEqual((r.returncode, r.stdout), (1, ""), str(r))
        self.assertRegex(r.stderr, f"^rename {harness.temporary_of(self.path)} to "
                                   f"{re.escape(self.path)}: operation not permitted\n\\Z")
        self.assertEqual(self.read(), OLD)
        self.assertEqual(os.listdir(self.sandbox.config_dir), ["config.json"])

    def test_stale_temporary_files_are_removed_by_age_alone(self):
        self.write_old()
        dead = dead_process_id()
        folder = self.sandbox.config_dir
        # Name: (minutes since the last change, kept). Process ids say nothing of whose a file
        # is (containers sharing the folder may all be process 1), so only age counts.
        files = {
            f"config.json.tmp-{dead}": (0, True),  # maybe another container's save in progress
            "config.json.tmp-0123456789abcdef": (9, True),
            f"config.json.tmp-{os.getpid()}": (11, False),
            "config.json.tmp-fedcba9876543210": (11, False),
            "config.json.tmp-4242-123456789": (60, False),  # as earlier Windows saves named them
            f"other.json.tmp-{dead}": (60, True),
        }
        for name, (minutes, _) in files.items():
            with open(os.path.join(folder, name), "w") as f:
                f.write(OLD)
            make_stale(folder, [name], minutes)
        os.mkdir(os.path.join(folder, "config.json.tmp-folder"))
        make_stale(folder, ["config.json.tmp-folder"], 60)
        self.assertSaved(self.save())
        self.assertEqual(self.read(), NEW)
        left = sorted(n for n in os.listdir(folder) if n != "config.json")
        self.assertEqual(left, sorted([n for n, (_, kept) in files.items() if kept] +
                                      ["config.json.tmp-folder"]))
        with open(os.path.join(folder, f"config.json.tmp-{dead}")) as f:
            self.assertEqual(f.read(), OLD)


MB = 1 << 20


class UnreadableConfigurationTest(unittest.TestCase):
    """A config.json that is not a regular file, or is too large to be one the program wrote:
    every command fails at once saying so, help and version included, and Tab completion
    offers no names. Runs have a timeout, so a program that waits on the file fails the test."""

    COMMANDS = (("version",), ("help",), ("workspace", "list"))

    def setUp(self):
        self.sandbox = Sandbox()
        self.addCleanup(self.sandbox.cleanup)
        os.makedirs(self.sandbox.config_dir)
        self.shown = harness.host_path(self.sandbox.config_path)

    def run_program(self, *args):
        return self.sandbox.run(*args, timeout=10, preexec_fn=harness.memory_bound(512))

    def assertEveryCommandRefused(self, message):
        for args in self.COMMANDS:
            with self.subTest(args=args):
                r = self.run_program(*args)
                self.assertEqual((r.returncode, r.stdout, r.stderr), (1, "", message + "\n"),
                                 str(r))
        r = self.run_program("__complete", "2", "workspace", "--use", "")
        self.assertEqual((r.returncode, r.stdout, r.stderr), (0, "", ""), str(r))

    @harness.posix_only("named pipes (mkfifo)")
    def test_named_pipe(self):
        os.mkfifo(self.sandbox.config_path)
        self.assertEveryCommandRefused(f"read {self.shown}: not a regular file")

    @harness.posix_only("devices")
    def test_link_to_a_device(self):
        for device in ("/dev/zero", "/dev/urandom", "/dev/null"):
            with self.subTest(device=device):
                os.symlink(device, self.sandbox.config_path)
                self.assertEveryCommandRefused(f"read {self.shown}: not a regular file")
                os.unlink(self.sandbox.config_path)

    def test_more_than_a_megabyte(self):
        text = config_text(token="tok", apiBase="https://api.kelvast.dev/")
        # Blank space after the record is valid JSON: only the size is wrong.
        self.sandbox.write_config_raw(text + " " * (MB + 1 - len(text)))
        self.assertEveryCommandRefused(f"read {self.shown}: file too large (more than 1 MB)")
        self.sandbox.write_config_raw(text + " " * (MB - len(text)))
        r = self.run_program("version")
        self.assertEqual((r.returncode, r.stderr), (0, ""), str(r))


if __name__ == "__main__":
    unittest.main()
