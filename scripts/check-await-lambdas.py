#!/usr/bin/env python3
"""Finds lambdas that capture by copy inside a co_await expression.

GCC 12 destroys the captures of a closure written inside the awaited expression twice (once when
the expression's temporaries go, once more when the frame does), so a captured shared_ptr or
QString is freed twice. Name the lambda first (`auto job = [x] {...}; co_await ex.run(std::move(job));`)
or capture by reference to what the coroutine frame owns. Captures by reference (`&`, `&x`,
`&x = y`) and `this` are allowed; anything else (`=`, `x`, `x = y`, `*this`, a pack) is reported.

The awaited expression runs from the co_await to the `;`, `,` or closing bracket that ends it at
its own depth, over any number of lines. Comments, string and character literals are blanked
first. A lambda's own body is skipped: a lambda written in it belongs to another function, and a
co_await in it is checked on its own.

  scripts/check-await-lambdas.py              checks Wendrift/, packages/, tests/ and bench/;
                                              exits 1 naming file and line of each such lambda
  scripts/check-await-lambdas.py --self-test  runs the table of snippets
"""
import os
import re
import sys

ROOTS = ("Wendrift", "packages", "tests", "bench")
EXTENSIONS = (".cpp", ".cc", ".h", ".hpp")
AWAIT = re.compile(r"\bco_await\b")
IDENT = re.compile(r"[A-Za-z0-9_]")
OPENERS = {"(": ")", "[": "]", "{": "}"}
CLOSERS = set(OPENERS.values())


def blank(text):
    """The text with comments and literals replaced by spaces (line feeds kept)."""
    out = list(text)
    i, n = 0, len(text)

    def wipe(a, b):
        for k in range(a, b):
            if out[k] != "\n":
                out[k] = " "

    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            wipe(i, j)
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            wipe(i, j)
            i = j
        elif c == "R" and i + 1 < n and text[i + 1] == '"' and (i == 0 or not IDENT.match(text[i - 1]) or
                                                               text[i - 1] in "u8LU"):
            m = re.match(r'R"([^()\\ ]{0,16})\(', text[i:])
            if not m:
                i += 1
                continue
            end = text.find(")" + m.group(1) + '"', i + m.end())
            end = n if end < 0 else end + len(m.group(1)) + 2
            wipe(i + 1, end)
            i = end
        elif c in "\"'":
            # A digit separator (1'000) is not a literal.
            if c == "'" and i > 0 and text[i - 1].isalnum() and re.match(r"[0-9A-Fa-f]", text[i + 1:i + 2] or " "):
                k = i - 1
                while k >= 0 and (text[k].isalnum() or text[k] in "'."):
                    k -= 1
                if text[k + 1].isdigit():
                    i += 1
                    continue
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            j = min(j + 1, n)
            wipe(i + 1, j - 1)
            i = j
        else:
            i += 1
    return "".join(out)


def skip_space(text, i):
    while i < len(text) and text[i].isspace():
        i += 1
    return i


def matching(text, i):
    """Index just behind the bracket that closes the one at i (or the text's end)."""
    depth = 0
    for j in range(i, len(text)):
        if text[j] in OPENERS:
            depth += 1
        elif text[j] in CLOSERS:
            depth -= 1
            if depth == 0:
                return j + 1
    return len(text)


def lambda_at(text, i):
    """For a "[" at i that opens a lambda: (index behind "]", index behind its body). Else None."""
    k = i - 1
    while k >= 0 and text[k].isspace():
        k -= 1
    if k >= 0 and (IDENT.match(text[k]) or text[k] in ")]"):
        # A subscript, unless the word before is one after which an expression starts.
        word = re.search(r"[A-Za-z_][A-Za-z0-9_]*$", text[:k + 1])
        if not word or word.group(0) not in ("return", "co_return", "co_await", "co_yield", "throw", "case"):
            return None
    if text.startswith("[[", i):
        return None
    close = matching(text, i)
    after = skip_space(text, close)
    if after >= len(text) or not (text[after] in "({<" or re.match(r"(mutable|constexpr|consteval|noexcept|->)",
                                                                  text[after:])):
        return None
    # The body: the first "{" at this depth behind the declarator.
    j = after
    while j < len(text):
        if text[j] in "([":
            j = matching(text, j)
        elif text[j] == "{":
            return close, matching(text, j)
        elif text[j] in ";)]}":
            return None
        else:
            j += 1
    return None


def copied_captures(captures):
    """The captures (the text between the brackets) that copy: all but `&...` and `this`."""
    items, depth, start = [], 0, 0
    for j, c in enumerate(captures):
        if c in OPENERS:
            depth += 1
        elif c in CLOSERS:
            depth -= 1
        elif c == "," and depth == 0:
            items.append(captures[start:j])
            start = j + 1
    items.append(captures[start:])
    return [" ".join(c.split()) for c in items
            if c.strip() and not c.strip().startswith("&") and c.strip() != "this"]


def awaited_end(text, i):
    """Index where the awaited expression that begins at i ends."""
    depth = 0
    while i < len(text):
        c = text[i]
        if c in OPENERS:
            depth += 1
        elif c in CLOSERS:
            if depth == 0:
                return i
            depth -= 1
        elif c in ";," and depth == 0:
            return i
        i += 1
    return i


