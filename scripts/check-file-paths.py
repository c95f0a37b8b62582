#!/usr/bin/env python3
"""Fails when products/, support/ or app/ change the file system by path.

Folders that other users of the machine can write (the shared folder, content
roots, library folders) are worked in only through platform::FolderHandle and
the descriptor forms of FileTree. A call that creates, writes, renames,
deletes or changes the mode of an entry by its path is allowed only where
scripts/file-path-allow-list.txt names it, with the reason: the user's own
private folders (application data, logs, preferences, temporary files).

Each allow-list line is "file | text of the call | reason". An entry matches
a hit in that file whose line holds the text; every entry needs a reason and
must still match something, so the list only ever says what is true.

  check-file-paths.py              check the repository
  check-file-paths.py --self-test  check the checker on a small fixture
"""

import os
import re
import sys
import tempfile

FOLDERS = ("products", "support", "app")
ALLOW_LIST = os.path.join("scripts", "file-path-allow-list.txt")
WRITE_FLAGS = re.compile(r"\bO_(WRONLY|RDWR|CREAT|TRUNC|APPEND)\b")


def blank_out(text):
    """The text with comments and the inside of literals turned into
    spaces, newlines kept, so that offsets still give line numbers."""
    out = []
    i, n = 0, len(text)

    def keep_lines(part):
        return "".join(c if c == "\n" else " " for c in part)

    while i < n:
        if text.startswith("//", i):
            end = text.find("\n", i)
            end = n if end < 0 else end
            out.append(keep_lines(text[i:end]))
            i = end
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            out.append(keep_lines(text[i:end]))
            i = end
        elif text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            open_paren = text.find("(", i)
            delimiter = text[i + 2 : open_paren]
            end = text.find(")" + delimiter + '"', open_paren)
            end = n if end < 0 else end + len(delimiter) + 2
            out.append('"' + keep_lines(text[i + 1 : end - 1]) + '"')
            i = end
        elif text[i] in "\"'":
            quote, j = text[i], i + 1
            while j < n and text[j] != quote and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            j = min(j + 1, n)
            out.append(quote + keep_lines(text[i + 1 : j - 1]) + quote)
            i = j
        else:
            out.append(text[i])
            i += 1

    return "".join(out)


def arguments(code, open_paren):
    """The top-level arguments of the call whose "(" is at open_paren."""
    depth, start, parts = 0, open_paren + 1, []
    for i in range(open_paren, len(code)):
        c = code[i]
        if c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
            if depth == 0:
                parts.append(code[start:i])
                break
        elif c == "," and depth == 1:
            parts.append(code[start:i])
            start = i + 1
    parts = [" ".join(p.split()) for p in parts]
    return [] if parts == [""] else parts


def is_path_form_of_copy(args):
    # copy (source, destination [, shouldStop [, existing]]); the open-folder
    # form takes two folders and two names first.
    return len(args) < 4 or (len(args) == 4 and "Existing" in args[3])


def is_literal(arg):
    return arg.startswith('"')


