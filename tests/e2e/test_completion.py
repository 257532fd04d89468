"""Shell completion: the scripts `kelvast completion <shell>` prints, loaded into real bash, zsh
and fish, completing a table of partial command lines (names come from the stand-in); the hidden
entry point's silence; the PowerShell script against its golden file (PowerShell itself is not
installed on these machines)."""

import os
import shutil
import tempfile
import unittest

import harness
from harness import posix_only

GOLDEN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "golden")

# Each shell loads the script as a user would and completes the words given as arguments, the
# last one being the partial word under the cursor; it prints one candidate per line.
BASH_DRIVER = r'''
source <(kelvast completion bash)
COMP_WORDS=("$@")
COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
COMP_LINE="${COMP_WORDS[*]}"
COMP_POINT=${#COMP_LINE}
_kelvast || true
printf '%s\n' "${COMPREPLY[@]}"
'''

# compadd and _files exist only inside zsh's completion system; these stand-ins print what the
# script hands them: the words (the array named last), or with SHOWN set what is shown for them
# (the array after -d).
ZSH_DRIVER = r'''
compdef() { : }
compadd() {
    local _words=${@[-1]} _shown=
    while (( $# > 1 )); do
        [[ $1 == -d ]] && _shown=$2
        shift
    done
    if [[ -n $SHOWN ]]; then print -rl -- "${(@P)_shown}"; else print -rl -- "${(@P)_words}"; fi
}
_files() { print -r -- '<files>' }
source <(kelvast completion zsh)
words=("$@")
CURRENT=$#
_kelvast || true
'''

FISH_DRIVER = r'''
kelvast completion fish | source
complete -C "$argv[1]"
'''

GROUPS = ["help", "version", "cleanup", "login", "team", "workspace", "collection",
          "environment", "completion", "-h", "--help"]
RUN_OPTIONS = ["--name", "--path", "--env", "--body", "--header", "--workspace", "--run-remote",
               "--trace", "--fail", "--expect-status", "--assert", "--assert-file", "--timeout", "--connect-timeout", "--var",
               "--var-file", "--secret-file", "--report-junit", "--report-html", "--har", "--json",
               "--print-curl", "-h"]
# collection run: run-request's options but --name, --body, --header and --print-curl, and its own.
COLLECTION_RUN_OPTIONS = [o for o in RUN_OPTIONS if o not in
                          ("--name", "--body", "--header", "--print-curl")] + [
    "--bail", "--jobs", "--retry", "--retry-delay"]

# (command line typed so far, the candidates it must give). The stand-in holds the workspaces
# "Main" (the default) and "Second"; Main's requests "Get users" and "Create order" (in Shop /
# Orders) and environments "dev" and "prod"; Second's environment "staging-eu".
CASES = [
    ("kelvast ", GROUPS),
    ("kelvast co", ["collection", "completion"]),
    ("kelvast collection run", ["run", "run-request"]),
    ("kelvast collection run ", COLLECTION_RUN_OPTIONS),
    ("kelvast collection run --path ", ["Requests/Get users", "Shop/Orders/Create order"]),
    ("kelvast collection run-request ", RUN_OPTIONS),
    ("kelvast collection run-request --trace --", [o for o in RUN_OPTIONS if o not in
                                                   ("--trace", "-h")]),
    ("kelvast collection run-request --name ", ["Get users", "Create order"]),
    ("kelvast collection run-request --name Cr", ["Create order"]),
    ("kelvast collection run-request --path ", ["Requests/Get users", "Shop/Orders/Create order"]),
    ("kelvast collection run-request --env ", ["dev", "prod"]),
    ("kelvast collection run-request --workspace Second --env ", ["staging-eu"]),
    ("kelvast collection list --workspace ", ["Main", "Second"]),
    ("kelvast workspace --use S", ["Second"]),
    ("kelvast workspace ", ["list", "create", "delete", "rename", "--use", "--unset-default",
                            "-h"]),
    ("kelvast environment --use ", ["dev", "prod"]),
    ("kelvast collection add-request --method P", ["POST", "PUT"]),
    ("kelvast completion ", ["bash", "zsh", "fish", "powershell", "-h"]),
    ("kelvast login --user a --", ["--password", "--password-stdin", "--token", "--with-token"]),
    ("kelvast team ", ["list", "create", "delete", "rename", "invite", "join", "-h"]),
    ("kelvast team rename --name T ", ["--new-name", "-h"]),
    ("kelvast version ", []),
    ("kelvast nosuchgroup ", []),
]


def words_of(line):
    """The words of a typed line; a trailing space starts an empty word."""
    words = line.split(" ")
    return words


