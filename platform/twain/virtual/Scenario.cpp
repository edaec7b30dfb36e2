/*
 * Turns lines of the form key = value into a Scenario of page settings, capability containers and
 * failures to play out. LoadScenario finds the file through an environment variable and gives its
 * text to ParseScenario, which picks the target field by key; capability lines pass through
 * CapabilityFromName and, for containers, ToContainer. Parsing ends at the first bad line and
 * yields no partial scenario. The error text grows on the way up: the reason first, then the line
 * number, then the path.
 */
#include "Scenario.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace twain::virtual_scanner {

namespace {

struct Named {
    const char* name;
    TW_UINT16 value;
};

// Names are matched exactly, including case; a capability not listed here can still be given by
// number.
constexpr Named kCapabilities[] = {
    {"CAP_XFERCOUNT", CAP_XFERCOUNT},         {"ICAP_PIXELTYPE", ICAP_PIXELTYPE},
    {"ICAP_UNITS", ICAP_UNITS},               {"ICAP_XRESOLUTION", ICAP_XRESOLUTION},
    {"ICAP_YRESOLUTION", ICAP_YRESOLUTION},   {"ICAP_PIXELFLAVOR", ICAP_PIXELFLAVOR},
    {"ICAP_THRESHOLD", ICAP_THRESHOLD},       {"CAP_FEEDERENABLED", CAP_FEEDERENABLED},
    {"CAP_AUTOFEED", CAP_AUTOFEED},
};

constexpr Named kItemTypes[] = {
    {"int8", TWTY_INT8},     {"int16", TWTY_INT16}, {"int32", TWTY_INT32}, {"uint8", TWTY_UINT8},
    {"uint16", TWTY_UINT16}, {"uint32", TWTY_UINT32}, {"bool", TWTY_BOOL}, {"fix32", TWTY_FIX32},
};

// Stripping the carriage return lets files with Windows line ends parse. Text of blanks alone
// becomes empty.
std::string Trim(const std::string& s) {
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    const auto last = s.find_last_not_of(" \t\r");
    return s.substr(first, last - first + 1);
}

// The whole text must be a number, so "12mm" fails. The target is overwritten even then, and
// callers must go by the result.
bool ToNumber(const std::string& text, double* value) {
    if (text.empty()) return false;
    char* end = nullptr;
    *value = std::strtod(text.c_str(), &end);
    return end && *end == 0;
}

// Base 0 accepts hexadecimal and octal as well: "0x10" is 16 and "010" is 8. Both limits are
// inclusive.
bool ToInt(const std::string& text, long min, long max, long* value) {
    if (text.empty()) return false;
    char* end = nullptr;
    *value = std::strtol(text.c_str(), &end, 0);
    return end && *end == 0 && *value >= min && *value <= max;
}

std::vector<std::string> Words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

// The words true and false are understood for the bool type alone; other text must be a number,
// which DoubleToItem fits to the type.
bool ToItem(TW_UINT16 itemType, const std::string& text, TW_UINT32* raw) {
    if (itemType == TWTY_BOOL && (text == "true" || text == "false")) {
        *raw = text == "true";
        return true;
    }
    double v;
    if (!ToNumber(text, &v)) return false;
    *raw = DoubleToItem(itemType, v);
    return true;
}

// Reads a kind, an item type and values, for example "enum uint16 0 1 2 current=2". On failure the
// reason goes to error, without the line number, which the caller adds.
std::optional<Capability> ToContainer(TW_UINT16 cap, const std::string& text, std::string* error) {
    std::vector<std::string> words = Words(text);
    if (words.size() < 3) {
        *error = "a container needs a kind, an item type and values";
        return std::nullopt;
    }
    const std::string kind = words[0];
    // 0xffff serves as the mark for "not found", as no entry of kItemTypes has that value.
    TW_UINT16 itemType = 0xffff;
    for (const Named& t : kItemTypes)
        if (words[1] == t.name) itemType = t.value;
    if (itemType == 0xffff) {
        *error = "unknown item type '" + words[1] + "'";
        return std::nullopt;
    }
    std::vector<TW_UINT32> values;
    std::optional<TW_UINT32> current;
    long count = 0;
    for (size_t i = 2; i < words.size(); ++i) {
        const std::string& w = words[i];
        TW_UINT32 raw;
        // Options are recognised by prefix and kept apart from the values, so they may stand
        // anywhere after the item type. The count must be at least 1, because 0 means that none
        // was given.
        if (w.rfind("count=", 0) == 0) {
            if (!ToInt(w.substr(6), 1, 1 << 20, &count)) {
                *error = "bad item count '" + w + "'";
                return std::nullopt;
            }
        } else if (w.rfind("current=", 0) == 0) {
            if (!ToItem(itemType, w.substr(8), &raw)) {
                *error = "bad current value '" + w + "'";
                return std::nullopt;
            }
            current = raw;
        } else if (ToItem(itemType, w, &raw)) {
            values.push_back(raw);
        } else {
            *error = "bad value '" + w + "'";
            return std::nullopt;
        }
    }
    std::optional<Capability> c;
    // The number of values must suit the kind. "range fix32 50 600 50" takes exactly three and
    // starts at its minimum, 50.
    if (kind == "one" && values.size() == 1) c = Capability::OneValue(cap, itemType, values[0]);
    else if (kind == "enum" && !values.empty()) c = Capability::Enumeration(cap, itemType, values);
    else if (kind == "array" && !values.empty()) c = Capability::Array(cap, itemType, values);
    else if (kind == "range" && values.size() == 3) c = Capability::Range(cap, itemType, values[0], values[1], values[2], values[0]);
    if (!c) {
        *error = "'" + text + "' is not a container (one V | enum V... | array V... | range MIN MAX STEP)";
        return std::nullopt;
    }
    if (current) {
        // Applied after construction, since the factory has already chosen a first value. It
        // replaces the default too and is not checked against the list or range.
        c->SetDefault(*current);
    }
    if (count) c->ClaimItemCount(static_cast<TW_UINT32>(count));
    return c;
}

}  // namespace

