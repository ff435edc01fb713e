// Test helper: the exit codes a tool's README section lists and the exit
// codes its source can return, read from the files, so the README's tables
// cannot drift from the programs.
#pragma once
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace readme_exit_codes {

inline std::string ReadSource(const std::string& relative) {
    std::ifstream in(std::string(TORQ_SOURCE_DIR) + "/" + relative, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every first capture of pattern in text, as a number.
inline std::set<int> Numbers(const std::string& text, const std::string& pattern) {
    std::set<int> found;
    const std::regex re(pattern);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it)
        found.insert(std::stoi((*it)[1].str()));
    return found;
}

// The codes in the "| code | meaning |" table under "Exit codes" in the
// README's "## <tool>" section (empty when the section or table is missing).
inline std::set<int> ReadmeTable(const std::string& tool) {
    const std::string readme = ReadSource("README.md");
    const std::size_t section = readme.find("\n## " + tool + "\n");
    if (section == std::string::npos) return {};
    const std::size_t end = readme.find("\n## ", section + 1);
    const std::string body = readme.substr(section, end == std::string::npos ? std::string::npos : end - section);
    const std::size_t header = body.find("| code | meaning |");
    if (header == std::string::npos) return {};
    std::set<int> codes;
    std::istringstream lines(body.substr(header));
    std::string line;
    std::getline(lines, line);  // the header
    std::getline(lines, line);  // the rule under it
    const std::regex row(R"(^\| (\d+) \|)");
    while (std::getline(lines, line) && line.rfind("|", 0) == 0) {
        std::smatch m;
        if (std::regex_search(line, m, row)) codes.insert(std::stoi(m[1].str()));
    }
    return codes;
}

// The codes every tool's process can end with besides its own: the
// unusable machine folder, and a run whose NVM saves or output failed.
inline std::set<int> PlatformCodes() {
    std::set<int> codes = Numbers(ReadSource("sim/current_machine.cpp"), R"(std::exit\((\d+)\))");
    for (int code : Numbers(ReadSource("host/process_exit.h"), R"(kExitRunIncomplete = (\d+);)")) codes.insert(code);
    return codes;
}

}  // namespace readme_exit_codes
