# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Mutant generator of tools/dev/mutate.py: reads one C++ source of the
driver and lists single-token mutants with ids that survive unrelated edits.

The reader is a small tolerant scanner, not a compiler: it blanks comments,
string and character literals and preprocessor lines, splits the rest into
tokens and follows braces far enough to tell function bodies, initializers,
enumerators and declarations apart. A mutant it gets wrong does not compile
and is counted as not viable, so a rough guess costs time, never a result.

Mutant kinds:
  ror   relational operator  (< <= > >= == !=), boundary and negation
  aor   arithmetic, bitwise and compound operators, ++/--, dropped ~
  lor   && <-> ||, dropped !
  cst   integer constant +1 / -1
  cond  if condition -> true / false / negated
  swap  two adjacent statements with effects, one of them a call
  call  a statement-level call deleted, or a status taken from a call
        replaced by EFI_SUCCESS

Mutant id: <context>:<anchor>:<kind><ordinal>:<tag>
  context  the enclosing function, or the variable/enumerator defined
  anchor   8 hex digits of a hash of the line (token kinds) or the
           statement/condition text (other kinds), comments and spacing
           ignored; ".N" when the same text occurs again in that context
  ordinal  the site's index among the sites of its kind in the anchor
  tag      the replacement: an operator, +1/-1, true/false/not, swap,
           delete, success
