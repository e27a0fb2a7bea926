#!/usr/bin/python3
"""Turns the JSON output of the benchmark programs (Google Benchmark's
--benchmark_out) into one table: figure, measured, floor, ratio, target and
whether the target was met.

    bench_table.py RESULTS_DIR

RESULTS_DIR holds one JSON file per benchmark program (the list in main()),
which scripts/bench.sh writes. The table goes to standard output and to
RESULTS_DIR/table.txt. Exit code 0 when every benchmark ran (met or missed
alike), 2 when one did not.
"""

import json
import os
import re
import sys

MIB = 1024 * 1024

# Parts of a run name that Google Benchmark adds for the run's settings.
_SETTINGS = re.compile(r"^(iterations|repeats|min_time|min_warmup_time|threads|manual_time|real_time|process_time)\b")


def base_name(run):
    name = run.get("run_name") or run["name"]
    return "/".join(p for p in name.split("/") if not _SETTINGS.match(p))


def load(path):
    """{name: run}; of repeated runs the median aggregate."""
    try:
        with open(path) as f:
            data = json.load(f)
    except (OSError, ValueError) as e:
        return None, str(e)
    runs = {}
    for r in data.get("benchmarks", []):
        name = base_name(r)
        if r.get("run_type") == "aggregate":
            if r.get("aggregate_name") == "median":
                runs[name] = r
        elif name not in runs or runs[name].get("run_type") != "aggregate":
            # Single runs; with repetitions the median replaces them.
            runs[name] = r
    return runs, None


def time_text(ns):
    if ns is None:
        return "-"
    for unit, scale in (("s", 1e9), ("ms", 1e6), ("µs", 1e3)):
        if ns >= scale:
            return "%.3g %s" % (ns / scale, unit) if ns / scale < 100 else "%.0f %s" % (ns / scale, unit)
    return "%.0f ns" % ns


def mib_text(b):
    return "-" if b is None else "%.1f MiB" % (b / MIB)


def run_ns(run):
    """A run's time per iteration in nanoseconds."""
    scale = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[run.get("time_unit", "ns")]
    return run["real_time"] * scale


class Table:
    def __init__(self):
        self.rows = []
        self.not_run = 0

    def add(self, figure, measured="-", floor="-", ratio=None, target="-", met=None):
        result = "-" if met is None else ("met" if met else "missed")
        self.rows.append((figure, measured, floor, "-" if ratio is None else "%.2f" % ratio, target, result))

    def error(self, figure, why):
        self.not_run += 1
        self.rows.append((figure, "error: " + why, "", "", "", "not run"))

    def text(self):
        head = ("figure", "measured", "floor", "ratio", "target", "result")
        rows = [head] + self.rows
        widths = [max(len(r[i]) for r in rows if len(r) > i) for i in range(len(head))]
        # An error text may be long: it takes the rest of the line.
        widths[1] = min(widths[1], 40)
        lines = []
        for n, r in enumerate(rows):
            cells = [r[i].ljust(widths[i]) if i < len(r) - 1 else r[i] for i in range(len(r))]
            lines.append("  ".join(cells).rstrip())
            if n == 0:
                lines.append("  ".join("-" * w for w in widths))
        return "\n".join(lines)


class Absolute:
    """A target of a figure's own: at most `seconds` (and, with a floor, at
    most `ratio` times the floor's time), or at most `mib` of peak heap."""

    def __init__(self, seconds=None, mib=None, ratio=None):
        self.seconds, self.mib, self.ratio = seconds, mib, ratio


def absolute(table, figure, run, floor, limit):
    if limit.mib is not None:
        ours = run.get("peak_bytes")
        met = ours is not None and ours <= limit.mib * MIB
        table.add(figure, mib_text(ours), "-", None, "≤ %g MiB" % limit.mib, met)
        return
    ours_ns = run_ns(run)
    floor_ns = run_ns(floor) if floor else None
    ratio = ours_ns / floor_ns if floor_ns else None
    met = ours_ns <= limit.seconds * 1e9
    target = "≤ %g s" % limit.seconds
    if limit.ratio is not None:
        target += ", ≤ %.1f× floor" % limit.ratio
        met = met and ratio is not None and ratio <= limit.ratio
    table.add(figure, time_text(ours_ns), time_text(floor_ns), ratio, target, met)


