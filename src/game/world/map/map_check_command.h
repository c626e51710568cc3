#pragma once
// The map check of the keyhouse program: proves every map file of a folder playable and prints
// how long loading and baking take.

#include <ostream>
#include <string>

namespace kh::game::map {

// Checks every *.map file of `dir` against the counts of `level`; prints the table to `out`
// and problems with the files to `err`. 0 when every map passes, 1 when one fails, 2 when the
// folder holds no map file.
int runMapCheck(const std::string& dir, int level, std::ostream& out, std::ostream& err);

}  // namespace kh::game::map
