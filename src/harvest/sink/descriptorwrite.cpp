/*
 * Hands pieces of text to the platform in one call and turns its error number into a message,
 * empty on success.
 */
#include "descriptorwrite.h"

#include "platform/platform.h"

std::string writeAll(int fileDescriptor, std::initializer_list<std::string_view> pieces)
{
    const int error = platform::writePieces(fileDescriptor, pieces.begin(), pieces.size());
    return error == 0 ? std::string() : platform::errorText(error);
}

std::string writeRecord(int fileDescriptor, std::string_view text)
{
    return writeAll(fileDescriptor, { text, std::string_view("\r\n", 2) });
}
