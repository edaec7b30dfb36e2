// torv1284d: the parallel-port driver as a user-space device service.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "torv1284/service/Config.h"
#include "windk/RealHal.h"

using namespace torv1284;

namespace {

const char kUsage[] =
    "Usage: torv1284d [--config FILE] [--socket PATH] [--simulate] [--registry DIR]\n"
    "                 [--user USER] [--group GROUP]\n"
    "       torv1284d --help | --version\n"
    "Serves the torv1284 parallel-port device on a Unix socket.\n"
    "  --config FILE   configuration (default /etc/torv1284/torv1284d.conf when it exists)\n"
    "  --socket PATH   socket to serve (default /run/torv1284/torv1284.sock)\n"
    "  --simulate      a simulated port and peripheral instead of the machine's ports\n"
    "  --registry DIR  read the hardware description from a registry folder tree\n"
    "  --user USER     let this user connect (root always may)\n"
    "  --group GROUP   let members of this group connect\n";

int Die(const std::string& message) {
    std::fprintf(stderr, "torv1284d: %s\n", message.c_str());
    return 1;
}

}  // namespace

// Settings come from the file first and the command line second, so the arguments are only
// collected while parsing and applied after the file is loaded. The exit code is 0 after help,
// version or a normal stop, 1 when set-up fails, and 2 for a wrong command line.
int main(int argc, char** argv) {
    ServiceOptions options;
    std::string configPath, error;
    std::vector<std::pair<std::string, std::string>> overrides;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the next argument as the value of `setting` and steps over it. With "--socket" as
        // the last argument it returns false and adds nothing, so the chain below falls through to
        // the usage error.
        auto value = [&](const char* setting) {
            if (i + 1 >= argc) return false;
            overrides.emplace_back(setting, argv[++i]);
            return true;
        };
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (arg == "--version") {
            std::printf("torv1284d %s\n", SUITE_VERSION);
            return 0;
        } else if (arg == "--config" && i + 1 < argc) {
            configPath = argv[++i];
        } else if (arg == "--simulate") {
            overrides.emplace_back("hardware", "simulate");
        } else if (arg == "--registry" && i + 1 < argc) {
            overrides.emplace_back("hardware", "registry");
            overrides.emplace_back("registry", argv[++i]);
        } else if ((arg == "--socket" && value("socket")) || (arg == "--user" && value("user")) ||
                   (arg == "--group" && value("group"))) {
        } else {
            std::fprintf(stderr, "torv1284d: unknown or incomplete option \"%s\"\n%s", arg.c_str(), kUsage);
            return 2;
        }
    }
    // The default file may be missing, and then the options keep their initial values. A path
    // given with --config skips this test, and if it can't be loaded the program ends.
    if (configPath.empty() && access(ServiceOptions::kDefaultConfig, F_OK) == 0)
        configPath = ServiceOptions::kDefaultConfig;
    if (!configPath.empty() && !options.Load(configPath, &error)) return Die(error);
    // Applied in the order given on the command line; the first one that is refused ends the
    // program before any hardware is opened.
    for (const auto& [name, value] : overrides)
        if (!options.Set(name, value, &error)) return Die(error);

    // The hardware: ports, clock and their description.
    std::unique_ptr<SimulatedMachine> simulated;
    std::unique_ptr<windk::DevPortIo> devPort;
    windk::SystemClock systemClock;
    // Both pointers only borrow. What they point to is declared ahead of host and server, and so
    // is destroyed after them.
    windk::PortIo* port = nullptr;
    windk::Clock* clock = &systemClock;
    std::unique_ptr<windk::RegistryStore> hardware;
    switch (options.hardware) {
        case ServiceOptions::Hardware::Simulate:
            simulated = std::make_unique<SimulatedMachine>();
            port = &simulated->machine;
            // The clock has to come from the same machine as the port, so that register accesses
            // and waits move one common time.
            clock = &simulated->machine.Clock();
            break;
        case ServiceOptions::Hardware::Registry:
            if (options.registryFolder.empty()) return Die("hardware = registry needs a registry folder");
            hardware = std::make_unique<windk::FolderRegistry>(options.registryFolder);
            break;
        case ServiceOptions::Hardware::Parport:
            hardware = std::make_unique<windk::ParportRegistry>(options.parportRoot);
            break;
    }
    // The registry and parport cases differ just in where the description comes from; both reach
    // the registers through this device. A simulated run doesn't open it.
    if (!simulated) {
        devPort = windk::DevPortIo::Open(options.portDevice, &error);
        if (!devPort) return Die(error);
        port = devPort.get();
    }

    windk::MemoryRegistry serviceKey;
    options.FillServiceKey(serviceKey, DeviceHost::kServiceKey);
    windk::LayeredRegistry registry;
    // The layers are passed by address, so serviceKey and the hardware store must outlive the
    // registry and the host built on it.
    registry.Add(&serviceKey);
    registry.Add(simulated ? static_cast<windk::RegistryStore*>(&simulated->hardware) : hardware.get());

    DeviceHost host(registry, *port, *clock);
    if (!host.Loaded()) {
        const char* name = NtStatusName(host.LoadStatus());
        char code[16];
        // The cast makes the signed status print in its usual hex form, such as 0xC000009A for
        // insufficient resources. That is 10 characters and a terminator, which fits the 16 bytes.
        std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(host.LoadStatus()));
        std::string why = std::string("the driver did not load: ") + (name ? name : "status") + " (" + code + ")";
        if (host.LoadStatus() == STATUS_INSUFFICIENT_RESOURCES)
            why += ": the configuration has no \"Torv12840\" entry";
        return Die(why);
    }

    Server server(host, options.server);
    if (!server.Start(&error)) return Die(error);
    server.HandleSignals();
    std::fprintf(stderr, "torv1284d: serving %s%s\n", options.server.socketPath.c_str(),
                 simulated ? " with a simulated port and peripheral" : "");
    server.Run();
    std::fprintf(stderr, "torv1284d: stopped\n");
    return 0;
}
