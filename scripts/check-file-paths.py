#!/usr/bin/env python3
"""Fails when the program's code changes the file system by path.

A lint kept beside review, not a proof: it reads the text of every source
folder of the program (platform/, support/, net/, products/, widgets/, app/)
for calls that create, write, rename, delete or change the mode of an entry
by its path, qualified or not, and for the ways around that it knows of:
AT_FDCWD at any folder position of a call or kept for a later one, a folder
opened by path whose descriptor is returned for a caller to change entries
through, a child program that changes files by path (rm, a shell), JUCE's own
writers given a file (XmlElement::writeTo, FileLogger, PropertiesFile, a
MemoryMappedFile for writing), and a Unix socket bound or connected at an
address that is not a path through /proc/self/fd/.
Folders that other users of the machine can write (the shared folder, content
roots, library and plug-in folders) are worked in only through
platform::FolderHandle and the descriptor forms of FileTree. A call by path is
allowed only where scripts/file-path-allow-list.txt names it, with the reason:
the user's own private folders (application data, logs, preferences,
temporary files) or what lies outside the root.

Each allow-list line is "file | function | text of the call | reason". An
entry allows one hit in that file, inside the function that it names (as the
definition names it, "Class::name" outside the class), whose line holds the
text; a second such call needs a second line. Every entry needs a reason and
must still match something, so the list only ever says what is true.

  check-file-paths.py              check the repository
  check-file-paths.py --self-test  check the checker on a small fixture
"""

import os
import re
import sys
import tempfile

FOLDERS = ("platform", "support", "net", "products", "widgets", "app")
EXTENSIONS = (".cpp", ".h", ".c")
ALLOW_LIST = os.path.join("scripts", "file-path-allow-list.txt")
WRITE_FLAGS = re.compile(r"\bO_(WRONLY|RDWR|CREAT|TRUNC|APPEND|TMPFILE)\b")
FOLDER_FLAGS = re.compile(r"\bO_(DIRECTORY|PATH)\b")
ANY_FLAG = re.compile(r"\bO_[A-Z0-9_]+\b")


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


def argument_spans(code, open_paren):
    """(start, end) of each top-level argument of the call whose "(" is at open_paren."""
    depth, start, spans = 0, open_paren + 1, []
    for i in range(open_paren, len(code)):
        c = code[i]
        if c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
            if depth == 0:
                spans.append((start, i))
                break
        elif c == "," and depth == 1:
            spans.append((start, i))
            start = i + 1
    return spans


def arguments(code, open_paren, text=None):
    """The top-level arguments of the call whose "(" is at open_paren, read
    from the text when given (literals whole) and from the code otherwise."""
    source = code if text is None else text
    parts = [" ".join(source[a:b].split()) for a, b in argument_spans(code, open_paren)]
    return [] if parts == [""] else parts


def is_path_form_of_copy(args):
    # copy (source, destination [, shouldStop [, existing]]); the open-folder
    # form takes two folders and two names first.
    return len(args) < 4 or (len(args) == 4 and "Existing" in args[3])


def is_literal(arg):
    return arg.startswith('"')


# The calls that change an entry below a folder descriptor, with the
# positions of their folder arguments.
AT_FOLDERS = {"renameat": (0, 2), "renameat2": (0, 2), "linkat": (0, 2), "symlinkat": (1,), "unlinkat": (0,),
              "mkdirat": (0,), "fchmodat": (0,), "fchownat": (0,), "mknodat": (0,), "mkfifoat": (0,),
              "utimensat": (0,), "futimesat": (0,)}
AT_CALL = "|".join(sorted(AT_FOLDERS, key=len, reverse=True))

# The changes that a descriptor from a folder opened by path makes below it.
AT_CHANGES = re.compile(r"\b(?:" + AT_CALL + r"|openat)\s*\(")


class Call:
    """What a rule's test sees: the arguments (from the code, literals
    blanked, and from the text, literals whole), the enclosing function's
    code and where in it the call stands, the called name, the type the
    receiver of a member call was declared with, and the names that the
    file gives AT_FDCWD."""

    def __init__(self, args, raw, function, at, name, receiver_type, kept, socket_by_path=False):
        self.args, self.raw, self.function, self.at = args, raw, function, at
        self.name, self.receiver_type, self.kept = name, receiver_type, kept
        self.socket_by_path = socket_by_path


def escapes(call):
    """Whether the descriptor that the call at call.at opens leaves its
    function: returned (as it is, wrapped, or its variable), released or
    moved to another owner, for a caller to change entries through."""
    statement_start = max(call.function.rfind(c, 0, call.at) for c in ";{}") + 1
    before = call.function[statement_start : call.at]
    if re.match(r"\s*(?:co_)?return\b", before):
        return True
    named = re.search(r"\b(\w+)\s*(?:=|\(|\{)\s*(?:[\w:]+\s*[({]\s*)*$", before)
    if named is None:
        return False
    name = re.escape(named.group(1))
    rest = call.function[call.at :]
    return re.search(r"\breturn\b[^;]*\b" + name + r"\b|\b" + name + r"\s*(?:\.|->)\s*release\s*\("
                     r"|\bstd::move\s*\(\s*" + name + r"\s*\)", rest) is not None


