/* Reading description objects: typed fields with defaults, messages that
 * name the field, and refusal of unknown fields (a misspelt field would
 * otherwise silently fall back to its default). */
#ifndef VTFCSIM_UTIL_H
#define VTFCSIM_UTIL_H

#include <cstdint>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "model.h"

namespace vtfcsim {

class Obj {
public:
    Obj(const nlohmann::json &j, std::string path);

    /* The field, or null when absent (a JSON null counts as absent). */
    const nlohmann::json *get(const char *key);
    /* An unsigned number (JSON number or text such as "0xB102") <= max. */
    uint64_t number(const char *key, uint64_t max, uint64_t dflt);
    std::string text(const char *key, const std::string &dflt);
    bool boolean(const char *key, bool dflt);
    /* "20:00:00:1b:7a:17:00:01" or 16 hex digits */
    Wwn wwn(const char *key, const Wwn &dflt);

    [[noreturn]] void fail(const char *key, const std::string &msg) const;
    const std::string &path() const { return path_; }

    /* Fields read elsewhere. */
    void allow(const char *key) { used_.insert(key); }
    void allow_all() { all_ = true; }
    /* Throws on a field nobody read (fields starting with '_' are comments). */
    void finish() const;

private:
    const nlohmann::json &j_;
    std::string path_;
    std::set<std::string> used_;
    bool all_ = false;
};

/* Parses an unsigned number from JSON (number or text); false if invalid. */
bool parse_number(const nlohmann::json &v, uint64_t *out);

/* Parses a version from JSON: a dotted text "3.05" or an array of numbers,
 * at most `max_n` numbers 0..255 (an empty text or array gives none); false
 * if invalid. */
bool parse_version_numbers(const nlohmann::json &v, size_t max_n, std::vector<uint8_t> *out);

/* printf into a string: the request log's change notes. */
std::string text_format(const char *format, ...) __attribute__((format(printf, 1, 2)));

} // namespace vtfcsim

#endif
