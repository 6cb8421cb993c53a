#!/usr/bin/env python3
"""Lists the library sources that must be compiled on their own in a batched (unity) build.

A batch compiles several .cpp files of one library as one translation unit, so what each file
keeps to itself becomes visible to the files after it: two helpers of the same name in anonymous
namespaces either clash (a compile error) or, worse, overload each other and change which one a
call picks without a word. A file is left out of the batches when
  - a name it keeps to itself (anonymous namespace, `static`, or a namespace-scope const or
    constexpr variable) is also declared at namespace scope in another file of its library or in
    a header of the project (a batch may bring that header into the file), or
  - it leaks declarations into the files after it: `using namespace`, a namespace-scope alias
    (`using X = ...`, `namespace X = ...`, `using a::b`), or a macro it does not undefine.
The scan is lexical and errs towards leaving files out.

Usage: unity_exclusions.py ROOT OUTPUT   (writes a CMake list of paths relative to ROOT)
"""
from __future__ import annotations

import re
import sys
from collections import defaultdict
from pathlib import Path

TOKEN = re.compile(r"[A-Za-z_]\w*|::|[{}();=\[\]<>,*&~]|\S")


def strip(text: str) -> str:
    """Removes comments, string and character literals, keeping line structure."""
    text = re.sub(r'R"(\w*)\((?:.|\n)*?\)\1"', '""', text)
    text = re.sub(r"//[^\n]*", "", text)
    text = re.sub(r"/\*(?:.|\n)*?\*/", lambda m: "\n" * m.group(0).count("\n"), text)
    text = re.sub(r'"(?:\\.|[^"\\\n])*"', '""', text)
    text = re.sub(r"'(?:\\.|[^'\\\n])*'", "''", text)
    return text


def scan(path: Path):
    """Returns (file-local names, every namespace-scope name with what declares it, macro names
    kept, whether it leaks); names are keyed by (namespace path, name)."""
    raw = path.read_text(encoding="utf-8", errors="replace")
    text = strip(raw)
    defined = set(re.findall(r"^\s*#\s*define\s+(\w+)", text, re.M))
    undefined = set(re.findall(r"^\s*#\s*undef\s+(\w+)", text, re.M))
    macros = defined - undefined
    text = re.sub(r"^\s*#.*(?:\\\n.*)*$", "", text, flags=re.M)
    tokens = TOKEN.findall(text)

    # (namespace path, name) -> what declares it: the file for its own declarations, the target
    # for a using-declaration or alias; `local` marks the names only this file can see.
    names: dict[tuple[str, str], str] = {}
    local: set[tuple[str, str]] = set()
    namespaces: list[str] = []  # the named namespaces open, anonymous ones as ""

    def add(name: str, declaration: str, local_name: bool) -> None:
        key = ("::".join(n for n in namespaces if n), name)
        names.setdefault(key, declaration)
        if local_name:
            local.add(key)
    leaks = False
    stack: list[str] = []  # "anon", "ns" or "other" for each open brace
    statement: list[str] = []

    def at_namespace_scope() -> bool:
        return all(kind != "other" for kind in stack)

    def declared_name(stmt: list[str]) -> str | None:
        if not stmt:
            return None
        for kw in ("struct", "class", "enum", "union"):
            if kw in stmt[:3]:
                i = stmt.index(kw) + 1
                if i < len(stmt) and stmt[i] == "class":
                    i += 1
                return stmt[i] if i < len(stmt) and re.match(r"[A-Za-z_]", stmt[i]) else None
        depth = 0
        for i, tok in enumerate(stmt):
            if tok == "<":
                depth += 1
            elif tok == ">":
                depth = max(0, depth - 1)
            elif depth == 0 and tok in ("(", "=", "[", "{", ";"):
                j = i - 1
                if j >= 0 and re.match(r"[A-Za-z_]\w*$", stmt[j]) and stmt[j] not in ("operator",):
                    if j >= 1 and stmt[j - 1] == "::":
                        return None  # a member or a name of another namespace, defined out of line
                    return stmt[j]
                return None
        if stmt and re.match(r"[A-Za-z_]\w*$", stmt[-1]):
            return stmt[-1]
        return None

    def finish(stmt: list[str]) -> None:
        nonlocal leaks
        if not stmt or not at_namespace_scope():
            return
        if stmt[:2] == ["using", "namespace"]:
            leaks = True
            return
        if stmt[0] in ("using", "namespace"):
            # `using a::b;`, `using X = a::b;`, `namespace X = a::b;`: two files naming the same
            # thing under the same name can share a batch; anything else of that name cannot.
            body = [t for t in stmt[1:-1] if t != "typename"]
            if "=" in body:
                k = body.index("=")
                name, target = body[k - 1], "".join(body[k + 1:])
            elif body:
                name, target = body[-1], "".join(body)
            else:
                return
            target = target[2:] if target.startswith("::") else target
            add(name, "=" + target, local_name=True)
            return
        if stmt[0] in ("template",):
            # template <...> declaration: look past the parameter list
            depth = 0
            for i, tok in enumerate(stmt):
                if tok == "<":
                    depth += 1
                elif tok == ">":
                    depth -= 1
                    if depth == 0:
                        stmt = stmt[i + 1:]
                        break
        if stmt and stmt[0] in ("extern", "friend", "return"):
            return
        name = declared_name(stmt)
        if name is None:
            return
        in_anon = "anon" in stack
        is_static = "static" in stmt[:4]
        is_function = "(" in stmt and ("=" not in stmt or stmt.index("(") < stmt.index("="))
        const_var = not is_function and ("const" in stmt or "constexpr" in stmt) and "inline" not in stmt
        add(name, f"{path}", local_name=in_anon or is_static or const_var)

    i = 0
    while i < len(tokens):
        tok = tokens[i]
        if tok == "{":
            if at_namespace_scope() and statement[:1] == ["namespace"] or (
                    at_namespace_scope() and statement[:1] == ["inline"] and statement[1:2] == ["namespace"]):
                named = [t for t in statement if t not in ("inline", "namespace")]
                stack.append("anon" if not named else "ns")
                namespaces.append("".join(named))
                statement = []
            elif at_namespace_scope() and statement[:2] == ["extern", '""']:
                stack.append("ns")
                namespaces.append("")
                statement = []
            else:
                finish(statement + ["{"])
                stack.append("other")
                statement = []
        elif tok == "}":
            if stack and stack.pop() != "other":
                namespaces.pop()
            statement = []
        elif tok == ";":
            if at_namespace_scope():
                finish(statement + [";"])
            statement = []
        else:
            if at_namespace_scope():
                statement.append(tok)
        i += 1
    return local, names, macros, leaks


