#!/usr/bin/env python3
"""Reads the version resource and the application manifest back out of the Windows program (with
windres, as text) and checks what Explorer and package managers will see.

  check_exe_resources.py <kelvast.exe> <program version> <package version>
"""

import re
import subprocess
import sys
import xml.etree.ElementTree as ET

WINDOWS_10_AND_11 = "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"
SETTINGS_2016 = "{http://schemas.microsoft.com/SMI/2016/WindowsSettings}"
SETTINGS_2019 = "{http://schemas.microsoft.com/SMI/2019/WindowsSettings}"


def resources(exe):
    done = subprocess.run(["x86_64-w64-mingw32-windres", "-i", exe, "-O", "rc"],
                          capture_output=True, text=True)
    # A program without any resource has no resource section, which windres reports as an error.
    return done.stdout if done.returncode == 0 else ""


def string_values(rc):
    return dict(re.findall(r'^\s*VALUE "(\w+)", "((?:[^"]|"")*)"\s*$', rc, re.M))


def manifest(rc):
    found = re.search(r"^1 24 /\* RT_MANIFEST \*/\nBEGIN\n(.*?)^END", rc, re.M | re.S)
    if not found:
        return None
    pieces = re.findall(r'^\s*"((?:[^"]|"")*)"\s*$', found.group(1), re.M)
    text = "".join(pieces).replace('""', '"')
    return text.encode("latin-1").decode("unicode_escape")


def problems(rc, program_version, package_version):
    values = string_values(rc)
    wanted = {
        "FileVersion": f"{program_version}.0",
        "ProductVersion": package_version,
        "CompanyName": "The kelvast authors",
        "ProductName": "kelvast",
        "OriginalFilename": "kelvast.exe",
    }
    for name, value in wanted.items():
        if values.get(name) != value:
            yield f"the version resource's {name} is {values.get(name)!r}, not {value!r}"
    if "MIT License" not in values.get("Comments", ""):
        yield f"the version resource's Comments do not name the licence: {values.get('Comments')!r}"
    numeric = ", ".join(program_version.split(".") + ["0"])
    if not re.search(rf"^ FILEVERSION {re.escape(numeric)}$", rc, re.M):
        yield f"the numeric file version is not {numeric}"

    text = manifest(rc)
    if text is None:
        yield "no application manifest (resource 1 of type 24)"
        return
    root = ET.fromstring(text)
    ns = {"v1": "urn:schemas-microsoft-com:asm.v1", "c": "urn:schemas-microsoft-com:compatibility.v1",
          "v3": "urn:schemas-microsoft-com:asm.v3"}
    supported = [e.get("Id") for e in root.findall("c:compatibility/c:application/c:supportedOS", ns)]
    if WINDOWS_10_AND_11 not in supported:
        yield f"the manifest does not declare Windows 10 and 11: {supported}"
    settings = root.find("v3:application/v3:windowsSettings", ns)
    long_paths = settings.find(f"{SETTINGS_2016}longPathAware") if settings is not None else None
    code_page = settings.find(f"{SETTINGS_2019}activeCodePage") if settings is not None else None
    if long_paths is None or long_paths.text != "true":
        yield "the manifest does not make the program long-path aware"
    if code_page is None or code_page.text != "UTF-8":
        yield "the manifest does not make UTF-8 the active code page"


def main(exe, program_version, package_version):
    found = list(problems(resources(exe), program_version, package_version))
    for problem in found:
        print(f"{exe}: {problem}", file=sys.stderr)
    if not found:
        print(f"{exe}: version resource ({program_version}.0, {package_version}) and manifest: ok")
    return 1 if found else 0


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__.strip())
    sys.exit(main(*sys.argv[1:]))
