#pragma once

#include <cstddef>

// The bytes a LineReader reads into. It grows only for a line longer than itself, by doubling
// (to 2 MiB at once when it passes 256 KiB), keeping the bytes it holds.
//
// Such a buffer of many MiB holds one long line, and the first write to each of its 4 KiB pages
// costs a page fault, which on a virtual machine can cost more than reading the page: a line of
// many MiB can take several times as long as with 2 MiB pages. So a buffer of 2 MiB or more is
// mapped on its own, at an address aligned to 2 MiB, and asks for transparent huge pages
// (MADV_HUGEPAGE): a fault for each 2 MiB where the system offers them, ordinary 4 KiB pages
// where it does not. A mapping takes 64 MiB of address space or more from the start, which
// costs no memory until its pages are written, and the buffer grows within it without a
// system call. Past it, the buffer grows by moving its pages to a larger mapping (mremap), so
// its bytes are never copied and never held twice.
class LineBuffer
{
public:
    // Throws std::bad_alloc when memory runs out, as grow() does.
    explicit LineBuffer(std::ptrdiff_t size);
    ~LineBuffer();
    LineBuffer(const LineBuffer &) = delete;
    LineBuffer &operator=(const LineBuffer &) = delete;

    char *data() { return m_data; }
    const char *constData() const { return m_data; }
    std::ptrdiff_t size() const { return m_size; }

    // Doubles the size, or makes it 2 MiB when doubling passes 256 KiB, keeping the bytes.
    void grow();

    // Whether the buffer lies where it should: a buffer of 2 MiB or more in a mapping that
    // holds it, at a 2 MiB boundary; a smaller one in ordinary memory.
    bool isPlaced() const;

private:
    char *m_data;
    std::ptrdiff_t m_size;
    std::size_t m_mapped = 0; // the length of the mapping that holds the bytes; 0 for none
};
