#!/usr/bin/env python3
"""Checks whether the tests notice small faults in the code they cover.

The script lists the places in the given C++ files where a one-token fault of
a common kind can be made, takes a sample of them by a fixed rule, and for each
one: changes the file, rebuilds the test programs of that code, runs them and
puts the file back. A change that makes a test program fail (or crash, or run
past its time limit) is "killed"; one that leaves every test passing
"survived" and shows a behaviour no test checks. A change that does not
compile counts for neither.

Kinds of change:
  cmp-flip         a comparison negated: < and >=, > and <=, == and != swapped
  cmp-off-by-one   a bound moved by one: < and <=, > and >= swapped
  const-pm1        a constant of a comparison, a shift, an offset or a
                   constexpr definition made one more and one less
  and-or           && and || swapped
  error-success    an error status returned as success (OXA_SUCCESS), in
                   functions returning OXA_STATUS
  drop-return      an early error return (of nothing, null, false, a status
                   constant or a variable) never taken: its if condition
                   becomes "(condition) && false"
  mask-bit         one bit of a mask constant (operand of &, |, ^ or ~)
                   flipped: one of bits 0 to the one above its highest set
                   bit, chosen by the seeded hash below

Sample rule: within each file, the changes of each kind are ordered by the
SHA-256 of "seed|file|kind|line|column|replacement"; the sample then takes the
first change of each kind in the fixed kind order above, then the second of
each, and so on, until it holds --sample changes for the file. The same seed
and the same source give the same sample.

The binary operators are recognised with a space on each side, as the project
formats them; comments, strings, character literals and preprocessor lines
are never changed.

Safety: the original file is copied to <build>/mutation-backup with a small
manifest before each change and put back after it, in a finally block and on
SIGINT, SIGTERM, SIGHUP and SIGQUIT. A run that was killed outright leaves
the manifest behind; the next run puts the file back before it starts (and
refuses to if the file has since been edited by hand). With --scratch the
changes are made to a copy of the sources and the checkout is never touched.
"""

from __future__ import annotations

import argparse
import hashlib
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass, field
from pathlib import Path

KINDS = ["cmp-flip", "cmp-off-by-one", "const-pm1", "and-or", "error-success", "drop-return", "mask-bit"]
SOURCE_SUFFIXES = {".cpp", ".h"}
SANITIZER_FLAGS = "-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all"


class Interrupted(Exception):
    pass


# ---------------------------------------------------------------------------
# Source scanning.

def mask_source(text: str) -> str:
    """The text with comments, string and character literals and preprocessor
    lines replaced by spaces (newlines kept), so offsets stay valid."""
    out = list(text)
    i, n = 0, len(text)
    at_line_start = True

    def blank(a: int, b: int) -> None:
        for k in range(a, b):
            if out[k] != "\n":
                out[k] = " "

    while i < n:
        c = text[i]
        if c == "\n":
            at_line_start = True
            i += 1
            continue
        if at_line_start and c in " \t":
            i += 1
            continue
        if at_line_start and c == "#":
            j = i
            while j < n:
                if text[j] == "\n" and text[j - 1] != "\\":
                    break
                j += 1
            blank(i, j)
            i = j
            continue
        at_line_start = False
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            blank(i, j)
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            blank(i, j)
            i = j
        elif c == "R" and text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            m = re.match(r'R"([^(\s]*)\(', text[i:])
            if m:
                end = text.find(")" + m.group(1) + '"', i + m.end())
                j = n if end < 0 else end + len(m.group(1)) + 2
                blank(i, j)
                i = j
            else:
                i += 1
        elif c in "\"'":
            if c == "'" and i > 0 and text[i - 1].isalnum():  # digit separator 1'000
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            blank(i, min(j + 1, n))
            i = j + 1
        else:
            i += 1
    return "".join(out)


@dataclass
class Mutant:
    file: str  # relative to the source root
    line: int
    column: int
    kind: str
    start: int
    end: int
    old: str
    new: str
    key: str = ""
    result: str = ""  # killed, survived, not-built
    detail: str = ""

    def describe(self) -> str:
        return f"{self.file}:{self.line}:{self.column}: [{self.kind}] `{self.old}` -> `{self.new}`"


