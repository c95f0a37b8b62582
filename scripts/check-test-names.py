#!/usr/bin/env python3
"""Fails when two test files define the same name at the top level of their
anonymous namespaces.

The test files compile in batches that share one anonymous namespace (see
ardeno_unity in CMakeLists.txt): two helpers of one name build only while
their files fall into different batches, and adding or removing a test file
elsewhere breaks the build.

    check-test-names.py [FILE...]   (default: the test files the batches take)
"""

import pathlib
import re
import sys

KEYWORDS = {
    "alignas", "auto", "bool", "char", "const", "constexpr", "consteval", "constinit", "decltype", "double",
    "explicit", "extern", "final", "float", "friend", "inline", "int", "long", "mutable", "noexcept", "operator",
    "override", "short", "signed", "static", "static_assert", "thread_local", "typename", "unsigned", "virtual",
    "void", "volatile",
}
CLASS_KEYS = {"class", "struct", "union", "enum"}
# GoogleTest's macros whose arguments name what they define.
TEST_MACROS = {"TEST", "TEST_F", "TEST_P", "TYPED_TEST", "TYPED_TEST_P"}
NAMING_MACROS = re.compile(r"^(MATCHER|MATCHER_P\d*|ACTION|ACTION_P\d*)$")

TOKEN = re.compile(
    r"""(?P<raw>\bR"(?P<delim>[^()\\\s]{0,16})\((?:.|\n)*?\)(?P=delim)")"""
    r"""|(?P<string>(?:\b(?:u8|u|U|L))?"(?:\\.|[^"\\\n])*")"""
    r"""|(?P<char>'(?:\\.|[^'\\\n])+')"""
    r"""|(?P<comment>//[^\n]*|/\*(?:.|\n)*?\*/)"""
    r"""|(?P<directive>^[ \t]*\#(?:\\\n|[^\n])*)"""
    r"""|(?P<number>\.?\d(?:[eEpP][+-]|[\w.'])*)"""
    r"""|(?P<name>[A-Za-z_]\w*)"""
    r"""|(?P<punct>::|\[\[|\]\]|\S)""",
    re.MULTILINE,
)


class Token:
    def __init__(self, kind, text, line, index):
        self.kind, self.text, self.line, self.index = kind, text, line, index


def tokenize(text):
    """The code's tokens; comments and preprocessor lines dropped, literals kept whole."""
    result = []
    line, counted = 1, 0
    for match in TOKEN.finditer(text):
        line += text.count("\n", counted, match.start())
        counted = match.start()
        kind = "raw" if match.lastgroup == "delim" else match.lastgroup
        if kind not in ("comment", "directive"):
            result.append(Token("string" if kind == "raw" else kind, match.group(kind), line, len(result)))
    return result


