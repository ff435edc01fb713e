// wickmor's banner and usage text as the tests expect them printed.
#pragma once
#include <string>

namespace wickmor_test {

// Holds the exact console text that tests compare with whole outputs, so every space and newline
// counts, including the space that ends the tool version line.
inline const std::string kBanner =
    "Vemra(R) Sealwick\n"
    "Wickmor version 1.34.22.05 \n"
    "Torq SDK version 2.34.22.5\n";

// Starts with a newline so that kBanner + kUsage gives the blank line between the two parts.
inline const std::string kUsage =
    "\nUsage:\n"
    "    /HELP           Displays supported commands with description.\n"
    "    /?              Displays supported commands with description.\n"
    "    /VERSION        Displays tool and Torq SDK version.\n"
    "    /DEVICES        Shows available adapters.\n"
    "    /NIC=X          Selects a specific adapter (1-32).\n"
    "    /VERIFY         Verify NVM Signature of selected card.\n"
    "Technical support options:\n"
    "    /HEADER         Show NVM header of selected card.\n"
    "    /KEY            Show NVM key of selected card.\n";

}  // namespace wickmor_test
