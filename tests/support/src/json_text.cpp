/*
 * Provides the small JSON support the fixture needs without a full parser. json_quote escapes text
 * for use as a JSON string. FlatReader is a single-pass reader over one object whose members are
 * scalars. It keeps string and null members and skips numbers and booleans. Nested objects or
 * arrays, trailing text and any syntax error all fail with the same message.
 */
#include "json_text.hpp"

#include <cstdint>
#include <cstdio>

namespace corvanite::fixture {

std::string json_quote(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
                    out += buf;
                } else {
                    out += c;
                }
        }
    }
    out += '"';
    return out;
}

namespace {

class FlatReader {
public:
    explicit FlatReader(std::string_view text) : text_(text) {}

    // A repeated key keeps its last string or null value; a skipped scalar leaves an earlier value
    // alone. After a comma a key string must follow, so a trailing comma fails.
    Result<FlatObject> object() {
        FlatObject out;
        skip_ws();
        if (!eat('{')) return fail();
        skip_ws();
        if (eat('}')) return finish(std::move(out));
        while (true) {
            skip_ws();
            CV_TRY_ASSIGN(std::string key, string());
            skip_ws();
            if (!eat(':')) return fail();
            skip_ws();
            // A value that opens '{' or '[' matches no case in value(), so it fails.
            CV_TRY_ASSIGN(auto value, value());
            if (value.first) out[key] = std::move(value.second);
            skip_ws();
            if (eat('}')) return finish(std::move(out));
            if (!eat(',')) return fail();
        }
    }

private:
    // (true, text) for a string, (true, none) for null, (false, none) for a skipped scalar.
    Result<std::pair<bool, std::optional<std::string>>> value() {
        if (peek() == '"') {
            CV_TRY_ASSIGN(std::string s, string());
            return std::pair<bool, std::optional<std::string>>{true, std::move(s)};
        }
        if (word("null")) return std::pair<bool, std::optional<std::string>>{true, std::nullopt};
        if (word("true") || word("false")) return std::pair<bool, std::optional<std::string>>{false, std::nullopt};
        // Any non-empty run of these characters counts as a number and is skipped without checking
        // its form.
        std::size_t start = pos_;
        while (pos_ < text_.size() && std::string_view("+-.eE0123456789").find(text_[pos_]) != std::string_view::npos)
            ++pos_;
        if (pos_ == start) return fail();
        return std::pair<bool, std::optional<std::string>>{false, std::nullopt};
    }

    Result<std::string> string() {
        if (!eat('"')) return fail();
        std::string out;
        while (pos_ < text_.size()) {
            char c = text_[pos_++];
            if (c == '"') return out;
            // Raw control characters must be escaped inside a string; an unterminated string fails
            // at the end of input.
            if (static_cast<unsigned char>(c) < 0x20) return fail();
            if (c != '\\') {
                out += c;
                continue;
            }
            if (pos_ >= text_.size()) return fail();
            char e = text_[pos_++];
            switch (e) {
                case '"': case '\\': case '/': out += e; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': CV_TRY(unicode_escape(out)); break;
                default: return fail();
            }
        }
        return fail();
    }

    Result<void> unicode_escape(std::string& out) {
        CV_TRY_ASSIGN(std::uint32_t cp, hex4());
        if (cp >= 0xD800 && cp < 0xDC00) {
            if (!eat('\\') || !eat('u')) return fail();
            CV_TRY_ASSIGN(std::uint32_t low, hex4());
            if (low < 0xDC00 || low >= 0xE000) return fail();
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        } else if (cp >= 0xDC00 && cp < 0xE000) {
            return fail();
        }
        append_utf8(out, cp);
        return {};
    }

    Result<std::uint32_t> hex4() {
        // All four digits must be present before any is read.
        if (pos_ + 4 > text_.size()) return fail();
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            char c = text_[pos_++];
            v <<= 4;
            if (c >= '0' && c <= '9') v |= static_cast<std::uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f') v |= static_cast<std::uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') v |= static_cast<std::uint32_t>(c - 'A' + 10);
            else return fail();
        }
        return v;
    }

    // Encodes in 1 to 4 bytes by range. For example, 0xE9 becomes 0xC3 0xA9: 0xC0 | (0xE9 >> 6)
    // gives 0xC3, and 0x80 | (0xE9 & 0x3F) gives 0xA9.
    static void append_utf8(std::string& out, std::uint32_t cp) {
        auto put = [&](std::uint32_t b) { out += static_cast<char>(b); };
        if (cp < 0x80) {
            put(cp);
        } else if (cp < 0x800) {
            put(0xC0 | (cp >> 6));
            put(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            put(0xE0 | (cp >> 12));
            put(0x80 | ((cp >> 6) & 0x3F));
            put(0x80 | (cp & 0x3F));
        } else {
            put(0xF0 | (cp >> 18));
            put(0x80 | ((cp >> 12) & 0x3F));
            put(0x80 | ((cp >> 6) & 0x3F));
            put(0x80 | (cp & 0x3F));
        }
    }

    // Only whitespace may follow the closing brace.
    Result<FlatObject> finish(FlatObject out) {
        skip_ws();
        if (pos_ != text_.size()) return fail();
        return out;
    }

    bool word(std::string_view w) {
        if (text_.substr(pos_, w.size()) != w) return false;
        pos_ += w.size();
        return true;
    }
    char peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
    // peek returns '\0' at the end, so the position check keeps eat('\0') from succeeding past the
    // input.
    bool eat(char c) {
        if (peek() != c || pos_ >= text_.size()) return false;
        ++pos_;
        return true;
    }
    void skip_ws() {
        while (pos_ < text_.size() && std::string_view(" \t\r\n").find(text_[pos_]) != std::string_view::npos) ++pos_;
    }
    static Error fail() { return Error::message("not a flat JSON object"); }

    std::string_view text_;
    std::size_t pos_ = 0;
};

}  // namespace

Result<FlatObject> read_flat_object(std::string_view json) {
    return FlatReader(json).object();
}

}  // namespace corvanite::fixture
