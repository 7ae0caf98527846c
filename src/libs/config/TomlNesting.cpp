/*
 * Walks a TOML text once without recursion and throws at the first bracket that goes too deep.
 * Comments and strings are skipped whole, so only structural brackets reach the depth counter. The
 * position moves only through advance, which keeps the line and column for the message correct.
 */
#include "TomlNesting.h"

#include "ConfigExceptions.h"

#include <fmt/format.h>

namespace zl::abap::config {

namespace {

// Holds only a view, so the text must outlive the scanner.
class NestingScanner {
public:
    explicit NestingScanner(std::string_view text) : text_(text) {}

    void run()
    {
        while (pos_ < text_.size()) {
            const char c = text_[pos_];
            if (c == '#')
                skipPast("\n");
            else if (c == '"' || c == '\'')
                skipString(c);
            else if (c == '[' || c == '{')
                open();
            else if (c == ']' || c == '}')
                close();
            else
                advance(1);
        }
    }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
    std::size_t line_ = 1;
    // Offset of the current line's first byte; columns are counted in bytes from here.
    std::size_t lineStart_ = 0;
    int depth_ = 0;

    void advance(std::size_t count)
    {
        // Stops at the end of the text, so callers may ask for more than is left.
        for (const std::size_t end = std::min(text_.size(), pos_ + count); pos_ < end; ++pos_)
            if (text_[pos_] == '\n') {
                ++line_;
                lineStart_ = pos_ + 1;
            }
    }

    void skipPast(std::string_view closing)
    {
        // Without a closing text, the rest of the document is skipped.
        const std::size_t at = text_.find(closing, pos_);
        advance(at == std::string_view::npos ? text_.size() - pos_ : at + closing.size() - pos_);
    }

    void skipString(char quote)
    {
        const std::string triple(3, quote);
        const bool multiLine = text_.substr(pos_, 3) == triple;
        advance(multiLine ? 3 : 1);
        // Literal strings have no escapes; a basic string's backslash hides the next character.
        while (pos_ < text_.size()) {
            const char c = text_[pos_];
            // In "a\"]" the escaped quote does not end the string, so the bracket stays uncounted.
            if (quote == '"' && c == '\\') {
                advance(2);
            } else if (multiLine ? text_.substr(pos_, 3) == triple : c == quote) {
                advance(multiLine ? 3 : 1);
                return;
            } else if (!multiLine && c == '\n') {
                return; // unterminated: the parser reports it
            } else {
                advance(1);
            }
        }
    }

    void open()
    {
        // Sixteen levels pass and the seventeenth throws. The position has not moved yet: after "a
        // = " the seventeenth "[" is at offset 20, reported as column 21.
        if (++depth_ > kMaxTomlNesting)
            throw ConfigException(
                fmt::format("config.toml nests arrays or inline tables deeper than {} levels (line {}, column {})",
                            kMaxTomlNesting, line_, pos_ - lineStart_ + 1));
        advance(1);
    }

    void close()
    {
        // A stray closing bracket must not push the depth below zero, or later levels would go
        // uncounted.
        if (depth_ > 0)
            --depth_;
        advance(1);
    }
};

} // namespace

void refuseDeepTomlNesting(std::string_view text) { NestingScanner(text).run(); }

} // namespace zl::abap::config
