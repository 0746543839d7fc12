/*
 * Reads the header of a .npy file in two stages. npy_header_length checks the magic and the major
 * version byte and turns the little-endian length field into the length of the whole header block.
 * parse_npy_header then uses that length to check the block it is given and hands the text after
 * the preamble to DictReader. DictReader walks that Python-literal dict with a single cursor and
 * fills an NpyHeader. A caller reads kNpyPreamble bytes first, then exactly the returned number of
 * bytes, then parses; the data offset is that same length.
 */
#include "mpi3d/npy_header.hpp"

#include <limits>

namespace kestrane::mpi3d {

namespace {

// Compared only against the file's first bytes; the major and minor version bytes follow it at
// offsets 6 and 7.
constexpr std::string_view kMagic = "\x93NUMPY";

// The header's dict is a Python literal; the files this library and NumPy write use only
// strings, True/False and tuples of integers, which is all this reads.
class DictReader {
public:
    // The text is the dict alone, preamble stripped; pos_ starts at its first byte and only ever
    // moves forward, and read gives up at the first thing that fails to match.
    explicit DictReader(std::string_view text) : text_(text) {}

    // A trailing comma is accepted, as in "{'descr': '<f8', 'fortran_order': False, 'shape': (3,
    // 4), }", and keys may come in any order, but each of the three must appear.
    Result<NpyHeader, std::string> read() {
        NpyHeader header;
        bool has_descr = false, has_order = false, has_shape = false;
        if (!take('{')) return fail("its dict does not start with '{'");
        while (!take('}')) {
            std::string key;
            if (!string(key)) return fail("a key is not a quoted string");
            if (!take(':')) return fail("no ':' after '" + key + "'");
            if (key == "descr") {
                if (!string(header.descr)) return fail("'descr' is not a string");
                has_descr = true;
            } else if (key == "fortran_order") {
                if (!boolean(header.fortran_order)) return fail("'fortran_order' is not True or False");
                has_order = true;
            } else if (key == "shape") {
                if (!tuple(header.shape)) return fail("'shape' is not a tuple of integers");
                has_shape = true;
            } else {
                return fail("unexpected key '" + key + "'");
            }
            // peek leaves '}' in place so that the loop's take('}') consumes it; anything else
            // after an entry is refused.
            if (!take(',') && !peek('}')) return fail("entries are not separated by ','");
        }
        skip_space();
        // The space and newline padding after the dict are consumed here, so only other text makes
        // the header invalid.
        if (pos_ != text_.size()) return fail("text follows the closing '}'");
        if (!has_descr || !has_order || !has_shape) {
            return fail("its dict lacks one of 'descr', 'fortran_order' and 'shape'");
        }
        return header;
    }

private:
    static Result<NpyHeader, std::string> fail(const std::string& why) {
        return std::string("has no valid .npy header: ") + why;
    }
    void skip_space() {
        while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\n' || text_[pos_] == '\t')) {
            ++pos_;
        }
    }
    bool peek(char c) {
        skip_space();
        return pos_ < text_.size() && text_[pos_] == c;
    }
    bool take(char c) {
        if (!peek(c)) return false;
        ++pos_;
        return true;
    }
    bool word(std::string_view w) {
        skip_space();
        if (text_.substr(pos_, w.size()) != w) return false;
        pos_ += w.size();
        return true;
    }
    bool string(std::string& out) {
        skip_space();
        if (pos_ >= text_.size() || (text_[pos_] != '\'' && text_[pos_] != '"')) return false;
        const char quote = text_[pos_++];
        // No escapes are read: the string ends at the next quote of the same kind.
        const std::size_t end = text_.find(quote, pos_);
        if (end == std::string_view::npos) return false;
        out = std::string(text_.substr(pos_, end - pos_));
        pos_ = end + 1;
        return true;
    }
    bool boolean(bool& out) {
        if (word("True")) return out = true, true;
        if (word("False")) return out = false, true;
        return false;
    }
    bool integer(std::uint64_t& out) {
        skip_space();
        const std::size_t first = pos_;
        out = 0;
        for (; pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9'; ++pos_) {
            const auto digit = static_cast<std::uint64_t>(text_[pos_] - '0');
            // Refuses a value that would pass 2^64 - 1. With out = 1844674407370955161, the digit
            // 6 is refused because (max - 6) / 10 = 1844674407370955160, while the digit 5 still
            // fits.
            if (out > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return false;
            out = out * 10 + digit;
        }
        // No digits at all, as with a sign or a letter, is a failure, not a zero.
        return pos_ > first;
    }
    bool tuple(std::vector<std::uint64_t>& out) {
        // "()" gives an empty shape and "(5,)" gives one extent; only unsigned decimal integers
        // are read.
        if (!take('(')) return false;
        while (!take(')')) {
            std::uint64_t n = 0;
            if (!integer(n)) return false;
            out.push_back(n);
            if (!take(',') && !peek(')')) return false;
        }
        return true;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

}  // namespace

Result<std::uint64_t, std::string> npy_header_length(std::string_view first) {
    if (first.size() < 10 || first.substr(0, kMagic.size()) != kMagic) {
        return std::string("is not a .npy file (no .npy magic at its start)");
    }
    const auto byte = [&](std::size_t k) {
        return static_cast<std::uint64_t>(static_cast<unsigned char>(first[k]));
    };
    const std::uint64_t major = byte(6);
    // Version 1 has a 2-byte length after a 10-byte preamble. Bytes 8 and 9 of 118 and 0 give 10 +
    // 118 = 128.
    if (major == 1) return 10 + (byte(8) | byte(9) << 8);
    // Versions 2 and 3 have a 4-byte length and need all 12 preamble bytes; with fewer, the
    // version message below is returned.
    if ((major == 2 || major == 3) && first.size() >= 12) {
        return 12 + (byte(8) | byte(9) << 8 | byte(10) << 16 | byte(11) << 24);
    }
    return "has .npy format version " + std::to_string(major) + "." + std::to_string(byte(7)) +
           ", not one of 1.0 to 3.0";
}

Result<NpyHeader, std::string> parse_npy_header(std::string_view block) {
    auto length = npy_header_length(block.substr(0, kNpyPreamble));
    if (!length.ok()) return length.error();
    // Both a shorter and a longer block are refused; the block must be exactly the header.
    if (block.size() != length.value()) return std::string("is truncated inside its header");
    // Only reached once the version is known to be 1, 2 or 3, so a byte other than 1 here means
    // the 12-byte preamble.
    const std::size_t preamble = block[6] == '\x01' ? 10 : 12;
    auto header = DictReader(block.substr(preamble)).read();
    if (header.ok()) header.value().data_offset = length.value();
    return header;
}

std::string shape_text(const std::vector<std::uint64_t>& shape) {
    std::string text = "(";
    for (std::size_t k = 0; k < shape.size(); ++k) {
        if (k > 0) text += ", ";
        text += std::to_string(shape[k]);
    }
    // One extent gets a trailing comma as in Python: {5} gives "(5,)", and an empty shape gives
    // "()".
    return text + (shape.size() == 1 ? ",)" : ")");
}

}  // namespace kestrane::mpi3d