@posix_only("the shells under test are POSIX programs")
class ShellCompletionTest(harness.ServiceTestCase):
    def setUp(self):
        super().setUp()
        user = self.login_user()
        main = self.service.add_workspace("Main", user["id"])
        second = self.service.add_workspace("Second", user["id"])
        self.service.add_request(main["_id"], name="Get users")
        self.service.add_request(main["_id"], name="Create order", requestCollection="Shop",
                                 folderPath=["Orders"])
        self.service.add_environment(main["_id"], "dev")
        self.service.add_environment(main["_id"], "prod")
        self.service.add_environment(second["_id"], "staging-eu")
        self.sandbox.write_config(token=user["token"], apiBase=self.service.url,
                                  lastWorkspaceId=main["_id"])
        # The scripts call the program by the name the user typed.
        self.bin = tempfile.mkdtemp(prefix="kelvast-bin-")
        self.addCleanup(shutil.rmtree, self.bin, True)
        os.symlink(os.path.abspath(harness.binary()), os.path.join(self.bin, "kelvast"))

    def complete(self, shell, line, shown=False):
        env = {"PATH": self.bin + os.pathsep + os.environ["PATH"]}
        if shown:
            env["SHOWN"] = "1"
        if shell == "bash":
            argv = ["bash", "--norc", "--noprofile", "-c", BASH_DRIVER, "bash", *words_of(line)]
        elif shell == "zsh":
            argv = ["zsh", "-f", "-c", ZSH_DRIVER, "zsh", *words_of(line)]
        else:
            argv = ["fish", "--no-config", "-c", FISH_DRIVER, line]
        result = self.sandbox.run_command(argv, env=env)
        self.assertEqual(result.returncode, 0, str(result))
        lines = [l for l in result.stdout.split("\n") if l]
        if shell == "fish" and not shown:
            lines = [l.split("\t")[0] for l in lines]  # "candidate<TAB>description"
        return lines

    def check_shell(self, shell):
        self.assertIsNotNone(shutil.which(shell), f"{shell} is not installed")
        for line, expected in CASES:
            with self.subTest(shell=shell, line=line):
                if shell == "bash":
                    # bash inserts the text as given, so names with spaces come quoted.
                    expected = [e.replace(" ", "\\ ") for e in expected]
                self.assertEqual(sorted(self.complete(shell, line)), sorted(expected))

    def test_bash(self):
        self.check_shell("bash")

    def test_zsh(self):
        self.check_shell("zsh")

    def test_fish(self):
        self.check_shell("fish")

    def test_zsh_and_fish_show_a_line_of_help_beside_each_word(self):
        # Words from the command table carry their help; names from the service stand alone.
        cases = [
            ("kelvast team ", "list", "list teams you own or joined"),
            ("kelvast team rename --name T ", "--new-name", "the new name"),
            ("kelvast ", "collection", "manage and run saved requests"),
        ]
        for line, word, help in cases:
            with self.subTest(line=line):
                self.assertIn(f"{word} -- {help}", self.complete("zsh", line, shown=True))
                self.assertIn(f"{word}\t{help}", self.complete("fish", line, shown=True))
        self.assertEqual(self.complete("zsh", "kelvast workspace --use S", shown=True), ["Second"])
        self.assertEqual(self.complete("fish", "kelvast workspace --use S", shown=True), ["Second"])

    def test_bash_offers_names_after_an_equals_sign(self):
        # bash breaks words at "=": "--workspace=" arrives as "--workspace" and "=", the "="
        # being the word under the cursor, and "--workspace=S" as "--workspace", "=" and "S".
        cases = [
            ("kelvast collection list --workspace =", ["Main", "Second"]),
            ("kelvast collection list --workspace = S", ["Second"]),
            ("kelvast collection run-request --workspace = Second --env =", ["staging-eu"]),
            ("kelvast collection run-request --env = p", ["prod"]),
            ("kelvast collection run-request --name = Cr", ["Create\\ order"]),
            ("kelvast workspace --use =", ["Main", "Second"]),
            # Only after an option that takes a value.
            ("kelvast collection run-request --trace =", []),
        ]
        for line, expected in cases:
            with self.subTest(line=line):
                self.assertEqual(sorted(self.complete("bash", line)), expected)

    def test_file_options_are_left_to_the_shell(self):
        # zsh's file completion takes over; fish lists the folder's files.
        self.assertEqual(self.complete("zsh", "kelvast collection import --file "), ["<files>"])
        self.sandbox.write_file("sample.json", "{}")
        fish = self.complete("fish", "kelvast collection import --file sam")
        self.assertEqual(fish, ["sample.json"])


