/*
 * Makes one fresh key pair and either saves it as JSON under the expanded path or prints it to
 * standard output; a path that cannot be expanded or saved is returned as the error.
 */
#include "veyd/keygen.hpp"

#include <cstdio>

#include "korvel/util/path.hpp"
#include "veyd/keypair.hpp"

namespace veyd2 {

korvel::Result<> generate_keypair(const std::optional<std::string>& output) {
    const KeyPair pair = KeyPair::generate();
    if (output) {
        auto path = korvel::util::path::expand_path(*output);
        if (!path) return korvel::fail(std::move(path.error()));
        return save_keypair(*path, pair);
    }
    const std::string text = "Generated KeyPair:\n" + pair.to_string() + "\n";
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    return {};
}

}  // namespace veyd2