def open_by_path(path_arg, flags_arg, call):
    """An open by path that changes something or leads to changes: for
    writing, with flags that are no literal (they may be anything), or of a
    folder whose descriptor the function changes entries through or hands
    on to a caller that may."""
    if flags_arg is None:
        return True
    if WRITE_FLAGS.search(flags_arg) or not ANY_FLAG.search(flags_arg):
        return True
    return (FOLDER_FLAGS.search(flags_arg) is not None and not is_literal(path_arg)
            and (AT_CHANGES.search(call.function) is not None or escapes(call)))


def posix_open(call):
    args = call.args
    return len(args) > 0 and open_by_path(args[0], args[1] if len(args) > 1 else None, call)


def posix_openat(call):
    args = call.args
    return len(args) > 1 and open_by_path(args[1], args[2] if len(args) > 2 else None, call)


def at_working_folder(call):
    """A change through AT_FDCWD, written out or kept in a variable, at any
    of the call's folder positions."""
    return any(i < len(call.args) and (call.args[i] == "AT_FDCWD" or call.args[i] in call.kept)
               for i in AT_FOLDERS[call.name])


# A name given AT_FDCWD: "int here = AT_FDCWD", "here (AT_FDCWD)", "here { AT_FDCWD }".
KEPT_FDCWD = re.compile(r"\b(\w+)\s*(?:=\s*AT_FDCWD\b|\(\s*AT_FDCWD\s*\)|\{\s*AT_FDCWD\s*\})")


def fdcwd_kept(code):
    """Every AT_FDCWD that is not an argument written into a call: kept in
    a variable, returned, chosen by a condition, it reaches a call later
    and changes by path there. A call takes it beside a name, so alone in
    parentheses it initialises a variable."""
    for match in re.finditer(r"\bAT_FDCWD\b", code):
        before = code[: match.start()].rstrip()[-1:]
        after = code[match.end() :].lstrip()[:1]
        if before in ("(", ",") and after in (",", ")") and (before, after) != ("(", ")"):
            continue
        yield match


# Programs that change files by the paths they are given, and the programs
# that run another (a shell, env): started as a child they do by path what
# the code itself may not.
FILE_TOOLS = {"rm", "rmdir", "mv", "cp", "ln", "mkdir", "touch", "chmod", "chown", "chgrp", "install", "dd", "tee",
              "truncate", "unlink", "link", "rsync", "tar", "unzip", "zip", "shred", "mkfifo", "mknod", "setfacl",
              "setfattr", "chattr", "sed", "find", "cpio", "ditto", "mktemp", "sh", "bash", "dash", "zsh", "ksh",
              "busybox", "env", "xargs", "sudo", "pkexec", "nohup", "nice", "timeout"}


def first_literal(raw):
    """The first string literal of an argument as written: a command line's
    first word, or the first element of a list; None when there is none."""
    literal = re.search(r'"((?:[^"\\]|\\.)*)"', raw)
    return literal.group(1) if literal else None


def runs_a_file_tool(program_raw):
    """A program named by a literal that changes files by path or runs
    another; a program that is no literal may be any of them."""
    if not program_raw.lstrip().startswith(('"', "{", "juce::StringArray", "StringArray")):
        return True
    word = first_literal(program_raw)
    if word is None:
        return True
    program = word.split()[0] if word.split() else ""
    return os.path.basename(program) in FILE_TOOLS


def exec_call(call):
    position = EXEC_PROGRAM[call.name]
    return len(call.raw) > position and runs_a_file_tool(call.raw[position])


def child_process_start(call):
    return call.receiver_type == "ChildProcess" and len(call.raw) > 0 and runs_a_file_tool(call.raw[0])


def is_stream(call, raw):
    """Whether an argument is an output stream: written as one, or a name
    that its function declares with a stream's type."""
    if re.search(r"Stream\b|\bstd::c(?:out|err)\b", raw):
        return True
    name = re.match(r"[*&\s]*(\w+)", raw)
    if name is None:
        return False
    declared = declared_type(call.function, 0, call.at, name.group(1))
    return declared is not None and declared.endswith("Stream")


# A Unix socket's address is a path, looked up when the socket is bound or
# connected; only one through an open folder's /proc/self/fd entry cannot be
# redirected on the way.
SUN_PATH_COPY = re.compile(r"(?<![\w>.])(?:::|std::)?(?P<name>memcpy|memmove|strcpy|strncpy|strlcpy|stpcpy|stpncpy"
                           r"|snprintf|sprintf|copy|copy_n)\s*\(")
SUN_PATH_SOURCE = {"memcpy": 1, "memmove": 1, "strcpy": 1, "strncpy": 1, "strlcpy": 1, "stpcpy": 1, "stpncpy": 1,
                   "snprintf": 2, "sprintf": 1, "copy": 0, "copy_n": 0}
SUN_PATH_TARGET = {"copy": 2, "copy_n": 2}
PROC_FD = '"/proc/self/fd/'


def through_proc_fd(raw_source, raw_function):
    """Whether a socket address is copied from a literal that starts at
    /proc/self/fd/, or from a name that its function makes so."""
    if raw_source.startswith('"'):
        return raw_source.startswith(PROC_FD)
    name = re.match(r"[*&(\s]*(\w+)", raw_source)
    return name is not None and re.search(r"\b" + re.escape(name.group(1)) + r"\s*(?:=|\(|\{)\s*" + re.escape(PROC_FD),
                                          raw_function) is not None


