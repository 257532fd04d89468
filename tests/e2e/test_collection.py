"""kelvast collection: the order of checks, the tree, path search, the three creating
subcommands and the exact records they send, the two imports, and delete and rename, one call per
request with no rollback."""

import copy
import os
import unittest

import harness
from harness import fixture, json_string


def compact(value):
    """JSON as the program writes it: no white space, members in the order given, strings
    escaped the program's way."""
    if value is None:
        return "null"
    if value is True:
        return "true"
    if value is False:
        return "false"
    if isinstance(value, int):
        return str(value)
    if isinstance(value, str):
        return json_string(value)
    if isinstance(value, list):
        return "[" + ",".join(compact(v) for v in value) + "]"
    return "{" + ",".join(json_string(k) + ":" + compact(v) for k, v in value.items()) + "}"


def request_body(workspace, name, url, method, collection, folders=None, headers=None, body="",
                 id=""):
    """The bytes of a Request record built by the program: unfilled lists are null."""
    return compact({
        "_id": id, "workspace": workspace, "name": name, "url": url, "method": method,
        "requestCollection": collection, "folderPath": folders,
        "headers": None if headers is None else [{"key": k, "value": v} for k, v in headers],
        "body": body, "bodyMode": "raw", "bodyType": "json", "formData": None,
        "urlEncoded": None, "order": 0}).encode()


def placeholder(workspace, collection, folders=None):
    return request_body(workspace, "New request", "https://", "GET", collection, folders)


def path_table(paths):
    width = max(len(p.encode()) for p in paths + ["Path"])
    border = "+" + "-" * (width + 2) + "+\n"

    def row(cell):
        return "| " + cell + " " * (width - len(cell.encode())) + " |\n"

    return border + row("Path") + border + "".join(row(p) for p in paths) + border


class CollectionTestCase(harness.ServiceTestCase):
    def setUp(self):
        super().setUp()
        self.user = self.login_user()
        self.ws = self.service.add_workspace("Dev", self.user["id"])
        self.wsid = self.ws["_id"]

    def sent(self):
        """(method, path) of every request the stand-in received, in order."""
        return [(r.method, r.path) for r in self.service.requests_log()]

    def add(self, collection, folders, name, **fields):
        return self.service.add_request(self.wsid, requestCollection=collection,
                                        folderPath=folders, name=name, **fields)

    def stored(self):
        """(collection, folders, name) of the workspace's stored requests, in order."""
        return [(r["requestCollection"], r["folderPath"], r["name"])
                for r in self.service.state.requests if r["workspace"] == self.wsid]

    @property
    def list_call(self):
        return ("GET", "/api/requests?workspaceId=" + self.wsid)


