/*
 * Turns "name = value" text into the service's settings and the driver's service key. Load resets
 * the object, strips and splits each line, passes the pair to Set and, if accepted, keeps it in
 * entries. FillServiceKey later copies those entries into a registry. Set can also be called
 * alone; it then changes the settings but adds nothing to entries.
 */
#include "torv1284/service/Config.h"

#include <grp.h>
#include <pwd.h>

#include <cstdlib>
#include <fstream>

namespace torv1284 {
namespace {

// The early return covers blank text, where substr would throw on an npos start. Dropping '\r'
// lets files with CRLF line ends load.
std::string Trim(const std::string& s) {
    const size_t a = s.find_first_not_of(" \t\r");
    if (a == std::string::npos) return {};
    return s.substr(a, s.find_last_not_of(" \t\r") - a + 1);
}

// The whole text must be digits of the base: "12x" stops strtoul at the x and fails. Empty text is
// refused first, because strtoul would leave end on the terminator and it would pass as 0.
bool Number(const std::string& s, int base, unsigned long* out) {
    if (s.empty()) return false;
    char* end = nullptr;
    *out = std::strtoul(s.c_str(), &end, base);
    return *end == 0;
}

}  // namespace

ServiceOptions::ServiceOptions() {
    entries = {{"Torv12840", "1"}};
    server.socketPath = kDefaultSocket;
}

// Each branch checks before it assigns, so a refused value leaves the settings unchanged.
bool ServiceOptions::Set(const std::string& name, const std::string& value, std::string* error) {
    auto bad = [&](const std::string& why) {
        *error = name + " = " + value + ": " + why;
        return false;
    };
    unsigned long n = 0;
    if (name == "socket") {
        if (value.empty() || value[0] != '/') return bad("the socket path must be absolute");
        server.socketPath = value;
    } else if (name == "socket_mode" || name == "folder_mode") {
        // Read as octal with or without a leading zero, so "660" and "0660" both give 432. The
        // limit keeps out the setuid, setgid and sticky bits.
        if (!Number(value, 8, &n) || n > 0777) return bad("expected an octal mode such as 0660");
        (name == "socket_mode" ? server.socketMode : server.folderMode) = static_cast<mode_t>(n);
    } else if (name == "user") {
        if (value.empty()) {
            server.user.reset();
        } else if (Number(value, 10, &n)) {
            // Digits are tried before the account lookup, so a numeric id needs no matching
            // account.
            server.user = static_cast<uid_t>(n);
        } else if (const passwd* pw = getpwnam(value.c_str())) {
            server.user = pw->pw_uid;
        } else {
            return bad("no such user");
        }
    } else if (name == "group") {
        if (value.empty()) {
            server.group.reset();
        } else if (Number(value, 10, &n)) {
            server.group = static_cast<gid_t>(n);
        } else if (const group* gr = getgrnam(value.c_str())) {
            server.group = gr->gr_gid;
        } else {
            return bad("no such group");
        }
    } else if (name == "max_connections") {
        if (value.empty()) {
            // Zero stands for "use the default" until Server::Start replaces it, which is why a
            // typed 0 is refused below.
            server.maxConnections = 0;
        } else if (!Number(value, 10, &n) || n == 0 || n > 1'000'000) {
            return bad("expected a number of connections from 1 up, or nothing for the default");
        } else {
            server.maxConnections = n;
        }
    } else if (name == "hardware") {
        if (value == "parport")
            hardware = Hardware::Parport;
        else if (value == "registry")
            hardware = Hardware::Registry;
        else if (value == "simulate")
            hardware = Hardware::Simulate;
        else
            return bad("expected parport, registry or simulate");
    } else if (name == "registry") {
        registryFolder = value;
    } else if (name == "parport") {
        parportRoot = value;
    } else if (name == "port_device") {
        portDevice = value;
    }
    // Any other name is only a value of the service key.
    return true;
}

bool ServiceOptions::Load(const std::string& path, std::string* error) {
    std::ifstream in(path);
    if (!in) {
        *error = path + ": cannot be read";
        return false;
    }
    *this = ServiceOptions();
    // The constructor's default entry must not mix with the file's own.
    entries.clear();
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        const size_t hash = line.find('#');
        if (hash != std::string::npos) line.resize(hash);
        line = Trim(line);
        if (line.empty()) continue;
        const size_t eq = line.find('=');
        std::string name = Trim(line.substr(0, eq));
        if (eq == std::string::npos || name.empty()) {
            *error = path + ":" + std::to_string(number) + ": expected \"name = value\"";
            return false;
        }
        const std::string value = Trim(line.substr(eq + 1));
        std::string why;
        if (!Set(name, value, &why)) {
            *error = path + ":" + std::to_string(number) + ": " + why;
            return false;
        }
        // A name given twice is kept twice, in file order, while its setting holds the last value.
        entries.emplace_back(name, value);
    }
    return true;
}

void ServiceOptions::FillServiceKey(windk::MemoryRegistry& registry, const std::u16string& key) const {
    registry.CreateKey(key);
    for (const auto& [name, value] : entries)
        registry.SetValue(key, windk::FromUtf8(name), windk::StringValue(windk::FromUtf8(value)));
}

}  // namespace torv1284