def socket_address_by_path(code, text, functions):
    """Whether the file fills a Unix socket's address (sun_path) from
    anything but a path through /proc/self/fd/."""
    if re.search(r"\bsun_path\s*\[[^\]]*\]\s*=(?!=)", code):
        return True
    for match in SUN_PATH_COPY.finditer(code):
        paren = match.end() - 1
        code_args, raw_args = arguments(code, paren), arguments(code, paren, text)
        target = SUN_PATH_TARGET.get(match.group("name"), 0)
        if len(code_args) <= target or "sun_path" not in code_args[target]:
            continue
        source = SUN_PATH_SOURCE[match.group("name")]
        start, end = next(((a, b) for a, b, _ in functions if a <= match.start() <= b), (0, len(code)))
        if len(raw_args) <= source or not through_proc_fd(raw_args[source], text[start:end]):
            return True
    return False


FILE_MUTATORS = (r"createDirectory|deleteFile|deleteRecursively|moveFileTo|copyFileTo|copyDirectoryTo"
                 r"|replaceWithText|replaceWithData|appendText|appendData|replaceFileIn|createSymbolicLink"
                 r"|setExecutePermission|setReadOnly|setLastModificationTime|setLastAccessTime|setCreationTime"
                 r"|createOutputStream|moveToTrash|overwriteTargetFileWithTemporary")

# A C library call, qualified with "::" or "std::" or not at all; a member
# call, another class's function and a declaration are not one.
C_CALL = r"(?<![\w>.:~])(?:::|std::)?"

# (what it is, pattern ending in the call's "(" when it has one, a test of
# the call (see Call), whether a bare name is looked at: a name the file
# defines itself is no C library call)
EXEC_PROGRAM = {"execl": 0, "execlp": 0, "execle": 0, "execv": 0, "execvp": 0, "execvpe": 0, "execve": 0,
                "posix_spawn": 1, "posix_spawnp": 1}

RULES = [
    ("file mutator by path", r"(?:\.|->)(?:" + FILE_MUTATORS + r")\s*\(", None, False),
    ("file mutator by path", r"\bFile::createSymbolicLink\s*\(", None, False),
    ("pointer to a file mutator", r"&\s*(?:\w+::)*(?:File|TemporaryFile)::(?:" + FILE_MUTATORS + r")\b(?!\s*\()",
     None, False),
    ("JUCE file created", r"\.create\s*\(\s*\)", None, False),
    ("JUCE FileOutputStream", r"\bFileOutputStream\s*>?\s*(?:\w+\s*)?[({]", None, False),
    ("listing that follows links", r"\b(?:findChildFiles|RangedDirectoryIterator|DirectoryIterator)\s*\w*\s*[({]",
     lambda call: not any("FollowSymlinks::no" in a for a in call.args), False),
    ("RegularFile by path", r"\bRegularFile::open(?:WithoutLink)?\s*\(", None, False),
    ("FileTree path form", r"\bFileTree::(?:move|remove)\s*\(", None, False),
    ("FileTree path form", r"\bFileTree::moveWithoutReplacing\s*\(", lambda call: len(call.args) < 4, False),
    ("FileTree path form", r"\bFileTree::copy\s*\(", lambda call: is_path_form_of_copy(call.args), False),
    ("replacement by path", r"\bReplacementFile\s+\w+\s*[({]",
     lambda call: len(call.args) == 1 or (len(call.args) == 2 and is_literal(call.args[1])), False),
    ("platform path helper", r"(?<![\w>.])(?:(?:platform)?::)?(?P<name>overwriteFileWithText|createFolderTree)\s*\(",
     None, True),
    ("POSIX call by path",
     C_CALL + r"(?P<name>mkdir|rename|unlink|rmdir|chmod|lchmod|chown|lchown|truncate(?:64)?|symlink|link"
     r"|creat(?:64)?|mkfifo|mknod|utime|utimes|lutimes|mkdtemp|mkstemps?|mkostemps?|setxattr|lsetxattr"
     r"|removexattr|lremovexattr|acl_set_file|acl_delete_def_file)\s*\(", None, True),
    ("POSIX call by path", C_CALL + r"(?P<name>remove)\s*\(", lambda call: len(call.args) == 1, True),
    ("POSIX open by path", C_CALL + r"(?P<name>open(?:64)?)\s*\(", posix_open, True),
    ("POSIX open by path", C_CALL + r"openat(?:64)?\s*\(\s*AT_FDCWD\b", posix_openat, False),
    ("POSIX call by path from the working folder", C_CALL + r"(?P<name>" + AT_CALL + r")\s*\(", at_working_folder,
     True),
    ("shell command", C_CALL + r"(?P<name>system|popen)\s*\(", None, True),
    ("program run that changes files by path", C_CALL + r"(?P<name>" + "|".join(EXEC_PROGRAM) + r")\s*\(",
     exec_call, True),
    ("program run that changes files by path", r"(?:\bChildProcess\s*(?:\(\s*\)|\{\s*\})?\s*(?:::|\.)|\.|->)start\s*\(",
     child_process_start, False),
    ("zip extraction by path", r"(?:\.|->|juce::ZipFile::)uncompress(?:To|Entry)\s*\(", None, False),
    ("fopen for writing", C_CALL + r"f(?:re)?open(?:64)?\s*\(",
     lambda call: len(call.args) > 1 and (not is_literal(call.args[1])
                                          or re.search(r"[wa+]", call.raw[1]) is not None), False),
    ("JUCE writer to a file", r"(?:\.|->)writeTo\s*\(", lambda call: len(call.raw) > 0 and not is_stream(call, call.raw[0]),
     False),
    ("JUCE writer to a file", r"(?:\.|->)writeToFile\s*\(", None, False),
    ("JUCE FileLogger", r"\bFileLogger\s*>?\s*(?:\w+\s*)?[({]", None, False),
    ("JUCE FileLogger", r"\bFileLogger::create\w*Logger\s*\(", None, False),
    ("JUCE PropertiesFile", r"\bPropertiesFile\s*>?\s*(?:\w+\s*)?[({]", None, False),
    ("JUCE MemoryMappedFile for writing", r"\bMemoryMappedFile\s*>?\s*(?:\w+\s*)?[({]",
     lambda call: not any("readOnly" in a for a in call.args), False),
    ("Unix socket at a path", C_CALL + r"(?P<name>bind|connect)\s*\(", lambda call: call.socket_by_path, True),
    ("C++ file stream", r"(?<![\w:])(?:std::)?(?:basic_o?fstream|w?o?fstream|basic_filebuf|w?filebuf"
     r"|__gnu_cxx::stdio_filebuf)\b", None, False),
]
RULES = [(what, re.compile(pattern), test, bare) for what, pattern, test, bare in RULES]