def library_of(path: Path, root: Path) -> str:
    parts = path.relative_to(root).parts
    return "/".join(parts[:2])


def main() -> int:
    root = Path(sys.argv[1]).resolve()
    output = Path(sys.argv[2])
    sources = sorted(p for top in ("libs", "components") for p in (root / top).glob("*/src/**/*.cpp"))
    by_library: dict[str, list[Path]] = defaultdict(list)
    for path in sources:
        by_library[library_of(path, root)].append(path)

    headers = sorted(p for top in ("libs", "components") for p in (root / top).glob("*/*/**/*.hpp")
                     if p.parts[len(root.parts) + 2] in ("include", "src"))
    header_names: list[tuple[str, str, str]] = []  # (name, namespace, what)
    for path in headers:
        for (space, name), what in scan(path)[1].items():
            header_names.append((name, space, what))

    excluded: list[Path] = []
    for paths in by_library.values():
        scanned = {p: scan(p) for p in paths}
        declared: dict[str, list[tuple[str, str]]] = defaultdict(list)  # name -> (namespace, what)
        for name, space, what in header_names:
            declared[name].append((space, what))
        for local, names, macros, _ in scanned.values():
            for (space, name), what in names.items():
                declared[name].append((space, what))
        every_macro = defaultdict(int)
        for _, _, macros, _ in scanned.values():
            for name in macros:
                every_macro[name] += 1

        def reaches(a: str, b: str) -> bool:  # one namespace encloses the other
            return a == b or a.startswith(b + "::") or b.startswith(a + "::") or not a or not b

        def clashes(key: tuple[str, str], what: str) -> bool:
            space, name = key
            others = [w for s, w in declared[name] if reaches(s, space) and w != what]
            return bool(others) or every_macro.get(name, 0) > 0

        for path, (local, names, macros, leaks) in scanned.items():
            if leaks or macros or any(clashes(key, names[key]) for key in local):
                excluded.append(path)
    output.parent.mkdir(parents=True, exist_ok=True)
    output.write_text("set(OMBRIX_UNITY_SKIP\n" + "".join(f'  "{p.relative_to(root).as_posix()}"\n' for p in excluded) + ")\n")
    print(f"{len(excluded)} of {len(sources)} library sources compiled on their own", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
