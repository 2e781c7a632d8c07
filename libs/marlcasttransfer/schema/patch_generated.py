#!/usr/bin/python3
"""Adjusts the C++ that thrift 0.17 generates for one IDL of this folder.

Usage: patch_generated.py <idl stem> <directory of the generated files>

Every rule states how often it must match in its file. A count that differs
means the generator's output changed: the script then fails and leaves the
files untouched, so the build stops instead of compiling code that silently
lacks one of the adjustments.

The adjustments:
  enum_fixed_type    enumerations get the underlying type int32_t, so that any
                     received 32-bit value may be stored in them without
                     undefined behaviour.
  processor_include  service headers include the library's processor base.
  processor_base     processors derive from marl::schema::DispatchProcessor,
                     whose process() drops an incoming EXCEPTION message.
  plain_bad_type     plain clients throw INVALID_DATA on a reply that is
                     neither REPLY nor EXCEPTION, after skipping its body.
  plain_bad_name     plain clients throw INVALID_DATA on a reply for another
                     method, after skipping its body.
  concurrent_bad_type concurrent clients throw INVALID_DATA (uncommitted, so
                     the client turns bad) on a reply of another type.
  secret_<field>     printTo shows "***" in place of a secret field.
"""

import re
import sys

THROW_INVALID = (
    "::apache::thrift::protocol::TProtocolException("
    "::apache::thrift::protocol::TProtocolException::INVALID_DATA);"
)

ENUM_FIXED_TYPE = (r"(?m)^  enum type \{$", "  enum type : int32_t {")
PROCESSOR_INCLUDE = (
    r"(?m)^#include <thrift/TDispatchProcessor\.h>$",
    "#include <thrift/TDispatchProcessor.h>\n#include <marl/schema/dispatch_processor.h>",
)
PROCESSOR_BASE = (
    r"(?m)^(class \w+Processor) : public ::apache::thrift::TDispatchProcessor \{$",
    r"\1 : public ::marl::schema::DispatchProcessor {",
)
_SKIP_BODY_2 = (
    r"\n    iprot_->skip\(::apache::thrift::protocol::T_STRUCT\);"
    r"\n    iprot_->readMessageEnd\(\);"
    r"\n    iprot_->getTransport\(\)->readEnd\(\);\n"
)
PLAIN_BAD_TYPE = (
    r"(?m)^(  if \(mtype != ::apache::thrift::protocol::T_REPLY\) \{" + _SKIP_BODY_2 + r")(  \}$)",
    r"\1    throw " + THROW_INVALID + r"\n\2",
)
PLAIN_BAD_NAME = (
    r'(?m)^(  if \(fname\.compare\("\w+"\) != 0\) \{' + _SKIP_BODY_2 + r")(  \}$)",
    r"\1    throw " + THROW_INVALID + r"\n\2",
)
CONCURRENT_BAD_TYPE = (
    r"(?m)^(      if \(mtype != ::apache::thrift::protocol::T_REPLY\) \{"
    r"\n        iprot_->skip\(::apache::thrift::protocol::T_STRUCT\);"
    r"\n        iprot_->readMessageEnd\(\);"
    r"\n        iprot_->getTransport\(\)->readEnd\(\);\n)(      \}$)",
    r"\1        // in a bad state, don't commit\n        throw " + THROW_INVALID + r"\n\2",
)


def secret(record, field):
    """Rule for one secret field, applied only inside record's printTo."""
    return (
        "secret_%s_%s" % (record, field),
        "void %s::printTo(std::ostream& out) const {" % record,
        (re.escape('"%s=" << to_string(%s)' % (field, field)), '"%s=" << "***"' % field),
    )


def service(name, two_way):
    """Rules for one service: header and client receive steps."""
    return [
        (name + ".h", "processor_include", PROCESSOR_INCLUDE, 1),
        (name + ".h", "processor_base", PROCESSOR_BASE, 1),
        (name + ".cpp", "plain_bad_type", PLAIN_BAD_TYPE, two_way),
        (name + ".cpp", "plain_bad_name", PLAIN_BAD_NAME, two_way),
        (name + ".cpp", "concurrent_bad_type", CONCURRENT_BAD_TYPE, two_way),
    ]


# Per IDL: (file, rule name, (pattern, replacement), expected count) and the
# scoped secret rules. The counts are the number of enumerations and of
# two-way methods of each service.
RULES = {
    "projection": [("projection_types.h", "enum_fixed_type", ENUM_FIXED_TYPE, 11)]
    + service("ProjectionService", 0)
    + service("ProjectionNotifyService", 0),
    "login": [("login_types.h", "enum_fixed_type", ENUM_FIXED_TYPE, 5)] + service("Login", 13),
    "dpx": [("dpx_types.h", "enum_fixed_type", ENUM_FIXED_TYPE, 1)]
    + service("DPXController", 12)
    + service("DPXNotify", 1),
    "hostinfo": [("hostinfo_types.h", "enum_fixed_type", ENUM_FIXED_TYPE, 1)]
    + service("HostInfoService", 3),
    "fileserver": service("FileServer", 5),
}

SECRETS = {
    "projection": (
        "projection_types.cpp",
        [
            secret("AudioInfo", "key"),
            secret("VideoCodec", "key"),
            secret("VideoCodec", "rtcpkey"),
            secret("CoopshareUploadResultInfo", "password"),
        ],
    ),
    "login": (
        "login_types.cpp",
        [
            secret("LoginInfo", "coopshare_token"),
            secret("HostInfo", "token"),
            secret("HostInfo", "wifiPassword"),
        ],
    ),
}


def apply_scoped(text, scope_start, pattern, replacement):
    """Applies pattern within the function body that begins with scope_start."""
    begin = text.find(scope_start)
    if begin < 0:
        return text, 0
    end = text.find("\n}\n", begin)
    if end < 0:
        return text, 0
    body, count = re.subn(pattern, replacement, text[begin:end])
    return text[:begin] + body + text[end:], count


def main(argv):
    if len(argv) != 3 or argv[1] not in RULES:
        sys.stderr.write("usage: patch_generated.py {%s} <dir>\n" % "|".join(sorted(RULES)))
        return 2
    stem, directory = argv[1], argv[2]
    texts = {}
    failures = []

    def load(name):
        if name not in texts:
            with open("%s/%s" % (directory, name), encoding="utf-8") as f:
                texts[name] = f.read()
        return texts[name]

    for name, rule, (pattern, replacement), expected in RULES[stem]:
        texts[name], count = re.subn(pattern, replacement, load(name))
        if count != expected:
            failures.append("%s: rule %s matched %d times, expected %d" % (name, rule, count, expected))

    if stem in SECRETS:
        name, rules = SECRETS[stem]
        for rule, scope, (pattern, replacement) in rules:
            texts[name], count = apply_scoped(load(name), scope, pattern, replacement)
            if count != 1:
                failures.append("%s: rule %s matched %d times, expected 1" % (name, rule, count))

    if failures:
        for failure in failures:
            sys.stderr.write("patch_generated.py: %s\n" % failure)
        sys.stderr.write("patch_generated.py: generator output of %s.thrift changed; files left as generated\n" % stem)
        return 1

    for name, text in texts.items():
        with open("%s/%s" % (directory, name), "w", encoding="utf-8") as f:
            f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