FILESYSTEM_CALLS = (r"(?:create_directory|create_directories|remove|remove_all|rename|copy|copy_file|permissions"
                    r"|create_symlink|create_directory_symlink|create_hard_link|resize_file|last_write_time)\s*\(")
FILESYSTEM_ALIAS = re.compile(r"\bnamespace\s+(\w+)\s*=\s*(?:::)?std::(?:experimental::)?filesystem\s*;")
FILESYSTEM_USING = re.compile(r"\busing\s+namespace\s+(?:::)?std::(?:experimental::)?filesystem\s*;")


def filesystem_rule(code):
    """std::filesystem's changes, through every name the file gives it."""
    prefixes = [r"\bstd::(?:experimental::)?filesystem::", r"(?<![\w:])filesystem::"]
    prefixes += [r"(?<![\w:])" + alias + "::" for alias in FILESYSTEM_ALIAS.findall(code)]
    if FILESYSTEM_USING.search(code):
        prefixes.append(r"(?<![\w>.:~])")
    return ("std::filesystem mutator", re.compile("(?:" + "|".join(prefixes) + ")" + FILESYSTEM_CALLS), None, False)


NOT_A_TYPE = {"return", "co_return", "else", "do", "case", "throw", "not", "and", "or", "delete", "new", "sizeof"}
MACRO_LINE = re.compile(r"^\s*[A-Z_][A-Z0-9_]*\s*(?:\(.*\))?\s*;?\s*$")


def top_level_paren(statement):
    depth = 0
    for i, c in enumerate(statement):
        if c == "<":
            depth += 1
        elif c == ">" and depth > 0:
            depth -= 1
        elif c == "(":
            return i
    return -1


def classify(statement):
    """What the text before a "{" at namespace or class level opens: a
    scope (namespace, class), a function with its name, or data."""
    lines = [line for line in statement.split("\n") if not line.strip().startswith("#")]
    while lines and (not lines[0].strip() or MACRO_LINE.match(lines[0])):
        lines.pop(0)
    text = " ".join(" ".join(lines).split())
    text = re.sub(r"^(?:(?:public|private|protected)\s*:\s*)+", "", text)
    text = re.sub(r"^template\s*<.*?>\s*", "", text)
    if re.match(r"^(?:inline\s+)?namespace\b", text) or re.match(r'^extern\s*"', text):
        return "scope", None
    if re.match(r"^(?:typedef\s+)?(?:class|struct|union)\b", text) and "(" not in text.split("{")[0].split(":")[0]:
        return "scope", None
    if re.match(r"^(?:typedef\s+)?enum\b", text):
        return "data", None
    paren = top_level_paren(text)
    if paren < 0 or "=" in text[:paren].replace("operator=", "").replace("==", ""):
        return "data", None
    name = re.search(r"(~?[\w:]+(?:\s*operator\s*\S+)?)\s*$", text[:paren])
    return "function", (name.group(1).lstrip(":") if name else "?")


def matching_brace(code, start):
    depth = 0
    for i in range(start, len(code)):
        if code[i] == "{":
            depth += 1
        elif code[i] == "}":
            depth -= 1
            if depth == 0:
                return i
    return len(code)


def functions_in(code):
    """(start of the definition, end of its body, name) of every function
    defined at namespace or class level."""
    found, i, n, statement_start = [], 0, len(code), 0
    while i < n:
        c = code[i]
        if c == "{":
            kind, name = classify(code[statement_start:i])
            if kind == "scope":
                i += 1
                statement_start = i
                continue
            end = matching_brace(code, i)
            if kind == "function":
                found.append((statement_start, end, name))
                statement_start = end + 1
            i = end + 1
            continue
        if c in ";}":
            statement_start = i + 1
        elif c == "\n" and code[statement_start:i].strip().startswith("#"):
            statement_start = i + 1
        i += 1
    return found


