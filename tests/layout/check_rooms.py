"""The POSIX layer's rooms include only what lies below them: each file's
own-project includes must name headers of its own room or of a room it may
use. Prints each include that reaches up or sideways, and exits 1 on any."""

import pathlib
import re
import sys

LAYER = pathlib.Path(__file__).resolve().parents[2] / "platform" / "posix"

# Each room and the rooms below it that it may use; include/ is the
# programs' interface, which the console and the text writer implement.
MAY_USE = {
    "console": {"loop", "session", "output", "include"},
    "loop": {"session", "input", "output", "decoder", "wait", "signals", "include"},
    "session": {"output", "signals"},
    "input": {"decoder", "include"},
    "decoder": set(),
    "output": {"signals"},
    "wait": {"signals"},
    "signals": set(),
    "include": set(),
}


def main():
    room_of = {header.name: header.parent.name for header in LAYER.glob("*/*.h")}
    room_of["key_codes.h"] = "include"  # shared with Windows, one folder up
    faults = []
    for source in sorted(LAYER.glob("*/*.[ch]*")):
        room = source.parent.name
        for header in re.findall(r'^#include "([^"]+)"', source.read_text(), re.M):
            used = room_of.get(header)
            if used is None:
                faults.append(f"{source.relative_to(LAYER)}: {header} is in no room")
            elif used != room and used not in MAY_USE[room]:
                faults.append(f"{source.relative_to(LAYER)}: {room} reaches {used} ({header})")
    for fault in faults:
        print(fault)
    print(f"{len(room_of)} headers in {len(MAY_USE)} rooms; {len(faults)} includes out of place")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