def line_col(text: str, offset: int) -> tuple[int, int]:
    line = text.count("\n", 0, offset) + 1
    column = offset - (text.rfind("\n", 0, offset) + 1) + 1
    return line, column


def matching(masked: str, open_at: int, opening: str, closing: str) -> int:
    """Offset of the bracket closing the one at open_at, or -1."""
    depth = 0
    for k in range(open_at, len(masked)):
        if masked[k] == opening:
            depth += 1
        elif masked[k] == closing:
            depth -= 1
            if depth == 0:
                return k
    return -1


def matching_back(masked: str, close_at: int, opening: str, closing: str) -> int:
    depth = 0
    for k in range(close_at, -1, -1):
        if masked[k] == closing:
            depth += 1
        elif masked[k] == opening:
            depth -= 1
            if depth == 0:
                return k
    return -1


CONTROL_WORDS = {"if", "for", "while", "switch", "catch", "return", "sizeof", "alignof", "decltype"}


def function_spans(masked: str) -> list[tuple[int, int, str]]:
    """(body start, body end, return type text) of every function body; a
    lambda's body has the return type "<lambda>"."""
    spans = []
    for m in re.finditer(r"\{", masked):
        k = m.start() - 1
        while k >= 0 and masked[k].isspace():
            k -= 1
        # Skip qualifiers between ")" and "{" (const, noexcept, override, -> T).
        tail_start = k
        while k >= 0 and (masked[k].isalnum() or masked[k] in "_:<>-&* \t\n"):
            if masked[k] == ")":
                break
            k -= 1
        if k < 0 or masked[k] != ")":
            continue
        tail = masked[k + 1:tail_start + 1]
        if not re.fullmatch(r"[\s\w:<>\-&*]*", tail) or re.search(r"[=;]", tail):
            continue
        if tail.strip() and not re.fullmatch(r"\s*((const|noexcept|override|final|mutable)\s*|->\s*[\w:<>*&\s]+)*",
                                             tail):
            continue
        open_paren = matching_back(masked, k, "(", ")")
        if open_paren < 0:
            continue
        j = open_paren - 1
        while j >= 0 and masked[j].isspace():
            j -= 1
        if j >= 0 and masked[j] == "]":
            return_type = "<lambda>"
        else:
            name_end = j + 1
            while j >= 0 and (masked[j].isalnum() or masked[j] in "_:~"):
                j -= 1
            name = masked[j + 1:name_end]
            if not name or name in CONTROL_WORDS:
                continue
            # The return type: back to the previous statement or block boundary.
            b = j
            while b >= 0 and masked[b] not in ";{}":
                b -= 1
            return_type = masked[b + 1:j + 1].strip()
        close = matching(masked, m.start(), "{", "}")
        if close > 0:
            spans.append((m.start(), close, return_type))
    return spans


def enclosing_return_type(spans, offset: int) -> str:
    best = None
    for start, end, rtype in spans:
        if start < offset < end and (best is None or start > best[0]):
            best = (start, end, rtype)
    return best[2] if best else ""


NUMBER = re.compile(r"(?<![\w.])(0[xX][0-9A-Fa-f']+|\d[\d']*)([uUlL]*)(?![\w.])")
COMPARISON = re.compile(r"(?<=\s)(<=|>=|==|!=|<|>)(?=\s)")
LOGICAL = re.compile(r"(?<=\s)(&&|\|\|)(?=\s)")
MASK_OPERATOR = re.compile(r"(&=|\|=|\^=|&|\||\^)")
SUCCESS_WORDS = {"OXA_SUCCESS", "0", "0u", "0U", "TRUE", "true"}
STATUS_CONSTANT = re.compile(
    r"(OXA_(?!SUCCESS\b)\w+|(\w+::)*k[A-Z]\w*|0[xX][0-9A-Fa-f]+[uUlL]*|[1-9]\d*[uUlL]*|\w+\(\)|OxaMakeCode\(.*\))")

