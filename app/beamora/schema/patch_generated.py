#!/usr/bin/python3
"""Adjusts the C++ that thrift 0.17 generates for beamora.thrift.

Usage: patch_generated.py <idl stem> <directory of the generated files>

enum_fixed_type: the enumeration gets the underlying type int32_t, so that any
received 32-bit value (a CaptureSource type beyond the named ones) may be
stored in it without undefined behaviour. The rule must match exactly once;
otherwise the generator's output changed and the build stops, files untouched.
"""

import os
import re
import sys

if len(sys.argv) != 3 or sys.argv[1] != "beamora":
    sys.exit("usage: patch_generated.py beamora <directory>")
path = os.path.join(sys.argv[2], "beamora_types.h")
with open(path, encoding="utf-8") as f:
    text = f.read()
patched, count = re.subn(r"(?m)^  enum type \{$", "  enum type : int32_t {", text)
if count != 1:
    sys.exit(f"patch_generated.py: enum_fixed_type matched {count} times in {path}, expected 1")
with open(path, "w", encoding="utf-8") as f:
    f.write(patched)
