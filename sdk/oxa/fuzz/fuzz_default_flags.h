// Default libFuzzer flags a fuzz target sets for itself in
// LLVMFuzzerInitialize: they are put right after the program name, before
// the command line's own arguments. libFuzzer reads its flags after that
// call and the last of a name wins, so a flag given on the command line
// still overrides its default, whatever runs the target (scripts/fuzz.sh,
// CI, a person).
#pragma once
#include <initializer_list>
#include <vector>

namespace torq_fuzz {

// Rewrites argc/argv to: program name, `flags`, then the original arguments.
// The new array lives for the rest of the process, as libFuzzer expects.
inline void PrependDefaultFlags(int* argc, char*** argv, std::initializer_list<const char*> flags) {
    static std::vector<char*> args;
    args.clear();
    args.push_back(*argc > 0 ? (*argv)[0] : nullptr);
    for (const char* flag : flags) args.push_back(const_cast<char*>(flag));
    for (int i = 1; i < *argc; ++i) args.push_back((*argv)[i]);
    args.push_back(nullptr);
    *argc = static_cast<int>(args.size() - 1);
    *argv = args.data();
}

}  // namespace torq_fuzz