# What an early error return gives back: nothing, a null or false value, a
# status constant or a variable holding one (not a computed result).
ERROR_RETURN = re.compile(r"|nullptr|NULL|FALSE|false|-1|[A-Za-z_]\w*|" + STATUS_CONSTANT.pattern)

FLIP = {"<": ">=", ">=": "<", ">": "<=", "<=": ">", "==": "!=", "!=": "=="}
OFF_BY_ONE = {"<": "<=", "<=": "<", ">": ">=", ">=": ">"}


def number_value(token: str) -> int:
    text = token.replace("'", "")
    # C++ reads a leading 0 as octal (0644); Python's base 0 refuses it.
    if len(text) > 1 and text[0] == "0" and text[1:].isdigit():
        return int(text, 8)
    return int(text, 0)


def format_number(value: int, like: str) -> str:
    if like.lower().startswith("0x"):
        digits = len(like) - 2
        text = f"{value:X}" if any(ch.isupper() for ch in like[2:]) or not any(ch.isalpha() for ch in like[2:]) \
            else f"{value:x}"
        return "0x" + text.rjust(digits, "0")
    if len(like) > 1 and like[0] == "0" and like[1:].isdigit():
        return "0" + f"{value:o}"  # octal stays octal
    return str(value)


def stable_hash(*parts) -> str:
    return hashlib.sha256("|".join(str(p) for p in parts).encode()).hexdigest()


def prev_token(masked: str, offset: int) -> str:
    k = offset - 1
    while k >= 0 and masked[k] in " \t":
        k -= 1
    return masked[max(0, k - 2):k + 1]


def next_text(masked: str, offset: int) -> str:
    k = offset
    while k < len(masked) and masked[k] in " \t":
        k += 1
    return masked[k:k + 3]