class Scanner:
    def __init__(self, toks):
        self.toks = toks
        self.names = {}  # name -> (line of its first definition, its text when it may be repeated)

    def text(self, i):
        return self.toks[i].text if i < len(self.toks) else ""

    def closing(self, i):
        """The index of the bracket that closes the one at i."""
        pairs = {"{": "}", "(": ")", "[": "]", "[[": "]]"}
        opening, depth = self.text(i), 0
        for k in range(i, len(self.toks)):
            if self.text(k) == opening:
                depth += 1
            elif self.text(k) == pairs[opening]:
                depth -= 1
                if depth == 0:
                    return k
        raise ValueError(f"line {self.toks[i].line}: unbalanced {opening!r}")

    def skip_prefix(self, i):
        """Past template heads and attributes."""
        while True:
            if self.text(i) == "template" and self.text(i + 1) == "<":
                depth, i = 0, i + 1
                while i < len(self.toks):
                    depth += {"<": 1, ">": -1}.get(self.text(i), 0)
                    i += 1
                    if depth == 0:
                        break
            elif self.text(i) == "[[":
                i = self.closing(i) + 1
            else:
                return i

    def scan(self, i=0, path="", anonymous=False):
        """Scans the statements from i to the closing brace of their block, and
        returns its index. path: the named namespaces around, as a prefix of
        the names found; anonymous: whether an anonymous namespace is among them."""
        while i < len(self.toks):
            if self.text(i) == "}":
                return i
            if self.text(i) == ";":
                i += 1
                continue
            if self.text(i) == "{":  # a block of its own, as a constructor's after "member{value}"
                i = self.closing(i) + 1
                continue

            start = self.skip_prefix(i)
            j = start + 1 if self.text(start) == "inline" and self.text(start + 1) == "namespace" else start
            if self.text(j) == "namespace":
                k = j + 1
                while self.text(k) not in ("{", ";", ""):
                    k += 1
                if self.text(k) == "{":
                    named = "".join(t.text for t in self.toks[j + 1:k])
                    i = self.scan(k + 1, path + named + "::" if named else path, anonymous or not named) + 1
                else:
                    i = k + 1
                continue
            if self.text(start) == "extern" and self.toks[start + 1].kind == "string" and self.text(start + 2) == "{":
                i = self.scan(start + 3, path, anonymous) + 1
                continue

            # The head: what comes before the body, the initialiser or the end.
            k, depth = start, 0
            while k < len(self.toks):
                word = self.text(k)
                if word == "operator":
                    k += 3 if self.text(k + 1) == "(" else 1
                    while self.text(k) not in ("(", ""):
                        k += 1
                    continue
                if word in ("(", "["):
                    depth += 1
                elif word in (")", "]"):
                    depth -= 1
                elif depth == 0 and word in ("{", ";", "=", "}"):
                    break
                k += 1
            head, end = self.toks[start:k], self.text(k)
            keyed = self.class_name(head) is not None
            called = any(t.text == "(" for t in head)

            if anonymous:
                for name, line, text in self.defined(head, end):
                    self.names.setdefault(path + name, (line, text))

            if end in (";", ""):
                i = k + 1
                continue
            if end == "}":
                i = k
                continue
            if end == "{":
                close = self.closing(k)
                if anonymous and keyed:
                    self.enumerators(head, k, close, path)
                if called and not keyed:
                    i = close + 1  # a function's body ends it
                    continue
                k = close + 1
            # To the end of the definition (a class, an initialiser), brackets whole.
            while k < len(self.toks) and self.text(k) != ";":
                k = self.closing(k) + 1 if self.text(k) in ("{", "(", "[", "[[") else k + 1
            i = k + 1
        return i

    def defined(self, head, end):
        """The names a statement at namespace level defines, from its head."""
        if not head:
            return []
        first = head[0].text
        if first == "using":
            # "using Name = ...;" names a type, "using a::b;" brings one in:
            # both may be repeated word for word.
            if len(head) == 2 and end == "=":
                return [(head[1].text, head[1].line, self.statement_text(head[0]))]
            if head[-1].kind == "name" and end == ";" and "namespace" not in (t.text for t in head):
                return [(head[-1].text, head[-1].line, self.statement_text(head[0]))]
            return []
        if first == "typedef":
            names = [t for t in head if t.kind == "name"]
            return [(names[-1].text, names[-1].line, None)]
        if first in ("static_assert", "friend"):
            return []
        if first in TEST_MACROS and len(head) >= 5 and head[1].text == "(":
            return [(head[2].text + "." + head[4].text, head[0].line, None)]
        if NAMING_MACROS.match(first) and len(head) >= 3 and head[1].text == "(":
            return [(head[2].text, head[0].line, None)]

        name = self.class_name(head)
        if name is not None:
            return [(name.text, name.line, None)] if name and end == "{" else []  # else declared only

        if end != "=":
            paren = next((n for n, t in enumerate(head) if t.text == "("), None)
            if paren is not None:
                if paren == 0:
                    return []
                name = head[paren - 1]
                before = head[paren - 2].text if paren >= 2 else ""
                if name.kind != "name" or name.text in KEYWORDS or before in ("::", "~"):
                    return []  # an operator, or a member defined outside its class
                if name.text.isupper():
                    return []  # some other macro
                return [(name.text, name.line, None)]

        # A variable: its last name outside brackets and template arguments.
        depth, last = 0, None
        for t in head:
            if t.text in ("[", "<", "("):
                depth += 1
            elif t.text in ("]", ">", ")"):
                depth -= 1
            elif depth == 0 and t.kind == "name" and t.text not in KEYWORDS:
                last = t
        return [(last.text, last.line, None)] if last is not None and len(head) >= 2 else []

    @staticmethod
    def class_name(head):
        """When the head starts a class, union or enumeration: its name, or
        False for a nested one defined outside its class; else None."""
        if not head or head[0].text not in CLASS_KEYS:
            return None
        names, nested = [], False
        k = 1
        while k < len(head) and head[k].text != ":":
            if head[k].text == "(" and head[k - 1].text != "alignas":
                return None  # a function returning one
            if head[k].text == "::":
                nested = True
            elif head[k].kind == "name" and head[k].text not in KEYWORDS and head[k].text not in CLASS_KEYS:
                names.append(head[k])
            k += 1
        if nested:
            return False
        # Two names: a variable of an elaborated type, such as "struct stat info".
        return names[0] if len(names) == 1 else None

    def statement_text(self, first):
        """The statement from its first token to its end, spaced one way."""
        k = first.index
        while self.text(k) not in (";", ""):
            k += 1
        return " ".join(t.text for t in self.toks[first.index:k])

    def enumerators(self, head, brace, close, path):
        """An unscoped enumeration's values are names of the namespace too."""
        if head[0].text != "enum" or (len(head) > 1 and head[1].text in ("class", "struct")):
            return
        expect, k = True, brace + 1
        while k < close:
            if self.text(k) in ("{", "(", "["):
                k = self.closing(k)
            elif self.text(k) == ",":
                expect = True
            elif expect and self.toks[k].kind == "name":
                self.names.setdefault(path + self.text(k), (self.toks[k].line, None))
                expect = False
            k += 1


