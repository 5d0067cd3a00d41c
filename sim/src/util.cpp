/*
 * Reads typed values out of JSON description objects and throws std::invalid_argument, naming the
 * object's path, when one is wrong. The typed getters go through Obj::get, which records the key,
 * so finish() can refuse keys nobody asked for and has to run after the last getter. The free
 * parsers return false on bad input and leave the throwing to their caller, as Obj::number does
 * through fail().
 */
#include "util.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace vtfcsim {

using nlohmann::json;

// Only a reference to `j` is kept, so the JSON value must outlive this object.
Obj::Obj(const json &j, std::string path) : j_(j), path_(std::move(path)) {
    if (!j_.is_object()) throw std::invalid_argument(path_ + ": must be an object");
}

// The key is recorded before the lookup, so a field set to JSON null, reported here as absent,
// still passes finish().
const json *Obj::get(const char *key) {
    used_.insert(key);
    auto it = j_.find(key);
    if (it == j_.end() || it->is_null()) return nullptr;
    return &*it;
}

bool parse_number(const json &v, uint64_t *out) {
    if (v.is_number_unsigned()) {
        *out = v.get<uint64_t>();
        return true;
    }
    if (v.is_number_integer()) {
        int64_t n = v.get<int64_t>();
        if (n < 0) return false;
        *out = uint64_t(n);
        return true;
    }
    if (v.is_string()) {
        const std::string s = v.get<std::string>();
        // strtoull would skip leading spaces and accept a sign, wrapping "-1" to a huge value, so
        // the first character must be a digit.
        if (s.empty() || !std::isdigit(static_cast<unsigned char>(s[0]))) return false;
        errno = 0;
        char *end = nullptr;
        // Base 0 takes the base from the prefix: "0x1F" gives 31, but "010" is octal and gives 8.
        unsigned long long n = std::strtoull(s.c_str(), &end, 0);
        if (errno != 0 || *end != '\0') return false;
        *out = n;
        return true;
    }
    return false;
}

// "3.05" gives {3, 5}. On failure `out` may hold the numbers read so far.
bool parse_version_numbers(const json &v, size_t max_n, std::vector<uint8_t> *out) {
    out->clear();
    if (v.is_array()) {
        if (v.size() > max_n) return false;
        for (const json &e : v) {
            if (!e.is_number_integer() || e.get<int64_t>() < 0 || e.get<int64_t>() > 255)
                return false;
            out->push_back(uint8_t(e.get<int64_t>()));
        }
        return true;
    }
    if (!v.is_string()) return false;
    const std::string s = v.get<std::string>();
    size_t i = 0;
    while (i < s.size()) {
        if (out->size() == max_n || !std::isdigit(static_cast<unsigned char>(s[i]))) return false;
        unsigned n = 0;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
            n = n * 10 + unsigned(s[i++] - '0');
            // Checked after each digit, so `n` never exceeds 2559 and cannot overflow on a long
            // run of digits.
            if (n > 255) return false;
        }
        out->push_back(uint8_t(n));
        // Steps over the dot and refuses one that ends the text; "3..5" fails the digit test on
        // the next round.
        if (i < s.size() && (s[i] != '.' || ++i == s.size())) return false;
    }
    return true;
}

// `max` is applied only to a value that was given, not to `dflt`.
uint64_t Obj::number(const char *key, uint64_t max, uint64_t dflt) {
    const json *v = get(key);
    if (!v) return dflt;
    uint64_t n = 0;
    if (!parse_number(*v, &n)) fail(key, "must be an unsigned number (or a text like \"0x1F\")");
    if (n > max) fail(key, "must be at most " + std::to_string(max));
    return n;
}

std::string Obj::text(const char *key, const std::string &dflt) {
    const json *v = get(key);
    if (!v) return dflt;
    if (!v->is_string()) fail(key, "must be a text");
    return v->get<std::string>();
}

bool Obj::boolean(const char *key, bool dflt) {
    const json *v = get(key);
    if (!v) return dflt;
    if (!v->is_boolean()) fail(key, "must be true or false");
    return v->get<bool>();
}

Wwn Obj::wwn(const char *key, const Wwn &dflt) {
    const json *v = get(key);
    if (!v) return dflt;
    if (!v->is_string()) fail(key, "must be a world-wide name like \"20:00:00:1b:7a:17:00:01\"");
    std::string s = v->get<std::string>();
    std::string digits;
    bool colons = s.find(':') != std::string::npos;
    for (size_t i = 0; i < s.size(); ++i) {
        if (colons && i % 3 == 2) {
            // Restarting from "x" leaves at most 15 characters in a 23-character text, so the
            // length test below fails.
            if (s[i] != ':') digits = "x";
            continue;
        }
        digits += s[i];
    }
    if ((colons && s.size() != 23) || digits.size() != 16)
        fail(key, "must be a world-wide name like \"20:00:00:1b:7a:17:00:01\"");
    Wwn w{};
    for (size_t i = 0; i < 8; ++i) {
        int hi = std::isxdigit(static_cast<unsigned char>(digits[2 * i]));
        int lo = std::isxdigit(static_cast<unsigned char>(digits[2 * i + 1]));
        // Both characters are tested first because stoul would accept a pair such as " 5" or "+5".
        if (!hi || !lo) fail(key, "must be a world-wide name like \"20:00:00:1b:7a:17:00:01\"");
        w[i] = uint8_t(std::stoul(digits.substr(2 * i, 2), nullptr, 16));
    }
    return w;
}

void Obj::fail(const char *key, const std::string &msg) const {
    throw std::invalid_argument(path_ + "." + key + ": " + msg);
}

void Obj::finish() const {
    if (all_) return;
    for (auto it = j_.begin(); it != j_.end(); ++it) {
        const std::string &k = it.key();
        if (!k.empty() && k[0] == '_') continue;
        if (!used_.count(k)) throw std::invalid_argument(path_ + ": unknown field \"" + k + "\"");
    }
}

std::string text_format(const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    char buf[256];
    int n = std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    // vsnprintf returns the untruncated length, so it is capped: a 300-character result comes back
    // as its first 255.
    return n < 0 ? std::string() : std::string(buf, std::min<size_t>(size_t(n), sizeof buf - 1));
}

} // namespace vtfcsim