def find_sites(rel: str, text: str, seed: str) -> list[Mutant]:
    masked = mask_source(text)
    spans = function_spans(masked)
    mutants: list[Mutant] = []

    def add(kind: str, start: int, end: int, new: str) -> None:
        line, col = line_col(text, start)
        mutants.append(Mutant(rel, line, col, kind, start, end, text[start:end], new,
                              key=stable_hash(seed, rel, kind, line, col, new)))

    for m in COMPARISON.finditer(masked):
        op = m.group(1)
        add("cmp-flip", m.start(), m.end(), FLIP[op])
        if op in OFF_BY_ONE:
            add("cmp-off-by-one", m.start(), m.end(), OFF_BY_ONE[op])

    for m in LOGICAL.finditer(masked):
        add("and-or", m.start(), m.end(), "||" if m.group(1) == "&&" else "&&")

    for m in NUMBER.finditer(masked):
        digits, suffix = m.group(1), m.group(2)
        value = number_value(digits)
        before = prev_token(masked, m.start())
        after = next_text(masked, m.end())
        line_start = masked.rfind("\n", 0, m.start()) + 1
        line_text = masked[line_start:masked.find("\n", m.start())]
        # Mask operand: next to a bitwise operator (not && or ||), or after ~.
        is_mask = (re.search(r"(^|[^&|])(&=|\|=|\^=|&|\||\^)$", before) is not None and before[-2:] not in ("&&", "||")) \
            or before.endswith("~") \
            or (re.match(r"(&=|\|=|\^=|&(?!&)|\|(?!\|)|\^)", after) is not None)
        in_comparison = re.search(r"(<=|>=|==|!=|\s<|\s>)$", " " + before) is not None or \
            (masked[m.end(2):m.end(2) + 1].isspace() and re.match(r"(<=|>=|==|!=|<(?!<)|>(?!>))", after) is not None)
        shift = before.endswith("<<") or before.endswith(">>")
        offset = (before.endswith("+") or before.endswith("-")) and not before.endswith(("++", "--"))
        constexpr = re.fullmatch(r"\s*(static\s+|inline\s+)*constexpr\s[^=(]*=\s*", masked[line_start:m.start()]) is not None \
            and masked[m.end():m.end() + 1] == ";"
        if is_mask and value != 0 and not shift:
            # One of the mask's bits, or the bit just above its highest one.
            width = 8 if value < 1 << 8 else 16 if value < 1 << 16 else 32 if value < 1 << 32 else 64
            bit = int(stable_hash(seed, rel, "bit", m.start()), 16) % min(value.bit_length() + 1, width)
            flipped = value ^ (1 << bit)
            add("mask-bit", m.start(1), m.end(1), format_number(flipped, digits))
        elif in_comparison or shift or offset or constexpr:
            add("const-pm1", m.start(1), m.end(1), format_number(value + 1, digits))
            if value > 0:
                add("const-pm1", m.start(1), m.end(1), format_number(value - 1, digits))

    for m in re.finditer(r"\breturn\b([^;{}]*);", masked):
        expr = m.group(1).strip()
        if not expr or expr in SUCCESS_WORDS:
            continue
        rtype = enclosing_return_type(spans, m.start())
        if "OXA_STATUS" not in rtype:
            continue
        if STATUS_CONSTANT.fullmatch(expr):
            start = m.start(1) + (len(m.group(1)) - len(m.group(1).lstrip()))
            add("error-success", start, start + len(expr), "OXA_SUCCESS")

    for m in re.finditer(r"\bif\s*\(", masked):
        open_paren = m.end() - 1
        close_paren = matching(masked, open_paren, "(", ")")
        if close_paren < 0:
            continue
        condition = masked[open_paren + 1:close_paren]
        if ";" in condition or not condition.strip():
            continue
        k = close_paren + 1
        while k < len(masked) and masked[k].isspace():
            k += 1
        returned = None
        if masked.startswith("return", k):
            semi = masked.find(";", k)
            returned = masked[k + 6:semi].strip()
        elif masked.startswith("{", k):
            close = matching(masked, k, "{", "}")
            body = masked[k + 1:close].rstrip()
            last = re.search(r"\breturn\b([^;{}]*);$", body)
            if last:
                returned = last.group(1).strip()
        if returned is None or returned in SUCCESS_WORDS or not ERROR_RETURN.fullmatch(returned):
            continue
        start = open_paren + 1
        cond_text = text[start:close_paren]
        add("drop-return", start, close_paren, f"({cond_text.strip()}) && false")

    mutants.sort(key=lambda x: (x.start, x.kind, x.new))
    return mutants


def sample(mutants: list[Mutant], per_file: int) -> list[Mutant]:
    by_file: dict[str, dict[str, list[Mutant]]] = {}
    for mut in mutants:
        by_file.setdefault(mut.file, {}).setdefault(mut.kind, []).append(mut)
    chosen = []
    for rel in sorted(by_file):
        queues = {kind: sorted(items, key=lambda x: x.key) for kind, items in by_file[rel].items()}
        picked = []
        while any(queues.values()) and (per_file <= 0 or len(picked) < per_file):
            for kind in KINDS:
                if queues.get(kind) and (per_file <= 0 or len(picked) < per_file):
                    picked.append(queues[kind].pop(0))
        chosen.extend(sorted(picked, key=lambda x: (x.line, x.column, x.kind)))
    return chosen


# ---------------------------------------------------------------------------
# Files and test programs.

def git(root: Path, *args: str) -> str:
    return subprocess.run(["git", "-C", str(root), *args], check=True, capture_output=True, text=True).stdout


def is_candidate(rel: str) -> bool:
    parts = rel.split("/")
    return (Path(rel).suffix in SOURCE_SUFFIXES and not any(p in ("tests", "fuzz", "bench", "build") for p in parts))


def changed_files(root: Path, since: str) -> list[str]:
    names = set(git(root, "diff", "--name-only", since, "--").split())
    names |= set(git(root, "ls-files", "--others", "--exclude-standard").split())
    return sorted(n for n in names if is_candidate(n) and (root / n).is_file())