# (what it is, pattern ending in the call's "(" when it has one, whether the
# arguments make it a path-based change)
RULES = [
    ("file mutator by path",
     r"(?:\.|->)(?:createDirectory|deleteFile|deleteRecursively|moveFileTo|copyFileTo|copyDirectoryTo"
     r"|replaceWithText|replaceWithData|appendText|appendData|replaceFileIn|createSymbolicLink"
     r"|setExecutePermission|setReadOnly|setLastModificationTime|setLastAccessTime|setCreationTime"
     r"|createOutputStream)\s*\(", None),
    ("JUCE file created", r"\.create\s*\(\s*\)", None),
    ("JUCE FileOutputStream", r"\bFileOutputStream\s*>?\s*(?:\w+\s*)?[({]", None),
    ("listing that follows links", r"\b(?:findChildFiles|RangedDirectoryIterator|DirectoryIterator)\s*\w*\s*[({]",
     lambda args: not any("FollowSymlinks::no" in a for a in args)),
    ("RegularFile by path", r"\bRegularFile::open(?:WithoutLink)?\s*\(", None),
    ("FileTree path form", r"\bFileTree::(?:move|remove)\s*\(", None),
    ("FileTree path form", r"\bFileTree::moveWithoutReplacing\s*\(", lambda args: len(args) < 4),
    ("FileTree path form", r"\bFileTree::copy\s*\(", is_path_form_of_copy),
    ("replacement by path", r"\bReplacementFile\s+\w+\s*[({]",
     lambda args: len(args) == 1 or (len(args) == 2 and is_literal(args[1]))),
    ("platform path helper", r"\b(?:overwriteFileWithText|createFolderTree)\s*\(", None),
    ("POSIX call by path",
     r"(?<![\w>.])(?:::|std::)(?:mkdir|rename|unlink|rmdir|chmod|chown|lchown|truncate|symlink|link|creat|mkfifo"
     r"|utime|utimes)\s*\(", None),
    ("POSIX call by path", r"(?<![\w>.])std::remove\s*\(", lambda args: len(args) == 1),
    ("POSIX open by path for writing", r"(?<![\w>.])::open(?:64)?\s*\(",
     lambda args: any(WRITE_FLAGS.search(a) for a in args[1:2])),
    ("POSIX call by path from the working folder",
     r"(?<![\w>.])(?:::)?(?:renameat2?|unlinkat|mkdirat|fchmodat|fchownat|symlinkat|linkat|mknodat|utimensat)"
     r"\s*\(\s*AT_FDCWD\b", None),
    ("POSIX open by path for writing", r"(?<![\w>.])(?:::)?openat\s*\(\s*AT_FDCWD\b",
     lambda args: any(WRITE_FLAGS.search(a) for a in args[2:3])),
    ("zip extraction by path", r"(?:\.|->|juce::ZipFile::)uncompress(?:To|Entry)\s*\(", None),
    ("fopen for writing", r"(?<![\w>.])(?:::|std::)?fopen\s*\(",
     lambda args: len(args) > 1 and re.search(r"[wa+]", args[1]) is not None),
    ("C++ file stream", r"\bstd::(?:ofstream|fstream)\b", None),
    ("std::filesystem mutator",
     r"\b(?:std::)?filesystem::(?:create_directory|create_directories|remove|remove_all|rename|copy|copy_file"
     r"|permissions|create_symlink|create_hard_link|resize_file|last_write_time)\s*\(", None),
]
RULES = [(what, re.compile(pattern), test) for what, pattern, test in RULES]


# The administrator batch reaches every name it is given by descriptor, in the
# user's part and in root's: its own createDirectory and deleteFile are no
# changes by path.
BATCH_DECLARATION = re.compile(r"\bElevatedOperations\s*&?\s*(\w+)\s*[;,)=({]")


def receiver_of(code, match):
    """The name before the "." or "->" that starts the match."""
    before = re.search(r"(\w+)\s*$", code[: match.start()])
    return before.group(1) if before else None


def hits_in(path, text):
    code = blank_out(text)
    lines = text.split("\n")
    batches = set(BATCH_DECLARATION.findall(code))
    found = []
    for what, pattern, test in RULES:
        for match in pattern.finditer(code):
            if code[match.start()] in ".-" and receiver_of(code, match) in batches:
                continue
            paren = match.end() - 1
            if test is not None:
                if code[paren] not in "({":
                    continue
                if not test(arguments(code, paren)):
                    continue
            number = code.count("\n", 0, match.start()) + 1
            found.append((path, number, what, lines[number - 1].strip()))
    return sorted(set(found), key=lambda h: (h[0], h[1]))


def read_allow_list(path):
    entries, problems = [], []
    if not os.path.exists(path):
        return entries, problems
    with open(path, encoding="utf-8") as listed:
        for number, line in enumerate(listed, 1):
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            # Exactly three parts: a call text holding " | " would leave only
            # its start to match, and allow more than it says.
            parts = [p.strip() for p in line.split(" | ")]
            if len(parts) != 3 or not all(parts) or len(parts[2].split()) < 3:
                problems.append(f"{path}:{number}: needs \"file | text of the call | reason\", "
                                "the reason in a few words, and no \" | \" inside them: {line}")
                continue
            entries.append((number, *parts))
    return entries, problems


def source_files(root):
    for folder in FOLDERS:
        for base, _, names in os.walk(os.path.join(root, folder)):
            for name in sorted(names):
                if name.endswith((".cpp", ".h")):
                    yield os.path.relpath(os.path.join(base, name), root)


def check(root, out=sys.stdout):
    entries, problems = read_allow_list(os.path.join(root, ALLOW_LIST))
    used, failures, allowed = set(), [], 0

    for path in sorted(source_files(root)):
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as source:
            text = source.read()
        for hit in hits_in(path, text):
            matching = [e for e in entries if e[1] == path and e[2] in hit[3]]
            if matching:
                used.update(e[0] for e in matching)
                allowed += 1
            else:
                failures.append(f"{hit[0]}:{hit[1]}: {hit[2]}: {hit[3]}")

    for number, path, call, _ in entries:
        if number not in used:
            problems.append(f"{ALLOW_LIST}:{number}: matches nothing any more: {path} | {call}")

    for line in failures + problems:
        print(line, file=out)

    if failures:
        print(f"File path check: {len(failures)} path-based change(s) outside {ALLOW_LIST}. Work in shared "
              "folders through platform::FolderHandle, or allow-list a private folder with its reason.", file=out)
    if failures or problems:
        return 1

    print(f"File path check: no path-based change outside the allow-list ({allowed} allowed).", file=out)
    return 0


