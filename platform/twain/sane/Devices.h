// The SANE devices this library offers as data sources, one identity each.
#pragma once

#include "twain/TwainTypes.h"

#include <sane/sane.h>
#include <string>
#include <vector>

namespace twain::sane_source {

// libsane for as long as one holder lives: sane_init with the first,
// sane_exit with the last, so that nothing of SANE runs while no device is
// listed or open.
class SaneSession {
public:
    SaneSession();
    ~SaneSession();
    SaneSession(const SaneSession&) = delete;
    SaneSession& operator=(const SaneSession&) = delete;

    bool Ok() const { return ok_; }
    // The version code sane_init reported.
    static SANE_Int Version();

private:
    bool ok_ = false;
};

struct DeviceEntry {
    std::string name;  // as sane_open takes it, "test:0"
    std::string vendor, model, type;
};

// The devices to offer now. Devices on this machine are asked for every time;
// asking the network takes seconds, so what it answered is remembered for a
// while (ForgetNetworkDevices starts afresh).
std::vector<DeviceEntry> ListDevices(const SaneSession& session);
void ForgetNetworkDevices();
// Where the network devices are remembered.
std::string NetworkCachePath();

// Product names for the list, in its order: vendor and model, cut to what
// TW_STR32 holds; a device sharing its name with an earlier one gets " (2)",
// " (3)" and so on, so the first keeps its name when a twin is added.
std::vector<std::string> ProductNames(const std::vector<DeviceEntry>& devices);

// The identity of one device (all but Id).
void FillIdentity(TW_IDENTITY* identity, const DeviceEntry& device, const std::string& productName);

// "Vendor Model (name)", for the dialog.
std::string DisplayName(const DeviceEntry& device);

}  // namespace twain::sane_source