def test_dirs(root: Path) -> dict[str, str]:
    """Folder of every tests/ program (relative) -> its target name."""
    found = {}
    for top in ["sdk", "console", "diagnostics", "sigcheck", "host", "sim", "tools"]:
        for d in (root / top).rglob("tests"):
            if d.is_dir() and any(d.glob("*.cpp")):
                rel = d.relative_to(root).as_posix()
                found[rel] = rel.replace("/", "_")
    return found


def targets_for(rel: str, dirs: dict[str, str], extra: list[str]) -> list[str]:
    """The test program of the nearest tests/ folder beside the file or above
    it, and the extra programs asked for."""
    folder = Path(rel).parent
    targets = []
    while True:
        candidate = (folder / "tests").as_posix()
        if candidate in dirs:
            targets.append(dirs[candidate])
            break
        if folder == Path(".") or folder == folder.parent:
            break
        folder = folder.parent
    for t in extra:
        t = dirs.get(t.rstrip("/"), t)
        if t not in targets:
            targets.append(t)
    return targets


# ---------------------------------------------------------------------------
# Changing files safely.

class Guard:
    """Applies one change at a time and always puts the file back."""

    def __init__(self, backup_dir: Path):
        self.backup_dir = backup_dir
        self.manifest = backup_dir / "manifest.json"
        self.active: dict | None = None

    @staticmethod
    def _write(path: Path, data: bytes) -> None:
        fd, tmp = tempfile.mkstemp(dir=path.parent, prefix="." + path.name + ".")
        try:
            with os.fdopen(fd, "wb") as f:
                f.write(data)
                f.flush()
                os.fsync(f.fileno())
            shutil.copymode(path, tmp)
            os.replace(tmp, path)  # a fresh modification time: every build compiles it again
        except BaseException:
            if os.path.exists(tmp):
                os.unlink(tmp)
            raise

    def recover(self) -> None:
        """Puts back a file left changed by a run that was killed."""
        if not self.manifest.exists():
            return
        entry = json.loads(self.manifest.read_text())
        path, backup = Path(entry["file"]), Path(entry["backup"])
        current = hashlib.sha256(path.read_bytes()).hexdigest() if path.exists() else ""
        if current == entry["mutant_sha"]:
            self._write(path, backup.read_bytes())
            print(f"restored {path} from the backup of an interrupted run", file=sys.stderr)
        elif current != entry["original_sha"]:
            sys.exit(f"error: {path} differs from both the original and the change of an interrupted run;\n"
                     f"compare it with {backup} by hand, then remove {self.manifest}")
        self.manifest.unlink()
        backup.unlink(missing_ok=True)

    def apply(self, path: Path, original: bytes, changed: bytes) -> None:
        self.backup_dir.mkdir(parents=True, exist_ok=True)
        backup = self.backup_dir / (path.name + ".orig")
        with open(backup, "wb") as f:
            f.write(original)
            f.flush()
            os.fsync(f.fileno())
        entry = {"file": str(path), "backup": str(backup),
                 "original_sha": hashlib.sha256(original).hexdigest(),
                 "mutant_sha": hashlib.sha256(changed).hexdigest()}
        self.manifest.write_text(json.dumps(entry))
        self.active = entry
        self._write(path, changed)

    def restore(self) -> None:
        if self.active is None:
            return
        entry = self.active
        path, backup = Path(entry["file"]), Path(entry["backup"])
        self._write(path, backup.read_bytes())
        self.manifest.unlink(missing_ok=True)
        backup.unlink(missing_ok=True)
        self.active = None


# ---------------------------------------------------------------------------
# Building and running.

