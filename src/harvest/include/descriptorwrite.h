#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

// Writes the pieces, in order, to the open file descriptor as one write, retrying after a
// short write or an interruption. Returns an empty string on success, the reason otherwise.
std::string writeAll(int fileDescriptor, std::initializer_list<std::string_view> pieces);

// Writes `text` and then CR LF: one record.
std::string writeRecord(int fileDescriptor, std::string_view text);
