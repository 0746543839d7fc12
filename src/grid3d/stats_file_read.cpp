// Reading back a stats.json, for a run that continues an earlier one into the same directory.
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "grid3d/stats_file.hpp"

namespace kestrane::grid3d {

namespace {

// A reader for the file's shape: an array of flat objects whose values are numbers or null.
// Other JSON (strings as values, nesting) is refused, since no record holds it.
class RecordsReader {
public:
    // Holds a reference to the text, so the reader must not outlive the string it was built from.
    explicit RecordsReader(const std::string& text) : text_(text) {}

    // The records, or the reason the text is not an array of them.
    std::optional<std::string> read(std::vector<JsonMembers>& out) {
        space();
        if (!take('[')) return where("expected '['");
        space();
        // An empty array "[]", with or without spaces inside, reads as no records.
        if (!take(']')) {
            for (;;) {
                JsonMembers record;
                if (auto why = object(record)) return why;
                out.push_back(std::move(record));
                space();
                if (take(']')) break;
                if (!take(',')) return where("expected ',' or ']'");
                space();
            }
        }
        space();
        // Whitespace may trail the array, but any other byte after it makes the whole text fail.
        if (pos_ != text_.size()) return where("unexpected text after the array");
        return std::nullopt;
    }

private:
    std::optional<std::string> object(JsonMembers& members) {
        if (!take('{')) return where("expected '{'");
        space();
        // An empty object "{}" is accepted and yields a record with no members.
        if (take('}')) return std::nullopt;
        for (;;) {
            std::string key;
            if (auto why = name(key)) return why;
            space();
            if (!take(':')) return where("expected ':'");
            space();
            std::string value;
            if (auto why = number_or_null(value)) return why;
            members.emplace_back(std::move(key), std::move(value));
            space();
            if (take('}')) return std::nullopt;
            if (!take(',')) return where("expected ',' or '}'");
            space();
        }
    }

    // A member name: no record has one that needs escapes.
    std::optional<std::string> name(std::string& key) {
        if (!take('"')) return where("expected a member name");
        const std::size_t start = pos_;
        while (pos_ < text_.size() && text_[pos_] != '"' && text_[pos_] != '\\') ++pos_;
        // The scan also stops at a backslash, and then no quote follows, so a name with escapes is
        // refused.
        if (!take('"')) return where("unsupported member name");
        // pos_ - 1 leaves out the closing quote that take has just passed.
        key = text_.substr(start, pos_ - 1 - start);
        return std::nullopt;
    }

    // JSON's number grammar, or null; the text is kept as written.
    std::optional<std::string> number_or_null(std::string& value) {
        const std::size_t start = pos_;
        if (text_.compare(pos_, 4, "null") == 0) {
            pos_ += 4;
        } else {
            take('-');
            // A leading 0 ends the integer part: for "012", the value read is "0", and the '1'
            // then fails with "expected ',' or '}'".
            if (take('0')) {
            } else if (!digits()) {
                return where("expected a number or null");
            }
            // A '.' must have at least one digit after it: "1." is refused, while "1.5" is read.
            if (take('.') && !digits()) return where("expected digits after '.'");
            if (take('e') || take('E')) {
                // The exponent's sign is optional: "1e5", "1e+5" and "1e-5" are all read.
                if (!take('+')) take('-');
                if (!digits()) return where("expected digits in the exponent");
            }
        }
        // The text is kept exactly as written, so a rewritten record repeats its numbers byte for
        // byte.
        value = text_.substr(start, pos_ - start);
        return std::nullopt;
    }

    bool digits() {
        const std::size_t start = pos_;
        while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
        return pos_ > start;
    }

    bool take(char c) {
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }

    void space() {
        while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\n' ||
                                       text_[pos_] == '\r' || text_[pos_] == '\t')) {
            ++pos_;
        }
    }

    std::string where(const char* what) const {
        // pos_ is the offset where reading stopped, counted from 0 at the start of the text.
        return std::string(what) + " at byte " + std::to_string(pos_);
    }

    const std::string& text_;
    std::size_t pos_ = 0;
};

std::string names_of(const JsonMembers& members) {
    std::string out;
    // Names joined with ", ", as in "time, mean_s"; used in the message for a mismatched layout.
    for (const auto& [key, value] : members) out += (out.empty() ? "" : ", ") + key;
    return out;
}

KestraneError cannot_continue(const std::string& path, const std::string& why) {
    return KestraneError::io("cannot continue the records of " + path + ": " + why);
}

// The file's bytes; nothing when it does not exist.
Result<std::optional<std::string>> read_file(const std::string& path) {
    errno = 0;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        // A missing file means there is nothing to continue, not an error. Any other failure to
        // open is reported.
        if (errno == ENOENT) return std::optional<std::string>{};
        return cannot_continue(path, std::strerror(errno));
    }
    std::string text;
    char chunk[65536];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, got);
    const bool failed = std::ferror(file) != 0;
    // errno is saved before fclose can change it.
    const int saved = errno;
    std::fclose(file);
    if (failed) return cannot_continue(path, std::strerror(saved));
    return std::optional<std::string>{std::move(text)};
}

}  // namespace

Result<std::vector<JsonMembers>> earlier_records(const std::string& path, double restart_time,
                                                 const JsonMembers& layout) {
    auto text = read_file(path);
    if (!text.ok()) return text.error();
    std::vector<JsonMembers> records;
    // No file gives an empty list, so the run starts stats.json afresh.
    if (!text.value()) return records;
    if (auto why = RecordsReader(*text.value()).read(records)) {
        return cannot_continue(path, "not an array of records: " + *why);
    }
    std::vector<JsonMembers> kept;
    for (JsonMembers& record : records) {
        // Names must match the layout in count and order. Values are not checked, so a record of
        // the other run kind stops the continuation.
        bool same_layout = record.size() == layout.size();
        for (std::size_t m = 0; same_layout && m < layout.size(); ++m) {
            same_layout = record[m].first == layout[m].first;
        }
        if (!same_layout) {
            return cannot_continue(path, "its records hold " + names_of(record) +
                                             "; this run writes " + names_of(layout));
        }
        // time is safe to read as the first member because the layout check passed; stats_members
        // always puts time first.
        const std::string& time = record[0].second;
        double t = 0.0;
        const auto [end, error] = std::from_chars(time.data(), time.data() + time.size(), t);
        // Kept when written at or before the restart; null and unreadable times are kept out.
        if (error == std::errc{} && end == time.data() + time.size() && t <= restart_time) {
            // Records after the restart time are dropped, so that the continuing run's own records
            // take their place.
            kept.push_back(std::move(record));
        }
    }
    return kept;
}

}  // namespace kestrane::grid3d