class Runner:
    def __init__(self, args, root: Path, build: Path):
        self.args = args
        self.root = root
        self.build = build
        self.children: list[subprocess.Popen] = []
        self.env = dict(os.environ)
        self.env.update({"ASAN_OPTIONS": "detect_leaks=1:abort_on_error=1",
                         "UBSAN_OPTIONS": "print_stacktrace=1:halt_on_error=1",
                         "XDG_STATE_HOME": str(build / "state"), "GTEST_BRIEF": "1"})
        self.baseline: dict[str, float] = {}

    def kill_children(self) -> None:
        """Ends the programs this run started. SIGTERM first: ninja then ends
        the compilers it runs in process groups of their own."""
        for sig, wait in ((signal.SIGTERM, 10), (signal.SIGKILL, 10)):
            running = [p for p in self.children if p.poll() is None]
            if not running:
                break
            for p in running:
                try:
                    os.killpg(p.pid, sig)
                except ProcessLookupError:
                    pass
            for p in running:
                try:
                    p.wait(timeout=wait)
                except subprocess.TimeoutExpired:
                    pass
        self.children = []

    def _run(self, cmd: list[str], timeout: float | None, env=None, cwd=None) -> tuple[int | None, str]:
        with tempfile.TemporaryFile() as out:
            p = subprocess.Popen(cmd, stdout=out, stderr=subprocess.STDOUT, env=env or self.env, cwd=cwd,
                                 start_new_session=True)
            self.children.append(p)
            try:
                code = p.wait(timeout=timeout)
            except subprocess.TimeoutExpired:
                code = None
            finally:
                self.kill_children()
            out.seek(0)
            return code, out.read().decode(errors="replace")

    def configure(self) -> None:
        if (self.build / "build.ninja").exists():
            return
        cmd = ["cmake", "-S", str(self.root), "-B", str(self.build), "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Debug",
               "-DCMAKE_C_COMPILER=clang", "-DCMAKE_CXX_COMPILER=clang++"]
        if not self.args.no_sanitizers:
            cmd += [f"-DCMAKE_CXX_FLAGS={SANITIZER_FLAGS}", "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=address,undefined"]
        print("configuring", self.build, flush=True)
        code, output = self._run(cmd, None)
        if code != 0:
            sys.exit("error: cmake failed:\n" + output[-4000:])

    # The programs that test programs start (end-to-end tests of the tools and
    # of the simulated machine's command): rebuilt with every change too, so
    # a test that runs them sees the changed code.
    PROGRAMS = ["wickmor", "quorl", "zemlo", "torq-machine"]

    def build_targets(self, targets: list[str]) -> tuple[bool, str]:
        code, output = self._run(["ninja", "-C", str(self.build), f"-j{self.args.jobs}", *targets, *self.PROGRAMS],
                                 None)
        return code == 0, output

    def run_tests(self, target: str, timeout: float | None) -> tuple[str, float, str]:
        """'pass', 'fail' or 'timeout', the seconds taken and the end of the
        failing shard's output. The program runs as --jobs shards side by
        side; the first failing shard ends the run."""
        binary = self.build / target
        shards = max(1, self.args.jobs)
        started = time.monotonic()
        outs, procs = [], []
        for index in range(shards):
            env = dict(self.env, GTEST_TOTAL_SHARDS=str(shards), GTEST_SHARD_INDEX=str(index))
            out = tempfile.TemporaryFile()
            outs.append(out)
            p = subprocess.Popen([str(binary), "--gtest_fail_fast"], stdout=out, stderr=subprocess.STDOUT,
                                 env=env, cwd=self.build, start_new_session=True)
            procs.append(p)
            self.children.append(p)
        verdict = "pass"
        output = ""
        try:
            while True:
                codes = [p.poll() for p in procs]
                failed = [k for k, c in enumerate(codes) if c not in (None, 0)]
                if failed:
                    verdict = "fail"
                    outs[failed[0]].seek(0)
                    output = outs[failed[0]].read().decode(errors="replace")[-3000:]
                    break
                if all(c == 0 for c in codes):
                    break
                if timeout is not None and time.monotonic() - started > timeout:
                    verdict = "timeout"
                    break
                time.sleep(0.05)
        finally:
            self.kill_children()
            for out in outs:
                out.close()
        return verdict, time.monotonic() - started, output