def anonymous_namespace_names(path):
    scanner = Scanner(tokenize(pathlib.Path(path).read_text(encoding="utf-8", errors="replace")))
    scanner.scan()
    return scanner.names


def batched_test_files(root):
    # As CMakeLists.txt takes them: every .cpp below tests/ but the fuzz targets.
    return sorted(p for p in (root / "tests").rglob("*.cpp") if p.relative_to(root / "tests").parts[0] != "fuzz")


def main(argv):
    root = pathlib.Path(__file__).resolve().parent.parent
    files = [pathlib.Path(a).resolve() for a in argv[1:]] or batched_test_files(root)
    places = {}
    for path in files:
        shown = path.relative_to(root) if root in path.parents else path
        try:
            names = anonymous_namespace_names(path)
        except ValueError as error:
            print(f"{shown}: {error}", file=sys.stderr)
            return 1
        for name, (line, text) in names.items():
            places.setdefault(name, []).append((f"{shown}:{line}", text))

    # A name twice is a clash, but for the same alias or using-declaration word for word.
    clashes = sorted((name, [place for place, _ in where]) for name, where in places.items()
                     if len(where) > 1 and (where[0][1] is None or any(text != where[0][1] for _, text in where)))
    for name, where in clashes:
        print(f"{name} is defined in the anonymous namespace of {len(where)} test files: {', '.join(where)}",
              file=sys.stderr)
    if clashes:
        print("Test files compile in batches that share one anonymous namespace: give each such helper a name "
              "of its own (or one home in a header).", file=sys.stderr)
        return 1
    print(f"Test names: no name is defined twice in the anonymous namespaces of {len(files)} test files.")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
