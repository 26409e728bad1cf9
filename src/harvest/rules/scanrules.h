#pragma once

#include "scansettings.h"
#include "text/encodedtext.h"
#include "text/workingtext.h"
#include "vector/vectorsearch.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The working values of one scan. They start empty with every scan and carry from token to
// token and from line to line: a rule step that finds no piece to take leaves its field as it
// was, so an earlier token's value can show up in a later address.
struct scanstate
{
    WorkingText userpart;
    WorkingText domainpart;
    WorkingText suffix;
    WorkingText domain;

    // Which values a scan that starts part-way through its input (a chunk of a file scanned
    // on several threads) has not yet set from its own tokens: the values the part before
    // would have left there are not known to it. A value derived from an unknown one is
    // unknown too. A scan from the start of its input knows all four from the beginning.
    struct Unknown
    {
        bool userpart = false;
        bool domainpart = false;
        bool suffix = false;
        bool domain = false;
    };
    Unknown unknown;

    static scanstate startingPartWay()
    {
        scanstate state;
        state.unknown = { true, true, true, true };
        return state;
    }
    // Once every value is known, nothing the scan appends depends on what came before it.
    bool isKnown() const
    {
        return !unknown.userpart && !unknown.domainpart && !unknown.suffix && !unknown.domain;
    }

    // Makes every value that is a view of a line's bytes (WorkingText::lend()) a copy, before
    // those bytes move or go.
    void keepLentValues()
    {
        for (WorkingText *value : values())
            value->keep();
    }
    // Whether every value that is a view of a line's bytes lies in `bytes`.
    bool lentValuesLieIn(std::string_view bytes) const
    {
        return userpart.isLentFrom(bytes) && domainpart.isLentFrom(bytes)
            && suffix.isLentFrom(bytes) && domain.isLentFrom(bytes);
    }
    // Lets the views of a line go without copying them, for a scan that failed.
    void forgetLentValues() noexcept
    {
        for (WorkingText *value : values())
            value->forgetLent();
    }

    // Compares the values, not what is known of them.
    friend bool operator==(const scanstate &a, const scanstate &b)
    {
        return a.userpart == b.userpart && a.domainpart == b.domainpart && a.suffix == b.suffix
            && a.domain == b.domain;
    }
    friend bool operator!=(const scanstate &a, const scanstate &b) { return !(a == b); }

private:
    std::array<WorkingText *, 4> values() { return { &userpart, &domainpart, &suffix, &domain }; }
};

// Finds a split text in a line in time linear in the line, whatever the split text: the
// Knuth-Morris-Pratt search, made ready once per scan. Comparing the split text at every place
// where its first unit occurs costs up to the split text's length at each unit of a line (a split
// text of many "a" and one "b" over a line of "a"); here, on a mismatch after `k` matched units,
// the search goes on as if `fallback[k]` had matched, the longest part of those `k` units that
// ends them and also starts the split text, so it never steps back in the line: each comparison
// either moves on by a unit or shortens what is matched, and there are at most twice as many
// comparisons as units. Where nothing is matched it skips to the next first unit with a fast
// search.
class SplitTextSearch
{
public:
    explicit SplitTextSearch(std::u16string_view splitText);

    std::u16string_view text() const { return m_text; }
    // The position of the first occurrence of the split text in `line` at or after `from`, or
    // npos; for 16-bit text and for bytes, which are taken as the units of their values. The
    // split text must not be empty.
    std::size_t findIn(std::u16string_view line, std::size_t from) const;
    std::size_t findIn(std::string_view line, std::size_t from) const;

private:
    template<typename Unit>
    std::size_t find(std::basic_string_view<Unit> line, std::size_t from) const;

    std::u16string m_text;
    // fallback[k], for 0 < k < the length: the length of the longest proper prefix of the split
    // text's first k units that is also a suffix of them. fallback[0] is 0.
    std::vector<std::size_t> m_fallback;
};

// A scan's settings made ready for the rules once per scan: the split text, the separator
// already encoded, since it is written after every address, and the form of the addresses.
class PreparedSettings
{
public:
    explicit PreparedSettings(const ScanSettings &settings);