def main() -> int:
    parser = argparse.ArgumentParser(
        description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--files", nargs="+", metavar="FILE",
                        help="C++ files to change (default: the non-test C++ files changed since --since)")
    parser.add_argument("--since", default="HEAD~1",
                        help="git ref whose changes (committed since, uncommitted and untracked) give the files "
                             "(default: HEAD~1)")
    parser.add_argument("--sample", type=int, default=10, metavar="N",
                        help="changes per file (default 10; 0: every site)")
    parser.add_argument("--seed", default="1", help="seed of the sample rule (default 1)")
    parser.add_argument("--tests", default="", metavar="T[,T...]",
                        help="test programs (target names or tests/ folders) to run besides the one beside each file")
    parser.add_argument("--jobs", type=int, default=2, help="build jobs and test shards run side by side (default 2)")
    parser.add_argument("--build-dir", default="build/mutation",
                        help="build folder, relative to the source root (default build/mutation); configured as "
                             "Debug with clang and the sanitizers unless --no-sanitizers")
    parser.add_argument("--no-sanitizers", action="store_true", help="configure a new build folder without sanitizers")
    parser.add_argument("--timeout-factor", type=float, default=3.0,
                        help="a test program running longer than this many times its unchanged run (at least 30 s "
                             "more) counts as killed (default 3)")
    parser.add_argument("--scratch", metavar="DIR",
                        help="make the changes in a copy of the sources in DIR (refreshed first); the checkout is "
                             "never touched")
    parser.add_argument("--list", action="store_true", help="only list the sites and the sample")
    args = parser.parse_args()

    checkout = Path(__file__).resolve().parent.parent
    if args.files:
        files = []
        for f in args.files:
            p = Path(f).resolve()
            files.append(p.relative_to(checkout).as_posix() if p.is_absolute() and checkout in p.parents else f)
    else:
        files = changed_files(checkout, args.since)
        print(f"files changed since {args.since}: {len(files)}")
    if not files:
        print("no files to change")
        return 0

    root = checkout
    if args.scratch:
        root = Path(args.scratch).resolve()
        refresh_scratch(checkout, root)
    build = Path(args.build_dir)
    build = build if build.is_absolute() else root / build
    guard = Guard(build / "mutation-backup")
    guard.recover()

    mutants: list[Mutant] = []
    for rel in files:
        path = root / rel
        if not path.is_file():
            sys.exit(f"error: no such file {rel}")
        mutants += find_sites(rel, path.read_text(), args.seed)
    chosen = sample(mutants, args.sample)
    counts: dict[str, dict[str, int]] = {}
    for mut in mutants:
        counts.setdefault(mut.file, {}).setdefault(mut.kind, 0)
        counts[mut.file][mut.kind] += 1
    for rel in files:
        row = ", ".join(f"{k} {counts.get(rel, {}).get(k, 0)}" for k in KINDS)
        print(f"{rel}: sites: {row}")
    print(f"sample: {len(chosen)} changes (seed {args.seed}, {args.sample or 'all'} per file)")
    if args.list:
        for mut in chosen:
            print("  " + mut.describe())
        return 0

    dirs = test_dirs(root)
    extra = [t for t in args.tests.split(",") if t]
    runner = Runner(args, root, build)

    def on_signal(signum, _frame):
        raise Interrupted(signal.Signals(signum).name)

    for s in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT):
        signal.signal(s, on_signal)

    try:
        runner.configure()
        all_targets = sorted({t for rel in files for t in targets_for(rel, dirs, extra)})
        if not all_targets:
            sys.exit("error: no test program found for these files; name some with --tests")
        print("building", " ".join(all_targets), flush=True)
        ok, output = runner.build_targets(all_targets)
        if not ok:
            sys.exit("error: the unchanged tree does not build:\n" + output[-4000:])
        for target in all_targets:
            verdict, seconds, output = runner.run_tests(target, None)
            if verdict != "pass":
                sys.exit(f"error: {target} fails on the unchanged tree; fix that first:\n{output}")
            runner.baseline[target] = seconds
            print(f"baseline {target}: passes in {seconds:.0f} s", flush=True)

        for number, mut in enumerate(chosen, 1):
            path = root / mut.file
            original = path.read_bytes()
            text = original.decode()
            if text[mut.start:mut.end] != mut.old:
                sys.exit(f"error: {mut.file} changed during the run")
            changed = (text[:mut.start] + mut.new + text[mut.end:]).encode()
            targets = targets_for(mut.file, dirs, extra)
            try:
                # Signals wait while the file is being changed or put back.
                with blocked_signals():
                    guard.apply(path, original, changed)
                ok, output = runner.build_targets(targets)
                if not ok:
                    mut.result = "not-built"
                else:
                    mut.result = "survived"
                    for target in targets:
                        limit = max(runner.baseline[target] * args.timeout_factor, runner.baseline[target] + 30)
                        verdict, _, _ = runner.run_tests(target, limit)
                        if verdict != "pass":
                            mut.result = "killed"
                            mut.detail = f"{target} {'ran past its time limit' if verdict == 'timeout' else 'failed'}"
                            break
            finally:
                runner.kill_children()
                with blocked_signals():
                    guard.restore()
            print(f"[{number}/{len(chosen)}] {mut.result:9} {mut.describe()}"
                  + (f" ({mut.detail})" if mut.detail else ""), flush=True)
    except Interrupted as e:
        print(f"\ninterrupted ({e}); the file was put back", file=sys.stderr)
        report(chosen, root)
        return 130
    finally:
        runner.kill_children()
        with blocked_signals():
            guard.restore()
    report(chosen, root)
    return 0


