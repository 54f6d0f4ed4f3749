// The veyd process: settings first; an error ends it with "Error: " and the
// error's debug form on standard error and status 1.
#include <cstdio>
#include <string>
#include <vector>

#include "korvel/net/settings.hpp"
#include "veyd/startup.hpp"

namespace {

korvel::Result<void> run(const std::vector<std::string>& args) {
    auto settings = veyd2::load_configuration(args);
    if (!settings) return korvel::fail(std::move(settings.error()));
    // The node announces the daemon's own version, whatever the file says.
    korvel::net::SettingsOpt net = settings->net;
    net.app_version = std::string(veyd2::kVersion);
    auto network = korvel::net::Settings::from(std::move(net));
    if (!network) return korvel::fail(std::move(network.error()));
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argc > 0 ? argv + 1 : argv, argv + argc);
    if (auto result = run(args); !result) {
        const std::string line = "Error: " + result.error().debug() + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
        return 1;
    }
    return 0;
}