def receiver_of(code, match):
    """The name before the "." or "->" that starts the match."""
    before = re.search(r"(\w+)\s*$", code[: match.start()])
    return before.group(1) if before else None


def declared_type(code, start, offset, name):
    """The type the last declaration of the name before the offset gives
    it, from the start of its function on (its parameters included)."""
    declaration = re.compile(r"\b(\w+)\s*>?\s*(?:const\s*)?[&*]*\s*\b" + re.escape(name) + r"\s*[;,)=({\[]")
    found = None
    for match in declaration.finditer(code, start, offset):
        if match.group(1) not in NOT_A_TYPE:
            found = match.group(1)
    return found


def previous_token(code, offset):
    before = re.search(r"(\w+|\S)\s*$", code[:offset])
    return before.group(1) if before else ""


def is_declaration(code, offset):
    """Whether a bare name at the offset is declared there, after its type
    ("int name (", "Type& name ("), rather than called."""
    before = re.search(r"(\w+|>)\s*([&*]*)\s*$", code[:offset])
    if before is None:
        return False
    if before.group(1) in NOT_A_TYPE:
        return False
    return True


def hits_in(path, text):
    code = blank_out(text)
    lines = text.split("\n")
    functions = functions_in(code)
    own_names = {name.split("::")[-1] for _, _, name in functions}

    def enclosing(offset):
        for start, end, name in functions:
            if start <= offset <= end:
                return start, end, name
        return 0, len(code), "-"

    found = {}

    def add(offset, what, function):
        number = code.count("\n", 0, offset) + 1
        found.setdefault((path, number), (path, number, what, lines[number - 1].strip(), function))

    kept = set(KEPT_FDCWD.findall(code))
    socket_by_path = socket_address_by_path(code, text, functions)
    for what, pattern, test, bare in RULES + [filesystem_rule(code)]:
        for match in pattern.finditer(code):
            start, end, function = enclosing(match.start())
            receiver_type = None
            if code[match.start()] in ".-":
                receiver = receiver_of(code, match)
                receiver_type = receiver and declared_type(code, start, match.start(), receiver)
            elif re.match(r"ChildProcess\b", code[match.start() :]):
                receiver_type = "ChildProcess"
            # The administrator batch reaches every name it is given by
            # descriptor: its own createDirectory and deleteFile are no
            # changes by path. It is known by the type it was declared with.
            if receiver_type == "ElevatedOperations":
                continue
            name = match.group("name") if "name" in pattern.groupindex else None
            if bare and name is not None and not code[match.start()] == ":" \
                    and not code[match.start() : match.start("name")].strip():
                if name in own_names or declared_type(code, start, match.start(), name) is not None:
                    continue  # the file's own function or the function's own variable of that name
                if is_declaration(code, match.start()):
                    continue
            paren = match.end() - 1
            if test is not None:
                if code[paren] not in "({":
                    continue
                call = Call(arguments(code, paren), arguments(code, paren, text), code[start:end],
                            match.start() - start, name, receiver_type, kept, socket_by_path)
                if not test(call):
                    continue
            add(match.start(), what, function)

    for match in fdcwd_kept(code):
        add(match.start(), "AT_FDCWD kept for a later call", enclosing(match.start())[2])
    return [found[key] for key in sorted(found)]


def read_allow_list(path):
    entries, problems = [], []
    if not os.path.exists(path):
        return entries, problems
    with open(path, encoding="utf-8") as listed:
        for number, line in enumerate(listed, 1):
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            # Exactly four parts: a call text holding " | " would leave only
            # its start to match, and allow more than it says.
            parts = [p.strip() for p in line.split(" | ")]
            if len(parts) != 4 or not all(parts) or len(parts[3].split()) < 3:
                problems.append(f"{path}:{number}: needs \"file | function | text of the call | reason\", "
                                f"the reason in a few words, and no \" | \" inside them: {line}")
                continue
            entries.append((number, *parts))
    return entries, problems


def source_files(root):
    for folder in FOLDERS:
        for base, _, names in os.walk(os.path.join(root, folder)):
            for name in sorted(names):
                if name.endswith(EXTENSIONS):
                    yield os.path.relpath(os.path.join(base, name), root)


def check(root, out=sys.stdout):
    entries, problems = read_allow_list(os.path.join(root, ALLOW_LIST))
    used, failures = set(), []

    for path in sorted(source_files(root)):
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as source:
            text = source.read()
        for hit in hits_in(path, text):
            # Each line of the list allows one call: a second one of the same
            # text in the same function needs a line of its own.
            matching = [e for e in entries
                        if e[0] not in used and e[1] == path and e[2] == hit[4] and e[3] in hit[3]]
            if matching:
                used.add(matching[0][0])
            else:
                failures.append(f"{hit[0]}:{hit[1]}: {hit[2]} in {hit[4]}: {hit[3]}")

    for number, path, function, call, _ in entries:
        if number not in used:
            problems.append(f"{ALLOW_LIST}:{number}: matches nothing any more: {path} | {function} | {call}")

    for line in failures + problems:
        print(line, file=out)

    if failures:
        print(f"File path check: {len(failures)} path-based change(s) outside {ALLOW_LIST}. Work in shared "
              "folders through platform::FolderHandle, or allow-list a private folder with its reason.", file=out)
    if failures or problems:
        return 1

    print(f"File path check: no path-based change outside the allow-list ({len(used)} allowed).", file=out)
    return 0