def micro(table, runs, label, target, overrides=None):
    """In-process benchmarks that pair each figure X with X/floor (X up to
    its first '-' names the floor, as the programs' own reporters do).
    `overrides` maps a figure's name to a target of its own."""
    for name in sorted(runs):
        if name.endswith("/floor"):
            continue
        run = runs[name]
        figure = "%s %s" % (label, name)
        if run.get("error_occurred"):
            table.error(figure, run.get("error_message", "failed"))
            continue
        floor = runs.get(name.split("-")[0] + "/floor")
        limit = (overrides or {}).get(name, target)
        if isinstance(limit, Absolute):
            absolute(table, figure, run, floor, limit)
            continue
        if "peak_bytes" in run:
            # A peak of heap memory against its floor's.
            ours, base = run["peak_bytes"], floor.get("peak_bytes") if floor else None
            ratio = ours / base if base else None
            if limit is None or ratio is None:
                table.add(figure, mib_text(ours), mib_text(base), ratio)
            else:
                table.add(figure, mib_text(ours), mib_text(base), ratio, "≤ %.1f× floor" % limit, ratio <= limit)
            continue
        ours_ns = run_ns(run)
        floor_ns = run_ns(floor) if floor else None
        ratio = ours_ns / floor_ns if floor_ns else None
        if limit is None or ratio is None:
            table.add(figure, time_text(ours_ns), time_text(floor_ns), ratio)
        else:
            table.add(figure, time_text(ours_ns), time_text(floor_ns), ratio, "≤ %.1f× floor" % limit,
                      ratio <= limit)