def findings(text):
    """[(line, captures)] for each copying lambda inside a co_await expression."""
    clean = blank(text)
    found = {}
    for m in AWAIT.finditer(clean):
        end = awaited_end(clean, m.end())
        i = m.end()
        while i < end:
            if clean[i] == "[":
                lam = lambda_at(clean, i)
                if lam:
                    copied = copied_captures(clean[i + 1:lam[0] - 1])
                    if copied:
                        found.setdefault(i, ", ".join(copied))
                    i = lam[1]
                    continue
            i += 1
    return [(clean.count("\n", 0, pos) + 1, caps) for pos, caps in sorted(found.items())]


def check(root):
    problems = []
    for top in ROOTS:
        for folder, dirs, files in os.walk(os.path.join(root, top)):
            dirs[:] = sorted(d for d in dirs if d != "node_modules" and not d.startswith("build"))
            for name in sorted(files):
                if not name.endswith(EXTENSIONS):
                    continue
                path = os.path.join(folder, name)
                with open(path, encoding="utf-8", errors="replace") as f:
                    text = f.read()
                if "co_await" not in text:
                    continue
                for line, caps in findings(text):
                    problems.append("%s:%d: lambda capturing [%s] by copy inside a co_await expression; "
                                    "name it first or capture by reference" % (os.path.relpath(path, root), line, caps))
    return problems


# (name, snippet, lines expected to be reported)
SELF_TEST_CASES = [
    ("a copied shared_ptr", "x = co_await ex.run([inputs] { return f(*inputs); });", [1]),
    ("co_return co_await", "co_return co_await ex.run([c]() { return c->read(); });", [1]),
    ("an init capture", "co_await ex.run([r = std::move(p)] { r->go(); });", [1]),
    ("a default copy", "co_await ex.run([=] { go(a); });", [1]),
    ("copy beside a reference", "co_await ex.run([&sql, connection] { go(sql); });", [1]),
    ("*this", "co_await ex.run([*this] { go(); });", [1]),
    ("a mutable lambda", "co_await ex.run([q] () mutable { q.go(); });", [1]),
    ("a template lambda", "co_await ex.run([q]<class T>(T) { q.go(); });", [1]),
    ("over several lines", "const auto rows =\n    co_await\n      engine->run(\n        [made,\n         cell] {\n"
                           "          return 1;\n        },\n        policy);", [4]),
    ("nested in a call", "co_await ex.run(wrap(std::function<void()>([s] { s.go(); })));", [1]),
    ("inside a condition", "if (co_await ex.run([s] { return s.ok(); })) {\n  go();\n}", [1]),
    ("two awaits on one line", "a(co_await ex.run([&] { return 1; }), co_await ex.run([k] { return k; }));", [1]),
    ("an await inside an awaited lambda", "co_await withTaskGroup([&](TaskGroup& g) -> Task<void> {\n"
                                           "  co_await g.run([k] { return k; });\n});", [2]),
    ("by reference", "co_await ex.run([&] { go(inputs); });", []),
    ("named references", "co_await ex.run([&a, &b = c] { go(a, b); });", []),
    ("this", "co_await ex.run([this] { finish(); }, RunPolicy::runRegardless);", []),
    ("this and references", "co_await ex.run([this, &sql] { go(sql); });", []),
    ("no captures", "co_await ex.run([] { throw std::logic_error(\"x\"); });", []),
    ("a named lambda", "auto job = [inputs] { return f(*inputs); };\nx = co_await ex.run(std::move(job));", []),
    ("a subscript", "x = co_await load(items[i]);\ny = co_await load(m[key](1));", []),
    ("an attribute", "[[maybe_unused]] auto x = co_await load([&] { return 1; });", []),
    ("a lambda after the await ends", "co_await sleep(clock, 1s);\nauto job = [p] { p->go(); };", []),
    ("a copying lambda in an awaited body", "co_await withTaskGroup([&](TaskGroup& g) -> Task<void> {\n"
                                            "  g.spawn(run([k] { return k; }));\n  co_return;\n});", []),
    ("in a comment", "// co_await ex.run([inputs] { go(); });\nx = 1;", []),
    ("in a string", "s = \"co_await ex.run([inputs] { go(); });\";", []),
    ("in a raw string", "s = R\"(co_await ex.run([inputs] { go(); }))\";", []),
    ("a digit separator", "co_await sleep(1'000ms);\nauto f = [p] { p->go(); };", []),
]


def self_test():
    failures = 0
    for name, snippet, expected in SELF_TEST_CASES:
        got = [line for line, _ in findings(snippet)]
        if got != expected:
            failures += 1
            print("self-test FAILED: %s\n  expected lines: %s\n  got:            %s" % (name, expected, got))
    print("check-await-lambdas self-test: %d of %d cases passed" % (len(SELF_TEST_CASES) - failures,
                                                                    len(SELF_TEST_CASES)))
    return 1 if failures else 0


def main():
    if "--self-test" in sys.argv[1:]:
        return self_test()
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    problems = check(root)
    for p in problems:
        print(p)
    if problems:
        print("check-await-lambdas: %d lambda(s) capture by copy inside a co_await expression" % len(problems))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
