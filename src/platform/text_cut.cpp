/*
 * Counts and cuts UTF-8 text by converting it to UTF-16 and walking ICU's character boundaries
 * over the copy. The counting and cutting functions share one iterator per thread through a
 * short-lived guard, so the converted string has to be declared before the guard and two guards
 * must not overlap on a thread. Offsets from the iterator are UTF-16 units, which is why prefixes
 * are taken from the converted string and not from the input bytes.
 */
#include "platform/text_cut.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <memory>
#include <stdexcept>

namespace quarn::platform {

namespace {

bool isASCII(std::string_view text) {
    for (unsigned char c : text)
        if (c >= 0x80) return false;
    return true;
}

icu::UnicodeString toUnicode(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string toUTF8(const icu::UnicodeString& u, int32_t length) {
    std::string out;
    u.tempSubString(0, length).toUTF8String(out);
    return out;
}

// One character-boundary iterator per thread (building one is costly), set to one text for a
// scope and let go of it afterwards.
class Boundaries {
  public:
    explicit Boundaries(const icu::UnicodeString& text) : it_(iterator()) { it_.setText(text); }
    ~Boundaries() {
        static const icu::UnicodeString empty;
        // The iterator outlives this scope and keeps a reference to its text, so it is pointed at
        // a string that lasts before the caller's one goes away.
        it_.setText(empty);
    }
    Boundaries(const Boundaries&) = delete;
    Boundaries& operator=(const Boundaries&) = delete;
    icu::BreakIterator* operator->() { return &it_; }

  private:
    static icu::BreakIterator& iterator() {
        thread_local std::unique_ptr<icu::BreakIterator> it = [] {
            UErrorCode status = U_ZERO_ERROR;
            std::unique_ptr<icu::BreakIterator> b(
                icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
            // A failed creation leaves the thread's pointer null for good: the initialiser runs
            // once, and later uses on that thread throw as well.
            if (U_FAILURE(status)) b.reset();
            return b;
        }();
        if (!it) throw std::runtime_error("ICU character boundaries are unavailable");
        return *it;
    }
    icu::BreakIterator& it_;
};

}  // namespace

std::size_t characterCount(std::string_view text) {
    if (isASCII(text)) {
        std::size_t n = text.size();
        for (std::size_t i = 0; i + 1 < text.size(); ++i)
            if (text[i] == '\r' && text[i + 1] == '\n') --n;  // CR LF is one character
        return n;
    }
    icu::UnicodeString u = toUnicode(text);
    Boundaries it(u);
    std::size_t n = 0;
    for (int32_t b = it->next(); b != icu::BreakIterator::DONE; b = it->next()) ++n;
    return n;
}

std::string characterPrefix(std::string_view text, std::size_t count) {
    icu::UnicodeString u = toUnicode(text);
    Boundaries it(u);
    int32_t end = it->first();
    for (std::size_t i = 0; i < count; ++i) {
        int32_t b = it->next();
        if (b == icu::BreakIterator::DONE) break;
        end = b;
    }
    return toUTF8(u, end);
}

std::string utf16Prefix(std::string_view text, std::size_t units) {
    // In ASCII a byte is one UTF-16 unit, so a text that fits needs no conversion.
    if (text.size() <= units && isASCII(text)) return std::string(text);
    icu::UnicodeString u = toUnicode(text);
    if (static_cast<std::size_t>(u.length()) <= units) return toUTF8(u, u.length());
    Boundaries it(u);
    // preceding() looks strictly before its argument, hence the + 1. For "e", U+0301, "x" the
    // boundaries are 0, 2 and 3: a limit of 2 keeps two units, a limit of 1 keeps none.
    int32_t end = it->preceding(static_cast<int32_t>(units) + 1);
    return toUTF8(u, end == icu::BreakIterator::DONE ? 0 : end);
}

bool isBlank(std::string_view text) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto n = static_cast<std::int32_t>(text.size());
    for (std::int32_t i = 0; i < n;) {
        UChar32 c;
        U8_NEXT(p, i, n, c);
        if (c < 0 || !u_isblank(c)) return false;
    }
    return true;
}

}  // namespace quarn::platform
