/*
 * Scans one part of a file for addresses and carries the values an address may take from earlier
 * lines over from one part to the next. scanFilePart() starts from the caller's CarriedValues, or
 * from a part-way state when they hold nothing, and puts the state at the part's end back into
 * them. toBytes() and fromBytes() turn those values into bytes and back, so that they can be kept
 * between scans. A null state pointer means "not known" throughout.
 */
#include "api/internals.h"
#include "api/partscan.h"

#include "skerrow/parts.h"

#include "filescan.h"

#include <array>
#include <type_traits>

struct skerrow::CarriedValues::State
{
    scanstate values; // every one known
};

namespace skerrow {

namespace {

// The bytes of known values: a tag that names the format, then each of the four values as its
// kind (a: ASCII bytes, u: 16-bit units, little-endian), its length in units (32 bits,
// little-endian) and its units.
constexpr std::string_view valuesTag = "skerrow-values-1";

// The order here is the order in the byte format: both overloads must agree, and changing it would
// give old bytes another meaning under the same tag.
std::array<const WorkingText *, 4> valuesOf(const scanstate &state)
{
    return { &state.userpart, &state.domainpart, &state.suffix, &state.domain };
}

std::array<WorkingText *, 4> valuesOf(scanstate &state)
{
    return { &state.userpart, &state.domainpart, &state.suffix, &state.domain };
}

// Lowest byte first, whatever the machine's own order: 300 becomes 2c 01 00 00.
void appendNumber(std::string &bytes, std::uint32_t number)
{
    for (int shift = 0; shift < 32; shift += 8)
        bytes.push_back(char((number >> shift) & 0xff));
}

// Reads what appendNumber() wrote at the front of `bytes` and drops it; false when too few
// bytes are left.
bool takeNumber(std::string_view &bytes, std::uint32_t &number)
{
    if (bytes.size() < 4)
        return false;
    number = 0;
    // The cast through uint8_t keeps a byte of 0x80 or more from being sign-extended over the
    // higher bits.
    for (int index = 0; index < 4; ++index)
        number |= std::uint32_t(std::uint8_t(bytes[std::size_t(index)])) << (8 * index);
    bytes.remove_prefix(4);
    return true;
}

// On false, `bytes` may already have lost the kind and the length, so the caller has to give up
// the whole input.
bool takeValue(std::string_view &bytes, WorkingText &value)
{
    std::uint32_t length = 0;
    if (bytes.empty())
        return false;
    const char kind = bytes.front();
    bytes.remove_prefix(1);
    if (!takeNumber(bytes, length))
        return false;
    if (kind == 'a') {
        if (bytes.size() < length)
            return false;
        const std::string_view ascii = bytes.substr(0, length);
        for (const char byte : ascii) {
            if (std::uint8_t(byte) >= 0x80)
                return false;
        }
        value.assign(ascii);
        bytes.remove_prefix(length);
        return true;
    }
    // Halving what is left, not doubling `length`, cannot overflow: 3 units with 5 bytes left
    // fail, as 5 / 2 is 2. It also comes before the allocation, so a damaged length cannot ask for
    // a huge string.
    if (kind != 'u' || bytes.size() / 2 < length)
        return false;
    std::u16string units(length, u'\0');
    for (std::size_t index = 0; index < length; ++index) {
        units[index] = char16_t(std::uint8_t(bytes[2 * index]))
            | char16_t(std::uint8_t(bytes[2 * index + 1]) << 8);
    }
    value.assign(std::u16string_view(units));
    bytes.remove_prefix(2 * std::size_t(length));
    return true;
}

} // namespace

// Defined here because the unique_ptr needs State to be complete. A moved-from object is left not
// known.
CarriedValues::CarriedValues() = default;
CarriedValues::~CarriedValues() = default;
CarriedValues::CarriedValues(CarriedValues &&other) noexcept = default;
CarriedValues &CarriedValues::operator=(CarriedValues &&other) noexcept = default;

CarriedValues::CarriedValues(const CarriedValues &other)
    : m_state(other.m_state ? std::make_unique<State>(*other.m_state) : nullptr)
{
}

// The copy is made before the old state is let go, so a failed allocation leaves this object as it
// was.
CarriedValues &CarriedValues::operator=(const CarriedValues &other)
{
    if (this != &other)
        m_state = other.m_state ? std::make_unique<State>(*other.m_state) : nullptr;
    return *this;
}

bool CarriedValues::isKnown() const
{
    return m_state != nullptr;
}

// Values not known give an empty string, which fromBytes() reads back as not known.
std::string CarriedValues::toBytes() const
{
    std::string bytes;
    if (!m_state)
        return bytes;
    bytes.append(valuesTag);
    const scanstate &state = m_state->values;
    for (const WorkingText *value : valuesOf(state)) {
        value->visit([&bytes](auto text) {
            // The form in which a value is held picks its kind; the length counts units, so a 'u'
            // value takes twice as many bytes.
            if constexpr (std::is_same_v<decltype(text), std::string_view>) {
                bytes.push_back('a');
                appendNumber(bytes, std::uint32_t(text.size()));
                bytes.append(text);
            } else {
                bytes.push_back('u');
                appendNumber(bytes, std::uint32_t(text.size()));
                for (const char16_t unit : text) {
                    bytes.push_back(char(unit & 0xff));
                    bytes.push_back(char(unit >> 8));
                }
            }
        });
    }
    return bytes;
}

Result<CarriedValues> CarriedValues::fromBytes(std::string_view bytes)
{
    CarriedValues carried;
    if (bytes.empty())
        return carried;
    const Error damaged { ErrorCode::InvalidSettings, {},
        "the carried values are not bytes that CarriedValues::toBytes() gave" };
    // substr() shortens to what is there, so input shorter than the tag compares unequal and is
    // refused.
    if (bytes.substr(0, valuesTag.size()) != valuesTag)
        return damaged;
    bytes.remove_prefix(valuesTag.size());
    auto state = std::make_unique<State>();
    for (WorkingText *value : valuesOf(state->values)) {
        if (!takeValue(bytes, *value))
            return damaged;
    }
    // Bytes left over after the fourth value are damage too.
    if (!bytes.empty())
        return damaged;
    carried.m_state = std::move(state);
    return carried;
}

Result<PartScan> scanFilePart(const std::string &path, std::int64_t from, std::int64_t to,
    const Settings &settings, CarriedValues &values, Sink &sink, Control *control)
{
    const OpenedFile input = openRegularFile(path);
    if (input.failed())
        return Error { ErrorCode::OpenFailed, path, input.error, input.errorNumber };
    ScanControl *scanControl = controlOf(control);
    if (scanControl)
        scanControl->setTotalBytes(input.size);
    const FileSource source(input.descriptor.get(), input.size);
    const PreparedSettings prepared(settingsFor(settings, sink));
    // The scan works on a copy, so the returns on failure below leave the caller's values
    // unchanged.
    scanstate state = values.state() ? values.state()->values : scanstate::startingPartWay();
    const PartOutcome outcome
        = scanPart(source, from, to, prepared, state, sink.internal().addressSink(), scanControl);
    // A cancelled scan ends here even without a read error.
    if (const Error error
        = scanFailure(path, outcome.tally.readError, outcome.errorNumber, control))
        return error;
    // A part may end before its lines settle every value; the next part then starts from not known
    // again.
    if (state.isKnown())
        values.state()
            = std::make_unique<CarriedValues::State>(CarriedValues::State { std::move(state) });
    else
        values.state().reset();
    return PartScan { outcome.begin, outcome.end, outcome.handedFrom };
}

} // namespace skerrow