"""

import hashlib
import re
from dataclasses import dataclass, field

__all__ = ["Mutant", "mask_source", "tokenize", "generate", "apply_mutant", "UsageIndex"]


# --------------------------------------------------------------------------
# Masking and tokens

def _is_digit_separator(text, i):
    if i == 0 or not text[i - 1].isalnum():
        return False
    k = i - 1
    while k >= 0 and (text[k].isalnum() or text[k] in "'_"):
        k -= 1
    start = k + 1
    return text[start].isdigit() and (k < 0 or not (text[k].isalnum() or text[k] == "_"))


def mask_source(text):
    """Returns text of the same length with comments, preprocessor lines and
    the contents of literals blanked (newlines kept, quotes kept)."""
    out = list(text)
    n = len(text)

    def blank(a, b):
        for k in range(a, b):
            if out[k] != "\n":
                out[k] = " "

    i = 0
    line_start = True
    while i < n:
        c = text[i]
        if c == "\n":
            line_start = True
            i += 1
            continue
        if c in " \t\r\f\v":
            i += 1
            continue
        if line_start and c == "#":
            j = i
            while j < n:
                if text[j] == "\n":
                    back = j - 1
                    if back >= 0 and text[back] == "\r":
                        back -= 1
                    if back < 0 or text[back] != "\\":
                        break
                j += 1
            blank(i, j)
            i = j
            continue
        line_start = False
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            blank(i, j)
            i = j
            continue
        if text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            blank(i, j)
            i = j
            continue
        if c == "R" and text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            m = re.match(r'R"([^()\\ ]{0,16})\(', text[i:])
            if m:
                end = text.find(")" + m.group(1) + '"', i + m.end())
                end = n if end < 0 else end + len(m.group(1)) + 2
                blank(i, end)
                out[i] = '"'
                out[end - 1] = '"'
                i = end
                continue
        if c in "\"'":
            if c == "'" and _is_digit_separator(text, i):
                i += 1
                continue
            # An encoding prefix (L, u, U, u8) belongs to the literal.
            p = i
            while p > 0 and text[p - 1] in "LuU8" and (p - 1 == 0 or not (text[p - 2].isalnum() or text[p - 2] == "_") or text[p - 2:p] == "u8"):
                p -= 1
                if text[p:i] in ("L", "u", "U", "u8"):
                    break
            if text[p:i] not in ("", "L", "u", "U", "u8"):
                p = i
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                if text[j] == "\\":
                    j += 1
                j += 1
            j = min(j + 1, n)
            blank(p, j)
            out[p] = c
            out[j - 1] = c
            i = j
            continue
        i += 1
    return "".join(out)


@dataclass
class Token:
    kind: str  # id, num, str, op
    text: str
    start: int
    end: int
    line: int


_TOKEN_RE = re.compile(
    r"""
     (?P<ws>\s+)
    |(?P<num>(?:0[xX][0-9A-Fa-f']+|0[bB][01']+|\d[\d']*(?:\.\d*)?(?:[eE][+-]?\d+)?|\.\d+(?:[eE][+-]?\d+)?)[A-Za-z_0-9]*)
    |(?P<id>[A-Za-z_]\w*)
    |(?P<str>"[^"\n]*"|'[^'\n]*')
    |(?P<op>::|->\*?|\.\.\.|<<=|>>=|<=>|\+\+|--|<<|>>|<=|>=|==|!=|&&|\|\||[-+*/%&|^]=|.)
    """,
    re.X | re.S,
)


def tokenize(masked):
    tokens = []
    line = 1
    pos = 0
    for m in _TOKEN_RE.finditer(masked):
        kind = m.lastgroup
        text = m.group(0)
        if kind == "ws":
            line += text.count("\n")
            continue
        tokens.append(Token(kind, text, m.start(), m.end(), line))
        pos = m.end()
    return tokens


# --------------------------------------------------------------------------
# Mutants

@dataclass
class Mutant:
    path: str
    kind: str
    id: str
    line: int
    col: int
    start: int
    end: int
    replacement: str
    original: str
    context: str = ""
    # Inside the body of a function that only runs at run time (not
    # constexpr): what the mutant changes happens only when a test executes
    # one of its lines.
    runtime: bool = False

    def describe(self):
        orig = " ".join(self.original.split())
        repl = " ".join(self.replacement.split())
        if len(orig) > 60:
            orig = orig[:57] + "..."
        if len(repl) > 60:
            repl = repl[:57] + "..."
        return f"{orig} -> {repl}"


def apply_mutant(text, mutant):
    if text[mutant.start:mutant.end] != mutant.original:
        raise ValueError(f"{mutant.path}: mutant {mutant.id} does not match the source")
    return text[: mutant.start] + mutant.replacement + text[mutant.end:]


# Words that never name a type or a value in the places the scanner looks.
_KEYWORDS = {
    "alignas", "alignof", "asm", "auto", "bool", "break", "case", "catch", "char", "class",
    "const", "constexpr", "const_cast", "continue", "decltype", "default", "delete", "do",
    "double", "dynamic_cast", "else", "enum", "explicit", "extern", "false", "float", "for",
    "friend", "goto", "if", "inline", "int", "long", "mutable", "namespace", "new", "noexcept",
    "nullptr", "operator", "private", "protected", "public", "register", "reinterpret_cast",
    "return", "short", "signed", "sizeof", "static", "static_assert", "static_cast", "struct",
    "switch", "template", "this", "throw", "true", "try", "typedef", "typename", "union",
    "unsigned", "using", "virtual", "void", "volatile", "while", "offsetof",
}
_DECL_SPECIFIERS = {
    "const", "constexpr", "static", "volatile", "unsigned", "signed", "struct", "enum", "class",
    "union", "inline", "register", "long", "short", "extern", "thread_local", "mutable",
    "typename",
}
_BUILTIN_TYPES = {"bool", "char", "int", "long", "short", "void", "double", "float", "auto",
                  "unsigned", "signed"}
_CASTS = {"static_cast", "reinterpret_cast", "const_cast", "dynamic_cast"}
_CONTROL = {"if", "for", "while", "switch", "do", "return", "break", "continue", "goto",
            "case", "default", "else"}

_RELATIONAL = {
    "<": ["<=", ">="],
    "<=": ["<", ">"],
    ">": [">=", "<="],
    ">=": [">", "<"],
    "==": ["!="],
    "!=": ["=="],
}
_BINARY = {
    "+": ["-"], "-": ["+"], "*": ["/"], "/": ["*"], "%": ["*"],
    "<<": [">>"], ">>": ["<<"], "&": ["|"], "|": ["&"], "^": ["&"],
}
_COMPOUND = {
    "+=": ["-="], "-=": ["+="], "*=": ["/="], "/=": ["*="], "%=": ["*="],
    "<<=": [">>="], ">>=": ["<<="], "&=": ["|="], "|=": ["&="], "^=": ["&="],
}
_LOGICAL = {"&&": ["||"], "||": ["&&"]}
_INCDEC = {"++": ["--"], "--": ["++"]}


@dataclass
class _Func:
    name: str
    returns_status: bool
    status_vars: set = field(default_factory=set)
    body: tuple = (0, 0)


@dataclass
class _Stmt:
    kind: str  # expr, decl, block, if, loop, jump, return, label, empty, other
    first: int
    last: int  # index of the closing token (';' or '}')
    has_call: bool = False
    has_effect: bool = False
    declared: str = ""
    idents: frozenset = frozenset()


class UsageIndex:
    """Which names are read anywhere outside static assertions. A function,
    constant or enumerator that only a static_assert reads runs at compile
    time only: its mutants either fail to compile or change nothing."""

    def __init__(self, texts=()):
        self.counts = {}
        for text in texts:
            self.add(text)

    def add(self, text):
        tokens = tokenize(mask_source(text))
        i = 0
        while i < len(tokens):
            t = tokens[i]
            if t.kind == "id" and t.text == "static_assert":
                depth = 0
                j = i + 1
                while j < len(tokens):
                    if tokens[j].text == "(":
                        depth += 1
                    elif tokens[j].text == ")":
                        depth -= 1
                        if depth == 0:
                            break
                    j += 1
                i = j + 1
                continue
            if t.kind == "id":
                self.counts[t.text] = self.counts.get(t.text, 0) + 1
            i += 1

    def read_elsewhere(self, name):
        # The definition itself is one occurrence.
        return self.counts.get(name, 0) > 1


class _Scanner:
    def __init__(self, path, text, usage):
        self.path = path
        self.text = text
        self.masked = mask_source(text)
        self.t = tokenize(self.masked)
        self.usage = usage
        self.n = len(self.t)
        self.match = self._match_brackets()
        self.expr = {}  # token index -> context
        self.template = set()  # token indices of template angle brackets and their contents
        self.conds = []  # (context, if index, lparen, rparen)
        self.blocks = []  # (context, [stmts])
        self.calls = []  # (context, kind, first, last, replace_first, replace_last)
        self.skipped_contexts = set()
        self.runtime_functions = set()
        self.line_starts = [0]
        for k, ch in enumerate(text):
            if ch == "\n":
                self.line_starts.append(k + 1)

    # -- helpers ----------------------------------------------------------
    def _match_brackets(self):
        match = {}
        stack = []
        pairs = {")": "(", "]": "[", "}": "{"}
        for i, tok in enumerate(self.t):
            if tok.text in "([{" and tok.kind == "op":
                stack.append(i)
            elif tok.text in pairs and tok.kind == "op":
                # Tolerate mismatches: pop to the nearest matching opener.
                k = len(stack) - 1
                while k >= 0 and self.t[stack[k]].text != pairs[tok.text]:
                    k -= 1
                if k >= 0:
                    opener = stack[k]
                    del stack[k:]
                    match[opener] = i
                    match[i] = opener
        return match

    def tx(self, i):
        return self.t[i].text if 0 <= i < self.n else ""

    def skip_group(self, i):
        """Index after the bracket group that starts at i (or i + 1)."""
        if self.tx(i) in ("(", "[", "{") and i in self.match:
            return self.match[i] + 1
        return i + 1

    def find_top(self, i, end, stops):
        """First index in [i, end) at bracket depth 0 whose text is in stops."""
        while i < end:
            s = self.tx(i)
            if s in stops:
                return i
            if s in ("(", "[", "{") and i in self.match:
                i = self.match[i] + 1
                continue
            i += 1
        return end

    def skip_angle(self, i):
        """i is a '<'. Returns the index of its closing '>' when the group
        reads as a template argument list, else -1."""
        depth = 0
        j = i
        while j < self.n:
            s = self.tx(j)
            if s == "<":
                depth += 1
            elif s == ">":
                depth -= 1
                if depth == 0:
                    return j
            elif s == ">>":
                depth -= 2
                if depth <= 0:
                    return j
            elif s == "(" and j in self.match:
                j = self.match[j] + 1
                continue
            elif s in (";", "{", "}", "&&", "||", "==", "!=", "?", "=", ")", "]", "<=", ">=",
                       "+", "-", "/", "%", "|", "^", "!", "<<", "+=", "-=", "|=", "&="):
                return -1
            j += 1
        return -1

    def mark(self, a, b, ctx):
        for k in range(a, b):
            self.expr.setdefault(k, ctx)

    # -- declarations ------------------------------------------------------
    def run(self):
        self.parse_decls(0, self.n, "ns", "")
        self.find_templates()

    def parse_decls(self, i, end, scope, prefix):
        while i < end:
            s = self.tx(i)
            if s in (";", "}"):
                i += 1
                continue
            if s in ("public", "private", "protected") and self.tx(i + 1) == ":":
                i += 2
                continue
            if s == "template" and self.tx(i + 1) == "<":
                close = self.skip_angle(i + 1)
                i = close + 1 if close > 0 else i + 2
                continue
            if s == "namespace":
                j = self.find_top(i + 1, end, ("{", ";", "="))
                if self.tx(j) == "{" and j in self.match:
                    close = self.match[j]
                    self.parse_decls(j + 1, close, "ns", prefix)
                    i = close + 1
                else:
                    i = self.find_top(j, end, (";",)) + 1
                continue
            if s == "extern" and self.t[i + 1].kind == "str" and self.tx(i + 2) == "{":
                close = self.match.get(i + 2, end)
                self.parse_decls(i + 3, close, "ns", prefix)
                i = close + 1
                continue
            if s in ("static_assert", "using", "typedef", "friend"):
                i = self.find_top(i, end, (";",)) + 1
                continue
            if s == "{":
                i = self.skip_group(i)
                continue
            i = self.parse_declaration(i, end, scope, prefix)

    def _name_before(self, k, first):
        """The declared name: the identifier before index k, past array
        dimensions; qualified names keep their qualifier."""
        j = k - 1
        while j >= first and self.tx(j) == "]" and j in self.match:
            j = self.match[j] - 1
        if j < first:
            return "", j
        if self.t[j].kind != "id":
            if j - 1 >= first and self.tx(j - 1) == "operator":
                return "operator" + self.tx(j), j - 1
            return "", j
        name = self.tx(j)
        q = j
        while q - 2 >= first and self.tx(q - 1) == "::" and self.t[q - 2].kind == "id":
            name = self.tx(q - 2) + "::" + name
            q -= 2
        return name, j

    def parse_declaration(self, i, end, scope, prefix):
        stop = self.find_top(i, end, (";", "{", "=", "(", ":"))
        head = [self.tx(k) for k in range(i, stop)]
        kw = next((w for w in head if w in ("struct", "class", "union", "enum")), None)
        if kw and self.tx(stop) in ("{", ":"):
            brace = self.find_top(stop, end, ("{", ";"))
            if self.tx(brace) == "{" and brace in self.match:
                close = self.match[brace]
                name = next((self.tx(k) for k in range(i, brace)
                             if self.t[k].kind == "id" and self.tx(k) not in _KEYWORDS
                             and self.tx(k - 1) in ("struct", "class", "union", "enum")), "")
                if kw == "enum":
                    self.parse_enum(brace + 1, close, prefix)
                else:
                    self.parse_decls(brace + 1, close, "class", prefix + name + "::")
                return self.find_top(close + 1, end, (";",)) + 1
        s = self.tx(stop)
        if s == "(":
            # A function, unless an attribute or a specifier takes the parens.
            before = self.tx(stop - 1)
            if before in ("alignas", "__attribute__", "__declspec", "decltype", "noexcept"):
                return self.parse_declaration_after(i, self.skip_group(stop), end, scope, prefix)
            name, _ = self._name_before(stop, i)
            close = self.match.get(stop, end)
            k = close + 1
            while k < end and self.tx(k) not in ("{", ";", "=", ":"):
                k = self.skip_group(k) if self.tx(k) in ("(", "[") else k + 1
            if self.tx(k) == "{" and k in self.match:
                body_end = self.match[k]
                fname = prefix + name if name else prefix + "?"
                returns_status = "EFI_STATUS" in head
                func = _Func(fname, returns_status, body=(k, body_end))
                self._collect_params(stop + 1, close, func)
                compile_time_only = ("constexpr" in head and name
                                     and self.usage is not None
                                     and not self.usage.read_elsewhere(name.split("::")[-1]))
                if compile_time_only:
                    self.skipped_contexts.add(fname)
                    return body_end + 1
                if "constexpr" not in head and "consteval" not in head:
                    self.runtime_functions.add(fname)
                self.parse_block(k + 1, body_end, func)
                return body_end + 1
            if self.tx(k) == ":":
                # Constructor initializers: skip to the body.
                brace = self.find_top(k, end, ("{", ";"))
                if self.tx(brace) == "{" and brace in self.match:
                    return self.match[brace] + 1
            return self.find_top(k, end, (";",)) + 1
        if s in ("=", "{"):
            name, _ = self._name_before(stop, i)
            full = prefix + name if name else prefix + "?"
            used = self.usage is None or not name or self.usage.read_elsewhere(name.split("::")[-1])
            semi = self.find_top(stop, end, (";",))
            if used:
                if s == "=":
                    self.mark(stop + 1, semi, full)
                elif stop in self.match:
                    self.mark(stop + 1, self.match[stop], full)
            return semi + 1
        if s == ":":
            # A bit-field width or a label: a pure declaration.
            return self.find_top(stop, end, (";",)) + 1
        return stop + 1

    def parse_declaration_after(self, i, k, end, scope, prefix):
        # Re-scan from k for the real declarator after an attribute group.
        stop = self.find_top(k, end, (";", "{", "=", "(", ":"))
        if self.tx(stop) == "(":
            return self.parse_declaration(k, end, scope, prefix) if k > i else stop + 1
        return self.parse_declaration(k, end, scope, prefix)

    def _collect_params(self, a, b, func):
        k = a
        while k < b:
            comma = self.find_top(k, b, (",",))
            words = [self.tx(x) for x in range(k, comma)]
            if "EFI_STATUS" in words and "*" not in words:
                for x in range(comma - 1, k - 1, -1):
                    if self.t[x].kind == "id":
                        func.status_vars.add(self.tx(x))
                        break
            k = comma + 1

    def parse_enum(self, a, b, prefix):
        k = a
        while k < b:
            comma = self.find_top(k, b, (",",))
            if self.t[k].kind == "id" and self.tx(k + 1) == "=":
                name = self.tx(k)
                if self.usage is None or self.usage.read_elsewhere(name):
                    self.mark(k + 2, comma, prefix + name)
            k = comma + 1

    # -- function bodies ---------------------------------------------------
    def parse_block(self, a, b, func):
        stmts = []
        i = a
        while i < b:
            nxt, stmt = self.parse_statement(i, b, func)
            if stmt is not None:
                stmts.append(stmt)
            i = max(nxt, i + 1)
        self.blocks.append((func.name, stmts))

    def _sub_statement(self, i, end, func):
        # A lone statement under if/else/for has no neighbour to swap with,
        # so it joins no block.
        return self.parse_statement(i, end, func)[0]

    def parse_statement(self, i, end, func):
        s = self.tx(i)
        ctx = func.name
        if s == "{":
            close = self.match.get(i, end - 1)
            self.parse_block(i + 1, close, func)
            return close + 1, _Stmt("block", i, close)
        if s == ";":
            return i + 1, _Stmt("empty", i, i)
        if s == "if":
            j = i + 1
            constexpr = self.tx(j) == "constexpr"
            if constexpr:
                j += 1
            if self.tx(j) != "(" or j not in self.match:
                return self.find_top(i, end, (";",)) + 1, _Stmt("other", i, i)
            rp = self.match[j]
            self.mark(j + 1, rp, ctx)
            if not constexpr and self.find_top(j + 1, rp, (";",)) == rp:
                self.conds.append((ctx, i, j, rp))
            k = self._sub_statement(rp + 1, end, func)
            if self.tx(k) == "else":
                k = self._sub_statement(k + 1, end, func)
            return k, _Stmt("if", i, k - 1)
        if s in ("while", "switch") and self.tx(i + 1) == "(" and (i + 1) in self.match:
            rp = self.match[i + 1]
            self.mark(i + 2, rp, ctx)
            k = self._sub_statement(rp + 1, end, func)
            return k, _Stmt("loop", i, k - 1)
        if s == "for" and self.tx(i + 1) == "(" and (i + 1) in self.match:
            lp, rp = i + 1, self.match[i + 1]
            semi = self.find_top(lp + 1, rp, (";",))
            init = self._declaration_head(lp + 1, semi)
            if init is not None:
                self.mark(init, semi, ctx)
            else:
                self.mark(lp + 1, semi, ctx)
            self.mark(semi + 1, rp, ctx)
            k = self._sub_statement(rp + 1, end, func)
            return k, _Stmt("loop", i, k - 1)
        if s == "do":
            k = self._sub_statement(i + 1, end, func)
            if self.tx(k) == "while" and self.tx(k + 1) == "(" and (k + 1) in self.match:
                rp = self.match[k + 1]
                self.mark(k + 2, rp, ctx)
                k = rp + 1
            if self.tx(k) == ";":
                k += 1
            return k, _Stmt("loop", i, k - 1)
        if s == "case":
            colon = self.find_top(i + 1, end, (":",))
            self.mark(i + 1, colon, ctx)
            return colon + 1, _Stmt("label", i, colon)
        if s == "default" and self.tx(i + 1) == ":":
            return i + 2, _Stmt("label", i, i + 1)
        if self.t[i].kind == "id" and s not in _KEYWORDS and self.tx(i + 1) == ":":
            return i + 2, _Stmt("label", i, i + 1)
        semi = self.find_top(i, end, (";",))
        if s in ("static_assert", "using", "typedef"):
            return semi + 1, _Stmt("other", i, semi)
        if s in ("break", "continue", "goto"):
            return semi + 1, _Stmt("jump", i, semi)
        if s == "return":
            self.mark(i + 1, semi, ctx)
            if func.returns_status and self._is_single_call(i + 1, semi):
                self.calls.append((ctx, "success", i, semi, i + 1, semi - 1))
            return semi + 1, _Stmt("return", i, semi)
        idents = frozenset(self.tx(k) for k in range(i, semi) if self.t[k].kind == "id")
        has_call = self._has_call(i, semi)
        init = self._declaration_head(i, semi)
        if init is not None:
            name = self._declared_name
            words = [self.tx(k) for k in range(i, init)]
            if "EFI_STATUS" in words and "*" not in words:
                func.status_vars.add(name)
            self.mark(init, semi, ctx)
            if (self.tx(init - 1) == "=" and "EFI_STATUS" in words and "*" not in words
                    and self._is_single_call(init, semi)):
                self.calls.append((ctx, "success", i, semi, init, semi - 1))
            return semi + 1, _Stmt("decl", i, semi, has_call, has_call, name, idents)
        self.mark(i, semi, ctx)
        effect = has_call or any(self.tx(k) in ("=", "++", "--") or self.tx(k) in _COMPOUND
                                 for k in range(i, semi))
        # A statement that is one call: deleted. A status assigned from one
        # call: the call replaced by EFI_SUCCESS.
        first = i
        if self.tx(i) == "(" and self.tx(i + 1) == "void" and self.tx(i + 2) == ")":
            first = i + 3
        if self._is_single_call(first, semi):
            self.calls.append((ctx, "delete", i, semi, i, semi))
        elif (self.t[i].kind == "id" and self.tx(i + 1) == "=" and s in func.status_vars
              and self._is_single_call(i + 2, semi)):
            self.calls.append((ctx, "success", i, semi, i + 2, semi - 1))
        return semi + 1, _Stmt("expr", i, semi, has_call, effect, "", idents)

    def _callee_end(self, a, b):
        """Index of the '(' of a call whose callee (a name or a member chain)
        starts at a, else -1."""
        k = a
        if k >= b or self.t[k].kind != "id" or self.tx(k) in _KEYWORDS:
            return -1
        k += 1
        while k + 1 < b and self.tx(k) in ("->", ".", "::") and self.t[k + 1].kind == "id":
            k += 2
        return k if self.tx(k) == "(" else -1

    def _is_single_call(self, a, b):
        lp = self._callee_end(a, b)
        return lp >= 0 and lp in self.match and self.match[lp] == b - 1

    def _has_call(self, a, b):
        for k in range(a, b):
            if (self.tx(k) == "(" and k > a and self.t[k - 1].kind == "id"
                    and self.tx(k - 1) not in _KEYWORDS and self.tx(k - 1) not in _CASTS):
                return True
        return False

    def _declaration_head(self, a, b):
        """When [a, b) is a declaration, returns the index where its
        initializer starts (b when there is none) and sets _declared_name;
        else None."""
        k = a
        while k < b and self.tx(k) in _DECL_SPECIFIERS:
            k += 1
        if k >= b or self.t[k].kind != "id":
            return None
        if self.tx(k) in _KEYWORDS and self.tx(k) not in _BUILTIN_TYPES:
            return None
        k += 1
        while k + 1 < b and self.tx(k) == "::" and self.t[k + 1].kind == "id":
            k += 2
        if self.tx(k) == "<":
            close = self.skip_angle(k)
            if close < 0:
                return None
            k = close + 1
        while k < b and (self.tx(k) in ("*", "&", "&&", "const", "volatile")
                         or self.tx(k) in _BUILTIN_TYPES or self.tx(k) in _DECL_SPECIFIERS):
            k += 1
        if k >= b or self.t[k].kind != "id" or self.tx(k) in _KEYWORDS:
            return None
        name_index = k
        k += 1
        while self.tx(k) == "[" and k in self.match:
            k = self.match[k] + 1
        if k >= b:
            self._declared_name = self.tx(name_index)
            return b
        s = self.tx(k)
        if s == "=":
            self._declared_name = self.tx(name_index)
            return k + 1
        if s in ("{", "("):
            self._declared_name = self.tx(name_index)
            return k + 1
        if s in (",", ":"):
            self._declared_name = self.tx(name_index)
            return k
        return None

    def find_templates(self):
        for i, tok in enumerate(self.t):
            if tok.text != "<" or i in self.template:
                continue
            prev = self.tx(i - 1)
            if i == 0 or self.t[i - 1].kind != "id":
                continue
            close = self.skip_angle(i)
            if close < 0:
                continue
            after = self.tx(close + 1)
            if prev in _CASTS or prev == "template" or after in ("(", "{", "::", ">", ")", ",", ";"):
                if prev not in _CASTS and after in (")", ",", ";"):
                    # "a < b > c" cannot close a list; "f<b>)" is rare in C.
                    inner = [self.t[x] for x in range(i + 1, close)]
                    if not all(x.kind in ("id", "num") or x.text in ("::", "*", "&", ",", "<", ">")
                               for x in inner):
                        continue
                for x in range(i, close + 1):
                    self.template.add(x)


# --------------------------------------------------------------------------
# Sites to mutants

def _norm(s):
    return " ".join(s.split())


def _hash(s):
    return hashlib.sha1(_norm(s).encode()).hexdigest()[:8]


_NUM_RE = re.compile(r"^(0[xX])([0-9A-Fa-f']+)([uUlLzZ]*)$|^(0[bB])([01']+)([uUlLzZ]*)$|^(0[0-7']*|[1-9][0-9']*)([uUlLzZ]*)$")


def _bump_number(text, delta):
    m = _NUM_RE.match(text)
    if not m:
        return None
    if m.group(1):
        digits, suffix = m.group(2).replace("'", ""), m.group(3)
        value = int(digits, 16) + delta
        if value < 0:
            return None
        upper = not any(c in "abcdef" for c in digits)
        body = format(value, "X" if upper else "x").rjust(len(digits), "0")
        return m.group(1) + body + suffix
    if m.group(4):
        digits, suffix = m.group(5).replace("'", ""), m.group(6)
        value = int(digits, 2) + delta
        if value < 0:
            return None
        return m.group(4) + format(value, "b").rjust(len(digits), "0") + suffix
    digits, suffix = m.group(7).replace("'", ""), m.group(8)
    if len(digits) > 1 and digits.startswith("0"):
        value = int(digits, 8) + delta
        if value < 0:
            return None
        return "0" + format(value, "o") + suffix
    value = int(digits) + delta
    if value < 0:
        return None
    return str(value) + suffix


class _Ids:
    """Stable ids: context, anchor hash with a repeat index, kind ordinal."""

    def __init__(self):
        self.anchor_positions = {}

    def register(self, ctx, key, pos):
        self.anchor_positions.setdefault((ctx, key), set()).add(pos)

    def anchor(self, ctx, key, pos):
        positions = sorted(self.anchor_positions[(ctx, key)])
        k = positions.index(pos) + 1
        return key if k == 1 else f"{key}.{k}"


def generate(path, text, usage=None, kinds=None):
    """All mutants of one source file, in file order."""
    sc = _Scanner(path, text, usage)
    sc.run()
    t = sc.t
    raw = []  # (kind, ctx, anchor_key, anchor_pos, site_pos, tag, start, end, replacement)

    def line_key(tok):
        ls = sc.line_starts[tok.line - 1]
        le = sc.masked.find("\n", ls)
        le = len(sc.masked) if le < 0 else le
        return _hash(sc.masked[ls:le]), tok.line

    def operand_end(k):
        if k < 0:
            return False
        tok = t[k]
        if tok.kind in ("num", "str"):
            return True
        if tok.kind == "id":
            return tok.text not in _KEYWORDS or tok.text in ("true", "false", "nullptr", "this")
        if tok.text in (")", "]"):
            return True
        if tok.text == ">" and k in sc.template:
            return True
        return False

    def operand_start(k):
        if k >= sc.n:
            return False
        tok = t[k]
        if tok.kind in ("num", "str"):
            return True
        if tok.kind == "id":
            return tok.text not in ("return", "case", "else") or tok.text in ("sizeof",)
        return tok.text in ("(", "~", "!", "-", "+", "*", "&", "::", "++", "--")

    for i, tok in enumerate(t):
        ctx = sc.expr.get(i)
        if ctx is None or i in sc.template:
            continue
        s = tok.text
        key, line = line_key(tok)
        if tok.kind == "num":
            for delta, tag in ((1, "+1"), (-1, "-1")):
                new = _bump_number(s, delta)
                if new is not None:
                    raw.append(("cst", ctx, key, line, i, tag, tok.start, tok.end, new))
            continue
        if tok.kind != "op":
            continue
        if s in _RELATIONAL and operand_end(i - 1) and operand_start(i + 1):
            for rep in _RELATIONAL[s]:
                raw.append(("ror", ctx, key, line, i, rep, tok.start, tok.end, rep))
        elif s in _BINARY and operand_end(i - 1) and operand_start(i + 1):
            for rep in _BINARY[s]:
                raw.append(("aor", ctx, key, line, i, rep, tok.start, tok.end, rep))
        elif s in _COMPOUND:
            for rep in _COMPOUND[s]:
                raw.append(("aor", ctx, key, line, i, rep, tok.start, tok.end, rep))
        elif s in _INCDEC:
            for rep in _INCDEC[s]:
                raw.append(("aor", ctx, key, line, i, rep, tok.start, tok.end, rep))
        elif s == "~" and operand_start(i + 1):
            raw.append(("aor", ctx, key, line, i, "drop~", tok.start, tok.end, ""))
        elif s in _LOGICAL and operand_end(i - 1) and operand_start(i + 1):
            for rep in _LOGICAL[s]:
                raw.append(("lor", ctx, key, line, i, rep, tok.start, tok.end, rep))
        elif s == "!" and operand_start(i + 1):
            raw.append(("lor", ctx, key, line, i, "drop!", tok.start, tok.end, ""))

    # Conditions of if statements.
    for ctx, if_i, lp, rp in sc.conds:
        if ctx in sc.skipped_contexts:
            continue
        a, b = t[lp].end, t[rp].start
        cond = text[a:b]
        key = _hash(sc.masked[a:b])
        inner = range(lp + 1, rp)
        top = []
        k = lp + 1
        while k < rp:
            top.append(t[k].text)
            k = sc.skip_group(k) if t[k].text in ("(", "[", "{") else k + 1
        logical = any(x in ("&&", "||", "?") for x in top)
        single_relational = not logical and sum(1 for x in top if x in _RELATIONAL) == 1
        negated = t[lp + 1].text == "!" and not logical
        tags = [("true", "true"), ("false", "false")]
        if not single_relational and not negated:
            tags.append(("not", "!(" + cond.strip() + ")"))
        del inner
        for tag, rep in tags:
            raw.append(("cond", ctx, key, a, if_i, tag, a, b, rep))

    # Adjacent statements in one block.
    for ctx, stmts in sc.blocks:
        for s1, s2 in zip(stmts, stmts[1:]):
            if s1.kind not in ("expr", "decl") or s2.kind not in ("expr", "decl"):
                continue
            if not (s1.has_effect and s2.has_effect and (s1.has_call or s2.has_call)):
                continue
            if s1.declared and s1.declared in s2.idents:
                continue
            if s2.declared and s2.declared in s1.idents:
                continue
            a, b = t[s1.first].start, t[s1.last].end
            c, d = t[s2.first].start, t[s2.last].end
            if _norm(sc.masked[a:b]) == _norm(sc.masked[c:d]):
                continue
            key = _hash(sc.masked[a:b] + "\n" + sc.masked[c:d])
            rep = text[c:d] + text[b:c] + text[a:b]
            raw.append(("swap", ctx, key, a, s1.first, "swap", a, d, rep))

    # Calls.
    for ctx, how, first, last, r0, r1 in sc.calls:
        a, b = t[first].start, t[last].end
        key = _hash(sc.masked[a:b])
        if how == "delete":
            raw.append(("call", ctx, key, a, first, "delete", a, b, "(void)0;"))
        else:
            raw.append(("call", ctx, key, a, first, "success", t[r0].start, t[r1].end, "EFI_SUCCESS"))

    if kinds:
        raw = [r for r in raw if r[0] in kinds]
    raw = [r for r in raw if r[1] not in sc.skipped_contexts]

    ids = _Ids()
    for r in raw:
        ids.register(r[1], r[2], r[3])
    ordinals = {}
    for r in sorted(raw, key=lambda r: (r[6], r[4])):
        ordinals.setdefault((r[1], r[2], r[3], r[0]), [])
        lst = ordinals[(r[1], r[2], r[3], r[0])]
        if r[4] not in lst:
            lst.append(r[4])

    mutants = []
    seen_ids = set()
    seen_text = set()
    for r in sorted(raw, key=lambda r: (r[6], r[7], r[0], r[5])):
        kind, ctx, key, pos, site, tag, start, end, rep = r
        ordinal = ordinals[(ctx, key, pos, kind)].index(site) + 1
        mid = f"{ctx}:{ids.anchor(ctx, key, pos)}:{kind}{ordinal}:{tag}"
        if mid in seen_ids:
            continue
        sig = (start, end, rep)
        if sig in seen_text:
            continue
        seen_ids.add(mid)
        seen_text.add(sig)
        line = text.count("\n", 0, start) + 1
        col = start - (text.rfind("\n", 0, start) + 1) + 1
        mutants.append(Mutant(path, kind, mid, line, col, start, end, rep, text[start:end], ctx,
                              ctx in sc.runtime_functions))
    return mutants
