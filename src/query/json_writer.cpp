// The JSON of the query route's reply.
#include "query/json_writer.h"

#include "term/utf8.h"

#include <charconv>
#include <cmath>

namespace query {

namespace {

// Gets the shortest digits and the exponent from std::to_chars, then lays them out again as plain
// decimal or exponent form. NaN and infinities are refused before anything is appended, so a
// failure leaves `out` as it was.
std::optional<JsonError> appendJsonFloat(std::string& out, double value)
{
    if (std::isnan(value))
        return JsonError { "json: unsupported value: NaN" };
    if (std::isinf(value))
        return JsonError { value > 0 ? "json: unsupported value: +Inf" : "json: unsupported value: -Inf" };
    // Matches -0.0 as well, hence the signbit test. Without this branch zero would fall under the
    // 1e-6 threshold below and come out as "0e+0".
    if (value == 0) {
        out += std::signbit(value) ? "-0" : "0";
        return std::nullopt;
    }
    // The shortest digits that read back as the same double, in the form d.ddde±XX.
    char buffer[64];
    auto written = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string_view scientific(buffer, static_cast<size_t>(written.ptr - buffer));
    // The sign goes out first, so that what remains starts with a digit and both layouts below can
    // ignore it.
    if (scientific.front() == '-') {
        out += '-';
        scientific.remove_prefix(1);
    }
    size_t e = scientific.find('e');
    std::string digits;
    for (char c : scientific.substr(0, e)) {
        if (c != '.')
            digits += c;
    }
    int exponent = 0;
    std::string_view exponentText = scientific.substr(e + 1);
    bool negativeExponent = exponentText.front() == '-';
    // Starts one character late because from_chars accepts no leading '+': "+05" is read as 5,
    // which also drops the padding zero.
    std::from_chars(exponentText.data() + 1, exponentText.data() + exponentText.size(), exponent);
    if (negativeExponent)
        exponent = -exponent;

    double magnitude = std::fabs(value);
    // Very small and very large values keep an exponent, without padding: 1.5e-7 has digits "15"
    // and exponent -7 and gives "1.5e-7"; 1e21 gives "1e+21", while 1e20 is written out in full.
    if (magnitude < 1e-6 || magnitude >= 1e21) {
        out += digits.front();
        if (digits.size() > 1)
            out.append(".").append(digits, 1);
        out += 'e';
        out += exponent < 0 ? '-' : '+';
        out += std::to_string(std::abs(exponent));
        return std::nullopt;
    }
    // Plain decimal: the point goes after exponent + 1 digits, padding with zeros either side.
    int integerDigits = exponent + 1;
    int digitCount = static_cast<int>(digits.size());
    // 0.00123 has digits "123" and exponent -3, so integerDigits is -2 and two zeros follow "0.".
    if (integerDigits <= 0) {
        out.append("0.").append(static_cast<size_t>(-integerDigits), '0').append(digits);
    } else if (integerDigits >= digitCount) {
        // 1500 has digits "15" and exponent 3: four integer digits, so two zeros are added and no
        // point.
        out.append(digits).append(static_cast<size_t>(integerDigits - digitCount), '0');
    } else {
        // 12.5 has digits "125" and exponent 1, so the point goes after the second digit.
        out.append(digits, 0, static_cast<size_t>(integerDigits)).append(".").append(digits, static_cast<size_t>(integerDigits));
    }
    return std::nullopt;
}

} // namespace

void appendJsonString(std::string& out, std::string_view text)
{
    static constexpr char s_hex[] = "0123456789abcdef";
    out += '"';
    size_t position = 0;
    while (position < text.size()) {
        // Unsigned, because a plain char may be negative: the 0x80 test and the s_hex indexes
        // below rely on it.
        unsigned char byte = static_cast<unsigned char>(text[position]);
        if (byte >= 0x80) {
            auto character = engine::utf8::decode(text, position);
            if (character.code == engine::utf8::InvalidCode) {
                out += "\\ufffd";
                // Moves on by a single byte, so a well-formed character right after a broken one
                // is still found.
                ++position;
            } else if (character.code == 0x2028 || character.code == 0x2029) {
                // Valid JSON, but a line terminator in JavaScript source.
                out += character.code == 0x2028 ? "\\u2028" : "\\u2029";
                position += character.length;
            } else {
                out.append(text, position, character.length);
                position += character.length;
            }
            continue;
        }
        ++position;
        switch (byte) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            // "<", ">" and "&" too, so that a reply pasted into HTML cannot open a tag.
            if (byte < 0x20 || byte == '<' || byte == '>' || byte == '&') {
                out += "\\u00";
                out += s_hex[byte >> 4];
                out += s_hex[byte & 15];
            } else {
                out += static_cast<char>(byte);
            }
        }
    }
    out += '"';
}

