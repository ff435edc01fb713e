/*
 * Prints column-aligned text by running over the whole format once for each output line. On a pass
 * QuorlFormatPrint has each conversion parsed into a QUORL_FORMAT_SPEC, formats its argument in
 * full into a buffer and prints the slice that belongs to the current line. A value too long for
 * its column asks for another pass, and passes go on until no value does. Only the line number is
 * carried from pass to pass; wrap positions are worked out again from the start of the text.
 */
#include "tools/quorl/lib/src/quorl_format.h"

#include <cstring>

#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"

namespace {

// strchr also finds the terminator of its set, so '\0' is ruled out first; otherwise the end of a
// format would count as a conversion.
bool IsConversion(char c) { return c != '\0' && std::strchr("Xcdiosux", c) != nullptr; }

void AppendChar(char (&text)[QUORL_FORMAT_TEXT_SIZE], char c) {
    const std::size_t length = std::strlen(text);
    // A full text drops further characters and stays terminated; at most 31 fit.
    if (length + 1 < QUORL_FORMAT_TEXT_SIZE) {
        text[length] = c;
        text[length + 1] = '\0';
    }
}

// Prints one formatted value's cell for the line.
bool PrintCell(std::FILE* stream, char* value, const QUORL_FORMAT_SPEC& spec, std::uint32_t line) {
    char cell[QUORL_FORMAT_VALUE_SIZE] = {};
    const bool more = QuorlFormatCell(cell, value, QUORL_FORMAT_VALUE_SIZE, &spec, line);
    if (spec.PrintFlag == 1) std::fprintf(stream, "%s", cell);
    return more;
}

}  // namespace

std::uint32_t QuorlFilePrintf(std::FILE* stream, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const std::uint32_t result = QuorlFormatPrint(stream, format, arguments);
    va_end(arguments);
    return result;
}

std::uint32_t QuorlPrintf(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const std::uint32_t result = QuorlFormatPrint(stdout, format, arguments);
    va_end(arguments);
    return result;
}

std::uint32_t QuorlFormatPrint(std::FILE* stream, const char* format, va_list arguments) {
    if (stream == nullptr || format == nullptr) return 0;
    std::uint32_t line = 0;
    bool more = false;
    do {
        more = false;
        va_list pass;
        // Reading the arguments uses them up, so each pass works on a fresh copy of the untouched
        // list.
        va_copy(pass, arguments);
        QUORL_FORMAT_SPEC spec = {};
        for (const char* p = format; *p != '\0'; ++p) {
            if (*p == '%') {
                (void)QuorlFormatParseSpec(&p, &spec);
                // Starts zeroed because the wrap search can look past the terminator of a value
                // shorter than its column.
                char value[QUORL_FORMAT_VALUE_SIZE] = {};
                switch (spec.Conversion) {
                    case 'd':
                    case 'i':
                    case 'o':
                    case 'u':
                    case 'x':
                    case 'X': {
                        // Reads an int-sized argument for signed and unsigned conversions alike; a
                        // wider one would put the arguments after it out of step.
                        const unsigned number = va_arg(pass, unsigned);
                        (void)OxaPrintStringFormattedSafe(value, sizeof(value), spec.SpecText, number);
                        more = PrintCell(stream, value, spec, line) || more;
                        break;
                    }
                    case 's': {
                        const char* text = va_arg(pass, const char*);
                        (void)OxaPrintStringFormattedSafe(value, sizeof(value), spec.SpecText,
                                                          text != nullptr ? text : "(null)");
                        more = PrintCell(stream, value, spec, line) || more;
                        break;
                    }
                    case 'c': {
                        const int c = va_arg(pass, int);
                        if (line == 0 && spec.PrintFlag == 1) {
                            (void)OxaPrintStringFormattedSafe(value, sizeof(value), spec.SpecText, c);
                            std::fprintf(stream, "%s", value);
                        }
                        break;
                    }
                    default:
                        // The format ended inside the conversion.
                        if (spec.PrintFlag == 1) std::fprintf(stream, "%s", spec.SpecText);
                        break;
                }
                // Parsing stopped at the terminator, and the loop's own step would move past it.
                if (*p == '\0') break;
            } else if (*p == '\n') {
                std::fputs("\n", stream);
            } else {
                std::fputc(line == 0 ? *p : ' ', stream);
            }
        }
        va_end(pass);
        ++line;
    } while (more);
    return 0;
}

// For "%#29s" the '%' goes into SpecText, QuorlFormatParseWidth consumes "#29" and sets Width to
// 29, and the 's' completes SpecText as "%s". Width and precision given without '#' stay with
// printf: "%3.3s" passes through whole, with Width 0. Separators is not reset here, so a set holds
// for later conversions of the same pass until another replaces it.
const char* QuorlFormatParseSpec(const char** cursor, QUORL_FORMAT_SPEC* spec) {
    spec->PrintFlag = 1;
    spec->Conversion = 0;
    spec->Width = 0;
    spec->SpecText[0] = '\0';
    const char*& p = *cursor;
    for (; *p != '\0'; ++p) {
        if (*p == '!') {
            spec->PrintFlag = 0;
        } else if (*p == '#') {
            QuorlFormatParseWidth(cursor, spec);
            if (*p == '\0') break;
            if (IsConversion(*p)) --p;  // the loop's step brings it back onto the conversion
        } else if (IsConversion(*p)) {
            if (std::strlen(spec->SpecText) >= QUORL_FORMAT_TEXT_SIZE - 1) spec->SpecText[0] = '\0';
            AppendChar(spec->SpecText, *p);
            spec->Conversion = *p;
            break;
        } else {
            AppendChar(spec->SpecText, *p);
        }
    }
    if (spec->Width < 0) spec->Width = 0;
    return spec->SpecText;
}