def panos(table, runs, results):
    def get(name, figure):
        run = runs.get(name)
        if run is None:
            table.error(figure, "no result")
            return None
        if run.get("error_occurred"):
            table.error(figure, run.get("error_message", "failed"))
            return None
        return run

    for name, figure, limit in (("getdata/purl", "pan-os GetData asset.purl, median round trip", 1.3),
                                ("start/handshake", "pan-os start to handshake line, median", 1.5)):
        r = get(name, figure)
        if r:
            table.add(figure, time_text(r["value_ns"]), time_text(r["floor_ns"]), r["ratio"],
                      "≤ %.1f× floor" % limit, r["ratio"] <= limit)
        if r and "go_ns" in r:
            table.add("  the same against the Go plugin's echo", time_text(r["value_ns"]), time_text(r["go_ns"]),
                      r["ratio_go"])

    for name, figure, limit in (("memory/handshake", "pan-os VmRSS after handshake, host connected", 12),
                                ("memory/connect", "pan-os VmRSS after Connect + both fields", 16)):
        r = get(name, figure)
        if r:
            table.add(figure, mib_text(r["value_bytes"]), mib_text(r["floor_bytes"]), r["ratio"],
                      "≤ %d MiB" % limit, r["value_bytes"] <= limit * MIB)
            anon, floor_anon = r.get("value_anon_bytes"), r.get("floor_anon_bytes")
            table.add("  of it private (RssAnon)", mib_text(anon), mib_text(floor_anon),
                      anon / floor_anon if anon and floor_anon else None)

    # Against the peer a user compares us with: go-plugin's minimal Go plugin.
    for name, figure, limit in (("start/handshake-go", "pan-os start to handshake line, vs Go plugin", None),
                                ("start/health-go", "pan-os start to first health answer, vs Go plugin", 1.0),
                                ("session/whole-go", "pan-os whole session, start to exit reaped, vs Go plugin",
                                 1.0)):
        r = get(name, figure)
        if r:
            if limit is None:
                table.add(figure, time_text(r["value_ns"]), time_text(r["floor_ns"]), r["ratio"])
            else:
                table.add(figure, time_text(r["value_ns"]), time_text(r["floor_ns"]), r["ratio"],
                          "≤ %.1f× Go plugin" % limit, r["ratio"] <= limit)
    figure = "pan-os VmRSS after handshake, vs Go plugin"
    r = get("memory/handshake-go", figure)
    if r:
        table.add(figure, mib_text(r["value_bytes"]), mib_text(r["floor_bytes"]), r["ratio"], "≤ Go plugin",
                  r["value_bytes"] <= r["floor_bytes"])
        anon, floor_anon = r.get("value_anon_bytes"), r.get("floor_anon_bytes")
        table.add("  of it private (RssAnon)", mib_text(anon), mib_text(floor_anon),
                  anon / floor_anon if anon and floor_anon else None)

    # The resident rows above rest on the start order (scripts/start-order.sh);
    # a list the code has moved away from shows here first.
    figure = "  start order: its functions found in pan-os"
    try:
        with open(os.path.join(results, "start-order.json")) as f:
            order = json.load(f)
        share = order["found"] / order["listed"] if order["listed"] else 0.0
        table.add(figure, "%d of %d" % (order["found"], order["listed"]), "-", None, "≥ 90 %", share >= 0.9)
    except (OSError, ValueError, KeyError) as e:
        table.error(figure, str(e))

    figure = "pan-os Connect to panos-sim, median"
    r = get("connect/panos-sim", figure)
    if r:
        table.add(figure, time_text(r["value_ns"]), time_text(r["floor_ns"]), r["ratio"])
        lo, hi = int(r["tls_connections_min"]), int(r["tls_connections_max"])
        table.add("  TLS connections per Connect", str(lo) if lo == hi else "%d..%d" % (lo, hi),
                  str(int(r["floor_tls_connections_max"])), None, "= 1", lo == hi == 1)
        lo, hi = int(r["requests_min"]), int(r["requests_max"])
        in_order = r["one_connection_in_order"] == 1
        table.add("  requests per Connect, all on that connection",
                  (str(lo) if lo == hi else "%d..%d" % (lo, hi)) + ("" if in_order else " (not as expected)"),
                  str(int(r["floor_requests_max"])), None, "= 4: keygen, system info ×2, plugins",
                  lo == hi == 4 and in_order)


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    results = sys.argv[1]
    table = Table()
    # The regex row's floor is the pattern search itself, which the row adds
    # little to; sampling a list must cost less than copying it once.
    # The list's Primitive tree (encode/list-tree, -on-arena) is shown beside
    # encode/list, its bytes written straight from the values, for reference.
    overrides = {"builtins.json": {"eq_string_regex": 1.3, "sample/100k": 1.5, "dispatch/length": 2.0},
                 "convert.json": {"encode/list-tree": None, "encode/list-on-arena": None}}
    # A text search in a dict is the search itself and a walk over lists.
    overrides["dict_members.json"] = {"dict_contains_text": 1.5}
    # The list operations of dicts against a set of the same elements, as
    # the lists' own; "containsAll" may take twice the memory "containsNone" does.
    overrides["dict.json"] = {"list_ops_100k-difference": 3.0, "list_ops_100k-contains_all": 3.0}
    # A few elements against many stay within twice their pairwise scan; a
    # million against three within twice their pairwise loop, decided by the
    # first elements or only by the last; and the typed set operations
    # over a million shuffled ints within twice the same work on a
    # std::unordered_set. The dict's "difference" of a few elements and its
    # "containsAll" of a million against three take the program's default of 2.
    overrides["collections.json"] = {"contains_all_1m_peak": 2.0}
    for name in ("remove_ints_1x100k", "remove_ints_4x100k", "in_strings_1x100k", "in_strings_4x100k",
                 "in_strings_1mx3_first", "in_strings_1mx3_last", "contains_all_ints_1mx3_first",
                 "contains_all_ints_1mx3_last",
                 "difference_1m_shuffled", "contains_none_1m_shuffled", "contains_all_1m_shuffled"):
        overrides["collections.json"][name] = 2.0
    # A runaway query ends at the budget of block runs within 2 s, in less
    # than 1 GiB, and within 12 times its steps done in one map; one over a
    # thousand elements, or through two ifs, within 10 s. A value doubled
    # step by step ends at a bound within 10 s and 1 GiB. A where over a
    # million ints stays within 7 times its comparisons made in one loop,
    # and takes at most 64 MiB beyond its input and result; block calls over
    # a million elements, or over given data, have no floor (they must come
    # back whole).
    runaway = Absolute(seconds=2.0, ratio=12.0)
    overrides["executor.json"] = {
        "bound/runaway-where": runaway, "bound/runaway-where3": runaway, "bound/runaway-nested": runaway,
        "bound/runaway-where1000": Absolute(seconds=10.0), "bound/runaway-two_ifs": Absolute(seconds=10.0),
        "where_1m": 7.0, "where_1m_peak": Absolute(mib=64),
    }
    for shape in ("where2", "where3", "where1000", "nested", "two_ifs"):
        overrides["executor.json"]["runaway_peak-" + shape] = Absolute(mib=1024)
    for shape in ("text", "dict_text", "join", "list_plus", "flat", "dict_flat", "map_flat", "contains_none",
                  "recurse", "split", "lines", "find", "dict_split"):
        overrides["executor.json"]["growth-" + shape] = Absolute(seconds=10.0)
        overrides["executor.json"]["growth_peak-" + shape] = Absolute(mib=1024)
    # The budget's rows: work that follows what the query was given has no
    # floor (it must come back whole, as must the steps beside a runaway);
    # work that outgrows it ends at the budget within 10 s and 1 GiB beyond
    # the given data (four cuts of texts into parts within 2 GiB); reading a
    # field of a million in each of 10,000 runs within twice reading one of
    # 10.
    overrides["budget.json"] = {"field_read_10k-field_1m": 2.0}
    runaways = ["budget-" + shape for shape in ("map_doubled_texts", "where_flat_big", "map_plus_big",
                                                "split_four_8mib", "resource_per_run")]
    runaways += ["runaway-" + shape for shape in ("self_filter_reading_field", "pairs_compared",
                                                  "contains_64mib_per_run", "duplicates_8m_per_run",
                                                  "values_1m_per_run", "self_filter_beside_32mib",
                                                  "self_filter_beside_32mib_62_calls")]
    runaways += ["bulkhead-filter_then_runaway", "bulkhead-runaway_then_filter"]
    runaways += ["nesting-lists_400k"]
    for name in runaways:
        kind, shape = name.split("-", 1)
        overrides["budget.json"][name] = Absolute(seconds=10.0)
        overrides["budget.json"][kind + "_peak-" + shape] = Absolute(mib=2048 if shape == "split_four_8mib" else 1024)
    # Filters over a field delivered later take what they take over it
    # delivered at once, within 1.5 times in time and peak; a filter whose
    # block compares each value with another resource's field, delivered at
    # once or later, within 3 times the same filter comparing with a literal,
    # and within the execution's bound of memory.
    for k in (10, 30, 64, 300):
        overrides["budget.json"]["later_wheres_%d-later" % k] = 1.5
        overrides["budget.json"]["later_wheres_%d_peak-later" % k] = 1.5
    for n in ("300k", "1m"):
        for how in ("delivered", "later"):
            overrides["budget.json"]["field_compare_%s-%s" % (n, how)] = 3.0
            overrides["budget.json"]["field_compare_%s_peak-%s" % (n, how)] = Absolute(mib=768)
    # (results file, label, default target ratio; None: per-row targets)
    programs = (
        ("panos.json", "pan-os", None),
        ("convert.json", "llx", 2.0),
        ("code.json", "llx code", 1.5),
        ("builtins.json", "llx builtins", 2.0),
        ("scalar_ops.json", "llx scalar ops", 2.0),
        ("collections.json", "llx collections", 3.0),
        ("methods.json", "llx methods", 2.0),
        ("dict_members.json", "llx dict members", 2.0),
        ("dict.json", "llx dict", 2.0),
        ("codec.json", "plugin codec", None),
        ("inventory.json", "inventory json", 3.0),
        ("executor.json", "llx executor", 4.0),
        ("budget.json", "llx budget", None),
        # The work of each kind takes at most twice what the budget charges
        # for it.
        ("meter.json", "llx meter", 2.0),
    )
    for file, label, kind in programs:
        runs, err = load(os.path.join(results, file))
        if runs is None:
            table.error(label, "%s: %s" % (file, err))
        elif file == "panos.json":
            panos(table, runs, results)
        else:
            micro(table, runs, label, kind, overrides.get(file))

    usable = sorted(os.sched_getaffinity(0))
    text = "%s\n\nnproc %d (CPUs %s of %d); load average %.1f at the end\n" % (
        table.text(), len(usable), ",".join(map(str, usable)), os.cpu_count(), os.getloadavg()[0])
    print(text, end="")
    with open(os.path.join(results, "table.txt"), "w") as f:
        f.write(text)
    return 2 if table.not_run else 0


if __name__ == "__main__":
    sys.exit(main())