std::optional<JsonError> appendJsonScalar(std::string& out, const prolog::Value& value)
{
    switch (value.kind) {
    case prolog::Value::Kind::None:
        out += "null";
        break;
    case prolog::Value::Kind::Text:
        appendJsonString(out, value.text);
        break;
    case prolog::Value::Kind::Integer: {
        char buffer[24];
        auto written = std::to_chars(buffer, buffer + sizeof buffer, value.integer);
        out.append(buffer, written.ptr);
        break;
    }
    case prolog::Value::Kind::Float:
        return appendJsonFloat(out, value.floating);
    }
    return std::nullopt;
}

ResultsWriter::ResultsWriter(size_t limit)
    : m_out("{\"results\":[")
    , m_limit(limit)
{
}

// Called after each append, so the text may overshoot by the piece just written. With a limit of
// 100, 97 bytes pass and 98 do not. Once set, m_exceeded stays set.
bool ResultsWriter::withinBound()
{
    // Counting the "]}" and line feed that finish() adds.
    if (m_out.size() + 3 > m_limit)
        m_exceeded = true;
    return !m_exceeded;
}

void ResultsWriter::separate()
{
    // A value never ends in "[", "{" or ":", so these mark the start of an object, a list or a
    // member's value.
    char last = m_out.back();
    // Text values end in their closing quote, so a string whose last character is "[" still gets
    // its comma. Looking only at the last byte also makes nested lists work without a stack: in
    // [[1],2] the inner "]" calls for the comma.
    if (last != '[' && last != '{' && last != ':')
        m_out += ',';
}

bool ResultsWriter::beginSolution()
{
    ++m_solutions;
    separate();
    m_out += '{';
    return withinBound();
}

bool ResultsWriter::endSolution()
{
    m_out += '}';
    return withinBound();
}

// Moves m_out away, hence the single call. Two solutions without variables get no message but
// {"results":[{},{}]}.
std::string ResultsWriter::finish()
{
    // The two message replies are the most frequent of all (a goal that succeeds or fails).
    static const std::string s_noResults = messageReply("No se encontraron resultados");
    static const std::string s_correct = messageReply("La consulta es correcta");
    if (m_solutions == 0)
        return s_noResults;
    if (m_solutions == 1 && !m_anyMember)
        return s_correct;
    m_out += "]}\n";
    return std::move(m_out);
}

std::string ResultsWriter::messageReply(std::string_view message)
{
    std::string out = "{\"results\":[{\"message\":";
    appendJsonString(out, message);
    out += "}]}\n";
    return out;
}

// Must be followed by exactly one value, scalar or list; the ":" left at the end keeps separate()
// from putting a comma before it.
bool ResultsWriter::variable(std::string_view name)
{
    m_anyMember = true;
    separate();
    appendJsonString(m_out, name);
    m_out += ':';
    return withinBound();
}

bool ResultsWriter::scalar(const prolog::Value& value)
{
    separate();
    // A failed float writes nothing, so m_out is no longer valid JSON. The return value does not
    // tell: the caller has to check failure() before using finish(), as handleQuery does.
    if (auto error = appendJsonScalar(m_out, value)) {
        if (!m_failure)
            m_failure = std::move(error);
    }
    return withinBound();
}

bool ResultsWriter::beginList()
{
    separate();
    m_out += '[';
    return withinBound();
}

bool ResultsWriter::endList()
{
    m_out += ']';
    return withinBound();
}

} // namespace query