    std::u16string_view splitText() const { return m_splitText.text(); }
    const SplitTextSearch &splitTextSearch() const { return m_splitText; }
    std::string_view separator() const { return m_separator; }
    AddressForm addressForm() const { return m_addressForm; }

    // What the rules allow a scan that shares one input out between threads, so that the scans
    // need not know them:

    // The working values a scan of a part of the input starts from: a fresh state at the very
    // start, and otherwise values still unknown, since the part before could have set them.
    // Whole addresses depend on nothing before their line, so every part starts fresh.
    scanstate stateForPart(bool startsTheInput) const
    {
        return startsTheInput || m_addressForm == AddressForm::Whole ? scanstate()
                                                                     : scanstate::startingPartWay();
    }
    // A byte just after which a line may be cut with the same addresses from the two pieces as
    // from the whole line, or nothing when there is none. Cutting a line just after an
    // occurrence of a split text of one ASCII character gives the same tokens as the whole
    // line: such occurrences cannot overlap, so the line's tokens are those of the part before
    // the cut (which ends with an empty token) followed by those of the part after it; trimming
    // spaces at the cut changes no token, since tokens are trimmed before the rules look at
    // them; and an ASCII byte is a character of its own in any UTF-8 text, valid or not. Other
    // split texts have no such cut: a longer one could overlap itself across the cut, and a
    // space at its edge could be trimmed away. Whole addresses take no split text: there a
    // line may be cut after any byte that no address holds, such as a space, since no address
    // spans it and the leftmost search after it finds what it would find from the start.
    std::optional<char> byteToCutLinesAfter() const;

private:
    SplitTextSearch m_splitText;
    std::string m_separator;
    AddressForm m_addressForm;
};

// A reduced address is always the state's user part, "@" and the state's domain, so it is
// handed out as the two values of the state rather than as a freshly built string.
struct ReducedAddress
{
    const WorkingText &userpart;
    const WorkingText &domain;

    std::u16string toUnits() const { return userpart.toUnits() + u'@' + domain.toUnits(); }
};

// True when the token holds an "@" with a "." somewhere after it.
bool isCandidate(std::u16string_view token);

// Rebuilds one trimmed candidate token into an address, updating the scan's working values.
// A token that is no candidate changes nothing. The result views into `state` and is valid
// until the state changes.
ReducedAddress reducetoken(std::u16string_view token, scanstate &state);

// Cuts one line (without its line end) into tokens at the split text, reduces every
// candidate and appends it, followed by the separator, to `found`. Returns the number of
// addresses appended.
std::ptrdiff_t scanline(std::u16string_view line, const PreparedSettings &settings,
    scanstate &state, EncodedText &found);
// The same for a line of ASCII text, whose bytes are its units: it gives exactly what the
// line decoded to 16-bit text would give, without decoding it first. Every byte of `asciiLine`
// must be below 0x80. `firstAt` is the position of the line's first "@" when the caller knows
// it already, or -1.
std::ptrdiff_t scanAsciiLine(std::string_view asciiLine, const PreparedSettings &settings,
    scanstate &state, EncodedText &found, std::ptrdiff_t firstAt = -1);

// Scans ASCII lines one after another as scanAsciiLine() does, for a scan that reads them from
// one buffer. The working values that a line's tokens set from its bytes are lent to the state
// as views of the line (WorkingText::lend()) instead of copied: on text dense in addresses the
// next line replaces most of them before anything reads them. The state reads right at every
// moment; the caller calls scanstate::keepLentValues() before the lines' bytes move or go.
class AsciiLineScanner
{
public:
    AsciiLineScanner(const PreparedSettings &settings, scanstate &state, EncodedText &found);
    AsciiLineScanner(const AsciiLineScanner &) = delete;
    AsciiLineScanner &operator=(const AsciiLineScanner &) = delete;

    // Scans one ASCII line, as scanAsciiLine() does.
    std::ptrdiff_t scan(std::string_view asciiLine, std::ptrdiff_t firstAt = -1);

private:
    const PreparedSettings &m_settings;
    // The one byte that lines are cut at around each "@" and the bytes of a token's shape, or
    // none when the split text takes the general path.
    const std::optional<vectorsearch::TokenBytesToFind> m_tokenBytes;
    scanstate &m_state;
    EncodedText &m_found;
};
