#include "reader/linebuffer.h"

#include "platform/platform.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

constexpr std::size_t hugePageSize = 2 * 1024 * 1024;

bool isMapped(std::ptrdiff_t size)
{
    return std::size_t(size) >= hugePageSize;
}

// The length of the mapping for a buffer of `size` bytes: a whole number of huge pages, and
// no less than 64 MiB. A line long enough to need a mapping is likely to go on growing, and
// growing within the mapping needs no system call. A new mapping takes four (mmap, two munmap,
// madvise) and a fifth to move the pages (mremap), and while the scan's other threads run,
// each unmapping and each move has the other processors drop what their TLBs hold of this
// process. One mapping of 64 MiB reads a line of tens of MiB measurably faster than a mapping
// of 2 MiB doubled again and again.
std::size_t mappingLength(std::ptrdiff_t size)
{
    constexpr std::size_t smallestMapping = 64 * 1024 * 1024;
    const std::size_t hugePages
        = (std::size_t(size) + hugePageSize - 1) / hugePageSize * hugePageSize;
    return std::max(hugePages, smallestMapping);
}

// Maps `length` bytes of fresh memory at an address aligned to a huge page, by mapping a huge
// page more and unmapping what lies outside the aligned part.
char *mapAligned(std::size_t length)
{
    char *const start = platform::mapMemory(length + hugePageSize);
    if (!start)
        throw std::bad_alloc();
    const std::size_t skipped
        = (hugePageSize - std::uintptr_t(start) % hugePageSize) % hugePageSize;
    char *const aligned = start + skipped;
    if (skipped > 0)
        platform::unmapMemory(start, skipped);
    platform::unmapMemory(aligned + length, hugePageSize - skipped);
    // Only advice: it changes how the pages are mapped, never what they hold.
    platform::adviseHugePages(aligned, length);
    return aligned;
}

} // namespace

LineBuffer::LineBuffer(std::ptrdiff_t size)
    : m_size(size)
{
    if (isMapped(size)) {
        m_mapped = mappingLength(size);
        m_data = mapAligned(m_mapped);
    } else {
        m_data = static_cast<char *>(std::malloc(std::size_t(size)));
        if (!m_data)
            throw std::bad_alloc();
    }
    assert(isPlaced());
}

LineBuffer::~LineBuffer()
{
    if (m_mapped > 0)
        platform::unmapMemory(m_data, m_mapped);
    else
        std::free(m_data);
}

void LineBuffer::grow()
{
    // A buffer that outgrows the reader's usual size holds a line of unusual length, which is
    // likely to go on growing. Doubled in ordinary memory up to 1 MiB, it would take a fault
    // for each new 4 KiB page and a copy of 1 MiB into the first mapping, a measurable share
    // of reading a long line on a virtual machine, where faults are dear. So past 256 KiB it
    // goes straight to 2 MiB.
    constexpr std::ptrdiff_t hugePagesPast = 256 * 1024;
    std::ptrdiff_t larger = m_size * 2;
    if (larger > hugePagesPast)
        larger = std::max(larger, std::ptrdiff_t(hugePageSize));
    if (std::size_t(larger) <= m_mapped) {
        // Within the mapping.
    } else if (!isMapped(larger)) {
        void *data = std::realloc(m_data, std::size_t(larger));
        if (!data)
            throw std::bad_alloc();
        m_data = static_cast<char *>(data);
    } else {
        const std::size_t mapping = mappingLength(larger);
        char *const target = mapAligned(mapping);
        if (m_mapped == 0) {
            std::memcpy(target, m_data, std::size_t(m_size));
            std::free(m_data);
        } else if (!platform::moveMapping(m_data, m_mapped, target, mapping)) {
            // The old mapping is left as it was.
            platform::unmapMemory(target, mapping);
            throw std::bad_alloc();
        }
        // mremap() moved the pages onto the target's place, whose mapping it replaced, and
        // kept the huge-page advice.
        m_data = target;
        m_mapped = mapping;
    }
    m_size = larger;
    assert(isPlaced());
}

bool LineBuffer::isPlaced() const
{
    if (!isMapped(m_size))
        return m_mapped == 0;
    return std::size_t(m_size) <= m_mapped && std::uintptr_t(m_data) % hugePageSize == 0;
}
