#pragma once

#include <string>
#include <string_view>

#include "marl/base/marlbase_export.h"

// Share codes: the short text a room shows so that a computer can find the room's
// IPv4 address. The format is defined here and nowhere else.
//
// Alphabet: the 32 symbols "23456789ABCDEFGHJKLMNPQRSTUVWXYZ" (digits 2-9 and the
// upper-case letters without I and O, which read like 1 and 0), symbol value = its
// position. A number is written big-endian in base 32, most significant symbol first.
//
// Short form, 6 symbols, for the private ranges only: 5 symbols carry the index
//   10.0.0.0/8      -> host part                       (0 .. 16777215)
//   172.16.0.0/12   -> 16777216 + host part            (.. 17825791)
//   192.168.0.0/16  -> 17825792 + host part            (.. 17891327)
// followed by one check symbol.
// Long form, 8 symbols, for any address: 7 symbols carry the 32-bit address as a
// number (so the first symbol is one of 2, 3, 4, 5), followed by one check symbol.
//
// Check symbol: Luhn mod 32 over the data symbols (catches every single wrong
// symbol and nearly every swap of two neighbours).
//
// Decoding first upper-cases ASCII letters and drops every blank (space, tab), then
// tells the form by the length; a code of another length, with a symbol outside
// the alphabet, a value outside its form's range or a wrong check does not decode.
namespace marl::base::algorithm {

// The code of a dotted IPv4 address text ("192.168.1.20"): the short form for a
// private address unless `longForm`, else the long form. Empty for a text that is
// not a dotted IPv4 address. Thread-safe; never throws except std::bad_alloc.
MARLBASE_EXPORT std::string EncodeShareCode(std::string_view ipv4, bool longForm = false);

// The dotted IPv4 address of a share code, or an empty text when it does not
// decode. Thread-safe; never throws except std::bad_alloc.
MARLBASE_EXPORT std::string DecodeShareCode(std::string_view code);

}  // namespace marl::base::algorithm
