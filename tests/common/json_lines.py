#!/usr/bin/python3
"""Reads a file of JSON lines with Python's own JSON parser, strictly, and
prints each object's members in order for the C++ tests to read back:

    object
    member KEY TYPE VALUE      (KEY and VALUE as hex of their UTF-8 bytes)
    ...

TYPE is string, number, true, false, null, object or array. A number's VALUE
is its text as written (never converted to a float), a string's the UTF-8
bytes of its decoded text (lone surrogates kept), a nested value's its
compact JSON; "-" stands for no bytes. Anything that is not one object a
line, each line valid UTF-8 and valid JSON (RFC 8259: no NaN, no Infinity)
with unique keys, ends the run with status 1 and the reason on standard
error."""
import json
import sys


class Number(str):
    """A number's text, as it was written."""


class Object(list):
    """An object's (key, value) pairs, in order."""


def fail(line_number, reason):
    sys.stderr.write("line %d: %s\n" % (line_number, reason))
    sys.exit(1)


def reject_constant(name):
    raise ValueError("%s is not JSON" % name)


def unique_pairs(pairs):
    keys = [key for key, _ in pairs]
    if len(set(keys)) != len(keys):
        raise ValueError("duplicate key")
    return Object(pairs)


def compact(value):
    if isinstance(value, Number):
        return str(value)
    if isinstance(value, Object):
        return "{" + ",".join(json.dumps(k) + ":" + compact(v) for k, v in value) + "}"
    if isinstance(value, list):
        return "[" + ",".join(compact(v) for v in value) + "]"
    return json.dumps(value)


def hex_of(text):
    return text.encode("utf-8", "surrogatepass").hex() or "-"


def member(key, value):
    if isinstance(value, Number):
        kind, shown = "number", value.encode("ascii").hex()
    elif isinstance(value, str):
        kind, shown = "string", hex_of(value)
    elif value is True:
        kind, shown = "true", "-"
    elif value is False:
        kind, shown = "false", "-"
    elif value is None:
        kind, shown = "null", "-"
    else:
        kind = "object" if isinstance(value, Object) else "array"
        shown = hex_of(compact(value))
    return "member %s %s %s" % (hex_of(key), kind, shown)


def main():
    with open(sys.argv[1], "rb") as f:
        data = f.read()
    if data and not data.endswith(b"\n"):
        fail(data.count(b"\n") + 1, "the last line has no line end")
    out = []
    for number, raw in enumerate(data.split(b"\n")[:-1], start=1):
        try:
            line = raw.decode("utf-8")
        except UnicodeDecodeError as error:
            fail(number, "not UTF-8: %s" % error)
        try:
            value = json.loads(line, parse_float=Number, parse_int=Number,
                               parse_constant=reject_constant, object_pairs_hook=unique_pairs)
        except ValueError as error:
            fail(number, "not JSON: %s: %r" % (error, line))
        if not isinstance(value, Object):
            fail(number, "not an object: %r" % line)
        out.append("object")
        out.extend(member(key, v) for key, v in value)
    sys.stdout.write("".join(line + "\n" for line in out))


main()
