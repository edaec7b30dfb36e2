// torv1284ctl: the parallel-port device from the command line. Commands run in
// order on one open handle; the exit code is 0 when every request succeeded, 1
// when one failed, 2 for a usage error and 3 when the service could not be reached.
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "torv1284/service/torv1284_client.h"

namespace {

const char kUsage[] =
    "Usage: torv1284ctl [--socket PATH] [--exclusive] [--timeout SECONDS] COMMAND [ARGS]...\n"
    "       torv1284ctl --help | --version\n"
    "Commands (run in order on one handle):\n"
    "  ports                 list ports 1-3 (asking for a port's record selects it, so the\n"
    "                        last port found stays selected)\n"
    "  select N              select port N (1-3) for every request that follows\n"
    "  probe [bidir]         probe the selected port's kind (bidir: bidirectional test only)\n"
    "  negotiate MODE        negotiate nibble, byte, ecp or a request byte such as 0x40\n"
    "  terminate             return to compatibility mode\n"
    "  mode                  show the IEEE 1284 transfer mode\n"
    "  timeouts [T0 T1 T2 T3 T4]\n"
    "                        set the five time-outs in ms (read byte limit, read multiplier,\n"
    "                        read constant, write multiplier, write constant), or show them\n"
    "  read N                read N bytes to standard output\n"
    "  write                 write standard input to the port\n"
    "  wait-lines N          wait up to N x T1 + T2 ms for Busy, PError and Select high, nFault low\n"
    "  error                 show and clear the detail code of the last transfer\n"
    "  status                show the device's state\n"
    "The socket is $TORV1284_SOCKET, else /run/torv1284/torv1284.sock. With --timeout, a\n"
    "request that has no answer within SECONDS fails with STATUS_IO_TIMEOUT (the service\n"
    "serves one request at a time, so a long wait of another client counts too).\n";

// Set by any failed request and turned into exit code 1 at the end. A failed request does not stop
// the commands after it.
bool g_failed = false;
FILE* g_messages = stdout;  // standard error while standard output carries read data

// A status without a name is shown as the word "status" with its number. The cast to unsigned
// keeps the eight hex digits of a negative status, such as 0xC00000B5.
std::string StatusText(torv1284_status s) {
    const char* name = torv1284_status_name(s);
    char b[64];
    std::snprintf(b, sizeof b, "%s (0x%08X)", name ? name : "status", static_cast<unsigned>(s));
    return b;
}

// Prints the status of successes and failures alike, and returns whether the caller may use the
// request's output. Failure means a negative value, so TORV1284_STATUS_DEVICE_BUSY, 0x80000011,
// counts as one: its top bit is the sign bit.
bool Report(const std::string& what, torv1284_status s) {
    std::fprintf(g_messages, "%s: %s\n", what.c_str(), StatusText(s).c_str());
    if (s < 0) g_failed = true;
    return s >= 0;
}

// Zero is a real mode here, nibble, and the idle state is 0xAA, so a zero byte must not be read as
// "nothing negotiated".
const char* ModeName(unsigned mode) {
    switch (mode) {
        case 0xAA: return "compatibility (nothing negotiated)";
        case 0x00: return "nibble";
        case 0x01: return "byte";
        case 0x10: return "ECP";
        default: return "unknown";
    }
}

const char* KindName(unsigned kind) {
    switch (kind) {
        case 10: return "no port found";
        case 100: return "not probed yet";
        case 110: return "standard (output only)";
        case 120: return "bidirectional";
        case 130: return "ECP";
        default: return "unknown";
    }
}

// The codes have gaps: 11, 12, 15 and 16 have no text and come out as "unknown".
const char* DetailName(unsigned code) {
    switch (code) {
        case 0: return "none";
        case 1: return "nibble mode: the peripheral had no data; back in compatibility mode";
        case 2: return "nibble mode: PtrClk did not go low for the first nibble within 5500 ms";
        case 3: return "nibble mode: PtrClk did not return high within 200 ms after the first nibble";
        case 4: return "nibble mode: PtrClk did not go low for the second nibble within 75 ms";
        case 5: return "nibble mode: PtrClk did not return high within 75 ms after the second nibble";
        case 6: return "one byte took longer than the read byte limit (T0)";
        case 7: return "the read took longer than its whole limit (n x T1 + T2)";
        case 8: return "byte mode: the peripheral had no data; back in compatibility mode";
        case 9: return "byte mode: PtrClk did not go low within 5500 ms";
        case 10: return "byte mode: PtrClk did not return high within 200 ms";
        case 13: return "all bytes were sent";
        case 14: return "the peripheral stayed busy for more than 4500 ms before a byte";
        case 17: return "the send took longer than its whole limit (n x T3 + T4)";
        case 18: return "the peripheral was busy for the whole write limit before the first byte";
        default: return "unknown";
    }
}

// Base 0 lets the user write decimal, hex with 0x, or octal with a leading 0, so "010" is 8. Empty
// text, trailing characters and values above max are refused. The minus sign needs its own test
// because strtoul accepts "-1" and wraps it to a huge value. *out is written even when the answer
// is false.
bool ParseNumber(const char* text, unsigned long max, unsigned long* out) {
    char* end = nullptr;
    // strtoul reports overflow through errno but does not reset it on success, so an old error
    // would make a good number fail.
    errno = 0;
    *out = std::strtoul(text, &end, 0);
    return *text && *end == 0 && errno == 0 && *out <= max && text[0] != '-';
}

// Callers that don't need the information count leave info null and a local takes it. Requests
// without output pass their buffer with length 0.
torv1284_status Ioctl(torv1284_handle* h, uint32_t code, const std::vector<uint8_t>& in, uint8_t* out,
                      uint32_t outLength, uint32_t* info = nullptr) {
    uint32_t dummy;
    return torv1284_device_io_control(h, code, in.data(), static_cast<uint32_t>(in.size()), out, outLength,
                                      info ? info : &dummy);
}

// The record is three little-endian 32-bit values: bytes 78 03 00 00 give base 0x378. The top byte
// is widened to unsigned before its shift, since a byte of 0x80 or more would otherwise be shifted
// into the sign bit of an int, and the result would not fit %u and %X.
void PortRecord(unsigned port, const uint8_t* r) {
    auto le = [&](int at) { return r[at] | r[at + 1] << 8 | r[at + 2] << 16 | static_cast<uint32_t>(r[at + 3]) << 24; };
    std::fprintf(g_messages, "port %u: base 0x%X, length %u, interrupt vector %u\n", port, le(0), le(4), le(8));
}

enum class Show { All, TimeOuts, Selection };

// Asks over the open handle's connection for the service's view of the device, so showing the
// detail code here does not clear it. Selection prints one line, TimeOuts just the last line, All
// everything. A success prints no status line of its own.
bool ShowState(torv1284_handle* h, Show which) {
    torv1284_state s{};
    const torv1284_status status = torv1284_get_state(h, &s);
    if (status < 0) return Report("state", status);
    if (which == Show::Selection) {
        std::fprintf(g_messages, "selected port: %u%s\n", s.selected_port, s.selected_port ? "" : " (none)");
        return true;
    }
    if (which == Show::All) {
        std::fprintf(g_messages, "selected port: %u%s\n", s.selected_port, s.selected_port ? "" : " (none)");
        std::fprintf(g_messages, "transfer mode: 0x%02X %s\n", s.transfer_mode, ModeName(s.transfer_mode));
        std::fprintf(g_messages, "port kind: %u %s\n", s.port_kind, KindName(s.port_kind));
        std::fprintf(g_messages, "detail code: %u %s\n", s.detail_code, DetailName(s.detail_code));
        std::fprintf(g_messages, "open handles: %u\n", s.open_count);
    }
    std::fprintf(g_messages, "time-outs (ms): T0 %u, T1 %u, T2 %u, T3 %u, T4 %u\n", s.timeouts[0], s.timeouts[1],
                 s.timeouts[2], s.timeouts[3], s.timeouts[4]);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const char* socket = nullptr;
    uint32_t share = TORV1284_SHARE_READ | TORV1284_SHARE_WRITE;
    uint32_t timeoutMs = 0;
    int i = 1;
    // Options end at the first argument without a leading dash; a later "--timeout" would be taken
    // as a command or an argument. An option that lacks its value fails the i + 1 test and ends up
    // in the unknown option branch.
    for (; i < argc && argv[i][0] == '-'; ++i) {
        if (!std::strcmp(argv[i], "--socket") && i + 1 < argc) {
            socket = argv[++i];
        } else if (!std::strcmp(argv[i], "--timeout") && i + 1 < argc) {
            char* end = nullptr;
            const double seconds = std::strtod(argv[++i], &end);
            // Written as !(seconds > 0) so that NaN is refused too. The upper limit keeps the
            // milliseconds within 32 bits: 4,000,000 s is 4,000,000,000 ms, below 4,294,967,295.
            if (*argv[i] == 0 || *end != 0 || !(seconds > 0) || seconds > 4'000'000) {
                std::fprintf(stderr, "torv1284ctl: --timeout needs a number of seconds above 0\n%s", kUsage);
                return 2;
            }
            // Rounded up because 0 means no limit: 0.0001 s becomes 1 ms instead of waiting
            // forever.
            timeoutMs = static_cast<uint32_t>(std::ceil(seconds * 1000));
        } else if (!std::strcmp(argv[i], "--exclusive")) {
            share = TORV1284_SHARE_EXCLUSIVE;
        } else if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (!std::strcmp(argv[i], "--version")) {
            std::printf("torv1284ctl %s\n", SUITE_VERSION);
            return 0;
        } else {
            std::fprintf(stderr, "torv1284ctl: unknown option \"%s\"\n%s", argv[i], kUsage);
            return 2;
        }
    }
    if (i == argc) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    // Settled before the first command runs, so that messages of commands ahead of the read also
    // stay out of the data on standard output.
    for (int k = i; k < argc; ++k)
        if (!std::strcmp(argv[k], "read")) g_messages = stderr;

    // Check the whole command line before anything reaches the device.
    struct Step {
        // Arguments stay text here. The checks below are what allows the run loop to convert them
        // again without looking for errors.
        std::string command;
        std::vector<std::string> args;
    };
    std::vector<Step> steps;
    // Returns the exit code, so that a check can print its reason and leave main in one statement.
    auto usage = [&](const std::string& why) {
        std::fprintf(stderr, "torv1284ctl: %s\n%s", why.c_str(), kUsage);
        return 2;
    };
    unsigned long n = 0;
    while (i < argc) {
        Step s{argv[i++], {}};
        // Moves up to count arguments into the step and advances i past them. False when the
        // command line ends first. It compares the total held, so it is called once per step,
        // while args is still empty.
        auto take = [&](int count) {
            for (int k = 0; k < count && i < argc; ++k) s.args.push_back(argv[i++]);
            return static_cast<int>(s.args.size()) == count;
        };
        const std::string& c = s.command;
        // The empty body is deliberate: these commands take no arguments, and the next word is
        // parsed as a command.
        if (c == "ports" || c == "terminate" || c == "mode" || c == "write" || c == "error" || c == "status") {
        } else if (c == "select") {
            if (!take(1) || !ParseNumber(s.args[0].c_str(), 3, &n) || n < 1) return usage("select needs a port 1-3");
        } else if (c == "probe") {
            // Any word but "bidir" is left in place as the next command, so "probe mode" is two
            // commands.
            if (i < argc && !std::strcmp(argv[i], "bidir")) take(1);
        } else if (c == "negotiate") {
            if (!take(1)) return usage("negotiate needs a mode");
            const std::string& m = s.args[0];
            if (m != "nibble" && m != "byte" && m != "ecp" && !ParseNumber(m.c_str(), 0xFF, &n))
                return usage("negotiate: expected nibble, byte, ecp or a byte such as 0x40");
        } else if (c == "timeouts") {
            // Counts the numbers ahead without consuming them. "timeouts status" counts 0 and
            // shows the values, "timeouts 1 2 status" counts 2 and is refused, and a sixth number
            // is left over and fails as an unknown command.
            int count = 0;
            while (count < 5 && i + count < argc && ParseNumber(argv[i + count], 0xFFFFFFFF, &n)) ++count;
            if (count != 0 && count != 5) return usage("timeouts needs five values, or none to show them");
            take(count);
        } else if (c == "read" || c == "wait-lines") {
            const unsigned long max = c == "read" ? TORV1284_MAX_TRANSFER : 0xFFFFFFFF;
            if (!take(1) || !ParseNumber(s.args[0].c_str(), max, &n))
                return usage(c + " needs a count" + (c == "read" ? " up to 65528" : ""));
        } else {
            return usage("unknown command \"" + c + "\"");
        }
        // c refers into s, so it must not be used after this move.
        steps.push_back(std::move(s));
    }

    torv1284_handle* h = nullptr;
    const torv1284_status opened = torv1284_open_timeout(socket, share, timeoutMs, &h);
    // Nothing to close here: the handle is null unless the open succeeded.
    if (opened < 0) {
        std::fprintf(stderr, "torv1284ctl: cannot open the device at %s: %s\n",
                     socket ? socket : torv1284_default_socket(), StatusText(opened).c_str());
        return 3;
    }

    for (const Step& s : steps) {
        const std::string& c = s.command;
        // Twelve bytes hold the largest output requested below, a port record; the other requests
        // ask for one byte or none. Both variables start at zero again for each command.
        uint8_t out[12] = {};
        uint32_t info = 0;
        if (c == "ports") {
            for (unsigned p = 1; p <= 3; ++p) {
                // A port that answers TORV1284_STATUS_UNSUCCESSFUL is listed as not found and
                // leaves the exit code alone, since a machine may well lack some of the three.
                // Other errors go through Report and count as failures.
                const torv1284_status st = Ioctl(h, TORV1284_IOCTL_GET_PORT_INFO, {static_cast<uint8_t>(p)}, out, 12);
                if (st >= 0)
                    PortRecord(p, out);
                else if (st == TORV1284_STATUS_UNSUCCESSFUL)
                    std::fprintf(g_messages, "port %u: not found\n", p);
                else
                    Report("port " + std::to_string(p), st);
            }
            ShowState(h, Show::Selection);
        } else if (c == "select") {
            const unsigned p = static_cast<unsigned>(std::strtoul(s.args[0].c_str(), nullptr, 0));
            // Selecting has no request of its own: asking for a port's record is what selects it,
            // which is why this sends the same code as "ports".
            const torv1284_status st = Ioctl(h, TORV1284_IOCTL_GET_PORT_INFO, {static_cast<uint8_t>(p)}, out, 12);
            if (Report("select port " + std::to_string(p), st)) PortRecord(p, out);
        } else if (c == "probe") {
            const uint8_t selector = s.args.empty() ? 0x00 : 0xB0;
            const torv1284_status st = Ioctl(h, TORV1284_IOCTL_GET_LPT_MODE, {selector}, out, 1);
            if (Report("probe", st)) std::fprintf(g_messages, "port kind: %u %s\n", out[0], KindName(out[0]));
        } else if (c == "negotiate") {
            const std::string& m = s.args[0];
            // The names are shorthand for request bytes, so "negotiate ecp" and "negotiate 0x10"
            // send the same. The cast loses nothing, as larger numbers were refused during
            // parsing.
            const uint8_t request = m == "nibble" ? 0x00 : m == "byte" ? 0x01 : m == "ecp" ? 0x10
                                    : static_cast<uint8_t>(std::strtoul(m.c_str(), nullptr, 0));
            Report("negotiate " + m, Ioctl(h, TORV1284_IOCTL_NEGOTIATION, {request}, out, 0));
        } else if (c == "terminate") {
            Report("terminate", Ioctl(h, TORV1284_IOCTL_TERMINATION, {}, out, 0));
        } else if (c == "mode") {
            const torv1284_status st = Ioctl(h, TORV1284_IOCTL_GET_1284_MODE, {}, out, 1);
            if (Report("mode", st)) std::fprintf(g_messages, "transfer mode: 0x%02X %s\n", out[0], ModeName(out[0]));
        } else if (c == "timeouts") {
            if (s.args.empty()) {
                ShowState(h, Show::TimeOuts);
                continue;
            }
            std::vector<uint8_t> record;
            for (const std::string& a : s.args) {
                const uint32_t t = static_cast<uint32_t>(std::strtoul(a.c_str(), nullptr, 0));
                // Lowest byte first, whatever the host's byte order: 500 becomes F4 01 00 00. Five
                // values make the 20 bytes the request takes, T0 first.
                for (int b = 0; b < 4; ++b) record.push_back(static_cast<uint8_t>(t >> (8 * b)));
            }
            Report("set time-outs", Ioctl(h, TORV1284_IOCTL_SET_TIMEOUT, record, out, 0));
        } else if (c == "read") {
            const uint32_t length = static_cast<uint32_t>(std::strtoul(s.args[0].c_str(), nullptr, 0));
            std::vector<uint8_t> buffer(length);
            const torv1284_status st = torv1284_read(h, buffer.data(), length, &info);
            // Done before the status is looked at, so bytes that arrived ahead of a failure or
            // time-out still reach the user. The flush then puts them out before the message on
            // standard error.
            if (info) std::fwrite(buffer.data(), 1, info, stdout);
            std::fflush(stdout);
            Report("read " + std::to_string(info) + " of " + std::to_string(length) + " bytes", st);
        } else if (c == "write") {
            // Standard input is read to its end first, because all of it goes out as one request
            // whose length must be known.
            std::vector<uint8_t> data;
            uint8_t chunk[4096];
            size_t got;
            while ((got = std::fread(chunk, 1, sizeof chunk, stdin)) > 0) data.insert(data.end(), chunk, chunk + got);
            // Input over the limit is not sent in part. The break leaves the command loop, so
            // later commands are skipped, but the handle is still closed and the exit code is 1.
            if (data.size() > TORV1284_MAX_TRANSFER) {
                std::fprintf(stderr, "torv1284ctl: write takes at most %u bytes\n", TORV1284_MAX_TRANSFER);
                g_failed = true;
                break;
            }
            const torv1284_status st =
                torv1284_write(h, data.data(), static_cast<uint32_t>(data.size()), &info);
            Report("wrote " + std::to_string(info) + " of " + std::to_string(data.size()) + " bytes", st);
        } else if (c == "wait-lines") {
            const uint32_t count = static_cast<uint32_t>(std::strtoul(s.args[0].c_str(), nullptr, 0));
            std::vector<uint8_t> in;
            // The count goes out as four bytes, lowest first: 300 becomes 2C 01 00 00.
            for (int b = 0; b < 4; ++b) in.push_back(static_cast<uint8_t>(count >> (8 * b)));
            Report("wait for the lines", Ioctl(h, TORV1284_IOCTL_CHECK_SPECIAL_LINES, in, out, 0));
        } else if (c == "error") {
            // This request clears the code on the device after returning it; "status" shows it
            // without clearing.
            const torv1284_status st = Ioctl(h, TORV1284_IOCTL_GET_ERROR_CODE, {}, out, 1);
            if (Report("detail code", st)) std::fprintf(g_messages, "detail code: %u %s\n", out[0], DetailName(out[0]));
        } else if (c == "status") {
            ShowState(h, Show::All);
        }
    }
    // The handle is freed even when the close fails, so h must not be used from here on. A good
    // close prints nothing; a failed one is reported and makes the exit code 1.
    const torv1284_status closed = torv1284_close(h);
    if (closed < 0) Report("close", closed);
    return g_failed ? 1 : 0;
}