def self_test():
    # Each line marked "hit" must be named, each marked "no" never; the marks
    # are comments, which the check does not read.
    planted = {
        "products/Planted.cpp": (
            'void planted (const juce::File& f, const platform::FolderHandle& h)\n'
            '{\n'
            '    f.deleteRecursively(); // hit\n'
            '    // f.deleteFile(); a comment is no call\n'
            '    log ("copyFileTo (x)"); // no: a literal\n'
            '    f.findChildFiles (juce::File::findFiles, true, "*", // no: keeps links\n'
            '        juce::File::FollowSymlinks::no);\n'
            '    Quelm::FileTree::copy (h, "a", h, "b"); // no: the open-folder copy\n'
            '    Quelm::FileTree::copy (f, f.getSiblingFile ("b"), nullptr, // hit\n'
            '        Quelm::FileTree::Existing::keep);\n'
            '    ::open (p, O_RDONLY | O_CLOEXEC); // no: a read\n'
            '    ::open (p, O_WRONLY | O_CREAT, 0600); // hit\n'
            '    f.getChildFile ("private").createDirectory(); // hit\n'
            '    ::renameat2 (AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE); // hit\n'
            '    ::openat (AT_FDCWD, p, O_RDONLY | O_CLOEXEC); // no: a read\n'
            '    ElevatedOperations batch;\n'
            '    batch.createDirectory (f.getFullPathName()); // no: the batch\n'
            '    batch.deleteFile (f.getFullPathName()); // no: the batch\n'
            '    f.moveToTrash(); // hit\n'
            '    f.moveToTrash(); // hit\n'
            '}\n'
            '\n'
            'void later (const juce::File& f)\n'
            '{\n'
            '    f.deleteRecursively(); // hit\n'
            '}\n'),
        # The calls that went round the older check, one each.
        "platform/Twelve.cpp": (
            'namespace fs = std::filesystem;\n'
            'static int unlink (const char* name); // no: a declaration\n'
            'void twelve (const juce::File& f, const char* p, int flags, const char* name)\n'
            '{\n'
            '    unlink (p); // hit\n'
            '    rename (p, name); // hit\n'
            '    ::remove (p); // hit\n'
            '    fs::remove_all (p); // hit\n'
            '    juce::File::createSymbolicLink (f, "/etc", true); // hit\n'
            '    ::open (p, flags); // hit\n'
            '    juce::TemporaryFile temp (f);\n'
            '    temp.overwriteTargetFileWithTemporary(); // hit\n'
            '    f.moveToTrash(); // hit\n'
            '    std::system (p); // hit\n'
            '    const auto remove = &juce::File::deleteRecursively; // hit\n'
            '    juce::Array<int> numbers;\n'
            '    numbers.remove (0); // no: a member\n'
            '}\n'
            '\n'
            'void throughAFolder (const char* p, const char* name)\n'
            '{\n'
            '    const int folder = ::open (p, O_RDONLY | O_DIRECTORY | O_CLOEXEC); // hit\n'
            '    ::unlinkat (folder, name, 0);\n'
            '}\n'
            '\n'
            'void theBatch (const juce::File& f)\n'
            '{\n'
            '    ElevatedOperations batch;\n'
            '    batch.deleteFile (f.getFullPathName()); // no: the batch\n'
            '}\n'
            '\n'
            'void namedLikeTheBatch (const juce::File& batch)\n'
            '{\n'
            '    batch.deleteFile(); // hit\n'
            '}\n'),
        # The further forms, one each: temporary names, the working folder
        # at any folder position or kept in a variable, the C library's and
        # C++'s other writers, programs that change files, and a folder
        # opened by path whose descriptor a caller changes entries through.
        "platform/Forms.cpp": (
            'void forms (const char* t, const char* p, const char* a, int fd, char* const* argv)\n'
            '{\n'
            '    char pattern[] = "/tmp/quelm-XXXXXX";\n'
            '    ::mkdtemp (pattern); // hit\n'
            '    mkstemp (pattern); // hit\n'
            '    ::symlinkat (t, AT_FDCWD, p); // hit\n'
            '    ::renameat (fd, a, AT_FDCWD, p); // hit\n'
            '    ::mkfifoat (AT_FDCWD, p, 0600); // hit\n'
            '    ::freopen (p, "w", stdout); // hit\n'
            '    ::setxattr (p, "user.mark", "1", 1, 0); // hit\n'
            '    ::lutimes (p, nullptr); // hit\n'
            '    ::creat64 (p, 0600); // hit\n'
            '    std::filebuf buffer; // hit\n'
            '    std::basic_ofstream<char> out (p); // hit\n'
            '    juce::ChildProcess child;\n'
            '    child.start ("rm -rf " + juce::String (p)); // hit\n'
            '    juce::ChildProcess().start (juce::StringArray { "/bin/mv", p, t }); // hit\n'
            '    ::execlp ("rm", "rm", "-rf", p, nullptr); // hit\n'
            '    ::symlinkat (t, fd, p); // no: below an open folder\n'
            '    ::renameat (fd, a, fd, p); // no: below an open folder\n'
            '    ::fopen (p, "r"); // no: a read\n'
            '    std::ifstream in (p); // no: a read\n'
            '    child.start (juce::StringArray { "/usr/bin/ls", p }); // no: changes nothing\n'
            '    ::execve ("/bin/true", argv, nullptr); // no: changes nothing\n'
            '    juce::Thread thread;\n'
            '    thread.start (3); // no: no child process\n'
            '}\n'
            '\n'
            'int here()\n'
            '{\n'
            '    return AT_FDCWD; // hit\n'
            '}\n'
            '\n'
            'void throughAVariable (const char* p, struct stat& info)\n'
            '{\n'
            '    const int cwd = AT_FDCWD; // hit\n'
            '    ::unlinkat (cwd, p, 0); // hit\n'
            '    ::fstatat (AT_FDCWD, p, &info, 0); // no: a look\n'
            '}\n'
            '\n'
            'int openedForTheCaller (const char* p)\n'
            '{\n'
            '    return ::open (p, O_PATH | O_DIRECTORY | O_CLOEXEC); // hit\n'
            '}\n'
            '\n'
            'int keptForTheCaller (const char* p)\n'
            '{\n'
            '    Descriptor folder (::open (p, O_RDONLY | O_DIRECTORY | O_CLOEXEC)); // hit\n'
            '    return folder.release();\n'
            '}\n'
            '\n'
            'void theCaller (const char* p)\n'
            '{\n'
            '    const int folder = openedForTheCaller (p);\n'
            '    ::unlinkat (folder, "name", 0);\n'
            '}\n'
            '\n'
            'void onlySynced (const char* p)\n'
            '{\n'
            '    const int fd = ::open (p, O_RDONLY | O_DIRECTORY | O_CLOEXEC); // no: closed here, nothing changed\n'
            '    ::fsync (fd);\n'
            '    ::close (fd);\n'
            '}\n'),
        # JUCE's own writers by path, and a Unix socket bound or reached at
        # a path: one each, beside the forms that stay allowed.
        "support/Writers.cpp": (
            'void writers (const juce::File& f, juce::XmlElement& xml, juce::OutputStream& out)\n'
            '{\n'
            '    xml.writeTo (f); // hit\n'
            '    xml.writeToFile (f, {}); // hit\n'
            '    juce::FileLogger logger (f, "welcome"); // hit\n'
            '    auto* dated = juce::FileLogger::createDateStampedLogger ("Logs", "run", ".txt", {}); // hit\n'
            '    auto settings = std::make_unique<juce::PropertiesFile> (f, juce::PropertiesFile::Options()); // hit\n'
            '    juce::PropertiesFile defaults (juce::PropertiesFile::Options {}); // hit\n'
            '    juce::MemoryMappedFile mapped (f, juce::MemoryMappedFile::readWrite); // hit\n'
            '    xml.writeTo (out); // no: a stream\n'
            '    juce::MemoryOutputStream memory;\n'
            '    xml.writeTo (memory, {}); // no: a stream\n'
            '    juce::MemoryMappedFile readable (f, juce::MemoryMappedFile::readOnly); // no: a read\n'
            '    juce::PropertiesFile::Options options; // no: no file\n'
            '    juce::FileLogger* current = nullptr; // no: no logger made\n'
            '}\n'),
        "support/SocketAtPath.cpp": (
            'void listensAt (int s, const char* p)\n'
            '{\n'
            '    sockaddr_un address {};\n'
            '    std::strncpy (address.sun_path, p, sizeof (address.sun_path) - 1);\n'
            '    ::bind (s, reinterpret_cast<const sockaddr*> (&address), sizeof (address)); // hit\n'
            '}\n'
            '\n'
            'void reaches (int s, const std::string& path)\n'
            '{\n'
            '    sockaddr_un address {};\n'
            '    std::memcpy (address.sun_path, path.c_str(), path.size());\n'
            '    connect (s, reinterpret_cast<const sockaddr*> (&address), sizeof (address)); // hit\n'
            '}\n'),
        "support/SocketAtLiteral.cpp": (
            'void reachesTheBus (int s)\n'
            '{\n'
            '    sockaddr_un address {};\n'
            '    std::strcpy (address.sun_path, "/run/quelm/bus");\n'
            '    ::connect (s, reinterpret_cast<const sockaddr*> (&address), sizeof (address)); // hit\n'
            '}\n'),
        "support/SocketBelowFolder.cpp": (
            'void listensBelow (int s, int folder, int netlink, sockaddr_nl& routes)\n'
            '{\n'
            '    sockaddr_un address {};\n'
            '    const auto path = "/proc/self/fd/" + std::to_string (folder) + "/bus";\n'
            '    std::memcpy (address.sun_path, path.c_str(), path.size());\n'
            '    ::bind (s, reinterpret_cast<const sockaddr*> (&address), sizeof (address)); // no: through an open folder\n'
            '    std::snprintf (address.sun_path, sizeof (address.sun_path), "/proc/self/fd/%d/bus", folder);\n'
            '    ::connect (s, reinterpret_cast<const sockaddr*> (&address), sizeof (address)); // no: through an open folder\n'
            '    ::bind (netlink, reinterpret_cast<sockaddr*> (&routes), sizeof (routes)); // no: no path\n'
            '}\n'),
    }

    def marked(mark):
        return [f"{path}:{number}:" for path, text in planted.items()
                for number, line in enumerate(text.split("\n"), 1) if f"// {mark}" in line]

    hits, never_named = marked("hit"), marked("no")
    allowing_all = (
        "products/Planted.cpp | planted | deleteRecursively | the user's own temporary folder\n"
        "products/Planted.cpp | later | deleteRecursively | the user's own temporary folder\n"
        "products/Planted.cpp | planted | O_WRONLY | the user's own lock file\n"
        "products/Planted.cpp | planted | FileTree::copy (f | the user's own application data\n"
        "products/Planted.cpp | planted | \"private\" | the user's own preferences folder\n"
        "products/Planted.cpp | planted | RENAME_NOREPLACE | the user's own application data\n"
        "products/Planted.cpp | planted | moveToTrash | the user's own application data\n"
        "products/Planted.cpp | planted | moveToTrash | the user's own application data\n"
        + "".join(f"platform/Twelve.cpp | {function} | {text} | the user's own private folder\n"
                  for function, text in [("twelve", "unlink"), ("twelve", "rename"), ("twelve", "::remove"),
                                         ("twelve", "fs::"), ("twelve", "createSymbolicLink"),
                                         ("twelve", "flags)"), ("twelve", "overwriteTarget"), ("twelve", "moveToTrash"),
                                         ("twelve", "system"), ("twelve", "&juce::File"),
                                         ("throughAFolder", "O_DIRECTORY"), ("namedLikeTheBatch", "deleteFile")])
        + "".join(f"platform/Forms.cpp | {function} | {text} | the user's own private folder\n"
                  for function, text in [("forms", "mkdtemp"), ("forms", "mkstemp"), ("forms", "symlinkat (t, AT"),
                                         ("forms", "renameat (fd, a, AT"), ("forms", "mkfifoat"),
                                         ("forms", "freopen"), ("forms", "setxattr"), ("forms", "lutimes"),
                                         ("forms", "creat64"), ("forms", "filebuf"), ("forms", "basic_ofstream"),
                                         ("forms", "child.start (\"rm"), ("forms", "/bin/mv"), ("forms", "execlp"),
                                         ("here", "AT_FDCWD"), ("throughAVariable", "cwd = AT_FDCWD"),
                                         ("throughAVariable", "unlinkat (cwd"), ("openedForTheCaller", "O_PATH"),
                                         ("keptForTheCaller", "O_DIRECTORY")])
        + "".join(f"support/Writers.cpp | writers | {text} | the user's own private folder\n"
                  for text in ["writeTo (f)", "writeToFile", "FileLogger logger", "createDateStampedLogger",
                               "make_unique<juce::PropertiesFile>", "PropertiesFile defaults", "readWrite"])
        + "support/SocketAtPath.cpp | listensAt | ::bind | the user's own private folder\n"
        + "support/SocketAtPath.cpp | reaches | connect | the user's own private folder\n"
        + "support/SocketAtLiteral.cpp | reachesTheBus | ::connect | the user's own private folder\n")
    cases = [
        # (allow-list, expected result, what the output must say, what it must not)
        ("", 1, hits, []),
        # A line allows its own function only, and one call: the same text
        # elsewhere, or a second time, is named.
        ("products/Planted.cpp | planted | deleteRecursively | the user's own temporary folder\n"
         "products/Planted.cpp | planted | moveToTrash | the user's own application data\n", 1,
         ["Planted.cpp:25:", "Planted.cpp:20:"], ["Planted.cpp:3:", "Planted.cpp:19:"]),
        ("products/Planted.cpp | later | Existing::keep | wrong: the hit's line holds no such text\n" + allowing_all, 1,
         ["file-path-allow-list.txt:1:"], hits),
        ("products/Planted.cpp | elsewhere | deleteRecursively | wrong: no such function holds it\n" + allowing_all,
         1, ["file-path-allow-list.txt:1:"], hits),
        (allowing_all, 0, [f"({len(hits)} allowed)"], hits),
        ("products/Planted.cpp | planted | deleteRecursively |\n", 1, ["needs \"file | function | text"], []),
        ("products/Planted.cpp | deleteRecursively | the user's own temporary folder\n", 1,
         ["file-path-allow-list.txt:1: needs"], []),
        ("products/Planted.cpp | planted | O_WRONLY | O_CREAT, 0600) | the user's own lock file\n", 1,
         ["file-path-allow-list.txt:1: needs"], []),
    ]
    failed = False
    for allow_list, expected, named, unnamed in cases:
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
            missing += [f"no {n}" for n in never_named + unnamed if n in output.text]
            if result != expected or missing:
                failed = True
                print(f"File path check self-test failed: expected {expected}, got {result}, missing {missing}:\n"
                      + output.text)
    if not failed:
        print(f"File path check self-test: the {len(hits)} planted calls fail, allowed ones pass.")
    return 1 if failed else 0


if __name__ == "__main__":
    if sys.argv[1:] == ["--self-test"]:
        sys.exit(self_test())
    sys.exit(check(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
