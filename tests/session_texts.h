#ifndef TOLVANE_TESTS_SESSION_TEXTS_H_
#define TOLVANE_TESTS_SESSION_TEXTS_H_

// The conversation's texts as a session must show them, byte for byte,
// written down apart from the program so that the tests check its bytes.

#include <string>

namespace session_texts {

inline const std::string GREETING =
    "Welcome to Tolvane Version 1.0!\n"
    "WARNING: Tolvane may not accurately benchmark multiprocessor computers!\n";
inline const std::string START =
    "The benchmark runs for 5 seconds. Continue with benchmark? (Y/N): ";
inline const std::string AGAIN = "Would you like to go again? (Y/N): ";
inline const std::string WRITE_ERROR = "tolvane: write error\n";

}  // namespace session_texts

#endif  // TOLVANE_TESTS_SESSION_TEXTS_H_
