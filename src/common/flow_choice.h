// What the operator is told before confirming a single-device run: which device, which flow and what it does, from
// which release, and, when the program's name or an inexact flow word made the choice, how it was made. Pure code:
// builds and is tested on any host.
#pragma once

#include <string>
#include <vector>

namespace common {

// The lines shown before "Press 'Enter' to continue...", for the flow word, the file-name part of the program path,
// the confirmed device's serial and the image folder. They follow the flow predicates exactly.
std::vector<std::string> FlowChoiceLines(const std::string& flowWord, const std::string& prog,
                                         const std::string& serial, const std::string& imagesDir);

}  // namespace common
