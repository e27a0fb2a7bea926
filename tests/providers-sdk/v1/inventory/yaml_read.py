#!/usr/bin/python3
"""Reads a YAML document from standard input with PyYAML's two safe
loaders, the pure-Python one and the one on libyaml, so the tests check what
ToYAML writes against readers that share nothing with ours.

Prints one JSON object: {"python": R, "libyaml": R}, where R is
{"doc": the document} or {"error": the loader's error text}. A value that
JSON cannot hold (a date, say) shows as {"not JSON": its repr}.
"""
import json
import sys

import yaml


def main():
    data = sys.stdin.buffer.read()
    out = {}
    for name, loader in (("python", yaml.SafeLoader), ("libyaml", yaml.CSafeLoader)):
        try:
            out[name] = {"doc": yaml.load(data, Loader=loader)}
        except yaml.YAMLError as e:
            out[name] = {"error": str(e)}
    json.dump(out, sys.stdout, default=lambda o: {"not JSON": repr(o)})


if __name__ == "__main__":
    main()