// Zero means unknown, which is why numbers are accepted from 1 upwards.
TW_UINT16 CapabilityFromName(const std::string& name) {
    for (const Named& c : kCapabilities)
        if (name == c.name) return c.value;
    long n;
    if (ToInt(name, 1, 0xffff, &n)) return static_cast<TW_UINT16>(n);
    return 0;
}

std::optional<Scenario> ParseScenario(const std::string& text, std::string* error) {
    Scenario s;
    std::istringstream in(text);
    int lineNumber = 0;
    for (std::string line; std::getline(in, line);) {
        ++lineNumber;
        line = Trim(line);
        // A # starts a comment only at the beginning of a line; later on it is part of the value.
        if (line.empty() || line[0] == '#') continue;
        // Returns an empty optional so that callers can report and leave in one statement. Blank
        // and comment lines count towards the line number.
        auto fail = [&](const std::string& why) {
            *error = "line " + std::to_string(lineNumber) + ": " + why;
            return std::nullopt;
        };
        // Splits at the first equals sign, which leaves those in "current=2" or "count=10" within
        // the value.
        const auto eq = line.find('=');
        if (eq == std::string::npos) return fail("expected key = value");
        const std::string key = Trim(line.substr(0, eq));
        const std::string value = Trim(line.substr(eq + 1));
        long n = 0;
        double d = 0;
        auto code = [&](TW_UINT16* target) {
            if (!ToInt(value, 0, 0xffff, &n)) return false;
            *target = static_cast<TW_UINT16>(n);
            return true;
        };
        // Page numbers start at 1, so a scenario cannot name page 0.
        auto page = [&](int* target) {
            if (!ToInt(value, 1, 999, &n)) return false;
            *target = static_cast<int>(n);
            return true;
        };
        auto flag = [&](bool* target) {
            if (value != "0" && value != "1") return false;
            *target = value == "1";
            return true;
        };
        bool ok = true;
        if (key == "pages") ok = page(&s.pages);
        else if (key == "paper_mm") {
            std::vector<std::string> w = Words(value);
            // The word count is tested first because the next terms index into the list. Each side
            // must be 5 to 1000 mm.
            ok = w.size() == 2 && ToNumber(w[0], &s.paperWidthMm) && ToNumber(w[1], &s.paperHeightMm) &&
                 s.paperWidthMm >= 5 && s.paperHeightMm >= 5 && s.paperWidthMm <= 1000 && s.paperHeightMm <= 1000;
        } else if (key == "bits") {
            ok = ToInt(value, 1, 24, &n) && (n == 1 || n == 8 || n == 24);
            // Stored even when the value is refused; the test after the chain then discards the
            // whole scenario.
            s.bits = static_cast<int>(n);
        } else if (key == "palette") {
            ok = value == "black-first" || value == "white-first";
            s.blackFirst = value == "black-first";
        } else if (key == "header_resolution") {
            ok = ToNumber(value, &d) && d >= 0 && d <= 10000;
            s.headerResolution = d;
        } else if (key == "info_resolution") {
            ok = ToNumber(value, &d) && d >= 0 && d <= 10000;
            s.infoResolution = d;
        } else if (key.rfind("cap.", 0) == 0 || key.rfind("fail_get.", 0) == 0 || key.rfind("refuse_set.", 0) == 0) {
            const std::string capName = key.substr(key.find('.') + 1);
            const TW_UINT16 cap = CapabilityFromName(capName);
            if (!cap) return fail("unknown capability '" + capName + "'");
            // The first letter is enough to tell the three prefixes apart: c for containers, f for
            // fail_get and r for refuse_set.
            if (key[0] == 'c') {
                std::string why;
                std::optional<Capability> c = ToContainer(cap, value, &why);
                if (!c) return fail(why);
                // A later line for the same capability replaces the earlier one.
                s.containers.insert_or_assign(cap, *c);
            } else {
                TW_UINT16 cc = 0;
                ok = code(&cc);
                (key[0] == 'f' ? s.failGet : s.refuseSet)[cap] = cc;
            }
        } else if (key == "fail_open") ok = code(&s.failOpen);
        else if (key == "fail_enable") ok = code(&s.failEnable);
        else if (key == "fail_imageinfo") ok = code(&s.failImageInfo);
        else if (key == "fail_reset") ok = code(&s.failReset);
        else if (key == "fail_endxfer") ok = page(&s.failEndXfer);
        else if (key == "cancel_page") ok = page(&s.cancelPage);
        else if (key == "fail_page") ok = page(&s.failPage);
        else if (key == "null_handle_page") ok = page(&s.nullHandlePage);
        else if (key == "auto_scan") ok = flag(&s.autoScan);
        else if (key == "auto_close") ok = flag(&s.autoClose);
        else return fail("unknown key '" + key + "'");
        // The one check for all branches that merely set ok; those with a more precise reason have
        // already returned.
        if (!ok) return fail("bad value '" + value + "' for " + key);
    }
    return s;
}

std::optional<Scenario> LoadScenario(std::string* error) {
    const char* path = std::getenv(kScenarioVariable);
    // With the variable unset or empty the default scenario applies, which is a success; a named
    // file that cannot be opened is an error.
    if (!path || !*path) return Scenario{};
    std::ifstream file(path);
    if (!file) {
        *error = std::string("cannot read ") + path;
        return std::nullopt;
    }
    std::stringstream text;
    text << file.rdbuf();
    std::optional<Scenario> s = ParseScenario(text.str(), error);
    if (!s) *error = std::string(path) + ": " + *error;
    return s;
}

}  // namespace twain::virtual_scanner