void QuorlFormatParseWidth(const char** cursor, QUORL_FORMAT_SPEC* spec) {
    const char*& p = *cursor;
    char digits[QUORL_FORMAT_TEXT_SIZE] = {};
    std::size_t collected = 0;
    // -1 keeps the loop running until the conversion character, or a full digit buffer, sets a
    // real width.
    spec->Width = -1;
    while (spec->Width < 0 && *p != '\0') {
        if (*p == '#') {
            ++p;
        } else if (*p == '@') {
            QuorlFormatParseSeparators(cursor, spec->Separators);
        } else if (IsConversion(*p)) {
            spec->Width = 0;
            // The bound keeps a long run of digits from overflowing the width: 1234567 gives
            // 123456.
            for (std::size_t i = 0; i < collected && digits[i] >= '0' && digits[i] <= '9'; ++i)
                if (spec->Width < 100000) spec->Width = spec->Width * 10 + (digits[i] - '0');
        } else {
            digits[collected++] = *p++;
            if (collected == QUORL_FORMAT_TEXT_SIZE - 1) spec->Width = 0;
        }
    }
    if (spec->Width < 0) spec->Width = 0;
}

void QuorlFormatParseSeparators(const char** cursor, char (&set)[QUORL_FORMAT_TEXT_SIZE]) {
    const char*& p = *cursor;
    if (*p == '@') ++p;
    std::size_t kept = 0;
    // Separators past the 31st are dropped but still read, so the cursor ends up behind the
    // closing '@'.
    for (; *p != '\0' && *p != '@'; ++p)
        if (kept < QUORL_FORMAT_TEXT_SIZE - 1) set[kept++] = *p;
    set[kept] = '\0';
    if (*p == '@') ++p;
}

char* QuorlFormatFindWrapPosition(char* text, std::size_t size, const QUORL_FORMAT_SPEC* spec, std::uint32_t line,
                                  std::size_t* position) {
    std::size_t p = 0;
    // A column of one character still moves on by one per line.
    const std::size_t step = spec->Width > 1 ? static_cast<std::size_t>(spec->Width) - 1 : 1;
    for (std::uint32_t l = 1; l <= line; ++l) {
        p += step;
        if (p + 1 >= size) {
            p = size - 1;
            break;
        }
        if (text[p + 1] == '\0') {
            p += 1;
            break;
        }
        bool found = false;
        // The order of the set counts: a separator listed earlier wins even when a later one
        // stands nearer to p.
        for (const char* separator = spec->Separators; *separator != '\0' && !found; ++separator) {
            if (text[p] == *separator) {
                std::size_t next = p + 1;
                while (next < size - 1 && text[next] == *separator) ++next;
                p = next;
                found = true;
                break;
            }
            // The search stops at the line's own start, so the next line begins at least one
            // character further on and the passes come to an end.
            const std::size_t lowest = p >= step ? p - step : 0;
            for (std::size_t k = p; k-- > lowest;) {
                if (text[k] == *separator) {
                    p = k + 1;
                    found = true;
                    break;
                }
            }
        }
    }
    if (position != nullptr) *position = p;
    return text + p;
}

bool QuorlFormatCell(char* cell, char* text, std::size_t size, const QUORL_FORMAT_SPEC* spec, std::uint32_t line) {
    if (cell == nullptr || text == nullptr || size == 0) return false;
    text[size - 1] = '\0';
    // Without a column the value takes one line; on later lines blanks of the same length hold its
    // place.
    if (spec->Width == 0) {
        const std::size_t length = std::strlen(text);
        if (line == 0) {
            std::memcpy(cell, text, length + 1);
        } else {
            std::memset(cell, ' ', length);
            cell[length] = '\0';
        }
        return false;
    }
    const auto width = static_cast<std::size_t>(spec->Width);
    std::size_t start = 0;
    std::size_t end = 0;
    (void)QuorlFormatFindWrapPosition(text, size, spec, line, &start);
    (void)QuorlFormatFindWrapPosition(text, size, spec, line + 1, &end);
    const bool more = std::strlen(text + start) > width;
    if (end < start) end = start;
    // Skipping a run of separators can put the next start beyond the column, so the slice is cut
    // to the width.
    if (end - start > width) end = start + width;
    if (end > size - 1) end = size - 1;
    std::size_t length = 0;
    while (start + length < end && text[start + length] != '\0') ++length;
    std::size_t out = 0;
    for (; out < length; ++out) cell[out] = text[start + out];
    for (; out < width && out < size - 1; ++out) cell[out] = ' ';
    cell[out] = '\0';
    return more;
}

// The character tested is never the terminator, so strchr matches white space only. Text of
// nothing but white space becomes empty.
void QuorlTrimRight(char* text) {
    if (text == nullptr) return;
    std::size_t length = std::strlen(text);
    while (length > 0 && std::strchr(" \t\r\n\v\f", text[length - 1]) != nullptr) text[--length] = '\0';
}
