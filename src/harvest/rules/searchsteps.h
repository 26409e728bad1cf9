#pragma once

#include <cstddef>
#include <cstdint>

// A count of the units the rules' searches look at, for the checks that hold a scan to linear
// time: the tests and the fuzz target compare it with the size of what was scanned, so that an
// input on which some search keeps looking at the same bytes again shows as a count that grows
// faster than the input, whatever the speed of the machine. Builds that are not checked
// (SKERROW_COUNT_STEPS undefined) leave the counting out, since it costs a little on every
// search.
//
// A step is one unit (a byte, or a 16-bit unit of decoded text) that a search reads. A check
// allows for the size of what the scan appends besides the size of its input: a token that
// takes its domain from the working values searches that value, which a scan appends whole to
// what it finds, so the work a line costs is bounded by its length and what it appends, not by
// its length alone.
//
// The count is the calling thread's own, so that the threads of a chunked scan do not race on
// it; a check reads it on the thread that scanned.
namespace searchsteps {

#if defined(SKERROW_COUNT_STEPS)
constexpr bool counted = true;
inline thread_local std::uint64_t stepsTaken = 0;
inline void add(std::size_t units)
{
    stepsTaken += units;
}
// The steps this thread has taken since it started, or since reset().
inline std::uint64_t taken()
{
    return stepsTaken;
}
inline void reset()
{
    stepsTaken = 0;
}
#else
constexpr bool counted = false;
inline void add(std::size_t) { }
inline std::uint64_t taken()
{
    return 0;
}
inline void reset() { }
#endif

} // namespace searchsteps