class PreparationTest(harness.ServiceTestCase):
    """What comes before the subcommand is looked at: argument, token, workspace."""

    def test_command_required_needs_no_token(self):
        self.assertFailed(self.run_cli("collection"), "collection command required", stdout="")
        self.login_user()
        self.assertFailed(self.run_cli("collection"), "collection command required", stdout="")
        self.assertEqual(self.service.requests_log(), [])

    def test_token_checked_before_anything_else(self):
        for args in (["list"], ["bogus"], ["create"], ["import", "--file", "missing.json"]):
            with self.subTest(args=args):
                self.assertFailed(self.run_cli("collection", *args),
                                  "run `kelvast login` first", stdout="")
        self.assertEqual(self.service.requests_log(), [])

    def test_workspace_settled_before_the_subcommand(self):
        user = self.login_user()
        cases = [
            (["bogus"], "no workspaces available"),
            (["create"], "no workspaces available"),
            (["import"], "no workspaces available"),
            (["list", "--workspace", "Dev"], "workspace not found"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                self.service.clear_log()
                self.assertFailed(self.run_cli("collection", *args), message, stdout="")
                self.assertEqual([(r.method, r.path) for r in self.service.requests_log()],
                                 [("GET", "/api/workspaces")])
        self.service.add_workspace("Dev", user["id"])
        self.assertFailed(self.run_cli("collection", "list", "--workspace", "Prod"),
                          "workspace not found")


class ChecksTest(CollectionTestCase):
    """Every validation failure: only the workspace list is asked for, nothing is changed."""

    def test_bad_command_lines(self):
        self.add("Shop", ["Orders"], "List")
        query = "find requires a search query"
        file = "file is required"
        path = "path is required"
        add = "add-request requires --name --method --url"
        rename = "rename requires --name and --new-name"
        cases = [
            (["List"], "unknown collection command: List"),
            (["--workspace", "Dev", "list"], "unknown collection command: --workspace"),
            ([" list"], "unknown collection command:  list"),
            ([""], "unknown collection command: "),
            (["find"], query),
            (["find", " \t"], query),
            (["find", "--", "users"], query),
            (["find", "--workspace", "Dev"], query),
            (["import"], file),
            (["import", "--file", " \u00a0"], file),
            (["import-request", "--name", "x"], file),
            (["import-request", "--file="], file),
            (["create"], "collection name is required"),
            (["create", "--name", " "], "collection name is required"),
            (["add-folder"], path),
            (["add-folder", "--path", "\t"], path),
            (["add-folder", "--path", "/"], "path should start with the collection name"),
            (["add-folder", "--path", " / \t/ "], "path should start with the collection name"),
            (["add-request", "--method", "GET", "--url", "u"], add),
            (["add-request", "--name", "n", "--url", "u"], add),
            (["add-request", "--name", "n", "--method", "GET"], add),
            (["add-request", "--name", " ", "--method", "GET", "--url", "u"], add),
            (["delete"], path),
            (["delete", "--path="], path),
            (["rename", "--name", "Shop"], rename),
            (["rename", "--new-name", "X"], rename),
            (["rename", "--name", "Shop", "--new-name", " ", "--newname", ""], rename),
            (["rename", "--name", " ", "--newname", "X"], rename),
            (["find-request"], "request name is required"),
            (["find-request", "--name", "\u2003"], "request name is required"),
        ]
        before = self.stored()
        for args, message in cases:
            with self.subTest(args=args):
                self.service.clear_log()
                self.assertFailed(self.run_cli("collection", *args), message, stdout="")
                self.assertEqual(self.sent(), [("GET", "/api/workspaces")])
        self.assertEqual(self.stored(), before)

    def test_run_request_is_handed_on(self):
        r = self.run_cli("collection", "run-request")
        self.assertEqual(r.returncode, 1, str(r))
        self.assertNotIn("unknown collection command", r.stderr)


class ListTest(CollectionTestCase):
    def test_collections_folders_and_requests_sorted_into_one_tree(self):
        self.add("Shop", ["Orders"], "List")
        self.add("Shop", ["Orders", "Admin"], "Purge")
        self.add("shop", None, "Health")
        self.add("", [], "Ping")
        self.add("Billing", [], "New request")
        self.add("Shop", ["Orders"], "create")
        r = self.run_cli("collection", "list")
        self.assertSucceeded(r, "Billing\n"
                                "`-- New request\n"
                                "\n"
                                "Requests\n"
                                "`-- Ping\n"
                                "\n"
                                "Shop\n"
                                "|-- Orders\n"
                                "|   |-- Admin\n"
                                "|   |   `-- Purge\n"
                                "|   |-- create\n"
                                "|   `-- List\n"
                                "`-- Health\n")
        self.assertEqual(self.sent(), [("GET", "/api/workspaces"), self.list_call])

    def test_names_as_stored(self):
        self.add(" Requests ", [""], " x ")
        self.add("", None, "ünï")
        self.assertSucceeded(self.run_cli("collection", "list"),
                             "Requests\n|-- \n|   `--  x \n`-- ünï\n")

    def test_empty_workspace_and_null_list_print_nothing(self):
        self.assertSucceeded(self.run_cli("collection", "list"), "")
        self.add("Shop", [], "x")
        self.service.override("GET", "/api/requests", status=200, body="null")
        self.assertSucceeded(self.run_cli("collection", "list"), "")

    def test_reply_refused_for_members_the_tree_does_not_show(self):
        # The listing reads only names and places, but a reply that find and the other
        # subcommands refuse is refused by list too, with the same message.
        for body, message in [
            ('[{"name":"a","order":"1"}]',
             'cannot decode JSON member "[0].order": expected an integer, found a string'),
            ('[{"name":"a"},{"name":"b","headers":[{"key":"k","value":7}]}]',
             'cannot decode JSON member "[1].headers[0].value": expected a string, '
             'found a number'),
            ('[{"name":"a","body":"\\q"}]', "invalid JSON: invalid escape 'q' at offset 22"),
        ]:
            with self.subTest(body=body):
                self.service.override("GET", "/api/requests", status=200, body=body)
                self.assertFailed(self.run_cli("collection", "list"), message)
                self.assertFailed(self.run_cli("collection", "find", "a"), message)

    def test_escaped_names_read_from_the_reply(self):
        self.service.override("GET", "/api/requests", status=200, body=(
            '[{"name":"L\\u00efst \\"all\\"","requestCollection":"Sh\\/op",'
            '"folderPath":["\\ud83d\\ude00"],"URL":"x","extra":[{"a":null}]}]'))
        self.assertSucceeded(self.run_cli("collection", "list"),
                             'Sh/op\n`-- \U0001F600\n    `-- L\u00efst "all"\n')

    def test_workspace_option_picks_the_workspace(self):
        other = self.service.add_workspace("Other", self.user["id"])
        self.service.add_request(other["_id"], requestCollection="Elsewhere", name="There")
        self.add("Here", [], "x")
        self.assertSucceeded(self.run_cli("collection", "list", "--workspace", " other "),
                             "Elsewhere\n`-- There\n")
        self.assertEqual(self.service.requests_log()[-1].path,
                         "/api/requests?workspaceId=" + other["_id"])

    def test_list_failure_is_the_service_message(self):
        self.service.override("GET", "/api/requests", status=500, body={"message": "db down"})
        self.assertFailed(self.run_cli("collection", "list"), "db down", stdout="")

    @harness.posix_only("ulimit -s; a Windows program's stack size is set in its file")
    def test_deep_folder_path_on_a_small_stack(self):
        # A frame per folder level would overflow this stack long before the last level.
        depth = 3000
        self.add("Deep", ["f%d" % level for level in range(depth)], "leaf")
        self.add("Deep", [], "top")
        lines = ["Deep", "|-- f0"]
        for level in range(1, depth):
            lines.append("|   " + "    " * (level - 1) + "`-- f%d" % level)
        lines.append("|   " + "    " * (depth - 1) + "`-- leaf")
        lines.append("`-- top")
        r = self.sandbox.run_command(
            ["sh", "-c", 'ulimit -s 256 && exec "$0" collection list',
             os.path.abspath(harness.binary())])
        self.assertSucceeded(r, "\n".join(lines) + "\n")


class FindTest(CollectionTestCase):
    def setUp(self):
        super().setUp()
        self.add("Shop", ["Orders"], "List")
        self.add("shop", ["Orders", " "], "List")
        self.add("", None, "Ping")
        self.add("Billing", [], "Orders overview")

    def test_paths_containing_the_query_in_a_table(self):
        cases = [
            (["find", "shop/orders"], ["Shop/Orders/List", "shop/Orders/List"]),
            (["find", "--workspace", "Dev", " ORDERS "],
             ["Billing/Orders overview", "Shop/Orders/List", "shop/Orders/List"]),
            (["find", "requests"], ["Requests/Ping"]),
        ]
        for args, paths in cases:
            with self.subTest(args=args):
                self.service.clear_log()
                self.assertSucceeded(self.run_cli("collection", *args), path_table(paths))
                self.assertEqual(self.sent(), [("GET", "/api/workspaces"), self.list_call])

    def test_no_match(self):
        self.assertFailed(self.run_cli("collection", "find", "nothing"),
                          "no matching requests found", stdout="")


class CreateTest(CollectionTestCase):
    """The placeholder and added requests, byte for byte."""

    def posted(self):
        return [r.body for r in self.service.requests_log("POST", "/api/requests")]

    def test_create_sends_a_placeholder(self):
        r = self.run_cli("collection", "create", "--name", "  Shop <&> ")
        self.assertSucceeded(r, "Collection created (placeholder request added).\n")
        self.assertEqual(self.posted(), [placeholder(self.wsid, "Shop <&>")])
        self.assertEqual(self.sent(), [("GET", "/api/workspaces"), ("POST", "/api/requests")])
        # A second create adds a second placeholder; the tree shows it once.
        self.assertSucceeded(self.run_cli("collection", "create", "--name", "Shop <&>"))
        self.assertEqual(len(self.stored()), 2)
        self.assertSucceeded(self.run_cli("collection", "list"), "Shop <&>\n`-- New request\n")

    def test_add_folder(self):
        cases = [
            (" Shop / Orders //Admin ", "Shop", ["Orders", "Admin"]),
            # Only the collection: the folder list is filled by the command, so it is [].
            ("/Shop/", "Shop", []),
        ]
        for path, collection, folders in cases:
            with self.subTest(path=path):
                self.service.clear_log()
                r = self.run_cli("collection", "add-folder", "--path", path)
                self.assertSucceeded(r, "Folder created (placeholder request added).\n")
                self.assertEqual(self.posted(), [placeholder(self.wsid, collection, folders)])

    def test_add_request(self):
        req = ["add-request", "--name", " Get users ", "--method", " patch ", "--url",
               " https://x.test/u "]
        cases = [
            ("plain: default collection, unset folders and headers",
             req, dict(collection="Requests")),
            ("collection, folders, body and headers",
             req + ["--collection", " Shop ", "--path", "/Orders/ Admin /",
                    "--body", '  {"a": "<b>"} ', "--header", " Accept: a/b, X-K : v:1 ,junk"],
             dict(collection="Shop", folders=["Orders", "Admin"], body='  {"a": "<b>"} ',
                  headers=[("Accept", "a/b"), ("X-K", "v:1")])),
            # No folder segment: the list is not filled and goes out as null, like the curl
            # import's folderPath; malformed headers still give a set, empty list.
            ("blank collection, path without segments, only malformed headers",
             req + ["--collection", " ", "--path", " / ", "--header", "garbage"],
             dict(collection="Requests", headers=[])),
            ("body given without a value", req + ["--body"], dict(collection="Requests",
                                                                    body="true")),
            ("path holds folders of the default collection", req + ["--path", "Shop/Orders"],
             dict(collection="Requests", folders=["Shop", "Orders"])),
        ]
        for what, args, want in cases:
            with self.subTest(what):
                self.service.clear_log()
                self.assertSucceeded(self.run_cli("collection", *args), "Request added.\n")
                self.assertEqual(self.posted(), [request_body(
                    self.wsid, "Get users", "https://x.test/u", "PATCH", want["collection"],
                    want.get("folders"), want.get("headers"), want.get("body", ""))])

    def test_method_upper_cased_with_unicode_mapping(self):
        r = self.run_cli("collection", "add-request", "--name", "n", "--method", "straße",
                         "--url", "u")
        self.assertSucceeded(r, "Request added.\n")
        # Simple mapping: ß has no single-character upper case and stays.
        self.assertEqual(self.service.requests_log()[-1].json()["method"], "STRAßE")

    def test_service_failure(self):
        self.service.override("POST", "/api/requests", status=403, body={"message": "read only"})
        self.assertFailed(self.run_cli("collection", "create", "--name", "Shop"), "read only",
                          stdout="")


class ImportTest(CollectionTestCase):
    def test_collection_file_is_uploaded(self):
        path = self.sandbox.write_file("sub dir/shop.json",
                                       open(fixture("sample_collection.json"), "rb").read())
        r = self.run_cli("collection", "import", "--file", " " + path + " ")
        self.assertSucceeded(r, "Imported 4 request(s) into Shop API.\n")
        self.assertEqual(self.sent(), [("GET", "/api/workspaces"),
                                       ("POST", "/api/requests/import/collection")])
        call = self.service.requests_log()[-1]
        boundary = call.header("Content-Type").split("boundary=", 1)[1]
        self.assertRegex(boundary, r"^[0-9a-f]{60}$")
        content = open(path, "rb").read()
        self.assertEqual(call.body, (
            f"--{boundary}\r\n"
            'Content-Disposition: form-data; name="workspace"\r\n\r\n'
            f"{self.wsid}\r\n"
            f"--{boundary}\r\n"
            'Content-Disposition: form-data; name="file"; filename="shop.json"\r\n'
            "Content-Type: application/octet-stream\r\n\r\n").encode()
            + content + f"\r\n--{boundary}--\r\n".encode())
        self.assertIn(("Shop API", ["Orders", "Drafts"], "Create draft"), self.stored())

    def test_relative_file_and_answer_as_given(self):
        self.sandbox.write_file("c.json", b"anything")
        self.service.override("POST", "/api/requests/import/collection", status=201,
                              body={"imported": 0, "collectionName": "<&>"})
        self.assertSucceeded(self.run_cli("collection", "import", "--file", "c.json"),
                             "Imported 0 request(s) into <&>.\n")

    def test_unreadable_file_fails_before_the_upload(self):
        missing = os.path.join(self.sandbox.root, "missing.json")
        cases = [
            (missing, f"open {missing}: {harness.MISSING_FILE_TEXT}"),
            (self.sandbox.root, f"read {self.sandbox.root}: is a directory"),
        ]
        for path, message in cases:
            with self.subTest(path=path):
                self.service.clear_log()
                self.assertFailed(self.run_cli("collection", "import", "--file", path), message,
                                  stdout="")
                self.assertEqual(self.sent(), [("GET", "/api/workspaces")])

    def test_service_rejects_the_file(self):
        self.sandbox.write_file("bad.json", b"[]")
        self.assertFailed(self.run_cli("collection", "import", "--file", "bad.json"),
                          "Invalid collection file: info is missing", stdout="")
        self.service.override("POST", "/api/requests/import/collection", status=404, body="")
        self.assertFailed(self.run_cli("collection", "import", "--file", "bad.json"),
                          "API error (404)", stdout="")


class ImportRequestTest(CollectionTestCase):
    def setUp(self):
        super().setUp()
        self.curl = open(fixture("sample_curl.txt"), "rb").read().decode()

    def curl_body(self):
        [call] = self.service.requests_log("POST", "/api/requests/import/curl")
        return call.body

    def test_bodies(self):
        path = fixture("sample_curl.txt")
        cases = [
            ("no options: no name, null folders, default collection", [],
             '{"curlText":%s,"folderPath":null,"requestCollection":"Requests","workspace":"%s"}'),
            ("all options; --path is read untrimmed and split",
             ["--name", " Create order ", "--collection", " Shop ",
              "--path", " / Orders / /Drafts "],
             '{"curlText":%s,"folderPath":["Orders","Drafts"],"name":"Create order",'
             '"requestCollection":"Shop","workspace":"%s"}'),
            ("blank name, collection and folders", ["--name=", "--collection", " ", "--path", "//"],
             '{"curlText":%s,"folderPath":null,"requestCollection":"Requests","workspace":"%s"}'),
        ]
        for what, args, template in cases:
            with self.subTest(what):
                self.service.clear_log()
                r = self.run_cli("collection", "import-request", "--file", path, *args)
                self.assertSucceeded(r, "Request imported.\n")
                self.assertEqual(self.curl_body(),
                                 (template % (json_string(self.curl), self.wsid)).encode())
        self.assertEqual(self.service.state.requests[1]["requestCollection"], "Shop")
        self.assertEqual(self.service.state.requests[1]["folderPath"], ["Orders", "Drafts"])

    def test_file_taken_unchanged(self):
        text = "\n  curl 'http://127.0.0.1:1/a?x=1&y=<2>'\t\n"
        path = self.sandbox.write_file("c.txt", text)
        self.assertSucceeded(self.run_cli("collection", "import-request", "--file", path))
        self.assertTrue(self.curl_body().startswith(
            b'{"curlText":"\\n  curl \'http://127.0.0.1:1/a?x=1\\u0026y=\\u003c2\\u003e\'\\t\\n",'))

    def test_unreadable_file(self):
        missing = os.path.join(self.sandbox.root, "none.txt")
        self.assertFailed(self.run_cli("collection", "import-request", "--file", missing),
                          f"open {missing}: {harness.MISSING_FILE_TEXT}", stdout="")
        self.assertEqual(self.sent(), [("GET", "/api/workspaces")])

    def test_too_large_files_fail_before_the_upload(self):
        sparse = self.sandbox.write_file("big.txt", b"")
        os.truncate(sparse, (16 << 20) + 1)
        # Should the file reach the service after all, it says so at once rather than spend
        # minutes taking the text apart.
        self.service.override("POST", "/api/requests/import/curl", status=413,
                              body={"message": "the text was sent"})
        for path in [sparse] + ([] if harness.WINDOWS else ["/dev/zero"]):
            with self.subTest(path=path):
                self.service.clear_log()
                r = self.run_cli("collection", "import-request", "--file", path,
                                 preexec_fn=harness.memory_bound(512))
                self.assertFailed(r, f"read {path}: file too large (more than 16 MB)", stdout="")
                self.assertEqual(self.sent(), [("GET", "/api/workspaces")])

    def test_text_that_is_not_utf8_is_refused_unsent(self):
        # Sent on, its bytes would reach the service as U+FFFD: another command than the file's.
        cases = [
            ("latin-1", b"curl 'http://h/caf\xe9'"),
            ("UTF-16", "curl 'http://h/'".encode("utf-16")),
            ("overlong slash", b"curl 'http://h/\xc0\xaf'"),
            ("cut off at the end", b"curl 'http://h/' -d '\xe2\x82"),
        ]
        for name, content in cases:
            with self.subTest(name):
                self.service.clear_log()
                path = self.sandbox.write_file("c.txt", content)
                self.assertFailed(self.run_cli("collection", "import-request", "--file", path),
                                  f"read {path}: not UTF-8 text", stdout="")
                self.assertEqual(self.sent(), [("GET", "/api/workspaces")])

    @harness.posix_only("/dev/stdin")
    def test_text_from_a_pipe_is_taken_unchanged(self):
        text = "curl 'http://h/caf\u00e9' -d '\u20ac \U0001F600'\n"
        r = self.run_cli("collection", "import-request", "--file", "/dev/stdin",
                         input=text.encode())
        self.assertSucceeded(r, "Request imported.\n")
        self.assertTrue(self.curl_body().startswith(
            b'{"curlText":' + json_string(text).encode() + b","), self.curl_body())

    def test_service_failure(self):
        path = self.sandbox.write_file("c.txt", "wget http://x")
        self.assertFailed(self.run_cli("collection", "import-request", "--file", path),
                          "Invalid curl command: it must start with curl", stdout="")


class DeleteTest(CollectionTestCase):
    def setUp(self):
        super().setUp()
        self.top = self.add("Shop", [], "New request")
        self.a = self.add("shop", ["Orders"], "List")
        self.ab = self.add("Shop", ["Orders", "Admin"], "Purge")
        self.other = self.add("Shop", ["orders"], "Lower")
        self.blank = self.add(" ", None, "Ping")
        self.named = self.add("Requests", ["Orders"], "Health")
        self.billing = self.add("Billing", [], "Invoices")
        self.seeded = copy.deepcopy(self.service.state.requests)

    def deleted(self):
        return [r.path for r in self.service.requests_log("DELETE")]

    def test_selection(self):
        cases = [
            ("Shop", [self.top, self.a, self.ab, self.other]),
            (" SHOP / Orders ", [self.a, self.ab]),
            ("Shop/Orders/Admin", [self.ab]),
            ("/", [self.blank, self.named]),
        ]
        for path, gone in cases:
            with self.subTest(path=path):
                self.service.state.requests = copy.deepcopy(self.seeded)
                self.service.clear_log()
                r = self.run_cli("collection", "delete", "--path", path)
                self.assertSucceeded(r, f"Deleted {len(gone)} request(s).\n")
                self.assertEqual(self.deleted(), ["/api/requests/" + g["_id"] for g in gone])
                self.assertEqual(self.sent()[:2], [("GET", "/api/workspaces"), self.list_call])

    def test_nothing_selected(self):
        for path in ("Shop/Orders/List", "Nowhere", "Shop/ORDERS"):
            with self.subTest(path=path):
                self.service.clear_log()
                self.assertFailed(self.run_cli("collection", "delete", "--path", path),
                                  "no matching requests found", stdout="")
                self.assertEqual(self.deleted(), [])

    def test_stops_at_the_first_failure(self):
        self.service.override("DELETE", "/api/requests/" + self.a["_id"], status=500,
                              body={"message": "cannot delete"})
        r = self.run_cli("collection", "delete", "--path", "Shop")
        self.assertFailed(r, "cannot delete", stdout="")
        self.assertEqual(self.deleted(), ["/api/requests/" + self.top["_id"],
                                          "/api/requests/" + self.a["_id"]])
        ids = [req["_id"] for req in self.service.state.requests]
        self.assertNotIn(self.top["_id"], ids)
        self.assertIn(self.a["_id"], ids)
        self.assertIn(self.ab["_id"], ids)


class RenameTest(CollectionTestCase):
    def setUp(self):
        super().setUp()
        # Copies: the stand-in changes its stored records in place on update.
        self.blank = dict(self.add("", None, "Ping", headers=None))
        self.shop = dict(self.add("Shop", ["Orders"], "List", headers={"Accept": "a/b"}))
        self.named = dict(self.add(" requests ", [], "Health"))
        self.billing = dict(self.add("Billing", [], "Invoices"))

    def puts(self):
        return [(r.path, r.body) for r in self.service.requests_log("PUT")]

    def expected_put(self, req, name):
        return ("/api/requests/" + req["_id"], compact(dict(req, requestCollection=name)).encode())

    def test_default_collection_renamed_whole_records_sent(self):
        r = self.run_cli("collection", "rename", "--name", "REQUESTS", "--new-name", " Archive ")
        self.assertSucceeded(r, "Renamed 2 request(s).\n")
        self.assertEqual(self.puts(), [self.expected_put(self.blank, "Archive"),
                                       self.expected_put(self.named, "Archive")])
        self.assertEqual(self.sent()[:2], [("GET", "/api/workspaces"), self.list_call])

    def test_new_name_options(self):
        # Each case renames the collection the previous one produced.
        cases = [
            (" shop ", ["--new-name", "First", "--newname", "Second"], "First"),
            ("FIRST", ["--new-name", " ", "--newname", "Second"], "Second"),
            ("second", ["--newname", " billing "], "billing"),
        ]
        for name, extra, want in cases:
            with self.subTest(extra=extra):
                self.service.clear_log()
                r = self.run_cli("collection", "rename", "--name", name, *extra)
                self.assertSucceeded(r, "Renamed 1 request(s).\n")
                [(path, body)] = self.puts()
                self.assertEqual(path, "/api/requests/" + self.shop["_id"])
                self.assertEqual(self.service.requests_log("PUT")[0].json()["requestCollection"],
                                 want)
        # Renaming onto an existing collection merges the two.
        self.assertSucceeded(self.run_cli("collection", "rename", "--name", "Billing",
                                          "--new-name", "Books"), "Renamed 2 request(s).\n")

    def test_no_matching_collection(self):
        self.assertFailed(self.run_cli("collection", "rename", "--name", "Nope",
                                       "--new-name", "X"), "no matching collection found",
                          stdout="")
        self.assertEqual(self.puts(), [])

    def test_stops_at_the_first_failure(self):
        self.service.override("PUT", "/api/requests/" + self.named["_id"], status=409,
                              body={"message": "conflict"})
        r = self.run_cli("collection", "rename", "--name", "requests", "--new-name", "Archive")
        self.assertFailed(r, "conflict", stdout="")
        self.assertEqual([p for p, _ in self.puts()], ["/api/requests/" + self.blank["_id"],
                                                        "/api/requests/" + self.named["_id"]])
        collections = {r["_id"]: r["requestCollection"] for r in self.service.state.requests}
        self.assertEqual(collections[self.blank["_id"]], "Archive")
        self.assertEqual(collections[self.named["_id"]], " requests ")


class FindRequestTest(CollectionTestCase):
    def test_paths_of_every_match_sorted(self):
        self.add("Shop", ["Orders"], "List")
        self.add("", [" "], "list")
        first = self.add("Billing", [], "Other")
        self.add("Shop", ["Admin"], "LIST")
        cases = [
            ("list", "Requests/list\nShop/Admin/LIST\nShop/Orders/List\n"),
            (" " + first["_id"] + " ", "Billing/Other\n"),
        ]
        for name, out in cases:
            with self.subTest(name=name):
                self.service.clear_log()
                self.assertSucceeded(self.run_cli("collection", "find-request", "--name", name),
                                     out)
                self.assertEqual(self.sent(), [("GET", "/api/workspaces"), self.list_call])

    def test_not_found(self):
        self.add("Shop", [], "List")
        self.assertFailed(self.run_cli("collection", "find-request", "--name", "Lis"),
                          "request not found", stdout="")


if __name__ == "__main__":
    unittest.main()