class HiddenEntryPointTest(harness.ServiceTestCase):
    def complete(self, *words, env=None, timeout=30):
        return self.sandbox.run("__complete", str(len(words) - 1), *words, env=env,
                                timeout=timeout)

    def seed(self):
        user = self.login_user()
        self.service.add_workspace("Main", user["id"])
        return user

    def test_names_are_printed_one_per_line(self):
        self.seed()
        result = self.complete("workspace", "--use", "")
        self.assertSucceeded(result, stdout="Main\n")

    def test_names_holding_control_characters_are_never_offered(self):
        user = self.seed()
        for name in ("\x1b]0;pwned\x07evil\x1b[2J", "two\nlines", "back\rover", "tab\there",
                     "del\x7f", "csi\u009b2J", "null\x00byte"):
            self.service.add_workspace(name, user["id"])
        self.service.add_workspace("Main \u00e4\u20ac", user["id"])
        result = self.complete("workspace", "--use", "")
        self.assertSucceeded(result)
        self.assertEqual(sorted(result.stdout.split("\n")), ["", "Main", "Main \u00e4\u20ac"])

    def test_token_from_the_environment_is_used(self):
        user = self.seed()
        self.sandbox.write_config(token="", apiBase=self.service.url)
        result = self.complete("workspace", "--use", "", env={"KELVAST_TOKEN": user["token"]})
        self.assertSucceeded(result, stdout="Main\n")

    def test_failures_print_nothing(self):
        cases = [
            ("service error", lambda: self.service.override("GET", "/api/workspaces", status=500,
                                                            body={"message": "boom"})),
            ("not found", lambda: self.service.override("GET", "/api/workspaces", status=404)),
            ("not JSON", lambda: self.service.override("GET", "/api/workspaces", body="<html>")),
            ("broken configuration", lambda: self.sandbox.write_config_raw("{not json")),
            ("not logged in", lambda: self.sandbox.write_config(apiBase=self.service.url)),
        ]
        for name, breaks in cases:
            with self.subTest(name):
                self.service.reset()
                self.seed()
                breaks()
                result = self.complete("workspace", "--use", "")
                self.assertSucceeded(result, stdout="")

    def test_gives_up_on_a_service_that_does_not_answer(self):
        self.seed()
        self.service.override("GET", "/api/workspaces", delay=60)
        # Well inside the stand-in's delay: the program must have given up by itself.
        result = self.complete("workspace", "--use", "", timeout=20)
        self.assertSucceeded(result, stdout="")

    def test_never_writes_the_configuration(self):
        self.seed()
        before = self.sandbox.read_config_text()
        self.assertSucceeded(self.complete("workspace", "--use", "M"), stdout="Main\n")
        self.assertEqual(self.sandbox.read_config_text(), before)
        shutil.rmtree(self.sandbox.config_dir)
        self.assertSucceeded(self.complete("workspace", "--use", ""), stdout="")
        self.assertFalse(os.path.exists(self.sandbox.config_dir))

    def test_no_staging_warning(self):
        # A base address naming the staging domain makes every command print the warning.
        staging = harness.StandIn(tls=self.ca, host=harness.SERVICE_HOST,
                                  prefix="/staging.kelvast.dev").start()
        self.addCleanup(staging.stop)
        user = staging.add_user("ada@example.com", "pw")
        staging.add_workspace("Main", user["id"])
        self.sandbox.write_config(token=user["token"], apiBase=staging.url)
        listed = self.run_cli("workspace", "list")
        self.assertIn("Warning: I will connect to Staging", listed.stdout)
        self.assertSucceeded(self.complete("workspace", "--use", ""), stdout="Main\n")

    def test_malformed_calls_print_nothing(self):
        for args in [[], ["x"], ["5", "team"], ["-1", "team"]]:
            with self.subTest(args=args):
                self.assertSucceeded(self.sandbox.run("__complete", *args), stdout="")


class CompletionCommandTest(harness.ServiceTestCase):
    tls = False

    def test_help(self):
        for args in (["completion", "-h"], ["completion", "--help"], ["completion", "bash", "-h"]):
            with self.subTest(args=args):
                result = self.run_cli(*args)
                self.assertSucceeded(result)
                self.assertTrue(result.stdout.startswith("Completion commands\n\nUsage:\n"
                                                         "  kelvast completion bash\n"),
                                result.stdout)

    def test_shell_errors(self):
        cases = [
            (["completion", "tcsh"],
             "completion: unknown shell: tcsh (use bash, zsh, fish or powershell)"),
            (["completion"], "completion: name a shell: bash, zsh, fish or powershell"),
            (["completion", "bash", "zsh"],
             "completion: one shell only: bash, zsh, fish or powershell"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                self.assertFailed(self.run_cli(*args), message, stdout="")

    def test_powershell_script_matches_golden_file(self):
        result = self.run_cli("completion", "powershell")
        self.assertSucceeded(result)
        with open(os.path.join(GOLDEN, "completion.ps1"), encoding="utf-8") as f:
            self.assertEqual(result.stdout, f.read())


if __name__ == "__main__":
    unittest.main()
