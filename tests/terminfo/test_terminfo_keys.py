"""Every key capability of the terminfo entries of the terminals people use
decodes to the codes a Windows console gives for the key it names.

The bytes come from the terminfo database itself (infocmp), so a terminal's
entry and the decoder cannot drift apart unseen. Which physical key each
capability is differs by terminal family, and is written down here. Every
key capability of an entry is either checked or listed, with the reason,
among the ones no PC key matches."""

import os
import re
import subprocess
import unittest

DECODE_KEYS = os.environ.get("DECODE_KEYS", "decode_keys")

# The families and their entries. xterm's family: VTE (GNOME Terminal),
# Konsole, Alacritty, kitty and foot in legacy mode, st, Windows Terminal,
# tmux and GNU screen (WezTerm uses xterm's entry). The VT220 family: the
# Linux console and PuTTY in its default mode (in its xterm mode it is xterm).
FAMILIES = {
    "xterm": ["xterm", "xterm-256color", "vte", "vte-256color", "gnome", "konsole",
              "konsole-256color", "alacritty", "kitty", "foot", "st", "st-256color",
              "ms-terminal", "tmux", "tmux-256color", "screen", "screen-256color"],
    "rxvt": ["rxvt-unicode", "rxvt-unicode-256color"],
    "vt220": ["linux", "putty", "putty-256color"],
}

# keys.md's table: the codes of each extended key by column.
F_KEYS = {n: {"plain": (0, 58 + n), "shift": (0, 83 + n), "ctrl": (0, 93 + n), "alt": (0, 103 + n)}
          for n in range(1, 11)}
F_KEYS[11] = {"plain": (224, 133), "shift": (224, 135), "ctrl": (224, 137), "alt": (224, 139)}
F_KEYS[12] = {"plain": (224, 134), "shift": (224, 136), "ctrl": (224, 138), "alt": (224, 140)}
NAVIGATION = {  # plain (also Shift), Ctrl, Alt
    "Home": (71, 119, 151), "Up": (72, 141, 152), "PgUp": (73, 132, 153),
    "Left": (75, 115, 155), "Right": (77, 116, 157), "End": (79, 117, 159),
    "Down": (80, 145, 160), "PgDn": (81, 118, 161), "Insert": (82, 146, 162),
    "Delete": (83, 147, 163),
}


def column(modifiers):
    """Alt wins over Ctrl, Ctrl over Shift."""
    for name in ("alt", "ctrl", "shift"):
        if name in modifiers:
            return name
    return "plain"


def codes_of(key, modifiers=()):
    """The codes of a physical key with modifiers held."""
    if key == "BackTab":
        return (0, 15)
    if key == "Backspace":
        return (8,)
    if key.startswith("F"):
        return F_KEYS[int(key[1:])][column(modifiers)]
    plain, ctrl, alt = NAVIGATION[key]
    return {"plain": (224, plain), "shift": (224, plain), "ctrl": (224, ctrl), "alt": (0, alt)}[
        column(modifiers)]


PLAIN_CAPABILITIES = {
    "kcuu1": "Up", "kcud1": "Down", "kcuf1": "Right", "kcub1": "Left", "khome": "Home",
    "kend": "End", "kich1": "Insert", "kdch1": "Delete", "kpp": "PgUp", "knp": "PgDn",
    "kcbt": "BackTab", "kcbt2": "BackTab", "kbs": "Backspace",
}
# kUP, kUP3 ... kUP7 and the like: the suffix names the modifiers.
MODIFIED_CAPABILITIES = {
    "kUP": "Up", "kDN": "Down", "kRIT": "Right", "kLFT": "Left", "kHOM": "Home", "kEND": "End",
    "kIC": "Insert", "kDC": "Delete", "kPRV": "PgUp", "kNXT": "PgDn",
}
SUFFIX_MODIFIERS = {"": ("shift",), "3": ("alt",), "4": ("alt", "shift"), "5": ("ctrl",),
                    "6": ("ctrl", "shift"), "7": ("ctrl", "alt")}


