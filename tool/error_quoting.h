#pragma once

#include <string>
#include <string_view>

// Puts `bytes` between double quotes for an error text, escaping quotes,
// backslashes, control bytes, bytes outside valid UTF-8 and characters that
// are not printable, so that the result is always valid, printable UTF-8.
std::string quoteForError(std::string_view bytes);
