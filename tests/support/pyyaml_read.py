"""Reads a YAML file with PyYAML (a YAML 1.1 reader) and compares it with a JSON file of the
values expected. Prints one line per mismatch; exits 1 when there is any."""
import json
import sys

import yaml


def main(yaml_path, json_path):
    with open(yaml_path, encoding="utf-8") as f:
        got = yaml.safe_load(f)
    with open(json_path, encoding="utf-8") as f:
        want = json.load(f)
    bad = 0
    if len(got) != len(want):
        print(f"{len(got)} entries read, {len(want)} expected")
        return 1
    for i, (entry, text) in enumerate(zip(got, want)):
        if entry != {"value": text, "list": [text], text: "key"}:
            print(f"entry {i}: expected {text!r}, read {entry!r}")
            bad += 1
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
