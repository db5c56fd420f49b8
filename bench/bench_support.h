// Shared by the benchmark drivers: Wine's DOS form of a path and the environment a Windows run gets.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

extern char** environ;

namespace benchsupport {

// "/tmp/x" -> "Z:\tmp\x".
inline std::string Dos(const std::string& unixPath) {
    std::string dos = "Z:" + unixPath;
    std::replace(dos.begin(), dos.end(), '/', '\\');
    return dos;
}

// This process's environment without the variables that would change what a run does, Wine kept quiet, then
// `extra`.
inline std::vector<std::string> Environment(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry = *e;
        std::string name = entry.substr(0, entry.find('='));
        if (name != "WINEDEBUG" && name != "WINEDLLOVERRIDES" && name != "ZQ_VDEV_DIR" && name != "ANDROID_SERIAL" &&
            name != "FASTBOOT_DEVICE") {
            env.push_back(entry);
        }
    }
    env.push_back("WINEDEBUG=-all");
    env.push_back("WINEDLLOVERRIDES=mscoree,mshtml=");
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

}  // namespace benchsupport
