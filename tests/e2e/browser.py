"""A page as a real browser shows it: Debian's headless Chromium (scripts/install-deps --browser)
loads a file, and the tests read back the document it built and the text a reader would see.

    dom, visible = browser.render(page, os.path.join(output_dir("my_test"), "page.png"))
    self.assertEqual(browser.text_of(dom, "count-failed"), "1")

Each load gets a profile and a home of its own, removed afterwards, and no network: every host
name resolves to nothing, so a page that tried to fetch anything would fail to, and the policy
the page carries forbids it anyway. Linux only.
"""

import os
import shutil
import subprocess
import tempfile
import unittest
from html.parser import HTMLParser

# Chromium in a container: no sandbox (no user namespaces), no GPU, and none of the background
# traffic a fresh profile starts with.
_FLAGS = ("--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
          "--disable-extensions", "--disable-sync", "--disable-background-networking",
          "--disable-component-update", "--disable-default-apps", "--mute-audio",
          "--hide-scrollbars", "--host-resolver-rules=MAP * ~NOTFOUND")

WINDOW = (1280, 1024)


def chromium():
    """The browser's path; skips the calling test when it is not installed."""
    path = shutil.which("chromium")
    if not path:
        raise unittest.SkipTest("chromium is not installed: scripts/install-deps --browser")
    return path


def _chromium(args, timeout):
    with tempfile.TemporaryDirectory(prefix="kelvast-chromium-") as profile:
        env = {k: v for k, v in os.environ.items()
               if k not in ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY",
                            "all_proxy", "ALL_PROXY", "DISPLAY", "WAYLAND_DISPLAY")}
        env["HOME"] = profile
        argv = [chromium(), *_FLAGS, f"--user-data-dir={os.path.join(profile, 'data')}", *args]
        try:
            proc = subprocess.run(argv, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, timeout=timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"{argv} did not finish within {timeout} s") from None
    if proc.returncode != 0:
        raise AssertionError(f"{argv} -> exit {proc.returncode}\n"
                             f"{proc.stderr.decode('utf-8', errors='replace')}")
    return proc.stdout


def _url(path):
    return "file://" + os.path.abspath(path)


def dom_of(html_path, timeout=60):
    """The document Chromium built from the file, serialized."""
    return _chromium(["--dump-dom", _url(html_path)], timeout).decode("utf-8", errors="replace")


def screenshot(html_path, png_path, window=WINDOW, timeout=60):
    """A picture of the page's first window_size pixels, written to png_path."""
    os.makedirs(os.path.dirname(os.path.abspath(png_path)), exist_ok=True)
    if os.path.exists(png_path):
        os.remove(png_path)
    width, height = window
    _chromium([f"--screenshot={os.path.abspath(png_path)}", f"--window-size={width},{height}",
               _url(html_path)], timeout)
    with open(png_path, "rb") as f:
        if f.read(8) != b"\x89PNG\r\n\x1a\n":
            raise AssertionError(f"{png_path}: Chromium wrote no PNG")


def render(html_path, screenshot_path, window=WINDOW, timeout=60):
    """Loads the page in Chromium: keeps a screenshot at screenshot_path and returns the
    document Chromium built (serialized) and the text a reader sees (visible_text)."""
    dom = dom_of(html_path, timeout)
    screenshot(html_path, screenshot_path, window, timeout)
    return dom, visible_text(dom)


# Elements whose text is never on the screen: the head, and an SVG shape's title (a tooltip).
_HIDDEN = {"head", "style", "script", "template", "title", "noscript"}
_VOID = {"area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "source",
         "track", "wbr"}


class _Text(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.stack = []  # (tag, hidden, a closed <details>)
        self.parts = []
        self.by_id = {}
        self.open_ids = []  # (id, depth) of elements whose text is being collected

    def _hidden(self):
        return bool(self.stack) and self.stack[-1][1]

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if tag in _VOID:
            return
        parent_closed = bool(self.stack) and self.stack[-1][2]
        hidden = self._hidden() or tag in _HIDDEN or (parent_closed and tag != "summary")
        closed_details = tag == "details" and "open" not in attrs
        self.stack.append((tag, hidden, closed_details))
        if "id" in attrs:
            self.by_id.setdefault(attrs["id"], [])
            self.open_ids.append((attrs["id"], len(self.stack)))
        if not hidden and tag in ("p", "div", "li", "pre", "summary", "details", "h1", "h2",
                                  "dt", "dd", "section", "tr"):
            self.parts.append("\n")

    def handle_startendtag(self, tag, attrs):
        pass

    def handle_endtag(self, tag):
        if tag in _VOID:
            return
        # Chromium's serialization closes every element it opens, in order.
        while self.stack:
            depth = len(self.stack)
            self.open_ids = [(i, d) for i, d in self.open_ids if d < depth]
            if self.stack.pop()[0] == tag:
                break

    def handle_data(self, data):
        for element_id, _ in self.open_ids:
            self.by_id[element_id].append(data)
        # Text directly inside a closed <details>, outside its summary, is not shown either.
        if not self._hidden() and not (self.stack and self.stack[-1][2]):
            self.parts.append(data)


def visible_text(dom):
    """The text of the document a reader sees: no head, no tooltips, nothing of a closed
    <details> but its summary. Block elements start lines."""
    parser = _Text()
    parser.feed(dom)
    parser.close()
    return "".join(parser.parts)


def text_of(dom, element_id):
    """The text inside the element with this id, white space trimmed; None when there is none."""
    parser = _Text()
    parser.feed(dom)
    parser.close()
    if element_id not in parser.by_id:
        return None
    return "".join(parser.by_id[element_id]).strip()