def xterm_function_key(number):
    """kf1-kf12 plain, kf13-24 Shift, kf25-36 Ctrl, kf37-48 Ctrl+Shift,
    kf49-60 Alt, kf61-63 Alt+Shift, each of F1 to F12."""
    groups = [(), ("shift",), ("ctrl",), ("ctrl", "shift"), ("alt",), ("alt", "shift")]
    return f"F{(number - 1) % 12 + 1}", groups[(number - 1) // 12]


def vt220_function_key(number):
    """kf1-kf12 plain; kf13-kf20 are Shift+F3 to Shift+F10 (Shift+F1 and
    Shift+F2 send F11's and F12's bytes, so no capability names them)."""
    if number <= 12:
        return f"F{number}", ()
    return f"F{number - 10}", ("shift",)


FUNCTION_KEYS = {"xterm": xterm_function_key, "rxvt": vt220_function_key,
                 "vt220": vt220_function_key}

# Per family: capabilities that are another name for a key (kri and kind are
# the scroll keys, the rest editing keys that the terminal puts on a chord).
ALIASES = {
    "xterm": {"kri": ("Up", ("shift",)), "kind": ("Down", ("shift",)),
              "kclr": ("Delete", ("ctrl",)), "kdl1": ("Delete", ("shift",)),
              "ked": ("End", ("ctrl",)), "kel": ("End", ("shift",)),
              "kil1": ("Insert", ("ctrl",)), "krmir": ("Insert", ("shift",))},
    "rxvt": {"kel": ("End", ("ctrl",))},
    "vt220": {"kri": ("Up", ()), "kind": ("Down", ())},
}

# Capabilities that no PC key matches, or whose PC key the entry cannot say.
NO_PC_KEY = {
    "kmous": "the start of a mouse report, no key",
    "kspd": "suspend, ^Z: the character Ctrl+Z, counted as 26",
    "kf0": "F0: PCs have no such key",
    "kfnd": "Find on a VT220 keypad: PCs have none (its bytes are Home's elsewhere)",
    "kslt": "Select on a VT220 keypad: PCs have none (its bytes are End's elsewhere)",
    "kFND5": "Ctrl+Find: no PC key", "kFND6": "Ctrl+Shift+Find: no PC key",
    "kFND": "Shift+Find: no PC key",
    "kb2": "keypad centre: with Num Lock off a PC gives no code; its bytes are keypad 5's "
           "in application mode",
    "kbeg": "keypad centre (Begin): no PC code", "kp5": "keypad centre (Begin): no PC code",
}
# kBEG, kBEG3 ... : the keypad centre with modifiers, no PC code.
NO_PC_KEY_PATTERN = re.compile(r"^kBEG[3-7]?$")
# The numeric keypad: which PC key it is depends on Num Lock and the
# keypad's mode, which an entry does not say.
KEYPAD = re.compile(r"^(ka[123]|kb[13]|kc[123]|kent|kp[0-9]|kp[A-Z]{3})$")


def capabilities(entry):
    """The key capabilities of a terminfo entry, as bytes."""
    dump = subprocess.run(["infocmp", "-1", "-x", "-q", "-I", entry], check=True,
                          capture_output=True, text=True).stdout
    found = {}
    for line in dump.splitlines():
        match = re.match(r"^\s+(k\w+)=(.*),$", line)
        if match:
            found[match.group(1)] = unescape(match.group(2))
    return found


def unescape(text):
    """terminfo's string escapes: \\E, ^X, \\\\ \\^ \\, and octal."""
    out = bytearray()
    i = 0
    while i < len(text):
        char = text[i]
        if char == "\\":
            following = text[i + 1]
            if following in "Ee":
                out.append(27)
            elif following.isdigit():
                out.append(int(text[i + 1:i + 4], 8))
                i += 2
            else:
                out += {"n": b"\n", "r": b"\r", "t": b"\t", "s": b" "}.get(
                    following, following.encode())
            i += 2
        elif char == "^":
            out.append(0x7F if text[i + 1] == "?" else ord(text[i + 1]) & 0x1F)
            i += 2
        else:
            out += char.encode()
            i += 1
    return bytes(out)


def decode_all(byte_strings):
    result = subprocess.run([DECODE_KEYS], input="".join(b.hex() + "\n" for b in byte_strings),
                            check=True, capture_output=True, text=True).stdout
    return [tuple(int(code) for code in line.split()) for line in result.splitlines()]


def expected_key(family, name):
    """The physical key a capability names, or None where it is listed as
    no PC key."""
    if name in NO_PC_KEY or NO_PC_KEY_PATTERN.match(name):
        return None
    if name in PLAIN_CAPABILITIES:
        return PLAIN_CAPABILITIES[name], ()
    match = re.match(r"^kf(\d+)$", name)
    if match:
        return FUNCTION_KEYS[family](int(match.group(1)))
    match = re.match(r"^(k[A-Z]{2,3})([3-7]?)$", name)
    if match and match.group(1) in MODIFIED_CAPABILITIES:
        return MODIFIED_CAPABILITIES[match.group(1)], SUFFIX_MODIFIERS[match.group(2)]
    if name in ALIASES[family]:
        return ALIASES[family][name]
    return None


class TerminfoKeysTest(unittest.TestCase):
    def test_every_key_capability_decodes_to_its_keys_codes(self):
        for family, entries in FAMILIES.items():
            for entry in entries:
                with self.subTest(entry):
                    caps = capabilities(entry)
                    self.assertIn("kcuu1", caps, f"no terminfo entry {entry}")
                    checked = {}
                    for name, sequence in caps.items():
                        key = expected_key(family, name)
                        if key is None:
                            self.assertTrue(name in NO_PC_KEY or NO_PC_KEY_PATTERN.match(name)
                                            or KEYPAD.match(name),
                                            f"{entry}: {name} is neither checked nor listed")
                        elif name != "kspd":
                            checked[name] = (sequence, codes_of(*key))
                    decoded = decode_all([sequence for sequence, _ in checked.values()])
                    for (name, (sequence, expected)), codes in zip(checked.items(), decoded):
                        self.assertEqual(codes, expected, f"{entry}: {name}={sequence!r}")


if __name__ == "__main__":
    unittest.main()
