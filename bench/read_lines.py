"""A client of `vellum-backup --stdio` that reads every line as it comes and
parses it: the least a script that follows a run's progress does."""
import json
import os
import sys

events = answers = 0
for line in sys.stdin.buffer:
    message = json.loads(line)
    if "event" in message:
        events += 1
    else:
        answers += 1
if os.environ.get("VERBOSE"):
    print(f"read_lines: {events} events, {answers} answers", file=sys.stderr)
