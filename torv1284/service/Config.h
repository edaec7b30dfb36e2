// The service's configuration file. Every "name = value" line is a value of the
// driver's service key as well (so "Torv12840" there is the device entry the
// driver looks for), and the service reads its own settings from the same lines.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "torv1284/service/Server.h"
#include "windk/Registry.h"

namespace torv1284 {

struct ServiceOptions {
    std::vector<std::pair<std::string, std::string>> entries;
    ServerConfig server;
    enum class Hardware { Parport, Registry, Simulate } hardware = Hardware::Parport;
    std::string registryFolder;
    std::string parportRoot = windk::ParportRegistry::kDefaultRoot;
    std::string portDevice = "/dev/port";

    static constexpr const char* kDefaultConfig = "/etc/torv1284/torv1284d.conf";
    static constexpr const char* kDefaultSocket = "/run/torv1284/torv1284.sock";

    // Defaults for running without a configuration file.
    ServiceOptions();

    // Replaces the entries and settings with those of the file. False with a
    // message naming the file and line on failure.
    bool Load(const std::string& path, std::string* error);
    // Applies one setting (from the file or the command line).
    bool Set(const std::string& name, const std::string& value, std::string* error);
    // The service key's values.
    void FillServiceKey(windk::MemoryRegistry& registry, const std::u16string& key) const;
};

}  // namespace torv1284