class blocked_signals:
    SIGNALS = {signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT}

    def __enter__(self):
        self.old = signal.pthread_sigmask(signal.SIG_BLOCK, self.SIGNALS)

    def __exit__(self, *exc):
        signal.pthread_sigmask(signal.SIG_SETMASK, self.old)
        return False


def refresh_scratch(checkout: Path, scratch: Path) -> None:
    """Copies the sources (not build/ or .git) into the scratch tree; only
    files whose content differs are written, so unchanged objects stay built."""
    scratch.mkdir(parents=True, exist_ok=True)
    wanted = set()
    for dirpath, dirnames, filenames in os.walk(checkout):
        rel_dir = Path(dirpath).relative_to(checkout)
        if rel_dir == Path("."):
            dirnames[:] = [d for d in dirnames if d not in ("build", ".git")]
        for name in filenames:
            rel = rel_dir / name
            wanted.add(rel.as_posix())
            source, target = checkout / rel, scratch / rel
            data = source.read_bytes()
            if not target.exists() or target.read_bytes() != data:
                target.parent.mkdir(parents=True, exist_ok=True)
                target.write_bytes(data)
                shutil.copymode(source, target)
    for dirpath, dirnames, filenames in os.walk(scratch):
        rel_dir = Path(dirpath).relative_to(scratch)
        if rel_dir == Path("."):
            dirnames[:] = [d for d in dirnames if d not in ("build", ".git")]
        for name in filenames:
            if (rel_dir / name).as_posix() not in wanted:
                (scratch / rel_dir / name).unlink()


def report(chosen: list[Mutant], root: Path) -> None:
    done = [m for m in chosen if m.result]
    if not done:
        return
    print("\nresults per file and kind (killed / survived / not built):")
    files = sorted({m.file for m in done})
    for rel in files:
        print(f"  {rel}")
        for kind in KINDS:
            items = [m for m in done if m.file == rel and m.kind == kind]
            if items:
                k = sum(m.result == "killed" for m in items)
                s = sum(m.result == "survived" for m in items)
                nb = sum(m.result == "not-built" for m in items)
                print(f"    {kind:15} {k:3} / {s:3} / {nb:3}")
    total_k = sum(m.result == "killed" for m in done)
    total_s = sum(m.result == "survived" for m in done)
    print(f"  total: {total_k} killed, {total_s} survived, {len(done) - total_k - total_s} not built")
    survivors = [m for m in done if m.result == "survived"]
    if survivors:
        print("\nsurvivors:")
        lines_cache: dict[str, list[str]] = {}
        for m in survivors:
            lines = lines_cache.setdefault(m.file, (root / m.file).read_text().splitlines())
            print(f"  {m.describe()}")
            print(f"      {lines[m.line - 1].strip()}")


if __name__ == "__main__":
    sys.exit(main())