def self_test():
    planted = {
        "products/Planted.cpp": (
            'void planted (const juce::File& f, const platform::FolderHandle& h)\n'
            '{\n'
            '    f.deleteRecursively();\n'
            '    // f.deleteFile(); a comment is no call\n'
            '    log ("copyFileTo (x)");\n'
            '    f.findChildFiles (juce::File::findFiles, true, "*",\n'
            '        juce::File::FollowSymlinks::no);\n'
            '    Quelm::FileTree::copy (h, "a", h, "b");\n'
            '    Quelm::FileTree::copy (f, f.getSiblingFile ("b"), nullptr,\n'
            '        Quelm::FileTree::Existing::keep);\n'
            '    ::open (p, O_RDONLY | O_DIRECTORY);\n'
            '    ::open (p, O_WRONLY | O_CREAT, 0600);\n'
            '    f.getChildFile ("private").createDirectory();\n'
            '    ::renameat2 (AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);\n'
            '    ::openat (AT_FDCWD, p, O_RDONLY | O_CLOEXEC);\n'
            '    ElevatedOperations batch;\n'
            '    batch.createDirectory (f.getFullPathName());\n'
            '    batch.deleteFile (f.getFullPathName());\n'
            '}\n'),
    }
    cases = [
        # (allow-list, expected result, what the output must say)
        ("", 1, ["Planted.cpp:3:", "Planted.cpp:9:", "Planted.cpp:12:", "Planted.cpp:13:", "Planted.cpp:14:"]),
        ("products/Planted.cpp | deleteRecursively | the user's own temporary folder\n"
         "products/Planted.cpp | Existing::keep | wrong: the hit's line holds no such text\n"
         "products/Planted.cpp | O_WRONLY | the user's own lock file\n"
         "products/Planted.cpp | FileTree::copy (f | the user's own application data\n"
         "products/Planted.cpp | \"private\" | the user's own preferences folder\n"
         "products/Planted.cpp | RENAME_NOREPLACE | the user's own application data\n", 1, ["file-path-allow-list.txt:2:"]),
        ("products/Planted.cpp | deleteRecursively | the user's own temporary folder\n"
         "products/Planted.cpp | O_WRONLY | the user's own lock file\n"
         "products/Planted.cpp | FileTree::copy (f | the user's own application data\n"
         "products/Planted.cpp | \"private\" | the user's own preferences folder\n"
         "products/Planted.cpp | RENAME_NOREPLACE | the user's own application data\n", 0, ["(5 allowed)"]),
        ("products/Planted.cpp | deleteRecursively |\n", 1, ["needs \"file | text of the call | reason\""]),
        ("products/Planted.cpp | O_WRONLY | O_CREAT, 0600) | the user's own lock file\n", 1,
         ["file-path-allow-list.txt:1: needs"]),
    ]
    # a comment, a literal, a listing that keeps links, the open-folder copy,
    # a read-only open and the administrator batch are no changes by path
    never_named = ["Planted.cpp:4:", "Planted.cpp:5:", "Planted.cpp:6:", "Planted.cpp:8:", "Planted.cpp:11:",
                   "Planted.cpp:15:", "Planted.cpp:17:", "Planted.cpp:18:"]
    failed = False
    for allow_list, expected, named in cases:
        with tempfile.TemporaryDirectory() as root:
            for path, text in planted.items():
                os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
                with open(os.path.join(root, path), "w", encoding="utf-8") as f:
                    f.write(text)
            os.makedirs(os.path.join(root, "scripts"))
            with open(os.path.join(root, ALLOW_LIST), "w", encoding="utf-8") as f:
                f.write(allow_list)

            class Output:
                text = ""

                def write(self, s):
                    self.text += s

            output = Output()
            result = check(root, output)
            missing = [n for n in named if n not in output.text]
            missing += [f"no {n}" for n in never_named if n in output.text]
            if result != expected or missing:
                failed = True
                print(f"File path check self-test failed: expected {expected}, got {result}, missing {missing}:\n"
                      + output.text)
    if not failed:
        print("File path check self-test: planted hits fail, allowed ones pass.")
    return 1 if failed else 0


if __name__ == "__main__":
    if sys.argv[1:] == ["--self-test"]:
        sys.exit(self_test())
    sys.exit(check(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
